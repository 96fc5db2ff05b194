// Frames, scopes and names: the three name operations over fast slots,
// cells and namespaces, cell set-up and closures, and the entry points that
// run code in a fresh frame.
#include <cstdint>
#include <cstring>

#if !defined(_WIN32)
#include <sys/resource.h>
#endif

#include "eval/evalp.h"
#include "vm/attrcache.h"
#include "vm/config.h"

// ---------------------------------------------------------------------------
// Shared helpers

int64_t scope_nlocals(Vm* vm, const Node* scope) {
  const BundleVal* v = node_field(scope, NF_Scope_nlocals);
  if (v->tag == BV_TRUE) return 1;
  if (v->tag != BV_INT) return 0;
  if (v->i < 0 || v->i > 100000) {
    malformed(vm, "nlocals");
    return -1;
  }
  return v->i;
}

EvalNames* eval_names(Vm* vm) {
  static EvalNames n;
  if (n.interned != vm->interned) {
    n.s_enter = py_intern(vm, "__enter__");
    n.s_exit = py_intern(vm, "__exit__");
    n.s_cause = py_intern(vm, "__cause__");
    n.s_keys = py_intern(vm, "keys");
    n.s_lambda = py_intern(vm, "<lambda>");
    n.s_empty = py_intern(vm, "");
    n.s_store = py_intern(vm, "store");
    n.s_module = py_intern(vm, "__module__");
    n.s_qualname = py_intern(vm, "__qualname__");
    n.s_name = py_intern(vm, "__name__");
    n.s_builtins = py_intern(vm, "__builtins__");
    n.s_path = py_intern(vm, "path");
    n.interned = vm->interned;
  }
  return &n;
}

