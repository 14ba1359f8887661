// The fix-run spine on the simulated machine: headers, sections, error lines,
// the [EMPTYTEMP] pre-scan, the run folder and stamp, and the per-line catch.
#include <gtest/gtest.h>

#include <stdexcept>

#include "fixrun/sections.h"
#include "tests/support/sim_form.h"

namespace zorva {
namespace {

using testing::SimForm;
using Lines = std::vector<wstr>;

// The stamp is MMDDYYYY_HHMMSS. For example, {2026,12,11,21,40,14} gives 12112026_214014. This
// stamp is the one a SimForm gives when no clock is set.
const wstr kClosing = u"Zorva by Tolvane - Version 3.1.21.0 log created on 12312010_235959";

// Results without the two closing lines.
Lines Body(const SimForm& f) {
  // It uses EXPECT rather than ASSERT, so a short list is still returned and compared, and the
  // mismatch shows in the failure.
  Lines r = f.Results();
  EXPECT_GE(r.size(), 2u);
  if (r.size() >= 2) {
    EXPECT_EQ(r[r.size() - 2], u" ");
    EXPECT_EQ(r.back(), kClosing);
    r.resize(r.size() - 2);
  }
  return r;
}

// This is the exact text the interpreter writes for a line outside any known section.
wstr Err(wview line) { return u"Error: Unable to interpret <" + wstr(line) + u"> in the current context!"; }

struct ScriptCase {
  const char* name;
  Lines script;
  Lines expected;
};

class ScriptTest : public ::testing::TestWithParam<ScriptCase> {};

// Memo4 ends up empty, which shows that every line was consumed, including the ones reported as
// errors.
TEST_P(ScriptTest, GivesExactlyTheseResultLines) {
  SimForm f;
  f.form.FormCreate();
  f.QuietSections();
  f.Run(GetParam().script);
  EXPECT_EQ(Body(f), GetParam().expected);
  EXPECT_TRUE(f.form.Memo4.Empty());
}

const wstr P = u"========== PROCESSES ==========";
const wstr R = u"========== REGISTRY ==========";
const wstr F = u"========== FILES ==========";

// Outside a section, a line is trimmed of blanks (tab, no-break and ideographic space among them)
// before it is matched as a header. Inside a section, an indented header is only an item. A
// misspelt header ends the current section, so the lines after it are errors until a real header
// appears. The header match uses full case mapping: ſ upper-cases to S. The lambda turns each
// case's name into its test name.
INSTANTIATE_TEST_SUITE_P(
    Headers, ScriptTest,
    ::testing::Values(
        ScriptCase{"LowerCaseWithBlanks", {u"   :processes  "}, {P}},
        ScriptCase{"AllFive",
                   {u":Processes", u":SERVICES", u":reg", u":Files", u":commands"},
                   {P, u"========== SERVICES/DRIVERS ==========", R, F, u"========== COMMANDS =========="}},
        ScriptCase{"TabsAndNoBreakSpaceAroundHeader", {u"\t\u00A0:Reg\u3000"}, {R}},
        ScriptCase{"BlankAfterColonIsNoHeader", {u": Processes", u"x"}, {Err(u": Processes"), Err(u"x")}},
        ScriptCase{"WordWithoutColon", {u"PROCESSES"}, {Err(u"PROCESSES")}},
        ScriptCase{"BlanksOutsideAndInsideSection",
                   {u"   ", u":Processes", u"   ", u"", u"notepad.exe"},
                   {Err(u"   "), P}},
        ScriptCase{"EmptyLineOutsideGivesNothing", {u"", u"", u":Files"}, {F}},
        ScriptCase{"FilesDirectlyFollowedByReg", {u":Files", u":Reg"}, {F, R}},
        ScriptCase{"IndentedHeaderInsideSectionIsAnItem", {u":Processes", u"  :Reg", u"a.exe"}, {P}},
        ScriptCase{"MisspeltHeaderEndsSectionAndOrphansLines",
                   {u":Files", u"c:\\x.txt", u":Filez", u"c:\\y.txt", u":Reg", u"HKLM\\x"},
                   {F, Err(u":Filez"), Err(u"c:\\y.txt"), R}},
        ScriptCase{"TwoOccurrencesTwoBanners", {u":Processes", u"a", u":Processes", u"b"}, {P, P}},
        ScriptCase{"FullCaseMappingOfHeader", {u":ſervices"}, {u"========== SERVICES/DRIVERS =========="}}),
    [](const auto& info) { return std::string(info.param.name); });

// After a Yes, the chosen file is loaded into Memo4 but is not run. This shows as an empty Memo3,
// no _Zorva folder and nothing executed.
TEST(Interpreter, EmptyEditorOffersToLoadAFileAndRunsNothing) {
  SimForm f;
  f.form.FormCreate();
  f.QuietSections();
  f.machine.files.PutFile(u"C:\\Users\\Ann\\Desktop\\fix.txt", std::vector<uint8_t>{0xFF, 0xFE, ':', 0, 'R', 0, 'e', 0, 'g', 0});
  f.machine.ui.Answer(u"No fix has been provided!", MsgAnswer::Yes);
  f.machine.ui.openFileAnswers.push_back(u"C:\\Users\\Ann\\Desktop\\fix.txt");
  f.form.btnDravoClick();

  ASSERT_EQ(f.machine.ui.messages.size(), 1u);
  EXPECT_EQ(f.machine.ui.messages[0].text, u"No fix has been provided!\r\rDo you want to load it from a file?");
  EXPECT_EQ(f.machine.ui.messages[0].icon, MsgIcon::Information);
  EXPECT_EQ(f.machine.ui.messages[0].buttons, MsgButtons::YesNo);
  ASSERT_EQ(f.machine.ui.openDialogs.size(), 1u);
  EXPECT_EQ(f.machine.ui.openDialogs[0].title, u"Select Restore File to Open");
  EXPECT_EQ(f.machine.ui.openDialogs[0].filter, u"Fix Files|fix.txt");
  EXPECT_EQ(f.form.Memo4.Lines(), (Lines{u":Reg"}));
  EXPECT_TRUE(f.form.Memo3.Empty());
  EXPECT_FALSE(f.machine.files.Exists(u"C:\\_Zorva"));
  EXPECT_TRUE(f.machine.system.executed.empty());
}

// With no answer registered, the question leads to no open dialog and no run.
TEST(Interpreter, EmptyEditorAnsweredNoLoadsNothing) {
  SimForm f;
  f.form.FormCreate();
  f.QuietSections();
  f.form.btnDravoClick();
  EXPECT_TRUE(f.machine.ui.openDialogs.empty());
  EXPECT_TRUE(f.form.Memo4.Empty());
  EXPECT_FALSE(f.machine.files.Exists(u"C:\\_Zorva"));
}

// [EmptyTemp] anywhere in the script is found before any line runs. "All processes killed" comes
// before the error for "stray", even though "stray" is the first line.
TEST(Interpreter, EmptyTempAnywhereKillsAllFirstAndForcesTheReboot) {
  SimForm f;
  f.form.FormCreate();
  f.QuietSections();
  f.Run({u"stray", u":Files", u"c:\\x\\[EmptyTemp].txt"});
  Lines r = Body(f);
  ASSERT_FALSE(r.empty());
  EXPECT_EQ(r[0], u"All processes killed");
  EXPECT_EQ(r[1], Err(u"stray"));
  EXPECT_TRUE(f.form.rebootNeeded);
  EXPECT_TRUE(f.form.allProcessesKilled);
  EXPECT_NE(std::find(f.machine.ui.statusTexts.begin(), f.machine.ui.statusTexts.end(),
                      u"Killing processes. DO NOT INTERRUPT..."),
            f.machine.ui.statusTexts.end());
  // The forced reboot: a single Yes button, then the reboot; the log is not opened.
  ASSERT_FALSE(f.machine.ui.messages.empty());
  EXPECT_EQ(f.machine.ui.messages.back().text,
            u"The system requires a reboot to finish removing files.\r\rClick Yes to reboot the system.");
  // With only a Yes button, the user cannot decline the reboot.
  EXPECT_EQ(f.machine.ui.messages.back().buttons, MsgButtons::Yes);
  EXPECT_TRUE(f.machine.processes.PrivilegeOn(f.machine.processes.selfPid, u"SeShutdownPrivilege"));
  // Exactly one reboot call is made, with flag 2, and that happens only after the shutdown
  // privilege is switched on.
  EXPECT_EQ(f.machine.system.exitWindowsCalls, std::vector<uint32_t>{2});
  EXPECT_TRUE(f.machine.system.executed.empty());
}

// Stamps count seconds: a second run in the same second waits for the next
// one, so that it neither shares nor truncates the first run's folder and record.
TEST(Interpreter, TwoRunsInOneSecondGetFoldersOfTheirOwn) {
  SimForm f;
  f.machine.system.now = {2026, 12, 11, 21, 40, 14};
  f.form.FormCreate();
  f.machine.files.PutFile(u"C:\\bad\\one.exe", {1});
  f.machine.files.PutFile(u"C:\\bad\\two.exe", {2});
  f.Run({u":Files", u"C:\\bad\\one.exe"});
  const wstr first = u"C:\\_Zorva\\MovedFiles\\12112026_214014";
  ASSERT_EQ(f.form.runFolder, first);
  const auto firstRecord = f.machine.files.Bytes(first + u"\\Undo.txt");
  ASSERT_FALSE(firstRecord.empty());
  // The clock is set back to the first run's second, so the second run finds 214014 taken and
  // moves to 214015.
  f.machine.system.now = {2026, 12, 11, 21, 40, 14};  // the same second again
  f.Run({u":Files", u"C:\\bad\\two.exe"});
  EXPECT_EQ(f.form.runFolder, u"C:\\_Zorva\\MovedFiles\\12112026_214015");
  // The first run's record and its moved file stay byte for byte the same.
  EXPECT_EQ(f.machine.files.Bytes(first + u"\\Undo.txt"), firstRecord);
  EXPECT_EQ(f.machine.files.Bytes(first + u"\\C_bad\\one.exe"), (std::vector<uint8_t>{1}));
  EXPECT_EQ(f.machine.files.Bytes(f.form.runFolder + u"\\C_bad\\two.exe"), (std::vector<uint8_t>{2}));
}

// A clock that never reaches a free stamp (folders planted for the seconds
// ahead) ends the wait: the run does not start, and says why.
TEST(Interpreter, NoFreeRunFolderMeansNoRun) {
  SimForm f;
  f.machine.system.now = {2026, 12, 11, 21, 40, 14};
  f.form.FormCreate();
  // Folders are planted for every stamp from 214014 to 214029. The message names 214019, so the
  // wait gives up there and never reaches the free 214030.
  for (int s = 14; s < 30; ++s)
    f.machine.files.MakeDirs(u"C:\\_Zorva\\MovedFiles\\12112026_2140" + ToW(s));
  f.machine.files.PutFile(u"C:\\bad\\one.exe", {1});
  f.Run({u":Files", u"C:\\bad\\one.exe"});
  // The file is not moved and no result line is written: the run stops before any section.
  EXPECT_EQ(f.machine.files.Bytes(u"C:\\bad\\one.exe"), (std::vector<uint8_t>{1}));
  ASSERT_EQ(f.machine.ui.messages.size(), 1u);
  EXPECT_EQ(f.machine.ui.messages[0].text,
            u"Zorva cannot start the fix: its run folder C:\\_Zorva\\MovedFiles\\12112026_214019 already "
            u"exists.\r\rPlease try again in a minute.");
  EXPECT_TRUE(f.Results().empty());
}

TEST(Interpreter, RunFolderStampAndLogFiles) {
  SimForm f;
  f.machine.system.now = {2026, 12, 11, 21, 40, 14};
  f.form.FormCreate();
  f.QuietSections();
  f.Run({u":Processes", u"a.exe"});
  const wstr folder = u"C:\\_Zorva\\MovedFiles\\12112026_214014";
  EXPECT_EQ(f.form.runFolder, folder);
  EXPECT_TRUE(f.machine.files.Find(folder) && f.machine.files.Find(folder)->isDir);

  // Log: FF FE, every line followed by CR LF, the closing lines included.
  Lines expected{P, u" ", u"Zorva by Tolvane - Version 3.1.21.0 log created on 12112026_214014"};
  EXPECT_EQ(f.Results(), expected);
  // The log is the results encoded as UTF-16 LE with the FF FE mark and CR LF after every line.
  // The .res file holds only the mark.
  EXPECT_EQ(f.machine.files.Bytes(folder + u".log"), EncodeUtf16LeLines(expected));
  auto log = f.machine.files.Bytes(folder + u".log");
  ASSERT_GE(log.size(), 6u);
  // The last four bytes are CR LF in UTF-16 LE, so the closing line is terminated too.
  EXPECT_EQ((std::vector<uint8_t>(log.end() - 4, log.end())), (std::vector<uint8_t>{0x0D, 0, 0x0A, 0}));
  EXPECT_EQ(f.machine.files.Bytes(folder + u".res"), (std::vector<uint8_t>{0xFF, 0xFE}));

  // Completion without a reboot: the message, then Notepad with the log path unquoted.
  ASSERT_FALSE(f.machine.ui.messages.empty());
  EXPECT_EQ(f.machine.ui.messages.back().text, u"Fix Complete! Click Ok to open the fix log.");
  ASSERT_EQ(f.machine.system.executed.size(), 1u);
  EXPECT_EQ(f.machine.system.executed[0].verb, u"open");
  EXPECT_EQ(f.machine.system.executed[0].file, u"C:\\Windows\\notepad.exe");
  // The log path is passed to Notepad without quotes.
  EXPECT_EQ(f.machine.system.executed[0].params, folder + u".log");
  EXPECT_EQ(f.machine.ui.statusTexts.back(), u"Processing complete!");
}

TEST(Interpreter, RunFolderIsOnTheProgramsDrive) {
  SimForm f;
  f.machine.files.AddDrive(u'D');
  f.machine.files.MakeDirs(u"D:\\Tools");
  // The run folder takes the drive of the program's own path, D here, not C.
  f.machine.system.modulePath = u"D:\\Tools\\zorva.exe";
  f.form.FormCreate();
  f.QuietSections();
  f.Run({u":Reg"});
  EXPECT_EQ(f.form.runFolder, u"D:\\_Zorva\\MovedFiles\\12312010_235959");
  EXPECT_TRUE(f.machine.files.Exists(u"D:\\_Zorva\\MovedFiles\\12312010_235959.log"));
}

TEST(Interpreter, UnwritableLogAndRestoreFileAreReportedAndTheRunEnds) {
  // The file cannot be made, or a write into it fails.
  for (const char* op : {"Files.WriteFile", "Files.CreateForWrite", "Files.WriteChunk"}) {
    SCOPED_TRACE(op);
    SimForm f;
    f.form.FormCreate();
    f.QuietSections();
    f.machine.faults.Fail(op, err::kAccessDenied);
    f.Run({u":Reg"});
    std::vector<wstr> texts;
    for (const auto& m : f.machine.ui.messages) texts.push_back(m.text);
    EXPECT_EQ(texts, (Lines{u"Error creating Log file!", u"Error creating Restore file!",
                            u"Fix Complete! Click Ok to open the fix log."}));
    EXPECT_EQ(f.machine.ui.messages[0].icon, MsgIcon::Error);
  }
}

// A log of many write pieces: byte for byte the pane's lines; a write failing
// half-way is reported, and what was written stays.
TEST(Interpreter, BigLogIsExactAndAFailingPieceIsReported) {
  Lines script;
  // Each line is an error result holding é and a surrogate pair, so 8000 of them exceed 3<<18 =
  // 786432 bytes and need several write pieces.
  for (int i = 0; i < 8000; ++i) script.push_back(u"stray line \u00E9\U0001F600 " + ToW(i));
  {
    SimForm f;
    f.form.FormCreate();
    f.QuietSections();
    f.Run(script);
    const auto log = f.machine.files.Bytes(f.form.runFolder + u".log");
    EXPECT_GT(log.size(), size_t(3) << 18);  // several pieces
    EXPECT_EQ(log, EncodeUtf16LeLines(f.Results()));
    EXPECT_EQ(f.machine.ui.messages.back().text, u"Fix Complete! Click Ok to open the fix log.");
  }
  SimForm f;
  f.form.FormCreate();
  f.QuietSections();
  // WriteChunk fails part-way through the log. The log file then holds a nonempty prefix of the
  // full encoding, shorter than the whole.
  f.machine.faults.Fail("Files.WriteChunk", err::kDiskFull, 2);
  f.Run(script);
  EXPECT_EQ(f.machine.ui.messages.front().text, u"Error creating Log file!");
  const auto log = f.machine.files.Bytes(f.form.runFolder + u".log");
  const auto whole = EncodeUtf16LeLines(f.Results());
  EXPECT_GT(log.size(), 0u);
  EXPECT_LT(log.size(), whole.size());
  EXPECT_TRUE(std::equal(log.begin(), log.end(), whole.begin()));
}

TEST(Interpreter, ShortDateFormatAndUserHives) {
  SimForm f;
  f.form.FormCreate();
  f.QuietSections();
  f.Run({u":Reg"});
  // The format is read from the user hive again on each run. Once its values are cleared, the next
  // run falls back to mm/dd/yyyy.
  EXPECT_EQ(f.form.shortDateFormat, u"M/d/yyyy");

  f.machine.registry.Node(hkey::kCurrentUser, u"Control Panel\\International")->values.clear();
  f.Run({u":Reg"});
  EXPECT_EQ(f.form.shortDateFormat, u"mm/dd/yyyy");
}

TEST(Interpreter, RebootAskedWhenNeededAndNoOpensTheLog) {
  SimForm f;
  f.form.FormCreate();
  f.QuietSections();
  f.form.Memo4.SetLines({u":Reg"});
  // A section that only needs a reboot, as [Reboot] does.
  f.machine.ui.onPump = [&] { f.form.rebootNeeded = true; };
  f.form.btnDravoClick();
  ASSERT_GE(f.machine.ui.messages.size(), 2u);
  EXPECT_EQ(f.machine.ui.messages[0].text,
            u"The system requires a reboot to finish removing files.\r\rDo you want to reboot now?");
  EXPECT_EQ(f.machine.ui.messages[0].buttons, MsgButtons::YesNo);
  EXPECT_EQ(f.machine.ui.messages[1].text, u"Fix Complete! Click Ok to open the fix log.");
  // With no Yes given, the run still shows the completion message and makes no reboot call.
  EXPECT_TRUE(f.machine.system.exitWindowsCalls.empty());

  f.machine.ui.Answer(u"Do you want to reboot now?", MsgAnswer::Yes);
  f.machine.ui.messages.clear();
  f.form.Memo4.SetLines({u":Reg"});
  f.form.btnDravoClick();
  EXPECT_EQ(f.machine.system.exitWindowsCalls, std::vector<uint32_t>{2});
  // When the answer is Yes, the reboot replaces the completion message, so only the question is
  // shown.
  EXPECT_EQ(f.machine.ui.messages.size(), 1u);
}

// A handler whose operation throws: the line is reported, the run goes on and
// still writes its log.
class ThrowingSection : public SectionHandler {
 public:
  // The line "boom" throws before it is consumed, so the per-line catch must drop it, or the loop
  // would stay on it. "boom-after-consume" is consumed first, so the catch must not drop another
  // line, or "b" would be lost.
  void HandleLine(FormState& form) override {
    if (form.Memo4.Front() == u"boom") throw std::runtime_error("conversion failed");
    if (form.Memo4.Front() == u"boom-after-consume") {
      form.ConsumeLine();
      throw std::runtime_error("late");
    }
    form.AddResult(u"ok " + form.Memo4.Front());
    form.ConsumeLine();
  }
};

TEST(Interpreter, EscapingErrorIsCaughtPerLine) {
  SimForm f;
  f.form.FormCreate();
  f.QuietSections();
  f.form.Memo4.SetLines({u"boom", u"a", u"boom-after-consume", u"b", u":Reg"});
  ThrowingSection section;
  // The body runs until the next header, catching each line's exception and turning it into an
  // error result.
  RunSectionBody(f.form, section);
  EXPECT_EQ(f.form.Memo3.Lines(),
            (Lines{u"Error: Failed to process <boom> (conversion failed). Going on with the next line.", u"ok a",
                   u"Error: Failed to process <boom-after-consume> (late). Going on with the next line.", u"ok b"}));
  // The :Reg header is left in Memo4 for the outer loop to handle.
  EXPECT_EQ(f.form.Memo4.Lines(), Lines{u":Reg"});
}

}  // namespace
}  // namespace zorva
