// SHA-1 compression and padding. Whole blocks are hashed straight from the
// caller's bytes; only the ragged ends go through the block buffer. On x86-64
// processors with the SHA extensions the blocks go through those
// instructions (about four times the speed of the portable rounds).
#include "lib/sha1.h"

#include <cstring>

// The count must stay between 1 and 31, because a count of 0 would shift right by 32, which is
// undefined. The rounds use 1, 5 and 30.
static inline uint32_t rol(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// Assembling the word byte by byte makes the result independent of host byte order and lets p have
// any alignment: 61 62 63 80 in hex gives 0x61626380.
static inline uint32_t load_be32(const unsigned char* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

// Fully unrolled: the five working variables rotate through the macro's
// arguments instead of being shifted each round, and the schedule lives in
// a 16-word ring.
#define SHA1_LOAD(t) (w[t] = load_be32(block + 4 * (t)))
// Each use overwrites a ring slot, so t must be evaluated once and in rising order. Since t + 13
// equals t - 3 modulo 16, t = 16 mixes slots 13, 8, 2 and 0, then stores into slot 0, whose old
// word no later round needs.
#define SHA1_NEXT(t) \
  (w[(t)&15] = rol(w[((t) + 13) & 15] ^ w[((t) + 8) & 15] ^ w[((t) + 2) & 15] ^ w[(t)&15], 1))
// Bitwise choice: where b has a 1 the result takes c, elsewhere d.
#define SHA1_F1(b, c, d) ((d) ^ ((b) & ((c) ^ (d))))
#define SHA1_F2(b, c, d) ((b) ^ (c) ^ (d))
// Bitwise majority of the three inputs.
#define SHA1_F3(b, c, d) (((b) & (c)) | ((d) & ((b) | (c))))
// Only e and b change. The new e acts as the next round's a, so the next use must pass the names
// shifted by one place.
#define SHA1_R(a, b, c, d, e, f, k, wt)       \
  do {                                        \
    e += rol(a, 5) + f(b, c, d) + (k) + (wt); \
    b = rol(b, 30);                           \
  } while (0)
// After five rounds the names are back in their starting roles, so groups can follow one another
// unchanged. It expands to several bare statements and relies on a to e and w being in the
// caller's scope.
#define SHA1_R5(t, f, k, W)                \
  SHA1_R(a, b, c, d, e, f, k, W(t));       \
  SHA1_R(e, a, b, c, d, f, k, W((t) + 1)); \
  SHA1_R(d, e, a, b, c, f, k, W((t) + 2)); \
  SHA1_R(c, d, e, a, b, f, k, W((t) + 3)); \
  SHA1_R(b, c, d, e, a, f, k, W((t) + 4))
#define SHA1_R20(t, f, k)             \
  SHA1_R5(t, f, k, SHA1_NEXT);        \
  SHA1_R5((t) + 5, f, k, SHA1_NEXT);  \
  SHA1_R5((t) + 10, f, k, SHA1_NEXT); \
  SHA1_R5((t) + 15, f, k, SHA1_NEXT)

static void compress1(uint32_t h[5], const unsigned char* block) {
  uint32_t w[16];
  uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
  SHA1_R5(0, SHA1_F1, 0x5A827999u, SHA1_LOAD);
  SHA1_R5(5, SHA1_F1, 0x5A827999u, SHA1_LOAD);
  SHA1_R5(10, SHA1_F1, 0x5A827999u, SHA1_LOAD);
  // Round 15 takes the last word of the block. Rounds 16-19 keep the same function and constant
  // but already need scheduled words, so this group of five is written out.
  SHA1_R(a, b, c, d, e, SHA1_F1, 0x5A827999u, SHA1_LOAD(15));
  SHA1_R(e, a, b, c, d, SHA1_F1, 0x5A827999u, SHA1_NEXT(16));
  SHA1_R(d, e, a, b, c, SHA1_F1, 0x5A827999u, SHA1_NEXT(17));
  SHA1_R(c, d, e, a, b, SHA1_F1, 0x5A827999u, SHA1_NEXT(18));
  SHA1_R(b, c, d, e, a, SHA1_F1, 0x5A827999u, SHA1_NEXT(19));
  SHA1_R20(20, SHA1_F2, 0x6ED9EBA1u);
  SHA1_R20(40, SHA1_F3, 0x8F1BBCDCu);
  SHA1_R20(60, SHA1_F2, 0xCA62C1D6u);
  // Adding the working variables to the incoming state chains this block to those before it.
  h[0] += a;
  h[1] += b;
  h[2] += c;
  h[3] += d;
  h[4] += e;
}

static void blocks_portable(uint32_t h[5], const unsigned char* p, size_t n) {
  for (; n; n--, p += 64) compress1(h, p);
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <cpuid.h>
#include <immintrin.h>

// The processor's SHA extensions: four rounds per sha1rnds4, the schedule
// by sha1msg1/sha1msg2. Message words k..k+3 of the block live in M[k/4 % 4].
#define SHA1X_ROUNDS(f, ein, eout, msg) \
  eout = abcd;                          \
  ein = _mm_sha1nexte_epu32(ein, msg);  \
  abcd = _mm_sha1rnds4_epu32(abcd, ein, f)

// May run only after cpu_has_shani has returned true, as the target attribute lets these
// instructions be emitted whatever the build's baseline. State stays in registers between blocks
// and returns to h once, at the end.
__attribute__((target("sha,sse4.1,ssse3"))) static void blocks_shani(uint32_t h[5],
                                                                     const unsigned char* p,
                                                                     size_t n) {
  // Reverses all 16 bytes, which makes each word big-endian and puts the earliest word in the top
  // lane, where the SHA instructions expect it.
  const __m128i mask = _mm_set_epi64x(0x0001020304050607ULL, 0x08090a0b0c0d0e0fULL);
  __m128i abcd = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(h)), 0x1B);
  // E sits in the top lane and the others must be zero, since adding m0 for rounds 0-3 would
  // otherwise corrupt W1 to W3.
  __m128i e0 = _mm_set_epi32(static_cast<int>(h[4]), 0, 0, 0);
  for (; n; n--, p += 64) {
    __m128i abcd_save = abcd, e0_save = e0, e1;
    __m128i m0 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), mask);
    __m128i m1 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16)), mask);
    __m128i m2 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32)), mask);
    __m128i m3 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 48)), mask);
    // Rounds 0-3 take E straight, without sha1nexte.
    e0 = _mm_add_epi32(e0, m0);
    // The next group's E is derived from A as it was before these four rounds, so abcd is copied
    // before it is overwritten.
    e1 = abcd;
    abcd = _mm_sha1rnds4_epu32(abcd, e0, 0);
    SHA1X_ROUNDS(0, e1, e0, m1);  // 4-7
    m0 = _mm_sha1msg1_epu32(m0, m1);
    SHA1X_ROUNDS(0, e0, e1, m2);  // 8-11
    m1 = _mm_sha1msg1_epu32(m1, m2);
    m0 = _mm_xor_si128(m0, m2);
    // From here on each group finishes one schedule vector and starts the next.
