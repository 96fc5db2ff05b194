// Iteration, subscription, containment and length. Built-in iteration uses
// one iterator kind with a mode; exhaustion is a null result with no pending
// exception, so loops need no exception machinery.
//
// Ranges hold arbitrary 64-bit bounds: counts, members and steps are worked
// out in unsigned or 128-bit arithmetic so nothing wraps near the limits.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "vm/special.h"
#include "vm/vm.h"

// Implements iteration, indexing, slicing, membership and length by switching on an object's kind,
// and turns to the special methods of its class for script instances. py_iter produces an iterator
// whose mode selects the branch that py_next runs in iter_step, with the progress kept in the
// iterator itself. Slices go through slice_indices, whose clamped start, step and count serve
// reading, assignment and deletion alike. A null from py_next means the end or a failure, so
// callers have to look at vm->exc. Special methods can run script code that changes a container,
// which is why several paths read its length again after a call.
static PyObj* call1(Vm* vm, PyObj* fn, PyObj* a) {
  PyObj* argv[1] = {a};
  return py_call(vm, fn, 1, argv, nullptr);
}
static PyObj* call2(Vm* vm, PyObj* fn, PyObj* a, PyObj* b) {
  PyObj* argv[2] = {a, b};
  return py_call(vm, fn, 2, argv, nullptr);
}

// Carries the key object itself as the exception's argument instead of a formatted message.
static PyObj* raise_key_error(Vm* vm, PyObj* key) {
  PyObj* e = py_exc_new(vm, exc_KeyError, key);
  // Clears the slot so that an earlier pending exception is not still there when the new one is
  // raised.
  vm->exc = nullptr;
  return py_raise_obj(vm, e);
}

// ---------------------------------------------------------------------------
// Ranges

// Number of values of a range, as an unsigned count (it can reach 2**64 - 1).
static uint64_t range_count_u(const PyRange* r) {
  // Rounds up without adding to the span, which could wrap. For start 0, stop 10, step 3 the span
  // is 10 and (10 - 1) / 3 + 1 = 4, for the values 0, 3, 6 and 9.
  if (r->step > 0) {
    if (r->start >= r->stop) return 0;
    // Subtracting as unsigned gives the true distance even from -2**63 to 2**63 - 1, where a
    // signed difference would overflow.
    uint64_t span = static_cast<uint64_t>(r->stop) - static_cast<uint64_t>(r->start);
    return (span - 1) / static_cast<uint64_t>(r->step) + 1;
  }
  // A zero step counts as empty, which also keeps it away from the division below.
  if (r->step == 0 || r->stop >= r->start) return 0;
  uint64_t span = static_cast<uint64_t>(r->start) - static_cast<uint64_t>(r->stop);
  // Takes the magnitude in unsigned arithmetic, because -step would overflow for a step of -2**63.
  uint64_t mstep = 0 - static_cast<uint64_t>(r->step);
  return (span - 1) / mstep + 1;
}

// The count as a length: OverflowError when it does not fit in 63 bits.
static int range_len(Vm* vm, const PyRange* r, int64_t* out) {
  uint64_t n = range_count_u(r);
  // On failure out is left unwritten, so callers must check the result before using it.
  if (n > static_cast<uint64_t>(INT64_MAX)) {
    py_raise(vm, exc_OverflowError, MSG_INT_OVERFLOW);
    return -1;
  }
  *out = static_cast<int64_t>(n);
  return 0;
}

// Works out membership by arithmetic, without walking the range. Only ints, bools and floats can
// match: 3.0 is in a range of 0 to 5 and 3.5 is not. Other kinds give 0 rather than an error, and
// no comparison method of an instance is run.
static int range_has(const PyRange* r, PyObj* item) {
  // 128 bits are needed because v - start can span nearly 2**64.
  __int128 v;
  if (item->kind == T_INT || item->kind == T_BOOL) {
    v = AS_INT(item)->v;
  } else if (item->kind == T_FLOAT) {
    double d = AS_FLOAT(item)->v;
    // NaN and infinities fail the bounds test; a fraction is never a member.
    if (!(d >= -9223372036854775808.0 && d < 9223372036854775808.0)) return 0;
    if (std::trunc(d) != d) return 0;
    // The test above has made this cast well defined: -2**63 is let through, while 2**63, which
    // does not fit, is not.
    v = static_cast<int64_t>(d);
  } else {
    return 0;
  }
  __int128 start = r->start, stop = r->stop, step = r->step;
  if (step > 0) {
    if (v < start || v >= stop) return 0;
  } else {
    if (step == 0 || v > start || v <= stop) return 0;
  }
  // The remainder can be negative, but only zero matters, so falling ranges need no extra case.
  // For start 10, step -3 and v = 4, -6 % -3 is 0.
  return (v - start) % step == 0;
}

// ---------------------------------------------------------------------------
// Iterators

