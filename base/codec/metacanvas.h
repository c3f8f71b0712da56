// The surface the metafile players draw on: a white picture on the software raster, the
// mapping from the drawing's logical coordinates to its pixels, the object table, and the
// shapes the raster has no call for (polygon fills, ellipses, arcs) flattened to polygons.
//
// Metafiles are hostile like every picture: coordinates are clamped before they become
// pixels, lines are clipped to the surface before the raster walks them, pens, fonts and the
// save stack are bounded, and every drawing spends from one work budget; a drawing that
// spends it all keeps what was drawn so far.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/codec/codecinternal.h"
#include "platform/paint/gdi.h"

// The longest side a played metafile gets, and the work one drawing may do (pixels filled,
// stamped or blitted, edges walked).
constexpr uint32_t kMaxMetafileSide = 2048;
constexpr uint64_t kMaxMetafileWork = 200'000'000;
// Object table entries, saved states, and points in one shape.
constexpr uint32_t kMaxMetafileObjects = 65536;
constexpr size_t kMaxMetafileSaves = 256;
constexpr size_t kMaxMetafilePoints = 1u << 20;

struct MetaPoint {
  double x, y;
};
using MetaFigure = std::vector<MetaPoint>;

// The logical-to-pixel mapping that SaveDC keeps: world transform, then window to viewport
// (by the mapping mode), then the fixed step from the reference device to the picture.
struct MetaMapping {
  int mapMode = 1;  // MM_TEXT
  double winOrgX = 0, winOrgY = 0, winExtX = 1, winExtY = 1;
  double vpOrgX = 0, vpOrgY = 0, vpExtX = 1, vpExtY = 1;
  double m11 = 1, m12 = 0, m21 = 0, m22 = 1, dx = 0, dy = 0;  // world transform
  int polyFillMode = 1;                                     // ALTERNATE
  uint32_t textAlign = 0;
  bool inPath = false;
};

class MetaCanvas {
 public:
  MetaCanvas() = default;
  MetaCanvas(const MetaCanvas&) = delete;
  MetaCanvas& operator=(const MetaCanvas&) = delete;
  ~MetaCanvas();

  // A white width x height surface.
  ImageStatus Open(uint32_t width, uint32_t height);
  // The surface as a 24-bit picture.
  ImageStatus Finish(ImageCodec& img);

  // The fixed step from reference-device units to pixels (pixel = ref * scale + offset), and
  // how many reference pixels one millimetre has (for the metric mapping modes).
  void SetDeviceStep(double sx, double sy, double ox, double oy) { devSx_ = sx, devSy_ = sy, devOx_ = ox, devOy_ = oy; }
  void SetDeviceResolution(double pxPerMmX, double pxPerMmY) { pxPerMmX_ = pxPerMmX, pxPerMmY_ = pxPerMmY; }
  MetaMapping& Map() { return map_; }
  // Whether the work budget is spent; players stop then.
  bool Spent() const { return work_ > kMaxMetafileWork; }
  void Spend(uint64_t units) { work_ += units; }

  // Logical point to pixel (unclamped) and a logical length to pixels along x and y.
  MetaPoint ToPixel(MetaPoint p) const;
  double ScaleX() const;
  double ScaleY() const;

  // ---- Objects ----
  void SetTableSize(uint32_t n) {
    table_.assign(n, nullptr);
    used_.assign(n, false);
  }
  uint32_t TableSize() const { return uint32_t(table_.size()); }
  // Puts obj (which may be null: an object this player does not draw with, which still holds
  // its slot) into slot index, deleting what was there. False when the index is outside the
  // table.
  bool Put(uint32_t index, HGDIOBJ obj);
  // The lowest free slot (the order 16-bit metafiles fill their table in); -1 when full.
  int FreeSlot() const;
  bool Select(uint32_t index);
  bool SelectStock(uint32_t which);
  void Delete(uint32_t index);
  // Pens and fonts whose sizes are logical lengths; sizes are mapped and bounded here.
  HGDIOBJ MakePen(uint32_t style, double width, COLORREF colour);
  HGDIOBJ MakeBrush(uint32_t style, COLORREF colour);
  HGDIOBJ MakeFont(LOGFONTW lf);
  // A pattern brush drawn as the mean colour of its bitmap (a packed DIB).
  HGDIOBJ MakePatternBrush(Bytes dib);

