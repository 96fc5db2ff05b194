// SHA-1 compression and padding. Whole blocks are hashed straight from the
// caller's bytes; only the ragged ends go through the block buffer.
#include "lib/sha1.h"

#include <cstring>

static inline uint32_t rol(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

static inline uint32_t load_be32(const unsigned char* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

static void compress(uint32_t h[5], const unsigned char* block) {
  uint32_t w[16];
  for (int i = 0; i < 16; i++) w[i] = load_be32(block + 4 * i);
  uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
  // The message schedule lives in a 16-word ring: w[t & 15] is rewritten in place.
#define SHA1_W(t) (t < 16 ? w[t] : (w[t & 15] = rol(w[(t + 13) & 15] ^ w[(t + 8) & 15] ^ w[(t + 2) & 15] ^ w[t & 15], 1)))
#define SHA1_ROUND(t, f, k)                                  \
  do {                                                       \
    uint32_t tmp = rol(a, 5) + (f) + e + (k) + SHA1_W(t);    \
    e = d;                                                   \
    d = c;                                                   \
    c = rol(b, 30);                                          \
    b = a;                                                   \
    a = tmp;                                                 \
  } while (0)
  for (int t = 0; t < 20; t++) SHA1_ROUND(t, (b & c) | (~b & d), 0x5A827999u);
  for (int t = 20; t < 40; t++) SHA1_ROUND(t, b ^ c ^ d, 0x6ED9EBA1u);
  for (int t = 40; t < 60; t++) SHA1_ROUND(t, (b & c) | (b & d) | (c & d), 0x8F1BBCDCu);
  for (int t = 60; t < 80; t++) SHA1_ROUND(t, b ^ c ^ d, 0xCA62C1D6u);
#undef SHA1_ROUND
#undef SHA1_W
  h[0] += a;
  h[1] += b;
  h[2] += c;
  h[3] += d;
  h[4] += e;
}

void sha1_init(Sha1Ctx* ctx) {
  ctx->h[0] = 0x67452301u;
  ctx->h[1] = 0xEFCDAB89u;
  ctx->h[2] = 0x98BADCFEu;
  ctx->h[3] = 0x10325476u;
  ctx->h[4] = 0xC3D2E1F0u;
  ctx->total = 0;
  ctx->nbuf = 0;
}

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
    if (ctx->nbuf < 64) return;
    compress(ctx->h, ctx->buf);
    ctx->nbuf = 0;
  }
  for (; n >= 64; p += 64, n -= 64) compress(ctx->h, p);
  if (n) {
    memcpy(ctx->buf, p, n);
    ctx->nbuf = static_cast<uint32_t>(n);
  }
}

void sha1_final(const Sha1Ctx* ctx, unsigned char out20[20]) {
  Sha1Ctx c = *ctx;
  uint64_t bits = c.total << 3;
  c.buf[c.nbuf++] = 0x80;
  if (c.nbuf > 56) {
    memset(c.buf + c.nbuf, 0, 64 - c.nbuf);
    compress(c.h, c.buf);
    c.nbuf = 0;
  }
  memset(c.buf + c.nbuf, 0, 56 - c.nbuf);
  for (int i = 0; i < 8; i++) c.buf[56 + i] = static_cast<unsigned char>(bits >> (56 - 8 * i));
  compress(c.h, c.buf);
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
