// Links met by moves, deletes, masks and searches, on a machine that treats
// links as Windows does (calls by name reach the link) and on one that treats
// them as Wine 8 does (every call reaches what the link leads to). On both,
// nothing a link leads to is moved, deleted or given a new access list, and
// every link is accounted for: moved as a link, removed with a note, or left
// in place with its line.
#include <gtest/gtest.h>

#include <functional>

#include "backup/regedit5.h"
#include "backup/undo_hooks.h"
#include "backup/undo_record.h"
#include "files/move_delete.h"
#include "files/streams.h"
#include "tests/files/files_world.h"

namespace zorva {
namespace {

using testing::FilesWorld;
using testing::Inventory;
using testing::kRun;
using testing::LinkTargets;
using testing::Lost;
using Kind = LinkTargets::Kind;

constexpr char16_t kDocs[] = u"C:\\Users\\Ann\\Documents";
constexpr char16_t kSecret[] = u"C:\\Users\\Ann\\secret.txt";

wstr Moved(wview link, wview target) {
  return u"Link " + wstr(link) + u" moved successfully. It points to " + wstr(target) + u", which stays where it is.";
}
wstr MovedAlong(wview link, wview target) {
  return u"Link " + wstr(link) + u" moved successfully with its folder. It points to " + wstr(target) +
         u", which stays where it is.";
}
wstr Deleted(wview link, wview target) {
  return u"Link " + wstr(link) + u" deleted successfully. It pointed to " + wstr(target) + u", which stays where it is.";
}
wstr Left(wview link, wview target, bool deleting = false) {
  return u"Link " + wstr(link) + u" left in place: it cannot be " + (deleting ? u"deleted" : u"moved") +
         u" here without reaching " + wstr(target) + u".";
}

struct LinkCase {
  const char* name;
  std::vector<std::pair<const char16_t*, Kind>> links;
  std::vector<const char16_t*> files;  // plain files of the tree
  std::function<void(TfrmMain&)> run;
  // Per machine: the lines, and where each link ends ("place", "mirror", "noted", "gone").
  std::vector<wstr> windowsLines, wineLines;
  std::vector<std::string> windowsFates, wineFates;
};

std::vector<LinkCase> Cases() {
  return {
      {"a moved folder and its subfolder hold links, one to a folder on D:",
       {{u"C:\\trap\\lnk", Kind::Folder},
        {u"C:\\trap\\flnk.txt", Kind::File},
        {u"C:\\trap\\sub\\lnk2", Kind::Folder},
        {u"C:\\trap\\sub\\f2.txt", Kind::File},
        {u"C:\\trap\\sub\\xl", Kind::Outside}},
       {u"C:\\trap\\a.txt", u"C:\\trap\\sub\\b.txt"},
       [](TfrmMain& f) { MoveFolderAndReport(f, u"C:\\trap", false); },
       {Moved(u"C:\\trap\\sub\\xl", u"D:\\data"), Moved(u"C:\\trap\\sub\\lnk2", kDocs),
        Moved(u"C:\\trap\\sub\\f2.txt", kSecret), u"C:\\trap\\sub folder moved successfully.",
        Moved(u"C:\\trap\\lnk", kDocs), u"C:\\trap folder moved successfully."},
       // Wine: no call can reach a link, but a folder's rename carries the
       // links inside along, as links. (A file link that a rename carries
       // gets no line of its own, as no file in a moved folder does.)
       {MovedAlong(u"C:\\trap\\sub\\xl", u"D:\\data"), MovedAlong(u"C:\\trap\\sub\\lnk2", kDocs),
        u"C:\\trap\\sub folder moved successfully.", MovedAlong(u"C:\\trap\\lnk", kDocs),
        u"C:\\trap folder moved successfully."},
       {"mirror", "mirror", "mirror", "mirror", "mirror"},
       {"mirror", "mirror", "mirror", "mirror", "mirror"}},
      {"a mask matches a folder link and a file link",
       {{u"C:\\trap3\\lnk.tmp", Kind::Folder}, {u"C:\\trap3\\f.tmp", Kind::File}},
       {u"C:\\trap3\\x.tmp"},
       [](TfrmMain& f) { MoveMatchesAndReport(f, u"C:\\trap3\\", u"*.tmp", false, false, false, kNoAgeLimit); },
       {Moved(u"C:\\trap3\\f.tmp", kSecret), Moved(u"C:\\trap3\\lnk.tmp", kDocs), u"C:\\trap3\\x.tmp moved successfully."},
       {Left(u"C:\\trap3\\f.tmp", kSecret), Left(u"C:\\trap3\\lnk.tmp", kDocs), u"C:\\trap3\\x.tmp moved successfully."},
       {"mirror", "mirror"},
       {"place", "place"}},
      {"a /S search meets links at every depth and never enters one",
       {{u"C:\\deep\\a\\y.tmp", Kind::Folder}, {u"C:\\deep\\a\\b\\x.tmp", Kind::File}},
       {u"C:\\deep\\a\\real.tmp", u"C:\\deep\\a\\b\\real2.tmp", u"C:\\deep\\keep.txt"},
       [](TfrmMain& f) { MoveMatchesAndReport(f, u"C:\\deep\\", u"*.tmp", false, false, true, kNoAgeLimit); },
       {u"C:\\deep\\a\\real.tmp moved successfully.", Moved(u"C:\\deep\\a\\y.tmp", kDocs),
        u"C:\\deep\\a\\b\\real2.tmp moved successfully.", Moved(u"C:\\deep\\a\\b\\x.tmp", kSecret)},
       {u"C:\\deep\\a\\real.tmp moved successfully.", Left(u"C:\\deep\\a\\y.tmp", kDocs),
        u"C:\\deep\\a\\b\\real2.tmp moved successfully.", Left(u"C:\\deep\\a\\b\\x.tmp", kSecret)},
       {"mirror", "mirror"},
       {"place", "place"}},
      {"a /D delete reaches links",
       {{u"C:\\del\\lnk", Kind::Folder}, {u"C:\\del\\f.txt", Kind::File}, {u"C:\\del\\sub\\lnk3", Kind::Outside}},
       {u"C:\\del\\a.txt", u"C:\\del\\sub\\s.txt"},
       [](TfrmMain& f) { MoveFolderAndReport(f, u"C:\\del", true); },
       {Deleted(u"C:\\del\\sub\\lnk3", u"D:\\data"), u"C:\\del\\sub\\s.txt deleted successfully.",
        u"C:\\del\\sub folder deleted successfully.",
        Deleted(u"C:\\del\\lnk", kDocs), u"C:\\del\\a.txt deleted successfully.", Deleted(u"C:\\del\\f.txt", kSecret),
        u"C:\\del folder deleted successfully."},
       {Left(u"C:\\del\\sub\\lnk3", u"D:\\data", true), u"C:\\del\\sub\\s.txt deleted successfully.",
        u"Folder delete  failed. C:\\del\\sub scheduled to be deleted on reboot.",
        Left(u"C:\\del\\lnk", kDocs, true), u"C:\\del\\a.txt deleted successfully.", Left(u"C:\\del\\f.txt", kSecret, true),
        u"Folder delete  failed. C:\\del scheduled to be deleted on reboot."},
       {"gone", "gone", "gone"},
       {"place", "place", "place"}},
      {"a link on another drive than the run folder cannot be renamed there",
       {{u"D:\\kit\\docs", Kind::Folder}},
       {u"D:\\kit\\k.txt"},
       [](TfrmMain& f) { MoveFolderAndReport(f, u"D:\\kit", false); },
       {u"Link D:\\kit\\docs removed, as it could not be moved; noted in " + FilesWorld::Mirror(u"D:\\kit\\docs") +
            u".link.txt. It pointed to C:\\Users\\Ann\\Documents, which stays where it is.",
        u"D:\\kit folder moved successfully."},
       {Left(u"D:\\kit\\docs", kDocs), u"Folder move failed. D:\\kit scheduled to be moved on reboot."},
       {"noted"},
       {"place"}},
  };
}

// The undo record's entries (with a record kept, files go through a held
// handle, which under Wine reaches what a file link leads to).
std::vector<UndoEntry> Record(FilesWorld& w) {
  std::vector<UndoEntry> entries;
  for (const wstr& line : SplitLines(DecodeTextFile(w.files().Bytes(wstr(kRun) + u"\\" + kUndoFileName), nullptr)))
    if (auto e = DecodeUndoEntry(line)) entries.push_back(*e);
  return entries;
}

TEST(Links, NothingALinkLeadsToIsTouchedAndEveryLinkIsAccountedFor) {
  for (const bool record : {false, true})
  for (const bool wine : {false, true}) {
    for (const LinkCase& c : Cases()) {
      SCOPED_TRACE(std::string(c.name) + (wine ? " (links as Wine treats them)" : " (links as Windows treats them)") +
                   (record ? ", undo record kept" : ""));
      FilesWorld w;
      w.files().linksFollowed = wine;
      if (record) {
        ASSERT_TRUE(w.files().MakeDirs(kRun));
        w.form().undo = std::make_unique<UndoRecord>(w.form().p.files, kRun);
      }
      LinkTargets targets(w);
      for (const char16_t* f : c.files) w.Put(f, ToUtf8(f));
      for (const auto& [path, kind] : c.links) targets.Link(path, kind);
      targets.Snapshot();
      std::vector<wstr> roots;
      for (const char16_t* f : c.files) roots.push_back(f);
      Inventory plain;
      for (const wstr& r : roots) Inventory::Collect(*w.files().Find(r), r, plain);

      c.run(w.form());

      EXPECT_EQ(w.Lines(), wine ? c.wineLines : c.windowsLines);
      targets.ExpectUntouched();
      const auto& fates = wine ? c.wineFates : c.windowsFates;
      for (size_t i = 0; i < c.links.size(); ++i) EXPECT_EQ(targets.Fate(c.links[i].first), fates[i]) << ToUtf8(c.links[i].first);
      EXPECT_EQ(Lost(w.files(), plain, std::string(c.name).find("/D") != std::string::npos), std::vector<std::string>{});
      // Nothing of a link is handed to the book or to the boot.
      for (const auto& [path, kind] : c.links) {
        for (const wstr& booked : w.BookFiles()) EXPECT_FALSE(EqualsCI(booked, path)) << ToUtf8(path);
        for (const auto& [from, to] : w.Pending()) EXPECT_FALSE(EqualsCI(from, path)) << ToUtf8(path);
      }
      EXPECT_EQ(w.files().OpenFindHandles(), 0u);
      if (!record) continue;
      // A link is never recorded as a file (its hash would be its target's, and
      // the undo's move by name would reach the target); one that went into
      // the run folder is recorded as a link, and no other is.
      w.form().undo->Close();
      const std::vector<UndoEntry> entries = Record(w);
      for (size_t i = 0; i < c.links.size(); ++i) {
        const wstr& link = c.links[i].first;
        bool asFile = false, asLink = false;
        for (const UndoEntry& e : entries) {
          asFile = asFile || (e.kind == u"FILE" && EqualsCI(e.fields[0], link));
          asLink = asLink || (e.kind == u"LINK" && EqualsCI(e.fields[0], link));
        }
        EXPECT_FALSE(asFile) << ToUtf8(link);
        EXPECT_EQ(asLink, fates[i] == "mirror") << ToUtf8(link);
      }
    }
  }
}

TEST(Links, TheNoteOfARemovedLinkSaysWhatItPointedTo) {
  FilesWorld w;
  LinkTargets targets(w);
  targets.Link(u"D:\\kit\\docs", Kind::Folder);
  MoveFolderAndReport(w.form(), u"D:\\kit", false);
  const wstr text = DecodeTextFile(w.files().Bytes(FilesWorld::Mirror(u"D:\\kit\\docs") + u".link.txt"), nullptr);
  EXPECT_EQ(SplitLines(text),
            (std::vector<wstr>{u"Link: D:\\kit\\docs", u"Points to: C:\\Users\\Ann\\Documents", u"Kind: folder"}));
}

TEST(Links, ALinkWhoseCallsFailIsLeftInPlaceWithoutAnyFallback) {
  // Windows' way, but the rename and the removal are both refused: no access
  // rewrite (it would open the target), no book, no boot operation.
  for (const bool deleteIt : {false, true}) {
    FilesWorld w;
    LinkTargets targets(w);
    targets.Link(u"C:\\trap\\lnk", Kind::Folder);
    targets.Snapshot();
    w.m().faults.Fail("Files.MoveFileEx", err::kAccessDenied);
    w.m().faults.Fail("Files.RemoveDirectory", err::kAccessDenied);
    MoveMatchesAndReport(w.form(), u"C:\\trap\\", u"lnk", false, deleteIt, false, kNoAgeLimit);
    EXPECT_EQ(w.Lines(), std::vector<wstr>{u"Link C:\\trap\\lnk could not be " + wstr(deleteIt ? u"deleted" : u"moved") +
                                           u" and was left in place. It points to C:\\Users\\Ann\\Documents."});
    EXPECT_EQ(targets.Fate(u"C:\\trap\\lnk"), "place");
    EXPECT_FALSE(w.files().Exists(FilesWorld::Mirror(u"C:\\trap\\lnk") + u".link.txt"));
    EXPECT_TRUE(w.BookFiles().empty());
    EXPECT_TRUE(w.Pending().empty());
    targets.ExpectUntouched();
  }
}

TEST(Links, StreamsAndReplacementsRefuseALink) {
  for (const bool wine : {false, true}) {
    SCOPED_TRACE(wine ? "Wine" : "Windows");
    FilesWorld w;
    w.files().linksFollowed = wine;
    LinkTargets targets(w);
    targets.Link(u"C:\\bad\\fl.txt", Kind::File);
    w.Put(u"C:\\clean\\new.txt", "new");
    w.Put(u"C:\\Users\\Ann\\secret.txt:Zone.Identifier", "zone");
    targets.Snapshot();
    DeleteStream(w.form(), u"C:\\bad\\fl.txt:Zone.Identifier");
    ReplaceFile(w.form(), u"C:\\bad\\fl.txt", u"C:\\clean\\new.txt");
    ReplaceFile(w.form(), u"C:\\clean\\other.txt", u"C:\\bad\\fl.txt");
    EXPECT_EQ(w.Lines(),
              (std::vector<wstr>{
                  u"Unable to delete ADS C:\\bad\\fl.txt:Zone.Identifier : C:\\bad\\fl.txt is a link to C:\\Users\\Ann\\secret.txt.",
                  u"Unable to replace file: C:\\bad\\fl.txt with C:\\clean\\new.txt: C:\\bad\\fl.txt is a link to "
                  u"C:\\Users\\Ann\\secret.txt.",
                  u"Unable to replace file: C:\\clean\\other.txt with C:\\bad\\fl.txt: C:\\bad\\fl.txt is a link to "
                  u"C:\\Users\\Ann\\secret.txt."}));
    EXPECT_EQ(w.files().Find(kSecret)->streams.size(), 1u);
    EXPECT_TRUE(w.Pending().empty());
    EXPECT_FALSE(w.form().rebootNeeded);
    targets.ExpectUntouched();
  }
}

}  // namespace
}  // namespace zorva
