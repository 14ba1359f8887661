// The contract every section's handler follows.
#pragma once
#include <cstddef>
#include <memory>

namespace zorva {

class FormState;

// A handler lives for one occurrence of its section. The section loop hands it
// the first line of the fix editor whenever that line neither begins with ":"
// nor is empty after trimming; HandleLine acts on it and deletes it (and any
// further lines that belong to the same item).
class SectionHandler {
 public:
  virtual ~SectionHandler() = default;
  virtual void HandleLine(FormState& form) = 0;
  // After the section's last line (the next header or the end of the script).
  virtual void End(FormState& form) {}
};

using SectionFactory = std::unique_ptr<SectionHandler> (*)();

// The five sections of the fix script, then :Restore, which undoes earlier runs.
inline constexpr size_t kSectionCount = 6;

}  // namespace zorva
