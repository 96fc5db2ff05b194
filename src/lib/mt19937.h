// MT19937 generator (Matsumoto and Nishimura) with the reference seeding
// routines, and the draws the random module builds on. The order in which
// words are drawn is part of the contract: a seed gives the same stream on
// every run.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int MT_N = 624;

struct MtState {
  uint32_t mt[MT_N];
  uint32_t index;  // next word to temper; MT_N makes the next draw twist
};

void mt_init_genrand(MtState* st, uint32_t s);
void mt_init_by_array(MtState* st, const uint32_t* key, size_t len);
uint32_t mt_next(MtState* st);
// k random bits, 0 <= k <= 63 (k = 0 draws nothing).
uint64_t mt_bits(MtState* st, int k);
// Uniform in [0, n) by rejection; n < 2 gives 0 without drawing.
uint64_t mt_below(MtState* st, uint64_t n);
// 53 random bits as a double in [0, 1).
double mt_random(MtState* st);
