// Methods of lists and tuples. Each receives its receiver as the bound datum.
// Comparisons may run script code that changes the list, so every loop
// re-reads the list's length and item array instead of caching them.
#include <cstring>

#include "vm/builtins.h"

// Implements list and tuple methods, each returning an object or null with an exception pending.
// The index and count methods share their loops across both types through the two small accessors
// here, which treat anything that is not T_LIST as a tuple, so callers must pass one of the two.
// The list mutators work directly on the item array, its length and its capacity, moving pointers
// in place. Two tables at the end bind script names to the functions.
static inline uint64_t seq_len(PyObj* s) {
  return s->kind == T_LIST ? AS_LIST(s)->len : AS_TUPLE(s)->len;
}
static inline PyObj* seq_at(PyObj* s, uint64_t i) {
  return s->kind == T_LIST ? AS_LIST(s)->items[i] : AS_TUPLE(s)->items[i];
}

__attribute__((noinline)) static int check_args(Vm* vm, const char* name, int32_t argc, int lo,
                                                int hi, PyObj* kwargs) {
  if (py_nokw(vm, name, kwargs) < 0) return -1;
  return py_argcheck(vm, name, argc, lo, hi);
}
// The usual call has nothing to report: no keywords, a count in range.
static inline int check(Vm* vm, const char* name, int32_t argc, int lo, int hi, PyObj* kwargs) {
  if (!kwargs && argc >= lo && argc <= hi) return 0;
  return check_args(vm, name, argc, lo, hi, kwargs);
}

// list.index / tuple.index: the value, then optional start and end (bools
// or ints; other values are ignored), clamped like slice bounds.
static PyObj* seq_index_of(Vm* vm, PyObj* seq, int32_t argc, PyObj** argv, const char* name) {
  // This helper receives no keywords, so its callers reject them first. The name argument only
  // fills in the type in the not-found message.
  if (py_argcheck(vm, "index", argc, 1, 3) < 0) return nullptr;
  int64_t n = static_cast<int64_t>(seq_len(seq));
  int64_t start = 0, end = n;
  if (argc > 1 && is_intlike(argv[1])) {
    start = AS_INT(argv[1])->v;
    // A negative start counts from the end and stops at zero: with n = 5, -2 becomes 3 and -9
    // becomes 0. A start beyond the length needs no clamp, because the loop then never runs.
    if (start < 0) start = start + n < 0 ? 0 : start + n;
  }
  if (argc > 2 && is_intlike(argv[2])) {
    end = AS_INT(argv[2])->v;
    // With n = 5, an end of -1 becomes 4. An end of -9 becomes -4 and is left negative, which
    // simply makes the range empty.
    if (end < 0) end += n;
    if (end > n) end = n;
  }
  // There are two limits because end was fixed from the length at entry: the second one stops the
  // scan if a comparison shrinks the list, and items added past end meanwhile are not searched.
  for (int64_t i = start; i < end && static_cast<uint64_t>(i) < seq_len(seq); i++) {
    int r = py_eq(vm, seq_at(seq, static_cast<uint64_t>(i)), argv[0]);
    // A negative result means the comparison raised, so it must be tested before r is used as a
    // truth value.
    if (r < 0) return nullptr;
    if (r) return py_int(vm, i);
  }
  return py_raise(vm, exc_ValueError, "%s.index(x): x not in %s", name, name);
}

static PyObj* seq_count(Vm* vm, PyObj* seq, int32_t argc, PyObj** argv, PyObj* kwargs) {
  if (check(vm, "count", argc, 1, 1, kwargs) < 0) return nullptr;
  int64_t c = 0;
  // Unlike the index search, this has no limit fixed at entry, so items appended by a comparison
  // are counted too.
  for (uint64_t i = 0; i < seq_len(seq); i++) {
    int r = py_eq(vm, seq_at(seq, i), argv[0]);
    if (r < 0) return nullptr;
    // Adds the comparison result directly, which relies on py_eq giving 1 for a match and 0
    // otherwise.
    c += r;
  }
  return py_int(vm, c);
}

