// Fix files nobody wrote on purpose: random bytes, a huge line, lone
// surrogates and NUL characters. They load, run to the completion and report
// every odd line.
#include <gtest/gtest.h>

#include <random>

#include "tests/support/sim_form.h"

namespace zorva {
namespace {

using testing::SimForm;

std::vector<uint8_t> Utf16Le(wview text) {
  std::vector<uint8_t> out{0xFF, 0xFE};
  for (char16_t c : text) {
    out.push_back(uint8_t(c));
    out.push_back(uint8_t(c >> 8));
  }
  return out;
}

// Loads the bytes as a fix file, runs it, and checks that the run completed.
void LoadAndRun(SimForm& f, std::vector<uint8_t> bytes) {
  f.form.FormCreate();
  f.QuietSections();
  f.machine.files.PutFile(u"C:\\Users\\Ann\\Desktop\\fix.txt", std::move(bytes));
  ASSERT_TRUE(f.form.LoadFixFile(u"C:\\Users\\Ann\\Desktop\\fix.txt"));
  f.form.btnDravoClick();
  EXPECT_TRUE(f.form.Memo4.Empty());
  ASSERT_FALSE(f.machine.ui.messages.empty());
  EXPECT_EQ(f.machine.ui.messages.back().text, u"Fix Complete! Click Ok to open the fix log.");
  EXPECT_TRUE(f.machine.files.Exists(f.form.runFolder + u".log"));
}

TEST(BadInput, RandomBytesEveryNonEmptyLineOutsideASectionIsAnError) {
  std::mt19937 rng(20261213);
  for (int round = 0; round < 20; ++round) {
    std::vector<uint8_t> bytes(4096);
    for (auto& b : bytes) b = uint8_t(rng());
    bytes[0] = 'x';  // no byte-order mark: the ANSI code page decodes it
    SimForm f;
    LoadAndRun(f, bytes);
    // Recompute what the interpreter must have said from the decoded lines.
    auto lines = SplitLines(FromCp1252(std::string(bytes.begin(), bytes.end())));
    size_t errors = 0;
    bool inSection = false;
    for (const auto& l : lines) {
      if (!l.empty() && l[0] == u':') {
        wstr u = Upper(Trim(l));
        inSection = u == u":PROCESSES" || u == u":SERVICES" || u == u":REG" || u == u":FILES" || u == u":COMMANDS";
        if (!inSection) ++errors;
        continue;
      }
      if (!inSection && !l.empty()) ++errors;
    }
    size_t reported = 0;
    for (const auto& r : f.Results()) reported += StartsWith(r, u"Error: Unable to interpret <");
    EXPECT_EQ(reported, errors) << "round " << round;
  }
}

TEST(BadInput, OneMegabyteLineIsReportedWhole) {
  wstr huge(1 << 20, u'A');
  SimForm f;
  LoadAndRun(f, Utf16Le(huge + u"\r\n:Reg\r\n"));
  auto r = f.Results();
  ASSERT_GE(r.size(), 2u);
  EXPECT_EQ(r[0], u"Error: Unable to interpret <" + huge + u"> in the current context!");
  EXPECT_EQ(r[1], u"========== REGISTRY ==========");
}

TEST(BadInput, LoneSurrogatesAndNulsStayInTheErrorLineAndTheLog) {
  const wstr odd1 = wstr(u"a") + char16_t(0xD800) + u"b";
  const wstr odd2 = wstr(u"x") + char16_t(0) + u"y" + char16_t(0xDFFF);
  const wstr oddHeader = wstr(u":") + char16_t(0xDC00);
  SimForm f;
  LoadAndRun(f, Utf16Le(odd1 + u"\r\n" + odd2 + u"\r\n" + oddHeader + u"\r\n:Files\r\n" + odd2 + u"\r\n"));
  auto r = f.Results();
  ASSERT_EQ(r.size(), 6u);
  EXPECT_EQ(r[0], u"Error: Unable to interpret <" + odd1 + u"> in the current context!");
  EXPECT_EQ(r[1], u"Error: Unable to interpret <" + odd2 + u"> in the current context!");
  EXPECT_EQ(r[2], u"Error: Unable to interpret <" + oddHeader + u"> in the current context!");
  EXPECT_EQ(r[3], u"========== FILES ==========");
  EXPECT_EQ(f.machine.files.Bytes(f.form.runFolder + u".log"), EncodeUtf16LeLines(r));
}

TEST(BadInput, BigEndianAndUtf8FilesLoadTheSameLines) {
  const wstr text = u":Reg\r\nHKLM\\Software\\Ünïcödé\r\n";
  std::vector<uint8_t> be{0xFE, 0xFF};
  for (char16_t c : text) {
    be.push_back(uint8_t(c >> 8));
    be.push_back(uint8_t(c));
  }
  std::string utf8 = "\xEF\xBB\xBF" + ToUtf8(text);
  for (const auto& bytes : {be, std::vector<uint8_t>(utf8.begin(), utf8.end()), Utf16Le(text)}) {
    SimForm f;
    f.machine.files.PutFile(u"C:\\fix.txt", bytes);
    ASSERT_TRUE(f.form.LoadFixFile(u"C:\\fix.txt"));
    EXPECT_EQ(f.form.Memo4.Lines(), (std::vector<wstr>{u":Reg", u"HKLM\\Software\\Ünïcödé"}));
  }
}

}  // namespace
}  // namespace zorva
