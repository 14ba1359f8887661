// The Winsock repair on the simulated machine: the scan that removes a
// provider's catalog entries and moves its file, and the renumbering of the
// catalogs afterwards.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

#include "backup/run_folder.h"
#include "fixrun/reboot_book.h"
#include "registry/winsock.h"
#include "tests/support/sim_form.h"

namespace zorva {
namespace {

using testing::SimForm;
using Lines = std::vector<wstr>;
using Bytes = std::vector<uint8_t>;

// The repair's catalogs live under the local machine hive, and every key path below is relative to
// it.
constexpr RawHandle HKLM = hkey::kLocalMachine;
const wstr kParams = u"SYSTEM\\CurrentControlSet\\Services\\WinSock2\\Parameters";
const wstr kProtocol = kParams + u"\\Protocol_Catalog9";
const wstr kNameSpace = kParams + u"\\NameSpace_Catalog5";
// The run folder that moved files are mirrored into; a test finds a moved file at
// MirrorFullPath(kRun, original).
const wstr kRun = u"C:\\_Zorva\\MovedFiles\\12112026_214014";

// Catalog entry names are twelve digits, zero-padded on the left: Name(11) turns "11" into ten
// zeros followed by 11, giving 000000000011.
wstr Name(int n) {
  wstr digits = ToW(static_cast<long long>(n));
  return wstr(12 - digits.size(), u'0') + digits;
}

// String data as UTF-16 units of two little-endian bytes each, then a two-byte NUL, so "ab" gives
// 61 00 62 00 00 00.
Bytes Sz(wview s) {
  Bytes b;
  for (char16_t c : s) {
    b.push_back(uint8_t(c));
    b.push_back(uint8_t(c >> 8));
  }
  b.push_back(0);
  b.push_back(0);
  return b;
}

// A protocol entry: the provider path as 8-bit text, its NUL, then the rest
// of the packed structure (here a few bytes that are not text).
Bytes Packed(const std::string& path) {
  // Each char becomes one byte, so the path is 8-bit text. The first tail byte 0x00 ends it, and
  // the later bytes include 0x00 and 0xFF, so only the first NUL marks the path's end.
  Bytes b(path.begin(), path.end());
  for (uint8_t x : {0x00, 0x41, 0x42, 0x00, 0xFF, 0x10}) b.push_back(x);
  return b;
}

// One simulated machine with its form, ready for a scan or a renumbering; is64 picks a 64-bit
// machine, which the native-pass test needs.
struct Machine {
  explicit Machine(bool is64 = false) : f(sim::MachineOptions{.is64Bit = is64}) {
    f.form.FormCreate();
    // Moved files go below kRun, so the tests can build the expected mirror paths from it.
    f.form.runFolder = kRun;
    // Provider DLLs unregister cleanly: their lines are the move's alone.
    f.machine.system.onUnregister = [](wview) { return UnregisterResult::Done; };
  }
  sim::SimRegistry& reg() { return f.machine.registry; }
  sim::SimFiles& files() { return f.machine.files; }

