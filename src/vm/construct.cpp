// Calling built-in classes: the constructors of every built-in kind, the
// string-to-number conversions behind int() and float(), the mapping and set
// fillers shared with the container methods, and the native methods that
// object and BaseException carry in their class dicts.
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "vm/alloc.h"
#include "vm/attrcache.h"
#include "vm/builtins.h"

// Builds instances of the built-in kinds: builtin_construct switches on the class's inst_kind and
// passes the arguments to a converter, a filler or a make_ helper. An error a script can see
// travels up as nullptr (negative from the int-returning calls) with the exception held in vm, so
// a step tests its result before going on. dict_from and set_from fill a container the caller made
// and return that same container, partly filled if they fail midway. The native methods at the end
// are put into class dicts by install_object_methods; those that need a receiver or class read it
// from argv[0], not from self.
PyObj* list_with_cap(Vm* vm, uint64_t cap) {
  PyObj* l = py_list(vm, 0, nullptr);
  // Only the capacity grows; len is untouched, so a caller must store an item before counting it.
  if (cap > AS_LIST(l)->cap) {
    // Keeps the byte count from wrapping: with 8-byte pointers a cap of 2^61 would multiply out to
    // 0.
    if (cap > SIZE_MAX / sizeof(PyObj*)) oom();
    AS_LIST(l)->items =
        static_cast<PyObj**>(py_arr_realloc(AS_LIST(l)->items, cap * sizeof(PyObj*)));
    AS_LIST(l)->cap = cap;
  }
  return l;
}

// The key object itself becomes the exception's single argument, not a text made from it. An
// exception already pending is dropped in favour of the KeyError.
PyObj* raise_key_error(Vm* vm, PyObj* key) {
  vm->exc = nullptr;
  return py_raise_obj(vm, py_exc_new(vm, exc_KeyError, key));
}

// Replaces the whole content of dst. The two objects must be distinct: dst is emptied before src
// is read.
void table_copy(PyObj* dst, PyObj* src) {
  // The entries carry their stored hashes and the index refers to entry
  // positions, so both arrays copy as they are: no key is hashed or compared.
  const Table* s = &AS_DICT(src)->t;
  Table* d = &AS_DICT(dst)->t;
  // The old arrays go: caches that point into them must not survive.
  watched_changed(dst);
  table_release(d);
  *d = Table{};
  // With no live entries the copy stops here and dst stays a default Table, whatever nentries says
  // in src.
  if (s->used == 0) return;
  table_copy_arrays(d, s);
  d->used = s->used;
  d->nentries = s->nentries;
}

static const char* class_name(PyObj* cls) { return str_data(AS_CLASS(cls)->name); }

// ---------------------------------------------------------------------------
// int()

static inline bool int_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Shows the argument as the script passed it, blanks and sign included. The base is the one
// parse_int settled on: "0x" with base 0 is reported with base 16. If repr fails, its exception
// stands instead of the ValueError.
static PyObj* bad_literal(Vm* vm, PyObj* x, int base) {
  PyObj* r = py_repr(vm, x);
  if (!r) return nullptr;
  return py_raise(vm, exc_ValueError, "invalid literal for int() with base %d: %s", base,
                  str_data(r));
}

