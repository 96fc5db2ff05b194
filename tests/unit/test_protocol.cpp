// Object protocol: binary operators, truth/equality/ordering, iteration,
// subscription, containment, length and attribute access.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "protocol_env.h"
#include "protocol_tables.inc"

namespace {

// The leading "!" is how outcome() marks a raised exception as opposed to a result's text.
// take_exc() gives the same message without the mark, so tests that compare against it pass OVF +
// 1 to step over the first character.
const char* OVF = "!OverflowError: integer overflow (values beyond 64 bits are not supported)";

// These values go straight into py_binop as its op argument, so their order has to follow the
// interpreter's own operator numbering. Inserting or reordering a name would silently test a
// different operator. The error texts in the tables, such as the one ending in @ for MATMUL, help
// to pin the mapping down.
enum { ADD, SUB, MUL, DIV, FLOORDIV, MOD, POW, LSHIFT, RSHIFT, OR, XOR, AND, MATMUL };

// Copying the bytes reinterprets the integer as a double without breaking aliasing rules. It lets
// table rows hold exact operands, including NaN, infinities and signed zeros, with no rounding
// from decimal text.
double from_bits(uint64_t b) {
  double d;
  memcpy(&d, &b, sizeof d);
  return d;
}

// Generates a native function that ignores its arguments and returns a fixed str. Giving each
// special method its own text lets a test read from the result which method answered.
#define TEXT_FN(fname, text)                                              \
  PyObj* fname(Vm* vm, PyObj*, int32_t, PyObj**, PyObj*) { return py_str(vm, text); }

// Stands for a special method that declines the operation, which should make the interpreter ask
// the other operand or fall back to its default.
PyObj* ret_notimpl(Vm*, PyObj*, int32_t, PyObj**, PyObj*) { return py_NotImplemented; }
PyObj* ret_true(Vm*, PyObj*, int32_t, PyObj**, PyObj*) { return py_True; }
PyObj* ret_zero(Vm* vm, PyObj*, int32_t, PyObj**, PyObj*) { return py_int(vm, 0); }
// An int that is neither 0 nor 1. It shows whether a result is merely tested for truth (__bool__,
// __contains__) or used as a number (__len__, __index__).
PyObj* ret_two(Vm* vm, PyObj*, int32_t, PyObj**, PyObj*) { return py_int(vm, 2); }
PyObj* ret_minus1(Vm* vm, PyObj*, int32_t, PyObj**, PyObj*) { return py_int(vm, -1); }
// When a native function is found on a class and called for an instance, the instance arrives as
// argv[0]. The separate self parameter is not used here.
PyObj* ret_self(Vm*, PyObj*, int32_t, PyObj** argv, PyObj*) { return argv[0]; }
// argv[1] is the first argument after the receiver. The argc test keeps it from being read when
// only the receiver was passed.
PyObj* ret_other(Vm*, PyObj*, int32_t argc, PyObj** argv, PyObj*) { return argc > 1 ? argv[1] : py_None; }
// Raises an error that is not part of any protocol's normal signalling, so it has to reach the
// caller unchanged instead of being taken for "declined" or "exhausted".
PyObj* raise_key(Vm* vm, PyObj*, int32_t, PyObj**, PyObj*) {
  return py_raise(vm, exc_KeyError, "boom");
}
TEXT_FN(ret_radd, "radd")
TEXT_FN(ret_add, "add")
TEXT_FN(ret_rmul, "rmul")
TEXT_FN(ret_mod, "mod")
TEXT_FN(ret_text_x, "x")

int64_t ipow(int64_t b, int e) {
  // Multiplies e times, so an exponent of 0 gives 1. There is no overflow check and a negative e
  // would not stop at zero, so callers must pass a non-negative e whose power fits in 64 bits,
  // such as 3 to the 39th.
  int64_t r = 1;
  while (e--) r *= b;
  return r;
}

// One row of the integer table. Operands are kept as raw 64-bit values and boxed in the loop, and
// expect is the text from outcome(), with "!" in front when an exception is expected.
struct IntCase {
  int op;
  int64_t a, b;
  const char* expect;
};

}  // namespace

// ---------------------------------------------------------------------------
// Binary operators

TEST(Binop, IntTable) {
  Vm* vm = proto_vm();
  // With 2^62, P62 + P62 is 2^63, one past INT64_MAX, while -P62 - P62 is exactly INT64_MIN and
  // must succeed. The two rows pin both edges of the overflow check.
  const int64_t P62 = int64_t{1} << 62;
  // Many rows sit on either side of a limit: 3037000499 squared is 9223372030926249001 and fits,
  // while 3037000500 squared does not. Division floors, so -7 // 2 is -4 and -7 % 2 is 1, since -4
  // * 2 + 1 is -7. INT64_MIN % -1 is 0 although the matching quotient overflows, and evaluating
  // either directly in C++ is undefined. For shifts, 3 << 61 fits because 3 * 2^61 is below 2^63,
  // while 5 << 61 is above it.
  const IntCase cases[] = {
      {ADD, INT64_MAX, 1, OVF},
      {ADD, P62, P62, OVF},
      {ADD, -P62, -P62, "-9223372036854775808"},
      {ADD, 250, 6, "256"},
      {SUB, INT64_MIN, 1, OVF},
      {SUB, 0, INT64_MIN, OVF},
      {SUB, -1, INT64_MAX, "-9223372036854775808"},
      {MUL, INT64_MIN, -1, OVF},
      {MUL, 3037000499, 3037000499, "9223372030926249001"},
      {MUL, 3037000500, 3037000500, OVF},
      {MUL, -P62, 2, "-9223372036854775808"},
      {DIV, 7, 2, "3.5"},
      {DIV, 4, 2, "2.0"},
      {DIV, 1, 0, "!ZeroDivisionError: division by zero"},
      {FLOORDIV, -7, 2, "-4"},
      {FLOORDIV, 7, -1, "-7"},
      {FLOORDIV, -1, 3, "-1"},
      {FLOORDIV, 6, -3, "-2"},
      {FLOORDIV, INT64_MIN, -1, OVF},
      {FLOORDIV, 1, 0, "!ZeroDivisionError: integer division or modulo by zero"},
      {MOD, -7, 2, "1"},
      {MOD, 7, -2, "-1"},
      {MOD, -6, 3, "0"},
      {MOD, INT64_MIN, -1, "0"},
      {MOD, 5, -1, "0"},
      {MOD, INT64_MIN, INT64_MAX, "9223372036854775806"},
      {MOD, 1, 0, "!ZeroDivisionError: integer division or modulo by zero"},
      {POW, 2, 62, "4611686018427387904"},
      {POW, 2, 63, OVF},
      {POW, -2, 63, "-9223372036854775808"},
      {POW, -2, 64, OVF},
      {POW, 3, 39, "4052555153018976267"},
      {POW, 3, 40, OVF},
      {POW, 10, 18, "1000000000000000000"},
      {POW, 10, 19, OVF},
      {POW, -1, INT64_MAX, "-1"},
      {POW, 1, INT64_MAX, "1"},
      {POW, 0, 0, "1"},
      {POW, 0, 5, "0"},
      {POW, 2, -1, "0.5"},
      {POW, 0, -1, "inf"},
      {LSHIFT, 1, 62, "4611686018427387904"},
      {LSHIFT, 1, 63, OVF},
      {LSHIFT, 1, 64, OVF},
      {LSHIFT, 5, 61, OVF},
      {LSHIFT, 3, 61, "6917529027641081856"},
      {LSHIFT, -4, 61, "-9223372036854775808"},
      {LSHIFT, -1, 63, "-9223372036854775808"},
      {LSHIFT, 0, 63, "0"},
      {LSHIFT, 0, 1000, "0"},
      {LSHIFT, 1, -1, "!ValueError: negative shift count"},
      {RSHIFT, -1, 100, "-1"},
      {RSHIFT, 5, 100, "0"},
      {RSHIFT, INT64_MIN, 63, "-1"},
      {RSHIFT, -7, 1, "-4"},
      {RSHIFT, 1, -1, "!ValueError: negative shift count"},
      {OR, 6, 3, "7"},
      {XOR, 6, 3, "5"},
      {AND, 6, 3, "2"},
      {AND, -1, 255, "255"},
      {MATMUL, 2, 3, "!TypeError: unsupported operand type(s) for @: 'int' and 'int'"},
  };
  for (const IntCase& c : cases) {
    PyObj* r = py_binop(vm, c.op, py_int(vm, c.a), py_int(vm, c.b));
    // Comparing the text checks the result's type as well as its value: 4 / 2 has to print as 2.0,
    // and 2 ** -1 as 0.5.
    EXPECT_EQ(outcome(vm, r), c.expect) << "op " << c.op << " on " << c.a << ", " << c.b;
  }
  // Checks the literal used in the POW row by plain multiplication, so a typing slip in the table
  // would not be mistaken for an interpreter error.
  EXPECT_EQ(ipow(3, 39), 4052555153018976267);
}

TEST(Binop, BoolsAndMixedNumbers) {
  Vm* vm = proto_vm();
  PyObj* half = py_float(vm, 0.5);
  // Two bools under &, | or ^ give a bool, but mixing a bool with an int, or using arithmetic on
  // bools, gives an int: True | 2 is 3 and True + True is 2. Shifts and bitwise operators refuse
  // floats even when the value is whole, as in 1 << 2.0.
  struct {
    int op;
    PyObj *a, *b;
    const char* expect;
  } cases[] = {
      {AND, py_True, py_True, "True"},
      {OR, py_True, py_False, "True"},
      {XOR, py_True, py_True, "False"},
      {ADD, py_True, py_True, "2"},
      {OR, py_True, py_int(vm, 2), "3"},
      {MUL, py_True, py_int(vm, 3), "3"},
      {FLOORDIV, py_False, py_True, "0"},
      {ADD, py_True, half, "1.5"},
      {DIV, py_int(vm, 7), py_float(vm, 2.0), "3.5"},
      {LSHIFT, py_int(vm, 1), py_float(vm, 2.0),
       "!TypeError: unsupported operand type(s) for <<: 'int' and 'float'"},
      {OR, py_float(vm, 1.0), py_int(vm, 2), "!TypeError: unsupported operand type(s) for |: 'float' and 'int'"},
      {ADD, py_None, py_int(vm, 1), "!TypeError: unsupported operand type(s) for +: 'NoneType' and 'int'"},
  };
  for (auto& c : cases) EXPECT_EQ(outcome(vm, py_binop(vm, c.op, c.a, c.b)), c.expect) << c.op;
  // Small results come from the cache, bool results are the singletons.
  EXPECT_EQ(py_binop(vm, ADD, py_int(vm, 100), py_int(vm, 50)), small_ints[155]);
  // This compares pointers, so a newly allocated object that merely prints as True would fail.
  EXPECT_EQ(py_binop(vm, AND, py_True, py_True), py_True);
}

