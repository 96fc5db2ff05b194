// Runtime initialisation: singletons, small ints, the interpreter's tables,
// the built-in classes and the exception hierarchy; plus the objects and
// helpers of the native-function calling convention.
#include <cstring>

#include "vm/config.h"
#include "vm/objfill.h"
#include "vm/vm.h"

// Builds the shared state the interpreter runs on and supplies small helpers for native functions.
// py_init clears the Vm, then creates the singletons and small ints, the tables, the built-in
// classes and the exceptions, with each base class made before the classes derived from it. The
// singletons and classes live in globals rather than in the Vm, so running py_init again would
// repoint them for the whole process. The other functions wrap native code, bound methods and
// modules as objects, and check or unpack arguments. Failures are raised on the Vm and signalled
// by null or -1.
PyObj* py_None;
PyObj* py_True;
PyObj* py_False;
PyObj* py_Ellipsis;
// Slot i holds the value i - 5, so the table covers -5 to 256 and a value v sits at index v + 5.
PyObj* small_ints[262];
void (*py_print_hook)(const char* data, size_t len);
EvalHooks py_eval_hooks;

PyObj *cls_object, *cls_type, *cls_int, *cls_bool, *cls_float, *cls_str, *cls_bytes, *cls_list,
    *cls_tuple, *cls_dict, *cls_set, *cls_frozenset, *cls_NoneType, *cls_function, *cls_builtin,
    *cls_range, *cls_slice, *cls_property, *cls_staticmethod, *cls_classmethod, *cls_super,
    *cls_module, *cls_iter, *cls_cell;

// exc_IOError is an alias set to the same object as exc_OSError, so a match against either one is
// a match against both.
PyObj *exc_BaseException, *exc_Exception, *exc_SystemExit, *exc_KeyboardInterrupt,
    *exc_GeneratorExit, *exc_TypeError, *exc_ValueError, *exc_LookupError, *exc_KeyError,
    *exc_IndexError, *exc_AttributeError, *exc_NameError, *exc_UnboundLocalError,
    *exc_ArithmeticError, *exc_ZeroDivisionError, *exc_OverflowError, *exc_RuntimeError,
    *exc_RecursionError, *exc_NotImplementedError, *exc_StopIteration, *exc_ImportError,
    *exc_ModuleNotFoundError, *exc_UnicodeError, *exc_UnicodeDecodeError, *exc_UnicodeEncodeError,
    *exc_OSError, *exc_IOError, *exc_FileNotFoundError, *exc_PermissionError, *exc_TimeoutError,
    *exc_ConnectionError, *exc_AssertionError, *exc_MemoryError, *exc_EOFError;

// A null base gives an empty bases tuple, which py_init uses only for the root class. The new
// class is just returned: unlike make_exc, nothing here enters its name in the built-ins or roots
// it.
PyObj* mkbuiltin_class(Vm* vm, const char* name, int kind, PyObj* base) {
  PyObj* bases = base ? py_tuple(vm, 1, &base) : py_tuple_new(vm, 0);
  PyObj* c = py_class(vm, name, bases, nullptr);
  // Ties the class to the T_ tag carried by its instances. It is set afterwards because py_class
  // takes no kind.
  AS_CLASS(c)->inst_kind = kind;
  return c;
}

// Needs vm->builtins to exist and base to be a finished class, so parents have to be created
// before their children.
static PyObj* make_exc(Vm* vm, const char* name, PyObj* base) {
  PyObj* c = py_class(vm, name, py_tuple(vm, 1, &base), nullptr);
  (void)dict_sets(vm, vm->builtins, name, c);
  // Script code may delete the name from the built-ins; the runtime keeps
  // raising the class through its global, so it must stay alive regardless.
  py_root(vm, c);
  return c;
}

