// Painting laid-out blocks into premultiplied pixel buffers at the display
// scale (effects, gradient, decorations, reveal), and the list of text
// textures under its byte budget.
#include <SDL_image.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "host/text/text.h"

// Paints laid-out text blocks into premultiplied ARGB buffers and keeps the textures made from
// them within a byte budget. gfxtext_texture picks a raster scale, hands back the block's texture
// if it was made at that scale, and otherwise goes through text_paint, uploads the result and
// evicts from the tail of the list. text_paint lays down effects first, then glyph fills, then
// decorations, so later layers cover earlier ones. LHEAD, LTAIL, TXbytes and the texture fields of
// the block describe one state and have to change together, on the main thread.
static TextBlock* LHEAD;
static TextBlock* LTAIL;
static int64_t TXbytes;

// The last gradient image: its path and the colour of the first pixel of
// every row, packed like text colours.
static struct {
  char path[TEXT_PATH_MAX];
  uint32_t* rows;
  int nrows;
  // Set while path holds an image that could not be loaded, so that painting again with the same
  // path does not read the disk again.
  int failed;
} shader_rows;

// NaN has to be tested first: both comparisons below are false for it, and it would come back
// unchanged.
double text_clampd(double v, double lo, double hi, double nan_value) {
  if (std::isnan(v)) return nan_value;
  return v < lo ? lo : (v > hi ? hi : v);
}

// Clamping comes before the cast because converting a double outside the range of int32_t is
// undefined. The cast cuts toward zero (-2.9 gives -2), so callers that want rounding apply floor
// beforehand.
int32_t text_int(double v, int32_t lo, int32_t hi, int32_t nan_value) {
  return static_cast<int32_t>(text_clampd(v, static_cast<double>(lo), static_cast<double>(hi), static_cast<double>(nan_value)));
}

// Pixel coordinates: far outside any buffer is as good as infinitely far.
static int pix(double v) { return text_int(v, -(1 << 29), 1 << 29, 0); }

float text_raster_scale() {
  // Written as a negation so that a NaN scale also ends up as 1.
  if (!(G_scale >= 1.0f)) return 1.0f;
  float m = G_text_maxscale;
  if (G_scale < m) m = G_scale;
  // Rounds to the nearest quarter: 1.4 gives floor(6.1) / 4 = 1.5, and 1.3 gives floor(5.7) / 4 =
  // 1.25. Small changes of the display scale therefore mostly keep the same value, and finished
  // textures stay usable.
  float s = std::floor(m * 4.0f + 0.5f) / 4.0f;
  return s < 1.0f ? 1.0f : s;
}

// Steps down by quarters until the largest glyph fits, but not below 1. With max_size 300 and s =
// 2 the sizes tried are 600, 525 and 450, so the result is 1.5.
float text_block_scale(const TextBlock* b, float s) {
  // Instances open at no more than FONT_SIZE_MAX pixels; painting larger
  // would draw glyphs smaller than the pen positions laid out for them.
  while (s > 1.0f && std::floor(static_cast<double>(b->max_size) * s + 0.5) > FONT_SIZE_MAX) s -= 0.25f;
  return s;
}

// ---------------------------------------------------------------------------
// Blending

static inline uint8_t mix(double a, double k, uint32_t d) {
  // k is the straight source channel and d the premultiplied destination; multiplying k by a here
  // is what makes the result premultiplied. Adding 0.5 before trunc rounds to nearest.
  double v = std::trunc(a * k + (1.0 - a) * static_cast<double>(d) + 0.5);
  return v >= 255.0 ? 255 : static_cast<uint8_t>(v);
}

static inline void blend_px(uint32_t* p, double a, double r, double g, double b) {
  uint32_t d = *p;
  // Passing 255 as the channel turns the same formula into the alpha rule, a + (1 - a) * d.
  uint32_t na = mix(a, 255.0, d >> 24);
  uint32_t nr = mix(a, r, (d >> 16) & 255);
  uint32_t ng = mix(a, g, (d >> 8) & 255);
  uint32_t nb = mix(a, b, d & 255);
  *p = (na << 24) | (nr << 16) | (ng << 8) | nb;
}

