// The sections of a fix script: their headers, banners and handlers.
#pragma once
#include <array>
#include <memory>

#include "base/text.h"
#include "state/section_handler.h"

namespace zorva {

struct SectionEntry {
  const char16_t* compared;  // trimmed, upper-cased header
  const char16_t* banner;
  SectionFactory make;
};

// In the order the headers are compared: the five sections of the fix
// script, then :Restore, which undoes earlier runs.
const std::array<SectionEntry, kSectionCount>& SectionTable();

// Each section's handler, defined beside the section's code.
std::unique_ptr<SectionHandler> MakeProcessesSection();
std::unique_ptr<SectionHandler> MakeServicesSection();
std::unique_ptr<SectionHandler> MakeRegSection();
std::unique_ptr<SectionHandler> MakeFilesSection();
std::unique_ptr<SectionHandler> MakeCommandsSection();
std::unique_ptr<SectionHandler> MakeRestoreSection();  // restore/restore_section.cpp

// Hands the section's lines to `handler` until the next line that begins with
// ":" or the end of the script. An error that escapes the handler is reported
// as a result line naming the line, and the run goes on with the next line.
void RunSectionBody(FormState& form, SectionHandler& handler);

// A handler for a section whose operations are not there yet: it consumes its
// lines without output.
class ConsumeSection : public SectionHandler {
 public:
  void HandleLine(FormState& form) override;
};

}  // namespace zorva
