// Window, renderer, host initialisation and shutdown, the module _gfx and
// its quality settings.
#include "host/gfx/gfx.h"

#include <SDL_image.h>
#include <SDL_ttf.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <climits>
#include <cstring>

#ifdef _WIN32
#include <SDL_syswm.h>
#include <direct.h>
#include <windows.h>
#else
#include <sys/stat.h>
#endif

#include "eval/eval.h"
#include "host/net/net.h"
#include "host/splash/splash.h"
#include "host/splash/splash_info.h"

// Brings the host up and down in a fixed order and holds the state the other graphics files share.
// gfx_create_window makes the window and renderer; gfx_init reuses them if they exist, settles how
// alpha is blended, starts fonts, audio and the file list, and only then hands the filled _gfx
// module to the VM. gfx_shutdown undoes this, with the renderer and window near the end. Between
// the two, set_quality turns six script values into clamped settings and makes existing textures
// follow them.
char G_root[1024];
char G_prefdir[1024];
int G_headless;
SDL_Window* G_win;
SDL_Renderer* G_ren;
// Output pixels per logical unit. It keeps its last value when the renderer's size cannot be read.
float G_scale = 1.0f;
SDL_BlendMode G_blend_premul = SDL_BLENDMODE_BLEND;
SDL_BlendMode G_blend_addpm = SDL_BLENDMODE_ADD;
// 1 when textures hold premultiplied colour. It has to be settled before the first upload, because
// gfx_upload_premul chooses both pixel format and blend mode by it.
int G_premul;
SDL_Texture* G_white1;
uint64_t T_start;
Vm* G_vm;

// These starting values equal what set_quality falls back to for arguments of the wrong type: 768
// MiB, no halving, vsync on, no cap, 2.0 and 3.0.
int64_t G_texbudget = 768LL << 20;
int Q_halve_always = 0;
int Q_vsync = 1;
int Q_fpscap = 0;
float Q_snap_max = 2.0f;
float G_text_maxscale = 3.0f;

int64_t G_texbytes;

// Written by poll, read by the watchdog thread.
std::atomic<int64_t> G_last_poll{0};

// The _gfx natives in registration order. Text, audio and the network
// functions follow (their own register calls), then the test hooks, and
// boot_splash_finish last.
struct GfxFn {
  const char* name;
  NativeFn fn;
};
static const GfxFn gfx_fns[] = {
    {"load_image", g_load_image},
    {"alpha_at", g_alpha_at},
    {"free_text", g_free_text},
    {"frame", g_frame},
    {"snapshot", g_snapshot},
    {"screenshot", g_screenshot},
    {"user_screenshot", g_user_screenshot},
    {"save_write", g_save_write},
    {"save_read", g_save_read},
    {"save_list", g_save_list},
    {"save_delete", g_save_delete},
    {"save_mtime", g_save_mtime},
    {"read_file", g_read_file},
    {"list_files", g_list_files},
    {"exists", g_exists},
    {"poll", g_poll},
    {"ticks", g_ticks},
    {"time", g_time},
    {"set_text_input", g_set_text_input},
    {"platform", g_platform},
    {"clipboard_get", g_clipboard_get},
    {"clipboard_set", g_clipboard_set},
    {"open_url", g_open_url},
    {"fullscreen", g_fullscreen},
    {"quit", g_quit},
    {"gamepad_count", g_gamepad_count},
    {"stats", g_stats},
    {"sysinfo", g_sysinfo},
    {"set_quality", g_set_quality},
};

// Cuts text that is too long and always terminates it; null becomes an empty string. cap must be
// at least 1, or cap - 1 would wrap.
static void copy_text(char* dst, size_t cap, const char* src) {
  if (!src) src = "";
  size_t n = strlen(src);
  if (n >= cap) n = cap - 1;
  memcpy(dst, src, n);
  dst[n] = 0;
}

// Runs from both entry points, since gfx_create_window returns before copying when the window
// already exists. A null config clears both folders and headless.
static void copy_config(const HostConfig* config) {
  copy_text(G_root, sizeof G_root, config ? config->root : nullptr);
  copy_text(G_prefdir, sizeof G_prefdir, config ? config->prefdir : nullptr);
  G_headless = (config && config->headless) ? 1 : 0;
}

