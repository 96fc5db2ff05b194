// MT19937: twist, tempering and the two reference seeding routines.
#include "lib/mt19937.h"

// Produces a reproducible stream of 32-bit words from a 624-word state. Both seeding routines
// leave index at MT_N, so the first mt_next renews the whole array through twist before it tempers
// a word. The other draws all go through mt_next, so changing how many words one of them takes
// shifts every later value.
static constexpr int MT_M = 397;
static constexpr uint32_t MATRIX_A = 0x9908B0DFu;
static constexpr uint32_t UPPER = 0x80000000u;
static constexpr uint32_t LOWER = 0x7FFFFFFFu;

void mt_init_genrand(MtState* st, uint32_t s) {
  uint32_t* mt = st->mt;
  mt[0] = s;
  for (int i = 1; i < MT_N; i++)
    mt[i] = 1812433253u * (mt[i - 1] ^ (mt[i - 1] >> 30)) + static_cast<uint32_t>(i);
  st->index = MT_N;
}

// len must be at least 1, because key[0] is read before j is first wrapped. A key longer than 624
// words is still mixed in completely.
void mt_init_by_array(MtState* st, const uint32_t* key, size_t len) {
  uint32_t* mt = st->mt;
  mt_init_genrand(st, 19650218u);
  size_t i = 1, j = 0;
  size_t k = MT_N > len ? MT_N : len;
  for (; k; k--) {
    mt[i] =
        (mt[i] ^ ((mt[i - 1] ^ (mt[i - 1] >> 30)) * 1664525u)) + key[j] + static_cast<uint32_t>(j);
    i++;
    j++;
    if (i >= static_cast<size_t>(MT_N)) {
      mt[0] = mt[MT_N - 1];
      i = 1;
    }
    if (j >= len) j = 0;
  }
  for (k = MT_N - 1; k; k--) {
    mt[i] = (mt[i] ^ ((mt[i - 1] ^ (mt[i - 1] >> 30)) * 1566083941u)) - static_cast<uint32_t>(i);
    i++;
    if (i >= static_cast<size_t>(MT_N)) {
      mt[0] = mt[MT_N - 1];
      i = 1;
    }
  }
  mt[0] = 0x80000000u;  // non-zero initial state guaranteed
  st->index = MT_N;
}

static void twist(MtState* st) {
  uint32_t* mt = st->mt;
  int kk = 0;
  for (; kk < MT_N - MT_M; kk++) {
    uint32_t y = (mt[kk] & UPPER) | (mt[kk + 1] & LOWER);
    mt[kk] = mt[kk + MT_M] ^ (y >> 1) ^ ((y & 1u) ? MATRIX_A : 0u);
  }
  // The offset is now 397 - 624 = -227, so word 227 reads mt[0], which the first loop has already
  // renewed.
  for (; kk < MT_N - 1; kk++) {
    uint32_t y = (mt[kk] & UPPER) | (mt[kk + 1] & LOWER);
    mt[kk] = mt[kk + (MT_M - MT_N)] ^ (y >> 1) ^ ((y & 1u) ? MATRIX_A : 0u);
  }
  uint32_t y = (mt[MT_N - 1] & UPPER) | (mt[0] & LOWER);
  mt[MT_N - 1] = mt[MT_M - 1] ^ (y >> 1) ^ ((y & 1u) ? MATRIX_A : 0u);
  st->index = 0;
}

uint32_t mt_next(MtState* st) {
  // An index past the end (only reachable through a bad state) twists too.
  if (st->index >= static_cast<uint32_t>(MT_N)) twist(st);
  uint32_t y = st->mt[st->index++];
  y ^= y >> 11;
  y ^= (y << 7) & 0x9D2C5680u;
  y ^= (y << 15) & 0xEFC60000u;
  y ^= y >> 18;
  return y;
}

uint64_t mt_bits(MtState* st, int k) {
  if (k <= 0) return 0;
  if (k <= 32) return mt_next(st) >> (32 - k);
  // The low word is drawn first. For k = 40 the second word is shifted by 24, which leaves 8 high
  // bits.
  uint64_t lo = mt_next(st);
  uint64_t hi = mt_next(st) >> (64 - k);
  return lo | (hi << 32);
}

uint64_t mt_below(MtState* st, uint64_t n) {
  if (n < 2) return 0;
  // For n = 5 this gives k = 3, so draws of 5, 6 and 7 are rejected and repeated.
  int k = 64 - __builtin_clzll(n);
  uint64_t r;
  do r = mt_bits(st, k);
  while (r >= n);
  return r;
}

double mt_random(MtState* st) {
  // 27 bits and 26 bits join as a * 2^26 + b, which stays below 2^53.
  uint32_t a = mt_next(st) >> 5;
  uint32_t b = mt_next(st) >> 6;
  return (a * 67108864.0 + b) * (1.0 / 9007199254740992.0);
}
