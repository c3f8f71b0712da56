#include "parsefilesystem/parsefat/fatdeletedpieces.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>
#include <unordered_set>

#include "core/recordtable.h"
#include "parsefilesystem/parsefat/fatformat.h"
#include "parsefilesystem/parsefat/fatknownlba.h"
#include "parsefilesystem/parsefat/fatvolume.h"

namespace {

// A deleted folder whose last cluster read ends in the first entries of a long name.
struct OpenEnd {
  uint32_t dirId;
  uint8_t checksum;
  std::vector<uint8_t> tail;  // the name's entries at the cluster's end
};

// Deleted folders whose clusters a walk may leave, and clusters that may continue them: at most
// this many of each are looked at. A piece is held by its first entries only.
constexpr size_t kMaxOpenFolders = 4096;
constexpr size_t kMaxPieces = 65536;
constexpr uint32_t kHeadBytes = (kLfnMaxEntries + 1) * kFatEntryBytes;
// Rounds of joining: each joins a cluster to a folder whose last joined cluster ends open.
constexpr int kMaxRounds = 256;

bool IsDeletedLfn(const uint8_t* e) { return e[0] == kFatDeletedByte && e[11] == kFatAttrLongName; }

bool HoldsNameEnd(const uint8_t* e) {
  static const int kOffsets[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
  for (int off : kOffsets)
    if (e[off] == 0 && e[off + 1] == 0) return true;
  return false;
}

// The deleted long-name entries a full cluster ends in, from the name's last part on: the
// trailing entries of one checksum whose first holds the name's end. False when the cluster is
// not full or does not end so.
bool OpenTail(const uint8_t* bytes, uint32_t length, std::vector<uint8_t>& tail, uint8_t& checksum) {
  const uint32_t n = length / kFatEntryBytes;
  if (n == 0) return false;
  for (uint32_t i = 0; i < n; ++i)
    if (bytes[i * kFatEntryBytes] == 0) return false;
  const uint8_t* last = bytes + (n - 1) * kFatEntryBytes;
  if (!IsDeletedLfn(last)) return false;
  checksum = last[13];
  uint32_t k = 0;
  while (k < n && k < kLfnMaxEntries) {
    const uint8_t* e = bytes + (n - 1 - k) * kFatEntryBytes;
    if (!IsDeletedLfn(e) || e[13] != checksum) break;
    ++k;
  }
  if (k >= kLfnMaxEntries) return false;
  const uint8_t* top = bytes + (n - k) * kFatEntryBytes;
  if (!HoldsNameEnd(top)) return false;
  tail.assign(top, bytes + length);
  return true;
}

// Whether a cluster begins with the rest of the name a tail of count entries and this checksum
// began: one or more deleted long-name entries of the checksum, then a deleted short entry that
// can carry it, the whole name within 20 entries. (A cluster that begins with the short entry
// itself proves too little: most checksums fit a short entry whose first byte is gone.)
bool ContinuesName(const uint8_t* bytes, uint32_t length, uint8_t checksum, uint32_t count) {
  uint32_t m = 0;
  while ((m + 1) * kFatEntryBytes <= length && IsDeletedLfn(bytes + m * kFatEntryBytes) &&
         bytes[m * kFatEntryBytes + 13] == checksum)
    ++m;
  if (m == 0 || (m + 1) * kFatEntryBytes > length || count + m > kLfnMaxEntries) return false;
  const uint8_t* se = bytes + m * kFatEntryBytes;
  return se[0] == kFatDeletedByte && se[11] != kFatAttrLongName && !(se[11] & kFatAttrLabel) &&
         DeletedShortNameMatches(se, checksum);
}

bool ReadCluster(DiskReader& reader, const FatGeometry& g, uint64_t lba, std::vector<uint8_t>& out) {
  out.assign(size_t(g.sectorsPerCluster) * 512, 0);
  return reader.ReadSectors(out.data(), lba, g.sectorsPerCluster);
}

}  // namespace

void JoinDeletedFolderPieces(DiskReader& reader, VolumeContext& vol, std::vector<FatDirRun>& runs) {
  const FatGeometry g = ReadFatGeometry(vol);
  if (g.sectorsPerCluster == 0 || runs.empty()) return;
  // The candidate clusters: runs of one cluster at a cluster's start that begin no folder, by
  // the checksum of the long-name entry they begin with.
  struct Piece {
    uint64_t lba;
    std::vector<uint8_t> head;
    bool taken = false;
  };
  std::vector<Piece> pieces;
  std::unordered_map<uint8_t, std::vector<size_t>> byChecksum;
  std::vector<uint8_t> bytes;
  for (const FatDirRun& r : runs) {
    if (pieces.size() >= kMaxPieces) break;
    // A run's later cluster carries no summary: only a run's first sector can be a "." or a
    // label sector.
    if (r.info != nullptr) {
      const FatDirHitInfo* info = ReadableFatDirSummary(r.info, 96);
      if (info == nullptr || info->sectorKind != 3) continue;
    }
    if (r.sectors > g.sectorsPerCluster) continue;
    if (r.lba < g.dataStart || (r.lba - g.dataStart) % g.sectorsPerCluster != 0 || TestKnownFatLba(r.lba, false))
      continue;
    // Only a cluster that begins with a deleted long-name entry can finish a deleted name.
    if (!ReadCluster(reader, g, r.lba, bytes) || !IsDeletedLfn(bytes.data())) continue;
    byChecksum[bytes[13]].push_back(pieces.size());
    pieces.push_back(Piece{r.lba, std::vector<uint8_t>(bytes.begin(), bytes.begin() + std::min<size_t>(
                                                                                      bytes.size(), kHeadBytes))});
  }
  if (pieces.empty()) return;
  // The deleted folders whose one read cluster ends open.
  std::vector<OpenEnd> ends;
  for (uint32_t id = kRootId + 1; id < vol.idLimit && ends.size() < kMaxOpenFolders; ++id) {
    const FileRecord* r = GetFileRecord(vol, id, 0);
    if (!r || !(r->flags & kRecDirectory) || (r->flags & kRecInUse)) continue;
    const uint32_t c = r->firstCluster;
    if (!IsFatClusterInRange(g, c) || (FatLookup(vol, c) & 0x0FFFFFFF) != 0) continue;
    OpenEnd end{id, 0, {}};
    if (ReadCluster(reader, g, FatClusterLba(g, c), bytes) &&
        OpenTail(bytes.data(), uint32_t(bytes.size()), end.tail, end.checksum))
      ends.push_back(std::move(end));
  }
  std::vector<uint8_t> joined;
  for (int round = 0; round < kMaxRounds && !ends.empty(); ++round) {
    bool any = false;
    std::vector<OpenEnd> next;
    for (OpenEnd& end : ends) {
      const uint32_t count = uint32_t(end.tail.size() / kFatEntryBytes);
      const auto same = byChecksum.find(end.checksum);
      if (same == byChecksum.end()) continue;
      Piece* match = nullptr;
      int matches = 0;
      for (size_t i : same->second) {
        Piece& p = pieces[i];
        if (!p.taken && ContinuesName(p.head.data(), uint32_t(p.head.size()), end.checksum, count)) {
          match = &p;
          ++matches;
        }
      }
      // A name that could run on into two pieces proves neither, nor does a piece that could
      // finish the names of two folders.
      if (matches != 1) continue;
      int claimants = 0;
      for (const OpenEnd& other : ends)
        if (other.checksum == end.checksum &&
            ContinuesName(match->head.data(), uint32_t(match->head.size()), other.checksum,
                          uint32_t(other.tail.size() / kFatEntryBytes)))
          ++claimants;
      if (claimants != 1 || !ReadCluster(reader, g, match->lba, bytes)) continue;
      match->taken = true;
      any = true;
      TestKnownFatLba(match->lba, true);
      joined.assign(end.tail.begin(), end.tail.end());
      joined.insert(joined.end(), bytes.begin(), bytes.end());
      ParseFatDirEntries(vol, joined.data(), uint32_t(joined.size()), end.dirId, 1);
      OpenEnd more{end.dirId, 0, {}};
      if (OpenTail(bytes.data(), uint32_t(bytes.size()), more.tail, more.checksum)) next.push_back(std::move(more));
    }
    if (!any) break;
    ends.swap(next);
  }
  std::unordered_set<uint64_t> taken;
  for (const Piece& p : pieces)
    if (p.taken) taken.insert(p.lba);
  std::erase_if(runs, [&](const FatDirRun& r) { return taken.count(r.lba) != 0; });
}
