// random: Random instances owning an MT19937 state, and module functions
// bound to one default instance. The same natives serve both: a module
// function gets its instance as the bound datum, a method gets it as the
// first positional argument.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "lib/lib.h"
#include "lib/mt19937.h"
#include "lib/sha1.h"

// Implements a seedable generator class whose instances own a heap-allocated MtState as their
// payload, freed by this callback. Each method first resolves its receiver to that state, then
// validates its arguments and draws from it, so results depend on the seed and on the exact
// sequence of draws. Integer ranges go through bounded draws, while uniform and choices scale a
// random double. An instance has no state until __init__ has seeded it, and the other methods
// refuse it before that. Module setup creates the class once and binds a default instance to the
// module-level functions.
static void mt_free(void* payload) { free(payload); }

// The address of this record is the identity that random_kind compares, so there must be just one.
static const NativeType nt_random = {"Random", nullptr, mt_free};
// Built on the first module init and reused by later ones.
static PyObj* cls_random;

// Only an instance whose class resolves to our native record may carry an
// MtState: a class mixing in another native type must never have its
// payload read as a generator.
static bool random_kind(PyObj* obj) {
  if (!obj || obj->kind != T_INSTANCE) return false;
  PyObj* cls = AS_INST(obj)->cls;
  return cls && cls->kind == T_CLASS && AS_CLASS(cls)->native == &nt_random;
}

// Resolves the receiver and drops it from the arguments.
static MtState* take_self(Vm* vm, PyObj* self, int32_t* argc, PyObj*** argv) {
  // With no bound datum the call came through the class, and the receiver is the first positional
  // argument. A method call randint(1, 6) arrives with argc 3 and leaves here with argc 2.
  if (!self) {
    if (*argc < 1) {
      py_raise(vm, exc_TypeError, "missing self");
      return nullptr;
    }
    self = (*argv)[0];
    (*argc)--;
    (*argv)++;
  }
  // The kind test must come first, since the payload may be read only on an instance. A null
  // payload means __init__ has not completed.
  if (!random_kind(self) || !AS_INST(self)->payload) {
    py_raise(vm, exc_TypeError, "not a Random instance");
    return nullptr;
  }
  return static_cast<MtState*>(AS_INST(self)->payload);
}

// Declares st and may shift argc and argv, so it has to run before a native counts or indexes its
// arguments. It relies on the parameter names vm, self, argc and argv.
#define SELF_OR_FAIL()                             \
  MtState* st = take_self(vm, self, &argc, &argv); \
  if (!st) return nullptr

// ---------------------------------------------------------------------------
// Seeding

static size_t key_u64(uint64_t v, uint32_t* key) {
  // Low word first, with the high word dropped when zero: 5 gives the single word 5, and 2**32
  // gives the words 0 and 1. The caller must provide room for two words.
  key[0] = static_cast<uint32_t>(v);
  if ((v >> 32) == 0) return 1;
  key[1] = static_cast<uint32_t>(v >> 32);
  return 2;
}

// Negating after the conversion to unsigned is defined for the most negative int too, giving
// 2**63. Because seeding uses the magnitude, 5 and -5 start the same sequence.
static uint64_t abs_u64(int64_t v) {
  return v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
}

