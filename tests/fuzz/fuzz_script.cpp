// The scripted-input reader on arbitrary files: each input is loaded as the
// script and played to its end, every other call made due at once, so that
// waits cost nothing. Every call must either give well-formed events or end
// the script with SystemExit.
#include <cstring>
#include <string>

#include "fuzz_host_env.h"
#include "host/gfx/gfx_core.h"

namespace {

bool is(PyObj* o, const char* s) { return is_str(o) && str_len(o) == strlen(s) && memcmp(str_data(o), s, str_len(o)) == 0; }

void check_events(PyObj* list) {
  FUZZ_CHECK(list->kind == T_LIST);
  PyList* l = AS_LIST(list);
  FUZZ_CHECK(l->len <= 3);  // one input line per call, a click at most
  for (uint64_t i = 0; i < l->len; i++) {
    PyObj* ev = l->items[i];
    FUZZ_CHECK(ev && ev->kind == T_TUPLE);
    PyTuple* t = AS_TUPLE(ev);
    FUZZ_CHECK(t->len >= 1);
    PyObj* name = t->items[0];
    if (is(name, "mousemove")) {
      FUZZ_CHECK(t->len == 3);
    } else if (is(name, "mousedown") || is(name, "mouseup") || is(name, "keydown")) {
      FUZZ_CHECK(t->len == 4);
    } else if (is(name, "keyup")) {
      FUZZ_CHECK(t->len == 3);
    } else if (is(name, "text") || is(name, "hook")) {
      FUZZ_CHECK(t->len == 2 && is_str(t->items[1]));
      FUZZ_CHECK(fuzz_utf8((const uint8_t*)str_data(t->items[1]), str_len(t->items[1])));
    } else {
      FUZZ_CHECK(!"unknown event");
    }
    for (uint64_t k = 1; k < t->len; k++)
      if (!is(name, "text") && !is(name, "hook")) FUZZ_CHECK(t->items[k]->kind == T_INT);
  }
}

// One poll's share of the script; true once it has ended.
bool step(Vm* vm) {
  PyObj* list = py_list(vm, 0, nullptr);
  int64_t timeout = 1000;
  int ok = gfx_script_step(vm, list, &timeout);
  FUZZ_CHECK(timeout >= 0 && timeout <= 1000);
  if (!ok) {
    FUZZ_CHECK(vm->exc && py_exc_matches(vm, exc_SystemExit));
    FUZZ_CHECK(AS_LIST(list)->len == 0);
    vm->exc = nullptr;
    return true;
  }
  FUZZ_CHECK(!vm->exc);
  check_events(list);
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  int top = 0;
  Vm* vm = fuzz_vm(&top);
  static const std::string path = fuzz_host_dirs().base + "script.txt";
  fuzz_put_file(path, data, size);
  gfx_script_load(path.c_str());
  FUZZ_CHECK(gfx_script_loaded());
  // Each call past the due time takes at least one line; in between, a call
  // that is (most likely) early must only shorten the wait.
  bool ended = false;
  for (size_t i = 0; !ended && i < 2 * (size + 2); i++) {
    if (!(i & 1)) gfx_script_due_now();
    ended = step(vm);
  }
  FUZZ_CHECK(ended);
  FUZZ_CHECK(step(vm));  // and it stays ended
  gfx_script_free();
  FUZZ_CHECK(!gfx_script_loaded());
  // No script code runs here to reach a safepoint: collect the events made.
  py_gc_safepoint(vm);
  return 0;
}
