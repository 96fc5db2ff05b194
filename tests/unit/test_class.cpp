// Classes, instances, C3 method resolution order, isinstance.
#include <vector>

#include "core_env.h"

// Builds a class from a braced list of bases by packing them into a tuple for py_class. The null
// last argument means no namespace is supplied. It returns whatever py_class returns, so the tests
// for rejected bases read a null result straight from here.
static PyObj* mk(Vm* vm, const char* name, std::vector<PyObj*> bases) {
  return py_class(vm, name, py_tuple(vm, bases.size(), bases.data()), nullptr);
}

// Flattens a resolution order into names so that a whole order can be compared in one expectation.
// The class must have been built successfully, because its mro is read without a null check. Two
// classes with the same name look alike in the result, so identity has to be checked separately.
static std::vector<std::string> mro_names(PyObj* cls) {
  std::vector<std::string> out;
  PyTuple* m = AS_TUPLE(AS_CLASS(cls)->mro);
  for (uint64_t i = 0; i < m->len; i++) out.push_back(str_of(AS_CLASS(m->items[i])->name));
  return out;
}

TEST(Class, C3Orders) {
  Vm* vm = core_vm();
  PyObj* P = mk(vm, "P", {cls_object});
  PyObj* Q = mk(vm, "Q", {P});
  PyObj* R = mk(vm, "R", {P});
  PyObj* S = mk(vm, "S", {Q, R});
  // The merge starts from [Q, P, object], [R, P, object] and [Q, R]. After Q is taken, P is held
  // back because it still sits behind R in the second list, so R comes next, then P and object.
  EXPECT_EQ(mro_names(S), (std::vector<std::string>{"S", "Q", "R", "P", "object"}));
  EXPECT_EQ(AS_TUPLE(AS_CLASS(S)->mro)->items[0], S);
  // Only the two direct bases are kept here, while the mro above holds five entries.
  EXPECT_EQ(AS_TUPLE(AS_CLASS(S)->bases)->len, 2u);

  // The classic diamond-with-extras example.
  PyObj* O = cls_object;
  PyObj* A = mk(vm, "A", {O});
  PyObj* B = mk(vm, "B", {O});
  PyObj* C = mk(vm, "C", {O});
  PyObj* D = mk(vm, "D", {O});
  PyObj* E = mk(vm, "E", {O});
  PyObj* K1 = mk(vm, "K1", {A, B, C});
  PyObj* K2 = mk(vm, "K2", {D, B, E});
  PyObj* K3 = mk(vm, "K3", {D, A});
  PyObj* Z = mk(vm, "Z", {K1, K2, K3});
  // After K1, A must wait because K3's order puts D before it, and D must wait because it sits
  // behind K3 itself. That lets K2 and K3 through first, then D, A, B, C and E.
  EXPECT_EQ(mro_names(Z), (std::vector<std::string>{"Z", "K1", "K2", "K3", "D", "A", "B", "C",
                                                    "E", "object"}));

  // Default bases: object alone; object itself has none.
  PyObj* plain = py_class(vm, "Plain", nullptr, nullptr);
  EXPECT_EQ(mro_names(plain), (std::vector<std::string>{"Plain", "object"}));
  EXPECT_EQ(AS_TUPLE(AS_CLASS(cls_object)->bases)->len, 0u);
  EXPECT_EQ(mro_names(cls_object), (std::vector<std::string>{"object"}));
  EXPECT_EQ(mro_names(cls_bool), (std::vector<std::string>{"bool", "int", "object"}));
}

