// Code-point indexing of UTF-8 strings, with the small offset cache that
// keeps index-by-index walks over long non-ASCII strings linear; string
// subscription and slicing; joining; byte-wise substring search.
//
// Code point k >= 1 starts at the k-th byte (from 0) that is not a
// continuation byte (0x80..0xBF), code point 0 at byte 0. That is the rule by
// which ncp is counted, so for any text, valid UTF-8 or not, offsets found by
// scanning forwards, backwards or from a cached point all agree with len().
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "vm/alloc.h"
#include "vm/config.h"
#include "vm/objfill.h"
#include "vm/strings.h"

namespace {

const uint64_t SHORT_STRING = 64;  // at most this many bytes: scan, no cache
const int NCACHE = 8;

struct CacheEntry {
  PyObj* s;      // no reference: the collector clears entries of freed strings
  uint64_t idx;  // code-point index
  uint64_t off;  // byte offset at which that code point starts
};

CacheEntry scache[NCACHE];
unsigned scache_next;
unsigned scache_hot[2];  // entries used last, most recent first

inline bool is_cont(unsigned char b) { return (b & 0xC0) == 0x80; }

inline uint64_t load8(const unsigned char* p) {
  uint64_t w;
  memcpy(&w, p, 8);
  return w;
}
// Number of continuation bytes among the eight bytes of w. The marks sit
// one per byte, so a multiply sums them (the build has no popcount insn).
inline int cont8(uint64_t w) {
  uint64_t m = (w & ~(w << 1) & 0x8080808080808080ull) >> 7;
  return static_cast<int>((m * 0x0101010101010101ull) >> 56);
}

// Non-continuation bytes in d[a..b).
uint64_t count_lead(const unsigned char* d, uint64_t a, uint64_t b) {
  uint64_t n = 0;
  while (a + 8 <= b) {
    n += 8 - cont8(load8(d + a));
    a += 8;
  }
  for (; a < b; a++) n += !is_cont(d[a]);
  return n;
}

// Offset of the k-th (k >= 1) non-continuation byte at or after pos; len
// when there are fewer.
uint64_t nth_lead_fwd(const unsigned char* d, uint64_t len, uint64_t pos, uint64_t k) {
  // A step of a few code points (sequential indexing) ends within a few
  // bytes: scan them directly.
  if (k <= 2) {
    for (uint64_t stop = pos + 8 < len ? pos + 8 : len; pos < stop; pos++) {
      if (!is_cont(d[pos]) && --k == 0) return pos;
    }
  }
  while (pos + 8 <= len) {
    uint64_t nc = static_cast<uint64_t>(8 - cont8(load8(d + pos)));
    if (nc >= k) break;
    k -= nc;
    pos += 8;
  }
  for (; pos < len; pos++) {
    if (!is_cont(d[pos]) && --k == 0) return pos;
  }
  return len;
}

// Offset of the k-th (k >= 1) non-continuation byte before pos, going
// backwards; 0 when there are fewer.
uint64_t nth_lead_back(const unsigned char* d, uint64_t pos, uint64_t k) {
  if (k <= 2) {
    for (uint64_t stop = pos > 8 ? pos - 8 : 0; pos > stop;) {
      pos--;
      if (!is_cont(d[pos]) && --k == 0) return pos;
    }
  }
  while (pos >= 8) {
    uint64_t nc = static_cast<uint64_t>(8 - cont8(load8(d + pos - 8)));
    if (nc >= k) break;
    k -= nc;
    pos -= 8;
  }
  while (pos > 0) {
    pos--;
    if (!is_cont(d[pos]) && --k == 0) return pos;
  }
  return 0;
}

// Offset of code point idx + k, given that code point idx starts at off.
uint64_t step_fwd(const unsigned char* d, uint64_t len, uint64_t idx, uint64_t off, uint64_t k) {
  if (k == 0) return off;
  // Code point 0 may begin with stray continuation bytes; its own lead byte
  // (the first non-continuation byte) does not start a new code point.
  if (idx == 0 && off == 0) off = nth_lead_fwd(d, len, 0, 1);
  return nth_lead_fwd(d, len, off + 1, k);
}

// Offset of code point idx - k (k <= idx), given that idx starts at off.
uint64_t step_back(const unsigned char* d, uint64_t idx, uint64_t off, uint64_t k) {
  if (k >= idx) return 0;
  return nth_lead_back(d, off, k);
}

// End of the code point that starts at off.
inline uint64_t cp_end(const unsigned char* d, uint64_t len, uint64_t off) {
  if (off == 0)
    while (off < len && is_cont(d[off])) off++;  // stray bytes before the first lead
  if (off < len) off++;
  while (off < len && is_cont(d[off])) off++;
  return off;
}

int cache_put(PyObj* s, int used, uint64_t idx, uint64_t off) {
  if (used < 0) {
    used = static_cast<int>(scache_next);
    scache_next = (scache_next + 1) % NCACHE;
  }
  scache[used].s = s;
  scache[used].idx = idx;
  scache[used].off = off;
  return used;
}

PyObj* type_error_item(Vm* vm, uint64_t i, PyObj* item) {
  return py_raise(vm, exc_TypeError, "sequence item %llu: expected str instance, %s found",
                  static_cast<unsigned long long>(i), py_typename(item));
}

}  // namespace

