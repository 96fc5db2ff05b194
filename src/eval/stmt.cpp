// Statement execution. Control flow travels as result codes (0 normal,
// 1 break, 2 continue, 3 return, 4 exception) instead of unwinding; the
// same walk counts steps for the step limit and offers collector
// safepoints at loop turns.
#include <cstdio>
#include <cstring>

#include "eval/evalp.h"
#include "eval/stmt_fast.h"
#include "vm/attrcache.h"

namespace {

// Raises the malformed-data error and hands back the matching result code, so a statement can
// report bad data and leave in one return.
int fail_malformed(Vm* vm, const char* what) {
  malformed(vm, what);
  return EX_EXC;
}

// ---------------------------------------------------------------------------
// Loops

using stmt_fast::eval_test;

int exec_items(Vm* vm, Frame* frame, const BundleVal* list);

// exec_list for a loop body. Every turn runs it from the same native
// frame, so the stack needs checking on the first turn only.
inline int run_body(Vm* vm, Frame* frame, const BundleVal* body, bool* checked) {
  if (body->tag != BV_LIST) return EX_NORMAL;
  // The flag belongs to the loop that is running, so a nested loop, which sits deeper on the
  // native stack, starts with its own unset flag and checks again. It is set only after the check
  // has passed.
  if (!*checked) {
    if (stack_exhausted(vm)) return EX_EXC;
    *checked = true;
  }
  return exec_items(vm, frame, body);
}

// One turn of a for loop: the item bound, the body run. kNextTurn to go
// on, else the loop's result.
constexpr int kNextTurn = -1;
[[gnu::always_inline]] inline int for_turn(Vm* vm, Frame* frame, const stmt_fast::TargetPlan* tp,
                                           PyObj* item, const BundleVal* body, bool* checked) {
  if (stmt_fast::target_bind(vm, frame, tp, item) < 0) return EX_EXC;
  int rc = run_body(vm, frame, body, checked);
  // A break ends the loop as a normal statement, so the list around it goes on. The else part is
  // skipped because the callers run it only when the items have run out. EX_CONTINUE needs no
  // test: like EX_NORMAL it falls through to the next turn.
  if (rc == EX_BREAK) return EX_NORMAL;
  if (rc == EX_RETURN || rc == EX_EXC) return rc;
  loop_safepoint(vm);
  return kNextTurn;
}

// A branch or loop test the general way: evaluated, then asked its truth.
int test_general(Vm* vm, Frame* frame, Node* test) {
  // Three results: 1 or 0 for the truth, -1 when the evaluation or the truth test raised. Callers
  // must test for a negative value before using the result as a condition.
  PyObj* t = eval(vm, frame, test);
  return t ? py_truth(vm, t) : -1;
}

// The general loops (no-shortcut mode): every test evaluated and asked for
// its truth, every item taken from the iterator and bound by assign.
__attribute__((noinline)) int exec_while_general(Vm* vm, Frame* frame, Node* s) {
  for (;;) {
    int b = test_general(vm, frame, field_node(s, NF_While_test));
    if (b < 0) return EX_EXC;
    // The result of the else part is passed on unchanged, so a break or continue written there
    // acts on the loop around this one and not on this one.
    if (!b) return exec_list(vm, frame, node_field(s, NF_While_orelse));
    int rc = exec_list(vm, frame, node_field(s, NF_While_body));
    if (rc == EX_BREAK) return EX_NORMAL;
    if (rc == EX_RETURN || rc == EX_EXC) return rc;
    // Statements count their own steps, but a turn with an empty body runs none. Counting the turn
    // as well keeps such a loop within reach of the step limit.
    if (count_step(vm) < 0) return EX_EXC;
    loop_safepoint(vm);
  }
}

__attribute__((noinline)) int exec_for_general(Vm* vm, Frame* frame, Node* s) {
  PyObj* src = eval(vm, frame, field_node(s, NF_For_iter));
  if (!src) return EX_EXC;
  PyObj* it = py_iter(vm, src);
  if (!it) return EX_EXC;
  for (;;) {
    PyObj* item = py_next(vm, it);
    // A null item means either the end of the items or an error, and only vm->exc tells them
    // apart. The else part must not run after an error.
    if (!item) {
      if (vm->exc) return EX_EXC;
      return exec_list(vm, frame, node_field(s, NF_For_orelse));
    }
    if (assign(vm, frame, field_node(s, NF_For_target), item) < 0) return EX_EXC;
    int rc = exec_list(vm, frame, node_field(s, NF_For_body));
    if (rc == EX_BREAK) return EX_NORMAL;
    if (rc == EX_RETURN || rc == EX_EXC) return rc;
    loop_safepoint(vm);
  }
}

int exec_while(Vm* vm, Frame* frame, Node* s) {
  stmt_fast::LoopTest test;
  // The test is analysed once, before the first turn, and test_run then uses the prepared form on
  // every turn. The plan is tied to this frame and this test node, so it must not be shared with
  // another loop.
  stmt_fast::test_prepare(frame, field_node(s, NF_While_test), &test);
  const BundleVal* body = node_field(s, NF_While_body);
  bool checked = false;
  for (;;) {
    int b = stmt_fast::test_run(vm, frame, &test);
    if (b < 0) return EX_EXC;
    if (!b) return exec_list(vm, frame, node_field(s, NF_While_orelse));
    int rc = run_body(vm, frame, body, &checked);
    if (rc == EX_BREAK) return EX_NORMAL;
    if (rc == EX_RETURN || rc == EX_EXC) return rc;
    if (count_step(vm) < 0) return EX_EXC;
    loop_safepoint(vm);
  }
}

// The turns of a for loop over a range, stepped here as the range
// iterator would step it.
__attribute__((noinline)) int for_range(Vm* vm, Frame* frame, Node* s, PyObj* src) {
  // The three numbers are copied out, so the loop needs nothing more from the range object. The
  // sign of step picks the comparison: range(0, 5, 2) gives 0, 2, 4 and stops at 6 >= 5, while
  // range(5, 0, -2) gives 5, 3, 1 and stops at -1 <= 0.
  int64_t cur = AS_RANGE(src)->start, stop = AS_RANGE(src)->stop, step = AS_RANGE(src)->step;
  stmt_fast::TargetPlan target;
  stmt_fast::target_prepare(frame, field_node(s, NF_For_target), &target);
  const BundleVal* body = node_field(s, NF_For_body);
  bool checked = false;
  for (;;) {
    if (step > 0 ? cur >= stop : cur <= stop)
      return exec_list(vm, frame, node_field(s, NF_For_orelse));
    // The value of this turn is kept apart because cur moves on before the body runs. A body that
    // rebinds the loop variable therefore does not change which value comes next.
    int64_t v = cur;
    // Where the next value would not fit it lies beyond the stop anyway.
    if (__builtin_add_overflow(v, step, &cur)) cur = stop;
    int rc = for_turn(vm, frame, &target, py_int(vm, v), body, &checked);
    if (rc != kNextTurn) return rc;
  }
}

// The turns over a list or tuple, read by position as the sequence
// iterator reads them: a list that grows or shrinks in the body is seen.
__attribute__((noinline)) int for_seq(Vm* vm, Frame* frame, Node* s, PyObj* src) {
  stmt_fast::TargetPlan target;
  stmt_fast::target_prepare(frame, field_node(s, NF_For_target), &target);
  const BundleVal* body = node_field(s, NF_For_body);
  bool checked = false;
  bool is_list = src->kind == T_LIST;
  for (uint64_t pos = 0;; pos++) {
    PyObj* item;
    // Length and items are read afresh on each turn, since the body may resize the list or move
    // its storage. With [1, 2, 3] and a body that removes the first item on the first turn,
    // position 1 then finds 3, and 2 is never visited.
    if (is_list) {
      if (pos >= AS_LIST(src)->len) break;
      item = AS_LIST(src)->items[pos];
    } else {
      if (pos >= AS_TUPLE(src)->len) break;
      item = AS_TUPLE(src)->items[pos];
    }
    int rc = for_turn(vm, frame, &target, item, body, &checked);
    if (rc != kNextTurn) return rc;
  }
  // Holds src in use until the last turn is over. The collector finds live objects by scanning the
  // native stack, and a temporary list may have no other reference than this one.
  keep_alive(src);
  return exec_list(vm, frame, node_field(s, NF_For_orelse));
}

// The turns over an enumerate or zip into as many plain names as each item
// has parts: the parts bound straight from the iterator, the item tuple
// (which nothing could see) never made.
__attribute__((noinline)) int for_unpacked(Vm* vm, Frame* frame, Node* s, PyObj* it,
                                           const stmt_fast::TargetPlan* tp) {
  const BundleVal* body = node_field(s, NF_For_body);
  bool checked = false;
  // tp->n counts the entries used in both parts and tp->slots, so it must not exceed the 8 places
  // here.
  PyObj* parts[8];
  for (;;) {
    int r = py_next_into(vm, it, tp->n, parts);
    if (r < 0) return EX_EXC;
    if (r == 0) return exec_list(vm, frame, node_field(s, NF_For_orelse));
    // The parts are bound only after the iterator has delivered all of them, so an error or the
    // end of the items leaves the names with the values of the turn before.
    for (uint32_t i = 0; i < tp->n; i++) *tp->slots[i] = parts[i];
    int rc = run_body(vm, frame, body, &checked);
    if (rc == EX_BREAK) return EX_NORMAL;
    if (rc == EX_RETURN || rc == EX_EXC) return rc;
    loop_safepoint(vm);
  }
}

// Chooses the loop by the kind of the evaluated source. Ranges, lists and tuples are stepped
// without an iterator object. Anything else goes through py_iter, and from there to for_unpacked
// if both the target plan and the iterator allow it, or else to the plain loop below.
int exec_for(Vm* vm, Frame* frame, Node* s) {
  PyObj* src = eval(vm, frame, field_node(s, NF_For_iter));
  if (!src) return EX_EXC;
  if (src->kind == T_RANGE) return for_range(vm, frame, s, src);
  if (src->kind == T_LIST || src->kind == T_TUPLE) return for_seq(vm, frame, s, src);
  PyObj* it = py_iter(vm, src);
  if (!it) return EX_EXC;
  stmt_fast::TargetPlan target;
  stmt_fast::target_prepare(frame, field_node(s, NF_For_target), &target);
  if (target.n && py_iter_unpacks(it, target.n)) return for_unpacked(vm, frame, s, it, &target);
  const BundleVal* body = node_field(s, NF_For_body);
  bool checked = false;
  for (;;) {
    PyObj* item = py_next(vm, it);
    if (!item) {
      if (vm->exc) return EX_EXC;
      return exec_list(vm, frame, node_field(s, NF_For_orelse));
    }
    int rc = for_turn(vm, frame, &target, item, body, &checked);
    if (rc != kNextTurn) return rc;
  }
}

// ---------------------------------------------------------------------------
// Augmented assignment

const char* const kInplace[14] = {
    nullptr,         "__iadd__", "__isub__", "__imul__",    "__itruediv__",
    "__ifloordiv__", "__imod__", "__ipow__", "__ilshift__", "__irshift__",
    "__ior__",       "__ixor__", "__iand__", "__imatmul__",
};

// The combined value of cur OP right, updating lists, dicts and sets in
// place as the language requires.
__attribute__((noinline)) PyObj* combine_inplace(Vm* vm, int code, PyObj* cur, PyObj* right) {
  if (cur->kind == T_LIST && code == OP_Add) {
    // The right side is made into a list before the first append, so an error while its items are
    // produced leaves cur as it was. Returning cur itself lets every other reference to the list
    // see the new items.
    PyObj* items = py_to_list(vm, right);
    if (!items) return nullptr;
    for (uint64_t i = 0; i < AS_LIST(items)->len; i++)
      list_append(vm, cur, AS_LIST(items)->items[i]);
    return cur;
  }
  if (cur->kind == T_DICT && code == OP_BitOr && right->kind == T_DICT) {
    if (right == cur) return cur;  // d |= d changes nothing
    uint64_t pos = 0;
    PyObj *k, *v;
    while (dict_next(right, &pos, &k, &v))
      if (dict_set(vm, cur, k, v) < 0) return nullptr;
    return cur;
  }
  if (cur->kind == T_SET && (right->kind == T_SET || right->kind == T_FROZENSET) &&
      (code == OP_Sub || code == OP_BitOr || code == OP_BitXor || code == OP_BitAnd)) {
    // The result is complete before cur is cleared, because it is computed from cur's items and
    // right may be the very same set. For {1, 2} ^= {2, 3} the result is {1, 3}; cur is then
    // emptied and refilled with 1 and 3, keeping its identity.
    PyObj* res = py_binop(vm, code - 1, cur, right);
    if (!res) return nullptr;
    // Had the operator handed back cur itself, the clearing below would empty the result too.
    if (res == cur) return cur;
    dict_clear(cur);
    if (res->kind == T_SET || res->kind == T_FROZENSET) {
      uint64_t pos = 0;
      PyObj* k;
      while (dict_next(res, &pos, &k, nullptr))
        if (set_add(vm, cur, k) < 0) return nullptr;
    }
    return cur;
  }
  if (cur->kind == T_INSTANCE) {
    // The table is indexed by the operator code itself, while py_binop takes the code less one.
    // The method is looked up on the class, not on the instance, so cur is passed explicitly as
    // the first argument.
    PyObj* fn = class_lookup_s(AS_INST(cur)->cls, kInplace[code]);
    if (fn) {
      PyObj* args[2] = {cur, right};
      PyObj* r = py_call(vm, fn, 2, args, nullptr);
      if (!r) return nullptr;
      // NotImplemented is not a result but a refusal: the plain operator below then gets its
      // chance, just as when the class has no in-place method. Any other value is returned, even
      // if it is not cur, and the caller stores it.
      if (r != py_NotImplemented) return r;
    }
  }
  return py_binop(vm, code - 1, cur, right);
}

// The operator code and the target of an AugAssign node, or 0 after the
// malformed-data error.
[[gnu::always_inline]] inline int augassign_parts(Vm* vm, Node* s, Node** target) {
  PyObj* op = field_str(s, NF_AugAssign_op);
  // The operator is a string object that carries its code in opcode. The range test matters beyond
  // this function, since combine_inplace uses the code as an index into kInplace. OP_Add lies
  // above 0, which leaves 0 free as the error result.
  if (!op || op->opcode < OP_Add || op->opcode > OP_MatMult) {
    malformed(vm, "augassign");
    return 0;
  }
  Node* t = field_node(s, NF_AugAssign_target);
  // exec_augassign treats whatever is neither a name nor a subscript as an attribute, so other
  // kinds have to be stopped here.
  if (!t || (t->kind != NK_Name && t->kind != NK_Subscript && t->kind != NK_Attribute)) {
    malformed(vm, "augassign target");
    return 0;
  }
  *target = t;
  return op->opcode;
}

// Augmented assignment: the target read, combined with the value and
// stored. G (the general way): read and stored through the protocol,
// combined by combine_inplace; else leaves read in place and plain numbers
// and list items done here.
static_assert(NF_Subscript_value == NF_Attribute_value, "one read of the object");
// The object and key of the target are evaluated once and kept for the store, so a[f()] += 1 calls
// f a single time. The order is object, key, current value, right side, combination, store, and an
// error at any step returns before the store.
template <bool G>
int exec_augassign(Vm* vm, Frame* frame, Node* s) {
  Node* target;
  int code = augassign_parts(vm, s, &target);
  if (!code) return EX_EXC;
  PyObj* obj = nullptr;
  PyObj* key = nullptr;
  PyObj* cur;
  if (target->kind == NK_Name) {
    cur = G ? eval(vm, frame, target) : eval_fast(vm, frame, target);
  } else {
    Node* on = field_node(target, NF_Attribute_value);
    obj = G ? eval(vm, frame, on) : eval_fast(vm, frame, on);
    if (!obj) return EX_EXC;
    if (target->kind == NK_Subscript) {
      Node* kn = field_node(target, NF_Subscript_slice);
      key = G ? eval(vm, frame, kn) : eval_fast(vm, frame, kn);
      if (!key) return EX_EXC;
      // A null from the quick read only means that it does not apply. The general read on the next
      // line then gives the item or raises the proper error.
      cur = G ? nullptr : seq_item_fast(obj, key);
      if (!cur) cur = !G && obj->kind == T_DICT ? dict_getitem(vm, obj, key) : py_getitem(vm, obj, key);
    } else {
      key = field_str(target, NF_Attribute_attr);
      if (!key) return fail_malformed(vm, "attribute");
      cur = G ? py_getattr(vm, obj, key) : py_getattr_node(vm, obj, key, target);
    }
  }
  if (!cur) return EX_EXC;
  Node* rn = field_node(s, NF_AugAssign_value);
  PyObj* nv;
  double y, z;
  // A float combined with a product (or sum...) of two float leaves: the
  // intermediate is never boxed.
  if (!G && cur->kind == T_FLOAT && rn && stmt_fast::float_of(frame, rn, &y) &&
      stmt_fast::float_inplace(code, AS_FLOAT(cur)->v, y, &z)) {
    // For x += a * b with x = 1.5, a = 2.0 and b = 3.0, y is 6.0 and z is 7.5, and z is the only
    // float object made.
    nv = py_float(vm, z);
  } else {
    // The current value was read before this evaluation, so if the right side calls something that
    // rebinds the target, the old value still enters the result.
    PyObj* right = G ? eval(vm, frame, rn) : eval_fast(vm, frame, rn);
    if (!right) return EX_EXC;
    // Plain ints and floats have no in-place forms: what py_binop gives.
    nv = G ? nullptr : stmt_fast::num_inplace(vm, code, cur, right);
    if (!nv) nv = combine_inplace(vm, code, cur, right);
    if (!nv) return EX_EXC;
  }
  // The store is made even if cur was updated in place, because an in-place method may return a
  // different object and the target must then name that one.
  int r;
  if (target->kind == NK_Name) {
    r = G ? assign(vm, frame, target, nv) : assign_fast(vm, frame, target, nv);
  } else if (target->kind == NK_Subscript) {
    // The right side may have shrunk the list: the slot is found again.
    if (PyObj** slot = G ? nullptr : stmt_fast::list_slot(obj, key)) {
      *slot = nv;
      return EX_NORMAL;
    }
    // The general mode leaves even dicts to py_setitem. Otherwise a dict is stored to directly,
    // and kinds other than lists and dicts go through the protocol.
    r = !G && obj->kind == T_DICT ? dict_set(vm, obj, key, nv) : py_setitem(vm, obj, key, nv);
  } else {
    r = G ? py_setattr(vm, obj, key, nv) : py_setattr_node(vm, obj, key, nv, target);
  }
  return r < 0 ? EX_EXC : EX_NORMAL;
}

// ---------------------------------------------------------------------------
// try / with / raise / assert

__attribute__((noinline)) int exec_try(Vm* vm, Frame* frame, Node* s) {
  int rc = exec_list(vm, frame, node_field(s, NF_Try_body));
  if (rc == EX_NORMAL) {
    // The else part runs only if the body ended normally, not after a break, continue or return.
    // It stands outside the handler branch, so an exception raised in it passes these handlers by
    // and goes straight to the finally part.
    rc = exec_list(vm, frame, node_field(s, NF_Try_orelse));
  } else if (rc == EX_EXC) {
    PyObj* e = vm->exc;
    const BundleVal* handlers = node_field(s, NF_Try_handlers);
    uint32_t cnt = list_count(handlers);
    bool done = false;
    for (uint32_t i = 0; i < cnt && !done; i++) {
      Node* h = list_node(handlers, i);
      if (!node_is(h, NK_ExceptHandler)) {
        malformed(vm, "handler");
        done = true;
        break;
      }
      if (Node* type = field_node(h, NF_ExceptHandler_type)) {
        // The exception is taken out of vm->exc while the type expression runs, since code called
        // from there reads a set vm->exc as an error of its own. The local e keeps it meanwhile.
        vm->exc = nullptr;
        PyObj* t = eval(vm, frame, type);
        int m = t ? py_isinstance(vm, e, t) : -1;
        if (m < 0) {
          done = true;  // the new error replaces e
          break;
        }
        // The exception is pending again before the next handler is tried, so if none matches it
        // simply travels on with rc still EX_EXC. A handler without a type skips this whole test
        // and takes everything.
        vm->exc = e;
        if (!m) continue;
      }
      done = true;
      vm->exc = nullptr;
      // A try inside a handler body sets frame->handling to its own exception. Putting the saved
      // value back on each way out lets a later bare raise in the outer handler find the outer
      // exception again.
      PyObj* saved = frame->handling;
      frame->handling = e;
      Node* name = field_node(h, NF_ExceptHandler_name);
      if (name && assign(vm, frame, name, e) < 0) {
        frame->handling = saved;
        rc = EX_EXC;
        break;
      }
      rc = exec_list(vm, frame, node_field(h, NF_ExceptHandler_body));
      frame->handling = saved;
      if (name && rc != EX_EXC) {
        // The bound name is removed once the handler body has ended without an exception. The body
        // may have deleted it already, and the error this causes is dropped so that it does not
        // surface as a new exception.
        if (delete_target(vm, frame, name) < 0) vm->exc = nullptr;
      }
    }
    if (!done && !vm->exc) vm->exc = e;
  }
  const BundleVal* fin = node_field(s, NF_Try_finalbody);
  if (list_count(fin) > 0) {
    // The pending exception and the return value are set aside so that the finally part starts
    // without an error and may use both fields itself. If it ends normally, both come back and the
    // earlier rc stands. Otherwise its own outcome wins: with return 1 in the body and return 2 in
    // the finally part, the result is 2, and a break there discards a pending exception.
    PyObj* pending = vm->exc;
    PyObj* retval = frame->retval;
    vm->exc = nullptr;
    int frc = exec_list(vm, frame, fin);
    if (frc == EX_NORMAL) {
      vm->exc = pending;
      frame->retval = retval;
    } else {
      rc = frc;
    }
  }
  return rc;
}

// Managers are entered in order and recorded in mgrs, then the body runs, then those recorded are
// left in reverse order. rc and vm->exc carry the state from one exit to the next, so an outer
// manager sees what the inner ones made of the exception.
__attribute__((noinline)) int exec_with(Vm* vm, Frame* frame, Node* s) {
  const BundleVal* items = node_field(s, NF_With_items);
  uint32_t cnt = list_count(items);
  if (cnt == 0) return exec_list(vm, frame, node_field(s, NF_With_body));
  if (cnt > 8) return fail_malformed(vm, "with items");
  EvalNames* nm = eval_names(vm);
  PyObj* mgrs[8];
  uint32_t entered = 0;
  int rc = EX_NORMAL;
  for (uint32_t i = 0; i < cnt; i++) {
    Node* item = list_node(items, i);
    if (!node_is(item, NK_withitem)) {
      malformed(vm, "with items");
      rc = EX_EXC;
      break;
    }
    PyObj* mgr = eval(vm, frame, field_node(item, 0));
    PyObj* enter = mgr ? py_getattr(vm, mgr, nm->s_enter) : nullptr;
    PyObj* val = enter ? py_call(vm, enter, 0, nullptr, nullptr) : nullptr;
    if (!val) {
      rc = EX_EXC;
      break;
    }
    // A manager counts as entered once its __enter__ has returned. If that call fails, its
    // __exit__ is not run, but if binding the target below fails, it is.
    mgrs[entered++] = mgr;
    if (Node* target = field_node(item, 1)) {
      if (assign(vm, frame, target, val) < 0) {
        rc = EX_EXC;
        break;
      }
    }
  }
  if (rc == EX_NORMAL) rc = exec_list(vm, frame, node_field(s, NF_With_body));
  // This loop also runs after a failure part way through the entering, and after a return, break
  // or continue in the body. In those last three cases the managers get None three times and rc
  // passes through unchanged.
  while (entered > 0) {
    PyObj* mgr = mgrs[--entered];
    PyObj* e = rc == EX_EXC ? vm->exc : nullptr;
    vm->exc = nullptr;
    // The third argument stays None even for an exception; only its type and value are filled in.
    PyObj* args[3] = {py_None, py_None, py_None};
    if (e) {
      args[0] = py_type(vm, e);
      args[1] = e;
    }
    PyObj* ex = py_getattr(vm, mgr, nm->s_exit);
    PyObj* r = ex ? py_call(vm, ex, 3, args, nullptr) : nullptr;
    // An error from finding or calling __exit__ takes the place of whatever was under way, be it
    // an exception or a return. It is now in vm->exc, so the next outer manager is given the new
    // error.
    if (!r) {
      rc = EX_EXC;
      continue;
    }
    if (!e) continue;
    int t = py_truth(vm, r);
    if (t < 0) {
      rc = EX_EXC;
    } else if (t) {
      // A true result swallows the exception. vm->exc was cleared above, so the managers further
      // out see a normal exit and the program goes on after the with statement.
      rc = EX_NORMAL;
    } else {
      vm->exc = e;
      rc = EX_EXC;
    }
  }
  return rc;
}

__attribute__((noinline)) int exec_raise(Vm* vm, Frame* frame, Node* s) {
  Node* exc = field_node(s, NF_Raise_exc);
  if (!exc) {
    PyObj* fn = frame->func;
    // A bare raise looks for the exception being handled in this frame and then behind it. Because
    // handling is tested before func, the first frame of another function is still looked at
    // before the walk stops. So a helper called from a handler can reraise the handler's
    // exception, but one called two functions deeper cannot.
    for (Frame* g = frame; g; g = g->back) {
      if (g->handling) {
        vm->exc = g->handling;
        return EX_EXC;
      }
      if (g->func != fn) break;
    }
    py_raise(vm, exc_RuntimeError, "No active exception to reraise");
    return EX_EXC;
  }
  PyObj* v = eval(vm, frame, exc);
  if (!v) return EX_EXC;
  // Raising a class means raising an instance of it made without arguments, so raise ValueError
  // acts like raise ValueError().
  if (v->kind == T_CLASS) {
    v = py_call(vm, v, 0, nullptr, nullptr);
    if (!v) return EX_EXC;
  }
  if (v->kind == T_INSTANCE) {
    // The cause is evaluated after the exception itself and attached before the raise. If either
    // the evaluation or the attribute store fails, that error is raised in place of v.
    if (Node* cause = field_node(s, NF_Raise_cause)) {
      PyObj* c = eval(vm, frame, cause);
      if (!c) return EX_EXC;
      if (py_setattr(vm, v, eval_names(vm)->s_cause, c) < 0) return EX_EXC;
    }
  }
  py_raise_obj(vm, v);
  return EX_EXC;
}

__attribute__((noinline)) int exec_assert(Vm* vm, Frame* frame, Node* s) {
  PyObj* t = eval(vm, frame, field_node(s, NF_Assert_test));
  if (!t) return EX_EXC;
  int b = py_truth(vm, t);
  if (b < 0) return EX_EXC;
  if (b) return EX_NORMAL;
  PyObj* msg = eval_names(vm)->s_empty;
  // The message is evaluated only once the test has failed, so its cost and side effects do not
  // occur in an assertion that holds.
  if (Node* m = field_node(s, NF_Assert_msg)) {
    PyObj* v = eval(vm, frame, m);
    if (!v) return EX_EXC;
    msg = py_tostr(vm, v);
    if (!msg) return EX_EXC;
  }
  py_raise_obj(vm, py_exc_new(vm, exc_AssertionError, msg));
  return EX_EXC;
}

// ---------------------------------------------------------------------------
// Imports

__attribute__((noinline)) int exec_import(Vm* vm, Frame* frame, Node* s) {
  const BundleVal* names = node_field(s, NF_Import_names);
  uint32_t cnt = list_count(names);
  for (uint32_t i = 0; i < cnt; i++) {
    Node* a = list_node(names, i);
    PyObj* name = a ? field_str(a, NF_alias_name) : nullptr;
    if (!name) return fail_malformed(vm, "import");
    PyObj* mod = py_import(vm, str_data(name));
    if (!mod) return EX_EXC;
    const char* dot = strchr(str_data(name), '.');
    // Without an alias, a dotted import binds its first part, although the full name has been
    // imported first. For import os.path the dot is at index 2, top becomes "os" and that module
    // is bound. With an alias, the module of the full name is bound.
    if (!field_str(a, NF_alias_asname) && dot) {
      char top[128];
      size_t n = static_cast<size_t>(dot - str_data(name));
      if (n > 127) n = 127;
      memcpy(top, str_data(name), n);
      top[n] = 0;
      mod = py_import(vm, top);
      if (!mod) return EX_EXC;
    }
    if (assign(vm, frame, field_node(a, NF_alias_target), mod) < 0) return EX_EXC;
  }
  return EX_NORMAL;
}

bool level_is_absolute(const BundleVal* v) {
  // The bundle may carry a small number as a truth value: false stands for level 0 here, much as
  // scope_nlocals takes true for 1.
  return v->tag == BV_NONE || v->tag == BV_FALSE || (v->tag == BV_INT && v->i == 0);
}

__attribute__((noinline)) int exec_import_from(Vm* vm, Frame* frame, Node* s) {
  PyObj* modname = field_str(s, NF_ImportFrom_module);
  if (!modname || !level_is_absolute(node_field(s, NF_ImportFrom_level))) {
    py_raise(vm, exc_ImportError, "relative imports are not supported");
    return EX_EXC;
  }
  PyObj* mod = py_import(vm, str_data(modname));
  if (!mod) return EX_EXC;
  const BundleVal* names = node_field(s, NF_ImportFrom_names);
  uint32_t cnt = list_count(names);
  for (uint32_t i = 0; i < cnt; i++) {
    Node* a = list_node(names, i);
    PyObj* name = a ? field_str(a, NF_alias_name) : nullptr;
    if (!name) return fail_malformed(vm, "import");
    if (str_len(name) == 1 && str_data(name)[0] == '*') {
      if (mod->kind != T_MODULE) continue;
      // A star import writes to the namespace dict directly and not through assign, since the
      // names are not known as nodes. Names with a leading underscore are left out, and a name
      // that is already present is overwritten.
      PyObj* dest = frame->locals ? frame->locals : frame->globals;
      if (!dest || dest->kind != T_DICT) return fail_malformed(vm, "namespace");
      uint64_t pos = 0;
      PyObj *k, *v;
      while (dict_next(AS_MODULE(mod)->dict, &pos, &k, &v)) {
        if (k->kind != T_STR || str_data(k)[0] == '_') continue;
        if (dict_set(vm, dest, k, v) < 0) return EX_EXC;
      }
      continue;
    }
    PyObj* v = py_getattr_opt(vm, mod, name);
    // Null without an exception means the module has no such attribute, and then a submodule of
    // that name is tried. Null with an exception is a real error from the lookup and is passed on.
    if (!v) {
      if (vm->exc) return EX_EXC;
      char sub[256];
      int n = snprintf(sub, sizeof sub, "%s.%s", str_data(modname), str_data(name));
      // snprintf returns the length the full text needs, so a result of 256 or more means the name
      // was cut. Such a name is not imported, as it could name a different module.
      if (n > 0 && static_cast<size_t>(n) < sizeof sub) v = py_import(vm, sub);
      if (!v) {
        // The error of the failed submodule import gives way to the message about the name the
        // program asked for.
        vm->exc = nullptr;
        py_raise(vm, exc_ImportError, "cannot import name '%s' from '%s'", str_data(name),
                 str_data(modname));
        return EX_EXC;
      }
    }
    if (assign(vm, frame, field_node(a, NF_alias_target), v) < 0) return EX_EXC;
  }
  return EX_NORMAL;
}

// ---------------------------------------------------------------------------
// Definitions

__attribute__((noinline)) int exec_funcdef(Vm* vm, Frame* frame, Node* s) {
  PyObj* name = field_str(s, NF_FunctionDef_name);
  // The function gets a pointer into the node itself, not a copy of the body, so the tree must
  // outlive it. The count is tested first to keep the pointer within the node's fields.
  BundleVal* body = s->nfields > NF_FunctionDef_body ? &s->fields[NF_FunctionDef_body] : nullptr;
  PyObj* f = make_function(vm, frame, field_node(s, NF_FunctionDef_args), field_node(s, NF_FunctionDef_scope), body, nullptr, name, 0);
  if (!f) return EX_EXC;
  if (PyObj* doc = field_str(s, NF_FunctionDef_doc)) AS_FUNC(f)->doc = doc;
  // The decorators run before the name is bound, so if one raises, the name keeps whatever it had
  // before the definition.
  PyObj* r = apply_decorators(vm, frame, node_field(s, NF_FunctionDef_decorator_list), f);
  if (!r) return EX_EXC;
  return assign(vm, frame, field_node(s, NF_FunctionDef_target), r) < 0 ? EX_EXC : EX_NORMAL;
}

void set_owner(PyObj* fn, PyObj* cls, bool always) {
  if (!fn || fn->kind != T_FUNCTION) return;
  // Without always, the first owner stays. A plain function that is stored again in the namespace
  // of a second class thus keeps the class it was defined in, and super() goes on starting from
  // there.
  if (always || !AS_FUNC(fn)->owner) AS_FUNC(fn)->owner = cls;
}

// Records the class as the owner of the functions defined in its body (for
// super() without arguments).
void record_owner(PyObj* cls) {
  uint64_t pos = 0;
  PyObj* v;
  while (dict_next(AS_CLASS(cls)->dict, &pos, nullptr, &v)) {
    // Wrapped functions are not functions by kind, so they are reached through their wrapper.
    // set_owner ignores null and non-functions, which covers a property without a setter.
    switch (v->kind) {
      case T_STATICMETHOD:
      case T_CLASSMETHOD: set_owner(AS_WRAP(v)->func, cls, true); break;
      case T_PROPERTY:
        set_owner(AS_PROP(v)->getter, cls, true);
        set_owner(AS_PROP(v)->setter, cls, true);
        break;
      case T_FUNCTION: set_owner(v, cls, false); break;
      default: break;
    }
  }
}

// Bases and metaclass are evaluated in the enclosing frame, the body then fills a fresh namespace,
// and the class is built from that. The owner is recorded and the decorators are applied before
// the name is bound, so a failure on the way leaves the name untouched.
__attribute__((noinline)) int exec_classdef(Vm* vm, Frame* frame, Node* s) {
  PyObj* name = field_str(s, NF_ClassDef_name);
  if (!name) return fail_malformed(vm, "class name");
  PyObj* bl = eval_elts(vm, frame, node_field(s, NF_ClassDef_bases));
  if (!bl) return EX_EXC;
  // A metaclass sees the bases as written (possibly none); py_class gets
  // null for none, which means (object,): an empty tuple would leave
  // object and its methods out of the MRO.
  PyObj* bases = py_tuple(vm, AS_LIST(bl)->len, AS_LIST(bl)->items);
  PyObj* meta = nullptr;
  const BundleVal* kws = node_field(s, NF_ClassDef_keywords);
  for (uint32_t i = 0; i < list_count(kws); i++) {
    Node* kw = list_node(kws, i);
    PyObj* arg = kw ? field_str(kw, 0) : nullptr;
    if (!arg || strcmp(str_data(arg), "metaclass") != 0) continue;
    meta = eval(vm, frame, field_node(kw, 1));
    if (!meta) return EX_EXC;
  }
  EvalNames* nm = eval_names(vm);
  PyObj* ns = py_dict(vm);
  // Stays null if the globals are not a dict or hold no __name__; the module name then falls back
  // to the fixed s_store string. Both entries are set before the body runs, so the body can read
  // or replace them.
  PyObj* modname = nullptr;
  if (frame->globals && frame->globals->kind == T_DICT)
    modname = dict_get_str(frame->globals, nm->s_name);
  (void)dict_set(vm, ns, nm->s_module, modname ? modname : nm->s_store);
  (void)dict_set(vm, ns, nm->s_qualname, name);

  // The body runs in a copy of the enclosing frame, so it sees the same globals and cells, but its
  // by-name stores land in ns. The copy lives on the native stack of this call only.
  Frame body_frame = *frame;
  body_frame.back = frame;
  body_frame.locals = ns;
  Frame* saved = vm->frame;
  vm->frame = &body_frame;
  int rc = exec_list(vm, &body_frame, node_field(s, NF_ClassDef_body));
  // Put back before any result is tested, because body_frame ceases to exist when this function
  // returns, and vm->frame must not go on pointing at it.
  vm->frame = saved;
  if (rc == EX_EXC) return EX_EXC;
  if (rc != EX_NORMAL) return fail_malformed(vm, "control flow in class body");

  PyObj* cls;
  if (meta && meta != cls_type) {
    PyObj* args[3] = {name, bases, ns};
    cls = py_call(vm, meta, 3, args, nullptr);
  } else {
    cls = py_class(vm, str_data(name), AS_TUPLE(bases)->len ? bases : nullptr, ns);
  }
  if (!cls) return EX_EXC;
  // Calling a metaclass may give something that is not a class and has no class dict to walk. This
  // comes before the decorators, which may replace the class by another object.
  if (cls->kind == T_CLASS) record_owner(cls);
  PyObj* r = apply_decorators(vm, frame, node_field(s, NF_ClassDef_decorator_list), cls);
  if (!r) return EX_EXC;
  return assign(vm, frame, field_node(s, NF_ClassDef_target), r) < 0 ? EX_EXC : EX_NORMAL;
}

// ---------------------------------------------------------------------------

// a, b = x, y: every value is evaluated before any target is bound, as
// with the tuple the general path builds, but without building it. 1 when
// the shapes do not fit (nothing evaluated yet), else 0 or -1.
__attribute__((noinline)) int assign_tuple_tuple(Vm* vm, Frame* frame, Node* target, Node* value) {
  uint32_t n, m;
  const BundleVal* tel = stmt_fast::plain_elts(target, &n);
  const BundleVal* vel = tel ? stmt_fast::plain_elts(value, &m) : nullptr;
  // Longer tuples take the general path, as vals has room for 8. The result 1 must stay limited to
  // this point: the caller then evaluates the value itself, and after a later return of 1 it would
  // do so twice.
  if (!vel || n != m || n > 8) return 1;
  // Collecting all values first is what makes a swap work. For a, b = b, a with a = 1 and b = 2,
  // vals holds 2 and 1 before either slot is written, so a ends as 2 and b as 1.
  PyObj* vals[8];
  for (uint32_t i = 0; i < n; i++) {
    vals[i] = stmt_fast::value_of(vm, frame, vel->list.items[i].node);
    if (!vals[i]) return -1;
  }
  for (uint32_t i = 0; i < n; i++) {
    Node* t = tel->list.items[i].node;
    if (PyObj** slot = stmt_fast::fast_slot(frame, t)) {
      *slot = vals[i];
      continue;
    }
    // An item of a list or dict named by two leaves (a swap of items):
    // stored as assign would store it, the leaves read when their turn
    // comes, after the targets before them.
    if (t->kind == NK_Subscript && t->nfields >= 2 && t->fields[NF_Subscript_value].tag == BV_NODE &&
        t->fields[NF_Subscript_slice].tag == BV_NODE) {
      PyObj* obj = leaf_value(frame, t->fields[NF_Subscript_value].node);
      PyObj* key = obj ? leaf_value(frame, t->fields[NF_Subscript_slice].node) : nullptr;
      // A null object or key only means that it could not be read as a leaf. The target then goes
      // to assign below, as does an object that is neither a dict nor a list with a usable slot.
      if (key) {
        if (PyObj** slot = stmt_fast::list_slot(obj, key)) {
          *slot = vals[i];
          continue;
        }
        if (obj->kind == T_DICT) {
          if (dict_set(vm, obj, key, vals[i]) < 0) return -1;
          continue;
        }
      }
    }
    if (assign(vm, frame, t, vals[i]) < 0) return -1;
  }
  return 0;
}

// A statement the general way (no-shortcut mode): the kinds that have fast
// forms here; every other kind is the same in both.
__attribute__((noinline)) int exec_general(Vm* vm, Frame* frame, Node* s) {
  switch (s->kind) {
    case NK_Assign: {
      PyObj* v = eval(vm, frame, field_node(s, NF_Assign_value));
      if (!v) return EX_EXC;
      const BundleVal* targets = node_field(s, NF_Assign_targets);
      uint32_t cnt = list_count(targets);
      for (uint32_t i = 0; i < cnt; i++)
        if (assign(vm, frame, list_node(targets, i), v) < 0) return EX_EXC;
      return EX_NORMAL;
    }
    case NK_AugAssign: return exec_augassign<true>(vm, frame, s);
    case NK_For: return exec_for_general(vm, frame, s);
    // exec_stmt sends only four kinds here, and the other three have their own cases, so what is
    // left is a while loop. A new kind sent here needs a case of its own.
    default: return exec_while_general(vm, frame, s);
  }
}

// G selects the general mode at compile time. With it, the kinds that have fast forms leave
// through exec_general, and the rest share the switch below, testing G again where they evaluate
// something.
template <bool G>
[[gnu::always_inline]] inline int exec_stmt(Vm* vm, Frame* frame, Node* s) {
  if (s->line) frame->line = static_cast<int32_t>(s->line);
  if (count_step(vm) < 0) return EX_EXC;
  if (G) {
    switch (s->kind) {
      case NK_Assign:
      case NK_AugAssign:
      case NK_For:
      case NK_While: return exec_general(vm, frame, s);
      default: break;
    }
  }
  switch (s->kind) {
    case NK_Expr: return eval(vm, frame, field_node(s, NF_Expr_value)) ? EX_NORMAL : EX_EXC;
    case NK_Assign: {
      const BundleVal* targets = node_field(s, NF_Assign_targets);
      Node* value = field_node(s, NF_Assign_value);
      if (targets->tag == BV_LIST && targets->list.n == 1 &&
          targets->list.items[0].tag == BV_NODE) {
        Node* target = targets->list.items[0].node;
        if (PyObj** slot = stmt_fast::fast_slot(frame, target)) {
          PyObj* v = eval_fast(vm, frame, value);
          if (!v) return EX_EXC;
          *slot = v;
          return EX_NORMAL;
        }
        if (value && value->kind == NK_Tuple && target->kind == NK_Tuple) {
          int r = assign_tuple_tuple(vm, frame, target, value);
          // Anything but 1 means the assignment has been carried out or has raised. Only on 1 is
          // nothing evaluated yet, and the code below may evaluate the value.
          if (r != 1) return r < 0 ? EX_EXC : EX_NORMAL;
        }
        // The value comes before the object and key of the target, so x[f()] = g() calls g first
        // and then f.
        PyObj* v = eval_fast(vm, frame, value);
        if (!v) return EX_EXC;
        if (target->kind == NK_Subscript) {
          PyObj* obj = eval_fast(vm, frame, field_node(target, NF_Subscript_value));
          if (!obj) return EX_EXC;
          PyObj* key = eval_fast(vm, frame, field_node(target, NF_Subscript_slice));
          if (!key) return EX_EXC;
          // The slot is looked up only now, after the key has been evaluated, because that
          // evaluation may run code that resizes the list.
          if (PyObj** slot = stmt_fast::list_slot(obj, key)) {
            *slot = v;
            return EX_NORMAL;
          }
          // What py_setitem does for a dict, without its dispatch.
          if (obj->kind == T_DICT) return dict_set(vm, obj, key, v) < 0 ? EX_EXC : EX_NORMAL;
          return py_setitem(vm, obj, key, v) < 0 ? EX_EXC : EX_NORMAL;
        }
        if (target->kind == NK_Attribute) {
          PyObj* obj = eval_fast(vm, frame, field_node(target, NF_Attribute_value));
          if (!obj) return EX_EXC;
          PyObj* name = field_str(target, NF_Attribute_attr);
          if (!name) return fail_malformed(vm, "attribute");
          return py_setattr_node(vm, obj, name, v, target) < 0 ? EX_EXC : EX_NORMAL;
        }
        return assign(vm, frame, target, v) < 0 ? EX_EXC : EX_NORMAL;
      }
      // With several targets, as in a = b = v, the value is evaluated once and the same object is
      // bound to each target from left to right. If one store fails, the earlier ones remain.
      PyObj* v = eval_fast(vm, frame, value);
      if (!v) return EX_EXC;
      uint32_t cnt = list_count(targets);
      for (uint32_t i = 0; i < cnt; i++)
        if (assign_fast(vm, frame, list_node(targets, i), v) < 0) return EX_EXC;
      return EX_NORMAL;
    }
    case NK_If: {
      int b = G ? test_general(vm, frame, field_node(s, NF_If_test))
                : eval_test(vm, frame, field_node(s, NF_If_test));
      if (b < 0) return EX_EXC;
      return exec_list(vm, frame, node_field(s, b ? NF_If_body : NF_If_orelse));
    }
    case NK_Return: {
      PyObj* v = py_None;
      if (Node* e = field_node(s, NF_Return_value)) {
        v = G ? eval(vm, frame, e) : eval_fast(vm, frame, e);
        if (!v) return EX_EXC;
      }
      // The value travels in the frame while the code EX_RETURN passes up through the lists and
      // loops. A finally part on the way may still replace it.
      frame->retval = v;
      return EX_RETURN;
    }
    case NK_AugAssign: {
      // A bound fast local: read, combined and stored here.
      PyObj* op = field_str(s, NF_AugAssign_op);
      Node* target = field_node(s, NF_AugAssign_target);
      if (op && op->opcode >= OP_Add && op->opcode <= OP_MatMult && target) {
        PyObj** slot = stmt_fast::fast_slot(frame, target);
        // An empty slot is an unbound local. It is left to exec_augassign, whose ordinary read of
        // the name deals with that case.
        if (slot && *slot) {
          PyObj* cur = *slot;
          Node* rn = field_node(s, NF_AugAssign_value);
          int64_t rv, res;
          // The quick ways need a plain int or float in the slot and a right side they can compute
          // without making an object. If either helper declines, nothing has been stored and the
          // boxed way below does the whole work.
          if (rn && rn->kind == NK_BinOp && cur->kind == T_INT &&
              stmt_fast::int_of(frame, rn, &rv) &&
              stmt_fast::int_inplace(op->opcode, AS_INT(cur)->v, rv, &res)) {
            *slot = py_int(vm, res);
            return EX_NORMAL;
          }
          double y, z;
          if (rn && cur->kind == T_FLOAT && stmt_fast::float_of(frame, rn, &y) &&
              stmt_fast::float_inplace(op->opcode, AS_FLOAT(cur)->v, y, &z)) {
            *slot = py_float(vm, z);
            return EX_NORMAL;
          }
          PyObj* right = stmt_fast::value_of(vm, frame, rn);
          if (!right) return EX_EXC;
          PyObj* nv = stmt_fast::num_inplace(vm, op->opcode, cur, right);
          // A null from num_inplace hands the operands to combine_inplace, which covers lists,
          // dicts, sets and instances and is also where an operator error arises.
          if (!nv) nv = combine_inplace(vm, op->opcode, cur, right);
          if (!nv) return EX_EXC;
          *slot = nv;
          return EX_NORMAL;
        }
      }
      // Always the fast form: in general mode this kind has already left through exec_general
      // above.
      return exec_augassign<false>(vm, frame, s);
    }
    case NK_For: return exec_for(vm, frame, s);
    case NK_While: return exec_while(vm, frame, s);
    case NK_Pass: return EX_NORMAL;
    // Break and continue do nothing but return their code. exec_items_of stops at any nonzero code
    // and passes it up until a loop takes it.
    case NK_Break: return EX_BREAK;
    case NK_Continue: return EX_CONTINUE;
    case NK_Delete: {
      const BundleVal* targets = node_field(s, NF_Delete_targets);
      uint32_t cnt = list_count(targets);
      for (uint32_t i = 0; i < cnt; i++)
        if (delete_target(vm, frame, list_node(targets, i)) < 0) return EX_EXC;
      return EX_NORMAL;
    }
    case NK_Try: return exec_try(vm, frame, s);
    case NK_With: return exec_with(vm, frame, s);
    case NK_Raise: return exec_raise(vm, frame, s);
    case NK_Assert: return exec_assert(vm, frame, s);
    case NK_Import: return exec_import(vm, frame, s);
    case NK_ImportFrom: return exec_import_from(vm, frame, s);
    case NK_FunctionDef: return exec_funcdef(vm, frame, s);
    case NK_ClassDef: return exec_classdef(vm, frame, s);
    default: return fail_malformed(vm, node_kind_name(s->kind));
  }
}

}  // namespace