TEST(Binop, FloatsAgainstPython) {
  Vm* vm = proto_vm();
  // Counts every mismatch, including those past the reporting limit, so the final check shows how
  // large the damage is.
  int failures = 0;
  for (const FloatOpCase& c : float_op_cases) {
    PyObj* r = py_binop(vm, c.op, py_float(vm, from_bits(c.a)), py_float(vm, from_bits(c.b)));
    std::string got = outcome(vm, r);
    // The left side is tested first, so failures grows only on a mismatch. The first 20 mismatches
    // are printed in full and later ones are just counted, which keeps the log readable if a whole
    // operator breaks.
    if (got != c.outcome && failures++ < 20)
      ADD_FAILURE() << "op " << c.op << " " << from_bits(c.a) << ", " << from_bits(c.b) << ": got " << got
                    << " expected " << c.outcome;
  }
  EXPECT_EQ(failures, 0);
  // Cases named in the rules, incl. the floor of an exact quotient (1 // 0.1
  // is 9.0, not the 10.0 of flooring the rounded quotient).
  struct {
    // The double 0.1 is slightly larger than one tenth, so the exact quotient 1 / 0.1 is just
    // under 10 and floors to 9. A zero remainder takes the sign of the divisor: -4.0 % 2.0 is 0.0
    // and 4.0 % -2.0 is -0.0. A power too large for a double gives inf, and a negative base with a
    // fractional exponent gives nan, neither raising an error.
    int op;
    double a, b;
    const char* expect;
  } named[] = {
      {FLOORDIV, -7.0, 2, "-4.0"},
      {MOD, -7.0, 2, "1.0"},
      {MOD, 5.5, -2, "-0.5"},
      {FLOORDIV, 1.0, 0.1, "9.0"},
      {MOD, -4.0, 2.0, "0.0"},
      {MOD, 4.0, -2.0, "-0.0"},
      {DIV, 1.0, 0.0, "!ZeroDivisionError: float division by zero"},
      {FLOORDIV, 1.0, -0.0, "!ZeroDivisionError: float floor division by zero"},
      {MOD, 1.0, 0.0, "!ZeroDivisionError: float modulo"},
      {POW, 0.0, -1.0, "!ZeroDivisionError: 0.0 cannot be raised to a negative power"},
      {POW, -8.0, 1.0 / 3, "nan"},
      {POW, 10.0, 400.0, "inf"},
  };
  for (auto& c : named)
    EXPECT_EQ(outcome(vm, py_binop(vm, c.op, py_float(vm, c.a), py_float(vm, c.b))), c.expect)
        << c.op << " " << c.a << " " << c.b;
  // One float operand is enough to select float division, so the int 0 divisor yields the "float
  // division by zero" message and not the "division by zero" of int / int.
  EXPECT_EQ(outcome(vm, py_binop(vm, DIV, py_float(vm, 1.0), py_int(vm, 0))),
            "!ZeroDivisionError: float division by zero");
}

TEST(Binop, SequencesAndRepeatLimits) {
  Vm* vm = proto_vm();
  PyObj* one = py_int(vm, 1);
  PyObj* two = py_int(vm, 2);
  PyObj* t1 = py_tuple(vm, 1, &one);
  PyObj* t2 = py_tuple(vm, 1, &two);
  PyObj* ab = py_str(vm, "ab");
  // Repetition accepts the count on either side, treats True as 1 and gives an empty result for a
  // negative count. The size limits apply to the length of the result, not to the count: four
  // items times 16777217 is 67108868 and is refused just like one item times 67108865. An empty
  // sequence times INT64_MAX is still empty, so it must not be refused for its large count.
  struct {
    int op;
    PyObj *a, *b;
    const char* expect;
  } cases[] = {
      {ADD, ab, py_str(vm, "cd"), "'abcd'"},
      {ADD, py_bytesn(vm, "a", 1), py_bytesn(vm, "b", 1), "b'ab'"},
      {ADD, t1, t2, "(1, 2)"},
      {ADD, int_list(vm, {1}), int_list(vm, {2}), "[1, 2]"},
      {ADD, int_list(vm, {1}), t2, "!TypeError: unsupported operand type(s) for +: 'list' and 'tuple'"},
      {ADD, ab, one, "!TypeError: unsupported operand type(s) for +: 'str' and 'int'"},
      {ADD, ab, py_bytesn(vm, "b", 1), "!TypeError: unsupported operand type(s) for +: 'str' and 'bytes'"},
      {MUL, ab, py_int(vm, 3), "'ababab'"},
      {MUL, py_int(vm, 3), ab, "'ababab'"},
      {MUL, ab, py_int(vm, -1), "''"},
      {MUL, ab, py_True, "'ab'"},
      {MUL, int_list(vm, {1, 2}), two, "[1, 2, 1, 2]"},
      {MUL, two, t1, "(1, 1)"},
      {MUL, py_bytesn(vm, "\xC8", 1), two, "b'\\xc8\\xc8'"},
      {MUL, ab, py_float(vm, 2.0), "!TypeError: unsupported operand type(s) for *: 'str' and 'float'"},
      {MUL, int_list(vm, {0}), py_int(vm, 67108865), "!MemoryError: sequence too large"},
      {MUL, int_list(vm, {0, 1, 2, 3}), py_int(vm, 16777217), "!MemoryError: sequence too large"},
      {MUL, py_str(vm, "a"), py_int(vm, 268435457), "!MemoryError: string too large"},
      {MUL, ab, py_int(vm, 134217729), "!MemoryError: string too large"},
      {MUL, py_str(vm, ""), py_int(vm, INT64_MAX), "''"},
      {MUL, py_list(vm, 0, nullptr), py_int(vm, INT64_MAX), "[]"},
  };
  for (auto& c : cases) EXPECT_EQ(outcome(vm, py_binop(vm, c.op, c.a, c.b)), c.expect) << c.op;

  // Repetition keeps the code-point count and builds the whole text.
  PyObj* r = repeat_seq(vm, py_str(vm, "\xC3\xA9x"), 1000);
  // Stops the test here on failure, because the lines below read through the pointer.
  ASSERT_NE(r, nullptr);
  // The repeated text is three bytes but two code points, as the accented letter takes two bytes
  // in UTF-8. A thousand copies therefore make 3000 bytes and 2000 code points, and the two counts
  // must be scaled separately.
  EXPECT_EQ(AS_STR(r)->len, 3000u);
  EXPECT_EQ(AS_STR(r)->ncp, 2000u);
  // Offset 2997 is where the last three-byte copy starts, so this catches a copy loop that stops
  // short of the end.
  EXPECT_EQ(memcmp(AS_STR(r)->data + 2997, "\xC3\xA9x", 3), 0);
  // The byte after the text must be a terminating zero that is not counted in len.
  EXPECT_EQ(AS_STR(r)->data[3000], 0);
  PyObj* c = str_concat(vm, py_str(vm, "\xC3\xA9"), py_str(vm, "b"));
  // The literal is split because a hex escape takes in as many hex digits as follow it, and the
  // letter b is one of them. Written together, the escape and the letter would be read as one
  // oversized escape.
  EXPECT_EQ(str_of(c), "\xC3\xA9" "b");
  EXPECT_EQ(AS_STR(c)->ncp, 2u);
  // The operands of list + list are not changed; a list added to itself.
  PyObj* l = int_list(vm, {1, 2});
  EXPECT_EQ(outcome(vm, py_binop(vm, ADD, l, l)), "[1, 2, 1, 2]");
  // The same list is both operands, so an implementation that extended the left one in place would
  // show up here as a length of 4.
  EXPECT_EQ(AS_LIST(l)->len, 2u);
}

TEST(Binop, SetsAndDicts) {
  Vm* vm = proto_vm();
  // Builds a set or frozenset, depending on kind. set_add returns a negative number on failure, so
  // each insertion is checked to keep a broken fixture from being taken for an operator error.
  auto mkset = [&](uint8_t kind, std::initializer_list<int64_t> xs) {
    PyObj* s = py_set(vm, kind);
    for (int64_t x : xs) EXPECT_GE(set_add(vm, s, py_int(vm, x)), 0);
    return s;
  };
  // The result takes the kind of the left operand: frozenset - set is a frozenset, and set |
  // frozenset is a set. Both operands must be sets, so set | list raises TypeError, and + is not
  // defined for sets at all.
  struct {
    int op;
    PyObj *a, *b;
    const char* expect;
  } cases[] = {
      {SUB, mkset(T_SET, {1, 2, 3}), mkset(T_SET, {2}), "{1, 3}"},
      {SUB, mkset(T_FROZENSET, {1, 2}), mkset(T_SET, {1}), "frozenset({2})"},
      {OR, mkset(T_SET, {1}), mkset(T_FROZENSET, {2, 1}), "{1, 2}"},
      {XOR, mkset(T_SET, {1, 2}), mkset(T_SET, {2, 3}), "{1, 3}"},
      {AND, mkset(T_SET, {1, 2, 3}), mkset(T_SET, {3, 2}), "{2, 3}"},
      {AND, mkset(T_SET, {1}), mkset(T_SET, {2}), "set()"},
      {OR, mkset(T_SET, {1}), int_list(vm, {2}), "!TypeError: unsupported operand type(s) for |: 'set' and 'list'"},
      {ADD, mkset(T_SET, {1}), mkset(T_SET, {2}), "!TypeError: unsupported operand type(s) for +: 'set' and 'set'"},
  };
  for (auto& c : cases) EXPECT_EQ(outcome(vm, py_binop(vm, c.op, c.a, c.b)), c.expect) << c.op;

  PyObj* d1 = py_dict(vm);
  EXPECT_GE(dict_set(vm, d1, py_int(vm, 1), py_str(vm, "a")), 0);
  EXPECT_GE(dict_set(vm, d1, py_int(vm, 2), py_str(vm, "b")), 0);
  PyObj* d2 = py_dict(vm);
  EXPECT_GE(dict_set(vm, d2, py_int(vm, 2), py_str(vm, "c")), 0);
  EXPECT_GE(dict_set(vm, d2, py_int(vm, 3), py_str(vm, "d")), 0);
  // Key 2 is in both dicts. It keeps the position it had in the left operand but takes the value
  // from the right one, and key 3 is appended after it.
  EXPECT_EQ(outcome(vm, py_binop(vm, OR, d1, d2)), "{1: 'a', 2: 'c', 3: 'd'}");
  // The merge must build a new dict, so the left operand still holds 'b' under key 2.
  EXPECT_EQ(outcome(vm, d1), "{1: 'a', 2: 'b'}");
  // The list is empty and would add nothing, yet the operand type alone is enough for the operator
  // to be refused.
  EXPECT_EQ(outcome(vm, py_binop(vm, OR, d1, int_list(vm, {}))),
            "!TypeError: unsupported operand type(s) for |: 'dict' and 'list'");
}

// Checks the order in which operands are asked: the left one's method first, then the right one's
// reflected method if the left has none or returns NotImplemented, and a TypeError if neither
// answers.
TEST(Binop, SpecialMethodsAndNotImplemented) {
  Vm* vm = proto_vm();
  PyObj* Decl = make_class(vm, "Decl", {{"__add__", ret_notimpl}, {"__radd__", ret_notimpl}});
  PyObj* R = make_class(vm, "R", {{"__radd__", ret_radd}, {"__rmul__", ret_rmul}});
  PyObj* A = make_class(vm, "A", {{"__add__", ret_add}, {"__mod__", ret_mod}});
  PyObj* decl = py_inst(vm, Decl);
  PyObj* r = py_inst(vm, R);
  PyObj* a = py_inst(vm, A);
  EXPECT_EQ(outcome(vm, py_binop(vm, ADD, decl, r)), "'radd'");
  // Decl has both methods and both decline, so the NotImplemented object must not leak out as the
  // result.
  EXPECT_EQ(outcome(vm, py_binop(vm, ADD, decl, py_inst(vm, Decl))),
            "!TypeError: unsupported operand type(s) for +: 'Decl' and 'Decl'");
  EXPECT_EQ(outcome(vm, py_binop(vm, ADD, py_int(vm, 1), r)), "'radd'");
  // Both operands could answer here. The left one does, so the right one's __radd__ has no effect
  // on the result.
  EXPECT_EQ(outcome(vm, py_binop(vm, ADD, a, r)), "'add'");
  // str * something is normally repetition. The right operand is no integer, but its __rmul__
  // still gets its turn before any TypeError is raised.
  EXPECT_EQ(outcome(vm, py_binop(vm, MUL, py_str(vm, "ab"), r)), "'rmul'");
  EXPECT_EQ(outcome(vm, py_binop(vm, MOD, a, py_str(vm, "x"))), "'mod'");
  EXPECT_EQ(outcome(vm, py_binop(vm, SUB, a, r)), "!TypeError: unsupported operand type(s) for -: 'A' and 'R'");
  PyObj* K = make_class(vm, "K", {{"__add__", raise_key}});
  // An exception is not the same as declining. R's __radd__ would have answered "radd", but the
  // KeyError has to end the operation first.
  EXPECT_EQ(outcome(vm, py_binop(vm, ADD, py_inst(vm, K), r)), "!KeyError: boom");
}

// ---------------------------------------------------------------------------
// Truth, equality, ordering

