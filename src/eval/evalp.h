// Private helpers shared by the evaluator's files: field decoding of bundle
// nodes, the malformed-data error, cached special names and the native
// stack guard.
#pragma once

#include <cstdint>

#include "bundle/bundle.h"
#include "eval/eval.h"
#include "vm/vm.h"

// Scope classes of Name nodes.
enum NameClass : int { NC_FAST = 0, NC_CELL = 1, NC_GLOBAL = 2, NC_BYNAME = 3 };

inline PyObj* malformed(Vm* vm, const char* what) {
  return py_raise(vm, exc_RuntimeError, MSG_MALFORMED, what);
}

// A list field: its items and count (0 for anything that is not a list).
inline uint32_t list_count(const BundleVal* v) { return v->tag == BV_LIST ? v->list.n : 0; }
inline const BundleVal* list_items(const BundleVal* v) {
  return v->tag == BV_LIST ? v->list.items : nullptr;
}
inline Node* val_node(const BundleVal* v) { return v->tag == BV_NODE ? v->node : nullptr; }
inline Node* list_node(const BundleVal* list, uint32_t i) {
  return (list->tag == BV_LIST && i < list->list.n) ? val_node(&list->list.items[i]) : nullptr;
}
inline bool node_is(const Node* n, int kind) { return n && n->kind == kind; }

// Scope class of a Name node: False/0 fast, True/1 cell, 3 or a non-number
// by name, any other int global.
inline int name_class(const Node* n) {
  const BundleVal* v = node_field(n, 1);
  switch (v->tag) {
    case BV_FALSE: return NC_FAST;
    case BV_TRUE: return NC_CELL;
    case BV_INT:
      if (v->i == 0) return NC_FAST;
      if (v->i == 1) return NC_CELL;
      if (v->i == 3) return NC_BYNAME;
      return NC_GLOBAL;
    default: return NC_BYNAME;
  }
}

inline int64_t name_slot(const Node* n) {
  const BundleVal* v = node_field(n, 2);
  if (v->tag == BV_INT) return v->i;
  return v->tag == BV_TRUE ? 1 : 0;
}

// nlocals of a Scope node (True counts as 1, a non-int as 0); -1 with the
// "nlocals" error when the int is out of range.
int64_t scope_nlocals(Vm* vm, const Node* scope);

// Interned special names, made once per interning table.
struct EvalNames {
  PyObj* interned;  // the table these belong to
  PyObj* s_enter;
  PyObj* s_exit;
  PyObj* s_cause;
  PyObj* s_keys;
  PyObj* s_lambda;
  PyObj* s_empty;
  PyObj* s_store;
  PyObj* s_module;
  PyObj* s_qualname;
  PyObj* s_name;
  PyObj* s_builtins;
  PyObj* s_path;
};
EvalNames* eval_names(Vm* vm);

// True when the native stack has grown past the evaluator's budget (deep
// expression trees inside deep recursion); raises RecursionError then.
// Stacks grow downwards on every supported platform, so the test is one
// comparison with a floor derived from stack_base.
extern uint64_t stack_floor_base;  // the stack_base the floor belongs to
extern uintptr_t stack_floor;
bool stack_check_slow(Vm* vm);
inline bool stack_exhausted(Vm* vm) {
  char here;
  if (vm->stack_base == stack_floor_base && reinterpret_cast<uintptr_t>(&here) >= stack_floor)
    return false;
  return stack_check_slow(vm);
}

// Keeps an object's address live in a register or stack slot up to this
// point, so the conservative scan still finds it while only a pointer into
// its separately allocated items is in use.
inline void keep_alive(PyObj* o) { __asm__ volatile("" : : "g"(o) : "memory"); }

// Step counting of statements and loop turns; 0, or -1 after step_exceeded.
inline int count_step(Vm* vm) {
  int64_t limit = step_limit_get(vm);
  if (limit == 0) return 0;
  if (++vm->steps > static_cast<uint64_t>(limit)) {
    step_exceeded(vm);
    return -1;
  }
  return 0;
}

