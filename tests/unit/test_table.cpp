// Hashing and the shared insertion-ordered table.
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core_env.h"

// The expectation is not fatal, so the function returns even when py_hash fails. Starting h at 0
// keeps the returned value defined in that case.
static uint64_t hash_of(Vm* vm, PyObj* o) {
  uint64_t h = 0;
  EXPECT_EQ(py_hash(vm, o, &h), 0);
  return h;
}

// Collects keys in the order dict_next yields them, which lets a test compare insertion order with
// a plain vector. AS_INT is applied without a kind check, so d may hold int keys only. The null
// last argument asks dict_next for keys without values.
static std::vector<int64_t> int_keys(PyObj* d) {
  std::vector<int64_t> out;
  uint64_t pos = 0;
  PyObj* k;
  while (dict_next(d, &pos, &k, nullptr)) out.push_back(AS_INT(k)->v);
  return out;
}

TEST(Hash, EveryKind) {
  Vm* vm = core_vm();
  const double inf = std::numeric_limits<double>::infinity();
  PyObj* pair[2] = {py_int(vm, 1), py_int(vm, 2)};
  PyObj* nested[2] = {py_tuple_new(vm, 0), py_None};
  // Numbers that compare equal must share a hash, or they could not be one key: 2.0 gives 2 like
  // the int, -3.0 gives the 64-bit pattern of int -3, and -0.0 gives 0. A bytes hash is the text
  // hash xor 119, as "a" shows in its low byte: 0x06 ^ 0x77 = 0x71.
  struct Case {
    const char* what;
    PyObj* obj;
    uint64_t hash;
  } cases[] = {
      {"None", py_None, 0x5A5A5A},
      {"True", py_True, 1},
      {"False", py_False, 0},
      {"int 7", py_int(vm, 7), 7},
      {"int -1", py_int(vm, -1), 0xFFFFFFFFFFFFFFFFull},
      {"int max", py_int(vm, INT64_MAX), static_cast<uint64_t>(INT64_MAX)},
      {"float 2.0", py_float(vm, 2.0), 2},
      {"float -3.0", py_float(vm, -3.0), static_cast<uint64_t>(int64_t{-3})},
      {"float -0.0", py_float(vm, -0.0), 0},
      {"float 0.5", py_float(vm, 0.5), 0xbd60000000000000ull},
      {"float 1e19", py_float(vm, 1e19), 0x4040f5c0e7760100ull},
      {"empty str", py_str(vm, ""), 0x14650FB0739D0383ull},
      {"empty bytes", py_bytesn(vm, "", 0), 0x14650FB0739D0383ull ^ 119},
      {"str a", py_str(vm, "a"), 0x44bd8ad473cd9906ull},
      {"bytes a", py_bytesn(vm, "a", 1), 0x44bd8ad473cd9971ull},
      {"str e-acute", py_str(vm, "\xC3\xA9"), 0x99850a00c486b16bull},
      {"empty tuple", py_tuple_new(vm, 0), 0x345678},
      {"tuple (1, 2)", py_tuple(vm, 2, pair), 0x2f99e9bae1ebf73cull},
      {"tuple ((), None)", py_tuple(vm, 2, nested), 0x562ae36d98full},
  };
  for (const Case& c : cases) EXPECT_EQ(hash_of(vm, c.obj), c.hash) << c.what;
  // Other kinds hash by identity.
  PyObj* r = py_alloc(vm, T_RANGE, sizeof(PyRange));
  // Only the address matters here, so the range is hashed without its fields being set.
  EXPECT_EQ(hash_of(vm, r), reinterpret_cast<uintptr_t>(r) >> 4);
  EXPECT_EQ(hash_of(vm, cls_int), reinterpret_cast<uintptr_t>(cls_int) >> 4);

  // Non-finite floats hash by their bits; NaN does not crash the conversion.
  PyObj* pinf = py_float(vm, inf);
  EXPECT_NE(hash_of(vm, pinf), hash_of(vm, py_float(vm, -inf)));
  // The result is dropped on purpose: hash_of already expects py_hash to return 0, and no
  // particular value is required for NaN.
  hash_of(vm, py_float(vm, std::nan("")));

  // The string hash is cached and agrees with the text hash.
  PyObj* s = py_str(vm, "cached");
  // Hashing comes before the read of the hash field, so the field is filled by then. Agreement
  // with fnv1a matters because dict_getsn takes a hash worked out by its caller from raw text.
  uint64_t h = hash_of(vm, s);
  EXPECT_EQ(AS_STR(s)->hash, h);
  EXPECT_EQ(fnv1a("cached", 6), h);
  EXPECT_EQ(str_hash(s), h);
}