// Builds the whole key before touching the state, so a failed hash leaves
// the generator as it was.
static int rnd_seed_obj(Vm* vm, MtState* st, PyObj* value) {
  // Five words is the largest case, a 20-byte SHA-1 digest.
  uint32_t key[5];
  size_t n;
  // No seed, or None, mixes the wall clock, processor time and the state's own address, so two
  // generators seeded within the same second still differ by address.
  if (!value || value == py_None) {
    uint64_t addr = reinterpret_cast<uintptr_t>(st);
    key[0] = static_cast<uint32_t>(static_cast<uint64_t>(time(nullptr)));
    key[1] = static_cast<uint32_t>(clock());
    key[2] = static_cast<uint32_t>(addr);
    key[3] = 0x5EEDu;
    n = 4;
  } else if (is_intlike(value)) {
    n = key_u64(abs_u64(AS_INT(value)->v), key);
  } else if (value->kind == T_STR || value->kind == T_BYTES) {
    unsigned char d[20];
    sha1_digest(AS_STR(value)->data, AS_STR(value)->len, d);
    // Assembles the digest into little-endian words by shifts, so the key does not depend on the
    // host's byte order. Bytes 1, 2, 3, 4 become 0x04030201.
    for (int i = 0; i < 5; i++)
      key[i] = uint32_t(d[4 * i]) | (uint32_t(d[4 * i + 1]) << 8) | (uint32_t(d[4 * i + 2]) << 16) |
               (uint32_t(d[4 * i + 3]) << 24);
    n = 5;
  } else {
    uint64_t h;
    if (py_hash(vm, value, &h) < 0) return -1;
    // A float's hash is treated like an int seed, as a magnitude of one or two words. Other types
    // keep both halves of the hash, even when the high one is zero.
    if (value->kind == T_FLOAT) {
      n = key_u64(abs_u64(static_cast<int64_t>(h)), key);
    } else {
      key[0] = static_cast<uint32_t>(h);
      key[1] = static_cast<uint32_t>(h >> 32);
      n = 2;
    }
  }
  mt_init_by_array(st, key, n);
  return 0;
}

// ---------------------------------------------------------------------------
// Methods

static PyObj* r_init(Vm* vm, PyObj* self, int32_t argc, PyObj** argv, PyObj* kwargs) {
  // Resolves the receiver by hand because SELF_OR_FAIL rejects an instance without a payload,
  // which is the normal condition here.
  if (!self) {
    if (argc < 1) return py_raise(vm, exc_TypeError, "bad Random()");
    self = argv[0];
    argc--;
    argv++;
  }
  if (!random_kind(self)) return py_raise(vm, exc_TypeError, "bad Random()");
  if (py_argcheck(vm, "Random", argc, 0, 1) < 0) return nullptr;
  MtState* st = static_cast<MtState*>(AS_INST(self)->payload);
  // Calling __init__ again reseeds the existing state in place. A new state is attached only after
  // seeding succeeds, so on failure it is freed here and the instance stays uninitialized.
  bool fresh = !st;
  if (fresh) st = static_cast<MtState*>(py_xcalloc(1, sizeof(MtState)));
  if (rnd_seed_obj(vm, st, argc ? argv[0] : nullptr) < 0) {
    if (fresh) free(st);
    return nullptr;
  }
  AS_INST(self)->payload = st;
  return py_None;
}

static PyObj* r_seed(Vm* vm, PyObj* self, int32_t argc, PyObj** argv, PyObj* kwargs) {
  SELF_OR_FAIL();
  if (py_argcheck(vm, "seed", argc, 0, 1) < 0) return nullptr;
  // A positional seed wins over the keyword; with neither, the null value selects clock seeding.
  PyObj* a = argc ? argv[0] : kw_get(vm, kwargs, "a");
  if (rnd_seed_obj(vm, st, a) < 0) return nullptr;
  return py_None;
}

static PyObj* r_random(Vm* vm, PyObj* self, int32_t argc, PyObj** argv, PyObj* kwargs) {
  SELF_OR_FAIL();
  if (py_argcheck(vm, "random", argc, 0, 0) < 0) return nullptr;
  return py_float(vm, mt_random(st));
}

static PyObj* r_getrandbits(Vm* vm, PyObj* self, int32_t argc, PyObj** argv, PyObj* kwargs) {
  SELF_OR_FAIL();
  if (argc != 1 || !is_intlike(argv[0])) return py_raise(vm, exc_TypeError, "getrandbits(k)");
  int64_t k = AS_INT(argv[0])->v;
  if (k < 0) return py_raise(vm, exc_ValueError, "number of bits must be non-negative");
  // At most 63 bits fit a non-negative signed 64-bit int.
  if (k >= 64) return py_raise(vm, exc_OverflowError, "getrandbits: k too large for this runtime");
  return py_int(vm, static_cast<int64_t>(mt_bits(st, static_cast<int>(k))));
}

