// Unattended runs on the simulated machine: the command line, the answers
// given for a person, the outcome of every result line, the exit codes and
// the JSON twin of the log.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "fixrun/reboot_book.h"
#include "tests/support/sim_form.h"
#include "unattended/command_line.h"
#include "unattended/outcomes.h"
#include "unattended/run_record.h"
#include "unattended/unattended_run.h"
#include "unattended/unattended_ui.h"

namespace zorva {
namespace {

using Lines = std::vector<wstr>;
using nlohmann::json;
// The simulated machine's HKEY_LOCAL_MACHINE, used for the keys the tests plant and for the
// RunOnce checks.
constexpr RawHandle HKLM = hkey::kLocalMachine;

// ---- The command line ----------------------------------------------------------------

struct ArgsCase {
  // Becomes the suffix of the instantiated test's name through the generator passed to
  // INSTANTIATE_TEST_SUITE_P, so each name is a single word of letters.
  const char* name;
  Lines args;
  bool unattended;
  // The path ParseCommandLine must return; it is compared only when error is false.
  wstr fix;
  bool preview, reboot, quiet;
  // Whether the parse must report an error text. When it does, the fields from fix to quiet are
  // not compared.
  bool error;
};

class CommandLineTest : public ::testing::TestWithParam<ArgsCase> {};

// unattended is checked even for rejected lines: in the table only an empty argument list opens
// the window, and a stray word or a lone /quiet still counts as an unattended attempt that fails.
TEST_P(CommandLineTest, Parses) {
  const ArgsCase& c = GetParam();
  const CommandLine line = ParseCommandLine(c.args);
  EXPECT_EQ(line.unattended, c.unattended);
  // The parser's own error text is streamed, so a mismatch shows why the line was taken or
  // rejected.
  EXPECT_EQ(!line.error.empty(), c.error) << ToUtf8(line.error);
  if (c.error) return;
  EXPECT_EQ(line.fixPath, c.fix);
  EXPECT_EQ(line.preview, c.preview);
  EXPECT_EQ(line.reboot, c.reboot);
  EXPECT_EQ(line.quiet, c.quiet);
}

// Switches match in any case and with "-" or "/" ("-QUIET", "/FIX"). A /fix followed by nothing,
// by an empty word or by a second /fix is an error.
INSTANTIATE_TEST_SUITE_P(
    Switches, CommandLineTest,
    ::testing::Values(ArgsCase{"NoArgumentsIsTheWindow", {}, false, u"", false, false, false, false},
                      ArgsCase{"FixOnly", {u"/fix", u"C:\\a b\\fix.txt"}, true, u"C:\\a b\\fix.txt", false, false,
                               false, false},
                      ArgsCase{"AllSwitchesAnyCaseAnyOrder",
                               {u"-QUIET", u"/Reboot", u"/FIX", u"d:\\f.txt", u"/preview"},
                               true, u"d:\\f.txt", true, true, true, false},
                      ArgsCase{"FixWithoutFile", {u"/fix"}, true, u"", false, false, false, true},
                      ArgsCase{"FixFollowedByEmpty", {u"/fix", u""}, true, u"", false, false, false, true},
                      ArgsCase{"QuietWithoutFix", {u"/quiet"}, true, u"", false, false, false, true},
                      ArgsCase{"UnknownSwitch", {u"/fix", u"f.txt", u"/force"}, true, u"", false, false, false, true},
                      ArgsCase{"StrayWord", {u"f.txt"}, true, u"", false, false, false, true},
                      ArgsCase{"FixTwice", {u"/fix", u"a", u"/fix", u"b"}, true, u"", false, false, false, true}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- The answers given for a person ---------------------------------------------------

TEST(UnattendedUi, AnswersWhatChangesLeast) {
  // The only Yes/No question in the table that is answered Yes, and only when allowReboot is set.
  // Every other Yes/No box gets No, and a box with a single button gets that button.
  const wstr rebootQuestion = u"The system requires a reboot to finish removing files.\r\rDo you want to reboot now?";
  struct Case {
    wstr text;
    MsgButtons buttons;
    bool allowReboot;
    MsgAnswer expected;
  } cases[] = {
      {rebootQuestion, MsgButtons::YesNo, false, MsgAnswer::No},
      {rebootQuestion, MsgButtons::YesNo, true, MsgAnswer::Yes},
      {u"Begin cleanup process?", MsgButtons::YesNo, true, MsgAnswer::No},
      {u"No fix has been provided!\r\rDo you want to load it from a file?", MsgButtons::YesNo, true, MsgAnswer::No},
      {u"Fix Complete! Click Ok to open the fix log.", MsgButtons::Ok, false, MsgAnswer::Ok},
      {u"The system requires a reboot to finish removing files.\r\rClick Yes to reboot the system.",
       MsgButtons::Yes, false, MsgAnswer::Yes},
      {u"System not an NT-based system", MsgButtons::Abort, false, MsgAnswer::Abort},
  };
  // A fresh UnattendedUi for each case, so Messages() holds exactly this case's box.
  for (const Case& c : cases) {
    UnattendedUi ui(nullptr, c.allowReboot);
    EXPECT_EQ(ui.Message(c.text, MsgIcon::Confirmation, c.buttons), c.expected) << ToUtf8(c.text);
    ASSERT_EQ(ui.Messages().size(), 1u);
    EXPECT_EQ(ui.Messages()[0].answer, c.expected);
    // The open-file prompt never yields a file, so nothing is loaded for the person.
    EXPECT_FALSE(ui.OpenFile({}).has_value());
  }
}

// ---- Outcomes of result lines ---------------------------------------------------------

TEST(Outcomes, LinesOfEachKindGetTheirOutcome) {
  struct Case {
    wstr line;
    Outcome outcome;
  } cases[] = {
      {u"C:\\bad\\x.dll moved successfully.", Outcome::Done},
      {u"C:\\bad\\ folder moved successfully.", Outcome::Done},
      {u"File/Folder C:\\bad\\y.dll not found.", Outcome::NotFound},
      {u"File move failed. C:\\bad\\z.dll scheduled to be moved on reboot.", Outcome::Scheduled},
      {u"Unable to move file C:\\bad\\z.dll.", Outcome::Failed},
      {u"Item C:\\Windows\\explorer.exe is whitelisted and cannot be moved.", Outcome::Refused},
      {u"Registry key HKEY_LOCAL_MACHINE\\SOFTWARE\\Bad\\ deleted successfully.", Outcome::Done},
      {u"Registry key HKEY_LOCAL_MACHINE\\SOFTWARE\\Bad\\ not found.", Outcome::NotFound},
      {u"64bit-Registry delete failed. HKEY_LOCAL_MACHINE\\SOFTWARE\\Bad\\ scheduled to be deleted on reboot.",
       Outcome::Scheduled},
      {u"Invalid registry path <HKXX\\a>: no such root key, nothing was deleted.", Outcome::Refused},
      {u"Process bad.exe killed successfully!", Outcome::Done},
      {u"No active process named bad.exe was found!", Outcome::NotFound},
      {u"Error: Unable to stop service Bad!", Outcome::Failed},
      {u"Error: Unable to interpret <x> in the current context!", Outcome::Error},
      {u"Error: No service named Bad was found to stop!", Outcome::NotFound},
      {u"Unable to replace file: C:\\a with C:\\b without a reboot.", Outcome::Scheduled},
      {u"File C:\\a successfully replaced with C:\\b", Outcome::Done},
      {u"->Temp folder emptied: 1024 bytes", Outcome::Done},
      {u"Zorva by Tolvane - Version 3.1.21.0 log created on 12312010_235959", Outcome::Info},
      {u"========== FILES ==========", Outcome::Info},
  };
  // Every listed line must match some shape. Outcomes are compared by name, so a failure prints
  // readable words rather than enum numbers.
  for (const Case& c : cases) {
    const LineShape* shape = FindLineShape(c.line);
    ASSERT_NE(shape, nullptr) << ToUtf8(c.line);
    EXPECT_STREQ(OutcomeName(shape->outcome), OutcomeName(c.outcome)) << ToUtf8(c.line);
  }
  // A line no shape matches yields null rather than a default outcome.
  EXPECT_EQ(FindLineShape(u"something the program never writes"), nullptr);
}

// Traced through the expected table: the line before the first banner is "run". After the FILES
// banner the command header and its output are "info", even "Unable to move file printed by the
// command.". The deletions of the command's own files are "done", and the later real failure is
// "failed". The blank line after REGISTRY is "reg"/"info", and the closing version line is "run"
// again.
TEST(Outcomes, SectionsFollowTheBannersAndCommandOutputIsInfo) {
  LineList log;
  log.SetLines({u"All processes killed", u"========== FILES ==========",
                u"[color=#A23BEC]< ipconfig /all >[/color]", u"Unable to move file printed by the command.",
                u"Windows IP Configuration", u"C:\\_Zorva\\MovedFiles\\12312010_235959\\cmd.bat deleted successfully.",
                u"C:\\_Zorva\\MovedFiles\\12312010_235959\\cmd.txt deleted successfully.",
                u"Unable to move file C:\\x.", u"========== REGISTRY ==========", u" ",
                u"Zorva by Tolvane - Version 3.1.21.0 log created on 12312010_235959"});
  const auto c = ClassifyResultLines(log);
  // One classification per log line, so the expected table lines up with the log by index.
  ASSERT_EQ(c.size(), log.Count());
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"run", "done"},    {"files", "info"}, {"files", "info"},   {"files", "info"},
      {"files", "info"},  {"files", "done"}, {"files", "done"},   {"files", "failed"},
      {"reg", "info"},    {"reg", "info"},   {"run", "info"}};
  for (size_t i = 0; i < c.size(); ++i) {
    EXPECT_EQ(c[i].section, expected[i].first) << i;
    EXPECT_EQ(OutcomeName(c[i].outcome), expected[i].second) << i;
    EXPECT_TRUE(c[i].known) << i;
  }
}

// A fix over every section, with items that are there, missing, locked and
// protected: every line it writes has an outcome. (SimForm checks the same
// for every scenario test.)
TEST(Outcomes, EveryLineOfARunOverEverySectionHasOne) {
  // SimForm's destructor runs its own unknown-line check as well. The items cover present,
  // missing, locked, whitelisted and non-existent roots (HKXX).
  testing::SimForm f;
  auto& m = f.machine;
  m.files.PutFile(u"C:\\bad\\x.dll", "x");
  m.files.PutFile(u"C:\\bad\\locked.dll", "l");
  m.files.SetLocked(u"C:\\bad\\locked.dll", true);
  m.files.PutFile(u"C:\\badtree\\a.txt", "a");
  m.registry.PutString(HKLM, u"SOFTWARE\\Bad", u"v", u"1");
  m.registry.PutString(HKLM, u"SOFTWARE\\Bad2", u"w", u"1");
  f.form.FormCreate();
  f.Run({u"stray line", u":Processes", u"bad.exe", u":Services", u"BadService", u":Reg",
         u"HKEY_LOCAL_MACHINE\\SOFTWARE\\Bad", u"HKEY_LOCAL_MACHINE\\SOFTWARE\\Missing",
         u"[HKEY_LOCAL_MACHINE\\SOFTWARE\\Bad2]", u"\"w\"=-", u"\"nothing\"=-", u"HKXX\\nowhere",
         u":Files", u"C:\\bad\\x.dll", u"C:\\bad\\locked.dll", u"C:\\bad\\none.dll", u"C:\\badtree",
         u"C:\\Windows\\explorer.exe", u":Commands", u"[Reboot]", u"[ResetHosts]", u"[Start Explorer]",
         u"[CreateRestorePoint]"});
  const auto classes = ClassifyResultLines(f.form.Memo3);
  std::set<std::string> sections;
  for (size_t i = 0; i < classes.size(); ++i) {
    EXPECT_TRUE(classes[i].known) << ToUtf8(f.form.Memo3[i]);
    sections.insert(classes[i].section);
  }
  // Exactly these six sections appear: a section the fix names but that writes nothing, or a new
  // section name, changes the set and fails.
  EXPECT_EQ(sections, (std::set<std::string>{"run", "processes", "services", "reg", "files", "commands"}));
}

// ---- Exit codes and the record --------------------------------------------------------

// A machine, the program on it started for an unattended run, and the run.
struct World {
  // Supplies the simulated machine. The unattended run uses the form StartUp builds on that
  // machine, not SimForm's own form.
  testing::SimForm f;
  // Rebuilt in StartUp with the reboot permission of the parsed command line, before the form that
  // gets it is made.
  UnattendedUi ui{nullptr, false};
  // Filled by RunUnattended with start-up refusals. The exit-code table expects it to be non-empty
  // exactly when the code is 1.
  std::vector<wstr> errors;

