// Modules and imports: the bundle's module index, the single import
// routine for bundle and native modules, and the private module _qm.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "eval/evalp.h"
#include "lib/lib.h"

// Turns a dotted module name into a module object, looking first among loaded modules, then
// through the parent package, then in the native table and last in the bundle's files.
// Registration fills a dict from name to file index and a parallel array of bodies, and imports
// read the two together, so a bundle must be registered before its modules can be found. The
// set-up code at the end builds _qm, and a static object installs the import routine as a hook
// during static initialization.
Bundle* py_bundle = nullptr;

namespace {

PyObj* bundle_mods = nullptr;           // module name -> file index
const BundleVal** bm_bodies = nullptr;  // per file: its body list, or null
uint32_t nbm = 0;

struct NativeModule {
  const char* name;
  PyObj* (*create)(Vm* vm);
};

const NativeModule kNativeModules[8] = {
    {"math", mod_math_init},       {"json", mod_json_init}, {"random", mod_random_init},
    {"hashlib", mod_hashlib_init}, {"time", mod_time_init}, {"gc", mod_gc_init},
    {"sys", mod_sys_init},         {"re", mod_re_init},
};

// Also sizes the parent-name buffer in py_import: a prefix that ends before a dot is shorter than
// the checked name, so it fits with its terminator.
constexpr size_t kMaxModuleName = 100;

bool valid_name(const char* name) {
  size_t n = strlen(name);
  if (n == 0 || n > kMaxModuleName) return false;
  if (name[0] == '.' || name[n - 1] == '.') return false;
  for (size_t i = 0; i < n; i++) {
    char c = name[i];
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '_' || c == '.';
    if (!ok) return false;
    // Reading one past i stays inside the text because a final dot was refused above. With this
    // check every dotted part is non-empty: "a.b" passes, "a..b" does not.
    if (c == '.' && name[i + 1] == '.') return false;
  }
  return true;
}

PyObj* not_found(Vm* vm, const char* name) {
  return py_raise(vm, exc_ModuleNotFoundError, "No module named '%s'", name);
}

// Binds a freshly made child module in its parent's dict.
int bind_in_parent(Vm* vm, PyObj* parent, const char* last, PyObj* mod) {
  // A top-level name has no parent, which counts as success.
  if (!parent || parent->kind != T_MODULE) return 0;
  return dict_set(vm, AS_MODULE(parent)->dict, py_intern(vm, last), mod) < 0 ? -1 : 0;
}

}  // namespace

void py_register_bundle_modules(Vm* vm, Bundle* bundle) {
  py_bundle = bundle;
  const BundleVal* files = nullptr;
  if (bundle && bundle->body.tag == BV_NODE) files = node_field(bundle->body.node, 2);
  uint32_t n = files ? list_count(files) : 0;
  if (!bundle_mods) {
    bundle_mods = py_dict(vm);
    py_root(vm, bundle_mods);
  } else {
    // Clearing keeps the same dict object, so the root taken on the first registration still
    // covers it.
    dict_clear(bundle_mods);  // a new bundle replaces the whole index
  }
  free(bm_bodies);
  bm_bodies = static_cast<const BundleVal**>(py_xcalloc(n ? n : 1, sizeof(BundleVal*)));
  nbm = n;
  for (uint32_t i = 0; i < n; i++) {
    Node* file = list_node(files, i);
    PyObj* name = file ? field_str(file, 0) : nullptr;
    const BundleVal* body = file ? node_field(file, 1) : nullptr;
    // A skipped file leaves its entry null and later files keep their own index. The stored body
    // points into the bundle, which must therefore outlive the index.
    if (!name || body->tag != BV_LIST) continue;
    bm_bodies[i] = body;
    (void)dict_set(vm, bundle_mods, name, py_int(vm, i));
  }
}

void py_register_module(Vm* vm, PyObj* module) {
  if (!module || module->kind != T_MODULE || !is_str(AS_MODULE(module)->name)) return;
  (void)dict_set(vm, vm->modules, AS_MODULE(module)->name, module);
}

