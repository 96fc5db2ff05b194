// json: the runtime's own JSON reader and writer. The reader works on bytes
// and reports errors with the byte offset where it stood; the writer builds
// the whole text in one StrBuf.
#include <charconv>
#include <cmath>
#include <cstring>

#include "lib/lib.h"
#include "vm/builtins.h"

// Reads JSON text into runtime objects and writes objects back as JSON. The reader is recursive
// descent: jval looks at the first byte and hands over to jstr, jnum, jlist or jdict, which share
// one JParse and advance its pos. The writer mirrors this with jw_val, jw_seq and jw_dict
// appending to the StrBuf in one JWriter, set up from the keywords by jw_setup. Both sides report
// failure by a null or -1 with an exception set, and this limit bounds the recursion of both.
static const int JSON_MAX_DEPTH = 400;

// ---------------------------------------------------------------------------
// Reader

namespace {

// Recently made object keys, by a hash of their bytes: documents repeat
// their keys, and sharing one immutable string per key saves objects. The
// cache lives in the parser state on the native stack, where the collector
// sees it.
constexpr int KEY_CACHE = 64;
// Longer keys bypass the cache and get a new string.
constexpr size_t KEY_CACHE_MAXLEN = 40;

// State of one parse. pos is the next unread byte and stays within 0..n; the helpers expect it
// just past the opening quote or bracket that selected them.
struct JParse {
  Vm* vm;
  const unsigned char* s;
  size_t n;
  size_t pos;
  // Raised on entry to jval and lowered when a value is done. Some error returns leave it raised,
  // which does no harm because an error ends the whole parse.
  int depth;
  PyObj* keys[KEY_CACHE];
};

}  // namespace

// The raising class: json.JSONDecodeError as currently bound in the loaded
// json module, else ValueError.
static PyObj* decode_error_class(Vm* vm) {
  // Looked up when an error is raised, not at load time, so a rebound name takes effect. Anything
  // that is not an exception class falls back to ValueError.
  PyObj* mod = vm->modules ? dict_gets(vm, vm->modules, "json") : nullptr;
  if (mod && mod->kind == T_MODULE) {
    PyObj* cls = dict_gets(vm, AS_MODULE(mod)->dict, "JSONDecodeError");
    if (cls && cls->kind == T_CLASS && py_issubclass(cls, exc_BaseException)) return cls;
  }
  return exc_ValueError;
}

// at counts bytes from the start of the input, a leading byte order mark included. The result is
// null, so callers return it directly.
static PyObj* jfail(JParse* p, const char* msg, size_t at) {
  return py_raise(p->vm, decode_error_class(p->vm), "%s: char %zu", msg, at);
}

static inline void skip_ws(JParse* p) {
  while (p->pos < p->n) {
    unsigned char c = p->s[p->pos];
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
    p->pos++;
  }
}

static inline bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }

static int hex_val(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Four hex digits at s[at..at+4), or -1.
static int32_t hex4(JParse* p, size_t at) {
  // The length test comes first, so no digit is read beyond the input.
  if (at + 4 > p->n) return -1;
  int32_t v = 0;
  for (int i = 0; i < 4; i++) {
    int h = hex_val(p->s[at + i]);
    if (h < 0) return -1;
    // Shifting binds tighter than the or: the digits 00e9 build up as 0, 0, 14 and then 14 * 16 +
    // 9 = 233.
    v = v << 4 | h;
  }
  return v;
}

// After the opening quote. Runs without escapes are copied in one piece;
// short keys without escapes come from the key cache when they can.
static PyObj* jstr(JParse* p, bool is_key = false) {
  // The first scan stops at a quote, a backslash, a control byte or the end. Only a quote allows
  // the direct path; the other cases go on in the buffer loop below.
  const unsigned char* s = p->s;
  size_t i = p->pos;
  while (i < p->n && s[i] != '"' && s[i] != '\\' && s[i] >= 0x20) i++;
  if (i < p->n && s[i] == '"') {
    const char* text = reinterpret_cast<const char*>(s + p->pos);
    size_t len = i - p->pos;
    p->pos = i + 1;
    if (!is_key || len > KEY_CACHE_MAXLEN) return py_strn(p->vm, text, len);
    uint32_t h = 2166136261u;
    for (size_t k = 0; k < len; k++) h = (h ^ static_cast<unsigned char>(text[k])) * 16777619u;
    // The upper half of the hash is folded in before masking. The mask works as a remainder
    // because KEY_CACHE is a power of two.
    PyObj*& slot = p->keys[(h ^ (h >> 16)) & (KEY_CACHE - 1)];
    // Length and bytes are compared, so two keys that share a slot cannot be confused; the newer
    // one just replaces the older.
    if (slot && AS_STR(slot)->len == len && memcmp(AS_STR(slot)->data, text, len) == 0) return slot;
    slot = py_strn(p->vm, text, len);
    return slot;
  }
  // The clean start of the string is copied at once and pos moved to the byte that stopped the
  // scan. From here on, each error return has to free sb.
  StrBuf sb = {};
  sb_put(&sb, reinterpret_cast<const char*>(s + p->pos), i - p->pos);
  p->pos = i;
  for (;;) {
    if (p->pos >= p->n) {
      sb_free(&sb);
      return jfail(p, "Unterminated string", p->pos);
    }
    unsigned char c = s[p->pos];
    if (c == '"') {
      p->pos++;
      return sb_to_str(p->vm, &sb);
    }
    if (c < 0x20) {
      sb_free(&sb);
      return jfail(p, "Invalid control character", p->pos);
    }
    if (c != '\\') {
      size_t start = p->pos;
      while (p->pos < p->n && s[p->pos] != '"' && s[p->pos] != '\\' && s[p->pos] >= 0x20) p->pos++;
      sb_put(&sb, reinterpret_cast<const char*>(s + start), p->pos - start);
      continue;
    }
    size_t bs = p->pos;
    // A backslash as the very last byte has nothing to escape and counts as an unterminated
    // string.
    if (bs + 1 >= p->n) {
      sb_free(&sb);
      return jfail(p, "Unterminated string", p->n);
    }
    unsigned char e = s[bs + 1];
    char out = 0;
    switch (e) {
      case '"': out = '"'; break;
      case '\\': out = '\\'; break;
      case '/': out = '/'; break;
      case 'b': out = '\b'; break;
      case 'f': out = '\f'; break;
      case 'n': out = '\n'; break;
      case 'r': out = '\r'; break;
      case 't': out = '\t'; break;
      case 'u': break;
      default: sb_free(&sb); return jfail(p, "Invalid \\escape", bs);
    }
    if (e != 'u') {
      sb_putc(&sb, out);
      p->pos = bs + 2;
      continue;
    }
    int32_t cp = hex4(p, bs + 2);
    if (cp < 0) {
      sb_free(&sb);
      return jfail(p, "Invalid \\u escape", bs + 1);
    }
    // Steps over the backslash, the u and four digits before looking for a second half.
    p->pos = bs + 6;
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      int32_t lo = -1;
      // This only peeks. If the next escape is not a low surrogate, pos stays put: U+FFFD stands
      // for the lone half and the next round reads that escape by itself, reporting it if it is
      // malformed.
      if (p->pos + 1 < p->n && s[p->pos] == '\\' && s[p->pos + 1] == 'u') lo = hex4(p, p->pos + 2);
      if (lo >= 0xDC00 && lo <= 0xDFFF) {
        cp = 0x10000 + (cp - 0xD800) * 0x400 + (lo - 0xDC00);
        p->pos += 6;
      } else {
        cp = 0xFFFD;
      }
    } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
      // A low surrogate without a high one before it is replaced too, so no surrogate reaches the
      // UTF-8 encoder.
      cp = 0xFFFD;
    }
    char enc[4];
    size_t k = utf8_encode1(static_cast<uint32_t>(cp), enc);
    sb_put(&sb, enc, k);
  }
}

