// Text: measuring, drawing a run of glyphs with grey anti-aliasing, TextOut, DrawText with its
// layout flags, and disabled text through DrawState.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/paint/fontcache.h"
#include "platform/paint/gdi.h"

namespace {

// Blends the colour c over the destination d with coverage a in 0..255. It divides by 255 with
// rounding, using only shifts. Full coverage keeps c exactly: c = 200 and a = 255 give x = 51000,
// then 51128 + 199 = 51327, and 51327 >> 8 = 200. Likewise a = 0 returns d unchanged.
inline BYTE Mix(BYTE d, BYTE c, unsigned a) {
  const unsigned x = c * a + d * (255 - a);
  return BYTE((x + 128 + ((x + 128) >> 8)) >> 8);
}

// Converts UTF-16 to code points. A high surrogate followed by a low one combines into one code
// point; for example, D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. An unpaired
// surrogate is passed through as its own value.
std::u32string Decode(std::u16string_view s) {
  std::u32string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char32_t c = s[i];
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] < 0xE000) {
      c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    }
    out.push_back(c);
  }
  return out;
}

// One line of text with, per character, whether a '&' prefix marked it.
struct Line {
  std::u32string chars;
  // Runs parallel to chars but may be shorter: TextOut leaves it empty, and DrawRun checks the
  // size before reading it.
  std::vector<bool> marked;
  // Set by DrawTextW after ellipsis handling, and used for alignment and the opaque background.
  int width = 0;
};

// Width in pixels, held below 2^30 however long the text.
int Measure(FontInstance* fi, const std::u32string& s) {
  // The sum is kept in 64 bits and stops at 2^30, so adding it to a coordinate stays within int
  // range.
  int64_t w = 0;
  for (char32_t c : s) {
    w += fi->Get(c).advance;
    if (w >= (1 << 30)) return 1 << 30;
  }
  return int(w);
}

// Draws one run with its top-left cell corner at device (x, y), clipped to `clip` (device).
void DrawRun(GdiDc* dc, FontInstance* fi, int x, int y, const Line& line, COLORREF color, const RECT& clip) {
  GdiBitmap* bm = dc->s.bitmap;
  // There is nothing to paint without a bitmap or on an information-only context. Measuring still
  // works elsewhere.
  if (!bm || dc->infoOnly) return;
  const BYTE cr = GetRValue(color), cg = GetGValue(color), cb = GetBValue(color);
  // Glyph rows are placed from the baseline, which lies ascent rows below the top of the cell.
  const int baseline = y + fi->ascent;
  // A solid fill for underlines and strike-outs, cut first to `clip` and then to each clip
  // rectangle of the context.
  auto fill = [&](RECT r) {
    RECT c;
    if (!IntersectRect(&c, &r, &clip)) return;
    ForEachClipRect(dc, c, [&](const RECT& cr2) {
      const int db = bm->Bytes();
      for (int yy = cr2.top; yy < cr2.bottom; ++yy) {
        uint8_t* p = bm->Row(yy) + size_t(cr2.left) * size_t(db);
        for (int xx = cr2.left; xx < cr2.right; ++xx, p += db) PutPixel(p, db, cr, cg, cb);
      }
    });
  };
  int pen = x;
  // Stops once the pen passes the right clip edge (or the bitmap edge) by more than the widest
  // glyph, since no later glyph can reach back into view. Glyphs to the left of the clip are still
  // walked for their advances.
  const int stop = std::min<int>(clip.right, bm->width) + fi->maxCharWidth;  // glyphs may reach back
  for (size_t i = 0; i < line.chars.size() && pen < stop; ++i) {
    const Glyph& g = fi->Get(line.chars[i]);
    if (g.width > 0) {
      const int gx = pen + g.left, gy = baseline - g.top;
      RECT gr{gx, gy, gx + g.width, gy + g.height};
      RECT c;
      if (IntersectRect(&c, &gr, &clip)) {
        ForEachClipRect(dc, c, [&](const RECT& r) {
          const int db = bm->Bytes();
          for (int yy = r.top; yy < r.bottom; ++yy) {
            uint8_t* p = bm->Row(yy) + size_t(r.left) * size_t(db);
            // The glyph bitmap holds width bytes per row, so this points at row yy - gy and column
            // r.left - gx.
            const uint8_t* a = g.coverage.data() + size_t(yy - gy) * size_t(g.width) + size_t(r.left - gx);
            for (int xx = r.left; xx < r.right; ++xx, p += db, ++a) {
              // Zero coverage leaves the pixel untouched.
              if (*a == 0) continue;
              // Bytes are written in the order blue, green, red. With four bytes per pixel, the
              // fourth byte is set to 0.
              p[0] = Mix(p[0], cb, *a);
              p[1] = Mix(p[1], cg, *a);
              p[2] = Mix(p[2], cr, *a);
              if (db == 4) p[3] = 0;
            }
          }
        });
      }
    }
    // A '&'-marked character gets its own underline, as wide as its advance.
    if (i < line.marked.size() && line.marked[i]) {
      const int uy = baseline + fi->underlinePos;
      fill(RECT{pen, uy, pen + g.advance, uy + fi->underlineThick});
    }
    pen += g.advance;
  }
  // Underline and strike-out span the whole run, from x to the final pen position. The strike-out
  // sits a third of the ascent above the baseline and uses the underline thickness.
  if (fi->underline) {
    const int uy = baseline + fi->underlinePos;
    fill(RECT{x, uy, pen, uy + fi->underlineThick});
  }
  if (fi->strikeOut) {
    const int sy = baseline - fi->ascent / 3;
    fill(RECT{x, sy, pen, sy + fi->underlineThick});
  }
}

