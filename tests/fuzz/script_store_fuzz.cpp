// The script store fuzzer on the host build of the driver: the scenario of
// tests/fuzz/store_scenario.h, a fresh board for each input.
#include <cstddef>
#include <cstdint>

#include "sim/backends/native/native_backend.h"
#include "tests/fuzz/store_scenario.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz::StoreScenario scenario(sim::MakeNativeBackend());
  scenario.Run(data, size);
  return 0;
}
