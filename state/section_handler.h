// The contract every section's handler follows.
#pragma once
#include <cstddef>
#include <memory>

#include "base/text.h"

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
  // A line of the section refused before it reached HandleLine (it holds
  // U+0000). A handler whose later lines build on earlier ones forgets what
  // this line would have set.
  virtual void Refused(FormState& form, wview line) {}
};

using SectionFactory = std::unique_ptr<SectionHandler> (*)();

// The five sections of the fix script, then :Restore, which undoes earlier runs.
inline constexpr size_t kSectionCount = 6;

}  // namespace zorva
