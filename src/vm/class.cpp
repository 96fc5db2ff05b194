// Classes, instances and method resolution (C3 linearisation).
#include <cstdlib>
#include <cstring>

#include "vm/attrcache.h"
#include "vm/config.h"
#include "vm/special.h"
#include "vm/vm.h"

// A class's MRO as an item array; a class object without one (made by hand
// rather than by py_class) counts as its own single-entry order.
static PyObj* const* mro_items(PyObj* const* cls, uint64_t* n) {
  PyObj* mro = AS_CLASS(*cls)->mro;
  if (!mro || mro->kind != T_TUPLE) {
    *n = 1;
    return cls;
  }
  *n = AS_TUPLE(mro)->len;
  return AS_TUPLE(mro)->items;
}

// C3 merge of the bases' MROs and the bases list. On success fills `out`
// (room for the sum of all list lengths) and returns the count; -1 when no
// consistent order exists.
static int64_t c3_merge(PyObj* bases, PyObj** out) {
  PyTuple* b = AS_TUPLE(bases);
  uint64_t nl = b->len + 1;
  uint64_t total = b->len;
  for (uint64_t i = 0; i < b->len; i++) {
    uint64_t n;
    mro_items(&b->items[i], &n);
    total += n;
  }
  // Each list is a [head, end) window into one flat copy.
  PyObj** flat = static_cast<PyObj**>(py_xmalloc((total ? total : 1) * sizeof(PyObj*)));
  uint64_t* head = static_cast<uint64_t*>(py_xmalloc(nl * 2 * sizeof(uint64_t)));
  uint64_t* end = head + nl;
  uint64_t k = 0;
  for (uint64_t i = 0; i < b->len; i++) {
    uint64_t n;
    PyObj* const* items = mro_items(&b->items[i], &n);
    head[i] = k;
    memcpy(flat + k, items, n * sizeof(PyObj*));
    k += n;
    end[i] = k;
  }
  head[b->len] = k;
  memcpy(flat + k, b->items, b->len * sizeof(PyObj*));
  k += b->len;
  end[b->len] = k;

  int64_t n = 0;
  for (;;) {
    bool any = false;
    PyObj* next = nullptr;
    for (uint64_t i = 0; i < nl && !next; i++) {
      if (head[i] == end[i]) continue;
      any = true;
      PyObj* cand = flat[head[i]];
      bool in_tail = false;
      for (uint64_t j = 0; j < nl && !in_tail; j++)
        for (uint64_t p = head[j] + 1; p < end[j]; p++)
          if (flat[p] == cand) {
            in_tail = true;
            break;
          }
      if (!in_tail) next = cand;
    }
    if (!any) break;
    if (!next) {
      n = -1;
      break;
    }
    out[n++] = next;
    for (uint64_t i = 0; i < nl; i++)
      if (head[i] < end[i] && flat[head[i]] == next) head[i]++;
  }
  free(head);
  free(flat);
  return n;
}

