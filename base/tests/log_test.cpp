/*
 * Checks the log writer. Lines given to a sink installed with SetLogSink arrive with every %
 * doubled, and InsertLogPercent clamps its index into the string. With no sink, the line is
 * written to a file under XDG_STATE_HOME with single percent signs.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/log.h"
#include "platform/fileio.h"

namespace {

// The sink is process-wide, so the test clears this before installing Record.
std::vector<std::string> g_lines;
void Record(const CString& line) { g_lines.push_back(line.ToUtf8()); }

TEST(Log, EveryPercentReachesTheSinkDoubled) {
  g_lines.clear();
  SetLogSink(&Record);
  WriteLog(u"50% done");
  // Each of the three percents is doubled, so the sink gets %%%%d%%.
  WriteLog(u"%%d%");
  WriteLog(u"");
  LogSrcLine(u"Pointer error", u"core/volume", 1234);
  WriteLogFmt(u"Scan minute: %u", 7u);
  SetLogSink(nullptr);
  ASSERT_EQ(g_lines.size(), 5u);
  EXPECT_EQ(g_lines[0], "50%% done");
  EXPECT_EQ(g_lines[1], "%%%%d%%");
  EXPECT_EQ(g_lines[2], "");
  EXPECT_EQ(g_lines[3], "Pointer error   core/volume   1234");
  EXPECT_EQ(g_lines[4], "Scan minute: 7");
}

TEST(Log, InsertLogPercentClampsTheIndex) {
  CString s(u"ab");
  // -5 clamps to 0, giving %ab; 100 clamps to the length 3, giving %ab%; then 2 puts one between a
  // and b.
  InsertLogPercent(s, -5);
  InsertLogPercent(s, 100);
  InsertLogPercent(s, 2);
  EXPECT_EQ(s, CString(u"%a%b%"));
}

TEST(LogDeathTest, FileSinkWritesSinglePercentsInTheUsersStateFolder) {
  char tmpl[] = "/tmp/kestrel-log-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  // In a child, so the process-wide sink state of other tests is untouched. The program folder
  // is one the program may not write: nothing goes there.
  EXPECT_EXIT(
      {
        SetProgramDirOverride(u"/nonexistent-program-folder");
        setenv("XDG_STATE_HOME", (std::string(tmpl) + "/state").c_str(), 1);
        WriteLog(u"100% sure");
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  // Read in the parent after the child has exited; the child's only writable place was the state
  // folder.
  std::ifstream in(std::string(tmpl) + "/state/kestrel/Kestrel.log");
  std::stringstream ss;
  ss << in.rdbuf();
  EXPECT_NE(ss.str().find("100% sure\n"), std::string::npos) << ss.str();
  std::system((std::string("rm -rf ") + tmpl).c_str());
}

}  // namespace