// Both sets hold 1 and 2 but were filled in opposite order, so their entry arrays differ while the
// hash must not.
TEST(Hash, FrozensetIgnoresOrder) {
  Vm* vm = core_vm();
  PyObj* a = py_set(vm, T_FROZENSET);
  PyObj* b = py_set(vm, T_FROZENSET);
  EXPECT_GE(set_add(vm, a, py_int(vm, 1)), 0);
  EXPECT_GE(set_add(vm, a, py_int(vm, 2)), 0);
  EXPECT_GE(set_add(vm, b, py_int(vm, 2)), 0);
  EXPECT_GE(set_add(vm, b, py_int(vm, 1)), 0);
  EXPECT_EQ(hash_of(vm, a), 0xa2598acb81de1c49ull);
  EXPECT_EQ(hash_of(vm, b), hash_of(vm, a));
  EXPECT_EQ(hash_of(vm, py_set(vm, T_FROZENSET)), 0x9876u);
  // Deleted entries do not count.
  EXPECT_GE(set_add(vm, b, py_int(vm, 3)), 0);
  // A deleted entry keeps its old hash value in the entry array, so a frozenset hash has to skip
  // dead entries instead of mixing in all the stored hashes. dict_del works here because sets use
  // the same table as dicts.
  EXPECT_GE(dict_del(vm, b, py_int(vm, 3)), 0);
  EXPECT_EQ(hash_of(vm, b), hash_of(vm, a));
}

TEST(Hash, UnhashableKinds) {
  Vm* vm = core_vm();
  PyObj* list = py_list(vm, 0, nullptr);
  PyObj* inner[1] = {list};
  PyObj* tl = py_tuple(vm, 1, inner);
  PyObj* outer[2] = {py_int(vm, 1), tl};
  PyObj* ttl = py_tuple(vm, 2, outer);
  // For the nested tuples the message names the list inside, not the tuple, and this holds at two
  // levels too: (1, (list,)) still reports 'list'.
  struct Case {
    PyObj* obj;
    const char* msg;
  } cases[] = {
      {list, "unhashable type: 'list'"},
      {py_dict(vm), "unhashable type: 'dict'"},
      {py_set(vm, T_SET), "unhashable type: 'set'"},
      {tl, "unhashable type: 'list'"},
      {ttl, "unhashable type: 'list'"},
  };
  for (const Case& c : cases) {
    // Clearing the exception first ensures that the one examined below comes from this case and
    // not from the previous one.
    vm->exc = nullptr;
    EXPECT_EQ(py_hashable(c.obj), 0) << c.msg;
    uint64_t h;
    EXPECT_EQ(py_hash(vm, c.obj, &h), -1);
    EXPECT_TRUE(pending_is(vm, exc_TypeError));
    EXPECT_EQ(pending_msg(vm), c.msg);
    // The error path must undo each level of nesting it entered. A leftover count would bring
    // later calls closer to the recursion limit.
    EXPECT_EQ(vm->depth, 0);
  }
  vm->exc = nullptr;
  EXPECT_EQ(py_hashable(py_set(vm, T_FROZENSET)), 1);
  // The two slots are not filled by the test, so the pre-check has to accept a tuple just as
  // py_tuple_new hands it out.
  EXPECT_EQ(py_hashable(py_tuple_new(vm, 2)), 1);
  // A failed hash fails the lookups that need it.
  PyObj* d = py_dict(vm);
  EXPECT_EQ(dict_set(vm, d, list, py_None), -1);
  vm->exc = nullptr;
  // A null result also means "key not found", so the pending exception is what tells a failed hash
  // from a missing key. set_has and dict_del have a separate -1 for this.
  EXPECT_EQ(dict_get(vm, d, list), nullptr);
  EXPECT_NE(vm->exc, nullptr);
  vm->exc = nullptr;
  EXPECT_EQ(set_has(vm, d, list), -1);
  vm->exc = nullptr;
  EXPECT_EQ(dict_del(vm, d, list), -1);
  vm->exc = nullptr;
}