TEST(Compare, Equality) {
  Vm* vm = proto_vm();
  // One NaN object is put into two separate lists. The lists compare unequal because their items
  // are compared by value and NaN differs from itself, while ln1 compared with itself is equal
  // because it is the same list object.
  PyObj* nan = py_float(vm, NAN);
  PyObj* ln1 = py_list(vm, 1, &nan);
  PyObj* ln2 = py_list(vm, 1, &nan);
  PyObj* one = py_int(vm, 1);
  PyObj* d1 = py_dict(vm);
  EXPECT_GE(dict_set(vm, d1, py_int(vm, 1), py_int(vm, 2)), 0);
  EXPECT_GE(dict_set(vm, d1, py_int(vm, 3), py_int(vm, 4)), 0);
  // d2 holds the same pairs as d1, inserted in the opposite order, which must not affect equality.
  // d3 has the same keys with one different value.
  PyObj* d2 = py_dict(vm);
  EXPECT_GE(dict_set(vm, d2, py_int(vm, 3), py_int(vm, 4)), 0);
  EXPECT_GE(dict_set(vm, d2, py_int(vm, 1), py_int(vm, 2)), 0);
  PyObj* d3 = py_dict(vm);
  EXPECT_GE(dict_set(vm, d3, py_int(vm, 3), py_int(vm, 4)), 0);
  EXPECT_GE(dict_set(vm, d3, py_int(vm, 1), py_int(vm, 5)), 0);
  PyObj* s = py_set(vm, T_SET);
  EXPECT_GE(set_add(vm, s, one), 0);
  // Holds 1.0 where the plain set holds the int 1. The two must be equal both across set kinds and
  // across number types.
  PyObj* fs = py_set(vm, T_FROZENSET);
  EXPECT_GE(set_add(vm, fs, py_float(vm, 1.0)), 0);
  // This is 2^53, above which a double can no longer hold every integer. Converting 2^53 + 1 to
  // double rounds it to 2^53, so a comparison done in doubles would wrongly report the two as
  // equal. The INT64_MAX row is the same trap, since it rounds up to 2^63.
  const double two53 = 9007199254740992.0;
  struct {
    PyObj *a, *b;
    int expect;
  } cases[] = {
      {one, py_float(vm, 1.0), 1},
      {py_True, one, 1},
      {py_float(vm, 0.1 + 0.2), py_float(vm, 0.3), 0},
      {nan, nan, 0},
      {ln1, ln2, 0},
      {ln1, ln1, 1},
      {py_str(vm, "abc"), py_str(vm, "abc"), 1},
      {py_str(vm, "abc"), py_str(vm, "abd"), 0},
      {py_bytesn(vm, "a", 1), py_str(vm, "a"), 0},
      {py_tuple(vm, 1, &one), py_list(vm, 1, &one), 0},
      {d1, d2, 1},
      {d1, d3, 0},
      {s, fs, 1},
      {mk_range(vm, 0, 3, 1), mk_range(vm, 0, 3, 1), 1},
      {mk_range(vm, 0, 3, 1), mk_range(vm, 0, 3, 2), 0},
      // Exact comparison of ints with floats.
      {py_int(vm, 9007199254740993), py_float(vm, two53), 0},
      {py_int(vm, 9007199254740992), py_float(vm, two53), 1},
      {py_int(vm, INT64_MAX), py_float(vm, 9223372036854775808.0), 0},
      {py_int(vm, INT64_MIN), py_float(vm, -9223372036854775808.0), 1},
      {py_float(vm, 2.5), py_int(vm, 2), 0},
      {py_None, py_None, 1},
      {py_None, py_int(vm, 0), 0},
  };
  // py_eq returns 1, 0 or -1 for an error. Comparing it with the exact number, not as a truth
  // value, keeps an error from passing as "equal".
  for (auto& c : cases) EXPECT_EQ(py_eq(vm, c.a, c.b), c.expect) << repr_of(vm, c.a) << " == " << repr_of(vm, c.b);
}

TEST(Compare, Ordering) {
  Vm* vm = proto_vm();
  // Puts the differing value three lists deep, so ordering two results has to find the first
  // unequal item at each level and descend into it.
  auto nest = [&](int64_t v) {  // [[1, [v]]]
    PyObj* inner = int_list(vm, {v});
    PyObj* mid = int_list(vm, {1});
    list_append(vm, mid, inner);
    return py_list(vm, 1, &mid);
  };
  auto mkset = [&](std::initializer_list<int64_t> xs) {
    PyObj* s = py_set(vm, T_SET);
    for (int64_t x : xs) EXPECT_GE(set_add(vm, s, py_int(vm, x)), 0);
    return s;
  };
  PyObj* one = py_int(vm, 1);
  PyObj* three = py_int(vm, 3);
  PyObj* pair13[2] = {one, three};
  // The list is [1, 'a']. Compared with [1, 2], the equal first items are skipped and the order of
  // 'a' and 2 is then needed, so the TypeError names str and int and not list.
  PyObj* mixed = py_list(vm, 0, nullptr);
  list_append(vm, mixed, one);
  list_append(vm, mixed, py_str(vm, "a"));
  // Strings and bytes order by unsigned byte, so \xFF comes after 'a', which a signed char
  // comparison would reverse. Lists order by their first difference, or by length when one is a
  // prefix of the other. For sets, < and <= mean subset: {1, 4} is not below {1, 2, 3} although it
  // is smaller. Each comparison with NaN gives 0.
  struct {
    PyObj *a, *b;
    // Selects the operator passed to py_cmp: 0 is <, 1 is <=, 2 is > and 3 is >=.
    int row;
    const char* expect;  // "1", "0" or the pending error
  } cases[] = {
      {py_str(vm, "abc"), py_str(vm, "abd"), 0, "1"},
      {py_str(vm, "ab"), py_str(vm, "abc"), 0, "1"},
      {py_str(vm, "B"), py_str(vm, "a"), 0, "1"},
      {py_str(vm, "\xC3\xA9"), py_str(vm, "z"), 2, "1"},
      {py_bytesn(vm, "\xFF", 1), py_bytesn(vm, "a", 1), 2, "1"},
      {int_list(vm, {1, 2}), int_list(vm, {1, 3}), 0, "1"},
      {int_list(vm, {1, 2}), int_list(vm, {1, 2, 0}), 0, "1"},
      {int_list(vm, {1, 2}), int_list(vm, {1, 2}), 1, "1"},
      {int_list(vm, {1, 2}), int_list(vm, {1, 2}), 0, "0"},
      {nest(2), nest(3), 0, "1"},
      {nest(2), nest(3), 3, "0"},
      {py_tuple(vm, 2, pair13), py_list(vm, 2, pair13), 0,
       "TypeError: '<' not supported between instances of 'tuple' and 'list'"},
      {py_None, one, 0, "TypeError: '<' not supported between instances of 'NoneType' and 'int'"},
      {py_str(vm, "1"), one, 3, "TypeError: '>=' not supported between instances of 'str' and 'int'"},
      {mixed, int_list(vm, {1, 2}), 0, "TypeError: '<' not supported between instances of 'str' and 'int'"},
      {mkset({1, 2}), mkset({1, 2, 3}), 0, "1"},
      {mkset({1, 2}), mkset({1, 2}), 0, "0"},
      {mkset({1, 2}), mkset({1, 2}), 1, "1"},
      {mkset({1, 2, 3}), mkset({1}), 2, "1"},
      {mkset({1, 2}), mkset({3}), 3, "0"},
      {mkset({1, 4}), mkset({1, 2, 3}), 0, "0"},
      {py_float(vm, NAN), one, 0, "0"},
      {py_float(vm, NAN), py_float(vm, NAN), 3, "0"},
      {py_int(vm, 9007199254740993), py_float(vm, 9007199254740992.0), 2, "1"},
      {py_int(vm, INT64_MAX), py_float(vm, 9223372036854775808.0), 0, "1"},
      {py_float(vm, -0.5), py_int(vm, 0), 0, "1"},
      {py_True, py_int(vm, 2), 0, "1"},
      {one, py_float(vm, 1.0), 1, "1"},
  };
  for (auto& c : cases) {
    int r = py_cmp(vm, c.a, c.b, c.row);
    // A negative result means an exception is pending. take_exc fetches its text and clears it, so
    // the next row does not start with an old error.
    std::string got = r < 0 ? take_exc(vm) : std::to_string(r);
    EXPECT_EQ(got, c.expect) << repr_of(vm, c.a) << " row " << c.row << " " << repr_of(vm, c.b);
  }
}

TEST(Compare, SpecialMethodsHonourNotImplemented) {
  Vm* vm = proto_vm();
  // A declines both comparisons, so each result involving it comes from the other operand or from
  // the default rule.
  PyObj* A = make_class(vm, "A", {{"__lt__", ret_notimpl}, {"__eq__", ret_notimpl}});
  PyObj* B = make_class(vm, "B", {{"__gt__", ret_true}});
  PyObj* L = make_class(vm, "L", {{"__lt__", ret_true}});
  PyObj* Q = make_class(vm, "Q", {{"__eq__", ret_true}});
  PyObj* K = make_class(vm, "K", {{"__lt__", raise_key}, {"__eq__", raise_key}});
  PyObj* a = py_inst(vm, A);
  PyObj* a2 = py_inst(vm, A);
  PyObj* five = py_int(vm, 5);

  // A declines, so B's reflected method answers.
  EXPECT_EQ(py_cmp(vm, a, py_inst(vm, B), 0), 1);
  // Both decline: the TypeError, never a silent true.
  EXPECT_EQ(py_cmp(vm, a, a2, 0), -1);
  EXPECT_EQ(take_exc(vm), "TypeError: '<' not supported between instances of 'A' and 'A'");
  // An int has no reflected answer for an unknown instance, so the comparison ends in the
  // TypeError just as it does when two instances decline.
  EXPECT_EQ(py_cmp(vm, a, five, 0), -1);
  EXPECT_EQ(take_exc(vm), "TypeError: '<' not supported between instances of 'A' and 'int'");
  // Reflected row: 5 > x asks x.__lt__(5).
  EXPECT_EQ(py_cmp(vm, five, py_inst(vm, L), 2), 1);
  EXPECT_EQ(py_cmp(vm, py_inst(vm, L), five, 0), 1);
  EXPECT_EQ(py_cmp(vm, py_inst(vm, K), five, 0), -1);
  EXPECT_EQ(take_exc(vm), "KeyError: boom");

  // Equality: NotImplemented means "not equal" unless identical.
  EXPECT_EQ(py_eq(vm, a, a2), 0);
  // __eq__ still declines here, but the operands are the same object, and the identity fallback
  // makes them equal.
  EXPECT_EQ(py_eq(vm, a, a), 1);
  // The int on the left cannot judge the instance, so A's __eq__ is asked and declines. The
  // outcome is plain inequality, with no error.
  EXPECT_EQ(py_eq(vm, five, a), 0);
  EXPECT_EQ(py_eq(vm, py_inst(vm, Q), five), 1);
  EXPECT_EQ(py_eq(vm, five, py_inst(vm, Q)), 1);
  EXPECT_EQ(py_eq(vm, a, py_inst(vm, Q)), 1);  // left declines, right is asked
  // An exception inside __eq__ must come back as -1 with the error pending, and not be folded into
  // "not equal".
  EXPECT_EQ(py_eq(vm, py_inst(vm, K), five), -1);
  EXPECT_EQ(take_exc(vm), "KeyError: boom");
}