// Reads str and bytes alike: trims blanks, takes a sign, drops a prefix, then gathers the
// magnitude unsigned and applies the sign last. "-0x1F" with base 16 gives 1, then 1 * 16 + 15 =
// 31, and returns -31.
static PyObj* parse_int(Vm* vm, PyObj* x, int base) {
  const char* p = str_data(x);
  const char* e = p + str_len(x);
  while (p < e && int_blank(*p)) p++;
  while (e > p && int_blank(e[-1])) e--;
  bool neg = false;
  // One sign at most, with no blanks after it: the second character of "--5" or "- 5" reaches the
  // digit loop and is refused there.
  if (p < e && (*p == '+' || *p == '-')) neg = *p++ == '-';
  int b = base;
  // Base 0 lets the prefix choose the base, while base 16 merely skips a 0x. Other texts keep
  // their characters as digits: "0b1" in base 16 reads as 0, 11, 1, which is 177. The 0x20 bit
  // folds upper case, so 0X works too.
  if (e - p >= 2 && p[0] == '0') {
    char c = static_cast<char>(p[1] | 0x20);
    if (base == 16 && c == 'x') {
      p += 2;
    } else if (base == 0 && (c == 'b' || c == 'o' || c == 'x')) {
      b = c == 'b' ? 2 : c == 'o' ? 8 : 16;
      p += 2;
    }
  }
  if (b == 0) b = 10;
  uint64_t mag = 0;
  // any tells a text without digits, such as "+" or "0x", from a real zero; mag is 0 for both.
  bool any = false, over = false;
  for (; p < e; p++) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (c == '_') continue;
    int d;
    if (c >= '0' && c <= '9')
      d = c - '0';
    else if (c >= 'a' && c <= 'z')
      d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'Z')
      d = c - 'A' + 10;
    else
      return bad_literal(vm, x, b);
    if (d >= b) return bad_literal(vm, x, b);
    any = true;
    // Keep reading after an overflow: a bad digit further on makes the text
    // an invalid literal rather than a number too large.
    uint64_t next;
    if (__builtin_mul_overflow(mag, static_cast<uint64_t>(b), &next) ||
        __builtin_add_overflow(next, static_cast<uint64_t>(d), &next))
      over = true;
    // After an overflow this is a wrapped value. It only keeps the loop going, since over stays
    // set and decides the outcome.
    mag = next;
  }
  if (!any) return bad_literal(vm, x, b);
  // The negative side reaches one further: "-9223372036854775808" passes, and the same digits
  // without the sign raise OverflowError.
  if (over || mag > (neg ? 9223372036854775808ull : 9223372036854775807ull))
    return py_raise(vm, exc_OverflowError, "int too large");
  // Negate in unsigned arithmetic: -2^63 has no positive counterpart.
  return py_int(vm, static_cast<int64_t>(neg ? 0 - mag : mag));
}

// An int comes back as the same object, while a bool goes through py_int to become a plain int.
// base matters only for str and bytes.
PyObj* to_int(Vm* vm, PyObj* x, int base) {
  switch (x->kind) {
    case T_BOOL: return py_int(vm, AS_INT(x)->v);
    case T_INT: return x;
    case T_FLOAT: {
      double d = AS_FLOAT(x)->v;
      if (std::isnan(d))
        return py_raise(vm, exc_ValueError, "cannot convert float %s to integer", "NaN");
      if (std::isinf(d))
        return py_raise(vm, exc_ValueError, "cannot convert float %s to integer", "infinity");
      // The range test must come before the cast, because converting a double that does not fit is
      // undefined in C++. The cast drops the fraction toward zero: 2.9 gives 2 and -2.9 gives -2.
      if (!double_fits_i64(d)) return py_raise(vm, exc_OverflowError, "int too large");
      return py_int(vm, static_cast<int64_t>(d));
    }
    case T_STR:
    case T_BYTES: return parse_int(vm, x, base);
    case T_INSTANCE: {
      PyObj* cls = AS_INST(x)->cls;
      // Looked up on the class, so an attribute of the instance itself does not count, and called
      // with the instance as its only argument. The result is passed on as it is; range_arg checks
      // the kind for itself.
      PyObj* f = class_lookup_s(cls, "__int__");
      if (!f) f = class_lookup_s(cls, "__index__");
      if (f) return py_call(vm, f, 1, &x, nullptr);
      break;
    }
    default: break;
  }
  return py_raise(vm, exc_TypeError, "int() argument must be a string or a number, not '%s'",
                  py_typename(x));
}

// ---------------------------------------------------------------------------
// float()

// Digits, signs, the point, the exponent letter, and the letters of "inf",
// "infinity" and "nan": anything else is rejected before the conversion
// (which would also take hexadecimal forms).
static bool float_char(unsigned char c) {
  // strchr also finds the terminating NUL of its string, so a zero byte has to be excluded first.
  return (c >= '0' && c <= '9') || (c != 0 && strchr(".+-eEiInNfFtTyYaA", c) != nullptr);
}

