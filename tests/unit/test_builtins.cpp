// Built-in functions, constructors and conversions, container and number
// methods, and the sort. Script callbacks (keys, __eq__, __int__) are native
// functions standing in for script code.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "protocol_env.h"
#include "vm/builtins.h"

namespace {

// The shared interpreter with the built-ins; unlike core_vm() it does not
// clear the pending exception on every call, so results can be inspected.
Vm* bvm() {
  // The static pointer makes core_vm() run once for this helper, because core_vm() also resets
  // vm->frame and vm->depth. Later calls leave the frame alone, so a test can install its own
  // Frame and still use the helpers below, which all come through here.
  static Vm* vm = nullptr;
  if (!vm) {
    vm = core_vm();
    py_builtins_init(vm);
  }
  return vm;
}

PyObj* S(const char* s) { return py_str(bvm(), s); }
PyObj* I(int64_t v) { return py_int(bvm(), v); }
PyObj* F(double d) { return py_float(bvm(), d); }
PyObj* L(std::initializer_list<PyObj*> xs) { return py_list(bvm(), xs.size(), xs.begin()); }
PyObj* T(std::initializer_list<PyObj*> xs) { return py_tuple(bvm(), xs.size(), xs.begin()); }

// Builds a keyword dict in the order of the pairs; a failed insert is reported but the dict is
// still returned.
PyObj* kw(std::initializer_list<std::pair<const char*, PyObj*>> pairs) {
  PyObj* d = py_dict(bvm());
  for (auto& p : pairs) EXPECT_GE(dict_sets(bvm(), d, p.first, p.second), 0);
  return d;
}

PyObj* call(PyObj* fn, std::initializer_list<PyObj*> args, PyObj* kwargs = nullptr) {
  // An initializer_list only exposes const elements, so the arguments are copied into a vector to
  // get the mutable array passed to py_call.
  std::vector<PyObj*> a(args);
  return py_call(bvm(), fn, static_cast<int32_t>(a.size()), a.data(), kwargs);
}

// A built-in function by name, called.
PyObj* bi(const char* name, std::initializer_list<PyObj*> args, PyObj* kwargs = nullptr) {
  PyObj* fn = dict_gets(bvm(), bvm()->builtins, name);
  EXPECT_NE(fn, nullptr) << name;
  return call(fn, args, kwargs);
}

// A method of a value, called.
PyObj* meth(PyObj* obj, const char* name, std::initializer_list<PyObj*> args, PyObj* kwargs = nullptr) {
  // The lookup goes through normal attribute access on the value, so the receiver comes from the
  // lookup and is not listed in args. If it fails, the null result leaves the exception pending
  // for run() or take_exc().
  PyObj* m = py_getattrs(bvm(), obj, name);
  EXPECT_NE(m, nullptr) << name;
  return m ? call(m, args, kwargs) : nullptr;
}

std::string repr(PyObj* o) {
  Vm* vm = bvm();
  // take_exc() also clears the exception, so a failure printed in one check does not leak into the
  // next one.
  if (!o) return "<null: " + take_exc(vm) + ">";
  PyObj* r = py_repr(vm, o);
  return r ? str_of(r) : "<repr failed: " + take_exc(vm) + ">";
}

// The result's repr, or "Class: message" of the failure (then cleared).
std::string run(PyObj* r) {
  Vm* vm = bvm();
  // A null result is turned into the text of its exception, which lets one table column hold both
  // expected values and expected errors.
  if (!r) return take_exc(vm);
  // A call that succeeds must leave no exception behind. Since bvm() does not clear it, one that
  // was swallowed without being reset shows up at this point.
  EXPECT_EQ(vm->exc, nullptr);
  return repr(r);
}

// One element per hook call, so a test can check where the writes are split and not just the
// joined text.
std::vector<std::string> printed;
void capture(const char* data, size_t len) { printed.emplace_back(data, len); }

}  // namespace

// ---------------------------------------------------------------------------
// The namespace

TEST(Builtins, NamespaceHoldsFunctionsClassesAndConstants) {
  Vm* vm = bvm();
  const char* fns[] = {"print", "len", "repr", "isinstance", "issubclass", "getattr", "hasattr",
                       "setattr", "delattr", "min", "max", "sum", "abs", "round", "ord", "chr",
                       "hex", "id", "hash", "iter", "next", "any", "all", "divmod", "pow",
                       "callable", "sorted", "reversed", "enumerate", "zip", "map", "filter",
                       "vars", "globals", "locals", "format", "__import__", "open", "exec", "eval",
                       "compile", "input", "help", "breakpoint", "dir"};
  // These names must be plain functions without a receiver, hence the check that self is null; the
  // classes are compared by identity further down.
  for (const char* n : fns) {
    PyObj* f = dict_gets(vm, vm->builtins, n);
    ASSERT_NE(f, nullptr) << n;
    EXPECT_EQ(f->kind, T_BUILTIN) << n;
    EXPECT_STREQ(AS_BUILTIN(f)->name, n);
    EXPECT_EQ(AS_BUILTIN(f)->self, nullptr);
  }
  // The older names are the same class objects as str and int, not copies, so pointer equality is
  // what counts.
  EXPECT_EQ(dict_gets(vm, vm->builtins, "unicode"), cls_str);
  EXPECT_EQ(dict_gets(vm, vm->builtins, "basestring"), cls_str);
  EXPECT_EQ(dict_gets(vm, vm->builtins, "long"), cls_int);
  EXPECT_EQ(dict_gets(vm, vm->builtins, "super"), cls_super);
  EXPECT_EQ(dict_gets(vm, vm->builtins, "__debug__"), py_False);
  EXPECT_EQ(str_of(dict_gets(vm, vm->builtins, "__name__")), "builtins");
  PyObj* ni = dict_gets(vm, vm->builtins, "NotImplemented");
  ASSERT_EQ(ni, py_NotImplemented);
  EXPECT_STREQ(py_typename(ni), "NotImplementedType");
  EXPECT_EQ(dict_gets(vm, vm->builtins, "ValueError"), exc_ValueError);  // left in place
}

TEST(Builtins, SandboxedFunctionsAlwaysFail) {
  // The calls with no argument show that the refusal comes before any argument count check: open()
  // gives PermissionError, not TypeError.
  for (const char* n : {"open", "exec", "eval", "compile", "input", "help", "breakpoint"}) {
    EXPECT_EQ(run(bi(n, {S("x")})), "PermissionError: this operation is not available in the sandbox") << n;
    EXPECT_EQ(run(bi(n, {})), "PermissionError: this operation is not available in the sandbox") << n;
  }
}

// Stands in for a script __str__ that raises, so that a conversion fails in the middle of a print
// call.
static PyObj* str_fails(Vm* vm, PyObj*, int32_t, PyObj**, PyObj*) {
  return py_raise(vm, exc_ValueError, "no text");
}

TEST(Builtins, PrintBuildsTheLineThenWritesTwice) {
  // The hook is a global shared by the tests in this executable, so the old value is kept and put
  // back at the end.
  auto* old = py_print_hook;
  py_print_hook = capture;
  printed.clear();
  EXPECT_EQ(run(bi("print", {})), "None");
  // With no arguments the empty line is still written, followed by the end text, so two entries
  // are expected.
  EXPECT_EQ(printed, (std::vector<std::string>{"", "\n"}));
  printed.clear();
  // A sep of None means the default single space. An empty end is still written, which gives the
  // empty second entry.
  bi("print", {I(1), S("a"), F(0.5)}, kw({{"sep", py_None}, {"end", S("")}, {"flush", py_True}}));
  EXPECT_EQ(printed, (std::vector<std::string>{"1 a 0.5", ""}));
  printed.clear();
  // An end that is not a string is not converted: the 3 is passed over and the default newline is
  // written.
  bi("print", {L({I(1)}), S("b")}, kw({{"sep", S("--")}, {"end", I(3)}}));
  EXPECT_EQ(printed, (std::vector<std::string>{"[1]--b", "\n"}));
  // Without a hook the text is dropped, and print still succeeds with None.
  py_print_hook = nullptr;
  printed.clear();
  EXPECT_EQ(run(bi("print", {S("lost")})), "None");
  EXPECT_TRUE(printed.empty());
  // A failed conversion writes nothing at all.
  py_print_hook = capture;
  // The first argument converts without trouble and the second fails. Nothing is captured because
  // the whole line is built before the first write.
  PyObj* bad = py_inst(bvm(), make_class(bvm(), "Bad", {{"__str__", str_fails}}));
  EXPECT_EQ(run(bi("print", {S("first"), bad})), "ValueError: no text");
  EXPECT_TRUE(printed.empty());
  py_print_hook = old;
}