static PyObj* jnum(JParse* p) {
  const unsigned char* s = p->s;
  size_t start = p->pos, i = p->pos;
  // Reading s[i] unchecked is fine because jval calls this only after seeing a minus or a digit at
  // pos.
  if (s[i] == '-') i++;
  if (i >= p->n || !is_digit(s[i])) return jfail(p, "Expecting value", i);
  // A leading zero ends the whole-number part. In 012 the value is 0 and the 1 is left for the
  // caller, which at top level reports extra data at offset 1.
  if (s[i] == '0') {
    i++;
  } else {
    while (i < p->n && is_digit(s[i])) i++;
  }
  bool is_float = false;
  // The point is taken only with a digit behind it; for "1." the number ends before the point, and
  // the caller rejects the rest.
  if (i + 1 < p->n && s[i] == '.' && is_digit(s[i + 1])) {
    i += 2;
    while (i < p->n && is_digit(s[i])) i++;
    is_float = true;
  }
  if (i < p->n && (s[i] == 'e' || s[i] == 'E')) {
    // q probes ahead and i moves only once an exponent digit is found, so "1e" reads as 1 with the
    // e left over.
    size_t q = i + 1;
    if (q < p->n && (s[q] == '+' || s[q] == '-')) q++;
    if (q < p->n && is_digit(s[q])) {
      while (q < p->n && is_digit(s[q])) q++;
      i = q;
      is_float = true;
    }
  }
  size_t len = i - start;
  const char* text = reinterpret_cast<const char*>(s + start);
  // An integer of this length cannot fit in 64 bits anyway; a float is refused for its length
  // alone, whatever its value.
  if (len >= 64) {
    if (!is_float) return py_raise(p->vm, exc_OverflowError, "integer too large");
    return jfail(p, "number too long", start);
  }
  p->pos = i;
  if (is_float) {
    // from_chars does not take a leading '+' but does take '-'; it is
    // correctly rounded and independent of the locale.
    double d = 0;
    auto r = std::from_chars(text, text + len, d);
    if (r.ec == std::errc::result_out_of_range) {
      // Overflow reads as an infinity, underflow as a signed zero.
      bool neg = text[0] == '-';
      // The text is not terminated, so the search is bounded by len. The sign of the exponent
      // tells the two cases apart: 1e-400 becomes 0.0 and -1e400 becomes minus infinity.
      const char* ep = static_cast<const char*>(memchr(text, 'e', len));
      if (!ep) ep = static_cast<const char*>(memchr(text, 'E', len));
      bool tiny = ep && ep[1] == '-';
      d = tiny ? (neg ? -0.0 : 0.0) : (neg ? -HUGE_VAL : HUGE_VAL);
    }
    return py_float(p->vm, d);
  }
  int64_t v = 0;
  auto r = std::from_chars(text, text + len, v);
  // Integers do not fall back to floats: 9223372036854775808 is one too large for int64_t and
  // raises.
  if (r.ec != std::errc()) return py_raise(p->vm, exc_OverflowError, "integer too large");
  return py_int(p->vm, v);
}

// The remaining length is compared before the bytes, so a word cut off by the end is not read
// past. What follows the word is not looked at: in "truex" the x is left for the caller to reject.
static bool has_word(JParse* p, const char* w, size_t wl) {
  return p->n - p->pos >= wl && memcmp(p->s + p->pos, w, wl) == 0;
}

static PyObj* jval(JParse* p);

static PyObj* jlist(JParse* p) {
  PyObj* list = py_list(p->vm, 0, nullptr);
  skip_ws(p);
  if (p->pos < p->n && p->s[p->pos] == ']') {
    p->pos++;
    return list;
  }
  for (;;) {
    // After a comma a value is required, so "[1,]" fails here with the bracket seen as a missing
    // value.
    PyObj* v = jval(p);
    if (!v) return nullptr;
    list_append(p->vm, list, v);
    skip_ws(p);
    if (p->pos < p->n && p->s[p->pos] == ',') {
      p->pos++;
      continue;
    }
    if (p->pos < p->n && p->s[p->pos] == ']') {
      p->pos++;
      return list;
    }
    return jfail(p, "Expecting ',' delimiter", p->pos);
  }
}

static PyObj* jdict(JParse* p) {
  PyObj* d = py_dict(p->vm);
  skip_ws(p);
  if (p->pos < p->n && p->s[p->pos] == '}') {
    p->pos++;
    return d;
  }
  for (;;) {
    skip_ws(p);
    // Also reached after a comma, so a trailing comma before the closing brace is an error at the
    // brace.
    if (p->pos >= p->n || p->s[p->pos] != '"')
      return jfail(p, "Expecting property name enclosed in double quotes", p->pos);
    p->pos++;
    // Passing true lets repeated short keys share one string object through p->keys.
    PyObj* key = jstr(p, true);
    if (!key) return nullptr;
    skip_ws(p);
    if (p->pos >= p->n || p->s[p->pos] != ':') return jfail(p, "Expecting ':' delimiter", p->pos);
    p->pos++;
    PyObj* v = jval(p);
    if (!v) return nullptr;
    if (dict_set(p->vm, d, key, v) < 0) return nullptr;
    skip_ws(p);
    if (p->pos < p->n && p->s[p->pos] == ',') {
      p->pos++;
      continue;
    }
    if (p->pos < p->n && p->s[p->pos] == '}') {
      p->pos++;
      return d;
    }
    return jfail(p, "Expecting ',' delimiter", p->pos);
  }
}

