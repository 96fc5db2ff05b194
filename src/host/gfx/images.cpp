// The entity table (images, text blocks, snapshots) with generation-checked
// handles, image decoding and upload, the texture budget, alpha_at.
#include <SDL_image.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "host/gfx/gfx_core.h"
#include "host/splash/splash.h"

// Keeps images, text blocks and snapshots in one growing array and gives scripts handles that go
// stale when a slot is freed. An image is decoded from a game file or save slot, premultiplied,
// perhaps halved, and uploaded by realize_img, which does so again whenever the texture has been
// dropped. Each upload adds to G_texbytes and may push out images not used lately, while the
// entity and its path stay. Growing the array can move it, so an ImageEntity pointer must not be
// kept across gfx_new_ent.
ImageEntity* E;
// En counts slots handed out so far, including freed ones, and Ecap those allocated. Efree heads a
// list of freed slots linked through next_free; -1 ends it.
int32_t En, Ecap, Efree = -1;
static int32_t E_max = GFX_ENT_MAX;

// Per-slot facts the shared record has no room for, indexed like E.
struct EntAux {
  int32_t mask_w, mask_h;  // size of alpha_mask, which may outlive a re-decode
  uint32_t fail_epoch;     // upload failed while G_epoch had this value (0 = no failure)
};
// Grown, cleared and freed together with E, so that one index fits both.
static EntAux* EA;
// Advanced whenever the settings that shape a texture change, so remembered
// upload failures are tried once more.
static uint32_t G_epoch = 1;

static constexpr int64_t IMAGE_FILE_MAX = 100663296;  // 96 MiB
// At this limit a 32-bit surface takes 8192 * 8192 * 4 bytes, or 256 MiB.
static constexpr int IMAGE_SIDE_MAX = 8192;

void gfx_ents_set_max(int32_t max_slots) {
  // A limit below En frees nothing; it only stops new slots, and freed ones are still reused.
  E_max = (max_slots < 1 || max_slots > GFX_ENT_MAX) ? GFX_ENT_MAX : max_slots;
}

int64_t gfx_clamp_i64(double d, int64_t lo, int64_t hi, int64_t nan_value) {
  if (std::isnan(d)) return nan_value;
  if (d <= static_cast<double>(lo)) return lo;
  // The test includes equality because INT64_MAX as a double rounds up to 2^63, which the cast
  // below could not represent.
  if (d >= static_cast<double>(hi)) return hi;
  return static_cast<int64_t>(d);
}

// Generation above bit 24, index + 1 below it: slot 0 in generation 1 gives 16777217. The + 1
// keeps 0 free to mean no entity.
static int64_t handle_of(int32_t index) { return (static_cast<int64_t>(E[index].gen) << 24) | static_cast<int64_t>(index + 1); }

int64_t gfx_new_ent(int kind) {
  int32_t i;
  // The slot freed last is reused first, even when the table is at its limit.
  if (Efree >= 0) {
    i = Efree;
    Efree = E[i].next_free;
  } else {
    if (En >= E_max) return 0;  // a further slot would spill into the generation bits
    if (En == Ecap) {
      // Doubles from 1024. The step from 8388608 would give 2^24, one more than the handle's 24
      // bits can number, so it is cut to GFX_ENT_MAX.
      int64_t cap = Ecap ? static_cast<int64_t>(Ecap) * 2 : 1024;
      if (cap > GFX_ENT_MAX) cap = GFX_ENT_MAX;
      ImageEntity* ne = static_cast<ImageEntity*>(realloc(E, static_cast<size_t>(cap) * sizeof *E));
      if (!ne) abort();
      E = ne;
      EntAux* na = static_cast<EntAux*>(realloc(EA, static_cast<size_t>(cap) * sizeof *EA));
      if (!na) abort();
      EA = na;
      // realloc leaves the added part undefined. Zeroing it makes those slots ENT_FREE with
      // generation 0.
      memset(E + Ecap, 0, static_cast<size_t>(cap - Ecap) * sizeof *E);
      memset(EA + Ecap, 0, static_cast<size_t>(cap - Ecap) * sizeof *EA);
      Ecap = static_cast<int32_t>(cap);
    }
    i = En++;
  }
  // Saved across the memset, since the generation must continue from the slot's previous use.
  int32_t gen = E[i].gen;
  memset(&E[i], 0, sizeof E[i]);
  memset(&EA[i], 0, sizeof EA[i]);
  E[i].kind = kind;
  E[i].tex_scale_x = E[i].tex_scale_y = 1.0f;
  // Moving on by one invalidates handles to the slot's previous entity. 4194303 is followed by 0,
  // which keeps the value within 22 bits.
  E[i].gen = (gen + 1) & ((1 << 22) - 1);
  E[i].next_free = -1;
  return handle_of(i);
}

