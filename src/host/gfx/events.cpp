// poll(): the platform's events as tuples in logical coordinates, motion
// coalescing, the per-call cap, resizes, lost rendering devices, and audio
// serviced while waiting.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "host/gfx/gfx_core.h"
#include "host/gfx/services.h"

// Feeds the script's event list from the SDL queue. g_poll optionally runs a script step, waits
// only when the queue is empty, then passes each event to translate, which appends tuples through
// a Collector. The Collector holds back mouse motion so that a run of moves becomes one tuple,
// which g_poll must flush after the loop. G_pending_quit is a request raised outside the queue and
// delivered once, as the last tuple.
int G_pending_quit;

static constexpr int MAX_EVENTS = 128;

// Builds the 1 x 1 white texture again after the device lost its textures. If creation fails,
// G_white1 stays null and draw_cmd leaves out fills. The blend mode has to match the premultiplied
// or straight colours that draw_cmd sets.
static void recreate_white() {
  if (G_white1) SDL_DestroyTexture(G_white1);
  G_white1 = SDL_CreateTexture(G_ren, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STATIC, 1, 1);
  if (!G_white1) return;
  const uint32_t white = 0xFFFFFFFFu;
  SDL_UpdateTexture(G_white1, nullptr, &white, 4);
  SDL_SetTextureBlendMode(G_white1, G_premul ? G_blend_premul : SDL_BLENDMODE_BLEND);
}

namespace {

// Gathers the tuples of one poll. Only the newest motion position is kept, and only add() raises
// the count that ends the poll, so the list can grow longer than MAX_EVENTS.
struct Collector {
  Vm* vm;
  PyObj* list;
  int added = 0;
  int has_motion = 0;
  int mx = 0, my = 0;

  void push(PyObj* ev) { list_append(vm, list, ev); }
  void flush_motion() {
    if (!has_motion) return;
    // Cleared before the push, so a second flush without new motion adds nothing.
    has_motion = 0;
    PyObj* it[3] = {py_str(vm, "mousemove"), py_int(vm, mx), py_int(vm, my)};
    push(py_tuple(vm, 3, it));
  }
  // An event through the ordinary path: a pending motion lands first, and
  // it counts toward the cap.
  void add(PyObj* ev) {
    flush_motion();
    push(ev);
    added++;
  }
  void add_name(const char* name) {
    PyObj* it[1] = {py_str(vm, name)};
    add(py_tuple(vm, 1, it));
  }
  // Only builds the tuple and leaves appending to the caller, since one wheel event needs two of
  // them.
  PyObj* mouse(const char* name, int x, int y, int button) {
    PyObj* it[4] = {py_str(vm, name), py_int(vm, x), py_int(vm, y), py_int(vm, button)};
    return py_tuple(vm, 4, it);
  }
};

}  // namespace

// Buttons 4 and 5 stand for wheel up and down in the tuples, so the real side buttons move to 6
// and 7.
static int map_button(int b) { return b == 4 ? 6 : (b == 5 ? 7 : b); }

