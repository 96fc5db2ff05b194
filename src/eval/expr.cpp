// Expression evaluation: one recursive case per node kind; the object
// protocol does the arithmetic, comparisons, attribute access and calls.
#include <cstdlib>
#include <cstring>

#include "eval/evalp.h"
#include "vm/attrcache.h"
#include "vm/config.h"
#include "vm/numops.h"
#include "vm/strings.h"

namespace {

// Objects made from Constant and Bytes nodes are kept in the node and must
// stay alive for the whole run. Singletons, small ints and the bundle's
// interned strings already do.
void cache_const(Vm* vm, Node* n, PyObj* v) {
  n->cache.obj = v;
  bool permanent = v == py_None || v == py_True || v == py_False || v->kind == T_STR ||
                   (v->kind == T_INT && AS_INT(v)->v >= -5 && AS_INT(v)->v <= 256);
  if (!permanent) py_root(vm, v);
}

__attribute__((noinline)) PyObj* eval_constant(Vm* vm, Node* n) {
  if (n->cache.obj) return n->cache.obj;
  PyObj* v = val_to_obj(vm, node_field(n, NF_Constant_value));
  if (!v) return nullptr;
  cache_const(vm, n, v);
  return v;
}

__attribute__((noinline)) PyObj* eval_bytes(Vm* vm, Node* n) {
  if (n->cache.obj) return n->cache.obj;
  PyObj* s = field_str(n, NF_Bytes_value);
  if (!s) return malformed(vm, "bytes");
  const unsigned char* p = reinterpret_cast<const unsigned char*>(str_data(s));
  size_t len = str_len(s);
  char small[256] = {};
  char* out = len <= sizeof small ? small : static_cast<char*>(py_xmalloc(len));
  size_t k = 0;
  for (size_t i = 0; i < len;) {
    uint32_t cp;
    size_t used = utf8_decode1(p + i, len - i, &cp);
    if (used == 0) break;
    i += used;
    out[k++] = static_cast<char>(cp & 0xFF);
  }
  PyObj* b = py_bytesn(vm, out, k);
  if (out != small) free(out);
  cache_const(vm, n, b);
  return b;
}

// The general path (no-shortcut mode, G true) evaluates every operand with
// eval and asks the object protocol for every answer; the fast one reads
// leaves in place and answers the plain cases itself.
template <bool G>
[[gnu::always_inline]] inline PyObj* sub(Vm* vm, Frame* frame, Node* n) {
  if constexpr (G)
    return eval(vm, frame, n);
  else
    return eval_fast(vm, frame, n);
}
template <bool G>
[[gnu::always_inline]] inline int truth(Vm* vm, PyObj* v) {
  if constexpr (G)
    return py_truth(vm, v);
  else
    return truth_fast(vm, v);
}

__attribute__((noinline)) PyObj* eval_slice(Vm* vm, Frame* frame, Node* n) {
  PyObj* part[3] = {py_None, py_None, py_None};
  for (int i = 0; i < 3; i++) {
    Node* e = field_node(n, i);
    if (!e) continue;
    part[i] = eval(vm, frame, e);
    if (!part[i]) return nullptr;
  }
  PyObj* s = py_alloc(vm, T_SLICE, sizeof(PySlice));
  AS_SLICE(s)->start = part[0];
  AS_SLICE(s)->stop = part[1];
  AS_SLICE(s)->step = part[2];
  return s;
}

bool has_starred(const BundleVal* list) {
  uint32_t n = list_count(list);
  for (uint32_t i = 0; i < n; i++)
    if (node_is(list_node(list, i), NK_Starred)) return true;
  return false;
}

template <bool G>
__attribute__((noinline)) PyObj* eval_tuple(Vm* vm, Frame* frame, Node* n) {
  const BundleVal* elts = node_field(n, NF_Tuple_elts);
  if (has_starred(elts)) {
    PyObj* l = eval_elts(vm, frame, elts);
    if (!l) return nullptr;
    return py_tuple(vm, AS_LIST(l)->len, AS_LIST(l)->items);
  }
  uint32_t cnt = list_count(elts);
  PyObj* t = py_tuple_new(vm, cnt);
  for (uint32_t i = 0; i < cnt; i++) {
    Node* e = val_node(&elts->list.items[i]);
    if (!e) return malformed(vm, "element");
    PyObj* v = sub<G>(vm, frame, e);
    if (!v) return nullptr;
    AS_TUPLE(t)->items[i] = v;
  }
  return t;
}

__attribute__((noinline)) PyObj* eval_set(Vm* vm, Frame* frame, Node* n) {
  PyObj* l = eval_elts(vm, frame, node_field(n, NF_Set_elts));
  if (!l) return nullptr;
  PyObj* s = py_set(vm, T_SET);
  for (uint64_t i = 0; i < AS_LIST(l)->len; i++)
    if (set_add(vm, s, AS_LIST(l)->items[i]) < 0) return nullptr;
  return s;
}

__attribute__((noinline)) PyObj* eval_dict(Vm* vm, Frame* frame, Node* n) {
  const BundleVal* keys = node_field(n, NF_Dict_keys);
  const BundleVal* values = node_field(n, NF_Dict_values);
  PyObj* d = py_dict(vm);
  uint32_t cnt = list_count(values);
  dict_presize(d, cnt);
  for (uint32_t i = 0; i < cnt; i++) {
    Node* kn = list_node(keys, i);
    Node* vn = val_node(&values->list.items[i]);
    if (kn) {
      PyObj* k = eval(vm, frame, kn);
      if (!k) return nullptr;
      PyObj* v = eval(vm, frame, vn);
      if (!v) return nullptr;
      if (dict_set(vm, d, k, v) < 0) return nullptr;
      continue;
    }
    PyObj* m = eval(vm, frame, vn);
    if (!m) return nullptr;
    if (m->kind != T_DICT)
      return py_raise(vm, exc_TypeError, "'%s' object is not a mapping", py_typename(m));
    uint64_t pos = 0;
    PyObj *k, *v;
    while (dict_next(m, &pos, &k, &v))
      if (dict_set(vm, d, k, v) < 0) return nullptr;
  }
  return d;
}

// Nested arithmetic is evaluated unboxed: only the outermost result of a
// tree of BinOp nodes becomes an object. A value is a kind (NUM_INT or
// NUM_FLOAT for plain ints and floats; bools and subclasses are other
// objects) with its number, plus the object it came from when there is one,
// so every fallback to py_binop sees the very operands it would have seen.
enum NumKind : int { NUM_ERR = 0, NUM_INT = 1, NUM_FLOAT = 2, NUM_OBJ = 3 };
union NumVal {
  int64_t i;
  double d;
  PyObj* o;
};

inline int num_classify(PyObj* o, NumVal* v) {
  if (o->kind == T_FLOAT) {
    v->d = AS_FLOAT(o)->v;
    return NUM_FLOAT;
  }
  if (o->kind == T_INT) {
    v->i = AS_INT(o)->v;
    return NUM_INT;
  }
  return NUM_OBJ;
}

int eval_num(Vm* vm, Frame* frame, Node* n, NumVal* out);

// An operand of a BinOp: its kind and number, *obj the object or null.
inline int num_operand(Vm* vm, Frame* frame, Node* c, NumVal* v, PyObj** obj) {
  PyObj* o = nullptr;
  if (c) {
    if (c->kind == NK_Name) {
      o = fast_local(frame, c);
    } else if (c->kind == NK_Constant) {
      o = c->cache.obj;
    } else if (c->kind == NK_BinOp) {
      if (stack_exhausted(vm)) return NUM_ERR;
      int k = eval_num(vm, frame, c, v);
      if (k != NUM_OBJ) {
        *obj = nullptr;
        return k;
      }
      *obj = v->o;
      return num_classify(v->o, v);
    }
  }
  if (!o) {
    o = eval(vm, frame, c);
    if (!o) return NUM_ERR;
  }
  *obj = o;
  return num_classify(o, v);
}

inline PyObj* num_box(Vm* vm, int k, NumVal v) {
  return k == NUM_INT ? py_int(vm, v.i) : py_float(vm, v.d);
}

// py_binop on the operands, boxing the unboxed ones.
__attribute__((noinline)) int binop_boxed(Vm* vm, int code, int ka, NumVal a, PyObj* la, int kb,
                                          NumVal b, PyObj* lb, NumVal* out) {
  PyObj* l = la ? la : num_box(vm, ka, a);
  PyObj* r = lb ? lb : num_box(vm, kb, b);
  out->o = py_binop(vm, code, l, r);
  return out->o ? NUM_OBJ : NUM_ERR;
}

int eval_num(Vm* vm, Frame* frame, Node* n, NumVal* out) {
  NumVal a, b;
  PyObj *la, *lb;
  // A BinOp node has its three fields (the loader checks the count).
  const BundleVal* f = n->fields;
  int ka = num_operand(vm, frame, f[NF_BinOp_left].tag == BV_NODE ? f[NF_BinOp_left].node : nullptr,
                       &a, &la);
  if (!ka) return NUM_ERR;
  int kb = num_operand(
      vm, frame, f[NF_BinOp_right].tag == BV_NODE ? f[NF_BinOp_right].node : nullptr, &b, &lb);
  if (!kb) return NUM_ERR;
  PyObj* op = f[NF_BinOp_op].tag == BV_STR ? f[NF_BinOp_op].s : nullptr;
  if (!op || op->opcode < OP_Add || op->opcode > OP_MatMult) {
    malformed(vm, "binop");
    return NUM_ERR;
  }
  int code = op->opcode - 1;
  // The operators of py_binop that cannot fail for these values; errors
  // (overflow, zero divisors) come from py_binop itself.
  if (ka == NUM_FLOAT && kb == NUM_FLOAT) {
    if (float_arith(code, a.d, b.d, &out->d)) return NUM_FLOAT;
  } else if (ka == NUM_INT && kb == NUM_INT) {
    NumResult r;
    if (int_arith(code, a.i, b.i, &r)) {
      if (r.is_float) {
        out->d = r.d;
        return NUM_FLOAT;
      }
      out->i = r.i;
      return NUM_INT;
    }
  } else if (ka != NUM_OBJ && kb != NUM_OBJ && code <= OPC_POW) {
    double x = ka == NUM_FLOAT ? a.d : static_cast<double>(a.i);
    double y = kb == NUM_FLOAT ? b.d : static_cast<double>(b.i);
    if (float_arith(code, x, y, &out->d)) return NUM_FLOAT;
  }
  return binop_boxed(vm, code, ka, a, la, kb, b, lb, out);
}

// Node::cache of a BinOp node: this mark once the node has given something
// other than a float. Unboxing pays for floats, whose every intermediate
// would be allocated; string building and int arithmetic (mostly small,
// shared ints) cost less on the boxed path. Only a hint: both paths give
// the same results.
char not_float_tag;

// A tree of arithmetic: unboxed down to its leaves.
__attribute__((noinline)) PyObj* eval_binop_tree(Vm* vm, Frame* frame, Node* n) {
  NumVal v;
  int k = eval_num(vm, frame, n, &v);
  if (k == NUM_OBJ) {
    if (v.o->kind != T_FLOAT) n->cache.mark = &not_float_tag;
    return v.o;
  }
  if (!k) return nullptr;
  if (k == NUM_INT) n->cache.mark = &not_float_tag;
  return num_box(vm, k, v);
}

// Two plain ints or two plain floats with an operator other than + - *.
__attribute__((noinline)) PyObj* binop_plain_rest(Vm* vm, int code, PyObj* l, PyObj* r) {
  if (l->kind == T_FLOAT) {
    double d;
    if (float_arith(code, AS_FLOAT(l)->v, AS_FLOAT(r)->v, &d)) return py_float(vm, d);
  } else {
    NumResult res;
    if (int_arith(code, AS_INT(l)->v, AS_INT(r)->v, &res))
      return res.is_float ? py_float(vm, res.d) : py_int(vm, res.i);
  }
  return py_binop(vm, code, l, r);
}

template <bool G>
__attribute__((noinline)) PyObj* eval_binop(Vm* vm, Frame* frame, Node* n) {
  Node* ln = field_node(n, NF_BinOp_left);
  Node* rn = field_node(n, NF_BinOp_right);
  if (!G && (node_is(ln, NK_BinOp) || node_is(rn, NK_BinOp)) && n->cache.mark != &not_float_tag)
    return eval_binop_tree(vm, frame, n);
  PyObj* l = sub<G>(vm, frame, ln);
  if (!l) return nullptr;
  PyObj* r = sub<G>(vm, frame, rn);
  if (!r) return nullptr;
  PyObj* op = field_str(n, NF_BinOp_op);
  if (!op || op->opcode < OP_Add || op->opcode > OP_MatMult) return malformed(vm, "binop");
  if (G) return py_binop(vm, op->opcode - 1, l, r);
  // Int and float add, subtract and multiply without the operator dispatch;
  // overflow and everything else go through py_binop.
  int code = op->opcode - 1;
  if (l->kind == r->kind && (l->kind == T_INT || l->kind == T_FLOAT)) {
    if (code > OPC_MUL) return binop_plain_rest(vm, code, l, r);
    if (l->kind == T_FLOAT) {
      double d;
      float_arith(code, AS_FLOAT(l)->v, AS_FLOAT(r)->v, &d);
      return py_float(vm, d);
    }
    NumResult res;
    if (int_arith(code, AS_INT(l)->v, AS_INT(r)->v, &res)) return py_int(vm, res.i);
  }
  return py_binop(vm, code, l, r);
}

PyObj* unary_special(Vm* vm, PyObj* v, const char* meth, const char* sym) {
  if (v->kind == T_INSTANCE) {
    PyObj* fn = class_lookup_s(AS_INST(v)->cls, meth);
    if (fn) return py_call(vm, fn, 1, &v, nullptr);
  }
  return py_raise(vm, exc_TypeError, "bad operand type for unary %s: '%s'", sym, py_typename(v));
}

template <bool G>
__attribute__((noinline)) PyObj* eval_unary(Vm* vm, Frame* frame, Node* n) {
  PyObj* v = sub<G>(vm, frame, field_node(n, NF_UnaryOp_operand));
  if (!v) return nullptr;
  PyObj* op = field_str(n, NF_UnaryOp_op);
  switch (op ? op->opcode : 0) {
    case OP_Not: {
      int t = truth<G>(vm, v);
      if (t < 0) return nullptr;
      return t ? py_False : py_True;
    }
    case OP_USub:
      if (v->kind == T_INT || v->kind == T_BOOL) {
        if (AS_INT(v)->v == INT64_MIN) return py_raise(vm, exc_OverflowError, MSG_INT_OVERFLOW);
        return py_int(vm, -AS_INT(v)->v);
      }
      if (v->kind == T_FLOAT) return py_float(vm, -AS_FLOAT(v)->v);
      return unary_special(vm, v, "__neg__", "-");
    case OP_UAdd:
      if (v->kind == T_BOOL) return py_int(vm, AS_INT(v)->v);
      if (v->kind == T_INT || v->kind == T_FLOAT) return v;
      return unary_special(vm, v, "__pos__", "+");
    case OP_Invert:
      if (v->kind == T_INT || v->kind == T_BOOL) return py_int(vm, ~AS_INT(v)->v);
      return py_raise(vm, exc_TypeError, "bad operand type for unary ~: '%s'", py_typename(v));
    default: return malformed(vm, "unaryop");
  }
}

template <bool G>
__attribute__((noinline)) PyObj* eval_boolop(Vm* vm, Frame* frame, Node* n) {
  PyObj* op = field_str(n, NF_BoolOp_op);
  bool is_and = op && op->opcode == OP_And;
  const BundleVal* values = node_field(n, NF_BoolOp_values);
  uint32_t cnt = list_count(values);
  PyObj* v = py_None;
  for (uint32_t i = 0; i < cnt; i++) {
    v = sub<G>(vm, frame, val_node(&values->list.items[i]));
    if (!v) return nullptr;
    if (i + 1 == cnt) break;
    int t = truth<G>(vm, v);
    if (t < 0) return nullptr;
    if (is_and ? !t : t) break;
  }
  return v;
}

}  // namespace