// ---------------------------------------------------------------------------
// list

static PyObj* l_append(Vm* vm, PyObj* self, int32_t argc, PyObj** argv, PyObj* kwargs) {
  if (check(vm, "append", argc, 1, 1, kwargs) < 0) return nullptr;
  list_append(vm, self, argv[0]);
  return py_None;
}

static PyObj* l_extend(Vm* vm, PyObj* self, int32_t argc, PyObj** argv, PyObj* kwargs) {
  if (check(vm, "extend", argc, 1, 1, kwargs) < 0) return nullptr;
  // Collected first, so a list extended with itself doubles once.
  PyObj* items = py_to_list(vm, argv[0]);
  if (!items) return nullptr;
  // The length and capacity are read only after py_to_list returns, since iterating the argument
  // may run script code that changes this list.
  PyList* src = AS_LIST(items);
  PyList* l = AS_LIST(self);
  uint64_t need = l->len + src->len;
  if (need > l->cap) {
    // Doubles from the current capacity, or from 4 when there is none: a capacity of 4 with 9
    // items needed goes to 8, then 16.
    uint64_t cap = l->cap ? l->cap : 4;
    while (cap < need) cap *= 2;
    // Must precede the multiplication below, which would otherwise wrap and request too small a
    // block.
    if (cap > SIZE_MAX / sizeof(PyObj*)) oom();
    l->items = static_cast<PyObj**>(py_arr_realloc(l->items, cap * sizeof(PyObj*)));
    l->cap = cap;
  }
  // The guard skips the copy for an empty source, when either array pointer may be null.
  if (src->len) memcpy(l->items + l->len, src->items, src->len * sizeof(PyObj*));
  l->len = need;
  return py_None;
}

static PyObj* l_insert(Vm* vm, PyObj* self, int32_t argc, PyObj** argv, PyObj* kwargs) {
  if (check(vm, "insert", argc, 2, 2, kwargs) < 0) return nullptr;
  // The type test must come before AS_INT reads the value. The range of the index is left to
  // list_insert.
  if (!is_intlike(argv[0])) return py_raise(vm, exc_TypeError, "list indices must be integers");
  list_insert(vm, self, AS_INT(argv[0])->v, argv[1]);
  return py_None;
}

static PyObj* l_pop(Vm* vm, PyObj* self, int32_t argc, PyObj** argv, PyObj* kwargs) {
  if (check(vm, "pop", argc, 0, 1, kwargs) < 0) return nullptr;
  PyList* l = AS_LIST(self);
  if (l->len == 0) return py_raise(vm, exc_IndexError, "pop from empty list");
  // The default is the last item. The empty test above keeps this from becoming -1, and seq_index
  // overwrites it only when an argument is given.
  int64_t i = static_cast<int64_t>(l->len) - 1;
  if (argc == 1 && seq_index(vm, argv[0], static_cast<int64_t>(l->len), &i) < 0) return nullptr;
  // seq_index may have run __index__: check the length again.
  if (static_cast<uint64_t>(i) >= l->len) return py_raise(vm, exc_IndexError, "index out of range");
  PyObj* item = l->items[i];
  // Closes the gap by shifting the tail left: with 5 items and i = 1, three pointers move.
  // Removing the last item moves none.
  memmove(l->items + i, l->items + i + 1, (l->len - static_cast<uint64_t>(i) - 1) * sizeof(PyObj*));
  l->len--;
  return item;
}

static PyObj* l_remove(Vm* vm, PyObj* self, int32_t argc, PyObj** argv, PyObj* kwargs) {
  if (check(vm, "remove", argc, 1, 1, kwargs) < 0) return nullptr;
  PyList* l = AS_LIST(self);
  for (uint64_t i = 0; i < l->len; i++) {
    int r = py_eq(vm, l->items[i], argv[0]);
    if (r < 0) return nullptr;
    // The comparison may have shortened the list. If i is now past the end, nothing is removed and
    // the loop ends in the ValueError; without this test the tail length below would wrap.
    if (r && i < l->len) {
      memmove(l->items + i, l->items + i + 1, (l->len - i - 1) * sizeof(PyObj*));
      l->len--;
      return py_None;
    }
  }
  return py_raise(vm, exc_ValueError, "list.remove(x): x not in list");
}