// start + below(stop - start) for start < stop, in wide arithmetic: the
// width may exceed the signed range, and randint's stop may be 2**63.
static PyObj* range_draw(Vm* vm, MtState* st, int64_t start, __int128 stop) {
  // The subtraction happens in 128 bits: from -2**63 to 2**63 the width is 2**64, which no 64-bit
  // type holds.
  unsigned __int128 width = static_cast<unsigned __int128>(stop - start);
  uint64_t r;
  if (width >> 64) {
    // Only randint over the whole 64-bit range: 2**64 values, 65 bits drawn
    // per try as any other width's bit length would be.
    unsigned __int128 v;
    // Rejection keeps the draw uniform: a try is kept only if its 65th bit is clear, so about two
    // tries are needed on average. Each try consumes three generator words in a fixed order, which
    // the sequence for a given seed depends on.
    do {
      uint64_t w0 = mt_next(st), w1 = mt_next(st);
      uint64_t w2 = mt_next(st) >> 31;
      v = (static_cast<unsigned __int128>(w2) << 64) | (w1 << 32) | w0;
    } while (v >> 64);
    r = static_cast<uint64_t>(v);
  } else {
    r = mt_below(st, static_cast<uint64_t>(width));
  }
  // Adding as unsigned wraps instead of overflowing. Start -5 with r 7 wraps round to 2.
  return py_int(vm, static_cast<int64_t>(static_cast<uint64_t>(start) + r));
}

static PyObj* randrange_impl(Vm* vm, MtState* st, int64_t start, __int128 stop, bool stepped,
                             int64_t step) {
  if (stepped && step == 0) return py_raise(vm, exc_ValueError, "zero step for randrange()");
  if (!stepped || step == 1) {
    // On this error path stop is no greater than start, so narrowing it for the message loses
    // nothing.
    if (start >= stop)
      return py_raise(vm, exc_ValueError, "empty range in randrange(%lld, %lld)",
                      static_cast<long long>(start), static_cast<long long>(stop));
    return range_draw(vm, st, start, stop);
  }
  __int128 width = stop - start;
  // Division rounded up, counting the values reached. From 0 to 10 by 3 gives 12 / 3 = 4 (0, 3, 6,
  // 9), and from 10 to 0 by -3 gives -12 / -3 = 4 (10, 7, 4, 1). A step pointing away from stop
  // gives a count below 1. The largest count, with step -1, is 2**64 - 1 and still fits the draw's
  // argument.
  __int128 count = step > 0 ? (width + step - 1) / step : (width + step + 1) / step;
  if (count < 1) return py_raise(vm, exc_ValueError, "empty range for randrange()");
  uint64_t r = mt_below(st, static_cast<uint64_t>(count));
  return py_int(
      vm, static_cast<int64_t>(start + static_cast<__int128>(step) * static_cast<__int128>(r)));
}

static PyObj* r_randrange(Vm* vm, PyObj* self, int32_t argc, PyObj** argv, PyObj* kwargs) {
  SELF_OR_FAIL();
  if (argc < 1) return py_raise(vm, exc_TypeError, "randrange() missing arguments");
  for (int32_t i = 0; i < argc; i++)
    if (!is_intlike(argv[i]))
      return py_raise(vm, exc_TypeError, "randrange() arguments must be integers");
  // A lone argument is the stop, with start 0.
  if (argc == 1) return randrange_impl(vm, st, 0, AS_INT(argv[0])->v, false, 1);
  return randrange_impl(vm, st, AS_INT(argv[0])->v, AS_INT(argv[1])->v, argc >= 3,
                        argc >= 3 ? AS_INT(argv[2])->v : 1);
}

static PyObj* r_randint(Vm* vm, PyObj* self, int32_t argc, PyObj** argv, PyObj* kwargs) {
  SELF_OR_FAIL();
  if (argc != 2 || !is_intlike(argv[0]) || !is_intlike(argv[1]))
    return py_raise(vm, exc_TypeError, "randint(a, b)");
  // The upper bound is inclusive, so randint(1, 6) draws from 1 up to but not including 7.
  // Widening before the + 1 avoids overflow when b is the largest int.
  return randrange_impl(vm, st, AS_INT(argv[0])->v, static_cast<__int128>(AS_INT(argv[1])->v) + 1,
                        false, 1);
}

