// The registry access layer on the simulated machine: result texts, views,
// and the rewrite ladders read from the rewrites each operation tried.
#include <gtest/gtest.h>

#include "registry/uRegUtils.h"
#include "tests/registry/reg_fixture.h"

namespace zorva::testing {
namespace {

using sim::kSidAdministrators;
using sim::kSidSystem;
using Log = std::vector<std::string>;

// The root passed to the calls below wherever a case does not name another root. The log records
// it as the "MACHINE" prefix of each path.
constexpr RawHandle HKLM = hkey::kLocalMachine;

// Builds the bytes of a string value by storing each char16_t low byte first, then appending a
// two-byte terminator. For example, u"ab" gives {'a',0,'b',0,0,0}. Tests compare stored data
// against Sz(...).data, which checks that the writers store the closing NUL.
RegValue Sz(wview s) {
  RegValue v{regtype::kSz, {}};
  for (char16_t c : s) v.data.insert(v.data.end(), {uint8_t(c & 0xFF), uint8_t(c >> 8)});
  v.data.insert(v.data.end(), {0, 0});
  return v;
}

// Same byte order as Sz but without a terminator, so the caller decides where NULs fall. The
// expand case below relies on this to place a NUL inside the data.
std::vector<uint8_t> Utf16(wview s) {
  std::vector<uint8_t> out;
  for (char16_t c : s) out.insert(out.end(), {uint8_t(c & 0xFF), uint8_t(c >> 8)});
  return out;
}

// ---- Names, existence, reading -------------------------------------------------

TEST(RegRootName, NamesThePredefinedRootsOnly) {
  // Only the seven consecutive values starting at 0x80000000 have names. The next value and an
  // unrelated small number both answer an empty string rather than failing.
  EXPECT_EQ(RegRootName(0x80000000u), u"HKEY_CLASSES_ROOT");
  EXPECT_EQ(RegRootName(0x80000001u), u"HKEY_CURRENT_USER");
  EXPECT_EQ(RegRootName(0x80000002u), u"HKEY_LOCAL_MACHINE");
  EXPECT_EQ(RegRootName(0x80000003u), u"HKEY_USERS");
  EXPECT_EQ(RegRootName(0x80000004u), u"HKEY_PERFORMANCE_DATA");
  EXPECT_EQ(RegRootName(0x80000005u), u"HKEY_CURRENT_CONFIG");
  EXPECT_EQ(RegRootName(0x80000006u), u"HKEY_DYN_DATA");
  EXPECT_EQ(RegRootName(0x80000007u), u"");
  EXPECT_EQ(RegRootName(0x2000), u"");
}

// RegValueExists answers with texts rather than a bool. "True" means the value is there.
// "ValueNotFound" means the key opened but lacks the value. "KeyNotFound" means the key itself did
// not open. The 64-bit variant uses the same texts.
TEST_F(RegTest, ValueExistenceAnswersAndTheEmptyValueToken) {
  Make(u"SOFTWARE\\K");
  m.registry.PutString(HKLM, u"SOFTWARE\\K", u"Run", u"x");
  EXPECT_EQ(RegValueExists(P(), HKLM, u"SOFTWARE\\K", u"Run"), u"True");
  EXPECT_EQ(RegValueExists(P(), HKLM, u"SOFTWARE\\K", u"Walk"), u"ValueNotFound");
  EXPECT_EQ(RegValueExists(P(), HKLM, u"SOFTWARE\\Absent", u"Run"), u"KeyNotFound");
  EXPECT_EQ(RegValueExists64(P(), HKLM, u"SOFTWARE\\K", u"Run"), u"True");
  EXPECT_EQ(RegValueExists64(P(), HKLM, u"SOFTWARE\\Absent", u"Run"), u"KeyNotFound");

  // "~EmptyValue" is a value named " ", the default value, or a value named "@".
  struct Case {
    // The one value name written into this case's own key.
    const char16_t* only;
    // What asking for kEmptyValueToken must answer when that key holds only the value above.
    const char16_t* answer;
  } cases[] = {{u" ", u"True"}, {u"", u"True"}, {u"@", u"True"}, {u"other", u"ValueNotFound"}};
  for (const auto& c : cases) {
    const wstr key = u"SOFTWARE\\E\\" + ToW(ToUtf8(c.only) + "_");
    m.registry.PutString(HKLM, key, c.only, u"v");
    EXPECT_EQ(RegValueExists(P(), HKLM, key, kEmptyValueToken), c.answer) << "only '" << ToUtf8(c.only) << "'";
    EXPECT_EQ(RegValueExists64(P(), HKLM, key, kEmptyValueToken), c.answer) << "only '" << ToUtf8(c.only) << "'";
  }
  // None of these lookups met a refusal, so no rewrite may have been tried.
  EXPECT_TRUE(rec.log.empty());
}

TEST_F(RegTest, ReadStringAndValueToText) {
  const wstr k = u"SOFTWARE\\Read";
  m.registry.PutString(HKLM, k, u"sz", u"text");
  // The data is "%TEMP%", a NUL, then "tail", which is 11 characters. The read below stops at the
  // first NUL and does not expand the variable, so it answers "%TEMP%".
  m.registry.PutValue(HKLM, k, u"expand", RegValue{regtype::kExpandSz, Utf16(wview(u"%TEMP%\0tail", 11))});
  // Five bytes hold 'a' and 'b' as whole characters plus one stray byte. The read keeps the two
  // whole characters and drops the stray byte, giving "ab".
  m.registry.PutValue(HKLM, k, u"odd", RegValue{regtype::kSz, {'a', 0, 'b', 0, 'c'}});  // no NUL, odd size
  m.registry.PutDword(HKLM, k, u"dword", 0x01020304);
  m.registry.PutValue(HKLM, k, u"big", RegValue{regtype::kDwordBigEndian, {1, 2, 3, 4}});
  m.registry.PutValue(HKLM, k, u"bin", RegValue{regtype::kBinary, {1, 2}});

  EXPECT_EQ(RegReadString(P(), HKLM, k, u"sz"), u"text");
  EXPECT_EQ(RegReadString(P(), HKLM, k, u"expand"), u"%TEMP%");
  EXPECT_EQ(RegReadString(P(), HKLM, k, u"odd"), u"ab");
  // A DWORD asked for as a string gets the type error text, not a number turned into text.
  EXPECT_EQ(RegReadString(P(), HKLM, k, u"dword"), u"Reg Error: Invalid data type.");
  EXPECT_EQ(RegReadString(P(), HKLM, k, u"none"), u"Reg Error: Value error.");
  EXPECT_EQ(RegReadString(P(), HKLM, u"SOFTWARE\\Absent", u"sz"), u"Reg Error: Key error.");

  using V = std::variant<uint32_t, wstr>;
  // RegValueToText returns the number itself for DWORD data, but the text itself for strings and
  // error texts, so callers must check which alternative the variant holds.
  EXPECT_EQ(RegValueToText(P(), HKLM, k, u"dword"), V(uint32_t(0x01020304)));
  // The big-endian type does not change how the bytes combine: {1,2,3,4} reads as 0x04030201,
  // exactly as a plain DWORD would.
  EXPECT_EQ(RegValueToText(P(), HKLM, k, u"big"), V(uint32_t(0x04030201)));  // least significant first
  EXPECT_EQ(RegValueToText(P(), HKLM, k, u"sz"), V(wstr(u"text")));
  EXPECT_EQ(RegValueToText(P(), HKLM, k, u"none"), V(wstr(u"Reg Error: Value error.")));
  EXPECT_EQ(RegValueToText(P(), HKLM, u"SOFTWARE\\Absent", u"sz"), V(wstr(u"Reg Error: Key error.")));
  EXPECT_TRUE(rec.log.empty()) << "a missing key is not a refusal";
}

// Each reading operation on a key that refuses it: the rewrite it tries, and
// whether that rewrite opens the key.
TEST_F(RegTest, ReadingLaddersTakeControlOnce) {
  // One reading operation to run against a key locked with sec. The rewrite field is the single
  // rewrite name the log must then show.
  struct Case {
    const char* op;
    SecurityInfo sec;
    std::function<bool(const Platform&)> run;  // true: the operation succeeded
    const char* rewrite;
  };
  const wstr k = u"SOFTWARE\\Held";
  // Shared by the listing lambdas through the by-reference capture. Each listing overwrites it, so
  // no case depends on what an earlier case left there.
  std::vector<wstr> list;
  const Case cases[] = {
      // GrantAdministrators appends: an earlier deny of Everyone still wins.
      {"RegKeyExists/deny", secs::DenyAllAdminOwned(), [&](const Platform& p) { return RegKeyExists(p, HKLM, k); },
       "GrantAdministrators"},
      {"RegKeyExists/no read",
       SecurityInfo{kSidAdministrators, true, true, {Ace{true, regsam::kSetValue, 0, sid::kWorld}}},
       [&](const Platform& p) { return RegKeyExists(p, HKLM, k + u"\\"); }, "GrantAdministrators"},
      {"RegReadString", secs::DenyAllAdminOwned(),
       [&](const Platform& p) { return RegReadString(p, HKLM, k, u"v") == u"x"; }, "ResetToAdministrators"},
      {"RegValueToText", secs::DenyAllAdminOwned(),
       [&](const Platform& p) { return RegValueToText(p, HKLM, k, u"v") == std::variant<uint32_t, wstr>(wstr(u"x")); },
       "ResetToAdministrators"},
      {"RegListValueNames", secs::DenyAllAdminOwned(),
       [&](const Platform& p) { return RegListValueNames(p, HKLM, k, list) && list == std::vector<wstr>{u"v"}; },
       "ResetToAdministrators"},
      {"RegListSubKeys", secs::DenyAllAdminOwned(),
       [&](const Platform& p) { return RegListSubKeys(p, HKLM, k + u"\\", list) && list.empty(); },
       "ResetToAdministrators"},
      // Readable but not changeable: the second attempt only reads.
      {"RegValueExists",
       SecurityInfo{kSidAdministrators, true, false, {Ace{true, regsam::kRead, 0, sid::kWorld}}},
       [&](const Platform& p) { return RegValueExists(p, HKLM, k, u"v") == u"True"; }, "ResetToAdministrators"},
  };
  // Kept in the same order and length as cases. Only the first entry is false: its
  // GrantAdministrators is appended after the deny of Everyone, so the deny still decides. Every
  // other case's rewrite opens the key.
  const bool expectOpen[] = {false, true, true, true, true, true, true};
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.op);
    // Cleared so that each case is checked against its own rewrites only.
    rec.log.clear();
    // Written before locking, so the runs that succeed have the value v = "x" to read.
    m.registry.PutString(HKLM, k, u"v", u"x");
    Lock(k, c.sec);
    EXPECT_EQ(c.run(P()), expectOpen[i]);
    // Exactly one entry, so each reading ladder stops after a single rewrite. The entry is the
    // rewrite name, a space, then the key path under "MACHINE".
    EXPECT_EQ(rec.log, (Log{std::string(c.rewrite) + " MACHINE\\SOFTWARE\\Held"}));
    // A key that refuses every rewrite stays refused and unchanged.
    rec.log.clear();
    Lock(k, secs::DenyAllAdminOwned(), true);
    EXPECT_FALSE(c.run(P()));
    // Even when its rewrite does not help, the ladder tries once and then gives up.
    EXPECT_EQ(rec.log.size(), 1u);
    // After the failed attempt the key's owner and DACL compare equal to the lock, so the refused
    // rewrite left nothing behind.
    EXPECT_TRUE(SameSecurity(SecurityOf(k), secs::DenyAllAdminOwned()));
  }
}

