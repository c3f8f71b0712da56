// Where a scan-state file (a saved scan, its index) may be written. Every one is written under a
// temporary name beside it and renamed into place, and a rename replaces whatever held the
// name: a FIFO or a device node would become a plain file, and the image the scan reads would
// be gone from under it. So a state file only ever replaces a regular file that is not the
// scan's source, and its temporary file only ever takes a free name (or that of a regular
// temporary file an earlier save left behind).
#pragma once

#include <cstdint>

#include "platform/cstring.h"

enum class StateFileTarget : uint8_t {
  kFree,        // nothing there, or a regular file that is not the scan's source
  kNotRegular,  // a FIFO, a device, a folder or a socket
  kSymbolicLink,  // a symbolic link (never followed: what it names may be the scan's source)
  kScanSource,  // the file the scan reads (by any of its names), or the file behind its loop device
  kOnScanSource,  // a place in a file system that lies on the scan's source (a mounted image or
                  // partition of the disk being scanned): a write there changes what is scanned
};

// What stands at path, against the scan target (ScanTarget) as the source.
StateFileTarget CheckStateFileTarget(const CString& path);
// "is not a regular file", "is a symbolic link", "is the disk or image being scanned", "lies on
// the disk or image being scanned"; empty for kFree.
CString StateFileTargetText(StateFileTarget t);

// The temporary name of a state file ("<path>.part"), made free for a new file: a regular file
// left there by a save that failed is removed. kFree when the name may be created (with
// CFile::modeCreateNew, so nothing that appears meanwhile is ever truncated); otherwise what
// stands there, left as it is, and the caller writes nothing.
StateFileTarget FreeTemporaryFor(const CString& path, CString& temporary);

// Renames the finished temporary file over path when path may be replaced (checked again, as
// a long save gives time for a change); otherwise, and when the rename fails, the temporary
// file is removed. refused (may be null) receives the reason of a refusal, kFree otherwise.
bool ReplaceStateFile(const CString& temporary, const CString& path, StateFileTarget* refused = nullptr);
