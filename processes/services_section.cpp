// The :Services section: one service or driver name per line, stopped and
// removed, two result lines each.
#include "state/form_state.h"
#include "backup/undo_hooks.h"
#include "fixrun/sections.h"
#include "processes/uServiceUtils.h"

namespace zorva {
namespace {

class ServicesSection final : public SectionHandler {
 public:
  void HandleLine(FormState& form) override {
    const wstr name = Trim(form.Memo4.Front());
    if (name.empty()) {
      form.ConsumeLine();
      return;
    }
    form.StatusAndPump(u"Deleting Service " + name + u"...");
    // The service's configuration goes into the undo record before anything is stopped.
    RecordKeyDeletion(form, hkey::kLocalMachine, u"SYSTEM\\CurrentControlSet\\Services\\" + name, false);
    RecordKeyDeletion(form, hkey::kLocalMachine, u"SYSTEM\\CurrentControlSet\\Enum\\Root\\LEGACY_" + Upper(name), false);
    RecordNotUndoable(form, u"Service " + name + u" stopped (the undo registers it again, without starting it).");
    form.AddResult(StopService(form, u"", name));
    form.AddResult(RemoveService(form, name));
    form.ConsumeLine();
  }
};

}  // namespace

std::unique_ptr<SectionHandler> MakeServicesSection() { return std::make_unique<ServicesSection>(); }

}  // namespace zorva
