// The collector: stop-the-world mark and sweep over the all-objects chain,
// with a conservative scan of the main thread's registers and stack, plus
// the checked allocators, the out-of-memory report and the census.
#include <algorithm>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "vm/alloc.h"
#include "vm/config.h"
#include "vm/vm.h"

#if defined(__SANITIZE_ADDRESS__)
#define QM_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QM_ASAN 1
#endif
#endif
#ifdef QM_ASAN
#include <sanitizer/asan_interface.h>
#endif

PyObj* permroots = nullptr;
Vm* oom_vm = nullptr;

// Reused across collections; they only ever grow.
static PyObj** mstack = nullptr;
static uint64_t mtop = 0;
static uint64_t mcap = 0;
static uintptr_t* caddr = nullptr;
static uint64_t cn = 0;
static uint64_t ccap = 0;

// ---------------------------------------------------------------------------
// Checked allocators. A zero-byte request asks for one byte so that a null
// result always means failure (malloc(0) and realloc(p, 0) may return null).

void* py_xmalloc(size_t n) {
  void* p = malloc(n ? n : 1);
  if (!p) oom();
  return p;
}

void* py_xcalloc(size_t n, size_t sz) {
  if (n == 0 || sz == 0) n = sz = 1;
  void* p = calloc(n, sz);
  if (!p) oom();
  return p;
}

void* py_xrealloc(void* p, size_t n) {
  void* q = realloc(p, n ? n : 1);
  if (!q) oom();
  return q;
}

// ---------------------------------------------------------------------------
// Out-of-memory report

static const char* frame_where(Vm* vm, Frame* f) {
  if (f->globals && f->globals->kind == T_DICT) {
    PyObj* name = dict_gets(vm, f->globals, "__name__");
    if (is_str(name)) return str_data(name);
  }
  if (f->file) return f->file;
  return "?";
}

[[noreturn]] void oom() {
  static int entered = 0;
  if (entered++) abort();  // failing again while reporting: just stop
  fputs("out of memory\n", stderr);
  if (oom_vm) {
    int n = 0;
    for (Frame* f = oom_vm->frame; f && n < 24; f = f->back, n++)
      fprintf(stderr, "  at %s:%d\n", frame_where(oom_vm, f), f->line);
  }
  fflush(stderr);
  abort();
}

// ---------------------------------------------------------------------------
// Marking

static void mstack_grow() {
  uint64_t cap = mcap ? mcap * 2 : 4096;
  if (cap > SIZE_MAX / sizeof(PyObj*)) oom();
  mstack = static_cast<PyObj**>(py_xrealloc(mstack, cap * sizeof(PyObj*)));
  mcap = cap;
}

// Kinds that refer to no other object are marked without a trip through
// the mark stack.
static constexpr uint64_t kLeafKinds = (uint64_t{1} << T_NONE) | (uint64_t{1} << T_BOOL) |
                                       (uint64_t{1} << T_INT) | (uint64_t{1} << T_FLOAT) |
                                       (uint64_t{1} << T_STR) | (uint64_t{1} << T_BYTES) |
                                       (uint64_t{1} << T_RANGE) | (uint64_t{1} << T_ELLIPSIS);
static constexpr auto kLeafTab = [] {
  struct {
    uint8_t v[256];
  } t{};
  for (unsigned k = 0; k < 64; k++) t.v[k] = (kLeafKinds >> k) & 1;
  return t;
}();
static inline bool is_leaf(uint8_t kind) { return kLeafTab.v[kind]; }

static inline void mark(PyObj* o) {
  if (!o || o->marked) return;
  o->marked = 1;
  if (is_leaf(o->kind)) return;
  if (mtop == mcap) mstack_grow();
  mstack[mtop++] = o;
}

void py_mark(Vm* vm, PyObj* obj) { mark(obj); }