TEST(Hash, DeepTupleNestingRaisesRecursionError) {
  Vm* vm = core_vm();
  PyObj* t = py_tuple_new(vm, 0);
  // Each pass wraps the previous tuple in a new one-item tuple, with the variable itself serving
  // as the item array.
  for (int i = 0; i < 5000; i++) t = py_tuple(vm, 1, &t);
  EXPECT_EQ(py_hashable(t), 1);  // bounded pre-check; the hash itself decides
  uint64_t h;
  EXPECT_EQ(py_hash(vm, t, &h), -1);
  EXPECT_TRUE(pending_is(vm, exc_RecursionError));
  EXPECT_EQ(pending_msg(vm), "maximum recursion depth exceeded");
  EXPECT_EQ(vm->depth, 0);
  vm->exc = nullptr;
  // Nesting within the limit hashes normally.
  PyObj* u = py_tuple_new(vm, 0);
  // Together with the 5000 levels above, this places the limit somewhere between the two depths
  // without fixing its exact value.
  for (int i = 0; i < 800; i++) u = py_tuple(vm, 1, &u);
  EXPECT_EQ(py_hash(vm, u, &h), 0);
  EXPECT_EQ(vm->depth, 0);
}

TEST(Table, GrowsFrom8To16OnSixthKey) {
  Vm* vm = core_vm();
  PyObj* d = py_dict(vm);
  Table* t = &AS_DICT(d)->t;
  // No index exists before the first insertion. The lookup below must therefore answer "missing"
  // without probing, as a mask of isize - 1 would wrap around at size 0.
  EXPECT_EQ(t->isize, 0u);
  EXPECT_EQ(dict_get(vm, d, py_int(vm, 1)), nullptr);
  EXPECT_EQ(vm->exc, nullptr);
  for (int i = 1; i <= 5; i++) {
    ASSERT_EQ(dict_set(vm, d, py_int(vm, i * 8), py_int(vm, i)), 0);  // all collide in 8 slots
    EXPECT_EQ(t->isize, 8u);
    EXPECT_EQ(t->ecap, 8u);
  }
  // Five entries are the most an 8-slot index takes; the sixth key forces the rebuild to 16, and
  // the earlier keys must still be found afterwards.
  EXPECT_GE(dict_set(vm, d, py_int(vm, 48), py_int(vm, 6)), 0);
  EXPECT_EQ(t->isize, 16u);
  EXPECT_EQ(t->used, 6u);
  // This compares pointers, so it relies on py_int returning the same object each time for a small
  // value.
  for (int i = 1; i <= 6; i++) EXPECT_EQ(dict_get(vm, d, py_int(vm, i * 8)), py_int(vm, i));
  for (int i = 7; i <= 9; i++) EXPECT_GE(dict_set(vm, d, py_int(vm, i * 8), py_int(vm, i)), 0);
  // Nine entries no longer fit the first 8 places of the entry array, so it has grown too, with
  // the order unchanged.
  EXPECT_EQ(t->ecap, 16u);
  EXPECT_EQ(int_keys(d), (std::vector<int64_t>{8, 16, 24, 32, 40, 48, 56, 64, 72}));
}

TEST(Table, ReplaceKeepsPositionAndFirstKey) {
  Vm* vm = core_vm();
  PyObj* d = py_dict(vm);
  // Two separate string objects with equal text, so the pointer check at the end can tell which of
  // them the table kept.
  PyObj* k1 = py_str(vm, "k");
  PyObj* k2 = py_str(vm, "k");
  EXPECT_GE(dict_set(vm, d, k1, py_int(vm, 1)), 0);
  EXPECT_GE(dict_set(vm, d, py_str(vm, "z"), py_int(vm, 2)), 0);
  EXPECT_GE(dict_set(vm, d, k2, py_int(vm, 3)), 0);
  EXPECT_EQ(AS_DICT(d)->t.used, 2u);
  uint64_t pos = 0;
  PyObj *k, *v;
  ASSERT_TRUE(dict_next(d, &pos, &k, &v));
  EXPECT_EQ(k, k1);
  EXPECT_EQ(v, py_int(vm, 3));
}

// All three keys hash to 1 and compare equal. The first key object stays in the entry while each
// store replaces the value, so int 1 ends up paired with "c".
TEST(Table, OneTrueAndOnePointZeroAreOneKey) {
  Vm* vm = core_vm();
  PyObj* d = py_dict(vm);
  PyObj* one = py_int(vm, 1);
  EXPECT_GE(dict_set(vm, d, one, py_str(vm, "a")), 0);
  EXPECT_GE(dict_set(vm, d, py_float(vm, 1.0), py_str(vm, "b")), 0);
  EXPECT_GE(dict_set(vm, d, py_True, py_str(vm, "c")), 0);
  EXPECT_EQ(AS_DICT(d)->t.used, 1u);
  uint64_t pos = 0;
  PyObj *k, *v;
  ASSERT_TRUE(dict_next(d, &pos, &k, &v));
  EXPECT_EQ(k, one);
  EXPECT_EQ(str_of(v), "c");
  EXPECT_EQ(str_of(dict_get(vm, d, py_float(vm, 1.0))), "c");
  // Equal hashes of unequal keys stay apart.
  PyObj* e = py_dict(vm);
  EXPECT_GE(dict_set(vm, e, py_float(vm, 2.5), py_None), 0);
  EXPECT_GE(dict_set(vm, e, py_str(vm, "x"), py_None), 0);
  EXPECT_GE(dict_set(vm, e, py_bytesn(vm, "x", 1), py_None), 0);
  EXPECT_EQ(AS_DICT(e)->t.used, 3u);
  // The probe is a new float object, so the match is made by value and not by address.
  EXPECT_EQ(set_has(vm, e, py_float(vm, 2.5)), 1);
  EXPECT_EQ(set_has(vm, e, py_float(vm, 3.5)), 0);
}

