// Document properties: the "SummaryInformation" property set of compound files and the core
// properties part of office XML packages.
#include "base/lereader.h"
#include "base/packedtime.h"
#include "base/textutil.h"
#include "deepscan/doctext/doctext.h"
#include "platform/textconv.h"
#include "platform/wintime.h"

namespace {

constexpr uint32_t kPidAuthor = 4, kPidLastAuthor = 8, kPidCreated = 12, kPidSaved = 13;
constexpr uint32_t kVtString = 30, kVtWideString = 31, kVtFileTime = 64;
constexpr uint32_t kMaxPropertyText = 255;

CString FileTimeText(uint64_t value) {
  // Shown in the local time of that instant, with the offset of its own date.
  const FILETIME utc{uint32_t(value), uint32_t(value >> 32)};
  SYSTEMTIME when{}, st{};
  if (!FileTimeToSystemTime(&utc, &when) || !SystemTimeToTzSpecificLocalTime(nullptr, &when, &st)) return CString();
  return FormatCString(u"%d-%02d-%02d %02d:%02d:%02d", int(st.wYear), int(st.wMonth), int(st.wDay), int(st.wHour),
                       int(st.wMinute), int(st.wSecond));
}

// One property value at `at`: false when it does not lie inside the stream (which ends the
// section). Other types are skipped.
bool ReadProperty(LeReader s, uint64_t at, CString& out) {
  if (at > s.Size()) return false;
  s.Seek(size_t(at));
  const uint32_t type = s.ReadU32();
  if (!s.Ok()) return false;
  if (type == kVtString) {
    const uint32_t n = s.ReadU32();
    if (!s.Ok()) return false;
    if (n < 1 || n > kMaxPropertyText) return true;
    const std::span<const uint8_t> bytes = s.ReadSpan(n);
    if (!s.Ok()) return false;
    std::string_view text(reinterpret_cast<const char*>(bytes.data()), n);
    out = CString(AnsiToUtf16(text.substr(0, text.find('\0'))));
  } else if (type == kVtWideString) {
    const uint32_t n = s.ReadU32();
    if (!s.Ok()) return false;
    if (n < 1 || n > kMaxPropertyText) return true;
    LeReader units(s.ReadSpan(2 * size_t(n)));
    if (!s.Ok()) return false;
    std::u16string text;
    for (uint32_t i = 0; i < n; ++i) {
      const char16_t c = units.U16(2 * i);
      if (c == 0) break;
      text.push_back(c);
    }
    out = CString(std::move(text));
  } else if (type == kVtFileTime) {
    const uint64_t t = s.ReadU64();
    if (!s.Ok()) return false;
    // A time of 0 is a property that was never set.
    if (t) out = FileTimeText(t);
  }
  return true;
}

}  // namespace

bool ParseSummaryInformation(const uint8_t* s, uint64_t size, DocumentProperties& props) {
  props = DocumentProperties();
  if (!s || size == 0) return false;
  // Every offset is asked about before it is read, so r never fails.
  LeReader r(s, size_t(size));
  if (!r.Has(24, 4)) return true;
  const uint32_t sections = r.U32(24);
  for (uint64_t k = 0; k < sections; ++k) {
    const size_t entry = size_t(28 + 20 * k);
    if (!r.Has(entry, 20)) break;
    const size_t section = r.U32(entry + 16);
    if (!r.Has(section, 8)) continue;
    const uint32_t count = r.U32(section + 4);
    for (uint64_t i = 0; i < count; ++i) {
      const size_t pair = size_t(section + 8 + 8 * i);
      if (!r.Has(pair, 8)) break;
      const uint32_t id = r.U32(pair);
      CString* target = id == kPidAuthor ? &props.author : id == kPidLastAuthor ? &props.lastAuthor
                      : id == kPidCreated ? &props.created : id == kPidSaved ? &props.saved : nullptr;
      if (!target) continue;
      if (!ReadProperty(r, uint64_t(section) + r.U32(pair + 4), *target)) break;
    }
  }
  return true;
}

bool ParseOoxmlCoreProperties(const uint8_t* zip, uint64_t size, DocumentProperties& props) {
  props = DocumentProperties();
  std::string xml;
  if (!ExtractPptxText(zip, size, "docProps/core.xml", xml)) return false;
  size_t at = xml.find("<dc:creator>");
  // From the creator on, element by element: the tag to its '>', the text to the next '<'.
  while (at != std::string::npos) {
    const size_t tagEnd = xml.find('>', at + 1);
    if (tagEnd == std::string::npos) break;
    const size_t textEnd = xml.find('<', tagEnd + 1);
    const std::string_view tag(xml.data() + at + 1, tagEnd - at - 1);
    const size_t textStop = textEnd == std::string::npos ? xml.size() : textEnd;
    const CString text(Utf8ToUtf16(std::string_view(xml.data() + tagEnd + 1, textStop - tagEnd - 1)));
    if (tag == "dc:creator") props.author = text;
    else if (tag == "cp:lastModifiedBy") props.lastAuthor = text;
    else if (tag.starts_with("dcterms:created")) props.created = IsoUtcToLocalText(text);
    else if (tag.starts_with("dcterms:modified")) props.saved = IsoUtcToLocalText(text);
    at = textEnd;
  }
  return true;
}
