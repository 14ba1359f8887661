// CleanUp! on the simulated machine: the rows of the cleanup list, the
// confirmation, the Explorer settings, the program's key and the reboot.
#include <gtest/gtest.h>

#include <algorithm>

#include "app/editor_aids.h"
#include "backup/run_folder.h"
#include "cleanup/cleanup.h"
#include "fixrun/reboot_book.h"
#include "tests/support/sim_form.h"

namespace zorva {
namespace {

using Lines = std::vector<wstr>;
// Alias for the local-machine hive. The book, the RunOnce start and the program's key are all read
// from it.
constexpr RawHandle HKLM = hkey::kLocalMachine;
// Per-user Explorer view settings. CleanUp! is expected to write the Windows default values back
// under this key, whatever FormCreate left there.
const wstr kAdvanced = u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Advanced";
// The program's own key. It holds the Hidden value that FormCreate writes and, below it, the book.
// CleanUp! removes the whole node, on Yes and on No.
const wstr kTools = u"Software\\Tolvane Tools";

// A simulated machine with the form already created and the running program's file locked. Press
// scripts the two message-box answers, and Results reads the results pane.
struct Cleanup : ::testing::Test {
  // The module path decides the drive. A path on D gets the drive, its folder and a stub file
  // created first, so the lock and the later delete have something to act on. The C path is used
  // as given.
  explicit Cleanup(wstr modulePath = u"C:\\Zorva\\zorva.exe") {
    m().system.modulePath = modulePath;
    // Only the first character is checked, so any module path starting with D takes this branch.
    if (modulePath[0] == u'D') {
      m().files.AddDrive(u'D');
      m().files.MakeDirs(u"D:\\Tools");
      m().files.PutFile(modulePath, "MZ");
    }
    // The running program's file is open: it can only go at the next boot.
    m().files.SetLocked(modulePath, true);
    // FormCreate runs last, once the module path and the lock are in place.
    f.form.FormCreate();
  }
  sim::SimMachine& m() { return f.machine; }
  TfrmMain& form() { return f.form; }
  // Memo3 is the results pane whose lines every check below compares.
  Lines Results() { return form().Memo3.Lines(); }
  // Compares whole lines: a pane line that merely contains `line` does not count.
  bool Has(wview line) {
    const Lines r = Results();
    return std::find(r.begin(), r.end(), line) != r.end();
  }
  // A small list: the markers, the program's rows and a few of other tools.
  void UseRows(Lines rows) { form().wlbCleanupList = std::move(rows); }
  // Both answers are registered before the click. The reboot question, answered No by default,
  // only appears when something is left for the boot; see the No and service cases.
  void Press(MsgAnswer begin, MsgAnswer reboot = MsgAnswer::No) {
    m().ui.Answer(u"Begin cleanup process?", begin);
    m().ui.Answer(u"Do you want to reboot now?", reboot);
    form().btnCleanupClick();
  }
  // The texts of every box shown so far, in order, so a test can compare against a whole expected
  // list.
  std::vector<wstr> Shown() {
    std::vector<wstr> t;
    for (const auto& s : m().ui.messages) t.push_back(s.text);
    return t;
  }
  // After a fix run with something left for the reboot: a backup store, a
  // book, markers.
  wstr FixRunWithABook() {
    // One locked file must wait for the reboot and so lands in the book; the unlocked one can be
    // moved at once.
    m().files.PutFile(u"C:\\bad\\held.exe", "held");
    m().files.SetLocked(u"C:\\bad\\held.exe", true);
    m().files.PutFile(u"C:\\bad\\loose.exe", "loose");
    // The fix run asks its own reboot question. Answering No keeps the book and the store in place
    // for CleanUp!.
    m().ui.Answer(u"Do you want to reboot now?", MsgAnswer::No);
    f.Run({u":Files", u"C:\\bad\\held.exe", u"C:\\bad\\loose.exe"});
    // The book's FixFolder value shows the run recorded something before CleanUp! is exercised.
    EXPECT_NE(m().registry.Value(HKLM, kBookKey, u"FixFolder"), nullptr);
    // Drops the run's boxes, so Shown() lists only what CleanUp! asks.
    m().ui.messages.clear();
    // The run's folder path. Callers check its log as the same path plus ".log".
    return form().runFolder;
  }

