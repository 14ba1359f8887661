// A preview: the same run as "Dravo!", over a view of the machine.
#include "fixrun/preview.h"

#include "backup/run_folder.h"
#include "fixrun/completion.h"
#include "fixrun/interpreter.h"
#include "platform/view/view_machine.h"
#include "state/form_state.h"
#include "unattended/run_record.h"

namespace zorva {

int RunPreview(FormState& form) {
  const Platform& p = form.p;
  FormState* preview = nullptr;
  view::ViewMachine machine(p, [&preview](wstr line) {
    if (preview) preview->AddResult(std::move(line));
  });
  FormState run(machine.platform());
  static_cast<Environment&>(run) = static_cast<const Environment&>(form);
  static_cast<ProtectionLists&>(run) = static_cast<const ProtectionLists&>(form);
  run.noMoveIndex.Build(run.wlbNoMoveList);
  run.msFilesIndex.Build(run.wlbMSFilesWhiteList);
  static_cast<ModeFlags&>(run) = static_cast<const ModeFlags&>(form);
  run.preview = true;
  run.runCompleted = run.rebootStarted = false;
  run.sectionFactories = form.sectionFactories;
  // The editor keeps its script: the preview consumes a copy.
  run.Memo4.SetLines(form.Memo4.Lines());
  preview = &run;

  // The results pane follows the preview's lines as they come.
  form.Memo3.SetLines({kPreviewFirstLine});
  uint64_t generation = run.Memo3.Generation();
  size_t shown = 0;
  auto follow = [&] {
    if (run.Memo3.Generation() != generation) {
      generation = run.Memo3.Generation();
      form.Memo3.SetLines({kPreviewFirstLine});
      shown = 0;
    }
    for (; shown < run.Memo3.Count(); ++shown) form.Memo3.Append(run.Memo3[shown]);
  };
  machine.ui.beforePump = follow;
  RunFix(run);
  follow();
  machine.ui.beforePump = nullptr;
  preview = nullptr;
  // Nothing was restarted: the view only kept the call.
  run.rebootStarted = false;

  const wstr stamp = run.runStamp.empty() ? FormatRunStamp(p.system.Now()) : run.runStamp;
  wstr why;
  const wstr folder = PreparePreviewFolder(p, p.system.ModulePath(), why);
  run.Memo3.SetLines(form.Memo3.Lines());
  if (folder.empty()) {
    form.AddResult(u"Preview: its log was not saved: " + why + u".");
    return RunExitCode(run, run.Memo3);
  }
  // A name already taken (a preview in the same second, or something put
  // there) is never written through: the log takes a numbered name.
  auto taken = [&](const wstr& path) {
    return p.files.GetAttributes(path).ok() || p.files.InspectItem(path, false).ok();
  };
  wstr log = folder + u"\\" + stamp + u".log";
  if (taken(log)) log = NumberedPlace(log, false, taken);
  const wstr base = log.substr(0, log.size() - 4);
  SaveLines(p, form.Memo3, log, u"Error creating Log file!");
  (void)WriteRunRecordTo(run, p.files, base + u".json");
  // As after a run, the log opens in Notepad from the Windows folder the system reports.
  if (!form.unattended && !form.reportedWindowsDir.empty())
    (void)p.system.ShellExecute(u"open", form.reportedWindowsDir + u"\\notepad.exe", log, showcmd::kNormal);
  return run.recordedExitCode;
}

}  // namespace zorva
