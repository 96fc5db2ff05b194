// repr() and str() of every value. One StrBuf collects a whole repr however
// deeply nested; containers are walked in place, re-reading their length at
// every step because a script __repr__ may change them under our feet.
#include <charconv>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "vm/strings.h"
#include "vm/vm.h"

// Turns values into text through one recursive switch on the value's kind, repr_obj, which appends
// to the caller's StrBuf. Tuples, lists and dicts link themselves into a ReprActive chain on the C
// stack before their items are visited, so a cycle ends in a marker, and a depth counter cuts deep
// nesting as "...". The outermost value has depth 0, so items down to depth 60 print and depth 61
// is cut. Errors travel up as -1 with the exception in vm->exc. py_tostr tries strings and __str__
// first and then falls back to py_repr, which handles ints and floats without a StrBuf.
static const int REPR_MAX_DEPTH = 60;

// Texts made from a name are limited to 127 bytes; the cut never splits a
// UTF-8 sequence.
__attribute__((format(printf, 2, 3))) static void put_short(StrBuf* sb, const char* fmt, ...) {
  char buf[512];
  va_list ap;
  va_start(ap, fmt);
  int n = vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  if (n < 0) return;
  // vsnprintf returns the length the whole text would have had, so 600 bytes of output give n =
  // 600 but only 511 in buf, the last place going to the NUL. The cut to 127 comes after
  // formatting: a long class name also loses its closing quote and bracket.
  size_t len = static_cast<size_t>(n) < sizeof buf ? static_cast<size_t>(n) : sizeof buf - 1;
  sb_add(sb, buf, utf8_cut(buf, len, 127));
}

// Shortest text that reads back as exactly x: exponent form below 1e-4 and
// from 1e16 on, plain decimals (with at least ".0") in between.
static size_t float_text(double x, char* out, size_t cap) {
  // NaN and the infinities go first because the code below would add ".0" to a text without a
  // point. The result has no NUL; its length is the return value.
  if (std::isnan(x)) {
    memcpy(out, "nan", 3);
    return 3;
  }
  if (std::isinf(x)) {
    if (x > 0) {
      memcpy(out, "inf", 3);
      return 3;
    }
    memcpy(out, "-inf", 4);
    return 4;
  }
  double ax = std::fabs(x);
  // Zero is excluded by hand, since its magnitude is below 0.0001 and it would otherwise print in
  // exponent form. So 0.0 gives "0.0", 0.00001 gives "1e-05" and 1e16 gives "1e+16".
  bool expo = x != 0.0 && (ax < 0.0001 || ax >= 1e16);
  // Three bytes stay in reserve for the ".0" added below. The longest shortest-form doubles take
  // about 24 bytes, so the callers' 64-byte buffers leave ample room.
  auto r = std::to_chars(out, out + cap - 3, x,
                         expo ? std::chars_format::scientific : std::chars_format::fixed);
  size_t n = static_cast<size_t>(r.ptr - out);
  // A whole number such as 3 comes out as "3" and becomes "3.0", so that it reads back as a float.
  // Exponent forms need no point.
  if (!expo && !memchr(out, '.', n)) {
    out[n++] = '.';
    out[n++] = '0';
  }
  return n;
}

// A string of ASCII text.
static PyObj* ascii_str(Vm* vm, const char* text, size_t n) {
  PyObj* r = str_new_raw(vm, T_STR, n);
  memcpy(AS_STR(r)->data, text, n);
  // Correct for ASCII only, where one byte is one code point; other code takes len == ncp as proof
  // that a string is ASCII.
  AS_STR(r)->ncp = n;
  return r;
}

PyObj* float_repr(Vm* vm, double x) {
  char buf[64];
  size_t n = float_text(x, buf, sizeof buf);
  return ascii_str(vm, buf, n);
}

// Expects c below 128. A character that needs no escape is written as it is, which the over-long
// case in repr_str relies on. Other controls become two hex digits: 0x1b gives \x1b.
static inline void put_escaped_ascii(StrBuf* sb, unsigned c, char quote) {
  char e[4];
  if (c == static_cast<unsigned char>(quote) || c == '\\') {
    e[0] = '\\';
    e[1] = static_cast<char>(c);
    sb_add(sb, e, 2);
  } else if (c == '\t') {
    sb_add(sb, "\\t", 2);
  } else if (c == '\r') {
    sb_add(sb, "\\r", 2);
  } else if (c == '\n') {
    sb_add(sb, "\\n", 2);
  } else if (c < 32 || c == 127) {
    static const char hex[] = "0123456789abcdef";
    char x[4] = {'\\', 'x', hex[c >> 4], hex[c & 15]};
    sb_add(sb, x, 4);
  } else {
    e[0] = static_cast<char>(c);
    sb_add(sb, e, 1);
  }
}

