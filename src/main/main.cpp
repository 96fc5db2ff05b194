// The player: finds the game and user folders, brings up the window, the
// bundle, the interpreter and the host in a fixed order, runs the entry
// function of rp_boot and turns every failure into a crash report.
#include <SDL.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bundle/bundle.h"
#include "eval/startup.h"
#include "host/gfx/gfx.h"
#include "host/splash/splash.h"
#include "vm/vm.h"

static Vm vm;
static Bundle bundle;  // the tree lives as long as the process

static char root[1024];
static char prefdir[1024];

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
  if (snprintf(path, sizeof path, "%straceback.txt", prefdir) < static_cast<int>(sizeof path)) {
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

// What the start-up hooks need of main.
struct PlayerStart {
  HostConfig* config;
  uint64_t t_ready;  // performance counter when the host is up, 0 before
};

// The splash between the start-up steps; a closed window stops start-up.
static int start_step(void* ctx, int step) {
  PlayerStart* p = static_cast<PlayerStart*>(ctx);
  switch (step) {
    case STARTUP_READ:
      boot_splash_set_progress(0.22f, "Loading story\xE2\x80\xA6");
      return boot_splash_pump();
    case STARTUP_LOAD:
      boot_splash_set_progress(0.38f, "Preparing engine\xE2\x80\xA6");
      return boot_splash_pump();
    default:
      boot_splash_set_progress(0.55f, "Loading assets\xE2\x80\xA6");
      p->t_ready = SDL_GetPerformanceCounter();
      return 0;
  }
}

static int start_host(void* ctx, Vm* vm, char* err, size_t err_size) {
  return gfx_init(vm, static_cast<PlayerStart*>(ctx)->config, err, err_size);
}

static void start_report(void* ctx, int step, const char* detail) {
  switch (step) {
    case STARTUP_READ:
      fatal("Quillmere", "story.qmb not found next to the executable");
      break;
    case STARTUP_LOAD:
      fatal("Corrupt game data", detail);
      break;
    case STARTUP_HOST:
      fatal("Quillmere", detail[0] ? detail : SDL_GetError());
      break;
    default:
      fatal("Quillmere crashed", detail);
      break;
  }
}

int main(int argc, char** argv) {
  (void)argc;
  (void)argv;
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
    float s = static_cast<float>(strtod(env_scale, nullptr));
    if (s == s) config.scale = s >= 2147483520.0f ? INT32_MAX : (s <= -2147483520.0f ? INT32_MIN : static_cast<int32_t>(s));
  }

  static char bundle_path[1200];
  snprintf(bundle_path, sizeof bundle_path, "%sstory.qmb", root);
  // A quit is an exception whose class, or a class in its MRO, is named
  // SystemExit or QuitException. The message text does not count, so a crash
  // such as KeyError('SystemExit') is still reported.
  static const char* const quit_names[] = {"SystemExit", "QuitException", nullptr};
  const char* env_entry = getenv("QM_ENTRY");
  const char* entry = "run";
  if (env_entry && (strcmp(env_entry, "autoplay") == 0 || strcmp(env_entry, "brute") == 0))
    entry = env_entry;

  PlayerStart start{&config, 0};
  Startup st{};
  st.bundle_path = bundle_path;
  st.module = "rp_boot";
  st.entry = entry;
  st.quit_names = quit_names;
  st.step_limit = UINT64_MAX;
  st.trace_mode = 1;
  st.print = out;
  st.step = start_step;
  st.host_init = start_host;
  st.report = start_report;
  st.ctx = &start;

  int result = 0;
  static char errbuf[512];
  memset(errbuf, 0, sizeof errbuf);
  if (gfx_create_window(&config, errbuf, sizeof errbuf) != 0) {
    fatal("Quillmere", errbuf[0] ? errbuf : SDL_GetError());
    result = 1;
  } else {
    boot_splash_start();
    boot_splash_set_progress(0.06f, "Loading\xE2\x80\xA6");
    if (!boot_splash_pump()) result = startup_run(&vm, &bundle, &st);
  }

  if (getenv("QM_PERF") && start.t_ready) {
    double t = static_cast<double>(start.t_ready - t_start) /
               static_cast<double>(SDL_GetPerformanceFrequency());
    fprintf(stderr, "startup: host+bundle %.3fs, first frame %.3fs after launch\n", t,
            gfx_first_frame_ms() / 1000.0 + t);
    gfx_perf_report(stderr);
  }

  gfx_shutdown();
  fflush(stdout);
  return result;
}
