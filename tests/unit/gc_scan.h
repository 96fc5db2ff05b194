// Collector tests: what the conservative stack scan may see, and collections
// that stale stack words cannot influence.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vm/vm.h"

// The scan reaches from the innermost frame up to the frame of the test body,
// as it reaches up to the start-up function in the player. Frames of the test
// framework above are left out: their stale words are not the test's.
#define SCAN_UP_TO_HERE(vm) (vm).stack_base = reinterpret_cast<uint64_t>(__builtin_frame_address(0))

// Addresses kept only as their complement, which no object can match, so the
// test itself never keeps what it watches alive.
inline uintptr_t hide(PyObj* o) { return ~reinterpret_cast<uintptr_t>(o); }

// Out of line, so the unhidden address never sits in a register of the test.
__attribute__((noinline)) inline bool on_chain(Vm* vm, uintptr_t hidden) {
  uintptr_t want = ~hidden;
  for (PyObj* o = vm->objects; o; o = o->next)
    if (reinterpret_cast<uintptr_t>(o) == want) return true;
  return false;
}

// Overwrites the dead stack below the caller so stale copies of pointers from
// earlier calls do not keep garbage alive. Uninstrumented, so no sanitizer
// redzone leaves the words just below the caller untouched.
__attribute__((noinline, no_sanitize_address)) inline void clobber_stack() {
  volatile char buf[32768];
  for (size_t i = 0; i < sizeof buf; i++) buf[i] = 0;
}

__attribute__((noinline)) inline void collect_clean(Vm* vm) {
  clobber_stack();
  py_gc_collect(vm);
}