  // Entry n of a catalog; "Marker" tells where an entry's content came from.
  void Protocol(int n, const std::string& path) {
    // The entry key Catalog_Entries\Name(n) gets the packed path as REG_BINARY.
    reg().PutValue(HKLM, kProtocol + u"\\Catalog_Entries\\" + Name(n), u"PackedCatalogItem",
                   RegValue{regtype::kBinary, Packed(path)});
    // Marker keeps the original number n, so after a renumbering Entries shows which old entry
    // landed under each new name.
    reg().PutDword(HKLM, kProtocol + u"\\Catalog_Entries\\" + Name(n), u"Marker", uint32_t(n));
  }
  // The type defaults to REG_EXPAND_SZ; WithFakeProvider passes REG_SZ for one entry, so the scan
  // meets both string types.
  void NameSpace(int n, wview path, uint32_t type = regtype::kExpandSz) {
    reg().PutValue(HKLM, kNameSpace + u"\\Catalog_Entries\\" + Name(n), u"LibraryPath", RegValue{type, Sz(path)});
    reg().PutDword(HKLM, kNameSpace + u"\\Catalog_Entries\\" + Name(n), u"Marker", uint32_t(n));
  }
  // Writes Num_Catalog_Entries on both catalog keys; these are the counts the renumbering is
  // expected to correct.
  void Counts(uint32_t protocol, uint32_t nameSpace) {
    reg().PutDword(HKLM, kProtocol, u"Num_Catalog_Entries", protocol);
    reg().PutDword(HKLM, kNameSpace, u"Num_Catalog_Entries", nameSpace);
  }
  // The entries of a catalog as name -> marker.
  std::vector<std::pair<wstr, uint32_t>> Entries(const wstr& catalog) {
    std::vector<std::pair<wstr, uint32_t>> out;
    // A catalog without Catalog_Entries yields an empty list.
    auto node = reg().Node(HKLM, catalog + u"\\Catalog_Entries");
    if (!node) return out;
    // Children come in the order the simulated node keeps them; each pair is the entry's name and
    // its marker.
    for (auto& [upper, child] : node->children) {
      const RegValue* marker = reg().Value(HKLM, catalog + u"\\Catalog_Entries\\" + child->name, u"Marker");
      // Only the first byte of the little-endian Marker DWORD is read, which is enough for markers
      // below 256 such as 90. An entry without Marker reports 0.
      out.emplace_back(child->name, marker ? marker->data[0] : 0u);
    }
    return out;
  }
  uint32_t Count(const wstr& catalog) {
    // Reads the first byte, as Entries does: 99 reads back as 99, and a missing value gives 0.
    const RegValue* v = reg().Value(HKLM, catalog, u"Num_Catalog_Entries");
    return v ? v->data[0] : 0u;
  }
  bool Status(wview text) {
    // True if the text was set as status at any point during the run, not only if it was the last
    // one.
    const auto& s = f.machine.ui.statusTexts;
    return std::find(s.begin(), s.end(), text) != s.end();
  }

