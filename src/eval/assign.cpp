// Assignment and deletion targets: names, attributes, subscripts and
// (starred) unpacking into lists and tuples of targets.
#include "eval/evalp.h"
#include "eval/stmt_fast.h"
#include "vm/attrcache.h"

namespace {

// Pairs the report of a malformed tree with the -1 that assignment and deletion return on failure.
int fail(Vm* vm, const char* what) {
  malformed(vm, what);
  return -1;
}

// The leaf reads and stores of a target; with the shortcuts off, the general
// evaluation and assignment.
PyObj* target_part(Vm* vm, Frame* frame, Node* n) {
  return no_shortcuts() ? eval(vm, frame, n) : eval_fast(vm, frame, n);
}
int assign_elt(Vm* vm, Frame* frame, Node* target, PyObj* value) {
  return no_shortcuts() ? assign(vm, frame, target, value) : assign_fast(vm, frame, target, value);
}

// Reads the targets through NF_Tuple_elts for List nodes as well as Tuple nodes, so both kinds
// must keep their elements at that position.
int unpack(Vm* vm, Frame* frame, Node* target, PyObj* value) {
  const BundleVal* elts = node_field(target, NF_Tuple_elts);
  uint32_t n = list_count(elts);
  int64_t star = -1;
  for (uint32_t i = 0; i < n; i++)
    if (node_is(list_node(elts, i), NK_Starred)) star = i;

  // A tuple cannot change while the targets are assigned, so it is read in
  // place; anything else is copied first.
  PyObj* items = value;
  uint64_t m;
  if (value->kind == T_TUPLE) {
    m = AS_TUPLE(value)->len;
  } else {
    items = py_to_list(vm, value);
    if (!items) return -1;
    m = AS_LIST(items)->len;
  }
  auto item_at = [&](uint64_t i) {
    return value->kind == T_TUPLE ? AS_TUPLE(items)->items[i] : AS_LIST(items)->items[i];
  };

  int rc = 0;
  // Without a star the lengths must be equal. The test comes before the first store, so a wrong
  // length leaves all targets untouched.
  if (star < 0) {
    if (m != n) {
      if (m > n)
        py_raise(vm, exc_ValueError, "too many values to unpack (expected %u)", n);
      else
        py_raise(vm, exc_ValueError, "not enough values to unpack (expected %u, got %zu)", n,
                 static_cast<size_t>(m));
      return -1;
    }
    // Stores run left to right and stop at the first failure; targets stored before it keep their
    // new values.
    for (uint32_t i = 0; i < n && rc == 0; i++)
      rc = assign_elt(vm, frame, list_node(elts, i), item_at(i));
    // item_at reads through items on each round while stores may run script code, so the reference
    // has to last until the loop is done.
    keep_alive(items);
    return rc;
  }
  // The star may take nothing, so n - 1 items are enough: with three targets, m = 2 passes and m =
  // 1 fails. This also keeps the subtraction for nstar from wrapping around.
  if (m + 1 < n) {
    py_raise(vm, exc_ValueError, "not enough values to unpack");
    return -1;
  }
  uint64_t k = static_cast<uint64_t>(star);
  for (uint64_t i = 0; i < k && rc == 0; i++)
    rc = assign(vm, frame, list_node(elts, i), item_at(i));
  if (rc) return rc;
  // For targets a, *b, c and five items, k is 1 and nstar is 5 - 2 = 3: b gets items 1 to 3, and c
  // (i = 2) reads item 2 - 1 + 3 = 4.
  uint64_t nstar = m - (n - 1);
  PyObj* mid = py_list(vm, 0, nullptr);
  for (uint64_t i = 0; i < nstar; i++) list_append(vm, mid, item_at(k + i));
  rc = assign(vm, frame, field_node(list_node(elts, k), NF_Starred_value), mid);
  for (uint64_t i = k + 1; i < n && rc == 0; i++)
    rc = assign(vm, frame, list_node(elts, i), item_at(i - 1 + nstar));
  keep_alive(items);
  return rc;
}

}  // namespace

