// MT19937 against the reference outputs, the draws that must not consume
// words, and the receiver checks of the Random methods.
#include <gtest/gtest.h>

#include <cstring>

#include "core_env.h"
#include "lib/lib.h"
#include "lib/mt19937.h"

namespace {

TEST(Mt19937, ReferenceOutputs) {
  MtState st;
  mt_init_genrand(&st, 5489);
  EXPECT_EQ(mt_next(&st), 3499211612u);
  // The reference program's init_by_array key and its first outputs; the
  // 1000th checks the twist past the first block.
  const uint32_t key[4] = {0x123, 0x234, 0x345, 0x456};
  mt_init_by_array(&st, key, 4);
  const uint32_t want[5] = {1067595299u, 955945823u, 477289528u, 4107218783u, 4228976476u};
  for (uint32_t w : want) EXPECT_EQ(mt_next(&st), w);
  for (int i = 5; i < 999; i++) mt_next(&st);
  EXPECT_EQ(mt_next(&st), 3460025646u);
}

TEST(Mt19937, DrawsThatTakeNoWords) {
  MtState st;
  const uint32_t key[1] = {42};
  mt_init_by_array(&st, key, 1);
  MtState before = st;
  EXPECT_EQ(mt_bits(&st, 0), 0u);
  EXPECT_EQ(mt_below(&st, 0), 0u);
  EXPECT_EQ(mt_below(&st, 1), 0u);
  EXPECT_EQ(memcmp(&st, &before, sizeof st), 0);
  // Seed 42's first double and first 32-bit word, as the reference interpreter gives them.
  EXPECT_EQ(mt_random(&st), 0.6394267984578837);
  EXPECT_EQ(mt_random(&st), 0.025010755222666936);
  st = before;
  EXPECT_EQ(mt_bits(&st, 32), 2746317213u);
  // below(n) never reaches n, for widths just past a power of two too.
  for (uint64_t n : {2ull, 3ull, 5ull, 1000ull, (1ull << 32) + 1, (1ull << 63) + 1, ~0ull})
    for (int i = 0; i < 200; i++) ASSERT_LT(mt_below(&st, n), n);
}

Vm* rvm() { return core_vm_builtins(); }

const NativeType nt_other = {"other", nullptr, nullptr};

// A class that mixes another native type in before Random resolves to that
// type's record: Random must neither allocate into it nor read its payload.
TEST(RandomModule, ForeignNativeTypeIsRefused) {
  Vm* vm = rvm();
  PyObj* mod = mod_random_init(vm);
  ASSERT_NE(mod, nullptr);
  PyObj* cls = dict_gets(vm, AS_MODULE(mod)->dict, "Random");
  PyObj* init = dict_gets(vm, AS_CLASS(cls)->dict, "__init__");
  PyObj* rnd = dict_gets(vm, AS_CLASS(cls)->dict, "random");
  PyObj* other = py_class(vm, "Other", nullptr, nullptr);
  AS_CLASS(other)->native = &nt_other;
  PyObj* bases[2] = {other, cls};
  PyObj* mixed = py_class(vm, "Mixed", py_tuple(vm, 2, bases), nullptr);
  ASSERT_NE(mixed, nullptr);
  PyObj* inst = py_inst(vm, mixed);
  EXPECT_EQ(py_call(vm, init, 1, &inst, nullptr), nullptr);
  EXPECT_EQ(pending_msg(vm), "bad Random()");
  EXPECT_EQ(AS_INST(inst)->payload, nullptr);
  vm->exc = nullptr;
  static char foreign[8];
  AS_INST(inst)->payload = foreign;
  EXPECT_EQ(py_call(vm, rnd, 1, &inst, nullptr), nullptr);
  EXPECT_EQ(pending_msg(vm), "not a Random instance");
  AS_INST(inst)->payload = nullptr;
  vm->exc = nullptr;

  // A script-style subclass (no other native type) gets a state.
  PyObj* sub = py_class(vm, "Sub", py_tuple(vm, 1, &cls), nullptr);
  PyObj* s = py_inst(vm, sub);
  PyObj* argv[2] = {s, py_int(vm, 42)};
  ASSERT_NE(py_call(vm, init, 2, argv, nullptr), nullptr);
  PyObj* r = py_call(vm, rnd, 1, &s, nullptr);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(AS_FLOAT(r)->v, 0.6394267984578837);
}

// A seed whose hash fails leaves the generator as it was.
TEST(RandomModule, FailedSeedKeepsState) {
  Vm* vm = rvm();
  PyObj* mod = mod_random_init(vm);
  ASSERT_NE(mod, nullptr);
  PyObj* d = AS_MODULE(mod)->dict;
  PyObj* seed = dict_gets(vm, d, "seed");
  PyObj* rnd = dict_gets(vm, d, "random");
  PyObj* one = py_int(vm, 1);
  ASSERT_NE(py_call(vm, seed, 1, &one, nullptr), nullptr);
  PyObj* items[2] = {py_int(vm, 1), py_list(vm, 0, nullptr)};
  PyObj* h = py_tuple(vm, 2, items);
  EXPECT_EQ(py_call(vm, seed, 1, &h, nullptr), nullptr);
  EXPECT_EQ(pending_msg(vm), "unhashable type: 'list'");
  vm->exc = nullptr;
  PyObj* r = py_call(vm, rnd, 0, nullptr, nullptr);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(AS_FLOAT(r)->v, 0.13436424411240122);
}

}  // namespace
