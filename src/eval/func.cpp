// Script functions: creation from definitions and lambdas, the binding of
// call arguments to parameter slots, and the call itself.
#include <cstdlib>
#include <cstring>

#include "eval/evalp.h"

namespace {

constexpr int kMaxScriptDepth = 400;
constexpr int64_t kInlineSlots = 47;  // plus one spare in the array

// The parameter lists of an arguments node.
struct Params {
  const BundleVal* posonly;
  const BundleVal* args;
  PyObj* vararg;
  const BundleVal* kwonly;
  PyObj* kwarg;
  uint32_t npo, na, p, k, v, w, total;
};

bool param_names_ok(const BundleVal* list) {
  for (uint32_t i = 0; i < list_count(list); i++)
    if (list->list.items[i].tag != BV_STR) return false;
  return true;
}

// Reads the parameter layout; -1 with "param" when a name is not a string.
int read_params(Vm* vm, Node* args, Params* p) {
  p->posonly = node_field(args, NF_arguments_posonlyargs);
  p->args = node_field(args, NF_arguments_args);
  p->kwonly = node_field(args, NF_arguments_kwonlyargs);
  const BundleVal* va = node_field(args, NF_arguments_vararg);
  const BundleVal* kw = node_field(args, NF_arguments_kwarg);
  if (!param_names_ok(p->posonly) || !param_names_ok(p->args) || !param_names_ok(p->kwonly) ||
      (va->tag != BV_NONE && va->tag != BV_STR) || (kw->tag != BV_NONE && kw->tag != BV_STR)) {
    malformed(vm, "param");
    return -1;
  }
  p->vararg = va->tag == BV_STR ? va->s : nullptr;
  p->kwarg = kw->tag == BV_STR ? kw->s : nullptr;
  p->npo = list_count(p->posonly);
  p->na = list_count(p->args);
  p->p = p->npo + p->na;
  p->k = list_count(p->kwonly);
  p->v = p->vararg ? 1 : 0;
  p->w = p->kwarg ? 1 : 0;
  p->total = p->p + p->v + p->k + p->w;
  return 0;
}

// The layout of an arguments node, read once and kept in its Node::cache
// (it depends on the node's fields only). Kept for the whole process, in a
// chain so that it stays reachable, as the attribute sites are.
struct CachedParams {
  Params p;
  CachedParams* next;
};
CachedParams* cached_params = nullptr;

__attribute__((noinline)) const Params* params_slow(Vm* vm, Node* args, Params* scratch) {
  if (read_params(vm, args, scratch) < 0) return nullptr;
  if (!args || no_shortcuts()) return scratch;
  if (const auto* c = static_cast<const CachedParams*>(args->cache.mark)) {
    // Only reached in cache-check mode: the kept layout against a fresh one.
    const Params& a = c->p;
    const Params& b = *scratch;
    if (a.posonly != b.posonly || a.args != b.args || a.vararg != b.vararg ||
        a.kwonly != b.kwonly || a.kwarg != b.kwarg || a.npo != b.npo || a.na != b.na ||
        a.k != b.k || a.total != b.total)
      cache_mismatch("parameter layout", "arguments", &c->p, scratch);
    return scratch;
  }
  auto* c = static_cast<CachedParams*>(py_xcalloc(1, sizeof(CachedParams)));
  c->p = *scratch;
  c->next = cached_params;
  cached_params = c;
  args->cache.mark = c;
  return check_caches() ? scratch : &c->p;
}

// The layout of args, or null with the "param" error. scratch holds it when
// it is not kept.
inline const Params* params_of(Vm* vm, Node* args, Params* scratch) {
  if (args && args->cache.mark && !qm_check_mode)
    return &static_cast<const CachedParams*>(args->cache.mark)->p;
  return params_slow(vm, args, scratch);
}

PyObj* param_name(const Params* p, uint32_t i) {
  return i < p->npo ? p->posonly->list.items[i].s : p->args->list.items[i - p->npo].s;
}

// Names are strings; two with known, different hashes differ, which settles
// most mismatches without comparing the text.
bool same_name(PyObj* a, PyObj* b) {
  if (a == b) return true;
  uint64_t ha = AS_STR(a)->hash, hb = AS_STR(b)->hash;
  if (ha && hb && ha != hb) return false;
  return str_len(a) == str_len(b) && memcmp(str_data(a), str_data(b), str_len(a)) == 0;
}

const char* text_of(Vm* vm, PyObj* key) {
  if (key->kind == T_STR) return str_data(key);
  PyObj* s = py_tostr(vm, key);
  vm->exc = nullptr;
  return s ? str_data(s) : "?";
}

// Evaluates the defaults of an arguments node in a frame: the positional
// defaults as a tuple (null when there are none), the keyword-only ones in
// a dict by name (null when there are none). 0, or -1.
int eval_defaults(Vm* vm, Frame* frame, Node* args, PyObj** defaults, PyObj** kwdefaults) {
  *defaults = nullptr;
  *kwdefaults = nullptr;
  const BundleVal* dl = node_field(args, NF_arguments_defaults);
  if (list_count(dl) > 0) {
    PyObj* l = eval_elts(vm, frame, dl);
    if (!l) return -1;
    *defaults = py_tuple(vm, AS_LIST(l)->len, AS_LIST(l)->items);
  }
  const BundleVal* kd = node_field(args, NF_arguments_kw_defaults);
  const BundleVal* kwonly = node_field(args, NF_arguments_kwonlyargs);
  for (uint32_t i = 0; i < list_count(kd); i++) {
    Node* e = val_node(&kd->list.items[i]);
    if (!e) continue;
    PyObj* v = eval(vm, frame, e);
    if (!v) return -1;
    if (!*kwdefaults) *kwdefaults = py_dict(vm);
    if (i < list_count(kwonly) && kwonly->list.items[i].tag == BV_STR)
      if (dict_set(vm, *kwdefaults, kwonly->list.items[i].s, v) < 0) return -1;
  }
  return 0;
}

// Works out once what every call would otherwise decode from the nodes.
// Anything unusual (a bad nlocals, non-string names, starred or keyword-only
// parameters, a frame too big for the inline slots) leaves call_plain 0, so
// those calls, and their errors, stay on the general path.
void set_call_layout(PyFunction* fn) {
  Node* at = fn->is_lambda ? fn->expr : fn->args;
  fn->line = at ? static_cast<int32_t>(at->line) : 0;
  fn->call_plain = 0;
  const Node* args = fn->args;
  if (!args || args->nfields <= NF_arguments_kwarg) return;
  const BundleVal* nl = node_field(fn->scope, NF_Scope_nlocals);
  int64_t nlocals = nl->tag == BV_TRUE ? 1 : (nl->tag == BV_INT ? nl->i : 0);
  if (nlocals < 0 || nlocals > 100000) return;
  int64_t ncellv = fn->scope ? list_count(node_field(fn->scope, NF_Scope_cellvars)) : 0;
  int64_t nfree = fn->closure && fn->closure->kind == T_TUPLE ? AS_TUPLE(fn->closure)->len : 0;
  int64_t total = nlocals + ncellv + nfree;
  if (total > kInlineSlots) return;
  const BundleVal* f = args->fields;
  if (f[NF_arguments_vararg].tag != BV_NONE || f[NF_arguments_kwarg].tag != BV_NONE ||
      list_count(&f[NF_arguments_kwonlyargs]) != 0)
    return;
  if (!param_names_ok(&f[NF_arguments_posonlyargs]) || !param_names_ok(&f[NF_arguments_args]))
    return;
  int64_t np = list_count(&f[NF_arguments_posonlyargs]) + list_count(&f[NF_arguments_args]);
  if (np > nlocals) return;
  fn->nlocals = static_cast<int32_t>(nlocals);
  fn->nslots = static_cast<int32_t>(total);
  fn->nparams = static_cast<int32_t>(np);
  fn->ndefaults = fn->defaults && fn->defaults->kind == T_TUPLE
                      ? static_cast<int32_t>(AS_TUPLE(fn->defaults)->len)
                      : 0;
  fn->own_cells = ncellv ? 1 : 0;
  fn->call_plain = no_shortcuts() ? 0 : 1;
}

}  // namespace