TEST(Table, DeletionRules) {
  Vm* vm = core_vm();
  PyObj* d = py_dict(vm);
  Table* t = &AS_DICT(d)->t;
  for (int i = 0; i < 4; i++) EXPECT_GE(dict_set(vm, d, py_int(vm, i), py_int(vm, i)), 0);
  // Index slots hold positions in the entry array, not keys. Keys 0 to 3 were inserted in order,
  // so key 1 sits at position 1 and the search for the number 1 finds its slot.
  uint64_t slot1 = 0;  // the index slot of the entry for key 1
  while (slot1 < t->isize && t->index[slot1] != 1) slot1++;
  ASSERT_LT(slot1, t->isize);
  EXPECT_EQ(dict_del(vm, d, py_int(vm, 1)), 1);
  EXPECT_EQ(dict_del(vm, d, py_int(vm, 1)), 0);
  EXPECT_EQ(dict_del(vm, d, py_int(vm, 99)), 0);
  // used counts live entries, while nentries also counts dead ones: after one deletion out of four
  // they are 3 and 4.
  EXPECT_EQ(t->used, 3u);
  EXPECT_EQ(t->nentries, 4u);
  // -2 marks a deleted slot and -1 an empty one. A probe stops at -1 but must walk past -2,
  // otherwise keys that collided with the deleted one and were placed further on would be lost.
  EXPECT_EQ(t->index[slot1], -2);
  EXPECT_EQ(t->entries[1].key, nullptr);
  EXPECT_EQ(t->entries[1].hash, 1u);  // stays
  EXPECT_EQ(dict_get(vm, d, py_int(vm, 1)), nullptr);
  EXPECT_EQ(vm->exc, nullptr);
  // A re-inserted key goes to the end, not to its old place.
  EXPECT_GE(dict_set(vm, d, py_int(vm, 1), py_int(vm, 10)), 0);
  EXPECT_EQ(int_keys(d), (std::vector<int64_t>{0, 2, 3, 1}));
  EXPECT_EQ(t->index[slot1], -2);  // deleted slot not reused
  EXPECT_EQ(t->nentries, 5u);
  // Next insertion rebuilds: deleted entries go, order stays, 8 slots suffice.
  EXPECT_GE(dict_set(vm, d, py_int(vm, 5), py_int(vm, 5)), 0);
  // Four live entries plus the new one make five, which still fits 8 slots, so the rebuild is
  // about dropping the dead entry and not about growing.
  EXPECT_EQ(t->isize, 8u);
  EXPECT_EQ(t->nentries, 5u);
  EXPECT_EQ(int_keys(d), (std::vector<int64_t>{0, 2, 3, 1, 5}));
  for (int i : {0, 1, 2, 3, 5}) EXPECT_NE(dict_get(vm, d, py_int(vm, i)), nullptr) << i;
  // Emptying the table resets both arrays in place.
  Entry* ents = t->entries;
  for (int i : {0, 1, 2, 3, 5}) EXPECT_EQ(dict_del(vm, d, py_int(vm, i)), 1);
  EXPECT_EQ(t->used, 0u);
  EXPECT_EQ(t->nentries, 0u);
  // Every slot is back to -1, so the -2 marks left by the deletions are gone as well and cannot
  // lengthen later probes.
  for (uint64_t i = 0; i < t->isize; i++) EXPECT_EQ(t->index[i], -1);
  EXPECT_GE(dict_set(vm, d, py_int(vm, 42), py_None), 0);
  EXPECT_EQ(t->entries, ents);
  EXPECT_EQ(t->entries[0].key, py_int(vm, 42));
  EXPECT_EQ(int_keys(d), (std::vector<int64_t>{42}));
}

