// zorva-uidriver: drives the Zorva window from a second process, the way a
// person would, for end-to-end tests and demos under Wine.
//
// Steps come from the command line (in order) or from a script file (one step
// per line, the option name without "--", then a blank and the argument):
//
//   --exe PATH            start the program (its folder is the working folder)
//   --attach              use an already running Zorva window
//   --timeout SECONDS     overall limit (default 120)
//   --answer TEXT=BUTTON  answer every message box whose text contains TEXT
//                         (first matching rule wins); BUTTON is OK, Cancel,
//                         Yes, No, Abort, Retry or Ignore
//   --open-file PATH      the path typed into the next open dialog
//   --fix FILE            put FILE into the fix editor, press "Dravo!" and
//                         wait for the end box (see --end-box)
//   --text TEXT           put TEXT into the fix editor ("\n" = line break)
//   --end-box TEXT        the box that ends a --fix run (default "Fix Complete!")
//   --dravo               press "Dravo!" and go on at once
//   --cleanup             press "CleanUp!" and go on at once
//   --preview             press "Preview" and go on at once (the preview ends
//                         with its log in Notepad: --close-notepad waits for it)
//   --wait-box TEXT       wait until a box containing TEXT has been answered
//   --wait-dialog         wait until the open dialog has been filled and closed
//   --close-notepad       wait for a new Notepad window, report its title, close it
//   --save-notepad PATH   with --close-notepad: first write Notepad's text there
//   --screenshot-wait SEC before answering the end box, print SCREENSHOT-READY
//                         and wait up to SEC seconds (or until the flag file)
//   --screenshot-flag PATH  file whose appearance ends the screenshot wait
//   --watch-status TEXT=SEC wait until the status bar shows TEXT, then read it
//                         once a second for SEC seconds, each read allowed
//                         2 s (STATUS-LIVE: milliseconds text); half-way print
//                         SCREENSHOT-READY and wait for the flag file (10 s at
//                         most). A read that gets no answer fails: the window
//                         stopped serving its messages
//   --results / --status / --editor   print the control's text
//   --save-results PATH / --save-editor PATH   write it as UTF-16 LE with BOM
//   --set-check ID=0|1    click the check box with control ID ID when its
//                         state differs (a person's click; 1006 is "Unregister
//                         Dll's and Ocx's"), then print CHECK: ID=state
//   --exit                press "Exit" and wait for the process to end
//   --keep-open           do not press "Exit" at the end
//   --script FILE         read further steps from FILE
//
// Without an explicit --exit or --keep-open, the results pane and the status
// bar are printed and "Exit" is pressed after the last step.
//
// Output (UTF-8, one event per line): BOX:, BOX-BUTTONS:, ANSWER:, DIALOG:,
// DIALOG-FILE:, NOTEPAD:, NOTEPAD-CLOSED, RESULTS-BEGIN/END, STATUS:,
// EDITOR-BEGIN/END, and finally OK or FAIL: reason. In box texts a carriage
// return is shown as \r and a line feed as \n.
//
// Exit code: 0 when every step happened as asked, 1 on a failure, 2 on a usage
// error.

#include <windows.h>
#include <commctrl.h>

#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

const wchar_t kCaption[] = L"Zorva by Tolvane - Version 3.1.21.0";
const wchar_t kOpenDialogTitle[] = L"Select Restore File to Open";

// Control identifiers of the main window.
constexpr int kIdEditor = 1001;
constexpr int kIdResults = 1002;
constexpr int kIdDravo = 1003;
constexpr int kIdExit = 1004;
constexpr int kIdCleanup = 1005;
constexpr int kIdPreview = 1016;
constexpr int kIdStatus = 1008;

// File name box of the common open dialog: a combo box (cmb13) in the
// Explorer-style dialog, an edit (edt1) in the older one.
constexpr int kIdFileNameCombo = 0x47c;
constexpr int kIdFileNameEdit = 0x480;

// ---------------------------------------------------------------- output

std::string Utf8(const std::wstring& w) {
  if (w.empty()) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), (int)w.size(), nullptr, 0, nullptr, nullptr);
  std::string s(n, '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.data(), (int)w.size(), s.data(), n, nullptr, nullptr);
  return s;
}

