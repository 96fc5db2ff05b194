// Test mode (QM_TESTHOOKS names an output folder): screenshots into that
// folder, window resizes, the VN_ settings for the script-side explorer, and
// a watchdog that stops a script which no longer polls for input.
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "host/gfx/gfx_core.h"
#include "host/gfx/services.h"

// Adds test functions to the script module and runs a watchdog thread, both switched on by
// environment variables. gfx_testhooks_init copies the output folder into G_testdir, whose
// emptiness makes test_shot and test_resize return False, and starts the thread when QM_HANG_SEC
// is positive. That thread compares the tick time with G_last_poll and sets or lifts the VM's step
// limit through gfx_watchdog_step.
char G_testdir[1024];
std::atomic<int> G_hang_sec{0};

namespace {

// The name check admits no slash, so the file lands directly in G_testdir. Only a failing truth
// test of "small" returns null; other failures give False.
PyObj* test_shot(Vm* vm, PyObj*, int32_t argc, PyObj** argv, PyObj* kwargs) {
  if (!G_testdir[0] || argc < 1 || !is_str(argv[0]) || !gfx_save_name_ok(str_data(argv[0]), str_len(argv[0])))
    return py_False;
  PyObj* small_arg = argc >= 2 ? argv[1] : kw_get(vm, kwargs, "small");
  int small = 0;
  if (small_arg) {
    small = py_truth(vm, small_arg);
    if (small < 0) return nullptr;
  }
  int64_t len = 0;
  int read_ok = 0;
  uint8_t* png = small ? gfx_shot_png(&len, &read_ok, 640, 360) : gfx_shot_png(&len, &read_ok);
  bool ok = false;
  if (png && len > 0) {
    std::string path = std::string(G_testdir) + "/" + str_data(argv[0]);
    ok = gfx_write_atomic(path.c_str(), nullptr, 0, png, static_cast<size_t>(len));
  }
  free(png);
  return py_bool(ok);
}

// A script number as an int in lo..hi: truncated, and clamped while still a
// double so that huge values and infinities cannot overflow; NaN is lo.
int clamp_dim(PyObj* v, int lo, int hi) {
  double d = std::trunc(gfx_num(v));
  // Written as a negation because NaN fails every comparison: d < lo would let it reach the cast.
  // With bounds 200 and 3840, 5000.7 gives 3840.
  if (!(d >= lo)) return lo;
  if (d > hi) return hi;
  return static_cast<int>(d);
}

PyObj* test_resize(Vm*, PyObj*, int32_t argc, PyObj** argv, PyObj*) {
  if (argc < 2 || !G_testdir[0] || G_headless || !G_win) return py_False;
  int w = clamp_dim(argv[0], 200, 3840);
  int h = clamp_dim(argv[1], 150, 2160);
  // Full screen is left first, so that the new size applies to a normal window.
  if (SDL_GetWindowFlags(G_win) & (SDL_WINDOW_FULLSCREEN | SDL_WINDOW_FULLSCREEN_DESKTOP))
    SDL_SetWindowFullscreen(G_win, 0);
  SDL_SetWindowSize(G_win, w, h);
  gfx_update_scale();
  return py_True;
}

const char* const VN_NAMES[] = {"VN_SEED",     "VN_BF_MODE", "VN_BF_SECS",  "VN_BF_EVENTS",
                                "VN_BF_STUCK", "VN_BF_TRAP", "VN_BF_SHOT",  "VN_BF_PREFER",
                                "VN_BF_START", "VN_BF_PLANT", "VN_TRACE"};

// Unset variables and values over 4095 bytes are simply absent from the dict.
PyObj* test_env(Vm* vm, PyObj*, int32_t, PyObj**, PyObj*) {
  PyObj* d = py_dict(vm);
  for (const char* name : VN_NAMES) {
    const char* v = getenv(name);
    if (!v) continue;
    size_t n = strlen(v);
    if (n > 4095) continue;
    (void)dict_sets(vm, d, name, gfx_str_clean(vm, v, n));
  }
  return d;
}

int watchdog_main(void* data) {
  // Nothing sets this flag, so the watchdog runs until the process ends.
  static const std::atomic<bool> never{false};
  gfx_watchdog_loop(static_cast<Vm*>(data), &never);
  return 0;
}

}  // namespace

