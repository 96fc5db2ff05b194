// Code-object module: lifts the bundle's story data into instances of
// script-supplied classes, wrapping each embedded Python fragment in an
// opaque Code object, and runs those fragments in namespaces the script
// chooses. Lives in _qm next to its other members.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bundle/bundle.h"
#include "eval/eval.h"

// Null until py_host_init has made the class. code_arg compares against this pointer, so there
// must be one Code class for all modules that are filled.
PyObj* cls_code = nullptr;

namespace {

// Payload of a Code instance; exactly one of node and block is set. Both
// point into the bundle tree, which lives for the whole run.
struct CodeData {
  // A single fragment, such as an expression, a parameter list or a lone statement; null for a
  // block.
  Node* node;
  // A list value whose first item is a statement; null when node is set.
  BundleVal* block;
  const char* file;  // bytes of an interned string, or null
};

// Frees the record alone: the tree and the string bytes it points to are not owned by it.
void code_free(void* payload) { free(payload); }

const NativeType nt_code = {"Code", nullptr, code_free};

// Lower than the loader's nesting limit of 400, so a bundle can load and still be refused here
// with a RecursionError.
constexpr int kLiftMaxDepth = 300;

// These attribute names are interned by py_host_init, which must run before anything is lifted.
PyObj* s_line;
PyObj* s_file;
PyObj* s_fields;

// State of one lift. file goes into Code payloads and file_obj into the instances' file attribute,
// so the two must change together.
struct LiftState {
  Vm* vm;
  PyObj* classes;
  const char* file;  // current file name text, or null
  PyObj* file_obj;   // the str it comes from, or null
  int depth;
};

// Depends on the order of node_kinds.def. A statement kind outside the range Expr to With must be
// named here; otherwise lift_val turns its blocks into plain lists and qm_exec refuses its nodes.
bool is_stmt_kind(unsigned k) {
  return (k >= NK_Expr && k <= NK_With) || k == NK_Pass || k == NK_Import || k == NK_ImportFrom ||
         k == NK_FunctionDef || k == NK_ClassDef || k == NK_Assert;
}

// Also a range over the order of node_kinds.def: kinds inside it become instances of script
// classes, and other nodes become Code objects.
bool is_story_kind(unsigned k) { return k >= NK_Bundle && k <= NK_AChild; }

// The caller passes either node or block and null for the other. The payload is attached before
// the line is stored, so when that store fails the record already belongs to the instance and is
// not freed here.
PyObj* new_code(Vm* vm, Node* node, BundleVal* block, const char* file, uint32_t line) {
  PyObj* code = py_inst(vm, cls_code);
  CodeData* cd = static_cast<CodeData*>(py_xmalloc(sizeof(CodeData)));
  cd->node = node;
  cd->block = block;
  cd->file = file;
  AS_INST(code)->payload = cd;
  if (dict_set(vm, AS_INST(code)->dict, s_line, py_int(vm, line)) < 0) return nullptr;
  return code;
}

PyObj* lift_val(LiftState* st, BundleVal* v);

// Finds the class under the kind's name in the script's dict and sets the node's values under the
// names in its _fields. Matching is by position, so the script picks the names but must keep the
// bundle's field order. Gives null with an exception raised on failure.
PyObj* lift_story_node(LiftState* st, Node* n) {
  Vm* vm = st->vm;
  const char* kname = node_kind_name(n->kind);
  PyObj* cls = dict_gets(vm, st->classes, kname);
  if (!cls) return py_raise(vm, exc_KeyError, "no runtime class for node kind %s", kname);
  // An instance is only made of a class; anything else would be a
  // half-formed object of the wrong kind.
  if (cls->kind != T_CLASS)
    return py_raise(vm, exc_TypeError, "runtime class for node kind %s is not a class, but %s",
                    kname, py_typename(cls));
  PyObj* fields = py_getattr(vm, cls, s_fields);
  if (!fields) return nullptr;
  // The loop below indexes fields by the node's own count, so the lengths must agree first.
  if (fields->kind != T_TUPLE || AS_TUPLE(fields)->len != n->nfields)
    return py_raise(vm, exc_TypeError, "%s._fields must be a %d-tuple", kname,
                    static_cast<int>(n->nfields));

  const char* saved_file = st->file;
  PyObj* saved_obj = st->file_obj;
  PyObj* fname = nullptr;
  // The name is field 0 of a File node and field 1 of an Init node. When that field is not a
  // string, fname stays null and the enclosing file remains in force.
  if (n->kind == NK_File) fname = field_str(n, 0);
  if (n->kind == NK_Init) fname = field_str(n, 1);
  if (fname) {
    st->file = str_data(fname);
    st->file_obj = fname;
  }

  PyObj* result = nullptr;
  PyObj* inst = py_inst(vm, cls);
  // i reaches nfields only when each field was set; a break leaves it short, and result then stays
  // null.
  uint32_t i = 0;
  for (; i < n->nfields; i++) {
    PyObj* attr = AS_TUPLE(fields)->items[i];
    if (!is_str(attr)) {
      py_raise(vm, exc_TypeError, "bad _fields");
      break;
    }
    PyObj* value = lift_val(st, &n->fields[i]);
    if (!value || py_setattr(vm, inst, attr, value) < 0) break;
  }
  // line and file are set after the fields, so they replace values that _fields put under the same
  // names.
  if (i == n->nfields && py_setattr(vm, inst, s_line, py_int(vm, n->line)) == 0 &&
      py_setattr(vm, inst, s_file, st->file_obj ? st->file_obj : py_None) == 0)
    result = inst;

  // Failures in the loop also come through here, so the nodes lifted next see the enclosing file
  // again.
  st->file = saved_file;
  st->file_obj = saved_obj;
  return result;
}

// Descends only through plain lists and story nodes. A fragment stops the descent: it is wrapped
// whole, and its inner nodes stay in the bundle tree for the evaluator.
PyObj* lift_val(LiftState* st, BundleVal* v) {
  Vm* vm = st->vm;
  if (++st->depth > kLiftMaxDepth) {
    st->depth--;
    return py_raise(vm, exc_RecursionError, "script nesting too deep");
  }
  PyObj* result = nullptr;
  if (v->tag == BV_LIST) {
    uint32_t n = v->list.n;
    BundleVal* items = v->list.items;
    // The first item decides for the whole list. An empty list has none, so it becomes an empty
    // script list and not an empty block.
    if (n > 0 && items[0].tag == BV_NODE && is_stmt_kind(items[0].node->kind)) {
      result = new_code(vm, nullptr, v, st->file, items[0].node->line);
    } else {
      PyObj* list = py_list(vm, 0, nullptr);
      uint32_t i = 0;
      for (; i < n; i++) {
        PyObj* item = lift_val(st, &items[i]);
        if (!item || list_append(vm, list, item) < 0) break;
      }
      if (i == n) result = list;
    }
  } else if (v->tag == BV_NODE) {
    Node* node = v->node;
    if (is_story_kind(node->kind))
      result = lift_story_node(st, node);
    else
      result = new_code(vm, node, nullptr, st->file, node->line);
  } else {
    result = val_to_obj(vm, v);
  }
  st->depth--;
  return result;
}

// The Code check: an instance of exactly Code carrying its payload.
CodeData* code_arg(Vm* vm, PyObj* obj) {
  if (obj && obj->kind == T_INSTANCE && AS_INST(obj)->cls == cls_code && AS_INST(obj)->payload)
    return static_cast<CodeData*>(AS_INST(obj)->payload);
  py_raise(vm, exc_TypeError, "expected a Code object, not %s",
           obj ? py_typename(obj) : "NoneType");
  return nullptr;
}

// An empty keyword dict counts as no keywords.
bool has_kwargs(PyObj* kwargs) { return kwargs && AS_DICT(kwargs)->t.used > 0; }

// Both bounds are inclusive. Callers test this before they index argv, and keywords are refused
// altogether.
bool arity_ok(int32_t argc, PyObj* kwargs, int lo, int hi) {
  return argc >= lo && argc <= hi && !has_kwargs(kwargs);
}

// Namespace check: globals a dict, locals a dict or (missing / None) globals.
int namespaces(Vm* vm, PyObj* globals, PyObj* locals_arg, PyObj** locals) {
  PyObj* l = (!locals_arg || locals_arg == py_None) ? globals : locals_arg;
  // l is null when both globals and locals are missing, so globals must be tested before l->kind
  // is read.
  if (!globals || globals->kind != T_DICT || l->kind != T_DICT) {
    py_raise(vm, exc_TypeError, "namespaces must be dicts");
    return -1;
  }
  *locals = l;
  return 0;
}

// Lifts the root's two data fields with one shared state and returns them as a pair; a failure in
// either gives no pair.
PyObj* qm_lift(Vm* vm, PyObj* self, int32_t argc, PyObj** argv, PyObj* kwargs) {
  if (!arity_ok(argc, kwargs, 1, 1) || argv[0]->kind != T_DICT)
    return py_raise(vm, exc_TypeError, "lift(classes)");
  if (!py_bundle || py_bundle->body.tag != BV_NODE)
    return py_raise(vm, exc_RuntimeError, "no bundle loaded");
  Node* root = py_bundle->body.node;
  LiftState st{vm, argv[0], nullptr, nullptr, 0};
  // Zero-filled, so its tag is BV_NONE: a root too short to have one of the fields yields None for
  // that part.
  BundleVal none{};
  BundleVal* f0 = root->nfields > NF_Bundle_data ? &root->fields[NF_Bundle_data] : &none;
  BundleVal* f1 = root->nfields > NF_Bundle_data2 ? &root->fields[NF_Bundle_data2] : &none;
  PyObj* parts[2];
  parts[0] = lift_val(&st, f0);
  if (!parts[0]) return nullptr;
  parts[1] = lift_val(&st, f1);
  if (!parts[1]) return nullptr;
  return py_tuple(vm, 2, parts);
}

PyObj* qm_eval(Vm* vm, PyObj* self, int32_t argc, PyObj** argv, PyObj* kwargs) {
  if (!arity_ok(argc, kwargs, 2, 3))
    return py_raise(vm, exc_TypeError, "eval(code, globals, locals=None)");
  CodeData* cd = code_arg(vm, argv[0]);
  if (!cd) return nullptr;
  PyObj* locals;
  if (namespaces(vm, argv[1], argc > 2 ? argv[2] : nullptr, &locals) < 0) return nullptr;
  // node is null for a block, which has no single value to give.
  if (!cd->node) return py_raise(vm, exc_TypeError, "code is a statement block, not an expression");
  return py_eval(vm, cd->node, argv[1], locals);
}

PyObj* qm_exec(Vm* vm, PyObj* self, int32_t argc, PyObj** argv, PyObj* kwargs) {
  if (!arity_ok(argc, kwargs, 2, 3))
    return py_raise(vm, exc_TypeError, "exec(code, globals, locals=None)");
  CodeData* cd = code_arg(vm, argv[0]);
  if (!cd) return nullptr;
  PyObj* locals;
  if (namespaces(vm, argv[1], argc > 2 ? argv[2] : nullptr, &locals) < 0) return nullptr;
  // The executor takes a list, so a lone statement is wrapped in a list of one. Both records are
  // declared out here because block points to them until the call below returns.
  BundleVal one{};
  BundleVal single{};
  const BundleVal* block = cd->block;
  if (!block) {
    if (!cd->node || !is_stmt_kind(cd->node->kind))
      return py_raise(vm, exc_TypeError, "code is not a statement block");
    one.tag = BV_NODE;
    one.node = cd->node;
    single.tag = BV_LIST;
    single.list.n = 1;
    single.list.items = &one;
    block = &single;
  }
  // The fragment's own file, none when it was lifted outside any file: the
  // caller's file would name the wrong source.
  int rc = py_exec_block_file(vm, block, argv[1], locals, cd->file);
  return rc < 0 ? nullptr : py_None;
}

// Evaluates the arguments of a Call node without making the call, and returns them as (args,
// kwargs), a form that qm_bind accepts for its last two arguments.
PyObj* qm_callargs(Vm* vm, PyObj* self, int32_t argc, PyObj** argv, PyObj* kwargs) {
  if (!arity_ok(argc, kwargs, 2, 3))
    return py_raise(vm, exc_TypeError, "callargs(code, globals, locals=None)");
  CodeData* cd = code_arg(vm, argv[0]);
  if (!cd) return nullptr;
  PyObj* locals;
  if (namespaces(vm, argv[1], argc > 2 ? argv[2] : nullptr, &locals) < 0) return nullptr;
  if (!cd->node || cd->node->kind != NK_Call)
    return py_raise(vm, exc_TypeError, "code is not an argument list");
  PyObj* kw = nullptr;
  PyObj* args = nullptr;
  if (!py_eval_call_args(vm, cd->node, argv[1], locals, &kw, &args) || !args) return nullptr;
  // A call without keywords gets a new empty dict, so the caller need not handle a missing second
  // part.
  PyObj* parts[2] = {args, kw ? kw : py_dict(vm)};
  return py_tuple(vm, 2, parts);
}

PyObj* qm_bind(Vm* vm, PyObj* self, int32_t argc, PyObj** argv, PyObj* kwargs) {
  if (!arity_ok(argc, kwargs, 4, 4))
    return py_raise(vm, exc_TypeError, "bind(code, globals, args, kwargs)");
  CodeData* cd = code_arg(vm, argv[0]);
  if (!cd) return nullptr;
  if (!cd->node || cd->node->kind != NK_arguments)
    return py_raise(vm, exc_TypeError, "code is not a parameter list");
  PyObj* globals = argv[1];
  if (globals->kind != T_DICT) return py_raise(vm, exc_TypeError, "namespaces must be dicts");
  PyObj* args = argv[2];
  if (args->kind == T_LIST) {
    // Defaults run script code that could resize the list under us: bind
    // from a snapshot.
    args = py_tuple(vm, AS_LIST(args)->len, AS_LIST(args)->items);
  } else if (args->kind != T_TUPLE) {
    return py_raise(vm, exc_TypeError, "args must be a tuple");
  }
  PyObj* kw = argv[3];
  if (kw != py_None && kw->kind != T_DICT)
    return py_raise(vm, exc_TypeError, "kwargs must be a dict");
  uint64_t n = AS_TUPLE(args)->len;
  // The count is passed on as int32_t, so anything above 2147483647 is refused before the cast.
  if (n > 0x7FFFFFFF) return py_raise(vm, exc_TypeError, "bind(code, globals, args, kwargs)");
  return py_bind_params(vm, cd->node, globals, globals, static_cast<int32_t>(n),
                        AS_TUPLE(args)->items, kw == py_None ? nullptr : kw);
}

// The value comes second here, so the namespaces sit one place later than in eval and exec.
// Whether the node's kind can be a target is decided by assign, reached through py_assign.
PyObj* qm_assign(Vm* vm, PyObj* self, int32_t argc, PyObj** argv, PyObj* kwargs) {
  if (!arity_ok(argc, kwargs, 3, 4))
    return py_raise(vm, exc_TypeError, "assign(code, value, globals, locals=None)");
  CodeData* cd = code_arg(vm, argv[0]);
  if (!cd) return nullptr;
  PyObj* locals;
  if (namespaces(vm, argv[2], argc > 3 ? argv[3] : nullptr, &locals) < 0) return nullptr;
  if (!cd->node) return py_raise(vm, exc_TypeError, "code is not an assignment target");
  if (py_assign(vm, cd->node, argv[1], argv[2], locals) < 0) return nullptr;
  return py_None;
}

PyObj* code_repr(Vm* vm, PyObj* self, int32_t argc, PyObj** argv, PyObj* kwargs) {
  CodeData* cd = code_arg(vm, argc > 0 ? argv[0] : py_None);
  if (!cd) return nullptr;
  char buf[512];
  int n = snprintf(buf, sizeof buf, "<Code %s %s>",
                   cd->node ? node_kind_name(cd->node->kind) : "block", cd->file ? cd->file : "?");
  // snprintf returns the length it wanted, not what it wrote: a wanted length of 600 gives 511
  // here, and an error gives 0.
  size_t len =
      n < 0 ? 0 : (static_cast<size_t>(n) < sizeof buf ? static_cast<size_t>(n) : sizeof buf - 1);
  return py_strn(vm, buf, utf8_cut(buf, len, 159));
}

}  // namespace