// Has to name exactly the characters that put_escaped_ascii escapes (tab, CR and LF fall under c <
// 32). One left out here would be copied raw as part of a run.
static inline bool needs_escape(unsigned char c, char quote) {
  return c < 32 || c == 127 || c == '\\' || c == static_cast<unsigned char>(quote);
}

void repr_str(StrBuf* sb, PyObj* s) {
  const char* p = AS_STR(s)->data;
  size_t n = AS_STR(s)->len;
  bool bytes = s->kind == T_BYTES;
  // Double quotes are chosen only when the text has a single quote and no double one: it's prints
  // as "it's". With both present, single quotes stay and the inner ones get a backslash.
  char quote = (memchr(p, '\'', n) && !memchr(p, '"', n)) ? '"' : '\'';
  sb_putc(sb, quote);
  size_t i = 0;
  while (i < n) {
    // Runs of plain printable ASCII go in one copy.
    size_t j = i;
    while (j < n) {
      unsigned char c = static_cast<unsigned char>(p[j]);
      if (c >= 0x80 || needs_escape(c, quote)) break;
      j++;
    }
    if (j > i) sb_add(sb, p + i, j - i);
    i = j;
    if (i >= n) break;
    unsigned char c = static_cast<unsigned char>(p[i]);
    if (c < 0x80) {
      put_escaped_ascii(sb, c, quote);
      i++;
      continue;
    }
    if (bytes) {
      // A bytes repr stays ASCII: high bytes are written as escapes.
      static const char hex[] = "0123456789abcdef";
      char x[4] = {'\\', 'x', hex[c >> 4], hex[c & 15]};
      sb_add(sb, x, 4);
      i++;
      continue;
    }
    uint32_t cp = 0;
    size_t used = utf8_decode1(reinterpret_cast<const unsigned char*>(p + i), n - i, &cp);
    // Taking one byte keeps the loop moving when nothing could be decoded. That byte is then
    // copied raw, because the test below asks for used > 1.
    if (used == 0) used = 1;
    if (cp < 0x80 && used > 1) {
      // An over-long form decodes to ASCII: escape it like the character.
      put_escaped_ascii(sb, cp, quote);
    } else {
      sb_add(sb, p + i, used);
    }
    i += used;
  }
  sb_putc(sb, quote);
}

// Calls a special method found on a class with the instance first.
static PyObj* call_with_self(Vm* vm, PyObj* fn, PyObj* self) {
  PyObj* argv[1] = {self};
  return py_call(vm, fn, 1, argv, nullptr);
}

// The lists, tuples and dicts being printed, innermost first: one met
// again is a cycle and prints as [...], (...) or {...}. Without this a container holding
// itself twice costs time exponential in the depth cut.
struct ReprActive {
  // Compared by identity, so two equal but distinct lists are no cycle.
  PyObj* obj;
  // The next container outwards, null at the outermost. The nodes live in repr_obj's stack frames,
  // so they vanish on return and a list that merely occurs twice side by side prints in full both
  // times.
  const ReprActive* up;
};

// Returns 0, or -1 with an exception set. Text appended before a failure stays in sb, so the
// caller has to discard the buffer.
static int repr_obj(Vm* vm, StrBuf* sb, PyObj* obj, int depth, const ReprActive* up);

// For arrays that cannot move while a nested __repr__ runs (tuple items,
// argument tuples); lists are walked by repr_into with their length re-read.
static int repr_items(Vm* vm, StrBuf* sb, PyObj* const* items, uint64_t n, const char* open,
                      const char* close, int depth, int one_comma, const ReprActive* up) {
  sb_puts(sb, open);
  for (uint64_t i = 0; i < n; i++) {
    if (i) sb_add(sb, ", ", 2);
    if (repr_obj(vm, sb, items[i], depth + 1, up) < 0) return -1;
  }
  // A one-item tuple prints as (1,) to differ from a bracketed value; exception arguments pass 0
  // here and print as ValueError(1).
  if (n == 1 && one_comma) sb_putc(sb, ',');
  sb_puts(sb, close);
  return 0;
}

