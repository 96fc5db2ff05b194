// Clocks, the platform's name, clipboard, links, fullscreen, quit, game
// controllers and a description of the renderer and display.
#include <chrono>
#include <cstring>
#include <string>

#include "host/gfx/services.h"
#include "host/splash/splash.h"

// ---------------------------------------------------------------------------
// UTF-8 from outside

size_t gfx_utf8_seq(const unsigned char* p, size_t avail) {
  // Gives the length of the well-formed sequence at p, or 0 if there is none, so callers can use
  // the result both as a verdict and as a step.
  if (avail == 0) return 0;
  unsigned c = p[0];
  if (c < 0x80) return 1;
  size_t n;
  uint32_t cp, min;
  // 0xC0 and 0xC1 are left out because they could only start overlong forms of ASCII.
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2, cp = c & 0x1F, min = 0x80;
  } else if ((c & 0xF0) == 0xE0) {
    n = 3, cp = c & 0x0F, min = 0x800;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4, cp = c & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the input is refused before its missing bytes would be read.
  if (avail < n) return 0;
  for (size_t i = 1; i < n; i++) {
    if ((p[i] & 0xC0) != 0x80) return 0;
    cp = cp << 6 | (p[i] & 0x3F);
  }
  // The minimum rejects overlong forms: E0 80 AF decodes to 0x2F, below 0x800. ED A0 80 decodes to
  // 0xD800, a surrogate, which UTF-8 does not allow either.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return n;
}

int gfx_utf8_valid(const char* bytes, size_t len) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(bytes);
  for (size_t i = 0; i < len;) {
    size_t n = gfx_utf8_seq(p + i, len - i);
    // Zero has to end the loop here, since adding it to i would repeat the same position forever.
    if (!n) return 0;
    i += n;
  }
  return 1;
}

PyObj* gfx_str_clean(Vm* vm, const char* bytes, size_t len) {
  // Valid text takes the short way and is not built a second time in a std::string.
  if (gfx_utf8_valid(bytes, len)) return py_strn(vm, bytes, len);
  const unsigned char* p = reinterpret_cast<const unsigned char*>(bytes);
  std::string out;
  out.reserve(len + 16);
  for (size_t i = 0; i < len;) {
    size_t n = gfx_utf8_seq(p + i, len - i);
    if (n) {
      out.append(bytes + i, n);
      i += n;
    } else {
      // These three bytes are U+FFFD. Only one input byte is skipped, so E2 82 at the end of the
      // text becomes two marks, and a valid character right after a bad byte is kept.
      out.append("\xEF\xBF\xBD");
      i++;
    }
  }
  return py_strn(vm, out.data(), out.size());
}

// ---------------------------------------------------------------------------
// Clocks and names

GFX_NATIVE(g_ticks) {
  (void)self, (void)argc, (void)argv, (void)kwargs;
  return py_int(vm, static_cast<int64_t>(SDL_GetTicks64()));
}

GFX_NATIVE(g_time) {
  (void)self, (void)argc, (void)argv, (void)kwargs;
  // The system clock in 100-nanosecond units since 1970: whole seconds plus
  // the remainder. (The chrono clock cannot fail, unlike the C calls.)
  using namespace std::chrono;
  int64_t units = duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count() / 100;
  int64_t secs = units / 10000000, rem = units % 10000000;
  // rem counts 100 ns units, so 5000000 adds 0.5 seconds.
  return py_float(vm, static_cast<double>(secs) + static_cast<double>(rem) * 100.0 / 1e9);
}

GFX_NATIVE(g_set_text_input) {
  // Text input stays on from start-up.
  (void)vm, (void)self, (void)argc, (void)argv, (void)kwargs;
  return py_None;
}

const char* gfx_platform_name(const char* name) {
  static const struct {
    const char* layer;
    const char* ours;
  } names[] = {{"Windows", "windows"}, {"Mac OS X", "mac"}, {"Android", "android"}, {"iOS", "ios"},
               {"Emscripten", "web"}};
  // A null or unlisted name falls through to "linux".
  if (name)
    for (const auto& n : names)
      if (strcmp(name, n.layer) == 0) return n.ours;
  return "linux";
}

GFX_NATIVE(g_platform) {
  (void)self, (void)argc, (void)argv, (void)kwargs;
  return py_str(vm, gfx_platform_name(SDL_GetPlatform()));
}

// ---------------------------------------------------------------------------
// Clipboard and links

GFX_NATIVE(g_clipboard_get) {
  (void)self, (void)argc, (void)argv, (void)kwargs;
  char* text = SDL_GetClipboardText();
  if (!text) return py_str(vm, "");
  PyObj* out = gfx_str_clean(vm, text, strlen(text));
  // SDL allocated the text, so it goes back through SDL_free, and only after gfx_str_clean has
  // read it.
  SDL_free(text);
  return out;
}

GFX_NATIVE(g_clipboard_set) {
  (void)vm, (void)self, (void)kwargs;
  // Text over the limit is ignored rather than cut, and a set G_testdir leaves the system
  // clipboard alone. The script gets None in every case.
  if (argc == 1 && is_str(argv[0]) && str_len(argv[0]) <= 1048575 && !G_testdir[0])
    SDL_SetClipboardText(str_data(argv[0]));
  return py_None;
}

