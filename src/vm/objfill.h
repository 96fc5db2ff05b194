// py_alloc for a small record whose every field the caller stores at once:
// the header is written whole instead of clearing the memory first, which
// saves a memset on the commonest allocations (ints, floats, bound methods,
// native method objects).
#pragma once

#include "vm/alloc.h"
#include "vm/vm.h"

// The last step of every allocation: the new object goes on the chain and
// into the counts.
inline void obj_link(Vm* vm, PyObj* o) {
  o->next = vm->objects;
  vm->objects = o;
  vm->live++;
  vm->allocs++;
  oom_vm = vm;
}

inline PyObj* alloc_filled(Vm* vm, uint8_t kind, uint32_t size) {
  PyObj* o = static_cast<PyObj*>(obj_mem_raw(size));
  o->kind = kind;
  o->marked = 0;
  o->opcode = 0;
  o->size = size;
  obj_link(vm, o);
  return o;
}
