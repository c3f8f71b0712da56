#include <gtest/gtest.h>

#include "app/settings.h"

#include <vector>

#include "base/log.h"

namespace {

const char16_t kVerCfg[] =
    u"// edition configuration\r\n"
    u"Default-Web: http://127.0.0.1/help  // trailing comment\r\n"
    u"Default-Key: 96\r\n"
    u"Default-ShowDev: 1\r\n"
    u"Pro-ShowDev:\r\n"
    u"default-Splash: 1\r\n"
    u"Default-NoSuchKey: 1\r\n"
    u"Default-MovFragRecovery: 1\r\n"
    u"\r\n";

const char16_t kLang[] =
    u"FileLost: Lost files\r\n"
    u"Retry : with a blank\r\n"
    u":no key\r\n"
    u"FileLost:  Lost Files  \r\n";

TEST(Settings, GettersFollowTheTableRules) {
  LoadSettingsForTest(u"Tesmur", u"Pro", kVerCfg, kLang);
  // Keys are found in any case, with or without their colon; a later line replaces.
  EXPECT_EQ(GetLangStr(u"filelost"), CString(u"Lost Files"));
  EXPECT_EQ(GetLangStr(u"FILELOST:"), CString(u"Lost Files"));
  // A blank before the colon belongs to the key.
  EXPECT_EQ(GetLangStr(u"Retry"), CString());
  EXPECT_EQ(GetLangStr(u"Retry "), CString(u"with a blank"));
  EXPECT_EQ(GetLangStr(u""), CString());

  EXPECT_EQ(GetBaseCfg(u"brand"), CString(u"Tesmur"));
  EXPECT_EQ(GetBaseCfg(u"Language"), CString(u"English"));

  // "//" after a scheme stays; a blank-led "//" cuts the rest.
  EXPECT_EQ(GetSoftCfg(u"Web"), CString(u"http://127.0.0.1/help"));
  // The version's empty entry beats the default.
  EXPECT_EQ(GetSoftCfg(u"ShowDev"), CString());
  EXPECT_FALSE(IsSoftCfgOn(u"ShowDev"));
  // Wrong-case prefix and unknown keys are ignored.
  EXPECT_EQ(GetSoftCfg(u"Splash"), CString());
  EXPECT_EQ(GetSoftCfg(u"NoSuchKey"), CString());
  EXPECT_EQ(GetSoftCfgKey(), 96);
  EXPECT_EQ(VideoFragOptions.MovFragRecovery, 1u);
  EXPECT_EQ(MovFragmentMode, 1u);
  EXPECT_EQ(MtsFragmentMode, 0u);
}

std::vector<CString> g_log;
void RecordLog(const CString& line) { g_log.push_back(line); }

// Timers read optional edition values several times a second: a missing one is named in the
// log once, not at every read; a value that exists is never logged.
TEST(Settings, AMissingEditionValueIsLoggedOnce) {
  LoadSettingsForTest(u"Tesmur", u"Pro", kVerCfg, kLang);
  g_log.clear();
  SetLogSink(&RecordLog);
  for (int i = 0; i < 5; ++i) {
    EXPECT_FALSE(IsSoftCfgOn(u"MustScanEnd"));
    EXPECT_EQ(GetSoftCfg(u"mustscanend:"), CString());
    EXPECT_EQ(GetSoftCfg(u"Web"), CString(u"http://127.0.0.1/help"));
  }
  EXPECT_EQ(GetSoftCfg(u"HelpParam"), CString());
  SetLogSink(nullptr);
  ASSERT_EQ(g_log.size(), 2u);
  EXPECT_GE(g_log[0].Find(u"Pro MUSTSCANEND:"), 0);
  EXPECT_GE(g_log[1].Find(u"Pro HELPPARAM:"), 0);
  // A value that arrives later (the online configuration) is found.
  SoftCfgTable().Set(u"Default-MustScanEnd:", u"1");
  EXPECT_TRUE(IsSoftCfgOn(u"MustScanEnd"));
}

TEST(Settings, SplitCfgLinesSkipsTheFirstUnitAlways) {
  const std::u16string noBom = u"Abc: 1\r\nDef: 2";
  std::vector<CString> lines;
  ASSERT_TRUE(SplitCfgLines(noBom.data(), noBom.size(), lines));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], CString(u"bc: 1"));
  EXPECT_EQ(lines[1], CString(u"Def: 2"));
  // A lone CR or LF stays inside the line.
  const std::u16string lone = u"\uFEFFa\rb\nc\r\n";
  lines.clear();
  ASSERT_TRUE(SplitCfgLines(lone.data(), lone.size(), lines));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], CString(u"a\rb\nc"));
  lines.clear();
  const std::u16string comment = u"\uFEFF// only\r\n";
  EXPECT_FALSE(SplitCfgLines(comment.data(), comment.size(), lines));
}

}  // namespace
