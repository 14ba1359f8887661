// The five sections of a fix script and the contract their handlers follow.
#pragma once
#include <array>
#include <memory>

#include "base/text.h"

namespace zorva {

class TfrmMain;

// A handler lives for one occurrence of its section. The section loop hands it
// the first line of the fix editor whenever that line neither begins with ":"
// nor is empty after trimming; HandleLine acts on it and deletes it (and any
// further lines that belong to the same item).
class SectionHandler {
 public:
  virtual ~SectionHandler() = default;
  virtual void HandleLine(TfrmMain& form) = 0;
  // After the section's last line (the next header or the end of the script).
  virtual void End(TfrmMain& form) {}
};

using SectionFactory = std::unique_ptr<SectionHandler> (*)();

struct SectionEntry {
  const char16_t* compared;  // trimmed, upper-cased header
  const char16_t* banner;
  SectionFactory make;
};

// In the order the headers are compared.
// The five sections of the fix script, then :Restore, which undoes earlier runs.
inline constexpr size_t kSectionCount = 6;
const std::array<SectionEntry, kSectionCount>& SectionTable();
std::array<SectionFactory, kSectionCount> DefaultSectionFactories();

// Each section's handler, defined beside the section's code.
std::unique_ptr<SectionHandler> MakeProcessesSection();
std::unique_ptr<SectionHandler> MakeServicesSection();
std::unique_ptr<SectionHandler> MakeRegSection();
std::unique_ptr<SectionHandler> MakeFilesSection();
std::unique_ptr<SectionHandler> MakeCommandsSection();
std::unique_ptr<SectionHandler> MakeRestoreSection();  // backup/undo.cpp

// Hands the section's lines to `handler` until the next line that begins with
// ":" or the end of the script. An error that escapes the handler is reported
// as a result line naming the line, and the run goes on with the next line.
void RunSectionBody(TfrmMain& form, SectionHandler& handler);

// A handler for a section whose operations are not there yet: it consumes its
// lines without output.
class ConsumeSection : public SectionHandler {
 public:
  void HandleLine(TfrmMain& form) override;
};

}  // namespace zorva