static PyObj* r_uniform(Vm* vm, PyObj* self, int32_t argc, PyObj** argv, PyObj* kwargs) {
  SELF_OR_FAIL();
  if (argc != 2) return py_raise(vm, exc_TypeError, "uniform(a, b)");
  double a, b;
  if (lib_real_arg(vm, argv[0], &a) < 0 || lib_real_arg(vm, argv[1], &b) < 0) return nullptr;
  // The ends may come in either order: a = 10, b = 0 and a draw of 0.25 give 7.5.
  return py_float(vm, a + (b - a) * mt_random(st));
}

static PyObj* r_choice(Vm* vm, PyObj* self, int32_t argc, PyObj** argv, PyObj* kwargs) {
  SELF_OR_FAIL();
  if (argc != 1) return py_raise(vm, exc_TypeError, "choice(seq)");
  int64_t n = py_len(vm, argv[0]);
  // A negative length signals an error already raised, so it is passed on; it must be caught
  // before the cast to unsigned.
  if (n < 0) return nullptr;
  if (n == 0) return py_raise(vm, exc_IndexError, "Cannot choose from an empty sequence");
  PyObj* idx = py_int(vm, static_cast<int64_t>(mt_below(st, static_cast<uint64_t>(n))));
  return py_getitem(vm, argv[0], idx);
}

static PyObj* r_shuffle(Vm* vm, PyObj* self, int32_t argc, PyObj** argv, PyObj* kwargs) {
  SELF_OR_FAIL();
  if (argc != 1 || argv[0]->kind != T_LIST)
    return py_raise(vm, exc_TypeError, "shuffle() needs a list");
  PyList* l = AS_LIST(argv[0]);
  // Fisher-Yates from the end: position i swaps with a j from 0 to i, possibly itself. For length
  // 4, i takes 3, 2, 1. Lengths 0 and 1 draw nothing, since the test sees the value before the
  // decrement.
  for (uint64_t i = l->len; i-- > 1;) {
    uint64_t j = mt_below(st, i + 1);
    PyObj* t = l->items[i];
    l->items[i] = l->items[j];
    l->items[j] = t;
  }
  return py_None;
}

// Kinds that r_sample refuses as a population.
static bool is_setlike(PyObj* o) {
  return o->kind == T_DICT || o->kind == T_SET || o->kind == T_FROZENSET;
}

static PyObj* r_sample(Vm* vm, PyObj* self, int32_t argc, PyObj** argv, PyObj* kwargs) {
  SELF_OR_FAIL();
  PyObj* pop = argc >= 1 ? argv[0] : nullptr;
  PyObj* ko = argc >= 2 ? argv[1] : kw_get(vm, kwargs, "k");
  if (!pop || !ko || !is_intlike(ko)) return py_raise(vm, exc_TypeError, "sample(population, k)");
  if (is_setlike(pop))
    return py_raise(vm, exc_TypeError,
                    "Population must be a sequence.  For dicts or sets, use sorted(d).");
  PyObj* pool = py_to_list(vm, pop);
  if (!pool) return nullptr;
  int64_t k = AS_INT(ko)->v;
  uint64_t n = AS_LIST(pool)->len;
  // The sign test comes first, because a negative k cast to unsigned would turn into a huge count.
  if (k < 0 || static_cast<uint64_t>(k) > n)
    return py_raise(vm, exc_ValueError, "Sample larger than population or is negative");
  // Chooses between two ways of sampling. For k above 5 the limit grows by the smallest power of 4
  // at or above 3k: k = 10 gives 21 + 64 = 85. The two branches consume draws differently, so
  // moving the limit changes what a given seed yields.
  double setsize = 21;
  if (k > 5)
    setsize += std::pow(4.0, std::ceil(std::log(3.0 * static_cast<double>(k)) / std::log(4.0)));
  PyObj* out = py_list(vm, 0, nullptr);
  PyObj** items = AS_LIST(pool)->items;
  if (static_cast<double>(n) <= setsize) {
    for (uint64_t i = 0; i < static_cast<uint64_t>(k); i++) {
      // Only the first n - i slots are still available. The chosen slot is refilled from the last
      // of them, so no item position is picked twice: with n = 5 and j = 1 on the first pass, slot
      // 1 takes item 4.
      uint64_t j = mt_below(st, n - i);
      list_append(vm, out, items[j]);
      items[j] = items[n - i - 1];
    }
  } else {
    // The chosen indices: a bitmap over the population.
    uint64_t* seen = static_cast<uint64_t*>(py_xcalloc((n + 63) / 64, sizeof(uint64_t)));
    for (int64_t i = 0; i < k; i++) {
      uint64_t j;
      // Redraws indices already taken. This branch has n above 3k, so fewer than a third are ever
      // taken and retries stay few. Index 70 is bit 6 of word 1.
      do j = mt_below(st, n);
      while (seen[j >> 6] >> (j & 63) & 1);
      seen[j >> 6] |= uint64_t(1) << (j & 63);
      list_append(vm, out, items[j]);
    }
    free(seen);
  }
  return out;
}

