// The end of a fix run: closing lines, log and restore files, the zip step,
// the reboot decision and the log in Notepad.
#include "app/ufrmMain.h"
#include "files/uFileUtils.h"
#include "fixrun/zip_step.h"
#include "processes/uProcessUtils.h"

namespace zorva {
namespace {

// The file's bytes straight from the pane's lines: a copy of the lines on the
// way would double what a big run's log costs in memory.
std::vector<uint8_t> EncodeLines(const LineList& lines) {
  size_t units = 0;
  for (size_t i = 0; i < lines.Count(); ++i) units += lines[i].size() + 2;
  std::vector<uint8_t> out;
  out.reserve(2 + units * 2);
  out.push_back(0xFF);
  out.push_back(0xFE);
  auto put = [&](char16_t c) {
    out.push_back(static_cast<uint8_t>(c & 0xFF));
    out.push_back(static_cast<uint8_t>(c >> 8));
  };
  for (size_t i = 0; i < lines.Count(); ++i) {
    for (char16_t c : lines[i]) put(c);
    put(u'\r');
    put(u'\n');
  }
  return out;
}

}  // namespace

void TfrmMain::SaveLines(const LineList& lines, wview path, wview failMessage) {
  if (!p.files.WriteFile(path, EncodeLines(lines)).ok())
    p.ui.Message(failMessage, MsgIcon::Error, MsgButtons::Ok);
}

void TfrmMain::OpenLogInNotepad() {
  p.ui.Message(u"Fix Complete! Click Ok to open the fix log.", MsgIcon::Information, MsgButtons::Ok);
  // Nothing is reported when Notepad cannot be started.
  (void)p.system.ShellExecute(u"open", windowsDir + u"\\notepad.exe", runFolder + u".log",
                              showcmd::kNormal);
}

void TfrmMain::Complete() {
  p.ui.SetStatus(u"Processing complete!");
  AddResult(u" ");
  AddResult(wstr(kCaption) + u" log created on " + runStamp);

  p.ui.SetStatus(u"Creating log file...");
  SaveLines(Memo3, runFolder + u".log", u"Error creating Log file!");
  SaveLines(MemoRestore, runFolder + u".res", u"Error creating Restore file!");

  if (zipRequested && DirectoryExists(p.files, runFolder)) ZipRunFolder(*this);

  userHives.clear();
  p.ui.SetStatus(u"Processing complete!");
  p.ui.PumpMessages();

  const wstr rebootText = u"The system requires a reboot to finish removing files.\r\r";
  if (rebootNeeded && (allProcessesKilled || explorerKilled || replacePending)) {
    p.ui.Message(rebootText + u"Click Yes to reboot the system.", MsgIcon::Information, MsgButtons::Yes);
    // The outcome of both calls is ignored; if no reboot happens the run just ends.
    SetPrivilege(p, p.processes.CurrentProcess(), u"SeShutdownPrivilege", true);
    (void)p.system.ExitWindows(ewx::kReboot);
    return;
  }
  if (rebootNeeded &&
      p.ui.Message(rebootText + u"Do you want to reboot now?", MsgIcon::Confirmation, MsgButtons::YesNo) ==
          MsgAnswer::Yes) {
    SetPrivilege(p, p.processes.CurrentProcess(), u"SeShutdownPrivilege", true);
    (void)p.system.ExitWindows(ewx::kReboot);
    return;
  }
  OpenLogInNotepad();
}

}  // namespace zorva
