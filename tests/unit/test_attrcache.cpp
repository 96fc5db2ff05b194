// The class lookup cache behind py_mro_lookup and class_lookup_s: answers
// follow every change to the dicts they came from, and a slot never answers
// for other text than its own.
#include <cstring>

#include "core_env.h"
#include "vm/attrcache.h"
#include "vm/config.h"

namespace {

PyObj* make_class(Vm* vm, const char* name, PyObj* base) {
  PyObj* bases = base ? py_tuple(vm, 1, &base) : nullptr;
  return py_class(vm, name, bases, nullptr);
}

}  // namespace

TEST(AttrCache, TextKeyedByAddressStillComparesTheText) {
  Vm* vm = core_vm();
  PyObj* c = make_class(vm, "T", nullptr);
  PyObj* one = py_int(vm, 1001);
  PyObj* two = py_int(vm, 1002);
  EXPECT_GE(dict_sets(vm, AS_CLASS(c)->dict, "alpha", one), 0);
  EXPECT_GE(dict_sets(vm, AS_CLASS(c)->dict, "beta", two), 0);
  // One buffer, rewritten between lookups: the same address, other text.
  char buf[32];
  strcpy(buf, "alpha");
  for (int i = 0; i < 3; i++) EXPECT_EQ(class_lookup_s(c, buf), one);
  strcpy(buf, "beta");
  EXPECT_EQ(class_lookup_s(c, buf), two);
  strcpy(buf, "alphabet");
  EXPECT_EQ(class_lookup_s(c, buf), nullptr);
  strcpy(buf, "alph");
  EXPECT_EQ(class_lookup_s(c, buf), nullptr);
  strcpy(buf, "alpha");
  EXPECT_EQ(class_lookup_s(c, buf), one);
}

TEST(AttrCache, AnswersFollowChangesAlongTheMro) {
  Vm* vm = core_vm();
  PyObj* base = make_class(vm, "B", nullptr);
  PyObj* mid = make_class(vm, "M", base);
  PyObj* leaf = make_class(vm, "L", mid);
  PyObj* name = py_intern(vm, "value");
  // The same text in a fresh (uninterned) string object.
  PyObj* other = py_str(vm, "value");
  PyObj* v1 = py_int(vm, 2001);
  PyObj* v2 = py_int(vm, 2002);
  PyObj* v3 = py_int(vm, 2003);

  EXPECT_EQ(py_mro_lookup(leaf, name), nullptr);
  EXPECT_EQ(class_lookup_s(leaf, "value"), nullptr);
  ASSERT_EQ(dict_set(vm, AS_CLASS(base)->dict, name, v1), 0);
  EXPECT_EQ(py_mro_lookup(leaf, name), v1);
  EXPECT_EQ(py_mro_lookup(leaf, other), v1);
  EXPECT_EQ(class_lookup_s(leaf, "value"), v1);

  ASSERT_EQ(dict_set(vm, AS_CLASS(mid)->dict, other, v2), 0);  // shadows the base
  EXPECT_EQ(py_mro_lookup(leaf, name), v2);
  EXPECT_EQ(class_lookup_s(leaf, "value"), v2);

  ASSERT_EQ(dict_set(vm, AS_CLASS(mid)->dict, name, v3), 0);  // rebinds in place
  EXPECT_EQ(py_mro_lookup(leaf, other), v3);

  ASSERT_EQ(dict_del(vm, AS_CLASS(mid)->dict, name), 1);
  EXPECT_EQ(py_mro_lookup(leaf, name), v1);
  EXPECT_EQ(class_lookup_s(leaf, "value"), v1);

  dict_clear(AS_CLASS(base)->dict);
  EXPECT_EQ(py_mro_lookup(leaf, name), nullptr);
  EXPECT_EQ(class_lookup_s(leaf, "value"), nullptr);

  // Names too long for a slot take the walk every time, with the same answers.
  PyObj* long_name = py_str(vm, "a_name_longer_than_any_cache_slot_holds");
  EXPECT_EQ(py_mro_lookup(leaf, long_name), nullptr);
  ASSERT_EQ(dict_set(vm, AS_CLASS(base)->dict, long_name, v2), 0);
  EXPECT_EQ(py_mro_lookup(leaf, long_name), v2);
  EXPECT_EQ(class_lookup_s(leaf, "a_name_longer_than_any_cache_slot_holds"), v2);
}