static void translate(Collector& c, const SDL_Event& ev) {
  Vm* vm = c.vm;
  switch (ev.type) {
    case SDL_QUIT:
      c.add_name("quit");
      break;
    case SDL_APP_WILLENTERBACKGROUND:
      // Going to the background only pauses sound; the script gets no tuple for it. The return
      // resumes sound and asks for a redraw.
      gfxaudio_pause_all(1);
      break;
    case SDL_APP_DIDENTERFOREGROUND:
      gfxaudio_pause_all(0);
      c.add_name("expose");
      break;
    case SDL_WINDOWEVENT:
      switch (ev.window.event) {
        case SDL_WINDOWEVENT_RESIZED:
        case SDL_WINDOWEVENT_SIZE_CHANGED:
          gfx_update_scale();
          c.add_name("resize");
          break;
        case SDL_WINDOWEVENT_EXPOSED:
        case SDL_WINDOWEVENT_RESTORED:
          c.add_name("expose");
          break;
        case SDL_WINDOWEVENT_FOCUS_GAINED:
        case SDL_WINDOWEVENT_FOCUS_LOST:
          c.add_name("focus");
          break;
        default:
          break;
      }
      break;
    case SDL_KEYDOWN: {
      PyObj* it[4] = {py_str(vm, "keydown"), py_int(vm, ev.key.keysym.sym), py_int(vm, ev.key.keysym.mod & 0xFFFF),
                      py_int(vm, ev.key.repeat ? 1 : 0)};
      c.add(py_tuple(vm, 4, it));
      break;
    }
    case SDL_KEYUP: {
      PyObj* it[3] = {py_str(vm, "keyup"), py_int(vm, ev.key.keysym.sym), py_int(vm, ev.key.keysym.mod & 0xFFFF)};
      c.add(py_tuple(vm, 3, it));
      break;
    }
    case SDL_TEXTEDITING:
    case SDL_TEXTINPUT: {
      const char* text = ev.type == SDL_TEXTINPUT ? ev.text.text : ev.edit.text;
      size_t cap = ev.type == SDL_TEXTINPUT ? sizeof ev.text.text : sizeof ev.edit.text;
      // Bounded by the array size, so a text that fills the array without a terminator is not read
      // past its end.
      size_t n = strnlen(text, cap);
      PyObj* it[2] = {py_str(vm, ev.type == SDL_TEXTINPUT ? "text" : "editing"), gfx_str_clean(vm, text, n)};
      c.add(py_tuple(vm, 2, it));
      break;
    }
    case SDL_MOUSEMOTION:
      // Later motion overwrites this position: moves to (1, 1), (2, 2) and (3, 3) in a row give
      // one tuple with (3, 3).
      c.has_motion = 1;
      c.mx = ev.motion.x;
      c.my = ev.motion.y;
      break;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
      c.add(c.mouse(ev.type == SDL_MOUSEBUTTONDOWN ? "mousedown" : "mouseup", ev.button.x, ev.button.y,
                    map_button(ev.button.button)));
      break;
    case SDL_MOUSEWHEEL: {
      int n = ev.wheel.y;
      if (ev.wheel.direction == SDL_MOUSEWHEEL_FLIPPED) n = -n;
      // A purely horizontal scroll has no vertical part and is dropped. Otherwise one press and
      // release pair is sent whatever the size of n, so n = 3 still gives one pair.
      if (n == 0) break;
      int wx = 0, wy = 0;
      SDL_GetMouseState(&wx, &wy);
      float lx = static_cast<float>(wx), ly = static_cast<float>(wy);
      // SDL_GetMouseState reports window coordinates, while the script works in logical ones;
      // without a renderer they are passed on as they are.
      if (G_ren) SDL_RenderWindowToLogical(G_ren, wx, wy, &lx, &ly);
      int x = static_cast<int>(gfx_clamp_i64(std::trunc(static_cast<double>(lx)), INT32_MIN, INT32_MAX, 0));
      int y = static_cast<int>(gfx_clamp_i64(std::trunc(static_cast<double>(ly)), INT32_MIN, INT32_MAX, 0));
      int button = n > 0 ? 4 : 5;
      c.push(c.mouse("mousedown", x, y, button));
      c.add(c.mouse("mouseup", x, y, button));
      break;
    }
    case SDL_RENDER_TARGETS_RESET:
      c.add_name("expose");
      break;
    case SDL_RENDER_DEVICE_RESET:
      // A device reset loses the textures themselves, unlike a target reset, which loses only the
      // contents of render targets. They must be dealt with before the script is told to redraw.
      gfx_ents_device_reset();
      recreate_white();
      c.add_name("expose");
      break;
    default:
      break;
  }
}

GFX_NATIVE(g_poll) {
  (void)self;
  (void)kwargs;
  G_last_poll.store(static_cast<int64_t>(SDL_GetTicks64()));
  double t = argc >= 1 && gfx_isnum(argv[0]) ? gfx_num(argv[0]) : 0.0;
  if (!(t > 0)) t = 0;  // negative and NaN
  if (t > 1) t = 1;
  // Rounds to whole milliseconds: 0.0004 s gives 0 and no wait, 0.0005 s gives 1.
  int64_t timeout_ms = static_cast<int64_t>(t * 1000.0 + 0.5);

  PyObj* list = py_list(vm, 0, nullptr);
  if (gfx_script_loaded() && !gfx_script_step(vm, list, &timeout_ms)) {
    G_last_poll.store(static_cast<int64_t>(SDL_GetTicks64()));
    return nullptr;
  }

  Collector c{vm, list};
  SDL_Event ev;
  int have = SDL_PollEvent(&ev);
  if (!have && timeout_ms > 0) {
    // Serviced before blocking because the wait can last up to a second at the longest timeout
    // asked for by the caller.
    gfxaudio_service();
    have = SDL_WaitEventTimeout(&ev, static_cast<int>(timeout_ms));
  }
  while (have) {
    translate(c, ev);
    // Events still in the SDL queue stay there for the next poll.
    if (c.added >= MAX_EVENTS) break;
    have = SDL_PollEvent(&ev);
  }
  // Motion with no later event behind it is still pending here and would be lost with the
  // Collector.
  c.flush_motion();
  gfxaudio_service();
  if (G_pending_quit) {
    G_pending_quit = 0;
    PyObj* it[1] = {py_str(vm, "quit")};
    c.push(py_tuple(vm, 1, it));
  }
  // Also stamped on the way out, so script work after a long wait is
  // measured from here.
  G_last_poll.store(static_cast<int64_t>(SDL_GetTicks64()));
  return list;
}
