#include "app/win32/main_window.h"

#include <commdlg.h>
#include <ole2.h>
#include <shellapi.h>
#include <uxtheme.h>
#include <vssym32.h>

#include <algorithm>
#include <exception>
#include <vector>

#include "app/editor_aids.h"
#include "app/ufrmMain.h"
#include "app/win32/control_ids.h"
#include "app/win32/message_box.h"

namespace zorva::win32ui {
namespace {

namespace ids = ui_ids;

// The layout at 96 DPI; the window scales every figure to its monitor's DPI.
constexpr int kClientWidth = 772;
constexpr int kClientHeight = 546;
constexpr int kTopPanelHeight = 72;
constexpr int kProgressHeight = 16;
constexpr int kSplitterWidth = 3;
constexpr int kSplitterMinSize = 30;
constexpr int kToggleSize = 16;
constexpr int kPictureSize = 64;
constexpr UINT kWmRunEvent = WM_APP + 1;  // wParam: kDravo or kCleanup
constexpr UINT kWmDropEvent = WM_APP + 2;  // files dropped on the editor, handled after the drag
constexpr DWORD kMinSyncMs = 200;     // the panes follow their models at most 5 times a second
constexpr DWORD kStatusFrameMs = 50;  // status texts: at most 20 paints a second
constexpr DWORD kPumpIntervalMs = 40;  // the queue is read at least this far apart

constexpr COLORREF kRed = RGB(255, 0, 0);
constexpr COLORREF kBlue = RGB(0, 0, 255);
constexpr COLORREF kTeal = RGB(0, 128, 128);
constexpr COLORREF kBlack = RGB(0, 0, 0);
constexpr COLORREF kYellow = RGB(255, 255, 0);
constexpr COLORREF kLime = RGB(0, 255, 0);
constexpr COLORREF kAqua = RGB(0, 255, 255);

const wchar_t kMainClass[] = L"ZorvaMainWindow";
const wchar_t kPanelClass[] = L"ZorvaGroup";

struct LabelSpec {
  const wchar_t* text;
  int left, top;
  COLORREF color;
};
const LabelSpec kLabels[] = {
    {L":Processes", 12, 32, kBlack},
    {L":Services", 12, 56, kBlack},
    {L":Reg", 12, 80, kBlack},
    {L":Files", 12, 104, kBlack},
    {L":Commands", 12, 128, kBlack},
    {L"[Purity]", 20, 152, kRed},
    {L"[EmptyTemp]", 20, 176, kRed},
    {L"[EmptyFlash]", 20, 200, kRed},
    {L"[EmptyJava]", 20, 224, kRed},
    {L"[Start Explorer]", 124, 152, kRed},
    {L"[Reboot]", 124, 176, kRed},
    {L"[CreateRestorePoint]", 124, 200, kRed},
    {L"[ClearAllRestorePoints]", 124, 224, kRed},
    {L":Restore", 124, 128, kBlack},  // the undo of an earlier run, beside the sections
};
constexpr int kLabelCount = int(sizeof(kLabels) / sizeof(kLabels[0]));
const wchar_t kLabelHeading[] = L"Sections/Commands (double-click to add):";

#ifndef WM_DPICHANGED
#define WM_DPICHANGED 0x02E0
#endif

// The DPI of the window's monitor (per-monitor aware, Windows 10 1607 and
// later), else the system's.
int DpiOf(HWND hwnd) {
  using Fn = UINT(WINAPI*)(HWND);
  static const Fn forWindow = win32::ProcFrom<Fn>(GetModuleHandleW(L"user32.dll"), "GetDpiForWindow");
  if (forWindow && hwnd)
    if (const UINT dpi = forWindow(hwnd)) return int(dpi);
  int dpi = 96;
  if (HDC dc = GetDC(nullptr)) {
    dpi = GetDeviceCaps(dc, LOGPIXELSY);
    ReleaseDC(nullptr, dc);
  }
  return dpi > 0 ? dpi : 96;
}

// The frame around a client rectangle at a DPI (the frame's metrics scale too).
void AdjustFrame(RECT& rect, DWORD style, int dpi) {
  using Fn = BOOL(WINAPI*)(RECT*, DWORD, BOOL, DWORD, UINT);
  static const Fn forDpi = win32::ProcFrom<Fn>(GetModuleHandleW(L"user32.dll"), "AdjustWindowRectExForDpi");
  if (!forDpi || !forDpi(&rect, style, FALSE, 0, UINT(dpi))) AdjustWindowRectEx(&rect, style, FALSE, 0);
}

BOOL CALLBACK SetFontOf(HWND child, LPARAM font) {
  SendMessageW(child, WM_SETFONT, WPARAM(font), FALSE);
  return TRUE;
}

const wchar_t* AsW(const wstr& s) { return reinterpret_cast<const wchar_t*>(s.c_str()); }
std::wstring ToWide(wview s) { return std::wstring(reinterpret_cast<const wchar_t*>(s.data()), s.size()); }
wstr FromWide(const wchar_t* s, size_t n) { return wstr(reinterpret_cast<const char16_t*>(s), n); }

// Read straight into the result: a big script should be copied once, not twice.
wstr WindowText(HWND hwnd) {
  const int length = GetWindowTextLengthW(hwnd);
  if (length <= 0) return {};
  wstr text(size_t(length) + 1, u'\0');
  const int got = GetWindowTextW(hwnd, reinterpret_cast<wchar_t*>(text.data()), length + 1);
  text.resize(size_t(std::max(got, 0)));
  return text;
}

// The dropped files of a CF_HDROP, in order.
std::vector<wstr> DroppedFiles(HDROP drop) {
  std::vector<wstr> files;
  const UINT count = DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
  for (UINT i = 0; i < count; ++i) {
    const UINT length = DragQueryFileW(drop, i, nullptr, 0);
    std::wstring path(size_t(length) + 1, L'\0');
    path.resize(DragQueryFileW(drop, i, path.data(), length + 1));
    if (!path.empty()) files.push_back(FromWide(path.data(), path.size()));
  }
  return files;
}

FORMATETC HdropFormat() { return FORMATETC{CF_HDROP, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL}; }

}  // namespace

// ---------------------------------------------------------------------------
// The editor as an OLE drop target: files dragged from the shell, taken with
// the copy or link effect (never move: the source keeps its file).

class MainWindow::DropTarget final : public IDropTarget {
 public:
  explicit DropTarget(MainWindow* owner) : owner_(owner) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IDropTarget)) {
      *out = static_cast<IDropTarget*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }

  HRESULT STDMETHODCALLTYPE DragEnter(IDataObject* data, DWORD keys, POINTL, DWORD* effect) override {
    FORMATETC format = HdropFormat();
    files_ = data && data->QueryGetData(&format) == S_OK;
    return Answer(keys, effect);
  }
  HRESULT STDMETHODCALLTYPE DragOver(DWORD keys, POINTL, DWORD* effect) override { return Answer(keys, effect); }
  HRESULT STDMETHODCALLTYPE DragLeave() override {
    files_ = false;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Drop(IDataObject* data, DWORD keys, POINTL, DWORD* effect) override {
    if (!effect) return E_INVALIDARG;
    FORMATETC format = HdropFormat();
    STGMEDIUM medium{};
    if (!Accepting() || !data || data->GetData(&format, &medium) != S_OK) {
      files_ = false;
      *effect = DROPEFFECT_NONE;
      return S_OK;
    }
    std::vector<wstr> files;
    if (medium.tymed == TYMED_HGLOBAL) {
      if (auto drop = static_cast<HDROP>(GlobalLock(medium.hGlobal))) {
        files = DroppedFiles(drop);
        GlobalUnlock(medium.hGlobal);
      }
    }
    ReleaseStgMedium(&medium);
    files_ = false;
    const uint32_t chosen = EditorDropEffect(*effect, (keys & MK_CONTROL) && (keys & MK_SHIFT));
    // The source waits in its drag loop until Drop returns: the file is
    // loaded (or refused with a message box) once the drag is over.
    owner_->QueueDrop(std::move(files), chosen);
    *effect = chosen;
    return S_OK;
  }

 private:
  bool Accepting() const { return owner_->form_ && !owner_->busy_; }
  HRESULT Answer(DWORD keys, DWORD* effect) {
    if (!effect) return E_INVALIDARG;
    *effect = files_ && Accepting() ? EditorDropEffect(*effect, (keys & MK_CONTROL) && (keys & MK_SHIFT))
                                    : DROPEFFECT_NONE;
    return S_OK;
  }

  MainWindow* owner_;
  ULONG refs_ = 1;
  bool files_ = false;
};

