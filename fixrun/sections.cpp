#include "fixrun/sections.h"

#include "app/ufrmMain.h"

namespace zorva {

const std::array<SectionEntry, 5>& SectionTable() {
  static const std::array<SectionEntry, 5> table = {{
      {u":PROCESSES", u"========== PROCESSES ==========", &MakeProcessesSection},
      {u":SERVICES", u"========== SERVICES/DRIVERS ==========", &MakeServicesSection},
      {u":REG", u"========== REGISTRY ==========", &MakeRegSection},
      {u":FILES", u"========== FILES ==========", &MakeFilesSection},
      {u":COMMANDS", u"========== COMMANDS ==========", &MakeCommandsSection},
  }};
  return table;
}

std::array<SectionFactory, 5> DefaultSectionFactories() {
  std::array<SectionFactory, 5> f{};
  for (size_t i = 0; i < f.size(); ++i) f[i] = SectionTable()[i].make;
  return f;
}

void ConsumeSection::HandleLine(TfrmMain& form) { form.ConsumeLine(); }

}  // namespace zorva
