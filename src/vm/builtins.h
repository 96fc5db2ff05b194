// Built-in functions, type constructors and conversions, container and
// number methods, and the one sort used by the whole runtime.
//
// Callers outside the built-ins: py_call hands every call of a built-in class
// (or of a script class derived from a built-in value kind) to
// builtin_construct; the json module, the strings part and others reuse the
// conversions and fillers below.
#pragma once

#include "vm/vm.h"

// Calling a built-in class: a plain value of the class's inst_kind, or null
// with a pending exception.
[[nodiscard]] PyObj* builtin_construct(Vm* vm, PyObj* cls, int32_t argc, PyObj** argv,
                                       PyObj* kwargs);

// int(x, base): base 0 detects the prefix, 10 is the usual default.
[[nodiscard]] PyObj* to_int(Vm* vm, PyObj* x, int base);
// float(x)
[[nodiscard]] PyObj* to_float(Vm* vm, PyObj* x);
// Adds the pairs of src to the dict d; d, or null on failure (entries stored
// before the failure stay).
[[nodiscard]] PyObj* dict_from(Vm* vm, PyObj* d, PyObj* src);
// Adds the elements of src to the set s; s, or null.
[[nodiscard]] PyObj* set_from(Vm* vm, PyObj* s, PyObj* src);

// Sorts list in place, stable; key is a callable, py_None or null. 0, or -1
// with a pending exception (the list is then unchanged).
[[nodiscard]] int py_sort(Vm* vm, PyObj* list, PyObj* key, int reverse);
// a < b as py_cmp answers it, for keys that compare without script code
// (ints, floats and strings of one kind, tuples of such): 1 or 0, or -1
// when the pair needs py_cmp.
[[nodiscard]] int py_quick_lt(PyObj* a, PyObj* b);

// The methods installed in the dicts of object and BaseException, reachable
// for callers that need them without a lookup.
[[nodiscard]] PyObj* obj_new(Vm* vm, PyObj* self, int32_t argc, PyObj** argv, PyObj* kwargs);
[[nodiscard]] PyObj* obj_init(Vm* vm, PyObj* self, int32_t argc, PyObj** argv, PyObj* kwargs);
[[nodiscard]] PyObj* exc_init(Vm* vm, PyObj* self, int32_t argc, PyObj** argv, PyObj* kwargs);
[[nodiscard]] PyObj* exc_str(Vm* vm, PyObj* self, int32_t argc, PyObj** argv, PyObj* kwargs);

// Method tables of the built-in kinds (registered with py_register_methods
// by py_builtins_init).
extern const MethodDef list_methods[];
extern const MethodDef tuple_methods[];
extern const MethodDef dict_methods[];
extern const MethodDef set_methods[];
extern const MethodDef frozenset_methods[];
extern const MethodDef int_methods[];
extern const MethodDef float_methods[];
extern const MethodDef prop_methods[];

// dict.fromkeys without a receiver (the staticmethod in the dict of dict).
[[nodiscard]] PyObj* dict_fromkeys_cls(Vm* vm, PyObj* self, int32_t argc, PyObj** argv,
                                       PyObj* kwargs);

// ---------------------------------------------------------------------------
// Helpers shared by the built-in files.

// A new empty list whose item array already holds cap entries.
[[nodiscard]] PyObj* list_with_cap(Vm* vm, uint64_t cap);
// Makes the table of dst (an empty dict, set or frozenset) a copy of src's.
void table_copy(PyObj* dst, PyObj* src);
// Raises KeyError whose only argument is key; returns null.
PyObj* raise_key_error(Vm* vm, PyObj* key);
// The exact double for an int or bool, else the value of a float.
inline double num_as_double(PyObj* o) {
  return o->kind == T_FLOAT ? AS_FLOAT(o)->v : static_cast<double>(AS_INT(o)->v);
}
// Whether the double, truncated toward zero, fits in a signed 64-bit int
// (also false for NaN): the test every float-to-int conversion must pass.
inline bool double_fits_i64(double d) {
  return d >= -9223372036854775808.0 && d < 9223372036854775808.0;
}
// Installs the native methods of object and BaseException in their dicts.
void install_object_methods(Vm* vm);
