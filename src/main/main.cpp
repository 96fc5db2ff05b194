// The player: finds the game and user folders, brings up the window, the
// bundle, the interpreter and the host in a fixed order, runs the entry
// function of rp_boot and turns every failure into a crash report.
#include <SDL.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bundle/bundle.h"
#include "eval/eval.h"
#include "host/gfx/gfx.h"
#include "host/splash/splash.h"
#include "vm/vm.h"

static Vm vm;

static char root[1024];
static char prefdir[1024];

static constexpr Sint64 MAX_BUNDLE = 268435456;  // 256 MiB

static void out(const char* data, size_t len) { fwrite(data, 1, len, stdout); }

// Copies text and, unless it is empty or already ends in one of the given
// separators, appends '/'; never writes past the buffer.
static void set_folder(char* buf, size_t cap, const char* text, const char* seps) {
  size_t n = strlen(text);
  if (n >= cap) n = cap - 1;
  memcpy(buf, text, n);
  buf[n] = 0;
  if (n > 0 && !strchr(seps, buf[n - 1]) && n + 1 < cap) {
    buf[n] = '/';
    buf[n + 1] = 0;
  }
}

static void fatal(const char* title, const char* detail) {
  fprintf(stderr, "%s: %s\n", title, detail);
  fflush(stderr);
  char path[1200];
  if (snprintf(path, sizeof path, "%straceback.txt", prefdir) < (int)sizeof path) {
    // The platform's file streams take UTF-8 paths everywhere.
    SDL_RWops* f = SDL_RWFromFile(path, "wb");
    if (f) {
      SDL_RWwrite(f, title, 1, strlen(title));
      SDL_RWwrite(f, "\n", 1, 1);
      SDL_RWwrite(f, detail, 1, strlen(detail));
      SDL_RWwrite(f, "\n", 1, 1);
      SDL_RWclose(f);
    }
  }
  if (!getenv("QM_HEADLESS") && !getenv("QM_NODIALOG"))
    SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, title, detail, nullptr);
}

static int class_is_quit(PyObj* cls) {
  if (!cls || cls->kind != T_CLASS) return 0;
  PyObj* name = AS_CLASS(cls)->name;
  if (!is_str(name)) return 0;
  return strcmp(str_data(name), "SystemExit") == 0 || strcmp(str_data(name), "QuitException") == 0;
}

// A quit is an exception whose class, or a class in its MRO, is named
// SystemExit or QuitException. The message text does not count, so a crash
// such as KeyError('SystemExit') is still reported.
static int is_quit(PyObj* exc) {
  if (!exc || exc->kind != T_INSTANCE) return 0;
  PyObj* cls = AS_INST(exc)->cls;
  if (!cls || cls->kind != T_CLASS) return 0;
  if (class_is_quit(cls)) return 1;
  PyObj* mro = AS_CLASS(cls)->mro;
  if (!mro || mro->kind != T_TUPLE) return 0;
  for (uint64_t i = 0; i < AS_TUPLE(mro)->len; i++)
    if (class_is_quit(AS_TUPLE(mro)->items[i])) return 1;
  return 0;
}

// Imports rp_boot and calls its entry. Kept out of main so that every object
// pointer it holds lies below stack_base, where the collector scans.
__attribute__((noinline)) static int run_entry() {
  const char* env = getenv("QM_ENTRY");
  const char* entry = "run";
  if (env && (strcmp(env, "autoplay") == 0 || strcmp(env, "brute") == 0)) entry = env;

  PyObj* result = nullptr;
  PyObj* module = py_import(&vm, "rp_boot");
  if (module) {
    PyObj* fn = py_getattrs(&vm, module, entry);
    if (fn) result = py_call(&vm, fn, 0, nullptr, nullptr);
  }
  if (result) return 0;

  static char text[8192];
  memset(text, 0, sizeof text);
  py_exc_text(&vm, vm.exc, text, sizeof text);
  if (is_quit(vm.exc)) return 0;
  fatal("Quillmere crashed", text);
  return 1;
}