// One comparison of a chain: 1, 0 or -1.
int compare_one(Vm* vm, int code, PyObj* l, PyObj* r) {
  switch (code) {
    case OP_Eq: return py_eq(vm, l, r);
    case OP_NotEq: {
      if (l->kind == T_INSTANCE) {
        PyObj* ne = class_lookup_s(AS_INST(l)->cls, "__ne__");
        if (ne) {
          PyObj* args[2] = {l, r};
          PyObj* res = py_call(vm, ne, 2, args, nullptr);
          if (!res) return -1;
          if (res != py_NotImplemented) return py_truth(vm, res);
        }
      }
      int e = py_eq(vm, l, r);
      return e < 0 ? -1 : !e;
    }
    case OP_Lt: return py_cmp(vm, l, r, 0);
    case OP_LtE: return py_cmp(vm, l, r, 1);
    case OP_Gt: return py_cmp(vm, l, r, 2);
    case OP_GtE: return py_cmp(vm, l, r, 3);
    case OP_Is: return l == r;
    case OP_IsNot: return l != r;
    case OP_In: return py_contains(vm, r, l);
    case OP_NotIn: {
      int c = py_contains(vm, r, l);
      return c < 0 ? -1 : !c;
    }
    default: malformed(vm, "compare op"); return -1;
  }
}