void str_cache_forget(PyObj* s) {
  // Only long non-ASCII strings ever enter the cache.
  const PyStr* p = AS_STR(s);
  if (p->len <= SHORT_STRING || p->len == p->ncp) return;
  for (CacheEntry& e : scache)
    if (e.s == s) e.s = nullptr;
}

namespace {

// The general lookup of str_cp_offset for a long non-ASCII string and
// 0 < i < ncp: nearest known points, then a scan, then the cache update.
__attribute__((noinline)) uint64_t cp_offset_slow(PyObj* s, uint64_t i) {
  PyStr* p = AS_STR(s);
  const unsigned char* d = reinterpret_cast<const unsigned char*>(p->data);
  uint64_t lo_i = 0, lo_o = 0, hi_i = p->ncp, hi_o = p->len;
  int lo_e = -1, first_e = -1;
  for (int k = 0; k < NCACHE; k++) {
    const CacheEntry& e = scache[k];
    if (e.s != s) continue;
    if (first_e < 0) first_e = k;
    if (e.idx <= i) {
      if (e.idx >= lo_i) {
        lo_i = e.idx;
        lo_o = e.off;
        lo_e = k;
      }
    } else if (e.idx < hi_i) {
      hi_i = e.idx;
      hi_o = e.off;
    }
  }
  uint64_t r = (hi_i - i < i - lo_i) ? step_back(d, hi_i, hi_o, hi_i - i)
                                     : step_fwd(d, p->len, lo_i, lo_o, i - lo_i);
  unsigned used = static_cast<unsigned>(cache_put(s, lo_e >= 0 ? lo_e : first_e, i, r));
  if (used != scache_hot[0]) {
    scache_hot[1] = scache_hot[0];
    scache_hot[0] = used;
  }
  return r;
}

__attribute__((always_inline)) inline uint64_t cp_offset_cached(PyObj* s, uint64_t i);

// The checking modes: a scan from the start, and with cache checks the
// cached answer against it.
__attribute__((noinline)) uint64_t cp_offset_checked(PyObj* s, uint64_t i) {
  PyStr* p = AS_STR(s);
  const unsigned char* d = reinterpret_cast<const unsigned char*>(p->data);
  uint64_t general = step_fwd(d, p->len, 0, 0, i);
  if (no_shortcuts()) return general;
  uint64_t cached = cp_offset_cached(s, i);
  if (cached != general)
    cache_mismatch("string offset cache", "code-point offset", reinterpret_cast<void*>(cached),
                   reinterpret_cast<void*>(general));
  return cached;
}

// str_cp_offset, inlined into the indexing below.
__attribute__((always_inline)) inline uint64_t cp_offset(PyObj* s, uint64_t i) {
  PyStr* p = AS_STR(s);
  if (p->len == p->ncp) return i < p->len ? i : p->len;
  if (i >= p->ncp) return p->len;
  if (i == 0) return 0;
  const unsigned char* d = reinterpret_cast<const unsigned char*>(p->data);
  if (p->len <= SHORT_STRING) return step_fwd(d, p->len, 0, 0, i);
  if (__builtin_expect(qm_check_mode, 0)) return cp_offset_checked(s, i);
  return cp_offset_cached(s, i);
}

// A long non-ASCII string and 0 < i < ncp.
__attribute__((always_inline)) inline uint64_t cp_offset_cached(PyObj* s, uint64_t i) {
  PyStr* p = AS_STR(s);
  const unsigned char* d = reinterpret_cast<const unsigned char*>(p->data);
  // A few code points from one of the two entries used last (a walk, or two
  // strings walked in turns): scan the bytes between directly. Entries never
  // hold index 0, so every entry offset is a lead byte.
  for (int t = 0; t < 2; t++) {
    CacheEntry& h = scache[scache_hot[t]];
    if (h.s != s) continue;
    uint64_t pos = h.off;
    if (h.idx <= i && i - h.idx <= 8) {
      uint64_t k = i - h.idx;
      while (k) {
        pos++;
        if (!is_cont(d[pos])) k--;  // i < ncp: a lead byte lies ahead
      }
    } else if (h.idx > i && h.idx - i <= 8) {
      uint64_t k = h.idx - i;
      while (k) {
        pos--;
        if (!is_cont(d[pos])) k--;  // i >= 1: a lead byte lies behind
      }
    } else {
      continue;
    }
    h.idx = i;
    h.off = pos;
    if (t) std::swap(scache_hot[0], scache_hot[1]);
    return pos;
  }
  return cp_offset_slow(s, i);
}

}  // namespace

