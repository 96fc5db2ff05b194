// The built-in namespace: the built-in functions (thin wrappers over the
// object protocol), the classes under their script names, the constants, and
// the methods that built-in classes offer unbound. Functions that would reach
// outside the game exist but always fail: scripts run in a sandbox.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "vm/builtins.h"
#include "vm/config.h"
#include "vm/numops.h"
#include "vm/strings.h"

// Stays null until py_builtins_init creates the single instance, roots it and binds it to its
// script name. The b_ functions below share one calling shape: positional arguments in argv,
// keywords in kwargs, and a null return when they fail with an exception pending in vm.
PyObj* py_NotImplemented;

// Returns the name itself, which the callers use only as a success flag; null means a TypeError is
// pending. They chain it with || after the argument count check, so argv[1] is read only once it
// is known to exist.
static PyObj* require_name(Vm* vm, PyObj* name) {
  if (!is_str(name)) return py_raise(vm, exc_TypeError, "attribute name must be string");
  return name;
}

// ---------------------------------------------------------------------------
// Output and attributes

static PyObj* b_print(Vm* vm, PyObj* self, int32_t argc, PyObj** argv, PyObj* kwargs) {
  PyObj* sep = kw_get(vm, kwargs, "sep");
  PyObj* end = kw_get(vm, kwargs, "end");
  // Anything but a string, None included, counts as not given: a blank then separates the items
  // and a newline ends the line.
  if (!is_str(sep)) sep = nullptr;
  if (!is_str(end)) end = nullptr;
  // The whole line is built first: nothing is written when a conversion fails.
  StrBuf sb{};
  for (int32_t i = 0; i < argc; i++) {
    PyObj* s = py_tostr(vm, argv[i]);
    // The buffer belongs to this function, so the failure path has to free it just as the normal
    // end does.
    if (!s) {
      sb_free(&sb);
      return nullptr;
    }
    if (i > 0) {
      if (sep)
        sb_put(&sb, str_data(sep), str_len(sep));
      else
        sb_putc(&sb, ' ');
    }
    sb_put(&sb, str_data(s), str_len(s));
  }
  if (py_print_hook) {
    // With no arguments nothing was put in the buffer and its data may still be null, so the hook
    // gets an empty string instead. The text and the ending reach the hook as two separate calls.
    py_print_hook(sb.data ? sb.data : "", sb.len);
    if (end)
      py_print_hook(str_data(end), str_len(end));
    else
      py_print_hook("\n", 1);
  }
  sb_free(&sb);
  return py_None;
}

// The shortcut also tests argc, so a wrong argument count skips it and reaches py_argcheck, which
// raises. Kinds without a case, script instances among them, go on to py_len_obj.
static PyObj* b_len(Vm* vm, PyObj* self, int32_t argc, PyObj** argv, PyObj* kwargs) {
  if (argc == 1 && !no_shortcuts()) {
    // The sizes stored in the object, without the calls.
    PyObj* o = argv[0];
    switch (o->kind) {
      // A string's length is ncp and not str_len, which counts the bytes of the UTF-8 text.
      case T_STR: return py_int(vm, static_cast<int64_t>(AS_STR(o)->ncp));
      case T_TUPLE: return py_int(vm, static_cast<int64_t>(AS_TUPLE(o)->len));
      case T_LIST: return py_int(vm, static_cast<int64_t>(AS_LIST(o)->len));
      case T_DICT: return py_int(vm, static_cast<int64_t>(AS_DICT(o)->t.used));
      default: break;
    }
  }
  if (py_argcheck(vm, "len", argc, 1, 1) < 0) return nullptr;
  return py_len_obj(vm, argv[0]);
}

static PyObj* b_repr(Vm* vm, PyObj* self, int32_t argc, PyObj** argv, PyObj* kwargs) {
  if (py_argcheck(vm, "repr", argc, 1, 1) < 0) return nullptr;
  return py_repr(vm, argv[0]);
}

static PyObj* b_isinstance(Vm* vm, PyObj* self, int32_t argc, PyObj** argv, PyObj* kwargs) {
  if (py_argcheck(vm, "isinstance", argc, 2, 2) < 0) return nullptr;
  int r = py_isinstance(vm, argv[0], argv[1]);
  // The answer is three-way: negative means an exception is pending and must become null, while 0
  // and 1 become the script's False and True.
  return r < 0 ? nullptr : py_bool(r);
}

static PyObj* b_issubclass(Vm* vm, PyObj* self, int32_t argc, PyObj** argv, PyObj* kwargs) {
  if (py_argcheck(vm, "issubclass", argc, 2, 2) < 0) return nullptr;
  PyObj* cls = argv[0];
  PyObj* info = argv[1];
  if (cls->kind != T_CLASS)
    return py_raise(vm, exc_TypeError, "issubclass() arg 1 must be a class");
  // Answered before py_issubclass is asked, so any class counts as a subclass of object whatever
  // its recorded bases are.
  if (info == cls_object) return py_True;
  if (info->kind == T_TUPLE) {
    for (uint64_t i = 0; i < AS_TUPLE(info)->len; i++)
      if (py_issubclass(cls, AS_TUPLE(info)->items[i])) return py_True;
    return py_False;
  }
  return py_bool(py_issubclass(cls, info));
}

static PyObj* b_getattr(Vm* vm, PyObj* self, int32_t argc, PyObj** argv, PyObj* kwargs) {
  if (py_argcheck(vm, "getattr", argc, 2, 3) < 0 || !require_name(vm, argv[1])) return nullptr;
  PyObj* v = py_getattr(vm, argv[0], argv[1]);
  // The default replaces only a missing attribute. Any other exception, such as one raised inside
  // a property, stays pending and goes to the caller; the one that is swallowed must be cleared,
  // or later code would see it as still pending.
  if (!v && argc == 3 && py_exc_matches(vm, exc_AttributeError)) {
    vm->exc = nullptr;
    return argv[2];
  }
  return v;
}

