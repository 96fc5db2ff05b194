// Object memory. Small objects come from per-size-class pools carved out of
// aligned chunks, so allocating and freeing one is a list push or pop and
// the chain walks of the collector stay within few pages. Under the
// sanitizers every object is its own malloc block instead, so that a stale
// pointer is still caught on use.
#include "vm/alloc.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

// Memory for pool chunks and side-array blocks, carved in order out of
// regions aligned to the huge-page size and offered to the kernel for huge
// pages: one fault then maps 2 MB instead of 4 KB, and the chain walks of
// the collector miss the TLB far less. Nothing taken is ever given back.
namespace {
constexpr size_t kHuge = size_t{2} << 20;
constexpr size_t kRegion = 4 * kHuge;  // mapped at a time; pages fault in as used
char* page_bump = nullptr;
char* page_end = nullptr;
}  // namespace

void* pages_take(size_t n, size_t align) {
  n = (n + 4095) & ~size_t{4095};
  char* at = reinterpret_cast<char*>((reinterpret_cast<uintptr_t>(page_bump) + align - 1) &
                                     ~(uintptr_t{align} - 1));
  if (!page_bump || at > page_end || static_cast<size_t>(page_end - at) < n) {
    size_t want = n > kRegion ? (n + kHuge - 1) & ~(kHuge - 1) : kRegion;
    size_t len = want + kHuge;
    void* m = mmap(nullptr, len, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (m == MAP_FAILED) oom();
    uintptr_t lo = reinterpret_cast<uintptr_t>(m);
    uintptr_t a = (lo + kHuge - 1) & ~(kHuge - 1);
    if (a > lo) munmap(m, a - lo);
    if (lo + len > a + want) munmap(reinterpret_cast<void*>(a + want), lo + len - a - want);
#ifdef MADV_HUGEPAGE
    madvise(reinterpret_cast<void*>(a), want, MADV_HUGEPAGE);  // a hint; 4 KB pages otherwise
#endif
    // What is left of the old region stays unused: at most one chunk.
    at = reinterpret_cast<char*>(a);
    page_end = at + want;
  }
  page_bump = at + n;
  return at;
}

#ifndef QM_POOLS

void* obj_mem_zeroed(size_t size) { return py_xcalloc(1, size); }
void* obj_mem_raw(size_t size) { return py_xmalloc(size); }

void obj_mem_free(PyObj* o) {
#ifdef QM_SANITIZE
  // A stale pointer then reads garbage kinds and lengths at once, even
  // where the allocator's own poisoning does not reach.
  memset(static_cast<void*>(o), 0xDD, o->size);
#endif
  free(o);
}

#else

namespace {

// Bytes per chunk, also its alignment. The same as a side-array block, so
// that the two, carved from the same regions, never leave alignment gaps.
constexpr size_t kChunk = size_t{1} << 16;
static_assert(kChunk == kArrBlock);
constexpr size_t kGrain = kPoolGrain;
constexpr size_t kMaxSmall = kPoolMaxSmall;
constexpr size_t kHead = 64;  // chunk header, one cache line

using Chunk = PoolChunk;
static_assert(sizeof(Chunk) <= kHead);

// Chunk bases, sorted, for telling whether a word points into a pool.
uintptr_t* chunks = nullptr;
uint64_t nchunks = 0;
uint64_t chunkcap = 0;

// Objects above kMaxSmall: every one not yet known to be dead.
PyObj** large = nullptr;
uint64_t nlarge = 0;
uint64_t largecap = 0;

void new_chunk(PoolClass* sc, size_t slot) {
  static_assert(kHuge % kChunk == 0);
  void* mem = pages_take(kChunk, kChunk);
  if (nchunks == chunkcap) {
    uint64_t cap = chunkcap ? chunkcap * 2 : 64;
    chunks = static_cast<uintptr_t*>(py_xrealloc(chunks, cap * sizeof(uintptr_t)));
    chunkcap = cap;
  }
  uintptr_t base = reinterpret_cast<uintptr_t>(mem);
  uintptr_t* at = std::lower_bound(chunks, chunks + nchunks, base);
  memmove(at + 1, at, (chunks + nchunks - at) * sizeof(uintptr_t));
  *at = base;
  nchunks++;
  Chunk* c = static_cast<Chunk*>(mem);
  c->slot = static_cast<uint32_t>(slot);
  c->limit = base + kHead;
  sc->chunk = c;
  sc->bump = base + kHead;
  sc->end = base + kHead + (kChunk - kHead) / slot * slot;
}

void* large_alloc(size_t size, bool zero) {
  void* p = zero ? py_xcalloc(1, size) : py_xmalloc(size);
  if (nlarge == largecap) {
    uint64_t cap = largecap ? largecap * 2 : 1024;
    large = static_cast<PyObj**>(py_xrealloc(large, cap * sizeof(PyObj*)));
    largecap = cap;
  }
  large[nlarge++] = static_cast<PyObj*>(p);
  return p;
}

}  // namespace

PoolClass pool_classes[kPoolClasses];

__attribute__((noinline)) void* obj_mem_slow(size_t size, bool zero) {
  if (size > kMaxSmall || size == 0) return large_alloc(size, zero);
  size_t k = (size - 1) / kGrain;
  new_chunk(&pool_classes[k], (k + 1) * kGrain);
  void* p = pool_take(size);
  if (zero) memset(p, 0, size);
  return p;
}

void obj_mem_free_large(PyObj* o) { free(o); }

void obj_mem_match(const uintptr_t* cand, uint64_t n, void (*mark_fn)(PyObj*)) {
  // Pools: each candidate names at most one slot; the slot's object (if it
  // holds one) is kept when the word falls inside its requested size.
  uint64_t ci = 0;
  for (uint64_t i = 0; i < n; i++) {
    uintptr_t w = cand[i];
    uintptr_t base = w & ~(kChunk - 1);
    // Candidates ascend, so the chunk search only moves forward.
    while (ci < nchunks && chunks[ci] < base) ci++;
    if (ci == nchunks) break;
    if (chunks[ci] != base) continue;
    const Chunk* c = reinterpret_cast<const Chunk*>(base);
    if (w < base + kHead || w >= c->limit) continue;
    uintptr_t slot = base + kHead + (w - base - kHead) / c->slot * c->slot;
    PyObj* o = reinterpret_cast<PyObj*>(slot);
    if (o->size && w < slot + o->size) mark_fn(o);
  }
  // Large objects: the same range test and search as over the whole chain.
  if (n == 0) return;
  uintptr_t lowest = cand[0], highest = cand[n - 1];
  for (uint64_t i = 0; i < nlarge; i++) {
    PyObj* o = large[i];
    uintptr_t a = reinterpret_cast<uintptr_t>(o);
    uintptr_t e = a + o->size;
    if (lowest >= e || highest < a) continue;
    const uintptr_t* it = std::lower_bound(cand, cand + n, a);
    if (it != cand + n && *it < e) mark_fn(o);
  }
}

void obj_mem_prune_large() {
  uint64_t k = 0;
  for (uint64_t i = 0; i < nlarge; i++)
    if (large[i]->marked) large[k++] = large[i];
  nlarge = k;
}

#endif
