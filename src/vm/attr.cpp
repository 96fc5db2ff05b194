// Attribute access: reads, writes and deletes of obj.name, the descriptor
// rules, the special attributes each kind answers without a dict entry, and
// every "has no attribute" message.
//
// Methods of the built-in value kinds (list.append, str.join, dict.get, ...)
// live in per-kind method tables that their owners register at start-up:
//
//   static const MethodDef list_methods[] = {{"append", l_append}, ...,
//                                            {nullptr, nullptr}};
//   py_register_methods(T_LIST, list_methods);   // from py_builtins_init
//
// A kind may have several tables (registered in any order, each at most once;
// registering the same table again is ignored, so py_init/py_builtins_init
// may run more than once). builtin_type_attr first answers the data
// attributes listed for the kind (real, imag, start, default_factory, ...),
// then scans the kind's tables in registration order and returns a new
// native function named after the entry, whose bound datum is the receiver.
// A bool is served by the T_BOOL tables, then by the T_INT ones. The class
// dicts (cls_list->dict, ...) are not consulted here: they hold the unbound
// forms that `list.append(l, x)` reaches through the class.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "vm/attrcache.h"
#include "vm/config.h"
#include "vm/vm.h"

// ---------------------------------------------------------------------------
// Method registry

namespace {
const int MAX_KINDS = 32;
const int MAX_TABLES = 16;
struct KindTables {
  const MethodDef* tables[MAX_TABLES];
  int n;
};
KindTables kind_tables[MAX_KINDS];
}  // namespace

// Methods found by find_method, by (kind, name text). Only hits are kept;
// a slot is believed only for the same kind and the same text (the entry's
// own name is compared), and every registration retires all slots.
namespace {
struct MethodSlot {
  const MethodDef* def;
  int32_t kind;
  uint32_t gen;
};
MethodSlot method_slots[512];
}  // namespace
uint32_t method_gen = 1;

void py_register_methods(int kind, const MethodDef* defs) {
  if (kind < 0 || kind >= MAX_KINDS || !defs) return;
  KindTables& kt = kind_tables[kind];
  for (int i = 0; i < kt.n; i++)
    if (kt.tables[i] == defs) return;
  if (kt.n == MAX_TABLES) {
    fprintf(stderr, "attr: too many method tables for kind %d\n", kind);
    abort();
  }
  kt.tables[kt.n++] = defs;
  method_gen++;
}

static const MethodDef* find_method_walk(int kind, const char* name, size_t len);

static const MethodDef* find_method_cached(int kind, PyObj* name) {
  PyStr* s = AS_STR(name);
  uint64_t h = s->hash ? s->hash : str_hash(name);
  MethodSlot* e = &method_slots[((h >> 3) ^ static_cast<uint64_t>(kind) * 0x9E37u) & 511];
  if (e->gen == method_gen && e->kind == kind && strncmp(e->def->name, s->data, s->len) == 0 &&
      e->def->name[s->len] == 0)
    return e->def;
  const MethodDef* m = find_method_walk(kind, s->data, s->len);
  if (__builtin_expect(qm_check_mode, 0)) {
    if (no_shortcuts()) return m;
    if (e->gen == (method_gen ^ kGenShadow) && e->kind == kind &&
        strncmp(e->def->name, s->data, s->len) == 0 && e->def->name[s->len] == 0 && e->def != m)
      cache_mismatch("method slot", s->data, e->def, m);
  }
  if (m) {
    e->def = m;
    e->kind = kind;
    e->gen = check_caches() ? method_gen ^ kGenShadow : method_gen;
  }
  return m;
}

static const MethodDef* find_method_walk(int kind, const char* name, size_t len) {
  const KindTables& kt = kind_tables[kind];
  for (int i = 0; i < kt.n; i++) {
    for (const MethodDef* e = kt.tables[i]; e->name; e++) {
      if (e->name[0] == name[0] && strncmp(e->name, name, len) == 0 && e->name[len] == 0) return e;
    }
  }
  return nullptr;
}