// Splits the handle again: 16777217 & 0xFFFFFF is 1, so slot 0, and 16777217 >> 24 is 1, which
// must equal the slot's generation. The pointer holds only until the table grows or is freed.
ImageEntity* gfx_ent(int64_t handle) {
  if (handle <= 0) return nullptr;
  int64_t idx = handle & 0xFFFFFF;
  if (idx == 0 || idx > En) return nullptr;
  ImageEntity* e = &E[idx - 1];
  if (e->kind == ENT_FREE || static_cast<int64_t>(e->gen) != (handle >> 24)) return nullptr;
  return e;
}

static void drop_textures(ImageEntity* e) {
  if (e->tex) SDL_DestroyTexture(e->tex);
  e->tex = nullptr;
  // Zeroing tex_bytes right after subtracting it makes a second call harmless. The additive
  // silhouette is destroyed too, but its size is not part of the count.
  G_texbytes -= e->tex_bytes;
  e->tex_bytes = 0;
  if (e->add_tex) SDL_DestroyTexture(e->add_tex);
  e->add_tex = nullptr;
}

void gfx_free_ent(int64_t handle) {
  ImageEntity* e = gfx_ent(handle);
  if (!e) return;
  int32_t i = static_cast<int32_t>(e - E);
  drop_textures(e);
  free(e->path);
  free(e->alpha_mask);
  if (e->text) gfxtext_free(e->text);
  int32_t gen = e->gen;
  // Clearing the record also sets kind to ENT_FREE, so the handle is refused at once. The
  // generation is put back for gfx_new_ent to advance.
  memset(e, 0, sizeof *e);
  memset(&EA[i], 0, sizeof EA[i]);
  e->gen = gen;
  e->next_free = Efree;
  Efree = i;
}

// Goes through gfx_free_ent so that textures, paths, masks and text blocks are all released before
// the arrays. Generations start over afterwards, so no handle may be kept across this call.
void gfx_ents_free_all() {
  for (int32_t i = 0; i < En; i++)
    if (E[i].kind != ENT_FREE) gfx_free_ent(handle_of(i));
  free(E);
  free(EA);
  E = nullptr;
  EA = nullptr;
  En = Ecap = 0;
  Efree = -1;
  G_texbytes = 0;
  gfx_snap_reset();
}

void gfx_drop_image_textures() {
  G_epoch++;
  // Zero in fail_epoch means no failure, so the counter skips it when it wraps.
  if (!G_epoch) G_epoch = 1;
  for (int32_t i = 0; i < En; i++)
    if (E[i].kind == ENT_IMAGE) drop_textures(&E[i]);
}

// Entities and handles survive; only textures go. Images come back through realize_img, and the
// new epoch lets failed uploads be tried again.
void gfx_ents_device_reset() {
  G_epoch++;
  if (!G_epoch) G_epoch = 1;
  for (int32_t i = 0; i < En; i++) {
    ImageEntity* e = &E[i];
    if (e->kind == ENT_IMAGE) {
      drop_textures(e);
    } else if (e->kind == ENT_TEXT) {
      if (e->text) gfxtext_drop_textures(e->text);
    } else if (e->kind == ENT_SNAPSHOT) {
      // The contents are gone; destroying still frees the record.
      if (e->tex) SDL_DestroyTexture(e->tex);
      e->tex = nullptr;
    }
  }
}

// e must point into E, as its index is worked out from the address. A failure counts only in the
// epoch it was recorded in.
int gfx_ent_upload_failed(const ImageEntity* e) {
  int32_t i = static_cast<int32_t>(e - E);
  return EA[i].fail_epoch != 0 && EA[i].fail_epoch == G_epoch;
}

// ---------------------------------------------------------------------------
// Decoding

static uint32_t be32(const uint8_t* p) {
  // Each byte is widened before the shift; as a plain int, 0x80 << 24 would overflow.
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) | (static_cast<uint32_t>(p[2]) << 8) | p[3];
}