static PyObj* parse_float(Vm* vm, PyObj* x) {
  const char* p = str_data(x);
  const char* e = p + str_len(x);
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n'; };
  while (p < e && blank(*p)) p++;
  while (e > p && blank(e[-1])) e--;
  size_t n = static_cast<size_t>(e - p);
  // 127 characters plus the NUL fill buf exactly. Empty or longer text goes to the ValueError
  // below.
  bool ok = n > 0 && n <= 127;
  for (size_t i = 0; ok && i < n; i++) ok = float_char(static_cast<unsigned char>(p[i]));
  if (ok) {
    char buf[128];
    // strtod needs a terminated string, and the trimmed text may be followed by blanks, so it
    // works on a copy.
    memcpy(buf, p, n);
    buf[n] = 0;
    char* end = nullptr;
    errno = 0;
    // The character filter does not check the form: "1e" and "1.2.3" pass it, but strtod stops
    // early and end falls short of the full length, which rejects them.
    double d = strtod(buf, &end);
    // Out of range still reads as the correctly rounded infinity or zero.
    if (end == buf + n) return py_float(vm, d);
  }
  PyObj* r = py_repr(vm, x);
  if (!r) return nullptr;
  return py_raise(vm, exc_ValueError, "could not convert string to float: %s", str_data(r));
}

// Ints beyond 2^53 in magnitude may round: 9007199254740993 becomes 9007199254740992.0. A float is
// returned as the same object.
PyObj* to_float(Vm* vm, PyObj* x) {
  switch (x->kind) {
    case T_BOOL:
    case T_INT: return py_float(vm, static_cast<double>(AS_INT(x)->v));
    case T_FLOAT: return x;
    case T_STR: return parse_float(vm, x);
    case T_INSTANCE: {
      PyObj* f = class_lookup_s(AS_INST(x)->cls, "__float__");
      if (f) return py_call(vm, f, 1, &x, nullptr);
      break;
    }
    default: break;
  }
  return py_raise(vm, exc_TypeError, "float() argument must be a string or a number, not '%s'",
                  py_typename(x));
}

// ---------------------------------------------------------------------------
// Fillers

PyObj* dict_from(Vm* vm, PyObj* d, PyObj* src) {
  // A dict is walked in place. An instance with a keys attribute is read key by key, and anything
  // else must yield pairs.
  if (src->kind == T_DICT) {
    uint64_t pos = 0;
    PyObj *k, *v;
    while (dict_next(src, &pos, &k, &v))
      if (dict_set(vm, d, k, v) < 0) return nullptr;
    return d;
  }
  if (src->kind == T_INSTANCE) {
    PyObj* keys = py_getattr_opt(vm, src, py_intern(vm, "keys"));
    // A null result means either no such attribute or a failed lookup, and only vm->exc tells them
    // apart. Without the attribute the instance is treated as a series of pairs.
    if (!keys && vm->exc) return nullptr;
    if (keys) {
      PyObj* r = py_call(vm, keys, 0, nullptr, nullptr);
      if (!r) return nullptr;
      // All keys are gathered before the first value is fetched from src.
      PyObj* ks = py_to_list(vm, r);
      if (!ks) return nullptr;
      for (uint64_t i = 0; i < AS_LIST(ks)->len; i++) {
        PyObj* k = AS_LIST(ks)->items[i];
        PyObj* v = py_getitem(vm, src, k);
        if (!v || dict_set(vm, d, k, v) < 0) return nullptr;
      }
      return d;
    }
  }
  PyObj* items = py_to_list(vm, src);
  if (!items) return nullptr;
  for (uint64_t i = 0; i < AS_LIST(items)->len; i++) {
    PyObj* kv[2];
    if (py_unpack(vm, AS_LIST(items)->items[i], 2, kv) < 0) return nullptr;
    // Later pairs overwrite earlier ones: [("a", 1), ("a", 2)] leaves "a" with 2.
    if (dict_set(vm, d, kv[0], kv[1]) < 0) return nullptr;
  }
  return d;
}

