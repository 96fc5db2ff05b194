// Start-up shared by the player and qmpy (see startup.h).
#include "eval/startup.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bundle/bundle.h"
#include "eval/eval.h"

// The size is zeroed first, so every failing path leaves the caller with null and 0 together. The
// caller owns the returned block and must free it.
unsigned char* startup_read_file(const char* path, size_t max, size_t* size) {
  *size = 0;
  FILE* f = fopen(path, "rb");
  if (!f) return nullptr;
  unsigned char* data = nullptr;
  long n = -1;
  if (fseek(f, 0, SEEK_END) == 0) n = ftell(f);
  // A failed seek or tell leaves n at -1 or makes it -1, so the one lower bound turns away both an
  // error and an empty file, and the cast to unsigned is reached only by positive sizes.
  if (n >= 1 && static_cast<unsigned long>(n) <= max && fseek(f, 0, SEEK_SET) == 0) {
    data = static_cast<unsigned char*>(malloc(static_cast<size_t>(n)));
    // A short read gives up the whole block, so a file that was only partly read is never handed
    // on.
    if (data && fread(data, 1, static_cast<size_t>(n), f) != static_cast<size_t>(n)) {
      free(data);
      data = nullptr;
    }
  }
  fclose(f);
  if (data) *size = static_cast<size_t>(n);
  return data;
}

static bool named_quit(PyObj* cls, const char* const* names) {
  if (!cls || cls->kind != T_CLASS || !is_str(AS_CLASS(cls)->name)) return false;
  const char* name = str_data(AS_CLASS(cls)->name);
  for (const char* const* n = names; *n; n++)
    if (strcmp(name, *n) == 0) return true;
  return false;
}

// The class itself is tested before its MRO, so a match on the class's own name does not depend on
// the MRO being a tuple.
bool startup_is_quit(PyObj* exc, const char* const* names) {
  if (!exc || exc->kind != T_INSTANCE) return false;
  PyObj* cls = AS_INST(exc)->cls;
  if (named_quit(cls, names)) return true;
  PyObj* mro = cls && cls->kind == T_CLASS ? AS_CLASS(cls)->mro : nullptr;
  if (!mro || mro->kind != T_TUPLE) return false;
  for (uint64_t i = 0; i < AS_TUPLE(mro)->len; i++)
    if (named_quit(AS_TUPLE(mro)->items[i], names)) return true;
  return false;
}

// Imports the module and calls its entry. Kept out of startup_run so that
// every object pointer it holds lies below stack_base, where the collector
// scans.
__attribute__((noinline)) static int run_entry(Vm* vm, const Startup* s) {
  PyObj* result = py_import(vm, s->module);
  if (result && s->entry) {
    PyObj* fn = py_getattrs(vm, result, s->entry);
    result = fn ? py_call(vm, fn, 0, nullptr, nullptr) : nullptr;
  }
  // A null result means an exception is pending in vm->exc. One of the quit names makes it exit
  // status 0, like a normal end.
  if (result || startup_is_quit(vm->exc, s->quit_names)) return 0;
  char text[8192];
  memset(text, 0, sizeof text);
  (void)py_exc_text(vm, vm->exc, text, sizeof text);  // fills text
  s->report(s->ctx, STARTUP_RUN, text);
  return 1;
}

int startup_run(Vm* vm, Bundle* bundle, const Startup* s) {
  // The address of this local becomes stack_base. run_entry is called from here, so its frame and
  // those of the interpreter lie beyond the marker for the whole run.
  volatile int stack_marker = 0;
  size_t size = 0;
  unsigned char* data = startup_read_file(s->bundle_path, kMaxBundleFile, &size);
  if (!data) {
    s->report(s->ctx, STARTUP_READ, s->bundle_path);
    return 1;
  }
  // The file data still belongs to this function here, and bundle_load has not yet run to take its
  // copies, so this early exit must free it.
  if (s->step && s->step(s->ctx, STARTUP_READ)) {
    free(data);
    return 0;
  }

  py_init(vm);
  py_builtins_init(vm);
  py_modules_init(vm);
  py_print_hook = s->print;
  step_limit_set(vm, static_cast<int64_t>(s->step_limit));
  vm->trace_mode = s->trace_mode;
  vm->stack_base = reinterpret_cast<uintptr_t>(&stack_marker);
  vm->gc_auto = 1;
  vm->gc_threshold = s->gc_threshold;

  char msgbuf[256];
  memset(msgbuf, 0, sizeof msgbuf);
  int loaded = bundle_load(vm, bundle, data, size, msgbuf, sizeof msgbuf);
  free(data);  // the loaded tree holds copies of everything it needs
  if (loaded < 0) {
    s->report(s->ctx, STARTUP_LOAD, msgbuf);
    return 1;
  }
  py_register_bundle_modules(vm, bundle);
  if (s->step && s->step(s->ctx, STARTUP_LOAD)) return 0;

  if (s->host_init) {
    char err[512];
    memset(err, 0, sizeof err);
    if (s->host_init(s->ctx, vm, err, sizeof err) != 0) {
      s->report(s->ctx, STARTUP_HOST, err);
      return 1;
    }
  }
  if (s->step && s->step(s->ctx, STARTUP_HOST)) return 0;

  return run_entry(vm, s);
}