namespace {

// Two floats (NaN compares false, as in py_cmp) and string equality
// without the protocol; everything else through compare_one.
__attribute__((noinline)) int compare_rest(Vm* vm, int code, PyObj* l, PyObj* r) {
  if (l->kind == r->kind && code >= OP_Eq && code <= OP_GtE) {
    if (l->kind == T_FLOAT) return num_compare(code, AS_FLOAT(l)->v, AS_FLOAT(r)->v);
    if (l->kind == T_STR && code <= OP_NotEq) {
      uint64_t len = AS_STR(l)->len;
      int eq = len == AS_STR(r)->len && memcmp(AS_STR(l)->data, AS_STR(r)->data, len) == 0;
      return code == OP_Eq ? eq : !eq;
    }
  }
  return compare_one(vm, code, l, r);
}

template <bool G>
__attribute__((noinline)) PyObj* eval_compare(Vm* vm, Frame* frame, Node* n) {
  PyObj* left = sub<G>(vm, frame, field_node(n, NF_Compare_left));
  if (!left) return nullptr;
  const BundleVal* ops = node_field(n, NF_Compare_ops);
  const BundleVal* comps = node_field(n, NF_Compare_comparators);
  if (ops->tag != BV_LIST || comps->tag != BV_LIST || ops->list.n != comps->list.n ||
      ops->list.n == 0)
    return malformed(vm, "compare");
  for (uint32_t i = 0; i < ops->list.n; i++) {
    PyObj* right = sub<G>(vm, frame, val_node(&comps->list.items[i]));
    if (!right) return nullptr;
    const BundleVal* op = &ops->list.items[i];
    if (op->tag != BV_STR) return malformed(vm, "compare op");
    int code = op->s->opcode;
    int r;
    if (G) {
      r = compare_one(vm, code, left, right);
    } else if (left->kind == T_INT && right->kind == T_INT && code >= OP_Eq && code <= OP_GtE) {
      r = num_compare(code, AS_INT(left)->v, AS_INT(right)->v);
    } else if (code == OP_Is || code == OP_IsNot) {
      r = (left == right) == (code == OP_Is);
    } else {
      r = compare_rest(vm, code, left, right);
    }
    if (r < 0) return nullptr;
    if (!r) return py_False;
    left = right;
  }
  return py_True;
}

template <bool G>
__attribute__((noinline)) PyObj* eval_attribute_of(Vm* vm, Frame* frame, Node* n) {
  PyObj* obj = sub<G>(vm, frame, field_node(n, NF_Attribute_value));
  if (!obj) return nullptr;
  PyObj* attr = field_str(n, NF_Attribute_attr);
  if (!attr) return malformed(vm, "attribute");
  if (G) return py_getattr(vm, obj, attr);
  return py_getattr_node(vm, obj, attr, n);
}

// obj.name where obj is a leaf's value (a bound fast local); the name is held
// in the instance dict where the site guesses and the class has no such
// attribute: answered here with no call, everything else by a tail call.
__attribute__((noinline)) PyObj* attribute_of_local(Vm* vm, PyObj* obj, Node* n) {
  PyObj* attr = n->fields[NF_Attribute_attr].s;
  AttrSite* s = n->cache.site;
  if (obj->kind == T_INSTANCE && s) {
    PyObj* cls = AS_INST(obj)->cls;
    if (s->ent[0].cls == cls && s->ent[0].epoch == class_epoch && !s->ent[0].descr)
      if (Entry* e = site_hint_entry(s, &AS_DICT(AS_INST(obj)->dict)->t, attr)) return e->value;
  }
  return py_getattr_node(vm, obj, attr, n);
}

template <bool G>
[[gnu::always_inline]] inline PyObj* eval_attribute(Vm* vm, Frame* frame, Node* n) {
  if (!G) {
    // An Attribute node has its two fields (the loader checks the count).
    const BundleVal* f = n->fields;
    if (f[NF_Attribute_value].tag == BV_NODE && f[NF_Attribute_attr].tag == BV_STR &&
        f[NF_Attribute_attr].s) {
      if (PyObj* obj = leaf_peek(frame, f[NF_Attribute_value].node))
        return attribute_of_local(vm, obj, n);
    }
  }
  return eval_attribute_of<G>(vm, frame, n);
}

// A native function called exactly as py_call calls a native function object
// (the same depth limit as py_call's).

__attribute__((always_inline)) inline PyObj* call_native(Vm* vm, NativeFn f, PyObj* self,
                                                         int32_t argc, PyObj** argv,
                                                         PyObj* kwargs) {
  if (kwargs && (kwargs->kind != T_DICT || AS_DICT(kwargs)->t.used == 0)) kwargs = nullptr;
  if (vm->depth > kNativeDepthLimit) return py_raise(vm, exc_RecursionError, MSG_RECURSION);
  vm->depth++;
  PyObj* r = f(vm, self, argc, argv, kwargs);
  vm->depth--;
  QM_ASSERT(vm->depth >= 0);
  if (!r && !vm->exc) r = py_None;
  return r;
}

// Cls(args) with __init__ bound straight to its slots, without a bound
// method, when py_construct_begin allows it; else py_call's construction.
__attribute__((noinline)) PyObj* call_class(Vm* vm, PyObj* cls, int32_t argc, PyObj** argv) {
  PyObj* init;
  PyObj* obj = py_construct_begin(vm, cls, &init);
  if (!obj) return py_call(vm, cls, argc, argv, nullptr);
  return py_call_function_self(vm, init, obj, argc, argv, nullptr) ? obj : nullptr;
}

// Calls with few plain positional arguments evaluate straight into a stack
// array; anything else goes through eval_call_parts.
constexpr uint32_t kInlineArgs = 8;

// The arguments' shape of a Call node, worked out once and kept in its cache
// word (it depends on the node's fields only): kCallKnown once set,
// kCallSmall when there are at most kInlineArgs of them and none starred
// (their count from bit kCallCountShift on), kCallKeywords when it has any.
// kCallOneStar marks a sole argument that is starred (f(*seq), f(*seq, **kw)).
constexpr uintptr_t kCallKnown = 1, kCallSmall = 2, kCallKeywords = 4, kCallOneStar = 8;
constexpr int kCallCountShift = 8;

__attribute__((noinline)) uintptr_t call_shape_slow(Node* n) {
  const BundleVal* args = node_field(n, NF_Call_args);
  uintptr_t c = kCallKnown;
  uint32_t cnt = list_count(args);
  if (cnt <= kInlineArgs && !has_starred(args))
    c |= kCallSmall | static_cast<uintptr_t>(cnt) << kCallCountShift;
  if (list_count(node_field(n, NF_Call_keywords))) c |= kCallKeywords;
  if (cnt == 1 && node_is(list_node(args, 0), NK_Starred)) c |= kCallOneStar;
  if (check_caches() && n->cache.code && n->cache.code != c)
    cache_mismatch("call shape", "Call", &n->cache.code, &c);
  n->cache.code = c;
  return c;
}

inline uintptr_t call_shape(Node* n) {
  uintptr_t c = n->cache.code;
  if (__builtin_expect(c != 0 && !check_caches(), 1)) return c;
  return call_shape_slow(n);
}

// A call the general way: the callee as an expression (a method through
// py_getattr, bound), every argument evaluated into a list, py_call.
__attribute__((noinline)) PyObj* eval_call_general(Vm* vm, Frame* frame, Node* n) {
  PyObj* fn = eval(vm, frame, field_node(n, NF_Call_func));
  if (!fn) return nullptr;
  PyObj* kwargs = nullptr;
  PyObj* list = eval_call_parts(vm, frame, n, &kwargs);
  if (!list) return nullptr;
  if (AS_LIST(list)->len > INT32_MAX) return py_raise(vm, exc_TypeError, "too many arguments");
  int32_t saved_line = frame->line;
  if (n->line) frame->line = static_cast<int32_t>(n->line);
  PyObj* result =
      py_call(vm, fn, static_cast<int32_t>(AS_LIST(list)->len), AS_LIST(list)->items, kwargs);
  keep_alive(list);
  frame->line = saved_line;
  return result;
}

// f(*seq) and f(*seq, **kw): a tuple's items passed where they are, any
// other iterable's as py_to_list makes them, without the argument list
// eval_call_parts builds; a script method is called with its receiver
// rather than bound.
__attribute__((noinline)) PyObj* call_one_starred(Vm* vm, Frame* frame, Node* n, uintptr_t shape,
                                                  PyObj* fn, PyObj* self,
                                                  const MethodDef* native) {
  if (native) {
    fn = py_builtin(vm, native->name, native->fn, self);
    self = nullptr;
  } else if (self && fn->kind != T_FUNCTION) {
    fn = py_bound(vm, self, fn);
    self = nullptr;
  }
  Node* star = n->fields[NF_Call_args].list.items[0].node;
  PyObj* v = eval(vm, frame, field_node(star, NF_Starred_value));
  if (!v) return nullptr;
  PyObj* seq = v->kind == T_TUPLE ? v : py_to_list(vm, v);
  if (!seq) return nullptr;
  PyObj* kwargs = nullptr;
  if ((shape & kCallKeywords) &&
      eval_keywords(vm, frame, node_field(n, NF_Call_keywords), &kwargs) < 0)
    return nullptr;
  // A list made here is seen by no one else, so its items stay put.
  uint64_t len = seq->kind == T_TUPLE ? AS_TUPLE(seq)->len : AS_LIST(seq)->len;
  PyObj** items = seq->kind == T_TUPLE ? AS_TUPLE(seq)->items : AS_LIST(seq)->items;
  if (len > INT32_MAX) return py_raise(vm, exc_TypeError, "too many arguments");
  if (n->line) frame->line = static_cast<int32_t>(n->line);
  PyObj* result =
      self ? py_call_function_self(vm, fn, self, static_cast<int32_t>(len), items, kwargs)
           : py_call(vm, fn, static_cast<int32_t>(len), items, kwargs);
  keep_alive(seq);
  keep_alive(fn);
  return result;
}

__attribute__((noinline)) PyObj* eval_call(Vm* vm, Frame* frame, Node* n) {
  Node* fnode = field_node(n, NF_Call_func);
  PyObj* fn;
  PyObj* self = nullptr;
  const MethodDef* native = nullptr;
  // obj.m(...) where m is a plain or native function on the class and not
  // shadowed in the instance dict: the bound method would die at once, so
  // skip it. A built-in value's method is called without its native
  // function object.
  if (fnode && fnode->kind == NK_Attribute) {
    PyObj* obj = eval_fast(vm, frame, field_node(fnode, NF_Attribute_value));
    if (!obj) return nullptr;
    PyObj* attr = field_str(fnode, NF_Attribute_attr);
    if (!attr) return malformed(vm, "attribute");
    AttrSite* site = attr_site_of(fnode);
    if (obj->kind == T_INSTANCE) {
      PyObj* d = attr_site_descr(site, AS_INST(obj)->cls, attr);
      if (d && (d->kind == T_FUNCTION || (d->kind == T_BUILTIN && !AS_BUILTIN(d)->self))) {
        fn = inst_dict_get(vm, AS_INST(obj)->dict, attr);
        if (!fn) {
          if (vm->exc) return nullptr;
          fn = d;
          self = obj;
        }
      } else {
        fn = inst_getattr_str(vm, obj, attr, d);
        if (!fn) return nullptr;
      }
    } else if (obj->kind == T_SUPER) {
      fn = super_method(vm, obj, attr, &self);
      if (!fn) return nullptr;
    } else if ((native = builtin_method_at(site, obj, attr))) {
      fn = nullptr;
      self = obj;
    } else {
      fn = py_getattr(vm, obj, attr);
      if (!fn) return nullptr;
    }
  } else {
    // A named callee read in place: a global from its cache slot, a free or
    // cell variable from its cell (a closure calling what it closed over),
    // a bound fast local; anything else, errors included, by eval_fast.
    fn = nullptr;
    if (fnode && fnode->kind == NK_Name) {
      uintptr_t c = name_code(fnode);
      uint64_t slot = c >> 3;
      if ((c & 7) == (NC_GLOBAL << 1 | 1))
        fn = global_cached(frame, fnode);
      else if ((c & 7) == (NC_CELL << 1 | 1) && static_cast<int64_t>(slot) < frame->ncells)
        fn = AS_CELL(frame->cells[slot])->value;
      else if ((c & 7) == (NC_FAST << 1 | 1) &&
               slot < static_cast<uint64_t>(static_cast<int64_t>(frame->nfast)))
        fn = frame->fast[slot];
    }
    if (!fn) fn = eval_fast(vm, frame, fnode);
    if (!fn) return nullptr;
  }
  PyObj* kwargs = nullptr;
  PyObj* result;
  int32_t saved_line = frame->line;
  const uintptr_t shape = call_shape(n);
  if (shape & kCallSmall) {
    // One slot before the arguments for a receiver a native method takes first.
    PyObj* slots[kInlineArgs + 1];
    PyObj** argv = slots + 1;
    // A count above 0 means the field is a list (call_shape_slow).
    const uint32_t cnt = static_cast<uint32_t>(shape >> kCallCountShift);
    const BundleVal* items = cnt ? n->fields[NF_Call_args].list.items : nullptr;
    for (uint32_t i = 0; i < cnt; i++) {
      Node* e = val_node(&items[i]);
      if (!e) return malformed(vm, "element");
      argv[i] = eval_fast(vm, frame, e);
      if (!argv[i]) return nullptr;
    }
    if (shape & kCallKeywords) {
      const BundleVal* keywords = node_field(n, NF_Call_keywords);
      // Named keywords to a script function bind without a keyword dict.
      if (!native && (fn->kind == T_FUNCTION || (fn->kind == T_CLASS && !self)) &&
          keywords_plain(keywords)) {
        result = fn->kind == T_FUNCTION
                     ? call_keywords(vm, frame, n, fn, self, static_cast<int32_t>(cnt), argv,
                                     keywords)
                     : call_keywords_class(vm, frame, n, fn, static_cast<int32_t>(cnt), argv,
                                           keywords);
        frame->line = saved_line;
        return result;
      }
      if (eval_keywords(vm, frame, keywords, &kwargs) < 0) return nullptr;
    }
    if (n->line) frame->line = static_cast<int32_t>(n->line);
    // The commonest callees skip py_call's dispatch; it would do the same.
    if (self) {
      if (native) {
        result = call_native(vm, native->fn, self, static_cast<int32_t>(cnt), argv, kwargs);
      } else if (fn->kind == T_BUILTIN) {
        slots[0] = self;
        result = call_native(vm, AS_BUILTIN(fn)->fn, AS_BUILTIN(fn)->self,
                             static_cast<int32_t>(cnt) + 1, slots, kwargs);
      } else if (kwargs) {
        result = py_call(vm, py_bound(vm, self, fn), static_cast<int32_t>(cnt), argv, kwargs);
      } else {
        result = py_call_function_self(vm, fn, self, static_cast<int32_t>(cnt), argv, nullptr);
      }
    } else if (!kwargs && fn->kind == T_FUNCTION)
      result = py_call_function(vm, fn, static_cast<int32_t>(cnt), argv, nullptr);
    else if (fn->kind == T_BUILTIN)
      result = call_native(vm, AS_BUILTIN(fn)->fn, AS_BUILTIN(fn)->self, static_cast<int32_t>(cnt),
                           argv, kwargs);
    else if (!kwargs && fn->kind == T_METHOD && AS_METHOD(fn)->func &&
             AS_METHOD(fn)->func->kind == T_FUNCTION)
      result = py_call_function_self(vm, AS_METHOD(fn)->func, AS_METHOD(fn)->self,
                                     static_cast<int32_t>(cnt), argv, nullptr);
    else if (!kwargs && fn->kind == T_CLASS &&
             (AS_CLASS(fn)->inst_kind < 0 || AS_CLASS(fn)->inst_kind == T_INSTANCE))
      result = call_class(vm, fn, static_cast<int32_t>(cnt), argv);
    else
      result = py_call(vm, fn, static_cast<int32_t>(cnt), argv, kwargs);
  } else if (shape & kCallOneStar) {
    result = call_one_starred(vm, frame, n, shape, fn, self, native);
  } else {
    if (native)
      fn = py_builtin(vm, native->name, native->fn, self);
    else if (self)
      fn = py_bound(vm, self, fn);
    PyObj* list = eval_call_parts(vm, frame, n, &kwargs);
    if (!list) return nullptr;
    if (AS_LIST(list)->len > INT32_MAX) return py_raise(vm, exc_TypeError, "too many arguments");
    if (n->line) frame->line = static_cast<int32_t>(n->line);
    result =
        py_call(vm, fn, static_cast<int32_t>(AS_LIST(list)->len), AS_LIST(list)->items, kwargs);
    keep_alive(list);
  }
  frame->line = saved_line;
  return result;
}

// The pieces go into one scratch buffer; formatted fields are written
// there directly (format_field_into), not made into strings of their own.
__attribute__((noinline)) PyObj* eval_joined(Vm* vm, Frame* frame, Node* n) {
  const BundleVal* values = node_field(n, NF_JoinedStr_values);
  uint32_t cnt = list_count(values);
  TextScratch sc;
  const bool direct = !no_shortcuts();
  for (uint32_t i = 0; i < cnt; i++) {
    Node* part = val_node(&values->list.items[i]);
    if (direct && node_is(part, NK_FormattedValue)) {
      PyObj* v = eval(vm, frame, field_node(part, NF_FormattedValue_value));
      if (!v) return nullptr;
      const BundleVal* conv = node_field(part, NF_FormattedValue_conversion);
      if (conv->tag == BV_INT) {  // as eval_formatted: converted before the format text is evaluated
        if (conv->i == 115 || conv->i == 97)
          v = py_tostr(vm, v);
        else if (conv->i == 114)
          v = py_repr(vm, v);
        if (!v) return nullptr;
      }
      PyObj* spec = nullptr;
      if (Node* sn = field_node(part, NF_FormattedValue_format_spec)) {
        spec = eval(vm, frame, sn);
        if (!spec) return nullptr;
      }
      if (format_field_into(vm, sc.sb, v, spec) < 0) return nullptr;
      continue;
    }
    PyObj* v = eval(vm, frame, part);
    if (v && v->kind != T_STR) v = py_tostr(vm, v);
    if (!v) return nullptr;
    sb_add(sc.sb, str_data(v), str_len(v));
  }
  return sc.take(vm);
}

__attribute__((noinline)) PyObj* eval_formatted(Vm* vm, Frame* frame, Node* n) {
  PyObj* v = eval(vm, frame, field_node(n, NF_FormattedValue_value));
  if (!v) return nullptr;
  const BundleVal* conv = node_field(n, NF_FormattedValue_conversion);
  if (conv->tag == BV_INT) {
    if (conv->i == 115 || conv->i == 97)
      v = py_tostr(vm, v);
    else if (conv->i == 114)
      v = py_repr(vm, v);
    if (!v) return nullptr;
  }
  PyObj* format_spec = eval_names(vm)->s_empty;
  if (Node* sn = field_node(n, NF_FormattedValue_format_spec)) {
    format_spec = eval(vm, frame, sn);
    if (!format_spec) return nullptr;
  }
  return py_format(vm, v, format_spec);
}

template <bool G>
__attribute__((noinline)) PyObj* eval_subscript(Vm* vm, Frame* frame, Node* node) {
  PyObj* obj = sub<G>(vm, frame, field_node(node, NF_Subscript_value));
  if (!obj) return nullptr;
  PyObj* key = sub<G>(vm, frame, field_node(node, NF_Subscript_slice));
  if (!key) return nullptr;
  if (G) return py_getitem(vm, obj, key);
  if (PyObj* item = seq_item_fast(obj, key)) return item;
  // What py_getitem does for a dict or a string, without its dispatch.
  if (obj->kind == T_DICT) return dict_getitem(vm, obj, key);
  if (obj->kind == T_STR) return str_getitem(vm, obj, key);
  return py_getitem(vm, obj, key);
}

// The kinds that are neither leaves nor hot, out of line so that the
// dispatcher hands every kind on as a tail call.
template <bool G>
__attribute__((noinline)) PyObj* eval_ifexp(Vm* vm, Frame* frame, Node* n) {
  PyObj* t = sub<G>(vm, frame, field_node(n, NF_IfExp_test));
  if (!t) return nullptr;
  int b = truth<G>(vm, t);
  if (b < 0) return nullptr;
  return eval(vm, frame, field_node(n, b ? NF_IfExp_body : NF_IfExp_orelse));
}

__attribute__((noinline)) PyObj* eval_named(Vm* vm, Frame* frame, Node* n) {
  PyObj* v = eval(vm, frame, field_node(n, NF_NamedExpr_value));
  if (!v) return nullptr;
  Node* target = field_node(n, NF_NamedExpr_target);
  if (!node_is(target, NK_Name)) return malformed(vm, "name");
  if (store_name(vm, frame, target, v) < 0) return nullptr;
  return v;
}

__attribute__((noinline)) PyObj* eval_lambda(Vm* vm, Frame* frame, Node* n) {
  return make_function(vm, frame, field_node(n, NF_Lambda_args), field_node(n, NF_Lambda_scope),
                       nullptr, field_node(n, NF_Lambda_body), nullptr, 1);
}

__attribute__((noinline)) PyObj* eval_genexp(Vm* vm, Frame* frame, Node* n) {
  PyObj* l = eval_comp(vm, frame, n);
  if (!l) return nullptr;
  return py_iter(vm, l);
}

__attribute__((noinline)) PyObj* eval_starred(Vm* vm) {
  return py_raise(vm, exc_TypeError, "can't use starred expression here");
}

__attribute__((noinline)) PyObj* eval_unknown(Vm* vm, Node* n) {
  return malformed(vm, n ? node_kind_name(n->kind) : "missing expression");
}

// Every kind of expression, the stack already checked: only a dispatcher,
// every case a leaf read or a tail call, so no registers are saved on the
// way in. G: the general path of every kind (no-shortcut mode).
template <bool G>
[[gnu::always_inline]] inline PyObj* eval_kind(Vm* vm, Frame* frame, Node* node) {
  if (__builtin_expect(!node, 0)) return eval_unknown(vm, node);
  switch (node->kind) {
    case NK_Constant:
      if (node->cache.obj) return node->cache.obj;
      return eval_constant(vm, node);
    case NK_Name: {
      // A name not decoded yet is load_name's to decode.
      if (!G) {
        if (PyObj* v = leaf_peek(frame, node)) return v;
      }
      return load_name(vm, frame, node);
    }
    case NK_Call: return G ? eval_call_general(vm, frame, node) : eval_call(vm, frame, node);
    case NK_Attribute: return eval_attribute<G>(vm, frame, node);
    case NK_BinOp: return eval_binop<G>(vm, frame, node);
    case NK_Compare: return eval_compare<G>(vm, frame, node);
    case NK_Subscript:
      // A list or tuple item of two leaves needs no call.
      if (!G) {
        if (PyObj* v = leaf_item(frame, node)) return v;
      }
      return eval_subscript<G>(vm, frame, node);
    case NK_BoolOp: return eval_boolop<G>(vm, frame, node);
    case NK_UnaryOp: return eval_unary<G>(vm, frame, node);
    case NK_IfExp: return eval_ifexp<G>(vm, frame, node);
    case NK_Tuple: return eval_tuple<G>(vm, frame, node);
    case NK_List: return eval_elts(vm, frame, node_field(node, NF_List_elts));
    case NK_Dict: return eval_dict(vm, frame, node);
    case NK_Set: return eval_set(vm, frame, node);
    case NK_Slice: return eval_slice(vm, frame, node);
    case NK_Bytes: return eval_bytes(vm, node);
    case NK_Ellipsis: return py_Ellipsis;
    case NK_NamedExpr: return eval_named(vm, frame, node);
    case NK_Starred: return eval_starred(vm);
    case NK_Lambda: return eval_lambda(vm, frame, node);
    case NK_ListComp:
    case NK_SetComp:
    case NK_DictComp: return eval_comp(vm, frame, node);
    case NK_GenExp: return eval_genexp(vm, frame, node);
    case NK_JoinedStr: return eval_joined(vm, frame, node);
    case NK_FormattedValue: return eval_formatted(vm, frame, node);
    default: return eval_unknown(vm, node);
  }
}

__attribute__((noinline)) PyObj* eval_guarded(Vm* vm, Frame* frame, Node* node) {
  if (stack_check_slow(vm)) return nullptr;
  if (no_shortcuts()) return eval_kind<true>(vm, frame, node);
  return eval_kind<false>(vm, frame, node);
}

}  // namespace

