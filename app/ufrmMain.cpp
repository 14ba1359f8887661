// Start-up and shut-down of the main form.
#include "app/ufrmMain.h"

#include "cleanup/cleanup.h"
#include "files/uFileUtils.h"
#include "fixrun/explorer_settings.h"
#include "fixrun/preview.h"
#include "fixrun/interpreter.h"
#include "fixrun/post_reboot.h"
#include "lists/protection_lists.h"
#include "registry/uRegUtils.h"

namespace zorva {
namespace {

// Per-user folder paths under HKCU; AppData, Desktop, Documents, Local AppData and the cache are
// read from this key below.
const char16_t kShellFolders[] = u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";
// The machine-wide environment under HKLM; machineTemp reads TEMP and TMP from it.
const char16_t kSessionEnvironment[] = u"SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment";

// The path up to its last backslash, or the whole path when it has none: "C:\Tools\zorva.exe"
// gives "C:\Tools", and "C:\Users\x" gives "C:\Users".
wstr CutBeforeLastBackslash(wview path) {
  size_t slash = path.find_last_of(u'\\');
  return wstr(slash == wview::npos ? path : path.substr(0, slash));
}

// The text with the first " (x86)" removed, letter case ignored.
wstr WithoutX86(wview text) {
  // The search runs on an upper-cased copy, but the cut is made in the original text.
  wstr upper = Upper(text);
  size_t at = upper.find(u" (X86)");
  // The size check makes the found position valid in the original; when casing changed the length,
  // the text comes back unchanged.
  if (at == wstr::npos || upper.size() != text.size()) return wstr(text);
  // "C:\Program Files (x86)" has " (X86)" at 16; skipping those 6 characters gives "C:\Program
  // Files".
  return wstr(text.substr(0, at)) + wstr(text.substr(at + 6));
}

}  // namespace

void TfrmMain::FormCreate() {
  auto version = p.system.Version();
  // Without a version, osVersion is set below only when the query succeeded.
  if (!version) {
    versionQueryFailed = true;
    p.ui.Message(u"System not an NT-based system", MsgIcon::Error, MsgButtons::Abort);
    p.ui.Terminate();
  }
  const wstr modulePath = p.system.ModulePath();
  exeDir = CutBeforeLastBackslash(modulePath);
  // A substring match on the upper-cased folder, so any folder whose path holds "\TEMP" matches.
  if (Upper(exeDir).find(u"\\TEMP") != wstr::npos) {
    // Terminate is asked for only when the box answers Ok.
    if (p.ui.Message(u"Zorva cannot be run from a temporary folder!\r\rPlease download it to your "
                     u"Desktop or other suitable location.",
                     MsgIcon::Error, MsgButtons::Ok) == MsgAnswer::Ok)
      p.ui.Terminate();
  }
  // Major times ten plus minor: 6.1 gives 61 and 10.0 gives 100.
  if (version) osVersion = int(version->major * 10 + version->minor);
  explorerSettingsChanged = postRebootMode = postRebootReport = cleanupMode = false;
  filesTopHeight = pnlFilesTopHeight = 0;  // the label panel is designed closed

  // Explorer shows hidden and protected files and extensions while we run.
  if (ForceExplorerSettings(p)) explorerSettingsChanged = true;

  exeName = ExtractFileName(modulePath);
  // The first two characters of the module path, e.g. "C:" from "C:\Tools\zorva.exe".
  exeDrive = modulePath.substr(0, 2);

  // env gives an empty string for an unset variable; has tells an unset variable from one set to
  // empty.
  auto env = [&](const char16_t* name) { return p.system.GetEnv(name).value_or(wstr()); };
  auto has = [&](const char16_t* name) { return p.system.GetEnv(name).has_value(); };

  pathDirs.clear();
  {
    // Splits PATH at each ';'. Every part but the last loses one trailing backslash; the last is
    // only right-trimmed. "C:\A\;D:\B" gives "C:\A" and "D:\B". Empty parts are kept, and an empty
    // PATH gives one empty entry.
    const wstr path = env(u"PATH");
    size_t start = 0;
    while (true) {
      size_t semi = path.find(u';', start);
      if (semi == wstr::npos) {
        pathDirs.push_back(TrimRight(wview(path).substr(start)));
        break;
      }
      wstr part = path.substr(start, semi - start);
      if (!part.empty() && part.back() == u'\\') part.pop_back();
      pathDirs.push_back(std::move(part));
      start = semi + 1;
    }
  }

  systemDrive = env(u"SYSTEMDRIVE");
  windowsDir = env(u"SYSTEMROOT");
  reportedWindowsDir = p.system.WindowsDirectory().value_or(wstr());
  systemDir = windowsDir + u"\\System32";
  nativeSystemDir.clear();
  programFilesDir = env(u"ProgramFiles");
  nativeProgramFilesDir.clear();
  is64BitWindows = false;
  // When PROGRAMFILES(x86) is set, the machine counts as 64-bit. The native Program Files folder
  // is ProgramFiles with " (x86)" removed, System32 becomes SysWow64, and SysNative is the native
  // system folder.
  if (has(u"PROGRAMFILES(x86)")) {
    nativeProgramFilesDir = WithoutX86(programFilesDir);
    is64BitWindows = true;
    p.ui.Set64BitChecked(true);
    systemDir = windowsDir + u"\\SysWow64";
    nativeSystemDir = windowsDir + u"\\SysNative";
  }
  commonFilesDir = env(u"CommonProgramFiles");
  nativeCommonFilesDir.clear();
  if (has(u"COMMONPROGRAMFILES(x86)")) nativeCommonFilesDir = WithoutX86(commonFilesDir);
  allUsersProfileDir = env(u"AllUsersProfile");
  userProfileDir = env(u"USERPROFILE");
  profilesRoot = CutBeforeLastBackslash(userProfileDir);

  // Empty when the key or value is missing, or when the value is exactly %SYSTEMROOT%\TEMP.
  // Otherwise the first %SYSTEMROOT% is replaced: "%SystemRoot%\Temp2" becomes windowsDir +
  // "\Temp2".
  auto machineTemp = [&](const char16_t* name) -> wstr {
    if (!RegKeyExists(p, hkey::kLocalMachine, kSessionEnvironment)) return {};
    if (RegValueExists(p, hkey::kLocalMachine, kSessionEnvironment, name) != u"True") return {};
    wstr value = RegReadString(p, hkey::kLocalMachine, kSessionEnvironment, name);
    wstr upper = Upper(value);
    if (upper == u"%SYSTEMROOT%\\TEMP") return {};
    size_t at = upper.find(u"%SYSTEMROOT%");
    if (at != wstr::npos && upper.size() == value.size()) value.replace(at, 12, windowsDir);
    return value;
  };
  systemTempDir = machineTemp(u"TEMP");
  systemTmpDir = machineTemp(u"TMP");

  appDataDir = RegReadString(p, hkey::kCurrentUser, kShellFolders, u"AppData");
  desktopDir = RegReadString(p, hkey::kCurrentUser, kShellFolders, u"DeskTop");
  documentsDir = RegReadString(p, hkey::kCurrentUser, kShellFolders, u"Personal");
  localAppDataDir = RegReadString(p, hkey::kCurrentUser, kShellFolders, u"Local AppData");
  ieCacheDir.clear();
  // The cache folder is read only when the value exists; otherwise it stays empty.
  if (RegValueExists(p, hkey::kCurrentUser, kShellFolders, u"Cache") == u"True")
    ieCacheDir = RegReadString(p, hkey::kCurrentUser, kShellFolders, u"Cache");
  localAppDataParent = CutBeforeLastBackslash(localAppDataDir);

  // Each index is built right after its list loads. The Windows files list takes the lower-cased
  // folders, so it must come after they are set above.
  LoadCleanupList(wlbCleanupList);
  LoadNoMoveList(wlbNoMoveList);
  noMoveIndex.Build(wlbNoMoveList);
  LoadWindowsFilesList(wlbMSFilesWhiteList, is64BitWindows, Lower(windowsDir), Lower(programFilesDir),
                       Lower(nativeProgramFilesDir));
  msFilesIndex.Build(wlbMSFilesWhiteList);
  LoadPurityList(wlbPurity);

  // A fix that left items for the reboot: the report runs instead of a fix.
  if (RegKeyExists(p, hkey::kLocalMachine, u"Software\\Tolvane Tools\\Zorva") &&
      RegValueExists(p, hkey::kLocalMachine, u"Software\\Tolvane Tools\\Zorva", u"FixFolder") == u"True") {
    (void)RegRemoveValue(p, hkey::kLocalMachine, u"Software\\Microsoft\\Windows\\CurrentVersion\\RunOnce", u"Zorva");
    // The RunOnce entry is removed and postRebootMode is set before the report runs, so the report
    // sees the mode.
    postRebootMode = true;
    RunPostRebootReport();
  }
}

void TfrmMain::RestoreMarkedExplorerSettings() { zorva::RestoreMarkedExplorerSettings(p); }

void TfrmMain::FormDestroy() {
  // Settings are put back only when ForceExplorerSettings reported changing them. Clearing the
  // flag makes a second call do nothing.
  if (!explorerSettingsChanged) return;
  PutBackExplorerSettings(p);
  explorerSettingsChanged = false;
}

void TfrmMain::btnDravoClick() { RunFix(*this); }

void TfrmMain::btnPreviewClick() { RunPreview(*this); }

void TfrmMain::btnCleanupClick() { RunCleanup(*this); }

void TfrmMain::RunPostRebootReport() { zorva::RunPostRebootReport(*this); }

bool TfrmMain::LoadFixFile(wview path) { return zorva::LoadFixFile(*this, path); }

std::optional<wstr> TfrmMain::ReadTextFile(wview path) { return zorva::ReadTextFile(p, path); }

void TfrmMain::btnExitClick() { p.ui.Terminate(); }

}  // namespace zorva
