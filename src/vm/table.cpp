// Hashing and the one insertion-ordered hash table behind dicts, sets,
// frozensets, namespaces and the interning table.
//
// Layout: entries are appended in insertion order; a separate power-of-two
// index of entry positions (-1 empty, -2 deleted) is probed in the perturbed
// order of probe_next.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "vm/alloc.h"
#include "vm/attrcache.h"
#include "vm/config.h"
#include "vm/special.h"
#include "vm/vm.h"

static const uint64_t FNV_BASIS = 0x14650FB0739D0383ull;
static const uint64_t FNV_PRIME = 0x100000001B3ull;
static const uint64_t GOLDEN = 0x9E3779B97F4A7C15ull;

uint64_t fnv1a(const char* bytes, size_t len) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(bytes);
  uint64_t h = FNV_BASIS;
  for (size_t i = 0; i < len; i++) {
    h ^= p[i];
    h *= FNV_PRIME;
  }
  return h ? h : 1;
}

uint64_t str_hash(PyObj* s) {
  PyStr* ps = AS_STR(s);
  if (ps->hash) return ps->hash;
  uint64_t h = fnv1a(ps->data, ps->len);
  if (s->kind == T_BYTES) h ^= 119;
  ps->hash = h;
  return h;
}

// Equal bytes, without a library call for the short texts names and keys
// mostly are; every load stays within the n bytes.
[[gnu::always_inline]] static inline bool same_bytes(const char* a, const char* b, uint64_t n) {
  if (n > 16) return memcmp(a, b, n) == 0;
  if (n >= 8) {
    uint64_t x0, y0, x1, y1;
    memcpy(&x0, a, 8);
    memcpy(&y0, b, 8);
    memcpy(&x1, a + n - 8, 8);
    memcpy(&y1, b + n - 8, 8);
    return ((x0 ^ y0) | (x1 ^ y1)) == 0;
  }
  if (n >= 4) {
    uint32_t x0, y0, x1, y1;
    memcpy(&x0, a, 4);
    memcpy(&y0, b, 4);
    memcpy(&x1, a + n - 4, 4);
    memcpy(&y1, b + n - 4, 4);
    return ((x0 ^ y0) | (x1 ^ y1)) == 0;
  }
  if (n == 0) return true;
  return a[0] == b[0] && a[n >> 1] == b[n >> 1] && a[n - 1] == b[n - 1];
}

static inline bool same_str(PyObj* a, PyObj* b) {
  PyStr* x = AS_STR(a);
  PyStr* y = AS_STR(b);
  return x->len == y->len && same_bytes(x->data, y->data, x->len);
}

static inline uint64_t identity_hash(PyObj* o) { return reinterpret_cast<uintptr_t>(o) >> 4; }

static int unhashable(Vm* vm, PyObj* o) {
  py_raise(vm, exc_TypeError, "unhashable type: '%s'", py_typename(o));
  return -1;
}

static int hash_instance(Vm* vm, PyObj* obj, uint64_t* out) {
  PyObj* cls = AS_INST(obj)->cls;
  if (!cls || cls->kind != T_CLASS) {
    *out = identity_hash(obj);
    return 0;
  }
  PyObj* fn = class_special(cls, SP_HASH);
  if (fn) {
    if (fn == py_None) return unhashable(vm, obj);
    if (fn->kind == T_BUILTIN) {
      *out = identity_hash(obj);
      return 0;
    }
    PyObj* r = py_call(vm, fn, 1, &obj, nullptr);
    if (!r) {
      if (vm->exc) return -1;
      r = py_None;
    }
    if (!is_intlike(r)) {
      py_raise(vm, exc_TypeError, "__hash__ must return int");
      return -1;
    }
    *out = static_cast<uint64_t>(AS_INT(r)->v);
    return 0;
  }
  PyObj* eq = class_special(cls, SP_EQ);
  if (eq && eq->kind == T_FUNCTION) return unhashable(vm, obj);
  *out = identity_hash(obj);
  return 0;
}

// The tuple hash: a seed, then each item's hash mixed in with its position.
// Strings, ints and bools are hashed here without a call (tuple_leaf_hash).
constexpr uint64_t kTupleHashSeed = 0x345678;
inline uint64_t tuple_hash_mix(uint64_t h, uint64_t item_hash, uint64_t i) {
  return (h ^ item_hash) * 1000003u + i;
}
inline bool tuple_leaf_hash(PyObj* it, uint64_t* out) {
  if (it->kind == T_STR) {
    *out = str_hash(it);
    return true;
  }
  if (it->kind == T_INT || it->kind == T_BOOL) {
    *out = static_cast<uint64_t>(AS_INT(it)->v);
    return true;
  }
  return false;
}

