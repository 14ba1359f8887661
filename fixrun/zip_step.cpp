#include "fixrun/zip_step.h"

#include "state/form_state.h"
#include "backup/zip_writer.h"
#include "files/uFileUtils.h"

namespace zorva {

std::vector<wstr> ZipRunFolder(FormState& form) {
  auto& p = form.p;
  std::vector<wstr> lines;
  bool failed = false;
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
    // The archive holds what could be read and is closed in every case; what
    // it misses is said, so that no one takes it for a whole copy.
    const wstr archive = form.runFolder + u".zip";
    std::vector<wstr> leftOut;
    ZipOptions options;
    options.leftOut = &leftOut;
    const Status zipped = ZipFolder(p.files, p.system, form.runFolder, archive, options);
    for (const wstr& item : leftOut)
      lines.push_back(u"Error: " + item + u" was left out of the archive: its name is too long for a ZIP entry.");
    if (!zipped) {
      lines.push_back(u"Error: The archive " + archive + u" is incomplete (error " + ToW(zipped.code) + u").");
      failed = true;
    }
  }
  p.ui.SetStatus(failed ? u"Zip operation failed!" : u"Zip operation complete!");
  p.system.SetErrorMode(oldMode);
  return lines;
}

}  // namespace zorva
