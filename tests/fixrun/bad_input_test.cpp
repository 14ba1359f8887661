// Fix files nobody wrote on purpose: random bytes, a huge line, lone
// surrogates and NUL characters. They load, run to the completion and report
// every odd line.
#include <gtest/gtest.h>

#include <functional>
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
  ASSERT_EQ(r.size(), 7u);
  EXPECT_EQ(r[0], u"Error: Unable to interpret <" + odd1 + u"> in the current context!");
  EXPECT_EQ(r[1], u"Error: Unable to interpret <" + odd2 + u"> in the current context!");
  EXPECT_EQ(r[2], u"Error: Unable to interpret <" + oddHeader + u"> in the current context!");
  EXPECT_EQ(r[3], u"========== FILES ==========");
  // Inside a section the NUL would cut the name the Windows calls see: the
  // line is refused, and shown without the NUL.
  EXPECT_EQ(r[4], wstr(u"Error: <x\\0y") + char16_t(0xDFFF) + u"> holds a NUL character and was not run.");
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

// A NUL in each kind of section line: the Windows calls would see the name cut
// there and act on another item. Each line is refused, the item named before
// the NUL stays, and the lines after it run.
struct NulCase {
  const char* name;
  std::vector<wstr> script;
  std::function<void(sim::SimMachine&)> plant;
  std::function<void(sim::SimMachine&)> check;
};

wstr WithNul(wview before, wview after) { return wstr(before) + char16_t(0) + wstr(after); }

TEST(BadInput, ANulInASectionLineIsRefusedAndTouchesNothing) {
  const wstr vendor = u"SOFTWARE\\Vendor";
  const std::vector<NulCase> cases = {
      {"process", {u":Processes", WithNul(u"bad.exe", u"x")},
       [](sim::SimMachine& m) { m.processes.Start(u"C:\\Bad\\bad.exe"); },
       [](sim::SimMachine& m) { EXPECT_EQ(m.processes.Named(u"bad.exe").size(), 1u); }},
      {"service", {u":Services", WithNul(u"BadSvc", u"x")},
       [](sim::SimMachine& m) { m.services.Add(u"BadSvc", svcstate::kRunning); },
       [](sim::SimMachine& m) { EXPECT_TRUE(m.services.Known(u"BadSvc")); }},
      {"key deletion", {u":Reg", WithNul(u"[-HKEY_LOCAL_MACHINE\\SOFTWARE\\Vendor\\App", u"x]")},
       [&](sim::SimMachine& m) { m.registry.PutString(hkey::kLocalMachine, vendor + u"\\App\\Sub", u"v", u"1"); },
       [&](sim::SimMachine& m) { EXPECT_NE(m.registry.Value(hkey::kLocalMachine, vendor + u"\\App\\Sub", u"v"), nullptr); }},
      {"value deletion", {u":Reg", u"[HKEY_LOCAL_MACHINE\\SOFTWARE\\Vendor]", WithNul(u"\"Run", u"x\"=-")},
       [&](sim::SimMachine& m) { m.registry.PutString(hkey::kLocalMachine, vendor, u"Run", u"1"); },
       [&](sim::SimMachine& m) { EXPECT_NE(m.registry.Value(hkey::kLocalMachine, vendor, u"Run"), nullptr); }},
      // The refused key line leaves no key current: the value after it is
      // not written into the key before it.
      {"key line", {u":Reg", u"[HKEY_LOCAL_MACHINE\\SOFTWARE\\Vendor]", WithNul(u"[HKEY_LOCAL_MACHINE\\SOFTWARE\\Other", u"]"),
                    u"\"Planted\"=\"1\""},
       [](sim::SimMachine&) {},
       [&](sim::SimMachine& m) { EXPECT_EQ(m.registry.Value(hkey::kLocalMachine, vendor, u"Planted"), nullptr); }},
      {"continued data", {u":Reg", u"[HKEY_LOCAL_MACHINE\\SOFTWARE\\Vendor]", u"\"Bin\"=hex:01,02,\\", WithNul(u"  03", u"")},
       [](sim::SimMachine&) {},
       [&](sim::SimMachine& m) { EXPECT_EQ(m.registry.Value(hkey::kLocalMachine, vendor, u"Bin"), nullptr); }},
      {"file", {u":Files", WithNul(u"C:\\Bad\\bad.txt", u"x")},
       [](sim::SimMachine& m) { m.files.PutFile(u"C:\\Bad\\bad.txt", {1, 2, 3}); },
       [](sim::SimMachine& m) { EXPECT_EQ(m.files.Bytes(u"C:\\Bad\\bad.txt"), (std::vector<uint8_t>{1, 2, 3})); }},
      {"command", {u":Commands", WithNul(u"[EmptyJava]", u"")},
       [](sim::SimMachine& m) { m.files.PutFile(u"C:\\Users\\Ann\\AppData\\LocalLow\\Sun\\Java\\Deployment\\cache\\a.jar", {7}); },
       [](sim::SimMachine& m) {
         EXPECT_TRUE(m.files.Exists(u"C:\\Users\\Ann\\AppData\\LocalLow\\Sun\\Java\\Deployment\\cache\\a.jar"));
       }},
      {"restore", {u":Restore", WithNul(u"last", u"")}, [](sim::SimMachine&) {}, [](sim::SimMachine&) {}},
  };
  for (const NulCase& c : cases) {
    SCOPED_TRACE(c.name);
    SimForm f;
    f.form.FormCreate();
    c.plant(f.machine);
    f.Run(c.script);
    const auto r = f.Results();
    size_t refused = 0;
    for (const wstr& line : r) {
      EXPECT_EQ(line.find(char16_t(0)), wstr::npos) << "a result line holds the NUL";
      refused += EndsWith(line, u"> holds a NUL character and was not run.");
    }
    EXPECT_EQ(refused, 1u);
    for (const wstr& line : r) EXPECT_EQ(line.find(u"Restoring run"), wstr::npos);
    c.check(f.machine);
  }
}

}  // namespace
}  // namespace zorva
