// The post-reboot report: a fix run leaves items in the reboot book, the
// machine restarts, and a new process of the program retries them.
#include <gtest/gtest.h>

#include <iostream>
#include <memory>

#include "backup/run_folder.h"
#include "fixrun/reboot_book.h"
#include "platform/sim/sim_machine.h"
#include "app/ufrmMain.h"
#include "tests/files/files_world.h"

namespace zorva {
namespace {

using Lines = std::vector<wstr>;
constexpr RawHandle HKLM = hkey::kLocalMachine;
const wstr kAdvanced = u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Advanced";

struct Report : ::testing::Test {
  explicit Report(bool is64 = false) : m(std::make_unique<sim::SimMachine>(sim::MachineOptions{is64, u"Ann"})) {}

  // One process of the program: a fix run that answers No to the reboot.
  wstr Fix(const Lines& script) { return Fixes({script}).back(); }
  // Several fix runs in one process; their run folders.
  std::vector<wstr> Fixes(const std::vector<Lines>& scripts) {
    TfrmMain form(m->platform());
    form.FormCreate();
    EXPECT_FALSE(form.postRebootMode);
    std::vector<wstr> runs;
    for (const Lines& script : scripts) {
      m->ui.Answer(u"Do you want to reboot now?", MsgAnswer::No);
      form.Memo4.SetLines(script);
      form.btnDravoClick();
      runs.push_back(form.runFolder);
      m->system.now.second -= 1;  // the next run gets a stamp of its own
    }
    form.FormDestroy();
    return runs;
  }
  // The restart: pending operations applied, locks gone, the program started
  // from RunOnce (Windows deletes the value as it starts it).
  void Reboot() {
    for (const wstr& p : locked) m->files.SetLocked(p, false);
    m->Reboot();
    ASSERT_NE(m->registry.Value(HKLM, kRunOnceKey, u"Zorva"), nullptr);
  }
  // The new process: FormCreate finds the book and runs the report.
  void Start() {
    m->ui.messages.clear();
    m->system.executed.clear();
    second = std::make_unique<TfrmMain>(m->platform());
    second->FormCreate();
  }
  Lines Log(wview runFolder) {
    auto bytes = m->files.Bytes(wstr(runFolder) + u".log");
    return SplitLines(DecodeTextFile(bytes, nullptr));
  }
  // The log's lines from the report's empty line on.
  Lines Tail(wview runFolder) {
    Lines all = Log(runFolder);
    for (size_t i = 0; i + 1 < all.size(); ++i)
      if (all[i].empty() && all[i + 1] == u"Files moved on Reboot...") return Lines(all.begin() + i, all.end());
    return {};
  }
  void Lock(wview path, std::string_view bytes) {
    ASSERT_TRUE(m->files.PutFile(path, bytes));
    m->files.SetLocked(path, true);
    locked.emplace_back(path);
  }
  bool BookConsumed() {
    return m->registry.Value(HKLM, kBookKey, u"FixFolder") == nullptr &&
           m->registry.Node(HKLM, kBookFilesKey) == nullptr && m->registry.Node(HKLM, kBookRegKey) == nullptr &&
           m->registry.Value(HKLM, kRunOnceKey, u"Zorva") == nullptr;
  }
  std::string Text(wview path) {
    auto b = m->files.Bytes(path);
    return std::string(b.begin(), b.end());
  }
  // Notepad opened on the log, the program asked to end.
  void ExpectEnded(wview runFolder) {
    ASSERT_EQ(m->system.executed.size(), 1u);
    EXPECT_EQ(m->system.executed[0].file, u"C:\\Windows\\notepad.exe");
    EXPECT_EQ(m->system.executed[0].params, wstr(runFolder) + u".log");
    EXPECT_TRUE(m->ui.terminated);
    EXPECT_TRUE(second->postRebootMode);
  }

