// Binary operators. Integers are exact signed 64-bit values: any result that
// does not fit raises OverflowError. The int and float paths come first and
// stay branch-light: they are what game code spends its time in.
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "vm/numops.h"
#include "vm/special.h"
#include "vm/strings.h"
#include "vm/vm.h"

// Indexed directly by operator code, so the order must match the OPC_ constants. py_binop rejects
// codes above OPC_MATMUL, which keeps every lookup inside the 13 entries.
static const char* const op_sym[13] = {"+",  "-",  "*", "/", "//", "%", "**",
                                       "<<", ">>", "|", "^", "&",  "@"};

static const uint64_t STR_REPEAT_LIMIT = kStrBytesLimit;
static const uint64_t SEQ_REPEAT_LIMIT = kSeqItemsLimit;

// Returns 0 when the size is acceptable, or -1 with MemoryError raised. A size equal to the limit
// still passes.
int py_str_size_ok(Vm* vm, uint64_t bytes) {
  if (bytes <= kStrBytesLimit) return 0;
  py_raise(vm, exc_MemoryError, "string too large");
  return -1;
}

int py_seq_size_ok(Vm* vm, uint64_t items) {
  if (items <= kSeqItemsLimit) return 0;
  py_raise(vm, exc_MemoryError, "sequence too large");
  return -1;
}

static PyObj* overflow(Vm* vm) { return py_raise(vm, exc_OverflowError, MSG_INT_OVERFLOW); }

static PyObj* unsupported(Vm* vm, int op, PyObj* a, PyObj* b) {
  return py_raise(vm, exc_TypeError, "unsupported operand type(s) for %s: '%s' and '%s'",
                  op_sym[op], py_typename(a), py_typename(b));
}

// A string or bytes object of len bytes, filled by the caller (ncp too).
// The text is written whole by every caller: not cleared first.
static PyStr* new_text(Vm* vm, uint8_t kind, uint64_t len) {
  return AS_STR(str_new_raw(vm, kind, len));
}

// ---------------------------------------------------------------------------
// Integers

// The error of an int operation int_arith declined; null for MatMult,
// which goes on to the special methods.
static PyObj* int_error(Vm* vm, int op, int64_t y) {
  switch (op) {
    // y is not looked at here, so int_arith must decline a true division only for a zero divisor.
    case OPC_DIV: return py_raise(vm, exc_ZeroDivisionError, "division by zero");
    case OPC_FLOORDIV:
    case OPC_MOD:
      // With a nonzero divisor the failure is one of range: the smallest int64 floor-divided by -1
      // would be 2^63, one past the largest value.
      if (y == 0) return py_raise(vm, exc_ZeroDivisionError, "integer division or modulo by zero");
      return overflow(vm);
    case OPC_LSHIFT:
    case OPC_RSHIFT:
      if (y < 0) return py_raise(vm, exc_ValueError, "negative shift count");
      return overflow(vm);
    case OPC_MATMUL: return nullptr;
    default: return overflow(vm);
  }
}

// Two ints can still give a float, as true division does, so is_float tells which field of r to
// wrap. A null result with no exception pending means MatMult; binop_slow checks vm->exc to tell
// that from a real error.
static PyObj* int_binop(Vm* vm, int op, int64_t x, int64_t y) {
  NumResult r;
  if (int_arith(op, x, y, &r)) return r.is_float ? py_float(vm, r.d) : py_int(vm, r.i);
  return int_error(vm, op, y);
}

// ---------------------------------------------------------------------------
// Floats (codes 0 to 6 only)

static PyObj* float_binop(Vm* vm, int op, double x, double y) {
  // The default branch below returns null without raising, so this relies on float_arith never
  // declining +, - or *.
  double r;
  if (float_arith(op, x, y, &r)) return py_float(vm, r);
  switch (op) {
    case OPC_DIV: return py_raise(vm, exc_ZeroDivisionError, "float division by zero");
    case OPC_FLOORDIV: return py_raise(vm, exc_ZeroDivisionError, "float floor division by zero");
    case OPC_MOD: return py_raise(vm, exc_ZeroDivisionError, "float modulo");
    case OPC_POW:
      return py_raise(vm, exc_ZeroDivisionError, "0.0 cannot be raised to a negative power");
    default: return nullptr;
  }
}

