// Runtime initialisation and the native-function conventions.
#include <vector>

#include "core_env.h"

// Checks the state a VM has once it is set up: its tables, built-in classes, exception classes and
// cached small integers, then the helpers native functions rely on to wrap, bind, look up
// keywords, check arguments and unpack values. Each test gets its VM from core_vm() and mostly
// compares object pointers, so identity matters as well as equal content. Failing calls report
// through a return value of -1 or null and leave the exception in vm->exc. The tests set that
// field back to null before the next case, so each message belongs to the call just made.
TEST(Init, FreshVmState) {
  Vm* vm = core_vm();
  EXPECT_EQ(step_limit_get(vm), 0);
  EXPECT_EQ(vm->trace_mode, 0u);
  EXPECT_EQ(vm->gc_auto, 0u);
  EXPECT_EQ(vm->stack_base, 0u);
  for (PyObj* d : {vm->interned, vm->builtins, vm->modules}) {
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->kind, T_DICT);
  }
  ASSERT_NE(permroots, nullptr);
  EXPECT_EQ(permroots->kind, T_LIST);
  // The cache holds the integers -5 to 256 in order, with the value at index i being i - 5:
  // small_ints[0] is -5, small_ints[5] is 0 and small_ints[261] is 256.
  for (int i = 0; i < 262; i++) EXPECT_EQ(AS_INT(small_ints[i])->v, i - 5);
}

TEST(Init, BuiltinClasses) {
  Vm* vm = core_vm();
  // Each row ties a class global to its Python-visible name and the numeric kind its instances
  // carry. The kinds are written as plain numbers, so renumbering the kind constants makes this
  // table fail.
  struct Case {
    PyObj* cls;
    const char* name;
    int kind;
  } cases[] = {
      {cls_object, "object", 15},
      {cls_type, "type", 14},
      {cls_int, "int", 2},
      {cls_bool, "bool", 1},
      {cls_float, "float", 3},
      {cls_str, "str", 4},
      {cls_bytes, "bytes", 5},
      {cls_list, "list", 7},
      {cls_tuple, "tuple", 6},
      {cls_dict, "dict", 8},
      {cls_set, "set", 9},
      {cls_frozenset, "frozenset", 10},
      {cls_NoneType, "NoneType", 0},
      {cls_function, "function", 11},
      {cls_builtin, "builtin_function_or_method", 12},
      {cls_range, "range", 18},
      {cls_slice, "slice", 20},
      {cls_property, "property", 21},
      {cls_staticmethod, "staticmethod", 22},
      {cls_classmethod, "classmethod", 23},
      {cls_super, "super", 24},
      {cls_module, "module", 16},
      {cls_iter, "iterator", 19},
      {cls_cell, "cell", 17},
  };
  for (const Case& c : cases) {
    // This has to be a fatal check, because the lines below dereference the class.
    ASSERT_NE(c.cls, nullptr) << c.name;
    EXPECT_EQ(str_of(AS_CLASS(c.cls)->name), c.name);
    EXPECT_EQ(AS_CLASS(c.cls)->inst_kind, c.kind) << c.name;
    PyObj* bases = AS_CLASS(c.cls)->bases;
    // object is the root, and its bases are an empty tuple rather than null, so code walking bases
    // can read the length without a special case.
    if (c.cls == cls_object) {
      EXPECT_EQ(AS_TUPLE(bases)->len, 0u);
    } else {
      ASSERT_EQ(AS_TUPLE(bases)->len, 1u) << c.name;
      // bool is the one class here that derives from int; the others sit directly under object.
      EXPECT_EQ(AS_TUPLE(bases)->items[0], c.cls == cls_bool ? cls_int : cls_object) << c.name;
    }
  }
  // The instance kind comes from the argument and is not inherited: a class based on int can still
  // have range instances, while the subclass test follows the base.
  PyObj* made = mkbuiltin_class(vm, "thing", T_RANGE, cls_int);
  EXPECT_EQ(AS_CLASS(made)->inst_kind, T_RANGE);
  EXPECT_TRUE(py_issubclass(made, cls_int));
  // A null base makes a root class with an empty bases tuple.
  EXPECT_EQ(AS_TUPLE(AS_CLASS(mkbuiltin_class(vm, "root", 15, nullptr))->bases)->len, 0u);
}