PyObj* py_class(Vm* vm, const char* name, PyObj* bases, PyObj* dict) {
  if (!bases) {
    if (cls_object)
      bases = py_tuple(vm, 1, &cls_object);
    else
      bases = py_tuple_new(vm, 0);
  }
  if (bases->kind != T_TUPLE)
    return py_raise(vm, exc_TypeError, "bases must be a tuple of classes, not '%s'",
                    py_typename(bases));
  PyTuple* b = AS_TUPLE(bases);
  // A non-class base has no MRO to merge: reject it first.
  for (uint64_t i = 0; i < b->len; i++)
    if (b->items[i]->kind != T_CLASS)
      return py_raise(vm, exc_TypeError, "bases must be classes, not '%s'",
                      py_typename(b->items[i]));

  uint64_t total = b->len;
  for (uint64_t i = 0; i < b->len; i++) {
    uint64_t n;
    mro_items(&b->items[i], &n);
    total += n;
  }
  PyObj** order = static_cast<PyObj**>(py_xmalloc((total + 1) * sizeof(PyObj*)));
  int64_t n = c3_merge(bases, order + 1);
  if (n < 0) {
    free(order);
    return py_raise(vm, exc_TypeError, "Cannot create a consistent method resolution order");
  }

  PyObj* nm = py_str(vm, name);
  if (!dict) dict = py_dict(vm);
  PyObj* o = py_alloc(vm, T_CLASS, sizeof(PyClass));
  PyClass* c = AS_CLASS(o);
  c->name = nm;
  c->bases = bases;
  c->dict = dict;
  c->inst_kind = -1;
  for (uint64_t i = 0; i < b->len; i++) {
    PyClass* base = AS_CLASS(b->items[i]);
    if (!c->native && base->native) c->native = base->native;
    if (c->inst_kind < 0 && base->inst_kind >= 0 && base->inst_kind != T_INSTANCE)
      c->inst_kind = base->inst_kind;
  }
  order[0] = o;
  c->mro = py_tuple(vm, static_cast<uint64_t>(n) + 1, order);
  free(order);
  return o;
}

PyObj* py_inst(Vm* vm, PyObj* cls) {
  PyObj* d = py_dict(vm);
  PyObj* o = py_alloc(vm, T_INSTANCE, sizeof(PyInstance));
  AS_INST(o)->cls = cls;
  AS_INST(o)->dict = d;
  return o;
}

static PyObj* type_of(PyObj* obj) {
  switch (obj->kind) {
    case T_NONE: return cls_NoneType;
    case T_BOOL: return cls_bool;
    case T_INT: return cls_int;
    case T_FLOAT: return cls_float;
    case T_STR: return cls_str;
    case T_BYTES: return cls_bytes;
    case T_TUPLE: return cls_tuple;
    case T_LIST: return cls_list;
    case T_DICT: return cls_dict;
    case T_SET: return cls_set;
    case T_FROZENSET: return cls_frozenset;
    case T_FUNCTION: return cls_function;
    case T_BUILTIN:
    case T_METHOD: return cls_builtin;
    case T_CLASS: return cls_type;
    case T_INSTANCE: return AS_INST(obj)->cls;
    case T_MODULE: return cls_module;
    case T_CELL: return cls_cell;
    case T_RANGE: return cls_range;
    case T_SLICE: return cls_slice;
    case T_PROPERTY: return cls_property;
    case T_STATICMETHOD: return cls_staticmethod;
    case T_CLASSMETHOD: return cls_classmethod;
    case T_SUPER: return cls_super;
    default: return cls_iter;  // T_ITER, T_ELLIPSIS and anything else
  }
}

PyObj* py_type(Vm* vm, PyObj* obj) { return type_of(obj); }

const char* py_typename(PyObj* obj) {
  PyObj* t = obj ? type_of(obj) : nullptr;
  if (!t || t->kind != T_CLASS || !AS_CLASS(t)->name) return "object";
  return str_data(AS_CLASS(t)->name);
}

static bool mro_has(PyObj* cls, PyObj* target) {
  uint64_t n;
  PyObj* const* items = mro_items(&cls, &n);
  for (uint64_t i = 0; i < n; i++)
    if (items[i] == target) return true;
  return false;
}

int py_issubclass(PyObj* a, PyObj* b) {
  if (a == b) return 1;
  return a && a->kind == T_CLASS && mro_has(a, b);
}