PyObj* make_function(Vm* vm, Frame* frame, Node* args, Node* scope, BundleVal* body, Node* expr,
                     PyObj* name, int is_lambda) {
  PyObj* f = py_alloc(vm, T_FUNCTION, sizeof(PyFunction));
  PyFunction* fn = AS_FUNC(f);
  fn->args = args;
  fn->expr = expr;
  fn->body = body;
  fn->scope = scope;
  fn->name = name && name->kind == T_STR ? name : eval_names(vm)->s_lambda;
  fn->is_lambda = is_lambda ? 1 : 0;
  fn->globals = frame->globals;
  PyObj *defaults, *kwdefaults;
  if (eval_defaults(vm, frame, args, &defaults, &kwdefaults) < 0) return nullptr;
  fn->defaults = defaults;
  fn->kwdefaults = kwdefaults;
  fn->closure = make_closure(vm, frame, scope);
  set_call_layout(fn);
  return f;
}

PyObj* py_make_function(Vm* vm, Node* args, Node* scope, BundleVal* body, int is_lambda,
                        PyObj* globals, PyObj* locals, const char* name) {
  Frame f;
  frame_init(&f, vm, globals, locals);
  f.line = args ? static_cast<int32_t>(args->line) : 0;
  Node* expr = nullptr;
  if (is_lambda && body && body->tag == BV_NODE) {
    expr = body->node;
    body = nullptr;
  }
  PyObj* nm = name ? py_intern(vm, name) : nullptr;
  vm->frame = &f;
  PyObj* fn = make_function(vm, &f, args, scope, body, expr, nm, expr ? 1 : 0);
  vm->frame = f.back;
  return fn;
}

