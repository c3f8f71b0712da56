/*
 * Chooses and checks the file a disk image will be written to, then writes the blocks a scan's
 * reader hands over into that file. It also turns the result into counts, an outcome and a closing
 * message. ChooseDiskImagePath runs the save-as, overlap, test-write and free-space checks through
 * a replaceable set of services, then stores the path under its own lock. WriteImageBlocks polls a
 * state word it shares with the scan: 2 stops both sides, and 3 ends the writer once no block is
 * waiting. It fills an ImageWriteResult that the outcome and message functions only read.
 */
#include "core/diskimage.h"

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <thread>

#include "app/settings.h"
#include "base/log.h"
#include "base/pathutil.h"
#include "base/sizetext.h"
#include "base/wholefile.h"
#include "core/copyout.h"
#include "core/diskreader.h"
#include "platform/fileio.h"
#include "platform/hooks.h"
#include "platform/userdirs.h"

namespace {

std::mutex& PathLock() {
  static std::mutex& m = *new std::mutex();
  return m;
}
CString& ThePath() {
  static CString& p = *new CString();
  return p;
}

// The default dialog reports a cancel, so without a dialog set ChooseDiskImagePath returns false.
bool NoDialog(const CString&, CString&) { return false; }

// The bytes free to an ordinary user on the file system that holds the path (or the nearest
// folder above it that exists).
bool StatvfsFreeBytes(const CString& path, uint64_t& bytes) {
  std::string p = HostPath(path);
  // The image file may not exist yet, so a failing path is cut at its last slash and tried again.
  // For example, "/a/b/c.img" is tried, then "/a/b", then "/a", then "/". A path with no slash
  // gives false.
  for (int up = 0; up < 256 && !p.empty(); ++up) {
    struct statvfs v {};
    if (statvfs(p.c_str(), &v) == 0) {
      // f_bavail counts blocks free to a non-privileged user, in units of f_frsize.
      bytes = uint64_t(v.f_bavail) * uint64_t(v.f_frsize);
      return true;
    }
    const size_t slash = p.find_last_of('/');
    if (slash == std::string::npos) return false;
    p = slash == 0 ? "/" : p.substr(0, slash);
  }
  return false;
}

// The system's drive is the file system of the root folder.
bool SameDeviceAsRoot(const CString& path) {
  std::string p = HostPath(path);
  struct stat root {}, at {};
  if (stat("/", &root) != 0) return false;
  for (int up = 0; up < 256 && !p.empty(); ++up) {
    // Equal st_dev values mean the path's nearest existing folder is on the root's file system.
    if (stat(p.c_str(), &at) == 0) return at.st_dev == root.st_dev;
    const size_t slash = p.find_last_of('/');
    if (slash == std::string::npos) return false;
    p = slash == 0 ? "/" : p.substr(0, slash);
  }
  return false;
}

std::mutex& ServicesLock() {
  static std::mutex& m = *new std::mutex();
  return m;
}
DiskImageServices& Services() {
  static DiskImageServices& s = *new DiskImageServices{&NoDialog, &StatvfsFreeBytes, &SameDeviceAsRoot};
  return s;
}
DiskImageServices CopyServices() {
  std::lock_guard<std::mutex> g(ServicesLock());
  // A copy, so the services run without the lock held while a dialog waits on the user.
  return Services();
}

bool WriteAt(int fd, const uint8_t* data, uint64_t bytes, uint64_t offset) {
  while (bytes != 0) {
    const ssize_t n = pwrite(fd, data, size_t(bytes), off_t(offset));
    if (n < 0 && errno == EINTR) continue;
    // A write of zero bytes also gives false, so the loop cannot spin forever.
    if (n <= 0) return false;
    data += n;
    bytes -= uint64_t(n);
    offset += uint64_t(n);
  }
  return true;
}

}  // namespace

CString GetDiskImagePath() {
  std::lock_guard<std::mutex> g(PathLock());
  return ThePath();
}

void SetDiskImagePath(const CString& path) {
  std::lock_guard<std::mutex> g(PathLock());
  ThePath() = path;
}

void SetDiskImageServices(const DiskImageServices& services) {
  std::lock_guard<std::mutex> g(ServicesLock());
  DiskImageServices& s = Services();
  // Each null field falls back to its own default; the others keep what was given.
  s.saveAsDialog = services.saveAsDialog != nullptr ? services.saveAsDialog : &NoDialog;
  s.freeBytes = services.freeBytes != nullptr ? services.freeBytes : &StatvfsFreeBytes;
  s.onSystemDrive = services.onSystemDrive != nullptr ? services.onSystemDrive : &SameDeviceAsRoot;
}

