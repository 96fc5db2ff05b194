// sys: interpreter facts and the exception being handled.
#include "lib/lib.h"

// Builds the sys module for the interpreter. mod_sys_init fills the module dict with fixed facts,
// empty argv and path lists and the Vm's own modules object, then registers two natives that
// refuse any argument.
static PyObj* s_getrecursionlimit(Vm* vm, PyObj* self, int32_t argc, PyObj** argv, PyObj* kwargs) {
  if (py_argcheck(vm, "getrecursionlimit", argc, 0, 0) < 0) return nullptr;
  return py_int(vm, 400);
}

static PyObj* s_exc_info(Vm* vm, PyObj* self, int32_t argc, PyObj** argv, PyObj* kwargs) {
  if (py_argcheck(vm, "exc_info", argc, 0, 0) < 0) return nullptr;
  PyObj* exc = vm->frame ? vm->frame->handling : nullptr;
  PyObj* items[3] = {py_None, py_None, py_None};
  // Without a frame or a handled exception the result is (None, None, None). The third item stays
  // None even when an exception is present, so callers get its type and value but no traceback.
  if (exc) {
    items[0] = py_type(vm, exc);
    items[1] = exc;
  }
  return py_tuple(vm, 3, items);
}

PyObj* mod_sys_init(Vm* vm) {
  PyObj* mod = py_module(vm, "sys");
  PyObj* d = AS_MODULE(mod)->dict;
  (void)dict_sets(vm, d, "modules", vm->modules);
  (void)dict_sets(vm, d, "argv", py_list(vm, 0, nullptr));
  (void)dict_sets(vm, d, "path", py_list(vm, 0, nullptr));
  PyObj* vi[5] = {py_int(vm, 3), py_int(vm, 12), py_int(vm, 0), py_str(vm, "final"), py_int(vm, 0)};
  (void)dict_sets(vm, d, "version_info", py_tuple(vm, 5, vi));
  (void)dict_sets(vm, d, "version", py_str(vm, "3.12 (Quillmere native runtime)"));
  (void)dict_sets(vm, d, "maxsize", py_int(vm, INT64_MAX));
  (void)dict_sets(vm, d, "byteorder", py_str(vm, "little"));
  (void)dict_sets(vm, d, "platform", py_str(vm, "win32"));
  lib_def(vm, d, "getrecursionlimit", s_getrecursionlimit);
  lib_def(vm, d, "exc_info", s_exc_info);
  return mod;
}