// A clip that excludes nothing. It stays at half the int32 range so that adding offsets to it
// cannot overflow.
RECT Unbounded() { return RECT{INT32_MIN / 2, INT32_MIN / 2, INT32_MAX / 2, INT32_MAX / 2}; }

// Splits text into lines and strips '&' prefixes ("&&" is a plain '&').
std::vector<Line> SplitLines(const std::u32string& text, bool prefixes, bool single) {
  // There is always at least one line, so empty text still yields one empty line.
  std::vector<Line> lines(1);
  for (size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    if (!single && (c == U'\r' || c == U'\n')) {
      // A \r\n pair is one break, and so is a lone \r or \n. In single-line mode these characters
      // are kept as text.
      if (c == U'\r' && i + 1 < text.size() && text[i + 1] == U'\n') ++i;
      lines.emplace_back();
      continue;
    }
    bool mark = false;
    // A '&' marks the character after it, and "&&" gives a plain, unmarked '&'. So "&Open" yields
    // "Open" with the O marked, and "R&&D" yields "R&D". A lone '&' at the end is dropped.
    if (prefixes && c == U'&') {
      if (i + 1 >= text.size()) break;
      c = text[++i];
      mark = c != U'&';
    }
    lines.back().chars.push_back(c);
    lines.back().marked.push_back(mark);
  }
  return lines;
}

bool IsSpace(char32_t c) { return c == U' ' || c == U'\t'; }
bool BreaksAlone(char32_t c) { return c >= 0x2E80; }  // CJK text may break between any two characters