bool ChooseDiskImagePath(uint64_t sizeBytes, const CString& initialName) {
  // Checks against a copy of the current scan target.
  return ChooseDiskImagePath(sizeBytes, initialName, CopyScanTarget());
}

bool ChooseDiskImagePath(uint64_t sizeBytes, const CString& initialName, const VolumeContext& source) {
  const DiskImageServices sv = CopyServices();
  CString path;
  if (!sv.saveAsDialog(initialName, path) || path.IsEmpty()) return false;
  if (FileExists(path) && !ShowMessageBox(GetLangStr(u"ImageFileExists"), GetLangStr(u"Yes"), GetLangStr(u"No")))
    return false;
  // An image written onto the device it copies would overwrite what it is meant to save.
  if (TargetLiesOnSources(path, {source})) {
    ShowMessageBox(GetLangStr(u"RecoverDirOnSource"), GetLangStr(u"OK"));
    return false;
  }
  {
    CFile f;
    bool ok = f.Open(path, CFile::modeCreate | CFile::modeReadWrite | CFile::shareDenyWrite | CFile::typeBinary);
    // The four bytes prove the file can be created and written. They also leave a path that exists
    // for the free-space and system-drive checks.
    ok = ok && f.Write("    ", 4) && f.Flush();
    f.Close();
    if (!ok) {
      ShowMessageBox(GetLangStr(u"ImageFileNotCreated"), GetLangStr(u"OK"));
      return false;
    }
  }
  uint64_t free = 0;
  if (!sv.freeBytes(path, free)) {
    ShowMessageBox(GetLangStr(u"ImagePathInvalid"), GetLangStr(u"OK"));
    return false;
  }
  const uint64_t margin = sv.onSystemDrive(path) ? kImageSystemDriveMargin : kImageOtherDriveMargin;
  // The first test keeps free - sizeBytes from wrapping. With 10 GiB free and a 9.5 GiB image, 512
  // MiB remain: too little on the system drive (904 MiB), enough elsewhere (500 MiB).
  if (free < sizeBytes || free - sizeBytes < margin) {
    ShowMessageBox(GetLangStr(u"ImageNoSpace"), GetLangStr(u"OK"));
    return false;
  }
  // The path is kept as chosen: on a case-sensitive file system another spelling is another file.
  SetDiskImagePath(path);
  const std::u16string_view text = path.View();
  const CString clonePath = ClonePathFile();
  // Written as raw UTF-16 code units with no terminator, text.size() * 2 bytes.
  if (clonePath.IsEmpty() || !MakeUserFolder(GetUserDir(UserDir::kState)) ||
      !WriteWholeFile(clonePath, text.data(), uint32_t(text.size() * 2)))
    WriteLog(u"ClonePath.txt not written");
  return true;
}

CString ClonePathFile() {
  const CString state = GetUserDir(UserDir::kState);
  return state.IsEmpty() ? CString() : JoinPath(state, u"ClonePath.txt");
}

bool ReadClonePathFile(uint8_t*& bytes, uint32_t& length) {
  const CString own = ClonePathFile();
  if (!own.IsEmpty() && ReadWholeFile(own, bytes, length)) return true;
  // Where it was kept before: beside the program.
  return ReadWholeFile(JoinPath(GetExeDir(), u"ClonePath.txt"), bytes, length);
}

uint32_t ExpectedImageBlocks(uint64_t deviceSectors) {
  // Rounds up to whole blocks. For 20000 sectors, 10,240,000 bytes over 8,388,608 gives 2 blocks.
  // The result saturates at UINT32_MAX.
  const uint64_t blocks = (deviceSectors * kSectorBytes + kImageBlockBytes - 1) / kImageBlockBytes;
  return blocks > UINT32_MAX ? UINT32_MAX : uint32_t(blocks);
}

namespace {

void NoteZeroedRun(ImageWriteResult& r, uint64_t lba, uint64_t count) {
  if (count == 0) return;
  if (r.zeroedRunCount != 0) {
    UnreadableRun& last = r.zeroedRuns[r.zeroedRunCount - 1];
    // A run that starts where the last one ends extends it, as long as the sum fits in 32 bits.
    // For example, {100, 4} followed by lba 104 count 2 becomes {100, 6}.
    if (last.lba + last.count == lba && last.count + count <= UINT32_MAX) {
      last.count += uint32_t(count);
      return;
    }
  }
  if (r.zeroedRunCount < kImageRunsShown) r.zeroedRuns[r.zeroedRunCount++] = UnreadableRun{lba, uint32_t(count)};
  else r.moreZeroedRuns = true;
}

}  // namespace