TEST(Builtins, MinMaxFirstOfEqualsKeyAndDefault) {
  // 1 and 1.0 compare equal, so only pointer identity can tell which of them min() returned; the
  // int comes first in the list and must win.
  PyObj* one = I(1);
  PyObj* r = bi("min", {L({I(3), one, F(1.0)})});
  EXPECT_EQ(r, one);
  EXPECT_EQ(run(bi("max", {I(2), F(7.5), I(7)})), "7.5");
  // key: the first item of maximal key wins
  PyObj* key = dict_gets(bvm(), bvm()->builtins, "abs");
  // Under abs both -5 and 5 have the key 5. The object -5 comes first, so it is the one returned,
  // and the item itself comes back, not its key.
  PyObj* a = I(-5);
  EXPECT_EQ(bi("max", {L({I(3), a, I(5), I(-1)})}, kw({{"key", key}})), a);
  EXPECT_EQ(run(bi("min", {L({})}, kw({{"default", I(0)}}))), "0");
  EXPECT_EQ(run(bi("min", {L({})})), "ValueError: min() arg is an empty sequence");
  EXPECT_EQ(run(bi("max", {})), "TypeError: max expected at least 1 argument");
  // The message gives the operand order: the new item is the left operand and the best so far the
  // right one, so min(1, 'a') evaluates 'a' < 1.
  EXPECT_EQ(run(bi("min", {I(1), S("a")})), "TypeError: '<' not supported between instances of 'str' and 'int'");
}

TEST(Builtins, SumAnyAllDivmod) {
  EXPECT_EQ(run(bi("sum", {L({I(1), I(2), F(0.5)})})), "3.5");
  // The second positional argument is the start value. Lists need one, because the default start
  // is the int 0.
  EXPECT_EQ(run(bi("sum", {L({L({I(1)}), L({I(2), I(3)})}), L({})})), "[1, 2, 3]");
  EXPECT_EQ(run(bi("sum", {L({T({I(1)})})}, kw({{"start", T({})}}))), "(1,)");
  // The default start shows in the error: the first addition is 0 + 'a', hence 'int' before 'str'.
  EXPECT_EQ(run(bi("sum", {L({S("a"), S("b")})})),
            "TypeError: unsupported operand type(s) for +: 'int' and 'str'");
  EXPECT_EQ(run(bi("any", {L({I(0), S(""), I(2)})})), "True");
  EXPECT_EQ(run(bi("any", {L({})})), "False");
  EXPECT_EQ(run(bi("all", {L({I(1), L({})})})), "False");
  EXPECT_EQ(run(bi("all", {S("")})), "True");
  // Division rounds down and the remainder takes the sign of the divisor: -7 = -4 * 2 + 1.
  EXPECT_EQ(run(bi("divmod", {I(-7), I(2)})), "(-4, 1)");
  EXPECT_EQ(run(bi("divmod", {I(1), I(0)})), "ZeroDivisionError: integer division or modulo by zero");
}

TEST(Builtins, AbsChrOrdHexHash) {
  // The rows sit at the limits. INT64_MIN has no positive counterpart in 64 bits, so abs()
  // overflows, while hex() can still print its magnitude. ord() counts characters and not bytes:
  // the two-byte UTF-8 text for 0xE9 is one character and gives 233, but a two-letter string is
  // refused.
  struct Case {
    const char* fn;
    PyObj* arg;
    const char* want;
  } cases[] = {
      {"abs", I(-3), "3"},
      {"abs", py_True, "1"},
      {"abs", F(-0.0), "0.0"},
      {"abs", I(INT64_MIN), "OverflowError: " MSG_INT_OVERFLOW},
      {"abs", S("x"), "TypeError: bad operand type for abs(): 'str'"},
      {"chr", I(0x10FFFF), "'\xf4\x8f\xbf\xbf'"},
      {"chr", I(0xE9), "'\xc3\xa9'"},
      {"chr", I(0x110000), "ValueError: chr() arg not in range(0x110000)"},
      {"chr", I(-1), "ValueError: chr() arg not in range(0x110000)"},
      {"chr", F(65.0), "TypeError: an integer is required"},
      {"ord", S("\xc3\xa9"), "233"},
      {"ord", py_bytesn(bvm(), "\xff", 1), "255"},
      {"ord", S("ab"), "TypeError: ord() expected a character"},
      {"ord", S(""), "TypeError: ord() expected a character"},
      {"hex", I(-255), "'-0xff'"},
      {"hex", I(INT64_MIN), "'-0x8000000000000000'"},
      {"hex", py_True, "'0x1'"},
      {"hex", F(1.0), "TypeError: an integer is required"},
      {"hash", I(-7), "-7"},
      {"hash", L({}), "TypeError: unhashable type: 'list'"},
  };
  for (auto& c : cases) EXPECT_EQ(run(bi(c.fn, {c.arg})), c.want) << c.fn << " " << repr(c.arg);
  PyObj* x = L({});
  // id() is the address of the object, read as a signed 64-bit integer.
  EXPECT_EQ(AS_INT(bi("id", {x}))->v, static_cast<int64_t>(reinterpret_cast<uintptr_t>(x)));
}

// Expected values are CPython's.
TEST(Builtins, RoundIntsExactlyWithOverflowCheck) {
  // Negative nd rounds to a power of ten, with ties going to the even multiple: 250 is 2.5
  // hundreds and gives 200, 350 is 3.5 and gives 400, while -251 lies past the tie and gives -300.
  // Positive nd leaves an int unchanged.
  struct Case {
    // At nd = -19 the unit, 10^19, is larger than an int64. 5e18 is exactly half of it and goes to
    // 0, but 9e18 would round up to 10^19 and overflows. INT64_MIN as nd cannot be negated within
    // 64 bits, so it tests that the digit count is handled without doing so.
    int64_t x, nd;
    const char* want;
  } cases[] = {
      {150, -2, "200"},
      {250, -2, "200"},
      {350, -2, "400"},
      {-250, -2, "-200"},
      {-251, -2, "-300"},
      {7, 3, "7"},
      {4000000000000000000, -18, "4000000000000000000"},
      {1500000000000000000, -18, "2000000000000000000"},
      {4000000000000000000, -19, "0"},
      {5000000000000000000, -19, "0"},
      {-5000000000000000000, -19, "0"},
      {INT64_MAX, -30, "0"},
      {INT64_MIN, INT64_MIN, "0"},
      {9000000000000000000, -19, "OverflowError: " MSG_INT_OVERFLOW},
      {INT64_MAX, -1, "OverflowError: " MSG_INT_OVERFLOW},
      {INT64_MIN, -1, "OverflowError: " MSG_INT_OVERFLOW},
      {INT64_MAX - 7, -1, "9223372036854775800"},
  };
  for (auto& c : cases) EXPECT_EQ(run(bi("round", {I(c.x), I(c.nd)})), c.want) << c.x << " " << c.nd;
  // Rounding a bool gives the int 1, not True.
  EXPECT_EQ(run(bi("round", {py_True})), "1");
  EXPECT_EQ(run(bi("round", {I(5), F(1.0)})), "TypeError: ndigits must be an integer");
  // 155 is 15.5 tens, a tie that goes to the even 16, so the result is 160.
  EXPECT_EQ(run(bi("round", {I(155)}, kw({{"ndigits", I(-1)}}))), "160");
}