uint64_t str_cp_offset(PyObj* s, uint64_t i) { return cp_offset(s, i); }

uint64_t str_cp_index(PyObj* s, uint64_t off) {
  PyStr* p = AS_STR(s);
  if (off >= p->len) return p->ncp;
  if (p->len == p->ncp) return off;
  const unsigned char* d = reinterpret_cast<const unsigned char*>(p->data);
  if (p->len <= SHORT_STRING || no_shortcuts()) return count_lead(d, 0, off);

  // Nearest known point by byte distance.
  uint64_t best_i = 0, best_o = 0, dist = off;
  int used = -1, first_e = -1;
  if (p->len - off < dist) {
    best_i = p->ncp;
    best_o = p->len;
    dist = p->len - off;
  }
  for (int k = 0; k < NCACHE; k++) {
    const CacheEntry& e = scache[k];
    if (e.s != s) continue;
    if (first_e < 0) first_e = k;
    uint64_t dk = e.off <= off ? off - e.off : e.off - off;
    if (dk < dist) {
      dist = dk;
      best_i = e.idx;
      best_o = e.off;
      used = k;
    }
  }
  uint64_t r =
      best_o <= off ? best_i + count_lead(d, best_o, off) : best_i - count_lead(d, off, best_o);
  // Only true code-point starts may serve later lookups as known points (the
  // first lead byte is not one when stray bytes come before it).
  if (r > 0 && !is_cont(d[off])) cache_put(s, used >= 0 ? used : first_e, r, off);
  if (check_caches() && r != count_lead(d, 0, off))
    cache_mismatch("string offset cache", "code-point index", reinterpret_cast<void*>(r),
                   reinterpret_cast<void*>(count_lead(d, 0, off)));
  return r;
}

// ---------------------------------------------------------------------------
// Making strings

// The steps of py_alloc, except that the text is not zero-filled first: every
// caller writes all len bytes, so clearing them would only cost a pass over
// memory (the dominant cost for long results).
PyObj* str_new_raw(Vm* vm, uint8_t kind, uint64_t len) {
  if (len > SIZE_MAX - offsetof(PyStr, data) - 1) oom();
  size_t size = offsetof(PyStr, data) + static_cast<size_t>(len) + 1;
  PyObj* o = static_cast<PyObj*>(obj_mem_raw(size));
  memset(o, 0, offsetof(PyStr, data));
  o->kind = kind;
  o->size = size > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(size);
  obj_link(vm, o);
  AS_STR(o)->len = len;
  AS_STR(o)->data[len] = 0;
  return o;
}

