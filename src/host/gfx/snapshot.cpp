// Snapshots of draw lists into offscreen textures, screenshots and their PNG
// encoding. Nothing here reads the window: every picture is the draw list
// drawn again offscreen.
#include <SDL_image.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <sys/stat.h>

#include "host/gfx/gfx_core.h"
#include "host/gfx/services.h"

// Redraws a draw list into an offscreen texture, then either keeps the texture as a snapshot
// entity or turns its pixels into PNG bytes. New snapshots enter snap_ring, where each one pushes
// out the oldest of eight. Screenshots go on through readback, force_opaque, an optional downscale
// and encode_mem, which collects the PNG in a growing MemBuf behind an SDL_RWops. All drawing
// borrows the shared renderer G_ren, so render_offscreen and readback put its previous target back
// before they return.
static int64_t snap_ring[8];
static int snap_i;
static DrawList SNAP;  // a draw list given to snapshot()

void gfx_snap_reset() {
  memset(snap_ring, 0, sizeof snap_ring);
  snap_i = 0;
  free(SNAP.cmds);
  SNAP = DrawList{};
}

// ---------------------------------------------------------------------------
// Memory stream for the PNG writer

static constexpr size_t MB_START = 65536;

static Sint64 mb_size(SDL_RWops* rw) { return static_cast<Sint64>((static_cast<MemBuf*>(rw->hidden.unknown.data1))->len); }

static Sint64 mb_seek(SDL_RWops* rw, Sint64 offset, int whence) {
  // Position queries only: the writer appends.
  if (offset == 0 && (whence == RW_SEEK_CUR || whence == RW_SEEK_END)) return mb_size(rw);
  // SDL_SetError returns -1, which is also how a seek reports failure.
  return SDL_SetError("memory stream: seek not supported");
}

static size_t mb_read(SDL_RWops*, void*, size_t, size_t) { return 0; }

// All or nothing: the result is num, in items rather than bytes, or 0 with the buffered bytes and
// length unchanged.
static size_t mb_write(SDL_RWops* rw, const void* ptr, size_t size, size_t num) {
  MemBuf* m = static_cast<MemBuf*>(rw->hidden.unknown.data1);
  if (size == 0 || num == 0) return 0;
  // Keeps size * num from wrapping; the next check does the same for the sum with the length.
  if (num > SIZE_MAX / size) return 0;
  size_t n = size * num;
  if (n > SIZE_MAX - m->len) return 0;
  if (m->len + n > m->cap) {
    size_t cap = m->cap ? m->cap : MB_START;
    while (cap < m->len + n) {
      // Without this bound the doubling could wrap to 0 and the loop would not end. Normally
      // 100000 bytes into an empty buffer take cap from 65536 to 131072.
      if (cap > SIZE_MAX / 2) return 0;
      cap *= 2;
    }
    // Kept apart from m->data, because a failed realloc leaves the old block alive and still owned
    // by the MemBuf.
    uint8_t* nd = static_cast<uint8_t*>(realloc(m->data, cap));
    if (!nd) return 0;
    m->data = nd;
    m->cap = cap;
  }
  memcpy(m->data + m->len, ptr, n);
  m->len += n;
  return num;
}

static int mb_close(SDL_RWops* rw) {
  SDL_FreeRW(rw);  // the buffer belongs to the MemBuf's owner
  return 0;
}

// The stream only points at m, so m must outlive it, and whoever owns m frees m->data after the
// close.
SDL_RWops* gfx_mb_open(MemBuf* m) {
  SDL_RWops* rw = SDL_AllocRW();
  if (!rw) return nullptr;
  rw->size = mb_size;
  rw->seek = mb_seek;
  rw->read = mb_read;
  rw->write = mb_write;
  rw->close = mb_close;
  rw->type = SDL_RWOPS_UNKNOWN;
  rw->hidden.unknown.data1 = m;
  return rw;
}

// The surface borrows the pixels instead of copying them, so they must stay valid during the call.
// The 0 passed to IMG_SavePNG_RW leaves the stream open for the caller to close.
int png_encode(const uint32_t* pixels, int w, int h, SDL_RWops* stream) {
  if (!pixels || w <= 0 || h <= 0 || !stream) return 0;
  SDL_Surface* s = SDL_CreateRGBSurfaceWithFormatFrom(const_cast<uint32_t*>(pixels), w, h, 32, w * 4, SDL_PIXELFORMAT_ARGB8888);
  if (!s) return 0;
  int ok = IMG_SavePNG_RW(s, stream, 0) == 0;
  SDL_FreeSurface(s);
  return ok;
}

