// math: the platform's double-precision functions with the script
// language's argument rules, domain errors and integer conversions.
#include <cmath>
#include <cstdint>

#include "lib/lib.h"

// Wraps C double functions as natives that check their arguments, convert them to doubles,
// compute, and box the result. Plain one-argument functions run through a single native that finds
// its table row by the bound datum, while rounding, classification and two-argument functions lean
// on small shared helpers. A null return means an exception has been raised on the vm, so each
// layer hands it straight up. The functions keep no state between calls, and mod_math_init fills
// the module dictionary with them and the constants.
static PyObj* domain_error(Vm* vm) { return py_raise(vm, exc_ValueError, "math domain error"); }

// The one-argument functions, in their registration order; the bound datum
// of each native is its row's index.
struct Math1 {
  // Serves both as the registered name and as the name passed to the argument check; a null name
  // ends the table.
  const char* name;
  // The pointer type selects the double overload of each std function listed in the table.
  double (*fn)(double);
};
static const Math1 math1[] = {
    {"cos", std::cos},   {"sin", std::sin},     {"tan", std::tan},   {"acos", std::acos},
    {"asin", std::asin}, {"atan", std::atan},   {"exp", std::exp},   {"sqrt", std::sqrt},
    {"fabs", std::fabs}, {"log10", std::log10}, {"log2", std::log2}, {"cosh", std::cosh},
    {"sinh", std::sinh}, {"tanh", std::tanh},   {nullptr, nullptr},
};

// One native stands behind the whole table. Its self is not a receiver but the int bound at
// registration, which must be a valid row index.
static PyObj* m_math1(Vm* vm, PyObj* self, int32_t argc, PyObj** argv, PyObj* kwargs) {
  const Math1& row = math1[AS_INT(self)->v];
  if (py_argcheck(vm, row.name, argc, 1, 1) < 0) return nullptr;
  double x;
  if (lib_real_arg(vm, argv[0], &x) < 0) return nullptr;
  double r = row.fn(x);
  // A NaN that did not come in as NaN means the input lay outside the function's domain: sqrt(-1)
  // raises, while sqrt(nan) returns nan. Infinite results such as log10(0) pass through.
  if (std::isnan(r) && !std::isnan(x)) return domain_error(vm);
  return py_float(vm, r);
}

// floor, ceil and trunc share the conversion; the bound datum picks one.
static PyObj* to_int(Vm* vm, const char* name, int32_t argc, PyObj** argv,
                     double (*round)(double)) {
  if (py_argcheck(vm, name, argc, 1, 1) < 0) return nullptr;
  PyObj* o = argv[0];
  // Ints skip the double round trip, which would lose low bits above 2**53.
  if (is_intlike(o)) return py_int(vm, AS_INT(o)->v);
  double x;
  if (lib_real_arg(vm, o, &x) < 0) return nullptr;
  // The cast below is undefined for values outside int64, so the limit sits a little under 2**63
  // (about 9.223e18). Infinities fail the magnitude test too, but NaN compares false and needs its
  // own check.
  if (std::isnan(x) || std::fabs(x) > 9.2e18)
    return py_raise(vm, exc_OverflowError, "cannot convert float to integer");
  return py_int(vm, static_cast<int64_t>(round(x)));
}

static PyObj* m_floor(Vm* vm, PyObj* self, int32_t argc, PyObj** argv, PyObj* kwargs) {
  return to_int(vm, "floor", argc, argv, std::floor);
}
static PyObj* m_ceil(Vm* vm, PyObj* self, int32_t argc, PyObj** argv, PyObj* kwargs) {
  return to_int(vm, "ceil", argc, argv, std::ceil);
}
static PyObj* m_trunc(Vm* vm, PyObj* self, int32_t argc, PyObj** argv, PyObj* kwargs) {
  return to_int(vm, "trunc", argc, argv, std::trunc);
}

// The logarithm to a given base is a quotient of natural logs, so log(8, 2) is ln 8 / ln 2, about
// 3. NaN fails the comparisons below and comes out as NaN.
static PyObj* m_log(Vm* vm, PyObj* self, int32_t argc, PyObj** argv, PyObj* kwargs) {
  if (py_argcheck(vm, "log", argc, 1, 2) < 0) return nullptr;
  double x, base = 0;
  if (lib_real_arg(vm, argv[0], &x) < 0) return nullptr;
  if (argc == 2 && lib_real_arg(vm, argv[1], &base) < 0) return nullptr;
  if (x <= 0) return domain_error(vm);
  if (argc == 1) return py_float(vm, std::log(x));
  // Base 1 has logarithm 0 and would make the quotient divide by zero.
  if (base <= 0 || base == 1) return domain_error(vm);
  return py_float(vm, std::log(x) / std::log(base));
}

