// Excel binary workbooks (BIFF8): the workbook stream is a row of sub-streams, each from a BOF
// record to an EOF record. The globals name the sheets and hold the shared strings; the cells
// of a worksheet point into them.
#include <algorithm>
#include <vector>

#include "base/lereader.h"
#include "base/textutil.h"
#include "deepscan/doctext/doctext.h"
#include "deepscan/olereader.h"

namespace {

constexpr uint16_t kBof = 0x0809, kEof = 0x000A, kBoundSheet = 0x0085, kSst = 0x00FC, kLabelSst = 0x00FD;
constexpr uint16_t kGlobals = 5, kWorksheet = 16;
// At most this many bytes of a shared string are taken (512 UTF-16 or 1024 8-bit characters).
constexpr uint32_t kSstStringBytes = 1024;

using SharedStrings = std::vector<std::u16string>;

void AppendItem(CString& text, const std::u16string& item) {
  if (!text.IsEmpty()) text += u" | ";
  text += std::u16string_view(item);
}

// A BOUNDSHEET record: the sheet's name behind its length and flag bytes.
void AppendSheetName(LeReader data, CString& text) {
  const uint32_t chars = data.U8(6);
  const bool wide = data.U8(7) & 1;
  const std::span<const uint8_t> stored = data.Span(8, chars * (wide ? 2u : 1u));
  if (!data.Ok()) return;
  std::u16string name;
  if (wide) {
    LeReader units(stored);
    for (uint32_t i = 0; i < chars; ++i) name.push_back(char16_t(units.U16(2 * i)));
  } else {
    name = AnsiInBufToCString(data.Data().data(), uint32_t(data.Size()), reinterpret_cast<const char*>(stored.data()),
                              int(chars)).Str();
  }
  AppendItem(text, name);
}

// The shared strings of one SST record; strings continued in later records are not read.
void ReadSst(LeReader data, SharedStrings& sst) {
  if (data.Size() < 8) return;
  const uint32_t count = data.U32(0);
  data.Seek(8);
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t chars = data.ReadU16();
    const uint8_t flags = data.ReadU8();
    const uint32_t runs = flags & 8 ? data.ReadU16() : 0;
    const uint32_t extension = flags & 4 ? data.ReadU32() : 0;
    if (!data.Ok()) return;
    const bool wide = flags & 1;
    const uint64_t charBytes = uint64_t(chars) * (wide ? 2 : 1);
    const uint64_t rest = charBytes + 4ull * runs + extension;
    if (rest > data.Remaining()) return;
    const std::span<const uint8_t> taken = data.Span(data.Pos(), size_t(std::min<uint64_t>(charBytes, kSstStringBytes)));
    data.Skip(size_t(rest));
    std::u16string s;
    if (wide) {
      LeReader units(taken);
      for (size_t k = 0; k + 2 <= taken.size(); k += 2) s.push_back(char16_t(units.U16(k)));
    } else {
      // 8-bit strings hold the low bytes of their UTF-16 characters.
      for (uint8_t b : taken) s.push_back(char16_t(b));
    }
    sst.push_back(std::move(s));
  }
}

// One sub-stream, record by record, up to its EOF record.
void WalkBiffRecords(LeReader sub, CString& text, uint32_t limit, SharedStrings& sst) {
  while (sub.Remaining() >= 4 && uint32_t(text.GetLength()) <= limit) {
    const uint16_t id = sub.ReadU16();
    const uint16_t length = sub.ReadU16();
    LeReader data = sub.Sub(sub.Pos(), length);
    if (!sub.Ok()) return;
    if (id == kEof) return;
    if (id == kBoundSheet) {
      AppendSheetName(data, text);
    } else if (id == kSst) {
      ReadSst(data, sst);
    } else if (id == kLabelSst && length >= 10) {
      const uint32_t index = data.U32(6);
      if (index < sst.size()) AppendItem(text, sst[index]);
    }
    sub.Skip(length);
  }
}

}  // namespace

bool WalkBiffSubstreams(const uint8_t* stream, uint64_t size, CString& text, uint32_t limit) {
  text.Empty();
  if (!stream) return false;
  SharedStrings sst;
  LeReader s(stream, size_t(size));
  size_t at = 0;
  while (s.Has(at, 4) && s.U16(at) == kBof && uint32_t(text.GetLength()) <= limit) {
    const uint16_t bofLength = s.U16(at + 2);
    const uint16_t kind = bofLength >= 4 && s.Has(at + 6, 2) ? s.U16(at + 6) : 0;
    // The sub-stream runs to its EOF record; every record must lie inside the stream.
    size_t end = 0;
    for (size_t r = at; s.Has(r, 4);) {
      const size_t next = r + 4 + s.U16(r + 2);
      if (next > s.Size()) break;
      if (s.U16(r) == kEof) {
        end = next;
        break;
      }
      r = next;
    }
    if (end == 0) break;
    if (kind == kGlobals || kind == kWorksheet) WalkBiffRecords(s.Sub(at, end - at), text, limit, sst);
    at = end;
  }
  return !text.IsEmpty();
}

bool ExtractExcelText(const uint8_t* file, uint64_t size, CString& text, uint32_t limit) {
  text.Empty();
  if (size < 1024 || !HasOleSignature(file, size)) return false;
  OleTables t;
  std::vector<uint8_t> workbook;
  if (!OleLoadTables(file, size, t) || !OleReadStreamByName(file, size, t, u"Workbook", workbook)) return false;
  return WalkBiffSubstreams(workbook.data(), workbook.size(), text, limit);
}
