// repr() and str(): float texts, string and bytes escapes, containers,
// instances, the 127-byte cut of formatted names, and StrBuf.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "protocol_env.h"
#include "protocol_tables.inc"

namespace {

// Checks the text that repr and str give for runtime objects, against tables of expected texts,
// literals and, for floats, strtod. The float tests turn raw bits into a double, print it through
// frepr and then judge the text itself; the other repr tests build objects on the Vm from proto_vm
// and compare what repr_of returns. The table and random loops count each mismatch but print just
// the first few, then require a count of zero. The last test drives StrBuf directly and turns it
// into a string object at the end.
double from_bits(uint64_t b) {
  double d;
  memcpy(&d, &b, sizeof d);
  return d;
}

std::string frepr(Vm* vm, double x) { return str_of(float_repr(vm, x)); }

// Significant digits of a finite float text: first to last nonzero digit.
int sig_digits(const std::string& t) {
  // Exponent digits must not be counted, so the text is cut at 'e'. Without an 'e', find gives
  // npos and substr keeps the whole text.
  std::string mant = t.substr(0, t.find('e'));
  std::string digits;
  for (char c : mant)
    if (c >= '0' && c <= '9') digits += c;
  // Zeros at either end only place the decimal point: "1000000000000000.0" counts as 1 digit and
  // "0.00125" as 3.
  size_t a = digits.find_first_not_of('0');
  // Zero has no nonzero digit; returning 1 makes the caller skip its one-digit-fewer check.
  if (a == std::string::npos) return 1;
  size_t b = digits.find_last_not_of('0');
  return static_cast<int>(b - a + 1);
}

// Steps back over the trailing continuation bytes, then compares their number with what the lead
// byte before them calls for. A text ending in a bare 0xC3 has passed 0 but needs 1, so it fails.
bool valid_utf8_end(const std::string& s) {
  // No multi-byte sequence is cut short at the end.
  size_t i = s.size();
  size_t back = 0;
  while (i > 0 && (static_cast<unsigned char>(s[i - 1]) & 0xC0) == 0x80) {
    i--;
    back++;
  }
  // At the start of the text there is no lead byte left, so this is right only for an empty
  // string, not for one made of continuation bytes.
  if (i == 0) return back == 0;
  unsigned char lead = static_cast<unsigned char>(s[i - 1]);
  size_t need = lead < 0x80 ? 0 : lead < 0xE0 ? 1 : lead < 0xF0 ? 2 : 3;
  return need == back;
}

// These three share the native method signature and ignore their arguments; InstanceMethodsAndStr
// installs them as __repr__ or __str__.
PyObj* repr_returns_int(Vm* vm, PyObj*, int32_t, PyObj**, PyObj*) { return py_int(vm, 1); }
PyObj* repr_text(Vm* vm, PyObj*, int32_t, PyObj**, PyObj*) { return py_str(vm, "<R \xC3\xA9>"); }
PyObj* raise_value(Vm* vm, PyObj*, int32_t, PyObj**, PyObj*) { return py_raise(vm, exc_ValueError, "no"); }

}  // namespace

