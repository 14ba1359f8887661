/*
 * Implements a UI port with no one at the screen: each message box is answered by LeastChange and
 * recorded in shown_, where RunUnattended later reads the error boxes, and drawing calls go to the
 * window only when one was given.
 */
#include "unattended/unattended_ui.h"

namespace zorva {

MsgAnswer UnattendedUi::LeastChange(wview text, MsgButtons buttons, bool allowReboot) {
  switch (buttons) {
    case MsgButtons::Ok: return MsgAnswer::Ok;
    case MsgButtons::Yes: return MsgAnswer::Yes;
    case MsgButtons::Abort: return MsgAnswer::Abort;
    case MsgButtons::YesNo:
      // rfind at position 0 is a prefix test, so only a question that starts with the reboot
      // phrase gets Yes, and only when reboot is allowed.
      return allowReboot && text.rfind(u"The system requires a reboot", 0) == 0 ? MsgAnswer::Yes : MsgAnswer::No;
  }
  // Any other button set is answered Closed.
  return MsgAnswer::Closed;
}

void UnattendedUi::SetStatus(wview text) {
  if (window_) window_->SetStatus(text);
}

void UnattendedUi::SetProgress(int position) {
  // Kept even with a window, so Progress() has a value when window_ is null.
  progress_ = position;
  if (window_) window_->SetProgress(position);
}

void UnattendedUi::PumpMessages() {
  if (window_) window_->PumpMessages();
}

void UnattendedUi::Repaint() {
  if (window_) window_->Repaint();
}

MsgAnswer UnattendedUi::Message(wview text, MsgIcon icon, MsgButtons buttons) {
  const MsgAnswer answer = LeastChange(text, buttons, allowReboot_);
  shown_.push_back({wstr(text), icon, buttons, answer});
  return answer;
}

void UnattendedUi::Set64BitChecked(bool checked) {
  checked64_ = checked;
  if (window_) window_->Set64BitChecked(checked);
}

void UnattendedUi::SetLabelPanelHeight(int designPixels) {
  if (window_) window_->SetLabelPanelHeight(designPixels);
}

}  // namespace zorva
