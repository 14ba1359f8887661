// The main window with its real controls, under Wine: the EDIT controls follow
// the models exactly and in batches, the layout holds its sizes, the editor
// aids and the message boxes behave as the program needs.
#include "app/win32/win_include.h"
#include <shlobj.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/ufrmMain.h"
#include "app/win32/control_ids.h"
#include "app/win32/line_follower.h"
#include "app/win32/main_window.h"
#include "backup/run_folder.h"
#include "platform/win32/win32_platform.h"

namespace zorva::win32ui {
namespace {

namespace ids = ui_ids;

wstr FromWideZ(const wchar_t* s) { return s ? wstr(reinterpret_cast<const char16_t*>(s), wcslen(s)) : wstr(); }

wstr TextOf(HWND hwnd) {
  const int n = GetWindowTextLengthW(hwnd);
  std::wstring buffer(size_t(n) + 1, L'\0');
  buffer.resize(size_t(GetWindowTextW(hwnd, buffer.data(), n + 1)));
  return wstr(reinterpret_cast<const char16_t*>(buffer.data()), buffer.size());
}

struct IdSearch {
  int id;
  HWND found;
};
BOOL CALLBACK MatchId(HWND h, LPARAM p) {
  auto* s = reinterpret_cast<IdSearch*>(p);
  if (GetDlgCtrlID(h) != s->id) return TRUE;
  s->found = h;
  return FALSE;
}
HWND FindById(HWND root, int id) {
  IdSearch search{id, nullptr};
  EnumChildWindows(root, MatchId, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

BOOL CALLBACK MatchOwnBox(HWND h, LPARAM p) {
  wchar_t cls[16] = {};
  GetClassNameW(h, cls, 16);
  DWORD pid = 0;
  GetWindowThreadProcessId(h, &pid);
  if (lstrcmpW(cls, L"#32770") || pid != GetCurrentProcessId() || !IsWindowVisible(h)) return TRUE;
  *reinterpret_cast<HWND*>(p) = h;
  return FALSE;
}

BOOL CALLBACK CollectButton(HWND h, LPARAM p) {
  wchar_t cls[16] = {}, label[64] = {};
  GetClassNameW(h, cls, 16);
  GetWindowTextW(h, label, 64);
  if (!lstrcmpiW(cls, L"Button") && IsWindowVisible(h))
    reinterpret_cast<std::vector<std::wstring>*>(p)->push_back(label);
  return TRUE;
}

RECT RectIn(HWND control, HWND reference) {
  RECT r{};
  GetWindowRect(control, &r);
  MapWindowPoints(nullptr, reference, reinterpret_cast<POINT*>(&r), 2);
  return r;
}

// ---------------------------------------------------------------------------
// LineFollower against a real EDIT control

class CountingSink final : public TextSink {
 public:
  void SetAll(const wstr& text) override {
    ++sets;
    shown = text;
  }
  void AppendText(const wstr& text) override {
    ++appends;
    shown += text;
  }
  void RemoveHead(size_t chars) override {
    ++removes;
    shown.erase(0, chars);
  }
  int sets = 0, appends = 0, removes = 0;
  wstr shown;
};

TEST(LineFollower, RealEditMatchesModelThroughRandomChanges) {
  HWND edit = CreateWindowExW(0, L"EDIT", L"", WS_POPUP | ES_MULTILINE | ES_AUTOHSCROLL | WS_HSCROLL | WS_VSCROLL, 0,
                              0, 300, 200, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
  ASSERT_TRUE(edit);
  SendMessageW(edit, EM_SETLIMITTEXT, 0x7FFFFFFE, 0);
  bool self = false;
  EditSink sink;
  sink.Bind(edit, &self, false);
  LineFollower follower;
  LineList model;
  std::mt19937 rng(20240613);
  auto randomLine = [&] {
    static const char16_t alphabet[] = u"abc XYZ:[]\t\u00e9\u4e2d\uFFFD";
    wstr line;
    const int length = int(rng() % 12);
    for (int i = 0; i < length; ++i) line += alphabet[rng() % (sizeof(alphabet) / 2 - 1)];
    if (rng() % 10 == 0) line.insert(line.begin() + (line.empty() ? 0 : rng() % line.size()), u'\0');
    return line;
  };

  for (int round = 0; round < 400; ++round) {
    const int op = int(rng() % 10);
    if (op == 0) {
      std::vector<wstr> lines(rng() % 30);
      for (auto& l : lines) l = randomLine();
      model.SetLines(std::move(lines));
    } else if (op <= 5) {
      for (int n = int(rng() % 6); n > 0 && !model.Empty(); --n) model.PopFront();
    } else {
      for (int n = int(rng() % 6); n > 0; --n) model.Append(randomLine());
    }
    follower.Follow(model, sink);
    wstr expected;
    for (size_t i = 0; i < model.Count(); ++i) {
      wstr line = model[i];
      for (auto& c : line)
        if (c == u'\0') c = u'\uFFFD';  // an EDIT control cannot hold NUL
      expected += line + u"\r\n";
    }
    ASSERT_EQ(TextOf(edit), expected) << "after round " << round;
  }
  DestroyWindow(edit);
}

TEST(LineFollower, LongLinesAreShownCutAndCutAgainWhenTheyLeave) {
  LineList model;
  model.SetLines({wstr(10000, u'x'), u"short"});
  CountingSink sink;
  LineFollower follower;
  follower.LimitShownLines(100);
  follower.Follow(model, sink);
  const wstr shown = LineFollower::ShownText(model, 100);
  EXPECT_EQ(sink.shown, shown);
  EXPECT_EQ(shown.substr(0, 100), wstr(100, u'x'));
  EXPECT_LT(shown.size(), 300u);  // not the whole line
  EXPECT_NE(shown.find(u"the log file holds it whole"), wstr::npos);

  model.Append(wstr(5000, u'y'));
  model.PopFront();  // the head cut must remove exactly the shortened line
  follower.Follow(model, sink);
  EXPECT_EQ(sink.shown, LineFollower::ShownText(model, 100));
  EXPECT_EQ(sink.shown.substr(0, 7), u"short\r\n");
}

TEST(LineFollower, CatchesUpInOneRemovalAndOneAppend) {
  LineList model;
  std::vector<wstr> lines;
  for (int i = 0; i < 10000; ++i) lines.push_back(u"line " + ToW(i));
  model.SetLines(lines);
  CountingSink sink;
  LineFollower follower;
  follower.Follow(model, sink);
  ASSERT_EQ(sink.sets, 1);

  for (int i = 0; i < 3000; ++i) model.PopFront();
  for (int i = 0; i < 500; ++i) model.Append(u"new " + ToW(i));
  follower.Follow(model, sink);
  EXPECT_EQ(sink.sets, 1);
  EXPECT_EQ(sink.removes, 1);
  EXPECT_EQ(sink.appends, 1);
  EXPECT_EQ(sink.shown, LineFollower::ShownText(model));

  // Everything gone: still a cut, the rest is not set anew.
  for (int i = 0; i < 7500; ++i) model.PopFront();
  follower.Follow(model, sink);
  EXPECT_EQ(sink.sets, 1);
  EXPECT_EQ(sink.removes, 2);
  EXPECT_EQ(sink.shown, u"");

  // Replaced wholesale: one reset.
  model.SetLines({u"a", u"b"});
  follower.Follow(model, sink);
  EXPECT_EQ(sink.sets, 2);
  EXPECT_EQ(sink.shown, u"a\r\nb\r\n");

  // Nothing changed: nothing sent.
  EXPECT_FALSE(follower.Follow(model, sink));
}

// ---------------------------------------------------------------------------
// The window

// Answers the next message box of this process from another thread and
// records what it showed.
class BoxAnswerer {
 public:
  // `before` runs on the answering thread once the box is up, before it is answered.
  explicit BoxAnswerer(int buttonId, std::function<void()> before = {}, int waitMs = 10000)
      : button_(buttonId), before_(std::move(before)), waitMs_(waitMs) {
    worker_ = std::thread([this] { Run(); });
  }
  ~BoxAnswerer() {
    if (worker_.joinable()) worker_.join();
  }
  void Join() { worker_.join(); }

  std::wstring caption, text;
  std::vector<std::wstring> buttons;  // visible button texts
  bool hadButton = false;             // the wanted ID existed
  std::atomic<bool> seen{false};      // a box appeared

 private:
  void Run() {
    for (int i = 0; i < waitMs_ / 20; ++i) {
      HWND box = nullptr;
      EnumWindows(MatchOwnBox, reinterpret_cast<LPARAM>(&box));
      if (box) {
        seen = true;
        if (before_) before_();
        wchar_t buffer[1024];
        GetWindowTextW(box, buffer, 1024);
        caption = buffer;
        GetDlgItemTextW(box, 0xFFFF, buffer, 1024);
        text = buffer;
        EnumChildWindows(box, CollectButton, reinterpret_cast<LPARAM>(&buttons));
        HWND button = GetDlgItem(box, button_);
        hadButton = button != nullptr;
        PostMessageW(box, WM_COMMAND, MAKEWPARAM(button_, BN_CLICKED), reinterpret_cast<LPARAM>(button));
        return;
      }
      Sleep(20);
    }
  }
  int button_;
  std::function<void()> before_;
  int waitMs_;
  std::thread worker_;
};

class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(window.Create(form));
    window.Show(SW_SHOWNOACTIVATE);
    main = window.Handle();
    editor = FindById(main, ids::kEditor);
    results = FindById(main, ids::kResults);
    ASSERT_TRUE(editor && results);
  }
  // The pump follows the models at most every ~100 ms; the tests do not wait.
  void Pump() {
    window.PumpMessages();
    window.FollowModels();
  }

  win32::Win32Platform adapters;
  MainWindow window{GetModuleHandleW(nullptr)};
  TfrmMain form{adapters.With(window)};
  HWND main = nullptr, editor = nullptr, results = nullptr;
};

TEST_F(WindowTest, LayoutHoldsDesignSizesAndHalvesTheWorkPanel) {
  RECT client{};
  GetClientRect(main, &client);
  EXPECT_EQ(client.right, 772);
  EXPECT_EQ(client.bottom, 546);
  EXPECT_EQ(TextOf(main), wstr(kCaption));

  HWND work = FindById(main, ids::kWorkPanel);
  HWND left = FindById(main, ids::kLeftGroup);
  HWND right = FindById(main, ids::kRightGroup);
  HWND progress = FindById(main, ids::kProgress);
  HWND status = FindById(main, ids::kStatusBar);
  EXPECT_EQ(RectIn(work, main).top, 72);
  EXPECT_EQ(RectIn(progress, main).bottom, RectIn(status, main).top);
  EXPECT_EQ(RectIn(status, main).bottom, 546);
  EXPECT_EQ(RectIn(work, main).bottom, RectIn(progress, main).top);
  // The editor is the first EDIT of the left group; the results view the right's.
  EXPECT_EQ(FindWindowExW(left, nullptr, L"Edit", nullptr), editor);
  EXPECT_EQ(FindWindowExW(right, nullptr, LinesView::kClassName, nullptr), results);
  EXPECT_EQ(TextOf(left), u"Paste Instructions for Items to be Moved");
  EXPECT_EQ(TextOf(right), u"Results");

  for (int clientWidth : {772, 801, 640}) {
    RECT frame{0, 0, clientWidth, 546};
    AdjustWindowRectEx(&frame, DWORD(GetWindowLongW(main, GWL_STYLE)), FALSE, 0);
    SetWindowPos(main, nullptr, 0, 0, frame.right - frame.left, frame.bottom - frame.top,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    RECT workRect{};
    GetClientRect(work, &workRect);
    const RECT l = RectIn(left, work), r = RectIn(right, work);
    EXPECT_EQ(l.right - l.left, workRect.right / 2) << clientWidth;
    EXPECT_GT(r.left, l.right - 1) << clientWidth;
    EXPECT_EQ(r.right, workRect.right) << clientWidth;
  }
}

// Saves what the screen shows of `hwnd` as a 24-bit BMP.
bool SaveScreenshot(HWND hwnd, const std::wstring& path) {
  RECT r{};
  GetWindowRect(hwnd, &r);
  const int w = r.right - r.left, h = r.bottom - r.top;
  HDC screen = GetDC(nullptr);
  HDC mem = CreateCompatibleDC(screen);
  HBITMAP bmp = CreateCompatibleBitmap(screen, w, h);
  HGDIOBJ old = SelectObject(mem, bmp);
  BitBlt(mem, 0, 0, w, h, screen, r.left, r.top, SRCCOPY);
  SelectObject(mem, old);
  BITMAPINFOHEADER bi{};
  bi.biSize = sizeof bi;
  bi.biWidth = w;
  bi.biHeight = h;
  bi.biPlanes = 1;
  bi.biBitCount = 24;
  const DWORD stride = DWORD((w * 3 + 3) & ~3);
  std::vector<char> pixels(size_t(stride) * size_t(h));
  GetDIBits(mem, bmp, 0, UINT(h), pixels.data(), reinterpret_cast<BITMAPINFO*>(&bi), DIB_RGB_COLORS);
  DeleteObject(bmp);
  DeleteDC(mem);
  ReleaseDC(nullptr, screen);
  BITMAPFILEHEADER fh{};
  fh.bfType = 0x4D42;
  fh.bfOffBits = sizeof fh + sizeof bi;
  fh.bfSize = fh.bfOffBits + DWORD(pixels.size());
  HANDLE f = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (f == INVALID_HANDLE_VALUE) return false;
  DWORD wrote = 0;
  WriteFile(f, &fh, sizeof fh, &wrote, nullptr);
  WriteFile(f, &bi, sizeof bi, &wrote, nullptr);
  WriteFile(f, pixels.data(), DWORD(pixels.size()), &wrote, nullptr);
  CloseHandle(f);
  return true;
}

int FontHeightOf(HWND control) {
  LOGFONTW lf{};
  HFONT font = reinterpret_cast<HFONT>(SendMessageW(control, WM_GETFONT, 0, 0));
  return font && GetObjectW(font, sizeof lf, &lf) ? int(lf.lfHeight) : 0;
}

SIZE TextExtent(HWND control) {
  SIZE size{};
  const wstr text = TextOf(control);
  HDC dc = GetDC(control);
  HGDIOBJ old = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(control, WM_GETFONT, 0, 0)));
  GetTextExtentPoint32W(dc, reinterpret_cast<const wchar_t*>(text.c_str()), int(text.size()), &size);
  SelectObject(dc, old);
  ReleaseDC(control, dc);
  return size;
}

BOOL CALLBACK CollectChild(HWND h, LPARAM p) {
  reinterpret_cast<std::vector<HWND>*>(p)->push_back(h);
  return TRUE;
}

// Every visible control lies inside its parent's client area, and the texts
// of the buttons, the check box and the labels fit their controls.
void ExpectNothingClipped(HWND main, int dpi) {
  std::vector<HWND> all;
  EnumChildWindows(main, CollectChild, reinterpret_cast<LPARAM>(&all));
  for (HWND h : all) {
    if (!IsWindowVisible(h)) continue;
    HWND parent = GetParent(h);
    RECT pc{};
    GetClientRect(parent, &pc);
    const RECT r = RectIn(h, parent);
    EXPECT_TRUE(r.left >= 0 && r.top >= 0 && r.right <= pc.right && r.bottom <= pc.bottom)
        << "control " << GetDlgCtrlID(h) << " at " << dpi << " DPI: " << r.left << "," << r.top << "," << r.right
        << "," << r.bottom << " in " << pc.right << "x" << pc.bottom;
    const int id = GetDlgCtrlID(h);
    const bool textual = id == ids::kDravo || id == ids::kExit || id == ids::kCleanup || id == ids::kUnregister ||
                         id == ids::kLabelHeading || (id >= ids::kFirstLabel && id < ids::kFirstLabel + 14);
    if (!textual) continue;
    const SIZE text = TextExtent(h);
    const int box = id == ids::kUnregister ? GetSystemMetrics(SM_CXMENUCHECK) + MulDiv(4, dpi, 96) : 0;
    EXPECT_LE(text.cx + box, r.right - r.left) << "text of control " << id << " at " << dpi << " DPI";
    EXPECT_LE(text.cy, r.bottom - r.top) << "text of control " << id << " at " << dpi << " DPI";
  }
}

// The layout of the design (96 DPI) scaled to the display's DPI:
// run-ui-tests.sh runs this at 96, 144 and 192 DPI through Wine's LogPixels
// and keeps the screenshots.
TEST_F(WindowTest, LayoutScalesToTheDisplayDpi) {
  const int dpi = window.Dpi();
  wchar_t wanted[16] = {};
  if (GetEnvironmentVariableW(L"ZORVA_UI_DPI", wanted, 16)) {
    EXPECT_EQ(dpi, _wtoi(wanted)) << "the display's DPI";
  }
  auto S = [&](int v) { return MulDiv(v, dpi, 96); };
  RECT client{};
  GetClientRect(main, &client);
  EXPECT_EQ(client.right, S(772));
  EXPECT_EQ(client.bottom, S(546));
  HWND work = FindById(main, ids::kWorkPanel), left = FindById(main, ids::kLeftGroup);
  HWND progress = FindById(main, ids::kProgress), toggle = FindById(main, ids::kToggleLabels);
  EXPECT_EQ(RectIn(work, main).top, S(72));
  EXPECT_EQ(RectIn(progress, main).bottom - RectIn(progress, main).top, S(16));
  EXPECT_EQ(RectIn(toggle, left).left, S(8));
  EXPECT_EQ(RectIn(toggle, left).right - RectIn(toggle, left).left, S(16));
  EXPECT_EQ(RectIn(GetDlgItem(main, ids::kExit), main).top, S(40));
  EXPECT_EQ(FontHeightOf(editor), -S(13));
  EXPECT_EQ(FontHeightOf(results), -S(13));

  const int closedTop = RectIn(editor, left).top;
  SendMessageW(toggle, BM_CLICK, 0, 0);
  EXPECT_EQ(RectIn(editor, left).top, closedTop + S(272));
  HWND panel = FindById(main, ids::kLabelPanel);
  EXPECT_EQ(RectIn(FindById(main, ids::kFirstLabel + 2), panel).top, S(80));
  const RECT last = RectIn(FindById(main, ids::kFirstLabel + 12), panel);
  EXPECT_EQ(last.left, S(124));
  EXPECT_EQ(last.top, S(224));
  ExpectNothingClipped(main, dpi);

  // Something to look at: a script, results with a long path that wraps.
  Pump();  // the editor's first follow shows the (empty) model
  SetWindowTextW(editor, L":Files\r\nC:\\Program Files\\Some Vendor\\component.dll\r\n");
  form.AddResult(u"========== FILES ==========");
  form.AddResult(u"C:\\Program Files\\Some Vendor\\component.dll moved successfully.");
  form.AddResult(u"C:\\" + wstr(12, u'x') + u"\\" + wstr(40, u'd') + u"\\" + wstr(60, u'n') +
                 u"\\deep.dll moved successfully.");
  window.SetStatus(u"Moving file C:\\Program Files\\Some Vendor\\component.dll...");
  Pump();
  window.FlushStatus();
  RedrawWindow(main, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
  Sleep(200);
  Pump();
  wchar_t shots[MAX_PATH] = {};
  if (GetEnvironmentVariableW(L"ZORVA_UI_SHOTS", shots, MAX_PATH)) {
    CreateDirectoryW(shots, nullptr);
    EXPECT_TRUE(SaveScreenshot(main, std::wstring(shots) + L"\\window-" + std::to_wstring(dpi) + L"dpi.bmp"));
  }
}

// Moved to a monitor of another DPI (WM_DPICHANGED with the frame Windows
// suggests): the layout, the fonts and the labels follow, and back again.
TEST_F(WindowTest, FollowsAMoveToAMonitorOfAnotherDpi) {
  const int from = window.Dpi();
  const int other = from == 96 ? 144 : 96;
  for (int to : {other, from}) {
    RECT frame{0, 0, MulDiv(772, to, 96), MulDiv(546, to, 96)};
    AdjustWindowRectEx(&frame, DWORD(GetWindowLongW(main, GWL_STYLE)), FALSE, 0);
    OffsetRect(&frame, 10 - frame.left, 10 - frame.top);
    SendMessageW(main, WM_DPICHANGED, MAKEWPARAM(to, to), reinterpret_cast<LPARAM>(&frame));
    EXPECT_EQ(window.Dpi(), to);
    auto S = [&](int v) { return MulDiv(v, to, 96); };
    RECT client{};
    GetClientRect(main, &client);
    EXPECT_EQ(client.right, S(772)) << to;
    EXPECT_EQ(client.bottom, S(546)) << to;
    EXPECT_EQ(RectIn(FindById(main, ids::kWorkPanel), main).top, S(72)) << to;
    EXPECT_EQ(FontHeightOf(editor), -S(13)) << to;
    EXPECT_EQ(RectIn(FindById(main, ids::kFirstLabel + 2), FindById(main, ids::kLabelPanel)).top, S(80)) << to;
  }
}

TEST_F(WindowTest, ToggleOpensTheLabelPanelAndDoubleClicksAppendLines) {
  HWND toggle = FindById(main, ids::kToggleLabels);
  HWND left = FindById(main, ids::kLeftGroup);
  const int closedTop = RectIn(editor, left).top;
  SendMessageW(toggle, BM_CLICK, 0, 0);
  EXPECT_EQ(RectIn(editor, left).top, closedTop + 272);
  HWND panel = FindById(main, ids::kLabelPanel);
  EXPECT_TRUE(IsWindowVisible(panel));
  EXPECT_EQ(TextOf(FindById(main, ids::kLabelHeading)), u"Sections/Commands (double-click to add):");
  HWND reg = FindById(main, ids::kFirstLabel + 2);
  EXPECT_EQ(TextOf(reg), u":Reg");
  EXPECT_EQ(RectIn(reg, panel).left, 12);
  EXPECT_EQ(RectIn(reg, panel).top, 80);

  SetWindowTextW(editor, L"first line");  // user typing, no final line break
  for (int i = 0; i < 2; ++i)
    SendMessageW(panel, WM_COMMAND, MAKEWPARAM(ids::kFirstLabel + 2, STN_DBLCLK), reinterpret_cast<LPARAM>(reg));
  SendMessageW(panel, WM_COMMAND, MAKEWPARAM(ids::kFirstLabel + 12, STN_DBLCLK),
               reinterpret_cast<LPARAM>(FindById(main, ids::kFirstLabel + 12)));
  EXPECT_EQ(TextOf(editor), u"first line\r\n:Reg\r\n:Reg\r\n[ClearAllRestorePoints]\r\n");
  EXPECT_EQ(form.Memo4.Lines(), (std::vector<wstr>{u"first line", u":Reg", u":Reg", u"[ClearAllRestorePoints]"}));

  SendMessageW(toggle, BM_CLICK, 0, 0);
  EXPECT_EQ(RectIn(editor, left).top, closedTop);
  EXPECT_FALSE(IsWindowVisible(panel));
}

// Whatever line breaks the editor got (typed, pasted, set by another
// program), the model gets its lines and the control the "\r\n" form.
TEST_F(WindowTest, EditorTextIsTakenInAnyLineBreakForm) {
  struct Case {
    const wchar_t* typed;
    std::vector<wstr> lines;
  };
  const Case cases[] = {
      {L"", {}},
      {L"one", {u"one"}},
      {L"one\r\ntwo", {u"one", u"two"}},
      {L"one\r\ntwo\r\n", {u"one", u"two"}},
      {L"one\ntwo\rthree\r\n\r\n", {u"one", u"two", u"three", u""}},
  };
  HWND panel = FindById(main, ids::kLabelPanel);
  HWND files = FindById(main, ids::kFirstLabel + 3);
  for (const auto& c : cases) {
    SetWindowTextW(editor, c.typed);
    SendMessageW(panel, WM_COMMAND, MAKEWPARAM(ids::kFirstLabel + 3, STN_DBLCLK), reinterpret_cast<LPARAM>(files));
    std::vector<wstr> lines = c.lines;
    lines.push_back(u":Files");
    EXPECT_EQ(form.Memo4.Lines(), lines) << ToAscii(TextOf(editor));
    wstr shown;
    for (const auto& l : lines) shown += l + u"\r\n";
    EXPECT_EQ(TextOf(editor), shown);
  }
}

TEST_F(WindowTest, PumpLetsBothPanesFollowTheirModels) {
  std::vector<wstr> script;
  for (int i = 0; i < 2000; ++i) script.push_back(u"script line " + ToW(i));
  form.Memo4.SetLines(script);
  form.Memo3.Clear();
  window.PumpMessages();  // the first pump always follows
  EXPECT_EQ(TextOf(editor), LineFollower::ShownText(form.Memo4));

  for (int i = 0; i < 700; ++i) {
    form.Memo4.PopFront();
    form.AddResult(u"result " + ToW(i));
  }
  form.AddResult(wstr(u"nul\0here", 8));
  Pump();
  EXPECT_EQ(TextOf(editor), LineFollower::ShownText(form.Memo4));
  EXPECT_EQ(TextOf(results), LineFollower::ShownText(form.Memo3));
  EXPECT_NE(TextOf(results).find(u"nul\uFFFDhere\r\n"), wstr::npos);
  EXPECT_EQ(form.Memo3[700], wstr(u"nul\0here", 8));  // the model keeps the NUL

  window.SetProgress(42);
  Pump();
  EXPECT_EQ(SendMessageW(FindById(main, ids::kProgress), PBM_GETPOS, 0, 0), 42);
  window.SetStatus(u"Processing complete!");
  HWND statusBar = FindById(main, ids::kStatusBar);
  wchar_t status[64] = {};
  SendMessageW(statusBar, SB_GETTEXTW, 0, reinterpret_cast<LPARAM>(status));
  EXPECT_STREQ(status, L"Processing complete!");
  EXPECT_EQ(TextOf(statusBar), u"Processing complete!");
}

wstr StatusOf(HWND main) {
  wchar_t status[256] = {};
  SendMessageW(FindById(main, ids::kStatusBar), SB_GETTEXTW, 0, reinterpret_cast<LPARAM>(status));
  return FromWideZ(status);
}

// Texts set faster than a frame wait for it; the last one is always shown in
// the end, and a text that announces a wait without pumps is shown at once.
TEST_F(WindowTest, StatusTextsArePaintedByTheFrameAndTheLastOneIsShown) {
  window.SetStatus(u"first");
  EXPECT_EQ(StatusOf(main), u"first");  // the first of a burst at once
  for (int i = 0; i < 1000; ++i) window.SetStatus(u"Moving file C:\\x\\" + ToW(i) + u"...");
  EXPECT_NE(StatusOf(main), u"Moving file C:\\x\\999...");  // waiting for its frame
  window.SetStatus(u"Killing processes. DO NOT INTERRUPT...");
  EXPECT_EQ(StatusOf(main), u"Killing processes. DO NOT INTERRUPT...");
  window.SetStatus(u"Moving file C:\\x\\last...");
  Sleep(100);
  window.PumpMessages();  // a pump after the frame shows it
  EXPECT_EQ(StatusOf(main), u"Moving file C:\\x\\last...");
  window.SetStatus(u"Processing complete!");
  window.FlushStatus();
  EXPECT_EQ(StatusOf(main), u"Processing complete!");
}

struct PumpProbe {
  int pass = 0;                 // the caller's loop counter
  std::vector<int> drainedAt;   // the pass of each real read of the queue
};
LRESULT CALLBACK RecordPass(HWND h, UINT m, WPARAM w, LPARAM l, UINT_PTR, DWORD_PTR ref) {
  auto* probe = reinterpret_cast<PumpProbe*>(ref);
  if (m == WM_APP + 7 && (probe->drainedAt.empty() || probe->drainedAt.back() != probe->pass))
    probe->drainedAt.push_back(probe->pass);
  return DefSubclassProc(h, m, w, l);
}

// Per-item pumps read the queue only when the last read is a budget old: a
// message posted before each of a thousand quick pumps is served in a few
// reads, and none is lost.
TEST_F(WindowTest, PumpsServeTheQueueOnATimeBudget) {
  PumpProbe probe;
  HWND target = CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, GetModuleHandleW(nullptr),
                                nullptr);
  SetWindowSubclass(target, RecordPass, 1, reinterpret_cast<DWORD_PTR>(&probe));
  int delivered = 0;
  struct Counter {
    static LRESULT CALLBACK Proc(HWND h, UINT m, WPARAM w, LPARAM l, UINT_PTR, DWORD_PTR ref) {
      if (m == WM_APP + 7) ++*reinterpret_cast<int*>(ref);
      return DefSubclassProc(h, m, w, l);
    }
  };
  SetWindowSubclass(target, Counter::Proc, 2, reinterpret_cast<DWORD_PTR>(&delivered));
  const DWORD start = GetTickCount();
  for (probe.pass = 0; probe.pass < 1000; ++probe.pass) {
    PostMessageW(target, WM_APP + 7, 0, 0);
    window.PumpMessages();
  }
  const DWORD elapsed = GetTickCount() - start;
  EXPECT_LE(probe.drainedAt.size(), size_t(elapsed / 30 + 3)) << elapsed << " ms";
  Sleep(80);
  window.PumpMessages();
  EXPECT_EQ(delivered, 1000);
  DestroyWindow(target);
}

// A whole run through the window: the results view ends exactly on the
// model, every line whole, the editor empty, the last status shown.
TEST_F(WindowTest, ARunEndsWithEveryResultLineShownExactly) {
  ASSERT_TRUE(window.Start());
  form.windowsDir = u"C:\\zorva-tests\\no-notepad-here";  // the run ends without starting Notepad
  std::wstring script = L":Files\r\n";
  for (int i = 0; i < 3000; ++i) script += L"C:\\zorva-absent\\item_" + std::to_wstring(i) + L".dll\r\n";
  script += L"C:\\zorva-absent\\" + std::wstring(6000, L'x') + L"\r\n";  // longer than any shown line of old
  SetWindowTextW(editor, script.c_str());
  BoxAnswerer done(IDOK, {}, 60000);
  SendMessageW(main, WM_COMMAND, MAKEWPARAM(ids::kDravo, BN_CLICKED),
               reinterpret_cast<LPARAM>(GetDlgItem(main, ids::kDravo)));
  MSG msg;
  while ((form.Memo3.Empty() || !form.Memo4.Empty()) && GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
  done.Join();
  EXPECT_EQ(done.text, L"Fix Complete! Click Ok to open the fix log.");
  ASSERT_GT(form.Memo3.Count(), 3003u);
  EXPECT_EQ(form.Memo3[1], u"File/Folder C:\\zorva-absent\\item_0.dll not found.");
  EXPECT_EQ(TextOf(results), LineFollower::ShownText(form.Memo3));
  EXPECT_EQ(TextOf(editor), u"");
  EXPECT_EQ(StatusOf(main), u"Processing complete!");
}

// Dravo! reads the script where the editor holds it: every line-break form and
// characters beyond the BMP come out exact, in the results and in the log on
// disk (written in pieces), and the editor holds nothing afterwards.
TEST_F(WindowTest, DravoTakesTheTypedScriptExactlyAndTheLogMatchesTheResults) {
  ASSERT_TRUE(window.Start());
  form.windowsDir = u"C:\\zorva-tests\\no-notepad-here";
  std::wstring typed = L"one\r\ntwo\nthree\rfour \U0001F600\u00E9\r\n\r\n   \r\n";
  for (int i = 0; i < 4000; ++i) typed += L"stray " + std::to_wstring(i) + L"\r\n";  // a log of several pieces
  SetWindowTextW(editor, typed.c_str());
  BoxAnswerer done(IDOK, {}, 60000);
  SendMessageW(main, WM_COMMAND, MAKEWPARAM(ids::kDravo, BN_CLICKED),
               reinterpret_cast<LPARAM>(GetDlgItem(main, ids::kDravo)));
  MSG msg;
  while ((form.Memo3.Empty() || !form.Memo4.Empty()) && GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
  done.Join();
  EXPECT_EQ(done.text, L"Fix Complete! Click Ok to open the fix log.");
  auto err = [](const wstr& line) { return u"Error: Unable to interpret <" + line + u"> in the current context!"; };
  ASSERT_EQ(form.Memo3.Count(), 4000u + 5u + 2u);
  const std::vector<wstr> head{err(u"one"), err(u"two"), err(u"three"), err(u"four \U0001F600\u00E9"), err(u"   ")};
  const std::vector<wstr> results = form.Memo3.Lines();
  EXPECT_EQ(std::vector<wstr>(results.begin(), results.begin() + 5), head);
  EXPECT_EQ(form.Memo3[5 + 3999], err(u"stray 3999"));
  EXPECT_EQ(TextOf(editor), u"");

  const std::wstring log(reinterpret_cast<const wchar_t*>((form.runFolder + u".log").c_str()));
  HANDLE f = CreateFileW(log.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(f, INVALID_HANDLE_VALUE);
  std::vector<uint8_t> bytes(GetFileSize(f, nullptr));
  DWORD got = 0;
  EXPECT_TRUE(ReadFile(f, bytes.data(), DWORD(bytes.size()), &got, nullptr));
  CloseHandle(f);
  EXPECT_EQ(bytes, EncodeUtf16LeLines(results));
}

// The log's name taken by a folder: the write fails on the real files, the
// run says so and still finishes.
TEST_F(WindowTest, AnUnwritableLogIsReportedAndTheRunFinishes) {
  ASSERT_TRUE(window.Start());
  form.windowsDir = u"C:\\zorva-tests\\no-notepad-here";
  std::vector<std::wstring> blockers;  // one for each stamp the run may get
  SYSTEMTIME now{};
  GetLocalTime(&now);
  FILETIME start{};
  SystemTimeToFileTime(&now, &start);
  for (int s = 0; s < 15; ++s) {
    ULARGE_INTEGER t{};
    t.LowPart = start.dwLowDateTime;
    t.HighPart = start.dwHighDateTime;
    t.QuadPart += ULONGLONG(s) * 10000000;
    const FILETIME at{t.LowPart, t.HighPart};
    SYSTEMTIME st{};
    FileTimeToSystemTime(&at, &st);
    const LocalTime local{st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond};
    const wstr path = RunFolderPath(form.p.system.ModulePath(), FormatRunStamp(local)) + u".log";
    blockers.emplace_back(reinterpret_cast<const wchar_t*>(path.c_str()));
    DeleteFileW(blockers.back().c_str());  // an earlier test's run in the same second
    SHCreateDirectoryExW(nullptr, blockers.back().c_str(), nullptr);
  }
  std::vector<std::wstring> texts;
  std::thread answerer([&] {
    for (int i = 0; i < 1500 && texts.size() < 2; ++i) {
      HWND box = nullptr;
      EnumWindows(MatchOwnBox, reinterpret_cast<LPARAM>(&box));
      if (!box) {
        Sleep(20);
        continue;
      }
      wchar_t buffer[1024];
      GetDlgItemTextW(box, 0xFFFF, buffer, 1024);
      texts.push_back(buffer);
      PostMessageW(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(box, IDOK)));
      for (int k = 0; k < 500 && IsWindow(box); ++k) Sleep(10);
    }
  });
  SetWindowTextW(editor, L":Reg\r\n");
  SendMessageW(main, WM_COMMAND, MAKEWPARAM(ids::kDravo, BN_CLICKED),
               reinterpret_cast<LPARAM>(GetDlgItem(main, ids::kDravo)));
  MSG msg;
  while ((form.Memo3.Empty() || !form.Memo4.Empty()) && GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
  answerer.join();
  const std::wstring log(reinterpret_cast<const wchar_t*>((form.runFolder + u".log").c_str()));
  EXPECT_NE(std::find(blockers.begin(), blockers.end(), log), blockers.end()) << log;
  const DWORD attributes = GetFileAttributesW(log.c_str());
  EXPECT_TRUE(attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) << attributes;
  for (const auto& b : blockers) RemoveDirectoryW(b.c_str());
  EXPECT_EQ(texts, (std::vector<std::wstring>{L"Error creating Log file!", L"Fix Complete! Click Ok to open the fix log."}));
  EXPECT_EQ(StatusOf(main), u"Processing complete!");
}

// During a run the script view stands in the editor's place and shows what is
// left of the script; a run that ends early (an invalid time flag) leaves the
// rest in the editor again.
TEST_F(WindowTest, TheScriptViewShowsTheRunAndTheEditorGetsTheRest) {
  ASSERT_TRUE(window.Start());
  Pump();
  SetWindowTextW(editor, L":Files\r\nC:\\zorva-absent\\a.dll\r\nC:\\zorva-absent\\b.dll /x1\r\nC:\\c.dll");
  HWND view = FindById(main, ids::kScriptView);
  bool viewShown = false, editorShown = true;
  wstr viewText;
  BoxAnswerer invalidFlag(IDOK, [&] {
    viewShown = IsWindowVisible(view);
    editorShown = IsWindowVisible(editor);
    viewText = TextOf(view);
  });
  SendMessageW(main, WM_COMMAND, MAKEWPARAM(ids::kDravo, BN_CLICKED),
               reinterpret_cast<LPARAM>(GetDlgItem(main, ids::kDravo)));
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
  invalidFlag.Join();
  EXPECT_EQ(invalidFlag.text, L"Invalid time flag! [ x1 ]\r\nMust be numerical.");
  EXPECT_TRUE(viewShown);
  EXPECT_FALSE(editorShown);
  const wstr rest = u"C:\\zorva-absent\\b.dll /x1\r\nC:\\c.dll\r\n";
  EXPECT_EQ(viewText, rest);
  EXPECT_TRUE(IsWindowVisible(editor));
  EXPECT_FALSE(IsWindowVisible(view));
  EXPECT_EQ(TextOf(editor), rest);
  EXPECT_EQ(form.Memo3.Lines(), (std::vector<wstr>{u"========== FILES ==========",
                                                   u"File/Folder C:\\zorva-absent\\a.dll not found."}));
}

// The results view shows the model's end, selects whole lines and copies them.
TEST_F(WindowTest, LinesViewSelectsAndCopiesWholeLines) {
  for (int i = 0; i < 500; ++i) form.AddResult(u"result " + ToW(i));
  form.AddResult(wstr(u"nul\0here", 8));
  Pump();
  UpdateWindow(results);
  SCROLLINFO si{};
  si.cbSize = sizeof si;
  si.fMask = SIF_ALL;
  GetScrollInfo(results, SB_VERT, &si);
  EXPECT_EQ(si.nMax, 500);
  EXPECT_GE(si.nPos + int(si.nPage), 500);  // at the end
  SetFocus(results);
  SendMessageW(results, WM_CHAR, 1, 0);  // Ctrl+A
  SendMessageW(results, WM_CHAR, 3, 0);  // Ctrl+C
  ASSERT_TRUE(OpenClipboard(main));
  HANDLE data = GetClipboardData(CF_UNICODETEXT);
  wstr copied = data ? FromWideZ(static_cast<const wchar_t*>(GlobalLock(data))) : wstr();
  if (data) GlobalUnlock(data);
  CloseClipboard();
  EXPECT_EQ(copied, LineFollower::ShownText(form.Memo3));
  EXPECT_EQ(SendMessageW(results, WM_GETTEXTLENGTH, 0, 0), LRESULT(copied.size()));

  // A click on the top line selects it alone.
  SendMessageW(results, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 2));
  SendMessageW(results, WM_LBUTTONUP, 0, MAKELPARAM(5, 2));
  SendMessageW(results, WM_CHAR, 3, 0);
  ASSERT_TRUE(OpenClipboard(main));
  data = GetClipboardData(CF_UNICODETEXT);
  copied = data ? FromWideZ(static_cast<const wchar_t*>(GlobalLock(data))) : wstr();
  if (data) GlobalUnlock(data);
  CloseClipboard();
  GetScrollInfo(results, SB_VERT, &si);
  EXPECT_EQ(copied, form.Memo3[size_t(si.nPos)] + u"\r\n");
}

TEST_F(WindowTest, MessageShowsTheCurrentResultsFirst) {
  form.AddResult(u"========== FILES ==========");
  BoxAnswerer answerer(IDOK);
  window.Message(u"Fix Complete! Click Ok to open the fix log.", MsgIcon::Information, MsgButtons::Ok);
  answerer.Join();
  EXPECT_EQ(TextOf(results), u"========== FILES ==========\r\n");
  EXPECT_EQ(answerer.caption, L"Zorva");
}

struct BoxCase {
  MsgButtons buttons;
  int press;
  std::vector<std::wstring> shown;
  MsgAnswer answer;
};

TEST_F(WindowTest, MessageBoxesOfferTheirButtonsAndAnswer) {
  const BoxCase cases[] = {
      {MsgButtons::Ok, IDOK, {L"OK"}, MsgAnswer::Ok},
      {MsgButtons::YesNo, IDNO, {L"&Yes", L"&No"}, MsgAnswer::No},
      {MsgButtons::YesNo, IDYES, {L"&Yes", L"&No"}, MsgAnswer::Yes},
      {MsgButtons::Yes, IDYES, {L"&Yes"}, MsgAnswer::Yes},
      {MsgButtons::Abort, IDABORT, {L"&Abort"}, MsgAnswer::Abort},
  };
  const wstr text = u"The system requires a reboot to finish removing files.\r\rClick Yes to reboot the system.";
  for (const auto& c : cases) {
    BoxAnswerer answerer(c.press);
    const MsgAnswer answer = window.Message(text, MsgIcon::Information, c.buttons);
    answerer.Join();
    EXPECT_TRUE(answerer.hadButton) << c.press;
    EXPECT_EQ(answer, c.answer) << c.press;
    EXPECT_EQ(answerer.caption, L"Zorva");
    EXPECT_EQ(answerer.text, std::wstring(reinterpret_cast<const wchar_t*>(text.c_str())));
    std::vector<std::wstring> shown;
    for (const auto& b : answerer.buttons) {
      std::wstring plain = b;
      if (plain.size() > 1 && plain[0] == L'&') plain.erase(0, 1);
      shown.push_back(plain);
    }
    std::vector<std::wstring> wanted;
    for (const auto& b : c.shown) wanted.push_back(b[0] == L'&' ? b.substr(1) : b);
    EXPECT_EQ(shown, wanted) << c.press;
  }
}

// A drop as the shell makes it: DROPFILES followed by NUL-separated wide paths.
HDROP MakeDrop(const std::vector<std::wstring>& paths) {
  size_t chars = 1;
  for (const auto& p : paths) chars += p.size() + 1;
  HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, sizeof(DROPFILES) + chars * sizeof(wchar_t));
  auto* drop = static_cast<DROPFILES*>(GlobalLock(memory));
  drop->pFiles = sizeof(DROPFILES);
  drop->fWide = TRUE;
  auto* out = reinterpret_cast<wchar_t*>(drop + 1);
  for (const auto& p : paths) {
    std::memcpy(out, p.c_str(), p.size() * sizeof(wchar_t));
    out += p.size() + 1;
  }
  GlobalUnlock(memory);
  return static_cast<HDROP>(memory);
}

TEST_F(WindowTest, DropLoadsOnlyAFirstFileNamedLikeAFix) {
  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  const std::wstring fix = std::wstring(temp) + L"zorva ui myFix.txt";
  const std::wstring other = std::wstring(temp) + L"zorva ui notes.txt";
  for (const auto& [path, body] : {std::pair{fix, std::string(":Processes\r\nbad\0.exe\r\n", 22)},
                                   std::pair{other, std::string(":Reg\r\n")}}) {
    HANDLE f = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(f, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    WriteFile(f, body.data(), DWORD(body.size()), &written, nullptr);
    CloseHandle(f);
  }

  SendMessageW(editor, WM_DROPFILES, reinterpret_cast<WPARAM>(MakeDrop({fix, other})), 0);
  EXPECT_EQ(TextOf(editor), u":Processes\r\nbad\uFFFD.exe\r\n");
  // Taking the editor's text back (here for a label double-click) keeps the NUL.
  HWND panel = FindById(main, ids::kLabelPanel);
  SendMessageW(panel, WM_COMMAND, MAKEWPARAM(ids::kFirstLabel + 3, STN_DBLCLK),
               reinterpret_cast<LPARAM>(FindById(main, ids::kFirstLabel + 3)));
  EXPECT_EQ(form.Memo4.Lines(), (std::vector<wstr>{u":Processes", wstr(u"bad\0.exe", 8), u":Files"}));

  {
    BoxAnswerer answerer(IDOK);
    SendMessageW(editor, WM_DROPFILES, reinterpret_cast<WPARAM>(MakeDrop({other, fix})), 0);
    answerer.Join();
    EXPECT_EQ(answerer.text, L"Not a valid fix file!");
  }
  EXPECT_EQ(TextOf(editor), u":Processes\r\nbad\uFFFD.exe\r\n:Files\r\n");
  DeleteFileW(fix.c_str());
  DeleteFileW(other.c_str());
}

void PumpFor(DWORD ms);

// A shell drag's data: CF_HDROP only, as Explorer offers it among others.
class FileDragData final : public IDataObject {
 public:
  explicit FileDragData(std::vector<std::wstring> paths) : paths_(std::move(paths)) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IDataObject)) {
      *out = static_cast<IDataObject*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override { return --refs_; }  // lives on the test's stack
  HRESULT STDMETHODCALLTYPE GetData(FORMATETC* format, STGMEDIUM* medium) override {
    if (QueryGetData(format) != S_OK) return DV_E_FORMATETC;
    medium->tymed = TYMED_HGLOBAL;
    medium->hGlobal = MakeDrop(paths_);
    medium->pUnkForRelease = nullptr;
    ++gets;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetDataHere(FORMATETC*, STGMEDIUM*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE QueryGetData(FORMATETC* format) override {
    return format && format->cfFormat == CF_HDROP && (format->tymed & TYMED_HGLOBAL) ? S_OK : DV_E_FORMATETC;
  }
  HRESULT STDMETHODCALLTYPE GetCanonicalFormatEtc(FORMATETC*, FORMATETC* out) override {
    if (out) out->ptd = nullptr;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE SetData(FORMATETC*, STGMEDIUM*, BOOL) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE EnumFormatEtc(DWORD, IEnumFORMATETC**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE DAdvise(FORMATETC*, DWORD, IAdviseSink*, DWORD*) override { return OLE_E_ADVISENOTSUPPORTED; }
  HRESULT STDMETHODCALLTYPE DUnadvise(DWORD) override { return OLE_E_ADVISENOTSUPPORTED; }
  HRESULT STDMETHODCALLTYPE EnumDAdvise(IEnumSTATDATA**) override { return OLE_E_ADVISENOTSUPPORTED; }
  int gets = 0;

 private:
  std::vector<std::wstring> paths_;
  ULONG refs_ = 1;
};

// The source side of a drag: it lets the pointer rest over the target for a
// few rounds, then drops (as a released mouse button would).
class DropAfterAWhile final : public IDropSource {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IDropSource)) {
      *out = static_cast<IDropSource*>(this);
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE QueryContinueDrag(BOOL escape, DWORD) override {
    if (escape) return DRAGDROP_S_CANCEL;
    return ++rounds_ < 6 ? S_OK : DRAGDROP_S_DROP;
  }
  HRESULT STDMETHODCALLTYPE GiveFeedback(DWORD effect) override {
    effects.push_back(effect);
    return DRAGDROP_S_USEDEFAULTCURSORS;
  }
  std::vector<DWORD> effects;

 private:
  int rounds_ = 0;
};

std::wstring WriteTemp(const wchar_t* name, const std::string& body) {
  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  const std::wstring path = std::wstring(temp) + name;
  HANDLE f = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (f != INVALID_HANDLE_VALUE) {
    DWORD written = 0;
    WriteFile(f, body.data(), DWORD(body.size()), &written, nullptr);
    CloseHandle(f);
  }
  return path;
}

// The editor's OLE drop target, called as a drag calls it: enter, over,
// drop. Copy and link are taken, a move-only source is refused, the first
// file counts, and a file not named like a fix gets the message after the
// drop has returned to the source.
TEST_F(WindowTest, OleDropOnTheEditorTakesCopyOrLinkAndTheFirstFile) {
  auto* target = static_cast<IDropTarget*>(GetPropW(editor, L"OleDropTargetInterface"));
  ASSERT_NE(target, nullptr) << "the editor is no registered drop target";
  const std::wstring fix = WriteTemp(L"zorva ole myfix.txt", ":Reg\r\n[-HKLM\\SOFTWARE\\Bad]\r\n");
  const std::wstring doc = WriteTemp(L"zorva ole fix.doc", "doc");
  POINTL at{0, 0};

  FileDragData both({fix, doc});
  DWORD effect = DROPEFFECT_COPY | DROPEFFECT_MOVE | DROPEFFECT_LINK;
  ASSERT_EQ(target->DragEnter(&both, MK_LBUTTON, at, &effect), S_OK);
  EXPECT_EQ(effect, DWORD(DROPEFFECT_COPY));
  effect = DROPEFFECT_MOVE | DROPEFFECT_LINK;
  ASSERT_EQ(target->DragOver(MK_LBUTTON, at, &effect), S_OK);
  EXPECT_EQ(effect, DWORD(DROPEFFECT_LINK));
  effect = DROPEFFECT_MOVE;
  ASSERT_EQ(target->DragOver(MK_LBUTTON, at, &effect), S_OK);
  EXPECT_EQ(effect, DWORD(DROPEFFECT_NONE));  // the source would delete its file
  effect = DROPEFFECT_COPY | DROPEFFECT_MOVE;
  ASSERT_EQ(target->Drop(&both, 0, at, &effect), S_OK);
  EXPECT_EQ(effect, DWORD(DROPEFFECT_COPY));
  PumpFor(50);
  EXPECT_EQ(TextOf(editor), u":Reg\r\n[-HKLM\\SOFTWARE\\Bad]\r\n");

  FileDragData wrong({doc, fix});
  effect = DROPEFFECT_COPY;
  ASSERT_EQ(target->DragEnter(&wrong, MK_LBUTTON, at, &effect), S_OK);
  ASSERT_EQ(target->Drop(&wrong, 0, at, &effect), S_OK);  // returns before any message box
  {
    BoxAnswerer answerer(IDOK);
    PumpFor(300);
    answerer.Join();
    EXPECT_EQ(answerer.text, L"Not a valid fix file!");
  }
  EXPECT_EQ(TextOf(editor), u":Reg\r\n[-HKLM\\SOFTWARE\\Bad]\r\n");

  // Something else than files is refused.
  effect = DROPEFFECT_COPY;
  target->DragLeave();
  ASSERT_EQ(target->DragOver(MK_LBUTTON, at, &effect), S_OK);
  EXPECT_EQ(effect, DWORD(DROPEFFECT_NONE));
  DeleteFileW(fix.c_str());
  DeleteFileW(doc.c_str());
}

// A whole drag through OLE's own loop: the pointer over the editor, the
// source dropping after a few rounds.
TEST_F(WindowTest, DoDragDropOverTheEditorLoadsTheFix) {
  const std::wstring fix = WriteTemp(L"zorva drag fix.txt", ":Files\r\nC:\\bad.exe\r\n");
  SetWindowPos(main, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  RECT r{};
  GetWindowRect(editor, &r);
  SetCursorPos((r.left + r.right) / 2, (r.top + r.bottom) / 2);
  FileDragData data({fix});
  DropAfterAWhile source;
  DWORD effect = DROPEFFECT_NONE;
  const HRESULT hr = DoDragDrop(&data, &source, DROPEFFECT_COPY | DROPEFFECT_MOVE, &effect);
  EXPECT_EQ(hr, DRAGDROP_S_DROP);
  EXPECT_EQ(effect, DWORD(DROPEFFECT_COPY));
  PumpFor(50);
  EXPECT_EQ(TextOf(editor), u":Files\r\nC:\\bad.exe\r\n");
  EXPECT_FALSE(source.effects.empty());
  DeleteFileW(fix.c_str());
}

void PumpFor(DWORD ms) {
  const DWORD start = GetTickCount();
  MSG msg;
  while (GetTickCount() - start < ms) {
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (msg.message == WM_QUIT) {
        PostQuitMessage(int(msg.wParam));  // left for the caller to see
        return;
      }
      DispatchMessageW(&msg);
    }
    Sleep(10);
  }
}

// While a run waits in a message box, a second Dravo!, an Exit and a foreign
// WM_SETTEXT on the editor arrive. The second click is dropped, the editor
// keeps its text, and the Exit closes the window only once the run is over.
TEST_F(WindowTest, ClicksDuringARunWaitForItsEnd) {
  HWND dravo = GetDlgItem(main, ids::kDravo);
  HWND exitButton = GetDlgItem(main, ids::kExit);
  bool stillOpenDuringRun = false;
  wstr editorDuringRun;
  {
    BoxAnswerer prompt(IDNO, [&] {
      PostMessageW(main, WM_COMMAND, MAKEWPARAM(ids::kDravo, BN_CLICKED), reinterpret_cast<LPARAM>(dravo));
      SendMessageW(editor, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L":Reg"));
      PostMessageW(main, WM_COMMAND, MAKEWPARAM(ids::kExit, BN_CLICKED), reinterpret_cast<LPARAM>(exitButton));
      Sleep(300);
      stillOpenDuringRun = IsWindow(main);
      editorDuringRun = TextOf(editor);
    });
    SendMessageW(dravo, BM_CLICK, 0, 0);  // empty editor: the run asks for a fix file
    PumpFor(1500);
    prompt.Join();
    EXPECT_TRUE(prompt.seen);
    EXPECT_EQ(prompt.text, L"No fix has been provided!\r\rDo you want to load it from a file?");
  }
  BoxAnswerer second(IDNO, {}, 1500);
  PumpFor(1500);
  second.Join();
  EXPECT_FALSE(second.seen) << "a second run started";
  EXPECT_TRUE(stillOpenDuringRun);
  EXPECT_EQ(editorDuringRun, u"");
  EXPECT_FALSE(IsWindow(main));  // Exit took effect after the run
  MSG quit;
  EXPECT_TRUE(PeekMessageW(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
}

// The manifest names every Windows from Vista to 10/11, so the version query
// tells the truth (undeclared, Windows 8.1 and later answer 6.2), and the
// start-up takes it as it comes: run-ui-tests.sh sets the prefix to Windows 10.
TEST_F(WindowTest, VersionQueryTellsTheTruthAndStartUpTakesIt) {
  using RtlGetVersionFn = LONG(WINAPI*)(OSVERSIONINFOEXW*);
  auto rtlGetVersion = reinterpret_cast<RtlGetVersionFn>(
      reinterpret_cast<void (*)()>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "RtlGetVersion")));
  ASSERT_TRUE(rtlGetVersion);
  OSVERSIONINFOEXW truth{};
  truth.dwOSVersionInfoSize = sizeof truth;
  ASSERT_EQ(rtlGetVersion(&truth), 0);
  ASSERT_TRUE(window.Start());
  EXPECT_EQ(form.osVersion, int(truth.dwMajorVersion * 10 + truth.dwMinorVersion));
  wchar_t wanted[16] = {};
  if (GetEnvironmentVariableW(L"ZORVA_UI_OSVERSION", wanted, 16)) {
    EXPECT_EQ(form.osVersion, _wtoi(wanted));
  }
}

TEST_F(WindowTest, UnregisterBoxStartsTicked) {
  EXPECT_TRUE(window.UnregisterChecked());
  SendMessageW(FindById(main, ids::kUnregister), BM_SETCHECK, BST_UNCHECKED, 0);
  EXPECT_FALSE(window.UnregisterChecked());
}

}  // namespace
}  // namespace zorva::win32ui
