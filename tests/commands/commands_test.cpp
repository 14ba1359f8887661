// The :Commands section on the simulated machine: the dispatch, [Purity],
// [ResetHosts], the restore points, [Start Explorer], and [Reboot] and
// [ZipFiles] with the completion's reboot decisions.
#include <gtest/gtest.h>

#include <algorithm>

#include "backup/run_folder.h"
#include "tests/support/sim_form.h"

namespace zorva {
namespace {

using testing::SimForm;
using Lines = std::vector<wstr>;

// Every test expects the run folder under this name. MirrorFullPath(kRun, ...) places each moved
// item beneath it, and the log and the archive sit beside it as kRun plus ".log" and ".zip".
const wstr kRun = u"C:\\_Zorva\\MovedFiles\\12312010_235959";
// The banner line that opens the section's results. Run strips it only when it is the first line,
// so a second banner further down stays in the output.
const wstr C = u"========== COMMANDS ==========";
// The registry key under HKEY_LOCAL_MACHINE where the [ResetHosts] rows plant a DatabasePath
// value.
const wstr kTcpip = u"SYSTEM\\CurrentControlSet\\Services\\Tcpip\\Parameters";
// The exact bytes the reset HOSTS file must hold: two single-byte lines, each ending in CR LF,
// compared through Text() as a narrow string.
const std::string kHostsAnsi = "127.0.0.1       localhost\r\n::1       localhost\r\n";

// A SimForm prepared for one test. The constructor may add a system drive before the form starts;
// Run feeds it a :Commands script and trims the results down to the command lines.
struct CommandsWorld {
  // An empty systemDrive leaves the machine's drives and SYSTEMDRIVE as they were.
  explicit CommandsWorld(sim::MachineOptions o = {}, wview systemDrive = u"") : f(o) {
    if (!systemDrive.empty()) {
      // AddDrive takes only the letter, so "D:" adds drive 'D'.
      f.machine.files.AddDrive(systemDrive[0]);
      f.machine.system.SetEnv(u"SYSTEMDRIVE", systemDrive);
    }
    // FormCreate comes after the drive and the variable are set, so the form starts on a machine
    // that already has them.
    f.form.FormCreate();
  }
  // The result lines between the banner and the two closing lines.
  Lines Run(const Lines& body) {
    // The header goes first so that every body line is read as a command.
    Lines script{u":Commands"};
    script.insert(script.end(), body.begin(), body.end());
    f.Run(script);
    // Results still hold the banner and the closing lines at this point.
    Lines r = f.Results();
    // The banner is removed only at the front; this keeps a banner that a later :Commands header
    // produces.
    if (!r.empty() && r.front() == C) r.erase(r.begin());
    // The two closing lines are dropped only when the second-to-last line is a single blank. For
    // {C, "Restore point Set: ...", " ", X}, what remains is {"Restore point Set: ..."}. A shorter
    // result, or one without that blank, keeps its tail.
    if (r.size() >= 2 && r[r.size() - 2] == u" ") r.resize(r.size() - 2);
    return r;
  }
  sim::SimFiles& files() { return f.machine.files; }
  // Reads a file's bytes as a std::string so that they compare directly with narrow literals such
  // as kHostsAnsi.
  std::string Text(wview path) {
    auto b = files().Bytes(path);
    return std::string(b.begin(), b.end());
  }
  // Searches the whole history of status texts, not only the last one, so a status that was later
  // replaced still counts.
  bool Shown(wview status) const {
    const auto& s = f.machine.ui.statusTexts;
    return std::find(s.begin(), s.end(), status) != s.end();
  }
  SimForm f;
};

// ---- Dispatch ------------------------------------------------------------------

TEST(Commands, LinesAreComparedWholeAfterTrimmingAndUpperCasing) {
  // Each row gives the script body, the expected rebootNeeded and zipRequested flags, and the
  // result lines it should produce. A line acts only when, after trimming and upper-casing, it
  // equals exactly one command, so "[Reboot] now" and "[ Reboot ]" do nothing.
  struct Case {
    const char* name;
    Lines body;
    bool reboot, zip;
    Lines lines;
  } cases[] = {
      {"LowerCase", {u"[reboot]"}, true, false, {}},
      {"MixedCaseAndBlanks", {u"   [ZiPfIlEs] \t"}, false, true, {}},
      {"UnicodeBlanks", {u"\u00A0[Reboot]\u3000"}, true, false, {}},
      {"WordAfterCommand", {u"[Reboot] now"}, false, false, {}},
      {"CommentAfterCommand", {u"[CreateRestorePoint] ; before the change"}, false, false, {}},
      {"TwoCommandsOnALine", {u"[Reboot][ZipFiles]"}, false, false, {}},
      {"TwoCommandsWithABlank", {u"[Reboot] [ZipFiles]"}, false, false, {}},
      {"BlankInsideCommand", {u"[ Reboot ]"}, false, false, {}},
      {"TwoBlanksInStartExplorer", {u"[Start  Explorer]"}, false, false, {}},
      {"UnknownCommand", {u"[EmptyEverything]", u"hello"}, false, false, {}},
      {"EmptyAndBlankLines", {u"", u"   ", u"[ZIPFILES]"}, false, true, {}},
      {"EachOnItsOwnLine",
       {u"[Reboot]", u"[ZipFiles]", u"[CreateRestorePoint]"},
       true,
       true,
       {u"Restore point Set: Zorva Restore Point"}},
      {"GivenTwiceActsTwice",
       {u"[createrestorepoint]", u"[CREATERESTOREPOINT]"},
       false,
       false,
       {u"Restore point Set: Zorva Restore Point", u"Restore point Set: Zorva Restore Point"}},
  };
  // Each row runs on a fresh world, so flags from one row cannot leak into the next.
  for (const auto& c : cases) {
    CommandsWorld w;
    // The reboot question is answered No beforehand, so the rows that set rebootNeeded end without
    // a reboot.
    w.f.machine.ui.Answer(u"Do you want to reboot now?", MsgAnswer::No);
    EXPECT_EQ(w.Run(c.body), c.lines) << c.name;
    // Only the lowercase, padded and Unicode-blank rows of [Reboot], and the "EachOnItsOwnLine"
    // row, set this flag.
    EXPECT_EQ(w.f.form.rebootNeeded, c.reboot) << c.name;
    EXPECT_EQ(w.f.form.zipRequested, c.zip) << c.name;
    // Memo4 stays empty for every row, unknown and malformed lines included.
    EXPECT_TRUE(w.f.form.Memo4.Empty()) << c.name;
  }
}

// The second :Commands line starts a new section. Its banner C appears between the two command
// outputs, and [ZipFiles] adds no result line of its own.
TEST(Commands, TheSectionEndsAtTheNextHeader) {
  CommandsWorld w;
  EXPECT_EQ(w.Run({u"[ZipFiles]", u":Commands", u"[CreateRestorePoint]"}),
            (Lines{C, u"Restore point Set: Zorva Restore Point"}));
}

// ---- [Purity] --------------------------------------------------------------------

struct PurityCase {
  const char* name;
  bool is64;
  // An empty string adds no drive, so the machine keeps its default system drive.
  const char16_t* systemDrive;
  Lines folders;  // look-alike folders to find and move, in scan order
  // The "Purity scan" statuses the run must show, in the order shown.
  Lines statuses;
};

TEST(Commands, PurityMovesLookAlikeFoldersOfEveryBase) {
  // The look-alike name used for every folder planted in these rows.
  const wstr ms = u"M\u0456crosoft";  // Cyrillic i
  // Seven scan bases in the order the 32-bit run visits them; the last one is reported under the
  // Temp1\PurityFolders name.
  const Lines statuses32 = {u"Purity scan - System folder...",         u"Purity scan - System32 folder...",
                            u"Purity scan - Program Files folder...",  u"Purity scan - Common Program Files folder...",
                            u"Purity scan - User documents folder...", u"Purity scan - User Application Data folder...",
                            u"Purity scan - Temp1\\PurityFolders folder..."};
  // A 64-bit machine shows the same seven statuses, then System32, Program Files and Common
  // Program Files again for the native folders (SysNative, Program Files and Common Files in the
  // "SystemDriveD64" row).
  Lines statuses64 = statuses32;
  statuses64.insert(statuses64.end(), {u"Purity scan - System32 folder...", u"Purity scan - Program Files folder...",
                                       u"Purity scan - Common Program Files folder..."});
  const PurityCase cases[] = {
      {"SystemDriveC",
       false,
       u"",
       {u"C:\\Windows\\" + ms, u"C:\\Windows\\System32\\" + ms, u"C:\\Program Files\\" + ms,
        u"C:\\Program Files\\Common Files\\" + ms, u"C:\\Users\\Ann\\Documents\\" + ms,
        u"C:\\Users\\Ann\\AppData\\Roaming\\" + ms, u"c:\\temp1\\temp\\" + ms},
       statuses32},
      // Row 8 scans D:\temp1\temp\ under the status of row 7; a 64-bit
      // machine adds the native folders.
      {"SystemDriveD64",
       true,
       u"D:",
       {u"C:\\Windows\\" + ms, u"c:\\temp1\\temp\\" + ms, u"D:\\temp1\\temp\\" + ms, u"C:\\Windows\\SysNative\\" + ms,
        u"C:\\Program Files\\" + ms, u"C:\\Program Files\\Common Files\\" + ms},
       statuses64},
  };
  // Each row builds its own machine, with the row's bitness and system drive.
  for (const auto& c : cases) {
    CommandsWorld w(sim::MachineOptions{c.is64}, c.systemDrive);
    auto& fs = w.files();
    // A file inside each look-alike makes it a folder with content, so the move can be checked
    // against the mirrored copy.
    for (const auto& folder : c.folders) ASSERT_TRUE(fs.PutFile(folder + u"\\inside.dat", "look-alike")) << c.name;
    // The genuine folder and a look-alike file stay.
    ASSERT_TRUE(fs.PutFile(u"C:\\Windows\\Microsoft\\genuine.dat", "genuine"));
    ASSERT_TRUE(fs.PutFile(u"C:\\Windows\\\u0391dobe", "a file, not a folder"));
    Lines want;
    // Each moved folder gives exactly one result line, in scan order.
    for (const auto& folder : c.folders) want.push_back(folder + u" folder moved successfully.");
    EXPECT_EQ(w.Run({u"[Purity]"}), want) << c.name;
    for (const auto& folder : c.folders) {
      // After the move the folder is gone from its place, and its content lies at the same
      // relative path under kRun.
      EXPECT_FALSE(fs.Exists(folder)) << c.name << " " << ToUtf8(folder);
      EXPECT_EQ(w.Text(MirrorFullPath(kRun, folder) + u"\\inside.dat"), "look-alike") << c.name << " " << ToUtf8(folder);
    }
    EXPECT_EQ(w.Text(u"C:\\Windows\\Microsoft\\genuine.dat"), "genuine");
    EXPECT_TRUE(fs.Exists(u"C:\\Windows\\\u0391dobe"));
    Lines shown;
    // rfind(prefix, 0) == 0 is a prefix test, so only the purity statuses are kept, in the order
    // they were shown.
    for (const auto& s : w.f.machine.ui.statusTexts)
      if (s.rfind(u"Purity scan", 0) == 0) shown.push_back(s);
    EXPECT_EQ(shown, c.statuses) << c.name;
  }
}

TEST(Commands, PurityLooksAtEveryNameOfTheList) {
  CommandsWorld w;
  // The list must have exactly 46 names; changing the list without changing this count fails here
  // first.
  ASSERT_EQ(w.f.form.wlbPurity.size(), 46u);
  Lines want;
  for (const auto& n : w.f.form.wlbPurity) {
    // Each listed name is made as a folder under C:\Windows. The expected lines follow the list's
    // order, so the scan must report the names in that same order.
    ASSERT_TRUE(w.files().MakeDirs(u"C:\\Windows\\" + n));
    want.push_back(u"C:\\Windows\\" + n + u" folder moved successfully.");
  }
  EXPECT_EQ(w.Run({u"[Purity]"}), want);
}

// ---- [ResetHosts] ----------------------------------------------------------------

struct HostsCase {
  const char* name;
  bool is64;
  const char16_t* databasePath;  // nullptr: no value
  const char16_t* existing;      // the HOSTS file before, or nullptr
  // File attributes applied to the existing HOSTS file before the run.
  uint32_t attributes;
  const char16_t* written;  // where the new file must be (the old one's path as formed)
};

TEST(Commands, ResetHostsFindsMovesAndWrites) {
  // The rows pin how the path is formed. A DatabasePath that begins with %SystemRoot% in any case
  // is expanded, keeps its own casing, and gets "Hosts". Without a usable DatabasePath, an
  // existing file is found at "System32\Drivers\etc\hosts" on a 32-bit machine or at SysNative on
  // a 64-bit one. A DatabasePath such as "C:\Windows\..." that does not begin with %SystemRoot% is
  // passed over.
  const HostsCase cases[] = {
      {"DatabasePathPlace", false, u"%SystemRoot%\\System32\\drivers\\etc", u"C:\\Windows\\System32\\drivers\\etc\\Hosts",
       fattr::kArchive, u"C:\\Windows\\System32\\drivers\\etc\\Hosts"},
      {"DatabasePathAnyCase", false, u"%SYSTEMROOT%\\system32\\DRIVERS\\etc", u"C:\\Windows\\System32\\drivers\\etc\\hosts",
       fattr::kArchive, u"C:\\Windows\\system32\\DRIVERS\\etc\\Hosts"},
      {"NativePlace", true, nullptr, u"C:\\Windows\\SysNative\\drivers\\etc\\hosts", fattr::kArchive,
       u"C:\\Windows\\SysNative\\drivers\\etc\\hosts"},
      {"SystemDirPlace", false, nullptr, u"C:\\Windows\\System32\\drivers\\etc\\hosts", fattr::kArchive,
       u"C:\\Windows\\System32\\Drivers\\etc\\hosts"},
      {"ReadOnlyHiddenSystem", false, nullptr, u"C:\\Windows\\System32\\drivers\\etc\\hosts",
       fattr::kReadOnly | fattr::kHidden | fattr::kSystem, u"C:\\Windows\\System32\\Drivers\\etc\\hosts"},
      {"MissingWithDatabasePath", false, u"%SystemRoot%\\System32\\drivers\\etc", nullptr, 0,
       u"C:\\Windows\\System32\\drivers\\etc\\Hosts"},
      {"DatabasePathNotSystemRootFileInPlace", false, u"C:\\Windows\\System32\\drivers\\etc",
       u"C:\\Windows\\System32\\drivers\\etc\\hosts", fattr::kArchive, u"C:\\Windows\\System32\\Drivers\\etc\\hosts"},
      // No file and no usable DatabasePath: the system's own place.
      {"DatabasePathNotSystemRootMissing", false, u"C:\\Windows\\System32\\drivers\\etc", nullptr, 0,
       u"C:\\Windows\\System32\\drivers\\etc\\hosts"},
      {"NothingKnown32", false, nullptr, nullptr, 0, u"C:\\Windows\\System32\\drivers\\etc\\hosts"},
      {"NothingKnown64", true, nullptr, nullptr, 0, u"C:\\Windows\\SysNative\\drivers\\etc\\hosts"},
  };
  // Each row builds its own machine, with the row's bitness.
  for (const auto& c : cases) {
    CommandsWorld w(sim::MachineOptions{c.is64});
    auto& fs = w.files();
    // The System32 etc folder always exists, so the new file has a place even when no HOSTS file
    // was there.
    ASSERT_TRUE(fs.MakeDirs(u"C:\\Windows\\System32\\drivers\\etc"));
    // Only 64-bit rows get the SysNative folder.
    if (c.is64) ASSERT_TRUE(fs.MakeDirs(u"C:\\Windows\\SysNative\\drivers\\etc"));
    // A null databasePath leaves the value out of the registry entirely.
    if (c.databasePath)
      w.f.machine.registry.PutString(hkey::kLocalMachine, kTcpip, u"DatabasePath", c.databasePath);
    if (c.existing) {
      // The old file's distinct content makes it recognisable once it has been moved under kRun.
      ASSERT_TRUE(fs.PutFile(c.existing, "0.0.0.0 ads.example\r\n"));
      ASSERT_TRUE(fs.SetAttributes(c.existing, c.attributes).ok());
    }
    Lines want;
    // The file is named as the command formed its path, where it is also rewritten.
    if (c.existing) want.push_back(wstr(c.written) + u" moved successfully.");
    want.push_back(u"HOSTS file reset successfully");
    EXPECT_EQ(w.Run({u"[ResetHosts]"}), want) << c.name;
    // Each row ends with the same reset content at the written path, whether or not a file was
    // there before.
    EXPECT_EQ(w.Text(c.written), kHostsAnsi) << c.name;
    EXPECT_TRUE(w.Shown(u"Resetting HOSTS file. DO NOT INTERRUPT...")) << c.name;
    if (c.existing) {
      // The old file is kept under the run folder with its content unchanged, and its read-only,
      // hidden and system bits cleared.
      const wstr kept = MirrorFullPath(kRun, c.existing);
      EXPECT_EQ(w.Text(kept), "0.0.0.0 ads.example\r\n") << c.name;
      EXPECT_EQ(fs.Find(kept)->attributes & (fattr::kReadOnly | fattr::kHidden | fattr::kSystem), 0u) << c.name;
    }
  }
}

TEST(Commands, ResetHostsThatCannotWriteIsReportedAndTheRunGoesOn) {
  // No drivers\etc folder is made here, so writing the new HOSTS file fails.
  CommandsWorld w;
  // No drivers\etc folder anywhere: the new file has no place.
  EXPECT_EQ(w.Run({u"[ResetHosts]", u"[CreateRestorePoint]"}),
            (Lines{u"Error: Failed to process <[ResetHosts]> (the new HOSTS file "
                   u"C:\\Windows\\System32\\drivers\\etc\\hosts could not be written (error 3)). Going on with the "
                   u"next line.",
                   u"Restore point Set: Zorva Restore Point"}));
  // The log is still written after the failure, and the next command, [CreateRestorePoint], still
  // runs.
  EXPECT_TRUE(w.files().Exists(kRun + u".log"));
}

// ---- Restore points --------------------------------------------------------------

TEST(Commands, CreateRestorePointWritesWhatSystemRestoreAnswered) {
  // available switches System Restore on the simulated machine; answer is the code the simulated
  // creation method returns; line is the single expected result line.
  struct Case {
    const char* name;
    bool available;
    uint32_t answer;
    const char16_t* line;
  } cases[] = {
      {"Created", true, 0, u"Restore point Set: Zorva Restore Point"},
      {"MethodRefuses", true, 1058, u"Error creating restore point."},
      {"SwitchedOff", false, 0, u"Error creating restore point."},
  };
  for (const auto& c : cases) {
    CommandsWorld w;
    // With System Restore switched off, the row expects the error line even though the answer is
    // 0.
    w.f.machine.system.systemRestore = c.available;
    w.f.machine.system.createRestorePointAnswer = c.answer;
    EXPECT_EQ(w.Run({u"[CreateRestorePoint]"}), Lines{c.line}) << c.name;
    EXPECT_TRUE(w.Shown(u"Creating restore point. DO NOT INTERRUPT...")) << c.name;
    const auto& points = w.f.machine.system.restorePoints;
    // Only the success line starts with 'R', so exactly one point exists after a success and none
    // after either error line.
    ASSERT_EQ(points.size(), c.line[0] == u'R' ? 1u : 0u) << c.name;
    if (!points.empty()) {
      // The point records the fixed description, a type of 0 and an event type of 100.
      EXPECT_EQ(points[0].description, u"Zorva Restore Point");
      EXPECT_EQ(points[0].type, 0u);
      EXPECT_EQ(points[0].eventType, 100u);
    }
  }
}

TEST(Commands, ClearAllRestorePointsRemovesEachListedPoint) {
  struct Case {
    const char* name;
    bool available;
    // How many restore points exist before the run.
    size_t points;
    // Entries the simulated system refuses to remove. In "OneRefused" one of three stays, giving
    // "removed: 2 (1 could not be removed)".
    std::vector<uint32_t> refused;
    const char16_t* line;
    // How many restore points must be left afterwards.
    size_t left;
  } cases[] = {
      {"Three", true, 3, {}, u"Restore points removed: 3", 0},
      {"OneRefused", true, 3, {2}, u"Restore points removed: 2 (1 could not be removed)", 1},
      {"None", true, 0, {}, u"Restore points removed: 0", 0},
      {"Unavailable", false, 0, {}, u"Error clearing restore points: System Restore is not available.", 0},
  };
  for (const auto& c : cases) {
    CommandsWorld w;
    auto& sys = w.f.machine.system;
    // The points are created before System Restore is switched off for the row.
    for (size_t i = 0; i < c.points; ++i) ASSERT_TRUE(sys.CreateRestorePoint(u"earlier", 0, 100).ok());
    sys.systemRestore = c.available;
    sys.refusedRemovals = c.refused;
    // The count line comes after a blank " " line, which Run keeps because it is not one of the
    // closing pair.
    EXPECT_EQ(w.Run({u"[ClearAllRestorePoints]"}), (Lines{u" ", c.line})) << c.name;
    EXPECT_EQ(sys.restorePoints.size(), c.left) << c.name;
    EXPECT_TRUE(w.Shown(u"Clearing restore points. DO NOT INTERRUPT...")) << c.name;
  }
}

// ---- [Start Explorer] ---------------------------------------------------------------

TEST(Commands, StartExplorerOnlyWhenNoneRuns) {
  {
    CommandsWorld w;
    // The completion box is answered Ok.
    w.f.machine.ui.Answer(u"Fix Complete!", MsgAnswer::Ok);
    EXPECT_EQ(w.Run({u"[Start Explorer]"}), Lines{u"Explorer started: C:\\Windows\\explorer.exe"});
    ASSERT_FALSE(w.f.machine.system.executed.empty());
    // Explorer is launched with the "open" verb, and it is the first thing executed, before
    // anything the completion opens.
    EXPECT_EQ(w.f.machine.system.executed[0].file, u"C:\\Windows\\explorer.exe");
    EXPECT_EQ(w.f.machine.system.executed[0].verb, u"open");
  }
  {
    CommandsWorld w;
    // A running process whose path differs only in case still counts as Explorer.
    w.f.machine.processes.Start(u"C:\\Windows\\Explorer.EXE");
    // The command is accepted in lowercase too.
    EXPECT_EQ(w.Run({u"[start explorer]"}), Lines{u"Explorer is already running."});
    ASSERT_EQ(w.f.machine.system.executed.size(), 1u);  // Notepad with the log, nothing else
    EXPECT_EQ(w.f.machine.system.executed[0].file, u"C:\\Windows\\notepad.exe");
  }
}

// ---- [Reboot] and [ZipFiles] with the completion -----------------------------------------

// Names of the entries in a ZIP archive's central directory.
Lines ZipNames(const std::vector<uint8_t>& a) {
  // Reads the names of the entries from an archive's raw bytes.
  Lines names;
  const std::string s(a.begin(), a.end());
  // Finds each central directory signature, "PK" 1 2, and resumes the search 4 bytes past it.
  for (size_t at = s.find("PK\x01\x02"); at != std::string::npos; at = s.find("PK\x01\x02", at + 4)) {
    // The name length is the little-endian 16-bit field at offset 28 of the central directory
    // record. Bytes 0x13 0x00 give 19, the length of "12312010_235959.log".
    const size_t len = uint8_t(s[at + 28]) | uint8_t(s[at + 29]) << 8;
    // The name starts at offset 46 of the record and is decoded from UTF-8.
    names.push_back(FromUtf8(s.substr(at + 46, len)));
  }
  return names;
}

TEST(Commands, RebootAndZipFilesWithEachRebootDecision) {
  // The \r\r pair separates the two parts of the reboot box text.
  const wstr forced = u"The system requires a reboot to finish removing files.\r\rClick Yes to reboot the system.";
  const wstr question = u"The system requires a reboot to finish removing files.\r\rDo you want to reboot now?";
  const wstr complete = u"Fix Complete! Click Ok to open the fix log.";
  struct Case {
    const char* name;
    Lines commands;
    MsgAnswer answer;  // to the question, when asked
    // The texts of all message boxes, in the order they appear.
    Lines boxes;
    // Whether ExitWindows was called at least once.
    bool rebooted;
  } cases[] = {
      {"NoReboot", {u"[ZipFiles]"}, MsgAnswer::No, {complete}, false},
      {"RebootAnsweredNo", {u"[Reboot]", u"[ZipFiles]"}, MsgAnswer::No, {question, complete}, false},
      {"RebootAnsweredYes", {u"[ZipFiles]", u"[Reboot]"}, MsgAnswer::Yes, {question}, true},
      // [EmptyTemp] anywhere kills all processes first: the reboot is forced.
      {"Forced", {u"[Reboot]", u"[EmptyTemp]", u"[ZipFiles]"}, MsgAnswer::No, {forced}, true},
  };
  // Each row runs on a fresh world.
  for (const auto& c : cases) {
    CommandsWorld w;
    // The file moved under :Files gives the archive content beyond the log.
    ASSERT_TRUE(w.files().PutFile(u"C:\\bad\\evil.exe", "evil"));
    // The answer is set before the run starts.
    w.f.machine.ui.Answer(u"Do you want to reboot now?", c.answer);
    // :Files comes before :Commands, so the file is moved before [ZipFiles] and [Reboot] take
    // effect.
    Lines script{u":Files", u"C:\\bad\\evil.exe", u":Commands"};
    script.insert(script.end(), c.commands.begin(), c.commands.end());
    w.f.Run(script);
    Lines boxes;
    for (const auto& m : w.f.machine.ui.messages) boxes.push_back(m.text);
    // When the answer is Yes, the run reboots without showing the completion box. In the "Forced"
    // row, [EmptyTemp] replaces the question with the forced box and reboots in spite of the No.
    EXPECT_EQ(boxes, c.boxes) << c.name;
    EXPECT_EQ(!w.f.machine.system.exitWindowsCalls.empty(), c.rebooted) << c.name;
    // The archive is made before the decision, whatever it is.
    const wstr copy = kRun + u"\\12312010_235959.log";
    EXPECT_EQ(w.files().Bytes(copy), w.files().Bytes(kRun + u".log")) << c.name;
    // C:\bad maps to the entry folder "C_bad/", listed before the file in it, and "Undo.txt" comes
    // last.
    EXPECT_EQ(ZipNames(w.files().Bytes(kRun + u".zip")),
              (Lines{u"12312010_235959.log", u"C_bad/", u"C_bad/evil.exe", u"Undo.txt"}))
        << c.name;
    const auto& s = w.f.machine.ui.statusTexts;
    // The status that follows "Zipping moved files..." in the history says the zip succeeded.
    auto zipping = std::find(s.begin(), s.end(), u"Zipping moved files...");
    ASSERT_NE(zipping, s.end()) << c.name;
    EXPECT_EQ(*(zipping + 1), u"Zip operation complete!") << c.name;
    // errorMode ends at 0 in every row, whether the run reboots or not.
    EXPECT_EQ(w.f.machine.system.errorMode, 0u) << c.name;
  }
}

TEST(Commands, ZipWithoutLogSaysSoAndMakesNoArchive) {
  CommandsWorld w;
  // Fails the log save with access denied.
  w.f.machine.faults.Fail("Files.WriteFile", err::kAccessDenied, 0, 1);  // the log save
  w.Run({u"[ZipFiles]"});
  Lines boxes;
  for (const auto& m : w.f.machine.ui.messages) boxes.push_back(m.text);
  // The three boxes appear in this order, and the run still reaches the completion box.
  EXPECT_EQ(boxes, (Lines{u"Error creating Log file!", u"Move log file not found.",
                          u"Fix Complete! Click Ok to open the fix log."}));
  // With no log, no archive is made at all.
  EXPECT_FALSE(w.files().Exists(kRun + u".zip"));
  // The last status is the general completion, not a zip status.
  EXPECT_EQ(w.f.machine.ui.statusTexts.back(), u"Processing complete!");
}

// What the archive misses is said in the results and the log, and the status
// bar does not call the archive complete.
TEST(Commands, AnArchiveThatMissesAnItemSaysSo) {
  // This test reads the whole Results() list, including the closing lines that Run would have
  // trimmed.
  CommandsWorld w;
  // 70000 characters is more than the 65535 that a ZIP entry's 16-bit name length can hold.
  const wstr longFile = u"C:\\bad\\" + wstr(70000, u'n') + u".exe";
  ASSERT_TRUE(w.files().PutFile(longFile, "evil"));
  w.f.Run({u":Files", longFile, u":Commands", u"[ZipFiles]"});
  // The left-out item is named by its path under the run folder.
  const wstr leftOut = u"Error: " + kRun + u"\\C_bad\\" + wstr(70000, u'n') +
                       u".exe was left out of the archive: its name is too long for a ZIP entry.";
  const wstr failed = u"Error: The archive " + kRun + u".zip is incomplete (error 206).";
  const Lines results = w.f.Results();
  // The two error lines are the last two results.
  ASSERT_GE(results.size(), 2u);
  EXPECT_EQ(results[results.size() - 2], leftOut);
  EXPECT_EQ(results.back(), failed);
  // The log holds them too, and the archive still holds the rest.
  EXPECT_EQ(w.files().Bytes(kRun + u".log"), EncodeUtf16LeLines(results));
  // The folder entry "C_bad/" stays in the archive, while the file with the long name does not.
  EXPECT_EQ(ZipNames(w.files().Bytes(kRun + u".zip")), (Lines{u"12312010_235959.log", u"C_bad/", u"Undo.txt"}));
  const auto& s = w.f.machine.ui.statusTexts;
  auto zipping = std::find(s.begin(), s.end(), u"Zipping moved files...");
  ASSERT_NE(zipping, s.end());
  // The status after zipping says the zip failed, not that it completed.
  EXPECT_EQ(*(zipping + 1), u"Zip operation failed!");
}

TEST(Commands, EmptyRunFolderStillGivesAnArchiveWithTheLog) {
  // Nothing is moved before [ZipFiles].
  CommandsWorld w;
  w.Run({u"[ZipFiles]"});
  // An archive is still made, with the log copy as its only entry; there is no "Undo.txt" entry
  // here.
  EXPECT_EQ(ZipNames(w.files().Bytes(kRun + u".zip")), Lines{u"12312010_235959.log"});
}

}  // namespace
}  // namespace zorva