static int repr_keys(Vm* vm, StrBuf* sb, PyObj* d, int depth, bool with_values,
                     const ReprActive* up) {
  uint64_t pos = 0;
  PyObj *k, *v;
  // pos is dict_next's own cursor, so a separate flag decides where the commas go.
  bool first = true;
  while (dict_next(d, &pos, &k, &v)) {
    if (!first) sb_add(sb, ", ", 2);
    first = false;
    if (repr_obj(vm, sb, k, depth + 1, up) < 0) return -1;
    if (with_values) {
      sb_add(sb, ": ", 2);
      if (repr_obj(vm, sb, v, depth + 1, up) < 0) return -1;
    }
  }
  return 0;
}

// Tries the class's __repr__, then the form Name(args) for exceptions, then the plain "<Name
// object>".
static int repr_instance(Vm* vm, StrBuf* sb, PyObj* obj, int depth, const ReprActive* up) {
  PyObj* cls = AS_INST(obj)->cls;
  PyObj* fn = class_lookup_s(cls, "__repr__");
  if (fn) {
    PyObj* r = call_with_self(vm, fn, obj);
    // A null result with an exception set is passed on as it is; null without one, or a value that
    // is not a str, becomes a TypeError.
    if (!r && vm->exc) return -1;
    if (!r || r->kind != T_STR) {
      py_raise(vm, exc_TypeError, "__repr__ returned non-string");
      return -1;
    }
    sb_add(sb, AS_STR(r)->data, AS_STR(r)->len);
    return 0;
  }
  const char* name = AS_STR(AS_CLASS(cls)->name)->data;
  if (py_issubclass(cls, exc_BaseException)) {
    sb_puts(sb, name);
    PyObj* args = dict_gets(vm, AS_INST(obj)->dict, "args");
    // The arguments are read from the instance's own dict; if they are absent or not a tuple, the
    // exception prints as Name().
    if (!args || args->kind != T_TUPLE) {
      sb_add(sb, "()", 2);
      return 0;
    }
    return repr_items(vm, sb, AS_TUPLE(args)->items, AS_TUPLE(args)->len, "(", ")", depth, 0, up);
  }
  put_short(sb, "<%s object>", name);
  return 0;
}

static bool repr_active(const ReprActive* up, PyObj* obj) {
  for (; up; up = up->up)
    if (up->obj == obj) return true;
  return false;
}

// A container already being shown further out prints as its marker.
static bool repr_cycle(StrBuf* sb, const ReprActive* up, PyObj* obj, const char marker[6]) {
  if (!repr_active(up, obj)) return false;
  // The marker must have exactly five characters: an array parameter is really a pointer, so the
  // [6] is not enforced.
  sb_add(sb, marker, 5);
  return true;
}