TEST(Table, ClearKeepsArrays) {
  Vm* vm = core_vm();
  PyObj* d = py_dict(vm);
  // Seven keys push the index past its first size, so the test can tell a kept 16-slot index from
  // a fresh one of 8.
  for (int i = 0; i < 7; i++) EXPECT_GE(dict_set(vm, d, py_int(vm, i), py_None), 0);
  Table* t = &AS_DICT(d)->t;
  int64_t* idx = t->index;
  dict_clear(d);
  EXPECT_EQ(t->used, 0u);
  EXPECT_EQ(t->nentries, 0u);
  EXPECT_EQ(t->index, idx);
  EXPECT_EQ(t->isize, 16u);
  EXPECT_EQ(dict_get(vm, d, py_int(vm, 3)), nullptr);
  uint64_t pos = 0;
  // Both output pointers may be null when the caller only wants to know whether another entry
  // exists.
  EXPECT_EQ(dict_next(d, &pos, nullptr, nullptr), 0);
  EXPECT_GE(dict_set(vm, d, py_int(vm, 3), py_True), 0);
  EXPECT_EQ(dict_get(vm, d, py_int(vm, 3)), py_True);
  // Such a table has no index yet, so clearing it must cope with a size of 0.
  dict_clear(py_dict(vm));  // never-used table
}

TEST(Table, TextLookups) {
  Vm* vm = core_vm();
  PyObj* d = py_dict(vm);
  EXPECT_EQ(dict_gets(vm, d, "x"), nullptr);
  EXPECT_GE(dict_set(vm, d, py_bytesn(vm, "name", 4), py_int(vm, 1)), 0);
  EXPECT_EQ(dict_gets(vm, d, "name"), nullptr);  // bytes keys never match a text
  EXPECT_GE(dict_set(vm, d, py_str(vm, "name"), py_int(vm, 2)), 0);
  EXPECT_EQ(dict_gets(vm, d, "name"), py_int(vm, 2));
  EXPECT_EQ(dict_gets(vm, d, "nam"), nullptr);
  // The length decides where the text ends, so the "!" is ignored. The hash passed in must cover
  // the same 4 bytes, or the probe would look for a different key.
  EXPECT_EQ(dict_getsn(d, "name!", 4, fnv1a("name", 4)), py_int(vm, 2));
  EXPECT_EQ(dict_get_str(d, py_str(vm, "name")), py_int(vm, 2));
  EXPECT_EQ(dict_get_str(d, py_str(vm, "other")), nullptr);
  // dict_sets stores under the interned string.
  EXPECT_GE(dict_sets(vm, d, "attr", py_int(vm, 3)), 0);
  // After the loop this holds the last key visited, which is the one just added because iteration
  // follows insertion order.
  PyObj* key = nullptr;
  PyObj* k;
  uint64_t pos = 0;
  while (dict_next(d, &pos, &k, nullptr)) key = k;
  // Pointer equality is meant here: a separate string with the same text would not pass.
  EXPECT_EQ(key, py_intern(vm, "attr"));
  EXPECT_EQ(dict_get(vm, d, py_str(vm, "attr")), py_int(vm, 3));
}

// Strings of every short length that differ in one byte, all given the same
// hash, so only the byte comparison can tell the keys apart.
TEST(Table, CollidingTextsCompareEveryByte) {
  Vm* vm = core_vm();
  const char base[] = "abcdefghijklmnopqrstuvwxyz";
  // For example, text(3, 1) is "a#c" and text(3, 3) is "abc". As '#' does not occur in base, the n
  // + 1 texts of one length are all different.
  auto text = [&](size_t n, size_t at) {  // base[:n] with byte `at` changed (at == n: none)
    std::string t(base, n);
    if (at < n) t[at] = '#';
    return t;
  };
  // Overwrites the cached hash before the string is first used as a key, so the table takes 77
  // instead of hashing the text.
  auto str_with_hash = [&](const std::string& t) {
    PyObj* s = py_strn(vm, t.data(), t.size());
    AS_STR(s)->hash = 77;
    return s;
  };
  // The lengths include the values just below, at and just above 8 and 16. None may exceed the 26
  // letters of base.
  for (size_t n : {1, 2, 3, 4, 5, 7, 8, 9, 12, 15, 16, 17, 24}) {
    PyObj* d = py_dict(vm);
    // Holds the same strings inside tuples, so a match there needs the byte comparison one level
    // down, through tuple equality.
    PyObj* pairs = py_dict(vm);
    for (size_t at = 0; at <= n; at++) {
      PyObj* k = str_with_hash(text(n, at));
      ASSERT_EQ(dict_set(vm, d, k, py_int(vm, static_cast<int64_t>(at))), 0);
      PyObj* two[2] = {k, py_None};
      ASSERT_EQ(dict_set(vm, pairs, py_tuple(vm, 2, two), py_int(vm, static_cast<int64_t>(at))), 0);
    }
    EXPECT_EQ(AS_DICT(d)->t.used, n + 1) << n;
    EXPECT_EQ(AS_DICT(pairs)->t.used, n + 1) << n;
    for (size_t at = 0; at <= n; at++) {
      std::string t = text(n, at);
      PyObj* want = py_int(vm, static_cast<int64_t>(at));
      PyObj* probe = str_with_hash(t);  // equal bytes, another object
      EXPECT_EQ(dict_get(vm, d, probe), want) << n << " " << at;
      EXPECT_EQ(dict_get_str(d, probe), want) << n << " " << at;
      // The stored keys sit under the forced hash, so 77 has to be passed here; the real hash of
      // the text would not match them.
      EXPECT_EQ(dict_getsn(d, t.data(), t.size(), 77), want) << n << " " << at;
      PyObj* two[2] = {probe, py_None};
      EXPECT_EQ(dict_get(vm, pairs, py_tuple(vm, 2, two)), want) << n << " " << at;
    }
    // This text starts with a stored key and has the same hash, so only its extra length sets it
    // apart.
    EXPECT_EQ(dict_get(vm, d, str_with_hash(text(n, n) + "!")), nullptr);
    EXPECT_EQ(vm->exc, nullptr);
  }
}

