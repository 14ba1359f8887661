// [Purity], [ResetHosts], the restore-point commands, [Start Explorer],
// [Reboot] and [ZipFiles].
#include <stdexcept>

#include "state/form_state.h"
#include "backup/sha256.h"
#include "backup/undo_hooks.h"
#include "commands/commands.h"
#include "files/move_delete.h"
#include "files/path_resolution.h"
#include "files/uFileUtils.h"
#include "registry/uRegUtils.h"

namespace zorva {

// ---- [Purity] ----------------------------------------------------------------

void PurityCommand(FormState& f) {
  // One base folder to scan. An entry whose when is false is skipped before its status is shown.
  // This covers the native folders on 32-bit Windows and the second temp1 folder when the system
  // drive is c:.
  struct Base {
    wstr folder;
    bool when;
    const char16_t* status;  // nullptr: the previous text stays
    // When set, folder already ends with "\" and each name is appended as is. Otherwise a
    // backslash is put between them, so "C:\Windows" and "abc" give "C:\Windows\abc".
    bool endsInBackslash;
  };
  // The array order is the order of the status texts and of the moves. The 64-bit entries reuse
  // the System32 and Program Files texts.
  const Base bases[] = {
      {f.windowsDir, true, u"Purity scan - System folder...", false},
      {f.systemDir, true, u"Purity scan - System32 folder...", false},
      {f.programFilesDir, true, u"Purity scan - Program Files folder...", false},
      {f.commonFilesDir, true, u"Purity scan - Common Program Files folder...", false},
      {f.documentsDir, true, u"Purity scan - User documents folder...", false},
      {f.appDataDir, true, u"Purity scan - User Application Data folder...", false},
      {u"c:\\temp1\\temp\\", true, u"Purity scan - Temp1\\PurityFolders folder...", true},
      {f.systemDrive + u"\\temp1\\temp\\", Lower(f.systemDrive) != u"c:", nullptr, true},
      {f.nativeSystemDir, f.is64BitWindows, u"Purity scan - System32 folder...", false},
      {f.nativeProgramFilesDir, f.is64BitWindows, u"Purity scan - Program Files folder...", false},
      {f.nativeCommonFilesDir, f.is64BitWindows, u"Purity scan - Common Program Files folder...", false},
  };
  for (const auto& b : bases) {
    if (!b.when) continue;
    if (b.status) f.p.ui.SetStatus(b.status);
    // A folder the machine does not have would make every candidate a path
    // below the current drive's root.
    if (b.folder.empty()) continue;
    // Only candidates that exist as directories are moved. MoveFolderAndReport writes the line for
    // each move.
    for (const auto& name : f.wlbPurity) {
      const wstr candidate = b.endsInBackslash ? b.folder + name : b.folder + u"\\" + name;
      if (DirectoryExists(f.p.files, candidate)) MoveFolderAndReport(f, candidate, false);
    }
  }
}

// ---- [ResetHosts] --------------------------------------------------------------

void ResetHostsCommand(FormState& f) {
  auto& p = f.p;
  f.StatusAndPump(u"Resetting HOSTS file. DO NOT INTERRUPT...");

  // DatabasePath under the TCP/IP parameters key is where the resolver's HOSTS folder is
  // configured.
  const wstr key = u"system\\currentcontrolset\\services\\tcpip\\parameters";
  wstr h;
  // The registry layer answers RegValueExists with text, so it is compared with "True".
  if (RegKeyExists(p, hkey::kLocalMachine, key) && RegValueExists(p, hkey::kLocalMachine, key, u"databasepath") == u"True")
    h = RegReadString(p, hkey::kLocalMachine, key, u"databasepath");
  // The layer's failure text is no path.
  if (h.rfind(u"Reg Error", 0) == 0) h.clear();
  // Only a DatabasePath below %SystemRoot% gives the path of a file; any
  // other names a folder, where no file can be written.
  bool namesFile = false;
  // The prefix check is case-insensitive. For example, "%SystemRoot%\System32\drivers\etc" with
  // windowsDir "C:\Windows" gives "C:\Windows\System32\drivers\etc\Hosts".
  if (h.size() >= 12 && Lower(wview(h).substr(0, 12)) == u"%systemroot%") {
    h = f.windowsDir + h.substr(12) + u"\\Hosts";
    namesFile = true;
  }

  // An existing file is looked for in this order: the DatabasePath file, then the native
  // drivers\etc on 64-bit Windows, then systemDir's drivers\etc. The first one found wins.
  wstr existing;
  if (!h.empty() && FileExists(p.files, h)) existing = h;
  if (existing.empty() && f.is64BitWindows && !f.nativeSystemDir.empty()) {
    const wstr resolved = ResolveFilePath(f, f.nativeSystemDir + u"\\Drivers\\etc\\hosts", false);
    if (!resolved.empty() && FileExists(p.files, resolved)) existing = resolved;
  }
  if (existing.empty() && FileExists(p.files, f.systemDir + u"\\Drivers\\etc\\hosts"))
    existing = f.systemDir + u"\\Drivers\\etc\\hosts";

  if (!existing.empty()) {
    h = existing;
    auto attributes = p.files.GetAttributes(h);
    // Nonzero attributes are cleared before the move. A failure to clear them is ignored.
    if (attributes && *attributes != 0) (void)p.files.SetAttributes(h, 0);
    MoveFileAndReport(f, h, false);
  } else if (!namesFile) {
    // No HOSTS file and no usable DatabasePath: the system's own place (the
    // native folder on 64-bit Windows).
    const wstr& system = f.is64BitWindows && !f.nativeSystemDir.empty() ? f.nativeSystemDir : f.systemDir;
    // If a DatabasePath file was named but does not exist, h keeps that path, and the new file is
    // written there.
    h = system + u"\\drivers\\etc\\hosts";
  }

  // The resolver reads HOSTS as ANSI text.
  const std::string text = p.system.WideToAnsi(u"127.0.0.1       localhost\r\n::1       localhost\r\n", nullptr);
  // The same bytes are hashed for the undo record and written, so the recorded hash matches the
  // file.
  const std::vector<uint8_t> bytes(text.begin(), text.end());
  // The undo takes this file away again before the old one goes back.
  RecordNewFile(f, h, Sha256Hex(bytes));
  Status written = p.files.WriteFile(h, bytes);
  // A failed Status carries the system error code, which goes into the exception text.
  if (!written)
    throw std::runtime_error("the new HOSTS file " + ToUtf8(h) + " could not be written (error " +
                             std::to_string(written.code) + ")");
  f.AddResult(u"HOSTS file reset successfully");
}

// ---- Restore points ------------------------------------------------------------------

void CreateRestorePointCommand(FormState& f) {
  f.StatusAndPump(u"Creating restore point. DO NOT INTERRUPT...");
  // Restore point type 0: application install; event type 100: a system change begins.
  auto r = f.p.system.CreateRestorePoint(u"Zorva Restore Point", 0, 100);
  // Only a returned result of 0 counts as success. No result, or any other value, gives the error
  // line.
  f.AddResult(r && *r == 0 ? u"Restore point Set: Zorva Restore Point" : u"Error creating restore point.");
}

void ClearAllRestorePointsCommand(FormState& f) {
  // The blank line separates this command's output from the lines before it.
  f.AddResult(u" ");
  f.StatusAndPump(u"Clearing restore points. DO NOT INTERRUPT...");
  const wstr unavailable = u"Error clearing restore points: System Restore is not available.";
  auto numbers = f.p.system.RestorePointNumbers();
  // No list of numbers means System Restore cannot be asked at all.
  if (!numbers) {
    f.AddResult(unavailable);
    return;
  }
  size_t removed = 0, refused = 0;
  for (uint32_t n : *numbers) {
    auto r = f.p.system.RemoveRestorePoint(n);
    // A call with no result stops the loop at once. Points removed before it stay removed, and no
    // count line is written.
    if (!r) {
      f.AddResult(unavailable);
      return;
    }
    (*r == 0 ? removed : refused) += 1;
  }
  wstr line = u"Restore points removed: " + ToW(static_cast<long long>(removed));
  // For example, 5 points where 4 calls return 0 and 1 returns nonzero give "Restore points
  // removed: 4 (1 could not be removed)".
  if (refused) line += u" (" + ToW(static_cast<long long>(refused)) + u" could not be removed)";
  f.AddResult(line);
}

// ---- [Start Explorer], [Reboot], [ZipFiles] ------------------------------------------

namespace {

// Unknown keeps a failed process listing apart from "not running", so Explorer is not started
// blindly.
enum class Running { Yes, No, Unknown };

Running ExplorerRuns(FormState& f) {
  auto& pr = f.p.processes;
  auto pids = pr.EnumProcesses();
  if (!pids) return Running::Unknown;
  for (uint32_t pid : *pids) {
    auto h = pr.OpenProcess(pid, procaccess::kQueryLimitedInformation);
    // Processes that cannot be opened with limited query access are skipped and so never count as
    // Explorer.
    if (!h) continue;
    ProcessHandle owned(&pr, *h);
    auto image = pr.ImagePath(owned.get());
    // Only the image's file name is compared, case-insensitively, so an explorer.exe in any folder
    // counts as running.
    if (image && EqualsCI(ExtractFileName(*image), u"explorer.exe")) return Running::Yes;
  }
  return Running::No;
}

}  // namespace

void StartExplorerCommand(FormState& f) {
  const wstr explorer = f.windowsDir + u"\\explorer.exe";
  switch (ExplorerRuns(f)) {
    case Running::Yes:
      f.AddResult(u"Explorer is already running.");
      return;
    case Running::Unknown:
      f.AddResult(u"Explorer not started: the running processes could not be listed.");
      return;
    case Running::No:
      break;
  }
  // The result line reports only whether ShellExecute succeeded, not whether Explorer stayed up.
  if (f.p.system.ShellExecute(u"open", explorer, u"", showcmd::kNormal))
    f.AddResult(u"Explorer started: " + explorer);
  else
    f.AddResult(u"Explorer could not be started: " + explorer);
}

// Both commands only set a flag. The completion reads it after the run, so neither writes a line
// here.
void RebootCommand(FormState& f) { f.rebootNeeded = true; }

void ZipFilesCommand(FormState& f) { f.zipRequested = true; }

}  // namespace zorva
