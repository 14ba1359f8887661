// Records nobody's fix wrote: whoever can write into the store must not be
// able to make the elevated :Restore move a file from anywhere into place or
// write any key. Each row plants a record (with hashes that match, as an
// attacker can compute them) and states what must hold afterwards.
#include <gtest/gtest.h>

#include <functional>

#include "backup/sha256.h"
#include "backup/undo_record.h"
#include "tests/support/sim_form.h"

namespace zorva {
namespace {

using testing::SimForm;
using Lines = std::vector<wstr>;
constexpr RawHandle HKLM = hkey::kLocalMachine;

const wstr kStore = u"C:\\_Zorva\\MovedFiles\\";
const wstr kStamp = u"01022011_100001";
const wstr kRun = kStore + kStamp;

wstr Sha(const std::vector<uint8_t>& bytes) { return FromUtf8(Sha256Hex(bytes)); }

std::vector<uint8_t> RegText(const wstr& text) {
  std::vector<uint8_t> b{0xFF, 0xFE};
  const auto body = EncodeUtf16Le(u"Windows Registry Editor Version 5.00\r\n\r\n" + text);
  b.insert(b.end(), body.begin(), body.end());
  return b;
}

struct World {
  World() {
    f.form.FormCreate();
    f.machine.system.now = LocalTime{2011, 1, 2, 10, 0, 30};
  }
  // A record in `folder` with the right head line and these entries.
  void PlantRecord(const wstr& folder, const std::vector<UndoEntry>& entries, const wstr& head = kUndoHeadLine) {
    Lines lines{head};
    for (const auto& e : entries) lines.push_back(EncodeUndoEntry(e));
    ASSERT_TRUE(f.machine.files.PutFile(folder + u"\\" + kUndoFileName, EncodeUtf16LeLines(lines)));
  }
  // An export in the run folder under `name`; returns its hash.
  wstr PlantExport(const wstr& name, const wstr& text) {
    const auto bytes = RegText(text);
    EXPECT_TRUE(f.machine.files.PutFile(kRun + u"\\" + name, bytes));
    return Sha(bytes);
  }
  Lines Restore(const wstr& which) {
    f.Run({u":Restore", which});
    return f.Results();
  }
  SimForm f;
};

bool HasLine(const Lines& lines, wview text) {
  for (const wstr& l : lines)
    if (l.find(text) != wstr::npos) return true;
  return false;
}

struct Row {
  const char* name;
  std::function<void(World&)> plant;
  wstr restore;        // the :Restore line
  wstr refusal;        // a part of the line that must say what was refused
  std::function<void(World&)> check;  // what must hold afterwards
};

TEST(PlantedRecord, WhatNoFixCouldRecordIsRefusedAndNothingOutsideChanges) {
  const std::vector<uint8_t> evil{'M', 'Z', 9, 9};
  const wstr sys = u"C:\\Windows\\System32\\evil.dll";
  const wstr userFile = u"C:\\Users\\Ann\\evil.dll";
  auto noSystemFile = [&](World& w) {
    EXPECT_FALSE(w.f.machine.files.Exists(sys));
    EXPECT_EQ(w.f.machine.files.Bytes(userFile), evil);
  };
  auto noKey = [](const wstr& key, const wstr& value) {
    return [=](World& w) { EXPECT_EQ(w.f.machine.registry.Value(HKLM, key, value), nullptr) << ToUtf8(key); };
  };
  const wstr run = u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
  const std::vector<Row> rows = {
      {"a stored path outside the run folder",
       [&](World& w) {
         w.f.machine.files.PutFile(userFile, evil);
         w.PlantRecord(kRun, {{u"FILE", {sys, userFile, Sha(evil)}}});
       },
       kStamp, u"which is not in the run folder", noSystemFile},
      {"a stored path that climbs out with ..",
       [&](World& w) {
         w.f.machine.files.PutFile(userFile, evil);
         w.PlantRecord(kRun, {{u"FILE", {sys, kRun + u"\\..\\..\\..\\Users\\Ann\\evil.dll", Sha(evil)}}});
       },
       kStamp, u"which is not in the run folder", noSystemFile},
      {"a stored folder outside the run folder",
       [&](World& w) {
         w.f.machine.files.PutFile(u"C:\\Users\\Ann\\Docs\\a.txt", "mine");
         w.PlantRecord(kRun, {{u"FOLDER", {u"C:\\Windows\\Evil", u"C:\\Users\\Ann\\Docs", u"16"}}});
       },
       kStamp, u"which is not in the run folder",
       [](World& w) { EXPECT_FALSE(w.f.machine.files.Exists(u"C:\\Windows\\Evil")); }},
      {"a written file that no fix writes, to be taken away",
       [&](World& w) {
         w.f.machine.files.PutFile(userFile, evil);
         w.f.machine.files.MakeDirs(kRun);
         w.PlantRecord(kRun, {{u"NEWFILE", {userFile, Sha(evil)}}});
       },
       kStamp, u"the record names a file that no fix writes",
       [&](World& w) { EXPECT_EQ(w.f.machine.files.Bytes(userFile), evil); }},
      {"an export name with ..",
       [&](World& w) {
         const auto bytes = RegText(u"[HKEY_LOCAL_MACHINE\\SOFTWARE\\Vendor]\r\n\"x\"=\"1\"\r\n\r\n");
         w.f.machine.files.PutFile(u"C:\\Users\\Ann\\evil.reg", bytes);
         w.PlantRecord(kRun, {{u"REGKEY", {u"32", u"HKEY_LOCAL_MACHINE", u"SOFTWARE\\Vendor",
                                           u"..\\..\\..\\..\\Users\\Ann\\evil.reg", Sha(bytes)}}});
       },
       kStamp, u"which is not an export of the run folder", noKey(u"SOFTWARE\\Vendor", u"x")},
      {"an export that writes the key of another entry",
       [&](World& w) {
         const wstr sha = w.PlantExport(u"Registry\\1.reg",
                                        u"[HKEY_LOCAL_MACHINE\\SOFTWARE\\Vendor]\r\n\"x\"=\"1\"\r\n\r\n"
                                        u"[HKEY_LOCAL_MACHINE\\SOFTWARE\\Other]\r\n\"y\"=\"2\"\r\n\r\n");
         w.PlantRecord(kRun, {{u"REGKEY", {u"32", u"HKEY_LOCAL_MACHINE", u"SOFTWARE\\Vendor", u"Registry\\1.reg", sha}}});
       },
       kStamp, u"its export writes more than that key",
       [&](World& w) {
         EXPECT_EQ(w.f.machine.registry.Value(HKLM, u"SOFTWARE\\Other", u"y"), nullptr);
         EXPECT_EQ(w.f.machine.registry.Value(HKLM, u"SOFTWARE\\Vendor", u"x"), nullptr);
       }},
      {"a value's export that writes a Run value",
       [&](World& w) {
         const wstr sha = w.PlantExport(
             u"Registry\\1.reg", u"[HKEY_LOCAL_MACHINE\\" + run + u"]\r\n\"evil\"=\"C:\\\\evil.exe\"\r\n\r\n");
         w.PlantRecord(kRun,
                       {{u"REGVAL", {u"32", u"HKEY_LOCAL_MACHINE", u"SOFTWARE\\Vendor", u"x", u"Registry\\1.reg", sha}}});
       },
       kStamp, u"its export writes more than that value", noKey(run, u"evil")},
      {"a value's export with a second value",
       [&](World& w) {
         const wstr sha = w.PlantExport(u"Registry\\1.reg",
                                        u"[HKEY_LOCAL_MACHINE\\" + run + u"]\r\n\"x\"=\"1\"\r\n\"evil\"=\"C:\\\\evil.exe\"\r\n\r\n");
         w.PlantRecord(kRun, {{u"REGVAL", {u"32", u"HKEY_LOCAL_MACHINE", run, u"x", u"Registry\\1.reg", sha}}});
       },
       kStamp, u"its export writes more than that value", noKey(run, u"evil")},
      {"a future stamp taken by last",
       [&](World& w) {
         w.f.machine.files.PutFile(userFile, evil);
         w.f.machine.files.MakeDirs(kRun);
         w.PlantRecord(kStore + u"01022030_100000", {{u"FILE", {sys, userFile, Sha(evil)}}});
       },
       u"last", u"No changes recorded for run 01022011_100001.", noSystemFile},
      {"a future stamp named",
       [&](World& w) {
         w.f.machine.files.PutFile(userFile, evil);
         w.PlantRecord(kStore + u"01022030_100000", {{u"FILE", {sys, userFile, Sha(evil)}}});
       },
       u"01022030_100000", u"its stamp lies in the future", noSystemFile},
      {"a run folder that is a link",
       [&](World& w) {
         w.f.machine.files.PutFile(userFile, evil);
         w.PlantRecord(u"C:\\Users\\Ann\\Fake", {{u"FILE", {sys, userFile, Sha(evil)}}});
         ASSERT_TRUE(w.f.machine.files.MakeDirs(kStore));
         ASSERT_TRUE(w.f.machine.files.MakeLink(kRun, u"C:\\Users\\Ann\\Fake"));
       },
       kStamp, u"is a link, not followed", noSystemFile},
      {"a record without its head line",
       [&](World& w) {
         w.f.machine.files.PutFile(kRun + u"\\C_Windows\\System32\\evil.dll", evil);
         w.PlantRecord(kRun, {{u"FILE", {sys, kRun + u"\\C_Windows\\System32\\evil.dll", Sha(evil)}}}, u"# planted");
       },
       kStamp, u"is not an undo record of this program",
       [&](World& w) { EXPECT_FALSE(w.f.machine.files.Exists(sys)); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    World w;
    row.plant(w);
    const Lines lines = w.Restore(row.restore);
    std::string all;
    for (const wstr& l : lines) all += ToUtf8(l) + "\n";
    EXPECT_TRUE(HasLine(lines, row.refusal)) << all;
    row.check(w);
  }
}

// The same checks let a true record through: a fix and its undo.
TEST(PlantedRecord, ATrueRecordStillRestores) {
  World w;
  w.f.machine.system.now = LocalTime{2011, 1, 2, 10, 0, 1};
  w.f.machine.files.PutFile(u"C:\\bad\\evil.exe", "evil");
  w.f.machine.registry.PutString(HKLM, u"SOFTWARE\\Vendor\\App", u"v", u"1");
  w.f.machine.registry.PutString(HKLM, u"SOFTWARE\\Vendor", u"x", u"2");
  w.f.Run({u":Files", u"C:\\bad\\evil.exe", u":Reg", u"[-HKEY_LOCAL_MACHINE\\SOFTWARE\\Vendor\\App]",
           u"[HKEY_LOCAL_MACHINE\\SOFTWARE\\Vendor]", u"\"x\"=-"});
  ASSERT_FALSE(w.f.machine.files.Exists(u"C:\\bad\\evil.exe"));
  w.f.machine.system.now = LocalTime{2011, 1, 2, 10, 0, 5};
  const Lines lines = w.Restore(u"last");
  std::string all;
  for (const wstr& l : lines) all += ToUtf8(l) + "\n";
  EXPECT_EQ(w.f.machine.files.Bytes(u"C:\\bad\\evil.exe"), (std::vector<uint8_t>{'e', 'v', 'i', 'l'})) << all;
  EXPECT_NE(w.f.machine.registry.Value(HKLM, u"SOFTWARE\\Vendor\\App", u"v"), nullptr) << all;
  EXPECT_NE(w.f.machine.registry.Value(HKLM, u"SOFTWARE\\Vendor", u"x"), nullptr) << all;
}

}  // namespace
}  // namespace zorva

namespace zorva {
namespace {

// A true record in a store that other users may write is not trusted: the
// run folder (or a level above it, or the record itself) open to Users for
// writing, or owned by a user. Where the lists do not stick (FAT), nothing can
// be told and the record is played.
TEST(PlantedRecord, ARecordWhereOtherUsersCouldWriteIsRefusedWhole) {
  struct Case {
    const char* name;
    wstr item;   // what gets the open list
    bool owned;  // owned by a user rather than open by an entry
  } cases[] = {
      {"RunFolderOpenToUsers", kRun, false},
      {"StoreOwnedByAUser", u"C:\\_Zorva", true},
      {"RecordOpenToUsers", kRun + u"\\" + kUndoFileName, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    World w;
    w.f.machine.system.now = LocalTime{2011, 1, 2, 10, 0, 1};
    w.f.machine.files.PutFile(u"C:\\bad\\evil.exe", "evil");
    w.f.Run({u":Files", u"C:\\bad\\evil.exe"});
    ASSERT_FALSE(w.f.machine.files.Exists(u"C:\\bad\\evil.exe"));
    SecurityInfo* list = w.f.machine.files.SecurityOf(c.item);
    ASSERT_NE(list, nullptr);
    if (c.owned)
      list->owner = u"S-1-5-21-1000-1000-1000-1001";
    else
      list->dacl.push_back(Ace{true, 0x001301BF, 0, u"S-1-5-32-545"});
    w.f.machine.system.now = LocalTime{2011, 1, 2, 10, 0, 5};
    const Lines lines = w.Restore(u"last");
    EXPECT_TRUE(HasLine(lines, u"not restored: other users could change ")) << ToUtf8(lines.back());
    EXPECT_FALSE(w.f.machine.files.Exists(u"C:\\bad\\evil.exe"));
  }
  // On a file system that keeps no lists the same record is played.
  World fat;
  fat.f.machine.files.SetKeepsAcls(u'C', false);
  fat.f.machine.system.now = LocalTime{2011, 1, 2, 10, 0, 1};
  fat.f.machine.files.PutFile(u"C:\\bad\\evil.exe", "evil");
  fat.f.Run({u":Files", u"C:\\bad\\evil.exe"});
  fat.f.machine.system.now = LocalTime{2011, 1, 2, 10, 0, 5};
  (void)fat.Restore(u"last");
  EXPECT_TRUE(fat.f.machine.files.Exists(u"C:\\bad\\evil.exe"));
}

}  // namespace
}  // namespace zorva
