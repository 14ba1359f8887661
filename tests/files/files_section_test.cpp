// The :Files section on the simulated machine: switches, the time flag, the
// branches and the command runner, end to end through a fix run.
#include <gtest/gtest.h>

#include "files/files_section.h"
#include "tests/support/sim_form.h"

namespace zorva {
namespace {

using testing::SimForm;
using Lines = std::vector<wstr>;

// The run folder that the simulated clock of 31 Dec 2010 23:59:59 gives: month, day and year, then
// hours, minutes and seconds.
const wstr kRun = u"C:\\_Zorva\\MovedFiles\\12312010_235959";
// The section banner, written as the first result line.
const wstr F = u"========== FILES ==========";

struct FilesFixture : ::testing::Test {
  // Options pass through to the simulated machine, so a derived fixture can change it.
  explicit FilesFixture(sim::MachineOptions o = {}) : f(o) {}
  void SetUp() override {
    auto& fs = f.machine.files;
    // Two files at the top, s.dat one level down, d.dat two levels down, and an empty folder; the
    // expected lines below depend on this tree.
    fs.PutFile(u"C:\\bad\\evil.exe", "evil");
    fs.PutFile(u"C:\\bad\\readme.txt", "text");
    fs.PutFile(u"C:\\bad\\sub\\deep\\d.dat", "deep");
    fs.PutFile(u"C:\\bad\\sub\\s.dat", "sub");
    fs.MakeDirs(u"C:\\bad\\empty");
    f.form.FormCreate();
  }
  // The run's result lines between the banner and the closing lines.
  Lines Run(const Lines& body) {
    // Each body is run as a ":Files" section.
    Lines script{u":Files"};
    script.insert(script.end(), body.begin(), body.end());
    f.Run(script);
    Lines r = f.Results();
    if (!r.empty() && r.front() == F) r.erase(r.begin());
    // Example: [banner, "x moved successfully.", " ", closing line] becomes ["x moved
    // successfully."].
    if (r.size() >= 2 && r[r.size() - 2] == u" ") r.resize(r.size() - 2);
    return r;
  }
  // In the folder of the last run (two runs in one second get folders of their own).
  bool InRun(wview mirror) { return f.machine.files.Exists(f.form.runFolder + wstr(mirror)); }
  SimForm f;
};

TEST_F(FilesFixture, OneFileIsMovedWithItsBytes) {
  EXPECT_EQ(Run({u"C:\\bad\\evil.exe"}), Lines{u"C:\\bad\\evil.exe moved successfully."});
  EXPECT_FALSE(f.machine.files.Exists(u"C:\\bad\\evil.exe"));
  // The file lands in a mirror path where "C:" becomes "C_", with its content intact.
  EXPECT_EQ(f.machine.files.Bytes(kRun + u"\\C_bad\\evil.exe"), (std::vector<uint8_t>{'e', 'v', 'i', 'l'}));
}

TEST_F(FilesFixture, FolderLineMovesTheTreeDeepestFirst) {
  Lines r = Run({u"C:\\bad\\"});
  // Deeper folders are reported before the folders that hold them, and C:\bad comes last.
  EXPECT_EQ(r, (Lines{u"C:\\bad\\sub\\deep folder moved successfully.", u"C:\\bad\\sub folder moved successfully.",
                      u"C:\\bad\\empty folder moved successfully.", u"C:\\bad folder moved successfully."}));
  EXPECT_FALSE(f.machine.files.Exists(u"C:\\bad"));
  EXPECT_EQ(f.machine.files.Bytes(kRun + u"\\C_bad\\sub\\deep\\d.dat"), (std::vector<uint8_t>{'d', 'e', 'e', 'p'}));
  EXPECT_TRUE(InRun(u"\\C_bad\\empty"));
}

TEST_F(FilesFixture, WildcardsFilesOnlyFoldersOnly) {
  // "*.*" takes only the files directly in the folder, so s.dat stays.
  EXPECT_EQ(Run({u"C:\\bad\\*.*"}),
            (Lines{u"C:\\bad\\evil.exe moved successfully.", u"C:\\bad\\readme.txt moved successfully."}));
  EXPECT_TRUE(f.machine.files.Exists(u"C:\\bad\\sub\\s.dat"));

  // "*." with /S takes folders only, at every depth, while C:\bad itself stays.
  Lines r = Run({u"C:\\bad\\*. /S"});
  // Every folder below C:\bad, at every depth.
  EXPECT_NE(std::find(r.begin(), r.end(), u"C:\\bad\\empty folder moved successfully."), r.end());
  EXPECT_NE(std::find(r.begin(), r.end(), u"C:\\bad\\sub folder moved successfully."), r.end());
  EXPECT_TRUE(InRun(u"\\C_bad\\sub\\deep\\d.dat"));
  EXPECT_TRUE(f.machine.files.Exists(u"C:\\bad"));
}

TEST_F(FilesFixture, QuotedFolderWithBlanks) {
  f.machine.files.PutFile(u"C:\\Program Files\\Bad App\\a.exe", "a");
  // The quotes keep the blanks, and the trailing backslash inside them marks a folder.
  Lines r = Run({u"\"C:\\Program Files\\Bad App\\\""});
  EXPECT_EQ(r, Lines{u"C:\\Program Files\\Bad App folder moved successfully."});
  EXPECT_TRUE(InRun(u"\\C_Program Files\\Bad App\\a.exe"));
}

TEST_F(FilesFixture, NotFoundLines) {
  // A line ending in a backslash is a folder line and gets the folder message.
  EXPECT_EQ(Run({u"C:\\bad\\none.exe", u"C:\\gone\\"}),
            (Lines{u"File/Folder C:\\bad\\none.exe not found.", u"Folder C:\\gone not found."}));
}

TEST_F(FilesFixture, EnvironmentVariablePaths) {
  f.machine.files.PutFile(u"C:\\Users\\Ann\\AppData\\Local\\Temp\\x.exe", "x");
  EXPECT_EQ(Run({u"%temp%\\x.exe", u"%nosuchvar%\\x"}),
            (Lines{u"C:\\Users\\Ann\\AppData\\Local\\Temp\\x.exe moved successfully.",
                   u"Invalid Environment Variable: nosuchvar"}));
}

TEST_F(FilesFixture, DeleteSwitchAndOverride) {
  f.machine.files.PutFile(u"C:\\Windows\\System32\\winlogon.exe", "w");
  // winlogon.exe is refused until [OVERRIDE]. The marker still works with surrounding blanks and
  // the end marker in lower case, and override mode is off again afterwards.
  Lines r = Run({u"C:\\bad\\evil.exe /D", u"C:\\Windows\\system32\\winlogon.exe", u"  [OVERRIDE]  ",
                 u"C:\\Windows\\system32\\winlogon.exe", u"[stopoverride]"});
  EXPECT_EQ(r, (Lines{u"C:\\bad\\evil.exe deleted successfully.",
                      u"Item C:\\Windows\\system32\\winlogon.exe is whitelisted and cannot be moved.",
                      u"C:\\Windows\\system32\\winlogon.exe moved successfully."}));
  // /D deletes, so nothing is copied into the run folder.
  EXPECT_FALSE(InRun(u"\\C_bad\\evil.exe"));
  EXPECT_FALSE(f.form.overrideMode);
}

TEST_F(FilesFixture, AgeFlagSkipsOlderItems) {
  // The files were written when the clock stood at 31 Dec 2010; move it on.
  f.machine.system.now = {2011, 3, 1, 12, 0, 0};
  f.machine.files.PutFile(u"C:\\bad\\fresh.exe", "new");
  f.machine.system.now = {2011, 3, 20, 12, 0, 0};
  // /30 keeps items changed within 30 days: fresh.exe, written 19 days before, moves, while
  // evil.exe from 2010 stays. With /0, readme.txt is reported as not found.
  EXPECT_EQ(Run({u"C:\\bad\\*.exe /30", u"C:\\bad\\readme.txt /0"}),
            (Lines{u"C:\\bad\\fresh.exe moved successfully.", u"File/Folder C:\\bad\\readme.txt not found."}));
  EXPECT_TRUE(f.machine.files.Exists(u"C:\\bad\\evil.exe"));
}

TEST_F(FilesFixture, InvalidTimeFlagEndsTheRunWithoutCompletion) {
  // The editor and button are driven directly so the message box and the editor's remaining lines
  // can be checked.
  f.form.Memo4.SetLines({u":Files", u"C:\\Windows\\*.tmp /S /3o", u"C:\\bad\\evil.exe"});
  f.form.btnDravoClick();
  ASSERT_EQ(f.machine.ui.messages.size(), 1u);
  EXPECT_EQ(f.machine.ui.messages[0].text, u"Invalid time flag! [ 3o ]\r\nMust be numerical.");
  EXPECT_EQ(f.machine.ui.messages[0].icon, MsgIcon::Error);
  // Only the banner is written, and no log or move follows.
  EXPECT_EQ(f.form.Memo3.Lines(), Lines{F});
  EXPECT_FALSE(f.machine.files.Exists(f.form.runFolder + u".log"));
  EXPECT_TRUE(f.machine.files.Exists(u"C:\\bad\\evil.exe"));
  EXPECT_EQ(f.form.Memo4.Count(), 2u);  // the rest stays in the editor
}

TEST_F(FilesFixture, CommandSwitchOnlyAtTheEnd) {
  // The hook checks the batch file and then writes cmd.txt as the command's output.
  f.machine.system.onRun = [&](wview cmdLine, wview) -> Result<uint32_t> {
    // In the run folder, not beside the program.
    EXPECT_EQ(cmdLine, u"\"" + kRun + u"\\cmd.bat\"");
    auto bat = f.machine.files.Bytes(kRun + u"\\cmd.bat");
    // Removing "/C" leaves the blank before it, hence two spaces before the redirection.
    EXPECT_EQ(std::string(bat.begin(), bat.end()),
              "ipconfig /all  > \"C:\\_Zorva\\MovedFiles\\12312010_235959\\cmd.txt\"\r\n");
    f.machine.files.PutFile(kRun + u"\\cmd.txt", "\r\nWindows IP Configuration\r\n\r\n   Host Name . : pc\r\n");
    return 0u;
  };
  // The results are the header line, the output without its empty lines, and the deletion of both
  // temporary files.
  EXPECT_EQ(Run({u"ipconfig /all /C"}),
            (Lines{u"[color=#A23BEC]< ipconfig /all /C >[/color]", u"Windows IP Configuration", u"   Host Name . : pc",
                   kRun + u"\\cmd.bat deleted successfully.", kRun + u"\\cmd.txt deleted successfully."}));

  // "/C" not at the end: the text after the last "/" is a time flag.
  SimForm g;
  g.form.FormCreate();
  // With "/C" not last, "all" is read as a time flag, so the run stops and no command is started.
  g.Run({u":Files", u"ipconfig /C /all"});
  ASSERT_EQ(g.machine.ui.messages.size(), 1u);
  EXPECT_EQ(g.machine.ui.messages[0].text, u"Invalid time flag! [ all ]\r\nMust be numerical.");
  EXPECT_TRUE(g.machine.system.runs.empty());
}

TEST_F(FilesFixture, OnlyTheFinalSwitchIsTakenFromACommand) {
  std::string batch;
  f.machine.system.onRun = [&](wview, wview) -> Result<uint32_t> {
    auto bytes = f.machine.files.Bytes(kRun + u"\\cmd.bat");
    batch.assign(bytes.begin(), bytes.end());
    return 0u;
  };
  (void)Run({u"cmd /c echo x /C"});
  // Only the final "/C" is removed; the "/c" that belongs to cmd stays.
  EXPECT_EQ(batch, "cmd /c echo x  > \"C:\\_Zorva\\MovedFiles\\12312010_235959\\cmd.txt\"\r\n");
}

TEST_F(FilesFixture, CommandWithoutOutput) {
  // A lower-case "/c" also runs a command; r[1] follows the header line.
  Lines r = Run({u"echo x /c"});
  ASSERT_GE(r.size(), 2u);
  EXPECT_EQ(r[1], u"No captured output from command...");
}

TEST_F(FilesFixture, AllDrivesVisitsEveryReadableDrive) {
  f.machine.files.AddDrive(u'E');
  f.machine.files.PutFile(u"C:\\autorun.inf", "a");
  // The file found on C: is deleted, and E:, which lacks it, gets its own line.
  EXPECT_EQ(Run({u"autorun.inf /ALLDRIVES /D"}),
            (Lines{u"C:\\autorun.inf deleted successfully.", u"autorun.inf not found in E:\\"}));
  // The error mode changed for the drive visit is set back to 0.
  EXPECT_EQ(f.machine.system.errorMode, 0u);  // restored
}

TEST_F(FilesFixture, ReplaceAndStreams) {
  f.machine.files.PutFile(u"C:\\clean\\hosts", "clean");
  f.machine.files.PutFile(u"C:\\Windows\\notepad.exe:Zone.Identifier", "zone");
  // /REPLACE without "|" is rejected. With source|replacement, the file takes the replacement's
  // bytes. A leading "@" names an alternate data stream, so only the stream is deleted.
  Lines r = Run({u"C:\\Windows\\hosts /REPLACE", u"C:\\Windows\\hosts|C:\\clean\\hosts /REPLACE",
                 u"@C:\\Windows\\notepad.exe:Zone.Identifier"});
  EXPECT_EQ(r, (Lines{u"Invalid replace specification: C:\\Windows\\hosts",
                      u"File C:\\Windows\\hosts successfully replaced with C:\\clean\\hosts",
                      u"ADS C:\\Windows\\notepad.exe:Zone.Identifier deleted successfully."}));
  EXPECT_EQ(f.machine.files.Bytes(u"C:\\Windows\\hosts"), (std::vector<uint8_t>{'c', 'l', 'e', 'a', 'n'}));
  EXPECT_TRUE(f.machine.files.Exists(u"C:\\Windows\\notepad.exe"));
}

TEST_F(FilesFixture, SixtyFourSwitchOn32BitWindowsIsNoAgeLimit) {
  EXPECT_EQ(Run({u"C:\\bad\\evil.exe /64"}), Lines{u"C:\\bad\\evil.exe moved successfully."});
  // On 32-bit Windows, /64 switches no view and sets no age limit.
  EXPECT_FALSE(f.form.use64BitView);
}

TEST(FilesSwitches, WholeWordRemoval) {
  struct Case {
    const char16_t *text, *word, *out;
  };
  // Matching ignores case, and the word must not touch a letter; only the word goes, so "x
  // /ALLDRIVES /d" keeps both blanks.
  const Case cases[] = {
      {u"C:\\x\\ /s", u"/S", u"C:\\x\\ "},
      {u"C:\\x /Sub /s", u"/S", u"C:\\x /Sub "},  // "/Sub" is not the word
      {u"a/D", u"/D", u"a/D"},                    // a letter before it
      {u"a,/D,", u"/D", u"a,,"},                  // punctuation around it
      {u"x /ALLDRIVES /d", u"/ALLDRIVES", u"x  /d"},
  };
  for (const auto& c : cases) EXPECT_EQ(RemoveWholeWordCI(c.text, c.word), c.out) << ToAscii(c.text);
}

}  // namespace
}  // namespace zorva
