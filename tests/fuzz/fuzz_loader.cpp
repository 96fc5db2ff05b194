// The bundle loader on arbitrary bytes.
#include <vector>

#include "fuzz_env.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  int top = 0;
  Vm* vm = fuzz_vm(&top);
  // The input is const and the CRC fix overwrites the last four bytes, so patch a copy.
  std::vector<unsigned char> copy(data, data + size);
  fuzz_fix_crc(copy.data(), copy.size());
  Bundle bundle{};
  char msg[256];
  // Nonzero means the input was rejected, an ordinary outcome here; only a loaded bundle is freed.
  if (bundle_load(vm, &bundle, copy.data(), copy.size(), msg, sizeof msg) == 0) bundle_free(&bundle);
  return 0;
}
