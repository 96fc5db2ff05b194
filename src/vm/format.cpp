// String formatting: the format-spec mini-language (format(), f-string
// fields, str.format fields), str.format templates and printf-style %.
// All three render numbers with format_num and pad with pad_out, appending
// to one StrBuf per call; a failure discards the partial text.
//
// Number texts are printed into a buffer that grows as needed, so the
// largest width, precision and grouping the caps allow always fit.
#include <charconv>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "vm/builtins.h"
#include "vm/strings.h"

// Turns values into text for format(), str.format and the % operator. Outside the empty-spec
// shortcuts, py_format, format_field_into and str_format_method go through format_into, which lets
// an instance's __format__ answer first and otherwise parses the spec into a FormatSpec;
// str_format_percent fills a FormatSpec from its own syntax. From there numbers go to format_num
// and other values become a string, cut to the precision, that goes straight to pad_out. Errors
// are raised on the Vm and reported as -1 or a null result, so callers must stop at once.
StrBuf text_scratch[kTextScratch];
int text_scratch_used;

namespace {

// Text of one formatted number: on the stack unless it is long.
struct NumText {
  char small[192];
  // Points at small until the text outgrows it, then at a heap block this object owns. Copying is
  // deleted because a copied p would refer to the other object's small, or lead to the same block
  // being freed twice.
  char* p = small;
  size_t len = 0;
  size_t cap = sizeof small;

