// Inline helpers of the statement loops: leaves read without evaluation,
// branch and loop tests, integer and float in-place arithmetic, and loop
// targets resolved once per loop. Each gives exactly what the general path
// gives and hands everything else back to it.
#pragma once

#include <cstdint>

#include "eval/evalp.h"
#include "vm/numops.h"
#include "vm/strings.h"

namespace stmt_fast {

// The slot of a Name node that is a fast local with an index in range,
// else null.
[[gnu::always_inline]] inline PyObj** fast_slot(Frame* frame, Node* n) {
  if (n->kind == NK_Name) {
    // nfast is never negative (frames take 0 to 100000 locals), so one
    // unsigned test rejects every other code too.
    QM_ASSERT(frame->nfast >= 0 && frame->nfast <= 100000);
    uint64_t slot = name_fast_slot(name_code(n));
    if (slot < static_cast<uint64_t>(static_cast<int64_t>(frame->nfast))) return &frame->fast[slot];
  }
  return nullptr;
}

// x OP y for two plain ints where the result is an int that py_binop
// would make the same way; false for overflow, errors and the rest.
[[gnu::always_inline]] inline bool int_inplace(int code, int64_t x, int64_t y, int64_t* out) {
  switch (code) {
    case OP_Add: return int_add(x, y, out);
    case OP_Sub: return int_sub(x, y, out);
    case OP_Mult: return int_mul(x, y, out);
    case OP_FloorDiv: return int_floordiv(x, y, out);
    case OP_Mod: return int_mod(x, y, out);
    case OP_RShift: return int_rshift(x, y, out);
    case OP_BitOr: *out = x | y; return true;
    case OP_BitXor: *out = x ^ y; return true;
    case OP_BitAnd: *out = x & y; return true;
    default: return false;
  }
}

// The int an int leaf holds, or that a BinOp of two int leaves makes as
// py_binop would; false (nothing evaluated) for anything else.
[[gnu::always_inline]] inline bool int_of(Frame* frame, Node* n, int64_t* out) {
  if (n->kind == NK_BinOp) {
    if (n->nfields < 3 || n->fields[NF_BinOp_left].tag != BV_NODE ||
        n->fields[NF_BinOp_op].tag != BV_STR || n->fields[NF_BinOp_right].tag != BV_NODE)
      return false;
    PyObj* l = leaf_value(frame, n->fields[NF_BinOp_left].node);
    if (!l || l->kind != T_INT) return false;
    PyObj* r = leaf_value(frame, n->fields[NF_BinOp_right].node);
    if (!r || r->kind != T_INT) return false;
    return int_inplace(n->fields[NF_BinOp_op].s->opcode, AS_INT(l)->v, AS_INT(r)->v, out);
  }
  PyObj* v = leaf_value(frame, n);
  if (!v || v->kind != T_INT) return false;
  *out = AS_INT(v)->v;
  return true;
}

// The double a BinOp of two float leaves makes, as py_binop would; false
// (nothing evaluated) for anything else.
[[gnu::always_inline]] inline bool float_of(Frame* frame, Node* n, double* out) {
  if (n->kind != NK_BinOp || n->nfields < 3 || n->fields[NF_BinOp_left].tag != BV_NODE ||
      n->fields[NF_BinOp_op].tag != BV_STR || n->fields[NF_BinOp_right].tag != BV_NODE)
    return false;
  int op = n->fields[NF_BinOp_op].s->opcode;
  if (op < OP_Add || op > OP_MatMult) return false;
  PyObj* l = leaf_value(frame, n->fields[NF_BinOp_left].node);
  if (!l || l->kind != T_FLOAT) return false;
  PyObj* r = leaf_value(frame, n->fields[NF_BinOp_right].node);
  if (!r || r->kind != T_FLOAT) return false;
  return float_arith(op - 1, AS_FLOAT(l)->v, AS_FLOAT(r)->v, out);
}

// x OP= y for two plain floats where num_inplace computes it (+ - * /,
// as float_arith does them); false otherwise.
[[gnu::always_inline]] inline bool float_inplace(int code, double x, double y, double* out) {
  return code >= OP_Add && code <= OP_Div && float_arith(code - 1, x, y, out);
}

// eval_fast for a value to be stored: a BinOp of two int leaves is worked
// out here, anything else evaluated.
[[gnu::always_inline]] inline PyObj* value_of(Vm* vm, Frame* frame, Node* n) {
  if (n && n->kind == NK_BinOp) {
    int64_t v;
    if (int_of(frame, n, &v)) return py_int(vm, v);
  }
  return eval_fast(vm, frame, n);
}

// The bytes of a string leaf, or of the one-code-point string a Subscript
// of a string leaf by an int leaf in range would make (as str_getitem
// cuts it), without making it; false (nothing evaluated) otherwise.
inline bool str_bytes_of(Frame* frame, Node* n, const char** p, uint64_t* len) {
  PyObj* v = nullptr;
  if (n->kind == NK_Constant) {
    v = n->cache.obj;
  } else if (n->kind == NK_Name) {
    v = fast_local(frame, n);
  } else if (n->kind == NK_Subscript && n->nfields >= 2 &&
             n->fields[NF_Subscript_value].tag == BV_NODE &&
             n->fields[NF_Subscript_slice].tag == BV_NODE) {
    Node* on = n->fields[NF_Subscript_value].node;
    Node* kn = n->fields[NF_Subscript_slice].node;
    PyObj* s = on->kind == NK_Name ? fast_local(frame, on) : nullptr;
    if (!s || s->kind != T_STR) return false;
    PyObj* key = kn->kind == NK_Constant ? kn->cache.obj
                 : kn->kind == NK_Name   ? fast_local(frame, kn)
                                         : nullptr;
    if (!key || key->kind != T_INT) return false;
    PyStr* ps = AS_STR(s);
    int64_t ncp = static_cast<int64_t>(ps->ncp);
    int64_t i = AS_INT(key)->v;
    if (i < 0) i += ncp;
    if (i < 0 || i >= ncp) return false;
    uint64_t a, b;
    if (ps->len == ps->ncp) {
      a = static_cast<uint64_t>(i);
      b = a + 1;
    } else {
      // Where the code point ends, stray continuation bytes at the start
      // included: str_getitem's rule.
      a = str_cp_offset(s, static_cast<uint64_t>(i));
      const unsigned char* d = reinterpret_cast<const unsigned char*>(ps->data);
      b = a;
      if (b == 0)
        while (b < ps->len && (d[b] & 0xC0) == 0x80) b++;
      if (b < ps->len) b++;
      while (b < ps->len && (d[b] & 0xC0) == 0x80) b++;
    }
    *p = ps->data + a;
    *len = b - a;
    return true;
  }
  if (!v || v->kind != T_STR) return false;
  *p = AS_STR(v)->data;
  *len = AS_STR(v)->len;
  return true;
}

// The operator code of a well-formed single comparison (Compare with one
// operator and one comparator, both nodes), with its two operand nodes;
// 0 for any other test.
[[gnu::always_inline]] inline int single_compare(Node* test, Node** ln, Node** rn) {
  if (test->kind != NK_Compare || test->nfields < 3) return 0;
  const BundleVal* ops = &test->fields[NF_Compare_ops];
  const BundleVal* comps = &test->fields[NF_Compare_comparators];
  if (ops->tag != BV_LIST || comps->tag != BV_LIST || ops->list.n != 1 || comps->list.n != 1 ||
      ops->list.items[0].tag != BV_STR || comps->list.items[0].tag != BV_NODE ||
      test->fields[NF_Compare_left].tag != BV_NODE)
    return 0;
  int code = ops->list.items[0].s->opcode;
  if (code < OP_Eq || code > OP_NotIn) return 0;
  *ln = test->fields[NF_Compare_left].node;
  *rn = comps->list.items[0].node;
  return code;
}

// Truth of a loop or branch test: 1, 0, or -1 with the error pending. A
// single well-formed comparison is worked out without making its bool;
// everything else is evaluated the general way.
[[gnu::always_inline]] inline int eval_test(Vm* vm, Frame* frame, Node* test) {
  if (test) {
    if (test->kind == NK_Compare) {
      Node *ln, *rn;
      if (int code = single_compare(test, &ln, &rn)) {
        int64_t a, b;
        if (code <= OP_GtE && int_of(frame, ln, &a) && int_of(frame, rn, &b))
          return num_compare(code, a, b);
        // String items against strings: compared where they lie.
        const char *pa, *pb;
        uint64_t na, nb;
        if (code <= OP_NotEq && str_bytes_of(frame, ln, &pa, &na) &&
            str_bytes_of(frame, rn, &pb, &nb))
          return (code == OP_Eq) == (na == nb && memcmp(pa, pb, na) == 0);
        PyObj* l = eval_fast(vm, frame, ln);
        if (!l) return -1;
        PyObj* r = eval_fast(vm, frame, rn);
        if (!r) return -1;
        if (l->kind == T_INT && r->kind == T_INT && code <= OP_GtE)
          return num_compare(code, AS_INT(l)->v, AS_INT(r)->v);
        return compare_one(vm, code, l, r);
      }
    } else if (test->kind == NK_BinOp) {
      int64_t a;
      if (int_of(frame, test, &a)) return a != 0;
    } else if (PyObj* v = leaf_value(frame, test)) {
      return truth_fast(vm, v);
    }
  }
  PyObj* t = eval(vm, frame, test);
  if (!t) return -1;
  return truth_fast(vm, t);
}

// One operand of a loop test resolved before the loop: a fast local's slot
// or a made constant, read each turn without decoding the node again;
// anything else (or an unbound local) is evaluated.
struct Operand {
  PyObj** slot;
  PyObj* value;
  Node* node;
};

[[gnu::always_inline]] inline void operand_prepare(Frame* frame, Node* n, Operand* op) {
  op->slot = nullptr;
  op->value = nullptr;
  op->node = n;
  if (!n) return;
  if (n->kind == NK_Constant)
    op->value = n->cache.obj;
  else
    op->slot = fast_slot(frame, n);
}

[[gnu::always_inline]] inline PyObj* operand_read(Vm* vm, Frame* frame, const Operand* op) {
  if (op->value) return op->value;
  if (op->slot && *op->slot) return *op->slot;
  return eval(vm, frame, op->node);
}

// A while test resolved before the loop. eval_test semantics each turn.
struct LoopTest {
  Node* test;
  int code;  // comparison operator of a single comparison, else 0
  Operand left, right;
};

[[gnu::always_inline]] inline void test_prepare(Frame* frame, Node* test, LoopTest* lt) {
  lt->test = test;
  lt->code = 0;
  operand_prepare(frame, nullptr, &lt->left);
  operand_prepare(frame, nullptr, &lt->right);
  if (!test) return;
  if (test->kind == NK_Compare) {
    Node *ln, *rn;
    if (int code = single_compare(test, &ln, &rn)) {
      lt->code = code;
      operand_prepare(frame, ln, &lt->left);
      operand_prepare(frame, rn, &lt->right);
    }
  } else if (test->kind == NK_Name) {
    operand_prepare(frame, test, &lt->left);
  }
}

[[gnu::always_inline]] inline int test_run(Vm* vm, Frame* frame, const LoopTest* lt) {
  if (lt->code) {
    PyObj* l = operand_read(vm, frame, &lt->left);
    if (!l) return -1;
    PyObj* r = operand_read(vm, frame, &lt->right);
    if (!r) return -1;
    if (l->kind == T_INT && r->kind == T_INT && lt->code <= OP_GtE)
      return num_compare(lt->code, AS_INT(l)->v, AS_INT(r)->v);
    return compare_one(vm, lt->code, l, r);
  }
  if (lt->left.slot && *lt->left.slot) return truth_fast(vm, *lt->left.slot);
  return eval_test(vm, frame, lt->test);
}

// cur OP= right when both are plain ints or both plain floats and the
// operator is one computed here; null (nothing raised) otherwise.
[[gnu::always_inline]] inline PyObj* num_inplace(Vm* vm, int code, PyObj* cur, PyObj* right) {
  if (cur->kind != right->kind) return nullptr;
  if (cur->kind == T_INT) {
    int64_t r;
    if (int_inplace(code, AS_INT(cur)->v, AS_INT(right)->v, &r)) return py_int(vm, r);
    return nullptr;
  }
  if (cur->kind == T_FLOAT) {
    double r;
    if (float_inplace(code, AS_FLOAT(cur)->v, AS_FLOAT(right)->v, &r)) return py_float(vm, r);
    return nullptr;
  }
  return nullptr;
}

// The slot a list item store at an int index would write, else null.
[[gnu::always_inline]] inline PyObj** list_slot(PyObj* obj, PyObj* key) {
  if (obj->kind != T_LIST || key->kind != T_INT) return nullptr;
  int64_t i = AS_INT(key)->v;
  uint64_t len = AS_LIST(obj)->len;
  if (i < 0) i += static_cast<int64_t>(len);
  if (i < 0 || static_cast<uint64_t>(i) >= len) return nullptr;
  return &AS_LIST(obj)->items[i];
}

// Whether a Tuple or List target (or value) node has n plain elements.
static_assert(NF_Tuple_elts == NF_List_elts, "one position for both");
inline const BundleVal* plain_elts(Node* n, uint32_t* count) {
  if (n->nfields < 1 || n->fields[NF_Tuple_elts].tag != BV_LIST) return nullptr;
  const BundleVal* elts = &n->fields[NF_Tuple_elts];
  uint32_t cnt = elts->list.n;
  for (uint32_t i = 0; i < cnt; i++) {
    const BundleVal* e = &elts->list.items[i];
    if (e->tag != BV_NODE || e->node->kind == NK_Starred) return nullptr;
  }
  *count = cnt;
  return elts;
}

// A loop target resolved before the loop: a fast local, or a tuple of up
// to 8 fast locals taking tuples of that length; anything else (and any
// other item) is assigned the general way.
struct TargetPlan {
  Node* target;
  PyObj** slot;
  uint32_t n;
  PyObj** slots[8];
};

inline void target_prepare(Frame* frame, Node* target, TargetPlan* tp) {
  tp->target = target;
  tp->slot = nullptr;
  tp->n = 0;
  if (!target) return;
  if (target->kind == NK_Name) {
    tp->slot = fast_slot(frame, target);
    return;
  }
  if (target->kind != NK_Tuple && target->kind != NK_List) return;
  uint32_t n;
  const BundleVal* elts = plain_elts(target, &n);
  if (!elts || n == 0 || n > 8) return;
  for (uint32_t i = 0; i < n; i++) {
    tp->slots[i] = fast_slot(frame, elts->list.items[i].node);
    if (!tp->slots[i]) return;
  }
  tp->n = n;
}

[[gnu::always_inline]] inline int target_bind(Vm* vm, Frame* frame, const TargetPlan* tp,
                                              PyObj* item) {
  if (tp->slot) {
    *tp->slot = item;
    return 0;
  }
  if (tp->n && item->kind == T_TUPLE && AS_TUPLE(item)->len == tp->n) {
    for (uint32_t i = 0; i < tp->n; i++) *tp->slots[i] = AS_TUPLE(item)->items[i];
    return 0;
  }
  return assign_fast(vm, frame, tp->target, item);
}

}  // namespace stmt_fast