// Dicts and sets are walked directly for their keys, so a dict contributes no values. Any other
// source is turned into a list first.
PyObj* set_from(Vm* vm, PyObj* s, PyObj* src) {
  if (src->kind == T_DICT || src->kind == T_SET || src->kind == T_FROZENSET) {
    uint64_t pos = 0;
    PyObj* k;
    while (dict_next(src, &pos, &k, nullptr))
      if (set_add(vm, s, k) < 0) return nullptr;
    return s;
  }
  PyObj* items = py_to_list(vm, src);
  if (!items) return nullptr;
  for (uint64_t i = 0; i < AS_LIST(items)->len; i++)
    if (set_add(vm, s, AS_LIST(items)->items[i]) < 0) return nullptr;
  return s;
}

// ---------------------------------------------------------------------------
// Constructors by instance kind

static PyObj* range_arg(Vm* vm, PyObj* a, int64_t* out) {
  // Only instances are converted; a float or a str fails the test below. If the conversion returns
  // something that is not an int, the TypeError names the type of that result, since a has been
  // replaced.
  if (a->kind == T_INSTANCE) {
    a = to_int(vm, a, 10);
    if (!a) return nullptr;
  }
  if (!is_intlike(a))
    return py_raise(vm, exc_TypeError, "'%s' object cannot be interpreted as an integer",
                    py_typename(a));
  *out = AS_INT(a)->v;
  // The returned object only signals success; make_range takes the number from out.
  return a;
}

static PyObj* make_range(Vm* vm, int32_t argc, PyObj** argv, PyObj* kwargs) {
  if (argc < 1 || argc > 3) return py_raise(vm, exc_TypeError, "range expected 1 to 3 arguments");
  if (py_nokw(vm, "range", kwargs) < 0) return nullptr;
  int64_t v[3] = {0, 0, 1};
  for (int32_t i = 0; i < argc; i++)
    if (!range_arg(vm, argv[i], &v[i])) return nullptr;
  // A lone argument was read into the start slot but means stop: range(5) turns {5, 0, 1} into {0,
  // 5, 1}.
  if (argc == 1) {
    v[1] = v[0];
    v[0] = 0;
  }
  if (argc == 3 && v[2] == 0) return py_raise(vm, exc_ValueError, "range() arg 3 must not be zero");
  // Allocated after all checks, so no error path leaves a range with unset fields.
  PyObj* r = py_alloc(vm, T_RANGE, sizeof(PyRange));
  AS_RANGE(r)->start = v[0];
  AS_RANGE(r)->stop = v[1];
  AS_RANGE(r)->step = v[2];
  return r;
}

static PyObj* make_super(Vm* vm, int32_t argc, PyObj** argv) {
  PyObj *cls, *obj;
  if (argc == 2) {
    if (argv[0]->kind != T_CLASS)
      return py_raise(vm, exc_TypeError, "super() argument 1 must be type");
    cls = argv[0];
    obj = argv[1];
  } else if (argc == 0) {
    // Without arguments the class is the owner of the running function and the object is whatever
    // its first fast slot holds now. This relies on vm->frame being the frame of the method that
    // called super().
    Frame* f = vm->frame;
    PyObj* fn = f ? f->func : nullptr;
    PyObj* owner = fn && fn->kind == T_FUNCTION ? AS_FUNC(fn)->owner : nullptr;
    // owner is non-null only if there is a frame, so the tests after it may read f. Module-level
    // code and functions without an owning class end here.
    if (!owner || owner->kind != T_CLASS || f->nfast < 1 || !f->fast || !f->fast[0])
      return py_raise(vm, exc_RuntimeError, "super(): no arguments");
    cls = owner;
    obj = f->fast[0];
  } else {
    return py_raise(vm, exc_TypeError, "super() takes 0 or 2 arguments");
  }
  PyObj* s = py_alloc(vm, T_SUPER, sizeof(PySuper));
  AS_SUPER(s)->cls = cls;
  AS_SUPER(s)->obj = obj;
  return s;
}