PyObj* py_make_iter(Vm* vm, PyObj* source, int32_t mode, PyObj* inner) {
  // Only source, mode and inner are set here. pos, cur, stop and step keep what py_alloc gave them
  // until a caller such as the range case of py_iter fills them in.
  PyObj* o = py_alloc(vm, T_ITER, sizeof(PyIter));
  PyIter* it = AS_ITER(o);
  it->source = source;
  it->mode = mode;
  // Its meaning depends on the mode: the item function for ITER_GETITEM, the wrapped iterator for
  // ITER_ENUMERATE, and null for the plain built-in kinds. ITER_ZIP keeps its iterators in the
  // source list instead.
  it->inner = inner;
  return o;
}

// An iterator is returned as itself, so a second loop over it carries on where the first stopped.
// An instance is asked for its iteration method first, and item access is the fallback. What that
// method returns is not checked here; py_next raises TypeError if it is no iterator.
PyObj* py_iter(Vm* vm, PyObj* obj) {
  switch (obj->kind) {
    case T_STR: return py_make_iter(vm, obj, ITER_STR, nullptr);
    case T_BYTES: return py_make_iter(vm, obj, ITER_BYTES, nullptr);
    case T_TUPLE:
    case T_LIST: return py_make_iter(vm, obj, ITER_SEQ, nullptr);
    case T_DICT:
    case T_SET:
    case T_FROZENSET: return py_make_iter(vm, obj, ITER_KEYS, nullptr);
    case T_RANGE: {
      PyObj* o = py_make_iter(vm, obj, ITER_RANGE, nullptr);
      PyIter* it = AS_ITER(o);
      // The bounds are copied, so each iterator over a range has its own cursor and the range
      // object is never changed.
      it->cur = AS_RANGE(obj)->start;
      it->stop = AS_RANGE(obj)->stop;
      it->step = AS_RANGE(obj)->step;
      return o;
    }
    case T_ITER: return obj;
    case T_INSTANCE: {
      PyObj* cls = AS_INST(obj)->cls;
      PyObj* fn = class_special(cls, SP_ITER);
      if (fn) return call1(vm, fn, obj);
      fn = class_special(cls, SP_GETITEM);
      if (fn) return py_make_iter(vm, obj, ITER_GETITEM, fn);
      break;
    }
    default: break;
  }
  return py_raise(vm, exc_TypeError, "'%s' object is not iterable", py_typename(obj));
}

