// The date-time picker ("SysDateTimePick32"): a date (and time) shown in a format of fields
// (the short and long date, the time, or a format the program sets), each field edited from
// the keyboard (arrows step it, digits type it), a spin at the right edge that steps the
// chosen field, and with DTS_SHOWNONE a check box that says whether there is a date at all.
// Every change the user makes goes to the parent as DTN_DATETIMECHANGE; changes the program
// makes through DTM_SETSYSTEMTIME do not. There is no calendar drop-down.
#include <algorithm>
#include <string>
#include <vector>

#include "platform/wintime.h"
#include "platform/wnd/ctlutil.h"
#include "platform/wnd/wndobj.h"

namespace {

// Widths in pixels: the spin at the right edge, the check-box column on the left, and the left
// margin used without one.
constexpr int kSpinWidth = 16;
constexpr int kCheckWidth = 18;
constexpr int kPad = 3;

// DayName is shown but never edited, since it follows from the date.
enum class Field { Literal, Day, DayName, Month, Year, Hour24, Hour12, Minute, Second, AmPm };

struct Segment {
  Field field = Field::Literal;
  // `width` is the number of repeated picture letters. `literal` is used only by Literal segments.
  int width = 0;      // letters in the picture: d, dd, ddd ...
  std::u16string literal;
};

// `current` indexes `segs` and is −1 when the format has no editable field. `typed` holds the
// digits typed since that field was chosen. `hasMin` and `hasMax` say whether `minTime` and
// `maxTime` apply.
struct DateTimeState : WindowData {
  SYSTEMTIME st{};
  bool valid = true;  // false: the check box is clear (GDT_NONE)
  std::u16string format;  // empty: from the style
  std::vector<Segment> segs;
  int current = -1;   // the segment being edited
  std::u16string typed;  // digits typed into it so far
  bool focus = false;
  HFONT font = nullptr;
  bool hasMin = false, hasMax = false;
  SYSTEMTIME minTime{}, maxTime{};
};

std::shared_ptr<DateTimeState> State(HWND h) { return EnsureWindowData<DateTimeState>(h); }

// Indexed by wMonth − 1 and by DayOfWeek's result.
const char16_t* const kMonths[] = {u"January", u"February", u"March",     u"April",   u"May",      u"June",
                                   u"July",    u"August",   u"September", u"October", u"November", u"December"};
const char16_t* const kDays[] = {u"Sunday", u"Monday", u"Tuesday", u"Wednesday", u"Thursday", u"Friday", u"Saturday"};

// Gregorian rule: 1900 is not a leap year and 2000 is.
bool Leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }
int DaysIn(int y, int m) {
  static const int d[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // `m` must be 1..12.
  return m == 2 && Leap(y) ? 29 : d[m - 1];
}

// 0 = Sunday, by Zeller's congruence on the proleptic Gregorian calendar.
int DayOfWeek(int y, int m, int d) {
  // January and February count as months 13 and 14 of the year before. Worked example for
  // 2024-01-01: m = 13, y = 2023, k = 23, j = 20, so h = (1 + 36 + 23 + 5 + 5 + 100) % 7 = 2. Then
  // (2 + 6) % 7 = 1, which is Monday.
  if (m < 3) m += 12, y -= 1;
  const int k = y % 100, j = y / 100;
  const int h = (d + 13 * (m + 1) / 5 + k + k / 4 + j / 4 + 5 * j) % 7;  // 0 = Saturday
  return (h + 6) % 7;
}

bool ValidTime(const SYSTEMTIME& t) {
  // Accepts years 1601..9999 and a day within its month. wDayOfWeek is not checked.
  return t.wYear >= 1601 && t.wYear <= 9999 && t.wMonth >= 1 && t.wMonth <= 12 && t.wDay >= 1 &&
         t.wDay <= DaysIn(t.wYear, t.wMonth) && t.wHour < 24 && t.wMinute < 60 && t.wSecond < 60 &&
         t.wMilliseconds < 1000;
}

int64_t Key(const SYSTEMTIME& t) {
  // A mixed-radix key (13 for months, 32 for days) whose order is the order of dates. It is not a
  // count of seconds, so it is good only for comparing. Milliseconds are left out.
  return ((((int64_t(t.wYear) * 13 + t.wMonth) * 32 + t.wDay) * 24 + t.wHour) * 60 + t.wMinute) * 60 + t.wSecond;
}

// A run of one letter becomes one segment whose width is the run's length. Unknown characters and
// quoted text build literal segments, and neighbouring literals merge into one. For example, "MMMM
// d, yyyy" gives Month(4), " ", Day(1), ", ", Year(4).
std::vector<Segment> Parse(const std::u16string& f) {
  std::vector<Segment> out;
  auto literal = [&](char16_t c) {
    if (out.empty() || out.back().field != Field::Literal) out.push_back(Segment{});
    out.back().literal += c;
  };
  for (size_t i = 0; i < f.size();) {
    const char16_t c = f[i];
    if (c == u'\'') {
      // A quoted literal; two quotes stand for one.
      size_t j = i + 1;
      if (j < f.size() && f[j] == u'\'') {
        literal(u'\'');
        i += 2;
        continue;
      }
      while (j < f.size() && f[j] != u'\'') literal(f[j++]);
      // Skips the closing quote. An unclosed quote takes the rest of the format as literal text.
      i = j + 1;
      continue;
    }
    size_t n = 1;
    while (i + n < f.size() && f[i + n] == c) ++n;
    Segment s;
    s.width = int(n);
    switch (c) {
      case u'd': s.field = n >= 3 ? Field::DayName : Field::Day; break;
      case u'M': s.field = Field::Month; break;
      case u'y': s.field = Field::Year; break;
      case u'H': s.field = Field::Hour24; break;
      case u'h': s.field = Field::Hour12; break;
      case u'm': s.field = Field::Minute; break;
      case u's': s.field = Field::Second; break;
      case u't': s.field = Field::AmPm; break;
      default:
        for (size_t k = 0; k < n; ++k) literal(c);
        i += n;
        continue;
    }
    out.push_back(s);
    i += n;
  }
  return out;
}

// Decimal digits, zero-filled on the left to `width` and never cut: Pad(7, 2) is "07" and Pad(123,
// 2) is "123".
std::u16string Pad(int v, int width) {
  std::u16string s;
  do {
    s.insert(s.begin(), char16_t(u'0' + v % 10));
    v /= 10;
  } while (v);
  while (int(s.size()) < width) s.insert(s.begin(), u'0');
  return s;
}

std::u16string Text(const Segment& s, const SYSTEMTIME& t) {
  switch (s.field) {
    case Field::Literal: return s.literal;
    case Field::Day: return Pad(t.wDay, s.width >= 2 ? 2 : 1);
    case Field::DayName: {
      const std::u16string name = kDays[DayOfWeek(t.wYear, t.wMonth, t.wDay)];
      return s.width == 3 ? name.substr(0, 3) : name;
    }
    case Field::Month:
      if (s.width >= 4) return kMonths[t.wMonth - 1];
      if (s.width == 3) return std::u16string(kMonths[t.wMonth - 1]).substr(0, 3);
      return Pad(t.wMonth, s.width);
    // With one or two letters a year shows its last two digits, so 2024 gives "24". With three or
    // more it shows four.
    case Field::Year: return s.width <= 2 ? Pad(t.wYear % 100, 2) : Pad(t.wYear, 4);
    case Field::Hour24: return Pad(t.wHour, s.width >= 2 ? 2 : 1);
    // Hours 0 and 12 both show as 12.
    case Field::Hour12: return Pad(t.wHour % 12 == 0 ? 12 : t.wHour % 12, s.width >= 2 ? 2 : 1);
    case Field::Minute: return Pad(t.wMinute, s.width >= 2 ? 2 : 1);
    case Field::Second: return Pad(t.wSecond, s.width >= 2 ? 2 : 1);
    case Field::AmPm: return s.width == 1 ? std::u16string(t.wHour < 12 ? u"A" : u"P") : std::u16string(t.wHour < 12 ? u"AM" : u"PM");
  }
  return {};
}

bool Editable(const Segment& s) { return s.field != Field::Literal && s.field != Field::DayName; }

// A format set by the program wins over the style. DTS_TIMEFORMAT is tested with all of its bits.
// The first editable segment becomes the chosen one, and typed digits are dropped.
void Rebuild(HWND h, DateTimeState& s) {
  std::u16string f = s.format;
  if (f.empty()) {
    const DWORD style = StyleOf(h);
    if ((style & DTS_TIMEFORMAT) == DTS_TIMEFORMAT) f = u"HH:mm:ss";
    else if (style & DTS_LONGDATEFORMAT) f = u"MMMM d, yyyy";
    else f = u"yyyy-MM-dd";
  }
  s.segs = Parse(f);
  s.current = -1;
  for (int i = 0; i < int(s.segs.size()); ++i) {
    if (Editable(s.segs[size_t(i)])) {
      s.current = i;
      break;
    }
  }
  s.typed.clear();
}

void Clamp(DateTimeState& s) {
  // Moves the date into the range by Key. Every change to `st` ends here, which keeps wDayOfWeek
  // up to date as well.
  if (s.hasMin && Key(s.st) < Key(s.minTime)) s.st = s.minTime;
  if (s.hasMax && Key(s.st) > Key(s.maxTime)) s.st = s.maxTime;
  s.st.wDayOfWeek = WORD(DayOfWeek(s.st.wYear, s.st.wMonth, s.st.wDay));
}

void NotifyChange(HWND h, DateTimeState& s) {
  NMDATETIMECHANGE nm{};
  // The date is sent even when the box is clear.
  nm.dwFlags = s.valid ? GDT_VALID : GDT_NONE;
  nm.st = s.st;
  SendNotify(h, DTN_DATETIMECHANGE, &nm.nmhdr);
}

// Sets one field to v (wrapping within its range), keeping the day inside the month.
void SetField(DateTimeState& s, Field f, int v) {
  SYSTEMTIME& t = s.st;
  // Wraps into [lo, hi], negative values included. wrap(0, 1, 12): (−1 % 12 + 12) % 12 = 11, so 1
  // + 11 = 12, and stepping down from January gives December.
  auto wrap = [](int x, int lo, int hi) { return lo + ((x - lo) % (hi - lo + 1) + (hi - lo + 1)) % (hi - lo + 1); };
  switch (f) {
    case Field::Day: t.wDay = WORD(wrap(v, 1, DaysIn(t.wYear, t.wMonth))); break;
    case Field::Month: t.wMonth = WORD(wrap(v, 1, 12)); break;
    // Years are clamped, not wrapped.
    case Field::Year: t.wYear = WORD(std::clamp(v, 1601, 9999)); break;
    case Field::Hour24:
    // The 12-hour field steps through the 24-hour value, so stepping up from 23 gives 0, which is
    // 12 AM.
    case Field::Hour12: t.wHour = WORD(wrap(v, 0, 23)); break;
    case Field::Minute: t.wMinute = WORD(wrap(v, 0, 59)); break;
    case Field::Second: t.wSecond = WORD(wrap(v, 0, 59)); break;
    // Ignores `v`: every step flips the time by 12 hours.
    case Field::AmPm: t.wHour = WORD((t.wHour + 12) % 24); break;
    default: break;
  }
  // Clips the day after a month or year change: January 31 stepped to February becomes 28 or 29.
  t.wDay = WORD(std::min<int>(t.wDay, DaysIn(t.wYear, t.wMonth)));
  Clamp(s);
}

int FieldValue(const SYSTEMTIME& t, Field f) {
  switch (f) {
    case Field::Day: return t.wDay;
    case Field::Month: return t.wMonth;
    case Field::Year: return t.wYear;
    case Field::Hour24:
    case Field::Hour12: return t.wHour;
    case Field::Minute: return t.wMinute;
    case Field::Second: return t.wSecond;
    default: return 0;
  }
}

void Step(HWND h, DateTimeState& s, int delta) {
  // Does nothing when there is no date or no editable field. The change is announced even when
  // Clamp leaves the value as it was.
  if (!s.valid || s.current < 0) return;
  const Field f = s.segs[size_t(s.current)].field;
  SetField(s, f, FieldValue(s.st, f) + delta);
  s.typed.clear();
  InvalidateRect(h, nullptr, TRUE);
  NotifyChange(h, s);
}

void MoveField(HWND h, DateTimeState& s, int dir) {
  // Stops at the first editable field in direction `dir` and does not wrap past either end. The
  // typed digits are dropped even when the choice stays the same.
  for (int i = s.current + dir; i >= 0 && i < int(s.segs.size()); i += dir) {
    if (Editable(s.segs[size_t(i)])) {
      s.current = i;
      break;
    }
  }
  s.typed.clear();
  InvalidateRect(h, nullptr, TRUE);
}

// A digit typed into the chosen field: the digits so far make its value; a field that cannot
// take another digit passes the caret on to the next.
void TypeDigit(HWND h, DateTimeState& s, int digit) {
  if (!s.valid || s.current < 0) return;
  const Segment& seg = s.segs[size_t(s.current)];
  if (seg.field == Field::AmPm) return;
  s.typed += char16_t(u'0' + digit);
  int v = 0;
  // Typing 1 then 3 into a month gives 13, which is over 12. The value then restarts as 3, giving
  // March, and because two digits were typed the caret moves on.
  for (char16_t c : s.typed) v = v * 10 + (c - u'0');
  const int maxDigits = seg.field == Field::Year ? 4 : 2;
  int maxValue = 59;
  if (seg.field == Field::Day) maxValue = DaysIn(s.st.wYear, s.st.wMonth);
  if (seg.field == Field::Month) maxValue = 12;
  if (seg.field == Field::Hour24 || seg.field == Field::Hour12) maxValue = 23;
  const SYSTEMTIME was = s.st;
  // Decided on the digit count before any restart. A year therefore moves on after its fourth
  // digit, and MoveField clears the digits so no fifth one collects.
  bool done = int(s.typed.size()) >= maxDigits;
  if (seg.field == Field::Year) {
    // A year takes effect once all four digits are typed.
    if (done) SetField(s, Field::Year, v);
  } else {
    if (v > maxValue) {
      v = digit;
      s.typed = std::u16string(1, char16_t(u'0' + digit));
    }
    // A zero day or month is not applied; the 0 stays in `typed`, so 0 then 7 gives 7.
    if (v >= 1 || (seg.field != Field::Day && seg.field != Field::Month)) SetField(s, seg.field, v);
    // A digit that no second digit could follow moves on at once; for example, 4 in a month, since
    // 40 > 12.
    done = done || v * 10 > maxValue;
  }
  InvalidateRect(h, nullptr, TRUE);
  // Notifies only when the date really changed.
  if (Key(was) != Key(s.st)) NotifyChange(h, s);
  if (done) MoveField(h, s, 1);
}

struct Layout {
  RECT check{}, text{}, spin{};
  // One rectangle per entry of `segs`, in client coordinates.
  std::vector<RECT> segs;
  bool shortMonths = false;  // month names cut to three letters to fit
};

// A field as shown: a month's full name gives way to its first three letters when the whole
// date would not fit beside the spin (a long date in a narrow field would lose its year).
std::u16string Shown(const Segment& seg, const SYSTEMTIME& t, bool shortMonths) {
  if (shortMonths && seg.field == Field::Month && seg.width >= 4) return std::u16string(kMonths[t.wMonth - 1]).substr(0, 3);
  return Text(seg, t);
}

Layout Measure(HWND h, DateTimeState& s) {
  Layout l;
  RECT c{};
  GetClientRect(h, &c);
  int x = c.left + kPad;
  if (StyleOf(h) & DTS_SHOWNONE) {
    // With DTS_SHOWNONE a 14-pixel box sits at x = 2, and the text starts at x = 18.
    l.check = RECT{c.left + 2, c.top, c.left + 2 + kCheckWidth - 4, c.bottom};
    x = c.left + kCheckWidth;
  }
  // The spin takes the last 16 pixels but never starts left of the text, so in a narrow control
  // the text area can be empty.
  l.spin = RECT{std::max<LONG>(x, c.right - kSpinWidth), c.top, c.right, c.bottom};
  l.text = RECT{x, c.top, l.spin.left, c.bottom};
  HDC dc = CreateCompatibleDC(nullptr);
  SelectObject(dc, ControlFontOr(s.font));
  const int start = x;
  // The first pass measures full month names. If the row runs past the text area and has a long
  // month field, a second pass measures three-letter names, and that pass always ends the loop.
  for (int pass = 0; pass < 2; ++pass) {
    x = start;
    l.segs.clear();
    for (const Segment& seg : s.segs) {
      const std::u16string t = Shown(seg, s.st, l.shortMonths);
      SIZE z{0, 0};
      if (!t.empty()) GetTextExtentPoint32W(dc, t.c_str(), int(t.size()), &z);
      l.segs.push_back(RECT{x, c.top, x + z.cx, c.bottom});
      x += z.cx;
    }
    const bool longMonth = std::any_of(s.segs.begin(), s.segs.end(),
                                       [](const Segment& seg) { return seg.field == Field::Month && seg.width >= 4; });
    if (l.shortMonths || x <= l.text.right || !longMonth) break;
    l.shortMonths = true;
  }
  DeleteDC(dc);
  return l;
}

void Paint(HWND h, DateTimeState& s, HDC dc) {
  RECT c{};
  GetClientRect(h, &c);
  const bool enabled = IsWindowEnabled(h) != 0;
  FillSolidRectDc(dc, &c, enabled ? GetSysColor(COLOR_WINDOW) : GetSysColor(COLOR_BTNFACE));
  // The same font as Measure's memory DC, so the measured widths match the drawn text.
  HGDIOBJ oldFont = SelectObject(dc, ControlFontOr(s.font));
  const Layout l = Measure(h, s);
  if (StyleOf(h) & DTS_SHOWNONE) DrawCheckBox(dc, l.check, s.valid, enabled);
  SetBkMode(dc, TRANSPARENT);
  const COLORREF ink = enabled && s.valid ? GetSysColor(COLOR_WINDOWTEXT) : GetSysColor(COLOR_GRAYTEXT);
  for (size_t i = 0; i < s.segs.size(); ++i) {
    const std::u16string t = Shown(s.segs[i], s.st, l.shortMonths);
    RECT r = l.segs[i];
    // Segments that start past the text area are not drawn; one that crosses its edge is cut
    // there.
    if (r.left >= l.text.right) break;
    r.right = std::min(r.right, l.text.right);
    const bool chosen = int(i) == s.current && s.focus && s.valid && enabled;
    if (chosen) FillSolidRectDc(dc, &r, GetSysColor(COLOR_HIGHLIGHT));
    SetTextColor(dc, chosen ? GetSysColor(COLOR_HIGHLIGHTTEXT) : ink);
    DrawTextW(dc, t.c_str(), int(t.size()), &r, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_LEFT);
  }
  // The spin: two halves with an arrow each.
  FillSolidRectDc(dc, &l.spin, GetSysColor(COLOR_BTNFACE));
  const int mid = (l.spin.top + l.spin.bottom) / 2;
  RECT up{l.spin.left, l.spin.top, l.spin.right, mid}, down{l.spin.left, mid, l.spin.right, l.spin.bottom};
  DrawEdgeLines(dc, up, GetSysColor(COLOR_BTNHIGHLIGHT), GetSysColor(COLOR_BTNSHADOW));
  DrawEdgeLines(dc, down, GetSysColor(COLOR_BTNHIGHLIGHT), GetSysColor(COLOR_BTNSHADOW));
  const COLORREF arrow = enabled ? GetSysColor(COLOR_BTNTEXT) : GetSysColor(COLOR_GRAYTEXT);
  const int cx = (l.spin.left + l.spin.right) / 2;
  // Three rows of 1, 3 and 5 pixels. The up arrow's narrow row is on top; the down arrow's is at
  // the bottom.
  for (int k = 0; k < 3; ++k) {
    RECT a{cx - k, (up.top + up.bottom) / 2 - 1 + k, cx + k + 1, (up.top + up.bottom) / 2 + k};
    FillSolidRectDc(dc, &a, arrow);
    RECT b{cx - k, (down.top + down.bottom) / 2 + 1 - k, cx + k + 1, (down.top + down.bottom) / 2 + 2 - k};
    FillSolidRectDc(dc, &b, arrow);
  }
  SelectObject(dc, oldFont);
}

void Click(HWND h, DateTimeState& s, POINT pt) {
  // Focus first: WM_SETFOCUS marks focus and drops typed digits.
  SetFocus(h);
  const Layout l = Measure(h, s);
  if ((StyleOf(h) & DTS_SHOWNONE) && PtInRect(&l.check, pt)) {
    s.valid = !s.valid;
    InvalidateRect(h, nullptr, TRUE);
    NotifyChange(h, s);
    return;
  }
  if (PtInRect(&l.spin, pt)) {
    // The upper half of the spin steps up by one and the lower half steps down. Without a date
    // Step ignores it.
    Step(h, s, pt.y < (l.spin.top + l.spin.bottom) / 2 ? 1 : -1);
    return;
  }
  // The field under the point, else the nearest one before it.
  int pick = -1;
  // Takes the last editable segment that starts at or left of the point. A point left of every
  // field falls back to the first editable one.
  for (int i = 0; i < int(s.segs.size()); ++i) {
    if (!Editable(s.segs[size_t(i)])) continue;
    if (pt.x >= l.segs[size_t(i)].left) pick = i;
  }
  if (pick < 0) {
    for (int i = 0; i < int(s.segs.size()); ++i) {
      if (Editable(s.segs[size_t(i)])) {
        pick = i;
        break;
      }
    }
  }
  if (pick >= 0) s.current = pick;
  s.typed.clear();
  InvalidateRect(h, nullptr, TRUE);
}

}  // namespace