static int repr_obj(Vm* vm, StrBuf* sb, PyObj* obj, int depth, const ReprActive* up) {
  if (depth > REPR_MAX_DEPTH) {
    sb_add(sb, "...", 3);
    return 0;
  }
  switch (obj->kind) {
    case T_NONE: sb_add(sb, "None", 4); return 0;
    case T_BOOL:
      if (obj == py_True)
        sb_add(sb, "True", 4);
      else
        sb_add(sb, "False", 5);
      return 0;
    case T_INT: {
      // The longest 64-bit value, -9223372036854775808, takes 20 characters.
      char buf[24];
      auto r = std::to_chars(buf, buf + sizeof buf, AS_INT(obj)->v);
      sb_add(sb, buf, static_cast<size_t>(r.ptr - buf));
      return 0;
    }
    case T_FLOAT: {
      char buf[64];
      size_t n = float_text(AS_FLOAT(obj)->v, buf, sizeof buf);
      sb_add(sb, buf, n);
      return 0;
    }
    case T_STR: repr_str(sb, obj); return 0;
    case T_BYTES:
      sb_putc(sb, 'b');
      repr_str(sb, obj);
      return 0;
    case T_TUPLE: {
      // The test must come before obj is linked in, or each tuple would find itself. For a list l
      // holding itself, the outer call links l, the item finds it, and the result is [[...]];
      // lists and dicts below follow the same order.
      if (repr_cycle(sb, up, obj, "(...)")) return 0;
      const ReprActive here{obj, up};
      return repr_items(vm, sb, AS_TUPLE(obj)->items, AS_TUPLE(obj)->len, "(", ")", depth, 1,
                        &here);
    }
    case T_LIST: {
      if (repr_cycle(sb, up, obj, "[...]")) return 0;
      const ReprActive here{obj, up};
      PyList* l = AS_LIST(obj);
      sb_putc(sb, '[');
      // l->items is loaded afresh at each step too, since an append from script code may have
      // moved the array.
      for (uint64_t i = 0; i < l->len; i++) {
        if (i) sb_add(sb, ", ", 2);
        if (repr_obj(vm, sb, l->items[i], depth + 1, &here) < 0) return -1;
      }
      sb_putc(sb, ']');
      return 0;
    }
    case T_DICT: {
      if (repr_cycle(sb, up, obj, "{...}")) return 0;
      const ReprActive here{obj, up};
      sb_putc(sb, '{');
      if (repr_keys(vm, sb, obj, depth, true, &here) < 0) return -1;
      sb_putc(sb, '}');
      return 0;
    }
    case T_SET:
    case T_FROZENSET: {
      const bool frozen = obj->kind == T_FROZENSET;
      // An empty set needs its own form because {} is the empty dict.
      if (AS_DICT(obj)->t.used == 0) {
        sb_puts(sb, frozen ? "frozenset()" : "set()");
        return 0;
      }
      sb_puts(sb, frozen ? "frozenset({" : "{");
      // Sets pass the chain on unchanged and have no marker of their own; the depth limit still
      // counts them.
      if (repr_keys(vm, sb, obj, depth, false, up) < 0) return -1;
      sb_puts(sb, frozen ? "})" : "}");
      return 0;
    }
    case T_FUNCTION: {
      PyObj* name = AS_FUNC(obj)->name;
      put_short(sb, "<function %s>", name && name->kind == T_STR ? AS_STR(name)->data : "?");
      return 0;
    }
    case T_BUILTIN:
      put_short(sb, "<built-in function %s>", AS_BUILTIN(obj)->name ? AS_BUILTIN(obj)->name : "?");
      return 0;
    case T_METHOD: sb_puts(sb, "<bound method>"); return 0;
    case T_CLASS: put_short(sb, "<class '%s'>", AS_STR(AS_CLASS(obj)->name)->data); return 0;
    case T_MODULE: put_short(sb, "<module '%s'>", AS_STR(AS_MODULE(obj)->name)->data); return 0;
    case T_RANGE: {
      PyRange* r = AS_RANGE(obj);
      // A step of 1 is left out: range(0, 5), but range(0, 10, 2).
      if (r->step == 1)
        put_short(sb, "range(%lld, %lld)", static_cast<long long>(r->start),
                  static_cast<long long>(r->stop));
      else
        put_short(sb, "range(%lld, %lld, %lld)", static_cast<long long>(r->start),
                  static_cast<long long>(r->stop), static_cast<long long>(r->step));
      return 0;
    }
    case T_ELLIPSIS: sb_puts(sb, "Ellipsis"); return 0;
    case T_INSTANCE: return repr_instance(vm, sb, obj, depth, up);
    default: put_short(sb, "<%s object>", py_typename(obj)); return 0;
  }
}

// Starts with an empty chain, so containers the caller is itself in the middle of printing are not
// recognised as cycles; depth carries on from the caller's level.
int repr_into(Vm* vm, StrBuf* sb, PyObj* obj, int depth) {
  return repr_obj(vm, sb, obj, depth, nullptr);
}

int repr_seq(Vm* vm, StrBuf* sb, PyObj* const* items, uint64_t n, const char* open,
             const char* close, int depth, int one_comma) {
  return repr_items(vm, sb, items, n, open, close, depth, one_comma, nullptr);
}

PyObj* py_repr(Vm* vm, PyObj* obj) {
  // Bools have a kind of their own and do not come this way, so True does not print as 1.
  if (obj->kind == T_INT) {  // str(i) and repr(i), without a buffer
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, AS_INT(obj)->v);
    return ascii_str(vm, buf, static_cast<size_t>(r.ptr - buf));
  }
  if (obj->kind == T_FLOAT) return float_repr(vm, AS_FLOAT(obj)->v);
  StrBuf sb = {};
  if (repr_into(vm, &sb, obj, 0) < 0) {
    sb_free(&sb);
    return nullptr;
  }
  return sb_to_str(vm, &sb);
}

// A str comes back as the same object, without quotes; strings inside a container still get repr's
// quotes, as the fallback is py_repr.
PyObj* py_tostr(Vm* vm, PyObj* obj) {
  if (obj->kind == T_STR) return obj;
  if (obj->kind == T_INSTANCE) {
    PyObj* fn = class_lookup_s(AS_INST(obj)->cls, "__str__");
    if (fn) {
      PyObj* r = call_with_self(vm, fn, obj);
      if (!r) {
        if (!vm->exc) py_raise(vm, exc_TypeError, "__str__ returned non-string");
        return nullptr;
      }
      if (r->kind != T_STR) return py_raise(vm, exc_TypeError, "__str__ returned non-string");
      return r;
    }
  }
  return py_repr(vm, obj);
}