int py_hash(Vm* vm, PyObj* obj, uint64_t* out) {
  switch (obj->kind) {
    case T_NONE: *out = 0x5A5A5A; return 0;
    case T_BOOL:
    case T_INT: *out = static_cast<uint64_t>(AS_INT(obj)->v); return 0;
    case T_FLOAT: {
      double d = AS_FLOAT(obj)->v;
      if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 9.2e18) {
        *out = static_cast<uint64_t>(static_cast<int64_t>(d));
      } else {
        uint64_t bits;
        memcpy(&bits, &d, sizeof bits);
        *out = bits * GOLDEN;
      }
      return 0;
    }
    case T_STR:
    case T_BYTES: *out = str_hash(obj); return 0;
    case T_TUPLE: {
      PyTuple* t = AS_TUPLE(obj);
      uint64_t h = kTupleHashSeed;
      if (t->len == 0) {
        *out = h;
        return 0;
      }
      // Nested tuples recurse natively: bound it like any native call.
      if (vm->depth + 1 > kNativeDepthLimit) {
        py_raise(vm, exc_RecursionError, MSG_RECURSION);
        return -1;
      }
      vm->depth++;
      for (uint64_t i = 0; i < t->len; i++) {
        uint64_t ih;
        PyObj* it = t->items[i];
        if (!tuple_leaf_hash(it, &ih) && py_hash(vm, it, &ih) < 0) {
          vm->depth--;
          return -1;
        }
        h = tuple_hash_mix(h, ih, i);
      }
      vm->depth--;
      *out = h;
      return 0;
    }
    case T_LIST:
    case T_DICT:
    case T_SET: return unhashable(vm, obj);
    case T_FROZENSET: {
      Table* t = &AS_DICT(obj)->t;
      uint64_t h = 0x9876;
      for (uint64_t i = 0; i < t->nentries; i++)
        if (t->entries[i].key) h ^= t->entries[i].hash * GOLDEN;
      *out = h;
      return 0;
    }
    case T_INSTANCE: return hash_instance(vm, obj, out);
    default: *out = identity_hash(obj); return 0;
  }
}

static int hashable_at(PyObj* obj, int depth) {
  switch (obj->kind) {
    case T_LIST:
    case T_DICT:
    case T_SET: return 0;
    case T_TUPLE: {
      // Past the native depth limit, leave the verdict to py_hash, which
      // reports the nesting as a RecursionError instead of overflowing.
      if (depth >= kNativeDepthLimit) return 1;
      PyTuple* t = AS_TUPLE(obj);
      for (uint64_t i = 0; i < t->len; i++)
        if (!hashable_at(t->items[i], depth + 1)) return 0;
      return 1;
    }
    default: return 1;
  }
}

int py_hashable(PyObj* obj) { return hashable_at(obj, 0); }

// ---------------------------------------------------------------------------
// Probing

static inline bool is_num(const PyObj* o) {
  return o->kind == T_INT || o->kind == T_BOOL || o->kind == T_FLOAT;
}

// An int against a double, exactly (as py_eq): 2**53 + 1 is not 2.0**53.
static inline bool int_eq_double(int64_t i, double d) {
  if (!(d >= -9223372036854775808.0 && d < 9223372036854775808.0)) return false;  // NaN too
  return static_cast<double>(static_cast<int64_t>(d)) == d && static_cast<int64_t>(d) == i;
}

