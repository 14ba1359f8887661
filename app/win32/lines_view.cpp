#include "app/win32/lines_view.h"

#include <algorithm>

namespace zorva::win32ui {
namespace {

constexpr int kMargin = 2;
// A line longer than this is drawn cut (the model, the log and WM_GETTEXT keep
// it whole): wrapping a line costs with its length, on every paint.
constexpr size_t kDrawLimit = 4096;
const wchar_t kCutMark[] = L" [...] (line shortened here; the log file holds it whole)";
constexpr UINT kDrawFlags = DT_WORDBREAK | DT_EDITCONTROL | DT_NOPREFIX | DT_EXPANDTABS | DT_NOCLIP;

void AppendShown(std::wstring& out, const wstr& line) {
  const size_t at = out.size();
  out.append(reinterpret_cast<const wchar_t*>(line.data()), line.size());
  for (size_t i = at; i < out.size(); ++i)
    if (out[i] == L'\0') out[i] = 0xFFFD;  // a window text cannot hold NUL
}

}  // namespace

bool LinesView::Register(HINSTANCE instance) {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof(wc);
  wc.style = CS_DBLCLKS;
  wc.lpfnWndProc = Proc;
  wc.hInstance = instance;
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  wc.lpszClassName = kClassName;
  return RegisterClassExW(&wc) || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

HWND LinesView::Create(HWND parent, int id, HINSTANCE instance, const LineList& model, bool followEnd) {
  model_ = &model;
  followEnd_ = followEnd;
  atEnd_ = followEnd;
  generation_ = model.Generation();
  popped_ = model.Popped();
  count_ = 0;
  hwnd_ = CreateWindowExW(WS_EX_CLIENTEDGE, kClassName, L"", WS_CHILD | WS_VISIBLE | WS_VSCROLL | WS_TABSTOP, 0, 0,
                          10, 10, parent, reinterpret_cast<HMENU>(INT_PTR(id)), instance, this);
  return hwnd_;
}

size_t LinesView::Count() const { return model_ ? std::min(count_, model_->Count()) : 0; }

void LinesView::Follow() {
  if (!model_ || !hwnd_) return;
  const bool replaced = model_->Generation() != generation_ || model_->Popped() < popped_ ||
                        model_->Count() + size_t(model_->Popped() - popped_) < count_;
  if (!replaced && model_->Count() == count_ && model_->Popped() == popped_) return;
  if (replaced) {
    heights_.clear();
    generation_ = model_->Generation();
    top_ = 0;
    selected_ = false;
    atEnd_ = followEnd_;
  } else if (model_->Popped() != popped_) {
    // Lines taken from the top: what stays in sight moves up with them.
    const size_t gone = size_t(model_->Popped() - popped_);
    top_ = top_ > gone ? top_ - gone : 0;
    selected_ = false;
    heights_.clear();
  }
  popped_ = model_->Popped();
  count_ = model_->Count();
  if (atEnd_) top_ = LastTop();
  UpdateScrollBar();
  InvalidateRect(hwnd_, nullptr, FALSE);
}

std::wstring LinesView::Text() const {
  std::wstring text;
  const size_t n = Count();
  size_t chars = 0;
  for (size_t i = 0; i < n; ++i) chars += (*model_)[i].size() + 2;
  text.reserve(chars);
  for (size_t i = 0; i < n; ++i) {
    AppendShown(text, (*model_)[i]);
    text += L"\r\n";
  }
  return text;
}

std::wstring LinesView::Shown(size_t line) const {
  const wstr& l = (*model_)[line];
  std::wstring s;
  if (l.size() > kDrawLimit) {
    AppendShown(s, l.substr(0, kDrawLimit));
    s += kCutMark;
  } else {
    AppendShown(s, l);
  }
  return s;
}

int LinesView::TextWidth() const {
  RECT rc{};
  GetClientRect(hwnd_, &rc);
  return std::max(1, int(rc.right) - 2 * kMargin);
}

// Wrapping a line costs as much as drawing it (under Wine ~0.1 ms): the
// heights of the lines in sight are kept until the width or font changes.
int LinesView::LineHeightOf(HDC dc, size_t line, int width) {
  if (width != heightsWidth_) {
    heights_.clear();
    heightsWidth_ = width;
  }
  if (auto it = heights_.find(line); it != heights_.end()) return it->second;
  const std::wstring s = Shown(line);
  int height = rowHeight_;
  // Most lines fit one row, which measuring the text tells at a fraction of
  // the cost of wrapping it.
  const bool oneRow = FitsOneRow(dc, s, width);
  if (!oneRow) {
    RECT r{0, 0, width, 0};
    DrawTextW(dc, s.c_str(), int(s.size()), &r, kDrawFlags | DT_CALCRECT);
    height = std::max(rowHeight_, int(r.bottom));
  }
  if (heights_.size() > 4096) heights_.clear();  // only lines near the view matter
  heights_[line] = height;
  return height;
}

// A line fits one row when its advance widths add up to no more than the
// width. Under Wine measuring a line costs ~0.1 ms, and the lines in sight are
// measured at every follow and paint: the widths of the characters below
// U+0300 (no shaping, no combining marks) are read once per font and added
// up; a line with any other character, a tab or a control is measured.
bool LinesView::FitsOneRow(HDC dc, const std::wstring& s, int width) {
  if (s.empty()) return true;
  if (charWidths_.empty()) {
    charWidths_.assign(kSimpleChars, -1);
    if (!GetCharWidth32W(dc, 0, kSimpleChars - 1, charWidths_.data())) charWidths_.assign(kSimpleChars, -1);
  }
  long sum = 0;
  for (const wchar_t c : s) {
    const int w = c >= L' ' && c < wchar_t(kSimpleChars) ? charWidths_[c] : -1;
    if (w < 0) {
      SIZE extent{};
      return s.find(L'\t') == std::wstring::npos && GetTextExtentPoint32W(dc, s.c_str(), int(s.size()), &extent) &&
             extent.cx <= width;
    }
    sum += w;
  }
  return sum <= width;
}

size_t LinesView::LastTop() {
  const size_t n = Count();
  if (n == 0) return 0;
  RECT rc{};
  GetClientRect(hwnd_, &rc);
  HDC dc = GetDC(hwnd_);
  HGDIOBJ old = SelectObject(dc, font_ ? font_ : GetStockObject(DEFAULT_GUI_FONT));
  const int width = TextWidth();
  int used = 0;
  size_t top = n;
  while (top > 0) {
    const int h = LineHeightOf(dc, top - 1, width);
    if (used + h > rc.bottom && top < n) break;
    used += h;
    --top;
  }
  SelectObject(dc, old);
  ReleaseDC(hwnd_, dc);
  return top;
}

void LinesView::ScrollTo(size_t top) {
  const size_t last = LastTop();
  top_ = std::min(top, last);
  atEnd_ = top_ >= last;
  UpdateScrollBar();
  InvalidateRect(hwnd_, nullptr, FALSE);
}

// The scroll bar is set with the next paint, and drawn at most every
// kScrollDrawMs (a timer draws what waited): under Wine drawing it costs ~2 ms,
// as much as drawing all the lines in sight, and the view follows its model
// five times a second during a run.
void LinesView::UpdateScrollBar() {
  scrollStale_ = true;
  InvalidateRect(hwnd_, nullptr, FALSE);
}

// In lines of the model: a position per line, a page as many lines as the
// client holds at one row each.
void LinesView::ApplyScrollBar(bool frameDrawn) {
  if (!scrollStale_) return;
  scrollStale_ = false;
  RECT rc{};
  GetClientRect(hwnd_, &rc);
  const size_t n = Count();
  SCROLLINFO si{};
  si.cbSize = sizeof si;
  si.fMask = SIF_RANGE | SIF_PAGE | SIF_POS | SIF_DISABLENOSCROLL;
  si.nMin = 0;
  const size_t page = std::max<size_t>(1, size_t(rc.bottom / std::max(1, rowHeight_)));
  si.nMax = n == 0 ? 0 : int(std::min<size_t>(n - 1, 0x7FFFFFFE));
  si.nPage = UINT(std::min(page, n));
  si.nPos = int(top_);
  const DWORD now = GetTickCount();
  const bool draw = frameDrawn || !scrollDrawn_ || now - lastScrollDraw_ >= kScrollDrawMs;
  SetScrollInfo(hwnd_, SB_VERT, &si, draw && !frameDrawn ? TRUE : FALSE);
  if (draw) {
    scrollDrawn_ = true;
    lastScrollDraw_ = now;
  } else if (!scrollTimer_) {
    scrollTimer_ = SetTimer(hwnd_, kScrollTimerId, kScrollDrawMs, nullptr) != 0;
  }
}

void LinesView::Paint() {
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(hwnd_, &ps);  // a frame that waits is drawn here, its scroll bar with it
  ApplyScrollBar();
  RECT rc{};
  GetClientRect(hwnd_, &rc);
  HGDIOBJ old = SelectObject(dc, font_ ? font_ : GetStockObject(DEFAULT_GUI_FONT));
  SetBkMode(dc, TRANSPARENT);
  const bool focused = GetFocus() == hwnd_;
  const size_t n = Count();
  const size_t lo = std::min(anchor_, caret_), hi = std::max(anchor_, caret_);
  const int width = TextWidth();
  drawn_.clear();
  int y = 0;
  for (size_t i = top_; i < n && y < rc.bottom; ++i) {
    const int h = LineHeightOf(dc, i, width);
    const bool sel = selected_ && i >= lo && i <= hi;
    RECT line{0, y, rc.right, y + h};
    if (RectVisible(dc, &line)) {
      FillRect(dc, &line, GetSysColorBrush(sel ? (focused ? COLOR_HIGHLIGHT : COLOR_BTNFACE) : COLOR_WINDOW));
      SetTextColor(dc, GetSysColor(sel && focused ? COLOR_HIGHLIGHTTEXT : COLOR_WINDOWTEXT));
      RECT text{kMargin, y, kMargin + width, y + h};
      const std::wstring s = Shown(i);
      // A line of one row, as most are, is drawn as it stands; wrapping it
      // again would measure it a second time.
      if (h == rowHeight_ && s.find(L'\t') == std::wstring::npos)
        TextOutW(dc, kMargin, y, s.c_str(), int(s.size()));
      else if (!s.empty())
        DrawTextW(dc, s.c_str(), int(s.size()), &text, kDrawFlags);
    }
    drawn_.push_back({i, y});
    y += h;
  }
  drawn_.push_back({n, y});
  if (y < rc.bottom) {
    RECT rest{0, y, rc.right, rc.bottom};
    FillRect(dc, &rest, GetSysColorBrush(COLOR_WINDOW));
  }
  SelectObject(dc, old);
  EndPaint(hwnd_, &ps);
}

size_t LinesView::LineAt(int y) const {
  if (drawn_.empty()) return top_;
  for (size_t k = 0; k + 1 < drawn_.size(); ++k)
    if (y < drawn_[k + 1].second) return drawn_[k].first;
  const size_t n = Count();
  return n == 0 ? 0 : std::min(drawn_.back().first, n - 1);
}

void LinesView::Select(size_t line, bool extend) {
  const size_t n = Count();
  if (n == 0) return;
  line = std::min(line, n - 1);
  if (!extend || !selected_) anchor_ = line;
  caret_ = line;
  selected_ = true;
  // Keep the caret line in sight.
  if (caret_ < top_) {
    ScrollTo(caret_);
  } else if (drawn_.size() >= 2) {
    RECT rc{};
    GetClientRect(hwnd_, &rc);
    size_t lastFull = top_;
    for (size_t k = 0; k + 1 < drawn_.size(); ++k)
      if (drawn_[k + 1].second <= rc.bottom) lastFull = drawn_[k].first;
    if (caret_ > lastFull) ScrollTo(top_ + (caret_ - lastFull));
  }
  InvalidateRect(hwnd_, nullptr, FALSE);
}

void LinesView::Copy() const {
  const size_t n = Count();
  if (n == 0 || !OpenClipboard(hwnd_)) return;
  const size_t lo = selected_ ? std::min(anchor_, caret_) : 0;
  const size_t hi = selected_ ? std::min(std::max(anchor_, caret_), n - 1) : n - 1;
  std::wstring text;
  for (size_t i = lo; i <= hi; ++i) {
    AppendShown(text, (*model_)[i]);
    text += L"\r\n";
  }
  EmptyClipboard();
  if (HGLOBAL mem = GlobalAlloc(GMEM_MOVEABLE, (text.size() + 1) * sizeof(wchar_t))) {
    if (void* p = GlobalLock(mem)) {
      std::copy_n(text.c_str(), text.size() + 1, static_cast<wchar_t*>(p));
      GlobalUnlock(mem);
      if (!SetClipboardData(CF_UNICODETEXT, mem)) GlobalFree(mem);
    } else {
      GlobalFree(mem);
    }
  }
  CloseClipboard();
}

LRESULT CALLBACK LinesView::Proc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  auto* self = reinterpret_cast<LinesView*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (msg == WM_NCCREATE) {
    self = static_cast<LinesView*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    self->hwnd_ = hwnd;
  }
  if (!self) return DefWindowProcW(hwnd, msg, wParam, lParam);
  if (msg == WM_NCDESTROY) {
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
    self->hwnd_ = nullptr;
    return DefWindowProcW(hwnd, msg, wParam, lParam);
  }
  return self->Handle(msg, wParam, lParam);
}

LRESULT LinesView::Handle(UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_ERASEBKGND:
      return 1;  // WM_PAINT fills everything
    case WM_NCPAINT:
      ApplyScrollBar(true);  // the frame about to be drawn shows it: not drawn twice
      break;
    case WM_TIMER:
      if (wParam != kScrollTimerId) break;
      KillTimer(hwnd_, kScrollTimerId);
      scrollTimer_ = false;
      scrollStale_ = true;
      scrollDrawn_ = false;  // drawn now, as it stands
      ApplyScrollBar();
      return 0;
    case WM_PAINT:
      Paint();
      return 0;
    case WM_SIZE:
      if (atEnd_) top_ = LastTop();
      UpdateScrollBar();
      InvalidateRect(hwnd_, nullptr, FALSE);
      return 0;
    case WM_SETFONT: {
      font_ = reinterpret_cast<HFONT>(wParam);
      heights_.clear();
      charWidths_.clear();
      TEXTMETRICW tm{};
      HDC dc = GetDC(hwnd_);
      HGDIOBJ old = SelectObject(dc, font_ ? font_ : GetStockObject(DEFAULT_GUI_FONT));
      if (GetTextMetricsW(dc, &tm)) rowHeight_ = std::max(1, int(tm.tmHeight));
      SelectObject(dc, old);
      ReleaseDC(hwnd_, dc);
      if (atEnd_) top_ = LastTop();
      UpdateScrollBar();
      if (LOWORD(lParam)) InvalidateRect(hwnd_, nullptr, FALSE);
      return 0;
    }
    case WM_GETFONT:
      return reinterpret_cast<LRESULT>(font_);
    case WM_GETTEXTLENGTH: {
      size_t chars = 0;
      for (size_t i = 0, n = Count(); i < n; ++i) chars += (*model_)[i].size() + 2;
      return LRESULT(std::min<size_t>(chars, 0x7FFFFFFF));
    }
    case WM_GETTEXT: {
      if (wParam == 0 || !lParam) return 0;
      const std::wstring text = Text();
      const size_t n = std::min<size_t>(text.size(), size_t(wParam) - 1);
      auto* out = reinterpret_cast<wchar_t*>(lParam);
      std::copy_n(text.c_str(), n, out);
      out[n] = L'\0';
      return LRESULT(n);
    }
    case WM_SETTEXT:
      return FALSE;  // read-only: the results come from the model
    case WM_GETDLGCODE:
      return DLGC_WANTARROWS | DLGC_WANTCHARS;
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
      InvalidateRect(hwnd_, nullptr, FALSE);
      return 0;
    case WM_VSCROLL: {
      SCROLLINFO si{};
      si.cbSize = sizeof si;
      si.fMask = SIF_ALL;
      ApplyScrollBar();  // the user moved the bar as it is drawn
      GetScrollInfo(hwnd_, SB_VERT, &si);
      const size_t page = std::max<UINT>(1, si.nPage);
      size_t top = top_;
      switch (LOWORD(wParam)) {
        case SB_LINEUP: top = top > 0 ? top - 1 : 0; break;
        case SB_LINEDOWN: top = top + 1; break;
        case SB_PAGEUP: top = top > page ? top - page : 0; break;
        case SB_PAGEDOWN: top = top + page; break;
        case SB_THUMBTRACK:
        case SB_THUMBPOSITION: top = size_t(std::max(0, si.nTrackPos)); break;
        case SB_TOP: top = 0; break;
        case SB_BOTTOM: top = Count(); break;
        default: return 0;
      }
      ScrollTo(top);
      return 0;
    }
    case WM_MOUSEWHEEL: {
      wheelRest_ += GET_WHEEL_DELTA_WPARAM(wParam);
      const int lines = wheelRest_ / WHEEL_DELTA * 3;
      wheelRest_ %= WHEEL_DELTA;
      if (lines > 0) ScrollTo(top_ > size_t(lines) ? top_ - size_t(lines) : 0);
      if (lines < 0) ScrollTo(top_ + size_t(-lines));
      return 0;
    }
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
      SetFocus(hwnd_);
      Select(LineAt(short(HIWORD(lParam))), (wParam & MK_SHIFT) != 0);
      dragging_ = true;
      SetCapture(hwnd_);
      return 0;
    case WM_MOUSEMOVE:
      if (dragging_) {
        const int y = short(HIWORD(lParam));
        RECT rc{};
        GetClientRect(hwnd_, &rc);
        if (y < 0 && top_ > 0) ScrollTo(top_ - 1);
        if (y >= rc.bottom && !atEnd_) ScrollTo(top_ + 1);
        UpdateWindow(hwnd_);
        Select(LineAt(std::clamp(y, 0, int(rc.bottom) - 1)), true);
      }
      return 0;
    case WM_LBUTTONUP:
      if (dragging_) ReleaseCapture();
      return 0;
    case WM_CAPTURECHANGED:
      dragging_ = false;
      return 0;
    case WM_RBUTTONUP: {
      HMENU menu = CreatePopupMenu();
      AppendMenuW(menu, MF_STRING | (Count() ? 0 : MF_GRAYED), 1, L"&Copy\tCtrl+C");
      AppendMenuW(menu, MF_STRING | (Count() ? 0 : MF_GRAYED), 2, L"Select &All\tCtrl+A");
      POINT pt{short(LOWORD(lParam)), short(HIWORD(lParam))};
      ClientToScreen(hwnd_, &pt);
      const int cmd = TrackPopupMenu(menu, TPM_RETURNCMD | TPM_RIGHTBUTTON, pt.x, pt.y, 0, hwnd_, nullptr);
      DestroyMenu(menu);
      if (cmd == 1) Copy();
      if (cmd == 2 && Count()) {
        anchor_ = 0;
        caret_ = Count() - 1;
        selected_ = true;
        InvalidateRect(hwnd_, nullptr, FALSE);
      }
      return 0;
    }
    case WM_KEYDOWN: {
      const bool shift = GetKeyState(VK_SHIFT) < 0;
      const bool ctrl = GetKeyState(VK_CONTROL) < 0;
      const size_t n = Count();
      if (n == 0) return 0;
      const size_t at = selected_ ? caret_ : top_;
      RECT rc{};
      GetClientRect(hwnd_, &rc);
      const size_t page = std::max<size_t>(1, size_t(rc.bottom / std::max(1, rowHeight_)));
      switch (wParam) {
        case VK_UP: Select(at > 0 ? at - 1 : 0, shift); break;
        case VK_DOWN: Select(at + 1, shift); break;
        case VK_PRIOR: Select(at > page ? at - page : 0, shift); break;
        case VK_NEXT: Select(at + page, shift); break;
        case VK_HOME:
          if (ctrl || shift) Select(0, shift); else ScrollTo(0);
          break;
        case VK_END:
          if (ctrl || shift) Select(n - 1, shift); else ScrollTo(n);
          break;
      }
      return 0;
    }
    case WM_CHAR:
      if (wParam == 1 && Count()) {  // Ctrl+A
        anchor_ = 0;
        caret_ = Count() - 1;
        selected_ = true;
        InvalidateRect(hwnd_, nullptr, FALSE);
      }
      if (wParam == 3) Copy();  // Ctrl+C
      return 0;
  }
  return DefWindowProcW(hwnd_, msg, wParam, lParam);
}

}  // namespace zorva::win32ui
