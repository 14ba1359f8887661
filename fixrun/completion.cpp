// The end of a fix run: closing lines, log and restore files, the zip step,
// the reboot decision and the log in Notepad.
#include "fixrun/completion.h"

#include "state/form_state.h"
#include "state/product.h"
#include "files/uFileUtils.h"
#include "fixrun/zip_step.h"
#include "processes/uProcessUtils.h"
#include "unattended/run_record.h"

namespace zorva {
namespace {

// The file is encoded and written a piece at a time: a big run's log held
// whole as bytes beside its lines would add half again to the run's peak.
constexpr size_t kSaveChunkBytes = 256 * 1024;

bool WriteLines(FilesPort& files, const LineList& lines, wview path) {
  auto created = files.CreateForWrite(path);
  if (!created) return false;
  FileHandle file(&files, *created);
  std::vector<uint8_t> chunk(kSaveChunkBytes);
  size_t used = 0;
  chunk[used++] = 0xFF;
  chunk[used++] = 0xFE;
  auto flush = [&] {
    const bool ok = used == 0 || files.WriteChunk(file.get(), chunk.data(), uint32_t(used)).ok();
    used = 0;
    return ok;
  };
  auto put = [&](char16_t c) {
    if (used + 2 > chunk.size() && !flush()) return false;
    chunk[used++] = static_cast<uint8_t>(c & 0xFF);
    chunk[used++] = static_cast<uint8_t>(c >> 8);
    return true;
  };
  for (size_t i = 0; i < lines.Count(); ++i) {
    for (char16_t c : lines[i])
      if (!put(c)) return false;
    if (!put(u'\r') || !put(u'\n')) return false;
  }
  return flush();
}

}  // namespace

void SaveLines(const Platform& p, const LineList& lines, wview path, wview failMessage) {
  // A write failing half-way leaves what was written: nothing is lost, and the message says so.
  if (!WriteLines(p.files, lines, path))
    p.ui.Message(failMessage, MsgIcon::Error, MsgButtons::Ok);
}

namespace {

// The run's JSON record, once the reboot decision is taken: it holds the exit code.
void FinishRecord(FormState& form) {
  form.runCompleted = true;
  (void)WriteRunRecord(form);
}

void OpenLogInNotepad(const FormState& form) {
  const Platform& p = form.p;
  p.ui.Message(u"Fix Complete! Click Ok to open the fix log.", MsgIcon::Information, MsgButtons::Ok);
  // No one is at the screen of an unattended run: no Notepad.
  if (form.unattended) return;
  // Nothing is reported when Notepad cannot be started. The program started
  // elevated comes from the Windows folder the system reports, never from
  // one an environment variable names.
  if (!form.reportedWindowsDir.empty())
    (void)p.system.ShellExecute(u"open", form.reportedWindowsDir + u"\\notepad.exe", form.runFolder + u".log",
                                showcmd::kNormal);
}

}  // namespace

void CompleteRun(FormState& form) {
  const Platform& p = form.p;
  auto& undo = form.undo;
  if (undo && undo->Failures())
    form.AddResult(u"Error: " + FromUtf8(std::to_string(undo->Failures())) +
                   u" changes could not be written to the undo record; their items are in the run folder.");
  p.ui.SetStatus(u"Processing complete!");
  form.AddResult(u" ");
  form.AddResult(wstr(kCaption) + u" log created on " + form.runStamp);

  // The record belongs to this run: what happens later (CleanUp!, a second
  // Dravo! before the next stamp) must not reopen it and keep it open.
  if (undo) undo->Close();
  undo.reset();
  p.ui.SetStatus(u"Creating log file...");
  SaveLines(p, form.Memo3, form.runFolder + u".log", u"Error creating Log file!");
  SaveLines(p, form.MemoRestore, form.runFolder + u".res", u"Error creating Restore file!");

  if (form.zipRequested && DirectoryExists(p.files, form.runFolder)) {
    // What the archive misses goes into the log too.
    const std::vector<wstr> zipLines = ZipRunFolder(form);
    for (const wstr& line : zipLines) form.AddResult(line);
    if (!zipLines.empty()) SaveLines(p, form.Memo3, form.runFolder + u".log", u"Error creating Log file!");
  }

  form.userHives.clear();
  p.ui.SetStatus(u"Processing complete!");
  p.ui.PumpMessages();

  const wstr rebootText = u"The system requires a reboot to finish removing files.\r\r";
  if (form.rebootNeeded && (form.allProcessesKilled || form.explorerKilled || form.replacePending)) {
    p.ui.Message(rebootText + u"Click Yes to reboot the system.", MsgIcon::Information, MsgButtons::Yes);
    // The outcome of both calls is ignored; if no reboot happens the run just ends.
    SetPrivilege(p, p.processes.CurrentProcess(), u"SeShutdownPrivilege", true);
    form.rebootStarted = p.system.ExitWindows(ewx::kReboot).ok();
    FinishRecord(form);
    return;
  }
  if (form.rebootNeeded &&
      p.ui.Message(rebootText + u"Do you want to reboot now?", MsgIcon::Confirmation, MsgButtons::YesNo) ==
          MsgAnswer::Yes) {
    SetPrivilege(p, p.processes.CurrentProcess(), u"SeShutdownPrivilege", true);
    form.rebootStarted = p.system.ExitWindows(ewx::kReboot).ok();
    FinishRecord(form);
    return;
  }
  FinishRecord(form);
  OpenLogInNotepad(form);
}

}  // namespace zorva
