// Object representation: allocation, scalars, strings, sequences, UTF-8.
#include <cstddef>
#include <cstring>
#include <cwchar>
#include <vector>

#include "core_env.h"

// Checks the runtime's basic objects from the outside: the header and counters that allocation
// sets, the memory layout, shared and interned objects, list growth and the UTF-8 helpers. The
// tests get their VM from core_vm() and read object fields directly through the AS_ macros, so
// they pin the representation as well as the results. Changing a struct, the small-int range or a
// growth step therefore means changing the numbers here.
TEST(Object, AllocZeroFilledChainedAndCounted) {
  Vm* vm = core_vm();
  // The VM may already hold objects, so the counters are compared with their values before the
  // call, not with fixed numbers.
  uint64_t live = vm->live, allocs = vm->allocs;
  PyObj* head = vm->objects;
  PyObj* o = py_alloc(vm, T_CELL, sizeof(PyCell));
  EXPECT_EQ(o->kind, T_CELL);
  EXPECT_EQ(o->marked, 0);
  EXPECT_EQ(o->opcode, 0);
  EXPECT_EQ(o->size, sizeof(PyCell));
  EXPECT_EQ(AS_CELL(o)->value, nullptr);
  EXPECT_EQ(vm->objects, o);
  // A new object goes in at the front of the chain and links to the previous head.
  EXPECT_EQ(o->next, head);
  EXPECT_EQ(vm->live, live + 1);
  EXPECT_EQ(vm->allocs, allocs + 1);
  EXPECT_EQ(oom_vm, vm);
}

TEST(Object, HeaderAndLayouts) {
  EXPECT_EQ(sizeof(PyObj), 16u);
  // These offsets are fixed numbers on purpose: moving or adding a member before them fails here.
  EXPECT_EQ(offsetof(PyStr, len), 16u);
  EXPECT_EQ(offsetof(PyStr, data), 40u);
  EXPECT_EQ(offsetof(PyTuple, items), 24u);
  Vm* vm = core_vm();
  PyObj* s = py_strn(vm, "a\0b", 3);
  // The size includes the terminating NUL, which len leaves out: 40 + 3 + 1 = 44 bytes.
  EXPECT_EQ(s->size, offsetof(PyStr, data) + 4);
  EXPECT_EQ(str_len(s), 3u);
  EXPECT_EQ(AS_STR(s)->ncp, 3u);
  EXPECT_EQ(AS_STR(s)->hash, 0u);
  EXPECT_EQ(memcmp(str_data(s), "a\0b\0", 4), 0);
  PyObj* t = py_tuple_new(vm, 3);
  EXPECT_EQ(t->size, offsetof(PyTuple, items) + 3 * sizeof(PyObj*));
  // Slots of a new tuple start as None, not null, so it can be read before it is filled.
  for (int i = 0; i < 3; i++) EXPECT_EQ(AS_TUPLE(t)->items[i], py_None);
  PyObj* b = py_bytesn(vm, "\xff\x00", 2);
  EXPECT_EQ(b->kind, T_BYTES);
  EXPECT_EQ(str_len(b), 2u);
}

TEST(Object, SingletonsAndSmallInts) {
  Vm* vm = core_vm();
  EXPECT_EQ(py_None->kind, T_NONE);
  EXPECT_EQ(py_Ellipsis->kind, T_ELLIPSIS);
  EXPECT_EQ(AS_INT(py_True)->v, 1);
  EXPECT_EQ(AS_INT(py_False)->v, 0);
  EXPECT_EQ(py_bool(3), py_True);
  EXPECT_EQ(py_bool(2), py_False);  // only the lowest bit counts
  // -1 has all bits set, the lowest included, so it counts as true, while 2 does not.
  EXPECT_EQ(py_bool(-1), py_True);
  // -5 and 256 are the two ends of the shared range; asking twice must give the same object.
  for (int64_t v : {int64_t{-5}, int64_t{0}, int64_t{256}}) {
    EXPECT_EQ(py_int(vm, v), py_int(vm, v)) << v;
    EXPECT_EQ(AS_INT(py_int(vm, v))->v, v);
  }
  // The values just outside that range, and the smallest int64, get a new object on each call.
  for (int64_t v : {int64_t{-6}, int64_t{257}, INT64_MIN}) {
    PyObj* a = py_int(vm, v);
    EXPECT_NE(a, py_int(vm, v)) << v;
    EXPECT_EQ(AS_INT(a)->v, v);
  }
  EXPECT_EQ(small_ints[0], py_int(vm, -5));
  // The table starts at -5, so 256 sits at index 256 + 5 = 261.
  EXPECT_EQ(small_ints[261], py_int(vm, 256));
}