// ---------------------------------------------------------------------------
// Helpers

static inline bool name_is(PyObj* name, const char* text, size_t n) {
  return AS_STR(name)->len == n && memcmp(AS_STR(name)->data, text, n) == 0;
}
#define NAME_IS(name, lit) name_is(name, lit, sizeof(lit) - 1)

static inline const char* cname(PyObj* cls) { return AS_STR(AS_CLASS(cls)->name)->data; }
static inline const char* aname(PyObj* name) { return AS_STR(name)->data; }

// Looks name up in a dict holding string keys; null with no exception when
// missing (a failing comparison of an odd key leaves its exception).
static inline PyObj* dict_lookup(Vm* vm, PyObj* d, PyObj* name) { return dict_get(vm, d, name); }

static PyObj* call_n(Vm* vm, PyObj* fn, int32_t argc, PyObj** argv) {
  return py_call(vm, fn, argc, argv, nullptr);
}

// The hook names every instance access asks the class about, interned once
// per interning table so the lookups go through the name cache.
namespace {
struct HookNames {
  PyObj* interned;
  PyObj* getattr;
  PyObj* setattr;
  PyObj* delattr;
};
HookNames hook_names_store;
}  // namespace

static inline const HookNames* hook_names(Vm* vm) {
  HookNames* n = &hook_names_store;
  if (n->interned != vm->interned) {
    n->getattr = py_intern(vm, "__getattr__");
    n->setattr = py_intern(vm, "__setattr__");
    n->delattr = py_intern(vm, "__delattr__");
    n->interned = vm->interned;
  }
  return n;
}

// An instance store asks its class for __setattr__ every time: the answer is
// kept per class under the class epoch (any class allocation moves it, so a
// slot never names a dead class's successor).
namespace {
struct HookSlot {
  PyObj* cls;
  uint64_t epoch;
  PyObj* setattr;
};
HookSlot hook_slots[64];
}  // namespace

static inline PyObj* setattr_hook(Vm* vm, PyObj* cls) {
  HookSlot* e = &hook_slots[(reinterpret_cast<uintptr_t>(cls) >> 5) & 63];
  if (e->cls == cls && e->epoch == class_epoch) return e->setattr;
  PyObj* sa = py_mro_lookup(cls, hook_names(vm)->setattr);
  if (__builtin_expect(qm_check_mode, 0)) {
    if (no_shortcuts()) return sa;
    if (e->cls == cls && e->epoch == (class_epoch ^ kEpochShadow) && e->setattr != sa)
      cache_mismatch("__setattr__ slot", "__setattr__", e->setattr, sa);
    if (cls && cls->kind == T_CLASS) *e = {cls, class_epoch ^ kEpochShadow, sa};
    return sa;
  }
  if (cls && cls->kind == T_CLASS) *e = {cls, class_epoch, sa};
  return sa;
}

// ---------------------------------------------------------------------------
// Built-in kinds

// The data attributes builtin_type_attr answers before any method.
enum DataAttr {
  DA_NONE,
  DA_REAL,
  DA_NUMERATOR,
  DA_IMAG,
  DA_DENOMINATOR,
  DA_DEFAULT_FACTORY,
  DA_START,
  DA_STOP,
  DA_STEP
};

static DataAttr data_attr_of(int kind, PyObj* name) {
  switch (kind) {
    case T_BOOL:
    case T_INT:
      if (NAME_IS(name, "real")) return DA_REAL;
      if (NAME_IS(name, "numerator")) return DA_NUMERATOR;
      if (NAME_IS(name, "imag")) return DA_IMAG;
      if (NAME_IS(name, "denominator")) return DA_DENOMINATOR;
      break;
    case T_FLOAT:
      if (NAME_IS(name, "real")) return DA_REAL;
      if (NAME_IS(name, "imag")) return DA_IMAG;
      break;
    case T_DICT:
      if (NAME_IS(name, "default_factory")) return DA_DEFAULT_FACTORY;
      break;
    case T_RANGE:
      if (NAME_IS(name, "start")) return DA_START;
      if (NAME_IS(name, "stop")) return DA_STOP;
      if (NAME_IS(name, "step")) return DA_STEP;
      break;
    default: break;
  }
  return DA_NONE;
}