TEST(Builtins, RoundFloatsHalfEvenFromExactDigits) {
  // Ties are judged on the exact binary value. 2.675 is stored slightly below the tie and gives
  // 2.67, 0.125 is an exact tie and gives 0.12, and 145.0 gives 140 while the next double above it
  // gives 150. Adding 0.5 and rounding down would turn 0.49999999999999994 into 1, so that row
  // rules the shortcut out.
  struct Case {
    // Without nd the result is an int, so infinity, NaN and 2^63 fail, while -2^63 still fits.
    // With nd it stays a float: infinity is returned as it is, and -0.5 keeps its sign as -0.0.
    double x;
    int64_t nd;  // 99: absent
    const char* want;
  } cases[] = {
      {2.5, 99, "2"},
      {3.5, 99, "4"},
      {-2.5, 99, "-2"},
      {0.49999999999999994, 99, "0"},
      {-0.5, 0, "-0.0"},
      {2.675, 2, "2.67"},
      {1e-20, 16, "0.0"},
      {0.125, 2, "0.12"},
      {1.5, 400, "1.5"},
      {5e-324, 323, "0.0"},
      {5e-324, 324, "5e-324"},
      {2.5e-323, 323, "2e-323"},
      {1e20, -16, "1e+20"},
      {1.5e16, -16, "2e+16"},
      {5e15, -16, "0.0"},
      {-4.0, -1, "-0.0"},
      {-155.0, -1, "-160.0"},
      {145.0, -1, "140.0"},
      {145.00000000000003, -1, "150.0"},
      {123456789.123, -3, "123457000.0"},
      {9.5e300, -300, "1e+301"},
      {-1.0, -400, "-0.0"},
      {1.7976931348623157e308, -308, "OverflowError: rounded value too large to represent"},
      {1e300, 99, "OverflowError: " MSG_INT_OVERFLOW},
      {9223372036854775808.0, 99, "OverflowError: " MSG_INT_OVERFLOW},
      {-9223372036854775808.0, 99, "-9223372036854775808"},
      {INFINITY, 99, "ValueError: cannot round non-finite float"},
      {NAN, 99, "ValueError: cannot round non-finite float"},
      {INFINITY, 2, "inf"},
      {-INFINITY, -20, "-inf"},
  };
  for (auto& c : cases) {
    // 99 marks a call without the second argument, so it cannot be used as a real digit count in
    // this table.
    PyObj* r = c.nd == 99 ? bi("round", {F(c.x)}) : bi("round", {F(c.x), I(c.nd)});
    EXPECT_EQ(run(r), c.want) << c.x << " " << c.nd;
  }
  // An explicit None counts as absent: the result is the int 2, not the float 2.0.
  EXPECT_EQ(run(bi("round", {F(2.5), py_None})), "2");
  EXPECT_EQ(run(bi("round", {S("1")})), "TypeError: type str doesn't define __round__");
}

TEST(Builtins, PowWithModulus) {
  // The result takes the sign of the modulus. 2^10 = 1024 leaves 2 modulo 7, so modulo -7 it is 2
  // - 7 = -5; likewise 7^0 modulo -3 is 1 - 3 = -2. A modulus of 1 gives 0 even for exponent 0, so
  // the starting value 1 has to be reduced as well.
  struct Case {
    int64_t b, e, m;
    const char* want;
  } cases[] = {
      {3, 4, 5, "1"},
      {-3, 3, 7, "1"},
      {2, 10, -7, "-5"},
      {5, 0, 1, "0"},
      {7, 0, -3, "-2"},
      {INT64_MAX, INT64_MAX, INT64_MAX - 1, "1"},
      {INT64_MIN, 3, INT64_MIN, "0"},
      {-1, 1, INT64_MIN, "-1"},
      {123456789, 987654321, 1000000007, "652541198"},
      {2, -1, 5, "ValueError: bad pow() arguments"},
      {2, 3, 0, "ValueError: bad pow() arguments"},
  };
  for (auto& c : cases) EXPECT_EQ(run(bi("pow", {I(c.b), I(c.e), I(c.m)})), c.want) << c.b;
  // The three-argument form takes integers only; a float is refused even when its value is whole.
  EXPECT_EQ(run(bi("pow", {F(2.0), I(2), I(3)})), "ValueError: bad pow() arguments");
  EXPECT_EQ(run(bi("pow", {I(2), I(10)})), "1024");
}

TEST(Builtins, AttributeFunctions) {
  Vm* vm = bvm();
  PyObj* cls = py_class(vm, "P", nullptr, nullptr);
  PyObj* o = py_inst(vm, cls);
  EXPECT_EQ(run(bi("setattr", {o, S("x"), I(4)})), "None");
  EXPECT_EQ(run(bi("getattr", {o, S("x")})), "4");
  // The default replaces the AttributeError, which must also be cleared: run() fails the test if
  // it is still pending. The same holds for the False from hasattr below.
  EXPECT_EQ(run(bi("getattr", {o, S("y"), I(9)})), "9");
  EXPECT_EQ(run(bi("getattr", {o, S("y")})), "AttributeError: 'P' object has no attribute 'y'");
  EXPECT_EQ(run(bi("hasattr", {o, S("x")})), "True");
  EXPECT_EQ(run(bi("hasattr", {o, S("y")})), "False");
  EXPECT_EQ(run(bi("delattr", {o, S("x")})), "None");
  EXPECT_EQ(run(bi("hasattr", {o, S("x")})), "False");
  for (const char* n : {"getattr", "hasattr", "delattr"})
    EXPECT_EQ(run(bi(n, {o, I(1)})), "TypeError: attribute name must be string") << n;
  EXPECT_EQ(run(bi("setattr", {o, I(1), I(2)})), "TypeError: attribute name must be string");
  EXPECT_EQ(run(bi("getattr", {o})), "TypeError: getattr() takes 2 to 3 arguments (1 given)");
}

// Raises something other than AttributeError. The callable test further down reuses it as a
// __call__ that only has to exist.
static PyObj* getattr_keyerror(Vm* vm, PyObj*, int32_t, PyObj**, PyObj*) {
  return py_raise(vm, exc_KeyError, "k");
}

TEST(Builtins, HasattrPassesNonAttributeErrorsThrough) {
  Vm* vm = bvm();
  PyObj* cls = make_class(vm, "G", {{"__getattr__", getattr_keyerror}});
  // hasattr() turns only a missing attribute into False. A KeyError out of __getattr__ is a real
  // failure and has to reach the caller.
  EXPECT_EQ(run(bi("hasattr", {py_inst(vm, cls), S("z")})), "KeyError: k");
}

TEST(Builtins, IssubclassAndCallable) {
  Vm* vm = bvm();
  // With a tuple one matching entry is enough: KeyError is not a str but does derive from
  // LookupError.
  EXPECT_EQ(run(bi("issubclass", {exc_KeyError, T({cls_str, exc_LookupError})})), "True");
  EXPECT_EQ(run(bi("issubclass", {cls_int, cls_object})), "True");
  EXPECT_EQ(run(bi("issubclass", {cls_bool, cls_int})), "True");
  // A second argument that is not a class simply does not match and gives False, whereas a wrong
  // first argument is a TypeError.
  EXPECT_EQ(run(bi("issubclass", {cls_int, I(3)})), "False");
  EXPECT_EQ(run(bi("issubclass", {I(3), cls_int})), "TypeError: issubclass() arg 1 must be a class");
  EXPECT_EQ(run(bi("isinstance", {py_True, cls_int})), "True");
  PyObj* plain = py_class(vm, "Plain", nullptr, nullptr);
  PyObj* callme = make_class(vm, "CallMe", {{"__call__", getattr_keyerror}});
  // Allocated by hand around the callable len, to show that callable() looks at the wrapper's own
  // kind and not at the function inside it.
  PyObj* sm = py_alloc(vm, T_STATICMETHOD, sizeof(PyWrap));
  AS_WRAP(sm)->func = dict_gets(vm, vm->builtins, "len");
  struct Case {
    PyObj* x;
    const char* want;
  } cases[] = {{dict_gets(vm, vm->builtins, "len"), "True"},
               {cls_int, "True"},
               {py_inst(vm, callme), "True"},
               {py_inst(vm, plain), "False"},
               {sm, "False"},
               {I(1), "False"}};
  for (auto& c : cases) EXPECT_EQ(run(bi("callable", {c.x})), c.want) << repr(c.x);
}