TEST(Compare, Truth) {
  Vm* vm = proto_vm();
  // With neither __bool__ nor __len__, an instance counts as true. Len0 below has only __len__,
  // and its length of 0 makes it false.
  PyObj* Plain = make_class(vm, "Plain", {});
  PyObj* Len0 = make_class(vm, "Len0", {{"__len__", ret_zero}});
  // An int from __bool__ is accepted and reduced to 0 or 1, so 2 gives 1. An instance or a str in
  // the same place is a TypeError.
  PyObj* Bool2 = make_class(vm, "Bool2", {{"__bool__", ret_two}});
  PyObj* BoolSelf = make_class(vm, "BoolSelf", {{"__bool__", ret_self}});
  PyObj* BoolStr = make_class(vm, "BoolStr", {{"__bool__", ret_text_x}});
  PyObj* LenNeg = make_class(vm, "LenNeg", {{"__len__", ret_minus1}});
  PyObj* LenStr = make_class(vm, "LenStr", {{"__len__", ret_text_x}});
  PyObj* BoolErr = make_class(vm, "BoolErr", {{"__bool__", raise_key}});
  // Negative zero is false like 0.0, while NaN is true because it is not equal to zero. A bytes
  // object holding one zero byte is true, since its length counts and not its content. range(5, 0,
  // 1) is empty, but with step -1 it has five items.
  struct {
    PyObj* obj;
    const char* expect;
  } cases[] = {
      {py_None, "0"},
      {py_int(vm, 0), "0"},
      {py_int(vm, -3), "1"},
      {py_float(vm, -0.0), "0"},
      {py_float(vm, NAN), "1"},
      {py_str(vm, ""), "0"},
      {py_bytesn(vm, "\0", 1), "1"},
      {py_tuple_new(vm, 0), "0"},
      {py_dict(vm), "0"},
      {mk_range(vm, 5, 0, 1), "0"},
      {mk_range(vm, 5, 0, -1), "1"},
      {py_inst(vm, Plain), "1"},
      {py_inst(vm, Len0), "0"},
      {py_inst(vm, Bool2), "1"},
      {py_inst(vm, BoolSelf), "TypeError: __bool__ should return bool, returned BoolSelf"},
      {py_inst(vm, BoolStr), "TypeError: __bool__ should return bool, returned str"},
      {py_inst(vm, LenNeg), "ValueError: __len__() should return >= 0"},
      {py_inst(vm, LenStr), "TypeError: __len__ must return int"},
      {py_inst(vm, BoolErr), "KeyError: boom"},
      {cls_int, "1"},
  };
  for (auto& c : cases) {
    int r = py_truth(vm, c.obj);
    EXPECT_EQ(r < 0 ? take_exc(vm) : std::to_string(r), c.expect) << repr_of(vm, c.obj);
  }
}

namespace {
// A global is needed because native functions have a fixed signature and cannot capture anything.
// It must point at the right list before the comparison starts.
PyObj* g_victim;  // the list that the Shrink classes empty

// Simulates user code that changes a list while the interpreter is in the middle of walking it.
// Code that kept the old length or the old item pointer would then read stale memory.
void shrink_victim() {
  // Empty the list and move its item array, so stale reads would show.
  PyList* l = AS_LIST(g_victim);
  l->len = 0;
  // The new array is allocated while the old one still exists, so the two addresses must differ.
  // Freeing first could let the allocator hand back the same block and hide a stale pointer.
  PyObj** fresh = static_cast<PyObj**>(py_arr_alloc(sizeof(PyObj*)));
  py_arr_free(l->items);
  l->items = fresh;
  // Has to match the single slot just allocated, or a later append would trust room that is not
  // there.
  l->cap = 1;
}
// Reports the pair as equal, so the comparison carries on to the next index of a list that is now
// empty.
PyObj* shrink_true(Vm*, PyObj*, int32_t, PyObj**, PyObj*) {
  shrink_victim();
  return py_True;
}
PyObj* shrink_false(Vm*, PyObj*, int32_t, PyObj**, PyObj*) {
  shrink_victim();
  return py_False;
}
}  // namespace

TEST(Compare, ListMutatedDuringComparison) {
  Vm* vm = proto_vm();
  PyObj* ShrinkT = make_class(vm, "ShrinkT", {{"__eq__", shrink_true}});
  PyObj* ShrinkF = make_class(vm, "ShrinkF", {{"__eq__", shrink_false}});
  // Gives each check a fresh pair of 51-item lists, with an instance in front whose __eq__
  // triggers the shrinking and the ints 0 to 49 behind it. A new pair is needed each time because
  // every run that calls __eq__ destroys the first list.
  auto setup = [&](PyObj** a, PyObj** b, PyObj* cls = nullptr) {
    *a = py_list(vm, 0, nullptr);
    *b = py_list(vm, 0, nullptr);
    list_append(vm, *a, py_inst(vm, cls ? cls : ShrinkT));
    list_append(vm, *b, py_inst(vm, cls ? cls : ShrinkT));
    for (int i = 0; i < 50; i++) {
      list_append(vm, *a, py_int(vm, i));
      list_append(vm, *b, py_int(vm, i));
    }
    // The left list is the victim, so b keeps its 51 items and the two lengths differ as soon as
    // the first pair has been compared.
    g_victim = *a;
  };
  PyObj *a, *b;
  setup(&a, &b);
  EXPECT_EQ(py_eq(vm, a, b), 0);  // a is empty after the first pair
  setup(&a, &b);
  EXPECT_EQ(py_cmp(vm, a, b, 0), 1);  // [] < b once the prefix is gone
  // The first item answers False after emptying the list: nothing is left.
  setup(&a, &b, ShrinkF);
  // 7 stood at index 8 when the search began. A search that kept the original length would go on
  // past the emptied list and read items that are no longer there.
  EXPECT_EQ(py_contains(vm, a, py_int(vm, 7)), 0);
  setup(&a, &b, ShrinkF);
  PyObj* t = py_tuple(vm, AS_LIST(b)->len, AS_LIST(b)->items);
  // The first item's __eq__ answers False, yet a tuple equals itself, so identity must settle the
  // question before such an answer can count.
  EXPECT_EQ(py_eq(vm, t, t), 1);
  // repr walks the list as it is now.
  setup(&a, &b);
  // The first call cuts the list down to one item while repr is still running. With the length
  // read afresh on each step the output is "[r]", and with the old length ten items would be
  // printed.
  PyObj* Rep = make_class(vm, "Rep", {{"__repr__", [](Vm* vm, PyObj*, int32_t, PyObj**, PyObj*) -> PyObj* {
                                        AS_LIST(g_victim)->len = 1;
                                        return py_str(vm, "r");
                                      }}});
  PyObj* l = py_list(vm, 0, nullptr);
  for (int i = 0; i < 10; i++) list_append(vm, l, py_inst(vm, Rep));
  g_victim = l;
  EXPECT_EQ(repr_of(vm, l), "[r]");
}

// Comparison recurses once per nesting level, so very deep data has to end in a Python exception
// and not in an overflow of the native stack.
TEST(Compare, DeepNestingEndsInRecursionError) {
  Vm* vm = proto_vm();
  // Wraps an empty list depth times in a loop, so building the chain does not itself use
  // recursion. For dicts each level is stored under key 0.
  auto chain = [&](int depth, uint8_t kind) {
    PyObj* o = py_list(vm, 0, nullptr);
    for (int i = 0; i < depth; i++) {
      if (kind == T_LIST) {
        o = py_list(vm, 1, &o);
      } else if (kind == T_TUPLE) {
        o = py_tuple(vm, 1, &o);
      } else {
        PyObj* d = py_dict(vm);
        EXPECT_GE(dict_set(vm, d, py_int(vm, 0), o), 0);
        o = d;
      }
    }
    return o;
  };
  for (uint8_t kind : {T_LIST, T_TUPLE, T_DICT}) {
    PyObj* a = chain(100000, kind);
    // A second chain is built because comparing a with itself could be settled by identity,
    // without descending at all.
    PyObj* b = chain(100000, kind);
    EXPECT_EQ(py_eq(vm, a, b), -1) << int(kind);
    EXPECT_EQ(take_exc(vm), "RecursionError: maximum recursion depth exceeded");
    // The error leaves through many nested calls, and each must undo its own increment. A counter
    // left above 0 would shrink the recursion budget for everything that runs later on this vm.
    EXPECT_EQ(vm->depth, 0);
    // Ordering and the list search are run for lists and tuples only, so dict chains are covered
    // just by the equality check.
    if (kind != T_DICT) {
      EXPECT_EQ(py_cmp(vm, a, b, 0), -1);
      EXPECT_EQ(take_exc(vm), "RecursionError: maximum recursion depth exceeded");
      // Searching the holder compares its one item with b, which reaches the same deep recursion
      // through py_contains.
      PyObj* holder = py_list(vm, 1, &a);
      EXPECT_EQ(py_contains(vm, holder, b), -1);
      EXPECT_EQ(take_exc(vm), "RecursionError: maximum recursion depth exceeded");
    }
    EXPECT_EQ(vm->depth, 0);
    // Nesting well inside the limit still compares.
    EXPECT_EQ(py_eq(vm, chain(800, kind), chain(800, kind)), 1);
  }
}

// ---------------------------------------------------------------------------
// Iteration

static std::vector<int64_t> drain_ints(Vm* vm, PyObj* it, size_t cap = 100) {
  // The cap keeps an iterator that fails to end from hanging the test. A null from py_next means
  // either the end or an error, so callers that care must look at vm->exc afterwards. Items are
  // read as ints without a check.
  std::vector<int64_t> out;
  while (out.size() < cap) {
    PyObj* x = py_next(vm, it);
    if (!x) break;
    out.push_back(AS_INT(x)->v);
  }
  return out;
}

TEST(Iter, RangesNearTheLimits) {
  Vm* vm = proto_vm();
  const int64_t P62 = int64_t{1} << 62;
  // The value after the last one would often leave the 64-bit range. From INT64_MIN in steps of
  // 2^62 the values are INT64_MIN, -2^62, 0 and 2^62, and the next would be 2^63. The iterator has
  // to stop there and not wrap round to a value that looks valid.
  struct {
    int64_t start, stop, step;
    std::vector<int64_t> values;
  } cases[] = {
      {0, INT64_MAX, P62, {0, P62}},
      {INT64_MIN, INT64_MAX, P62, {INT64_MIN, -P62, 0, P62}},
      {INT64_MAX, INT64_MIN, -P62, {INT64_MAX, P62 - 1, -1, -P62 - 1}},
      {INT64_MAX - 2, INT64_MAX, 1, {INT64_MAX - 2, INT64_MAX - 1}},
      {INT64_MIN + 1, INT64_MIN, -1, {INT64_MIN + 1}},
      {0, 10, INT64_MAX, {0}},
      {0, -10, INT64_MIN, {0}},
      {5, 0, 1, {}},
  };
  for (auto& c : cases) {
    PyObj* r = mk_range(vm, c.start, c.stop, c.step);
    PyObj* it = py_iter(vm, r);
    EXPECT_EQ(drain_ints(vm, it), c.values) << c.start << " " << c.stop << " " << c.step;
    EXPECT_EQ(py_next(vm, it), nullptr);  // stays exhausted
    EXPECT_EQ(vm->exc, nullptr);
    // The length is computed from the bounds and not by walking, so it has to agree with the
    // number of values the iterator produced.
    EXPECT_EQ(py_len(vm, r), static_cast<int64_t>(c.values.size()));
  }
  // The full span from INT64_MIN to INT64_MAX is 2^64 - 1. With step 2 the count rounds up to
  // 2^63, one more than fits, so it overflows. With step 3 it is 6148914691236517205 and fits. A
  // step of INT64_MIN cannot be negated in 64 bits, yet it must still give 2, for the values
  // INT64_MAX and -1.
  struct {
    int64_t start, stop, step;
    const char* expect;
  } lens[] = {
      {INT64_MIN, INT64_MAX, 1, OVF + 1},
      {INT64_MIN, INT64_MAX, 2, OVF + 1},
      {INT64_MIN, INT64_MAX, 3, "6148914691236517205"},
      {0, INT64_MAX, 1, "9223372036854775807"},
      {INT64_MAX, INT64_MIN, -1, OVF + 1},
      {INT64_MAX, INT64_MIN, INT64_MIN, "2"},
  };
  for (auto& c : lens) {
    int64_t n = py_len(vm, mk_range(vm, c.start, c.stop, c.step));
    EXPECT_EQ(n < 0 ? take_exc(vm) : std::to_string(n), c.expect) << c.start << " " << c.stop << " " << c.step;
  }
  // The four values are INT64_MIN, -2^62, 0 and 2^62, so index 3 and index -4 are the two ends and
  // index 4 is just outside.
  PyObj* big = mk_range(vm, INT64_MIN, INT64_MAX, P62);
  EXPECT_EQ(repr_of(vm, py_getitem(vm, big, py_int(vm, 3))), "4611686018427387904");
  EXPECT_EQ(repr_of(vm, py_getitem(vm, big, py_int(vm, -4))), "-9223372036854775808");
  EXPECT_EQ(repr_of(vm, py_getitem(vm, big, py_int(vm, 4))), "!IndexError: index out of range");
  // Item 0 would simply be INT64_MIN, but indexing needs the length of the range, which is too
  // large here, so the overflow error is expected even for the first item.
  EXPECT_EQ(repr_of(vm, py_getitem(vm, mk_range(vm, INT64_MIN, INT64_MAX, 1), py_int(vm, 0))), std::string("!") + (OVF + 1));
}

