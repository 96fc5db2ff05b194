// The boot splash: from window creation until script code declares the game
// ready, the looping video stretched over the canvas, the music, a progress
// bar and the label of the current loading step. Main thread only.
#include "host/splash/splash.h"

#include <SDL_mixer.h>
#include <SDL_ttf.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "host/gfx/gfx.h"
#include "host/splash/splash_info.h"
#include "host/splash/video.h"

namespace {

// Upper bound handed to the file read for the whole video: 64 << 20 is 67,108,864 bytes.
constexpr int64_t MAX_VIDEO_BYTES = 64LL << 20;
constexpr int MAX_VIDEO_W = 1920, MAX_VIDEO_H = 1080;
// Longest time one step may move the video. After a 3 second stall a pump advances it by 0.25 s,
// so playback resumes without decoding the missed part.
constexpr double MAX_STEP_S = 0.25;
constexpr double FADE_S = 0.48;
// Counted in bytes, not characters; g_label has one more byte for the terminator.
constexpr int LABEL_MAX = 159;

bool g_active;
// The decoder reads these bytes in place, so the buffer has to outlive g_plm.
uint8_t* g_mpg;
size_t g_mpg_n;
SplashVideo* g_plm;
int g_vw, g_vh;
uint8_t* g_rgba;
SDL_Texture* g_tex;
// Set when g_rgba holds pixels that g_tex does not have yet; draw uploads them and clears it.
bool g_dirty;
Mix_Music* g_mus;
bool g_mus_owned;  // the music stream still plays our music
// Mixer volume found when the music started: the fade scales down from it and release_all puts it
// back.
int g_vol0 = 128;
uint64_t g_t0, g_last;
float g_progress;
char g_label[LABEL_MAX + 1];
TTF_Font* g_font;
SDL_Texture* g_labtex;
int g_lab_w, g_lab_h;
bool g_lab_stale;
int g_asset_n;
bool g_quit_asked;  // the user asked to close the window
// One-shot request: the next draw saves a picture under this tag and clears it.
const char* g_shot_tag;
// Asset reads pump at most once per display refresh.
uint64_t g_last_pump;
double g_refresh_s = 1.0 / 60;
int64_t g_draws;

bool debug() { return getenv("QM_DEBUG_SPLASH") != nullptr; }

double seconds_since(uint64_t t) {
  return static_cast<double>(SDL_GetPerformanceCounter() - t) / static_cast<double>(SDL_GetPerformanceFrequency());
}

// A null or empty label keeps the current text, so callers can move the bar alone.
void set_label(const char* label) {
  if (!label || !*label) return;
  size_t n = strlen(label);
  n = utf8_cut(label, n, LABEL_MAX);
  // Equal first bytes are not enough: "Load" matches the start of "Loading", but g_label[4] is
  // then 'i' and not the terminator, so the label still changes.
  if (strncmp(g_label, label, n) == 0 && g_label[n] == 0) return;
  memcpy(g_label, label, n);
  g_label[n] = 0;
  g_lab_stale = true;
}

// The bar never moves back: with g_progress at 0.6, a call with 0.3 changes nothing.
void raise_progress(float f) {
  if (!(f >= 0.0f)) f = 0.0f;  // NaN too
  if (f > 1.0f) f = 1.0f;
  if (f > g_progress) g_progress = f;
}

// Whether the mixer's music stream still plays our music: script code may
// have started its own before finishing the splash. The position of the
// playing music, read before and after ours, brackets ours only when they
// are the same music.
bool music_owned() {
  if (!g_mus || !g_mus_owned) return false;
  // Once the flag is lost it stays lost until start_music sets it again, so music started later by
  // others is never taken for ours.
  if (!Mix_PlayingMusic()) return g_mus_owned = false;
  for (int tries = 0; tries < 3; tries++) {
    double a = Mix_GetMusicPosition(nullptr);
    double b = Mix_GetMusicPosition(g_mus);
    double c = Mix_GetMusicPosition(nullptr);
    if (a < 0 || b < 0 || c < 0) return true;  // no positions for this format: trust the flag
    if (c < a) continue;                         // looped in between
    // With a = 10.00 and c = 10.02, a position b of 10.01 means ours is playing; a b of 3.00 means
    // another piece is.
    return g_mus_owned = (a <= b && b <= c);
  }
  return true;
}

void render_label() {
  // Cleared before anything can fail, so a label that cannot be rendered is not tried again on
  // every frame, only after the next change.
  g_lab_stale = false;
  if (g_labtex) SDL_DestroyTexture(g_labtex);
  g_labtex = nullptr;
  g_lab_w = g_lab_h = 0;
  if (!g_font || !g_label[0]) return;
  SDL_Surface* s = TTF_RenderUTF8_Blended(g_font, g_label, SDL_Color{243, 230, 196, 255});
  if (!s) return;
  g_labtex = SDL_CreateTextureFromSurface(G_ren, s);
  if (g_labtex) {
    SDL_SetTextureBlendMode(g_labtex, SDL_BLENDMODE_BLEND);
    g_lab_w = s->w;
    g_lab_h = s->h;
  }
  SDL_FreeSurface(s);
}

// Rounds to the nearest integer. draw passes x within 0 to 1, so the result fits a colour byte: x
// = 0.5 with scale 255 gives 128.
int alpha_of(double x, double scale) { return static_cast<int>(scale * x + 0.5); }

void fill(int x, int y, int w, int h, Uint8 r, Uint8 g, Uint8 b, int a) {
  SDL_SetRenderDrawColor(G_ren, r, g, b, static_cast<Uint8>(a));
  SDL_Rect rc{x, y, w, h};
  SDL_RenderFillRect(G_ren, &rc);
}

void outline(int x, int y, int w, int h, int a) {
  SDL_SetRenderDrawColor(G_ren, 232, 211, 160, static_cast<Uint8>(a));
  SDL_Rect rc{x, y, w, h};
  SDL_RenderDrawRect(G_ren, &rc);
}

// The frame as drawn so far, at 1280 x 720, saved as "<prefix>_<tag>.bmp".
void save_shot(const char* tag) {
  const char* prefix = getenv("QM_SPLASH_SHOT");
  if (!prefix || !*prefix) return;
  char path[1200];
  if (snprintf(path, sizeof path, "%s_%s.bmp", prefix, tag) >= static_cast<int>(sizeof path)) return;
  SDL_Rect vp;
  SDL_RenderGetViewport(G_ren, &vp);
  float sx = 1, sy = 1;
  SDL_RenderGetScale(G_ren, &sx, &sy);
  // The viewport comes in logical units while the pixels are read in output units: 1280 x 720 at
  // scale 1.5 needs a surface of 1920 x 1080.
  int w = static_cast<int>(vp.w * sx + 0.5f), h = static_cast<int>(vp.h * sy + 0.5f);
  if (w <= 0 || h <= 0) return;
  SDL_Surface* full = SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_ARGB8888);
  if (!full) return;
  if (SDL_RenderReadPixels(G_ren, nullptr, SDL_PIXELFORMAT_ARGB8888, full->pixels, full->pitch) == 0) {
    if (w == GFX_LOGICAL_W && h == GFX_LOGICAL_H) {
      SDL_SaveBMP(full, path);
    } else {
      SDL_Surface* out = SDL_CreateRGBSurfaceWithFormat(0, GFX_LOGICAL_W, GFX_LOGICAL_H, 32, SDL_PIXELFORMAT_ARGB8888);
      if (out && SDL_BlitScaled(full, nullptr, out, nullptr) == 0) SDL_SaveBMP(out, path);
      SDL_FreeSurface(out);
    }
  }
  SDL_FreeSurface(full);
}