// ---------------------------------------------------------------------------

PyObj* eval(Vm* vm, Frame* frame, Node* node) {
  // stack_exhausted's quick test; the rest of it is eval_guarded's.
  char here;
  if (__builtin_expect(
          vm->stack_base != stack_floor_base || reinterpret_cast<uintptr_t>(&here) < stack_floor,
          0))
    return eval_guarded(vm, frame, node);
  return eval_kind<false>(vm, frame, node);
}

PyObj* eval_elts(Vm* vm, Frame* frame, const BundleVal* list) {
  uint32_t cnt = list_count(list);
  PyObj* out = py_list(vm, 0, nullptr);
  for (uint32_t i = 0; i < cnt; i++) {
    Node* e = val_node(&list->list.items[i]);
    if (!e) return malformed(vm, "element");
    if (e->kind == NK_Starred) {
      PyObj* v = eval(vm, frame, field_node(e, NF_Starred_value));
      if (!v) return nullptr;
      PyObj* items = py_to_list(vm, v);
      if (!items) return nullptr;
      for (uint64_t j = 0; j < AS_LIST(items)->len; j++)
        list_append(vm, out, AS_LIST(items)->items[j]);
      continue;
    }
    PyObj* v = eval(vm, frame, e);
    if (!v) return nullptr;
    list_append(vm, out, v);
  }
  return out;
}

