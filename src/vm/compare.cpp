// Truth, equality and ordering. All three answer with a tri-state int
// (1, 0, -1 with a pending exception) so native callers allocate nothing.
//
// Script special methods may change the containers being compared, so
// sequence walks re-read lengths and item arrays at every step. Structural
// equality of nested containers recurses natively; it counts itself in
// vm->depth like a native call so a deep or cyclic structure ends in
// RecursionError instead of exhausting the native stack.
#include <cmath>
#include <cstring>

#include "vm/config.h"
#include "vm/special.h"
#include "vm/vm.h"

// Row tables of py_cmp (the methods are SP_LT + row, special.h): operator
// text, and the row of the reflected method tried on the right operand.
static const char* const cmp_syms[4] = {"<", "<=", ">", ">="};
static const int cmp_swap[4] = {2, 3, 0, 1};

static inline bool is_num(const PyObj* o) {
  return o->kind == T_INT || o->kind == T_BOOL || o->kind == T_FLOAT;
}

// Exact comparison of an int with a double: -1, 0, 1, or 2 when unordered
// (NaN). Converting the int to a double would make 2**53 + 1 equal 2.0**53.
static int cmp_int_double(int64_t i, double d) {
  if (std::isnan(d)) return 2;
  if (d >= 9223372036854775808.0) return -1;
  if (d < -9223372036854775808.0) return 1;
  double t = std::trunc(d);
  int64_t it = static_cast<int64_t>(t);
  if (i < it) return -1;
  if (i > it) return 1;
  double frac = d - t;
  if (frac > 0) return -1;
  if (frac < 0) return 1;
  return 0;
}

// Three-way comparison of two numbers; 2 when unordered.
static inline int num_cmp3(PyObj* a, PyObj* b) {
  if (a->kind != T_FLOAT && b->kind != T_FLOAT) {
    int64_t x = AS_INT(a)->v, y = AS_INT(b)->v;
    return x < y ? -1 : x > y;
  }
  if (a->kind == T_FLOAT && b->kind == T_FLOAT) {
    double x = AS_FLOAT(a)->v, y = AS_FLOAT(b)->v;
    if (x < y) return -1;
    if (x > y) return 1;
    if (x == y) return 0;
    return 2;
  }
  if (a->kind == T_FLOAT) {
    int c = cmp_int_double(AS_INT(b)->v, AS_FLOAT(a)->v);
    return c == 2 ? 2 : -c;
  }
  return cmp_int_double(AS_INT(a)->v, AS_FLOAT(b)->v);
}

static inline int row_holds(int c, int row) {
  switch (row) {
    case 0: return c < 0;
    case 1: return c <= 0;
    case 2: return c > 0;
    default: return c >= 0;
  }
}

static inline int depth_enter(Vm* vm) {
  if (vm->depth > kNativeDepthLimit) {
    py_raise(vm, exc_RecursionError, MSG_RECURSION);
    return -1;
  }
  vm->depth++;
  return 0;
}

static PyObj* call_special2(Vm* vm, PyObj* fn, PyObj* self, PyObj* other) {
  PyObj* argv[2] = {self, other};
  return py_call(vm, fn, 2, argv, nullptr);
}

// ---------------------------------------------------------------------------
// Truth

int py_truth(Vm* vm, PyObj* obj) {
  switch (obj->kind) {
    case T_NONE: return 0;
    case T_BOOL: return obj == py_True;
    case T_INT: return AS_INT(obj)->v != 0;
    case T_FLOAT: return AS_FLOAT(obj)->v != 0.0;
    case T_STR:
    case T_BYTES: return AS_STR(obj)->len != 0;
    case T_TUPLE: return AS_TUPLE(obj)->len != 0;
    case T_LIST: return AS_LIST(obj)->len != 0;
    case T_DICT:
    case T_SET:
    case T_FROZENSET: return AS_DICT(obj)->t.used != 0;
    case T_RANGE: {
      PyRange* r = AS_RANGE(obj);
      return r->step > 0 ? r->start < r->stop : r->stop < r->start;
    }
    case T_INSTANCE: break;
    default: return 1;
  }
  PyObj* cls = AS_INST(obj)->cls;
  bool is_bool = true;
  PyObj* fn = class_special(cls, SP_BOOL);
  if (!fn) {
    fn = class_special(cls, SP_LEN);
    is_bool = false;
  }
  if (!fn) return 1;
  PyObj* argv[1] = {obj};
  PyObj* r = py_call(vm, fn, 1, argv, nullptr);
  if (!r) return -1;
  // Only a number is accepted back: taking the truth of an arbitrary result
  // again would loop for ever on a __bool__ that returns self.
  if (r->kind == T_BOOL || r->kind == T_INT) {
    if (!is_bool && AS_INT(r)->v < 0) {
      py_raise(vm, exc_ValueError, "__len__() should return >= 0");
      return -1;
    }
    return AS_INT(r)->v != 0;
  }
  if (is_bool)
    py_raise(vm, exc_TypeError, "__bool__ should return bool, returned %s", py_typename(r));
  else
    py_raise(vm, exc_TypeError, "__len__ must return int");
  return -1;
}

