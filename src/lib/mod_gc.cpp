// gc: the script's handle on the collector's switches and counters.
#include "lib/lib.h"

static PyObj* g_collect(Vm* vm, PyObj* self, int32_t argc, PyObj** argv, PyObj* kwargs) {
  py_gc_collect(vm);
  return py_int(vm, 0);
}

static PyObj* g_maybe_collect(Vm* vm, PyObj* self, int32_t argc, PyObj** argv, PyObj* kwargs) {
  py_gc_safepoint(vm);
  return py_None;
}

static PyObj* g_enable(Vm* vm, PyObj* self, int32_t argc, PyObj** argv, PyObj* kwargs) {
  // Without a stack bound no collection can run, so enabling stays off.
  vm->gc_auto = vm->stack_base ? 1 : 0;
  return py_None;
}

static PyObj* g_disable(Vm* vm, PyObj* self, int32_t argc, PyObj** argv, PyObj* kwargs) {
  vm->gc_auto = 0;
  return py_None;
}

static PyObj* g_isenabled(Vm* vm, PyObj* self, int32_t argc, PyObj** argv, PyObj* kwargs) {
  return py_bool(vm->gc_auto != 0);
}

static PyObj* g_stats(Vm* vm, PyObj* self, int32_t argc, PyObj** argv, PyObj* kwargs) {
  // Read the counters before allocating the results, which count too.
  uint64_t live = vm->live, allocs = vm->allocs, collections = vm->collections;
  PyObj* items[3] = {py_int(vm, static_cast<int64_t>(live)),
                     py_int(vm, static_cast<int64_t>(allocs)),
                     py_int(vm, static_cast<int64_t>(collections))};
  return py_tuple(vm, 3, items);
}

PyObj* mod_gc_init(Vm* vm) {
  PyObj* mod = py_module(vm, "gc");
  static const LibFn fns[] = {
      {"collect", g_collect},
      {"maybe_collect", g_maybe_collect},
      {"enable", g_enable},
      {"disable", g_disable},
      {"isenabled", g_isenabled},
      {"stats", g_stats},
  };
  lib_defs(vm, AS_MODULE(mod)->dict, fns);
  return mod;
}
