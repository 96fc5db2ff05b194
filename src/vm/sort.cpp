// The one sort of the runtime: a stable merge sort of (key, item) pairs that
// only ever asks "<". Used by list.sort, sorted, dir and everything native
// that orders script values.
#include <cstdlib>
#include <cstring>

#include "vm/builtins.h"

namespace {

struct Pair {
  PyObj* key;
  PyObj* item;
};

// 1 when a must come before b, 0 when not, -1 on a failed comparison.
inline int before(Vm* vm, const Pair& a, const Pair& b, int reverse) {
  return reverse ? py_cmp(vm, b.key, a.key, 0) : py_cmp(vm, a.key, b.key, 0);
}

int merge_sort(Vm* vm, Pair* pairs, Pair* scratch, uint64_t n, int reverse) {
  if (n <= 1) return 0;
  if (n <= 12) {
    for (uint64_t i = 1; i < n; i++) {
      Pair p = pairs[i];
      uint64_t j = i;
      while (j > 0) {
        int r = before(vm, p, pairs[j - 1], reverse);
        if (r < 0) {
          // Keep every pair in the array: the ones shifted right of the gap
          // are still all there, so put p back into the gap.
          pairs[j] = p;
          return -1;
        }
        if (!r) break;
        pairs[j] = pairs[j - 1];
        j--;
      }
      pairs[j] = p;
    }
    return 0;
  }
  uint64_t half = n / 2;
  if (merge_sort(vm, pairs, scratch, half, reverse) < 0) return -1;
  if (merge_sort(vm, pairs + half, scratch, n - half, reverse) < 0) return -1;
  uint64_t i = 0, j = half, k = 0;
  while (i < half && j < n) {
    // Ties take the left run's pair: that is what keeps the sort stable.
    int r = before(vm, pairs[j], pairs[i], reverse);
    if (r < 0) return -1;
    scratch[k++] = r ? pairs[j++] : pairs[i++];
  }
  while (i < half) scratch[k++] = pairs[i++];
  while (j < n) scratch[k++] = pairs[j++];
  memcpy(pairs, scratch, n * sizeof(Pair));
  return 0;
}

// Releases what the sort holds whichever way it ends: the collector must not
// stay off, nor the arrays leak, when a key or a comparison fails.
struct SortHold {
  Vm* vm;
  Pair* pairs;
  Pair* scratch;
  SortHold(Vm* v, uint64_t n) : vm(v) {
    pairs = static_cast<Pair*>(py_xmalloc(n * sizeof(Pair)));
    scratch = static_cast<Pair*>(py_xmalloc(n * sizeof(Pair)));
    vm->gc_hold++;
  }
  ~SortHold() {
    vm->gc_hold--;
    free(pairs);
    free(scratch);
  }
  SortHold(const SortHold&) = delete;
  SortHold& operator=(const SortHold&) = delete;
};

}  // namespace

int py_sort(Vm* vm, PyObj* list, PyObj* key, int reverse) {
  uint64_t n = AS_LIST(list)->len;
  if (n < 2) return 0;
  if (n > SIZE_MAX / sizeof(Pair)) oom();
  SortHold hold(vm, n);
  bool use_key = key && key != py_None;
  for (uint64_t i = 0; i < n; i++) {
    // A key function may shrink the list under us: read through the list.
    if (i >= AS_LIST(list)->len) break;
    PyObj* item = AS_LIST(list)->items[i];
    PyObj* k = item;
    if (use_key) {
      k = py_call(vm, key, 1, &item, nullptr);
      if (!k) return -1;
    }
    hold.pairs[i] = Pair{k, item};
  }
  if (AS_LIST(list)->len != n) {
    py_raise(vm, exc_ValueError, "list modified during sort");
    return -1;
  }
  if (merge_sort(vm, hold.pairs, hold.scratch, n, reverse ? 1 : 0) < 0) return -1;
  if (AS_LIST(list)->len != n) {
    py_raise(vm, exc_ValueError, "list modified during sort");
    return -1;
  }
  PyObj** items = AS_LIST(list)->items;
  for (uint64_t i = 0; i < n; i++) items[i] = hold.pairs[i].item;
  return 0;
}