std::wstring Wide(const std::string& s) {
  if (s.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), (int)s.size(), nullptr, 0);
  std::wstring w(n, L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), (int)s.size(), w.data(), n);
  return w;
}

// Raw bytes to stdout: the console code page must not touch them, and the
// output is a pipe or a file in tests.
void Out(const std::string& s) {
  HANDLE h = GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD written = 0;
  std::string line = s + "\n";
  WriteFile(h, line.data(), (DWORD)line.size(), &written, nullptr);
}
void Out(const std::wstring& s) { Out(Utf8(s)); }

std::wstring Escaped(const std::wstring& s) {
  std::wstring r;
  for (wchar_t c : s) {
    if (c == L'\r') r += L"\\r";
    else if (c == L'\n') r += L"\\n";
    else r += c;
  }
  return r;
}

// Control text with CR LF turned into plain line breaks for printing.
std::wstring AsLines(const std::wstring& s) {
  std::wstring r;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == L'\r' && i + 1 < s.size() && s[i + 1] == L'\n') continue;
    r += s[i];
  }
  if (!r.empty() && r.back() == L'\n') r.pop_back();
  return r;
}

// An edit control breaks lines only at CR LF; a fix file saved with bare line
// feeds is pasted the way a person's paste would arrive.
std::wstring WithCrLf(const std::wstring& s) {
  std::wstring r;
  r.reserve(s.size() + s.size() / 16);
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == L'\n' && (i == 0 || s[i - 1] != L'\r')) r += L'\r';
    r += s[i];
  }
  return r;
}

struct Failure {
  std::wstring reason;
};

[[noreturn]] void Fail(const std::wstring& reason) { throw Failure{reason}; }

// ---------------------------------------------------------------- files

std::wstring ReadTextFile(const std::wstring& path) {
  HANDLE f = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (f == INVALID_HANDLE_VALUE) Fail(L"cannot open " + path);
  std::string bytes;
  char buf[65536];
  DWORD got = 0;
  while (ReadFile(f, buf, sizeof buf, &got, nullptr) && got > 0) bytes.append(buf, got);
  CloseHandle(f);
  auto u8 = [](char c) { return (unsigned char)c; };
  if (bytes.size() >= 2 && u8(bytes[0]) == 0xFF && u8(bytes[1]) == 0xFE) {
    std::wstring w((bytes.size() - 2) / 2, L'\0');
    memcpy(w.data(), bytes.data() + 2, w.size() * 2);
    return w;
  }
  if (bytes.size() >= 2 && u8(bytes[0]) == 0xFE && u8(bytes[1]) == 0xFF) {
    std::wstring w((bytes.size() - 2) / 2, L'\0');
    for (size_t i = 0; i < w.size(); ++i)
      w[i] = (wchar_t)((u8(bytes[2 + 2 * i]) << 8) | u8(bytes[3 + 2 * i]));
    return w;
  }
  if (bytes.size() >= 3 && u8(bytes[0]) == 0xEF && u8(bytes[1]) == 0xBB && u8(bytes[2]) == 0xBF)
    return Wide(bytes.substr(3));
  return Wide(bytes);  // no mark: our own fixtures are UTF-8
}

void WriteUtf16File(const std::wstring& path, const std::wstring& text) {
  HANDLE f = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (f == INVALID_HANDLE_VALUE) Fail(L"cannot write " + path);
  DWORD written = 0;
  const unsigned char bom[2] = {0xFF, 0xFE};
  bool ok = WriteFile(f, bom, 2, &written, nullptr) &&
            WriteFile(f, text.data(), (DWORD)(text.size() * 2), &written, nullptr);
  CloseHandle(f);
  if (!ok) Fail(L"cannot write " + path);
}