namespace {

// The commonest call binds exactly the positional parameters and nothing
// else: the same checks read_params makes, without building the layout.
inline bool plain_positional(const Node* args, int32_t argc, int nslots) {
  if (!args || args->nfields <= NF_arguments_kwarg) return false;
  const BundleVal* f = args->fields;
  if (f[NF_arguments_vararg].tag != BV_NONE || f[NF_arguments_kwarg].tag != BV_NONE ||
      list_count(&f[NF_arguments_kwonlyargs]) != 0)
    return false;
  uint32_t npo = list_count(&f[NF_arguments_posonlyargs]), na = list_count(&f[NF_arguments_args]);
  if (argc < 0 || static_cast<uint32_t>(argc) != npo + na ||
      npo + na > static_cast<uint32_t>(nslots))
    return false;
  for (uint32_t i = 0; i < npo; i++)
    if (f[NF_arguments_posonlyargs].list.items[i].tag != BV_STR) return false;
  for (uint32_t i = 0; i < na; i++)
    if (f[NF_arguments_args].list.items[i].tag != BV_STR) return false;
  return true;
}

}  // namespace

namespace {

// The keywords of a call as bind_impl reads them: from a dict (any key) or
// from the named keyword nodes of a Call with their values.
struct DictKeywords {
  PyObj* d;
  uint64_t pos = 0;
  bool next(PyObj** key, PyObj** value) { return dict_next(d, &pos, key, value); }
};
struct NodeKeywords {
  const BundleVal* items;
  PyObj** values;
  uint32_t n;
  uint32_t i = 0;
  bool next(PyObj** key, PyObj** value) {
    if (i == n) return false;
    *key = items[i].node->fields[NF_keyword_arg].s;
    *value = values[i++];
    return true;
  }
};

template <class Keywords>
int bind_impl(Vm* vm, Node* args, PyObj* defaults, PyObj* kwdefaults, const char* name,
              int32_t argc, PyObj** argv, Keywords* kw, PyObj** slots, int nslots) {
  Params scratch;
  const Params* pp = params_of(vm, args, &scratch);
  if (!pp) return -1;
  const Params& p = *pp;
  if (nslots < 0 || p.total > static_cast<uint32_t>(nslots)) {
    malformed(vm, "parameter count");
    return -1;
  }
  memset(slots, 0, p.total * sizeof(PyObj*));
  uint32_t given = argc < 0 ? 0 : static_cast<uint32_t>(argc);
  uint32_t ncopy = given < p.p ? given : p.p;
  for (uint32_t i = 0; i < ncopy; i++) slots[i] = argv[i];
  if (given > p.p) {
    if (!p.v) {
      py_raise(vm, exc_TypeError, "%s() takes %d positional argument%s but %d were given", name,
               static_cast<int>(p.p), p.p == 1 ? "" : "s", argc);
      return -1;
    }
    slots[p.p] = py_tuple(vm, given - p.p, argv + p.p);
  } else if (p.v) {
    slots[p.p] = py_tuple_new(vm, 0);
  }
  // Until the frame is pushed, a heap slot array is not traced; keyword
  // hashing below may run script code, so the tuple stays in a local too.
  PyObj* vartuple = p.v ? slots[p.p] : nullptr;
  uint32_t kwbase = p.p + p.v;
  PyObj* kwdict = nullptr;
  if (p.w) kwdict = slots[kwbase + p.k] = py_dict(vm);

  if (kw) {
    PyObj *key, *value;
    while (kw->next(&key, &value)) {
      int64_t slot = -1;
      if (key->kind == T_STR) {
        for (uint32_t i = 0; i < p.na && slot < 0; i++)
          if (same_name(key, p.args->list.items[i].s)) slot = p.npo + i;
        for (uint32_t i = 0; i < p.k && slot < 0; i++)
          if (same_name(key, p.kwonly->list.items[i].s)) slot = kwbase + i;
      }
      if (slot < 0) {
        if (kwdict) {
          if (dict_set(vm, kwdict, key, value) < 0) return -1;
          continue;
        }
        py_raise(vm, exc_TypeError, "%s() got an unexpected keyword argument '%s'", name,
                 text_of(vm, key));
        return -1;
      }
      if (slots[slot]) {
        py_raise(vm, exc_TypeError, "%s() got multiple values for argument '%s'", name,
                 str_data(key));
        return -1;
      }
      slots[slot] = value;
    }
  }

  uint64_t nd = defaults && defaults->kind == T_TUPLE ? AS_TUPLE(defaults)->len : 0;
  for (uint32_t i = 0; i < p.p; i++) {
    if (slots[i]) continue;
    int64_t di = static_cast<int64_t>(i) - (static_cast<int64_t>(p.p) - static_cast<int64_t>(nd));
    if (di >= 0 && static_cast<uint64_t>(di) < nd) {
      slots[i] = AS_TUPLE(defaults)->items[di];
      continue;
    }
    py_raise(vm, exc_TypeError, "%s() missing required argument: '%s'", name,
             str_data(param_name(pp, i)));
    return -1;
  }
  for (uint32_t i = 0; i < p.k; i++) {
    if (slots[kwbase + i]) continue;
    PyObj* kname = p.kwonly->list.items[i].s;
    PyObj* dv =
        kwdefaults && kwdefaults->kind == T_DICT ? dict_get_str(kwdefaults, kname) : nullptr;
    if (dv) {
      slots[kwbase + i] = dv;
      continue;
    }
    py_raise(vm, exc_TypeError, "%s() missing required keyword-only argument: '%s'", name,
             str_data(kname));
    return -1;
  }
  keep_alive(vartuple);
  return static_cast<int>(p.total);
}

}  // namespace