static bool method_name_ok(PyObj* name) {
  return name->kind == T_STR && AS_STR(name)->len != 0 &&
         !memchr(AS_STR(name)->data, 0, AS_STR(name)->len);
}

static const MethodDef* kind_method(int kind, PyObj* name) {
  if (kind < 0 || kind >= MAX_KINDS) return nullptr;
  const MethodDef* m = find_method_cached(kind, name);
  if (!m && kind == T_BOOL) m = find_method_cached(T_INT, name);
  return m;
}

PyObj* builtin_type_attr(Vm* vm, PyObj* obj, PyObj* name) {
  if (!method_name_ok(name)) return nullptr;
  int kind = obj->kind;
  switch (data_attr_of(kind, name)) {
    case DA_REAL:
      if (kind == T_FLOAT) return obj;
      [[fallthrough]];
    case DA_NUMERATOR: return kind == T_BOOL ? py_int(vm, AS_INT(obj)->v) : obj;
    case DA_IMAG: return kind == T_FLOAT ? py_float(vm, 0.0) : py_int(vm, 0);
    case DA_DENOMINATOR: return py_int(vm, 1);
    case DA_DEFAULT_FACTORY: {
      PyObj* f = AS_DICT(obj)->t.default_factory;
      return f ? f : py_None;
    }
    case DA_START: return py_int(vm, AS_RANGE(obj)->start);
    case DA_STOP: return py_int(vm, AS_RANGE(obj)->stop);
    case DA_STEP: return py_int(vm, AS_RANGE(obj)->step);
    case DA_NONE: break;
  }
  const MethodDef* m = kind_method(kind, name);
  if (!m) return nullptr;
  return py_builtin(vm, m->name, m->fn, obj);
}

// Kinds whose attributes py_getattr_opt leaves to builtin_type_attr alone
// (after "__class__").
static bool plain_value_kind(int kind) {
  switch (kind) {
    case T_INSTANCE:
    case T_CLASS:
    case T_MODULE:
    case T_FUNCTION:
    case T_BUILTIN:
    case T_METHOD:
    case T_SLICE:
    case T_PROPERTY:
    case T_STATICMETHOD:
    case T_CLASSMETHOD:
    case T_SUPER: return false;
    default: return true;
  }
}

const MethodDef* builtin_method_fill(AttrSite* s, PyObj* obj, PyObj* name) {
  int kind = obj->kind;
  const MethodDef* m = nullptr;
  if (plain_value_kind(kind) && method_name_ok(name) && !NAME_IS(name, "__class__") &&
      data_attr_of(kind, name) == DA_NONE)
    m = kind_method(kind, name);
  if (__builtin_expect(qm_check_mode, 0)) {
    // No site in either mode: null sends the caller to py_getattr.
    if (no_shortcuts()) return nullptr;
    if (s->kind == kind && s->gen == (method_gen ^ kGenShadow) && s->def != m)
      cache_mismatch("built-in method site", str_data(name), s->def, m);
    s->kind = kind;
    s->gen = method_gen ^ kGenShadow;
    s->def = m;
    return m;
  }
  s->kind = kind;
  s->gen = method_gen;
  s->def = m;
  return m;
}

// ---------------------------------------------------------------------------
// Descriptors and instances