static PyObj* b_hasattr(Vm* vm, PyObj* self, int32_t argc, PyObj** argv, PyObj* kwargs) {
  if (py_argcheck(vm, "hasattr", argc, 2, 2) < 0 || !require_name(vm, argv[1])) return nullptr;
  PyObj* v = py_getattr(vm, argv[0], argv[1]);
  if (v) return py_True;
  if (!vm->exc) return py_True;  // a native getter that gave None without raising
  // Only AttributeError means that the attribute is absent; other exceptions pass through instead
  // of being reported as False.
  if (!py_exc_matches(vm, exc_AttributeError)) return nullptr;
  vm->exc = nullptr;
  return py_False;
}

static PyObj* b_setattr(Vm* vm, PyObj* self, int32_t argc, PyObj** argv, PyObj* kwargs) {
  if (py_argcheck(vm, "setattr", argc, 3, 3) < 0 || !require_name(vm, argv[1])) return nullptr;
  return py_setattr(vm, argv[0], argv[1], argv[2]) < 0 ? nullptr : py_None;
}

static PyObj* b_delattr(Vm* vm, PyObj* self, int32_t argc, PyObj** argv, PyObj* kwargs) {
  if (py_argcheck(vm, "delattr", argc, 2, 2) < 0 || !require_name(vm, argv[1])) return nullptr;
  return py_delattr(vm, argv[0], argv[1]) < 0 ? nullptr : py_None;
}

// ---------------------------------------------------------------------------
// Reductions

static PyObj* minmax(Vm* vm, int32_t argc, PyObj** argv, PyObj* kwargs, int row, const char* name) {
  PyObj* key = kw_get(vm, kwargs, "key");
  PyObj* dflt = kw_get(vm, kwargs, "default");
  if (key == py_None) key = nullptr;
  // Checked before the default is considered: a default stands in for an empty iterable, not for
  // missing arguments.
  if (argc == 0) return py_raise(vm, exc_TypeError, "%s expected at least 1 argument", name);
  PyObj* items;
  // A single argument is iterated for its items, while two or more are the items themselves. Only
  // the first form can therefore yield an empty list and reach the default below.
  if (argc == 1) {
    items = py_to_list(vm, argv[0]);
    if (!items) return nullptr;
  } else {
    items = py_list(vm, static_cast<uint64_t>(argc), argv);
  }
  PyList* l = AS_LIST(items);
  if (l->len == 0) {
    if (dflt) return dflt;
    return py_raise(vm, exc_ValueError, "%s() arg is an empty sequence", name);
  }
  PyObj* best = l->items[0];
  PyObj* best_key = best;
  // The key function runs once per item and its result is kept in best_key, so the comparisons use
  // keys while the item itself is returned.
  if (key && !(best_key = py_call(vm, key, 1, &best, nullptr))) return nullptr;
  const bool quick = !no_shortcuts();
  // The list is our own copy: a key function cannot change it.
  for (uint64_t i = 1; i < l->len; i++) {
    PyObj* item = l->items[i];
    PyObj* k = item;
    if (key && !(k = py_call(vm, key, 1, &item, nullptr))) return nullptr;
    // k > best is best < k for the keys the sort compares directly.
    int r = quick ? (row == 0 ? py_quick_lt(k, best_key) : py_quick_lt(best_key, k)) : -1;
    // A negative r has two meanings in turn. From the quick test it says undecided, and py_cmp is
    // asked; from py_cmp it says that the comparison raised.
    if (r < 0) r = py_cmp(vm, k, best_key, row);
    if (r < 0) return nullptr;
    // Both rows compare strictly, so among equal keys the first item wins: max over 1, True keeps
    // 1.
    if (r) {
      best = item;
      best_key = k;
    }
  }
  return best;
}

static PyObj* b_min(Vm* vm, PyObj* self, int32_t argc, PyObj** argv, PyObj* kwargs) {
  return minmax(vm, argc, argv, kwargs, 0, "min");
}

static PyObj* b_max(Vm* vm, PyObj* self, int32_t argc, PyObj** argv, PyObj* kwargs) {
  return minmax(vm, argc, argv, kwargs, 2, "max");
}

static PyObj* b_sum(Vm* vm, PyObj* self, int32_t argc, PyObj** argv, PyObj* kwargs) {
  if (py_argcheck(vm, "sum", argc, 1, 2) < 0) return nullptr;
  PyObj* acc = argc > 1 ? argv[1] : kw_get(vm, kwargs, "start");
  if (!acc) acc = py_int(vm, 0);
  PyObj* src = argv[0];
  uint64_t from = 0;
  // Only a start value of kind T_INT takes this path. Otherwise from stays 0 and the general loop
  // adds up all the items.
  if (acc->kind == T_INT && (src->kind == T_LIST || src->kind == T_TUPLE) && !no_shortcuts()) {
    // Ints of a list or tuple add up without an object per step; int + int
    // runs no script code, so the items read here are the ones a copy
    // taken first would hold. The rest (another kind, an overflow) goes on
    // the general way from there.
    PyObj** it = src->kind == T_LIST ? AS_LIST(src)->items : AS_TUPLE(src)->items;
    uint64_t n = src->kind == T_LIST ? AS_LIST(src)->len : AS_TUPLE(src)->len;
    int64_t total = AS_INT(acc)->v;
    // A bool ends this loop too, as its kind is T_BOOL. int_add writes to next and not to total,
    // so after an overflow total still holds the sum of the first from items.
    for (int64_t next; from < n && it[from]->kind == T_INT; from++) {
      if (!int_add(total, AS_INT(it[from])->v, &next)) break;
      total = next;
    }
    if (from == n) return py_int(vm, total);
    // Hands the partial sum to the general loop, which resumes at index from. For [1, 2, 0.5] the
    // fast loop stops with total 3 and from 2, and only 0.5 is left to add.
    if (from) acc = py_int(vm, total);
  }
  PyObj* items = py_to_list(vm, src);
  if (!items) return nullptr;
  for (uint64_t i = from; i < AS_LIST(items)->len; i++) {
    acc = py_binop(vm, 0, acc, AS_LIST(items)->items[i]);
    if (!acc) return nullptr;
  }
  return acc;
}