// fmt must hold exactly one %s, which receives detail. A null or zero-sized buffer drops the
// message.
static void set_err(char* err, size_t err_size, const char* fmt, const char* detail) {
  if (err && err_size) snprintf(err, err_size, fmt, detail ? detail : "");
}

// The smaller ratio makes the whole logical area fit: 1920 x 1200 gives 1.5 and 1.67, so G_scale
// becomes 1.5.
void gfx_update_scale() {
  int w = 0, h = 0;
  if (G_ren && SDL_GetRendererOutputSize(G_ren, &w, &h) == 0 && w > 0 && h > 0) {
    float sx = static_cast<float>(w) / static_cast<float>(GFX_LOGICAL_W);
    float sy = static_cast<float>(h) / static_cast<float>(GFX_LOGICAL_H);
    G_scale = sx < sy ? sx : sy;
  }
}

// "%d,%d" as sscanf reads it (leading blanks, anything after the second
// number ignored), but out-of-range numbers count as unreadable.
static int parse_int(const char** p, int* out) {
  char* end;
  // strtol sets errno on overflow but never clears it, so an old ERANGE would reject a good
  // number. Where long is 32 bits, ERANGE is the only sign of overflow, as the INT_MIN and INT_MAX
  // tests cannot fire.
  errno = 0;
  long v = strtol(*p, &end, 10);
  if (end == *p || errno == ERANGE || v < INT_MIN || v > INT_MAX) return 0;
  *out = static_cast<int>(v);
  *p = end;
  return 1;
}

// Writes x and y only when both numbers are read, so "100" alone leaves the caller's centred
// position. The comma must directly follow the first number: "100, 50" passes, "100 ,50" does not.
static int parse_pos(const char* text, int* x, int* y) {
  const char* p = text;
  int a, b;
  if (!parse_int(&p, &a) || *p != ',') return 0;
  p++;
  if (!parse_int(&p, &b)) return 0;
  *x = a;
  *y = b;
  return 1;
}

// The caller asked for a window that comes up without taking the focus.
static void show_passive(int x, int y, int explicit_pos, int minimized) {
#ifdef _WIN32
  SDL_SysWMinfo info;
  // SDL checks the version stored here, so it must be filled in before the call below.
  SDL_VERSION(&info.version);
  if (SDL_GetWindowWMInfo(G_win, &info) && info.subsystem == SDL_SYSWM_WINDOWS && info.info.win.window) {
    HWND hwnd = info.info.win.window;
    // Without an explicit position x and y still hold SDL's centring marker, which is no screen
    // coordinate for SetWindowPos.
    if (explicit_pos)
      SetWindowPos(hwnd, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_SHOWWINDOW);
    ShowWindow(hwnd, minimized ? SW_SHOWMINNOACTIVE : SW_SHOWNOACTIVATE);
    return;
  }
  SDL_ShowWindow(G_win);
#else
  // Other platforms leave activation to the window manager; the position was
  // already given at creation.
  (void)x;
  (void)y;
  (void)explicit_pos;
  SDL_ShowWindow(G_win);
  if (minimized) SDL_MinimizeWindow(G_win);
#endif
}

