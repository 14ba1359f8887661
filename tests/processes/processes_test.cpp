// The :Processes section on the simulated machine: stopping by name with its
// three ways and their result lines, and the kill-all with its sparing rules.
#include <gtest/gtest.h>

#include "processes/uProcessUtils.h"
#include "tests/processes/proc_world.h"

namespace zorva {
namespace {

using testing::Lines;
using testing::ProcWorld;
using testing::SpyProcesses;

// Header line a run writes for each :Processes section; the second block of
// RunsOncePerRunAfterThePreScanToo compares whole outputs against it.
const wstr kBanner = u"========== PROCESSES ==========";
// A full image path. Case 2 of ByName passes exactly this string as the section line and expects
// "not found", so a line is matched against process names, not against image paths.
const wstr kBad = u"C:\\Users\\Ann\\AppData\\Local\\Temp\\bad.exe";

// One row of the ByName table: arrange prepares the simulated machine, body holds the section's
// lines and expected holds the result lines in order. The what text only describes the row and is
// not used as the test's name.
struct ByNameCase {
  const char* what;
  std::function<void(ProcWorld&)> arrange;
  Lines body;
  Lines expected;
  size_t badLeft;  // bad.exe processes still running afterwards
};

class ByName : public ::testing::TestWithParam<ByNameCase> {};

// Besides the result lines and the survivors, every row also requires that no process handle is
// left open, that the debug privilege is off again and that no reboot is requested, whether the
// stop worked or not.
TEST_P(ByName, ResultLinesAndWhatIsLeftRunning) {
  const ByNameCase& c = GetParam();
  ProcWorld w;
  c.arrange(w);
  // RunSection feeds the body under the given section header and returns only the result lines for
  // it.
  EXPECT_EQ(w.RunSection(u":Processes", c.body), c.expected);
  EXPECT_EQ(w.Running(u"bad.exe"), c.badLeft);
  EXPECT_EQ(w.m().processes.OpenHandles(), 0u);
  EXPECT_FALSE(w.DebugOn()) << "SeDebugPrivilege is switched off again";
  EXPECT_FALSE(w.form().rebootNeeded);
}

// The plain setup: a single bad.exe, with no faults injected.
const auto one = [](ProcWorld& w) { w.Start(kBad); };
// The rows below bear out that failTerminate(1) leaves the second way, the fresh handle, to stop
// the process. They also bear out that failTerminate(2) leaves the third way, its threads, so the
// fourth argument bounds how many Terminate calls are refused.
const auto failTerminate = [](int times) {
  return [times](ProcWorld& w) {
    w.Start(kBad);
    w.m().faults.Fail("Processes.Terminate", err::kAccessDenied, 0, times);
  };
};

// Test names are built from the row index because the what texts hold spaces and colons, which a
// gtest parameter name may not contain.
INSTANTIATE_TEST_SUITE_P(
    Processes, ByName,
    ::testing::Values(
        ByNameCase{"two processes of one name: both stopped, one line",
                   [](ProcWorld& w) { w.Start(kBad), w.Start(u"C:\\x\\bad.exe"); }, {u"  bad.exe  "},
                   {u"Process bad.exe killed successfully!"}, 0},
        ByNameCase{"a name in another case", one, {u"BAD.EXE"}, {u"Process BAD.EXE killed successfully!"}, 0},
        ByNameCase{"a full path matches no process", one, {kBad},
                   {u"No active process named " + kBad + u" was found!"}, 1},
        ByNameCase{"a name that does not run", one, {u"good.exe"},
                   {u"No active process named good.exe was found!"}, 1},
        ByNameCase{"the first way refused: the fresh handle stops it", failTerminate(1), {u"bad.exe"},
                   {u"Process bad.exe killed successfully!"}, 0},
        ByNameCase{"the first two ways refused: its threads stop it", failTerminate(2), {u"bad.exe"},
                   {u"Process bad.exe killed successfully!"}, 0},
        ByNameCase{"every way refused",
                   [](ProcWorld& w) {
                     w.Start(kBad);
                     // With no count given, every Terminate call is refused.
                     w.m().faults.Fail("Processes.Terminate", err::kAccessDenied);
                     // Every TerminateThread call is refused too, so all three ways fail and the
                     // expected line admits it.
                     w.m().faults.Fail("Processes.TerminateThread", err::kAccessDenied);
                   },
                   {u"bad.exe"}, {u"Unable to kill active process bad.exe!"}, 1},
        ByNameCase{"the fresh handle and the thread list fail: no success claimed",
                   [](ProcWorld& w) {
                     w.Start(kBad);
                     w.m().faults.Fail("Processes.Terminate", err::kAccessDenied);
                     w.m().faults.Fail("Processes.OpenProcess", err::kAccessDenied, 2);  // ours, bad.exe, then the fresh one
                     // With the thread list refused as well, the third way has no threads to stop,
                     // and the row expects the failure line rather than a success.
                     w.m().faults.Fail("Processes.ThreadsOf", err::kAccessDenied);
                   },
                   {u"bad.exe"}, {u"Unable to kill active process bad.exe!"}, 1},
        ByNameCase{"the thread list fails once: the fresh handle is tried once more",
                   [](ProcWorld& w) {
                     w.Start(kBad);
                     // Terminate is refused twice, covering the first two ways, and then works.
                     w.m().faults.Fail("Processes.Terminate", err::kAccessDenied, 0, 2);
                     // The thread list fails once. The expected success, with no bad.exe left,
                     // shows that a further Terminate through the fresh handle follows and that
                     // this third call is no longer refused.
                     w.m().faults.Fail("Processes.ThreadsOf", err::kAccessDenied);
                   },
                   {u"bad.exe"}, {u"Process bad.exe killed successfully!"}, 0},
        ByNameCase{"only the last of two threads ends: the process runs on",
                   [](ProcWorld& w) {
                     uint32_t pid = w.Start(kBad);
                     // Two threads replace the default list, so the third way has two
                     // TerminateThread calls to make.
                     w.m().processes.All()[pid].threads = {7001, 7002};
                     w.m().faults.Fail("Processes.Terminate", err::kAccessDenied);
                     // Only the first TerminateThread call is refused, so thread 7001 stays and
                     // 7002 ends. One thread still runs, the process counts as running (badLeft 1)
                     // and the line reports failure.
                     w.m().faults.Fail("Processes.TerminateThread", err::kAccessDenied, 0, 1);
                   },
                   {u"bad.exe"}, {u"Unable to kill active process bad.exe!"}, 1},
        ByNameCase{"a process of another account opens with the debug privilege",
                   [](ProcWorld& w) { w.m().processes.All()[w.Start(kBad)].needsDebug = true; }, {u"bad.exe"},
                   {u"Process bad.exe killed successfully!"}, 0},
        ByNameCase{"a process that does not open is not found", [](ProcWorld& w) {
                     w.Start(kBad);
                     // Every OpenProcess call is refused, so the process cannot be examined. It is
                     // reported as not found rather than as unkillable.
                     w.m().faults.Fail("Processes.OpenProcess", err::kAccessDenied);
                   },
                   {u"bad.exe"}, {u"No active process named bad.exe was found!"}, 1},
        ByNameCase{"the listing fails", [](ProcWorld& w) {
                     w.Start(kBad);
                     // A failed listing gives its own line, unlike an exception thrown while
                     // listing, which ErrorsRaisedByTheFacilityGiveTheirLines shows ends in "not
                     // found".
                     w.m().faults.Fail("Processes.EnumProcesses", err::kAccessDenied);
                   },
                   {u"bad.exe"}, {u"Unable to enumerate processes!"}, 1},
        ByNameCase{"a 64-bit process is found by its image path", [](ProcWorld& w) {
                     // Marked 64-bit, it is still matched and stopped by name here. In the
                     // kill-all sweep the 64-bit wow64only.exe is spared as unreadable.
                     w.m().processes.All()[w.Start(kBad)].is64 = true;
                   },
                   {u"bad.exe"}, {u"Process bad.exe killed successfully!"}, 0}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

// Nothing named Explorer.EXE runs, yet the form's explorerKilled flag is expected to be set while
// rebootNeeded stays false. The status bar must have shown the stopping text.
TEST(Processes, ExplorerNamedWhileNotRunningInsistsOnTheReboot) {
  ProcWorld w;
  EXPECT_EQ(w.RunSection(u":Processes", {u"Explorer.EXE"}), Lines{u"No active process named Explorer.EXE was found!"});
  EXPECT_TRUE(w.form().explorerKilled);
  EXPECT_FALSE(w.form().rebootNeeded);
  ASSERT_FALSE(w.m().ui.statusTexts.empty());
  EXPECT_NE(std::find(w.m().ui.statusTexts.begin(), w.m().ui.statusTexts.end(), u"Stopping Process Explorer.EXE..."),
            w.m().ui.statusTexts.end());
}

TEST(Processes, MissingProcessLibraryShowsTheErrorBox) {
  ProcWorld w;
  w.Start(kBad);
  // Marks the process library as unavailable. Each of the two names then gets the not-found line,
  // and bad.exe keeps running.
  w.m().processes.psapi = false;
  EXPECT_EQ(w.RunSection(u":Processes", {u"bad.exe", u"other.exe"}),
            (Lines{u"No active process named bad.exe was found!", u"No active process named other.exe was found!"}));
  // At least two messages are required. The first is checked for the error text, the Error icon
  // and the Abort button.
  ASSERT_GE(w.m().ui.messages.size(), 2u);
  EXPECT_EQ(w.m().ui.messages[0].text, u"Error loading process libraries!");
  EXPECT_EQ(w.m().ui.messages[0].icon, MsgIcon::Error);
  EXPECT_EQ(w.m().ui.messages[0].buttons, MsgButtons::Abort);
  EXPECT_EQ(w.Running(u"bad.exe"), 1u);
}

TEST(Processes, ErrorsRaisedByTheFacilityGiveTheirLines) {
  ProcWorld w;
  w.Start(kBad);
  // The spy wraps the world's process facility so that exceptions can be switched on per step.
  SpyProcesses spy(w.m().processes);
  Platform p = w.m().platform();
  // A second form runs on a copy of the world's Platform where only the processes member is
  // swapped for the spy. FormCreate is called before the kill function is used.
  TfrmMain form(Platform{p.files, p.registry, p.security, spy, p.services, p.version, p.system, p.ui});
  form.FormCreate();
  // An exception from the token step yields the privilege line, not a process line.
  spy.throwOnToken = true;
  EXPECT_EQ(KillProcessByName(form, u"bad.exe"), u"Unable to set DEBUG privileges!");
  spy.throwOnToken = false;
  // An exception from the listing yields "not found" plus the library error box.
  spy.throwOnEnum = true;
  EXPECT_EQ(KillProcessByName(form, u"bad.exe"), u"No active process named bad.exe was found!");
  ASSERT_FALSE(w.m().ui.messages.empty());
  EXPECT_EQ(w.m().ui.messages.back().text, u"Error loading process libraries!");
  EXPECT_EQ(w.Running(u"bad.exe"), 1u);
  // After both exceptions the debug privilege must be off again.
  EXPECT_FALSE(w.DebugOn());
}

// SetPrivilege returns nothing, so each effect is read back through PrivilegeOn for the simulated
// process's own pid.
TEST(Processes, SetPrivilegeSwitchesTheTokenAndReportsNothing) {
  ProcWorld w;
  const Platform p = w.m().platform();
  const RawHandle self = p.processes.CurrentProcess();
  SetPrivilege(p, self, u"SeShutdownPrivilege", true);
  EXPECT_TRUE(w.m().processes.PrivilegeOn(w.m().processes.selfPid, u"SeShutdownPrivilege"));
  SetPrivilege(p, self, u"SeShutdownPrivilege", false);
  EXPECT_FALSE(w.m().processes.PrivilegeOn(w.m().processes.selfPid, u"SeShutdownPrivilege"));
  SetPrivilege(p, self, u"SeNoSuchPrivilege", true);   // unknown: nothing happens
  SetPrivilege(p, self, u"SeTcbPrivilege", true);      // not held: stays off
  EXPECT_FALSE(w.m().processes.PrivilegeOn(w.m().processes.selfPid, u"SeTcbPrivilege"));
  // The token cannot be opened, so the debug privilege stays off. The final check requires that
  // this failed attempt leaves no handle open.
  w.m().faults.Fail("Processes.OpenToken", err::kAccessDenied);
  SetPrivilege(p, self, u"SeDebugPrivilege", true);
  EXPECT_FALSE(w.DebugOn());
  EXPECT_EQ(w.m().processes.OpenHandles(), 0u);
}

// ---- Kill-all --------------------------------------------------------------

// A machine with what the kill-all meets: genuine Windows processes, a stray
// copy of a Windows file name, our own program and another copy of it,
// Explorer, an unreadable 64-bit process, one of another account, a listed
// file whose maker is not Microsoft, and an image path in kernel form.
struct KillAllWorld : ProcWorld {
  // The genuine service host, given a file and a maker entry below and started twice.
  const wstr svchost = u"C:\\Windows\\System32\\svchost.exe";
  // Same file name and maker entry as the genuine one but a different folder. The test expects it
  // stopped, so name and maker string alone do not spare a process.
  const wstr stray = u"C:\\Users\\Ann\\AppData\\Local\\Temp\\svchost.exe";
  // Has a file present but a different maker entry, and is expected to be stopped.
  const wstr lsass = u"C:\\Windows\\System32\\lsass.exe";
  const wstr csrss = u"C:\\Windows\\System32\\csrss.exe";
  // Filled by the onTerminate hook with each stopped pid and whether the debug privilege was on at
  // that moment.
  std::vector<std::pair<uint32_t, bool>> terminated;  // pid, debug privilege on

  KillAllWorld() {
    // Only these three paths get files; explorer and the stray copy get a maker entry without one.
    for (const wstr& p : {svchost, lsass, csrss}) m().files.PutFile(p, "MZ");
    SetCompany(svchost, u"Microsoft Corporation");
    SetCompany(csrss, u"Microsoft Corporation");
    SetCompany(lsass, u"Evil Corp");
    SetCompany(u"C:\\Windows\\explorer.exe", u"Microsoft Corporation");
    SetCompany(stray, u"Microsoft Corporation");
    // Ten processes are started below. Four are expected to be stopped: the stray svchost,
    // explorer, lsass and bad.exe. The two svchost copies, the second ZORVA copy, wow64only.exe
    // and both csrss copies remain.
    Start(svchost);
    Start(svchost);
    Start(stray);
    // Counted with the simulated process's own entry: Running("zorva.exe") expects 2 afterwards.
    Start(u"C:\\Other\\ZORVA.exe");
    Start(u"C:\\Windows\\explorer.exe");
    // 64-bit and unreadable: spared.
    m().processes.All()[Start(u"C:\\Windows\\System32\\wow64only.exe")].is64 = true;
    // Owned by another account: it opens only with the debug privilege and is then stopped.
    m().processes.All()[Start(kBad)].needsDebug = true;
    // Genuine csrss that opens only with the debug privilege: spared.
    m().processes.All()[Start(csrss)].needsDebug = true;
    // An image path in kernel form that the sweep must still treat as the genuine csrss.
    Start(u"\\SystemRoot\\System32\\csrss.exe");
    Start(lsass);
    // The hook is installed after all the starts, so terminated holds only what the code under
    // test stopped.
    m().processes.onTerminate = [this](uint32_t pid, bool debugOn) { terminated.emplace_back(pid, debugOn); };
  }
};

// The section names the kill-all twice, in other case and with trailing text, and then bad.exe.
// Only one kill-all line appears, and bad.exe is already gone by the time its own line is handled.
TEST(KillAll, StopsExactlyTheUnsparedProcessesWithTheDebugPrivilegeOnThroughout) {
  KillAllWorld w;
  EXPECT_EQ(w.RunSection(u":Processes", {u"KillAllProcesses", u"  killallprocesses now", u"bad.exe"}),
            (Lines{u"All processes killed", u"No active process named bad.exe was found!"}));
  // Two svchost.exe remain, and the loop below checks that both are the System32 image, not the
  // stray copy.
  EXPECT_EQ(w.Running(u"svchost.exe"), 2u) << "the genuine ones survive their stray namesake";
  EXPECT_EQ(w.m().processes.Named(u"svchost.exe").size(), 2u);
  for (uint32_t pid : w.m().processes.Named(u"svchost.exe"))
    EXPECT_EQ(w.m().processes.All()[pid].imagePath, w.svchost);
  EXPECT_EQ(w.Running(u"zorva.exe"), 2u) << "the tool and another copy of it by name";
  EXPECT_EQ(w.Running(u"wow64only.exe"), 1u) << "unreadable: spared";
  EXPECT_EQ(w.Running(u"csrss.exe"), 2u) << "genuine, also in kernel form";
  EXPECT_EQ(w.Running(u"explorer.exe"), 0u);
  EXPECT_EQ(w.Running(u"lsass.exe"), 0u) << "listed, but not made by Microsoft";
  EXPECT_EQ(w.Running(u"bad.exe"), 0u) << "another account's process, opened with the debug privilege";
  // Four stops: 10 started minus the six spared listed above.
  ASSERT_EQ(w.terminated.size(), 4u);
  // Every stop happened with the debug privilege on, yet it is off at the end, so it was held for
  // the whole sweep and then dropped.
  for (const auto& [pid, debugOn] : w.terminated) EXPECT_TRUE(debugOn) << "pid " << pid;
  EXPECT_FALSE(w.DebugOn());
  EXPECT_EQ(w.m().processes.OpenHandles(), 0u);
  EXPECT_TRUE(w.form().rebootNeeded);
  EXPECT_TRUE(w.form().allProcessesKilled);
  ASSERT_FALSE(w.m().ui.messages.empty());
  EXPECT_EQ(w.m().ui.messages.back().text,
            u"The system requires a reboot to finish removing files.\r\rClick Yes to reboot the system.");
  // The sweep leaves a reboot request, its prompt text, and the shutdown privilege enabled.
  EXPECT_TRUE(w.m().processes.PrivilegeOn(w.m().processes.selfPid, u"SeShutdownPrivilege"));
}

TEST(KillAll, RunsOncePerRunAfterThePreScanToo) {
  {
    KillAllWorld w;
    // A whole run with a :Files section after the kill-all: its line is expected first, ahead of
    // the first banner, and only once.
    const Lines r = w.Run({u":Processes", u"killallprocesses", u":Files", u"[EmptyTemp] named here"});
    EXPECT_EQ(r.front(), u"All processes killed");
    EXPECT_EQ(std::count(r.begin(), r.end(), u"All processes killed"), 1);
    EXPECT_EQ(r[1], u"========== PROCESSES ==========");
    EXPECT_EQ(w.terminated.size(), 4u);
  }
  {
    KillAllWorld w;
    // Two :Processes sections, each naming the kill-all: only the first produces the line, and the
    // second contributes just its banner.
    const Lines r = w.Run({u":Processes", u"KILLALLPROCESSES", u":Processes", u"KillAllProcesses"});
    EXPECT_EQ(r, (Lines{kBanner, u"All processes killed", kBanner}));
  }
}

TEST(KillAll, ListsOnceAndSurvivesErrorsWithThePrivilegeOffAgain) {
  KillAllWorld w;
  SpyProcesses spy(w.m().processes);
  Platform p = w.m().platform();
  TfrmMain form(Platform{p.files, p.registry, p.security, spy, p.services, p.version, p.system, p.ui});
  form.FormCreate();
  KillAllProcesses(form);
  // The spy counts listings, and one listing serves every process in the sweep.
  EXPECT_EQ(spy.enumerations, 1) << "one listing for the whole sweep";
  EXPECT_EQ(w.terminated.size(), 4u);
  // The debug privilege is switched exactly once on and once off for the whole sweep.
  EXPECT_EQ(w.m().processes.selfAdjustments,
            (std::vector<std::pair<wstr, bool>>{{u"SeDebugPrivilege", true}, {u"SeDebugPrivilege", false}}));

  spy.throwOnModule = true;  // every process: an error inside its step
  // A new bad.exe is started for this pass. With every module step throwing, KillAllProcesses
  // returns without an exception and the process survives.
  w.Start(kBad);
  KillAllProcesses(form);
  EXPECT_EQ(w.Running(u"bad.exe"), 1u);
  spy.throwOnModule = false;
  // Even when the listing throws, the privilege is off and no handle is open afterwards.
  spy.throwOnEnum = true;
  KillAllProcesses(form);
  EXPECT_FALSE(w.DebugOn());
  EXPECT_EQ(w.m().processes.OpenHandles(), 0u);
}

TEST(KillAll, On64BitWindowsTheSysWow64CopyIsSpared) {
  // A world for 64-bit Windows, as the test name says. The genuine service host then sits in
  // SysWOW64.
  ProcWorld w(true);
  const wstr genuine = u"C:\\Windows\\SysWOW64\\svchost.exe";
  w.m().files.PutFile(genuine, "MZ");
  w.SetCompany(genuine, u"Microsoft Corporation");
  w.Start(genuine);
  // Same file name in another folder, with no file or maker entry: the only one expected to be
  // stopped.
  w.Start(u"C:\\ProgramData\\svchost.exe");
  (void)w.RunSection(u":Processes", {u"killallprocesses"});
  ASSERT_EQ(w.m().processes.Named(u"svchost.exe").size(), 1u);
  EXPECT_EQ(w.m().processes.All()[w.m().processes.Named(u"svchost.exe")[0]].imagePath, genuine);
}

}  // namespace
}  // namespace zorva
