// Deleted files whose clusters another file holds now.
//
// Deleting a file frees its clusters, while its record or entry still names them (an NTFS run
// list, a FAT or exFAT first cluster and length). Whatever was written there since is read back
// as the deleted file's data: bytes that are not its own, hashed and copied as if they were. A
// cluster is taken when the volume's allocation map (the NTFS $Bitmap, the exFAT allocation
// bitmap, the FAT) shows it in use, when a live file's runs hold it (where no map survives), or
// when another deleted file claims it that was written later: that file took it from this one.
//
// Between deleted files, what their own bytes say comes before what their times say: a file
// whose runs read it whole by its own format (a JPEG that ends where its size says, ...) holds
// them against one that does not, whatever their times. Where the volume numbers its writes (an
// NTFS record's log sequence number, set by its last change: a deleted file's by its deletion,
// before anything took its clusters), two files that both carry a number are ordered by it.
// Next come the stamps a driver sets itself (NTFS: a record's last change and its creation): a
// file whose record last changed before the other was created was written first. Times are no
// proof of who wrote last: a copy keeps the modification time its source had, and a burst of
// files shares one. A later time makes a file newer only where its creation (which the driver
// stamps itself) does not say it is the older; where they disagree, the order is not proven.
// Where times and the finer order tie, a file that lost a sector of its own runs to something
// written since (the allocation map shows it in use) yields to one that lost none: it was
// deleted before that write, while nothing puts the other under anything.
//
// Where the order of two files is not proven by their bytes, sequence numbers, the driver's own
// stamps or their times, neither is: both are marked damaged and both keep what their runs
// hold, so a copy writes each as incomplete rather than leave either out.
//
// A deleted file with a taken cluster inside its size keeps its runs up to the first such
// cluster, as an explicit extent list, and is marked damaged: readers get the part before it,
// a copy keeps that part as the read-error choice says and counts the file as not recovered in
// full. One whose first cluster is taken keeps nothing: what lies there is another file's.
#pragma once

#include <cstdint>
#include <functional>

#include "core/dataextent.h"
#include "core/filerecord.h"
#include "core/volumecontext.h"

// What orders deleted files whose times (the later of creation and modification, as packed)
// tie: larger is written later, compared by sequence, then fine.
struct ClaimTieKey {
  uint64_t sequence = 0;  // NTFS: the log sequence number of the file's record; 0: none
  uint64_t fine = 0;      // a finer clock than the packed time's seconds
  // The creation alone on that clock, 0 where unknown: no part of the order above, it tells
  // which file was made first where their creations fall in one second.
  uint64_t created = 0;
  // Stamps the volume's driver sets itself, on its own clock, and that no copy or touch can
  // set (NTFS: the record's last change, and the earliest creation the record holds); 0 where
  // unknown. A file whose record last changed before the other file was born was written
  // before it, whatever their dates say. Asked of every pair of files that meet, not only ties.
  uint64_t changed = 0;
  uint64_t born = 0;
};

struct DeletedClaimRules {
  // The leading sectors of [lba, lba + count) that the volume's allocation map shows free:
  // count when all are. Null when no map survives.
  std::function<uint64_t(uint64_t lba, uint64_t count)> freeSectors;
  // Asked once per deleted file whose claims meet another's, where their times tie (or, with
  // sequenceFirst, where both carry a sequence); null when nothing orders them further (then
  // both lose the clusters they share).
  std::function<ClaimTieKey(uint32_t id, const FileRecord& rec)> tieKey;
  // The tie key's sequence numbers every write of the volume: two files that both carry one
  // are ordered by it before their times.
  bool sequenceFirst = false;
  // Live files' runs hold their clusters: for volumes whose allocation map is lost.
  bool liveHold = false;
  // Sectors of a compression unit (NTFS compressed files): their cut falls on a unit's start,
  // as a unit is decompressed whole or not at all. 0: none.
  uint64_t compressionUnitSectors = 0;
  // Whether a deleted file's runs (up to its size) hold it whole by its own format
  // (core/formatend.h). Asked only for files whose claims meet another deleted file's; null:
  // no file is judged by its bytes.
  std::function<bool(uint32_t id, const FileRecord& rec, const DataExtentList& runs)> readsWhole;
  // Where a deleted file's data was written when its runs do not say it all: the runs its
  // first cluster gives though that cluster is in use again (it has no runs of its own), or
  // the runs an earlier settle cut short. Its claim reaches them, so what it wrote stays
  // taken from files written before it, damaged or not, while the file itself keeps only its
  // own runs. False, or null: its runs alone.
  std::function<bool(uint32_t id, const FileRecord& rec, DataExtentList& reach)> claimReach;
  // How many sectors from the start of a deleted file's runs are more than a guess: a file
  // read past them is damaged and keeps no more, whatever no other file took. UINT64_MAX, or
  // null: all of them.
  std::function<uint64_t(uint32_t id, const FileRecord& rec)> certainSectors;
  // Sectors a deleted file wrote besides its data (an NTFS attribute list kept in clusters):
  // they are taken from files written before it as its data is, but are no part of its data
  // and never cut it. Null: none.
  std::function<void(uint32_t id, const FileRecord& rec, DataExtentList& out)> ownSectors;
  // Whether a deleted file's runs begin with bytes its format never begins with (a ".jpg" whose
  // first sector holds text): something written since it was deleted took its start, whatever
  // its time says. Such a file (unless its runs read it whole) keeps nothing, counts as older
  // than what was written in its time, and holds the sectors it claims for no one: a file its
  // time puts under it loses them as before, and does not get them back. Null: no file is
  // judged so.
  std::function<bool(uint32_t id, const FileRecord& rec, const DataExtentList& runs)> headForeign;
};

// Settles the claims of the volume's deleted files and returns how many were marked damaged.
// A file already settled keeps what it was left with; files added since are settled against
// it, so the call may be repeated after records were added.
uint32_t SettleDeletedClaims(VolumeContext& vol, const DeletedClaimRules& rules);

// The files of an earlier volume where another volume lies now (one formatted again over its
// place): what the present volume's allocation map shows in use (freeSectors, as the rule
// above) is that volume's, whatever the earlier volume's records say, live there or deleted.
// Every file whose data reaches such a sector keeps its runs up to it and is marked damaged, as
// a deleted file whose clusters were taken. Returns how many were marked.
// The same rule for a volume on [first, first + sectors) whose own map (freeInside) says only
// what lies inside it: what lies before or after it is free. Empty when freeInside is.
std::function<uint64_t(uint64_t, uint64_t)> FreeOutsideSpan(uint64_t first, uint64_t sectors,
                                                            std::function<uint64_t(uint64_t, uint64_t)> freeInside);
uint32_t CutFilesAtSectorsInUse(VolumeContext& vol, const std::function<uint64_t(uint64_t lba, uint64_t count)>& freeSectors,
                                uint64_t compressionUnitSectors = 0);

// The record's runs (up to its size), as its volume reads them now, are held as an explicit
// list, so that they stay its runs whatever becomes of its state (a live file of an earlier
// volume made a deleted one keeps its chain). False for a record without runs.
bool FixRecordExtents(VolumeContext& vol, uint32_t id);