// Breaks one line into lines no wider than `width` at blanks (and, with `breakWords`, inside
// words that are wider than a line on their own).
void WrapLine(FontInstance* fi, const Line& in, int width, bool breakWords, std::vector<Line>& out) {
  // Worked example with 8-pixel characters and width 50, on "one two three". At the 'o' of "two"
  // the width would reach 56, so the line breaks at the blank after "one". "two" follows the same
  // way, and "three" fits in 40, giving three lines.
  const auto& s = in.chars;
  size_t start = 0;
  // An empty paragraph stays an empty line, so blank lines keep their height.
  if (s.empty()) {
    out.push_back(in);
    return;
  }
  while (start < s.size()) {
    int64_t w = 0;
    size_t i = start, lastBreak = std::u32string::npos;
    // The blanks that indent a line are no place to break it: a long word after them would
    // leave an empty line behind.
    bool ink = false;
    // Scans while the text fits and notes the last break point. A break point is a blank after
    // ink, or the boundary next to a character at or above 0x2E80.
    for (; i < s.size(); ++i) {
      if (IsSpace(s[i])) {
        if (ink) lastBreak = i;
      } else {
        if (i > start && (BreaksAlone(s[i]) || BreaksAlone(s[i - 1]))) lastBreak = i;
        ink = true;
      }
      const int adv = fi->Get(s[i]).advance;
      // Only a non-blank character can overflow, so trailing blanks may hang past the edge. The
      // first character of each line is always taken, so every line holds at least one.
      if (w + adv > width && !IsSpace(s[i]) && i > start) break;
      w += adv;
    }
    size_t end = i, next = i;
    if (i < s.size()) {
      // The last break point is preferred. Failing that, without breakWords the word is kept whole
      // up to its end, and with breakWords the line ends at the character that overflowed.
      if (lastBreak != std::u32string::npos && lastBreak > start) {
        end = lastBreak;
        next = lastBreak;
      } else if (!breakWords) {
        // A word longer than the line stays whole; the line ends after it.
        while (end < s.size() && !IsSpace(s[end])) ++end;
        next = end;
      }
    }
    while (next < s.size() && IsSpace(s[next])) ++next;
    size_t trimmed = end;
    while (trimmed > start && IsSpace(s[trimmed - 1])) --trimmed;
    Line l;
    l.chars = s.substr(start, trimmed - start);
    l.marked.assign(in.marked.begin() + ptrdiff_t(start), in.marked.begin() + ptrdiff_t(trimmed));
    out.push_back(std::move(l));
    if (next <= start) next = start + 1;  // always progress
    start = next;
  }
}

// Shortens a line to fit `width` with "..." at its end.
void AddEllipsis(FontInstance* fi, Line& l, int width, bool force) {
  // A line that fits is left alone unless force is set. Otherwise characters are dropped from the
  // end until the rest plus "..." fits. If even the dots do not fit, the line becomes just "...".
  // With force, the dots are added even to a line that fits.
  if (!force && Measure(fi, l.chars) <= width) return;
  const int dots = Measure(fi, U"...");
  size_t n = l.chars.size();
  int w = Measure(fi, l.chars);
  while (n > 0 && w + dots > width) w -= fi->Get(l.chars[--n]).advance;
  l.chars.resize(n);
  l.marked.resize(n);
  l.chars += U"...";
  // The dots are never marked, so they get no prefix underline.
  l.marked.resize(l.chars.size(), false);
}

std::u16string_view TextView(const char16_t* text, int count) {
  // A negative count means NUL-terminated text, and null text gives an empty view.
  if (!text) return {};
  return count < 0 ? std::u16string_view(text) : std::u16string_view(text, size_t(count));
}

}  // namespace

BOOL GetTextExtentPoint32W(HDC h, const char16_t* text, int count, SIZE* size) {
  GdiDc* dc = LiveDc(h);
  // A negative count is refused here, while DrawTextW accepts it as NUL-terminated text.
  if (!dc || !size || count < 0 || (count > 0 && !text)) return FALSE;
  std::lock_guard<std::mutex> g(FontLock());
  FontInstance* fi = GetFontInstance(dc->s.font);
  size->cx = Measure(fi, Decode(TextView(text, count)));
  // The height is always the full cell, ascent + descent, even for an empty string.
  size->cy = fi->Height();
  return TRUE;
}

BOOL TextOutW(HDC h, int x, int y, const char16_t* text, int count) {
  GdiDc* dc = LiveDc(h);
  if (!dc || count < 0 || (count > 0 && !text)) return FALSE;
  std::lock_guard<std::mutex> g(FontLock());
  FontInstance* fi = GetFontInstance(dc->s.font);
  Line line;
  line.chars = Decode(TextView(text, count));
  const int dx = DevX(dc, x), dy = DevY(dc, y);
  // Opaque mode first fills the measured cell, the text width by Height(), with the background
  // colour.
  if (dc->s.bkMode == OPAQUE) {
    const int w = Measure(fi, line.chars);
    RECT cell{dx, dy, dx + w, dy + fi->Height()};
    const COLORREF bk = dc->s.bkColor;
    GdiBitmap* bm = dc->s.bitmap;
    ForEachClipRect(dc, cell, [&](const RECT& r) {
      const int db = bm->Bytes();
      for (int yy = r.top; yy < r.bottom; ++yy) {
        uint8_t* p = bm->Row(yy) + size_t(r.left) * size_t(db);
        for (int xx = r.left; xx < r.right; ++xx, p += db) PutPixel(p, db, GetRValue(bk), GetGValue(bk), GetBValue(bk));
      }
    });
  }
  // TextOut has no rectangle, so only the context's own clip rectangles limit the drawing.
  DrawRun(dc, fi, dx, dy, line, dc->s.textColor, Unbounded());
  return TRUE;
}