int py_isinstance(Vm* vm, PyObj* obj, PyObj* info) {
  if (info->kind != T_CLASS) {
    if (info->kind != T_TUPLE) {
      py_raise(vm, exc_TypeError, "isinstance() arg 2 must be a type or tuple of types");
      return -1;
    }
    // Nested tuples recurse natively: bounded like any native call.
    if (vm->depth + 1 > kNativeDepthLimit) {
      py_raise(vm, exc_RecursionError, MSG_RECURSION);
      return -1;
    }
    vm->depth++;
    PyTuple* t = AS_TUPLE(info);
    int r = 0;
    for (uint64_t i = 0; i < t->len && r == 0; i++) r = py_isinstance(vm, obj, t->items[i]);
    vm->depth--;
    return r;
  }
  if (info == cls_object) return 1;
  PyObj* t = type_of(obj);
  if (t == info) return 1;
  if (t && t->kind == T_CLASS && mro_has(t, info)) return 1;
  return info == cls_int && obj->kind == T_BOOL;
}

// ---------------------------------------------------------------------------
// Attribute cache. Direct-mapped, one cache line per slot; names of up to 19
// bytes are cached (longer ones always walk). A slot answers only for the
// same class, the same MRO tuple, the same text and the current epoch, so a
// stale slot is never believed: the text is compared, not the name object's
// address, and a dead class's slots die with the epoch bump of the next
// class allocation.

uint64_t class_epoch = 1;  // slots start at epoch 0: never valid
uint64_t global_epoch = 1;

namespace {

struct CacheSlot {
  PyObj* cls;
  PyObj* mro;
  PyObj* value;  // null: no class along the MRO has the name
  uint64_t epoch;
  uint64_t key;  // name hash (name slots) or text address (text slots)
  uint32_t len;
  char text[20];
};
static_assert(sizeof(CacheSlot) == 64, "one cache line per slot");

constexpr uint64_t kSlotBits = 10;
CacheSlot name_slots[1u << kSlotBits];
CacheSlot text_slots[1u << kSlotBits];

inline CacheSlot* slot_for(CacheSlot* table, PyObj* cls, uint64_t key) {
  uint64_t h = (key ^ (reinterpret_cast<uintptr_t>(cls) >> 4)) * 0x9E3779B97F4A7C15ull;
  return &table[h >> (64 - kSlotBits)];
}

inline bool slot_valid(const CacheSlot* e, PyObj* cls, uint64_t key) {
  return e->epoch == class_epoch && e->cls == cls && e->key == key && e->mro == AS_CLASS(cls)->mro;
}

inline uint64_t load8(const char* p) {
  uint64_t v;
  memcpy(&v, p, 8);
  return v;
}
inline uint32_t load4(const char* p) {
  uint32_t v;
  memcpy(&v, p, 4);
  return v;
}

// Equality of two short texts of n bytes with whole-word loads that stay
// inside both (the last word may overlap the one before).
inline bool same_bytes(const char* a, const char* b, size_t n) {
  if (n >= 8) {
    for (size_t i = 0; i + 8 <= n; i += 8)
      if (load8(a + i) != load8(b + i)) return false;
    return load8(a + n - 8) == load8(b + n - 8);
  }
  if (n >= 4) return load4(a) == load4(b) && load4(a + n - 4) == load4(b + n - 4);
  for (size_t i = 0; i < n; i++)
    if (a[i] != b[i]) return false;
  return true;
}

inline void slot_fill(CacheSlot* e, PyObj* cls, uint64_t key, const char* text, size_t len,
                      PyObj* value) {
  if (no_shortcuts()) return;
  e->cls = cls;
  e->mro = AS_CLASS(cls)->mro;
  e->value = value;
  e->epoch = check_caches() ? class_epoch ^ kEpochShadow : class_epoch;
  e->key = key;
  e->len = static_cast<uint32_t>(len);
  memcpy(e->text, text, len);
  e->text[len] = 0;
}

// The walks mark every dict they read, so that a later change to any of
// them retires the answers built from it.
PyObj* walk_text(PyObj* cls, const char* text, size_t len, uint64_t h) {
  uint64_t n;
  PyObj* const* items = mro_items(&cls, &n);
  for (uint64_t i = 0; i < n; i++) {
    PyObj* d = AS_CLASS(items[i])->dict;
    if (!d) continue;
    if (d->kind == T_DICT) d->opcode |= DICT_WATCHED;
    PyObj* v = dict_getsn(d, text, len, h);
    if (v) return v;
  }
  return nullptr;
}

PyObj* walk_name(PyObj* cls, PyObj* name) {
  uint64_t n;
  PyObj* const* items = mro_items(&cls, &n);
  for (uint64_t i = 0; i < n; i++) {
    PyObj* d = AS_CLASS(items[i])->dict;
    if (!d) continue;
    if (d->kind == T_DICT) d->opcode |= DICT_WATCHED;
    PyObj* v = dict_get_str(d, name);
    if (v) return v;
  }
  return nullptr;
}

// Cache-check mode: the slot a hit would have answered from, against the walk.
void slot_check(const CacheSlot* e, PyObj* cls, uint64_t key, const char* text, size_t len,
                PyObj* v) {
  if (e->epoch == (class_epoch ^ kEpochShadow) && e->cls == cls && e->key == key &&
      e->mro == AS_CLASS(cls)->mro && e->len == len && memcmp(e->text, text, len) == 0 &&
      e->value != v)
    cache_mismatch("class attribute cache", e->text, e->value, v);
}

__attribute__((noinline)) PyObj* text_miss(CacheSlot* e, PyObj* cls, const char* text,
                                           uint64_t key) {
  size_t len = strlen(text);
  PyObj* v = walk_text(cls, text, len, fnv1a(text, len));
  if (check_caches()) slot_check(e, cls, key, text, len, v);
  if (len < sizeof e->text) slot_fill(e, cls, key, text, len, v);
  return v;
}

__attribute__((noinline)) PyObj* name_miss(CacheSlot* e, PyObj* cls, PyObj* name, uint64_t h) {
  PyObj* v = walk_name(cls, name);
  PyStr* s = AS_STR(name);
  if (check_caches()) slot_check(e, cls, h, s->data, s->len, v);
  if (s->len < sizeof e->text) slot_fill(e, cls, h, s->data, s->len, v);
  return v;
}

}  // namespace