// ---------------------------------------------------------------------------
// EditSink

void EditSink::SetAll(const wstr& text) {
  *selfUpdate_ = true;
  SetWindowTextW(edit_, AsW(text));
  if (showEnd_) {
    SendMessageW(edit_, EM_SETSEL, WPARAM(text.size()), LPARAM(text.size()));
    SendMessageW(edit_, EM_SCROLLCARET, 0, 0);
  }
  *selfUpdate_ = false;
}

void EditSink::AppendText(const wstr& text) {
  *selfUpdate_ = true;
  const int end = GetWindowTextLengthW(edit_);
  SendMessageW(edit_, EM_SETSEL, end, end);
  SendMessageW(edit_, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(AsW(text)));
  *selfUpdate_ = false;
}

void EditSink::RemoveHead(size_t chars) {
  *selfUpdate_ = true;
  SendMessageW(edit_, EM_SETSEL, 0, LPARAM(chars));
  SendMessageW(edit_, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(L""));
  *selfUpdate_ = false;
}

// ---------------------------------------------------------------------------
// Panels: the work panel (splitter), the two groups and the label panel share
// one window class; each carries its colour and whether it draws a group frame.

struct MainWindow::Panel {
  MainWindow* owner;
  COLORREF background;
  HBRUSH brush;
  bool framed;
  int captionX;
};

MainWindow::MainWindow(HINSTANCE instance) : instance_(instance) {}

MainWindow::~MainWindow() {
  form_ = nullptr;  // the form may be gone already; it gets no more events
  if (hwnd_) DestroyWindow(hwnd_);
  if (dropTarget_) dropTarget_->Release();
  if (oleInitialized_) OleUninitialize();
  if (font_) DeleteObject(font_);
  if (picture_) DeleteObject(picture_);
}

