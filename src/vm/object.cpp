// Object allocation and the constructors of the scalar and sequence kinds,
// plus the UTF-8 primitives every text routine builds on.
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "vm/alloc.h"
#include "vm/attrcache.h"
#include "vm/objfill.h"
#include "vm/strings.h"
#include "vm/vm.h"

__attribute__((hot)) PyObj* py_alloc(Vm* vm, uint8_t kind, size_t size) {
  PyObj* o = static_cast<PyObj*>(obj_mem_zeroed(size));
  o->kind = kind;
  o->size = size > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(size);
  o->next = vm->objects;
  vm->objects = o;
  vm->live++;
  vm->allocs++;
  oom_vm = vm;
  // A new class may sit where a dead one was: retire cached lookups.
  if (kind == T_CLASS) class_epoch++;
  return o;
}

ArrFree* arr_free_list[kArrClasses];
char* arr_bump[kArrClasses];
char* arr_end[kArrClasses];

void* arr_alloc_slow(size_t n) {
  size_t total = n + 8;
#ifndef QM_SANITIZE
  if (total <= kArrMax) {
    size_t cls = (total + kArrGrain - 1) / kArrGrain;
    char* b = static_cast<char*>(pages_take(kArrBlock, 4096));
    arr_bump[cls] = b;
    arr_end[cls] = b + (kArrBlock / (cls * kArrGrain)) * (cls * kArrGrain);
    return arr_alloc(n);
  }
#endif
  char* p = static_cast<char*>(py_xmalloc(total));
  *reinterpret_cast<uint64_t*>(p) = 0;
  return p + 8;
}

void* py_arr_alloc(size_t n) { return arr_alloc(n); }

void py_arr_free(void* q) { arr_free(q); }

void* py_arr_realloc(void* q, size_t n) {
  if (!q) return arr_alloc(n);
  char* p = static_cast<char*>(q) - 8;
  uint64_t usable = *reinterpret_cast<uint64_t*>(p);
  if (usable == 0) return static_cast<char*>(py_xrealloc(p, n + 8)) + 8;
  if (n <= usable) return q;
  void* nq = arr_alloc(n);
  memcpy(nq, q, usable);
  arr_free(q);
  return nq;
}

PyObj* py_bool(int64_t b) { return (b & 1) ? py_True : py_False; }

PyObj* py_int(Vm* vm, int64_t v) {
  if (v >= -5 && v <= 256) return small_ints[v + 5];
  PyObj* o = alloc_filled(vm, T_INT, sizeof(PyInt));
  AS_INT(o)->v = v;
  return o;
}

PyObj* py_float(Vm* vm, double d) {
  PyObj* o = alloc_filled(vm, T_FLOAT, sizeof(PyFloat));
  AS_FLOAT(o)->v = d;
  return o;
}

uint64_t utf8_count(const char* bytes, size_t len) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(bytes);
  uint64_t n = len, i = 0;
  // Eight bytes at a time: subtract the continuation bytes, marked by their
  // top two bits 10 and summed by a multiply.
  for (; i + 8 <= len; i += 8) {
    uint64_t w;
    memcpy(&w, p + i, 8);
    uint64_t m = (w & ~(w << 1) & 0x8080808080808080ull) >> 7;
    n -= (m * 0x0101010101010101ull) >> 56;
  }
  for (; i < len; i++) n -= (p[i] & 0xC0) == 0x80;
  return n;
}

size_t utf8_cut(const char* text, size_t len, size_t max) {
  if (len <= max) return len;
  // text[max] is the first byte left out: back up while it continues a
  // sequence, so the kept part never ends inside a character.
  size_t k = max;
  while (k > 0 && (static_cast<unsigned char>(text[k]) & 0xC0) == 0x80) k--;
  return k;
}

static PyObj* make_text(Vm* vm, uint8_t kind, const char* bytes, size_t len) {
  // Header, three counters, the text and its NUL in one allocation; the
  // text is copied over, so it is not cleared first.
  PyObj* o = str_new_raw(vm, kind, len);
  PyStr* s = AS_STR(o);
  if (len) memcpy(s->data, bytes, len);
  s->ncp = utf8_count(s->data, len);
  return o;
}

PyObj* py_strn(Vm* vm, const char* bytes, size_t len) { return make_text(vm, T_STR, bytes, len); }

PyObj* py_str(Vm* vm, const char* cstr) { return make_text(vm, T_STR, cstr, strlen(cstr)); }

PyObj* py_bytesn(Vm* vm, const char* bytes, size_t len) {
  return make_text(vm, T_BYTES, bytes, len);
}

PyObj* py_strf(Vm* vm, const char* fmt, ...) {
  // One byte beyond the 1023 kept so the cut can see where the next
  // character starts.
  char buf[1025];
  va_list ap;
  va_start(ap, fmt);
  int n = vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  if (n < 0) return make_text(vm, T_STR, "", 0);
  size_t len = static_cast<size_t>(n) < sizeof buf - 1 ? static_cast<size_t>(n) : sizeof buf - 1;
  return make_text(vm, T_STR, buf, utf8_cut(buf, len, 1023));
}

PyObj* py_internn(Vm* vm, const char* bytes, size_t len) {
  uint64_t h = fnv1a(bytes, len);
  PyObj* found = dict_getsn(vm->interned, bytes, len, h);
  if (found) return found;
  PyObj* s = make_text(vm, T_STR, bytes, len);
  AS_STR(s)->hash = h;
  (void)dict_set(vm, vm->interned, s, s);
  return s;
}

PyObj* py_intern(Vm* vm, const char* cstr) { return py_internn(vm, cstr, strlen(cstr)); }

