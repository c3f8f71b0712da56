// The metafile drawing surface: mapping, objects and the shapes flattened to polygons.
#include "base/codec/metacanvas.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace {

constexpr double kPi = 3.14159265358979323846;
// Pixel coordinates handed to the raster stay well inside int; the raster clips the rest.
constexpr double kMaxCoord = 1'000'000;
// Caps in pixels and characters: pen width in MakePen, font em height in MakeFont, and string
// length in Text.
constexpr int kMaxPenWidth = 64;
constexpr int kMaxFontHeight = 512;
constexpr size_t kMaxTextChars = 4096;

// NaN and infinity become 0. Other values are clamped before rounding, so the conversion to int
// cannot overflow.
int ClampInt(double v) {
  if (!std::isfinite(v)) return 0;
  return int(std::lround(std::clamp(v, -kMaxCoord, kMaxCoord)));
}

bool Finite(MetaPoint p) { return std::isfinite(p.x) && std::isfinite(p.y); }

// Whether a raster operation reads the source bitmap.
bool NeedsSource(uint32_t rop) { return (((rop >> 2) ^ rop) & 0x330000) != 0; }

// Millimetres per logical unit of the fixed mapping modes.
double MmPerUnit(int mode) {
  // Any other mode returns 0, which ToPixel reads as having no fixed unit.
  switch (mode) {
    case 2: return 0.1;          // MM_LOMETRIC
    case 3: return 0.01;         // MM_HIMETRIC
    case 4: return 0.254;        // MM_LOENGLISH
    case 5: return 0.0254;       // MM_HIENGLISH
    case 6: return 25.4 / 1440;  // MM_TWIPS
    default: return 0;
  }
}

}  // namespace

// The table's handles go first, then the context, and the bitmap last, after the context that had
// it selected.
MetaCanvas::~MetaCanvas() {
  // Objects still selected go when the context lets them go.
  for (HGDIOBJ o : table_)
    if (o) DeleteObject(o);
  if (dc_) DeleteDC(dc_);
  if (bitmap_) DeleteObject(bitmap_);
}

