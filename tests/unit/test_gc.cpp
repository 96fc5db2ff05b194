// Collector: what survives (stack words, frames, roots, every traced kind,
// native payloads), what is freed, thresholds, switches, log and census.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "vm/vm.h"
#include "gc_scan.h"

namespace {

// Shared by the Gc tests. Its counters and permanent roots carry over from one test to the next,
// so tests compare against values they read beforehand instead of absolute counts.
Vm vm;

// Takes a plain pointer, which may itself sit in a stack word the scan sees. That suits objects
// expected to survive; to show that something was freed, tests carry the hidden address instead.
bool on_chain_ptr(PyObj* p) { return on_chain(&vm, hide(p)); }

// Reads the counts back from the printed report, so the report's format is checked along the way.
// Kinds not printed read as 0 through the map's operator[].
std::map<int, size_t> census() {
  char* text = nullptr;
  size_t len = 0;
  FILE* f = open_memstream(&text, &len);
  py_mem_census(&vm, f);
  fclose(f);
  std::map<int, size_t> out;
  const char* p = text;
  int kind;
  size_t n;
  double mb;
  int used;
  // The %n conversions do not count towards sscanf's result, so a full line returns 3. The stored
  // length moves p to the next line, and anything that does not parse is left for the check after
  // the loop.
  while (sscanf(p, "census: type=%d n=%zu ~%lfMB\n%n", &kind, &n, &mb, &used) == 3) {
    out[kind] = n;
    p += used;
  }
  EXPECT_EQ(*p, 0) << "unparsed census text: " << p;
  free(text);
  return out;
}

class Gc : public ::testing::Test {
 protected:
  // One interpreter for the whole run, as in the player; each test starts
  // from its switches at rest and a heap without garbage.
  void SetUp() override {
    // py_init runs for the first test only; later ones reuse the same heap.
    static bool ready = false;
    if (!ready) py_init(&vm);
    ready = true;
    unsetenv("QM_GCLOG");
    vm.exc = nullptr;
    vm.frame = nullptr;
    // With automatic collection off, safepoints collect nothing, and objects that nothing refers
    // to stay on the chain until a test asks for a collection.
    vm.gc_auto = 0;
    vm.gc_hold = 0;
    vm.gc_running = 0;
    vm.gc_threshold = 0;
    SCAN_UP_TO_HERE(vm);
    // Comes after the switches are reset, since a leftover gc_hold or gc_running would make the
    // collector ignore the request.
    collect_clean(&vm);
  }
};

// ---------------------------------------------------------------------------

uintptr_t g_probe;  // hidden address of the object a container holds

// Kept out of line so that the plain pointers t and probe live in a frame that is gone on return.
// Only hidden addresses leave, which the stack scan does not take for references.
__attribute__((noinline)) uintptr_t make_tuple_with_probe() {
  PyObj* t = py_tuple_new(&vm, 50);
  PyObj* probe = py_float(&vm, 1.5);
  AS_TUPLE(t)->items[30] = probe;
  g_probe = hide(probe);
  return hide(t);
}

__attribute__((noinline)) bool collect_holding_interior(uintptr_t hidden) {
  // The only reference: a word pointing into the middle of the items.
  [[maybe_unused]] volatile uintptr_t inner = ~hidden + offsetof(PyTuple, items) + 25 * sizeof(PyObj*);
  // Needed before collecting: a stale copy of the address in dead stack space would also keep the
  // tuple, and the test would pass for the wrong reason.
  clobber_stack();
  py_gc_collect(&vm);
  bool kept = on_chain(&vm, hidden);
  // Wiped so that the address does not linger in this frame's old stack space and keep the tuple
  // alive in the caller's next collection.
  inner = 0;
  return kept;
}

TEST_F(Gc, InteriorPointerOnStackKeepsObjectAndWhatItHolds) {
  SCAN_UP_TO_HERE(vm);
  uintptr_t t = make_tuple_with_probe();
  uint64_t before = vm.collections;
  EXPECT_TRUE(collect_holding_interior(t));
  EXPECT_EQ(vm.collections, before + 1);
  // No word points at the probe, so its survival shows that an object found through an interior
  // pointer is also traced.
  EXPECT_TRUE(on_chain(&vm, g_probe));
  collect_clean(&vm);
  EXPECT_FALSE(on_chain(&vm, t));
  EXPECT_FALSE(on_chain(&vm, g_probe));
}

// ---------------------------------------------------------------------------

// A word keeps an object alive exactly when it lies in [address, address +
// size), whatever block the object's memory came from: small and large
// texts, sizes on and just off the 16-byte steps. A word into a slot that
// no longer holds an object keeps nothing.
__attribute__((noinline)) uintptr_t make_text_of(size_t len) {
  std::vector<char> bytes(len, 'q');
  return hide(py_strn(&vm, bytes.data(), len));
}

__attribute__((noinline)) bool collect_holding_word(uintptr_t hidden_obj, uintptr_t offset) {
  // The single word under test: offset 0 is the object's first byte and offset size is the first
  // byte past it.
  [[maybe_unused]] volatile uintptr_t word = ~hidden_obj + offset;
  clobber_stack();
  py_gc_collect(&vm);
  bool kept = on_chain(&vm, hidden_obj);
  word = 0;
  return kept;
}

// Returns the live count instead of asking for one object, because the slot's former object is
// already gone; a wrongly kept object would show as a higher count.
__attribute__((noinline)) uint64_t live_holding_word(uintptr_t hidden_addr) {
  [[maybe_unused]] volatile uintptr_t word = ~hidden_addr + 8;
  clobber_stack();
  py_gc_collect(&vm);
  word = 0;
  return vm.live;
}

TEST_F(Gc, WordKeepsObjectOnlyInsideItsRequestedSize) {
  SCAN_UP_TO_HERE(vm);
  // Bytes taken by an empty text, its terminator included, so a text of length len has a size of
  // head + len.
  const size_t head = offsetof(PyStr, data) + 1;
  // The computed lengths put the total size just below and on a multiple of 16, and at 511, 512
  // and 513. With head % 16 = 9, for example, lengths 6 and 7 give totals ending on 15 and 16.
  const size_t lens[] = {0, 1, 7, 8, 15 - head % 16, 16 - head % 16, 100, 480, 511 - head,
                         512 - head, 513 - head, 600, 5000, 100000};
  for (size_t len : lens) {
    SCOPED_TRACE(len);
    size_t size = head + len;
    uintptr_t t = make_text_of(len);
    // The same text is used four times. Nothing refers to it between calls, but it stays until the
    // next collection, so the three keeping offsets must come before the one that frees it.
    EXPECT_TRUE(collect_holding_word(t, 0));
    EXPECT_TRUE(collect_holding_word(t, size / 2));
    EXPECT_TRUE(collect_holding_word(t, size - 1));
    EXPECT_FALSE(collect_holding_word(t, size));
    EXPECT_FALSE(on_chain(&vm, t));
  }
  // The slot of a freed object: a word into it keeps nothing else alive.
  uintptr_t dead = make_text_of(40);
  collect_clean(&vm);
  ASSERT_FALSE(on_chain(&vm, dead));
  collect_clean(&vm);
  // Baseline with the slot already empty; the extra word must leave this count unchanged.
  uint64_t clean = vm.live;
  EXPECT_EQ(live_holding_word(dead), clean);
}

// ---------------------------------------------------------------------------

// A wide and very deep structure: 2000 tuples of strings plus a chain of
// 100000 nested lists, far beyond the first mark-stack size.
__attribute__((noinline)) PyObj* build_structure() {
  PyObj* root = py_list(&vm, 0, nullptr);
  for (int i = 0; i < 2000; i++) {
    PyObj* items[2] = {py_strf(&vm, "s%d", i), py_float(&vm, i)};
    list_append(&vm, root, py_tuple(&vm, 2, items));
  }
  // Starts from one empty list and wraps it 100000 times, which gives 100001 lists. Marking that
  // recursed once per level would need that many nested calls.
  PyObj* inner = py_list(&vm, 0, nullptr);
  for (int i = 0; i < 100000; i++) {
    PyObj* outer = py_list(&vm, 1, &inner);
    inner = outer;
  }
  list_append(&vm, root, inner);
  return root;
}

__attribute__((noinline)) void build_and_collect(uint64_t* live_held,
                                                 std::map<int, size_t>* held_census) {
  // Only the root list's address is kept in a word, so the rest has to be reached by tracing from
  // it.
  [[maybe_unused]] volatile uintptr_t keep = reinterpret_cast<uintptr_t>(build_structure());
  clobber_stack();
  py_gc_collect(&vm);
  *live_held = vm.live;
  *held_census = census();
  keep = 0;
}

TEST_F(Gc, DroppedStructureIsFreedAndDeepOneSurvivesWhileHeld) {
  SCAN_UP_TO_HERE(vm);
  uint64_t base = vm.live;
  auto base_census = census();
  uint64_t held;
  std::map<int, size_t> held_census;
  build_and_collect(&held, &held_census);
  // root list + 2000 * (tuple, str, float) + 100001 lists
  EXPECT_EQ(held, base + 1 + 6000 + 100001);
  EXPECT_EQ(held_census[T_TUPLE], base_census[T_TUPLE] + 2000);
  // 100001 nested lists plus the root list.
  EXPECT_EQ(held_census[T_LIST], base_census[T_LIST] + 100002);

  collect_clean(&vm);
  EXPECT_EQ(vm.live, base);
  auto after = census();
  EXPECT_EQ(after[T_TUPLE], base_census[T_TUPLE]);
  EXPECT_EQ(after[T_LIST], base_census[T_LIST]);
  EXPECT_EQ(after[T_FLOAT], base_census[T_FLOAT]);
}

// ---------------------------------------------------------------------------
// Every kind that holds references traces them: the container is the only
// holder of a fresh float.

PyObj* fresh_probe() {
  // Each call overwrites g_probe, so a case may create only one probe, and it has to be checked
  // before the next case is made.
  PyObj* p = py_float(&vm, 2.5);
  g_probe = hide(p);
  return p;
}

// The cases set a single field and leave the others alone, which relies on py_alloc handing out
// cleared memory: a stray value in another reference field would be followed by the collector.
template <typename T>
T* alloc_as(uint8_t kind) {
  return reinterpret_cast<T*>(py_alloc(&vm, kind, sizeof(T)));
}

struct KindCase {
  const char* name;
  PyObj* (*make)();
};

// A case covers just the field it names, so a newly traced field needs an entry of its own. Each
// lambda returns the container alone, with the probe stored nowhere else.
const KindCase kind_cases[] = {
    {"tuple", [] { PyObj* p = fresh_probe(); return py_tuple(&vm, 1, &p); }},
    {"list", [] { PyObj* p = fresh_probe(); return py_list(&vm, 1, &p); }},
    {"dict key",
     [] {
       PyObj* d = py_dict(&vm);
       // The value is None, so only tracing the keys can keep the probe.
       EXPECT_GE(dict_set(&vm, d, fresh_probe(), py_None), 0);
       return d;
     }},
    {"dict value",
     [] {
       PyObj* d = py_dict(&vm);
       EXPECT_GE(dict_sets(&vm, d, "k", fresh_probe()), 0);
       return d;
     }},
    {"dict default_factory",
     [] {
       PyObj* d = py_dict(&vm);
       AS_DICT(d)->t.default_factory = fresh_probe();
       return d;
     }},
    {"set",
     [] {
       PyObj* s = py_set(&vm, T_SET);
       EXPECT_GE(set_add(&vm, s, fresh_probe()), 0);
       return s;
     }},
    {"frozenset",
     [] {
       // Same structure as a set but a separate kind, so it is checked separately; the same goes
       // for staticmethod and classmethod below.
       PyObj* s = py_set(&vm, T_FROZENSET);
       EXPECT_GE(set_add(&vm, s, fresh_probe()), 0);
       return s;
     }},
    {"function owner",
     [] {
       auto* f = alloc_as<PyFunction>(T_FUNCTION);
       f->owner = fresh_probe();
       return &f->h;
     }},
    {"function defaults",
     [] {
       auto* f = alloc_as<PyFunction>(T_FUNCTION);
       f->defaults = fresh_probe();
       return &f->h;
     }},
    {"builtin self",
     [] {
       auto* b = alloc_as<PyBuiltin>(T_BUILTIN);
       b->self = fresh_probe();
       return &b->h;
     }},
    {"method func",
     [] {
       auto* m = alloc_as<PyMethod>(T_METHOD);
       m->func = fresh_probe();
       return &m->h;
     }},
    {"module dict",
     [] {
       auto* m = alloc_as<PyModule>(T_MODULE);
       m->dict = fresh_probe();
       return &m->h;
     }},
    {"super obj",
     [] {
       auto* s = alloc_as<PySuper>(T_SUPER);
       s->obj = fresh_probe();
       return &s->h;
     }},
    {"class dict",
     [] {
       auto* c = alloc_as<PyClass>(T_CLASS);
       c->dict = fresh_probe();
       return &c->h;
     }},
    {"instance ref3",
     [] {
       auto* in = alloc_as<PyInstance>(T_INSTANCE);
       in->ref3 = fresh_probe();
       return &in->h;
     }},
    {"instance dict",
     [] {
       auto* in = alloc_as<PyInstance>(T_INSTANCE);
       in->dict = fresh_probe();
       return &in->h;
     }},
    {"cell",
     [] {
       auto* c = alloc_as<PyCell>(T_CELL);
       c->value = fresh_probe();
       return &c->h;
     }},
    {"staticmethod",
     [] {
       auto* w = alloc_as<PyWrap>(T_STATICMETHOD);
       w->func = fresh_probe();
       return &w->h;
     }},
    {"classmethod",
     [] {
       auto* w = alloc_as<PyWrap>(T_CLASSMETHOD);
       w->func = fresh_probe();
       return &w->h;
     }},
    {"iter inner",
     [] {
       auto* it = alloc_as<PyIter>(T_ITER);
       it->inner = fresh_probe();
       return &it->h;
     }},
    {"slice step",
     [] {
       auto* s = alloc_as<PySlice>(T_SLICE);
       s->step = fresh_probe();
       return &s->h;
     }},
    {"property doc",
     [] {
       auto* p = alloc_as<PyProperty>(T_PROPERTY);
       p->doc = fresh_probe();
       return &p->h;
     }},
};

__attribute__((noinline)) bool probe_survives(const KindCase& c) {
  // Holds the container, not the probe. The probe's plain address was left behind in frames that
  // have already returned, which clobber_stack() is there to deal with.
  [[maybe_unused]] volatile uintptr_t keep = reinterpret_cast<uintptr_t>(c.make());
  clobber_stack();
  py_gc_collect(&vm);
  keep = 0;
  return on_chain(&vm, g_probe);
}

TEST_F(Gc, EveryContainerKindTracesWhatItHolds) {
  SCAN_UP_TO_HERE(vm);
  for (const KindCase& c : kind_cases) {
    EXPECT_TRUE(probe_survives(c)) << c.name;
    collect_clean(&vm);
    // Once the container is dropped the probe must go too; otherwise something else was holding it
    // and the check above proved nothing.
    EXPECT_FALSE(on_chain(&vm, g_probe)) << c.name << ": probe outlived its container";
  }
}

// Slot arrays of large frames live on the heap; the frame itself is on the
// heap here too, so only the walk of the frame chain can find what it holds.
__attribute__((noinline)) void fill_frame(Frame* f, uintptr_t hidden[8]) {
  // The caller lays out five slots: 0 and 1 are fast, 2 and 3 are cells, 4 lies past both ranges.
  // Filling 1 and 3 tests the last slot of each range, while 0 and 2 stay null, so the walk has to
  // accept empty slots.
  PyObj** slots = f->fast;
  slots[1] = py_float(&vm, 1);
  slots[3] = &alloc_as<PyCell>(T_CELL)->h;
  f->globals = py_dict(&vm);
  f->locals = py_dict(&vm);
  f->func = py_float(&vm, 2);
  f->handling = py_float(&vm, 3);
  f->retval = py_float(&vm, 4);
  PyObj* all[7] = {slots[1], slots[3], f->globals, f->locals, f->func, f->handling, f->retval};
  // Indexes 0 to 6 are expected to survive; index 7, set below, is expected to be freed.
  for (int i = 0; i < 7; i++) hidden[i] = hide(all[i]);
  slots[4] = py_float(&vm, 5);  // beyond ncells: not a root
  hidden[7] = hide(slots[4]);
}

TEST_F(Gc, FrameSlotsAndFieldsAreRoots) {
  SCAN_UP_TO_HERE(vm);
  // On the heap, so the stack scan sees at most the addresses of these blocks, never the
  // references inside them.
  Frame* f = static_cast<Frame*>(calloc(1, sizeof(Frame)));
  PyObj** slots = static_cast<PyObj**>(calloc(5, sizeof(PyObj*)));
  f->fast = slots;
  f->nfast = 2;
  f->cells = slots + 2;
  f->ncells = 2;
  uintptr_t hidden[8];
  fill_frame(f, hidden);
  vm.frame = f;
  collect_clean(&vm);
  for (int i = 0; i < 7; i++) EXPECT_TRUE(on_chain(&vm, hidden[i])) << i;
  EXPECT_FALSE(on_chain(&vm, hidden[7]));
  // Unlinked before the blocks are released below, since a later collection would otherwise walk
  // freed memory. The collection that follows shows that the frame was the only holder.
  vm.frame = nullptr;
  collect_clean(&vm);
  for (int i = 0; i < 7; i++) EXPECT_FALSE(on_chain(&vm, hidden[i])) << i;
  free(slots);
  free(f);
}

// ---------------------------------------------------------------------------

__attribute__((noinline)) uintptr_t make_rooted_and_exc() {
  PyObj* rooted = py_float(&vm, 9);
  g_probe = hide(rooted);
  // Nothing here takes the root back, so this float stays alive for the rest of the run.
  py_root(&vm, rooted);
  // A float serves as well as an exception here: what counts is that vm.exc is a root, whatever it
  // points to.
  vm.exc = py_float(&vm, 10);
  return hide(vm.exc);
}

TEST_F(Gc, SingletonsSmallIntsBuiltinClassesAndRootsSurvive) {
  SCAN_UP_TO_HERE(vm);
  uintptr_t exc = make_rooted_and_exc();
  collect_clean(&vm);
  // Repeated so that survival is shown across successive collections and not just the first.
  collect_clean(&vm);
  for (PyObj* o : {py_None, py_True, py_False, py_Ellipsis, small_ints[0], small_ints[5],
                   small_ints[261], cls_object, cls_int, cls_iter, cls_cell, cls_builtin,
                   vm.builtins, vm.modules, vm.interned, permroots})
    EXPECT_TRUE(on_chain_ptr(o));
  EXPECT_TRUE(on_chain(&vm, g_probe));
  EXPECT_TRUE(on_chain(&vm, exc));
  EXPECT_EQ(py_None->kind, T_NONE);
  // The index is the value plus 5: 261 - 5 = 256.
  EXPECT_EQ(AS_INT(small_ints[261])->v, 256);
  vm.exc = nullptr;
  collect_clean(&vm);
  EXPECT_FALSE(on_chain(&vm, exc));
}

// ---------------------------------------------------------------------------

__attribute__((noinline)) void make_garbage(int n) {
  for (int i = 0; i < n; i++) (void)py_float(&vm, i);
}

TEST_F(Gc, HoldAndMissingStackBaseDeferEveryCollection) {
  SCAN_UP_TO_HERE(vm);
  make_garbage(1000);
  uint64_t live = vm.live, n = vm.collections;
  vm.gc_hold = 1;
  vm.gc_auto = 1;
  // With auto on and a threshold of 1, the safepoint below would collect if gc_hold did not
  // prevent it.
  vm.gc_threshold = 1;
  py_gc_collect(&vm);
  py_gc_safepoint(&vm);
  EXPECT_EQ(vm.collections, n);
  EXPECT_EQ(vm.live, live);
  vm.gc_hold = 0;

  uint64_t base = vm.stack_base;
  // Without a known stack base there is no range to scan, and collecting would free objects held
  // only from the stack. So even the direct call to collect() has to do nothing.
  vm.stack_base = 0;
  py_gc_collect(&vm);
  py_gc_safepoint(&vm);
  collect(&vm, 1);
  EXPECT_EQ(vm.collections, n);
  EXPECT_EQ(vm.live, live);
  vm.stack_base = base;

  vm.gc_running = 1;  // a request during a collection is ignored
  py_gc_collect(&vm);
  EXPECT_EQ(vm.collections, n);
  vm.gc_running = 0;

  collect_clean(&vm);
  EXPECT_EQ(vm.collections, n + 1);
  // The requests refused above lost nothing: the first permitted collection frees all 1000 floats
  // and sets the allocation counter back to 0.
  EXPECT_EQ(vm.live, live - 1000);
  EXPECT_EQ(vm.allocs, 0u);
}

TEST_F(Gc, SafepointNeedsAutoAndThreshold) {
  SCAN_UP_TO_HERE(vm);
  // A threshold of 0 stands for the default of 200000 allocations.
  vm.gc_threshold = 0;
  make_garbage(1000);
  uint64_t n = vm.collections;
  vm.gc_auto = 1;
  py_gc_safepoint(&vm);  // 1000 allocations are below 200000
  EXPECT_EQ(vm.collections, n);
  vm.gc_threshold = 1;  // every-safepoint mode stays on
  py_gc_safepoint(&vm);
  EXPECT_EQ(vm.collections, n + 1);
  EXPECT_EQ(vm.gc_threshold, 1u);
  // Well past the default limit, so only gc_auto = 0 keeps the safepoint from collecting.
  make_garbage(300000);
  vm.gc_auto = 0;
  vm.gc_threshold = 0;
  py_gc_safepoint(&vm);
  EXPECT_EQ(vm.collections, n + 1);
  // Exact because the collection above reset the counter and nothing has collected since.
  EXPECT_EQ(vm.allocs, 300000u);
}

// Leaves exactly `target` live objects after a safepoint collection and
// returns the threshold it set.
__attribute__((noinline)) uint64_t threshold_after(uint64_t target) {
  uint64_t base = vm.live;
  PyObj* keep = py_list(&vm, 0, nullptr);
  // Fills up to the target: base objects, one list and target - base - 1 ints. With base 1000 and
  // target 150000 that is 1000 + 1 + 148999. Values start above 1000, beyond the shared small
  // ints, so each one is a new object.
  for (uint64_t i = base + 1; i < target; i++) list_append(&vm, keep, py_int(&vm, 1000 + i));
  // Lifts the allocation count over the default 200000 without adding to the survivors; for the
  // 150000 case the list alone would not reach it.
  make_garbage(100000);
  vm.gc_auto = 1;
  vm.gc_threshold = 0;
  uint64_t n = vm.collections;
  clobber_stack();
  py_gc_safepoint(&vm);
  EXPECT_EQ(vm.collections, n + 1);
  EXPECT_EQ(vm.live, target);
  // Reading keep after the safepoint also obliges the compiler to hold on to the pointer across
  // the collection.
  EXPECT_EQ(AS_LIST(keep)->len, target - base - 1);
  return vm.gc_threshold;
}

TEST_F(Gc, ThresholdAdaptsToLiveCount) {
  SCAN_UP_TO_HERE(vm);
  const struct {
    // The new threshold follows the live count but does not drop below 200000: 150000 live gives
    // 200000, 500000 live gives 500000.
    uint64_t live, threshold;
  } cases[] = {{150000, 200000}, {500000, 500000}};
  for (auto c : cases) {
    // Frees the previous case's list, so the base count is small again.
    collect_clean(&vm);
    EXPECT_EQ(threshold_after(c.live), c.threshold) << c.live;
  }
}

// ---------------------------------------------------------------------------
// Native payloads: the hooks of the class's record, or of the first class
// along the MRO that has one.

struct Payload {
  // Lies in malloc memory that the collector does not trace by itself; the object survives only if
  // the mark hook reports it.
  PyObj* held;
};
// Payload addresses can be stored openly, since they are not collector objects and keep nothing
// alive.
std::vector<void*> g_marked, g_freed;

void payload_mark(Vm* v, void* p) {
  g_marked.push_back(p);
  py_mark(v, static_cast<Payload*>(p)->held);
}
void payload_free(void* p) {
  g_freed.push_back(p);
  free(p);
}
const NativeType nt_thing = {"Thing", payload_mark, payload_free};

// The inst and held addresses are hidden so that this structure, which lives on the test's stack,
// does not keep the objects it describes.
struct Insts {
  uintptr_t inst[3];
  uintptr_t held[3];
  void* payload[3];
};

__attribute__((noinline)) void make_native_instances(PyObj* classes[3], Insts* out, PyObj* list) {
  for (int i = 0; i < 3; i++) {
    PyObj* in = py_inst(&vm, classes[i]);
    auto* p = static_cast<Payload*>(malloc(sizeof(Payload)));
    p->held = py_strf(&vm, "held by payload %d", i);
    AS_INST(in)->payload = p;
    out->inst[i] = hide(in);
    out->held[i] = hide(p->held);
    out->payload[i] = p;
    // The list becomes the instances' only holder, so emptying it later releases all three at
    // once.
    list_append(&vm, list, in);
  }
}

TEST_F(Gc, NativeHooksFoundOnClassSubclassAndAlongMro) {
  SCAN_UP_TO_HERE(vm);
  PyObj* thing = py_class(&vm, "Thing", nullptr, nullptr);
  // Set before SubThing is created, so the subclass is made from a base that already has the
  // record.
  AS_CLASS(thing)->native = &nt_thing;
  PyObj* sub = py_class(&vm, "SubThing", py_tuple(&vm, 1, &thing), nullptr);
  // A class made before its base got the record reaches it only via the MRO.
  PyObj* late_base = py_class(&vm, "LateBase", nullptr, nullptr);
  PyObj* late = py_class(&vm, "Late", py_tuple(&vm, 1, &late_base), nullptr);
  AS_CLASS(late_base)->native = &nt_thing;
  // Guards the setup: if Late had a record of its own, the search along the MRO would go untested.
  ASSERT_EQ(AS_CLASS(late)->native, nullptr);
  PyObj* classes[3] = {thing, sub, late};
  // The classes must outlive their instances here; the test after this one covers a class that
  // dies together with its instance.
  for (PyObj* c : classes) py_root(&vm, c);

  PyObj* holder = py_list(&vm, 0, nullptr);
  py_root(&vm, holder);
  Insts in;
  make_native_instances(classes, &in, holder);
  g_marked.clear();
  g_freed.clear();
  collect_clean(&vm);
  for (int i = 0; i < 3; i++) {
    EXPECT_NE(std::find(g_marked.begin(), g_marked.end(), in.payload[i]), g_marked.end()) << i;
    EXPECT_TRUE(on_chain(&vm, in.held[i])) << i;
  }
  EXPECT_TRUE(g_freed.empty());

  // Drops the instances without touching the array, so it also depends on the collector ignoring
  // items beyond len.
  AS_LIST(holder)->len = 0;
  collect_clean(&vm);
  for (int i = 0; i < 3; i++) {
    // Exactly once: the hook releases the payload, so a second call would free it twice.
    EXPECT_EQ(std::count(g_freed.begin(), g_freed.end(), in.payload[i]), 1) << i;
    EXPECT_FALSE(on_chain(&vm, in.inst[i])) << i;
    EXPECT_FALSE(on_chain(&vm, in.held[i])) << i;
  }
  EXPECT_EQ(g_freed.size(), 3u);
}

// An instance whose class dies in the same collection: the hook still finds
// the record, whatever order the two are swept in.
__attribute__((noinline)) void* make_instance_older_than_class() {
  PyObj* base = py_class(&vm, "Base", nullptr, nullptr);
  AS_CLASS(base)->native = &nt_thing;
  PyObj* inst = py_inst(&vm, cls_object);  // older than the class below
  PyObj* cls = py_class(&vm, "Derived", py_tuple(&vm, 1, &base), nullptr);
  AS_CLASS(cls)->native = nullptr;  // only the MRO leads to the record
  // Swapping the class by hand gives an instance that is older than its class, an order that
  // normal creation cannot produce.
  AS_INST(inst)->cls = cls;
  auto* p = static_cast<Payload*>(malloc(sizeof(Payload)));
  p->held = nullptr;
  AS_INST(inst)->payload = p;
  // Only the malloc address is returned, so nothing keeps the instance, its class or the base
  // alive.
  return p;
}

TEST_F(Gc, FreeHookRunsWhenClassDiesToo) {
  SCAN_UP_TO_HERE(vm);
  g_freed.clear();
  void* payload = make_instance_older_than_class();
  collect_clean(&vm);
  // Instance, class and base all become garbage together, yet the record is reachable only through
  // the class's MRO. The hooks therefore have to run while the classes can still be read.
  ASSERT_EQ(g_freed.size(), 1u);
  EXPECT_EQ(g_freed[0], payload);
}

// ---------------------------------------------------------------------------

TEST_F(Gc, LogWritesOneLinePerCollection) {
  SCAN_UP_TO_HERE(vm);
  make_garbage(500);
  uint64_t chain = vm.live;
  // Takes effect although the interpreter is already running, and unsetting it below silences the
  // log again, so the variable must not be read just once at startup.
  setenv("QM_GCLOG", "1", 1);
  testing::internal::CaptureStderr();
  collect_clean(&vm);
  uint64_t live1 = vm.live;
  collect_clean(&vm);
  uint64_t live2 = vm.live;
  std::string err = testing::internal::GetCapturedStderr();
  unsetenv("QM_GCLOG");
  std::regex line(R"(gc: live=(\d+) freed=(\d+) \d+\.\dms \(trim 0\.0ms\)\n)");
  std::smatch m;
  std::string rest = err;
  std::vector<std::pair<uint64_t, uint64_t>> seen;
  // match_continuous ties each match to the start of the remaining text, so any unexpected output
  // stops the loop and stays in rest.
  while (std::regex_search(rest, m, line, std::regex_constants::match_continuous)) {
    seen.emplace_back(std::stoull(m[1]), std::stoull(m[2]));
    rest = m.suffix();
  }
  EXPECT_EQ(rest, "") << err;
  ASSERT_EQ(seen.size(), 2u) << err;
  EXPECT_EQ(seen[0].first, live1);
  EXPECT_EQ(seen[1].first, live2);
  // Freed is the live count before the collection minus the count after it.
  EXPECT_EQ(seen[0].second, chain - live1);
  // Not the full 500: a leftover stack word may happen to keep a few of the floats alive.
  EXPECT_GE(seen[0].second, 490u);
  EXPECT_EQ(seen[1].second, live1 - live2);

  testing::internal::CaptureStderr();
  collect_clean(&vm);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(Gc, CensusCountsAndEstimatesByKind) {
  SCAN_UP_TO_HERE(vm);
  auto before = census();
  PyObj* s = py_strn(&vm, "", 0);
  // 2 MiB of text, enough to be visible in a report that prints megabytes with one decimal.
  std::vector<char> big(1048576 * 2, 'x');
  PyObj* strs[3] = {s, py_strn(&vm, big.data(), big.size()), py_str(&vm, "abc")};
  PyObj* t = py_tuple(&vm, 3, strs);
  char* text = nullptr;
  size_t len = 0;
  FILE* f = open_memstream(&text, &len);
  py_mem_census(&vm, f);
  fclose(f);
  // Copied with its length before the stream's buffer is released.
  std::string out(text, len);
  free(text);
  auto after = census();
  (void)t;
  EXPECT_EQ(after[T_STR], before[T_STR] + 3);
  EXPECT_EQ(after[T_TUPLE], before[T_TUPLE] + 1);
  // At least 2 MiB of text among the strings.
  std::smatch m;
  // The 4 is written out here and has to stay equal to T_STR.
  ASSERT_TRUE(std::regex_search(out, m, std::regex(R"(census: type=4 n=\d+ ~(\d+\.\d)MB\n)")));
  EXPECT_GE(std::stod(m[1]), 2.0);
}

// ---------------------------------------------------------------------------

TEST(GcDeath, OutOfMemoryReportNamesAtMost24Frames) {
  // The block runs in a child process, so its interpreter and its change to oom_vm do not reach
  // the other tests.
  EXPECT_DEATH(
      {
        static Vm v;
        py_init(&v);
        PyObj* g = py_dict(&v);
        EXPECT_GE(dict_sets(&v, g, "__name__", py_str(&v, "game.story")), 0);
        static Frame frames[30];
        for (int i = 0; i < 30; i++) {
          frames[i] = Frame{};
          frames[i].back = i + 1 < 30 ? &frames[i + 1] : nullptr;
          frames[i].line = i + 1;
          frames[i].globals = g;
        }
        frames[1].globals = nullptr;
        frames[1].file = "boot.py";
        frames[2].globals = nullptr;
        v.frame = &frames[0];
        oom_vm = &v;
        oom();
      },
      "^out of memory\n  at game\\.story:1\n  at boot\\.py:2\n  at \\?:3\n"
      "(  at game\\.story:[0-9]+\n){20}  at game\\.story:24\n$");
}

#ifndef QM_SANITIZE  // the sanitizer's allocator reports such sizes itself
TEST(GcDeath, FailedAllocationEndsInReport) {
  // With no interpreter set there are no frames to list, so the heading stands alone. The volatile
  // size and the printed pointer keep the compiler from working out or dropping the allocation.
  EXPECT_DEATH(
      {
        oom_vm = nullptr;
        volatile size_t huge = SIZE_MAX / 2;
        void* p = py_xmalloc(huge);
        fprintf(stderr, "%p\n", p);
      },
      "^out of memory\n$");
  // Reallocating a null pointer is a plain allocation, and its failure has to end in the same
  // report.
  EXPECT_DEATH(py_xrealloc(nullptr, SIZE_MAX / 2), "^out of memory\n$");
}
#endif

// The C library may return null for a zero-size request, so the wrappers cannot take every null as
// out of memory. They also promise a non-null result that can be passed to free().
TEST(GcAlloc, ZeroSizesAreNotFailures) {
  void* a = py_xmalloc(0);
  void* b = py_xcalloc(0, 8);
  // Shrinking to 0 is the delicate case: plain realloc may release the block and return null.
  void* c = py_xrealloc(py_xmalloc(16), 0);
  EXPECT_NE(a, nullptr);
  EXPECT_NE(b, nullptr);
  EXPECT_NE(c, nullptr);
  free(a);
  free(b);
  free(c);
}

}  // namespace