// The same with a = ca / 65025 (coverage times alpha): floor(a K + (1 - a) D
// + 1/2) computed exactly.
static inline uint32_t mix_int(uint32_t ca, uint32_t k, uint32_t d) {
  // x / 130050 as a multiply: exact for every x below 2^25 (the largest is
  // 33228000).
  constexpr uint64_t M = ((1ull << 50) + 130049u) / 130050u;
  // Numerator and denominator are doubled so that the added half becomes the whole number 65025.
  // For ca = 32640, k = 255 and d = 0, x is 16711425, which is 128.5 times 130050, and the result
  // is 128.
  uint32_t x = (ca * k + (65025u - ca) * d) * 2u + 65025u;
  uint32_t v = static_cast<uint32_t>((static_cast<uint64_t>(x) * M) >> 50);
  return v > 255 ? 255 : v;
}

static inline void blend_px_int(uint32_t* p, uint32_t ca, uint32_t r, uint32_t g, uint32_t b) {
  uint32_t d = *p;
  *p = (mix_int(ca, 255, d >> 24) << 24) | (mix_int(ca, r, (d >> 16) & 255) << 16) |
       (mix_int(ca, g, (d >> 8) & 255) << 8) | mix_int(ca, b, d & 255);
}

// Channels of a packed colour, times the gradient colour when there is one.
static inline void channels(uint32_t color, const uint32_t* grad, double* r, double* g, double* b, double* a) {
  *r = static_cast<double>(color & 255);
  *g = static_cast<double>((color >> 8) & 255);
  *b = static_cast<double>((color >> 16) & 255);
  *a = static_cast<double>(color >> 24);
  // The gradient acts as a factor from 0 to 1 on alpha as well as on colour, so an opaque white
  // row leaves the text colour as it is.
  if (grad) {
    uint32_t q = *grad;
    *r *= static_cast<double>(q & 255) / 255.0;
    *g *= static_cast<double>((q >> 8) & 255) / 255.0;
    *b *= static_cast<double>((q >> 16) & 255) / 255.0;
    *a *= static_cast<double>(q >> 24) / 255.0;
  }
}

void blend_cov(uint32_t* buffer, int width, int height, int x, int y, const GlyphCov* glyph, uint32_t color,
               const uint32_t* rows, int nrows) {
  if (!glyph || !glyph->cov) return;
  // x0, x1, y0 and y1 are glyph coordinates of the visible part. A glyph 10 wide at x = -3 in a
  // buffer 5 wide keeps columns 3 to 7, which land on buffer columns 0 to 4.
  int x0 = x < 0 ? -x : 0;
  int x1 = glyph->w;
  if (static_cast<int64_t>(x) + x1 > width) x1 = width - x;
  int y0 = y < 0 ? -y : 0;
  int y1 = glyph->h;
  if (static_cast<int64_t>(y) + y1 > height) y1 = height - y;
  if (x0 >= x1 || y0 >= y1) return;
  if (!rows || nrows <= 0) {
    // Whole-numbered channels: the blend in exact integer arithmetic.
    uint32_t R = color & 255, G = (color >> 8) & 255, Bc = (color >> 16) & 255, A = color >> 24;
    // Text colours carry red in the low byte while the buffer is ARGB, so red and blue change
    // places here.
    uint32_t solid = 0xFF000000u | (R << 16) | (G << 8) | Bc;
    for (int gy = y0; gy < y1; gy++) {
      const uint8_t* src = glyph->cov + static_cast<size_t>(gy) * static_cast<size_t>(glyph->w);
      uint32_t* dst = buffer + static_cast<size_t>(y + gy) * static_cast<size_t>(width) + static_cast<size_t>(x);
      for (int gx = x0; gx < x1; gx++) {
        uint32_t c = src[gx];
        if (!c) continue;
        // With full coverage and full alpha the blend would give the source colour whatever lies
        // below, so it is stored directly. Zero coverage would change nothing and is skipped
        // above.
        if (c == 255 && A == 255)
          dst[gx] = solid;
        else
          blend_px_int(&dst[gx], c * A, R, G, Bc);
      }
    }
    return;
  }
  double r, g, b, a;
  for (int gy = y0; gy < y1; gy++) {
    int by = y + gy;
    // The gradient is indexed by buffer row, not glyph row, so it runs on across glyphs. Rows past
    // the end of the table repeat its last entry.
    channels(color, &rows[by < nrows ? by : nrows - 1], &r, &g, &b, &a);
    const uint8_t* src = glyph->cov + static_cast<size_t>(gy) * static_cast<size_t>(glyph->w);
    uint32_t* dst = buffer + static_cast<size_t>(by) * static_cast<size_t>(width) + static_cast<size_t>(x);
    for (int gx = x0; gx < x1; gx++) {
      uint32_t c = src[gx];
      if (c) blend_px(&dst[gx], (static_cast<double>(c) / 255.0) * (a / 255.0), r, g, b);
    }
  }
}

