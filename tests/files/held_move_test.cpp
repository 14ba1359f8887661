// Moves with the undo record kept take a file through one held handle (its
// link look, its hash, its rename). The outcome must be what the moves give
// without a record: the same lines, the same places, bytes, attributes and
// access lists, the same book and boot operations, whatever of the held way
// fails; and the record's hash is that of the bytes that moved.
#include <gtest/gtest.h>

#include <map>

#include "backup/sha256.h"
#include "backup/regedit5.h"
#include "backup/undo_hooks.h"
#include "backup/undo_record.h"
#include "files/move_delete.h"
#include "platform/access_forcing.h"
#include "tests/files/files_world.h"

namespace zorva {
namespace {

using testing::FilesWorld;
using testing::kRun;

// Everyone may do anything but delete (as the ladder's tests arrange it).
SecurityInfo NoDelete() {
  SecurityInfo s{sim::kSidAdministrators, true, false, {}};
  s.dacl = {Ace{false, 0x10000 | 0x40, 0, sid::kWorld}, Ace{true, 0x001F01FF, 0, sid::kWorld}};
  return s;
}

// Files of C:\L and D:\far that take every way of a move: a plain one, a
// read-only one, one held open elsewhere (book), one whose access list
// refuses the move until the first rewrite, and the same across drives.
void Arrange(FilesWorld& w) {
  w.files().AddDrive(u'D');
  w.Put(u"C:\\L\\plain.txt", "plain");
  w.Put(u"C:\\L\\ro.txt", "read-only");
  ASSERT_TRUE(w.files().SetAttributes(u"C:\\L\\ro.txt", fattr::kReadOnly).ok());
  w.Put(u"C:\\L\\busy.txt", "busy");
  w.files().SetLocked(u"C:\\L\\busy.txt", true);
  w.Put(u"C:\\L\\guarded.txt", "guarded");
  *w.files().SecurityOf(u"C:\\L") = NoDelete();
  *w.files().SecurityOf(u"C:\\L\\guarded.txt") = NoDelete();
  w.Put(u"D:\\far\\x.txt", "far");
  w.Put(u"D:\\far\\busy.txt", "far busy");
  w.files().SetLocked(u"D:\\far\\busy.txt", true);
}

void Move(FilesWorld& w) {
  MoveMatchesAndReport(w.form(), u"C:\\L\\", u"*.*", false, false, false, kNoAgeLimit);
  MoveMatchesAndReport(w.form(), u"D:\\far\\", u"*.*", false, false, false, kNoAgeLimit);
}

struct Item {
  uint32_t attributes;
  std::vector<uint8_t> data;
  bool secured;
  size_t aces;
  bool operator==(const Item&) const = default;
};

// Every item below the roots, the record itself left out.
void Collect(const sim::FileNode& n, const wstr& path, std::map<wstr, Item>& out) {
  if (EqualsCI(path, wstr(kRun) + u"\\" + kUndoFileName)) return;
  out[Upper(path)] = {n.attributes, n.data, n.security.has_value(), n.security ? n.security->dacl.size() : 0};
  for (const auto& [k, c] : n.children) Collect(*c, path + u"\\" + c->name, out);
}
std::map<wstr, Item> Items(FilesWorld& w) {
  std::map<wstr, Item> items;
  for (const wview root : {wview(u"C:\\L"), wview(u"D:\\far"), wview(kRun)})
    if (const sim::FileNode* n = w.files().Find(root)) Collect(*n, wstr(root), items);
  return items;
}

std::vector<UndoEntry> Record(FilesWorld& w) {
  std::vector<UndoEntry> entries;
  for (const wstr& line : SplitLines(DecodeTextFile(w.files().Bytes(wstr(kRun) + u"\\" + kUndoFileName), nullptr)))
    if (auto e = DecodeUndoEntry(line)) entries.push_back(*e);
  return entries;
}

void KeepRecord(FilesWorld& w) {
  ASSERT_TRUE(w.files().MakeDirs(kRun));
  w.form().undo = std::make_unique<UndoRecord>(w.form().p.files, kRun);
}

std::string Sha(const std::vector<uint8_t>& bytes) {
  Sha256 sha;
  sha.Update(bytes.data(), bytes.size());
  return sha.HexFinal();
}

TEST(HeldMove, ARecordAndAnyFailureOfTheHeldWayChangeNoOutcome) {
  FilesWorld plain;
  Arrange(plain);
  plain.files().MakeDirs(kRun);
  Move(plain);
  ASSERT_EQ(plain.Lines(), (std::vector<wstr>{u"File move failed. C:\\L\\busy.txt scheduled to be moved on reboot.",
                                              u"C:\\L\\guarded.txt moved successfully.",
                                              u"C:\\L\\plain.txt moved successfully.",
                                              u"C:\\L\\ro.txt moved successfully.",
                                              u"File move failed. D:\\far\\busy.txt scheduled to be moved on reboot.",
                                              u"D:\\far\\x.txt moved successfully."}));
  struct Fault {
    const char* op;  // nullptr: none
    uint32_t code;
  };
  const Fault faults[] = {{nullptr, 0},
                          {"Files.OpenToMove", err::kSharingViolation},
                          {"Files.HeldInfo", err::kAccessDenied},
                          {"Files.ReadChunk", err::kAccessDenied},
                          {"Files.RenameHeld", err::kAccessDenied}};
  for (const Fault& f : faults) {
    SCOPED_TRACE(f.op ? f.op : "no fault");
    FilesWorld w;
    Arrange(w);
    KeepRecord(w);
    if (f.op) w.m().faults.Fail(f.op, f.code);
    Move(w);
    w.form().undo->Close();
    EXPECT_EQ(w.Lines(), plain.Lines());
    EXPECT_EQ(Items(w), Items(plain));
    EXPECT_EQ(w.BookFiles(), plain.BookFiles());
    EXPECT_EQ(w.Pending(), plain.Pending());
    // One entry per file, before its change; each moved file's hash is that of its bytes.
    std::map<wstr, std::string> recorded;
    for (const UndoEntry& e : Record(w))
      if (e.kind == u"FILE") recorded[e.fields[0]] = ToUtf8(e.fields[2]);
    EXPECT_EQ(recorded.size(), 6u);
    for (const auto& [original, sha] : recorded) {
      const wstr stored = FilesWorld::Mirror(original);
      if (!w.files().Exists(stored)) continue;
      if (f.op && std::string(f.op) == "Files.ReadChunk") continue;  // no hash could be read at all
      EXPECT_EQ(sha, Sha(w.files().Bytes(stored))) << ToUtf8(original);
    }
  }
}

TEST(HeldMove, TheFileIsRenamedThroughTheHandleThatHashedIt) {
  // MoveFileExW and the shell refuse everything: only the held handle can move
  // the file, and a writer cannot get in between its hash and its rename.
  FilesWorld w;
  w.Put(u"C:\\L\\a.txt", "held bytes");
  KeepRecord(w);
  w.m().faults.Fail("Files.MoveFileEx", err::kAccessDenied);
  w.m().faults.Fail("Files.ShellOperation", err::kAccessDenied);
  MoveMatchesAndReport(w.form(), u"C:\\L\\", u"*.*", false, false, false, kNoAgeLimit);
  w.form().undo->Close();
  EXPECT_EQ(w.Lines(), std::vector<wstr>{u"C:\\L\\a.txt moved successfully."});
  EXPECT_EQ(w.Text(FilesWorld::Mirror(u"C:\\L\\a.txt")), "held bytes");
  const auto record = Record(w);
  ASSERT_EQ(record.size(), 1u);
  EXPECT_EQ(record[0].kind, u"FILE");
  EXPECT_EQ(ToUtf8(record[0].fields[2]), Sha(w.files().Bytes(FilesWorld::Mirror(u"C:\\L\\a.txt"))));
}

// Whatever call fails during moves with a record (by a mask, and of a tree),
// on either machine's way with links: nothing is lost, nothing a link leads
// to is touched, every file that went into the run folder has its entry with
// the hash of its bytes there, and no link is recorded as a file.
TEST(HeldMove, AnyFailingCallLeavesATrueRecord) {
  for (const bool wine : {false, true}) {
    bool untouched = false;
    for (uint64_t n = 1; !untouched && n < 5000; ++n) {
      SCOPED_TRACE(std::string(wine ? "Wine's links, call " : "Windows' links, call ") + std::to_string(n));
      FilesWorld w;
      w.files().linksFollowed = wine;
      testing::LinkTargets targets(w);
      const std::vector<wstr> plainFiles = {u"C:\\m\\a.txt", u"C:\\m\\b.txt", u"C:\\t\\c.txt", u"C:\\t\\s\\d.txt"};
      for (const wstr& f : plainFiles) w.Put(f, ToUtf8(f));
      ASSERT_TRUE(w.files().SetAttributes(u"C:\\m\\b.txt", fattr::kReadOnly).ok());
      targets.Link(u"C:\\m\\f.txt", testing::LinkTargets::File);
      targets.Link(u"C:\\t\\s\\g.txt", testing::LinkTargets::File);
      targets.Snapshot();
      const testing::Inventory before = testing::Inventory::Of(w.files(), {u"C:\\m", u"C:\\t"});
      KeepRecord(w);
      const uint64_t start = w.m().faults.Calls();
      w.m().faults.FailNthCall(n, err::kAccessDenied);
      MoveMatchesAndReport(w.form(), u"C:\\m\\", u"*.*", false, false, false, kNoAgeLimit);
      MoveFolderAndReport(w.form(), u"C:\\t", false);
      untouched = w.m().faults.Calls() - start < n;
      w.m().faults.Clear();
      w.form().undo->Close();

      EXPECT_EQ(testing::Lost(w.files(), before, false), std::vector<std::string>{});
      targets.ExpectUntouched();
      std::map<wstr, std::vector<std::string>> hashes;
      for (const UndoEntry& e : Record(w))
        if (e.kind == u"FILE") hashes[Upper(e.fields[0])].push_back(ToUtf8(e.fields[2]));
      for (const wstr& link : targets.links) EXPECT_EQ(hashes.count(Upper(link)), 0u) << ToUtf8(link);
      for (const wstr& f : plainFiles) {
        // Where it went: its own mirror place, or inside its folder's (a tree renamed whole).
        wstr stored = FilesWorld::Mirror(f);
        if (!w.files().Exists(stored) && StartsWith(f, u"C:\\t\\"))
          stored = FilesWorld::Mirror(u"C:\\t") + f.substr(4);
        if (!w.files().Exists(stored) || w.files().Exists(f)) continue;
        const auto& recorded = hashes[Upper(f)];
        ASSERT_EQ(recorded.size(), 1u) << ToUtf8(f) << " moved without its entry";
        // A hash that could not be read is empty; one that was read is that of the bytes moved.
        if (!recorded[0].empty()) {
          EXPECT_EQ(recorded[0], Sha(w.files().Bytes(stored))) << ToUtf8(f);
        }
      }
      if (::testing::Test::HasFailure()) return;
    }
    EXPECT_TRUE(untouched) << "the moves never ran without a failing call";
  }
}

}  // namespace
}  // namespace zorva
