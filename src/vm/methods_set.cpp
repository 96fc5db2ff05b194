// Methods of sets and frozensets. A set-kind argument is used as it is; any
// other iterable is first collected into a new set.
#include <algorithm>
#include <cstdlib>

#include "vm/builtins.h"

// Operator codes of py_binop used here.
enum { OP_SUB_ = 1, OP_OR_ = 9, OP_XOR_ = 10, OP_AND_ = 11 };

static inline bool is_setkind(PyObj* o) { return o->kind == T_SET || o->kind == T_FROZENSET; }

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

static PyObj* as_set(Vm* vm, PyObj* x) {
  if (is_setkind(x)) return x;
  return set_from(vm, py_set(vm, T_SET), x);
}

static PyObj* copy_of(Vm* vm, PyObj* s) {
  PyObj* c = py_set(vm, s->kind);
  table_copy(c, s);
  return c;
}

// The multi-argument methods: fold every argument into the receiver with the
// operator, each step making a new set of the receiver's kind. In place, the
// receiver takes over each step's result at once, so a later argument that
// fails leaves the earlier steps applied.
static PyObj* s_binop_n(Vm* vm, PyObj* self, int32_t argc, PyObj** argv, int op, bool in_place) {
  PyObj* acc = self;
  for (int32_t i = 0; i < argc; i++) {
    PyObj* other = as_set(vm, argv[i]);
    if (!other) return nullptr;
    acc = py_binop(vm, op, acc, other);
    if (!acc) return nullptr;
    if (in_place) {
      if (acc != self) table_copy(self, acc);
      acc = self;
    }
  }
  if (!in_place) return acc == self ? copy_of(vm, self) : acc;
  return py_None;
}

static PyObj* s_add(Vm* vm, PyObj* self, int32_t argc, PyObj** argv, PyObj* kwargs) {
  if (check(vm, "add", argc, 1, 1, kwargs) < 0) return nullptr;
  return set_add(vm, self, argv[0]) < 0 ? nullptr : py_None;
}

static PyObj* s_discard(Vm* vm, PyObj* self, int32_t argc, PyObj** argv, PyObj* kwargs) {
  if (check(vm, "discard", argc, 1, 1, kwargs) < 0) return nullptr;
  if (!py_hashable(argv[0])) return py_raise(vm, exc_TypeError, "unhashable type");
  return dict_del(vm, self, argv[0]) < 0 ? nullptr : py_None;
}

static PyObj* s_remove(Vm* vm, PyObj* self, int32_t argc, PyObj** argv, PyObj* kwargs) {
  if (check(vm, "remove", argc, 1, 1, kwargs) < 0) return nullptr;
  int r = dict_del(vm, self, argv[0]);
  if (r < 0) return nullptr;
  return r ? py_None : raise_key_error(vm, argv[0]);
}

static PyObj* s_pop(Vm* vm, PyObj* self, int32_t argc, PyObj** argv, PyObj* kwargs) {
  if (py_nokw(vm, "pop", kwargs) < 0) return nullptr;
  uint64_t pos = 0;
  PyObj* k;
  if (!dict_next(self, &pos, &k, nullptr))
    return py_raise(vm, exc_KeyError, "pop from an empty set");
  // The element itself is in the table: the lookup matches by identity.
  return dict_del(vm, self, k) < 0 ? nullptr : k;
}

static PyObj* s_copy(Vm* vm, PyObj* self, int32_t argc, PyObj** argv, PyObj* kwargs) {
  if (py_nokw(vm, "copy", kwargs) < 0) return nullptr;
  return copy_of(vm, self);
}

static PyObj* s_clear(Vm* vm, PyObj* self, int32_t argc, PyObj** argv, PyObj* kwargs) {
  if (py_nokw(vm, "clear", kwargs) < 0) return nullptr;
  dict_clear(self);
  return py_None;
}

