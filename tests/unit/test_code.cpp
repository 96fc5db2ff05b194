// Code-object module: lifting story data into script classes and Code
// objects, the argument checks of every function, and running fragments
// through the evaluator (suite CodeRun, which needs the evaluator linked).
#include <cstring>
#include <string>
#include <vector>

#include "bundle/bundle.h"
#include "bundle_writer.h"
#include "core_env.h"
#include "eval/eval.h"

using namespace qmb;

// Set by module registration in the player; tests point it at their own
// bundle. Weak, so the evaluator's own definition wins once it is linked.
__attribute__((weak)) Bundle* py_bundle = nullptr;

namespace {

// The result of nk_lookup goes straight into the kinds table as an index, so k must be the name of
// a real node kind. classes_for uses the count to give a class as many _fields as lift expects for
// that kind.
int kinds_nfields(const char* k) { return kinds[nk_lookup(k)].nfields; }

// Builds the _qm module on first use and hands out the same object afterwards. The static pointer
// is a plain C++ variable, so the module is rooted before py_host_init allocates more objects into
// it.
PyObj* qm_module() {
  static PyObj* mod = nullptr;
  Vm* vm = core_vm();
  if (!mod) {
    mod = py_module(vm, "_qm");
    py_root(vm, mod);
    py_host_init(vm, mod);
  }
  return mod;
}

// Runs the builtin's C function directly instead of going through py_call, so a null result
// reaches the test as null and a kwargs dict arrives exactly as given. An unknown fn records a
// test failure and also returns null, which then looks like a raised exception to the caller.
PyObj* call(const char* fn, std::vector<PyObj*> args, PyObj* kwargs = nullptr) {
  Vm* vm = core_vm();
  PyObj* f = dict_gets(vm, AS_MODULE(qm_module())->dict, fn);
  EXPECT_NE(f, nullptr) << fn;
  if (!f) return nullptr;
  return AS_BUILTIN(f)->fn(vm, AS_BUILTIN(f)->self, static_cast<int32_t>(args.size()), args.data(),
                           kwargs);
}

// Takes __repr__ from the class dict and passes obj as its single argument, so a test can hand it
// something that is not a Code. On failure the message comes back as "<error: ...>" and the
// exception stays pending; the caller has to clear it.
std::string repr_of(PyObj* obj) {
  Vm* vm = core_vm();
  PyObj* r = dict_gets(vm, AS_CLASS(cls_code)->dict, "__repr__");
  PyObj* s = AS_BUILTIN(r)->fn(vm, nullptr, 1, &obj, nullptr);
  return s ? str_of(s) : "<error: " + pending_msg(vm) + ">";
}

// Looks in the instance's own dict and not in its class, so a null result means that lift did not
// set the attribute. inst must be an instance.
PyObj* attr(PyObj* inst, const char* name) {
  return dict_gets(core_vm(), AS_INST(inst)->dict, name);
}

// Interned strings with equal text are one object, which is why the lift test can compare a field
// with S("e") by pointer.
PyObj* S(const char* text) { return py_intern(core_vm(), text); }

// Keeps the order of names, because lift matches the entries of _fields to a node's fields by
// position.
PyObj* fields_tuple(const std::vector<const char*>& names) {
  Vm* vm = core_vm();
  PyObj* t = py_tuple_new(vm, names.size());
  for (size_t i = 0; i < names.size(); i++) AS_TUPLE(t)->items[i] = S(names[i]);
  return t;
}

// A script-side class for a story kind, with its _fields.
PyObj* story_class(const char* kind, PyObj* fields) {
  // fields is stored as it comes, without a check of its type or length. LiftErrors depends on
  // this to build classes whose _fields is a list, is too short or holds an int.
  Vm* vm = core_vm();
  PyObj* d = py_dict(vm);
  EXPECT_GE(dict_sets(vm, d, "_fields", fields), 0);
  return py_class(vm, kind, nullptr, d);
}

// n may be 0 to 10, the size of the static array; a larger value would read past its end. The
// returned pointers refer to string literals, so they stay valid after the vector is gone.
std::vector<const char*> generic_fields(int n) {
  static const char* names[] = {"f0", "f1", "f2", "f3", "f4", "f5", "f6", "f7", "f8", "f9"};
  return std::vector<const char*>(names, names + n);
}

PyObj* classes_for(const std::vector<const char*>& kinds) {
  Vm* vm = core_vm();
  PyObj* d = py_dict(vm);
  // The loop below allocates a tuple, a dict and a class per kind while a local pointer is the
  // sole C++ reference to d, so it is rooted first.
  py_root(vm, d);
  for (const char* k : kinds) {
    std::vector<const char*> f = generic_fields(kinds_nfields(k));
    // Replaces the generic names with readable ones without changing the count: two for File, nine
    // for RSay. If a kind gains a field, its list here must grow too, or lift refuses the class
    // with "must be a N-tuple".
    if (!strcmp(k, "File")) f = {"module", "body"};
    if (!strcmp(k, "RSay")) f = {"who", "what", "cond", "f3", "f4", "f5", "f6", "f7", "f8"};
    EXPECT_GE(dict_sets(vm, d, k, story_class(k, fields_tuple(f))), 0);
  }
  return d;
}

// Loads a tree as the current bundle for the lifetime of the object.
struct Story {
  Bundle b{};
  // bytes is gone once the constructor returns, while b is used until the destructor, so this
  // relies on the loader keeping no pointers into the buffer. Setting py_bundle is what makes the
  // tree visible to lift.
  explicit Story(const Val& root) {
    char msg[200];
    std::vector<uint8_t> bytes = encode(root);
    EXPECT_EQ(bundle_load(core_vm(), &b, bytes.data(), bytes.size(), msg, sizeof msg), 0) << msg;
    py_bundle = &b;
    qm_module();
  }
  // The global is cleared before the bundle is freed, so it does not point at released memory. It
  // is reset to null and not to an earlier value, so two Story objects must not be alive at the
  // same time.
  ~Story() {
    py_bundle = nullptr;
    bundle_free(&b);
  }
};

// The tree for x < 3: a left operand, then operators and right operands as two lists of equal
// length. With x = 1 it gives True, with x = 7 False, which the CodeRun tests use.
Val cmp_x_lt_3(uint32_t line) {
  return node("Compare", line, {name("x"), list({str("Lt")}), list({constant(integer(3))})});
}
Val assign_to(const char* target, int64_t v, uint32_t line) {
  return node("Assign", line, {list({name(target)}), constant(integer(v))});
}
// The nine values stand in the order of the RSay names in classes_for: who, what, cond and six
// unused ones. cond is either an expression node, which lift turns into a Code, or none().
Val say(uint32_t line, Val cond) {
  return node("RSay", line, {str("e"), str("Hello"), std::move(cond), none(), none(), none(), none(),
                             none(), none()});
}

// data0: a File with a say line, a python block and a single If, then an
// Init that names its own file. data1: fragments lifted outside any file.
Val sample_story() {
  Val file0 = file("story.main",
                   {say(10, cmp_x_lt_3(10)),
                    node("RPython", 11, {list({assign_to("y", 4, 11), assign_to("z", 5, 12)}), none(), none()}),
                    node("RPython", 13,
                         {node("If", 13, {cmp_x_lt_3(13), list({assign_to("w", 1, 14)}), list()}), none(),
                          none()})},
                   1);
  // The fields get the generic names f0 to f2: the number 0, the file name and the nested body.
  // The name in f1 is the one the nested RPass must report.
  Val init = node("Init", 2, {integer(0), str("init.rpy"), list({node("RPass", 3)})});
  // The parameter list (a, b=5). There are two names and one default, and defaults belong to the
  // last parameters, so a stays required and b gets 5.
  Val args = node("arguments", 20, {list(), list({str("a"), str("b")}), none(), list(), list(), none(),
                                    list({constant(integer(5))})});
  // The call f(1, k=2). Nothing in these tests defines f, so taking the arguments from this node
  // works only as long as the callee itself is not evaluated.
  Val callv = node("Call", 21, {name("f"), list({constant(integer(1))}),
                                list({node("keyword", 21, {str("k"), constant(integer(2))})})});
  // Tests pick these entries by index: 1 is the call, 2 the parameter list and 3 the target name
  // t. New entries belong at the end, and the length check of 7 must then change as well.
  Val data1 = list({cmp_x_lt_3(30), callv, args, name("t", 22), list(), real(1.5), str("plain")});
  // The say line on 40 follows Init so that the test can see whether the file name set by Init
  // ends with its subtree.
  return bundle_root({}, list({file0, init, say(40, none())}), data1);
}

// Kinds such as Compare, Call, If or arguments need no class here, because lift wraps them in a
// Code. A story kind that is used in sample_story but absent from this list would make lift raise
// KeyError.
const std::vector<const char*> kSampleKinds = {"File", "Init", "RSay", "RPython", "RPass"};

}  // namespace