TEST(Builtins, IteratorFunctions) {
  Vm* vm = bvm();
  // The steps share one iterator, so their order matters. The first next() takes the single item,
  // the second finds the iterator exhausted and returns its default, and the third has no default
  // and raises StopIteration with an empty message.
  PyObj* it = bi("iter", {L({I(1)})});
  EXPECT_EQ(run(bi("next", {it})), "1");
  EXPECT_EQ(run(bi("next", {it, S("d")})), "'d'");
  EXPECT_EQ(run(bi("next", {it})), "StopIteration: ");
  EXPECT_EQ(run(py_to_list(vm, bi("enumerate", {S("ab"), I(5)}))), "[(5, 'a'), (6, 'b')]");
  EXPECT_EQ(run(py_to_list(vm, bi("enumerate", {S("a")}, kw({{"start", I(-2)}})))), "[(-2, 'a')]");
  // zip stops at the shorter input, so the 3 has no partner and is dropped.
  EXPECT_EQ(run(py_to_list(vm, bi("zip", {L({I(1), I(2), I(3)}), S("xy")}))), "[(1, 'x'), (2, 'y')]");
  EXPECT_EQ(run(py_to_list(vm, bi("zip", {}))), "[]");
  EXPECT_EQ(run(py_to_list(vm, bi("reversed", {T({I(1), I(2)})}))), "[2, 1]");
  EXPECT_EQ(run(py_to_list(vm, bi("reversed", {S("ab")}))), "['b', 'a']");
  PyObj* divmod = dict_gets(vm, vm->builtins, "divmod");
  // map takes one item from each iterable per call, divmod(7, 2) and then divmod(8, 3), and stops
  // when the second list runs out.
  EXPECT_EQ(run(py_to_list(vm, bi("map", {divmod, L({I(7), I(8), I(9)}), L({I(2), I(3)})}))),
            "[(3, 1), (2, 2)]");
  EXPECT_EQ(run(bi("map", {divmod})), "TypeError: map() must have at least two arguments");
  // Nine iterables are over the limit, which is reported when the map is made and not when it is
  // consumed.
  EXPECT_EQ(run(bi("map", {divmod, L({}), L({}), L({}), L({}), L({}), L({}), L({}), L({}), L({})})),
            "TypeError: map(): too many iterables");
  EXPECT_EQ(run(py_to_list(vm, bi("filter", {py_None, L({I(0), I(1), S(""), S("a")})}))), "[1, 'a']");
  // The function only decides what stays. The original -2 is returned, not the 2 that abs
  // computed.
  EXPECT_EQ(run(py_to_list(vm, bi("filter", {dict_gets(vm, vm->builtins, "abs"), L({I(0), I(-2)})}))),
            "[-2]");
}

TEST(Builtins, NamespacesAndDir) {
  Vm* vm = bvm();
  EXPECT_EQ(run(bi("dir", {I(5)})), "[]");
  // With no frame installed there is no namespace to show, so globals() gives an empty dict and
  // dir() an empty list instead of failing.
  EXPECT_EQ(run(bi("globals", {})), "{}");
  EXPECT_EQ(run(bi("dir", {})), "[]");
  PyObj* cls = py_class(vm, "D", nullptr, nullptr);
  PyObj* o = py_inst(vm, cls);
  EXPECT_GE(dict_sets(vm, AS_CLASS(cls)->dict, "inherited", I(1)), 0);
  EXPECT_GE(dict_sets(vm, AS_INST(o)->dict, "zeta", I(1)), 0);
  EXPECT_GE(dict_sets(vm, AS_INST(o)->dict, "alpha", I(2)), 0);
  // dir() lists the names in the instance's own dict in sorted order and leaves out the class
  // attribute. vars() shows the same dict in insertion order.
  EXPECT_EQ(run(bi("dir", {o})), "['alpha', 'zeta']");
  EXPECT_EQ(run(bi("vars", {o})), "{'zeta': 1, 'alpha': 2}");
  // Inside a frame: globals, and locals falling back to them.
  Frame f{};
  // The value-initialised Frame has null locals, so until they are set below, locals() has to
  // return the globals.
  f.globals = py_dict(vm);
  EXPECT_GE(dict_sets(vm, f.globals, "b", I(1)), 0);
  EXPECT_GE(dict_sets(vm, f.globals, "a", I(2)), 0);
  vm->frame = &f;
  // Compared by pointer: globals() must hand out the live dict, not a copy, so that writes through
  // it reach the namespace.
  EXPECT_EQ(bi("globals", {}), f.globals);
  EXPECT_EQ(bi("locals", {}), f.globals);
  EXPECT_EQ(run(bi("dir", {})), "['a', 'b']");
  f.locals = py_dict(vm);
  EXPECT_EQ(bi("vars", {}), f.locals);
  // The frame lives on this function's stack and the interpreter is shared, so it must be detached
  // before the test returns.
  vm->frame = nullptr;
}

// ---------------------------------------------------------------------------
// Conversions

TEST(Construct, IntFromTextAndNumbers) {
  // Base 0 takes the base from the prefix, but a bare leading zero still means decimal: "077"
  // gives 77. An explicit base 16 also accepts the 0x prefix, though not without digits after it.
  // Of the white space, a form feed is not stripped.
  struct Case {
    // The negative limit has a magnitude one larger than the positive one, so the sign matters for
    // the overflow check. 18446744073709551616 is 2^64, which would wrap round to 0 in unsigned
    // arithmetic and must still be reported. Floats are cut towards zero: -3.9 gives -3.
    PyObj* x;
    int base;
    const char* want;
  } cases[] = {
      {S(" \t42\n\r"), 10, "42"},
      {S("-0x1F"), 16, "-31"},
      {S("0b101"), 0, "5"},
      {S("0o17"), 0, "15"},
      {S("0X1f"), 0, "31"},
      {S("077"), 0, "77"},
      {S("1_000"), 10, "1000"},
      {S("+z"), 36, "35"},
      {S("9223372036854775807"), 10, "9223372036854775807"},
      {S("-9223372036854775808"), 10, "-9223372036854775808"},
      {py_bytesn(bvm(), "12", 2), 10, "12"},
      {S("9223372036854775808"), 10, "OverflowError: int too large"},
      {S("18446744073709551616"), 10, "OverflowError: int too large"},
      {S("12a"), 10, "ValueError: invalid literal for int() with base 10: '12a'"},
      {S("2"), 2, "ValueError: invalid literal for int() with base 2: '2'"},
      {S(""), 10, "ValueError: invalid literal for int() with base 10: ''"},
      {S("-"), 10, "ValueError: invalid literal for int() with base 10: '-'"},
      {S("0x"), 16, "ValueError: invalid literal for int() with base 16: '0x'"},
      {S("\f1"), 10, "ValueError: invalid literal for int() with base 10: '\\x0c1'"},
      {F(3.9), 10, "3"},
      {F(-3.9), 10, "-3"},
      {F(-9223372036854775808.0), 10, "-9223372036854775808"},
      {F(9223372036854775808.0), 10, "OverflowError: int too large"},
      {F(INFINITY), 10, "ValueError: cannot convert float infinity to integer"},
      {F(NAN), 10, "ValueError: cannot convert float NaN to integer"},
      {py_True, 10, "1"},
      {L({}), 10, "TypeError: int() argument must be a string or a number, not 'list'"},
  };
  for (auto& c : cases) EXPECT_EQ(run(to_int(bvm(), c.x, c.base)), c.want) << repr(c.x);
}

TEST(Construct, FloatFromText) {
  // The rules are stricter than for int: underscores, a trailing carriage return and bytes are
  // refused. A number too large for a double, such as 1e999, becomes infinity and is not an error.
  struct Case {
    PyObj* x;
    const char* want;
  } cases[] = {
      {S(" 1e3\n"), "1000.0"},
      {S("inf"), "inf"},
      {S("-Infinity"), "-inf"},
      {S("nan"), "nan"},
      {S("-.5"), "-0.5"},
      {S("1e999"), "inf"},
      {I(3), "3.0"},
      {S("1_0"), "ValueError: could not convert string to float: '1_0'"},
      {S("0x10"), "ValueError: could not convert string to float: '0x10'"},
      {S("1.5\r"), "ValueError: could not convert string to float: '1.5\\r'"},
      {S("infinit"), "ValueError: could not convert string to float: 'infinit'"},
      {S(""), "ValueError: could not convert string to float: ''"},
      {py_bytesn(bvm(), "1", 1), "TypeError: float() argument must be a string or a number, not 'bytes'"},
  };
  for (auto& c : cases) EXPECT_EQ(run(to_float(bvm(), c.x)), c.want) << repr(c.x);
  // 128 digits would be a valid number, yet text of this length is refused. Only the first 11
  // characters, "ValueError:", are compared.
  std::string big(128, '1');
  EXPECT_EQ(run(to_float(bvm(), S(big.c_str()))).substr(0, 11), "ValueError:");
}

static PyObj* ret_seven(Vm* vm, PyObj*, int32_t, PyObj**, PyObj*) { return py_int(vm, 7); }
static PyObj* ret_half(Vm* vm, PyObj*, int32_t, PyObj**, PyObj*) { return py_float(vm, 0.5); }