bool MainWindow::RegisterClasses() {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof(wc);
  wc.lpfnWndProc = MainProc;
  wc.hInstance = instance_;
  wc.hIcon = LoadIconW(instance_, MAKEINTRESOURCEW(1));
  wc.hIconSm = static_cast<HICON>(LoadImageW(instance_, MAKEINTRESOURCEW(1), IMAGE_ICON, 16, 16, 0));
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  wc.lpszClassName = kMainClass;
  if (!RegisterClassExW(&wc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) return false;

  WNDCLASSEXW pc{};
  pc.cbSize = sizeof(pc);
  pc.style = CS_HREDRAW | CS_VREDRAW;
  pc.lpfnWndProc = PanelProc;
  pc.hInstance = instance_;
  pc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  pc.lpszClassName = kPanelClass;
  if (!RegisterClassExW(&pc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) return false;
  return LinesView::Register(instance_);
}

HWND MainWindow::MakePanel(HWND parent, int id, const wchar_t* caption, COLORREF background, bool framed,
                           int captionX) {
  auto* panel = new Panel{this, background, CreateSolidBrush(background), framed, captionX};
  HWND hwnd = CreateWindowExW(WS_EX_CONTROLPARENT, kPanelClass, caption,
                              WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN | WS_CLIPSIBLINGS, 0, 0, 10, 10, parent,
                              reinterpret_cast<HMENU>(INT_PTR(id)), instance_, panel);
  if (!hwnd) {
    DeleteObject(panel->brush);
    delete panel;
  }
  return hwnd;
}

bool MainWindow::Create(TfrmMain& form) {
  form_ = &form;
  lastStatusPaint_ = GetTickCount() - kStatusFrameMs;  // the first text is painted at once
  if (!RegisterClasses()) return false;

  dpi_ = DpiOf(nullptr);
  MakeFont();

  const DWORD style = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN;
  RECT frame{0, 0, S(kClientWidth), S(kClientHeight)};
  AdjustFrame(frame, style, dpi_);
  const int width = frame.right - frame.left;
  const int height = frame.bottom - frame.top;
  const int x = std::max(0, int(GetSystemMetrics(SM_CXSCREEN) - width) / 2);
  const int y = std::max(0, int(GetSystemMetrics(SM_CYSCREEN) - height) / 2);

  hwnd_ = CreateWindowExW(0, kMainClass, AsW(wstr(kCaption)), style, x, y, width, height, nullptr, nullptr,
                          instance_, this);
  if (!hwnd_) return false;
  // The window's monitor may have another DPI than the system's.
  if (const int dpi = DpiOf(hwnd_); dpi != dpi_) {
    dpi_ = dpi;
    MakeFont();
  }
  CreateControls();
  // A menu-less frame can still come out with another client size (theme
  // metrics): correct it once so the layout gets exactly 772 x 546 (scaled).
  RECT client{};
  GetClientRect(hwnd_, &client);
  if (client.right != S(kClientWidth) || client.bottom != S(kClientHeight)) {
    RECT window{};
    GetWindowRect(hwnd_, &window);
    const int w = window.right - window.left + S(kClientWidth) - client.right;
    const int h = window.bottom - window.top + S(kClientHeight) - client.bottom;
    SetWindowPos(hwnd_, nullptr, std::max(0, int(GetSystemMetrics(SM_CXSCREEN) - w) / 2),
                 std::max(0, int(GetSystemMetrics(SM_CYSCREEN) - h) / 2), w, h, SWP_NOZORDER | SWP_NOACTIVATE);
  }
  Layout();
  return true;
}

void MainWindow::MakeFont() {
  HFONT font = CreateFontW(-S(13), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                           CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_SWISS, L"Arial");
  if (!font) return;
  if (HDC dc = GetDC(nullptr)) {
    HGDIOBJ old = SelectObject(dc, font);
    TEXTMETRICW tm{};
    if (GetTextMetricsW(dc, &tm)) textHeight_ = tm.tmHeight;
    SelectObject(dc, old);
    ReleaseDC(nullptr, dc);
  }
  // The controls change over to the new font before the old one goes.
  HFONT old = font_;
  font_ = font;
  if (hwnd_) EnumChildWindows(hwnd_, SetFontOf, reinterpret_cast<LPARAM>(font));
  if (old) DeleteObject(old);
}

// The picture at the window's scale, and the labels sized to their text.
void MainWindow::ApplyScale() {
  HBITMAP picture = static_cast<HBITMAP>(
      LoadImageW(instance_, MAKEINTRESOURCEW(2), IMAGE_BITMAP, S(kPictureSize), S(kPictureSize), LR_DEFAULTCOLOR));
  if (picture) {
    SendMessageW(pictureCtl_, STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(picture));
    if (picture_) DeleteObject(picture_);
    picture_ = picture;
  }
  auto sizeLabel = [&](int id, const wchar_t* text, int left, int top) {
    HWND label = GetDlgItem(labelPanel_, id);
    SIZE extent{S(60), textHeight_};
    if (HDC dc = GetDC(label)) {
      HGDIOBJ old = SelectObject(dc, font_);
      GetTextExtentPoint32W(dc, text, lstrlenW(text), &extent);
      SelectObject(dc, old);
      ReleaseDC(label, dc);
    }
    MoveWindow(label, S(left), S(top), extent.cx, extent.cy, FALSE);
  };
  sizeLabel(ids::kLabelHeading, kLabelHeading, 12, 8);
  for (int i = 0; i < kLabelCount; ++i) sizeLabel(ids::kFirstLabel + i, kLabels[i].text, kLabels[i].left, kLabels[i].top);
}

void MainWindow::OnDpiChanged(int dpi, const RECT& suggested) {
  if (dpi <= 0 || dpi == dpi_) return;
  dpi_ = dpi;
  MakeFont();
  ApplyScale();
  SetWindowPos(hwnd_, nullptr, suggested.left, suggested.top, suggested.right - suggested.left,
               suggested.bottom - suggested.top, SWP_NOZORDER | SWP_NOACTIVATE);
  Layout();
  RedrawWindow(hwnd_, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN);
}

void MainWindow::CreateControls() {
  auto child = [&](HWND parent, const wchar_t* cls, const wchar_t* text, DWORD style, int id,
                   DWORD exStyle = 0) {
    HWND h = CreateWindowExW(exStyle, cls, text, WS_CHILD | WS_VISIBLE | style, 0, 0, 10, 10, parent,
                             reinterpret_cast<HMENU>(INT_PTR(id)), instance_, nullptr);
    SendMessageW(h, WM_SETFONT, reinterpret_cast<WPARAM>(font_), FALSE);
    return h;
  };

  // Top panel: the controls sit on the main window itself, so that they are
  // its direct children (GetDlgItem(main, id) finds them).
  btnDravo_ = child(hwnd_, WC_BUTTONW, L"Dravo!", WS_TABSTOP | BS_OWNERDRAW, ids::kDravo);
  btnPreview_ = child(hwnd_, WC_BUTTONW, L"Preview", WS_TABSTOP | BS_OWNERDRAW, ids::kPreview);
  btnExit_ = child(hwnd_, WC_BUTTONW, L"Exit", WS_TABSTOP | BS_OWNERDRAW, ids::kExit);
  btnCleanup_ = child(hwnd_, WC_BUTTONW, L"CleanUp!", WS_TABSTOP | BS_OWNERDRAW, ids::kCleanup);
  chkUnregister_ = child(hwnd_, WC_BUTTONW, L"Unregister Dll's and Ocx's", WS_TABSTOP | BS_AUTOCHECKBOX,
                         ids::kUnregister);
  SendMessageW(chkUnregister_, BM_SETCHECK, BST_CHECKED, 0);
  pictureCtl_ = child(hwnd_, WC_STATICW, nullptr, SS_BITMAP, ids::kPicture);

  workPanel_ = MakePanel(hwnd_, ids::kWorkPanel, L"", GetSysColor(COLOR_BTNFACE), false, 0);
  leftGroup_ = MakePanel(workPanel_, ids::kLeftGroup, L"Paste Instructions for Items to be Moved", kYellow, true,
                         8 + kToggleSize + 4);
  rightGroup_ = MakePanel(workPanel_, ids::kRightGroup, L"Results", kLime, true, 8);
  for (HWND h : {workPanel_, leftGroup_, rightGroup_})
    SendMessageW(h, WM_SETFONT, reinterpret_cast<WPARAM>(font_), FALSE);

  toggle_ = child(leftGroup_, WC_BUTTONW, L"", BS_OWNERDRAW, ids::kToggleLabels);
  labelPanel_ = MakePanel(leftGroup_, ids::kLabelPanel, L"", kAqua, false, 0);
  child(labelPanel_, WC_STATICW, kLabelHeading, SS_LEFT | SS_NOPREFIX, ids::kLabelHeading);
  for (int i = 0; i < kLabelCount; ++i)
    child(labelPanel_, WC_STATICW, kLabels[i].text, SS_LEFT | SS_NOPREFIX | SS_NOTIFY, ids::kFirstLabel + i);

  editor_ = child(leftGroup_, WC_EDITW, L"",
                  WS_TABSTOP | WS_HSCROLL | WS_VSCROLL | ES_MULTILINE | ES_AUTOHSCROLL | ES_AUTOVSCROLL |
                      ES_WANTRETURN | ES_NOHIDESEL,
                  ids::kEditor, WS_EX_CLIENTEDGE);
  results_ = resultsView_.Create(rightGroup_, ids::kResults, instance_, form_->Memo3, true);
  SendMessageW(results_, WM_SETFONT, reinterpret_cast<WPARAM>(font_), FALSE);
  scriptView_.Create(leftGroup_, ids::kScriptView, instance_, form_->Memo4, false);
  ShowWindow(scriptView_.Handle(), SW_HIDE);
  SendMessageW(scriptView_.Handle(), WM_SETFONT, reinterpret_cast<WPARAM>(font_), FALSE);
  // Scripts of any size: the default limit (32K) would cut them.
  SendMessageW(editor_, EM_SETLIMITTEXT, 0x7FFFFFFE, 0);
  SetWindowSubclass(editor_, EditProc, 1, reinterpret_cast<DWORD_PTR>(this));
  DragAcceptFiles(editor_, TRUE);
  // Shell drags reach the editor through OLE; WM_DROPFILES serves the older ones.
  oleInitialized_ = SUCCEEDED(OleInitialize(nullptr));
  if (oleInitialized_) {
    dropTarget_ = new DropTarget(this);
    if (FAILED(RegisterDragDrop(editor_, dropTarget_))) {
      dropTarget_->Release();
      dropTarget_ = nullptr;
    }
  }
  editorSink_.Bind(editor_, &selfUpdate_, false);
  editorFollower_.Invalidate();

  progressBar_ = child(hwnd_, PROGRESS_CLASSW, nullptr, 0, ids::kProgress);
  SendMessageW(progressBar_, PBM_SETRANGE32, 0, 100);
  statusBar_ = child(hwnd_, STATUSCLASSNAMEW, nullptr, SBARS_SIZEGRIP, ids::kStatusBar);
  // One text: a single part over the whole width, drawn without a border.
  // (Not SB_SIMPLE: its text is not what SB_GETTEXT/WM_GETTEXT of part 0 return.)
  int wholeWidth = -1;
  SendMessageW(statusBar_, SB_SETPARTS, 1, reinterpret_cast<LPARAM>(&wholeWidth));
  ApplyScale();
}

// ---------------------------------------------------------------------------
// Layout

void MainWindow::Layout() {
  if (!hwnd_ || !statusBar_) return;
  RECT client{};
  GetClientRect(hwnd_, &client);
  const int width = client.right;
  const int height = client.bottom;

  SendMessageW(statusBar_, WM_SIZE, 0, 0);
  RECT status{};
  GetWindowRect(statusBar_, &status);
  const int statusHeight = status.bottom - status.top;

  const int buttonWidth = 75, buttonHeight = 25;
  MoveWindow(btnDravo_, S(8), S(8), S(buttonWidth), S(buttonHeight), TRUE);
  MoveWindow(btnExit_, S(8), S(40), S(buttonWidth), S(buttonHeight), TRUE);
  MoveWindow(btnPreview_, S(8 + buttonWidth + 8), S(8), S(buttonWidth), S(buttonHeight), TRUE);
  MoveWindow(btnCleanup_, S(8 + 2 * (buttonWidth + 8)), S(8), S(buttonWidth), S(buttonHeight), TRUE);
  MoveWindow(chkUnregister_, S(8 + 3 * (buttonWidth + 8) + 8), S(12), S(180), S(17), TRUE);
  MoveWindow(pictureCtl_, width - S(kPictureSize + 4), S((kTopPanelHeight - kPictureSize) / 2), S(kPictureSize),
             S(kPictureSize), TRUE);

  const int topHeight = S(kTopPanelHeight);
  const int progressTop = std::max(topHeight, height - statusHeight - S(kProgressHeight));
  MoveWindow(progressBar_, 0, progressTop, width, S(kProgressHeight), TRUE);
  const int workHeight = std::max(0, progressTop - topHeight);
  MoveWindow(workPanel_, 0, topHeight, width, workHeight, TRUE);
  // The left group takes half the work panel (the smaller half when odd).
  leftWidth_ = width / 2;
  LayoutWorkPanel();
}

void MainWindow::LayoutWorkPanel() {
  RECT work{};
  GetClientRect(workPanel_, &work);
  const int width = work.right, height = work.bottom;
  const int splitter = S(kSplitterWidth);
  leftWidth_ = std::clamp(leftWidth_, 0, std::max(0, width - splitter));
  MoveWindow(leftGroup_, 0, 0, leftWidth_, height, TRUE);
  MoveWindow(rightGroup_, leftWidth_ + splitter, 0, std::max(0, width - leftWidth_ - splitter), height, TRUE);

  RECT right{};
  GetClientRect(rightGroup_, &right);
  const int top = textHeight_ + S(3);
  MoveWindow(results_, S(6), top, std::max(0, int(right.right) - S(12)), std::max(0, int(right.bottom) - top - S(6)),
             TRUE);
  LayoutLeftGroup();
}

void MainWindow::LayoutLeftGroup() {
  RECT left{};
  GetClientRect(leftGroup_, &left);
  const int top = textHeight_ + S(3);
  const int innerWidth = std::max(0, int(left.right) - S(12));
  const int innerHeight = std::max(0, int(left.bottom) - top - S(6));
  const int panelHeight = std::min(S(labelPanelHeight_), innerHeight);
  MoveWindow(toggle_, S(8), 0, S(kToggleSize), S(kToggleSize), TRUE);  // the group's top left corner
  MoveWindow(labelPanel_, S(6), top, innerWidth, panelHeight, TRUE);
  ShowWindow(labelPanel_, panelHeight > 0 ? SW_SHOWNA : SW_HIDE);
  MoveWindow(editor_, S(6), top + panelHeight, innerWidth, innerHeight - panelHeight, TRUE);
  MoveWindow(scriptView_.Handle(), S(6), top + panelHeight, innerWidth, innerHeight - panelHeight, TRUE);
}

// ---------------------------------------------------------------------------
// Painting

void MainWindow::PaintPanel(HWND hwnd, const Panel& panel) {
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(hwnd, &ps);
  RECT rc{};
  GetClientRect(hwnd, &rc);
  FillRect(dc, &rc, panel.brush);
  if (panel.framed) {
    RECT edge = rc;
    edge.top = textHeight_ / 2;
    DrawEdge(dc, &edge, EDGE_ETCHED, BF_RECT);
    wchar_t caption[128];
    const int length = GetWindowTextW(hwnd, caption, 128);
    HGDIOBJ old = SelectObject(dc, font_);
    SetBkColor(dc, panel.background);
    SetBkMode(dc, OPAQUE);
    SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
    SIZE size{};
    GetTextExtentPoint32W(dc, caption, length, &size);
    const int x = S(panel.captionX);
    RECT text{x, 0, x + size.cx + S(4), size.cy};
    ExtTextOutW(dc, x + S(2), 0, ETO_OPAQUE, &text, caption, UINT(length), nullptr);
    SelectObject(dc, old);
  }
  EndPaint(hwnd, &ps);
}

void MainWindow::DrawButton(const DRAWITEMSTRUCT& item) {
  HDC dc = item.hDC;
  RECT rc = item.rcItem;
  const bool pressed = item.itemState & ODS_SELECTED;
  const bool focused = item.itemState & ODS_FOCUS;
  const bool disabled = item.itemState & ODS_DISABLED;

  FillRect(dc, &rc, GetSysColorBrush(COLOR_BTNFACE));
  // The standard push-button look (themed when a theme is active); only the
  // text colour is ours.
  HTHEME theme = IsAppThemed() ? OpenThemeData(item.hwndItem, L"BUTTON") : nullptr;
  const bool themed = theme != nullptr;
  if (themed) {
    const int state = disabled ? PBS_DISABLED : pressed ? PBS_PRESSED : focused ? PBS_DEFAULTED : PBS_NORMAL;
    DrawThemeBackground(theme, dc, BP_PUSHBUTTON, state, &rc, nullptr);
    CloseThemeData(theme);
  } else {
    DrawFrameControl(dc, &rc, DFC_BUTTON, DFCS_BUTTONPUSH | (pressed ? DFCS_PUSHED : 0));
  }

  if (item.CtlID == UINT(ui_ids::kToggleLabels)) {
    // A small triangle: down opens the label panel, up closes it.
    const int cx = (rc.left + rc.right) / 2 + (pressed ? 1 : 0);
    const int cy = (rc.top + rc.bottom) / 2 + (pressed ? 1 : 0);
    const bool open = labelPanelOpen_;
    const int w = S(4), h = S(2);
    POINT tri[3] = {{cx - w, open ? cy + h : cy - h}, {cx + w, open ? cy + h : cy - h}, {cx, open ? cy - h : cy + h}};
    HBRUSH brush = GetSysColorBrush(disabled ? COLOR_GRAYTEXT : COLOR_BTNTEXT);
    HGDIOBJ oldBrush = SelectObject(dc, brush);
    HGDIOBJ oldPen = SelectObject(dc, GetStockObject(NULL_PEN));
    Polygon(dc, tri, 3);
    SelectObject(dc, oldPen);
    SelectObject(dc, oldBrush);
    return;
  }

  COLORREF color = kBlack;
  if (item.CtlID == UINT(ui_ids::kDravo)) color = kRed;
  if (item.CtlID == UINT(ui_ids::kExit)) color = kBlue;
  if (item.CtlID == UINT(ui_ids::kCleanup)) color = kTeal;
  wchar_t text[64];
  const int length = GetWindowTextW(item.hwndItem, text, 64);
  RECT textRect = rc;
  if (pressed && !themed) OffsetRect(&textRect, 1, 1);
  HGDIOBJ old = SelectObject(dc, font_);
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, disabled ? GetSysColor(COLOR_GRAYTEXT) : color);
  DrawTextW(dc, text, length, &textRect, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
  SelectObject(dc, old);
  if (focused && !(item.itemState & ODS_NOFOCUSRECT)) {
    RECT focus = rc;
    InflateRect(&focus, -4, -4);
    DrawFocusRect(dc, &focus);
  }
}

LRESULT MainWindow::ControlColor(UINT msg, HDC dc, HWND control) {
  const int id = GetDlgCtrlID(control);
  if (control == editor_) {
    // A read-only edit would turn grey (the editor during a run): it keeps the window colour.
    SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
    SetBkColor(dc, GetSysColor(COLOR_WINDOW));
    return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_WINDOW));
  }
  if (id == ui_ids::kLabelHeading || (id >= ui_ids::kFirstLabel && id < ui_ids::kFirstLabel + kLabelCount)) {
    auto* panel = reinterpret_cast<Panel*>(GetWindowLongPtrW(labelPanel_, GWLP_USERDATA));
    SetTextColor(dc, id == ui_ids::kLabelHeading ? kBlue : kLabels[id - ui_ids::kFirstLabel].color);
    SetBkColor(dc, kAqua);
    return reinterpret_cast<LRESULT>(panel->brush);
  }
  if (control == chkUnregister_ || control == pictureCtl_) {
    SetBkColor(dc, GetSysColor(COLOR_BTNFACE));
    return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_BTNFACE));
  }
  return DefWindowProcW(hwnd_, msg, reinterpret_cast<WPARAM>(dc), reinterpret_cast<LPARAM>(control));
}

