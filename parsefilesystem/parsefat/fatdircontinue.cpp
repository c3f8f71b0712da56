#include "parsefilesystem/parsefat/fatdircontinue.h"

#include <algorithm>
#include <unordered_map>

#include "parsefilesystem/parsefat/fatformat.h"
#include "parsefilesystem/parsefat/fatknownlba.h"
#include "parsefilesystem/parsefat/fatvalidate.h"

namespace {

bool IsLongNameEntry(const uint8_t* e) { return e[11] == kFatAttrLongName; }

// A live long-name entry that is not the first stored of its name (the one flagged 0x40).
bool IsInnerLongNameEntry(const uint8_t* e) {
  return IsLongNameEntry(e) && e[0] != kFatDeletedByte && !(e[0] & 0x40);
}

// A live folder entry other than "." and "..": its first cluster, else 0.
uint32_t SubfolderCluster(const uint8_t* e) {
  if (e[0] == 0 || e[0] == kFatDeletedByte || e[0] == '.' || IsLongNameEntry(e)) return 0;
  if (!(e[11] & kFatAttrDirectory) || (e[11] & kFatAttrLabel)) return 0;
  if (!IsValidFatShortEntry(e)) return 0;
  return FatEntryFirstCluster(e);
}

// A cluster of entries with no end mark: its folder goes on behind it.
bool FilledToTheEnd(const uint8_t* bytes, uint32_t length) {
  if (length < kFatEntryBytes) return false;
  for (uint32_t pos = 0; pos + kFatEntryBytes <= length; pos += kFatEntryBytes)
    if (bytes[pos] == 0) return false;
  return true;
}

}  // namespace

FatContinuationFinder::FatContinuationFinder(DiskReader& reader, const std::vector<FatDirRun>& runs, uint64_t start,
                                             uint32_t spc, uint32_t rootCluster, size_t maxClusters)
    : spc_(spc) {
  if (spc == 0) return;
  // The parent each "." run names, by the cluster it stands at; a child of the root names 0.
  std::unordered_map<uint32_t, uint32_t> parentOf;
  std::vector<uint64_t> lbas;
  for (const FatDirRun& r : runs) {
    if (r.lba < start || r.info == nullptr) continue;
    const uint64_t offset = r.lba - start;
    const uint32_t kind = r.info->sectorKind;
    if (kind == 2 && offset % spc == 0 && r.info->ownCluster == offset / spc + 2) {
      const uint32_t parent = r.info->parentCluster;
      parentOf[r.info->ownCluster] = parent == 0 ? rootCluster : parent;
    }
    // The cluster starts of the run, its first one only when it starts no folder.
    uint64_t first = (offset + spc - 1) / spc * spc;
    if (first == offset && kind != 3) first += spc;
    for (uint64_t o = first; o < offset + r.sectors; o += spc) lbas.push_back(start + o);
  }
  std::sort(lbas.begin(), lbas.end());
  lbas.erase(std::unique(lbas.begin(), lbas.end()), lbas.end());
  std::vector<uint8_t> bytes(size_t(spc) * 512);
  for (uint64_t lba : lbas) {
    if (clusters_.size() >= maxClusters) break;
    const uint64_t number = (lba - start) / spc + 2;
    // The root's first cluster starts a folder even where, without "." entries or a label, it
    // looks like any later cluster: it continues nothing.
    if (number > 0x0FFFFFEF || number == rootCluster || TestKnownFatLba(lba, false)) continue;
    if (!reader.ReadSectors(bytes.data(), lba, spc) || !FatDirSectorVote(bytes.data())) continue;
    Cluster c{uint32_t(number), 0, false, {}, {}};
    std::copy_n(bytes.begin(), c.first.size(), c.first.begin());
    for (size_t pos = 0; pos + kFatEntryBytes <= bytes.size() && bytes[pos] != 0; pos += kFatEntryBytes)
      if (!IsLongNameEntry(bytes.data() + pos)) {
        std::copy_n(bytes.begin() + pos, c.firstShort.size(), c.firstShort.begin());
        break;
      }
    // Its subfolders' ".." entries: one folder named by all of them is its owner.
    for (size_t pos = 0; pos + kFatEntryBytes <= bytes.size() && bytes[pos] != 0; pos += kFatEntryBytes) {
      const auto it = parentOf.find(SubfolderCluster(bytes.data() + pos));
      if (it == parentOf.end()) continue;
      if (c.owner == 0) c.owner = it->second;
      else if (c.owner != it->second) c.owner = kNoOwner;
    }
    clusters_.push_back(c);
  }
}

