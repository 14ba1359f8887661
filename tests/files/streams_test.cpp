// Deleting alternate data streams and replacing files, at once or at the next boot.
#include <gtest/gtest.h>

#include "files/streams.h"
#include "platform/access_forcing.h"
#include "tests/files/files_world.h"

namespace zorva {
namespace {

using testing::FilesWorld;

const wstr kNotepad = u"C:\\Windows\\notepad.exe";

TEST(Streams, DeletingAStreamLeavesItsFile) {
  FilesWorld w;
  w.Put(kNotepad + u":Zone.Identifier", "[ZoneTransfer]");
  DeleteStream(w.form(), kNotepad + u":Zone.Identifier");
  EXPECT_EQ(w.Lines(), std::vector<wstr>{u"ADS C:\\Windows\\notepad.exe:Zone.Identifier deleted successfully."});
  EXPECT_TRUE(w.files().Find(kNotepad)->streams.empty());
  EXPECT_EQ(w.Text(kNotepad), "MZ");
}

TEST(Streams, WhatNamesNoExistingStreamIsReportedAndNothingElseGoes) {
  const wstr cases[] = {
      kNotepad + u":absent",       // no such stream
      kNotepad,                    // no stream at all: the whole file would go
      kNotepad + u"::$DATA",       // the file's own unnamed stream
      u"C:\\Windows\\none.exe:s",  // no such file
      u"C:\\Windows:s",            // a folder's stream, absent
  };
  for (const wstr& path : cases) {
    SCOPED_TRACE(ToUtf8(path));
    FilesWorld w;
    w.Put(kNotepad + u":keep", "kept");
    DeleteStream(w.form(), path);
    EXPECT_EQ(w.Lines(), std::vector<wstr>{u"Unable to delete ADS " + path + u" ."});
    EXPECT_EQ(w.Text(kNotepad), "MZ");
    EXPECT_EQ(w.files().Find(kNotepad)->streams.size(), 1u);
  }
}

TEST(Streams, ARefusedStreamDeleteIsNotRetried) {
  FilesWorld w;
  w.Put(kNotepad + u":Zone.Identifier", "z");
  w.m().faults.Fail("Files.DeleteFile", err::kAccessDenied, 0, 1);
  DeleteStream(w.form(), kNotepad + u":Zone.Identifier");
  EXPECT_EQ(w.Lines(), std::vector<wstr>{u"Unable to delete ADS C:\\Windows\\notepad.exe:Zone.Identifier ."});
  EXPECT_EQ(w.files().Find(kNotepad)->streams.size(), 1u);
  EXPECT_TRUE(w.Pending().empty());
  EXPECT_FALSE(w.form().rebootNeeded);
}

struct Replace : ::testing::Test {
  Replace() {
    w.Put(hosts, "127.0.0.1 bad.example");
    w.Put(clean, "127.0.0.1 localhost");
  }
  const wstr hosts = u"C:\\Windows\\System32\\drivers\\etc\\hosts";
  const wstr clean = u"C:\\clean\\hosts";
  FilesWorld w;
};

TEST_F(Replace, CopiesTheSourceOverTheTarget) {
  ReplaceFile(w.form(), hosts, clean);
  EXPECT_EQ(w.Lines(), std::vector<wstr>{u"File " + hosts + u" successfully replaced with " + clean});
  EXPECT_EQ(w.Text(hosts), "127.0.0.1 localhost");
  EXPECT_EQ(w.Text(clean), "127.0.0.1 localhost");
  EXPECT_FALSE(w.form().rebootNeeded);
  // A target that does not exist yet is simply created.
  ReplaceFile(w.form(), u"C:\\Windows\\new.ini", clean);
  EXPECT_EQ(w.Text(u"C:\\Windows\\new.ini"), "127.0.0.1 localhost");
}

TEST_F(Replace, AMissingSourceChangesNothing) {
  ReplaceFile(w.form(), hosts, u"C:\\clean\\absent");
  EXPECT_EQ(w.Lines(), std::vector<wstr>{u"File C:\\clean\\absent not found."});
  EXPECT_EQ(w.Text(hosts), "127.0.0.1 bad.example");
  EXPECT_TRUE(w.Pending().empty());
  EXPECT_FALSE(w.form().replacePending);
}

TEST_F(Replace, ATargetInUseIsSwappedAtTheNextBoot) {
  w.files().SetLocked(hosts, true);
  // The user's own entry: the target stays until the boot, so it keeps its list.
  w.files().SecurityOf(hosts)->dacl.push_back(Ace{true, 0x001F01FF, 0, sim::kSidUser});
  const SecurityInfo before = *w.files().SecurityOf(hosts);
  ReplaceFile(w.form(), hosts, clean);
  EXPECT_EQ(w.Lines(), std::vector<wstr>{u"Unable to replace file: " + hosts + u" with " + clean + u" without a reboot."});
  EXPECT_EQ(w.Text(hosts), "127.0.0.1 bad.example");
  EXPECT_TRUE(w.form().rebootNeeded);
  EXPECT_TRUE(w.form().replacePending);
  // Delete first, then move (not copy) the source onto the freed name.
  EXPECT_EQ(w.Pending(), (std::vector<std::pair<wstr, wstr>>{{hosts, u""}, {clean, hosts}}));
  const SecurityInfo after = *w.files().SecurityOf(hosts);
  EXPECT_EQ(after.dacl.size(), before.dacl.size());
  EXPECT_EQ(after.dacl.back().sid, sim::kSidUser);
  EXPECT_TRUE(w.BookFiles().empty());
  w.m().Reboot();
  EXPECT_EQ(w.Text(hosts), "127.0.0.1 localhost");
  EXPECT_FALSE(w.files().Exists(clean));
}

TEST_F(Replace, ACopyTheShellOnlyClaimsIsNotBelieved) {
  // A refused copy that still answers 0 (as Wine does for refused moves).
  w.files().refusalsAnswerSuccess = true;
  w.files().SetLocked(hosts, true);
  ReplaceFile(w.form(), hosts, clean);
  EXPECT_TRUE(w.form().replacePending);
}

}  // namespace
}  // namespace zorva