int gfx_create_window(const HostConfig* config, char* err, size_t err_size) {
  // Makes repeated calls harmless. With a window but no renderer the call goes on and only tries
  // the renderer again.
  if (G_win && G_ren) return 0;
  copy_config(config);

  // Set before any window or texture exists, because SDL reads hints when it creates such objects.
  SDL_SetHint("SDL_RENDER_SCALE_QUALITY", "1");
  SDL_SetHint("SDL_ANDROID_TRAP_BACK_BUTTON", "1");
  SDL_SetHint("SDL_IME_SHOW_UI", "1");
  SDL_SetHint("SDL_VIDEO_MINIMIZE_ON_FOCUS_LOSS", "0");

  const char* pos = getenv("SDL_VIDEO_WINDOW_POS");
  // For these two variables presence is enough, even with an empty value; QM_SCRIPT and
  // QM_TESTHOOKS below must also be non-empty.
  int noactivate = getenv("QM_NOACTIVATE") != nullptr;
  int minimized = getenv("QM_START_MINIMIZED") != nullptr;
  int x = static_cast<int>SDL_WINDOWPOS_CENTERED, y = static_cast<int>SDL_WINDOWPOS_CENTERED, explicit_pos = 0;
  if (pos && *pos && SDL_strcasecmp(pos, "center") != 0) explicit_pos = parse_pos(pos, &x, &y);

  if (!G_win) {
    // A window left from an attempt whose renderer failed is reused.
    if (SDL_InitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) {
      set_err(err, err_size, "window: %s", SDL_GetError());
      return -1;
    }
    uint32_t flags = SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI;
    // A passive start also begins hidden, so that show_passive can reveal the window without
    // activating it. A headless window stays hidden.
    int hidden = G_headless || noactivate || minimized;
    flags |= hidden ? SDL_WINDOW_HIDDEN : SDL_WINDOW_SHOWN;
    G_win = SDL_CreateWindow(GFX_CAPTION, x, y, GFX_LOGICAL_W, GFX_LOGICAL_H, flags);
    if (!G_win) {
      set_err(err, err_size, "window: %s", SDL_GetError());
      return -1;
    }
    if (!G_headless && (noactivate || minimized)) show_passive(x, y, explicit_pos, minimized);
  }

  uint32_t rflags = SDL_RENDERER_ACCELERATED | SDL_RENDERER_TARGETTEXTURE;
  // Vsync on matches the initial Q_vsync of 1. set_quality calls SDL only when the value changes,
  // so the two must start out equal. Headless runs do not wait for a display.
  if (!G_headless) rflags |= SDL_RENDERER_PRESENTVSYNC;
  G_ren = SDL_CreateRenderer(G_win, -1, rflags);
  if (!G_ren) G_ren = SDL_CreateRenderer(G_win, -1, SDL_RENDERER_SOFTWARE);
  if (!G_ren) {
    set_err(err, err_size, "renderer: %s", SDL_GetError());
    return -1;
  }
  SDL_RenderSetLogicalSize(G_ren, GFX_LOGICAL_W, GFX_LOGICAL_H);

  gfx_update_scale();
  // A forced scale has to come after gfx_update_scale, which would overwrite it.
  if (config && config->scale > 0) G_scale = static_cast<float>(config->scale);

  IMG_Init(IMG_INIT_PNG | IMG_INIT_WEBP);

  char icon[1100];
  // G_root brings at most 1023 characters and the suffix 24, so 1100 bytes hold both. No separator
  // is added; the root must end in one. A missing icon is not an error.
  if (snprintf(icon, sizeof icon, "%sgame/gui/window_icon.png", G_root) < static_cast<int>(sizeof icon)) {
    SDL_Surface* s = IMG_Load(icon);
    if (s) {
      SDL_SetWindowIcon(G_win, s);
      SDL_FreeSurface(s);
    }
  }
  return 0;
}

// Creates one level only, so the parent must exist. The result is ignored because the folder is
// normally there already.
static void make_dir(const char* path) {
#ifdef _WIN32
  _mkdir(path);
#else
  mkdir(path, 0755);
#endif
}

