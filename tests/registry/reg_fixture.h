// A simulated machine whose security port records every rewrite, so that a
// test can read a ladder as the list of rewrites it tried, in order.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/access_forcing.h"
#include "platform/sim/sim_machine.h"

namespace zorva::testing {

// Names the rewrite that a Set call carries out, with the object and view:
// "ResetToEveryone MACHINE\SOFTWARE\X [64]".
inline std::string DescribeRewrite(const SecObject& o, uint32_t parts, const SecurityInfo& info) {
  const wstr admins = sim::kSidAdministrators;
  auto is = [](const Ace& a, wview sid, uint32_t mask, uint8_t flags) {
    return a.allow && a.sid == sid && a.mask == mask && a.flags == flags;
  };
  std::string what = "Unknown";
  const auto& d = info.dacl;
  if (parts == secpart::kOwner) {
    what = "Owner";
  } else if (parts == secpart::kDacl && !info.daclPresent) {
    what = "DropDacl";
  } else if (parts == secpart::kDacl && d.size() == 1 && is(d[0], sid::kWorld, ace::kGenericAll, 3)) {
    what = "OpenToEveryone";
  } else if (parts == secpart::kDacl && d.size() == 1 && is(d[0], sid::kWorld, ace::kGenericAll, 0)) {
    what = "ResetToEveryone";
  } else if (parts == secpart::kDacl && d.size() == 1 && is(d[0], admins, ace::kGenericAll, 0)) {
    what = "ResetToAdministrators";
  } else if (parts == secpart::kDacl && d.size() >= 2 && is(d[d.size() - 2], admins, ace::kFileAllAccess, 3) &&
             is(d.back(), admins, ace::kGenericAll, 0)) {
    what = "GrantAdministrators";
  } else if (parts == secpart::kDacl && !d.empty() && is(d.back(), admins, ace::kGenericAll, 0)) {
    what = "AddAdministrators";
  }
  return what + " " + ToUtf8(o.name) + (o.view64 ? " [64]" : "");
}

class RecordingSecurity : public SecurityPort {
 public:
  explicit RecordingSecurity(SecurityPort& inner) : inner_(inner) {}
  std::vector<std::string> log;

  Result<SecurityInfo> Get(const SecObject& o) override { return inner_.Get(o); }
  Status Set(const SecObject& o, uint32_t parts, const SecurityInfo& info) override {
    log.push_back(DescribeRewrite(o, parts, info));
    return inner_.Set(o, parts, info);
  }
  Result<wstr> LookupAccountSid(wview name) override { return inner_.LookupAccountSid(name); }

 private:
  SecurityPort& inner_;
};

// Security settings that make a key yield to some rewrites and not others
// (for an administrator's token: Everyone, Administrators, Users, the user).
namespace secs {
inline constexpr char16_t kOtherUser[] = u"S-1-5-21-7-7-7-1500";
// Everyone denied everything; Administrators own it, so may rewrite the DACL:
// yields to any rewrite that replaces the DACL, not to one that only appends.
inline SecurityInfo DenyAllAdminOwned(bool isProtected = true) {
  return SecurityInfo{sim::kSidAdministrators, true, isProtected, {Ace{false, ace::kGenericAll, 0, sid::kWorld}}};
}
// Readable by everyone, owned by SYSTEM: the DACL cannot be rewritten until
// Administrators take ownership.
inline SecurityInfo ReadOnlySystemOwned() {
  return SecurityInfo{sim::kSidSystem, true, true, {Ace{true, regsam::kRead, 0, sid::kWorld}}};
}
// Nothing granted to anyone, owned by another user.
inline SecurityInfo EmptyOtherOwned() { return SecurityInfo{kOtherUser, true, true, {}}; }
}  // namespace secs

class RegTest : public ::testing::Test {
 protected:
  explicit RegTest(bool is64 = false) : m(sim::MachineOptions{is64, u"Ann"}) {}
  void TearDown() override { EXPECT_EQ(m.registry.OpenHandles(), 0u) << "a key handle was left open"; }

  Platform P() {
    return Platform{m.files, m.registry, rec, m.processes, m.services, m.version, m.system, m.ui};
  }
  std::shared_ptr<sim::RegKeyNode> Make(wview path, bool view64 = false, RawHandle root = hkey::kLocalMachine) {
    return m.registry.Make(root, path, view64);
  }
  bool Has(wview path, bool view64 = false, RawHandle root = hkey::kLocalMachine) {
    return m.registry.Node(root, path, view64) != nullptr;
  }
  // Gives an existing key the security; `guarded` makes it refuse every rewrite.
  void Lock(wview path, const SecurityInfo& sec, bool guarded = false, bool view64 = false,
            RawHandle root = hkey::kLocalMachine) {
    auto node = m.registry.Node(root, path, view64);
    ASSERT_TRUE(node) << ToUtf8(path);
    node->security = sec;
    node->guarded = guarded;
  }
  SecurityInfo SecurityOf(wview path, bool view64 = false, RawHandle root = hkey::kLocalMachine) {
    auto node = m.registry.Node(root, path, view64);
    return node ? node->security : SecurityInfo{};
  }

  sim::SimMachine m;
  RecordingSecurity rec{m.security};
};

inline bool SameSecurity(const SecurityInfo& a, const SecurityInfo& b) {
  if (a.owner != b.owner || a.daclPresent != b.daclPresent || a.daclProtected != b.daclProtected) return false;
  if (a.dacl.size() != b.dacl.size()) return false;
  for (size_t i = 0; i < a.dacl.size(); ++i) {
    const Ace &x = a.dacl[i], &y = b.dacl[i];
    if (x.allow != y.allow || x.mask != y.mask || x.flags != y.flags || x.sid != y.sid) return false;
  }
  return true;
}

}  // namespace zorva::testing
