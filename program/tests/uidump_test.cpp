// The window dump the end-to-end scenarios read: a shown popup menu lists its items with their
// command ids and screen rectangles, so that a driver clicks a context-menu command where it is.
#include "program/uidump.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "platform/wnd/wnd.h"

namespace {

std::string g_dumpWhileShown;

LRESULT OwnerProc(HWND h, UINT msg, WPARAM w, LPARAM l) {
  if (msg == WM_ENTERIDLE && w == MSGF_MENU && g_dumpWhileShown.empty()) {
    g_dumpWhileShown = DumpShownWindows();
    InjectKeyPress(VK_ESCAPE);
    return 0;
  }
  return DefWindowProcW(h, msg, w, l);
}

std::vector<std::vector<std::string>> LinesOf(const std::string& dump, const std::string& kind) {
  std::vector<std::vector<std::string>> out;
  std::istringstream in(dump);
  std::string line;
  while (std::getline(in, line)) {
    std::vector<std::string> fields;
    std::istringstream f(line);
    std::string field;
    while (std::getline(f, field, '\t')) fields.push_back(field);
    if (!fields.empty() && fields[0] == kind) out.push_back(fields);
  }
  return out;
}

TEST(UiDump, AShownPopupMenuListsItsCommandsWhereTheyAre) {
  InitWindowLayer();
  SetScreenSize(1280, 800);
  WNDCLASSW wc{};
  wc.lpfnWndProc = &OwnerProc;
  wc.lpszClassName = u"UiDumpOwner";
  RegisterClassW(&wc);
  HWND owner = CreateWindowExW(0, u"UiDumpOwner", u"Owner", WS_POPUP | WS_VISIBLE, 100, 100, 400, 300, nullptr,
                               nullptr, nullptr, nullptr);
  ASSERT_NE(owner, nullptr);
  SetFocus(owner);
  HMENU menu = CreatePopupMenu();
  AppendMenuW(menu, MF_STRING, 1235, u"Details");
  AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
  AppendMenuW(menu, MF_STRING, 1238, u"&Preview");
  AppendMenuW(menu, MF_STRING, 1232, u"Re&name\tF2");
  TrackPopupMenu(menu, TPM_RETURNCMD, 150, 160, 0, owner, nullptr);

  auto items = LinesOf(g_dumpWhileShown, "menuitem");
  ASSERT_EQ(items.size(), 3u) << g_dumpWhileShown;  // the separator is not an item to click
  const std::vector<std::pair<std::string, std::string>> want{{"1235", "Details"}, {"1238", "Preview"}, {"1232", "Rename"}};
  int lastBottom = 0;
  for (size_t i = 0; i < items.size(); ++i) {
    ASSERT_EQ(items[i].size(), 8u);
    EXPECT_EQ(items[i][2], want[i].first);
    EXPECT_EQ(items[i][7], want[i].second);
    const int left = std::stoi(items[i][3]), top = std::stoi(items[i][4]), bottom = std::stoi(items[i][6]);
    // On the screen, below the point the menu was opened at, each item under the one before.
    EXPECT_GE(left, 150);
    EXPECT_GE(top, std::max(160, lastBottom));
    EXPECT_GT(bottom, top);
    lastBottom = bottom;
  }
  // The popup is gone with its items once the menu ends.
  EXPECT_TRUE(LinesOf(DumpShownWindows(), "menuitem").empty());
  DestroyMenu(menu);
  DestroyWindow(owner);
}

}  // namespace