// Safepoint offer after a completed loop turn.
inline void loop_safepoint(Vm* vm) {
  if (vm->allocs > 999999 || vm->gc_threshold == 1) py_gc_safepoint(vm);
}

// Frames that the entry points push: back = vm->frame, file inherited.
inline void frame_init(Frame* f, Vm* vm, PyObj* globals, PyObj* locals) {
  *f = Frame{};
  f->back = vm->frame;
  f->globals = globals;
  f->locals = locals;
  f->file = vm->frame ? vm->frame->file : nullptr;
}

// The value of a Name node that is a bound fast local, else null (load_name
// then answers, errors included).
inline PyObj* fast_local(Frame* frame, const Node* n) {
  if (n->nfields >= 3) {
    // The scope class first: it is what tells globals apart.
    const BundleVal* f = n->fields;
    if ((f[1].tag == BV_FALSE || (f[1].tag == BV_INT && f[1].i == 0)) && f[0].tag == BV_STR &&
        f[2].tag == BV_INT) {
      int64_t slot = f[2].i;
      if (slot >= 0 && slot < frame->nfast) return frame->fast[slot];
    }
  }
  return nullptr;
}

// eval for the commonest leaves without the recursive call: a Constant
// already made and a bound fast local; any other name straight from
// load_name, which does not recurse. Everything else (including every other
// error) goes through eval.
inline PyObj* eval_fast(Vm* vm, Frame* frame, Node* n) {
  if (n) {
    if (n->kind == NK_Constant && n->cache) return n->cache;
    if (n->kind == NK_Name) {
      if (PyObj* v = fast_local(frame, n)) return v;
      return load_name(vm, frame, n);
    }
  }
  return eval(vm, frame, n);
}

// assign to a fast local without the call; any other target goes through
// assign.
inline int assign_fast(Vm* vm, Frame* frame, Node* target, PyObj* value) {
  if (target && target->kind == NK_Name && target->nfields >= 3) {
    const BundleVal* f = target->fields;
    if (f[0].tag == BV_STR && f[2].tag == BV_INT &&
        (f[1].tag == BV_FALSE || (f[1].tag == BV_INT && f[1].i == 0))) {
      int64_t slot = f[2].i;
      if (slot >= 0 && slot < frame->nfast) {
        frame->fast[slot] = value;
        return 0;
      }
    }
  }
  return assign(vm, frame, target, value);
}

// An item of a list or tuple at an int index in range, else null: what
// py_getitem gives for that case, without the call.
inline PyObj* seq_item_fast(PyObj* obj, PyObj* key) {
  if (key->kind != T_INT) return nullptr;
  int64_t i = AS_INT(key)->v;
  if (i < 0) return nullptr;
  uint64_t u = static_cast<uint64_t>(i);
  if (obj->kind == T_LIST) return u < AS_LIST(obj)->len ? AS_LIST(obj)->items[u] : nullptr;
  if (obj->kind == T_TUPLE) return u < AS_TUPLE(obj)->len ? AS_TUPLE(obj)->items[u] : nullptr;
  return nullptr;
}

// py_truth with the two bools answered here.
inline int truth_fast(Vm* vm, PyObj* v) {
  if (v == py_True) return 1;
  if (v == py_False) return 0;
  return py_truth(vm, v);
}

// Keyword arguments of a Call node into *kwargs (created on the first
// keyword); 0, or -1.
int eval_keywords(Vm* vm, Frame* frame, const BundleVal* keywords, PyObj** kwargs);

// The native functions of _qm.
PyObj* qm_defaultdict(Vm* vm, PyObj* self, int32_t argc, PyObj** argv, PyObj* kwargs);
PyObj* qm_exists(Vm* vm, PyObj* self, int32_t argc, PyObj** argv, PyObj* kwargs);
PyObj* qm_denied(Vm* vm, PyObj* self, int32_t argc, PyObj** argv, PyObj* kwargs);