// PNG bytes of a w x h picture (malloc'd), or null.
static uint8_t* encode_mem(const uint32_t* pixels, int w, int h, int64_t* out_len) {
  MemBuf m{};
  SDL_RWops* rw = gfx_mb_open(&m);
  if (!rw) return nullptr;
  int ok = png_encode(pixels, w, h, rw);
  SDL_RWclose(rw);
  if (!ok) {
    free(m.data);
    return nullptr;
  }
  *out_len = static_cast<int64_t>(m.len);
  return m.data;
}

// ---------------------------------------------------------------------------
// Drawing offscreen

SDL_Texture* render_offscreen(const DrawList* list, float scale, int width, int height, SDL_Texture* reuse_texture) {
  if (!G_ren || width <= 0 || height <= 0) return nullptr;
  SDL_Texture* prev = SDL_GetRenderTarget(G_ren);
  SDL_Texture* tex = nullptr;
  // The current target is not accepted for reuse: it is restored afterwards and must not have been
  // drawn over. A texture of another size is passed over too, but not destroyed.
  if (reuse_texture && reuse_texture != prev) {
    int tw = 0, th = 0;
    if (SDL_QueryTexture(reuse_texture, nullptr, nullptr, &tw, &th) == 0 && tw == width && th == height)
      tex = reuse_texture;
  }
  int made = 0;
  if (!tex) {
    tex = SDL_CreateTexture(G_ren, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_TARGET, width, height);
    if (!tex) return nullptr;
    made = 1;
  }
  // Read before the switch, since SDL resets the scale when a texture becomes the target.
  float psx = 1.0f, psy = 1.0f;
  SDL_RenderGetScale(G_ren, &psx, &psy);
  if (SDL_SetRenderTarget(G_ren, tex) != 0) {
    // Only a texture made here is destroyed; one offered for reuse still belongs to the caller.
    if (made) SDL_DestroyTexture(tex);
    SDL_SetRenderTarget(G_ren, prev);
    return nullptr;
  }
  SDL_RenderSetScale(G_ren, scale, scale);
  SDL_SetRenderDrawBlendMode(G_ren, SDL_BLENDMODE_NONE);
  // Starts from opaque black, so nothing of a reused texture's former picture shows through.
  SDL_SetRenderDrawColor(G_ren, 0, 0, 0, 255);
  SDL_RenderClear(G_ren);
  draw_list(list);
  // Target first, then scale: SDL applies the scale to whichever target is current.
  SDL_SetRenderTarget(G_ren, prev);
  SDL_RenderSetScale(G_ren, psx, psy);
  SDL_SetTextureBlendMode(tex, G_premul ? G_blend_premul : SDL_BLENDMODE_BLEND);
  return tex;
}

// Draws LAST at scale 1, so one pixel is one logical unit whatever G_scale is. The caller frees
// the result.
uint32_t* readback() {
  SDL_Texture* tex = render_offscreen(&LAST, 1.0f, GFX_LOGICAL_W, GFX_LOGICAL_H, nullptr);
  if (!tex) return nullptr;
  uint32_t* px = static_cast<uint32_t*>(malloc(static_cast<size_t>(GFX_LOGICAL_W) * GFX_LOGICAL_H * 4));
  // SDL_RenderReadPixels reads the current target, and render_offscreen has already switched back,
  // so tex has to be set once more.
  SDL_Texture* prev = SDL_GetRenderTarget(G_ren);
  int ok = px && SDL_SetRenderTarget(G_ren, tex) == 0 &&
           SDL_RenderReadPixels(G_ren, nullptr, SDL_PIXELFORMAT_ARGB8888, px, GFX_LOGICAL_W * 4) == 0;
  // Restored and freed whatever failed.
  SDL_SetRenderTarget(G_ren, prev);
  SDL_DestroyTexture(tex);
  if (!ok) {
    free(px);
    return nullptr;
  }
  return px;
}

static void force_opaque(uint32_t* px, size_t n) {
  for (size_t i = 0; i < n; i++) px[i] |= 0xFF000000u;
}