static PyObj* jval(JParse* p) {
  skip_ws(p);
  if (p->pos >= p->n) return jfail(p, "Expecting value", p->pos);
  // Scalars count as a level too: 400 nested lists are accepted if the innermost is empty, while a
  // number inside it would be level 401 and is refused.
  if (++p->depth > JSON_MAX_DEPTH) return jfail(p, "nesting too deep", p->pos);
  PyObj* r;
  unsigned char c = p->s[p->pos];
  switch (c) {
    case '"':
      p->pos++;
      r = jstr(p);
      break;
    case '[':
      p->pos++;
      r = jlist(p);
      break;
    case '{':
      p->pos++;
      r = jdict(p);
      break;
    case 't':
      if (!has_word(p, "true", 4)) return jfail(p, "Expecting value", p->pos);
      p->pos += 4;
      r = py_True;
      break;
    case 'f':
      if (!has_word(p, "false", 5)) return jfail(p, "Expecting value", p->pos);
      p->pos += 5;
      r = py_False;
      break;
    case 'n':
      if (!has_word(p, "null", 4)) return jfail(p, "Expecting value", p->pos);
      p->pos += 4;
      r = py_None;
      break;
    case 'N':
      if (!has_word(p, "NaN", 3)) return jfail(p, "Expecting value", p->pos);
      p->pos += 3;
      r = py_float(p->vm, std::nan(""));
      break;
    case 'I':
      if (!has_word(p, "Infinity", 8)) return jfail(p, "Expecting value", p->pos);
      p->pos += 8;
      r = py_float(p->vm, HUGE_VAL);
      break;
    default:
      // Has to be tried before jnum, which would reject a minus that has no digit behind it.
      if (c == '-' && has_word(p, "-Infinity", 9)) {
        p->pos += 9;
        r = py_float(p->vm, -HUGE_VAL);
      } else if (c == '-' || is_digit(c)) {
        r = jnum(p);
      } else {
        return jfail(p, "Expecting value", p->pos);
      }
  }
  p->depth--;
  return r;
}

PyObj* json_loads(Vm* vm, const char* bytes, size_t len) {
  // The empty braces set all key slots to null, which jstr reads as unused.
  JParse p = {vm, reinterpret_cast<const unsigned char*>(bytes), len, 0, 0, {}};
  // Skips a UTF-8 byte order mark, if present.
  if (len > 2 && memcmp(bytes, "\xEF\xBB\xBF", 3) == 0) p.pos = 3;
  PyObj* v = jval(&p);
  if (!v) return nullptr;
  skip_ws(&p);
  // One document holds one value; anything but white space after it is an error.
  if (p.pos < p.n) return jfail(&p, "Extra data", p.pos);
  return v;
}

static PyObj* j_loads(Vm* vm, PyObj* self, int32_t argc, PyObj** argv, PyObj* kwargs) {
  if (py_argcheck(vm, "loads", argc, 1, 1) < 0) return nullptr;
  PyObj* s = argv[0];
  if (s->kind != T_STR && s->kind != T_BYTES)
    return py_raise(vm, exc_TypeError, "the JSON object must be str or bytes");
  return json_loads(vm, AS_STR(s)->data, AS_STR(s)->len);
}

static PyObj* j_load(Vm* vm, PyObj* self, int32_t argc, PyObj** argv, PyObj* kwargs) {
  if (py_argcheck(vm, "load", argc, 1, 1) < 0) return nullptr;
  // read is called without a size and its whole result parsed at once; there is no incremental
  // reading.
  PyObj* s = py_callmethod(vm, argv[0], "read", 0, nullptr, nullptr);
  if (!s) return nullptr;
  if (s->kind != T_STR && s->kind != T_BYTES)
    return py_raise(vm, exc_TypeError, "read() must return str");
  return json_loads(vm, AS_STR(s)->data, AS_STR(s)->len);
}