TEST(AttrCache, ClassBuiltByHandIsWatchedToo) {
  // Native code may assemble a class record itself, with a dict that never
  // went through py_class.
  Vm* vm = core_vm();
  PyObj* c = py_alloc(vm, T_CLASS, sizeof(PyClass));
  AS_CLASS(c)->name = py_str(vm, "Hand");
  AS_CLASS(c)->dict = py_dict(vm);
  AS_CLASS(c)->inst_kind = -1;
  PyObj* name = py_intern(vm, "probe");
  EXPECT_EQ(py_mro_lookup(c, name), nullptr);
  EXPECT_EQ(class_lookup_s(c, "probe"), nullptr);
  PyObj* v = py_int(vm, 3001);
  ASSERT_EQ(dict_set(vm, AS_CLASS(c)->dict, name, v), 0);
  EXPECT_EQ(py_mro_lookup(c, name), v);
  EXPECT_EQ(class_lookup_s(c, "probe"), v);
  // Given an MRO later, the class answers from it.
  PyObj* base = make_class(vm, "HandBase", nullptr);
  PyObj* w = py_int(vm, 3002);
  EXPECT_GE(dict_sets(vm, AS_CLASS(base)->dict, "other", w), 0);
  PyObj* order[2] = {c, base};
  AS_CLASS(c)->mro = py_tuple(vm, 2, order);
  EXPECT_EQ(class_lookup_s(c, "other"), w);
}

TEST(AttrCache, StringKeysMeetOtherKeysWithTheSameHash) {
  // A name looked up in a dict whose entry of another kind carries the
  // name's hash: the entry is compared, not skipped.
  Vm* vm = core_vm();
  PyObj* d = py_dict(vm);
  PyObj* name = py_intern(vm, "twin");
  uint64_t h = str_hash(name);
  PyObj* k = py_int(vm, static_cast<int64_t>(h));  // an int hashes to itself
  ASSERT_EQ(dict_set(vm, d, k, py_int(vm, 1)), 0);
  EXPECT_EQ(dict_get(vm, d, name), nullptr);  // int and str never equal
  EXPECT_EQ(vm->exc, nullptr);
  ASSERT_EQ(dict_set(vm, d, name, py_int(vm, 2)), 0);
  EXPECT_EQ(AS_DICT(d)->t.used, 2u);
  EXPECT_EQ(dict_get(vm, d, name), small_ints[2 + 5]);
  EXPECT_EQ(dict_get(vm, d, k), small_ints[1 + 5]);
  EXPECT_EQ(dict_del(vm, d, py_str(vm, "twin")), 1);
  EXPECT_EQ(dict_get(vm, d, name), nullptr);
  EXPECT_EQ(AS_DICT(d)->t.used, 1u);
}

namespace {

// A class whose dict holds name -> value, and a way to change that value
// behind the caches' back (no epoch move): the fault the checking modes are
// there to expose.
void set_unwatched(PyObj* cls, const char* name, PyObj* value) {
  Table* t = &AS_DICT(AS_CLASS(cls)->dict)->t;
  for (uint64_t i = 0; i < t->nentries; i++) {
    PyObj* k = t->entries[i].key;
    if (k && is_str(k) && strcmp(str_data(k), name) == 0) t->entries[i].value = value;
  }
}

struct ModeGuard {
  explicit ModeGuard(uint8_t m) { qm_check_mode = m; }
  ~ModeGuard() { qm_check_mode = 0; }
};

}  // namespace

TEST(AttrCacheModes, CacheCheckAbortsOnAStaleAnswer) {
  Vm* vm = core_vm();
  PyObj* c = make_class(vm, "Stale", nullptr);
  PyObj* name = py_intern(vm, "stale_attr");
  PyObj* one = py_int(vm, 2001);
  EXPECT_GE(dict_set(vm, AS_CLASS(c)->dict, name, one), 0);
  ModeGuard mode(CHECK_CACHES);
  static const char text[] = "stale_attr";
  AttrSite* site = attr_site_new();
  for (int i = 0; i < 2; i++) {
    EXPECT_EQ(attr_site_descr(site, c, name), one);
    EXPECT_EQ(class_lookup_s(c, text), one);
  }
  set_unwatched(c, "stale_attr", py_int(vm, 2002));
  EXPECT_DEATH(attr_site_descr(site, c, name), "cache check: .* for stale_attr");
  EXPECT_DEATH((void)class_lookup_s(c, text), "cache check: class attribute cache");
}

TEST(AttrCacheModes, NoShortcutsNeverBelievesAFilledAnswer) {
  Vm* vm = core_vm();
  PyObj* c = make_class(vm, "Fresh", nullptr);
  PyObj* name = py_intern(vm, "fresh_attr");
  PyObj* one = py_int(vm, 3001);
  PyObj* two = py_int(vm, 3002);
  EXPECT_GE(dict_set(vm, AS_CLASS(c)->dict, name, one), 0);
  ModeGuard mode(CHECK_NO_SHORTCUTS);
  AttrSite* site = attr_site_new();
  EXPECT_EQ(attr_site_descr(site, c, name), one);
  EXPECT_EQ(py_mro_lookup(c, name), one);
  set_unwatched(c, "fresh_attr", two);
  EXPECT_EQ(attr_site_descr(site, c, name), two);
  EXPECT_EQ(py_mro_lookup(c, name), two);
  EXPECT_EQ(class_lookup_s(c, "fresh_attr"), two);
}