static PyObj* iter_step(Vm* vm, PyIter* it) {
  PyObj* src = it->source;
  switch (it->mode) {
    case ITER_SEQ: {
      uint64_t pos = static_cast<uint64_t>(it->pos);
      if (src->kind == T_LIST) {
        // Compared with the current length on each step, so items appended during a loop are
        // visited too, and a list that shrinks below pos simply ends it.
        if (pos >= AS_LIST(src)->len) return nullptr;
        it->pos++;
        return AS_LIST(src)->items[pos];
      }
      if (src->kind == T_TUPLE) {
        if (pos >= AS_TUPLE(src)->len) return nullptr;
        it->pos++;
        return AS_TUPLE(src)->items[pos];
      }
      return nullptr;
    }
    case ITER_KEYS: {
      uint64_t pos = static_cast<uint64_t>(it->pos);
      PyObj* k;
      // dict_next moves a local unsigned copy of the position, which is stored back whether or not
      // a key was found.
      if (!dict_next(src, &pos, &k, nullptr)) {
        it->pos = static_cast<int64_t>(pos);
        return nullptr;
      }
      it->pos = static_cast<int64_t>(pos);
      return k;
    }
    case ITER_RANGE: {
      // The direction of the test follows the sign of the step. With start 0, stop 10 and step 4
      // the values are 0, 4 and 8; cur is then 12 and the range has ended.
      if (it->step > 0 ? it->cur >= it->stop : it->cur <= it->stop) return nullptr;
      int64_t v = it->cur;
      // Where the next value would not fit it lies beyond the stop anyway.
      if (__builtin_add_overflow(v, it->step, &it->cur)) it->cur = it->stop;
      return py_int(vm, v);
    }
    case ITER_STR: {
      // For strings pos is a byte offset, not a character index, so each step decodes just one
      // code point. A two-byte character moves it by 2.
      uint64_t pos = static_cast<uint64_t>(it->pos), len = AS_STR(src)->len;
      if (pos >= len) return nullptr;
      uint32_t cp;
      size_t n = utf8_decode1(reinterpret_cast<const unsigned char*>(AS_STR(src)->data) + pos,
                              len - pos, &cp);
      // If the decoder consumes nothing, one byte is taken anyway; otherwise pos would stand still
      // and the loop would never end.
      if (n == 0) n = 1;
      it->pos += static_cast<int64_t>(n);
      return py_strn(vm, AS_STR(src)->data + pos, n);
    }
    case ITER_BYTES: {
      uint64_t pos = static_cast<uint64_t>(it->pos);
      if (pos >= AS_STR(src)->len) return nullptr;
      it->pos++;
      // The unsigned cast gives 0 to 255; where char is signed, a byte of 0xFF would otherwise
      // come out as -1.
      return py_int(vm, static_cast<unsigned char>(AS_STR(src)->data[pos]));
    }
    case ITER_GETITEM: {
      // Item access is called with 0, 1, 2 and so on, without ever asking for a length.
      PyObj* r = call2(vm, it->inner, src, py_int(vm, it->pos));
      if (!r) {
        // These two exceptions are how such an object signals its end, so they are turned into a
        // plain null. Any other exception stays pending for the caller.
        if (py_exc_matches(vm, exc_IndexError) || py_exc_matches(vm, exc_StopIteration))
          vm->exc = nullptr;
        return nullptr;
      }
      it->pos++;
      return r;
    }
    case ITER_REVERSED: {
      uint64_t len;
      PyObj* const* items;
      if (src->kind == T_LIST) {
        len = AS_LIST(src)->len;
        items = AS_LIST(src)->items;
      } else if (src->kind == T_TUPLE) {
        len = AS_TUPLE(src)->len;
        items = AS_TUPLE(src)->items;
      } else {
        return nullptr;
      }
      // pos counts steps back from the end: with three items, pos 0 gives items[2]. The length is
      // read anew each time, so a list that grows by one between steps gives the same item again.
      uint64_t pos = static_cast<uint64_t>(it->pos);
      if (pos >= len) return nullptr;
      it->pos++;
      return items[len - 1 - pos];
    }
    case ITER_ENUMERATE: {
      PyObj* item = py_next(vm, it->inner);
      if (!item) return nullptr;
      PyObj* pair[2] = {py_int(vm, it->cur), item};
      if (__builtin_add_overflow(it->cur, 1, &it->cur))
        return py_raise(vm, exc_OverflowError, MSG_INT_OVERFLOW);
      return py_tuple(vm, 2, pair);
    }
    case ITER_ZIP: {
      // With no iterators to draw from nothing would ever run out, so the empty case ends at once
      // instead of yielding empty tuples forever.
      if (src->kind != T_LIST || AS_LIST(src)->len == 0) return nullptr;
      uint64_t n = AS_LIST(src)->len;
      PyObj* t = py_tuple_new(vm, n);
      for (uint64_t i = 0; i < n && i < AS_LIST(src)->len; i++) {
        PyObj* item = py_next(vm, AS_LIST(src)->items[i]);
        // What the earlier iterators gave in this round is dropped. Zipping three items with two
        // takes the third from the first iterator before the second one ends the loop.
        if (!item) return nullptr;
        AS_TUPLE(t)->items[i] = item;
      }
      return t;
    }
    default: return py_raise(vm, exc_RuntimeError, MSG_MALFORMED, "iterator");
  }
}

// Follows one convention for both kinds: an item, or null with vm->exc set only on failure.
PyObj* py_next(Vm* vm, PyObj* it) {
  if (it->kind == T_ITER) return iter_step(vm, AS_ITER(it));
  if (it->kind == T_INSTANCE) {
    PyObj* fn = class_special(AS_INST(it)->cls, SP_NEXT);
    if (fn) {
      PyObj* r = call1(vm, fn, it);
      // Turns a StopIteration from the script's method into the quiet end that loops expect.
      if (!r && py_exc_matches(vm, exc_StopIteration)) vm->exc = nullptr;
      return r;
    }
  }
  return py_raise(vm, exc_TypeError, "'%s' object is not an iterator", py_typename(it));
}

// Tells whether each result would be a tuple of exactly n parts, so that py_next_into can deliver
// them without building it. It has to be asked first: py_next_into treats its argument as an
// enumerate or zip iterator without checking.
bool py_iter_unpacks(PyObj* it, uint32_t n) {
  if (it->kind != T_ITER) return false;
  const PyIter* i = AS_ITER(it);
  if (i->mode == ITER_ENUMERATE) return n == 2;
  return i->mode == ITER_ZIP && i->source->kind == T_LIST && n > 0 &&
         AS_LIST(i->source)->len == n;
}

// py_next with a list or tuple iterator stepped here.
static inline PyObj* next_inline(Vm* vm, PyObj* it) {
  if (it->kind == T_ITER && AS_ITER(it)->mode == ITER_SEQ) {
    PyIter* i = AS_ITER(it);
    uint64_t pos = static_cast<uint64_t>(i->pos);
    PyObj* src = i->source;
    // Only a list source is stepped here. The rest goes through py_next, which gives the same
    // result by the longer route.
    if (src->kind == T_LIST) {
      if (pos >= AS_LIST(src)->len) return nullptr;
      i->pos++;
      return AS_LIST(src)->items[pos];
    }
  }
  return py_next(vm, it);
}