// ---------------------------------------------------------------------------
// Writer

namespace {

// State of one dumps call. out grows as values are visited, so when a visit fails it holds partial
// text that dumps_impl has to free.
struct JWriter {
  Vm* vm;
  StrBuf out;
  bool sort_keys;
  bool ensure_ascii;
  int indent;  // -1: no line breaks
  int depth;   // container nesting: drives the indentation
  int nest;    // depth plus values produced by default(): bounds the recursion
  // Both separators are borrowed pointers, to literals or into the strings given as separators, so
  // those strings must outlive the writing.
  const char* item_sep;
  size_t item_len;
  const char* key_sep;
  size_t key_len;
  PyObj* dflt;
};

}  // namespace

static void jw_nl(JWriter* w) {
  // An indent of 0 still breaks lines, just without spaces; only a negative one keeps the text on
  // a single line.
  if (w->indent < 0) return;
  size_t n = static_cast<size_t>(w->indent) * static_cast<size_t>(w->depth);
  StrBuf* sb = &w->out;
  sb_putc(sb, '\n');
  static const char spaces[] = "                                                                ";
  // The spaces go out in pieces of at most 64: indent 16 at depth 5 needs 80, written as 64 and
  // 16.
  while (n) {
    size_t k = n < 64 ? n : 64;
    sb_put(sb, spaces, k);
    n -= k;
  }
}

// "\\u" and four lowercase hex digits of v (at most 0xFFFF).
static inline void put_u4(char* out, uint32_t v) {
  static const char hex[] = "0123456789abcdef";
  out[0] = '\\';
  out[1] = 'u';
  out[2] = hex[(v >> 12) & 15];
  out[3] = hex[(v >> 8) & 15];
  out[4] = hex[(v >> 4) & 15];
  out[5] = hex[v & 15];
}

static void jw_str(JWriter* w, const char* text, size_t len) {
  StrBuf* sb = &w->out;
  const unsigned char* s = reinterpret_cast<const unsigned char*>(text);
  sb_putc(sb, '"');
  size_t i = 0;
  while (i < len) {
    size_t start = i;
    // Both scans stop at quotes, backslashes, control bytes and 0x7F. Without ensure_ascii, bytes
    // from 0x80 on are copied as they are, so the decoding further down runs only with
    // ensure_ascii on.
    if (w->ensure_ascii) {
      while (i < len && s[i] >= 0x20 && s[i] < 0x7F && s[i] != '"' && s[i] != '\\') i++;
    } else {
      while (i < len && s[i] >= 0x20 && s[i] != 0x7F && s[i] != '"' && s[i] != '\\') i++;
    }
    if (i > start) sb_put(sb, text + start, i - start);
    if (i >= len) break;
    unsigned char c = s[i];
    char esc[16];
    switch (c) {
      case '\b':
        sb_put(sb, "\\b", 2);
        i++;
        // Inside the switch, continue goes on with the outer while loop, skipping the general
        // escape code below.
        continue;
      case '\t':
        sb_put(sb, "\\t", 2);
        i++;
        continue;
      case '\n':
        sb_put(sb, "\\n", 2);
        i++;
        continue;
      case '\f':
        sb_put(sb, "\\f", 2);
        i++;
        continue;
      case '\r':
        sb_put(sb, "\\r", 2);
        i++;
        continue;
      case '"':
        sb_put(sb, "\\\"", 2);
        i++;
        continue;
      case '\\':
        sb_put(sb, "\\\\", 2);
        i++;
        continue;
      default: break;
    }
    if (c < 0x80) {  // other control bytes and 0x7F
      put_u4(esc, c);
      sb_put(sb, esc, 6);
      i++;
      continue;
    }
    uint32_t cp;
    size_t k = utf8_decode1(s + i, len - i, &cp);
    // Advances by at least one byte even when the decoder reports 0, otherwise malformed input
    // would loop forever.
    i += k ? k : 1;
    // Code points beyond four hex digits are written as a surrogate pair. For U+1F600, v is
    // 0xF600, giving 0xD800 + 0x3D = d83d and 0xDC00 + 0x200 = de00.
    if (cp > 0xFFFF) {
      uint32_t v = cp - 0x10000;
      put_u4(esc, 0xD800 + (v >> 10));
      put_u4(esc + 6, 0xDC00 + (v & 0x3FF));
      sb_put(sb, esc, 12);
    } else {
      put_u4(esc, cp);
      sb_put(sb, esc, 6);
    }
  }
  sb_putc(sb, '"');
}