TEST(Init, ExceptionHierarchy) {
  Vm* vm = core_vm();
  // The name column is the key looked up in builtins, not always the class's own name: IOError and
  // EnvironmentError are two more keys for the OSError class.
  struct Case {
    const char* name;
    PyObj* cls;
    PyObj* base;
  } cases[] = {
      {"BaseException", exc_BaseException, cls_object},
      {"Exception", exc_Exception, exc_BaseException},
      {"SystemExit", exc_SystemExit, exc_BaseException},
      {"KeyboardInterrupt", exc_KeyboardInterrupt, exc_BaseException},
      {"GeneratorExit", exc_GeneratorExit, exc_BaseException},
      {"TypeError", exc_TypeError, exc_Exception},
      {"ValueError", exc_ValueError, exc_Exception},
      {"LookupError", exc_LookupError, exc_Exception},
      {"KeyError", exc_KeyError, exc_LookupError},
      {"IndexError", exc_IndexError, exc_LookupError},
      {"AttributeError", exc_AttributeError, exc_Exception},
      {"NameError", exc_NameError, exc_Exception},
      {"UnboundLocalError", exc_UnboundLocalError, exc_NameError},
      {"ArithmeticError", exc_ArithmeticError, exc_Exception},
      {"ZeroDivisionError", exc_ZeroDivisionError, exc_ArithmeticError},
      {"OverflowError", exc_OverflowError, exc_ArithmeticError},
      {"RuntimeError", exc_RuntimeError, exc_Exception},
      {"RecursionError", exc_RecursionError, exc_RuntimeError},
      {"NotImplementedError", exc_NotImplementedError, exc_RuntimeError},
      {"StopIteration", exc_StopIteration, exc_Exception},
      {"ImportError", exc_ImportError, exc_Exception},
      {"ModuleNotFoundError", exc_ModuleNotFoundError, exc_ImportError},
      {"UnicodeError", exc_UnicodeError, exc_ValueError},
      {"UnicodeDecodeError", exc_UnicodeDecodeError, exc_UnicodeError},
      {"UnicodeEncodeError", exc_UnicodeEncodeError, exc_UnicodeError},
      {"OSError", exc_OSError, exc_Exception},
      {"IOError", exc_OSError, exc_Exception},
      {"EnvironmentError", exc_OSError, exc_Exception},
      {"FileNotFoundError", exc_FileNotFoundError, exc_OSError},
      {"PermissionError", exc_PermissionError, exc_OSError},
      {"TimeoutError", exc_TimeoutError, exc_OSError},
      {"ConnectionError", exc_ConnectionError, exc_OSError},
      {"AssertionError", exc_AssertionError, exc_Exception},
      {"MemoryError", exc_MemoryError, exc_Exception},
      {"EOFError", exc_EOFError, exc_Exception},
  };
  for (const Case& c : cases) {
    ASSERT_NE(c.cls, nullptr) << c.name;
    // The pointers must match, so that a script naming the exception and native code raising it
    // through the global mean the same class.
    EXPECT_EQ(dict_gets(vm, vm->builtins, c.name), c.cls) << c.name;
    PyObj* bases = AS_CLASS(c.cls)->bases;
    ASSERT_EQ(AS_TUPLE(bases)->len, 1u) << c.name;
    EXPECT_EQ(AS_TUPLE(bases)->items[0], c.base) << c.name;
    // Exception classes carry -1 here, where the built-in types above have a kind of their own.
    EXPECT_EQ(AS_CLASS(c.cls)->inst_kind, -1) << c.name;
  }
  EXPECT_EQ(exc_IOError, exc_OSError);
  EXPECT_EQ(str_of(AS_CLASS(exc_IOError)->name), "OSError");
  // This one needs two steps up the chain, from UnicodeDecodeError to UnicodeError to ValueError,
  // so checking direct bases alone would not pass.
  EXPECT_TRUE(py_issubclass(exc_UnicodeDecodeError, exc_ValueError));
  EXPECT_TRUE(py_issubclass(exc_RecursionError, exc_RuntimeError));
  EXPECT_TRUE(py_issubclass(exc_KeyError, exc_LookupError));
  // SystemExit hangs off BaseException directly, so a handler for Exception does not catch it.
  EXPECT_FALSE(py_issubclass(exc_SystemExit, exc_Exception));
}