// ---------------------------------------------------------------------------
// Window procedures

LRESULT CALLBACK MainWindow::MainProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  MainWindow* self = reinterpret_cast<MainWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (msg == WM_NCCREATE) {
    self = static_cast<MainWindow*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    self->hwnd_ = hwnd;
  }
  if (!self) return DefWindowProcW(hwnd, msg, wParam, lParam);
  return self->HandleMain(msg, wParam, lParam);
}

LRESULT MainWindow::HandleMain(UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_SIZE:
      Layout();
      return 0;
    case WM_GETMINMAXINFO: {
      auto* info = reinterpret_cast<MINMAXINFO*>(lParam);
      info->ptMinTrackSize.x = S(320);
      info->ptMinTrackSize.y = S(240);
      return 0;
    }
    case WM_DPICHANGED:
      // Moved to a monitor of another DPI: Windows suggests the new frame.
      OnDpiChanged(HIWORD(wParam), *reinterpret_cast<const RECT*>(lParam));
      return 0;
    case WM_COMMAND:
      OnCommand(LOWORD(wParam), HIWORD(wParam));
      return 0;
    case kWmRunEvent:
      runQueued_ = false;
      if (wParam == WPARAM(ui_ids::kDravo)) RunDravo();
      if (wParam == WPARAM(ui_ids::kCleanup)) RunCleanup();
      if (wParam == WPARAM(ui_ids::kPreview)) RunPreview();
      return 0;
    case kWmDropEvent:
      RunQueuedDrop();
      return 0;
    case WM_DRAWITEM:
      DrawButton(*reinterpret_cast<const DRAWITEMSTRUCT*>(lParam));
      return TRUE;
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORBTN:
      return ControlColor(msg, reinterpret_cast<HDC>(wParam), reinterpret_cast<HWND>(lParam));
    case WM_CLOSE:
      // Closing during a run takes effect when the run returns, as Exit does.
      terminateRequested_ = true;
      if (!busy_) FinishEvent();
      return 0;
    case WM_DESTROY:
      // Without a form (the owner is tearing the window down) the loop is not ours to end.
      if (form_ && !formDestroyed_) {
        formDestroyed_ = true;
        try {
          form_->FormDestroy();
        } catch (...) {
          // Shutting down: nothing left to report to.
        }
        PostQuitMessage(quitSeen_ ? quitCode_ : 0);
      }
      return 0;
    case WM_NCDESTROY:
      hwnd_ = nullptr;
      break;
  }
  return DefWindowProcW(hwnd_, msg, wParam, lParam);
}