// The native type that governs an instance's payload: the class's own
// record, else the first class along its MRO that has one.
static const NativeType* inst_native(PyObj* inst) {
  PyObj* cls = AS_INST(inst)->cls;
  if (!cls || cls->kind != T_CLASS) return nullptr;
  if (AS_CLASS(cls)->native) return AS_CLASS(cls)->native;
  PyObj* mro = AS_CLASS(cls)->mro;
  if (!mro || mro->kind != T_TUPLE) return nullptr;
  PyTuple* t = AS_TUPLE(mro);
  for (uint64_t i = 0; i < t->len; i++) {
    PyObj* c = t->items[i];
    if (c && c->kind == T_CLASS && AS_CLASS(c)->native) return AS_CLASS(c)->native;
  }
  return nullptr;
}

// Fetches what tracing the object will read first: the separate arrays of
// lists and tables, the inline items of tuples.
static inline void prefetch_refs(PyObj* o) {
  switch (o->kind) {
    case T_LIST: __builtin_prefetch(AS_LIST(o)->items); break;
    case T_DICT:
    case T_SET:
    case T_FROZENSET: __builtin_prefetch(AS_DICT(o)->t.entries); break;
    default: __builtin_prefetch(reinterpret_cast<char*>(o) + 64); break;
  }
}

// The mark stack as the tracing loop keeps it: in registers, with room
// reserved before each object's children are pushed, so a push is one
// store. Written back to the globals around native mark hooks, which push
// through py_mark.
namespace {
constexpr uint64_t kBlock = 512;
struct Marker {
  PyObj** stack;
  uint64_t top;
  uint64_t cap;

  void load() {
    stack = mstack;
    top = mtop;
    cap = mcap;
  }
  void store() const { mtop = top; }
  void reserve(uint64_t n) {
    if (cap - top >= n) return;
    mtop = top;
    while (mcap - mtop < n) mstack_grow();
    load();
  }
  // Caller has reserved a slot. The header is at hand now, so the arrays
  // the object's own tracing reads first are fetched while it waits.
  inline void child(PyObj* o) {
    if (!o || o->marked) return;
    o->marked = 1;
    if (is_leaf(o->kind)) return;
    prefetch_refs(o);
    stack[top++] = o;
  }
  // Reserving block by block keeps a huge array from growing the stack by
  // its whole length.
  // Out of line and by value, so that the loop's own copy never has its
  // address taken and stays in registers.
  __attribute__((noinline)) static Marker children_blocks(Marker m, PyObj* const* items,
                                                          uint64_t n) {
    for (uint64_t i = 0; i < n;) {
      uint64_t end = std::min(n, i + kBlock);
      m.reserve(end - i);
      for (; i < end; i++) m.child(items[i]);
    }
    return m;
  }
  __attribute__((noinline)) static Marker entries_blocks(Marker m, const Entry* e, uint64_t n) {
    for (uint64_t i = 0; i < n;) {
      uint64_t end = std::min(n, i + kBlock);
      m.reserve(2 * (end - i));
      for (; i < end; i++) {
        if (!e[i].key) continue;
        m.child(e[i].key);
        m.child(e[i].value);
      }
    }
    return m;
  }
  // A fixed set of reference fields: one reservation, one push each.
  template <class... P>
  __attribute__((always_inline)) void fields(P... o) {
    reserve(sizeof...(o));
    (child(o), ...);
  }
  __attribute__((always_inline)) void children(PyObj* const* items, uint64_t n) {
    if (n > kBlock) {
      *this = children_blocks(*this, items, n);
      return;
    }
    reserve(n);
    for (uint64_t i = 0; i < n; i++) child(items[i]);
  }
};
}  // namespace

