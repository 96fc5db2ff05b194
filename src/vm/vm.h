// Core object model of the script interpreter: the Vm context, the object
// header, every object layout, and the runtime entry points shared by all
// interpreter subsystems. No SDL here: the interpreter builds on its own.
//
// Error convention: a failing function stores an exception in vm->exc and
// returns nullptr (object results), a negative number (status results) or
// result code 4 (statements). Predicates return 1/0/-1, mutators 0/-1.
#pragma once

#include <atomic>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>

struct Node;       // bundle syntax-tree node (src/bundle/bundle.h)
struct BundleVal;  // bundle tagged value (src/bundle/bundle.h)
struct Bundle;     // loaded bundle record (src/bundle/bundle.h)
struct Frame;

// ---------------------------------------------------------------------------
// Kind tags
enum ObjKind : uint8_t {
  T_NONE = 0,
  T_BOOL = 1,
  T_INT = 2,
  T_FLOAT = 3,
  T_STR = 4,
  T_BYTES = 5,
  T_TUPLE = 6,
  T_LIST = 7,
  T_DICT = 8,
  T_SET = 9,
  T_FROZENSET = 10,
  T_FUNCTION = 11,
  T_BUILTIN = 12,
  T_METHOD = 13,
  T_CLASS = 14,
  T_INSTANCE = 15,
  T_MODULE = 16,
  T_CELL = 17,
  T_RANGE = 18,
  T_ITER = 19,
  T_SLICE = 20,
  T_PROPERTY = 21,
  T_STATICMETHOD = 22,
  T_CLASSMETHOD = 23,
  T_SUPER = 24,
  T_UNUSED25 = 25,
  T_ELLIPSIS = 26,
};

// Header at the start of every script object.
struct PyObj {
  uint8_t kind;
  uint8_t marked;
  uint16_t opcode;  // operator code of an interned operator name, else 0
  uint32_t size;    // own allocation size in bytes, saturated at 0xFFFFFFFF
  PyObj* next;      // next (older) object on the all-objects chain
};

// ---------------------------------------------------------------------------
// Vm context. All fields start at zero (py_init zeroes the whole record).
struct Vm {
  PyObj* objects;
  uint64_t live;
  uint64_t allocs;
  Frame* frame;
  int32_t depth;
  uint32_t trace_mode;
  PyObj* exc;
  PyObj* builtins;
  PyObj* modules;
  PyObj* interned;
  uint64_t steps;
  // Written by the watchdog thread: always access through step_limit_get/set
  // (relaxed atomic). Compared as unsigned against steps.
  int64_t step_limit;
  int32_t gc_running;
  uint64_t stack_base;
  uint32_t gc_auto;
  int32_t gc_hold;
  uint64_t gc_threshold;
  uint64_t collections;
};

inline int64_t step_limit_get(Vm* vm) {
  return std::atomic_ref<int64_t>(vm->step_limit).load(std::memory_order_relaxed);
}
inline void step_limit_set(Vm* vm, int64_t v) {
  std::atomic_ref<int64_t>(vm->step_limit).store(v, std::memory_order_relaxed);
}

// ---------------------------------------------------------------------------
// Object layouts (payload after the header, fields in specified order).

struct PyInt {  // T_INT and T_BOOL
  PyObj h;
  int64_t v;
};

struct PyFloat {
  PyObj h;
  double v;
};

struct PyStr {  // T_STR and T_BYTES: one allocation, text inline + NUL
  PyObj h;
  uint64_t len;
  uint64_t ncp;
  uint64_t hash;  // 0 = not computed
  char data[1];
};

struct PyTuple {
  PyObj h;
  uint64_t len;
  PyObj* items[1];
};

struct PyList {
  PyObj h;
  uint64_t len;
  uint64_t cap;
  PyObj** items;
};

struct Entry {
  PyObj* key;  // null marks a deleted entry
  PyObj* value;
  uint64_t hash;
};

struct Table {
  uint64_t used;
  uint64_t nentries;
  uint64_t ecap;
  Entry* entries;
  int64_t* index;  // -1 empty, -2 deleted, else entry position
  uint64_t isize;
  PyObj* default_factory;
};