static PyObj* make_property(Vm* vm, int32_t argc, PyObj** argv, PyObj* kwargs) {
  if (py_argcheck(vm, "property", argc, 0, 4) < 0) return nullptr;
  static const char* const names[4] = {"fget", "fset", "fdel", "doc"};
  PyObj* m[4] = {nullptr, nullptr, nullptr, nullptr};
  // A positional argument wins; the keyword is consulted only for places past argc. property(f,
  // doc=d) takes f by position and looks up the other three.
  for (int i = 0; i < 4; i++) m[i] = i < argc ? argv[i] : kw_get(vm, kwargs, names[i]);
  PyObj* p = py_alloc(vm, T_PROPERTY, sizeof(PyProperty));
  AS_PROP(p)->getter = m[0];
  AS_PROP(p)->setter = m[1];
  AS_PROP(p)->deleter = m[2];
  AS_PROP(p)->doc = m[3];
  return p;
}

static PyObj* make_bytes(Vm* vm, int32_t argc, PyObj** argv) {
  if (argc == 0) return py_bytesn(vm, "", 0);
  PyObj* x = argv[0];
  // Bytes are immutable, so the argument itself can serve as the result. A str below gives its
  // stored bytes unchanged.
  if (x->kind == T_BYTES) return x;
  if (x->kind == T_STR) return py_bytesn(vm, str_data(x), str_len(x));
  PyObj* items = py_to_list(vm, x);
  if (!items) return nullptr;
  uint64_t n = AS_LIST(items)->len;
  char small[256];
  // Up to 256 items are gathered on the stack. A larger buffer comes from the heap, so each return
  // from here on has to free it.
  char* buf = n <= sizeof small ? small : static_cast<char*>(py_xmalloc(n));
  for (uint64_t i = 0; i < n; i++) {
    PyObj* it = AS_LIST(items)->items[i];
    if (!is_intlike(it) || AS_INT(it)->v < 0 || AS_INT(it)->v > 255) {
      if (buf != small) free(buf);
      return py_raise(vm, exc_ValueError, "bytes must be in range(0, 256)");
    }
    // The value is 0 to 255 by now, and the cast keeps its bit pattern: 200 may become -56 as a
    // signed char but is the same byte.
    buf[i] = static_cast<char>(AS_INT(it)->v);
  }
  PyObj* r = py_bytesn(vm, buf, n);
  if (buf != small) free(buf);
  return r;
}

static PyObj* make_type(Vm* vm, int32_t argc, PyObj** argv) {
  if (argc == 1) return py_type(vm, argv[0]);
  // argc is tested first, so argv[1] and argv[2] are read only when they exist.
  if (argc != 3 || !is_str(argv[0]) || argv[1]->kind != T_TUPLE || argv[2]->kind != T_DICT)
    return py_raise(vm, exc_TypeError, "type() takes 1 or 3 arguments");
  // The class gets a dict of its own, and the one the script passed is left alone.
  PyObj* ns = py_dict(vm);
  if (!dict_from(vm, ns, argv[2])) return nullptr;
  // An empty tuple of bases is handed on as nullptr: type("A", (), {}) takes that route.
  PyObj* bases = AS_TUPLE(argv[1])->len ? argv[1] : nullptr;
  return py_class(vm, str_data(argv[0]), bases, ns);
}

// staticmethod and classmethod share the PyWrap layout and differ only in the kind stored.
static PyObj* make_wrap(Vm* vm, PyObj* cls, uint8_t kind, int32_t argc, PyObj** argv) {
  if (py_argcheck(vm, class_name(cls), argc, 1, 1) < 0) return nullptr;
  PyObj* w = py_alloc(vm, kind, sizeof(PyWrap));
  AS_WRAP(w)->func = argv[0];
  return w;
}