// ---------------------------------------------------------------------------
// Strings and sequences

PyObj* str_concat(Vm* vm, PyObj* a, PyObj* b) {
  uint64_t la = AS_STR(a)->len, lb = AS_STR(b)->len;
  // Strings are immutable: joining an empty one gives the other itself.
  if (lb == 0) return a;
  if (la == 0) return b;
  // An unsigned sum smaller than one of its parts has wrapped. Without this test the buffer would
  // be too short for the two copies below.
  if (la + lb < la) oom();
  PyStr* s = new_text(vm, T_STR, la + lb);
  memcpy(s->data, AS_STR(a)->data, la);
  memcpy(s->data + la, AS_STR(b)->data, lb);
  // Continuation bytes never straddle the join, so the counts add up.
  s->ncp = AS_STR(a)->ncp + AS_STR(b)->ncp;
  return &s->h;
}

static PyObj* bytes_concat(Vm* vm, PyObj* a, PyObj* b) {
  uint64_t la = AS_STR(a)->len, lb = AS_STR(b)->len;
  if (la + lb < la) oom();
  PyStr* s = new_text(vm, T_BYTES, la + lb);
  memcpy(s->data, AS_STR(a)->data, la);
  memcpy(s->data + la, AS_STR(b)->data, lb);
  // Bytes may hold any values, so a multi-byte sequence can be split across the join and the two
  // counts need not add up; the joined data is counted afresh.
  s->ncp = utf8_count(s->data, la + lb);
  return &s->h;
}

// Returns a list with room for cap items but a length still 0. The caller copies the items in and
// sets len last, so no unwritten slot is ever counted as an element.
static PyObj* new_list_cap(Vm* vm, uint64_t cap) {
  PyObj* l = py_list(vm, 0, nullptr);
  if (cap > AS_LIST(l)->cap) {
    // Guards the multiplication below: a wrapped byte count would allocate far less than cap
    // slots.
    if (cap > SIZE_MAX / sizeof(PyObj*)) oom();
    AS_LIST(l)->items =
        static_cast<PyObj**>(py_arr_realloc(AS_LIST(l)->items, cap * sizeof(PyObj*)));
    AS_LIST(l)->cap = cap;
  }
  return l;
}