TEST(Code, LiftBuildsInstancesAndCodes) {
  Vm* vm = core_vm();
  Story story(sample_story());
  PyObj* classes = classes_for(kSampleKinds);
  // The result is a pair: the converted data0 list first, the converted data1 list second.
  PyObj* res = call("lift", {classes});
  ASSERT_NE(res, nullptr) << pending_msg(vm);
  ASSERT_EQ(res->kind, T_TUPLE);
  ASSERT_EQ(AS_TUPLE(res)->len, 2u);
  PyObj* d0 = AS_TUPLE(res)->items[0];
  ASSERT_EQ(d0->kind, T_LIST);
  ASSERT_EQ(AS_LIST(d0)->len, 3u);

  // The File instance: its own name is its file; its body is a plain list.
  PyObj* f = AS_LIST(d0)->items[0];
  ASSERT_EQ(f->kind, T_INSTANCE);
  EXPECT_EQ(AS_INST(f)->cls, dict_gets(vm, classes, "File"));
  EXPECT_EQ(str_of(attr(f, "module")), "story.main");
  EXPECT_EQ(str_of(attr(f, "file")), "story.main");
  EXPECT_EQ(AS_INT(attr(f, "line"))->v, 1);
  PyObj* body = attr(f, "body");
  ASSERT_EQ(body->kind, T_LIST);
  ASSERT_EQ(AS_LIST(body)->len, 3u);

  PyObj* s = AS_LIST(body)->items[0];
  // Compared by pointer, so an equal copy of the string would fail here.
  EXPECT_EQ(attr(s, "who"), S("e"));  // interned bundle string itself
  EXPECT_EQ(str_of(attr(s, "what")), "Hello");
  EXPECT_EQ(attr(s, "f8"), py_None);
  EXPECT_EQ(AS_INT(attr(s, "line"))->v, 10);
  EXPECT_EQ(str_of(attr(s, "file")), "story.main");
  PyObj* cond = attr(s, "cond");
  ASSERT_EQ(cond->kind, T_INSTANCE);
  EXPECT_EQ(AS_INST(cond)->cls, cls_code);
  EXPECT_EQ(repr_of(cond), "<Code Compare story.main>");
  EXPECT_EQ(AS_INT(attr(cond, "line"))->v, 10);

  // A list starting with a statement is one block Code, lined by its first.
  PyObj* block = attr(AS_LIST(body)->items[1], "f0");
  EXPECT_EQ(repr_of(block), "<Code block story.main>");
  EXPECT_EQ(AS_INT(attr(block, "line"))->v, 11);
  PyObj* single_if = attr(AS_LIST(body)->items[2], "f0");
  // A single statement node keeps its kind name in the repr, while a list of statements is shown
  // as "block".
  EXPECT_EQ(repr_of(single_if), "<Code If story.main>");

  // Init names the file of its own subtree; the sibling after it has none.
  PyObj* init = AS_LIST(d0)->items[1];
  EXPECT_EQ(str_of(attr(init, "file")), "init.rpy");
  EXPECT_EQ(AS_INT(attr(init, "f0"))->v, 0);
  PyObj* pass = AS_LIST(attr(init, "f2"))->items[0];
  // RPass has no file name among its fields; the value is inherited from the Init around it.
  EXPECT_EQ(str_of(attr(pass, "file")), "init.rpy");
  EXPECT_EQ(AS_INT(attr(pass, "line"))->v, 3);
  PyObj* last = AS_LIST(d0)->items[2];
  // A story instance without a file holds None, whereas a Code without a file prints "?" in its
  // repr, as the data1 checks show.
  EXPECT_EQ(attr(last, "file"), py_None);

  // Outside any File or Init: "?"; scalars and empty lists convert plainly.
  PyObj* d1 = AS_TUPLE(res)->items[1];
  ASSERT_EQ(AS_LIST(d1)->len, 7u);
  EXPECT_EQ(repr_of(AS_LIST(d1)->items[0]), "<Code Compare ?>");
  EXPECT_EQ(repr_of(AS_LIST(d1)->items[1]), "<Code Call ?>");
  EXPECT_EQ(repr_of(AS_LIST(d1)->items[2]), "<Code arguments ?>");
  EXPECT_EQ(AS_INT(attr(AS_LIST(d1)->items[3], "line"))->v, 22);
  // An empty list has no first item that could mark it as a statement block, so it stays a list.
  EXPECT_EQ(AS_LIST(d1)->items[4]->kind, T_LIST);
  EXPECT_EQ(AS_LIST(AS_LIST(d1)->items[4])->len, 0u);
  EXPECT_EQ(AS_FLOAT(AS_LIST(d1)->items[5])->v, 1.5);
  EXPECT_EQ(str_of(AS_LIST(d1)->items[6]), "plain");

  // Every call builds new objects.
  PyObj* again = call("lift", {classes});
  ASSERT_NE(again, nullptr);
  // d0 is still referenced by res here, so a different pointer really means a new list and not
  // reused memory.
  EXPECT_NE(AS_TUPLE(again)->items[0], d0);
}