int eval_keywords(Vm* vm, Frame* frame, const BundleVal* keywords, PyObj** kwargs) {
  uint32_t cnt = list_count(keywords);
  for (uint32_t i = 0; i < cnt; i++) {
    Node* kw = val_node(&keywords->list.items[i]);
    if (!node_is(kw, NK_keyword)) {
      malformed(vm, "keyword");
      return -1;
    }
    PyObj* v = eval(vm, frame, field_node(kw, NF_keyword_value));
    if (!v) return -1;
    if (!*kwargs) *kwargs = py_dict(vm);
    PyObj* d = *kwargs;
    if (PyObj* name = field_str(kw, NF_keyword_arg)) {
      if (dict_get_str(d, name)) {
        py_raise(vm, exc_TypeError, "got multiple values for keyword argument '%s'",
                 str_data(name));
        return -1;
      }
      if (dict_set(vm, d, name, v) < 0) return -1;
      continue;
    }
    if (v->kind == T_DICT) {
      uint64_t pos = 0;
      PyObj *k, *x;
      while (dict_next(v, &pos, &k, &x)) {
        if (k->kind != T_STR) {
          py_raise(vm, exc_TypeError, "keywords must be strings");
          return -1;
        }
        if (dict_get_str(d, k)) {
          py_raise(vm, exc_TypeError, "got multiple values for keyword argument '%s'", str_data(k));
          return -1;
        }
        if (dict_set(vm, d, k, x) < 0) return -1;
      }
      continue;
    }
    PyObj* keys = py_getattr(vm, v, eval_names(vm)->s_keys);
    if (keys) keys = py_call(vm, keys, 0, nullptr, nullptr);
    if (keys) keys = py_to_list(vm, keys);
    if (!keys) return -1;
    for (uint64_t j = 0; j < AS_LIST(keys)->len; j++) {
      PyObj* k = AS_LIST(keys)->items[j];
      PyObj* x = py_getitem(vm, v, k);
      if (!x || dict_set(vm, d, k, x) < 0) return -1;
    }
  }
  return 0;
}

