// The worker side of a copy-out job: what one running copy carries, and the steps that walk the
// items. Used by the copy-out threads (copyjobs.cpp) and their tests.
#pragma once

#include <cstdint>
#include <memory_resource>
#include <set>
#include <unordered_set>
#include <utility>

#include "core/copyout.h"
#include "core/diskreader.h"
#include "core/volumelist.h"

// A copy reads its small files ahead in pieces of this many sectors (DiskReader::SetReadAhead).
constexpr uint32_t kCopyReadAheadSectors = 256;

struct CopyRun {
  CopyRun(RecoverJob& j, VolumeList& l, DiskReader& r, CopyProgress& p) : job(j), list(l), reader(r), progress(p) {
    reader.SetReadAhead(kCopyReadAheadSectors);
  }
  RecoverJob& job;
  VolumeList& list;
  DiskReader& reader;
  CopyProgress& progress;
  bool tempCopy = false;  // a temporary copy: the file is listed for the purge
  // What the run keeps of every file comes from blocks of its own that grow as they fill: from
  // the thread's heap, a few bytes kept per file would grow that heap a page at a time, each
  // page a call into the kernel.
  std::pmr::monotonic_buffer_resource kept{64 * 1024};
  std::pmr::unordered_set<uint64_t> visited{&kept};  // items copied in this job; a looped tree stops
  CopyStaging staging;
  CString failedDevice;  // a device that could not be opened: its other files fail at once
  // The scanned disk found again under another name: read there for the rest of the job.
  CString movedFrom, movedTo;
  // The files this job created (device and inode), noted by CopyOneFile: a later file of the
  // same name never replaces one of them, whatever the file-exists choice.
  std::pmr::set<std::pair<uint64_t, uint64_t>> written{&kept};
  // The answer to the "ask" question that the user gave for every file: kExistsAsk until then.
  uint32_t existsForEveryFile = kExistsAsk;
};

// Creates the target file of one copy at path under the job's file-exists choice (temporary
// copies keep both): nothing there, or a file kept beside the new one, gives a new file (a
// numbered name when taken); a plain file or link of the name is removed first under
// "replace" (counted in the job's filesReplaced), and leaves the file out under "skip" (skipped
// set, -1 returned). Only files and
// links are ever removed, and never the image being scanned nor a file this job wrote. path
// takes the name used; -1 without skipped when no file could be made.
int OpenCopyTarget(CopyRun& run, CString& path, bool& skipped);

// The device a slot's records were read from, as the reader opens it. A slot names its own
// device; one without (volumes rebuilt from scan hits) lies on the scan target, and a slot on the
// scan target's device reads within the target's bounds.
bool SlotDeviceContext(VolumeList& list, uint32_t slot, VolumeContext& out);
// Points the run's reader at the device of the slot, reopening it when the slot lies elsewhere.
// False (and the job's result says so) when that device cannot be opened.
bool UseSlotDevice(CopyRun& run, uint32_t slot);

// 1 for a record that may be copied: any record with the flag 0; with the flag 1 only one
// with exactly one of the checked and partly-checked bits.
int IsItemSelectedForCopy(const FileRecord* rec, uint32_t checkFlag);
// Copies one file item to path (opened by OpenCopyTarget; path takes the name used).
CopyFileResult CopyOneFile(CopyRun& run, uint32_t slotOrView, uint32_t id, CString& path);
// Copies the item (a file, or a folder with everything below it) into folder. 0 when the job
// stops, the item is not selected or its folder cannot be made.
int CopyItemTree(CopyRun& run, uint32_t slotOrView, uint32_t id, const CString& folder, uint32_t checkFlag);
// The top-level item of a view: its own name keeps its colons.
int CopyViewItemTree(CopyRun& run, uint32_t viewId, uint32_t nodeId, const CString& folder);
// Copies the job's item into the job's folder, every file read from its own volume's device;
// false when a device could not be opened (the job's result says so).
bool OpenRecoverSource(RecoverJob& job, CopyProgress& progress, const CString& folder);
// The same where the recovery of the checked items puts the item: under the save folder, in its
// volume's folder and in folders named as those above it (a view item: those of the record it
// shows), made as that recovery makes them.
bool OpenRecoverSourceInPlace(RecoverJob& job, CopyProgress& progress, const CString& saveFolder);
// Copies the job's file item into the job's folder as a temporary copy; 0 for a folder item or
// when the device could not be opened.
int CopyItemToTemp(RecoverJob& job, CopyProgress& progress);

// A folder to copy into: an existing folder is used; a file of the name makes the folder take
// the first free " (N)" name. False when none can be made; made tells whether it was made here.
bool MakeTargetFolder(CString& path, bool* made = nullptr);
// MakeTargetFolder for a job: a folder it makes is noted in the job's foldersMade.
bool MakeJobFolder(RecoverJob& job, CString& path);
// True once the job was stopped, its device lost or its target full.
bool CopyRunEnded(const CopyRun& run);
// The files at and below an item that cannot be reached count as handled and failed, named by
// the paths they would have taken in folder.
void CountUnreachableItem(CopyRun& run, uint32_t slotOrView, uint32_t id, uint32_t checkFlag, const CString& folder);

// Temporary copies made for opening.
void AddTempCopy(const CString& path, uint64_t size);
size_t TempCopyCount();
void ClearTempCopies();

// Writes every byte through the copy's write hook; 0 or the errno.
int CopyWriteAll(int fd, const void* buf, uint64_t n);
