#include "fixrun/zip_step.h"

#include "app/ufrmMain.h"
#include "files/uFileUtils.h"

namespace zorva {

void ZipRunFolder(TfrmMain& form) {
  auto& p = form.p;
  // No system dialog for a drive that is not ready while the archive is written.
  const uint32_t oldMode = p.system.SetErrorMode(errmode::kFailCriticalErrors);
  p.ui.SetStatus(u"Zipping moved files...");
  p.ui.Repaint();
  const wstr log = form.runFolder + u".log";
  if (!FileExists(p.files, log)) {
    p.ui.Message(u"Move log file not found.", MsgIcon::Error, MsgButtons::Ok);
  } else if (!DirectoryExists(p.files, form.runFolder)) {
    p.ui.Message(u"Move folder not found.", MsgIcon::Error, MsgButtons::Ok);
  } else {
    const wstr stamp = ExtractFileName(form.runFolder);
    (void)p.files.CopyFile(log, form.runFolder + u"\\" + stamp + u".log", false);
    // The archive writer arrives with the [ZIPFILES] command.
  }
  p.ui.SetStatus(u"Zip operation complete!");
  p.system.SetErrorMode(oldMode);
}

}  // namespace zorva