PyObj* eval_call_parts(Vm* vm, Frame* frame, Node* call_node, PyObj** kwargs_out) {
  *kwargs_out = nullptr;
  PyObj* args = eval_elts(vm, frame, node_field(call_node, NF_Call_args));
  if (!args) return nullptr;
  PyObj* kw = nullptr;
  if (eval_keywords(vm, frame, node_field(call_node, NF_Call_keywords), &kw) < 0) return nullptr;
  *kwargs_out = kw;
  return args;
}

PyObj* py_eval_call_args(Vm* vm, Node* call_node, PyObj* globals, PyObj* locals, PyObj** kwargs_out,
                         PyObj** args_out) {
  *kwargs_out = nullptr;
  *args_out = nullptr;
  if (!call_node) {
    *kwargs_out = py_dict(vm);
    *args_out = py_tuple_new(vm, 0);
    return *args_out;
  }
  Frame f;
  frame_init(&f, vm, globals, locals);
  f.line = static_cast<int32_t>(call_node->line);
  vm->frame = &f;
  vm->depth++;
  PyObj* kw = nullptr;
  PyObj* list = eval_call_parts(vm, &f, call_node, &kw);
  vm->depth--;
  vm->frame = f.back;
  if (!list) return nullptr;
  *kwargs_out = kw ? kw : py_dict(vm);
  *args_out = py_tuple(vm, AS_LIST(list)->len, AS_LIST(list)->items);
  return *args_out;
}
