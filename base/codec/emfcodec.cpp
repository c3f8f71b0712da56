// 32-bit enhanced metafiles: the header and the records, played onto a canvas. The header's
// frame (hundredths of a millimetre on the reference device) becomes the whole picture; the
// records' own mapping modes, window, viewport and world transform apply on top of it.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "base/codec/metacanvas.h"

namespace {

constexpr uint32_t kSignature = 0x464D4520;  // " EMF"
// Every fixed header field DecodeEmf reads ends by byte 88, the last being the 32-bit millimetre
// height at 84, so a header of at least this size covers them.
constexpr size_t kMinHeader = 88;

// Record type numbers, as found in each record's first 32 bits; types Play has no case for, the
// header among them, draw nothing.
enum : uint32_t {
  kHeader = 1,
  kPolyBezier = 2,
  kPolygon = 3,
  kPolyline = 4,
  kPolyBezierTo = 5,
  kPolylineTo = 6,
  kPolyPolyline = 7,
  kPolyPolygon = 8,
  kSetWindowExtEx = 9,
  kSetWindowOrgEx = 10,
  kSetViewportExtEx = 11,
  kSetViewportOrgEx = 12,
  kEof = 14,
  kSetMapMode = 17,
  kSetBkMode = 18,
  kSetPolyFillMode = 19,
  kSetRop2 = 20,
  kSetTextAlign = 22,
  kSetTextColor = 24,
  kSetBkColor = 25,
  kMoveToEx = 27,
  kExcludeClipRect = 29,
  kIntersectClipRect = 30,
  kScaleViewportExtEx = 31,
  kScaleWindowExtEx = 32,
  kSaveDc = 33,
  kRestoreDc = 34,
  kSetWorldTransform = 35,
  kModifyWorldTransform = 36,
  kSelectObject = 37,
  kCreatePen = 38,
  kCreateBrushIndirect = 39,
  kDeleteObject = 40,
  kEllipse = 42,
  kRectangle = 43,
  kRoundRect = 44,
  kArc = 45,
  kChord = 46,
  kPie = 47,
  kCreatePalette = 49,
  kLineTo = 54,
  kArcTo = 55,
  kBeginPath = 59,
  kEndPath = 60,
  kCloseFigure = 61,
  kFillPath = 62,
  kStrokeAndFillPath = 63,
  kStrokePath = 64,
  kAbortPath = 68,
  kBitBlt = 76,
  kStretchBlt = 77,
  kSetDiBitsToDevice = 80,
  kStretchDiBits = 81,
  kExtCreateFontIndirectW = 82,
  kExtTextOutA = 83,
  kExtTextOutW = 84,
  kPolyBezier16 = 85,
  kPolygon16 = 86,
  kPolyline16 = 87,
  kPolyBezierTo16 = 88,
  kPolylineTo16 = 89,
  kPolyPolyline16 = 90,
  kPolyPolygon16 = 91,
  kCreateMonoBrush = 93,
  kCreateDibPatternBrushPt = 94,
  kExtCreatePen = 95,
};

// Reads a 32-bit float by copying its bits; NaN and infinity become 0, so a world transform built
// from them stays finite.
float F32(LeReader& r, size_t at) {
  const uint32_t u = r.U32(at);
  float f;
  std::memcpy(&f, &u, 4);
  return std::isfinite(f) ? f : 0.0f;
}

// Turns one record at a time into calls on the canvas. Play receives the whole record, its type
// and size words included, which is why every field offset starts at 8.
class EmfPlayer {
 public:
  explicit EmfPlayer(MetaCanvas& c) : c_(c) {}
  void Play(uint32_t type, Bytes rec);

