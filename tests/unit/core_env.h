// Shared set-up for the object-model unit tests: one interpreter per test
// executable, initialised once, as in the player.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "vm/vm.h"

inline Vm* core_vm() {
  static Vm vm;
  static bool ready = false;
  if (!ready) {
    py_init(&vm);
#ifdef CORE_WITH_BUILTINS
    // Exception texts need the built-in methods (str of an exception).
    py_builtins_init(&vm);
#endif
    ready = true;
  }
  vm.exc = nullptr;
  vm.frame = nullptr;
  vm.depth = 0;
  return &vm;
}

// The shared interpreter with the built-in methods as well; the pending
// exception is cleared on every call.
inline Vm* core_vm_builtins() {
  static Vm* vm = nullptr;
  if (!vm) {
    vm = core_vm();
    py_builtins_init(vm);
  }
  vm->exc = nullptr;
  return vm;
}

inline std::string str_of(PyObj* s) { return std::string(str_data(s), str_len(s)); }

// Message of the pending exception (its args[0]), "" when there is none.
inline std::string pending_msg(Vm* vm) {
  if (!vm->exc || vm->exc->kind != T_INSTANCE) return "";
  PyObj* args = dict_gets(vm, AS_INST(vm->exc)->dict, "args");
  if (!args || args->kind != T_TUPLE || AS_TUPLE(args)->len == 0) return "";
  PyObj* m = AS_TUPLE(args)->items[0];
  return is_str(m) ? str_of(m) : "";
}

inline bool pending_is(Vm* vm, PyObj* cls) {
  return vm->exc && vm->exc->kind == T_INSTANCE && AS_INST(vm->exc)->cls == cls;
}