PyObj* py_import(Vm* vm, const char* name) {
  if (!name || !valid_name(name)) return not_found(vm, name ? name : "");
  // This also finds a bundle module whose body is still running, so a circular import gets the
  // partly filled module instead of running the body again.
  if (PyObj* m = dict_gets(vm, vm->modules, name)) return m;

  if (strcmp(name, "os.path") == 0) {
    PyObj* os = py_import(vm, "os");
    if (!os) return nullptr;
    return py_getattr(vm, os, eval_names(vm)->s_path);
  }

  PyObj* parent = nullptr;
  const char* last = name;
  if (const char* dot = strrchr(name, '.')) {
    char pname[kMaxModuleName + 1];
    size_t pn = static_cast<size_t>(dot - name);
    memcpy(pname, name, pn);
    pname[pn] = 0;
    // Importing "a.b.c" first imports "a.b", which first imports "a"; a failure at any level ends
    // the whole import with that level's error.
    parent = py_import(vm, pname);
    if (!parent) return nullptr;
    last = dot + 1;
    if (parent->kind == T_MODULE) {
      // Running the parent's body may already have imported this child, after the lookup at the
      // top missed it.
      PyObj* child = dict_gets(vm, AS_MODULE(parent)->dict, last);
      if (child && child->kind == T_MODULE) return child;
    }
  }

  // Native names are tried before the index, so a bundle file of the same name does not replace
  // one.
  for (const NativeModule& nm : kNativeModules) {
    if (strcmp(nm.name, name) != 0) continue;
    PyObj* m = nm.create(vm);
    if (!m) return nullptr;
    if (dict_sets(vm, vm->modules, name, m) < 0) return nullptr;
    if (bind_in_parent(vm, parent, last, m) < 0) return nullptr;
    return m;
  }

  PyObj* idx = bundle_mods ? dict_gets(vm, bundle_mods, name) : nullptr;
  if (idx && idx->kind == T_INT && AS_INT(idx)->v >= 0 && AS_INT(idx)->v < nbm &&
      bm_bodies[AS_INT(idx)->v]) {
    const BundleVal* body = bm_bodies[AS_INT(idx)->v];
    PyObj* m = py_module(vm, name);
    PyObj* d = AS_MODULE(m)->dict;
    PyObj* key = AS_MODULE(m)->name;
    if (dict_set(vm, d, eval_names(vm)->s_builtins, vm->builtins) < 0) return nullptr;
    // Entered before the body runs, so that imports made by the body can find this module.
    if (dict_set(vm, vm->modules, key, m) < 0) return nullptr;
    if (py_exec_block(vm, body, d, d) < 0) {
      // The pending error is set aside while the entry is removed, then restored. With the entry
      // gone, a later import runs the body afresh instead of returning a half-filled module.
      PyObj* e = vm->exc;
      vm->exc = nullptr;
      (void)dict_del(vm, vm->modules, key);  // str keys only; the import's own error stays
      vm->exc = e;
      return nullptr;
    }
    if (bind_in_parent(vm, parent, last, m) < 0) return nullptr;
    return m;
  }
  return not_found(vm, name);
}

// ---------------------------------------------------------------------------
// _qm

PyObj* qm_defaultdict(Vm* vm, PyObj* self, int32_t argc, PyObj** argv, PyObj* kwargs) {
  if (py_argcheck(vm, "defaultdict", argc, 1, 2) < 0) return nullptr;
  PyObj* d = py_dict(vm);
  if (argc == 2 && argv[1]->kind == T_DICT) {
    uint64_t pos = 0;
    PyObj *k, *v;
    while (dict_next(argv[1], &pos, &k, &v))
      if (dict_set(vm, d, k, v) < 0) return nullptr;
  }
  // None leaves the factory unset.
  if (argv[0] != py_None) AS_DICT(d)->t.default_factory = argv[0];
  return d;
}

// Answers False for whatever single argument it gets.
PyObj* qm_exists(Vm* vm, PyObj* self, int32_t argc, PyObj** argv, PyObj* kwargs) {
  if (py_argcheck(vm, "exists", argc, 1, 1) < 0) return nullptr;
  return py_False;
}

PyObj* qm_denied(Vm* vm, PyObj* self, int32_t argc, PyObj** argv, PyObj* kwargs) {
  return py_raise(vm, exc_PermissionError, "file system access is not available");
}

void py_modules_init(Vm* vm) {
  PyObj* m = py_module(vm, "_qm");
  PyObj* d = AS_MODULE(m)->dict;
  (void)dict_sets(vm, d, "defaultdict", py_builtin(vm, "defaultdict", qm_defaultdict, nullptr));
  (void)dict_sets(vm, d, "exists", py_builtin(vm, "exists", qm_exists, nullptr));
  (void)dict_sets(vm, d, "denied", py_builtin(vm, "denied", qm_denied, nullptr));
  py_host_init(vm, m);
  // The native table has no _qm entry, so this registration is what lets an import find it.
  py_register_module(vm, m);
  (void)dict_sets(vm, vm->builtins, "_qm_defaultdict",
                  py_builtin(vm, "defaultdict", qm_defaultdict, nullptr));
}

namespace {
// __import__ reaches py_import through the object layer's hook (vm.h).
struct ImportHook {
  ImportHook() { py_eval_hooks.import = py_import; }
} import_hook;
}  // namespace
