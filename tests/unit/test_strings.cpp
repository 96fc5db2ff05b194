// Strings: the case and class tables against a model written from their
// definition, code-point offsets and the offset cache against a naive
// decoder (valid and ill-formed text, collections in between, freed strings
// whose memory is reused), substring search against brute force, and the
// methods that must hand back their receiver without allocating.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "vm/strings.h"
#include "vm/vm.h"
#include "gc_scan.h"

namespace {

Vm vm;

struct Init {
  Init() { py_init(&vm); }
};

Vm* the_vm() {
  static Init once;
  vm.exc = nullptr;
  return &vm;
}

std::string text(PyObj* s) { return std::string(str_data(s), str_len(s)); }

std::string enc(uint32_t c) {
  char b[4];
  return std::string(b, utf8_encode1(c, b));
}

// ---------------------------------------------------------------------------
// Model of the tables, row by row as they are defined.

enum Rule { ADD, SET, ODD_UP, EVEN_DOWN, OR1, ANDN1 };
struct Row {
  uint32_t lo, hi;
  Rule rule;
  int32_t arg;
  std::vector<uint32_t> except;
};

const std::vector<Row>& lower_rows() {
  static const std::vector<Row> rows = {
      {65, 90, ADD, 32, {}},
      {192, 222, ADD, 32, {215}},
      {376, 376, SET, 255, {}},
      {313, 328, ODD_UP, 0, {}},
      {377, 382, ODD_UP, 0, {}},
      {256, 383, OR1, 0, {304, 305, 312, 329, 376, 383}},
      {913, 939, ADD, 32, {930}},
      {902, 902, SET, 940, {}},
      {904, 906, ADD, 37, {}},
      {1024, 1039, ADD, 80, {}},
      {1040, 1071, ADD, 32, {}},
      {1216, 1216, SET, 1231, {}},
      {1217, 1230, ODD_UP, 0, {}},
      {1120, 1279, OR1, 0, {1154, 1155, 1156, 1157, 1158, 1159, 1160, 1161}},
      {7680, 7935, OR1, 0, {}},
  };
  return rows;
}

const std::vector<Row>& upper_rows() {
  static const std::vector<Row> rows = {
      {97, 122, ADD, -32, {}},
      {224, 254, ADD, -32, {247}},
      {255, 255, SET, 376, {}},
      {313, 328, EVEN_DOWN, 0, {}},
      {377, 382, EVEN_DOWN, 0, {}},
      {256, 383, ANDN1, 0, {304, 305, 312, 329, 376, 383}},
      {962, 962, SET, 931, {}},
      {945, 971, ADD, -32, {962}},
      {940, 940, SET, 902, {}},
      {941, 943, ADD, -37, {}},
      {1072, 1103, ADD, -32, {}},
      {1104, 1119, ADD, -80, {}},
      {1231, 1231, SET, 1216, {}},
      {1217, 1230, EVEN_DOWN, 0, {}},
      {1120, 1279, ANDN1, 0, {1154, 1155, 1156, 1157, 1158, 1159, 1160, 1161}},
      {7680, 7935, ANDN1, 0, {}},
  };
  return rows;
}

// First row that covers c decides (the rows list the special cases first).
uint32_t apply(const std::vector<Row>& rows, uint32_t c) {
  for (const Row& r : rows) {
    if (c < r.lo || c > r.hi) continue;
    bool out = false;
    for (uint32_t e : r.except) out |= e == c;
    if (out) {
      // An exception of a range row maps to itself unless an earlier
      // single-point row already took it.
      return c;
    }
    switch (r.rule) {
      case ADD: return static_cast<uint32_t>(static_cast<int32_t>(c) + r.arg);
      case SET: return static_cast<uint32_t>(r.arg);
      case ODD_UP: return (c & 1) ? c + 1 : c;
      case EVEN_DOWN: return (c & 1) ? c : c - 1;
      case OR1: return c | 1;
      case ANDN1: return c & ~1u;
    }
  }
  return c;
}

bool in_list(uint32_t c, std::initializer_list<uint32_t> l) {
  for (uint32_t x : l)
    if (x == c) return true;
  return false;
}

bool model_alpha(uint32_t c) {
  struct R {
    uint32_t lo, hi;
    std::initializer_list<uint32_t> ex;
  };
  static const R ranges[] = {
      {'A', 'Z', {}}, {'a', 'z', {}}, {170, 170, {}}, {181, 181, {}}, {186, 186, {}},
      {192, 591, {215, 247}}, {880, 1023, {885, 894, 900, 901, 903}},
      {1024, 1327, {1154, 1155, 1156, 1157, 1158, 1159, 1160, 1161}},
      {7680, 8191, {}}, {12352, 12543, {12539}}, {19968, 40959, {}}, {44032, 55203, {}},
  };
  for (const R& r : ranges)
    if (c >= r.lo && c <= r.hi && !in_list(c, r.ex)) return true;
  return false;
}

bool model_space(uint32_t c) {
  return (c >= 9 && c <= 13) || (c >= 28 && c <= 32) || c == 133 || c == 160 || c == 5760 ||
         (c >= 8192 && c <= 8202) || c == 8232 || c == 8233 || c == 8239 || c == 8287 || c == 12288;
}

TEST(UnicodeTables, EveryCodePointMatchesTheDefinition) {
  int bad = 0;
  for (uint32_t c = 0; c <= 0x110000 && bad < 20; c++) {
    uint32_t lo = apply(lower_rows(), c), up = apply(upper_rows(), c);
    bool alpha = model_alpha(c), digit = c >= '0' && c <= '9';
    bool alnum = alpha || digit || c == 178 || c == 179 || c == 185;
    bool checks[] = {
        uc_lower(c) == lo,
        uc_upper(c) == up,
        uc_isalpha(c) == alpha,
        uc_isdigit(c) == digit,
        uc_isalnum(c) == alnum,
        uc_isspace(c) == model_space(c),
        uc_isupper(c) == (lo != c),
        uc_islower(c) == (c == 223 || up != c),
    };
    for (size_t k = 0; k < sizeof checks / sizeof checks[0]; k++) {
      if (!checks[k]) {
        ADD_FAILURE() << "code point " << c << " check " << k << " lower " << uc_lower(c)
                      << "/" << lo << " upper " << uc_upper(c) << "/" << up;
        bad++;
      }
    }
  }
  // A few fixed points of the definition, as a second reading.
  EXPECT_EQ(uc_upper(255), 376u);
  EXPECT_EQ(uc_lower(304), 304u);
  EXPECT_EQ(uc_upper(962), 931u);
  EXPECT_EQ(uc_lower(1025), 1105u);
  EXPECT_EQ(uc_lower(223), 223u);
  EXPECT_EQ(uc_upper(223), 223u);
  EXPECT_TRUE(uc_isalpha(0x52F));
  EXPECT_FALSE(uc_isalpha(0x530));
}

// ---------------------------------------------------------------------------
// Code-point offsets

// Start offsets by the counting rule: code point 0 at byte 0, code point k
// at the k-th byte (from 0) that is not a continuation byte.
std::vector<uint64_t> starts_of(const std::string& b) {
  std::vector<uint64_t> st;
  uint64_t seen = 0;
  for (uint64_t i = 0; i < b.size(); i++) {
    if ((static_cast<unsigned char>(b[i]) & 0xC0) == 0x80) continue;
    if (seen > 0) st.push_back(i);
    else st.push_back(0);
    seen++;
  }
  st.push_back(b.size());
  return st;
}

std::string random_valid(std::mt19937& rng, size_t ncp) {
  static const uint32_t pool[] = {'a', 'z', ' ', 0xE9, 0x3A9, 0x4E2D, 0x1F600, 0x7FF, 0x800, 0xFFFF, 0x10000};
  std::string out;
  for (size_t i = 0; i < ncp; i++) out += enc(pool[rng() % (sizeof pool / sizeof pool[0])]);
  return out;
}

std::vector<std::string> decode_cps(const std::string& b) {
  std::vector<std::string> out;
  std::vector<uint64_t> st = starts_of(b);
  for (size_t i = 0; i + 1 < st.size(); i++) out.push_back(b.substr(st[i], st[i + 1] - st[i]));
  return out;
}

PyObj* slice(Vm* v, int64_t a, int64_t b, int64_t c) {
  PyObj* s = py_alloc(v, T_SLICE, sizeof(PySlice));
  AS_SLICE(s)->start = py_int(v, a);
  AS_SLICE(s)->stop = py_int(v, b);
  AS_SLICE(s)->step = py_int(v, c);
  return s;
}

// Index and slice walks over several long strings at once, with
// collections and short-lived indexed strings in between, all against the
// decoded code points.
TEST(StrIndex, RandomWalksAgreeWithANaiveDecoder) {
  Vm* v = the_vm();
  SCAN_UP_TO_HERE(vm);
  std::mt19937 rng(12345);
  const int NSTR = 10;  // more strings than cache entries
  std::vector<std::string> bytes;
  std::vector<std::vector<std::string>> cps;
  PyObj* keep = py_list(v, 0, nullptr);
  for (int k = 0; k < NSTR; k++) {
    bytes.push_back(random_valid(rng, k == 0 ? 10000 : 200 + rng() % 3000));
    cps.push_back(decode_cps(bytes.back()));
    list_append(v, keep, py_strn(v, bytes.back().data(), bytes.back().size()));
  }
  for (int round = 0; round < 300; round++) {
    int k = static_cast<int>(rng() % NSTR);
    PyObj* s = AS_LIST(keep)->items[k];
    const std::vector<std::string>& want = cps[k];
    int64_t n = static_cast<int64_t>(want.size());
    ASSERT_EQ(AS_STR(s)->ncp, want.size());
    switch (rng() % 4) {
      case 0: {  // a forward run
        int64_t i = static_cast<int64_t>(rng() % n), len = 1 + rng() % 300;
        for (int64_t j = i; j < i + len && j < n; j++) {
          PyObj* c = str_getitem(v, s, py_int(v, j));
          ASSERT_TRUE(c);
          ASSERT_EQ(text(c), want[j]) << "string " << k << " index " << j;
        }
        break;
      }
      case 1: {  // a backward run with negative indices
        int64_t i = -1 - static_cast<int64_t>(rng() % n), len = 1 + rng() % 300;
        for (int64_t j = i; j > i - len && j >= -n; j--) {
          PyObj* c = str_getitem(v, s, py_int(v, j));
          ASSERT_TRUE(c);
          ASSERT_EQ(text(c), want[n + j]) << "string " << k << " index " << j;
        }
        break;
      }
      case 2: {  // a slice with any step
        int64_t a = static_cast<int64_t>(rng() % (n + 10)) - 5, b = static_cast<int64_t>(rng() % (n + 10)) - 5;
        int64_t steps[] = {1, 1, 2, 7, -1, -3, 101};
        int64_t st = steps[rng() % 7];
        PyObj* r = str_getitem(v, s, slice(v, a, b, st));
        ASSERT_TRUE(r);
        std::string exp;
        int64_t ca = a < 0 ? std::max<int64_t>(a + n, st < 0 ? -1 : 0) : std::min(a, st < 0 ? n - 1 : n);
        int64_t cb = b < 0 ? std::max<int64_t>(b + n, st < 0 ? -1 : 0) : std::min(b, st < 0 ? n - 1 : n);
        uint64_t count = 0;
        for (int64_t j = ca; st > 0 ? j < cb : j > cb; j += st) {
          exp += want[j];
          count++;
        }
        ASSERT_EQ(text(r), exp) << "slice " << a << ":" << b << ":" << st;
        ASSERT_EQ(AS_STR(r)->ncp, count);
        break;
      }
      case 3: {  // offset to index and back, anywhere
        int64_t i = static_cast<int64_t>(rng() % (n + 1));
        uint64_t off = str_cp_offset(s, static_cast<uint64_t>(i));
        uint64_t exp = 0;
        for (int64_t j = 0; j < i; j++) exp += want[j].size();
        ASSERT_EQ(off, exp);
        ASSERT_EQ(str_cp_index(s, off), static_cast<uint64_t>(i));
        break;
      }
    }
    if (round % 25 == 0) {
      // Short-lived long strings take cache entries, then die.
      for (int g = 0; g < 12; g++) {
        std::string junk = random_valid(rng, 500);
        PyObj* j = py_strn(v, junk.data(), junk.size());
        str_cp_offset(j, 250);
        str_cp_offset(j, 499);
      }
      collect_clean(&vm);
    }
  }
  (void)keep;
  vm.stack_base = 0;
}

// Ill-formed text: stray continuation bytes, lone and truncated lead
// bytes. Offsets from any direction and any cached point follow the same
// rule as the code-point count, so len(), indexing and slicing agree.
TEST(StrIndex, IllFormedTextIsIndexedConsistently) {
  Vm* v = the_vm();
  std::mt19937 rng(777);
  for (int round = 0; round < 40; round++) {
    std::string b;
    size_t len = round % 2 ? 40 + rng() % 20 : 300 + rng() % 2000;
    static const unsigned char pool[] = {'a', 0x80, 0xBF, 0xC3, 0xA9, 0xE4, 0xB8, 0xAD, 0xF0, 0x9F, 0xFF};
    for (size_t i = 0; i < len; i++) b += static_cast<char>(pool[rng() % sizeof pool]);
    PyObj* s = py_strn(v, b.data(), b.size());
    std::vector<uint64_t> st = starts_of(b);
    uint64_t n = AS_STR(s)->ncp;
    ASSERT_EQ(st.size(), n + 1);
    // Random order, so that every kind of known point gets used.
    for (int q = 0; q < 400; q++) {
      uint64_t i = rng() % (n + 1);
      ASSERT_EQ(str_cp_offset(s, i), st[i]) << "round " << round << " index " << i;
      // The index at a byte offset: the code points that start before it.
      uint64_t off = rng() % (b.size() + 1);
      uint64_t counted = 0;
      for (uint64_t k = 0; k < off; k++) counted += (static_cast<unsigned char>(b[k]) & 0xC0) != 0x80;
      ASSERT_EQ(str_cp_index(s, off), off >= b.size() ? n : counted);
    }
    std::string joined;
    for (uint64_t i = 0; i < n; i++) {
      PyObj* c = str_getitem(v, s, py_int(v, static_cast<int64_t>(i)));
      ASSERT_TRUE(c);
      joined += text(c);
    }
    EXPECT_EQ(joined, n ? b : std::string());
    PyObj* rev = str_getitem(v, s, slice(v, -1, -static_cast<int64_t>(n) - 1, -1));
    ASSERT_TRUE(rev);
    EXPECT_EQ(AS_STR(rev)->ncp, n);
  }
}

// Stray continuation bytes before the first lead byte belong to code point
// 0; finding a match at that lead byte must not move where code point 0
// starts.
TEST(StrIndex, LeadingStrayBytesStayInTheFirstCodePoint) {
  Vm* v = the_vm();
  std::string b = "\x80\x80" + std::string("x") + std::string(100, 'y') + "\xc3\xa9";
  PyObj* s = py_strn(v, b.data(), b.size());
  ASSERT_EQ(AS_STR(s)->ncp, 102u);
  EXPECT_EQ(str_cp_index(s, 2), 0u);
  EXPECT_EQ(str_cp_index(s, 3), 1u);
  EXPECT_EQ(str_cp_offset(s, 0), 0u);
  EXPECT_EQ(str_cp_offset(s, 1), 3u);
  PyObj* c = str_getitem(v, s, py_int(v, 0));
  EXPECT_EQ(text(c), "\x80\x80x");
  PyObj* r = str_getitem(v, s, slice(v, 0, 2, 1));
  EXPECT_EQ(text(r), "\x80\x80xy");
}

// A string indexed deep inside, then freed by the collector; a new string
// of the same size usually lands at the same address. Its offsets must not
// come from the dead string's cache entries.
__attribute__((noinline)) uintptr_t make_indexed_and_drop(Vm* v) {
  std::string b;
  for (int i = 0; i < 2000; i++) b += "\xc3\xa9";  // 2-byte code points
  PyObj* s = py_strn(v, b.data(), b.size());
  for (uint64_t i = 900; i < 1100; i++) str_cp_offset(s, i);
  return ~reinterpret_cast<uintptr_t>(s);
}

TEST(StrIndex, FreedStringsLeaveNoStaleOffsets) {
  Vm* v = the_vm();
  SCAN_UP_TO_HERE(vm);
  std::string b;
  for (int i = 0; i < 1000; i++) b += "\xe4\xb8\xad";  // 3-byte code points first
  b += std::string(1000, 'a');                      // same byte length, same count
  std::vector<uint64_t> st = starts_of(b);
  int reused = 0;
  for (int attempt = 0; attempt < 20; attempt++) {
    uintptr_t dead = make_indexed_and_drop(v);
    collect_clean(&vm);
    PyObj* s = py_strn(v, b.data(), b.size());
    if (~reinterpret_cast<uintptr_t>(s) == dead) reused++;
    for (uint64_t i = 1100; i-- > 900;) ASSERT_EQ(str_cp_offset(s, i), st[i]) << "index " << i;
    for (uint64_t i = 900; i < 1100; i++) {
      PyObj* c = str_getitem(v, s, py_int(v, static_cast<int64_t>(i)));
      ASSERT_EQ(text(c), i < 1000 ? "\xe4\xb8\xad" : "a");
    }
  }
  if (!reused) GTEST_LOG_(INFO) << "the allocator never reused the freed address";
  vm.stack_base = 0;
}

// ---------------------------------------------------------------------------
// Search

int64_t naive_find(const std::string& h, const std::string& n, bool last) {
  if (n.size() > h.size()) return -1;
  int64_t r = -1;
  for (size_t i = 0; i + n.size() <= h.size(); i++) {
    if (h.compare(i, n.size(), n) == 0) {
      r = static_cast<int64_t>(i);
      if (!last) return r;
    }
  }
  return r;
}

TEST(StrSearch, AgreesWithBruteForce) {
  std::mt19937 rng(99);
  for (int round = 0; round < 20000; round++) {
    std::string h, n;
    int alpha = 2 + rng() % 2;
    size_t hl = rng() % (round % 10 == 0 ? 3000 : 60), nl = rng() % 9;
    for (size_t i = 0; i < hl; i++) h += static_cast<char>('a' + rng() % alpha);
    for (size_t i = 0; i < nl; i++) n += static_cast<char>('a' + rng() % alpha);
    ASSERT_EQ(str_search(h.data(), h.size(), n.data(), n.size()), naive_find(h, n, false)) << h << " / " << n;
    int64_t want = n.empty() ? static_cast<int64_t>(h.size()) : naive_find(h, n, true);
    ASSERT_EQ(str_rsearch(h.data(), h.size(), n.data(), n.size()), want) << h << " / " << n;
  }
  // Repetitive text that exhausts the candidate budget of the reverse search.
  std::string h = std::string(100000, 'a') + "b" + std::string(100000, 'a');
  std::string n = std::string(60, 'a') + "b";
  EXPECT_EQ(str_rsearch(h.data(), h.size(), n.data(), n.size()), 100000 - 60);
  n = "b" + std::string(60, 'a');
  EXPECT_EQ(str_rsearch(h.data(), h.size(), n.data(), n.size()), 100000);
  n = std::string(61, 'a') + "c";
  EXPECT_EQ(str_rsearch(h.data(), h.size(), n.data(), n.size()), -1);
  n = std::string(500, 'a');
  EXPECT_EQ(str_rsearch(h.data(), h.size(), n.data(), n.size()), 200001 - 500);
}

// ---------------------------------------------------------------------------
// Receivers handed back untouched

NativeFn method(const char* name) {
  for (const MethodDef* m = str_methods; m->name; m++)
    if (strcmp(m->name, name) == 0) return m->fn;
  return nullptr;
}

TEST(StrMethods, UnchangedReceiverAllocatesNothing) {
  Vm* v = the_vm();
  PyObj* s = py_str(v, "caf\xc3\xa9 au lait");
  PyObj* x = py_str(v, "x");
  PyObj* empty = py_str(v, "");
  PyObj* w3 = py_int(v, 3);
  struct Case {
    const char* name;
    int argc;
    PyObj* arg;
  } cases[] = {
      {"strip", 0, nullptr},  {"lstrip", 0, nullptr},  {"rstrip", 0, nullptr},
      {"strip", 1, x},        {"rstrip", 1, empty},     {"zfill", 1, w3},
      {"removeprefix", 1, x}, {"removesuffix", 1, x},  {"removesuffix", 1, empty},
      {"removeprefix", 1, empty},
  };
  for (const Case& c : cases) {
    NativeFn fn = method(c.name);
    ASSERT_TRUE(fn) << c.name;
    PyObj* argv[1] = {c.arg};
    uint64_t before = v->allocs;
    PyObj* r = fn(v, s, c.argc, argv, nullptr);
    EXPECT_EQ(v->allocs, before) << c.name;
    EXPECT_EQ(r, s) << c.name;
  }
  EXPECT_EQ(py_format(v, s, empty), s);
}

}  // namespace
