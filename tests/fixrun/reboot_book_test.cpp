// The reboot book in the registry and its failure lines.
#include <gtest/gtest.h>

#include "fixrun/reboot_book.h"
#include "tests/support/sim_form.h"

namespace zorva {
namespace {

// Each test gets a fresh simulated form after FormCreate, with a fixed run folder that
// RecordForReboot writes both as the FixFolder value and as the data of each file item.
struct Book : ::testing::Test {
  Book() {
    f.form.FormCreate();
    f.form.runFolder = u"C:\\_Zorva\\MovedFiles\\12112026_214014";
  }
  // Returns nullptr when either the key or the value is absent, which the tests use to prove that
  // a write never happened.
  const RegValue* Value(wview key, wview name) { return f.machine.registry.Value(hkey::kLocalMachine, key, name); }
  // An absent key gives an empty vector because Node returns null, so a missing key and an empty
  // key look alike here; tests that must tell them apart call Node directly.
  std::vector<wstr> ValueNames(wview key) {
    std::vector<wstr> names;
    if (auto n = f.machine.registry.Node(hkey::kLocalMachine, key))
      for (auto& [name, v] : n->values) names.push_back(name);
    return names;
  }
  testing::SimForm f;
};

// Builds the bytes that value data is compared with: each UTF-16 unit low byte first, then two
// zero bytes as the terminator, so u"AB" becomes 41 00 42 00 00 00.
std::vector<uint8_t> Sz(wview s) {
  std::vector<uint8_t> b;
  for (char16_t c : s) {
    b.push_back(uint8_t(c));
    b.push_back(uint8_t(c >> 8));
  }
  b.push_back(0);
  b.push_back(0);
  return b;
}

// A plain file path sets rebootNeeded, writes FixFolder and a RunOnce entry, files the path as a
// value name under the files key, and logs no lines.
TEST_F(Book, FileItemArmsTheBook) {
  RecordForReboot(f.form, u"C:\\bad\\locked.dll");
  EXPECT_TRUE(f.form.rebootNeeded);
  ASSERT_NE(Value(kBookKey, u"FixFolder"), nullptr);
  EXPECT_EQ(Value(kBookKey, u"FixFolder")->data, Sz(u"C:\\_Zorva\\MovedFiles\\12112026_214014"));
  ASSERT_NE(Value(kRunOnceKey, u"Zorva"), nullptr);
  // The program's copy in the store, not the program beside which it was started.
  EXPECT_EQ(Value(kRunOnceKey, u"Zorva")->data, Sz(u"\"C:\\_Zorva\\zorva.exe\""));
  // The copy placed in the store must match the running program's file byte for byte.
  EXPECT_EQ(f.machine.files.Bytes(u"C:\\_Zorva\\zorva.exe"), f.machine.files.Bytes(u"C:\\Zorva\\zorva.exe"));
  EXPECT_EQ(ValueNames(kBookFilesKey), std::vector<wstr>{u"C:\\bad\\locked.dll"});
  // The item names the run folder it goes into after the reboot.
  EXPECT_EQ(Value(kBookFilesKey, u"C:\\bad\\locked.dll")->data, Sz(u"C:\\_Zorva\\MovedFiles\\12112026_214014"));
  EXPECT_TRUE(f.form.Memo3.Empty());
}

// An empty item still writes the book and the RunOnce entry, so the report runs after the reboot,
// but neither item key is created.
TEST_F(Book, EmptyItemOnlyArrangesTheReport) {
  RecordForReboot(f.form, u"");
  EXPECT_TRUE(f.form.rebootNeeded);
  EXPECT_NE(Value(kBookKey, u"FixFolder"), nullptr);
  EXPECT_NE(Value(kRunOnceKey, u"Zorva"), nullptr);
  EXPECT_EQ(f.machine.registry.Node(hkey::kLocalMachine, kBookFilesKey), nullptr);
  EXPECT_EQ(f.machine.registry.Node(hkey::kLocalMachine, kBookRegKey), nullptr);
}

// Registry items are recognised by their prefix in either case and filed under the reg key with
// three characters cut, so "REG:HKEY..." is stored as ":HKEY..."; nothing goes to the files key.
TEST_F(Book, RegistryItemsDropTheirFirstThreeCharacters) {
  RecordForReboot(f.form, u"REG:HKEY_LOCAL_MACHINE|SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run|Bad||");
  RecordForReboot(f.form, u"reg:64bit-HKEY_LOCAL_MACHINE|SOFTWARE\\|Bad||");
  EXPECT_EQ(ValueNames(kBookRegKey),
            (std::vector<wstr>{u":HKEY_LOCAL_MACHINE|SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run|Bad||",
                               u":64bit-HKEY_LOCAL_MACHINE|SOFTWARE\\|Bad||"}));
  EXPECT_EQ(f.machine.registry.Node(hkey::kLocalMachine, kBookFilesKey), nullptr);
}

// The value name is the item itself, so a repeat overwrites the same value instead of adding a
// second one.
TEST_F(Book, SameItemTwiceIsOneValue) {
  RecordForReboot(f.form, u"C:\\x");
  RecordForReboot(f.form, u"C:\\x");
  EXPECT_EQ(ValueNames(kBookFilesKey).size(), 1u);
}

TEST_F(Book, FailedWritesGiveTheirLines) {
  // The first value write fails: the FixFolder line, and nothing after it.
  f.machine.faults.Fail("Registry.SetValue", err::kAccessDenied, 0, 1);
  // A failed write stops the sequence: only one line is logged and the RunOnce entry stays absent.
  RecordForReboot(f.form, u"C:\\x");
  EXPECT_EQ(f.form.Memo3.Lines(), std::vector<wstr>{u"Unable to create HKLM\\Software\\Tolvane Tools\\Zorva\\\\FixFolder value."});
  EXPECT_EQ(Value(kRunOnceKey, u"Zorva"), nullptr);

  // The third write (the item) fails.
  f.form.Memo3.Clear();
  // The FixFolder and RunOnce writes succeed here, so rebootNeeded stays set even though the item
  // line is reported.
  f.machine.faults.Fail("Registry.SetValue", err::kAccessDenied, 2, 1);
  RecordForReboot(f.form, u"C:\\y");
  EXPECT_EQ(f.form.Memo3.Lines(), std::vector<wstr>{u"Unable to create HKLM\\Software\\Tolvane Tools\\Zorva\\Files value."});
  EXPECT_TRUE(f.form.rebootNeeded);
}

// When the book key can be neither opened nor created, a single line is logged and no registry
// handle may be left open.
TEST_F(Book, UncreatableBookKey) {
  f.machine.faults.Fail("Registry.OpenKey", err::kAccessDenied);
  f.machine.faults.Fail("Registry.CreateKey", err::kAccessDenied);
  RecordForReboot(f.form, u"C:\\x");
  EXPECT_EQ(f.form.Memo3.Lines(), std::vector<wstr>{u"Unable to create HKLM\\Software\\Tolvane Tools\\Zorva key."});
  EXPECT_EQ(f.machine.registry.OpenHandles(), 0u);
}

}  // namespace
}  // namespace zorva