// The result need not be a new object: int, float, bytes and tuple return an argument that is
// already of their kind. kwargs may be null.
PyObj* builtin_construct(Vm* vm, PyObj* cls, int32_t argc, PyObj** argv, PyObj* kwargs) {
  const char* name = class_name(cls);
  switch (AS_CLASS(cls)->inst_kind) {
    case T_NONE: return py_None;
    case T_BOOL: {
      if (py_argcheck(vm, name, argc, 0, 1) < 0) return nullptr;
      if (argc == 0) return py_False;
      // Three outcomes: negative is a failure in the truth test, and must not be taken for true.
      int t = py_truth(vm, argv[0]);
      return t < 0 ? nullptr : py_bool(t);
    }
    case T_INT: {
      if (py_argcheck(vm, name, argc, 0, 2) < 0) return nullptr;
      PyObj* b = argc > 1 ? argv[1] : kw_get(vm, kwargs, "base");
      if (argc == 0) return py_int(vm, 0);  // a lone "base" keyword converts nothing
      int base = 10;
      if (b) {
        if (!is_intlike(b))
          return py_raise(vm, exc_TypeError, "'%s' object cannot be interpreted as an integer",
                          py_typename(b));
        base = static_cast<int32_t>(static_cast<uint32_t>(AS_INT(b)->v));
        // 36 is the ten digits plus 26 letters, all that parse_int can read; 0 asks it to go by
        // the prefix.
        if (base != 0 && (base < 2 || base > 36))
          return py_raise(vm, exc_ValueError, "int() base must be >= 2 and <= 36, or 0");
      }
      return to_int(vm, argv[0], base);
    }
    case T_FLOAT:
      if (py_argcheck(vm, name, argc, 0, 1) < 0) return nullptr;
      return argc == 0 ? py_float(vm, 0.0) : to_float(vm, argv[0]);
    case T_STR:
      if (py_argcheck(vm, name, argc, 0, 3) < 0) return nullptr;
      if (argc == 0) return py_strn(vm, "", 0);
      // Bytes with an encoding are decoded: str(b, "utf-8") becomes b.decode("utf-8"). With
      // keywords alone argc - 1 is 0, so nothing at argv + 1 counts as an argument. Plain str(b)
      // takes the general conversion below.
      if (argv[0]->kind == T_BYTES && (argc > 1 || kwargs))
        return py_callmethod(vm, argv[0], "decode", argc - 1, argv + 1, kwargs);
      return py_tostr(vm, argv[0]);
    case T_BYTES:
      if (py_argcheck(vm, name, argc, 0, 3) < 0) return nullptr;
      return make_bytes(vm, argc, argv);
    case T_TUPLE: {
      if (py_argcheck(vm, name, argc, 0, 1) < 0 || py_nokw(vm, name, kwargs) < 0) return nullptr;
      if (argc == 0) return py_tuple_new(vm, 0);
      if (argv[0]->kind == T_TUPLE) return argv[0];
      PyObj* l = py_to_list(vm, argv[0]);
      return l ? py_tuple(vm, AS_LIST(l)->len, AS_LIST(l)->items) : nullptr;
    }
    case T_LIST:
      if (py_argcheck(vm, name, argc, 0, 1) < 0 || py_nokw(vm, name, kwargs) < 0) return nullptr;
      return argc == 0 ? py_list(vm, 0, nullptr) : py_to_list(vm, argv[0]);
    case T_DICT: {
      if (py_argcheck(vm, name, argc, 0, 1) < 0) return nullptr;
      PyObj* d = py_dict(vm);
      if (argc == 1 && !dict_from(vm, d, argv[0])) return nullptr;
      // Keywords go in after the positional source and win: dict({"a": 1}, a=2) holds 2.
      if (kwargs && !dict_from(vm, d, kwargs)) return nullptr;
      return d;
    }
    case T_SET:
    case T_FROZENSET: {
      if (py_argcheck(vm, name, argc, 0, 1) < 0 || py_nokw(vm, name, kwargs) < 0) return nullptr;
      // Both kinds are filled by the same code; a frozenset is still private to this call while
      // set_from adds to it.
      PyObj* s = py_set(vm, static_cast<uint8_t>(AS_CLASS(cls)->inst_kind));
      if (argc == 1 && !set_from(vm, s, argv[0])) return nullptr;
      return s;
    }
    case T_CLASS: return make_type(vm, argc, argv);
    case T_MODULE:
      if (py_argcheck(vm, name, argc, 1, 2) < 0) return nullptr;
      if (!is_str(argv[0])) return py_raise(vm, exc_TypeError, "module name must be str");
      return py_module(vm, str_data(argv[0]));
    case T_RANGE: return make_range(vm, argc, argv, kwargs);
    case T_SLICE: {
      if (py_argcheck(vm, name, argc, 1, 3) < 0) return nullptr;
      PyObj* s = py_alloc(vm, T_SLICE, sizeof(PySlice));
      // A single argument is the stop: slice(5) has start None, stop 5 and step None, while
      // slice(1, 5) takes them in order.
      AS_SLICE(s)->start = argc > 1 ? argv[0] : py_None;
      AS_SLICE(s)->stop = argc > 1 ? argv[1] : argv[0];
      AS_SLICE(s)->step = argc > 2 ? argv[2] : py_None;
      return s;
    }
    case T_PROPERTY: return make_property(vm, argc, argv, kwargs);
    case T_STATICMETHOD: return make_wrap(vm, cls, T_STATICMETHOD, argc, argv);
    case T_CLASSMETHOD: return make_wrap(vm, cls, T_CLASSMETHOD, argc, argv);
    case T_SUPER: return make_super(vm, argc, argv);
    default: return py_raise(vm, exc_TypeError, "cannot create '%s' instances", name);
  }
}

