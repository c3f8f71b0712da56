// 16-bit metafiles: the optional placeable header, the metafile header and the records, played
// onto a canvas. The drawing's window (from the placeable header's box or the first window
// records) is mapped onto the whole picture; viewport records are left alone, as the picture
// is the viewport.
#include <algorithm>
#include <cmath>
#include <string>

#include "base/codec/metacanvas.h"

namespace {

// The first four bytes of a drawing with a placeable header, read little-endian at offset 0; any
// other value means the metafile header starts the file.
constexpr uint32_t kPlaceableKey = 0x9AC6CDD7;
// Bytes of the placeable header: DecodeWmf reads its box from bytes 6 to 13 and its units per inch
// from bytes 14 and 15, and the metafile header follows it.
constexpr size_t kPlaceableSize = 22;
// The metafile header is 9 words, as its header-size field must say; the records start right after
// it.
constexpr size_t kHeaderSize = 18;

// Record functions.
enum : uint16_t {
  // Each record carries one of these in its word at byte 4; a value not listed falls to Play's
  // default and draws nothing.
  kEof = 0x0000,
  kSaveDc = 0x001E,
  kRealizePalette = 0x0035,
  kCreatePalette = 0x00F7,
  kSetBkMode = 0x0102,
  kSetMapMode = 0x0103,
  kSetRop2 = 0x0104,
  kSetPolyFillMode = 0x0106,
  kRestoreDc = 0x0127,
  kSelectObject = 0x012D,
  kSetTextAlign = 0x012E,
  kDibCreatePatternBrush = 0x0142,
  kDeleteObject = 0x01F0,
  kCreatePatternBrush = 0x01F9,
  kSetBkColor = 0x0201,
  kSetTextColor = 0x0209,
  kSetWindowOrg = 0x020B,
  kSetWindowExt = 0x020C,
  kOffsetWindowOrg = 0x020F,
  kLineTo = 0x0213,
  kMoveTo = 0x0214,
  kCreatePenIndirect = 0x02FA,
  kCreateFontIndirect = 0x02FB,
  kCreateBrushIndirect = 0x02FC,
  kPolygon = 0x0324,
  kPolyline = 0x0325,
  kScaleWindowExt = 0x0410,
  kExcludeClipRect = 0x0415,
  kIntersectClipRect = 0x0416,
  kEllipse = 0x0418,
  kRectangle = 0x041B,
  kTextOut = 0x0521,
  kPolyPolygon = 0x0538,
  kPatBlt = 0x061D,
  kRoundRect = 0x061C,
  kCreateRegion = 0x06FF,
  kArc = 0x0817,
  kPie = 0x081A,
  kChord = 0x0830,
  kDibBitBlt = 0x0940,
  kExtTextOut = 0x0A32,
  kDibStretchBlt = 0x0B41,
  kStretchDib = 0x0F43,
};

// The record parameters: 16-bit words, read checked.
struct Params {
  Bytes b;
  LeReader r;
  explicit Params(Bytes bytes) : b(bytes), r(bytes) {}
  // Word indexes become byte offsets: S(3) reads bytes 6 and 7 as a signed value.
  int16_t S(size_t word) { return int16_t(r.U16(word * 2)); }
  uint16_t U(size_t word) { return r.U16(word * 2); }
  uint32_t L(size_t word) { return r.U32(word * 2); }
  // Has counts bytes, not words: a case that reads word 3 first asks for Has(8).
  bool Has(size_t bytes) const { return b.size() >= bytes; }
};

// Each byte becomes the UTF-16 unit of the same value, stopping at the first zero byte, so the
// bytes 'A', 'b', 0, 'x' give "Ab".
std::u16string Latin1(Bytes s) {
  std::u16string out;
  out.reserve(s.size());
  for (uint8_t c : s) {
    if (c == 0) break;
    out.push_back(char16_t(c));
  }
  return out;
}

// at is a byte offset, halved to a word index; each point is two signed words, x then y, so count
// points need count * 4 bytes. Too many points or too few bytes give an empty figure, which
// Polyline and Polygon then skip.
MetaFigure ReadPoints(Params& p, size_t at, size_t count) {
  MetaFigure pts;
  if (count > kMaxMetafilePoints || !p.Has(at + count * 4)) return pts;
  pts.reserve(count);
  for (size_t i = 0; i < count; ++i) pts.push_back({double(p.S(at / 2 + 2 * i)), double(p.S(at / 2 + 2 * i + 1))});
  return pts;
}

// Turns one record at a time into calls on the canvas, which holds the mapping, the object table
// and the drawing state; the player keeps only the canvas between records.
class WmfPlayer {
 public:
  explicit WmfPlayer(MetaCanvas& c) : c_(c) {}
  void Play(uint16_t fn, Bytes params);

