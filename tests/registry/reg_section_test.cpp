// The :Reg section on the simulated machine: key and value lines, their
// result lines, the continued data, the 64-bit view, CLSID sweeps through
// every hive, edits of every type and the reboot book for failed deletions.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <stdexcept>

#include "fixrun/reboot_book.h"
#include "registry/reg_section.h"
#include "registry/uRegUtils.h"
#include "tests/support/sim_form.h"

namespace zorva {
namespace {

using testing::SimForm;
using Lines = std::vector<wstr>;
using Bytes = std::vector<uint8_t>;

constexpr RawHandle HKLM = hkey::kLocalMachine;
constexpr RawHandle HKCU = hkey::kCurrentUser;
constexpr RawHandle HKU = hkey::kUsers;
const wstr kX = u"SOFTWARE\\X";
const wstr kUser = sim::kSidUser;
// Run checks that the section's results start with this line, and a second ":Reg" header inside a
// body writes it again in the middle of the output (see CurrentKeyOutlivesItsSection).
const wstr kBanner = u"========== REGISTRY ==========";

// Builds the bytes the simulated registry holds for a string value: each UTF-16 unit low byte
// first, then a two-byte terminator. Sz(u"v") gives {0x76, 0, 0, 0} and Sz(u"") gives {0, 0},
// which is what an empty REG_SZ must equal.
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

// Four bytes, least significant first, as a DWORD value is compared. Dword(16) gives {0x10, 0, 0,
// 0} and Dword(31) gives {0x1F, 0, 0, 0}.
Bytes Dword(uint32_t n) { return {uint8_t(n), uint8_t(n >> 8), uint8_t(n >> 16), uint8_t(n >> 24)}; }

// A form after start-up on a fresh machine; Run gives the section's lines:
// the results after the banner, without the two closing lines.
struct RegForm {
  // The designated initializer sets only is64Bit, so the machine's other options keep their
  // defaults. FormCreate runs before any script, so each RegForm starts from a form that has
  // finished its start-up.
  explicit RegForm(bool is64 = false) : f(sim::MachineOptions{.is64Bit = is64}) { f.form.FormCreate(); }

  // Prefixing ":Reg" makes every body line be read as part of that section. A run with one result
  // line gives five lines (banner, the result, " ", the signature), and Run returns only the
  // middle one. When fewer than three come back, the raw list is returned after the failed
  // expectation so that front() and the r.size() - 2 index are never reached on a short vector.
  Lines Run(const Lines& body) {
    Lines script{u":Reg"};
    script.insert(script.end(), body.begin(), body.end());
    f.Run(script);
    Lines r = f.Results();
    EXPECT_GE(r.size(), 3u);
    if (r.size() < 3) return r;
    EXPECT_EQ(r.front(), kBanner);
    EXPECT_EQ(r[r.size() - 2], u" ");
    EXPECT_TRUE(StartsWith(r.back(), u"Zorva by Tolvane"));
    return Lines(r.begin() + 1, r.end() - 2);
  }
  sim::SimRegistry& reg() { return f.machine.registry; }
  // Reads one record from the reboot book key. BookNames lists every value name there, or nothing
  // when the key is absent, so an empty list means that nothing was booked.
  const RegValue* BookEntry(wview name) { return reg().Value(HKLM, kBookRegKey, name); }
  Lines BookNames() {
    Lines names;
    if (auto n = reg().Node(HKLM, kBookRegKey))
      for (auto& [name, v] : n->values) names.push_back(name);
    return names;
  }