static int quick_eq_at(PyObj* a, PyObj* b, int depth) {
  if (a->kind == b->kind && (a->kind == T_STR || a->kind == T_BYTES)) return same_str(a, b);
  if (is_num(a) && is_num(b)) {
    if (a->kind != T_FLOAT && b->kind != T_FLOAT) return AS_INT(a)->v == AS_INT(b)->v;
    if (a->kind == T_FLOAT && b->kind == T_FLOAT) return AS_FLOAT(a)->v == AS_FLOAT(b)->v;
    return a->kind == T_FLOAT ? int_eq_double(AS_INT(b)->v, AS_FLOAT(a)->v)
                              : int_eq_double(AS_INT(a)->v, AS_FLOAT(b)->v);
  }
  // Tuple keys of such items (a few levels deep) compare item by item as
  // py_eq's sequence walk would: an identical item other than a float is
  // equal, anything needing the protocol hands the whole pair back.
  if (a->kind == T_TUPLE && b->kind == T_TUPLE && depth < 4) {
    PyTuple* x = AS_TUPLE(a);
    PyTuple* y = AS_TUPLE(b);
    if (x->len != y->len) return 0;
    int result = 1;
    for (uint64_t i = 0; i < x->len; i++) {
      PyObj* p = x->items[i];
      PyObj* q = y->items[i];
      if (p == q && p->kind != T_FLOAT) continue;
      int r = p->kind == T_STR && q->kind == T_STR ? same_str(p, q) : quick_eq_at(p, q, depth + 1);
      if (r < 0) return -1;
      if (r == 0) {  // py_eq stops at the first difference too
        result = 0;
        break;
      }
    }
    return result;
  }
  return -1;
}

// Equality for kinds whose comparison never runs script code; the same
// answers as py_eq. Returns -1 when the pair needs the full protocol.
static inline int quick_eq(PyObj* a, PyObj* b) { return quick_eq_at(a, b, 0); }

// Tuple keys whose items are strings or ints, the usual composite key,
// without the general walk; -1 hands the pair to quick_eq as a whole.
static inline int tuple_eq_simple(PyObj* a, PyObj* b) {
  PyTuple* x = AS_TUPLE(a);
  PyTuple* y = AS_TUPLE(b);
  if (x->len != y->len) return 0;
  for (uint64_t i = 0; i < x->len; i++) {
    PyObj* p = x->items[i];
    PyObj* q = y->items[i];
    uint8_t pk = p->kind, qk = q->kind;
    if (p == q && pk != T_FLOAT) continue;
    if (pk == T_STR && qk == T_STR) {
      if (!same_str(p, q)) return 0;
    } else if ((pk == T_INT || pk == T_BOOL) && (qk == T_INT || qk == T_BOOL)) {
      if (AS_INT(p)->v != AS_INT(q)->v) return 0;
    } else {
      return -1;
    }
  }
  return 1;
}

// Finds `key` (hash h). Returns 1 with *pos = its entry position and *slot =
// the index slot pointing at it; 0 when absent, with *slot = the insertion
// slot (-1 when there is no index yet); -1 when a comparison failed.
//
// A comparison may run script code that changes this very table (even
// frees its arrays by growing it). After each such call the probe checks
// that nothing it relies on moved and starts over when something did; the
// checks compare the array pointers first, so a freed array is never read.
static int lookup_general(Vm* vm, Table* t, PyObj* key, uint64_t h, int64_t* slot, int64_t* pos);

// String keys (names above all) against string entries need no script
// equality. The first entry of another kind with the same hash sends the
// probe to the general loop, which then sees the same entries again.
static int lookup_tuple(Vm* vm, Table* t, PyObj* key, uint64_t h, int64_t* slot, int64_t* pos);

// The answer of lookup() from how its probe ended (not bailed): 1 with the
// slot and position of the entry, 0 with the free slot, or 0 with slot -1
// when the probe found no free slot (the caller rebuilds).
static inline int lookup_end(const ProbeResult& r, int64_t* slot, int64_t* pos) {
  QM_ASSERT(r.end != PROBE_BAILED);
  if (r.end == PROBE_EXHAUSTED) {
    *slot = -1;
    return 0;
  }
  *slot = static_cast<int64_t>(r.slot);
  if (r.end != PROBE_FOUND) return 0;
  *pos = r.ix;
  return 1;
}

static inline int lookup(Vm* vm, Table* t, PyObj* key, uint64_t h, int64_t* slot, int64_t* pos) {
  if (key->kind == T_TUPLE) return lookup_tuple(vm, t, key, h, slot, pos);
  if (key->kind != T_STR || t->isize == 0) return lookup_general(vm, t, key, h, slot, pos);
  PyStr* ks = AS_STR(key);
  ProbeResult r = table_probe(t, h, [&](Entry* e, uint64_t, int64_t) -> int {
    PyObj* k = e->key;
    if (k == key) return PROBE_HIT;
    if (!k || e->hash != h) return PROBE_NEXT;
    if (k->kind != T_STR) return PROBE_BAIL;
    PyStr* s = AS_STR(k);
    return s->len == ks->len && same_bytes(s->data, ks->data, ks->len) ? PROBE_HIT : PROBE_NEXT;
  });
  if (r.end == PROBE_BAILED) return lookup_general(vm, t, key, h, slot, pos);
  return lookup_end(r, slot, pos);
}

