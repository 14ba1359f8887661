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

void ConsumeSection::HandleLine(TfrmMain& form) { form.ConsumeLine(); }

}  // namespace zorva