PyObj* inst_dict_probe(Vm* vm, PyObj* d, PyObj* name) {
  PyStr* ks = AS_STR(name);
  uint64_t h = ks->hash ? ks->hash : str_hash(name);
  Table* t = &AS_DICT(d)->t;
  if (t->isize == 0) return nullptr;
  ProbeResult r = table_probe(t, h, [&](Entry* e, uint64_t, int64_t) -> int {
    PyObj* k = e->key;
    if (k == name) return PROBE_HIT;
    if (!k || e->hash != h) return PROBE_NEXT;
    if (k->kind != T_STR) return PROBE_BAIL;
    PyStr* s = AS_STR(k);
    return s->len == ks->len && memcmp(s->data, ks->data, ks->len) == 0 ? PROBE_HIT : PROBE_NEXT;
  });
  if (r.end == PROBE_FOUND) return t->entries[r.ix].value;
  if (r.end == PROBE_BAILED) return dict_get(vm, d, name);
  return nullptr;
}

// Attribute sites' guesses at entry positions (attrcache.h): set after a
// probe found the name at ix. In cache-check mode the guess is stored
// shadowed and the one a hit would have used is compared with the probe's
// answer first; in no-shortcut mode no guess is kept.
static void site_hint_set(AttrSite* s, const Table* t, PyObj* name, int64_t ix, PyObj* v) {
  if (__builtin_expect(qm_check_mode, 0)) {
    if (no_shortcuts()) return;
    if (s->hint & kGenShadow) {
      uint64_t at = static_cast<uint64_t>(s->hint & ~kGenShadow) - 1;
      if (at < t->nentries && t->entries[at].key == name && t->entries[at].value != v)
        cache_mismatch("attribute site position", str_data(name), t->entries[at].value, v);
    }
    if (ix >= 0 && ix < static_cast<int64_t>(kGenShadow) - 1)
      s->hint = static_cast<uint32_t>(ix + 1) | kGenShadow;
    return;
  }
  if (ix >= 0 && ix < static_cast<int64_t>(kGenShadow) - 1) s->hint = static_cast<uint32_t>(ix + 1);
}

PyObj* inst_getattr_site_miss(Vm* vm, PyObj* inst, PyObj* name, PyObj* d, AttrSite* s) {
  PyObj* dict = AS_INST(inst)->dict;
  const Table* t = &AS_DICT(dict)->t;
  PyObj* v = nullptr;
  if (t->isize) {
    PyStr* ks = AS_STR(name);
    uint64_t h = ks->hash ? ks->hash : str_hash(name);
    ProbeResult r = table_probe(t, h, [&](Entry* e, uint64_t, int64_t) -> int {
      PyObj* k = e->key;
      if (k == name) return PROBE_HIT;
      if (!k || e->hash != h) return PROBE_NEXT;
      if (k->kind != T_STR) return PROBE_BAIL;
      PyStr* ps = AS_STR(k);
      return ps->len == ks->len && memcmp(ps->data, ks->data, ks->len) == 0 ? PROBE_HIT
                                                                             : PROBE_NEXT;
    });
    if (r.end == PROBE_FOUND) {
      v = t->entries[r.ix].value;
      // Only the name object itself proves a later guess.
      if (t->entries[r.ix].key == name) site_hint_set(s, t, name, r.ix, v);
    } else if (r.end == PROBE_BAILED) {
      v = dict_get(vm, dict, name);
    }
  }
  if (v) return v;
  if (vm->exc) return nullptr;
  return inst_getattr_miss(vm, inst, name, d, 0);
}

