// Access rewrites are put back. Each row plants an object with an owner and a
// DACL of its own, makes Zorva act on it in a way that rewrites its security
// and leaves it in place (the stop, the delete or the move fails, a value is
// set on a key that stays, a replacement waits for the boot), and states what
// must hold afterwards: the object's owner, DACL and protected flag as they
// were, and that the rewrite did happen (else the row would prove nothing).
// Two rows hold the other side: a service whose first stop is allowed is
// never rewritten at all.
#include <gtest/gtest.h>

#include <functional>

#include "app/ufrmMain.h"
#include "files/move_delete.h"
#include "files/streams.h"
#include "processes/uProcessUtils.h"
#include "processes/uServiceUtils.h"
#include "registry/uRegUtils.h"
#include "tests/registry/reg_fixture.h"

namespace zorva::testing {
namespace {

constexpr RawHandle HKLM = hkey::kLocalMachine;
constexpr char16_t kRunFolder[] = u"C:\\_Zorva\\MovedFiles\\12312010_235959";

// Owned by Administrators (so the first rewrite of the DACL goes through),
// full control for the user who runs the unwanted software, read for
// Administrators, inheritance blocked.
SecurityInfo AdminOwned(uint32_t all, uint32_t read) {
  return SecurityInfo{sim::kSidAdministrators, true, true,
                      {Ace{true, all, 0, secs::kOtherUser}, Ace{true, read, 0, sim::kSidAdministrators}}};
}
// Owned by another user, who alone may change it: nothing but taking
// ownership gets through, so the owner must come back too.
SecurityInfo OtherOwned(uint32_t all, uint32_t read) {
  return SecurityInfo{secs::kOtherUser, true, true,
                      {Ace{true, all, 0, secs::kOtherUser}, Ace{true, read, 0, sim::kSidAdministrators}}};
}
const SecurityInfo kKeyPlant = AdminOwned(regsam::kAllAccess, regsam::kRead);
const SecurityInfo kKeyOtherPlant = OtherOwned(regsam::kAllAccess, regsam::kRead);
const SecurityInfo kFilePlant = AdminOwned(0x001F01FF, 0x00120089);
const SecurityInfo kServicePlant = AdminOwned(0x000F01FF, 0x00020000 | 0x0004);  // READ_CONTROL | QUERY_STATUS
const SecurityInfo kProcessPlant = AdminOwned(0x001F0FFF, 0x00020000 | 0x1000);  // READ_CONTROL | QUERY_LIMITED

SecObject KeyObject(wview path, bool view64 = false) { return RegistryKeyObject(u"HKLM", path, view64); }

// A form whose security port records each rewrite and each restore.
struct World {
  World() {
    form.FormCreate();
    form.runFolder = kRunFolder;
    rec.log.clear();
    rec.restores.clear();
  }
  SecurityInfo Of(const SecObject& o) {
    auto got = m.security.Get(o);
    EXPECT_TRUE(got.ok()) << "error " << got.error();
    return got ? *got : SecurityInfo{};
  }
  void Plant(const SecObject& o, const SecurityInfo& sec) {
    (void)m.system.EnablePrivilege(u"SeRestorePrivilege");  // another user as owner
    ASSERT_TRUE(m.security.Set(o, secpart::kOwner | secpart::kDacl, sec).ok());
    m.system.privileges.clear();
  }
  // The rewrites (not the restores) that named this object.
  std::vector<std::string> RewritesOf(const SecObject& o) {
    std::vector<std::string> out;
    const std::string tail = " " + ToUtf8(o.name) + (o.view64 ? " [64]" : "");
    for (const auto& l : rec.log)
      if (l.size() > tail.size() && l.compare(l.size() - tail.size(), tail.size(), tail) == 0) out.push_back(l);
    return out;
  }

