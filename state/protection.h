// The built-in protection lists, loaded once at start-up, with the hash
// indexes that answer look-ups in them.
#pragma once
#include <vector>

#include "base/text.h"
#include "lists/list_index.h"

namespace zorva {

struct ProtectionLists {
  std::vector<wstr> wlbNoMoveList;
  std::vector<wstr> wlbMSFilesWhiteList;
  std::vector<wstr> wlbPurity;
  std::vector<wstr> wlbCleanupList;
  ListIndex noMoveIndex, msFilesIndex;  // hash look-ups beside wlbNoMoveList and wlbMSFilesWhiteList
};

}  // namespace zorva
