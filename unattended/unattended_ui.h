// The UI port of a run with no one at the screen: every message box takes the
// answer that changes least (no reboot unless /reboot allows it, no CleanUp!,
// no file to open) and is recorded; status, progress and pumping go to the
// window when there is one (nothing with /quiet).
#pragma once
#include <vector>

#include "platform/ui_port.h"

namespace zorva {

class UnattendedUi final : public UiPort {
 public:
  struct Shown {
    wstr text;
    MsgIcon icon;
    MsgButtons buttons;
    MsgAnswer answer;
  };

  // `window` may be null: nothing is drawn. `allowReboot`: the completion's
  // question whether to reboot now is answered Yes.
  UnattendedUi(UiPort* window, bool allowReboot) : window_(window), allowReboot_(allowReboot) {}

  // The answer that changes least: the only button of a box with one, No to
  // every Yes/No question (Yes to the reboot question when allowed).
  static MsgAnswer LeastChange(wview text, MsgButtons buttons, bool allowReboot);

  void SetStatus(wview text) override;
  void SetProgress(int position) override;
  int Progress() override { return window_ ? window_->Progress() : progress_; }
  void PumpMessages() override;
  void Repaint() override;
  MsgAnswer Message(wview text, MsgIcon icon, MsgButtons buttons) override;
  std::optional<wstr> OpenFile(const OpenDialogOptions& options) override { return std::nullopt; }
  // The window's default: the check box starts ticked.
  bool UnregisterChecked() override { return window_ ? window_->UnregisterChecked() : true; }
  void Set64BitChecked(bool checked) override;
  bool Is64BitChecked() override { return window_ ? window_->Is64BitChecked() : checked64_; }
  void Terminate() override { terminated_ = true; }
  void SetLabelPanelHeight(int designPixels) override;

  const std::vector<Shown>& Messages() const { return shown_; }
  bool Terminated() const { return terminated_; }

 private:
  UiPort* window_;
  bool allowReboot_;
  bool terminated_ = false;
  bool checked64_ = false;
  int progress_ = 0;
  std::vector<Shown> shown_;
};

}  // namespace zorva
