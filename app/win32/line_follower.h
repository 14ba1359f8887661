// Keeps a multi-line text control in step with a LineList model.
//
// The core changes the models line by line (the fix editor loses lines at the
// top, the results pane gains lines at the bottom); feeding an EDIT control
// the same way is quadratic. The follower is called now and then and turns
// everything that happened since its last call into at most one head removal
// and one append, or one full reset when the model was replaced. It has no
// Windows dependency; the control sits behind TextSink.
#pragma once
#include <cstddef>
#include <cstdint>
#include <deque>

#include "base/line_list.h"
#include "base/text.h"

namespace zorva {

// What a control must offer. Texts use "\r\n" after every line.
class TextSink {
 public:
  virtual ~TextSink() = default;
  virtual void SetAll(const wstr& text) = 0;
  virtual void AppendText(const wstr& text) = 0;
  // Removes the first `chars` characters of the control's text.
  virtual void RemoveHead(size_t chars) = 0;
};

class LineFollower {
 public:
  // The text a control shows for the model: every line followed by "\r\n".
  // An EDIT control cannot show NUL, so it becomes U+FFFD (the model keeps it).
  // With a limit, a longer line is shown cut to `limit` characters and marked
  // so; the model (and so the log) keeps it whole.
  static wstr ShownText(const LineList& model, size_t limit = 0);
  static void AppendShownLine(wstr& out, const wstr& line, size_t limit = 0);
  static size_t ShownLength(const wstr& line, size_t limit);
  // Whether `text` is ShownText(model) (no limit), or that without its final
  // "\r\n" when `lastBreakMissing`, compared in place.
  static bool Shows(wview text, const LineList& model, bool lastBreakMissing = false);

  // Lines longer than this are shown cut (0: no limit). Wine's word-wrapping
  // EDIT control slows with the square of a line's length: a 1 MB line would
  // take about an hour to show, and the window would hang meanwhile.
  void LimitShownLines(size_t limit) { limit_ = limit; }

  // Brings `sink` up to date with `model`. Returns true when it changed the sink.
  bool Follow(const LineList& model, TextSink& sink);

  // The control already shows ShownText(model) (the text was just set or read
  // back in that shape): remember that without touching the control.
  void Adopt(const LineList& model);

  // The next Follow resets the control.
  void Invalidate() { valid_ = false; }

 private:
  void Reset(const LineList& model, TextSink& sink);

  size_t limit_ = 0;
  bool valid_ = false;
  uint64_t generation_ = 0;
  uint64_t popped_ = 0;
  std::deque<size_t> shownLengths_;  // per shown line, "\r\n" included
  size_t shownChars_ = 0;
};

}  // namespace zorva