TEST(Object, StrfCutsAt1023BytesOnCharacterBoundary) {
  Vm* vm = core_vm();
  std::string a(2000, 'a');
  PyObj* s = py_strf(vm, "%s", a.c_str());
  EXPECT_EQ(str_len(s), 1023u);
  EXPECT_EQ(str_of(s), a.substr(0, 1023));
  EXPECT_EQ(str_data(s)[1023], 0);
  // A two-byte character straddling the limit is left out whole.
  std::string b(1022, 'x');
  b += "\xC3\xA9tail";
  s = py_strf(vm, "%s", b.c_str());
  // 1022 x's and the two bytes of é would make 1024, one too many, so the cut moves back to 1022.
  EXPECT_EQ(str_len(s), 1022u);
  EXPECT_EQ(AS_STR(s)->ncp, 1022u);
  // One that ends exactly at the limit is kept.
  std::string c(1021, 'x');
  c += "\xC3\xA9tail";
  s = py_strf(vm, "%s", c.c_str());
  // Here 1021 + 2 is exactly 1023: é stays and only "tail" is dropped.
  EXPECT_EQ(str_len(s), 1023u);
  EXPECT_EQ(str_of(s), c.substr(0, 1023));
  s = py_strf(vm, "%d-%s", 42, "ok");
  EXPECT_EQ(str_of(s), "42-ok");
}

TEST(Object, StrfFormattingErrorGivesEmptyString) {
  Vm* vm = core_vm();
  // A wide character that the C locale cannot convert makes the formatter fail.
  wchar_t w[2] = {static_cast<wchar_t>(0x263A), 0};
  PyObj* s = py_strf(vm, "ab%ls", w);
  ASSERT_EQ(s->kind, T_STR);
  // The "ab" in front of the failing conversion is dropped as well, and the result is still a
  // valid string object, not null.
  EXPECT_EQ(str_len(s), 0u);
}

TEST(Object, InterningReturnsOneObjectPerText) {
  Vm* vm = core_vm();
  PyObj* a = py_intern(vm, "some_name");
  // Only the first nine bytes count, and they spell "some_name".
  PyObj* b = py_internn(vm, "some_name_x", 9);
  EXPECT_EQ(a, b);
  // py_str makes a separate object even when the same text is already interned.
  EXPECT_NE(a, py_str(vm, "some_name"));
  EXPECT_EQ(dict_gets(vm, vm->interned, "some_name"), a);
  // Embedded NUL: a different text from its prefix.
  PyObj* c = py_internn(vm, "some_name\0z", 11);
  EXPECT_NE(c, a);
  EXPECT_EQ(str_len(c), 11u);
  EXPECT_EQ(py_internn(vm, "some_name\0z", 11), c);
}

TEST(Object, ListInsertAndGrowth) {
  Vm* vm = core_vm();
  PyObj* items[3] = {py_int(vm, 1), py_int(vm, 2), py_int(vm, 3)};
  struct Case {
    int64_t index;
    // A negative index counts from the end and is then clamped: with three items -1 inserts before
    // the last one, while -100 becomes 0 and 100 becomes 3.
    std::vector<int64_t> expect;
  } cases[] = {
      {-100, {9, 1, 2, 3}}, {100, {1, 2, 3, 9}}, {-1, {1, 2, 9, 3}},
      {0, {9, 1, 2, 3}},    {3, {1, 2, 3, 9}},   {-3, {9, 1, 2, 3}},
  };
  for (const Case& c : cases) {
    PyObj* l = py_list(vm, 3, items);
    EXPECT_EQ(AS_LIST(l)->cap, 4u);
    EXPECT_EQ(list_insert(vm, l, c.index, py_int(vm, 9)), 0);
    ASSERT_EQ(AS_LIST(l)->len, 4u) << c.index;
    for (int i = 0; i < 4; i++) EXPECT_EQ(AS_INT(AS_LIST(l)->items[i])->v, c.expect[i]) << c.index;
  }
  PyObj* l = py_list(vm, 0, nullptr);
  EXPECT_EQ(AS_LIST(l)->cap, 4u);
  // Capacity doubles when the list is full: the fifth append takes it from 4 to 8 and the ninth
  // from 8 to 16.
  for (int i = 0; i < 9; i++) list_append(vm, l, py_int(vm, i));
  EXPECT_EQ(AS_LIST(l)->len, 9u);
  EXPECT_EQ(AS_LIST(l)->cap, 16u);
  for (int i = 0; i < 9; i++) EXPECT_EQ(AS_INT(AS_LIST(l)->items[i])->v, i);
  // A list whose capacity is zero (built by hand) starts again at 4.
  PyObj* z = py_alloc(vm, T_LIST, sizeof(PyList));
  // Doubling a capacity of zero would stay at zero, so this case needs a starting value of its
  // own.
  list_append(vm, z, py_None);
  EXPECT_EQ(AS_LIST(z)->cap, 4u);
  list_insert(vm, z, 0, py_True);
  EXPECT_EQ(AS_LIST(z)->items[0], py_True);
}