  // ---- State ----
  void SetTextColour(COLORREF c) { SetTextColor(dc_, c & 0xFFFFFF); }
  void SetBkColour(COLORREF c) { SetBkColor(dc_, c & 0xFFFFFF); }
  void SetBkMode(int mode);
  void SetRop2(int mode);
  void Save();
  void Restore(int level);
  void IntersectClip(MetaPoint a, MetaPoint b);
  void ExcludeClip(MetaPoint a, MetaPoint b);

  // ---- Drawing, in logical coordinates ----
  void MoveTo(MetaPoint p);
  void LineTo(MetaPoint p);
  MetaPoint Current() const { return cur_; }
  void Polyline(const MetaFigure& pts);
  // Filled with the brush by the fill mode and outlined with the pen, each figure closed.
  void Polygons(const std::vector<MetaFigure>& figures);
  void Rect(MetaPoint a, MetaPoint b);
  void RoundRect(MetaPoint a, MetaPoint b, double cornerW, double cornerH);
  void Ellipse(MetaPoint a, MetaPoint b);
  // kind 0 arc, 1 chord, 2 pie; start and end are radial points.
  void ArcShape(int kind, MetaPoint a, MetaPoint b, MetaPoint start, MetaPoint end);
  // The arc of ArcShape joined by a line from the current position to its start; the current
  // position moves to its end.
  void ArcTo(MetaPoint a, MetaPoint b, MetaPoint start, MetaPoint end);
  void Bezier(const MetaFigure& pts, bool fromCurrent);
  // Text at a logical point with the current font and alignment; opaque rectangle optional.
  void Text(MetaPoint at, const std::u16string& text, const MetaPoint* opaqueA, const MetaPoint* opaqueB);
  // A packed DIB stretched from its source rectangle to a logical destination rectangle;
  // rops without a source fill with the brush. fromBottom: the source y counts from the
  // bottom row of a bottom-up bitmap (the DIB calls), not from the top (the blit calls).
  void StretchDib(Bytes dib, double dx, double dy, double dw, double dh, int sx, int sy, int sw, int sh, uint32_t rop,
                  bool fromBottom);
  void PatternFill(MetaPoint a, MetaPoint b, uint32_t rop);

  // ---- Paths ----
  void BeginPath();
  void EndPath() { map_.inPath = false; }
  void CloseFigure();
  void FillPath(bool fill, bool stroke);

 private:
  void FillFigures(const std::vector<std::vector<MetaPoint>>& devFigures);
  void StrokeDev(const std::vector<MetaPoint>& dev, bool closed);
  void DevSegment(MetaPoint a, MetaPoint b);
  MetaFigure EllipsePoints(MetaPoint a, MetaPoint b, double t0, double t1, bool whole) const;
  // The arc counterclockwise from the radial to start to the radial to end, in pixels; centre
  // (where given) gets the ellipse's centre in pixels.
  MetaFigure ArcPoints(MetaPoint a, MetaPoint b, MetaPoint start, MetaPoint end, MetaPoint* centre) const;
  void AddToPath(const MetaFigure& pts, bool closed);
  // A shape already in pixels (ellipse, round rectangle, arc): a figure of the path being
  // built, or else filled (when closed) and outlined at once.
  void DevShape(MetaFigure dev, bool closed);
  // Counts points into the path; false (and nothing counted) past the point cap.
  bool PathRoom(size_t points);

  HDC dc_ = nullptr;
  HBITMAP bitmap_ = nullptr;
  uint8_t* bits_ = nullptr;
  uint32_t width_ = 0, height_ = 0;
  double devSx_ = 1, devSy_ = 1, devOx_ = 0, devOy_ = 0;
  double pxPerMmX_ = 96 / 25.4, pxPerMmY_ = 96 / 25.4;
  MetaMapping map_;
  std::vector<MetaMapping> saved_;
  std::vector<HGDIOBJ> table_;
  std::vector<bool> used_;
  MetaPoint cur_{0, 0};
  std::vector<MetaFigure> path_;  // pixels
  std::vector<bool> pathClosed_;
  size_t pathPoints_ = 0;
  bool figureOpen_ = false;
  uint64_t work_ = 0;
};

// The players: the record walk of each format over a canvas.
ImageStatus DecodeWmf(ImageCodec& img, Bytes data, const DecodeBox& box);
ImageStatus DecodeEmf(ImageCodec& img, Bytes data, const DecodeBox& box);
// The picture size a drawing of naturalW x naturalH pixels is played at: within the side cap,
// and no larger than fitting the box needs.
void MetafileOutputSize(double naturalW, double naturalH, const DecodeBox& box, uint32_t& w, uint32_t& h);