// Tuples up to this many items are written whole instead of cleared first.
constexpr uint64_t kFilledTuple = 32;

PyObj* py_tuple_new(Vm* vm, uint64_t n) {
  if (n > (SIZE_MAX - offsetof(PyTuple, items)) / sizeof(PyObj*)) oom();
  size_t size = offsetof(PyTuple, items) + n * sizeof(PyObj*);
  PyObj* o = n <= kFilledTuple ? alloc_filled(vm, T_TUPLE, static_cast<uint32_t>(size))
                               : py_alloc(vm, T_TUPLE, size);
  PyTuple* t = AS_TUPLE(o);
  t->len = n;
  for (uint64_t i = 0; i < n; i++) t->items[i] = py_None;
  return o;
}

PyObj* py_tuple(Vm* vm, uint64_t n, PyObj* const* items) {
  if (n > (SIZE_MAX - offsetof(PyTuple, items)) / sizeof(PyObj*)) oom();
  size_t size = offsetof(PyTuple, items) + n * sizeof(PyObj*);
  if (n <= kFilledTuple) {
    PyObj* o = alloc_filled(vm, T_TUPLE, static_cast<uint32_t>(size));
    PyTuple* t = AS_TUPLE(o);
    t->len = n;
    for (uint64_t i = 0; i < n; i++) t->items[i] = items[i];
    return o;
  }
  PyObj* o = py_alloc(vm, T_TUPLE, size);
  PyTuple* t = AS_TUPLE(o);
  t->len = n;
  memcpy(t->items, items, n * sizeof(PyObj*));
  return o;
}

PyObj* py_list(Vm* vm, uint64_t n, PyObj* const* items) {
  uint64_t cap = n < 4 ? 4 : n;
  if (cap > SIZE_MAX / sizeof(PyObj*)) oom();
  PyObj** arr = static_cast<PyObj**>(arr_alloc(cap * sizeof(PyObj*)));
  if (n) memcpy(arr, items, n * sizeof(PyObj*));
  PyObj* o = alloc_filled(vm, T_LIST, sizeof(PyList));  // every field set below
  PyList* l = AS_LIST(o);
  l->len = n;
  l->cap = cap;
  l->items = arr;
  return o;
}

static void list_grow(PyList* l) {
  uint64_t cap = l->cap ? l->cap * 2 : 4;
  if (cap < l->cap || cap > SIZE_MAX / sizeof(PyObj*)) oom();
  l->items = static_cast<PyObj**>(py_arr_realloc(l->items, cap * sizeof(PyObj*)));
  l->cap = cap;
}

int list_append(Vm* vm, PyObj* list, PyObj* item) {
  PyList* l = AS_LIST(list);
  if (l->len == l->cap) list_grow(l);
  l->items[l->len++] = item;
  return 0;
}

int list_insert(Vm* vm, PyObj* list, int64_t index, PyObj* item) {
  PyList* l = AS_LIST(list);
  int64_t len = static_cast<int64_t>(l->len);
  if (index < 0) {
    index += len;
    if (index < 0) index = 0;
  }
  if (index > len) index = len;
  if (l->len == l->cap) list_grow(l);
  memmove(l->items + index + 1, l->items + index,
          static_cast<size_t>(len - index) * sizeof(PyObj*));
  l->items[index] = item;
  l->len++;
  return 0;
}

PyObj* py_dict(Vm* vm) { return py_alloc(vm, T_DICT, sizeof(PyDict)); }

PyObj* py_set(Vm* vm, uint8_t kind) {
  return py_alloc(vm, kind == T_FROZENSET ? T_FROZENSET : T_SET, sizeof(PyDict));
}

size_t utf8_decode1(const unsigned char* b, size_t avail, uint32_t* out) {
  if (avail == 0) {
    *out = 0;
    return 0;
  }
  unsigned c = b[0];
  if (c < 0x80) {
    *out = c;
    return 1;
  }
  if ((c & 0xE0) == 0xC0 && avail >= 2) {
    *out = (c & 0x1F) << 6 | (b[1] & 0x3F);
    return 2;
  }
  if ((c & 0xF0) == 0xE0 && avail >= 3) {
    *out = (c & 0x0F) << 12 | (b[1] & 0x3F) << 6 | (b[2] & 0x3F);
    return 3;
  }
  if ((c & 0xF8) == 0xF0 && avail >= 4) {
    *out = (c & 0x07) << 18 | (b[1] & 0x3F) << 12 | (b[2] & 0x3F) << 6 | (b[3] & 0x3F);
    return 4;
  }
  *out = 0xFFFD;
  return 1;
}

size_t utf8_encode1(uint32_t cp, char* out) {
  unsigned char* o = reinterpret_cast<unsigned char*>(out);
  if (cp < 0x80) {
    o[0] = static_cast<unsigned char>(cp);
    return 1;
  }
  if (cp < 0x800) {
    o[0] = static_cast<unsigned char>(0xC0 | cp >> 6);
    o[1] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
    return 2;
  }
  if (cp <= 0xFFFF) {
    o[0] = static_cast<unsigned char>(0xE0 | cp >> 12);
    o[1] = static_cast<unsigned char>(0x80 | (cp >> 6 & 0x3F));
    o[2] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
    return 3;
  }
  o[0] = static_cast<unsigned char>(0xF0 | cp >> 18);
  o[1] = static_cast<unsigned char>(0x80 | (cp >> 12 & 0x3F));
  o[2] = static_cast<unsigned char>(0x80 | (cp >> 6 & 0x3F));
  o[3] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
  return 4;
}
