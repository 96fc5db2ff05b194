// json's reader on arbitrary bytes.
#include "fuzz_env.h"
#include "lib/lib.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  int top = 0;
  Vm* vm = fuzz_vm(&top);
  (void)json_loads(vm, reinterpret_cast<const char*>(data), size);  // errors are expected here
  vm->exc = nullptr;
  return 0;
}