PyObj* str_from_buf(Vm* vm, StrBuf* sb, uint64_t ncp) {
  if (sb->len > kStrBytesLimit) {
    sb_free(sb);
    return py_raise(vm, exc_MemoryError, "string too large");
  }
  PyObj* o = str_new_raw(vm, T_STR, sb->len);
  if (sb->len) memcpy(AS_STR(o)->data, sb->data, sb->len);
  AS_STR(o)->ncp = ncp != UINT64_MAX ? ncp : utf8_count(AS_STR(o)->data, sb->len);
  sb_free(sb);
  return o;
}

// ---------------------------------------------------------------------------
// Subscription

namespace {

// Slicing, kept out of str_getitem so that single-character indexing runs
// with a small frame.
__attribute__((noinline)) PyObj* str_slice(Vm* vm, PyObj* s, PyObj* key) {
  PyStr* p = AS_STR(s);
  const unsigned char* d = reinterpret_cast<const unsigned char*>(p->data);
  int64_t n = static_cast<int64_t>(p->ncp);
  int64_t start, stop, step, count;
  if (slice_indices(vm, key, n, &start, &stop, &step, &count) < 0) return nullptr;
  if (count <= 0) return str_new_raw(vm, T_STR, 0);
  if (step == 1) {
    uint64_t a = str_cp_offset(s, static_cast<uint64_t>(start));
    // A short slice ends a few code points further on: step there from
    // its start rather than through the cache.
    uint64_t b =
        p->len != p->ncp && count <= 16
            ? step_fwd(d, p->len, static_cast<uint64_t>(start), a, static_cast<uint64_t>(count))
            : str_cp_offset(s, static_cast<uint64_t>(start + count));
    PyObj* r = str_new_raw(vm, T_STR, b - a);
    memcpy(AS_STR(r)->data, p->data + a, b - a);
    AS_STR(r)->ncp = static_cast<uint64_t>(count);
    return r;
  }
  StrBuf sb = {};
  if (p->len == p->ncp) {
    // ASCII: indices are offsets.
    PyObj* r = str_new_raw(vm, T_STR, static_cast<uint64_t>(count));
    char* o = AS_STR(r)->data;
    for (int64_t k = 0; k < count; k++) o[k] = p->data[start + k * step];
    AS_STR(r)->ncp = static_cast<uint64_t>(count);
    return r;
  }
  // Walk from the first selected code point by |step| each time.
  uint64_t idx = static_cast<uint64_t>(start);
  uint64_t off = str_cp_offset(s, idx);
  uint64_t mag = step > 0 ? static_cast<uint64_t>(step) : 0 - static_cast<uint64_t>(step);
  for (int64_t k = 0;; k++) {
    uint64_t e = cp_end(d, p->len, off);
    sb_put(&sb, p->data + off, e - off);
    if (k + 1 == count) break;
    if (step > 0) {
      off = step_fwd(d, p->len, idx, off, mag);
      idx += mag;
    } else {
      off = step_back(d, idx, off, mag);
      idx -= mag;
    }
  }
  return str_from_buf(vm, &sb, static_cast<uint64_t>(count));
}

}  // namespace

PyObj* str_getitem(Vm* vm, PyObj* s, PyObj* key) {
  if (key->kind == T_SLICE) return str_slice(vm, s, key);
  PyStr* p = AS_STR(s);
  const unsigned char* d = reinterpret_cast<const unsigned char*>(p->data);
  int64_t n = static_cast<int64_t>(p->ncp);
  int64_t i;
  if (key->kind == T_INT) {
    i = AS_INT(key)->v;
    if (i < 0) i += n;
    if (i < 0 || i >= n) return py_raise(vm, exc_IndexError, "string index out of range");
  } else if (seq_index(vm, key, n, &i) < 0) {
    if (py_exc_matches(vm, exc_IndexError))
      py_raise(vm, exc_IndexError, "string index out of range");
    return nullptr;
  }
  if (p->len == p->ncp) {
    PyObj* r = str_new_raw(vm, T_STR, 1);
    AS_STR(r)->data[0] = p->data[i];
    AS_STR(r)->ncp = 1;
    return r;
  }
  uint64_t a = cp_offset(s, static_cast<uint64_t>(i));
  uint64_t b = cp_end(d, p->len, a);
  PyObj* r = str_new_raw(vm, T_STR, b - a);
  char* o = AS_STR(r)->data;
  switch (b - a) {  // the lengths of well-formed code points, copied inline
    case 1: o[0] = p->data[a]; break;
    case 2: memcpy(o, p->data + a, 2); break;
    case 3: memcpy(o, p->data + a, 3); break;
    case 4: memcpy(o, p->data + a, 4); break;
    default: memcpy(o, p->data + a, b - a); break;
  }
  AS_STR(r)->ncp = 1;
  return r;
}