// A key that refuses every rewrite reads exactly like a missing key: the same "Key error" and
// "KeyNotFound" texts, and a failed listing.
TEST_F(RegTest, RefusedReadsAnswerTheirTexts) {
  Make(u"SOFTWARE\\Held");
  m.registry.PutString(HKLM, u"SOFTWARE\\Held", u"v", u"x");
  Lock(u"SOFTWARE\\Held", secs::DenyAllAdminOwned(), true);
  // Pre-filled so the check below proves that a failed listing empties the output rather than
  // leaving old entries in it.
  std::vector<wstr> list{u"stale"};
  EXPECT_EQ(RegReadString(P(), HKLM, u"SOFTWARE\\Held", u"v"), u"Reg Error: Key error.");
  EXPECT_EQ(RegValueExists(P(), HKLM, u"SOFTWARE\\Held", u"v"), u"KeyNotFound");
  EXPECT_FALSE(RegListSubKeys(P(), HKLM, u"SOFTWARE\\Held", list));
  EXPECT_TRUE(list.empty());
}

// ---- Writing ------------------------------------------------------------------

TEST_F(RegTest, WritersCreateTheKeyAndStoreTheirTypes) {
  // Neither "SOFTWARE\\New" nor "Deep" exists yet, so the writer creates every missing level.
  // "Found:True" is the success text shared by these three writers.
  EXPECT_EQ(RegWriteString(P(), HKLM, u"SOFTWARE\\New\\Deep", u"s", u"abc", false), u"Found:True");
  EXPECT_EQ(RegWriteDword(P(), HKLM, u"SOFTWARE\\New2", u"d", 0xA0B0C0D0, false), u"Found:True");
  // Commas separate the byte pairs, and spaces around a pair are ignored. So "de,ad, be ,ef"
  // becomes 0xDE 0xAD 0xBE 0xEF.
  EXPECT_EQ(RegWriteBinary(P(), HKLM, u"SOFTWARE\\New3", u"b", u"de,ad, be ,ef", false), u"Found:True");
  EXPECT_EQ(m.registry.Value(HKLM, u"SOFTWARE\\New\\Deep", u"s")->data, Sz(u"abc").data);
  EXPECT_EQ(m.registry.Value(HKLM, u"SOFTWARE\\New\\Deep", u"s")->type, regtype::kSz);
  // The DWORD is stored least significant byte first: 0xA0B0C0D0 becomes D0 C0 B0 A0.
  EXPECT_EQ(m.registry.Value(HKLM, u"SOFTWARE\\New2", u"d")->data, (std::vector<uint8_t>{0xD0, 0xC0, 0xB0, 0xA0}));
  EXPECT_EQ(m.registry.Value(HKLM, u"SOFTWARE\\New2", u"d")->type, regtype::kDword);
  EXPECT_EQ(m.registry.Value(HKLM, u"SOFTWARE\\New3", u"b")->data, (std::vector<uint8_t>{0xDE, 0xAD, 0xBE, 0xEF}));
  EXPECT_EQ(m.registry.Value(HKLM, u"SOFTWARE\\New3", u"b")->type, regtype::kBinary);

  // From here the set-value port call fails with access denied. The key still opens, so each
  // writer answers "Found:False" rather than a key-not-found text.
  m.faults.Fail("Registry.SetValue", err::kAccessDenied, 0, 3);
  EXPECT_EQ(RegWriteString(P(), HKLM, u"SOFTWARE\\New2", u"s", u"x", false), u"Found:False");
  EXPECT_EQ(RegWriteDword(P(), HKLM, u"SOFTWARE\\New2", u"d", 1, false), u"Found:False");
  EXPECT_EQ(RegWriteBinary(P(), HKLM, u"SOFTWARE\\New2", u"b", u"01", false), u"Found:False");
}