TEST(Init, ExceptionClassesArePermanentRoots) {
  core_vm();
  PyList* roots = AS_LIST(permroots);
  for (PyObj* c : {exc_BaseException, exc_TypeError, exc_OSError, exc_EOFError}) {
    bool found = false;
    // Roots are compared by pointer, since an equal-looking copy would not keep this class alive.
    for (uint64_t i = 0; i < roots->len; i++) found |= roots->items[i] == c;
    EXPECT_TRUE(found) << str_of(AS_CLASS(c)->name);
  }
}

// Serves only as a function address with the native signature; the test below stores and compares
// it without calling it.
static PyObj* echo(Vm* vm, PyObj* self, int32_t argc, PyObj** argv, PyObj* kwargs) {
  return self;
}

TEST(Init, NativeObjects) {
  Vm* vm = core_vm();
  PyObj* datum = py_str(vm, "datum");
  PyObj* f = py_builtin(vm, "echo", echo, datum);
  EXPECT_EQ(f->kind, T_BUILTIN);
  EXPECT_STREQ(AS_BUILTIN(f)->name, "echo");
  EXPECT_EQ(AS_BUILTIN(f)->fn, echo);
  EXPECT_EQ(AS_BUILTIN(f)->self, datum);
  // The receiver comes before the function, and the bound method keeps both by identity.
  PyObj* m = py_bound(vm, py_True, f);
  EXPECT_EQ(m->kind, T_METHOD);
  EXPECT_EQ(AS_METHOD(m)->self, py_True);
  EXPECT_EQ(AS_METHOD(m)->func, f);
  PyObj* mod = py_module(vm, "game.extra");
  EXPECT_EQ(mod->kind, T_MODULE);
  EXPECT_EQ(str_of(AS_MODULE(mod)->name), "game.extra");
  // A new module's dict starts with a single entry, __name__, which is the same string object as
  // the module's name field.
  EXPECT_EQ(AS_DICT(AS_MODULE(mod)->dict)->t.used, 1u);
  EXPECT_EQ(dict_gets(vm, AS_MODULE(mod)->dict, "__name__"), AS_MODULE(mod)->name);
  EXPECT_EQ(dict_gets(vm, vm->modules, "game.extra"), nullptr);  // not registered
}

TEST(Init, KeywordLookup) {
  Vm* vm = core_vm();
  // Null stands for a call without keywords and must be accepted.
  EXPECT_EQ(kw_get(vm, nullptr, "start"), nullptr);
  PyObj* kw = py_dict(vm);
  // The key is a separate string object, so the lookup has to match by text and not by pointer
  // alone.
  EXPECT_GE(dict_set(vm, kw, py_str(vm, "start"), py_int(vm, 5)), 0);  // not interned
  uint64_t live = vm->live;
  // Comparing pointers works because 5 lies in the small integer cache, which also keeps this
  // py_int call from raising the live count.
  EXPECT_EQ(kw_get(vm, kw, "start"), py_int(vm, 5));
  EXPECT_EQ(kw_get(vm, kw, "stop"), nullptr);
  EXPECT_EQ(vm->live, live);  // allocates nothing
}

