// The deep scan's side of scan-state files: saving the state of a paused or ended scan into a
// new data file with its index entry, and offering and loading a saved state at the start of a
// scan of the same target. The file formats live in scansave/.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "core/volumecontext.h"
#include "platform/cstring.h"
#include "platform/wintypes.h"

// Writes the data file of the current scan: the target's disk model, the block map, the
// sequential position and region, every hit of the hit lists in block order, the index-entry
// records and the scan's running time (ScanSecondsToSave). The scan must be paused or ended. True when the whole file was written.
// savedMap, when given, gets the block map as the file holds it.
bool WriteCurrentScanState(const CString& path, std::vector<uint8_t>* savedMap = nullptr);

// The save job: a new data file in the user's saved-scan folder, then its index entry (a data
// file whose entry cannot be written is removed again). Sets the status word to 3 on success,
// else 2.
UINT SaveDiskScanDataThread(LPVOID status);
// Runs the save job under the job-progress dialog; true when the state was saved. False at once
// while another progress dialog is open.
bool SaveScanState();
// What to tell the user after a save that failed: the folder and the reason ("SaveScanErrIn")
// when the last save job could not write there, else the plain text of the key (a save that
// was stopped, or never started).
CString ScanSaveFailureText(const char16_t* plainKey);
// The data file the last save job wrote; empty when it wrote none (or none ran yet).
CString LastSavedScanFile();
// Forgets the outcome of the last save job (its file, or its folder and reason): each save job
// starts so, and a window that reports a save of its own does too.
void ForgetLastScanSave();

// The data file to load for the target: the one the target names (chosen from the saved-scan
// list), else the newest saved scan of the same target when the user accepts "UseSaveData".
bool ChooseScanSaveToLoad(const VolumeContext& target, CString& path);
// Loads a data file into the scan about to start: its block map (blocks not handled are read
// again), its hits into the hit lists, its records into the index-entry list and the time the
// saved scan had run into ScanCarriedSeconds (0 unless the load succeeds). False, with
// nothing changed, when the file cannot be opened or its header is refused; false also when its
// items are damaged or a stop came (the caller then starts with an empty block map).
// A state saved of another disk (its fingerprint differs from the target's sectors) is refused
// the same way, with the message "SaveDataOtherDisk".
bool LoadDiskScanDataCore(std::atomic<uint32_t>* state, const CString& path);
// The same, saying why a load failed. A damaged file (items that do not fit it, a hit or record
// the scan could not have made of this disk, bytes after its lists) is refused whole, with the
// message "SaveDataDamaged"; a stop or a file that is no scan state is kFailed.
//
// Before its hits are taken, those that say a file or a movie box was found whole are checked
// against the disk (deepscan/savedhitdisk.h): one whose start is gone is left out, one that does
// not end as saved is listed damaged, and the user is told how many ("SaveDataChanged"); where
// many fail, the state is refused as damaged. check, when given, takes what the check found.
enum class SavedScanLoad : uint8_t { kLoaded, kFailed, kOtherDisk, kDamaged };
struct SavedHitDiskCheck;
SavedScanLoad LoadSavedScanState(std::atomic<uint32_t>* state, const CString& path,
                                 SavedHitDiskCheck* check = nullptr);
// Whether the data file was saved of this target: true for a file without a fingerprint (written
// before they were kept) and for a target that cannot be read now; false, after the message
// "SaveDataOtherDisk", when a sector both could read differs or the size does.
bool SavedScanFitsTarget(const CString& path, const VolumeContext& target);

// Where a resumed scan of the target goes on from its saved state: the first sector of the
// first block of the target's range that the data file's block map does not mark handled (the
// range's end when every block is), and the share of the range's sectors in handled blocks.
// False when the file cannot be opened or its header is refused.
struct SavedScanResume {
  uint64_t resumeLba = 0;
  uint32_t donePercent = 0;
};
bool ReadSavedScanResume(const CString& path, const VolumeContext& target, SavedScanResume& out);

// Installs the saver of the end-of-scan offer and the load at the scan's start.
void InstallScanStateFiles();
