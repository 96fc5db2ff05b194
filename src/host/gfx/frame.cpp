// Draw lists: conversion of script draw lists, drawing, presenting, pacing
// and frame statistics.
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "host/gfx/gfx_core.h"

// Turns a script's list of tuples into DrawCmd records and draws them with the SDL renderer.
// g_frame runs the whole path: parse_cmds fills LAST through convert, draw_list walks it and keeps
// the clip state, and draw_cmd draws one fill, image, text or snapshot. Malformed commands are
// dropped one by one, while a wrong list type or too many commands fails the call before anything
// is drawn. LAST keeps its commands and its buffer between frames.
DrawList LAST;
uint64_t G_frame;

static constexpr int64_t MAX_CMDS = 200000;
// Larger destinations are dropped: the software renderer stages rotated
// copies in a surface of the destination's size.
static constexpr float MAX_SIDE = 32768.0f;

void gfx_drawlist_free() {
  free(LAST.cmds);
  // Capacity must go back to 0 with the pointer, or the next parse would write through a null
  // buffer.
  LAST = DrawList{};
}

// ---------------------------------------------------------------------------
// Conversion

// A double as a 32-bit float without the out-of-range conversion; NaN stays.
static float to_f32(double d) {
  if (d > static_cast<double>(FLT_MAX)) return INFINITY;
  if (d < -static_cast<double>(FLT_MAX)) return -INFINITY;
  return static_cast<float>(d);
}

// Needs at least n numbers and ignores further items. A bad item in the middle returns 0 with out
// partly written, so a caller that carries on has to clear it.
static int read_nums(PyObj* seq, int n, float* out) {
  if (!seq || (seq->kind != T_TUPLE && seq->kind != T_LIST)) return 0;
  uint64_t len = seq->kind == T_TUPLE ? AS_TUPLE(seq)->len : AS_LIST(seq)->len;
  PyObj** items = seq->kind == T_TUPLE ? AS_TUPLE(seq)->items : AS_LIST(seq)->items;
  if (len < static_cast<uint64_t>(n)) return 0;
  for (int i = 0; i < n; i++) {
    if (!gfx_isnum(items[i])) return 0;
    out[i] = to_f32(gfx_num(items[i]));
  }
  return 1;
}

static int name_is(PyObj* s, const char* name) {
  size_t n = strlen(name);
  return str_len(s) == n && memcmp(str_data(s), name, n) == 0;
}

// One command into *c; 0 when it is to be skipped.
static int convert(PyObj* cmd, DrawCmd* c) {
  if (!cmd || cmd->kind != T_TUPLE || AS_TUPLE(cmd)->len < 1 || !is_str(AS_TUPLE(cmd)->items[0])) return 0;
  PyObj** it = AS_TUPLE(cmd)->items;
  uint64_t n = AS_TUPLE(cmd)->len;
  PyObj* name = it[0];
  memset(c, 0, sizeof *c);
  // Does not check the tuple length; each branch compares n with its layout before calling it.
  auto nums = [&](uint64_t from, uint64_t count, float* out) {
    for (uint64_t i = 0; i < count; i++) {
      if (!gfx_isnum(it[from + i])) return 0;
      out[i] = to_f32(gfx_num(it[from + i]));
    }
    return 1;
  };
  if (name_is(name, "img") || name_is(name, "text")) {
    // Layout: name, handle, four source values, four destination values, angle, alpha, tint, add,
    // which makes 14 items. Tint and add are optional in value, but their places must be there.
    if (n < 14 || !is_intlike(it[1])) return 0;
    c->kind = name_is(name, "img") ? 0 : 1;
    c->handle = AS_INT(it[1])->v;
    if (!nums(2, 4, c->src) || !nums(6, 4, c->dst) || !nums(10, 1, &c->angle) || !nums(11, 1, &c->alpha))
      return 0;
    // A NaN alpha drops the command here; an infinite one passes and is clamped when drawn.
    if (std::isnan(c->alpha)) return 0;
    c->has_tint = static_cast<uint8_t>(read_nums(it[12], 4, c->tint));
    if (!c->has_tint) memset(c->tint, 0, sizeof c->tint);
    c->has_add = static_cast<uint8_t>(read_nums(it[13], 3, c->add));
    if (!c->has_add) memset(c->add, 0, sizeof c->add);
    return 1;
  }
  if (name_is(name, "fill")) {
    if (n < 9) return 0;
    c->kind = 2;
    if (!nums(1, 4, c->dst) || !nums(5, 1, &c->angle) || !nums(6, 1, &c->alpha)) return 0;
    if (!read_nums(it[7], 4, c->color)) return 0;
    if (std::isnan(c->alpha)) return 0;
    return 1;
  }
  if (name_is(name, "clip")) {
    if (n < 5) return 0;
    c->kind = 3;
    // For a clip, dst holds left, top, width and height; for the drawn kinds its first two values
    // are the centre.
    return nums(1, 4, c->dst);
  }
  if (name_is(name, "unclip")) {
    c->kind = 4;
    return 1;
  }
  return 0;
}

