// The window as the core sees it. The fix editor, the results pane and the
// restore list are models held by the main form; the window shows them and
// follows their changes when messages are pumped.
#pragma once
#include <optional>

#include "base/text.h"

namespace zorva {

enum class MsgIcon { None, Error, Information, Confirmation, Warning };
enum class MsgButtons { Ok, YesNo, Yes, Abort };
enum class MsgAnswer { Ok, Yes, No, Abort, Closed };

struct OpenDialogOptions {
  wstr title, filter, defaultName, defaultExt;
};

class UiPort {
 public:
  virtual ~UiPort() = default;
  // Sets the status bar text and repaints the status bar.
  virtual void SetStatus(wview text) = 0;
  virtual void SetProgress(int position) = 0;
  virtual int Progress() = 0;
  // Lets the message loop run once: the window stays responsive and the
  // controls catch up with the models.
  virtual void PumpMessages() = 0;
  // Repaints the whole window.
  virtual void Repaint() = 0;
  virtual MsgAnswer Message(wview text, MsgIcon icon, MsgButtons buttons) = 0;
  // The open-file dialog: the chosen path, or nothing when cancelled.
  virtual std::optional<wstr> OpenFile(const OpenDialogOptions& options) = 0;
  // State of the check box "Unregister Dll's and Ocx's".
  virtual bool UnregisterChecked() = 0;
  virtual void Set64BitChecked(bool checked) = 0;
  // State of the hidden check box chk64Bit; a window without it has it unticked.
  virtual bool Is64BitChecked() { return false; }
  // Asks the application to terminate once control returns to the message loop.
  virtual void Terminate() = 0;
  // Gives the label panel above the fix editor this height (design pixels;
  // 0 hides it). A window without the panel ignores it.
  virtual void SetLabelPanelHeight(int designPixels) {}
};

}  // namespace zorva