// Index probe order. The start folds the high half of the hash into the
// low bits, the perturbation feeds the rest in over the first steps, and the
// 5i+1 recurrence then visits every slot: keys that differ only in their
// high bits (packed coordinates), or that fill a run of slots (consecutive
// ints), do not make long chains. Only index positions depend on this; hash
// values and iteration order do not. A probe meets an empty slot within
// isize + kProbeExtra steps.
constexpr uint64_t kProbeExtra = 14;
inline uint64_t probe_start(uint64_t h) {
  h ^= h >> 32;
  h *= 0x9E3779B97F4A7C15ull;
  return h ^ (h >> 32);
}
inline void probe_next(uint64_t& i, uint64_t& perturb, uint64_t mask) {
  perturb >>= 5;
  i = (i * 5 + perturb + 1) & mask;
}

// The one probe loop of every table lookup. visit(entry, slot, ix) is asked
// about each entry the probe meets (deleted slots are passed over) and
// answers PROBE_NEXT to go on, PROBE_HIT for the entry wanted or PROBE_BAIL
// to stop (the caller then takes another path). The result says how the
// probe ended: at an empty slot (a free slot for the key), at a hit or a
// bail (the slot and entry position), or without meeting an empty slot
// within the bound. The table's index must not be empty.
enum ProbeAct : int { PROBE_NEXT = 0, PROBE_HIT = 1, PROBE_BAIL = 2 };
enum ProbeEnd : int { PROBE_EMPTY = 0, PROBE_FOUND = 1, PROBE_BAILED = 2, PROBE_EXHAUSTED = 3 };
struct ProbeResult {
  int end;  // ProbeEnd
  uint64_t slot;
  int64_t ix;  // entry position for PROBE_FOUND and PROBE_BAILED
};
template <class Visit>
[[gnu::always_inline]] inline ProbeResult table_probe(const Table* t, uint64_t h, Visit&& visit) {
  uint64_t mask = t->isize - 1;
  uint64_t i = probe_start(h) & mask, perturb = h;
  for (uint64_t n = 0; n < t->isize + kProbeExtra; n++, probe_next(i, perturb, mask)) {
    int64_t ix = t->index[i];
    if (ix == -1) return {PROBE_EMPTY, i, -1};
    if (ix < 0) continue;
    int act = visit(&t->entries[ix], i, ix);
    if (act == PROBE_NEXT) continue;
    return {act == PROBE_HIT ? PROBE_FOUND : PROBE_BAILED, i, ix};
  }
  return {PROBE_EXHAUSTED, 0, -1};
}
// The index position a probe for h looks at first.
inline uint64_t probe_first(const Table* t, uint64_t h) { return probe_start(h) & (t->isize - 1); }

struct PyDict {  // T_DICT, T_SET, T_FROZENSET
  PyObj h;
  Table t;
};

typedef PyObj* (*NativeFn)(Vm* vm, PyObj* self, int32_t argc, PyObj** argv, PyObj* kwargs);

struct NativeType {
  const char* name;
  void (*mark)(Vm* vm, void* payload);
  void (*free)(void* payload);
};

struct PyFunction {
  PyObj h;
  Node* args;
  Node* expr;
  BundleVal* body;
  Node* scope;
  PyObj* name;
  PyObj* qualname;
  PyObj* doc;
  PyObj* globals;
  PyObj* defaults;
  PyObj* kwdefaults;
  PyObj* closure;
  PyObj* attrs;
  PyObj* owner;
  uint8_t is_lambda;
  // Call layout worked out once at creation; with call_plain 0 every call
  // takes the general binding path.
  uint8_t call_plain;  // positional parameters only, all slots fit inline
  uint8_t own_cells;   // the scope makes cells of its own
  int32_t nlocals;
  int32_t nslots;     // nlocals + own cells + free variables
  int32_t nparams;    // positional parameters
  int32_t ndefaults;  // positional defaults
  int32_t line;       // line a new frame starts at
};

struct PyBuiltin {
  PyObj h;
  const char* name;
  NativeFn fn;
  PyObj* self;
};

struct PyMethod {
  PyObj h;
  PyObj* self;
  PyObj* func;
};

struct PyClass {
  PyObj h;
  PyObj* name;
  PyObj* bases;
  PyObj* mro;
  PyObj* dict;
  const NativeType* native;
  int32_t inst_kind;
};

struct PyInstance {
  PyObj h;
  PyObj* cls;
  PyObj* dict;
  void* payload;
  PyObj* ref0;
  PyObj* ref1;
  PyObj* ref2;
  PyObj* ref3;
};