// The cluster right after the data of a short entry (one cluster for a folder); 0 for an entry
// with no data or none at all. A deleted entry counts: its data was placed when it was written.
uint64_t FatContinuationFinder::BehindData(const uint8_t* e) const {
  if (e[0] == 0 || e[0] == '.' || IsLongNameEntry(e) || (e[11] & kFatAttrLabel) || !IsValidFatShortEntry(e)) return 0;
  const uint32_t first = FatEntryFirstCluster(e);
  if (first < 2) return 0;
  const uint64_t clusterBytes = uint64_t(spc_) * 512;
  const uint64_t size = (e[11] & kFatAttrDirectory) ? 1 : FatEntrySize(e);
  return first + std::max<uint64_t>(1, (size + clusterBytes - 1) / clusterBytes);
}

uint32_t FatContinuationFinder::Take(Cluster* c) {
  if (c == nullptr) return 0;
  c->taken = true;
  return c->number;
}

uint32_t FatContinuationFinder::Next(uint32_t head, uint32_t tail, const uint8_t* tailBytes, uint32_t length) {
  if (clusters_.empty() || !FilledToTheEnd(tailBytes, length)) return 0;
  const uint8_t* last = tailBytes + (length - kFatEntryBytes);
  // A long name cut by the cluster's end: the next part, or the short entry it belongs to.
  const bool cutName = IsLongNameEntry(last) && last[0] != kFatDeletedByte;
  const uint8_t seq = uint8_t(last[0] & 0x1F), checksum = last[13];
  auto continuesName = [&](const uint8_t* e) {
    if (seq > 1) return IsLongNameEntry(e) && e[0] == seq - 1 && e[13] == checksum;
    return !IsLongNameEntry(e) && e[0] != kFatDeletedByte && IsValidFatShortEntry(e) &&
           FatShortNameChecksum(e) == checksum;
  };
  // A folder never goes on into its own first cluster.
  auto free = [&](const Cluster& c) { return !c.taken && c.number != head && (c.owner == 0 || c.owner == head); };

  if (cutName) {
    Cluster* found = nullptr;
    int count = 0;
    for (Cluster& c : clusters_)
      if (free(c) && continuesName(c.first.data())) {
        found = &c;
        ++count;
      }
    if (count == 1) return Take(found);
  }
  // A cluster whose subfolders name this folder: the nearest one behind the tail first, as
  // tables are filled forwards.
  Cluster* owned = nullptr;
  for (Cluster& c : clusters_) {
    if (c.taken || c.owner != head || c.number == head) continue;
    if (owned == nullptr || owned->number < tail) owned = &c;
    if (c.number > tail) break;
  }
  if (owned != nullptr) return Take(owned);
  if (cutName) return 0;  // a cluster that does not finish the name is not the next one

  // Where a writer that takes the next free cluster put the folder's next cluster when its next
  // entry came: right behind the data of the tail's last file or folder, or, where the writer
  // places a file's data before its entry, right behind the data of its own first file, which
  // follows the tail's. (The cluster right behind the tail proves nothing: another folder may
  // have grown into it before this one filled up.)
  uint64_t behindData = 0;
  for (uint32_t pos = length; pos >= kFatEntryBytes && behindData == 0; pos -= kFatEntryBytes)
    behindData = BehindData(tailBytes + (pos - kFatEntryBytes));
  if (behindData == 0) return 0;
  Cluster* found = nullptr;
  int count = 0;
  for (Cluster& c : clusters_) {
    if (!free(c) || c.owner != 0) continue;
    // Behind the tail's data, or behind its own first file's data that follows the tail's.
    const uint8_t* own = c.firstShort.data();
    const bool next = c.number == behindData ||
                      (FatEntryFirstCluster(own) == behindData && BehindData(own) == c.number);
    // One that finishes a name begun elsewhere does not follow a tail that ends whole.
    if (!next || IsInnerLongNameEntry(c.first.data())) continue;
    found = &c;
    ++count;
  }
  return count == 1 ? Take(found) : 0;
}