// ---------------------------------------------------------------------------
// Equality

static inline uint64_t seq_len(PyObj* o) {
  return o->kind == T_LIST ? AS_LIST(o)->len : AS_TUPLE(o)->len;
}
static inline PyObj* seq_item(PyObj* o, uint64_t i) {
  return o->kind == T_LIST ? AS_LIST(o)->items[i] : AS_TUPLE(o)->items[i];
}

// Walks the common prefix of two sequences of one kind. Returns 1 with *at
// set to the first index whose items differ, 0 when the prefix is equal
// (*at = the shorter length), -1 on failure.
static int seq_first_diff(Vm* vm, PyObj* a, PyObj* b, uint64_t* at) {
  for (uint64_t i = 0;; i++) {
    if (i >= seq_len(a) || i >= seq_len(b)) {
      *at = i;
      return 0;
    }
    PyObj* x = seq_item(a, i);
    PyObj* y = seq_item(b, i);
    if (x == y && x->kind != T_FLOAT) continue;
    // Sort keys are mostly ints and strings: decide those here, as py_eq would.
    if (x->kind == y->kind && (x->kind == T_INT || x->kind == T_STR)) {
      bool same = x->kind == T_INT
                      ? AS_INT(x)->v == AS_INT(y)->v
                      : AS_STR(x)->len == AS_STR(y)->len &&
                            memcmp(AS_STR(x)->data, AS_STR(y)->data, AS_STR(x)->len) == 0;
      if (same) continue;
      *at = i;
      return 1;
    }
    int e = py_eq(vm, x, y);
    if (e < 0) return -1;
    if (e == 0) {
      *at = i;
      return 1;
    }
  }
}

static int seq_eq(Vm* vm, PyObj* a, PyObj* b) {
  if (seq_len(a) != seq_len(b)) return 0;
  if (depth_enter(vm) < 0) return -1;
  uint64_t at;
  int r = seq_first_diff(vm, a, b, &at);
  vm->depth--;
  if (r < 0) return -1;
  if (r == 1) return 0;
  return seq_len(a) == seq_len(b);
}

// f(key, value) for the entries of a table in order while it gives 1,
// one nesting level deeper: 1, or the first 0 or -1.
template <class F>
static int all_entries(Vm* vm, PyObj* a, F f) {
  if (depth_enter(vm) < 0) return -1;
  uint64_t pos = 0;
  PyObj *k, *v;
  int result = 1;
  while (dict_next(a, &pos, &k, &v)) {
    int r = f(k, v);
    if (r <= 0) {
      result = r;
      break;
    }
  }
  vm->depth--;
  return result;
}

static int dict_eq(Vm* vm, PyObj* a, PyObj* b) {
  if (AS_DICT(a)->t.used != AS_DICT(b)->t.used) return 0;
  return all_entries(vm, a, [vm, b](PyObj* k, PyObj* v) {
    PyObj* w = dict_get(vm, b, k);
    if (!w) return vm->exc ? -1 : 0;
    return py_eq(vm, v, w);
  });
}

// Every element of a is in b (a set or frozenset): 1, 0 or -1.
static int set_subset(Vm* vm, PyObj* a, PyObj* b) {
  return all_entries(vm, a, [vm, b](PyObj* k, PyObj*) { return set_has(vm, b, k); });
}

static inline bool is_setkind(const PyObj* o) { return o->kind == T_SET || o->kind == T_FROZENSET; }

static int instance_eq(Vm* vm, PyObj* a, PyObj* b) {
  bool left = a->kind == T_INSTANCE;
  PyObj* x = left ? a : b;
  PyObj* y = left ? b : a;
  PyObj* fn = class_special(AS_INST(x)->cls, SP_EQ);
  if (fn) {
    PyObj* r = call_special2(vm, fn, x, y);
    if (!r) return -1;
    if (r != py_NotImplemented) return py_truth(vm, r);
  }
  if (!left) return 0;
  if (b->kind != T_INSTANCE) return 0;
  fn = class_special(AS_INST(b)->cls, SP_EQ);
  if (!fn) return 0;
  PyObj* r = call_special2(vm, fn, b, a);
  if (!r) return -1;
  if (r == py_NotImplemented) return 0;
  return py_truth(vm, r);
}

