// Strings subsystem: Unicode case and class tables, code-point indexing with
// its offset cache, joining, the string and bytes methods and the three
// formatting front ends (format spec, str.format, printf-style %).
//
// The tables cover ASCII, Latin-1, Latin Extended-A, Latin Extended
// Additional, Greek, Cyrillic and a few CJK blocks; the regular-expression
// engine shares them.
#pragma once

#include <cstring>

#include "vm/vm.h"

// ---------------------------------------------------------------------------
// Unicode tables (unicode.cpp): one code point in, no allocation.
uint32_t uc_lower(uint32_t c);
uint32_t uc_upper(uint32_t c);
bool uc_isalpha(uint32_t c);
bool uc_isdigit(uint32_t c);
bool uc_isalnum(uint32_t c);
bool uc_isspace(uint32_t c);
bool uc_isupper(uint32_t c);
bool uc_islower(uint32_t c);

// ---------------------------------------------------------------------------
// Code-point indexing (strindex.cpp)

// Byte offset at which code point i of s starts; the byte length when i is at
// or beyond the code-point count. Code point k (k >= 1) starts at the k-th
// byte (counting from 0) that is not a continuation byte, the rule by which
// the code-point count is made, so offsets always agree with len().
uint64_t str_cp_offset(PyObj* s, uint64_t i);
// Code-point index of the byte offset off (the number of code points that
// start before it), through the same cache.
uint64_t str_cp_index(PyObj* s, uint64_t off);
// The items of iterable, all strings, joined with sep.
[[nodiscard]] PyObj* str_join(Vm* vm, PyObj* sep, PyObj* iterable);
// A new string or bytes object of len bytes (zeroed, NUL-terminated) whose
// code-point count is set by the caller once the bytes are written.
[[nodiscard]] PyObj* str_new_raw(Vm* vm, uint8_t kind, uint64_t len);
// A new string from the buffer's bytes with a known code-point count (pass
// UINT64_MAX to count); frees the buffer.
[[nodiscard]] PyObj* str_from_buf(Vm* vm, StrBuf* sb, uint64_t ncp);

// Byte-wise substring search over hay[0..n): first / last position of the
// needle, or -1. Linear in practice for every input (no quadratic rescans).
int64_t str_search_long(const char* hay, size_t n, const char* needle, size_t m);  // 2 <= m <= n
inline int64_t str_search(const char* hay, size_t n, const char* needle, size_t m) {
  if (m == 0) return 0;
  if (m > n) return -1;
  if (m == 1) {
    const void* r = memchr(hay, needle[0], n);
    return r ? static_cast<const char*>(r) - hay : -1;
  }
  return str_search_long(hay, n, needle, m);
}
int64_t str_rsearch(const char* hay, size_t n, const char* needle, size_t m);

// A needle prepared once for the repeated searches of count, replace and
// split: the same positions as str_search, without choosing the anchor byte
// again at every match.
struct StrFinder {
  const char* needle;
  size_t m;
  size_t anchor;  // index in the needle of the byte candidates are found by
};
void str_finder_init(StrFinder* f, const char* needle, size_t m);
int64_t str_finder_long(const StrFinder* f, const char* hay, size_t n);  // 2 <= m <= n
// The bytes of p[0..8) equal to b, as the high bit of each such byte (exact
// for every byte, so two masks can be combined).
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "byte masks read bytes in memory order");
inline uint64_t str_eq_bytes8(const char* p, char b) {
  const uint64_t ones = 0x0101010101010101ull, low7 = ones * 0x7F;
  uint64_t w;
  memcpy(&w, p, 8);
  uint64_t x = w ^ (ones * static_cast<unsigned char>(b));
  return ~(((x & low7) + low7) | x | low7);
}
inline int64_t str_finder_find(const StrFinder* f, const char* hay, size_t n) {
  size_t m = f->m;
  if (m == 0) return 0;
  if (m > n) return -1;
  const char* nd = f->needle;
  if (m == 1) {
    const void* r = memchr(hay, nd[0], n);
    return r ? static_cast<const char*>(r) - hay : -1;
  }
  if (n - m < 7) return str_finder_long(f, hay, n);
  // The first eight starts here, by their first and last bytes: the next
  // separator of a split is mostly among them.
  uint64_t z = str_eq_bytes8(hay, nd[0]) & str_eq_bytes8(hay + m - 1, nd[m - 1]);
  for (; z; z &= z - 1) {
    size_t at = static_cast<unsigned>(__builtin_ctzll(z)) >> 3;
    if (m <= 2 || memcmp(hay + at + 1, nd + 1, m - 2) == 0) return static_cast<int64_t>(at);
  }
  if (n - m == 7) return -1;  // those were all the starts
  int64_t r = str_finder_long(f, hay + 8, n - 8);
  return r < 0 ? -1 : r + 8;
}

