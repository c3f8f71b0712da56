/*
 * Turns an errno value from a failed write into a reason in the user's language. It then fills a
 * keyed message format with the folder, shown the way the user knows it, and that reason.
 */
#include "app/folderproblem.h"

#include <cerrno>

#include "app/settings.h"
#include "platform/userdirs.h"

CString WriteProblemReason(int err) {
  switch (err) {
    case 0:
      return GetLangStr(u"ErrNoReason");
    case ENOSPC:
      return GetLangStr(u"ErrNoSpace");
    case EDQUOT:
      return GetLangStr(u"ErrQuota");
    case EACCES:
    case EPERM:
      return GetLangStr(u"ErrNoRights");
    case EROFS:
      return GetLangStr(u"ErrReadOnly");
    case ENOTDIR:
    // A path part that is a file, or a name taken by a non-folder, is reported as "not a folder".
    case EEXIST:
    case EISDIR:
      return GetLangStr(u"ErrNotFolder");
    case ENOENT:
      return GetLangStr(u"ErrNoFolder");
    case ENAMETOOLONG:
      return GetLangStr(u"ErrNameTooLong");
    case EIO:
      return GetLangStr(u"ErrIo");
    default:
      // An errno with no text of its own puts its number into the "ErrSystem" format.
      return FormatCString(GetLangStr(u"ErrSystem").View(), err);
  }
}

CString FolderProblemMessage(const char16_t* key, const CString& folder, int err) {
  return FormatCString(GetLangStr(key).View(), PathForUser(folder), WriteProblemReason(err));
}
