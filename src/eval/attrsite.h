// The node half of the attribute sites (vm/attrcache.h): an Attribute node
// keeps its site in Node::cache.
#pragma once

#include "bundle/bundle.h"
#include "vm/attrcache.h"
#include "vm/vm.h"

// The site of an Attribute node, kept in its Node::cache.
inline AttrSite* attr_site_of(Node* n) {
  if (!n->cache.site) n->cache.site = attr_site_new();
  return n->cache.site;
}

// py_getattr / py_setattr for the string name of Attribute node n.
[[nodiscard]] inline PyObj* py_getattr_node(Vm* vm, PyObj* obj, PyObj* name, Node* n) {
  if (obj->kind != T_INSTANCE) return py_getattr(vm, obj, name);
  AttrSite* s = attr_site_of(n);
  return inst_getattr_site(vm, obj, name, attr_site_descr(s, AS_INST(obj)->cls, name), s);
}
[[nodiscard]] inline int py_setattr_node(Vm* vm, PyObj* obj, PyObj* name, PyObj* value, Node* n) {
  if (obj->kind != T_INSTANCE) return py_setattr(vm, obj, name, value);
  AttrSite* s = attr_site_of(n);
  PyObj* d;
  if (attr_site_store(s, AS_INST(obj)->cls, name, &d))
    return inst_dict_set_site(vm, AS_INST(obj)->dict, name, value, s);
  return inst_setattr_descr(vm, obj, name, value, d);
}
