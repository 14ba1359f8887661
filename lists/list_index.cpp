/*
 * Hashes a list's strings and records its storage address and length, so Contains answers from the
 * set only for that same vector, scanning any other.
 */
#include "lists/list_index.h"

#include <algorithm>

namespace zorva {

void ListIndex::Build(const std::vector<wstr>& list) {
  set_.clear();
  set_.reserve(list.size());
  set_.insert(list.begin(), list.end());
  data_ = list.data();
  size_ = list.size();
}

bool ListIndex::Contains(const std::vector<wstr>& list, wview key) const {
  // An empty vector built with null data never matches, so it falls through to the scan.
  if (data_ != nullptr && list.data() == data_ && list.size() == size_) return set_.find(key) != set_.end();
  return std::find(list.begin(), list.end(), key) != list.end();
}

}  // namespace zorva
