// Moving and deleting files, folders and matches: what each pattern takes, the
// order and wording of the lines, the no-move list, the age test, the ladder
// of attempts and rewrites with every reboot fallback, unregistering modules,
// and that nothing is ever lost (links: links_test.cpp).
#include <gtest/gtest.h>

#include <set>

#include "files/move_delete.h"
#include "platform/access_forcing.h"
#include "tests/files/files_world.h"

namespace zorva {
namespace {

using testing::FilesWorld;
using testing::Inventory;
using testing::kRun;
using testing::Lost;

// ---- What a pattern takes ------------------------------------------------------

TEST(MoveMatches, PatternsTakeFilesFoldersOrBoth) {
  // Each case runs one pattern over the same C:\bad: three files, plus the folders abcdir and
  // other that hold one file each. "*.*" takes only the files, "*." only the folders, and "abc*"
  // takes both kinds that start with abc.
  struct Case {
    const char16_t* pattern;
    std::vector<wstr> taken;  // names in C:\bad that end up in the run folder
  };
  const Case cases[] = {
      {u"*.*", {u"abc1.txt", u"abc2.dat", u"x.txt"}},
      {u"*.", {u"abcdir", u"other"}},
      {u"abc*", {u"abc1.txt", u"abc2.dat", u"abcdir"}},
      {u"abc.", {}},  // folders named abc or abc.something: none here
  };
  // Every name is checked both ways: it must either still be in C:\bad or be at its mirror place
  // in the run folder, and never both.
  const std::vector<wstr> all = {u"abc1.txt", u"abc2.dat", u"abcdir", u"other", u"x.txt"};
  for (const auto& c : cases) {
    SCOPED_TRACE(ToUtf8(c.pattern));
    FilesWorld w;
    for (const char16_t* n : {u"abc1.txt", u"abc2.dat", u"x.txt"}) w.Put(u"C:\\bad\\" + wstr(n), ToUtf8(n));
    w.Put(u"C:\\bad\\abcdir\\inner.txt", "inner");
    w.Put(u"C:\\bad\\other\\o.txt", "o");
    const Inventory before = Inventory::Of(w.files(), {u"C:\\bad"});
    // itemFound is cleared first, so the check afterwards shows whether this call set it, not an
    // earlier one.
    w.form().itemFound = false;
    // The return value is true only when the pattern took something, so a case with an empty taken
    // list expects false.
    const bool found = MoveMatchesAndReport(w.form(), u"C:\\bad\\", c.pattern, false, false, false, kNoAgeLimit);
    EXPECT_EQ(found, !c.taken.empty());
    EXPECT_EQ(w.form().itemFound, !c.taken.empty());
    for (const wstr& n : all) {
      const bool taken = std::count(c.taken.begin(), c.taken.end(), n) != 0;
      EXPECT_EQ(w.files().Exists(u"C:\\bad\\" + n), !taken) << ToUtf8(n);
      EXPECT_EQ(w.files().Exists(FilesWorld::Mirror(u"C:\\bad\\" + n)), taken) << ToUtf8(n);
    }
    // One line per taken item: a taken folder here holds one file and no subfolder, and its file
    // gets no line of its own.
    EXPECT_EQ(w.Lines().size(), c.taken.size());
    // Lost with goneAllowed false: each file must be in its place with its bytes, in the run
    // folder, or scheduled. A file that simply vanished fails the test.
    EXPECT_TRUE(Lost(w.files(), before, false).empty());
  }
}

// The same six files are used at four depths. k.txt and keep.txt never match *.tmp, so the "*.*"
// case is the only one that moves them.
TEST(MoveMatches, RecursiveSearchReachesEveryDepth) {
  struct Case {
    const char16_t* pattern;
    bool recursive;
    std::vector<wstr> lines;
  };
  const Case cases[] = {
      {u"*.tmp", true,
       {u"C:\\t\\a.tmp moved successfully.", u"C:\\t\\d1\\b.tmp moved successfully.",
        u"C:\\t\\d1\\d2\\c.tmp moved successfully.", u"C:\\t\\d1\\d2\\d3\\d.tmp moved successfully."}},
      {u"*.tmp", false, {u"C:\\t\\a.tmp moved successfully."}},
      // Folders at every depth: the first level goes with its whole tree, deepest first.
      {u"*.", true,
       {u"C:\\t\\d1\\d2\\d3 folder moved successfully.", u"C:\\t\\d1\\d2 folder moved successfully.",
        u"C:\\t\\d1 folder moved successfully."}},
      {u"*.*", true,
       {u"C:\\t\\a.tmp moved successfully.", u"C:\\t\\k.txt moved successfully.",
        u"C:\\t\\d1\\b.tmp moved successfully.", u"C:\\t\\d1\\d2\\c.tmp moved successfully.",
        u"C:\\t\\d1\\d2\\d3\\d.tmp moved successfully.", u"C:\\t\\d1\\d2\\d3\\keep.txt moved successfully."}},
  };
  // A fresh world for each case, so the moves of one case leave nothing behind for the next.
  for (const auto& c : cases) {
    SCOPED_TRACE(ToUtf8(c.pattern) + (c.recursive ? " /S" : ""));
    FilesWorld w;
    for (const char16_t* p : {u"C:\\t\\a.tmp", u"C:\\t\\k.txt", u"C:\\t\\d1\\b.tmp", u"C:\\t\\d1\\d2\\c.tmp",
                              u"C:\\t\\d1\\d2\\d3\\d.tmp", u"C:\\t\\d1\\d2\\d3\\keep.txt"})
      w.Put(p, ToUtf8(p));
    const Inventory before = Inventory::Of(w.files(), {u"C:\\t"});
    // The sixth argument is the /S flag. Without it, only C:\t's own a.tmp is reached.
    MoveMatchesAndReport(w.form(), u"C:\\t\\", c.pattern, false, false, c.recursive, kNoAgeLimit);
    EXPECT_EQ(w.Lines(), c.lines);
    EXPECT_TRUE(Lost(w.files(), before, false).empty());
  }
}

// _Zorva and _PEXIN sit directly under the searched folder and are passed over. _quelb sits one
// level down, inside b, and is searched like any folder. A comes before b.
TEST(MoveMatches, SubfoldersAreSearchedInNameOrderAndToolFoldersOnlySkippedAtTheTop) {
  FilesWorld w;
  for (const char16_t* p : {u"C:\\r\\b\\x.log", u"C:\\r\\A\\x.log", u"C:\\r\\_Zorva\\x.log", u"C:\\r\\_PEXIN\\x.log",
                            u"C:\\r\\b\\_quelb\\x.log"})
    w.Put(p, "log");
  // The fifth argument deletes and the sixth recurses, so every x.log outside the skipped folders
  // is deleted, not moved.
  MoveMatchesAndReport(w.form(), u"C:\\r\\", u"x.log", true, true, true, kNoAgeLimit);
  EXPECT_EQ(w.Lines(), (std::vector<wstr>{u"C:\\r\\A\\x.log deleted successfully.", u"C:\\r\\b\\x.log deleted successfully.",
                                          u"C:\\r\\b\\_quelb\\x.log deleted successfully."}));
  EXPECT_TRUE(w.files().Exists(u"C:\\r\\_Zorva\\x.log"));
  EXPECT_TRUE(w.files().Exists(u"C:\\r\\_PEXIN\\x.log"));
}

// ---- Folder trees ---------------------------------------------------------------

struct Tree : ::testing::Test {
  // Four files at three depths under a root whose name holds a space. Each file's bytes are its
  // own path, and before is taken here, so every test compares against this tree as set up.
  Tree() {
    for (const char16_t* p : {u"C:\\Program Files\\Bad Tool\\main.exe", u"C:\\Program Files\\Bad Tool\\s1\\a.dll",
                              u"C:\\Program Files\\Bad Tool\\s1\\s11\\b.dat", u"C:\\Program Files\\Bad Tool\\s2\\c.ini"})
      w.Put(p, ToUtf8(p));
    before = Inventory::Of(w.files(), {root});
  }
  const wstr root = u"C:\\Program Files\\Bad Tool";
  FilesWorld w;
  Inventory before;
};

// Only folders get lines: main.exe moves with the root and gets no line of its own. s2, which has
// no subfolder, comes before s1's chain.
TEST_F(Tree, MovesDeepestFirstWithOneLinePerFolder) {
  MoveFolderAndReport(w.form(), root, false);
  EXPECT_EQ(w.Lines(), (std::vector<wstr>{root + u"\\s2 folder moved successfully.",
                                          root + u"\\s1\\s11 folder moved successfully.",
                                          root + u"\\s1 folder moved successfully.", root + u" folder moved successfully."}));
  EXPECT_FALSE(w.files().Exists(root));
  // The mirror path is the run folder, then the drive letter with "_" in place of ":", then the
  // rest of the path. For example, C:\Program Files\...\b.dat becomes kRun\C_Program
  // Files\...\b.dat. The bytes read there are the path text written by the fixture.
  EXPECT_EQ(w.Text(wstr(kRun) + u"\\C_Program Files\\Bad Tool\\s1\\s11\\b.dat"), ToUtf8(root + u"\\s1\\s11\\b.dat"));
  EXPECT_TRUE(Lost(w.files(), before, false).empty());
  // Every file is at its own mirror place, not at a numbered place beside it.
  for (const auto& [path, bytes] : before.files) EXPECT_TRUE(w.files().Exists(FilesWorld::Mirror(path))) << ToUtf8(path);
}

// earlier.txt already sits at the mirror of the root, so the root's mirror place is taken before
// the move starts. The test requires that both earlier.txt and every moved file survive.
TEST_F(Tree, MergesIntoWhatTheRunFolderAlreadyHolds) {
  // The report after a reboot adds what waited to the run folder's tree.
  w.form().postRebootReport = true;
  w.Put(wstr(kRun) + u"\\C_Program Files\\Bad Tool\\earlier.txt", "earlier");
  MoveFolderAndReport(w.form(), root + u"\\", false);  // the post-reboot report passes a trailing backslash
  EXPECT_EQ(w.Lines().back(), root + u" folder moved successfully.");
  EXPECT_EQ(w.Text(wstr(kRun) + u"\\C_Program Files\\Bad Tool\\earlier.txt"), "earlier");
  EXPECT_TRUE(Lost(w.files(), before, false).empty());
}

// stepBytes is zeroed so that, after the delete, it can be compared with the total size of the
// fixture's files, summed below.
TEST_F(Tree, DeletesWithOneLinePerFileAndPerFolder) {
  w.form().stepBytes = 0;
  MoveFolderAndReport(w.form(), root, true);
  // In a delete, each folder's files come first and then the folder itself. The subtrees come
  // deepest first, and the root's own main.exe comes just before the root.
  EXPECT_EQ(w.Lines(), (std::vector<wstr>{root + u"\\s2\\c.ini deleted successfully.", root + u"\\s2 folder deleted successfully.",
                                          root + u"\\s1\\s11\\b.dat deleted successfully.",
                                          root + u"\\s1\\s11 folder deleted successfully.",
                                          root + u"\\s1\\a.dll deleted successfully.", root + u"\\s1 folder deleted successfully.",
                                          root + u"\\main.exe deleted successfully.", root + u" folder deleted successfully."}));
  EXPECT_FALSE(w.files().Exists(root));
  uint64_t bytes = 0;
  for (const auto& [p, b] : before.files) bytes += b.size();
  EXPECT_EQ(w.form().stepBytes, bytes);
}

// Locking b.dat blocks s11 and every folder above it (s1 and the root), while s2 still moves. Each
// blocked folder gets a "scheduled" line.
TEST_F(Tree, ALockedFileBlocksTheFoldersThatHoldItAndNothingIsLost) {
  w.files().SetLocked(root + u"\\s1\\s11\\b.dat", true);
  MoveFolderAndReport(w.form(), root, false);
  EXPECT_EQ(w.Lines(), (std::vector<wstr>{root + u"\\s2 folder moved successfully.",
                                          u"Folder move failed. " + root + u"\\s1\\s11 scheduled to be moved on reboot.",
                                          u"Folder move failed. " + root + u"\\s1 scheduled to be moved on reboot.",
                                          u"Folder move failed. " + root + u" scheduled to be moved on reboot."}));
  // The book holds the blocked folders, deepest first, not the locked file itself.
  EXPECT_EQ(w.BookFiles(), (std::vector<wstr>{root + u"\\s1\\s11", root + u"\\s1", root}));
  EXPECT_TRUE(w.form().rebootNeeded);
  EXPECT_TRUE(Lost(w.files(), before, false).empty());
}

// One locked file under one folder, deleted in each mode. The line always says scheduled, but
// where the item goes depends on the mode. Normal mode books it, cleanup and the post-reboot
// report schedule a delete with the system (empty target), and the post-reboot start does neither.
TEST_F(Tree, AFolderThatCannotBeDeletedTakesTheFallbackOfItsMode) {
  const wstr file = root + u"\\s2\\c.ini", folder = root + u"\\s2";
  struct Case {
    const char* name;
    bool cleanup, report, rebootMode;
    bool booked, scheduled;
  };
  const Case cases[] = {{"normal", false, false, false, true, false},
                        {"cleanup", true, false, false, false, true},
                        {"post-reboot report", false, true, true, false, true},
                        {"post-reboot start", false, false, true, false, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FilesWorld v;
    v.Put(file, "locked");
    v.files().SetLocked(file, true);
    v.form().cleanupMode = c.cleanup;
    v.form().postRebootReport = c.report;
    v.form().postRebootMode = c.rebootMode;
    MoveFolderAndReport(v.form(), folder, true);
    EXPECT_EQ(v.Lines(), (std::vector<wstr>{u"File delete failed. " + file + u" scheduled to be deleted on reboot.",
                                            u"Folder delete  failed. " + folder + u" scheduled to be deleted on reboot."}));
    const std::vector<wstr> booked = {file, folder};
    EXPECT_EQ(v.BookFiles(), c.booked ? booked : std::vector<wstr>());
    using Ops = std::vector<std::pair<wstr, wstr>>;
    const Ops scheduled = {{file, u""}, {folder, u""}};
    EXPECT_EQ(v.Pending(), c.scheduled ? scheduled : Ops());
    // rebootNeeded is set only when something was booked or scheduled, so the post-reboot start
    // case leaves it false.
    EXPECT_EQ(v.form().rebootNeeded, c.booked || c.scheduled);
    // At boot the file goes first, then its folder, now empty.
    v.m().Reboot();
    // The reboot carries out only the scheduled operations. A booked folder or an unhandled one is
    // still there afterwards.
    EXPECT_EQ(v.files().Exists(folder), !c.scheduled);
  }
}

TEST(Missing, AnItemThatIsNotThereIsReportedAsTheCallsFoundIt) {
  // A file's move or delete fails on a missing file; a folder counts as
  // deleted when it is not there afterwards, but a move of nothing fails.
  FilesWorld w;
  // Nothing exists under C:\gone. Each of the four calls is reported by what its calls returned,
  // not by a check made beforehand.
  MoveFileAndReport(w.form(), u"C:\\gone\\f.txt", true);
  MoveFileAndReport(w.form(), u"C:\\gone\\f.txt", false);
  MoveFolderAndReport(w.form(), u"C:\\gone\\dir", true);
  MoveFolderAndReport(w.form(), u"C:\\gone\\dir", false);
  EXPECT_EQ(w.Lines(), (std::vector<wstr>{u"File delete failed. C:\\gone\\f.txt scheduled to be deleted on reboot.",
                                          u"File move failed. C:\\gone\\f.txt scheduled to be moved on reboot.",
                                          u"C:\\gone\\dir folder deleted successfully.",
                                          u"Folder move failed. C:\\gone\\dir scheduled to be moved on reboot."}));
  // A failed move of a missing folder must not create an empty mirror folder in the run folder.
  EXPECT_FALSE(w.files().Exists(FilesWorld::Mirror(u"C:\\gone\\dir")));
}

// ---- The no-move list ------------------------------------------------------------

TEST(NoMove, ListedPathsAreRefusedInMoveModeOnly) {
  // winlogon.exe is on the no-move list. The path's case here matches the list as the calls use
  // it.
  const wstr winlogon = u"C:\\Windows\\system32\\winlogon.exe";
  struct Case {
    const char* name;
    bool overrideMode, deleteIt;
    wstr line;
    bool stays;
  };
  // A plain move is refused with the "whitelisted" line. overrideMode lifts the refusal for moves,
  // and a delete is never refused for a listed file.
  const Case cases[] = {
      {"move", false, false, u"Item " + winlogon + u" is whitelisted and cannot be moved.", true},
      {"override", true, false, winlogon + u" moved successfully.", false},
      {"delete", false, true, winlogon + u" deleted successfully.", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FilesWorld w;
    w.Put(winlogon, "MZ");
    w.form().overrideMode = c.overrideMode;
    // A move trims the path; a delete takes it as it is.
    MoveFileAndReport(w.form(), c.deleteIt ? winlogon : u"  " + winlogon + u" ", c.deleteIt);
    EXPECT_EQ(w.Lines(), std::vector<wstr>{c.line});
    EXPECT_EQ(w.files().Exists(winlogon), c.stays);
    // A mirror copy exists only when the file actually moved. A delete leaves neither the file nor
    // a mirror.
    EXPECT_EQ(w.files().Exists(FilesWorld::Mirror(winlogon)), !c.stays && !c.deleteIt);
  }
}

// For a listed folder, the refusal holds in both modes, and the line says "moved" even when
// deleting.
TEST(NoMove, ListedFoldersAreRefusedForDeletesToo) {
  for (bool deleteIt : {false, true}) {
    FilesWorld w;
    w.Put(u"C:\\Windows\\System32\\drivers\\x.sys", "sys");
    MoveFolderAndReport(w.form(), u"C:\\Windows\\System32\\drivers", deleteIt);
    EXPECT_EQ(w.Lines(), std::vector<wstr>{u"Item C:\\Windows\\System32\\drivers is whitelisted and cannot be moved."});
    EXPECT_TRUE(w.files().Exists(u"C:\\Windows\\System32\\drivers\\x.sys"));
  }
}

// ---- Age, names, progress ------------------------------------------------------------

TEST(MoveMatches, AgeLimitTakesOnlyRecentItems) {
  // Items are deleted with "*", without recursion. An item is taken when its write time lies
  // within maxAgeDays of the clock, or after it.
  struct Case {
    int maxAgeDays;
    std::set<wstr> taken;
  };
  // With 0 days, only the items stamped at or after the clock qualify. With 30 days, ten.txt (10
  // days old) and recentdir (1 day) are added, while forty.txt and olddir (about 90 days) still
  // stay.
  const Case cases[] = {{0, {u"now.txt", u"future.txt", u"unreadable.txt"}},
                        {30, {u"now.txt", u"ten.txt", u"future.txt", u"unreadable.txt", u"recentdir"}},
                        {kNoAgeLimit, {u"now.txt", u"ten.txt", u"forty.txt", u"future.txt", u"unreadable.txt",
                                       u"recentdir", u"olddir"}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.maxAgeDays);
    FilesWorld w;  // the machine's clock stands at 2010-12-31 23:59:59
    auto at = [](int y, int mo, int d) { return sim::FileTimeOf(LocalTime{y, mo, d, 12, 0, 0}); };
    w.files().PutFile(u"C:\\a\\now.txt", std::vector<uint8_t>{1});  // stamped by the clock
    w.files().PutFile(u"C:\\a\\ten.txt", std::vector<uint8_t>{2}, at(2010, 12, 21));
    w.files().PutFile(u"C:\\a\\forty.txt", std::vector<uint8_t>{3}, at(2010, 11, 21));
    w.files().PutFile(u"C:\\a\\future.txt", std::vector<uint8_t>{4}, at(2011, 6, 1));
    // A time the conversion refuses reads as 2099, later than any limit.
    w.files().PutFile(u"C:\\a\\unreadable.txt", std::vector<uint8_t>{5}, 0x8000000000000001ull);
    // Folders get their write time set directly on the node, so the age test is seen to apply to
    // folders as well as files.
    w.files().MakeDirs(u"C:\\a\\recentdir");
    w.files().Find(u"C:\\a\\recentdir")->lastWriteTime = at(2010, 12, 30);
    w.files().MakeDirs(u"C:\\a\\olddir");
    w.files().Find(u"C:\\a\\olddir")->lastWriteTime = at(2010, 10, 1);
    w.form().itemFound = false;
    MoveMatchesAndReport(w.form(), u"C:\\a\\", u"*", false, true, false, c.maxAgeDays);
    std::set<wstr> gone;
    for (const char16_t* n : {u"now.txt", u"ten.txt", u"forty.txt", u"future.txt", u"unreadable.txt", u"recentdir",
                              u"olddir"})
      if (!w.files().Exists(u"C:\\a\\" + wstr(n))) gone.insert(n);
    // Comparing whole sets shows both that the recent items went and that every other item stayed.
    EXPECT_EQ(gone, c.taken);
  }
}

TEST(MoveMatches, LocalTimeOfAnUnconvertibleFileTimeIs2099) {
  FilesWorld w;
  // A file time that cannot be converted gives 2099-01-01 12:00, not an error.
  const LocalTime t = LocalTimeOfFileTime(w.form(), 0xFFFFFFFFFFFFFFFFull);
  EXPECT_EQ((std::vector<int>{t.year, t.month, t.day, t.hour, t.minute}), (std::vector<int>{2099, 1, 1, 12, 0}));
  // With the offset set to 60 minutes, 23:30 on 31 December becomes 00:30 on 1 January 2011. The
  // year, month and day all roll over.
  w.m().system.utcOffsetMinutes = 60;
  const LocalTime local = LocalTimeOfFileTime(w.form(), sim::FileTimeOf(LocalTime{2010, 12, 31, 23, 30, 0}));
  EXPECT_EQ((std::vector<int>{local.year, local.month, local.day, local.hour}), (std::vector<int>{2011, 1, 1, 0}));
}

TEST(MoveMatches, UnicodeFilterTakesOnlyNamesTheCodePageCannotHold) {
  FilesWorld w;
  w.Put(u"C:\\u\\plain.txt", "a");
  w.Put(u"C:\\u\\caf\u00E9.txt", "b");        // é is in Windows-1252
  w.Put(u"C:\\u\\\u65E5\u672C.txt", "c");     // CJK is not
  w.Put(u"C:\\u\\\u0394ir\\x.txt", "d");      // neither is Greek capital delta
  // With unicodeNamesOnly set, only names that the code page cannot hold are taken, under the "*"
  // pattern.
  w.form().unicodeNamesOnly = true;
  MoveMatchesAndReport(w.form(), u"C:\\u\\", u"*", false, true, false, kNoAgeLimit);
  // The filter holds inside a folder too: x.txt is not taken on its own, the
  // folder then goes with the shell's delete, content and all.
  EXPECT_EQ(w.Lines(), (std::vector<wstr>{u"C:\\u\\\u0394ir folder deleted successfully.",
                                          u"C:\\u\\\u65E5\u672C.txt deleted successfully."}));
  // Plain ASCII names and names that Windows-1252 can hold are both left alone.
  EXPECT_TRUE(w.files().Exists(u"C:\\u\\plain.txt"));
  EXPECT_TRUE(w.files().Exists(u"C:\\u\\caf\u00E9.txt"));
}

TEST(MoveMatches, ProgressCountsFilesWrapsAfterAHundredAndEndsAtZero) {
  FilesWorld w;
  // 102 files, which is two more than the hundred at which the counter wraps.
  for (int i = 0; i < 102; ++i) w.Put(u"C:\\many\\f" + ToW(i) + u".txt", "x");
  std::vector<int> seen;
  // Each pump records the progress value the form has shown at that moment.
  w.m().ui.onPump = [&] { seen.push_back(w.m().ui.progress); };
  MoveMatchesAndReport(w.form(), u"C:\\many\\", u"*.txt", false, true, false, kNoAgeLimit);
  // A pump at the start, one per file, one at the end.
  ASSERT_EQ(seen.size(), 104u);
  EXPECT_EQ(seen.front(), 0);
  // The first file shows 1 and the hundredth shows 100. The 101st wraps to 0, the 102nd shows 1,
  // and the final pump resets to 0.
  EXPECT_EQ(seen[1], 1);
  EXPECT_EQ(seen[100], 100);
  EXPECT_EQ(seen[101], 0);
  EXPECT_EQ(seen[102], 1);
  EXPECT_EQ(seen.back(), 0);
  EXPECT_EQ(w.m().ui.progress, 0);
}

TEST(MoveMatches, NothingMatchingLeavesItemFoundClearAndCleanersSilent) {
  FilesWorld w;
  w.Put(u"C:\\q\\keep.txt", "k");
  w.form().itemFound = false;
  // A pattern that matches nothing, and then a folder that does not exist, both return false
  // without setting itemFound.
  EXPECT_FALSE(MoveMatchesAndReport(w.form(), u"C:\\q\\", u"*.exe", false, true, true, kNoAgeLimit));
  EXPECT_FALSE(MoveMatchesAndReport(w.form(), u"C:\\nowhere\\", u"*.*", false, true, true, kNoAgeLimit));
  EXPECT_FALSE(w.form().itemFound);
  // A cleaner's own search: the item goes, its line stays out of the pane.
  w.form().cleaningActive = true;
  // The match is still taken and the call returns true. Only the report line is suppressed.
  EXPECT_TRUE(MoveMatchesAndReport(w.form(), u"C:\\q\\", u"*.txt", false, true, false, kNoAgeLimit));
  EXPECT_FALSE(w.files().Exists(u"C:\\q\\keep.txt"));
  EXPECT_TRUE(w.Lines().empty());
}

// ---- The ladder ------------------------------------------------------------------------

// Everyone may do anything but delete.
SecurityInfo NoDelete(wview who, uint32_t right) {
  // The first entry denies `right` to `who`, and the second allows 0x001F01FF to Everyone. Because
  // the deny entry comes first, it wins for that right. The list is owned by Administrators.
  SecurityInfo s{sim::kSidAdministrators, true, false, {}};
  s.dacl = {Ace{false, right, 0, wstr(who)}, Ace{true, 0x001F01FF, 0, sid::kWorld}};
  return s;
}

// The rung of the ladder at which C:\L\item.txt finally moves. Never means no rung helps, because
// the file is locked.
enum class GivesIn { Plain, OpenToAdministrators, GrantAdministrators, DropDacl, Never };

// C:\L\item.txt refuses until exactly the rewrite named: its folder never
// grants FILE_DELETE_CHILD, the item's own DACL refuses DELETE, and the
// rewrites before the one that helps are refused.
void Arrange(FilesWorld& w, GivesIn g) {
  const wstr item = u"C:\\L\\item.txt";
  w.Put(item, "payload");
  *w.files().SecurityOf(u"C:\\L") = NoDelete(sid::kWorld, 0x40);
  switch (g) {
    case GivesIn::Plain:
      break;
    case GivesIn::OpenToAdministrators:
      *w.files().SecurityOf(item) = NoDelete(sid::kWorld, 0x10000);
      break;
    case GivesIn::GrantAdministrators:  // which drops every entry naming Administrators
      *w.files().SecurityOf(item) = NoDelete(sim::kSidAdministrators, 0x10000);
      // A security write is made to fail with access denied, so the rewrite before the helping one
      // is refused, as the comment above Arrange requires.
      w.m().faults.Fail("Security.Set", err::kAccessDenied, 0, 1);
      break;
    case GivesIn::DropDacl:  // GrantAdministrators keeps the deny entry for Everyone
      *w.files().SecurityOf(item) = NoDelete(sid::kWorld, 0x10000);
      w.m().faults.Fail("Security.Set", err::kAccessDenied, 0, 1);
      break;
    case GivesIn::Never:
      // Locking the file defeats every rewrite, which forces the fallback path.
      w.files().SetLocked(item, true);
      break;
  }
}

TEST(Ladder, EachRewriteComesOnlyAfterARefusal) {
  struct Case {
    const char* name;
    GivesIn gives;
    // The item's DACL afterwards: entries, or -1 for no DACL.
    int entries;
    const char16_t* firstSid;
  };
  const Case cases[] = {{"plain", GivesIn::Plain, 3, sim::kSidAdministrators},
                        {"after OpenToAdministrators", GivesIn::OpenToAdministrators, 1, sim::kSidAdministrators},
                        {"after GrantAdministrators", GivesIn::GrantAdministrators, 3, sid::kWorld},
                        {"after DropDacl", GivesIn::DropDacl, -1, nullptr}};
  const wstr item = u"C:\\L\\item.txt";
  for (bool deleteIt : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (deleteIt ? " delete" : " move"));
      FilesWorld w;
      Arrange(w, c.gives);
      // A move is read back at the item's mirror place. For a delete, the original path is used
      // only for the existence check.
      const wstr at = deleteIt ? item : FilesWorld::Mirror(item);
      // The item's security, read where it ends up (a delete leaves nothing to read).
      MoveFileAndReport(w.form(), item, deleteIt);
      EXPECT_EQ(w.Lines(), std::vector<wstr>{item + (deleteIt ? u" deleted successfully." : u" moved successfully.")});
      EXPECT_FALSE(w.files().Exists(item));
      EXPECT_TRUE(w.BookFiles().empty());
      if (deleteIt) continue;
      EXPECT_EQ(w.Text(at), "payload");
      // Whatever the ladder rewrote to get the item out, the list read in the run folder is the
      // store's own two entries, not the item's original list.
      const SecurityInfo sec = *w.files().SecurityOf(at);
      // In the store, whatever was rewritten to move it, the item has the
      // store's list: Administrators and SYSTEM, owned by Administrators.
      EXPECT_EQ(sec.owner, sim::kSidAdministrators);
      ASSERT_EQ(sec.dacl.size(), 2u);
      EXPECT_EQ(sec.dacl.front().sid, sim::kSidAdministrators);
    }
  }
}

struct Fallback {
  const char* name;
  bool cleanup, report, rebootMode;
};
// The four modes that decide where a failed item goes: the book, a system-scheduled operation, or
// neither.
const Fallback kModes[] = {{"normal", false, false, false},
                           {"cleanup", true, false, false},
                           {"post-reboot report", false, true, true},
                           {"post-reboot start", false, false, true}};

TEST(Ladder, AFileThatNeverGivesInTakesTheFallbackOfItsMode) {
  const wstr item = u"C:\\L\\item.txt";
  for (bool deleteIt : {false, true}) {
    for (const auto& mode : kModes) {
      SCOPED_TRACE(std::string(mode.name) + (deleteIt ? " delete" : " move"));
      FilesWorld w;
      Arrange(w, GivesIn::Never);
      w.form().cleanupMode = mode.cleanup;
      w.form().postRebootReport = mode.report;
      w.form().postRebootMode = mode.rebootMode;
      // The inventory is taken before the attempt, so Lost can check that the locked file kept its
      // bytes through every mode.
      const Inventory before = Inventory::Of(w.files(), {item});
      MoveFileAndReport(w.form(), item, deleteIt);
      EXPECT_EQ(w.Lines(), std::vector<wstr>{deleteIt ? u"File delete failed. " + item + u" scheduled to be deleted on reboot."
                                                      : u"File move failed. " + item + u" scheduled to be moved on reboot."});
      EXPECT_EQ(w.Text(item), "payload");
      const bool normal = !mode.cleanup && !mode.report && !mode.rebootMode;
      // Only normal mode writes the item into the book. The other modes rely on the system's
      // pending operations, or on nothing.
      EXPECT_EQ(w.BookFiles(), normal ? std::vector<wstr>{item} : std::vector<wstr>{});
      std::vector<std::pair<wstr, wstr>> pending;
      // A cleanup schedules a delete even when asked to move. The post-reboot report schedules a
      // delete only for a delete.
      if (mode.cleanup || (mode.report && deleteIt)) pending = {{item, u""}};
      // For a move, the report schedules a rename straight to the item's mirror place.
      if (mode.report && !deleteIt) pending = {{item, FilesWorld::Mirror(item)}};
      EXPECT_EQ(w.Pending(), pending);
      // rebootNeeded is set only by a booking or a scheduled operation, so the post-reboot start
      // case leaves it false.
      EXPECT_EQ(w.form().rebootNeeded, normal || !pending.empty());
      EXPECT_TRUE(Lost(w.files(), before, false).empty());
      // After the boot a scheduled move lands in the run folder byte for byte.
      w.m().Reboot();
      if (mode.report && !deleteIt) {
        EXPECT_FALSE(w.files().Exists(item));
        EXPECT_EQ(w.Text(FilesWorld::Mirror(item)), "payload");
      }
    }
  }
}

TEST(Ladder, ALockedIndexDatIsScheduledAndOnlyTheReportArranged) {
  FilesWorld w;
  const wstr dat = u"C:\\Users\\Ann\\AppData\\Local\\Microsoft\\Windows\\History\\History.IE5\\index.dat";
  w.Put(dat, "cache");
  w.files().SetLocked(dat, true);
  // A delete of the locked index.dat. The operation goes to the system schedule, and the book gets
  // no file entry.
  MoveFileAndReport(w.form(), dat, true);
  EXPECT_EQ(w.Lines(), std::vector<wstr>{u"File delete failed. " + dat + u" scheduled to be deleted on reboot."});
  EXPECT_EQ(w.Pending(), (std::vector<std::pair<wstr, wstr>>{{dat, u""}}));
  // BookArmed checks the FixFolder value under the book key. It is set here even though the book
  // lists no files.
  EXPECT_TRUE(w.BookArmed());
  EXPECT_TRUE(w.BookFiles().empty());
  EXPECT_TRUE(w.form().rebootNeeded);
}

TEST(Ladder, SuccessIsBelievedOnlyWhenTheItemIsGone) {
  // Wine answers success for refused deletes and moves; the item stays.
  for (bool deleteIt : {false, true}) {
    FilesWorld w;
    // refusalsAnswerSuccess makes refused calls report success while the item stays. Only a check
    // that the item is really gone can catch this.
    w.files().refusalsAnswerSuccess = true;
    w.Put(u"C:\\w\\busy.txt", "busy");
    w.Put(u"C:\\w\\sub\\busy2.txt", "busy2");
    w.files().SetLocked(u"C:\\w\\busy.txt", true);
    w.files().SetLocked(u"C:\\w\\sub\\busy2.txt", true);
    MoveFileAndReport(w.form(), u"C:\\w\\busy.txt", deleteIt);
    MoveFolderAndReport(w.form(), u"C:\\w\\sub", deleteIt);
    // A delete reports the locked file, the locked file inside sub, and then sub itself. A move
    // reports only the file and the folder, because a file inside a moved folder gets no line.
    if (deleteIt) {
      EXPECT_EQ(w.Lines(), (std::vector<wstr>{u"File delete failed. C:\\w\\busy.txt scheduled to be deleted on reboot.",
                                              u"File delete failed. C:\\w\\sub\\busy2.txt scheduled to be deleted on reboot.",
                                              u"Folder delete  failed. C:\\w\\sub scheduled to be deleted on reboot."}));
    } else {
      EXPECT_EQ(w.Lines(), (std::vector<wstr>{u"File move failed. C:\\w\\busy.txt scheduled to be moved on reboot.",
                                              u"Folder move failed. C:\\w\\sub scheduled to be moved on reboot."}));
    }
    EXPECT_EQ(w.Text(u"C:\\w\\busy.txt"), "busy");
  }
}

TEST(Ladder, AMoveAcrossDrivesThatLeavesItsSourceIsAFailure) {
  // MoveFileExW copies across drives and answers success even when the source
  // cannot be deleted afterwards; a search checks its files once at the end.
  FilesWorld w;
  w.files().AddDrive(u'D');
  w.Put(u"D:\\bad\\a.txt", "a");
  w.Put(u"D:\\bad\\busy.txt", "busy");
  w.files().SetLocked(u"D:\\bad\\busy.txt", true);
  const Inventory before = Inventory::Of(w.files(), {u"D:\\bad"});
  // a.txt moves normally. busy.txt is copied but cannot be removed at its source, so it counts as
  // failed and goes to the book.
  MoveMatchesAndReport(w.form(), u"D:\\bad\\", u"*.*", false, false, false, kNoAgeLimit);
  EXPECT_EQ(w.Lines(), (std::vector<wstr>{u"D:\\bad\\a.txt moved successfully.",
                                          u"File move failed. D:\\bad\\busy.txt scheduled to be moved on reboot."}));
  EXPECT_EQ(w.BookFiles(), std::vector<wstr>{u"D:\\bad\\busy.txt"});
  // The source busy.txt keeps its original bytes, and Lost confirms that its copy and its original
  // together lose nothing.
  EXPECT_EQ(w.Text(u"D:\\bad\\busy.txt"), "busy");
  EXPECT_TRUE(Lost(w.files(), before, false).empty());
}

TEST(Ladder, ReadOnlyFilesAreDeletedAsTheShellWould) {
  FilesWorld w;
  w.Put(u"C:\\ro\\fixed.txt", "ro");
  ASSERT_TRUE(w.files().SetAttributes(u"C:\\ro\\fixed.txt", fattr::kReadOnly).ok());
  // MoveFileItem returns the line instead of writing it to the pane. The read-only attribute does
  // not stop the delete.
  EXPECT_EQ(MoveFileItem(w.form(), u"C:\\ro\\fixed.txt", true), u"C:\\ro\\fixed.txt deleted successfully.");
}

TEST(Ladder, ItemsOnAnotherDriveMoveAcrossWithTheirBytes) {
  FilesWorld w;
  w.files().AddDrive(u'D');
  w.Put(u"D:\\bad.exe", "bad");
  w.Put(u"D:\\Kit\\sub\\k.dat", "kit");
  const Inventory before = Inventory::Of(w.files(), {u"D:\\bad.exe", u"D:\\Kit"});
  MoveFileAndReport(w.form(), u"D:\\bad.exe", false);
  MoveFolderAndReport(w.form(), u"D:\\Kit", false);
  EXPECT_EQ(w.Lines(), (std::vector<wstr>{u"D:\\bad.exe moved successfully.", u"D:\\Kit\\sub folder moved successfully.",
                                          u"D:\\Kit folder moved successfully."}));
  // The D: drive gets its own mirror branch, D_, beside C_ in the run folder.
  EXPECT_EQ(w.Text(wstr(kRun) + u"\\D_\\bad.exe"), "bad");
  EXPECT_TRUE(Lost(w.files(), before, false).empty());
}

// ---- Unregistering modules -------------------------------------------------------------

TEST(Unregister, ModulesAreUnregisteredInPlaceBeforeTheirMove) {
  struct Case {
    UnregisterResult result;
    std::vector<wstr> lines;
  };
  // Both the uppercase .DLL and the lowercase .ocx are unregistered. notes.txt is not, and the
  // recorded list confirms it.
  const wstr dll = u"C:\\bad\\evil.DLL", ocx = u"C:\\bad\\evil.ocx";
  const Case cases[] = {
      {UnregisterResult::Done, {}},
      {UnregisterResult::LoadFailed, {u"LoadLibrary failed for " + dll, u"LoadLibrary failed for " + ocx}},
      {UnregisterResult::NoEntryPoint,
       {u"DllUnregisterServer procedure not found in " + dll, u"DllUnregisterServer procedure not found in " + ocx}},
      {UnregisterResult::CallFailed, {u"DllUnregisterServer failed for " + dll, u"DllUnregisterServer failed for " + ocx}},
  };
  for (const auto& c : cases) {
    FilesWorld w;
    for (const wstr& p : {dll, ocx, wstr(u"C:\\bad\\notes.txt")}) w.Put(p, "MZ");
    // The hook runs while the module is still in its place, and its list already begins with
    // Administrators when it is loaded. Each case sets what the unregistering returns.
    w.m().system.onUnregister = [&](wview path) {
      EXPECT_TRUE(w.files().Exists(path)) << "unregistered after its move";
      // The module was opened before it was loaded.
      EXPECT_EQ(w.files().SecurityOf(path)->dacl.front().sid, sim::kSidAdministrators);
      return c.result;
    };
    MoveMatchesAndReport(w.form(), u"C:\\bad\\", u"*.*", false, false, false, kNoAgeLimit);
    std::vector<wstr> expected = c.lines;  // the unregistering lines come first: the moves' lines follow the search
    for (const wstr& p : {dll, ocx, wstr(u"C:\\bad\\notes.txt")}) expected.push_back(p + u" moved successfully.");
    EXPECT_EQ(w.Lines(), expected);
    // Modules are unregistered in search order, the .DLL before the .ocx, and each only once.
    EXPECT_EQ(w.m().system.unregistered, (std::vector<wstr>{dll, ocx}));
  }
}

TEST(Unregister, NothingIsUnregisteredWhenTheBoxIsClearOrWhenDeleting) {
  for (bool deleteIt : {false, true}) {
    FilesWorld w;
    w.Put(u"C:\\bad\\evil.dll", "MZ");
    w.form().unregisterModules = deleteIt;  // deleting never unregisters, box or not
    MoveFileAndReport(w.form(), u"C:\\bad\\evil.dll", deleteIt);
    EXPECT_TRUE(w.m().system.unregistered.empty());
    // A single line, the move's or the delete's, shows that no unregistering line was added.
    EXPECT_EQ(w.Lines().size(), 1u);
    EXPECT_FALSE(w.files().Exists(u"C:\\bad\\evil.dll"));
  }
}

}  // namespace
}  // namespace zorva
