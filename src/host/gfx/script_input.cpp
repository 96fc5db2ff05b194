// Scripted input (QM_SCRIPT): clicks, keys, text and hooks on a timetable,
// waits and screenshots, for runs without a person.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/gfx/gfx_core.h"
#include "host/gfx/services.h"

// Plays a text script as synthetic input. gfx_script_load reads the file into the line array SC,
// and gfx_script_step takes lines from index SCi: waits and screenshots run inside the step, while
// clicks, moves, keys, hooks and text become tuples appended to the caller's list. SC_due is the
// tick time before which no further line runs; the load, a wait and an event line each set it
// anew. On a quit line, or when the lines run out, the step raises SystemExit.
static char** SC;
static int64_t SCn;
static int64_t SCi;
static int64_t SC_due;
// Set once the script has ended: later steps raise SystemExit again rather than read on, until a
// load or free clears it.
static int SC_quit;
static int SC_loaded;

static constexpr size_t LINE_MAX_BYTES = 1023;
static constexpr int64_t LINES_MAX = 1000000;  // a bound on what a hostile file can make us hold
static constexpr int64_t WAIT_MAX_MS = 86400000;
static constexpr int64_t FIRST_DUE_MS = 1500;
static constexpr int64_t STEP_MS = 400;

int gfx_script_loaded() { return SC_loaded; }
// Cancels the pending delay, even a long wait: no tick time is below 0, so the next step runs a
// line at once.
void gfx_script_due_now() { SC_due = 0; }

// SC_due may stay stale here, because a step with SC_loaded at 0 returns before reading it.
void gfx_script_free() {
  for (int64_t i = 0; i < SCn; i++) free(SC[i]);
  free(SC);
  SC = nullptr;
  SCn = SCi = 0;
  SC_quit = SC_loaded = 0;
}

static void keep_line(const char* line, size_t n, int64_t* cap) {
  if (n == 0 || line[0] == '#') return;
  if (SCn >= LINES_MAX) return;
  if (SCn == *cap) {
    // cap starts at 0 for each load, matching the SC just freed, then grows 64, 128, 256 and so
    // on.
    int64_t nc = *cap ? *cap * 2 : 64;
    char** ns = static_cast<char**>(realloc(SC, static_cast<size_t>(nc) * sizeof *SC));
    if (!ns) abort();
    SC = ns;
    *cap = nc;
  }
  char* copy = static_cast<char*>(malloc(n + 1));
  if (!copy) abort();
  memcpy(copy, line, n);
  copy[n] = 0;
  SC[SCn++] = copy;
}

void gfx_script_load(const char* path) {
  gfx_script_free();
  FILE* f = path ? fopen(path, "rb") : nullptr;
  if (!f) {
    fprintf(stderr, "QM_SCRIPT: cannot open %s\n", path ? path : "");
    return;
  }
  int64_t cap = 0;
  char line[LINE_MAX_BYTES + 1];
  size_t n = 0;
  int dropping = 0;  // the rest of an over-long line
  int ch;
  while ((ch = fgetc(f)) != EOF) {
    if (ch == '\n') {
      if (n && line[n - 1] == '\r') n--;
      // a NUL inside a line ends it, as it would for any C text
      keep_line(line, strnlen(line, n), &cap);
      n = 0;
      dropping = 0;
      continue;
    }
    if (dropping) continue;
    // The first 1023 bytes of an over-long line are kept and still played; the rest is skipped up
    // to the newline.
    if (n == LINE_MAX_BYTES) {
      dropping = 1;
      continue;
    }
    line[n++] = static_cast<char>(ch);
  }
  // A last line without a newline still counts; after a final newline n is 0 and keep_line ignores
  // it.
  if (n && line[n - 1] == '\r') n--;
  keep_line(line, strnlen(line, n), &cap);
  fclose(f);
  SC_loaded = 1;
  SC_due = static_cast<int64_t>(SDL_GetTicks64()) + FIRST_DUE_MS;
}

// sscanf-like "%d": optional blanks, a sign, digits; out-of-range is no match.
static int scan_int(const char** p, int* out) {
  const char* s = *p;
  while (*s == ' ' || *s == '\t' || *s == '\v' || *s == '\f' || *s == '\r' || *s == '\n') s++;
  if (!((*s >= '0' && *s <= '9') || ((*s == '-' || *s == '+') && s[1] >= '0' && s[1] <= '9'))) return 0;
  char* end;
  errno = 0;
  long v = strtol(s, &end, 10);
  // strtol reports only what overflows a long, so the int bounds matter where long is wider than
  // int.
  if (errno == ERANGE || v < INT_MIN || v > INT_MAX) return 0;
  *out = static_cast<int>(v);
  *p = end;
  return 1;
}