int gfx_init(Vm* vm, const HostConfig* config, char* err, size_t err_size) {
  // Taken first, so that the time to the first frame includes all of initialisation.
  T_start = SDL_GetPerformanceCounter();
  G_vm = vm;
  copy_config(config);

  char saves[1100];
  if (snprintf(saves, sizeof saves, "%ssaves", G_prefdir) < static_cast<int>(sizeof saves)) make_dir(saves);

  if (!G_win || !G_ren) {
    if (gfx_create_window(config, err, err_size) != 0) return -1;
  }
  // Needed when the window was made earlier and gfx_create_window did not run here with this
  // config.
  if (config && config->scale > 0) G_scale = static_cast<float>(config->scale);

  boot_splash_set_progress(0.42f, "Preparing engine\xE2\x80\xA6");

  // Result = source + destination * (1 - source alpha), for colour and alpha alike. The source
  // colour is not multiplied by alpha again, as premultiplied pixels already contain it.
  G_blend_premul = SDL_ComposeCustomBlendMode(SDL_BLENDFACTOR_ONE, SDL_BLENDFACTOR_ONE_MINUS_SRC_ALPHA,
                                              SDL_BLENDOPERATION_ADD, SDL_BLENDFACTOR_ONE,
                                              SDL_BLENDFACTOR_ONE_MINUS_SRC_ALPHA, SDL_BLENDOPERATION_ADD);
  // Adds colour but keeps the destination's alpha, so a glow does not make the target more opaque.
  G_blend_addpm = SDL_ComposeCustomBlendMode(SDL_BLENDFACTOR_ONE, SDL_BLENDFACTOR_ONE, SDL_BLENDOPERATION_ADD,
                                             SDL_BLENDFACTOR_ZERO, SDL_BLENDFACTOR_ONE, SDL_BLENDOPERATION_ADD);

  // A renderer that refuses the custom mode falls back to straight alpha.
  if (!G_white1)
    G_white1 = SDL_CreateTexture(G_ren, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STATIC, 1, 1);
  // The white texel doubles as a probe for the custom mode. If the texel could not be made, or
  // QM_NO_PREMUL is set, G_premul becomes 0 as well.
  G_premul = (G_white1 && SDL_SetTextureBlendMode(G_white1, G_blend_premul) == 0 &&
              getenv("QM_NO_PREMUL") == nullptr)
                 ? 1
                 : 0;

  const char* script = getenv("QM_SCRIPT");
  if (script && *script) gfx_script_load(script);

  if (G_white1) {
    const uint32_t white = 0xFFFFFFFFu;
    SDL_UpdateTexture(G_white1, nullptr, &white, 4);
    // Set again because the probe may have left the custom mode on the texel although QM_NO_PREMUL
    // turned premultiplying off. Opaque white has the same bytes in both formats.
    SDL_SetTextureBlendMode(G_white1, G_premul ? G_blend_premul : SDL_BLENDMODE_BLEND);
  }

  if (TTF_Init() != 0) {
    set_err(err, err_size, "ttf: %s", TTF_GetError());
    return -1;
  }

  IMG_Init(IMG_INIT_PNG | IMG_INIT_WEBP);
  boot_splash_pump();
  gfxaudio_init();
  boot_splash_pump();

  gfx_files_build();

  boot_splash_set_progress(0.5f, "Loading assets\xE2\x80\xA6");

  SDL_StartTextInput();

  PyObj* module = py_module(vm, "_gfx");
  PyObj* dict = AS_MODULE(module)->dict;
  for (const GfxFn& f : gfx_fns)
    (void)dict_sets(vm, dict, f.name, py_builtin(vm, f.name, f.fn, nullptr));
  gfxtext_register(vm, module);
  gfxaudio_register(vm, module);
  gfxhttp_register(vm, module);

  const char* hooks = getenv("QM_TESTHOOKS");
  if (hooks && *hooks) gfx_testhooks_init(vm, module);

  (void)dict_sets(vm, dict, "boot_splash_finish",
                  py_builtin(vm, "boot_splash_finish", g_boot_splash_finish, nullptr));
  py_register_module(vm, module);
  return 0;
}

// Order matters: entities go before the text host because freeing a text entity calls
// gfxtext_free, and textures go before the renderer that owns them. TTF_Init is counted, hence the
// loop that quits until none is left. Cleared pointers let a later gfx_create_window start afresh.
void gfx_shutdown() {
  boot_splash_release();  // a splash never finished (quit during loading)
  gfxhttp_shutdown();
  gfxaudio_shutdown();
  gfx_ents_free_all();
  gfxtext_shutdown();
  gfx_drawlist_free();
  gfx_files_free();
  if (G_white1) SDL_DestroyTexture(G_white1);
  G_white1 = nullptr;
  if (G_ren) SDL_DestroyRenderer(G_ren);
  G_ren = nullptr;
  if (G_win) SDL_DestroyWindow(G_win);
  G_win = nullptr;
  while (TTF_WasInit()) TTF_Quit();
  IMG_Quit();
  SDL_Quit();
}