// The repr is limited to 159 characters. "<Code Compare " takes 14, so 145 of the 300 letters fit
// and the rest is dropped together with the closing ">".
TEST(Code, ReprIsCut) {
  Vm* vm = core_vm();
  std::string longname(300, 'm');
  Story story(bundle_root({}, list({file(longname, {say(1, cmp_x_lt_3(1))})})));
  PyObj* res = call("lift", {classes_for({"File", "RSay"})});
  ASSERT_NE(res, nullptr) << pending_msg(vm);
  PyObj* f = AS_LIST(AS_TUPLE(res)->items[0])->items[0];
  PyObj* cond = attr(AS_LIST(attr(f, "body"))->items[0], "cond");
  std::string r = repr_of(cond);
  EXPECT_EQ(r.size(), 159u);
  EXPECT_EQ(r, ("<Code Compare " + longname).substr(0, 159));
}

TEST(Code, LiftErrors) {
  Vm* vm = core_vm();
  {
    // This block runs before a Story exists, so there is no loaded bundle to put back afterwards.
    // The empty dict is a valid argument type, which leaves the absent bundle as the reason for
    // the error.
    py_bundle = nullptr;
    qm_module();
    EXPECT_EQ(call("lift", {py_dict(vm)}), nullptr);
    EXPECT_TRUE(pending_is(vm, exc_RuntimeError));
    EXPECT_EQ(pending_msg(vm), "no bundle loaded");
  }
  Story story(sample_story());
  // cls is the exception class expected for the call. An empty msg means that the text is not
  // compared, as for the AttributeError of the class without _fields.
  struct Case {
    const char* what;
    std::vector<PyObj*> args;
    PyObj* cls;
    std::string msg;
  };
  PyObj* full = classes_for(kSampleKinds);
  // Each of the dicts below has sound classes for the other four kinds and one defect at RSay, so
  // the reported error can be traced to that defect.
  PyObj* no_say = classes_for({"File", "Init", "RPython", "RPass"});
  PyObj* short_say = classes_for({"File", "Init", "RPython", "RPass"});
  EXPECT_GE(dict_sets(vm, short_say, "RSay", story_class("RSay", fields_tuple(generic_fields(8)))),
            0);
  PyObj* list_fields = classes_for({"File", "Init", "RPython", "RPass"});
  PyObj* l9 = py_list(vm, 0, nullptr);
  // The list holds nine proper names, so its type is the one thing wrong with it.
  for (int i = 0; i < 9; i++) list_append(vm, l9, S(generic_fields(9)[i]));
  EXPECT_GE(dict_sets(vm, list_fields, "RSay", story_class("RSay", l9)), 0);
  PyObj* bad_entry = classes_for({"File", "Init", "RPython", "RPass"});
  PyObj* t9 = fields_tuple(generic_fields(9));
  // The tuple keeps its length of 9 and passes the count check; the int at index 4 must then be
  // caught by the check of the entries.
  AS_TUPLE(t9)->items[4] = py_int(vm, 4);
  EXPECT_GE(dict_sets(vm, bad_entry, "RSay", story_class("RSay", t9)), 0);
  PyObj* not_class = classes_for({"File", "Init", "RPython", "RPass"});
  // The builtin has no C function behind it, which does not matter because lift is expected to
  // refuse it by type and name that type in the message.
  EXPECT_GE(dict_sets(vm, not_class, "RSay", py_builtin(vm, "fake", nullptr, nullptr)), 0);
  PyObj* no_fields = classes_for({"File", "Init", "RPython", "RPass"});
  EXPECT_GE(dict_sets(vm, no_fields, "RSay", py_class(vm, "RSay", nullptr, py_dict(vm))), 0);

  std::vector<Case> cases = {
      {"not a dict", {py_list(vm, 0, nullptr)}, exc_TypeError, "lift(classes)"},
      {"two args", {full, full}, exc_TypeError, "lift(classes)"},
      {"no args", {}, exc_TypeError, "lift(classes)"},
      {"missing class", {no_say}, exc_KeyError, "no runtime class for node kind RSay"},
      {"8 fields for 9", {short_say}, exc_TypeError, "RSay._fields must be a 9-tuple"},
      {"_fields a list", {list_fields}, exc_TypeError, "RSay._fields must be a 9-tuple"},
      {"non-str entry", {bad_entry}, exc_TypeError, "bad _fields"},
      {"not a class", {not_class}, exc_TypeError,
       "runtime class for node kind RSay is not a class, but builtin_function_or_method"},
      {"no _fields", {no_fields}, exc_AttributeError, ""},
  };
  for (const Case& c : cases) {
    // Clears what the previous case left pending, so the checks below see the exception of this
    // call.
    vm->exc = nullptr;
    EXPECT_EQ(call("lift", c.args), nullptr) << c.what;
    EXPECT_TRUE(pending_is(vm, c.cls)) << c.what;
    if (!c.msg.empty()) {
      EXPECT_EQ(pending_msg(vm), c.msg) << c.what;
    }
  }
  vm->exc = nullptr;
  // The dict passed by keyword is a correct one, so the usage message shows that lift takes its
  // argument by position alone.
  PyObj* kw = py_dict(vm);
  EXPECT_GE(dict_sets(vm, kw, "classes", full), 0);
  EXPECT_EQ(call("lift", {}, kw), nullptr);
  EXPECT_EQ(pending_msg(vm), "lift(classes)");
}

