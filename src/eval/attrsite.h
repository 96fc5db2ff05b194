// The node half of the attribute sites (vm/attrcache.h): an Attribute node
// keeps its site in Node::cache.
#pragma once

#include "bundle/bundle.h"
#include "eval/eval.h"
#include "vm/attrcache.h"
#include "vm/vm.h"

// The site of an Attribute node, kept in its Node::cache.
inline AttrSite* attr_site_of(Node* n) {
  if (!n->cache.site) n->cache.site = attr_site_new();
  return n->cache.site;
}

// A property read or written through a script function: the function is
// called as py_call would call it, without its dispatch.
[[nodiscard]] inline PyObj* property_get(Vm* vm, PyObj* prop, PyObj* inst) {
  PyObj* g = AS_PROP(prop)->getter;
  if (g && g->kind == T_FUNCTION) return py_call_function(vm, g, 1, &inst, nullptr);
  return bind_descr(vm, prop, inst, AS_INST(inst)->cls);
}

// py_getattr / py_setattr for the string name of Attribute node n.
[[nodiscard]] inline PyObj* py_getattr_node(Vm* vm, PyObj* obj, PyObj* name, Node* n) {
  if (obj->kind != T_INSTANCE) return py_getattr(vm, obj, name);
  AttrSite* s = attr_site_of(n);
  PyObj* d = attr_site_descr(s, AS_INST(obj)->cls, name);
  if (d && d->kind == T_PROPERTY) return property_get(vm, d, obj);
  return inst_getattr_site(vm, obj, name, d, s);
}
[[nodiscard]] inline int py_setattr_node(Vm* vm, PyObj* obj, PyObj* name, PyObj* value, Node* n) {
  if (obj->kind != T_INSTANCE) return py_setattr(vm, obj, name, value);
  AttrSite* s = attr_site_of(n);
  PyObj* d;
  if (attr_site_store(s, AS_INST(obj)->cls, name, &d))
    return inst_dict_set_site(vm, AS_INST(obj)->dict, name, value, s);
  if (d && d->kind == T_PROPERTY) {
    PyObj* set = AS_PROP(d)->setter;
    if (set && set->kind == T_FUNCTION) {
      PyObj* argv[2] = {obj, value};
      return py_call_function(vm, set, 2, argv, nullptr) ? 0 : -1;
    }
  }
  return inst_setattr_descr(vm, obj, name, value, d);
}