// ---------------------------------------------------------------------------
// set_quality

// A script number as an integer, floats truncated toward zero and clamped
// in floating point first, so that huge values and infinities cannot
// overflow the conversion. NaN gives nan_value.
static int64_t quality_int(PyObj* v, int64_t lo, int64_t hi, int64_t nan_value) {
  // Callers make sure v is a number first; whatever is not a float is read as an integer. With
  // limits 64 and 2048, 63.9 becomes 63 and then 64, while infinity gives 2048.
  if (v->kind == T_FLOAT) {
    double d = AS_FLOAT(v)->v;
    if (std::isnan(d)) return nan_value;
    d = std::trunc(d);
    if (d < static_cast<double>(lo)) return lo;
    if (d > static_cast<double>(hi)) return hi;
    return static_cast<int64_t>(d);
  }
  int64_t i = AS_INT(v)->v;
  return i < lo ? lo : (i > hi ? hi : i);
}

static float quality_float(PyObj* v, float lo, float hi, float dflt) {
  double d;
  if (v == py_True)
    d = 1.0;
  else if (v == py_False)
    d = 0.0;
  else if (gfx_isnum(v))
    d = gfx_num(v);
  else
    return dflt;
  // NaN fails both comparisons below and would pass through the clamp unchanged.
  if (std::isnan(d)) return hi;
  float f = static_cast<float>(d);
  return f < lo ? lo : (f > hi ? hi : f);
}

static int quality_flag(PyObj* v, int dflt) {
  if (v == py_True) return 1;
  if (v == py_False) return 0;
  if (!gfx_isnum(v)) return dflt;
  // Truncation comes first, so 0.5 counts as off; 7 is on, and -3 and NaN are off.
  return quality_int(v, 0, 1, 0) > 0 ? 1 : 0;
}

// Only a wrong argument count or keywords raise. Unusable values fall back to defaults and numbers
// out of range are clamped.
PyObj* g_set_quality(Vm* vm, PyObj* self, int32_t argc, PyObj** argv, PyObj* kwargs) {
  if (argc != 6 || kwargs)
    return py_raise(vm, exc_TypeError, "set_quality(tex_mb, halve_always, vsync, fps_cap, snap_max, text_max)");

  int64_t tex_mb;
  // True and False stand for 1 and 0 here, and both clamp up to the minimum of 64.
  if (argv[0] == py_True || argv[0] == py_False)
    tex_mb = 64;
  else if (gfx_isnum(argv[0]))
    tex_mb = quality_int(argv[0], 64, 2048, 768);
  else
    tex_mb = 768;
  int halve = quality_flag(argv[1], 0);
  int vsync = quality_flag(argv[2], 1);
  int fps;
  if (argv[3] == py_True)
    fps = 1;
  else if (argv[3] == py_False)
    fps = 0;
  else if (gfx_isnum(argv[3]))
    fps = static_cast<int>(quality_int(argv[3], 0, 240, 0));
  else
    fps = 0;
  float snap = quality_float(argv[4], 1.0f, 2.0f, 2.0f);
  float text = quality_float(argv[5], 1.0f, 3.0f, 3.0f);

  // MiB to bytes: 64 becomes 67108864. The top value, 2048, gives 2^31, which needs the 64-bit
  // type.
  G_texbudget = tex_mb << 20;
  Q_fpscap = fps;
  Q_snap_max = snap;
  G_text_maxscale = text;
  // Textures already made have the old size, so they are dropped and decoded again on their next
  // use. The comparison spares that cost when nothing changed.
  if (halve != Q_halve_always) {
    Q_halve_always = halve;
    gfx_drop_image_textures();
  }
  if (vsync != Q_vsync) {
    Q_vsync = vsync;
    if (G_ren && !G_headless) SDL_RenderSetVSync(G_ren, vsync);
  }
  // Zero means no capped frame yet, so pacing under the new cap does not start from an old frame's
  // time.
  T_last_present = 0;
  // Must follow the new G_texbudget, so that a lower budget takes effect now and not at the next
  // image load.
  evict_if_needed();
  return py_None;
}
