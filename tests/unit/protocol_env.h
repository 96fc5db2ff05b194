// Helpers for the object-protocol tests: native stand-ins for script
// classes (special methods as native functions in the class dict) and small
// constructors for kinds whose constructors live elsewhere.
#pragma once

#include <initializer_list>
#include <string>
#include <utility>

#include "core_env.h"

inline Vm* proto_vm() {
  Vm* vm = core_vm();
  if (!py_NotImplemented) {
    // The built-ins normally make it; these tests do not need them otherwise.
    PyObj* cls = py_class(vm, "NotImplementedType", nullptr, nullptr);
    py_NotImplemented = py_inst(vm, cls);
    py_root(vm, py_NotImplemented);
  }
  return vm;
}

using MethodList = std::initializer_list<std::pair<const char*, NativeFn>>;

inline PyObj* make_class(Vm* vm, const char* name, MethodList methods, PyObj* base = nullptr) {
  PyObj* bases = base ? py_tuple(vm, 1, &base) : nullptr;
  PyObj* cls = py_class(vm, name, bases, nullptr);
  for (auto& m : methods)
    EXPECT_GE(
        dict_sets(vm, AS_CLASS(cls)->dict, m.first, py_builtin(vm, m.first, m.second, nullptr)), 0);
  return cls;
}

inline PyObj* mk_range(Vm* vm, int64_t start, int64_t stop, int64_t step) {
  PyObj* r = py_alloc(vm, T_RANGE, sizeof(PyRange));
  AS_RANGE(r)->start = start;
  AS_RANGE(r)->stop = stop;
  AS_RANGE(r)->step = step;
  return r;
}

inline PyObj* mk_slice(Vm* vm, PyObj* start, PyObj* stop, PyObj* step) {
  PyObj* s = py_alloc(vm, T_SLICE, sizeof(PySlice));
  AS_SLICE(s)->start = start;
  AS_SLICE(s)->stop = stop;
  AS_SLICE(s)->step = step;
  return s;
}

inline PyObj* int_list(Vm* vm, std::initializer_list<int64_t> xs) {
  PyObj* l = py_list(vm, 0, nullptr);
  for (int64_t x : xs) list_append(vm, l, py_int(vm, x));
  return l;
}

// Name of the pending exception's class plus its message; clears it.
inline std::string take_exc(Vm* vm) {
  if (!vm->exc) return "";
  std::string s = std::string(py_typename(vm->exc)) + ": " + pending_msg(vm);
  vm->exc = nullptr;
  return s;
}

// repr of a result, or "!Class: message" for a failure.
inline std::string outcome(Vm* vm, PyObj* r) {
  if (!r) return vm->exc ? "!" + take_exc(vm) : "<absent>";
  PyObj* t = py_repr(vm, r);
  if (!t) return "!repr failed: " + take_exc(vm);
  return str_of(t);
}

inline std::string repr_of(Vm* vm, PyObj* o) { return outcome(vm, o); }