int bind_args(Vm* vm, Node* args, PyObj* defaults, PyObj* kwdefaults, const char* name,
              int32_t argc, PyObj** argv, PyObj* kwargs, PyObj** slots, int nslots) {
  if (!kwargs && plain_positional(args, argc, nslots)) {
    if (argc) memcpy(slots, argv, static_cast<size_t>(argc) * sizeof(PyObj*));
    return argc;
  }
  if (kwargs && kwargs->kind == T_DICT) {
    DictKeywords kw{kwargs};
    return bind_impl(vm, args, defaults, kwdefaults, name, argc, argv, &kw, slots, nslots);
  }
  return bind_impl<DictKeywords>(vm, args, defaults, kwdefaults, name, argc, argv, nullptr, slots,
                                 nslots);
}

namespace {

constexpr int32_t kZeroed = 8;  // slots cleared with fixed-size stores

inline bool plain_fits(const PyFunction* fn, int32_t given) {
  return fn->call_plain && given <= fn->nparams && given >= fn->nparams - fn->ndefaults;
}

// Runs a prepared frame: the lambda's expression or the body, with the
// frame pushed for the time of it.
[[gnu::always_inline]] inline PyObj* run_frame(Vm* vm, PyFunction* fn, Frame* f) {
  vm->frame = f;
  vm->depth++;
  PyObj* result;
  if (fn->is_lambda) {
    result = eval(vm, f, fn->expr);
  } else {
    static const BundleVal empty{};
    int rc = exec_list(vm, f, fn->body ? fn->body : &empty);
    result = rc == EX_EXC ? nullptr : (f->retval ? f->retval : py_None);
  }
  vm->depth--;
  vm->frame = f->back;
  return result;
}

// A call of a call_plain function with enough positional arguments and no
// keywords: the binding the general path would make, from the layout.
template <bool has_self>
__attribute__((always_inline)) inline PyObj* call_plain(Vm* vm, PyObj* func, PyFunction* fn,
                                                        PyObj* self, int32_t argc, PyObj** argv) {
  PyObj* slots[kInlineSlots + 1];
  for (int32_t i = 0; i < kZeroed; i++) slots[i] = nullptr;
  PyObj** dst = slots;
  if (has_self) *dst++ = self;
  // Few arguments are the rule: copy them without a library call.
  switch (argc) {
    case 4: dst[3] = argv[3]; [[fallthrough]];
    case 3: dst[2] = argv[2]; [[fallthrough]];
    case 2: dst[1] = argv[1]; [[fallthrough]];
    case 1: dst[0] = argv[0]; [[fallthrough]];
    case 0: break;
    default: memcpy(dst, argv, static_cast<size_t>(argc) * sizeof(PyObj*));
  }
  int32_t k = argc + (has_self ? 1 : 0);
  const int32_t np = fn->nparams;
  for (; k < np; k++) slots[k] = AS_TUPLE(fn->defaults)->items[k - np + fn->ndefaults];
  const int32_t n = fn->nslots;
  if (n > kZeroed) {
    if (k < kZeroed) k = kZeroed;
    if (k < n) memset(slots + k, 0, static_cast<size_t>(n - k) * sizeof(PyObj*));
  }

  const int32_t nlocals = fn->nlocals;
  Frame f{};
  f.back = vm->frame;
  f.fast = slots;
  f.cells = slots + nlocals;
  f.nfast = nlocals;
  f.globals = fn->globals;
  f.func = func;
  f.line = fn->line;
  f.file = f.back ? f.back->file : nullptr;
  f.scope = fn->scope;
  if (fn->own_cells) {
    init_cells(vm, &f, fn->scope, fn->closure, slots + nlocals);
  } else if (fn->closure && fn->closure->kind == T_TUPLE) {
    // Only free variables: the closure's cells as they are (f.func keeps
    // the tuple alive).
    f.cells = AS_TUPLE(fn->closure)->items;
    f.ncells = static_cast<int32_t>(AS_TUPLE(fn->closure)->len);
  }
  return run_frame(vm, fn, &f);
}

// The general call: frame size from the scope, binding by bind_impl (a
// keyword source of either kind, or none), cells, the run. With has_self,
// self comes before argv (a bound method).
template <class Keywords>
PyObj* call_general(Vm* vm, PyObj* func, bool has_self, PyObj* self, int32_t argc, PyObj** argv,
                    Keywords* kw) {
  PyFunction* fn = AS_FUNC(func);
  int64_t nlocals = scope_nlocals(vm, fn->scope);
  if (nlocals < 0) return nullptr;
  int64_t ncellv = fn->scope ? list_count(node_field(fn->scope, NF_Scope_cellvars)) : 0;
  int64_t nfree = fn->closure && fn->closure->kind == T_TUPLE ? AS_TUPLE(fn->closure)->len : 0;
  int64_t total = nlocals + ncellv + nfree;

  PyObj* inline_slots[kInlineSlots + 1];
  PyObj** slots = inline_slots;
  if (total > kInlineSlots) {
    slots = static_cast<PyObj**>(py_xcalloc(static_cast<size_t>(total), sizeof(PyObj*)));
  } else {
    memset(inline_slots, 0, static_cast<size_t>(total) * sizeof(PyObj*));
  }

  Frame f{};
  f.back = vm->frame;
  f.fast = slots;
  f.nfast = static_cast<int32_t>(nlocals);
  f.globals = fn->globals;
  f.func = func;
  f.scope = fn->scope;
  f.file = vm->frame ? vm->frame->file : nullptr;
  Node* at = fn->is_lambda ? fn->expr : fn->args;
  f.line = at ? static_cast<int32_t>(at->line) : 0;

  const char* name = is_str(fn->name) ? str_data(fn->name) : "<lambda>";
  int bound;
  if (!has_self) {
    bound =
        kw || !plain_positional(fn->args, argc, static_cast<int>(nlocals))
            ? bind_impl(vm, fn->args, fn->defaults, fn->kwdefaults, name, argc, argv, kw, slots,
                        static_cast<int>(nlocals))
            : (argc ? (memcpy(slots, argv, static_cast<size_t>(argc) * sizeof(PyObj*)), argc) : 0);
  } else if (!kw && plain_positional(fn->args, argc + 1, static_cast<int>(nlocals))) {
    slots[0] = self;
    if (argc) memcpy(slots + 1, argv, static_cast<size_t>(argc) * sizeof(PyObj*));
    bound = argc + 1;
  } else {
    PyObj* local[16];
    PyObj** all = local;
    if (argc + 1 > 16)
      all = static_cast<PyObj**>(py_xmalloc((static_cast<size_t>(argc) + 1) * sizeof(PyObj*)));
    all[0] = self;
    if (argc) memcpy(all + 1, argv, static_cast<size_t>(argc) * sizeof(PyObj*));
    bound = bind_impl(vm, fn->args, fn->defaults, fn->kwdefaults, name, argc + 1, all, kw, slots,
                      static_cast<int>(nlocals));
    if (all != local) free(all);
  }
  if (bound < 0) {
    if (slots != inline_slots) free(slots);
    return nullptr;
  }
  if (ncellv || nfree) {
    init_cells(vm, &f, fn->scope, fn->closure, slots + nlocals);
  } else {
    f.cells = slots + nlocals;  // what init_cells leaves for no cells
    f.ncells = 0;
  }

  PyObj* result = run_frame(vm, fn, &f);
  if (slots != inline_slots) free(slots);
  return result;
}

// The call itself; with has_self, self comes before argv (a bound method),
// bound straight into the first slot when nothing else needs binding.
__attribute__((noinline)) PyObj* call_function(Vm* vm, PyObj* func, bool has_self, PyObj* self,
                                               int32_t argc, PyObj** argv, PyObj* kwargs) {
  if (vm->depth > kMaxScriptDepth) return py_raise(vm, exc_RecursionError, MSG_RECURSION);
  PyFunction* fn = AS_FUNC(func);
  if (!kwargs && argc >= 0 && plain_fits(fn, argc + (has_self ? 1 : 0)))
    return has_self ? call_plain<true>(vm, func, fn, self, argc, argv)
                    : call_plain<false>(vm, func, fn, self, argc, argv);
  if (kwargs && kwargs->kind == T_DICT) {
    DictKeywords kw{kwargs};
    return call_general(vm, func, has_self, self, argc, argv, &kw);
  }
  return call_general<DictKeywords>(vm, func, has_self, self, argc, argv, nullptr);
}

}  // namespace