// Pulls items one at a time and stops at the first true one, so the rest of the iterator is left
// unconsumed. An empty iterable gives False.
static PyObj* b_any(Vm* vm, PyObj* self, int32_t argc, PyObj** argv, PyObj* kwargs) {
  if (py_argcheck(vm, "any", argc, 1, 1) < 0) return nullptr;
  PyObj* it = py_iter(vm, argv[0]);
  if (!it) return nullptr;
  for (;;) {
    PyObj* x = py_next(vm, it);
    // A null from py_next means either the end or an error; only vm->exc tells them apart.
    if (!x) return vm->exc ? nullptr : py_False;
    int t = py_truth(vm, x);
    if (t < 0) return nullptr;
    if (t) return py_True;
  }
}

// The mirror of b_any: it stops at the first false item, and an empty iterable gives True.
static PyObj* b_all(Vm* vm, PyObj* self, int32_t argc, PyObj** argv, PyObj* kwargs) {
  if (py_argcheck(vm, "all", argc, 1, 1) < 0) return nullptr;
  PyObj* it = py_iter(vm, argv[0]);
  if (!it) return nullptr;
  for (;;) {
    PyObj* x = py_next(vm, it);
    if (!x) return vm->exc ? nullptr : py_True;
    int t = py_truth(vm, x);
    if (t < 0) return nullptr;
    if (!t) return py_False;
  }
}

// ---------------------------------------------------------------------------
// Numbers

static PyObj* b_abs(Vm* vm, PyObj* self, int32_t argc, PyObj** argv, PyObj* kwargs) {
  if (py_argcheck(vm, "abs", argc, 1, 1) < 0) return nullptr;
  PyObj* x = argv[0];
  switch (x->kind) {
    case T_BOOL:
    case T_INT: {
      int64_t v = AS_INT(x)->v;
      // The magnitude of INT64_MIN is 2**63, one more than an int64 can hold, so it must be
      // refused before the negation below.
      if (v == INT64_MIN) return py_raise(vm, exc_OverflowError, MSG_INT_OVERFLOW);
      // A non-negative int is returned as it is, but a bool needs a new int object: abs(True) is
      // 1, not True.
      return v < 0 ? py_int(vm, -v) : (x->kind == T_INT ? x : py_int(vm, v));
    }
    case T_FLOAT: return py_float(vm, std::fabs(AS_FLOAT(x)->v));
    case T_INSTANCE: {
      PyObj* f = class_lookup_s(AS_INST(x)->cls, "__abs__");
      if (f) return py_call(vm, f, 1, &x, nullptr);
      break;
    }
    default: break;
  }
  return py_raise(vm, exc_TypeError, "bad operand type for abs(): '%s'", py_typename(x));
}

// v rounded to the nearest integer, halves to even (an exact rule: only a
// fractional part of exactly one half is a tie).
static double round_half_even(double v) {
  double r = std::round(v);  // halves away from zero
  // On a tie, halving first turns the choice into one between even numbers: 2.5 gives 2 *
  // round(1.25) = 2, and 3.5 gives 2 * round(1.75) = 4. The subtraction is exact, so no value
  // merely close to a half is taken for a tie.
  if (std::fabs(v - std::trunc(v)) == 0.5) r = 2.0 * std::round(v * 0.5);
  return r;
}

// round(int, ndigits < 0), exactly, as the decimal rounding of the integer.
static PyObj* round_int_neg(Vm* vm, int64_t x, int64_t nd) {
  // 10**19 exceeds every int64 magnitude by more than half: from 10**20 on
  // every value rounds to 0.
  if (nd < -19) return py_int(vm, 0);
  int k = static_cast<int>(-nd);
  // 128 bits are needed because k may be 19, and 10**19 does not fit in an int64.
  __int128 p = 1;
  for (int i = 0; i < k; i++) p *= 10;
  __int128 v = x;
  // Division truncates toward zero and the remainder takes the sign of v. That is why the test
  // below uses the magnitude ar and the correction steps away from zero.
  __int128 q = v / p, r = v % p;
  __int128 ar = r < 0 ? -r : r;
  // Rounds away from zero above one half, and on a tie only when q is odd. With p = 10, 25 has q =
  // 2 and stays at 20, while 35 has q = 3 and becomes 40.
  if (2 * ar > p || (2 * ar == p && (q & 1) != 0)) q += v < 0 ? -1 : 1;
  __int128 res = q * p;
  // Rounding up can leave the int64 range: 9 * 10**18 with nd = -19 becomes 10**19, which raises.
  if (res < INT64_MIN || res > INT64_MAX) return py_raise(vm, exc_OverflowError, MSG_INT_OVERFLOW);
  return py_int(vm, static_cast<int64_t>(res));
}

