// The class attribute cache (class.cpp): py_mro_lookup and class_lookup_s
// remember their answers per (class, name). An answer stays valid while
// `class_epoch` is unchanged; the epoch moves whenever a dict that some
// cached answer was read from changes, and whenever a class object is
// allocated (a new class may reuse a dead one's address).
//
// Such dicts are marked with DICT_WATCHED in their header's `opcode` field,
// which dicts do not otherwise use. The table mutators (table.cpp) bump the
// epoch after every change to a marked dict.
#pragma once

#include <cstdint>

#include "vm/vm.h"

constexpr uint16_t DICT_WATCHED = 0x8000;
constexpr uint16_t DICT_WATCHED_G = 0x4000;  // a namespace global lookups cache from

extern uint64_t class_epoch;
extern uint64_t global_epoch;

inline void watched_changed(PyObj* d) {
  if (d->opcode & DICT_WATCHED) class_epoch++;
  if (d->opcode & DICT_WATCHED_G) global_epoch++;
}
// After a store into d: global slots hold entry positions, not values, so
// only a store that added a key or moved the entries retires them.
inline void watched_stored(PyObj* d, bool moved) {
  if (d->opcode & DICT_WATCHED) class_epoch++;
  if (moved && (d->opcode & DICT_WATCHED_G)) global_epoch++;
}

// ---------------------------------------------------------------------------
// Per-site caches of Attribute nodes (the evaluator keeps one in each such
// node: eval/attrsite.h).
// For an instance receiver a site remembers py_mro_lookup(cls, name) under
// the class_epoch it was read at; for a built-in kind it remembers which
// method table entry builtin_type_attr would wrap. Sites live in a pool that
// is never freed: the pointers they hold are never believed without the
// epoch (or the method generation) that proves them current.
struct AttrClassEntry {
  PyObj* cls;      // instance class the answer is for
  PyObj* descr;    // that answer: null when no class on the MRO has the name
  uint64_t epoch;  // class_epoch at fill; 0 never matches
  // A store of the name on such an instance goes straight into its dict:
  // descr is no property and the class has no script __setattr__.
  uint32_t plain_store;
};
// Besides the class answers a site keeps a guess at where the name sits in
// the instance dicts it meets: its entry position + 1 (0: no guess). A guess
// proves itself (the entry there holds the name object itself, and a dict
// holds each key once), so it needs no epoch; in cache-check mode it is
// stored with kGenShadow set, which no real position reaches, and compared
// on the miss path.
struct AttrSite {
  AttrClassEntry ent[2];  // two classes: a site that sees a base and a subclass
  const MethodDef* def;   // built-in receivers: the entry, null for "ask py_getattr"
  uint32_t gen;           // method registration generation at fill; 0 never matches
  int32_t kind;           // receiver kind def is for
  uint32_t hint;          // instance dict entry position + 1, see above
};

AttrSite* attr_site_new();
extern uint32_t method_gen;

// The class lookup for an instance of cls through the site.
PyObj* attr_site_fill(AttrSite* s, PyObj* cls, PyObj* name);
inline PyObj* attr_site_descr(AttrSite* s, PyObj* cls, PyObj* name) {
  if (s->ent[0].cls == cls && s->ent[0].epoch == class_epoch) return s->ent[0].descr;
  if (s->ent[1].cls == cls && s->ent[1].epoch == class_epoch) return s->ent[1].descr;
  return attr_site_fill(s, cls, name);
}
// The same lookup for a store: *descr as above, and whether the store may
// go straight into the instance dict (never in no-shortcut mode).
bool attr_site_fill_store(AttrSite* s, PyObj* cls, PyObj* name, PyObj** descr);
inline bool attr_site_store(AttrSite* s, PyObj* cls, PyObj* name, PyObj** descr) {
  if (s->ent[0].cls == cls && s->ent[0].epoch == class_epoch) {
    *descr = s->ent[0].descr;
    return s->ent[0].plain_store;
  }
  if (s->ent[1].cls == cls && s->ent[1].epoch == class_epoch) {
    *descr = s->ent[1].descr;
    return s->ent[1].plain_store;
  }
  return attr_site_fill_store(s, cls, name, descr);
}

// The entry of table t that the site's guess names, when it holds name.
inline Entry* site_hint_entry(const AttrSite* s, const Table* t, PyObj* name) {
  uint64_t at = static_cast<uint64_t>(s->hint) - 1;  // no guess wraps to the top
  if (at < t->nentries && t->entries[at].key == name) return &t->entries[at];
  return nullptr;
}

