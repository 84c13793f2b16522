// One libFuzzer program per target: the target's name comes from the build (FUZZ_TARGET).
#include "fuzz_targets.hpp"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  zelvora::fuzz::FUZZ_TARGET(std::string_view(reinterpret_cast<const char *>(data), size));
  return 0;
}