// Nothing the Vm held before is released, so it must be fresh storage or storage whose contents no
// longer matter.
void py_init(Vm* vm) {
  // Has to come first, since it would wipe the tables stored below. It also leaves vm->exc null,
  // which the runtime reads as "no exception pending".
  memset(vm, 0, sizeof *vm);
  check_mode_init();

  py_None = py_alloc(vm, T_NONE, sizeof(PyObj));
  // The two booleans use the PyInt layout with values 1 and 0, so code that accepts T_BOOL next to
  // T_INT can read either through AS_INT.
  py_True = py_alloc(vm, T_BOOL, sizeof(PyInt));
  AS_INT(py_True)->v = 1;
  py_False = py_alloc(vm, T_BOOL, sizeof(PyInt));
  AS_INT(py_False)->v = 0;
  py_Ellipsis = py_alloc(vm, T_ELLIPSIS, sizeof(PyObj));

  // The bound must match the size of small_ints. The first pass stores -5 and the last, with i at
  // 261, stores 256.
  for (int i = 0; i < 262; i++) {
    PyObj* o = py_alloc(vm, T_INT, sizeof(PyInt));
    AS_INT(o)->v = i - 5;
    small_ints[i] = o;
  }

  vm->interned = py_dict(vm);
  // Not reached through vm, so the memset above does not reset it; this assignment replaces
  // whatever list was there.
  permroots = py_list(vm, 0, nullptr);
  vm->builtins = py_dict(vm);
  vm->modules = py_dict(vm);

  // Every class below derives from this one, directly or, for bool, through int, so it has to be
  // made first.
  cls_object = mkbuiltin_class(vm, "object", T_INSTANCE, nullptr);
  cls_type = mkbuiltin_class(vm, "type", T_CLASS, cls_object);
  cls_int = mkbuiltin_class(vm, "int", T_INT, cls_object);
  // Derives from int, which must therefore already exist.
  cls_bool = mkbuiltin_class(vm, "bool", T_BOOL, cls_int);
  cls_float = mkbuiltin_class(vm, "float", T_FLOAT, cls_object);
  cls_str = mkbuiltin_class(vm, "str", T_STR, cls_object);
  cls_bytes = mkbuiltin_class(vm, "bytes", T_BYTES, cls_object);
  cls_list = mkbuiltin_class(vm, "list", T_LIST, cls_object);
  cls_tuple = mkbuiltin_class(vm, "tuple", T_TUPLE, cls_object);
  cls_dict = mkbuiltin_class(vm, "dict", T_DICT, cls_object);
  cls_set = mkbuiltin_class(vm, "set", T_SET, cls_object);
  cls_frozenset = mkbuiltin_class(vm, "frozenset", T_FROZENSET, cls_object);
  cls_NoneType = mkbuiltin_class(vm, "NoneType", T_NONE, cls_object);
  cls_function = mkbuiltin_class(vm, "function", T_FUNCTION, cls_object);
  cls_builtin = mkbuiltin_class(vm, "builtin_function_or_method", T_BUILTIN, cls_object);
  cls_range = mkbuiltin_class(vm, "range", T_RANGE, cls_object);
  cls_slice = mkbuiltin_class(vm, "slice", T_SLICE, cls_object);
  cls_property = mkbuiltin_class(vm, "property", T_PROPERTY, cls_object);
  cls_staticmethod = mkbuiltin_class(vm, "staticmethod", T_STATICMETHOD, cls_object);
  cls_classmethod = mkbuiltin_class(vm, "classmethod", T_CLASSMETHOD, cls_object);
  cls_super = mkbuiltin_class(vm, "super", T_SUPER, cls_object);
  cls_module = mkbuiltin_class(vm, "module", T_MODULE, cls_object);
  cls_iter = mkbuiltin_class(vm, "iterator", T_ITER, cls_object);
  cls_cell = mkbuiltin_class(vm, "cell", T_CELL, cls_object);

  exc_BaseException = make_exc(vm, "BaseException", cls_object);
  exc_Exception = make_exc(vm, "Exception", exc_BaseException);
  // This class and the two after it hang directly off BaseException, so a handler for Exception
  // does not catch them.
  exc_SystemExit = make_exc(vm, "SystemExit", exc_BaseException);
  exc_KeyboardInterrupt = make_exc(vm, "KeyboardInterrupt", exc_BaseException);
  exc_GeneratorExit = make_exc(vm, "GeneratorExit", exc_BaseException);
  exc_TypeError = make_exc(vm, "TypeError", exc_Exception);
  exc_ValueError = make_exc(vm, "ValueError", exc_Exception);
  exc_LookupError = make_exc(vm, "LookupError", exc_Exception);
  exc_KeyError = make_exc(vm, "KeyError", exc_LookupError);
  exc_IndexError = make_exc(vm, "IndexError", exc_LookupError);
  exc_AttributeError = make_exc(vm, "AttributeError", exc_Exception);
  exc_NameError = make_exc(vm, "NameError", exc_Exception);
  exc_UnboundLocalError = make_exc(vm, "UnboundLocalError", exc_NameError);
  exc_ArithmeticError = make_exc(vm, "ArithmeticError", exc_Exception);
  exc_ZeroDivisionError = make_exc(vm, "ZeroDivisionError", exc_ArithmeticError);
  exc_OverflowError = make_exc(vm, "OverflowError", exc_ArithmeticError);
  exc_RuntimeError = make_exc(vm, "RuntimeError", exc_Exception);
  exc_RecursionError = make_exc(vm, "RecursionError", exc_RuntimeError);
  exc_NotImplementedError = make_exc(vm, "NotImplementedError", exc_RuntimeError);
  exc_StopIteration = make_exc(vm, "StopIteration", exc_Exception);
  exc_ImportError = make_exc(vm, "ImportError", exc_Exception);
  exc_ModuleNotFoundError = make_exc(vm, "ModuleNotFoundError", exc_ImportError);
  // Placed under ValueError, so a handler for ValueError also catches the decode and encode errors
  // derived from this class.
  exc_UnicodeError = make_exc(vm, "UnicodeError", exc_ValueError);
  exc_UnicodeDecodeError = make_exc(vm, "UnicodeDecodeError", exc_UnicodeError);
  exc_UnicodeEncodeError = make_exc(vm, "UnicodeEncodeError", exc_UnicodeError);
  exc_OSError = make_exc(vm, "OSError", exc_Exception);
  // No new class is made. IOError, EnvironmentError and OSError are three names for one object,
  // which make_exc has already rooted.
  exc_IOError = exc_OSError;
  (void)dict_sets(vm, vm->builtins, "IOError", exc_OSError);
  (void)dict_sets(vm, vm->builtins, "EnvironmentError", exc_OSError);
  exc_FileNotFoundError = make_exc(vm, "FileNotFoundError", exc_OSError);
  exc_PermissionError = make_exc(vm, "PermissionError", exc_OSError);
  exc_TimeoutError = make_exc(vm, "TimeoutError", exc_OSError);
  exc_ConnectionError = make_exc(vm, "ConnectionError", exc_OSError);
  exc_AssertionError = make_exc(vm, "AssertionError", exc_Exception);
  exc_MemoryError = make_exc(vm, "MemoryError", exc_Exception);
  exc_EOFError = make_exc(vm, "EOFError", exc_Exception);
}

