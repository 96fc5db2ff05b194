// The run-time switches of config.h and the reports of failed checks.
#include "vm/config.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

// Turns environment variables into mode bits, and ends the process with a line on standard error
// when a cache comparison or an assertion fails.
uint8_t qm_check_mode = 0;

// Unset, empty and exactly "0" mean off; "00" or "false" mean on.
static bool env_on(const char* name) {
  const char* v = getenv(name);
  return v && *v && strcmp(v, "0") != 0;
}

void check_mode_init() {
  uint8_t m = 0;
  if (env_on("QM_NO_SHORTCUTS")) m |= CHECK_NO_SHORTCUTS;
  if (env_on("QM_CHECK_CACHES")) m |= CHECK_CACHES;
  qm_check_mode = m;
}

void cache_mismatch(const char* what, const char* key, const void* cached, const void* general) {
  // abort() need not flush stdio, so pending output is written first.
  fflush(stdout);
  fprintf(stderr, "cache check: %s for %s: cached %p, general %p\n", what, key ? key : "?", cached,
          general);
  abort();
}

void assert_failed(const char* file, int line, const char* cond) {
  fflush(stdout);
  fprintf(stderr, "%s:%d: assertion failed: %s\n", file, line, cond);
  abort();
}
