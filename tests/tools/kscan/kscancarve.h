// The whole deep scan of an image, headless, shared by "kscan carve" and "kscan copy --carved":
// the real reader fills the ring, the carving consumer examines every sector, questions get the
// scripted answer. Afterwards the carved files are listed in LBA order as the results hold them:
// the end stage's carved-file view is built from the hits as the program builds it, so a file
// the results leave out (one refused, or inside another) is not listed, and each listed one has
// the size and the damaged mark the results give it: exactly when the scan found its end, up to
// the break for one whose data broke, otherwise up to the next hit (or the image end), which the
// results mark damaged. (kscan runs with the default settings, under which the end stage keeps
// carved copies of files of the volumes it parses; "kscan deep" parses them.) In the video
// fragment modes, whose results are the rebuild's volume, the carved file hits are listed as the
// scan kept them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/diskreader.h"
#include "core/sectorhit.h"
#include "platform/wndcore.h"

struct KscanCarvedFile {
  SectorHit hit;      // kind, LBA, end status, detail, and the size the scan found
  uint64_t size = 0;  // bytes, as the results size the file
  bool endKnown = false;
  bool damaged = false;  // the results mark it damaged: it is copied as not recovered in full
};

struct KscanCarveRun {
  bool videoMode = false;             // set by the caller for the video fragment modes
  DiskReader reader;                  // open on the image afterwards, for hashing
  uint64_t sectors = 0;               // of the image
  std::vector<SectorHit> hits;        // every hit kept, files and metadata
  std::vector<KscanCarvedFile> files;  // file hits only, in LBA order
  uint32_t finishing = 0, finished = 0;
  double seconds = 0;
};

// Makes the whole image the scan target, with default settings and nothing shown while scanning.
void KscanPrepareImageScan(const CString& path, uint64_t sizeBytes);
// Runs the reader and the installed consumer to the end, with a message-only main window whose
// procedure answers the scan's messages (it should send WM_DEVICE_LOST to KscanDeviceLost).
// Returns the seconds taken.
double KscanRunScan(WNDPROC proc, const char16_t* className);
// The device-lost question answered by the scripted answer: yes retries, no stops the scan.
void KscanDeviceLost();
// A main window procedure for KscanRunScan: answers the device-lost question and counts the
// scan's messages.
LRESULT KscanMainProc(HWND h, UINT msg, WPARAM w, LPARAM l);
struct KscanHeard {
  uint32_t finishing = 0, finished = 0, resultsReady = 0, filesAdded = 0;
};
const KscanHeard& KscanMessagesHeard();

// False (with a JSON error line on stdout) when the image cannot be opened. The hit lists and
// the index-entry files the scan kept stay alive until KscanEndCarve.
bool KscanRunCarve(const std::string& path, KscanCarveRun& run);
void KscanEndCarve();
