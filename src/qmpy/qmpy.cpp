// qmpy: the interpreter on the console. Loads a story bundle with the
// player's loader, initialises the interpreter as start-up does, imports one
// module and reports an escaping exception on standard error.
//
//   qmpy [--trace-mode N] [--step-limit N] [--gc-threshold N] BUNDLE MODULE
//
// Exit status: 0 after the import (or a SystemExit), 1 on any failure.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bundle/bundle.h"
#include "eval/eval.h"
#include "vm/vm.h"

static Vm vm;

static constexpr long kMaxBundle = 268435456;  // 256 MiB, as the player

static void out(const char* data, size_t len) { fwrite(data, 1, len, stdout); }

static int usage() {
  fputs("usage: qmpy [--trace-mode N] [--step-limit N] [--gc-threshold N] BUNDLE MODULE\n", stderr);
  return 1;
}

static bool parse_u64(const char* s, uint64_t* out) {
  if (!s || !*s || *s == '-') return false;
  errno = 0;
  char* end = nullptr;
  unsigned long long v = strtoull(s, &end, 0);
  if (errno || *end) return false;
  *out = v;
  return true;
}

// The whole file in one block; null when it is missing, empty, too large or
// cannot be read completely.
static unsigned char* read_bundle(const char* path, size_t* size) {
  FILE* f = fopen(path, "rb");
  if (!f) return nullptr;
  unsigned char* data = nullptr;
  long n = -1;
  if (fseek(f, 0, SEEK_END) == 0) n = ftell(f);
  if (n >= 1 && n <= kMaxBundle && fseek(f, 0, SEEK_SET) == 0) {
    data = static_cast<unsigned char*>(malloc(static_cast<size_t>(n)));
    if (data && fread(data, 1, static_cast<size_t>(n), f) != static_cast<size_t>(n)) {
      free(data);
      data = nullptr;
    }
  }
  fclose(f);
  *size = data ? static_cast<size_t>(n) : 0;
  return data;
}

static bool named_system_exit(PyObj* cls) {
  return cls && cls->kind == T_CLASS && is_str(AS_CLASS(cls)->name) &&
         strcmp(str_data(AS_CLASS(cls)->name), "SystemExit") == 0;
}

// A SystemExit is recognised by class: the exception's class or one in its
// MRO is named SystemExit.
static bool is_system_exit(PyObj* exc) {
  if (!exc || exc->kind != T_INSTANCE) return false;
  PyObj* cls = AS_INST(exc)->cls;
  if (named_system_exit(cls)) return true;
  PyObj* mro = cls && cls->kind == T_CLASS ? AS_CLASS(cls)->mro : nullptr;
  if (!mro || mro->kind != T_TUPLE) return false;
  for (uint64_t i = 0; i < AS_TUPLE(mro)->len; i++)
    if (named_system_exit(AS_TUPLE(mro)->items[i])) return true;
  return false;
}

// Kept out of main so that every object pointer it holds lies below
// stack_base, where the collector scans.
__attribute__((noinline)) static int run_module(const char* module) {
  if (py_import(&vm, module)) return 0;
  if (is_system_exit(vm.exc)) return 0;
  static char text[8192];
  py_exc_text(&vm, vm.exc, text, sizeof text);
  fflush(stdout);
  fprintf(stderr, "%s\n", text);
  return 1;
}

int main(int argc, char** argv) {
  volatile int stack_marker = 0;
  uint64_t trace_mode = 1, gc_threshold = 0;
  uint64_t step_limit = UINT64_MAX;
  const char* pos[2] = {nullptr, nullptr};
  int npos = 0;
  for (int i = 1; i < argc; i++) {
    const char* a = argv[i];
    uint64_t* opt = nullptr;
    if (strcmp(a, "--trace-mode") == 0)
      opt = &trace_mode;
    else if (strcmp(a, "--step-limit") == 0)
      opt = &step_limit;
    else if (strcmp(a, "--gc-threshold") == 0)
      opt = &gc_threshold;
    if (opt) {
      if (i + 1 >= argc || !parse_u64(argv[i + 1], opt)) {
        fprintf(stderr, "qmpy: %s needs a non-negative number\n", a);
        return usage();
      }
      i++;
      continue;
    }
    if (a[0] == '-' && a[1] == '-') {
      fprintf(stderr, "qmpy: unknown option %s\n", a);
      return usage();
    }
    if (npos == 2) return usage();
    pos[npos++] = a;
  }
  if (npos != 2 || trace_mode > 2) return usage();

  size_t size = 0;
  unsigned char* data = read_bundle(pos[0], &size);
  if (!data) {
    fprintf(stderr, "qmpy: %s: bundle not found or unreadable\n", pos[0]);
    return 1;
  }

  py_init(&vm);
  py_builtins_init(&vm);
  py_modules_init(&vm);

  py_print_hook = out;
  step_limit_set(&vm, static_cast<int64_t>(step_limit));
  vm.trace_mode = static_cast<uint32_t>(trace_mode);
  vm.stack_base = reinterpret_cast<uintptr_t>(&stack_marker);
  vm.gc_auto = 1;
  vm.gc_threshold = gc_threshold;

  // Static: the tree lives for the whole run and stays reachable to leak checks.
  static Bundle bundle;
  static char msgbuf[256];
  if (bundle_load(&vm, &bundle, data, size, msgbuf, sizeof msgbuf) < 0) {
    fprintf(stderr, "Corrupt game data: %s\n", msgbuf);
    free(data);
    return 1;
  }
  free(data);  // the loaded tree holds copies of everything it needs
  py_register_bundle_modules(&vm, &bundle);

  int rc = run_module(pos[1]);
  fflush(stdout);
  return rc;
}