// dict_get(vm, d, name) for a string name: the same probe as the table's
// string lookup, handing any entry that needs script equality to dict_get.
// Inline only the commonest case, the name object itself at its first slot.
PyObj* inst_dict_probe(Vm* vm, PyObj* d, PyObj* name);
inline PyObj* inst_dict_get(Vm* vm, PyObj* d, PyObj* name) {
  PyStr* ks = AS_STR(name);
  const Table* t = &AS_DICT(d)->t;
  if (t->isize == 0) return nullptr;
  if (ks->hash) {
    int64_t ix = t->index[probe_first(t, ks->hash)];
    if (ix == -1) return nullptr;
    if (ix >= 0 && t->entries[ix].key == name) return t->entries[ix].value;
  }
  return inst_dict_probe(vm, d, name);
}

// dict_set(vm, d, name, value) for a string name; the commonest case, the
// name object itself at its first slot, only replaces the value.
inline int inst_dict_set(Vm* vm, PyObj* d, PyObj* name, PyObj* value) {
  PyStr* ks = AS_STR(name);
  Table* t = &AS_DICT(d)->t;
  if (ks->hash && t->isize) {
    int64_t ix = t->index[probe_first(t, ks->hash)];
    if (ix >= 0 && t->entries[ix].key == name) {
      t->entries[ix].value = value;
      watched_changed(d);
      return 0;
    }
  }
  return dict_set(vm, d, name, value);
}

// The method table entry that py_getattr(obj, name) would return as a fresh
// native function bound to obj, or null when it would answer anything else.
const MethodDef* builtin_method_fill(AttrSite* s, PyObj* obj, PyObj* name);
inline const MethodDef* builtin_method_at(AttrSite* s, PyObj* obj, PyObj* name) {
  if (s->kind == obj->kind && s->gen == method_gen) return s->def;
  return builtin_method_fill(s, obj, name);
}

// inst.name once the class lookup gave d (inst_getattr from there on);
// _miss is the part after the instance dict had no such string name.
PyObj* inst_getattr_descr(Vm* vm, PyObj* inst, PyObj* name, PyObj* d, int quiet);
PyObj* inst_getattr_miss(Vm* vm, PyObj* inst, PyObj* name, PyObj* d, int quiet);
inline PyObj* inst_getattr_str(Vm* vm, PyObj* inst, PyObj* name, PyObj* d) {
  if (d && d->kind == T_PROPERTY) return bind_descr(vm, d, inst, AS_INST(inst)->cls);
  PyObj* v = inst_dict_get(vm, AS_INST(inst)->dict, name);
  if (v || vm->exc) return v;
  return inst_getattr_miss(vm, inst, name, d, 0);
}

// inst.name = value once the class lookup gave d (py_setattr from there on).
int inst_setattr_descr(Vm* vm, PyObj* inst, PyObj* name, PyObj* value, PyObj* d);

// The same two through a site's guess at the entry position; the _miss
// halves probe and guess again.
[[nodiscard]] PyObj* inst_getattr_site_miss(Vm* vm, PyObj* inst, PyObj* name, PyObj* d, AttrSite* s);
[[nodiscard]] inline PyObj* inst_getattr_site(Vm* vm, PyObj* inst, PyObj* name, PyObj* d, AttrSite* s) {
  if (d && d->kind == T_PROPERTY) return bind_descr(vm, d, inst, AS_INST(inst)->cls);
  const Table* t = &AS_DICT(AS_INST(inst)->dict)->t;
  if (Entry* e = site_hint_entry(s, t, name)) return e->value;
  // An empty first slot proves the name absent (class attributes, methods).
  uint64_t h = AS_STR(name)->hash;
  if (h && t->isize && t->index[probe_first(t, h)] == -1) {
    // A class constant binds to itself (bind_descr's default).
    if (d && d->kind <= T_FROZENSET) return d;
    return inst_getattr_miss(vm, inst, name, d, 0);
  }
  return inst_getattr_site_miss(vm, inst, name, d, s);
}
// A store that attr_site_store allowed straight into the dict.
[[nodiscard]] int inst_dict_set_site_miss(Vm* vm, PyObj* d, PyObj* name, PyObj* value, AttrSite* s);
[[nodiscard]] inline int inst_dict_set_site(Vm* vm, PyObj* d, PyObj* name, PyObj* value, AttrSite* s) {
  if (Entry* e = site_hint_entry(s, &AS_DICT(d)->t, name)) {
    e->value = value;
    watched_changed(d);
    return 0;
  }
  return inst_dict_set_site_miss(vm, d, name, value, s);
}

// super().name for a call: the function itself with *self set to the
// receiver when super_getattr would bind a script function to it (the
// bound method would die at once), else what super_getattr gives.
[[nodiscard]] PyObj* super_method(Vm* vm, PyObj* sup, PyObj* name, PyObj** self);
