/*
 * Keeps a TextSink in step with a LineList at the cost of at most one head cut and one append per
 * call. Follow compares the model's generation and popped count with those remembered at the last
 * Reset or Adopt. shownLengths_ keeps each shown line's length, so the lines popped since then
 * become one RemoveHead of their summed length, and the lines new at the tail become one
 * AppendText. ShownText, AppendShownLine and ShownLength must agree on every length, or head cuts
 * would miss line boundaries. Shows checks a control's text against a model without building that
 * text.
 */
#include "app/win32/line_follower.h"

namespace zorva {

namespace {
const wstr kCutMark = u" [...] (line shortened here; the log file holds it whole)";
}

void LineFollower::AppendShownLine(wstr& out, const wstr& line, size_t limit) {
  const size_t at = out.size();
  // A limit of 0 means no cut.
  const bool cut = limit != 0 && line.size() > limit;
  out.append(line, 0, cut ? limit : line.size());
  for (size_t i = at; i < out.size(); ++i)
    if (out[i] == u'\0') out[i] = u'\uFFFD';
  if (cut) out += kCutMark;
  out += u"\r\n";
}

size_t LineFollower::ShownLength(const wstr& line, size_t limit) {
  const bool cut = limit != 0 && line.size() > limit;
  // With limit 4096, a 5000-character line counts 4096 + the cut mark's size + 2 for "\r\n".
  return (cut ? limit + kCutMark.size() : line.size()) + 2;
}

wstr LineFollower::ShownText(const LineList& model, size_t limit) {
  size_t chars = 0;
  for (size_t i = 0; i < model.Count(); ++i) chars += ShownLength(model[i], limit);
  wstr text;
  text.reserve(chars);
  for (size_t i = 0; i < model.Count(); ++i) AppendShownLine(text, model[i], limit);
  return text;
}

bool LineFollower::Shows(wview text, const LineList& model, bool lastBreakMissing) {
  size_t at = 0;
  for (size_t i = 0; i < model.Count(); ++i) {
    const wstr& line = model[i];
    if (text.size() - at < line.size()) return false;
    for (size_t k = 0; k < line.size(); ++k)
      if (text[at + k] != (line[k] == u'\0' ? u'\uFFFD' : line[k])) return false;
    at += line.size();
    // Without a final break, the last line must end the text exactly.
    if (lastBreakMissing && i + 1 == model.Count()) return at == text.size();
    if (text.size() - at < 2 || text[at] != u'\r' || text[at + 1] != u'\n') return false;
    at += 2;
  }
  return !lastBreakMissing && at == text.size();
}

void LineFollower::Adopt(const LineList& model) {
  shownLengths_.clear();
  shownChars_ = 0;
  for (size_t i = 0; i < model.Count(); ++i) {
    shownLengths_.push_back(ShownLength(model[i], limit_));
    shownChars_ += shownLengths_.back();
  }
  generation_ = model.Generation();
  popped_ = model.Popped();
  valid_ = true;
}

void LineFollower::Reset(const LineList& model, TextSink& sink) {
  sink.SetAll(ShownText(model, limit_));
  Adopt(model);
}

bool LineFollower::Follow(const LineList& model, TextSink& sink) {
  // Starts over when the model was never adopted, was replaced (new generation), reports fewer
  // pops than before, or popped more lines than are shown.
  if (!valid_ || model.Generation() != generation_ || model.Popped() < popped_ ||
      model.Popped() - popped_ > shownLengths_.size()) {
    Reset(model, sink);
    return true;
  }
  const size_t popped = size_t(model.Popped() - popped_);
  // 10 shown, 3 popped and 5 left gives 8 < 10, so lines vanished without a pop.
  if (model.Count() + popped < shownLengths_.size()) {  // shrank in a way we cannot see: start over
    Reset(model, sink);
    return true;
  }
  // 10 shown, 3 popped and 9 now in the model gives 2 added lines.
  const size_t added = model.Count() + popped - shownLengths_.size();
  if (popped == 0 && added == 0) return false;

  // Deleting the head of an EDIT control is cheap (measured under Wine: nine
  // cuts through 20,000 lines in 30 ms), while setting the rest anew costs
  // every remaining line again; so popped lines are always cut, never reset.
  size_t removedChars = 0;
  // The popped lines are the first `popped` shown ones, so their lengths sum to the characters to
  // cut.
  for (size_t i = 0; i < popped; ++i) removedChars += shownLengths_[i];
  if (removedChars > 0) sink.RemoveHead(removedChars);
  shownLengths_.erase(shownLengths_.begin(), shownLengths_.begin() + popped);
  shownChars_ -= removedChars;
  popped_ = model.Popped();

  if (added > 0) {
    wstr text;
    // The added lines are the last `added` lines of the model.
    for (size_t i = model.Count() - added; i < model.Count(); ++i) {
      AppendShownLine(text, model[i], limit_);
      shownLengths_.push_back(ShownLength(model[i], limit_));
    }
    shownChars_ += text.size();
    sink.AppendText(text);
  }
  return true;
}

}  // namespace zorva
