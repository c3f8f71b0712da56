/*
 * Keeps registry keys as folders under a store root and each key's string values in a values.txt
 * file inside it. RegOpenKeyExW turns a key path into a folder, and possibly a read-only fallback
 * folder in the program folder's store, then returns a heap RegKeyObject recorded in a set of live
 * handles. Query, set and close check that set under one mutex before they touch the handle.
 * Values are read whole and matched case-insensitively, and a set rewrites the whole file. Opening
 * creates no folders; RegSetupCreateKey does.
 */
#include "platform/registry.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/fileio.h"
#include "platform/textconv.h"
#include "platform/userdirs.h"

struct RegKeyObject {
  std::string folder;    // host path with a trailing '/'
  std::string fallback;  // the same key in the program folder's store, read after folder; or empty
  // The mask given at open, checked again by each query and set.
  REGSAM access;
};

namespace {

// One lock for handles and value files: a value change is a read, modify and rename of one
// small file, and no caller holds it long.
std::mutex& RegLock() {
  // The object is never destroyed, so calls made while other statics are torn down at exit still
  // find a valid lock.
  static std::mutex& m = *new std::mutex;
  return m;
}
// Handles returned by RegOpenKeyExW and not yet closed; calls look a pointer up here before
// dereferencing it.
std::set<HKEY>& LiveKeys() {
  static std::set<HKEY>& s = *new std::set<HKEY>;
  return s;
}
CString& RootOverride() {
  static CString& s = *new CString;
  return s;
}

// Any other root gives nullptr, which KeyFolder turns into an empty path and RegOpenKeyExW into
// ERROR_INVALID_PARAMETER.
const char* RootKeyFolder(HKEY root) {
  if (root == HKEY_LOCAL_MACHINE) return "hkey_local_machine";
  if (root == HKEY_CURRENT_USER) return "hkey_current_user";
  return nullptr;
}

// The host folder of a key, or empty when the path is not a plain key path (an empty
// component, ".", "..", or a '/' that would step outside the store).
std::string KeyFolder(const CString& store, HKEY root, const char16_t* subKey) {
  const char* top = RootKeyFolder(root);
  if (!top) return std::string();
  std::string folder = HostPath(store) + top + "/";
  CString path(subKey ? subKey : u"");
  int start = 0;
  // Example: "SOFTWARE\\Maker\\Tool" with store R gives R +
  // "hkey_local_machine/software/maker/tool/"; "\\A" or "A\\\\B" yields an empty component and is
  // refused.
  while (start < path.GetLength()) {
    int end = path.Find(u'\\', start);
    if (end < 0) end = path.GetLength();
    CString part = path.Mid(start, end - start);
    start = end + 1;
    if (part.IsEmpty() && end == path.GetLength()) break;  // a trailing '\'
    if (part.IsEmpty() || part == u"." || part == u".." || part.Find(u'/') >= 0 || part.Find(u'\0') >= 0)
      return std::string();
    // Lower-casing makes "Maker" and "MAKER" the same folder.
    part.MakeLower();
    folder += Utf16ToUtf8(part.Str()) + "/";
  }
  return folder;
}

bool IsFolder(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsLiveKey(HKEY key) { return key && LiveKeys().count(key) != 0; }

// Each special byte becomes two bytes, so each line holds one value and the first unescaped '='
// splits name from text: name "a=b" with text "x\ny" is written as a\=b=x\ny.
std::string Escape(std::u16string_view text) {
  std::string utf8 = Utf16ToUtf8(text);
  std::string out;
  for (char c : utf8) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '=': out += "\\="; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\0': out += "\\0"; break;
      default: out += c;
    }
  }
  return out;
}

// A backslash before any other character yields that character; a lone trailing backslash is kept.
std::u16string Unescape(std::string_view text) {
  std::string raw;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\\' && i + 1 < text.size()) {
      char n = text[++i];
      raw += n == 'n' ? '\n' : n == 'r' ? '\r' : n == '0' ? '\0' : n;
    } else {
      raw += c;
    }
  }
  return Utf8ToUtf16(raw);
}

// The first '=' that no backslash escapes.
size_t FindSeparator(const std::string& line) {
  for (size_t i = 0; i < line.size(); ++i) {
    // The escaped byte is skipped, so "\\=" is not a separator, while in "\\\\=" the '=' is.
    if (line[i] == '\\') ++i;
    else if (line[i] == '=') return i;
  }
  return std::string::npos;
}