static PyObj* r_choices(Vm* vm, PyObj* self, int32_t argc, PyObj** argv, PyObj* kwargs) {
  SELF_OR_FAIL();
  if (argc < 1) return py_raise(vm, exc_TypeError, "choices(population)");
  PyObj* weights = argc >= 2 ? argv[1] : kw_get(vm, kwargs, "weights");
  PyObj* ko = kw_get(vm, kwargs, "k");
  int64_t k = ko && is_intlike(ko) ? AS_INT(ko)->v : 1;
  PyObj* pool = py_to_list(vm, argv[0]);
  if (!pool) return nullptr;
  uint64_t n = AS_LIST(pool)->len;
  if (n == 0 && k != 0)
    return py_raise(vm, exc_IndexError, "Cannot choose from an empty population");
  if (!weights || weights == py_None) {
    PyObj* out = py_list(vm, 0, nullptr);
    double dn = static_cast<double>(n);
    for (int64_t i = 0; i < k; i++) {
      // Scales one double per pick: 0.7 with n = 4 gives 2.8, hence index 2.
      uint64_t j = static_cast<uint64_t>(std::floor(mt_random(st) * dn));
      if (j >= n) j = n - 1;  // unreachable for n < 2**53; keeps the index sound
      list_append(vm, out, AS_LIST(pool)->items[j]);
    }
    return out;
  }
  PyObj* wl = py_to_list(vm, weights);
  if (!wl) return nullptr;
  if (AS_LIST(wl)->len != n)
    return py_raise(vm, exc_ValueError, "The number of weights does not match the population");
  // An empty population gets this far when k is 0; asking for at least one element avoids a
  // zero-sized allocation.
  double* cum = static_cast<double*>(py_xmalloc((n ? n : 1) * sizeof(double)));
  double total = 0;
  for (uint64_t i = 0; i < n; i++) {
    double w;
    if (lib_real_arg(vm, AS_LIST(wl)->items[i], &w) < 0) {
      free(cum);
      return nullptr;
    }
    total += w;
    cum[i] = total;
  }
  // Written as a negation so that a NaN total is rejected as well. Passing it also proves n is at
  // least 1, so n - 1 below cannot wrap.
  if (!(total > 0)) {
    free(cum);
    return py_raise(vm, exc_ValueError, "Total of weights must be greater than zero");
  }
  PyObj* out = py_list(vm, 0, nullptr);
  for (int64_t i = 0; i < k; i++) {
    double r = mt_random(st) * total;
    uint64_t lo = 0, hi = n - 1;
    // Binary search for the first running total above r. Weights 1, 2, 1 give totals 1, 3, 4, and
    // r = 2 lands on index 1. The strict comparison passes over a leading zero weight when r is 0.
    // Since hi starts at the last index, the result stays in range.
    while (lo < hi) {
      uint64_t mid = (lo + hi) / 2;
      if (cum[mid] > r)
        hi = mid;
      else
        lo = mid + 1;
    }
    list_append(vm, out, AS_LIST(pool)->items[lo]);
  }
  free(cum);
  return out;
}