TEST(Construct, ClassCallsBuildPlainValues) {
  Vm* vm = bvm();
  // The class has no __int__, so int() and range() must fall back to __index__ and get 7. float()
  // has to prefer __float__: the expected 0.5 can be told apart from the 7.0 that __index__ would
  // give.
  PyObj* num = make_class(vm, "Num", {{"__index__", ret_seven}, {"__float__", ret_half}});
  PyObj* n = py_inst(vm, num);
  // Calls the constructors through builtin_construct, bypassing py_call. A null kwargs means that
  // no keywords were passed.
  struct Case {
    PyObj* cls;
    std::vector<PyObj*> args;
    PyObj* kwargs;
    const char* want;
  } cases[] = {
      {cls_int, {}, nullptr, "0"},
      {cls_int, {S("ff"), I(16)}, nullptr, "255"},
      {cls_int, {S("11")}, kw({{"base", I(2)}}), "3"},
      {cls_int, {S("1"), I(37)}, nullptr, "ValueError: int() base must be >= 2 and <= 36, or 0"},
      {cls_int, {n}, nullptr, "7"},
      {cls_float, {n}, nullptr, "0.5"},
      {cls_float, {}, nullptr, "0.0"},
      {cls_bool, {L({})}, nullptr, "False"},
      {cls_bool, {}, nullptr, "False"},
      {cls_str, {}, nullptr, "''"},
      {cls_str, {L({I(1)})}, nullptr, "'[1]'"},
      {cls_bytes, {L({I(65), py_True})}, nullptr, "b'A\\x01'"},
      {cls_bytes, {L({I(256)})}, nullptr, "ValueError: bytes must be in range(0, 256)"},
      {cls_bytes, {L({S("a")})}, nullptr, "ValueError: bytes must be in range(0, 256)"},
      {cls_tuple, {S("ab")}, nullptr, "('a', 'b')"},
      {cls_tuple, {L({})}, kw({{"x", I(1)}}), "TypeError: tuple() takes no keyword arguments"},
      {cls_list, {S("\xc3\xa9x")}, nullptr, "['\xc3\xa9', 'x']"},
      {cls_list, {I(1), I(2)}, nullptr, "TypeError: list() takes 0 to 1 arguments (2 given)"},
      {cls_dict, {L({T({S("a"), I(1)}), L({S("b"), I(2)})})}, kw({{"c", I(3)}}), "{'a': 1, 'b': 2, 'c': 3}"},
      {cls_dict, {L({T({I(1), I(2), I(3)})})}, nullptr, "ValueError: too many values to unpack (expected 2)"},
      {cls_set, {S("aba")}, nullptr, "{'a', 'b'}"},
      {cls_frozenset, {L({I(1)})}, nullptr, "frozenset({1})"},
      {cls_type, {I(5)}, nullptr, "<class 'int'>"},
      {cls_type, {I(5), I(6)}, nullptr, "TypeError: type() takes 1 or 3 arguments"},
      {cls_range, {I(5)}, nullptr, "range(0, 5)"},
      {cls_range, {I(1), I(9), I(2)}, nullptr, "range(1, 9, 2)"},
      {cls_range, {n, py_True}, nullptr, "range(7, 1)"},
      {cls_range, {F(1.5)}, nullptr, "TypeError: 'float' object cannot be interpreted as an integer"},
      {cls_range, {I(1), I(2), I(0)}, nullptr, "ValueError: range() arg 3 must not be zero"},
      {cls_range, {}, nullptr, "TypeError: range expected 1 to 3 arguments"},
      {cls_slice, {I(3)}, nullptr, "<slice object>"},
      {cls_NoneType, {I(1)}, nullptr, "None"},
      {cls_function, {}, nullptr, "TypeError: cannot create 'function' instances"},
      {cls_staticmethod, {}, nullptr, "TypeError: staticmethod() takes 1 to 1 arguments (0 given)"},
      {cls_super, {}, nullptr, "RuntimeError: super(): no arguments"},
      {cls_super, {I(1), I(2)}, nullptr, "TypeError: super() argument 1 must be type"},
      {cls_super, {I(1)}, nullptr, "TypeError: super() takes 0 or 2 arguments"},
      {cls_module, {I(1)}, nullptr, "TypeError: module name must be str"},
      {cls_module, {S("m")}, nullptr, "<module 'm'>"},
  };
  for (auto& c : cases) {
    PyObj* r = builtin_construct(vm, c.cls, static_cast<int32_t>(c.args.size()), c.args.data(), c.kwargs);
    EXPECT_EQ(run(r), c.want) << str_data(AS_CLASS(c.cls)->name);
  }
  PyObj* t = T({I(1)});
  // A tuple is immutable, so tuple(t) may return its argument, and the test requires this by
  // pointer. The same is checked for bytes below.
  EXPECT_EQ(builtin_construct(vm, cls_tuple, 1, &t, nullptr), t);
  PyObj* e = S("\xc3\xa9");
  // bytes() of a string needs no encoding argument and yields its UTF-8 bytes.
  PyObj* b = builtin_construct(vm, cls_bytes, 1, &e, nullptr);
  ASSERT_EQ(b->kind, T_BYTES);
  EXPECT_EQ(str_of(b), "\xc3\xa9");
  EXPECT_EQ(builtin_construct(vm, cls_bytes, 1, &b, nullptr), b);
  // With one argument, slice() fills in stop, as range() does; start and step become None and not
  // null.
  PyObj* sl = builtin_construct(vm, cls_slice, 1, &t, nullptr);
  EXPECT_EQ(AS_SLICE(sl)->start, py_None);
  EXPECT_EQ(AS_SLICE(sl)->stop, t);
  EXPECT_EQ(AS_SLICE(sl)->step, py_None);
}

TEST(Construct, TypeWithThreeArgumentsAndSuper) {
  Vm* vm = bvm();
  PyObj* ns = kw({{"x", I(1)}});
  // The arguments are name, bases and namespace. The empty bases tuple is replaced by one that
  // holds object, which the check on bases confirms.
  PyObj* args[3] = {S("K"), T({}), ns};
  PyObj* k = builtin_construct(vm, cls_type, 3, args, nullptr);
  ASSERT_NE(k, nullptr);
  EXPECT_EQ(str_of(AS_CLASS(k)->name), "K");
  EXPECT_EQ(AS_TUPLE(AS_CLASS(k)->bases)->items[0], cls_object);
  EXPECT_NE(AS_CLASS(k)->dict, ns);  // a copy
  EXPECT_EQ(run(dict_gets(vm, AS_CLASS(k)->dict, "x")), "1");
  // super() without arguments: the owner class and the first fast slot.
  PyFunction fn{};
  // The function record is built on the stack instead of being allocated, so its kind has to be
  // set by hand before the frame can point to it.
  fn.h.kind = T_FUNCTION;
  fn.owner = k;
  PyObj* self = py_inst(vm, k);
  // Fast slot 0 holds the first parameter of a method, which super() without arguments takes as
  // the instance.
  PyObj* fast[1] = {self};
  Frame f{};
  f.func = &fn.h;
  f.fast = fast;
  f.nfast = 1;
  vm->frame = &f;
  PyObj* s = builtin_construct(vm, cls_super, 0, nullptr, nullptr);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(AS_SUPER(s)->cls, k);
  EXPECT_EQ(AS_SUPER(s)->obj, self);
  // An empty first slot leaves no instance to bind, so super() fails with the same error as
  // without a frame.
  fast[0] = nullptr;
  EXPECT_EQ(run(builtin_construct(vm, cls_super, 0, nullptr, nullptr)), "RuntimeError: super(): no arguments");
  // The frame, the function and the slots are locals of this test, so the shared interpreter must
  // let go of them.
  vm->frame = nullptr;
}