TEST(Code, LiftNestingLimit) {
  Vm* vm = core_vm();
  // data0 is the first level; the innermost list is empty.
  auto nested = [](int levels) {
    Val v = list();
    // Starts at 1 because the empty list above already counts as a level: nested(300) wraps it 299
    // times and gives 300 lists, the deepest tree that is accepted.
    for (int i = 1; i < levels; i++) v = list({v});
    return bundle_root({}, v);
  };
  {
    Story story(nested(300));
    // An empty class dict is enough, since the tree consists of lists and holds no story node to
    // look up.
    PyObj* res = call("lift", {py_dict(vm)});
    ASSERT_NE(res, nullptr) << pending_msg(vm);
  }
  {
    Story story(nested(301));
    vm->exc = nullptr;
    EXPECT_EQ(call("lift", {py_dict(vm)}), nullptr);
    EXPECT_TRUE(pending_is(vm, exc_RecursionError));
    EXPECT_EQ(pending_msg(vm), "script nesting too deep");
    // The depth is restored: the next call starts from zero again.
    vm->exc = nullptr;
    EXPECT_EQ(call("lift", {py_dict(vm)}), nullptr);
    EXPECT_EQ(pending_msg(vm), "script nesting too deep");
  }
}

namespace {

// Lifts sample_story and returns its Codes by role.
struct Codes {
  PyObj* cmp;      // Compare, in story.main
  PyObj* block;    // two Assigns
  PyObj* single_if;
  PyObj* call;
  PyObj* args;
  PyObj* target;   // Name t
};

// Needs a live Story built from sample_story, whose positions it repeats. Rooting the result tuple
// keeps the Codes reachable while a test allocates further objects. The values are returned by
// position, so their order must follow the fields of Codes.
Codes sample_codes(Vm* vm) {
  PyObj* res = call("lift", {classes_for(kSampleKinds)});
  EXPECT_NE(res, nullptr) << pending_msg(vm);
  py_root(vm, res);
  PyObj* body = attr(AS_LIST(AS_TUPLE(res)->items[0])->items[0], "body");
  PyObj* d1 = AS_TUPLE(res)->items[1];
  return {attr(AS_LIST(body)->items[0], "cond"), attr(AS_LIST(body)->items[1], "f0"),
          attr(AS_LIST(body)->items[2], "f0"),   AS_LIST(d1)->items[1],
          AS_LIST(d1)->items[2],                 AS_LIST(d1)->items[3]};
}

}  // namespace