static inline void trace(Vm* vm, Marker& m, PyObj* o) {
  switch (o->kind) {
    case T_TUPLE: {
      PyTuple* t = AS_TUPLE(o);
      m.children(t->items, t->len);
      break;
    }
    case T_LIST: {
      PyList* l = AS_LIST(o);
      m.children(l->items, l->len);
      break;
    }
    case T_DICT:
    case T_SET:
    case T_FROZENSET: {
      Table* t = &AS_DICT(o)->t;
      uint64_t n = t->nentries;
      Entry* e = t->entries;
      if (n > kBlock) {
        m = Marker::entries_blocks(m, e, n);
      } else {
        m.reserve(2 * n);
        for (uint64_t i = 0; i < n; i++) {
          if (!e[i].key) continue;
          m.child(e[i].key);
          m.child(e[i].value);
        }
      }
      m.fields(t->default_factory);
      break;
    }
    case T_FUNCTION: {
      PyFunction* f = AS_FUNC(o);
      m.fields(f->name, f->qualname, f->doc, f->globals, f->defaults, f->kwdefaults, f->closure,
               f->attrs, f->owner);
      break;
    }
    case T_BUILTIN:
      m.fields(AS_BUILTIN(o)->self);
      break;
    case T_METHOD:
      m.fields(AS_METHOD(o)->self, AS_METHOD(o)->func);
      break;
    case T_MODULE:
      m.fields(AS_MODULE(o)->name, AS_MODULE(o)->dict);
      break;
    case T_SUPER:
      m.fields(AS_SUPER(o)->cls, AS_SUPER(o)->obj);
      break;
    case T_CLASS: {
      PyClass* c = AS_CLASS(o);
      m.fields(c->name, c->bases, c->mro, c->dict);
      break;
    }
    case T_INSTANCE: {
      PyInstance* in = AS_INST(o);
      m.fields(in->cls, in->dict, in->ref0, in->ref1, in->ref2, in->ref3);
      if (in->payload) {
        const NativeType* nt = inst_native(o);
        if (nt && nt->mark) {
          m.store();
          nt->mark(vm, in->payload);
          m.load();
        }
      }
      break;
    }
    case T_CELL:
      m.fields(AS_CELL(o)->value);
      break;
    case T_STATICMETHOD:
    case T_CLASSMETHOD:
      m.fields(AS_WRAP(o)->func);
      break;
    case T_ITER:
      m.fields(AS_ITER(o)->source, AS_ITER(o)->inner);
      break;
    case T_SLICE:
      m.fields(AS_SLICE(o)->start, AS_SLICE(o)->stop, AS_SLICE(o)->step);
      break;
    case T_PROPERTY:
      m.fields(AS_PROP(o)->getter, AS_PROP(o)->setter, AS_PROP(o)->deleter, AS_PROP(o)->doc);
      break;
    default: break;
  }
}

// Empties the mark stack. Objects pushed while tracing had their arrays
// prefetched when they were pushed; roots get theirs here.
static void drain(Vm* vm) {
  Marker m;
  m.load();
  for (uint64_t i = 0; i < m.top; i++) prefetch_refs(m.stack[i]);
  while (m.top) trace(vm, m, m.stack[--m.top]);
  m.store();
}

// ---------------------------------------------------------------------------
// Conservative scan

extern "C" int cmp_uptr(const void* a, const void* b) {
  uintptr_t x = *static_cast<const uintptr_t*>(a);
  uintptr_t y = *static_cast<const uintptr_t*>(b);
  return x < y ? -1 : x > y ? 1 : 0;
}

// Reads raw stack words, including the redzones the address sanitizer puts
// around locals, so it must not be instrumented.
__attribute__((noinline, no_sanitize_address)) void scan_words(uintptr_t lo, uintptr_t hi) {
  uintptr_t p = (lo + 7) & ~static_cast<uintptr_t>(7);
  for (; p + 8 > p && p + 8 <= hi; p += 8) {
    uintptr_t w = *reinterpret_cast<const volatile uintptr_t*>(p);
    if (w < 4096) continue;
    if (cn == ccap) {
      uint64_t cap = ccap ? ccap * 2 : 4096;
      if (cap > SIZE_MAX / sizeof(uintptr_t)) oom();
      caddr = static_cast<uintptr_t*>(py_xrealloc(caddr, cap * sizeof(uintptr_t)));
      ccap = cap;
    }
    caddr[cn++] = w;
  }
}