__attribute__((noinline)) static int lookup_general(Vm* vm, Table* t, PyObj* key, uint64_t h,
                                                    int64_t* slot, int64_t* pos) {
  const bool key_tuple = key->kind == T_TUPLE;
  for (;;) {
    if (t->isize == 0) {
      *slot = -1;
      return 0;
    }
    bool failed = false;
    ProbeResult r = table_probe(t, h, [&](Entry* e, uint64_t i, int64_t ix) -> int {
      PyObj* k = e->key;
      if (k == key) return PROBE_HIT;
      if (!k || e->hash != h) return PROBE_NEXT;
      int q = key_tuple && k->kind == T_TUPLE ? tuple_eq_simple(k, key) : -1;
      if (q < 0) q = quick_eq(k, key);
      if (q < 0) {
        Entry* ents = t->entries;
        int64_t* idx = t->index;
        uint64_t isize = t->isize, nent = t->nentries, used = t->used;
        q = py_eq(vm, k, key);
        failed = q < 0;
        // Script equality may have changed the table: then start over.
        if (failed || t->entries != ents || t->index != idx || t->isize != isize ||
            t->nentries != nent || t->used != used || idx[i] != ix || ents[ix].key != k)
          return PROBE_BAIL;
      }
      return q ? PROBE_HIT : PROBE_NEXT;
    });
    if (r.end != PROBE_BAILED) return lookup_end(r, slot, pos);
    if (failed) return -1;
  }
}

// Tuple keys of strings and ints compare without script code; the first
// pair that might need it sends the probe to the general loop.
inline auto tuple_key_visit(PyObj* key, uint64_t h) {
  return [key, h](Entry* e, uint64_t, int64_t) -> int {
    PyObj* k = e->key;
    if (k == key) return PROBE_HIT;
    if (!k || e->hash != h) return PROBE_NEXT;
    int q = k->kind == T_TUPLE ? tuple_eq_simple(k, key) : -1;
    if (q < 0) return PROBE_BAIL;
    return q ? PROBE_HIT : PROBE_NEXT;
  };
}
__attribute__((noinline)) static int lookup_tuple(Vm* vm, Table* t, PyObj* key, uint64_t h,
                                                  int64_t* slot, int64_t* pos) {
  if (t->isize == 0) return lookup_general(vm, t, key, h, slot, pos);
  ProbeResult r = table_probe(t, h, tuple_key_visit(key, h));
  if (r.end == PROBE_BAILED) return lookup_general(vm, t, key, h, slot, pos);
  return lookup_end(r, slot, pos);
}

// The free slot a new entry of hash h takes (the index keeps free slots).
static uint64_t first_empty(const Table* t, uint64_t h) {
  ProbeResult r = table_probe(t, h, [](Entry*, uint64_t, int64_t) -> int { return PROBE_NEXT; });
  QM_ASSERT(r.end == PROBE_EMPTY);
  return r.slot;
}

constexpr size_t kSmallBlock = kSmallSlots * sizeof(int64_t) + kSmallEntries * sizeof(Entry);
static_assert((kSmallEntries + 1) * 3 >= kSmallSlots * 2 && kSmallEntries * 3 < kSmallSlots * 2);

static inline bool small_block(const Table* t) { return table_small_block(t); }

static inline void small_alloc(Table* t) {
  int64_t* idx = static_cast<int64_t*>(arr_alloc(kSmallBlock));
  for (uint64_t i = 0; i < kSmallSlots; i++) idx[i] = -1;
  t->index = idx;
  t->entries = reinterpret_cast<Entry*>(idx + kSmallSlots);
  t->isize = kSmallSlots;
  t->ecap = 8;
}

void table_copy_arrays(Table* d, const Table* s) {
  if (small_block(s)) {
    small_alloc(d);
    memcpy(d->index, s->index, kSmallSlots * sizeof(int64_t));
    memcpy(d->entries, s->entries, s->nentries * sizeof(Entry));
    return;
  }
  d->entries = static_cast<Entry*>(py_arr_alloc(s->ecap * sizeof(Entry)));
  memcpy(d->entries, s->entries, s->nentries * sizeof(Entry));
  d->index = static_cast<int64_t*>(py_arr_alloc(s->isize * sizeof(int64_t)));
  memcpy(d->index, s->index, s->isize * sizeof(int64_t));
  d->ecap = s->ecap;
  d->isize = s->isize;
}