int inst_dict_set_site_miss(Vm* vm, PyObj* d, PyObj* name, PyObj* value, AttrSite* s) {
  PyStr* ks = AS_STR(name);
  Table* t = &AS_DICT(d)->t;
  // Cache-check mode: the entry a shadowed guess would have replaced must
  // be the one the general store replaces.
  uint64_t shadow_at = ~uint64_t{0};
  if (__builtin_expect(check_caches(), 0) && (s->hint & kGenShadow)) {
    uint64_t at = static_cast<uint64_t>(s->hint & ~kGenShadow) - 1;
    if (at < t->nentries && t->entries[at].key == name) shadow_at = at;
  }
  if (ks->hash && t->isize && shadow_at == ~uint64_t{0}) {
    uint64_t slot = probe_first(t, ks->hash);
    int64_t ix = t->index[slot];
    if (ix >= 0 && t->entries[ix].key == name) {
      t->entries[ix].value = value;
      watched_changed(d);
      site_hint_set(s, t, name, ix, value);
      return 0;
    }
    uint64_t ne = t->nentries;
    // An empty first slot: the name is absent, and the table's own insert
    // would append here (the same room rule as its string fast path).
    if (ix == -1 && (ne + 1) * 3 < t->isize * 2 && ne != t->ecap) {
      Entry* e = &t->entries[ne];
      e->key = name;
      e->value = value;
      e->hash = ks->hash;
      t->index[slot] = static_cast<int64_t>(ne);
      t->nentries = ne + 1;
      t->used++;
      watched_changed(d);
      site_hint_set(s, t, name, static_cast<int64_t>(ne), value);
      return 0;
    }
  }
  if (dict_set(vm, d, name, value) < 0) return -1;
  if (shadow_at != ~uint64_t{0} &&
      (t->entries[shadow_at].key != name || t->entries[shadow_at].value != value))
    cache_mismatch("attribute site position", str_data(name), t->entries[shadow_at].value, value);
  uint64_t ne = t->nentries;
  if (ne && t->entries[ne - 1].key == name) site_hint_set(s, t, name, static_cast<int64_t>(ne - 1), value);
  return 0;
}

PyObj* bind_descr(Vm* vm, PyObj* d, PyObj* inst, PyObj* cls) {
  switch (d->kind) {
    case T_FUNCTION: return inst ? py_bound(vm, inst, d) : d;
    case T_BUILTIN: return (!inst || AS_BUILTIN(d)->self) ? d : py_bound(vm, inst, d);
    case T_PROPERTY: {
      if (!inst) return d;
      PyObj* g = AS_PROP(d)->getter;
      if (!g || g == py_None) return py_raise(vm, exc_AttributeError, "unreadable attribute");
      PyObj* argv[1] = {inst};
      return call_n(vm, g, 1, argv);
    }
    case T_STATICMETHOD: return AS_WRAP(d)->func;
    case T_CLASSMETHOD: return py_bound(vm, cls, AS_WRAP(d)->func);
    default: return d;
  }
}

PyObj* inst_getattr(Vm* vm, PyObj* inst, PyObj* name, int quiet) {
  return inst_getattr_descr(vm, inst, name, py_mro_lookup(AS_INST(inst)->cls, name), quiet);
}

PyObj* inst_getattr_descr(Vm* vm, PyObj* inst, PyObj* name, PyObj* d, int quiet) {
  if (d && d->kind == T_PROPERTY) return bind_descr(vm, d, inst, AS_INST(inst)->cls);
  PyObj* v = name->kind == T_STR ? inst_dict_get(vm, AS_INST(inst)->dict, name)
                                 : dict_lookup(vm, AS_INST(inst)->dict, name);
  if (v) return v;
  if (vm->exc) return nullptr;
  return inst_getattr_miss(vm, inst, name, d, quiet);
}

PyObj* inst_getattr_miss(Vm* vm, PyObj* inst, PyObj* name, PyObj* d, int quiet) {
  PyObj* cls = AS_INST(inst)->cls;
  if (d) return bind_descr(vm, d, inst, cls);
  if (NAME_IS(name, "__class__")) return cls;
  if (NAME_IS(name, "__dict__")) return AS_INST(inst)->dict;
  PyObj* ga = py_mro_lookup(cls, hook_names(vm)->getattr);
  if (ga) {
    PyObj* argv[2] = {inst, name};
    PyObj* r = call_n(vm, ga, 2, argv);
    if (r) return r;
    if (quiet && py_exc_matches(vm, exc_AttributeError)) vm->exc = nullptr;
    return nullptr;
  }
  if (quiet) return nullptr;
  return py_raise(vm, exc_AttributeError, "'%s' object has no attribute '%s'", cname(cls),
                  aname(name));
}

