#include "cleanup/cleanup.h"

#include "state/form_state.h"
#include "fixrun/explorer_settings.h"
#include "fixrun/reboot_book.h"
#include "files/move_delete.h"
#include "files/uFileUtils.h"
#include "processes/uServiceUtils.h"
#include "registry/uRegUtils.h"

namespace zorva {
namespace {

constexpr char16_t kToolsKey[] = u"Software\\Tolvane Tools";

bool Contains(wview hay, wview needle) { return hay.find(needle) != wview::npos; }

// One row of the cleanup list, handled in delete mode.
void CleanupRow(FormState& form, const std::vector<wstr>& folders, wview listRow) {
  wstr row = Trim(listRow);
  const size_t comment = row.find(u'<');
  if (comment != wstr::npos) {
    if (Contains(row, u"delete service")) {
      const wstr service = TrimRight(wview(row).substr(0, comment));
      form.AddResult(StopService(form, u"", service));
      form.AddResult(RemoveService(form, service));
      return;
    }
    row = TrimRight(wview(row).substr(0, comment));
  }
  if (Contains(row, u"[nobackups]")) return;
  if (Contains(row, u"[deleteself]")) {
    // The running program's file refuses at once: it is scheduled for the boot.
    MoveFileAndReport(form, form.exeDir + u"\\" + form.exeName, true);
    return;
  }
  if (row.empty()) return;
  if (row.back() == u'\\') {
    if (DirectoryExists(form.p.files, row))
      MoveFolderAndReport(form, row, true);
    else
      form.AddResult(u"Folder " + row + u" not found.");
    return;
  }
  bool any = false;
  for (const wstr& folder : folders) {
    form.itemFound = false;
    any = MoveMatchesAndReport(form, folder, row, false, true, false, kNoAgeLimit) || any;
  }
  if (!any) form.AddResult(u"File/Folder " + row + u" not found.");
}

}  // namespace

std::vector<wstr> CleanupSearchFolders(const Environment& env) {
  return {env.systemDrive + u"\\",
          env.exeDrive + u"\\",
          env.allUsersProfileDir + u"\\",
          env.desktopDir + u"\\",
          env.systemDir + u"\\Drivers\\",
          env.systemDir + u"\\",
          env.windowsDir + u"\\",
          env.exeDir + u"\\",
          env.userProfileDir + u"\\Local Settings\\Application Data\\"};
}

void RunCleanup(FormState& form) {
  const Platform& p = form.p;
  form.cleanupMode = true;
  form.rebootNeeded = false;
  if (p.ui.Message(u"Begin cleanup process?", MsgIcon::Confirmation, MsgButtons::YesNo) == MsgAnswer::Yes) {
    const std::vector<wstr> folders = CleanupSearchFolders(form);
    for (const wstr& row : form.wlbCleanupList) {
      form.PumpMessages();
      CleanupRow(form, folders, row);
    }
  }
  RestoreMarkedExplorerSettings(p);
  // The book goes with the key, and so does its RunOnce start: it would
  // start, at the next administrator's logon, a program that is gone or
  // going (the store's copy goes with the store, at the boot if it is held).
  if (RegKeyExists(p, hkey::kLocalMachine, kToolsKey))
    (void)RegDeleteKeyTree(p, hkey::kLocalMachine, u"Software\\", u"Tolvane Tools");
  if (RegValueExists(p, hkey::kLocalMachine, kRunOnceKey, u"Zorva") == u"True")
    (void)RegRemoveValue(p, hkey::kLocalMachine, kRunOnceKey, u"Zorva");
  if (form.rebootNeeded &&
      p.ui.Message(u"The system requires a reboot to finish removing files.\r\rDo you want to reboot now?",
                   MsgIcon::Confirmation, MsgButtons::YesNo) == MsgAnswer::Yes) {
    (void)p.system.EnablePrivilege(u"SeShutdownPrivilege");
    (void)p.system.ExitWindows(ewx::kReboot);
  }
}

}  // namespace zorva
