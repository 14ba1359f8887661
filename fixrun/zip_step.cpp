#include "fixrun/zip_step.h"

#include "state/form_state.h"
#include "backup/zip_writer.h"
#include "files/uFileUtils.h"

namespace zorva {

void ZipRunFolder(FormState& form) {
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
    // A failure inside the writer is not reported: the archive holds what
    // could be read and is closed in every case.
    (void)ZipFolder(p.files, p.system, form.runFolder, form.runFolder + u".zip");
  }
  p.ui.SetStatus(u"Zip operation complete!");
  p.system.SetErrorMode(oldMode);
}

}  // namespace zorva
