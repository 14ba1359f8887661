// The post-reboot report: the program started once from RunOnce retries what
// the reboot book holds, appends the outcome to the recording run's log and ends.
#include <algorithm>
#include <memory>

#include "fixrun/post_reboot.h"

#include "state/form_state.h"
#include "backup/undo_record.h"
#include "fixrun/completion.h"
#include "fixrun/explorer_settings.h"
#include "fixrun/interpreter.h"
#include "files/move_delete.h"
#include "files/uFileUtils.h"
#include "fixrun/reboot_book.h"
#include "registry/reg_section.h"
#include "registry/uRegUtils.h"
#include "unattended/run_record.h"

namespace zorva {
namespace {

std::vector<wstr> SplitAt(wview text, char16_t separator) {
  std::vector<wstr> parts;
  size_t start = 0;
  for (size_t at; (at = text.find(separator, start)) != wview::npos; start = at + 1)
    parts.emplace_back(text.substr(start, at - start));
  parts.emplace_back(text.substr(start));
  return parts;
}

// One registry record of the book (":HKEY_LOCAL_MACHINE|key|name||", the root
// part with "64bit-" for the native view), deleted again.
void RetryRegistryRecord(FormState& form, const wstr& record) {
  std::vector<wstr> fields = SplitAt(record, u'|');
  fields.resize(std::max<size_t>(fields.size(), 4));
  const wstr& rootPart = fields[0];
  form.use64BitView = rootPart.find(u"64bit") != wstr::npos;
  const size_t hk = Upper(rootPart).find(u"HK");
  const wstr rootName = hk == wstr::npos ? rootPart : rootPart.substr(hk);
  const RawHandle root = RootKeyFromName(rootName);
  // An unknown root would fall back on HKEY_LOCAL_MACHINE: a damaged record
  // must not delete a machine key of that name.
  if (!EqualsCI(RegRootName(root), rootName)) {
    form.AddResult(u"Invalid registry record <" + record + u">: no such root key, nothing was deleted.");
    return;
  }
  DeleteKeyOrValue(form, root, rootName, fields[1], fields[2]);
}

}  // namespace

void RunPostRebootReport(FormState& form) {
  const Platform& p = form.p;
  form.unicodeNamesOnly = false;
  form.postRebootReport = true;
  form.runFolder = RegReadString(p, hkey::kLocalMachine, kBookKey, u"FixFolder");

  form.AddResult(u"");
  form.AddResult(u"Files moved on Reboot...");
  std::vector<wstr> items;
  (void)RegListValueNames(p, hkey::kLocalMachine, kBookFilesKey, items);
  // Each item goes into the run folder of the run that left it waiting (two
  // runs may have come before one reboot), in the book's order within it.
  const wstr fixFolder = form.runFolder;
  std::vector<std::pair<wstr, std::vector<wstr>>> byRun;
  for (const wstr& item : items) {
    const wstr named = RegReadString(p, hkey::kLocalMachine, kBookFilesKey, item);
    const wstr run = BookItemRunFolder(form, named.rfind(u"Reg Error", 0) == 0 ? wstr() : named, fixFolder);
    auto it = std::find_if(byRun.begin(), byRun.end(), [&](const auto& r) { return EqualsCI(r.first, run); });
    if (it == byRun.end()) it = byRun.insert(byRun.end(), {run, {}});
    it->second.push_back(item);
  }
  for (const auto& [run, runItems] : byRun) {
    form.runFolder = run;
    form.storedPlaces.clear();
    // What moves now is added to the record of that run: a file locked at
    // fix time was recorded without its hash, and only now can it be read.
    // Without that record the moves go on all the same.
    form.undo = std::make_unique<UndoRecord>(p.files, run);
    if (!form.undo->Continue()) form.undo.reset();
    for (const wstr& item : runItems) {
      if (FileExists(p.files, item))
        MoveFileAndReport(form, item, false);
      else if (DirectoryExists(p.files, item))
        MoveFolderAndReport(form, IncludeTrailingBackslash(item), false);
      else
        form.AddResult(u"File " + item + u" not found!");
    }
    // The registry retries were recorded, with their exports, when they first failed.
    form.undo.reset();
  }
  // The report's lines go to the log of the book's own run.
  form.runFolder = fixFolder;

  form.AddResult(u"");
  form.AddResult(u"Registry entries deleted on Reboot...");
  std::vector<wstr> records;
  (void)RegListValueNames(p, hkey::kLocalMachine, kBookRegKey, records);
  for (const wstr& record : records) RetryRegistryRecord(form, record);

  const uint32_t oldMode = p.system.SetErrorMode(errmode::kFailCriticalErrors);
  const wstr logPath = form.runFolder + u".log";
  LineList log;
  bool readable = true;
  if (FileExists(p.files, logPath)) {
    auto text = ReadTextFile(p, logPath);
    readable = text.has_value();
    if (text) log.SetLines(SplitLines(*text));
  }
  // A log that exists but cannot be read is not overwritten with the report
  // alone: the run's own lines would be lost.
  if (readable) {
    for (size_t i = 0; i < form.Memo3.Count(); ++i) log.Append(form.Memo3[i]);
    SaveLines(p, log, logPath, u"Error creating Log file!");
    // The run's JSON record gains the report's lines and what became of the items that waited.
    (void)UpdateRunRecordAfterReboot(form);
  } else {
    p.ui.Message(u"Error creating Log file!", MsgIcon::Error, MsgButtons::Ok);
  }

  // The book is consumed: the next logon starts nothing.
  const wstr zorva = kBookKey;
  (void)RegDeleteKeyTree(p, hkey::kLocalMachine, zorva + u"\\", u"Files");
  (void)RegDeleteKeyTree(p, hkey::kLocalMachine, zorva + u"\\", u"Reg");
  (void)RegRemoveValue(p, hkey::kLocalMachine, kBookKey, u"FixFolder");

  RestoreMarkedExplorerSettings(p);

  if (!form.unattended && !form.reportedWindowsDir.empty())  // the system's own folder, not %SYSTEMROOT%
    (void)p.system.ShellExecute(u"open", form.reportedWindowsDir + u"\\notepad.exe", logPath, showcmd::kNormal);
  (void)p.system.SetErrorMode(oldMode);
  p.ui.Terminate();
}

}  // namespace zorva