// The name pointer is stored as it is, without a copy, so the string must outlive the object; a
// literal does.
PyObj* py_builtin(Vm* vm, const char* name, NativeFn fn, PyObj* self) {
  PyObj* o = alloc_filled(vm, T_BUILTIN, sizeof(PyBuiltin));
  AS_BUILTIN(o)->name = name;
  AS_BUILTIN(o)->fn = fn;
  AS_BUILTIN(o)->self = self;
  return o;
}

// Only pairs the receiver with the function. Whether func can be called is not checked here.
PyObj* py_bound(Vm* vm, PyObj* self, PyObj* func) {
  PyObj* o = alloc_filled(vm, T_METHOD, sizeof(PyMethod));
  AS_METHOD(o)->self = self;
  AS_METHOD(o)->func = func;
  return o;
}

// The module is not entered in vm->modules here; that is left to the caller. The name field and
// "__name__" start out as the same string object, but rebinding "__name__" in the dict leaves the
// field unchanged.
PyObj* py_module(Vm* vm, const char* name) {
  PyObj* nm = py_str(vm, name);
  PyObj* d = py_dict(vm);
  (void)dict_sets(vm, d, "__name__", nm);
  PyObj* o = py_alloc(vm, T_MODULE, sizeof(PyModule));
  AS_MODULE(o)->name = nm;
  AS_MODULE(o)->dict = d;
  return o;
}

