// kscan: a headless driver of the engine for tests. "kscan COMMAND ARGS..."; "kscan" alone
// lists the commands. Every command that read the disk and met sectors it could not read says
// so on stderr and ends non-zero; --unreadable=LBA[-LBA][,...] makes those sectors of the image
// fail, as a damaged disk's do.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <sstream>
#include <string>

#include "app/settings.h"
#include "base/heap.h"
#include "core/diskreader.h"
#include "deepscan/doctext/doctext.h"
#include "deepscan/sectorsignature.h"
#include "platform/hooks.h"
#include "platform/textconv.h"
#include "platform/wintime.h"
#include "tests/tools/kscan/kscan.h"

namespace {

struct Entry {
  std::string usage;
  KscanFn fn;
};
std::map<std::string, Entry>& Commands() {
  static auto& m = *new std::map<std::string, Entry>;
  return m;
}

bool g_answerYes = false;

bool ScriptedMessageBox(const CString& text, const CString&, const CString&) {
  fprintf(stderr, "kscan: question answered %s: %s\n", g_answerYes ? "yes" : "no", text.ToUtf8().c_str());
  return g_answerYes;
}

// The product's names from the shipped edition configuration, which messages show (the disk
// image's closing message names the program to load the image with). Only these are taken:
// kscan's own switches stay as they are.
std::string ShippedProductNames() {
  static const char kVerCfg[] =
#include "kscanvercfg.inc"
      ;
  std::string names;
  std::istringstream in(kVerCfg);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    for (const char* key : {"Default-ProName:", "Default-NormalName:", "Default-LocalName:"})
      if (line.rfind(key, 0) == 0) names += line + "\r\n";
  }
  return names;
}

}  // namespace

void KscanLoadSettings(const char16_t* version) {
  // Engine texts are the shipped English ones, built in so kscan runs without the program
  // folder; the names kscan prints as folders and markers keep their key spelling.
  static const char kEnglish[] =
#include "kscanlang.inc"
      ;
  // The table's lines end in CR LF, as the program's packed texts do.
  std::string english;
  for (const char* c = kEnglish; *c != 0; ++c) {
    if (*c == '\n' && (c == kEnglish || c[-1] != '\r')) english += '\r';
    english += *c;
  }
  const CString texts = CString(Utf8ToUtf16(english)) +
                        u"\r\nFileLost: FileLost\r\nRecycleBin: RecycleBin\r\nFindFile: FindFile\r\n"
                        u"EmptyFile: EmptyFile\r\nReadDataFailed: ReadDataFailed\r\n"
                        u"ZipDetail: Ratio   Modified           Name\r\n";
  LoadSettingsForTest(u"Tesmur", version,
                      CString(Utf8ToUtf16(ShippedProductNames())) + u"Default-Key: 101\r\nDefault-ParseFileSys: 1\r\nDefault-ShowAllFile: 1\r\n",
                      texts);
}

KscanCommand::KscanCommand(const char* name, const char* usage, KscanFn fn) { Commands()[name] = Entry{usage, fn}; }

bool KscanAnswerYes() { return g_answerYes; }

std::string KscanJsonText(const std::string& s) {
  std::string o;
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      o += '\\';
      o += char(c);
    } else if (c < 0x20) {
      char b[8];
      snprintf(b, sizeof b, "\\u%04x", c);
      o += b;
    } else {
      o += char(c);
    }
  }
  return o;
}

std::string KscanReadFailureFields() {
  char b[128];
  snprintf(b, sizeof b, "\"unreadable\":%llu,\"failed_reads\":%llu,\"scan_unreadable\":%llu",
           (unsigned long long)UnreadSectorsSeen.load(), (unsigned long long)FailedReadsSeen.load(),
           (unsigned long long)BlockUnreadableSectors.load());
  return b;
}

bool KscanCheckInput(const std::string& path) {
  struct stat st {};
  const char* why = nullptr;
  if (::stat(path.c_str(), &st) != 0 || ::access(path.c_str(), R_OK) != 0) why = "cannot open";
  else if (!S_ISREG(st.st_mode) && !S_ISBLK(st.st_mode)) why = "not a regular file or a block device";
  else if (S_ISREG(st.st_mode) && st.st_size == 0) why = "image smaller than one sector: it is empty";
  else if (S_ISREG(st.st_mode) && st.st_size < 512) why = "image smaller than one sector";
  if (why == nullptr) return true;
  printf("{\"error\":\"%s\",\"path\":\"%s\"}\n", why, KscanJsonText(path).c_str());
  return false;
}

int main(int argc, char** argv) {
  ShareOneAllocatorPool();
  // The engine works in the local time of the zone TZ names, as the program does in the user's;
  // without one the zone is UTC, so that runs on any machine print the same bytes.
  const char* zone = getenv("TZ");
  if (zone == nullptr || *zone == 0) setenv("TZ", "UTC", 1);
  tzset();
  // The zone stays as it is from here on: the times printed take its offsets from a memo.
  ZoneOffsetMemo zoneMemo;
  std::vector<std::string> args(argv + 1, argv + argc);
  while (!args.empty() && (args[0].rfind("--answer=", 0) == 0 || args[0].rfind("--unreadable=", 0) == 0)) {
    if (args[0].rfind("--answer=", 0) == 0) {
      g_answerYes = args[0] == "--answer=yes";
    } else if (!KscanFailSectors(args[0].substr(13))) {
      fprintf(stderr, "kscan: --unreadable takes LBA[-LBA][,...]\n");
      return 2;
    }
    args.erase(args.begin());
  }
  if (args.empty() || !Commands().count(args[0])) {
    fprintf(stderr, "usage: kscan [--answer=yes|no] [--unreadable=LBA[-LBA][,...]] COMMAND ARGS...\n");
    for (const auto& [name, e] : Commands()) fprintf(stderr, "  %s\n", e.usage.c_str());
    return 2;
  }
  SetMessageBoxHandler(&ScriptedMessageBox);
  KscanLoadSettings(u"Pro");
  InitSectorSignatureMatcher();
  // Carved documents are named after their properties; previews show their texts.
  InstallDocumentTextReaders();
  const Entry& e = Commands()[args[0]];
  const int code = e.fn(std::vector<std::string>(args.begin() + 1, args.end()));
  // Whatever the command, what the disk did not give is said, and the command did not succeed.
  const uint64_t failed = FailedReadsSeen.load(), sectors = UnreadSectorsSeen.load();
  if (failed == 0) return code;
  fprintf(stderr, "kscan %s: %llu reads failed, %llu sectors could not be read\n", args[0].c_str(),
          (unsigned long long)failed, (unsigned long long)sectors);
  return code != 0 ? code : 1;
}