static PyObj* s_union(Vm* vm, PyObj* self, int32_t argc, PyObj** argv, PyObj* kwargs) {
  if (py_nokw(vm, "union", kwargs) < 0) return nullptr;
  return s_binop_n(vm, self, argc, argv, OP_OR_, false);
}

static PyObj* s_intersection(Vm* vm, PyObj* self, int32_t argc, PyObj** argv, PyObj* kwargs) {
  if (py_nokw(vm, "intersection", kwargs) < 0) return nullptr;
  return s_binop_n(vm, self, argc, argv, OP_AND_, false);
}

static PyObj* s_difference(Vm* vm, PyObj* self, int32_t argc, PyObj** argv, PyObj* kwargs) {
  if (py_nokw(vm, "difference", kwargs) < 0) return nullptr;
  return s_binop_n(vm, self, argc, argv, OP_SUB_, false);
}

static PyObj* s_symmetric_difference(Vm* vm, PyObj* self, int32_t argc, PyObj** argv,
                                     PyObj* kwargs) {
  if (check(vm, "symmetric_difference", argc, 1, 1, kwargs) < 0) return nullptr;
  return s_binop_n(vm, self, argc, argv, OP_XOR_, false);
}

static PyObj* s_update(Vm* vm, PyObj* self, int32_t argc, PyObj** argv, PyObj* kwargs) {
  if (py_nokw(vm, "update", kwargs) < 0) return nullptr;
  for (int32_t i = 0; i < argc; i++)
    if (!set_from(vm, self, argv[i])) return nullptr;
  return py_None;
}

// Keeps the receiver's elements that other holds, in their order. A smaller
// other is walked and the kept elements put back; otherwise the receiver is
// filtered in place. Either way nothing is rebuilt at the receiver's size
// for a small argument.
static int intersect_into(Vm* vm, PyObj* self, PyObj* other) {
  Table* t = &AS_DICT(self)->t;
  uint64_t n_other = AS_DICT(other)->t.used;
  if (t->used == 0 || other == self) return 0;
  if (n_other == 0) {
    dict_clear(self);
    return 0;
  }
  PyObj* held = py_list(vm, 0, nullptr);  // keeps the moved elements reachable
  if (n_other < t->used) {
    int64_t* pos = static_cast<int64_t*>(py_xmalloc(n_other * sizeof(int64_t)));
    uint64_t n = 0, it = 0;
    PyObj* k;
    while (dict_next(other, &it, &k, nullptr)) {
      int64_t p = set_find(vm, self, k);
      if (p == -2) {
        free(pos);
        return -1;
      }
      if (p >= 0 && n < n_other) pos[n++] = p;
    }
    std::sort(pos, pos + n);
    n = static_cast<uint64_t>(std::unique(pos, pos + n) - pos);
    // Equality code may have changed the receiver meanwhile: only entries
    // still present count.
    for (uint64_t i = 0; i < n; i++)
      if (static_cast<uint64_t>(pos[i]) < t->nentries && t->entries[pos[i]].key)
        list_append(vm, held, t->entries[pos[i]].key);
    free(pos);
    if (AS_LIST(held)->len == t->used) return 0;
    dict_clear(self);
    for (uint64_t i = 0; i < AS_LIST(held)->len; i++)
      if (set_add(vm, self, AS_LIST(held)->items[i]) < 0) return -1;
    return 0;
  }
  uint64_t it = 0;
  PyObj* k;
  while (dict_next(self, &it, &k, nullptr)) {
    int h = set_has(vm, other, k);
    if (h < 0) return -1;
    if (!h) list_append(vm, held, k);
  }
  for (uint64_t i = 0; i < AS_LIST(held)->len; i++)
    if (dict_del(vm, self, AS_LIST(held)->items[i]) < 0) return -1;
  return 0;
}

