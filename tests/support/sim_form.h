// A main form on a fresh simulated machine, for scenario tests.
#pragma once
#include <memory>

#include "app/ufrmMain.h"
#include "fixrun/sections.h"
#include "platform/sim/sim_machine.h"

namespace zorva::testing {

struct SimForm {
  explicit SimForm(sim::MachineOptions options = {}) : machine(options), form(machine.platform()) {}

  // Puts the script into the fix editor and presses "Dravo!".
  void Run(const std::vector<wstr>& script) {
    form.Memo4.SetLines(script);
    form.btnDravoClick();
  }
  std::vector<wstr> Results() const { return form.Memo3.Lines(); }
  // Every section consumes its lines without output: tests of the script's
  // general syntax stay independent of what the sections do.
  void QuietSections() {
    for (auto& make : form.sectionFactories)
      make = []() -> std::unique_ptr<SectionHandler> { return std::make_unique<ConsumeSection>(); };
  }

  sim::SimMachine machine;
  TfrmMain form;
};

}  // namespace zorva::testing