// seq must be a str, bytes, tuple or list: whatever is not one of the first three is read as a
// list. Zero and negative counts give an empty object of the same kind.
PyObj* repeat_seq(Vm* vm, PyObj* seq, int64_t count) {
  uint8_t kind = seq->kind;
  if (kind == T_STR || kind == T_BYTES) {
    uint64_t n = AS_STR(seq)->len;
    if (count <= 0 || n == 0) return kind == T_STR ? py_strn(vm, "", 0) : py_bytesn(vm, "", 0);
    uint64_t c = static_cast<uint64_t>(count);
    // Dividing the limit avoids computing n * c before it is known to fit. With a limit of 10 and
    // n = 3 the quotient is 3, so c = 3 passes (9 bytes) and c = 4 is refused (12 bytes).
    if (c > STR_REPEAT_LIMIT / n) return py_raise(vm, exc_MemoryError, "string too large");
    uint64_t total = n * c;
    PyStr* s = new_text(vm, kind, total);
    memcpy(s->data, AS_STR(seq)->data, n);
    // Doubling copies: log2(count) memcpy calls.
    uint64_t done = n;
    // Each pass copies the part already written, cut to what is left. For n = 3 and c = 5, done
    // goes 3, 6, 12, 15. Since k never exceeds done, source and destination do not overlap, as
    // memcpy requires.
    while (done < total) {
      uint64_t k = done < total - done ? done : total - done;
      memcpy(s->data + done, s->data, k);
      done += k;
    }
    // Whole strings repeat whole characters, so the count just multiplies; for bytes, the end of
    // one copy and the start of the next may form a sequence together.
    s->ncp = kind == T_STR ? AS_STR(seq)->ncp * c : utf8_count(s->data, total);
    return &s->h;
  }
  uint64_t n = kind == T_TUPLE ? AS_TUPLE(seq)->len : AS_LIST(seq)->len;
  if (count <= 0 || n == 0)
    return kind == T_TUPLE ? py_tuple(vm, 0, nullptr) : py_list(vm, 0, nullptr);
  uint64_t c = static_cast<uint64_t>(count);
  if (c > SEQ_REPEAT_LIMIT / n) return py_raise(vm, exc_MemoryError, "sequence too large");
  uint64_t total = n * c;
  if (kind == T_TUPLE) {
    PyObj* t = py_tuple_new(vm, total);
    // n is nonzero here and total is a multiple of it, so the last copy ends exactly at total.
    // Only pointers are copied: every repetition refers to the same elements.
    for (uint64_t k = 0; k < total; k += n)
      memcpy(AS_TUPLE(t)->items + k, AS_TUPLE(seq)->items, n * sizeof(PyObj*));
    return t;
  }
  PyObj* l = new_list_cap(vm, total);
  PyObj** dst = AS_LIST(l)->items;
  for (uint64_t k = 0; k < total; k += n) memcpy(dst + k, AS_LIST(seq)->items, n * sizeof(PyObj*));
  AS_LIST(l)->len = total;
  return l;
}

// Both operands must be of the same kind, since only a's kind is tested; binop_slow checks that
// before calling.
static PyObj* seq_concat(Vm* vm, PyObj* a, PyObj* b) {
  if (a->kind == T_TUPLE) {
    uint64_t la = AS_TUPLE(a)->len, lb = AS_TUPLE(b)->len;
    PyObj* t = py_tuple_new(vm, la + lb);
    memcpy(AS_TUPLE(t)->items, AS_TUPLE(a)->items, la * sizeof(PyObj*));
    memcpy(AS_TUPLE(t)->items + la, AS_TUPLE(b)->items, lb * sizeof(PyObj*));
    return t;
  }
  uint64_t la = AS_LIST(a)->len, lb = AS_LIST(b)->len;
  PyObj* l = new_list_cap(vm, la + lb);
  // Re-read the sources: a and b may be the same list.
  memcpy(AS_LIST(l)->items, AS_LIST(a)->items, la * sizeof(PyObj*));
  memcpy(AS_LIST(l)->items + la, AS_LIST(b)->items, lb * sizeof(PyObj*));
  AS_LIST(l)->len = la + lb;
  return l;
}

// ---------------------------------------------------------------------------
// Sets and dicts

static PyObj* set_binop(Vm* vm, int op, PyObj* a, PyObj* b) {
  // The result takes the left operand's kind: a set combined with a frozenset gives a set, and the
  // reverse gives a frozenset.
  PyObj* r = py_set(vm, a->kind);
  uint64_t pos = 0;
  PyObj* k;
  if (op == OPC_OR) {
    while (dict_next(a, &pos, &k, nullptr))
      if (set_add(vm, r, k) < 0) return nullptr;
    pos = 0;
    while (dict_next(b, &pos, &k, nullptr))
      if (set_add(vm, r, k) < 0) return nullptr;
    return r;
  }
  // -, &, and the first half of ^: left elements filtered by membership.
  bool keep_if_in = op == OPC_AND;
  // For {1, 2, 3} and {2, 3, 4}, & keeps 2 and 3, while - keeps 1. ^ also keeps 1 here and gains 4
  // from the second loop.
  while (dict_next(a, &pos, &k, nullptr)) {
    // The error result must be tested first: -1 is not 1, so - and ^ would otherwise take a failed
    // lookup for an absent element and add it.
    int h = set_has(vm, b, k);
    if (h < 0) return nullptr;
    if ((h == 1) == keep_if_in && set_add(vm, r, k) < 0) return nullptr;
  }
  if (op == OPC_XOR) {
    pos = 0;
    while (dict_next(b, &pos, &k, nullptr)) {
      int h = set_has(vm, a, k);
      if (h < 0) return nullptr;
      if (h == 0 && set_add(vm, r, k) < 0) return nullptr;
    }
  }
  return r;
}