static void jw_int(StrBuf* sb, int64_t v) {
  // The longest int64_t takes 20 characters with its sign, so the conversion cannot run out of
  // room.
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  sb_put(sb, buf, static_cast<size_t>(r.ptr - buf));
}

// The float's repr text (same rule as float_repr: shortest round trip,
// exponent form below 1e-4 and from 1e16 on, else decimals with at least
// ".0"), written in place to avoid a string per number.
static void put_float_repr(StrBuf* sb, double x) {
  // Only dict keys get these lower-case forms; jw_val writes its own NaN and Infinity before
  // calling here.
  if (std::isnan(x)) {
    sb_put(sb, "nan", 3);
    return;
  }
  if (std::isinf(x)) {
    if (x > 0)
      sb_put(sb, "inf", 3);
    else
      sb_put(sb, "-inf", 4);
    return;
  }
  char buf[64];
  double ax = std::fabs(x);
  bool expo = x != 0.0 && (ax < 0.0001 || ax >= 1e16);
  // Three bytes are held back so that the ".0" below still fits.
  auto r = std::to_chars(buf, buf + sizeof buf - 3, x,
                         expo ? std::chars_format::scientific : std::chars_format::fixed);
  size_t n = static_cast<size_t>(r.ptr - buf);
  // Fixed form drops the point for whole numbers, so 3 becomes 3.0 and reads back as a float.
  // Exponent form is left alone, as in 1e+16.
  if (!expo && !memchr(buf, '.', n)) {
    buf[n++] = '.';
    buf[n++] = '0';
  }
  sb_put(sb, buf, n);
}

static int jw_val(JWriter* w, PyObj* obj);

// JSON keys must be strings, so the other accepted kinds are written as quoted text. Two different
// keys, such as 1 and "1", can therefore give the same text.
static int jw_key(JWriter* w, PyObj* key) {
  StrBuf* sb = &w->out;
  switch (key->kind) {
    case T_STR: jw_str(w, AS_STR(key)->data, AS_STR(key)->len); return 0;
    case T_BOOL: sb_puts(sb, key == py_True ? "\"true\"" : "\"false\""); return 0;
    case T_NONE: sb_put(sb, "\"null\"", 6); return 0;
    case T_INT:
      sb_putc(sb, '"');
      jw_int(sb, AS_INT(key)->v);
      sb_putc(sb, '"');
      return 0;
    case T_FLOAT:
      sb_putc(sb, '"');
      put_float_repr(sb, AS_FLOAT(key)->v);
      sb_putc(sb, '"');
      return 0;
    default:
      py_raise(w->vm, exc_TypeError, "keys must be str, int, float, bool or None, not %s",
               py_typename(key));
      return -1;
  }
}

static int jw_seq(JWriter* w, PyObj* obj) {
  StrBuf* sb = &w->out;
  bool is_list = obj->kind == T_LIST;
  uint64_t n = is_list ? AS_LIST(obj)->len : AS_TUPLE(obj)->len;
  // Empty containers return before any line break, so they stay "[]" even with an indent.
  if (n == 0) {
    sb_put(sb, "[]", 2);
    return 0;
  }
  sb_putc(sb, '[');
  // depth goes up before the first line break and down before the last, which puts items one level
  // deeper than the closing bracket. An error return skips the lowering, since the writer is then
  // abandoned.
  w->depth++;
  w->nest++;
  jw_nl(w);
  // A list is re-read after every item: default() may have changed it.
  for (uint64_t i = 0;; i++) {
    uint64_t len = is_list ? AS_LIST(obj)->len : AS_TUPLE(obj)->len;
    if (i >= len) break;
    if (i) {
      sb_put(sb, w->item_sep, w->item_len);
      jw_nl(w);
    }
    PyObj* item = is_list ? AS_LIST(obj)->items[i] : AS_TUPLE(obj)->items[i];
    if (jw_val(w, item) < 0) return -1;
  }
  w->depth--;
  w->nest--;
  jw_nl(w);
  sb_putc(sb, ']');
  return 0;
}