// ---------------------------------------------------------------------------
// Joining

PyObj* str_join(Vm* vm, PyObj* sep, PyObj* iterable) {
  PyObj* const* items;
  uint64_t n;
  PyObj* list = nullptr;
  if (iterable->kind == T_LIST) {
    items = AS_LIST(iterable)->items;
    n = AS_LIST(iterable)->len;
  } else if (iterable->kind == T_TUPLE) {
    items = AS_TUPLE(iterable)->items;
    n = AS_TUPLE(iterable)->len;
  } else {
    list = py_to_list(vm, iterable);
    if (!list) return nullptr;
    items = AS_LIST(list)->items;
    n = AS_LIST(list)->len;
  }
  if (n == 0) return str_new_raw(vm, T_STR, 0);
  uint64_t slen = AS_STR(sep)->len, total = 0, ncp = 0;
  for (uint64_t k = 0; k < n; k++) {
    if (items[k]->kind != T_STR) return type_error_item(vm, k, items[k]);
    total += AS_STR(items[k])->len;
    ncp += AS_STR(items[k])->ncp;
  }
  if (total > kStrBytesLimit || (slen && n - 1 > (kStrBytesLimit - total) / slen))
    return py_raise(vm, exc_MemoryError, "string too large");
  total += slen * (n - 1);
  ncp += AS_STR(sep)->ncp * (n - 1);
  // No script code runs past this point, so the item array stays put.
  PyObj* r = str_new_raw(vm, T_STR, total);
  char* o = AS_STR(r)->data;
  for (uint64_t k = 0; k < n; k++) {
    if (k && slen) {
      memcpy(o, AS_STR(sep)->data, slen);
      o += slen;
    }
    uint64_t l = AS_STR(items[k])->len;
    memcpy(o, AS_STR(items[k])->data, l);
    o += l;
  }
  AS_STR(r)->ncp = ncp;
  (void)list;
  return r;
}

// ---------------------------------------------------------------------------
// Search

namespace {

// The needle byte to look for with memchr: the first or the last, whichever
// the needle itself holds fewer times (a repeated byte is likely a common one).
size_t anchor_of(const char* needle, size_t m) {
  size_t nf = 0, nl = 0;
  for (size_t k = 0; k < m; k++) {
    nf += needle[k] == needle[0];
    nl += needle[k] == needle[m - 1];
  }
  return nf < nl ? 0 : m - 1;
}

// memcmp(a, b, m) == 0, without the call for the short needles of
// splitting and replacing.
inline bool same_bytes(const char* a, const char* b, size_t m) {
  if (m <= 8) {
    for (size_t k = 0; k < m; k++)
      if (a[k] != b[k]) return false;
    return true;
  }
  return memcmp(a, b, m) == 0;
}

}  // namespace

void str_finder_init(StrFinder* f, const char* needle, size_t m) {
  f->needle = needle;
  f->m = m;
  f->anchor = m >= 2 ? anchor_of(needle, m) : 0;
}

