// The run folder never replaces what it holds: a second item for a place
// that is taken is kept beside it under a numbered name, the line says so,
// and the undo record names where each one is.
#include <gtest/gtest.h>

#include "backup/run_folder.h"
#include "backup/undo_record.h"
#include "tests/support/sim_form.h"

namespace zorva {
namespace {

using testing::SimForm;
using Lines = std::vector<wstr>;
using Bytes = std::vector<uint8_t>;

const wstr kRun = u"C:\\_Zorva\\MovedFiles\\12312010_235959";

Bytes B(std::string_view s) { return Bytes(s.begin(), s.end()); }

// The stored places the record names for `original`, in record order.
std::vector<wstr> RecordedPlaces(sim::SimMachine& m, wview kind, wview original) {
  std::vector<wstr> places;
  const Bytes record = m.files.Bytes(kRun + u"\\" + kUndoFileName);
  for (const wstr& line : SplitLines(DecodeTextFile(record, &FromCp1252))) {
    auto e = DecodeUndoEntry(line);
    if (e && e->kind == kind && e->fields.size() >= 2 && EqualsCI(e->fields[0], original)) places.push_back(e->fields[1]);
  }
  return places;
}

TEST(NumberedPlace, AFileMadeAgainBetweenTwoLinesKeepsBothCopies) {
  SimForm f;
  f.form.FormCreate();
  f.machine.files.PutFile(u"C:\\bad\\evil.exe", B("first"));
  f.machine.files.PutFile(u"C:\\bad\\drop.txt", B("second"));
  // The second line finds the file again (dropped back by the first line's
  // neighbour); the third a third time.
  f.form.Memo4.SetLines({u":Files", u"C:\\bad\\evil.exe", u"C:\\bad\\drop.txt", u"C:\\bad\\evil.exe"});
  int moved = 0;
  f.machine.ui.onPump = [&] {
    if (moved == 0 && !f.machine.files.Exists(u"C:\\bad\\evil.exe")) {
      f.machine.files.PutFile(u"C:\\bad\\evil.exe", B("again"));
      ++moved;
    }
  };
  f.form.btnDravoClick();
  const Lines r = f.Results();
  EXPECT_NE(std::find(r.begin(), r.end(), u"C:\\bad\\evil.exe moved successfully."), r.end());
  EXPECT_NE(std::find(r.begin(), r.end(),
                      u"C:\\bad\\evil.exe moved successfully. Kept in the run folder as evil (2).exe, beside an "
                      u"earlier item of the same name."),
            r.end());
  EXPECT_EQ(f.machine.files.Bytes(kRun + u"\\C_bad\\evil.exe"), B("first"));
  EXPECT_EQ(f.machine.files.Bytes(kRun + u"\\C_bad\\evil (2).exe"), B("again"));
  EXPECT_EQ(RecordedPlaces(f.machine, u"FILE", u"C:\\bad\\evil.exe"),
            (std::vector<wstr>{kRun + u"\\C_bad\\evil.exe", kRun + u"\\C_bad\\evil (2).exe"}));
}

TEST(NumberedPlace, ResetHostsTwiceKeepsTheUsersOwnHosts) {
  SimForm f;
  f.form.FormCreate();
  const wstr hosts = u"C:\\Windows\\System32\\Drivers\\etc\\hosts";
  f.machine.files.PutFile(hosts, B("127.0.0.1 my.own.host\r\n"));
  f.Run({u":Commands", u"[ResetHosts]", u"[ResetHosts]"});
  EXPECT_EQ(f.machine.files.Bytes(MirrorFullPath(kRun, hosts)), B("127.0.0.1 my.own.host\r\n"));
  const Bytes second = f.machine.files.Bytes(kRun + u"\\C_Windows\\System32\\Drivers\\etc\\hosts (2)");
  EXPECT_FALSE(second.empty());
  EXPECT_EQ(second, f.machine.files.Bytes(hosts));  // the first reset's file
}

TEST(NumberedPlace, AFolderMovedTwiceGoesBesideItsFirstCopyWithItsTree) {
  // Within one run: move the folder, put it back, move it again.
  SimForm g;
  g.form.FormCreate();
  g.machine.files.PutFile(u"C:\\bad\\App\\a.dll", B("one"));
  g.machine.files.PutFile(u"C:\\bad\\App\\sub\\b.dll", B("two"));
  bool remade = false;
  g.machine.ui.onPump = [&] {
    if (!remade && !g.machine.files.Exists(u"C:\\bad\\App")) {
      g.machine.files.PutFile(u"C:\\bad\\App\\a.dll", B("three"));
      g.machine.files.PutFile(u"C:\\bad\\App\\sub\\b.dll", B("four"));
      remade = true;
    }
  };
  g.Run({u":Files", u"C:\\bad\\App", u"C:\\bad\\App"});
  ASSERT_TRUE(remade);
  const Lines r = g.Results();
  EXPECT_NE(std::find(r.begin(), r.end(),
                      u"C:\\bad\\App folder moved successfully. Kept in the run folder as App (2), beside an earlier "
                      u"item of the same name."),
            r.end());
  EXPECT_EQ(g.machine.files.Bytes(kRun + u"\\C_bad\\App\\a.dll"), B("one"));
  EXPECT_EQ(g.machine.files.Bytes(kRun + u"\\C_bad\\App\\sub\\b.dll"), B("two"));
  EXPECT_EQ(g.machine.files.Bytes(kRun + u"\\C_bad\\App (2)\\a.dll"), B("three"));
  EXPECT_EQ(g.machine.files.Bytes(kRun + u"\\C_bad\\App (2)\\sub\\b.dll"), B("four"));
  const std::vector<wstr> folders = RecordedPlaces(g.machine, u"FOLDER", u"C:\\bad\\App");
  ASSERT_EQ(folders.size(), 2u);
  EXPECT_EQ(folders[1], kRun + u"\\C_bad\\App (2)");
  EXPECT_EQ(RecordedPlaces(g.machine, u"FILE", u"C:\\bad\\App\\sub\\b.dll").back(), kRun + u"\\C_bad\\App (2)\\sub\\b.dll");
}

}  // namespace
}  // namespace zorva
