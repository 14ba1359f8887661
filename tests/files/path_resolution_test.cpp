// Path resolution on simulated 32- and 64-bit machines: the shapes in which
// registry data, image paths and provider paths name files, the order of the
// candidates, the two views of the system folders, the long forms of short
// names, and the Windows-file test of the kill-all.
#include <gtest/gtest.h>

#include <random>

#include "files/path_resolution.h"
#include "lists/protection_lists.h"
#include "tests/support/sim_form.h"

namespace zorva {
namespace {

using testing::SimForm;

// One row of a resolution table: a label shown in the trace on failure, the text given to the
// resolver, whether the native view is asked for, and the exact path expected, where an empty
// string means nothing should be found.
struct Case {
  const char* what;
  const char16_t* text;
  bool native;
  const char16_t* expected;
};

// A started form on a prepared machine. The 64-bit machine models what a
// 32-bit process sees: SysWOW64 holds the 32-bit system files and SysNative
// the native ones, as the redirector presents them.
class Machine {
 public:
  // All files are put on the simulated disk first and FormCreate is called last, so the form
  // starts on a machine that is already complete.
  explicit Machine(bool is64) : f(sim::MachineOptions{.is64Bit = is64}) {
    auto& files = f.machine.files;
    // These files exist on both machines, each holding the same two bytes; only their presence and
    // place matter to the tests.
    const std::vector<const char16_t*> common = {
        u"C:\\x\\file.exe", u"C:\\x\\app.exe", u"C:\\x\\tool.disabled", u"C:\\Windows\\explorer.exe",
        u"C:\\Windows\\winonly.exe"};
    for (const char16_t* p : common) files.PutFile(p, "MZ");
    // On the 32-bit machine every system file lives in System32 and there is a single Program
    // Files tree.
    if (!is64) {
      for (const char16_t* p :
           {u"C:\\Program Files\\App\\app.exe", u"C:\\Windows\\System32\\shell32.dll",
            u"C:\\Windows\\System32\\rundll32.exe", u"C:\\Windows\\System32\\desk.cpl",
            u"C:\\Windows\\System32\\drivers\\x.sys", u"C:\\Windows\\System32\\notepad.exe",
            u"C:\\Windows\\System32\\tool.com", u"C:\\Windows\\System32\\tool.dll",
            u"C:\\Windows\\System32\\app.exe", u"C:\\Windows\\System32\\shdoclc.dll",
            u"C:\\Windows\\System32\\tool.disabled.exe", u"C:\\Windows\\System32\\Helper.DLL",
            u"C:\\Windows\\System32\\sub\\deep.exe", u"C:\\Windows\\System32\\myrundll.dll.bak",
            u"C:\\Windows\\System32\\svchost.exe", u"C:\\Windows\\System32\\lsass.exe"})
        files.PutFile(p, "MZ");
    } else {
      // The driver, notepad, app.exe and lib.dll are placed in both views so a result shows which
      // view the resolver chose; helper64.dll, hosts and lsass exist only under SysNative, and
      // svchost only under SysWOW64.
      for (const char16_t* p :
           {u"C:\\Windows\\SysWOW64\\drivers\\x.sys", u"C:\\Windows\\SysNative\\drivers\\x.sys",
            u"C:\\Windows\\SysWOW64\\notepad.exe", u"C:\\Windows\\SysNative\\notepad.exe",
            u"C:\\Windows\\SysNative\\helper64.dll", u"C:\\Windows\\SysNative\\drivers\\etc\\hosts",
            u"C:\\Program Files (x86)\\App\\app.exe", u"C:\\Program Files\\App\\app.exe",
            u"C:\\Program Files (x86)\\Common Files\\Lib\\lib.dll", u"C:\\Program Files\\Common Files\\Lib\\lib.dll",
            u"C:\\Windows\\SysNative\\lsass.exe", u"C:\\Windows\\SysWOW64\\svchost.exe"})
        files.PutFile(p, "MZ");
    }
    f.form.FormCreate();
  }

  // Every resolution also checks that no find handle is left open; a leak fails the test and names
  // the text, but the result is still returned so the caller's comparison runs too.
  wstr Resolve(wview text, bool native) {
    wstr r = ResolveFilePath(f.form, text, native);
    EXPECT_EQ(f.machine.files.OpenFindHandles(), 0u) << "open searches after " << ToAscii(text);
    return r;
  }