int gfx_url_ok(const char* url, size_t len) {
  // Only web links: the opener is handed nothing that names a local file,
  // a program or another handler. The text goes to it as one argument, never
  // through a shell, and may not carry blanks, controls or quotes.
  static const char* const schemes[] = {"https://", "http://"};
  int scheme = 0;
  for (const char* s : schemes)
    if (len >= strlen(s) && memcmp(url, s, strlen(s)) == 0) scheme = 1;
  if (!scheme || len > 2048) return 0;
  for (size_t i = 0; i < len; i++) {
    unsigned char c = static_cast<unsigned char>(url[i]);
    // The lower bound also catches the space and an embedded zero byte, so the C string given to
    // the opener is as long as the text checked here. Bytes from 0x80 up pass.
    if (c < 0x21 || c == 0x7F || c == '"' || c == '\'' || c == '`') return 0;
  }
  return 1;
}

GFX_NATIVE(g_open_url) {
  (void)vm, (void)self, (void)kwargs;
  if (argc != 1 || !is_str(argv[0])) return py_False;
  const char* url = str_data(argv[0]);
  // This comes before the URL check, so a test run logs refused addresses too, cut to 200 bytes.
  if (G_testdir[0]) {
    fprintf(stderr, "TESTHOOK: open_url blocked: %.200s\n", url);
    return py_False;
  }
  if (!gfx_url_ok(url, str_len(argv[0]))) return py_False;
  return py_bool(SDL_OpenURL(url) == 0);
}

// ---------------------------------------------------------------------------
// Window state

GFX_NATIVE(g_fullscreen) {
  (void)self;
  // A positional argument wins over the keyword. With neither, or with None, the call changes
  // nothing and only reports the state.
  PyObj* on = argc >= 1 ? argv[0] : (kwargs ? kw_get(vm, kwargs, "on") : nullptr);
  if (on && on != py_None && !G_headless && G_win) {
    int t = py_truth(vm, on);
    if (t < 0) return nullptr;
    SDL_SetWindowFullscreen(G_win, t ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
    // Switching can change the window's size, so the scale is worked out again after it, not
    // before.
    gfx_update_scale();
  }
  // The answer is read back from the window instead of echoing the request, so a switch that
  // failed shows as the old state. Without a window it is False.
  uint32_t flags = G_win ? SDL_GetWindowFlags(G_win) : 0;
  return py_bool((flags & (SDL_WINDOW_FULLSCREEN | SDL_WINDOW_FULLSCREEN_DESKTOP)) != 0);
}

GFX_NATIVE(g_quit) {
  (void)vm, (void)self, (void)argc, (void)argv, (void)kwargs;
  // Only a flag is set, so the calling script carries on after this returns.
  G_pending_quit = 1;
  return py_None;
}

GFX_NATIVE(g_gamepad_count) {
  (void)self, (void)argc, (void)argv, (void)kwargs;
  // The controller subsystem starts on first use. If that fails the count is 0, and the next call
  // tries again.
  if (!SDL_WasInit(SDL_INIT_GAMECONTROLLER) && SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) != 0)
    return py_int(vm, 0);
  int n = 0, joysticks = SDL_NumJoysticks();
  // SDL_IsGameController accepts only joysticks that SDL has a controller mapping for, so the
  // result can be lower than the joystick count.
  for (int i = 0; i < joysticks; i++)
    if (SDL_IsGameController(i)) n++;
  return py_int(vm, n);
}

GFX_NATIVE(g_sysinfo) {
  (void)self, (void)argc, (void)argv, (void)kwargs;
  SDL_RendererInfo info;
  // info is filled only when this succeeds, so each later use of it is guarded by have.
  int have = G_ren && SDL_GetRendererInfo(G_ren, &info) == 0;
  const char* name = have && info.name ? info.name : "unknown";
  int accelerated = have && !(info.flags & SDL_RENDERER_SOFTWARE) && strcmp(name, "software") != 0;
  int targets = have && (info.flags & SDL_RENDERER_TARGETTEXTURE);
  int max_tex = 0;
  // The smaller side is reported, so one number holds for both width and height: 16384 by 8192
  // gives 8192.
  if (have) max_tex = info.max_texture_width < info.max_texture_height ? info.max_texture_width : info.max_texture_height;

  int display = G_win ? SDL_GetWindowDisplayIndex(G_win) : 0;
  // SDL reports a failed lookup as a negative index; the first display is used then.
  if (display < 0) display = 0;
  SDL_DisplayMode mode;
  // On failure the size and refresh rate are reported as 0 rather than left undefined.
  if (SDL_GetCurrentDisplayMode(display, &mode) != 0) mode = SDL_DisplayMode{0, 0, 0, 0, nullptr};

  PyObj* d = py_dict(vm);
  (void)dict_sets(vm, d, "renderer", py_str(vm, name));
  (void)dict_sets(vm, d, "accelerated", py_bool(accelerated));
  (void)dict_sets(vm, d, "render_targets", py_bool(targets));
  (void)dict_sets(vm, d, "max_texture", py_int(vm, max_tex));
  (void)dict_sets(vm, d, "ram_mb", py_int(vm, SDL_GetSystemRAM()));
  (void)dict_sets(vm, d, "cpus", py_int(vm, SDL_GetCPUCount()));
  (void)dict_sets(vm, d, "display_w", py_int(vm, mode.w));
  (void)dict_sets(vm, d, "display_h", py_int(vm, mode.h));
  (void)dict_sets(vm, d, "refresh", py_int(vm, mode.refresh_rate));
  (void)dict_sets(vm, d, "scale", py_float(vm, G_scale));
  (void)dict_sets(vm, d, "headless", py_bool(G_headless));
  return d;
}

GFX_NATIVE(g_boot_splash_finish) {
  (void)vm, (void)self, (void)argc, (void)argv, (void)kwargs;
  boot_splash_finish();
  return py_None;
}