// sb_put when the bytes fit the room left (the common case for the short
// pieces of formatting and repr), without the call.
inline void sb_add(StrBuf* sb, const char* bytes, size_t n) {
  if (sb->len + n < sb->cap) {
    if (n) memcpy(sb->data + sb->len, bytes, n);
    sb->len += n;
    sb->data[sb->len] = 0;
    return;
  }
  sb_put(sb, bytes, n);
}

// ---------------------------------------------------------------------------
// Methods (str_methods.cpp), registered for T_STR and T_BYTES by the
// built-ins with py_register_methods.
extern const MethodDef str_methods[];
extern const MethodDef bytes_methods[];

// ---------------------------------------------------------------------------
// Formatting (format.cpp)

// Result buffers of the front ends, kept between calls so that formatting a
// short text costs no buffer allocation. Calls nest (a __format__ or
// __str__ may format again), so they are taken and given back in stack
// order; deeper nesting falls back to a buffer of its own.
constexpr int kTextScratch = 4;
extern StrBuf text_scratch[kTextScratch];
extern int text_scratch_used;

struct TextScratch {
  StrBuf own = {};
  StrBuf* sb;
  TextScratch() {
    if (text_scratch_used < kTextScratch) {
      sb = &text_scratch[text_scratch_used++];
      sb->len = 0;
    } else {
      sb = &own;
    }
    sb_add(sb, "", 0);
  }
  TextScratch(const TextScratch&) = delete;
  TextScratch& operator=(const TextScratch&) = delete;
  ~TextScratch() {
    if (sb == &own) {
      sb_free(&own);
      return;
    }
    if (sb->cap > 65536) sb_free(sb);  // do not hold on to a big block
    text_scratch_used--;
  }
  // A new string of the text so far.
  PyObj* take(Vm* vm) {
    if (py_str_size_ok(vm, sb->len) < 0) return nullptr;
    PyObj* r = str_new_raw(vm, T_STR, sb->len);
    memcpy(AS_STR(r)->data, sb->data, sb->len);
    AS_STR(r)->ncp = utf8_count(sb->data, sb->len);
    return r;
  }
};


const int FMT_MAX_WIDTH = 10000;
const int FMT_MAX_PRECISION = 100;

struct FormatSpec {
  int32_t fill;       // fill code point, 32 by default
  uint8_t align;      // '<', '>', '=', '^' or 0
  uint8_t sign;       // '+', '-', ' ' or 0
  uint8_t alt;        // '#'
  uint8_t zero;       // '0' before the width
  uint8_t grouping;   // ',' or '_'
  int32_t width;      // code points, at most 10000; -1 when absent
  int32_t precision;  // at most 100; -1 when absent
  uint8_t type_char;  // type letter or 0
};

// The default format: blank fill, no width, no precision.
FormatSpec format_spec_default();
// Appends value formatted by a field's format text (what follows the colon);
// 0, or -1 with a pending exception.
[[nodiscard]] int format_into(Vm* vm, StrBuf* sb, PyObj* value, const char* spec, size_t spec_len);
// Appends what py_format(value, spec) would make (spec null for none): a
// field of an f-string written in place. 0, or -1 with a pending exception.
[[nodiscard]] int format_field_into(Vm* vm, StrBuf* sb, PyObj* value, PyObj* spec);
// Appends a bool, int or float formatted by parsed format options; 0 or -1.
[[nodiscard]] int format_num(Vm* vm, StrBuf* sb, PyObj* number, const FormatSpec* spec);
// Appends n copies of the UTF-8 encoding of code point cp.
void sb_fill(StrBuf* sb, uint32_t cp, uint64_t n);
// Appends len bytes of text padded to spec->width code points. sign_len bytes
// at the front stay before the padding for '=' alignment.
void pad_out(StrBuf* sb, const char* text, size_t len, const FormatSpec* spec, char default_align,
             size_t sign_len);
// The format method of strings.
[[nodiscard]] PyObj* str_format_method(Vm* vm, PyObj* tmpl, int32_t argc, PyObj** argv,
                                       PyObj* kwargs);
