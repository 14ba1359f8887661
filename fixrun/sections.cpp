/*
 * Holds the table against which MainLoop matches each trimmed, upper-cased header by index, and a
 * handler that only consumes lines.
 */
#include "fixrun/sections.h"

#include "state/form_state.h"

namespace zorva {

const std::array<SectionEntry, kSectionCount>& SectionTable() {
  // It is built once, on first call. A non-null form.sectionFactories entry at the same index
  // replaces an entry's factory.
  static const std::array<SectionEntry, kSectionCount> table = {{
      {u":PROCESSES", u"========== PROCESSES ==========", &MakeProcessesSection},
      {u":SERVICES", u"========== SERVICES/DRIVERS ==========", &MakeServicesSection},
      {u":REG", u"========== REGISTRY ==========", &MakeRegSection},
      {u":FILES", u"========== FILES ==========", &MakeFilesSection},
      {u":COMMANDS", u"========== COMMANDS ==========", &MakeCommandsSection},
      {u":RESTORE", u"========== RESTORE ==========", &MakeRestoreSection},
  }};
  return table;
}

// RunSectionBody consumes a line only when the count is unchanged, so this line is never consumed
// twice.
void ConsumeSection::HandleLine(FormState& form) { form.ConsumeLine(); }

}  // namespace zorva