// A fully covered rectangle, clipped to the buffer.
static void blend_rect(uint32_t* buffer, int width, int height, int64_t x, int64_t y, int64_t w, int64_t h,
                       uint32_t color) {
  // The rectangle becomes the half-open ranges xa..xb and ya..yb; an empty or fully outside one
  // fails the test below and paints nothing.
  int64_t xa = x < 0 ? 0 : x, ya = y < 0 ? 0 : y;
  int64_t xb = x + w > width ? width : x + w, yb = y + h > height ? height : y + h;
  if (xa >= xb || ya >= yb) return;
  uint32_t R = color & 255, G = (color >> 8) & 255, Bc = (color >> 16) & 255, A = color >> 24;
  for (int64_t j = ya; j < yb; j++)
    for (int64_t i = xa; i < xb; i++) blend_px_int(&buffer[j * width + i], 255u * A, R, G, Bc);
}

// ---------------------------------------------------------------------------
// Gradient image

void text_gradient_reset() {
  // Leaves neither rows nor a failure mark, a state gradient_load does not accept as a hit, so the
  // next request loads afresh.
  free(shader_rows.rows);
  shader_rows.rows = nullptr;
  shader_rows.nrows = 0;
  shader_rows.failed = 0;
  shader_rows.path[0] = 0;
}

static int gradient_load(const char* path) {
  // A remembered failure counts as a hit too and answers 0 without touching the file.
  if (strcmp(shader_rows.path, path) == 0 && (shader_rows.rows || shader_rows.failed)) return !shader_rows.failed;
  text_gradient_reset();
  snprintf(shader_rows.path, sizeof shader_rows.path, "%s", path);
  // Failure is assumed until the rows are stored, so the early returns below need no bookkeeping
  // of their own.
  shader_rows.failed = 1;
  int64_t n = 0;
  char* data = gfx_read_rel("game/", path, 16777216, &n);
  if (!data) return 0;
  // A PNG says its size up front: one too large is refused before it is
  // decoded (a small file can unpack to gigabytes).
  const unsigned char* u = reinterpret_cast<const unsigned char*>(data);
  if (n >= 24 && memcmp(u, "\x89PNG\r\n\x1a\n", 8) == 0) {
    // Width and height sit big-endian at bytes 16 to 23 of a PNG, which is why at least 24 bytes
    // are required.
    uint32_t w = (static_cast<uint32_t>(u[16]) << 24) | (static_cast<uint32_t>(u[17]) << 16) | (static_cast<uint32_t>(u[18]) << 8) | u[19];
    uint32_t h = (static_cast<uint32_t>(u[20]) << 24) | (static_cast<uint32_t>(u[21]) << 16) | (static_cast<uint32_t>(u[22]) << 8) | u[23];
    if (w < 1 || w > 8192 || h < 1 || h > 8191) {
      free(data);
      return 0;
    }
  }
  SDL_RWops* rw = SDL_RWFromConstMem(data, static_cast<int>(n));
  // The RWops reads straight from data, so data must live until decoding is over. The argument 1
  // makes the loader close rw, on failure as well.
  SDL_Surface* s = rw ? IMG_Load_RW(rw, 1) : nullptr;
  free(data);
  if (!s) return 0;
  SDL_Surface* c = SDL_ConvertSurfaceFormat(s, SDL_PIXELFORMAT_ABGR8888, 0);
  SDL_FreeSurface(s);
  if (!c) return 0;
  // The height is checked again because other image formats do not pass through the PNG header
  // test.
  if (c->w >= 1 && c->h >= 1 && c->h <= 8191 && SDL_LockSurface(c) == 0) {
    uint32_t* rows = static_cast<uint32_t*>(malloc(static_cast<size_t>(c->h) * sizeof(uint32_t)));
    if (rows) {
      // ABGR8888 is R, G, B, A in memory: the packed text colour order.
      for (int y = 0; y < c->h; y++) {
        // Rows are stepped by pitch since a surface may pad them beyond width times 4.
        const uint8_t* p = static_cast<const uint8_t*>(c->pixels) + static_cast<size_t>(y) * static_cast<size_t>(c->pitch);
        rows[y] = static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
      }
      shader_rows.rows = rows;
      shader_rows.nrows = c->h;
      shader_rows.failed = 0;
    }
    SDL_UnlockSurface(c);
  }
  SDL_FreeSurface(c);
  return !shader_rows.failed;
}