static PyObj* r_getstate(Vm* vm, PyObj* self, int32_t argc, PyObj** argv, PyObj* kwargs) {
  SELF_OR_FAIL();
  if (py_argcheck(vm, "getstate", argc, 0, 0) < 0) return nullptr;
  // The state words followed by the position index, in the layout that r_setstate reads back.
  PyObj* words = py_tuple_new(vm, MT_N + 1);
  for (int i = 0; i < MT_N; i++) AS_TUPLE(words)->items[i] = py_int(vm, st->mt[i]);
  AS_TUPLE(words)->items[MT_N] = py_int(vm, st->index);
  PyObj* items[3] = {py_int(vm, 3), words, py_None};
  return py_tuple(vm, 3, items);
}

static PyObj* r_setstate(Vm* vm, PyObj* self, int32_t argc, PyObj** argv, PyObj* kwargs) {
  SELF_OR_FAIL();
  PyObj* s = argc == 1 ? argv[0] : nullptr;
  if (!s || s->kind != T_TUPLE || AS_TUPLE(s)->len != 3)
    return py_raise(vm, exc_ValueError, "bad random state");
  PyObj* words = AS_TUPLE(s)->items[1];
  if (words->kind != T_TUPLE || AS_TUPLE(words)->len != MT_N + 1)
    return py_raise(vm, exc_ValueError, "bad random state");
  // Filled and checked as a local copy, so a bad entry halfway through leaves the live generator
  // untouched.
  MtState next;
  for (int i = 0; i <= MT_N; i++) {
    PyObj* w = AS_TUPLE(words)->items[i];
    if (!is_intlike(w)) return py_raise(vm, exc_ValueError, "bad random state");
    int64_t v = AS_INT(w)->v;
    // Entries must fit 32 bits, and the final one, the index, may be at most MT_N.
    if (v < 0 || v > 0xFFFFFFFFll || (i == MT_N && v >= MT_N + 1))
      return py_raise(vm, exc_ValueError, "bad random state");
    if (i < MT_N)
      next.mt[i] = static_cast<uint32_t>(v);
    else
      next.index = static_cast<uint32_t>(v);
  }
  *st = next;
  return py_None;
}

// ---------------------------------------------------------------------------

static const LibFn random_fns[] = {
    {"seed", r_seed},           {"random", r_random},     {"getrandbits", r_getrandbits},
    {"randrange", r_randrange}, {"randint", r_randint},   {"uniform", r_uniform},
    {"choice", r_choice},       {"shuffle", r_shuffle},   {"sample", r_sample},
    {"choices", r_choices},     {"getstate", r_getstate}, {"setstate", r_setstate},
};

PyObj* mod_random_init(Vm* vm) {
  if (!cls_random) {
    PyObj* dict = py_dict(vm);
    // Registered apart from random_fns, because that table is also installed on the module, where
    // __init__ does not belong.
    lib_def(vm, dict, "__init__", r_init);
    lib_defs(vm, dict, random_fns);
    cls_random = lib_native_class(vm, "Random", dict, &nt_random);
    if (!cls_random) return nullptr;
  }
  PyObj* mod = py_module(vm, "random");
  PyObj* d = AS_MODULE(mod)->dict;
  (void)dict_sets(vm, d, "Random", cls_random);
  // Calling the class without arguments runs r_init, so the default instance starts from a
  // clock-based seed.
  PyObj* inst = py_call(vm, cls_random, 0, nullptr, nullptr);
  if (!inst) return nullptr;
  (void)dict_sets(vm, d, "_inst", inst);
  // Binding inst as the datum makes take_self use it and leave the script's arguments unshifted.
  lib_defs(vm, d, random_fns, inst);
  return mod;
}