using ValueList = std::vector<std::pair<std::u16string, std::u16string>>;

// A missing file gives an empty list and lines without a separator are dropped. A last line
// without a newline is still read, and duplicate names stay in file order, so a query finds the
// first.
ValueList ReadValues(const std::string& folder) {
  ValueList values;
  FILE* f = fopen((folder + "values.txt").c_str(), "rbe");
  if (!f) return values;
  std::string line;
  int c;
  auto flush = [&] {
    size_t eq = FindSeparator(line);
    if (eq != std::string::npos)
      values.emplace_back(Unescape(std::string_view(line).substr(0, eq)),
                          Unescape(std::string_view(line).substr(eq + 1)));
    line.clear();
  };
  while ((c = fgetc(f)) != EOF) {
    if (c == '\n') flush();
    else line += char(c);
  }
  if (!line.empty()) flush();
  fclose(f);
  return values;
}

bool WriteValues(const std::string& folder, const ValueList& values) {
  std::string text;
  for (const auto& [name, data] : values) text += Escape(name) + "=" + Escape(data) + "\n";
  // Written beside and renamed over, so a crash never leaves half a file.
  std::string tmp = folder + "values.txt.new";
  FILE* f = fopen(tmp.c_str(), "wbe");
  if (!f) return false;
  bool ok = fwrite(text.data(), 1, text.size(), f) == text.size();
  // fclose can be where buffered bytes fail to reach the disk, so its result counts.
  ok = (fclose(f) == 0) && ok;
  if (ok) ok = ::rename(tmp.c_str(), (folder + "values.txt").c_str()) == 0;
  // On failure the old values.txt is left as it was.
  if (!ok) ::unlink(tmp.c_str());
  return ok;
}

// A null name counts as the empty name.
bool SameName(const std::u16string& a, const char16_t* b) {
  return CString(a).CompareNoCase(b ? b : u"") == 0;
}

}  // namespace

namespace {

CString WithSlash(CString dir) {
  // Indexes the last character, so dir must not be empty; NamedStore checks that first.
  if (dir[dir.GetLength() - 1] != u'/' && dir[dir.GetLength() - 1] != u'\\') dir += u'/';
  return dir;
}

// The store named for tests (the override, else KESTREL_REGISTRY_DIR); empty when none is.
CString NamedStore() {
  CString dir;
  {
    std::lock_guard<std::mutex> g(RegLock());
    // The override is read under the lock because SetRegistryRootOverride may change it from
    // another thread.
    dir = RootOverride();
  }
  if (dir.IsEmpty()) {
    if (const char* env = getenv("KESTREL_REGISTRY_DIR"); env && *env) dir = FromHostPath(env);
  }
  return dir.IsEmpty() ? dir : WithSlash(dir);
}

CString ProgramFolderStore() { return GetProgramDir() + u"Registry/"; }

}  // namespace

CString GetRegistryRoot() {
  const CString named = NamedStore();
  if (!named.IsEmpty()) return named;
  const CString config = GetUserDir(UserDir::kConfig);
  // With no config folder the user's store and the program folder's store are the same folder.
  return config.IsEmpty() ? ProgramFolderStore() : config + u"Registry/";
}

void SetRegistryRootOverride(const CString& dir) {
  std::lock_guard<std::mutex> g(RegLock());
  RootOverride() = dir;
}

LONG RegOpenKeyExW(HKEY root, const char16_t* subKey, DWORD, REGSAM access, HKEY* result) {
  if (!result) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  const CString store = GetRegistryRoot();
  std::string folder = KeyFolder(store, root, subKey);
  if (folder.empty()) return ERROR_INVALID_PARAMETER;
  // Without a store named for tests, the key beside the program (put there by whoever set the
  // program up) is read where the user's own store lacks it or a value of it.
  std::string fallback;
  // When both stores are one folder, no fallback is set, so a key is never read twice.
  if (NamedStore().IsEmpty() && ProgramFolderStore() != store) {
    fallback = KeyFolder(ProgramFolderStore(), root, subKey);
    if (!IsFolder(fallback)) fallback.clear();
  }
  if (!IsFolder(folder)) {
    if (fallback.empty()) return ERROR_FILE_NOT_FOUND;
    // The program folder is never written: without a key of their own, a user may read.
    if (access & KEY_SET_VALUE) return ERROR_ACCESS_DENIED;
    // The fallback becomes the key itself and no second fallback remains.
    folder = fallback;
    fallback.clear();
  }
  // A folder the user cannot write fails at open rather than later at RegSetValueExW.
  if ((access & KEY_SET_VALUE) && ::access(folder.c_str(), W_OK) != 0) return ERROR_ACCESS_DENIED;
  // Owned by the live set until RegCloseKey deletes it.
  HKEY key = new RegKeyObject{folder, fallback, access};
  std::lock_guard<std::mutex> g(RegLock());
  LiveKeys().insert(key);
  *result = key;
  return ERROR_SUCCESS;
}