// Gradient colour of every buffer row: the image is stretched over a band of
// fill_scale x rows logical pixels centred on each line's baseline.
static uint32_t* gradient_rows(const TextBlock* b, float s, int th) {
  // Null is not an error for the caller: text_paint then fills the glyphs with their plain
  // colours.
  if (!b->fill_ok || !gradient_load(b->fill_path) || b->nlines < 1) return nullptr;
  uint32_t* out = static_cast<uint32_t*>(malloc(static_cast<size_t>(th) * sizeof(uint32_t)));
  if (!out) return nullptr;
  int rows = shader_rows.nrows;
  double band = static_cast<double>(b->fill_scale) * rows;
  int line = 0;
  for (int j = 0; j < th; j++) {
    double X = static_cast<double>(j) / s - b->pad_y;
    while (line + 1 < b->nlines && static_cast<double>(b->lines[line + 1].top) - 0.001 <= X) line++;
    // With 100 rows and fill_scale 0.5 the band is 50 high: the baseline maps to row 50, 25 pixels
    // above it to row 0, and 25 below to 100, which the clamp turns into 99.
    double v = std::trunc(((X - b->lines[line].baseline) / band + 0.5) * rows);
    out[j] = shader_rows.rows[text_int(v, 0, rows - 1, 0)];
  }
  return out;
}

// ---------------------------------------------------------------------------
// Painting

static int revealed(const TextBlock* b, const TextGlyph* g) { return b->reveal < 0 || g->seq < b->reveal; }