ImageWriteResult WriteImageBlocks(std::atomic<uint32_t>* state, const CString& imagePath, const ImageBlockSource& source,
                                  uint64_t deviceBytes) {
  ImageWriteResult r;
  // Device bytes are rounded up to sectors first, so a part sector still counts toward a block.
  r.counts.blocksExpected = ExpectedImageBlocks((deviceBytes + kSectorBytes - 1) / kSectorBytes);
  r.counts.bytesExpected = deviceBytes;
  // Reports the zero counts once before any block arrives.
  if (source.progress != nullptr) source.progress(source.context, r.counts);
  // Whole sectors come from the scan's reads; a last part sector only from readTail.
  const uint64_t wholeBytes = deviceBytes & ~uint64_t(kSectorBytes - 1);
  bool tailCovered = false;

  CFile file;
  if (!file.Open(imagePath, CFile::modeCreate | CFile::modeReadWrite | CFile::shareDenyWrite | CFile::typeBinary)) {
    WriteLog(u"Disk image not created: " + imagePath);
    // Setting 2 stops the scan too, and created stays false.
    state->store(2);
    return r;
  }
  r.created = true;
  for (;;) {
    // Read once per pass: 3 ends the loop only after take finds nothing waiting.
    const uint32_t s = state->load();
    if (s == 2) break;
    const uint8_t* data = nullptr;
    uint64_t lba = 0;
    ImageBlockRead read;
    if (!source.take(source.context, &data, &lba, &read)) {
      if (s == 3) break;
      source.wait(source.context);
      continue;
    }
    // The block goes where it lies on the device, never past the device's end.
    const uint64_t offset = lba > UINT64_MAX / kSectorBytes ? UINT64_MAX : lba * kSectorBytes;
    // bytes is cut at the device's end and sectorBytes at the last whole sector. For 1000 device
    // bytes and a block at lba 0, bytes is 1000, sectorBytes is 512 and sectors is 1.
    const uint64_t bytes = offset >= deviceBytes ? 0 : std::min<uint64_t>(kImageBlockBytes, deviceBytes - offset);
    const uint64_t sectorBytes = offset >= wholeBytes ? 0 : std::min<uint64_t>(kImageBlockBytes, wholeBytes - offset);
    const uint64_t sectors = sectorBytes / kSectorBytes;
    // The block that ends at or holds the last whole sector brings the part sector after it.
    if (wholeBytes != deviceBytes && offset <= wholeBytes && wholeBytes - offset <= kImageBlockBytes) tailCovered = true;
    // A block that holds nothing is all zeros; one read in part has the sectors the reader
    // names as zeros. Only sectors inside the device count.
    uint64_t zeroed = 0;
    if (!read.readOk || (read.unreadableSectors != 0 && read.runCount == 0)) {
      // A failed read counts every sector of the block. A partial read with no runs counts its
      // unreadable total, noted as one run from the block's first LBA.
      zeroed = read.readOk ? std::min<uint64_t>(read.unreadableSectors, sectors) : sectors;
      NoteZeroedRun(r, lba, zeroed);
    } else {
      uint64_t named = 0;
      for (uint32_t i = 0; i < std::min(read.runCount, kMaxUnreadableRuns); ++i) {
        const UnreadableRun& run = read.runs[i];
        // Runs outside this block's whole sectors are skipped, and the rest are clipped to the
        // block.
        if (run.lba < lba || run.lba - lba >= sectors) continue;
        const uint64_t n = std::min<uint64_t>(run.count, sectors - (run.lba - lba));
        NoteZeroedRun(r, run.lba, n);
        named += n;
      }
      // The reader's total can exceed the sectors its runs name. The excess is counted but has no
      // position, so moreZeroedRuns is set.
      zeroed = std::min<uint64_t>(std::max<uint64_t>(named, read.unreadableSectors), sectors);
      if (zeroed > named) r.moreZeroedRuns = true;
    }
    if (zeroed == 0) ++r.counts.blocksRead;
    else ++r.counts.blocksFailed;
    r.counts.sectorsZeroed += zeroed;
    // Zeroed sectors and the part-sector tail are not counted as read here.
    r.counts.bytesRead += sectorBytes - zeroed * kSectorBytes;
    // A block lying wholly past the device's end is counted but not written.
    const bool ok = bytes == 0 || WriteAt(file.Handle(), data, bytes, offset);
    // The block is given back only after its data has been written.
    if (source.release != nullptr) source.release(source.context);
    if (!ok) {
      WriteLogFmt(u"Disk image write failed at byte %llu", (unsigned long long)offset);
      r.writeFailed = true;
      state->store(2);
      break;
    }
    if (source.progress != nullptr) source.progress(source.context, r.counts);
  }
  // The last part sector of a source whose size is not a whole number of sectors.
  if (!r.writeFailed && tailCovered && state->load() != 2) {
    const uint32_t tail = uint32_t(deviceBytes - wholeBytes);
    uint8_t buf[kSectorBytes] = {};
    if (source.readTail != nullptr && source.readTail(source.context, buf, wholeBytes, tail)) {
      if (!WriteAt(file.Handle(), buf, tail, wholeBytes)) r.writeFailed = true;
      else r.counts.bytesRead += tail;
    } else {
      // Without readTail, or when it fails, the zeros in buf are written and the tail counts as
      // one zeroed sector.
      ++r.counts.sectorsZeroed;
      NoteZeroedRun(r, wholeBytes / kSectorBytes, 1);
      if (!WriteAt(file.Handle(), buf, tail, wholeBytes)) r.writeFailed = true;
    }
  }
  if (!r.writeFailed && !file.Flush()) r.writeFailed = true;
  file.Close();
  // A failed write also leaves state 2, so only a stop without a write failure counts as stopped.
  r.stopped = !r.writeFailed && state->load() == 2;
  return r;
}

