// A main form on a fresh simulated machine, for scenario tests.
#pragma once
#include <memory>

#include <gtest/gtest.h>

#include "app/ufrmMain.h"
#include "fixrun/sections.h"
#include "platform/sim/sim_machine.h"
#include "unattended/outcomes.h"

namespace zorva::testing {

struct SimForm {
  explicit SimForm(sim::MachineOptions options = {}) : machine(options), form(machine.platform()) {}
  // Every result line the scenario produced must have an outcome in the
  // table of result lines: a line added to the program without one fails the
  // test that first shows it. (Sections a test put in write what it likes.)
  ~SimForm() {
    for (const auto& make : form.sectionFactories)
      if (make) return;
    const std::vector<ClassifiedLine> classes = ClassifyResultLines(form.Memo3);
    for (size_t i = 0; i < classes.size(); ++i)
      if (!classes[i].known) ADD_FAILURE() << "result line without an outcome: " << ToUtf8(form.Memo3[i]);
  }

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
