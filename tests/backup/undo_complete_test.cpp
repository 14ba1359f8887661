// Every change a fix makes is in its record: the Winsock renumbering (and the
// undo puts the catalogs back exactly), notes for what cannot be undone, and a
// property test that compares the machine object by object.
#include <gtest/gtest.h>

#include <functional>

#include "backup/sha256.h"
#include "backup/undo_record.h"
#include "tests/support/machine_snapshot.h"
#include "tests/support/sim_form.h"

namespace zorva {
namespace {

using testing::SimForm;
using Lines = std::vector<wstr>;
using Bytes = std::vector<uint8_t>;
constexpr RawHandle HKLM = hkey::kLocalMachine;

const wstr kParams = u"SYSTEM\\CurrentControlSet\\Services\\WinSock2\\Parameters";
const wstr kProtocol = kParams + u"\\Protocol_Catalog9";
const wstr kNameSpace = kParams + u"\\NameSpace_Catalog5";

std::string Dump(const Lines& lines) {
  std::string s;
  for (const wstr& l : lines) s += ToUtf8(l) + "\n";
  return s;
}
bool HasPart(const Lines& lines, wview part) {
  for (const wstr& l : lines)
    if (l.find(part) != wstr::npos) return true;
  return false;
}

wstr EntryName(int n) {
  wstr digits = ToW(static_cast<long long>(n));
  return wstr(12 - digits.size(), u'0') + digits;
}

Bytes Sz(wview s) {
  Bytes b;
  for (char16_t c : s) {
    b.push_back(uint8_t(c));
    b.push_back(uint8_t(c >> 8));
  }
  b.insert(b.end(), {0, 0});
  return b;
}

// The provider path as 8-bit text, its NUL, then the rest of the packed item.
Bytes Packed(const std::string& path) {
  Bytes b(path.begin(), path.end());
  for (uint8_t x : {0x00, 0x41, 0x42, 0x00, 0xFF, 0x10}) b.push_back(x);
  return b;
}

// Both catalogs: `protocol` and `nameSpace` list each entry's provider, in
// number order from 1; each entry has a second value of its own, and each
// catalog the values Winsock keeps beside the count.
void PlantCatalogs(sim::SimMachine& m, const std::vector<std::string>& protocol, const std::vector<std::string>& nameSpace) {
  for (size_t i = 0; i < protocol.size(); ++i) {
    const wstr key = kProtocol + u"\\Catalog_Entries\\" + EntryName(int(i + 1));
    m.registry.PutValue(HKLM, key, u"PackedCatalogItem", RegValue{regtype::kBinary, Packed(protocol[i])});
    m.registry.PutDword(HKLM, key, u"Marker", uint32_t(i + 1));
  }
  for (size_t i = 0; i < nameSpace.size(); ++i) {
    const wstr key = kNameSpace + u"\\Catalog_Entries\\" + EntryName(int(i + 1));
    m.registry.PutValue(HKLM, key, u"LibraryPath", RegValue{regtype::kExpandSz, Sz(FromUtf8(nameSpace[i]))});
    m.registry.PutDword(HKLM, key, u"Marker", uint32_t(100 + i + 1));
    m.registry.PutString(HKLM, key + u"\\Sub", u"deep", FromUtf8(nameSpace[i]));
  }
  m.registry.PutDword(HKLM, kProtocol, u"Num_Catalog_Entries", uint32_t(protocol.size()));
  m.registry.PutDword(HKLM, kNameSpace, u"Num_Catalog_Entries", uint32_t(nameSpace.size()));
  m.registry.PutDword(HKLM, kProtocol, u"Next_Catalog_Entry_ID", 1040);
  m.registry.PutDword(HKLM, kParams, u"Current_Protocol_Catalog", 9);
}

testing::Snapshot Catalogs(sim::SimMachine& m) {
  testing::Snapshot s;
  for (bool view64 : {false, true}) testing::WalkKeys(m.registry, HKLM, kParams, view64, s);
  return s;
}

// ---- The Winsock catalogs ------------------------------------------------------

struct CatalogCase {
  const char* name;
  bool is64;
  std::vector<std::string> protocol, nameSpace;
};

TEST(UndoWinsock, TheRenumberedCatalogsComeBackExactly) {
  const std::string bad = "C:\\Bad\\badlsp.dll", good = "C:\\Windows\\System32\\mswsock.dll";
  const std::vector<CatalogCase> cases = {
      {"an entry in the middle", false, {good, good, bad, good, good}, {good, good}},
      {"the first entries of both catalogs", false, {bad, bad, good, good}, {bad, good, good}},
      {"gaps here and there", true, {good, bad, good, bad, good, bad, good}, {good, bad, good}},
      {"the last entry only: the count alone changes", false, {good, good, bad}, {good}},
      {"every entry", true, {bad, bad}, {bad}},
      {"twelve entries, the numbers from ten on", false,
       {good, good, bad, good, good, good, good, good, good, good, good, good}, {good}},
  };
  for (const CatalogCase& c : cases) {
    SCOPED_TRACE(c.name);
    SimForm f(sim::MachineOptions{.is64Bit = c.is64});
    f.form.FormCreate();
    f.machine.system.onUnregister = [](wview) { return UnregisterResult::Done; };
    PlantCatalogs(f.machine, c.protocol, c.nameSpace);
    f.machine.files.PutFile(u"C:\\Bad\\badlsp.dll", "MZlsp");
    const testing::Snapshot before = Catalogs(f.machine);

    f.machine.system.now = LocalTime{2011, 1, 2, 10, 0, 1};
    f.Run({u":Files", u"badlsp.dll /LSP"});
    const Lines fix = f.Results();
    ASSERT_FALSE(f.machine.files.Exists(u"C:\\Bad\\badlsp.dll")) << Dump(fix);
    ASSERT_FALSE(Catalogs(f.machine) == before);

    f.machine.system.now = LocalTime{2011, 1, 2, 10, 0, 2};
    f.Run({u":Restore", u"last"});
    const Lines undo = f.Results();
    const testing::Snapshot after = Catalogs(f.machine);
    EXPECT_TRUE(after == before) << testing::Diff(after, before) << Dump(fix) << Dump(undo);
    EXPECT_FALSE(HasPart(undo, u"not restored") || HasPart(undo, u"Unable to")) << Dump(undo);
    EXPECT_EQ(f.machine.files.Bytes(u"C:\\Bad\\badlsp.dll"), (Bytes{'M', 'Z', 'l', 's', 'p'}));
    EXPECT_EQ(f.machine.registry.OpenHandles(), 0u);
  }
}

// A second restore finds every move marked and changes nothing.
TEST(UndoWinsock, ASecondRestoreChangesNothing) {
  SimForm f;
  f.form.FormCreate();
  f.machine.system.onUnregister = [](wview) { return UnregisterResult::Done; };
  PlantCatalogs(f.machine, {"a.dll", "bad.dll", "c.dll", "d.dll"}, {});
  f.machine.system.now = LocalTime{2011, 1, 2, 10, 0, 1};
  f.Run({u":Files", u"bad.dll /LSP"});
  f.machine.system.now = LocalTime{2011, 1, 2, 10, 0, 2};
  f.Run({u":Restore", u"01022011_100001"});
  const testing::Snapshot once = Catalogs(f.machine);
  f.machine.system.now = LocalTime{2011, 1, 2, 10, 0, 3};
  f.Run({u":Restore", u"01022011_100001"});
  EXPECT_TRUE(Catalogs(f.machine) == once) << Dump(f.Results());
  EXPECT_TRUE(HasPart(f.Results(), u"\\Catalog_Entries\\000000000003 was restored before.")) << Dump(f.Results());
}

// A move in the record is played back only as the renumbering makes it: an
// entry of one catalog to another number of the same catalog.
TEST(UndoWinsock, AMoveNoRenumberingMakesIsRefused) {
  const wstr run = u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
  const wstr entry3 = kProtocol + u"\\Catalog_Entries\\" + EntryName(3);
  struct Row {
    const char* name;
    UndoEntry move;
    wstr untouched;  // a key that must still be there
  };
  const std::vector<Row> rows = {
      {"a Run key renamed onto a catalog entry",
       {u"REGMOVE", {u"32", u"HKEY_LOCAL_MACHINE", run, entry3}}, entry3},
      {"a catalog entry renamed onto a Run key",
       {u"REGMOVE", {u"32", u"HKEY_LOCAL_MACHINE", entry3, run + u"\\x"}}, run},
      {"from one catalog into the other",
       {u"REGMOVE", {u"32", u"HKEY_LOCAL_MACHINE", kNameSpace + u"\\Catalog_Entries\\" + EntryName(3), entry3}}, entry3},
      {"in the user's hive",
       {u"REGMOVE", {u"32", u"HKEY_CURRENT_USER", kProtocol + u"\\Catalog_Entries\\" + EntryName(4), entry3}}, entry3},
      {"in the 64-bit view",
       {u"REGMOVE", {u"64", u"HKEY_LOCAL_MACHINE", kProtocol + u"\\Catalog_Entries\\" + EntryName(4), entry3}}, entry3},
      {"a name that is no entry number",
       {u"REGMOVE", {u"32", u"HKEY_LOCAL_MACHINE", kProtocol + u"\\Catalog_Entries\\..\\..\\x0000000000", entry3}},
       entry3},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    SimForm f;
    f.form.FormCreate();
    f.machine.system.now = LocalTime{2011, 1, 2, 10, 0, 30};
    PlantCatalogs(f.machine, {"a.dll", "b.dll", "c.dll"}, {"n.dll"});
    f.machine.registry.PutString(HKLM, run, u"keep", u"C:\\keep.exe");
    const testing::Snapshot before = Catalogs(f.machine);
    const wstr folder = u"C:\\_Zorva\\MovedFiles\\01022011_100001";
    ASSERT_TRUE(f.machine.files.PutFile(folder + u"\\" + kUndoFileName,
                                        EncodeUtf16LeLines({kUndoHeadLine, EncodeUndoEntry(row.move)})));
    f.Run({u":Restore", u"last"});
    EXPECT_TRUE(HasPart(f.Results(), u"not restored: the record names a move that no fix makes.")) << Dump(f.Results());
    EXPECT_TRUE(Catalogs(f.machine) == before);
    EXPECT_TRUE(f.machine.registry.Node(HKLM, row.untouched) != nullptr);
    EXPECT_NE(f.machine.registry.Value(HKLM, run, u"keep"), nullptr);
  }
}

// ---- Notes for what cannot be undone ---------------------------------------------

std::vector<wstr> Notes(sim::SimMachine& m, wview runFolder) {
  std::vector<wstr> out;
  for (const wstr& line : SplitLines(DecodeTextFile(m.files.Bytes(wstr(runFolder) + u"\\" + kUndoFileName), nullptr)))
    if (auto e = DecodeUndoEntry(line); e && e->kind == u"NOTE" && e->fields.size() == 1) out.push_back(e->fields[0]);
  return out;
}

TEST(UndoNotes, WhatCannotBeUndoneIsNoted) {
  const wstr run = u"C:\\_Zorva\\MovedFiles\\01022011_100001";
  struct Row {
    const char* name;
    std::function<void(sim::SimMachine&)> prepare;
    Lines script;
    wstr note;
  };
  const std::vector<Row> rows = {
      {"a stream deleted",
       [](sim::SimMachine& m) {
         m.files.PutFile(u"C:\\Bad\\bad.exe", "MZ");
         m.files.PutFile(u"C:\\Bad\\bad.exe:Zone.Identifier", "[ZoneTransfer]");
       },
       {u":Files", u"@C:\\Bad\\bad.exe:Zone.Identifier"},
       u"ADS C:\\Bad\\bad.exe:Zone.Identifier deleted: its bytes are not kept."},
      {"a file replaced",
       [](sim::SimMachine& m) {
         m.files.PutFile(u"C:\\Windows\\target.dll", "old");
         m.files.PutFile(u"C:\\Clean\\good.dll", "new");
       },
       {u":Files", u"C:\\Windows\\target.dll|C:\\Clean\\good.dll /REPLACE"},
       u"File C:\\Windows\\target.dll overwritten with a copy of C:\\Clean\\good.dll: its old bytes are not kept."},
      {"a file replaced at the boot",
       [](sim::SimMachine& m) {
         m.files.PutFile(u"C:\\Windows\\target.dll", "old");
         m.files.SetLocked(u"C:\\Windows\\target.dll", true);
         m.files.PutFile(u"C:\\Clean\\good.dll", "new");
       },
       {u":Files", u"C:\\Windows\\target.dll|C:\\Clean\\good.dll /REPLACE"},
       u"File C:\\Windows\\target.dll to be deleted at the next boot, and C:\\Clean\\good.dll moved onto its name: its old "
       u"bytes are not kept."},
      {"a command run", [](sim::SimMachine&) {}, {u":Files", u"ipconfig /flushdns /C"},
       u"Command run: ipconfig /flushdns (what it changed is not in this record)."},
      {"an access list that could not be put back",
       [](sim::SimMachine& m) {
         m.registry.PutString(HKLM, u"SOFTWARE\\Vendor\\Run", u"Bad", u"x");
         // Administrators may only read: the value's removal needs a rewrite,
         // and the rewrite cannot be put back (the second write is refused).
         m.registry.Node(HKLM, u"SOFTWARE\\Vendor\\Run")->security =
             SecurityInfo{sim::kSidAdministrators, true, false, {Ace{true, regsam::kRead, 0, sim::kSidAdministrators}}};
         m.faults.Fail("Security.Set", 5, 1, 1);
       },
       {u":Reg", u"[HKEY_LOCAL_MACHINE\\SOFTWARE\\Vendor\\Run]", u"\"Bad\"=-"},
       u"Access list of Registry key HKEY_LOCAL_MACHINE\\SOFTWARE\\Vendor\\Run rewritten and not put back as it was."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    SimForm f;
    f.form.FormCreate();
    row.prepare(f.machine);
    f.machine.system.now = LocalTime{2011, 1, 2, 10, 0, 1};
    f.Run(row.script);
    const auto notes = Notes(f.machine, run);
    EXPECT_NE(std::find(notes.begin(), notes.end(), row.note), notes.end()) << Dump(notes) << Dump(f.Results());
  }
}

// An access list put back as it was is no note.
TEST(UndoNotes, ARewritePutBackIsNoNote) {
  SimForm f;
  f.form.FormCreate();
  f.machine.registry.PutString(HKLM, u"SOFTWARE\\Vendor\\Run", u"Bad", u"x");
  f.machine.registry.Node(HKLM, u"SOFTWARE\\Vendor\\Run")->security =
      SecurityInfo{sim::kSidAdministrators, true, false, {Ace{true, regsam::kRead, 0, sim::kSidAdministrators}}};
  f.machine.system.now = LocalTime{2011, 1, 2, 10, 0, 1};
  f.Run({u":Reg", u"[HKEY_LOCAL_MACHINE\\SOFTWARE\\Vendor\\Run]", u"\"Bad\"=-"});
  ASSERT_EQ(f.machine.registry.Value(HKLM, u"SOFTWARE\\Vendor\\Run", u"Bad"), nullptr) << Dump(f.Results());
  for (const wstr& n : Notes(f.machine, u"C:\\_Zorva\\MovedFiles\\01022011_100001"))
    EXPECT_EQ(n.find(u"Access list"), wstr::npos) << ToUtf8(n);
}

}  // namespace
}  // namespace zorva