namespace {

// Bytes of native stack the evaluator may use below stack_base. Deep
// expression trees inside deep recursion could otherwise run the process
// out of stack long before the call-depth limits trip.
uint64_t stack_budget() {
  static uint64_t budget = 0;
  if (budget) return budget;
  uint64_t limit = 8u << 20;
#if !defined(_WIN32)
  struct rlimit rl;
  if (getrlimit(RLIMIT_STACK, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY && rl.rlim_cur > 0)
    limit = rl.rlim_cur;
#else
  limit = 1u << 20;
#endif
  if (limit > (256u << 20)) limit = 256u << 20;
  // Leave room for the natives below the deepest evaluator frame.
  budget = limit / 4 * 3;
  if (budget > (256u << 10)) budget -= 128u << 10;
  return budget;
}

}  // namespace

uint64_t stack_floor_base = 0;
uintptr_t stack_floor = 0;

// With no shortcuts the quick tests of stack_exhausted, eval and exec_list
// never pass (the base they compare with is one no stack has), so every
// expression and statement list goes through the guarded entries, which
// take the general paths.
bool stack_check_slow(Vm* vm) {
  static uint64_t floor_base = 0;
  static uintptr_t floor = 0;
  if (vm->stack_base != floor_base) {
    uint64_t budget = stack_budget();
    floor_base = vm->stack_base;
    floor = vm->stack_base > budget ? vm->stack_base - budget : 0;
    stack_floor_base = no_shortcuts() ? ~uint64_t{0} : floor_base;
    stack_floor = floor;
  }
  char here;
  if (!vm->stack_base || reinterpret_cast<uintptr_t>(&here) >= floor) return false;
  py_raise(vm, exc_RecursionError, MSG_RECURSION);
  return true;
}

// ---------------------------------------------------------------------------
// Name operations

static PyObj* name_id(Vm* vm, Node* n) {
  PyObj* id = node_is(n, NK_Name) ? field_str(n, NF_Name_id) : nullptr;
  if (!id) malformed(vm, "name");
  return id;
}

GSlot gslots[4096];
namespace {

inline void watch_g(PyObj* d) {
  if (!(d->opcode & DICT_WATCHED_G)) {
    d->opcode |= DICT_WATCHED_G;
    global_epoch++;  // a dict at a reused address retires older slots
  }
}


inline bool gslot_valid(const GSlot* e, const Node* node, const PyObj* g, uint64_t epoch) {
  return e->node == node && e->globals == g && e->epoch == epoch && (g->opcode & DICT_WATCHED_G);
}

// Whether ref is the value field of one of g's entries.
inline bool ref_in(PyObj* g, PyObj** ref) {
  const Table* t = &AS_DICT(g)->t;
  uintptr_t off = reinterpret_cast<uintptr_t>(ref) - reinterpret_cast<uintptr_t>(t->entries);
  return off < t->nentries * sizeof(Entry);
}

}  // namespace

static PyObj* lookup_global(Vm* vm, Frame* frame, PyObj* id);

static PyObj* lookup_global_cached(Vm* vm, Frame* frame, PyObj* id, Node* node) {
  PyObj* g = frame->globals;
  GSlot* e = gslot_of(node);
  if (gslot_valid(e, node, g, global_epoch)) return *e->ref;
  if (!g || g->kind != T_DICT || !vm->builtins) return lookup_global(vm, frame, id);
  watch_g(g);
  watch_g(vm->builtins);
  Entry* en = dict_entry_str(g, id);
  if (!en) en = dict_entry_str(vm->builtins, id);
  if (!en) return py_raise(vm, exc_NameError, "name '%s' is not defined", str_data(id));
  PyObj* v = en->value;
  if (__builtin_expect(qm_check_mode, 0)) {
    if (no_shortcuts()) return v;
    if (gslot_valid(e, node, g, global_epoch ^ kEpochShadow) && *e->ref != v)
      cache_mismatch("global-name slot", str_data(id), *e->ref, v);
  }
  *e = {node, g, &en->value, check_caches() ? global_epoch ^ kEpochShadow : global_epoch};
  return v;
}

static PyObj* lookup_global(Vm* vm, Frame* frame, PyObj* id) {
  PyObj* g = frame->globals;
  if (g && g->kind == T_DICT) {
    PyObj* v = dict_get_str(g, id);
    if (v) return v;
  }
  if (vm->builtins) {
    PyObj* v = dict_get_str(vm->builtins, id);
    if (v) return v;
  }
  return py_raise(vm, exc_NameError, "name '%s' is not defined", str_data(id));
}

// A store of a global (or of a module body's name) through the slot of its
// node: only when the slot names an entry of the globals dict itself (a
// slot filled by a read may name a builtin).
static inline bool global_store_cached(Frame* frame, Node* node, PyObj* value) {
  PyObj* g = frame->globals;
  GSlot* e = gslot_of(node);
  if (!gslot_valid(e, node, g, global_epoch) || !ref_in(g, e->ref)) return false;
  *e->ref = value;
  watched_stored(g, false);
  return true;
}

// After a store into the globals g by the general path: fill the node's
// slot (in cache-check mode, first check what the slot would have done).
static void global_store_fill(Frame* frame, Node* node, PyObj* id, PyObj* value) {
  PyObj* g = frame->globals;
  if (!g || g->kind != T_DICT || no_shortcuts()) return;
  GSlot* e = gslot_of(node);
  if (check_caches() && gslot_valid(e, node, g, global_epoch ^ kEpochShadow) && ref_in(g, e->ref) &&
      *e->ref != value)
    cache_mismatch("global-store slot", str_data(id), *e->ref, value);
  watch_g(g);
  Entry* en = dict_entry_str(g, id);
  if (!en || en->value != value) return;
  *e = {node, g, &en->value, check_caches() ? global_epoch ^ kEpochShadow : global_epoch};
}

static PyObj* load_name_slow(Vm* vm, Frame* frame, Node* name_node);

// The bound fast local, the filled cell and the cached global are answered
// here without a call; every other case and every error goes the long way.
PyObj* load_name(Vm* vm, Frame* frame, Node* name_node) {
  if (name_node && name_node->kind == NK_Name) {
    uintptr_t c = name_code(name_node);
    if (c & 1) {
      // Fast locals mostly never get here (the evaluator reads them in place):
      // cells and globals are tested first.
      uint64_t slot = c >> 3;
      int cls = static_cast<int>((c >> 1) & 3);
      if (cls == NC_CELL) {
        if (static_cast<int64_t>(slot) < frame->ncells) {
          PyObj* v = AS_CELL(frame->cells[slot])->value;
          if (v) return v;
        }
      } else if (cls == NC_GLOBAL || (cls == NC_BYNAME && byname_is_global(frame))) {
        if (PyObj* v = global_cached(frame, name_node)) return v;
      } else if (cls == NC_FAST) {
        if (slot < static_cast<uint64_t>(static_cast<int64_t>(frame->nfast)) && frame->fast[slot])
          return frame->fast[slot];
      }
    }
  }
  return load_name_slow(vm, frame, name_node);
}

uintptr_t name_decode(Node* n) {
  uintptr_t c = NAME_CODE_OTHER;
  if (n->nfields > NF_Name_slot) {
    const BundleVal* f = n->fields;
    if (f[NF_Name_id].tag == BV_STR && f[NF_Name_slot].tag == BV_INT && f[NF_Name_slot].i >= 0 &&
        f[NF_Name_slot].i < (int64_t{1} << 56))
      c = static_cast<uintptr_t>(f[NF_Name_slot].i) << 3 |
          static_cast<uintptr_t>(name_class(n)) << 1 | 1;
  }
  n->cache.code = c;
  return c;
}

__attribute__((noinline)) static PyObj* load_name_slow(Vm* vm, Frame* frame, Node* name_node) {
  PyObj* id = name_id(vm, name_node);
  if (!id) return nullptr;
  int64_t slot;
  switch (name_class(name_node)) {
    case NC_FAST:
      slot = name_slot(name_node);
      if (slot < 0 || slot >= frame->nfast) return malformed(vm, "fast index");
      if (!frame->fast[slot])
        return py_raise(vm, exc_UnboundLocalError,
                        "local variable '%s' referenced before assignment", str_data(id));
      return frame->fast[slot];
    case NC_CELL: {
      slot = name_slot(name_node);
      if (slot < 0 || slot >= frame->ncells) return malformed(vm, "cell index");
      PyObj* v = AS_CELL(frame->cells[slot])->value;
      if (!v)
        return py_raise(vm, exc_NameError, "free variable '%s' referenced before assignment",
                        str_data(id));
      return v;
    }
    case NC_BYNAME:
      // Module bodies run with one dict as both namespaces: a global read.
      if (byname_is_global(frame)) return lookup_global_cached(vm, frame, id, name_node);
      if (frame->locals->kind == T_DICT) {
        PyObj* v = dict_get_str(frame->locals, id);
        if (v) return v;
      }
      return lookup_global(vm, frame, id);
    default: return lookup_global_cached(vm, frame, id, name_node);
  }
}

static int store_in(Vm* vm, PyObj* d, PyObj* id, PyObj* value) {
  if (!d || d->kind != T_DICT) {
    malformed(vm, "namespace");
    return -1;
  }
  return dict_set(vm, d, id, value) < 0 ? -1 : 0;
}

namespace {

// Where a store or a delete of a name goes: a fast slot or a cell's value
// (*place), or a namespace (*ns). Out-of-range slots raise here, with the
// message of the operation.
enum NamePlace { PLACE_FAST, PLACE_CELL, PLACE_NS };
int name_place(Vm* vm, Frame* frame, Node* name_node, bool del, PyObj** id, PyObj*** place,
               PyObj** ns) {
  *id = name_id(vm, name_node);
  if (!*id) return -1;
  int64_t slot;
  switch (name_class(name_node)) {
    case NC_FAST:
      slot = name_slot(name_node);
      if (slot < 0 || slot >= frame->nfast) {
        if (del)
          py_raise(vm, exc_NameError, "name '%s' is not defined", str_data(*id));
        else
          malformed(vm, "fast index");
        return -1;
      }
      *place = &frame->fast[slot];
      return PLACE_FAST;
    case NC_CELL:
      slot = name_slot(name_node);
      if (slot < 0 || slot >= frame->ncells) {
        malformed(vm, del ? "cell" : "cell index");
        return -1;
      }
      *place = &AS_CELL(frame->cells[slot])->value;
      return PLACE_CELL;
    case NC_BYNAME: *ns = frame->locals ? frame->locals : frame->globals; return PLACE_NS;
    default: *ns = frame->globals; return PLACE_NS;
  }
}

}  // namespace

static int store_name_slow(Vm* vm, Frame* frame, Node* name_node, PyObj* value);

// Fast slots and cells in range are stored here; namespaces and errors go
// the long way.
int store_name(Vm* vm, Frame* frame, Node* name_node, PyObj* value) {
  if (name_node && name_node->kind == NK_Name) {
    uintptr_t c = name_code(name_node);
    uint64_t slot = c >> 3;
    if ((c & 7) == (NC_FAST << 1 | 1)) {
      if (slot < static_cast<uint64_t>(static_cast<int64_t>(frame->nfast))) {
        frame->fast[slot] = value;
        return 0;
      }
    } else if ((c & 7) == (NC_CELL << 1 | 1)) {
      if (static_cast<int64_t>(slot) < frame->ncells) {
        AS_CELL(frame->cells[slot])->value = value;
        return 0;
      }
    } else if ((c & 7) == (NC_GLOBAL << 1 | 1) ||
               ((c & 7) == (NC_BYNAME << 1 | 1) && byname_is_global(frame))) {
      if (global_store_cached(frame, name_node, value)) return 0;
    }
  }
  return store_name_slow(vm, frame, name_node, value);
}

__attribute__((noinline)) static int store_name_slow(Vm* vm, Frame* frame, Node* name_node,
                                                     PyObj* value) {
  PyObj *id, **place = nullptr, *ns = nullptr;
  int kind = name_place(vm, frame, name_node, false, &id, &place, &ns);
  if (kind < 0) return -1;
  if (kind == PLACE_NS) {
    if (store_in(vm, ns, id, value) < 0) return -1;
    if (ns == frame->globals) global_store_fill(frame, name_node, id, value);
    return 0;
  }
  *place = value;
  return 0;
}

static int del_in(Vm* vm, PyObj* d, PyObj* id) {
  if (!d || d->kind != T_DICT) {
    py_raise(vm, exc_NameError, "name '%s' is not defined", str_data(id));
    return -1;
  }
  int r = dict_del(vm, d, id);
  if (r < 0) return -1;
  if (r == 0) {
    py_raise(vm, exc_NameError, "name '%s' is not defined", str_data(id));
    return -1;
  }
  return 0;
}

int del_name(Vm* vm, Frame* frame, Node* name_node) {
  PyObj *id, **place = nullptr, *ns = nullptr;
  int kind = name_place(vm, frame, name_node, true, &id, &place, &ns);
  if (kind < 0) return -1;
  if (kind == PLACE_NS) return del_in(vm, ns, id);
  // A fast slot must be bound; a cell is emptied as it is.
  if (kind == PLACE_FAST && !*place) {
    py_raise(vm, exc_NameError, "name '%s' is not defined", str_data(id));
    return -1;
  }
  *place = nullptr;
  return 0;
}

// ---------------------------------------------------------------------------
// Cells and closures

static PyObj* new_cell(Vm* vm, PyObj* value) {
  PyObj* c = py_alloc(vm, T_CELL, sizeof(PyCell));
  AS_CELL(c)->value = value;
  return c;
}

void init_cells(Vm* vm, Frame* frame, Node* scope, PyObj* closure, PyObj** cellbase) {
  uint32_t n = scope ? list_count(node_field(scope, NF_Scope_cellvars)) : 0;
  const BundleVal* cell_args = node_field(scope, NF_Scope_cell_args);
  for (uint32_t i = 0; i < n; i++) {
    PyObj* init = nullptr;
    if (cell_args->tag == BV_LIST && i < cell_args->list.n) {
      const BundleVal* a = &cell_args->list.items[i];
      if (a->tag == BV_INT && a->i >= 0 && a->i < frame->nfast) init = frame->fast[a->i];
    }
    cellbase[i] = new_cell(vm, init);
  }
  uint64_t m = 0;
  if (closure && closure->kind == T_TUPLE) {
    m = AS_TUPLE(closure)->len;
    for (uint64_t j = 0; j < m; j++) cellbase[n + j] = AS_TUPLE(closure)->items[j];
  }
  frame->cells = cellbase;
  frame->ncells = static_cast<int32_t>(n + m);
}

void gather_free_cells(Vm* vm, Frame* frame, Node* scope, uint32_t m, PyObj** out) {
  const BundleVal* src = node_field(scope, NF_Scope_free_src);
  for (uint32_t i = 0; i < m; i++) {
    PyObj* c = nullptr;
    if (frame && src->tag == BV_LIST && i < src->list.n) {
      const BundleVal* s = &src->list.items[i];
      if (s->tag == BV_INT && s->i >= 0 && s->i < frame->ncells) c = frame->cells[s->i];
    }
    out[i] = c ? c : new_cell(vm, nullptr);
  }
}

PyObj* make_closure(Vm* vm, Frame* frame, Node* scope) {
  uint32_t m = list_count(node_field(scope, NF_Scope_freevars));
  if (m == 0) return nullptr;
  PyObj* t = py_tuple_new(vm, m);
  gather_free_cells(vm, frame, scope, m, AS_TUPLE(t)->items);
  return t;
}

// ---------------------------------------------------------------------------
// Entry points

PyObj* py_eval(Vm* vm, Node* expr_node, PyObj* globals, PyObj* locals) {
  Frame f;
  frame_init(&f, vm, globals, locals);
  f.line = expr_node ? static_cast<int32_t>(expr_node->line) : 0;
  vm->frame = &f;
  vm->depth++;
  PyObj* r = eval(vm, &f, expr_node);
  vm->depth--;
  vm->frame = f.back;
  return r;
}

static int exec_block_in(Vm* vm, Frame* f, const BundleVal* stmt_list) {
  Node* first = list_node(stmt_list, 0);
  f->line = first ? static_cast<int32_t>(first->line) : 0;
  vm->frame = f;
  vm->depth++;
  int rc = exec_list(vm, f, stmt_list);
  vm->depth--;
  vm->frame = f->back;
  return rc == EX_EXC ? -1 : 0;
}

int py_exec_block(Vm* vm, const BundleVal* stmt_list, PyObj* globals, PyObj* locals) {
  Frame f;
  frame_init(&f, vm, globals, locals);
  return exec_block_in(vm, &f, stmt_list);
}

int py_exec_block_file(Vm* vm, const BundleVal* stmt_list, PyObj* globals, PyObj* locals,
                       const char* file) {
  Frame f;
  frame_init(&f, vm, globals, locals);
  f.file = file;
  return exec_block_in(vm, &f, stmt_list);
}