// Scans from this function's own frame up to base. Called from
// scan_regs_and_stack, so the spilled registers in the caller's frame lie
// inside the range.
__attribute__((noinline)) void scan_from_here(uint64_t base) {
  volatile uintptr_t here = reinterpret_cast<uintptr_t>(&here);
  uintptr_t a = here, b = static_cast<uintptr_t>(base);
  if (a < b)
    scan_words(a, b);
  else
    scan_words(b, a + sizeof(uintptr_t));
}

__attribute__((noinline)) void scan_regs_and_stack(Vm* vm) {
  // Forces every callee-saved register into this frame, which the stack
  // scan covers; setjmp alone may keep some of them mangled.
  __builtin_unwind_init();
  union {
    jmp_buf jb;
    unsigned char bytes[256];
  } regs;
  memset(&regs, 0, sizeof regs);
  setjmp(regs.jb);
  uintptr_t lo = reinterpret_cast<uintptr_t>(&regs);
  scan_words(lo, lo + sizeof regs);
  scan_from_here(vm->stack_base);
  // Keeps the register spill alive until the scan has read it.
  __asm__ __volatile__("" : : "r"(&regs) : "memory");
}

#ifdef QM_ASAN
static void warn_fake_stack() {
  static int warned = 0;
  if (!warned && __asan_get_current_fake_stack()) {
    warned = 1;
    fputs(
        "gc: fake stacks are enabled; run with ASAN_OPTIONS=detect_stack_use_after_return=0 or "
        "the stack scan misses locals\n",
        stderr);
  }
}
#endif

#ifdef QM_POOLS
static void mark_found(PyObj* o) { mark(o); }
#endif

void scan_stack(Vm* vm) {
#ifdef QM_ASAN
  warn_fake_stack();
#endif
  cn = 0;
  scan_regs_and_stack(vm);
  if (cn == 0) return;
  qsort(caddr, cn, sizeof(uintptr_t), cmp_uptr);
  uint64_t n = 1;
  for (uint64_t i = 1; i < cn; i++)
    if (caddr[i] != caddr[n - 1]) caddr[n++] = caddr[i];
  cn = n;
#ifdef QM_POOLS
  obj_mem_match(caddr, cn, mark_found);
#else
  uintptr_t lowest = caddr[0], highest = caddr[cn - 1];
  for (PyObj* o = vm->objects; o; o = o->next) {
    uintptr_t a = reinterpret_cast<uintptr_t>(o);
    uintptr_t e = a + o->size;
    if (lowest >= e || highest < a) continue;
    const uintptr_t* it = std::lower_bound(caddr, caddr + cn, a);
    if (it != caddr + cn && *it < e) mark(o);
  }
#endif
}

// ---------------------------------------------------------------------------
// Collection

static void mark_frames(Vm* vm) {
  for (Frame* f = vm->frame; f; f = f->back) {
    if (f->fast)
      for (int32_t i = 0; i < f->nfast; i++) mark(f->fast[i]);
    if (f->cells)
      for (int32_t i = 0; i < f->ncells; i++) mark(f->cells[i]);
    mark(f->globals);
    mark(f->locals);
    mark(f->func);
    mark(f->handling);
    mark(f->retval);
  }
}

static void mark_fixed_roots(Vm* vm) {
  PyObj* classes[] = {cls_object, cls_type,      cls_int,          cls_bool,        cls_float,
                      cls_str,    cls_bytes,     cls_list,         cls_tuple,       cls_dict,
                      cls_set,    cls_frozenset, cls_NoneType,     cls_function,    cls_range,
                      cls_slice,  cls_property,  cls_staticmethod, cls_classmethod, cls_super,
                      cls_module, cls_builtin,   cls_iter,         cls_cell};
  for (PyObj* c : classes) mark(c);
  mark(permroots);
  mark(vm->builtins);
  mark(vm->modules);
  mark(vm->interned);
  mark(vm->exc);
  mark(py_None);
  mark(py_True);
  mark(py_False);
  mark(py_Ellipsis);
  for (PyObj* s : small_ints) mark(s);
}