// Stores a value that is already evaluated; the object and subscript of the target are evaluated
// here, and so after it. Returns 0, or -1 on failure.
int assign(Vm* vm, Frame* frame, Node* target, PyObj* value) {
  if (!target) return fail(vm, "assignment target");
  switch (target->kind) {
    case NK_Name: return store_name(vm, frame, target, value);
    case NK_Attribute: {
      PyObj* obj = target_part(vm, frame, field_node(target, NF_Attribute_value));
      if (!obj) return -1;
      PyObj* name = field_str(target, NF_Attribute_attr);
      if (!name) return fail(vm, "attribute");
      // The node goes along because its cache holds the attribute site that py_setattr_node uses
      // when obj is an instance.
      return py_setattr_node(vm, obj, name, value, target) < 0 ? -1 : 0;
    }
    case NK_Subscript: {
      PyObj* obj = target_part(vm, frame, field_node(target, NF_Subscript_value));
      if (!obj) return -1;
      PyObj* key = target_part(vm, frame, field_node(target, NF_Subscript_slice));
      if (!key) return -1;
      // A null slot means the direct list store does not apply, and py_setitem decides what the
      // subscript means.
      if (PyObj** slot = no_shortcuts() ? nullptr : stmt_fast::list_slot(obj, key)) {
        *slot = value;
        return 0;
      }
      return py_setitem(vm, obj, key, value) < 0 ? -1 : 0;
    }
    case NK_Starred: return assign(vm, frame, field_node(target, NF_Starred_value), value);
    case NK_List:
    case NK_Tuple: {
      // A tuple of the same length into plain targets, read in place.
      uint32_t n;
      const BundleVal* elts;
      // n has no value until plain_elts has run, so the length test must stay last. A tuple of
      // another length falls through to unpack, which raises the error.
      if (value->kind == T_TUPLE && !no_shortcuts() && (elts = stmt_fast::plain_elts(target, &n)) &&
          n == AS_TUPLE(value)->len) {
        for (uint32_t i = 0; i < n; i++)
          if (assign_fast(vm, frame, elts->list.items[i].node, AS_TUPLE(value)->items[i]) < 0)
            return -1;
        keep_alive(value);
        return 0;
      }
      // Nested targets recurse from unpack back into assign, so the native stack is checked at
      // each level before going deeper.
      if (stack_exhausted(vm)) return -1;
      return unpack(vm, frame, target, value);
    }
    default: return fail(vm, "assignment target kind");
  }
}

// Evaluates with plain eval, without the shortcuts of assign. A list of targets is deleted left to
// right, and deletions made before a failure stay.
int delete_target(Vm* vm, Frame* frame, Node* target) {
  if (!target) return fail(vm, "del target");
  switch (target->kind) {
    case NK_Name: return del_name(vm, frame, target);
    case NK_Attribute: {
      PyObj* obj = eval(vm, frame, field_node(target, NF_Attribute_value));
      if (!obj) return -1;
      PyObj* name = field_str(target, NF_Attribute_attr);
      if (!name) return fail(vm, "attribute");
      return py_delattr(vm, obj, name) < 0 ? -1 : 0;
    }
    case NK_Subscript: {
      PyObj* obj = eval(vm, frame, field_node(target, NF_Subscript_value));
      if (!obj) return -1;
      PyObj* key = eval(vm, frame, field_node(target, NF_Subscript_slice));
      if (!key) return -1;
      return py_delitem(vm, obj, key) < 0 ? -1 : 0;
    }
    case NK_List:
    case NK_Tuple: {
      if (stack_exhausted(vm)) return -1;
      const BundleVal* elts = node_field(target, NF_Tuple_elts);
      for (uint32_t i = 0; i < list_count(elts); i++)
        if (delete_target(vm, frame, list_node(elts, i)) < 0) return -1;
      return 0;
    }
    default: return fail(vm, "del target kind");
  }
}

int py_assign(Vm* vm, Node* target, PyObj* value, PyObj* globals, PyObj* locals) {
  Frame f;
  frame_init(&f, vm, globals, locals);
  f.line = target ? static_cast<int32_t>(target->line) : 0;
  vm->frame = &f;
  int r = assign(vm, &f, target, value);
  // f lives on this native stack, so the previous frame is put back on failure as well as success;
  // otherwise vm->frame would point at a dead frame.
  vm->frame = f.back;
  return r;
}