// Draws and presents one whole frame; x is the opacity of everything over black, 1 for the normal
// picture and falling to 0 in the closing fade.
void draw(double x) {
  if (x < 0) x = 0;
  if (x > 1) x = 1;
  int A = alpha_of(x, 255);
  if (g_dirty && g_tex) {
    if (SDL_UpdateTexture(g_tex, nullptr, g_rgba, g_vw * 4) != 0 && debug())
      fprintf(stderr, "boot_splash: UpdateTexture %s\n", SDL_GetError());
    g_dirty = false;
  }
  SDL_SetRenderDrawBlendMode(G_ren, SDL_BLENDMODE_NONE);
  SDL_SetRenderDrawColor(G_ren, 0, 0, 0, 255);
  SDL_RenderClear(G_ren);
  if (g_tex) {
    SDL_SetTextureBlendMode(g_tex, SDL_BLENDMODE_BLEND);
    SDL_SetTextureAlphaMod(g_tex, static_cast<Uint8>(A));
    SDL_Rect all{0, 0, GFX_LOGICAL_W, GFX_LOGICAL_H};
    SDL_RenderCopy(G_ren, g_tex, nullptr, &all);
  }

  SDL_SetRenderDrawBlendMode(G_ren, SDL_BLENDMODE_BLEND);
  fill(320, 668, 640, 12, 42, 24, 16, A);
  if (g_progress >= 0) {
    // Filled width in pixels, rounded: the starting progress of 0.04 gives 25.6 and so 26 of the
    // 640.
    int d = static_cast<int>((g_progress < 1 ? g_progress : 1.0f) * 640 + 0.5f);
    if (d > 0) fill(320, 668, d, 12, 232, 211, 160, A);
  }
  outline(320, 668, 640, 12, alpha_of(x, 110));

  if (g_label[0]) {
    if (g_lab_stale) render_label();
    if (g_labtex) {
      int w = g_lab_w, h = g_lab_h;
      int left = (GFX_LOGICAL_W - w) / 2;
      // The text grows upwards from 656. Its plate ends at 662 whatever the height, which leaves
      // six pixels above the bar at 668.
      int top = 656 - h;
      if (top < 9) top = 8;
      fill(left - 18, top - 6, w + 36, h + 12, 22, 10, 5, alpha_of(x, 210));
      outline(left - 18, top - 6, w + 36, h + 12, alpha_of(x, 110));
      SDL_SetTextureAlphaMod(g_labtex, static_cast<Uint8>(A));
      // The same texture is drawn three times: twice darkened and shifted as a shadow, then in its
      // own colours. The colour modulation stays on the texture, so it has to be set back to white
      // before the last copy.
      SDL_SetTextureColorMod(g_labtex, 16, 8, 4);
      SDL_Rect r1{left + 1, top + 2, w, h}, r2{left, top + 1, w, h}, r3{left, top, w, h};
      SDL_RenderCopy(G_ren, g_labtex, nullptr, &r1);
      SDL_RenderCopy(G_ren, g_labtex, nullptr, &r2);
      SDL_SetTextureColorMod(g_labtex, 255, 255, 255);
      SDL_RenderCopy(G_ren, g_labtex, nullptr, &r3);
    }
  }

  // Has to come before the present, since the back buffer's contents are undefined afterwards.
  if (g_shot_tag) {
    save_shot(g_shot_tag);
    g_shot_tag = nullptr;
  }
  SDL_RenderPresent(G_ren);
  g_draws++;
}