int main(int argc, char** argv) {
  (void)argc;
  (void)argv;
  volatile int stack_marker = 0;
  uint64_t t_start = SDL_GetPerformanceCounter();

  const char* env_root = getenv("QM_ROOT");
  if (env_root && *env_root) {
    set_folder(root, sizeof root, env_root, "/");
  } else if (env_root) {
    root[0] = 0;
  } else {
    char* base = SDL_GetBasePath();
    set_folder(root, sizeof root, base ? base : "./", "/\\");
    SDL_free(base);
  }

  char* pref = SDL_GetPrefPath("tallowick", "Quillmere");
  const char* env_pref = getenv("QM_PREFDIR");
  set_folder(prefdir, sizeof prefdir, env_pref ? env_pref : (pref ? pref : "./"), "/\\");
  SDL_free(pref);

  HostConfig config;
  config.root = root;
  config.prefdir = prefdir;
  config.headless = getenv("QM_HEADLESS") ? 1u : 0u;
  const char* env_scale = getenv("QM_SCALE");
  config.scale = 0;
  if (env_scale) {
    // Clamped before the conversion: an absurd value must not overflow it.
    float s = (float)strtod(env_scale, nullptr);
    if (s == s) config.scale = s >= 2147483520.0f ? INT32_MAX : (s <= -2147483520.0f ? INT32_MIN : (int32_t)s);
  }

  static char errbuf[512];
  memset(errbuf, 0, sizeof errbuf);
  if (gfx_create_window(&config, errbuf, sizeof errbuf) != 0) {
    fatal("Quillmere", errbuf[0] ? errbuf : SDL_GetError());
    gfx_shutdown();
    return 1;
  }

  boot_splash_start();
  boot_splash_set_progress(0.06f, "Loading\xE2\x80\xA6");
  if (boot_splash_pump()) {
    gfx_shutdown();
    return 0;
  }

  static char bundle_path[1200];
  memset(bundle_path, 0, sizeof bundle_path);
  snprintf(bundle_path, sizeof bundle_path, "%sstory.qmb", root);
  unsigned char* data = nullptr;
  Sint64 size = -1;
  int read_ok = 0;
  SDL_RWops* f = SDL_RWFromFile(bundle_path, "rb");
  if (f) {
    size = SDL_RWsize(f);
    if (size >= 1 && size <= MAX_BUNDLE) {
      data = (unsigned char*)malloc((size_t)size);
      if (data && SDL_RWread(f, data, 1, (size_t)size) == (size_t)size) read_ok = 1;
    }
    SDL_RWclose(f);
  }
  if (!read_ok) {
    free(data);
    fatal("Quillmere", "story.qmb not found next to the executable");
    gfx_shutdown();
    return 1;
  }

  boot_splash_set_progress(0.22f, "Loading story\xE2\x80\xA6");
  if (boot_splash_pump()) {
    gfx_shutdown();
    free(data);
    return 0;
  }

  py_init(&vm);
  py_builtins_init(&vm);
  py_modules_init(&vm);

  py_print_hook = out;
  step_limit_set(&vm, -1);
  vm.trace_mode = 1;
  vm.stack_base = (uint64_t)(uintptr_t)&stack_marker;
  vm.gc_auto = 1;

  Bundle bundle;
  static char msgbuf[256];
  memset(msgbuf, 0, sizeof msgbuf);
  if (bundle_load(&vm, &bundle, data, (size_t)size, msgbuf, sizeof msgbuf) < 0) {
    fatal("Corrupt game data", msgbuf);
    gfx_shutdown();
    free(data);
    return 1;
  }
  py_register_bundle_modules(&vm, &bundle);

  boot_splash_set_progress(0.38f, "Preparing engine\xE2\x80\xA6");
  if (boot_splash_pump()) {
    gfx_shutdown();
    free(data);
    return 0;
  }

  memset(errbuf, 0, sizeof errbuf);
  if (gfx_init(&vm, &config, errbuf, sizeof errbuf) != 0) {
    fatal("Quillmere", errbuf[0] ? errbuf : SDL_GetError());
    gfx_shutdown();
    free(data);
    return 1;
  }
  boot_splash_set_progress(0.55f, "Loading assets\xE2\x80\xA6");

  uint64_t t_ready = SDL_GetPerformanceCounter();
  uint64_t freq = SDL_GetPerformanceFrequency();

  int result = run_entry();

  if (getenv("QM_PERF")) {
    double t = (double)(t_ready - t_start) / (double)freq;
    fprintf(stderr, "startup: host+bundle %.3fs, first frame %.3fs after launch\n", t,
            gfx_first_frame_ms() / 1000.0 + t);
    gfx_perf_report(stderr);
  }

  gfx_shutdown();
  free(data);
  fflush(stdout);
  return result;
}