TEST_F(RegTest, BinaryWritesPassNamesThroughTheAnsiCodePage) {
  // Windows-1252 holds é but not Cyrillic: those characters arrive as "?".
  EXPECT_EQ(RegWriteBinary(P(), HKLM, u"SOFTWARE\\Café", u"знач", u"01", false), u"Found:True");
  // "Café" survives as the key name because é fits the code page. Only the value name turns into
  // one "?" per Cyrillic letter.
  EXPECT_TRUE(m.registry.Value(HKLM, u"SOFTWARE\\Café", u"????"));
  EXPECT_FALSE(m.registry.Value(HKLM, u"SOFTWARE\\Café", u"знач"));
  // A missing key is created through the code page too, so the wide open misses it.
  EXPECT_EQ(RegWriteString(P(), HKLM, u"SOFTWARE\\Ключ", u"v", u"x", false), u"KeyNotFound");
  EXPECT_TRUE(Has(u"SOFTWARE\\????"));
  EXPECT_FALSE(Has(u"SOFTWARE\\Ключ"));
}

TEST_F(RegTest, WriteStringTakesControlWhereTheOtherWritersDoNot) {
  const wstr k = u"SOFTWARE\\Held";
  Make(k);
  Lock(k, secs::DenyAllAdminOwned());
  // Both writers give up with "KeyNotFound". The log shows one GrantAdministrators per writer, and
  // against an earlier deny that rewrite cannot open the key.
  EXPECT_EQ(RegWriteDword(P(), HKLM, k, u"d", 1, false), u"KeyNotFound");
  EXPECT_EQ(RegWriteBinary(P(), HKLM, k, u"b", u"01", false), u"KeyNotFound");
  // Only the existence test (RegKeyExists) tried its rewrite.
  EXPECT_EQ(rec.log, (Log{"GrantAdministrators MACHINE\\SOFTWARE\\Held", "GrantAdministrators MACHINE\\SOFTWARE\\Held"}));
  rec.log.clear();
  // RegWriteString tries the same existence rewrite, fails it, and then applies
  // ResetToAdministrators. That rewrite opens the key, so the store succeeds.
  EXPECT_EQ(RegWriteString(P(), HKLM, k, u"s", u"x", false), u"Found:True");
  EXPECT_EQ(rec.log, (Log{"GrantAdministrators MACHINE\\SOFTWARE\\Held", "ResetToAdministrators MACHINE\\SOFTWARE\\Held"}));
  EXPECT_EQ(m.registry.Value(HKLM, k, u"s")->data, Sz(u"x").data);
}

