// Object memory: size-class pools for small objects, malloc for the rest.
// Every object's header `size` keeps its exact requested size; a pool slot
// that holds no object has size 0, so no candidate word can match it.
#pragma once
#include <cstddef>
#include <cstdint>

#include "vm/vm.h"

// Memory for a new object of `size` bytes (all zero / uninitialised).
void* obj_mem_zeroed(size_t size);
void* obj_mem_raw(size_t size);
// Gives back the memory of an object that the sweep unlinked (by its size).
void obj_mem_free(PyObj* o);

// The collector's view of the pools. QM_NO_POOLS gives every object its own
// malloc block, as the sanitizer builds do, to compare against.
#if !defined(QM_SANITIZE) && !defined(QM_NO_POOLS)
#define QM_POOLS 1
// Marks, through mark_fn, every live pooled object whose [address,
// address + size) holds one of the n sorted candidates, and every large
// object in the same way.
void obj_mem_match(const uintptr_t* cand, uint64_t n, void (*mark_fn)(PyObj*));
// Drops the unmarked large objects from the large-object list; called after
// marking and before the sweep frees them.
void obj_mem_prune_large();
#endif