TEST(Code, ArgumentChecks) {
  Vm* vm = core_vm();
  Story story(sample_story());
  Codes c = sample_codes(vm);
  PyObj* g = py_dict(vm);
  PyObj* lst = py_list(vm, 0, nullptr);
  PyObj* tup = py_tuple_new(vm, 0);
  // Its type name is Code, yet it has no fragment behind it. The functions must look at the
  // payload and not just the class, which gives the odd message "expected a Code object, not
  // Code".
  PyObj* bare = py_inst(vm, cls_code);  // a Code without payload
  PyObj* one = py_int(vm, 1);
  PyObj* N = py_None;
  PyObj* kw = py_dict(vm);
  EXPECT_GE(dict_sets(vm, kw, "locals", g), 0);
  // kwargs comes last and has a default, so most rows can leave it out. The single row that sets
  // it passes a valid locals dict and still gets the usage message.
  struct Case {
    const char* fn;
    std::vector<PyObj*> args;
    std::string msg;
    PyObj* kwargs = nullptr;
  };
  // Rows for one function move from the argument count to the Code check, the namespaces and the
  // shape of the fragment. None is fine as locals, so exec with (call, g, None) gets as far as the
  // shape error, but None as globals is refused. The args rows of bind use an int and a dict,
  // because a list is accepted there despite the wording of the message.
  const std::vector<Case> cases = {
      {"eval", {c.cmp}, "eval(code, globals, locals=None)"},
      {"eval", {c.cmp, g, g, g}, "eval(code, globals, locals=None)"},
      {"eval", {c.cmp, g}, "eval(code, globals, locals=None)", kw},
      {"eval", {one, g}, "expected a Code object, not int"},
      {"eval", {bare, g}, "expected a Code object, not Code"},
      {"eval", {c.cmp, lst}, "namespaces must be dicts"},
      {"eval", {c.cmp, g, lst}, "namespaces must be dicts"},
      {"eval", {c.block, g}, "code is a statement block, not an expression"},
      {"exec", {c.block}, "exec(code, globals, locals=None)"},
      {"exec", {lst, g}, "expected a Code object, not list"},
      {"exec", {c.block, N}, "namespaces must be dicts"},
      {"exec", {c.cmp, g}, "code is not a statement block"},
      {"exec", {c.call, g, N}, "code is not a statement block"},
      {"callargs", {c.call, g, g, g}, "callargs(code, globals, locals=None)"},
      {"callargs", {N, g}, "expected a Code object, not NoneType"},
      {"callargs", {c.call, g, tup}, "namespaces must be dicts"},
      {"callargs", {c.cmp, g}, "code is not an argument list"},
      {"callargs", {c.block, g}, "code is not an argument list"},
      {"bind", {c.args, g, tup}, "bind(code, globals, args, kwargs)"},
      {"bind", {bare, g, tup, N}, "expected a Code object, not Code"},
      {"bind", {c.cmp, g, tup, N}, "code is not a parameter list"},
      {"bind", {c.block, g, tup, N}, "code is not a parameter list"},
      {"bind", {c.args, lst, tup, N}, "namespaces must be dicts"},
      {"bind", {c.args, g, one, N}, "args must be a tuple"},
      {"bind", {c.args, g, g, N}, "args must be a tuple"},
      {"bind", {c.args, g, tup, lst}, "kwargs must be a dict"},
      {"assign", {c.target, one}, "assign(code, value, globals, locals=None)"},
      {"assign", {c.target, one, g, g, g}, "assign(code, value, globals, locals=None)"},
      {"assign", {one, one, g}, "expected a Code object, not int"},
      {"assign", {c.target, one, one}, "namespaces must be dicts"},
      {"assign", {c.block, one, g}, "code is not an assignment target"},
  };
  for (const Case& k : cases) {
    vm->exc = nullptr;
    EXPECT_EQ(call(k.fn, k.args, k.kwargs), nullptr) << k.fn << ": " << k.msg;
    EXPECT_TRUE(pending_is(vm, exc_TypeError)) << k.fn << ": " << k.msg;
    EXPECT_EQ(pending_msg(vm), k.msg) << k.fn;
  }
  vm->exc = nullptr;
  // __repr__ checks its argument in the same way as the module functions do, so it gives the same
  // messages.
  EXPECT_EQ(repr_of(one), "<error: expected a Code object, not int>");
  EXPECT_EQ(repr_of(bare), "<error: expected a Code object, not Code>");
  vm->exc = nullptr;
}

