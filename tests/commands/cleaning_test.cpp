// [EmptyTemp], [EmptyFlash] and [EmptyJava] on the simulated machine: every
// step with its fallback on an XP-style and a Windows 7-style profile set,
// exact byte and total lines, the recycle bin, links in every cleaned folder,
// the completion, and a fault sweep.
#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>

#include "commands/cleaning.h"
#include "fixrun/reboot_book.h"
#include "tests/support/sim_form.h"

namespace zorva {
namespace {

using testing::SimForm;
using Lines = std::vector<wstr>;

// Bytes per megabyte (2^20), the unit of every "Total ... Cleaned" line.
constexpr uint64_t kMB = 1048576;
// The per-user Shell Folders key, from which the constructor registers AppData, Local AppData and
// Cache.
const wstr kShell = u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";
// The forced reboot box shown after the pre-scan's kill-all. It offers a Yes button only.
const wstr kForced = u"The system requires a reboot to finish removing files.\r\rClick Yes to reboot the system.";

// n bytes of 'x', so a file put with it has a size of exactly n.
std::string Sized(uint64_t n) { return std::string(size_t(n), 'x'); }

// A machine with profiles of one style. XP: C:\Documents and Settings, the
// temp folder under Local Settings; Windows 7: C:\Users, AppData.
struct CleanWorld {
  // The xp flag picks the layout. XP also sets the OS version, USERPROFILE and the two AppData
  // values; the Windows 7 branch leaves the simulation's defaults. withCache decides whether Cache
  // is registered, and is64 goes to the machine options.
  CleanWorld(bool xp, bool withCache = true, bool is64 = false) : f(sim::MachineOptions{is64}), xp(xp) {
    auto& e = f.machine.system;
    auto& r = f.machine.registry;
    if (xp) {
      root = u"C:\\Documents and Settings";
      e.version = OsVersion{5, 1, 2600, 2};
      e.SetEnv(u"USERPROFILE", root + u"\\Ann");
      r.PutString(hkey::kCurrentUser, kShell, u"AppData", root + u"\\Ann\\Application Data");
      r.PutString(hkey::kCurrentUser, kShell, u"Local AppData", root + u"\\Ann\\Local Settings\\Application Data");
      // Without a Cache value the run prints "No Temporary Internet Files cache folder defined!"
      // for every profile.
      if (withCache)
        r.PutString(hkey::kCurrentUser, kShell, u"Cache", root + u"\\Ann\\Local Settings\\Temporary Internet Files");
    } else {
      root = u"C:\\Users";
      if (withCache)
        r.PutString(hkey::kCurrentUser, kShell, u"Cache",
                    root + u"\\Ann\\AppData\\Local\\Microsoft\\Windows\\Temporary Internet Files");
    }
    // Two profile folders exist under the root, and the per-user loop reports each one in turn.
    for (const char16_t* user : {u"Ann", u"Bob"}) files().MakeDirs(root + u"\\" + user);
    // FormCreate runs after the registry and folders are set, so the form reads this machine.
    f.form.FormCreate();
  }
  sim::SimFiles& files() { return f.machine.files; }
  // An ASSERT inside a void helper only returns from Put; the calling test keeps running.
  void Put(wview path, uint64_t size) { ASSERT_TRUE(files().PutFile(path, Sized(size))) << ToUtf8(path); }
  wstr P(wview user) const { return root + u"\\" + wstr(user); }

  // The run's lines between the banner and the completion's two lines.
  Lines Run(const Lines& body) {
    // The body is run as a :Commands section.
    Lines script{u":Commands"};
    script.insert(script.end(), body.begin(), body.end());
    f.Run(script);
    Lines r = f.Results();
    auto banner = std::find(r.begin(), r.end(), u"========== COMMANDS ==========");
    // Everything up to and including the banner goes. If the banner is missing, the whole pane is
    // kept.
    if (banner != r.end()) r.erase(r.begin(), banner + 1);
    // Drops the completion's two lines. With fewer than two lines, nothing is dropped.
    if (r.size() >= 2) r.resize(r.size() - 2);
    return r;
  }
  // Every file and folder below `folder`, relative, sorted.
  Lines Left(wview folder) {
    Lines out;
    Collect(folder, u"", out);
    std::sort(out.begin(), out.end());
    return out;
  }
  void Collect(wview folder, const wstr& rel, Lines& out) {
    const sim::FileNode* n = files().Find(folder);
    if (!n) return;
    for (const auto& [k, c] : n->children) {
      out.push_back(rel + c->name + (c->isDir ? u"\\" : u""));
      // A folder with a reparse tag (a link) is listed but not entered, so its target's files are
      // never counted as left inside.
      if (c->isDir && !c->reparseTag) Collect(wstr(folder) + u"\\" + c->name, rel + c->name + u"\\", out);
    }
  }