TEST(Init, ArgumentChecks) {
  Vm* vm = core_vm();
  // Both bounds are inclusive, and success leaves no exception pending.
  EXPECT_EQ(py_argcheck(vm, "f", 2, 1, 3), 0);
  EXPECT_EQ(vm->exc, nullptr);
  struct Case {
    int32_t argc;
    int lo, hi;
    const char* msg;
  } cases[] = {
      {0, 1, 3, "f() takes 1 to 3 arguments (0 given)"},
      {4, 1, 3, "f() takes 1 to 3 arguments (4 given)"},
      {2, 1, 1, "f() takes 1 to 1 arguments (2 given)"},
  };
  for (const Case& c : cases) {
    vm->exc = nullptr;
    EXPECT_EQ(py_argcheck(vm, "f", c.argc, c.lo, c.hi), -1);
    EXPECT_TRUE(pending_is(vm, exc_TypeError));
    EXPECT_EQ(pending_msg(vm), c.msg);
  }
  vm->exc = nullptr;
  EXPECT_EQ(py_nokw(vm, "g", nullptr), 0);
  // An empty dict counts as no keywords, just like null.
  EXPECT_EQ(py_nokw(vm, "g", py_dict(vm)), 0);
  PyObj* kw = py_dict(vm);
  EXPECT_GE(dict_sets(vm, kw, "x", py_None), 0);
  EXPECT_EQ(py_nokw(vm, "g", kw), -1);
  EXPECT_EQ(pending_msg(vm), "g() takes no keyword arguments");
  vm->exc = nullptr;
  // With argc 0 and a null argv, the count must be checked before the receiver is read from argv.
  EXPECT_EQ(unbound_call(vm, py_intern(vm, "join"), 0, nullptr, nullptr), nullptr);
  EXPECT_TRUE(pending_is(vm, exc_TypeError));
  EXPECT_EQ(pending_msg(vm), "unbound method needs an argument");
  vm->exc = nullptr;
}

TEST(Init, UnpackSequences) {
  Vm* vm = core_vm();
  PyObj* three[3] = {py_int(vm, 1), py_int(vm, 2), py_int(vm, 3)};
  PyObj* out[3] = {};
  EXPECT_EQ(py_unpack(vm, py_list(vm, 3, three), 3, out), 0);
  EXPECT_EQ(out[2], three[2]);
  EXPECT_EQ(py_unpack(vm, py_tuple(vm, 2, three), 2, out), 0);
  EXPECT_EQ(out[1], three[1]);
  // Zero targets match an empty sequence, so nothing is written to out.
  EXPECT_EQ(py_unpack(vm, py_tuple_new(vm, 0), 0, out), 0);
  struct Case {
    PyObj* seq;
    uint64_t n;
    // The message for too many values gives only the expected count, while the one for too few
    // also gives the number found.
    const char* msg;
  } cases[] = {
      {py_list(vm, 3, three), 2, "too many values to unpack (expected 2)"},
      {py_tuple(vm, 1, three), 2, "not enough values to unpack (expected 2, got 1)"},
      {py_list(vm, 0, nullptr), 1, "not enough values to unpack (expected 1, got 0)"},
  };
  for (const Case& c : cases) {
    vm->exc = nullptr;
    EXPECT_EQ(py_unpack(vm, c.seq, c.n, out), -1);
    EXPECT_TRUE(pending_is(vm, exc_ValueError));
    EXPECT_EQ(pending_msg(vm), c.msg);
  }
  vm->exc = nullptr;
}

TEST(Init, UnpackIterables) {
  Vm* vm = core_vm();
  PyObj* out[3] = {};
  // A string unpacks into one-character strings, so "ab" fills two slots.
  EXPECT_EQ(py_unpack(vm, py_str(vm, "ab"), 2, out), 0);
  EXPECT_EQ(str_of(out[0]), "a");
  EXPECT_EQ(str_of(out[1]), "b");
  EXPECT_EQ(py_unpack(vm, py_str(vm, "abc"), 2, out), -1);
  EXPECT_EQ(pending_msg(vm), "too many values to unpack (expected 2)");
  vm->exc = nullptr;
  // A practically endless iterable is not collected in full.
  PyObj* r = py_alloc(vm, T_RANGE, sizeof(PyRange));
  AS_RANGE(r)->start = 0;
  // With step 1 this range has INT64_MAX items, so the call can only finish in reasonable time by
  // giving up once a third item shows there are more than two.
  AS_RANGE(r)->stop = INT64_MAX;
  AS_RANGE(r)->step = 1;
  EXPECT_EQ(py_unpack(vm, r, 2, out), -1);
  EXPECT_EQ(pending_msg(vm), "too many values to unpack (expected 2)");
  vm->exc = nullptr;
  // A value that cannot be iterated raises TypeError, unlike a wrong item count, which raises
  // ValueError.
  EXPECT_EQ(py_unpack(vm, py_int(vm, 5), 2, out), -1);
  EXPECT_TRUE(pending_is(vm, exc_TypeError));
  vm->exc = nullptr;
}