int parse_cmds(Vm* vm, PyObj* list, DrawList* out) {
  if (!list || (list->kind != T_LIST && list->kind != T_TUPLE)) {
    py_raise(vm, exc_TypeError, "frame: list expected");
    return 0;
  }
  uint64_t n = list->kind == T_TUPLE ? AS_TUPLE(list)->len : AS_LIST(list)->len;
  if (n > static_cast<uint64_t>(MAX_CMDS)) {
    py_raise(vm, exc_ValueError, "too many draw commands");
    return 0;
  }
  // Grows with 64 spare slots, so a list of 100 commands leaves room for 164 and small changes
  // between frames need no new allocation. The errors above return before this, leaving the
  // previous commands intact.
  if (static_cast<int64_t>(n) > out->cap) {
    int64_t cap = static_cast<int64_t>(n) + 64;
    DrawCmd* nc = static_cast<DrawCmd*>(realloc(out->cmds, static_cast<size_t>(cap) * sizeof *nc));
    if (!nc) abort();
    out->cmds = nc;
    out->cap = cap;
  }
  out->len = 0;
  for (uint64_t i = 0; i < n; i++) {
    // Re-read each time: the items array of a list is not ours to cache.
    PyObj* cmd = list->kind == T_TUPLE ? AS_TUPLE(list)->items[i] : AS_LIST(list)->items[i];
    // A rejected command leaves len alone, so the next one overwrites its half-filled slot.
    if (convert(cmd, &out->cmds[out->len])) out->len++;
  }
  return 1;
}

// ---------------------------------------------------------------------------
// Drawing

static uint8_t mod_round(double v) {
  if (!(v > 0)) return 0;  // negative or NaN
  return static_cast<uint8_t>(std::trunc(std::fmin(v, 1.0) * 255.0 + 0.5));
}

static uint8_t mod_trunc(double v) {
  // Rounds down where mod_round rounds to nearest: 0.5 gives 127 here and 128 there.
  if (!(v > 0)) return 0;
  return static_cast<uint8_t>(std::trunc(std::fmin(v, 1.0) * 255.0));
}

static double clamp01(double v) {
  if (!(v > 0)) return 0.0;
  return v > 1.0 ? 1.0 : v;
}

// Half the int range on each side, so that adding a position and a size, as the fill cut does with
// clip->x + clip->w, cannot overflow.
static int to_int(double d) { return static_cast<int>(gfx_clamp_i64(d, INT32_MIN / 2, INT32_MAX / 2, 0)); }