  NumText() = default;
  NumText(const NumText&) = delete;
  NumText& operator=(const NumText&) = delete;
  ~NumText() {
    if (p != small) free(p);
  }
  // Makes room for n more bytes plus one spare by doubling: with len 190 and n 10, 201 bytes are
  // needed and cap goes from 192 to 384. The text may move, so a pointer into p taken earlier must
  // not be used afterwards.
  void reserve(size_t n) {
    if (len + n + 1 <= cap) return;
    size_t nc = cap * 2;
    while (nc < len + n + 1) nc *= 2;
    char* q = static_cast<char*>(py_xmalloc(nc));
    memcpy(q, p, len);
    if (p != small) free(p);
    p = q;
    cap = nc;
  }
  void put(const char* s, size_t n) {
    reserve(n);
    memcpy(p + len, s, n);
    len += n;
  }
  void putc(char c) { put(&c, 1); }
  // A finite double in printf's "%.*e", "%.*f" or "%.*g" form (the same
  // correctly rounded digits), upper-cased on request.
  void dtoa(double x, std::chars_format f, int prec, bool upper) {
    // to_chars does not say how much room it lacked, so a failed try grows the buffer and prints
    // again. len moves only on success, so a failed try leaves the earlier text intact, and
    // reserve(cap) always exceeds the present capacity, so each round has more room.
    for (;;) {
      auto r = std::to_chars(p + len, p + cap - 1, x, f, prec);
      if (r.ec == std::errc()) {
        size_t n = static_cast<size_t>(r.ptr - (p + len));
        // The exponent mark is the only letter a finite number can contain here, so nothing else
        // needs changing.
        if (upper)
          for (size_t k = len; k < len + n; k++)
            if (p[k] == 'e') p[k] = 'E';
        len += n;
        return;
      }
      reserve(cap);
    }
  }
};

inline bool is_align(char c) { return c == '<' || c == '>' || c == '=' || c == '^'; }
inline bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Digits starting at s[*i], saturated at cap.
int32_t read_num(const char* s, size_t n, size_t* i, int32_t cap) {
  // Clamping after each digit keeps the next multiplication far from overflow, while the loop
  // still consumes the whole number: with cap 100, "1234" gives 1, 12, 100, 100. Without any digit
  // the result is 0, so a bare '.' means precision 0.
  int64_t v = 0;
  while (*i < n && is_digit(s[*i])) {
    v = v * 10 + (s[*i] - '0');
    if (v > cap) v = cap;
    (*i)++;
  }
  return static_cast<int32_t>(v);
}

// Reads the optional parts in one fixed order, each test taking its part or leaving i alone; text
// still unread at the end is an error. "*^+10,.2f" gives fill '*', align '^', sign '+', width 10,
// grouping, precision 2 and type 'f'. The type is not judged here: format_num rejects codes it
// does not know.
int parse_spec(Vm* vm, const char* s, size_t n, FormatSpec* f) {
  *f = format_spec_default();
  size_t i = 0;
  if (n) {
    uint32_t cp;
    size_t k = utf8_decode1(reinterpret_cast<const unsigned char*>(s), n, &cp);
    // The fill may be several bytes long, so the align character is looked for after the first
    // whole character. This test must precede the one on s[0], so that an align character can
    // itself be the fill: "<>5" fills with '<' and aligns right.
    if (k < n && is_align(s[k])) {
      f->fill = static_cast<int32_t>(cp);
      f->align = static_cast<uint8_t>(s[k]);
      i = k + 1;
    } else if (is_align(s[0])) {
      f->align = static_cast<uint8_t>(s[0]);
      i = 1;
    }
  }
  if (i < n && (s[i] == '+' || s[i] == '-' || s[i] == ' ')) f->sign = static_cast<uint8_t>(s[i++]);
  if (i < n && s[i] == '#') {
    f->alt = 1;
    i++;
  }
  if (i < n && s[i] == '0') {
    f->zero = 1;
    i++;
  }
  // A leading 0 has already been taken as the zero flag, so "010" is zero with width 10, and "0"
  // alone leaves the width at -1, meaning no padding.
  if (i < n && is_digit(s[i])) f->width = read_num(s, n, &i, FMT_MAX_WIDTH);
  if (i < n && (s[i] == ',' || s[i] == '_')) {
    f->grouping = 1;
    i++;
  }
  if (i < n && s[i] == '.') {
    i++;
    f->precision = read_num(s, n, &i, FMT_MAX_PRECISION);
  }
  if (i < n) f->type_char = static_cast<uint8_t>(s[i++]);
  if (i < n) {
    py_raise(vm, exc_ValueError, "Invalid format specifier");
    return -1;
  }
  return 0;
}

// Commas between every three digits of the integer part of t[from..len),
// when that text holds only digits and '.'.
void group_digits(NumText* t, size_t from, size_t end) {
  size_t int_end = end;
  for (size_t k = from; k < end; k++) {
    char c = t->p[k];
    if (c == '.') {
      if (int_end == end) int_end = k;
    } else if (!is_digit(c)) {
      // Text such as "inf", "nan" or "1e+20" is left as it is; nothing has been changed yet at
      // this point.
      return;
    }
  }
  size_t nd = int_end - from;
  if (nd <= 3) return;
  // The -1 prevents a comma in front of the first digit: 6 digits take 1 comma, 7 take 2.
  size_t commas = (nd - 1) / 3;
  t->reserve(commas);
  // Shift the tail, then fill the integer part from its right end.
  memmove(t->p + int_end + commas, t->p + int_end, t->len - int_end);
  t->len += commas;
  size_t src = int_end, dst = int_end + commas, run = 0;
  // Going from right to left, dst stays ahead of src by the commas still to be placed, so no digit
  // is overwritten before it is read. For "1234567" the gap starts at 2 and reaches 0 after the
  // comma that follows the 1, giving "1,234,567".
  while (src > from) {
    if (run == 3) {
      t->p[--dst] = ',';
      run = 0;
    }
    t->p[--dst] = t->p[--src];
    run++;
  }
}

// Magnitude digits of an integer in base 2, 8, 10 or 16.
void put_uint(NumText* t, uint64_t v, int base, bool upper) {
  const char* digs = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  // Base 2 needs the most room, 64 digits for a full 64-bit value. Digits are stored from the end
  // backwards, and the do-while loops still write one '0' for zero.
  char buf[64];
  int k = 64;
  // Each base with its own loop: a constant divisor compiles to shifts or a
  // multiply instead of a division per digit.
  switch (base) {
    case 10:
      do {
        buf[--k] = static_cast<char>('0' + v % 10);
        v /= 10;
      } while (v);
      break;
    case 16:
      do {
        buf[--k] = digs[v & 15];
        v >>= 4;
      } while (v);
      break;
    case 8:
      do {
        buf[--k] = digs[v & 7];
        v >>= 3;
      } while (v);
      break;
    default:
      do {
        buf[--k] = digs[v % static_cast<unsigned>(base)];
        v /= static_cast<unsigned>(base);
      } while (v);
      break;
  }
  t->put(buf + k, static_cast<size_t>(64 - k));
}

using Scratch = TextScratch;

// The switch in format_num's float branch has a case for each code accepted here and no default,
// so a code added here without a case there would print no digits.
bool float_type_ok(uint8_t t) {
  return t == 0 || t == 'n' || t == 'e' || t == 'E' || t == 'f' || t == 'F' || t == 'g' ||
         t == 'G' || t == '%';
}

}  // namespace

// In width and precision, -1 means not given, which must stay distinct from an explicit 0. The
// zeroed align likewise means that none was chosen, leaving the choice to pad_out.
FormatSpec format_spec_default() {
  FormatSpec f = {};
  f.fill = ' ';
  f.width = -1;
  f.precision = -1;
  return f;
}