static constexpr uint64_t kOwnsMore = (uint64_t{1} << T_STR) | (uint64_t{1} << T_LIST) |
                                      (uint64_t{1} << T_DICT) | (uint64_t{1} << T_SET) |
                                      (uint64_t{1} << T_FROZENSET) | (uint64_t{1} << T_INSTANCE);
static inline bool owns_more(uint8_t kind) { return kind < 64 && ((kOwnsMore >> kind) & 1); }

// What an object owns besides its own allocation (only kinds owns_more
// names).
static void release(PyObj* o) {
  switch (o->kind) {
    case T_STR: str_cache_forget(o); break;
    case T_LIST: arr_free(AS_LIST(o)->items); break;
    case T_DICT:
    case T_SET:
    case T_FROZENSET: table_release(&AS_DICT(o)->t); break;
    case T_INSTANCE: {
      PyInstance* in = AS_INST(o);
      if (in->payload) {
        const NativeType* nt = inst_native(o);
        if (nt && nt->free) nt->free(in->payload);
      }
      break;
    }
    default: break;
  }
}

// ---------------------------------------------------------------------------
// Heap check (after a collection in the checking builds and modes): every
// object on the chain unmarked, of a known kind, with a plausible size and
// consistent counts, and as many of them as the sweep counted live; every
// 16th check also looks at each item and table slot (deep).