TEST(Table, SetsAndIterationSeesAppends) {
  Vm* vm = core_vm();
  PyObj* s = py_set(vm, T_SET);
  EXPECT_EQ(set_has(vm, s, py_int(vm, 1)), 0);
  EXPECT_GE(set_add(vm, s, py_int(vm, 1)), 0);
  EXPECT_GE(set_add(vm, s, py_int(vm, 1)), 0);
  EXPECT_EQ(AS_DICT(s)->t.used, 1u);
  EXPECT_EQ(set_has(vm, s, py_int(vm, 1)), 1);
  // A set is a table whose values are all None, which is why dict_get works on it.
  EXPECT_EQ(dict_get(vm, s, py_int(vm, 1)), py_None);
  // Entries appended during iteration are visited.
  uint64_t pos = 0;
  PyObj* k;
  int seen = 0;
  // Starting from 1, the visit to 1 adds 2 and the visit to 2 adds 3; the visit to 3 adds nothing,
  // so the loop ends after three entries.
  while (dict_next(s, &pos, &k, nullptr)) {
    if (AS_INT(k)->v < 3) {
      EXPECT_GE(set_add(vm, s, py_int(vm, AS_INT(k)->v + 1)), 0);
    }
    seen++;
  }
  EXPECT_EQ(seen, 3);
}

// ---------------------------------------------------------------------------
// A comparison that changes the table it is probing. The keys are instances
// whose class has a non-native __hash__ (all equal) and a native __eq__, so
// the probe goes through the full equality protocol.

static PyObj* g_target;
// Selects what the first comparison does to g_target: 0 grows it, 1 deletes from it.
static int g_mode;
// Must be reset to 0 before each mode, as only the first comparison after a reset changes the
// table.
static int g_eq_calls;

// A constant hash sends all instances down the same probe path, leaving __eq__ to decide.
// InstanceHashRules also installs it directly as a native __eq__ and a native __hash__, where its
// 42 must not become the instance's hash.
static PyObj* hash42(Vm* vm, PyObj* self, int32_t argc, PyObj** argv, PyObj* kwargs) {
  return py_int(vm, 42);
}

static PyObj* meddling_eq(Vm* vm, PyObj* self, int32_t argc, PyObj** argv, PyObj* kwargs) {
  // Counted before the table is touched, so a comparison started by the dict_del below sees 2 and
  // just answers True instead of deleting again.
  g_eq_calls++;
  if (g_eq_calls == 1 && g_mode == 0) {
    // Grow the table: its index and entry arrays are reallocated.
    for (int i = 100; i < 140; i++) EXPECT_GE(dict_set(vm, g_target, py_int(vm, i), py_None), 0);
    return py_False;
  }
  if (g_eq_calls == 1 && g_mode == 1) {
    // Remove the very entry being compared.
    EXPECT_GE(dict_del(vm, g_target, argv[0]), 0);
    return py_True;
  }
  return py_True;
}