LRESULT CALLBACK MainWindow::PanelProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  auto* panel = reinterpret_cast<Panel*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (msg == WM_NCCREATE) {
    panel = static_cast<Panel*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(panel));
  }
  if (!panel) return DefWindowProcW(hwnd, msg, wParam, lParam);
  MainWindow* self = panel->owner;
  switch (msg) {
    case WM_ERASEBKGND:
      return 1;  // WM_PAINT fills the whole panel
    case WM_PAINT:
      self->PaintPanel(hwnd, *panel);
      return 0;
    case WM_SETTEXT: {
      LRESULT r = DefWindowProcW(hwnd, msg, wParam, lParam);
      InvalidateRect(hwnd, nullptr, TRUE);
      return r;
    }
    // Notifications of the controls inside the panels go to the main window.
    case WM_COMMAND:
    case WM_DRAWITEM:
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORBTN:
    case WM_NOTIFY:
      if (self->hwnd_) return SendMessageW(self->hwnd_, msg, wParam, lParam);
      break;
    case WM_NCDESTROY:
      SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
      DeleteObject(panel->brush);
      delete panel;
      return DefWindowProcW(hwnd, msg, wParam, lParam);
  }
  if (hwnd == self->workPanel_) {
    bool handled = false;
    LRESULT r = self->HandleWorkPanel(hwnd, msg, wParam, lParam, handled);
    if (handled) return r;
  }
  return DefWindowProcW(hwnd, msg, wParam, lParam);
}