TEST(Code, ModuleMembers) {
  Vm* vm = core_vm();
  PyObj* d = AS_MODULE(qm_module())->dict;
  EXPECT_EQ(dict_gets(vm, d, "Code"), cls_code);
  ASSERT_EQ(cls_code->kind, T_CLASS);
  EXPECT_EQ(str_of(AS_CLASS(cls_code)->name), "Code");
  // The native record has a free hook for the payload and no mark hook. If the payload ever comes
  // to hold script objects, the second expectation has to be reconsidered with it.
  ASSERT_NE(AS_CLASS(cls_code)->native, nullptr);
  EXPECT_STREQ(AS_CLASS(cls_code)->native->name, "Code");
  EXPECT_EQ(AS_CLASS(cls_code)->native->mark, nullptr);
  EXPECT_NE(AS_CLASS(cls_code)->native->free, nullptr);
  // Derives from object alone.
  ASSERT_EQ(AS_TUPLE(AS_CLASS(cls_code)->bases)->len, 1u);
  EXPECT_EQ(AS_TUPLE(AS_CLASS(cls_code)->bases)->items[0], cls_object);
  for (const char* n : {"lift", "eval", "exec", "callargs", "bind", "assign"}) {
    PyObj* f = dict_gets(vm, d, n);
    ASSERT_NE(f, nullptr) << n;
    EXPECT_EQ(f->kind, T_BUILTIN) << n;
    EXPECT_STREQ(AS_BUILTIN(f)->name, n);
  }
}