ImageOutcome ImageResultOutcome(const ImageWriteResult& r) {
  if (!r.created || r.writeFailed) return ImageOutcome::kFailed;
  if (r.stopped) return ImageOutcome::kStopped;
  // Zeros for every byte are no image of the source.
  if (r.counts.bytesRead == 0) return ImageOutcome::kFailed;
  // Zeroed sectors or any shortfall of bytes read against the source's size make the image
  // partial.
  if (r.counts.sectorsZeroed != 0 || r.counts.bytesRead < r.counts.bytesExpected) return ImageOutcome::kPartial;
  return ImageOutcome::kComplete;
}

CString FormatImageProgress(const ImageCounts& c) {
  const uint64_t zeroedBytes = c.sectorsZeroed * kSectorBytes;
  const uint64_t done = c.bytesRead + zeroedBytes;
  // The 128-bit product cannot overflow. For 3 GiB read and 1 GiB zeroed, the rate is 75. With
  // nothing done yet, it is 100.
  const uint32_t rate = done == 0 ? 100 : uint32_t((unsigned __int128)c.bytesRead * 100 / done);
  return FormatCString(GetLangStr(u"ImageSummary").View(), FormatByteSize(c.bytesExpected), FormatByteSize(c.bytesRead),
                       FormatByteSize(zeroedBytes), rate);
}

CString ImageClosingMessage(const ImageWriteResult& r, const CString& imagePath) {
  // Put together of several texts: the language's line breaks ("\n" in its table) are made
  // line breaks here, so the message reads as written wherever it is shown.
  CString text;
  switch (ImageResultOutcome(r)) {
    case ImageOutcome::kFailed:
      // A failed outcome has three causes, checked in the same order ImageResultOutcome uses.
      if (!r.created) text = GetLangLines(u"ImageCreateFailed");
      else if (r.writeFailed) text = GetLangLines(u"ImageWriteFailed");
      else text = GetLangLines(u"ImageNothingRead");
      break;
    case ImageOutcome::kStopped: text = GetLangLines(u"ImageStopped"); break;
    case ImageOutcome::kPartial: text = GetLangLines(u"ImagePartial"); break;
    case ImageOutcome::kComplete: text = GetLangLines(u"ImageComplete"); break;
  }
  text += u"\n" + FormatImageProgress(r.counts) + u"\n";
  if (r.counts.sectorsZeroed != 0) {
    CString where;
    for (uint32_t i = 0; i < r.zeroedRunCount; ++i) {
      const UnreadableRun& run = r.zeroedRuns[i];
      if (i != 0) where += u", ";
      // A one-sector run prints as its LBA and a longer one as its first and last LBA, so {100, 6}
      // prints as "100-105".
      if (run.count == 1) where.AppendFormat(u"%llu", (unsigned long long)run.lba);
      else where.AppendFormat(u"%llu-%llu", (unsigned long long)run.lba, (unsigned long long)(run.lba + run.count - 1));
    }
    if (r.moreZeroedRuns) where += u", ...";
    text += FormatCString(GetLangLines(u"ImageZeroedSectors").View(), (unsigned long long)r.counts.sectorsZeroed, where);
    text += u"\n";
  }
  text += FormatCString(GetLangLines(u"ImageHowToScan").View(), GetSoftCfg(u"ProName"));
  // The image's path ends the message, after the how-to-scan text.
  text += u" " + imagePath;
  return text;
}