static uint32_t le16(const uint8_t* p) { return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8); }

// PNG and WebP announce their size before anything is decoded: refuse
// oversized ones there, so a small hostile file (a save slot, say) cannot make
// the decoder allocate gigabytes first. Other formats are left to the library.
int gfx_image_header_ok(const uint8_t* p, int64_t n) {
  static const uint8_t sig[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  uint32_t w = 0, h = 0;
  if (n >= 8 && memcmp(p, sig, 8) == 0) {
    // The first chunk must be IHDR, with its type at byte 12, width at 16 and height at 20, so 24
    // bytes are needed.
    if (n < 24 || memcmp(p + 12, "IHDR", 4) != 0) return 0;
    w = be32(p + 16);
    h = be32(p + 20);
  } else if (n >= 16 && memcmp(p, "RIFF", 4) == 0 && memcmp(p + 8, "WEBP", 4) == 0) {
    if (memcmp(p + 12, "VP8L", 4) == 0) {
      if (n < 25 || p[20] != 0x2F) return 0;
      // Two 14-bit fields, each storing the side minus one: a width field of 1279 means 1280. The
      // largest, 16383, means 16384 and is refused below.
      uint32_t bits = p[21] | (static_cast<uint32_t>(p[22]) << 8) | (static_cast<uint32_t>(p[23]) << 16) | (static_cast<uint32_t>(p[24]) << 24);
      w = (bits & 0x3FFF) + 1;
      h = ((bits >> 14) & 0x3FFF) + 1;
    } else if (memcmp(p + 12, "VP8X", 4) == 0) {
      if (n < 30) return 0;
      // Three little-endian bytes per side, again stored minus one.
      w = (p[24] | (static_cast<uint32_t>(p[25]) << 8) | (static_cast<uint32_t>(p[26]) << 16)) + 1;
      h = (p[27] | (static_cast<uint32_t>(p[28]) << 8) | (static_cast<uint32_t>(p[29]) << 16)) + 1;
    } else if (memcmp(p + 12, "VP8 ", 4) == 0) {
      if (n < 30 || p[23] != 0x9D || p[24] != 0x01 || p[25] != 0x2A) return 0;
      // The low 14 bits hold the side itself, and the two above them a scaling hint that is masked
      // off. Zero is possible here and refused below.
      w = le16(p + 26) & 0x3FFF;
      h = le16(p + 28) & 0x3FFF;
    } else {
      return 1;
    }
  } else {
    return 1;
  }
  return w >= 1 && w <= IMAGE_SIDE_MAX && h >= 1 && h <= IMAGE_SIDE_MAX;
}

// Returns straight-alpha pixels in a surface the caller must free, or null. It touches no entity,
// so realize_img and alpha_at can both use it.
SDL_Surface* gfx_decode(const char* path) {
  if (!path) return nullptr;
  uint8_t* buf = nullptr;
  int64_t len = 0;
  if (strncmp(path, "@save/", 6) == 0) {
    const char* name = path + 6;
    // Everything from '?' on is ignored when the slot is chosen: "@save/a?2" reads slot "a", yet
    // the full path stays distinct.
    const char* q = strchr(name, '?');
    size_t n = q ? static_cast<size_t>(q - name) : strlen(name);
    if (n == 0 || n > 400) return nullptr;
    char slot[401];
    memcpy(slot, name, n);
    slot[n] = 0;
    buf = save_load(slot, &len);
  } else {
    buf = reinterpret_cast<uint8_t*>(gfx_read_rel("game/", path, IMAGE_FILE_MAX, &len));
  }
  if (!buf) return nullptr;
  SDL_Surface* out = nullptr;
  if (len > 0 && len <= IMAGE_FILE_MAX && gfx_image_header_ok(buf, len)) {
    // The stream reads buf in place, so buf may be freed only after loading. The 1 passed to
    // IMG_Load_RW closes the stream, even on failure.
    SDL_RWops* rw = SDL_RWFromConstMem(buf, static_cast<int>(len));
    SDL_Surface* s = rw ? IMG_Load_RW(rw, 1) : nullptr;
    if (s) {
      // Checked again on the decoded size, since formats other than PNG and WebP pass the header
      // test unmeasured.
      if (s->w >= 1 && s->w <= IMAGE_SIDE_MAX && s->h >= 1 && s->h <= IMAGE_SIDE_MAX)
        out = SDL_ConvertSurfaceFormat(s, SDL_PIXELFORMAT_ARGB8888, 0);
      SDL_FreeSurface(s);
    }
  }
  free(buf);
  return out;
}

void gfx_premultiply(SDL_Surface* s) {
  if (!s || !s->pixels) return;
  for (int y = 0; y < s->h; y++) {
    uint32_t* row = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(s->pixels) + static_cast<size_t>(y) * s->pitch);
    for (int x = 0; x < s->w; x++) {
      uint32_t p = row[x];
      uint32_t a = p >> 24;
      if (a == 255) continue;
      // The hidden colour of clear pixels is wiped, so that halving or linear filtering cannot
      // bring it out at the edges.
      if (a == 0) {
        row[x] = 0;
        continue;
      }
      // Adding 127 rounds to nearest: 200 at alpha 128 gives 25727 / 255 = 100.
      uint32_t r = (((p >> 16) & 255) * a + 127) / 255;
      uint32_t g = (((p >> 8) & 255) * a + 127) / 255;
      uint32_t b = ((p & 255) * a + 127) / 255;
      row[x] = (a << 24) | (r << 16) | (g << 8) | b;
    }
  }
}

