// Calling objects: the single entry through which script functions, native
// functions, bound methods, classes and callable instances are called.
#include <cstdlib>
#include <cstring>

#include "vm/attrcache.h"
#include "vm/builtins.h"
#include "vm/config.h"
#include "vm/vm.h"

namespace {

constexpr int32_t kInlinePrepend = 16;

inline PyObj* call_builtin(Vm* vm, PyObj* callee, int32_t argc, PyObj** argv, PyObj* kwargs) {
  if (vm->depth > kNativeDepthLimit) return py_raise(vm, exc_RecursionError, MSG_RECURSION);
  PyBuiltin* b = AS_BUILTIN(callee);
  vm->depth++;
  PyObj* r = b->fn(vm, b->self, argc, argv, kwargs);
  vm->depth--;
  if (!r && !vm->exc) r = py_None;
  return r;
}

// Calls fn with first prepended to the arguments. Up to 15 arguments the
// new array lives here; beyond that it is a temporary heap array.
PyObj* call_prepended(Vm* vm, PyObj* fn, PyObj* first, int32_t argc, PyObj** argv, PyObj* kwargs) {
  if (argc < 0) argc = 0;
  if (fn->kind == T_FUNCTION)
    return py_eval_hooks.call_function_self(vm, fn, first, argc, argv, kwargs);
  PyObj* local[kInlinePrepend];
  PyObj** args = local;
  if (argc + 1 > kInlinePrepend)
    args = static_cast<PyObj**>(py_xmalloc((static_cast<size_t>(argc) + 1) * sizeof(PyObj*)));
  args[0] = first;
  switch (argc) {  // few arguments are the rule: no library call
    case 2: args[2] = argv[1]; [[fallthrough]];
    case 1: args[1] = argv[0]; [[fallthrough]];
    case 0: break;
    default: memcpy(args + 1, argv, static_cast<size_t>(argc) * sizeof(PyObj*));
  }
  // py_call's own builtin case, without its dispatch (kwargs is already
  // normalised by every caller).
  PyObj* r = fn->kind == T_BUILTIN ? call_builtin(vm, fn, argc + 1, args, kwargs)
                                   : py_call(vm, fn, argc + 1, args, kwargs);
  if (args != local) free(args);
  return r;
}

// What every construction asks of its class, per class: whether it derives
// from BaseException (fixed by the MRO) and the __new__ and __init__ answers
// of class_lookup_s, believed under the same rule as that function's own
// cache: same class, same MRO tuple, unchanged class_epoch (attrcache.h).
struct CtorSlot {
  PyObj* cls;
  PyObj* mro;
  uint64_t epoch;
  PyObj* nw;
  PyObj* init;
  bool is_exc;
};
CtorSlot ctor_slots[256];

inline bool ctor_valid(const CtorSlot* e, PyObj* cls) {
  return e->epoch == class_epoch && e->cls == cls && e->mro == AS_CLASS(cls)->mro;
}

// Fills the class's slot afresh.
__attribute__((noinline)) void ctor_fill(CtorSlot* slot, PyObj* cls) {
  PyClass* c = AS_CLASS(cls);
  CtorSlot fresh{cls,
                 c->mro,
                 class_epoch,
                 class_lookup_s(cls, "__new__"),
                 class_lookup_s(cls, "__init__"),
                 py_issubclass(cls, exc_BaseException) != 0};
  if (__builtin_expect(qm_check_mode, 0)) {
    // Filled but never believed: recomputed every time, compared here.
    if (check_caches() && slot->cls == cls && slot->mro == c->mro &&
        slot->epoch == (class_epoch ^ kEpochShadow)) {
      if (slot->nw != fresh.nw) cache_mismatch("constructor cache", "__new__", slot->nw, fresh.nw);
      if (slot->init != fresh.init)
        cache_mismatch("constructor cache", "__init__", slot->init, fresh.init);
      if (slot->is_exc != fresh.is_exc)
        cache_mismatch("constructor cache", "BaseException", &slot->is_exc, &fresh.is_exc);
    }
    fresh.epoch = no_shortcuts() ? 0 : class_epoch ^ kEpochShadow;
  }
  *slot = fresh;
}

// The class's slot, filled afresh when it does not hold cls's answers.
inline CtorSlot* ctor_slot_of(PyObj* cls) {
  CtorSlot* slot = &ctor_slots[(reinterpret_cast<uintptr_t>(cls) >> 4) & 255];
  if (!ctor_valid(slot, cls)) ctor_fill(slot, cls);
  return slot;
}

PyObj* construct(Vm* vm, PyObj* cls, int32_t argc, PyObj** argv, PyObj* kwargs) {
  PyClass* c = AS_CLASS(cls);
  CtorSlot* slot = ctor_slot_of(cls);
  if (c->inst_kind >= 0 && c->inst_kind != T_INSTANCE && !slot->is_exc)
    return builtin_construct(vm, cls, argc, argv, kwargs);

  PyObj* obj = nullptr;
  PyObj* nw = slot->nw;
  // A staticmethod gives whatever it wraps; a bare value is called only
  // when it is a script or native function.
  bool call_new = nw && (nw->kind == T_FUNCTION || nw->kind == T_BUILTIN);
  if (nw && nw->kind == T_STATICMETHOD) {
    nw = AS_WRAP(nw)->func;
    call_new = nw != nullptr;
  }
  if (call_new && nw->kind == T_BUILTIN && AS_BUILTIN(nw)->fn == obj_new &&
      vm->depth <= kNativeDepthLimit) {
    // What the inherited object.__new__ gives, without the call: a plain
    // instance, which is always an instance of cls.
    obj = py_inst(vm, cls);
  } else if (call_new) {
    obj = call_prepended(vm, nw, cls, argc, argv, kwargs);
    if (!obj) return nullptr;
    if (py_isinstance(vm, obj, cls) < 1) return obj;
  } else {
    obj = py_inst(vm, cls);
  }

  // __new__ may have changed the class: then look again.
  PyObj* init = ctor_valid(slot, cls) ? slot->init : class_lookup_s(cls, "__init__");
  if (init) {
    if (!call_prepended(vm, init, obj, argc, argv, kwargs)) return nullptr;
    return obj;
  }
  if (py_issubclass(cls, exc_BaseException)) {
    PyObj* args = py_tuple(vm, argc > 0 ? static_cast<uint64_t>(argc) : 0, argv);
    if (dict_sets(vm, AS_INST(obj)->dict, "args", args) < 0) return nullptr;
    return obj;
  }
  if (argc > 0 || kwargs) {
    const char* name = is_str(c->name) ? str_data(c->name) : "object";
    return py_raise(vm, exc_TypeError, "%s() takes no arguments", name);
  }
  return obj;
}

}  // namespace

