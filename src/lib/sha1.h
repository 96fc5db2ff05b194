// SHA-1 (FIPS 180-4): the hashlib sha1 object and the random module's
// str/bytes seeding share these routines.
#pragma once

#include <cstddef>
#include <cstdint>

struct Sha1Ctx {
  uint32_t h[5];   // chaining words
  uint64_t total;  // message length so far, bytes
  uint32_t nbuf;   // bytes waiting in buf
  unsigned char buf[64];
};

void sha1_init(Sha1Ctx* ctx);
void sha1_update(Sha1Ctx* ctx, const void* bytes, size_t n);
// Digest of everything fed so far; ctx itself is left as it was, so feeding
// may continue afterwards.
void sha1_final(const Sha1Ctx* ctx, unsigned char out20[20]);
// One-shot digest.
void sha1_digest(const void* bytes, size_t n, unsigned char out20[20]);
// Whether the processor's SHA instructions are used (when it has them);
// returns the previous setting. Both paths give the same digests.
int sha1_use_accel(int on);