// Averages a block of source pixels for each output pixel; pixels must hold a full logical-size
// picture. With a logical width of 2 * w, output column x covers source columns 2x and 2x + 1.
uint32_t* downscale(const uint32_t* pixels, int w, int h) {
  if (!pixels || w < 1 || h < 1 || w > GFX_LOGICAL_W || h > GFX_LOGICAL_H) return nullptr;
  uint32_t* out = static_cast<uint32_t*>(malloc(static_cast<size_t>(w) * h * 4));
  if (!out) return nullptr;
  for (int y = 0; y < h; y++) {
    int y0 = y * GFX_LOGICAL_H / h, y1 = (y + 1) * GFX_LOGICAL_H / h;
    // Keeps the block at least one row high; an empty one would leave n at 0 for the divisions
    // below.
    if (y1 <= y0) y1 = y0 + 1;
    for (int x = 0; x < w; x++) {
      int x0 = x * GFX_LOGICAL_W / w, x1 = (x + 1) * GFX_LOGICAL_W / w;
      if (x1 <= x0) x1 = x0 + 1;
      uint64_t r = 0, g = 0, b = 0, n = 0;
      for (int yy = y0; yy < y1; yy++)
        for (int xx = x0; xx < x1; xx++) {
          uint32_t p = pixels[static_cast<size_t>(yy) * GFX_LOGICAL_W + xx];
          r += (p >> 16) & 255;
          g += (p >> 8) & 255;
          b += p & 255;
          n++;
        }
      out[static_cast<size_t>(y) * w + x] = 0xFF000000u | static_cast<uint32_t>(r / n) << 16 | static_cast<uint32_t>(g / n) << 8 | static_cast<uint32_t>(b / n);
    }
  }
  return out;
}

// Null with *read_ok at 0 means the picture could not be read; null with it at 1 means scaling or
// encoding failed. The caller frees the bytes.
uint8_t* gfx_shot_png(int64_t* out_len, int* read_ok, int w, int h) {
  *read_ok = 0;
  *out_len = 0;
  uint32_t* px = readback();
  if (!px) return nullptr;
  *read_ok = 1;
  force_opaque(px, static_cast<size_t>(GFX_LOGICAL_W) * GFX_LOGICAL_H);
  if (w != GFX_LOGICAL_W || h != GFX_LOGICAL_H) {
    uint32_t* scaled = downscale(px, w, h);
    free(px);
    if (!scaled) return nullptr;
    px = scaled;
  }
  uint8_t* png = encode_mem(px, w, h, out_len);
  free(px);
  return png;
}

int gfx_write_all(const char* path, const uint8_t* data, size_t len) {
  FILE* f = fopen(path, "wb");
  if (!f) return 0;
  int ok = fwrite(data, 1, len, f) == len;
  // Buffered data may fail to reach the disk only at the flush or close, so both count. Each call
  // stands left of && so that it runs even after an earlier failure.
  ok = (fflush(f) == 0) && ok;
  ok = (fclose(f) == 0) && ok;
  return ok;
}

// ---------------------------------------------------------------------------
// Script functions

static float snap_scale() {
  if (G_scale < 1.0f) return 1.0f;
  return G_scale < Q_snap_max ? G_scale : Q_snap_max;
}

static PyObj* arg_or_kw(Vm* vm, int32_t argc, PyObj** argv, PyObj* kwargs, int i, const char* name) {
  if (i < argc) return argv[i];
  return kw_get(vm, kwargs, name);
}

GFX_NATIVE(g_snapshot) {
  (void)self;
  PyObj* cmds = arg_or_kw(vm, argc, argv, kwargs, 0, "cmds");
  PyObj* reuse = arg_or_kw(vm, argc, argv, kwargs, 1, "reuse");
  const DrawList* list = &LAST;
  if (cmds && cmds != py_None) {
    if (!parse_cmds(vm, cmds, &SNAP)) return nullptr;
    list = &SNAP;
  }
  float s = snap_scale();
  // Rounds to the nearest pixel, halves upwards: 112.5 becomes 113.
  int w = static_cast<int>(std::trunc(GFX_LOGICAL_W * static_cast<double>(s) + 0.5)), h = static_cast<int>(std::trunc(GFX_LOGICAL_H * static_cast<double>(s) + 0.5));

  int64_t handle = 0;
  ImageEntity* e = nullptr;
  // A reuse value that is not the handle of a living snapshot is ignored, and a new snapshot is
  // made.
  if (reuse && is_intlike(reuse)) {
    ImageEntity* r = gfx_ent(AS_INT(reuse)->v);
    if (r && r->kind == ENT_SNAPSHOT) {
      e = r;
      handle = AS_INT(reuse)->v;
    }
  }
  SDL_Texture* offer = nullptr;
  // A texture cannot be drawn into itself. If the list shows this very snapshot, a fresh texture
  // is drawn from the old one, which is destroyed only afterwards.
  if (e) {
    offer = e->tex;
    for (int64_t i = 0; i < list->len && offer; i++)
      if (list->cmds[i].kind <= 1 && list->cmds[i].handle == handle) offer = nullptr;  // draws itself
  }
  SDL_Texture* tex = render_offscreen(list, s, w, h, offer);
  if (!tex) return py_raise(vm, exc_OSError, "cannot allocate snapshot render target");
  if (!e) {
    // The oldest snapshot goes only after the drawing, since the list may have shown it. Its slot
    // is zeroed at once, so a failure below leaves no stale handle in the ring.
    gfx_free_ent(snap_ring[snap_i]);
    snap_ring[snap_i] = 0;
    handle = gfx_new_ent(ENT_SNAPSHOT);
    if (!handle) {
      SDL_DestroyTexture(tex);
      return py_raise(vm, exc_MemoryError, "too many images and text blocks");
    }
    snap_ring[snap_i] = handle;
    snap_i = (snap_i + 1) % 8;
    e = gfx_ent(handle);
  }
  if (e->tex && e->tex != tex) SDL_DestroyTexture(e->tex);
  e->tex = tex;
  // The entity keeps its logical size, while the texture holds s times as many pixels each way, as
  // tex_scale_x and tex_scale_y record.
  e->w = GFX_LOGICAL_W;
  e->h = GFX_LOGICAL_H;
  e->tex_scale_x = e->tex_scale_y = s;
  return py_int(vm, handle);
}