int gfx_watchdog_step(Vm* vm, int64_t now_ms, int* tripped) {
  int64_t last = G_last_poll.load(std::memory_order_relaxed);
  // 0 means no poll has been recorded yet, so a slow start does not trip the limit.
  if (last == 0) return 0;
  int64_t limit_ms = static_cast<int64_t>(G_hang_sec.load(std::memory_order_relaxed)) * 1000;
  // With a limit of 5 s and a last poll at 10000, tick 15000 is still within it and 15250 trips.
  // *tripped then keeps the message and the limit from being repeated.
  if (now_ms - last > limit_ms && vm) {
    if (*tripped) return 0;
    fprintf(stderr, "QM_WATCHDOG: no input poll for %d s; tripping the VM step limit\n",
            G_hang_sec.load(std::memory_order_relaxed));
    fflush(stderr);
    step_limit_set(vm, 1);
    *tripped = 1;
    return 1;
  }
  // Polling has resumed, so the limit is lifted and a later hang can trip it again.
  if (*tripped) {
    step_limit_set(vm, -1);
    *tripped = 0;
  }
  return 0;
}

void gfx_watchdog_loop(Vm* vm, const std::atomic<bool>* stop) {
  int tripped = 0;
  while (!stop->load(std::memory_order_relaxed)) {
    SDL_Delay(250);
    gfx_watchdog_step(vm, static_cast<int64_t>(SDL_GetTicks64()), &tripped);
  }
}

void gfx_testhooks_init(Vm* vm, PyObj* module) {
  const char* dir = getenv("QM_TESTHOOKS");
  if (!dir || !*dir) return;
  size_t n = strlen(dir);
  if (n >= sizeof G_testdir) n = sizeof G_testdir - 1;
  memcpy(G_testdir, dir, n);
  G_testdir[n] = 0;
  // Unbuffered, so that output written before a crash or kill is not lost.
  setvbuf(stdout, nullptr, _IONBF, 0);
  setvbuf(stderr, nullptr, _IONBF, 0);

  PyObj* dict = AS_MODULE(module)->dict;
  (void)dict_sets(vm, dict, "test_shot", py_builtin(vm, "test_shot", test_shot, nullptr));
  (void)dict_sets(vm, dict, "test_resize", py_builtin(vm, "test_resize", test_resize, nullptr));
  (void)dict_sets(vm, dict, "test_env", py_builtin(vm, "test_env", test_env, nullptr));

  // Decimal seconds; nonsense and negatives mean no watchdog, and anything
  // beyond an int is the largest int.
  long long hang = 0;
  if (const char* h = getenv("QM_HANG_SEC")) {
    // strtoll gives 0 for text without a number and saturates on overflow, so the two clamps cover
    // every case.
    hang = strtoll(h, nullptr, 10);
    if (hang < 0) hang = 0;
    if (hang > INT_MAX) hang = INT_MAX;
  }
  // Stored before the thread starts, so its first step already sees the limit.
  G_hang_sec.store(static_cast<int>(hang), std::memory_order_relaxed);
  // One watchdog per process, whatever the number of host start-ups.
  static std::atomic<bool> started{false};
  // exchange lets a single caller through; a failed thread start clears the flag so a later
  // start-up may retry. vm must outlive the detached thread.
  if (hang > 0 && !started.exchange(true)) {
    SDL_Thread* t = SDL_CreateThread(watchdog_main, "qm_watchdog", vm);
    if (t)
      SDL_DetachThread(t);
    else
      started.store(false);
  }
  fprintf(stderr, "TESTHOOKS on: dir=%s hang_sec=%d\n", G_testdir, static_cast<int>(hang));
}