void advance_video(double dt) {
  if (g_plm && dt > 0) g_plm->advance(dt > MAX_STEP_S ? MAX_STEP_S : dt);
}

// Pending events: a quit request is kept; size changes update G_scale
// (the event poll that would otherwise do it is not running yet).
void take_events() {
  // Empties the whole queue; events other than these two kinds are dropped while the splash
  // handles input.
  SDL_Event ev;
  while (SDL_PollEvent(&ev)) {
    if (ev.type == SDL_QUIT) {
      g_quit_asked = true;
    } else if (ev.type == SDL_WINDOWEVENT &&
               (ev.window.event == SDL_WINDOWEVENT_SIZE_CHANGED || ev.window.event == SDL_WINDOWEVENT_RESIZED)) {
      gfx_update_scale();
    }
  }
}

// Safe to call on a partly built splash, as each resource is checked or may be null. The quit
// flag, progress, label and counters are kept, so they can still be read afterwards.
void release_all() {
  if (g_mus) {
    bool owned = music_owned();
    // Freeing stops our music only if it is still the one playing, and
    // without the finished callback that a halt would raise.
    Mix_FreeMusic(g_mus);
    // Restored only after the free has stopped the music; the other way round, a faded track would
    // be heard again at full volume.
    if (owned) Mix_VolumeMusic(g_vol0);
  }
  g_mus = nullptr;
  g_mus_owned = false;
  if (g_labtex) SDL_DestroyTexture(g_labtex);
  g_labtex = nullptr;
  if (g_font) TTF_CloseFont(g_font);
  g_font = nullptr;
  if (g_tex) SDL_DestroyTexture(g_tex);
  g_tex = nullptr;
  free(g_rgba);
  g_rgba = nullptr;
  // The decoder goes before g_mpg, which it reads from.
  delete g_plm;
  g_plm = nullptr;
  free(g_mpg);
  g_mpg = nullptr;
  g_mpg_n = 0;
  g_active = false;
  g_dirty = false;
  g_shot_tag = nullptr;
}