// The white silhouette of an image for the additive pass, at the image's
// logical size.
static SDL_Texture* silhouette(ImageEntity* e) {
  // The texture is built on first use and kept in the entity. A failure is not remembered, so the
  // next draw tries again.
  if (e->add_tex) return e->add_tex;
  SDL_Surface* s = gfx_decode(e->path);
  if (!s) return nullptr;
  for (int y = 0; y < s->h; y++) {
    uint32_t* row = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(s->pixels) + static_cast<size_t>(y) * s->pitch);
    // Copies the alpha byte into all four channels: alpha 0x80 gives 0x80808080, which is white
    // premultiplied by its alpha.
    for (int x = 0; x < s->w; x++) row[x] = (row[x] >> 24) * 0x01010101u;
  }
  SDL_Texture* t = gfx_upload_premul(static_cast<const uint32_t*>(s->pixels), s->w, s->h, s->pitch / 4);
  SDL_FreeSurface(s);
  if (!t) return nullptr;
  if (SDL_SetTextureBlendMode(t, G_blend_addpm) != 0) {
    SDL_DestroyTexture(t);
    return nullptr;
  }
  e->add_tex = t;
  return t;
}

// clip: the active clip rectangle or null. Axis-aligned fills are cut to it
// here, since the software renderer's clipped stretch of the 1 x 1 white
// texture can round its source to nothing.
static void draw_cmd(const DrawCmd* c, const SDL_Rect* clip) {
  // The sign of a size means mirroring, its magnitude the extent. A dst of {100, 50, -40, 20}
  // becomes a 40 x 20 rectangle at (80, 40), flipped horizontally. The negated tests also drop NaN
  // sizes.
  float w = std::fabs(c->dst[2]), h = std::fabs(c->dst[3]);
  if (!(w > 0) || !(h > 0) || w > MAX_SIDE || h > MAX_SIDE) return;
  if (!std::isfinite(c->dst[0]) || !std::isfinite(c->dst[1]) || !std::isfinite(c->angle)) return;
  SDL_FRect dst{c->dst[0] - w / 2, c->dst[1] - h / 2, w, h};
  int flip = (c->dst[2] < 0 ? SDL_FLIP_HORIZONTAL : 0) | (c->dst[3] < 0 ? SDL_FLIP_VERTICAL : 0);
  double angle = c->angle;

  if (c->kind == 2) {
    // Fill colours run from 0 to 255, alpha from 0 to 1. With premultiplied blending the colour is
    // scaled by alpha too: full red at alpha 0.5 gets a red modulation of 128 and an alpha
    // modulation of 128.
    double a = clamp01(static_cast<double>(c->alpha) * c->color[3] / 255.0);
    if (!(a > 0) || !G_white1) return;
    double k = G_premul ? a : 1.0;
    SDL_SetTextureColorMod(G_white1, mod_round(c->color[0] / 255.0 * k), mod_round(c->color[1] / 255.0 * k),
                           mod_round(c->color[2] / 255.0 * k));
    SDL_SetTextureAlphaMod(G_white1, static_cast<uint8_t>(std::trunc(a * 255.0 + 0.5)));
    // Only whole turns qualify, since cutting a rotated fill would move its centre and change its
    // shape. Flipping does not matter for a plain white texture.
    if (clip && std::fmod(angle, 360.0) == 0.0) {
      float l = std::fmax(dst.x, static_cast<float>(clip->x)), t = std::fmax(dst.y, static_cast<float>(clip->y));
      float r = std::fmin(dst.x + dst.w, static_cast<float>(clip->x + clip->w));
      float b = std::fmin(dst.y + dst.h, static_cast<float>(clip->y + clip->h));
      if (!(r > l) || !(b > t)) return;
      dst = SDL_FRect{l, t, r - l, b - t};
    }
    SDL_RenderCopyExF(G_ren, G_white1, nullptr, &dst, angle, nullptr, static_cast<SDL_RendererFlip>(flip));
    return;
  }

  ImageEntity* e = gfx_ent(c->handle);
  // A handle without an entity skips the command, so a stale handle does not stop the frame.
  if (!e) return;
  SDL_Texture* tex = nullptr;
  float sx = 1.0f, sy = 1.0f;
  if (e->kind == ENT_IMAGE) {
    if (!realize_img(e)) return;
    tex = e->tex;
    sx = e->tex_scale_x;
    sy = e->tex_scale_y;
  } else if (e->kind == ENT_TEXT) {
    // Each kind brings its own scale from logical units to texture pixels; a kind not listed here
    // leaves tex null and draws nothing.
    if (!e->text) return;
    tex = gfxtext_texture(e->text, &sx, &sy);
  } else if (e->kind == ENT_SNAPSHOT) {
    tex = e->tex;
    sx = e->tex_scale_x;
    sy = e->tex_scale_y;
  }
  e->last_used = static_cast<int64_t>(G_frame);
  if (!tex) return;
  for (float v : c->src)
    if (!std::isfinite(v)) return;

  // Source values are logical and are scaled to texture pixels, then rounded: x = 10.25 at scale 2
  // gives floor(20.5 + 0.5) = 21.
  SDL_Rect src{to_int(std::floor(static_cast<double>(c->src[0]) * sx + 0.5)), to_int(std::floor(static_cast<double>(c->src[1]) * sy + 0.5)),
               to_int(std::floor(static_cast<double>(c->src[2]) * sx + 0.5)), to_int(std::floor(static_cast<double>(c->src[3]) * sy + 0.5))};
  if (src.w <= 0 || src.h <= 0) return;

  double tr = 1, tg = 1, tb = 1, ta = 1;
  if (c->has_tint) {
    // Tint factors are fractions, with 1 leaving a channel unchanged, unlike the 0 to 255 colours
    // of a fill. The tint's alpha multiplies the command's alpha.
    tr = c->tint[0];
    tg = c->tint[1];
    tb = c->tint[2];
    ta = c->tint[3];
  }
  double a = clamp01(ta * c->alpha);
  if (!(a > 0)) return;
  double k = G_premul ? a : 1.0;
  SDL_SetTextureColorMod(tex, mod_round(tr * k), mod_round(tg * k), mod_round(tb * k));
  // Modulation is state of the texture and outlasts this call, so it is set for each draw;
  // otherwise one command's tint would carry over to the next user of the image.
  SDL_SetTextureAlphaMod(tex, static_cast<uint8_t>(std::trunc(a * 255.0 + 0.5)));
  SDL_RenderCopyExF(G_ren, tex, &src, &dst, angle, nullptr, static_cast<SDL_RendererFlip>(flip));

  if (c->has_add && G_premul && e->kind == ENT_IMAGE && (c->add[0] > 0 || c->add[1] > 0 || c->add[2] > 0)) {
    // The image is already drawn by now, so failing here only loses the added glow.
    SDL_Texture* sil = silhouette(e);
    if (!sil) return;
    // The silhouette has the image's logical size, so its source rectangle must not use the
    // texture scale.
    SDL_Rect lsrc{to_int(std::floor(static_cast<double>(c->src[0]) + 0.5)), to_int(std::floor(static_cast<double>(c->src[1]) + 0.5)),
                  to_int(std::floor(static_cast<double>(c->src[2]) + 0.5)), to_int(std::floor(static_cast<double>(c->src[3]) + 0.5))};
    if (lsrc.w <= 0 || lsrc.h <= 0) return;
    SDL_SetTextureColorMod(sil, mod_trunc(c->add[0] * a), mod_trunc(c->add[1] * a), mod_trunc(c->add[2] * a));
    SDL_RenderCopyExF(G_ren, sil, &lsrc, &dst, angle, nullptr, static_cast<SDL_RendererFlip>(flip));
  }
}

