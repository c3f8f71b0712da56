// The summary the deep scan keeps of every MFT record it finds anywhere on a disk: enough of the
// record (number, parent, times, name, sizes, run list) that a lost NTFS volume can be rebuilt
// from the summaries alone, without reading its MFT again.
//
// Found records are hostile: every read inside one is bounded by its bytes (1024, or 2048 or
// 4096 on a volume of larger sectors).
#pragma once

#include <cstdint>

#include "core/filerecord.h"
#include "core/sectorhit.h"
#include "core/volumecontext.h"
#include "parsefilesystem/parsentfs/ntfsrecord.h"
#include "scanbase/mfthitinfo.h"

// Fills out (zeroed first) from a fixed-up record; its size goes into the flags. False, with
// nothing allocated, when the record is not "FILE", has no $STANDARD_INFORMATION or no usable
// name.
bool ParseFoundMftRecord(MftRecordView record, MftHitInfo& out);
// The size of the found record at record: its allocated size (at 0x1C) where that is 2048 or
// 4096, else 1024.
uint32_t FoundMftRecordBytes(const uint8_t* record);
// The summary of a found record (FoundMftRecordBytes at record, the shape of the deep scan's
// parser hook) as a guarded-heap block the hit owns; false when the record is refused. lba is
// not used: the hit keeps its own.
bool SummarizeFoundMftRecord(const uint8_t* record, uint64_t lba, void** detail);

// The summary of a kind-224 hit, or null when it has none (or a block too small to be one).
const MftHitInfo* MftHitSummary(const SectorHit& hit);

// A FileRecord of the rebuilt volume from a kind-224 hit with a named summary: number, parent,
// times, size, state and the run list as its blob. Its LBA is the record's own for resident
// data, else the first extent of its run list on the volume (0 without one). False for any
// other hit (out is then left zeroed).
bool FileRecordFromMftHit(const VolumeContext& vol, FileRecord& out, const SectorHit& hit);
