// Arithmetic on unboxed ints and floats, shared by py_binop and the
// evaluator's unboxed expression path so both give the same bits. Each
// function answers false whenever the operator would raise (overflow, zero
// divisor, negative shift) or does not apply; the caller then takes the
// boxed path, which raises the error.
#pragma once

#include <cmath>
#include <cstdint>

// Operator codes of py_binop.
enum BinopCode {
  OPC_ADD = 0,
  OPC_SUB,
  OPC_MUL,
  OPC_DIV,
  OPC_FLOORDIV,
  OPC_MOD,
  OPC_POW,
  OPC_LSHIFT,
  OPC_RSHIFT,
  OPC_OR,
  OPC_XOR,
  OPC_AND,
  OPC_MATMUL
};

// The result of int arithmetic: an int, or a float for / and negative **.
struct NumResult {
  bool is_float;
  int64_t i;
  double d;
};

// The int operators one by one, for callers that dispatch on their own
// codes; int_arith is made of them.
[[gnu::always_inline]] inline bool int_add(int64_t x, int64_t y, int64_t* out) {
  return !__builtin_add_overflow(x, y, out);
}
[[gnu::always_inline]] inline bool int_sub(int64_t x, int64_t y, int64_t* out) {
  return !__builtin_sub_overflow(x, y, out);
}
[[gnu::always_inline]] inline bool int_mul(int64_t x, int64_t y, int64_t* out) {
  return !__builtin_mul_overflow(x, y, out);
}
[[gnu::always_inline]] inline bool int_floordiv(int64_t x, int64_t y, int64_t* out) {
  if (y == 0 || (x == INT64_MIN && y == -1)) return false;
  int64_t q = x / y;
  if ((x % y != 0) && ((x < 0) != (y < 0))) q--;
  *out = q;
  return true;
}
[[gnu::always_inline]] inline bool int_mod(int64_t x, int64_t y, int64_t* out) {
  if (y == 0) return false;
  if (y == -1) {
    *out = 0;
    return true;
  }
  int64_t m = x % y;
  if (m != 0 && ((m < 0) != (y < 0))) m += y;
  *out = m;
  return true;
}
[[gnu::always_inline]] inline bool int_rshift(int64_t x, int64_t y, int64_t* out) {
  if (y < 0) return false;
  *out = x >> (y > 63 ? 63 : y);
  return true;
}

inline bool int_pow_value(int64_t x, int64_t y, int64_t* out) {
  int64_t result = 1, base = x;
  uint64_t e = static_cast<uint64_t>(y);
  for (;;) {
    if (e & 1) {
      if (__builtin_mul_overflow(result, base, &result)) return false;
    }
    e >>= 1;
    if (!e) break;
    // A base of 0, 1 or -1 stays small; only square while bits remain.
    if (__builtin_mul_overflow(base, base, &base)) return false;
  }
  *out = result;
  return true;
}

// Forced inline: the callers pass constant or narrowed codes, and the
// statement loops must not pay a call per operation.
[[gnu::always_inline]] inline bool int_arith(int op, int64_t x, int64_t y, NumResult* out) {
  out->is_float = false;
  switch (op) {
    case OPC_ADD: return int_add(x, y, &out->i);
    case OPC_SUB: return int_sub(x, y, &out->i);
    case OPC_MUL: return int_mul(x, y, &out->i);
    case OPC_DIV:
      if (y == 0) return false;
      out->is_float = true;
      out->d = static_cast<double>(x) / static_cast<double>(y);
      return true;
    case OPC_FLOORDIV: return int_floordiv(x, y, &out->i);
    case OPC_MOD: return int_mod(x, y, &out->i);
    case OPC_POW:
      if (y == 0) {
        out->i = 1;
        return true;
      }
      if (y < 0) {
        out->is_float = true;
        out->d = std::pow(static_cast<double>(x), static_cast<double>(y));
        return true;
      }
      return int_pow_value(x, y, &out->i);
    case OPC_LSHIFT:
      if (y < 0) return false;
      // 0 << n is 0 and -1 << 63 is the most negative int.
      if (x == 0) {
        out->i = 0;
        return true;
      }
      if (y > 63 || x < (INT64_MIN >> y) || x > (INT64_MAX >> y)) return false;
      out->i = static_cast<int64_t>(static_cast<uint64_t>(x) << y);
      return true;
    case OPC_RSHIFT: return int_rshift(x, y, &out->i);
    case OPC_OR: out->i = x | y; return true;
    case OPC_XOR: out->i = x ^ y; return true;
    case OPC_AND: out->i = x & y; return true;
    default: return false;
  }
}

// Floor of the exact quotient, derived from the exact remainder:
// floor(x / y) after rounding would give 10.0 for 1 // 0.1. y is not 0.
inline double float_floordiv_value(double x, double y) {
  double mod = std::fmod(x, y);
  double div = (x - mod) / y;
  if (mod != 0.0 && ((y < 0) != (mod < 0))) div -= 1.0;
  double fl;
  if (div != 0.0) {
    fl = std::floor(div);
    if (div - fl > 0.5) fl += 1.0;
  } else {
    fl = std::copysign(0.0, x / y);
  }
  return fl;
}

// y is not 0.
inline double float_mod_value(double x, double y) {
  double m = std::fmod(x, y);
  if (m != 0.0) {
    if ((y < 0) != (m < 0)) m += y;
  } else {
    m = std::copysign(0.0, y);
  }
  return m;
}

// Codes 0 to 6 only.
[[gnu::always_inline]] inline bool float_arith(int op, double x, double y, double* out) {
  switch (op) {
    case OPC_ADD: *out = x + y; return true;
    case OPC_SUB: *out = x - y; return true;
    case OPC_MUL: *out = x * y; return true;
    case OPC_DIV:
      if (y == 0.0) return false;
      *out = x / y;
      return true;
    case OPC_FLOORDIV:
      if (y == 0.0) return false;
      *out = float_floordiv_value(x, y);
      return true;
    case OPC_MOD:
      if (y == 0.0) return false;
      *out = float_mod_value(x, y);
      return true;
    case OPC_POW:
      if (x == 0.0 && y < 0) return false;
      *out = std::pow(x, y);
      return true;
    default: return false;
  }
}
