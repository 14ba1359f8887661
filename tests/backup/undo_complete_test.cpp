// Every change a fix makes is in its record: the Winsock renumbering (and the
// undo puts the catalogs back exactly), notes for what cannot be undone, and a
// property test that compares the machine object by object.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <set>

#include "backup/sha256.h"
#include "backup/undo_record.h"
#include "tests/support/machine_objects.h"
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

// ---- Completeness: every object that changed is named by the record -------------

// What the record of a run names: single objects, and trees (a folder moved
// whole, a key deleted or made, an entry renumbered) with all below them; the
// notes' texts.
struct Named {
  std::set<wstr> items, trees;
  std::vector<wstr> notes;

  explicit Named(const std::vector<UndoEntry>& record) {
    for (const UndoEntry& e : record) {
      const auto& f = e.fields;
      // An HKEY_CURRENT_USER registry entry ends with its user's SID.
      const size_t user = f.size() > 1 && f[1] == u"HKEY_CURRENT_USER" ? 1 : 0;
      if ((e.kind == u"FILE" || e.kind == u"LINK") && f.size() == 3) items.insert(Upper(f[0]));
      else if (e.kind == u"NEWFILE" && f.size() == 2) items.insert(Upper(f[0]));
      else if (e.kind == u"FOLDER" && f.size() == 3) trees.insert(Upper(f[0]));
      else if (e.kind == u"REGKEY" && f.size() == 5 + user) trees.insert(Upper(f[1] + u"\\" + f[2]));
      else if (e.kind == u"REGVAL" && f.size() == 6 + user) items.insert(Upper(f[1] + u"\\" + f[2] + u"\\\\" + f[3]));
      else if (e.kind == u"REGNEWKEY" && f.size() == 4 + user) trees.insert(Upper(f[1] + u"\\" + f[2]));
      else if (e.kind == u"REGMOVE" && f.size() == 4) {
        trees.insert(Upper(f[1] + u"\\" + f[2]));
        trees.insert(Upper(f[1] + u"\\" + f[3]));
      } else if (e.kind == u"NOTE" && f.size() == 1) {
        notes.push_back(Upper(f[0]));
        if (StartsWith(f[0], u"Folder deleted: ")) trees.insert(Upper(f[0].substr(16)));
        constexpr wview kEmptied = u"Temp and cache files deleted in ";
        if (StartsWith(f[0], kEmptied) && EndsWith(f[0], u"."))
          trees.insert(Upper(f[0].substr(kEmptied.size(), f[0].size() - kEmptied.size() - 1)));
      }
    }
  }
  // A note names an object when its name stands in the text as a word.
  bool InNote(const wstr& upper) const {
    for (const wstr& n : notes)
      for (size_t at = n.find(upper); at != wstr::npos; at = n.find(upper, at + 1)) {
        const size_t end = at + upper.size();
        if ((at == 0 || n[at - 1] == u' ') && (end == n.size() || wview(u" .:;,(").find(n[end]) != wview::npos))
          return true;
      }
    return false;
  }
  bool Names(const testing::MachineObject& o) const {
    const wstr upper = Upper(o.name);
    if (items.count(upper) || trees.count(upper) || InNote(upper)) return true;
    for (wstr up = Upper(o.parent); !up.empty(); up.resize(up.rfind(u'\\') == wstr::npos ? 0 : up.rfind(u'\\')))
      if (trees.count(up)) return true;
    return false;
  }
};

std::vector<UndoEntry> RecordOf(sim::SimMachine& m, wview runFolder) {
  std::vector<UndoEntry> out;
  for (const wstr& line : SplitLines(DecodeTextFile(m.files.Bytes(wstr(runFolder) + u"\\" + kUndoFileName), nullptr)))
    if (auto e = DecodeUndoEntry(line)) out.push_back(*e);
  return out;
}