  sim::SimMachine m{sim::MachineOptions{}};
  RecordingSecurity rec{m.security};
  Platform plat{m.files, m.registry, rec, m.processes, m.services, m.version, m.system, m.ui};
  TfrmMain form{plat};
};

struct Row {
  const char* name;
  // Plants the object and returns it, as the security port names it.
  std::function<SecObject(World&)> plant;
  std::function<void(World&)> act;
  const SecurityInfo* expected;  // what the object holds afterwards
  bool rewritten;                // whether a rewrite must have happened on the way
};

sim::SimStopPlan IgnoresStop() {
  ServiceStatus running{};
  running.state = svcstate::kRunning;
  return sim::SimStopPlan{true, {running}};
}

const Row kRows[] = {
    {"a service that will not stop, refused at first",
     [](World& w) {
       w.m.services.Add(u"BadSvc", svcstate::kRunning, IgnoresStop());
       w.Plant(ServiceObject(u"BadSvc"), kServicePlant);
       w.m.faults.Fail("Services.Control", err::kAccessDenied);
       return ServiceObject(u"BadSvc");
     },
     [](World& w) {
       EXPECT_EQ(StopService(w.form, u"", u"BadSvc"), u"Error: Unable to stop service BadSvc!");
       (void)RemoveService(w.form, u"BadSvc");
     },
     &kServicePlant, true},
    {"a service that will not stop, its first stop allowed",
     [](World& w) {
       w.m.services.Add(u"BadSvc", svcstate::kRunning, IgnoresStop());
       w.Plant(ServiceObject(u"BadSvc"), kServicePlant);
       return ServiceObject(u"BadSvc");
     },
     [](World& w) {
       EXPECT_EQ(StopService(w.form, u"", u"BadSvc"), u"Error: Unable to stop service BadSvc!");
       (void)RemoveService(w.form, u"BadSvc");
     },
     &kServicePlant, false},
    {"a service that stops at the first try",
     [](World& w) {
       w.m.services.Add(u"GoodSvc", svcstate::kRunning);
       w.Plant(ServiceObject(u"GoodSvc"), kServicePlant);
       return ServiceObject(u"GoodSvc");
     },
     [](World& w) { EXPECT_EQ(StopService(w.form, u"", u"GoodSvc"), u"Service GoodSvc stopped successfully!"); },
     &kServicePlant, false},
    {"a key whose delete is refused after forcing (owner taken on the way)",
     [](World& w) {
       w.m.registry.Make(HKLM, u"SOFTWARE\\Bad");
       w.m.registry.Node(HKLM, u"SOFTWARE\\Bad")->security = kKeyOtherPlant;
       w.m.faults.Fail("Registry.DeleteKey", err::kAccessDenied);
       return KeyObject(u"SOFTWARE\\Bad");
     },
     [](World& w) {
       EXPECT_FALSE(RegDeleteKeyTree(w.plat, HKLM, u"SOFTWARE", u"Bad"));
       EXPECT_TRUE(w.m.registry.Node(HKLM, u"SOFTWARE\\Bad"));
     },
     &kKeyOtherPlant, true},
    {"a key whose delete is refused after forcing, in the 64-bit form",
     [](World& w) {
       w.m.registry.Make(HKLM, u"SOFTWARE\\Bad");
       w.m.registry.Node(HKLM, u"SOFTWARE\\Bad")->security = kKeyPlant;
       w.m.faults.Fail("Registry.DeleteKey", err::kAccessDenied);
       return KeyObject(u"SOFTWARE\\Bad", true);
     },
     [](World& w) { EXPECT_FALSE(RegDeleteKeyTree64(w.plat, HKLM, u"SOFTWARE", u"Bad")); },
     &kKeyPlant, true},
    {"a value set on a key that stays",
     [](World& w) {
       w.m.registry.Make(HKLM, u"SOFTWARE\\Run");
       w.m.registry.Node(HKLM, u"SOFTWARE\\Run")->security = kKeyPlant;
       return KeyObject(u"SOFTWARE\\Run");
     },
     [](World& w) {
       EXPECT_EQ(RegWriteString(w.plat, HKLM, u"SOFTWARE\\Run", u"v", u"x", false), u"Found:True");
       EXPECT_TRUE(w.m.registry.Value(HKLM, u"SOFTWARE\\Run", u"v"));
     },
     &kKeyPlant, true},
    {"a value removed from a key that stays",
     [](World& w) {
       w.m.registry.PutString(HKLM, u"SOFTWARE\\Run", u"Bad", u"x");
       w.m.registry.Node(HKLM, u"SOFTWARE\\Run")->security = kKeyOtherPlant;
       return KeyObject(u"SOFTWARE\\Run");
     },
     [](World& w) {
       EXPECT_TRUE(RegRemoveValue(w.plat, HKLM, u"SOFTWARE\\Run", u"Bad"));
       EXPECT_FALSE(w.m.registry.Value(HKLM, u"SOFTWARE\\Run", u"Bad"));
     },
     &kKeyOtherPlant, true},
    {"a /REPLACE target left for the boot",
     [](World& w) {
       w.m.files.PutFile(u"C:\\Windows\\hosts", "127.0.0.1 bad.example");
       w.m.files.PutFile(u"C:\\clean\\hosts", "127.0.0.1 localhost");
       w.m.files.SetLocked(u"C:\\Windows\\hosts", true);
       w.Plant(FileObject(u"C:\\Windows\\hosts"), kFilePlant);
       return FileObject(u"C:\\Windows\\hosts");
     },
     [](World& w) {
       ReplaceFile(w.form, u"C:\\Windows\\hosts", u"C:\\clean\\hosts");
       EXPECT_TRUE(w.form.replacePending);
     },
     &kFilePlant, true},
    {"a file whose move fails after forcing",
     [](World& w) {
       w.m.files.PutFile(u"C:\\bad\\evil.exe", "MZ");
       w.m.files.SetLocked(u"C:\\bad\\evil.exe", true);
       w.Plant(FileObject(u"C:\\bad\\evil.exe"), kFilePlant);
       return FileObject(u"C:\\bad\\evil.exe");
     },
     [](World& w) {
       MoveFileAndReport(w.form, u"C:\\bad\\evil.exe", false);
       EXPECT_EQ(w.m.files.Bytes(u"C:\\bad\\evil.exe"), (std::vector<uint8_t>{'M', 'Z'}));
     },
     &kFilePlant, true},
    {"a folder whose delete fails after forcing",
     [](World& w) {
       w.m.files.PutFile(u"C:\\BadDir\\held.dll", "MZ");
       w.m.files.SetLocked(u"C:\\BadDir\\held.dll", true);
       w.Plant(FileObject(u"C:\\BadDir"), kFilePlant);
       return FileObject(u"C:\\BadDir");
     },
     [](World& w) {
       MoveFolderAndReport(w.form, u"C:\\BadDir", true);
       EXPECT_TRUE(w.m.files.Exists(u"C:\\BadDir\\held.dll"));
     },
     &kFilePlant, true},
};

TEST(AccessRestore, WhatSurvivesKeepsItsOldDescriptor) {
  for (const Row& r : kRows) {
    SCOPED_TRACE(r.name);
    World w;
    const SecObject object = r.plant(w);
    r.act(w);
    w.m.faults.Clear();
    EXPECT_TRUE(SameSecurity(w.Of(object), *r.expected));
    EXPECT_EQ(!w.RewritesOf(object).empty(), r.rewritten) << ::testing::PrintToString(w.rec.log);
  }
}

// The process is named by its handle, which Zorva opens and closes itself:
// the recording port tells that every rewrite of it was followed by a
// restore, and the process runs on.
TEST(AccessRestore, AProcessThatSurvivesTerminationGetsItsDescriptorBack) {
  World w;
  const uint32_t pid = w.m.processes.Start(u"C:\\bad\\evil.exe");
  w.m.processes.All()[pid].protectedFromTerminate = true;
  w.m.faults.Fail("Processes.TerminateThread", err::kAccessDenied);
  EXPECT_FALSE(KillProcessById(w.form, pid));
  EXPECT_TRUE(w.m.processes.Running(pid));
  ASSERT_FALSE(w.rec.log.empty());
  EXPECT_EQ(w.rec.restores.size(), w.rec.log.size()) << ::testing::PrintToString(w.rec.log);
  EXPECT_EQ(w.m.processes.OpenHandles(), 0u);
}

}  // namespace
}  // namespace zorva::testing
