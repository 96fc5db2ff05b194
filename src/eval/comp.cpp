// Comprehensions and generator expressions, evaluated eagerly in a frame
// of their own so that loop variables stay out of the enclosing scope.
#include <cstdlib>
#include <cstring>

#include "eval/evalp.h"
#include "eval/stmt_fast.h"

namespace {

constexpr int64_t kInlineCompSlots = 23;

// The four comprehension kinds share one field layout; the code reads the
// fields by the list comprehension's names.
#define SAME_COMP_FIELD(f)                                                          \
  static_assert(NF_ListComp_##f == NF_SetComp_##f && NF_ListComp_##f == NF_DictComp_##f && \
                NF_ListComp_##f == NF_GenExp_##f)
SAME_COMP_FIELD(elts);
SAME_COMP_FIELD(generators);
SAME_COMP_FIELD(iter);
SAME_COMP_FIELD(scope);
#undef SAME_COMP_FIELD

struct CompState {
  Vm* vm;
  Frame* frame;  // the comprehension frame
  Node* node;
  const BundleVal* gens;
  PyObj* result;
  int kind;
};

// Every turn counts a step and offers a safepoint, also a turn whose item a
// condition rejects: otherwise a filter that rejects everything runs
// unbounded, beyond the step limit and without collecting.
inline int count_turn(Vm* vm) {
  uint64_t steps = ++vm->steps;
  int64_t limit = step_limit_get(vm);
  if (limit != 0 && static_cast<uint64_t>(limit) < steps) {
    step_exceeded(vm);
    return -1;
  }
  loop_safepoint(vm);
  return 0;
}

[[gnu::always_inline]] inline int produce(CompState* st) {
  Vm* vm = st->vm;
  const BundleVal* elts = node_field(st->node, NF_ListComp_elts);
  PyObj* v = eval_fast(vm, st->frame, list_node(elts, 0));
  if (!v) return -1;
  switch (st->kind) {
    case NK_SetComp:
      if (set_add(vm, st->result, v) < 0) return -1;
      break;
    case NK_DictComp: {
      PyObj* value = eval_fast(vm, st->frame, list_node(elts, 1));
      if (!value || dict_set(vm, st->result, v, value) < 0) return -1;
      break;
    }
    default: list_append(vm, st->result, v); break;
  }
  return count_turn(vm);
}

int comp_loop(CompState* st, uint32_t level, PyObj* iterable);

// One item of a generator: bind the target (unless the item is null: bound
// already), apply the conditions, then go deeper or produce an element.
inline int comp_item(CompState* st, uint32_t level, Node* gen, const stmt_fast::TargetPlan* target,
                     PyObj* item) {
  Vm* vm = st->vm;
  if (item && stmt_fast::target_bind(vm, st->frame, target, item) < 0) return -1;
  const BundleVal* ifs = node_field(gen, NF_comprehension_ifs);
  uint32_t nifs = list_count(ifs);
  for (uint32_t i = 0; i < nifs; i++) {
    int t = stmt_fast::eval_test(vm, st->frame, val_node(&ifs->list.items[i]));
    if (t < 0) return -1;
    if (!t) return count_turn(vm);
  }
  if (level + 1 < list_count(st->gens)) return comp_loop(st, level + 1, nullptr);
  return produce(st);
}

int comp_loop(CompState* st, uint32_t level, PyObj* iterable) {
  Vm* vm = st->vm;
  Node* gen = list_node(st->gens, level);
  if (!gen) {
    malformed(vm, "comprehension");
    return -1;
  }
  if (level > 0) {
    iterable = eval(vm, st->frame, field_node(gen, NF_comprehension_iter));
    if (!iterable) return -1;
  }
  stmt_fast::TargetPlan target;
  stmt_fast::target_prepare(st->frame, field_node(gen, NF_comprehension_target), &target);
  // Ranges, lists and tuples are stepped here as their iterators would
  // step them (a list changed meanwhile is seen).
  if (iterable->kind == T_RANGE) {
    int64_t cur = AS_RANGE(iterable)->start, stop = AS_RANGE(iterable)->stop;
    int64_t step = AS_RANGE(iterable)->step;
    while (step > 0 ? cur < stop : cur > stop) {
      int64_t v = cur;
      if (__builtin_add_overflow(v, step, &cur)) cur = stop;
      if (comp_item(st, level, gen, &target, py_int(vm, v)) < 0) return -1;
    }
    return 0;
  }
  if (iterable->kind == T_LIST || iterable->kind == T_TUPLE) {
    bool is_list = iterable->kind == T_LIST;
    for (uint64_t pos = 0;; pos++) {
      PyObj* item;
      if (is_list) {
        if (pos >= AS_LIST(iterable)->len) break;
        item = AS_LIST(iterable)->items[pos];
      } else {
        if (pos >= AS_TUPLE(iterable)->len) break;
        item = AS_TUPLE(iterable)->items[pos];
      }
      if (comp_item(st, level, gen, &target, item) < 0) return -1;
    }
    keep_alive(iterable);
    return 0;
  }
  uint8_t ik = iterable->kind;
  if ((ik == T_DICT || ik == T_SET || ik == T_FROZENSET) && !no_shortcuts()) {
    // Keys in entry order, as the keys iterator would give them, without
    // making one.
    uint64_t pos = 0;
    PyObj* key;
    while (dict_next(iterable, &pos, &key, nullptr))
      if (comp_item(st, level, gen, &target, key) < 0) return -1;
    keep_alive(iterable);
    return 0;
  }
  PyObj* it = py_iter(vm, iterable);
  if (!it) return -1;
  if (target.n && py_iter_unpacks(it, target.n)) {
    // An enumerate or zip into plain names: the parts bound straight from
    // the iterator, without the item tuple nothing could see.
    PyObj* parts[8];
    for (;;) {
      int r = py_next_into(vm, it, target.n, parts);
      if (r <= 0) return r;
      for (uint32_t i = 0; i < target.n; i++) *target.slots[i] = parts[i];
      if (comp_item(st, level, gen, &target, nullptr) < 0) return -1;
    }
  }
  for (;;) {
    PyObj* item = py_next(vm, it);
    if (!item) return vm->exc ? -1 : 0;
    if (comp_item(st, level, gen, &target, item) < 0) return -1;
  }
}

}  // namespace

PyObj* eval_comp(Vm* vm, Frame* frame, Node* node) {
  PyObj* iterable = eval(vm, frame, field_node(node, NF_ListComp_iter));
  if (!iterable) return nullptr;
  Node* scope = field_node(node, NF_ListComp_scope);
  int64_t nlocals = scope_nlocals(vm, scope);
  if (nlocals < 0) return nullptr;
  int64_t ncellv = scope ? list_count(node_field(scope, NF_Scope_cellvars)) : 0;
  int64_t nfree = scope ? list_count(node_field(scope, NF_Scope_freevars)) : 0;
  int64_t total = nlocals + ncellv + nfree;
  PyObj* inline_slots[kInlineCompSlots];
  PyObj** slots = inline_slots;
  if (total > kInlineCompSlots)
    slots = static_cast<PyObj**>(py_xcalloc(static_cast<size_t>(total), sizeof(PyObj*)));
  else
    memset(inline_slots, 0, static_cast<size_t>(total) * sizeof(PyObj*));

  Frame cf{};
  cf.back = frame;
  cf.fast = slots;
  cf.nfast = static_cast<int32_t>(nlocals);
  cf.globals = frame->globals;
  cf.locals = frame->locals;
  cf.func = frame->func;
  cf.line = frame->line;
  cf.file = frame->file;
  cf.scope = scope;
  init_cells(vm, &cf, scope, nullptr, slots + nlocals);
  if (nfree > 0) {
    // The enclosing frame's cells go straight after the comprehension's
    // own, as make_closure gathers them, without its tuple.
    gather_free_cells(vm, frame, scope, static_cast<uint32_t>(nfree), slots + nlocals + ncellv);
    cf.ncells = static_cast<int32_t>(ncellv + nfree);
  }

  PyObj* result;
  if (node->kind == NK_SetComp)
    result = py_set(vm, T_SET);
  else if (node->kind == NK_DictComp)
    result = py_dict(vm);
  else
    result = py_list(vm, 0, nullptr);

  CompState st{vm, &cf, node, node_field(node, NF_ListComp_generators), result, node->kind};
  Frame* saved = vm->frame;
  vm->frame = &cf;
  int rc = comp_loop(&st, 0, iterable);
  vm->frame = saved;
  if (slots != inline_slots) free(slots);
  return rc < 0 ? nullptr : result;
}
