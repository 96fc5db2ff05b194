// math, time, gc and sys modules, called through their module dicts as
// script code would call them.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <initializer_list>
#include <string>

#include "core_env.h"
#include "lib/lib.h"

namespace {

// Calls functions of the math, time, gc and sys modules by looking them up in the module dicts,
// and compares the results as short texts. One Mods, built on first use, holds the Vm and the
// modules for all tests here. call() fetches a builtin and invokes it; outcome() and tuple_text()
// turn its result, or the exception left on the Vm, into the text that the case tables list.
// Because the Vm is shared, call() clears the pending exception first, so a result must be read
// before the next call().
struct Mods {
  Vm* vm;
  PyObj *math, *time, *gc, *sys;
};

Mods& mods() {
  // The static local runs the lambda once, on the first call, so later calls reuse the same
  // modules.
  static Mods m = [] {
    Vm* vm = core_vm();
    Mods r{vm, mod_math_init(vm), mod_time_init(vm), mod_gc_init(vm), mod_sys_init(vm)};
    // Registering the modules as roots keeps them alive through the collections that StdGc
    // triggers.
    for (PyObj* mod : {r.math, r.time, r.gc, r.sys}) py_root(vm, mod);
    return r;
  }();
  return m;
}

PyObj* attr(PyObj* mod, const char* name) {
  PyObj* v = dict_gets(mods().vm, AS_MODULE(mod)->dict, name);
  // EXPECT is used because ASSERT cannot return a value from here; a missing name is recorded and
  // the null goes back to the caller, as call() allows for.
  EXPECT_NE(v, nullptr) << name;
  return v;
}

PyObj* call(PyObj* mod, const char* name, std::initializer_list<PyObj*> args,
            PyObj* kwargs = nullptr) {
  Vm* vm = mods().vm;
  // Without this, an exception left by an earlier case would make a null result below look like a
  // new error.
  vm->exc = nullptr;
  PyObj* f = attr(mod, name);
  if (!f || f->kind != T_BUILTIN) return nullptr;
  // Room for eight arguments; a case with more needs a larger array.
  PyObj* argv[8] = {};
  int n = 0;
  for (PyObj* a : args) argv[n++] = a;
  PyObj* r = AS_BUILTIN(f)->fn(vm, AS_BUILTIN(f)->self, n, argv, kwargs);
  // Null with no exception pending counts as None, so that functions like gc.enable compare as
  // "None" and outcome() sees null only for errors.
  if (!r && !vm->exc) r = py_None;
  return r;
}

PyObj* I(int64_t v) { return py_int(mods().vm, v); }
PyObj* F(double v) { return py_float(mods().vm, v); }
PyObj* S(const char* s) { return py_str(mods().vm, s); }
PyObj* T(std::initializer_list<PyObj*> items) {
  // The list's array lives until the end of the full expression that calls T, long enough for
  // py_tuple to read it.
  return py_tuple(mods().vm, items.size(), std::data(items));
}

// What a call produced, as one comparable text: "float:3", "int:2",
// "bool:1", "str:...", "tuple:9" or "ValueError: math domain error".
std::string outcome(PyObj* r) {
  Vm* vm = mods().vm;
  if (!r) {
    // The "?" stands in when no exception instance is pending, for example after call() found no
    // builtin under the name.
    const char* cls = vm->exc && vm->exc->kind == T_INSTANCE
                          ? str_data(AS_CLASS(AS_INST(vm->exc)->cls)->name)
                          : "?";
    return std::string(cls) + ": " + pending_msg(vm);
  }
  char buf[64];
  switch (r->kind) {
    case T_FLOAT:
      // 17 significant digits tell any two different doubles apart. Whole values print without a
      // point, so the prefix is what separates "float:3" from "int:3".
      snprintf(buf, sizeof buf, "float:%.17g", AS_FLOAT(r)->v);
      return buf;
    case T_INT:
      return "int:" + std::to_string(AS_INT(r)->v);
    case T_BOOL:
      // Booleans have a kind of their own here, and the value is read by identity with the py_True
      // object.
      return std::string("bool:") + (r == py_True ? "1" : "0");
    case T_STR:
      return "str:" + str_of(r);
    case T_TUPLE:
      return "tuple:" + std::to_string(AS_TUPLE(r)->len);
    case T_NONE:
      return "None";
    default:
      return "kind:" + std::to_string(r->kind);
  }
}

// ---------------------------------------------------------------------------

TEST(StdMath, ResultsDomainErrorsAndConversions) {
  PyObj* m = mods().math;
  const int64_t min64 = INT64_MIN;
  struct Case {
    const char* fn;
    // The arrays behind these lists live as long as the cases array, because each list is
    // initialized inside its braces. Building a Case in a helper and returning it would leave the
    // list dangling.
    std::initializer_list<PyObj*> args;
    const char* want;
  };
  // The rows pair close neighbours: floor(-2.5) goes down to -3 while trunc(-2.7) goes toward zero
  // to -2, and log10(0) gives -inf while log(0) raises. 1e19 is finite but above 2**63, so floor
  // overflows. log(8, 1) fails since the log of the base is 0. gcd(min64, 6) is 2, as 2**63 and 6
  // share just one factor of 2.
  const Case cases[] = {
      {"sqrt", {I(-1)}, "ValueError: math domain error"},
      {"acos", {F(2)}, "ValueError: math domain error"},
      {"sqrt", {F(NAN)}, "float:nan"},
      {"log10", {I(0)}, "float:-inf"},
      {"exp", {I(1000)}, "float:inf"},
      {"sqrt", {I(1), I(2)}, "TypeError: sqrt() takes 1 to 1 arguments (2 given)"},
      {"sqrt", {S("x")}, "TypeError: must be real number, not str"},
      {"sqrt", {py_True}, "float:1"},
      {"floor", {F(2.5)}, "int:2"},
      {"floor", {F(-2.5)}, "int:-3"},
      {"floor", {py_True}, "int:1"},
      {"ceil", {F(2.1)}, "int:3"},
      {"trunc", {F(-2.7)}, "int:-2"},
      {"floor", {F(1e19)}, "OverflowError: cannot convert float to integer"},
      {"ceil", {F(-INFINITY)}, "OverflowError: cannot convert float to integer"},
      {"trunc", {F(NAN)}, "OverflowError: cannot convert float to integer"},
      {"floor", {S("1")}, "TypeError: must be real number, not str"},
      {"log", {I(8), I(2)}, "float:3"},
      {"log", {I(8), I(1)}, "ValueError: math domain error"},
      {"log", {I(8), F(-2)}, "ValueError: math domain error"},
      {"log", {I(0)}, "ValueError: math domain error"},
      {"log", {}, "TypeError: log() takes 1 to 2 arguments (0 given)"},
      {"gcd", {}, "int:0"},
      {"gcd", {I(-12), I(18)}, "int:6"},
      {"gcd", {py_True, I(4)}, "int:1"},
      {"gcd", {F(1.5)}, "TypeError: integer required"},
      // The magnitude of the most negative int is 2**63: only its divisors fit.
      {"gcd", {I(min64), I(6)}, "int:2"},
      {"gcd", {I(min64)}, "OverflowError: " MSG_INT_OVERFLOW},
      {"gcd", {I(min64), I(0)}, "OverflowError: " MSG_INT_OVERFLOW},
      {"fmod", {I(7), I(0)}, "ValueError: math domain error"},
      {"fmod", {I(7), I(3)}, "float:1"},
      {"hypot", {}, "float:0"},
      {"hypot", {I(3), I(4)}, "float:5"},
      {"hypot", {I(3), S("4")}, "TypeError: must be real number, not str"},
      {"copysign", {I(1), F(-0.0)}, "float:-1"},
      {"pow", {I(2), F(0.5)}, "float:1.4142135623730951"},
      {"atan2", {I(1), I(0)}, "float:1.5707963267948966"},
      {"isnan", {F(NAN)}, "bool:1"},
      {"isinf", {I(5)}, "bool:0"},
      {"isfinite", {F(INFINITY)}, "bool:0"},
      {"radians", {I(180)}, "float:3.1415926535897931"},
      {"degrees", {F(3.141592653589793)}, "float:180"},
  };
  for (const Case& c : cases) EXPECT_EQ(outcome(call(m, c.fn, c.args)), c.want) << c.fn;
  EXPECT_EQ(outcome(attr(m, "tau")), "float:6.2831853071795862");
  EXPECT_TRUE(std::isnan(AS_FLOAT(attr(m, "nan"))->v));
  EXPECT_EQ(outcome(attr(m, "inf")), "float:inf");
}

TEST(StdMath, IscloseNeverCallsAnInfinityCloseToAFiniteValue) {
  PyObj* m = mods().math;
  Vm* vm = mods().vm;
  // Builds a dict with a single keyword argument, the form in which call() passes kwargs on.
  auto kw = [&](const char* name, PyObj* v) {
    PyObj* d = py_dict(vm);
    EXPECT_GE(dict_sets(vm, d, name, v), 0);
    return d;
  };
  struct Case {
    double a, b;
    PyObj* kwargs;
    const char* want;
  };
  // A relative tolerance scales with the values, so 0.0 and 1e-10 are not close until abs_tol is
  // given. For 1.0 and 1.5 with rel_tol 0.5 the larger value allows 0.75, more than the gap of
  // 0.5. With an infinity the gap and the scaled tolerance are both infinite and would compare as
  // equal, so unequal infinities have to be turned down separately.
  const Case cases[] = {
      {1.0, 1.0 + 1e-10, nullptr, "bool:1"},
      {0.0, 1e-10, nullptr, "bool:0"},
      {0.0, 1e-10, kw("abs_tol", F(1e-9)), "bool:1"},
      {1.0, 1.5, kw("rel_tol", F(0.5)), "bool:1"},
      {INFINITY, INFINITY, nullptr, "bool:1"},
      {INFINITY, 1e308, nullptr, "bool:0"},
      {1e308, INFINITY, nullptr, "bool:0"},
      {-INFINITY, INFINITY, nullptr, "bool:0"},
      {INFINITY, 1.0, kw("rel_tol", F(2.0)), "bool:0"},
      {INFINITY, 1.0, kw("abs_tol", F(INFINITY)), "bool:0"},
      {NAN, NAN, nullptr, "bool:0"},
      {1.0, 1.0, kw("rel_tol", S("x")), "TypeError: must be real number, not str"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(outcome(call(m, "isclose", {F(c.a), F(c.b)}, c.kwargs)), c.want)
        << c.a << " " << c.b;
}

// ---------------------------------------------------------------------------

double seconds(PyObj* r) { return r && r->kind == T_FLOAT ? AS_FLOAT(r)->v : -1; }

TEST(StdTime, MonotonicClocksCountWallTimeFromStartUp) {
  PyObj* t = mods().time;
  for (const char* name : {"monotonic", "perf_counter"}) {
    // seconds() returns -1 for anything but a float, so a failed call trips the EXPECT_GE on a
    // below.
    double a = seconds(call(t, name, {}));
    // The process is idle while it sleeps: processor time would not move.
    struct timespec pause = {0, 80 * 1000 * 1000};
    nanosleep(&pause, nullptr);
    // The extra arguments check that these clocks accept and ignore them.
    double b = seconds(call(t, name, {I(1), S("ignored")}));
    EXPECT_GE(a, 0.0) << name;
    EXPECT_LT(a, 3600.0) << name << ": not counted from start-up";
    // The pause is 80 ms; 75 leaves a little room for clock granularity, and the upper bound of 5
    // s allows for a busy machine.
    EXPECT_GE(b - a, 0.075) << name;
    EXPECT_LT(b - a, 5.0) << name;
  }
  double now = seconds(call(t, "time", {}));
  // ::time gives whole seconds, so the two readings can differ by almost a second even when taken
  // together.
  EXPECT_NEAR(now, static_cast<double>(::time(nullptr)), 2.0);
  EXPECT_EQ(outcome(call(t, "sleep", {I(5)})), "None");
}

std::string tuple_text(PyObj* r) {
  // A null or non-tuple result goes to outcome(), so error cases can use the same want column as
  // tuples.
  if (!r || r->kind != T_TUPLE) return outcome(r);
  std::string s;
  for (uint64_t i = 0; i < AS_TUPLE(r)->len; i++) {
    PyObj* it = AS_TUPLE(r)->items[i];
    // Ints are written bare and other items with their outcome() prefix, which gives texts like
    // "3,12,0,str:final,0".
    s += (i ? "," : "") + (is_int(it) ? std::to_string(AS_INT(it)->v) : outcome(it));
  }
  return s;
}

class StdTimeUtc : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tz = getenv("TZ");
    had_tz = tz != nullptr;
    // Copied into a string because the setenv below may invalidate the pointer that getenv
    // returned.
    if (tz) old_tz = tz;
    setenv("TZ", "UTC", 1);
    // The C library rereads TZ here; localtime_r is not required to do so by itself.
    tzset();
  }
  void TearDown() override {
    // An unset TZ and an empty one mean different things, so had_tz decides between restoring and
    // removing it.
    if (had_tz)
      setenv("TZ", old_tz.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }
  bool had_tz = false;
  std::string old_tz;
};

TEST_F(StdTimeUtc, LocaltimeTuplesAndUnconvertibleTimes) {
  PyObj* t = mods().time;
  // Weekdays count from Monday as 0, so this Thursday is 3, and the day of the year starts at 1.
  const char* epoch = "1970,1,1,0,0,0,3,1,0";
  struct Case {
    std::initializer_list<PyObj*> args;
    const char* want;
  };
  // Fractions are dropped toward zero, so 0.9 and -0.9 both give the epoch, and a string argument
  // also counts as 0. 951782400 is a leap day: 31 + 29 makes day 60. 10**18 seconds fits in 64
  // bits but lies some 31 billion years ahead, more than the int year of struct tm can hold.
  const Case cases[] = {
      {{I(0)}, epoch},
      {{S("not a time")}, epoch},
      {{F(0.9)}, epoch},
      {{F(-0.9)}, epoch},
      {{I(951782400)}, "2000,2,29,0,0,0,1,60,0"},
      {{F(951782400.99)}, "2000,2,29,0,0,0,1,60,0"},
      {{py_True}, "1970,1,1,0,0,1,3,1,0"},
      {{I(1000000000000000000)}, "OverflowError: timestamp out of range for platform time_t"},
      {{I(INT64_MIN)}, "OverflowError: timestamp out of range for platform time_t"},
      {{F(1e300)}, "OverflowError: timestamp out of range for platform time_t"},
      {{F(-1e300)}, "OverflowError: timestamp out of range for platform time_t"},
      {{F(NAN)}, "OverflowError: timestamp out of range for platform time_t"},
      {{I(1), I(2)}, "TypeError: localtime() takes 0 to 1 arguments (2 given)"},
  };
  for (const Case& c : cases) EXPECT_EQ(tuple_text(call(t, "localtime", c.args)), c.want);
  PyObj* now = call(t, "localtime", {py_None});
  // ASSERT stops the test here, since the next lines dereference the tuple.
  ASSERT_NE(now, nullptr);
  EXPECT_EQ(AS_TUPLE(now)->len, 9u);
  EXPECT_GE(AS_INT(AS_TUPLE(now)->items[0])->v, 2024);
}

TEST_F(StdTimeUtc, StrftimeDirectivesTuplesAndLimits) {
  PyObj* t = mods().time;
  // The first six fields are used; the strings after them show that the remaining ones are not
  // even checked for type.
  PyObj* when = T({I(2001), I(2), I(3), I(4), I(5), I(6), S("rest"), S("is"), S("ignored")});
  std::string long_fmt;
  for (int i = 0; i < 64; i++) long_fmt += "%Y";  // 256 bytes of output
  struct Case {
    std::initializer_list<PyObj*> args;
    const char* want;
  };
  // A null want stands for today's day of the month, filled in by the loop below. In the first
  // row, 3 February is day 31 + 3 = 034. The year 2**40 has 32 zero low bits, so a range check
  // made after narrowing to int would see 0 instead of a huge value.
  const Case cases[] = {
      {{S("%Y-%m-%d %H:%M:%S %j %e|%%"), when}, "str:2001-02-03 04:05:06 034  3|%"},
      // Weekday and day of the year come from the given date.
      {{S("%a %j"), T({I(2000), I(2), I(29), I(0), I(0), I(0)})}, "str:Tue 060"},
      {{S("%a %j"), T({I(1999), I(12), I(31), I(0), I(0), I(0)})}, "str:Fri 365"},
      {{S("%A"), T({I(1), I(1), I(1), I(0), I(0), I(0)})}, "str:Monday"},
      {{S("%d"), T({I(2001), I(2), I(3), I(4), I(5)})}, nullptr},  // short tuple: now
      {{S("%d"), I(7)}, nullptr},                                  // not a tuple: now
      {{S("")}, "str:"},
      {{S(long_fmt.c_str()), when}, "str:"},
      {{S("100%")}, "ValueError: unsupported strftime directive"},
      {{S("%U")}, "ValueError: unsupported strftime directive"},
      {{py_strn(mods().vm, "%\0", 2)}, "ValueError: unsupported strftime directive"},
      {{I(5)}, "TypeError: format must be str"},
      {{S("%Y"), T({I(2001), I(2), F(3.0), I(4), I(5), I(6)})}, "TypeError: bad time tuple"},
      {{S("%b"), T({I(2001), I(13), I(3), I(4), I(5), I(6)})},
       "ValueError: time tuple field out of range"},
      {{S("%Y"), T({I(99999), I(1), I(3), I(4), I(5), I(6)})},
       "ValueError: time tuple field out of range"},
      {{S("%Y"), T({I(int64_t{1} << 40), I(1), I(3), I(4), I(5), I(6)})},
       "ValueError: time tuple field out of range"},
      {{S("%M"), T({I(2001), I(1), I(3), I(4), I(-1), I(6)})},
       "ValueError: time tuple field out of range"},
      {{}, "TypeError: strftime() takes 1 to 2 arguments (0 given)"},
  };
  char today[8];
  time_t now = ::time(nullptr);
  struct tm tm;
  localtime_r(&now, &tm);
  strftime(today, sizeof today, "%d", &tm);
  for (const Case& c : cases) {
    std::string want = c.want ? c.want : std::string("str:") + today;
    EXPECT_EQ(outcome(call(t, "strftime", c.args)), want);
  }
}

// ---------------------------------------------------------------------------

TEST(StdGc, SwitchesCollectAndStats) {
  PyObj* g = mods().gc;
  Vm* vm = mods().vm;
  // Enabling needs a nonzero stack bound, as the end of this test shows, so the current frame's
  // address is set first.
  vm->stack_base = reinterpret_cast<uint64_t>(__builtin_frame_address(0));
  EXPECT_EQ(outcome(call(g, "enable", {})), "None");
  EXPECT_EQ(outcome(call(g, "isenabled", {})), "bool:1");
  EXPECT_EQ(outcome(call(g, "disable", {I(1)})), "None");
  EXPECT_EQ(outcome(call(g, "isenabled", {})), "bool:0");

  // Earlier tests may have collected on the shared Vm, so the counts below are relative to this
  // one.
  uint64_t n = vm->collections;
  EXPECT_EQ(outcome(call(g, "collect", {})), "int:0");  // collects while disabled
  EXPECT_EQ(vm->collections, n + 1);
  // Holding blocks even an explicit collect: it still returns 0, but the counter stays at n + 1.
  vm->gc_hold = 1;
  EXPECT_EQ(outcome(call(g, "collect", {})), "int:0");
  EXPECT_EQ(vm->collections, n + 1);
  vm->gc_hold = 0;

  PyObj* st = call(g, "stats", {});
  ASSERT_NE(st, nullptr);
  ASSERT_EQ(AS_TUPLE(st)->len, 3u);
  // The third item is the number of collections so far, which includes the explicit one above but
  // not the held one.
  EXPECT_EQ(AS_INT(AS_TUPLE(st)->items[2])->v, static_cast<int64_t>(n + 1));
  EXPECT_LE(AS_INT(AS_TUPLE(st)->items[1])->v, AS_INT(AS_TUPLE(st)->items[0])->v);

  // With a threshold of 1 and gc_auto set, maybe_collect has to run a collection, which brings the
  // counter to n + 2.
  vm->gc_threshold = 1;
  vm->gc_auto = 1;
  EXPECT_EQ(outcome(call(g, "maybe_collect", {})), "None");
  EXPECT_EQ(vm->collections, n + 2);
  vm->gc_threshold = 0;

  vm->stack_base = 0;  // without a stack bound enabling has no effect
  EXPECT_EQ(outcome(call(g, "enable", {})), "None");
  // Reported as off even though gc_auto was set to 1 above.
  EXPECT_EQ(outcome(call(g, "isenabled", {})), "bool:0");
}

TEST(StdSys, ValuesAndExcInfo) {
  PyObj* s = mods().sys;
  Vm* vm = mods().vm;
  // Pointer equality: sys.modules must be the Vm's own table, so that changes through either are
  // seen by both.
  EXPECT_EQ(attr(s, "modules"), vm->modules);
  EXPECT_EQ(tuple_text(attr(s, "version_info")), "3,12,0,str:final,0");
  EXPECT_EQ(outcome(attr(s, "maxsize")), "int:9223372036854775807");
  EXPECT_EQ(outcome(attr(s, "platform")), "str:win32");
  EXPECT_EQ(outcome(attr(s, "byteorder")), "str:little");
  EXPECT_EQ(outcome(attr(s, "version")), "str:3.12 (Quillmere native runtime)");
  // Two separate objects, so that changing one list does not change the other.
  EXPECT_NE(attr(s, "argv"), attr(s, "path"));
  EXPECT_EQ(outcome(call(s, "getrecursionlimit", {})), "int:400");
  EXPECT_EQ(outcome(call(s, "getrecursionlimit", {I(1)})),
            "TypeError: getrecursionlimit() takes 0 to 0 arguments (1 given)");

  EXPECT_EQ(tuple_text(call(s, "exc_info", {})), "None,None,None");
  // The zeroed frame handles no exception, so a frame alone must not change the answer.
  Frame f = {};
  vm->frame = &f;
  EXPECT_EQ(tuple_text(call(s, "exc_info", {})), "None,None,None");
  PyObj* e = py_exc_new(vm, exc_KeyError, S("k"));
  f.handling = e;
  PyObj* info = call(s, "exc_info", {});
  // f is a local, so the Vm must let go of it before the ASSERT below can leave the function;
  // otherwise later tests would follow a dangling frame pointer.
  vm->frame = nullptr;
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(AS_TUPLE(info)->items[0], exc_KeyError);
  EXPECT_EQ(AS_TUPLE(info)->items[1], e);
  // The traceback slot stays None even while an exception is being handled.
  EXPECT_EQ(AS_TUPLE(info)->items[2], py_None);
}

}  // namespace
