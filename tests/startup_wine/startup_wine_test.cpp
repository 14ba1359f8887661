// Start-up of the main form on the real adapter, run under Wine in a 32-bit
// and a 64-bit prefix by run-wine.sh: FormCreate's environment record checked
// against what Windows itself answers for that kind of system, and the
// Explorer settings with their markers, written at start and put back at exit.
// The prefix's own Explorer settings, markers and machine temp values are
// saved first and put back after every case.
#include "platform/win32/win_common.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/ufrmMain.h"
#include "platform/win32/win32_platform.h"

namespace zorva {
namespace {

using win32::FromW;

const wchar_t* Wp(const wstr& s) { return reinterpret_cast<const wchar_t*>(s.c_str()); }

const wchar_t kAdvanced[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Advanced";
const wchar_t kShellFolders[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";
const wchar_t kMarkerKey[] = L"Software\\Tolvane Tools";
const wchar_t kSessionEnvironment[] = L"SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment";
const wchar_t* const kSettings[] = {L"Hidden", L"HideFileExt", L"ShowSuperHidden"};
const wchar_t* const kMarkers[] = {L"Hidden", L"HideFileExt", L"SuperHidden"};

// Message boxes are recorded and answered with their first button.
class RecordingUi final : public UiPort {
 public:
  struct Shown {
    wstr text;
    MsgIcon icon;
    MsgButtons buttons;
  };
  std::vector<Shown> shown;
  bool terminated = false;
  bool checked64 = false;

  void SetStatus(wview) override {}
  void SetProgress(int) override {}
  int Progress() override { return 0; }
  void PumpMessages() override {}
  void Repaint() override {}
  MsgAnswer Message(wview text, MsgIcon icon, MsgButtons buttons) override {
    shown.push_back({wstr(text), icon, buttons});
    switch (buttons) {
      case MsgButtons::Ok: return MsgAnswer::Ok;
      case MsgButtons::Abort: return MsgAnswer::Abort;
      default: return MsgAnswer::Yes;
    }
  }
  std::optional<wstr> OpenFile(const OpenDialogOptions&) override { return std::nullopt; }
  bool UnregisterChecked() override { return false; }
  void Set64BitChecked(bool checked) override { checked64 = checked; }
  bool Is64BitChecked() override { return checked64; }
  void Terminate() override { terminated = true; }
};

// ---- Plain Win32 reads, independent of the adapter -----------------------------

std::optional<wstr> Env(const wchar_t* name) {
  wchar_t buf[32768];
  SetLastError(0);
  DWORD n = GetEnvironmentVariableW(name, buf, 32768);
  if (n == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
  return wstr(reinterpret_cast<const char16_t*>(buf), n);
}

struct RawValue {
  DWORD type = 0;
  std::vector<uint8_t> data;
  bool operator==(const RawValue&) const = default;
};

std::optional<RawValue> ReadValue(HKEY root, const wchar_t* key, const wchar_t* name) {
  HKEY k;
  if (RegOpenKeyExW(root, key, 0, KEY_QUERY_VALUE, &k) != ERROR_SUCCESS) return std::nullopt;
  RawValue v;
  DWORD size = 0;
  LONG st = RegQueryValueExW(k, name, nullptr, &v.type, nullptr, &size);
  if (st == ERROR_SUCCESS) {
    v.data.resize(size);
    st = RegQueryValueExW(k, name, nullptr, &v.type, v.data.data(), &size);
    v.data.resize(size);
  }
  RegCloseKey(k);
  if (st != ERROR_SUCCESS) return std::nullopt;
  return v;
}

// Writes the value, or removes it for nothing.
void WriteValue(HKEY root, const wchar_t* key, const wchar_t* name, const std::optional<RawValue>& v) {
  HKEY k;
  if (RegCreateKeyExW(root, key, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &k, nullptr) != ERROR_SUCCESS) return;
  if (v)
    RegSetValueExW(k, name, 0, v->type, v->data.data(), DWORD(v->data.size()));
  else
    RegDeleteValueW(k, name);
  RegCloseKey(k);
}

RawValue Dword(uint32_t n) { return RawValue{REG_DWORD, {uint8_t(n), uint8_t(n >> 8), uint8_t(n >> 16), uint8_t(n >> 24)}}; }

RawValue ExpandSz(const wchar_t* text) {
  RawValue v{REG_EXPAND_SZ, {}};
  const auto* b = reinterpret_cast<const uint8_t*>(text);
  v.data.assign(b, b + (wcslen(text) + 1) * sizeof(wchar_t));
  return v;
}

std::optional<uint32_t> Setting(const wchar_t* name) {
  auto v = ReadValue(HKEY_CURRENT_USER, kAdvanced, name);
  if (!v || v->type != REG_DWORD || v->data.size() != 4) return std::nullopt;
  return uint32_t(v->data[0] | v->data[1] << 8 | v->data[2] << 16 | v->data[3] << 24);
}

// The three settings as numbers; 0xFFFFFFFF for one that is missing.
std::vector<uint32_t> Settings() {
  std::vector<uint32_t> out;
  for (auto name : kSettings) out.push_back(Setting(name).value_or(0xFFFFFFFFu));
  return out;
}

std::set<std::wstring> MarkersPresent() {
  std::set<std::wstring> out;
  for (auto name : kMarkers) {
    auto v = ReadValue(HKEY_LOCAL_MACHINE, kMarkerKey, name);
    if (!v) continue;
    out.insert(name);
    // An empty REG_SZ: the terminating NUL alone.
    EXPECT_EQ(v->type, DWORD(REG_SZ)) << "marker " << ToUtf8(FromW(name));
    EXPECT_EQ(v->data, (std::vector<uint8_t>{0, 0})) << "marker " << ToUtf8(FromW(name));
  }
  return out;
}

wstr CutBeforeLastBackslash(const wstr& s) { return s.substr(0, std::min(s.size(), s.rfind(u'\\'))); }

wstr ShellFolder(const wchar_t* name) {
  auto v = ReadValue(HKEY_CURRENT_USER, kShellFolders, name);
  if (!v) return u"Reg Error: Value error.";
  return FromW(reinterpret_cast<const wchar_t*>(v->data.data()));
}

// ---- The fixture ------------------------------------------------------------------

class Startup : public ::testing::Test {
 protected:
  void SetUp() override {
    for (auto n : kSettings) saved_.push_back({HKEY_CURRENT_USER, kAdvanced, n, ReadValue(HKEY_CURRENT_USER, kAdvanced, n)});
    for (auto n : kMarkers) saved_.push_back({HKEY_LOCAL_MACHINE, kMarkerKey, n, ReadValue(HKEY_LOCAL_MACHINE, kMarkerKey, n)});
    for (auto n : {L"TEMP", L"TMP"})
      saved_.push_back({HKEY_LOCAL_MACHINE, kSessionEnvironment, n, ReadValue(HKEY_LOCAL_MACHINE, kSessionEnvironment, n)});
    savedPath_ = Env(L"PATH");
    markerKeyExisted_ = KeyExists(HKEY_LOCAL_MACHINE, kMarkerKey);
    advancedKeyExisted_ = KeyExists(HKEY_CURRENT_USER, kAdvanced);
  }
  void TearDown() override {
    for (const auto& s : saved_) WriteValue(s.root, s.key, s.name, s.value);
    SetEnvironmentVariableW(L"PATH", savedPath_ ? Wp(*savedPath_) : nullptr);
    if (!markerKeyExisted_) DeleteIfEmpty(HKEY_LOCAL_MACHINE, kMarkerKey);
    if (!advancedKeyExisted_) DeleteIfEmpty(HKEY_CURRENT_USER, kAdvanced);
  }
  static bool KeyExists(HKEY root, const wchar_t* key) {
    HKEY k;
    if (RegOpenKeyExW(root, key, 0, KEY_READ, &k) != ERROR_SUCCESS) return false;
    RegCloseKey(k);
    return true;
  }
  // RegDeleteKeyW takes a key's values with it: only a key without values or sub-keys goes.
  static void DeleteIfEmpty(HKEY root, const wchar_t* key) {
    HKEY k;
    if (RegOpenKeyExW(root, key, 0, KEY_READ, &k) != ERROR_SUCCESS) return;
    DWORD subKeys = 1, values = 1;
    RegQueryInfoKeyW(k, nullptr, nullptr, nullptr, &subKeys, nullptr, nullptr, &values, nullptr, nullptr, nullptr,
                     nullptr);
    RegCloseKey(k);
    if (subKeys == 0 && values == 0) RegDeleteKeyW(root, key);
  }
  void SetSettings(const std::vector<std::optional<uint32_t>>& values) {
    for (size_t i = 0; i < 3; ++i)
      WriteValue(HKEY_CURRENT_USER, kAdvanced, kSettings[i],
                 values[i] ? std::optional<RawValue>(Dword(*values[i])) : std::nullopt);
  }
  void ClearMarkers() {
    for (auto n : kMarkers) WriteValue(HKEY_LOCAL_MACHINE, kMarkerKey, n, std::nullopt);
  }

  win32::Win32Platform adapters;
  RecordingUi ui;

 private:
  struct Saved {
    HKEY root;
    const wchar_t* key;
    const wchar_t* name;
    std::optional<RawValue> value;
  };
  std::vector<Saved> saved_;
  std::optional<wstr> savedPath_;
  bool markerKeyExisted_ = false;
  bool advancedKeyExisted_ = false;
};

bool Is64BitWindows() {
  BOOL wow = FALSE;
  return IsWow64Process(GetCurrentProcess(), &wow) && wow;
}

// ---- The environment record ---------------------------------------------------------------

TEST_F(Startup, EnvironmentRecordHasTheShapeOfThisKindOfWindows) {
  // PATH and the machine temp values as the rules need them; the rest is the prefix's own.
  SetEnvironmentVariableW(L"PATH", L"C:\\windows\\system32\\;;C:\\Tools\\ \t");
  WriteValue(HKEY_LOCAL_MACHINE, kSessionEnvironment, L"TEMP", ExpandSz(L"%systemroot%\\Temp2"));
  WriteValue(HKEY_LOCAL_MACHINE, kSessionEnvironment, L"TMP", ExpandSz(L"%SystemRoot%\\TEMP"));

  TfrmMain f(adapters.With(ui));
  f.FormCreate();
  const bool win64 = Is64BitWindows();
  SCOPED_TRACE(win64 ? "64-bit Windows" : "32-bit Windows");
  EXPECT_TRUE(ui.shown.empty()) << ToUtf8(ui.shown.empty() ? wstr() : ui.shown[0].text);
  EXPECT_FALSE(ui.terminated);

  // The program's own place.
  wchar_t self[MAX_PATH];
  const wstr selfPath = FromW(self, GetModuleFileNameW(nullptr, self, MAX_PATH));
  EXPECT_EQ(f.exeDir, CutBeforeLastBackslash(selfPath));
  EXPECT_FALSE(EndsWith(f.exeDir, u"\\"));
  EXPECT_EQ(f.exeName, u"startup_wine_test.exe");
  EXPECT_EQ(f.exeDrive, selfPath.substr(0, 2));

  // System folders, as Windows names them for a 32-bit program.
  const wstr windows = Env(L"SYSTEMROOT").value_or(u"?");
  wchar_t buf[MAX_PATH];
  EXPECT_EQ(f.systemDrive, Env(L"SYSTEMDRIVE").value_or(u"?"));
  EXPECT_EQ(f.windowsDir, windows);
  EXPECT_TRUE(EqualsCI(f.windowsDir, FromW(buf, GetWindowsDirectoryW(buf, MAX_PATH))));
  EXPECT_EQ(f.is64BitWindows, win64);
  EXPECT_EQ(ui.checked64, win64);
  EXPECT_EQ(f.programFilesDir, Env(L"ProgramFiles").value_or(u"?"));
  EXPECT_EQ(f.commonFilesDir, Env(L"CommonProgramFiles").value_or(u"?"));
  if (win64) {
    EXPECT_EQ(f.systemDir, windows + u"\\SysWow64");
    EXPECT_TRUE(EqualsCI(f.systemDir, FromW(buf, GetSystemWow64DirectoryW(buf, MAX_PATH))));
    EXPECT_EQ(f.nativeSystemDir, windows + u"\\SysNative");
    // The alias reaches the native folder from this 32-bit program.
    EXPECT_NE(GetFileAttributesW(Wp(f.nativeSystemDir + u"\\kernel32.dll")), INVALID_FILE_ATTRIBUTES);
    EXPECT_TRUE(EndsWith(f.programFilesDir, u" (x86)")) << ToUtf8(f.programFilesDir);
    EXPECT_EQ(f.nativeProgramFilesDir, Env(L"ProgramW6432").value_or(u"?"));
    EXPECT_FALSE(ContainsCI(f.nativeProgramFilesDir, u"(x86)"));
    EXPECT_EQ(f.nativeCommonFilesDir, Env(L"CommonProgramW6432").value_or(u"?"));
    EXPECT_FALSE(ContainsCI(f.nativeCommonFilesDir, u"(x86)"));
  } else {
    EXPECT_EQ(f.systemDir, windows + u"\\System32");
    EXPECT_TRUE(EqualsCI(f.systemDir, FromW(buf, GetSystemDirectoryW(buf, MAX_PATH))));
    EXPECT_EQ(f.nativeSystemDir, u"");
    EXPECT_EQ(f.nativeProgramFilesDir, u"");
    EXPECT_EQ(f.nativeCommonFilesDir, u"");
    EXPECT_FALSE(ContainsCI(f.programFilesDir, u"(x86)"));
  }

  // Profiles and shell folders.
  EXPECT_EQ(f.allUsersProfileDir, Env(L"ALLUSERSPROFILE").value_or(u"?"));
  EXPECT_EQ(f.userProfileDir, Env(L"USERPROFILE").value_or(u"?"));
  EXPECT_EQ(f.profilesRoot, CutBeforeLastBackslash(f.userProfileDir));
  EXPECT_FALSE(f.profilesRoot.empty());
  EXPECT_EQ(f.appDataDir, ShellFolder(L"AppData"));
  EXPECT_EQ(f.desktopDir, ShellFolder(L"Desktop"));
  EXPECT_EQ(f.documentsDir, ShellFolder(L"Personal"));
  EXPECT_EQ(f.localAppDataDir, ShellFolder(L"Local AppData"));
  EXPECT_TRUE(StartsWith(f.localAppDataDir, f.userProfileDir)) << ToUtf8(f.localAppDataDir);
  EXPECT_EQ(f.localAppDataParent, CutBeforeLastBackslash(f.localAppDataDir));
  const bool hasCache = ReadValue(HKEY_CURRENT_USER, kShellFolders, L"Cache").has_value();
  EXPECT_EQ(f.ieCacheDir, hasCache ? ShellFolder(L"Cache") : wstr());

  // Machine temp values: %SystemRoot%\TEMP in any case leaves the field empty;
  // another text gets the Windows folder in place of %SystemRoot%.
  EXPECT_EQ(f.systemTempDir, windows + u"\\Temp2");
  EXPECT_EQ(f.systemTmpDir, u"");

  // Every PATH part but the last loses one trailing backslash; the last only its white space.
  EXPECT_EQ(f.pathDirs, (std::vector<wstr>{u"C:\\windows\\system32", u"", u"C:\\Tools\\"}));

  OSVERSIONINFOEXW vi{};
  vi.dwOSVersionInfoSize = sizeof vi;
  ASSERT_TRUE(GetVersionExW(reinterpret_cast<OSVERSIONINFOW*>(&vi)));
  EXPECT_EQ(f.osVersion, int(vi.dwMajorVersion * 10 + vi.dwMinorVersion));
  EXPECT_GE(f.osVersion, 51);
  EXPECT_FALSE(f.postRebootMode);
  f.FormDestroy();
}

// ---- Explorer settings and their markers -----------------------------------------------------

TEST_F(Startup, ExplorerSettingsAreForcedWithMarkersForWhatDifferedAndPutBackAtExit) {
  struct Case {
    const char* what;
    std::vector<std::optional<uint32_t>> start;
    std::set<std::wstring> markers;
    std::vector<uint32_t> afterExit;
  } cases[] = {
      // Windows' defaults: all three differ; at exit all three go back to them.
      {"defaults", {2, 1, 0}, {L"Hidden", L"HideFileExt", L"SuperHidden"}, {2, 1, 0}},
      // Only HideFileExt differs: one marker, and still all three are set at exit.
      {"only HideFileExt", {1, 1, 1}, {L"HideFileExt"}, {2, 1, 0}},
      // A missing value counts as differing.
      {"missing", {std::nullopt, std::nullopt, std::nullopt}, {L"Hidden", L"HideFileExt", L"SuperHidden"}, {2, 1, 0}},
      // Already showing everything: no marker, nothing restored.
      {"already shown", {1, 0, 1}, {}, {1, 0, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SetSettings(c.start);
    ClearMarkers();
    RecordingUi caseUi;
    {
      TfrmMain f(adapters.With(caseUi));
      f.FormCreate();
      EXPECT_EQ(Settings(), (std::vector<uint32_t>{1, 0, 1}));
      EXPECT_EQ(MarkersPresent(), c.markers);
      EXPECT_EQ(f.explorerSettingsChanged, !c.markers.empty());
      f.FormDestroy();
      EXPECT_FALSE(f.explorerSettingsChanged);
    }
    EXPECT_EQ(Settings(), c.afterExit);
    EXPECT_EQ(MarkersPresent(), std::set<std::wstring>{});
    EXPECT_TRUE(caseUi.shown.empty());
  }
}

}  // namespace
}  // namespace zorva