TEST(Object, CodePointCount) {
  Vm* vm = core_vm();
  PyObj* e = py_strn(vm, "\xC3\xA9", 2);
  EXPECT_EQ(str_len(e), 2u);
  EXPECT_EQ(AS_STR(e)->ncp, 1u);
  // Continuation bytes are not counted, so a lone one gives a count of 0 though the string has one
  // byte.
  EXPECT_EQ(AS_STR(py_strn(vm, "\xA9", 1))->ncp, 0u);
  EXPECT_EQ(AS_STR(py_str(vm, "a\xE2\x82\xAC\xF0\x9F\x98\x80z"))->ncp, 4u);
  EXPECT_EQ(utf8_count("", 0), 0u);
}

TEST(Object, Utf8Decode) {
  struct Case {
    const char* bytes;
    size_t avail;
    uint32_t cp;
    size_t used;
  } cases[] = {
      {"", 0, 0, 0},
      {"A", 1, 'A', 1},
      {"\xC3\xA9", 2, 0xE9, 2},
      {"\xE2\x82\xAC", 3, 0x20AC, 3},
      {"\xF0\x9F\x98\x80", 4, 0x1F600, 4},
      {"\xA9", 1, 0xFFFD, 1},          // stray continuation byte
      {"\xE2\x82", 2, 0xFFFD, 1},      // truncated three-byte form
      {"\xC3", 1, 0xFFFD, 1},          // lead byte at the end
      {"\xF8\x80\x80\x80\x80", 5, 0xFFFD, 1},
      {"\xC0\x80", 2, 0, 2},           // overlong forms are not rejected
      {"\xED\xA0\x80", 3, 0xD800, 3},  // nor surrogates
  };
  for (const Case& c : cases) {
    // Preset to a value that no case expects, so a call that leaves cp unwritten is noticed, even
    // for empty input.
    uint32_t cp = 12345;
    // Bad input gives U+FFFD and uses one byte, so a loop over damaged text still moves forward.
    // Only empty input returns 0.
    size_t n = utf8_decode1(reinterpret_cast<const unsigned char*>(c.bytes), c.avail, &cp);
    EXPECT_EQ(n, c.used) << c.bytes;
    EXPECT_EQ(cp, c.cp) << c.bytes;
  }
}

TEST(Object, Utf8EncodeRoundTrip) {
  struct Case {
    uint32_t cp;
    size_t n;
  } cases[] = {{0, 1},      {0x7F, 1},     {0x80, 2},      {0x7FF, 2},
               {0x800, 3},  {0xFFFF, 3},   {0x10000, 4},   {0x10FFFF, 4}};
  // The values are the first and last code points of each encoded length, where a wrong boundary
  // would show.
  for (const Case& c : cases) {
    char buf[4];
    ASSERT_EQ(utf8_encode1(c.cp, buf), c.n) << c.cp;
    uint32_t back;
    EXPECT_EQ(utf8_decode1(reinterpret_cast<unsigned char*>(buf), c.n, &back), c.n);
    EXPECT_EQ(back, c.cp);
  }
  char buf[4];
  utf8_encode1(0x20AC, buf);
  EXPECT_EQ(memcmp(buf, "\xE2\x82\xAC", 3), 0);
}

TEST(Object, Utf8Cut) {
  const char* s = "ab\xE2\x82\xAC" "c";  // a b EURO c
  EXPECT_EQ(utf8_cut(s, 6, 10), 6u);
  EXPECT_EQ(utf8_cut(s, 6, 5), 5u);
  // Limits 3 and 4 fall inside the euro sign, which occupies bytes 2 to 4, so the cut goes back to
  // 2. A limit of 5 lies just after it and stands.
  EXPECT_EQ(utf8_cut(s, 6, 4), 2u);
  EXPECT_EQ(utf8_cut(s, 6, 3), 2u);
  EXPECT_EQ(utf8_cut(s, 6, 2), 2u);
  EXPECT_EQ(utf8_cut(s, 6, 0), 0u);
}

TEST(Object, EmptyContainers) {
  Vm* vm = core_vm();
  PyObj* d = py_dict(vm);
  EXPECT_EQ(d->kind, T_DICT);
  // An empty dict has no index table yet.
  EXPECT_EQ(AS_DICT(d)->t.isize, 0u);
  EXPECT_EQ(py_set(vm, T_SET)->kind, T_SET);
  EXPECT_EQ(py_set(vm, T_FROZENSET)->kind, T_FROZENSET);
  PyObj* src[2] = {py_None, py_True};
  PyObj* t = py_tuple(vm, 2, src);
  EXPECT_EQ(AS_TUPLE(t)->len, 2u);
  EXPECT_EQ(AS_TUPLE(t)->items[1], py_True);
  // A null source is accepted when the count is zero.
  EXPECT_EQ(AS_TUPLE(py_tuple(vm, 0, nullptr))->len, 0u);
}