struct PyModule {
  PyObj h;
  PyObj* name;
  PyObj* dict;
};

struct PyCell {
  PyObj h;
  PyObj* value;
};

struct PyRange {
  PyObj h;
  int64_t start;
  int64_t stop;
  int64_t step;
};

enum IterMode : int32_t {
  ITER_SEQ = 0,
  ITER_KEYS = 1,
  ITER_RANGE = 2,
  ITER_STR = 3,
  ITER_BYTES = 4,
  ITER_GETITEM = 5,
  ITER_REVERSED = 6,
  ITER_ENUMERATE = 7,
  ITER_ZIP = 8,
};

struct PyIter {
  PyObj h;
  PyObj* source;
  int64_t pos;
  int32_t mode;
  int64_t cur;
  int64_t stop;
  int64_t step;
  PyObj* inner;
};

struct PySlice {
  PyObj h;
  PyObj* start;
  PyObj* stop;
  PyObj* step;
};

struct PyProperty {
  PyObj h;
  PyObj* getter;
  PyObj* setter;
  PyObj* deleter;
  PyObj* doc;
};

struct PyWrap {  // T_STATICMETHOD, T_CLASSMETHOD
  PyObj h;
  PyObj* func;
};

struct PySuper {
  PyObj h;
  PyObj* cls;
  PyObj* obj;
};

// Evaluation frame: lives on the native stack, chained from vm->frame.
struct Frame {
  Frame* back;
  PyObj** fast;
  PyObj** cells;
  int32_t nfast;
  int32_t ncells;
  PyObj* globals;
  PyObj* locals;
  PyObj* func;
  PyObj* handling;
  int32_t line;
  const char* file;
  PyObj* retval;
  Node* scope;
};

// Growable byte buffer used by every text builder.
struct StrBuf {
  char* data;
  uint64_t len;
  uint64_t cap;
};

// ---------------------------------------------------------------------------
// Casts
#define AS_INT(o) (reinterpret_cast<PyInt*>(o))
#define AS_FLOAT(o) (reinterpret_cast<PyFloat*>(o))
#define AS_STR(o) (reinterpret_cast<PyStr*>(o))
#define AS_TUPLE(o) (reinterpret_cast<PyTuple*>(o))
#define AS_LIST(o) (reinterpret_cast<PyList*>(o))
#define AS_DICT(o) (reinterpret_cast<PyDict*>(o))
#define AS_FUNC(o) (reinterpret_cast<PyFunction*>(o))
#define AS_BUILTIN(o) (reinterpret_cast<PyBuiltin*>(o))
#define AS_METHOD(o) (reinterpret_cast<PyMethod*>(o))
#define AS_CLASS(o) (reinterpret_cast<PyClass*>(o))
#define AS_INST(o) (reinterpret_cast<PyInstance*>(o))
#define AS_MODULE(o) (reinterpret_cast<PyModule*>(o))
#define AS_CELL(o) (reinterpret_cast<PyCell*>(o))
#define AS_RANGE(o) (reinterpret_cast<PyRange*>(o))
#define AS_ITER(o) (reinterpret_cast<PyIter*>(o))
#define AS_SLICE(o) (reinterpret_cast<PySlice*>(o))
#define AS_PROP(o) (reinterpret_cast<PyProperty*>(o))
#define AS_WRAP(o) (reinterpret_cast<PyWrap*>(o))
#define AS_SUPER(o) (reinterpret_cast<PySuper*>(o))

inline bool is_str(const PyObj* o) { return o && o->kind == T_STR; }
inline bool is_int(const PyObj* o) { return o && o->kind == T_INT; }
inline bool is_intlike(const PyObj* o) { return o && (o->kind == T_INT || o->kind == T_BOOL); }
inline const char* str_data(PyObj* o) { return AS_STR(o)->data; }
inline uint64_t str_len(PyObj* o) { return AS_STR(o)->len; }