bool env_set(const char* name) { return getenv(name) != nullptr; }

// The first font that opens is used. Without one g_font stays null, and the splash runs without a
// label.
void open_font() {
  if (!TTF_WasInit() && TTF_Init() != 0) return;
  char path[1200];
  const char* names[] = {"game/gui/fonts/CormorantGaramond-SemiBold.ttf", "common/DejaVuSans.ttf"};
  for (const char* name : names) {
    if (snprintf(path, sizeof path, "%s%s", G_root, name) >= static_cast<int>(sizeof path)) continue;
    g_font = TTF_OpenFont(path, 26);
    if (g_font) return;
  }
}

// Music is optional: every failure here leaves g_mus null and the splash carries on silently.
void start_music() {
  gfxaudio_init();
  if (env_set("QM_NOAUDIO")) return;
  int freq = 0, channels = 0;
  Uint16 format = 0;
  if (!Mix_QuerySpec(&freq, &format, &channels)) return;  // no audio device: silent
  char path[1200];
  if (snprintf(path, sizeof path, "%sgame/video/loading_dance.ogg", G_root) >= static_cast<int>(sizeof path)) return;
  g_mus = Mix_LoadMUS(path);
  if (!g_mus) return;
  // The argument -1 only queries the volume. A result below 1 is replaced by 128, so the music is
  // audible and the fade has something to scale.
  int v = Mix_VolumeMusic(-1);
  g_vol0 = v < 1 ? 128 : v;
  Mix_VolumeMusic(g_vol0);
  if (Mix_PlayMusic(g_mus, -1) == 0) {
    g_mus_owned = true;
  } else {
    Mix_FreeMusic(g_mus);
    g_mus = nullptr;
  }
}

// Falls back to 1/60 s when the display mode cannot be read or reports a rate of 0.
double refresh_interval() {
  SDL_DisplayMode mode;
  int index = G_win ? SDL_GetWindowDisplayIndex(G_win) : 0;
  if (SDL_GetCurrentDisplayMode(index < 0 ? 0 : index, &mode) == 0 && mode.refresh_rate > 0)
    return 1.0 / mode.refresh_rate;
  return 1.0 / 60;
}

}  // namespace

// Takes the longer of two waits. With D = 15, t = 0.5 gives 1.5 to fill the first two seconds, t =
// 14 gives 1 to finish the loop, and t = 8 gives 0.
double boot_splash_wait_seconds(double t, double D) {
  if (!(t >= 0)) t = 0;
  double p = std::fmod(t, D);
  // fmod yields NaN for a D of 0; the negated test catches that as well.
  if (!(p >= 0)) p = 0;
  double g = t < 2 ? 2 - t : 0;
  if (p > D - 2 && D - p > g) g = D - p;
  return g;
}

