// The four built-in protection lists as the form loads them at start-up, and
// the look-ups the move and kill code make in them.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

#include "lists/protection_lists.h"
#include "platform/sim/sim_files.h"
#include "tests/support/sim_form.h"

namespace zorva {
namespace {

using testing::SimForm;

// The set merges equal entries, so any size difference means at least one exact, case-sensitive
// repeat.
bool HasDuplicates(const std::vector<wstr>& list) {
  return std::set<wstr>(list.begin(), list.end()).size() != list.size();
}

// Gives list.size() when the entry is absent, so the tests check presence with EXPECT_LT against
// the size and absence with EXPECT_EQ.
size_t IndexOf(const std::vector<wstr>& list, wview entry) {
  return size_t(std::find(list.begin(), list.end(), entry) - list.begin());
}

// ---- No-move list ----

TEST(NoMoveList, GroupsInOrder) {
  std::vector<wstr> list;
  // Every entry begins with the colon and is lowercase, so the look-up compares a lowercased path
  // from its second character on; this is why any drive letter matches, as the parameterised cases
  // show.
  LoadNoMoveList(list);
  ASSERT_EQ(list.size(), 107u);
  EXPECT_FALSE(HasDuplicates(list));
  for (const wstr& e : list) {
    EXPECT_EQ(e.substr(0, 1), u":") << ToAscii(e);
    EXPECT_EQ(Lower(e), e) << ToAscii(e);
  }
  // The first five entries are the bare drive, the root and three boot files.
  EXPECT_EQ(list[0], u":");
  EXPECT_EQ(list[1], u":\\");
  EXPECT_EQ(list[2], u":\\boot.ini");
  EXPECT_EQ(list[3], u":\\ntdetect.com");
  EXPECT_EQ(list[4], u":\\ntldr");

  // 14 folders, each without and then with its trailing backslash.
  for (size_t i = 5; i < 33; i += 2) {
    EXPECT_FALSE(EndsWith(list[i], u"\\")) << ToAscii(list[i]);
    EXPECT_EQ(list[i + 1], list[i] + u"\\");
  }
  EXPECT_EQ(list[5], u":\\progra~1");
  EXPECT_EQ(list[31], u":\\winnt\\system32");

  // Then the system files, folder by folder; only system32 has the two extras.
  const std::pair<wstr, size_t> folders[] = {{u":\\windows\\sysnative\\", 18},
                                             {u":\\windows\\system32\\", 20},
                                             {u":\\windows\\syswow64\\", 18},
                                             {u":\\winnt\\system32\\", 18}};
  // The system files start at index 33, and 18 + 20 + 18 + 18 = 74 entries bring the position to
  // 107, which is the list size.
  size_t at = 33;
  for (const auto& [folder, count] : folders) {
    EXPECT_EQ(list[at], folder + u"config");
    for (size_t k = 0; k < count; ++k) EXPECT_TRUE(StartsWith(list[at + k], folder)) << ToAscii(list[at + k]);
    EXPECT_EQ(list[at + count - 1], folder + u"wscript.exe");
    at += count;
  }
  EXPECT_EQ(at, list.size());
  const wview s32 = u":\\windows\\system32\\";
  // The two extras of system32 sit directly after their partners; syswow64 has no lsm.exe, so
  // IndexOf there returns the size.
  EXPECT_EQ(IndexOf(list, wstr(s32) + u"lsm.exe"), IndexOf(list, wstr(s32) + u"lsass.exe") + 1);
  EXPECT_EQ(IndexOf(list, wstr(s32) + u"taskhost.exe"), IndexOf(list, wstr(s32) + u"svchost.exe") + 1);
  EXPECT_EQ(IndexOf(list, u":\\windows\\syswow64\\lsm.exe"), list.size());
}

// The path as a caller passes it, and the expected answer while override mode is off.
struct NoMoveCase {
  const char16_t* path;
  bool isProtected;
};

class NoMoveListTest : public ::testing::TestWithParam<NoMoveCase> {};

// Each path is checked twice: once with override off, and once after overrideMode is set, when
// every path must come out unprotected.
TEST_P(NoMoveListTest, ProtectedUnlessOverridden) {
  SimForm f;
  f.form.FormCreate();
  EXPECT_EQ(IsNoMoveProtected(f.form, f.form.overrideMode, GetParam().path), GetParam().isProtected);
  f.form.overrideMode = true;
  EXPECT_FALSE(IsNoMoveProtected(f.form, f.form.overrideMode, GetParam().path));
}

// The cases show that matching is exact rather than by prefix (the drivers folder is protected,
// but nothing inside it is), that case is ignored (LSM.EXE on E:), and that a trailing backslash
// is accepted on folders.
INSTANTIATE_TEST_SUITE_P(
    Paths, NoMoveListTest,
    ::testing::Values(NoMoveCase{u"C:\\WINDOWS\\System32\\drivers\\", true},
                      NoMoveCase{u"C:\\WINDOWS\\System32\\drivers", true},
                      NoMoveCase{u"C:\\WINDOWS\\System32\\drivers\\etc", false},
                      NoMoveCase{u"C:\\WINDOWS\\System32\\drivers\\etc\\hosts", false},
                      NoMoveCase{u"D:\\", true}, NoMoveCase{u"D:", true}, NoMoveCase{u"q:\\", true},
                      NoMoveCase{u"C:\\Windows\\System32\\winlogon.exe", true},
                      NoMoveCase{u"E:\\Windows\\System32\\LSM.EXE", true},
                      NoMoveCase{u"C:\\Windows\\SysWOW64\\lsm.exe", false},
                      NoMoveCase{u"C:\\Program Files (x86)\\Common Files\\", true},
                      NoMoveCase{u"C:\\Program Files\\Common Files\\x", false},
                      NoMoveCase{u"C:\\boot.ini", true}, NoMoveCase{u"C:\\boot.ini.bak", false},
                      // The caller trims; a leading blank shifts the drive letter into the key.
                      NoMoveCase{u" C:\\", false}, NoMoveCase{u"", false}));

// ---- The index beside a list ----

TEST(ListIndex, AnswersLikeTheListItIsBuiltFor) {
  // Contains is given the list on each call and must answer as a plain exact, case-sensitive
  // search of that list would.
  std::vector<wstr> list = {u"a", u"b"};
  ListIndex index;
  EXPECT_TRUE(index.Contains(list, u"a"));  // never built: scanned
  index.Build(list);
  EXPECT_TRUE(index.Contains(list, u"b"));
  EXPECT_FALSE(index.Contains(list, u"c"));
  EXPECT_FALSE(index.Contains(list, u"B"));

  // After growth, after replacement by another list of the same length, and when asked about a
  // different list, the answers follow the list that is passed in, not the one the index was built
  // from.
  list.push_back(u"c");  // resized after the build
  EXPECT_TRUE(index.Contains(list, u"c"));
  list = {u"x", u"y", u"z"};  // replaced by another list of the same length
  EXPECT_TRUE(index.Contains(list, u"x"));
  EXPECT_FALSE(index.Contains(list, u"a"));

  const std::vector<wstr> other = {u"a", u"b", u"c"};
  EXPECT_TRUE(index.Contains(other, u"a"));
  EXPECT_FALSE(index.Contains(other, u"x"));
}

// ---- Windows files list ----

// The folder an entry sits in: the entry without its trailing backslash, cut
// after its last backslash.
wstr Parent(wview entry) {
  wview e = entry;
  if (!e.empty() && e.back() == u'\\') e.remove_suffix(1);
  // When the entry has no backslash, npos + 1 wraps to 0 and the result is empty. For example,
  // "c:\\windows\\system32\\drivers\\" becomes "c:\\windows\\system32\\", so a folder entry counts
  // under its parent folder.
  return wstr(e.substr(0, e.find_last_of(u'\\') + 1));
}

// One expected shape of the Windows files list: its total size, the counts for the large folders
// under kWin, the counts per root folder, and rows that must be present.
struct FormCase {
  bool is64;
  size_t size;
  std::vector<std::pair<wstr, size_t>> perFolder;  // the large folders
  std::vector<std::pair<wstr, size_t>> perBase;
  std::vector<wstr> tellingRows;
};

// These are lowercase because every list entry is checked to be lowercase, so the roots can be
// compared with the entries directly.
const wstr kWin = u"c:\\windows";
const wstr kPf32 = u"c:\\program files";
const wstr kPf64 = u"c:\\program files (x86)";

// On 64-bit the x86 Program Files folder is passed as the first program folder and the plain one
// as the second; on 32-bit the plain one comes first and the second is empty.
std::vector<wstr> LoadForm(bool is64) {
  std::vector<wstr> list;
  LoadWindowsFilesList(list, is64, kWin, is64 ? kPf64 : kPf32, is64 ? kPf32 : u"");
  return list;
}

class WindowsFilesListForm : public ::testing::TestWithParam<FormCase> {};

TEST_P(WindowsFilesListForm, SizesFoldersAndTellingRows) {
  const FormCase& c = GetParam();
  const std::vector<wstr> list = LoadForm(c.is64);
  ASSERT_EQ(list.size(), c.size);
  EXPECT_FALSE(HasDuplicates(list));

  std::map<wstr, size_t> folders;
  std::map<wstr, size_t> bases;
  for (const wstr& e : list) {
    EXPECT_EQ(Lower(e), e) << ToAscii(e);
    ++folders[Parent(e)];
    // The longest base that starts the entry (one base is a prefix of another).
    wstr base;
    for (const auto& [b, n] : c.perBase)
      if (StartsWith(e, b + u"\\") && b.size() > base.size()) base = b;
    EXPECT_FALSE(base.empty()) << ToAscii(e);
    ++bases[base];
  }
  // operator[] inserts a zero for a folder that never occurs, so a missing folder fails the count
  // instead of throwing.
  for (const auto& [folder, count] : c.perFolder) EXPECT_EQ(folders[kWin + folder], count) << ToAscii(folder);
  for (const auto& [base, count] : c.perBase) EXPECT_EQ(bases[base], count) << ToAscii(base);

  for (const wstr& row : c.tellingRows) EXPECT_LT(IndexOf(list, row), list.size()) << ToAscii(row);
  // explorer.exe must be absent from both forms.
  EXPECT_EQ(IndexOf(list, kWin + u"\\explorer.exe"), list.size());
}

INSTANTIATE_TEST_SUITE_P(
    Forms, WindowsFilesListForm,
    ::testing::Values(
        FormCase{false,
                 926,
                 {{u"\\system32\\", 552}, {u"\\system32\\drivers\\", 303}, {u"\\system32\\dllcache\\", 16},
                  {u"\\system32\\wbem\\", 16}},
                 {{kWin, 904}, {kPf32, 22}},
                 {kWin + u"\\notepad.exe", kWin + u"\\regedit.exe", kWin + u"\\hh.exe",
                  kWin + u"\\system32\\svchost.exe", kWin + u"\\system32\\winlogon.exe",
                  kWin + u"\\system32\\services.exe", kWin + u"\\system32\\lsass.exe",
                  kWin + u"\\system32\\csrss.exe", kWin + u"\\system32\\spoolsv.exe",
                  kWin + u"\\system32\\rundll32.exe", kWin + u"\\system32\\ctfmon.exe", kWin + u"\\ehome\\",
                  kPf32 + u"\\internet explorer\\", kPf32 + u"\\windows media player\\",
                  kPf32 + u"\\common files\\microsoft shared\\",
                  kPf32 + u"\\windows desktop search\\windowssearch.exe",
                  kPf32 + u"\\java\\jre6\\bin\\msvcr71.dll"}},
        FormCase{true,
                 918,
                 {{u"\\syswow64\\", 428}, {u"\\sysnative\\", 189}, {u"\\sysnative\\drivers\\", 267}},
                 {{kWin, 908}, {kPf64, 8}, {kPf32, 2}},
                 {kWin + u"\\regedit.exe", kWin + u"\\hh.exe", kWin + u"\\winhlp32.exe",
                  kWin + u"\\syswow64\\svchost.exe", kWin + u"\\syswow64\\winlogon.exe",
                  kWin + u"\\sysnative\\lsass.exe", kWin + u"\\sysnative\\spoolsv.exe",
                  kPf64 + u"\\internet explorer\\", kPf64 + u"\\microsoft office\\", kPf64 + u"\\windows live\\",
                  kPf32 + u"\\windows media player\\", kPf32 + u"\\windows sidebar\\"}}));

TEST(WindowsFilesList, NotepadInTheWindowsFolderOnlyOn32Bit) {
  // The two numbers are the list sizes, so the first check means present on 32-bit and the second
  // means absent on 64-bit.
  EXPECT_LT(IndexOf(LoadForm(false), kWin + u"\\notepad.exe"), 926u);
  EXPECT_EQ(IndexOf(LoadForm(true), kWin + u"\\notepad.exe"), 918u);
}

TEST(WindowsFilesList, LookUpIgnoresCaseButNotTheRestOfThePath) {
  for (bool is64 : {false, true}) {
    SCOPED_TRACE(is64 ? "64-bit" : "32-bit");
    SimForm f(sim::MachineOptions{.is64Bit = is64});
    f.form.FormCreate();
    const wstr& list0 = f.form.wlbMSFilesWhiteList.front();
    // The first entry starts with the simulated machine's own Windows folder, lowercased, so the
    // list is built from that folder and not from kWin.
    EXPECT_TRUE(StartsWith(list0, Lower(f.form.windowsDir) + u"\\")) << ToAscii(list0);
    const wstr sys = f.form.windowsDir + (is64 ? u"\\SysWOW64\\SVCHOST.EXE" : u"\\System32\\SvcHost.exe");
    // Only the case of a path is ignored: an added suffix, a file that is not listed, or a missing
    // drive all fail to match. The overload that takes the form and the one that takes the list
    // must agree.
    const std::pair<wstr, bool> cases[] = {
        {sys, true},
        {f.form.windowsDir + u"\\REGEDIT.EXE", true},
        {sys + u".bak", false},
        {f.form.windowsDir + u"\\explorer.exe", false},
        {f.form.windowsDir.substr(2) + u"\\regedit.exe", false},  // no drive
    };
    for (const auto& [path, expected] : cases) {
      EXPECT_EQ(IsInWindowsFilesList(f.form, path), expected) << ToAscii(path);
      EXPECT_EQ(IsInWindowsFilesList(f.form.wlbMSFilesWhiteList, path), expected) << ToAscii(path);
    }
  }
}

// ---- Look-alike folder names ----

TEST(PurityList, EachNameImitatesItsFolderInOrder) {
  std::vector<wstr> list;
  LoadPurityList(list);
  ASSERT_EQ(list.size(), 46u);
  EXPECT_FALSE(HasDuplicates(list));
  EXPECT_EQ(list[0], u"\u0391dobe");
  EXPECT_EQ(list[3], u"\u0410\u0440pPatch");
  EXPECT_EQ(list[9], u"F\u03BFnts");
  EXPECT_EQ(list[14], u"\u039C\u0456crosoft.NET");
  EXPECT_EQ(list[34], u"\u0455\u0443stem");
  EXPECT_EQ(list[45], u"W\u0456nSxS");

  // Greek and Cyrillic letters back to the Latin letters they pass for.
  const std::map<char16_t, char16_t> latin = {
      {u'\u0391', u'A'}, {u'\u0410', u'A'}, {u'\u0430', u'a'}, {u'\u0440', u'p'}, {u'\u0455', u's'},
      {u'\u0405', u'S'}, {u'\u03BF', u'o'}, {u'\u043E', u'o'}, {u'\u0456', u'i'}, {u'\u039C', u'M'},
      {u'\u041C', u'M'}, {u'\u039F', u'O'}, {u'\u041E', u'O'}, {u'\u0435', u'e'}, {u'\u0443', u'y'},
      {u'\u03A4', u'T'}, {u'\u0422', u'T'}};
  // The counts add up to 46, the list size, and they must follow the list's order, because the
  // loop reads the list one entry after another.
  const std::pair<wstr, size_t> imitated[] = {
      {u"Adobe", 2},     {u"AppPatch", 5}, {u"assembly", 2}, {u"Fonts", 2},     {u"InetGet2", 1},
      {u"Microsoft.NET", 5}, {u"Microsoft", 5}, {u"Oracle", 2}, {u"Outerinfo", 1}, {u"security", 3},
      {u"Symantec", 3},  {u"symbols", 3},  {u"system", 3},   {u"system32", 3},  {u"Tasks", 5},
      {u"WinSxS", 1}};
  size_t at = 0;
  for (const auto& [name, count] : imitated) {
    for (size_t k = 0; k < count; ++k, ++at) {
      const wstr& look = list[at];
      wstr plain;
      size_t swapped = 0;
      // Each character must be ASCII or one of the mapped look-alikes; with the mapping applied,
      // the entry must spell the imitated name.
      for (char16_t ch : look) {
        auto it = latin.find(ch);
        swapped += it != latin.end();
        plain.push_back(it != latin.end() ? it->second : ch);
        EXPECT_TRUE(ch < 0x80 || it != latin.end()) << "item " << at;
      }
      EXPECT_EQ(plain, name) << "item " << at;
      const bool plainName = name == u"InetGet2" || name == u"Outerinfo";
      // Only InetGet2 and Outerinfo appear with no swapped letter; every other entry must contain
      // at least one look-alike.
      EXPECT_EQ(swapped == 0, plainName) << "item " << at;
    }
  }
  EXPECT_EQ(at, list.size());
}

// ---- Cleanup list ----

// The row without its comment, as CleanUp! reads it.
wstr RowName(const wstr& row) {
  // Trims the row and cuts it at the first '<', then trims the right side again, so "foo.exe
  // <note>" becomes "foo.exe".
  wstr r = Trim(row);
  size_t lt = r.find(u'<');
  return lt == wstr::npos ? r : TrimRight(wview(r).substr(0, lt));
}

// Marker rows open and close the list, every row holding a '<' comment must end with '>', and
// there must be exactly two service rows whose names are non-empty and contain no wildcard or
// backslash.
TEST(CleanupList, MarkersOwnRowsAndServiceRows) {
  std::vector<wstr> list;
  LoadCleanupList(list);
  ASSERT_EQ(list.size(), 131u);
  EXPECT_FALSE(HasDuplicates(list));
  EXPECT_EQ(list.front(), u"[nobackups]");
  EXPECT_EQ(list.back(), u"[deleteself]");
  EXPECT_LT(IndexOf(list, u"Zorva.*"), list.size());
  EXPECT_LT(IndexOf(list, u"_Zorva"), list.size());

  std::vector<wstr> services;
  for (const wstr& row : list) {
    const size_t lt = row.find(u'<');
    if (lt != wstr::npos) {
      EXPECT_TRUE(EndsWith(Trim(row), u">")) << ToAscii(row);
    }
    if (row.find(u"delete service") != wstr::npos) services.push_back(RowName(row));
  }
  ASSERT_EQ(services.size(), 2u);
  for (const wstr& name : services) {
    EXPECT_FALSE(name.empty());
    EXPECT_EQ(name.find_first_of(u"*?\\"), wstr::npos) << ToAscii(name);
  }
}

// Rows are deleted without backup from drive roots, the desktop and the
// system folders, so no row may reach a file of Windows or of the user.
TEST(CleanupList, NoRowReachesWindowsOrUserFiles) {
  std::vector<wstr> list;
  LoadCleanupList(list);
  // The protected names are well-known system and user names plus the last component of every
  // entry in both forms of the Windows files list.
  std::set<wstr> names = {u"explorer.exe", u"ntuser.dat", u"boot.ini", u"bootmgr", u"ntldr", u"ntdetect.com",
                          u"pagefile.sys", u"hiberfil.sys", u"desktop.ini", u"hosts", u"config.sys",
                          u"autoexec.bat", u"Windows", u"WINNT", u"Program Files", u"Program Files (x86)",
                          u"ProgramData", u"Users", u"Documents and Settings", u"System Volume Information",
                          u"RECYCLER", u"$Recycle.Bin", u"Temp", u"Boot", u"Recovery", u"fix.txt",
                          u"Quarantine", u"Drivers", u"System32", u"Fonts"};
  for (bool is64 : {false, true})
    for (const wstr& e : LoadForm(is64)) {
      wview name = e;
      if (name.back() == u'\\') name.remove_suffix(1);
      // A folder entry loses its trailing backslash first, so its own folder name is taken and not
      // an empty string.
      names.insert(wstr(name.substr(name.find_last_of(u'\\') + 1)));
    }
  for (const wstr& row : list) {
    const wstr name = RowName(row);
    // Marker rows, folder rows ending in a backslash, and service rows are not file patterns, so
    // they are skipped.
    if (name.front() == u'[' || EndsWith(name, u"\\") || row.find(u"delete service") != wstr::npos) continue;
    // Any wildcard must come after at least three literal characters; a row with no wildcard gives
    // npos and passes.
    EXPECT_GE(name.find_first_of(u"*?"), 3u) << ToAscii(row);
    // The row is used as the pattern, and it must match none of the protected names.
    for (const wstr& victim : names) EXPECT_FALSE(sim::WildcardMatch(name, victim)) << ToAscii(row) << " / " << ToAscii(victim);
  }
}

// ---- Start-up ----

TEST(ListsAtStartUp, FormCreateLoadsAllFour) {
  for (bool is64 : {false, true}) {
    SimForm f(sim::MachineOptions{.is64Bit = is64});
    f.form.FormCreate();
    // These sizes are the same as the ones the loaders give on their own above, so FormCreate
    // loads each list in full.
    EXPECT_EQ(f.form.wlbCleanupList.size(), 131u);
    EXPECT_EQ(f.form.wlbNoMoveList.size(), 107u);
    EXPECT_EQ(f.form.wlbMSFilesWhiteList.size(), is64 ? 918u : 926u);
    EXPECT_EQ(f.form.wlbPurity.size(), 46u);
    if (is64) {
      // On 64-bit the list also holds the native Program Files folder, in lowercase, under which
      // the windows sidebar row appears.
      EXPECT_LT(IndexOf(f.form.wlbMSFilesWhiteList, Lower(f.form.nativeProgramFilesDir) + u"\\windows sidebar\\"),
                918u);
    }
  }
}

}  // namespace
}  // namespace zorva