bool FileExists(const std::wstring& path) {
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// ---------------------------------------------------------------- windows

std::wstring ClassOf(HWND h) {
  wchar_t buf[256] = {};
  GetClassNameW(h, buf, 256);
  return buf;
}

// Window text of a window in another process. WM_GETTEXT is marshalled across
// processes; GetWindowText would not read a control of another process.
std::wstring TextOf(HWND h) {
  DWORD_PTR len = 0;
  if (!SendMessageTimeoutW(h, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, 10000, &len)) return {};
  std::wstring s(len + 1, L'\0');
  DWORD_PTR got = 0;
  if (!SendMessageTimeoutW(h, WM_GETTEXT, len + 1, (LPARAM)s.data(), SMTO_ABORTIFHUNG, 30000, &got))
    return {};
  s.resize(got);
  return s;
}

std::wstring TitleOf(HWND h) {
  wchar_t buf[1024] = {};
  InternalGetWindowText(h, buf, 1024);  // the caption, without a message to the owner
  return buf;
}

DWORD PidOf(HWND h) {
  DWORD pid = 0;
  GetWindowThreadProcessId(h, &pid);
  return pid;
}

BOOL CALLBACK Collect(HWND h, LPARAM p) {
  reinterpret_cast<std::vector<HWND>*>(p)->push_back(h);
  return TRUE;
}

std::vector<HWND> TopLevelWindows() {
  std::vector<HWND> all;
  EnumWindows(Collect, (LPARAM)&all);
  return all;
}

std::vector<HWND> Descendants(HWND parent) {
  std::vector<HWND> all;
  EnumChildWindows(parent, Collect, (LPARAM)&all);
  return all;
}

// A control by its identifier anywhere below the window (buttons may sit on
// panels that are children of the main window).
HWND FindControl(HWND top, int id) {
  for (HWND h : Descendants(top))
    if (GetDlgCtrlID(h) == id) return h;
  return nullptr;
}

// Presses a button the way a click does: the button's parent gets
// WM_COMMAND/BN_CLICKED. Posted, not sent: the handler may run a whole fix
// run with message boxes inside it.
void Click(HWND button) {
  HWND parent = GetParent(button);
  int id = GetDlgCtrlID(button);
  PostMessageW(parent, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), (LPARAM)button);
}

struct ButtonName {
  int id;
  const wchar_t* name;
};
const ButtonName kButtons[] = {
    {IDOK, L"OK"},       {IDCANCEL, L"Cancel"}, {IDABORT, L"Abort"},
    {IDRETRY, L"Retry"}, {IDIGNORE, L"Ignore"}, {IDYES, L"Yes"},
    {IDNO, L"No"},
};

int ButtonId(const std::wstring& name) {
  for (const auto& b : kButtons)
    if (_wcsicmp(b.name, name.c_str()) == 0) return b.id;
  return 0;
}

// Text of a message box: the static control 0xFFFF, else the longest text
// among its Static children (the icon static has none).
std::wstring MessageBoxText(HWND box) {
  HWND text = GetDlgItem(box, 0xFFFF);
  if (text) return TextOf(text);
  std::wstring best;
  for (HWND h : Descendants(box))
    if (_wcsicmp(ClassOf(h).c_str(), L"Static") == 0) {
      std::wstring t = TextOf(h);
      if (t.size() > best.size()) best = t;
    }
  return best;
}

std::vector<int> VisibleButtons(HWND box) {
  std::vector<int> ids;
  for (const auto& b : kButtons) {
    HWND h = GetDlgItem(box, b.id);
    if (h && IsWindowVisible(h)) ids.push_back(b.id);
  }
  return ids;
}

const wchar_t* ButtonText(int id) {
  for (const auto& b : kButtons)
    if (b.id == id) return b.name;
  return L"?";
}

// ---------------------------------------------------------------- steps

struct Step {
  std::wstring name, arg;
};

struct Rule {
  std::wstring text;
  int button;
};

class Driver {
 public:
  explicit Driver(DWORD timeoutSeconds) : deadline_(GetTickCount() + timeoutSeconds * 1000) {}
  ~Driver() {
    if (process_) CloseHandle(process_);
  }

  void SetTimeout(DWORD seconds) { deadline_ = GetTickCount() + seconds * 1000; }

  void Run(const std::vector<Step>& steps) {
    bool finalStep = false;
    for (const Step& s : steps) {
      Do(s);
      if (s.name == L"exit" || s.name == L"keep-open") finalStep = true;
    }
    if (!finalStep && main_) {
      Do({L"results", L""});
      Do({L"status", L""});
      Do({L"exit", L""});
    }
  }

  // On a failure: nothing we started may stay behind to block the next test.
  void Abandon() {
    for (HWND n : newNotepads_)
      if (IsWindow(n)) PostMessageW(n, WM_CLOSE, 0, 0);
    if (process_ && started_) TerminateProcess(process_, 99);
  }