// The steps of iter_step's enumerate and zip, each part left where the
// tuple would have held it.
int py_next_into(Vm* vm, PyObj* it, uint32_t n, PyObj** out) {
  // Returns 1 when out is filled, 0 at the end and -1 with an exception pending.
  PyIter* i = AS_ITER(it);
  if (i->mode == ITER_ENUMERATE) {
    PyObj* item = next_inline(vm, i->inner);
    if (!item) return vm->exc ? -1 : 0;
    out[0] = py_int(vm, i->cur);
    out[1] = item;
    if (__builtin_add_overflow(i->cur, 1, &i->cur)) {
      py_raise(vm, exc_OverflowError, MSG_INT_OVERFLOW);
      return -1;
    }
    return 1;
  }
  PyObj* its = i->source;
  if (AS_LIST(its)->len == 0) return 0;
  for (uint32_t k = 0; k < n && k < AS_LIST(its)->len; k++) {
    PyObj* item = next_inline(vm, AS_LIST(its)->items[k]);
    // Earlier slots of out may already be written when a later iterator ends, so out is complete
    // only when the result is 1.
    if (!item) return vm->exc ? -1 : 0;
    out[k] = item;
  }
  return 1;
}

// Builds a new list even when given one, so the caller can change the result, or change the source
// while still reading the copy.
PyObj* py_to_list(Vm* vm, PyObj* obj) {
  if (obj->kind == T_LIST) return py_list(vm, AS_LIST(obj)->len, AS_LIST(obj)->items);
  if (obj->kind == T_TUPLE) return py_list(vm, AS_TUPLE(obj)->len, AS_TUPLE(obj)->items);
  // The size of a range is known beforehand, so one that is too large is refused before a single
  // item is made.
  if (obj->kind == T_RANGE && py_seq_size_ok(vm, range_count_u(AS_RANGE(obj))) < 0) return nullptr;
  PyObj* it = py_iter(vm, obj);
  if (!it) return nullptr;
  PyObj* out = py_list(vm, 0, nullptr);
  for (;;) {
    PyObj* item = py_next(vm, it);
    if (!item) return vm->exc ? nullptr : out;
    // A native loop nothing else can stop: refuse an endless source here.
    if (AS_LIST(out)->len >= kSeqItemsLimit && py_seq_size_ok(vm, AS_LIST(out)->len + 1) < 0)
      return nullptr;
    list_append(vm, out, item);
  }
}

// ---------------------------------------------------------------------------
// Indices and slices

int seq_index(Vm* vm, PyObj* index, int64_t len, int64_t* out) {
  PyObj* v = index;
  if (v->kind != T_INT && v->kind != T_BOOL) {
    if (v->kind == T_INSTANCE) {
      PyObj* fn = class_lookup_s(AS_INST(v)->cls, "__index__");
      if (fn) {
        // The result replaces v and goes through the type check below again, so an __index__ that
        // returns a string still ends in TypeError. len was taken before this call, which can run
        // script code, so list callers compare the index with the length once more.
        v = call1(vm, fn, v);
        if (!v) return -1;
      }
    }
    if (v->kind != T_INT && v->kind != T_BOOL) {
      py_raise(vm, exc_TypeError, "indices must be integers, not %s", py_typename(v));
      return -1;
    }
  }
  // Negative positions count from the end: with len 5, -2 becomes 3, while -6 becomes -1 and is
  // refused.
  int64_t i = AS_INT(v)->v;
  if (i < 0) i += len;
  if (i < 0 || i >= len) {
    py_raise(vm, exc_IndexError, "index out of range");
    return -1;
  }
  *out = i;
  return 0;
}

// Turns one end of a slice into a position clamped to the sequence, so unlike seq_index it never
// raises for being out of range.
static int slice_bound(Vm* vm, PyObj* v, int64_t len, int64_t step, bool is_start, int64_t* out) {
  if (v->kind == T_NONE) {
    // The defaults swap with the direction. Walking down, the stop is -1, the place before the
    // first item; a script cannot write that itself, as its -1 means the last item.
    if (step < 0)
      *out = is_start ? len - 1 : -1;
    else
      *out = is_start ? 0 : len;
    return 0;
  }
  if (v->kind != T_INT && v->kind != T_BOOL) {
    py_raise(vm, exc_TypeError, "slice indices must be integers");
    return -1;
  }
  int64_t i = AS_INT(v)->v;
  if (i < 0) {
    i += len;
    // Clamps to just outside the end being walked towards, or to the first item. With len 5, -9
    // becomes 0 going up and -1 going down; in the branch below, 9 becomes 5 going up and 4 going
    // down.
    if (i < 0) i = step < 0 ? -1 : 0;
  } else if (i >= len) {
    i = step < 0 ? len - 1 : len;
  }
  *out = i;
  return 0;
}

