#include "fixrun/sections.h"

#include "app/ufrmMain.h"

namespace zorva {

const std::array<SectionEntry, kSectionCount>& SectionTable() {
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

std::array<SectionFactory, kSectionCount> DefaultSectionFactories() {
  std::array<SectionFactory, kSectionCount> f{};
  for (size_t i = 0; i < f.size(); ++i) f[i] = SectionTable()[i].make;
  return f;
}

void ConsumeSection::HandleLine(TfrmMain& form) { form.ConsumeLine(); }

}  // namespace zorva