void boot_splash_start() {
  const char* headless = getenv("QM_HEADLESS");
  const char* nosplash = getenv("QM_NOSPLASH");
  const char* entry = getenv("QM_ENTRY");
  if (debug())
    fprintf(stderr, "boot_splash: enter active=%d win=%p ren=%p headless=%s nosplash=%s entry=%s root=%s\n",
            g_active ? 1 : 0, static_cast<void*>(G_win), static_cast<void*>(G_ren), headless ? "1" : "0", nosplash ? "1" : "0",
            entry ? entry : "", G_root);
  if (g_active) return;
  if (!G_win || !G_ren) {
    fprintf(stderr, "boot_splash: skipped (no window/renderer)\n");
    return;
  }
  if (headless || nosplash) {
    fprintf(stderr, "boot_splash: skipped (%s)\n", headless ? "QM_HEADLESS" : "QM_NOSPLASH");
    return;
  }
  // Only an unset or empty QM_ENTRY, or the value "run", shows the splash.
  if (entry && *entry && strcmp(entry, "run") != 0) {
    fprintf(stderr, "boot_splash: skipped (QM_ENTRY=%s)\n", entry);
    return;
  }

  int64_t n = 0;
  g_mpg = reinterpret_cast<uint8_t*>(gfx_read_rel("game/", "video/loading_dance.mpg", MAX_VIDEO_BYTES, &n));
  if (!g_mpg || n < 1) {
    free(g_mpg);
    g_mpg = nullptr;
    fprintf(stderr, "boot_splash: missing game/video/loading_dance.mpg (root=%s)\n", G_root);
    return;
  }
  g_mpg_n = static_cast<size_t>(n);
  g_plm = SplashVideo::open(g_mpg, g_mpg_n);
  if (!g_plm) {
    fprintf(stderr, "boot_splash: pl_mpeg could not open loading_dance.mpg\n");
    release_all();
    return;
  }
  // The decoder reuses its picture buffer, so the pixels are copied out. The copy size relies on
  // each delivered frame having the size reported by width() and height(), which the decoder
  // ensures by dropping others.
  g_plm->set_frame_step([](const uint8_t* rgba) {
    if (!g_rgba) return;
    memcpy(g_rgba, rgba, static_cast<size_t>(g_vw) * static_cast<size_t>(g_vh) * 4);
    g_dirty = true;
  });

  g_vw = g_plm->width();
  g_vh = g_plm->height();
  // Checked before the sizes are multiplied for the buffer and the texture.
  if (g_vw < 1 || g_vw > MAX_VIDEO_W || g_vh < 1 || g_vh > MAX_VIDEO_H) {
    release_all();  // silently not started, but nothing kept
    return;
  }
  g_rgba = static_cast<uint8_t*>(malloc(static_cast<size_t>(g_vw) * static_cast<size_t>(g_vh) * 4));
  // Opaque white, shown if no frame can be decoded.
  if (g_rgba) memset(g_rgba, 255, static_cast<size_t>(g_vw) * static_cast<size_t>(g_vh) * 4);
  g_tex = g_rgba ? SDL_CreateTexture(G_ren, SDL_PIXELFORMAT_RGBA32, SDL_TEXTUREACCESS_STREAMING, g_vw, g_vh) : nullptr;
  if (!g_rgba || !g_tex) {
    fprintf(stderr, "boot_splash: video buffer/texture failed (%s)\n", g_rgba ? SDL_GetError() : "out of memory");
    release_all();
    return;
  }
  g_dirty = true;

  start_music();

  // The clocks start after the file and music are loaded, so that time counts neither as splash
  // time nor as video time.
  g_t0 = g_last = g_last_pump = SDL_GetPerformanceCounter();
  g_refresh_s = refresh_interval();
  g_progress = 0.04f;
  g_active = true;
  g_quit_asked = false;
  g_asset_n = 0;
  g_draws = 0;
  // Emptied first so that set_label sees a new text even when an earlier splash left the same one.
  g_label[0] = 0;
  set_label("Loading\xE2\x80\xA6");

  open_font();
  render_label();

  int steps = 0;
  int64_t before = g_plm->frames();
  // Decodes ahead until the first picture is there, so the splash does not open on the white
  // buffer. The limit of 48 steps, two seconds of video, ends the loop when the stream gives no
  // frame.
  while (steps < 48 && g_plm->frames() == before) {
    g_plm->advance(1.0 / 24);
    steps++;
  }
  if (debug())
    fprintf(stderr, "boot_splash: primed steps=%d dirty=%d rgba0=%u,%u,%u\n", steps, g_dirty ? 1 : 0, g_rgba[0],
            g_rgba[1], g_rgba[2]);

  g_shot_tag = "start";
  draw(1);
  if (debug())
    fprintf(stderr, "boot_splash: started %dx%d mpg=%zu font=%s mus=%s\n", g_vw, g_vh, g_mpg_n,
            g_font ? "ok" : "none", g_mus ? "ok" : "none");
}