// Callers should loop on the count, not on stop: an empty slice such as [3:1] keeps a stop below
// its start and has a count of 0. The outputs are written only on success.
int slice_indices(Vm* vm, PyObj* slice, int64_t len, int64_t* out_start, int64_t* out_stop,
                  int64_t* out_step, int64_t* out_count) {
  PySlice* s = AS_SLICE(slice);
  int64_t step;
  if (s->step->kind == T_NONE) {
    step = 1;
  } else if (s->step->kind == T_INT || s->step->kind == T_BOOL) {
    step = AS_INT(s->step)->v;
    if (step == 0) {
      py_raise(vm, exc_ValueError, "slice step cannot be zero");
      return -1;
    }
  } else {
    py_raise(vm, exc_TypeError, "slice indices must be integers");
    return -1;
  }
  int64_t start, stop;
  if (slice_bound(vm, s->start, len, step, true, &start) < 0) return -1;
  if (slice_bound(vm, s->stop, len, step, false, &stop) < 0) return -1;
  // Same rounding up as in range_count_u. For [1:8:3] it is (7 - 1) / 3 + 1 = 3, at 1, 4 and 7.
  // Reversing five items by -2 runs from 4 to -1 and gives (5 - 1) / 2 + 1 = 3, at 4, 2 and 0.
  uint64_t count = 0;
  if (step > 0) {
    if (start < stop)
      count = (static_cast<uint64_t>(stop - start) - 1) / static_cast<uint64_t>(step) + 1;
  } else {
    if (stop < start)
      count = (static_cast<uint64_t>(start - stop) - 1) / (0 - static_cast<uint64_t>(step)) + 1;
  }
  *out_start = start;
  *out_stop = stop;
  *out_step = step;
  *out_count = static_cast<int64_t>(count);
  return 0;
}

// ---------------------------------------------------------------------------
// Subscription

static PyObj* seq_slice(Vm* vm, PyObj* obj, PyObj* key) {
  bool is_list = obj->kind == T_LIST;
  int64_t len = static_cast<int64_t>(is_list ? AS_LIST(obj)->len : AS_TUPLE(obj)->len);
  int64_t start, stop, step, count;
  if (slice_indices(vm, key, len, &start, &stop, &step, &count) < 0) return nullptr;
  if (!is_list) {
    if (step == 1 && count == len) return obj;  // a full copy of a tuple is itself
    PyObj* t = py_tuple_new(vm, static_cast<uint64_t>(count));
    for (int64_t k = 0; k < count; k++)
      AS_TUPLE(t)->items[k] = AS_TUPLE(obj)->items[start + k * step];
    return t;
  }
  // Contiguous items are taken in one go. For an empty slice start may equal the length, but then
  // the count is 0 and nothing is read.
  if (step == 1) return py_list(vm, static_cast<uint64_t>(count), AS_LIST(obj)->items + start);
  PyObj* l = py_list(vm, 0, nullptr);
  for (int64_t k = 0; k < count; k++) list_append(vm, l, AS_LIST(obj)->items[start + k * step]);
  return l;
}

PyObj* dict_getitem(Vm* vm, PyObj* obj, PyObj* key) {
  PyObj* v = dict_get(vm, obj, key);
  if (v) return v;
  // A null from dict_get can also mean that the lookup itself failed. That error must be passed
  // on, not mistaken for a missing key that would run the factory.
  if (vm->exc) return nullptr;
  PyObj* factory = AS_DICT(obj)->t.default_factory;
  if (factory) {
    v = py_call(vm, factory, 0, nullptr, nullptr);
    if (!v) return nullptr;
    // The new value is stored before it is returned, so the next lookup of this key finds the same
    // object and does not call the factory.
    if (dict_set(vm, obj, key, v) < 0) return nullptr;
    return v;
  }
  return raise_key_error(vm, key);
}