LRESULT DateTimeProc(HWND h, UINT msg, WPARAM w, LPARAM l) {
  const std::shared_ptr<DateTimeState> sp = State(h);
  DateTimeState& s = *sp;
  switch (msg) {
    case WM_CREATE:
      // Starts at the local time with milliseconds zeroed. No range is set yet, so Clamp only
      // fills in the weekday.
      GetLocalTime(&s.st);
      s.st.wMilliseconds = 0;
      Clamp(s);
      Rebuild(h, s);
      return 0;
    // Arrow keys and characters reach the control even inside a dialog.
    case WM_GETDLGCODE: return DLGC_WANTARROWS | DLGC_WANTCHARS;
    case WM_SETFONT:
      s.font = reinterpret_cast<HFONT>(w);
      if (l) InvalidateRect(h, nullptr, TRUE);
      return 0;
    case WM_GETFONT: return reinterpret_cast<LRESULT>(s.font);
    case WM_GETTEXT:
    case WM_GETTEXTLENGTH: {
      // The window's text is the date as the field shows it.
      const Layout lay = Measure(h, s);
      // Built with the same month shortening as the display, so the text matches what is shown.
      std::u16string t;
      for (const Segment& seg : s.segs) t += Shown(seg, s.st, lay.shortMonths);
      if (msg == WM_GETTEXTLENGTH) return LRESULT(t.size());
      auto* out = reinterpret_cast<char16_t*>(l);
      if (!out || w == 0) return 0;
      // `w` is the buffer size in characters, counting the terminator. Longer text is cut, and the
      // return value is the number of characters copied.
      const size_t n = std::min(t.size(), size_t(w) - 1);
      std::copy_n(t.begin(), n, out);
      out[n] = 0;
      return LRESULT(n);
    }
    case WM_ERASEBKGND: return 1;
    case WM_PAINT:
    case WM_PRINTCLIENT: {
      if (w) {
        Paint(h, s, reinterpret_cast<HDC>(w));
        return 0;
      }
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(h, &ps);
      if (dc) Paint(h, s, dc);
      EndPaint(h, &ps);
      return 0;
    }
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
      // A focus change drops any digits typed part-way.
      s.focus = msg == WM_SETFOCUS;
      s.typed.clear();
      InvalidateRect(h, nullptr, TRUE);
      return 0;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK: Click(h, s, POINT{GET_X_LPARAM(l), GET_Y_LPARAM(l)}); return 0;
    case WM_KEYDOWN:
      switch (w) {
        case VK_LEFT: MoveField(h, s, -1); break;
        case VK_RIGHT: MoveField(h, s, 1); break;
        case VK_UP: Step(h, s, 1); break;
        case VK_DOWN: Step(h, s, -1); break;
        // Page Up and Page Down step the field by five.
        case VK_PRIOR: Step(h, s, 5); break;
        case VK_NEXT: Step(h, s, -5); break;
        case VK_SPACE:
          if (StyleOf(h) & DTS_SHOWNONE) {
            s.valid = !s.valid;
            InvalidateRect(h, nullptr, TRUE);
            NotifyChange(h, s);
          }
          break;
        default: break;
      }
      return 0;
    case WM_CHAR:
      if (w >= u'0' && w <= u'9') TypeDigit(h, s, int(w - u'0'));
      else if (w == u'/' || w == u'-' || w == u'.' || w == u':' || w == u',') MoveField(h, s, 1);
      return 0;
    case DTM_GETSYSTEMTIME: {
      auto* out = reinterpret_cast<SYSTEMTIME*>(l);
      if (!out) return GDT_ERROR;
      // With no date GDT_NONE is returned and `out` is left alone.
      if (!s.valid) return GDT_NONE;
      *out = s.st;
      return GDT_VALID;
    }
    case DTM_SETSYSTEMTIME: {
      if (w == GDT_NONE) {
        // Only a picker with a check box can hold no date.
        if (!(StyleOf(h) & DTS_SHOWNONE)) return FALSE;
        // Keeps the last date and sends no notification.
        s.valid = false;
        InvalidateRect(h, nullptr, TRUE);
        return TRUE;
      }
      const auto* in = reinterpret_cast<const SYSTEMTIME*>(l);
      if (w != GDT_VALID || !in || !ValidTime(*in)) return FALSE;
      // A date outside the range is refused, not clamped. Like every DTM_SETSYSTEMTIME change, an
      // accepted one sends no DTN_DATETIMECHANGE.
      if ((s.hasMin && Key(*in) < Key(s.minTime)) || (s.hasMax && Key(*in) > Key(s.maxTime))) return FALSE;
      s.st = *in;
      s.valid = true;
      Clamp(s);
      s.typed.clear();
      InvalidateRect(h, nullptr, TRUE);
      return TRUE;
    }
    case DTM_GETRANGE: {
      auto* out = reinterpret_cast<SYSTEMTIME*>(l);
      DWORD flags = 0;
      // `out` must hold two SYSTEMTIMEs. Only the limits that are set are written, and the flags
      // say which.
      if (out && s.hasMin) out[0] = s.minTime, flags |= GDTR_MIN;
      if (out && s.hasMax) out[1] = s.maxTime, flags |= GDTR_MAX;
      return flags;
    }
    case DTM_SETRANGE: {
      const auto* in = reinterpret_cast<const SYSTEMTIME*>(l);
      if (!in) return FALSE;
      // Both limits are checked before anything changes. A flag left out removes that limit, and
      // Clamp then moves the current date into the new range without notifying.
      if ((w & GDTR_MIN) && !ValidTime(in[0])) return FALSE;
      if ((w & GDTR_MAX) && !ValidTime(in[1])) return FALSE;
      s.hasMin = (w & GDTR_MIN) != 0;
      s.hasMax = (w & GDTR_MAX) != 0;
      if (s.hasMin) s.minTime = in[0];
      if (s.hasMax) s.maxTime = in[1];
      Clamp(s);
      InvalidateRect(h, nullptr, TRUE);
      return TRUE;
    }
    case DTM_SETFORMATW: {
      const auto* f = reinterpret_cast<const char16_t*>(l);
      // A null format means the empty one, which goes back to the format chosen by the style.
      // Rebuild chooses the first editable field again.
      s.format = f ? f : u"";
      Rebuild(h, s);
      InvalidateRect(h, nullptr, TRUE);
      return TRUE;
    }
    default: return DefWindowProcW(h, msg, w, l);
  }
}