static void rebuild(Table* t) {
  uint64_t ns = 8;
  while (!((t->used + 1) * 3 < 2 * ns)) {
    if (ns > (UINT64_MAX / 2) / sizeof(int64_t)) oom();
    ns *= 2;
  }
  uint64_t j = 0;
  for (uint64_t i = 0; i < t->nentries; i++)
    if (t->entries[i].key) t->entries[j++] = t->entries[i];
  t->nentries = j;
  bool small = small_block(t);
  if (ns == kSmallSlots && (small || (t->isize == 0 && !t->entries))) {
    // A fresh block even when the old one would do: a lookup interrupted
    // by script equality notices a rebuild by the arrays having moved.
    Entry* old = t->entries;
    int64_t* old_index = t->index;
    small_alloc(t);
    if (small) {
      memcpy(t->entries, old, j * sizeof(Entry));
      arr_free(old_index);
    }
  } else {
    if (small) {
      // Leaving the shared block: the entries get their own array first.
      Entry* ents = static_cast<Entry*>(py_arr_alloc(t->ecap * sizeof(Entry)));
      memcpy(ents, t->entries, j * sizeof(Entry));
      t->entries = ents;
    }
    int64_t* idx = static_cast<int64_t*>(py_arr_alloc(ns * sizeof(int64_t)));
    memset(idx, 0xFF, ns * sizeof(int64_t));  // every slot -1
    py_arr_free(t->index);
    t->index = idx;
    t->isize = ns;
  }
  int64_t* idx = t->index;
  // Room for one more entry with the index under two thirds full.
  QM_ASSERT((t->used + 1) * 3 < 2 * t->isize && t->used == j);
  for (uint64_t i = 0; i < j; i++)
    idx[first_empty(t, t->entries[i].hash)] = static_cast<int64_t>(i);
}

static int table_set_general(Vm* vm, Table* t, PyObj* key, uint64_t h, PyObj* value);

static inline int table_set(Vm* vm, Table* t, PyObj* key, uint64_t h, PyObj* value) {
  if (t->isize == 0 && !t->entries) {
    // First insertion: nothing to compare against.
    small_alloc(t);
    Entry* e = &t->entries[0];
    e->key = key;
    e->value = value;
    e->hash = h;
    t->index[probe_first(t, h)] = 0;
    t->nentries = 1;
    t->used = 1;
    return 0;
  }
  return table_set_general(vm, t, key, h, value);
}

__attribute__((noinline)) static int table_set_slow(Vm* vm, Table* t, PyObj* key, uint64_t h,
                                                    PyObj* value);

// A string key replacing a value or appended without growth: the probe of
// lookup() without out-parameters; everything else goes to table_set_slow.
// Tuple keys of strings and ints and int keys probe the same way (their
// equality runs no script code); a pair that might sends the whole store to
// table_set_slow.
static inline ProbeResult set_probe(Table* t, PyObj* key, uint64_t h) {
  if (key->kind == T_TUPLE) return table_probe(t, h, tuple_key_visit(key, h));
  if (key->kind == T_INT) {
    int64_t v = AS_INT(key)->v;
    return table_probe(t, h, [&](Entry* e, uint64_t, int64_t) -> int {
      PyObj* k = e->key;
      if (k == key) return PROBE_HIT;
      if (!k || e->hash != h) return PROBE_NEXT;
      if (k->kind != T_INT && k->kind != T_BOOL) return PROBE_BAIL;
      return AS_INT(k)->v == v ? PROBE_HIT : PROBE_NEXT;
    });
  }
  PyStr* ks = AS_STR(key);
  return table_probe(t, h, [&](Entry* e, uint64_t, int64_t) -> int {
    PyObj* k = e->key;
    if (k == key) return PROBE_HIT;
    if (!k || e->hash != h) return PROBE_NEXT;
    if (k->kind != T_STR || ks->len > 16) return PROBE_BAIL;
    PyStr* s = AS_STR(k);
    return s->len == ks->len && same_bytes(s->data, ks->data, ks->len) ? PROBE_HIT : PROBE_NEXT;
  });
}