// floor(w/2) x floor(h/2), each pixel the rounded mean of its 2 x 2 block.
SDL_Surface* gfx_halve(SDL_Surface* s) {
  // The source must be ARGB8888 and at least 2 x 2. A 5 x 3 source gives 2 x 1.
  int w = s->w / 2, h = s->h / 2;
  SDL_Surface* d = SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_ARGB8888);
  if (!d) return nullptr;
  for (int y = 0; y < h; y++) {
    const uint32_t* r0 = reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(s->pixels) + static_cast<size_t>(2 * y) * s->pitch);
    const uint32_t* r1 = reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(s->pixels) + static_cast<size_t>(2 * y + 1) * s->pitch);
    uint32_t* o = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(d->pixels) + static_cast<size_t>(y) * d->pitch);
    for (int x = 0; x < w; x++) {
      uint32_t p[4] = {r0[2 * x], r0[2 * x + 1], r1[2 * x], r1[2 * x + 1]};
      uint32_t v = 0;
      for (int sh = 0; sh < 32; sh += 8) {
        // Starting at 2 rounds the division by 4: 10, 11, 11 and 11 sum to 45 with it, giving 11.
        // Plain averaging is right for colour only because realize_img premultiplies first.
        uint32_t sum = 2;
        for (uint32_t q : p) sum += (q >> sh) & 255;
        v |= (sum / 4) << sh;
      }
      o[x] = v;
    }
  }
  return d;
}

static int is_double_res(const char* path) {
  const char* at = strrchr(path, '@');
  return at && at[1] == '2';
}

// pitch_px counts pixels, not bytes, and may exceed width. The caller keeps its pixels and owns
// the texture.
SDL_Texture* gfx_upload_premul(const uint32_t* pixels, int width, int height, int pitch_px) {
  if (!G_ren || !pixels || width <= 0 || height <= 0 || pitch_px < width) return nullptr;
  SDL_Texture* t = SDL_CreateTexture(G_ren, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STATIC, width, height);
  if (!t) return nullptr;
  if (G_premul) {
    if (SDL_UpdateTexture(t, nullptr, pixels, pitch_px * 4) != 0) {
      SDL_DestroyTexture(t);
      return nullptr;
    }
    SDL_SetTextureBlendMode(t, G_blend_premul);
    return t;
  }
  uint32_t* copy = static_cast<uint32_t*>(malloc(static_cast<size_t>(width) * static_cast<size_t>(height) * 4));
  if (!copy) {
    SDL_DestroyTexture(t);
    return nullptr;
  }
  for (int y = 0; y < height; y++) {
    const uint32_t* src = pixels + static_cast<size_t>(y) * pitch_px;
    uint32_t* dst = copy + static_cast<size_t>(y) * width;
    for (int x = 0; x < width; x++) {
      uint32_t p = src[x], a = p >> 24;
      if (a == 0) {
        dst[x] = 0;
      } else if (a == 255) {
        dst[x] = p;
      } else {
        // Undoes the premultiplication, with some loss: 100 at alpha 128 becomes 199, not the
        // original 200. The clamps catch a colour larger than its alpha, which would otherwise
        // spill into the next channel.
        uint32_t r = ((p >> 16) & 255) * 255 / a, g = ((p >> 8) & 255) * 255 / a, b = (p & 255) * 255 / a;
        if (r > 255) r = 255;
        if (g > 255) g = 255;
        if (b > 255) b = 255;
        dst[x] = (a << 24) | (r << 16) | (g << 8) | b;
      }
    }
  }
  int rc = SDL_UpdateTexture(t, nullptr, copy, width * 4);
  free(copy);
  if (rc != 0) {
    SDL_DestroyTexture(t);
    return nullptr;
  }
  SDL_SetTextureBlendMode(t, SDL_BLENDMODE_BLEND);
  return t;
}