 private:
  MetaPoint Pt(LeReader& r, size_t at) { return {double(r.I32(at)), double(r.I32(at + 4))}; }
  MetaFigure Points(Bytes rec, size_t at, size_t count, bool small);
  // The packed DIB a record carries as a header part and a bits part; empty when either lies
  // outside the record.
  std::vector<uint8_t> Dib(Bytes rec, uint32_t offBmi, uint32_t cbBmi, uint32_t offBits, uint32_t cbBits);
  void Xform(LeReader& r, size_t at, double x[6]) {
    for (int i = 0; i < 6; ++i) x[i] = F32(r, at + 4 * size_t(i));
  }
  MetaCanvas& c_;
};

// Counts are checked before anything is read, and the division keeps count * each from
// overflowing. With 8 bytes left after at, 2 small points fit (2 <= 8 / 4) but 2 large ones do not
// (2 > 8 / 8), and an empty figure comes back.
MetaFigure EmfPlayer::Points(Bytes rec, size_t at, size_t count, bool small) {
  MetaFigure pts;
  const size_t each = small ? 4 : 8;
  if (count > kMaxMetafilePoints || at > rec.size() || count > (rec.size() - at) / each) return pts;
  LeReader r(rec);
  pts.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    const size_t p = at + i * each;
    if (small) pts.push_back({double(int16_t(r.U16(p))), double(int16_t(r.U16(p + 2)))});
    else pts.push_back({double(r.I32(p)), double(r.I32(p + 4))});
  }
  return pts;
}

std::vector<uint8_t> EmfPlayer::Dib(Bytes rec, uint32_t offBmi, uint32_t cbBmi, uint32_t offBits, uint32_t cbBits) {
  std::vector<uint8_t> out;
  // Each offset is compared with the record size before its length is compared with what remains,
  // so no check can wrap; an empty bits part is allowed, an empty header part is not.
  if (cbBmi == 0 || offBmi > rec.size() || cbBmi > rec.size() - offBmi || offBits > rec.size() ||
      cbBits > rec.size() - offBits)
    return out;
  out.reserve(size_t(cbBmi) + cbBits);
  out.insert(out.end(), rec.begin() + offBmi, rec.begin() + offBmi + cbBmi);
  out.insert(out.end(), rec.begin() + offBits, rec.begin() + offBits + cbBits);
  return out;
}