PyObj* class_lookup_s(PyObj* cls, const char* text) {
  if (!cls || cls->kind != T_CLASS) return nullptr;
  // Keyed by the text's address, confirmed by its bytes: callers pass
  // literals, but a reused buffer with other text only misses.
  uint64_t key = reinterpret_cast<uintptr_t>(text);
  CacheSlot* e = slot_for(text_slots, cls, key);
  if (slot_valid(e, cls, key)) {
    // Byte by byte through the slot's NUL: reads no further into text
    // than text's own NUL.
    uint32_t i = 0;
    while (i <= e->len && e->text[i] == text[i]) i++;
    if (i > e->len) return e->value;
  }
  return text_miss(e, cls, text, key);
}

PyObj* py_mro_lookup(PyObj* cls, PyObj* name) {
  if (!cls || cls->kind != T_CLASS || !name || name->kind != T_STR) return nullptr;
  PyStr* s = AS_STR(name);
  uint64_t h = s->hash ? s->hash : str_hash(name);
  CacheSlot* e = slot_for(name_slots, cls, h);
  if (slot_valid(e, cls, h) && e->len == s->len && same_bytes(e->text, s->data, s->len))
    return e->value;
  return name_miss(e, cls, name, h);
}

// ---------------------------------------------------------------------------
// Special methods by number (special.h).

namespace {
const char* const special_texts[SP_COUNT] = {
    "__lt__", "__le__", "__gt__", "__ge__", "__eq__", "__ne__", "__hash__", "__bool__", "__len__",
    "__getitem__", "__setitem__", "__delitem__", "__iter__", "__next__", "__contains__",
    // operators
    "__add__", "__sub__", "__mul__", "__truediv__", "__floordiv__", "__mod__", "__pow__",
    "__lshift__", "__rshift__", "__or__", "__xor__", "__and__", "__matmul__",
    // reflected
    "__radd__", "__rsub__", "__rmul__", "__rtruediv__", "__rfloordiv__", "__rmod__", "__rpow__",
    "__rlshift__", "__rrshift__", "__ror__", "__rxor__", "__rand__", "__rmatmul__"};
}  // namespace