 private:
  // Each creating record takes a table slot, even when nothing was made, so the indices later
  // Select and Delete records give keep the file's numbering. With no free slot a new object is
  // deleted at once.
  void Create(HGDIOBJ obj) {
    const int slot = c_.FreeSlot();
    if (slot < 0) {
      if (obj) DeleteObject(obj);
      return;
    }
    c_.Put(uint32_t(slot), obj);
  }
  MetaCanvas& c_;
};

void WmfPlayer::Play(uint16_t fn, Bytes bytes) {
  Params p(bytes);
  MetaMapping& m = c_.Map();
  // Coordinates lie y first: pt(1, 0) takes x from word 1 and y from word 0.
  auto pt = [&](size_t xWord, size_t yWord) { return MetaPoint{double(p.S(xWord)), double(p.S(yWord))}; };
  switch (fn) {
    case kSaveDc: c_.Save(); break;
    case kRestoreDc:
      if (p.Has(2)) c_.Restore(p.S(0));
      break;
    case kSetBkMode:
      if (p.Has(2)) c_.SetBkMode(p.U(0));
      break;
    case kSetRop2:
      if (p.Has(2)) c_.SetRop2(p.U(0));
      break;
    case kSetPolyFillMode:
      // Only fill modes 1 and 2 are kept; any other value leaves the current mode.
      if (p.Has(2) && (p.U(0) == 1 || p.U(0) == 2)) m.polyFillMode = p.U(0);
      break;
    case kSetTextAlign:
      if (p.Has(2)) m.textAlign = p.U(0);
      break;
    case kSetBkColor:
      if (p.Has(4)) c_.SetBkColour(p.L(0));
      break;
    case kSetTextColor:
      if (p.Has(4)) c_.SetTextColour(p.L(0));
      break;
    case kSetWindowOrg:
      if (p.Has(4)) m.winOrgX = p.S(1), m.winOrgY = p.S(0);
      break;
    case kSetWindowExt:
      // A zero side is skipped and the last extent stays, as FindWindow also refuses one.
      if (p.Has(4) && p.S(0) != 0 && p.S(1) != 0) m.winExtX = p.S(1), m.winExtY = p.S(0);
      break;
    case kOffsetWindowOrg:
      if (p.Has(4)) m.winOrgX += p.S(1), m.winOrgY += p.S(0);
      break;
    case kScaleWindowExt:
      if (p.Has(8) && p.S(0) != 0 && p.S(2) != 0 && p.S(1) != 0 && p.S(3) != 0) {
        // The words are y denominator, y numerator, x denominator, x numerator: an x extent of
        // 1000 with word 3 = 3 and word 2 = 2 becomes 1500.
        m.winExtX = m.winExtX * p.S(3) / p.S(2);
        m.winExtY = m.winExtY * p.S(1) / p.S(0);
      }
      break;
    case kMoveTo:
      if (p.Has(4)) c_.MoveTo(pt(1, 0));
      break;
    case kLineTo:
      if (p.Has(4)) c_.LineTo(pt(1, 0));
      break;
    case kCreatePenIndirect:
      // Style from word 0, width from word 1 and the colour as 32 bits from word 3; word 2 is not
      // read.
      if (p.Has(10)) Create(c_.MakePen(p.U(0), p.S(1), p.L(3)));
      else Create(nullptr);
      break;
    case kCreateBrushIndirect:
      if (p.Has(8)) Create(c_.MakeBrush(p.U(0), p.L(1)));
      else Create(nullptr);
      break;
    case kDibCreatePatternBrush:
      // A pattern of the older device-dependent kind is no DIB: grey stands in for it.
      if (p.Has(4) && p.U(0) != 3) Create(c_.MakePatternBrush(bytes.subspan(4)));
      else Create(c_.MakeBrush(3, 0));
      break;
    // A bitmap pattern brush is drawn as the same MakeBrush(3, 0) brush the DIB case falls back
    // to.
    case kCreatePatternBrush: Create(c_.MakeBrush(3, 0)); break;
    case kCreatePalette:
    // Palettes and regions only hold their slot, so later object indices stay right.
    case kCreateRegion: Create(nullptr); break;
    case kCreateFontIndirect: {
      LOGFONTW lf{};
      // Five signed words, then single bytes at 10 to 13 and 17, then the face name from byte 18;
      // bytes 14 to 16 are not read.
      if (p.Has(18)) {
        lf.lfHeight = p.S(0);
        lf.lfWidth = p.S(1);
        lf.lfEscapement = p.S(2);
        lf.lfOrientation = p.S(3);
        lf.lfWeight = p.S(4);
        lf.lfItalic = bytes[10];
        lf.lfUnderline = bytes[11];
        lf.lfStrikeOut = bytes[12];
        lf.lfCharSet = bytes[13];
        lf.lfPitchAndFamily = bytes[17];
        // The name is cut to LF_FACESIZE - 1 units so the zeroed lfFaceName keeps its final zero.
        const std::u16string face = Latin1(bytes.subspan(18, std::min<size_t>(bytes.size() - 18, LF_FACESIZE - 1)));
        std::copy(face.begin(), face.end(), lf.lfFaceName);
        Create(c_.MakeFont(lf));
      } else {
        Create(nullptr);
      }
      break;
    }
    case kSelectObject:
      if (p.Has(2)) c_.Select(p.U(0));
      break;
    case kDeleteObject:
      if (p.Has(2)) c_.Delete(p.U(0));
      break;
    case kPolyline:
    case kPolygon: {
      if (!p.Has(2)) break;
      // Word 0 counts the points, which start at byte 2.
      const MetaFigure pts = ReadPoints(p, 2, p.U(0));
      if (pts.empty()) break;
      if (fn == kPolyline) c_.Polyline(pts);
      else c_.Polygons({pts});
      break;
    }
    case kPolyPolygon: {
      if (!p.Has(2)) break;
      const size_t n = p.U(0);
      // Word 0 counts polygons, words 1 to n hold their point counts and the points start at byte
      // 2 + 2n: with n = 2 and counts 3 and 4 they start at bytes 6 and 18 and need 34 bytes.
      if (!p.Has(2 + 2 * n)) break;
      std::vector<MetaFigure> figures;
      size_t at = 2 + 2 * n, total = 0;
      for (size_t i = 0; i < n; ++i) {
        const size_t count = p.U(1 + i);
        total += count;
        // The cap is on all polygons together, and one polygon cut short drops the whole record.
        if (total > kMaxMetafilePoints || !p.Has(at + count * 4)) return;
        figures.push_back(ReadPoints(p, at, count));
        at += count * 4;
      }
      c_.Polygons(figures);
      break;
    }
    case kRectangle:
    case kEllipse:
      if (!p.Has(8)) break;
      // Corners come as bottom, right, top, left: pt(3, 2) is one corner, pt(1, 0) the opposite.
      if (fn == kRectangle) c_.Rect(pt(3, 2), pt(1, 0));
      else c_.Ellipse(pt(3, 2), pt(1, 0));
      break;
    case kRoundRect:
      if (p.Has(12)) c_.RoundRect(pt(5, 4), pt(3, 2), p.S(1), p.S(0));
      break;
    case kArc:
    case kPie:
    case kChord:
      // The kind passed is 0 for an arc, 1 for a chord and 2 for a pie, with the four points taken
      // from the last word pair down to the first.
      if (p.Has(16)) c_.ArcShape(fn == kArc ? 0 : fn == kChord ? 1 : 2, pt(7, 6), pt(5, 4), pt(3, 2), pt(1, 0));
      break;
    case kIntersectClipRect:
      if (p.Has(8)) c_.IntersectClip(pt(3, 2), pt(1, 0));
      break;
    case kExcludeClipRect:
      if (p.Has(8)) c_.ExcludeClip(pt(3, 2), pt(1, 0));
      break;
    case kTextOut: {
      if (!p.Has(2)) break;
      // The string is padded to an even length and the y and x words follow it: n = 5 gives padded
      // 6, y in word 4, x in word 5, and needs 12 bytes.
      const size_t n = p.U(0), padded = (n + 1) & ~size_t(1);
      if (!p.Has(2 + padded + 4)) break;
      const std::u16string text = Latin1(bytes.subspan(2, n));
      const size_t w = (2 + padded) / 2;
      c_.Text(pt(w + 1, w), text, nullptr, nullptr);
      break;
    }
    case kExtTextOut: {
      if (!p.Has(8)) break;
      const size_t n = p.U(2);
      const uint16_t options = p.U(3);
      size_t at = 8;
      MetaPoint ra{}, rb{};
      // Words 0 and 1 are y and x, word 2 the length and word 3 the options; the rectangle in
      // words 4 to 7 is taken only when an option bit asks for it and the record holds it, and it
      // moves the text from byte 8 to byte 16.
      const bool hasRect = (options & 0x0006) != 0 && p.Has(16 + n);
      if (hasRect) {
        ra = pt(4, 5);
        rb = pt(6, 7);
        at = 16;
      }
      if (!p.Has(at + n)) break;
      // Only option 0x0002 passes the rectangle on; clipping alone draws the text without it.
      const bool opaque = hasRect && (options & 0x0002);
      c_.Text(pt(1, 0), Latin1(bytes.subspan(at, n)), opaque ? &ra : nullptr, opaque ? &rb : nullptr);
      break;
    }
    case kPatBlt:
      // Words 5 and 4 are the left and top, and words 3 and 2 are added to them for the far
      // corner: left 10 and width 20 end at 30. The 32 bits at word 0 go with it.
      if (p.Has(12)) c_.PatternFill(pt(5, 4), MetaPoint{double(p.S(5)) + p.S(3), double(p.S(4)) + p.S(2)}, p.L(0));
      break;
    case kStretchDib:
      // The bitmap follows the 22 bytes of words; signed words 10 down to 3 are passed, and word 2
      // is not read.
      if (p.Has(22))
        c_.StretchDib(bytes.subspan(22), p.S(10), p.S(9), p.S(8), p.S(7), p.S(6), p.S(5), p.S(4), p.S(3), p.L(0), true);
      break;
    case kDibStretchBlt:
      // The length picks the layout: exactly 22 bytes is the bitmap-less form, and anything else
      // with at least 20 bytes carries its bitmap from byte 20.
      if (bytes.size() == 22) {
        // No bitmap: the brush fills the destination.
        c_.PatternFill(pt(10, 9), MetaPoint{double(p.S(10)) + p.S(8), double(p.S(9)) + p.S(7)}, p.L(0));
      } else if (p.Has(20)) {
        c_.StretchDib(bytes.subspan(20), p.S(9), p.S(8), p.S(7), p.S(6), p.S(5), p.S(4), p.S(3), p.S(2), p.L(0), false);
      }
      break;
    case kDibBitBlt:
      // An 18-byte record has no bitmap; otherwise words 5 and 4 fill the last two of the eight
      // places as well.
      if (bytes.size() == 18) {
        c_.PatternFill(pt(8, 7), MetaPoint{double(p.S(8)) + p.S(6), double(p.S(7)) + p.S(5)}, p.L(0));
      } else if (p.Has(16)) {
        c_.StretchDib(bytes.subspan(16), p.S(7), p.S(6), p.S(5), p.S(4), p.S(3), p.S(2), p.S(5), p.S(4), p.L(0), false);
      }
      break;
    default: break;  // palettes, escapes and the like draw nothing here
  }
}

// The window the drawing names when it has no placeable header: its first window records.
bool FindWindow(Bytes data, size_t pos, double& orgX, double& orgY, double& extX, double& extY) {
  // Walks the records under the same length rules as DecodeWmf's loop, keeping the first usable
  // SetWindowExt and the first SetWindowOrg, and stops once it has both. Only a missing extent
  // fails, since the origin defaults to zero.
  LeReader r(data);
  bool haveExt = false, haveOrg = false;
  while (pos + 6 <= data.size() && !(haveExt && haveOrg)) {
    // The record length is counted in 16-bit words at byte 0; six bytes, the length and the
    // function, are the least a record can be.
    const uint64_t bytes = uint64_t(r.U32(pos)) * 2;
    const uint16_t fn = r.U16(pos + 4);
    // pos + 6 is within the data here, so data.size() - pos cannot wrap.
    if (bytes < 6 || bytes > data.size() - pos || fn == kEof) break;
    if (bytes >= 10 && fn == kSetWindowExt && !haveExt) {
      extY = int16_t(r.U16(pos + 6));
      extX = int16_t(r.U16(pos + 8));
      haveExt = extX != 0 && extY != 0;
    } else if (bytes >= 10 && fn == kSetWindowOrg && !haveOrg) {
      orgY = int16_t(r.U16(pos + 6));
      orgX = int16_t(r.U16(pos + 8));
      haveOrg = true;
    }
    pos += size_t(bytes);
  }
  return haveExt;
}

}  // namespace

