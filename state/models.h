// The controls whose content the core works on, held as models; the window
// follows them at pump time.
#pragma once
#include "base/line_list.h"

namespace zorva {

struct FormModels {
  LineList Memo4;        // fix editor
  LineList Memo3;        // results pane
  LineList MemoRestore;  // restore list
};

}  // namespace zorva