TEST(Table, LookupRestartsWhenEqualityChangesTheTable) {
  Vm* vm = core_vm();
  PyObj* cls = py_class(vm, "Meddler", nullptr, nullptr);
  PyObj* hb = py_builtin(vm, "hash42", hash42, nullptr);
  // The bound wrapper is what makes this count as a non-native __hash__. A bare builtin in the
  // same place is passed over in favour of the identity hash, as InstanceHashRules shows.
  EXPECT_GE(dict_sets(vm, AS_CLASS(cls)->dict, "__hash__", py_bound(vm, py_None, hb)), 0);
  EXPECT_GE(
      dict_sets(vm, AS_CLASS(cls)->dict, "__eq__", py_builtin(vm, "__eq__", meddling_eq, nullptr)),
      0);
  PyObj* a = py_inst(vm, cls);
  PyObj* b = py_inst(vm, cls);
  EXPECT_EQ(hash_of(vm, a), 42u);

  // Mode 0: the first comparison grows the dict and answers "unequal"; the
  // restarted probe compares again and finds the key.
  g_target = py_dict(vm);
  g_mode = 0;
  g_eq_calls = 0;
  PyObj* va = py_str(vm, "value of a");
  // Storing into an empty dict compares nothing, so the counter is still 0 when the lookup of b
  // begins.
  EXPECT_GE(dict_set(vm, g_target, a, va), 0);
  EXPECT_EQ(dict_get(vm, g_target, b), va);
  EXPECT_EQ(vm->exc, nullptr);
  EXPECT_EQ(g_eq_calls, 2);
  // The key a plus the 40 ints from 100 to 139 added during the comparison.
  EXPECT_EQ(AS_DICT(g_target)->t.used, 41u);

  // Mode 1: the comparison deletes the entry it was asked about; the store
  // must then add the key afresh instead of writing into the dead entry.
  g_target = py_dict(vm);
  g_mode = 1;
  g_eq_calls = 0;
  EXPECT_GE(dict_set(vm, g_target, a, va), 0);
  PyObj* vb = py_str(vm, "value of b");
  EXPECT_EQ(dict_set(vm, g_target, b, vb), 0);
  EXPECT_EQ(AS_DICT(g_target)->t.used, 1u);
  EXPECT_EQ(dict_get(vm, g_target, b), vb);
  uint64_t pos = 0;
  PyObj *k, *v;
  ASSERT_TRUE(dict_next(g_target, &pos, &k, &v));
  // An ordinary replacement would have kept a as the key. Finding b shows that a new entry was
  // made after the old one was deleted.
  EXPECT_EQ(k, b);
  EXPECT_EQ(v, vb);
}

TEST(Hash, InstanceHashRules) {
  Vm* vm = core_vm();
  PyObj* plain = py_class(vm, "Plain", nullptr, nullptr);
  PyObj* p = py_inst(vm, plain);
  EXPECT_EQ(hash_of(vm, p), reinterpret_cast<uintptr_t>(p) >> 4);

  PyObj* none_hash = py_class(vm, "NoHash", nullptr, nullptr);
  EXPECT_GE(dict_sets(vm, AS_CLASS(none_hash)->dict, "__hash__", py_None), 0);
  // The child inherits the None from its base, yet the error names the child, the class of the
  // object being hashed.
  PyObj* child = py_class(vm, "NoHashChild", py_tuple(vm, 1, &none_hash), nullptr);
  uint64_t h;
  EXPECT_EQ(py_hash(vm, py_inst(vm, child), &h), -1);
  EXPECT_EQ(pending_msg(vm), "unhashable type: 'NoHashChild'");
  vm->exc = nullptr;

  // __eq__ from a script function without __hash__: unhashable.
  PyObj* eq_only = py_class(vm, "EqOnly", nullptr, nullptr);
  // The function object is left blank because its kind alone decides the outcome; it is not meant
  // to be called.
  EXPECT_GE(dict_sets(vm, AS_CLASS(eq_only)->dict, "__eq__",
                      py_alloc(vm, T_FUNCTION, sizeof(PyFunction))),
            0);
  EXPECT_EQ(py_hash(vm, py_inst(vm, eq_only), &h), -1);
  EXPECT_EQ(pending_msg(vm), "unhashable type: 'EqOnly'");
  vm->exc = nullptr;
  // A native __eq__ alone keeps the identity hash.
  PyObj* eq_native = py_class(vm, "EqNative", nullptr, nullptr);
  EXPECT_GE(
      dict_sets(vm, AS_CLASS(eq_native)->dict, "__eq__", py_builtin(vm, "e", hash42, nullptr)), 0);
  PyObj* en = py_inst(vm, eq_native);
  EXPECT_EQ(hash_of(vm, en), reinterpret_cast<uintptr_t>(en) >> 4);

  PyObj* native = py_class(vm, "NativeHash", nullptr, nullptr);
  EXPECT_GE(dict_sets(vm, AS_CLASS(native)->dict, "__hash__", py_builtin(vm, "h", hash42, nullptr)),
            0);
  PyObj* n = py_inst(vm, native);
  EXPECT_EQ(hash_of(vm, n), reinterpret_cast<uintptr_t>(n) >> 4);

  PyObj* bad = py_class(vm, "BadHash", nullptr, nullptr);
  // Returns a string so that the result check is reached; the wrapper below makes the hook one
  // that hashing really calls.
  PyObj* sb = py_builtin(vm, "s", [](Vm* vm, PyObj*, int32_t, PyObj**, PyObj*) -> PyObj* {
    return py_str(vm, "no");
  }, nullptr);
  EXPECT_GE(dict_sets(vm, AS_CLASS(bad)->dict, "__hash__", py_bound(vm, py_None, sb)), 0);
  EXPECT_EQ(py_hash(vm, py_inst(vm, bad), &h), -1);
  EXPECT_TRUE(pending_is(vm, exc_TypeError));
  EXPECT_EQ(pending_msg(vm), "__hash__ must return int");
  vm->exc = nullptr;

  PyObj* boolish = py_class(vm, "BoolHash", nullptr, nullptr);
  // True is accepted as an int result and counts as 1.
  PyObj* tb = py_builtin(vm, "t", [](Vm*, PyObj*, int32_t, PyObj**, PyObj*) -> PyObj* {
    return py_True;
  }, nullptr);
  EXPECT_GE(dict_sets(vm, AS_CLASS(boolish)->dict, "__hash__", py_bound(vm, py_None, tb)), 0);
  EXPECT_EQ(hash_of(vm, py_inst(vm, boolish)), 1u);
}

