// Folder trees as deep as Windows allows (paths of 32,767 characters: about
// 16,000 levels) are walked without running out of stack: every walk keeps
// its own stack, so the stack a walk needs does not grow with the depth. A
// chain of one-letter folders is listed, emptied, deleted and searched (its
// file moved into a mirror path as deep) on the simulated machine on a thread with a 64 KB stack, where a walk that
// called itself once per level would overflow after a few hundred levels.
#include <gtest/gtest.h>
#include <pthread.h>

#include <functional>

#include "commands/cleaning.h"
#include "files/links.h"
#include "files/move_delete.h"
#include "registry/uRegUtils.h"
#include "tests/support/sim_form.h"

namespace zorva {
namespace {

constexpr int kLevels = 1000;

// Runs `body` on a thread with a stack of 64 KB.
void OnSmallStack(const std::function<void()>& body) {
  pthread_attr_t attr;
  ASSERT_EQ(pthread_attr_init(&attr), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attr, 64 * 1024), 0);
  pthread_t thread;
  auto run = [](void* p) -> void* {
    (*static_cast<const std::function<void()>*>(p))();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attr, run, const_cast<std::function<void()>*>(&body)), 0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
}

struct DeepTree : ::testing::Test {
  void SetUp() override {
    f.form.FormCreate();
    f.form.runFolder = u"C:\\_Zorva\\MovedFiles\\run";
    ASSERT_TRUE(f.machine.files.MakeDirs(f.form.runFolder));
  }
  // C:\deep\d\d\...\d, kLevels folders below C:\deep, with a file at the bottom.
  wstr Plant() {
    wstr bottom = u"C:\\deep";
    bottom.reserve(bottom.size() + 2 * kLevels + 16);
    for (int i = 0; i < kLevels; ++i) bottom += u"\\d";
    EXPECT_TRUE(f.machine.files.PutFile(bottom + u"\\bottom.dat", "deep"));
    return bottom;
  }
  testing::SimForm f;
};

TEST_F(DeepTree, ListingAndLookingForLinksReachTheBottom) {
  const wstr bottom = Plant();
  FolderTree tree;
  OnSmallStack([&] { ListFolderTree(f.machine.files, u"C:\\deep", tree); });
  ASSERT_EQ(tree.entries.size(), size_t(kLevels));
  EXPECT_EQ(tree.PathOf(kLevels - 1, u"C:\\deep"), bottom);
  OnSmallStack([&] { EXPECT_FALSE(TreeHoldsLink(f.machine.files, u"C:\\deep")); });
  ASSERT_TRUE(f.machine.files.MakeLink(bottom + u"\\lnk", u"C:\\Windows"));
  OnSmallStack([&] { EXPECT_TRUE(TreeHoldsLink(f.machine.files, u"C:\\deep")); });
}

TEST_F(DeepTree, EmptyingTakesEveryLevel) {
  Plant();
  f.form.cleaningActive = true;
  OnSmallStack([&] { EmptyFolderTree(f.form, u"C:\\deep", true); });
  EXPECT_TRUE(f.machine.files.Exists(u"C:\\deep"));
  EXPECT_TRUE(f.machine.files.Find(u"C:\\deep")->children.empty());
  EXPECT_EQ(f.form.stepBytes, 4u);
}

TEST_F(DeepTree, AFolderDeleteTakesEveryLevel) {
  Plant();
  std::vector<wstr> lines;
  uint64_t bytes = 0;
  OnSmallStack([&] { MoveFolderItem(f.form, u"C:\\deep", true, bytes, false, lines); });
  EXPECT_FALSE(f.machine.files.Exists(u"C:\\deep"));
  EXPECT_EQ(lines.size(), size_t(kLevels + 2));  // the file, then every folder
  EXPECT_EQ(lines.back(), u"C:\\deep folder deleted successfully.");
}

TEST_F(DeepTree, ARecursiveSearchReachesTheBottom) {
  const wstr bottom = Plant();
  std::vector<wstr> lines;
  uint64_t bytes = 0;
  f.form.itemFound = false;
  OnSmallStack([&] {
    EXPECT_TRUE(MoveMatchingItems(f.form, u"C:\\deep", u"*.dat", lines, false, false, true, kNoAgeLimit, bytes));
  });
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], bottom + u"\\bottom.dat moved successfully.");
  wstr mirror = f.form.runFolder + u"\\C_deep";
  for (int i = 0; i < kLevels; ++i) mirror += u"\\d";
  EXPECT_EQ(f.machine.files.Bytes(mirror + u"\\bottom.dat"), (std::vector<uint8_t>{'d', 'e', 'e', 'p'}));
}

// Registry keys nest at most 512 deep on Windows; the key walks stop there,
// so their depth is bounded.
// A tree within the bound goes whole; one past it is refused, not walked.
TEST_F(DeepTree, KeyTreesAreWalkedUpToTheDepthWindowsAllows) {
  for (const int levels : {500, 600}) {
    SCOPED_TRACE(levels);
    wstr key = u"SOFTWARE\\Deep";
    for (int i = 1; i < levels; ++i) key += u"\\k";
    ASSERT_TRUE(f.machine.registry.Make(hkey::kLocalMachine, key));
    // Bounded, these walks call themselves once per level: on the test's own stack.
    const bool deleted = RegDeleteKeyTree(f.machine.platform(), hkey::kLocalMachine, u"SOFTWARE\\", u"Deep");
    EXPECT_EQ(deleted, levels <= 512);
    EXPECT_EQ(RegKeyExists(f.machine.platform(), hkey::kLocalMachine, u"SOFTWARE\\Deep"), levels > 512);
  }
}

}  // namespace
}  // namespace zorva