int py_eq(Vm* vm, PyObj* a, PyObj* b) {
  if (a == b) return a->kind != T_FLOAT || !std::isnan(AS_FLOAT(a)->v);
  if (is_num(a) && is_num(b)) return num_cmp3(a, b) == 0;
  if (a->kind == T_INSTANCE || b->kind == T_INSTANCE) return instance_eq(vm, a, b);
  if (a->kind != b->kind) {
    if (is_setkind(a) && is_setkind(b)) {
      if (AS_DICT(a)->t.used != AS_DICT(b)->t.used) return 0;
      return set_subset(vm, a, b);
    }
    return 0;
  }
  switch (a->kind) {
    case T_STR:
    case T_BYTES:
      return AS_STR(a)->len == AS_STR(b)->len &&
             memcmp(AS_STR(a)->data, AS_STR(b)->data, AS_STR(a)->len) == 0;
    case T_TUPLE:
    case T_LIST: return seq_eq(vm, a, b);
    case T_DICT: return dict_eq(vm, a, b);
    case T_SET:
    case T_FROZENSET:
      if (AS_DICT(a)->t.used != AS_DICT(b)->t.used) return 0;
      return set_subset(vm, a, b);
    case T_BUILTIN:
      return AS_BUILTIN(a)->fn == AS_BUILTIN(b)->fn && AS_BUILTIN(a)->self == AS_BUILTIN(b)->self;
    case T_METHOD:
      return AS_METHOD(a)->self == AS_METHOD(b)->self && AS_METHOD(a)->func == AS_METHOD(b)->func;
    case T_RANGE:
      return AS_RANGE(a)->start == AS_RANGE(b)->start && AS_RANGE(a)->stop == AS_RANGE(b)->stop &&
             AS_RANGE(a)->step == AS_RANGE(b)->step;
    default: return 0;
  }
}

// ---------------------------------------------------------------------------
// Ordering

static int cmp_unsupported(Vm* vm, PyObj* a, PyObj* b, int row) {
  py_raise(vm, exc_TypeError, "'%s' not supported between instances of '%s' and '%s'",
           cmp_syms[row], py_typename(a), py_typename(b));
  return -1;
}

// Rich comparison through special methods. A method that answers
// NotImplemented declines: the reflected method gets its turn, then the
// TypeError, as if neither existed.
static int cmp_special(Vm* vm, PyObj* a, PyObj* b, int row) {
  if (a->kind == T_INSTANCE) {
    PyObj* fn = class_special(AS_INST(a)->cls, SP_LT + row);
    if (fn) {
      PyObj* r = call_special2(vm, fn, a, b);
      if (!r) return -1;
      if (r != py_NotImplemented) return py_truth(vm, r);
    }
  }
  if (b->kind == T_INSTANCE) {
    PyObj* fn = class_special(AS_INST(b)->cls, SP_LT + cmp_swap[row]);
    if (fn) {
      PyObj* r = call_special2(vm, fn, b, a);
      if (!r) return -1;
      if (r != py_NotImplemented) return py_truth(vm, r);
    }
  }
  return cmp_unsupported(vm, a, b, row);
}

int py_cmp(Vm* vm, PyObj* a, PyObj* b, int row) {
  if (row < 0 || row > 3) {
    py_raise(vm, exc_RuntimeError, MSG_MALFORMED, "comparison");
    return -1;
  }
  for (;;) {
    if (is_num(a) && is_num(b)) {
      int c = num_cmp3(a, b);
      return c == 2 ? 0 : row_holds(c, row);
    }
    if ((a->kind == T_STR || a->kind == T_BYTES) && a->kind == b->kind) {
      uint64_t la = AS_STR(a)->len, lb = AS_STR(b)->len;
      int c = memcmp(AS_STR(a)->data, AS_STR(b)->data, la < lb ? la : lb);
      if (c == 0) c = la < lb ? -1 : la > lb;
      return row_holds(c, row);
    }
    if ((a->kind == T_TUPLE || a->kind == T_LIST) && a->kind == b->kind) {
      uint64_t at;
      int r = seq_first_diff(vm, a, b, &at);
      if (r < 0) return -1;
      if (r == 1 && at < seq_len(a) && at < seq_len(b)) {
        // Continue with the first differing pair in this same loop, so deep
        // nesting does not deepen the native stack.
        PyObj* x = seq_item(a, at);
        PyObj* y = seq_item(b, at);
        a = x;
        b = y;
        continue;
      }
      uint64_t la = seq_len(a), lb = seq_len(b);
      return row_holds(la < lb ? -1 : la > lb, row);
    }
    if (is_setkind(a) && is_setkind(b)) {
      PyObj* sub = row < 2 ? a : b;
      PyObj* sup = row < 2 ? b : a;
      uint64_t ns = AS_DICT(sub)->t.used, np = AS_DICT(sup)->t.used;
      if (ns > np) return 0;
      int r = set_subset(vm, sub, sup);
      if (r <= 0) return r;
      if (row == 1 || row == 3) return 1;
      return AS_DICT(sub)->t.used < AS_DICT(sup)->t.used;
    }
    if (a->kind == T_INSTANCE || b->kind == T_INSTANCE) return cmp_special(vm, a, b, row);
    return cmp_unsupported(vm, a, b, row);
  }
}
