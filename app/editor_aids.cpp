// The fix editor's aids: the label panel and a fix file dropped on the editor.
#include "app/editor_aids.h"

#include "app/ufrmMain.h"

namespace zorva {

uint32_t EditorDropEffect(uint32_t offered, bool ctrlShift) {
  if (ctrlShift && (offered & dropeffect::kLink)) return dropeffect::kLink;
  if (offered & dropeffect::kCopy) return dropeffect::kCopy;
  if (offered & dropeffect::kLink) return dropeffect::kLink;
  return dropeffect::kNone;
}

void TfrmMain::JvTransparentButton1Click() {
  pnlFilesTopHeight = pnlFilesTopHeight == filesTopHeight ? kLabelPanelOpenHeight : filesTopHeight;
  p.ui.SetLabelPanelHeight(pnlFilesTopHeight);
  p.ui.Repaint();
}

void TfrmMain::LabelDblClick(int labelIndex) {
  if (labelIndex < 0 || labelIndex >= kLabelLineCount) return;
  Memo4.Append(kLabelLines[labelIndex]);
}

void TfrmMain::DropFileTarget1Drop(const std::vector<wstr>& files, uint32_t& effect) {
  // A move would let the source delete its file once we took it.
  if (effect == dropeffect::kMove) effect = dropeffect::kNone;
  if (files.empty()) return;
  const wstr& first = files.front();
  if (Upper(first).find(u"FIX.TXT") == wstr::npos) {
    p.ui.Message(u"Not a valid fix file!", MsgIcon::Error, MsgButtons::Ok);
    return;
  }
  (void)LoadFixFile(first);
}

}  // namespace zorva
