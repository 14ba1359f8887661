// What the registry layer's suite needs from a machine: the ports (with a UI
// port that answers nothing), a name of the test's own for its keys, the kind
// of machine, and, where one exists, the platform's own regedit as a peer.
// One implementation runs on the simulation, one on the Win32 adapter.
#pragma once
#include <memory>
#include <optional>
#include <vector>

#include "platform/platform.h"

namespace zorva::layer {

class LayerEnv {
 public:
  virtual ~LayerEnv() = default;
  virtual const Platform& P() = 0;
  // Unique per test: the suite keeps its keys below
  // HKCU\Software\ZorvaLayer\<id> and HKLM\Software\ZorvaLayer\<id>.
  virtual wstr Id() = 0;
  virtual bool Is64BitMachine() = 0;
  // Wine, whose answers differ from Windows in a few known places; each case
  // that allows for it says why.
  virtual bool IsWine() = 0;
  // Imports a .reg file (its bytes as they stand on disk) with the platform's
  // `regedit /s`: regedit's exit code, or nothing where there is no regedit.
  virtual std::optional<uint32_t> ImportWithRegedit(const std::vector<uint8_t>& regFile) = 0;
};

std::unique_ptr<LayerEnv> MakeLayerEnv();

// Removes root\path with everything below it in the given view through the
// ports, whatever the layer left behind: a key that refuses to be opened gets
// its DACL dropped first (as its owner may), and a key that still refuses
// keeps what cannot go.
void RemoveTree(const Platform& p, RawHandle root, const wstr& path, bool view64);

}  // namespace zorva::layer