TEST(Construct, RangeLengthAndMembershipAtTheLimits) {
  Vm* vm = bvm();
  // The distance from INT64_MIN to INT64_MAX is 2^64 - 1, which no int64 length can hold. The
  // range can still be made, and only asking for its length overflows.
  PyObj* a[3] = {I(INT64_MIN), I(INT64_MAX), I(1)};
  PyObj* huge = builtin_construct(vm, cls_range, 2, a, nullptr);
  EXPECT_EQ(py_len(vm, huge), -1);
  EXPECT_EQ(take_exc(vm), "OverflowError: " MSG_INT_OVERFLOW);
  // Membership must be worked out from the bounds and step alone, without the length. The last
  // value inside is INT64_MAX - 1, since the stop is excluded.
  EXPECT_EQ(py_contains(vm, huge, I(INT64_MAX - 1)), 1);
  EXPECT_EQ(py_contains(vm, huge, I(INT64_MAX)), 0);
  // Starting at INT64_MIN, steps of INT64_MAX reach -1 and then INT64_MAX - 1. One more step would
  // leave the int64 range, so the iteration has to end without computing it.
  a[2] = I(INT64_MAX);
  PyObj* wide = builtin_construct(vm, cls_range, 3, a, nullptr);
  EXPECT_EQ(py_len(vm, wide), 3);
  EXPECT_EQ(run(py_to_list(vm, wide)), "[-9223372036854775808, -1, 9223372036854775806]");
  EXPECT_EQ(py_contains(vm, wide, I(-1)), 1);
  EXPECT_EQ(py_contains(vm, wide, I(0)), 0);
  // Downwards with the step INT64_MIN, whose magnitude does not fit in an int64: the values are
  // INT64_MAX and INT64_MAX + INT64_MIN = -1, and a further step would underflow.
  PyObj* b[3] = {I(INT64_MAX), I(INT64_MIN), I(INT64_MIN)};
  PyObj* down = builtin_construct(vm, cls_range, 3, b, nullptr);
  EXPECT_EQ(py_len(vm, down), 2);
  EXPECT_EQ(run(py_to_list(vm, down)), "[9223372036854775807, -1]");
}

TEST(Construct, ObjectAndExceptionMethods) {
  Vm* vm = bvm();
  // The functions are taken straight from the class dict, so nothing is bound and the receiver has
  // to be passed as the first argument.
  PyObj* od = AS_CLASS(cls_object)->dict;
  PyObj* newf = dict_gets(vm, od, "__new__");
  ASSERT_NE(newf, nullptr);
  EXPECT_EQ(run(call(newf, {I(1)})), "TypeError: object.__new__(X): X is not a type object");
  PyObj* cls = py_class(vm, "C", nullptr, nullptr);
  // The extra argument is accepted and ignored, as it is by __init__ below, so a class may take
  // constructor arguments without defining both methods.
  PyObj* o = call(newf, {cls, I(1)});
  ASSERT_NE(o, nullptr);
  EXPECT_EQ(AS_INST(o)->cls, cls);
  EXPECT_EQ(run(call(dict_gets(vm, od, "__init__"), {o, I(1)}, kw({{"k", I(2)}}))), "None");
  EXPECT_EQ(run(call(dict_gets(vm, od, "__setattr__"), {o, S("a"), I(5)})), "None");
  EXPECT_EQ(run(call(dict_gets(vm, od, "__getattribute__"), {o, S("a")})), "5");
  EXPECT_EQ(run(call(dict_gets(vm, od, "__getattribute__"), {o, S("b")})),
            "AttributeError: 'C' object has no attribute 'b'");
  EXPECT_EQ(run(call(dict_gets(vm, od, "__setattr__"), {I(1), S("a"), I(5)})), "TypeError: bad __setattr__ call");
  EXPECT_EQ(run(call(dict_gets(vm, od, "__delattr__"), {o, S("a")})), "None");
  // The second delete finds nothing, and the message is just the attribute name, unlike the longer
  // text of a failed read.
  EXPECT_EQ(run(call(dict_gets(vm, od, "__delattr__"), {o, S("a")})), "AttributeError: a");
  EXPECT_EQ(run(call(dict_gets(vm, od, "__reduce_ex__"), {o, I(2)})), "TypeError: pickling is not supported");

  PyObj* ed = AS_CLASS(exc_BaseException)->dict;
  // py_inst makes the exception without running __init__, so its __str__ has to cope with args
  // that were never set.
  PyObj* e = py_inst(vm, exc_ValueError);
  PyObj* init = dict_gets(vm, ed, "__init__");
  PyObj* str = dict_gets(vm, ed, "__str__");
  EXPECT_EQ(run(call(str, {e})), "''");  // no args at all
  call(init, {e});
  EXPECT_EQ(run(call(str, {e})), "''");
  // Running __init__ again replaces args. With one argument the text is that argument; with
  // several it is the repr of the whole tuple.
  call(init, {e, S("bad")});
  EXPECT_EQ(run(call(str, {e})), "'bad'");
  call(init, {e, S("k"), I(1)});
  // run() adds another repr around the returned string. The text contains single quotes, so that
  // repr uses double quotes.
  EXPECT_EQ(run(call(str, {e})), "\"('k', 1)\"");
  EXPECT_EQ(run(call(init, {I(1)})), "TypeError: bad exception init");
  EXPECT_EQ(str_of(py_tostr(vm, e)), "('k', 1)");
}

// ---------------------------------------------------------------------------
// Sorting

static PyObj* first_item(Vm* vm, PyObj*, int32_t argc, PyObj** argv, PyObj*) {
  return AS_TUPLE(argv[0])->items[0];
}

TEST(Sort, StableInBothDirections) {
  Vm* vm = bvm();
  // The fixed seed gives the same lists on every run, so a failure can be repeated.
  std::mt19937 rng(7);
  // Many ties: keys 0..4, the second member records the original position.
  for (int n : {2, 5, 12, 13, 40, 333}) {
    PyObj* l = py_list(vm, 0, nullptr);
    std::vector<std::pair<int, int>> ref;
    for (int i = 0; i < n; i++) {
      int k = static_cast<int>(rng() % 5);
      PyObj* kv[2] = {I(k), I(i)};
      list_append(vm, l, py_tuple(vm, 2, kv));
      // Mirrors the list in plain C++ pairs, so that std::stable_sort can serve as the reference.
      ref.emplace_back(k, i);
    }
    PyObj* key = py_builtin(vm, "first", first_item, nullptr);
    for (int rev = 0; rev < 2; rev++) {
      // Both directions start from a fresh copy of the unsorted list; sorting the same list twice
      // would hide the original order of the ties.
      PyObj* c = py_list(vm, AS_LIST(l)->len, AS_LIST(l)->items);
      ASSERT_EQ(py_sort(vm, c, key, rev), 0);
      auto r = ref;
      std::stable_sort(r.begin(), r.end(), [rev](auto& a, auto& b) {
        // The reverse order swaps the comparison, not the result, so ties keep their original
        // order: (1, 0) still comes before (1, 1). Sorting upwards and then reversing the list
        // would fail this check.
        return rev ? b.first < a.first : a.first < b.first;
      });
      for (int i = 0; i < n; i++) {
        PyObj* t = AS_LIST(c)->items[i];
        EXPECT_EQ(AS_INT(AS_TUPLE(t)->items[0])->v, r[i].first);
        EXPECT_EQ(AS_INT(AS_TUPLE(t)->items[1])->v, r[i].second) << n << " rev " << rev << " at " << i;
      }
    }
  }
  PyObj* l = L({I(3), I(1), I(2)});
  // reverse accepts an int as a truth value. The method sorts in place and returns None, so the
  // list is checked separately.
  EXPECT_EQ(run(meth(l, "sort", {}, kw({{"reverse", I(1)}}))), "None");
  EXPECT_EQ(run(l), "[3, 2, 1]");
  EXPECT_EQ(run(bi("sorted", {S("cab")})), "['a', 'b', 'c']");
  EXPECT_EQ(run(meth(l, "sort", {I(1)})), "TypeError: sort() takes no positional arguments");
}

// Key function that fails partway: for the list 1, 2, 3, 4 it has already returned two keys when
// it raises.
static PyObj* raise_on_three(Vm* vm, PyObj*, int32_t, PyObj** argv, PyObj*) {
  if (is_int(argv[0]) && AS_INT(argv[0])->v == 3) return py_raise(vm, exc_ValueError, "key failed");
  return argv[0];
}

static PyObj* grow_list(Vm* vm, PyObj* self, int32_t, PyObj** argv, PyObj*) {
  // self is the list being sorted, bound when the key function is made, so each key call changes
  // the list under the sort.
  list_append(vm, self, py_None);
  return argv[0];
}