  // The form with the unattended UI port, started up.
  std::unique_ptr<TfrmMain> form;
  // The form gets the machine's ports with this UnattendedUi in place of the machine's own UI.
  // unattended is set before FormCreate so start-up already runs unattended.
  void StartUp(bool allowReboot = false) {
    ui = UnattendedUi(nullptr, allowReboot);
    Platform p = f.machine.platform();
    form = std::make_unique<TfrmMain>(Platform{p.files, p.registry, p.security, p.processes, p.services, p.version,
                                               p.system, ui});
    form->unattended = true;
    form->FormCreate();
  }
  // The fix is always written to C:\deploy\fix.txt, even when the given arguments name another
  // file (the MissingFixFile case relies on that). /reboot reaches the UI through line.reboot.
  int RunFile(const Lines& fix, Lines args = {}) {
    f.machine.files.PutFile(u"C:\\deploy\\fix.txt", ToUtf8(Join(fix)));
    if (args.empty()) args = {u"/fix", u"C:\\deploy\\fix.txt"};
    const CommandLine line = ParseCommandLine(args);
    StartUp(line.reboot);
    return RunUnattended(*form, line, ui, errors);
  }
  // Each line ends in CR LF, the last one too. An empty list gives an empty file, which the
  // EmptyFixFile case expects to end with 1.
  static wstr Join(const Lines& lines) {
    wstr all;
    for (const wstr& l : lines) all += l + u"\r\n";
    return all;
  }
  // The record sits beside the log: runFolder plus ".json", where the log is runFolder plus
  // ".log".
  json Record() {
    auto bytes = f.machine.files.Bytes(form->runFolder + u".json");
    return json::parse(bytes.begin(), bytes.end());
  }
  Lines Log() { return SplitLines(DecodeTextFile(f.machine.files.Bytes(form->runFolder + u".log"), nullptr)); }
  // The record's line texts in order, to be compared with the log's lines one by one.
  static Lines Texts(const json& record) {
    Lines texts;
    for (const json& l : record["lines"]) texts.push_back(FromUtf8(l["text"].get<std::string>()));
    return texts;
  }
};

// Each TEST_F gets its own World and so its own fresh machine.
struct Unattended : World, ::testing::Test {};

TEST_F(Unattended, AFixThatMovesAFileAndDeletesAKeyEndsWithZeroAndItsRecordIsTheLog) {
  f.machine.files.PutFile(u"C:\\bad\\x.dat", "x");
  f.machine.registry.PutString(HKLM, u"SOFTWARE\\Bad", u"v", u"1");
  EXPECT_EQ(RunFile({u":Files", u"C:\\bad\\x.dat", u":Reg", u"[-HKEY_LOCAL_MACHINE\\SOFTWARE\\Bad]"}), 0);
  EXPECT_TRUE(errors.empty());
  EXPECT_FALSE(f.machine.files.Exists(u"C:\\bad\\x.dat"));
  EXPECT_EQ(f.machine.registry.Node(HKLM, u"SOFTWARE\\Bad"), nullptr);
  // No Notepad; the only box is the closing one, answered OK.
  EXPECT_TRUE(f.machine.system.executed.empty());
  ASSERT_EQ(ui.Messages().size(), 1u);
  EXPECT_EQ(ui.Messages()[0].text, u"Fix Complete! Click Ok to open the fix log.");

  const json record = Record();
  EXPECT_EQ(Texts(record), Log());
  EXPECT_EQ(record["schema"], 1);
  EXPECT_EQ(record["version"], "3.1.21.0");
  EXPECT_EQ(record["stamp"], "12312010_235959");
  EXPECT_EQ(record["preview"], false);
  EXPECT_EQ(record["reboot_needed"], false);
  EXPECT_EQ(record["exit_code"], 0);
  const json& machine = record["machine"];
  EXPECT_EQ(machine["windows_version"], "6.1");
  EXPECT_EQ(machine["windows_build"], 7601);
  EXPECT_EQ(machine["bits"], 32);
  EXPECT_EQ(machine["user"], "Ann");
  EXPECT_EQ(machine["elevated"], true);
  EXPECT_EQ(machine["safe_mode"], false);
  EXPECT_EQ(machine["program"], "C:\\Zorva\\zorva.exe");
  std::vector<std::string> outcomes;
  for (const json& l : record["lines"]) outcomes.push_back(l["outcome"]);
  // Six lines: a header, the move, the REGISTRY banner, the key deletion and two closing lines.
  // Only the two actions are "done".
  EXPECT_EQ(outcomes, (std::vector<std::string>{"info", "done", "info", "done", "info", "info"}));
  EXPECT_EQ(record["lines"][1]["section"], "files");
  EXPECT_EQ(record["lines"][3]["section"], "reg");
}

// The locked file can only be scheduled, so the run asks for a reboot (3010) but makes none
// without /reboot. The RunOnce value is what brings the program back after the reboot (see the
// post-reboot test).
TEST_F(Unattended, ALockedFileEndsWith3010AndNoReboot) {
  f.machine.files.PutFile(u"C:\\bad\\locked.dll", "l");
  f.machine.files.SetLocked(u"C:\\bad\\locked.dll", true);
  EXPECT_EQ(RunFile({u":Files", u"C:\\bad\\locked.dll"}), 3010);
  EXPECT_TRUE(f.machine.system.exitWindowsCalls.empty());
  EXPECT_NE(f.machine.registry.Value(HKLM, kRunOnceKey, u"Zorva"), nullptr);
  const json record = Record();
  EXPECT_EQ(record["reboot_needed"], true);
  EXPECT_EQ(record["exit_code"], 3010);
  EXPECT_EQ(Texts(record), Log());
}

// The table's codes: 2 when a line failed, 3010 when a reboot is needed but not allowed, 1641 when
// the reboot is made, and 1 when the run never starts (missing or empty fix file, unknown switch).
TEST_F(Unattended, ExitCodesOfEachCase) {
  struct Case {
    const char* name;
    Lines fix;
    Lines args;
    int code;
    size_t exitWindowsCalls;
  } cases[] = {
      {"ALineFailed", {u"stray line", u":Files", u"C:\\none.txt"}, {}, 2, 0},
      {"RebootAskedNotAllowed", {u":Commands", u"[Reboot]"}, {}, 3010, 0},
      {"RebootAskedAndAllowed", {u":Commands", u"[Reboot]"}, {u"/fix", u"C:\\deploy\\fix.txt", u"/reboot"}, 1641, 1},
      {"MissingFixFile", {u":Files", u"C:\\x"}, {u"/fix", u"C:\\deploy\\none.txt"}, 1, 0},
      {"UnknownSwitch", {u":Files", u"C:\\x"}, {u"/fix", u"C:\\deploy\\fix.txt", u"/now"}, 1, 0},
      {"EmptyFixFile", {}, {}, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A World of its own per case: sharing the fixture's machine would carry files, pending moves
    // and boxes from one case to the next.
    World w;  // a machine of its own for each case
    EXPECT_EQ(w.RunFile(c.fix, c.args), c.code);
    EXPECT_EQ(w.f.machine.system.exitWindowsCalls.size(), c.exitWindowsCalls);
    EXPECT_EQ(w.errors.empty(), c.code != 1);
    // Only runs past start-up are looked up for a record; code 1 runs are checked through errors
    // instead.
    if (c.code != 1) EXPECT_EQ(w.Record()["exit_code"], c.code);
  }
}

// /preview: the code the fix would end with, nothing changed, no reboot, and
// the preview's record beside its log.
TEST_F(Unattended, APreviewEndsWithTheFixsCodeAndChangesNothing) {
  f.machine.files.PutFile(u"C:\\bad\\locked.dll", "l");
  f.machine.files.SetLocked(u"C:\\bad\\locked.dll", true);
  EXPECT_EQ(RunFile({u":Files", u"C:\\bad\\locked.dll", u":Commands", u"[EmptyTemp]"},
                    {u"/fix", u"C:\\deploy\\fix.txt", u"/preview", u"/reboot"}),
            3010);
  EXPECT_TRUE(errors.empty());
  EXPECT_TRUE(f.machine.system.exitWindowsCalls.empty());
  EXPECT_TRUE(f.machine.files.Pending().empty());
  EXPECT_TRUE(f.machine.files.Exists(u"C:\\bad\\locked.dll"));
  EXPECT_FALSE(f.machine.files.Exists(u"C:\\_Zorva\\MovedFiles"));
  EXPECT_EQ(f.machine.registry.Value(HKLM, kRunOnceKey, u"Zorva"), nullptr);
  const Lines shown = form->Memo3.Lines();
  ASSERT_FALSE(shown.empty());
  const wstr closing = u"Zorva by Tolvane - Version 3.1.21.0 log created on ";
  wstr stamp;
  // The stamp is taken from the closing line's tail. If no line matches, it stays empty, the path
  // becomes "Previews\.json" and the ASSERT on its bytes fails.
  for (const wstr& l : shown)
    if (StartsWith(l, closing)) stamp = l.substr(closing.size());
  auto bytes = f.machine.files.Bytes(u"C:\\_Zorva\\Previews\\" + stamp + u".json");
  ASSERT_FALSE(bytes.empty());
  const json record = json::parse(bytes.begin(), bytes.end());
  EXPECT_EQ(record["preview"], true);
  EXPECT_EQ(record["exit_code"], 3010);
  EXPECT_EQ(Texts(record), shown);
}

// A locked file together with [EmptyTemp] ends with 1641 and one ExitWindows call, though /reboot
// was not given. Compare the preview above, which has /reboot and still no reboot.
TEST_F(Unattended, TheForcedRebootOfTheKillAllAlwaysHappens) {
  f.machine.files.PutFile(u"C:\\bad\\locked.dll", "l");
  f.machine.files.SetLocked(u"C:\\bad\\locked.dll", true);
  EXPECT_EQ(RunFile({u":Files", u"C:\\bad\\locked.dll", u":Commands", u"[EmptyTemp]"}), 1641);
  EXPECT_EQ(f.machine.system.exitWindowsCalls.size(), 1u);
  EXPECT_EQ(Record()["exit_code"], 1641);
}

TEST_F(Unattended, AStartUpRefusalEndsWithOneAndItsText) {
  // A module path under the user's Temp folder makes start-up refuse, with exit code 1 and exactly
  // one error text.
  f.machine.system.modulePath = u"C:\\Users\\Ann\\AppData\\Local\\Temp\\zorva.exe";
  EXPECT_EQ(RunFile({u":Files", u"C:\\x"}), 1);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0], u"Zorva cannot be run from a temporary folder!  Please download it to your Desktop or other "
                       u"suitable location.");
}

TEST_F(Unattended, ThePostRebootReportAddsItsLinesAndTheFateOfTheItemsThatWaited) {
  f.machine.files.PutFile(u"C:\\bad\\locked.dll", "l");
  f.machine.files.SetLocked(u"C:\\bad\\locked.dll", true);
  ASSERT_EQ(RunFile({u":Files", u"C:\\bad\\locked.dll"}), 3010);
  // Kept before the second form is made, since the report must rewrite the same run's record and
  // log.
  const wstr runFolder = form->runFolder;
  // The count before the report; it is also the index of the first line the report appends
  // (checked at the end).
  const size_t before = Record()["lines"].size();

  // Unlocked before the reboot so the waiting move can succeed. The one scheduled line must then
  // read "done" after the reboot.
  f.machine.files.SetLocked(u"C:\\bad\\locked.dll", false);
  f.machine.Reboot();
  // A plain form on the same machine: after Reboot() its start-up enters the post-reboot report on
  // its own.
  TfrmMain report(f.machine.platform());
  report.FormCreate();
  ASSERT_TRUE(report.postRebootMode);

  auto bytes = f.machine.files.Bytes(runFolder + u".json");
  const json record = json::parse(bytes.begin(), bytes.end());
  Lines log = SplitLines(DecodeTextFile(f.machine.files.Bytes(runFolder + u".log"), nullptr));
  EXPECT_EQ(Texts(record), log);
  EXPECT_GT(record["lines"].size(), before);
  // The report clears reboot_needed, while the record's lines still equal the rewritten log line
  // for line.
  EXPECT_EQ(record["reboot_needed"], false);
  int waited = 0;
  for (const json& l : record["lines"])
    if (l["outcome"] == "scheduled") {
      EXPECT_EQ(l["after_reboot"], "done") << l.dump();
      ++waited;
    }
  EXPECT_EQ(waited, 1);
  EXPECT_EQ(record["lines"][before]["after_reboot_report"], true);
}

}  // namespace
}  // namespace zorva