// Here n counts characters, not bytes: 3 copies of a two-byte character add 6 bytes. A count of 0
// returns before the buffer is touched.
void sb_fill(StrBuf* sb, uint32_t cp, uint64_t n) {
  char enc[4];
  size_t k = utf8_encode1(cp, enc);
  if (n == 0) return;
  // Dividing instead of multiplying keeps the test itself from wrapping; once it passes, the old
  // length, the fill and the final NUL fit in 64 bits.
  if (n > (UINT64_MAX - sb->len - 1) / k) oom();
  sb_add(sb, "", 0);
  uint64_t need = n * k;
  // Grow once, then write in place.
  uint64_t old = sb->len;
  if (sb->len + need + 1 > sb->cap) {
    uint64_t cap = sb->cap ? sb->cap : 64;
    while (cap < sb->len + need + 1) cap *= 2;
    sb->data = static_cast<char*>(py_xrealloc(sb->data, cap));
    sb->cap = cap;
  }
  char* o = sb->data + old;
  if (k == 1) {
    memset(o, enc[0], n);
  } else {
    for (uint64_t i = 0; i < n; i++) memcpy(o + i * k, enc, k);
  }
  sb->len = old + need;
  sb->data[sb->len] = 0;
}

// Writes text padded to the spec's width and never shortens it. sign_len is the number of leading
// bytes that '=' keeps in front of the fill: "-5" with width 6, the zero flag and sign_len 1
// becomes "-00005".
void pad_out(StrBuf* sb, const char* text, size_t len, const FormatSpec* spec, char default_align,
             size_t sign_len) {
  if (spec->width < 0) {
    sb_add(sb, text, len);
    return;
  }
  // Width is measured in code points while len is in bytes, so accented text is not padded too
  // little.
  uint64_t count = utf8_count(text, len);
  if (static_cast<uint64_t>(spec->width) <= count) {
    sb_add(sb, text, len);
    return;
  }
  uint64_t n = static_cast<uint64_t>(spec->width) - count;
  char align = static_cast<char>(spec->align);
  uint32_t fill = static_cast<uint32_t>(spec->fill);
  // Without an align the spec's fill is ignored, so a caller that sets fill must set align as
  // well.
  if (!align) {
    if (spec->zero) {
      fill = '0';
      align = '=';
    } else {
      align = default_align;
      fill = ' ';
    }
  }
  switch (align) {
    case '<':
      sb_add(sb, text, len);
      sb_fill(sb, fill, n);
      break;
    case '^':
      // An odd remainder puts the extra fill on the right: 5 is split into 2 before and 3 after.
      sb_fill(sb, fill, n / 2);
      sb_add(sb, text, len);
      sb_fill(sb, fill, n - n / 2);
      break;
    case '=': {
      size_t head = sign_len < len ? sign_len : len;
      sb_add(sb, text, head);
      sb_fill(sb, fill, n);
      sb_add(sb, text + head, len - head);
      break;
    }
    default:
      sb_fill(sb, fill, n);
      sb_add(sb, text, len);
      break;
  }
}

