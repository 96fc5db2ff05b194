// Test mode (QM_TESTHOOKS names an output folder): screenshots into that
// folder, window resizes, the VN_ settings for the script-side explorer, and
// a watchdog that stops a script which no longer polls for input.
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "host/gfx/services.h"

char G_testdir[1024];
std::atomic<int> G_hang_sec{0};

namespace {

// Growable in-memory stream for the PNG writer.
struct MemStream {
  uint8_t* data = nullptr;
  size_t len = 0, cap = 0, pos = 0;
  ~MemStream() { free(data); }
};

size_t ms_write(SDL_RWops* rw, const void* p, size_t size, size_t num) {
  MemStream* m = (MemStream*)rw->hidden.unknown.data1;
  if (!m || size == 0 || num == 0) return 0;
  if (num > SIZE_MAX / size) return 0;
  size_t n = size * num;
  if (n > SIZE_MAX - m->pos) return 0;
  size_t need = m->pos + n;
  if (need > m->cap) {
    size_t cap = m->cap ? m->cap : 65536;
    while (cap < need) {
      if (cap > SIZE_MAX / 2) return 0;
      cap *= 2;
    }
    uint8_t* grown = (uint8_t*)realloc(m->data, cap);
    if (!grown) return 0;
    m->data = grown;
    m->cap = cap;
  }
  if (m->pos > m->len) memset(m->data + m->len, 0, m->pos - m->len);
  memcpy(m->data + m->pos, p, n);
  m->pos = need;
  if (m->pos > m->len) m->len = m->pos;
  return num;
}

Sint64 ms_size(SDL_RWops* rw) {
  MemStream* m = (MemStream*)rw->hidden.unknown.data1;
  return m ? (Sint64)m->len : -1;
}

Sint64 ms_seek(SDL_RWops* rw, Sint64 offset, int whence) {
  MemStream* m = (MemStream*)rw->hidden.unknown.data1;
  if (!m || (whence != RW_SEEK_SET && whence != RW_SEEK_CUR && whence != RW_SEEK_END)) return -1;
  Sint64 base = whence == RW_SEEK_SET ? 0 : whence == RW_SEEK_CUR ? (Sint64)m->pos : (Sint64)m->len;
  Sint64 to = base + offset;
  if (to < 0 || (uint64_t)to > m->len) return -1;  // no holes
  m->pos = (size_t)to;
  return to;
}

size_t ms_read(SDL_RWops*, void*, size_t, size_t) { return 0; }

// The encoder may close the stream or leave that to us: closing only
// detaches it, and the owner frees the stream object afterwards either way.
int ms_close(SDL_RWops* rw) {
  rw->hidden.unknown.data1 = nullptr;
  return 0;
}

// The last frame as an opaque PNG, full size or 640 x 360; empty on failure.
bool shot_png(bool small, MemStream* out) {
  uint32_t* px = readback();
  if (!px) return false;
  const size_t n = (size_t)GFX_LOGICAL_W * GFX_LOGICAL_H;
  for (size_t i = 0; i < n; i++) px[i] |= 0xFF000000u;
  int w = GFX_LOGICAL_W, h = GFX_LOGICAL_H;
  if (small) {
    uint32_t* scaled = downscale(px, 640, 360);
    free(px);
    if (!scaled) return false;
    px = scaled;
    w = 640, h = 360;
  }
  SDL_RWops* rw = SDL_AllocRW();
  if (!rw) {
    free(px);
    return false;
  }
  rw->type = SDL_RWOPS_UNKNOWN;
  rw->size = ms_size;
  rw->seek = ms_seek;
  rw->read = ms_read;
  rw->write = ms_write;
  rw->close = ms_close;
  rw->hidden.unknown.data1 = out;
  int ok = png_encode(px, w, h, rw);
  SDL_FreeRW(rw);
  free(px);
  return ok == 1 && out->len > 0;
}

PyObj* test_shot(Vm* vm, PyObj*, int32_t argc, PyObj** argv, PyObj* kwargs) {
  if (!G_testdir[0] || argc < 1 || !is_str(argv[0]) || !gfx_save_name_ok(str_data(argv[0]), str_len(argv[0])))
    return py_False;
  PyObj* small_arg = argc >= 2 ? argv[1] : kw_get(vm, kwargs, "small");
  int small = 0;
  if (small_arg) {
    small = py_truth(vm, small_arg);
    if (small < 0) return nullptr;
  }
  MemStream png;
  if (!shot_png(small != 0, &png)) return py_False;
  std::string path = std::string(G_testdir) + "/" + str_data(argv[0]);
  return py_bool(gfx_write_atomic(path.c_str(), nullptr, 0, png.data, png.len));
}

// A script number as an int in lo..hi: truncated, and clamped while still a
// double so that huge values and infinities cannot overflow; NaN is lo.
int clamp_dim(PyObj* v, int lo, int hi) {
  double d = std::trunc(gfx_num(v));
  if (!(d >= lo)) return lo;
  if (d > hi) return hi;
  return (int)d;
}

PyObj* test_resize(Vm*, PyObj*, int32_t argc, PyObj** argv, PyObj*) {
  if (argc < 2 || !G_testdir[0] || G_headless || !G_win) return py_False;
  int w = clamp_dim(argv[0], 200, 3840);
  int h = clamp_dim(argv[1], 150, 2160);
  if (SDL_GetWindowFlags(G_win) & (SDL_WINDOW_FULLSCREEN | SDL_WINDOW_FULLSCREEN_DESKTOP))
    SDL_SetWindowFullscreen(G_win, 0);
  SDL_SetWindowSize(G_win, w, h);
  gfx_update_scale();
  return py_True;
}

const char* const VN_NAMES[] = {"VN_SEED",     "VN_BF_MODE", "VN_BF_SECS",  "VN_BF_EVENTS",
                                "VN_BF_STUCK", "VN_BF_TRAP", "VN_BF_SHOT",  "VN_BF_PREFER",
                                "VN_BF_START", "VN_BF_PLANT", "VN_TRACE"};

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
  static const std::atomic<bool> never{false};
  gfx_watchdog_loop((Vm*)data, &never);
  return 0;
}

}  // namespace