// An unknown limit counts as fitting; the upload itself then decides.
static int fits_renderer(int w, int h) {
  SDL_RendererInfo info;
  if (!G_ren || SDL_GetRendererInfo(G_ren, &info) != 0) return 1;
  if (info.max_texture_width > 0 && w > info.max_texture_width) return 0;
  if (info.max_texture_height > 0 && h > info.max_texture_height) return 0;
  return 1;
}

// Returns 1 once the image has a texture, at once if it still has one. Decoding happens on the
// calling thread.
int realize_img(ImageEntity* e) {
  if (!e || e->kind != ENT_IMAGE) return 0;
  // Stamped before anything else, so that the eviction at the end cannot pick the image just
  // loaded.
  e->last_used = static_cast<int64_t>(G_frame);
  if (e->tex) return 1;
  // Only upload failures are remembered. A picture that could not be read or decoded is tried
  // again on each call, so a file that appears later is found.
  if (gfx_ent_upload_failed(e)) return 0;
  SDL_Surface* s = gfx_decode(e->path);
  if (!s) return 0;
  int32_t i = static_cast<int32_t>(e - E);
  // The logical size comes from the full picture, before any halving, so scripts see the same size
  // at every quality setting.
  e->w = s->w;
  e->h = s->h;
  // A slot rewritten with another picture: the old mask no longer fits.
  if (e->alpha_mask && (EA[i].mask_w != e->w || EA[i].mask_h != e->h)) {
    free(e->alpha_mask);
    e->alpha_mask = nullptr;
  }
  gfx_premultiply(s);
  // Double-size art is halved when the output is about 1:1 or the setting asks for it. If halving
  // fails, the full surface is used.
  if (is_double_res(e->path) && (G_scale <= 1.01f || Q_halve_always) && s->w >= 2 && s->h >= 2) {
    SDL_Surface* h = gfx_halve(s);
    if (h) {
      SDL_FreeSurface(s);
      s = h;
    }
  }
  // Stored pixels per logical pixel: 101 wide halved to 50 gives about 0.495, not exactly 0.5.
  e->tex_scale_x = static_cast<float>(s->w) / static_cast<float>(e->w);
  e->tex_scale_y = static_cast<float>(s->h) / static_cast<float>(e->h);
  SDL_Texture* t = nullptr;
  if (fits_renderer(s->w, s->h)) t = gfx_upload_premul(static_cast<const uint32_t*>(s->pixels), s->w, s->h, s->pitch / 4);
  if (!t) {
    EA[i].fail_epoch = G_epoch;
    SDL_FreeSurface(s);
    return 0;
  }
  SDL_SetTextureScaleMode(t, strstr(e->path, "/px/") ? SDL_ScaleModeNearest : SDL_ScaleModeLinear);
  e->tex = t;
  // Four bytes per pixel of the uploaded size: 1920 x 1080 counts 8294400, and a quarter of that
  // when halved.
  e->tex_bytes = static_cast<int64_t>(s->w) * s->h * 4;
  G_texbytes += e->tex_bytes;
  SDL_FreeSurface(s);
  evict_if_needed();
  return 1;
}

void evict_if_needed() {
  // Each round drops one texture, the least recently used, until the total fits.
  while (G_texbytes > G_texbudget) {
    int32_t pick = -1;
    for (int32_t i = 0; i < En; i++) {
      const ImageEntity* e = &E[i];
      if (e->kind != ENT_IMAGE || !e->tex) continue;
      // Spares images used in the last frames: at G_frame 10, last_used 7 may go but 8 stays.
      if (!(e->last_used + 2 < static_cast<int64_t>(G_frame))) continue;
      if (pick < 0 || e->last_used < E[pick].last_used) pick = i;
    }
    // With only recent images left, the total stays above the budget; dropping them would mean
    // decoding them again almost every frame.
    if (pick < 0) return;
    drop_textures(&E[pick]);
  }
}