static PyObj* l_index(Vm* vm, PyObj* self, int32_t argc, PyObj** argv, PyObj* kwargs) {
  if (py_nokw(vm, "index", kwargs) < 0) return nullptr;
  return seq_index_of(vm, self, argc, argv, "list");
}

static PyObj* l_count(Vm* vm, PyObj* self, int32_t argc, PyObj** argv, PyObj* kwargs) {
  return seq_count(vm, self, argc, argv, kwargs);
}

static PyObj* l_sort(Vm* vm, PyObj* self, int32_t argc, PyObj** argv, PyObj* kwargs) {
  if (argc > 0) return py_raise(vm, exc_TypeError, "sort() takes no positional arguments");
  PyObj* key = kw_get(vm, kwargs, "key");
  PyObj* rev = kw_get(vm, kwargs, "reverse");
  int reverse = 0;
  // Evaluating the flag can itself raise, which shows as a negative value and ends the call before
  // any sorting.
  if (rev && (reverse = py_truth(vm, rev)) < 0) return nullptr;
  return py_sort(vm, self, key, reverse) < 0 ? nullptr : py_None;
}

static PyObj* l_reverse(Vm* vm, PyObj* self, int32_t argc, PyObj** argv, PyObj* kwargs) {
  if (py_nokw(vm, "reverse", kwargs) < 0) return nullptr;
  PyList* l = AS_LIST(self);
  // Here j is one past the right-hand item, so an empty list never computes an index below zero.
  // With 5 items the swaps are 0 with 4 and 1 with 3; then i = 2, j = 3 stops the loop and leaves
  // the middle item alone.
  for (uint64_t i = 0, j = l->len; i + 1 < j; i++, j--) {
    PyObj* t = l->items[i];
    l->items[i] = l->items[j - 1];
    l->items[j - 1] = t;
  }
  return py_None;
}

static PyObj* l_copy(Vm* vm, PyObj* self, int32_t argc, PyObj** argv, PyObj* kwargs) {
  if (py_nokw(vm, "copy", kwargs) < 0) return nullptr;
  return py_list(vm, AS_LIST(self)->len, AS_LIST(self)->items);
}

static PyObj* l_clear(Vm* vm, PyObj* self, int32_t argc, PyObj** argv, PyObj* kwargs) {
  if (py_nokw(vm, "clear", kwargs) < 0) return nullptr;
  // The capacity is unchanged as well, so a list with room for 16 can be cleared and extended by
  // 10 without reallocating.
  AS_LIST(self)->len = 0;  // the item array stays for reuse
  return py_None;
}

// The null pair ends the table, so new methods go before it.
const MethodDef list_methods[] = {
    {"append", l_append},   {"extend", l_extend}, {"insert", l_insert}, {"pop", l_pop},
    {"remove", l_remove},   {"index", l_index},   {"count", l_count},   {"sort", l_sort},
    {"reverse", l_reverse}, {"copy", l_copy},     {"clear", l_clear},   {nullptr, nullptr}};

// ---------------------------------------------------------------------------
// tuple

static PyObj* t_index(Vm* vm, PyObj* self, int32_t argc, PyObj** argv, PyObj* kwargs) {
  if (py_nokw(vm, "index", kwargs) < 0) return nullptr;
  // The shared search only reads through the accessors, so it works on a tuple as it does on a
  // list.
  return seq_index_of(vm, self, argc, argv, "tuple");
}

static PyObj* t_count(Vm* vm, PyObj* self, int32_t argc, PyObj** argv, PyObj* kwargs) {
  return seq_count(vm, self, argc, argv, kwargs);
}

// Only the two methods that leave the receiver unchanged are offered for tuples.
const MethodDef tuple_methods[] = {{"index", t_index}, {"count", t_count}, {nullptr, nullptr}};