static int jw_dict(JWriter* w, PyObj* obj) {
  Vm* vm = w->vm;
  StrBuf* sb = &w->out;
  if (AS_DICT(obj)->t.used == 0) {
    sb_put(sb, "{}", 2);
    return 0;
  }
  // The keys are copied first because default() may run script code that changes the dict during
  // the walk, and because sorting needs a list.
  PyObj* keys = list_with_cap(vm, AS_DICT(obj)->t.used);
  uint64_t pos = 0;
  PyObj* k;
  while (dict_next(obj, &pos, &k, nullptr)) list_append(vm, keys, k);
  // Sorting comes before the opening brace and may fail, for instance on keys that cannot be
  // compared.
  if (w->sort_keys && py_sort(vm, keys, nullptr, 0) < 0) return -1;
  sb_putc(sb, '{');
  w->depth++;
  w->nest++;
  for (uint64_t i = 0; i < AS_LIST(keys)->len; i++) {
    PyObj* key = AS_LIST(keys)->items[i];
    if (i) sb_put(sb, w->item_sep, w->item_len);
    jw_nl(w);
    if (jw_key(w, key) < 0) return -1;
    sb_put(sb, w->key_sep, w->key_len);
    PyObj* v = dict_get(vm, obj, key);
    // The key was copied earlier but is gone now. If the lookup itself raised, that exception is
    // kept.
    if (!v) {
      if (!vm->exc) py_raise(vm, exc_RuntimeError, "dictionary changed size during iteration");
      return -1;
    }
    if (jw_val(w, v) < 0) return -1;
  }
  w->depth--;
  w->nest--;
  jw_nl(w);
  sb_putc(sb, '}');
  return 0;
}

static int jw_val(JWriter* w, PyObj* obj) {
  StrBuf* sb = &w->out;
  // Containers on the current path are not tracked; a cycle is noticed because it exceeds the
  // limit. Plain nesting deeper than 400 gives the same message.
  if (w->nest > JSON_MAX_DEPTH) {
    py_raise(w->vm, exc_ValueError, "Circular reference detected");
    return -1;
  }
  switch (obj->kind) {
    case T_NONE: sb_put(sb, "null", 4); return 0;
    case T_BOOL:
      if (obj == py_True)
        sb_put(sb, "true", 4);
      else
        sb_put(sb, "false", 5);
      return 0;
    case T_INT: jw_int(sb, AS_INT(obj)->v); return 0;
    case T_FLOAT: {
      double x = AS_FLOAT(obj)->v;
      if (std::isnan(x))
        sb_put(sb, "NaN", 3);
      else if (std::isinf(x))
        sb_puts(sb, x > 0 ? "Infinity" : "-Infinity");
      else
        put_float_repr(sb, x);
      return 0;
    }
    case T_STR: jw_str(w, AS_STR(obj)->data, AS_STR(obj)->len); return 0;
    case T_TUPLE:
    case T_LIST: return jw_seq(w, obj);
    case T_DICT: return jw_dict(w, obj);
    default: break;
  }
  // Reached for kinds the switch does not handle, so default() is not consulted for subvalues that
  // JSON can express directly.
  if (!w->dflt) {
    py_raise(w->vm, exc_TypeError, "Object of type %s is not JSON serializable", py_typename(obj));
    return -1;
  }
  PyObj* r = py_call(w->vm, w->dflt, 1, &obj, nullptr);
  if (!r) return -1;
  // The replacement sits where obj was, so it keeps obj's indentation; only
  // the recursion bound counts it as one level deeper.
  w->nest++;
  // The replacement goes through the full dispatch and may itself need default(); the raised nest
  // stops a default() that keeps returning unsupported objects.
  int rc = jw_val(w, r);
  w->nest--;
  return rc;
}