// Running fragments: these go through the evaluator.
TEST(CodeRun, EvalExecCallargsBindAssign) {
  Vm* vm = core_vm();
  Story story(sample_story());
  Codes c = sample_codes(vm);

  PyObj* g = py_dict(vm);
  py_root(vm, g);
  EXPECT_GE(dict_sets(vm, g, "x", py_int(vm, 1)), 0);
  PyObj* r = call("eval", {c.cmp, g});
  ASSERT_NE(r, nullptr) << pending_msg(vm);
  // Booleans are single shared objects, so a pointer comparison is enough. Here 1 < 3.
  EXPECT_EQ(r, py_True);
  // Locals None means the globals; given locals shadow them.
  PyObj* l = py_dict(vm);
  EXPECT_GE(dict_sets(vm, l, "x", py_int(vm, 7)), 0);
  EXPECT_EQ(call("eval", {c.cmp, g, py_None}), py_True);
  // The local x = 7 wins over the global x = 1, and 7 < 3 is false.
  EXPECT_EQ(call("eval", {c.cmp, g, l}), py_False);
  // The evaluator's errors pass through unchanged.
  PyObj* empty = py_dict(vm);
  EXPECT_EQ(call("eval", {c.cmp, empty}), nullptr);
  EXPECT_TRUE(pending_is(vm, exc_NameError));
  vm->exc = nullptr;

  // A block, and a Code holding one If statement.
  EXPECT_EQ(call("exec", {c.block, g, l}), py_None) << pending_msg(vm);
  EXPECT_EQ(AS_INT(dict_gets(vm, l, "y"))->v, 4);
  EXPECT_EQ(AS_INT(dict_gets(vm, l, "z"))->v, 5);
  // Assignments of a block go into the locals when these are given, and the globals stay
  // untouched.
  EXPECT_EQ(dict_gets(vm, g, "y"), nullptr);
  EXPECT_EQ(call("exec", {c.single_if, g}), py_None) << pending_msg(vm);
  // Without locals the condition reads x = 1 from g, and the body stores w there too.
  EXPECT_EQ(AS_INT(dict_gets(vm, g, "w"))->v, 1);
  PyObj* l2 = py_dict(vm);
  EXPECT_GE(dict_sets(vm, l2, "x", py_int(vm, 9)), 0);
  EXPECT_EQ(call("exec", {c.single_if, g, l2}), py_None);
  EXPECT_EQ(dict_gets(vm, l2, "w"), nullptr);  // condition false

  // Arguments without a call.
  r = call("callargs", {c.call, g});
  ASSERT_NE(r, nullptr) << pending_msg(vm);
  ASSERT_EQ(r->kind, T_TUPLE);
  PyObj* pos = AS_TUPLE(r)->items[0];
  PyObj* kws = AS_TUPLE(r)->items[1];
  ASSERT_EQ(pos->kind, T_TUPLE);
  ASSERT_EQ(AS_TUPLE(pos)->len, 1u);
  EXPECT_EQ(AS_INT(AS_TUPLE(pos)->items[0])->v, 1);
  ASSERT_EQ(kws->kind, T_DICT);
  EXPECT_EQ(AS_INT(dict_gets(vm, kws, "k"))->v, 2);

  // Parameters (a, b=5): kwargs None, a tuple or a list for args.
  PyObj* one = py_int(vm, 1);
  PyObj* t1 = py_tuple(vm, 1, &one);
  r = call("bind", {c.args, g, t1, py_None});
  ASSERT_NE(r, nullptr) << pending_msg(vm);
  EXPECT_EQ(AS_INT(dict_gets(vm, r, "a"))->v, 1);
  EXPECT_EQ(AS_INT(dict_gets(vm, r, "b"))->v, 5);
  PyObj* l1 = py_list(vm, 1, &one);
  r = call("bind", {c.args, g, l1, py_None});
  ASSERT_NE(r, nullptr) << pending_msg(vm);
  EXPECT_EQ(AS_INT(dict_gets(vm, r, "b"))->v, 5);
  PyObj* kwd = py_dict(vm);
  EXPECT_GE(dict_sets(vm, kwd, "b", py_int(vm, 8)), 0);
  r = call("bind", {c.args, g, t1, kwd});
  ASSERT_NE(r, nullptr) << pending_msg(vm);
  // The keyword value 8 takes the place of the default 5.
  EXPECT_EQ(AS_INT(dict_gets(vm, r, "b"))->v, 8);
  EXPECT_EQ(call("bind", {c.args, g, py_tuple_new(vm, 0), py_None}), nullptr);
  EXPECT_TRUE(pending_is(vm, exc_TypeError));
  vm->exc = nullptr;

  // Assignment into the locals (or globals when locals is missing).
  PyObj* val = py_int(vm, 42);
  EXPECT_EQ(call("assign", {c.target, val, g, l}), py_None) << pending_msg(vm);
  // The very object passed in must be stored, not a copy of equal value.
  EXPECT_EQ(dict_gets(vm, l, "t"), val);
  EXPECT_EQ(call("assign", {c.target, val, g}), py_None) << pending_msg(vm);
  EXPECT_EQ(dict_gets(vm, g, "t"), val);
}