// round(float, ndigits < 0) from the exact decimal digits of the value,
// halves to even, then read back correctly rounded.
static PyObj* round_float_neg(Vm* vm, double x, int k) {
  double ax = std::fabs(x);
  double ip = std::trunc(ax);
  // The digits printed below cover only the integral part, so this flag is what remembers a
  // fraction. It can break a tie: 50.5 at k = 2 rounds up to 100, while 50.0 rounds to the even 0.
  bool frac = ax != ip;
  char digits[400];
  int len = snprintf(digits, sizeof digits, "%.0f", ip);  // exact: ip is integral
  if (len <= 0 || len >= static_cast<int>(sizeof digits)) return py_float(vm, x * 0.0);
  // For 1234 and k = 2 two digits are kept. At zero the first digit itself decides between 0 and
  // 10**k; below zero the value is less than a tenth of 10**k and rounds to 0.
  int keep = len - k;  // digits kept before the k rounded-off positions
  bool up = false;
  if (keep >= 0) {
    // The first digit rounded off, then whether anything non-zero follows
    // it (the fractional part included): a tie only when nothing does.
    char first = digits[keep];
    bool rest = frac;
    for (int i = keep + 1; i < len && !rest; i++) rest = digits[i] != '0';
    if (first > '5')
      up = true;
    else if (first == '5')
      up = rest || (keep > 0 && (digits[keep - 1] - '0') % 2 == 1);
  }
  char out[720];
  int n = 0;
  // The sign is written even before a zero, so a small negative value rounds to -0.0.
  if (std::signbit(x)) out[n++] = '-';
  if (keep <= 0) {
    out[n++] = up ? '1' : '0';
  } else {
    // Increment the kept digits in place, carrying leftwards.
    if (up) {
      // Nines turn to zeros until a smaller digit takes the carry; if none does, a leading 1 goes
      // out first. 996 with k = 1 keeps "99", which becomes "00" behind a 1, and the zero appended
      // later makes 1000.
      int i = keep - 1;
      while (i >= 0 && digits[i] == '9') digits[i--] = '0';
      if (i >= 0)
        digits[i]++;
      else
        out[n++] = '1';
    }
    memcpy(out + n, digits, static_cast<size_t>(keep));
    n += keep;
  }
  // Restores the magnitude with k zeros. A plain 0 result is left out, as it needs none.
  if (keep > 0 || up) {
    memset(out + n, '0', static_cast<size_t>(k));
    n += k;
  }
  out[n] = 0;
  double r = strtod(out, nullptr);
  // Rounding up can pass the largest double: 1.7e308 with k = 308 becomes 2e308, which reads back
  // as infinity.
  if (std::isinf(r)) return py_raise(vm, exc_OverflowError, "rounded value too large to represent");
  return py_float(vm, r);
}