 private:
  void Do(const Step& s) {
    const std::wstring& a = s.arg;
    if (s.name == L"exe") Start(a);
    else if (s.name == L"attach") Attach();
    else if (s.name == L"timeout") SetTimeout(wcstoul(a.c_str(), nullptr, 10));
    else if (s.name == L"answer") AddRule(a);
    else if (s.name == L"open-file") openFile_ = a;
    else if (s.name == L"end-box") endBox_ = a;
    else if (s.name == L"screenshot-wait") shotSeconds_ = wcstoul(a.c_str(), nullptr, 10);
    else if (s.name == L"screenshot-flag") shotFlag_ = a;
    else if (s.name == L"save-notepad") saveNotepad_ = a;
    else if (s.name == L"fix") {
      SetEditor(WithCrLf(ReadTextFile(a)));
      PressDravo();
      WaitBox(endBox_);
    } else if (s.name == L"text") {
      std::wstring t;
      for (size_t i = 0; i < a.size(); ++i) {
        if (a[i] == L'\\' && i + 1 < a.size() && a[i + 1] == L'n') {
          t += L"\r\n";
          ++i;
        } else {
          t += a[i];
        }
      }
      SetEditor(t);
    } else if (s.name == L"dravo") PressDravo();
    else if (s.name == L"preview") {
      Click(Control(kIdPreview));
      Out(L"CLICK: Preview");
    } else if (s.name == L"cleanup") {
      Click(Control(kIdCleanup));
      Out(L"CLICK: CleanUp!");
    }
    else if (s.name == L"wait-box") WaitBox(a);
    else if (s.name == L"wait-dialog") WaitDialog();
    else if (s.name == L"close-notepad") CloseNotepad();
    else if (s.name == L"results") PrintControl(kIdResults, L"RESULTS");
    else if (s.name == L"editor") PrintControl(kIdEditor, L"EDITOR");
    else if (s.name == L"status") Out(L"STATUS: " + StatusText());
    else if (s.name == L"save-results") WriteUtf16File(a, TextOf(Control(kIdResults)));
    else if (s.name == L"save-editor") WriteUtf16File(a, TextOf(Control(kIdEditor)));
    else if (s.name == L"set-check") SetCheck(a);
    else if (s.name == L"watch-status") WatchStatus(a);
    else if (s.name == L"exit") Exit();
    else if (s.name == L"keep-open") {}
    else Fail(L"unknown step " + s.name);
  }

  void RequireWindow() {
    if (!main_) Fail(L"no Zorva window: start with --exe or --attach");
  }

  HWND Control(int id) {
    RequireWindow();
    HWND h = FindControl(main_, id);
    if (!h) Fail(L"control " + std::to_wstring(id) + L" not found in the main window");
    return h;
  }

  void RememberNotepads() {
    for (HWND h : TopLevelWindows())
      if (ClassOf(h) == L"Notepad") knownNotepads_.insert(h);
  }

