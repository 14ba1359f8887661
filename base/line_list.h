// The lines of a multi-line text control, held as a model. The fix editor is
// consumed from the top and the results pane grows at the bottom, so both ends
// are O(1). `Generation` changes whenever the lines are replaced wholesale;
// `Popped` and `Count` let a view catch up incrementally.
#pragma once
#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

#include "base/text.h"

namespace zorva {

class LineList {
 public:
  size_t Count() const { return lines_.size(); }
  bool Empty() const { return lines_.empty(); }
  const wstr& operator[](size_t i) const { return lines_[i]; }
  const wstr& Front() const { return lines_.front(); }

  void Append(wstr line) { lines_.push_back(std::move(line)); }
  void PopFront() {
    lines_.pop_front();
    ++popped_;
  }
  void Clear() { SetLines({}); }
  void SetLines(std::vector<wstr> lines) {
    lines_.assign(std::make_move_iterator(lines.begin()), std::make_move_iterator(lines.end()));
    ++generation_;
    popped_ = 0;
  }
  // The lines of `text`, split as SplitLines does, straight into the model:
  // a big script is not held twice on the way.
  void SetText(wview text) {
    lines_.clear();
    ForEachLine(text, [&](wview line) { lines_.emplace_back(line); });
    ++generation_;
    popped_ = 0;
  }
  std::vector<wstr> Lines() const { return {lines_.begin(), lines_.end()}; }

  uint64_t Generation() const { return generation_; }
  // Lines taken from the top since the last SetLines/Clear.
  uint64_t Popped() const { return popped_; }

 private:
  std::deque<wstr> lines_;
  uint64_t generation_ = 0;
  uint64_t popped_ = 0;
};

}  // namespace zorva