__attribute__((noinline)) static int table_set_general(Vm* vm, Table* t, PyObj* key, uint64_t h,
                                                       PyObj* value) {
  uint8_t kk = key->kind;
  if ((kk != T_STR && kk != T_TUPLE && kk != T_INT) || t->isize == 0)
    return table_set_slow(vm, t, key, h, value);
  ProbeResult r = set_probe(t, key, h);
  if (r.end == PROBE_FOUND) {
    t->entries[r.ix].value = value;
    return 0;
  }
  if (r.end == PROBE_EMPTY) {
    uint64_t ne = t->nentries;
    if ((ne + 1) * 3 < t->isize * 2 && ne != t->ecap) {
      Entry* e = &t->entries[ne];
      e->key = key;
      e->value = value;
      e->hash = h;
      t->index[r.slot] = static_cast<int64_t>(ne);
      t->nentries = ne + 1;
      t->used++;
      return 0;
    }
  }
  return table_set_slow(vm, t, key, h, value);
}

__attribute__((noinline)) static int table_set_slow(Vm* vm, Table* t, PyObj* key, uint64_t h,
                                                    PyObj* value) {
  int64_t slot = -1, pos = -1;
  int r = lookup(vm, t, key, h, &slot, &pos);
  if (r < 0) return -1;
  if (r) {
    t->entries[pos].value = value;
    return 0;
  }
  if (slot < 0 || !((t->nentries + 1) * 3 < t->isize * 2)) {
    rebuild(t);
    slot = static_cast<int64_t>(first_empty(t, h));
  }
  if (t->nentries == t->ecap) {
    uint64_t cap = t->ecap ? t->ecap * 2 : 8;
    if (cap > SIZE_MAX / sizeof(Entry)) oom();
    t->entries = static_cast<Entry*>(py_arr_realloc(t->entries, cap * sizeof(Entry)));
    t->ecap = cap;
  }
  Entry* e = &t->entries[t->nentries];
  e->key = key;
  e->value = value;
  e->hash = h;
  t->index[slot] = static_cast<int64_t>(t->nentries);
  t->nentries++;
  t->used++;
  return 0;
}

static void reset_index(Table* t) {
  if (t->index) memset(t->index, 0xFF, t->isize * sizeof(int64_t));
}

// ---------------------------------------------------------------------------
// Public table operations

static inline int hash_of(Vm* vm, PyObj* key, uint64_t* h) {
  if (key->kind == T_STR) {
    *h = str_hash(key);
    return 0;
  }
  if (key->kind == T_INT || key->kind == T_BOOL) {
    *h = static_cast<uint64_t>(AS_INT(key)->v);
    return 0;
  }
  if (key->kind == T_TUPLE) {
    // py_hash's tuple loop for items that need no recursion; anything else
    // (and the depth limit) is left to it.
    PyTuple* tp = AS_TUPLE(key);
    if (tp->len && vm->depth + 1 <= kNativeDepthLimit) {
      uint64_t acc = kTupleHashSeed;
      uint64_t i = 0;
      for (; i < tp->len; i++) {
        uint64_t ih;
        if (!tuple_leaf_hash(tp->items[i], &ih)) break;
        acc = tuple_hash_mix(acc, ih, i);
      }
      if (i == tp->len) {
        *h = acc;
        return 0;
      }
    }
  }
  return py_hash(vm, key, h);
}

__attribute__((noinline)) static PyObj* dict_get_general(Vm* vm, Table* t, PyObj* key, uint64_t h) {
  int64_t slot, pos;
  if (lookup_general(vm, t, key, h, &slot, &pos) != 1) return nullptr;
  return t->entries[pos].value;
}

// Long string keys compare with memcmp: the probe starts over here so
// dict_get itself stays call-free.
__attribute__((noinline)) static PyObj* dict_get_str_long(Vm* vm, Table* t, PyObj* key,
                                                          uint64_t h) {
  int64_t slot, pos;
  if (lookup(vm, t, key, h, &slot, &pos) != 1) return nullptr;
  return t->entries[pos].value;
}