int64_t str_finder_long(const StrFinder* f, const char* hay, size_t n) {
  // Eight starts at a time are candidates when both their first and their
  // last byte match the needle's (a common first byte alone would make
  // nearly every word a candidate); each candidate is checked in place.
  // After a run of starts without one, memchr skips ahead to the next
  // anchor byte: it runs far faster over long gaps. When the candidates
  // cost more than the text they pass over (repetitive text), the rest
  // goes to memmem, which is linear, so the whole search stays linear.
  const char* needle = f->needle;
  const size_t m = f->m, j = f->anchor;
  const char first = needle[0], lastb = needle[m - 1], ab = needle[j];
  const size_t last = n - m;  // the last start
  size_t p = 0, work = 0, idle = 0;
  while (p <= last) {
    if (p + 8 <= last + 1) {
      uint64_t z = str_eq_bytes8(hay + p, first) & str_eq_bytes8(hay + p + m - 1, lastb);
      if (z) idle = 0;
      while (z) {
        size_t at = p + (static_cast<unsigned>(__builtin_ctzll(z)) >> 3);
        if (same_bytes(hay + at, needle, m)) return static_cast<int64_t>(at);
        work += m;
        z &= z - 1;
      }
      p += 8;
      if (work > 2 * p + 64) {
        const void* r = memmem(hay + p, n - p, needle, m);
        return r ? static_cast<const char*>(r) - hay : -1;
      }
      if (++idle < 4) continue;
      idle = 0;
      // The next start whose anchor byte matches.
      if (p > last) return -1;
      const char* c = static_cast<const char*>(memchr(hay + p + j, ab, last - p + 1));
      if (!c) return -1;
      p = static_cast<size_t>(c - hay) - j;
      continue;
    }
    // The last few starts one by one.
    if (hay[p] == first && hay[p + m - 1] == lastb && same_bytes(hay + p, needle, m))
      return static_cast<int64_t>(p);
    p++;
  }
  return -1;
}

int64_t str_search_long(const char* hay, size_t n, const char* needle, size_t m) {
  StrFinder f;
  str_finder_init(&f, needle, m);
  return str_finder_long(&f, hay, n);
}

namespace {

// Last occurrence by KMP over the reversed texts: linear in every case.
int64_t rsearch_kmp(const unsigned char* h, size_t n, const unsigned char* nd, size_t m) {
  size_t stack_fail[256];
  size_t* fail = m <= 256 ? stack_fail : static_cast<size_t*>(py_xmalloc(m * sizeof(size_t)));
  // rn[j] = nd[m - 1 - j]
  fail[0] = 0;
  for (size_t j = 1, k = 0; j < m; j++) {
    while (k && nd[m - 1 - j] != nd[m - 1 - k]) k = fail[k - 1];
    if (nd[m - 1 - j] == nd[m - 1 - k]) k++;
    fail[j] = k;
  }
  int64_t found = -1;
  for (size_t q = 0, k = 0; q < n; q++) {
    unsigned char c = h[n - 1 - q];
    while (k && c != nd[m - 1 - k]) k = fail[k - 1];
    if (c == nd[m - 1 - k]) k++;
    if (k == m) {
      found = static_cast<int64_t>(n - 1 - q);
      break;
    }
  }
  if (fail != stack_fail) free(fail);
  return found;
}

}  // namespace

int64_t str_rsearch(const char* hay, size_t n, const char* needle, size_t m) {
  if (m == 0) return static_cast<int64_t>(n);
  if (m > n) return -1;
  if (m == 1) {
    const void* r = memrchr(hay, needle[0], n);
    return r ? static_cast<const char*>(r) - hay : -1;
  }
  // Candidates by one needle byte, checked in place; when the candidates
  // cost more than the text they pass over (repetitive text), finish with
  // the linear search.
  size_t j = anchor_of(needle, m);
  const char ab = needle[j];
  size_t top = n - m + j + 1, end = top;  // the anchor byte lies in [j, end)
  size_t work = 0;
  while (end > j) {
    const char* c = static_cast<const char*>(memrchr(hay + j, ab, end - j));
    if (!c) return -1;
    size_t at = static_cast<size_t>(c - hay);
    if (same_bytes(c - j, needle, m)) return static_cast<int64_t>(at - j);
    work += m;
    end = at;
    if (work > 2 * (top - end) + 64) {
      // Starts below end - j remain.
      return rsearch_kmp(reinterpret_cast<const unsigned char*>(hay), end - j + m - 1,
                         reinterpret_cast<const unsigned char*>(needle), m);
    }
  }
  return -1;
}