// The splitter is the gap between the two groups in the work panel.
LRESULT MainWindow::HandleWorkPanel(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, bool& handled) {
  const int x = short(LOWORD(lParam));  // meaningful for the mouse messages only
  auto inGap = [&](int px) { return px >= leftWidth_ && px < leftWidth_ + S(kSplitterWidth); };
  switch (msg) {
    case WM_SETCURSOR:
      if (reinterpret_cast<HWND>(wParam) == hwnd && LOWORD(lParam) == HTCLIENT) {
        SetCursor(LoadCursorW(nullptr, IDC_SIZEWE));
        handled = true;
        return TRUE;
      }
      break;
    case WM_LBUTTONDOWN:
      if (inGap(x)) {
        dragging_ = true;
        dragGrab_ = x - leftWidth_;
        SetCapture(hwnd);
        handled = true;
      }
      return 0;
    case WM_MOUSEMOVE:
      if (dragging_) {
        RECT work{};
        GetClientRect(hwnd, &work);
        const int maxLeft = std::max(S(kSplitterMinSize), int(work.right) - S(kSplitterWidth + kSplitterMinSize));
        leftWidth_ = std::clamp(x - dragGrab_, S(kSplitterMinSize), maxLeft);
        LayoutWorkPanel();
        handled = true;
      }
      return 0;
    case WM_LBUTTONUP:
      if (dragging_) {
        ReleaseCapture();
        handled = true;
      }
      return 0;
    case WM_CAPTURECHANGED:
      dragging_ = false;
      return 0;
  }
  return 0;
}

LRESULT CALLBACK MainWindow::EditProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, UINT_PTR, DWORD_PTR ref) {
  auto* self = reinterpret_cast<MainWindow*>(ref);
  switch (msg) {
    case WM_DROPFILES:
      self->DropFiles(reinterpret_cast<HDROP>(wParam));
      return 0;
    case WM_SETTEXT:
      // During a run the editor shows the script being consumed; a text set
      // from outside would break the bookkeeping of what it shows.
      if (hwnd == self->editor_ && self->busy_ && !self->selfUpdate_) return FALSE;
      break;
    case WM_CHAR:
      if (wParam == 1) {  // Ctrl+A selects everything
        SendMessageW(hwnd, EM_SETSEL, 0, -1);
        return 0;
      }
      break;
    case WM_NCDESTROY:
      if (hwnd == self->editor_ && self->dropTarget_) RevokeDragDrop(hwnd);
      RemoveWindowSubclass(hwnd, EditProc, 1);
      break;
  }
  return DefSubclassProc(hwnd, msg, wParam, lParam);
}

// ---------------------------------------------------------------------------
// Events

void MainWindow::OnCommand(int id, int code) {
  switch (id) {
    case ui_ids::kDravo:
    case ui_ids::kPreview:
    case ui_ids::kCleanup:
      // The run starts from the queue, so a click sent from another process
      // returns at once. Clicks during a run are ignored (no re-entry).
      if (code == BN_CLICKED && !busy_ && !runQueued_) {
        runQueued_ = true;
        PostMessageW(hwnd_, kWmRunEvent, WPARAM(id), 0);
      }
      return;
    case ui_ids::kExit:
      if (code == BN_CLICKED) {
        RunFormEvent([this] { form_->btnExitClick(); });
        if (!busy_) FinishEvent();
      }
      return;
    case ui_ids::kToggleLabels:
      if (code == BN_CLICKED) ToggleLabelPanel();
      return;
  }
  if (id >= ui_ids::kFirstLabel && id < ui_ids::kFirstLabel + kLabelCount && code == STN_DBLCLK)
    AppendLabelLine(id - ui_ids::kFirstLabel);
}

template <class F>
void MainWindow::RunFormEvent(F&& event) {
  try {
    event();
  } catch (const std::exception& e) {
    // An error that escapes the form ends the action where it stands; say so
    // instead of unwinding through the window procedure.
    const wstr what = FromUtf8(e.what());
    Message(u"Error: " + what, MsgIcon::Error, MsgButtons::Ok);
  } catch (...) {
    Message(u"Error: unexpected failure.", MsgIcon::Error, MsgButtons::Ok);
  }
}

void MainWindow::RunDravo() {
  if (busy_) return;
  // The script view takes the editor's place first: hidden, the editor lets
  // go of its text without painting.
  ShowScriptView(true);
  TakeScript();
  scriptView_.Follow();
  busy_ = true;
  SetEditorLocked(true);
  RunFormEvent([this] { form_->btnDravoClick(); });
  busy_ = false;
  ShowScriptView(false);
  SetEditorLocked(false);
  FollowModels();
  FlushStatus();
  FinishEvent();
}

// The preview runs a copy of the editor's script: the editor keeps it, so
// that Dravo! can follow.
void MainWindow::RunPreview() {
  if (busy_) return;
  PullEditor();
  busy_ = true;
  SetEditorLocked(true);
  RunFormEvent([this] { form_->btnPreviewClick(); });
  busy_ = false;
  SetEditorLocked(false);
  FollowModels();
  FlushStatus();
  FinishEvent();
}

void MainWindow::RunCleanup() {
  if (busy_) return;
  busy_ = true;
  SetEditorLocked(true);
  RunFormEvent([this] { form_->btnCleanupClick(); });
  busy_ = false;
  SetEditorLocked(false);
  FollowModels();
  FlushStatus();
  FinishEvent();
}

// A requested end (Exit, Terminate, close box, a WM_QUIT seen while pumping)
// takes effect once no run is in progress.
void MainWindow::FinishEvent() {
  if (busy_ || !hwnd_) return;
  if (terminateRequested_ || quitSeen_) DestroyWindow(hwnd_);
}

void MainWindow::ToggleLabelPanel() {
  RunFormEvent([this] { form_->JvTransparentButton1Click(); });
}

void MainWindow::SetLabelPanelHeight(int designPixels) {
  labelPanelHeight_ = std::max(0, designPixels);
  labelPanelOpen_ = labelPanelHeight_ > 0;
  if (!toggle_) return;
  LayoutLeftGroup();
  InvalidateRect(toggle_, nullptr, TRUE);
}

