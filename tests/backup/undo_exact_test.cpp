// The undo puts back exactly what the fix took: the user's own HOSTS after
// [ResetHosts] (the reset file goes into the undo's run folder), files that
// waited for the reboot, and two runs before one reboot.
#include <gtest/gtest.h>

#include "backup/run_folder.h"
#include "backup/undo_record.h"
#include "tests/support/sim_form.h"
#include "unattended/outcomes.h"

namespace zorva {
namespace {

using testing::SimForm;
using Lines = std::vector<wstr>;

const std::string kReset = "127.0.0.1       localhost\r\n::1       localhost\r\n";
const std::string kOwn = "0.0.0.0 ads.example\r\n127.0.0.1 intranet.local\r\n";

std::string Dump(const Lines& lines) {
  std::string s;
  for (const wstr& l : lines) s += ToUtf8(l) + "\n";
  return s;
}
bool Has(const Lines& lines, wview line) { return std::find(lines.begin(), lines.end(), line) != lines.end(); }

struct World {
  explicit World(bool is64 = false) : f(sim::MachineOptions{.is64Bit = is64}) { f.form.FormCreate(); }
  // Each run a second later, so that two runs never share a stamp.
  Lines Run(const Lines& script) {
    f.machine.system.now = LocalTime{2011, 1, 2, 10, 0, ++runs};
    f.Run(script);
    return f.Results();
  }
  std::string Text(wview path) {
    auto b = f.machine.files.Bytes(path);
    return std::string(b.begin(), b.end());
  }
  // The decoded entries of a run folder's record.
  std::vector<UndoEntry> Record(wview runFolder) {
    std::vector<UndoEntry> out;
    auto bytes = f.machine.files.Bytes(wstr(runFolder) + u"\\" + kUndoFileName);
    for (const wstr& line : SplitLines(DecodeTextFile(bytes, nullptr)))
      if (auto e = DecodeUndoEntry(line)) out.push_back(*e);
    return out;
  }
  SimForm f;
  int runs = 0;
};

// ---- HOSTS -------------------------------------------------------------------

struct HostsCase {
  const char* name;
  bool is64;
  const char16_t* hosts;
  int resets;
};

TEST(UndoHosts, TheUsersOwnHostsGoesBackAndTheResetFileIntoTheUndosRunFolder) {
  const HostsCase cases[] = {
      {"SystemFolder", false, u"C:\\Windows\\System32\\Drivers\\etc\\hosts", 1},
      {"NativeFolder", true, u"C:\\Windows\\SysNative\\drivers\\etc\\hosts", 1},
      // The second reset moves the first one's file: both are undone.
      {"ResetTwice", false, u"C:\\Windows\\System32\\Drivers\\etc\\hosts", 2},
  };
  for (const HostsCase& c : cases) {
    SCOPED_TRACE(c.name);
    World w(c.is64);
    ASSERT_TRUE(w.f.machine.files.MakeDirs(u"C:\\Windows\\System32\\drivers\\etc"));
    ASSERT_TRUE(w.f.machine.files.PutFile(c.hosts, kOwn));
    Lines script{u":Commands"};
    for (int i = 0; i < c.resets; ++i) script.push_back(u"[ResetHosts]");
    w.Run(script);
    ASSERT_EQ(w.Text(c.hosts), kReset);
    const Lines undo = w.Run({u":Restore", u"last"});
    const wstr undoRun = w.f.form.runFolder;
    EXPECT_EQ(w.Text(c.hosts), kOwn) << Dump(undo);
    EXPECT_TRUE(Has(undo, wstr(c.hosts) + u" restored successfully.")) << Dump(undo);
    EXPECT_TRUE(Has(undo, u"HOSTS file " + wstr(c.hosts) + u" written by the fix moved into the run folder."))
        << Dump(undo);
    // Each reset file is kept in the undo's run folder and named by its record.
    const wstr kept = MirrorFullPath(undoRun, c.hosts);
    const Lines places = c.resets == 1 ? Lines{kept} : Lines{kept, kept + u" (2)"};
    const std::vector<UndoEntry> record = w.Record(undoRun);
    for (const wstr& place : places) {
      EXPECT_EQ(w.Text(place), kReset) << ToUtf8(place);
      EXPECT_TRUE(std::any_of(record.begin(), record.end(), [&](const UndoEntry& e) {
        return e.kind == u"FILE" && e.fields.size() == 3 && e.fields[0] == c.hosts && e.fields[1] == place &&
               !e.fields[2].empty();
      })) << ToUtf8(place);
    }
  }
}

// A reset file changed since the fix is someone's edit: it stays, and the
// user's own HOSTS comes back beside it.
TEST(UndoHosts, AResetFileChangedSinceTheFixStays) {
  World w;
  const wstr hosts = u"C:\\Windows\\System32\\Drivers\\etc\\hosts";
  ASSERT_TRUE(w.f.machine.files.PutFile(hosts, kOwn));
  w.Run({u":Commands", u"[ResetHosts]"});
  const wstr fixStamp = w.f.form.runStamp;
  ASSERT_TRUE(w.f.machine.files.PutFile(hosts, kReset + "10.0.0.1 added.later\r\n"));
  const Lines undo = w.Run({u":Restore", u"last"});
  EXPECT_EQ(w.Text(hosts), kReset + "10.0.0.1 added.later\r\n");
  EXPECT_TRUE(Has(undo, u"HOSTS file " + hosts + u" kept: it has changed since the fix.")) << Dump(undo);
  const wstr beside = u"C:\\Windows\\System32\\Drivers\\etc\\hosts (restored " + fixStamp + u")";
  EXPECT_EQ(w.Text(beside), kOwn) << Dump(undo);
}

// ---- Files that waited for the reboot -------------------------------------------

struct RebootWorld : World {
  void Lock(wview path, std::string_view bytes) {
    ASSERT_TRUE(f.machine.files.PutFile(path, bytes));
    f.machine.files.SetLocked(path, true);
    locked.emplace_back(path);
  }
  // A fix run that answers No to the reboot; its run folder.
  wstr Fix(const Lines& script) {
    f.machine.ui.Answer(u"Do you want to reboot now?", MsgAnswer::No);
    Run(script);
    return f.form.runFolder;
  }
  // The locks go with the restart, and the program, started once from
  // RunOnce, runs the post-reboot report in a process of its own.
  void RebootAndReport() {
    for (const wstr& p : locked) f.machine.files.SetLocked(p, false);
    f.machine.Reboot();
    TfrmMain report(f.machine.platform());
    report.FormCreate();
    EXPECT_TRUE(report.postRebootMode);
    for (const ClassifiedLine& c : ClassifyResultLines(report.Memo3)) EXPECT_TRUE(c.known);
  }
  std::vector<wstr> locked;
};

// Nothing the undo says may be a refusal or a miss: every item comes back.
void ExpectAllBack(const Lines& undo) {
  for (const wstr& line : undo)
    for (wview bad : {u" not found", u" not restored", u"Unable to "})
      EXPECT_EQ(line.find(bad), wstr::npos) << Dump(undo);
}

struct LockedCase {
  const char* name;
  std::vector<std::pair<wstr, std::string>> free, locked;
  wstr line;  // the :Files line
};

TEST(UndoAfterReboot, AFileLockedAtFixTimeComesBackWithItsBytes) {
  const LockedCase cases[] = {
      {"File", {}, {{u"C:\\bad\\locked.exe", "evil bytes"}}, u"C:\\bad\\locked.exe"},
      {"InAFolder",
       {{u"C:\\bad\\dir\\free.txt", "free"}, {u"C:\\bad\\dir\\sub\\deep.txt", "deep"}},
       {{u"C:\\bad\\dir\\held.dll", "held"}},
       u"C:\\bad\\dir"},
  };
  for (const LockedCase& c : cases) {
    SCOPED_TRACE(c.name);
    RebootWorld w;
    for (const auto& [path, bytes] : c.free) ASSERT_TRUE(w.f.machine.files.PutFile(path, bytes));
    for (const auto& [path, bytes] : c.locked) w.Lock(path, bytes);
    const wstr run = w.Fix({u":Files", c.line});
    const wstr stamp = w.f.form.runStamp;
    ASSERT_TRUE(w.f.machine.files.Exists(c.locked[0].first));
    w.RebootAndReport();
    ASSERT_FALSE(w.f.machine.files.Exists(c.locked[0].first));
    // The report completed the entry of the file it moved: its hash is in the record.
    const std::vector<UndoEntry> record = w.Record(run);
    EXPECT_TRUE(std::any_of(record.begin(), record.end(), [&](const UndoEntry& e) {
      return e.kind == u"FILE" && e.fields.size() == 3 && e.fields[0] == c.locked[0].first && !e.fields[2].empty();
    }));
    const Lines undo = w.Run({u":Restore", u"last"});
    for (const auto& list : {c.free, c.locked})
      for (const auto& [path, bytes] : list) EXPECT_EQ(w.Text(path), bytes) << ToUtf8(path) << "\n" << Dump(undo);
    EXPECT_TRUE(Has(undo, c.locked[0].first + u" restored successfully.")) << Dump(undo);
    ExpectAllBack(undo);
    // Played once: a second undo finds each item restored before, none missing.
    const Lines again = w.Run({u":Restore", stamp});
    ExpectAllBack(again);
    EXPECT_TRUE(Has(again, c.locked[0].first + u" was restored before.")) << Dump(again);
  }
}

// Two runs before one reboot: each run's item lands in its own run folder,
// and each run's undo brings back its own.
TEST(UndoAfterReboot, TwoRunsBeforeOneRebootEachUndoTheirOwn) {
  RebootWorld w;
  w.Lock(u"C:\\bad\\first.exe", "first");
  w.Lock(u"C:\\bad\\second.exe", "second");
  const wstr firstRun = w.Fix({u":Files", u"C:\\bad\\first.exe"});
  const wstr firstStamp = w.f.form.runStamp;
  const wstr secondRun = w.Fix({u":Files", u"C:\\bad\\second.exe"});
  const wstr secondStamp = w.f.form.runStamp;
  ASSERT_NE(firstRun, secondRun);
  w.RebootAndReport();
  EXPECT_EQ(w.Text(MirrorFullPath(firstRun, u"C:\\bad\\first.exe")), "first");
  EXPECT_EQ(w.Text(MirrorFullPath(secondRun, u"C:\\bad\\second.exe")), "second");
  for (const auto& [stamp, path, bytes] :
       {std::tuple<wstr, wstr, std::string>{firstStamp, u"C:\\bad\\first.exe", "first"},
        {secondStamp, u"C:\\bad\\second.exe", "second"}}) {
    const Lines undo = w.Run({u":Restore", stamp});
    EXPECT_EQ(w.Text(path), bytes) << Dump(undo);
    EXPECT_TRUE(Has(undo, path + u" restored successfully.")) << Dump(undo);
    ExpectAllBack(undo);
  }
}

}  // namespace
}  // namespace zorva