// ---------------------------------------------------------------------------
// Methods of object and BaseException

PyObj* obj_init(Vm* vm, PyObj* self, int32_t argc, PyObj** argv, PyObj* kwargs) { return py_None; }

// argv[0] is the class to instantiate. Further arguments are ignored here.
PyObj* obj_new(Vm* vm, PyObj* self, int32_t argc, PyObj** argv, PyObj* kwargs) {
  if (argc < 1 || argv[0]->kind != T_CLASS)
    return py_raise(vm, exc_TypeError, "object.__new__(X): X is not a type object");
  return py_inst(vm, argv[0]);
}

// Stores straight into the instance dict, so an overriding __setattr__ can call it without coming
// back to itself. The count of 3 includes the receiver.
static PyObj* obj_setattr(Vm* vm, PyObj* self, int32_t argc, PyObj** argv, PyObj* kwargs) {
  if (py_argcheck(vm, "__setattr__", argc, 3, 3) < 0) return nullptr;
  if (argv[0]->kind != T_INSTANCE || !is_str(argv[1]))
    return py_raise(vm, exc_TypeError, "bad __setattr__ call");
  PyInstance* in = AS_INST(argv[0]);
  // An instance may have no dict yet; the first store creates it.
  if (!in->dict) in->dict = py_dict(vm);
  return dict_set(vm, in->dict, argv[1], argv[2]) < 0 ? nullptr : py_None;
}

static PyObj* obj_getattribute(Vm* vm, PyObj* self, int32_t argc, PyObj** argv, PyObj* kwargs) {
  if (py_argcheck(vm, "__getattribute__", argc, 2, 2) < 0) return nullptr;
  if (argv[0]->kind != T_INSTANCE || !is_str(argv[1]))
    return py_raise(vm, exc_TypeError, "bad __getattribute__ call");
  PyInstance* in = AS_INST(argv[0]);
  // The instance's own entry comes first and hides a class attribute of the same name.
  if (in->dict) {
    PyObj* v = dict_get_str(in->dict, argv[1]);
    if (v) return v;
  }
  PyObj* v = py_mro_lookup(in->cls, argv[1]);
  // A plain function found on the class is bound to the instance; other values are returned as
  // they are.
  if (v) return v->kind == T_FUNCTION ? py_bound(vm, argv[0], v) : v;
  return py_raise(vm, exc_AttributeError, "'%s' object has no attribute '%s'",
                  str_data(AS_CLASS(in->cls)->name), str_data(argv[1]));
}