TEST(Iter, RangeContainment) {
  Vm* vm = proto_vm();
  // Membership must be worked out from the bounds and step, since walking these ranges would not
  // finish. It also has to work for full, whose length cannot be represented.
  PyObj* r5 = mk_range(vm, 0, 5, 1);
  PyObj* full = mk_range(vm, INT64_MIN, INT64_MAX, 1);
  PyObj* wide = mk_range(vm, INT64_MIN, INT64_MAX, int64_t{1} << 62);
  PyObj* down = mk_range(vm, INT64_MAX, INT64_MIN, -3);
  // A float is a member only if it equals a whole number in the range, and NaN, infinity and 1e300
  // must give 0 without being forced into an int64. In down, INT64_MIN + 3 lies 2^64 - 4 below the
  // start, a multiple of 3, so it belongs. INT64_MIN lies 2^64 - 1 below, also a multiple of 3,
  // and is left out just because it is the stop value.
  struct {
    PyObj *r, *x;
    int expect;
  } cases[] = {
      {r5, py_float(vm, 3.0), 1},
      {r5, py_float(vm, 3.5), 0},
      {r5, py_str(vm, "3"), 0},
      {r5, py_float(vm, NAN), 0},
      {r5, py_float(vm, INFINITY), 0},
      {r5, py_True, 1},
      {r5, py_int(vm, 5), 0},
      {full, py_int(vm, INT64_MAX), 0},
      {full, py_int(vm, INT64_MAX - 1), 1},
      {full, py_int(vm, INT64_MIN), 1},
      {full, py_float(vm, 1e300), 0},
      {full, py_float(vm, -9223372036854775808.0), 1},
      {wide, py_int(vm, int64_t{1} << 62), 1},
      {wide, py_int(vm, (int64_t{1} << 62) + 1), 0},
      {down, py_int(vm, INT64_MAX - 3), 1},
      {down, py_int(vm, INT64_MIN + 3), 1},
      {down, py_int(vm, INT64_MIN + 1), 0},
      {down, py_int(vm, INT64_MIN), 0},
  };
  for (auto& c : cases) EXPECT_EQ(py_contains(vm, c.r, c.x), c.expect) << repr_of(vm, c.r) << " " << repr_of(vm, c.x);
}

namespace {
// Imitates an old-style sequence with no __iter__. Indexes 0, 1 and 2 give 0, 10 and 20, and
// IndexError at 3 marks the end.
PyObj* getitem_upto3(Vm* vm, PyObj*, int32_t argc, PyObj** argv, PyObj*) {
  int64_t i = AS_INT(argv[1])->v;
  if (i >= 3) return py_raise(vm, exc_IndexError, "done");
  return py_int(vm, i * 10);
}
PyObj* next_raise_stop(Vm* vm, PyObj*, int32_t, PyObj**, PyObj*) {
  return py_raise(vm, exc_StopIteration, "%s", "end");
}
PyObj* next_raise_key(Vm* vm, PyObj*, int32_t, PyObj**, PyObj*) { return py_raise(vm, exc_KeyError, "k"); }
}  // namespace

TEST(Iter, KindsAndModes) {
  Vm* vm = proto_vm();
  // A list that grows while it is walked: the new items are visited.
  PyObj* l = int_list(vm, {1, 2});
  PyObj* it = py_iter(vm, l);
  std::vector<int64_t> seen;
  // The append happens after the first item has been taken. The iterator must therefore compare
  // its position with the list's current length on each step, not with the length at the start.
  while (PyObj* x = py_next(vm, it)) {
    seen.push_back(AS_INT(x)->v);
    if (seen.size() == 1) list_append(vm, l, py_int(vm, 3));
  }
  EXPECT_EQ(seen, (std::vector<int64_t>{1, 2, 3}));
  // Asking an iterator for an iterator returns the same object, so its position is kept.
  EXPECT_EQ(py_iter(vm, it), it);

  it = py_iter(vm, py_str(vm, "a\xC3\xA9"));
  EXPECT_EQ(str_of(py_next(vm, it)), "a");
  PyObj* e = py_next(vm, it);
  EXPECT_EQ(str_of(e), "\xC3\xA9");
  // Strings are walked by code point, so the two-byte letter comes out as one string whose count
  // is 1. The bytes object below, with the same content, yields two separate ints.
  EXPECT_EQ(AS_STR(e)->ncp, 1u);
  EXPECT_EQ(py_next(vm, it), nullptr);

  EXPECT_EQ(drain_ints(vm, py_iter(vm, py_bytesn(vm, "\xC3\xA9", 2))), (std::vector<int64_t>{0xC3, 0xA9}));

  PyObj* d = py_dict(vm);
  EXPECT_GE(dict_set(vm, d, py_int(vm, 7), py_None), 0);
  EXPECT_GE(dict_set(vm, d, py_int(vm, 3), py_None), 0);
  // Keys come out in the order they were inserted, 7 before 3, and not sorted.
  EXPECT_EQ(drain_ints(vm, py_iter(vm, d)), (std::vector<int64_t>{7, 3}));

  PyObj* G = make_class(vm, "G", {{"__getitem__", getitem_upto3}});
  it = py_iter(vm, py_inst(vm, G));
  EXPECT_EQ(drain_ints(vm, it), (std::vector<int64_t>{0, 10, 20}));
  // The IndexError that ended the walk is the protocol's own signal, so it must be cleared and not
  // left pending.
  EXPECT_EQ(vm->exc, nullptr);

  PyObj* S = make_class(vm, "S", {{"__iter__", ret_self}, {"__next__", next_raise_stop}});
  PyObj* s = py_inst(vm, S);
  EXPECT_EQ(py_iter(vm, s), s);
  EXPECT_EQ(py_next(vm, s), nullptr);
  // StopIteration raised by __next__ becomes a plain null with nothing pending, the same as for a
  // built-in iterator. The KeyError raised by KN below has to stay pending.
  EXPECT_EQ(vm->exc, nullptr);
  PyObj* KN = make_class(vm, "KN", {{"__next__", next_raise_key}});
  EXPECT_EQ(py_next(vm, py_inst(vm, KN)), nullptr);
  EXPECT_EQ(take_exc(vm), "KeyError: k");

  EXPECT_EQ(outcome(vm, py_iter(vm, py_int(vm, 1))), "!TypeError: 'int' object is not iterable");
  EXPECT_EQ(outcome(vm, py_iter(vm, py_inst(vm, make_class(vm, "P", {})))), "!TypeError: 'P' object is not iterable");
  // A list can be iterated but is not itself an iterator, so calling py_next on it is an error and
  // not a way to get its first item.
  EXPECT_EQ(outcome(vm, py_next(vm, l)), "!TypeError: 'list' object is not an iterator");

  // Built-in helper modes.
  PyObj* rv = py_make_iter(vm, int_list(vm, {1, 2, 3}), ITER_REVERSED, nullptr);
  EXPECT_EQ(drain_ints(vm, rv), (std::vector<int64_t>{3, 2, 1}));
  PyObj* inner = py_iter(vm, py_str(vm, "ab"));
  // The same iterator is passed both as the source and as the last argument. The pairs that come
  // out carry a counter starting at 0.
  PyObj* en = py_make_iter(vm, inner, ITER_ENUMERATE, inner);
  EXPECT_EQ(repr_of(vm, py_next(vm, en)), "(0, 'a')");
  EXPECT_EQ(repr_of(vm, py_next(vm, en)), "(1, 'b')");
  EXPECT_EQ(py_next(vm, en), nullptr);
  PyObj* its = py_list(vm, 0, nullptr);
  list_append(vm, its, py_iter(vm, int_list(vm, {1, 2, 3})));
  list_append(vm, its, py_iter(vm, py_str(vm, "xy")));
  // The first input has three items and the second two, so the zip ends after two pairs, when the
  // shorter input runs out.
  PyObj* z = py_make_iter(vm, its, ITER_ZIP, nullptr);
  EXPECT_EQ(repr_of(vm, py_next(vm, z)), "(1, 'x')");
  EXPECT_EQ(repr_of(vm, py_next(vm, z)), "(2, 'y')");
  EXPECT_EQ(py_next(vm, z), nullptr);

  EXPECT_EQ(repr_of(vm, py_to_list(vm, py_str(vm, "ab"))), "['a', 'b']");
  EXPECT_EQ(repr_of(vm, py_to_list(vm, mk_range(vm, 0, 3, 1))), "[0, 1, 2]");
}

// ---------------------------------------------------------------------------
// Subscription and slices

static std::string ints_text(PyObj* seq) {
  // Joins the values with single spaces, so an empty sequence gives an empty string. This is the
  // form the slice table uses for its expected results.
  std::string s;
  // Anything that is neither a list nor a tuple is read as text or bytes, so callers must pass one
  // of those kinds, and list and tuple items must be ints.
  uint64_t n = seq->kind == T_LIST ? AS_LIST(seq)->len : seq->kind == T_TUPLE ? AS_TUPLE(seq)->len : AS_STR(seq)->len;
  for (uint64_t i = 0; i < n; i++) {
    // The cast to unsigned char makes bytes from 128 up print as positive numbers on platforms
    // where char is signed.
    int64_t v = seq->kind == T_LIST    ? AS_INT(AS_LIST(seq)->items[i])->v
                : seq->kind == T_TUPLE ? AS_INT(AS_TUPLE(seq)->items[i])->v
                                       : static_cast<unsigned char>(AS_STR(seq)->data[i]);
    if (i) s += ' ';
    s += std::to_string(v);
  }
  return s;
}

TEST(Subscript, SlicesAgainstPython) {
  Vm* vm = proto_vm();
  // The table stores plain integers, so SL_NONE is the marker for a slice member that was left
  // out. It must not be used as a real bound in any row.
  auto member = [&](int64_t v) { return v == SL_NONE ? py_None : py_int(vm, v); };
  // Gives the list 0 to n-1, where each value equals its index, so the expected text shows
  // directly which positions a slice picked.
  auto base = [&](int n) {
    PyObj* l = py_list(vm, 0, nullptr);
    for (int i = 0; i < n; i++) list_append(vm, l, py_int(vm, i));
    return l;
  };
  for (const SliceCase& c : slice_cases) {
    std::string label = std::to_string(c.n) + "[" + std::to_string(c.start) + ":" + std::to_string(c.stop) + ":" +
                        std::to_string(c.step) + "]";
    PyObj* sl = mk_slice(vm, member(c.start), member(c.stop), member(c.step));
    PyObj* l = base(c.n);
    PyObj* got = py_getitem(vm, l, sl);
    // The streamed take_exc call runs only if the assertion fails, and then adds the pending error
    // to the message.
    ASSERT_NE(got, nullptr) << label << take_exc(vm);
    EXPECT_EQ(ints_text(got), c.get) << "get " << label;
    PyObj* t = py_getitem(vm, py_tuple(vm, AS_LIST(l)->len, AS_LIST(l)->items), sl);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->kind, T_TUPLE);
    EXPECT_EQ(ints_text(t), c.get) << "tuple " << label;
    std::string bytes;
    for (int i = 0; i < c.n; i++) bytes += static_cast<char>(i);
    // The content begins with a zero byte whenever n is above 0, so the size has to be passed
    // explicitly.
    PyObj* b = py_getitem(vm, py_bytesn(vm, bytes.data(), bytes.size()), sl);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(ints_text(b), c.get) << "bytes " << label;

    // Deletion and assignment change the list, so each starts from its own copy and not from the
    // list that was read above.
    PyObj* dl = base(c.n);
    ASSERT_EQ(py_delitem(vm, dl, sl), 0) << label;
    EXPECT_EQ(ints_text(dl), c.del) << "del " << label;

    uint64_t count = AS_LIST(got)->len;
    PyObj* sv = base(c.n);
    PyObj* nv = py_list(vm, 0, nullptr);
    // An extended slice takes exactly as many values as it selects, while a plain slice can be
    // replaced by any number, here two. Values from 100 up stand out from the small original ones
    // in the result.
    for (uint64_t k = 0; k < (c.extended ? count : 2); k++) list_append(vm, nv, py_int(vm, 100 + static_cast<int64_t>(k)));
    ASSERT_EQ(py_setitem(vm, sv, sl, nv), 0) << label << take_exc(vm);
    EXPECT_EQ(ints_text(sv), c.set) << "set " << label;
    if (c.extended) {
      // nv now has one value more than the slice selects. The assignment must fail, and the length
      // check below confirms that the list did not grow or shrink.
      list_append(vm, nv, py_int(vm, 999));
      PyObj* bad = base(c.n);
      EXPECT_EQ(py_setitem(vm, bad, sl, nv), -1);
      EXPECT_EQ(take_exc(vm), "ValueError: attempt to assign sequence of wrong size to extended slice");
      EXPECT_EQ(AS_LIST(bad)->len, static_cast<uint64_t>(c.n));
    }
  }
}