// What super_getattr finds along the MRO after the start class, before
// binding: null with the error set when nothing has the name.
static PyObj* super_find(Vm* vm, PyObj* sup, PyObj* name, PyObj** cls_out) {
  PyObj* start = AS_SUPER(sup)->cls;
  PyObj* target = AS_SUPER(sup)->obj;
  bool target_is_class = target && target->kind == T_CLASS;
  PyObj* cls = target_is_class ? target : py_type(vm, target);
  *cls_out = cls;
  PyObj* found = nullptr;
  if (cls && cls->kind == T_CLASS) {
    PyObj* mro = AS_CLASS(cls)->mro;
    uint64_t n = AS_TUPLE(mro)->len, i = 0;
    while (i < n && AS_TUPLE(mro)->items[i] != start) i++;
    for (i++; i < n && !found; i++) {
      found = dict_lookup(vm, AS_CLASS(AS_TUPLE(mro)->items[i])->dict, name);
      if (!found && vm->exc) return nullptr;
    }
  }
  if (!found)
    return py_raise(vm, exc_AttributeError, "'super' object has no attribute '%s'", aname(name));
  return found;
}

// super_getattr's answer once super_find gave found.
static PyObj* super_bind(Vm* vm, PyObj* sup, PyObj* found, PyObj* cls) {
  PyObj* target = AS_SUPER(sup)->obj;
  if (target && target->kind == T_CLASS) {
    if (found->kind == T_CLASSMETHOD) return py_bound(vm, target, AS_WRAP(found)->func);
    return found;
  }
  return bind_descr(vm, found, target, cls);
}

PyObj* super_getattr(Vm* vm, PyObj* sup, PyObj* name) {
  PyObj* cls;
  PyObj* found = super_find(vm, sup, name, &cls);
  return found ? super_bind(vm, sup, found, cls) : nullptr;
}

PyObj* super_method(Vm* vm, PyObj* sup, PyObj* name, PyObj** self) {
  *self = nullptr;
  PyObj* cls;
  PyObj* found = super_find(vm, sup, name, &cls);
  if (!found) return nullptr;
  PyObj* target = AS_SUPER(sup)->obj;
  if (found->kind == T_FUNCTION && target && target->kind != T_CLASS) {
    *self = target;
    return found;
  }
  return super_bind(vm, sup, found, cls);
}

// ---------------------------------------------------------------------------
// Reading

static PyObj* function_attr(Vm* vm, PyObj* obj, PyObj* name) {
  PyFunction* f = AS_FUNC(obj);
  if (f->attrs) {
    PyObj* v = dict_lookup(vm, f->attrs, name);
    if (v || vm->exc) return v;
  }
  if (NAME_IS(name, "__name__")) return f->name ? f->name : py_None;
  if (NAME_IS(name, "__qualname__"))
    return f->qualname ? f->qualname : (f->name ? f->name : py_None);
  if (NAME_IS(name, "__doc__")) return f->doc ? f->doc : py_None;
  if (NAME_IS(name, "__module__")) return py_str(vm, "store");
  if (NAME_IS(name, "__dict__")) {
    if (!f->attrs) f->attrs = py_dict(vm);
    return f->attrs;
  }
  if (NAME_IS(name, "__defaults__")) return f->defaults ? f->defaults : py_None;
  if (NAME_IS(name, "__class__")) return cls_function;
  return nullptr;
}