// b is stored after a, so its value wins for a key in both: {1: x, 2: y} | {2: z} maps 2 to z.
// Neither operand is changed.
static PyObj* dict_merge(Vm* vm, PyObj* a, PyObj* b) {
  PyObj* r = py_dict(vm);
  uint64_t pos = 0;
  PyObj *k, *v;
  while (dict_next(a, &pos, &k, &v))
    if (dict_set(vm, r, k, v) < 0) return nullptr;
  pos = 0;
  while (dict_next(b, &pos, &k, &v))
    if (dict_set(vm, r, k, v) < 0) return nullptr;
  return r;
}

// ---------------------------------------------------------------------------
// Special methods

// 1 with *out set when a method answered, 0 when none did, -1 on failure.
static int try_special(Vm* vm, int op, PyObj* a, PyObj* b, PyObj** out) {
  // The left operand's method goes first. SP_OP + op works only while the special method ids
  // follow the order of the operator codes, and the same holds for SP_ROP.
  if (a->kind == T_INSTANCE) {
    PyObj* fn = class_special(AS_INST(a)->cls, SP_OP + op);
    if (fn) {
      PyObj* argv[2] = {a, b};
      PyObj* r = py_call(vm, fn, 2, argv, nullptr);
      if (!r) return -1;
      // NotImplemented is not a failure: control falls through to the right operand. A null result
      // is one, and ends the search at once.
      if (r != py_NotImplemented) {
        *out = r;
        return 1;
      }
    }
  }
  if (b->kind == T_INSTANCE) {
    PyObj* fn = class_special(AS_INST(b)->cls, SP_ROP + op);
    if (fn) {
      // The reflected method gets its own instance first, so for 2 - obj it is called with (obj,
      // 2).
      PyObj* argv[2] = {b, a};
      PyObj* r = py_call(vm, fn, 2, argv, nullptr);
      if (!r) return -1;
      if (r != py_NotImplemented) {
        *out = r;
        return 1;
      }
    }
  }
  return 0;
}

static inline bool is_textseq(uint8_t k) {
  return k == T_STR || k == T_BYTES || k == T_TUPLE || k == T_LIST;
}
static inline bool is_setkind(uint8_t k) { return k == T_SET || k == T_FROZENSET; }