// Runs the commands in order, each clip replacing the one before instead of nesting in it. The
// clip is tracked here as well as in the renderer, because draw_cmd needs it to cut fills.
void draw_list(const DrawList* list) {
  if (!G_ren || !list) return;
  // An empty clip hides everything until the next clip or unclip; the
  // renderer would read a zero or negative rectangle as no clip at all.
  int hidden = 0;
  SDL_Rect clip{};
  int clipped = 0;
  for (int64_t i = 0; i < list->len; i++) {
    const DrawCmd* c = &list->cmds[i];
    if (c->kind == 4) {
      SDL_RenderSetClipRect(G_ren, nullptr);
      hidden = 0;
      clipped = 0;
    } else if (c->kind == 3) {
      double x = c->dst[0], y = c->dst[1];
      double l = std::floor(x), t = std::floor(y);
      // Edges are rounded outward so that partly covered pixels stay visible: x = 10.5 with width
      // 20 covers 10 to 31, a width of 21.
      double cw = std::ceil(x + c->dst[2]) - l, ch = std::ceil(y + c->dst[3]) - t;
      if (!(cw > 0) || !(ch > 0) || !std::isfinite(l) || !std::isfinite(t)) {
        // The renderer keeps its old clip here; the flag alone holds back drawing.
        hidden = 1;
        continue;
      }
      SDL_Rect r{to_int(l), to_int(t), to_int(cw), to_int(ch)};
      if (r.w <= 0 || r.h <= 0) {
        hidden = 1;
        continue;
      }
      SDL_RenderSetClipRect(G_ren, &r);
      clip = r;
      clipped = 1;
      hidden = 0;
    } else if (!hidden) {
      draw_cmd(c, clipped ? &clip : nullptr);
    }
  }
  // The clip is renderer state and would otherwise carry over to whatever is drawn next.
  SDL_RenderSetClipRect(G_ren, nullptr);
}