// Reads the dumps/dump keywords into w.
static int jw_setup(Vm* vm, JWriter* w, PyObj* kwargs) {
  *w = JWriter{};
  w->vm = vm;
  // These two differ from the zeros set above and must be in place before the keywords are read,
  // since an absent keyword leaves them alone.
  w->indent = -1;
  w->ensure_ascii = true;
  PyObj* v = kw_get(vm, kwargs, "sort_keys");
  if (v) {
    int t = py_truth(vm, v);
    if (t < 0) return -1;
    w->sort_keys = t != 0;
  }
  v = kw_get(vm, kwargs, "ensure_ascii");
  if (v) {
    int t = py_truth(vm, v);
    if (t < 0) return -1;
    w->ensure_ascii = t != 0;
  }
  v = kw_get(vm, kwargs, "indent");
  if (v && v != py_None) {
    if (!is_intlike(v)) {
      py_raise(vm, exc_TypeError, "indent must be an int");
      return -1;
    }
    int64_t ind = AS_INT(v)->v;
    // Clamped to 0..16: -3 gives line breaks without spaces, 40 gives 16.
    w->indent = ind < 0 ? 0 : ind > 16 ? 16 : static_cast<int>(ind);
  }
  // With an indent a line break follows each comma, so the space after it is dropped. This depends
  // on indent and must come after it; explicit separators then override both defaults.
  w->item_sep = w->indent < 0 ? ", " : ",";
  w->item_len = w->indent < 0 ? 2 : 1;
  w->key_sep = ": ";
  w->key_len = 2;
  v = kw_get(vm, kwargs, "separators");
  if (v && v != py_None) {
    PyObj* two[2];
    if (py_unpack(vm, v, 2, two) < 0) return -1;
    if (!is_str(two[0]) || !is_str(two[1])) {
      py_raise(vm, exc_TypeError, "separators must be strings");
      return -1;
    }
    w->item_sep = AS_STR(two[0])->data;
    w->item_len = AS_STR(two[0])->len;
    w->key_sep = AS_STR(two[1])->data;
    w->key_len = AS_STR(two[1])->len;
  }
  v = kw_get(vm, kwargs, "default");
  if (v && v != py_None) w->dflt = v;
  return 0;
}

static PyObj* dumps_impl(Vm* vm, PyObj* obj, PyObj* kwargs) {
  JWriter w;
  // No buffer to free on this path: setup writes no text.
  if (jw_setup(vm, &w, kwargs) < 0) return nullptr;
  if (jw_val(&w, obj) < 0) {
    sb_free(&w.out);
    return nullptr;
  }
  if (!w.out.data) return py_strn(vm, "", 0);
  return sb_to_str(vm, &w.out);
}

static PyObj* j_dumps(Vm* vm, PyObj* self, int32_t argc, PyObj** argv, PyObj* kwargs) {
  if (py_argcheck(vm, "dumps", argc, 1, 1) < 0) return nullptr;
  return dumps_impl(vm, argv[0], kwargs);
}

static PyObj* j_dump(Vm* vm, PyObj* self, int32_t argc, PyObj** argv, PyObj* kwargs) {
  if (py_argcheck(vm, "dump", argc, 2, 2) < 0) return nullptr;
  // The whole text is built before write is called, so an object that cannot be serialised leaves
  // the target untouched.
  PyObj* text = dumps_impl(vm, argv[0], kwargs);
  if (!text) return nullptr;
  PyObj* r = py_callmethod(vm, argv[1], "write", 1, &text, nullptr);
  if (!r) return vm->exc ? nullptr : py_None;
  return py_None;
}

PyObj* mod_json_init(Vm* vm) {
  PyObj* mod = py_module(vm, "json");
  PyObj* d = AS_MODULE(mod)->dict;
  (void)dict_sets(vm, d, "loads", py_builtin(vm, "loads", j_loads, nullptr));
  (void)dict_sets(vm, d, "load", py_builtin(vm, "load", j_load, nullptr));
  (void)dict_sets(vm, d, "dumps", py_builtin(vm, "dumps", j_dumps, nullptr));
  (void)dict_sets(vm, d, "dump", py_builtin(vm, "dump", j_dump, nullptr));
  PyObj* base = exc_ValueError;
  // Deriving from ValueError lets scripts catch decoding errors under either name.
  // decode_error_class later finds the class by this name in the module's dict.
  PyObj* cls = py_class(vm, "JSONDecodeError", py_tuple(vm, 1, &base), nullptr);
  if (!cls) return nullptr;
  (void)dict_sets(vm, d, "JSONDecodeError", cls);
  return mod;
}