PyObj* py_call_function(Vm* vm, PyObj* func, int32_t argc, PyObj** argv, PyObj* kwargs) {
  PyFunction* fn = AS_FUNC(func);
  if (!kwargs && argc >= 0 && plain_fits(fn, argc) && vm->depth <= kMaxScriptDepth)
    return call_plain<false>(vm, func, fn, nullptr, argc, argv);
  // Binding ignores an empty or non-dict kwargs; dropping it here lets the
  // call take the plain path.
  if (kwargs && (kwargs->kind != T_DICT || AS_DICT(kwargs)->t.used == 0)) kwargs = nullptr;
  return call_function(vm, func, false, nullptr, argc, argv, kwargs);
}

PyObj* py_call_function_self(Vm* vm, PyObj* func, PyObj* self, int32_t argc, PyObj** argv,
                             PyObj* kwargs) {
  if (argc < 0) argc = 0;
  PyFunction* fn = AS_FUNC(func);
  if (!kwargs && plain_fits(fn, argc + 1) && vm->depth <= kMaxScriptDepth)
    return call_plain<true>(vm, func, fn, self, argc, argv);
  if (kwargs && (kwargs->kind != T_DICT || AS_DICT(kwargs)->t.used == 0)) kwargs = nullptr;
  return call_function(vm, func, true, self, argc, argv, kwargs);
}