// Reads the headers, maps the window onto the whole picture, then plays records until the end
// record, a bad record length or the canvas's budget stops it. A file that plays no record is
// corrupt.
ImageStatus DecodeWmf(ImageCodec& img, Bytes data, const DecodeBox& box) {
  LeReader r(data);
  size_t pos = 0;
  double orgX = 0, orgY = 0, extX = 0, extY = 0, naturalW = 0, naturalH = 0;
  const bool placeable = r.U32(0) == kPlaceableKey;
  if (placeable) {
    const int16_t left = int16_t(r.U16(6)), top = int16_t(r.U16(8)), right = int16_t(r.U16(10)),
                  bottom = int16_t(r.U16(12));
    const uint16_t inch = r.U16(14);
    if (!r.Ok() || left == right || top == bottom) return ImageStatus::kCorrupt;
    // The extents keep their sign when right or bottom is the smaller value; the natural size
    // takes their absolute values.
    orgX = left, orgY = top, extX = double(right) - left, extY = double(bottom) - top;
    // Units per inch; drawings that leave it out are in twips.
    const double perInch = inch ? inch : 1440;
    // A box 2880 units wide at 1440 units per inch gives 192 pixels at 96 per inch.
    naturalW = std::fabs(extX) * 96 / perInch;
    naturalH = std::fabs(extY) * 96 / perInch;
    pos = kPlaceableSize;
  }
  // Type at byte 0, header size in words at 2, version at 4 and the object count at byte 10.
  const uint16_t type = r.U16(pos), headerWords = r.U16(pos + 2), version = r.U16(pos + 4);
  const uint16_t objects = r.U16(pos + 10);
  if (!r.Ok() || (type != 1 && type != 2) || headerWords != 9 || (version != 0x0100 && version != 0x0300))
    return ImageStatus::kCorrupt;
  pos += kHeaderSize;
  if (!placeable) {
    if (!FindWindow(data, pos, orgX, orgY, extX, extY)) return ImageStatus::kCorrupt;
    // Without a placeable header, the window's size in its own units is the natural size.
    naturalW = std::fabs(extX);
    naturalH = std::fabs(extY);
  }
  uint32_t w = 0, h = 0;
  MetafileOutputSize(naturalW, naturalH, box, w, h);
  // A zero side from MetafileOutputSize ends decoding as corrupt.
  if (w == 0 || h == 0) return ImageStatus::kCorrupt;

  MetaCanvas canvas;
  if (const ImageStatus s = canvas.Open(w, h); s != ImageStatus::kOk) return s;
  MetaMapping& m = canvas.Map();
  m.mapMode = 8;  // the window always stretches onto the picture
  m.winOrgX = orgX, m.winOrgY = orgY, m.winExtX = extX, m.winExtY = extY;
  m.vpOrgX = 0, m.vpOrgY = 0, m.vpExtX = w, m.vpExtY = h;
  // The table gets the header's object count, the slots Create fills.
  canvas.SetTableSize(objects);
  WmfPlayer player(canvas);
  size_t played = 0;
  // Each record played charges 16 to the canvas's budget, and play stops once Spent reports it
  // used up.
  while (pos + 6 <= data.size() && !canvas.Spent()) {
    const uint64_t bytes = uint64_t(r.U32(pos)) * 2;
    const uint16_t fn = r.U16(pos + 4);
    // A record cut short or claiming bytes the file lacks ends the drawing there.
    if (bytes < 6 || bytes > data.size() - pos || fn == kEof) break;
    // Play gets only the parameters, the record bytes after its six-byte head.
    player.Play(fn, data.subspan(pos + 6, size_t(bytes) - 6));
    canvas.Spend(16);
    ++played;
    pos += size_t(bytes);
  }
  if (played == 0) return ImageStatus::kCorrupt;
  return canvas.Finish(img);
}
