// Private helpers shared by the evaluator's files: field decoding of bundle
// nodes, the malformed-data error, cached special names and the native
// stack guard.
#pragma once

#include <cstdint>

#include "bundle/bundle.h"
#include "eval/attrsite.h"
#include "eval/eval.h"
#include "vm/config.h"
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
  const BundleVal* v = node_field(n, NF_Name_class);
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
  const BundleVal* v = node_field(n, NF_Name_slot);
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

// Decoded form of a Name node, kept in its Node::cache on first use: for a
// well-formed name (id a string, an int slot >= 0) the word
// slot << 3 | class << 1 | 1, else NAME_CODE_OTHER. It depends on the
// node's fields only, so it holds for every Vm; the odd low bit keeps it
// apart from any object pointer.
constexpr uintptr_t NAME_CODE_OTHER = 2;
uintptr_t name_decode(Node* n);
[[gnu::always_inline]] inline uintptr_t name_code(Node* n) {
  uintptr_t c = n->cache.code;
  return __builtin_expect(c != 0, 1) ? c : name_decode(n);
}
// The slot of a fast-local code, or ~0 for any other code.
[[gnu::always_inline]] inline uint64_t name_fast_slot(uintptr_t c) {
  return (c & 7) == (NC_FAST << 1 | 1) ? c >> 3 : ~uint64_t{0};
}

// Global-name cache of load_name: one slot per Name node address, valid
// while the globals dict and the epoch of watched dicts are unchanged. The
// slot holds the value field of the entry the name was found in (globals or
// builtins); the epoch moves only when a watched namespace gains or loses a
// key or its entries move, so rebinding a global keeps every slot.
struct GSlot {
  Node* node;
  PyObj* globals;
  PyObj** ref;
  uint64_t epoch;
};
extern GSlot gslots[4096];
extern uint64_t global_epoch;
inline GSlot* gslot_of(Node* n) { return &gslots[(reinterpret_cast<uintptr_t>(n) >> 4) & 4095]; }
inline PyObj* global_cached(Frame* frame, Node* n) {
  const GSlot* e = gslot_of(n);
  // A namespace is watched from its first miss on (which moves the epoch), so a
  // new dict at a dead one's address never matches an older slot.
  if (e->node == n && e->globals == frame->globals && e->epoch == global_epoch &&
      (e->globals->opcode & DICT_WATCHED_G))
    return *e->ref;
  return nullptr;
}
// A module body (or code run with one namespace) reads its by-name names
// exactly as globals are read.
inline bool byname_is_global(const Frame* frame) {
  return !frame->locals || frame->locals == frame->globals;
}

// The value of a Name node that is a bound fast local, else null (load_name
// then answers, errors included).
[[gnu::always_inline]] inline PyObj* fast_local(Frame* frame, Node* n) {
  uint64_t slot = name_fast_slot(name_code(n));
  // nfast is never negative, so one unsigned test covers the range.
  QM_ASSERT(frame->nfast >= 0);
  if (slot < static_cast<uint64_t>(static_cast<int64_t>(frame->nfast))) return frame->fast[slot];
  return nullptr;
}

// The value of a bound fast local or of a Constant already made, else
// null. Reading it has no effect, so a caller that finds no use for the
// value may still evaluate the node the general way.
[[gnu::always_inline]] inline PyObj* leaf_value(Frame* frame, Node* n) {
  if (n->kind == NK_Constant) return n->cache.obj;
  return n->kind == NK_Name ? fast_local(frame, n) : nullptr;
}

