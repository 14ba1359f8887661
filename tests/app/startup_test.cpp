// Start-up on the simulated machine: the refusals, the environment record on
// 32- and 64-bit Windows, and the Explorer settings with their markers.
#include <gtest/gtest.h>

#include "tests/support/sim_form.h"

namespace zorva {
namespace {

using testing::SimForm;

// The current user's Explorer settings key, which start-up changes.
const wstr kAdvanced = u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Advanced";
// Start-up writes one value here under HKLM for each Explorer setting it changed, and FormDestroy
// reads those values.
const wstr kMarkers = u"Software\\Tolvane Tools";

// Reads the value's first four bytes as a little-endian DWORD. A missing value fails the check and
// returns 0xFFFFFFFF, so every comparison with 0, 1 or 2 also fails rather than reading out of
// range.
uint32_t Dword(sim::SimMachine& m, wview name) {
  const RegValue* v = m.registry.Value(hkey::kCurrentUser, kAdvanced, name);
  EXPECT_NE(v, nullptr);
  return v ? uint32_t(v->data[0] | v->data[1] << 8 | v->data[2] << 16 | v->data[3] << 24) : 0xFFFFFFFF;
}

// Only whether the marker exists matters; its data is never read.
bool Marker(sim::SimMachine& m, wview name) { return m.registry.Value(hkey::kLocalMachine, kMarkers, name) != nullptr; }

TEST(Startup, EnvironmentRecordOn32BitWindows) {
  SimForm f;
  f.machine.system.version = OsVersion{5, 1, 2600, 2};
  f.machine.system.SetEnv(u"PATH", u"C:\\WINDOWS\\system32\\;;C:\\Tools\\ \t");
  f.form.FormCreate();
  auto& r = f.form;
  EXPECT_EQ(r.exeDir, u"C:\\Zorva");
  EXPECT_EQ(r.exeName, u"zorva.exe");
  EXPECT_EQ(r.exeDrive, u"C:");
  EXPECT_EQ(r.systemDrive, u"C:");
  EXPECT_EQ(r.windowsDir, u"C:\\Windows");
  EXPECT_EQ(r.systemDir, u"C:\\Windows\\System32");
  // On 32-bit Windows, all three native folders stay empty.
  EXPECT_EQ(r.nativeSystemDir, u"");
  EXPECT_EQ(r.programFilesDir, u"C:\\Program Files");
  EXPECT_EQ(r.nativeProgramFilesDir, u"");
  EXPECT_EQ(r.commonFilesDir, u"C:\\Program Files\\Common Files");
  EXPECT_EQ(r.nativeCommonFilesDir, u"");
  EXPECT_EQ(r.allUsersProfileDir, u"C:\\ProgramData");
  EXPECT_EQ(r.userProfileDir, u"C:\\Users\\Ann");
  EXPECT_EQ(r.profilesRoot, u"C:\\Users");
  EXPECT_EQ(r.appDataDir, u"C:\\Users\\Ann\\AppData\\Roaming");
  EXPECT_EQ(r.desktopDir, u"C:\\Users\\Ann\\Desktop");
  EXPECT_EQ(r.documentsDir, u"C:\\Users\\Ann\\Documents");
  EXPECT_EQ(r.localAppDataDir, u"C:\\Users\\Ann\\AppData\\Local");
  EXPECT_EQ(r.localAppDataParent, u"C:\\Users\\Ann\\AppData");
  EXPECT_EQ(r.ieCacheDir, u"");
  EXPECT_EQ(r.systemTempDir, u"");  // %SystemRoot%\TEMP
  EXPECT_EQ(r.systemTmpDir, u"");
  // Every part but the last loses one trailing backslash; the last only its white space.
  EXPECT_EQ(r.pathDirs, (std::vector<wstr>{u"C:\\WINDOWS\\system32", u"", u"C:\\Tools\\"}));
  EXPECT_FALSE(r.is64BitWindows);
  EXPECT_FALSE(f.machine.ui.checked64);
  // The version is recorded as major times ten plus minor: 5.1 becomes 51.
  EXPECT_EQ(r.osVersion, 51);
  EXPECT_FALSE(f.machine.ui.terminated);
}

TEST(Startup, EnvironmentRecordOn64BitWindows) {
  SimForm f({.is64Bit = true});
  f.machine.registry.PutString(hkey::kLocalMachine, u"SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment",
                               u"TEMP", u"%systemroot%\\Temp2", true);
  f.machine.registry.PutString(hkey::kCurrentUser, u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders",
                               u"Cache", u"C:\\Users\\Ann\\Temporary Internet Files");
  f.form.FormCreate();
  auto& r = f.form;
  // On 64-bit Windows, the 32-bit folders go into the ordinary fields and the 64-bit ones into the
  // native fields.
  EXPECT_EQ(r.systemDir, u"C:\\Windows\\SysWow64");
  EXPECT_EQ(r.nativeSystemDir, u"C:\\Windows\\SysNative");
  EXPECT_EQ(r.programFilesDir, u"C:\\Program Files (x86)");
  EXPECT_EQ(r.nativeProgramFilesDir, u"C:\\Program Files");
  EXPECT_EQ(r.commonFilesDir, u"C:\\Program Files (x86)\\Common Files");
  EXPECT_EQ(r.nativeCommonFilesDir, u"C:\\Program Files\\Common Files");
  EXPECT_EQ(r.systemTempDir, u"C:\\Windows\\Temp2");
  EXPECT_EQ(r.ieCacheDir, u"C:\\Users\\Ann\\Temporary Internet Files");
  EXPECT_TRUE(r.is64BitWindows);
  EXPECT_TRUE(f.machine.ui.checked64);
  EXPECT_EQ(r.osVersion, 61);
}

TEST(Startup, MissingShellFolderLeavesTheErrorText) {
  SimForm f;
  // With every Shell Folders value gone, the field holds the lookup's error text instead of
  // staying empty.
  auto node = f.machine.registry.Node(hkey::kCurrentUser, u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders");
  node->values.clear();
  f.form.FormCreate();
  EXPECT_EQ(f.form.appDataDir, u"Reg Error: Value error.");
}

TEST(Startup, RefusesTemporaryFolders) {
  struct Case {
    const char16_t* path;
    bool refused;
  };
  // The match ignores case, as the lower-case "temporary internet files" shows. "\\Templates" is
  // refused because it begins with "\\TEMP".
  const Case cases[] = {
      {u"C:\\Documents and Settings\\Ann\\Local Settings\\Temp\\x\\zorva.exe", true},
      {u"D:\\Templates\\zorva.exe", true},
      {u"C:\\Users\\Ann\\AppData\\Local\\temporary internet files\\zorva.exe", true},
      {u"C:\\Users\\Ann\\Desktop\\zorva.exe", false},
      {u"C:\\Attempt\\zorva.exe", false},  // "\TEMP" needs the backslash
  };
  for (const auto& c : cases) {
    SimForm f;
    f.machine.system.modulePath = c.path;
    f.form.FormCreate();
    // Counts as refused only when the first message has exactly this text.
    bool shown = !f.machine.ui.messages.empty() &&
                 f.machine.ui.messages[0].text ==
                     u"Zorva cannot be run from a temporary folder!\r\rPlease download it to your Desktop or other "
                     u"suitable location.";
    EXPECT_EQ(shown, c.refused) << ToAscii(c.path);
    EXPECT_EQ(f.machine.ui.terminated, c.refused) << ToAscii(c.path);
  }
}

TEST(Startup, TemporaryFolderMessageClosedWithoutOkContinues) {
  SimForm f;
  f.machine.system.modulePath = u"C:\\Temp\\zorva.exe";
  // Closing the refusal instead of pressing OK leaves the program running.
  f.machine.ui.Answer(u"temporary folder", MsgAnswer::Closed);
  f.form.FormCreate();
  EXPECT_FALSE(f.machine.ui.terminated);
}

// Windows 8.1 and later tell a program that declares them in its manifest
// their true version: Windows 10 and 11 answer 10.0, which must start up as
// any other system (no refusal, a version above every older one).
TEST(Startup, TrueVersionsOfNewerWindowsStartUp) {
  const struct {
    uint32_t major, minor, build;
    int expected;
  } cases[] = {{6, 0, 6002, 60}, {6, 2, 9200, 62}, {6, 3, 9600, 63}, {10, 0, 19045, 100}, {10, 0, 22631, 100}};
  for (const auto& c : cases) {
    SimForm f;
    f.machine.system.version = OsVersion{c.major, c.minor, c.build, 2};
    f.form.FormCreate();
    EXPECT_EQ(f.form.osVersion, c.expected) << c.build;
    // Each case must pass the check for a version above 59 and raise no message.
    EXPECT_GT(f.form.osVersion, 59) << c.build;
    EXPECT_TRUE(f.machine.ui.messages.empty()) << c.build;
    EXPECT_FALSE(f.machine.ui.terminated) << c.build;
  }
}

TEST(Startup, RefusesSystemsOutsideTheNtFamily) {
  SimForm f;
  // With no version answer at all, start-up shows the abort-only refusal and ends the program.
  f.machine.system.version.reset();
  f.form.FormCreate();
  ASSERT_FALSE(f.machine.ui.messages.empty());
  EXPECT_EQ(f.machine.ui.messages[0].text, u"System not an NT-based system");
  EXPECT_EQ(f.machine.ui.messages[0].buttons, MsgButtons::Abort);
  EXPECT_TRUE(f.machine.ui.terminated);
  EXPECT_EQ(f.form.windowsDir, u"C:\\Windows");  // the rest of start-up still runs
}

TEST(Startup, ExplorerSettingsMarkersOnlyForWhatDifferedAndRestoredAtExit) {
  struct Case {
    const char* name;
    uint32_t hidden, hideExt, superHidden;
    bool mHidden, mExt, mSuper;
  };
  // The wanted settings are Hidden 1, HideFileExt 0 and ShowSuperHidden 1. With Windows defaults
  // (2, 1, 0) all three differ and get markers; "AlreadyShowing" gets none; a single difference
  // gets a single marker.
  const Case cases[] = {
      {"AllDefaults", 2, 1, 0, true, true, true},
      {"AlreadyShowing", 1, 0, 1, false, false, false},
      {"OnlyExtensionsDiffer", 1, 1, 1, false, true, false},
  };
  for (const auto& c : cases) {
    SimForm f;
    auto& reg = f.machine.registry;
    reg.PutDword(hkey::kCurrentUser, kAdvanced, u"Hidden", c.hidden);
    reg.PutDword(hkey::kCurrentUser, kAdvanced, u"HideFileExt", c.hideExt);
    reg.PutDword(hkey::kCurrentUser, kAdvanced, u"ShowSuperHidden", c.superHidden);
    f.form.FormCreate();
    EXPECT_EQ(Dword(f.machine, u"Hidden"), 1u) << c.name;
    EXPECT_EQ(Dword(f.machine, u"HideFileExt"), 0u) << c.name;
    EXPECT_EQ(Dword(f.machine, u"ShowSuperHidden"), 1u) << c.name;
    EXPECT_EQ(Marker(f.machine, u"Hidden"), c.mHidden) << c.name;
    EXPECT_EQ(Marker(f.machine, u"HideFileExt"), c.mExt) << c.name;
    // The marker for ShowSuperHidden is named "SuperHidden", not after the value.
    EXPECT_EQ(Marker(f.machine, u"SuperHidden"), c.mSuper) << c.name;

    f.form.FormDestroy();
    // When nothing differed, no marker exists, and the settings stay at the values start-up found.
    const bool changed = c.mHidden || c.mExt || c.mSuper;
    // Put back to the Windows defaults, all three, whatever was found at start.
    EXPECT_EQ(Dword(f.machine, u"Hidden"), changed ? 2u : 1u) << c.name;
    EXPECT_EQ(Dword(f.machine, u"HideFileExt"), changed ? 1u : 0u) << c.name;
    EXPECT_EQ(Dword(f.machine, u"ShowSuperHidden"), changed ? 0u : 1u) << c.name;
    // After putting the settings back, every marker is removed.
    EXPECT_FALSE(Marker(f.machine, u"Hidden") || Marker(f.machine, u"HideFileExt") || Marker(f.machine, u"SuperHidden"))
        << c.name;
  }
}

// Hidden is missing while the other two already hold their wanted values.
TEST(Startup, MissingExplorerValueCountsAsDiffering) {
  SimForm f;
  f.machine.registry.Node(hkey::kCurrentUser, kAdvanced)->values.clear();
  f.machine.registry.PutDword(hkey::kCurrentUser, kAdvanced, u"HideFileExt", 0);
  f.machine.registry.PutDword(hkey::kCurrentUser, kAdvanced, u"ShowSuperHidden", 1);
  f.form.FormCreate();
  EXPECT_EQ(Dword(f.machine, u"Hidden"), 1u);
  // A missing value counts as differing: it is written and gets a marker.
  EXPECT_TRUE(Marker(f.machine, u"Hidden"));
  EXPECT_FALSE(Marker(f.machine, u"HideFileExt"));
}

// A stored fix folder makes start-up enter post-reboot mode.
TEST(Startup, DueReportRemovesTheRunOnceEntry) {
  SimForm f;
  f.machine.registry.PutString(hkey::kLocalMachine, u"Software\\Tolvane Tools\\Zorva", u"FixFolder",
                               u"C:\\_Zorva\\MovedFiles\\12112026_214014");
  f.machine.registry.PutString(hkey::kLocalMachine, u"Software\\Microsoft\\Windows\\CurrentVersion\\RunOnce", u"Zorva",
                               u"\"C:\\Zorva\\zorva.exe\"");
  f.form.FormCreate();
  EXPECT_TRUE(f.form.postRebootMode);
  // The RunOnce entry is deleted at start-up.
  EXPECT_EQ(f.machine.registry.Value(hkey::kLocalMachine, u"Software\\Microsoft\\Windows\\CurrentVersion\\RunOnce", u"Zorva"),
            nullptr);
}

}  // namespace
}  // namespace zorva
