#include "scansave/statefiletarget.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "base/log.h"
#include "core/copyout.h"
#include "core/volumecontext.h"
#include "platform/fileio.h"

StateFileTarget CheckStateFileTarget(const CString& path) {
  struct stat st;
  // The name itself is judged: a symbolic link is not followed to whatever it names.
  if (::lstat(HostPath(path).c_str(), &st) == 0) {
    if (S_ISLNK(st.st_mode)) return StateFileTarget::kSymbolicLink;
    if (!S_ISREG(st.st_mode)) return StateFileTarget::kNotRegular;
    if (PathIsSourceFile(path, CopyScanTarget())) return StateFileTarget::kScanSource;
  }
  // The folder it goes into may be a file system the scanned disk or image holds, mounted: the
  // same test the copy-out and the disk image use for their targets.
  if (TargetLiesOnSource(path)) return StateFileTarget::kOnScanSource;
  return StateFileTarget::kFree;
}

CString StateFileTargetText(StateFileTarget t) {
  switch (t) {
    case StateFileTarget::kNotRegular: return CString(u"is not a regular file");
    case StateFileTarget::kSymbolicLink: return CString(u"is a symbolic link");
    case StateFileTarget::kScanSource: return CString(u"is the disk or image being scanned");
    case StateFileTarget::kOnScanSource: return CString(u"lies on the disk or image being scanned");
    default: return CString();
  }
}

namespace {

void LogRefusal(const CString& path, StateFileTarget t) {
  WriteLog(u"Scan state not written: " + path + u" " + StateFileTargetText(t));
}

}  // namespace

StateFileTarget FreeTemporaryFor(const CString& path, CString& temporary) {
  temporary = path + u".part";
  const StateFileTarget t = CheckStateFileTarget(temporary);
  if (t != StateFileTarget::kFree) {
    LogRefusal(temporary, t);
    return t;
  }
  (void)::unlink(HostPath(temporary).c_str());
  return StateFileTarget::kFree;
}

bool ReplaceStateFile(const CString& temporary, const CString& path, StateFileTarget* refused) {
  const StateFileTarget t = CheckStateFileTarget(path);
  if (refused != nullptr) *refused = t;
  if (t != StateFileTarget::kFree) LogRefusal(path, t);
  if (t != StateFileTarget::kFree || std::rename(HostPath(temporary).c_str(), HostPath(path).c_str()) != 0) {
    (void)::unlink(HostPath(temporary).c_str());
    return false;
  }
  return true;
}
