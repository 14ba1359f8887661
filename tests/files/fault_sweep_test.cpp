// A tree moved and deleted with the first, second, third... port call failing,
// until a run goes through untouched: no crash, every search handle closed,
// nothing lost, no line that claims more than happened, and the folder a link
// leads to never touched.
#include <gtest/gtest.h>

#include "files/move_delete.h"
#include "tests/files/files_world.h"

namespace zorva {
namespace {

using testing::FilesWorld;
using testing::Inventory;
using testing::Lost;

void Arrange(FilesWorld& w) {
  for (const char16_t* p : {u"C:\\kit\\a.txt", u"C:\\kit\\s1\\b.dll", u"C:\\kit\\s1\\s2\\c.txt", u"C:\\kit\\s1\\s2\\d.txt",
                            u"C:\\kit\\s3\\e.txt", u"C:\\Users\\Ann\\Documents\\letter.txt"})
    w.Put(p, ToUtf8(p));
  ASSERT_TRUE(w.files().MakeLink(u"C:\\kit\\s1\\docs", u"C:\\Users\\Ann\\Documents"));
  w.m().system.modules[Upper(u"C:\\kit\\s1\\b.dll")] = UnregisterResult::Done;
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
  }
}

TEST(FaultSweep, TreeMoveAndDeleteSurviveAnyFailingCall) {
  struct Case {
    bool deleteIt;
    uint32_t code;
  };
  const Case cases[] = {{false, err::kAccessDenied}, {false, err::kSharingViolation}, {false, err::kDiskFull},
                        {true, err::kAccessDenied},  {true, err::kSharingViolation},  {true, err::kDiskFull}};
  for (const auto& c : cases) {
    bool untouched = false;
    for (uint64_t n = 1; !untouched && n < 5000; ++n) {
      SCOPED_TRACE((c.deleteIt ? "delete, call " : "move, call ") + std::to_string(n) + " fails with " +
                   std::to_string(c.code));
      FilesWorld w;
      Arrange(w);
      const Inventory tree = Inventory::Of(w.files(), {u"C:\\kit"});
      const Inventory documents = Inventory::Of(w.files(), {u"C:\\Users\\Ann\\Documents"});
      const uint64_t start = w.m().faults.Calls();
      w.m().faults.FailNthCall(n, c.code);
      MoveFolderAndReport(w.form(), u"C:\\kit", c.deleteIt);
      untouched = w.m().faults.Calls() - start < n;

      EXPECT_EQ(w.files().OpenFindHandles(), 0u);
      EXPECT_EQ(Lost(w.files(), tree, c.deleteIt), std::vector<std::string>{});
      EXPECT_EQ(Lost(w.files(), documents, false), std::vector<std::string>{});
      ExpectTruthfulLines(w);
      if (::testing::Test::HasFailure()) return;
    }
    EXPECT_TRUE(untouched) << "the scenario never ran without a failing call";
  }
}

}  // namespace
}  // namespace zorva
