// The FAT16/FAT32 parser: a volume's live and deleted directory entries become FileRecords of
// its VolumeContext, with long names, times and sizes; plus the set-up of a FAT partition's
// context found on a disk, its label and the FAT load the deep scan uses.
//
// Directories are walked with an explicit work list (depth-first, in entry order), so a deep or
// hostile tree cannot exhaust the stack; every directory cluster is read once per scan
// (KnownFatLbaList), which also ends cluster loops and directories that contain themselves.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "core/diskreader.h"
#include "core/filerecord.h"
#include "core/volumecontext.h"
#include "parsefilesystem/parsefat/fatrelocate.h"

// Parses the whole volume (type 10 or 11) into the context's record table. False when the
// edition value "ParseFileSys" is not "1", the device cannot be opened, the sectors-per-cluster
// byte is 0, or a stop was requested right after the FAT load; true otherwise, also after a
// later stop (what was found stays). The walk's counts of what it passed over start at 0:
// directory clusters (sectors of a FAT16 root) it could not read in ctx.recordsUnreadable;
// live entries and long-name runs that fail their checks, and live folder chains, in
// ctx.recordsCorrupt (see ReadFatDirectoryClusters). With freeClusterFolders the free clusters
// of a FAT32 volume are read for the folders no walk reaches (AddFreeClusterFolders): the
// file-system scan's way to what the deep scan finds by reading every sector.
bool ParseFatVolume(std::atomic<uint32_t>* state, VolumeContext& ctx, bool freeClusterFolders = false);
// Loads the first FAT (else the second, else sector by sector) into the context's FAT buffer.
void LoadFatTable(std::atomic<uint32_t>* state, DiskReader& reader, VolumeContext& ctx);
// Reads the first FAT (at most 0x40000 sectors) into a new guarded-heap buffer of length + 4
// bytes for the deep scan; false with no buffer and length 0 when the device or read fails.
bool LoadFatForScan(const VolumeContext& ctx, uint8_t*& buffer, uint32_t& length);
// Fills the context of a FAT partition found at firstLba on the source's device. Always true.
bool SetupFatVolume(const VolumeContext& source, DiskReader& reader, const uint8_t* boot, uint64_t firstLba,
                    uint64_t largestSectorCount, VolumeContext& out);
// The label from the first root-directory entry; true when one was found.
bool ReadFatVolumeLabel(DiskReader& reader, VolumeContext& ctx);

// Where a directory goes on after one of its clusters when the volume has no allocation table
// left: the cluster that continues the directory whose first cluster is head after its cluster
// tail (whose bytes are given), or 0 where nothing proves one.
class FatDirContinuation {
 public:
  virtual ~FatDirContinuation() = default;
  virtual uint32_t Next(uint32_t head, uint32_t tail, const uint8_t* tailBytes, uint32_t length) = 0;
};

// Walks the directory at startCluster (0: the root) and everything below it. False when a stop
// was requested or the start directory gave no bytes. more, where given, continues the live
// directories of a volume without a table. Once the volume's id limit reaches idCeiling no
// further directory is read (the start directory always is).
bool WalkFatDirectory(std::atomic<uint32_t>* state, DiskReader& reader, FatClusterHitMap& map, VolumeContext& ctx,
                      uint32_t startCluster, uint32_t parentId, uint32_t link, std::vector<uint64_t>& dirLbas,
                      FatDirContinuation* more = nullptr, uint32_t idCeiling = UINT32_MAX);
// Reads a directory's cluster chain into the buffer (at most 256 clusters); returns the number
// of clusters placed there. Without a table, more (where given) says how the chain goes on.
// Clusters it cannot read count in ctx.recordsUnreadable; a live (not deleted) directory's
// chain that loops, leaves the volume or runs into a free entry, or whose first cluster holds
// no entries, counts once in ctx.recordsCorrupt.
uint32_t ReadFatDirectoryClusters(std::atomic<uint32_t>* state, DiskReader& reader, VolumeContext& ctx,
                                  uint8_t* buffer, uint64_t bufferBytes, uint32_t startCluster,
                                  std::vector<uint64_t>& dirLbas, FatDirContinuation* more = nullptr,
                                  bool deleted = false);
// Whether a deleted short entry can carry the name whose checksum a long-name run holds. Its
// first byte was overwritten, and each first byte gives another checksum: the one the checksum
// asks for is worked back from the other ten bytes, and must be one a short name can begin with.
bool DeletedShortNameMatches(const uint8_t* entry, uint8_t checksum);
// Stores the entries of one directory's bytes as records under parentId.
void ParseFatDirEntries(VolumeContext& ctx, const uint8_t* bytes, uint32_t length, uint32_t parentId, uint32_t link);
// Reads the long-name run at byte offset pos: the name and the number of entries it covers.
// True only when the run is complete and the short entry behind it carries its checksum.
bool ReadLfnRun(const uint8_t* bytes, uint32_t length, uint32_t pos, std::u16string& name, uint32_t& count);
// Stores one entry as a record; returns its id or 0.
uint32_t AddFatEntryRecord(VolumeContext& ctx, const std::u16string& name, uint32_t parentId, const uint8_t* entry,
                           uint32_t link);
void ComputeFatVolumeTimeBounds(VolumeContext& ctx);
