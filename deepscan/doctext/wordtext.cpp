// Word binary documents: the piece table in the table stream lists where each run of the
// document's characters lies in the WordDocument stream, as 8-bit or UTF-16 characters.
#include <vector>

#include "base/lereader.h"
#include "deepscan/doctext/doctext.h"
#include "deepscan/olereader.h"

namespace {

// Offset in the WordDocument stream of the 32-bit field giving where the piece table block starts
// in the table stream.
constexpr uint64_t kFcClxAt = 418;
// Text is collected up to 32 KiB; a further piece starts only below 16 KiB.
constexpr uint64_t kPieceTextBytes = 0x8000;
constexpr uint64_t kNextPieceBelow = 0x4000;
// Bit 30 of a piece's file position marks 8-bit characters, which lie at the position without its
// top two bits, halved.
constexpr uint32_t kCompressedPiece = 0x40000000;
// Each descriptor is 8 bytes, with the 32-bit file position at byte 2.
constexpr uint32_t kPieceDescriptorBytes = 8;

}  // namespace

// Reads the pieces in order and appends their characters widened to UTF-16. Reading stops at the
// first damaged piece, and the text kept so far is returned. The result is true only when some
// text was read.
bool ReadWordPieceText(const uint8_t* wordDoc, uint64_t wordSize, const uint8_t* table, uint64_t tableSize,
                       std::u16string& text) {
  text.clear();
  if (!wordDoc || !table) return false;
  LeReader doc(wordDoc, size_t(wordSize)), tab(table, size_t(tableSize));
  const size_t clx = doc.U32(kFcClxAt);
  // Nine bytes at clx must exist: the block's leading byte, its 32-bit length, and the first
  // character position.
  if (!doc.Ok() || !tab.Has(clx, 9)) return false;
  const uint32_t length = tab.U32(clx + 1);
  // A block of n pieces holds n+1 4-byte positions and n 8-byte descriptors, 12n+4 bytes; fewer
  // than 16 means no piece. E.g. length 28 gives 2 pieces.
  if (length < 4 || length - 4 <= 11) return false;
  const uint64_t pieces = (uint64_t(length) - 4) / 12;
  const uint64_t cps = clx + 5;
  const uint64_t descriptors = cps + (pieces + 1) * 4;
  uint64_t collected = 0;
  for (uint64_t i = 0; i < pieces; ++i) {
    const uint64_t d = descriptors + i * kPieceDescriptorBytes;
    if (!tab.Has(size_t(d), kPieceDescriptorBytes)) break;
    // Every character counts as 2 bytes toward the 32 KiB limit, 8-bit ones included.
    if (collected > kPieceTextBytes - 1) break;
    // Character positions lie before the descriptors, so inside the stream too.
    const uint32_t from = tab.U32(size_t(cps + 4 * i));
    const uint32_t to = tab.U32(size_t(cps + 4 * (i + 1)));
    if (to < from) break;
    uint64_t count = to - from;
    bool last = false;
    // A piece that would pass 32 KiB is cut and ends the read; e.g. collected 16000 and count
    // 10000 gives count (32768−16000)/2 = 8384.
    if (collected + 2 * count > kPieceTextBytes) {
      count = (kPieceTextBytes - collected) / 2;
      last = true;
    }
    const uint32_t fc = tab.U32(size_t(d + 2));
    if (fc & kCompressedPiece) {
      const std::span<const uint8_t> chars = doc.Span((fc & 0x3FFFFFFF) / 2, size_t(count));
      if (!doc.Ok()) break;
      for (uint8_t c : chars) text.push_back(char16_t(c));
    } else {
      // Sub checks the 2·count bytes against the stream, so the U16 reads below stay inside it.
      LeReader units = doc.Sub(fc, size_t(2 * count));
      if (!doc.Ok()) break;
      for (uint64_t k = 0; k < count; ++k) text.push_back(char16_t(units.U16(size_t(2 * k))));
    }
    collected += 2 * count;
    // Once 16 KiB are collected no further piece starts, so a single large piece can bring the
    // text near 32 KiB.
    if (last || collected >= kNextPieceBelow) break;
  }
  return !text.empty();
}

// Control characters other than tab, LF and CR become spaces. Each run of CRs becomes one CRLF;
// e.g. "a\r\r b" becomes "a\r\n b".
CString CleanWordText(const std::u16string& raw) {
  std::u16string out;
  // The extra eighth leaves room for the LFs added after CRs.
  out.reserve(raw.size() + raw.size() / 8);
  bool afterCr = false;
  for (char16_t c : raw) {
    if (c < 0x20 && c != u'\t' && c != u'\n' && c != u'\r') c = u' ';
    if (c == u'\r') {
      if (!afterCr) out += u"\r\n";
      afterCr = true;
      continue;
    }
    afterCr = false;
    out.push_back(c);
  }
  return CString(std::move(out));
}

// Inputs under 1024 bytes or without the OLE signature are refused. The table stream "1Table" is
// tried before "0Table", and the result is false when the cleaned text is empty.
bool ExtractWordText(const uint8_t* file, uint64_t size, CString& text) {
  text.Empty();
  if (size < 1024 || !HasOleSignature(file, size)) return false;
  OleTables t;
  if (!OleLoadTables(file, size, t)) return false;
  std::vector<uint8_t> wordDoc, table;
  if (!OleReadStreamByName(file, size, t, u"WordDocument", wordDoc)) return false;
  if (!OleReadStreamByName(file, size, t, u"1Table", table) && !OleReadStreamByName(file, size, t, u"0Table", table))
    return false;
  std::u16string raw;
  if (!ReadWordPieceText(wordDoc.data(), wordDoc.size(), table.data(), table.size(), raw)) return false;
  text = CleanWordText(raw);
  return !text.IsEmpty();
}