int DrawTextW(HDC h, const char16_t* text, int count, RECT* r, UINT format) {
  GdiDc* dc = LiveDc(h);
  // A count of 0 with null text is accepted and treated as empty.
  if (!dc || !r || (count != 0 && !text)) return 0;
  std::lock_guard<std::mutex> g(FontLock());
  FontInstance* fi = GetFontInstance(dc->s.font);
  const bool single = format & DT_SINGLELINE;
  // Sizes of the rectangle, held in range so that the layout sums cannot overflow.
  auto span = [](LONG a, LONG b) { return int(std::clamp<int64_t>(int64_t(b) - a, -(1 << 30), 1 << 30)); };
  const int width = span(r->left, r->right);
  const int rectH = span(r->top, r->bottom);
  const int lineH = fi->Height();
  std::u32string chars = Decode(TextView(text, count));
  // Empty text draws nothing. With DT_CALCRECT the rectangle collapses to its top-left corner.
  if (chars.empty()) {
    if (format & DT_CALCRECT) {
      r->right = r->left;
      r->bottom = r->top;
    }
    return 0;
  }
  // Prefixes are stripped before wrapping and measuring, so a '&' takes no width.
  std::vector<Line> paragraphs = SplitLines(chars, !(format & DT_NOPREFIX), single);
  std::vector<Line> lines;
  if ((format & DT_WORDBREAK) && !single) {
    for (const Line& p : paragraphs) WrapLine(fi, p, width, format & DT_EDITCONTROL, lines);
  } else {
    lines = std::move(paragraphs);  // a single line never wraps; it is clipped or shortened
  }

  // Only measures. The right edge becomes left plus the widest line, and the bottom becomes top
  // plus lineH for each line, both capped at INT32_MAX; the returned height is lineH times the
  // line count. For example, "a\nb\r\nc" at 16 gives three lines and 48.
  if (format & DT_CALCRECT) {
    int maxW = 0;
    for (Line& l : lines) maxW = std::max(maxW, Measure(fi, l.chars));
    r->right = LONG(std::min<int64_t>(int64_t(r->left) + maxW, INT32_MAX));
    r->bottom = LONG(std::min<int64_t>(int64_t(r->top) + int64_t(lineH) * int64_t(lines.size()), INT32_MAX));
    return lineH * int(lines.size());
  }

  // An edit control shows no partly visible last line; the last whole one ends in "..."
  // when text was cut off and the ellipsis was asked for.
  if ((format & DT_EDITCONTROL) && !single && lineH > 0) {
    // At least one line is kept, even when the rectangle is shorter than a line. With rectH 40 and
    // lineH 16, 40 / 16 = 2 lines are kept.
    size_t fit = size_t(std::max(1, rectH / lineH));
    if (lines.size() > fit) {
      lines.resize(fit);
      if (format & DT_END_ELLIPSIS) AddEllipsis(fi, lines.back(), width, true);
    }
  }
  if (format & DT_END_ELLIPSIS) {
    // Every remaining line that is wider than the rectangle is shortened too, wrapped lines
    // included.
    for (Line& l : lines) AddEllipsis(fi, l, width, false);
  }
  for (Line& l : lines) l.width = Measure(fi, l.chars);

  const int total = lineH * int(lines.size());
  int64_t y = r->top;
  // Vertical placement applies only to single lines. Centring puts the cell at top + (rectH -
  // lineH) / 2, so 60 and 16 give 22. DT_BOTTOM puts it at bottom - lineH.
  if (single && (format & DT_VCENTER)) y = int64_t(r->top) + (rectH - lineH) / 2;
  else if (single && (format & DT_BOTTOM)) y = int64_t(r->bottom) - lineH;
  const RECT dev = DevRect(dc, r->left, r->top, r->right, r->bottom);
  // Without DT_NOCLIP, both the background and the glyphs are cut to the rectangle in device
  // coordinates.
  const RECT clip = (format & DT_NOCLIP) ? Unbounded() : dev;
  GdiBitmap* bm = dc->s.bitmap;
  for (size_t i = 0; i < lines.size(); ++i) {
    const Line& l = lines[i];
    int64_t x = r->left;
    // Each line is placed by its own width: centred lines start at left + (width - l.width) / 2,
    // and right-aligned lines at right - l.width.
    if (format & DT_CENTER) x = int64_t(r->left) + (width - l.width) / 2;
    else if (format & DT_RIGHT) x = int64_t(r->right) - l.width;
    const int64_t ly = y + int64_t(i) * lineH;
    const int dx = DevX(dc, x), dy = DevY(dc, ly);
    // The opaque fill covers only this line's own cell, cut to the clip, and is skipped when there
    // is no bitmap.
    if (dc->s.bkMode == OPAQUE && bm) {
      RECT cell{dx, dy, dx + l.width, dy + lineH}, c;
      const COLORREF bk = dc->s.bkColor;
      if (IntersectRect(&c, &cell, &clip)) {
        ForEachClipRect(dc, c, [&](const RECT& cr) {
          const int db = bm->Bytes();
          for (int yy = cr.top; yy < cr.bottom; ++yy) {
            uint8_t* p = bm->Row(yy) + size_t(cr.left) * size_t(db);
            for (int xx = cr.left; xx < cr.right; ++xx, p += db) PutPixel(p, db, GetRValue(bk), GetGValue(bk), GetBValue(bk));
          }
        });
      }
    }
    DrawRun(dc, fi, dx, dy, l, dc->s.textColor, clip);
  }
  // With vertical placement, the result is the bottom of the text measured from the rectangle's
  // top, for example 22 + 16 = 38. Otherwise it is the height of all lines.
  if (single && (format & (DT_VCENTER | DT_BOTTOM))) return int(y - r->top + lineH);
  return total;
}