// ---------------------------------------------------------------------------
// Process-wide objects (created once by py_init, never freed)
extern PyObj* py_None;
extern PyObj* py_True;
extern PyObj* py_False;
extern PyObj* py_Ellipsis;
extern PyObj* small_ints[262];  // -5 .. 256
extern PyObj* permroots;        // list of permanent roots (collector)
extern Vm* oom_vm;              // Vm of the latest allocation, for the out-of-memory report
// The only instance of NotImplementedType, made by the built-ins (also bound
// in vm->builtins as "NotImplemented").
extern PyObj* py_NotImplemented;
extern void (*py_print_hook)(const char* data, size_t len);
// The evaluator's entry points the object layer calls (py_call on a script
// function, __import__), set by the evaluator's own files when they are
// linked in; the object layer does not link against the evaluator.
struct EvalHooks {
  PyObj* (*call_function)(Vm* vm, PyObj* func, int32_t argc, PyObj** argv, PyObj* kwargs);
  PyObj* (*call_function_self)(Vm* vm, PyObj* func, PyObj* self, int32_t argc, PyObj** argv,
                               PyObj* kwargs);
  PyObj* (*import)(Vm* vm, const char* name);
};
extern EvalHooks py_eval_hooks;

// Built-in classes (in order of creation)
extern PyObj *cls_object, *cls_type, *cls_int, *cls_bool, *cls_float, *cls_str, *cls_bytes,
    *cls_list, *cls_tuple, *cls_dict, *cls_set, *cls_frozenset, *cls_NoneType, *cls_function,
    *cls_builtin, *cls_range, *cls_slice, *cls_property, *cls_staticmethod, *cls_classmethod,
    *cls_super, *cls_module, *cls_iter, *cls_cell;

// Built-in exception classes
extern PyObj *exc_BaseException, *exc_Exception, *exc_SystemExit, *exc_KeyboardInterrupt,
    *exc_GeneratorExit, *exc_TypeError, *exc_ValueError, *exc_LookupError, *exc_KeyError,
    *exc_IndexError, *exc_AttributeError, *exc_NameError, *exc_UnboundLocalError,
    *exc_ArithmeticError, *exc_ZeroDivisionError, *exc_OverflowError, *exc_RuntimeError,
    *exc_RecursionError, *exc_NotImplementedError, *exc_StopIteration, *exc_ImportError,
    *exc_ModuleNotFoundError, *exc_UnicodeError, *exc_UnicodeDecodeError, *exc_UnicodeEncodeError,
    *exc_OSError, *exc_IOError, *exc_FileNotFoundError, *exc_PermissionError, *exc_TimeoutError,
    *exc_ConnectionError, *exc_AssertionError, *exc_MemoryError, *exc_EOFError;