// Returns null both when there are no keywords and when the name is missing, so callers can read
// null as "not given". The hash passed on must be the one string keys are stored under.
PyObj* kw_get(Vm* vm, PyObj* kwargs, const char* name) {
  if (!kwargs || kwargs->kind != T_DICT) return nullptr;
  size_t len = strlen(name);
  return dict_getsn(kwargs, name, len, fnv1a(name, len));
}

// The lengths are compared before anything is written, so out is untouched when this returns -1.
static int unpack_items(Vm* vm, PyObj* const* items, uint64_t len, uint64_t n, PyObj** out) {
  if (len == n) {
    for (uint64_t i = 0; i < n; i++) out[i] = items[i];
    return 0;
  }
  // This message leaves out the real count because py_unpack stops an iterator one item past n and
  // so may not know it.
  if (len > n)
    py_raise(vm, exc_ValueError, "too many values to unpack (expected %zu)",
             static_cast<size_t>(n));
  else
    py_raise(vm, exc_ValueError, "not enough values to unpack (expected %zu, got %zu)",
             static_cast<size_t>(n), static_cast<size_t>(len));
  return -1;
}

// Tuples and lists are read in place; anything else is first drawn into a temporary list. out must
// have room for n items.
int py_unpack(Vm* vm, PyObj* seq, uint64_t n, PyObj** out) {
  if (seq->kind == T_TUPLE)
    return unpack_items(vm, AS_TUPLE(seq)->items, AS_TUPLE(seq)->len, n, out);
  if (seq->kind == T_LIST) return unpack_items(vm, AS_LIST(seq)->items, AS_LIST(seq)->len, n, out);
  PyObj* it = py_iter(vm, seq);
  if (!it) return -1;
  // Take at most one item more than wanted: that already decides "too many",
  // and an endless iterator cannot run the collection forever.
  PyObj* items = py_list(vm, 0, nullptr);
  // With n = 2 this stops at three items, and unpack_items then sees 3 > 2 and reports too many.
  while (AS_LIST(items)->len <= n) {
    PyObj* x = py_next(vm, it);
    if (!x) {
      // A null item means either the end or a failure, and only vm->exc tells them apart. At the
      // end the shorter list goes on to the length check.
      if (vm->exc) return -1;
      break;
    }
    list_append(vm, items, x);
  }
  return unpack_items(vm, AS_LIST(items)->items, AS_LIST(items)->len, n, out);
}

// Here self is the attribute name, not the receiver. The receiver is argv[0], and the lookup is
// made on it, so the actual argument decides which method runs. It is then dropped from the
// arguments: with argc 3, the method gets argv[1] and argv[2].
PyObj* unbound_call(Vm* vm, PyObj* self, int32_t argc, PyObj** argv, PyObj* kwargs) {
  if (argc < 1) return py_raise(vm, exc_TypeError, "unbound method needs an argument");
  PyObj* m = py_getattr(vm, argv[0], self);
  if (!m) return nullptr;
  return py_call(vm, m, argc - 1, argv + 1, kwargs);
}

// Both bounds are inclusive: with lo 1 and hi 2, one or two arguments pass. Equal bounds demand an
// exact number.
int py_argcheck(Vm* vm, const char* name, int32_t argc, int lo, int hi) {
  if (argc >= lo && argc <= hi) return 0;
  py_raise(vm, exc_TypeError, "%s() takes %d to %d arguments (%d given)", name, lo, hi, argc);
  return -1;
}

// An empty dict counts as no keywords, so a call that spreads an empty mapping is accepted.
int py_nokw(Vm* vm, const char* name, PyObj* kwargs) {
  if (!kwargs || kwargs->kind != T_DICT || AS_DICT(kwargs)->t.used == 0) return 0;
  py_raise(vm, exc_TypeError, "%s() takes no keyword arguments", name);
  return -1;
}
