// libFuzzer target: the undo's round trip on a random machine with a random
// fix, the seed taken from the input. Aborts when the machine after
// :Restore differs from the one before the fix.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "tests/support/undo_round_trip.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  uint32_t seed = 0;
  for (size_t i = 0; i < size && i < 4; ++i) seed = seed << 8 | data[i];
  const std::string failure = zorva::testing::RandomFixRoundTrip(seed);
  if (!failure.empty()) {
    std::fprintf(stderr, "seed %u\n%s", seed, failure.c_str());
    std::abort();
  }
  return 0;
}