// A missing argument takes the default; a non-number gives 0, which the caller's range check turns
// into a ValueError.
static int64_t size_arg(PyObj* v, int64_t dflt) {
  if (!v) return dflt;
  if (!gfx_isnum(v)) return 0;
  return gfx_clamp_i64(std::trunc(gfx_num(v)), -1, 1 << 20, 0);
}

GFX_NATIVE(g_screenshot) {
  (void)self;
  int64_t w = size_arg(arg_or_kw(vm, argc, argv, kwargs, 0, "w"), GFX_LOGICAL_W);
  int64_t h = size_arg(arg_or_kw(vm, argc, argv, kwargs, 1, "h"), GFX_LOGICAL_H);
  if (w < 1 || w > GFX_LOGICAL_W || h < 1 || h > GFX_LOGICAL_H) return py_raise(vm, exc_ValueError, "bad screenshot size");
  uint32_t* px = readback();
  if (!px) return py_raise(vm, exc_OSError, "readback failed");
  force_opaque(px, static_cast<size_t>(GFX_LOGICAL_W) * GFX_LOGICAL_H);
  if (w != GFX_LOGICAL_W || h != GFX_LOGICAL_H) {
    uint32_t* small = downscale(px, static_cast<int>(w), static_cast<int>(h));
    free(px);
    if (!small) return py_raise(vm, exc_OSError, "png encode failed");
    px = small;
  }
  int64_t len = 0;
  uint8_t* png = encode_mem(px, static_cast<int>(w), static_cast<int>(h), &len);
  free(px);
  if (!png) return py_raise(vm, exc_OSError, "png encode failed");
  PyObj* out = py_bytesn(vm, reinterpret_cast<const char*>(png), static_cast<size_t>(len));
  free(png);
  return out;
}

// Failures give None instead of an exception; success gives the bare file name without its folder.
GFX_NATIVE(g_user_screenshot) {
  (void)self;
  (void)argc;
  (void)argv;
  (void)kwargs;
  int64_t len = 0;
  int read_ok = 0;
  uint8_t* png = gfx_shot_png(&len, &read_ok);
  if (!png) return py_None;
  char dir[1100];
  // No separator is added, so G_prefdir must end with one. A result of at least the buffer size
  // means the path was cut.
  if (snprintf(dir, sizeof dir, "%sscreenshots", G_prefdir) >= static_cast<int>(sizeof dir)) {
    free(png);
    return py_None;
  }
  // The result is ignored because the folder usually exists; a real failure shows up when the file
  // is written.
  mkdir(dir, 0755);
  PyObj* result = py_None;
  for (int i = 1; i <= 9999; i++) {
    char name[32], path[1200];
    snprintf(name, sizeof name, "screenshot%04d.png", i);
    snprintf(path, sizeof path, "%s/%s", dir, name);
    struct stat st;
    // The lowest free number wins: with 0001 and 0003 present, 0002 is used. lstat makes a
    // dangling link count as taken.
    if (lstat(path, &st) == 0) continue;
    if (gfx_write_atomic(path, nullptr, 0, png, static_cast<size_t>(len))) result = py_str(vm, name);
    break;
  }
  free(png);
  return result;
}