static PyObj* obj_delattr(Vm* vm, PyObj* self, int32_t argc, PyObj** argv, PyObj* kwargs) {
  if (py_argcheck(vm, "__delattr__", argc, 2, 2) < 0) return nullptr;
  if (argv[0]->kind != T_INSTANCE) return py_raise(vm, exc_TypeError, "bad __delattr__ call");
  PyInstance* in = AS_INST(argv[0]);
  // Negative is a failure and 0 means nothing was there to delete; an instance without a dict
  // counts as the latter.
  int r = in->dict ? dict_del(vm, in->dict, argv[1]) : 0;
  if (r < 0) return nullptr;
  if (r == 0) {
    // The name was not required to be a str, so it is converted for the message, and that
    // conversion can fail too.
    PyObj* s = py_tostr(vm, argv[1]);
    if (!s) return nullptr;
    return py_raise(vm, exc_AttributeError, "%s", str_data(s));
  }
  return py_None;
}

static PyObj* obj_reduce_ex(Vm* vm, PyObj* self, int32_t argc, PyObj** argv, PyObj* kwargs) {
  return py_raise(vm, exc_TypeError, "pickling is not supported");
}

PyObj* exc_init(Vm* vm, PyObj* self, int32_t argc, PyObj** argv, PyObj* kwargs) {
  if (argc < 1 || argv[0]->kind != T_INSTANCE)
    return py_raise(vm, exc_TypeError, "bad exception init");
  // argv[0] is the exception itself, so E("a", 2) arrives with argc 3 and stores ("a", 2). The
  // check above keeps argc - 1 from going negative.
  PyObj* args = py_tuple(vm, static_cast<uint64_t>(argc - 1), argv + 1);
  return dict_sets(vm, AS_INST(argv[0])->dict, "args", args) < 0 ? nullptr : py_None;
}

PyObj* exc_str(Vm* vm, PyObj* self, int32_t argc, PyObj** argv, PyObj* kwargs) {
  if (py_argcheck(vm, "__str__", argc, 1, 1) < 0) return nullptr;
  PyObj* args =
      argv[0]->kind == T_INSTANCE ? dict_gets(vm, AS_INST(argv[0])->dict, "args") : nullptr;
  if (args && args->kind == T_TUPLE) {
    // One argument is shown as itself, several as the repr of the tuple: E("a") gives a, E("a", 2)
    // gives ('a', 2). No arguments, or args that is no longer a tuple, give an empty string.
    if (AS_TUPLE(args)->len == 1) return py_tostr(vm, AS_TUPLE(args)->items[0]);
    if (AS_TUPLE(args)->len > 1) return py_repr(vm, args);
  }
  return py_strn(vm, "", 0);
}

// cls_object and exc_BaseException must exist before this runs. BaseException gets its own
// __init__, which method lookup finds ahead of the one from object, so exceptions record their
// arguments.
void install_object_methods(Vm* vm) {
  static const MethodDef obj_defs[] = {
      {"__init__", obj_init},       {"__new__", obj_new},
      {"__setattr__", obj_setattr}, {"__getattribute__", obj_getattribute},
      {"__delattr__", obj_delattr}, {"__reduce_ex__", obj_reduce_ex}};
  for (const MethodDef& m : obj_defs)
    (void)dict_sets(vm, AS_CLASS(cls_object)->dict, m.name, py_builtin(vm, m.name, m.fn, nullptr));
  (void)dict_sets(vm, AS_CLASS(exc_BaseException)->dict, "__init__",
                  py_builtin(vm, "__init__", exc_init, nullptr));
  (void)dict_sets(vm, AS_CLASS(exc_BaseException)->dict, "__str__",
                  py_builtin(vm, "__str__", exc_str, nullptr));
}
