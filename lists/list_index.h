// A hash set kept beside a built-in list. The no-move list is asked about
// every item of a folder walk and the Windows files list about every running
// process, so a look-up costs one hash instead of a scan of the list.
#pragma once
#include <cstddef>
#include <functional>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "base/text.h"

namespace zorva {

class ListIndex {
 public:
  // Indexes the entries of `list` as they are now. Build again after the
  // list was changed in place (same storage, same length): that change is
  // not noticed.
  void Build(const std::vector<wstr>& list);

  // Whether `key` equals an entry of `list`, whole string and exact. The
  // index answers when it was built for this list; a list that was replaced,
  // resized or never indexed is scanned instead.
  bool Contains(const std::vector<wstr>& list, wview key) const;

 private:
  struct Hash {
    using is_transparent = void;
    size_t operator()(wview s) const { return std::hash<wview>{}(s); }
  };
  std::unordered_set<wstr, Hash, std::equal_to<>> set_;
  const wstr* data_ = nullptr;
  size_t size_ = 0;
};

}  // namespace zorva
