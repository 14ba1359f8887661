// A read-only view over a LineList that lays out and draws only the lines in
// sight: the results pane, and the fix editor while a run consumes its script.
//
// An EDIT control lays out its whole text on every change: under Wine,
// appending 100 lines to a pane of 100,000 costs 34 ms and setting such a
// pane 7 s (30 s word-wrapped), cutting the head off a 100,000-line script
// ~30 ms and repainting after it ~25 ms, while a fix run does ~12 us of work
// per line. This view costs nothing per line: following the model is a count,
// painting touches the lines on screen. Long lines wrap; lines are selected whole with
// the mouse or keyboard and copied with Ctrl+C (Ctrl+A selects all); the
// window answers WM_GETTEXT/WM_GETTEXTLENGTH with the whole text, each line
// followed by "\r\n" (NUL shown as U+FFFD), as the EDIT control did.
#pragma once
#include "app/win32/win_include.h"

#include <string>
#include <unordered_map>
#include <vector>

#include "base/line_list.h"

namespace zorva::win32ui {

class LinesView {
 public:
  static constexpr wchar_t kClassName[] = L"ZorvaLines";
  static bool Register(HINSTANCE instance);

  // A child window of `parent`; the view must outlive it. `followEnd`: a
  // growing pane that shows its last line; otherwise the view starts at the
  // top and keeps its place as lines are taken from the top.
  HWND Create(HWND parent, int id, HINSTANCE instance, const LineList& model, bool followEnd);
  HWND Handle() const { return hwnd_; }

  // Takes in the model's changes since the last call: O(1) unless the model
  // was replaced. A growing view that showed the last line goes on showing it.
  void Follow();

  // The text WM_GETTEXT answers (whole lines, NUL as U+FFFD).
  std::wstring Text() const;

 private:
  static LRESULT CALLBACK Proc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
  LRESULT Handle(UINT msg, WPARAM wParam, LPARAM lParam);
  void Paint();
  int LineHeightOf(HDC dc, size_t line, int width);
  bool FitsOneRow(HDC dc, const std::wstring& s, int width);
  std::wstring Shown(size_t line) const;
  size_t LastTop();  // the top line that shows the last line at the bottom
  void ScrollTo(size_t top);
  void UpdateScrollBar();
  // Sets a waiting scroll bar; `frameDrawn`: the frame is being drawn, and it with it.
  void ApplyScrollBar(bool frameDrawn = false);
  size_t LineAt(int y) const;
  void Select(size_t line, bool extend);
  void Copy() const;
  int TextWidth() const;
  size_t Count() const;

  HWND hwnd_ = nullptr;
  const LineList* model_ = nullptr;
  uint64_t generation_ = 0;
  uint64_t popped_ = 0;
  bool followEnd_ = true;
  size_t count_ = 0;  // model lines shown
  size_t top_ = 0;    // first line at the top
  bool atEnd_ = true;
  bool scrollStale_ = true;  // the scroll bar waits for the next paint
  static constexpr DWORD kScrollDrawMs = 500;
  static constexpr UINT_PTR kScrollTimerId = 1;
  bool scrollDrawn_ = false;
  bool scrollTimer_ = false;
  DWORD lastScrollDraw_ = 0;
  HFONT font_ = nullptr;
  int rowHeight_ = 16;
  size_t anchor_ = 0, caret_ = 0;
  bool selected_ = false;
  bool dragging_ = false;
  int wheelRest_ = 0;
  std::unordered_map<size_t, int> heights_;  // wrapped heights of lines near the view
  int heightsWidth_ = -1;
  static constexpr int kSimpleChars = 0x300;
  std::vector<int> charWidths_;  // advance widths below kSimpleChars in the font; -1: measure
  // Lines drawn by the last paint, with their tops (and one bottom after them).
  std::vector<std::pair<size_t, int>> drawn_;
};

}  // namespace zorva::win32ui