namespace {

[[noreturn]] void heap_bad(const PyObj* o, const char* what) {
  fflush(stdout);
  fprintf(stderr, "heap check: object %p (kind %d, size %u): %s\n", static_cast<const void*>(o),
          o->kind, o->size, what);
  abort();
}

inline bool obj_ok(const PyObj* o) { return o && o->kind <= T_ELLIPSIS && o->kind != T_UNUSED25; }

void table_check(const PyObj* o, const Table* t, bool deep) {
  if (t->used > t->nentries || t->nentries > t->ecap) heap_bad(o, "table counts");
  if (t->isize & (t->isize - 1)) heap_bad(o, "table index size not a power of two");
  if (t->ecap && !t->entries) heap_bad(o, "table without entries");
  if (!deep) return;
  uint64_t used = 0;
  for (uint64_t i = 0; i < t->nentries; i++) {
    const Entry* e = &t->entries[i];
    if (!e->key) continue;
    used++;
    if (!obj_ok(e->key) || (e->value && !obj_ok(e->value)))
      heap_bad(o, "table entry not an object");
  }
  if (used != t->used) heap_bad(o, "table used count");
  uint64_t filled = 0;
  for (uint64_t i = 0; i < t->isize; i++) {
    int64_t ix = t->index[i];
    if (ix < -2 || ix >= static_cast<int64_t>(t->nentries)) heap_bad(o, "table index out of range");
    if (ix >= 0) filled++;
  }
  if (t->isize && filled < t->used) heap_bad(o, "table index misses entries");
}

void object_check(const PyObj* o, bool deep) {
  if (!obj_ok(o)) heap_bad(o, "unknown kind");
  if (o->marked) heap_bad(o, "still marked after the sweep");
  if (o->size < sizeof(PyObj)) heap_bad(o, "size below the header");
  bool sized = o->size != 0xFFFFFFFFu;
  switch (o->kind) {
    case T_STR:
    case T_BYTES: {
      const PyStr* s = AS_STR(const_cast<PyObj*>(o));
      if (sized && offsetof(PyStr, data) + s->len + 1 > o->size)
        heap_bad(o, "text beyond its size");
      if (s->data[s->len] != 0) heap_bad(o, "text without its NUL");
      if (o->kind == T_STR && s->ncp > s->len) heap_bad(o, "more code points than bytes");
      break;
    }
    case T_TUPLE: {
      const PyTuple* t = AS_TUPLE(const_cast<PyObj*>(o));
      if (sized && offsetof(PyTuple, items) + t->len * sizeof(PyObj*) > o->size)
        heap_bad(o, "items beyond its size");
      for (uint64_t i = 0; deep && i < t->len; i++)
        if (t->items[i] && !obj_ok(t->items[i])) heap_bad(o, "tuple item not an object");
      break;
    }
    case T_LIST: {
      const PyList* l = AS_LIST(const_cast<PyObj*>(o));
      if (l->len > l->cap || (l->cap && !l->items)) heap_bad(o, "list counts");
      for (uint64_t i = 0; deep && i < l->len; i++)
        if (l->items[i] && !obj_ok(l->items[i])) heap_bad(o, "list item not an object");
      break;
    }
    case T_DICT:
    case T_SET:
    case T_FROZENSET: table_check(o, &AS_DICT(const_cast<PyObj*>(o))->t, deep); break;
    case T_CLASS: {
      const PyClass* c = AS_CLASS(const_cast<PyObj*>(o));
      if (c->dict && c->dict->kind != T_DICT) heap_bad(o, "class dict not a dict");
      if (c->mro && c->mro->kind != T_TUPLE) heap_bad(o, "class MRO not a tuple");
      break;
    }
    case T_INSTANCE: {
      const PyInstance* in = AS_INST(const_cast<PyObj*>(o));
      if (in->cls && in->cls->kind != T_CLASS) heap_bad(o, "instance class not a class");
      if (in->dict && in->dict->kind != T_DICT) heap_bad(o, "instance dict not a dict");
      break;
    }
    default: break;
  }
}

// QM_HEAPCHECK=1, or an assertion build collecting at every safepoint.
bool heap_check_wanted(Vm* vm) {
  static int env = -1;
  if (env < 0) {
    const char* v = getenv("QM_HEAPCHECK");
    env = v && *v && strcmp(v, "0") != 0;
  }
#ifdef QM_ASSERTS
  if (vm->gc_threshold == 1) return true;
#endif
  return env == 1;
}

void heap_check(Vm* vm, size_t nlive) {
  bool deep = (vm->collections & 15) == 1;
  size_t n = 0;
  for (const PyObj* o = vm->objects; o; o = o->next) {
    object_check(o, deep);
    n++;
  }
  if (n != nlive) {
    fflush(stdout);
    fprintf(stderr, "heap check: %zu objects on the chain, the sweep counted %zu\n", n, nlive);
    abort();
  }
}

}  // namespace

static double clock_ms() { return static_cast<double>(clock()) * 1000.0 / CLOCKS_PER_SEC; }