TEST_F(RegTest, WriteTypedStoresEachType) {
  // One RegWriteTyped call: the type text and the data text it receives, and the stored type and
  // bytes expected back. A DWORD text of exactly eight characters is read as hexadecimal, any
  // other length as decimal. The decimal range tops out at 2147483647, and "-1" stores 0xFFFFFFFF.
  // REG_MULTI_SZ splits on ';', a trailing ';' adds no empty string, and the list ends with an
  // extra NUL. REG_NONE and REG_BINARY store the text's characters, not parsed hex.
  struct Case {
    const char16_t* type;
    const char16_t* data;
    uint32_t storedType;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {u"REG_DWORD", u"00000010", regtype::kDword, {16, 0, 0, 0}},  // eight characters: hexadecimal
      {u"REG_DWORD", u"10", regtype::kDword, {10, 0, 0, 0}},        // otherwise decimal
      {u"REG_DWORD", u"ffffFFFF", regtype::kDword, {0xFF, 0xFF, 0xFF, 0xFF}},
      {u"REG_DWORD", u"-1", regtype::kDword, {0xFF, 0xFF, 0xFF, 0xFF}},
      {u"REG_DWORD", u"2147483647", regtype::kDword, {0xFF, 0xFF, 0xFF, 0x7F}},
      {u"REG_MULTI_SZ", u"a;b", regtype::kMultiSz, {'a', 0, 0, 0, 'b', 0, 0, 0, 0, 0}},
      {u"REG_MULTI_SZ", u"a;b;", regtype::kMultiSz, {'a', 0, 0, 0, 'b', 0, 0, 0, 0, 0}},
      {u"REG_MULTI_SZ", u"", regtype::kMultiSz, {0, 0, 0, 0}},
      {u"REG_SZ", u"x", regtype::kSz, {'x', 0, 0, 0}},
      {u"REG_EXPAND_SZ", u"%a%", regtype::kExpandSz, {'%', 0, 'a', 0, '%', 0, 0, 0}},
      {u"REG_NONE", u"ab", regtype::kNone, {'a', 0, 'b', 0}},
      {u"REG_BINARY", u"ab", regtype::kBinary, {'a', 0, 'b', 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(ToUtf8(c.type) + " " + ToUtf8(c.data));
    // Every case writes the same value, and "Set:True" is this function's success text. Each store
    // replaces the previous one, so the bytes checked below come from this case only.
    EXPECT_EQ(RegWriteTyped(P(), HKLM, u"SOFTWARE\\Typed", u"v", c.type, c.data, false), u"Set:True");
    const RegValue* v = m.registry.Value(HKLM, u"SOFTWARE\\Typed", u"v");
    // Stops the case before the null value would be dereferenced below.
    ASSERT_TRUE(v);
    EXPECT_EQ(v->type, c.storedType);
    EXPECT_EQ(v->data, c.bytes);
  }
}

TEST_F(RegTest, WriteTypedRefusesBadInputBeforeTouchingAnything) {
  // Each text breaks one DWORD rule. "1x" and "0000001G" hold a non-digit. "" and "-" hold no
  // digits. 2147483648 is one past the largest accepted decimal. "$10" has a prefix, and " 10" has
  // a leading space. All of them throw invalid_argument.
  for (const char16_t* bad : {u"1x", u"0000001G", u"", u"-", u"2147483648", u"$10", u" 10"}) {
    EXPECT_THROW(RegWriteTyped(P(), HKLM, u"SOFTWARE\\Bad", u"v", u"REG_DWORD", bad, false), std::invalid_argument)
        << ToUtf8(bad);
  }
  // A byte pair that is not hexadecimal makes the binary writer throw as well.
  EXPECT_THROW(RegWriteBinary(P(), HKLM, u"SOFTWARE\\Bad", u"v", u"01,zz", false), std::invalid_argument);
  // An unrecognised type name does not throw. It answers "Set:False".
  EXPECT_EQ(RegWriteTyped(P(), HKLM, u"SOFTWARE\\Bad", u"v", u"REG_QWORD", u"1", false), u"Set:False");
  // None of the rejected calls created the key, so input is checked before any key is made.
  EXPECT_FALSE(Has(u"SOFTWARE\\Bad"));

  Make(u"SOFTWARE\\Held");
  Lock(u"SOFTWARE\\Held", secs::DenyAllAdminOwned());
  // A key that cannot be opened gets its own text here, distinct from the "KeyNotFound" of the
  // other writers.
  EXPECT_EQ(RegWriteTyped(P(), HKLM, u"SOFTWARE\\Held", u"v", u"REG_SZ", u"x", false), u"Unable to open key.");
  m.faults.Fail("Registry.SetValue", err::kAccessDenied, 0, 1);
  // A failing store answers "Set:False", just as an unknown type does.
  EXPECT_EQ(RegWriteTyped(P(), HKLM, u"SOFTWARE\\Typed", u"v", u"REG_SZ", u"x", false), u"Set:False");
}

TEST_F(RegTest, CreateSubKeyJoinsWithoutASeparatorAndRewritesTheKeyItNames) {
  // The sub-key name is appended to the parent text as it stands. The parent's trailing separator
  // is what makes the result "...\\Tolvane Tools\\Zorva".
  EXPECT_TRUE(RegCreateSubKey(P(), HKLM, u"SOFTWARE\\Tolvane Tools\\", u"Zorva"));
  EXPECT_TRUE(Has(u"SOFTWARE\\Tolvane Tools\\Zorva"));
  // Creating a key that already exists still succeeds.
  EXPECT_TRUE(RegCreateSubKey(P(), HKLM, u"SOFTWARE\\Tolvane Tools\\", u"Zorva"));  // opens an existing key
  // Without a trailing separator no separator is inserted, so "SOFTWARE\\A" plus "B" creates
  // "SOFTWARE\\AB".
  EXPECT_TRUE(RegCreateSubKey(P(), HKLM, u"SOFTWARE\\A", u"B"));
  EXPECT_TRUE(Has(u"SOFTWARE\\AB"));
  // Neither creation met a refusal, so no rewrite was tried.
  EXPECT_TRUE(rec.log.empty());

  Make(u"SOFTWARE\\Shut");
  Lock(u"SOFTWARE\\Shut", secs::ReadOnlySystemOwned());
  // The refused creation tries ResetToAdministrators on the joined path, the key it was asked to
  // make, not on the parent that refused. It still fails.
  EXPECT_FALSE(RegCreateSubKey(P(), HKLM, u"SOFTWARE\\Shut\\", u"Child"));
  EXPECT_EQ(rec.log, (Log{"ResetToAdministrators MACHINE\\SOFTWARE\\Shut\\Child"}));
}

// ---- Listing -------------------------------------------------------------------

TEST_F(RegTest, ListingFollowsTheOrderWindowsGives) {
  // Created out of order and with mixed case, so the order checked below must come from the
  // listing itself.
  for (const char16_t* k : {u"b", u"C", u"a1", u"A"}) Make(u"SOFTWARE\\L\\" + wstr(k));
  for (const char16_t* v : {u"z", u"", u"m"}) m.registry.PutString(HKLM, u"SOFTWARE\\L", v, u"x");
  std::vector<wstr> list{u"stale"};
  ASSERT_TRUE(RegListSubKeys(P(), HKLM, u"SOFTWARE\\L\\", list));
  // Compared without regard to case, "A" sorts before "a1" because it is a prefix of it.
  EXPECT_EQ(list, (std::vector<wstr>{u"A", u"a1", u"b", u"C"}));  // sub-keys by name, letter case ignored
  ASSERT_TRUE(RegListValueNames(P(), HKLM, u"SOFTWARE\\L", list));
  EXPECT_EQ(list, (std::vector<wstr>{u"z", u"", u"m"}));  // values as they were written

  // Each failed listing below empties the output, so the list is refilled with "stale" in between
  // to catch any listing that leaves it untouched.
  EXPECT_FALSE(RegListSubKeys(P(), HKLM, u"SOFTWARE\\Absent", list));
  EXPECT_TRUE(list.empty());
  list = {u"stale"};
  EXPECT_FALSE(RegListSubKeys64(P(), HKLM, u"SOFTWARE\\Absent", list));
  EXPECT_TRUE(list.empty());
  list = {u"stale"};
  EXPECT_FALSE(RegListValueNames(P(), HKLM, u"SOFTWARE\\Absent", list));
  EXPECT_TRUE(list.empty());

  Lock(u"SOFTWARE\\L", secs::DenyAllAdminOwned());
  // A refused 64-bit listing gives up at once rather than trying a rewrite.
  EXPECT_FALSE(RegListSubKeys64(P(), HKLM, u"SOFTWARE\\L", list));
  EXPECT_TRUE(rec.log.empty()) << "RegListSubKeys64 never rewrites";
}

// ---- The two views ---------------------------------------------------------------

class RegTest64 : public RegTest {
 protected:
  // Passing true gives these tests separate default and 64-bit views. Plain RegTest has a single
  // view, as A32BitMachineHasOneView shows.
  RegTest64() : RegTest(true) {}
};

TEST_F(RegTest64, AKeyOfThe64BitViewIsNotSeenInTheDefaultView) {
  std::vector<wstr> list;
  // Made through the layer: created in the default view, then written in the 64-bit one.
  Make(u"SOFTWARE\\Only64", true);
  // The final true sends the write to the 64-bit view. The checks below find the value there and
  // not in the default view.
  EXPECT_EQ(RegWriteString(P(), HKLM, u"SOFTWARE\\Only64", u"v", u"64", true), u"Found:True");
  EXPECT_EQ(m.registry.Value(HKLM, u"SOFTWARE\\Only64", u"v", true)->data, Sz(u"64").data);
  EXPECT_FALSE(m.registry.Value(HKLM, u"SOFTWARE\\Only64", u"v", false));

  Make(u"SOFTWARE\\Native", true);
  // The key exists only in the 64-bit view, so only the 64 variants see it. RegValueExists answers
  // KeyNotFound because the key, not the value, is missing from its view.
  EXPECT_TRUE(RegKeyExists64(P(), HKLM, u"SOFTWARE\\Native"));
  EXPECT_FALSE(RegKeyExists(P(), HKLM, u"SOFTWARE\\Native"));
  EXPECT_EQ(RegValueExists(P(), HKLM, u"SOFTWARE\\Native", u"x"), u"KeyNotFound");
  ASSERT_TRUE(RegListSubKeys64(P(), HKLM, u"SOFTWARE", list));
  EXPECT_NE(std::find(list.begin(), list.end(), u"Native"), list.end());
  // The 64-bit view's SOFTWARE also lists Wow6432Node.
  EXPECT_NE(std::find(list.begin(), list.end(), u"Wow6432Node"), list.end());
  ASSERT_TRUE(RegListSubKeys(P(), HKLM, u"SOFTWARE", list));
  EXPECT_EQ(std::find(list.begin(), list.end(), u"Native"), list.end());

  // The default-view deletion cannot find "Native", so it answers false and leaves the 64-bit key
  // alone. Only the 64 variant removes it.
  EXPECT_FALSE(RegDeleteKeyTree(P(), HKLM, u"SOFTWARE", u"Native"));
  EXPECT_TRUE(Has(u"SOFTWARE\\Native", true));
  EXPECT_TRUE(RegDeleteKeyTree64(P(), HKLM, u"SOFTWARE", u"Native"));
  EXPECT_FALSE(Has(u"SOFTWARE\\Native", true));

  // Outside SOFTWARE both views are one key.
  Make(u"SYSTEM\\Shared", false);
  // Made in the default view, yet seen through the 64-bit view, because it lies outside SOFTWARE.
  EXPECT_TRUE(RegKeyExists64(P(), HKLM, u"SYSTEM\\Shared"));
}

TEST_F(RegTest, A32BitMachineHasOneView) {
  Make(u"SOFTWARE\\One");
  // On a machine with a single view, both variants find the same key.
  EXPECT_TRUE(RegKeyExists64(P(), HKLM, u"SOFTWARE\\One"));
  EXPECT_TRUE(RegKeyExists(P(), HKLM, u"SOFTWARE\\One"));
}

// ---- Deleting a key tree -------------------------------------------------------------

TEST_F(RegTest, AHealthyTreeGoesWithoutASingleRewrite) {
  // A nested tree under "Bad", with "a" also holding a value, next to a sibling that must survive.
  for (const char16_t* k : {u"SOFTWARE\\Bad\\a\\b\\c", u"SOFTWARE\\Bad\\a\\d", u"SOFTWARE\\Bad\\e", u"SOFTWARE\\Keep"})
    Make(k);
  m.registry.PutString(HKLM, u"SOFTWARE\\Bad\\a", u"v", u"x");
  // Parent and name form "SOFTWARE\\Bad". The parent's trailing separator is accepted.
  EXPECT_TRUE(RegDeleteKeyTree(P(), HKLM, u"SOFTWARE\\", u"Bad"));
  EXPECT_FALSE(Has(u"SOFTWARE\\Bad"));
  EXPECT_TRUE(Has(u"SOFTWARE\\Keep"));
  EXPECT_TRUE(rec.log.empty());
  // No privilege was switched on, because nothing in the tree refused.
  EXPECT_TRUE(m.system.privileges.empty());
  // Missing: false, and nothing to rewrite.
  EXPECT_FALSE(RegDeleteKeyTree(P(), HKLM, u"SOFTWARE", u"Bad"));
  EXPECT_TRUE(rec.log.empty());
}

TEST_F(RegTest, AnEmptyNameDeletesTheParentButNeverAHive) {
  Make(u"SOFTWARE\\Bad\\child");
  // With an empty name, the parent text itself is the key deleted, together with its children. Its
  // own parent stays.
  EXPECT_TRUE(RegDeleteKeyTree(P(), HKLM, u"SOFTWARE\\Bad\\", u""));
  EXPECT_FALSE(Has(u"SOFTWARE\\Bad"));
  EXPECT_TRUE(Has(u"SOFTWARE"));
  // An empty parent and an empty name would name the hive itself. The call refuses, and the hive's
  // contents are still there.
  EXPECT_FALSE(RegDeleteKeyTree(P(), HKLM, u"", u""));
  EXPECT_TRUE(Has(u"SOFTWARE\\Classes"));
}

TEST_F(RegTest, DeleteKeyTreeWhoseParentDoesNotOpenForChangeTouchesNothing) {
  Make(u"SOFTWARE\\Parent\\Bad\\child");
  Lock(u"SOFTWARE\\Parent", secs::ReadOnlySystemOwned());
  // The parent opens only for reading, so the deletion fails. No rewrite is tried on the parent,
  // and the whole tree under it stays.
  EXPECT_FALSE(RegDeleteKeyTree(P(), HKLM, u"SOFTWARE\\Parent", u"Bad"));
  EXPECT_TRUE(Has(u"SOFTWARE\\Parent\\Bad\\child"));
  EXPECT_TRUE(rec.log.empty());
}

// Sub-keys that refuse: each yields at the step its security allows.
TEST_F(RegTest, SubKeysYieldToTheirLadderStep) {
  const wstr top = u"SOFTWARE\\Bad";
  Make(top + u"\\Deny");
  Make(top + u"\\Deny\\inner");
  Make(top + u"\\NotOwned");
  Make(top + u"\\Empty");
  Lock(top + u"\\Deny", secs::DenyAllAdminOwned());
  Lock(top + u"\\NotOwned", secs::ReadOnlySystemOwned());
  Lock(top + u"\\Empty", secs::EmptyOtherOwned());
  // Each refusing sub-key yields at some step, so the whole tree goes.
  EXPECT_TRUE(RegDeleteKeyTree(P(), HKLM, u"SOFTWARE", u"Bad"));
  EXPECT_FALSE(Has(top));
  const std::string M = "MACHINE\\SOFTWARE\\Bad\\";
  // The entries follow the sub-keys in listing order: Deny, Empty, NotOwned. "inner" needs no
  // rewrite. Below the top key the ladder runs OpenToAdministrators, ResetToAdministrators, Owner,
  // then DropDacl, and stops at the first step that lets the key go.
  EXPECT_EQ(rec.log, (Log{
                         // Opened to everyone as soon as listing below it was refused.
                         "OpenToAdministrators " + M + "Deny",
                         // Nothing else helps a key owned by someone else until it is taken.
                         "OpenToAdministrators " + M + "Empty", "ResetToAdministrators " + M + "Empty", "Owner " + M + "Empty",
                         "DropDacl " + M + "Empty",
                         "OpenToAdministrators " + M + "NotOwned", "ResetToAdministrators " + M + "NotOwned",
                         "Owner " + M + "NotOwned", "DropDacl " + M + "NotOwned"}));
}

TEST_F(RegTest, AKeyThatYieldsOnlyToTakingOwnership) {
  Make(u"SOFTWARE\\Bad");
  Lock(u"SOFTWARE\\Bad", secs::ReadOnlySystemOwned());
  // The top key's ladder differs from its sub-keys' ladder. Its second step is
  // ResetToAdministratorsKeepingFlag, and it needs every step through DropDacl before the key can
  // be deleted.
  EXPECT_TRUE(RegDeleteKeyTree(P(), HKLM, u"SOFTWARE", u"Bad"));
  EXPECT_FALSE(Has(u"SOFTWARE\\Bad"));
  EXPECT_EQ(rec.log, (Log{"OpenToAdministrators MACHINE\\SOFTWARE\\Bad", "ResetToAdministratorsKeepingFlag MACHINE\\SOFTWARE\\Bad",
                          "Owner MACHINE\\SOFTWARE\\Bad", "DropDacl MACHINE\\SOFTWARE\\Bad"}));
  // Taking a key that withholds WRITE_OWNER needs the privilege switched on.
  EXPECT_EQ(m.system.privileges, std::vector<wstr>{u"SeTakeOwnershipPrivilege"});
}

TEST_F(RegTest, AKeyThatNeverYieldsIsLeftAsItWas) {
  Make(u"SOFTWARE\\Bad\\child");
  Make(u"SOFTWARE\\Sibling");
  m.registry.PutString(HKLM, u"SOFTWARE\\Bad", u"v", u"x");
  // The final true makes the key refuse every rewrite.
  Lock(u"SOFTWARE\\Bad", secs::DenyAllAdminOwned(), true);
  EXPECT_FALSE(RegDeleteKeyTree(P(), HKLM, u"SOFTWARE", u"Bad"));
  EXPECT_TRUE(Has(u"SOFTWARE\\Bad\\child"));
  EXPECT_TRUE(Has(u"SOFTWARE\\Sibling"));
  EXPECT_TRUE(m.registry.Value(HKLM, u"SOFTWARE\\Bad", u"v"));
  EXPECT_TRUE(SameSecurity(SecurityOf(u"SOFTWARE\\Bad"), secs::DenyAllAdminOwned()));
  // The ladder stops after Owner, so DropDacl is never tried. The value, the child and the
  // security checked above are all left as they were.
  EXPECT_EQ(rec.log, (Log{"OpenToAdministrators MACHINE\\SOFTWARE\\Bad", "ResetToAdministratorsKeepingFlag MACHINE\\SOFTWARE\\Bad",
                          "Owner MACHINE\\SOFTWARE\\Bad"}));
}

TEST_F(RegTest, AnUndeletableSubKeyKeepsItsParentAndFailsTheTree) {
  Make(u"SOFTWARE\\Bad\\Stuck");
  Make(u"SOFTWARE\\Bad\\Gone");
  Lock(u"SOFTWARE\\Bad\\Stuck", secs::DenyAllAdminOwned(), true);
  const SecurityInfo before = SecurityOf(u"SOFTWARE\\Bad");
  // One stuck child fails the whole tree. Its sibling "Gone" is still deleted, so the failure is
  // not all-or-nothing below the top key.
  EXPECT_FALSE(RegDeleteKeyTree(P(), HKLM, u"SOFTWARE", u"Bad"));
  EXPECT_TRUE(Has(u"SOFTWARE\\Bad\\Stuck"));
  EXPECT_FALSE(Has(u"SOFTWARE\\Bad\\Gone"));
  // The top key went through its whole ladder, survived, and has its old owner and DACL back.
  EXPECT_EQ(rec.log.back(), "DropDacl MACHINE\\SOFTWARE\\Bad");
  EXPECT_TRUE(SameSecurity(SecurityOf(u"SOFTWARE\\Bad"), before));
}

TEST_F(RegTest64, DeleteKeyTree64LaddersInThe64BitView) {
  Make(u"SOFTWARE\\Bad\\Sub", true);
  Make(u"SOFTWARE\\Bad\\Sub", false);
  // The last true puts the lock on the 64-bit view's key. The first lock also refuses every
  // rewrite.
  Lock(u"SOFTWARE\\Bad", secs::DenyAllAdminOwned(), true, true);
  Lock(u"SOFTWARE\\Bad\\Sub", secs::ReadOnlySystemOwned(), false, true);
  EXPECT_FALSE(RegDeleteKeyTree64(P(), HKLM, u"SOFTWARE", u"Bad"));
  // In the 64-bit view every entry ends in " [64]". The top key's ladder here is
  // OpenToAdministrators twice, then Owner, with no KeepingFlag step. No entry names Sub.
  EXPECT_EQ(rec.log, (Log{"OpenToAdministrators MACHINE\\SOFTWARE\\Bad [64]", "OpenToAdministrators MACHINE\\SOFTWARE\\Bad [64]",
                          "Owner MACHINE\\SOFTWARE\\Bad [64]"}));
  EXPECT_TRUE(Has(u"SOFTWARE\\Bad\\Sub", false)) << "the default view is another key";
}

// ---- Removing a value -------------------------------------------------------------------

TEST_F(RegTest, RemoveValueLadder) {
  // Each case locks the key with sec, passing guarded as Lock's third argument. It then expects
  // the removal result, whether the value is gone, and the exact rewrites logged.
  struct Case {
    const char* what;
    SecurityInfo sec;
    bool guarded;
    bool removed;
    Log log;
  };
  // Suffix added to each rewrite name to make the log entries expected below.
  const std::string K = " MACHINE\\SOFTWARE\\Run";
  const Case cases[] = {
      {"open", SecurityInfo{kSidAdministrators, false, false, {}}, false, true, {}},
      {"yields to ResetToAdministratorsKeepingFlag", secs::DenyAllAdminOwned(), false, true, {"ResetToAdministratorsKeepingFlag" + K}},
      {"yields only to OwnAndAddAdministrators", secs::ReadOnlySystemOwned(), false, true,
       {"ResetToAdministratorsKeepingFlag" + K, "Owner" + K, "AddAdministrators" + K}},
      {"never yields", secs::DenyAllAdminOwned(), true, false, {"ResetToAdministratorsKeepingFlag" + K, "Owner" + K}},
  };
  // The value ladder runs ResetToAdministratorsKeepingFlag, Owner, then AddAdministrators, and
  // stops once the value can go. Unlike the tree ladder it has no OpenToAdministrators or
  // DropDacl. In the last case it ends after Owner. "Good" must survive in every case.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    rec.log.clear();
    Make(u"SOFTWARE\\Run");
    m.registry.PutString(HKLM, u"SOFTWARE\\Run", u"Bad", u"x");
    m.registry.PutString(HKLM, u"SOFTWARE\\Run", u"Good", u"y");
    Lock(u"SOFTWARE\\Run", c.sec, c.guarded);
    EXPECT_EQ(RegRemoveValue(P(), HKLM, u"SOFTWARE\\Run", u"Bad"), c.removed);
    EXPECT_EQ(m.registry.Value(HKLM, u"SOFTWARE\\Run", u"Bad") == nullptr, c.removed);
    EXPECT_TRUE(m.registry.Value(HKLM, u"SOFTWARE\\Run", u"Good"));
    EXPECT_EQ(rec.log, c.log);
    // A key that never yielded must end with exactly the security it was locked with.
    if (c.guarded) {
      EXPECT_TRUE(SameSecurity(SecurityOf(u"SOFTWARE\\Run"), c.sec));
    }
  }
}

TEST_F(RegTest, TheValueLadderRewritesAsDescribed) {
  Make(u"SOFTWARE\\Run");
  m.registry.PutString(HKLM, u"SOFTWARE\\Run", u"Bad", u"x");
  Lock(u"SOFTWARE\\Run", secs::ReadOnlySystemOwned());
  ASSERT_TRUE(RegRemoveValue(P(), HKLM, u"SOFTWARE\\Run", u"Bad"));
  // The key stays: it has its old owner and DACL back, and was rewritten on the way.
  EXPECT_EQ(rec.restores, (Log{"Restore MACHINE\\SOFTWARE\\Run"}));
  EXPECT_TRUE(SameSecurity(SecurityOf(u"SOFTWARE\\Run"), secs::ReadOnlySystemOwned()));
  // ResetToAdministratorsKeepingFlag keeps the protected flag, and the key gets its deny back.
  rec.log.clear();
  m.registry.PutString(HKLM, u"SOFTWARE\\Run", u"Bad", u"x");
  // The true argument gives the lock the protected flag that the comment above refers to.
  Lock(u"SOFTWARE\\Run", secs::DenyAllAdminOwned(true));
  ASSERT_TRUE(RegRemoveValue(P(), HKLM, u"SOFTWARE\\Run", u"Bad"));
  EXPECT_EQ(rec.log, (Log{"ResetToAdministratorsKeepingFlag MACHINE\\SOFTWARE\\Run"}));
  // Only one rewrite was needed, and the deny is back afterwards along with the protected flag.
  EXPECT_TRUE(SameSecurity(SecurityOf(u"SOFTWARE\\Run"), secs::DenyAllAdminOwned(true)));
}

TEST_F(RegTest, RemoveValueOfTheEmptyValueToken) {
  Make(u"SOFTWARE\\E");
  m.registry.PutString(HKLM, u"SOFTWARE\\E", u" ", u"space");
  m.registry.PutString(HKLM, u"SOFTWARE\\E", u"", u"default");
  m.registry.PutString(HKLM, u"SOFTWARE\\E", u"@", u"at");
  // The token removes the value named " " first and leaves the default value for the next call.
  EXPECT_TRUE(RegRemoveValue(P(), HKLM, u"SOFTWARE\\E", kEmptyValueToken));
  EXPECT_FALSE(m.registry.Value(HKLM, u"SOFTWARE\\E", u" "));
  EXPECT_TRUE(m.registry.Value(HKLM, u"SOFTWARE\\E", u""));
  // The second call finds no " " left and removes the default value.
  EXPECT_TRUE(RegRemoveValue(P(), HKLM, u"SOFTWARE\\E", kEmptyValueToken));
  EXPECT_FALSE(m.registry.Value(HKLM, u"SOFTWARE\\E", u""));
  // A value named "@" is not the default value.
  EXPECT_FALSE(RegRemoveValue(P(), HKLM, u"SOFTWARE\\E", kEmptyValueToken));
  EXPECT_TRUE(m.registry.Value(HKLM, u"SOFTWARE\\E", u"@"));
  // A missing value and a missing key both answer false without trying a rewrite.
  EXPECT_FALSE(RegRemoveValue(P(), HKLM, u"SOFTWARE\\E", u"none"));
  EXPECT_FALSE(RegRemoveValue(P(), HKLM, u"SOFTWARE\\Absent", u"none"));
  EXPECT_TRUE(rec.log.empty());
}

TEST_F(RegTest64, RemoveValue64OpensToAdministratorsInThe64BitView) {
  Make(u"SOFTWARE\\Run", true);
  m.registry.PutString(HKLM, u"SOFTWARE\\Run", u"Bad", u"x", true);
  m.registry.PutString(HKLM, u"SOFTWARE\\Run", u"Bad", u"x", false);
  Lock(u"SOFTWARE\\Run", secs::ReadOnlySystemOwned(), false, true);
  // In the 64-bit view the value ladder starts with OpenToAdministrators, then Owner and
  // AddAdministrators. The default view's copy of the value stays.
  EXPECT_TRUE(RegRemoveValue64(P(), HKLM, u"SOFTWARE\\Run", u"Bad"));
  EXPECT_EQ(rec.log, (Log{"OpenToAdministrators MACHINE\\SOFTWARE\\Run [64]", "Owner MACHINE\\SOFTWARE\\Run [64]",
                          "AddAdministrators MACHINE\\SOFTWARE\\Run [64]"}));
  EXPECT_FALSE(m.registry.Value(HKLM, u"SOFTWARE\\Run", u"Bad", true));
  EXPECT_TRUE(m.registry.Value(HKLM, u"SOFTWARE\\Run", u"Bad", false));
}

// ---- CLSID keys ---------------------------------------------------------------------------

TEST_F(RegTest, DeleteClsidFindsItsParent) {
  // Braces included, as in every text the cases pass.
  const wstr clsid = u"{11111111-2222-3333-4444-555555555555}";
  const wstr user = sim::kSidUser;
  // The root and the text given to RegDeleteClsid, and the key that must be gone afterwards. A
  // bare CLSID, or one with leading text, lands under SOFTWARE\\Classes\\CLSID of HKLM. A text
  // holding its own path under a user is followed as written.
  struct Case {
    RawHandle root;
    wstr text;
    wstr key;  // the key that goes
  } cases[] = {
      {HKLM, clsid, u"SOFTWARE\\Classes\\CLSID\\" + clsid},
      {HKLM, u"junk" + clsid, u"SOFTWARE\\Classes\\CLSID\\" + clsid},
      {hkey::kUsers, user + u"\\SOFTWARE\\Classes\\CLSID\\" + clsid, user + u"\\SOFTWARE\\Classes\\CLSID\\" + clsid},
      {hkey::kUsers, user + u"\\SOFTWARE\\Other\\" + clsid, user + u"\\SOFTWARE\\Other\\" + clsid},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(ToUtf8(c.text));
    // A sub-key under each target means a whole tree must go, not a single key.
    Make(c.key + u"\\InprocServer32", false, c.root);
    EXPECT_EQ(RegDeleteClsid(P(), c.root, c.text), u"Found:True");
    EXPECT_FALSE(Has(c.key, false, c.root));
    // Once deleted, the same text answers "NotFound".
    EXPECT_EQ(RegDeleteClsid(P(), c.root, c.text), u"NotFound");
  }
  // "SOFTWARE" is looked for with its letter case: here the default parent applies.
  Make(user + u"\\software\\classes\\clsid\\" + clsid, false, hkey::kUsers);
  // The lowercase path is not taken as a parent, so the lookup goes under the default parent and
  // finds nothing.
  EXPECT_EQ(RegDeleteClsid(P(), hkey::kUsers, user + u"\\software\\classes\\clsid\\" + clsid), u"NotFound");
  EXPECT_TRUE(rec.log.empty());
}

TEST_F(RegTest, DeleteClsidTakesControlToOpenAndReportsAFailedTree) {
  const wstr key = u"SOFTWARE\\Classes\\CLSID\\{A}";
  Make(key + u"\\Stuck");
  Lock(key, secs::DenyAllAdminOwned());
  Lock(key + u"\\Stuck", secs::DenyAllAdminOwned(), true);
  // The first log entry is ResetToAdministrators on the CLSID key, which opens it. Deleting the
  // tree then fails on the guarded "Stuck" child, giving "Found:False".
  EXPECT_EQ(RegDeleteClsid(P(), HKLM, u"{A}"), u"Found:False");
  ASSERT_FALSE(rec.log.empty());
  EXPECT_EQ(rec.log[0], "ResetToAdministrators MACHINE\\SOFTWARE\\Classes\\CLSID\\{A}");
  // Once the CLSID key refuses every rewrite it cannot be opened, and that reads as "NotFound".
  Lock(key, secs::DenyAllAdminOwned(), true);
  EXPECT_EQ(RegDeleteClsid(P(), HKLM, u"{A}"), u"NotFound");
}

TEST_F(RegTest64, DeleteClsid64UsesTheWholeTextInThe64BitView) {
  Make(u"SOFTWARE\\Classes\\CLSID\\{B}\\x", true);
  Make(u"SOFTWARE\\Classes\\CLSID\\{B}", false);
  // The 64 variant takes the whole text as the key name, so the "junk" prefix makes it miss.
  EXPECT_EQ(RegDeleteClsid64(P(), HKLM, u"junk{B}"), u"NotFound");
  EXPECT_EQ(RegDeleteClsid64(P(), HKLM, u"{B}"), u"Found:True");
  EXPECT_FALSE(Has(u"SOFTWARE\\Classes\\CLSID\\{B}", true));
  // Only the 64-bit view's key went. The default view's key of the same name stays.
  EXPECT_TRUE(Has(u"SOFTWARE\\Classes\\CLSID\\{B}", false));
  // No control is taken before the deletion.
  Make(u"SOFTWARE\\Classes\\CLSID\\{C}", true);
  Lock(u"SOFTWARE\\Classes\\CLSID\\{C}", secs::DenyAllAdminOwned(), false, true);
  // A locked key is not opened, and no rewrite is tried, so the answer is "NotFound".
  EXPECT_EQ(RegDeleteClsid64(P(), HKLM, u"{C}"), u"NotFound");
  EXPECT_TRUE(rec.log.empty());
}

// ---- Copying ----------------------------------------------------------------------------------

TEST_F(RegTest, CopyKeyCopiesValuesAndSubKeysAndMayDeleteTheSource) {
  // The source holds a default value, a binary value, an empty binary value and a two-level
  // sub-key with a DWORD.
  const wstr src = u"SOFTWARE\\Cat\\000000000005";
  m.registry.PutString(HKLM, src, u"", u"default");
  m.registry.PutValue(HKLM, src, u"bin", RegValue{regtype::kBinary, {1, 2, 3}});
  m.registry.PutValue(HKLM, src, u"empty", RegValue{regtype::kBinary, {}});
  m.registry.PutDword(HKLM, src + u"\\sub\\deeper", u"n", 7);
  // Both paths may end in a separator. The false selects the default view, and the final true asks
  // for the source to be removed once copied.
  RegCopyKey(P(), HKLM, src + u"\\", u"SOFTWARE\\Cat\\000000000001\\", false, true);
  const wstr dst = u"SOFTWARE\\Cat\\000000000001";
  EXPECT_FALSE(Has(src));
  EXPECT_EQ(m.registry.Value(HKLM, dst, u"")->data, Sz(u"default").data);
  EXPECT_EQ(m.registry.Value(HKLM, dst, u"bin")->type, regtype::kBinary);
  EXPECT_EQ(m.registry.Value(HKLM, dst, u"bin")->data, (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_FALSE(m.registry.Value(HKLM, dst, u"empty")) << "a value without data is not copied";
  // The DWORD 7 arrives with its four bytes intact.
  EXPECT_EQ(m.registry.Value(HKLM, dst + u"\\sub\\deeper", u"n")->data, (std::vector<uint8_t>{7, 0, 0, 0}));
}

TEST_F(RegTest, CopyKeyChangesNothingItMustNot) {
  m.registry.PutString(HKLM, u"SOFTWARE\\Src", u"v", u"src");
  m.registry.PutString(HKLM, u"SOFTWARE\\Dst", u"v", u"dst");
  // An existing destination: nothing copied, nothing deleted.
  RegCopyKey(P(), HKLM, u"SOFTWARE\\Src", u"SOFTWARE\\Dst", false, true);
  // The destination kept its own data, and the source stays even though its removal was asked for.
  EXPECT_EQ(m.registry.Value(HKLM, u"SOFTWARE\\Dst", u"v")->data, Sz(u"dst").data);
  EXPECT_TRUE(Has(u"SOFTWARE\\Src"));
  // A missing source.
  RegCopyKey(P(), HKLM, u"SOFTWARE\\Absent", u"SOFTWARE\\New", false, true);
  // With no source, the destination is not even created.
  EXPECT_FALSE(Has(u"SOFTWARE\\New"));
  // A destination inside the source would never stop growing.
  RegCopyKey(P(), HKLM, u"SOFTWARE\\Src", u"SOFTWARE\\src\\Inner", false, true);
  // The inside check ignores letter case: "src\\Inner" counts as inside "Src".
  EXPECT_FALSE(Has(u"SOFTWARE\\Src\\Inner"));
  EXPECT_TRUE(Has(u"SOFTWARE\\Src"));
  // A sub-key whose name the ANSI code page cannot hold is not copied as
  // itself, so the source stays.
  Make(u"SOFTWARE\\Src\\Ключ");
  RegCopyKey(P(), HKLM, u"SOFTWARE\\Src", u"SOFTWARE\\Moved", false, true);
  // The copy still runs, and "Moved" is created. The unconvertible sub-key stays, so the source is
  // not removed.
  EXPECT_TRUE(Has(u"SOFTWARE\\Src\\Ключ"));
  EXPECT_TRUE(Has(u"SOFTWARE\\Moved"));
}

TEST_F(RegTest64, CopyKeyWorksInTheChosenView) {
  m.registry.PutString(HKLM, u"SOFTWARE\\Src", u"v", u"64", true);
  m.registry.PutString(HKLM, u"SOFTWARE\\Src", u"v", u"32", false);
  // The first true selects the 64-bit view for both the copy and the removal of the source.
  RegCopyKey(P(), HKLM, u"SOFTWARE\\Src", u"SOFTWARE\\Dst", true, true);
  EXPECT_EQ(m.registry.Value(HKLM, u"SOFTWARE\\Dst", u"v", true)->data, Sz(u"64").data);
  EXPECT_FALSE(Has(u"SOFTWARE\\Src", true));
  EXPECT_FALSE(Has(u"SOFTWARE\\Dst", false));
  EXPECT_TRUE(Has(u"SOFTWARE\\Src", false)) << "the other view's key of that name stays";
}

// ---- Faults ----------------------------------------------------------------------------------------

// Every port call of an operation fails in turn: nothing throws, every handle
// is closed, and the untouched key is never lost while the operation failed.
TEST_F(RegTest, AFaultAnywhereLeavesNoHandleOpen) {
  // Index 3 is the copy, which reports true whatever happens. The loop below singles out that
  // index.
  const std::function<bool(const Platform&)> ops[] = {
      [](const Platform& p) { return RegDeleteKeyTree(p, HKLM, u"SOFTWARE", u"Bad"); },
      [](const Platform& p) { return RegRemoveValue(p, HKLM, u"SOFTWARE\\Bad", u"v"); },
      [](const Platform& p) { return RegWriteString(p, HKLM, u"SOFTWARE\\Bad\\New", u"v", u"x", false) == u"Found:True"; },
      [](const Platform& p) {
        RegCopyKey(p, HKLM, u"SOFTWARE\\Bad", u"SOFTWARE\\Copy", false, true);
        return true;
      },
      [](const Platform& p) { return RegDeleteClsid(p, HKLM, u"SOFTWARE\\Bad\\{X}") == u"Found:True"; },
  };
  for (size_t op = 0; op < std::size(ops); ++op) {
    // For each operation, the nth port call fails with access denied, for n from 1 upward.
    for (uint64_t n = 1; n < 200; ++n) {
      SCOPED_TRACE("operation " + std::to_string(op) + ", failing call " + std::to_string(n));
      m.faults.Clear();
      // Rebuilt every pass: "Bad" with a value, plus a locked "{X}\\a" that deleting or copying
      // must work through.
      m.registry.PutString(HKLM, u"SOFTWARE\\Bad", u"v", u"x");
      m.registry.PutString(HKLM, u"SOFTWARE\\Bad\\{X}\\a", u"v", u"x");
      Lock(u"SOFTWARE\\Bad\\{X}\\a", secs::ReadOnlySystemOwned());  // readable, deleted once taken
      // Port calls counted before the run, so the run's own calls can be measured.
      const uint64_t before = m.faults.Calls();
      m.faults.FailNthCall(n, err::kAccessDenied);
      EXPECT_NO_THROW(ops[op](P()));
      EXPECT_EQ(m.registry.OpenHandles(), 0u);
      // True when the run made at least n port calls, so the injected fault really fired.
      const bool reached = m.faults.Calls() - before >= n;
      // A partial copy may leave "Copy" behind. It is checked and then deleted, so the next pass
      // starts with no destination.
      if (op == 3 && Has(u"SOFTWARE\\Copy")) {
        // A rename never loses the source's values: they are in one place or the other.
        EXPECT_TRUE(m.registry.Value(HKLM, u"SOFTWARE\\Bad", u"v") || m.registry.Value(HKLM, u"SOFTWARE\\Copy", u"v"));
        (void)RegDeleteKeyTree(P(), HKLM, u"SOFTWARE", u"Copy");
      }
      // Faults are cleared first, so the cleanup deletion cannot itself be failed.
      m.faults.Clear();
      (void)RegDeleteKeyTree(P(), HKLM, u"SOFTWARE", u"Bad");
      // Stops the loop here if cleanup failed, since every later pass assumes it starts with no
      // leftover "Bad".
      ASSERT_FALSE(Has(u"SOFTWARE\\Bad"));
      if (!reached) break;  // the operation ran out of calls before the fault: all covered
    }
  }
}

}  // namespace
}  // namespace zorva::testing