static PyObj* class_attr(Vm* vm, PyObj* cls, PyObj* name) {
  PyObj* d = py_mro_lookup(cls, name);
  if (d) {
    if (d->kind == T_STATICMETHOD) return AS_WRAP(d)->func;
    if (d->kind == T_CLASSMETHOD) return py_bound(vm, cls, AS_WRAP(d)->func);
    return d;
  }
  PyClass* c = AS_CLASS(cls);
  if (NAME_IS(name, "__name__") || NAME_IS(name, "__qualname__")) return c->name;
  if (NAME_IS(name, "__bases__")) return c->bases;
  if (NAME_IS(name, "__mro__")) return c->mro;
  if (NAME_IS(name, "__dict__")) return c->dict;
  if (NAME_IS(name, "__class__")) return cls_type;
  return nullptr;
}

PyObj* py_getattr_opt(Vm* vm, PyObj* obj, PyObj* name) {
  switch (obj->kind) {
    case T_INSTANCE: return inst_getattr(vm, obj, name, 1);
    case T_CLASS: return class_attr(vm, obj, name);
    case T_MODULE: {
      PyObj* v = dict_lookup(vm, AS_MODULE(obj)->dict, name);
      if (v || vm->exc) return v;
      if (NAME_IS(name, "__dict__")) return AS_MODULE(obj)->dict;
      return nullptr;
    }
    case T_FUNCTION: return function_attr(vm, obj, name);
    case T_BUILTIN:
      if (NAME_IS(name, "__name__"))
        return py_str(vm, AS_BUILTIN(obj)->name ? AS_BUILTIN(obj)->name : "");
      if (NAME_IS(name, "__self__")) return AS_BUILTIN(obj)->self ? AS_BUILTIN(obj)->self : py_None;
      return nullptr;
    case T_METHOD: {
      if (NAME_IS(name, "__self__")) return AS_METHOD(obj)->self;
      if (NAME_IS(name, "__func__")) return AS_METHOD(obj)->func;
      // Other names come from the callable (a method of a method walks on).
      PyObj* f = AS_METHOD(obj)->func;
      while (f->kind == T_METHOD) f = AS_METHOD(f)->func;
      return py_getattr_opt(vm, f, name);
    }
    case T_SLICE:
      if (NAME_IS(name, "start")) return AS_SLICE(obj)->start;
      if (NAME_IS(name, "stop")) return AS_SLICE(obj)->stop;
      if (NAME_IS(name, "step")) return AS_SLICE(obj)->step;
      return nullptr;
    case T_PROPERTY:
      if (NAME_IS(name, "fget")) return AS_PROP(obj)->getter ? AS_PROP(obj)->getter : py_None;
      return builtin_type_attr(vm, obj, name);
    case T_STATICMETHOD:
    case T_CLASSMETHOD:
      if (NAME_IS(name, "__func__")) return AS_WRAP(obj)->func;
      return nullptr;
    case T_SUPER: {
      PyObj* r = super_getattr(vm, obj, name);
      if (!r && py_exc_matches(vm, exc_AttributeError)) vm->exc = nullptr;
      return r;
    }
    default:
      if (NAME_IS(name, "__class__")) return py_type(vm, obj);
      return builtin_type_attr(vm, obj, name);
  }
}

PyObj* py_getattr(Vm* vm, PyObj* obj, PyObj* name) {
  if (obj->kind == T_INSTANCE) return inst_getattr(vm, obj, name, 0);
  if (obj->kind == T_SUPER) return super_getattr(vm, obj, name);
  PyObj* v = py_getattr_opt(vm, obj, name);
  if (v || vm->exc) return v;
  if (obj->kind == T_CLASS)
    return py_raise(vm, exc_AttributeError, "type object '%s' has no attribute '%s'", cname(obj),
                    aname(name));
  if (obj->kind == T_MODULE)
    return py_raise(vm, exc_AttributeError, "module '%s' has no attribute '%s'",
                    AS_STR(AS_MODULE(obj)->name)->data, aname(name));
  return py_raise(vm, exc_AttributeError, "'%s' object has no attribute '%s'", py_typename(obj),
                  aname(name));
}

