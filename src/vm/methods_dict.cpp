// Methods of dicts. keys(), values() and items() return list snapshots.
#include "vm/builtins.h"

// Implements the methods callable on dicts, each taking the receiver, an argument array and an
// optional keyword dict, and returning a result or null once an exception is pending. The table at
// the end pairs script-visible names with these functions. Lookups go through dict_get, whose null
// means either a missing key or a raised exception, so callers test vm->exc before treating a key
// as absent. The listing methods share one snapshot loop, and both fromkeys entry points share one
// builder.
__attribute__((noinline)) static int check_args(Vm* vm, const char* name, int32_t argc, int lo,
                                                int hi, PyObj* kwargs) {
  if (py_nokw(vm, name, kwargs) < 0) return -1;
  return py_argcheck(vm, name, argc, lo, hi);
}
// The usual call has nothing to report: no keywords, a count in range.
static inline int check(Vm* vm, const char* name, int32_t argc, int lo, int hi, PyObj* kwargs) {
  // Only a null kwargs takes this shortcut. A keyword dict that exists but is empty goes on to
  // check_args, where py_nokw decides.
  if (!kwargs && argc >= lo && argc <= hi) return 0;
  return check_args(vm, name, argc, lo, hi, kwargs);
}

// A key that is surely hashable without walking it: a string, an int, or a
// tuple of strings and ints (the usual composite key).
static inline bool plain_key(PyObj* k) {
  if (k->kind == T_STR || k->kind == T_INT) return true;
  // Only one level is examined: (1, "a") passes, while (1, (2, 3)) fails and takes the caller's
  // slower path. The empty tuple passes, since the loop finds nothing to reject.
  if (k->kind != T_TUPLE) return false;
  for (uint64_t i = 0; i < AS_TUPLE(k)->len; i++) {
    uint8_t ik = AS_TUPLE(k)->items[i]->kind;
    if (ik != T_STR && ik != T_INT) return false;
  }
  return true;
}

static PyObj* d_get(Vm* vm, PyObj* self, int32_t argc, PyObj** argv, PyObj* kwargs) {
  if (!kwargs && (argc == 1 || argc == 2) && plain_key(argv[0])) {
    // The usual call: one plain key, nothing to check.
    PyObj* v = dict_get(vm, self, argv[0]);
    // A stored None comes back here as py_None, a non-null pointer, so it is not confused with a
    // missing key.
    if (v) return v;
    if (vm->exc) return nullptr;  // an entry's own __eq__ can still raise
    return argc > 1 ? argv[1] : py_None;
  }
  if (check(vm, "get", argc, 1, 2, kwargs) < 0) return nullptr;
  // The fast path skips this test because plain_key has already ruled out unhashable keys. Here it
  // must come before the lookup, so that an unhashable key raises TypeError instead of yielding
  // the default.
  if (!py_hashable(argv[0]))
    return py_raise(vm, exc_TypeError, "unhashable type: '%s'", py_typename(argv[0]));
  PyObj* v = dict_get(vm, self, argv[0]);
  if (v) return v;
  if (vm->exc) return nullptr;
  return argc > 1 ? argv[1] : py_None;
}

// 0 keys, 1 values, 2 items
static PyObj* snapshot(Vm* vm, PyObj* d, int what) {
  PyObj* l = list_with_cap(vm, AS_DICT(d)->t.used);
  uint64_t pos = 0;
  PyObj *k, *v;
  while (dict_next(d, &pos, &k, &v)) {
    PyObj* x = k;
    if (what == 1) {
      x = v;
    } else if (what == 2) {
      PyObj* kv[2] = {k, v};
      // Each entry gets its own pair, so the list stays usable after the dict changes.
      x = py_tuple(vm, 2, kv);
    }
    list_append(vm, l, x);
  }
  return l;
}

static PyObj* d_keys(Vm* vm, PyObj* self, int32_t argc, PyObj** argv, PyObj* kwargs) {
  if (py_nokw(vm, "keys", kwargs) < 0) return nullptr;
  return snapshot(vm, self, 0);
}

static PyObj* d_values(Vm* vm, PyObj* self, int32_t argc, PyObj** argv, PyObj* kwargs) {
  if (py_nokw(vm, "values", kwargs) < 0) return nullptr;
  return snapshot(vm, self, 1);
}

static PyObj* d_items(Vm* vm, PyObj* self, int32_t argc, PyObj** argv, PyObj* kwargs) {
  if (py_nokw(vm, "items", kwargs) < 0) return nullptr;
  return snapshot(vm, self, 2);
}

static PyObj* d_pop(Vm* vm, PyObj* self, int32_t argc, PyObj** argv, PyObj* kwargs) {
  if (check(vm, "pop", argc, 1, 2, kwargs) < 0) return nullptr;
  PyObj* v = dict_get(vm, self, argv[0]);
  if (!v) {
    // An exception raised during the lookup takes precedence over the default; without this test a
    // failed comparison would look like a missing key.
    if (vm->exc) return nullptr;
    return argc > 1 ? argv[1] : raise_key_error(vm, argv[0]);
  }
  // The value is fetched first because dict_del reports only success or failure. If the deletion
  // fails, the value is dropped and the exception propagates.
  if (dict_del(vm, self, argv[0]) < 0) return nullptr;
  return v;
}

