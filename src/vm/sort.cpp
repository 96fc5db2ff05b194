// The one sort of the runtime: a stable merge sort of (key, item) pairs that
// only ever asks "<". Used by list.sort, sorted, dir and everything native
// that orders script values.
#include <cstdlib>
#include <cstring>

#include "vm/builtins.h"
#include "vm/config.h"

namespace {

struct Pair {
  PyObj* key;
  PyObj* item;
  uint64_t pre;  // the key's order prefix (see Mode), else 0
};

// How the keys compare. SLOW: py_cmp only. QUICK: quick_lt first. The
// prefix modes hold for every key of the sort and give each an unsigned
// prefix whose order is the keys' order wherever two prefixes differ: an
// int (PRE_INT), the first eight bytes of a string read big-endian and
// padded with zeros (PRE_STR; a string that runs out first is the smaller,
// and equal padded bytes leave the pair to quick_lt), or either of those as
// the first item of a tuple (a differing first item decides the tuple).
enum Mode : int { SLOW, QUICK, PRE_INT, PRE_STR, PRE_TUPLE_INT, PRE_TUPLE_STR };

inline uint64_t int_prefix(PyObj* o) {
  return static_cast<uint64_t>(AS_INT(o)->v) ^ (uint64_t{1} << 63);
}
inline uint64_t str_prefix(PyObj* o) {
  unsigned char b[8] = {};
  uint64_t n = AS_STR(o)->len < 8 ? AS_STR(o)->len : 8;
  memcpy(b, AS_STR(o)->data, n);
  uint64_t v = 0;
  for (int i = 0; i < 8; i++) v = v << 8 | b[i];
  return v;
}

// The prefix mode every key fits (QUICK when there is none).
int prefix_mode(const Pair* pairs, uint64_t n) {
  auto mode_of = [](PyObj* k) -> int {
    if (k->kind == T_INT) return PRE_INT;
    if (k->kind == T_STR) return PRE_STR;
    if (k->kind == T_TUPLE && AS_TUPLE(k)->len) {
      uint8_t f = AS_TUPLE(k)->items[0]->kind;
      if (f == T_INT) return PRE_TUPLE_INT;
      if (f == T_STR) return PRE_TUPLE_STR;
    }
    return QUICK;
  };
  int mode = mode_of(pairs[0].key);
  for (uint64_t i = 1; i < n && mode != QUICK; i++)
    if (mode_of(pairs[i].key) != mode) mode = QUICK;
  return mode;
}

void set_prefixes(Pair* pairs, uint64_t n, int mode) {
  for (uint64_t i = 0; i < n; i++) {
    PyObj* k = pairs[i].key;
    switch (mode) {
      case PRE_INT: pairs[i].pre = int_prefix(k); break;
      case PRE_STR: pairs[i].pre = str_prefix(k); break;
      case PRE_TUPLE_INT: pairs[i].pre = int_prefix(AS_TUPLE(k)->items[0]); break;
      case PRE_TUPLE_STR: pairs[i].pre = str_prefix(AS_TUPLE(k)->items[0]); break;
      default: pairs[i].pre = 0; break;
    }
  }
}

// a < b for the sort keys that compare without script code or failure:
// ints, floats and strings of one kind, and tuples whose first differing
// items are such (py_cmp's answers: strings by their bytes, which is code
// point order; tuples by the first pair that is not equal). -1 hands the
// pair to py_cmp.
inline int leaf_lt(PyObj* x, PyObj* y) {
  uint8_t k = x->kind;
  if (k != y->kind) return -1;
  if (k == T_INT) return AS_INT(x)->v < AS_INT(y)->v;
  if (k == T_STR) {
    uint64_t lx = AS_STR(x)->len, ly = AS_STR(y)->len;
    int c = memcmp(AS_STR(x)->data, AS_STR(y)->data, lx < ly ? lx : ly);
    return c ? c < 0 : lx < ly;
  }
  if (k == T_FLOAT) return AS_FLOAT(x)->v < AS_FLOAT(y)->v;
  return -1;
}

inline int quick_lt(PyObj* a, PyObj* b, int depth = 0) {
  if (a->kind != T_TUPLE || b->kind != T_TUPLE) return leaf_lt(a, b);
  PyTuple* x = AS_TUPLE(a);
  PyTuple* y = AS_TUPLE(b);
  uint64_t n = x->len < y->len ? x->len : y->len;
  for (uint64_t i = 0; i < n; i++) {
    PyObj* p = x->items[i];
    PyObj* q = y->items[i];
    uint8_t k = p->kind;
    if (p == q && k != T_FLOAT) continue;
    if (k != q->kind) return -1;
    if (k == T_INT) {
      if (AS_INT(p)->v != AS_INT(q)->v) return AS_INT(p)->v < AS_INT(q)->v;
    } else if (k == T_STR) {
      uint64_t lp = AS_STR(p)->len, lq = AS_STR(q)->len;
      int c = memcmp(AS_STR(p)->data, AS_STR(q)->data, lp < lq ? lp : lq);
      if (c) return c < 0;
      if (lp != lq) return lp < lq;
    } else if (k == T_TUPLE && depth < 3) {
      // A nested tuple (a bigram in a count record): equal ones go on to the
      // next item, as py_cmp's walk does; the first difference decides.
      PyObj* pn = p;
      PyObj* qn = q;
      int lt = quick_lt(pn, qn, depth + 1);
      if (lt != 0) return lt;  // less, or undecided
      int gt = quick_lt(qn, pn, depth + 1);
      if (gt != 0) return gt < 0 ? -1 : 0;  // greater: not before
    } else {
      return -1;  // floats (NaN is unequal to itself), the rest
    }
  }
  return x->len < y->len;
}

// 1 when a must come before b, 0 when not, -1 on a failed comparison.
// Past SLOW the keys that need no protocol are compared here.
inline int before(Vm* vm, const Pair& a, const Pair& b, int reverse, int mode) {
  const Pair& l = reverse ? b : a;
  const Pair& r = reverse ? a : b;
  if (mode >= PRE_INT) {
    if (l.pre != r.pre) return l.pre < r.pre;
    if (mode == PRE_INT) return 0;  // equal ints
  }
  if (mode != SLOW) {
    int q = quick_lt(l.key, r.key);
    if (q >= 0) return q;
  }
  return py_cmp(vm, l.key, r.key, 0);
}

int merge_sort(Vm* vm, Pair* pairs, Pair* scratch, uint64_t n, int reverse, int quick) {
  if (n <= 1) return 0;
  if (n <= 12) {
    for (uint64_t i = 1; i < n; i++) {
      Pair p = pairs[i];
      uint64_t j = i;
      while (j > 0) {
        int r = before(vm, p, pairs[j - 1], reverse, quick);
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
  if (merge_sort(vm, pairs, scratch, half, reverse, quick) < 0) return -1;
  if (merge_sort(vm, pairs + half, scratch, n - half, reverse, quick) < 0) return -1;
  // Runs already in order (sorted or nearly sorted input) need no merge.
  int ordered = before(vm, pairs[half], pairs[half - 1], reverse, quick);
  if (ordered < 0) return -1;
  if (!ordered) return 0;
  uint64_t i = 0, j = half, k = 0;
  while (i < half && j < n) {
    // Ties take the left run's pair: that is what keeps the sort stable.
    int r = before(vm, pairs[j], pairs[i], reverse, quick);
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

int py_quick_lt(PyObj* a, PyObj* b) { return quick_lt(a, b); }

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
    hold.pairs[i] = Pair{k, item, 0};
  }
  if (AS_LIST(list)->len != n) {
    py_raise(vm, exc_ValueError, "list modified during sort");
    return -1;
  }
  int mode = SLOW;
  if (!no_shortcuts()) {
    mode = prefix_mode(hold.pairs, n);
    set_prefixes(hold.pairs, n, mode);
  }
  if (merge_sort(vm, hold.pairs, hold.scratch, n, reverse ? 1 : 0, mode) < 0) return -1;
  if (AS_LIST(list)->len != n) {
    py_raise(vm, exc_ValueError, "list modified during sort");
    return -1;
  }
  PyObj** items = AS_LIST(list)->items;
  for (uint64_t i = 0; i < n; i++) items[i] = hold.pairs[i].item;
  return 0;
}