  // SCOPED_TRACE tags each failure with the case label, so one failing row in a long table can be
  // told apart from the others.
  void Check(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      EXPECT_EQ(ToAscii(Resolve(c.text, c.native)), ToAscii(c.expected)) << "text: " << ToAscii(c.text);
    }
  }

  // The version table is keyed by the upper-cased path, and the CompanyName string sits in the
  // StringFileInfo block named by the same number as the single translation entry.
  void SetCompany(wview path, wview company) {
    f.machine.version.Files()[Upper(path)] =
        sim::SimVersionInfo{{0x040904B0}, {{u"\\StringFileInfo\\040904B0\\CompanyName", wstr(company)}}};
  }

  // Public so tests can reach both the form and the simulated machine behind it.
  SimForm f;
};

// The expected strings pin exact casing: an existing path comes back with folder and file names as
// stored but with the drive letter as typed ("c:\\Program Files..."), while rundll and control
// panel module forms end in an upper-case .DLL or .CPL.
TEST(PathResolution, ShapesOn32BitWindows) {
  Machine m(false);
  // Order checks within the table: for the bare name "tool", System32 holds both tool.com and
  // tool.dll and .com wins; winonly is found only because the Windows folder comes after the
  // system folder.
  m.Check({
      {"quoted path with arguments", u"\"C:\\Program Files\\App\\app.exe\" -silent", false,
       u"C:\\Program Files\\App\\app.exe"},
      {"existing path: the names as the shell shows them", u"c:\\program files\\app\\APP.EXE", false,
       u"c:\\Program Files\\App\\app.exe"},
      {"rundll module line: cut after the module, written .DLL",
       u"C:\\WINDOWS\\system32\\shell32.dll,Control_RunDLL", false, u"C:\\Windows\\System32\\shell32.DLL"},
      {"control panel module: written .CPL", u"C:\\WINDOWS\\system32\\desk.cpl,Control_RunDLL", false,
       u"C:\\Windows\\System32\\desk.CPL"},
      {"rundll32 command line names its module", u"rundll32.exe C:\\WINDOWS\\system32\\shell32.dll,Control_RunDLL",
       false, u"C:\\Windows\\System32\\shell32.DLL"},
      {"rundll32 without extension, quoted module", u"RUNDLL32 \"C:\\WINDOWS\\system32\\desk.cpl\",Control_RunDLL",
       false, u"C:\\Windows\\System32\\desk.CPL"},
      {"kernel form \\SystemRoot\\", u"\\SystemRoot\\System32\\drivers\\x.sys", false,
       u"C:\\Windows\\System32\\drivers\\x.sys"},
      {"kernel form \\??\\", u"\\??\\C:\\Windows\\system32\\drivers\\x.sys", false,
       u"C:\\Windows\\System32\\drivers\\x.sys"},
      {"quoted \\??\\ form: first component dropped", u"\"\\??\\C:\\x\\file.exe\"", false, u"C:\\x\\file.exe"},
      {"system32 relative", u"system32\\drivers\\x.sys", false, u"C:\\Windows\\System32\\drivers\\x.sys"},
      {"native view means nothing on 32-bit Windows", u"system32\\drivers\\x.sys", true,
       u"C:\\Windows\\System32\\drivers\\x.sys"},
      {"bare name: system folder before Windows folder", u"notepad", false, u"C:\\Windows\\System32\\notepad.exe"},
      {"bare name: the Windows folder last", u"winonly", false, u"C:\\Windows\\winonly.exe"},
      {"bare name: .com before .dll", u"tool", false, u"C:\\Windows\\System32\\tool.com"},
      {"bare name with arguments", u"notepad -x", false, u"C:\\Windows\\System32\\notepad.exe"},
      {"folder part before the system folders", u"C:\\x\\app", false, u"C:\\x\\app.exe"},
      {"variable from the environment", u"%windir%\\explorer.exe", false, u"C:\\Windows\\explorer.exe"},
      {"unset variable", u"%NoSuchVariable%\\explorer.exe", false, u""},
      {"resource string with %SystemRoot%", u"@%SystemRoot%\\system32\\shell32.dll,-22067", false,
       u"C:\\Windows\\System32\\shell32.dll"},
      {"res:// address", u"res://C:\\WINDOWS\\system32\\shdoclc.dll/dnserror.htm", false,
       u"C:\\Windows\\System32\\shdoclc.dll"},
      {"file:// address, any case", u"FILE://C:\\x\\file.exe", false, u"C:\\x\\file.exe"},
      {"stream suffix", u"C:\\x\\file.exe:stream", false, u"C:\\x\\file.exe"},
      {"resource index suffix", u"C:\\x\\file.exe:1", false, u"C:\\x\\file.exe"},
      {"angle brackets", u"<C:\\x\\file.exe>", false, u"C:\\x\\file.exe"},
      {"switch after a blank ends the path", u"C:\\x\\file.exe /s", false, u"C:\\x\\file.exe"},
      {"forward slashes", u"C:/x/file.exe", false, u"C:\\x\\file.exe"},
      {"leading question marks", u"??\\C:\\x\\file.exe", false, u"C:\\x\\file.exe"},
      {"stray character before the drive", u"xC:\\x\\file.exe", false, u"C:\\x\\file.exe"},
      {".disabled counts as an extension", u"\"C:\\x\\tool.disabled\"", false, u"C:\\x\\tool.disabled"},
      {".disabled is not searched with .exe", u"tool.disabled", false, u""},
      {"relative name with extension on the PATH (real case)", u"helper.dll", false,
       u"C:\\Windows\\System32\\Helper.DLL"},
      {"relative name with extension nowhere", u"nowhere.dll", false, u""},
      {"relative name with a folder on the PATH", u"sub\\deep.exe", false, u"C:\\Windows\\System32\\sub\\deep.exe"},
      {"relative name without extension nowhere", u"nosuchprogram", false, u""},
      {"folder with trailing backslash", u"C:\\x\\", false, u"C:\\x"},
      {"missing file", u"C:\\x\\missing.exe", false, u""},
      {"missing folder", u"C:\\nosuchfolder\\app.exe -s", false, u""},
      {"registry failure text passes through", u"Reg Error: Value error.", false, u"Reg Error: Value error."},
      {"empty", u"", false, u""},
      {"white space only", u" \t\u3000", false, u""},
      // The rundll cut leaves a name found nowhere; the text before the
      // clean-up is searched on the PATH instead.
      {"fallback on the text as given", u"myrundll.dll.bak", false, u"C:\\Windows\\System32\\myrundll.dll.bak"},
  });
}

// On the 64-bit machine System32 maps to SysWOW64 in the own view and to SysNative in the native
// view; the casing also differs by route, since rewritten forms yield "SysWow64" and a full
// System32 path yields "SysWOW64", and the comparison is exact.
TEST(PathResolution, ViewsOn64BitWindows) {
  Machine m(true);
  // helper64.dll exists only under SysNative, so it is found with the native view and not with the
  // own view; an explicit SysNative path is kept even when the own view is asked for.
  m.Check({
      {"system32 relative, own view", u"system32\\drivers\\x.sys", false, u"C:\\Windows\\SysWOW64\\drivers\\x.sys"},
      {"system32 relative, native view", u"system32\\drivers\\x.sys", true,
       u"C:\\Windows\\SysNative\\drivers\\x.sys"},
      {"\\SystemRoot\\, own view", u"\\SystemRoot\\System32\\drivers\\x.sys", false,
       u"C:\\Windows\\SysWow64\\drivers\\x.sys"},
      {"\\SystemRoot\\, native view", u"\\SystemRoot\\System32\\drivers\\x.sys", true,
       u"C:\\Windows\\SysNative\\drivers\\x.sys"},
      {"full System32 path, own view", u"C:\\WINDOWS\\System32\\drivers\\x.sys", false,
       u"C:\\Windows\\SysWOW64\\drivers\\x.sys"},
      {"full System32 path, native view", u"C:\\WINDOWS\\System32\\drivers\\x.sys", true,
       u"C:\\Windows\\SysNative\\drivers\\x.sys"},
      {"bare name, own view", u"notepad", false, u"C:\\Windows\\SysWow64\\notepad.exe"},
      {"bare name, native system folder first", u"notepad", true, u"C:\\Windows\\SysNative\\notepad.exe"},
      {"%ProgramFiles%, own view", u"%ProgramFiles%\\App\\app.exe", false, u"C:\\Program Files (x86)\\App\\app.exe"},
      {"%ProgramFiles%, native view", u"%PROGRAMFILES%\\App\\app.exe", true, u"C:\\Program Files\\App\\app.exe"},
      {"%CommonProgramFiles%, own view", u"%CommonProgramFiles%\\Lib\\lib.dll", false,
       u"C:\\Program Files (x86)\\Common Files\\Lib\\lib.dll"},
      {"%CommonProgramFiles%, native view", u"%CommonProgramFiles%\\Lib\\lib.dll", true,
       u"C:\\Program Files\\Common Files\\Lib\\lib.dll"},
      {"PATH folder mapped to the native view", u"helper64.dll", true, u"C:\\Windows\\SysNative\\helper64.dll"},
      {"PATH folder mapped to the own view", u"helper64.dll", false, u""},
      {"hosts through SysNative with the own view", u"C:\\Windows\\SysNative\\Drivers\\etc\\hosts", false,
       u"C:\\Windows\\SysNative\\drivers\\etc\\hosts"},
  });
}

// Variable values are resolved again after expansion: quotes, arguments and further variables
// inside a value are handled as if they had been typed.
TEST(PathResolution, VariablesResolveRecursively) {
  Machine m(false);
  auto& env = m.f.machine.system;
  env.SetEnv(u"TOOLS", u"\"C:\\x\\app.exe\" -run");  // the value itself needs resolving
  env.SetEnv(u"INDIRECT", u"%windir%");
  // An empty value leaves "\\explorer.exe", which is expected to resolve to nothing rather than to
  // a file in some default folder.
  env.SetEnv(u"EMPTY", u"");
  env.SetEnv(u"LOOP", u"%LOOP%\\x");  // names itself: must end, with nothing found
  // The last case shows that an unclosed "%windir" is still expanded, and the folder it names
  // comes back as an existing path.
  m.Check({
      {"value with quotes and arguments", u"%TOOLS%", false, u"C:\\x\\app.exe"},
      {"variable naming a variable", u"%INDIRECT%\\explorer.exe", false, u"C:\\Windows\\explorer.exe"},
      {"empty value", u"%EMPTY%\\explorer.exe", false, u""},
      {"self-reference", u"%LOOP%", false, u""},
      {"no closing percent: the name runs to the end", u"%windir", false, u"C:\\Windows"},
  });
}

TEST(PathResolution, ShortNamesBecomeLongNames) {
  Machine m(false);
  auto& files = m.f.machine.files;
  // Short names are given to the folder and to the file itself, so paths mixing short and long
  // components can be tested.
  ASSERT_TRUE(files.SetShortName(u"C:\\Program Files", u"PROGRA~1"));
  ASSERT_TRUE(files.SetShortName(u"C:\\Program Files\\App\\app.exe", u"APP~1.EXE"));
  // In the third case the short folder is lengthened and the missing extension is filled in, while
  // the lower-case drive letter stays as typed.
  m.Check({
      {"existing short path", u"C:\\PROGRA~1\\App\\app.exe", false, u"C:\\Program Files\\App\\app.exe"},
      {"short path with quotes and arguments", u"\"C:\\PROGRA~1\\App\\APP~1.EXE\" /s", false,
       u"C:\\Program Files\\App\\app.exe"},
      {"short folder, name without extension", u"c:\\progra~1\\app\\app -s", false,
       u"c:\\Program Files\\App\\app.exe"},
      {"short folder itself", u"c:\\progra~1\\app", false, u"c:\\Program Files\\App"},
  });
  // A trailing backslash survives the conversion, and a bare root comes back unchanged.
  EXPECT_EQ(ToAscii(LongFormOfPath(m.f.form, u"C:\\PROGRA~1\\App\\")), "C:\\Program Files\\App\\");
  EXPECT_EQ(ToAscii(LongFormOfPath(m.f.form, u"C:\\")), "C:\\");
  // When the last component does not exist, the whole path is returned as given, PROGRA~1
  // included: no component is lengthened unless all of them can be.
  EXPECT_EQ(ToAscii(LongFormOfPath(m.f.form, u"C:\\PROGRA~1\\App\\missing.exe")),
            "C:\\PROGRA~1\\App\\missing.exe");
}

TEST(PathResolution, LongFormKeepsThePathWhenTheShellGivesNoName) {
  Machine m(false);
  ASSERT_TRUE(m.f.machine.files.SetShortName(u"C:\\Program Files", u"PROGRA~1"));
  const wstr path = u"C:\\PROGRA~1\\App\\app.exe";
  // The first component answers, a later one does not: no half-long path.
  for (int skip : {0, 1, 2}) {
    SCOPED_TRACE(skip);
    // Each pass puts the single injected failure at a different call, with skip set to 0, 1 and 2
    // in turn; in every case the result must equal the input exactly.
    m.f.machine.faults.Fail("Files.ShellDisplayName", err::kAccessDenied, skip, 1);
    EXPECT_EQ(ToAscii(LongFormOfPath(m.f.form, path)), ToAscii(path));
    // Clearing the fault after each pass keeps one pass's failure from leaking into the next.
    m.f.machine.faults.Clear();
  }
  // When the long form cannot be had, an existing path is still found as given.
  m.f.machine.faults.Fail("Files.ShellDisplayName", err::kAccessDenied);
  EXPECT_EQ(ToAscii(m.Resolve(path, false)), ToAscii(path));
}

TEST(PathResolution, FindOnPathTakesFoldersInOrder) {
  Machine m(true);
  auto& files = m.f.machine.files;
  files.PutFile(u"C:\\A\\Both.exe", "MZ");
  files.PutFile(u"C:\\B\\both.exe", "MZ");
  files.PutFile(u"C:\\B\\only.exe", "MZ");
  // The list starts with an empty entry, which must be passed over without a hit, and ends with an
  // upper-cased System32 folder, which is still mapped to the view asked for.
  m.f.form.pathDirs = {u"", u"C:\\A", u"C:\\B", u"C:\\WINDOWS\\SYSTEM32"};
  // Both.exe exists in A and in B; A comes first, so its file wins, returned with its stored
  // casing "Both.exe" even though the query was "BOTH.EXE".
  EXPECT_EQ(ToAscii(FindOnPath(m.f.form, u"BOTH.EXE", false)), "C:\\A\\Both.exe");
  EXPECT_EQ(ToAscii(FindOnPath(m.f.form, u"only.exe", false)), "C:\\B\\only.exe");
  EXPECT_EQ(ToAscii(FindOnPath(m.f.form, u"notepad.exe", false)), "C:\\Windows\\SysWow64\\notepad.exe");
  EXPECT_EQ(ToAscii(FindOnPath(m.f.form, u"notepad.exe", true)), "C:\\Windows\\SysNative\\notepad.exe");
  EXPECT_EQ(ToAscii(FindOnPath(m.f.form, u"none.exe", true)), "");
  // A failing search is no hit, and leaves nothing open.
  m.f.machine.faults.Fail("Files.FindFirst", err::kAccessDenied);
  EXPECT_EQ(ToAscii(FindOnPath(m.f.form, u"only.exe", false)), "");
  EXPECT_EQ(files.OpenFindHandles(), 0u);
}

TEST(PathResolution, WhitelistedMicrosoftFile) {
  {
    Machine m(false);
    const wstr svchost = u"C:\\Windows\\System32\\svchost.exe", lsass = u"C:\\Windows\\System32\\lsass.exe";
    // The ASSERTs set the precondition that both names are on the Windows list, so any false
    // result below comes from the company or existence checks.
    ASSERT_TRUE(IsInWindowsFilesList(m.f.form, svchost));
    ASSERT_TRUE(IsInWindowsFilesList(m.f.form, lsass));
    m.SetCompany(svchost, u"Microsoft Corporation");
    m.SetCompany(lsass, u"Evil Corp");
    m.SetCompany(u"C:\\x\\app.exe", u"Microsoft Corporation");
    EXPECT_TRUE(IsWhitelistedMicrosoftFile(m.f.form, svchost));
    // The same file written in upper case is still accepted, so the list match ignores case.
    EXPECT_TRUE(IsWhitelistedMicrosoftFile(m.f.form, u"C:\\WINDOWS\\SYSTEM32\\SVCHOST.EXE"));
    EXPECT_FALSE(IsWhitelistedMicrosoftFile(m.f.form, lsass)) << "listed, but not made by Microsoft";
    EXPECT_FALSE(IsWhitelistedMicrosoftFile(m.f.form, u"C:\\x\\app.exe")) << "not listed";
    // spoolsv.exe is listed but never placed on the disk, so existence is part of the test.
    EXPECT_FALSE(IsWhitelistedMicrosoftFile(m.f.form, u"C:\\Windows\\System32\\spoolsv.exe"))
        << "listed, but no such file";
    EXPECT_FALSE(IsWhitelistedMicrosoftFile(m.f.form, u""));
    EXPECT_EQ(m.f.machine.files.OpenFindHandles(), 0u);
  }
  {
    Machine m(true);
    const wstr lsass = u"C:\\Windows\\SysNative\\lsass.exe", svchost = u"C:\\Windows\\SysWOW64\\svchost.exe";
    ASSERT_TRUE(IsInWindowsFilesList(m.f.form, lsass));
    ASSERT_TRUE(IsInWindowsFilesList(m.f.form, svchost));
    m.SetCompany(svchost, u"Evil Corp");
    m.SetCompany(u"C:\\x\\sysnative\\app.exe", u"Evil Corp");
    // No company is set for this lsass, yet it is accepted because it is reached through
    // SysNative.
    EXPECT_TRUE(IsWhitelistedMicrosoftFile(m.f.form, lsass)) << "through SysNative, company unread";
    EXPECT_FALSE(IsWhitelistedMicrosoftFile(m.f.form, svchost));
    // A path that merely contains a "sysnative" folder elsewhere does not count as a system path.
    EXPECT_FALSE(IsWhitelistedMicrosoftFile(m.f.form, u"C:\\x\\sysnative\\app.exe")) << "not listed";
  }
}

// Random short texts of path-like pieces (run under the sanitizers too): no
// crash, nothing left open, the same answer twice.
TEST(PathResolution, RandomTextsNeverBreakIt) {
  // Pieces cover every prefix and suffix form tested above, plus lone surrogate halves, an
  // embedded NUL, white space and letters whose case mapping is unusual.
  const std::vector<wstr> pieces = {
      u"C:", u"\\", u"/", u".", u"..", u"\"", u"%", u"?", u"@", u"<", u">", u":", u" ", u"-", u",", u"~",
      u"*", u"x", u"ab", u"SYSTEM32", u"system32\\", u"rundll", u".DLL", u".cpl", u".exe", u".disabled",
      u"res:", u"FILE:", u"\\??\\", u"\\SystemRoot\\", u"%windir%", u"%SYSTEMROOT%", u"%ProgramFiles%",
      u"%LOOP%", u"notepad", u"C:\\Windows", u"C:\\x\\file.exe", u"Reg Error", u"\u00DF", u"\u017F",
      u"\u0130", wstr(1, char16_t(0xD800)), wstr(1, char16_t(0xDC00)), u"\u3000", u"\t", wstr(1, u'\0')};
  for (bool is64 : {false, true}) {
    Machine m(is64);
    // LOOP is made to name itself, so random texts can hit the self-reference and expansion must
    // still end.
    m.f.machine.system.SetEnv(u"LOOP", u"%LOOP%");
    // The fixed seeds make every run produce the same texts, so a failure repeats exactly.
    std::mt19937 rng(is64 ? 64 : 32);
    for (int i = 0; i < 4000; ++i) {
      wstr text;
      // count ranges from 0 to 7, so the empty text is among the inputs.
      const int count = int(rng() % 8);
      for (int k = 0; k < count; ++k) text += pieces[rng() % pieces.size()];
      const bool native = rng() % 2;
      const wstr first = m.Resolve(text, native);
      // Resolving the same text twice must give the same answer; the ASSERT stops at the first
      // mismatch and prints its text, and each Resolve call also checks for open find handles.
      ASSERT_EQ(first, m.Resolve(text, native)) << ToAscii(text);
    }
  }
}

}  // namespace
}  // namespace zorva