// ---------------------------------------------------------------------------
// Objects and values
[[nodiscard]] PyObj* py_alloc(Vm* vm, uint8_t kind, size_t size);
PyObj* py_bool(int64_t b);
[[nodiscard]] PyObj* py_int(Vm* vm, int64_t v);
[[nodiscard]] PyObj* py_float(Vm* vm, double d);
[[nodiscard]] PyObj* py_strn(Vm* vm, const char* bytes, size_t len);
[[nodiscard]] PyObj* py_str(Vm* vm, const char* cstr);
[[nodiscard]] PyObj* py_strf(Vm* vm, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
[[nodiscard]] PyObj* py_bytesn(Vm* vm, const char* bytes, size_t len);  // T_BYTES
[[nodiscard]] PyObj* py_intern(Vm* vm, const char* cstr);
[[nodiscard]] PyObj* py_internn(Vm* vm, const char* bytes, size_t len);
[[nodiscard]] PyObj* py_tuple_new(Vm* vm, uint64_t n);
[[nodiscard]] PyObj* py_tuple(Vm* vm, uint64_t n, PyObj* const* items);
[[nodiscard]] PyObj* py_list(Vm* vm, uint64_t n, PyObj* const* items);
// Result sizes that operations refuse with MemoryError before allocating
// (the limits of repetition): 256 MiB for a str or bytes, 67108864 items for
// a list or tuple. Each returns 0, or -1 with the exception set.
constexpr uint64_t kStrBytesLimit = 0x10000000;
constexpr uint64_t kSeqItemsLimit = 0x4000000;
[[nodiscard]] int py_str_size_ok(Vm* vm, uint64_t bytes);
[[nodiscard]] int py_seq_size_ok(Vm* vm, uint64_t items);
// Always 0 (growth aborts on memory exhaustion); the status result keeps
// them in line with the other mutators, so a caller need not check it.
int list_append(Vm* vm, PyObj* list, PyObj* item);
int list_insert(Vm* vm, PyObj* list, int64_t index, PyObj* item);
[[nodiscard]] PyObj* py_dict(Vm* vm);
[[nodiscard]] PyObj* py_set(Vm* vm, uint8_t kind);
size_t utf8_decode1(const unsigned char* bytes, size_t avail, uint32_t* out);
size_t utf8_encode1(uint32_t cp, char* out);
uint64_t utf8_count(const char* bytes, size_t len);  // ncp rule
// Longest prefix of text[0..len) of at most max bytes that ends on a code-point boundary.
size_t utf8_cut(const char* text, size_t len, size_t max);

// Hashing and the shared table
uint64_t fnv1a(const char* bytes, size_t len);  // 0 becomes 1
[[nodiscard]] int py_hash(Vm* vm, PyObj* obj, uint64_t* out);
[[nodiscard]] int py_hashable(PyObj* obj);
[[nodiscard]] PyObj* dict_get(Vm* vm, PyObj* d, PyObj* key);
// Storing, replacing or deleting a str key fails only when the table holds a
// script key whose __eq__ fails. Into a dict of str keys only (a module,
// class or fresh dict, the name tables) it cannot fail: such callers discard
// the result with (void).
[[nodiscard]] int dict_set(Vm* vm, PyObj* d, PyObj* key, PyObj* value);
// Gives an empty, never-filled dict or set the arrays that n insertions
// would grow it to (a display of n items); anything else is left as is.
void dict_presize(PyObj* d, uint64_t n);
[[nodiscard]] PyObj* dict_gets(Vm* vm, PyObj* d, const char* text);
[[nodiscard]] PyObj* dict_getsn(PyObj* d, const char* text, size_t len,
                                uint64_t hash);  // no Vm, no script
[[nodiscard]] int dict_sets(Vm* vm, PyObj* d, const char* text, PyObj* value);
// Entry position of item in a set or dict: >= 0, -1 when absent, -2 on failure.
[[nodiscard]] int64_t set_find(Vm* vm, PyObj* s, PyObj* item);
[[nodiscard]] int dict_del(Vm* vm, PyObj* d, PyObj* key);
int dict_next(PyObj* d, uint64_t* pos, PyObj** key, PyObj** value);
void dict_clear(PyObj* d);
[[nodiscard]] int set_add(Vm* vm, PyObj* s, PyObj* item);
[[nodiscard]] int set_has(Vm* vm, PyObj* s, PyObj* item);
// Hash of a str or bytes object (computed once, then cached in the object).
uint64_t str_hash(PyObj* s);
// Lookup by a str key object without Vm or script code: identity, then equal
// bytes. For name tables whose keys are strings.
[[nodiscard]] PyObj* dict_get_str(PyObj* d, PyObj* s);
// The entry of string s in d (for caches that keep its place), or null.
[[nodiscard]] Entry* dict_entry_str(PyObj* d, PyObj* s);

// Collector
void py_mark(Vm* vm, PyObj* obj);
void py_root(Vm* vm, PyObj* obj);
void py_gc_safepoint(Vm* vm);
void py_gc_collect(Vm* vm);
void collect(Vm* vm, int full);
[[noreturn]] void oom();
void py_mem_census(Vm* vm, FILE* file);
void* py_xmalloc(size_t n);             // malloc or oom()
void* py_xcalloc(size_t n, size_t sz);  // calloc or oom()
void* py_xrealloc(void* p, size_t n);   // realloc or oom()
// Item arrays of lists and the arrays of tables (pooled; never plain free()).
void* py_arr_alloc(size_t n);
void py_arr_free(void* p);
void* py_arr_realloc(void* p, size_t n);
void str_cache_forget(PyObj* s);  // the string offset cache (strindex.cpp)

// Classes and instances
[[nodiscard]] PyObj* py_class(Vm* vm, const char* name, PyObj* bases, PyObj* dict);
[[nodiscard]] PyObj* py_inst(Vm* vm, PyObj* cls);
[[nodiscard]] PyObj* py_type(Vm* vm, PyObj* obj);
const char* py_typename(PyObj* obj);
[[nodiscard]] int py_issubclass(PyObj* a, PyObj* b);
[[nodiscard]] int py_isinstance(Vm* vm, PyObj* obj, PyObj* info);
[[nodiscard]] PyObj* class_lookup_s(PyObj* cls, const char* text);
[[nodiscard]] PyObj* py_mro_lookup(PyObj* cls, PyObj* name);

// Exceptions
PyObj* py_raise(Vm* vm, PyObj* cls, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
[[nodiscard]] PyObj* py_exc_new(Vm* vm, PyObj* cls, PyObj* message);
PyObj* py_raise_obj(Vm* vm, PyObj* obj);
[[nodiscard]] int py_exc_matches(Vm* vm, PyObj* cls);
char* py_exc_text(Vm* vm, PyObj* exc, char* buffer, size_t size);

// Runtime initialisation and native-function conventions
void py_init(Vm* vm);
[[nodiscard]] PyObj* mkbuiltin_class(Vm* vm, const char* name, int kind, PyObj* base);
[[nodiscard]] PyObj* py_builtin(Vm* vm, const char* name, NativeFn fn, PyObj* self);
[[nodiscard]] PyObj* py_bound(Vm* vm, PyObj* self, PyObj* func);
[[nodiscard]] PyObj* py_module(Vm* vm, const char* name);
[[nodiscard]] PyObj* kw_get(Vm* vm, PyObj* kwargs, const char* name);
[[nodiscard]] int py_unpack(Vm* vm, PyObj* seq, uint64_t n, PyObj** out);
[[nodiscard]] PyObj* unbound_call(Vm* vm, PyObj* self, int32_t argc, PyObj** argv, PyObj* kwargs);
// Shared argument-count check: "%s() takes %d to %d arguments (%d given)".
[[nodiscard]] int py_argcheck(Vm* vm, const char* name, int32_t argc, int lo, int hi);
[[nodiscard]] int py_nokw(Vm* vm, const char* name,
                          PyObj* kwargs);  // "%s() takes no keyword arguments"

// ---------------------------------------------------------------------------
// Object protocol
// Attribute access
[[nodiscard]] PyObj* py_getattr(Vm* vm, PyObj* obj, PyObj* name);
[[nodiscard]] PyObj* py_getattrs(Vm* vm, PyObj* obj, const char* text);
// Result: value; nullptr with vm->exc == nullptr for absent; nullptr with exc for failure.
[[nodiscard]] PyObj* py_getattr_opt(Vm* vm, PyObj* obj, PyObj* name);
[[nodiscard]] PyObj* inst_getattr(Vm* vm, PyObj* inst, PyObj* name, int quiet);
[[nodiscard]] PyObj* super_getattr(Vm* vm, PyObj* sup, PyObj* name);
[[nodiscard]] PyObj* bind_descr(Vm* vm, PyObj* value, PyObj* inst, PyObj* cls);
[[nodiscard]] PyObj* builtin_type_attr(Vm* vm, PyObj* obj, PyObj* name);
[[nodiscard]] int py_setattr(Vm* vm, PyObj* obj, PyObj* name, PyObj* value);
[[nodiscard]] int py_setattrs(Vm* vm, PyObj* obj, const char* text, PyObj* value);
[[nodiscard]] int py_delattr(Vm* vm, PyObj* obj, PyObj* name);

// Calling
[[nodiscard]] PyObj* py_call(Vm* vm, PyObj* callee, int32_t argc, PyObj** argv, PyObj* kwargs);
// For a caller that calls __init__ itself: when calling cls needs only a
// plain new instance and a script __init__ (object's __new__), that
// instance, with *init the function; else null, no exception, and the
// call goes through py_call (always so under no-shortcuts).
[[nodiscard]] PyObj* py_construct_begin(Vm* vm, PyObj* cls, PyObj** init);
[[nodiscard]] PyObj* py_callmethod(Vm* vm, PyObj* obj, const char* text, int32_t argc, PyObj** argv,
                                   PyObj* kwargs);
[[nodiscard]] PyObj* py_call0(Vm* vm, PyObj* callee);
[[nodiscard]] PyObj* py_call1(Vm* vm, PyObj* callee, PyObj* a);
[[nodiscard]] PyObj* py_call2(Vm* vm, PyObj* callee, PyObj* a, PyObj* b);

// Truth, equality, ordering (rows: 0 <, 1 <=, 2 >, 3 >=)
[[nodiscard]] int py_truth(Vm* vm, PyObj* obj);
[[nodiscard]] int py_eq(Vm* vm, PyObj* a, PyObj* b);
[[nodiscard]] int py_cmp(Vm* vm, PyObj* a, PyObj* b, int row);

// Binary operators: op = operator code - 1 (0 Add .. 12 MatMult)
[[nodiscard]] PyObj* py_binop(Vm* vm, int op, PyObj* left, PyObj* right);
[[nodiscard]] PyObj* repeat_seq(Vm* vm, PyObj* seq, int64_t count);
[[nodiscard]] PyObj* str_concat(Vm* vm, PyObj* a, PyObj* b);

// Iteration, subscription, containment
[[nodiscard]] PyObj* py_iter(Vm* vm, PyObj* obj);
[[nodiscard]] PyObj* py_next(Vm* vm, PyObj* it);
[[nodiscard]] PyObj* py_make_iter(Vm* vm, PyObj* source, int32_t mode, PyObj* inner);
// Whether py_next_into can step it for n targets: an enumerate (n == 2) or
// a zip of n iterators.
bool py_iter_unpacks(PyObj* it, uint32_t n);
// The next item of such an iterator as its n parts in out, without making
// the tuple py_next would give: 1, 0 when exhausted, -1 with the error
// pending.
[[nodiscard]] int py_next_into(Vm* vm, PyObj* it, uint32_t n, PyObj** out);
[[nodiscard]] PyObj* py_to_list(Vm* vm, PyObj* obj);
[[nodiscard]] PyObj* py_getitem(Vm* vm, PyObj* obj, PyObj* key);
// py_getitem of a dict (T_DICT): the value, default_factory or KeyError.
[[nodiscard]] PyObj* dict_getitem(Vm* vm, PyObj* obj, PyObj* key);
[[nodiscard]] int py_setitem(Vm* vm, PyObj* obj, PyObj* key, PyObj* value);
[[nodiscard]] int py_delitem(Vm* vm, PyObj* obj, PyObj* key);
[[nodiscard]] int py_contains(Vm* vm, PyObj* container, PyObj* item);
[[nodiscard]] int64_t py_len(Vm* vm, PyObj* obj);
[[nodiscard]] PyObj* py_len_obj(Vm* vm, PyObj* obj);
[[nodiscard]] int seq_index(Vm* vm, PyObj* index, int64_t len, int64_t* out);
[[nodiscard]] int slice_indices(Vm* vm, PyObj* slice, int64_t len, int64_t* out_start,
                                int64_t* out_stop, int64_t* out_step, int64_t* out_count);

// repr and str
void sb_put(StrBuf* sb, const char* bytes, size_t n);
void sb_puts(StrBuf* sb, const char* text);
void sb_putc(StrBuf* sb, char c);
void sb_printf(StrBuf* sb, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void sb_free(StrBuf* sb);
[[nodiscard]] PyObj* sb_to_str(Vm* vm, StrBuf* sb);  // new string from the buffer; frees the buffer
[[nodiscard]] int repr_into(Vm* vm, StrBuf* sb, PyObj* obj, int depth);
void repr_str(StrBuf* sb, PyObj* s);
[[nodiscard]] int repr_seq(Vm* vm, StrBuf* sb, PyObj* const* items, uint64_t n, const char* open,
                           const char* close, int depth, int one_comma);
[[nodiscard]] PyObj* float_repr(Vm* vm, double x);
[[nodiscard]] PyObj* py_repr(Vm* vm, PyObj* obj);
[[nodiscard]] PyObj* py_tostr(Vm* vm, PyObj* obj);

// Methods of the built-in value kinds, read by builtin_type_attr: each kind
// keeps a list of static tables registered at start-up (see attr.cpp).
struct MethodDef {
  const char* name;
  NativeFn fn;
};
void py_register_methods(int kind, const MethodDef* defs);  // defs end with {nullptr, nullptr}
// Code-point indexing and slicing of a string (strindex.cpp, over the
// offset cache).
[[nodiscard]] PyObj* str_getitem(Vm* vm, PyObj* s, PyObj* key);
// template % args (string formatting).
[[nodiscard]] PyObj* str_format_percent(Vm* vm, PyObj* tmpl, PyObj* args);
// format(value, spec): the format-spec mini-language (string formatting).
[[nodiscard]] PyObj* py_format(Vm* vm, PyObj* value, PyObj* spec);

// Built-ins
void py_builtins_init(Vm* vm);

// Shared message texts
#define MSG_INT_OVERFLOW "integer overflow (values beyond 64 bits are not supported)"
#define MSG_RECURSION "maximum recursion depth exceeded"
#define MSG_MALFORMED "malformed script data (%s)"