TEST(Class, InconsistentOrderAndBadBases) {
  Vm* vm = core_vm();
  PyObj* A = mk(vm, "A", {cls_object});
  PyObj* B = mk(vm, "B", {cls_object});
  PyObj* X = mk(vm, "X", {A, B});
  PyObj* Y = mk(vm, "Y", {B, A});
  // X fixes A before B and Y fixes B before A. Once X and Y are taken, each remaining head also
  // sits in the tail of the other list, so no candidate is left and the merge fails.
  EXPECT_EQ(mk(vm, "Z", {X, Y}), nullptr);
  EXPECT_TRUE(pending_is(vm, exc_TypeError));
  EXPECT_EQ(pending_msg(vm), "Cannot create a consistent method resolution order");
  // The pending exception is cleared after each expected failure, so the next check can't pass on
  // a leftover error.
  vm->exc = nullptr;
  // With a repeated base the list of bases is [A, A], so A is both its head and in its tail and
  // can never be picked.
  EXPECT_EQ(mk(vm, "Dup", {A, A}), nullptr);
  EXPECT_EQ(pending_msg(vm), "Cannot create a consistent method resolution order");
  vm->exc = nullptr;
  // The bases ask for object before A, but A's own order ends in object, so neither can go first.
  EXPECT_EQ(mk(vm, "Late", {cls_object, A}), nullptr);
  vm->exc = nullptr;

  // A base that is not a class is refused before any merging.
  EXPECT_EQ(mk(vm, "Bad", {A, py_int(vm, 3)}), nullptr);
  EXPECT_TRUE(pending_is(vm, exc_TypeError));
  EXPECT_NE(pending_msg(vm).find("int"), std::string::npos);
  vm->exc = nullptr;
  // Bases must arrive as a tuple; even an empty list is a TypeError.
  EXPECT_EQ(py_class(vm, "Bad2", py_list(vm, 0, nullptr), nullptr), nullptr);
  EXPECT_TRUE(pending_is(vm, exc_TypeError));
  vm->exc = nullptr;
}

static const NativeType test_native = {"Thing", nullptr, nullptr};

TEST(Class, InstKindNativeAndDict) {
  Vm* vm = core_vm();
  EXPECT_EQ(AS_CLASS(cls_object)->inst_kind, T_INSTANCE);
  EXPECT_EQ(AS_CLASS(cls_dict)->inst_kind, T_DICT);
  PyObj* plain = py_class(vm, "Plain", nullptr, nullptr);
  // A plain class records -1, not the T_INSTANCE of its base object, so it doesn't count as having
  // a built-in kind when its subclasses choose theirs.
  EXPECT_EQ(AS_CLASS(plain)->inst_kind, -1);
  PyObj* md = mk(vm, "MyDict", {cls_dict});
  EXPECT_EQ(AS_CLASS(md)->inst_kind, T_DICT);
  PyObj* mix = mk(vm, "Mix", {plain, md, cls_list});
  EXPECT_EQ(AS_CLASS(mix)->inst_kind, T_DICT);  // first built-in kind wins
  EXPECT_EQ(AS_CLASS(mk(vm, "Sub", {md}))->inst_kind, T_DICT);

  PyObj* base = py_class(vm, "Thing", nullptr, nullptr);
  // The pointer is set before SubThing is created, since the subclass gets its own native field
  // filled from its bases at creation. Plain comes first among those bases with a null native,
  // which must not stop the search from reaching Thing.
  AS_CLASS(base)->native = &test_native;
  PyObj* sub = mk(vm, "SubThing", {plain, base});
  EXPECT_EQ(AS_CLASS(sub)->native, &test_native);
  EXPECT_EQ(AS_CLASS(plain)->native, nullptr);

  PyObj* ns = py_dict(vm);
  EXPECT_GE(dict_sets(vm, ns, "x", py_int(vm, 1)), 0);
  PyObj* c = py_class(vm, "WithNs", nullptr, ns);
  EXPECT_EQ(AS_CLASS(c)->dict, ns);  // the namespace itself, not a copy
  EXPECT_EQ(str_of(AS_CLASS(c)->name), "WithNs");

  PyObj* inst = py_inst(vm, c);
  EXPECT_EQ(inst->kind, T_INSTANCE);
  EXPECT_EQ(AS_INST(inst)->cls, c);
  // This one is an ASSERT because the next line dereferences the dict.
  ASSERT_NE(AS_INST(inst)->dict, nullptr);
  EXPECT_EQ(AS_INST(inst)->dict->kind, T_DICT);
  EXPECT_EQ(AS_INST(inst)->payload, nullptr);
  EXPECT_EQ(AS_INST(inst)->ref0, nullptr);
  EXPECT_EQ(AS_INST(inst)->ref3, nullptr);
}