// The item of a Subscript whose value and index are both leaves (a bound
// fast local or a made Constant) when it is a list or tuple item at an int
// index in range, else null. Nothing is evaluated and no code runs, so the
// general path may still take the node.
inline PyObj* seq_item_fast(PyObj* obj, PyObj* key);
// leaf_value without decoding a Name met for the first time (the general
// path decodes it), so that it makes no call.
[[gnu::always_inline]] inline PyObj* leaf_peek(Frame* frame, Node* n) {
  if (n->kind == NK_Constant) return n->cache.obj;
  if (n->kind != NK_Name) return nullptr;
  uint64_t slot = name_fast_slot(n->cache.code);
  return slot < static_cast<uint64_t>(static_cast<int64_t>(frame->nfast)) ? frame->fast[slot]
                                                                          : nullptr;
}
[[gnu::always_inline]] inline PyObj* leaf_item(Frame* frame, Node* n) {
  if (n->nfields < 2 || n->fields[NF_Subscript_value].tag != BV_NODE ||
      n->fields[NF_Subscript_slice].tag != BV_NODE)
    return nullptr;
  PyObj* obj = leaf_peek(frame, n->fields[NF_Subscript_value].node);
  if (!obj) return nullptr;
  PyObj* key = leaf_peek(frame, n->fields[NF_Subscript_slice].node);
  return key ? seq_item_fast(obj, key) : nullptr;
}

// eval with the commonest leaves (a made Constant, a bound fast local)
// read in place, other names straight to load_name and a list or tuple
// item of two leaves without the dispatch; everything else, errors
// included, is eval's.
[[gnu::always_inline]] inline PyObj* eval_fast(Vm* vm, Frame* frame, Node* n) {
  if (n) {
    if (PyObj* v = leaf_value(frame, n)) return v;
    if (n->kind == NK_Name) return load_name(vm, frame, n);
    if (n->kind == NK_Subscript) {
      if (PyObj* v = leaf_item(frame, n)) return v;
    }
  }
  return eval(vm, frame, n);
}

// assign to a fast local without the call; any other target goes through
// assign.
inline int assign_fast(Vm* vm, Frame* frame, Node* target, PyObj* value) {
  if (target && target->kind == NK_Name) {
    uint64_t slot = name_fast_slot(name_code(target));
    if (slot < static_cast<uint64_t>(static_cast<int64_t>(frame->nfast))) {
      frame->fast[slot] = value;
      return 0;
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

// py_truth with bools, None and ints answered here.
[[gnu::always_inline]] inline int truth_fast(Vm* vm, PyObj* v) {
  if (v == py_True) return 1;
  if (v == py_False || v == py_None) return 0;
  if (v->kind == T_INT) return AS_INT(v)->v != 0;
  return py_truth(vm, v);
}

// One comparison of a chain as the Compare node does it: 1, 0 or -1.
int compare_one(Vm* vm, int code, PyObj* l, PyObj* r);

// Two ints or two floats need no protocol: the six ordering operators
// directly (NaN compares false, as in py_cmp).
template <class T>
[[gnu::always_inline]] inline int num_compare(int code, T a, T b) {
  switch (code) {
    case OP_Eq: return a == b;
    case OP_NotEq: return a != b;
    case OP_Lt: return a < b;
    case OP_LtE: return a <= b;
    case OP_Gt: return a > b;
    default: return a >= b;
  }
}

// Keyword arguments of a Call node into *kwargs (created on the first
// keyword); 0, or -1.
int eval_keywords(Vm* vm, Frame* frame, const BundleVal* keywords, PyObj** kwargs);

// Calls whose keywords are all named, distinct and at most kPlainKeywords,
// to a script function: keywords_plain says whether a Call's keyword list
// is such (never under no-shortcuts); call_keywords evaluates the values in
// order and binds them to the parameters without a keyword dict (self, when
// not null, before argv).
constexpr uint32_t kPlainKeywords = 8;
bool keywords_plain(const BundleVal* keywords);
PyObj* call_keywords(Vm* vm, Frame* frame, Node* call, PyObj* func, PyObj* self, int32_t argc,
                     PyObj** argv, const BundleVal* keywords);
// The same for a call of a class: its __init__ bound that way when
// py_construct_begin allows it, else the general construction.
PyObj* call_keywords_class(Vm* vm, Frame* frame, Node* call, PyObj* cls, int32_t argc,
                           PyObj** argv, const BundleVal* keywords);

// The native functions of _qm.
PyObj* qm_defaultdict(Vm* vm, PyObj* self, int32_t argc, PyObj** argv, PyObj* kwargs);
PyObj* qm_exists(Vm* vm, PyObj* self, int32_t argc, PyObj** argv, PyObj* kwargs);
PyObj* qm_denied(Vm* vm, PyObj* self, int32_t argc, PyObj** argv, PyObj* kwargs);