// Two reals in, for the functions that take exactly two.
static int two_reals(Vm* vm, const char* name, int32_t argc, PyObj** argv, double* a, double* b) {
  if (py_argcheck(vm, name, argc, 2, 2) < 0) return -1;
  // The || stops at the first failed conversion, so the second argument is not converted once an
  // error is pending.
  if (lib_real_arg(vm, argv[0], a) < 0 || lib_real_arg(vm, argv[1], b) < 0) return -1;
  return 0;
}

static PyObj* m_pow(Vm* vm, PyObj* self, int32_t argc, PyObj** argv, PyObj* kwargs) {
  double x, y;
  if (two_reals(vm, "pow", argc, argv, &x, &y) < 0) return nullptr;
  return py_float(vm, std::pow(x, y));
}

// The first script argument is y, matching the C parameter order.
static PyObj* m_atan2(Vm* vm, PyObj* self, int32_t argc, PyObj** argv, PyObj* kwargs) {
  double y, x;
  if (two_reals(vm, "atan2", argc, argv, &y, &x) < 0) return nullptr;
  return py_float(vm, std::atan2(y, x));
}

static PyObj* m_fmod(Vm* vm, PyObj* self, int32_t argc, PyObj** argv, PyObj* kwargs) {
  double x, y;
  if (two_reals(vm, "fmod", argc, argv, &x, &y) < 0) return nullptr;
  // Tested up front because C's fmod would return NaN here instead of raising.
  if (y == 0) return domain_error(vm);
  return py_float(vm, std::fmod(x, y));
}

static PyObj* m_copysign(Vm* vm, PyObj* self, int32_t argc, PyObj** argv, PyObj* kwargs) {
  double x, y;
  if (two_reals(vm, "copysign", argc, argv, &x, &y) < 0) return nullptr;
  return py_float(vm, std::copysign(x, y));
}

// Folds the arguments pairwise, so any count works: 3, 4, 12 gives 3, then 5, then 13. With no
// arguments the result is 0.0.
static PyObj* m_hypot(Vm* vm, PyObj* self, int32_t argc, PyObj** argv, PyObj* kwargs) {
  double r = 0.0;
  for (int32_t i = 0; i < argc; i++) {
    double x;
    if (lib_real_arg(vm, argv[i], &x) < 0) return nullptr;
    r = std::hypot(r, x);
  }
  return py_float(vm, r);
}

// Shared body of the three predicates. The lambdas they pass capture nothing, which lets them
// convert to the plain function pointer taken here.
static PyObj* classify(Vm* vm, const char* name, int32_t argc, PyObj** argv, bool (*test)(double)) {
  if (py_argcheck(vm, name, argc, 1, 1) < 0) return nullptr;
  double x;
  if (lib_real_arg(vm, argv[0], &x) < 0) return nullptr;
  return py_bool(test(x));
}

static PyObj* m_isnan(Vm* vm, PyObj* self, int32_t argc, PyObj** argv, PyObj* kwargs) {
  return classify(vm, "isnan", argc, argv, [](double x) { return std::isnan(x); });
}
static PyObj* m_isinf(Vm* vm, PyObj* self, int32_t argc, PyObj** argv, PyObj* kwargs) {
  return classify(vm, "isinf", argc, argv, [](double x) { return std::isinf(x); });
}
static PyObj* m_isfinite(Vm* vm, PyObj* self, int32_t argc, PyObj** argv, PyObj* kwargs) {
  return classify(vm, "isfinite", argc, argv, [](double x) { return std::isfinite(x); });
}

// Scales by pi/180, so 180 gives about 3.14159; m_degrees applies the inverse.
static PyObj* m_radians(Vm* vm, PyObj* self, int32_t argc, PyObj** argv, PyObj* kwargs) {
  if (py_argcheck(vm, "radians", argc, 1, 1) < 0) return nullptr;
  double x;
  if (lib_real_arg(vm, argv[0], &x) < 0) return nullptr;
  return py_float(vm, x * 3.141592653589793 / 180);
}

static PyObj* m_degrees(Vm* vm, PyObj* self, int32_t argc, PyObj** argv, PyObj* kwargs) {
  if (py_argcheck(vm, "degrees", argc, 1, 1) < 0) return nullptr;
  double x;
  if (lib_real_arg(vm, argv[0], &x) < 0) return nullptr;
  return py_float(vm, x * 180 / 3.141592653589793);
}