// Builds sign slot, prefix and digits in txt, groups the digits, and pads the result into sb as
// the last step, so a failure appends nothing. Whatever is not T_FLOAT is read through AS_INT, so
// callers must pass only ints, bools or floats.
int format_num(Vm* vm, StrBuf* sb, PyObj* number, const FormatSpec* spec) {
  uint8_t t = spec->type_char;
  NumText txt;
  bool neg = false;
  size_t prefix = 0;  // "0x" and the like: stays before '=' padding
  double x = 0.0;
  bool as_float = number->kind == T_FLOAT;
  // The sign is written first; its slot is filled in at the end.
  txt.putc(0);
  if (!as_float) {
    int64_t v = AS_INT(number)->v;
    neg = v < 0;
    // The negation is done unsigned because INT64_MIN has no positive int64_t counterpart; this
    // way its magnitude comes out as 2^63.
    uint64_t mag = neg ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
    switch (t) {
      case 'c': {
        if (v < 0 || v > 0x10FFFF) {
          py_raise(vm, exc_OverflowError, "%%c arg not in range(0x110000)");
          return -1;
        }
        char enc[4];
        size_t k = utf8_encode1(static_cast<uint32_t>(v), enc);
        // A character skips the sign slot and grouping altogether. It defaults to left alignment,
        // so str_format_percent sets '>' itself beforehand.
        pad_out(sb, enc, k, spec, '<', 0);
        return 0;
      }
      case 'x':
      case 'X':
      case 'o':
      case 'b': {
        if (spec->alt) {
          // The type letter doubles as the prefix letter: 255 becomes 0xff under 'x' and 0XFF
          // under 'X'.
          char pre[2] = {'0', static_cast<char>(t)};
          txt.put(pre, 2);
          prefix = 2;
        }
        put_uint(&txt, mag, t == 'b' ? 2 : t == 'o' ? 8 : 16, t == 'X');
        break;
      }
      case 0:
      case 'd':
      case 'n': put_uint(&txt, mag, 10, false); break;
      default:
        // Any other code formats the int as a double, so 5 with ".1f" gives "5.0" and values
        // beyond 2^53 may be rounded. The float branch then rejects unknown codes and works out
        // the sign afresh from x.
        as_float = true;
        x = static_cast<double>(v);
        neg = false;
        break;
    }
  } else {
    x = AS_FLOAT(number)->v;
  }
  size_t digits_end;
  if (as_float) {
    if (!float_type_ok(t)) {
      py_raise(vm, exc_ValueError, "Unknown format code '%c' for float", t);
      return -1;
    }
    int prec = spec->precision;
    if (std::isnan(x)) {
      neg = false;
      txt.put("nan", 3);
    } else if (std::isinf(x)) {
      neg = x < 0;
      txt.put("inf", 3);
    } else {
      // signbit also catches negative zero, which x < 0 would miss: -0.0 with ".1f" prints "-0.0".
      neg = std::signbit(x);
      double ax = std::fabs(x);
      switch (t) {
        case 0:
        case 'n':
          if (prec < 0) {
            PyObj* r = float_repr(vm, ax);
            txt.put(AS_STR(r)->data, AS_STR(r)->len);
          } else {
            // The general form counts significant digits and at least one is needed, so precision
            // 0 is raised to 1.
            txt.dtoa(ax, std::chars_format::general, prec ? prec : 1, false);
          }
          break;
        case 'e':
        case 'E': txt.dtoa(ax, std::chars_format::scientific, prec < 0 ? 6 : prec, t == 'E'); break;
        case 'f':
        case 'F': txt.dtoa(ax, std::chars_format::fixed, prec < 0 ? 6 : prec, false); break;
        case 'g':
        case 'G':
          txt.dtoa(ax, std::chars_format::general, prec < 0 ? 6 : (prec ? prec : 1), t == 'G');
          break;
        case '%': {
          double h = ax * 100.0;
          // The product can overflow to infinity.
          if (std::isinf(h))
            txt.put("inf", 3);
          else
            txt.dtoa(h, std::chars_format::fixed, prec < 0 ? 6 : prec, false);
          break;
        }
      }
    }
    // Taken before the '%' is added, because group_digits gives up on any character that is not a
    // digit or '.'.
    digits_end = txt.len;
    if (t == '%') txt.putc('%');
  } else {
    digits_end = txt.len;
  }
  if (spec->grouping) group_digits(&txt, 1 + prefix, digits_end);
  char sign = neg                                        ? '-'
              : (spec->sign == '+' || spec->sign == ' ') ? static_cast<char>(spec->sign)
                                                         : 0;
  // Read only now, since appending and grouping may have moved the buffer.
  const char* text = txt.p;
  size_t len = txt.len;
  if (sign) {
    txt.p[0] = sign;
  } else {
    text++;
    len--;
  }
  // Counting the prefix with the sign puts '=' fill after both: -255 with "#08x" becomes
  // "-0x000ff".
  pad_out(sb, text, len, spec, '>', (sign ? 1 : 0) + prefix);
  return 0;
}

// An instance's __format__ is looked up before the spec is parsed, so a class may define a spec
// syntax of its own. It receives the raw text, and its result is appended with no further padding.
int format_into(Vm* vm, StrBuf* sb, PyObj* value, const char* spec, size_t spec_len) {
  if (value->kind == T_INSTANCE) {
    PyObj* fn = class_lookup_s(AS_INST(value)->cls, "__format__");
    if (fn) {
      PyObj* argv[2] = {value, py_strn(vm, spec, spec_len)};
      PyObj* r = py_call(vm, fn, 2, argv, nullptr);
      if (!r) return -1;
      if (r->kind != T_STR) {
        py_raise(vm, exc_TypeError, "__format__ must return a str, not %s", py_typename(r));
        return -1;
      }
      sb_add(sb, AS_STR(r)->data, AS_STR(r)->len);
      return 0;
    }
  }
  FormatSpec fs;
  if (parse_spec(vm, spec, spec_len, &fs) < 0) return -1;
  int k = value->kind;
  // A bool counts as a number only when there is a spec: True gives "True" with an empty one but
  // "1" with "d".
  if (k == T_INT || k == T_FLOAT || (k == T_BOOL && spec_len > 0))
    return format_num(vm, sb, value, &fs);
  PyObj* s = py_tostr(vm, value);
  if (!s) return -1;
  uint64_t len = AS_STR(s)->len;
  // Precision counts code points, and the cut is turned into a byte offset so that it never splits
  // a character.
  if (fs.precision >= 0 && static_cast<uint64_t>(fs.precision) < AS_STR(s)->ncp)
    len = str_cp_offset(s, static_cast<uint64_t>(fs.precision));
  pad_out(sb, AS_STR(s)->data, len, &fs, '<', 0);
  return 0;
}

