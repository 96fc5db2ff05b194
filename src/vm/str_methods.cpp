// Methods of str and bytes. Each receives its receiver as the bound datum.
//
// Indices, widths, classes and case work on code points; searching and
// splitting compare bytes, which is exact for UTF-8. Results are built in
// one buffer (or one exactly sized string) and made into a string once.
#include <cstdlib>
#include <cstring>

#include "vm/builtins.h"
#include "vm/strings.h"

namespace {

// Implements the methods that scripts call on str and bytes, as functions of one shape (vm,
// receiver, argc, argv, kw) which the two tables at the end tie to their script names. Many are
// thin wrappers that pass a direction or mode to a shared worker such as do_strip, map_case,
// findish or do_split. Strings hold UTF-8 with the byte count in len and the code point count in
// ncp, so code that fills a string from str_new_raw must set ncp to match. range_args turns script
// indices into byte offsets, and findish turns a match back into an index. Failures raise through
// py_raise and come back as null, or as -1 from the argument helpers.
inline bool is_cont(unsigned char b) { return (b & 0xC0) == 0x80; }

// A missing argument gives null, which is distinct from a None that was passed; callers with
// optional arguments test for both.
inline PyObj* arg(int32_t argc, PyObj** argv, int i) { return i < argc ? argv[i] : nullptr; }

// One code point of well-formed UTF-8 at p (before e); an ill-formed
// sequence yields U+FFFD and one byte, so its bytes can be copied unchanged.
inline size_t dec(const unsigned char* p, const unsigned char* e, uint32_t* c) {
  // Needs p < e. The lead byte fixes the length, and avail keeps the reads of the following bytes
  // inside the text. C0 and C1 are no valid leads, as they could only begin over-long forms, and
  // those from F5 on would exceed U+10FFFF. Example: C3 A9 gives 3 << 6 | 0x29 = 0xE9.
  unsigned b = p[0];
  if (b < 0x80) {
    *c = b;
    return 1;
  }
  size_t avail = static_cast<size_t>(e - p);
  if (b >= 0xC2 && b <= 0xDF) {
    if (avail >= 2 && is_cont(p[1])) {
      *c = (b & 0x1F) << 6 | (p[1] & 0x3F);
      return 2;
    }
  } else if (b >= 0xE0 && b <= 0xEF) {
    if (avail >= 3 && is_cont(p[1]) && is_cont(p[2])) {
      *c = (b & 0x0F) << 12 | (p[1] & 0x3F) << 6 | (p[2] & 0x3F);
      return 3;
    }
  } else if (b >= 0xF0 && b <= 0xF4) {
    if (avail >= 4 && is_cont(p[1]) && is_cont(p[2]) && is_cont(p[3])) {
      *c = (b & 0x07) << 18 | (p[1] & 0x3F) << 12 | (p[2] & 0x3F) << 6 | (p[3] & 0x3F);
      return 4;
    }
  }
  *c = 0xFFFD;
  // Consuming one byte even on failure is what guarantees that the loops built on dec come to an
  // end.
  return 1;
}

// The code point that ends at e (after lo): its start and value. A tail
// that is not one whole sequence is a single U+FFFD byte.
inline const unsigned char* dec_back(const unsigned char* lo, const unsigned char* e, uint32_t* c) {
  const unsigned char* q = e - 1;
  int k = 0;
  // Needs e > lo. A sequence has at most three continuation bytes, so the walk back stops after
  // three.
  while (q > lo && is_cont(*q) && k < 3) {
    q--;
    k++;
  }
  // The forward decode must end exactly at e. For C3 A9 A9 the walk reaches C3, but dec takes two
  // bytes, not three, so the last A9 stands alone; the next call then finds C3 A9 whole, the same
  // pieces as a forward walk.
  if (dec(q, e, c) == static_cast<size_t>(e - q)) return q;
  *c = 0xFFFD;
  return e - 1;
}

// Unsigned bytes, because plain char may be signed and then tests such as < 0x80 would hold for
// non-ASCII bytes.
inline const unsigned char* ubytes(PyObj* s) {
  return reinterpret_cast<const unsigned char*>(AS_STR(s)->data);
}

// A non-ASCII code point takes two or more bytes, so the two counts agree only when there is none.
// This costs no scan.
inline bool is_ascii(PyObj* s) { return AS_STR(s)->len == AS_STR(s)->ncp; }

// New string of the bytes [a, b) of s.
PyObj* sub(Vm* vm, PyObj* s, uint64_t a, uint64_t b) {
  // Needs a <= b <= len, with both offsets on code point boundaries. It makes a new string even
  // for the full range, so callers that can return s itself check for that first.
  PyObj* r = str_new_raw(vm, T_STR, b - a);
  memcpy(AS_STR(r)->data, AS_STR(s)->data + a, b - a);
  AS_STR(r)->ncp = is_ascii(s) ? b - a : utf8_count(AS_STR(r)->data, b - a);
  return r;
}

PyObj* empty_str(Vm* vm) { return str_new_raw(vm, T_STR, 0); }

// Entries after 32 are not listed and are therefore zero. The index must be below 128.
const unsigned char ascii_space[128] = {
    0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 0, 0,  // 9..13
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1,  // 28..31
    1,                                               // 32
};

// The code point at p is whitespace; *n gets its length.
inline bool space_at(const unsigned char* p, const unsigned char* e, size_t* n) {
  // Needs p < e. The length is set for a non-space too, since split_ws uses it to step over the
  // characters of a word.
  if (*p < 0x80) {
    *n = 1;
    return ascii_space[*p];
  }
  uint32_t c;
  *n = dec(p, e, &c);
  return uc_isspace(c);
}

// Whether the code point that ends at d + e (not before d + lo) is
// whitespace; *start gets its offset.
inline bool space_before(const unsigned char* d, uint64_t lo, uint64_t e, uint64_t* start) {
  // Needs e > lo. As in space_at, the offset is set whatever the answer, so that split_ws can walk
  // back through a word.
  if (d[e - 1] < 0x80) {
    *start = e - 1;
    return ascii_space[d[e - 1]];
  }
  uint32_t c;
  *start = static_cast<uint64_t>(dec_back(d + lo, d + e, &c) - d);
  return uc_isspace(c);
}

// ---------------------------------------------------------------------------
// Start and end arguments, in code points, converted to byte offsets.

struct Range {
  uint64_t cs, ce;  // code points
  uint64_t bs, be;  // bytes
  // Kept apart from an empty range because the two differ for an empty needle: "abc".find("", 3)
  // is 3, but with start 4 it is -1.
  bool valid;       // false when start lies after end
};

int range_args(Vm* vm, PyObj* s, PyObj* start, PyObj* end, Range* r) {
  int64_t n = static_cast<int64_t>(AS_STR(s)->ncp);
  int64_t a = 0, b = n;
  if (start && start != py_None) {
    if (!is_intlike(start)) {
      py_raise(vm, exc_TypeError, "slice indices must be integers");
      return -1;
    }
    a = AS_INT(start)->v;
    // Negative indices count from the end and stop at 0: with n = 5, -2 becomes 3 and -9 becomes
    // 0. A start beyond n is not clamped; it ends up greater than b and so makes the range
    // invalid.
    if (a < 0) a = a < -n ? 0 : a + n;
  }
  if (end && end != py_None) {
    if (!is_intlike(end)) {
      py_raise(vm, exc_TypeError, "slice indices must be integers");
      return -1;
    }
    b = AS_INT(end)->v;
    if (b < 0) b = b < -n ? 0 : b + n;
    if (b > n) b = n;
  }
  r->valid = a <= b;
  // An invalid range collapses to an empty one at b, so the offsets computed below stay within the
  // string.
  if (!r->valid) a = b;
  r->cs = static_cast<uint64_t>(a);
  r->ce = static_cast<uint64_t>(b);
  r->bs = str_cp_offset(s, r->cs);
  // Finding a byte offset may mean walking the text, so an empty range reuses the first one.
  r->be = r->ce == r->cs ? r->bs : str_cp_offset(s, r->ce);
  return 0;
}

// ---------------------------------------------------------------------------
// Stripping

// The set of code points to strip: whitespace, or the code points of a
// string (an ASCII bitmap, plus a sorted list for the others).
struct CharSet {
  bool space;
  // Bit c & 63 of word c >> 6 stands for ASCII character c: 'a' is 97, so word 1, bit 33.
  uint64_t ascii[2];
  // Sorted, possibly with duplicates. It points to small or to a heap block, so a CharSet must not
  // be copied: the copy's pointer would still refer to the first one's array.
  uint32_t* wide;
  size_t nwide;
  uint32_t small[16];
};

void set_free(CharSet* cs) {
  // small is part of the struct and must not be passed to free; in the whitespace case wide is
  // null and nothing is done.
  if (cs->wide && cs->wide != cs->small) free(cs->wide);
}

int cmp_u32(const void* a, const void* b) {
  uint32_t x = *static_cast<const uint32_t*>(a), y = *static_cast<const uint32_t*>(b);
  // A comparison rather than a subtraction, because the difference of two unsigned 32-bit values
  // need not fit an int.
  return x < y ? -1 : x > y;
}

void set_build(CharSet* cs, PyObj* chars) {
  memset(cs, 0, sizeof *cs);
  const unsigned char* p = ubytes(chars);
  const unsigned char* e = p + AS_STR(chars)->len;
  uint64_t ncp = AS_STR(chars)->ncp;
  // Up to 16 code points use the array in the struct; beyond that the block holds ncp + 1 entries,
  // which is the cap set on the next line.
  cs->wide = ncp <= 16 ? cs->small : static_cast<uint32_t*>(py_xmalloc(ncp * sizeof(uint32_t) + 4));
  size_t cap = ncp <= 16 ? 16 : ncp + 1;
  while (p < e) {
    uint32_t c;
    p += dec(p, e, &c);
    if (c < 128) {
      // The cap test keeps writes inside the array even if decoding should give more pieces than
      // ncp counts.
      cs->ascii[c >> 6] |= 1ull << (c & 63);
    } else if (cs->nwide < cap) {
      cs->wide[cs->nwide++] = c;
    }
  }
  // set_has_cp does a binary search, so the order is required.
  if (cs->nwide > 1) qsort(cs->wide, cs->nwide, sizeof(uint32_t), cmp_u32);
}

inline bool set_has_cp(const CharSet* cs, uint32_t c) {
  if (cs->space) return c < 128 ? ascii_space[c] != 0 : uc_isspace(c);
  if (c < 128) return (cs->ascii[c >> 6] >> (c & 63)) & 1;
  // The search ends with lo at the first entry not below c, so duplicates do no harm and an empty
  // list gives false.
  size_t lo = 0, hi = cs->nwide;
  while (lo < hi) {
    size_t mid = (lo + hi) / 2;
    if (cs->wide[mid] < c)
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo < cs->nwide && cs->wide[lo] == c;
}

PyObj* do_strip(Vm* vm, PyObj* s, int32_t argc, PyObj** argv, bool left, bool right) {
  PyObj* chars = arg(argc, argv, 0);
  CharSet cs;
  if (!chars || chars == py_None) {
    cs.space = true;  // the other fields are not read for whitespace
    cs.wide = nullptr;
  } else if (chars->kind == T_STR) {
    set_build(&cs, chars);
  } else {
    return py_raise(vm, exc_TypeError, "strip arg must be None or str");
  }
  const unsigned char* d = ubytes(s);
  const unsigned char* p = d;
  const unsigned char* e = d + AS_STR(s)->len;
  // The left side goes first and the right side stops at p, so text made up wholly of stripped
  // characters ends with p == e and an empty result.
  if (left) {
    while (p < e) {
      uint32_t c;
      size_t n;
      if (*p < 0x80) {
        c = *p;
        n = 1;
      } else {
        n = dec(p, e, &c);
      }
      if (!set_has_cp(&cs, c)) break;
      p += n;
    }
  }
  if (right) {
    while (e > p) {
      uint32_t c;
      const unsigned char* q;
      if (e[-1] < 0x80) {
        c = e[-1];
        q = e - 1;
      } else {
        // With p as the lower bound, the backward decode does not reach into what the left side
        // already removed.
        q = dec_back(p, e, &c);
      }
      if (!set_has_cp(&cs, c)) break;
      e = q;
    }
  }
  set_free(&cs);
  // Nothing was stripped, and as strings are immutable the receiver itself can be the result.
  if (p == d && e == d + AS_STR(s)->len) return s;
  return sub(vm, s, static_cast<uint64_t>(p - d), static_cast<uint64_t>(e - d));
}

PyObj* m_strip(Vm* vm, PyObj* s, int32_t argc, PyObj** argv, PyObj* kw) {
  return do_strip(vm, s, argc, argv, true, true);
}
PyObj* m_lstrip(Vm* vm, PyObj* s, int32_t argc, PyObj** argv, PyObj* kw) {
  return do_strip(vm, s, argc, argv, true, false);
}
PyObj* m_rstrip(Vm* vm, PyObj* s, int32_t argc, PyObj** argv, PyObj* kw) {
  return do_strip(vm, s, argc, argv, false, true);
}

// ---------------------------------------------------------------------------
// Case mapping

enum CaseMode { CM_LOWER, CM_UPPER, CM_CAPITALIZE, CM_TITLE, CM_SWAPCASE };

// One unsigned comparison covers both ends of the range: for '@', one below 'A', the difference -1
// wraps to a huge value and fails the test.
inline bool ascii_is_upper(unsigned char c) { return static_cast<unsigned>(c - 'A') < 26u; }
inline bool ascii_is_lower(unsigned char c) { return static_cast<unsigned>(c - 'a') < 26u; }
inline unsigned char ascii_lower(unsigned char c) { return ascii_is_upper(c) ? c + 32 : c; }
inline unsigned char ascii_upper(unsigned char c) { return ascii_is_lower(c) ? c - 32 : c; }
// Setting bit 32 folds upper case onto lower case. The neighbours stay outside: '@' becomes '`'
// and '[' becomes '{'.
inline bool ascii_alpha(unsigned char c) { return ascii_is_lower(c | 32); }

// One code point other than the two-letter upper case of U+00DF.
[[gnu::always_inline]] inline uint32_t case_map(CaseMode mode, uint32_t c, bool first,
                                                bool* prev_letter) {
  switch (mode) {
    case CM_LOWER: return uc_lower(c);
    case CM_UPPER: return uc_upper(c);
    case CM_CAPITALIZE: return first ? uc_upper(c) : uc_lower(c);
    case CM_TITLE: {
      // Title case depends on the preceding character alone: a letter after a letter is lowered,
      // otherwise raised. prev_letter has to be carried from call to call.
      uint32_t m = *prev_letter ? uc_lower(c) : uc_upper(c);
      *prev_letter = uc_isalpha(c);
      return m;
    }
    default: {
      // Swapcase: if lowering changes the character it was upper case, and otherwise it is raised,
      // which leaves uncased characters alone.
      uint32_t l = uc_lower(c);
      return l != c ? l : uc_upper(c);
    }
  }
}

// Maps code point by code point, handing each piece of the result to emit
// (which returns false to stop); returns how many code points were added.
template <typename Emit>
uint64_t case_walk(const unsigned char* d, uint64_t len, CaseMode mode, Emit emit) {
  const unsigned char* p = d;
  const unsigned char* e = d + len;
  uint64_t extra = 0;
  bool prev_letter = false, first = true;
  while (p < e) {
    uint32_t c;
    size_t n = dec(p, e, &c);
    // One code point becomes two, hence the extra count. case_map returns a single code point and
    // could not express it.
    if (mode == CM_UPPER && c == 223) {
      if (!emit("SS", 2)) return extra;
      extra++;
      p += n;
      continue;
    }
    uint32_t m = case_map(mode, c, first, &prev_letter);
    first = false;
    bool ok;
    // Unchanged characters are copied from the source instead of being encoded again, so
    // ill-formed bytes, which decode to U+FFFD, survive as they were.
    if (m == c) {
      ok = emit(reinterpret_cast<const char*>(p), n);
    } else {
      char buf[4];
      ok = emit(buf, utf8_encode1(m, buf));
    }
    if (!ok) return extra;
    p += n;
  }
  return extra;
}

// Lower (flip = 'A') or upper (flip = 'a') case of eight ASCII bytes at
// once: a byte in [flip, flip + 25] gets its 0x20 bit toggled.
inline uint64_t ascii_case8(uint64_t w, unsigned char flip) {
  // All eight bytes must be ASCII; then the sums stay below 256 and do not carry into the next
  // byte. For flip 'A' the addends are 0x3F and 0x25: 'A' + 0x3F = 0x80 sets the top bit, 'Z' +
  // 0x25 = 0x7F does not, and '[' + 0x25 = 0x80 does.
  const uint64_t ones = 0x0101010101010101ull;
  uint64_t ge = w + ones * (0x80 - flip);       // top bit set: byte >= flip
  uint64_t gt = w + ones * (0x80 - flip - 26);  // top bit set: byte > flip + 25
  uint64_t in = (ge & ~gt) & (ones * 0x80);
  // The top bit 0x80 shifted right by two is 0x20, the case bit of the same byte.
  return w ^ (in >> 2);
}

// Lower or upper case of ASCII text into o.
void ascii_case(const unsigned char* d, uint64_t len, unsigned char* o, bool upper) {
  unsigned char flip = upper ? 'a' : 'A';
  uint64_t i = 0;
  for (; i + 8 <= len; i += 8) {
    uint64_t w;
    // memcpy permits a load from any alignment. Byte order is of no concern here, as each byte is
    // handled on its own.
    memcpy(&w, d + i, 8);
    w = ascii_case8(w, flip);
    memcpy(o + i, &w, 8);
  }
  for (; i < len; i++) {
    unsigned char c = d[i];
    o[i] = static_cast<unsigned>(c - flip) < 26u ? c ^ 0x20 : c;
  }
}

// The case mapping of mode, straight into o (the same byte length as d), with
// ASCII handled inline; *extra gets the code points added (ß to SS). False
// when some mapping would change the byte length, leaving the caller to take
// the general path.
template <CaseMode mode>
bool direct_case(const unsigned char* d, uint64_t len, unsigned char* o, uint64_t* extra) {
  // o needs room for len bytes. On false it holds a partial result and *extra is not set, so the
  // caller has to discard both.
  const unsigned char* p = d;
  const unsigned char* e = d + len;
  bool prev_letter = false, first = true;
  uint64_t added = 0;
  const uint64_t ones = 0x0101010101010101ull, highs = ones * 0x80;
  while (p < e) {
    // Eight ASCII bytes at once: a marks the letters (top bit of each byte),
    // whose 0x20 bit is the lower-case bit.
    if (e - p >= 8 && (mode != CM_CAPITALIZE || !first)) {
      uint64_t w;
      memcpy(&w, p, 8);
      // One non-ASCII byte among the eight sends the loop to the single-character path below until
      // that byte is passed. Capitalize also starts there, so that the first character can be
      // raised on its own.
      if ((w & highs) == 0) {
        // With the case bit set throughout, a single range test finds letters of either case. The
        // addends are 0x1F and 5: 'a' + 0x1F = 0x80 sets the top bit, 'z' + 5 = 0x7F does not.
        uint64_t x = w | (ones * 0x20);
        uint64_t a = (x + ones * (0x80 - 'a')) & ~(x + ones * (0x80 - 'z' - 1)) & highs;
        uint64_t bit = a >> 2;
        switch (mode) {
          case CM_LOWER:
          case CM_CAPITALIZE: w |= bit; break;
          case CM_UPPER: w &= ~bit; break;
          case CM_SWAPCASE: w ^= bit; break;
          case CM_TITLE: {
            // Relies on a little-endian load, where the first character is the lowest byte and a
            // shift by 8 moves each mark to the following character. For "ab cd" the letters are
            // 0, 1, 3, 4 and prev marks 1, 2, 4, 5, so 1 and 4 are lowered and the result is "Ab
            // Cd".
            uint64_t prev = (a << 8) | (prev_letter ? 0x80u : 0u);  // letter before each byte
            w = (w & ~bit) | ((a & prev) >> 2);
            // The highest byte is the last character of the eight; its mark carries over to the
            // next group or the next single character.
            prev_letter = (a >> 63) != 0;
            break;
          }
        }
        memcpy(o, &w, 8);
        o += 8;
        p += 8;
        first = false;
        continue;
      }
    }
    unsigned char b = *p;
    if (b < 0x80) {
      unsigned char m = b;
      switch (mode) {
        case CM_LOWER: m = ascii_lower(b); break;
        case CM_UPPER: m = ascii_upper(b); break;
        case CM_CAPITALIZE: m = first ? ascii_upper(b) : ascii_lower(b); break;
        case CM_TITLE:
          m = prev_letter ? ascii_lower(b) : ascii_upper(b);
          prev_letter = ascii_alpha(b);
          break;
        case CM_SWAPCASE: m = ascii_alpha(b) ? b ^ 0x20 : b; break;
      }
      first = false;
      *o++ = m;
      p++;
      continue;
    }
    uint32_t c;
    size_t n = dec(p, e, &c);
    // Output and input stay in step because SS takes two bytes, just as the character it replaces
    // does.
    if (mode == CM_UPPER && c == 223) {  // two bytes become SS
      o[0] = 'S';
      o[1] = 'S';
      o += 2;
      p += 2;
      added++;
      first = false;
      continue;
    }
    uint32_t m = case_map(mode, c, first, &prev_letter);
    first = false;
    if (m == c) {
      for (size_t k = 0; k < n; k++) o[k] = p[k];
    } else {
      char buf[4];
      // A mapping of another byte length would shift all that follows and could run past the end
      // of o, so the function gives up before writing it.
      if (utf8_encode1(m, buf) != n) return false;
      memcpy(o, buf, n);
    }
    o += n;
    p += n;
  }
  *extra = added;
  return true;
}

bool direct_case_any(CaseMode mode, const unsigned char* d, uint64_t len, unsigned char* o,
                     uint64_t* extra) {
  // Turns the run-time mode into a template argument, so the mode tests inside direct_case's loops
  // are settled at compile time.
  switch (mode) {
    case CM_LOWER: return direct_case<CM_LOWER>(d, len, o, extra);
    case CM_UPPER: return direct_case<CM_UPPER>(d, len, o, extra);
    case CM_CAPITALIZE: return direct_case<CM_CAPITALIZE>(d, len, o, extra);
    case CM_TITLE: return direct_case<CM_TITLE>(d, len, o, extra);
    case CM_SWAPCASE: return direct_case<CM_SWAPCASE>(d, len, o, extra);
  }
  return false;
}

PyObj* map_case(Vm* vm, PyObj* s, CaseMode mode) {
  uint64_t len = AS_STR(s)->len;
  const unsigned char* d = ubytes(s);
  {
    PyObj* r = str_new_raw(vm, T_STR, len);
    unsigned char* o = reinterpret_cast<unsigned char*>(AS_STR(r)->data);
    uint64_t extra = 0;
    // Plain lower and upper case of ASCII need no state between characters, so ascii_case can run
    // without the checks for non-ASCII bytes or a first letter.
    if (is_ascii(s) && (mode == CM_LOWER || mode == CM_UPPER)) {
      ascii_case(d, len, o, mode == CM_UPPER);
      AS_STR(r)->ncp = len;
      return r;
    }
    if (direct_case_any(mode, d, len, o, &extra)) {
      // The byte length is unchanged, but the code point count grows by one for each ß that became
      // SS.
      AS_STR(r)->ncp = AS_STR(s)->ncp + extra;
      return r;
    }
    memset(o, 0, len);  // the unused string is garbage; leave no stale bytes in it
  }
  if (is_ascii(s)) {
    PyObj* r = str_new_raw(vm, T_STR, len);
    unsigned char* o = reinterpret_cast<unsigned char*>(AS_STR(r)->data);
    bool prev_letter = false;
    for (uint64_t i = 0; i < len; i++) {
      unsigned char c = d[i];
      switch (mode) {
        case CM_LOWER: o[i] = ascii_lower(c); break;
        case CM_UPPER: o[i] = ascii_upper(c); break;
        case CM_CAPITALIZE: o[i] = i == 0 ? ascii_upper(c) : ascii_lower(c); break;
        case CM_TITLE:
          o[i] = prev_letter ? ascii_lower(c) : ascii_upper(c);
          prev_letter = ascii_alpha(c);
          break;
        case CM_SWAPCASE: o[i] = ascii_is_upper(c) ? c + 32 : ascii_upper(c); break;
      }
    }
    AS_STR(r)->ncp = len;
    return r;
  }
  // Every mapping of the tables keeps the UTF-8 length (and SS replaces the
  // two bytes of ß), so the result is written straight into a string of the
  // same size; the buffer path is only a guard should that ever not hold.
  PyObj* r = str_new_raw(vm, T_STR, len);
  char* o = AS_STR(r)->data;
  uint64_t pos = 0;
  bool fits = true;
  uint64_t extra = case_walk(d, len, mode, [&](const char* b, size_t n) {
    // The assignment doubles as the return value false, which stops case_walk at the first piece
    // that would not fit.
    if (pos + n > len) return fits = false;
    memcpy(o + pos, b, n);
    pos += n;
    return true;
  });
  // pos must reach len as well: a shorter result would leave bytes at the end of r unwritten.
  if (fits && pos == len) {
    AS_STR(r)->ncp = AS_STR(s)->ncp + extra;
    return r;
  }
  memset(o, 0, len);  // the unused string is garbage; leave no stale bytes in it
  StrBuf sb = {};
  sb_put(&sb, "", 0);
  // The walk starts again from the beginning, and extra is overwritten because the first walk may
  // have stopped early with a partial count.
  extra = case_walk(d, len, mode, [&](const char* b, size_t n) {
    sb_put(&sb, b, n);
    return true;
  });
  return str_from_buf(vm, &sb, AS_STR(s)->ncp + extra);
}

PyObj* m_lower(Vm* vm, PyObj* s, int32_t, PyObj**, PyObj*) { return map_case(vm, s, CM_LOWER); }
PyObj* m_upper(Vm* vm, PyObj* s, int32_t, PyObj**, PyObj*) { return map_case(vm, s, CM_UPPER); }
PyObj* m_capitalize(Vm* vm, PyObj* s, int32_t, PyObj**, PyObj*) {
  return map_case(vm, s, CM_CAPITALIZE);
}
PyObj* m_title(Vm* vm, PyObj* s, int32_t, PyObj**, PyObj*) { return map_case(vm, s, CM_TITLE); }
PyObj* m_swapcase(Vm* vm, PyObj* s, int32_t, PyObj**, PyObj*) {
  return map_case(vm, s, CM_SWAPCASE);
}

// ---------------------------------------------------------------------------
// Class tests

// True when pred holds for every code point (false for the empty string).
template <typename Pred>
PyObj* all_cps(PyObj* s, Pred pred) {
  const unsigned char* p = ubytes(s);
  const unsigned char* e = p + AS_STR(s)->len;
  // The loop below would let an empty string through as true, so it is answered here.
  if (p == e) return py_False;
  while (p < e) {
    uint32_t c;
    if (*p < 0x80) {
      c = *p++;
    } else {
      p += dec(p, e, &c);
    }
    if (!pred(c)) return py_False;
  }
  return py_True;
}

PyObj* m_isalpha(Vm* vm, PyObj* s, int32_t, PyObj**, PyObj*) {
  return all_cps(s, [](uint32_t c) {
    return c < 128 ? ascii_alpha(static_cast<unsigned char>(c)) : uc_isalpha(c);
  });
}
PyObj* m_isdigit(Vm* vm, PyObj* s, int32_t, PyObj**, PyObj*) { return all_cps(s, uc_isdigit); }
PyObj* m_isspace(Vm* vm, PyObj* s, int32_t, PyObj**, PyObj*) { return all_cps(s, uc_isspace); }
PyObj* m_isalnum(Vm* vm, PyObj* s, int32_t, PyObj**, PyObj*) { return all_cps(s, uc_isalnum); }

// Digits are refused in first place only, so the characters must be visited in order, with first
// captured by reference. Reserved words are not looked up: "class" gives True.
PyObj* m_isidentifier(Vm* vm, PyObj* s, int32_t, PyObj**, PyObj*) {
  bool first = true;
  return all_cps(s, [&first](uint32_t c) {
    bool ok = c == '_' || uc_isalpha(c) || (!first && uc_isdigit(c));
    first = false;
    return ok;
  });
}

PyObj* m_isupper(Vm* vm, PyObj* s, int32_t, PyObj**, PyObj*) {
  // At least one cased letter is required: "A1" is upper case, but "123" has none and gives False
  // although no character is refused.
  bool cased = false;
  PyObj* r = all_cps(s, [&cased](uint32_t c) {
    if (c < 128) {
      if (ascii_is_lower(static_cast<unsigned char>(c))) return false;
      cased |= ascii_is_upper(static_cast<unsigned char>(c));
      return true;
    }
    // ß is refused by number because its upper case is two letters, which the single result of
    // uc_upper cannot show.
    if (c == 223 || uc_upper(c) != c) return false;
    if (uc_lower(c) != c) cased = true;
    return true;
  });
  return py_bool(r == py_True && cased);
}

PyObj* m_islower(Vm* vm, PyObj* s, int32_t, PyObj**, PyObj*) {
  bool cased = false;
  PyObj* r = all_cps(s, [&cased](uint32_t c) {
    if (c < 128) {
      if (ascii_is_upper(static_cast<unsigned char>(c))) return false;
      cased |= ascii_is_lower(static_cast<unsigned char>(c));
      return true;
    }
    if (uc_lower(c) != c) return false;
    // Likewise ß counts as a lower-case letter by number, so a string of it alone gives True.
    if (c == 223 || uc_upper(c) != c) cased = true;
    return true;
  });
  return py_bool(r == py_True && cased);
}

// ---------------------------------------------------------------------------
// Affix tests

PyObj* startsends(Vm* vm, PyObj* s, int32_t argc, PyObj** argv, bool ends) {
  if (argc < 1)
    return py_raise(vm, exc_TypeError, "%s expected an argument", ends ? "endswith" : "startswith");
  Range r;
  if (range_args(vm, s, arg(argc, argv, 1), arg(argc, argv, 2), &r) < 0) return nullptr;
  PyObj* what = argv[0];
  // A single string is treated as an array of one, so the loop below serves both forms of the
  // argument.
  PyObj* const* cands = &argv[0];
  uint64_t n = 1;
  if (what->kind == T_TUPLE) {
    cands = AS_TUPLE(what)->items;
    n = AS_TUPLE(what)->len;
  }
  uint64_t span = r.be - r.bs;
  for (uint64_t k = 0; k < n; k++) {
    PyObj* c = cands[k];
    // Types are checked as the loop arrives at them: on "abc", ("x", 1) raises, while ("a", 1)
    // returns True before the 1 is seen.
    if (c->kind != T_STR) return py_raise(vm, exc_TypeError, "expected str");
    // An invalid range matches nothing, not even an empty affix, but the loop goes on so that a
    // wrong type still raises.
    if (!r.valid) continue;
    uint64_t l = AS_STR(c)->len;
    // A candidate longer than the range cannot match, and for endswith be - l would point before
    // its start.
    if (l > span) continue;
    const char* at = AS_STR(s)->data + (ends ? r.be - l : r.bs);
    if (memcmp(at, AS_STR(c)->data, l) == 0) return py_True;
  }
  return py_False;
}

PyObj* m_startswith(Vm* vm, PyObj* s, int32_t argc, PyObj** argv, PyObj*) {
  return startsends(vm, s, argc, argv, false);
}
PyObj* m_endswith(Vm* vm, PyObj* s, int32_t argc, PyObj** argv, PyObj*) {
  return startsends(vm, s, argc, argv, true);
}

// ---------------------------------------------------------------------------
// Searching

PyObj* findish(Vm* vm, PyObj* s, int32_t argc, PyObj** argv, bool rev, bool must) {
  PyObj* needle = arg(argc, argv, 0);
  if (!needle || needle->kind != T_STR) return py_raise(vm, exc_TypeError, "must be str");
  Range r;
  if (range_args(vm, s, arg(argc, argv, 1), arg(argc, argv, 2), &r) < 0) return nullptr;
  int64_t at = -1;
  if (r.valid) {
    uint64_t m = AS_STR(needle)->len;
    if (m == 0) {
      // An empty needle matches at the edge of the range: on "abc" with start 1, find gives 1 and
      // rfind gives 3.
      at = static_cast<int64_t>(rev ? r.ce : r.cs);
    } else {
      const char* base = AS_STR(s)->data + r.bs;
      int64_t pos = rev ? str_rsearch(base, r.be - r.bs, AS_STR(needle)->data, m)
                        : str_search(base, r.be - r.bs, AS_STR(needle)->data, m);
      // pos counts bytes from the start of the range, so bs is added before the conversion: in
      // "éa" the "a" is at byte 2 and index 1.
      if (pos >= 0) at = static_cast<int64_t>(str_cp_index(s, r.bs + static_cast<uint64_t>(pos)));
    }
  }
  // must separates index and rindex, which raise, from find and rfind, which return -1.
  if (at < 0 && must) return py_raise(vm, exc_ValueError, "substring not found");
  return py_int(vm, at);
}

PyObj* m_find(Vm* vm, PyObj* s, int32_t argc, PyObj** argv, PyObj*) {
  return findish(vm, s, argc, argv, false, false);
}
PyObj* m_rfind(Vm* vm, PyObj* s, int32_t argc, PyObj** argv, PyObj*) {
  return findish(vm, s, argc, argv, true, false);
}
PyObj* m_index(Vm* vm, PyObj* s, int32_t argc, PyObj** argv, PyObj*) {
  return findish(vm, s, argc, argv, false, true);
}
PyObj* m_rindex(Vm* vm, PyObj* s, int32_t argc, PyObj** argv, PyObj*) {
  return findish(vm, s, argc, argv, true, true);
}

PyObj* m_count(Vm* vm, PyObj* s, int32_t argc, PyObj** argv, PyObj*) {
  PyObj* needle = arg(argc, argv, 0);
  if (!needle || needle->kind != T_STR) return py_raise(vm, exc_TypeError, "must be str");
  Range r;
  if (range_args(vm, s, arg(argc, argv, 1), arg(argc, argv, 2), &r) < 0) return nullptr;
  if (!r.valid) return py_int(vm, 0);
  uint64_t m = AS_STR(needle)->len;
  // An empty needle fits before each code point and at the end: 4 times in "abc".
  if (m == 0) return py_int(vm, static_cast<int64_t>(r.ce - r.cs + 1));
  const char* p = AS_STR(s)->data + r.bs;
  uint64_t left = r.be - r.bs;
  int64_t count = 0;
  StrFinder f;
  // The needle is prepared once and the finder is used for all the searches in the loop.
  str_finder_init(&f, AS_STR(needle)->data, m);
  for (;;) {
    int64_t pos = str_finder_find(&f, p, left);
    if (pos < 0) break;
    count++;
    // Going on after the whole match means that matches do not overlap: "aa" occurs twice in
    // "aaaa".
    p += static_cast<uint64_t>(pos) + m;
    left -= static_cast<uint64_t>(pos) + m;
  }
  return py_int(vm, count);
}

// ---------------------------------------------------------------------------
// Replacement

PyObj* m_replace(Vm* vm, PyObj* s, int32_t argc, PyObj** argv, PyObj*) {
  PyObj* old = arg(argc, argv, 0);
  PyObj* nw = arg(argc, argv, 1);
  if (!old || !nw || old->kind != T_STR || nw->kind != T_STR)
    return py_raise(vm, exc_TypeError, "replace() arguments must be str");
  int64_t limit = -1;
  PyObj* c = arg(argc, argv, 2);
  if (c && is_intlike(c)) limit = AS_INT(c)->v;
  // A negative, missing or non-integer count means no limit.
  uint64_t max = limit < 0 ? UINT64_MAX : static_cast<uint64_t>(limit);
  const char* d = AS_STR(s)->data;
  uint64_t len = AS_STR(s)->len, ol = AS_STR(old)->len, nl = AS_STR(nw)->len;
  const char* nd = AS_STR(nw)->data;
  uint64_t done = 0;
  if (ol == 0) {
    StrBuf sb = {};
    sb_put(&sb, "", 0);
    uint64_t inserts = AS_STR(s)->ncp + 1 < max ? AS_STR(s)->ncp + 1 : max;
    // The division avoids the product inserts * nl, which could overflow before it was compared.
    if (nl && inserts > (kStrBytesLimit - len) / nl) {
      sb_free(&sb);
      return py_raise(vm, exc_MemoryError, "string too large");
    }
    // Before every code point and once at the end.
    const unsigned char* u = ubytes(s);
    uint64_t off = 0;
    while (off < len) {
      // Traced for "ab" with "-": "-" and "a", then "-" and "b", then the last "-" after the loop,
      // giving "-a-b-". With a limit of 1, the first pass inserts once and copies the rest whole,
      // giving "-ab".
      if (done < max) {
        sb_put(&sb, nd, nl);
        done++;
      }
      // A piece is one lead byte with its continuation bytes, so an insert does not land inside a
      // character.
      uint64_t e = off;
      while (e < len && is_cont(u[e])) e++;  // stray bytes at the start
      if (e < len) e++;
      while (e < len && is_cont(u[e])) e++;
      if (done >= max) e = len;  // the rest in one piece
      sb_put(&sb, d + off, e - off);
      off = e;
    }
    if (done < max) {
      sb_put(&sb, nd, nl);
      done++;
    }
    return str_from_buf(vm, &sb, AS_STR(s)->ncp + done * AS_STR(nw)->ncp);
  }
  // Nothing to replace: strings are immutable, so the text itself.
  if (len == 0) return s;
  // Requires an unlimited count, because the loop below replaces all matches without comparing
  // done with max.
  if (ol == 1 && nl == 1 && max == UINT64_MAX) {
    // One byte for another: a single pass, the length unchanged.
    const char from = AS_STR(old)->data[0], to = nd[0];
    const char* q = static_cast<const char*>(memchr(d, from, len));
    if (!q) return s;
    PyObj* r = str_new_raw(vm, T_STR, len);
    char* o = AS_STR(r)->data;
    uint64_t head = static_cast<uint64_t>(q - d);
    memcpy(o, d, head);
    for (uint64_t i = head; i < len; i++) {
      char c = d[i];
      // The comparison yields 0 or 1, so counting needs no branch.
      done += c == from;
      o[i] = c == from ? to : c;
    }
    AS_STR(r)->ncp = AS_STR(s)->ncp - done * AS_STR(old)->ncp + done * AS_STR(nw)->ncp;
    return r;
  }
  // Count first, then write once into a string of the exact size. The
  // first matches are remembered; past them the write searches again.
  constexpr uint64_t kKept = 64;
  // Byte offsets of the first 64 matches, which spare the writing pass a second search for them.
  uint64_t kept[kKept];
  StrFinder f;
  str_finder_init(&f, AS_STR(old)->data, ol);
  uint64_t off = 0;
  while (done < max) {
    int64_t pos = str_finder_find(&f, d + off, len - off);
    if (pos < 0) break;
    off += static_cast<uint64_t>(pos);
    if (done < kKept) kept[done] = off;
    off += ol;
    done++;
  }
  if (done == 0) return s;
  // Matches do not overlap, so this cannot go below zero. For "a,b,c" with "," replaced by ", ": 5
  // - 2 * 1 = 3, plus 2 * 2 makes 7 bytes.
  uint64_t total = len - done * ol;
  if (nl && done > (kStrBytesLimit - total) / nl)
    return py_raise(vm, exc_MemoryError, "string too large");
  total += done * nl;
  PyObj* r = str_new_raw(vm, T_STR, total);
  char* o = AS_STR(r)->data;
  off = 0;
  for (uint64_t k = 0; k < done; k++) {
    uint64_t pos;
    if (k < kKept) {
      // Either way pos becomes the length of the untouched text between the previous match and
      // this one.
      pos = kept[k] - off;
    } else {
      int64_t found = str_finder_find(&f, d + off, len - off);
      if (found < 0) break;  // cannot happen: the same search found it above
      pos = static_cast<uint64_t>(found);
    }
    memcpy(o, d + off, pos);
    o += pos;
    memcpy(o, nd, nl);
    o += nl;
    off += pos + ol;
  }
  memcpy(o, d + off, len - off);
  // Each replacement takes away the code points of old and adds those of the new text, so the
  // result need not be scanned.
  AS_STR(r)->ncp = AS_STR(s)->ncp - done * AS_STR(old)->ncp + done * AS_STR(nw)->ncp;
  return r;
}

// ---------------------------------------------------------------------------
// Splitting

// sep and maxsplit from the positional arguments or the keywords.
void split_args(Vm* vm, int32_t argc, PyObj** argv, PyObj* kw, PyObj** sep, uint64_t* max) {
  *sep = arg(argc, argv, 0);
  // Positional arguments win over keywords. *sep may end up null or None, and do_split treats both
  // as whitespace splitting.
  if (!*sep) *sep = kw_get(vm, kw, "sep");
  PyObj* m = arg(argc, argv, 1);
  if (!m) m = kw_get(vm, kw, "maxsplit");
  *max = UINT64_MAX;
  // A negative or non-integer maxsplit leaves the limit at UINT64_MAX, which no text can reach.
  if (m && is_intlike(m) && AS_INT(m)->v >= 0) *max = static_cast<uint64_t>(AS_INT(m)->v);
}

void reverse_list(PyObj* l) {
  PyObj** it = AS_LIST(l)->items;
  // j is one past the element to swap; i + 1 < j rather than i < j - 1 keeps an empty list from
  // wrapping below zero.
  for (uint64_t i = 0, j = AS_LIST(l)->len; i + 1 < j; i++, j--) {
    PyObj* t = it[i];
    it[i] = it[j - 1];
    it[j - 1] = t;
  }
}

// Whitespace splitting; the rest after max items (from either end) is one
// item without its surrounding whitespace.
PyObj* split_ws(Vm* vm, PyObj* s, uint64_t max, bool rev) {
  const unsigned char* d = ubytes(s);
  uint64_t len = AS_STR(s)->len;
  PyObj* out = list_with_cap(vm, 0);
  uint64_t items = 0;
  if (!rev) {
    uint64_t i = 0;
    for (;;) {
      size_t n;
      while (i < len && space_at(d + i, d + len, &n)) i += n;
      // Trailing whitespace ends the loop without an empty item, so a blank string gives an empty
      // list.
      if (i >= len) break;
      uint64_t w = i;
      // Example: " a b  c " with max 1 takes "a", then finds the limit reached at "b", trims the
      // end and adds "b  c".
      if (items == max) {
        uint64_t e = len, q;
        while (e > w && space_before(d, w, e, &q)) e = q;
        list_append(vm, out, sub(vm, s, w, e));
        break;
      }
      while (i < len && !space_at(d + i, d + len, &n)) i += n;
      list_append(vm, out, sub(vm, s, w, i));
      items++;
    }
    return out;
  }
  // The same from the right: words are added last first and the list is reversed at the end.
  uint64_t e = len;
  for (;;) {
    uint64_t q;
    while (e > 0 && space_before(d, 0, e, &q)) e = q;
    if (e == 0) break;
    uint64_t w = e;
    // The right end of the rest was already trimmed at the top of the loop, so only the left
    // remains: " a b c" with max 1 gives "a b" and "c".
    if (items == max) {
      uint64_t b = 0;
      size_t n;
      while (b < w && space_at(d + b, d + w, &n)) b += n;
      list_append(vm, out, sub(vm, s, b, w));
      break;
    }
    while (w > 0 && !space_before(d, 0, w, &q)) w = q;
    list_append(vm, out, sub(vm, s, w, e));
    items++;
    e = w;
  }
  reverse_list(out);
  return out;
}

PyObj* do_split(Vm* vm, PyObj* s, int32_t argc, PyObj** argv, PyObj* kw, bool rev) {
  PyObj* sep;
  uint64_t max;
  split_args(vm, argc, argv, kw, &sep, &max);
  // Without a separator, runs of whitespace count as one cut and empty items do not arise; with
  // one, each occurrence cuts and empty items stay.
  if (!sep || sep == py_None) return split_ws(vm, s, max, rev);
  if (sep->kind != T_STR) return py_raise(vm, exc_TypeError, "must be str or None");
  uint64_t m = AS_STR(sep)->len;
  if (m == 0) return py_raise(vm, exc_ValueError, "empty separator");
  const char* d = AS_STR(s)->data;
  const char* sd = AS_STR(sep)->data;
  uint64_t len = AS_STR(s)->len;
  PyObj* out = list_with_cap(vm, 0);
  if (max == 0) {
    list_append(vm, out, s);
    return out;
  }
  uint64_t cuts = 0;
  if (!rev) {
    uint64_t off = 0;
    StrFinder f;
    str_finder_init(&f, sd, m);
    while (cuts < max) {
      int64_t pos = str_finder_find(&f, d + off, len - off);
      if (pos < 0) break;
      list_append(vm, out, sub(vm, s, off, off + static_cast<uint64_t>(pos)));
      off += static_cast<uint64_t>(pos) + m;
      cuts++;
    }
    // What follows the last cut is added even when empty, so n cuts give n + 1 items: "a,,b" gives
    // "a", "", "b", and an empty text gives one empty item.
    list_append(vm, out, sub(vm, s, off, len));
    return out;
  }
  uint64_t end = len;
  while (cuts < max) {
    // Searching d[0, end) from the right takes the rightmost match that ends by end. It can cut
    // elsewhere than split does: "aaa" by "aa" gives "a", "" here and "", "a" there.
    int64_t pos = str_rsearch(d, end, sd, m);
    if (pos < 0) break;
    list_append(vm, out, sub(vm, s, static_cast<uint64_t>(pos) + m, end));
    end = static_cast<uint64_t>(pos);
    cuts++;
  }
  list_append(vm, out, sub(vm, s, 0, end));
  reverse_list(out);
  return out;
}

PyObj* m_split(Vm* vm, PyObj* s, int32_t argc, PyObj** argv, PyObj* kw) {
  return do_split(vm, s, argc, argv, kw, false);
}
PyObj* m_rsplit(Vm* vm, PyObj* s, int32_t argc, PyObj** argv, PyObj* kw) {
  return do_split(vm, s, argc, argv, kw, true);
}

// Offset of the first '\n' or '\r' in d[i..len), or len: eight bytes at a
// time, a byte equal to either showing up as a zero byte of w ^ pattern.
uint64_t line_end(const char* d, uint64_t i, uint64_t len) {
  const uint64_t ones = 0x0101010101010101ull, highs = ones * 0x80;
  for (; i + 8 <= len; i += 8) {
    uint64_t w;
    memcpy(&w, d + i, 8);
    uint64_t a = w ^ (ones * '\n'), b = w ^ (ones * '\r');
    // The top bit of a byte is set here when that byte of a or b is zero. A borrow may also mark a
    // byte above a real zero, so z tells whether there is a match, not where; the byte loop below
    // finds the place.
    uint64_t z = ((a - ones) & ~a) | ((b - ones) & ~b);
    if (z & highs) break;
  }
  while (i < len && d[i] != '\n' && d[i] != '\r') i++;
  return i;
}

PyObj* m_splitlines(Vm* vm, PyObj* s, int32_t argc, PyObj** argv, PyObj* kw) {
  PyObj* k = arg(argc, argv, 0);
  if (!k) k = kw_get(vm, kw, "keepends");
  int keep = 0;
  if (k) {
    // The truth test can fail with an exception, reported as a negative value.
    keep = py_truth(vm, k);
    if (keep < 0) return nullptr;
  }
  const char* d = AS_STR(s)->data;
  uint64_t len = AS_STR(s)->len, i = 0;
  PyObj* out = list_with_cap(vm, 0);
  while (i < len) {
    uint64_t j = line_end(d, i, len);
    uint64_t e = j;
    // CR LF counts as one line end. "a\r\nb\n" gives "a" and "b": after the last line end i equals
    // len, so no empty line follows.
    if (j < len) e = (d[j] == '\r' && j + 1 < len && d[j + 1] == '\n') ? j + 2 : j + 1;
    list_append(vm, out, sub(vm, s, i, keep ? e : j));
    i = e;
  }
  return out;
}

PyObj* do_partition(Vm* vm, PyObj* s, int32_t argc, PyObj** argv, bool rev) {
  PyObj* sep = arg(argc, argv, 0);
  if (!sep || sep->kind != T_STR) return py_raise(vm, exc_TypeError, "must be str");
  uint64_t m = AS_STR(sep)->len;
  if (m == 0) return py_raise(vm, exc_ValueError, "empty separator");
  uint64_t len = AS_STR(s)->len;
  int64_t pos = rev ? str_rsearch(AS_STR(s)->data, len, AS_STR(sep)->data, m)
                    : str_search(AS_STR(s)->data, len, AS_STR(sep)->data, m);
  PyObj* items[3];
  if (pos < 0) {
    PyObj* e = empty_str(vm);
    // When nothing is found the whole text goes first for partition and last for rpartition, with
    // empty strings in the other two places.
    items[0] = rev ? e : s;
    items[1] = e;
    items[2] = rev ? s : e;
  } else {
    uint64_t p = static_cast<uint64_t>(pos);
    items[0] = sub(vm, s, 0, p);
    items[1] = sep;
    items[2] = sub(vm, s, p + m, len);
  }
  return py_tuple(vm, 3, items);
}

PyObj* m_partition(Vm* vm, PyObj* s, int32_t argc, PyObj** argv, PyObj*) {
  return do_partition(vm, s, argc, argv, false);
}
PyObj* m_rpartition(Vm* vm, PyObj* s, int32_t argc, PyObj** argv, PyObj*) {
  return do_partition(vm, s, argc, argv, true);
}

PyObj* m_join(Vm* vm, PyObj* s, int32_t argc, PyObj** argv, PyObj*) {
  // Extra arguments are ignored, as by every other method.
  if (argc < 1 && py_argcheck(vm, "join", argc, 1, 1) < 0) return nullptr;
  return str_join(vm, s, argv[0]);
}

PyObj* m_format(Vm* vm, PyObj* s, int32_t argc, PyObj** argv, PyObj* kw) {
  return str_format_method(vm, s, argc, argv, kw);
}

// ---------------------------------------------------------------------------
// Padding

int width_arg(Vm* vm, PyObj* w, int64_t* out) {
  // Zero and negative widths pass; the callers take them as no padding.
  if (!w || !is_intlike(w)) {
    py_raise(vm, exc_TypeError, "width must be int");
    return -1;
  }
  *out = AS_INT(w)->v;
  return 0;
}

// Same result as pad_out with the alignment, written straight into a string
// of the final size.
PyObj* justify(Vm* vm, PyObj* s, int32_t argc, PyObj** argv, char align) {
  int64_t w;
  if (width_arg(vm, arg(argc, argv, 0), &w) < 0) return nullptr;
  // Limiting the width before any size is computed bounds the padding that can be asked for.
  if (w > FMT_MAX_WIDTH) w = FMT_MAX_WIDTH;
  uint32_t fill = ' ';
  PyObj* f = arg(argc, argv, 1);
  if (f && f->kind == T_STR) {
    // The first code point of the argument is the fill and the rest is ignored; an empty string
    // leaves 0, the NUL character. A fill that is not a str leaves the space.
    fill = 0;
    if (AS_STR(f)->len) dec(ubytes(f), ubytes(f) + AS_STR(f)->len, &fill);
  }
  uint64_t ncp = AS_STR(s)->ncp, len = AS_STR(s)->len;
  uint64_t n = w > 0 && static_cast<uint64_t>(w) > ncp ? static_cast<uint64_t>(w) - ncp : 0;
  char enc[4];
  size_t k = utf8_encode1(fill, enc);
  // For centering, an odd count puts the extra fill on the right: "ab" to width 5 has n = 3, one
  // before and two after.
  uint64_t left = align == '<' ? 0 : align == '>' ? n : n / 2;
  // n counts code points, so a fill of k bytes needs n * k bytes: three "é" take six.
  PyObj* r = str_new_raw(vm, T_STR, len + n * k);
  char* o = AS_STR(r)->data;
  auto put_fill = [&](uint64_t count) {
    if (k == 1) {
      memset(o, enc[0], count);
      o += count;
    } else {
      for (uint64_t i = 0; i < count; i++, o += k) memcpy(o, enc, k);
    }
  };
  put_fill(left);
  memcpy(o, AS_STR(s)->data, len);
  o += len;
  put_fill(n - left);
  AS_STR(r)->ncp = ncp + n;
  return r;
}

PyObj* m_ljust(Vm* vm, PyObj* s, int32_t argc, PyObj** argv, PyObj*) {
  return justify(vm, s, argc, argv, '<');
}
PyObj* m_rjust(Vm* vm, PyObj* s, int32_t argc, PyObj** argv, PyObj*) {
  return justify(vm, s, argc, argv, '>');
}
PyObj* m_center(Vm* vm, PyObj* s, int32_t argc, PyObj** argv, PyObj*) {
  return justify(vm, s, argc, argv, '^');
}

PyObj* m_zfill(Vm* vm, PyObj* s, int32_t argc, PyObj** argv, PyObj*) {
  int64_t w;
  if (width_arg(vm, arg(argc, argv, 0), &w) < 0) return nullptr;
  uint64_t ncp = AS_STR(s)->ncp, len = AS_STR(s)->len;
  // The sign is tested before the cast, as a negative width would become a huge unsigned one.
  if (w <= 0 || static_cast<uint64_t>(w) <= ncp) return s;
  uint64_t zeros = static_cast<uint64_t>(w) - ncp;
  if (zeros > FMT_MAX_WIDTH) zeros = FMT_MAX_WIDTH;
  PyObj* r = str_new_raw(vm, T_STR, len + zeros);
  char* o = AS_STR(r)->data;
  const char* d = AS_STR(s)->data;
  // A leading sign stays in front of the zeros: "-5" to width 4 gives "-", two zeros and "5".
  uint64_t head = len && (d[0] == '+' || d[0] == '-') ? 1 : 0;
  memcpy(o, d, head);
  memset(o + head, '0', zeros);
  memcpy(o + head + zeros, d + head, len - head);
  AS_STR(r)->ncp = ncp + zeros;
  return r;
}

// ---------------------------------------------------------------------------
// Other transformations

PyObj* m_encode(Vm* vm, PyObj* s, int32_t, PyObj**, PyObj*) {
  // The text is already stored as UTF-8, so encoding is a plain hand-over of its bytes; the
  // arguments are ignored.
  return py_bytesn(vm, AS_STR(s)->data, AS_STR(s)->len);
}

PyObj* remove_affix(Vm* vm, PyObj* s, int32_t argc, PyObj** argv, bool suffix) {
  PyObj* a = arg(argc, argv, 0);
  if (!a || a->kind != T_STR) return py_raise(vm, exc_TypeError, "must be str");
  uint64_t l = AS_STR(a)->len, len = AS_STR(s)->len;
  // The length test also protects len - l below from wrapping. One affix at most is removed: "aab"
  // without the prefix "a" is "ab".
  if (l == 0 || l > len) return s;
  const char* at = AS_STR(s)->data + (suffix ? len - l : 0);
  if (memcmp(at, AS_STR(a)->data, l) != 0) return s;
  return suffix ? sub(vm, s, 0, len - l) : sub(vm, s, l, len);
}

PyObj* m_removeprefix(Vm* vm, PyObj* s, int32_t argc, PyObj** argv, PyObj*) {
  return remove_affix(vm, s, argc, argv, false);
}
PyObj* m_removesuffix(Vm* vm, PyObj* s, int32_t argc, PyObj** argv, PyObj*) {
  return remove_affix(vm, s, argc, argv, true);
}

// Upper bound in bytes for an expandtabs result, tested ahead of kStrBytesLimit; the first raises
// OverflowError, the second MemoryError.
const uint64_t MAX_EXPANSION = 1ull << 40;

PyObj* m_expandtabs(Vm* vm, PyObj* s, int32_t argc, PyObj** argv, PyObj*) {
  int64_t tab = 8;
  PyObj* t = arg(argc, argv, 0);
  if (t && is_intlike(t)) tab = AS_INT(t)->v;
  const unsigned char* d = ubytes(s);
  uint64_t len = AS_STR(s)->len;
  if (!memchr(d, '\t', len)) return sub(vm, s, 0, len);
  StrBuf sb = {};
  sb_put(&sb, "", 0);
  // col is the column in the current line and ncp the total for the result; both count code
  // points, while i is a byte offset.
  uint64_t col = 0, ncp = 0, i = 0;
  while (i < len) {
    const unsigned char* q = static_cast<const unsigned char*>(memchr(d + i, '\t', len - i));
    uint64_t j = q ? static_cast<uint64_t>(q - d) : len;
    // The run before the tab: columns restart after its last newline.
    const unsigned char* nl = static_cast<const unsigned char*>(memrchr(d + i, '\n', j - i));
    uint64_t from = nl ? static_cast<uint64_t>(nl - d) + 1 : i;
    uint64_t run = utf8_count(reinterpret_cast<const char*>(d + from), j - from);
    // After a newline the count starts afresh; without one, the run continues from where the
    // previous tab left the column.
    col = nl ? run : col + run;
    ncp += utf8_count(reinterpret_cast<const char*>(d + i), j - i);
    sb_put(&sb, reinterpret_cast<const char*>(d + i), j - i);
    if (j == len) break;
    // A tab size of zero or less drops the tabs and adds nothing.
    if (tab > 0) {
      uint64_t t64 = static_cast<uint64_t>(tab);
      // The distance to the next stop lies between 1 and the tab size: with size 4, column 1 needs
      // 3 spaces and column 4 needs a full 4.
      uint64_t n = t64 - col % t64;
      // A tab size no memory could hold fails cleanly instead of ending the
      // process for want of memory.
      if (n > MAX_EXPANSION - sb.len) {
        sb_free(&sb);
        return py_raise(vm, exc_OverflowError, "new string is too long");
      }
      if (n > kStrBytesLimit - sb.len) {
        sb_free(&sb);
        return py_raise(vm, exc_MemoryError, "string too large");
      }
      sb_fill(&sb, ' ', n);
      col += n;
      ncp += n;
    }
    i = j + 1;
  }
  return str_from_buf(vm, &sb, ncp);
}

PyObj* m_translate(Vm* vm, PyObj* s, int32_t argc, PyObj** argv, PyObj*) {
  if (argc != 1) return py_raise(vm, exc_TypeError, "translate() takes exactly one argument");
  PyObj* table = argv[0];
  const unsigned char* p = ubytes(s);
  const unsigned char* e = p + AS_STR(s)->len;
  StrBuf sb = {};
  sb_put(&sb, "", 0);
  while (p < e) {
    uint32_t c;
    size_t n = dec(p, e, &c);
    // The table may be whatever py_getitem can index; the key is the code point as an int.
    PyObj* r = py_getitem(vm, table, py_int(vm, c));
    if (!r) {
      // A LookupError means that the table has no entry, so the character is kept and the
      // exception cleared. Other exceptions end the call, with the buffer freed first.
      if (!py_exc_matches(vm, exc_LookupError)) {
        sb_free(&sb);
        return nullptr;
      }
      vm->exc = nullptr;
      sb_put(&sb, reinterpret_cast<const char*>(p), n);
    } else if (is_intlike(r)) {
      int64_t v = AS_INT(r)->v;
      if (v < 0 || v > 0x10FFFF) {
        sb_free(&sb);
        return py_raise(vm, exc_ValueError, "character mapping must be in range(0x110000)");
      }
      char buf[4];
      sb_put(&sb, buf, utf8_encode1(static_cast<uint32_t>(v), buf));
    } else if (r->kind == T_STR) {
      sb_put(&sb, AS_STR(r)->data, AS_STR(r)->len);
    }
    p += n;
  }
  // No code point count is kept along the way, so UINT64_MAX is passed in its place.
  return str_from_buf(vm, &sb, UINT64_MAX);
}

// ---------------------------------------------------------------------------
// bytes

PyObj* b_decode(Vm* vm, PyObj* b, int32_t, PyObj**, PyObj*) {
  // bytes values share the layout of strings, so the same accessors work. The loop only checks the
  // data; the text is made in one go at the end.
  const unsigned char* d = ubytes(b);
  uint64_t len = AS_STR(b)->len, i = 0;
  while (i < len) {
    unsigned c = d[i];
    if (c < 0x80) {
      i++;
      continue;
    }
    uint64_t need = 0;
    if (c >= 0xC2 && c <= 0xDF)
      need = 1;
    else if (c >= 0xE0 && c <= 0xEF)
      need = 2;
    else if (c >= 0xF0 && c <= 0xF4)
      need = 3;
    // need stays 0 for a stray continuation byte or an invalid lead, which makes the byte an error
    // at once.
    bool ok = need > 0;
    // The bound is tested before the byte is read. A lone C3 needs one more byte, finds i + 1
    // equal to len and is reported at its own position.
    for (uint64_t k = 1; ok && k <= need; k++) ok = i + k < len && is_cont(d[i + k]);
    if (!ok)
      return py_raise(vm, exc_UnicodeDecodeError,
                      "'utf-8' codec can't decode byte 0x%02x in position %llu", c,
                      static_cast<unsigned long long>(i));
    i += need + 1;
  }
  return py_strn(vm, AS_STR(b)->data, len);
}

PyObj* b_hex(Vm* vm, PyObj* b, int32_t, PyObj**, PyObj*) {
  static const char hex[] = "0123456789abcdef";
  uint64_t len = AS_STR(b)->len;
  // The result has two digits for each byte, and this test keeps the doubling from overflowing.
  if (len > UINT64_MAX / 2) oom();
  PyObj* r = str_new_raw(vm, T_STR, len * 2);
  char* o = AS_STR(r)->data;
  const unsigned char* d = ubytes(b);
  for (uint64_t i = 0; i < len; i++) {
    o[2 * i] = hex[d[i] >> 4];
    o[2 * i + 1] = hex[d[i] & 15];
  }
  AS_STR(r)->ncp = len * 2;
  return r;
}

}  // namespace

// Maps script names to functions and ends with a null entry. Some names share a function and so
// give equal answers: casefold is lower, and isdecimal and isnumeric are isdigit.
const MethodDef str_methods[] = {
    {"strip", m_strip},
    {"lstrip", m_lstrip},
    {"rstrip", m_rstrip},
    {"lower", m_lower},
    {"casefold", m_lower},
    {"upper", m_upper},
    {"capitalize", m_capitalize},
    {"title", m_title},
    {"swapcase", m_swapcase},
    {"isalpha", m_isalpha},
    {"isidentifier", m_isidentifier},
    {"isdigit", m_isdigit},
    {"isdecimal", m_isdigit},
    {"isnumeric", m_isdigit},
    {"isspace", m_isspace},
    {"isalnum", m_isalnum},
    {"isupper", m_isupper},
    {"islower", m_islower},
    {"startswith", m_startswith},
    {"endswith", m_endswith},
    {"find", m_find},
    {"rfind", m_rfind},
    {"index", m_index},
    {"rindex", m_rindex},
    {"count", m_count},
    {"replace", m_replace},
    {"split", m_split},
    {"rsplit", m_rsplit},
    {"splitlines", m_splitlines},
    {"partition", m_partition},
    {"rpartition", m_rpartition},
    {"join", m_join},
    {"format", m_format},
    {"ljust", m_ljust},
    {"rjust", m_rjust},
    {"center", m_center},
    {"zfill", m_zfill},
    {"encode", m_encode},
    {"removeprefix", m_removeprefix},
    {"removesuffix", m_removesuffix},
    {"expandtabs", m_expandtabs},
    {"translate", m_translate},
    {nullptr, nullptr},
};

const MethodDef bytes_methods[] = {
    {"decode", b_decode},
    {"hex", b_hex},
    {nullptr, nullptr},
};