namespace {

// construct's own steps when the slot allows them: object's __new__ (a
// plain instance, no call) and a script __init__, called by the caller.
inline PyObj* begin_from(Vm* vm, const CtorSlot* slot, PyObj* cls, PyObj** init) {
  PyObj* nw = slot->nw;
  if (!nw || nw->kind != T_BUILTIN || AS_BUILTIN(nw)->fn != obj_new ||
      vm->depth > kNativeDepthLimit)
    return nullptr;
  if (!slot->init || slot->init->kind != T_FUNCTION) return nullptr;
  *init = slot->init;
  return py_inst(vm, cls);
}

__attribute__((noinline)) PyObj* begin_filled(Vm* vm, CtorSlot* slot, PyObj* cls, PyObj** init) {
  ctor_fill(slot, cls);
  return begin_from(vm, slot, cls, init);
}

}  // namespace

PyObj* py_construct_begin(Vm* vm, PyObj* cls, PyObj** init) {
  if (no_shortcuts()) return nullptr;
  PyClass* c = AS_CLASS(cls);
  if (c->inst_kind >= 0 && c->inst_kind != T_INSTANCE) return nullptr;
  CtorSlot* slot = &ctor_slots[(reinterpret_cast<uintptr_t>(cls) >> 4) & 255];
  if (!ctor_valid(slot, cls)) return begin_filled(vm, slot, cls, init);
  return begin_from(vm, slot, cls, init);
}

PyObj* py_call(Vm* vm, PyObj* callee, int32_t argc, PyObj** argv, PyObj* kwargs) {
  if (kwargs && (kwargs->kind != T_DICT || AS_DICT(kwargs)->t.used == 0)) kwargs = nullptr;
  for (;;) {
    switch (callee->kind) {
      // Script functions exist only where the evaluator made them.
      case T_FUNCTION: return py_eval_hooks.call_function(vm, callee, argc, argv, kwargs);
      case T_BUILTIN: return call_builtin(vm, callee, argc, argv, kwargs);
      case T_METHOD:
        return call_prepended(vm, AS_METHOD(callee)->func, AS_METHOD(callee)->self, argc, argv,
                              kwargs);
      case T_CLASS: return construct(vm, callee, argc, argv, kwargs);
      case T_INSTANCE: {
        PyObj* fn = class_lookup_s(AS_INST(callee)->cls, "__call__");
        if (!fn)
          return py_raise(vm, exc_TypeError, "'%s' object is not callable", py_typename(callee));
        return call_prepended(vm, fn, callee, argc, argv, kwargs);
      }
      case T_STATICMETHOD:
        callee = AS_WRAP(callee)->func;
        if (!callee)
          return py_raise(vm, exc_TypeError, "'%s' object is not callable", "staticmethod");
        continue;
      default:
        return py_raise(vm, exc_TypeError, "'%s' object is not callable", py_typename(callee));
    }
  }
}

PyObj* py_call0(Vm* vm, PyObj* callee) { return py_call(vm, callee, 0, nullptr, nullptr); }

PyObj* py_call1(Vm* vm, PyObj* callee, PyObj* a) { return py_call(vm, callee, 1, &a, nullptr); }

PyObj* py_call2(Vm* vm, PyObj* callee, PyObj* a, PyObj* b) {
  PyObj* args[2] = {a, b};
  return py_call(vm, callee, 2, args, nullptr);
}

PyObj* py_callmethod(Vm* vm, PyObj* obj, const char* text, int32_t argc, PyObj** argv,
                     PyObj* kwargs) {
  PyObj* fn = py_getattr(vm, obj, py_intern(vm, text));
  if (!fn) return nullptr;
  return py_call(vm, fn, argc, argv, kwargs);
}
