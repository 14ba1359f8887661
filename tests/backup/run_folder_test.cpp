// The backup store: run stamp, run folder and the mirror place of an item.
#include <gtest/gtest.h>

#include "backup/run_folder.h"
#include "tests/support/sim_form.h"

namespace zorva {
namespace {

TEST(RunFolder, StampAndPath) {
  EXPECT_EQ(FormatRunStamp({2026, 12, 11, 21, 40, 14}), u"12112026_214014");
  EXPECT_EQ(FormatRunStamp({2010, 1, 2, 3, 4, 5}), u"01022010_030405");
  EXPECT_EQ(RunFolderPath(u"C:\\Zorva\\zorva.exe", u"12112026_214014"), u"C:\\_Zorva\\MovedFiles\\12112026_214014");
  EXPECT_EQ(RunFolderPath(u"E:\\zorva.exe", u"s"), u"E:\\_Zorva\\MovedFiles\\s");
}

TEST(RunFolder, MirrorPaths) {
  struct Case {
    const char16_t* item;
    const char16_t* full;
  };
  const wstr run = u"C:\\_Zorva\\MovedFiles\\12112026_214014";
  const Case cases[] = {
      {u"C:\\bad.exe", u"\\C_\\bad.exe"},
      {u"C:\\Windows\\system32\\bad.dll", u"\\C_Windows\\system32\\bad.dll"},
      {u"D:\\y.txt", u"\\D_\\y.txt"},
      {u"C:\\x\\y.txt", u"\\C_x\\y.txt"},
      {u"C:\\Program Files\\Bad Tool", u"\\C_Program Files\\Bad Tool"},
      // Only the first ":\" is replaced.
      {u"C:\\a:\\b\\c.txt", u"\\C_a:\\b\\c.txt"},
      // A network path: below "UNC", no empty folder name.
      {u"\\\\srv\\share\\d\\f.txt", u"\\UNC\\srv\\share\\d\\f.txt"},
  };
  for (const auto& c : cases) EXPECT_EQ(MirrorFullPath(run, c.item), run + c.full) << ToAscii(c.item);
  EXPECT_EQ(MirrorPath(u"C:\\bad.exe").parent, u"C_");
  EXPECT_EQ(MirrorPath(u"C:\\Windows\\system32\\bad.dll").parent, u"C_Windows\\system32\\");
}

TEST(RunFolder, MirrorTargetIsCreated) {
  testing::SimForm f;
  f.form.FormCreate();
  f.form.runFolder = u"C:\\_Zorva\\MovedFiles\\12112026_214014";
  EXPECT_EQ(MirrorTarget(f.form.p.files, f.form.runFolder, u"C:\\Windows\\system32\\bad.dll"),
            u"C:\\_Zorva\\MovedFiles\\12112026_214014\\C_Windows\\system32\\");
  EXPECT_TRUE(f.machine.files.Exists(u"C:\\_Zorva\\MovedFiles\\12112026_214014\\C_Windows\\system32"));
  EXPECT_EQ(MirrorTarget(f.form.p.files, f.form.runFolder, u"C:\\bad.exe"), u"C:\\_Zorva\\MovedFiles\\12112026_214014\\C_");
  EXPECT_TRUE(f.machine.files.Exists(u"C:\\_Zorva\\MovedFiles\\12112026_214014\\C_"));
}

TEST(RunFolder, EveryRunMakesItsFolderAndATwoByteRestoreFile) {
  testing::SimForm f;
  f.form.FormCreate();
  f.Run({u":Files"});
  EXPECT_TRUE(f.machine.files.Find(f.form.runFolder)->children.empty());
  EXPECT_EQ(f.machine.files.Bytes(f.form.runFolder + u".res"), (std::vector<uint8_t>{0xFF, 0xFE}));
}

}  // namespace
}  // namespace zorva
