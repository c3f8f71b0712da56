// The claims of an NTFS volume's deleted files settled (core/deletedclaims.h): a run on clusters
// the $Bitmap shows in use, or that a deleted file written later claims, is not the file's data.
#pragma once

#include <cstdint>
#include <functional>

#include "core/diskreader.h"
#include "core/volumecontext.h"
#include "parsefilesystem/parsentfs/ntfsvolume.h"

// The leading sectors of [lba, lba + count) whose clusters the bitmap (one bit per cluster from
// the volume's first LBA, 1 in use) shows free; a cluster past the map counts as in use. Given the
// volume's sectors (its boot sector's count), those past its last whole cluster are free: no
// cluster holds them, whether or not the map has bits for them.
uint64_t NtfsFreeSectors(const uint8_t* map, uint64_t mapBytes, uint64_t firstLba, uint64_t sectorsPerCluster,
                         uint64_t lba, uint64_t count, uint64_t volumeSectors = 0);

// The $Bitmap goes on past the volume's last cluster to a whole number of 8-byte words, those
// bits set; they stand for no cluster, and the sectors past the last cluster (before the backup
// boot sector) are no file's of this volume. Clears them in a map of the volume's, read whole.
void ClearBitsPastLastCluster(const VolumeContext& vol, uint8_t* map, uint64_t mapBytes);

// A parsed volume: its $Bitmap says what is in use; deleted files are ordered by their own
// bytes, then by their records' log sequence numbers where both carry one, then by their times
// (then their exact times), read through the volume's MFT, or for an earlier volume's files where
// the walk's notes say their records lie. A deleted file's attribute list kept in clusters is
// taken from files written before it (the notes).
void SettleNtfsDeletedClaims(DiskReader& reader, VolumeContext& vol, const MftWalkNotes* notes = nullptr);
// A volume rebuilt from found records: the live records' runs hold their clusters, and so does
// the $Bitmap where its record (number 6) was found with its data; deleted files are judged by
// their own bytes before their times, as on a parsed volume.
void SettleRebuiltNtfsDeletedClaims(VolumeContext& vol);
// A volume rebuilt from the records of an earlier volume where a parsed one lies now (a quick
// format leaves the old records past the new, shorter MFT): the clusters the present volume's
// $Bitmap shows in use are the present volume's files', whatever the earlier records say, and
// every file of the earlier volume, live there or deleted, keeps its runs up to the first of
// them and is marked damaged (core/deletedclaims.h). False when the present volume's $Bitmap
// could not be read.
bool SettleEarlierNtfsVolume(VolumeContext& earlier, const VolumeContext& present);
// The leading free sectors of a span by the parsed volume's $Bitmap (the rule of
// core/deletedclaims.h), sectors outside the volume free; empty when the $Bitmap could not be read.
std::function<uint64_t(uint64_t, uint64_t)> NtfsPresentFreeSectors(const VolumeContext& present);