// Every failure path gives the collector back and leaves the list as it was.
TEST(Sort, FailuresReleaseTheCollectorAndKeepTheList) {
  Vm* vm = bvm();
  // The string stands last in both mixed lists. In the longer one it follows thirteen integers in
  // no sorted order, so the sort has work to do before or around the failing comparison.
  struct Case {
    std::vector<PyObj*> items;
    int key;  // 0 none, 1 raising key, 2 key that grows the list
    const char* want;
  } cases[] = {
      {{I(2), S("a")}, 0, "TypeError: '<' not supported between instances of 'str' and 'int'"},
      {{I(5), I(4), I(3), I(2), I(1), I(0), I(9), I(8), I(7), I(6), I(11), I(10), I(13), S("x")}, 0,
       "TypeError: '<' not supported between instances of 'str' and 'int'"},
      {{I(1), I(2), I(3), I(4)}, 1, "ValueError: key failed"},
      {{I(1), I(2)}, 2, "ValueError: list modified during sort"},
  };
  // The count is read before the loop and must be the same after each failure. A hold left behind
  // would go on affecting the shared interpreter in later tests.
  int32_t hold = vm->gc_hold;
  for (auto& c : cases) {
    PyObj* l = py_list(vm, c.items.size(), c.items.data());
    std::string before = repr(l);
    PyObj* key = c.key == 1 ? py_builtin(vm, "k", raise_on_three, nullptr)
                 : c.key == 2 ? py_builtin(vm, "k", grow_list, l)
                              : nullptr;
    EXPECT_EQ(py_sort(vm, l, key, 0), -1);
    EXPECT_EQ(take_exc(vm), c.want);
    EXPECT_EQ(vm->gc_hold, hold) << c.want;
    // The key function of case 2 grew the list itself, so that list is not expected to match its
    // old content.
    if (c.key != 2) {
      EXPECT_EQ(repr(l), before);
    }
  }
}

// ---------------------------------------------------------------------------
// Container methods

TEST(Methods, ListMethods) {
  // The steps run in order on this one list, and the after column of a row is the starting state
  // of the next. Inserting or removing a row changes what the later ones must expect.
  PyObj* l = L({I(1), I(2)});
  // Positions are clamped where a slice would clamp them: insert at -100 goes to the front, and
  // index(3, -1, 100) searches from the last item to the end. pop does not clamp: -4 is the first
  // of four items, but 5 is an error. remove compares by equality, so 2.0 removes the int 2.
  struct Step {
    const char* name;
    std::vector<PyObj*> args;
    const char* want;
    const char* after;
  } steps[] = {
      {"append", {I(3)}, "None", "[1, 2, 3]"},
      {"extend", {T({I(4)})}, "None", "[1, 2, 3, 4]"},
      {"insert", {I(-100), I(0)}, "None", "[0, 1, 2, 3, 4]"},
      {"insert", {F(1.0), I(0)}, "TypeError: list indices must be integers", "[0, 1, 2, 3, 4]"},
      {"pop", {}, "4", "[0, 1, 2, 3]"},
      {"pop", {I(-4)}, "0", "[1, 2, 3]"},
      {"pop", {I(5)}, "IndexError: index out of range", "[1, 2, 3]"},
      {"remove", {F(2.0)}, "None", "[1, 3]"},
      {"remove", {I(7)}, "ValueError: list.remove(x): x not in list", "[1, 3]"},
      {"index", {I(3)}, "1", "[1, 3]"},
      {"index", {I(1), I(1)}, "ValueError: list.index(x): x not in list", "[1, 3]"},
      {"index", {I(3), I(-1), I(100)}, "1", "[1, 3]"},
      {"count", {I(1)}, "1", "[1, 3]"},
      {"reverse", {}, "None", "[3, 1]"},
      {"copy", {}, "[3, 1]", "[3, 1]"},
      {"clear", {}, "None", "[]"},
      {"pop", {}, "IndexError: pop from empty list", "[]"},
      {"index", {}, "TypeError: index() takes 1 to 3 arguments (0 given)", "[]"},
  };
  for (auto& s : steps) {
    PyObj* m = py_getattrs(bvm(), l, s.name);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(run(py_call(bvm(), m, static_cast<int32_t>(s.args.size()), s.args.data(), nullptr)), s.want)
        << s.name;
    EXPECT_EQ(repr(l), s.after) << s.name;
  }
  EXPECT_GE(AS_LIST(l)->cap, 4u);  // clear keeps the array
  PyObj* self_ext = L({I(1)});
  // Extending a list with itself must stop at the length it had at the start; otherwise it would
  // keep reading the items it has just added.
  meth(self_ext, "extend", {self_ext});
  EXPECT_EQ(repr(self_ext), "[1, 1]");
  EXPECT_EQ(run(meth(L({}), "append", {I(1)}, kw({{"x", I(1)}}))), "TypeError: append() takes no keyword arguments");
  EXPECT_EQ(run(meth(T({I(1), I(2), I(1)}), "count", {I(1)})), "2");
  EXPECT_EQ(run(meth(T({I(1)}), "index", {I(2)})), "ValueError: tuple.index(x): x not in tuple");
}

// __eq__ that empties the list being searched: the search must not read
// past the new end (or through a stale item array).
static PyObj* g_victim;
static PyObj* eq_shrinks(Vm* vm, PyObj*, int32_t, PyObj**, PyObj*) {
  // Empties the list, appends enough items to outgrow the old array, then sets the length to 0
  // again. A search that kept the old length or the old item pointer would now read the wrong
  // memory.
  AS_LIST(g_victim)->len = 0;
  for (int i = 0; i < 64; i++) list_append(vm, g_victim, py_None);  // forces a new array
  AS_LIST(g_victim)->len = 0;
  // Reporting unequal makes the search go on to the next position, which is where a stale length
  // would do harm.
  return py_False;
}

TEST(Methods, SearchesSurviveMutationFromEq) {
  Vm* vm = bvm();
  PyObj* cls = make_class(vm, "Sneaky", {{"__eq__", eq_shrinks}});
  for (const char* name : {"index", "count", "remove"}) {
    g_victim = py_list(vm, 0, nullptr);
    for (int i = 0; i < 4; i++) list_append(vm, g_victim, py_inst(vm, cls));
    PyObj* r = meth(g_victim, name, {I(1)});
    std::string got = run(r);
    // After the first comparison the list is empty, so count ends with 0, while index and remove
    // report that the value was not found.
    if (std::string(name) == "count") {
      EXPECT_EQ(got, "0");
    } else {
      EXPECT_NE(got.find("ValueError"), std::string::npos) << name << " " << got;
    }
  }
}

static PyObj* make_list_factory(Vm* vm, PyObj*, int32_t, PyObj**, PyObj*) { return py_list(vm, 0, nullptr); }

TEST(Methods, DictMethods) {
  Vm* vm = bvm();
  // One dict is carried through the calls below, so their order matters: popitem expects the "c"
  // that setdefault has just added.
  PyObj* d = kw({{"a", I(1)}, {"b", I(2)}});
  EXPECT_EQ(run(meth(d, "get", {S("a")})), "1");
  EXPECT_EQ(run(meth(d, "get", {S("z"), I(0)})), "0");
  EXPECT_EQ(run(meth(d, "get", {S("z")})), "None");
  EXPECT_EQ(run(meth(d, "get", {L({})})), "TypeError: unhashable type: 'list'");
  EXPECT_EQ(run(meth(d, "keys", {})), "['a', 'b']");
  EXPECT_EQ(run(meth(d, "values", {})), "[1, 2]");
  EXPECT_EQ(run(meth(d, "items", {})), "[('a', 1), ('b', 2)]");
  EXPECT_EQ(run(meth(d, "setdefault", {S("c")})), "None");
  EXPECT_EQ(run(meth(d, "setdefault", {S("a"), I(9)})), "1");
  // popitem removes the newest entry, here "c", which setdefault stored with the value None.
  EXPECT_EQ(run(meth(d, "popitem", {})), "('c', None)");
  EXPECT_EQ(run(meth(d, "pop", {S("a")})), "1");
  EXPECT_EQ(run(meth(d, "pop", {S("a"), I(5)})), "5");
  EXPECT_EQ(run(meth(d, "pop", {S("a")})), "KeyError: a");
  EXPECT_EQ(run(meth(d, "update", {L({T({I(1), I(2)})})}, kw({{"b", I(3)}}))), "None");
  // The key "b" was overwritten and keeps its old place, so it is still listed before the new key
  // 1.
  EXPECT_EQ(repr(d), "{'b': 3, 1: 2}");
  EXPECT_EQ(run(meth(d, "update", {I(1), I(2)})), "TypeError: update() takes 0 to 1 arguments (2 given)");
  // Setting the factory in the table turns d into a dict with default values. The copy has to take
  // the factory over, which the lookup of the missing key "m" then proves by giving an empty list.
  AS_DICT(d)->t.default_factory = py_builtin(vm, "list", make_list_factory, nullptr);
  PyObj* c = meth(d, "copy", {});
  EXPECT_EQ(repr(c), "{'b': 3, 1: 2}");
  EXPECT_EQ(AS_DICT(c)->t.default_factory, AS_DICT(d)->t.default_factory);
  EXPECT_GE(dict_set(vm, c, S("new"), I(0)), 0);
  EXPECT_EQ(repr(d), "{'b': 3, 1: 2}");  // independent tables
  EXPECT_EQ(run(py_getitem(vm, c, S("m"))), "[]");
  EXPECT_EQ(run(meth(d, "clear", {})), "None");
  EXPECT_EQ(run(meth(d, "popitem", {})), "KeyError: popitem(): dictionary is empty");
  // Called on an instance, fromkeys ignores its content and builds a new dict.
  EXPECT_EQ(run(meth(d, "fromkeys", {S("xy"), I(0)})), "{'x': 0, 'y': 0}");
  // From the class: a staticmethod, no receiver.
  PyObj* fk = py_getattrs(vm, cls_dict, "fromkeys");
  EXPECT_EQ(run(call(fk, {L({S("a"), S("b")}), I(0)})), "{'a': 0, 'b': 0}");
}