// Every case checks the record length before reading the fields it needs, and a record too short
// for them is skipped without touching the canvas.
void EmfPlayer::Play(uint32_t type, Bytes rec) {
  LeReader r(rec);
  MetaMapping& m = c_.Map();
  const size_t n = rec.size();
  switch (type) {
    case kSetWindowExtEx:
      if (n >= 16 && r.I32(8) != 0 && r.I32(12) != 0) m.winExtX = r.I32(8), m.winExtY = r.I32(12);
      break;
    case kSetWindowOrgEx:
      if (n >= 16) m.winOrgX = r.I32(8), m.winOrgY = r.I32(12);
      break;
    case kSetViewportExtEx:
      if (n >= 16 && r.I32(8) != 0 && r.I32(12) != 0) m.vpExtX = r.I32(8), m.vpExtY = r.I32(12);
      break;
    case kSetViewportOrgEx:
      if (n >= 16) m.vpOrgX = r.I32(8), m.vpOrgY = r.I32(12);
      break;
    case kScaleViewportExtEx:
    case kScaleWindowExtEx:
      // Both numerators and denominators must be non-zero. Each axis is scaled as ext * num /
      // denom, so a window extent of 1000 with 1 over 2 becomes 500.
      if (n >= 24 && r.I32(12) != 0 && r.I32(20) != 0 && r.I32(8) != 0 && r.I32(16) != 0) {
        double& ex = type == kScaleWindowExtEx ? m.winExtX : m.vpExtX;
        double& ey = type == kScaleWindowExtEx ? m.winExtY : m.vpExtY;
        ex = ex * r.I32(8) / r.I32(12);
        ey = ey * r.I32(16) / r.I32(20);
      }
      break;
    case kSetMapMode:
      // Mapping modes outside 1 to 8 are ignored, and the previous mode stays.
      if (n >= 12 && r.U32(8) >= 1 && r.U32(8) <= 8) m.mapMode = int(r.U32(8));
      break;
    case kSetBkMode:
      if (n >= 12) c_.SetBkMode(int(r.U32(8)));
      break;
    case kSetPolyFillMode:
      if (n >= 12 && (r.U32(8) == 1 || r.U32(8) == 2)) m.polyFillMode = int(r.U32(8));
      break;
    case kSetRop2:
      if (n >= 12) c_.SetRop2(int(r.U32(8)));
      break;
    case kSetTextAlign:
      if (n >= 12) m.textAlign = r.U32(8);
      break;
    case kSetTextColor:
      if (n >= 12) c_.SetTextColour(r.U32(8));
      break;
    case kSetBkColor:
      if (n >= 12) c_.SetBkColour(r.U32(8));
      break;
    case kMoveToEx:
      if (n >= 16) c_.MoveTo(Pt(r, 8));
      break;
    case kLineTo:
      if (n >= 16) c_.LineTo(Pt(r, 8));
      break;
    case kExcludeClipRect:
    case kIntersectClipRect:
      if (n < 24) break;
      if (type == kIntersectClipRect) c_.IntersectClip(Pt(r, 8), Pt(r, 16));
      else c_.ExcludeClip(Pt(r, 8), Pt(r, 16));
      break;
    case kSaveDc: c_.Save(); break;
    case kRestoreDc:
      if (n >= 12) c_.Restore(r.I32(8));
      break;
    case kSetWorldTransform:
    case kModifyWorldTransform: {
      if (n < 32) break;
      double x[6];
      Xform(r, 8, x);
      // SetWorldTransform always replaces. ModifyWorldTransform takes its mode from offset 32: 1
      // resets to identity, 2 puts the new matrix before the current one, 3 after it, and 4
      // replaces. A record too short for the mode gets 0, which leaves the transform as it was.
      const uint32_t mode = type == kSetWorldTransform ? 4 : (n >= 36 ? r.U32(32) : 0);
      const double a[6] = {m.m11, m.m12, m.m21, m.m22, m.dx, m.dy};
      auto set = [&](const double* v) { m.m11 = v[0], m.m12 = v[1], m.m21 = v[2], m.m22 = v[3], m.dx = v[4], m.dy = v[5]; };
      // p * first * second, as row vectors.
      auto mul = [](const double* f, const double* s, double* o) {
        // Matrices are laid out as {m11, m12, m21, m22, dx, dy}. With a translation by 5 first and
        // a scale by 2 second, o[4] = 5 * 2 + 0 = 10, so the offset is scaled too.
        o[0] = f[0] * s[0] + f[1] * s[2];
        o[1] = f[0] * s[1] + f[1] * s[3];
        o[2] = f[2] * s[0] + f[3] * s[2];
        o[3] = f[2] * s[1] + f[3] * s[3];
        o[4] = f[4] * s[0] + f[5] * s[2] + s[4];
        o[5] = f[4] * s[1] + f[5] * s[3] + s[5];
      };
      double o[6];
      if (mode == 1) {
        const double id[6] = {1, 0, 0, 1, 0, 0};
        set(id);
      } else if (mode == 2) {
        mul(x, a, o);
        set(o);
      } else if (mode == 3) {
        mul(a, x, o);
        set(o);
      } else if (mode == 4) {
        set(x);
      }
      break;
    }
    case kSelectObject:
      if (n < 12) break;
      // A set high bit names a stock object by the index in the low 31 bits; otherwise the value
      // is a slot filled by an earlier create record.
      if (r.U32(8) & 0x80000000u) c_.SelectStock(r.U32(8) & 0x7FFFFFFFu);
      else c_.Select(r.U32(8));
      break;
    case kDeleteObject:
      if (n >= 12) c_.Delete(r.U32(8));
      break;
    case kCreatePen:
      if (n >= 28) c_.Put(r.U32(8), c_.MakePen(r.U32(12), r.I32(16), r.U32(24)));
      break;
    case kExtCreatePen:
      if (n >= 44) {
        const uint32_t style = r.U32(28);
        // Cosmetic pens are one pixel wide whatever the mapping; a hollow brush draws nothing.
        const double width = (style & 0x00010000u) ? double(r.U32(32)) : 0.0;
        c_.Put(r.U32(8), c_.MakePen(r.U32(36) == 1 ? 5 : style, width, r.U32(40)));
      }
      break;
    case kCreateBrushIndirect:
      if (n >= 24) c_.Put(r.U32(8), c_.MakeBrush(r.U32(12), r.U32(16)));
      break;
    case kCreateMonoBrush:
    case kCreateDibPatternBrushPt:
      if (n >= 32) {
        const std::vector<uint8_t> dib = Dib(rec, r.U32(16), r.U32(20), r.U32(24), r.U32(28));
        c_.Put(r.U32(8), c_.MakePatternBrush(Bytes(dib.data(), dib.size())));
      }
      break;
    case kCreatePalette:
      if (n >= 12) c_.Put(r.U32(8), nullptr);
      break;
    case kExtCreateFontIndirectW:
      // The stored font description is 92 bytes after the handle: five 32-bit fields, eight single
      // bytes (those at 36 to 38 are not used) and a 32-unit UTF-16 face name at 40. Only 31 units
      // are copied, so the zeroed last one ends the name.
      if (n >= 12 + 92) {
        LOGFONTW lf{};
        lf.lfHeight = r.I32(12);
        lf.lfWidth = r.I32(16);
        lf.lfEscapement = r.I32(20);
        lf.lfOrientation = r.I32(24);
        lf.lfWeight = r.I32(28);
        lf.lfItalic = r.U8(32);
        lf.lfUnderline = r.U8(33);
        lf.lfStrikeOut = r.U8(34);
        lf.lfCharSet = r.U8(35);
        lf.lfPitchAndFamily = r.U8(39);
        for (size_t i = 0; i + 1 < size_t(LF_FACESIZE); ++i) lf.lfFaceName[i] = r.U16(40 + 2 * i);
        c_.Put(r.U32(8), c_.MakeFont(lf));
      }
      break;
    case kEllipse:
    case kRectangle:
      if (n < 24) break;
      if (type == kEllipse) c_.Ellipse(Pt(r, 8), Pt(r, 16));
      else c_.Rect(Pt(r, 8), Pt(r, 16));
      break;
    case kRoundRect:
      if (n >= 32) c_.RoundRect(Pt(r, 8), Pt(r, 16), r.I32(24), r.I32(28));
      break;
    case kArc:
    case kChord:
    case kPie:
      if (n >= 40)
        c_.ArcShape(type == kChord ? 1 : type == kPie ? 2 : 0, Pt(r, 8), Pt(r, 16), Pt(r, 24), Pt(r, 32));
      break;
    case kArcTo:
      if (n >= 40) c_.ArcTo(Pt(r, 8), Pt(r, 16), Pt(r, 24), Pt(r, 32));
      break;
    case kPolyBezier:
    case kPolygon:
    case kPolyline:
    case kPolyBezierTo:
    case kPolylineTo:
    case kPolyBezier16:
    case kPolygon16:
    case kPolyline16:
    case kPolyBezierTo16:
    case kPolylineTo16: {
      if (n < 28) break;
      const bool small = type >= kPolyBezier16;
      // The 16-bit types 85 to 89 follow the same order as 2 to 6, so subtraction maps them:
      // kPolygon16 gives 86 - 85 + 2 = 3, which is kPolygon.
      const uint32_t base = small ? type - kPolyBezier16 + kPolyBezier : type;
      const MetaFigure pts = Points(rec, 28, r.U32(24), small);
      if (pts.empty()) break;
      if (base == kPolyBezier) c_.Bezier(pts, false);
      else if (base == kPolyBezierTo) c_.Bezier(pts, true);
      else if (base == kPolygon) c_.Polygons({pts});
      else if (base == kPolyline) c_.Polyline(pts);
      else
        for (const MetaPoint& p : pts) c_.LineTo(p);
      break;
    }
    case kPolyPolyline:
    case kPolyPolygon:
    case kPolyPolyline16:
    case kPolyPolygon16: {
      if (n < 32) break;
      const bool small = type >= kPolyPolyline16;
      const uint32_t polys = r.U32(24), total = r.U32(28);
      // The count table at 32 must fit in the record. Counts that sum above the declared total, or
      // a figure cut short, drop the whole record with nothing drawn. For figures of 3 and 2
      // points, the counts sit at 32 and 36 and the points start at 40.
      if (polys > (n - 32) / 4 || total > kMaxMetafilePoints) break;
      size_t at = 32 + size_t(polys) * 4, sum = 0;
      std::vector<MetaFigure> figures;
      for (uint32_t i = 0; i < polys; ++i) {
        const uint32_t count = r.U32(32 + 4 * size_t(i));
        sum += count;
        if (sum > total) return;
        figures.push_back(Points(rec, at, count, small));
        if (figures.back().size() != count) return;
        at += size_t(count) * (small ? 4 : 8);
      }
      if (type == kPolyPolygon || type == kPolyPolygon16) c_.Polygons(figures);
      else
        for (const MetaFigure& f : figures) c_.Polyline(f);
      break;
    }
    case kBeginPath: c_.BeginPath(); break;
    case kEndPath: c_.EndPath(); break;
    case kCloseFigure: c_.CloseFigure(); break;
    case kAbortPath: c_.BeginPath(), c_.EndPath(); break;
    case kFillPath: c_.FillPath(true, false); break;
    case kStrokeAndFillPath: c_.FillPath(true, true); break;
    case kStrokePath: c_.FillPath(false, true); break;
    case kExtTextOutA:
    case kExtTextOutW: {
      if (n < 76) break;
      // The text block starts at 36 with the reference point. The character count is at 44, the
      // string offset (from the record's start) at 48, the options at 52 and the rectangle at 56;
      // the division check keeps chars * each inside the record.
      const uint32_t chars = r.U32(44), off = r.U32(48), options = r.U32(52);
      const size_t each = type == kExtTextOutW ? 2 : 1;
      if (off > n || chars > (n - off) / each) break;
      std::u16string text;
      text.reserve(chars);
      for (uint32_t i = 0; i < chars; ++i)
        text.push_back(each == 2 ? char16_t(r.U16(off + 2 * size_t(i))) : char16_t(r.U8(off + i)));
      const MetaPoint ra = Pt(r, 56), rb = Pt(r, 64);
      const bool opaque = (options & 0x2) != 0;
      c_.Text(Pt(r, 36), text, opaque ? &ra : nullptr, opaque ? &rb : nullptr);
      break;
    }
    case kStretchDiBits:
      if (n >= 80) {
        const std::vector<uint8_t> dib = Dib(rec, r.U32(48), r.U32(52), r.U32(56), r.U32(60));
        // Arguments are destination position (24, 28), destination size (72, 76), source position
        // (32, 36), source size (40, 44) and the raster operation at 68.
        c_.StretchDib(Bytes(dib.data(), dib.size()), r.I32(24), r.I32(28), r.I32(72), r.I32(76), r.I32(32), r.I32(36),
                      r.I32(40), r.I32(44), r.U32(68), true);
      }
      break;
    case kSetDiBitsToDevice:
      if (n >= 76) {
        const std::vector<uint8_t> dib = Dib(rec, r.U32(48), r.U32(52), r.U32(56), r.U32(60));
        if (!dib.empty())
          c_.StretchDib(Bytes(dib.data(), dib.size()), r.I32(24), r.I32(28), r.I32(40), r.I32(44), r.I32(32),
                        r.I32(36), r.I32(40), r.I32(44), 0x00CC0020, true);
      }
      break;
    case kBitBlt:
    case kStretchBlt:
      // A blit long enough to carry a source bitmap reads its parts from 84 to 96. BitBlt copies
      // at the destination size, while StretchBlt takes a source size from 100 and 104; the raster
      // operation is at 40, the source origin at 44 and 48.
      if (n >= (type == kBitBlt ? 100u : 108u)) {
        const std::vector<uint8_t> dib = Dib(rec, r.U32(84), r.U32(88), r.U32(92), r.U32(96));
        const int sw = type == kBitBlt ? r.I32(32) : r.I32(100), sh = type == kBitBlt ? r.I32(36) : r.I32(104);
        c_.StretchDib(Bytes(dib.data(), dib.size()), r.I32(24), r.I32(28), r.I32(32), r.I32(36), r.I32(44), r.I32(48),
                      sw, sh, r.U32(40), false);
      } else if (n >= 44) {
        // A blit without a source bitmap is a fill with the brush.
        c_.PatternFill(Pt(r, 24), MetaPoint{double(r.I32(24)) + r.I32(32), double(r.I32(28)) + r.I32(36)}, r.U32(40));
      }
      break;
    default: break;  // comments, palettes, colour management and the like draw nothing here
  }
}

}  // namespace

