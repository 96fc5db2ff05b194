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

#include "bundle/bundle.h"
#include "vm/vm.h"

constexpr uint16_t DICT_WATCHED = 0x8000;
constexpr uint16_t DICT_WATCHED_G = 0x4000;  // a namespace global lookups cache from

extern uint64_t class_epoch;
extern uint64_t global_epoch;

inline void watched_changed(PyObj* d) {
  if (d->opcode & DICT_WATCHED) class_epoch++;
  if (d->opcode & DICT_WATCHED_G) global_epoch++;
}

// ---------------------------------------------------------------------------
// Per-site caches of Attribute nodes, kept in the node's Node::cache.
// For an instance receiver a site remembers py_mro_lookup(cls, name) under
// the class_epoch it was read at; for a built-in kind it remembers which
// method table entry builtin_type_attr would wrap. Sites live in a pool that
// is never freed: the pointers they hold are never believed without the
// epoch (or the method generation) that proves them current.
struct AttrClassEntry {
  PyObj* cls;      // instance class the answer is for
  PyObj* descr;    // that answer: null when no class on the MRO has the name
  uint64_t epoch;  // class_epoch at fill; 0 never matches
};
struct AttrSite {
  AttrClassEntry ent[2];  // two classes: a site that sees a base and a subclass
  const MethodDef* def;   // built-in receivers: the entry, null for "ask py_getattr"
  uint32_t gen;           // method registration generation at fill; 0 never matches
  int32_t kind;           // receiver kind def is for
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

// dict_get(vm, d, name) for a string name: the same probe as the table's
// string lookup, handing any entry that needs script equality to dict_get.
// Inline only the commonest case, the name object itself at its first slot.
PyObj* inst_dict_probe(Vm* vm, PyObj* d, PyObj* name);
inline PyObj* inst_dict_get(Vm* vm, PyObj* d, PyObj* name) {
  PyStr* ks = AS_STR(name);
  const Table* t = &AS_DICT(d)->t;
  if (t->isize == 0) return nullptr;
  if (ks->hash) {
    int64_t ix = t->index[probe_start(ks->hash) & (t->isize - 1)];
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
    int64_t ix = t->index[probe_start(ks->hash) & (t->isize - 1)];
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

// The site of an Attribute node, kept in its Node::cache.
inline AttrSite* attr_site_of(Node* n) {
  if (!n->cache) n->cache = reinterpret_cast<PyObj*>(attr_site_new());
  return reinterpret_cast<AttrSite*>(n->cache);
}

// py_getattr / py_setattr for the string name of Attribute node n.
inline PyObj* py_getattr_node(Vm* vm, PyObj* obj, PyObj* name, Node* n) {
  if (obj->kind != T_INSTANCE) return py_getattr(vm, obj, name);
  return inst_getattr_str(vm, obj, name, attr_site_descr(attr_site_of(n), AS_INST(obj)->cls, name));
}
int py_setattr_node(Vm* vm, PyObj* obj, PyObj* name, PyObj* value, Node* n);