TEST(Subscript, IndexRulesAndErrors) {
  Vm* vm = proto_vm();
  PyObj* l = int_list(vm, {0, 1, 2, 3, 4});
  PyObj* t = py_tuple(vm, 5, AS_LIST(l)->items);
  // An object with __index__ works as a single index, so l[N()] reads item 2, but the table
  // expects the same object to be refused as a slice bound.
  PyObj* N = make_class(vm, "N", {{"__index__", ret_two}});
  PyObj* NS = make_class(vm, "NS", {{"__index__", ret_text_x}});
  PyObj* none = py_None;
  // Out-of-range indexes raise, while out-of-range slice bounds are clipped. A step of INT64_MIN
  // has no positive counterpart in 64 bits, so code that negates it would overflow, and the right
  // answer is just the last item. String positions count code points: in the five-character text,
  // [1:-1:2] picks positions 1 and 3. Indexing a built-in class, as in list[3], returns the class
  // itself.
  struct {
    PyObj *obj, *key;
    const char* expect;
  } cases[] = {
      {l, py_int(vm, -1), "4"},
      {l, py_True, "1"},
      {l, py_inst(vm, N), "2"},
      {l, py_int(vm, 5), "!IndexError: list index out of range"},
      {t, py_int(vm, -6), "!IndexError: tuple index out of range"},
      {l, py_str(vm, "1"), "!TypeError: indices must be integers, not str"},
      {l, py_inst(vm, make_class(vm, "Nope", {})), "!TypeError: indices must be integers, not Nope"},
      {l, py_inst(vm, NS), "!TypeError: indices must be integers, not str"},
      {l, mk_slice(vm, py_int(vm, -100), py_int(vm, 100), none), "[0, 1, 2, 3, 4]"},
      {l, mk_slice(vm, none, none, py_int(vm, -1)), "[4, 3, 2, 1, 0]"},
      {l, mk_slice(vm, none, none, py_int(vm, 0)), "!ValueError: slice step cannot be zero"},
      {l, mk_slice(vm, py_str(vm, "a"), none, none), "!TypeError: slice indices must be integers"},
      {l, mk_slice(vm, py_inst(vm, N), none, none), "!TypeError: slice indices must be integers"},
      {l, mk_slice(vm, none, none, py_int(vm, INT64_MIN)), "[4]"},
      {l, mk_slice(vm, py_int(vm, INT64_MIN), py_int(vm, INT64_MAX), py_int(vm, INT64_MAX)), "[0]"},
      {py_str(vm, "a\xC3\xA9" "b"), py_int(vm, 1), "'\xC3\xA9'"},
      {py_str(vm, "a\xC3\xA9" "b"), py_int(vm, -1), "'b'"},
      {py_str(vm, "a\xC3\xA9" "b"), py_int(vm, 3), "!IndexError: string index out of range"},
      {py_str(vm, "a\xC3\xA9" "b"), mk_slice(vm, none, none, py_int(vm, -1)), "'b\xC3\xA9" "a'"},
      {py_str(vm, "a\xC3\xA9" "b"), mk_slice(vm, py_int(vm, 1), none, none), "'\xC3\xA9" "b'"},
      {py_str(vm, "\xE2\x82\xAC\xC3\xA9xyz"), mk_slice(vm, py_int(vm, 1), py_int(vm, -1), py_int(vm, 2)), "'\xC3\xA9y'"},
      {py_bytesn(vm, "\xC3\xA9", 2), py_int(vm, 1), "169"},
      {py_bytesn(vm, "ab", 2), py_int(vm, 2), "!IndexError: index out of range"},
      {cls_list, py_int(vm, 3), "<class 'list'>"},
      {py_int(vm, 3), py_int(vm, 0), "!TypeError: 'int' object is not subscriptable"},
      {mk_range(vm, 1, 9, 2), mk_slice(vm, none, none, none), "!TypeError: indices must be integers, not slice"},
  };
  for (auto& c : cases) EXPECT_EQ(outcome(vm, py_getitem(vm, c.obj, c.key)), c.expect) << repr_of(vm, c.obj) << "[" << repr_of(vm, c.key) << "]";
}

TEST(Subscript, AssignmentDeletionAndDicts) {
  Vm* vm = proto_vm();
  PyObj* l = int_list(vm, {0, 1, 2, 3, 4});
  PyObj* three = int_list(vm, {7, 8, 9});
  EXPECT_EQ(py_setitem(vm, l, mk_slice(vm, py_int(vm, 1), py_int(vm, 3), py_None), three), 0);
  EXPECT_EQ(repr_of(vm, l), "[0, 7, 8, 9, 3, 4]");
  // Two items were replaced by three, so the list grew from 5 to 6, and the capacity is expected
  // to fit the new length exactly.
  EXPECT_EQ(AS_LIST(l)->cap, 6u);
  // Assigning a list to a slice of itself copies it first.
  EXPECT_EQ(py_setitem(vm, l, mk_slice(vm, py_None, py_int(vm, 1), py_None), l), 0);
  EXPECT_EQ(repr_of(vm, l), "[0, 7, 8, 9, 3, 4, 7, 8, 9, 3, 4]");
  EXPECT_EQ(py_setitem(vm, l, mk_slice(vm, py_None, py_None, py_None), py_list(vm, 0, nullptr)), 0);
  EXPECT_EQ(AS_LIST(l)->len, 0u);
  // An emptied list keeps room for one item, so its capacity does not drop to 0.
  EXPECT_EQ(AS_LIST(l)->cap, 1u);
  // Any iterable can be assigned to a slice, and a string contributes its characters one by one.
  EXPECT_EQ(py_setitem(vm, l, mk_slice(vm, py_None, py_None, py_None), py_str(vm, "ab")), 0);
  EXPECT_EQ(repr_of(vm, l), "['a', 'b']");
  EXPECT_EQ(py_setitem(vm, l, mk_slice(vm, py_None, py_None, py_None), py_int(vm, 1)), -1);
  EXPECT_EQ(take_exc(vm), "TypeError: 'int' object is not iterable");

  PyObj* m = int_list(vm, {0, 1, 2});
  EXPECT_EQ(py_setitem(vm, m, py_int(vm, -1), py_str(vm, "z")), 0);
  EXPECT_EQ(py_setitem(vm, m, py_int(vm, 3), py_None), -1);
  // Assignment and deletion use the shorter message without the word "list" that reading an item
  // gives.
  EXPECT_EQ(take_exc(vm), "IndexError: index out of range");
  EXPECT_EQ(py_delitem(vm, m, py_int(vm, 0)), 0);
  EXPECT_EQ(repr_of(vm, m), "[1, 'z']");
  EXPECT_EQ(py_delitem(vm, m, py_int(vm, 5)), -1);
  EXPECT_EQ(take_exc(vm), "IndexError: index out of range");
  PyObj* six = int_list(vm, {0, 1, 2, 3, 4, 5});
  // With step 2 the deletion removes positions 0, 2 and 4 of the original list. The remaining
  // items have to close up without shifting the positions still to be removed.
  EXPECT_EQ(py_delitem(vm, six, mk_slice(vm, py_None, py_None, py_int(vm, 2))), 0);
  EXPECT_EQ(repr_of(vm, six), "[1, 3, 5]");

  EXPECT_EQ(py_setitem(vm, py_tuple_new(vm, 1), py_int(vm, 0), py_None), -1);
  EXPECT_EQ(take_exc(vm), "TypeError: 'tuple' object does not support item assignment");
  EXPECT_EQ(py_setitem(vm, py_str(vm, "a"), py_int(vm, 0), py_None), -1);
  EXPECT_EQ(take_exc(vm), "TypeError: 'str' object does not support item assignment");
  EXPECT_EQ(py_delitem(vm, py_str(vm, "a"), py_int(vm, 0)), -1);
  EXPECT_EQ(take_exc(vm), "TypeError: 'str' object does not support item deletion");

  // Dicts: missing keys raise KeyError carrying the key object itself.
  PyObj* d = py_dict(vm);
  // An empty tuple is the awkward key here: if it were taken as the exception's argument list and
  // not as its single argument, args would be empty.
  PyObj* key = py_tuple_new(vm, 0);
  EXPECT_EQ(py_getitem(vm, d, key), nullptr);
  ASSERT_TRUE(pending_is(vm, exc_KeyError));
  PyObj* args = dict_gets(vm, AS_INST(vm->exc)->dict, "args");
  ASSERT_TRUE(args && args->kind == T_TUPLE && AS_TUPLE(args)->len == 1);
  // Compares pointers, so a copy of the key or its repr text would not pass.
  EXPECT_EQ(AS_TUPLE(args)->items[0], key);
  // pending_is only looks at the exception, so it has to be cleared by hand before the next call.
  vm->exc = nullptr;
  EXPECT_EQ(py_delitem(vm, d, key), -1);
  EXPECT_TRUE(pending_is(vm, exc_KeyError));
  vm->exc = nullptr;
  EXPECT_EQ(py_getitem(vm, d, py_list(vm, 0, nullptr)), nullptr);
  EXPECT_EQ(take_exc(vm), "TypeError: unhashable type: 'list'");
  EXPECT_EQ(py_setitem(vm, d, py_int(vm, 1), py_int(vm, 2)), 0);
  // 1, 1.0 and True are equal and must hash alike, so the entry stored under 1 is found by 1.0 and
  // deleted by True.
  EXPECT_EQ(repr_of(vm, py_getitem(vm, d, py_float(vm, 1.0))), "2");
  EXPECT_EQ(py_delitem(vm, d, py_True), 0);
  EXPECT_EQ(AS_DICT(d)->t.used, 0u);

  // A default factory fills in missing keys.
  PyObj* dd = py_dict(vm);
  // The factory is set directly on the table inside the dict. It takes no key and returns a new
  // empty list on each call.
  AS_DICT(dd)->t.default_factory = py_builtin(vm, "list", [](Vm* vm, PyObj*, int32_t, PyObj**, PyObj*) -> PyObj* {
    return py_list(vm, 0, nullptr);
  }, nullptr);
  PyObj* v = py_getitem(vm, dd, py_str(vm, "k"));
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->kind, T_LIST);
  // Getting the same object a second time shows that the first lookup stored the new list and did
  // not just return it.
  EXPECT_EQ(py_getitem(vm, dd, py_str(vm, "k")), v);
  EXPECT_EQ(AS_DICT(dd)->t.used, 1u);
}

TEST(Subscript, InstancesThroughSpecialMethods) {
  Vm* vm = proto_vm();
  PyObj* C = make_class(vm, "C", {{"__getitem__", ret_other}, {"__setitem__", ret_true}, {"__delitem__", raise_key}});
  PyObj* c = py_inst(vm, C);
  EXPECT_EQ(repr_of(vm, py_getitem(vm, c, py_int(vm, 42))), "42");
  // Whatever __setitem__ returns is ignored, and success is reported as 0. Only an exception, as
  // from __delitem__ below, turns into -1.
  EXPECT_EQ(py_setitem(vm, c, py_int(vm, 1), py_None), 0);
  EXPECT_EQ(py_delitem(vm, c, py_int(vm, 1)), -1);
  EXPECT_EQ(take_exc(vm), "KeyError: boom");
  PyObj* p = py_inst(vm, make_class(vm, "P", {}));
  EXPECT_EQ(outcome(vm, py_getitem(vm, p, py_int(vm, 0))), "!TypeError: 'P' object is not subscriptable");
  EXPECT_EQ(py_setitem(vm, p, py_int(vm, 0), py_None), -1);
  EXPECT_EQ(take_exc(vm), "TypeError: 'P' object does not support item assignment");
  EXPECT_EQ(py_delitem(vm, p, py_int(vm, 0)), -1);
  EXPECT_EQ(take_exc(vm), "TypeError: 'P' object does not support item deletion");
}