// The text of format()'s second argument (none: empty), or -1 with the
// TypeError when it is not a str.
static int spec_text(Vm* vm, PyObj* spec, const char** sp, size_t* sn) {
  *sp = "";
  *sn = 0;
  if (!spec) return 0;
  if (spec->kind != T_STR) {
    py_raise(vm, exc_TypeError, "format() argument 2 must be str, not %s", py_typename(spec));
    return -1;
  }
  *sp = AS_STR(spec)->data;
  *sn = AS_STR(spec)->len;
  // The returned pointer refers to the bytes inside the spec string itself, so that object must
  // outlive its use.
  return 0;
}

// Appends to the caller's buffer, so joining several fields needs no result string for each. Its
// shortcuts have to agree with those in py_format, or the same field would print differently by
// route.
int format_field_into(Vm* vm, StrBuf* sb, PyObj* value, PyObj* spec) {
  const char* sp;
  size_t sn;
  if (spec_text(vm, spec, &sp, &sn) < 0) return -1;
  if (sn == 0) {
    // What py_format makes of the commonest fields, written in place.
    if (value->kind == T_STR) {
      sb_add(sb, AS_STR(value)->data, AS_STR(value)->len);
      return 0;
    }
    if (value->kind == T_INT) {
      // The longest int64_t text is 20 characters with its minus sign, so to_chars cannot run out
      // of room and its error code is not looked at.
      char buf[24];
      auto r = std::to_chars(buf, buf + sizeof buf, AS_INT(value)->v);
      sb_add(sb, buf, static_cast<size_t>(r.ptr - buf));
      return 0;
    }
    if (value->kind == T_FLOAT) {
      PyObj* t = float_repr(vm, AS_FLOAT(value)->v);
      if (!t) return -1;
      sb_add(sb, AS_STR(t)->data, AS_STR(t)->len);
      return 0;
    }
  }
  return format_into(vm, sb, value, sp, sn);
}

// With an empty spec a str is returned as the same object, not a copy.
PyObj* py_format(Vm* vm, PyObj* value, PyObj* spec) {
  const char* sp;
  size_t sn;
  if (spec_text(vm, spec, &sp, &sn) < 0) return nullptr;
  if (sn == 0) {
    // The commonest f-string fields, without a buffer.
    if (value->kind == T_STR) return value;
    if (value->kind == T_FLOAT) return float_repr(vm, AS_FLOAT(value)->v);
    if (value->kind == T_INT) {
      char buf[24];
      auto r = std::to_chars(buf, buf + sizeof buf, AS_INT(value)->v);
      size_t n = static_cast<size_t>(r.ptr - buf);
      PyObj* o = str_new_raw(vm, T_STR, n);
      memcpy(AS_STR(o)->data, buf, n);
      // Digits and '-' are one byte each, so the code point count equals the byte count.
      AS_STR(o)->ncp = n;
      return o;
    }
  }
  Scratch sc;
  if (format_into(vm, sc.sb, value, sp, sn) < 0) return nullptr;
  return sc.take(vm);
}

// ---------------------------------------------------------------------------
// str.format

namespace {

// Resolves the part of a field before any '!' or ':' and leaves *pos there. For "0.name[2]:>5" it
// takes argv[0], its attribute name, then item 2, and stops at the ':'. On a null result the
// exception is set and *pos is not written.
PyObj* field_value(Vm* vm, const char* f, size_t n, size_t* pos, int32_t argc, PyObj** argv,
                   PyObj* kwargs, int64_t* autoidx) {
  size_t i = 0;
  while (i < n && f[i] != '!' && f[i] != '.' && f[i] != ':' && f[i] != '[') i++;
  PyObj* v;
  if (i == 0 || is_digit(f[0])) {
    int64_t idx;
    if (i == 0) {
      idx = (*autoidx)++;
    } else {
      idx = 0;
      for (size_t k = 0; k < i && is_digit(f[k]); k++) {
        idx = idx * 10 + (f[k] - '0');
        // Saturating keeps a long digit string from overflowing, and the saturated index still
        // fails the test below, as argc cannot exceed INT32_MAX.
        if (idx > INT32_MAX) idx = INT32_MAX;
      }
    }
    if (idx >= argc)
      return py_raise(vm, exc_IndexError,
                      "Replacement index out of range for positional args tuple");
    v = argv[idx];
  } else {
    PyObj* name = py_strn(vm, f, i);
    v = kwargs && kwargs->kind == T_DICT ? dict_get(vm, kwargs, name) : nullptr;
    // A null from dict_get may be a failed lookup, whose exception is passed on, or a plain
    // missing key, which becomes a KeyError here.
    if (!v) return vm->exc ? nullptr : raise_key_error(vm, name);
  }
  while (i < n && (f[i] == '.' || f[i] == '[')) {
    if (f[i] == '.') {
      size_t a = ++i;
      while (i < n && f[i] != '.' && f[i] != '[' && f[i] != '!' && f[i] != ':') i++;
      v = py_getattr(vm, v, py_strn(vm, f + a, i - a));
    } else {
      size_t a = ++i;
      while (i < n && f[i] != ']') i++;
      if (i == n) return py_raise(vm, exc_ValueError, "Missing ']' in format string");
      size_t kl = i - a;
      // Up to 18 digits are sure to fit in int64_t. Anything else, "-1" included, is looked up as
      // a string key, so "[2]" asks for the int 2 and "[-1]" for the text "-1".
      bool num = kl > 0 && kl <= 18;
      for (size_t k = a; num && k < i; k++) num = is_digit(f[k]);
      PyObj* key;
      if (num) {
        int64_t kv = 0;
        for (size_t k = a; k < i; k++) kv = kv * 10 + (f[k] - '0');
        key = py_int(vm, kv);
      } else {
        key = py_strn(vm, f + a, kl);
      }
      i++;
      v = py_getitem(vm, v, key);
      if (v && i < n && f[i] != '.' && f[i] != '[' && f[i] != '!' && f[i] != ':')
        return py_raise(vm, exc_ValueError,
                        "Only '.' or '[' may follow ']' in format field specifier");
    }
    if (!v) return nullptr;
  }
  *pos = i;
  return v;
}

}  // namespace