PyObj* py_getitem(Vm* vm, PyObj* obj, PyObj* key) {
  switch (obj->kind) {
    case T_LIST:
    case T_TUPLE: {
      if (key->kind == T_SLICE) return seq_slice(vm, obj, key);
      bool is_list = obj->kind == T_LIST;
      int64_t i;
      int64_t len = static_cast<int64_t>(is_list ? AS_LIST(obj)->len : AS_TUPLE(obj)->len);
      if (key->kind == T_INT) {
        // Fast path for the common case.
        i = AS_INT(key)->v;
        if (i < 0) i += len;
        if (i >= 0 && i < len) return is_list ? AS_LIST(obj)->items[i] : AS_TUPLE(obj)->items[i];
        return py_raise(vm, exc_IndexError, "%s index out of range", is_list ? "list" : "tuple");
      }
      // Reached by bools, by instances with __index__ and by unsuitable kinds, as plain ints were
      // handled above.
      if (seq_index(vm, key, len, &i) < 0) {
        // Replaces the general message with one that names the kind; other exceptions are left as
        // raised.
        if (py_exc_matches(vm, exc_IndexError))
          py_raise(vm, exc_IndexError, "%s index out of range", is_list ? "list" : "tuple");
        return nullptr;
      }
      // __index__ may have run script code that shrank the list.
      len = static_cast<int64_t>(is_list ? AS_LIST(obj)->len : AS_TUPLE(obj)->len);
      if (i >= len)
        return py_raise(vm, exc_IndexError, "%s index out of range", is_list ? "list" : "tuple");
      return is_list ? AS_LIST(obj)->items[i] : AS_TUPLE(obj)->items[i];
    }
    case T_STR: return str_getitem(vm, obj, key);
    case T_BYTES: {
      int64_t len = static_cast<int64_t>(AS_STR(obj)->len);
      if (key->kind == T_SLICE) {
        int64_t start, stop, step, count;
        if (slice_indices(vm, key, len, &start, &stop, &step, &count) < 0) return nullptr;
        if (step == 1) return py_bytesn(vm, AS_STR(obj)->data + start, static_cast<size_t>(count));
        // The extra byte keeps the request above zero when the slice is empty.
        char* buf = static_cast<char*>(py_xmalloc(static_cast<size_t>(count) + 1));
        for (int64_t k = 0; k < count; k++) buf[k] = AS_STR(obj)->data[start + k * step];
        PyObj* r = py_bytesn(vm, buf, static_cast<size_t>(count));
        free(buf);
        return r;
      }
      int64_t i;
      if (seq_index(vm, key, len, &i) < 0) return nullptr;
      // One index gives a number while a slice gives bytes: for b"ab", [0] is 97 and [0:1] is
      // b"a".
      return py_int(vm, static_cast<unsigned char>(AS_STR(obj)->data[i]));
    }
    case T_DICT: return dict_getitem(vm, obj, key);
    // Subscripting a class gives the class back and ignores the key, so an annotation such as
    // list[int] evaluates to list.
    case T_CLASS: return obj;
    case T_INSTANCE: {
      PyObj* fn = class_special(AS_INST(obj)->cls, SP_GETITEM);
      if (fn) return call2(vm, fn, obj, key);
      break;
    }
    case T_RANGE: {
      PyRange* r = AS_RANGE(obj);
      int64_t len, i;
      if (range_len(vm, r, &len) < 0) return nullptr;
      if (seq_index(vm, key, len, &i) < 0) return nullptr;
      // step * i can pass the 64-bit limit although the member itself fits. With start -2**63,
      // step 2**62 and i = 3 the product is 3 * 2**62, yet the sum is 2**62.
      __int128 v = static_cast<__int128>(r->start) + static_cast<__int128>(r->step) * i;
      return py_int(vm, static_cast<int64_t>(v));
    }
    default: break;
  }
  return py_raise(vm, exc_TypeError, "'%s' object is not subscriptable", py_typename(obj));
}

// A step of 1 may change the length of the list; any other step replaces items one for one.
static int list_assign_slice(Vm* vm, PyObj* list, PyObj* key, PyObj* value) {
  // Collect the new items first: iterating the value may run script code
  // that changes the list, so the slice is resolved against its final length.
  PyObj* src = py_to_list(vm, value);
  if (!src) return -1;
  PyList* l = AS_LIST(list);
  PyList* nl = AS_LIST(src);
  int64_t start, stop, step, count;
  if (slice_indices(vm, key, static_cast<int64_t>(l->len), &start, &stop, &step, &count) < 0)
    return -1;
  if (step == 1) {
    // A reversed pair such as [3:1] selects nothing, so the new items are inserted at 3.
    if (stop < start) stop = start;
    // The result is the head, the new items and the tail. Putting three items into [1:3] of a list
    // of five gives head 1, tail 2 and a new length of 6.
    uint64_t head = static_cast<uint64_t>(start), tail = l->len - static_cast<uint64_t>(stop);
    uint64_t newlen = head + nl->len + tail;
    // Keeps the array at one slot or more, even when the list becomes empty.
    uint64_t cap = newlen ? newlen : 1;
    if (cap > SIZE_MAX / sizeof(PyObj*)) oom();
    PyObj** arr = static_cast<PyObj**>(py_arr_alloc(cap * sizeof(PyObj*)));
    memcpy(arr, l->items, head * sizeof(PyObj*));
    memcpy(arr + head, nl->items, nl->len * sizeof(PyObj*));
    memcpy(arr + head + nl->len, l->items + stop, tail * sizeof(PyObj*));
    // Must come after the copies above, which read the head and tail from this array.
    py_arr_free(l->items);
    l->items = arr;
    l->len = newlen;
    l->cap = cap;
    return 0;
  }
  // For example, [::2] over five items selects three positions and accepts exactly three values.
  if (static_cast<uint64_t>(count) != nl->len) {
    py_raise(vm, exc_ValueError, "attempt to assign sequence of wrong size to extended slice");
    return -1;
  }
  for (int64_t k = 0; k < count; k++) l->items[start + k * step] = nl->items[k];
  return 0;
}