PyObj* py_getattrs(Vm* vm, PyObj* obj, const char* text) {
  return py_getattr(vm, obj, py_intern(vm, text));
}

// ---------------------------------------------------------------------------
// Writing and deleting

// An instance store once the class lookup for name gave d.
static int inst_setattr(Vm* vm, PyObj* obj, PyObj* name, PyObj* value, PyObj* d) {
  PyObj* cls = AS_INST(obj)->cls;
  if (d && d->kind == T_PROPERTY) {
    PyObj* s = AS_PROP(d)->setter;
    if (!s || s == py_None) {
      py_raise(vm, exc_AttributeError, "can't set attribute '%s'", aname(name));
      return -1;
    }
    PyObj* argv[2] = {obj, value};
    return call_n(vm, s, 2, argv) ? 0 : -1;
  }
  PyObj* sa = setattr_hook(vm, cls);
  if (sa && sa->kind == T_FUNCTION) {
    PyObj* argv[3] = {obj, name, value};
    return call_n(vm, sa, 3, argv) ? 0 : -1;
  }
  if (name->kind == T_STR) return inst_dict_set(vm, AS_INST(obj)->dict, name, value);
  return dict_set(vm, AS_INST(obj)->dict, name, value);
}

int py_setattr(Vm* vm, PyObj* obj, PyObj* name, PyObj* value) {
  switch (obj->kind) {
    case T_FUNCTION: {
      PyFunction* f = AS_FUNC(obj);
      if (NAME_IS(name, "__doc__")) {
        f->doc = value;
        return 0;
      }
      if (NAME_IS(name, "__name__")) {
        // repr and messages read the name as text.
        if (value->kind != T_STR) {
          py_raise(vm, exc_TypeError, "__name__ must be set to a string object");
          return -1;
        }
        f->name = value;
        return 0;
      }
      if (!f->attrs) f->attrs = py_dict(vm);
      return dict_set(vm, f->attrs, name, value);
    }
    case T_CLASS: return dict_set(vm, AS_CLASS(obj)->dict, name, value);
    case T_MODULE: return dict_set(vm, AS_MODULE(obj)->dict, name, value);
    case T_INSTANCE:
      return inst_setattr(vm, obj, name, value, py_mro_lookup(AS_INST(obj)->cls, name));
    default:
      py_raise(vm, exc_AttributeError, "'%s' object attribute '%s' is read-only", py_typename(obj),
               aname(name));
      return -1;
  }
}

int inst_setattr_descr(Vm* vm, PyObj* inst, PyObj* name, PyObj* value, PyObj* d) {
  return inst_setattr(vm, inst, name, value, d);
}

int py_setattrs(Vm* vm, PyObj* obj, const char* text, PyObj* value) {
  return py_setattr(vm, obj, py_intern(vm, text), value);
}

int py_delattr(Vm* vm, PyObj* obj, PyObj* name) {
  PyObj* d;
  switch (obj->kind) {
    case T_CLASS: d = AS_CLASS(obj)->dict; break;
    case T_MODULE: d = AS_MODULE(obj)->dict; break;
    case T_INSTANCE: {
      PyObj* da = py_mro_lookup(AS_INST(obj)->cls, hook_names(vm)->delattr);
      if (da && da->kind == T_FUNCTION) {
        PyObj* argv[2] = {obj, name};
        return call_n(vm, da, 2, argv) ? 0 : -1;
      }
      d = AS_INST(obj)->dict;
      break;
    }
    default: py_raise(vm, exc_AttributeError, "cannot delete attribute"); return -1;
  }
  int r = dict_del(vm, d, name);
  if (r < 0) return -1;
  if (r == 0) {
    py_raise(vm, exc_AttributeError, "%s", aname(name));
    return -1;
  }
  return 0;
}