static PyObj* s_intersection_update(Vm* vm, PyObj* self, int32_t argc, PyObj** argv,
                                    PyObj* kwargs) {
  if (py_nokw(vm, "intersection_update", kwargs) < 0) return nullptr;
  for (int32_t i = 0; i < argc; i++) {
    PyObj* other = as_set(vm, argv[i]);
    if (!other || intersect_into(vm, self, other) < 0) return nullptr;
  }
  return py_None;
}

// Removes in place, at the cost of the argument.
static PyObj* s_difference_update(Vm* vm, PyObj* self, int32_t argc, PyObj** argv, PyObj* kwargs) {
  if (py_nokw(vm, "difference_update", kwargs) < 0) return nullptr;
  for (int32_t i = 0; i < argc; i++) {
    PyObj* other = as_set(vm, argv[i]);
    if (!other) return nullptr;
    if (other == self) {
      dict_clear(self);
      continue;
    }
    uint64_t it = 0;
    PyObj* k;
    while (dict_next(other, &it, &k, nullptr))
      if (AS_DICT(self)->t.used && dict_del(vm, self, k) < 0) return nullptr;
  }
  return py_None;
}

// 1 when every element of a is in b, 0 when not, -1 on failure.
static int all_in(Vm* vm, PyObj* a, PyObj* b) {
  uint64_t pos = 0;
  PyObj* k;
  while (dict_next(a, &pos, &k, nullptr)) {
    int h = set_has(vm, b, k);
    if (h <= 0) return h;
  }
  return 1;
}

static PyObj* s_issubset(Vm* vm, PyObj* self, int32_t argc, PyObj** argv, PyObj* kwargs) {
  if (check(vm, "issubset", argc, 1, 1, kwargs) < 0) return nullptr;
  PyObj* other = as_set(vm, argv[0]);
  if (!other) return nullptr;
  int r = all_in(vm, self, other);
  return r < 0 ? nullptr : py_bool(r);
}

static PyObj* s_issuperset(Vm* vm, PyObj* self, int32_t argc, PyObj** argv, PyObj* kwargs) {
  if (check(vm, "issuperset", argc, 1, 1, kwargs) < 0) return nullptr;
  PyObj* other = as_set(vm, argv[0]);
  if (!other) return nullptr;
  int r = all_in(vm, other, self);
  return r < 0 ? nullptr : py_bool(r);
}

static PyObj* s_isdisjoint(Vm* vm, PyObj* self, int32_t argc, PyObj** argv, PyObj* kwargs) {
  if (check(vm, "isdisjoint", argc, 1, 1, kwargs) < 0) return nullptr;
  PyObj* other = as_set(vm, argv[0]);
  if (!other) return nullptr;
  uint64_t pos = 0;
  PyObj* k;
  while (dict_next(self, &pos, &k, nullptr)) {
    int h = set_has(vm, other, k);
    if (h < 0) return nullptr;
    if (h) return py_False;
  }
  return py_True;
}

const MethodDef set_methods[] = {{"add", s_add},
                                 {"discard", s_discard},
                                 {"remove", s_remove},
                                 {"pop", s_pop},
                                 {"copy", s_copy},
                                 {"clear", s_clear},
                                 {"union", s_union},
                                 {"intersection", s_intersection},
                                 {"difference", s_difference},
                                 {"symmetric_difference", s_symmetric_difference},
                                 {"update", s_update},
                                 {"intersection_update", s_intersection_update},
                                 {"difference_update", s_difference_update},
                                 {"issubset", s_issubset},
                                 {"issuperset", s_issuperset},
                                 {"isdisjoint", s_isdisjoint},
                                 {nullptr, nullptr}};

const MethodDef frozenset_methods[] = {{"copy", s_copy},
                                       {"union", s_union},
                                       {"intersection", s_intersection},
                                       {"difference", s_difference},
                                       {"symmetric_difference", s_symmetric_difference},
                                       {"issubset", s_issubset},
                                       {"issuperset", s_issuperset},
                                       {"isdisjoint", s_isdisjoint},
                                       {nullptr, nullptr}};