ImageStatus DecodeEmf(ImageCodec& img, Bytes data, const DecodeBox& box) {
  LeReader r(data);
  // The first record must be the header (type 1) with the signature at 40, and its size must be
  // 4-aligned, fit the data and cover kMinHeader.
  const uint32_t headerSize = r.U32(4);
  if (r.U32(0) != kHeader || r.U32(40) != kSignature || !r.Ok() || headerSize < kMinHeader || headerSize > data.size() ||
      headerSize % 4 != 0)
    return ImageStatus::kCorrupt;
  // Bounds at 8 are inclusive device units and the frame at 24 is in hundredths of a millimetre;
  // the reference device size is at 72 in pixels and at 80 in millimetres.
  const int32_t bl = r.I32(8), bt = r.I32(12), br = r.I32(16), bb = r.I32(20);
  const int32_t fl = r.I32(24), ft = r.I32(28), fr = r.I32(32), fb = r.I32(36);
  const uint32_t handles = r.U16(56);
  const int32_t devW = r.I32(72), devH = r.I32(76), mmW = r.I32(80), mmH = r.I32(84);
  // Reference pixels per millimetre; a header without a device size means a 96 dpi screen.
  const double pxPerMmX = devW > 0 && mmW > 0 ? double(devW) / mmW : 96 / 25.4;
  const double pxPerMmY = devH > 0 && mmH > 0 ? double(devH) / mmH : 96 / 25.4;
  // The picture's place on the reference device: the frame, or the bounds when the frame is empty.
  double left, top, right, bottom;
  if (fr > fl && fb > ft) {
    // A frame from 0 to 10000 (100 mm) at 6 px/mm gives 0 to 600 reference pixels.
    left = fl * pxPerMmX / 100, top = ft * pxPerMmY / 100;
    right = fr * pxPerMmX / 100, bottom = fb * pxPerMmY / 100;
  } else if (br >= bl && bb >= bt) {
    // Bounds are inclusive, hence the + 1 on the far edges; with an empty frame and inverted
    // bounds there is no size, and the file is refused.
    left = bl, top = bt, right = double(br) + 1, bottom = double(bb) + 1;
  } else {
    return ImageStatus::kCorrupt;
  }
  // Shown at 96 dpi.
  const double scale96 = 96 / 25.4;
  uint32_t w = 0, h = 0;
  // Size in millimetres times 96 / 25.4 is the size at 96 dpi: 600 px at 6 px/mm is 100 mm, about
  // 378 pixels, before MetafileOutputSize fits it to the box.
  MetafileOutputSize((right - left) / pxPerMmX * scale96, (bottom - top) / pxPerMmY * scale96, box, w, h);
  if (w == 0 || h == 0) return ImageStatus::kCorrupt;

  MetaCanvas canvas;
  if (const ImageStatus s = canvas.Open(w, h); s != ImageStatus::kOk) return s;
  // Reference pixels are stepped onto the raster so that left and top land at 0: 600 reference
  // pixels into 378 gives sx = 0.63.
  const double sx = w / (right - left), sy = h / (bottom - top);
  canvas.SetDeviceStep(sx, sy, -left * sx, -top * sy);
  canvas.SetDeviceResolution(pxPerMmX, pxPerMmY);
  // Slot 0 is the metafile itself.
  canvas.SetTableSize(std::max<uint32_t>(handles, 1));
  EmfPlayer player(canvas);
  size_t pos = headerSize;
  // Records start right after the header. Each one charges 16 to the canvas's spending on top of
  // whatever its drawing charges, and the loop stops once Spent is true.
  while (pos + 8 <= data.size() && !canvas.Spent()) {
    const uint32_t type = r.U32(pos), size = r.U32(pos + 4);
    // A record cut short or claiming bytes the file lacks ends the drawing there.
    if (size < 8 || size % 4 != 0 || size > data.size() - pos || type == kEof) break;
    player.Play(type, data.subspan(pos, size));
    canvas.Spend(16);
    pos += size;
  }
  return canvas.Finish(img);
}