  std::unique_ptr<sim::SimMachine> m;
  std::unique_ptr<TfrmMain> second;
  std::vector<wstr> locked;
};

TEST_F(Report, LockedFileIsMovedAfterTheRebootAndTheLogGainsTheReport) {
  Lock(u"C:\\bad\\locked.exe", "evil bytes");
  const wstr run = Fix({u":Files", u"C:\\bad\\locked.exe"});
  const Lines before = Log(run);
  ASSERT_NE(std::find(before.begin(), before.end(),
                      u"File move failed. C:\\bad\\locked.exe scheduled to be moved on reboot."),
            before.end());
  Reboot();
  Start();
  const Lines after = Log(run);
  ASSERT_EQ(after.size(), before.size() + 5);
  EXPECT_EQ(Lines(after.begin(), after.begin() + before.size()), before);  // the run's own lines kept
  EXPECT_EQ(Tail(run), (Lines{u"", u"Files moved on Reboot...", u"C:\\bad\\locked.exe moved successfully.", u"",
                              u"Registry entries deleted on Reboot..."}));
  EXPECT_EQ(Text(MirrorFullPath(run, u"C:\\bad\\locked.exe")), "evil bytes");
  EXPECT_FALSE(m->files.Exists(u"C:\\bad\\locked.exe"));
  EXPECT_TRUE(BookConsumed());
  ExpectEnded(run);
  EXPECT_TRUE(m->ui.messages.empty());
  // The Explorer settings are back at the Windows defaults, their markers gone.
  EXPECT_EQ(m->registry.Value(hkey::kCurrentUser, kAdvanced, u"Hidden")->data, (std::vector<uint8_t>{2, 0, 0, 0}));
  EXPECT_EQ(m->registry.Value(hkey::kCurrentUser, kAdvanced, u"HideFileExt")->data, (std::vector<uint8_t>{1, 0, 0, 0}));
  EXPECT_EQ(m->registry.Value(HKLM, u"Software\\Tolvane Tools", u"Hidden"), nullptr);
}

TEST_F(Report, FileStillLockedIsMovedByTheSystemAtTheNextBootAndNotRecordedAgain) {
  Lock(u"C:\\bad\\locked.exe", "evil bytes");
  const wstr run = Fix({u":Files", u"C:\\bad\\locked.exe"});
  m->Reboot();
  m->files.SetLocked(u"C:\\bad\\locked.exe", true);  // held again by whatever held it
  Start();
  EXPECT_EQ(Tail(run)[2], u"File move failed. C:\\bad\\locked.exe scheduled to be moved on reboot.");
  EXPECT_TRUE(BookConsumed());
  ASSERT_EQ(m->files.Pending().size(), 1u);
  EXPECT_EQ(m->files.Pending()[0].to, MirrorFullPath(run, u"C:\\bad\\locked.exe"));
  EXPECT_TRUE(m->system.exitWindowsCalls.empty());  // no reboot is offered
  m->files.SetLocked(u"C:\\bad\\locked.exe", false);
  m->Reboot();
  EXPECT_EQ(Text(MirrorFullPath(run, u"C:\\bad\\locked.exe")), "evil bytes");
}

TEST_F(Report, LockedFolderIsMovedWithItsTreeIntoTheSameRunFolder) {
  ASSERT_TRUE(m->files.PutFile(u"C:\\bad\\dir\\free.txt", "free"));
  ASSERT_TRUE(m->files.PutFile(u"C:\\bad\\dir\\sub\\deep.txt", "deep"));
  Lock(u"C:\\bad\\dir\\held.dll", "held");
  const wstr run = Fix({u":Files", u"C:\\bad\\dir"});
  ASSERT_TRUE(m->files.Exists(u"C:\\bad\\dir\\held.dll"));
  Reboot();
  Start();
  EXPECT_EQ(Tail(run)[2], u"C:\\bad\\dir folder moved successfully.");
  EXPECT_FALSE(m->files.Exists(u"C:\\bad\\dir"));
  for (auto [path, bytes] : {std::pair<wview, std::string_view>{u"C:\\bad\\dir\\free.txt", "free"},
                             {u"C:\\bad\\dir\\sub\\deep.txt", "deep"}, {u"C:\\bad\\dir\\held.dll", "held"}})
    EXPECT_EQ(Text(MirrorFullPath(run, path)), bytes) << ToUtf8(path);
  EXPECT_TRUE(BookConsumed());
}

TEST_F(Report, ItemGoneInTheMeantimeIsNotFound) {
  Lock(u"C:\\bad\\gone.exe", "x");
  const wstr run = Fix({u":Files", u"C:\\bad\\gone.exe"});
  Reboot();
  ASSERT_TRUE(m->files.DeleteFile(u"C:\\bad\\gone.exe").ok());
  Start();
  EXPECT_EQ(Tail(run)[2], u"File C:\\bad\\gone.exe not found!");
  EXPECT_TRUE(BookConsumed());
  ExpectEnded(run);
}

// Each item lands in the run folder of the run that recorded it; the report's
// lines go to the later run's log.
TEST_F(Report, ItemsOfAnEarlierRunWithoutReportGoIntoTheirOwnRunFolder) {
  Lock(u"C:\\bad\\first.exe", "first");
  Lock(u"C:\\bad\\second.exe", "second");
  const std::vector<wstr> runs = Fixes({{u":Files", u"C:\\bad\\first.exe"}, {u":Files", u"C:\\bad\\second.exe"}});
  const wstr first = runs[0], second_run = runs[1];
  ASSERT_NE(first, second_run);
  const Lines firstLog = Log(first);
  Reboot();
  Start();
  EXPECT_EQ(Log(first), firstLog);
  EXPECT_EQ(Tail(second_run), (Lines{u"", u"Files moved on Reboot...", u"C:\\bad\\first.exe moved successfully.",
                                     u"C:\\bad\\second.exe moved successfully.", u"",
                                     u"Registry entries deleted on Reboot..."}));
  EXPECT_EQ(Text(MirrorFullPath(first, u"C:\\bad\\first.exe")), "first");
  EXPECT_FALSE(m->files.Exists(MirrorFullPath(second_run, u"C:\\bad\\first.exe")));
  EXPECT_EQ(Text(MirrorFullPath(second_run, u"C:\\bad\\second.exe")), "second");
  ExpectEnded(second_run);
}

// The run folder a book item names: a book of an older version names none,
// and a folder that is no run of this store is not taken from the book.
TEST_F(Report, ABookItemGoesIntoTheRunFolderItNames) {
  const wstr fixFolder = u"C:\\_Zorva\\MovedFiles\\12312010_235900";
  const wstr earlier = u"C:\\_Zorva\\MovedFiles\\12302010_120000";
  const struct {
    const char16_t* item;
    wstr named;
    wstr landsIn;
  } cases[] = {
      {u"C:\\bad\\older.exe", u"", fixFolder},
      {u"C:\\bad\\earlier.exe", earlier, earlier},
      {u"C:\\bad\\elsewhere.exe", u"C:\\Users\\Ann\\12302010_120000", fixFolder},
      {u"C:\\bad\\climbs.exe", earlier + u"\\..\\12302010_120000", fixFolder},
  };
  m->files.MakeDirs(fixFolder);
  m->files.MakeDirs(earlier);
  m->registry.PutString(HKLM, kBookKey, u"FixFolder", fixFolder);
  m->registry.PutString(HKLM, kRunOnceKey, u"Zorva", u"\"C:\\Zorva\\zorva.exe\"");
  for (const auto& c : cases) {
    ASSERT_TRUE(m->files.PutFile(c.item, "x"));
    m->registry.PutString(HKLM, kBookFilesKey, c.item, c.named);
  }
  Start();
  for (const auto& c : cases) {
    EXPECT_EQ(Text(MirrorFullPath(c.landsIn, c.item)), "x") << ToUtf8(c.item);
    EXPECT_FALSE(m->files.Exists(c.item)) << ToUtf8(c.item);
  }
  EXPECT_FALSE(m->files.Exists(u"C:\\Users\\Ann\\12302010_120000"));
  EXPECT_TRUE(BookConsumed());
  ExpectEnded(fixFolder);
}

TEST_F(Report, UnwritableLogIsReportedAndTheReportStillEnds) {
  Lock(u"C:\\bad\\locked.exe", "evil");
  const wstr run = Fix({u":Files", u"C:\\bad\\locked.exe"});
  Reboot();
  m->faults.Fail("Files.WriteFile", err::kAccessDenied);
  Start();
  ASSERT_EQ(m->ui.messages.size(), 1u);
  EXPECT_EQ(m->ui.messages[0].text, u"Error creating Log file!");
  EXPECT_EQ(m->ui.messages[0].icon, MsgIcon::Error);
  EXPECT_EQ(Text(MirrorFullPath(run, u"C:\\bad\\locked.exe")), "evil");
  EXPECT_TRUE(BookConsumed());
  ExpectEnded(run);
  EXPECT_EQ(m->system.errorMode, 0u);  // restored
}

TEST_F(Report, UnreadableLogIsNotOverwrittenWithTheReportAlone) {
  Lock(u"C:\\bad\\locked.exe", "evil");
  const wstr run = Fix({u":Files", u"C:\\bad\\locked.exe"});
  const Lines before = Log(run);
  Reboot();
  m->faults.Fail("Files.ReadFile", err::kSharingViolation);
  Start();
  m->faults.Clear();
  EXPECT_EQ(Log(run), before);
  ASSERT_EQ(m->ui.messages.size(), 1u);
  EXPECT_EQ(m->ui.messages[0].text, u"Error creating Log file!");
  ExpectEnded(run);
}

// A book item that is a link by now (a folder or a file replaced by one): it
// is moved as a link where calls reach it, else left in place; what it leads
// to is never moved, and nothing is handed to the system for the boot.
class ReportLink : public Report, public ::testing::WithParamInterface<bool> {};

TEST_P(ReportLink, BookItemThatIsALinkFollowsTheLinkRule) {
  const bool wine = GetParam();
  const wstr run = u"C:\\_Zorva\\MovedFiles\\12312010_235900";
  ASSERT_TRUE(m->files.PutFile(u"C:\\Users\\Ann\\Documents\\keep\\precious.doc", "precious"));
  ASSERT_TRUE(m->files.PutFile(u"C:\\Users\\Ann\\Documents\\letter.doc", "letter"));
  m->files.MakeDirs(u"C:\\bad");
  m->files.MakeDirs(run);  // made by the fix run that recorded the items
  ASSERT_TRUE(m->files.MakeLink(u"C:\\bad\\dir", u"C:\\Users\\Ann\\Documents\\keep"));
  ASSERT_TRUE(m->files.MakeFileLink(u"C:\\bad\\file.lnk", u"C:\\Users\\Ann\\Documents\\letter.doc"));
  m->files.linksFollowed = wine;
  m->registry.PutString(HKLM, kBookKey, u"FixFolder", run);
  m->registry.PutString(HKLM, kBookFilesKey, u"C:\\bad\\dir", u"");
  m->registry.PutString(HKLM, kBookFilesKey, u"C:\\bad\\file.lnk", u"");
  m->registry.PutString(HKLM, kRunOnceKey, u"Zorva", u"\"C:\\Zorva\\zorva.exe\"");
  Start();
  const Lines tail = Tail(run);
  ASSERT_EQ(tail.size(), 6u);
  for (int i : {2, 3}) {
    const wstr& line = tail[i];
    EXPECT_EQ(line.rfind(u"Link C:\\bad\\", 0), 0u) << ToUtf8(line);
    EXPECT_NE(line.find(wine ? u"left in place" : u"moved successfully"), wstr::npos) << ToUtf8(line);
  }
  EXPECT_EQ(Text(u"C:\\Users\\Ann\\Documents\\keep\\precious.doc"), "precious");
  EXPECT_EQ(Text(u"C:\\Users\\Ann\\Documents\\letter.doc"), "letter");
  EXPECT_TRUE(m->files.Pending().empty());
  EXPECT_TRUE(BookConsumed());
}

INSTANTIATE_TEST_SUITE_P(Links, ReportLink, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "LinksFollowedAsUnderWine" : "LinksAsOnWindows"; });

// Registry records in both views: recorded by a fix run whose deletion was
// refused, deleted by the report once the refusal is over.
struct RegCase {
  const char* name;
  bool is64;
  Lines script;
  bool view64;
  wstr line;
};

class ReportRegistry : public Report, public ::testing::WithParamInterface<RegCase> {
 public:
  ReportRegistry() : Report(GetParam().is64) {}
};

TEST_P(ReportRegistry, RecordIsDeletedInItsView) {
  const RegCase& c = GetParam();
  m->registry.Make(HKLM, u"SOFTWARE\\Bad\\Sub", c.view64);
  m->faults.Fail("Registry.DeleteKey", err::kAccessDenied);
  const wstr run = Fix(c.script);
  m->faults.Clear();
  Reboot();
  Start();
  EXPECT_EQ(Tail(run), (Lines{u"", u"Files moved on Reboot...", u"", u"Registry entries deleted on Reboot...", c.line}));
  EXPECT_EQ(m->registry.Node(HKLM, u"SOFTWARE\\Bad", c.view64), nullptr);
  EXPECT_TRUE(BookConsumed());
}

INSTANTIATE_TEST_SUITE_P(
    Views, ReportRegistry,
    ::testing::Values(RegCase{"Default", false, {u":Reg", u"[-HKLM\\SOFTWARE\\Bad]"}, false,
                              u"Registry key HKEY_LOCAL_MACHINE\\SOFTWARE\\Bad\\ deleted successfully."},
                      RegCase{"Native64", true, {u":Reg", u"[-HKLM\\SOFTWARE\\Bad] /64"}, true,
                              u"64bit-Registry key HKEY_LOCAL_MACHINE\\SOFTWARE\\Bad\\ deleted successfully."}),
    [](const auto& info) { return info.param.name; });

// The report is the last attempt: a key or value that refuses again is not
// recorded again (the book is consumed all the same) and its line says so.
TEST_F(Report, RegistryItemFailingAgainIsNotRecordedAgain) {
  m->registry.Make(HKLM, u"SOFTWARE\\Bad");
  m->registry.PutString(HKLM, u"SOFTWARE\\Run", u"Bad", u"x");
  m->faults.Fail("Registry.DeleteKey", err::kAccessDenied);
  m->faults.Fail("Registry.DeleteValue", err::kAccessDenied);
  const wstr run = Fix({u":Reg", u"[-HKLM\\SOFTWARE\\Bad]", u"[HKLM\\SOFTWARE\\Run]", u"\"Bad\"=-"});
  m->faults.Clear();
  Reboot();
  // Both items are guarded now by something the program cannot get past.
  for (wview key : {u"SOFTWARE\\Bad", u"SOFTWARE\\Run"}) {
    auto node = m->registry.Node(HKLM, key);
    node->security = SecurityInfo{sim::kSidSystem, true, true, {Ace{true, 0x20019, 0, u"S-1-1-0"}}};
    node->guarded = true;
  }
  Start();
  EXPECT_EQ(Tail(run),
            (Lines{u"", u"Files moved on Reboot...", u"", u"Registry entries deleted on Reboot...",
                   u"Registry key HKEY_LOCAL_MACHINE\\SOFTWARE\\Bad\\ could not be deleted.",
                   u"Registry value HKEY_LOCAL_MACHINE\\SOFTWARE\\Run\\\\Bad could not be deleted."}));
  EXPECT_NE(m->registry.Node(HKLM, u"SOFTWARE\\Bad"), nullptr);
  EXPECT_TRUE(BookConsumed());  // no FixFolder, no RunOnce start of a report that would never come
  ExpectEnded(run);
}

// The report with the first, second, third... port call failing, until it
// runs untouched: it always ends, closes every handle and loses nothing.
struct ReportWorld : Report {
  void TestBody() override {}
};

TEST(ReportFaultSweep, SurvivesAnyFailingCall) {
  for (const uint32_t code : {err::kAccessDenied, err::kSharingViolation}) {
    bool untouched = false;
    for (uint64_t n = 1; !untouched && n < 3000; ++n) {
      SCOPED_TRACE("call " + std::to_string(n) + " fails with " + std::to_string(code));
      ReportWorld r;
      r.Lock(u"C:\\bad\\held.exe", "held");
      ASSERT_TRUE(r.m->files.PutFile(u"C:\\bad\\dir\\sub\\deep.txt", "deep"));
      r.Lock(u"C:\\bad\\dir\\in.dll", "in");
      r.m->registry.Make(hkey::kLocalMachine, u"SOFTWARE\\Bad");
      r.m->faults.Fail("Registry.DeleteKey", err::kAccessDenied);
      const wstr run = r.Fix({u":Files", u"C:\\bad\\held.exe", u"C:\\bad\\dir", u":Reg", u"[-HKLM\\SOFTWARE\\Bad]"});
      ASSERT_EQ(run, testing::kRun);
      r.m->faults.Clear();
      r.Reboot();
      const testing::Inventory before = testing::Inventory::Of(r.m->files, {u"C:\\bad"});
      const uint64_t start = r.m->faults.Calls();
      r.m->faults.FailNthCall(n, code);
      r.Start();
      untouched = r.m->faults.Calls() - start < n;
      // A start-up that could not see the book opens the window as usual and
      // leaves the book for the next start; a report always ends the program.
      if (r.second->postRebootMode)
        EXPECT_TRUE(r.m->ui.terminated);
      else
        EXPECT_NE(r.m->registry.Value(HKLM, kBookKey, u"FixFolder"), nullptr);
      EXPECT_EQ(r.m->files.OpenFindHandles(), 0u);
      EXPECT_EQ(r.m->registry.OpenHandles(), 0u);
      EXPECT_EQ(testing::Lost(r.m->files, before, false), std::vector<std::string>{});
      if (::testing::Test::HasFailure()) {
        for (const wstr& line : r.second->Memo3.Lines()) std::cerr << "  " << ToUtf8(line) << "\n";
        return;
      }
    }
    EXPECT_TRUE(untouched) << "the report never ran without a failing call";
  }
}

}  // namespace
}  // namespace zorva