  void Start(const std::wstring& exe) {
    RememberNotepads();
    std::wstring dir = exe.substr(0, exe.find_last_of(L"\\/") + 1);
    std::wstring cmd = L"\"" + exe + L"\"";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(exe.c_str(), cmd.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        dir.empty() ? nullptr : dir.c_str(), &si, &pi))
      Fail(L"cannot start " + exe + L" (error " + std::to_wstring(GetLastError()) + L")");
    CloseHandle(pi.hThread);
    process_ = pi.hProcess;
    pid_ = pi.dwProcessId;
    started_ = true;
    main_ = WaitFor(L"the main window", [&] { return FindMainWindow(); });
    Out(L"WINDOW: " + std::wstring(kCaption));
  }

  void Attach() {
    RememberNotepads();
    main_ = WaitFor(L"a running Zorva window", [&] { return FindMainWindow(); });
    pid_ = PidOf(main_);
    process_ = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid_);
    Out(L"WINDOW: " + std::wstring(kCaption));
  }

  HWND FindMainWindow() {
    for (HWND h : TopLevelWindows())
      // Ready once the controls exist: the frame shows before its children.
      if (TitleOf(h) == kCaption && (!pid_ || PidOf(h) == pid_) && IsWindowVisible(h) &&
          FindControl(h, kIdEditor) && FindControl(h, kIdDravo))
        return h;
    return nullptr;
  }

  void AddRule(const std::wstring& rule) {
    size_t eq = rule.rfind(L'=');
    int id = eq == std::wstring::npos ? 0 : ButtonId(rule.substr(eq + 1));
    if (!id) Fail(L"bad --answer " + rule + L": expected TEXT=OK|Cancel|Yes|No|Abort|Retry|Ignore");
    rules_.push_back({rule.substr(0, eq), id});
  }

  void SetEditor(const std::wstring& text) {
    HWND editor = Control(kIdEditor);
    DWORD_PTR r = 0;
    if (!SendMessageTimeoutW(editor, WM_SETTEXT, 0, (LPARAM)text.c_str(), SMTO_ABORTIFHUNG, 30000, &r))
      Fail(L"the fix editor did not answer");
    // The editor refuses new text while a run is in progress.
    if (!r) Fail(L"the fix editor refused the text");
  }

  // BM_CLICK makes the button act as under the mouse: an automatic check box
  // toggles itself and notifies its parent.
  void SetCheck(const std::wstring& rule) {
    size_t eq = rule.find(L'=');
    std::wstring want = eq == std::wstring::npos ? L"" : rule.substr(eq + 1);
    if (want != L"0" && want != L"1") Fail(L"bad --set-check " + rule + L": expected ID=0|1");
    HWND box = Control(_wtoi(rule.substr(0, eq).c_str()));
    auto state = [&] {
      DWORD_PTR r = 0;
      SendMessageTimeoutW(box, BM_GETCHECK, 0, 0, SMTO_ABORTIFHUNG, 10000, &r);
      return r == BST_CHECKED ? L"1" : L"0";
    };
    if (state() != want) SendMessageTimeoutW(box, BM_CLICK, 0, 0, SMTO_ABORTIFHUNG, 10000, nullptr);
    std::wstring now = state();
    Out(L"CHECK: " + rule.substr(0, eq) + L"=" + now);
    if (now != want) Fail(L"the check box " + rule.substr(0, eq) + L" stayed at " + now);
  }

  void PressDravo() {
    Click(Control(kIdDravo));
    Out(L"CLICK: Dravo!");
  }

  // Waits until `ready` yields a non-null value, handling boxes, dialogs and
  // Notepad windows meanwhile.
  template <class F>
  auto WaitFor(const std::wstring& what, F ready) -> decltype(ready()) {
    for (;;) {
      if (auto r = ready()) return r;
      if (process_ && WaitForSingleObject(process_, 0) == WAIT_OBJECT_0) {
        DWORD code = 0;
        GetExitCodeProcess(process_, &code);
        Fail(L"zorva.exe ended (exit code " + std::to_wstring(code) + L") while waiting for " + what);
      }
      if ((LONG)(GetTickCount() - deadline_) >= 0) Fail(L"timed out waiting for " + what);
      Poll();
      Sleep(50);
    }
  }

  // Waits until a box containing `text` has been answered, counting boxes
  // answered during earlier steps that no wait has claimed yet.
  void WaitBox(const std::wstring& text) {
    WaitFor(L"a message box with \"" + text + L"\"", [&] {
      for (size_t i = claimed_; i < answered_.size(); ++i)
        if (answered_[i].find(text) != std::wstring::npos) {
          claimed_ = i + 1;
          return true;
        }
      return false;
    });
  }

  // Returns once the dialog is gone and the chosen file has reached the
  // editor (a file that loads to nothing leaves it empty: we then give up
  // waiting after a few seconds and let the caller judge).
  void WaitDialog() {
    dialogDone_ = false;
    WaitFor(L"the open dialog", [&] {
      return dialogDone_ && (!dialog_ || !IsWindow(dialog_)) ? true : false;
    });
    DWORD until = GetTickCount() + 5000;
    HWND editor = Control(kIdEditor);
    while (TextOf(editor).empty() && (LONG)(GetTickCount() - until) < 0) {
      Poll();
      Sleep(50);
    }
  }

  void CloseNotepad() {
    HWND n = WaitFor(L"Notepad", [&]() -> HWND {
      for (HWND h : newNotepads_)
        if (IsWindow(h) && !closedNotepads_.count(h)) return h;
      return nullptr;
    });
    closedNotepads_.insert(n);
    // Notepad shows "Untitled" until it has read its file.
    DWORD settle = GetTickCount() + 10000;
    while (TitleOf(n).rfind(L"Untitled", 0) == 0 && (LONG)(GetTickCount() - settle) < 0) Sleep(50);
    Out(L"NOTEPAD: " + TitleOf(n));
    if (!saveNotepad_.empty()) {
      HWND edit = nullptr;
      for (HWND h : Descendants(n))
        if (_wcsicmp(ClassOf(h).c_str(), L"Edit") == 0) edit = h;
      if (!edit) Fail(L"Notepad has no edit control");
      WriteUtf16File(saveNotepad_, TextOf(edit));
    }
    PostMessageW(n, WM_CLOSE, 0, 0);
    // Wine's Notepad can take minutes over a file with a huge line and ignores
    // WM_CLOSE meanwhile: after a while it is ended instead (it is not ours).
    DWORD patience = GetTickCount() + 20000;
    while (IsWindow(n) && (LONG)(GetTickCount() - patience) < 0) {
      Poll();
      Sleep(50);
    }
    if (IsWindow(n)) {
      DWORD pid = 0;
      GetWindowThreadProcessId(n, &pid);
      if (HANDLE h = OpenProcess(PROCESS_TERMINATE, FALSE, pid)) {
        TerminateProcess(h, 1);
        CloseHandle(h);
        Out(L"NOTEPAD-ENDED: it did not close within 20 s");
      }
    }
    WaitFor(L"Notepad to close", [&] { return !IsWindow(n); });
    Out(L"NOTEPAD-CLOSED");
  }

  // One look at the desktop: answer boxes, fill the open dialog, note Notepad.
  void Poll() {
    for (HWND h : TopLevelWindows()) {
      if (!IsWindowVisible(h)) continue;
      std::wstring cls = ClassOf(h);
      if (cls == L"Notepad") {
        if (!knownNotepads_.count(h)) {
          knownNotepads_.insert(h);
          newNotepads_.push_back(h);
        }
        continue;
      }
      if (cls != L"#32770" || PidOf(h) != pid_ || handled_.count(h)) continue;
      handled_.insert(h);
      if (TitleOf(h) == kOpenDialogTitle) FillOpenDialog(h);
      else Answer(h);
    }
    // Forget windows that are gone: a later window may reuse the handle.
    for (auto it = handled_.begin(); it != handled_.end();)
      it = IsWindow(*it) ? std::next(it) : handled_.erase(it);
  }

  void Answer(HWND box) {
    std::wstring text = MessageBoxText(box);
    Out(L"BOX: " + Escaped(text));
    std::wstring names;
    std::vector<int> buttons = VisibleButtons(box);
    for (int id : buttons) names += (names.empty() ? L"" : L",") + std::wstring(ButtonText(id));
    Out(L"BOX-BUTTONS: " + names);
    const Rule* rule = nullptr;
    for (const Rule& r : rules_)
      if (text.find(r.text) != std::wstring::npos) {
        rule = &r;
        break;
      }
    if (!rule) Fail(L"unexpected message box: " + Escaped(text));
    HWND button = GetDlgItem(box, rule->button);
    if (!button || !IsWindowVisible(button))
      Fail(L"the box has no " + std::wstring(ButtonText(rule->button)) + L" button: " + Escaped(text));
    if (shotSeconds_ > 0 && text.find(endBox_) != std::wstring::npos) Screenshot();
    PostMessageW(box, WM_COMMAND, MAKEWPARAM(rule->button, BN_CLICKED), (LPARAM)button);
    Out(L"ANSWER: " + std::wstring(ButtonText(rule->button)));
    answered_.push_back(text);
  }

  // Waits for the status bar to show `text`, then proves the window alive:
  // every read below is a message its thread must answer.
  void WatchStatus(const std::wstring& rule) {
    size_t eq = rule.rfind(L'=');
    if (eq == std::wstring::npos) Fail(L"bad --watch-status " + rule + L": expected TEXT=SECONDS");
    const std::wstring text = rule.substr(0, eq);
    const DWORD seconds = wcstoul(rule.substr(eq + 1).c_str(), nullptr, 10);
    WaitFor(L"the status \"" + text + L"\"", [&] { return StatusText(2000).find(text) != std::wstring::npos; });
    for (DWORD i = 0; i < seconds; ++i) {
      const DWORD start = GetTickCount();
      bool answered = false;
      std::wstring now = StatusText(2000, &answered);
      if (!answered) Fail(L"the window did not answer within 2 s while showing " + text);
      Out(L"STATUS-LIVE: " + std::to_wstring(GetTickCount() - start) + L" " + now);
      if (i == seconds / 2) Screenshot(10);
      Poll();
      while (GetTickCount() - start < 1000) Sleep(50);
    }
  }

  // Gives the caller time to photograph the screen while the box is up.
  void Screenshot(DWORD seconds = 0) {
    if (!seconds) seconds = shotSeconds_;
    if (!shotFlag_.empty()) DeleteFileW(shotFlag_.c_str());
    Out("SCREENSHOT-READY");
    DWORD until = GetTickCount() + seconds * 1000;
    while ((LONG)(GetTickCount() - until) < 0) {
      if (!shotFlag_.empty() && FileExists(shotFlag_)) break;
      Sleep(100);
    }
  }

  void FillOpenDialog(HWND dlg) {
    Out(L"DIALOG: " + TitleOf(dlg));
    if (openFile_.empty()) Fail(L"unexpected open dialog (no --open-file given)");
    HWND name = GetDlgItem(dlg, kIdFileNameCombo);
    if (!name) name = GetDlgItem(dlg, kIdFileNameEdit);
    if (!name)
      for (HWND h : Descendants(dlg))
        if (_wcsicmp(ClassOf(h).c_str(), L"Edit") == 0) {
          name = h;
          break;
        }
    if (!name) Fail(L"the open dialog has no file name box");
    DWORD_PTR r = 0;
    SendMessageTimeoutW(name, WM_SETTEXT, 0, (LPARAM)openFile_.c_str(), SMTO_ABORTIFHUNG, 10000, &r);
    PostMessageW(dlg, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), (LPARAM)GetDlgItem(dlg, IDOK));
    Out(L"DIALOG-FILE: " + openFile_);
    openFile_.clear();
    dialog_ = dlg;
    dialogDone_ = true;
  }

  void PrintControl(int id, const std::wstring& tag) {
    Out(tag + L"-BEGIN");
    std::wstring text = AsLines(TextOf(Control(id)));
    if (!text.empty()) Out(text);
    Out(tag + L"-END");
  }

  // The status bar's text. SB_GETTEXT fills a buffer in the caller's memory,
  // which is not marshalled between processes: the buffer lives in Zorva's.
  // `answered` (when given) tells whether the window answered within `limitMs`.
  std::wstring StatusText(UINT limitMs = 10000, bool* answered = nullptr) {
    HWND bar = Control(kIdStatus);
    if (answered) *answered = false;
    if (_wcsicmp(ClassOf(bar).c_str(), STATUSCLASSNAMEW) != 0) return TextOf(bar);
    DWORD_PTR info = 0;
    if (!SendMessageTimeoutW(bar, SB_GETTEXTLENGTHW, 0, 0, SMTO_ABORTIFHUNG, limitMs, &info)) return {};
    size_t len = LOWORD(info);
    HANDLE p = OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_READ, FALSE, pid_);
    if (!p) return TextOf(bar);
    std::wstring text;
    SIZE_T bytes = (len + 1) * sizeof(wchar_t);
    void* remote = VirtualAllocEx(p, nullptr, bytes, MEM_COMMIT, PAGE_READWRITE);
    if (remote) {
      DWORD_PTR r = 0;
      if (SendMessageTimeoutW(bar, SB_GETTEXTW, 0, (LPARAM)remote, SMTO_ABORTIFHUNG, limitMs, &r)) {
        if (answered) *answered = true;
        text.assign(len + 1, L'\0');
        SIZE_T read = 0;
        ReadProcessMemory(p, remote, text.data(), bytes, &read);
        text.resize(wcsnlen(text.c_str(), len));
      }
      VirtualFreeEx(p, remote, 0, MEM_RELEASE);
    }
    CloseHandle(p);
    return text;
  }

  void Exit() {
    RequireWindow();
    HWND exitButton = FindControl(main_, kIdExit);
    if (exitButton) Click(exitButton);
    else PostMessageW(main_, WM_CLOSE, 0, 0);
    Out(L"CLICK: Exit");
    if (!process_) return;
    for (;;) {
      if (WaitForSingleObject(process_, 50) == WAIT_OBJECT_0) break;
      if ((LONG)(GetTickCount() - deadline_) >= 0) Fail(L"timed out waiting for zorva.exe to end");
      Poll();
    }
    DWORD code = 0;
    GetExitCodeProcess(process_, &code);
    Out(L"EXITED: " + std::to_wstring(code));
    main_ = nullptr;
  }

  DWORD deadline_;
  HANDLE process_ = nullptr;
  DWORD pid_ = 0;
  bool started_ = false;
  HWND main_ = nullptr;
  std::vector<Rule> rules_;
  std::wstring openFile_;
  std::wstring endBox_ = L"Fix Complete!";
  std::vector<std::wstring> answered_;
  size_t claimed_ = 0;
  HWND dialog_ = nullptr;
  bool dialogDone_ = false;
  DWORD shotSeconds_ = 0;
  std::wstring shotFlag_;
  std::wstring saveNotepad_;
  std::set<HWND> handled_;
  std::set<HWND> knownNotepads_;
  std::vector<HWND> newNotepads_;
  std::set<HWND> closedNotepads_;
};