// ---------------------------------------------------------------------------
// frame()

GFX_NATIVE(g_frame) {
  (void)self;
  if (argc != 1 || kwargs) return py_raise(vm, exc_TypeError, "frame(cmds)");
  uint64_t freq = SDL_GetPerformanceFrequency();
  uint64_t t0 = SDL_GetPerformanceCounter();
  // Parsed before the clear, so a bad list raises with the picture and the frame number unchanged.
  if (!parse_cmds(vm, argv[0], &LAST)) return nullptr;
  G_frame++;
  if (G_ren) {
    SDL_SetRenderDrawBlendMode(G_ren, SDL_BLENDMODE_NONE);
    SDL_SetRenderDrawColor(G_ren, 0, 0, 0, 255);
    SDL_RenderClear(G_ren);
    draw_list(&LAST);
  }
  // Also here, not only after uploads: images loaded together in one frame
  // leave their grace without any further upload.
  evict_if_needed();
  // Taken before presenting, so the recorded time covers conversion, drawing and eviction but not
  // a wait in present or in the pacing below.
  uint64_t t1 = SDL_GetPerformanceCounter();
  if (G_ren) SDL_RenderPresent(G_ren);
  uint64_t us = (t1 - t0) * 1000000 / freq;

  if (Q_fpscap > 0 && !G_headless) {
    uint64_t period = freq / static_cast<uint64_t>(Q_fpscap);
    uint64_t now = SDL_GetPerformanceCounter();
    // The wait is rounded down to whole milliseconds. At 60 fps with a counter of 1000000000 ticks
    // per second, a period is 16666666 ticks; if 10000000 have passed, the delay is 6 ms. Zero
    // marks that no frame has been paced yet, so the first one does not wait.
    if (T_last_present != 0 && now - T_last_present < period) {
      uint64_t ms = (period - (now - T_last_present)) * 1000 / freq;
      if (ms >= 1 && ms <= 1000) SDL_Delay(static_cast<uint32_t>(ms));
    }
    // Stamped after the delay, so each period counts from the end of the last wait and a late
    // frame is not made up for by shorter ones.
    T_last_present = SDL_GetPerformanceCounter();
  }

  gfx_perf_record(us);
  return py_None;
}