// Steps a probe of the real index takes for hash h: to the entry at
// position want, or (want < 0) to the first empty slot.
static uint64_t probe_steps(const Table* t, uint64_t h, int64_t want) {
  uint64_t mask = t->isize - 1, i = probe_start(h) & mask, perturb = h, n = 1;
  while (t->index[i] != (want < 0 ? -1 : want)) {
    probe_next(i, perturb, mask);
    n++;
  }
  return n;
}

TEST(Table, IntKeysMakeNoLongChains) {
  // Keys alike in their low bits (packed coordinates) and a dense run of
  // consecutive keys probed with absent ones: both stayed quadratic with a
  // linear probe.
  Vm* vm = core_vm();
  // "high bits only" leaves the low 32 bits all zero. "packed pairs" puts i % 200 in the high half
  // and i / 200 in the low half, so i = 201 gives (1 << 32) | 1 and each low value is shared by
  // 200 keys.
  struct Case {
    const char* what;
    int64_t (*key)(int64_t);
  } cases[] = {
      {"high bits only", [](int64_t i) { return i << 32; }},
      {"packed pairs", [](int64_t i) { return ((i % 200) << 32) | (i / 200); }},
      {"consecutive", [](int64_t i) { return i + 1; }},
  };
  const int64_t n = 40000;
  for (const Case& c : cases) {
    PyObj* d = py_dict(vm);
    // A fatal assertion, because probe_steps would not end for a key that was never stored.
    for (int64_t i = 0; i < n; i++) ASSERT_EQ(dict_set(vm, d, py_int(vm, c.key(i)), py_None), 0);
    const Table* t = &AS_DICT(d)->t;
    uint64_t worst = 0, total = 0;
    for (int64_t i = 0; i < n; i++) {
      // Keys are distinct and none is deleted, so key number i sits at entry position i, which is
      // what probe_steps searches for.
      uint64_t s = probe_steps(t, hash_of(vm, py_int(vm, c.key(i))), i);
      worst = std::max(worst, s);
      total += s;
    }
    uint64_t absent_total = 0;
    // All stored keys are 0 or greater, so -key - 7 is at most -7 and cannot be present.
    for (int64_t i = 0; i < n; i++) absent_total += probe_steps(t, hash_of(vm, py_int(vm, -c.key(i) - 7)), -1);
    // The integer division does not loosen the bound: the quotient is below 4 exactly when total
    // is below 4 * n.
    EXPECT_LT(total / n, 4u) << c.what;
    EXPECT_LT(worst, 64u) << c.what;
    EXPECT_LT(absent_total / n, 6u) << c.what;
    EXPECT_EQ(dict_get(vm, d, py_int(vm, c.key(n - 1))), py_None) << c.what;
    EXPECT_EQ(dict_get(vm, d, py_int(vm, -5)), nullptr) << c.what;
  }
}