void collect(Vm* vm, int full) {
  // Without a stack bound the native stack cannot be scanned, and a
  // collection that skipped it would free objects still held by C++ locals.
  if (vm->gc_running || (full && !vm->stack_base)) return;
  bool log = getenv("QM_GCLOG") != nullptr;
  double t0 = log ? clock_ms() : 0.0;
  vm->gc_running = 1;
  vm->collections++;
  mtop = 0;
  if (full) {
    scan_stack(vm);
    mark_frames(vm);
  }
  mark_fixed_roots(vm);
  drain(vm);
  QM_ASSERT(mtop == 0);
#ifdef QM_POOLS
  obj_mem_prune_large();
#endif

  // Unreachable objects are unlinked and released first; anything given
  // back to malloc is freed only afterwards, so a free hook that looks at
  // the class and MRO of its instance never reads freed memory. A pool slot
  // is queued at once: queuing writes only its size and link, which no
  // hook reads. Each queue is pushed at its head, so it hands slots out in
  // the reverse of the walk: the walk runs through a chunk from the newest
  // slot down, and allocation then climbs back up through it in address
  // order, cycle after cycle, so the walk always runs downwards and its
  // prefetch below is always ahead of it.
  size_t nlive = 0, nfreed = 0;
  PyObj* dead = nullptr;
#ifdef QM_POOLS
  PyObj* fhead[kPoolClasses];
  PyObj** ftail[kPoolClasses];
  for (size_t k = 0; k < kPoolClasses; k++) {
    fhead[k] = nullptr;
    ftail[k] = &fhead[k];
  }
#endif
  PyObj** link = &vm->objects;
  for (PyObj* o = *link; o; o = *link) {
    // The chain runs mostly downwards through each pool chunk.
    __builtin_prefetch(reinterpret_cast<char*>(o) - 1024);
    if (o->marked) {
      o->marked = 0;
      nlive++;
      link = &o->next;
      continue;
    }
    *link = o->next;
    if (owns_more(o->kind)) release(o);
    nfreed++;
#ifdef QM_POOLS
    size_t size = o->size;
    if (size - 1 < kPoolMaxSmall) {
      size_t k = (size - 1) / kPoolGrain;
      o->size = 0;
      if (!fhead[k]) ftail[k] = &o->next;
      o->next = fhead[k];
      fhead[k] = o;
      continue;
    }
#endif
    o->next = dead;
    dead = o;
  }
#ifdef QM_POOLS
  for (size_t k = 0; k < kPoolClasses; k++) {
    if (!fhead[k]) continue;
    *ftail[k] = pool_classes[k].free;
    pool_classes[k].free = fhead[k];
  }
#endif
  while (dead) {
    PyObj* nx = dead->next;
    obj_mem_free(dead);
    dead = nx;
  }
  vm->live = nlive;
  vm->allocs = 0;
  if (heap_check_wanted(vm)) heap_check(vm, nlive);
  vm->gc_running = 0;
  if (log)
    fprintf(stderr, "gc: live=%zu freed=%zu %.1fms (trim %.1fms)\n", nlive, nfreed, clock_ms() - t0,
            0.0);
}

void py_gc_safepoint(Vm* vm) {
  if (!vm->gc_auto || vm->gc_hold || vm->gc_running || !vm->stack_base) return;
  uint64_t t = vm->gc_threshold ? vm->gc_threshold : 200000;
  if (vm->allocs < t) return;
  collect(vm, 1);
  if (vm->gc_threshold != 1) vm->gc_threshold = vm->live > 200000 ? vm->live : 200000;
}

void py_gc_collect(Vm* vm) {
  if (vm->gc_running || vm->gc_hold || !vm->stack_base) return;
  collect(vm, 1);
}

void py_root(Vm* vm, PyObj* obj) {
  if (!obj) return;
  if (!permroots) permroots = py_list(vm, 0, nullptr);
  list_append(vm, permroots, obj);
}

// ---------------------------------------------------------------------------
// Census

void py_mem_census(Vm* vm, FILE* file) {
  size_t count[64] = {};
  double bytes[64] = {};
  for (PyObj* o = vm->objects; o; o = o->next) {
    unsigned k = o->kind > 63 ? 63 : o->kind;
    double b;
    switch (o->kind) {
      case T_STR:
      case T_BYTES: b = static_cast<double>(AS_STR(o)->len) + 41; break;
      case T_TUPLE: b = static_cast<double>(AS_TUPLE(o)->len) * 8 + 32; break;
      case T_LIST: b = static_cast<double>(AS_LIST(o)->cap) * 8 + 40; break;
      case T_DICT:
      case T_SET:
      case T_FROZENSET: {
        const Table* t = &AS_DICT(o)->t;
        b = static_cast<double>(t->isize) * 8 + static_cast<double>(t->ecap) * 24 + 72;
        break;
      }
      default: b = 32; break;
    }
    count[k]++;
    bytes[k] += b;
  }
  for (int k = 0; k < 64; k++)
    if (count[k])
      fprintf(file, "census: type=%d n=%zu ~%.1fMB\n", k, count[k], bytes[k] / 1048576.0);
}