static PyObj* d_popitem(Vm* vm, PyObj* self, int32_t argc, PyObj** argv, PyObj* kwargs) {
  if (py_nokw(vm, "popitem", kwargs) < 0) return nullptr;
  Table* t = &AS_DICT(self)->t;
  // Walks backwards to take the last live entry, skipping slots whose key is null. With entries A,
  // B and an empty third slot, i = 3 is skipped and i = 2 returns B. Counting down to i > 0 and
  // indexing i - 1 keeps the unsigned counter from wrapping on an empty table.
  for (uint64_t i = t->nentries; i > 0; i--) {
    Entry* e = &t->entries[i - 1];
    if (!e->key) continue;
    PyObj* kv[2] = {e->key, e->value};
    // The pair is built before the deletion, while the entry still holds its key and value.
    PyObj* r = py_tuple(vm, 2, kv);
    // The key object itself is in the table, so the lookup matches by
    // identity and runs no script code.
    if (dict_del(vm, self, kv[0]) < 0) return nullptr;
    return r;
  }
  return py_raise(vm, exc_KeyError, "popitem(): dictionary is empty");
}

static PyObj* d_setdefault(Vm* vm, PyObj* self, int32_t argc, PyObj** argv, PyObj* kwargs) {
  if (check(vm, "setdefault", argc, 1, 2, kwargs) < 0) return nullptr;
  PyObj* v = dict_get(vm, self, argv[0]);
  if (v) return v;
  if (vm->exc) return nullptr;
  PyObj* dflt = argc > 1 ? argv[1] : py_None;
  // Returns the same object that was stored, so a caller can go on to modify it in place.
  return dict_set(vm, self, argv[0], dflt) < 0 ? nullptr : dflt;
}

static PyObj* d_update(Vm* vm, PyObj* self, int32_t argc, PyObj** argv, PyObj* kwargs) {
  if (py_argcheck(vm, "update", argc, 0, 1) < 0) return nullptr;
  // The positional source is merged before the keywords, so for update({"a": 1}, a=2) the keyword
  // value is the later write. A failure in the second merge does not undo the first.
  if (argc == 1 && !dict_from(vm, self, argv[0])) return nullptr;
  if (kwargs && !dict_from(vm, self, kwargs)) return nullptr;
  return py_None;
}

static PyObj* d_copy(Vm* vm, PyObj* self, int32_t argc, PyObj** argv, PyObj* kwargs) {
  if (py_nokw(vm, "copy", kwargs) < 0) return nullptr;
  PyObj* d = py_dict(vm);
  table_copy(d, self);
  // The default factory is carried over explicitly, so the copy has the same one as the original.
  AS_DICT(d)->t.default_factory = AS_DICT(self)->t.default_factory;
  return d;
}

static PyObj* d_clear(Vm* vm, PyObj* self, int32_t argc, PyObj** argv, PyObj* kwargs) {
  if (py_nokw(vm, "clear", kwargs) < 0) return nullptr;
  dict_clear(self);
  return py_None;
}

static PyObj* fromkeys(Vm* vm, int32_t argc, PyObj** argv, PyObj* kwargs) {
  if (check(vm, "fromkeys", argc, 1, 2, kwargs) < 0) return nullptr;
  // The keys are collected before the dict is created, so a failure while iterating ends the call
  // early. Every key then gets the same value object: a list passed as the value is shared by all
  // entries.
  PyObj* keys = py_to_list(vm, argv[0]);
  if (!keys) return nullptr;
  PyObj* value = argc > 1 ? argv[1] : py_None;
  PyObj* d = py_dict(vm);
  for (uint64_t i = 0; i < AS_LIST(keys)->len; i++)
    if (dict_set(vm, d, AS_LIST(keys)->items[i], value) < 0) return nullptr;
  return d;
}

static PyObj* d_fromkeys(Vm* vm, PyObj* self, int32_t argc, PyObj** argv, PyObj* kwargs) {
  // The receiver is ignored: the result is a new dict, and the one the method was called on stays
  // unchanged.
  return fromkeys(vm, argc, argv, kwargs);
}

PyObj* dict_fromkeys_cls(Vm* vm, PyObj* self, int32_t argc, PyObj** argv, PyObj* kwargs) {
  return fromkeys(vm, argc, argv, kwargs);
}

// The null pair marks the end of the table and must stay last.
const MethodDef dict_methods[] = {
    {"get", d_get},   {"keys", d_keys},       {"values", d_values},         {"items", d_items},
    {"pop", d_pop},   {"popitem", d_popitem}, {"setdefault", d_setdefault}, {"update", d_update},
    {"copy", d_copy}, {"clear", d_clear},     {"fromkeys", d_fromkeys},     {nullptr, nullptr}};