#define SHA1X_STEP(f, ein, eout, cur, fin, start, mix) \
  eout = abcd;                                         \
  ein = _mm_sha1nexte_epu32(ein, cur);                 \
  fin = _mm_sha1msg2_epu32(fin, cur);                  \
  abcd = _mm_sha1rnds4_epu32(abcd, ein, f);            \
  start = _mm_sha1msg1_epu32(start, cur);              \
  mix = _mm_xor_si128(mix, cur)
    // Here m0 becomes words 16-19: it already holds msg1 with m1 and the xor with m2, and msg2
    // with m3 completes it. Meanwhile m2 and m1 advance towards later words. The e registers swap
    // roles on each step.
    SHA1X_STEP(0, e1, e0, m3, m0, m2, m1);  // 12-15
    SHA1X_STEP(0, e0, e1, m0, m1, m3, m2);  // 16-19
    SHA1X_STEP(1, e1, e0, m1, m2, m0, m3);  // 20-23
    SHA1X_STEP(1, e0, e1, m2, m3, m1, m0);  // 24-27
    SHA1X_STEP(1, e1, e0, m3, m0, m2, m1);  // 28-31
    SHA1X_STEP(1, e0, e1, m0, m1, m3, m2);  // 32-35
    SHA1X_STEP(1, e1, e0, m1, m2, m0, m3);  // 36-39
    SHA1X_STEP(2, e0, e1, m2, m3, m1, m0);  // 40-43
    SHA1X_STEP(2, e1, e0, m3, m0, m2, m1);  // 44-47
    SHA1X_STEP(2, e0, e1, m0, m1, m3, m2);  // 48-51
    SHA1X_STEP(2, e1, e0, m1, m2, m0, m3);  // 52-55
    SHA1X_STEP(2, e0, e1, m2, m3, m1, m0);  // 56-59
    SHA1X_STEP(3, e1, e0, m3, m0, m2, m1);  // 60-63
    SHA1X_STEP(3, e0, e1, m0, m1, m3, m2);  // 64-67
#undef SHA1X_STEP
    // 68-71: the last schedule vector is finished, nothing new starts.
    e0 = abcd;
    e1 = _mm_sha1nexte_epu32(e1, m1);
    m2 = _mm_sha1msg2_epu32(m2, m1);
    abcd = _mm_sha1rnds4_epu32(abcd, e1, 3);
    m3 = _mm_xor_si128(m3, m1);
    // 72-75
    e1 = abcd;
    e0 = _mm_sha1nexte_epu32(e0, m2);
    m3 = _mm_sha1msg2_epu32(m3, m2);
    abcd = _mm_sha1rnds4_epu32(abcd, e0, 3);
    SHA1X_ROUNDS(3, e1, e0, m3);  // 76-79
    // Rotates the A saved before rounds 76-79 into the final E and adds the block's starting E in
    // one instruction. The lower lanes come from e0_save, so they stay zero for the next block.
    e0 = _mm_sha1nexte_epu32(e0, e0_save);
    abcd = _mm_add_epi32(abcd, abcd_save);
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(h), _mm_shuffle_epi32(abcd, 0x1B));
  h[4] = static_cast<uint32_t>(_mm_extract_epi32(e0, 3));
}
#undef SHA1X_ROUNDS

