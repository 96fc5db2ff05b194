// Object memory: size-class pools for small objects, malloc for the rest.
// Every object's header `size` keeps its exact requested size; a pool slot
// that holds no object has size 0, so no candidate word can match it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "vm/vm.h"

#if !defined(QM_SANITIZE) && !defined(QM_NO_POOLS)
#define QM_POOLS 1
#endif

#ifndef QM_POOLS
// Memory for a new object of `size` bytes (all zero / uninitialised).
void* obj_mem_zeroed(size_t size);
void* obj_mem_raw(size_t size);
// Gives back the memory of an object that the sweep unlinked (by its size).
void obj_mem_free(PyObj* o);
#else
// Pool state, shared with the inline fast paths below.
// Size classes step by one word: the commonest records (ints, floats,
// cells: 24 bytes; lists, pairs: 40; instances, tables: 72) fill their slots
// exactly, so each cache line and page holds more of them.
constexpr size_t kPoolGrain = 8;
constexpr size_t kPoolClasses = 64;
constexpr size_t kPoolMaxSmall = kPoolGrain * kPoolClasses;  // 512

struct PoolChunk {
  uint32_t slot;    // slot size in bytes
  uintptr_t limit;  // end of the slots handed out so far
};

struct PoolClass {
  PyObj* free;       // freed slots, linked through `next`, size 0
  PoolChunk* chunk;  // chunk being carved
  uintptr_t bump;    // next uncarved slot of `chunk`
  uintptr_t end;
};

extern PoolClass pool_classes[kPoolClasses];

void* obj_mem_slow(size_t size, bool zero);  // a new chunk, or a large object
void obj_mem_free_large(PyObj* o);

// A slot of the size class of `size` (1..512), or null when the class has
// neither a free slot nor room left in its chunk.
inline void* pool_take(size_t size) {
  PoolClass* sc = &pool_classes[(size - 1) / kPoolGrain];
  if (PyObj* o = sc->free) {
    sc->free = o->next;
    return o;
  }
  size_t slot = ((size - 1) / kPoolGrain + 1) * kPoolGrain;
  uintptr_t p = sc->bump;
  if (p + slot > sc->end) return nullptr;
  sc->bump = p + slot;
  sc->chunk->limit = p + slot;
  return reinterpret_cast<void*>(p);
}

inline void* obj_mem_raw(size_t size) {
  if (size - 1 < kPoolMaxSmall)
    if (void* p = pool_take(size)) return p;
  return obj_mem_slow(size, false);
}

// Slots are whole words, so clearing whole words stays inside the slot.
inline void* obj_mem_zeroed(size_t size) {
  static_assert(kPoolGrain == 8);
  if (size - 1 < kPoolMaxSmall) {
    if (void* p = pool_take(size)) {
      uint64_t* w = static_cast<uint64_t*>(p);
      size_t n = (size + 7) / 8, i = 0;
      for (; i + 2 <= n; i += 2) {
        w[i] = 0;
        w[i + 1] = 0;
        __asm__("" : : "r"(w) : "memory");  // a loop of stores, not a memset call
      }
      if (i < n) w[i] = 0;
      return p;
    }
  }
  return obj_mem_slow(size, true);
}

inline void obj_mem_free(PyObj* o) {
  size_t size = o->size;
  if (size - 1 >= kPoolMaxSmall) {
    obj_mem_free_large(o);
    return;
  }
  PoolClass* sc = &pool_classes[(size - 1) / kPoolGrain];
  o->size = 0;
  o->marked = 0;
  o->next = sc->free;
  sc->free = o;
}
#endif

// Zero-filled memory of n bytes (rounded up to whole 4 KB pages), aligned
// to `align` (a power of two, at most 2 MB), that is never given back; pool
// chunks and side-array blocks come from here.
void* pages_take(size_t n, size_t align);

// Side arrays (list items, table entries and index): pooled up to 512
// bytes behind an 8-byte header holding the usable size (0: a malloc
// block), in classes a word apart. Inline forms of py_arr_alloc and
// py_arr_free.
constexpr size_t kArrMax = 512;
constexpr size_t kArrGrain = 8;
constexpr size_t kArrClasses = kArrMax / kArrGrain + 1;
constexpr size_t kArrBlock = 65536;
struct ArrFree {
  ArrFree* next;
};
extern ArrFree* arr_free_list[kArrClasses];
extern char* arr_bump[kArrClasses];
extern char* arr_end[kArrClasses];
void* arr_alloc_slow(size_t n);

inline void* arr_alloc(size_t n) {
#ifndef QM_SANITIZE
  size_t total = n + 8;
  if (total <= kArrMax) {
    size_t cls = (total + kArrGrain - 1) / kArrGrain;
    char* p;
    if (ArrFree* f = arr_free_list[cls]) {
      arr_free_list[cls] = f->next;
      p = reinterpret_cast<char*>(f);
    } else {
      p = arr_bump[cls];
      if (p >= arr_end[cls]) return arr_alloc_slow(n);
      arr_bump[cls] = p + cls * kArrGrain;
    }
    *reinterpret_cast<uint64_t*>(p) = cls * kArrGrain - 8;
    return p + 8;
  }
#endif
  return arr_alloc_slow(n);
}

inline void arr_free(void* q) {
  if (!q) return;
  char* p = static_cast<char*>(q) - 8;
  uint64_t usable = *reinterpret_cast<uint64_t*>(p);
  if (usable == 0) {
    free(p);
    return;
  }
  size_t cls = (usable + 8) / kArrGrain;
  ArrFree* f = reinterpret_cast<ArrFree*>(p);
  f->next = arr_free_list[cls];
  arr_free_list[cls] = f;
}

// A table whose index has 8 slots never holds more than five entries (a
// sixth insertion rebuilds), so its index and entries share one block: the
// 8 slots, then room for five entries. ecap still reads 8, the capacity the
// entries get as soon as the index grows. Separate arrays can never sit
// this way: the entries block's own header would lie inside the index.
constexpr uint64_t kSmallSlots = 8;
constexpr uint64_t kSmallEntries = 5;
inline bool table_small_block(const Table* t) {
  return t->index && reinterpret_cast<const void*>(t->entries) == t->index + kSmallSlots;
}

// Frees the arrays of a table.
inline void table_release(Table* t) {
  if (!table_small_block(t)) arr_free(t->entries);
  arr_free(t->index);
}

// Gives an empty table `d` copies of the arrays of `s` (counts not set).
void table_copy_arrays(Table* d, const Table* s);

// The collector's view of the pools. QM_NO_POOLS gives every object its own
// malloc block, as the sanitizer builds do, to compare against.
#ifdef QM_POOLS
// Marks, through mark_fn, every live pooled object whose [address,
// address + size) holds one of the n sorted candidates, and every large
// object in the same way.
void obj_mem_match(const uintptr_t* cand, uint64_t n, void (*mark_fn)(PyObj*));
// Drops the unmarked large objects from the large-object list; called after
// marking and before the sweep frees them.
void obj_mem_prune_large();
#endif
