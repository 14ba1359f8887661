// The main form: the program's state and its operations. The Win32 window (or
// a test) forwards its events here; the form reaches Windows only through the
// ports it was given.
#pragma once
#include <cstdint>
#include <optional>
#include <set>
#include <vector>

#include "backup/undo.h"
#include "base/line_list.h"
#include "base/text.h"
#include "fixrun/sections.h"
#include "lists/list_index.h"
#include "platform/platform.h"

namespace zorva {

inline constexpr char16_t kCaption[] = u"Zorva by Tolvane - Version 3.1.21.0";
inline constexpr char16_t kAppTitle[] = u"Zorva";

class TfrmMain {
 public:
  explicit TfrmMain(const Platform& platform) : p(platform) {}
  TfrmMain(const TfrmMain&) = delete;
  TfrmMain& operator=(const TfrmMain&) = delete;

  // Events.
  void FormCreate();
  void FormDestroy();
  void btnDravoClick();
  void btnCleanupClick();
  void btnExitClick();
  // The post-reboot report: retries the items of the reboot book, appends
  // the outcome to the recording run's log, consumes the book, restores the
  // Explorer settings, opens the log and ends the program.
  void RunPostRebootReport();

  // For each Explorer marker under HKLM "Software\Tolvane Tools" (Hidden,
  // HideFileExt, SuperHidden): deletes it and writes the Windows default of
  // its setting. Registry failures are not reported.
  void RestoreMarkedExplorerSettings();

  // Editor aids. The label panel's height is in design pixels (the window
  // scales it); the small button toggles it between the design height and
  // the height below the last label row.
  void JvTransparentButton1Click();
  // A double-click on the label at `labelIndex` (TntLabel2 .. TntLabel14, in
  // panel order) appends its line to the fix editor.
  void LabelDblClick(int labelIndex);
  // A drop of shell files on the fix editor. `effect` is the drop effect the
  // source offers; a move is answered with no effect so that the source
  // keeps its file. Only the first file counts: loaded when its upper-cased
  // path holds "FIX.TXT", else "Not a valid fix file!".
  void DropFileTarget1Drop(const std::vector<wstr>& files, uint32_t& effect);

  // Loads a fix file into the fix editor (encoding from its byte-order mark).
  // False when the file cannot be read; the editor is then unchanged.
  bool LoadFixFile(wview path);
  // A text file's content, its encoding taken from its byte-order mark (else
  // the ANSI code page); nothing when it cannot be read.
  std::optional<wstr> ReadTextFile(wview path);

  // Helpers shared by every section and operation.
  void AddResult(wstr line) { Memo3.Append(std::move(line)); }
  // Per-item status convention: set the text, repaint the status bar, pump.
  void StatusAndPump(wview text);
  void PumpMessages() { p.ui.PumpMessages(); }
  // Deletes the first line of the fix editor.
  void ConsumeLine() { Memo4.PopFront(); }

  const Platform p;

  // Controls held as models.
  LineList Memo4;        // fix editor
  LineList Memo3;        // results pane
  LineList MemoRestore;  // restore list

  // Built-in lists.
  std::vector<wstr> wlbNoMoveList;
  std::vector<wstr> wlbMSFilesWhiteList;
  std::vector<wstr> wlbPurity;
  std::vector<wstr> wlbCleanupList;
  ListIndex noMoveIndex, msFilesIndex;  // hash look-ups beside wlbNoMoveList and wlbMSFilesWhiteList

  // Environment record, filled once by FormCreate.
  wstr exeDir, exeName, exeDrive, systemDrive, windowsDir, systemDir, nativeSystemDir;
  wstr programFilesDir, nativeProgramFilesDir, commonFilesDir, nativeCommonFilesDir;
  wstr allUsersProfileDir, userProfileDir, profilesRoot, appDataDir, desktopDir, documentsDir;
  wstr localAppDataDir, localAppDataParent, ieCacheDir, systemTempDir, systemTmpDir;
  std::vector<wstr> pathDirs;
  bool is64BitWindows = false;
  int osVersion = 0;
  bool versionQueryFailed = false;

  // Mode flags.
  bool explorerSettingsChanged = false;
  bool postRebootMode = false;
  bool postRebootReport = false;
  bool cleanupMode = false;

  // Label panel: its design height (kept at start-up) and its height now.
  int filesTopHeight = 0;
  int pnlFilesTopHeight = 0;

  // Run state, reset at the start of each run.
  bool rebootNeeded = false;
  bool overrideMode = false;
  bool unicodeNamesOnly = false;  // the :Files "/U" flag
  bool unregisterModules = true;
  bool replacePending = false;
  bool cleaningActive = false;
  bool lspChanged = false;
  bool use64BitView = false;
  bool allProcessesKilled = false;
  bool explorerKilled = false;
  bool zipRequested = false;
  bool itemFound = false;
  wstr shortDateFormat = u"mm/dd/yyyy";
  wstr runStamp;
  wstr runFolder;
  // The undo record of the run, made at run start, closed by the completion.
  std::unique_ptr<UndoRecord> undo;
  std::set<wstr> userHives;
  wstr regCurrentKey;  // the :Reg section's current key, kept across its sections
  std::vector<wstr> resolveAuxList;  // auxiliary list handed to path resolution
  uint64_t stepBytes = 0;
  uint64_t totalBytes = 0;

  // The handler of each section, in the order of SectionTable(); tests may
  // put their own in.
  std::array<SectionFactory, kSectionCount> sectionFactories = DefaultSectionFactories();

  // Set by a section that must end the whole run at once (an invalid time
  // flag): no further line runs and the completion is skipped.
  bool runAborted = false;

 private:
  void ResetRunState();
  bool PromptForFixFile();
  void BeginRun();
  void PreScanEmptyTemp();
  void MainLoop();
  void RunSection(size_t sectionIndex);
  void Complete();
  void OpenLogInNotepad();
  void SaveLines(const LineList& lines, wview path, wview failMessage);
};

}  // namespace zorva
