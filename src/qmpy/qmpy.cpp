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
#include "eval/startup.h"
#include "vm/vm.h"

static Vm vm;
// Static: the tree lives for the whole run and stays reachable to leak checks.
static Bundle bundle;

static void out(const char* data, size_t len) { fwrite(data, 1, len, stdout); }

static void report(void* ctx, int step, const char* detail) {
  switch (step) {
    case STARTUP_READ:
      fprintf(stderr, "qmpy: %s: bundle not found or unreadable\n", detail);
      break;
    case STARTUP_LOAD:
      fprintf(stderr, "Corrupt game data: %s\n", detail);
      break;
    default:
      fflush(stdout);
      fprintf(stderr, "%s\n", detail);
      break;
  }
}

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

int main(int argc, char** argv) {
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

  static const char* const quit_names[] = {"SystemExit", nullptr};
  Startup st{};
  st.bundle_path = pos[0];
  st.module = pos[1];
  st.quit_names = quit_names;
  st.step_limit = step_limit;
  st.trace_mode = static_cast<uint32_t>(trace_mode);
  st.gc_threshold = gc_threshold;
  st.print = out;
  st.report = report;
  int rc = startup_run(&vm, &bundle, &st);
  fflush(stdout);
  return rc;
}