int py_setitem(Vm* vm, PyObj* obj, PyObj* key, PyObj* value) {
  switch (obj->kind) {
    case T_LIST: {
      if (key->kind == T_INT) {
        int64_t i = AS_INT(key)->v, len = static_cast<int64_t>(AS_LIST(obj)->len);
        if (i < 0) i += len;
        // An int outside the list is not refused here; it falls through to seq_index, which raises
        // the IndexError.
        if (i >= 0 && i < len) {
          AS_LIST(obj)->items[i] = value;
          return 0;
        }
      }
      if (key->kind == T_SLICE) return list_assign_slice(vm, obj, key, value);
      int64_t i;
      if (seq_index(vm, key, static_cast<int64_t>(AS_LIST(obj)->len), &i) < 0) return -1;
      // __index__ may have shortened the list after its length was passed in, so the position is
      // checked against the present one.
      if (static_cast<uint64_t>(i) >= AS_LIST(obj)->len) {
        py_raise(vm, exc_IndexError, "index out of range");
        return -1;
      }
      AS_LIST(obj)->items[i] = value;
      return 0;
    }
    case T_DICT: return dict_set(vm, obj, key, value);
    case T_INSTANCE: {
      PyObj* fn = class_special(AS_INST(obj)->cls, SP_SETITEM);
      if (!fn) break;
      PyObj* argv[3] = {obj, key, value};
      // The method's return value is ignored; only null, meaning an exception, counts as failure.
      return py_call(vm, fn, 3, argv, nullptr) ? 0 : -1;
    }
    default: break;
  }
  py_raise(vm, exc_TypeError, "'%s' object does not support item assignment", py_typename(obj));
  return -1;
}

// Expects values from slice_indices for the list's current length, so every selected position
// exists.
static void list_delete_slice(PyList* l, int64_t start, int64_t step, int64_t count) {
  if (count == 0) return;
  // One position takes any step; with more, |step| is below the length, so
  // negating it and the products below cannot overflow (a step of -2**63
  // could not be negated).
  if (count == 1) step = 1;
  if (step < 0) {
    // The same positions walked upwards.
    start = start + (count - 1) * step;
    step = -step;
  }
  if (step == 1) {
    // Closes the gap with one move; the two regions can overlap, hence memmove. Removing two items
    // at 1 from a list of five shifts the last two down and leaves three.
    memmove(l->items + start, l->items + start + count,
            (l->len - static_cast<uint64_t>(start + count)) * sizeof(PyObj*));
    l->len -= static_cast<uint64_t>(count);
    return;
  }
  // Packs the list in place, with r reading and w writing the next item kept. Removing 0, 2 and 4
  // from five items moves those at 1 and 3 to 0 and 1 and ends with w at 2.
  uint64_t w = static_cast<uint64_t>(start);
  int64_t next_del = start, left = count;
  for (uint64_t r = static_cast<uint64_t>(start); r < l->len; r++) {
    if (left > 0 && static_cast<int64_t>(r) == next_del) {
      left--;
      next_del += step;
      continue;
    }
    l->items[w++] = l->items[r];
  }
  l->len = w;
}

int py_delitem(Vm* vm, PyObj* obj, PyObj* key) {
  switch (obj->kind) {
    case T_LIST: {
      PyList* l = AS_LIST(obj);
      if (key->kind == T_SLICE) {
        int64_t start, stop, step, count;
        if (slice_indices(vm, key, static_cast<int64_t>(l->len), &start, &stop, &step, &count) < 0)
          return -1;
        list_delete_slice(l, start, step, count);
        return 0;
      }
      int64_t i;
      if (seq_index(vm, key, static_cast<int64_t>(l->len), &i) < 0) return -1;
      // As in py_setitem, __index__ may have shortened the list since its length was passed on.
      if (static_cast<uint64_t>(i) >= l->len) {
        py_raise(vm, exc_IndexError, "index out of range");
        return -1;
      }
      memmove(l->items + i, l->items + i + 1,
              (l->len - static_cast<uint64_t>(i) - 1) * sizeof(PyObj*));
      l->len--;
      return 0;
    }
    case T_DICT: {
      int r = dict_del(vm, obj, key);
      if (r < 0) return -1;
      // dict_del separates an absent key, 0, from a failed lookup, which is negative and already
      // has its exception.
      if (r == 0) {
        raise_key_error(vm, key);
        return -1;
      }
      return 0;
    }
    case T_INSTANCE: {
      PyObj* fn = class_special(AS_INST(obj)->cls, SP_DELITEM);
      if (!fn) break;
      return call2(vm, fn, obj, key) ? 0 : -1;
    }
    default: break;
  }
  py_raise(vm, exc_TypeError, "'%s' object does not support item deletion", py_typename(obj));
  return -1;
}

// ---------------------------------------------------------------------------
// Containment and length

