// re.compile of the text before the first NUL, then a search of the text
// after it, under a step limit.
#include <cstring>

#include "fuzz_env.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  int top = 0;
  Vm* vm = fuzz_vm(&top);
  const uint8_t* nul = static_cast<const uint8_t*>(memchr(data, 0, size));
  size_t plen = nul ? static_cast<size_t>(nul - data) : size;
  const uint8_t* subj = nul ? nul + 1 : data + size;
  size_t slen = static_cast<size_t>(data + size - subj);
  if (!fuzz_utf8(data, plen) || !fuzz_utf8(subj, slen)) return 0;
  static PyObj* re = nullptr;
  if (!re) {
    re = py_import(vm, "re");
    if (!re) abort();
    py_root(vm, re);
  }
  step_limit_set(vm, static_cast<int64_t>(vm->steps) + 200000);
  PyObj* compile = py_getattrs(vm, re, "compile");
  PyObj* pattern = py_strn(vm, reinterpret_cast<const char*>(data), plen);
  PyObj* pat = compile ? py_call(vm, compile, 1, &pattern, nullptr) : nullptr;
  if (pat) {
    PyObj* search = py_getattrs(vm, pat, "search");
    PyObj* subject = py_strn(vm, reinterpret_cast<const char*>(subj), slen);
    if (search) (void)py_call(vm, search, 1, &subject, nullptr);  // errors are expected here
  }
  vm->exc = nullptr;
  step_limit_set(vm, 0);
  return 0;
}