const std::set<std::wstring> kStepsWithArgument = {
    L"exe",          L"timeout",      L"answer",       L"open-file",       L"fix",
    L"text",         L"end-box",      L"wait-box",     L"screenshot-wait", L"screenshot-flag",
    L"save-results", L"save-editor",  L"save-notepad",  L"script",         L"set-check",
    L"watch-status"};
const std::set<std::wstring> kStepsWithoutArgument = {
    L"attach", L"dravo", L"cleanup", L"preview", L"wait-dialog", L"close-notepad", L"results",
    L"status", L"editor", L"exit",       L"keep-open"};

void AddStep(std::vector<Step>& steps, const std::wstring& name, const std::wstring& arg);

void ReadScript(std::vector<Step>& steps, const std::wstring& path) {
  std::wstring text = ReadTextFile(path);
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t end = text.find(L'\n', pos);
    if (end == std::wstring::npos) end = text.size();
    std::wstring line = text.substr(pos, end - pos);
    pos = end + 1;
    if (!line.empty() && line.back() == L'\r') line.pop_back();
    size_t first = line.find_first_not_of(L" \t");
    if (first == std::wstring::npos || line[first] == L'#') continue;
    line = line.substr(first);
    size_t blank = line.find(L' ');
    std::wstring name = line.substr(0, blank);
    std::wstring arg = blank == std::wstring::npos ? L"" : line.substr(blank + 1);
    AddStep(steps, name, arg);
  }
}

