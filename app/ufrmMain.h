// The main form: it owns the program's state (its named parts are in state/)
// and keeps the events. The Win32 window (or a test) forwards its events here;
// each event calls the core in one line, and the form reaches Windows only
// through the ports it was given.
#pragma once
#include <cstdint>
#include <optional>
#include <vector>

#include "base/text.h"
#include "platform/platform.h"
#include "state/form_state.h"
#include "state/product.h"

namespace zorva {

class TfrmMain : public FormState {
 public:
  explicit TfrmMain(const Platform& platform) : FormState(platform) {}

  // Events.
  void FormCreate();
  void FormDestroy();
  void btnDravoClick();
  // "Preview": the editor's script run as Dravo! would run it, over a view
  // of the machine that keeps every change to itself.
  void btnPreviewClick();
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

  // Label panel: its design height (kept at start-up) and its height now.
  int filesTopHeight = 0;
  int pnlFilesTopHeight = 0;
};

}  // namespace zorva
