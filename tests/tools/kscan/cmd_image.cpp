// "kscan image IMAGE OUT": the disk-image edition's scan over the whole image: the reader reads
// every block, the image writer writes each at its own position into OUT. Prints one line:
//   {"image":"OUT","complete":true,"outcome":"complete","message":"..."}
// with the closing message the program shows; outcome is complete, partial (sectors that could
// not be read were written as zeros), stopped or failed; exit 0 only when imaging completed.
// OUT on the image itself (any path to it, a hard link, a loop device over it, the file behind
// a loop device being imaged, or a file on the source device) is refused before anything is
// written.
#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>

#include "app/settings.h"
#include "core/copyout.h"
#include "core/diskimage.h"
#include "core/diskreader.h"
#include "deepscan/diskimagescan.h"
#include "platform/hooks.h"
#include "platform/textconv.h"
#include "tests/tools/kscan/kscan.h"
#include "tests/tools/kscan/kscancarve.h"

namespace {

namespace fs = std::filesystem;

CString g_closing;

bool HearClosingMessage(const CString& text, const CString&, const CString&) {
  g_closing = text;
  return true;
}

int RunImage(const std::vector<std::string>& args) {
  if (args.size() != 2) {
    fprintf(stderr, "usage: kscan image IMAGE OUT\n");
    return 2;
  }
  std::error_code ec;
  const std::string source = fs::absolute(args[0], ec).string(), out = fs::absolute(args[1], ec).string();
  if (!KscanCheckInput(source)) return 1;
  DiskReader reader;
  const CString sourcePath(Utf8ToUtf16(source)), outPath(Utf8ToUtf16(out));
  if (!OpenDeviceByPath(sourcePath, reader, 1) || reader.sizeBytes < kSectorBytes) {
    printf("{\"error\":\"cannot open\",\"path\":\"%s\"}\n", KscanJsonText(source).c_str());
    return 1;
  }
  const uint64_t size = reader.sizeBytes;
  reader.Close();
  KscanPrepareImageScan(sourcePath, size);
  if (TargetLiesOnSource(outPath)) {
    printf("{\"error\":\"the image would lie on its source\",\"path\":\"%s\"}\n", KscanJsonText(out).c_str());
    return 1;
  }
  KscanLoadSettings(u"VuzuDazuv");
  InstallDiskImageConsumer();
  SetDiskImagePath(outPath);
  SetMessageBoxHandler(&HearClosingMessage);
  const double seconds = KscanRunScan(&KscanMainProc, u"KscanImageMain");
  fprintf(stderr, "kscan image: %.3f s\n", seconds);
  // The message opens with the outcome's text in the user's language.
  const char* outcome = "failed";
  const std::pair<const char16_t*, const char*> outcomes[] = {
      {u"ImageComplete", "complete"}, {u"ImagePartial", "partial"}, {u"ImageStopped", "stopped"}};
  for (const auto& [key, name] : outcomes)
    if (!GetLangStr(key).IsEmpty() && g_closing.Find(GetLangStr(key).GetString()) == 0) outcome = name;
  const bool complete = std::string(outcome) == "complete";
  printf("{\"image\":\"%s\",\"complete\":%s,\"outcome\":\"%s\",\"message\":\"%s\"}\n", KscanJsonText(out).c_str(),
         complete ? "true" : "false", outcome, KscanJsonText(g_closing.ToUtf8()).c_str());
  return complete ? 0 : 1;
}

KscanCommand reg("image", "image IMAGE OUT", &RunImage);

}  // namespace