// Can fill more than one module: the first call makes the class and the names, and later calls
// only add the same class and new function objects to the given module.
void py_host_init(Vm* vm, PyObj* module) {
  if (!cls_code) {
    s_line = py_intern(vm, "line");
    s_file = py_intern(vm, "file");
    s_fields = py_intern(vm, "_fields");
    PyObj* dict = py_dict(vm);
    (void)dict_sets(vm, dict, "__repr__", py_builtin(vm, "__repr__", code_repr, nullptr));
    PyObj* cls = py_class(vm, "Code", nullptr, dict);
    // Ties instances to code_free, which releases the payload that new_code attaches.
    AS_CLASS(cls)->native = &nt_code;
    // cls_code is a plain static pointer, so the class is registered as a root to keep it from
    // being collected.
    py_root(vm, cls);
    cls_code = cls;
  }
  PyObj* d = AS_MODULE(module)->dict;
  (void)dict_sets(vm, d, "Code", cls_code);
  static const struct {
    const char* name;
    NativeFn fn;
  } fns[] = {{"lift", qm_lift},         {"eval", qm_eval}, {"exec", qm_exec},
             {"callargs", qm_callargs}, {"bind", qm_bind}, {"assign", qm_assign}};
  for (const auto& f : fns) (void)dict_sets(vm, d, f.name, py_builtin(vm, f.name, f.fn, nullptr));
}