// The SHA bit must be tested before the second query, which overwrites b. SSSE3 and SSE4.1 are
// needed too, for the byte shuffle and the lane extract in blocks_shani.
static bool cpu_has_shani() {
  unsigned a, b, c, d;
  if (!__get_cpuid_count(7, 0, &a, &b, &c, &d) || !(b & (1u << 29))) return false;
  if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
  return (c & (1u << 19)) && (c & (1u << 9));  // SSE4.1, SSSE3
}
#else
static bool cpu_has_shani() { return false; }
// Lets compress_blocks build on other targets; accel_state stays 0 there once decided, so this is
// not chosen.
static void blocks_shani(uint32_t h[5], const unsigned char* p, size_t n) {
  blocks_portable(h, p, n);
}
#endif

// Chosen once; the choice is a pure speed matter (both give the same words).
static int accel_state = -1;  // -1 undecided, 0 portable, 1 extensions

static inline void compress_blocks(uint32_t h[5], const unsigned char* p, size_t n) {
  if (accel_state < 0) accel_state = cpu_has_shani() ? 1 : 0;
  if (accel_state)
    blocks_shani(h, p, n);
  else
    blocks_portable(h, p, n);
}

// Settles an undecided state first, so the result is 0 or 1 and can be passed back to restore the
// earlier choice. Asking for the extensions on a processor without them selects the portable code.
int sha1_use_accel(int on) {
  if (accel_state < 0) accel_state = cpu_has_shani() ? 1 : 0;
  int prev = accel_state;
  accel_state = on && cpu_has_shani() ? 1 : 0;
  return prev;
}

// Must precede the first update. The buffer needs no clearing because nbuf says how much of it is
// valid.
void sha1_init(Sha1Ctx* ctx) {
  ctx->h[0] = 0x67452301u;
  ctx->h[1] = 0xEFCDAB89u;
  ctx->h[2] = 0x98BADCFEu;
  ctx->h[3] = 0x10325476u;
  ctx->h[4] = 0xC3D2E1F0u;
  ctx->total = 0;
  ctx->nbuf = 0;
}

// Between calls nbuf stays below 64. With 60 bytes buffered and 200 arriving, 4 complete the
// buffer, 192 are hashed in place as three blocks and 4 are kept.
void sha1_update(Sha1Ctx* ctx, const void* bytes, size_t n) {
  const unsigned char* p = static_cast<const unsigned char*>(bytes);
  ctx->total += n;
  if (ctx->nbuf) {
    size_t take = 64 - ctx->nbuf;
    if (take > n) take = n;
    memcpy(ctx->buf + ctx->nbuf, p, take);
    ctx->nbuf += static_cast<uint32_t>(take);
    p += take;
    n -= take;
    // Still short of a block means the input is used up; going on would compress a partly filled
    // buffer.
    if (ctx->nbuf < 64) return;
    compress_blocks(ctx->h, ctx->buf, 1);
    ctx->nbuf = 0;
  }
  if (n >= 64) {
    size_t whole = n / 64;
    compress_blocks(ctx->h, p, whole);
    p += whole * 64;
    n -= whole * 64;
  }
  if (n) {
    memcpy(ctx->buf, p, n);
    ctx->nbuf = static_cast<uint32_t>(n);
  }
}

// Pads a copy, so the caller's context is unchanged and can take more data afterwards.
void sha1_final(const Sha1Ctx* ctx, unsigned char out20[20]) {
  Sha1Ctx c = *ctx;
  uint64_t bits = c.total << 3;
  c.buf[c.nbuf++] = 0x80;
  // The length needs bytes 56-63. A 55-byte message reaches 56 with its marker and fits in one
  // block; a 56-byte one reaches 57, so this block is zero-filled and hashed, and the length goes
  // into another.
  if (c.nbuf > 56) {
    memset(c.buf + c.nbuf, 0, 64 - c.nbuf);
    compress_blocks(c.h, c.buf, 1);
    c.nbuf = 0;
  }
  memset(c.buf + c.nbuf, 0, 56 - c.nbuf);
  // The bit count is stored most significant byte first: a 3-byte message has 24 bits, so the last
  // byte is 0x18 and the other seven are zero.
  for (int i = 0; i < 8; i++) c.buf[56 + i] = static_cast<unsigned char>(bits >> (56 - 8 * i));
  compress_blocks(c.h, c.buf, 1);
  for (int i = 0; i < 5; i++) {
    out20[4 * i] = static_cast<unsigned char>(c.h[i] >> 24);
    out20[4 * i + 1] = static_cast<unsigned char>(c.h[i] >> 16);
    out20[4 * i + 2] = static_cast<unsigned char>(c.h[i] >> 8);
    out20[4 * i + 3] = static_cast<unsigned char>(c.h[i]);
  }
}

void sha1_digest(const void* bytes, size_t n, unsigned char out20[20]) {
  Sha1Ctx c;
  sha1_init(&c);
  sha1_update(&c, bytes, n);
  sha1_final(&c, out20);
}