namespace {

// The statements of a list, the stack already checked.
template <bool G>
int exec_items_of(Vm* vm, Frame* frame, const BundleVal* list) {
  const BundleVal* items = list->list.items;
  uint32_t n = list->list.n;
  for (uint32_t i = 0; i < n; i++) {
    // Each entry is tested before its statement runs, so the statements ahead of a bad one have
    // already taken effect when the error is raised.
    if (items[i].tag != BV_NODE) return fail_malformed(vm, "missing statement");
    int rc = exec_stmt<G>(vm, frame, items[i].node);
    if (rc) return rc;
  }
  return EX_NORMAL;
}

// The entry for loop bodies as well: run_body comes here directly, past the test for general mode.
// That is sound because general mode sends its loops to the functions that call exec_list.
int exec_items(Vm* vm, Frame* frame, const BundleVal* list) {
  return exec_items_of<false>(vm, frame, list);
}

}  // namespace

namespace {
__attribute__((noinline)) int exec_list_guarded(Vm* vm, Frame* frame, const BundleVal* list) {
  // Getting here does not mean the stack is used up. The quick test also fails when the stored
  // floor belongs to another stack_base, and this call then works out a new one and returns false,
  // after which the list runs normally.
  if (stack_check_slow(vm)) return EX_EXC;
  if (list->list.n == 0) return EX_NORMAL;
  // In general mode the quick test of exec_list fails for every list, so this is the one place
  // where that mode is chosen.
  if (no_shortcuts()) return exec_items_of<true>(vm, frame, list);
  return exec_items(vm, frame, list);
}
}  // namespace