// ---------------------------------------------------------------------------
// Containment and length

TEST(Contains, EveryContainerKind) {
  Vm* vm = proto_vm();
  PyObj* d = py_dict(vm);
  EXPECT_GE(dict_set(vm, d, py_int(vm, 1), py_None), 0);
  PyObj* s = py_set(vm, T_FROZENSET);
  EXPECT_GE(set_add(vm, s, py_str(vm, "a")), 0);
  PyObj* lst = py_list(vm, 0, nullptr);
  // A tuple is hashable only if its items are, so looking this one up in a set has to report the
  // list inside it.
  PyObj* tup_with_list = py_tuple(vm, 1, &lst);
  // The 2 returned by __contains__ must be reduced to 1 and not passed on as it is.
  PyObj* Cn = make_class(vm, "Cn", {{"__contains__", ret_two}});
  PyObj* G = make_class(vm, "G", {{"__getitem__", getitem_upto3}});
  // The bytes row holds a zero byte, so the search must go by length and not stop at it. G has no
  // __contains__ and is walked through __getitem__: 20 is found at index 2, and 30 is reported
  // absent once IndexError ends the walk.
  struct {
    PyObj *c, *x;
    const char* expect;
  } cases[] = {
      {py_str(vm, "hello"), py_str(vm, "ll"), "1"},
      {py_str(vm, "hello"), py_str(vm, ""), "1"},
      {py_str(vm, ""), py_str(vm, ""), "1"},
      {py_str(vm, "hello"), py_str(vm, "lo!"), "0"},
      {py_str(vm, "hello"), py_int(vm, 1), "TypeError: 'in <string>' requires string as left operand, not int"},
      {py_bytesn(vm, "a\0b", 3), py_bytesn(vm, "\0b", 2), "1"},
      {py_bytesn(vm, "ab", 2), py_str(vm, "a"), "TypeError: 'in <string>' requires string as left operand, not str"},
      {int_list(vm, {1, 2}), py_float(vm, 2.0), "1"},
      {int_list(vm, {1, 2}), py_int(vm, 3), "0"},
      {d, py_True, "1"},
      {d, py_int(vm, 2), "0"},
      {d, lst, "TypeError: unhashable type: 'list'"},
      {s, tup_with_list, "TypeError: unhashable type: 'list'"},
      {s, py_str(vm, "a"), "1"},
      {py_inst(vm, Cn), py_None, "1"},
      {py_inst(vm, G), py_int(vm, 20), "1"},
      {py_inst(vm, G), py_int(vm, 30), "0"},
      {py_int(vm, 5), py_int(vm, 5), "TypeError: 'int' object is not iterable"},
  };
  for (auto& c : cases) {
    int r = py_contains(vm, c.c, c.x);
    EXPECT_EQ(r < 0 ? take_exc(vm) : std::to_string(r), c.expect) << repr_of(vm, c.c) << " " << repr_of(vm, c.x);
  }
}

TEST(Len, Kinds) {
  Vm* vm = proto_vm();
  PyObj* L2 = make_class(vm, "L2", {{"__len__", ret_two}});
  PyObj* LN = make_class(vm, "LN", {{"__len__", ret_minus1}});
  PyObj* LS = make_class(vm, "LS", {{"__len__", ret_text_x}});
  // Text counts code points and bytes count bytes, so the same two bytes have length 1 as str and
  // 2 as bytes. range(0, 10, 3) holds 0, 3, 6 and 9, so the length has to round up.
  struct {
    PyObj* obj;
    const char* expect;
  } cases[] = {
      {py_str(vm, "\xC3\xA9"), "1"},
      {py_bytesn(vm, "\xC3\xA9", 2), "2"},
      {int_list(vm, {1, 2, 3}), "3"},
      {py_tuple_new(vm, 4), "4"},
      {py_dict(vm), "0"},
      {mk_range(vm, 0, 10, 3), "4"},
      {mk_range(vm, 10, 0, -3), "4"},
      {py_inst(vm, L2), "2"},
      {py_inst(vm, LN), "ValueError: __len__() should return >= 0"},
      {py_inst(vm, LS), "TypeError: __len__ must return int"},
      {py_int(vm, 1), "TypeError: object of type 'int' has no len()"},
  };
  for (auto& c : cases) {
    int64_t n = py_len(vm, c.obj);
    EXPECT_EQ(n < 0 ? take_exc(vm) : std::to_string(n), c.expect) << repr_of(vm, c.obj);
  }
  // The length comes back as the cached int object. Index 8 holds the value 3, so the cache
  // position is the value plus 5.
  EXPECT_EQ(py_len_obj(vm, py_str(vm, "abc")), small_ints[8]);
  EXPECT_EQ(py_len_obj(vm, py_None), nullptr);
  // Discards the pending error so that it does not leak into whatever uses this vm next.
  take_exc(vm);
}

// ---------------------------------------------------------------------------
// Attribute access

namespace {
// Returns the self stored in the builtin object and not argv[0], so calling it shows which object
// the method was bound to.
PyObj* probe_method(Vm* vm, PyObj* self, int32_t, PyObj**, PyObj*) { return self; }
// Puts the argument count into the result: with just the instance passed, the value is 7 + 1 * 100
// = 107.
PyObj* getter_seven(Vm* vm, PyObj*, int32_t argc, PyObj**, PyObj*) { return py_int(vm, 7 + argc * 100); }
// Stores the assigned value in the instance's dict under a different name, so a test can tell that
// the setter ran and that no plain attribute was written.
PyObj* setter_record(Vm* vm, PyObj*, int32_t argc, PyObj** argv, PyObj*) {
  EXPECT_GE(dict_sets(vm, AS_INST(argv[0])->dict, "recorded", argv[1]), 0);
  return py_None;
}
// argv[1] is the name being looked up. Two names raise different errors, because the quiet lookup
// has to swallow AttributeError but nothing else.
PyObj* getattr_echo(Vm* vm, PyObj*, int32_t, PyObj** argv, PyObj*) {
  if (str_of(argv[1]) == "bad") return py_raise(vm, exc_KeyError, "bad");
  if (str_of(argv[1]) == "missing") return py_raise(vm, exc_AttributeError, "missing");
  return argv[1];
}
// The null pair ends the table, as no length is passed at registration.
const MethodDef probe_methods[] = {{"probe", probe_method}, {nullptr, nullptr}};
const MethodDef int_probe[] = {{"bit_probe", probe_method}, {nullptr, nullptr}};

// Only the name is filled in. These functions are looked up, bound and compared in the tests but
// not called.
PyObj* mk_function(Vm* vm, const char* name) {
  PyObj* f = py_alloc(vm, T_FUNCTION, sizeof(PyFunction));
  AS_FUNC(f)->name = py_intern(vm, name);
  return f;
}
// A null setter makes the property read-only.
PyObj* mk_prop(Vm* vm, PyObj* getter, PyObj* setter) {
  PyObj* p = py_alloc(vm, T_PROPERTY, sizeof(PyProperty));
  AS_PROP(p)->getter = getter;
  AS_PROP(p)->setter = setter;
  return p;
}
// Static and class methods share one layout and differ only in their kind.
PyObj* mk_wrap(Vm* vm, uint8_t kind, PyObj* f) {
  PyObj* w = py_alloc(vm, kind, sizeof(PyWrap));
  AS_WRAP(w)->func = f;
  return w;
}
PyObj* attr(Vm* vm, PyObj* obj, const char* name) { return py_getattrs(vm, obj, name); }
}  // namespace

TEST(Attr, BuiltinKindsAndRegisteredMethods) {
  Vm* vm = proto_vm();
  py_register_methods(T_LIST, probe_methods);
  py_register_methods(T_LIST, probe_methods);  // a second registration is ignored
  py_register_methods(T_INT, int_probe);
  PyObj* l = int_list(vm, {1});
  PyObj* m = attr(vm, l, "probe");
  ASSERT_NE(m, nullptr);
  ASSERT_EQ(m->kind, T_BUILTIN);
  EXPECT_STREQ(AS_BUILTIN(m)->name, "probe");
  EXPECT_EQ(AS_BUILTIN(m)->self, l);
  // Each access builds a new bound object, so pointers to methods cannot be compared for equality.
  EXPECT_NE(attr(vm, l, "probe"), m);  // a new object per access
  EXPECT_EQ(py_call(vm, m, 0, nullptr, nullptr), l);
  PyObj* bm = attr(vm, py_True, "bit_probe");  // bools use the int tables
  ASSERT_NE(bm, nullptr);
  EXPECT_EQ(AS_BUILTIN(bm)->self, py_True);
  // "prob" is a prefix of the registered name and "probes" extends it. Both must miss, so names
  // have to match in full.
  EXPECT_EQ(outcome(vm, attr(vm, l, "prob")), "!AttributeError: 'list' object has no attribute 'prob'");
  EXPECT_EQ(outcome(vm, attr(vm, l, "probes")), "!AttributeError: 'list' object has no attribute 'probes'");
  // This lower-level lookup reports a miss as null without raising, and leaves it to its caller to
  // build the AttributeError.
  EXPECT_EQ(builtin_type_attr(vm, py_tuple_new(vm, 0), py_intern(vm, "probe")), nullptr);
  EXPECT_EQ(vm->exc, nullptr);

  PyObj* dd = py_dict(vm);
  struct {
    PyObj* obj;
    const char* name;
    const char* expect;
  } cases[] = {
      {py_int(vm, 1), "real", "1"},
      {py_True, "real", "1"},
      {py_True, "numerator", "1"},
      {py_int(vm, 5), "imag", "0"},
      {py_int(vm, 5), "denominator", "1"},
      {py_float(vm, 2.5), "imag", "0.0"},
      {py_float(vm, 2.5), "real", "2.5"},
      {mk_range(vm, 1, 9, 2), "stop", "9"},
      {mk_range(vm, 1, 9, 2), "step", "2"},
      {dd, "default_factory", "None"},
      {mk_slice(vm, py_int(vm, 1), py_None, py_None), "start", "1"},
      {py_int(vm, 1), "__class__", "<class 'int'>"},
      {py_str(vm, "s"), "__class__", "<class 'str'>"},
      {py_float(vm, 1), "numerator", "!AttributeError: 'float' object has no attribute 'numerator'"},
      {py_None, "x", "!AttributeError: 'NoneType' object has no attribute 'x'"},
      {cls_int, "nope", "!AttributeError: type object 'int' has no attribute 'nope'"},
      {cls_int, "__name__", "'int'"},
      {cls_bool, "__bases__", "(<class 'int'>,)"},
      {cls_bool, "__mro__", "(<class 'bool'>, <class 'int'>, <class 'object'>)"},
      {cls_bool, "__class__", "<class 'type'>"},
  };
  for (auto& c : cases) EXPECT_EQ(outcome(vm, attr(vm, c.obj, c.name)), c.expect) << repr_of(vm, c.obj) << "." << c.name;
  PyObj* tf = py_int(vm, 1);
  // The real part of True has to be an int object that prints as 1, not the bool itself. For a
  // real int, the same object is returned.
  EXPECT_EQ(attr(vm, py_True, "real")->kind, T_INT);
  EXPECT_EQ(attr(vm, tf, "real"), tf);
}