// ---------------------------------------------------------------------------
// Script functions

GFX_NATIVE(g_load_image) {
  (void)self;
  // The length comparison rejects strings with a zero byte inside, whose tail the C functions
  // would not see.
  if (argc != 1 || kwargs || !is_str(argv[0]) || strlen(str_data(argv[0])) != str_len(argv[0]) ||
      !gfx_safe_rel(str_data(argv[0])))
    return py_raise(vm, exc_OSError, "bad image path");
  const char* path = str_data(argv[0]);
  int64_t h = gfx_new_ent(ENT_IMAGE);
  if (!h) return py_raise(vm, exc_MemoryError, "too many images and text blocks");
  ImageEntity* e = gfx_ent(h);
  e->path = strdup(path);
  if (!e->path) abort();
  // Loading at once reports a bad file here and not at the first draw, and supplies the size
  // returned to the script.
  if (!realize_img(e)) {
    gfx_free_ent(h);
    return py_raise(vm, exc_OSError, "cannot load image %s", path);
  }
  boot_splash_on_asset();
  PyObj* items[3] = {py_int(vm, h), py_int(vm, e->w), py_int(vm, e->h)};
  return py_tuple(vm, 3, items);
}

// Logical coordinate for a hit test: truncated toward zero; NaN lands outside.
static int64_t coord(PyObj* v) {
  if (!gfx_isnum(v)) return 0;
  // Truncation makes -0.5 hit column 0, while -1.5 becomes -1 and lies outside.
  return gfx_clamp_i64(std::trunc(gfx_num(v)), -1, INT32_MAX, -1);
}

// Answers 255, as if opaque, for an unknown handle or an unreadable picture, but 0 for a point
// outside the picture.
GFX_NATIVE(g_alpha_at) {
  (void)self;
  if (argc != 3 || kwargs) return py_raise(vm, exc_TypeError, "alpha_at(h, x, y)");
  ImageEntity* e = is_intlike(argv[0]) ? gfx_ent(AS_INT(argv[0])->v) : nullptr;
  if (!e || e->kind != ENT_IMAGE) return py_int(vm, 255);
  int32_t i = static_cast<int32_t>(e - E);
  // Built from a fresh full-size decode, so hits do not depend on halving or on the texture being
  // loaded. Later calls only look up a byte.
  if (!e->alpha_mask) {
    SDL_Surface* s = gfx_decode(e->path);
    if (!s) return py_int(vm, 255);
    uint8_t* m = static_cast<uint8_t*>(malloc(static_cast<size_t>(s->w) * static_cast<size_t>(s->h)));
    if (!m) {
      SDL_FreeSurface(s);
      return py_int(vm, 255);
    }
    for (int y = 0; y < s->h; y++) {
      const uint32_t* row = reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(s->pixels) + static_cast<size_t>(y) * s->pitch);
      for (int x = 0; x < s->w; x++) m[static_cast<size_t>(y) * s->w + x] = static_cast<uint8_t>(row[x] >> 24);
    }
    e->alpha_mask = m;
    EA[i].mask_w = s->w;
    EA[i].mask_h = s->h;
    SDL_FreeSurface(s);
  }
  int64_t x = coord(argv[1]), y = coord(argv[2]);
  // Uses the mask's own size, not e->w and e->h, because the mask is decoded separately and may
  // differ from them.
  if (x < 0 || y < 0 || x >= EA[i].mask_w || y >= EA[i].mask_h) return py_int(vm, 0);
  return py_int(vm, e->alpha_mask[static_cast<size_t>(y) * EA[i].mask_w + static_cast<size_t>(x)]);
}

GFX_NATIVE(g_free_text) {
  (void)self;
  if (argc == 1 && !kwargs && is_intlike(argv[0])) {
    int64_t h = AS_INT(argv[0])->v;
    ImageEntity* e = gfx_ent(h);
    // Handles of images and snapshots are ignored, as are stale ones, so freeing the same text
    // twice does nothing.
    if (e && e->kind == ENT_TEXT) gfx_free_ent(h);
  }
  return py_None;
}