// A machine with something of everything a fix names, drawn from `seed`.
void PrepareMachine(sim::SimMachine& m, std::mt19937& rng) {
  auto coin = [&] { return rng() % 2 == 0; };
  m.ui.unregisterChecked = false;
  m.system.onUnregister = [](wview) { return UnregisterResult::Done; };
  m.files.MakeDirs(u"C:\\Bad\\Sub");
  m.files.PutFile(u"C:\\Bad\\bad.exe", "MZbad");
  m.files.PutFile(u"C:\\Bad\\bad.exe:Zone.Identifier", "[ZoneTransfer]");
  m.files.PutFile(u"C:\\Bad\\Sub\\part.txt", "part");
  m.files.PutFile(u"C:\\Bad\\badlsp.dll", "MZlsp");
  for (int i = 0; i < int(rng() % 4); ++i) m.files.PutFile(u"C:\\Bad\\extra" + ToW(i) + u".tmp", "x");
  if (coin()) m.files.PutFile(u"C:\\Bad\\held.exe", "held");
  if (coin()) m.files.SetLocked(u"C:\\Bad\\held.exe", true);
  if (coin()) (void)m.files.SetAttributes(u"C:\\Bad\\bad.exe", fattr::kReadOnly | fattr::kHidden);
  m.files.PutFile(u"C:\\Windows\\System32\\target.dll", "old");
  if (coin()) m.files.SetLocked(u"C:\\Windows\\System32\\target.dll", true);
  m.files.PutFile(u"C:\\Clean\\good.dll", "new");
  m.files.PutFile(u"C:\\Users\\Ann\\AppData\\Local\\Temp\\t1.tmp", "temp");
  m.files.PutFile(u"C:\\Windows\\System32\\drivers\\etc\\hosts", "127.0.0.1 bad.example\r\n");
  m.registry.PutValue(HKLM, u"SOFTWARE\\Bad\\Sub", u"v", RegValue{regtype::kSz, {'a', 0, 0, 0}});
  m.registry.PutValue(hkey::kCurrentUser, u"Software\\Bad", u"n", RegValue{regtype::kDword, {1, 0, 0, 0}});
  const wstr run = u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
  m.registry.PutString(HKLM, run, u"Bad", u"C:\\Bad\\bad.exe");
  m.registry.PutString(HKLM, run, u"Good", u"C:\\good.exe");
  m.registry.Make(HKLM, u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\RunOnce");  // as on every Windows
  // Administrators may only read the Run key: a change needs a rewrite.
  if (coin())
    m.registry.Node(HKLM, run)->security =
        SecurityInfo{sim::kSidAdministrators, true, false, {Ace{true, regsam::kRead, 0, sim::kSidAdministrators}}};
  std::vector<std::string> protocol, nameSpace;
  for (int i = 0, n = 2 + int(rng() % 6); i < n; ++i) protocol.push_back(coin() ? "C:\\Bad\\badlsp.dll" : "C:\\W\\ok.dll");
  for (int i = 0, n = 1 + int(rng() % 3); i < n; ++i) nameSpace.push_back(coin() ? "C:\\Bad\\badlsp.dll" : "C:\\W\\ok.dll");
  PlantCatalogs(m, protocol, nameSpace);
  if (coin()) m.processes.Start(u"C:\\Bad\\bad.exe");
  if (coin()) m.services.Add(u"BadSvc", coin() ? svcstate::kRunning : svcstate::kStopped);
  // Now and then a rewrite cannot be put back.
  if (rng() % 3 == 0) m.faults.Fail("Security.Set", err::kAccessDenied, int(rng() % 4), 1);
}

Lines DrawFix(std::mt19937& rng) {
  const std::vector<Lines> sections = {
      {u":Processes", u"bad.exe"},
      {u":Services", u"BadSvc", u"NoSuchSvc"},
      {u":Reg", u"[-HKEY_LOCAL_MACHINE\\SOFTWARE\\Bad]", u"[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run]",
       u"\"Bad\"=-", u"\"Added\"=\"C:\\\\x.exe\"", u"[HKEY_CURRENT_USER\\Software\\Bad]", u"\"n\"=dword:00000002",
       u"[HKEY_CURRENT_USER\\Software\\New\\Deep]", u"\"made\"=\"text\""},
      {u":Files", u"C:\\Bad\\bad.exe", u"C:\\Bad\\Sub", u"C:\\Bad\\*.tmp", u"C:\\Bad\\held.exe", u"C:\\Bad", u"badlsp.dll /LSP",
       u"badlsp.dll /LSP", u"@C:\\Bad\\bad.exe:Zone.Identifier", u"C:\\Windows\\System32\\target.dll|C:\\Clean\\good.dll /REPLACE",
       u"echo hi /C", u"C:\\Bad\\extra0.tmp /D"},
      {u":Commands", u"[EmptyTemp]", u"[ResetHosts]", u"[CreateRestorePoint]"},
  };
  Lines fix;
  for (int s = 0, count = 1 + int(rng() % 5); s < count; ++s) {
    const Lines& section = sections[rng() % sections.size()];
    fix.push_back(section[0]);
    for (int i = 0, n = 1 + int(rng() % (section.size() - 1)); i < n; ++i) fix.push_back(section[1 + rng() % (section.size() - 1)]);
  }
  return fix;
}

TEST(UndoComplete, EveryObjectARandomFixChangesIsNamedByItsRecord) {
  for (uint32_t seed = 1; seed <= 150; ++seed) {
    std::mt19937 rng(seed);
    SimForm f(sim::MachineOptions{.is64Bit = seed % 2 == 0});
    PrepareMachine(f.machine, rng);
    f.form.FormCreate();
    const Lines fix = DrawFix(rng);
    const testing::MachineObjects before = testing::CollectObjects(f.machine);
    f.machine.system.now = LocalTime{2011, 1, 2, 10, 0, 1};
    f.Run(fix);
    f.machine.faults.Clear();
    const testing::MachineObjects after = testing::CollectObjects(f.machine);
    std::map<std::string, testing::MachineObject> changed;
    (void)testing::ChangedObjects(before, after, changed);
    const Named named(RecordOf(f.machine, u"C:\\_Zorva\\MovedFiles\\01022011_100001"));
    std::string missing;
    for (const auto& [id, o] : changed)
      if (!named.Names(o)) missing += "  " + id + "\n";
    EXPECT_TRUE(missing.empty()) << "seed " << seed << ": changed, and not in the record:\n"
                                 << missing << "fix:\n" << Dump(fix) << "lines:\n" << Dump(f.Results());
  }
}

}  // namespace
}  // namespace zorva
