// WMF and EMF drawings played onto the raster: the sample drawings (made record by record by
// tests/fixtures/pictures/make_metafiles.py) probed at known pixels, and damaged or hostile
// drawings refused or bounded.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/codec/imagecodec.h"
#include "base/codec/tests/pictures.h"

namespace {

Rgb At(const ImageCodec& img, uint32_t x, uint32_t y) {
  const ImageColor c = img.GetPixelColor(x, y);
  return {c.r, c.g, c.b};
}

void Put16(std::vector<uint8_t>& b, uint16_t v) {
  b.push_back(uint8_t(v));
  b.push_back(uint8_t(v >> 8));
}
void Put32(std::vector<uint8_t>& b, uint32_t v) {
  Put16(b, uint16_t(v));
  Put16(b, uint16_t(v >> 16));
}

// A WMF record: size in words, function, parameters.
void Wrec(std::vector<uint8_t>& b, uint16_t fn, std::initializer_list<int> words) {
  Put32(b, uint32_t(3 + words.size()));
  Put16(b, fn);
  for (int w : words) Put16(b, uint16_t(w));
}

// A placeable WMF of 100 x 100 units at 96 per inch (so 100 x 100 pixels) holding the
// records, with a table of `objects` slots.
std::vector<uint8_t> Wmf(const std::vector<uint8_t>& records, uint16_t objects = 4, int16_t extent = 100) {
  std::vector<uint8_t> b;
  Put32(b, 0x9AC6CDD7);
  Put16(b, 0);
  for (int v : {0, 0, int(extent), int(extent)}) Put16(b, uint16_t(v));
  Put16(b, 96);
  Put32(b, 0);
  Put16(b, 0);
  Put16(b, 1);
  Put16(b, 9);
  Put16(b, 0x0300);
  Put32(b, uint32_t((18 + records.size() + 6) / 2));
  Put16(b, objects);
  Put32(b, 64);
  Put16(b, 0);
  b.insert(b.end(), records.begin(), records.end());
  Wrec(b, 0, {});
  return b;
}

// A solid brush of colour (0x00BBGGRR) into the next free slot, selected as `slot`.
void Brush(std::vector<uint8_t>& r, uint32_t colour, int slot) {
  Wrec(r, 0x02FC, {0, int(colour & 0xFFFF), int(colour >> 16), 0});
  Wrec(r, 0x012D, {slot});
}

TEST(Metafile, SampleDrawingsShowTheirShapesTextAndBitmap) {
  struct Probe {
    uint32_t x, y;
    Rgb colour;
    const char* what;
  };
  const Probe probes[] = {
      {35, 30, {255, 0, 0}, "filled rectangle"},
      {110, 30, {0, 0, 255}, "ellipse centre"},
      {82, 12, {255, 255, 255}, "box corner outside the ellipse"},
      {110, 10, {0, 0, 0}, "ellipse outline"},
      {100, 62, {0, 255, 0}, "wide line"},
      {100, 57, {255, 255, 255}, "above the line"},
      {136, 82, {255, 0, 255}, "bitmap top left"},
      {168, 82, {0, 255, 255}, "bitmap top right"},
      {136, 102, {255, 255, 0}, "bitmap bottom left"},
      {168, 102, {0, 0, 0}, "bitmap bottom right"},
      {15, 120, {0, 128, 128}, "poly-polygon"},
      {35, 120, {255, 255, 255}, "poly-polygon hole"},
      {75, 120, {128, 128, 128}, "inside the clip"},
      {105, 120, {255, 255, 255}, "clipped away"},
      {170, 130, {255, 128, 0}, "drawn after the state is restored"},
  };
  for (const char* file : {"draw.wmf", "draw.emf"}) {
    SCOPED_TRACE(file);
    const std::vector<uint8_t> bytes = LoadPicture(file);
    ASSERT_FALSE(bytes.empty());
    EXPECT_EQ(DetectImageFormat(bytes.data(), bytes.size()), uint32_t(kImageMetafile));
    ImageCodec img;
    ASSERT_TRUE(img.DecodeFromMemory(bytes.data(), uint32_t(bytes.size()), 0));
    EXPECT_EQ(img.GetType(), uint32_t(kImageMetafile));
    EXPECT_EQ(img.GetWidth(), 192u);
    EXPECT_EQ(img.GetHeight(), 144u);
    for (const Probe& p : probes) EXPECT_TRUE(Near(At(img, p.x, p.y), p.colour, 8)) << p.what;
    // "HELLO": dark pixels in the text's box, none just left of it.
    int dark = 0;
    for (uint32_t y = 70; y < 96; ++y)
      for (uint32_t x = 10; x < 110; ++x) dark += At(img, x, y).r < 100;
    EXPECT_GT(dark, 150);
    for (uint32_t y = 70; y < 96; ++y) EXPECT_TRUE(Near(At(img, 5, y), {255, 255, 255}, 0));

    // The thumbnail box: played smaller, same drawing.
    ImageCodec thumb;
    ASSERT_TRUE(thumb.DecodeForBox(bytes.data(), uint32_t(bytes.size()), kImageMetafile, 96, 96));
    EXPECT_EQ(thumb.GetWidth(), 96u);
    EXPECT_EQ(thumb.GetHeight(), 72u);
    EXPECT_TRUE(Near(At(thumb, 17, 15), {255, 0, 0}, 8));
    EXPECT_TRUE(Near(At(thumb, 55, 15), {0, 0, 255}, 8));
  }
}

TEST(Metafile, MappingAndObjectTable) {
  // Window of 1000 units over 100 pixels; an arc, a pie and a round rectangle.
  std::vector<uint8_t> r;
  Wrec(r, 0x020C, {1000, 1000});
  Brush(r, 0x0000FF, 0);
  Wrec(r, 0x02FA, {5, 0, 0, 0, 0});  // null pen, slot 1
  Wrec(r, 0x012D, {1});
  // Pie of the right half of a circle at (250, 250) radius 200: start at the bottom, end at
  // the top, counterclockwise through the right.
  Wrec(r, 0x081A, {50, 250, 450, 250, 450, 450, 50, 50});
  // A round rectangle in the lower right.
  Wrec(r, 0x01F0, {0});
  Brush(r, 0xFF0000, 0);  // lands in slot 0 again
  Wrec(r, 0x061C, {200, 200, 950, 950, 600, 600});
  // Selecting an empty slot or one past the table changes nothing.
  Wrec(r, 0x012D, {3});
  Wrec(r, 0x012D, {999});
  Wrec(r, 0x041B, {990, 990, 960, 960});
  const std::vector<uint8_t> wmf = Wmf(r);
  ImageCodec img;
  ASSERT_TRUE(img.DecodeFromMemory(wmf.data(), uint32_t(wmf.size()), kImageMetafile));
  ASSERT_EQ(img.GetWidth(), 100u);
  EXPECT_TRUE(Near(At(img, 35, 25), {255, 0, 0}, 8));        // right half of the pie
  EXPECT_TRUE(Near(At(img, 15, 25), {255, 255, 255}, 0));    // left half left empty
  EXPECT_TRUE(Near(At(img, 77, 77), {0, 0, 255}, 8));        // round rectangle body
  EXPECT_TRUE(Near(At(img, 60, 60), {255, 255, 255}, 0));    // its rounded corner
  EXPECT_TRUE(Near(At(img, 97, 97), {0, 0, 255}, 8));        // still the blue brush
}

// An EMF record: type, size, 32-bit values.
void Erec(std::vector<uint8_t>& b, uint32_t type, std::initializer_list<int64_t> values, const std::vector<uint8_t>& tail = {}) {
  Put32(b, type);
  Put32(b, uint32_t(8 + 4 * values.size() + ((tail.size() + 3) & ~size_t(3))));
  for (int64_t v : values) Put32(b, uint32_t(v));
  b.insert(b.end(), tail.begin(), tail.end());
  while (b.size() % 4) b.push_back(0);
}

// An EMF of 100 x 100 pixels on a 96 dpi reference device, logical units = pixels.
std::vector<uint8_t> Emf(const std::vector<uint8_t>& records) {
  std::vector<uint8_t> b;
  Erec(b, 1, {0, 0, 99, 99, 0, 0, 2646, 2646, 0x464D4520, 0x10000, 0, 0, 8, 0, 0, 0, 1920, 960, 508, 254});
  b.insert(b.end(), records.begin(), records.end());
  Erec(b, 14, {0, 0, 20});
  return b;
}

uint32_t FloatBits(float f) {
  uint32_t u;
  std::memcpy(&u, &f, 4);
  return u;
}

TEST(Metafile, EmfPathsTransformsAndBlits) {
  std::vector<uint8_t> r;
  // A path of a triangle filled red through the null pen.
  Erec(r, 37, {0x80000008});
  Erec(r, 39, {1, 0, 0x0000FF, 0});
  Erec(r, 37, {1});
  Erec(r, 59, {});
  Erec(r, 27, {5, 5});
  Erec(r, 54, {45, 5});
  Erec(r, 54, {5, 45});
  Erec(r, 61, {});
  Erec(r, 60, {});
  Erec(r, 62, {0, 0, -1, -1});
  // The world transform moves the next rectangle by (50, 50): drawn at (55,55)-(95,95).
  Erec(r, 35, {FloatBits(1), 0, 0, FloatBits(1), FloatBits(50), FloatBits(50)});
  Erec(r, 39, {2, 0, 0x00FF00, 0});
  Erec(r, 37, {2});
  Erec(r, 43, {5, 5, 45, 45});
  Erec(r, 36, {0, 0, 0, 0, 0, 0, 1});  // back to identity
  // A blit of a 1 x 1 blue bitmap to (60,5)-(90,35), and a brush blit with no bitmap.
  std::vector<uint8_t> dib;
  for (uint32_t v : {40u, 1u, 1u}) Put32(dib, v);
  Put16(dib, 1);
  Put16(dib, 24);
  for (int i = 0; i < 6; ++i) Put32(dib, 0);
  dib.insert(dib.end(), {255, 0, 0, 0});
  Erec(r, 77, {0, 0, -1, -1, 60, 5, 30, 30, 0x00CC0020, 0, 0, FloatBits(1), 0, 0, FloatBits(1), 0, 0, 0, 0, 108, 40, 148,
               4, 1, 1},
       dib);
  Erec(r, 76, {0, 0, -1, -1, 5, 60, 30, 30, 0x00F00021, 0, 0});
  const std::vector<uint8_t> emf = Emf(r);
  ImageCodec img;
  ASSERT_TRUE(img.DecodeFromMemory(emf.data(), uint32_t(emf.size()), 0));
  ASSERT_EQ(img.GetWidth(), 100u);
  EXPECT_TRUE(Near(At(img, 12, 12), {255, 0, 0}, 8));        // inside the triangle
  EXPECT_TRUE(Near(At(img, 40, 40), {255, 255, 255}, 0));    // beyond its long side
  EXPECT_TRUE(Near(At(img, 75, 75), {0, 255, 0}, 8));        // the moved rectangle
  EXPECT_TRUE(Near(At(img, 75, 20), {0, 0, 255}, 8));        // the stretched bitmap
  EXPECT_TRUE(Near(At(img, 20, 75), {0, 255, 0}, 8));        // the brush blit
}

// A shape added to a path is a closed figure of its own: a line drawn after it starts at the
// current position (which the shape leaves where it was), not at the shape's last point.
TEST(Metafile, EmfLineAfterAShapeInAPath) {
  for (uint32_t shape : {42u, 44u, 45u}) {  // ellipse, round rectangle, arc
    std::vector<uint8_t> r;
    Erec(r, 59, {});
    Erec(r, 27, {5, 50});
    Erec(r, 54, {20, 50});
    if (shape == 42) Erec(r, 42, {30, 30, 70, 70});
    if (shape == 44) Erec(r, 44, {30, 30, 70, 70, 10, 10});
    if (shape == 45) Erec(r, 45, {30, 30, 70, 70, 70, 50, 70, 50});
    Erec(r, 54, {95, 50});
    Erec(r, 60, {});
    Erec(r, 64, {0, 0, -1, -1});
    const std::vector<uint8_t> emf = Emf(r);
    ImageCodec img;
    ASSERT_TRUE(img.DecodeFromMemory(emf.data(), uint32_t(emf.size()), 0)) << shape;
    EXPECT_TRUE(Near(At(img, 12, 50), {0, 0, 0}, 8)) << shape;      // the first line
    EXPECT_TRUE(Near(At(img, 25, 50), {0, 0, 0}, 8)) << shape;      // the second, from (20,50)
    EXPECT_TRUE(Near(At(img, 50, 40), {255, 255, 255}, 0)) << shape;  // inside the shape
  }
}

// An arc drawn "to" joins the current position to the arc's start, and the next line starts
// at the arc's end.
TEST(Metafile, EmfArcToJoinsTheCurrentPosition) {
  for (bool path : {false, true}) {
    std::vector<uint8_t> r;
    if (path) Erec(r, 59, {});
    Erec(r, 27, {5, 50});
    Erec(r, 55, {30, 30, 70, 70, 90, 50, 50, 10});  // from the right end up to the top
    Erec(r, 54, {50, 5});
    if (path) {
      Erec(r, 60, {});
      Erec(r, 64, {0, 0, -1, -1});
    }
    const std::vector<uint8_t> emf = Emf(r);
    ImageCodec img;
    ASSERT_TRUE(img.DecodeFromMemory(emf.data(), uint32_t(emf.size()), 0)) << path;
    EXPECT_TRUE(Near(At(img, 20, 50), {0, 0, 0}, 8)) << path;        // the line to the arc's start
    EXPECT_TRUE(Near(At(img, 50, 15), {0, 0, 0}, 8)) << path;        // the line from its end
    EXPECT_TRUE(Near(At(img, 30, 25), {255, 255, 255}, 0)) << path;  // no line from (5,50) to (50,5)
  }
}

TEST(Metafile, DamagedDrawingsAreRefusedOrBounded) {
  std::vector<uint8_t> r;
  Brush(r, 0x0000FF, 0);
  Wrec(r, 0x041B, {90, 90, 10, 10});
  const std::vector<uint8_t> good = Wmf(r);
  ImageCodec img;
  ASSERT_TRUE(img.DecodeFromMemory(good.data(), uint32_t(good.size()), 0));

  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    bool decodes;
  };
  std::vector<Case> cases;
  auto with = [&](const char* what, size_t at, std::initializer_list<uint8_t> patch, bool decodes) {
    std::vector<uint8_t> b = good;
    std::copy(patch.begin(), patch.end(), b.begin() + std::ptrdiff_t(at));
    cases.push_back({what, b, decodes});
  };
  with("empty box", 10, {0, 0}, false);
  with("header of a wrong size", 24, {8, 0}, false);
  with("unknown version", 26, {0, 2}, false);
  // The first record claims more words than the file has: nothing is played.
  with("record past the end", 40, {0xFF, 0xFF, 0xFF, 0x7F}, false);
  with("record of zero words", 40, {0, 0, 0, 0}, false);
  cases.push_back({"cut inside the header", std::vector<uint8_t>(good.begin(), good.begin() + 30), false});
  // Cut inside the last drawing record: what came before still shows.
  cases.push_back({"cut in the records", std::vector<uint8_t>(good.begin(), good.end() - 8), true});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ImageCodec out;
    EXPECT_EQ(out.DecodeFromMemory(c.bytes.data(), uint32_t(c.bytes.size()), kImageMetafile), c.decodes);
    EXPECT_EQ(out.IsValid(), c.decodes);
  }

  // Coordinates and sizes at the ends of their range: a line across 64 k units at the widest
  // pen, an ellipse far larger than the picture, a huge font, a text longer than its record,
  // counts past their records, a poly-polygon whose counts overflow.
  std::vector<uint8_t> h;
  Wrec(h, 0x02FA, {0, 32767, 0, 0, 0});  // pen 32767 units wide
  Wrec(h, 0x012D, {0});
  Wrec(h, 0x0214, {-32768, -32768});
  Wrec(h, 0x0213, {32767, 32767});
  Wrec(h, 0x0418, {32767, 32767, -32768, -32768});
  Wrec(h, 0x02FB, {-32768, 0, 0, 0, 700, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  Wrec(h, 0x012D, {1});
  Wrec(h, 0x0521, {30000, 0x4141});
  Wrec(h, 0x0325, {30000, 1, 2});
  Wrec(h, 0x0538, {2, 0xFFFF, 0xFFFF, 1, 2});
  Wrec(h, 0x0F43, {0x20, 0xCC, 0, 2, 2, 0, 0, 100, 100, 0, 0, 40, 0, 0x7FFF, 0x7FFF});
  const std::vector<uint8_t> hostile = Wmf(h, 2, 1000);
  ImageCodec bounded;
  ASSERT_TRUE(bounded.DecodeFromMemory(hostile.data(), uint32_t(hostile.size()), kImageMetafile));
  EXPECT_EQ(bounded.GetWidth(), 1000u);
}

// A drawing that spends the work budget stops there: what came before stays, what comes after
// is not played.
TEST(Metafile, WorkBudgetStopsTheDrawing) {
  std::vector<uint8_t> r;
  Brush(r, 0x0000FF, 0);
  Wrec(r, 0x041B, {60, 60, 0, 0});
  Wrec(r, 0x01F0, {0});
  Brush(r, 0xFF0000, 0);
  for (int i = 0; i < 400; ++i) Wrec(r, 0x0418, {1000, 1000, 0, 0});
  Wrec(r, 0x01F0, {0});
  Brush(r, 0x00FF00, 0);
  Wrec(r, 0x041B, {1000, 1000, 940, 940});
  const std::vector<uint8_t> wmf = Wmf(r, 2, 1000);
  ImageCodec img;
  ASSERT_TRUE(img.DecodeFromMemory(wmf.data(), uint32_t(wmf.size()), 0));
  EXPECT_TRUE(Near(At(img, 20, 20), {255, 0, 0}, 8));
  EXPECT_TRUE(Near(At(img, 500, 500), {0, 0, 255}, 8));
  EXPECT_TRUE(Near(At(img, 980, 980), {255, 255, 255}, 0));
}

TEST(Metafile, DeclaredSizesAreCapped) {
  // A placeable box of 32767 units at 1 unit per inch: 3 million pixels a side, played at the
  // side cap with the aspect kept.
  std::vector<uint8_t> r;
  Brush(r, 0x0000FF, 0);
  Wrec(r, 0x041B, {32767, 32767, 0, 0});
  std::vector<uint8_t> wmf = Wmf(r, 1, 32767);
  wmf[14] = 1;
  wmf[15] = 0;
  wmf[10] = 0xFF;  // 16383 x 32767 units
  wmf[11] = 0x3F;
  std::vector<uint8_t> fixed = wmf;
  ImageCodec img;
  ASSERT_TRUE(img.DecodeFromMemory(fixed.data(), uint32_t(fixed.size()), 0));
  EXPECT_EQ(img.GetWidth(), 1024u);
  EXPECT_EQ(img.GetHeight(), 2048u);
  EXPECT_TRUE(Near(At(img, 500, 1000), {255, 0, 0}, 8));

  // An EMF whose frame is billions of pixels wide, and one whose header claims more bytes than
  // it has or a table of more handles than fit.
  std::vector<uint8_t> emf = LoadPicture("draw.emf");
  ASSERT_GT(emf.size(), 88u);
  std::vector<uint8_t> wide = emf;
  wide[32 + 3] = 0x7F;  // frame right
  ImageCodec big;
  ASSERT_TRUE(big.DecodeFromMemory(wide.data(), uint32_t(wide.size()), 0));
  EXPECT_LE(big.GetWidth(), 2048u);
  EXPECT_GE(big.GetHeight(), 1u);
  std::vector<uint8_t> longHeader = emf;
  longHeader[4] = 0xFC;
  longHeader[5] = 0xFF;
  ImageCodec refused;
  EXPECT_FALSE(refused.DecodeFromMemory(longHeader.data(), uint32_t(longHeader.size()), 0));
  // Records cut anywhere keep the picture's size or fail, never more.
  for (size_t keep = 1; keep < emf.size(); keep += 37) {
    std::vector<uint8_t> cut(emf.begin(), emf.begin() + std::ptrdiff_t(keep));
    ImageCodec part;
    if (part.DecodeFromMemory(cut.data(), uint32_t(cut.size()), 0)) {
      EXPECT_EQ(part.GetWidth(), 192u) << keep;
    } else {
      EXPECT_LT(keep, 88u);
    }
  }
}

}  // namespace