// Int and bool keys probe like string keys; an entry of another kind with
// the same hash (a float, an instance) goes to the general loop.
__attribute__((noinline)) static PyObj* dict_get_other(Vm* vm, Table* t, PyObj* key) {
  if (key->kind == T_INT || key->kind == T_BOOL) {
    int64_t v = AS_INT(key)->v;
    uint64_t h = static_cast<uint64_t>(v);
    if (t->isize == 0) return nullptr;
    ProbeResult r = table_probe(t, h, [&](Entry* e, uint64_t, int64_t) -> int {
      PyObj* k = e->key;
      if (k == key) return PROBE_HIT;
      if (!k || e->hash != h) return PROBE_NEXT;
      if (k->kind != T_INT && k->kind != T_BOOL) return PROBE_BAIL;
      return AS_INT(k)->v == v ? PROBE_HIT : PROBE_NEXT;
    });
    if (r.end == PROBE_FOUND) return t->entries[r.ix].value;
    if (r.end == PROBE_BAILED) return dict_get_general(vm, t, key, h);
    return nullptr;
  }
  uint64_t h = 0;
  if (hash_of(vm, key, &h) < 0) return nullptr;
  if (key->kind == T_TUPLE && t->isize) {
    // Composite keys of strings and ints never run script code; the first
    // pair that might sends the whole probe to the general loop.
    ProbeResult r = table_probe(t, h, tuple_key_visit(key, h));
    if (r.end == PROBE_FOUND) return t->entries[r.ix].value;
    if (r.end == PROBE_EMPTY) return nullptr;
  }
  int64_t slot, pos;
  if (lookup_general(vm, t, key, h, &slot, &pos) != 1) return nullptr;
  return t->entries[pos].value;
}

// The string probe of lookup() kept free of calls, so the common case
// needs no frame; the rest leaves by tail calls.
PyObj* dict_get(Vm* vm, PyObj* d, PyObj* key) {
  Table* t = &AS_DICT(d)->t;
  if (key->kind != T_STR) return dict_get_other(vm, t, key);
  uint64_t h = str_hash(key);
  if (t->isize == 0) return nullptr;
  PyStr* ks = AS_STR(key);
  // A bail on a string entry means a long key of the same length.
  ProbeResult r = table_probe(t, h, [&](Entry* e, uint64_t, int64_t) -> int {
    PyObj* k = e->key;
    if (k == key) return PROBE_HIT;
    if (!k || e->hash != h) return PROBE_NEXT;
    if (k->kind != T_STR) return PROBE_BAIL;
    PyStr* s = AS_STR(k);
    if (s->len != ks->len) return PROBE_NEXT;
    if (ks->len > 16) return PROBE_BAIL;
    return same_bytes(s->data, ks->data, ks->len) ? PROBE_HIT : PROBE_NEXT;
  });
  if (r.end == PROBE_FOUND) return t->entries[r.ix].value;
  if (r.end == PROBE_BAILED) {
    if (t->entries[r.ix].key->kind != T_STR) return dict_get_general(vm, t, key, h);
    return dict_get_str_long(vm, t, key, h);
  }
  return nullptr;
}

void dict_presize(PyObj* d, uint64_t n) {
  Table* t = &AS_DICT(d)->t;
  if (n <= kSmallEntries || t->isize || t->entries) return;
  // The sizes n insertions one by one would end at: the index the
  // smallest power of two over 1.5 n, the entries doubled from 8.
  uint64_t ns = 8, cap = 8;
  while (!(n * 3 < 2 * ns)) {
    if (ns > (UINT64_MAX / 2) / sizeof(int64_t)) oom();
    ns *= 2;
  }
  while (cap < n) {
    if (cap > SIZE_MAX / 2 / sizeof(Entry)) oom();
    cap *= 2;
  }
  t->entries = static_cast<Entry*>(py_arr_alloc(cap * sizeof(Entry)));
  t->ecap = cap;
  t->index = static_cast<int64_t*>(py_arr_alloc(ns * sizeof(int64_t)));
  memset(t->index, 0xFF, ns * sizeof(int64_t));  // every slot -1
  t->isize = ns;
}

// A store into a dict that caches read from: whether it added a key or
// moved the entries decides which caches it retires.
__attribute__((noinline)) static int dict_set_watched(Vm* vm, PyObj* d, PyObj* key, uint64_t h,
                                                      PyObj* value) {
  Table* t = &AS_DICT(d)->t;
  uint64_t used = t->used;
  const Entry* es = t->entries;
  int r = table_set(vm, t, key, h, value);
  watched_stored(d, used != t->used || es != t->entries);
  return r;
}

int dict_set(Vm* vm, PyObj* d, PyObj* key, PyObj* value) {
  uint64_t h = 0;
  if (hash_of(vm, key, &h) < 0) return -1;
  if (__builtin_expect(d->opcode & (DICT_WATCHED | DICT_WATCHED_G), 0))
    return dict_set_watched(vm, d, key, h, value);
  return table_set(vm, &AS_DICT(d)->t, key, h, value);
}