int gfx_watchdog_step(Vm* vm, int64_t now_ms, int* tripped) {
  int64_t last = G_last_poll.load(std::memory_order_relaxed);
  if (last == 0) return 0;
  int64_t limit_ms = (int64_t)G_hang_sec.load(std::memory_order_relaxed) * 1000;
  if (now_ms - last > limit_ms && vm) {
    if (*tripped) return 0;
    fprintf(stderr, "QM_WATCHDOG: no input poll for %d s; tripping the VM step limit\n",
            G_hang_sec.load(std::memory_order_relaxed));
    fflush(stderr);
    step_limit_set(vm, 1);
    *tripped = 1;
    return 1;
  }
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
    gfx_watchdog_step(vm, (int64_t)SDL_GetTicks64(), &tripped);
  }
}

void gfx_testhooks_init(Vm* vm, PyObj* module) {
  const char* dir = getenv("QM_TESTHOOKS");
  if (!dir || !*dir) return;
  size_t n = strlen(dir);
  if (n >= sizeof G_testdir) n = sizeof G_testdir - 1;
  memcpy(G_testdir, dir, n);
  G_testdir[n] = 0;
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
    hang = strtoll(h, nullptr, 10);
    if (hang < 0) hang = 0;
    if (hang > INT_MAX) hang = INT_MAX;
  }
  G_hang_sec.store((int)hang, std::memory_order_relaxed);
  // One watchdog per process, whatever the number of host start-ups.
  static std::atomic<bool> started{false};
  if (hang > 0 && !started.exchange(true)) {
    SDL_Thread* t = SDL_CreateThread(watchdog_main, "qm_watchdog", vm);
    if (t)
      SDL_DetachThread(t);
    else
      started.store(false);
  }
  fprintf(stderr, "TESTHOOKS on: dir=%s hang_sec=%d\n", G_testdir, (int)hang);
}