// round(v, n) for the everyday cases without printing the decimal digits.
// v * 10**n is split exactly into y + e (y the rounded product, e its error,
// both exact), so the nearest integer of the exact product is known, and the
// result, that integer over 10**n, is the double nearest the decimal the
// general path prints. False when the preconditions do not hold.
static bool round_float_fast(double v, int n, double* out) {
  // Each entry is an exact double, as powers of ten are up to 10**22. The error term and the final
  // division both depend on that, and a larger n takes the printing path.
  static const double kPow10[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8,
                                  1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
  if (n >= static_cast<int>(sizeof kPow10 / sizeof kPow10[0])) return false;
  double p = kPow10[n];
  double y = v * p;
  // Written as a negated less-than so that a NaN or an infinite product is refused as well.
  if (!(std::fabs(y) < 4503599627370496.0)) return false;  // 2**52: y - r exact
  // fma rounds once, after the subtraction, so e is what the rounding of v * p lost. A plain v * p
  // - y could give 0 instead.
  double e = std::fma(v, p, -y);
  double r = std::nearbyint(y);  // ties to even
  // y can look like a tie when the exact product is not one, and the sign of e then decides. For
  // 2.675 and n = 2 the double lies slightly below its decimal, y rounds to 267.5 and r to 268; d
  // is -0.5 and e is negative, so r goes back to 267 and the result is 2.67.
  double d = y - r;
  if (d == 0.5 && e > 0)
    r += 1;
  else if (d == -0.5 && e < 0)
    r -= 1;
  *out = r / p;
  return true;
}

static PyObj* b_round(Vm* vm, PyObj* self, int32_t argc, PyObj** argv, PyObj* kwargs) {
  if (py_argcheck(vm, "round", argc, 1, 2) < 0) return nullptr;
  PyObj* x = argv[0];
  PyObj* nd = argc > 1 ? argv[1] : kw_get(vm, kwargs, "ndigits");
  if (nd == py_None) nd = nullptr;
  // The value's kind is judged before ndigits: round("a", "b") names str.
  if (!is_intlike(x) && x->kind != T_FLOAT)
    return py_raise(vm, exc_TypeError, "type %s doesn't define __round__", py_typename(x));
  if (nd && !is_intlike(nd)) return py_raise(vm, exc_TypeError, "ndigits must be an integer");
  if (is_intlike(x)) {
    // Digits after the point do not change an integer. A new int is built rather than returning x,
    // so that round(True) gives 1.
    if (!nd || AS_INT(nd)->v >= 0) return py_int(vm, AS_INT(x)->v);
    return round_int_neg(vm, AS_INT(x)->v, AS_INT(nd)->v);
  }
  double v = AS_FLOAT(x)->v;
  // Without ndigits the result is an int, so infinity and NaN have to raise; with ndigits it is a
  // float and they are returned unchanged below.
  if (!nd) {
    if (!std::isfinite(v)) return py_raise(vm, exc_ValueError, "cannot round non-finite float");
    double r = round_half_even(v);
    // The range test has to come before the cast, which is undefined in C++ for a double outside
    // the int64 range.
    if (!double_fits_i64(r)) return py_raise(vm, exc_OverflowError, MSG_INT_OVERFLOW);
    return py_int(vm, static_cast<int64_t>(r));
  }
  if (!std::isfinite(v)) return x;
  int64_t n = AS_INT(nd)->v;
  // Beyond these the result is the value itself, or a zero of its sign: a
  // double has no digit after 10**-323 nor before 10**308.
  if (n > 323) return x;
  if (n < -308) return py_float(vm, v * 0.0);
  if (n < 0) return round_float_neg(vm, v, static_cast<int>(-n));
  double r;
  // From here n lies between 0 and 323. The fast path declines n above 15 and large products, and
  // printing takes over.
  if (round_float_fast(v, static_cast<int>(n), &r)) return py_float(vm, r);
  // Large enough for any value that gets here: a sign, at most 309 integral digits, the point and
  // 323 decimals make 634 characters.
  char buf[720];
  int len = snprintf(buf, sizeof buf, "%.*f", static_cast<int>(n), v);
  if (len <= 0 || len >= static_cast<int>(sizeof buf)) return x;
  return py_float(vm, strtod(buf, nullptr));
}

// Built from two separate operators, so operands that define their own have both called, the
// quotient first. If the first fails, the second is not run.
static PyObj* b_divmod(Vm* vm, PyObj* self, int32_t argc, PyObj** argv, PyObj* kwargs) {
  if (py_argcheck(vm, "divmod", argc, 2, 2) < 0) return nullptr;
  PyObj* qr[2];
  if (!(qr[0] = py_binop(vm, 4, argv[0], argv[1]))) return nullptr;
  if (!(qr[1] = py_binop(vm, 5, argv[0], argv[1]))) return nullptr;
  return py_tuple(vm, 2, qr);
}

// The product of two 64-bit factors can need 128 bits, so it is widened before the remainder is
// taken.
static inline uint64_t mulmod(uint64_t a, uint64_t b, uint64_t m) {
  return static_cast<uint64_t>(static_cast<unsigned __int128>(a) * b % m);
}

static PyObj* b_pow(Vm* vm, PyObj* self, int32_t argc, PyObj** argv, PyObj* kwargs) {
  if (py_argcheck(vm, "pow", argc, 2, 3) < 0) return nullptr;
  if (argc == 2) return py_binop(vm, 6, argv[0], argv[1]);
  PyObj *b = argv[0], *e = argv[1], *m = argv[2];
  // The three-argument form takes only ints and bools, with an exponent of at least 0 and a
  // modulus other than 0, which would divide by zero below.
  if (!is_intlike(b) || !is_intlike(e) || !is_intlike(m) || AS_INT(e)->v < 0 || AS_INT(m)->v == 0)
    return py_raise(vm, exc_ValueError, "bad pow() arguments");
  int64_t mv = AS_INT(m)->v;
  // Works with the magnitude of the modulus. Negating in unsigned arithmetic is defined even for
  // INT64_MIN, where it gives 2**63.
  uint64_t mod = mv < 0 ? 0 - static_cast<uint64_t>(mv) : static_cast<uint64_t>(mv);
  int64_t bv = AS_INT(b)->v;
  uint64_t base;
  if (bv >= 0) {
    base = static_cast<uint64_t>(bv) % mod;
  } else {
    // Brings a negative base into 0..mod-1: -7 with mod 3 has r = 1 and becomes 2. When r is 0 the
    // base must be 0 too, since mod - 0 would lie outside the range.
    uint64_t r = (0 - static_cast<uint64_t>(bv)) % mod;
    base = r ? mod - r : 0;
  }
  uint64_t exp = static_cast<uint64_t>(AS_INT(e)->v);
  // The remainder matters for a modulus of 1 or -1, where the result must be 0 even if the
  // exponent is 0.
  uint64_t result = 1 % mod;
  // Squares the base once per exponent bit and multiplies it in where the bit is set. For 3, 5, 7:
  // result becomes 3, the base goes to 2 and then 4, and the last bit gives 12 % 7 = 5.
  while (exp) {
    if (exp & 1) result = mulmod(result, base, mod);
    exp >>= 1;
    if (exp) base = mulmod(base, base, mod);
  }
  // A negative modulus gives a result of its sign, as % does.
  if (mv < 0 && result) return py_int(vm, static_cast<int64_t>(result - mod));
  return py_int(vm, static_cast<int64_t>(result));
}

static PyObj* b_ord(Vm* vm, PyObj* self, int32_t argc, PyObj** argv, PyObj* kwargs) {
  if (py_argcheck(vm, "ord", argc, 1, 1) < 0) return nullptr;
  PyObj* x = argv[0];
  if (x->kind == T_STR && str_len(x) > 0) {
    uint32_t cp;
    size_t n = utf8_decode1(reinterpret_cast<const unsigned char*>(str_data(x)), str_len(x), &cp);
    // str_len counts bytes, so a string is a single character exactly when decoding the first one
    // uses up all of them. Longer strings fall through to the TypeError.
    if (n == str_len(x)) return py_int(vm, cp);
  } else if (x->kind == T_BYTES && str_len(x) == 1) {
    return py_int(vm, static_cast<unsigned char>(str_data(x)[0]));
  }
  return py_raise(vm, exc_TypeError, "ord() expected a character");
}

static PyObj* b_chr(Vm* vm, PyObj* self, int32_t argc, PyObj** argv, PyObj* kwargs) {
  if (py_argcheck(vm, "chr", argc, 1, 1) < 0) return nullptr;
  if (!is_intlike(argv[0])) return py_raise(vm, exc_TypeError, "an integer is required");
  // The unsigned cast turns negative values into huge ones, so the one comparison below refuses
  // both ends of the range.
  uint64_t v = static_cast<uint64_t>(AS_INT(argv[0])->v);
  if (v >= 0x110000) return py_raise(vm, exc_ValueError, "chr() arg not in range(0x110000)");
  char buf[4];
  size_t n = utf8_encode1(static_cast<uint32_t>(v), buf);
  return py_strn(vm, buf, n);
}

static PyObj* b_hex(Vm* vm, PyObj* self, int32_t argc, PyObj** argv, PyObj* kwargs) {
  if (py_argcheck(vm, "hex", argc, 1, 1) < 0) return nullptr;
  if (!is_intlike(argv[0])) return py_raise(vm, exc_TypeError, "an integer is required");
  int64_t v = AS_INT(argv[0])->v;
  // The sign is printed separately from the magnitude, which is formed in unsigned arithmetic so
  // that INT64_MIN gives -0x8000000000000000.
  if (v < 0)
    return py_strf(vm, "-0x%llx", static_cast<unsigned long long>(0 - static_cast<uint64_t>(v)));
  return py_strf(vm, "0x%llx", static_cast<unsigned long long>(v));
}

static PyObj* b_id(Vm* vm, PyObj* self, int32_t argc, PyObj** argv, PyObj* kwargs) {
  if (py_argcheck(vm, "id", argc, 1, 1) < 0) return nullptr;
  // The id is the object's address, so it identifies the object only while that object is alive.
  return py_int(vm, static_cast<int64_t>(reinterpret_cast<uintptr_t>(argv[0])));
}

static PyObj* b_hash(Vm* vm, PyObj* self, int32_t argc, PyObj** argv, PyObj* kwargs) {
  if (py_argcheck(vm, "hash", argc, 1, 1) < 0) return nullptr;
  uint64_t h;
  if (py_hash(vm, argv[0], &h) < 0) return nullptr;
  return py_int(vm, static_cast<int64_t>(h));
}

// ---------------------------------------------------------------------------
// Iteration

static PyObj* b_iter(Vm* vm, PyObj* self, int32_t argc, PyObj** argv, PyObj* kwargs) {
  if (py_argcheck(vm, "iter", argc, 1, 1) < 0) return nullptr;
  return py_iter(vm, argv[0]);
}

static PyObj* b_next(Vm* vm, PyObj* self, int32_t argc, PyObj** argv, PyObj* kwargs) {
  if (py_argcheck(vm, "next", argc, 1, 2) < 0) return nullptr;
  PyObj* x = py_next(vm, argv[0]);
  // Null without a pending exception means the iterator is exhausted. Only then does the default
  // apply, or StopIteration get raised; an error from the iterator passes through.
  if (x || vm->exc) return x;
  if (argc == 2) return argv[1];
  return py_raise(vm, exc_StopIteration, "%s", "");
}

static PyObj* b_callable(Vm* vm, PyObj* self, int32_t argc, PyObj** argv, PyObj* kwargs) {
  if (py_argcheck(vm, "callable", argc, 1, 1) < 0) return nullptr;
  PyObj* x = argv[0];
  switch (x->kind) {
    case T_FUNCTION:
    case T_BUILTIN:
    case T_METHOD:
    case T_CLASS: return py_True;
    // Looks in the class and not in the instance's own dict, so a __call__ stored on the instance
    // does not count.
    case T_INSTANCE: return py_bool(class_lookup_s(AS_INST(x)->cls, "__call__") != nullptr);
    default: return py_False;
  }
}

static PyObj* b_sorted(Vm* vm, PyObj* self, int32_t argc, PyObj** argv, PyObj* kwargs) {
  if (py_argcheck(vm, "sorted", argc, 1, 1) < 0) return nullptr;
  PyObj* rev = kw_get(vm, kwargs, "reverse");
  int reverse = 0;
  // The truth of reverse is settled before the argument is iterated, so a failure here leaves the
  // iterable untouched.
  if (rev && (reverse = py_truth(vm, rev)) < 0) return nullptr;
  // A private copy, which makes it possible to sort in place and return it without changing the
  // argument.
  PyObj* l = py_to_list(vm, argv[0]);
  if (!l) return nullptr;
  return py_sort(vm, l, kw_get(vm, kwargs, "key"), reverse) < 0 ? nullptr : l;
}

static PyObj* b_reversed(Vm* vm, PyObj* self, int32_t argc, PyObj** argv, PyObj* kwargs) {
  if (py_argcheck(vm, "reversed", argc, 1, 1) < 0) return nullptr;
  PyObj* x = argv[0];
  // Walks the tuple or list itself with no copy. Other kinds are first collected into a list,
  // because a plain iterator cannot run backwards.
  if (x->kind == T_TUPLE || x->kind == T_LIST) return py_make_iter(vm, x, ITER_REVERSED, nullptr);
  if (x->kind == T_INSTANCE) {
    PyObj* f = class_lookup_s(AS_INST(x)->cls, "__reversed__");
    if (f) return py_call(vm, f, 1, &x, nullptr);
  }
  PyObj* l = py_to_list(vm, x);
  return l ? py_make_iter(vm, l, ITER_REVERSED, nullptr) : nullptr;
}

static PyObj* b_enumerate(Vm* vm, PyObj* self, int32_t argc, PyObj** argv, PyObj* kwargs) {
  if (py_argcheck(vm, "enumerate", argc, 1, 2) < 0) return nullptr;
  PyObj* start = argc > 1 ? argv[1] : kw_get(vm, kwargs, "start");
  PyObj* inner = py_iter(vm, argv[0]);
  if (!inner) return nullptr;
  PyObj* it = py_make_iter(vm, inner, ITER_ENUMERATE, inner);
  AS_ITER(it)->cur = is_intlike(start) ? AS_INT(start)->v : 0;
  return it;
}

static PyObj* b_zip(Vm* vm, PyObj* self, int32_t argc, PyObj** argv, PyObj* kwargs) {
  PyObj* its = list_with_cap(vm, static_cast<uint64_t>(argc));
  // All the iterators are made now, so an argument that cannot be iterated fails in the zip call
  // itself and not at the first step.
  for (int32_t i = 0; i < argc; i++) {
    PyObj* it = py_iter(vm, argv[i]);
    if (!it) return nullptr;
    list_append(vm, its, it);
  }
  return py_make_iter(vm, its, ITER_ZIP, nullptr);
}

// Runs eagerly: every call of the function happens here, and the script gets an iterator over the
// finished results. An exception from the function therefore surfaces at the map call.
static PyObj* b_map(Vm* vm, PyObj* self, int32_t argc, PyObj** argv, PyObj* kwargs) {
  if (argc < 2) return py_raise(vm, exc_TypeError, "map() must have at least two arguments");
  // Keeps n within the fixed arrays of 8 below; raising the limit means enlarging both.
  if (argc > 9) return py_raise(vm, exc_TypeError, "map(): too many iterables");
  int32_t n = argc - 1;
  PyObj* its[8];
  for (int32_t i = 0; i < n; i++)
    if (!(its[i] = py_iter(vm, argv[i + 1]))) return nullptr;
  PyObj* out = py_list(vm, 0, nullptr);
  PyObj* step[8];
  for (;;) {
    for (int32_t i = 0; i < n; i++) {
      step[i] = py_next(vm, its[i]);
      // The shortest iterable ends the whole map. Iterators before it in the argument order have
      // by then already given up one more item, which is dropped.
      if (!step[i]) return vm->exc ? nullptr : py_make_iter(vm, out, ITER_SEQ, nullptr);
    }
    PyObj* r = py_call(vm, argv[0], n, step, nullptr);
    if (!r) return nullptr;
    list_append(vm, out, r);
  }
}

static PyObj* b_filter(Vm* vm, PyObj* self, int32_t argc, PyObj** argv, PyObj* kwargs) {
  if (py_argcheck(vm, "filter", argc, 2, 2) < 0) return nullptr;
  PyObj* items = py_to_list(vm, argv[1]);
  if (!items) return nullptr;
  PyObj* out = py_list(vm, 0, nullptr);
  for (uint64_t i = 0; i < AS_LIST(items)->len; i++) {
    PyObj* item = AS_LIST(items)->items[i];
    PyObj* test = item;
    // With None as the function each item is tested for its own truth. In either case the item is
    // what gets stored, not the function's result.
    if (argv[0] != py_None && !(test = py_call(vm, argv[0], 1, &item, nullptr))) return nullptr;
    int t = py_truth(vm, test);
    if (t < 0) return nullptr;
    if (t) list_append(vm, out, item);
  }
  return py_make_iter(vm, out, ITER_SEQ, nullptr);
}

// ---------------------------------------------------------------------------
// Namespaces

static PyObj* frame_names(Vm* vm) {
  // Returns the frame's own dict and not a copy, so writes by the script reach its variables. A
  // frame without locals falls back to the globals, and with no frame at all the result is a new
  // empty dict.
  Frame* f = vm->frame;
  if (!f) return py_dict(vm);
  if (f->locals) return f->locals;
  return f->globals ? f->globals : py_dict(vm);
}

static PyObj* b_globals(Vm* vm, PyObj* self, int32_t argc, PyObj** argv, PyObj* kwargs) {
  Frame* f = vm->frame;
  return f && f->globals ? f->globals : py_dict(vm);
}

static PyObj* b_locals(Vm* vm, PyObj* self, int32_t argc, PyObj** argv, PyObj* kwargs) {
  return frame_names(vm);
}

static PyObj* b_vars(Vm* vm, PyObj* self, int32_t argc, PyObj** argv, PyObj* kwargs) {
  if (py_argcheck(vm, "vars", argc, 0, 1) < 0) return nullptr;
  if (argc == 0) return frame_names(vm);
  return py_getattrs(vm, argv[0], "__dict__");
}

static PyObj* b_dir(Vm* vm, PyObj* self, int32_t argc, PyObj** argv, PyObj* kwargs) {
  if (py_argcheck(vm, "dir", argc, 0, 1) < 0) return nullptr;
  PyObj* d = nullptr;
  if (argc == 0) {
    d = vm->frame ? frame_names(vm) : nullptr;
  } else {
    // Lists only what the object's own dict holds; names from a class or its bases are not added.
    // Other kinds leave d null and give an empty list.
    PyObj* x = argv[0];
    if (x->kind == T_CLASS)
      d = AS_CLASS(x)->dict;
    else if (x->kind == T_INSTANCE)
      d = AS_INST(x)->dict;
    else if (x->kind == T_MODULE)
      d = AS_MODULE(x)->dict;
  }
  PyObj* l = list_with_cap(vm, d ? AS_DICT(d)->t.used : 0);
  if (d) {
    uint64_t pos = 0;
    PyObj* k;
    while (dict_next(d, &pos, &k, nullptr)) list_append(vm, l, k);
  }
  // The keys come out in the dict's order, so they are sorted here; a failed comparison makes dir
  // itself fail.
  return py_sort(vm, l, nullptr, 0) < 0 ? nullptr : l;
}

static PyObj* b_format(Vm* vm, PyObj* self, int32_t argc, PyObj** argv, PyObj* kwargs) {
  if (py_argcheck(vm, "format", argc, 1, 2) < 0) return nullptr;
  return py_format(vm, argv[0], argc > 1 ? argv[1] : py_strn(vm, "", 0));
}

static PyObj* b_import(Vm* vm, PyObj* self, int32_t argc, PyObj** argv, PyObj* kwargs) {
  // Up to five arguments are accepted, but only the first, the module name, is used.
  if (py_argcheck(vm, "__import__", argc, 1, 5) < 0) return nullptr;
  if (!is_str(argv[0])) return py_raise(vm, exc_TypeError, "module name must be str");
  if (!py_eval_hooks.import)
    return py_raise(vm, exc_ModuleNotFoundError, "No module named '%s'", str_data(argv[0]));
  // The import itself is left to the hook; while none is set, every name is reported as not found.
  return py_eval_hooks.import(vm, str_data(argv[0]));
}

static PyObj* b_denied(Vm* vm, PyObj* self, int32_t argc, PyObj** argv, PyObj* kwargs) {
  return py_raise(vm, exc_PermissionError, "this operation is not available in the sandbox");
}

// ---------------------------------------------------------------------------
// Initialisation

// Stores, for each blank-separated name, a native function that calls the
// method of that name on its first argument (str.join(sep, items)).
static void add_unbound(Vm* vm, PyObj* cls, const char* names) {
  const char* p = names;
  while (*p) {
    while (*p == ' ') p++;
    const char* q = p;
    while (*q && *q != ' ') q++;
    size_t n = static_cast<size_t>(q - p);
    // Blanks at the end of the list give an empty name, which must not be stored.
    if (n >= 1 && n <= 63) {
      // The interned name serves twice: as the key in the class dict and as the self that
      // unbound_call receives, which tells it which method to call.
      PyObj* name = py_internn(vm, p, n);
      (void)dict_set(vm, AS_CLASS(cls)->dict, name,
                     py_builtin(vm, str_data(name), unbound_call, name));
    }
    p = q;
  }
}

void py_builtins_init(Vm* vm) {
  static const MethodDef fns[] = {
      {"print", b_print},
      {"len", b_len},
      {"repr", b_repr},
      {"isinstance", b_isinstance},
      {"issubclass", b_issubclass},
      {"getattr", b_getattr},
      {"hasattr", b_hasattr},
      {"setattr", b_setattr},
      {"delattr", b_delattr},
      {"min", b_min},
      {"max", b_max},
      {"sum", b_sum},
      {"abs", b_abs},
      {"round", b_round},
      {"ord", b_ord},
      {"chr", b_chr},
      {"hex", b_hex},
      {"id", b_id},
      {"hash", b_hash},
      {"iter", b_iter},
      {"next", b_next},
      {"any", b_any},
      {"all", b_all},
      {"divmod", b_divmod},
      {"pow", b_pow},
      {"callable", b_callable},
      {"sorted", b_sorted},
      {"reversed", b_reversed},
      {"enumerate", b_enumerate},
      {"zip", b_zip},
      {"map", b_map},
      {"filter", b_filter},
      {"vars", b_vars},
      {"globals", b_globals},
      {"locals", b_locals},
      {"format", b_format},
      {"__import__", b_import},
      {"open", b_denied},
      {"exec", b_denied},
      {"eval", b_denied},
      {"compile", b_denied},
      {"input", b_denied},
      {"help", b_denied},
      {"breakpoint", b_denied},
      {"dir", b_dir},
  };
  // The namespace dict and the cls_ objects must exist before this runs, since they are filled and
  // bound here and not created.
  PyObj* B = vm->builtins;
  for (const MethodDef& f : fns)
    (void)dict_sets(vm, B, f.name, py_builtin(vm, f.name, f.fn, nullptr));

  // Several names may share one class: unicode and basestring are str itself and long is int, so
  // type checks against either name agree.
  const struct {
    const char* name;
    PyObj* cls;
  } classes[] = {{"object", cls_object},
                 {"type", cls_type},
                 {"int", cls_int},
                 {"bool", cls_bool},
                 {"float", cls_float},
                 {"str", cls_str},
                 {"bytes", cls_bytes},
                 {"list", cls_list},
                 {"tuple", cls_tuple},
                 {"dict", cls_dict},
                 {"set", cls_set},
                 {"frozenset", cls_frozenset},
                 {"range", cls_range},
                 {"slice", cls_slice},
                 {"property", cls_property},
                 {"staticmethod", cls_staticmethod},
                 {"classmethod", cls_classmethod},
                 {"super", cls_super},
                 {"unicode", cls_str},
                 {"basestring", cls_str},
                 {"long", cls_int}};
  for (const auto& c : classes) (void)dict_sets(vm, B, c.name, c.cls);

  (void)dict_sets(vm, B, "None", py_None);
  (void)dict_sets(vm, B, "True", py_True);
  (void)dict_sets(vm, B, "False", py_False);
  (void)dict_sets(vm, B, "Ellipsis", py_Ellipsis);
  PyObj* nit = py_class(vm, "NotImplementedType", nullptr, nullptr);
  py_NotImplemented = py_inst(vm, nit);
  // The protocol compares against the global: it must outlive any rebinding
  // of the name by script code.
  py_root(vm, py_NotImplemented);
  (void)dict_sets(vm, B, "NotImplemented", py_NotImplemented);
  (void)dict_sets(vm, B, "__debug__", py_False);
  (void)dict_sets(vm, B, "__name__", py_str(vm, "builtins"));

  install_object_methods(vm);

  // Nothing here compares these names with the method tables registered below, so the two have to
  // be kept in step by hand.
  add_unbound(vm, cls_str,
              "join split rsplit strip lstrip rstrip lower upper replace startswith endswith find "
              "rfind index count isdigit isalpha isupper islower isspace title capitalize format "
              "partition splitlines encode");
  add_unbound(vm, cls_list, "append extend insert pop remove index count sort reverse copy clear");
  add_unbound(vm, cls_dict, "get keys values items pop setdefault update copy clear");
  add_unbound(vm, cls_set, "add discard remove pop union intersection difference update copy");
  add_unbound(vm, cls_tuple, "index count");

  // fromkeys has no dict as its first argument, so the unbound wrapper would take the keys for the
  // receiver. A staticmethod around a function that needs no receiver avoids this.
  PyObj* fk = py_alloc(vm, T_STATICMETHOD, sizeof(PyWrap));
  AS_WRAP(fk)->func = py_builtin(vm, "fromkeys", dict_fromkeys_cls, nullptr);
  (void)dict_sets(vm, AS_CLASS(cls_dict)->dict, "fromkeys", fk);

  // Tables are registered by kind, apart from the class dicts filled above, so a new built-in kind
  // with methods needs its own line here.
  py_register_methods(T_LIST, list_methods);
  py_register_methods(T_TUPLE, tuple_methods);
  py_register_methods(T_DICT, dict_methods);
  py_register_methods(T_SET, set_methods);
  py_register_methods(T_FROZENSET, frozenset_methods);
  py_register_methods(T_INT, int_methods);  // bools fall back to the int tables
  py_register_methods(T_FLOAT, float_methods);
  py_register_methods(T_PROPERTY, prop_methods);
  py_register_methods(T_STR, str_methods);
  py_register_methods(T_BYTES, bytes_methods);
}