  testing::SimForm f;
};

// The reboot question as shown, with its two \r breaks inside one string.
const wstr kRebootQuestion = u"The system requires a reboot to finish removing files.\r\rDo you want to reboot now?";

TEST_F(Cleanup, YesRemovesTheStoreTheKeyAndSchedulesTheProgramItself) {
  const wstr run = FixRunWithABook();
  ASSERT_TRUE(m().files.Exists(run + u".log"));
  // Windows refuses to delete a file that is open: the run's undo record
  // must be closed for good when the run ends, and CleanUp! must not reopen it.
  EXPECT_EQ(m().files.OpenFileHandles(), 0u);
  // Yes starts cleanup. No to the reboot leaves the pending operations for the test to inspect and
  // then carry out with m().Reboot().
  Press(MsgAnswer::Yes, MsgAnswer::No);
  EXPECT_EQ(m().files.OpenFileHandles(), 0u);
  // The whole store at the root of C goes, folder and log together.
  EXPECT_FALSE(m().files.Exists(u"C:\\_Zorva"));
  EXPECT_TRUE(Has(u"C:\\_Zorva folder deleted successfully."));
  // The fixture keeps the program's file locked, so its immediate delete fails and becomes a
  // delete at boot.
  EXPECT_TRUE(Has(u"File delete failed. C:\\Zorva\\zorva.exe scheduled to be deleted on reboot."));
  EXPECT_EQ(m().registry.Node(HKLM, kTools), nullptr);  // the book went with it
  // The RunOnce start goes with the book.
  EXPECT_EQ(m().registry.Value(HKLM, kRunOnceKey, u"Zorva"), nullptr);
  // A pending operation with an empty destination is a delete at boot, not a move.
  const auto& pending = m().files.Pending();
  ASSERT_FALSE(pending.empty());
  EXPECT_TRUE(std::any_of(pending.begin(), pending.end(),
                          [](const sim::PendingOp& op) { return op.from == u"C:\\Zorva\\zorva.exe" && op.to.empty(); }));
  // Exactly two boxes: the confirmation, and the reboot question raised by the program's own
  // pending delete.
  EXPECT_EQ(Shown(), (Lines{u"Begin cleanup process?", kRebootQuestion}));
  EXPECT_EQ(m().ui.messages[0].icon, MsgIcon::Confirmation);
  EXPECT_EQ(m().ui.messages[1].buttons, MsgButtons::YesNo);
  // Reboot was answered No, so ExitWindows was never called.
  EXPECT_TRUE(m().system.exitWindowsCalls.empty());
  // The Explorer settings are back at the Windows defaults.
  EXPECT_EQ(m().registry.Value(hkey::kCurrentUser, kAdvanced, u"Hidden")->data, (std::vector<uint8_t>{2, 0, 0, 0}));
  EXPECT_EQ(m().registry.Value(hkey::kCurrentUser, kAdvanced, u"ShowSuperHidden")->data,
            (std::vector<uint8_t>{0, 0, 0, 0}));
  // The simulated boot carries out the pending delete of the program's file.
  m().Reboot();
  EXPECT_FALSE(m().files.Exists(u"C:\\Zorva\\zorva.exe"));
}

TEST_F(Cleanup, YesToTheRebootQuestionReboots) {
  // No fix run happened, but the program's locked file alone raises the reboot question, answered
  // Yes here.
  Press(MsgAnswer::Yes, MsgAnswer::Yes);
  // One ExitWindows call with the reboot flag, made after the shutdown privilege was requested.
  EXPECT_EQ(m().system.exitWindowsCalls, std::vector<uint32_t>{ewx::kReboot});
  EXPECT_NE(std::find(m().system.privileges.begin(), m().system.privileges.end(), u"SeShutdownPrivilege"),
            m().system.privileges.end());
}

// No skips every file and service row but still restores Explorer's settings and deletes the
// program's key.
TEST_F(Cleanup, NoTouchesNoFileButRestoresTheSettingsAndDeletesTheKey) {
  const wstr run = FixRunWithABook();
  // The Hidden value under the program's key must exist first, so its removal below means
  // something.
  ASSERT_NE(m().registry.Value(HKLM, kTools, u"Hidden"), nullptr);  // FormCreate changed the settings
  Press(MsgAnswer::No);
  // Answering No leaves the pane as the fix run left it; it is not cleared.
  EXPECT_TRUE(Results().size() > 0);  // the fix run's lines stay in the pane
  EXPECT_TRUE(m().files.Exists(run + u".log"));
  EXPECT_TRUE(m().files.Exists(u"C:\\Zorva\\zorva.exe"));
  EXPECT_TRUE(m().files.Pending().empty());
  EXPECT_EQ(m().registry.Node(HKLM, kTools), nullptr);
  // HideFileExt goes back to 1 even though no file row ran.
  EXPECT_EQ(m().registry.Value(hkey::kCurrentUser, kAdvanced, u"HideFileExt")->data, (std::vector<uint8_t>{1, 0, 0, 0}));
  EXPECT_EQ(Shown(), Lines{u"Begin cleanup process?"});  // nothing waits: no reboot question
  // cleanupMode is set even when the answer is No.
  EXPECT_TRUE(form().cleanupMode);
}

// Each row is tried as a file or folder name, and a row that matches nothing gets its own "not
// found" line.
TEST_F(Cleanup, EveryRowThatMatchesNothingHasItsLine) {
  m().files.PutFile(u"C:\\Windows\\System32\\rkill.exe", "r");
  // "[nobackups]" is a marker and prints nothing. Text after the name column is dropped from the
  // reported name, and a row ending in a backslash is reported as a folder.
  UseRows({u"[nobackups]", u"rkill.exe", u"JRT.exe", u"KVRT_Data                      <quarantine and reports>",
           u"C:\\Program Files\\Sophos\\Sophos Virus Removal Tool\\", u"TDSSKiller*.exe"});
  // Unlocked here, so the program's file goes at once and no reboot question follows.
  m().files.SetLocked(u"C:\\Zorva\\zorva.exe", false);
  Press(MsgAnswer::Yes);
  // Only rkill.exe exists, found in System32. The wildcard row is reported with its pattern as
  // written.
  EXPECT_EQ(Results(), (Lines{u"C:\\Windows\\System32\\rkill.exe deleted successfully.", u"File/Folder JRT.exe not found.",
                              u"File/Folder KVRT_Data not found.",
                              u"Folder C:\\Program Files\\Sophos\\Sophos Virus Removal Tool\\ not found.",
                              u"File/Folder TDSSKiller*.exe not found."}));
  EXPECT_EQ(Shown(), Lines{u"Begin cleanup process?"});
}

// The notes mark both rows as services. Each is stopped and then removed, and a service that does
// not exist produces both failure lines instead.
TEST_F(Cleanup, ServiceRowsStopAndRemoveTheirServiceWhetherOrNotItExists) {
  m().services.Add(u"hitmanpro37", svcstate::kRunning);
  // The service's key under Services exists too, so the delete step has something to remove.
  m().registry.Make(HKLM, u"SYSTEM\\CurrentControlSet\\Services\\hitmanpro37");
  UseRows({u"hitmanpro37                    <scanner driver: delete service>",
           u"TrueSight                      <anti-rootkit driver: delete service>"});
  Press(MsgAnswer::Yes);
  EXPECT_EQ(Results(), (Lines{u"Service hitmanpro37 stopped successfully!", u"Service hitmanpro37 deleted successfully!",
                              u"Error: No service named TrueSight was found to stop!",
                              u"Service\\Driver key TrueSight not found."}));
  const auto& all = m().services.All();
  // The simulation keys services by upper-case name. The entry must be gone or flagged deleted.
  EXPECT_TRUE(all.count(u"HITMANPRO37") == 0 || all.at(u"HITMANPRO37").deleted);
  EXPECT_EQ(Shown(), Lines{u"Begin cleanup process?"});  // services never wait for the reboot
}

// CleanupSearchFolders returns nine folders in a fixed order. Matches are reported in that order,
// not the order the files were put: Desktop, then Drivers, then Local Settings.
TEST_F(Cleanup, RowsMatchInEveryOneOfTheNineFolders) {
  const std::vector<wstr> folders = CleanupSearchFolders(form());
  ASSERT_EQ(folders.size(), 9u);
  EXPECT_EQ(folders[4], u"C:\\Windows\\System32\\Drivers\\");
  EXPECT_EQ(folders[8], u"C:\\Users\\Ann\\Local Settings\\Application Data\\");
  // Every search folder is created, so each lookup finds a folder and only the files decide the
  // result.
  for (const wstr& folder : folders) m().files.MakeDirs(folder);
  m().files.PutFile(u"C:\\Users\\Ann\\Desktop\\mbar-log-1.txt", "1");
  m().files.PutFile(u"C:\\Users\\Ann\\Local Settings\\Application Data\\mbar-log-2.txt", "2");
  m().files.PutFile(u"C:\\Windows\\System32\\Drivers\\mbar-log-3.txt", "3");
  m().files.PutFile(u"C:\\Users\\Ann\\Documents\\mbar-log-4.txt", "4");  // not searched
  UseRows({u"mbar-log-*.txt"});
  Press(MsgAnswer::Yes);
  EXPECT_EQ(Results(), (Lines{u"C:\\Users\\Ann\\Desktop\\mbar-log-1.txt deleted successfully.",
                              u"C:\\Windows\\System32\\Drivers\\mbar-log-3.txt deleted successfully.",
                              u"C:\\Users\\Ann\\Local Settings\\Application Data\\mbar-log-2.txt deleted successfully."}));
  EXPECT_TRUE(m().files.Exists(u"C:\\Users\\Ann\\Documents\\mbar-log-4.txt"));
}

// A folder link named like a row is removed as a link. Its target folder and the file inside keep
// every byte.
TEST_F(Cleanup, LinkRowIsRemovedAsALinkAndWhatItLeadsToStays) {
  m().files.PutFile(u"C:\\Users\\Ann\\Documents\\keep\\precious.doc", "precious");
  ASSERT_TRUE(m().files.MakeLink(u"C:\\AdwCleaner", u"C:\\Users\\Ann\\Documents\\keep"));
  UseRows({u"AdwCleaner"});
  Press(MsgAnswer::Yes);
  EXPECT_FALSE(m().files.Exists(u"C:\\AdwCleaner"));
  EXPECT_EQ(m().files.Bytes(u"C:\\Users\\Ann\\Documents\\keep\\precious.doc"), (std::vector<uint8_t>{'p', 'r', 'e', 'c', 'i', 'o', 'u', 's'}));
  ASSERT_FALSE(Results().empty());
  // rfind(..., 0) == 0 is a prefix test, so the line may continue after this text.
  EXPECT_EQ(Results()[0].rfind(u"Link C:\\AdwCleaner deleted successfully.", 0), 0u) << ToUtf8(Results()[0]);
  // A link is never handed to the system for the boot.
  for (const auto& op : m().files.Pending()) EXPECT_NE(op.from, u"C:\\AdwCleaner");
}

// After CleanUp!, a fix run in the same process asks the system to act at boot and writes no book,
// because the book's key went with the program's key.
TEST_F(Cleanup, LaterFixRunInTheSameProcessSchedulesDeletionInsteadOfRecording) {
  // Only a marker row, so the cleanup touches nothing but the program's file and settings.
  UseRows({u"[nobackups]"});
  Press(MsgAnswer::Yes);
  m().files.PutFile(u"C:\\bad\\held.exe", "held");
  m().files.SetLocked(u"C:\\bad\\held.exe", true);
  m().ui.messages.clear();
  m().ui.Answer(u"Do you want to reboot now?", MsgAnswer::No);
  f.Run({u":Files", u"C:\\bad\\held.exe"});
  // Despite the wording of the line, the pending operation below has an empty destination, so the
  // system deletes the file at boot.
  EXPECT_TRUE(Has(u"File move failed. C:\\bad\\held.exe scheduled to be moved on reboot."));
  EXPECT_EQ(m().registry.Node(HKLM, kBookKey), nullptr);  // nothing recorded for a report
  ASSERT_EQ(m().files.Pending().size(), 1u);
  EXPECT_EQ(m().files.Pending()[0].from, u"C:\\bad\\held.exe");
  EXPECT_TRUE(m().files.Pending()[0].to.empty());
  // The run still asks the reboot question, because something waits for the boot.
  EXPECT_NE(std::find(Shown().begin(), Shown().end(), kRebootQuestion), Shown().end());
}

// The same fixture with the program on drive D, to show that the store is looked for at the root
// of the program's drive.
struct CleanupOnD : Cleanup {
  CleanupOnD() : Cleanup(u"D:\\Tools\\zorva.exe") {}
};

TEST_F(CleanupOnD, TheStoreAtTheRootOfTheProgramsDriveGoes) {
  ASSERT_TRUE(m().files.PutFile(u"D:\\_Zorva\\MovedFiles\\12312010_235959.log", "log"));
  ASSERT_TRUE(m().files.PutFile(u"D:\\_Zorva\\MovedFiles\\12312010_235959\\C_\\bad.exe", "bad"));
  // The store row resolves to D:\_Zorva, so it gets a deleted line rather than "not found".
  // "[deleteself]" schedules the program's file.
  UseRows({u"_Zorva", u"[deleteself]"});
  Press(MsgAnswer::Yes);
  EXPECT_FALSE(m().files.Exists(u"D:\\_Zorva"));
  // The self-delete line is the last line in the pane.
  EXPECT_EQ(Results().back(), u"File delete failed. D:\\Tools\\zorva.exe scheduled to be deleted on reboot.");
  EXPECT_TRUE(Has(u"D:\\_Zorva folder deleted successfully."));
  EXPECT_FALSE(Has(u"File/Folder _Zorva not found."));
  // The program's pending delete makes the reboot question the last box.
  EXPECT_EQ(Shown().back(), kRebootQuestion);
}

// ---- Editor aids ----

TEST_F(Cleanup, LabelPanelTogglesBetweenItsHeights) {
  // The label panel starts closed.
  EXPECT_EQ(form().filesTopHeight, 0);
  // Each click toggles the label panel between 272 and 0 and repaints once, so two clicks give two
  // repaints.
  form().JvTransparentButton1Click();
  EXPECT_EQ(m().ui.labelPanelHeight, 272);
  form().JvTransparentButton1Click();
  EXPECT_EQ(m().ui.labelPanelHeight, 0);
  EXPECT_EQ(m().ui.repaints, 2u);
}

TEST_F(Cleanup, LabelsAppendTheirLines) {
  // Each double-click appends its label's line below the editor's text. The same label twice
  // appends twice; index 2 gives ":Reg", and 12, 9 and 13 give the next three expected lines.
  form().Memo4.SetLines({u"C:\\bad.exe"});
  form().LabelDblClick(2);
  form().LabelDblClick(2);
  form().LabelDblClick(12);
  form().LabelDblClick(9);
  form().LabelDblClick(13);
  EXPECT_EQ(form().Memo4.Lines(), (Lines{u"C:\\bad.exe", u":Reg", u":Reg", u"[ClearAllRestorePoints]", u"[Start Explorer]",
                                         u":Restore"}));
}

TEST_F(Cleanup, DropsLoadOnlyAFirstFileNamedLikeAFix) {
  // The file holds a UTF-16LE byte-order mark followed by ":Reg", so the loader must decode UTF-16
  // and the editor gets one line.
  m().files.PutFile(u"C:\\Users\\Ann\\Desktop\\myfix.txt", std::string_view("\xFF\xFE:\0R\0e\0g\0", 10));
  m().files.PutFile(u"C:\\Users\\Ann\\Desktop\\fix.doc", "x");
  m().files.PutFile(u"C:\\Users\\Ann\\Desktop\\other.txt", "other");
  form().Memo4.SetLines({u"old"});
  uint32_t effect = dropeffect::kCopy;
  // A valid fix file replaces the editor's text rather than appending to it, and the copy effect
  // is left as it was.
  form().DropFileTarget1Drop({u"C:\\Users\\Ann\\Desktop\\myfix.txt"}, effect);
  EXPECT_EQ(form().Memo4.Lines(), Lines{u":Reg"});
  EXPECT_EQ(effect, dropeffect::kCopy);

  effect = dropeffect::kMove;  // the source keeps its file
  form().DropFileTarget1Drop({u"C:\\Users\\Ann\\Desktop\\fix.doc"}, effect);
  // A rejected drop sets the effect to none and leaves the editor as it was, with one error box.
  EXPECT_EQ(effect, dropeffect::kNone);
  ASSERT_EQ(Shown(), Lines{u"Not a valid fix file!"});
  EXPECT_EQ(m().ui.messages[0].icon, MsgIcon::Error);
  EXPECT_EQ(form().Memo4.Lines(), Lines{u":Reg"});

  m().ui.messages.clear();
  form().Memo4.SetLines({u"old"});
  // With several files only the first is looked at: a valid first file loads and no box appears.
  form().DropFileTarget1Drop({u"C:\\Users\\Ann\\Desktop\\myfix.txt", u"C:\\Users\\Ann\\Desktop\\fix.doc",
                              u"C:\\Users\\Ann\\Desktop\\other.txt"},
                             effect);
  EXPECT_EQ(form().Memo4.Lines(), Lines{u":Reg"});
  EXPECT_TRUE(Shown().empty());
  // An invalid first file is rejected even though a valid one follows it.
  form().DropFileTarget1Drop({u"C:\\Users\\Ann\\Desktop\\fix.doc", u"C:\\Users\\Ann\\Desktop\\myfix.txt"}, effect);
  EXPECT_EQ(Shown(), Lines{u"Not a valid fix file!"});  // only the first counts
}

// EditorDropEffect chooses from the allowed effects. Copy wins unless the flag asks for a link,
// link comes next, and move alone gives none.
TEST(DropEffect, CopyOrLinkNeverMove) {
  using namespace dropeffect;
  // All three allowed with the flag off: copy.
  EXPECT_EQ(EditorDropEffect(kCopy | kMove | kLink, false), kCopy);
  // The same set with the flag on: link.
  EXPECT_EQ(EditorDropEffect(kCopy | kMove | kLink, true), kLink);
  EXPECT_EQ(EditorDropEffect(kLink | kMove, false), kLink);
  // Only move is allowed, and move is never chosen, so none.
  EXPECT_EQ(EditorDropEffect(kMove, false), kNone);
  EXPECT_EQ(EditorDropEffect(kNone, true), kNone);
}

}  // namespace
}  // namespace zorva