PyObj* str_format_method(Vm* vm, PyObj* tmpl, int32_t argc, PyObj** argv, PyObj* kwargs) {
  const char* t = AS_STR(tmpl)->data;
  size_t n = AS_STR(tmpl)->len, i = 0;
  Scratch sc;
  StrBuf& sb = *sc.sb;
  // Shared by all fields of the template, so "{} {}" takes argument 0 and then argument 1.
  int64_t autoidx = 0;
  while (i < n) {
    // Copy up to the next brace in one piece.
    size_t j = i;
    while (j < n && t[j] != '{' && t[j] != '}') j++;
    sb_add(&sb, t + i, j - i);
    if (j == n) break;
    i = j;
    if (t[i] == '}') {
      sb_putc(&sb, '}');
      i += (i + 1 < n && t[i + 1] == '}') ? 2 : 1;
      continue;
    }
    if (i + 1 < n && t[i + 1] == '{') {
      sb_putc(&sb, '{');
      i += 2;
      continue;
    }
    // Leaves e on the brace that closes this field: for "{0:>5}" at i = 0, e is 5 and the field
    // text is the 4 bytes "0:>5".
    size_t depth = 1, e = i + 1;
    for (; e < n; e++) {
      if (t[e] == '{')
        depth++;
      else if (t[e] == '}' && --depth == 0)
        break;
    }
    if (e >= n) {
      return py_raise(vm, exc_ValueError, "Single '{' encountered in format string");
    }
    const char* f = t + i + 1;
    size_t fn = e - i - 1, p = 0;
    PyObj* v = field_value(vm, f, fn, &p, argc, argv, kwargs, &autoidx);
    if (!v) return nullptr;
    const char* spec = "";
    size_t spec_len = 0;
    if (p < fn && f[p] == '!') {
      bool r = p + 1 < fn && f[p + 1] == 'r';
      v = r ? py_repr(vm, v) : py_tostr(vm, v);
      if (!v) return nullptr;
      // Steps over '!' and the conversion letter. A spec that follows applies to the converted
      // text, not to the original value.
      p += 2;
      if (p < fn && f[p] == ':') {
        spec = f + p + 1;
        spec_len = fn - p - 1;
      }
    } else if (p < fn && f[p] == ':') {
      spec = f + p + 1;
      spec_len = fn - p - 1;
    }
    if (format_into(vm, &sb, v, spec, spec_len) < 0) return nullptr;
    i = e + 1;
  }
  return sc.take(vm);
}

// ---------------------------------------------------------------------------
// template % args

namespace {

// A cursor over the positional arguments, plus the object that answers %(key) lookups, or null
// when the arguments cannot serve as a mapping.
struct PctArgs {
  PyObj* const* items;
  uint64_t n;
  uint64_t next;
  PyObj* mapping;
};

// Null only means that the arguments ran out; no exception is set, so the caller has to raise one.
PyObj* next_arg(PctArgs* a) { return a->next < a->n ? a->items[a->next++] : nullptr; }

PyObj* not_enough(Vm* vm) {
  return py_raise(vm, exc_TypeError, "not enough arguments for format string");
}

// The int value of a %d-style argument: bools, ints and floats (truncated).
int pct_int(Vm* vm, PyObj* v, char letter, int64_t* out) {
  if (is_intlike(v)) {
    *out = AS_INT(v)->v;
    return 0;
  }
  if (v->kind == T_FLOAT) {
    double d = AS_FLOAT(v)->v;
    if (std::isinf(d) || std::isnan(d)) {
      py_raise(vm, exc_OverflowError, "cannot convert float infinity to integer");
      return -1;
    }
    // Converting a double outside the int64_t range is undefined behaviour, so the range is tested
    // before the cast. The cast itself drops the fraction: -3.9 becomes -3.
    if (!double_fits_i64(d)) {
      py_raise(vm, exc_OverflowError, MSG_INT_OVERFLOW);
      return -1;
    }
    *out = static_cast<int64_t>(d);
    return 0;
  }
  py_raise(vm, exc_TypeError, "%%%c format: a real number is required, not %s", letter,
           py_typename(v));
  return -1;
}

}  // namespace