int py_contains(Vm* vm, PyObj* container, PyObj* item) {
  // Returns 1 or 0 for the answer and -1 with an exception pending, so the result must not be used
  // directly as a truth value.
  switch (container->kind) {
    case T_STR:
    case T_BYTES: {
      if (item->kind != container->kind) {
        py_raise(vm, exc_TypeError, "'in <string>' requires string as left operand, not %s",
                 py_typename(item));
        return -1;
      }
      uint64_t n = AS_STR(item)->len;
      // An empty string is found in any string, including another empty one.
      if (n == 0) return 1;
      // Searching bytes is enough for text too: in well-formed UTF-8, a match cannot begin in the
      // middle of a character.
      return memmem(AS_STR(container)->data, AS_STR(container)->len, AS_STR(item)->data, n) !=
             nullptr;
    }
    case T_TUPLE:
    case T_LIST: {
      bool is_list = container->kind == T_LIST;
      for (uint64_t i = 0;; i++) {
        // Read on every pass because py_eq may run script code that changes the list.
        uint64_t len = is_list ? AS_LIST(container)->len : AS_TUPLE(container)->len;
        if (i >= len) return 0;
        PyObj* x = is_list ? AS_LIST(container)->items[i] : AS_TUPLE(container)->items[i];
        int e = py_eq(vm, x, item);
        // Passes on a match and a failed comparison alike; only 0 goes on to the next item.
        if (e != 0) return e;
      }
    }
    case T_DICT:
    case T_SET:
    case T_FROZENSET: {
      // A tuple is hashed as the lookup goes: that fails exactly where the
      // check would, with the same message.
      if (item->kind != T_STR && item->kind != T_INT && item->kind != T_TUPLE &&
          !py_hashable(item)) {
        // Hashing names the offending part (a list inside a tuple, ...).
        uint64_t h;
        // Called for its error message. The general message below is used only if hashing succeeds
        // after all.
        if (py_hash(vm, item, &h) < 0) return -1;
        py_raise(vm, exc_TypeError, "unhashable type: '%s'", py_typename(item));
        return -1;
      }
      if (container->kind == T_DICT) {
        if (dict_get(vm, container, item)) return 1;
        return vm->exc ? -1 : 0;
      }
      return set_has(vm, container, item);
    }
    case T_RANGE: return range_has(AS_RANGE(container), item);
    case T_INSTANCE: {
      PyObj* fn = class_special(AS_INST(container)->cls, SP_CONTAINS);
      if (fn) {
        PyObj* r = call2(vm, fn, container, item);
        if (!r) return -1;
        // The method may return any object, so its truth value is the answer.
        return py_truth(vm, r);
      }
      break;
    }
    default: break;
  }
  // The last resort is to walk the object. For an iterator this uses up items as far as the match,
  // and a source that never ends and never matches keeps the loop going.
  PyObj* it = py_iter(vm, container);
  if (!it) return -1;
  for (;;) {
    PyObj* x = py_next(vm, it);
    if (!x) return vm->exc ? -1 : 0;
    int e = py_eq(vm, x, item);
    if (e != 0) return e;
  }
}

// Returns -1 with an exception pending on failure, so no valid length may be negative.
int64_t py_len(Vm* vm, PyObj* obj) {
  switch (obj->kind) {
    // Strings count code points and bytes count bytes, so one two-byte character has length 1 as
    // text and 2 as bytes.
    case T_STR: return static_cast<int64_t>(AS_STR(obj)->ncp);
    case T_BYTES: return static_cast<int64_t>(AS_STR(obj)->len);
    case T_TUPLE: return static_cast<int64_t>(AS_TUPLE(obj)->len);
    case T_LIST: return static_cast<int64_t>(AS_LIST(obj)->len);
    case T_DICT:
    case T_SET:
    // Sets are read through the dict layout, which they share.
    case T_FROZENSET: return static_cast<int64_t>(AS_DICT(obj)->t.used);
    case T_RANGE: {
      int64_t n;
      if (range_len(vm, AS_RANGE(obj), &n) < 0) return -1;
      return n;
    }
    case T_INSTANCE: {
      PyObj* fn = class_special(AS_INST(obj)->cls, SP_LEN);
      if (!fn) break;
      PyObj* r = call1(vm, fn, obj);
      if (!r) return -1;
      if (r->kind != T_INT && r->kind != T_BOOL) {
        py_raise(vm, exc_TypeError, "__len__ must return int");
        return -1;
      }
      // A negative result has to be refused here, since callers would take it for the error
      // return.
      if (AS_INT(r)->v < 0) {
        py_raise(vm, exc_ValueError, "__len__() should return >= 0");
        return -1;
      }
      return AS_INT(r)->v;
    }
    default: break;
  }
  py_raise(vm, exc_TypeError, "object of type '%s' has no len()", py_typename(obj));
  return -1;
}

PyObj* py_len_obj(Vm* vm, PyObj* obj) {
  int64_t n = py_len(vm, obj);
  // py_len has already raised the exception, so null is all that needs passing on.
  if (n < 0) return nullptr;
  return py_int(vm, n);
}