SpecialSlot special_slots[kSpecialSlots];

const char* special_name(uint32_t id) { return id < SP_COUNT ? special_texts[id] : ""; }

PyObj* class_special_miss(PyObj* cls, uint32_t id) {
  PyObj* v = class_lookup_s(cls, special_name(id));
  if (!cls || cls->kind != T_CLASS || id >= SP_COUNT) return v;
  SpecialSlot* e = special_slot(cls, id);
  uint64_t epoch = class_epoch;
  if (__builtin_expect(qm_check_mode, 0)) {
    if (no_shortcuts()) return v;
    if (e->cls == cls && e->epoch == (class_epoch ^ kEpochShadow) && e->id == id &&
        e->mro == AS_CLASS(cls)->mro && e->value != v)
      cache_mismatch("special method slot", special_name(id), e->value, v);
    epoch = class_epoch ^ kEpochShadow;
  }
  *e = {cls, AS_CLASS(cls)->mro, v, epoch, id};
  return v;
}

// ---------------------------------------------------------------------------
// Attribute sites (attrcache.h). Handed out from chunks that stay reachable
// for the whole process; a bundle's nodes keep theirs until exit.

namespace {
constexpr size_t kSitesPerChunk = 256;
struct SiteChunk {
  SiteChunk* next;
  size_t used;
  AttrSite sites[kSitesPerChunk];
};
SiteChunk* site_chunks = nullptr;
}  // namespace

AttrSite* attr_site_new() {
  SiteChunk* c = site_chunks;
  if (!c || c->used == kSitesPerChunk) {
    c = static_cast<SiteChunk*>(py_xcalloc(1, sizeof(SiteChunk)));
    c->next = site_chunks;
    site_chunks = c;
  }
  return &c->sites[c->used++];
}

// Whether a store of a name whose class answer is d goes straight into the
// instance dict: what inst_setattr decides, per class.
static bool store_is_plain(PyObj* cls, PyObj* d) {
  if (d && d->kind == T_PROPERTY) return false;
  PyObj* sa = class_lookup_s(cls, "__setattr__");
  return !(sa && sa->kind == T_FUNCTION);
}

static PyObj* site_fill(AttrSite* s, PyObj* cls, PyObj* name, bool* plain) {
  PyObj* d = py_mro_lookup(cls, name);
  // Only a class's answer is kept: any class allocation moves the epoch, so
  // a site never outlives the class it names.
  if (!cls || cls->kind != T_CLASS || no_shortcuts()) {
    *plain = false;
    return d;
  }
  *plain = store_is_plain(cls, d);
  uint32_t p = *plain;
  if (check_caches()) {
    for (const AttrClassEntry& e : s->ent)
      if (e.cls == cls && e.epoch == (class_epoch ^ kEpochShadow)) {
        if (e.descr != d) cache_mismatch("attribute site", str_data(name), e.descr, d);
        if (e.plain_store != p)
          cache_mismatch("attribute site store", str_data(name), e.descr, d);
      }
    s->ent[1] = s->ent[0];
    s->ent[0] = {cls, d, class_epoch ^ kEpochShadow, p};
    return d;
  }
  s->ent[1] = s->ent[0];
  s->ent[0] = {cls, d, class_epoch, p};
  return d;
}

PyObj* attr_site_fill(AttrSite* s, PyObj* cls, PyObj* name) {
  bool plain;
  return site_fill(s, cls, name, &plain);
}

bool attr_site_fill_store(AttrSite* s, PyObj* cls, PyObj* name, PyObj** descr) {
  bool plain;
  *descr = site_fill(s, cls, name, &plain);
  return plain;
}