// exec runs a fragment with its own file in the frame, and with none when
// it was lifted outside any file: the file of the frame that called exec
// must not leak into the fragment's exceptions.
TEST(CodeRun, ExecUsesTheFragmentsOwnFile) {
  Vm* vm = core_vm();
  Val raise = node("Raise", 5, {name("ValueError"), none()});
  Val in_file = node("RPython", 4, {list({raise}), none(), none()});
  // The same raise statement is placed twice: inside a file in data0, and as a bare block in
  // data1, where no file surrounds it.
  Story story(bundle_root({}, list({file("story.main", {in_file}, 1)}), list({list({raise})})));
  PyObj* res = call("lift", {classes_for({"File", "RPython"})});
  ASSERT_NE(res, nullptr) << pending_msg(vm);
  py_root(vm, res);
  PyObj* file0 = AS_LIST(AS_TUPLE(res)->items[0])->items[0];
  PyObj* filed = attr(AS_LIST(attr(file0, "body"))->items[0], "f0");
  PyObj* fileless = AS_LIST(AS_TUPLE(res)->items[1])->items[0];
  PyObj* g = py_dict(vm);  // no __name__: __file__ comes from the frame
  py_root(vm, g);

  // Pretends that a script from outer.rpy is calling exec. If a fragment wrongly used its caller's
  // file, the exception would carry "outer.rpy" in both cases.
  Frame outer{};
  outer.back = vm->frame;
  outer.globals = g;
  outer.file = "outer.rpy";
  vm->frame = &outer;
  struct Case {
    PyObj* code;
    const char* file;  // expected __file__, or null for none
  };
  for (const Case& c : {Case{filed, "story.main"}, Case{fileless, nullptr}}) {
    vm->exc = nullptr;
    EXPECT_EQ(call("exec", {c.code, g}), nullptr);
    ASSERT_TRUE(pending_is(vm, exc_ValueError)) << pending_msg(vm);
    PyObj* f = dict_gets(vm, AS_INST(vm->exc)->dict, "__file__");
    if (c.file) {
      ASSERT_NE(f, nullptr) << c.file;
      EXPECT_EQ(str_of(f), c.file);
    } else {
      // The streamed text is evaluated only when the check fails, so str_of is not called with the
      // null that is expected here.
      EXPECT_EQ(f, nullptr) << str_of(f);
    }
  }
  vm->exc = nullptr;
  // outer lives on this function's stack while the VM is shared with later tests, so the frame
  // pointer must be put back before returning.
  vm->frame = outer.back;
}