void MainWindow::AppendLabelLine(int labelIndex) {
  if (busy_) return;  // the editor is the running script's model now
  PullEditor();
  RunFormEvent([&] { form_->LabelDblClick(labelIndex); });
  FollowModels();
  const int end = GetWindowTextLengthW(editor_);
  SendMessageW(editor_, EM_SETSEL, end, end);
  SendMessageW(editor_, EM_SCROLLCARET, 0, 0);
}

void MainWindow::DropFiles(HDROP drop) {
  std::vector<wstr> files;
  if (!busy_) files = DroppedFiles(drop);
  DragFinish(drop);
  if (files.empty()) return;
  uint32_t effect = dropeffect::kCopy;
  RunFormEvent([&] { form_->DropFileTarget1Drop(files, effect); });
  FollowModels();
}

void MainWindow::QueueDrop(std::vector<wstr> files, uint32_t effect) {
  queuedDrop_ = std::move(files);
  queuedEffect_ = effect;
  if (!queuedDrop_.empty()) PostMessageW(hwnd_, kWmDropEvent, 0, 0);
}

void MainWindow::RunQueuedDrop() {
  std::vector<wstr> files = std::move(queuedDrop_);
  queuedDrop_.clear();
  if (files.empty() || busy_ || !form_) return;
  uint32_t effect = queuedEffect_;
  RunFormEvent([&] { form_->DropFileTarget1Drop(files, effect); });
  FollowModels();
}

// ---------------------------------------------------------------------------
// Models and controls

// Dravo! takes the script from the editor. While the run consumes it, the
// script view shows it (cutting lines off an EDIT control and repainting it
// costs ~55 ms a time under Wine with 100,000 lines); the control is set from
// the model once the run is over. The control hands over its buffer (a small
// one takes its place, and its records of the lines go with the old one) and
// the script is read where it lies: a copy of a big script beside the
// control's would add ~12 MB per 100,000 lines to the run's peak.
void MainWindow::TakeScript() {
  HLOCAL buffer = TakeEditorBuffer();
  const wchar_t* text = buffer ? static_cast<const wchar_t*>(LocalLock(buffer)) : nullptr;
  if (!text) {
    // The control kept its text (or it cannot be read in place): a copy, then the control lets go.
    if (buffer) GiveEditorBuffer(buffer);
    const wstr copy = WindowText(editor_);
    if (!LineFollower::Shows(copy, form_->Memo4)) form_->Memo4.SetText(copy);
    if (HLOCAL rest = TakeEditorBuffer()) LocalFree(rest);
  } else {
    const wview script(reinterpret_cast<const char16_t*>(text), wcsnlen(text, LocalSize(buffer) / sizeof(wchar_t)));
    if (!LineFollower::Shows(script, form_->Memo4)) form_->Memo4.SetText(script);
    LocalUnlock(buffer);
    LocalFree(buffer);
  }
  editorFollower_.Invalidate();
}

// The editor's text buffer, now ours, with an empty one in its place; null
// when the control kept it.
HLOCAL MainWindow::TakeEditorBuffer() {
  HLOCAL fresh = LocalAlloc(LMEM_MOVEABLE | LMEM_ZEROINIT, sizeof(wchar_t));
  if (!fresh) return nullptr;
  selfUpdate_ = true;
  HLOCAL old = reinterpret_cast<HLOCAL>(SendMessageW(editor_, EM_GETHANDLE, 0, 0));
  if (old) SendMessageW(editor_, EM_SETHANDLE, reinterpret_cast<WPARAM>(fresh), 0);
  selfUpdate_ = false;
  if (!old) LocalFree(fresh);
  return old;
}

// Puts a buffer taken by TakeEditorBuffer back; the one in its place is freed.
void MainWindow::GiveEditorBuffer(HLOCAL buffer) {
  selfUpdate_ = true;
  HLOCAL standIn = reinterpret_cast<HLOCAL>(SendMessageW(editor_, EM_GETHANDLE, 0, 0));
  SendMessageW(editor_, EM_SETHANDLE, reinterpret_cast<WPARAM>(buffer), 0);
  selfUpdate_ = false;
  if (standIn && standIn != buffer) LocalFree(standIn);
}

void MainWindow::ShowScriptView(bool show) {
  scriptShown_ = show;
  // The two take turns in one place: nothing behind them needs painting, only
  // the one shown, and that with the next paint (under Wine, hiding and
  // showing them with their paints at once cost ~5 ms).
  HWND shown = show ? scriptView_.Handle() : editor_;
  HWND hidden = show ? editor_ : scriptView_.Handle();
  constexpr UINT kQuiet = SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOREDRAW;
  SetWindowPos(shown, nullptr, 0, 0, 0, 0, kQuiet | SWP_SHOWWINDOW);
  SetWindowPos(hidden, nullptr, 0, 0, 0, 0, kQuiet | SWP_HIDEWINDOW);
  RedrawWindow(shown, nullptr, nullptr, RDW_FRAME | RDW_INVALIDATE | RDW_ERASE);
}

// The editor belongs to the user while idle: a run starts from what it shows.
void MainWindow::PullEditor() {
  wstr text = WindowText(editor_);
  // Unchanged since the model was last shown: keep the model, which may hold
  // characters the control shows differently (NUL).
  if (LineFollower::Shows(text, form_->Memo4)) {
    editorFollower_.Adopt(form_->Memo4);
    return;
  }
  form_->Memo4.SetLines(SplitLines(text));
  // The control must show the model as "line\r\n" per line for the run to cut
  // lines off its top. Pasted text usually lacks only the last line break:
  // add it instead of setting a big text anew.
  const bool shown = LineFollower::Shows(text, form_->Memo4);
  const bool lastBreakMissing = !shown && LineFollower::Shows(text, form_->Memo4, true);
  text = wstr();
  if (lastBreakMissing) editorSink_.AppendText(u"\r\n");
  if (lastBreakMissing || shown)
    editorFollower_.Adopt(form_->Memo4);
  else
    editorFollower_.Invalidate();  // other line breaks (lone CR or LF): shown anew at the next follow
}

void MainWindow::FollowModels() {
  if (!form_ || !editor_ || !hwnd_) return;
  const DWORD start = GetTickCount();
  if (scriptShown_)
    scriptView_.Follow();
  else
    editorFollower_.Follow(form_->Memo4, editorSink_);
  resultsView_.Follow();
  ApplyProgress();
  const DWORD end = GetTickCount();
  lastSync_ = end;
  // Catching up can cost with the editor's size (a CleanUp! run, a script
  // loaded into a big one): the next catch-up waits ten times as long as this
  // one took, so following the models never takes more than a tenth of a run.
  syncInterval_ = std::max<DWORD>(10 * (end - start), kMinSyncMs);
}

void MainWindow::ApplyProgress() {
  if (progress_ == shownProgress_ || !progressBar_) return;
  SendMessageW(progressBar_, PBM_SETPOS, WPARAM(progress_), 0);
  shownProgress_ = progress_;
}