int exec_list(Vm* vm, Frame* frame, const BundleVal* list) {
  if (list->tag != BV_LIST) return EX_NORMAL;
  // stack_exhausted's quick test; the rest of it is exec_list_guarded's,
  // so that nothing is saved on the way in.
  char here;
  // The native stack is taken to grow towards lower addresses, so a local below stack_floor means
  // the budget is spent. The floor holds only for the base it was computed from, hence the first
  // comparison.
  if (__builtin_expect(
          vm->stack_base != stack_floor_base || reinterpret_cast<uintptr_t>(&here) < stack_floor,
          0))
    return exec_list_guarded(vm, frame, list);
  if (list->list.n == 0) return EX_NORMAL;
  return exec_items(vm, frame, list);
}

PyObj* step_exceeded(Vm* vm) {
  py_raise(vm, exc_RuntimeError, "script took too long");
  // Moving trace_mode from 1 to 2 limits the printed report to one, even if the program catches
  // the error and runs into the limit again. The exception itself is raised each time.
  if (vm->trace_mode == 1) {
    // Static, so the 4096 bytes do not come on top of a native stack that may already be deep.
    static char text[4096];
    py_exc_text(vm, vm->exc, text, sizeof text);
    fprintf(stderr, "STEP LIMIT: %s\n", text);
    fflush(stderr);
    vm->trace_mode = 2;
  }
  return nullptr;
}

PyObj* apply_decorators(Vm* vm, Frame* frame, const BundleVal* decorator_list, PyObj* obj) {
  uint32_t cnt = list_count(decorator_list);
  if (cnt == 0) return obj;
  // All decorators are evaluated from top to bottom before the first one is called, and are then
  // applied from the last to the first: @a above @b gives a(b(f)).
  PyObj* decs = eval_elts(vm, frame, decorator_list);
  if (!decs) return nullptr;
  // The index runs from the length down to 1 and is used less one, since an unsigned counter could
  // not go below 0 to end the loop. A call that raises makes obj null, which stops the loop and is
  // returned as the failure.
  for (uint64_t i = AS_LIST(decs)->len; i > 0 && obj; i--)
    obj = py_call(vm, AS_LIST(decs)->items[i - 1], 1, &obj, nullptr);
  return obj;
}