// Draws the revealed glyphs once with the given outline. dx and dy are in logical pixels and are
// scaled along with the position; grad, when given, must hold th entries.
static void paint_pass(const TextBlock* b, float s, uint32_t* buf, int tw, int th, int outline, uint32_t color,
                       int own_color, float dx, float dy, const uint32_t* grad) {
  // Consecutive glyphs mostly share their instance.
  int32_t last_font = -2, last_size = -1, last_style = -1, inst = -1;
  for (int32_t i = 0; i < b->nglyphs; i++) {
    const TextGlyph* g = &b->glyphs[i];
    if (g->kind != TG_GLYPH || g->line < 0 || g->line >= b->nlines || !revealed(b, g)) continue;
    // The starting value -2 differs from -1, the mark for no font, so the first glyph does look up
    // its instance. A failed lookup is remembered as well and skips the glyphs sharing it.
    if (g->font != last_font || g->size != last_size || g->ttf_style != last_style) {
      last_font = g->font;
      last_size = g->size;
      last_style = g->ttf_style;
      inst = font_inst(g->font, text_int(std::floor(static_cast<double>(g->size) * s + 0.5), 1, FONT_SIZE_MAX, 1),
                       g->ttf_style, outline);
    }
    if (inst < 0) continue;
    const GlyphCov* cov = glyph_get(inst, g->cp);
    if (!cov || !cov->cov) continue;
    const TextLine* ln = &b->lines[g->line];
    // Padding, line and glyph offsets are summed before the one rounding, so rounding errors do
    // not add up along a line. A sum of 15.3 at scale 1.5 gives floor(23.45) = 23.
    int x = pix(std::floor((static_cast<double>(b->pad_x) + ln->x + g->x + dx) * s + 0.5));
    int y = pix(std::floor((static_cast<double>(b->pad_y) + ln->baseline + dy) * s + 0.5));
    blend_cov(buf, tw, th, x + cov->xoff, y + cov->yoff, cov, own_color ? g->color : color, grad,
              grad ? th : 0);
  }
}

static void paint_decorations(const TextBlock* b, float s, uint32_t* buf, int tw, int th) {
  for (int32_t i = 0; i < b->nglyphs; i++) {
    const TextGlyph* g = &b->glyphs[i];
    if (g->kind != TG_GLYPH || g->line < 0 || g->line >= b->nlines || !revealed(b, g)) continue;
    if (!(g->style & (TS_UNDERLINE | TS_STRIKE))) continue;
    const TextLine* ln = &b->lines[g->line];
    double S = static_cast<double>(g->size) * s;
    // Thickness is a fourteenth of the scaled size, at least one pixel: size 24 at scale 2 gives
    // floor(48 / 14 + 0.5) = 3.
    int64_t t = pix(std::floor(S / 14.0 + 0.5));
    if (t < 1) t = 1;
    // The length is rounded up and the left edge down, so the segments of adjoining glyphs meet
    // without a gap.
    int64_t L = pix(std::ceil(static_cast<double>(g->advance) * s));
    if (L <= 0) continue;
    int64_t left = pix(std::floor((static_cast<double>(b->pad_x) + ln->x + g->x) * s));
    double base = (static_cast<double>(b->pad_y) + ln->baseline) * s;
    if (g->style & TS_UNDERLINE) blend_rect(buf, tw, th, left, pix(std::trunc(base + 0.12 * S)), L, t, g->color);
    if (g->style & TS_STRIKE) blend_rect(buf, tw, th, left, pix(std::trunc(base - 0.28 * S)), L, t, g->color);
  }
}

uint32_t* text_paint(const TextBlock* b, float s, int* out_w, int* out_h) {
  double dw = std::ceil(static_cast<double>(b->w) * s), dh = std::ceil(static_cast<double>(b->h) * s);
  // The negated range test also refuses NaN sizes, before they are cast to int.
  if (!(dw >= 1 && dw <= TEX_SIDE_MAX && dh >= 1 && dh <= TEX_SIDE_MAX)) return nullptr;
  int tw = static_cast<int>(dw), th = static_cast<int>(dh);
  // The buffer must start as zeros, meaning transparent, because blending reads what is already
  // there.
  uint32_t* buf = static_cast<uint32_t*>(calloc(static_cast<size_t>(tw) * static_cast<size_t>(th), sizeof(uint32_t)));
  if (!buf) return nullptr;
  uint32_t* grad = gradient_rows(b, s, th);
  for (int k = 0; k < b->neffects && k < TEXT_MAX_EFFECTS; k++) {
    const TextEffect* e = &b->effects[k];
    int o = text_int(std::floor(static_cast<double>(e->width) * s + 0.5), 0, 1023, 0);
    // Keeps a thin outline visible: width 0.3 at scale 1 rounds to 0 and is raised to 1.
    if (e->width > 0 && o < 1) o = 1;
    paint_pass(b, s, buf, tw, th, o, e->color, 0, e->dx, e->dy, nullptr);
  }
  // The glyphs' own colours are used here, so the colour argument 0 has no effect. This is the
  // pass that receives the gradient.
  paint_pass(b, s, buf, tw, th, 0, 0, 1, 0, 0, grad);
  paint_decorations(b, s, buf, tw, th);
  free(grad);
  *out_w = tw;
  *out_h = th;
  return buf;
}

