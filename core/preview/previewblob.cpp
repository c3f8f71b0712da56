/*
 * Packs a preview into one heap block and reads it back: a code byte, a 32-bit little-endian
 * length for the data, another for the text, then the data and the UTF-16 text. ReadPreviewBlob
 * checks both lengths against the block before viewing it.
 */
#include "core/preview/previewblob.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "base/heap.h"
#include "base/lereader.h"

namespace {

void PutLe32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

bool IsLeadingBlank(char16_t c) { return c == u'\r' || c == u'\n' || c == u' '; }

}  // namespace

uint8_t* PackPreviewBlob(uint8_t code, const void* data, uint32_t h, const char16_t* text, uint32_t b) {
  // Text is capped at kPreviewTextMaxBytes and rounded down to whole UTF-16 units: b = 7 gives c =
  // 6, three units.
  const uint32_t c = std::min(b, kPreviewTextMaxBytes) & ~1u;
  if (!data) h = 0;
  auto* blob = static_cast<uint8_t*>(AllocMem(uint64_t(h) + c + 11, kPreviewBlobTag));
  blob[0] = code;
  if (data && h > 0) {
    PutLe32(blob + 1, h);
    std::memcpy(blob + kPreviewBlobHeader, data, h);
  }
  if (text && c > 0) {
    const uint32_t units = c / 2;
    uint32_t skip = 0;
    // Leading line breaks and spaces are skipped only in texts of ten units or more, and never the
    // last two units.
    if (units >= 10)
      while (skip < units - 2 && IsLeadingBlank(text[skip])) ++skip;
    // The stripped text moves to the front; what follows its NUL stays zero, so the extra
    // length keeps the text's original count.
    PutLe32(blob + 5, c + 2);
    std::memcpy(blob + kPreviewBlobHeader + h, text + skip, size_t(units - skip) * 2);
  }
  return blob;
}

uint8_t* PackPreviewBlobWithText(uint8_t code, const void* data, uint32_t dataLength, const CString& text) {
  const uint64_t bytes = uint64_t(text.GetLength()) * 2;
  // The byte count is capped at the largest even 32-bit value so the cast cannot wrap;
  // PackPreviewBlob cuts it further.
  return PackPreviewBlob(code, data, dataLength, text.GetString(), uint32_t(std::min<uint64_t>(bytes, 0xFFFFFFFEu)));
}

bool ReadPreviewBlob(const uint8_t* blob, uint32_t n, PreviewBlobView& out) {
  out = PreviewBlobView();
  if (!blob || n < kPreviewBlobHeader) return false;
  LeReader r(blob, n);
  const uint32_t h = r.U32(1), e = r.U32(5);
  // Each length is checked against the room left after the one before; n >= kPreviewBlobHeader
  // keeps the subtractions from wrapping.
  if (h > n - kPreviewBlobHeader || e > n - kPreviewBlobHeader - h) return false;
  out.code = r.U8(0);
  out.head = r.Span(kPreviewBlobHeader, h);
  LeReader t = r.Sub(kPreviewBlobHeader + h, e);
  std::u16string text;
  // Units are read up to the first NUL or the end of the text field; an odd last byte is ignored.
  for (uint32_t i = 0; i + 1 < e; i += 2) {
    const char16_t u = char16_t(t.U16(i));
    if (u == 0) break;
    text += u;
  }
  out.text = CString(std::move(text));
  return true;
}