// Everything but two plain ints and two plain floats.
static PyObj* binop_slow(Vm* vm, int op, PyObj* a, PyObj* b) {
  uint8_t ka = a->kind, kb = b->kind;
  bool ia = ka == T_INT || ka == T_BOOL, ib = kb == T_INT || kb == T_BOOL;
  if (ia && ib) {
    // Two bools stay bool under |, ^ and &, so True ^ True is False. Other operators, or a bool
    // with an int, use the integer path: True + True is 2. The range test needs the three codes to
    // be adjacent.
    if (ka == T_BOOL && kb == T_BOOL && op >= OPC_OR && op <= OPC_AND) {
      int64_t x = AS_INT(a)->v, y = AS_INT(b)->v;
      int64_t r = op == OPC_OR ? (x | y) : op == OPC_XOR ? (x ^ y) : (x & y);
      return py_bool(r);
    }
    PyObj* r = int_binop(vm, op, AS_INT(a)->v, AS_INT(b)->v);
    // Null without an exception is MatMult. Neither operand is an instance here, so there are no
    // special methods to try.
    if (r || vm->exc) return r;
    return unsupported(vm, op, a, b);
  }
  bool fa = ka == T_FLOAT, fb = kb == T_FLOAT;
  // At least one side is a float, as int pairs have returned above. Shifts, bit operators and
  // MatMult are kept out because float_arith takes codes up to OPC_POW only; they end in the
  // TypeError unless the other checks claim them.
  if ((fa || ia) && (fb || ib) && op <= OPC_POW) {
    double x = fa ? AS_FLOAT(a)->v : static_cast<double>(AS_INT(a)->v);
    double y = fb ? AS_FLOAT(b)->v : static_cast<double>(AS_INT(b)->v);
    return float_binop(vm, op, x, y);
  }
  // An instance on the left skips the built-in rules and goes straight to its special methods.
  if (ka != T_INSTANCE) {
    if (op == OPC_ADD && ka == kb) {
      if (ka == T_STR) return str_concat(vm, a, b);
      if (ka == T_BYTES) return bytes_concat(vm, a, b);
      if (ka == T_TUPLE || ka == T_LIST) return seq_concat(vm, a, b);
    } else if (op == OPC_MUL) {
      // The count may stand on either side and may be a bool: True * "ab" gives "ab".
      if (is_textseq(ka) && ib) return repeat_seq(vm, a, AS_INT(b)->v);
      if (ia && is_textseq(kb)) return repeat_seq(vm, b, AS_INT(a)->v);
    } else if (op == OPC_MOD && ka == T_STR) {
      // A string on the left of % formats whatever b is, so a reflected method of b is not
      // consulted.
      return str_format_percent(vm, a, b);
    }
    if (op == OPC_OR && ka == T_DICT && kb == T_DICT) return dict_merge(vm, a, b);
    if (is_setkind(ka) && is_setkind(kb) &&
        (op == OPC_SUB || op == OPC_OR || op == OPC_XOR || op == OPC_AND))
      return set_binop(vm, op, a, b);
  }
  PyObj* out = nullptr;
  // Reached when no built-in rule matched, for example a list plus a tuple, which then ends as
  // unsupported.
  int s = try_special(vm, op, a, b, &out);
  if (s < 0) return nullptr;
  if (s > 0) return out;
  return unsupported(vm, op, a, b);
}

PyObj* py_binop(Vm* vm, int op, PyObj* a, PyObj* b) {
  // The cast turns a negative code into a huge one, so a single comparison rejects both ends of
  // the range before op is used as an index.
  if (static_cast<unsigned>(op) > OPC_MATMUL)
    return py_raise(vm, exc_RuntimeError, MSG_MALFORMED, "operator");
  if (a->kind == T_INT && b->kind == T_INT) {
    int64_t x = AS_INT(a)->v, y = AS_INT(b)->v;
    // The three commonest operators inline; the rest share int_binop.
    int64_t r;
    // r holds a result only when the helper returns true; on false the exact value did not fit and
    // r must not be used.
    switch (op) {
      case OPC_ADD: return int_add(x, y, &r) ? py_int(vm, r) : overflow(vm);
      case OPC_SUB: return int_sub(x, y, &r) ? py_int(vm, r) : overflow(vm);
      case OPC_MUL: return int_mul(x, y, &r) ? py_int(vm, r) : overflow(vm);
      default: break;
    }
    // Two ints under MatMult leave this chain and get their TypeError from binop_slow.
    if (op != OPC_MATMUL) return int_binop(vm, op, x, y);
  } else if (a->kind == T_FLOAT && b->kind == T_FLOAT && op <= OPC_POW) {
    return float_binop(vm, op, AS_FLOAT(a)->v, AS_FLOAT(b)->v);
  } else if (a->kind == T_STR && b->kind == T_STR && op == OPC_ADD) {
    // Text building: straight to the copy, past the operator dispatch.
    return str_concat(vm, a, b);
  }
  return binop_slow(vm, op, a, b);
}