BOOL DrawStateW(HDC h, HBRUSH fore, DRAWSTATEPROC proc, LPARAM data, WPARAM len, int x, int y,
                int cx, int cy, UINT flags) {
  (void)fore;
  (void)cx;
  (void)cy;
  GdiDc* dc = LiveDc(h);
  const UINT type = flags & 0x000F;
  // The low four bits of flags select the kind of data. Only text kinds without a callback are
  // drawn, and fore, cx and cy are unused.
  if (!dc || proc || (type != DST_TEXT && type != DST_PREFIXTEXT) || !data) return FALSE;
  const auto* text = reinterpret_cast<const char16_t*>(data);
  // A zero length means NUL-terminated text.
  const int n = len == 0 ? -1 : int(len);
  // A zero-size rectangle with DT_NOCLIP puts the top-left of the text cell at (x, y) with no
  // clipping. Only DST_PREFIXTEXT handles '&'.
  const UINT fmt = DT_SINGLELINE | DT_NOCLIP | (type == DST_TEXT ? DT_NOPREFIX : 0);
  const int oldMode = SetBkMode(h, TRANSPARENT);
  const COLORREF oldColor = GetTextColor(h);
  RECT r{x, y, x, y};
  if (flags & DSS_DISABLED) {
    // Embossed: a light copy one pixel down and right, the shadow colour on top.
    RECT lit{x + 1, y + 1, x + 1, y + 1};
    // The highlight is drawn first, so the shadow copy drawn at (x, y) afterwards covers it where
    // they overlap. Only a one-pixel edge of highlight stays visible.
    SetTextColor(h, GetSysColor(COLOR_BTNHIGHLIGHT));
    DrawTextW(h, text, n, &lit, fmt);
    SetTextColor(h, GetSysColor(COLOR_BTNSHADOW));
  }
  DrawTextW(h, text, n, &r, fmt);
  // Restores the caller's text colour and background mode, so the context looks unchanged
  // afterwards.
  SetTextColor(h, oldColor);
  SetBkMode(h, oldMode);
  return TRUE;
}
