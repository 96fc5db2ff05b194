// Evaluator: malformed trees that the compiler never writes (each must fail
// with its "malformed script data" word, never crash), import-name
// validation, the call protocol's edge cases, _qm and the entry points used
// by the code-object module.
#define CORE_WITH_BUILTINS 1
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bundle/bundle.h"
#include "bundle_writer.h"
#include "core_env.h"
#include "eval/eval.h"

using namespace qmb;

namespace {

// Adds the script modules to the shared VM on the first call and returns it unchanged later. The
// flag makes sure that py_modules_init runs once per process, whichever test happens to come
// first.
Vm* vm_ready() {
  static bool modules = false;
  Vm* vm = core_vm();
  if (!modules) {
    py_modules_init(vm);
    modules = true;
  }
  return vm;
}

// ---------------------------------------------------------------------------
// Tree builders

Val nm(const std::string& id, int cls, int slot, uint32_t line = 1) {
  // cls selects how the name is resolved and slot is the index that goes with it. In the cases
  // below class 0 is a fast slot of the frame and class 1 a cell; a module body has neither, so
  // even slot 0 is out of range there.
  return node("Name", line, {str(id), integer(cls), integer(slot)});
}
// Wraps an expression as a statement, so that it can stand in a module body and be evaluated by
// the import.
Val expr(Val v) { return node("Expr", 1, {std::move(v)}); }
Val assign_to(Val target, Val value) { return node("Assign", 1, {list({std::move(target)}), std::move(value)}); }
Val callv(Val fn, std::vector<Val> args = {}, std::vector<Val> kws = {}) {
  return node("Call", 1, {std::move(fn), list(std::move(args)), list(std::move(kws))});
}
Val op(const char* name) { return str(name); }
Val num(int64_t v) { return constant(integer(v)); }
// Leaves both default lists empty, so each parameter given here is required. The names are plain
// values, which lets a case put an integer where a string belongs.
Val arguments(std::vector<Val> args, Val vararg = none()) {
  return node("arguments", 1, {list(), list(std::move(args)), std::move(vararg), list(), list(), none(), list()});
}
// The first field is the number of local slots and the five lists after it are empty. It is passed
// as a Val so that a case can give a count that is out of range.
Val scope(Val nlocals) { return node("Scope", 0, {std::move(nlocals), list(), list(), list(), list(), list()}); }
// n is used twice: as the function's own name string and as a Name node, through which later
// statements of the module find the function.
Val funcdef(const std::string& n, Val args, std::vector<Val> body, Val sc) {
  return node("FunctionDef", 1,
              {str(n), std::move(args), list(std::move(body)), list(), std::move(sc), name(n), none()});
}

// Loads a bundle holding one module with this body, registers it and
// imports the module. Bundles stay loaded: functions point into them.
struct Result {
  // When ok is true the strings are empty. A cls of "load" means that the loader refused the
  // bundle and nothing was run, so a case expecting RuntimeError also proves that its tree got
  // past the loader.
  bool ok;
  std::string cls;
  std::string msg;
};

Result run_body(std::vector<Val> body) {
  static int counter = 0;
  // Never destroyed: the trees live for the whole run (see load_nodes).
  static auto* keep = new std::vector<Bundle*>;
  Vm* vm = vm_ready();
  // A new name per call, so that a case cannot be handed the module of an earlier one.
  std::string mod = "case" + std::to_string(++counter);
  Writer w;
  w.put(bundle_root({file(mod, std::move(body))}));
  std::vector<uint8_t> bytes = w.finish();
  // The vector holds pointers, so when it grows the Bundle objects themselves do not move and
  // pointers into them stay valid.
  keep->push_back(new Bundle());
  char msg[256];
  if (bundle_load(vm, keep->back(), bytes.data(), bytes.size(), msg, sizeof msg) < 0)
    return {false, "load", msg};
  py_register_bundle_modules(vm, keep->back());
  // The import runs the module body. An error raised by a statement therefore shows up as a null
  // module with the exception pending.
  PyObj* m = py_import(vm, mod.c_str());
  Result r{m != nullptr, "", ""};
  if (!m) {
    // Null without a pending exception would break the call protocol; it is reported as "(none)"
    // so that the comparison in the test fails visibly.
    r.cls = vm->exc ? py_typename(vm->exc) : "(none)";
    r.msg = pending_msg(vm);
  }
  // The VM is shared, so the exception must not stay pending for the next case.
  vm->exc = nullptr;
  return r;
}

std::string malformed_msg(const char* word) { return std::string("malformed script data (") + word + ")"; }

// word is the part in brackets of the expected message: "binop" stands for "malformed script data
// (binop)".
struct MalformedCase {
  const char* what;
  std::vector<Val> body;
  const char* word;
};

// ---------------------------------------------------------------------------

TEST(EvalMalformed, TreesTheCompilerNeverWritesFailCleanly) {
  // Padded to nine fields so that the node has the size its kind asks for. The evaluator, not the
  // loader, then has to reject it as a statement.
  const Val rsay = pad(node("RSay", 1), 9);
  std::vector<Val> nine_items;
  // m is not defined anywhere. The expected error is about the number of items, so the count must
  // be checked before the first item is evaluated.
  for (int i = 0; i < 9; i++) nine_items.push_back(node("withitem", 1, {name("m"), none()}));
  // The trees have to load and fail while running. The cases with a broken function define f and
  // also call it, so a check is reached whether it happens at definition or at the call. The Try
  // case raises ValueError first, because the handler list matters only once there is an exception
  // to match. In "more parameters than slots" two parameters meet a frame with one slot.
  std::vector<MalformedCase> cases = {
      {"fast slot outside the frame", {expr(nm("x", 0, 0))}, "fast index"},
      {"negative fast slot", {assign_to(nm("x", 0, -1), num(1))}, "fast index"},
      {"cell outside the frame", {expr(nm("x", 1, 0))}, "cell index"},
      {"store to a missing cell", {assign_to(nm("x", 1, 3), num(1))}, "cell index"},
      {"delete a missing cell", {node("Delete", 1, {list({nm("x", 1, 0)})})}, "cell"},
      {"name id is not a string", {expr(node("Name", 1, {integer(4), integer(3), integer(0)}))}, "name"},
      {"story kind as a statement", {rsay}, "RSay"},
      {"expression kind as a statement", {num(1)}, "Constant"},
      {"statement kind as an expression", {expr(node("Pass", 1))}, "Pass"},
      {"non-node statement", {integer(7)}, "missing statement"},
      {"missing expression", {expr(none())}, "missing expression"},
      {"compare lists differ", {expr(node("Compare", 1, {num(1), list({op("Lt"), op("Lt")}), list({num(2)})}))}, "compare"},
      {"compare without ops", {expr(node("Compare", 1, {num(1), list(), list()}))}, "compare"},
      {"compare op not a string", {expr(node("Compare", 1, {num(1), list({integer(22)}), list({num(2)})}))}, "compare op"},
      {"compare op not a comparison", {expr(node("Compare", 1, {num(1), list({op("Add")}), list({num(2)})}))}, "compare op"},
      {"binop with a comparison op", {expr(node("BinOp", 1, {num(1), op("Eq"), num(2)}))}, "binop"},
      {"binop without op", {expr(node("BinOp", 1, {num(1), none(), num(2)}))}, "binop"},
      {"unary op not unary", {expr(node("UnaryOp", 1, {op("Add"), num(2)}))}, "unaryop"},
      {"augassign with a comparison", {node("AugAssign", 1, {name("x"), op("Lt"), num(1)})}, "augassign"},
      {"augassign to a constant", {node("AugAssign", 1, {num(1), op("Add"), num(1)})}, "augassign target"},
      {"handler not an ExceptHandler",
       {node("Try", 1, {list({node("Raise", 1, {name("ValueError"), none()})}), list({node("Pass", 1)}), list(), list()})},
       "handler"},
      {"nine with items", {node("With", 1, {list(nine_items), list({node("Pass", 1)})})}, "with items"},
      {"import alias without name", {node("Import", 1, {list({node("alias", 1, {none(), none(), name("x")})})})}, "import"},
      {"import entry not an alias", {node("Import", 1, {list({integer(1)})})}, "import"},
      {"class without a name", {node("ClassDef", 1, {none(), list(), list(), list(), list(), name("C")})}, "class name"},
      {"return in a class body",
       {node("ClassDef", 1, {str("C"), list(), list(), list({node("Return", 1, {none()})}), list(), name("C")})},
       "control flow in class body"},
      {"break in a class body",
       {node("ClassDef", 1, {str("C"), list(), list(), list({node("Break", 1)}), list(), name("C")})},
       "control flow in class body"},
      {"nlocals out of range",
       {funcdef("f", arguments({}), {}, scope(integer(100001))), expr(callv(name("f")))},
       "nlocals"},
      {"more parameters than slots",
       {funcdef("f", arguments({str("a"), str("b")}), {}, scope(integer(1))), expr(callv(name("f"), {num(1), num(2)}))},
       "parameter count"},
      {"parameter name not a string",
       {funcdef("f", arguments({integer(1)}), {}, scope(integer(1))), expr(callv(name("f"), {num(1)}))},
       "param"},
      {"vararg not a string",
       {funcdef("f", arguments({}, integer(3)), {}, scope(integer(1))), expr(callv(name("f")))},
       "param"},
      {"comprehension without generators",
       {expr(node("ListComp", 1, {list({num(1)}), list(), node("List", 1, {list()}), scope(integer(0))}))},
       "comprehension"},
      {"assign to a constant", {assign_to(num(1), num(2))}, "assignment target kind"},
      {"assign to nothing", {assign_to(none(), num(2))}, "assignment target"},
      {"delete a constant", {node("Delete", 1, {list({num(1)})})}, "del target kind"},
      {"delete nothing", {node("Delete", 1, {list({none()})})}, "del target"},
      {"keyword entry not a keyword", {expr(callv(name("len"), {}, {num(1)}))}, "keyword"},
      {"bytes value not a string", {expr(node("Bytes", 1, {integer(65)}))}, "bytes"},
      {"attribute name not a string", {expr(node("Attribute", 1, {name("len"), integer(1)}))}, "attribute"},
      {"element not a node", {expr(node("List", 1, {list({integer(1)})}))}, "element"},
      {"walrus target not a name", {expr(node("NamedExpr", 1, {num(1), num(2)}))}, "name"},
  };
  for (MalformedCase& c : cases) {
    // Moves the tree out of the table, which is why the loop takes c by non-const reference;
    // c.body must not be used after this.
    Result r = run_body(std::move(c.body));
    EXPECT_FALSE(r.ok) << c.what;
    EXPECT_EQ(r.cls, "RuntimeError") << c.what;
    EXPECT_EQ(r.msg, malformed_msg(c.word)) << c.what;
  }
}

TEST(EvalMalformed, RelativeImportsAreRejected) {
  // Three levels other than the integer 0: a number, True and a string. math itself is a proper
  // module name, so the level is what gets the import rejected.
  for (Val level : {integer(1), boolean(true), str("x")}) {
    Result r = run_body({node("ImportFrom", 1, {str("math"), list({node("alias", 1, {str("pi"), none(), name("pi")})}), level})});
    EXPECT_EQ(r.cls, "ImportError");
    EXPECT_EQ(r.msg, "relative imports are not supported");
  }
  // Here the level is 0 but the module name is absent, which is reported in the same words.
  Result none_module = run_body({node("ImportFrom", 1, {none(), list(), integer(0)})});
  EXPECT_EQ(none_module.msg, "relative imports are not supported");
}

TEST(EvalMalformed, WellFormedHandTreesRun) {
  // The cell classes accept True and 1, the fast class False and 0, and a
  // slot True counts as 1: a function with one parameter captured by a cell.
  Val sc = node("Scope", 0, {boolean(true), list(), list({str("a")}), list({integer(0)}), list(), list()});
  // Class True is read as 1, a cell, and slot False as 0, so this returns the captured parameter.
  Val body = node("Return", 1, {node("Name", 1, {str("a"), boolean(true), boolean(false)})});
  // The module checks itself: f(41) must give 41, or the Assert makes the import fail and r.ok
  // becomes false.
  Result r = run_body({funcdef("f", arguments({str("a")}), {body}, sc),
                       assign_to(name("out"), callv(name("f"), {num(41)})),
                       node("Assert", 1, {node("Compare", 1, {name("out"), list({op("Eq")}), list({num(41)})}), none()})});
  EXPECT_TRUE(r.ok) << r.cls << ": " << r.msg;
}

// ---------------------------------------------------------------------------

TEST(EvalImport, InvalidNamesAreRejectedBeforeAnyLookup) {
  Vm* vm = vm_ready();
  std::string long_name(101, 'a');
  // Covers an empty name, dots at the start, at the end and doubled, a hyphen, a space, a letter
  // outside ASCII and a name of 101 characters, one more than the limit. The message must repeat
  // the name in full, even the long one.
  for (const std::string& bad : {std::string(""), std::string(".math"), std::string("math."),
                                 std::string("a..b"), std::string("a-b"), std::string("a b"),
                                 std::string("caf\xc3\xa9"), long_name}) {
    EXPECT_EQ(py_import(vm, bad.c_str()), nullptr) << bad;
    EXPECT_TRUE(pending_is(vm, exc_ModuleNotFoundError)) << bad;
    EXPECT_EQ(pending_msg(vm), "No module named '" + bad + "'");
    vm->exc = nullptr;
  }
  // The longest valid name is looked up (and simply not found).
  std::string longest(100, 'b');
  EXPECT_EQ(py_import(vm, longest.c_str()), nullptr);
  EXPECT_EQ(pending_msg(vm), "No module named '" + longest + "'");
  vm->exc = nullptr;
}

TEST(EvalImport, ReRegisteringReplacesTheIndex) {
  Vm* vm = vm_ready();
  // Static, because the VM and py_bundle still refer to the registered bundle after the test has
  // returned.
  static Bundle a, b;
  char msg[256];
  Writer wa;
  // shared_name sets v to 1 here and to 2 in the other bundle, so the value tells which of the two
  // was imported. It is not imported before the second registration, so an already loaded module
  // cannot blur the result.
  wa.put(bundle_root({file("only_in_a", {}), file("shared_name", {assign_to(name("v"), num(1))})}));
  auto ba = wa.finish();
  ASSERT_EQ(bundle_load(vm, &a, ba.data(), ba.size(), msg, sizeof msg), 0) << msg;
  Writer wb;
  wb.put(bundle_root({file("shared_name", {assign_to(name("v"), num(2))})}));
  auto bb = wb.finish();
  ASSERT_EQ(bundle_load(vm, &b, bb.data(), bb.size(), msg, sizeof msg), 0) << msg;

  py_register_bundle_modules(vm, &a);
  py_register_bundle_modules(vm, &b);
  EXPECT_EQ(py_bundle, &b);
  // The second registration replaces the first instead of adding to it, so a module found in the
  // old bundle alone is gone.
  EXPECT_EQ(py_import(vm, "only_in_a"), nullptr);
  EXPECT_TRUE(pending_is(vm, exc_ModuleNotFoundError));
  vm->exc = nullptr;
  PyObj* m = py_import(vm, "shared_name");
  ASSERT_NE(m, nullptr);
  PyObj* v = dict_gets(vm, AS_MODULE(m)->dict, "v");
  ASSERT_TRUE(v && v->kind == T_INT);
  EXPECT_EQ(AS_INT(v)->v, 2);
  // An imported module gets the VM's builtins dict itself under __builtins__, not a copy.
  EXPECT_EQ(dict_gets(vm, AS_MODULE(m)->dict, "__builtins__"), vm->builtins);
}

// ---------------------------------------------------------------------------

PyObj* native_null(Vm*, PyObj*, int32_t, PyObj**, PyObj*) { return nullptr; }

// Packs two facts into one int: 1000 is added when a keyword dict arrived, and the rest is the
// argument count. So 1000 means keywords and no positional arguments, and 2 means two arguments
// without keywords.
PyObj* native_kwargs_seen(Vm* vm, PyObj*, int32_t argc, PyObj**, PyObj* kwargs) {
  return py_int(vm, kwargs ? 1000 + argc : argc);
}

PyObj* native_fail(Vm* vm, PyObj*, int32_t, PyObj**, PyObj*) {
  return py_raise(vm, exc_ValueError, "native failure");
}

// Returns argc if the order is right, otherwise minus the index of the first wrong argument. With
// 20 arguments and the bound object argc is 21, and argv[20] must hold 19.
PyObj* native_count_args(Vm* vm, PyObj* self, int32_t argc, PyObj** argv, PyObj*) {
  // argv[0] is the bound object; the rest must be 0..argc-2 in order.
  for (int32_t i = 1; i < argc; i++)
    if (!is_int(argv[i]) || AS_INT(argv[i])->v != i - 1) return py_int(vm, -i);
  return py_int(vm, argc);
}

TEST(EvalCall, NativeConventions) {
  Vm* vm = vm_ready();
  PyObj* fnull = py_builtin(vm, "null", native_null, nullptr);
  EXPECT_EQ(py_call(vm, fnull, 0, nullptr, nullptr), py_None);

  PyObj* seen = py_builtin(vm, "seen", native_kwargs_seen, nullptr);
  PyObj* empty = py_dict(vm);
  PyObj* r = py_call(vm, seen, 0, nullptr, empty);
  ASSERT_TRUE(is_int(r));
  EXPECT_EQ(AS_INT(r)->v, 0) << "an empty keyword dict must arrive as null";
  PyObj* kw = py_dict(vm);
  EXPECT_GE(dict_sets(vm, kw, "k", py_None), 0);
  EXPECT_EQ(AS_INT(py_call(vm, seen, 0, nullptr, kw))->v, 1000);

  PyObj* fail = py_builtin(vm, "fail", native_fail, nullptr);
  // A failing call has to give back the nesting level it took, or repeated errors would use up the
  // recursion limit.
  int32_t before = vm->depth;
  EXPECT_EQ(py_call(vm, fail, 0, nullptr, nullptr), nullptr);
  EXPECT_EQ(vm->depth, before);
  EXPECT_EQ(pending_msg(vm), "native failure");
  vm->exc = nullptr;

  // Sets the depth by hand to test the limit without real recursion: a call at 901 is refused and
  // one at 900 still goes through. The refused call must leave the counter as it found it.
  vm->depth = 901;
  EXPECT_EQ(py_call(vm, fnull, 0, nullptr, nullptr), nullptr);
  EXPECT_TRUE(pending_is(vm, exc_RecursionError));
  EXPECT_EQ(pending_msg(vm), MSG_RECURSION);
  EXPECT_EQ(vm->depth, 901);
  vm->exc = nullptr;
  vm->depth = 900;
  EXPECT_EQ(py_call(vm, fnull, 0, nullptr, nullptr), py_None);
  // Back to zero, since the VM is shared and the EvalEntry tests expect a depth of 0.
  vm->depth = 0;

  // Bound methods prepend their object; 20 arguments take the heap path.
  PyObj* counter = py_builtin(vm, "count", native_count_args, nullptr);
  PyObj* bound = py_bound(vm, py_None, counter);
  // With 0 the bound object arrives alone; 15 makes 16 arguments once it is prepended.
  for (int32_t n : {0, 15, 20}) {
    std::vector<PyObj*> args;
    for (int32_t i = 0; i < n; i++) args.push_back(py_int(vm, i));
    PyObj* res = py_call(vm, bound, n, args.data(), nullptr);
    ASSERT_TRUE(is_int(res));
    // One more than n because of the bound object. A negative value would name the position that
    // was wrong.
    EXPECT_EQ(AS_INT(res)->v, n + 1);
  }
}

TEST(EvalCall, NotCallableAndWrappers) {
  Vm* vm = vm_ready();
  struct Case {
    PyObj* callee;
    const char* type;
  };
  // Wraps a working builtin, so the refusal is due to the wrapper type and not to what is inside
  // it.
  PyObj* cm = py_alloc(vm, T_CLASSMETHOD, sizeof(PyWrap));
  AS_WRAP(cm)->func = py_builtin(vm, "null", native_null, nullptr);
  for (Case c : {Case{py_int(vm, 3), "int"}, Case{py_None, "NoneType"}, Case{cm, "classmethod"},
                 Case{py_module(vm, "mod"), "module"}}) {
    EXPECT_EQ(py_call(vm, c.callee, 0, nullptr, nullptr), nullptr);
    EXPECT_EQ(pending_msg(vm), std::string("'") + c.type + "' object is not callable");
    vm->exc = nullptr;
  }
  PyObj* sm = py_alloc(vm, T_STATICMETHOD, sizeof(PyWrap));
  PyObj* inner = py_alloc(vm, T_STATICMETHOD, sizeof(PyWrap));
  AS_WRAP(inner)->func = py_builtin(vm, "seen", native_kwargs_seen, nullptr);
  // A static method inside a static method: the call has to unwrap until it reaches the builtin.
  // Nothing is prepended on the way, so the count stays 2.
  AS_WRAP(sm)->func = inner;
  PyObj* args[2] = {py_None, py_None};
  PyObj* r = py_call(vm, sm, 2, args, nullptr);
  ASSERT_TRUE(is_int(r));
  EXPECT_EQ(AS_INT(r)->v, 2);
}

TEST(EvalCall, ClassWithoutInitTakesNoArguments) {
  Vm* vm = vm_ready();
  // Outside object's hierarchy there is no __new__ and no __init__.
  PyObj* bare = py_class(vm, "Bare", py_tuple_new(vm, 0), nullptr);
  PyObj* arg = py_int(vm, 1);
  // Without an __init__ to receive it, an argument is an error; with no arguments the same class
  // gives a plain instance below.
  EXPECT_EQ(py_call(vm, bare, 1, &arg, nullptr), nullptr);
  EXPECT_EQ(pending_msg(vm), "Bare() takes no arguments");
  vm->exc = nullptr;
  PyObj* inst = py_call(vm, bare, 0, nullptr, nullptr);
  ASSERT_TRUE(inst && inst->kind == T_INSTANCE);
  EXPECT_EQ(AS_INST(inst)->cls, bare);
  // Exceptions without an __init__ of their own keep their arguments.
  PyObj* e = py_call(vm, exc_ValueError, 1, &arg, nullptr);
  ASSERT_TRUE(e && e->kind == T_INSTANCE);
  PyObj* a = dict_gets(vm, AS_INST(e)->dict, "args");
  ASSERT_TRUE(a && a->kind == T_TUPLE && AS_TUPLE(a)->len == 1);
  // args must hold the passed object itself, in a tuple of one.
  EXPECT_EQ(AS_TUPLE(a)->items[0], arg);
}

// ---------------------------------------------------------------------------

PyObj* qm(const char* fn) {
  // Reads the module table directly instead of importing, so it returns null if _qm is not
  // registered or has no such member.
  Vm* vm = vm_ready();
  PyObj* mod = dict_gets(vm, vm->modules, "_qm");
  return mod ? dict_gets(vm, AS_MODULE(mod)->dict, fn) : nullptr;
}

TEST(EvalQm, PrivateModuleFunctions) {
  Vm* vm = vm_ready();
  ASSERT_NE(qm("defaultdict"), nullptr);
  EXPECT_NE(qm("lift"), nullptr) << "code-object members join _qm";
  PyObj* alias = dict_gets(vm, vm->builtins, "_qm_defaultdict");
  ASSERT_TRUE(alias && alias->kind == T_BUILTIN);
  // The alias in the builtins keeps the plain function name, which is also the name that the
  // argument errors print.
  EXPECT_STREQ(AS_BUILTIN(alias)->name, "defaultdict");

  EXPECT_EQ(py_call(vm, qm("defaultdict"), 0, nullptr, nullptr), nullptr);
  EXPECT_EQ(pending_msg(vm), "defaultdict() takes 1 to 2 arguments (0 given)");
  vm->exc = nullptr;

  PyObj* src = py_dict(vm);
  EXPECT_GE(dict_sets(vm, src, "a", py_int(vm, 1)), 0);
  // Like defaultdict(list, {"a": 1}) in a script. The result must be a new dict with the one entry
  // copied and the list class as its factory.
  PyObj* args[2] = {cls_list, src};
  PyObj* d = py_call(vm, qm("defaultdict"), 2, args, nullptr);
  ASSERT_TRUE(d && d->kind == T_DICT);
  EXPECT_NE(d, src);
  EXPECT_EQ(AS_DICT(d)->t.default_factory, cls_list);
  EXPECT_EQ(AS_DICT(d)->t.used, 1u);
  PyObj* none_factory[1] = {py_None};
  PyObj* plain = py_call(vm, qm("defaultdict"), 1, none_factory, nullptr);
  ASSERT_TRUE(plain && plain->kind == T_DICT);
  // None as the factory is stored as null, so the dict behaves as one without a default.
  EXPECT_EQ(AS_DICT(plain)->t.default_factory, nullptr);

  // This path is present on ordinary Unix systems, so False shows that the answer does not come
  // from the real file system.
  PyObj* path = py_str(vm, "/etc/passwd");
  EXPECT_EQ(py_call(vm, qm("exists"), 1, &path, nullptr), py_False);
  EXPECT_EQ(py_call(vm, qm("exists"), 0, nullptr, nullptr), nullptr);
  EXPECT_EQ(pending_msg(vm), "exists() takes 1 to 1 arguments (0 given)");
  vm->exc = nullptr;
  EXPECT_EQ(py_call(vm, qm("denied"), 1, &path, nullptr), nullptr);
  EXPECT_TRUE(pending_is(vm, exc_PermissionError));
  EXPECT_EQ(pending_msg(vm), "file system access is not available");
  vm->exc = nullptr;
}

// ---------------------------------------------------------------------------

// Loads a bundle whose first file body holds the given nodes and returns
// that body list, for the entry points that run single nodes.
const BundleVal* load_nodes(std::vector<Val> nodes) {
  // Never destroyed: the trees live for the whole run, as in the player, and
  // stay reachable so that leak checks do not report them.
  static auto* keep = new std::vector<Bundle*>;
  // Unlike run_body this neither registers nor imports the module, so loading runs nothing. The
  // nodes may therefore be bare expressions or parameter lists that could not stand as statements.
  Vm* vm = vm_ready();
  Writer w;
  w.put(bundle_root({file("nodes", std::move(nodes))}));
  std::vector<uint8_t> bytes = w.finish();
  keep->push_back(new Bundle());
  char msg[256];
  EXPECT_EQ(bundle_load(vm, keep->back(), bytes.data(), bytes.size(), msg, sizeof msg), 0) << msg;
  // Field 2 of the bundle node is the list of files and field 1 of a file is its body. The
  // returned list points into the kept bundle, so it stays valid for later calls.
  Node* file_node = node_field(keep->back()->body.node, 2)->list.items[0].node;
  return node_field(file_node, 1);
}

TEST(EvalEntry, ConstantsAreMadeOnceAndShared) {
  Vm* vm = vm_ready();
  // Takes a float and a list constant. For the list, sharing means that a script changing it would
  // see the change at the next evaluation.
  const BundleVal* body = load_nodes({constant(real(2.5)), constant(list({integer(1)}))});
  PyObj* g = py_dict(vm);
  for (uint32_t i = 0; i < 2; i++) {
    Node* n = body->list.items[i].node;
    PyObj* first = py_eval(vm, n, g, g);
    ASSERT_NE(first, nullptr);
    // Pointer equality: the second evaluation must hand back the object made by the first.
    EXPECT_EQ(py_eval(vm, n, g, g), first);
    EXPECT_EQ(vm->depth, 0);
    // An entry point called from C++ must unwind fully and leave neither a frame nor a nesting
    // level behind.
    EXPECT_EQ(vm->frame, nullptr);
  }
}

TEST(EvalEntry, BytesLiteralsKeepTheLowByteOfEachCodePoint) {
  Vm* vm = vm_ready();
  // U+0141 keeps 0x41; U+00FF is 0xFF; NUL stays.
  const BundleVal* body = load_nodes({node("Bytes", 1, {str("\xc5\x81\xc3\xbf")}),
                                      node("Bytes", 1, {str(std::string("a\0b", 3))})});
  PyObj* g = py_dict(vm);
  PyObj* b = py_eval(vm, body->list.items[0].node, g, g);
  ASSERT_TRUE(b && b->kind == T_BYTES);
  EXPECT_EQ(std::string(str_data(b), str_len(b)), "A\xff");
  EXPECT_EQ(py_eval(vm, body->list.items[0].node, g, g), b);
  // The length of 3 is given explicitly on both sides, because a C string would end at the NUL
  // after "a".
  PyObj* z = py_eval(vm, body->list.items[1].node, g, g);
  ASSERT_TRUE(z && z->kind == T_BYTES);
  EXPECT_EQ(std::string(str_data(z), str_len(z)), std::string("a\0b", 3));
}

TEST(EvalEntry, CallArgsAndBindParams) {
  Vm* vm = vm_ready();
  PyObj *kw, *args;
  // A null node stands for a call without arguments. Both outputs are still set, to an empty tuple
  // and a dict, so callers need no null checks after success.
  ASSERT_NE(py_eval_call_args(vm, nullptr, py_dict(vm), nullptr, &kw, &args), nullptr);
  EXPECT_EQ(args->kind, T_TUPLE);
  EXPECT_EQ(AS_TUPLE(args)->len, 0u);
  ASSERT_TRUE(kw && kw->kind == T_DICT);

  // The call f(1, *[2, 3], k=4). f is not defined in g, so only the arguments may be evaluated.
  Val call = callv(name("f"), {num(1), node("Starred", 1, {node("List", 1, {list({num(2), num(3)})})})},
                   {node("keyword", 1, {str("k"), num(4)})});
  // The parameters (p, /, q=20, *rest, k=dflt). The single positional default belongs to the last
  // positional parameter, q, and the default of k is a name that is looked up when binding.
  Val params = node("arguments", 1,
                    {list({str("p")}), list({str("q")}), str("rest"), list({str("k")}),
                     list({node("Name", 1, {str("dflt"), integer(3), integer(0)})}), none(),
                     list({num(20)})});
  const BundleVal* body = load_nodes({call, params});
  PyObj* g = py_dict(vm);
  EXPECT_GE(dict_sets(vm, g, "dflt", py_int(vm, 99)), 0);
  ASSERT_NE(py_eval_call_args(vm, body->list.items[0].node, g, g, &kw, &args), nullptr);
  // The starred list is spread out: 1 plus two items makes three, with 3 at index 2.
  ASSERT_EQ(AS_TUPLE(args)->len, 3u);
  EXPECT_EQ(AS_INT(AS_TUPLE(args)->items[2])->v, 3);
  EXPECT_EQ(AS_INT(dict_gets(vm, kw, "k"))->v, 4);

  Node* arg_node = body->list.items[1].node;
  PyObj* one = py_int(vm, 1);
  // One argument fills p, and the other three come from defaults: q is 20, rest is an empty tuple
  // and k takes 99 from g.
  PyObj* d = py_bind_params(vm, arg_node, g, g, 1, &one, nullptr);
  ASSERT_TRUE(d && d->kind == T_DICT) << pending_msg(vm);
  EXPECT_EQ(AS_INT(dict_gets(vm, d, "p"))->v, 1);
  EXPECT_EQ(AS_INT(dict_gets(vm, d, "q"))->v, 20);
  EXPECT_EQ(AS_TUPLE(dict_gets(vm, d, "rest"))->len, 0u);
  EXPECT_EQ(AS_INT(dict_gets(vm, d, "k"))->v, 99);
  // Exactly the four parameters may be in the dict; no helper entries are allowed to remain.
  EXPECT_EQ(AS_DICT(d)->t.used, 4u);

  EXPECT_EQ(py_bind_params(vm, arg_node, g, g, 0, nullptr, nullptr), nullptr);
  // The message calls the function "label", since a bare parameter list has no function name of
  // its own.
  EXPECT_EQ(pending_msg(vm), "label() missing required argument: 'p'");
  vm->exc = nullptr;
}

TEST(EvalLoops, AllocatingLoopsCollectAtTurnBoundaries) {
  Vm* vm = vm_ready();
  volatile int marker = 0;
  // Gives the collector an upper end for its scan of the C++ stack. The address of a local in this
  // function covers the frames of the calls made from here.
  vm->stack_base = reinterpret_cast<uintptr_t>(&marker);
  vm->gc_auto = 1;
  // With a threshold of 0 a collection is due as soon as the loop offers the chance, so the test
  // does not depend on how much memory the objects take.
  vm->gc_threshold = 0;
  uint64_t before = vm->collections;
  // for i in range(1100000): keep = [i]
  Val loop = node("For", 1, {name("i"), callv(name("range"), {num(1100000)}),
                             list({assign_to(name("keep"), node("List", 2, {list({name("i")})}))}), list()});
  Result r = run_body({loop});
  // Automatic collection is switched off again, and the stack base cleared, because marker ceases
  // to exist when this function returns and later tests use the same VM.
  vm->gc_auto = 0;
  vm->stack_base = 0;
  EXPECT_TRUE(r.ok) << r.cls << ": " << r.msg;
  EXPECT_GT(vm->collections, before);
}

}  // namespace