  SimForm f;
};

wstr Deleted(const wstr& catalog, int n) {
  // The result line expected when one catalog entry key is removed.
  return u"Registry key HKEY_LOCAL_MACHINE\\" + catalog + u"\\Catalog_Entries\\" + Name(n) + u"\\ deleted successfully.";
}
// The result line expected when a renumbering rewrote a catalog.
wstr Updated(const wstr& catalog) { return u"HKEY_LOCAL_MACHINE\\" + catalog + u"\\: LSP stack updated."; }

// ---- Renumbering ---------------------------------------------------------------------

struct RenumberCase {
  const char* name;
  std::vector<std::string> entries;  // entry names in the protocol catalog
  // Runs after the entries and the stale count of 99 are written and before the renumbering; null
  // means no extra setup.
  std::function<void(Machine&)> prepare;
  // The result lines the renumbering must write, in order.
  Lines expected;
  std::vector<std::pair<wstr, uint32_t>> after;  // name -> marker (the old number)
  uint32_t count;                                // Num_Catalog_Entries afterwards
};

class Renumber : public ::testing::TestWithParam<RenumberCase> {};

TEST_P(Renumber, ClosesTheGapsAndCounts) {
  const RenumberCase& c = GetParam();
  Machine m;
  // Each entry gets a dummy packed item and a Marker equal to its name read as a number, so
  // 000000000004 gives 4. A name that is not all digits, such as bogus, gets 0.
  for (const std::string& e : c.entries) {
    const wstr key = kProtocol + u"\\Catalog_Entries\\" + ToW(e);
    m.reg().PutValue(HKLM, key, u"PackedCatalogItem", RegValue{regtype::kBinary, Packed("x.dll")});
    const bool numeric = e.find_first_not_of("0123456789") == std::string::npos;
    m.reg().PutDword(HKLM, key, u"Marker", numeric ? uint32_t(std::stoul(e)) : 0u);
  }
  // The count starts stale at 99, so a case that expects 99 afterwards shows that the count was
  // not written.
  m.reg().PutDword(HKLM, kProtocol, u"Num_Catalog_Entries", 99);
  if (c.prepare) c.prepare(m);
  // The entries path is passed with its trailing backslash.
  RenumberLspCatalog(m.f.form, kProtocol + u"\\Catalog_Entries\\");
  EXPECT_EQ(m.f.Results(), c.expected);
  EXPECT_EQ(m.Entries(kProtocol), c.after);
  EXPECT_EQ(m.Count(kProtocol), c.count);
  // Every key handle the renumbering opened must be closed again.
  EXPECT_EQ(m.reg().OpenHandles(), 0u);
}

// Expected entries as (number, marker) pairs with the numbers turned into padded names; {3, 4}
// means that entry 000000000003 now holds what was entry 4.
std::vector<std::pair<wstr, uint32_t>> Seq(std::initializer_list<std::pair<int, uint32_t>> pairs) {
  std::vector<std::pair<wstr, uint32_t>> out;
  for (auto [n, marker] : pairs) out.emplace_back(Name(n), marker);
  return out;
}

INSTANTIATE_TEST_SUITE_P(
    Lsp, Renumber,
    ::testing::Values(
        RenumberCase{"OneTwoFourFiveBecomeOneToFour",
                     {"000000000001", "000000000002", "000000000004", "000000000005"},
                     nullptr,
                     {Updated(kProtocol)},
                     Seq({{1, 1}, {2, 2}, {3, 4}, {4, 5}}),
                     4},
        RenumberCase{"WithoutGapsNothingChangesAndNoLine",
                     {"000000000001", "000000000002", "000000000003"},
                     [](Machine& m) { m.reg().PutDword(HKLM, kProtocol, u"Num_Catalog_Entries", 3); },
                     {},
                     Seq({{1, 1}, {2, 2}, {3, 3}}),
                     3},
        // The last entry was the one removed: no gap, but the count is stale.
        RenumberCase{"LastEntryRemovedTheCountIsWritten",
                     {"000000000001", "000000000002", "000000000003"},
                     [](Machine& m) { m.reg().PutDword(HKLM, kProtocol, u"Num_Catalog_Entries", 4); },
                     {Updated(kProtocol)},
                     Seq({{1, 1}, {2, 2}, {3, 3}}),
                     3},
        RenumberCase{"TwoDigitNumbers",
                     {"000000000001", "000000000002", "000000000003", "000000000004", "000000000005", "000000000006",
                      "000000000007", "000000000008", "000000000009", "000000000011", "000000000012"},
                     nullptr,
                     {Updated(kProtocol)},
                     Seq({{1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}, {6, 6}, {7, 7}, {8, 8}, {9, 9}, {10, 11}, {11, 12}}),
                     11},
        RenumberCase{"HighThrowawayNumberMovesDown",
                     {"000000000001", "000000000002", "000000000090"},
                     nullptr,
                     {Updated(kProtocol)},
                     Seq({{1, 1}, {2, 2}, {3, 90}}),
                     3},
        RenumberCase{"EntryWithoutANumberLeavesTheCatalogAlone",
                     {"000000000001", "000000000003", "bogus"},
                     nullptr,
                     {u"Unable to update LSP stack for HKEY_LOCAL_MACHINE\\" + kProtocol +
                      u"\\: entry bogus is not a number."},
                     {{Name(1), 1}, {Name(3), 3}, {u"bogus", 0}},
                     99},
        RenumberCase{"CatalogKeyThatDoesNotOpenForChange",
                     {"000000000002"},
                     [](Machine& m) {
                       // Only the catalog key is locked, not its entries: it is owned by SYSTEM
                       // and guarded, and Everyone (S-1-1-0) may only read it. The expectations
                       // show that the entry still moves from 2 to 1, while the count on this key
                       // stays 99 and a not-found line is written.
                       auto node = m.reg().Node(HKLM, kProtocol);
                       node->security = SecurityInfo{sim::kSidSystem, true, true, {Ace{true, regsam::kRead, 0, u"S-1-1-0"}}};
                       node->guarded = true;
                     },
                     {u"Registry key HKEY_LOCAL_MACHINE\\" + kProtocol + u"\\ not found."},
                     Seq({{1, 2}}),
                     99},
        RenumberCase{"CountThatCannotBeWritten",
                     {"000000000002"},
                     // The copy writes the entry's two values; the count is the third write.
                     [](Machine& m) { m.f.machine.faults.Fail("Registry.SetValue", err::kAccessDenied, 2); },
                     {u"Unable to update LSP stack for HKEY_LOCAL_MACHINE\\" + kProtocol + u"\\"},
                     Seq({{1, 2}}),
                     99}),
    [](const auto& info) { return std::string(info.param.name); });

// The name-space catalog is never created, so its not-found line comes first; the protocol catalog
// then closes 1 and 3 into 1 and 2.
TEST(RenumberAll, BothCatalogsAndAMissingOne) {
  Machine m;
  m.Protocol(1, "a.dll");
  m.Protocol(3, "b.dll");
  RenumberLspCatalogs(m.f.form);
  EXPECT_EQ(m.f.Results(), (Lines{u"Registry key HKEY_LOCAL_MACHINE\\" + kNameSpace + u"\\Catalog_Entries\\ not found.",
                                  Updated(kProtocol)}));
  EXPECT_EQ(m.Entries(kProtocol), Seq({{1, 1}, {2, 3}}));
  EXPECT_EQ(m.Count(kProtocol), 2u);
}

// ---- Scanning -------------------------------------------------------------------------

// Both catalogs with a fake provider among Windows' own.
void WithFakeProvider(Machine& m) {
  // Three files in System32: the fake provider and two Windows files that must survive the scan.
  m.files().PutFile(u"C:\\Windows\\System32\\evillsp.dll", "MZ evil");
  m.files().PutFile(u"C:\\Windows\\System32\\mswsock.dll", "MZ mswsock");
  m.files().PutFile(u"C:\\Windows\\System32\\NLAapi.dll", "MZ nla");
  m.Protocol(1, "%SystemRoot%\\system32\\mswsock.dll");
  // The fake provider's protocol path uses a different case and a literal C:\Windows, unlike the
  // %SystemRoot% entries around it.
  m.Protocol(2, "C:\\Windows\\system32\\EvilLsp.dll");
  m.Protocol(3, "%SystemRoot%\\system32\\mswsock.dll");
  m.NameSpace(1, u"%SystemRoot%\\System32\\NLAapi.dll");
  // Name-space entry 2 names the same file as REG_SZ; the other entries use REG_EXPAND_SZ.
  m.NameSpace(2, u"%SystemRoot%\\system32\\evillsp.dll", regtype::kSz);
  m.NameSpace(3, u"%SystemRoot%\\System32\\mswsock.dll");
  // The counts match the three entries in each catalog, so only the removals make them stale.
  m.Counts(3, 3);
}

TEST(LspScan, RemovesTheEntriesMovesTheFileAndRenumbers) {
  Machine m;
  WithFakeProvider(m);
  // The upper-case name still matches, since the match ignores case.
  ScanLspCatalogs(m.f.form, u"EVILLSP.DLL");
  EXPECT_TRUE(m.f.form.lspChanged);
  RenumberLspCatalogs(m.f.form);

  // The name-space catalog is scanned first, so removing its entry moves the file. When the
  // protocol entry goes, the file is already gone and a not-found line follows. The renumbering
  // then rewrites the name-space catalog before the protocol one.
  EXPECT_EQ(m.f.Results(), (Lines{Deleted(kNameSpace, 2), u"C:\\Windows\\System32\\evillsp.dll moved successfully.",
                                  Deleted(kProtocol, 2), u"File  not found.", Updated(kNameSpace),
                                  Updated(kProtocol)}));
  EXPECT_FALSE(m.files().Exists(u"C:\\Windows\\System32\\evillsp.dll"));
  // The moved file keeps its bytes at its mirrored path below the run folder.
  EXPECT_EQ(m.files().Bytes(MirrorFullPath(kRun, u"C:\\Windows\\System32\\evillsp.dll")),
            (Bytes{'M', 'Z', ' ', 'e', 'v', 'i', 'l'}));
  EXPECT_TRUE(m.files().Exists(u"C:\\Windows\\System32\\mswsock.dll"));
  // Entry 3 of each catalog now sits at 2, and each count drops from 3 to 2.
  EXPECT_EQ(m.Entries(kProtocol), Seq({{1, 1}, {2, 3}}));
  EXPECT_EQ(m.Entries(kNameSpace), Seq({{1, 1}, {2, 3}}));
  EXPECT_EQ(m.Count(kProtocol), 2u);
  EXPECT_EQ(m.Count(kNameSpace), 2u);
  // The status lines show that the scan reached the last protocol entry and the first name-space
  // entry.
  EXPECT_TRUE(m.Status(u"Scanning Protocol_Catalog9\\000000000003..."));
  EXPECT_TRUE(m.Status(u"Scanning NameSpace_Catalog5\\000000000001..."));
  EXPECT_EQ(m.reg().OpenHandles(), 0u);
}

// A whole run: the :Files line with /LSP removes the provider, and the
// renumbering runs once after the last section.
TEST(LspScan, FixRunRenumbersOnceAtTheEnd) {
  Machine m;
  WithFakeProvider(m);
  // Two :Files sections name the provider, once by bare name and once by full path; by the second
  // section there is nothing left to remove.
  m.f.Run({u":Files", u"evillsp.dll /LSP", u":Files", u"C:\\Windows\\System32\\evillsp.dll /LSP"});
  const Lines r = m.f.Results();
  const wstr banner = u"========== FILES ==========";
  // There are ten lines in all, and only the first eight are compared. The renumbering lines come
  // after the second banner, so the renumbering runs once, after both sections.
  ASSERT_EQ(r.size(), 10u);
  EXPECT_EQ(Lines(r.begin(), r.end() - 2),
            (Lines{banner, Deleted(kNameSpace, 2), u"C:\\Windows\\System32\\evillsp.dll moved successfully.",
                   Deleted(kProtocol, 2), u"File  not found.", banner, Updated(kNameSpace), Updated(kProtocol)}));
  EXPECT_EQ(m.Count(kProtocol), 2u);
  EXPECT_EQ(m.Count(kNameSpace), 2u);
  // This is the form's own run folder, the one this run used.
  EXPECT_TRUE(m.files().Exists(MirrorFullPath(m.f.form.runFolder, u"C:\\Windows\\System32\\evillsp.dll")));
}

TEST(LspScan, NameIsASubstringWithoutRegardToCase) {
  Machine m;
  WithFakeProvider(m);
  // The name matches protocol entries 1 and 3 and name-space entry 3. No renumbering runs here, so
  // the surviving entries keep their old names and gaps.
  ScanLspCatalogs(m.f.form, u"mSwSoCk");
  EXPECT_EQ(m.Entries(kProtocol), Seq({{2, 2}}));
  EXPECT_EQ(m.Entries(kNameSpace), Seq({{1, 1}, {2, 2}}));
}

TEST(LspScan, PackedPathStartingWithTwoPercentSignsLosesOne) {
  Machine m;
  m.files().PutFile(u"C:\\Windows\\System32\\odd.dll", "MZ");
  // The leading %% collapses to one %, after which %SystemRoot% expands as it does for the other
  // entries, giving the System32 path seen in the result.
  m.Protocol(1, "%%SystemRoot%\\system32\\odd.dll");
  ScanLspCatalogs(m.f.form, u"odd.dll");
  EXPECT_EQ(m.f.Results(), (Lines{Deleted(kProtocol, 1), u"C:\\Windows\\System32\\odd.dll moved successfully."}));
}

TEST(LspScan, ProviderFolderIsMovedAsAFolder) {
  Machine m;
  m.files().PutFile(u"C:\\Program Files\\EvilDir\\a.dll", "MZ");
  // LibraryPath names a folder, not a file, so matching evildir moves the whole folder with a.dll
  // inside it.
  m.NameSpace(1, u"C:\\Program Files\\EvilDir", regtype::kSz);
  ScanLspCatalogs(m.f.form, u"evildir");
  const Lines r = m.f.Results();
  ASSERT_FALSE(r.empty());
  EXPECT_EQ(r[0], Deleted(kNameSpace, 1));
  EXPECT_FALSE(m.files().Exists(u"C:\\Program Files\\EvilDir"));
  EXPECT_TRUE(m.files().Exists(MirrorFullPath(kRun, u"C:\\Program Files\\EvilDir") + u"\\a.dll"));
}

TEST(LspScan, UnreadableEntryIsSkipped) {
  Machine m;
  WithFakeProvider(m);
  auto node = m.reg().Node(HKLM, kProtocol + u"\\Catalog_Entries\\" + Name(2));
  // Protocol entry 2 gets an empty DACL, so it cannot be read. It is skipped, yet the status shows
  // it was visited, and all three protocol entries remain.
  node->security = SecurityInfo{sim::kSidSystem, true, true, {}};
  node->guarded = true;
  ScanLspCatalogs(m.f.form, u"evillsp");
  EXPECT_EQ(m.f.Results(), (Lines{Deleted(kNameSpace, 2), u"C:\\Windows\\System32\\evillsp.dll moved successfully."}));
  EXPECT_TRUE(m.Status(u"Scanning Protocol_Catalog9\\000000000002..."));
  EXPECT_EQ(m.Entries(kProtocol).size(), 3u);
}

TEST(LspScan, FailedEntryDeletionIsScheduledAndTheFileStillMoves) {
  Machine m;
  m.files().PutFile(u"C:\\Windows\\System32\\evillsp.dll", "MZ evil");
  m.Protocol(1, "C:\\Windows\\System32\\evillsp.dll");
  // Key deletions fail with access denied, so removing the entry falls back to the reboot book,
  // while the file move still succeeds.
  m.f.machine.faults.Fail("Registry.DeleteKey", err::kAccessDenied);
  ScanLspCatalogs(m.f.form, u"evillsp.dll");
  EXPECT_EQ(m.f.Results(), (Lines{u"Registry delete failed. HKEY_LOCAL_MACHINE\\" + kProtocol + u"\\Catalog_Entries\\" +
                                      Name(1) + u"\\ scheduled to be deleted on reboot.",
                                  u"C:\\Windows\\System32\\evillsp.dll moved successfully."}));
  // The book's value name is a colon, the root name, the key path, the entry name and two empty
  // fields, all separated by |.
  EXPECT_NE(m.reg().Value(HKLM, kBookRegKey, u":HKEY_LOCAL_MACHINE|" + kProtocol + u"\\Catalog_Entries\\|" + Name(1) + u"||"),
            nullptr);
  // Scheduling a deletion counts as a change and also asks for a reboot.
  EXPECT_TRUE(m.f.form.lspChanged);
  EXPECT_TRUE(m.f.form.rebootNeeded);
}

TEST(LspScan, NothingToScanWritesNothing) {
  Machine m;
  // The first pass runs without the Parameters key and the second with an empty one; neither
  // writes a result or sets lspChanged.
  ScanLspCatalogs(m.f.form, u"evillsp.dll");  // no Parameters key
  m.reg().Make(HKLM, kParams);
  ScanLspCatalogs(m.f.form, u"evillsp.dll");  // no catalogs
  EXPECT_TRUE(m.f.Results().empty());
  EXPECT_FALSE(m.f.form.lspChanged);
}

TEST(LspScan, EmptyNameRemovesNothing) {
  Machine m;
  WithFakeProvider(m);
  // A name of only whitespace counts as empty: one line is written and all three protocol entries
  // stay.
  ScanLspCatalogs(m.f.form, u"  ");
  EXPECT_EQ(m.f.Results(), Lines{u"No file name given for the LSP scan: no catalog entry was removed."});
  EXPECT_EQ(m.Entries(kProtocol).size(), 3u);
  EXPECT_FALSE(m.f.form.lspChanged);
}

// On 64-bit Windows the native pass finds a provider in the native system
// folder; without chk64Bit only the redirected folder is looked at.
TEST(LspScan, NativePassOn64BitWindows) {
  // The same setup runs with the 64-bit box ticked and then unticked; the provider file exists
  // only under SysNative.
  for (bool ticked : {true, false}) {
    Machine m(true);
    // A 64-bit machine starts with the box ticked.
    ASSERT_TRUE(m.f.machine.ui.checked64);
    m.f.machine.ui.checked64 = ticked;
    m.files().PutFile(u"C:\\Windows\\SysNative\\evil64.dll", "MZ 64");
    m.Protocol(1, "%SystemRoot%\\system32\\mswsock.dll");
    m.Protocol(2, "%SystemRoot%\\system32\\evil64.dll");
    m.Protocol(3, "%SystemRoot%\\system32\\mswsock.dll");
    ScanLspCatalogs(m.f.form, u"evil64.dll");
    RenumberLspCatalogs(m.f.form);
    // When the box is ticked, the native pass finds the file and moves it; when it is unticked,
    // the file is not found and stays. The catalog entry is removed either way.
    const wstr found = ticked ? u"C:\\Windows\\SysNative\\evil64.dll moved successfully." : u"File  not found.";
    EXPECT_EQ(m.f.Results(),
              (Lines{Deleted(kProtocol, 2), found,
                     u"Registry key HKEY_LOCAL_MACHINE\\" + kNameSpace + u"\\Catalog_Entries\\ not found.",
                     Updated(kProtocol)}))
        << "chk64Bit " << ticked;
    EXPECT_EQ(m.files().Exists(u"C:\\Windows\\SysNative\\evil64.dll"), !ticked);
    EXPECT_EQ(m.Entries(kProtocol), Seq({{1, 1}, {2, 3}}));
  }
}

}  // namespace
}  // namespace zorva