TEST(Methods, SetMethods) {
  Vm* vm = bvm();
  PyObj* s = builtin_construct(vm, cls_set, 0, nullptr, nullptr);
  PyObj* ab = S("ab");
  EXPECT_EQ(run(meth(s, "update", {ab, L({I(1)})})), "None");
  // The expected text depends on the set keeping insertion order: the letters came from the first
  // iterable, the 1 from the second.
  EXPECT_EQ(repr(s), "{'a', 'b', 1}");
  EXPECT_EQ(run(meth(s, "discard", {I(7)})), "None");
  // discard tolerates a missing value, but one that cannot be hashed is still an error.
  EXPECT_EQ(run(meth(s, "discard", {L({})})), "TypeError: unhashable type");
  EXPECT_EQ(run(meth(s, "remove", {S("q")})), "KeyError: q");
  // These operations return new sets. s stays {'a', 'b', 1} until intersection_update, and the
  // expected values in between rely on that.
  EXPECT_EQ(run(meth(s, "union", {L({I(2)}), T({I(3)})})), "{'a', 'b', 1, 2, 3}");
  EXPECT_EQ(run(meth(s, "intersection", {S("bcd")})), "{'b'}");
  EXPECT_EQ(run(meth(s, "difference", {S("a"), L({I(1)})})), "{'b'}");
  EXPECT_EQ(run(meth(s, "symmetric_difference", {L({I(1), I(2)})})), "{'a', 'b', 2}");
  EXPECT_EQ(run(meth(s, "issubset", {S("abc")})), "False");
  EXPECT_EQ(run(meth(s, "issuperset", {S("ba")})), "True");
  EXPECT_EQ(run(meth(s, "isdisjoint", {L({I(5)})})), "True");
  // Several arguments are applied in turn: "abc" leaves 'a' and 'b', and "bc" then leaves only
  // 'b'.
  EXPECT_EQ(run(meth(s, "intersection_update", {S("abc"), S("bc")})), "None");
  EXPECT_EQ(repr(s), "{'b'}");
  EXPECT_EQ(run(meth(s, "difference_update", {S("b")})), "None");
  EXPECT_EQ(repr(s), "set()");
  EXPECT_EQ(run(meth(s, "pop", {})), "KeyError: pop from an empty set");
  meth(s, "add", {I(4)});
  meth(s, "add", {I(5)});
  // A set gives up its oldest entry, 4, whereas popitem on a dict takes the newest.
  EXPECT_EQ(run(meth(s, "pop", {})), "4");
  PyObj* c = meth(s, "copy", {});
  meth(c, "clear", {});
  EXPECT_EQ(repr(s), "{5}");
  PyObj* one = L({I(1)});
  PyObj* fs = builtin_construct(vm, cls_frozenset, 1, &one, nullptr);
  EXPECT_EQ(run(meth(fs, "union", {L({I(2)})})), "frozenset({1, 2})");
  EXPECT_EQ(run(meth(fs, "union", {})), "frozenset({1})");
  EXPECT_EQ(py_getattrs(vm, fs, "add"), nullptr);
  EXPECT_EQ(take_exc(vm), "AttributeError: 'frozenset' object has no attribute 'add'");
  // Unbound forms from the class.
  PyObj* su = py_getattrs(vm, cls_set, "union");
  // The result type follows the receiver and not the class the method came from, so set.union on a
  // frozenset gives a frozenset.
  EXPECT_EQ(run(call(su, {fs, S("z")})), "frozenset({1, 'z'})");
}

TEST(Methods, NumberAndPropertyMethods) {
  Vm* vm = bvm();
  // bit_length works on the magnitude: -256 needs 9 bits, and INT64_MIN, with the magnitude 2^63,
  // needs 64. Infinity and NaN do not count as integers.
  struct Case {
    PyObj* x;
    const char* name;
    const char* want;
  } cases[] = {
      {I(255), "bit_length", "8"},   {I(-256), "bit_length", "9"}, {I(0), "bit_length", "0"},
      {I(INT64_MIN), "bit_length", "64"}, {py_True, "bit_length", "1"}, {F(2.0), "is_integer", "True"},
      {F(2.5), "is_integer", "False"}, {F(INFINITY), "is_integer", "False"}, {F(NAN), "is_integer", "False"},
  };
  for (auto& c : cases) EXPECT_EQ(run(meth(c.x, c.name, {})), c.want) << repr(c.x) << c.name;
  for (PyObj* x : {I(1000), F(1.5), py_True}) {
    PyObj* m = py_getattrs(vm, x, "conjugate");
    // Read after the method lookup, which may allocate on its own, so the comparison covers just
    // the call.
    uint64_t allocs = vm->allocs;
    EXPECT_EQ(call(m, {}), x);
    EXPECT_EQ(vm->allocs, allocs);  // the receiver itself, nothing new
  }
  PyObj* g = dict_gets(vm, vm->builtins, "len");
  PyObj* h = dict_gets(vm, vm->builtins, "repr");
  PyObj* pa[1] = {g};
  // fget is passed both by position and by keyword, with no error; the doc keyword is taken as
  // usual.
  PyObj* p = builtin_construct(vm, cls_property, 1, pa, kw({{"doc", S("d")}, {"fget", h}}));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(AS_PROP(p)->getter, g);  // positional wins
  // setter() returns a new property and leaves p alone. The getter and doc are carried over, and
  // the deleter stays null because none was given.
  PyObj* p2 = meth(p, "setter", {h});
  ASSERT_NE(p2, nullptr);
  EXPECT_NE(p2, p);
  EXPECT_EQ(AS_PROP(p2)->getter, g);
  EXPECT_EQ(AS_PROP(p2)->setter, h);
  EXPECT_EQ(AS_PROP(p2)->deleter, nullptr);
  EXPECT_EQ(str_of(AS_PROP(p2)->doc), "d");
  EXPECT_EQ(run(meth(p, "getter", {})), "TypeError: getter() takes 1 to 1 arguments (0 given)");
}

TEST(Methods, UnboundMethodsFromClasses) {
  Vm* vm = bvm();
  PyObj* append = py_getattrs(vm, cls_list, "append");
  ASSERT_NE(append, nullptr);
  PyObj* l = L({});
  // Taken from the class, the method has no bound receiver, so the list is passed as the first
  // argument. With no arguments at all there is nothing to work on, hence the TypeError below.
  EXPECT_EQ(run(call(append, {l, I(1)})), "None");
  EXPECT_EQ(repr(l), "[1]");
  EXPECT_EQ(run(call(append, {})), "TypeError: unbound method needs an argument");
  EXPECT_EQ(run(call(py_getattrs(vm, cls_dict, "keys"), {kw({{"q", I(1)}})})), "['q']");
  EXPECT_EQ(run(call(py_getattrs(vm, cls_tuple, "count"), {T({I(1)}), I(1)})), "1");
  EXPECT_NE(dict_gets(vm, AS_CLASS(cls_str)->dict, "join"), nullptr);
  EXPECT_EQ(dict_gets(vm, AS_CLASS(cls_set)->dict, "clear"), nullptr);  // not in the unbound list
}