// When the splash is not active the arguments are ignored and the pump returns 0.
int boot_splash_set_progress(float fraction, const char* label) {
  if (g_active) {
    set_label(label);
    raise_progress(fraction);
  }
  return boot_splash_pump();
}

int boot_splash_pump() {
  if (!g_active) return 0;
  take_events();
  // After a quit request nothing more is decoded or drawn; each later pump returns 1 until the
  // splash ends.
  if (g_quit_asked) return 1;
  uint64_t now = SDL_GetPerformanceCounter();
  advance_video(static_cast<double>(now - g_last) / static_cast<double>(SDL_GetPerformanceFrequency()));
  g_last = now;
  g_last_pump = now;
  draw(1);
  return 0;
}

void boot_splash_on_asset() {
  if (!g_active) return;
  int n = g_asset_n++;
  // Approaches 0.92 without a known asset total: the first read gives about 0.56, the 35th about
  // 0.78. The rest of the bar is left for boot_splash_finish.
  raise_progress(static_cast<float>((1.0 - std::exp(-(n + 1) / 35.0)) * 0.37 + 0.55));
  // With vsync every present may wait a whole refresh: hundreds of asset
  // reads would add seconds to loading.
  if (seconds_since(g_last_pump) >= g_refresh_s) boot_splash_pump();
}

int boot_splash_finish() {
  // A quit seen during a splash that has already ended is still reported.
  if (!g_active) return g_quit_asked ? 1 : 0;
  g_progress = 1.0f;
  g_shot_tag = "ready";
  draw(1);

  double t = seconds_since(g_t0);
  double D = g_plm ? g_plm->duration() : 15;
  // A missing or very short duration is replaced by 15 seconds for the wait calculation.
  if (D <= 1) D = 15;
  double g = boot_splash_wait_seconds(t, D);
  if (!g_quit_asked) {
    uint64_t w0 = SDL_GetPerformanceCounter();
    // Pumping during the wait keeps the video moving and lets a quit request end it early.
    while (seconds_since(w0) < g && !g_quit_asked) {
      boot_splash_pump();
      SDL_Delay(10);
    }
  }

  if (!g_quit_asked) {
    // Asked once before the fade: if script code has started its own music, its volume is left
    // alone.
    bool owned = music_owned();
    uint64_t f0 = SDL_GetPerformanceCounter(), last = f0;
    for (;;) {
      // Falls from 1 to 0 over FADE_S: after 0.12 s it is 0.75, which turns a volume of 128 into
      // 96.
      double v = 1 - seconds_since(f0) / FADE_S;
      if (v < 0) v = 0;
      if (owned) Mix_VolumeMusic(static_cast<int>(g_vol0 * v + 0.5));
      take_events();
      if (g_quit_asked) break;
      uint64_t now = SDL_GetPerformanceCounter();
      double dt = static_cast<double>(now - last) / static_cast<double>(SDL_GetPerformanceFrequency());
      // Unlike in advance_video, a step that is too long is skipped here rather than shortened.
      if (dt >= 0 && dt <= MAX_STEP_S && g_plm) g_plm->advance(dt);
      last = now;
      draw(v);
      // Tested after drawing, so the last frame presented is fully black.
      if (v <= 0) break;
      SDL_Delay(10);
    }
  }
  release_all();
  return g_quit_asked ? 1 : 0;
}

// Tests the resources as well as the flag, so anything held while inactive is freed too; with
// nothing held it does nothing.
void boot_splash_release() {
  if (g_active || g_plm || g_mpg || g_mus) release_all();
}

void boot_splash_info(BootSplashInfo* out) {
  out->active = g_active ? 1 : 0;
  out->progress = g_progress;
  // Points into the static buffer, so the text changes with the next set_label.
  out->label = g_label;
  out->asset_n = g_asset_n;
  out->video_w = g_plm ? g_vw : 0;
  out->video_h = g_plm ? g_vh : 0;
  out->duration = g_plm ? g_plm->duration() : 0;
  out->frames = g_plm ? g_plm->frames() : 0;
  out->has_font = g_font ? 1 : 0;
  out->has_music = g_mus ? 1 : 0;
  out->owns_music = g_mus && g_mus_owned ? 1 : 0;
  out->quit = g_quit_asked ? 1 : 0;
  out->draws = g_draws;
}

