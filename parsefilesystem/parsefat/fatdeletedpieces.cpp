#include "parsefilesystem/parsefat/fatdeletedpieces.h"

#include <algorithm>
#include <cstring>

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

// Deleted folders whose clusters a walk may leave: at most this many are looked at.
constexpr size_t kMaxOpenFolders = 4096;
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
// began: deleted long-name entries of the checksum, then a deleted short entry that can carry it,
// the whole name within 20 entries.
bool ContinuesName(const uint8_t* bytes, uint32_t length, uint8_t checksum, uint32_t count) {
  uint32_t m = 0;
  while ((m + 1) * kFatEntryBytes <= length && IsDeletedLfn(bytes + m * kFatEntryBytes) &&
         bytes[m * kFatEntryBytes + 13] == checksum)
    ++m;
  if ((m + 1) * kFatEntryBytes > length || count + m > kLfnMaxEntries) return false;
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
  // The candidate clusters: runs of one cluster at a cluster's start that begin no folder.
  struct Piece {
    uint64_t lba;
    std::vector<uint8_t> bytes;
    bool taken = false;
  };
  std::vector<Piece> pieces;
  for (const FatDirRun& r : runs) {
    const FatDirHitInfo* info = ReadableFatDirSummary(r.info, 96);
    if (info == nullptr || info->sectorKind != 3 || r.sectors > g.sectorsPerCluster) continue;
    if (r.lba < g.dataStart || (r.lba - g.dataStart) % g.sectorsPerCluster != 0 || TestKnownFatLba(r.lba, false))
      continue;
    Piece p{r.lba, {}};
    // Only a cluster that begins with a deleted entry can finish a deleted name.
    if (!ReadCluster(reader, g, r.lba, p.bytes) || p.bytes[0] != kFatDeletedByte) continue;
    pieces.push_back(std::move(p));
  }
  if (pieces.empty()) return;
  // The deleted folders whose one read cluster ends open.
  std::vector<OpenEnd> ends;
  std::vector<uint8_t> bytes;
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
      Piece* match = nullptr;
      int matches = 0;
      for (Piece& p : pieces)
        if (!p.taken && ContinuesName(p.bytes.data(), uint32_t(p.bytes.size()), end.checksum, count)) {
          match = &p;
          ++matches;
        }
      // Two open folders may wait for the same piece: whichever takes it first, the other finds
      // it taken and stays as it is. A piece two clusters could continue is no proof.
      if (matches != 1) continue;
      int claimants = 0;
      for (const OpenEnd& other : ends)
        if (ContinuesName(match->bytes.data(), uint32_t(match->bytes.size()), other.checksum,
                          uint32_t(other.tail.size() / kFatEntryBytes)))
          ++claimants;
      if (claimants != 1) continue;
      match->taken = true;
      any = true;
      TestKnownFatLba(match->lba, true);
      joined.assign(end.tail.begin(), end.tail.end());
      joined.insert(joined.end(), match->bytes.begin(), match->bytes.end());
      ParseFatDirEntries(vol, joined.data(), uint32_t(joined.size()), end.dirId, 1);
      OpenEnd more{end.dirId, 0, {}};
      if (OpenTail(match->bytes.data(), uint32_t(match->bytes.size()), more.tail, more.checksum))
        next.push_back(std::move(more));
    }
    if (!any) break;
    ends.swap(next);
  }
  std::erase_if(runs, [&](const FatDirRun& r) {
    return std::any_of(pieces.begin(), pieces.end(), [&](const Piece& p) { return p.taken && p.lba == r.lba; });
  });
}
