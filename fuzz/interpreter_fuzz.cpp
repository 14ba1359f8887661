// libFuzzer target: any bytes as a fix file, loaded and run on the simulated
// machine. Build with clang and -fsanitize=fuzzer,address,undefined.
#include <cstdint>
#include <cstdlib>

#include "app/ufrmMain.h"
#include "platform/sim/sim_machine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zorva;
  sim::SimMachine m;
  TfrmMain form(m.platform());
  form.FormCreate();
  m.files.PutFile(u"C:\\fix.txt", std::vector<uint8_t>(data, data + size));
  if (!form.LoadFixFile(u"C:\\fix.txt")) std::abort();
  form.btnDravoClick();
  // Every line is consumed and nothing is left open.
  if (!form.Memo4.Empty() && !form.runAborted) std::abort();
  if (m.files.OpenFindHandles() != 0 || m.registry.OpenHandles() != 0) std::abort();
  return 0;
}