PyObj* str_format_percent(Vm* vm, PyObj* tmpl, PyObj* args) {
  // A lone value is treated as an array of one through the address of the parameter, so "%d" % 5
  // uses the same cursor as a tuple. A mapping keeps this single item too, which lets "%s" print
  // the whole dict.
  PctArgs a = {&args, 1, 0, nullptr};
  if (args->kind == T_TUPLE) {
    a.items = AS_TUPLE(args)->items;
    a.n = AS_TUPLE(args)->len;
  } else if (args->kind == T_DICT ||
             (args->kind == T_INSTANCE && class_lookup_s(AS_INST(args)->cls, "__getitem__"))) {
    a.mapping = args;
  }
  const char* t = AS_STR(tmpl)->data;
  size_t n = AS_STR(tmpl)->len, i = 0;
  bool used_key = false;
  Scratch sc;
  StrBuf& sb = *sc.sb;
#define PCT_FAIL(expr) return (expr)
  while (i < n) {
    const char* pc = static_cast<const char*>(memchr(t + i, '%', n - i));
    size_t j = pc ? static_cast<size_t>(pc - t) : n;
    sb_add(&sb, t + i, j - i);
    if (j == n) break;
    i = j + 1;
    if (i >= n) PCT_FAIL(py_raise(vm, exc_ValueError, "incomplete format"));
    if (t[i] == '%') {
      sb_putc(&sb, '%');
      i++;
      continue;
    }
    PyObj* value = nullptr;
    if (t[i] == '(') {
      // Parentheses inside a key are balanced: "%(a(b))s" looks up "a(b)".
      size_t depth = 1, k = i + 1;
      for (; k < n; k++) {
        if (t[k] == '(')
          depth++;
        else if (t[k] == ')' && --depth == 0)
          break;
      }
      if (k >= n) PCT_FAIL(py_raise(vm, exc_ValueError, "incomplete format"));
      if (!a.mapping) PCT_FAIL(py_raise(vm, exc_TypeError, "format requires a mapping"));
      value = py_getitem(vm, a.mapping, py_strn(vm, t + i + 1, k - i - 1));
      if (!value) PCT_FAIL(nullptr);
      used_key = true;
      i = k + 1;
    }
    FormatSpec fs = format_spec_default();
    bool left = false;
    for (;; i++) {
      if (i >= n) PCT_FAIL(py_raise(vm, exc_ValueError, "incomplete format"));
      char c = t[i];
      if (c == '-')
        left = true;
      else if (c == '+')
        fs.sign = '+';
      else if (c == ' ') {
        // '+' wins over a space whichever comes first.
        if (fs.sign != '+') fs.sign = ' ';
      } else if (c == '#')
        fs.alt = 1;
      else if (c == '0')
        fs.zero = 1;
      else
        break;
    }
    if (t[i] == '*') {
      PyObj* w = next_arg(&a);
      if (!w || !is_intlike(w)) PCT_FAIL(not_enough(vm));
      int64_t wv = AS_INT(w)->v;
      // A negative star width means left alignment by its magnitude. INT64_MIN cannot be negated,
      // so it becomes INT64_MAX, which the cap below then reduces.
      if (wv < 0) {
        left = true;
        wv = wv == INT64_MIN ? INT64_MAX : -wv;
      }
      fs.width = static_cast<int32_t>(wv > FMT_MAX_WIDTH ? FMT_MAX_WIDTH : wv);
      i++;
    } else if (is_digit(t[i])) {
      fs.width = read_num(t, n, &i, FMT_MAX_WIDTH);
    }
    if (i < n && t[i] == '.') {
      i++;
      if (i < n && t[i] == '*') {
        PyObj* p = next_arg(&a);
        if (!p || !is_intlike(p)) PCT_FAIL(not_enough(vm));
        int64_t pv = AS_INT(p)->v;
        // A negative star precision counts as 0, unlike the -1 in the spec that means not given.
        fs.precision = static_cast<int32_t>(pv < 0                   ? 0
                                            : pv > FMT_MAX_PRECISION ? FMT_MAX_PRECISION
                                                                     : pv);
        i++;
      } else {
        fs.precision = read_num(t, n, &i, FMT_MAX_PRECISION);
      }
    }
    while (i < n && (t[i] == 'h' || t[i] == 'l' || t[i] == 'L')) i++;
    if (i >= n) PCT_FAIL(py_raise(vm, exc_ValueError, "incomplete format"));
    char conv = t[i++];
    // Fetched only after width and precision, because stars consume their arguments first: "%*d" %
    // (6, 42) pads 42 to width 6. A keyed value is already in hand and takes nothing from the
    // cursor.
    if (!value) {
      value = next_arg(&a);
      if (!value) PCT_FAIL(not_enough(vm));
    }
    // '-' overrides '0', whatever order the flags came in.
    if (left) {
      fs.align = '<';
      fs.zero = 0;
    }
    switch (conv) {
      case 'd':
      case 'i':
      case 'u':
      case 'x':
      case 'X':
      case 'o': {
        int64_t v;
        if (pct_int(vm, value, conv, &v) < 0) PCT_FAIL(nullptr);
        fs.type_char = static_cast<uint8_t>(conv == 'i' || conv == 'u' ? 'd' : conv);
        if (fs.precision > 0) {
          // The precision is a minimum digit count: zeros after the sign.
          int32_t need = fs.precision + (v < 0 || fs.sign ? 1 : 0) +
                         (fs.alt && conv != 'd' && conv != 'i' && conv != 'u' ? 2 : 0);
          if (fs.width < need) {
            fs.width = need;
            fs.fill = '0';
            fs.align = '=';
          }
        }
        fs.precision = -1;
        // format_num takes an object, so the truncated value is boxed again; "%d" of 3.9 formats
        // the int 3.
        PyObj* iv = py_int(vm, v);
        if (format_num(vm, &sb, iv, &fs) < 0) PCT_FAIL(nullptr);
        break;
      }
      case 'e':
      case 'E':
      case 'f':
      case 'F':
      case 'g':
      case 'G': {
        if (value->kind != T_FLOAT && !is_intlike(value))
          PCT_FAIL(py_raise(vm, exc_TypeError, "must be real number, not %s", py_typename(value)));
        fs.type_char = static_cast<uint8_t>(conv);
        PyObj* fv = value->kind == T_FLOAT ? value : py_float(vm, num_as_double(value));
        if (format_num(vm, &sb, fv, &fs) < 0) PCT_FAIL(nullptr);
        break;
      }
      case 'c':
        if (value->kind == T_STR) {
          pad_out(&sb, AS_STR(value)->data, AS_STR(value)->len, &fs, '>', 0);
        } else if (is_intlike(value) || value->kind == T_FLOAT) {
          // A float reaches format_num too, which refuses 'c' for floats.
          fs.type_char = 'c';
          if (!fs.align && !fs.zero) fs.align = '>';
          if (format_num(vm, &sb, value, &fs) < 0) PCT_FAIL(nullptr);
        } else {
          PCT_FAIL(py_raise(vm, exc_TypeError, "%%c requires int or char"));
        }
        break;
      case 's':
      case 'r':
      case 'a': {
        PyObj* s = conv == 's' ? py_tostr(vm, value) : py_repr(vm, value);
        if (!s) PCT_FAIL(nullptr);
        uint64_t len = AS_STR(s)->len;
        if (fs.precision >= 0 && static_cast<uint64_t>(fs.precision) < AS_STR(s)->ncp)
          len = str_cp_offset(s, static_cast<uint64_t>(fs.precision));
        // The default here is '>', where format_into passes '<': "%5s" puts its padding on the
        // left.
        pad_out(&sb, AS_STR(s)->data, len, &fs, '>', 0);
        break;
      }
      default: {
        // Name the whole character, not just its first byte.
        size_t cl = 1;
        // i is already past the conversion byte, so the character starts at i - 1. Bytes of the
        // form 10xxxxxx continue it, up to the four bytes UTF-8 allows.
        while (i - 1 + cl < n && cl < 4 &&
               (static_cast<unsigned char>(t[i - 1 + cl]) & 0xC0) == 0x80)
          cl++;
        PCT_FAIL(py_raise(vm, exc_ValueError, "unsupported format character '%.*s'",
                          static_cast<int>(cl), t + i - 1));
      }
    }
  }
  // Unused positional arguments are an error, as in "%d" % (1, 2). A mapping is exempt, since a
  // template need not use all of its keys.
  if (!a.mapping && !used_key && a.next < a.n)
    PCT_FAIL(py_raise(vm, exc_TypeError, "not all arguments converted during string formatting"));
#undef PCT_FAIL
  return sc.take(vm);
}