bool keywords_plain(const BundleVal* keywords) {
  if (no_shortcuts() || keywords->tag != BV_LIST || keywords->list.n > kPlainKeywords) return false;
  const BundleVal* items = keywords->list.items;
  uint32_t n = keywords->list.n;
  for (uint32_t i = 0; i < n; i++) {
    Node* kw = val_node(&items[i]);
    if (!node_is(kw, NK_keyword) || kw->nfields <= NF_keyword_arg ||
        kw->fields[NF_keyword_arg].tag != BV_STR)
      return false;
    PyObj* name = kw->fields[NF_keyword_arg].s;
    for (uint32_t j = 0; j < i; j++)
      if (same_name(name, items[j].node->fields[NF_keyword_arg].s)) return false;
  }
  return true;
}

// The values of a Call's named keywords, in order, into values; then the
// call's line. False on an error.
static inline bool keyword_values(Vm* vm, Frame* frame, Node* call, const BundleVal* items,
                                  uint32_t n, PyObj** values) {
  for (uint32_t i = 0; i < n; i++) {
    values[i] = eval_fast(vm, frame, field_node(items[i].node, NF_keyword_value));
    if (!values[i]) return false;
  }
  if (call->line) frame->line = static_cast<int32_t>(call->line);
  return true;
}

