/*
 * Checks the text layer through its GDI-style calls: which font file each logical face resolves
 * to, how a height becomes metrics, extents, TextOut, the DrawText layout flags, DrawState
 * embossing, family enumeration, the bound on one instance's glyph cache, and drawing from several
 * threads. Most tests draw onto a Surface from paint_test_util.h and judge the result only through
 * Ink, the bounding box of pixels that differ from white. That way they hold for any outlines that
 * keep the asserted proportions. TextSurface keeps a font selected for a test's lifetime and puts
 * the old one back when destroyed. The glyph-cache test instead holds FontLock() itself while it
 * calls FontInstance::Get directly, as that method requires.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "platform/paint/fontcache.h"
#include "platform/paint/tests/paint_test_util.h"

namespace {

constexpr COLORREF kWhite = RGB(255, 255, 255);

// The bounding box of every pixel that differs from `bg` (empty when none).
RECT Ink(const Surface& s, COLORREF bg) {
  // The box starts inverted, with left at the width and right at zero, so the first differing
  // pixel sets all four edges. For example, a single pixel at (3, 2) gives {3, 2, 4, 3}, because
  // right and bottom are exclusive.
  RECT box{s.width, s.height, 0, 0};
  for (int y = 0; y < s.height; ++y)
    for (int x = 0; x < s.width; ++x)
      if (s.At(x, y) != bg) {
        box.left = std::min<LONG>(box.left, x);
        box.top = std::min<LONG>(box.top, y);
        box.right = std::max<LONG>(box.right, x + 1);
        box.bottom = std::max<LONG>(box.bottom, y + 1);
      }
  // When no pixel differs, the inverted box is still empty and is turned into the zero rectangle,
  // so callers can test right or bottom against 0.
  return IsRectEmpty(&box) ? RECT{0, 0, 0, 0} : box;
}

// A Surface with a font selected, a transparent background and black text. The height follows the
// CreateFont rule tested below, where a positive value is the cell and a negative value is the em.
// A failed CreateFont is reported, but construction still goes on.
struct TextSurface : Surface {
  CFont font;
  CFont* oldFont = nullptr;
  TextSurface(int w, int h, int height, const char16_t* face, int weight = FW_NORMAL) : Surface(w, h) {
    EXPECT_TRUE(font.CreateFont(height, 0, 0, 0, weight, 0, 0, 0, ANSI_CHARSET, 3, 2, 2, 0, face));
    oldFont = dc.SelectObject(&font);
    dc.SetBkMode(TRANSPARENT);
    dc.SetTextColor(RGB(0, 0, 0));
  }
  // Selects the previous font back before the CFont member is destroyed. Members are destroyed
  // after the destructor body runs, so the context does not keep a font that is about to be
  // deleted.
  ~TextSurface() { dc.SelectObject(oldFont); }
  void Clear() { dc.FillSolidRect(0, 0, width, height, kWhite); }
  // Copies every pixel row by row, so that whole renders can be compared with ==.
  std::vector<COLORREF> Pixels() const {
    std::vector<COLORREF> p;
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) p.push_back(At(x, y));
    return p;
  }
};

// Each logical face, aliases and a non-Latin name included, must resolve to a path that contains
// the expected file name; on failure the resolved path is printed. The weight also picks the file,
// so FW_BOLD moves Arial to the bold file.
TEST(Fonts, FaceMapResolvesToInstalledFaces) {
  struct Case {
    const char16_t* face;
    const char* file;
  };
  const Case cases[] = {{u"MS Shell Dlg", "LiberationSans-Regular"},
                        {u"MS Sans Serif", "LiberationSans-Regular"},
                        {u"Arial", "LiberationSans-Regular"},
                        {u"Times New Roman", "LiberationSerif-Regular"},
                        {u"Courier New", "LiberationMono-Regular"},
                        {u"Microsoft YaHei", "wqy-microhei"},
                        {u"\u5FAE\u8F6F\u96C5\u9ED1", "wqy-microhei"}};
  for (const Case& c : cases) {
    EXPECT_NE(ResolveFontFile(c.face, FW_NORMAL, false).find(c.file), std::string::npos)
        << ResolveFontFile(c.face, FW_NORMAL, false);
  }
  EXPECT_NE(ResolveFontFile(u"Arial", FW_BOLD, false).find("LiberationSans-Bold"), std::string::npos);
}

// The sign of the height decides what it means. For h = 15, a height of 15 gives tmHeight 15. A
// height of -15 gives an em of 15 and a taller cell, whose internal leading makes up the
// difference to within one pixel.
TEST(Fonts, HeightRuleCellOrEm) {
  for (int h : {10, 15, 19, 32}) {
    TextSurface cell(4, 4, h, u"MS Shell Dlg");
    TEXTMETRICW tm{};
    ASSERT_TRUE(cell.dc.GetTextMetrics(&tm));
    EXPECT_EQ(tm.tmHeight, h) << "a positive height is the cell height";
    EXPECT_EQ(tm.tmAscent + tm.tmDescent, tm.tmHeight);

    TextSurface em(4, 4, -h, u"MS Shell Dlg");
    ASSERT_TRUE(em.dc.GetTextMetrics(&tm));
    EXPECT_GT(tm.tmHeight, h) << "a negative height is the em height; the cell is taller";
    EXPECT_NEAR(tm.tmHeight - tm.tmInternalLeading, h, 1);
  }
}

// An empty string is zero wide but still one full cell high. Each longer prefix of the same text
// must be strictly wider, and the bold weight must be wider still for the same word.
TEST(Text, ExtentGrowsWithTheString) {
  TextSurface s(10, 10, 15, u"Arial");
  SIZE prev = s.dc.GetTextExtent(CString(u""));
  EXPECT_EQ(prev.cx, 0);
  EXPECT_EQ(prev.cy, 15);
  for (const char16_t* t : {u"D", u"Di", u"Dis", u"Disk", u"Disk 0", u"Disk 0 (C:)"}) {
    SIZE sz = s.dc.GetTextExtent(CString(t));
    EXPECT_GT(sz.cx, prev.cx) << std::u16string(t).size();
    EXPECT_EQ(sz.cy, 15);
    prev = sz;
  }
  TextSurface bold(10, 10, 15, u"Arial", FW_BOLD);
  EXPECT_GT(bold.dc.GetTextExtent(CString(u"Recovery")).cx, s.dc.GetTextExtent(CString(u"Recovery")).cx);
}

TEST(Fonts, UnderlineAndItalicChangeTheDrawing) {
  // Draws "Home" on a fresh surface once for each style and returns its ink box. The metrics must
  // also report the requested flags back.
  auto draw = [](BYTE italic, BYTE underline) {
    Surface s(80, 30);
    CFont f;
    EXPECT_TRUE(f.CreateFont(18, 0, 0, 0, FW_NORMAL, italic, underline, 0, 0, 0, 0, 0, 0, u"Arial"));
    CFont* old = s.dc.SelectObject(&f);
    s.dc.SetBkMode(TRANSPARENT);
    s.dc.TextOut(2, 2, CString(u"Home"));
    TEXTMETRICW tm{};
    s.dc.GetTextMetrics(&tm);
    EXPECT_EQ(tm.tmItalic != 0, italic != 0);
    EXPECT_EQ(tm.tmUnderlined != 0, underline != 0);
    s.dc.SelectObject(old);
    return Ink(s, kWhite);
  };
  // An underline adds rows below the lowest letter, so only the bottom edge is compared. Italic
  // shears the letters, so any change of the box counts.
  const RECT plain = draw(0, 0), under = draw(0, 1), slanted = draw(1, 0);
  EXPECT_GT(under.bottom, plain.bottom) << "the underline lies below the letters";
  EXPECT_FALSE(Same(slanted, plain));
}

// The ink from TextOut at (10, 5) must lie inside the cell measured for the same string, with one
// pixel of slack on the right.
TEST(Text, DrawnWhereMeasuredInTheTextColour) {
  TextSurface s(120, 30, 20, u"MS Shell Dlg");
  s.dc.SetTextColor(RGB(200, 0, 0));
  ASSERT_TRUE(s.dc.TextOut(10, 5, CString(u"Hello")));
  SIZE sz = s.dc.GetTextExtent(CString(u"Hello"));
  RECT ink = Ink(s, kWhite);
  EXPECT_FALSE(IsRectEmpty(&ink));
  EXPECT_GE(ink.left, 10);
  EXPECT_LE(ink.right, 10 + sz.cx + 1);
  EXPECT_GE(ink.top, 5);
  EXPECT_LE(ink.bottom, 5 + sz.cy);
  bool sawTextColour = false;
  // Anti-aliased edges are blends, so only fully covered stem pixels can equal the text colour
  // exactly.
  for (int y = ink.top; y < ink.bottom; ++y)
    for (int x = ink.left; x < ink.right; ++x) sawTextColour |= s.At(x, y) == RGB(200, 0, 0);
  EXPECT_TRUE(sawTextColour) << "solid stems carry the exact text colour";

  // Opaque mode fills the text cell with the background colour first.
  s.Clear();
  s.dc.SetBkMode(OPAQUE);
  s.dc.SetBkColor(RGB(0, 0, 255));
  s.dc.TextOut(0, 0, CString(u"Hello"));
  // The opaque cell spans exactly the measured extent: both of its corners are blue, and the first
  // column past it stays white.
  EXPECT_EQ(s.At(0, 0), RGB(0, 0, 255));
  EXPECT_EQ(s.At(sz.cx - 1, sz.cy - 1), RGB(0, 0, 255));
  EXPECT_EQ(s.At(sz.cx, 0), kWhite);
}

TEST(Text, EllipsisShortensALongStringToFit) {
  TextSurface s(400, 30, 15, u"Arial");
  const CString text(u"A rather long file name that cannot fit.docx");
  RECT r{0, 0, 80, 30};
  // The text is far wider than the 80-pixel rectangle. With DT_NOCLIP it runs past 100 pixels,
  // which shows the string is long enough for the ellipsis to matter.
  s.dc.DrawText(text, &r, DT_SINGLELINE | DT_NOCLIP);
  EXPECT_GT(Ink(s, kWhite).right, 100) << "without the flag the text runs on";
  s.Clear();
  s.dc.DrawText(text, &r, DT_SINGLELINE | DT_NOCLIP | DT_END_ELLIPSIS);
  RECT ink = Ink(s, kWhite);
  // With the ellipsis, the shortened text and its dots end inside the rectangle but still fill
  // more than half of it.
  EXPECT_LE(ink.right, 80);
  EXPECT_GT(ink.right, 40) << "as much text as fits, then the dots";
  // A string that fits is left alone.
  s.Clear();
  s.dc.DrawText(CString(u"Short"), &r, DT_SINGLELINE | DT_END_ELLIPSIS);
  // The short word fits, so its ink ends at its own measured extent, within two pixels to allow
  // for the side bearing.
  EXPECT_NEAR(Ink(s, kWhite).right, s.dc.GetTextExtent(CString(u"Short")).cx, 2);
}

// Font instances live for the whole process, and text from found files may ask for any code
// point: the glyphs one instance keeps are bounded, and text still draws after the cache
// started again.
TEST(Fonts, GlyphCacheOfAnInstanceIsBounded) {
  // The font is created through the flat API so that the handle can be cast to GdiFont* and its
  // shared instance inspected directly.
  HFONT font = CreateFontW(-40, 0, 0, 0, FW_NORMAL, 0, 0, 0, 0, 0, 0, 0, 0, u"DejaVu Sans");
  ASSERT_NE(font, nullptr);
  {
    // Get needs FontLock(). The guard's scope closes before TextSurface draws, because the drawing
    // calls take this mutex themselves and std::mutex cannot be locked twice.
    std::lock_guard<std::mutex> g(FontLock());
    FontInstance* fi = GetFontInstance(static_cast<GdiFont*>(font));
    // 6000 consecutive code points are more than the 4096 entries allowed, so the cache must start
    // again at least once. Both the entry count and the byte count are checked after every call,
    // and the byte check allows a margin of 40 * 40 * 4 bytes above 16 MiB.
    for (char32_t c = 0x4E00; c < 0x4E00 + 6000; ++c) {
      fi->Get(c);
      ASSERT_LE(fi->glyphs.size(), 4096u);
      ASSERT_LE(fi->glyphBytes, (16u << 20) + 40u * 40u * 4);
    }
  }
  // Equal logical fonts share one instance, so this draws through the cache that was just
  // restarted.
  TextSurface s(120, 60, -40, u"DejaVu Sans");
  ASSERT_TRUE(s.dc.TextOut(4, 4, CString(u"Ab")));
  const RECT ink = Ink(s, kWhite);
  EXPECT_FALSE(IsRectEmpty(&ink));
  DeleteObject(font);
}

TEST(Text, CjkRendersGlyphsNotBoxes) {
  // Uses a face mapped to a CJK family and a Latin dialog face. For each, two different CJK
  // characters and one unassigned code point must give three different renders, so neither
  // character falls back to the missing-glyph box.
  for (const char16_t* face : {u"Microsoft YaHei", u"MS Shell Dlg"}) {
    auto render = [&](const char16_t* t) {
      TextSurface s(40, 40, 24, face);
      s.dc.TextOut(4, 4, CString(t));
      return s.Pixels();
    };
    const auto shu = render(u"\u6570");   // 数
    const auto ju = render(u"\u636E");    // 据
    const auto none = render(u"\u0378");  // unassigned: the missing-glyph box
    EXPECT_NE(shu, ju);
    EXPECT_NE(shu, none);
    EXPECT_NE(ju, none);
    TextSurface s(10, 10, 24, face);
    // Two CJK characters at height 24 must be more than 30 pixels wide.
    EXPECT_GT(s.dc.GetTextExtent(CString(u"\u6570\u636E")).cx, 30) << "CJK characters are wide";
  }
}

TEST(DrawText, AlignmentAndVerticalCentring) {
  TextSurface s(200, 60, 16, u"MS Shell Dlg");
  RECT r{0, 0, 200, 60};
  const CString t(u"Scan");
  // The expected cell corners come from the rectangle and the measured width. Centred text starts
  // at (200 - cx) / 2 and right-aligned text at 200 - cx. Vertical centring starts at (60 - 16) /
  // 2 = 22, and DT_BOTTOM at 60 - 16 = 44.
  const int cx = s.dc.GetTextExtent(t).cx;
  struct Case {
    UINT fmt;
    int left;  // where the text cell starts
    int top;
  };
  const Case cases[] = {{DT_SINGLELINE, 0, 0},
                        {DT_SINGLELINE | DT_CENTER, (200 - cx) / 2, 0},
                        {DT_SINGLELINE | DT_RIGHT, 200 - cx, 0},
                        {DT_SINGLELINE | DT_VCENTER, 0, (60 - 16) / 2},
                        {DT_SINGLELINE | DT_BOTTOM | DT_RIGHT, 200 - cx, 60 - 16}};
  for (const Case& c : cases) {
    s.Clear();
    s.dc.DrawText(t, &r, c.fmt);
    RECT ink = Ink(s, kWhite);
    // The ink may start a glyph bearing away from its cell, hence the tolerance of 2. Vertically
    // the ink only has to stay within the 16-pixel cell.
    EXPECT_NEAR(ink.left, c.left, 2) << c.fmt;
    EXPECT_GE(ink.top, c.top) << c.fmt;
    EXPECT_LE(ink.bottom, c.top + 16) << c.fmt;
  }
}

TEST(DrawText, CalcRectWordBreakAndEditControl) {
  TextSurface s(100, 100, 16, u"MS Shell Dlg");
  const CString words(u"one two three four five six seven");
  RECT calc{0, 0, 1000, 0};
  // DT_CALCRECT returns the height and widens the rectangle to the widest line without drawing.
  // Here that is one line of 16, exactly as wide as GetTextExtent.
  EXPECT_EQ(s.dc.DrawText(words, &calc, DT_SINGLELINE | DT_CALCRECT), 16);
  EXPECT_EQ(calc.right, s.dc.GetTextExtent(words).cx);
  EXPECT_EQ(calc.bottom, 16);
  EXPECT_EQ(Ink(s, kWhite).right, 0) << "measuring draws nothing";

  RECT narrow{0, 0, 60, 0};
  // Wrapped at 60 pixels, the seven words take at least three lines, and no line is wider than the
  // rectangle.
  int h = s.dc.DrawText(words, &narrow, DT_WORDBREAK | DT_CALCRECT);
  EXPECT_GE(h, 3 * 16) << "wrapped onto several lines";
  EXPECT_LE(narrow.right, 60);

  RECT lines{0, 0, 100, 0};
  // A lone \n and a \r\n pair each end one line, giving 3 * 16 = 48. With DT_SINGLELINE the breaks
  // do not end lines, and the height is 16.
  EXPECT_EQ(s.dc.DrawText(CString(u"a\nb\r\nc"), &lines, DT_CALCRECT), 48);
  RECT single{0, 0, 100, 0};
  EXPECT_EQ(s.dc.DrawText(CString(u"a\nb\r\nc"), &single, DT_CALCRECT | DT_SINGLELINE), 16);

  // An edit control shows only whole lines: 40 pixels hold two of 16.
  RECT box{0, 0, 60, 40};
  s.dc.DrawText(words, &box, DT_WORDBREAK | DT_EDITCONTROL);
  // Two whole lines end at row 32. The third would be only partly visible within 40 rows, so it is
  // dropped.
  EXPECT_LE(Ink(s, kWhite).bottom, 32);
  // Chinese text wraps between characters, without blanks.
  RECT cjk{0, 0, 50, 0};
  // Eight CJK characters contain no blanks, yet they must wrap onto two or more lines within 50
  // pixels.
  EXPECT_GE(s.dc.DrawText(CString(u"\u6570\u636E\u6062\u590D\u6570\u636E\u6062\u590D"), &cjk,
                          DT_WORDBREAK | DT_CALCRECT),
            2 * 16);
  EXPECT_LE(cjk.right, 50);
  // A word longer than the line breaks only in edit-control mode.
  const CString longWord(u"abcdefghijklmnopqrstuvwxyz");
  RECT a{0, 0, 50, 0}, b{0, 0, 50, 0};
  // Without DT_EDITCONTROL the 26-letter word stays whole on one overlong line. With
  // DT_EDITCONTROL it is split across lines.
  EXPECT_EQ(s.dc.DrawText(longWord, &a, DT_WORDBREAK | DT_CALCRECT), 16);
  EXPECT_GT(s.dc.DrawText(longWord, &b, DT_WORDBREAK | DT_EDITCONTROL | DT_CALCRECT), 16);
  // An indented long word breaks inside itself, not at its indent: no empty first line.
  for (UINT breakWords : {0u, UINT(DT_EDITCONTROL)}) {
    TextSurface t(100, 100, 16, u"MS Shell Dlg");
    RECT r{0, 0, 50, 100};
    t.dc.DrawText(CString(u"    ") + longWord, &r, DT_WORDBREAK | breakWords);
    EXPECT_LT(Ink(t, kWhite).top, 16) << breakWords;
  }
}

TEST(DrawText, PrefixesAndClipping) {
  TextSurface s(100, 30, 16, u"MS Shell Dlg");
  RECT calc{0, 0, 100, 0};
  s.dc.DrawText(CString(u"&Open"), &calc, DT_SINGLELINE | DT_CALCRECT);
  // The prefix is stripped, so "&Open" measures the same as "Open". DT_NOPREFIX keeps the '&' as
  // text, and "&&" measures as a single '&'.
  EXPECT_EQ(calc.right, s.dc.GetTextExtent(CString(u"Open")).cx) << "the '&' takes no room";
  RECT raw{0, 0, 100, 0};
  s.dc.DrawText(CString(u"&Open"), &raw, DT_SINGLELINE | DT_CALCRECT | DT_NOPREFIX);
  EXPECT_EQ(raw.right, s.dc.GetTextExtent(CString(u"&Open")).cx);
  RECT amp{0, 0, 100, 0};
  s.dc.DrawText(CString(u"R&&D"), &amp, DT_SINGLELINE | DT_CALCRECT);
  EXPECT_EQ(amp.right, s.dc.GetTextExtent(CString(u"R&D")).cx);

  // The marked letter is underlined below the baseline; the plain text is not.
  TEXTMETRICW tm;
  s.dc.GetTextMetrics(&tm);
  RECT r{0, 0, 100, 30};
  s.dc.DrawText(CString(u"Save"), &r, DT_SINGLELINE);
  const int plainBottom = Ink(s, kWhite).bottom;
  s.Clear();
  s.dc.DrawText(CString(u"&Save"), &r, DT_SINGLELINE);
  // The mark underlines the S, so its ink reaches lower than the plain word. It also reaches below
  // the ascent, which means under the baseline of text drawn at the top.
  EXPECT_GT(Ink(s, kWhite).bottom, plainBottom);
  EXPECT_GT(Ink(s, kWhite).bottom, tm.tmAscent);

  // Without DT_NOCLIP nothing lands outside the rectangle.
  s.Clear();
  // A 20 x 7 rectangle is far smaller than the text; every changed pixel must stay inside it.
  RECT small{10, 5, 30, 12};
  s.dc.DrawText(CString(u"Clipped text"), &small, DT_SINGLELINE);
  RECT ink = Ink(s, kWhite);
  EXPECT_GE(ink.left, 10);
  EXPECT_LE(ink.right, 30);
  EXPECT_GE(ink.top, 5);
  EXPECT_LE(ink.bottom, 12);
}

TEST(DrawState, DisabledTextIsEmbossed) {
  TextSurface s(80, 30, 16, u"MS Sans Serif");
  // The disabled state must paint the highlight and shadow colours and never the context's text
  // colour RGB(1, 2, 3). It must also leave the text colour and background mode as it found them.
  s.dc.FillSolidRect(0, 0, 80, 30, RGB(128, 128, 0));
  s.dc.SetTextColor(RGB(1, 2, 3));
  ASSERT_TRUE(s.dc.DrawState(POINT{4, 4}, SIZE{60, 16}, u"&Group", DSS_DISABLED));
  bool shadow = false, light = false, text = false;
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 80; ++x) {
      COLORREF c = s.At(x, y);
      shadow |= c == GetSysColor(COLOR_BTNSHADOW);
      light |= c == GetSysColor(COLOR_BTNHIGHLIGHT);
      text |= c == RGB(1, 2, 3);
    }
  EXPECT_TRUE(shadow);
  EXPECT_TRUE(light);
  EXPECT_FALSE(text);
  EXPECT_EQ(s.dc.GetTextColor(), RGB(1, 2, 3)) << "the context's colours are restored";
  EXPECT_EQ(s.dc.GetBkMode(), TRANSPARENT);
}

}  // namespace

namespace {

// Records each family name. Any face reported must be TrueType, and returning 1 continues the
// enumeration.
int CollectFaces(const LOGFONTW* lf, const TEXTMETRICW*, DWORD type, LPARAM param) {
  EXPECT_EQ(type, TRUETYPE_FONTTYPE);
  reinterpret_cast<std::vector<std::u16string>*>(param)->push_back(lf->lfFaceName);
  return 1;
}

// Counts the call and returns 0, which ends the enumeration at the first family.
int StopAtFirst(const LOGFONTW*, const TEXTMETRICW*, DWORD, LPARAM param) {
  ++*reinterpret_cast<int*>(param);
  return 0;
}

TEST(Fonts, EnumerationReportsInstalledFamilies) {
  HDC ic = CreateICW(u"DISPLAY", nullptr, nullptr, nullptr);
  std::vector<std::u16string> all;
  LOGFONTW any{};
  any.lfCharSet = DEFAULT_CHARSET;
  // DEFAULT_CHARSET with an empty face name lists every family. The call returns the callback's
  // last result, which is 1 when all families were visited.
  EXPECT_EQ(EnumFontFamiliesExW(ic, &any, CollectFaces, LPARAM(&all), 0), 1);
  auto has = [&](const std::u16string& n) { return std::find(all.begin(), all.end(), n) != all.end(); };
  EXPECT_TRUE(has(u"DejaVu Sans"));
  EXPECT_TRUE(has(u"Liberation Sans"));
  EXPECT_TRUE(has(u"WenQuanYi Micro Hei"));
  // Microsoft YaHei is only mapped onto an installed family, as the face-map test shows, so
  // enumeration must not list it.
  EXPECT_FALSE(has(u"Microsoft YaHei")) << "only faces that are really installed";

  std::vector<std::u16string> one;
  LOGFONTW filter{};
  // A lowercase filter must match its family case-insensitively and report it once, spelled as
  // installed. The zero-initialised LOGFONTW supplies the terminator after the copied name.
  std::u16string name = u"liberation serif";
  std::copy(name.begin(), name.end(), filter.lfFaceName);
  EnumFontFamiliesExW(ic, &filter, CollectFaces, LPARAM(&one), 0);
  EXPECT_EQ(one, std::vector<std::u16string>{u"Liberation Serif"});
  int calls = 0;
  // Stopping early makes the enumeration return 0 after exactly one callback.
  EXPECT_EQ(EnumFontFamiliesExW(ic, &any, StopAtFirst, LPARAM(&calls), 0), 0);
  EXPECT_EQ(calls, 1);
  DeleteDC(ic);
}

}  // namespace

namespace {

// Worker threads draw on their own contexts at the same time (message boxes are painted on
// the thread that shows them); shared stock objects and the glyph cache must hold up.
TEST(Text, ThreadsDrawOnTheirOwnContexts) {
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  // Four threads each create and free 30 contexts, bitmaps and fonts of their own. Each thread
  // uses its own size (14 to 17) and alternates faces, so several instances are built and filled
  // at once under the single FontLock().
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t, &failures] {
      for (int i = 0; i < 30; ++i) {
        HDC dc = CreateCompatibleDC(nullptr);
        HBITMAP bm = CreateCompatibleBitmap(dc, 64, 24);
        HGDIOBJ oldBm = SelectObject(dc, bm);
        HFONT f = CreateFontW(14 + t, 0, 0, 0, FW_NORMAL, 0, 0, 0, 0, 0, 0, 0, 0,
                              t % 2 ? u"Arial" : u"Microsoft YaHei");
        HGDIOBJ oldF = SelectObject(dc, f);
        RECT r{0, 0, 64, 24};
        // DrawTextW returns the drawn height, so 0 or less counts as a failure. Failures are
        // counted atomically and checked after the join.
        if (DrawTextW(dc, u"Scan \u6570\u636E", -1, &r, DT_SINGLELINE | DT_END_ELLIPSIS) <= 0) ++failures;
        // Each object is selected out before it is deleted, which puts the context's original
        // objects back.
        SelectObject(dc, oldF);
        SelectObject(dc, oldBm);
        DeleteObject(f);
        DeleteObject(bm);
        DeleteDC(dc);
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
}

}  // namespace
