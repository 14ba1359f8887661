// A simulated machine whose security port records every rewrite, so that a
// test can read a ladder as the list of rewrites it tried, in order, and
// apart from them every write that put an object's old descriptor back.
#pragma once
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "platform/access_forcing.h"
#include "platform/sim/sim_machine.h"

namespace zorva::testing {

// Names the rewrite that a Set call carries out, with the object and view:
// "ResetToAdministratorsKeepingFlag MACHINE\SOFTWARE\X [64]".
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
  } else if (parts == secpart::kDacl && d.size() == 1 && is(d[0], admins, ace::kGenericAll, 3)) {
    what = "OpenToAdministrators";
  } else if (parts == secpart::kDacl && d.size() == 1 && is(d[0], admins, ace::kGenericAll, 0)) {
    // The two differ only in the protected flag: ResetToAdministrators clears it.
    what = info.daclProtected ? "ResetToAdministratorsKeepingFlag" : "ResetToAdministrators";
  } else if (parts == secpart::kDacl && d.size() >= 2 && is(d[d.size() - 2], admins, ace::kFileAllAccess, 3) &&
             is(d.back(), admins, ace::kGenericAll, 0)) {
    what = "GrantAdministrators";
  } else if (parts == secpart::kDacl && !d.empty() && is(d.back(), admins, ace::kGenericAll, 0)) {
    what = "AddAdministrators";
  }
  return what + " " + ToUtf8(o.name) + (o.view64 ? " [64]" : "");
}

inline bool SameSecurity(const SecurityInfo& a, const SecurityInfo& b);

class RecordingSecurity : public SecurityPort {
 public:
  explicit RecordingSecurity(SecurityPort& inner) : inner_(inner) {}
  std::vector<std::string> log;       // the rewrites
  std::vector<std::string> restores;  // "Restore MACHINE\SOFTWARE\X [64]": an old descriptor written back

  // What an object held before the first rewrite since it was last seen
  // unchanged is its baseline; a write of exactly that is a restore.
  Result<SecurityInfo> Get(const SecObject& o) override {
    auto got = inner_.Get(o);
    if (got) {
      Track& t = tracks_[Key(o)];
      if (!t.dirty || !SameSecurity(*got, t.lastWritten)) t = Track{*got, {}, false};
    }
    return got;
  }
  Status Set(const SecObject& o, uint32_t parts, const SecurityInfo& info) override {
    auto it = tracks_.find(Key(o));
    // Writing back what was read (after a rewrite, or after one that was refused) restores.
    const bool restore = it != tracks_.end() && (parts & secpart::kDacl) &&
                         SameDacl(info, it->second.baseline) &&
                         (!(parts & secpart::kOwner) || info.owner == it->second.baseline.owner);
    if (restore) {
      restores.push_back("Restore " + ToUtf8(o.name) + (o.view64 ? " [64]" : ""));
      tracks_.erase(it);
      return inner_.Set(o, parts, info);
    }
    log.push_back(DescribeRewrite(o, parts, info));
    Status st = inner_.Set(o, parts, info);
    if (st.ok()) {  // a refused rewrite leaves the object as it was
      Track& t = tracks_[Key(o)];
      if (!t.dirty) t.lastWritten = t.baseline;
      t.dirty = true;
      if (parts & secpart::kOwner) t.lastWritten.owner = info.owner;
      if (parts & secpart::kDacl) {
        t.lastWritten.daclPresent = info.daclPresent;
        t.lastWritten.daclProtected = info.daclProtected;
        t.lastWritten.dacl = info.daclPresent ? info.dacl : std::vector<Ace>{};
      }
    }
    return st;
  }
  Result<wstr> LookupAccountSid(wview name) override { return inner_.LookupAccountSid(name); }

 private:
  struct Track {
    SecurityInfo baseline, lastWritten;
    bool dirty = false;
  };
  static std::string Key(const SecObject& o) {
    return std::to_string(int(o.kind)) + ToUtf8(Upper(o.name)) + (o.view64 ? "|64" : "") + "|" +
           std::to_string(o.process);
  }
  static bool SameDacl(const SecurityInfo& a, const SecurityInfo& b) {
    SecurityInfo x = a, y = b;
    x.owner = y.owner = u"";
    if (!x.daclPresent) x.dacl.clear();
    if (!y.daclPresent) y.dacl.clear();
    return SameSecurity(x, y);
  }
  SecurityPort& inner_;
  std::map<std::string, Track> tracks_;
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