// The two values are positional, while the tolerances are read from the keywords and keep their
// defaults when absent.
static PyObj* m_isclose(Vm* vm, PyObj* self, int32_t argc, PyObj** argv, PyObj* kwargs) {
  if (py_argcheck(vm, "isclose", argc, 2, 2) < 0) return nullptr;
  double a, b, rel_tol = 1e-9, abs_tol = 0.0;
  if (lib_real_arg(vm, argv[0], &a) < 0 || lib_real_arg(vm, argv[1], &b) < 0) return nullptr;
  PyObj* r = kw_get(vm, kwargs, "rel_tol");
  if (r && lib_real_arg(vm, r, &rel_tol) < 0) return nullptr;
  PyObj* t = kw_get(vm, kwargs, "abs_tol");
  if (t && lib_real_arg(vm, t, &abs_tol) < 0) return nullptr;
  // Must precede the infinity test, so that two equal infinities count as close. It also accepts
  // equal values under zero tolerances.
  if (a == b) return py_True;
  // An infinity is close only to itself: the tolerance scaled by it would
  // be infinite too and accept anything.
  if (std::isinf(a) || std::isinf(b)) return py_False;
  double d = std::fabs(a - b);
  // Either operand may supply the relative tolerance, which makes the test symmetric. Near zero it
  // shrinks away: 0 against 1e-12 allows at most 1e-21, so the answer is False unless abs_tol is
  // raised. A NaN difference fails all three comparisons.
  return py_bool(d <= std::fabs(b * rel_tol) || d <= std::fabs(a * rel_tol) || d <= abs_tol);
}

static PyObj* m_gcd(Vm* vm, PyObj* self, int32_t argc, PyObj** argv, PyObj* kwargs) {
  // Magnitudes as unsigned: the magnitude of the most negative int does not
  // fit a signed 64-bit value.
  uint64_t g = 0;
  // Starting from 0 makes the first magnitude become g unchanged, and a zero argument skips the
  // inner loop. With no arguments the result is 0.
  for (int32_t i = 0; i < argc; i++) {
    if (!is_intlike(argv[i])) return py_raise(vm, exc_TypeError, "integer required");
    int64_t v = AS_INT(argv[i])->v;
    uint64_t m = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
    // Euclid's algorithm. For 12 then 18, the pair (g, m) goes (12, 18), (18, 12), (12, 6), (6,
    // 0), leaving 6.
    while (m) {
      uint64_t r = g % m;
      g = m;
      m = r;
    }
  }
  // Reached when g is 2**63, as for the most negative int alone or paired with 0.
  if (g > static_cast<uint64_t>(INT64_MAX))
    return py_raise(vm, exc_OverflowError, MSG_INT_OVERFLOW);
  return py_int(vm, static_cast<int64_t>(g));
}

PyObj* mod_math_init(Vm* vm) {
  PyObj* mod = py_module(vm, "math");
  PyObj* d = AS_MODULE(mod)->dict;
  // Binds each row's index as the datum that m_math1 uses to find the row again, so the loop must
  // count in table order.
  for (int i = 0; math1[i].name; i++) lib_def(vm, d, math1[i].name, m_math1, py_int(vm, i));
  static const LibFn fns[] = {
      {"floor", m_floor},
      {"ceil", m_ceil},
      {"trunc", m_trunc},
      {"log", m_log},
      {"pow", m_pow},
      {"atan2", m_atan2},
      {"hypot", m_hypot},
      {"fmod", m_fmod},
      {"copysign", m_copysign},
      {"isnan", m_isnan},
      {"isinf", m_isinf},
      {"isfinite", m_isfinite},
      {"radians", m_radians},
      {"degrees", m_degrees},
      {"isclose", m_isclose},
      {"gcd", m_gcd},
  };
  // These natives are registered without a datum of their own; their bodies do not read self.
  lib_defs(vm, d, fns);
  (void)dict_sets(vm, d, "pi", py_float(vm, 3.141592653589793));
  (void)dict_sets(vm, d, "e", py_float(vm, 2.718281828459045));
  (void)dict_sets(vm, d, "tau", py_float(vm, 6.283185307179586));
  (void)dict_sets(vm, d, "inf", py_float(vm, HUGE_VAL));
  (void)dict_sets(vm, d, "nan", py_float(vm, std::nan("")));
  return mod;
}
