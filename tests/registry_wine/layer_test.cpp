// The registry layer on a whole machine: built on Linux against the
// simulation, and for Windows against the Win32 adapter, where run-wine.sh
// runs it under Wine in a 32-bit and a 64-bit prefix. The cases read what the
// layer left in the registry through the ports (RegQueryValueExW and kin).
#include <functional>

#include "tests/registry_wine/layer_fixture.h"

namespace zorva::layer {
namespace {

const wstr kEmpty = kEmptyValueToken;

std::vector<wstr> Listed(std::initializer_list<const char16_t*> names) {
  std::vector<wstr> out;
  for (auto n : names) out.emplace_back(n);
  return out;
}

// ---- Views ---------------------------------------------------------------------

TEST_F(LayerTest, AKeyMadeInThe64BitViewIsNotSeenInTheDefaultView) {
  if (!env->Is64BitMachine()) GTEST_SKIP() << "a 32-bit Windows has one view";
  machineKeys = true;
  const wstr only = base + u"\\Only64";
  // The parent in both views, the key itself only in the native one.
  if (!Make(HKLM, only, true)) GTEST_SKIP() << "writing below HKLM needs administrator rights";
  ASSERT_TRUE(Make(HKLM, base, false));
  Put(HKLM, only, u"v", RegValue{regtype::kDword, {1, 0, 0, 0}}, true);

  EXPECT_TRUE(RegKeyExists64(P(), HKLM, only));
  EXPECT_FALSE(RegKeyExists(P(), HKLM, only));
  EXPECT_EQ(RegValueExists64(P(), HKLM, only, u"v"), u"True");
  EXPECT_EQ(RegValueExists(P(), HKLM, only, u"v"), u"KeyNotFound");
  std::vector<wstr> list;
  ASSERT_TRUE(RegListSubKeys64(P(), HKLM, base, list));
  EXPECT_EQ(list, Listed({u"Only64"}));
  ASSERT_TRUE(RegListSubKeys(P(), HKLM, base + u"\\", list));
  EXPECT_TRUE(list.empty());

  // A copy made in the 64-bit view stays there too.
  RegCopyKey(P(), HKLM, only, base + u"\\Copy64", true, false);
  EXPECT_TRUE(Exists(HKLM, base + u"\\Copy64", true));
  EXPECT_FALSE(Exists(HKLM, base + u"\\Copy64", false));
  ASSERT_TRUE(Read(HKLM, base + u"\\Copy64", u"v", true));
  EXPECT_EQ(Read(HKLM, base + u"\\Copy64", u"v", true)->data, (std::vector<uint8_t>{1, 0, 0, 0}));

  // A writer makes a missing key in the default view, then writes in the view it was asked for.
  EXPECT_EQ(RegWriteString(P(), HKLM, only, u"w", u"64", true), u"Found:True");
  EXPECT_TRUE(Read(HKLM, only, u"w", true));
  EXPECT_TRUE(Exists(HKLM, only, false));
  EXPECT_FALSE(Read(HKLM, only, u"w", false));

  // Deleting in the default view misses the native key; the 64-bit form takes it.
  EXPECT_FALSE(RegDeleteKeyTree(P(), HKLM, base, u"Copy64"));
  EXPECT_TRUE(Exists(HKLM, base + u"\\Copy64", true));
  EXPECT_TRUE(RegDeleteKeyTree64(P(), HKLM, base, u"Copy64"));
  EXPECT_FALSE(Exists(HKLM, base + u"\\Copy64", true));
}

// ---- Keys whose DACL refuses us --------------------------------------------------

// Everyone denied everything, the owner still ourselves (so the DACL may be
// rewritten): each operation goes through its own ladder on a fresh key.
TEST_F(LayerTest, AKeyDenyingEveryoneGoesThroughEachLadder) {
  const wstr locked = K(u"locked");
  struct Case {
    const char* op;
    std::function<void()> run;
  };
  std::vector<wstr> list{u"stale"};
  // The layer puts the key's list back once it is done: the deny entry is
  // there again, and the test opens the key up to look at what was written.
  auto lookInside = [&] {
    EXPECT_FALSE(Exists(HKCU, locked)) << "the deny entry is back";
    SecurityInfo open;
    open.daclProtected = true;
    open.dacl = {Ace{true, ace::kGenericAll, 0, u"S-1-1-0"}};
    ASSERT_TRUE(SetSecurity(locked, secpart::kDacl, open).ok());
  };
  const Case cases[] = {
      // GrantAdministrators only appends its entries, and the deny entry
      // before them still wins: the key stays unseen (on Windows too).
      {"RegKeyExists", [&] { EXPECT_FALSE(RegKeyExists(P(), HKCU, locked)); }},
      {"RegListSubKeys",
       [&] {
         EXPECT_TRUE(RegListSubKeys(P(), HKCU, locked, list));
         EXPECT_EQ(list, Listed({u"child"}));
       }},
      {"RegListValueNames",
       [&] {
         EXPECT_TRUE(RegListValueNames(P(), HKCU, locked + u"\\", list));
         EXPECT_EQ(list, Listed({u"v"}));
       }},
      {"RegReadString", [&] { EXPECT_EQ(RegReadString(P(), HKCU, locked, u"v"), u"x"); }},
      {"RegValueExists", [&] { EXPECT_EQ(RegValueExists(P(), HKCU, locked, u"v"), u"True"); }},
      {"RegWriteString",
       [&] {
         EXPECT_EQ(RegWriteString(P(), HKCU, locked, u"w", u"new", false), u"Found:True");
         lookInside();
         auto v = Read(HKCU, locked, u"w");
         ASSERT_TRUE(v);
         EXPECT_EQ(v->data, Utf16(wview(u"new\0", 4)));
       }},
      {"RegRemoveValue",
       [&] {
         EXPECT_TRUE(RegRemoveValue(P(), HKCU, locked, u"v"));
         lookInside();
         EXPECT_FALSE(Read(HKCU, locked, u"v"));
         EXPECT_TRUE(Exists(HKCU, locked));
       }},
      {"RegDeleteKeyTree",
       [&] {
         EXPECT_TRUE(RegDeleteKeyTree(P(), HKCU, base + u"\\", u"locked"));
         EXPECT_FALSE(Exists(HKCU, locked));
         EXPECT_TRUE(Exists(HKCU, base));
       }},
  };
  SecurityInfo deny;
  deny.daclProtected = true;
  deny.dacl = {Ace{false, ace::kGenericAll, 0, u"S-1-1-0"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.op);
    PutSz(locked, u"v", u"x");
    ASSERT_TRUE(Make(HKCU, locked + u"\\child"));
    ASSERT_TRUE(SetSecurity(locked, secpart::kDacl, deny).ok());
    ASSERT_FALSE(Exists(HKCU, locked)) << "the deny entry must refuse the open";
    c.run();
    RemoveTree(P(), HKCU, locked, false);
    ASSERT_FALSE(Exists(HKCU, locked));
  }
}

// The sub-keys of a tree refuse too: each is opened to everyone before its
// own sub-keys are listed, and the whole tree goes.
TEST_F(LayerTest, ATreeWhoseKeysAllDenyEveryoneIsDeleted) {
  const wstr top = K(u"tree");
  const wstr keys[] = {top, top + u"\\a", top + u"\\a\\deep", top + u"\\b"};
  for (const wstr& k : keys) PutSz(k, u"v", u"x");
  SecurityInfo deny;
  deny.daclProtected = true;
  deny.dacl = {Ace{false, ace::kGenericAll, 0, u"S-1-1-0"}};
  // Deepest first: a refused parent would hide its children from us.
  for (auto it = std::rbegin(keys); it != std::rend(keys); ++it)
    ASSERT_TRUE(SetSecurity(*it, secpart::kDacl, deny).ok());
  EXPECT_TRUE(RegDeleteKeyTree(P(), HKCU, base, u"tree"));
  EXPECT_FALSE(Exists(HKCU, top));
}

// Owned by SYSTEM: the layer must become the owner before it may rewrite
// anything. Windows lets an administrator take ownership once
// SeTakeOwnershipPrivilege is enabled; Wine 8 refuses the owner change even
// then (and so does nothing that needs it). The key's DACL lets everyone read
// it and delete it, nothing more:
// - a value removal succeeds on Windows (OwnAndAddAdministrators) and fails
//   under Wine, where the value stays;
// - the key's deletion succeeds on both at the first attempt.
// Without DELETE in the DACL only Windows deletes the key (after
// TakeOwnership). Under Wine 8 such a key stays for good: its deletion is
// refused and no rewrite can reach it, so no test could remove it afterwards
// and that case runs only off Wine. (Wine deletes a key that we own whatever
// its DACL says: a deny of Everyone does not stop it.)
TEST_F(LayerTest, AKeyOwnedBySomeoneElseYieldsOnlyToOwnership) {
  // Making SYSTEM the owner needs the restore privilege on Windows (Wine takes any SID).
  (void)P().system.EnablePrivilege(u"SeRestorePrivilege");
  auto lock = [&](const wstr& key, uint32_t everyone) {
    PutSz(key, u"v", u"x");
    SecurityInfo sec;
    sec.owner = u"S-1-5-18";
    sec.daclProtected = true;
    sec.dacl = {Ace{true, everyone, 0, u"S-1-1-0"}};
    return SetSecurity(key, secpart::kOwner | secpart::kDacl, sec);
  };
  const wstr owned = K(u"owned");
  Status set = lock(owned, regsam::kRead | regsam::kDelete);
  if (!set.ok()) GTEST_SKIP() << "this machine lets us give the key no other owner (error " << set.code << ")";
  auto got = P().security.Get(RegistryKeyObject(u"HKCU", owned));
  ASSERT_TRUE(got.ok()) << "error " << got.error();
  ASSERT_EQ(got->owner, u"S-1-5-18");

  // Reading needs no rewrite at all.
  EXPECT_EQ(RegReadString(P(), HKCU, owned, u"v"), u"x");
  if (env->IsWine()) {
    EXPECT_FALSE(RegRemoveValue(P(), HKCU, owned, u"v"));
    EXPECT_TRUE(Read(HKCU, owned, u"v"));
  } else {
    EXPECT_TRUE(RegRemoveValue(P(), HKCU, owned, u"v"));
    EXPECT_FALSE(Read(HKCU, owned, u"v"));
  }
  EXPECT_TRUE(RegDeleteKeyTree(P(), HKCU, base, u"owned"));
  EXPECT_FALSE(Exists(HKCU, owned));

  if (env->IsWine()) return;
  const wstr readOnly = K(u"readonly");
  ASSERT_TRUE(lock(readOnly, regsam::kRead).ok());
  EXPECT_TRUE(RegDeleteKeyTree(P(), HKCU, base, u"readonly"));
  EXPECT_FALSE(Exists(HKCU, readOnly));
}

// ---- The default value -------------------------------------------------------------

TEST_F(LayerTest, TheEmptyValueTokenAnswersAndRemoves) {
  struct Case {
    const char16_t* only;  // the key's one value
    const char16_t* answer;
  } cases[] = {{u" ", u"True"}, {u"", u"True"}, {u"@", u"True"}, {u"other", u"ValueNotFound"}};
  int n = 0;
  for (const auto& c : cases) {
    const wstr key = K(u"E") + ToW(static_cast<long long>(n++));
    PutSz(key, c.only, u"v");
    EXPECT_EQ(RegValueExists(P(), HKCU, key, kEmpty), c.answer) << "only '" << ToUtf8(c.only) << "'";
    EXPECT_EQ(RegValueExists64(P(), HKCU, key, kEmpty), c.answer) << "only '" << ToUtf8(c.only) << "'";
  }
  EXPECT_EQ(RegValueExists(P(), HKCU, K(u"absent"), kEmpty), u"KeyNotFound");
  EXPECT_EQ(RegValueExists64(P(), HKCU, K(u"absent"), kEmpty), u"KeyNotFound");

  // Removal: the value named " " first, then the default value; "@" is neither.
  const wstr all = K(u"all");
  PutSz(all, u" ", u"space");
  PutSz(all, u"", u"default");
  PutSz(all, u"@", u"at");
  EXPECT_TRUE(RegRemoveValue(P(), HKCU, all, kEmpty));
  EXPECT_FALSE(Read(HKCU, all, u" "));
  EXPECT_TRUE(Read(HKCU, all, u""));
  EXPECT_TRUE(RegRemoveValue(P(), HKCU, all, kEmpty));
  EXPECT_FALSE(Read(HKCU, all, u""));
  EXPECT_FALSE(RegRemoveValue(P(), HKCU, all, kEmpty));
  EXPECT_TRUE(Read(HKCU, all, u"@"));
  EXPECT_EQ(RegValueExists(P(), HKCU, all, kEmpty), u"True") << "\"@\" still answers the token";
  EXPECT_FALSE(RegRemoveValue(P(), HKCU, K(u"absent"), kEmpty));
}

// ---- Typed writes and byte lists -------------------------------------------------------

TEST_F(LayerTest, TypedWritesStoreTheBytesTheirRulesGive) {
  struct Case {
    const char16_t* type;
    const char16_t* data;
    uint32_t storedType;
    const char* bytes;
  } cases[] = {
      {u"REG_DWORD", u"00000010", regtype::kDword, "10,00,00,00"},  // eight characters: hexadecimal
      {u"REG_DWORD", u"10", regtype::kDword, "0a,00,00,00"},        // otherwise decimal
      {u"REG_DWORD", u"-1", regtype::kDword, "ff,ff,ff,ff"},
      {u"REG_MULTI_SZ", u"a;b", regtype::kMultiSz, "61,00,00,00,62,00,00,00,00,00"},
      {u"REG_MULTI_SZ", u"a;b;", regtype::kMultiSz, "61,00,00,00,62,00,00,00,00,00"},
      {u"REG_EXPAND_SZ", u"%S", regtype::kExpandSz, "25,00,53,00,00,00"},
      {u"REG_SZ", u"\u00e9\u043a", regtype::kSz, "e9,00,3a,04,00,00"},
      {u"REG_BINARY", u"ab", regtype::kBinary, "61,00,62,00"},  // the text's characters, no NUL
  };
  const wstr key = K(u"typed");
  int n = 0;
  for (const auto& c : cases) {
    const wstr name = u"v" + ToW(static_cast<long long>(n++));
    SCOPED_TRACE(ToUtf8(c.type) + " " + ToUtf8(c.data));
    EXPECT_EQ(RegWriteTyped(P(), HKCU, key, name, c.type, c.data, false), u"Set:True");
    auto v = Read(HKCU, key, name);
    ASSERT_TRUE(v);
    EXPECT_EQ(v->type, c.storedType);
    EXPECT_EQ(Hex(v->data), c.bytes);
  }
  // The number reads back as the Explorer settings read it.
  EXPECT_EQ(RegValueToText(P(), HKCU, key, u"v0"), (std::variant<uint32_t, wstr>(uint32_t(16))));
  EXPECT_EQ(RegValueToText(P(), HKCU, key, u"v1"), (std::variant<uint32_t, wstr>(uint32_t(10))));
  EXPECT_EQ(RegWriteTyped(P(), HKCU, key, u"x", u"REG_QWORD", u"1", false), u"Set:False");
  EXPECT_FALSE(Read(HKCU, key, u"x"));
}

// The examples of regedit byte lists decode to the texts the layer documents,
// and those texts, written with their types, give back the very bytes.
TEST_F(LayerTest, HexToTextExamplesRoundTripThroughTheRegistry) {
  struct Case {
    const char16_t* list;
    const char16_t* text;
    const char16_t* type;
  } cases[] = {
      {u"25,00,53,00,00,00", u"%S", u"REG_EXPAND_SZ"},
      {u"61,00,00,00,62,00,00,00,00,00", u"a;b;", u"REG_MULTI_SZ"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(ToUtf8(c.list));
    const wstr text = RegHexToText(c.list);
    EXPECT_EQ(text, c.text);
    ASSERT_EQ(RegWriteTyped(P(), HKCU, K(u"hex"), u"v", c.type, text, false), u"Set:True");
    auto v = Read(HKCU, K(u"hex"), u"v");
    ASSERT_TRUE(v);
    EXPECT_EQ(Hex(v->data), ToUtf8(c.list));
  }
}

// ---- Copy and listing ------------------------------------------------------------------

TEST_F(LayerTest, CopyKeyOntoAnExistingDestinationChangesNothing) {
  const wstr src = K(u"src"), dst = K(u"dst");
  PutSz(src, u"v", u"src");
  PutSz(src, u"only", u"src");
  PutSz(src + u"\\sub", u"s", u"src");
  PutSz(dst, u"v", u"dst");
  RegCopyKey(P(), HKCU, src, dst + u"\\", false, true);
  std::vector<wstr> list;
  ASSERT_TRUE(RegListValueNames(P(), HKCU, dst, list));
  EXPECT_EQ(list, Listed({u"v"}));
  EXPECT_EQ(Read(HKCU, dst, u"v")->data, Utf16(wview(u"dst\0", 4)));
  ASSERT_TRUE(RegListSubKeys(P(), HKCU, dst, list));
  EXPECT_TRUE(list.empty());
  // Nor is the source deleted.
  EXPECT_TRUE(Read(HKCU, src, u"only"));
  EXPECT_TRUE(Read(HKCU, src + u"\\sub", u"s"));

  // To a new name the copy is whole, and the source goes.
  RegCopyKey(P(), HKCU, src, K(u"renamed"), false, true);
  EXPECT_FALSE(Exists(HKCU, src));
  EXPECT_EQ(Read(HKCU, K(u"renamed\\sub"), u"s")->data, Utf16(wview(u"src\0", 4)));
}

TEST_F(LayerTest, ListingAMissingKeyAnswersFalseWithAnEmptyList) {
  std::vector<wstr> list{u"stale"};
  EXPECT_FALSE(RegListSubKeys(P(), HKCU, K(u"absent"), list));
  EXPECT_TRUE(list.empty());
  list = {u"stale"};
  EXPECT_FALSE(RegListSubKeys(P(), HKCU, K(u"absent\\"), list));
  EXPECT_TRUE(list.empty());
  list = {u"stale"};
  EXPECT_FALSE(RegListValueNames(P(), HKCU, K(u"absent"), list));
  EXPECT_TRUE(list.empty());
  list = {u"stale"};
  EXPECT_FALSE(RegListSubKeys64(P(), HKCU, K(u"absent"), list));
  EXPECT_TRUE(list.empty());
  // An empty key answers true with an empty list.
  ASSERT_TRUE(Make(HKCU, K(u"empty")));
  list = {u"stale"};
  EXPECT_TRUE(RegListSubKeys(P(), HKCU, K(u"empty"), list));
  EXPECT_TRUE(list.empty());
}

}  // namespace
}  // namespace zorva::layer