void MainWindow::SetEditorLocked(bool locked) {
  if (editor_) SendMessageW(editor_, EM_SETREADONLY, locked ? TRUE : FALSE, 0);
}

HWND MainWindow::MessageOwner() const { return hwnd_ && IsWindowVisible(hwnd_) ? hwnd_ : nullptr; }

// ---------------------------------------------------------------------------
// UiPort

// Per-item status texts and pumps cost the window nothing per item: a text is
// painted when the last paint is a frame (50 ms) old, else it waits for the
// next call that finds its frame due; the queue is read when the last read is
// kPumpIntervalMs old. Under Wine one status bar text costs ~0.8 ms, as much
// as a hundred items of a fix, and every queue read a wineserver round trip.
// What must be seen before a long wait without pumps is painted at once.
void MainWindow::SetStatus(wview text) {
  if (!statusBar_) return;
  statusText_.assign(reinterpret_cast<const wchar_t*>(text.data()), text.size());
  statusDirty_ = true;
  if (MustShowAtOnce(text) || GetTickCount() - lastStatusPaint_ >= kStatusFrameMs) ShowStatus();
}

bool MainWindow::MustShowAtOnce(wview text) { return text.find(u"DO NOT INTERRUPT") != wview::npos; }

void MainWindow::ShowStatus() {
  statusDirty_ = false;
  if (!statusBar_) return;
  SendMessageW(statusBar_, SB_SETTEXTW, 0 | SBT_NOBORDERS, reinterpret_cast<LPARAM>(statusText_.c_str()));
  UpdateWindow(statusBar_);
  lastStatusPaint_ = GetTickCount();
}

void MainWindow::FlushStatus() {
  if (statusDirty_) ShowStatus();
}

void MainWindow::SetProgress(int position) { progress_ = position; }

void MainWindow::PumpMessages() {
  const DWORD now = GetTickCount();
  if (statusDirty_ && now - lastStatusPaint_ >= kStatusFrameMs) ShowStatus();
  if (pumpedOnce_ && now - lastPump_ < kPumpIntervalMs) return;
  pumpedOnce_ = true;
  lastPump_ = now;
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (msg.message == WM_QUIT) {
      // Remembered, and posted again once the run returns (WM_DESTROY):
      // left in the queue it would end every message box of the run at once.
      quitSeen_ = true;
      quitCode_ = int(msg.wParam);
      break;
    }
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  ApplyProgress();
  if (GetTickCount() - lastSync_ >= syncInterval_) FollowModels();
}

void MainWindow::Repaint() {
  FlushStatus();
  ApplyProgress();
  if (hwnd_) RedrawWindow(hwnd_, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
}

MsgAnswer MainWindow::Message(wview text, MsgIcon icon, MsgButtons buttons) {
  FollowModels();  // the user answers looking at the current state
  FlushStatus();
  UINT flags = MB_OK;
  static const SingleButton kYes{L"&Yes", IDYES}, kAbort{L"&Abort", IDABORT};
  const SingleButton* single = nullptr;
  switch (buttons) {
    case MsgButtons::Ok: flags = MB_OK; break;
    case MsgButtons::YesNo: flags = MB_YESNO; break;
    case MsgButtons::Yes: flags = MB_OK; single = &kYes; break;
    case MsgButtons::Abort: flags = MB_OK; single = &kAbort; break;
  }
  switch (icon) {
    case MsgIcon::None: break;
    case MsgIcon::Error: flags |= MB_ICONERROR; break;
    case MsgIcon::Information: flags |= MB_ICONINFORMATION; break;
    case MsgIcon::Confirmation: flags |= MB_ICONQUESTION; break;
    case MsgIcon::Warning: flags |= MB_ICONWARNING; break;
  }
  const std::wstring body = ToWide(text);
  const std::wstring caption = ToWide(kAppTitle);
  const int answer = ShowMessageBox(MessageOwner(), body.c_str(), caption.c_str(), flags, single);
  if (buttons == MsgButtons::Yes) return MsgAnswer::Yes;  // its only button, however it was closed
  if (buttons == MsgButtons::Abort) return MsgAnswer::Abort;
  switch (answer) {
    case IDOK: return MsgAnswer::Ok;
    case IDYES: return MsgAnswer::Yes;
    case IDNO: return MsgAnswer::No;
    case IDABORT: return MsgAnswer::Abort;
    default: return MsgAnswer::Closed;
  }
}

std::optional<wstr> MainWindow::OpenFile(const OpenDialogOptions& options) {
  FollowModels();
  FlushStatus();
  // "Name|pattern|Name|pattern" -> the NUL-separated, double-NUL-ended form.
  std::wstring filter = ToWide(options.filter);
  for (wchar_t& c : filter)
    if (c == L'|') c = L'\0';
  filter.push_back(L'\0');
  filter.push_back(L'\0');
  const std::wstring title = ToWide(options.title);
  const std::wstring defaultExt = ToWide(options.defaultExt);
  std::vector<wchar_t> file(32768, L'\0');
  const std::wstring defaultName = ToWide(options.defaultName);
  std::copy_n(defaultName.begin(), std::min(defaultName.size(), file.size() - 1), file.begin());

  OPENFILENAMEW ofn{};
  ofn.lStructSize = sizeof(ofn);
  ofn.hwndOwner = MessageOwner();
  ofn.lpstrFilter = filter.c_str();
  ofn.nFilterIndex = 1;
  ofn.lpstrFile = file.data();
  ofn.nMaxFile = DWORD(file.size());
  ofn.lpstrTitle = title.c_str();
  ofn.lpstrDefExt = defaultExt.empty() ? nullptr : defaultExt.c_str();
  ofn.Flags = OFN_EXPLORER | OFN_HIDEREADONLY | OFN_ENABLESIZING | OFN_NOCHANGEDIR;
  if (!GetOpenFileNameW(&ofn)) return std::nullopt;
  return FromWide(file.data(), wcsnlen(file.data(), file.size()));
}

bool MainWindow::UnregisterChecked() {
  return chkUnregister_ && SendMessageW(chkUnregister_, BM_GETCHECK, 0, 0) == BST_CHECKED;
}

void MainWindow::Terminate() { terminateRequested_ = true; }

// ---------------------------------------------------------------------------
// Start-up

bool MainWindow::Start() {
  RunFormEvent([this] { form_->FormCreate(); });
  FlushStatus();
  if (terminateRequested_ || quitSeen_) {
    if (hwnd_) DestroyWindow(hwnd_);
    return false;
  }
  FollowModels();
  return true;
}

void MainWindow::Show(int showCommand) {
  ShowWindow(hwnd_, showCommand);
  UpdateWindow(hwnd_);
}

int MainWindow::MessageLoop() {
  MSG msg{};
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  return int(msg.wParam);
}

}  // namespace zorva::win32ui
