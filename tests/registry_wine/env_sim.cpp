// The layer suite on the simulation: a fresh machine per test, 64-bit unless
// ZORVA_LAYER_MACHINE=win32 asks for a 32-bit one. There is no regedit here.
#include <cstdlib>
#include <string>

#include "platform/sim/sim_machine.h"
#include "tests/registry_wine/layer_env.h"

namespace zorva::layer {
namespace {

bool Want64() {
  const char* kind = std::getenv("ZORVA_LAYER_MACHINE");
  return !(kind && std::string(kind) == "win32");
}

class SimLayerEnv final : public LayerEnv {
 public:
  SimLayerEnv() : m_(sim::MachineOptions{Want64()}), p_(m_.platform()) {}
  const Platform& P() override { return p_; }
  wstr Id() override { return u"1"; }
  bool Is64BitMachine() override { return m_.is64Bit(); }
  bool IsWine() override { return false; }
  std::optional<uint32_t> ImportWithRegedit(const std::vector<uint8_t>&) override { return std::nullopt; }

 private:
  sim::SimMachine m_;
  Platform p_;
};

}  // namespace

std::unique_ptr<LayerEnv> MakeLayerEnv() { return std::make_unique<SimLayerEnv>(); }

}  // namespace zorva::layer
