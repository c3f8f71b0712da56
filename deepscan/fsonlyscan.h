// The scan behind the Recycle Bin target: no block is read. The lettered partitions of one
// internal disk are parsed, their deleted files kept and published as scanned volumes, and the
// main window hears WM_SCAN_FINISHED when the run is over, whatever happened.
#pragma once

#include <atomic>
#include <cstdint>

#include "deepscan/carvingconsumer.h"
#include "platform/thread.h"
#include "platform/wintypes.h"

// WM_SCAN_FINISHED comes with the carving consumer's messages.

// WM_SCAN_FINISHED's wParam when the run published no volume with deleted files.
constexpr WPARAM kScanFoundNothing = 1;

// Thread procedure; param is the std::atomic<uint32_t>* of the scan state word (2 asks the
// parsers to stop). A run that was not stopped leaves the word at 3: the scan is over and
// nothing may claim it still runs. Counts itself as a worker for the length of the parse, then
// sends WM_SCAN_FINISHED (0 or kScanFoundNothing, 0) to the VolumeList's main window. Returns 0.
UINT ParseFileSystemsThread(LPVOID param);
// Parses the lettered, non-removable drives of the chosen disk (the first disk in the list that
// is neither removable nor TRIM-enabled, else disk 0) from copies of the device lists, and
// publishes their deleted files in the application's VolumeList. The registries the parsers
// fill are emptied first, so a second run gives what the first gave. True when a volume was
// published.
bool ParseSelectedVolumes(std::atomic<uint32_t>* state);