LONG RegQueryValueExW(HKEY key, const char16_t* valueName, DWORD*, DWORD* type, BYTE* data, DWORD* dataBytes) {
  std::lock_guard<std::mutex> g(RegLock());
  if (!IsLiveKey(key)) return ERROR_INVALID_HANDLE;
  if (!(key->access & KEY_QUERY_VALUE)) return ERROR_ACCESS_DENIED;
  if (data && !dataBytes) return ERROR_INVALID_PARAMETER;
  ValueList values = ReadValues(key->folder);
  // The user's values come first, so a name in both stores resolves to the user's.
  if (!key->fallback.empty()) {
    const ValueList more = ReadValues(key->fallback);
    values.insert(values.end(), more.begin(), more.end());
  }
  for (const auto& [name, text] : values) {
    if (!SameName(name, valueName)) continue;
    if (type) *type = REG_SZ;
    // Counts only the stored code units: "ab" needs 4 bytes, with no terminator added.
    const DWORD need = DWORD(text.size() * sizeof(char16_t));
    if (!data) {
      if (dataBytes) *dataBytes = need;
      return ERROR_SUCCESS;
    }
    // The buffer is left untouched and only the size is reported.
    if (*dataBytes < need) {
      *dataBytes = need;
      return ERROR_MORE_DATA;
    }
    // Little-endian regardless of host byte order.
    for (size_t i = 0; i < text.size(); ++i) {
      data[2 * i] = BYTE(text[i] & 0xFF);
      data[2 * i + 1] = BYTE(text[i] >> 8);
    }
    *dataBytes = need;
    return ERROR_SUCCESS;
  }
  return ERROR_FILE_NOT_FOUND;
}

LONG RegSetValueExW(HKEY key, const char16_t* valueName, DWORD, DWORD type, const BYTE* data, DWORD dataBytes) {
  std::lock_guard<std::mutex> g(RegLock());
  if (!IsLiveKey(key)) return ERROR_INVALID_HANDLE;
  if (!(key->access & KEY_SET_VALUE)) return ERROR_ACCESS_DENIED;
  // An odd count such as 5 bytes is refused; null data with 0 bytes sets an empty value.
  if (type != REG_SZ || (dataBytes % 2) != 0 || (!data && dataBytes)) return ERROR_INVALID_PARAMETER;
  std::u16string text(dataBytes / 2, u'\0');
  for (size_t i = 0; i < text.size(); ++i) text[i] = char16_t(data[2 * i] | (data[2 * i + 1] << 8));
  std::u16string name(valueName ? valueName : u"");
  // Only the key's own folder is read and rewritten; a name held only by the fallback is added
  // here and then shadows it.
  ValueList values = ReadValues(key->folder);
  bool replaced = false;
  for (auto& [n, t] : values) {
    if (SameName(n, name.c_str())) {
      t = text;
      replaced = true;
      break;
    }
  }
  if (!replaced) values.emplace_back(name, text);
  // Any write failure is reported as access denied.
  return WriteValues(key->folder, values) ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
}

LONG RegCloseKey(HKEY key) {
  std::lock_guard<std::mutex> g(RegLock());
  if (!IsLiveKey(key)) return ERROR_INVALID_HANDLE;
  // Later calls with this pointer get ERROR_INVALID_HANDLE, as it is no longer in the set.
  LiveKeys().erase(key);
  delete key;
  return ERROR_SUCCESS;
}

LONG RegSetupCreateKey(HKEY root, const char16_t* subKey) {
  std::string folder = KeyFolder(GetRegistryRoot(), root, subKey);
  if (folder.empty()) return ERROR_INVALID_PARAMETER;
  // Every folder from the registry root down.
  for (size_t pos = 1; pos < folder.size(); ++pos) {
    if (folder[pos] != '/') continue;
    std::string part = folder.substr(0, pos);
    if (::mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) return ERROR_ACCESS_DENIED;
  }
  // EEXIST is also returned when a plain file holds the name, so the result is checked as a
  // folder.
  return IsFolder(folder) ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
}