  // The SimForm owns both the simulated machine (f.machine) and the form under test (f.form);
  // every helper above reaches the registry through it.
  SimForm f;
};

// ---- Lines of the section --------------------------------------------------------

struct LineCase {
  // Used as the parameterised test's printed name, so it must be a valid test name (letters and
  // digits only).
  const char* name;
  // Selects a 64-bit simulated machine, where "/64" on a key line picks the native view; on a
  // 32-bit machine that text stays part of the key path.
  bool is64;
  // Seeds the registry before the run, and check inspects it afterwards; either may be nullptr,
  // and the test then skips it.
  std::function<void(sim::SimRegistry&)> setup;
  Lines body;
  Lines expected;
  std::function<void(sim::SimRegistry&)> check;
};

class SectionLines : public ::testing::TestWithParam<LineCase> {};

// Besides the exact result lines, every case must leave Memo4 empty and close every key handle it
// opened, whether the line succeeded, failed or was refused.
TEST_P(SectionLines, GiveExactlyTheseResultLines) {
  const LineCase& c = GetParam();
  RegForm r(c.is64);
  if (c.setup) c.setup(r.reg());
  EXPECT_EQ(r.Run(c.body), c.expected);
  EXPECT_TRUE(r.f.form.Memo4.Empty());
  EXPECT_EQ(r.reg().OpenHandles(), 0u);
  if (c.check) c.check(r.reg());
}

// Creates only the key, with no values, so value lines have a key to act on and each later
// expectation sees only what the section itself wrote.
void MakeX(sim::SimRegistry& reg) { reg.Make(HKLM, kX); }

INSTANTIATE_TEST_SUITE_P(
    Reg, SectionLines,
    ::testing::Values(
        LineCase{"KeyLineDeletesTheTreeWithItsSubkeys",
                 false,
                 [](sim::SimRegistry& reg) {
                   // A value at the top and subkeys at two depths make sure the delete takes the
                   // whole tree and not just an empty key.
                   reg.PutString(HKLM, u"SOFTWARE\\Bad", u"a", u"b");
                   reg.PutString(HKLM, u"SOFTWARE\\Bad\\Sub\\Deeper", u"v", u"1");
                   reg.Make(HKLM, u"SOFTWARE\\Bad\\Other");
                 },
                 {u"[-HKEY_LOCAL_MACHINE\\SOFTWARE\\Bad]"},
                 {u"Registry key HKEY_LOCAL_MACHINE\\SOFTWARE\\Bad\\ deleted successfully."},
                 [](sim::SimRegistry& reg) {
                   // The sibling SOFTWARE\Classes must survive, which shows that the deletion
                   // stayed inside Bad's own subtree.
                   EXPECT_EQ(reg.Node(HKLM, u"SOFTWARE\\Bad"), nullptr);
                   EXPECT_NE(reg.Node(HKLM, u"SOFTWARE\\Classes"), nullptr);
                 }},
        LineCase{"MissingKeyWithAbbreviation",
                 false,
                 nullptr,
                 {u"[-HKCU\\Software\\Gone]"},
                 {u"Registry key HKEY_CURRENT_USER\\Software\\Gone\\ not found."},
                 nullptr},
        LineCase{"FullRootNameKeepsItsSpelling",
                 false,
                 nullptr,
                 {u"[-hkey_current_user\\Software\\Gone\\]"},
                 {u"Registry key hkey_current_user\\Software\\Gone\\ not found."},
                 nullptr},
        LineCase{"MissingValueWithAbbreviationExpandedAndQuotesDropped",
                 false,
                 MakeX,
                 {u"[HKLM\\SOFTWARE\\X]", u"\"Val\"=-"},
                 {u"Registry value HKEY_LOCAL_MACHINE\\SOFTWARE\\X\\\\Val not found."},
                 nullptr},
        LineCase{"ValueDeleted",
                 false,
                 [](sim::SimRegistry& reg) {
                   // The second value is the control: only the value the line names may go.
                   reg.PutString(HKLM, kX, u"Val", u"v");
                   reg.PutString(HKLM, kX, u"Keep", u"k");
                 },
                 {u"[HKLM\\SOFTWARE\\X]", u"\"Val\"=-"},
                 {u"Registry value HKEY_LOCAL_MACHINE\\SOFTWARE\\X\\\\Val deleted successfully."},
                 [](sim::SimRegistry& reg) {
                   EXPECT_EQ(reg.Value(HKLM, kX, u"Val"), nullptr);
                   EXPECT_NE(reg.Value(HKLM, kX, u"Keep"), nullptr);
                 }},
        LineCase{"ValueOfAMissingKey",
                 false,
                 nullptr,
                 {u"[HKLM\\SOFTWARE\\Nope]", u"\"Val\"=-"},
                 {u"Registry key HKEY_LOCAL_MACHINE\\SOFTWARE\\Nope not found."},
                 nullptr},
        LineCase{"ValueLinesReferToADeletedKey",
                 false,
                 [](sim::SimRegistry& reg) { reg.PutString(HKLM, kX, u"Val", u"v"); },
                 {u"[-HKLM\\SOFTWARE\\X]", u"\"Val\"=-"},
                 {u"Registry key HKEY_LOCAL_MACHINE\\SOFTWARE\\X\\ deleted successfully.",
                  u"Registry key HKEY_LOCAL_MACHINE\\SOFTWARE\\X not found."},
                 nullptr},
        LineCase{"DwordOfEightCharactersIsHexadecimal",
                 false,
                 MakeX,
                 {u"[HKLM\\SOFTWARE\\X]", u"\"Val\"=dword:00000010"},
                 {u"HKLM\\SOFTWARE\\X\\\\\"Val\"|dword:00000010 /E : value set successfully!"},
                 [](sim::SimRegistry& reg) {
                   // "00000010" has eight characters, so it is read as hexadecimal 0x10 = 16,
                   // stored as {0x10, 0, 0, 0}. The Edit case DwordDecimal shows that the shorter
                   // "10" is read as decimal 10.
                   ASSERT_NE(reg.Value(HKLM, kX, u"Val"), nullptr);
                   EXPECT_EQ(reg.Value(HKLM, kX, u"Val")->type, regtype::kDword);
                   EXPECT_EQ(reg.Value(HKLM, kX, u"Val")->data, Dword(16));
                 }},
        LineCase{"ContinuedHexIsJoinedBeforeDecoding",
                 false,
                 MakeX,
                 {u"[HKLM\\SOFTWARE\\X]", u"\"Bin\"=hex:01,02,\\", u"  03,04,\\", u"\t05"},
                 {u"HKLM\\SOFTWARE\\X\\\\\"Bin\"|hex:01,02,03,04,05 /E : value set successfully!"},
                 [](sim::SimRegistry& reg) {
                   // The trailing "\" joins the following lines, with their leading blanks and tab
                   // dropped, before decoding. The result line shows the joined text
                   // 01,02,03,04,05 and the bytes come out in that order.
                   ASSERT_NE(reg.Value(HKLM, kX, u"Bin"), nullptr);
                   EXPECT_EQ(reg.Value(HKLM, kX, u"Bin")->type, regtype::kBinary);
                   EXPECT_EQ(reg.Value(HKLM, kX, u"Bin")->data, (Bytes{1, 2, 3, 4, 5}));
                 }},
        LineCase{"ContinuedMultiStringStopsAtTheNextQuotedName",
                 false,
                 MakeX,
                 {u"[HKLM\\SOFTWARE\\X]", u"\"M\"=hex(7):61,00,00,00,62,00,\\", u"  00,00,00,00",
                  u"\"S\"=\"s\""},
                 {u"HKLM\\SOFTWARE\\X\\\\\"M\"|hex(7):61,00,00,00,62,00,00,00,00,00 /E : value set successfully!",
                  u"HKLM\\SOFTWARE\\X\\\\\"S\"|\"s\" /E : value set successfully!"},
                 [](sim::SimRegistry& reg) {
                   // The continuation ends where the next quoted name begins, so "S" is set as a
                   // value of its own. The stored bytes are "a", NUL, "b", NUL and a final NUL
                   // pair, each as a UTF-16 unit.
                   ASSERT_NE(reg.Value(HKLM, kX, u"M"), nullptr);
                   EXPECT_EQ(reg.Value(HKLM, kX, u"M")->type, regtype::kMultiSz);
                   EXPECT_EQ(reg.Value(HKLM, kX, u"M")->data, (Bytes{0x61, 0, 0, 0, 0x62, 0, 0, 0, 0, 0}));
                 }},
        LineCase{"AtBelowAValueContinuesItsData",
                 false,
                 MakeX,
                 {u"[HKLM\\SOFTWARE\\X]", u"\"A\"=\"x\"", u"@=\"y\""},
                 {u"HKLM\\SOFTWARE\\X\\\\\"A\"|\"x\"@=\"y\" /E : value set successfully!"},
                 [](sim::SimRegistry& reg) {
                   // "@=" under a value line is appended to that value's data and does not create
                   // a value. The stored data x"@="y keeps the inner quotes, and no value named
                   // "@" appears.
                   ASSERT_NE(reg.Value(HKLM, kX, u"A"), nullptr);
                   EXPECT_EQ(reg.Value(HKLM, kX, u"A")->data, Sz(u"x\"@=\"y"));
                   EXPECT_EQ(reg.Value(HKLM, kX, u"@"), nullptr);
                 }},
        LineCase{"AtBelowAKeyLineIsALiteralName",
                 false,
                 MakeX,
                 {u"[HKLM\\SOFTWARE\\X]", u"@=\"v\""},
                 {u"HKLM\\SOFTWARE\\X\\\\@|\"v\" /E : value set successfully!"},
                 [](sim::SimRegistry& reg) {
                   // Directly under a key line, "@" is taken literally as a value named "@"; the
                   // default (empty-named) value is not written.
                   ASSERT_NE(reg.Value(HKLM, kX, u"@"), nullptr);
                   EXPECT_EQ(reg.Value(HKLM, kX, u"@")->data, Sz(u"v"));
                   EXPECT_EQ(reg.Value(HKLM, kX, u""), nullptr);
                 }},
        LineCase{"AtBelowADeletionIsALineOfItsOwn",
                 false,
                 [](sim::SimRegistry& reg) {
                   // Three values, "A", "@" and the default one, let the check tell the literal
                   // "@" apart from the default value.
                   reg.PutString(HKLM, kX, u"A", u"a");
                   reg.PutString(HKLM, kX, u"@", u"at");
                   reg.PutString(HKLM, kX, u"", u"default");
                 },
                 {u"[HKLM\\SOFTWARE\\X]", u"\"A\"=-", u"@=-"},
                 {u"Registry value HKEY_LOCAL_MACHINE\\SOFTWARE\\X\\\\A deleted successfully.",
                  u"Registry value HKEY_LOCAL_MACHINE\\SOFTWARE\\X\\\\@ deleted successfully."},
                 [](sim::SimRegistry& reg) {
                   // "@=-" deleted the value named "@" while the default value stayed, and the
                   // result line is a deletion of its own rather than part of "A"'s line.
                   EXPECT_EQ(reg.Value(HKLM, kX, u"@"), nullptr);
                   EXPECT_NE(reg.Value(HKLM, kX, u""), nullptr);
                 }},
        LineCase{"EqualsInsideDataSplitsAtTheLastOne",
                 false,
                 MakeX,
                 {u"[HKLM\\SOFTWARE\\X]", u"\"Url\"=\"a=b\""},
                 {u"HKLM\\SOFTWARE\\X\\\\\"Url\"=\"a|b\" /E : value set successfully!"},
                 [](sim::SimRegistry& reg) {
                   // The split happens at the last "=": the name part "Url"="a loses its first and
                   // last characters and becomes Url"=", and the data b" keeps its lone quote. The
                   // result line shows the pieces joined by "|".
                   ASSERT_NE(reg.Value(HKLM, kX, u"Url\"=\""), nullptr);
                   EXPECT_EQ(reg.Value(HKLM, kX, u"Url\"=\"")->data, Sz(u"b\""));
                 }},
        LineCase{"BlankBeforeTheDashStoresADash",
                 false,
                 [](sim::SimRegistry& reg) { reg.PutString(HKLM, kX, u"Val", u"old"); },
                 {u"[HKLM\\SOFTWARE\\X]", u"\"Val\"= -"},
                 {u"HKLM\\SOFTWARE\\X\\\\\"Val\"| - /E : value set successfully!"},
                 [](sim::SimRegistry& reg) {
                   // A blank between "=" and "-" makes the line a string edit rather than a
                   // deletion. The stored data is "-" without the blank, and the old value "old"
                   // is overwritten.
                   ASSERT_NE(reg.Value(HKLM, kX, u"Val"), nullptr);
                   EXPECT_EQ(reg.Value(HKLM, kX, u"Val")->type, regtype::kSz);
                   EXPECT_EQ(reg.Value(HKLM, kX, u"Val")->data, Sz(u"-"));
                 }},
        LineCase{"NothingAfterEqualsStoresAnEmptyString",
                 false,
                 MakeX,
                 {u"[HKLM\\SOFTWARE\\X]", u"\"Val\"="},
                 {u"HKLM\\SOFTWARE\\X\\\\\"Val\"| /E : value set successfully!"},
                 [](sim::SimRegistry& reg) {
                   // Nothing after "=" stores an empty REG_SZ, two zero bytes, rather than leaving
                   // the value unset.
                   ASSERT_NE(reg.Value(HKLM, kX, u"Val"), nullptr);
                   EXPECT_EQ(reg.Value(HKLM, kX, u"Val")->type, regtype::kSz);
                   EXPECT_EQ(reg.Value(HKLM, kX, u"Val")->data, Sz(u""));
                 }},
        LineCase{"QuotedNameWithEscapedBackslash",
                 false,
                 MakeX,
                 {u"[HKLM\\SOFTWARE\\X]", u"\"a\\\\b\"=\"C:\\\\dir\""},
                 {u"HKLM\\SOFTWARE\\X\\\\\"a\\\\b\"|\"C:\\\\dir\" /E : value set successfully!"},
                 [](sim::SimRegistry& reg) {
                   // The doubled backslashes are unescaped in the stored name and data (a\b,
                   // C:\dir), while the result line repeats them as written.
                   ASSERT_NE(reg.Value(HKLM, kX, u"a\\b"), nullptr);
                   EXPECT_EQ(reg.Value(HKLM, kX, u"a\\b")->data, Sz(u"C:\\dir"));
                 }},
        LineCase{"Slash64StaysInTheKeyOn32BitWindows",
                 false,
                 MakeX,
                 {u"[HKLM\\SOFTWARE\\X] /64", u"\"Val\"=-"},
                 {u"Registry key HKEY_LOCAL_MACHINE\\SOFTWARE\\X] /6 not found."},
                 nullptr},
        LineCase{"Slash64SelectsTheNativeView",
                 true,
                 [](sim::SimRegistry& reg) {
                   // The same value name with different data in both views, so each check can tell
                   // which view a line touched.
                   reg.PutString(HKLM, kX, u"Val", u"64", true);
                   reg.PutString(HKLM, kX, u"Val", u"32", false);
                 },
                 {u"[HKLM\\SOFTWARE\\X] /64", u"\"Val\"=-"},
                 {u"64bit-Registry value HKEY_LOCAL_MACHINE\\SOFTWARE\\X\\\\Val deleted successfully."},
                 [](sim::SimRegistry& reg) {
                   // Only the native view's Val goes; the 32-bit copy stays.
                   EXPECT_EQ(reg.Value(HKLM, kX, u"Val", true), nullptr);
                   EXPECT_NE(reg.Value(HKLM, kX, u"Val", false), nullptr);
                 }},
        LineCase{"NextKeyLineGoesBackToTheDefaultView",
                 true,
                 [](sim::SimRegistry& reg) {
                   // The first key line carries /64 inside its brackets ("X/64]"); the following
                   // bracket line without it must act on the default view again, so each view
                   // loses its own Val.
                   reg.PutString(HKLM, kX, u"Val", u"64", true);
                   reg.PutString(HKLM, kX, u"Val", u"32", false);
                 },
                 {u"[HKLM\\SOFTWARE\\X/64]", u"\"Val\"=-", u"[HKLM\\SOFTWARE\\X]", u"\"Val\"=-"},
                 {u"64bit-Registry value HKEY_LOCAL_MACHINE\\SOFTWARE\\X\\\\Val deleted successfully.",
                  u"Registry value HKEY_LOCAL_MACHINE\\SOFTWARE\\X\\\\Val deleted successfully."},
                 [](sim::SimRegistry& reg) {
                   EXPECT_EQ(reg.Value(HKLM, kX, u"Val", true), nullptr);
                   EXPECT_EQ(reg.Value(HKLM, kX, u"Val", false), nullptr);
                 }},
        LineCase{"Slash64KeyDeletionAndMissingValues",
                 true,
                 [](sim::SimRegistry& reg) {
                   // Bad exists in both views while X exists only in the native one. The Nope line
                   // gets no "64bit-" prefix in its "not found" result, unlike the value line
                   // under X.
                   reg.Make(HKLM, u"SOFTWARE\\Bad\\Sub", true);
                   reg.Make(HKLM, u"SOFTWARE\\Bad", false);
                   reg.Make(HKLM, kX, true);
                 },
                 {u"[-HKLM\\SOFTWARE\\Bad] /64", u"[HKLM\\SOFTWARE\\Nope] /64", u"\"V\"=-",
                  u"[HKLM\\SOFTWARE\\X] /64", u"\"V\"=-"},
                 {u"64bit-Registry key HKEY_LOCAL_MACHINE\\SOFTWARE\\Bad\\ deleted successfully.",
                  u"Registry key HKEY_LOCAL_MACHINE\\SOFTWARE\\Nope not found.",
                  u"64bit-Registry value HKEY_LOCAL_MACHINE\\SOFTWARE\\X\\\\V not found."},
                 [](sim::SimRegistry& reg) {
                   // Only the native view's tree is deleted, and the 32-bit Bad stays.
                   EXPECT_EQ(reg.Node(HKLM, u"SOFTWARE\\Bad", true), nullptr);
                   EXPECT_NE(reg.Node(HKLM, u"SOFTWARE\\Bad", false), nullptr);
                 }},
        LineCase{"Slash64EditWritesTheNativeView",
                 true,
                 [](sim::SimRegistry& reg) { reg.Make(HKLM, kX, true); },
                 {u"[HKLM\\SOFTWARE\\X] /64", u"\"D\"=dword:00000001"},
                 {u"HKLM\\SOFTWARE\\X\\\\\"D\"|dword:00000001 /E : value set successfully!"},
                 [](sim::SimRegistry& reg) {
                   // The edit lands in the native view, given by the /64 of the key line above it.
                   ASSERT_NE(reg.Value(HKLM, kX, u"D", true), nullptr);
                   EXPECT_EQ(reg.Value(HKLM, kX, u"D", true)->data, Dword(1));
                 }},
        // An unknown root would fall back on the machine hive: refused, nothing touched.
        LineCase{"UnknownRootDeletesNothing",
                 false,
                 [](sim::SimRegistry& reg) { reg.PutString(HKLM, u"SOFTWARE\\Bad", u"a", u"b"); },
                 {u"[-HKXX\\SOFTWARE\\Bad]", u"[-HKEY_LOCAL_MACHIN\\SOFTWARE\\Bad]"},
                 {u"Invalid registry path <HKXX\\SOFTWARE\\Bad>: no such root key, nothing was deleted.",
                  u"Invalid registry path <HKEY_LOCAL_MACHIN\\SOFTWARE\\Bad>: no such root key, nothing was deleted."},
                 [](sim::SimRegistry& reg) { EXPECT_NE(reg.Node(HKLM, u"SOFTWARE\\Bad"), nullptr); }},
        LineCase{"UnderscoreOrStarKeyWithoutBraceIsAnInvalidClsid",
                 false,
                 nullptr,
                 {u"[-HKLM\\SOFTWARE\\_bad]", u"[-HKCU\\Software\\*junk]"},
                 {u"Registry key HKEY_LOCAL_MACHINE\\SOFTWARE\\_bad\\ not found.", u"Invalid CLSID key: _bad",
                  u"Registry key HKEY_CURRENT_USER\\Software\\*junk\\ not found.", u"Invalid CLSID key: *junk"},
                 nullptr},
        LineCase{"UserHiveIsAPrefixNotAParent",
                 false,
                 [](sim::SimRegistry& reg) { reg.PutString(HKU, kUser + u"\\Software\\Bad", u"a", u"b"); },
                 {u"[-HKU\\" + kUser + u"\\Software\\Bad]", u"[-HKEY_USERS\\.DEFAULT\\Software\\Gone]"},
                 {u"Registry key HKEY_USERS\\" + kUser + u"\\Software\\Bad\\ deleted successfully.",
                  u"Registry key HKEY_USERS\\.DEFAULT\\Software\\Gone\\ not found."},
                 [](sim::SimRegistry& reg) {
                   // The key under the user's SID is deleted while SID\Software stays. The
                   // deletion works on the given path below the SID and does not climb to the
                   // hive.
                   EXPECT_EQ(reg.Node(HKU, kUser + u"\\Software\\Bad"), nullptr);
                   EXPECT_NE(reg.Node(HKU, kUser + u"\\Software"), nullptr);
                 }},
        LineCase{"CurrentKeyOutlivesItsSection",
                 false,
                 MakeX,
                 {u"[HKLM\\SOFTWARE\\X]", u":Reg", u"\"Val\"=-"},
                 {kBanner, u"Registry value HKEY_LOCAL_MACHINE\\SOFTWARE\\X\\\\Val not found."},
                 nullptr},
        LineCase{"KeyLineWithoutDashOnlySetsTheKey", false, MakeX, {u"[HKLM\\SOFTWARE\\X]", u"  "}, {}, nullptr},
        // What the rules leave open: each line says why nothing was done.
        LineCase{"ValueLineWithoutEquals",
                 false,
                 MakeX,
                 {u"[HKLM\\SOFTWARE\\X]", u"  just words  "},
                 {u"Invalid registry line <just words>: no \"=\" between the value name and its data."},
                 nullptr},
        LineCase{"ValueLineBeforeAnyKeyLineTakesItsContinuation",
                 false,
                 nullptr,
                 {u"\"Bin\"=hex:01,\\", u"  02", u"\"Del\"=-"},
                 {u"Invalid registry line <\"Bin\"=hex:01,\\>: no key line before this value.",
                  u"Invalid registry line <\"Del\"=->: no key line before this value."},
                 nullptr},
        LineCase{"TopLevelKeysOfAHiveAreNeverDeleted",
                 false,
                 nullptr,
                 {u"[-HKLM\\SOFTWARE]", u"[-HKCU\\Software\\]", u"[-HKEY_USERS\\.DEFAULT\\Software]"},
                 {u"Invalid registry path <HKLM\\SOFTWARE>: a top-level key of a hive is never deleted.",
                  u"Invalid registry path <HKCU\\Software\\>: a top-level key of a hive is never deleted.",
                  u"Invalid registry path <HKEY_USERS\\.DEFAULT\\Software>: a top-level key of a hive is never "
                  u"deleted."},
                 [](sim::SimRegistry& reg) {
                   // Every refused line left the hive's top keys in place; HKU\.DEFAULT still
                   // exists as well.
                   EXPECT_NE(reg.Node(HKLM, u"SOFTWARE\\Classes"), nullptr);
                   EXPECT_NE(reg.Node(HKU, u".DEFAULT"), nullptr);
                 }},
        LineCase{"RootOrHiveAloneIsRefused",
                 false,
                 nullptr,
                 {u"[-HKLM]", u"[-HKLM\\]", u"[-HKU\\" + kUser + u"]", u"[-]"},
                 {u"Invalid registry path <HKLM>: no key below the root.",
                  u"Invalid registry path <HKLM\\>: no key below the root.",
                  u"Invalid registry path <HKU\\" + kUser + u">: no key below the root.",
                  u"Invalid registry path <>: no key below the root."},
                 [](sim::SimRegistry& reg) { EXPECT_NE(reg.Node(HKU, kUser + u"\\Software"), nullptr); }},
        LineCase{"DoubleBackslashAfterTheRootNamesAValueNotAKey",
                 false,
                 nullptr,
                 {u"[HKLM]", u"SOFTWARE=-"},
                 {u"Registry value HKEY_LOCAL_MACHINE\\\\\\SOFTWARE not found."},
                 [](sim::SimRegistry& reg) { EXPECT_NE(reg.Node(HKLM, u"SOFTWARE\\Classes"), nullptr); }}),
    [](const auto& info) { return std::string(info.param.name); });

// The status bar shows each line trimmed of its outer blanks, and a value line is shown as
// written, trailing "\" included, before its continuation is joined.
TEST(RegSection, ShowsEachLineInTheStatusBar) {
  RegForm r;
  r.Run({u"  [HKLM\\SOFTWARE\\X]  ", u"\"A\"=hex:01,\\", u" 02"});
  // statusTexts gathers every status text set during the run, so the find calls match any point of
  // the run and not just the last text.
  const auto& s = r.f.machine.ui.statusTexts;
  EXPECT_NE(std::find(s.begin(), s.end(), u"Processing Registry data [HKLM\\SOFTWARE\\X]..."), s.end());
  EXPECT_NE(std::find(s.begin(), s.end(), u"Processing Registry data \"A\"=hex:01,\\..."), s.end());
}

// A DWORD that fails to convert yields one line beginning "Error: Failed to process" and the
// section goes on. "S" is still set and "D" is never written.
TEST(RegSection, BadDwordEndsOnlyItsLine) {
  RegForm r;
  MakeX(r.reg());
  Lines lines = r.Run({u"[HKLM\\SOFTWARE\\X]", u"\"D\"=dword:zz", u"\"S\"=\"s\""});
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(StartsWith(lines[0], u"Error: Failed to process <\"D\"=dword:zz>")) << ToUtf8(lines[0]);
  EXPECT_EQ(lines[1], u"HKLM\\SOFTWARE\\X\\\\\"S\"|\"s\" /E : value set successfully!");
  EXPECT_EQ(r.reg().Value(HKLM, kX, u"D"), nullptr);
}

// Blank lines, key lines and ":Reg" headers each end a value's data. "stray" after the blank line
// is reported as a line of its own instead of being added to "A", and "D" after the second header
// still goes to X, since the current key outlives the header.
TEST(RegSection, ContinuationStopsAtEmptyKeyAndHeaderLines) {
  RegForm r;
  MakeX(r.reg());
  Lines lines = r.Run({u"[HKLM\\SOFTWARE\\X]", u"\"A\"=\"a\"", u"", u"stray", u"\"B\"=\"b\"",
                       u"[HKLM\\SOFTWARE\\X]", u"\"C\"=\"c\"", u":Reg", u"\"D\"=\"d\""});
  EXPECT_EQ(lines, (Lines{u"HKLM\\SOFTWARE\\X\\\\\"A\"|\"a\" /E : value set successfully!",
                          u"Invalid registry line <stray>: no \"=\" between the value name and its data.",
                          u"HKLM\\SOFTWARE\\X\\\\\"B\"|\"b\" /E : value set successfully!",
                          u"HKLM\\SOFTWARE\\X\\\\\"C\"|\"c\" /E : value set successfully!", kBanner,
                          u"HKLM\\SOFTWARE\\X\\\\\"D\"|\"d\" /E : value set successfully!"}));
}

// Lines built from the pieces the section reacts to, in random order: every
// run must reach its end with no key left open.
TEST(RegSection, OddLinesNeverBreakTheRun) {
  // Fragments the section reacts to (brackets, quotes, escapes, roots, type prefixes, the view and
  // /E switches), joined at random so that half-formed lines reach every branch of the parser.
  const std::vector<wstr> pieces = {u"[",   u"]",     u"-",    u"=",       u"\"",   u"\\", u"\\\\", u"@",
                                    u"HKLM", u"HKU",   u"hkcu", u"/64",     u"/E",   u"hex(7):", u"hex(2):", u"hex:",
                                    u"dword:", u"00,", u"61,",  u"{",       u"}",    u"_{",   u":",   u" ",
                                    u"SOFTWARE", u"X", u"\t",  u"\u00e9", u"|",    u"~EmptyValue"};
  // A fixed seed gives the same 200 scripts on every run, so a failing round can be reproduced
  // from the round number alone.
  uint32_t seed = 20261213;
  // A linear congruential step. The comma operator first stores the new seed, then yields bits 16
  // to 30, a number from 0 to 32767.
  auto next = [&] { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7FFF; };
  for (int round = 0; round < 200; ++round) {
    // Odd rounds use a 64-bit machine, so "/64" fragments also reach the view-selecting code.
    RegForm r(round % 2 == 1);
    // A value under X and a CLSID-shaped key under Classes give random delete and sweep lines
    // something that exists to hit.
    r.reg().PutString(HKLM, kX, u"V", u"v");
    r.reg().Make(HKLM, u"SOFTWARE\\Classes\\CLSID\\{X}");
    Lines body;
    for (int line = 0; line < 12; ++line) {
      wstr text;
      // Each line gets 0 to 8 fragments (next() % 9), so empty lines are part of the mix.
      for (uint32_t n = next() % 9; n > 0; --n) text += pieces[next() % pieces.size()];
      body.push_back(text);
    }
    // Calls the SimForm's own Run instead of RegForm::Run, because random lines need not give the
    // banner-first shape that RegForm::Run expects; the checks below only need the run to reach
    // its closing line.
    r.f.Run([&] {
      Lines script{u":Reg"};
      script.insert(script.end(), body.begin(), body.end());
      return script;
    }());
    const Lines results = r.f.Results();
    // At least two lines: one before the signature and the signature itself.
    ASSERT_GE(results.size(), 2u) << "round " << round;
    EXPECT_TRUE(StartsWith(results.back(), u"Zorva by Tolvane")) << "round " << round;
    EXPECT_EQ(r.reg().OpenHandles(), 0u) << "round " << round;
    // Whatever the random lines asked for, SOFTWARE\Classes must still exist afterwards.
    EXPECT_NE(r.reg().Node(HKLM, u"SOFTWARE\\Classes"), nullptr) << "round " << round;
  }
}

// ---- Failed deletions and the reboot book --------------------------------------------

// How many key deletions one RegDeleteKeyTree of a plain key makes before it
// gives up: the section's second attempt starts after that many refusals.
int DeletesPerAttempt() {
  // Each probe builds a fresh machine, so refusals planned for an earlier probe cannot carry over.
  // The first count at which RegDeleteKeyTree gives up is returned. -1 means no count below 50
  // made it fail, and the test's ASSERT_GT rejects that.
  for (int refusals = 1; refusals < 50; ++refusals) {
    sim::SimMachine m;
    m.registry.Make(HKLM, u"SOFTWARE\\Probe");
    m.faults.Fail("Registry.DeleteKey", err::kAccessDenied, 0, refusals);
    // The parent is given with a trailing backslash, as the section's deletion path passes it.
    if (!RegDeleteKeyTree(m.platform(), HKLM, u"SOFTWARE\\", u"Probe")) return refusals;
  }
  return -1;
}

TEST(RegSection, KeyDeletionIsTriedASecondTime) {
  const int perAttempt = DeletesPerAttempt();
  ASSERT_GT(perAttempt, 0);
  RegForm r;
  r.reg().Make(HKLM, u"SOFTWARE\\Bad");
  // Refuses exactly the deletions one attempt makes, so the first attempt fails and the second
  // succeeds. The section then reports one success, books nothing and sets no reboot flag.
  r.f.machine.faults.Fail("Registry.DeleteKey", err::kAccessDenied, 0, perAttempt);
  EXPECT_EQ(r.Run({u"[-HKLM\\SOFTWARE\\Bad]"}),
            Lines{u"Registry key HKEY_LOCAL_MACHINE\\SOFTWARE\\Bad\\ deleted successfully."});
  EXPECT_TRUE(r.BookNames().empty());
  EXPECT_FALSE(r.f.form.rebootNeeded);
}

// Each case refuses one simulated operation on every call, so both attempts fail and the section
// must fall back on the reboot book.
struct BookCase {
  const char* name;
  bool is64;
  // The simulated operation to refuse: "Registry.DeleteKey" or "Registry.DeleteValue".
  const char* fault;
  std::function<void(sim::SimRegistry&)> setup;
  Lines body;
  // The single result line the failed deletion must produce.
  wstr line;
  wstr record;  // the value name under ...\Zorva\Reg
};

class FailedDeletion : public ::testing::TestWithParam<BookCase> {};

// A failed deletion must leave one result line and one book record with empty string data. It must
// also store the run folder as FixFolder under kBookKey, add a "Zorva" entry under kRunOnceKey and
// set rebootNeeded.
TEST_P(FailedDeletion, IsScheduledAndRecorded) {
  const BookCase& c = GetParam();
  RegForm r(c.is64);
  c.setup(r.reg());
  r.f.machine.faults.Fail(c.fault, err::kAccessDenied);
  EXPECT_EQ(r.Run(c.body), Lines{c.line});
  // A record name has the form ":root|path|name||". A 64-bit view prefixes the root with "64bit-",
  // and a value's quotes are kept as written, as in the Run-key case.
  EXPECT_EQ(r.BookNames(), Lines{c.record});
  ASSERT_NE(r.BookEntry(c.record), nullptr);
  EXPECT_EQ(r.BookEntry(c.record)->data, Sz(u""));
  ASSERT_NE(r.reg().Value(HKLM, kBookKey, u"FixFolder"), nullptr);
  EXPECT_EQ(r.reg().Value(HKLM, kBookKey, u"FixFolder")->data, Sz(r.f.form.runFolder));
  EXPECT_NE(r.reg().Value(HKLM, kRunOnceKey, u"Zorva"), nullptr);
  EXPECT_TRUE(r.f.form.rebootNeeded);
}

INSTANTIATE_TEST_SUITE_P(
    Reg, FailedDeletion,
    ::testing::Values(
        BookCase{"Key", false, "Registry.DeleteKey",
                 [](sim::SimRegistry& reg) { reg.Make(HKLM, u"SOFTWARE\\Bad\\Sub"); },
                 {u"[-HKLM\\SOFTWARE\\Bad]"},
                 u"Registry delete failed. HKEY_LOCAL_MACHINE\\SOFTWARE\\Bad\\ scheduled to be deleted on reboot.",
                 u":HKEY_LOCAL_MACHINE|SOFTWARE\\|Bad||"},
        BookCase{"KeyIn64BitView", true, "Registry.DeleteKey",
                 [](sim::SimRegistry& reg) { reg.Make(HKLM, u"SOFTWARE\\Bad", true); },
                 {u"[-HKLM\\SOFTWARE\\Bad] /64"},
                 u"64bit-Registry delete failed. HKEY_LOCAL_MACHINE\\SOFTWARE\\Bad\\ scheduled to be deleted on "
                 u"reboot.",
                 u":64bit-HKEY_LOCAL_MACHINE|SOFTWARE\\|Bad||"},
        BookCase{"ValueKeepsItsQuotesInTheRecord", false, "Registry.DeleteValue",
                 [](sim::SimRegistry& reg) {
                   // The value sits under the standard Run key, written in full without the HKLM
                   // abbreviation in the case's key line.
                   reg.PutString(HKLM, u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run", u"Bad", u"x");
                 },
                 {u"[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run]", u"\"Bad\"=-"},
                 u"Registry delete failed. HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run\\\\Bad "
                 u"scheduled to be deleted on reboot.",
                 u":HKEY_LOCAL_MACHINE|SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run|\"Bad\"||"},
        BookCase{"ValueIn64BitView", true, "Registry.DeleteValue",
                 [](sim::SimRegistry& reg) { reg.PutString(HKLM, kX, u"Bad", u"x", true); },
                 {u"[HKLM\\SOFTWARE\\X] /64", u"Bad=-"},
                 u"64bit-Registry delete failed. HKEY_LOCAL_MACHINE\\SOFTWARE\\X\\\\Bad scheduled to be deleted on "
                 u"reboot.",
                 u":64bit-HKEY_LOCAL_MACHINE|SOFTWARE\\X|Bad||"},
        BookCase{"UserHiveKeyRecordsItsHive", false, "Registry.DeleteKey",
                 [](sim::SimRegistry& reg) { reg.Make(HKU, kUser + u"\\Software\\Bad"); },
                 {u"[-HKU\\" + kUser + u"\\Software\\Bad]"},
                 u"Registry delete failed. HKEY_USERS\\" + kUser +
                     u"\\Software\\Bad\\ scheduled to be deleted on reboot.",
                 u":HKEY_USERS|" + kUser + u"\\Software\\|Bad||"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- DeleteKeyOrValue as the post-reboot report replays it ---------------------------

struct Replay : ::testing::Test {
  // A fixed run folder, set before any call, so that any FixFolder the replay writes is known in
  // advance.
  Replay() { r.f.form.runFolder = u"C:\\_Zorva\\MovedFiles\\12112026_214014"; }
  Lines Lines3() { return r.f.Results(); }
  RegForm r;
};

TEST_F(Replay, KeyThatRepeatsItsRootIsMadeRelative) {
  r.reg().Make(HKLM, u"SOFTWARE\\Bad");
  // The path repeats its root name in lower case. The call strips it so the key is looked up
  // relative to the root, and the result line names HKEY_LOCAL_MACHINE\SOFTWARE\Bad\.
  DeleteKeyOrValue(r.f.form, RootKeyFromName(u"HKEY_LOCAL_MACHINE"), u"HKEY_LOCAL_MACHINE",
                   u"hkey_local_machine\\SOFTWARE\\", u"Bad");
  EXPECT_EQ(Lines3(), Lines{u"Registry key HKEY_LOCAL_MACHINE\\SOFTWARE\\Bad\\ deleted successfully."});
  EXPECT_EQ(r.reg().Node(HKLM, u"SOFTWARE\\Bad"), nullptr);
}

TEST_F(Replay, KeyWithoutANameBelowIt) {
  r.reg().Make(HKLM, u"SOFTWARE\\Bad");
  r.reg().Make(HKLM, u"SOFTWARE\\Stuck");
  // An empty name makes the path itself the key to delete.
  DeleteKeyOrValue(r.f.form, HKLM, u"HKEY_LOCAL_MACHINE", u"SOFTWARE\\Bad\\", u"");
  DeleteKeyOrValue(r.f.form, HKLM, u"HKEY_LOCAL_MACHINE", u"SOFTWARE\\Gone\\", u"");
  // The fault is set only after the first two calls, so they run unrefused and only Stuck is
  // refused.
  r.f.machine.faults.Fail("Registry.DeleteKey", err::kAccessDenied);
  DeleteKeyOrValue(r.f.form, HKLM, u"HKEY_LOCAL_MACHINE", u"SOFTWARE\\Stuck\\", u"");
  // The replay's failure line has no "." after "failed", unlike the section's line, and its record
  // has an empty name field: ":HKEY_LOCAL_MACHINE|SOFTWARE\Stuck\|||".
  EXPECT_EQ(Lines3(), (Lines{u"Registry key HKEY_LOCAL_MACHINE\\SOFTWARE\\Bad\\ deleted successfully.",
                             u"Registry key HKEY_LOCAL_MACHINE\\SOFTWARE\\Gone\\ not found.",
                             u"Registry delete failed HKEY_LOCAL_MACHINE\\SOFTWARE\\Stuck\\ scheduled to be deleted "
                             u"on reboot."}));
  EXPECT_EQ(r.BookNames(), Lines{u":HKEY_LOCAL_MACHINE|SOFTWARE\\Stuck\\|||"});
}

TEST_F(Replay, NativeViewFromTheFlag) {
  // A separate 64-bit form, since the fixture's r runs on a 32-bit machine.
  RegForm r64(true);
  r64.reg().Make(HKLM, u"SOFTWARE\\Bad", true);
  // With no "/64" text in the call, the form's use64BitView flag alone selects the native view and
  // adds the "64bit-" prefix to both lines.
  r64.f.form.use64BitView = true;
  DeleteKeyOrValue(r64.f.form, HKLM, u"HKEY_LOCAL_MACHINE", u"SOFTWARE\\", u"Gone");
  DeleteKeyOrValue(r64.f.form, HKLM, u"HKEY_LOCAL_MACHINE", u"SOFTWARE\\", u"Bad");
  EXPECT_EQ(r64.f.Results(), (Lines{u"64bit-Registry key HKEY_LOCAL_MACHINE\\SOFTWARE\\Gone\\ not found.",
                                    u"64bit-Registry key HKEY_LOCAL_MACHINE\\SOFTWARE\\Bad\\ deleted successfully."}));
}

// Abbreviations expand case-insensitively and may carry one trailing backslash. A full name such
// as HKEY_USERS, a doubled backslash, an empty text or an unknown root gives "Invalid", which
// RootKeyFromName maps to HKLM.
TEST(RootNames, ExpandAndMap) {
  struct Case {
    wstr text, expanded;
    RawHandle key;  // of the expanded name
  };
  for (const Case& c : {Case{u"HKLM", u"HKEY_LOCAL_MACHINE", HKLM}, Case{u"hkcu\\", u"HKEY_CURRENT_USER", HKCU},
                        Case{u"HkCr", u"HKEY_CLASSES_ROOT", hkey::kClassesRoot},
                        Case{u"HKPD", u"HKEY_PERFORMANCE_DATA", 0x80000004u},
                        Case{u"HKDD", u"HKEY_DYN_DATA", 0x80000006u},
                        Case{u"HKCC", u"HKEY_CURRENT_CONFIG", hkey::kCurrentConfig},
                        Case{u"hku", u"HKEY_USERS", HKU}, Case{u"HKEY_USERS", u"Invalid", HKLM},
                        Case{u"HKLM\\\\", u"Invalid", HKLM}, Case{u"", u"Invalid", HKLM},
                        Case{u"HKXX", u"Invalid", HKLM}}) {
    EXPECT_EQ(ExpandRootAbbreviation(c.text), c.expanded) << ToUtf8(c.text);
    EXPECT_EQ(RootKeyFromName(c.expanded), c.key) << ToUtf8(c.text);
  }
  // RootKeyFromName accepts full names in any case but not abbreviations: "HKU" falls back to HKLM
  // as an unknown name does.
  EXPECT_EQ(RootKeyFromName(u"hkey_users"), HKU);
  EXPECT_EQ(RootKeyFromName(u"HKU"), HKLM);
}

// ---- CLSID sweeps ------------------------------------------------------------------------

const wstr kG = u"{11111111-2222-3333-4444-555555555555}";
// A second user hive besides kUser, so the sweep is shown reaching every SID under HKU and not
// just the current user's.
const wstr kOtherHive = u"S-1-5-21-2-2-2-1002";

TEST(ClsidSweep, KeyDeletionSweepsEveryHiveAndReportsOnlyWhatItFound) {
  RegForm r;
  auto& reg = r.reg();
  // The HKLM key has a subkey with a default value, so the tree delete must take more than an
  // empty key.
  reg.PutString(HKLM, u"SOFTWARE\\Classes\\CLSID\\" + kG + u"\\InprocServer32", u"", u"C:\\bad.dll");
  reg.Make(HKCU, u"Software\\Classes\\CLSID\\" + kG);
  reg.Make(HKU, kOtherHive + u"\\Software\\Classes\\CLSID\\" + kG);
  // .DEFAULT has a CLSID key but no kG below it, and the expected lines give it no entry.
  reg.Make(HKU, u".DEFAULT\\Software\\Classes\\CLSID");
  // The first line is the key line's own deletion, and the sweep's lines follow. Its HKLM line
  // reports "not found" because the key is already gone, and the HKCU line spells the path with
  // upper-case SOFTWARE.
  EXPECT_EQ(r.Run({u"[-HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\\CLSID\\" + kG + u"]"}),
            (Lines{u"Registry key HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\\CLSID\\" + kG + u"\\ deleted successfully.",
                   u"Registry key HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\\CLSID\\" + kG + u"\\ not found.",
                   u"Registry key HKEY_CURRENT_USER\\SOFTWARE\\Classes\\CLSID\\" + kG + u"\\ deleted successfully.",
                   u"Registry key HKEY_USERS\\" + kOtherHive + u"\\SOFTWARE\\Classes\\CLSID\\" + kG +
                       u"\\ deleted successfully."}));
  EXPECT_EQ(reg.Node(HKCU, u"Software\\Classes\\CLSID\\" + kG), nullptr);
  EXPECT_EQ(reg.Node(HKU, kOtherHive + u"\\Software\\Classes\\CLSID\\" + kG), nullptr);
  // Only the CLSID subkey goes; the CLSID parent in that hive stays.
  EXPECT_NE(reg.Node(HKU, kOtherHive + u"\\Software\\Classes\\CLSID"), nullptr);
}

TEST(ClsidSweep, ValueNamedByAClsidSweepsToo) {
  RegForm r;
  const wstr bho = u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Shell Extensions\\Approved";
  // A value whose name is the CLSID under the shell-extension approval key; the matching
  // Classes\CLSID key is created next to it.
  r.reg().PutString(HKLM, bho, kG, u"bad");
  r.reg().Make(HKLM, u"SOFTWARE\\Classes\\CLSID\\" + kG);
  // Deleting a value named by a CLSID also sweeps its CLSID key. The "_" prefixed name is handled
  // the same way, giving two "not found" lines.
  EXPECT_EQ(r.Run({u"[HKLM\\" + bho + u"]", u"\"" + kG + u"\"=-", u"\"_" + kG + u"\"=-"}),
            (Lines{u"Registry value HKEY_LOCAL_MACHINE\\" + bho + u"\\\\" + kG + u" deleted successfully.",
                   u"Registry key HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\\CLSID\\" + kG + u"\\ deleted successfully.",
                   u"Registry value HKEY_LOCAL_MACHINE\\" + bho + u"\\\\_" + kG + u" not found.",
                   u"Registry key HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\\CLSID\\_" + kG + u"\\ not found."}));
}

TEST(ClsidSweep, NativeViewOfTheMachine) {
  RegForm r(true);
  r.reg().Make(HKLM, u"SOFTWARE\\Classes\\CLSID\\" + kG, true);
  r.reg().Make(HKLM, u"SOFTWARE\\Classes\\CLSID\\" + kG, false);
  r.f.form.use64BitView = true;
  // The second call finds nothing, so it reports "not found" with the same 64-bit prefix.
  DeleteClsidEverywhere(r.f.form, kG);
  DeleteClsidEverywhere(r.f.form, kG);
  EXPECT_EQ(r.f.Results(),
            (Lines{u"64bit-Registry key HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\\CLSID\\" + kG + u"\\ deleted successfully.",
                   u"64bit-Registry key HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\\CLSID\\" + kG + u"\\ not found."}));
  // The 32-bit view's copy survives both calls.
  EXPECT_NE(r.reg().Node(HKLM, u"SOFTWARE\\Classes\\CLSID\\" + kG, false), nullptr);
}

TEST(ClsidSweep, FailuresAreReportedNotScheduled) {
  for (bool use64 : {false, true}) {
    // Both rounds use a 64-bit machine; use64 decides only which view holds the key and which view
    // the form asks for.
    RegForm r(true);
    r.reg().Make(HKLM, u"SOFTWARE\\Classes\\CLSID\\" + kG, use64);
    r.f.form.use64BitView = use64;
    r.f.machine.faults.Fail("Registry.DeleteKey", err::kAccessDenied);
    // Blanks and quotes around the CLSID are dropped before the key is named, as the result line
    // shows kG bare.
    DeleteClsidEverywhere(r.f.form, u"  \"" + kG + u"\"  ");
    const wstr key = u"registry key HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\\CLSID\\" + kG + u"\\ .";
    // A refused sweep is reported as "Unable to delete", with "64bit " before "registry" in the
    // native view, and is never booked for the reboot.
    EXPECT_EQ(r.f.Results(), Lines{use64 ? u"Unable to delete 64bit " + key : u"Unable to delete " + key});
    EXPECT_TRUE(r.BookNames().empty());
    EXPECT_FALSE(r.f.form.rebootNeeded);
  }
}

// Text without braces is rejected, and the message repeats it with its blanks as received.
TEST(ClsidSweep, TextWithoutBracesIsRejectedAsReceived) {
  RegForm r;
  DeleteClsidEverywhere(r.f.form, u" _no-braces ");
  EXPECT_EQ(r.f.Results(), Lines{u"Invalid CLSID key:  _no-braces "});
}

// ---- Edits -------------------------------------------------------------------------------

struct EditCase {
  const char* name;
  wstr edit;
  // Empty means success, and the expected line is then the edit text followed by " : value set
  // successfully!".
  wstr line;                 // empty: E + " : value set successfully!"
  // HKLM cases look for the value under kX and any other root under Software\X.
  RawHandle root = HKLM;
  wstr valueName = u"V";
  // When type stays kNone and bytes stays empty, the test expects that no value was written.
  uint32_t type = regtype::kNone;  // with bytes: what is stored
  Bytes bytes = {};
};

class Edit : public ::testing::TestWithParam<EditCase> {};

TEST_P(Edit, SetsOrRejects) {
  const EditCase& c = GetParam();
  RegForm r;
  // Only HKLM's X exists before the edit, so the HKCU cases also show that the edit creates a
  // missing key.
  r.reg().Make(HKLM, kX);
  EditRegistryValue(r.f.form, c.edit, false);
  EXPECT_EQ(r.f.Results(), Lines{c.line.empty() ? c.edit + u" : value set successfully!" : c.line});
  const RegValue* v = r.reg().Value(c.root, c.root == HKLM ? kX : wstr(u"Software\\X"), c.valueName);
  if (c.bytes.empty() && c.type == regtype::kNone) {
    EXPECT_EQ(v, nullptr);
    return;
  }
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->type, c.type);
  EXPECT_EQ(v->data, c.bytes);
}

// Builds the expected rejection line, with the reason text spelled exactly as the code writes it.
wstr Bad(wview e, wview why) { return wstr(e) + u" :invalid edit format. " + wstr(why); }

INSTANTIATE_TEST_SUITE_P(
    Reg, Edit,
    ::testing::Values(
        EditCase{"NoSeparator", u"HKLM\\SOFTWARE\\X\\\\V", Bad(u"HKLM\\SOFTWARE\\X\\\\V", u"No data seperator.")},
        EditCase{"NoSuchRoot", u"HKXY\\SOFTWARE\\X\\\\V|1", Bad(u"HKXY\\SOFTWARE\\X\\\\V|1", u"No such root key.")},
        EditCase{"NoValueName", u"HKLM\\SOFTWARE\\X\\V|1",
                 Bad(u"HKLM\\SOFTWARE\\X\\V|1", u"No registry value name given.")},
        EditCase{"RootOnly", u"HKLM|1", Bad(u"HKLM|1", u"No registry value name given.")},
        EditCase{"NoData", u"HKLM\\SOFTWARE\\X\\\\V|  ", Bad(u"HKLM\\SOFTWARE\\X\\\\V|  ", u"No new data value.")},
        EditCase{"TypeWithoutData", u"HKLM\\SOFTWARE\\X\\\\V|dword:",
                 Bad(u"HKLM\\SOFTWARE\\X\\\\V|dword:", u"No new data value.")},
        EditCase{"UnknownType", u"HKLM\\SOFTWARE\\X\\\\V|hex(b):00,00",
                 Bad(u"HKLM\\SOFTWARE\\X\\\\V|hex(b):00,00", u"Invalid data type.")},
        EditCase{"QuotedStringWithEscapes", u"HKLM\\SOFTWARE\\X\\\\\"V\"|\"C:\\\\dir\\\\a.exe\" /E", u"", HKLM, u"V",
                 regtype::kSz, Sz(u"C:\\dir\\a.exe")},
        EditCase{"PlainString", u"HKLM\\SOFTWARE\\X\\\\V|plain text", u"", HKLM, u"V", regtype::kSz,
                 Sz(u"plain text")},
        EditCase{"QuotedPathAndLowerCaseSwitch", u"\"hkcu\\Software\\X\\\\V\"|\"v\" /e", u"", HKCU, u"V",
                 regtype::kSz, Sz(u"v")},
        EditCase{"FullRootName", u"HKEY_CURRENT_USER\\Software\\X\\\\V|\"v\"", u"", HKCU, u"V", regtype::kSz,
                 Sz(u"v")},
        EditCase{"DwordDecimal", u"HKLM\\SOFTWARE\\X\\\\V|dword:10", u"", HKLM, u"V", regtype::kDword, Dword(10)},
        EditCase{"DwordHexadecimal", u"HKLM\\SOFTWARE\\X\\\\V|DWORD:0000001f /E", u"", HKLM, u"V", regtype::kDword,
                 Dword(31)},
        EditCase{"Binary", u"HKLM\\SOFTWARE\\X\\\\V|hex:de,ad,be,ef", u"", HKLM, u"V", regtype::kBinary,
                 Bytes{0xDE, 0xAD, 0xBE, 0xEF}},
        EditCase{"ExpandFromBytes", u"HKLM\\SOFTWARE\\X\\\\V|hex(2):25,00,53,00,00,00", u"", HKLM, u"V",
                 regtype::kExpandSz, Sz(u"%S")},
        EditCase{"ExpandQuoted", u"HKLM\\SOFTWARE\\X\\\\V|hex(2):\"%SystemRoot%\\\\x\"", u"", HKLM, u"V",
                 regtype::kExpandSz, Sz(u"%SystemRoot%\\x")},
        EditCase{"MultiFromBytes", u"HKLM\\SOFTWARE\\X\\\\V|hex(7):61,00,00,00,62,00,00,00,00,00", u"", HKLM, u"V",
                 regtype::kMultiSz, Bytes{0x61, 0, 0, 0, 0x62, 0, 0, 0, 0, 0}},
        EditCase{"MultiQuoted", u"HKLM\\SOFTWARE\\X\\\\V|hex(7):\"a;b\"", u"", HKLM, u"V", regtype::kMultiSz,
                 Bytes{0x61, 0, 0, 0, 0x62, 0, 0, 0, 0, 0}},
        EditCase{"SwitchInsideTheDataStays", u"HKLM\\SOFTWARE\\X\\\\V|\"C:\\\\app.exe /Embedding /e\" /E", u"", HKLM,
                 u"V", regtype::kSz, Sz(u"C:\\app.exe /Embedding /e")},
        EditCase{"ValueNameUnescapedKeyAsWritten", u"HKLM\\SOFTWARE\\X\\\\\"a\\\\b\"|v", u"", HKLM, u"a\\b",
                 regtype::kSz, Sz(u"v")}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(EditFailure, RefusedWriteIsReportedNotScheduled) {
  // One string edit and one binary edit, so both write paths are seen refusing.
  for (const wstr e : {u"HKLM\\SOFTWARE\\X\\\\V|\"v\" /E", u"HKLM\\SOFTWARE\\X\\\\V|hex:01 /E"}) {
    RegForm r;
    r.reg().Make(HKLM, kX);
    r.f.machine.faults.Fail("Registry.SetValue", err::kAccessDenied);
    EditRegistryValue(r.f.form, e, false);
    // The refusal is reported with the edit text as given, and rebootNeeded stays false, as no
    // reboot is scheduled for it.
    EXPECT_EQ(r.f.Results(), Lines{u"Unable to set value : " + e + u"!"});
    EXPECT_FALSE(r.f.form.rebootNeeded);
  }
}

TEST(EditFailure, BadNumbersThrowBeforeAnythingChanges) {
  RegForm r;
  // Both bad numbers throw std::invalid_argument out of EditRegistryValue.
  EXPECT_THROW(EditRegistryValue(r.f.form, u"HKLM\\SOFTWARE\\New\\\\V|dword:12x", false), std::invalid_argument);
  EXPECT_THROW(EditRegistryValue(r.f.form, u"HKLM\\SOFTWARE\\New\\\\V|hex:01,zz", false), std::invalid_argument);
  // SOFTWARE\New was never created and no result line was written, so the data is converted before
  // the key is made or anything is reported.
  EXPECT_EQ(r.reg().Node(HKLM, u"SOFTWARE\\New"), nullptr);
  EXPECT_TRUE(r.f.Results().empty());
}

}  // namespace
}  // namespace zorva