// Size checks happen before any GDI object is made. On a later failure, what was already created
// is freed by the destructor.
ImageStatus MetaCanvas::Open(uint32_t width, uint32_t height) {
  if (!ImageSizeAllowed(width, height) || width > kMaxMetafileSide || height > kMaxMetafileSide)
    return ImageStatus::kTooLarge;
  dc_ = CreateCompatibleDC(nullptr);
  if (!dc_) return ImageStatus::kNoMemory;
  BITMAPINFO bmi{};
  bmi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  bmi.bmiHeader.biWidth = LONG(width);
  // A negative height makes the section top-down, matching ImageCodec's row order.
  bmi.bmiHeader.biHeight = -LONG(height);
  bmi.bmiHeader.biPlanes = 1;
  bmi.bmiHeader.biBitCount = 32;
  void* bits = nullptr;
  bitmap_ = CreateDIBSection(dc_, &bmi, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (!bitmap_ || !bits) return ImageStatus::kNoMemory;
  bits_ = static_cast<uint8_t*>(bits);
  // 32-bit rows need no padding, so width * height * 4 covers the whole surface, and 0xFF
  // everywhere paints it white.
  std::memset(bits_, 0xFF, size_t(width) * height * 4);
  SelectObject(dc_, bitmap_);
  width_ = width;
  height_ = height;
  // Defaults before any record runs: white brush, black pen, white background, black text.
  SelectObject(dc_, GetStockObject(WHITE_BRUSH));
  SelectObject(dc_, GetStockObject(BLACK_PEN));
  SetStretchBltMode(dc_, HALFTONE);
  SetBkColor(dc_, RGB(255, 255, 255));
  SetTextColor(dc_, 0);
  return ImageStatus::kOk;
}

// Only valid after Open succeeded. Each four-byte pixel gives up its blue, green and red bytes,
// and the fourth byte is dropped.
ImageStatus MetaCanvas::Finish(ImageCodec& img) {
  const ImageStatus s = img.Create(width_, height_, 24);
  if (s != ImageStatus::kOk) return s;
  for (uint32_t y = 0; y < height_; ++y) {
    const uint8_t* src = bits_ + size_t(y) * width_ * 4;
    uint8_t* dst = img.GetRow(y);
    for (uint32_t x = 0; x < width_; ++x) {
      dst[3 * x] = src[4 * x];
      dst[3 * x + 1] = src[4 * x + 1];
      dst[3 * x + 2] = src[4 * x + 2];
    }
  }
  return ImageStatus::kOk;
}

// A point passes through the world transform (m11 to dy), then the window-to-viewport step chosen
// by the mapping mode, then the device scale and offset. Modes 7 and 8 take their scale from the
// extents, with a zero window extent counting as 1. Fixed-unit modes negate y so that logical y
// grows upward. Any other mode maps one unit to one pixel.
MetaPoint MetaCanvas::ToPixel(MetaPoint p) const {
  const MetaMapping& m = map_;
  const double wx = p.x * m.m11 + p.y * m.m21 + m.dx;
  const double wy = p.x * m.m12 + p.y * m.m22 + m.dy;
  double sx = 1, sy = 1;
  if (m.mapMode == 7 || m.mapMode == 8) {
    sx = m.winExtX != 0 ? m.vpExtX / m.winExtX : 1;
    sy = m.winExtY != 0 ? m.vpExtY / m.winExtY : 1;
    if (m.mapMode == 7) {
      // Isotropic: one unit is as long on both axes, the smaller scale wins.
      const double s = std::min(std::fabs(sx), std::fabs(sy));
      sx = std::copysign(s, sx);
      sy = std::copysign(s, sy);
    }
  } else if (const double mm = MmPerUnit(m.mapMode); mm > 0) {
    // Example: mode 3 (0.01 mm per unit) at 4 pixels per millimetre makes 100 units 100 * 0.01 * 4
    // = 4 pixels.
    sx = mm * pxPerMmX_;
    sy = -mm * pxPerMmY_;
  }
  const double rx = (wx - m.winOrgX) * sx + m.vpOrgX;
  const double ry = (wy - m.winOrgY) * sy + m.vpOrgY;
  return MetaPoint{rx * devSx_ + devOx_, ry * devSy_ + devOy_};
}

// The length in pixels of one logical unit along x. hypot keeps the length right under rotation. A
// non-finite result gives 0, which Text checks for before dividing.
double MetaCanvas::ScaleX() const {
  const MetaPoint a = ToPixel({0, 0}), b = ToPixel({1, 0});
  const double s = std::hypot(b.x - a.x, b.y - a.y);
  return std::isfinite(s) ? s : 0;
}

double MetaCanvas::ScaleY() const {
  const MetaPoint a = ToPixel({0, 0}), b = ToPixel({0, 1});
  const double s = std::hypot(b.x - a.x, b.y - a.y);
  return std::isfinite(s) ? s : 0;
}

// ---- Objects ----

bool MetaCanvas::Put(uint32_t index, HGDIOBJ obj) {
  // Every object is charged a fixed 1000. An index past the table frees the handle it was given,
  // so it does not leak. Otherwise whatever the slot held is deleted and replaced.
  Spend(1000);
  if (index >= table_.size()) {
    if (obj) DeleteObject(obj);
    return false;
  }
  Delete(index);
  table_[index] = obj;
  used_[index] = true;
  return true;
}

// Returns -1 when every slot holds a handle or is marked used.
int MetaCanvas::FreeSlot() const {
  // Slots that hold an object this player does not draw with are marked by the caller.
  for (size_t i = 0; i < table_.size(); ++i)
    if (!table_[i] && !used_[i]) return int(i);
  return -1;
}

// An empty or deleted slot is refused, so nothing is selected for it.
bool MetaCanvas::Select(uint32_t index) {
  if (index >= table_.size() || !table_[index]) return false;
  SelectObject(dc_, table_[index]);
  return true;
}

// The stock index comes from the file. An index GetStockObject does not know returns null and
// leaves the selection as it was.
bool MetaCanvas::SelectStock(uint32_t which) {
  HGDIOBJ o = GetStockObject(int(which));
  if (!o) return false;
  SelectObject(dc_, o);
  return true;
}

void MetaCanvas::Delete(uint32_t index) {
  if (index >= table_.size()) return;
  // A selected object stays drawn with until something replaces it, then goes.
  if (table_[index]) DeleteObject(table_[index]);
  table_[index] = nullptr;
  used_[index] = false;
}

HGDIOBJ MetaCanvas::MakePen(uint32_t style, double width, COLORREF colour) {
  // Only the low four bits count. Styles 3 and 4 become dash and dot, 6 and above become solid,
  // and 0, 1, 2 and 5 pass through unchanged.
  int s = int(style & 0xF);
  if (s == 3) s = PS_DASH;
  if (s == 4) s = PS_DOT;
  if (s == 6 || s > 6) s = PS_SOLID;
  // Example: a logical width of 10 at ScaleX 0.5 becomes 5 pixels. A width of 0 or a NaN still
  // draws at 1 pixel, and nothing goes past kMaxPenWidth.
  const double px = std::fabs(width) * ScaleX();
  const int w = std::clamp(std::isfinite(px) ? int(std::lround(std::min(px, 1e6))) : 1, 1, kMaxPenWidth);
  return CreatePen(s, w, colour & 0xFFFFFF);
}

HGDIOBJ MetaCanvas::MakeBrush(uint32_t style, COLORREF colour) {
  // Hatched brushes are drawn as their colour; bitmap brushes this call cannot see as grey.
  LOGBRUSH lb{BS_SOLID, colour & 0xFFFFFF, 0};
  // Style 1 draws nothing, styles 3 and up become grey, and the rest are solid in their own
  // colour, masked to 24 bits.
  if (style == 1) lb.lbStyle = BS_NULL;
  if (style >= 3) lb.lbColor = RGB(128, 128, 128);
  return CreateBrushIndirect(&lb);
}

HGDIOBJ MetaCanvas::MakePatternBrush(Bytes dib) {
  ImageCodec pattern;
  // A pattern that does not decode falls back to the grey brush.
  if (DecodeDib(pattern, dib, false) != ImageStatus::kOk || !pattern.IncreaseBpp24()) return MakeBrush(3, 0);
  Spend(uint64_t(pattern.GetWidth()) * pattern.GetHeight());
  uint64_t r = 0, g = 0, b = 0;
  for (uint32_t y = 0; y < pattern.GetHeight(); ++y)
    for (uint32_t x = 0; x < pattern.GetWidth(); ++x) {
      const ImageColor c = pattern.GetPixelColor(x, y);
      r += c.r, g += c.g, b += c.b;
    }
  // n cannot be 0: a decoded picture has passed Create's size check, which rejects empty sides.
  const uint64_t n = uint64_t(pattern.GetWidth()) * pattern.GetHeight();
  return MakeBrush(0, RGB(BYTE(r / n), BYTE(g / n), BYTE(b / n)));
}

HGDIOBJ MetaCanvas::MakeFont(LOGFONTW in) {
  // The raster keeps one instance per distinct font for the whole process, so a drawing's
  // fonts are brought to a small set: three families, two weights, upright or italic, and
  // em heights on a ladder of about 12 % steps.
  const double mapped = std::fabs(double(in.lfHeight) * ScaleY()) * (in.lfHeight > 0 ? 0.87 : 1.0);
  // The range is 1 up to the smaller of kMaxFontHeight and the surface height plus 16. A
  // non-finite height becomes 16.
  double em = std::isfinite(mapped) ? std::clamp(mapped, 1.0, double(std::min(kMaxFontHeight, int(height_) + 16))) : 16;
  if (in.lfHeight == 0) em = 13;
  // Heights above 16 snap to 16 * 1.125^k. Example: 40 gives k = round(ln 2.5 / ln 1.125) =
  // round(7.78) = 8, so about 41.05, stored as -41.
  if (em > 16) em = 16 * std::pow(1.125, std::round(std::log(em / 16) / std::log(1.125)));
  LOGFONTW lf{};
  lf.lfHeight = -std::max(1, int(std::lround(std::min(em, double(kMaxFontHeight)))));
  lf.lfWeight = in.lfWeight >= 600 ? FW_BOLD : FW_NORMAL;
  lf.lfItalic = in.lfItalic ? 1 : 0;
  std::u16string face;
  // Only ASCII capitals are lowered, and only to match the substrings below; the chosen face never
  // comes from the input.
  for (int i = 0; i < LF_FACESIZE && in.lfFaceName[i]; ++i)
    face.push_back(in.lfFaceName[i] >= u'A' && in.lfFaceName[i] <= u'Z' ? char16_t(in.lfFaceName[i] + 32) : in.lfFaceName[i]);
  auto has = [&](const char16_t* part) { return face.find(part) != std::u16string::npos; };
  const char16_t* family = u"Liberation Sans";
  // Monospace is tested first, then serif. A face containing "sans" ends up sans in any case, even
  // if it also names a serif.
  if (has(u"courier") || has(u"mono") || has(u"consol") || has(u"console") || (in.lfPitchAndFamily & 3) == 1)
    family = u"Liberation Mono";
  else if (has(u"times") || has(u"serif") || has(u"roman") || has(u"georgia") || has(u"garamond") ||
           has(u"book") || (in.lfPitchAndFamily & 0xF0) == 0x10)
    family = u"Liberation Serif";
  if (has(u"sans")) family = u"Liberation Sans";
  // lf was zero-filled and each family name is shorter than LF_FACESIZE, so the face name ends
  // with a terminator.
  std::copy(family, family + std::char_traits<char16_t>::length(family), lf.lfFaceName);
  return CreateFontIndirectW(&lf);
}

// ---- State ----

void MetaCanvas::SetBkMode(int mode) {
  // Any other mode from the file is ignored.
  if (mode == TRANSPARENT || mode == OPAQUE) ::SetBkMode(dc_, mode);
}

void MetaCanvas::SetRop2(int mode) {
  if (mode >= R2_BLACK && mode <= R2_WHITE) SetROP2(dc_, mode);
}

// The mapping and the context are saved together, so both stacks keep the same depth. Past
// kMaxMetafileSaves, neither stack grows.
void MetaCanvas::Save() {
  if (saved_.size() >= kMaxMetafileSaves) return;
  saved_.push_back(map_);
  SaveDC(dc_);
}

void MetaCanvas::Restore(int level) {
  const int n = int(saved_.size());
  // A negative level counts back from the newest save. With 3 saves, -1 targets 3 and -2 targets
  // 2. Out-of-range levels are ignored.
  const int target = level < 0 ? n + level + 1 : level;
  if (target < 1 || target > n) return;
  // Being inside a path is not part of what gets restored, so the flag survives the restore.
  const bool inPath = map_.inPath;
  map_ = saved_[size_t(target - 1)];
  map_.inPath = inPath;
  // The target save and every later one are dropped, matching RestoreDC with a positive level.
  saved_.resize(size_t(target - 1));
  RestoreDC(dc_, target);
}

// Both corners are mapped, then ordered, so a mirrored mapping still gives a proper rectangle.
void MetaCanvas::IntersectClip(MetaPoint a, MetaPoint b) {
  const MetaPoint p = ToPixel(a), q = ToPixel(b);
  if (!Finite(p) || !Finite(q)) return;
  ::IntersectClipRect(dc_, ClampInt(std::min(p.x, q.x)), ClampInt(std::min(p.y, q.y)), ClampInt(std::max(p.x, q.x)),
                      ClampInt(std::max(p.y, q.y)));
}

void MetaCanvas::ExcludeClip(MetaPoint a, MetaPoint b) {
  const MetaPoint p = ToPixel(a), q = ToPixel(b);
  if (!Finite(p) || !Finite(q)) return;
  ::ExcludeClipRect(dc_, ClampInt(std::min(p.x, q.x)), ClampInt(std::min(p.y, q.y)), ClampInt(std::max(p.x, q.x)),
                    ClampInt(std::max(p.y, q.y)));
}

// ---- Lines and fills in pixels ----

void MetaCanvas::DevSegment(MetaPoint a, MetaPoint b) {
  if (!Finite(a) || !Finite(b)) return;
  // A pen whose width cannot be read counts as 1 pixel wide.
  HGDIOBJ pen = GetCurrentObject(dc_, OBJ_PEN);
  LOGPEN lp{};
  const int w = GetObjectW(pen, sizeof lp, &lp) ? std::max(1, int(lp.lopnWidth.x)) : 1;
  // Clipped to the surface widened by the pen, so that the raster never walks a line that
  // runs far outside the picture.
  const double m = w + 2, x0 = -m, y0 = -m, x1 = width_ + m, y1 = height_ + m;
  double t0 = 0, t1 = 1;
  const double dx = b.x - a.x, dy = b.y - a.y;
  // Liang-Barsky clipping: each of the four sides gives the segment parameter where the line
  // crosses it. A segment parallel to a side and outside it is dropped whole.
  const double p[4] = {-dx, dx, -dy, dy}, q[4] = {a.x - x0, x1 - a.x, a.y - y0, y1 - a.y};
  for (int i = 0; i < 4; ++i) {
    if (p[i] == 0) {
      if (q[i] < 0) return;
      continue;
    }
    const double r = q[i] / p[i];
    // Entering sides raise t0 and leaving sides lower t1. If t0 passes t1, the segment misses the
    // widened surface.
    if (p[i] < 0) t0 = std::max(t0, r);
    else t1 = std::min(t1, r);
    if (t0 > t1) return;
  }
  const MetaPoint s{a.x + t0 * dx, a.y + t0 * dy}, e{a.x + t1 * dx, a.y + t1 * dy};
  // Work is charged by the clipped length times the pen width squared, before drawing, so a spent
  // budget stops the line.
  Spend(uint64_t(std::fabs(e.x - s.x) + std::fabs(e.y - s.y) + 1) * uint64_t(w) * uint64_t(w));
  if (Spent()) return;
  ::MoveToEx(dc_, ClampInt(s.x), ClampInt(s.y), nullptr);
  ::LineTo(dc_, ClampInt(e.x), ClampInt(e.y));
}

void MetaCanvas::StrokeDev(const std::vector<MetaPoint>& dev, bool closed) {
  for (size_t i = 1; i < dev.size() && !Spent(); ++i) DevSegment(dev[i - 1], dev[i]);
  // The closing segment is drawn only when there are more than two points.
  if (closed && dev.size() > 2) DevSegment(dev.back(), dev.front());
}

// A scanline filler: each row is sampled at its centre y + 0.5 against the non-horizontal edges.
// Each edge is stored top-to-bottom, with dir +1 when the figure ran downward. The half-open test
// counts a vertex shared by two edges only once.
void MetaCanvas::FillFigures(const std::vector<std::vector<MetaPoint>>& figures) {
  HBRUSH brush = static_cast<HBRUSH>(GetCurrentObject(dc_, OBJ_BRUSH));
  LOGBRUSH lb{};
  // A null brush, or no brush at all, fills nothing.
  if (!brush || (GetObjectW(brush, sizeof lb, &lb) && lb.lbStyle == BS_NULL)) return;
  struct Edge {
    double x0, y0, x1, y1;
    int dir;
  };
  std::vector<Edge> edges;
  double top = 1e300, bottom = -1e300;
  for (const auto& f : figures) {
    for (size_t i = 0; i < f.size(); ++i) {
      const MetaPoint a = f[i], b = f[(i + 1) % f.size()];
      // One non-finite point abandons the whole fill.
      if (!Finite(a) || !Finite(b)) return;
      if (a.y == b.y) continue;
      edges.push_back(a.y < b.y ? Edge{a.x, a.y, b.x, b.y, 1} : Edge{b.x, b.y, a.x, a.y, -1});
      top = std::min(top, std::min(a.y, b.y));
      bottom = std::max(bottom, std::max(a.y, b.y));
    }
  }
  if (edges.empty()) return;
  // Rows are limited to the surface. A shape wholly above or below it fills nothing.
  const int y0 = std::max(0, int(std::floor(std::clamp(top, -1.0, double(height_)))));
  const int y1 = std::min(int(height_), int(std::ceil(std::clamp(bottom, -1.0, double(height_)))));
  if (y0 >= y1) return;
  // Charged up front by rows times edges, and again afterwards by the pixels filled.
  Spend(uint64_t(y1 - y0) * (edges.size() + 16));
  if (Spent()) return;
  // Fill mode 2 sums the edge directions (nonzero winding). Any other mode counts crossings and
  // fills odd runs.
  const bool winding = map_.polyFillMode == 2;
  std::vector<std::pair<double, int>> cross;
  uint64_t filled = 0;
  for (int y = y0; y < y1; ++y) {
    const double yc = y + 0.5;
    cross.clear();
    for (const Edge& e : edges)
      if (yc >= e.y0 && yc < e.y1) cross.emplace_back(e.x0 + (yc - e.y0) * (e.x1 - e.x0) / (e.y1 - e.y0), e.dir);
    std::sort(cross.begin(), cross.end());
    int wind = 0;
    for (size_t i = 0; i + 1 < cross.size(); ++i) {
      wind += winding ? cross[i].second : 1;
      const bool inside = winding ? wind != 0 : (wind & 1) != 0;
      if (!inside) continue;
      // A pixel is filled when its centre lies between two crossings. Crossings at 2.3 and 5.7
      // give xa = ceil(1.8) = 2 and xb = ceil(5.2) = 6, so pixels 2 to 5 are filled.
      const int xa = int(std::ceil(std::clamp(cross[i].first - 0.5, -1.0, double(width_) + 1)));
      const int xb = int(std::ceil(std::clamp(cross[i + 1].first - 0.5, -1.0, double(width_) + 1)));
      if (xb <= xa) continue;
      const RECT r{std::max(xa, 0), y, std::min(xb, int(width_)), y + 1};
      if (r.right > r.left) {
        FillRect(dc_, &r, brush);
        filled += uint64_t(r.right - r.left);
      }
    }
  }
  Spend(filled / 8);
}

// ---- Drawing ----

bool MetaCanvas::PathRoom(size_t points) {
  // The subtraction form cannot overflow, because pathPoints_ never exceeds the cap. A figure that
  // does not fit is dropped whole.
  if (points > kMaxMetafilePoints - pathPoints_) return false;
  pathPoints_ += points;
  Spend(points);
  return true;
}

// Points are mapped to pixels when they are added, so a mapping change later in the path leaves
// them where they were.
void MetaCanvas::AddToPath(const MetaFigure& pts, bool closed) {
  if (pts.empty() || !PathRoom(pts.size())) return;
  std::vector<MetaPoint> dev;
  dev.reserve(pts.size());
  for (const MetaPoint& p : pts) dev.push_back(ToPixel(p));
  path_.push_back(std::move(dev));
  pathClosed_.push_back(closed);
  figureOpen_ = false;
}

void MetaCanvas::DevShape(MetaFigure dev, bool closed) {
  if (map_.inPath) {
    if (PathRoom(dev.size())) {
      path_.push_back(std::move(dev));
      pathClosed_.push_back(closed);
      // A figure of its own: a line after it starts anew at the current position.
      figureOpen_ = false;
    }
    return;
  }
  // A closed shape is filled first, so its outline is drawn on top.
  if (closed) FillFigures({dev});
  StrokeDev(dev, closed);
}

void MetaCanvas::MoveTo(MetaPoint p) {
  cur_ = p;
  figureOpen_ = false;
}

void MetaCanvas::LineTo(MetaPoint p) {
  if (map_.inPath) {
    // Starts a figure at the current position when none is open. If the path has no room,
    // figureOpen_ stays false and the point is dropped.
    if (!figureOpen_ || path_.empty()) {
      const size_t before = path_.size();
      AddToPath({cur_}, false);
      figureOpen_ = path_.size() > before;
    }
    if (figureOpen_ && PathRoom(1)) path_.back().push_back(ToPixel(p));
  } else {
    DevSegment(ToPixel(cur_), ToPixel(p));
  }
  cur_ = p;
}

void MetaCanvas::Polyline(const MetaFigure& pts) {
  if (pts.size() < 2) return;
  // Inside a path the polyline becomes an open figure of its own.
  if (map_.inPath) return AddToPath(pts, false);
  std::vector<MetaPoint> dev;
  dev.reserve(pts.size());
  for (const MetaPoint& p : pts) dev.push_back(ToPixel(p));
  StrokeDev(dev, false);
}

// Outside a path, all figures are filled in one pass, so overlapping figures combine under the
// fill mode. Each figure is then outlined.
void MetaCanvas::Polygons(const std::vector<MetaFigure>& figures) {
  std::vector<std::vector<MetaPoint>> dev;
  for (const MetaFigure& f : figures) {
    if (map_.inPath) {
      AddToPath(f, true);
      continue;
    }
    std::vector<MetaPoint> d;
    d.reserve(f.size());
    for (const MetaPoint& p : f) d.push_back(ToPixel(p));
    dev.push_back(std::move(d));
  }
  if (map_.inPath) return;
  FillFigures(dev);
  for (const auto& d : dev) StrokeDev(d, true);
}

// The four corners form a single closed figure, drawn through Polygons.
void MetaCanvas::Rect(MetaPoint a, MetaPoint b) {
  Polygons({{a, {b.x, a.y}, b, {a.x, b.y}}});
}

MetaFigure MetaCanvas::EllipsePoints(MetaPoint a, MetaPoint b, double t0, double t1, bool whole) const {
  // Built in pixels, as the raster sees it: angles count counterclockwise on the screen.
  const MetaPoint p = ToPixel(a), q = ToPixel(b);
  MetaFigure out;
  if (!Finite(p) || !Finite(q)) return out;
  const double cx = (p.x + q.x) / 2, cy = (p.y + q.y) / 2, rx = std::fabs(q.x - p.x) / 2, ry = std::fabs(q.y - p.y) / 2;
  if (whole) t0 = 0, t1 = 2 * kPi;
  const double span = t1 - t0;
  // The radius is capped so the point count below cannot overflow an int.
  const double r = std::min(std::max(rx, ry), 1e5);
  // The count grows with radius and span. A full circle of radius 100 gives 100 * 2π / 2 + 4,
  // about 318 segments, always within 8 to 720.
  const int n = std::clamp(int(r * span / 2) + 4, 8, 720);
  for (int i = 0; i <= n; ++i) {
    const double t = t0 + span * i / n;
    out.push_back({cx + rx * std::cos(t), cy - ry * std::sin(t)});
  }
  // The last point of a whole ellipse repeats the first, so it is removed.
  if (whole) out.pop_back();
  return out;
}

void MetaCanvas::Ellipse(MetaPoint a, MetaPoint b) {
  MetaFigure dev = EllipsePoints(a, b, 0, 0, true);
  if (dev.empty()) return;
  DevShape(std::move(dev), true);
}

void MetaCanvas::RoundRect(MetaPoint a, MetaPoint b, double cornerW, double cornerH) {
  const MetaPoint p = ToPixel(a), q = ToPixel(b);
  if (!Finite(p) || !Finite(q)) return;
  const double l = std::min(p.x, q.x), r = std::max(p.x, q.x), t = std::min(p.y, q.y), bo = std::max(p.y, q.y);
  // Each corner radius is half the scaled corner size, limited to half the side. A 20-pixel corner
  // gives ex = 10 and n = 5 + 2 = 7 steps per corner.
  const double ex = std::min(std::fabs(cornerW * ScaleX()) / 2, (r - l) / 2);
  const double ey = std::min(std::fabs(cornerH * ScaleY()) / 2, (bo - t) / 2);
  MetaFigure dev;
  const int n = int(std::clamp(std::max(ex, ey) / 2, 0.0, 88.0)) + 2;
  // Corners counterclockwise from the top right.
  const double cxs[4] = {r - ex, l + ex, l + ex, r - ex}, cys[4] = {t + ey, t + ey, bo - ey, bo - ey};
  for (int c = 0; c < 4; ++c)
    for (int i = 0; i <= n; ++i) {
      const double ang = (c + double(i) / n) * kPi / 2;
      dev.push_back({cxs[c] + ex * std::cos(ang), cys[c] - ey * std::sin(ang)});
    }
  DevShape(std::move(dev), true);
}

MetaFigure MetaCanvas::ArcPoints(MetaPoint a, MetaPoint b, MetaPoint start, MetaPoint end, MetaPoint* centre) const {
  const MetaPoint p = ToPixel(a), q = ToPixel(b), s = ToPixel(start), e = ToPixel(end);
  if (!Finite(p) || !Finite(q) || !Finite(s) || !Finite(e)) return {};
  const double cx = (p.x + q.x) / 2, cy = (p.y + q.y) / 2;
  const double rx = std::max(std::fabs(q.x - p.x) / 2, 1e-9), ry = std::max(std::fabs(q.y - p.y) / 2, 1e-9);
  // Angles are measured in pixels with y flipped. An end angle not past the start gets 2π added,
  // so equal start and end points give a full turn, drawn counterclockwise on screen.
  const double t0 = std::atan2(-(s.y - cy) / ry, (s.x - cx) / rx);
  double t1 = std::atan2(-(e.y - cy) / ry, (e.x - cx) / rx);
  if (t1 <= t0) t1 += 2 * kPi;
  if (centre) *centre = {cx, cy};
  return EllipsePoints(a, b, t0, t1, false);
}

void MetaCanvas::ArcShape(int kind, MetaPoint a, MetaPoint b, MetaPoint start, MetaPoint end) {
  MetaPoint centre{0, 0};
  MetaFigure dev = ArcPoints(a, b, start, end, &centre);
  if (dev.empty()) return;
  // Kind 0 is an open arc and any other kind is closed. Kind 2 adds the centre before closing,
  // which gives a pie.
  if (kind == 2) dev.push_back(centre);
  DevShape(std::move(dev), kind != 0);
}

void MetaCanvas::ArcTo(MetaPoint a, MetaPoint b, MetaPoint start, MetaPoint end) {
  // The arc's ends in logical units: where the radials to start and end meet the ellipse.
  const double cx = (a.x + b.x) / 2, cy = (a.y + b.y) / 2;
  const double rx = std::max(std::fabs(b.x - a.x) / 2, 1e-9), ry = std::max(std::fabs(b.y - a.y) / 2, 1e-9);
  auto onEllipse = [&](MetaPoint r) {
    const double t = std::atan2((r.y - cy) / ry, (r.x - cx) / rx);
    return MetaPoint{cx + rx * std::cos(t), cy + ry * std::sin(t)};
  };
  const MetaPoint from = onEllipse(start), to = onEllipse(end);
  MetaFigure dev = ArcPoints(a, b, start, end, nullptr);
  // The joining line is drawn before the arc, so the arc continues the same figure when inside a
  // path.
  if (dev.empty() || !Finite(from) || !Finite(to)) return;
  // A line from the current position to the arc's start, then the arc in the same figure.
  LineTo(from);
  if (!map_.inPath) {
    StrokeDev(dev, false);
  } else if (figureOpen_ && !path_.empty() && PathRoom(dev.size())) {
    path_.back().insert(path_.back().end(), dev.begin(), dev.end());
  }
  // The current position ends at the arc's end point, in logical units.
  cur_ = to;
}

// Each three points after the first add one cubic segment, flattened into 16 chords. Four control
// points give 17 points. Points left over that do not complete a group of three are ignored.
void MetaCanvas::Bezier(const MetaFigure& pts, bool fromCurrent) {
  MetaFigure ctrl;
  if (fromCurrent) ctrl.push_back(cur_);
  ctrl.insert(ctrl.end(), pts.begin(), pts.end());
  if (ctrl.size() < 4) return;
  MetaFigure flat{ctrl[0]};
  // New segments stop being added once the flattened figure reaches kMaxMetafilePoints.
  for (size_t i = 0; i + 3 < ctrl.size() && flat.size() < kMaxMetafilePoints; i += 3) {
    const MetaPoint p0 = ctrl[i], p1 = ctrl[i + 1], p2 = ctrl[i + 2], p3 = ctrl[i + 3];
    for (int k = 1; k <= 16; ++k) {
      const double t = k / 16.0, u = 1 - t;
      flat.push_back({u * u * u * p0.x + 3 * u * u * t * p1.x + 3 * u * t * t * p2.x + t * t * t * p3.x,
                      u * u * u * p0.y + 3 * u * u * t * p1.y + 3 * u * t * t * p2.y + t * t * t * p3.y});
    }
  }
  // Inside a path, a curve from the current position extends the open figure through LineTo rather
  // than starting a new one.
  if (fromCurrent && map_.inPath) {
    for (size_t i = 1; i < flat.size(); ++i) LineTo(flat[i]);
    return;
  }
  Polyline(flat);
  if (fromCurrent) cur_ = flat.back();
}

void MetaCanvas::Text(MetaPoint at, const std::u16string& textIn, const MetaPoint* opaqueA, const MetaPoint* opaqueB) {
  if (opaqueA && opaqueB) {
    const MetaPoint p = ToPixel(*opaqueA), q = ToPixel(*opaqueB);
    if (Finite(p) && Finite(q)) {
      const RECT r{ClampInt(std::min(p.x, q.x)), ClampInt(std::min(p.y, q.y)), ClampInt(std::max(p.x, q.x)),
                   ClampInt(std::max(p.y, q.y))};
      HBRUSH bk = CreateSolidBrush(GetBkColor(dc_));
      // The opaque box is filled in the background colour, charged by its area limited to the
      // surface size.
      Spend(uint64_t(std::min<int64_t>(int64_t(r.right) - r.left, width_ + 1)) * uint64_t(std::min<int64_t>(int64_t(r.bottom) - r.top, height_ + 1)));
      FillRect(dc_, &r, bk);
      DeleteObject(bk);
    }
  }
  if (textIn.empty() || Spent()) return;
  const std::u16string text = textIn.substr(0, kMaxTextChars);
  const uint32_t align = map_.textAlign;
  // Bit 1 of the alignment draws at the current position and then advances it by the text width.
  const MetaPoint origin = (align & 1) ? cur_ : at;
  MetaPoint p = ToPixel(origin);
  if (!Finite(p)) return;
  SIZE ext{};
  GetTextExtentPoint32W(dc_, text.data(), int(text.size()), &ext);
  TEXTMETRICW tm{};
  GetTextMetricsW(dc_, &tm);
  Spend(uint64_t(std::max<LONG>(ext.cx, 0)) * uint64_t(std::max<LONG>(tm.tmHeight, 1)) + text.size() * 64);
  if (Spent()) return;
  // Horizontal: 6 centres the text and 2 right-aligns it. Vertical: 24 puts the baseline on the
  // point and 8 puts the bottom on it. Otherwise the point is the text's top-left corner.
  if ((align & 6) == 6) p.x -= ext.cx / 2.0;
  else if (align & 2) p.x -= ext.cx;
  if ((align & 24) == 24) p.y -= tm.tmAscent;
  else if (align & 8) p.y -= tm.tmHeight;
  // Text lying wholly off the surface is measured and charged but not drawn.
  if (p.x > width_ || p.y > height_ || p.x + ext.cx < 0 || p.y + tm.tmHeight < 0) return;
  TextOutW(dc_, ClampInt(p.x), ClampInt(p.y), text.data(), int(text.size()));
  if (align & 1) {
    // The current position moves past the text, in logical units.
    const double s = ScaleX();
    if (s > 0) cur_.x += ext.cx / s;
  }
}

void MetaCanvas::PatternFill(MetaPoint a, MetaPoint b, uint32_t rop) {
  const MetaPoint p = ToPixel(a), q = ToPixel(b);
  if (!Finite(p) || !Finite(q)) return;
  const int l = ClampInt(std::min(p.x, q.x)), t = ClampInt(std::min(p.y, q.y));
  const int r = ClampInt(std::max(p.x, q.x)), bo = ClampInt(std::max(p.y, q.y));
  // Clipped to the surface before charging, so a huge rectangle costs only its visible area.
  const int vl = std::clamp(l, 0, int(width_)), vr = std::clamp(r, 0, int(width_));
  const int vt = std::clamp(t, 0, int(height_)), vb = std::clamp(bo, 0, int(height_));
  Spend(uint64_t(vr - vl) * uint64_t(vb - vt));
  if (Spent() || vr <= vl || vb <= vt) return;
  // Only these four operations run. Any other operation that needs no source is drawn as a plain
  // pattern copy.
  if (rop != PATCOPY && rop != BLACKNESS && rop != WHITENESS && rop != DSTINVERT) rop = PATCOPY;
  PatBlt(dc_, vl, vt, vr - vl, vb - vt, rop);
}

void MetaCanvas::StretchDib(Bytes dib, double dx, double dy, double dw, double dh, int sx, int sy, int sw, int sh,
                            uint32_t rop, bool fromBottom) {
  // An operation that does not read the source, or an empty bitmap, becomes a pattern fill of the
  // destination.
  if (!NeedsSource(rop) || dib.empty()) return PatternFill({dx, dy}, {dx + dw, dy + dh}, rop);
  ImageCodec pic;
  if (DecodeDib(pic, dib, false) != ImageStatus::kOk || !pic.IncreaseBpp24()) return;
  const int w = int(pic.GetWidth()), h = int(pic.GetHeight());
  Spend(uint64_t(w) * uint64_t(h));
  LeReader rd(dib);
  // With a header of at least 40 bytes, the sign of the height field says whether rows are stored
  // bottom-up. Shorter headers are treated as bottom-up.
  const bool bottomUp = rd.U32(0) >= 40 ? rd.I32(8) > 0 : true;
  // A source width or height of 0 or less selects the whole picture.
  if (sw <= 0 || sh <= 0) sx = 0, sy = 0, sw = w, sh = h;
  // Flips y for bottom-up sources. With h = 100, sy = 10 and sh = 20, the source starts at row 70
  // of the top-down copy.
  if (fromBottom && bottomUp) sy = int(std::clamp<int64_t>(int64_t(h) - sy - sh, INT32_MIN, INT32_MAX));
  const int64_t cl = std::clamp<int64_t>(sx, 0, w), ct = std::clamp<int64_t>(sy, 0, h);
  const int64_t cr = std::clamp<int64_t>(int64_t(sx) + sw, 0, w), cb = std::clamp<int64_t>(int64_t(sy) + sh, 0, h);
  if (cr <= cl || cb <= ct) return;
  const MetaPoint p = ToPixel({dx, dy}), q = ToPixel({dx + dw, dy + dh});
  if (!Finite(p) || !Finite(q)) return;
  const int l = ClampInt(std::min(p.x, q.x)), t = ClampInt(std::min(p.y, q.y));
  const int r = ClampInt(std::max(p.x, q.x)), b = ClampInt(std::max(p.y, q.y));
  if (r <= l || b <= t) return;
  // Charged by the destination area, limited to the surface and weighted by 4 for stretching.
  Spend(uint64_t(std::min(r - l, int(width_))) * uint64_t(std::min(b - t, int(height_))) * 4);
  if (Spent()) return;
  BITMAPINFO bmi{};
  bmi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  bmi.bmiHeader.biWidth = w;
  bmi.bmiHeader.biHeight = -h;
  bmi.bmiHeader.biPlanes = 1;
  bmi.bmiHeader.biBitCount = 24;
  void* bits = nullptr;
  HBITMAP bm = CreateDIBSection(dc_, &bmi, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (!bm || !bits) {
    if (bm) DeleteObject(bm);
    return;
  }
  // The same 4-byte padding as ImageCodec's 24-bit rows; only the w * 3 bytes of pixels are copied
  // per row.
  const size_t stride = (size_t(w) * 3 + 3) & ~size_t(3);
  for (int y = 0; y < h; ++y) std::memcpy(static_cast<uint8_t*>(bits) + stride * size_t(y), pic.GetRow(uint32_t(y)), size_t(w) * 3);
  HDC src = CreateCompatibleDC(dc_);
  HGDIOBJ old = SelectObject(src, bm);
  // The stretch itself always copies; the record's operation only decided whether the source was
  // read.
  StretchBlt(dc_, l, t, r - l, b - t, src, int(cl), int(ct), int(cr - cl), int(cb - ct), SRCCOPY);
  SelectObject(src, old);
  DeleteDC(src);
  DeleteObject(bm);
}

// ---- Paths ----

void MetaCanvas::BeginPath() {
  // Starting a path discards any earlier one that was not filled or stroked.
  path_.clear();
  pathClosed_.clear();
  pathPoints_ = 0;
  figureOpen_ = false;
  map_.inPath = true;
}

void MetaCanvas::CloseFigure() {
  // Only the last figure is marked closed. The next line then opens a fresh figure.
  if (!pathClosed_.empty()) pathClosed_.back() = true;
  figureOpen_ = false;
}

void MetaCanvas::FillPath(bool fill, bool stroke) {
  // Leaves path mode first, so the fill and strokes draw instead of recording.
  map_.inPath = false;
  if (fill) FillFigures(path_);
  // When filled, every figure is also outlined as closed.
  if (stroke)
    for (size_t i = 0; i < path_.size(); ++i) StrokeDev(path_[i], fill || pathClosed_[i]);
  path_.clear();
  pathClosed_.clear();
  pathPoints_ = 0;
}

void MetafileOutputSize(double naturalW, double naturalH, const DecodeBox& box, uint32_t& w, uint32_t& h) {
  w = h = 0;
  if (!std::isfinite(naturalW) || !std::isfinite(naturalH) || naturalW <= 0 || naturalH <= 0) return;
  // The scale never enlarges and keeps the longer side within kMaxMetafileSide. With a 200 x 200
  // box, a natural size of 4000 x 2000 comes out at most 200 x 100.
  double s = std::min(1.0, kMaxMetafileSide / std::max(naturalW, naturalH));
  if (!box.Full()) s = std::min({s, box.width / naturalW, box.height / naturalH});
  w = uint32_t(std::clamp(std::lround(naturalW * s), 1l, long(kMaxMetafileSide)));
  h = uint32_t(std::clamp(std::lround(naturalH * s), 1l, long(kMaxMetafileSide)));
}

ImageStatus DecodeMetafile(ImageCodec& img, Bytes data, const DecodeBox& box) {
  LeReader r(data);
  // Record type 1 at offset 0 plus the value at offset 40 selects the EMF player. Anything else
  // goes to the WMF player.
  if (r.U32(0) == 1 && r.U32(40) == 0x464D4520) return DecodeEmf(img, data, box);
  return DecodeWmf(img, data, box);
}
