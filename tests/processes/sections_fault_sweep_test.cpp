// A :Processes and a :Services section run with the first, second, third...
// port call failing, until a run goes through untouched: the run always goes
// on to its end and writes its log, every handle is closed, the debug
// privilege is off again, and no line claims more than happened.
#include <gtest/gtest.h>

#include "tests/processes/proc_world.h"

namespace zorva {
namespace {

using testing::Lines;
using testing::ProcWorld;

// One machine holds what both sections meet. It has a genuine and a stray svchost and two bad.exe.
// It has a service that stops and one that accepts the stop but keeps reporting running, a
// Services key with no service behind it, and a LEGACY_STOPS key.
void Arrange(ProcWorld& w) {
  const wstr svchost = u"C:\\Windows\\System32\\svchost.exe";
  w.m().files.PutFile(svchost, "MZ");
  w.SetCompany(svchost, u"Microsoft Corporation");
  w.Start(svchost);
  w.Start(u"C:\\Temp\\svchost.exe");
  w.Start(u"C:\\Temp\\bad.exe");
  w.Start(u"C:\\Temp\\bad.exe");
  w.m().services.Add(u"Stops", svcstate::kRunning);
  w.m().services.Add(u"Ignores", svcstate::kRunning, sim::SimStopPlan{true, {ServiceStatus{0x10, svcstate::kRunning}}});
  // KeyOnly exists only as a registry key, so the service manager does not know it.
  w.m().registry.PutString(hkey::kLocalMachine, u"SYSTEM\\CurrentControlSet\\Services\\KeyOnly", u"ImagePath", u"x");
  w.m().registry.Make(hkey::kLocalMachine, u"SYSTEM\\CurrentControlSet\\Enum\\Root\\LEGACY_STOPS\\0000");
}

// Ghost is known nowhere, so its two lines are the not-found ones.
const Lines kScript = {u":Processes", u"bad.exe", u"killallprocesses", u":Services", u"Stops", u"Ignores",
                       u"KeyOnly", u"Ghost"};

TEST(SectionsFaultSweep, AnyFailingCallLeavesTheRunWholeAndTruthful) {
  // The sweep is repeated for two error codes, so each failing call is tried with both.
  for (uint32_t code : {err::kAccessDenied, err::kInvalidHandle}) {
    bool untouched = false;
    // n counts which call fails, and the loop stops once a run makes fewer than n calls. The bound
    // caps the runs if that never happens.
    for (uint64_t n = 1; !untouched && n < 20000; ++n) {
      SCOPED_TRACE("call " + std::to_string(n) + " fails with " + std::to_string(code));
      ProcWorld w;
      Arrange(w);
      // Arrange's own calls are counted too, so only calls made after this mark are compared with
      // n.
      const uint64_t start = w.m().faults.Calls();
      w.m().faults.FailNthCall(n, code);
      w.f.Run(kScript);
      // If the run makes 57 calls, then for n = 58 the difference 57 is below 58, so no call
      // failed and this is the last run.
      untouched = w.m().faults.Calls() - start < n;

      const Lines r = w.f.Results();
      // Every script line must be consumed even when a call fails midway.
      EXPECT_TRUE(w.form().Memo4.Empty()) << "every line consumed";
      ASSERT_FALSE(r.empty());
      // The final result line is the log header carrying the form's run stamp.
      EXPECT_EQ(r.back(), u"Zorva by Tolvane - Version 3.1.21.0 log created on " + w.form().runStamp);
      // The log file is named after the run folder.
      const bool logged = w.m().files.Exists(w.form().runFolder + u".log");
      const bool told = std::any_of(w.m().ui.messages.begin(), w.m().ui.messages.end(),
                                    [](const auto& m) { return m.text == u"Error creating Log file!"; });
      EXPECT_TRUE(logged || told) << "the log is written, or its failure shown";
      // The kill-all line appears exactly once whatever call failed.
      EXPECT_EQ(std::count(r.begin(), r.end(), u"All processes killed"), 1);
      EXPECT_EQ(w.m().processes.OpenHandles(), 0u);
      EXPECT_EQ(w.m().services.OpenHandles(), 0u);
      EXPECT_EQ(w.m().registry.OpenHandles(), 0u);
      EXPECT_FALSE(w.DebugOn());
      // Truthful lines: what is reported gone is gone.
      const auto has = [&](wview line) { return std::find(r.begin(), r.end(), line) != r.end(); };
      if (has(u"Service Stops deleted successfully!")) EXPECT_FALSE(w.m().services.Known(u"Stops"));
      if (has(u"Service Ignores stopped successfully!")) ADD_FAILURE() << "it never stops";
      for (const char16_t* name : {u"Stops", u"Ignores", u"KeyOnly"}) {
        const wstr n(name);
        if (has(u"Registry key HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\" + n + u" deleted successfully."))
          EXPECT_FALSE(w.m().registry.Node(hkey::kLocalMachine, u"SYSTEM\\CurrentControlSet\\Services\\" + n));
      }
      // Stops at the first run with a failure, so one fault is not repeated over thousands of
      // runs.
      if (::testing::Test::HasFailure()) return;
    }
    EXPECT_TRUE(untouched) << "the scenario never ran without a failing call";
  }
}

}  // namespace
}  // namespace zorva