PyObj* dict_getsn(PyObj* d, const char* text, size_t len, uint64_t hash) {
  Table* t = &AS_DICT(d)->t;
  if (t->isize == 0 || t->used == 0) return nullptr;
  if (hash == 0) hash = fnv1a(text, len);
  ProbeResult r = table_probe(t, hash, [&](Entry* e, uint64_t, int64_t) -> int {
    if (e->hash != hash || !e->key || e->key->kind != T_STR) return PROBE_NEXT;
    PyStr* s = AS_STR(e->key);
    return s->len == len && same_bytes(s->data, text, len) ? PROBE_HIT : PROBE_NEXT;
  });
  return r.end == PROBE_FOUND ? t->entries[r.ix].value : nullptr;
}

PyObj* dict_gets(Vm* vm, PyObj* d, const char* text) {
  size_t len = strlen(text);
  return dict_getsn(d, text, len, fnv1a(text, len));
}

Entry* dict_entry_str(PyObj* d, PyObj* s) {
  Table* t = &AS_DICT(d)->t;
  if (t->isize == 0 || t->used == 0) return nullptr;
  uint64_t hash = str_hash(s);
  PyStr* ps = AS_STR(s);
  ProbeResult r = table_probe(t, hash, [&](Entry* e, uint64_t, int64_t) -> int {
    if (e->key == s) return PROBE_HIT;
    if (e->hash != hash || !e->key || e->key->kind != s->kind) return PROBE_NEXT;
    PyStr* k = AS_STR(e->key);
    return k->len == ps->len && same_bytes(k->data, ps->data, ps->len) ? PROBE_HIT : PROBE_NEXT;
  });
  return r.end == PROBE_FOUND ? &t->entries[r.ix] : nullptr;
}

PyObj* dict_get_str(PyObj* d, PyObj* s) {
  Entry* e = dict_entry_str(d, s);
  return e ? e->value : nullptr;
}

int dict_sets(Vm* vm, PyObj* d, const char* text, PyObj* value) {
  PyObj* key = py_intern(vm, text);
  Table* t = &AS_DICT(d)->t;
  uint64_t used = t->used;
  const Entry* es = t->entries;
  int r = table_set(vm, t, key, str_hash(key), value);
  watched_stored(d, used != t->used || es != t->entries);
  return r;
}

int dict_del(Vm* vm, PyObj* d, PyObj* key) {
  uint64_t h = 0;
  if (hash_of(vm, key, &h) < 0) return -1;
  Table* t = &AS_DICT(d)->t;
  int64_t slot = -1, pos = -1;
  int r = lookup(vm, t, key, h, &slot, &pos);
  if (r <= 0) return r;
  watched_changed(d);
  t->entries[pos].key = nullptr;
  t->entries[pos].value = nullptr;
  t->index[slot] = -2;
  t->used--;
  if (t->used == 0) {
    t->nentries = 0;
    reset_index(t);
  }
  return 1;
}

int dict_next(PyObj* d, uint64_t* pos, PyObj** key, PyObj** value) {
  Table* t = &AS_DICT(d)->t;
  while (*pos < t->nentries) {
    Entry* e = &t->entries[(*pos)++];
    if (!e->key) continue;
    if (key) *key = e->key;
    if (value) *value = e->value;
    return 1;
  }
  return 0;
}

void dict_clear(PyObj* d) {
  watched_changed(d);
  Table* t = &AS_DICT(d)->t;
  t->used = 0;
  t->nentries = 0;
  reset_index(t);
}

int set_add(Vm* vm, PyObj* s, PyObj* item) { return dict_set(vm, s, item, py_None); }

int64_t set_find(Vm* vm, PyObj* s, PyObj* item) {
  uint64_t h = 0;
  if (hash_of(vm, item, &h) < 0) return -2;
  int64_t slot, pos;
  int r = lookup(vm, &AS_DICT(s)->t, item, h, &slot, &pos);
  return r < 0 ? -2 : r == 0 ? -1 : pos;
}

int set_has(Vm* vm, PyObj* s, PyObj* item) {
  uint64_t h = 0;
  if (hash_of(vm, item, &h) < 0) return -1;
  int64_t slot, pos;
  return lookup(vm, &AS_DICT(s)->t, item, h, &slot, &pos);
}
