// SHA-1 routines and the hashlib object: published vectors, feeding in
// arbitrary pieces, and the receiver check of the methods.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "core_env.h"
#include "lib/lib.h"
#include "lib/sha1.h"

namespace {

std::string hex(const unsigned char* d) {
  static const char* h = "0123456789abcdef";
  std::string s;
  for (int i = 0; i < 20; i++) {
    s += h[d[i] >> 4];
    s += h[d[i] & 15];
  }
  return s;
}

std::string sha1_hex(const std::string& m) {
  unsigned char d[20];
  sha1_digest(m.data(), m.size(), d);
  return hex(d);
}

// Both compression paths (portable and the processor's SHA instructions,
// where present) must agree everywhere.
class Sha1Paths : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override { prev_ = sha1_use_accel(GetParam()); }
  void TearDown() override { sha1_use_accel(prev_); }
  int prev_ = 0;
};

INSTANTIATE_TEST_SUITE_P(Both, Sha1Paths, ::testing::Values(0, 1));

TEST_P(Sha1Paths, PublishedVectors) {
  EXPECT_EQ(sha1_hex(""), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
  EXPECT_EQ(sha1_hex("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
  EXPECT_EQ(sha1_hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
            "84983e441c3bd26ebaae4aa1f95129e5e54670f1");
  EXPECT_EQ(sha1_hex(std::string(1000000, 'a')), "34aa973cd4c4daa4f61eeb2bdbad27316534016f");
}

// Any way of cutting the message (empty pieces included) gives the one-shot
// digest, and taking a digest midway changes nothing.
TEST_P(Sha1Paths, PiecesAndRepeatedFinal) {
  std::mt19937 gen(7);
  std::string msg;
  for (int i = 0; i < 700; i++) msg += static_cast<char>(gen());
  for (size_t len : {0u, 1u, 55u, 56u, 63u, 64u, 65u, 119u, 120u, 128u, 700u}) {
    std::string m = msg.substr(0, len);
    std::string want = sha1_hex(m);
    for (int trial = 0; trial < 20; trial++) {
      Sha1Ctx c;
      sha1_init(&c);
      size_t pos = 0;
      while (pos < len) {
        size_t k = std::min<size_t>(gen() % 80, len - pos);
        sha1_update(&c, m.data() + pos, k);
        pos += k;
        unsigned char mid[20];
        sha1_final(&c, mid);  // must not disturb the running context
      }
      unsigned char d1[20], d2[20];
      sha1_final(&c, d1);
      sha1_final(&c, d2);
      EXPECT_EQ(hex(d1), want) << "len " << len;
      EXPECT_EQ(hex(d2), want);
    }
  }
}

const NativeType nt_other = {"other", nullptr, nullptr};

// A payload belonging to another native type is never read as a context.
TEST(Hashlib, ForeignPayloadIsRefused) {
  Vm* vm = core_vm();
  py_builtins_init(vm);
  PyObj* mod = mod_hashlib_init(vm);
  ASSERT_NE(mod, nullptr);
  PyObj* make = dict_gets(vm, AS_MODULE(mod)->dict, "sha1");
  PyObj* data = py_bytesn(vm, "abc", 3);
  PyObj* h = py_call(vm, make, 1, &data, nullptr);
  ASSERT_NE(h, nullptr);
  PyObj* hexdigest = dict_gets(vm, AS_CLASS(AS_INST(h)->cls)->dict, "hexdigest");
  PyObj* r = py_call(vm, hexdigest, 1, &h, nullptr);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(str_of(r), "a9993e364706816aba3e25717850c26c9cd0d89d");

  PyObj* other = py_class(vm, "Other", nullptr, nullptr);
  AS_CLASS(other)->native = &nt_other;
  PyObj* bases[2] = {other, AS_INST(h)->cls};
  PyObj* mixed = py_class(vm, "Mixed", py_tuple(vm, 2, bases), nullptr);
  ASSERT_NE(mixed, nullptr);
  PyObj* inst = py_inst(vm, mixed);
  static char foreign[8];
  AS_INST(inst)->payload = foreign;
  EXPECT_EQ(py_call(vm, hexdigest, 1, &inst, nullptr), nullptr);
  EXPECT_EQ(pending_msg(vm), "expected sha1 object");
  AS_INST(inst)->payload = nullptr;
  vm->exc = nullptr;
}

}  // namespace