void AddStep(std::vector<Step>& steps, const std::wstring& name, const std::wstring& arg) {
  if (!kStepsWithArgument.count(name) && !kStepsWithoutArgument.count(name))
    throw Failure{L"unknown step " + name};
  if (name == L"script") ReadScript(steps, arg);
  else steps.push_back({name, arg});
}

std::vector<Step> ParseArguments(int argc, wchar_t** argv) {
  std::vector<Step> steps;
  for (int i = 1; i < argc; ++i) {
    std::wstring opt = argv[i];
    if (opt.rfind(L"--", 0) != 0) throw Failure{L"unexpected argument " + opt};
    std::wstring name = opt.substr(2);
    std::wstring arg;
    if (kStepsWithArgument.count(name)) {
      if (i + 1 >= argc) throw Failure{L"--" + name + L" needs an argument"};
      arg = argv[++i];
    }
    AddStep(steps, name, arg);
  }
  return steps;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  std::vector<Step> steps;
  try {
    steps = ParseArguments(argc, argv);
  } catch (const Failure& f) {
    Out(L"usage error: " + f.reason);
    return 2;
  }
  if (steps.empty()) {
    Out("usage: zorva-uidriver --exe PATH [--answer TEXT=BUTTON]... [--fix FILE] "
        "[--close-notepad] ... (see the head of tools/uidriver/uidriver.cpp)");
    return 2;
  }
  Driver driver(120);
  try {
    driver.Run(steps);
  } catch (const Failure& f) {
    Out(L"FAIL: " + f.reason);
    driver.Abandon();
    return 1;
  }
  Out("OK");
  return 0;
}