TEST(Class, TypeOfEveryKind) {
  Vm* vm = core_vm();
  PyObj* plain = py_class(vm, "Plain", nullptr, nullptr);
  // Each row pairs an object with its expected class and type name; the name also labels a failed
  // class check. Rows made with py_alloc set no fields of their own, so their type has to follow
  // from the kind alone.
  struct Case {
    PyObj* obj;
    PyObj* cls;
    const char* name;
  } cases[] = {
      {py_None, cls_NoneType, "NoneType"},
      {py_True, cls_bool, "bool"},
      {py_int(vm, 1000), cls_int, "int"},
      {py_float(vm, 1.5), cls_float, "float"},
      {py_str(vm, "s"), cls_str, "str"},
      {py_bytesn(vm, "b", 1), cls_bytes, "bytes"},
      {py_tuple_new(vm, 0), cls_tuple, "tuple"},
      {py_list(vm, 0, nullptr), cls_list, "list"},
      {py_dict(vm), cls_dict, "dict"},
      {py_set(vm, T_SET), cls_set, "set"},
      {py_set(vm, T_FROZENSET), cls_frozenset, "frozenset"},
      {py_alloc(vm, T_FUNCTION, sizeof(PyFunction)), cls_function, "function"},
      {py_builtin(vm, "f", nullptr, nullptr), cls_builtin, "builtin_function_or_method"},
      {py_bound(vm, py_None, py_None), cls_builtin, "builtin_function_or_method"},
      {plain, cls_type, "type"},
      {py_inst(vm, plain), plain, "Plain"},
      {py_module(vm, "m"), cls_module, "module"},
      {py_alloc(vm, T_CELL, sizeof(PyCell)), cls_cell, "cell"},
      {py_alloc(vm, T_RANGE, sizeof(PyRange)), cls_range, "range"},
      {py_alloc(vm, T_ITER, sizeof(PyIter)), cls_iter, "iterator"},
      {py_alloc(vm, T_SLICE, sizeof(PySlice)), cls_slice, "slice"},
      {py_alloc(vm, T_PROPERTY, sizeof(PyProperty)), cls_property, "property"},
      {py_alloc(vm, T_STATICMETHOD, sizeof(PyWrap)), cls_staticmethod, "staticmethod"},
      {py_alloc(vm, T_CLASSMETHOD, sizeof(PyWrap)), cls_classmethod, "classmethod"},
      {py_alloc(vm, T_SUPER, sizeof(PySuper)), cls_super, "super"},
      {py_Ellipsis, cls_iter, "iterator"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(py_type(vm, c.obj), c.cls) << c.name;
    EXPECT_STREQ(py_typename(c.obj), c.name);
  }
  // No class is assigned to this instance, so the name falls back to "object".
  PyObj* orphan = py_alloc(vm, T_INSTANCE, sizeof(PyInstance));
  EXPECT_STREQ(py_typename(orphan), "object");
}

TEST(Class, IsinstanceAndIssubclass) {
  Vm* vm = core_vm();
  PyObj* inner[2] = {cls_float, cls_int};
  PyObj* outer[2] = {cls_str, py_tuple(vm, 2, inner)};
  // The spec is (str, (float, int)), so matching the integer 1 means descending into the inner
  // tuple and passing over float first.
  PyObj* spec = py_tuple(vm, 2, outer);
  EXPECT_EQ(py_isinstance(vm, py_True, cls_int), 1);
  EXPECT_EQ(py_isinstance(vm, py_True, cls_bool), 1);
  EXPECT_EQ(py_isinstance(vm, py_int(vm, 1), cls_bool), 0);
  EXPECT_EQ(py_isinstance(vm, py_int(vm, 1), spec), 1);
  EXPECT_EQ(py_isinstance(vm, py_None, spec), 0);
  EXPECT_EQ(py_isinstance(vm, py_None, cls_object), 1);
  // An empty tuple of classes matches nothing and gives 0, not the -1 used for errors.
  EXPECT_EQ(py_isinstance(vm, py_tuple_new(vm, 0), py_tuple_new(vm, 0)), 0);

  PyObj* P = py_class(vm, "P", nullptr, nullptr);
  PyObj* Q = mk(vm, "Q", {P});
  PyObj* q = py_inst(vm, Q);
  EXPECT_EQ(py_isinstance(vm, q, P), 1);
  EXPECT_EQ(py_isinstance(vm, q, cls_object), 1);
  EXPECT_EQ(py_isinstance(vm, py_inst(vm, P), Q), 0);
  EXPECT_EQ(py_isinstance(vm, Q, cls_type), 1);

  EXPECT_EQ(py_isinstance(vm, py_int(vm, 1), py_str(vm, "int")), -1);
  EXPECT_TRUE(pending_is(vm, exc_TypeError));
  EXPECT_EQ(pending_msg(vm), "isinstance() arg 2 must be a type or tuple of types");
  vm->exc = nullptr;
  // A bad item ends the search only when reached.
  PyObj* mixed[2] = {cls_int, py_None};
  EXPECT_EQ(py_isinstance(vm, py_int(vm, 1), py_tuple(vm, 2, mixed)), 1);
  // "x" is no int, so the search goes on to None and reports the error.
  EXPECT_EQ(py_isinstance(vm, py_str(vm, "x"), py_tuple(vm, 2, mixed)), -1);
  vm->exc = nullptr;

  // Deeply nested class tuples fail cleanly instead of exhausting the stack.
  PyObj* deep = cls_str;
  // Each pass wraps the previous value in a one-item tuple, giving 5000 levels around str.
  for (int i = 0; i < 5000; i++) deep = py_tuple(vm, 1, &deep);
  EXPECT_EQ(py_isinstance(vm, py_int(vm, 1), deep), -1);
  EXPECT_TRUE(pending_is(vm, exc_RecursionError));
  // Every level entered before the error must be left again, or the depth count would stay raised
  // for later calls.
  EXPECT_EQ(vm->depth, 0);
  vm->exc = nullptr;

  EXPECT_TRUE(py_issubclass(Q, P));
  EXPECT_TRUE(py_issubclass(Q, Q));
  EXPECT_TRUE(py_issubclass(Q, cls_object));
  EXPECT_FALSE(py_issubclass(P, Q));
  EXPECT_TRUE(py_issubclass(cls_bool, cls_int));
  // A first argument that isn't a class gives false.
  EXPECT_FALSE(py_issubclass(py_int(vm, 1), cls_int));
}

TEST(Class, AttributeLookupAlongMro) {
  Vm* vm = core_vm();
  PyObj* P = py_class(vm, "P", nullptr, nullptr);
  PyObj* Q = mk(vm, "Q", {P});
  PyObj* R = mk(vm, "R", {P});
  PyObj* S = mk(vm, "S", {Q, R});
  EXPECT_GE(dict_sets(vm, AS_CLASS(P)->dict, "f", py_int(vm, 1)), 0);
  EXPECT_GE(dict_sets(vm, AS_CLASS(R)->dict, "f", py_int(vm, 2)), 0);
  EXPECT_GE(dict_sets(vm, AS_CLASS(P)->dict, "g", py_int(vm, 3)), 0);
  // The order is S, Q, R, P, so the value 2 in R hides the 1 in P. Comparing pointers works
  // because py_int hands back the same object for equal small values.
  EXPECT_EQ(class_lookup_s(S, "f"), py_int(vm, 2));  // R precedes P
  EXPECT_EQ(class_lookup_s(S, "g"), py_int(vm, 3));
  EXPECT_EQ(class_lookup_s(S, "h"), nullptr);
  EXPECT_EQ(class_lookup_s(py_int(vm, 1), "f"), nullptr);
  // A non-interned equal string finds the same; a bytes key never matches.
  EXPECT_EQ(py_mro_lookup(S, py_str(vm, "f")), py_int(vm, 2));
  EXPECT_EQ(py_mro_lookup(S, py_intern(vm, "g")), py_int(vm, 3));
  EXPECT_EQ(py_mro_lookup(S, py_str(vm, "h")), nullptr);
  EXPECT_GE(dict_set(vm, AS_CLASS(Q)->dict, py_bytesn(vm, "k", 1), py_True), 0);
  EXPECT_EQ(class_lookup_s(S, "k"), nullptr);
  // Changes to a class dict are seen at once.
  EXPECT_GE(dict_sets(vm, AS_CLASS(S)->dict, "f", py_int(vm, 9)), 0);
  EXPECT_EQ(class_lookup_s(S, "f"), py_int(vm, 9));
  // The misses above return null without raising, so nothing may be pending at the end.
  EXPECT_EQ(vm->exc, nullptr);
}
