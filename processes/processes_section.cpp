// The :Processes section: one process image name per line, or a kill-all
// request ("KILLALLPROCESSES" anywhere in the line), which runs once per run.
#include "state/form_state.h"
#include "backup/undo_hooks.h"
#include "fixrun/sections.h"
#include "processes/uProcessUtils.h"

namespace zorva {
namespace {

class ProcessesSection final : public SectionHandler {
 public:
  void HandleLine(FormState& form) override {
    const wstr name = Trim(form.Memo4.Front());
    if (name.empty()) {
      form.ConsumeLine();
      return;
    }
    const wstr upper = Upper(name);
    if (upper.find(u"KILLALLPROCESSES") != wstr::npos) {
      // Once per run: a later request, or one after the [EMPTYTEMP] pre-scan, is consumed silently.
      if (!form.allProcessesKilled) {
        KillAllProcessesForRun(form);
      }
      form.ConsumeLine();
      return;
    }
    form.StatusAndPump(u"Stopping Process " + name + u"...");
    // Set whatever the outcome: the completion insists on the reboot then.
    if (upper == u"EXPLORER.EXE") form.explorerKilled = true;
    RecordNotUndoable(form, u"Process " + name + u" stopped.");
    form.AddResult(KillProcessByName(form, name));
    form.ConsumeLine();
  }
};

}  // namespace

std::unique_ptr<SectionHandler> MakeProcessesSection() { return std::make_unique<ProcessesSection>(); }

}  // namespace zorva