// ---------------------------------------------------------------------------
// Texture list, most recently drawn first

static void lru_unlink(TextBlock* b) {
  // A block outside the list has null links and is neither head nor tail, so unlinking it changes
  // nothing. gfxtext_drop_textures relies on this for blocks without a texture.
  if (b->lru_prev)
    b->lru_prev->lru_next = b->lru_next;
  else if (LHEAD == b)
    LHEAD = b->lru_next;
  if (b->lru_next)
    b->lru_next->lru_prev = b->lru_prev;
  else if (LTAIL == b)
    LTAIL = b->lru_prev;
  b->lru_prev = b->lru_next = nullptr;
}

// b must not be in the list already; callers unlink it first or add a block that has just gained
// its texture.
static void lru_push_front(TextBlock* b) {
  b->lru_prev = nullptr;
  b->lru_next = LHEAD;
  if (LHEAD) LHEAD->lru_prev = b;
  LHEAD = b;
  if (!LTAIL) LTAIL = b;
}

int64_t text_tex_bytes() { return TXbytes; }
TextBlock* text_lru_head() { return LHEAD; }

void gfxtext_drop_textures(TextBlock* block) {
  if (!block) return;
  if (block->tex) {
    SDL_DestroyTexture(block->tex);
    // The size is taken off while tex_w and tex_h still hold the values that were added; they are
    // cleared right after.
    TXbytes -= static_cast<int64_t>(block->tex_w) * block->tex_h * 4;
  }
  block->tex = nullptr;
  block->tex_w = block->tex_h = 0;
  block->tex_scale = 0;
  block->fail_scale = 0;  // a new device may manage what the old one did not
  lru_unlink(block);
}

void text_textures_free_all() {
  while (LHEAD) gfxtext_drop_textures(LHEAD);
}

SDL_Texture* gfxtext_texture(TextBlock* block, float* out_scale_x, float* out_scale_y) {
  float s = block ? text_block_scale(block, text_raster_scale()) : 1.0f;
  if (out_scale_x) *out_scale_x = s;
  if (out_scale_y) *out_scale_y = s;
  if (!block) return nullptr;
  // Comparing floats exactly works because both sides come from the same quarter-step calculation.
  if (block->tex && block->tex_scale == s) {
    lru_unlink(block);
    lru_push_front(block);
    return block->tex;
  }
  if (block->tex) gfxtext_drop_textures(block);
  // s is at least 1, so the cleared value 0 does not match. A different scale gets a new attempt.
  if (block->fail_scale == s) return nullptr;

  int tw = 0, th = 0;
  uint32_t* buf = text_paint(block, s, &tw, &th);
  SDL_Texture* t = buf ? gfx_upload_premul(buf, tw, th, tw) : nullptr;
  free(buf);
  if (!t) {
    block->fail_scale = s;
    return nullptr;
  }
  SDL_SetTextureScaleMode(t, SDL_ScaleModeLinear);
  block->tex = t;
  block->tex_scale = s;
  block->tex_w = tw;
  block->tex_h = th;
  TXbytes += static_cast<int64_t>(tw) * th * 4;
  // Moving the block to the front first keeps it out of the eviction below while others remain.
  // One texture may exceed the budget alone: 8192 x 8192 takes 256 MiB against 160.
  lru_push_front(block);
  while (TXbytes > TX_BYTES_MAX && LTAIL && LTAIL != block) gfxtext_drop_textures(LTAIL);
  return t;
}

void gfxtext_free(TextBlock* block) {
  if (!block) return;
  // Has to come before the frees, or the list would keep a pointer to released memory.
  gfxtext_drop_textures(block);
  free(block->glyphs);
  free(block->lines);
  free(block);
}
