// A tree with links moved and deleted with the first, second, third... port
// call failing, until a run goes through untouched: no crash, every search
// handle closed, nothing lost, no line that claims more than happened, and
// nothing a link leads to ever touched.
#include <gtest/gtest.h>

#include <iostream>

#include "files/move_delete.h"
#include "tests/files/files_world.h"

namespace zorva {
namespace {

using testing::FilesWorld;
using testing::Inventory;
using testing::Lost;

void Arrange(FilesWorld& w) {
  for (const char16_t* p : {u"C:\\kit\\a.txt", u"C:\\kit\\s1\\b.dll", u"C:\\kit\\s1\\s2\\c.txt", u"C:\\kit\\s1\\s2\\d.txt",
                            u"C:\\kit\\s3\\e.txt"})
    w.Put(p, ToUtf8(p));
  w.m().system.modules[Upper(u"C:\\kit\\s1\\b.dll")] = UnregisterResult::Done;
}

// Links to a folder, to a file and to a folder on D:, at three depths.
void ArrangeLinks(testing::LinkTargets& t) {
  t.Link(u"C:\\kit\\s1\\docs", testing::LinkTargets::Folder);
  t.Link(u"C:\\kit\\s1\\s2\\secret.txt", testing::LinkTargets::File);
  t.Link(u"C:\\kit\\out", testing::LinkTargets::Outside);
  t.Snapshot();
}

// Each line that reports an item gone names an item that is gone.
void ExpectTruthfulLines(FilesWorld& w) {
  for (const wstr& line : w.Lines()) {
    for (const wview tail : {wview(u" folder moved successfully."), wview(u" folder deleted successfully."),
                             wview(u" moved successfully."), wview(u" deleted successfully.")}) {
      if (!EndsWith(line, tail)) continue;
      EXPECT_FALSE(w.files().Exists(line.substr(0, line.size() - tail.size()))) << ToUtf8(line);
      break;
    }
    if (!StartsWith(line, u"Link ")) continue;
    for (const wview verb : {wview(u" moved successfully"), wview(u" deleted successfully"), wview(u" removed, ")}) {
      const size_t at = line.find(verb);
      if (at != wstr::npos) {
        EXPECT_FALSE(w.files().Exists(line.substr(5, at - 5))) << ToUtf8(line);
      }
    }
  }
}

// On a machine that treats links as Windows does and on one that treats them
// as Wine does: whatever call fails, nothing a link leads to is touched and
// every link is in its place, moved as a link, noted, or (deleting) gone.
TEST(FaultSweep, TreeMoveAndDeleteSurviveAnyFailingCall) {
  struct Case {
    bool deleteIt;
    uint32_t code;
  };
  const Case cases[] = {{false, err::kAccessDenied}, {false, err::kSharingViolation}, {false, err::kDiskFull},
                        {true, err::kAccessDenied},  {true, err::kSharingViolation},  {true, err::kDiskFull}};
  for (const bool wine : {false, true}) {
    for (const auto& c : cases) {
      bool untouched = false;
      for (uint64_t n = 1; !untouched && n < 5000; ++n) {
        SCOPED_TRACE(std::string(wine ? "Wine's links, " : "Windows' links, ") + (c.deleteIt ? "delete, call " : "move, call ") +
                     std::to_string(n) + " fails with " + std::to_string(c.code));
        FilesWorld w;
        w.files().linksFollowed = wine;
        Arrange(w);
        testing::LinkTargets targets(w);
        ArrangeLinks(targets);
        const Inventory tree = Inventory::Of(w.files(), {u"C:\\kit"});
        const uint64_t start = w.m().faults.Calls();
        w.m().faults.FailNthCall(n, c.code);
        MoveFolderAndReport(w.form(), u"C:\\kit", c.deleteIt);
        untouched = w.m().faults.Calls() - start < n;

        EXPECT_EQ(w.files().OpenFindHandles(), 0u);
        EXPECT_EQ(Lost(w.files(), tree, c.deleteIt), std::vector<std::string>{});
        targets.ExpectUntouched();
        for (const wstr& link : targets.links) {
          const std::string fate = targets.Fate(link);
          EXPECT_TRUE(fate != "gone" || c.deleteIt) << ToUtf8(link) << " is nowhere";
          if (fate == "place") {
            for (const auto& [from, to] : w.Pending()) EXPECT_FALSE(EqualsCI(from, link)) << ToUtf8(link);
          }
        }
        ExpectTruthfulLines(w);
        if (::testing::Test::HasFailure()) {
          for (const wstr& line : w.Lines()) std::cerr << "  " << ToUtf8(line) << "\n";
          return;
        }
      }
      EXPECT_TRUE(untouched) << "the scenario never ran without a failing call";
    }
  }
}

}  // namespace
}  // namespace zorva