__attribute__((noinline)) PyObj* call_keywords(Vm* vm, Frame* frame, Node* call, PyObj* func,
                                               PyObj* self, int32_t argc, PyObj** argv,
                                               const BundleVal* keywords) {
  PyObj* values[kPlainKeywords];
  uint32_t n = keywords->list.n;
  const BundleVal* items = keywords->list.items;
  if (!keyword_values(vm, frame, call, items, n, values)) return nullptr;
  if (vm->depth > kMaxScriptDepth) return py_raise(vm, exc_RecursionError, MSG_RECURSION);
  NodeKeywords kw{items, values, n};
  return call_general(vm, func, self != nullptr, self, argc < 0 ? 0 : argc, argv, &kw);
}

__attribute__((noinline)) PyObj* call_keywords_class(Vm* vm, Frame* frame, Node* call, PyObj* cls,
                                                     int32_t argc, PyObj** argv,
                                                     const BundleVal* keywords) {
  PyObj* values[kPlainKeywords];
  uint32_t n = keywords->list.n;
  const BundleVal* items = keywords->list.items;
  if (!keyword_values(vm, frame, call, items, n, values)) return nullptr;
  if (argc < 0) argc = 0;
  PyObj* init;
  PyObj* obj = py_construct_begin(vm, cls, &init);
  if (!obj) {
    // Any other construction takes its keywords as a dict.
    PyObj* kwargs = py_dict(vm);
    for (uint32_t i = 0; i < n; i++)
      if (dict_set(vm, kwargs, items[i].node->fields[NF_keyword_arg].s, values[i]) < 0)
        return nullptr;
    return py_call(vm, cls, argc, argv, kwargs);
  }
  if (vm->depth > kMaxScriptDepth) return py_raise(vm, exc_RecursionError, MSG_RECURSION);
  NodeKeywords kw{items, values, n};
  return call_general(vm, init, true, obj, argc, argv, &kw) ? obj : nullptr;
}

PyObj* py_bind_params(Vm* vm, Node* args, PyObj* globals, PyObj* locals, int32_t argc, PyObj** argv,
                      PyObj* kwargs) {
  Frame f;
  frame_init(&f, vm, globals, locals);
  f.line = args ? static_cast<int32_t>(args->line) : 0;
  vm->frame = &f;
  PyObj *defaults, *kwdefaults;
  int rc = eval_defaults(vm, &f, args, &defaults, &kwdefaults);
  vm->frame = f.back;
  if (rc < 0) return nullptr;

  PyObj* slots[64];
  if (bind_args(vm, args, defaults, kwdefaults, "label", argc, argv, kwargs, slots, 64) < 0)
    return nullptr;
  Params p;
  if (read_params(vm, args, &p) < 0) return nullptr;
  PyObj* d = py_dict(vm);
  uint32_t k = 0;
  for (uint32_t i = 0; i < p.p; i++, k++)
    if (dict_set(vm, d, param_name(&p, i), slots[k]) < 0) return nullptr;
  if (p.v && dict_set(vm, d, p.vararg, slots[k++]) < 0) return nullptr;
  for (uint32_t i = 0; i < p.k; i++, k++)
    if (dict_set(vm, d, p.kwonly->list.items[i].s, slots[k]) < 0) return nullptr;
  if (p.w && dict_set(vm, d, p.kwarg, slots[k]) < 0) return nullptr;
  return d;
}

namespace {
// Makes py_call reach the two entries above (vm.h, EvalHooks): every script
// function is made in this file, so the hooks are set wherever one exists.
struct CallHooks {
  CallHooks() {
    py_eval_hooks.call_function = py_call_function;
    py_eval_hooks.call_function_self = py_call_function_self;
  }
} call_hooks;
}  // namespace
