// The main window: the controls of the main form in plain Win32, and the UI
// port the core talks to. The window only shows the form's models (fix editor,
// results pane) and forwards the user's actions to TfrmMain.
#pragma once
#include "app/win32/win_include.h"

#include <string>
#include <vector>

#include "app/win32/line_follower.h"
#include "app/win32/lines_view.h"
#include "platform/ui_port.h"

namespace zorva {
class TfrmMain;
}

namespace zorva::win32ui {

// An EDIT control as a TextSink. `selfUpdate` is raised around our own changes
// so that the editor's guard can tell them from foreign WM_SETTEXT.
class EditSink final : public TextSink {
 public:
  // `showEnd`: after a full reset the view goes to the last line (a growing
  // pane); otherwise it stays at the top (a pane consumed from the top).
  void Bind(HWND edit, bool* selfUpdate, bool showEnd) {
    edit_ = edit;
    selfUpdate_ = selfUpdate;
    showEnd_ = showEnd;
  }
  void SetAll(const wstr& text) override;
  void AppendText(const wstr& text) override;
  void RemoveHead(size_t chars) override;

 private:
  HWND edit_ = nullptr;
  bool* selfUpdate_ = nullptr;
  bool showEnd_ = false;
};

class MainWindow final : public UiPort {
 public:
  explicit MainWindow(HINSTANCE instance);
  ~MainWindow() override;
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  // Creates the window with all its controls, hidden. False when Windows
  // refused (nothing is left half made that the destructor cannot free).
  bool Create(TfrmMain& form);
  // Runs FormCreate. False when the form asked to terminate: the window has
  // then been destroyed without ever being shown.
  bool Start();
  void Show(int showCommand);
  // The message loop; returns the exit code of WM_QUIT.
  int MessageLoop();
  HWND Handle() const { return hwnd_; }
  // The DPI the layout is scaled to (96: the design figures as they stand).
  int Dpi() const { return dpi_; }

  // UiPort. SetStatus and PumpMessages work on a time budget, not per call
  // (see main_window.cpp); the latest status text is always shown in the end.
  void SetStatus(wview text) override;
  void SetProgress(int position) override;
  int Progress() override { return progress_; }
  void PumpMessages() override;
  void Repaint() override;
  MsgAnswer Message(wview text, MsgIcon icon, MsgButtons buttons) override;
  std::optional<wstr> OpenFile(const OpenDialogOptions& options) override;
  bool UnregisterChecked() override;
  void Set64BitChecked(bool checked) override { checked64_ = checked; }
  bool Is64BitChecked() override { return checked64_; }
  void Terminate() override;
  void SetLabelPanelHeight(int designPixels) override;

  bool Checked64() const { return checked64_; }
  // Brings the editor, the results pane and the progress bar up to date with
  // the models now (PumpMessages does it at most every ~200 ms).
  void FollowModels();
  // Paints a status text that is still waiting for its frame.
  void FlushStatus();

 private:
  struct Panel;
  static LRESULT CALLBACK MainProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
  static LRESULT CALLBACK PanelProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
  static LRESULT CALLBACK EditProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, UINT_PTR id,
                                   DWORD_PTR self);
  LRESULT HandleMain(UINT msg, WPARAM wParam, LPARAM lParam);
  LRESULT HandleWorkPanel(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, bool& handled);

  bool RegisterClasses();
  HWND MakePanel(HWND parent, int id, const wchar_t* caption, COLORREF background, bool framed,
                 int captionX);
  void CreateControls();
  int S(int designPixels) const { return MulDiv(designPixels, dpi_, 96); }
  void MakeFont();
  void ApplyScale();
  void OnDpiChanged(int dpi, const RECT& suggested);
  void Layout();
  void LayoutWorkPanel();
  void LayoutLeftGroup();
  void PaintPanel(HWND hwnd, const Panel& panel);
  void DrawButton(const DRAWITEMSTRUCT& item);
  LRESULT ControlColor(UINT msg, HDC dc, HWND control);

  // Events.
  void OnCommand(int id, int code);
  void RunDravo();
  void RunCleanup();
  void RunPreview();
  template <class F>
  void RunFormEvent(F&& event);
  void ToggleLabelPanel();
  void AppendLabelLine(int labelIndex);
  void DropFiles(HDROP drop);
  // The files of a drop, handed to the form once the drag has ended.
  void QueueDrop(std::vector<wstr> files, uint32_t effect);
  void RunQueuedDrop();
  class DropTarget;
  void FinishEvent();

  // Models <-> controls.
  void PullEditor();
  void TakeScript();
  HLOCAL TakeEditorBuffer();
  void GiveEditorBuffer(HLOCAL buffer);
  void ShowScriptView(bool show);
  void ApplyProgress();
  void ShowStatus();
  static bool MustShowAtOnce(wview text);
  void SetEditorLocked(bool locked);
  HWND MessageOwner() const;

  HINSTANCE instance_;
  TfrmMain* form_ = nullptr;
  HWND hwnd_ = nullptr;
  HFONT font_ = nullptr;
  HBITMAP picture_ = nullptr;
  int textHeight_ = 15;

  HWND btnDravo_ = nullptr, btnPreview_ = nullptr, btnExit_ = nullptr, btnCleanup_ = nullptr, chkUnregister_ = nullptr;
  HWND pictureCtl_ = nullptr;
  HWND workPanel_ = nullptr, leftGroup_ = nullptr, rightGroup_ = nullptr, labelPanel_ = nullptr;
  HWND toggle_ = nullptr, editor_ = nullptr, results_ = nullptr;
  HWND progressBar_ = nullptr, statusBar_ = nullptr;

  int leftWidth_ = 0;        // width of the left group inside the work panel
  bool labelPanelOpen_ = false;  // closed is the design height (0)
  int labelPanelHeight_ = 0;     // design pixels, as the form sets it
  int dpi_ = 96;
  bool dragging_ = false;
  int dragGrab_ = 0;

  bool checked64_ = false;
  bool busy_ = false;           // a Dravo!/CleanUp! run is in progress
  bool runQueued_ = false;      // a run was posted and has not started yet
  bool terminateRequested_ = false;
  bool quitSeen_ = false;       // a WM_QUIT was taken out of the queue during a run
  int quitCode_ = 0;
  bool formDestroyed_ = false;
  bool selfUpdate_ = false;

  int progress_ = 0;
  int shownProgress_ = -1;
  DWORD lastSync_ = 0;
  std::wstring statusText_;  // the latest text the core set
  bool statusDirty_ = false;  // statusText_ is not painted yet
  DWORD lastStatusPaint_ = 0;
  DWORD lastPump_ = 0;
  bool pumpedOnce_ = false;
  DWORD syncInterval_ = 0;

  LineFollower editorFollower_;
  EditSink editorSink_;
  LinesView resultsView_;
  LinesView scriptView_;  // the editor's place during a Dravo! run
  bool scriptShown_ = false;

  DropTarget* dropTarget_ = nullptr;  // the editor's OLE drop target (registered while the editor lives)
  bool oleInitialized_ = false;
  std::vector<wstr> queuedDrop_;
  uint32_t queuedEffect_ = 0;
};

}  // namespace zorva::win32ui