// "word %d %d [%d]" as sscanf matches it: the word, then numbers; returns
// how many numbers matched.
static int scan_cmd(const char* line, const char* word, int* v, int most) {
  // No blank is required after the word: "click10 20" gives 10 and 20 as well.
  size_t n = strlen(word);
  if (strncmp(line, word, n) != 0) return 0;
  const char* p = line + n;
  int got = 0;
  while (got < most && scan_int(&p, &v[got])) got++;
  return got;
}

static int parse_wait(const char* text, int64_t* ms) {
  char* end;
  errno = 0;
  if (!*text) return 0;
  long long v = strtoll(text, &end, 10);
  if (end == text) return 0;
  while (*end == ' ' || *end == '\t') end++;
  if (*end) return 0;
  // strtoll keeps the sign when it saturates, so a huge negative wait becomes 0 and a huge
  // positive one WAIT_MAX_MS.
  if (errno == ERANGE) v = v < 0 ? 0 : WAIT_MAX_MS;
  *ms = v < 0 ? 0 : (v > WAIT_MAX_MS ? WAIT_MAX_MS : v);
  return 1;
}

static void shot(const char* path) {
  int64_t len = 0;
  int read_ok = 0;
  uint8_t* png = gfx_shot_png(&len, &read_ok);
  if (!read_ok) return;  // the read-back itself failed: nothing to report
  int ok = png && gfx_write_all(path, png, static_cast<size_t>(len));
  free(png);
  fprintf(stderr, "shot %s %s\n", path, ok ? "ok" : "FAILED");
}

// A button is passed for presses only; any int the line gives, negative ones
// too, still makes a four-item press.
static PyObj* ev_mouse(Vm* vm, const char* name, int x, int y, const int* button) {
  PyObj* it[4] = {py_str(vm, name), py_int(vm, x), py_int(vm, y), button ? py_int(vm, *button) : nullptr};
  return py_tuple(vm, button ? 4 : 3, it);
}

static int finish(Vm* vm) {
  SC_quit = 1;
  py_raise(vm, exc_SystemExit, "script finished");
  return 0;
}

// Returns 1 normally and 0 with SystemExit raised. At most one event line runs per call, and the
// timeout is only ever lowered.
int gfx_script_step(Vm* vm, PyObj* list, int64_t* timeout_ms) {
  if (!SC_loaded) return 1;
  if (SC_quit) return finish(vm);
  while (SCi < SCn) {
    int64_t now = static_cast<int64_t>(SDL_GetTicks64());
    if (now < SC_due) {
      if (SC_due - now < *timeout_ms) *timeout_ms = SC_due - now;
      return 1;
    }
    const char* line = SC[SCi++];
    int64_t ms;
    if (strncmp(line, "wait ", 5) == 0 && parse_wait(line + 5, &ms)) {
      // Counted from now: "wait 1000" at tick 5000 sets 6000, and the next pass of the loop
      // returns with the timeout cut to the remainder.
      SC_due = now + ms;
      continue;
    }
    if (strncmp(line, "shot ", 5) == 0) {
      shot(line + 5);
      continue;
    }
    if (strcmp(line, "quit") == 0) return finish(vm);
    // "click 10 20" leaves the button at 1; "click 10 20 3" makes it 3.
    int v[3] = {0, 0, 1};
    if (scan_cmd(line, "click", v, 3) >= 2) {
      list_append(vm, list, ev_mouse(vm, "mousemove", v[0], v[1], nullptr));
      list_append(vm, list, ev_mouse(vm, "mousedown", v[0], v[1], &v[2]));
      list_append(vm, list, ev_mouse(vm, "mouseup", v[0], v[1], &v[2]));
    } else if (scan_cmd(line, "move", v, 2) == 2) {
      list_append(vm, list, ev_mouse(vm, "mousemove", v[0], v[1], nullptr));
    } else if (strncmp(line, "key ", 4) == 0) {
      // An unknown key name yields SDLK_UNKNOWN, and the pair of events is sent all the same.
      int64_t k = SDL_GetKeyFromName(line + 4);
      PyObj* down[4] = {py_str(vm, "keydown"), py_int(vm, k), py_int(vm, 0), py_int(vm, 0)};
      list_append(vm, list, py_tuple(vm, 4, down));
      PyObj* up[3] = {py_str(vm, "keyup"), py_int(vm, k), py_int(vm, 0)};
      list_append(vm, list, py_tuple(vm, 3, up));
    } else if (strncmp(line, "hook ", 5) == 0 || strncmp(line, "type ", 5) == 0) {
      PyObj* it[2] = {py_str(vm, line[0] == 'h' ? "hook" : "text"), gfx_str_clean(vm, line + 5, strlen(line + 5))};
      list_append(vm, list, py_tuple(vm, 2, it));
    } else {
      fprintf(stderr, "QM_SCRIPT: bad line: %s\n", line);
    }
    // A bad line gets here too, so it costs the same 400 ms as an event.
    SC_due = now + STEP_MS;
    *timeout_ms = 0;
    return 1;
  }
  return finish(vm);
}