TEST(FloatRepr, MatchesPythonOnSample) {
  Vm* vm = proto_vm();
  int failures = 0;
  for (const FloatReprCase& c : float_repr_cases) {
    double x = from_bits(c.bits);
    std::string got = frepr(vm, x);
    // The && evaluates failures++ only on a mismatch, so every mismatch is counted while just the
    // first 20 are printed.
    if (got != c.text && failures++ < 20) ADD_FAILURE() << std::hexfloat << x << ": got " << got << " expected " << c.text;
    // The same text inside containers.
  }
  EXPECT_EQ(failures, 0);
  // Several of these sit on format edges: 1e15 is written out but 1e16 takes an exponent, 0.0001
  // is written out but 1e-05 is not, and 2 to the power -1074 needs a single digit.
  struct {
    double x;
    const char* text;
  } named[] = {
      {0.1, "0.1"},
      {1.0, "1.0"},
      {-0.0, "-0.0"},
      {1e16, "1e+16"},
      {1e15, "1000000000000000.0"},
      {1e-05, "1e-05"},
      {0.0001, "0.0001"},
      {1.0 / 3, "0.3333333333333333"},
      {NAN, "nan"},
      {INFINITY, "inf"},
      {-INFINITY, "-inf"},
      {ldexp(1.0, -1017), "7.120236347223045e-307"},
      {ldexp(1.0, -1074), "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {123456789012345680.0, "1.2345678901234568e+17"},
  };
  for (auto& c : named) EXPECT_EQ(frepr(vm, c.x), c.text);
  PyObj* items[2] = {py_float(vm, 0.5), py_float(vm, -1e-7)};
  EXPECT_EQ(repr_of(vm, py_list(vm, 2, items)), "[0.5, -1e-07]");
}

TEST(FloatRepr, ShortestRoundTripOnRandomBits) {
  Vm* vm = proto_vm();
  std::mt19937_64 rng(12345);
  int checked = 0, failures = 0;
  while (checked < 200000) {
    double x = from_bits(rng());
    // Skipped values do not raise checked, so the loop really tests 200000 finite doubles; a NaN
    // would also fail the == below.
    if (!std::isfinite(x)) continue;
    checked++;
    std::string t = frepr(vm, x);
    bool ok = strtod(t.c_str(), nullptr) == x;
    // No text with one digit fewer reads back as x.
    int d = sig_digits(t);
    if (ok && d > 1) {
      char shorter[64];
      // %e prints one digit before the point, so precision d - 2 gives d - 1 digits. For 0.25, d
      // is 2 and the shorter text is "2e-01", which reads back as 0.2. The d > 1 guard keeps the
      // precision from going negative.
      snprintf(shorter, sizeof shorter, "%.*e", d - 2, x);
      ok = strtod(shorter, nullptr) != x;
    }
    double ax = std::fabs(x);
    bool expo = t.find('e') != std::string::npos;
    // Exponent form is required exactly for nonzero magnitudes below 1e-4 or from 1e16 up; zero
    // has to be excluded because it is also below 1e-4.
    if (ok) ok = expo == (x != 0 && (ax < 1e-4 || ax >= 1e16));
    if (ok && !expo) ok = t.find('.') != std::string::npos;
    if (!ok && failures++ < 10) ADD_FAILURE() << std::hexfloat << x << " -> " << t;
  }
  EXPECT_EQ(failures, 0);
}

TEST(Repr, StringEscapes) {
  Vm* vm = proto_vm();
  // Single quotes are the default; double quotes appear when the text holds a single quote and no
  // double one. With both, the single quote is escaped. Bytes such as 0xFF or a lone 0xC3 come out
  // raw, while the two-byte form C0 80 comes out as \x00.
  struct {
    const char* in;
    // The length is explicit because "nul\0x" contains a zero byte at which strlen would stop.
    size_t len;
    const char* out;
  } cases[] = {
      {"it's", 4, "\"it's\""},
      {"a'b\"c", 5, "'a\\'b\"c'"},
      {"say \"hi\"", 8, "'say \"hi\"'"},
      {"tab\there", 8, "'tab\\there'"},
      {"\n\r", 2, "'\\n\\r'"},
      {"\x01", 1, "'\\x01'"},
      {"\x7f", 1, "'\\x7f'"},
      {"nul\0x", 5, "'nul\\x00x'"},
      {"back\\slash", 10, "'back\\\\slash'"},
      {"\xC3\xA9", 2, "'\xC3\xA9'"},
      {"\xE2\x82\xAC!", 4, "'\xE2\x82\xAC!'"},
      {"\xFF" "a", 2, "'\xFF" "a'"},
      {"\xC3", 1, "'\xC3'"},
      {"\xC0\x80", 2, "'\\x00'"},
      {"", 0, "''"},
  };
  for (auto& c : cases) EXPECT_EQ(repr_of(vm, py_strn(vm, c.in, c.len)), c.out) << c.out;
}

TEST(Repr, BytesMatchPythonAndStayAscii) {
  Vm* vm = proto_vm();
  int failures = 0;
  for (const BytesReprCase& c : bytes_repr_cases) {
    std::string got = repr_of(vm, py_bytesn(vm, c.data, c.len));
    if (got != c.text && failures++ < 20) ADD_FAILURE() << "got " << got << " expected " << c.text;
    for (unsigned char ch : got) {
      if (ch >= 0x80) {
        ADD_FAILURE() << "raw high byte in " << c.text;
        // One high byte is enough to fail a case, so the rest of its text is not reported again.
        break;
      }
    }
  }
  EXPECT_EQ(failures, 0);
}

TEST(Repr, EveryKind) {
  Vm* vm = proto_vm();
  PyObj* one = py_int(vm, 1);
  PyObj* k = py_str(vm, "k");
  PyObj* pair[2] = {k, one};
  PyObj* d = py_dict(vm);
  EXPECT_GE(dict_set(vm, d, py_str(vm, "a"), one), 0);
  EXPECT_GE(dict_set(vm, d, py_None, py_tuple_new(vm, 0)), 0);
  PyObj* fs = py_set(vm, T_FROZENSET);
  EXPECT_GE(set_add(vm, fs, one), 0);
  PyObj* f = py_alloc(vm, T_FUNCTION, sizeof(PyFunction));
  AS_FUNC(f)->name = py_str(vm, "fn");
  PyObj* it = py_make_iter(vm, py_tuple_new(vm, 0), ITER_SEQ, nullptr);
  PyObj* C = make_class(vm, "C", {});
  PyObj* E = py_class(vm, "E", py_tuple(vm, 1, &exc_Exception), nullptr);
  PyObj* e_noargs = py_inst(vm, E);
  PyObj* e_badargs = py_inst(vm, E);
  // The args entry is an int instead of a tuple; repr must then print no arguments, just as for
  // e_noargs.
  EXPECT_GE(dict_sets(vm, AS_INST(e_badargs)->dict, "args", py_int(vm, 3)), 0);
  struct {
    PyObj* obj;
    const char* text;
  } cases[] = {
      {py_None, "None"},
      {py_True, "True"},
      {py_False, "False"},
      {py_int(vm, INT64_MIN), "-9223372036854775808"},
      {py_tuple(vm, 1, &one), "(1,)"},
      {py_tuple_new(vm, 0), "()"},
      {py_tuple(vm, 2, pair), "('k', 1)"},
      {py_list(vm, 0, nullptr), "[]"},
      {d, "{'a': 1, None: ()}"},
      {py_set(vm, T_SET), "set()"},
      {py_set(vm, T_FROZENSET), "frozenset()"},
      {fs, "frozenset({1})"},
      {f, "<function fn>"},
      {py_builtin(vm, "len", nullptr, nullptr), "<built-in function len>"},
      {py_bound(vm, one, f), "<bound method>"},
      {cls_int, "<class 'int'>"},
      {py_module(vm, "sys"), "<module 'sys'>"},
      {mk_range(vm, 0, 5, 1), "range(0, 5)"},
      {mk_range(vm, 0, 5, 2), "range(0, 5, 2)"},
      {py_Ellipsis, "Ellipsis"},
      {mk_slice(vm, py_None, py_None, py_None), "<slice object>"},
      {it, "<iterator object>"},
      {py_inst(vm, C), "<C object>"},
      {py_exc_new(vm, exc_ValueError, py_str(vm, "bad")), "ValueError('bad')"},
      {e_noargs, "E()"},
      {e_badargs, "E()"},
  };
  for (auto& c : cases) EXPECT_EQ(repr_of(vm, c.obj), c.text);
  // Two arguments are listed without the trailing comma that a one-item tuple gets.
  PyObj* ke = py_inst(vm, exc_KeyError);
  EXPECT_GE(dict_sets(vm, AS_INST(ke)->dict, "args", py_tuple(vm, 2, pair)), 0);
  EXPECT_EQ(repr_of(vm, ke), "KeyError('k', 1)");
}

TEST(Repr, CyclesPrintOnceAndDeepNestingStopsAtDepth60) {
  Vm* vm = proto_vm();
  PyObj* l = py_list(vm, 0, nullptr);
  list_append(vm, l, l);
  list_append(vm, l, l);  // twice: exponential in the depth cut without cycle detection
  EXPECT_EQ(repr_of(vm, l), "[[...], [...]]");
  PyObj* d = py_dict(vm);
  EXPECT_GE(dict_set(vm, d, py_int(vm, 0), d), 0);
  EXPECT_EQ(repr_of(vm, d), "{0: {...}}");
  PyObj* deep = py_list(vm, 0, nullptr);
  PyObj* inner = deep;
  // With the outer list this makes 71 levels. Depths 0 to 60 print their brackets, which gives 61
  // of each, and the list below them becomes "...".
  for (int i = 0; i < 70; i++) {
    PyObj* next = py_list(vm, 0, nullptr);
    list_append(vm, inner, next);
    inner = next;
  }
  EXPECT_EQ(repr_of(vm, deep), std::string(61, '[') + "..." + std::string(61, ']'));
  PyObj* dd = py_dict(vm);
  PyObj* cur = dd;
  for (int i = 0; i < 70; i++) {
    PyObj* next = py_dict(vm);
    EXPECT_GE(dict_set(vm, cur, py_int(vm, 0), next), 0);
    cur = next;
  }
  std::string expect;
  for (int i = 0; i < 60; i++) expect += "{0: ";
  // The 61st dict still prints its braces, but its key and its value are both past the depth
  // limit, so each becomes "...".
  EXPECT_EQ(repr_of(vm, dd), expect + "{...: ...}" + std::string(60, '}'));
}

TEST(Repr, NamesAreCutAtCodePointBoundaries) {
  Vm* vm = proto_vm();
  std::string name;
  for (int i = 0; i < 200; i++) name += "\xC3\xA9";
  PyObj* cls = py_class(vm, name.c_str(), nullptr, nullptr);
  std::string t = repr_of(vm, cls);
  EXPECT_LE(t.size(), 127u);
  EXPECT_TRUE(valid_utf8_end(t));
  // The prefix takes 8 bytes and 59 two-byte characters take 118, which makes 126. One more would
  // need 128, over the limit of 127, so the text ends a byte short instead of splitting a
  // character.
  EXPECT_EQ(t, "<class '" + name.substr(0, 118));
  std::string t2 = repr_of(vm, py_inst(vm, cls));
  EXPECT_LE(t2.size(), 127u);
  EXPECT_TRUE(valid_utf8_end(t2));
  std::string ascii(300, 'x');
  std::string t3 = repr_of(vm, py_module(vm, ascii.c_str()));
  // One-byte characters can fill the limit exactly.
  EXPECT_EQ(t3.size(), 127u);
}

TEST(Repr, InstanceMethodsAndStr) {
  Vm* vm = proto_vm();
  PyObj* R = make_class(vm, "R", {{"__repr__", repr_text}});
  PyObj* BadR = make_class(vm, "BadR", {{"__repr__", repr_returns_int}, {"__str__", repr_returns_int}});
  PyObj* FailR = make_class(vm, "FailR", {{"__repr__", raise_value}});
  PyObj* S = make_class(vm, "S", {{"__str__", repr_text}});
  PyObj* r = py_inst(vm, R);
  EXPECT_EQ(repr_of(vm, r), "<R \xC3\xA9>");
  PyObj* items[2] = {py_int(vm, 1), r};
  EXPECT_EQ(repr_of(vm, py_list(vm, 2, items)), "[1, <R \xC3\xA9>]");
  EXPECT_EQ(repr_of(vm, py_inst(vm, BadR)), "!repr failed: TypeError: __repr__ returned non-string");
  // A null result leaves the exception pending, and take_exc reads it on the next line.
  EXPECT_EQ(py_tostr(vm, py_inst(vm, BadR)), nullptr);
  EXPECT_EQ(take_exc(vm), "TypeError: __str__ returned non-string");
  PyObj* nested[2] = {py_int(vm, 1), py_inst(vm, FailR)};
  EXPECT_EQ(py_repr(vm, py_tuple(vm, 2, nested)), nullptr);
  EXPECT_EQ(take_exc(vm), "ValueError: no");

  PyObj* s = py_str(vm, "plain");
  // Pointer equality: str() of a string must return the same object, not a copy.
  EXPECT_EQ(py_tostr(vm, s), s);
  EXPECT_EQ(str_of(py_tostr(vm, py_inst(vm, S))), "<R \xC3\xA9>");
  // R defines no __str__, so str() falls back to its __repr__.
  EXPECT_EQ(str_of(py_tostr(vm, r)), "<R \xC3\xA9>");
  EXPECT_EQ(str_of(py_tostr(vm, py_inst(vm, make_class(vm, "Bare", {})))), "<Bare object>");
  EXPECT_EQ(str_of(py_tostr(vm, py_float(vm, 2.5))), "2.5");
  EXPECT_EQ(str_of(py_tostr(vm, py_bytesn(vm, "x", 1))), "b'x'");
}

TEST(StrBuf, GrowthAndFormatting) {
  Vm* vm = proto_vm();
  StrBuf sb = {};
  sb_put(&sb, "0123456789", 10);
  EXPECT_EQ(sb.cap, 64u);
  // 10 + 60 bytes no longer fit in 64, so the capacity doubles to 128.
  sb_put(&sb, std::string(60, 'x').data(), 60);
  EXPECT_EQ(sb.cap, 128u);
  EXPECT_EQ(sb.len, 70u);
  sb_put(&sb, "a\0b", 3);
  EXPECT_EQ(sb.len, 73u);
  // The byte after the content stays zero and is not counted in len.
  EXPECT_EQ(sb.data[73], 0);
  sb_putc(&sb, 'z');
  std::string big(5000, 'q');
  // This appends 1 + 5000 + 4 = 5005 bytes to the 74 already there, giving 5079, for which the
  // capacity becomes 8192. The '[' lands at index 74, so the tail "|42]" starts at 75 + 5000.
  sb_printf(&sb, "[%s|%d]", big.c_str(), 42);
  EXPECT_EQ(sb.len, 74u + 5000 + 5);
  EXPECT_EQ(std::string(sb.data + 75 + 5000, 4), "|42]");
  EXPECT_EQ(sb.cap, 8192u);
  PyObj* s = sb_to_str(vm, &sb);
  EXPECT_EQ(sb.data, nullptr);
  EXPECT_EQ(sb.len, 0u);
  EXPECT_EQ(str_len(s), 5079u);
  EXPECT_EQ(memcmp(str_data(s) + 70, "a\0bz[", 5), 0);
  // The first sb_to_str emptied the buffer, so a second call yields an empty string.
  EXPECT_EQ(str_len(sb_to_str(vm, &sb)), 0u);
  sb_puts(&sb, "abc");
  sb_free(&sb);
  EXPECT_EQ(sb.data, nullptr);
  EXPECT_EQ(sb.cap, 0u);
}