  SimForm f;
  bool xp;
  wstr root;
};

// The step folders of one profile: first and fallback as the style names them.
struct StepFolders {
  // The fields are filled positionally by FoldersOf's brace lists, so their order must match those
  // lists.
  wstr temp, tempFallback, cache, java, javaFallback, firefox, chrome, safari, opera, operaFallback, flash;
};
// Every path hangs off the profile folder, shaped by the profile style.
StepFolders FoldersOf(const CleanWorld& w, wview user) {
  const wstr p = w.P(user);
  if (w.xp) {
    // ls is Local Settings, la its Application Data, and ad the roaming Application Data. Each
    // step folder is built from one of them.
    const wstr ls = p + u"\\Local Settings", la = ls + u"\\Application Data", ad = p + u"\\Application Data";
    return {ls + u"\\Temp",
            la + u"\\Temp",
            ls + u"\\Temporary Internet Files",
            ad + u"\\Sun\\Java\\Deployment\\cache",
            la + u"Low\\Sun\\Java\\Deployment\\cache",
            la + u"\\Mozilla\\Firefox\\Profiles",
            la + u"\\Google\\Chrome\\User Data\\Default\\Cache",
            la + u"\\Apple Computer\\Safari",
            la + u"\\Opera\\Opera\\Profile",
            la + u"\\Opera\\Opera\\cache",
            ad + u"\\Macromedia\\Flash Player"};
  }
  // Windows 7: la is AppData\Local and ad is AppData\Roaming. The first temp folder is
  // AppData\Temp, so Local\Temp serves as the fallback.
  const wstr la = p + u"\\AppData\\Local", ad = p + u"\\AppData\\Roaming";
  return {p + u"\\AppData\\Temp",
          la + u"\\Temp",
          la + u"\\Microsoft\\Windows\\Temporary Internet Files",
          ad + u"\\Sun\\Java\\Deployment\\cache",
          p + u"\\AppData\\LocalLow\\Sun\\Java\\Deployment\\cache",
          la + u"\\Mozilla\\Firefox\\Profiles",
          la + u"\\Google\\Chrome\\User Data\\Default\\Cache",
          la + u"\\Apple Computer\\Safari",
          la + u"\\Opera\\Opera\\Profile",
          la + u"\\Opera\\Opera\\cache",
          ad + u"\\Macromedia\\Flash Player"};
}

// The system lines of a machine with nothing to remove but what a case puts there.
Lines SystemLines(uint64_t rootTmp, uint64_t windowsTmp, uint64_t system32Tmp, uint64_t driversTmp, uint64_t windowsTemp) {
  // The system section for a machine holding only what a case puts there: a blank line, then five
  // fixed lines, each with its byte count.
  return {u" ",
          u"%systemdrive% .tmp files removed: " + ToW(std::to_string(rootTmp)) + u" bytes",
          u"%systemroot% .tmp files removed: " + ToW(std::to_string(windowsTmp)) + u" bytes",
          u"%systemroot%\\System32 .tmp files removed: " + ToW(std::to_string(system32Tmp)) + u" bytes",
          u"%systemroot%\\System32\\drivers .tmp files removed: " + ToW(std::to_string(driversTmp)) + u" bytes",
          u"Windows Temp folder emptied: " + ToW(std::to_string(windowsTemp)) + u" bytes"};
}

// A count as the report writes it, for example 1024 gives "1024 bytes".
wstr B(uint64_t n) { return ToW(std::to_string(n)) + u" bytes"; }

// ---- Every step, with its folder or its fallback, on both profile styles ----------

TEST(Cleaning, EveryStepWithItsFallbackOnBothProfileStyles) {
  // SCOPED_TRACE labels each failure with the profile style and the folder set.
  for (const bool xp : {true, false}) {
    for (const bool fallback : {false, true}) {
      SCOPED_TRACE(std::string(xp ? "XP" : "Windows 7") + (fallback ? ", fallback folders" : ", first folders"));
      CleanWorld w(xp);
      auto& fs = w.files();
      // The machine's own temp folder of Ann (Windows 7) is the fallback; a
      // case with first folders has it gone.
      const StepFolders s = FoldersOf(w, u"Ann");
      // In the first-folder case the fallback temp folder is removed, so only the first exists.
      // The operation must succeed, or the folder must already be absent.
      if (!fallback) ASSERT_TRUE(fs.ShellOperation({ShellFunc::Delete, {s.tempFallback}, {}, 0x414}).code == 0 || !fs.Exists(s.tempFallback));
      const wstr temp = fallback ? s.tempFallback : s.temp;
      const wstr java = fallback ? s.javaFallback : s.java;
      const wstr opera = fallback ? s.operaFallback : s.opera;
      // The temp files include nested ones and empty folders; all of them must go except the
      // locked file.
      w.Put(temp + u"\\a.tmp", 100);
      w.Put(temp + u"\\sub\\b.tmp", 200);
      w.Put(temp + u"\\sub\\deeper\\c.tmp", 300);
      ASSERT_TRUE(fs.MakeDirs(temp + u"\\empty\\folders"));
      w.Put(temp + u"\\held.dat", 400);  // locked: left for the reboot, counted all the same
      fs.SetLocked(temp + u"\\held.dat", true);
      w.Put(s.cache + u"\\Content.IE5\\X1\\page.htm", 1000);
      w.Put(s.cache + u"\\index.dat", 24);
      w.Put(java + u"\\6.0\\12\\applet.jar", 3000);
      w.Put(s.firefox + u"\\profiles.ini", 7);  // files directly in the folder stay
      w.Put(s.firefox + u"\\x.default\\Cache\\1\\A1", 5000);
      w.Put(s.chrome + u"\\data_0", 6000);
      w.Put(s.chrome + u"\\index\\f_000001", 60);
      w.Put(s.safari + u"\\cache.db", 7000);
      w.Put(s.safari + u"\\History.plist", 70);  // only cache.db goes
      w.Put(opera + u"\\cache4\\opr001.tmp", 8000);
      w.Put(s.flash + u"\\settings.sol", 9);  // stays
      w.Put(s.flash + u"\\#SharedObjects\\KX\\site\\cookie.sol", 900);
      // The second profile's fallback temp is created empty. A found but empty temp folder gives a
      // "0 bytes" line, unlike a missing folder, which prints nothing.
      const StepFolders bob = FoldersOf(w, u"Bob");
      ASSERT_TRUE(fs.MakeDirs(bob.tempFallback));

      const Lines got = w.Run({u"[EmptyTemp]"});
      // Step order is fixed. Temp is 100+200+300+400 = 1000, locked file included, and the cache
      // is 1000+24 = 1024. The excluded files (7, 70 and 9 bytes) are not counted.
      Lines want = {u" ",
                    u"[EMPTYTEMP]",
                    u" ",
                    u"User: Ann",
                    u"->Temp folder emptied: " + B(1000),
                    u"->Temporary Internet Files folder emptied: " + B(1024),
                    u"->Java cache emptied: " + B(3000),
                    u"->FireFox cache emptied: " + B(5000),
                    u"->Google Chrome cache emptied: " + B(6060),
                    u"->Apple Safari cache emptied: " + B(7000),
                    u"->Opera cache emptied: " + B(8000),
                    u"->Flash cache emptied: " + B(900),
                    u" ",
                    u"User: Bob",
                    u"->Temp folder emptied: " + B(0)};
      const Lines system = SystemLines(0, 0, 0, 0, 0);
      want.insert(want.end(), system.begin(), system.end());
      // 31,984 bytes: 0.03 MB, rounded to 0.
      want.insert(want.end(), {u"RecycleBin emptied: " + B(0), u" ", u"Total Files Cleaned = 0.00 mb", u" "});
      EXPECT_EQ(got, want);

      // Only the locked file is left. Its empty subfolders are gone.
      EXPECT_EQ(w.Left(temp), Lines{u"held.dat"});
      EXPECT_EQ(w.Left(s.cache), Lines{});
      EXPECT_EQ(w.Left(java), Lines{});
      EXPECT_EQ(w.Left(s.firefox), Lines{u"profiles.ini"});
      EXPECT_EQ(w.Left(s.chrome), Lines{});
      EXPECT_EQ(w.Left(s.safari), Lines{u"History.plist"});
      EXPECT_EQ(w.Left(opera), Lines{});
      EXPECT_EQ(w.Left(s.flash), Lines{u"settings.sol"});
      // The run total is the sum of every step: 1000+1024+3000+5000+6060+7000+8000+900. stepBytes
      // ends at 0 and cleaningActive off.
      EXPECT_EQ(w.f.form.totalBytes, 31984u);
      EXPECT_EQ(w.f.form.stepBytes, 0u);
      EXPECT_FALSE(w.f.form.cleaningActive);
      // The held file waits for the reboot in the book.
      const auto book = w.f.machine.registry.Node(hkey::kLocalMachine, kBookFilesKey);
      ASSERT_NE(book, nullptr);
      ASSERT_EQ(book->values.size(), 1u);
      EXPECT_TRUE(EqualsCI(book->values.begin()->first, temp + u"\\held.dat")) << ToUtf8(book->values.begin()->first);
    }
  }
}

// On Windows 7, with the Cache value present and absent. No step folder exists, so a profile
// prints only its header, plus the cache line when no Cache value is registered.
TEST(Cleaning, ProfilesWithoutCacheFoldersAndWithoutACacheFolderKnown) {
  for (const bool withCache : {true, false}) {
    SCOPED_TRACE(withCache ? "cache folder known" : "no cache folder known");
    CleanWorld w(false, withCache);
    // Removing the fallback temp leaves the first profile with no temp folder at all.
    ASSERT_TRUE(w.files().ShellOperation({ShellFunc::Delete, {FoldersOf(w, u"Ann").tempFallback}, {}, 0x414}).code == 0);
    Lines want = {u" ", u"[EMPTYTEMP]"};
    for (const char16_t* user : {u"Ann", u"Bob"}) {
      want.insert(want.end(), {u" ", wstr(u"User: ") + user});
      if (!withCache) want.push_back(u"-> No Temporary Internet Files cache folder defined!");
    }
    const Lines system = SystemLines(0, 0, 0, 0, 0);
    want.insert(want.end(), system.begin(), system.end());
    want.insert(want.end(), {u"RecycleBin emptied: " + B(0), u" ", u"Total Files Cleaned = 0.00 mb", u" "});
    EXPECT_EQ(w.Run({u"[EmptyTemp]"}), want);
  }
}

TEST(Cleaning, NoProfileFolderKnownFailsTheUserSteps) {
  CleanWorld w(false);
  // With userProfileDir empty, the per-user step stops at once with one line and still clears
  // cleaningActive.
  w.f.form.userProfileDir.clear();
  EmptyUserTemp(w.f.form, u"C:\\Users\\Ann");
  EXPECT_EQ(w.f.Results(), Lines{u"Empty user temp failed. Cannot find local settings folders."});
  EXPECT_FALSE(w.f.form.cleaningActive);
}

// ---- The system's temp places -----------------------------------------------------

TEST(Cleaning, SystemTempPlacesOnThirtyTwoAndSixtyFourBitWindows) {
  for (const bool is64 : {false, true}) {
    SCOPED_TRACE(is64 ? "64-bit" : "32-bit");
    CleanWorld w(false, true, is64);
    auto& fs = w.files();
    // The folder whose top-level .tmp files the System32 line counts.
    const wstr sys = is64 ? u"C:\\Windows\\SysWow64" : u"C:\\Windows\\System32";
    w.Put(u"C:\\a.tmp", 1);
    w.Put(u"C:\\keep.txt", 1000);
    // The extension matches regardless of case. The Windows line is b.TMP's 2 bytes plus the
    // old.tmp folder's 3, which is 5.
    w.Put(u"C:\\Windows\\b.TMP", 2);
    w.Put(u"C:\\Windows\\old.tmp\\inside.dat", 3);  // a matching folder goes whole
    w.Put(sys + u"\\c.tmp", 4);
    w.Put(sys + u"\\sub\\deep.tmp", 1000);  // not searched in subfolders
    w.Put(u"C:\\Windows\\system32\\dllcache\\d.tmp", 5);
    w.Put(u"C:\\Windows\\system32\\drivers\\e.tmp", 6);
    w.Put(u"C:\\Windows\\Temp\\x\\f.log", 7);
    const wstr prof = sys + u"\\config\\systemprofile";
    w.Put(prof + u"\\Local Settings\\Temp\\g", 8);
    w.Put(prof + u"\\Local Settings\\Temporary Internet Files\\h", 9);
    w.Put(prof + u"\\AppData\\Local\\Microsoft\\Windows\\Temporary Internet Files\\i", 10);
    w.Put(prof + u"\\AppData\\LocalLow\\Sun\\Java\\Deployment\\j", 11);
    // The machine-wide TEMP and TMP, and the native system folder of 64-bit Windows.
    w.f.machine.registry.PutString(hkey::kLocalMachine, u"SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment",
                                   u"TEMP", u"%SystemRoot%\\Temp2", true);
    w.f.machine.registry.PutString(hkey::kLocalMachine, u"SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment",
                                   u"TMP", u"D:\\Tmp", true);
    // FormCreate runs again so the form picks up the new environment values.
    w.f.form.FormCreate();
    w.Put(u"C:\\Windows\\Temp2\\k", 12);
    if (is64) {
      w.Put(u"C:\\Windows\\SysNative\\l.tmp", 13);
      const wstr nat = u"C:\\Windows\\SysNative\\config\\systemprofile\\AppData";
      w.Put(nat + u"\\Local\\Microsoft\\Windows\\Temporary Internet Files\\m", 14);
      w.Put(nat + u"\\LocalLow\\Sun\\Java\\Deployment\\n", 15);
    }
    // Clears the pane, so Results holds only EmptySystemTemp's lines.
    w.f.form.Memo3.SetLines({});
    EmptySystemTemp(w.f.form);
    Lines want = {u" ", u"%systemdrive% .tmp files removed: " + B(1), u"%systemroot% .tmp files removed: " + B(5),
                  u"%systemroot%\\System32 .tmp files removed: " + B(4)};
    if (is64) want.push_back(u"%systemroot%\\System32 (64bit) .tmp files removed: " + B(13));
    want.insert(want.end(),
                {u"%systemroot%\\System32\\dllcache .tmp files removed: " + B(5),
                 u"%systemroot%\\System32\\drivers .tmp files removed: " + B(6), u"Windows Temp folder emptied: " + B(7),
                 u"Session Manager Temp folder emptied: " + B(12),
                 u"%systemroot%\\system32\\config\\systemprofile\\Local Settings\\Temp folder emptied: " + B(8),
                 u"%systemroot%\\system32\\config\\systemprofile\\Local Settings\\Temporary Internet Files folder "
                 u"emptied: " +
                     B(9),
                 u"%systemroot%\\system32\\config\\systemprofile\\AppData\\Local\\Microsoft\\Windows\\Temporary "
                 u"Internet Files folder emptied: " +
                     B(10),
                 u"%systemroot%\\system32\\config\\systemprofile\\AppData\\LocalLow\\Sun\\Java\\Deployment folder "
                 u"emptied: " +
                     B(11)});
    if (is64)
      want.insert(want.end(),
                  {u"%systemroot%\\sysnative\\config\\systemprofile\\AppData\\Local\\Microsoft\\Windows\\Temporary "
                   u"Internet Files folder emptied: " +
                       B(14),
                   u"%systemroot%\\sysnative\\config\\systemprofile\\AppData\\LocalLow\\Sun\\Java\\Deployment folder "
                   u"emptied: " +
                       B(15)});
    EXPECT_EQ(w.f.Results(), want);
    EXPECT_TRUE(fs.Exists(u"C:\\keep.txt"));
    EXPECT_TRUE(fs.Exists(sys + u"\\sub\\deep.tmp"));
    EXPECT_FALSE(fs.Exists(u"C:\\Windows\\old.tmp"));
    EXPECT_EQ(w.Left(u"C:\\Windows\\Temp"), Lines{});
    // The Windows Temp folder is emptied but itself stays.
    EXPECT_TRUE(fs.Exists(u"C:\\Windows\\Temp"));
    // The status text is cleared at the end.
    EXPECT_EQ(w.f.machine.ui.statusTexts.back(), u"");
  }
}

// ---- Recycle bin and the total --------------------------------------------------------

TEST(Cleaning, TotalsInMegabytesHalvesToEven) {
  // MegabytesText divides by 2^20 and rounds halves to even: 0.5 gives 0, 1.5 gives 2, 2.5 gives 2
  // and 3.5 gives 4. A byte past a half rounds up and a byte short of one rounds down; 1610612736
  // is 1536 MB, grouped as 1,536.
  struct Case {
    uint64_t bytes;
    const char16_t* text;
  } cases[] = {
      {0, u"0.00"},
      {kMB / 2, u"0.00"},
      {kMB / 2 + 1, u"1.00"},
      {kMB * 3 / 2, u"2.00"},
      {kMB * 5 / 2, u"2.00"},
      {kMB * 7 / 2, u"4.00"},
      {kMB * 7 / 2 - 1, u"3.00"},
      {1610612736, u"1,536.00"},
      {1234567ull * kMB, u"1,234,567.00"},
  };
  for (const auto& c : cases) {
    CleanWorld w(false);
    EXPECT_EQ(MegabytesText(w.f.form, c.bytes), c.text) << c.bytes;
  }
  CleanWorld w(false);
  // The system's separators are used: 1536 is written 1.536,00.
  w.f.machine.system.decimalSeparator = u",";
  w.f.machine.system.thousandSeparator = u".";
  EXPECT_EQ(MegabytesText(w.f.form, 1610612736), u"1.536,00");
  // When number formatting fails, the text falls back to a comma for thousands and a point for
  // decimals.
  w.f.machine.faults.Fail("System.FormatNumber", err::kInvalidParameter);
  EXPECT_EQ(MegabytesText(w.f.form, 1610612736), u"1,536.00");
}

TEST(Cleaning, RecycleBinWithAndWithoutASize) {
  const wstr unknown = u"RecycleBin emptied: shell32.dll unable to determine bytes removed.";
  struct Case {
    const char* name;
    uint64_t binBytes;
    // The case names give the version threshold for reading the bin's size.
    uint64_t shellVersion;  // MS << 32 | LS; 0: no version resource
    int32_t queryAnswer;
    bool loads, exported;
    wstr line;
    const char16_t* total;
    bool message, emptied;
  } cases[] = {
      {"Nothing", 0, 0x0006000100000000, 0, true, true, u"RecycleBin emptied: 0 bytes", u"0.00", false, true},
      {"TwoAndAHalf", kMB * 5 / 2, 0x0006000100000000, 0, true, true, u"RecycleBin emptied: 2621440 bytes", u"2.00",
       false, true},
      {"ThreeAndAHalf", kMB * 7 / 2, 0x0006000100000000, 0, true, true, u"RecycleBin emptied: 3670016 bytes", u"4.00",
       false, true},
      {"Large", 1610612736, 0x0004004800000000, 0, true, true, u"RecycleBin emptied: 1610612736 bytes", u"1,536.00",
       false, true},
      {"ShellOlderThan472", kMB, 0x0004004700000000, 0, true, true, unknown, u"0.00", false, true},
      {"ShellWithoutVersion", kMB, 0, 0, true, true, unknown, u"0.00", false, true},
      {"QueryFails", kMB, 0x0006000100000000, int32_t(0x80004005), true, true, unknown, u"0.00", false, true},
      {"Shell32DoesNotLoad", kMB * 3, 0x0006000100000000, 0, false, true, u"RecycleBin emptied: 3145728 bytes",
       u"3.00", true, false},
      {"NoEmptyingFunction", kMB * 3, 0x0006000100000000, 0, true, false, u"RecycleBin emptied: 3145728 bytes",
       u"3.00", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CleanWorld w(false);
    auto& fs = w.files();
    fs.recycleBinBytes = c.binBytes;
    fs.binQueryAnswer = c.queryAnswer;
    fs.shell32Loads = c.loads;
    fs.binEmptyExported = c.exported;
    // A zero version removes the shell32 entry entirely, so no version resource can be read.
    auto& shell = w.f.machine.version.Files()[u"SHELL32.DLL"];
    if (c.shellVersion)
      shell.fileVersion = c.shellVersion;
    else
      w.f.machine.version.Files().erase(u"SHELL32.DLL");
    const Lines got = w.Run({u"[EmptyTemp]"});
    ASSERT_GE(got.size(), 4u);
    // After the two trimmed completion lines, the bin line is fourth from the end and the total
    // second from the end.
    EXPECT_EQ(got[got.size() - 4], c.line);
    EXPECT_EQ(got[got.size() - 2], wstr(u"Total Files Cleaned = ") + c.total + u" mb");
    Lines boxes;
    for (const auto& m : w.f.machine.ui.messages) boxes.push_back(m.text);
    Lines wantBoxes;
    if (c.message) wantBoxes.push_back(u"Failed to load Shell32.dll.");
    // The forced reboot box follows every [EmptyTemp] run, after any load error.
    wantBoxes.push_back(kForced);
    EXPECT_EQ(boxes, wantBoxes);
    if (c.message) EXPECT_EQ(w.f.machine.ui.messages[0].icon, MsgIcon::Error);
    // Emptying is a single call with the flags shown, made only when shell32 loads and exports the
    // function.
    EXPECT_EQ(fs.binEmptyCalls, c.emptied ? std::vector<uint32_t>{7} : std::vector<uint32_t>{});
    EXPECT_EQ(fs.recycleBinBytes, c.emptied ? 0 : c.binBytes);
  }
}

// ---- The completion: the pre-scan's kill-all forces the reboot -------------------------

TEST(Cleaning, EmptyTempAnywhereForcesTheRebootAfterTheKillAll) {
  // The pre-scan kills all processes and forces the reboot in all four cases. It cleans only when
  // the command stands alone on a :Commands line, trimmed and in any letter case, even after
  // [Reboot].
  struct Case {
    const char* name;
    Lines script;
    bool cleaned;
  } cases[] = {
      {"InCommands", {u":Commands", u"  [emptytemp]  "}, true},
      {"WordAfterIt", {u":Commands", u"[EmptyTemp] please"}, false},
      {"InAFilesLine", {u":Files", u"C:\\nothing\\[EmptyTemp].txt"}, false},
      {"WithRebootAnsweredNo", {u":Commands", u"[Reboot]", u"[EmptyTemp]"}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CleanWorld w(false);
    w.Put(u"C:\\Users\\Ann\\AppData\\Local\\Temp\\t.tmp", 10);
    // The box is answered by closing it, and the reboot still happens, as exitWindowsCalls shows.
    w.f.machine.ui.Answer(u"Click Yes", MsgAnswer::Closed);  // whatever the answer
    // This process runs from the temp folder and must be gone afterwards, which shows the kill-all
    // ran first.
    const uint32_t stray = w.f.machine.processes.Start(u"C:\\Users\\Ann\\AppData\\Local\\Temp\\holder.exe");
    w.f.Run(c.script);
    EXPECT_FALSE(w.f.machine.processes.Running(stray)) << "the kill-all did not run first";
    const Lines r = w.f.Results();
    ASSERT_FALSE(r.empty());
    // The kill-all's line comes first in the pane.
    EXPECT_EQ(r.front(), u"All processes killed");
    EXPECT_EQ(std::count(r.begin(), r.end(), u"[EMPTYTEMP]"), c.cleaned ? 1 : 0);
    EXPECT_EQ(w.files().Exists(u"C:\\Users\\Ann\\AppData\\Local\\Temp\\t.tmp"), !c.cleaned);
    Lines boxes;
    for (const auto& m : w.f.machine.ui.messages) boxes.push_back(m.text);
    EXPECT_EQ(boxes, Lines{kForced});
    EXPECT_EQ(w.f.machine.ui.messages.back().buttons, MsgButtons::Yes);
    EXPECT_EQ(w.f.machine.system.exitWindowsCalls, std::vector<uint32_t>{ewx::kReboot});
    // Nothing is executed, so the log is never opened.
    EXPECT_TRUE(w.f.machine.system.executed.empty()) << "the log is not opened";
    // Only a run that actually cleaned shows the status text and full progress.
    if (c.cleaned) {
      const auto& s = w.f.machine.ui.statusTexts;
      EXPECT_NE(std::find(s.begin(), s.end(), u"Emptying Temp folders. DO NOT INTERRUPT..."), s.end());
      EXPECT_EQ(w.f.machine.ui.progress, 100);
    }
  }
}

// ---- [EmptyFlash] and [EmptyJava] ------------------------------------------------------

TEST(Cleaning, FlashAndJavaOfEveryProfile) {
  for (const bool xp : {true, false}) {
    SCOPED_TRACE(xp ? "XP" : "Windows 7");
    CleanWorld w(xp);
    const StepFolders ann = FoldersOf(w, u"Ann"), bob = FoldersOf(w, u"Bob");
    w.Put(ann.flash + u"\\settings.sol", 5);
    w.Put(ann.flash + u"\\#SharedObjects\\a.sol", kMB * 3 / 2);
    w.Put(bob.flash + u"\\macromedia.com\\b.sol", kMB);
    w.Put(ann.java + u"\\x.jar", kMB * 2);
    w.Put(bob.javaFallback + u"\\y\\z.idx", kMB / 2);  // LocalLow when the first is missing
    // Temp is only emptied by [EmptyTemp], so this file stays.
    w.Put(ann.temp + u"\\stays.tmp", 1);
    // Neither command forces the reboot; the run ends with "Fix Complete!" and rebootNeeded stays
    // false.
    w.f.machine.ui.Answer(u"Fix Complete!", MsgAnswer::Ok);
    EXPECT_EQ(w.Run({u"[EmptyFlash]", u"[EmptyJava]"}),
              (Lines{u" ", u"[EMPTYFLASH]", u" ", u"User: Ann", u"->Flash cache emptied: " + B(kMB * 3 / 2), u" ",
                     u"User: Bob", u"->Flash cache emptied: " + B(kMB), u" ", u"Total Flash Files Cleaned = 2.00 mb",
                     u" ", u" ", u"[EMPTYJAVA]", u" ", u"User: Ann", u"->Java cache emptied: " + B(kMB * 2), u" ",
                     u"User: Bob", u"->Java cache emptied: " + B(kMB / 2), u" ", u"Total Java Files Cleaned = 2.00 mb",
                     u" "}));
    EXPECT_EQ(w.Left(ann.flash), Lines{u"settings.sol"});
    EXPECT_EQ(w.Left(bob.javaFallback), Lines{});
    EXPECT_TRUE(w.files().Exists(ann.temp + u"\\stays.tmp"));
    EXPECT_FALSE(w.f.form.rebootNeeded);
    const auto& s = w.f.machine.ui.statusTexts;
    EXPECT_NE(std::find(s.begin(), s.end(), u"Emptying Flash folders. DO NOT INTERRUPT..."), s.end());
    EXPECT_NE(std::find(s.begin(), s.end(), u"Emptying Java cache. DO NOT INTERRUPT..."), s.end());
  }
}

// ---- Links ------------------------------------------------------------------------------

TEST(Cleaning, LinksInEveryCleanedFolderAreNeverFollowed) {
  // linksFollowed off models Windows, where links are deleted as links. On, links are left in
  // place and reported so. Either way, every target must keep its bytes.
  for (const bool wine : {false, true}) {
    SCOPED_TRACE(wine ? "Wine's links" : "Windows' links");
    CleanWorld w(false);
    w.files().linksFollowed = wine;
    // What the links lead to: documents, a file, a folder on another drive.
    w.files().AddDrive(u'D');
    w.Put(u"C:\\Users\\Ann\\Documents\\letter.txt", 4);
    w.Put(u"C:\\Users\\Ann\\Documents\\sub\\photo.jpg", 3);
    w.Put(u"C:\\Users\\Ann\\secret.txt", 6);
    w.Put(u"D:\\data\\d.txt", 1);
    const Lines targets = {u"C:\\Users\\Ann\\Documents\\letter.txt", u"C:\\Users\\Ann\\Documents\\sub\\photo.jpg",
                           u"C:\\Users\\Ann\\secret.txt", u"D:\\data\\d.txt"};
    const StepFolders s = FoldersOf(w, u"Ann");
    // Every cleaned folder gets a folder link to documents, a file link, a folder link to another
    // drive and a plain 10-byte file.
    const Lines cleaned = {s.tempFallback, s.cache, s.java, s.firefox, s.chrome, s.opera, s.flash, u"C:\\Windows\\Temp"};
    Lines links;
    auto folderLink = [&](const wstr& at, const wstr& to) {
      ASSERT_TRUE(w.files().MakeDirs(at.substr(0, at.rfind(u'\\'))));
      ASSERT_TRUE(w.files().MakeLink(at, to));
      links.push_back(at);
    };
    auto fileLink = [&](const wstr& at) {
      ASSERT_TRUE(w.files().MakeDirs(at.substr(0, at.rfind(u'\\'))));
      ASSERT_TRUE(w.files().MakeFileLink(at, u"C:\\Users\\Ann\\secret.txt"));
      links.push_back(at);
    };
    for (const wstr& folder : cleaned) {
      folderLink(folder + u"\\sub\\docs", u"C:\\Users\\Ann\\Documents");
      fileLink(folder + u"\\file.lnk");
      folderLink(folder + u"\\out", u"D:\\data");
      w.Put(folder + u"\\sub\\plain.tmp", 10);
    }
    // Only cache.db is removed from the Safari folder, so the file link takes that name and the
    // step counts 0 bytes.
    fileLink(s.safari + u"\\cache.db");
    // A link matching *.tmp in Windows and one in System32, for the system temp step.
    folderLink(u"C:\\Windows\\linked.tmp", u"C:\\Users\\Ann\\Documents");
    fileLink(u"C:\\Windows\\System32\\filelink.tmp");
    ASSERT_TRUE(w.files().MakeDirs(u"C:\\Users\\Bob\\AppData\\Local"));
    // The second profile's whole temp folder is a link. It is reported and neither emptied nor
    // removed.
    folderLink(u"C:\\Users\\Bob\\AppData\\Local\\Temp", u"C:\\Users\\Ann\\Documents");
    // A profile entry that is a link (as "Default User" is) is not entered.
    folderLink(u"C:\\Users\\Default User", u"C:\\Users\\Ann");

    const Lines got = w.Run({u"[EmptyTemp]"});
    for (const wstr& target : targets) EXPECT_TRUE(w.files().Exists(target)) << ToUtf8(target);
    EXPECT_EQ(w.files().Bytes(u"C:\\Users\\Ann\\Documents\\letter.txt").size(), 4u);
    EXPECT_EQ(w.files().Bytes(u"C:\\Users\\Ann\\secret.txt").size(), 6u);
    // The plain files went, each counted; a link counts nothing.
    for (const wstr& folder : cleaned) EXPECT_FALSE(w.files().Exists(folder + u"\\sub\\plain.tmp")) << ToUtf8(folder);
    // The first profile's temp counts only plain.tmp's 10 bytes; its links add nothing.
    EXPECT_NE(std::find(got.begin(), got.end(), u"->Temp folder emptied: " + B(10)), got.end());
    EXPECT_NE(std::find(got.begin(), got.end(), u"->Apple Safari cache emptied: " + B(0)), got.end());
    // Bob's temp folder is a link: not emptied, said so.
    EXPECT_NE(std::find(got.begin(), got.end(),
                        u"Link C:\\Users\\Bob\\AppData\\Local\\Temp not emptied: it points to C:\\Users\\Ann\\Documents."),
              got.end());
    EXPECT_TRUE(w.files().Exists(u"C:\\Users\\Bob\\AppData\\Local\\Temp"));
    const Lines linked = {u" ", u"User: Default User", u"Link C:\\Users\\Default User not entered: it points to C:\\Users\\Ann."};
    EXPECT_NE(std::search(got.begin(), got.end(), linked.begin(), linked.end()), got.end());
    // Each link inside has its line: deleted as a link (Windows) or left in place (Wine).
    for (const wstr& link : links) {
      // These two are checked above, with their own wording.
      if (link == u"C:\\Users\\Bob\\AppData\\Local\\Temp" || link == u"C:\\Users\\Default User") continue;
      // The files directly in the Firefox and Flash folders stay: a link among them too.
      if (link == s.firefox + u"\\file.lnk" || link == s.flash + u"\\file.lnk") {
        EXPECT_TRUE(w.files().Exists(link)) << ToUtf8(link);
        continue;
      }
      // Matches "Link <path> " as a prefix, ignoring case.
      const auto line = std::find_if(got.begin(), got.end(), [&](const wstr& l) { return StartsWith(Upper(l), Upper(u"Link " + link + u" ")); });
      if (line == got.end()) {
        ADD_FAILURE() << "no line for " << ToUtf8(link);
        for (const wstr& l : got) std::cerr << "  " << ToUtf8(l) << "\n";
        // Stops at the first missing line and dumps the pane once.
        break;
      }
      if (wine) {
        EXPECT_TRUE(line->find(u" left in place: ") != wstr::npos) << ToUtf8(*line);
        EXPECT_TRUE(w.files().Exists(link)) << ToUtf8(link);
      } else {
        EXPECT_TRUE(line->find(u" deleted successfully. It pointed to ") != wstr::npos) << ToUtf8(*line);
        EXPECT_FALSE(w.files().Exists(link)) << ToUtf8(link);
      }
    }
  }
}

// ---- Fault sweep -----------------------------------------------------------------------

TEST(Cleaning, FaultSweepOverEmptyTemp) {
  // For each error code, call n of the simulated system fails, for n = 1, 2 and so on, until a run
  // makes fewer than n calls or n reaches 3000. Every run must still close its handles, spare the
  // targets and end with the total line.
  for (const uint32_t code : {err::kAccessDenied, err::kSharingViolation}) {
    bool untouched = false;
    for (uint64_t n = 1; !untouched && n < 3000; ++n) {
      SCOPED_TRACE("call " + std::to_string(n) + " fails with " + std::to_string(code));
      CleanWorld w(false);
      // Alternates the link mode with the parity of n.
      w.files().linksFollowed = (n % 2) == 0;
      w.Put(u"C:\\Users\\Ann\\Documents\\letter.txt", 4);
      const StepFolders s = FoldersOf(w, u"Ann");
      w.Put(s.tempFallback + u"\\a.tmp", 1);
      w.Put(s.tempFallback + u"\\sub\\b.tmp", 2);
      ASSERT_TRUE(w.files().MakeLink(s.tempFallback + u"\\sub\\docs", u"C:\\Users\\Ann\\Documents"));
      w.Put(s.flash + u"\\keep.sol", 3);
      w.Put(s.flash + u"\\x\\y.sol", 4);
      w.Put(u"C:\\Windows\\Temp\\c.tmp", 5);
      w.files().recycleBinBytes = kMB;
      // Calls counts for the whole machine, so the run's share is measured from this value.
      const uint64_t start = w.f.machine.faults.Calls();
      w.f.machine.faults.FailNthCall(n, code);
      const Lines got = w.Run({u"[EmptyTemp]"});
      // A run that needed fewer than n calls never hit the failure, and that ends the sweep for
      // this code.
      untouched = w.f.machine.faults.Calls() - start < n;

      EXPECT_EQ(w.files().OpenFindHandles(), 0u);
      EXPECT_EQ(w.files().OpenFileHandles(), 0u);
      EXPECT_FALSE(w.f.form.cleaningActive);
      EXPECT_EQ(w.files().Bytes(u"C:\\Users\\Ann\\Documents\\letter.txt").size(), 4u) << "a link was followed";
      EXPECT_TRUE(w.files().Exists(s.flash + u"\\keep.sol"));
      ASSERT_GE(got.size(), 2u);
      EXPECT_TRUE(StartsWith(got[got.size() - 2], u"Total Files Cleaned = ")) << ToUtf8(got[got.size() - 2]);
      // Returns from the whole test at the first failing run, after dumping its lines, so a single
      // fault is not repeated thousands of times.
      if (::testing::Test::HasFailure()) {
        for (const wstr& line : got) std::cerr << "  " << ToUtf8(line) << "\n";
        return;
      }
    }
    // Fails if even 3000 calls never produced a run without the failing call.
    EXPECT_TRUE(untouched) << "the scenario never ran without a failing call";
  }
}

}  // namespace
}  // namespace zorva
