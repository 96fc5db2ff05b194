// Native standard modules. Each creation function returns a new module
// (not registered), or null with a pending exception.
#pragma once

#include "vm/vm.h"

[[nodiscard]] PyObj* mod_math_init(Vm* vm);
[[nodiscard]] PyObj* mod_json_init(Vm* vm);
[[nodiscard]] PyObj* mod_random_init(Vm* vm);
[[nodiscard]] PyObj* mod_hashlib_init(Vm* vm);
[[nodiscard]] PyObj* mod_time_init(Vm* vm);
[[nodiscard]] PyObj* mod_gc_init(Vm* vm);
[[nodiscard]] PyObj* mod_sys_init(Vm* vm);
[[nodiscard]] PyObj* mod_re_init(Vm* vm);

// Shared by the modules: natives bound by name, native classes, arguments.
struct LibFn {
  const char* name;
  NativeFn fn;
};

// name bound in dict (a module's or a class's) to a native with datum self.
inline void lib_def(Vm* vm, PyObj* dict, const char* name, NativeFn fn, PyObj* self = nullptr) {
  (void)dict_sets(vm, dict, name, py_builtin(vm, name, fn, self));
}

template <size_t N>
inline void lib_defs(Vm* vm, PyObj* dict, const LibFn (&fns)[N], PyObj* self = nullptr) {
  for (const LibFn& f : fns) lib_def(vm, dict, f.name, f.fn, self);
}

// A class with the methods in dict and native payload nt, rooted for the
// life of the Vm; null with the exception.
inline PyObj* lib_native_class(Vm* vm, const char* name, PyObj* dict, const NativeType* nt) {
  PyObj* cls = py_class(vm, name, nullptr, dict);
  if (!cls) return nullptr;
  AS_CLASS(cls)->native = nt;
  py_root(vm, cls);
  return cls;
}

// A bool, int or float as a double; anything else is a TypeError.
inline int lib_real_arg(Vm* vm, PyObj* o, double* out) {
  if (o->kind == T_FLOAT) {
    *out = AS_FLOAT(o)->v;
    return 0;
  }
  if (is_intlike(o)) {
    *out = static_cast<double>(AS_INT(o)->v);
    return 0;
  }
  py_raise(vm, exc_TypeError, "must be real number, not %s", py_typename(o));
  return -1;
}

// json's reader on a byte range (loads and load call it): the value, or null
// with JSONDecodeError (ValueError before json is imported) or OverflowError.
[[nodiscard]] PyObj* json_loads(Vm* vm, const char* bytes, size_t len);
