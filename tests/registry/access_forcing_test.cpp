// Access forcing on the simulated machine: the three rewrites leave exactly
// the DACL they promise on every kind of object, and a rewrite that cannot be
// applied changes nothing and raises nothing.
#include <gtest/gtest.h>

#include "platform/access_forcing.h"
#include "tests/registry/reg_fixture.h"

namespace zorva::testing {
namespace {

using sim::kSidAdministrators;
using sim::kSidSystem;
using sim::kSidUsers;

// Spellings are folded without regard to case onto the four names the security facility takes.
// Short, long and bare forms are all accepted, and "USER" and "Users" count as well.
TEST(SecurityRootName, RecognisesEveryRootSpelling) {
  struct Case {
    const char16_t* spelling;
    const char16_t* name;
  } cases[] = {
      {u"HKLM", u"MACHINE"},          {u"hklm", u"MACHINE"},
      {u"HKEY_LOCAL_MACHINE", u"MACHINE"}, {u"LOCAL_MACHINE", u"MACHINE"},
      {u"MACHINE", u"MACHINE"},       {u"HKU", u"USERS"},
      {u"HKEY_USERS", u"USERS"},      {u"Users", u"USERS"},
      {u"HKCU", u"CURRENT_USER"},     {u"HKEY_CURRENT_USER", u"CURRENT_USER"},
      {u"CURRENT_USER", u"CURRENT_USER"}, {u"USER", u"CURRENT_USER"},
      {u"HKCR", u"CLASSES_ROOT"},     {u"HKEY_CLASSES_ROOT", u"CLASSES_ROOT"},
      {u"CLASSES_ROOT", u"CLASSES_ROOT"},
      // Not a root the security facility can name.
      {u"HKEY_HKLM", u""},            {u"HKCC", u""},
      {u"HKEY_CURRENT_CONFIG", u""},  {u"HKEY_PERFORMANCE_DATA", u""},
      {u"", u""},                     {u"HKLMX", u""},
      {u"SOFTWARE", u""},
  };
  // Any spelling outside the list maps to the empty string, including the empty spelling.
  for (const auto& c : cases) EXPECT_EQ(SecurityRootName(c.spelling), wstr(c.name)) << ToUtf8(c.spelling);
}

TEST(RegistryKeyObject, NamesTheKeyAsTheSecurityFacilityTakesIt) {
  // The one-string form splits the root from the path and returns an empty result when no known
  // root comes before a backslash. Its second argument sets view64.
  auto o = RegistryKeyObject(u"HKLM\\SOFTWARE\\Bad", true);
  ASSERT_TRUE(o);
  EXPECT_EQ(o->kind, SecObjectKind::RegistryKey);
  EXPECT_EQ(o->name, u"MACHINE\\SOFTWARE\\Bad");
  EXPECT_TRUE(o->view64);
  // A trailing backslash is dropped from the name.
  EXPECT_EQ(RegistryKeyObject(u"HKEY_USERS\\S-1-5-21-1\\Software\\")->name, u"USERS\\S-1-5-21-1\\Software");
  EXPECT_EQ(RegistryKeyObject(u"HKCU")->name, u"CURRENT_USER");
  EXPECT_FALSE(RegistryKeyObject(u"C:\\Windows\\bad.dll"));
  // No separator after the root, so it is not recognised as a key.
  EXPECT_FALSE(RegistryKeyObject(u"HKLMSOFTWARE"));

  // The three-argument form returns the object directly, and an empty path leaves only the root
  // name.
  EXPECT_EQ(RegistryKeyObject(u"HKEY_CLASSES_ROOT", u"CLSID\\{1}", false).name, u"CLASSES_ROOT\\CLSID\\{1}");
  EXPECT_EQ(RegistryKeyObject(u"HKEY_LOCAL_MACHINE", u"", false).name, u"MACHINE");
  // An unknown root names no key at all.
  EXPECT_EQ(SecurityRootName(RegistryKeyObject(u"HKEY_DYN_DATA", u"X", false).name), u"");
}

// A DACL with something of everything, protected.
SecurityInfo Mixed() {
  // Owner Administrators and a protected DACL holding five entries: two deny entries and three
  // allow entries, with various masks, flags and SIDs. Two of the entries are for Administrators.
  return SecurityInfo{kSidAdministrators, true, true,
                      {Ace{false, 0x00010000, 0, u"S-1-5-32-546"}, Ace{true, regsam::kRead, 0, kSidAdministrators},
                       Ace{true, regsam::kAllAccess, 2, kSidSystem}, Ace{false, 0x2, 3, kSidAdministrators},
                       Ace{true, regsam::kRead, 2, kSidUsers}}};
}

// apply is the rewrite under test. expect builds, from the descriptor present before, the
// descriptor it must leave.
struct RewriteCase {
  const char* name;
  void (*apply)(const Platform&, const SecObject&);
  SecurityInfo (*expect)(const SecurityInfo& before);
};

const RewriteCase kRewrites[] = {
    {"OpenToAdministrators", OpenToAdministrators,
     [](const SecurityInfo& b) {
       // The whole DACL becomes one Administrators entry, while the owner and the protected flag
       // are kept.
       return SecurityInfo{b.owner, true, b.daclProtected, {Ace{true, 0x10000000, 3, kSidAdministrators}}};
     }},
    {"GrantAdministrators", GrantAdministrators,
     [](const SecurityInfo& b) {
       // Protection is cleared. Entries for other SIDs are kept in order, and the two
       // Administrators entries are replaced by two appended ones. From Mixed that is 3 kept plus
       // 2 appended, 5 in all.
       SecurityInfo s{b.owner, true, false, {}};
       for (const Ace& a : b.dacl)
         if (a.sid != kSidAdministrators) s.dacl.push_back(a);
       s.dacl.push_back(Ace{true, 0x1F01FF, 3, kSidAdministrators});
       s.dacl.push_back(Ace{true, 0x10000000, 0, kSidAdministrators});
       return s;
     }},
    {"DropDacl", DropDacl, [](const SecurityInfo& b) { return SecurityInfo{b.owner, false, false, {}}; }},
};

class AccessForcing : public RegTest {
 protected:
  AccessForcing() : RegTest(true) {}
};

// A key exists in both registry views, and each rewrite must touch only the view its object names.
TEST_F(AccessForcing, EachRewriteLeavesItsDaclOnAKeyInTheViewItNames) {
  Make(u"SOFTWARE\\Target", false);
  Make(u"SOFTWARE\\Target", true);
  for (const auto& r : kRewrites) {
    for (bool view64 : {false, true}) {
      SCOPED_TRACE(std::string(r.name) + (view64 ? " 64" : " default"));
      // Both views are reset to Mixed before every pass, so each pass starts from the same state.
      Lock(u"SOFTWARE\\Target", Mixed(), false, view64);
      Lock(u"SOFTWARE\\Target", Mixed(), false, !view64);
      // The third argument chooses the view.
      r.apply(P(), RegistryKeyObject(u"HKEY_LOCAL_MACHINE", u"SOFTWARE\\Target", view64));
      EXPECT_TRUE(SameSecurity(SecurityOf(u"SOFTWARE\\Target", view64), r.expect(Mixed())));
      EXPECT_TRUE(SameSecurity(SecurityOf(u"SOFTWARE\\Target", !view64), Mixed())) << "the other view changed";
    }
  }
}

// The same three rewrites must give the same DACLs on a file, a folder, a service and a process.
TEST_F(AccessForcing, EachRewriteLeavesItsDaclOnFilesFoldersServicesAndProcesses) {
  m.files.PutFile(u"C:\\bad.dll", "MZ");
  m.files.MakeDirs(u"C:\\BadDir");
  // The service is stored as BADSVC but addressed below as BadSvc, and the rewrite is still
  // expected to reach it.
  m.services.All()[u"BADSVC"] = sim::SimService{};
  uint32_t pid = m.processes.Start(u"C:\\bad.exe");
  // The process object is built from an open handle, which is closed at the end.
  auto h = m.processes.OpenProcess(pid, 0x1F0FFF);
  ASSERT_TRUE(h.ok());
  const SecObject objects[] = {FileObject(u"C:\\bad.dll"), FileObject(u"C:\\BadDir"), ServiceObject(u"BadSvc"),
                               ProcessObject(*h)};
  for (const auto& r : kRewrites) {
    for (const auto& o : objects) {
      SCOPED_TRACE(std::string(r.name) + " " + ToUtf8(o.name));
      // Owner and DACL are set to Mixed together before each rewrite.
      ASSERT_TRUE(m.security.Set(o, secpart::kOwner | secpart::kDacl, Mixed()).ok());
      r.apply(P(), o);
      auto after = m.security.Get(o);
      ASSERT_TRUE(after.ok());
      EXPECT_TRUE(SameSecurity(*after, r.expect(Mixed())));
    }
  }
  m.processes.CloseProcess(*h);
}

TEST_F(AccessForcing, OpenToAdministratorsOpensARefusingKeyAndKeepsTheProtectedFlag) {
  Make(u"SOFTWARE\\Locked");
  // The key refuses everyone, including its Administrators owner, so even a read open is denied
  // first.
  Lock(u"SOFTWARE\\Locked", secs::DenyAllAdminOwned(true));
  EXPECT_EQ(m.registry.OpenKey(hkey::kLocalMachine, u"SOFTWARE\\Locked", regsam::kRead).error(), err::kAccessDenied);
  // After the rewrite, an all-access open succeeds and the protected flag is unchanged.
  OpenToAdministrators(P(), *RegistryKeyObject(u"HKLM\\SOFTWARE\\Locked"));
  auto k = m.registry.OpenKey(hkey::kLocalMachine, u"SOFTWARE\\Locked", regsam::kAllAccess);
  ASSERT_TRUE(k.ok());
  m.registry.CloseKey(*k);
  EXPECT_TRUE(SecurityOf(u"SOFTWARE\\Locked").daclProtected);
}

TEST_F(AccessForcing, OpenToAdministratorsStillWritesWhereTheDaclCannotBeRead) {
  // WRITE_DAC without READ_CONTROL: the old DACL cannot be read, the new one can be written.
  Make(u"SOFTWARE\\WriteOnly");
  Lock(u"SOFTWARE\\WriteOnly", SecurityInfo{kSidSystem, true, true, {Ace{true, regsam::kWriteDac, 0, sid::kWorld}}});
  OpenToAdministrators(P(), *RegistryKeyObject(u"HKLM\\SOFTWARE\\WriteOnly"));
  // The old DACL cannot be read, so the expected result has the single Administrators entry and
  // the protected flag cleared, unlike the readable case above.
  EXPECT_TRUE(SameSecurity(SecurityOf(u"SOFTWARE\\WriteOnly"),
                           SecurityInfo{kSidSystem, true, false, {Ace{true, 0x10000000, 3, kSidAdministrators}}}));
}

TEST_F(AccessForcing, ARewriteThatCannotBeAppliedChangesNothing) {
  Make(u"SOFTWARE\\Guarded");
  // One key denies all to its Administrators owner. The other is read-only and owned by SYSTEM, so
  // no rewrite can change either.
  Lock(u"SOFTWARE\\Guarded", secs::DenyAllAdminOwned(), true);
  Make(u"SOFTWARE\\NotOwned");
  Lock(u"SOFTWARE\\NotOwned", secs::ReadOnlySystemOwned());
  m.files.PutFile(u"C:\\keep.txt", "x");
  const wstr keys[] = {u"SOFTWARE\\Guarded", u"SOFTWARE\\NotOwned"};
  for (const auto& r : kRewrites) {
    SCOPED_TRACE(r.name);
    for (const wstr& k : keys) {
      const SecurityInfo before = SecurityOf(k);
      // The descriptor is read before and after, and the two must be equal.
      r.apply(P(), RegistryKeyObject(u"HKLM", k, false));
      EXPECT_TRUE(SameSecurity(SecurityOf(k), before)) << ToUtf8(k);
    }
    // Missing objects of every kind: nothing is created, nothing thrown.
    r.apply(P(), RegistryKeyObject(u"HKLM", u"SOFTWARE\\Absent", false));
    // An unknown root and absent objects of each kind may neither throw nor be created.
    r.apply(P(), RegistryKeyObject(u"HKEY_DYN_DATA", u"X", false));
    r.apply(P(), FileObject(u"C:\\absent.txt"));
    r.apply(P(), ServiceObject(u"NoSuchService"));
    EXPECT_FALSE(Has(u"SOFTWARE\\Absent"));
    EXPECT_FALSE(m.files.Exists(u"C:\\absent.txt"));
  }
}

TEST_F(AccessForcing, GrantAdministratorsNeedsTheGroupAndTheOldDacl) {
  Make(u"SOFTWARE\\Target");
  Lock(u"SOFTWARE\\Target", Mixed());
  const SecObject key = *RegistryKeyObject(u"HKLM\\SOFTWARE\\Target");
  // The account lookup fails once, so GrantAdministrators changes nothing.
  m.faults.Fail("Security.LookupAccountSid", 1332, 0, 1);
  GrantAdministrators(P(), key);
  EXPECT_TRUE(SameSecurity(SecurityOf(u"SOFTWARE\\Target"), Mixed()));
  // Reading the old descriptor fails once, with the same result: nothing is written.
  m.faults.Fail("Security.Get", err::kAccessDenied, 0, 1);
  GrantAdministrators(P(), key);
  EXPECT_TRUE(SameSecurity(SecurityOf(u"SOFTWARE\\Target"), Mixed()));
  // Neither failed attempt left an entry in the recorder's log.
  EXPECT_EQ(rec.log.size(), 0u);
  // A DACL that denies Everyone first still refuses after the entries are appended.
  Lock(u"SOFTWARE\\Target", secs::DenyAllAdminOwned());
  // The Administrators entries are appended after a deny for everyone, which comes first and still
  // wins.
  GrantAdministrators(P(), key);
  EXPECT_EQ(m.registry.OpenKey(hkey::kLocalMachine, u"SOFTWARE\\Target", regsam::kRead).error(), err::kAccessDenied);
}

TEST_F(AccessForcing, OwnersChangeOnlyAsAnAdministratorsTokenAllows) {
  Make(u"SOFTWARE\\NotOwned");
  Lock(u"SOFTWARE\\NotOwned", secs::ReadOnlySystemOwned());
  const SecObject key = *RegistryKeyObject(u"HKLM\\SOFTWARE\\NotOwned");
  SecurityInfo admins{kSidAdministrators, true, false, {}};
  // The DACL withholds WRITE_OWNER: only the enabled take-ownership privilege gives it.
  EXPECT_EQ(m.security.Set(key, secpart::kOwner, admins).code, err::kAccessDenied);
  ASSERT_TRUE(m.system.EnablePrivilege(u"SeTakeOwnershipPrivilege").ok());
  EXPECT_TRUE(m.security.Set(key, secpart::kOwner, admins).ok());
  // A SID outside the token becomes an owner only while restoring is enabled.
  SecurityInfo system{kSidSystem, true, false, {}};
  // Even with take-ownership enabled, SYSTEM cannot be made owner yet.
  EXPECT_EQ(m.security.Set(key, secpart::kOwner, system).code, 1307u);  // ERROR_INVALID_OWNER
  ASSERT_TRUE(m.system.EnablePrivilege(u"SeRestorePrivilege").ok());
  EXPECT_TRUE(m.security.Set(key, secpart::kOwner, system).ok());
}

// ---- Putting the old descriptor back ------------------------------------------

// Every kind of object, every rewrite (and an owner change on top): what an
// AccessRestore kept comes back whole, owner included; Dismiss leaves the
// rewrite; a missing object is neither read nor written.
TEST_F(AccessForcing, AccessRestorePutsBackOwnerAndDaclOnEveryKind) {
  // An AccessRestore reads the descriptor when constructed and writes it back when destroyed,
  // unless Dismiss is called.
  Make(u"SOFTWARE\\Target", true);
  m.files.PutFile(u"C:\\bad.dll", "MZ");
  m.files.MakeDirs(u"C:\\BadDir");
  m.services.All()[u"BADSVC"] = sim::SimService{};
  uint32_t pid = m.processes.Start(u"C:\\bad.exe");
  auto h = m.processes.OpenProcess(pid, 0x1F0FFF);
  ASSERT_TRUE(h.ok());
  const SecObject objects[] = {RegistryKeyObject(u"HKLM", u"SOFTWARE\\Target", true), FileObject(u"C:\\bad.dll"),
                               FileObject(u"C:\\BadDir"), ServiceObject(u"BadSvc"), ProcessObject(*h)};
  // Owned by SYSTEM, then taken by Administrators before the rewrite.
  ASSERT_TRUE(m.system.EnablePrivilege(u"SeTakeOwnershipPrivilege").ok());
  ASSERT_TRUE(m.system.EnablePrivilege(u"SeRestorePrivilege").ok());
  SecurityInfo before = Mixed();
  // The state to restore: Mixed's DACL owned by SYSTEM.
  before.owner = kSidSystem;
  const SecurityInfo expected = before;
  SecurityInfo admins;
  admins.owner = kSidAdministrators;
  SecurityInfo system;
  system.owner = kSidSystem;
  for (const auto& r : kRewrites) {
    for (const auto& o : objects) {
      SCOPED_TRACE(std::string(r.name) + " " + ToUtf8(o.name));
      // Owner, DACL, then the owner that takes our rights away, one at a time.
      ASSERT_TRUE(m.security.Set(o, secpart::kOwner, admins).ok());
      ASSERT_TRUE(m.security.Set(o, secpart::kDacl, before).ok());
      ASSERT_TRUE(m.security.Set(o, secpart::kOwner, system).ok());
      {
        // The object is captured while owned by SYSTEM. The owner change and the rewrite inside
        // the block must both be undone when kept is destroyed.
        AccessRestore kept(P(), o);
        ASSERT_TRUE(m.security.Set(o, secpart::kOwner, admins).ok());
        r.apply(P(), o);
      }
      auto after = m.security.Get(o);
      ASSERT_TRUE(after.ok());
      EXPECT_TRUE(SameSecurity(*after, expected));
      {
        AccessRestore kept(P(), o);
        ASSERT_TRUE(m.security.Set(o, secpart::kOwner, admins).ok());
        r.apply(P(), o);
        // After Dismiss the rewrite and the Administrators owner stay, so the descriptor differs
        // from expected.
        kept.Dismiss();
      }
      after = m.security.Get(o);
      ASSERT_TRUE(after.ok());
      EXPECT_FALSE(SameSecurity(*after, expected)) << "a dismissed restore wrote back";
    }
  }
  m.processes.CloseProcess(*h);
  // The log and restore records are cleared so that only the two missing objects below are
  // measured.
  rec.log.clear();
  rec.restores.clear();
  {
    AccessRestore missing(P(), FileObject(u"C:\\absent.txt"));
    AccessRestore noService(P(), ServiceObject(u"NoSuchService"));
  }
  // Neither missing object was read or written, and no file was created.
  EXPECT_TRUE(rec.log.empty());
  EXPECT_TRUE(rec.restores.empty());
  EXPECT_FALSE(m.files.Exists(u"C:\\absent.txt"));
}

// A descriptor that could not be read cannot come back as it was: the
// object is left to Administrators and SYSTEM alone, never open to all.
TEST_F(AccessForcing, AnUnreadableDescriptorIsClosedToAdministratorsAndSystem) {
  Make(u"SOFTWARE\\WriteOnly");
  Lock(u"SOFTWARE\\WriteOnly", SecurityInfo{kSidSystem, true, true, {Ace{true, regsam::kWriteDac, 0, sid::kWorld}}});
  const SecObject key = *RegistryKeyObject(u"HKLM\\SOFTWARE\\WriteOnly");
  {
    // The key's DACL grants only write access to the DACL, so kept cannot read the descriptor.
    AccessRestore kept(P(), key);
    DropDacl(P(), key);
  }
  // The owner stays SYSTEM, and the DACL holds one entry each for Administrators and SYSTEM,
  // unprotected.
  EXPECT_TRUE(SameSecurity(SecurityOf(u"SOFTWARE\\WriteOnly"),
                           SecurityInfo{kSidSystem, true, false,
                                        {Ace{true, 0x10000000, 0, kSidAdministrators},
                                         Ace{true, 0x10000000, 0, kSidSystem}}}));
}

}  // namespace
}  // namespace zorva::testing
