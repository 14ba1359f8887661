// The :Services section on the simulated machine: the stop with its wait,
// the service manager's delete, the registry and the legacy removal.
#include <gtest/gtest.h>

#include "processes/uServiceUtils.h"
#include "registry/uRegUtils.h"
#include "tests/processes/proc_world.h"

namespace zorva {
namespace {

using testing::Lines;
using testing::ProcWorld;
using testing::SpyServices;
using sim::SimStopPlan;

// A stop plan whose stop request is accepted and whose status queries return these steps in turn.
SimStopPlan Steps(std::vector<ServiceStatus> steps) { return SimStopPlan{true, std::move(steps)}; }

const wstr kServices = u"SYSTEM\\CurrentControlSet\\Services\\";
const wstr kLegacy = u"SYSTEM\\CurrentControlSet\\Enum\\Root\\LEGACY_";

// A stop-pending status carrying the given check point. The rows compare check points between
// successive queries.
ServiceStatus Pending(uint32_t checkPoint) { return ServiceStatus{0x10, svcstate::kStopPending, 0, 0, checkPoint, 3000}; }
ServiceStatus Stopped() { return ServiceStatus{0x10, svcstate::kStopped, 0, 0, 0, 0}; }
ServiceStatus Running() { return ServiceStatus{0x10, svcstate::kRunning, 1, 0, 0, 0}; }

// The builders give the exact result lines the section must write, in the case the line was given
// but trimmed.
wstr StoppedLine(wview n) { return u"Service " + wstr(n) + u" stopped successfully!"; }
wstr NotStoppedLine(wview n) { return u"Error: Unable to stop service " + wstr(n) + u"!"; }
wstr NoStopLine(wview n) { return u"Error: No service named " + wstr(n) + u" was found to stop!"; }
wstr DeletedLine(wview n) { return u"Service " + wstr(n) + u" deleted successfully!"; }
wstr KeyLine(wview n) {
  return u"Registry key HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\" + wstr(n) + u" deleted successfully.";
}

// One row: arrange prepares the machine, line is the single section line, and expected holds its
// two result lines. The last four fields describe the state afterwards.
struct ServiceCase {
  const char* what;
  std::function<void(ProcWorld&)> arrange;  // the service is named "Bad"
  wstr line;
  Lines expected;
  uint64_t waitedMs;   // time spent in the stop wait
  bool keyLeft;        // the configuration key still there
  bool legacyLeft;     // the LEGACY_ key still there
  bool serviceLeft;    // the service manager still knows it
};

class Services : public ::testing::TestWithParam<ServiceCase> {};

// Every row also requires that no service handle stays open and no reboot is requested. The status
// bar must show the deleting text for the trimmed line.
TEST_P(Services, TwoLinesAndTheStateAfterwards) {
  const ServiceCase& c = GetParam();
  ProcWorld w;
  // The legacy key exists in every case, with something below it.
  w.m().registry.PutString(hkey::kLocalMachine, kLegacy + u"BAD\\0000", u"Service", u"Bad");
  // Collected only through the sleep hook, so rows that never wait leave both counters at zero.
  uint64_t longestSlice = 0, pumpsWhileWaiting = 0;
  // Each sleep slice is recorded. The total time waited is read from system.slept instead.
  w.m().system.onSleep = [&](uint32_t ms) {
    longestSlice = std::max<uint64_t>(longestSlice, ms);
    ++pumpsWhileWaiting;
  };
  c.arrange(w);
  // Pumps are counted from here so that those made during arrange are not included.
  const uint64_t pumpsBefore = w.m().ui.pumps;
  EXPECT_EQ(w.RunSection(u":Services", {c.line}), c.expected);
  EXPECT_EQ(w.m().system.slept, c.waitedMs);
  if (c.waitedMs) {
    EXPECT_LE(longestSlice, 100u) << "the wait is cut into short slices";
    EXPECT_GE(w.m().ui.pumps - pumpsBefore, pumpsWhileWaiting) << "messages pumped after every slice";
  }
  // Key presence is checked through RegKeyExists with the name spelled "Bad", whatever spelling
  // the row used.
  const Platform p = w.m().platform();
  EXPECT_EQ(RegKeyExists(p, hkey::kLocalMachine, kServices + u"Bad"), c.keyLeft);
  EXPECT_EQ(RegKeyExists(p, hkey::kLocalMachine, kLegacy + u"Bad"), c.legacyLeft);
  EXPECT_EQ(w.m().services.Known(u"Bad"), c.serviceLeft);
  EXPECT_EQ(w.m().services.OpenHandles(), 0u);
  EXPECT_FALSE(w.form().rebootNeeded);
  EXPECT_NE(std::find(w.m().ui.statusTexts.begin(), w.m().ui.statusTexts.end(), u"Deleting Service " + Trim(c.line) + u"..."),
            w.m().ui.statusTexts.end());
}

// Adds Bad as running with the given stop plan.
const auto running = [](SimStopPlan plan) {
  return [plan](ProcWorld& w) { w.m().services.Add(u"Bad", svcstate::kRunning, plan); };
};

// Row names come from the index, as in the process table. The three "a minute" rows expect 60000
// ms waited, and the two check-point rows expect 10000.
INSTANTIATE_TEST_SUITE_P(
    Sim, Services,
    ::testing::Values(
        ServiceCase{"stops when asked", running(SimStopPlan{}), u"Bad", {StoppedLine(u"Bad"), DeletedLine(u"Bad")}, 0, false,
                    false, false},
        ServiceCase{"a stopped driver, named in another case",
                    [](ProcWorld& w) { w.m().services.Add(u"Bad", svcstate::kStopped); }, u"  bAD ",
                    {StoppedLine(u"bAD"), DeletedLine(u"bAD")}, 0, false, false, false},
        ServiceCase{"stops after two check points", running(Steps({Pending(1), Pending(2), Stopped()})), u"Bad",
                    {StoppedLine(u"Bad"), DeletedLine(u"Bad")}, 10000, false, false, false},
        ServiceCase{"ignores the stop: a minute, then the key goes", running(Steps({Running()})), u"Bad",
                    {NotStoppedLine(u"Bad"), KeyLine(u"Bad")}, 60000, false, false, true},
        ServiceCase{"its check point goes backwards: the wait ends", running(Steps({Pending(1), Pending(5), Pending(2)})),
                    u"Bad", {NotStoppedLine(u"Bad"), KeyLine(u"Bad")}, 10000, false, false, true},
        ServiceCase{"refuses the stop control", running(SimStopPlan{false, {}}), u"Bad",
                    {NotStoppedLine(u"Bad"), KeyLine(u"Bad")}, 60000, false, false, true},
        ServiceCase{"unknown everywhere", [](ProcWorld&) {}, u"Bad",
                    {NoStopLine(u"Bad"), u"Service\\Driver key Bad not found."}, 0, false, false, false},
        ServiceCase{"its key only in the registry",
                    [](ProcWorld& w) {
                      // Only a subkey is written, so the Services key exists without any service
                      // in the manager.
                      w.m().registry.PutString(hkey::kLocalMachine, kServices + u"Bad\\Parameters", u"x", u"y");
                    },
                    u"Bad", {NoStopLine(u"Bad"), KeyLine(u"Bad")}, 0, false, false, false},
        ServiceCase{"the manager refuses the deletion",
                    [](ProcWorld& w) {
                      w.m().services.Add(u"Bad", svcstate::kStopped);
                      // Deletion is refused, so after the successful stop only the key line
                      // follows and the manager still knows the service.
                      w.m().faults.Fail("Services.Delete", err::kAccessDenied);
                    },
                    u"Bad", {StoppedLine(u"Bad"), KeyLine(u"Bad")}, 0, false, false, true},
        ServiceCase{"the status query fails while removing",
                    [](ProcWorld& w) {
                      w.m().services.Add(u"Bad", svcstate::kStopped);
                      // The status query fails after the first call. The stop still reports
                      // success, and the removal falls back to deleting the key.
                      w.m().faults.Fail("Services.QueryStatus", err::kAccessDenied, 1);
                    },
                    u"Bad", {StoppedLine(u"Bad"), KeyLine(u"Bad")}, 0, false, false, true},
        ServiceCase{"a key that cannot be deleted",
                    [](ProcWorld& w) {
                      w.m().services.Add(u"Bad", svcstate::kRunning, Steps({Running()}));
                      // The key cannot be deleted, so the configuration key, the LEGACY_ key and
                      // the service all remain.
                      w.m().faults.Fail("Registry.DeleteKey", err::kAccessDenied);
                    },
                    u"Bad", {NotStoppedLine(u"Bad"), u"Unable to delete service\\driver key Bad."}, 60000, true, true,
                    true},
        ServiceCase{"the service manager out of reach",
                    [](ProcWorld& w) {
                      w.m().services.Add(u"Bad", svcstate::kRunning);
                      // Without the manager there is nothing to stop or delete through it. Both
                      // lines report "not found", and both keys stay.
                      w.m().faults.Fail("Services.OpenManager", err::kAccessDenied);
                    },
                    u"Bad", {NoStopLine(u"Bad"), u"No service named Bad was found to delete!"}, 0, true, true, true}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

// Exceptions from the service manager map to fixed lines. StopService's lines carry the "Error: "
// prefix and RemoveService's do not.
TEST(Services, ErrorsRaisedByTheServiceManagerGiveTheirLines) {
  ProcWorld w;
  w.m().services.Add(u"Bad", svcstate::kRunning);
  SpyServices spy(w.m().services);
  Platform p = w.m().platform();
  // As in the process test, only the services member of a copied Platform is replaced by the spy.
  TfrmMain form(Platform{p.files, p.registry, p.security, p.processes, spy, p.version, p.system, p.ui});
  spy.throwOnManager = true;
  EXPECT_EQ(StopService(form, u"", u"Bad"), u"Error: Unable to attach to the Service Control Manager!");
  EXPECT_EQ(RemoveService(form, u"Bad"), u"Unable to attach to the Service Control Manager!");
  spy.throwOnManager = false;
  spy.throwOnService = true;
  EXPECT_EQ(StopService(form, u"", u"Bad"), u"Error: Unable to open service Bad!");
  EXPECT_EQ(RemoveService(form, u"Bad"), u"Unable to open service Bad!");
  // With a machine name given and the service step throwing, the line is "not found" rather than
  // "unable to open".
  EXPECT_EQ(StopService(form, u"\\\\elsewhere", u"Bad"), u"Error: No service named Bad was found to stop!");
  EXPECT_EQ(w.m().services.OpenHandles(), 0u);
  EXPECT_TRUE(w.m().services.Known(u"Bad"));
}

// Blank and whitespace-only lines give no result lines. Every other line gives exactly two, even
// for an unknown name.
TEST(Services, EveryLineGivesTwoResultLines) {
  ProcWorld w;
  w.m().services.Add(u"One", svcstate::kRunning);
  w.m().services.Add(u"Two", svcstate::kStopped);
  const Lines r = w.RunSection(u":Services", {u"One", u"", u"   ", u"Two", u"Three"});
  EXPECT_EQ(r, (Lines{StoppedLine(u"One"), DeletedLine(u"One"), StoppedLine(u"Two"), DeletedLine(u"Two"),
                      NoStopLine(u"Three"), u"Service\\Driver key Three not found."}));
  // Memo4 holds the section's unread lines and must be empty at the end.
  EXPECT_EQ(w.form().Memo4.Count(), 0u);
}

}  // namespace
}  // namespace zorva