TEST(Attr, FunctionsBuiltinsAndModules) {
  Vm* vm = proto_vm();
  PyObj* f = mk_function(vm, "fn");
  EXPECT_EQ(outcome(vm, attr(vm, f, "__name__")), "'fn'");
  EXPECT_EQ(outcome(vm, attr(vm, f, "__qualname__")), "'fn'");
  EXPECT_EQ(outcome(vm, attr(vm, f, "__module__")), "'store'");
  EXPECT_EQ(outcome(vm, attr(vm, f, "__doc__")), "None");
  EXPECT_EQ(outcome(vm, attr(vm, f, "__defaults__")), "None");
  EXPECT_EQ(attr(vm, f, "__class__"), cls_function);
  PyObj* d1 = attr(vm, f, "__dict__");
  ASSERT_NE(d1, nullptr);
  // The function's dict has to be kept once it has been handed out, or attributes written through
  // one reference would be missing from the next.
  EXPECT_EQ(attr(vm, f, "__dict__"), d1);
  EXPECT_EQ(py_setattrs(vm, f, "tag", py_int(vm, 3)), 0);
  EXPECT_EQ(outcome(vm, attr(vm, f, "tag")), "3");
  EXPECT_EQ(py_setattrs(vm, f, "__name__", py_str(vm, "g")), 0);
  // The repr reads the current name, so renaming takes effect at once. The next line shows that a
  // name that is not a str is refused.
  EXPECT_EQ(outcome(vm, f), "<function g>");
  EXPECT_EQ(py_setattrs(vm, f, "__name__", py_int(vm, 1)), -1);
  take_exc(vm);
  EXPECT_EQ(outcome(vm, attr(vm, f, "nope")), "!AttributeError: 'function' object has no attribute 'nope'");

  PyObj* len = py_builtin(vm, "len", probe_method, nullptr);
  EXPECT_EQ(outcome(vm, attr(vm, len, "__self__")), "None");
  EXPECT_EQ(outcome(vm, attr(vm, len, "__name__")), "'len'");
  EXPECT_EQ(outcome(vm, attr(vm, len, "__class__")),
            "!AttributeError: 'builtin_function_or_method' object has no attribute '__class__'");

  PyObj* inst = py_inst(vm, make_class(vm, "C", {}));
  PyObj* bm = py_bound(vm, inst, f);
  EXPECT_EQ(attr(vm, bm, "__self__"), inst);
  EXPECT_EQ(attr(vm, bm, "__func__"), f);
  // The bound method takes its name from the function, which was renamed to "g" above.
  EXPECT_EQ(outcome(vm, attr(vm, bm, "__name__")), "'g'");

  PyObj* mod = py_module(vm, "sys");
  EXPECT_EQ(outcome(vm, attr(vm, mod, "nope")), "!AttributeError: module 'sys' has no attribute 'nope'");
  EXPECT_EQ(outcome(vm, attr(vm, mod, "__name__")), "'sys'");
  EXPECT_EQ(attr(vm, mod, "__dict__"), AS_MODULE(mod)->dict);
  EXPECT_EQ(py_setattrs(vm, mod, "x", py_int(vm, 1)), 0);
  EXPECT_EQ(py_delattr(vm, mod, py_intern(vm, "x")), 0);
  // The first deletion removed the entry, so a second one must fail and not pass quietly.
  EXPECT_EQ(py_delattr(vm, mod, py_intern(vm, "x")), -1);
  EXPECT_EQ(take_exc(vm), "AttributeError: x");

  EXPECT_EQ(py_setattrs(vm, py_int(vm, 1), "x", py_None), -1);
  EXPECT_EQ(take_exc(vm), "AttributeError: 'int' object attribute 'x' is read-only");
  EXPECT_EQ(py_delattr(vm, py_int(vm, 1), py_intern(vm, "x")), -1);
  EXPECT_EQ(take_exc(vm), "AttributeError: cannot delete attribute");
}

TEST(Attr, InstancesDescriptorsAndGetattr) {
  Vm* vm = proto_vm();
  PyObj* getter = py_builtin(vm, "g", getter_seven, nullptr);
  PyObj* C = make_class(vm, "C", {});
  // Entries go straight into the class dict, so descriptors are stored as they are and their
  // handling is tested only on lookup.
  PyObj* cd = AS_CLASS(C)->dict;
  PyObj* f = mk_function(vm, "meth");
  EXPECT_GE(dict_sets(vm, cd, "p", mk_prop(vm, getter, nullptr)), 0);
  EXPECT_GE(
      dict_sets(vm, cd, "ps", mk_prop(vm, getter, py_builtin(vm, "s", setter_record, nullptr))), 0);
  EXPECT_GE(dict_sets(vm, cd, "unreadable", mk_prop(vm, py_None, nullptr)), 0);
  EXPECT_GE(dict_sets(vm, cd, "plain", py_int(vm, 1)), 0);
  EXPECT_GE(dict_sets(vm, cd, "meth", f), 0);
  EXPECT_GE(dict_sets(vm, cd, "sm", mk_wrap(vm, T_STATICMETHOD, f)), 0);
  EXPECT_GE(dict_sets(vm, cd, "cm", mk_wrap(vm, T_CLASSMETHOD, f)), 0);
  EXPECT_GE(dict_sets(vm, cd, "nat", py_builtin(vm, "nat", probe_method, nullptr)), 0);
  PyObj* c = py_inst(vm, C);
  // These two entries share names with a property and a plain class value, to show which side wins
  // for each.
  EXPECT_GE(dict_sets(vm, AS_INST(c)->dict, "p", py_int(vm, 99)), 0);
  EXPECT_GE(dict_sets(vm, AS_INST(c)->dict, "plain", py_int(vm, 2)), 0);

  EXPECT_EQ(outcome(vm, attr(vm, c, "p")), "107");  // the property wins over the dict
  EXPECT_EQ(outcome(vm, attr(vm, c, "plain")), "2");  // the dict wins over a plain value
  EXPECT_EQ(outcome(vm, attr(vm, C, "plain")), "1");
  EXPECT_EQ(outcome(vm, attr(vm, c, "unreadable")), "!AttributeError: unreadable attribute");
  EXPECT_EQ(attr(vm, C, "meth"), f);
  PyObj* bound = attr(vm, c, "meth");
  ASSERT_EQ(bound->kind, T_METHOD);
  EXPECT_EQ(AS_METHOD(bound)->self, c);
  EXPECT_EQ(AS_METHOD(bound)->func, f);
  // A static method gives back the bare function whether it is read from the class or from an
  // instance.
  EXPECT_EQ(attr(vm, C, "sm"), f);
  EXPECT_EQ(attr(vm, c, "sm"), f);
  PyObj* cm = attr(vm, C, "cm");
  ASSERT_EQ(cm->kind, T_METHOD);
  EXPECT_EQ(AS_METHOD(cm)->self, C);
  // Reading a class method through an instance still binds it to the class, not to that instance.
  EXPECT_EQ(AS_METHOD(attr(vm, c, "cm"))->self, C);
  PyObj* nat = attr(vm, c, "nat");
  // A native function stored in a class binds like a Python one, and so arrives as a method
  // carrying the instance.
  ASSERT_EQ(nat->kind, T_METHOD);
  EXPECT_EQ(AS_METHOD(nat)->self, c);
  EXPECT_EQ(attr(vm, c, "__class__"), C);
  EXPECT_EQ(attr(vm, c, "__dict__"), AS_INST(c)->dict);
  EXPECT_EQ(outcome(vm, attr(vm, c, "zz")), "!AttributeError: 'C' object has no attribute 'zz'");
  // The optional form reports a missing attribute as null and leaves nothing pending, so callers
  // can try a name without cleaning up.
  EXPECT_EQ(py_getattr_opt(vm, c, py_intern(vm, "zz")), nullptr);
  EXPECT_EQ(vm->exc, nullptr);

  // Writes: properties with and without setters, then the dict.
  EXPECT_EQ(py_setattrs(vm, c, "p", py_None), -1);
  EXPECT_EQ(take_exc(vm), "AttributeError: can't set attribute 'p'");
  EXPECT_EQ(py_setattrs(vm, c, "ps", py_int(vm, 5)), 0);
  EXPECT_EQ(outcome(vm, attr(vm, c, "recorded")), "5");
  EXPECT_EQ(py_setattrs(vm, c, "fresh", py_int(vm, 6)), 0);
  EXPECT_EQ(outcome(vm, dict_gets(vm, AS_INST(c)->dict, "fresh")), "6");
  EXPECT_EQ(py_delattr(vm, c, py_intern(vm, "fresh")), 0);
  EXPECT_EQ(py_delattr(vm, c, py_intern(vm, "x")), -1);
  EXPECT_EQ(take_exc(vm), "AttributeError: x");
  // A native __setattr__ (as object carries) is not called by assignment.
  EXPECT_GE(dict_sets(vm, cd, "__setattr__", py_builtin(vm, "__setattr__", raise_key, nullptr)), 0);
  EXPECT_GE(dict_sets(vm, cd, "__delattr__", py_builtin(vm, "__delattr__", raise_key, nullptr)), 0);
  // Both special methods would raise KeyError if they were called, so plain success here shows
  // that they were bypassed.
  EXPECT_EQ(py_setattrs(vm, c, "y", py_int(vm, 1)), 0);
  EXPECT_EQ(py_delattr(vm, c, py_intern(vm, "y")), 0);
  EXPECT_EQ(py_setattrs(vm, C, "classattr", py_int(vm, 4)), 0);
  // The instance was created before the class attribute was set, so the lookup has to read the
  // class's current dict.
  EXPECT_EQ(outcome(vm, attr(vm, c, "classattr")), "4");

  // __getattr__: its value, AttributeError cleared only in the quiet form.
  PyObj* D = make_class(vm, "D", {{"__getattr__", getattr_echo}});
  PyObj* dobj = py_inst(vm, D);
  EXPECT_EQ(outcome(vm, attr(vm, dobj, "hello")), "'hello'");
  EXPECT_EQ(outcome(vm, attr(vm, dobj, "missing")), "!AttributeError: missing");
  EXPECT_EQ(py_getattr_opt(vm, dobj, py_intern(vm, "missing")), nullptr);
  EXPECT_EQ(vm->exc, nullptr);
  // The quiet form returns null here too, but the KeyError stays pending. A null on its own
  // therefore does not prove that the attribute is missing, and callers must check vm->exc.
  EXPECT_EQ(py_getattr_opt(vm, dobj, py_intern(vm, "bad")), nullptr);
  EXPECT_EQ(take_exc(vm), "KeyError: bad");
}

TEST(Attr, Super) {
  Vm* vm = proto_vm();
  PyObj* f = mk_function(vm, "m");
  PyObj* cmf = mk_function(vm, "cm");
  PyObj* A = make_class(vm, "A", {});
  EXPECT_GE(dict_sets(vm, AS_CLASS(A)->dict, "m", f), 0);
  EXPECT_GE(dict_sets(vm, AS_CLASS(A)->dict, "cm", mk_wrap(vm, T_CLASSMETHOD, cmf)), 0);
  PyObj* B = make_class(vm, "B", {}, A);
  // B overrides m, so a super lookup that began at B itself and not after it would return this
  // function.
  EXPECT_GE(dict_sets(vm, AS_CLASS(B)->dict, "m", mk_function(vm, "m_of_b")), 0);
  PyObj* b = py_inst(vm, B);
  // Builds the super object by hand. cls is the class after which the search begins, and obj is
  // the instance or class whose lookup order is followed and to which the results are bound.
  auto sup = [&](PyObj* cls, PyObj* obj) {
    PyObj* s = py_alloc(vm, T_SUPER, sizeof(PySuper));
    AS_SUPER(s)->cls = cls;
    AS_SUPER(s)->obj = obj;
    return s;
  };
  PyObj* r = attr(vm, sup(B, b), "m");
  ASSERT_NE(r, nullptr);
  ASSERT_EQ(r->kind, T_METHOD);
  // The function found is A's, but it is bound to the original instance b.
  EXPECT_EQ(AS_METHOD(r)->func, f);
  EXPECT_EQ(AS_METHOD(r)->self, b);
  EXPECT_EQ(attr(vm, sup(B, B), "m"), f);  // a class target gets the plain function
  PyObj* c = attr(vm, sup(B, B), "cm");
  ASSERT_EQ(c->kind, T_METHOD);
  // A class method found through super binds to B, the class the call started from, and not to A,
  // where it is defined.
  EXPECT_EQ(AS_METHOD(c)->self, B);
  EXPECT_EQ(outcome(vm, attr(vm, sup(B, b), "zz")), "!AttributeError: 'super' object has no attribute 'zz'");
  // After A there is only object left in B's lookup order, so m is not found even though A and B
  // both define it.
  EXPECT_EQ(outcome(vm, attr(vm, sup(A, b), "m")), "!AttributeError: 'super' object has no attribute 'm'");
  EXPECT_EQ(py_getattr_opt(vm, sup(B, b), py_intern(vm, "zz")), nullptr);
  EXPECT_EQ(vm->exc, nullptr);
}
