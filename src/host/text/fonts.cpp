// Font files (read once from the game folders and shared by every size),
// opened font instances, and the cache of rendered glyph coverage.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <unordered_map>

#include "host/text/text.h"

namespace {

struct FontFile {
  char* name;  // owned, whole name as asked for
  char* data;  // owned; null when not found (the failure is remembered)
  int64_t size;
};

}  // namespace

// Font handles are indexes into this table. Entries are only appended and stay put until
// gfxtext_shutdown, so an index stays good, but a FontFile pointer can go stale when the array
// grows.
static FontFile* FF;
static int32_t nFF, capFF;
// Same scheme for opened instances. An entry with a null ttf records a font that would not open,
// so it is not tried again.
static FontInst* FI;
static int32_t nFI, capFI;
// Index of FI by (font, size, style, outline), so painting a glyph does not
// scan every instance.
static std::unordered_map<uint64_t, int32_t>* FI_index;
static int32_t FB_font = -2;  // fallback font: -2 not looked up yet

// Slots of the open-addressing table. GCcap is zero or a power of two, GCn counts used slots and
// GCbytes adds up w * h of the stored coverage.
static GlyphCov* GC;
static int64_t GCcap, GCn, GCbytes;
static int64_t GC_hits, GC_misses, GC_clears;

static void* xrealloc(void* p, size_t n) {
  void* q = realloc(p, n);
  if (!q) abort();
  return q;
}

static char* xstrdup(const char* s) {
  size_t n = strlen(s);
  char* d = static_cast<char*>(xrealloc(nullptr, n + 1));
  memcpy(d, s, n + 1);
  return d;
}

// ---------------------------------------------------------------------------
// Font files

static char* read_font(const char* name, int64_t* size) {
  // For "fonts/a.ttf" the order is game/fonts/a.ttf, common/fonts/a.ttf, then common/a.ttf. A name
  // without a slash, or one that ends in a slash, skips the last try.
  char* data = gfx_read_rel("game/", name, FONT_FILE_MAX, size);
  if (!data) data = gfx_read_rel("common/", name, FONT_FILE_MAX, size);
  const char* slash = strrchr(name, '/');
  if (!data && slash && slash[1]) data = gfx_read_rel("common/", slash + 1, FONT_FILE_MAX, size);
  return data;
}

int font_file(const char* name) {
  if (!name) return -1;
  // A remembered failure matches here too and returns -1, so a missing font costs one lookup on
  // disk and one message.
  for (int32_t i = 0; i < nFF; i++)
    if (strcmp(FF[i].name, name) == 0) return FF[i].data ? i : -1;

  if (nFF == capFF) {
    capFF = capFF ? capFF * 2 : 16;
    FF = static_cast<FontFile*>(xrealloc(FF, static_cast<size_t>(capFF) * sizeof(FontFile)));
  }
  FontFile* f = &FF[nFF++];
  // The whole name is kept, also when it is too long to look up, so that a
  // long name matches itself and is refused only once.
  f->name = xstrdup(name);
  f->data = nullptr;
  f->size = 0;
  if (strlen(name) < static_cast<size_t>(FONT_NAME_MAX) && gfx_safe_rel(name)) f->data = read_font(name, &f->size);
  if (!f->data) {
    fprintf(stderr, "font not found: %.*s\n", FONT_NAME_MAX - 1, name);
    return -1;
  }
  return nFF - 1;
}

int font_fallback() {
  // A failed lookup stores -1, which differs from -2, so the search happens once even when the
  // fallback font is absent.
  if (FB_font == -2) FB_font = font_file("DejaVuSans.ttf");
  return FB_font;
}

int font_file_count() { return nFF; }

// ---------------------------------------------------------------------------
// Instances

static uint64_t inst_key(int font, int size, int style, int outline) {
  // The outline takes the low ten bits, the style starts at bit 10, the size at bit 12 and the
  // font at bit 32. Font 1, size 22, style 0, outline 3 gives 0x100016003. Fields stay apart only
  // because font_inst masks and clamps them first.
  return (static_cast<uint64_t>(static_cast<uint32_t>(font)) << 32) | (static_cast<uint64_t>(size) << 12) | (static_cast<uint64_t>(style) << 10) | static_cast<uint64_t>(outline);
}

int font_inst(int font, int size, int style, int outline) {
  if (font < 0 || font >= nFF || !FF[font].data) return -1;
  // Values are brought into range before the key is made, so two requests that clamp to the same
  // values share one instance.
  if (size < 1) size = 1;
  if (size > FONT_SIZE_MAX) size = FONT_SIZE_MAX;
  style &= TS_BOLD | TS_ITALIC;
  if (outline < 0) outline = 0;
  if (outline > 1023) outline = 1023;
  if (!FI_index) FI_index = new std::unordered_map<uint64_t, int32_t>();
  uint64_t key = inst_key(font, size, style, outline);
  auto it = FI_index->find(key);
  if (it != FI_index->end()) return FI[it->second].ttf ? it->second : -1;

  if (nFI == capFI) {
    capFI = capFI ? capFI * 2 : 64;
    FI = static_cast<FontInst*>(xrealloc(FI, static_cast<size_t>(capFI) * sizeof(FontInst)));
  }
  // The entry is stored and indexed with a null ttf before the font is opened. Each early return
  // below thus leaves a remembered failure, which the lookup above answers with -1.
  int32_t idx = nFI++;
  FontInst* in = &FI[idx];
  *in = FontInst{font, size, style, outline, nullptr, 0, 0};
  (*FI_index)[key] = idx;
  // The stream reads straight from the file's bytes without a copy, so FF[font].data must live
  // until the font is closed. The 1 passed to TTF_OpenFontRW hands it the closing of the stream.
  SDL_RWops* rw = SDL_RWFromConstMem(FF[font].data, static_cast<int>(FF[font].size));
  if (!rw) return -1;
  TTF_Font* ttf = TTF_OpenFontRW(rw, 1, size);
  if (!ttf) return -1;
  TTF_SetFontStyle(ttf, style);
  TTF_SetFontHinting(ttf, TTF_HINTING_LIGHT);
  TTF_SetFontKerning(ttf, 1);
  if (outline > 0) TTF_SetFontOutline(ttf, outline);
  in->ttf = ttf;
  // SDL_ttf reports the descent as a negative number. Both are kept positive so that layout can
  // add them to get a line height.
  in->ascent = std::abs(TTF_FontAscent(ttf));
  in->descent = std::abs(TTF_FontDescent(ttf));
  return idx;
}

int inst_of(const TextGlyph* glyph, int outline) {
  return font_inst(glyph->font, glyph->size, glyph->ttf_style, outline);
}

// The pointer leads into a growable array, so it holds only until a font_inst call adds an
// instance.
FontInst* font_inst_at(int index) { return (index >= 0 && index < nFI) ? &FI[index] : nullptr; }

// ---------------------------------------------------------------------------
// Glyph coverage cache: open addressing, keyed by instance and code point.

static uint64_t gc_slot(int64_t inst, int32_t cp, int64_t cap) {
  uint64_t k = (static_cast<uint64_t>(inst) << 32) + static_cast<uint64_t>(static_cast<uint32_t>(cp));
  return (k * 0x9E3779B97F4A7C15ull) & static_cast<uint64_t>(cap - 1);
}

static void gc_free_all() {
  for (int64_t i = 0; i < GCcap; i++) free(GC[i].cov);
  free(GC);
  GC = nullptr;
  GCcap = GCn = GCbytes = 0;
}

static void gc_grow() {
  // Sizes start at 4096 and double, because gc_slot and the probing steps wrap with cap - 1, which
  // needs a power of two.
  int64_t cap = GCcap ? GCcap * 2 : 4096;
  GlyphCov* t = static_cast<GlyphCov*>(calloc(static_cast<size_t>(cap), sizeof(GlyphCov)));
  if (!t) abort();
  for (int64_t i = 0; i < GCcap; i++) {
    if (!GC[i].used) continue;
    uint64_t j = gc_slot(GC[i].inst, GC[i].cp, cap);
    while (t[j].used) j = (j + 1) & static_cast<uint64_t>(cap - 1);
    // The coverage pointer moves along with its entry, so only the old slot array is freed
    // afterwards.
    t[j] = GC[i];
  }
  free(GC);
  GC = t;
  GCcap = cap;
}

// Control codes, the space, the no-break space (160) and the ideographic space (12288) get a cache
// entry without coverage.
static int no_bitmap(int32_t cp) { return (cp >= 0 && cp <= 32) || cp == 160 || cp == 12288; }

static void render_glyph(GlyphCov* g, const FontInst* in) {
  if (no_bitmap(g->cp) || !in->ttf) return;
  SDL_Color white{255, 255, 255, 255};
  SDL_Surface* s = TTF_RenderGlyph32_Blended(in->ttf, static_cast<Uint32>(g->cp), white);
  if (!s) return;
  SDL_Surface* c = SDL_ConvertSurfaceFormat(s, SDL_PIXELFORMAT_ARGB8888, 0);
  SDL_FreeSurface(s);
  if (!c) return;
  if (c->w >= 1 && c->w <= 4095 && c->h >= 1 && c->h <= 4095) {
    int minx = 0, maxx, miny, maxy, adv;
    if (TTF_GlyphMetrics32(in->ttf, static_cast<Uint32>(g->cp), &minx, &maxx, &miny, &maxy, &adv) != 0) minx = 0;
    if (SDL_LockSurface(c) == 0) {
      // Only the rows and columns with coverage are kept: the rendered
      // surface spans the font's whole height.
      auto alpha = [&](int x, int y) {
        // ARGB8888 keeps alpha in the top byte. Rows are stepped by pitch, since they may be wider
        // than the pixels they hold.
        return static_cast<uint8_t>((reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(c->pixels) + static_cast<size_t>(y) * static_cast<size_t>(c->pitch)))[x] >> 24);
      };
      // The box starts inside out, so x1 is still -1 after the scan when no pixel has coverage,
      // and then nothing is stored.
      int x0 = c->w, y0 = c->h, x1 = -1, y1 = -1;
      for (int y = 0; y < c->h; y++)
        for (int x = 0; x < c->w; x++)
          if (alpha(x, y)) {
            if (x < x0) x0 = x;
            if (x > x1) x1 = x;
            if (y < y0) y0 = y;
            y1 = y;
          }
      int w = x1 - x0 + 1, h = y1 - y0 + 1;
      uint8_t* cov = x1 >= 0 ? static_cast<uint8_t*>(malloc(static_cast<size_t>(w) * static_cast<size_t>(h))) : nullptr;
      if (cov) {
        for (int y = 0; y < h; y++)
          for (int x = 0; x < w; x++) cov[static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)] = alpha(x0 + x, y0 + y);
        g->cov = cov;
        g->w = w;
        g->h = h;
        // The offsets lead from the pen position on the baseline to the trimmed bitmap. With
        // outline 0, ascent 20 and a first covered row of 6, yoff is -14, so the bitmap starts 14
        // rows above the baseline.
        g->xoff = (minx < 0 ? minx : 0) - in->outline + x0;
        g->yoff = in->outline - in->ascent + y0;
        GCbytes += static_cast<int64_t>(w) * h;
      }
      SDL_UnlockSurface(c);
    }
  }
  SDL_FreeSurface(c);
}

const GlyphCov* glyph_get(int inst, int cp) {
  const FontInst* in = font_inst_at(inst);
  if (!in) return nullptr;
  // The limits are checked before the lookup, so the entry returned by this call survives until a
  // later one. Clearing or growing the table makes earlier results stale.
  if (GCbytes > GC_BYTES_MAX || (GCcap >= 1048576 && GCn * 2 >= GCcap)) {
    gc_free_all();
    GC_clears++;
  }
  // The table stays at most half full before an insert, which guarantees the probe below an empty
  // slot to stop at.
  if (!GC || GCn * 2 >= GCcap) gc_grow();
  uint64_t j = gc_slot(inst, cp, GCcap);
  while (GC[j].used) {
    if (GC[j].inst == inst && GC[j].cp == cp) {
      GC_hits++;
      return &GC[j];
    }
    j = (j + 1) & static_cast<uint64_t>(GCcap - 1);
  }
  GC_misses++;
  // The slot is marked used before rendering, so a glyph that cannot be rendered is cached as
  // empty and not tried again.
  GlyphCov* g = &GC[j];
  *g = GlyphCov{inst, cp, nullptr, 0, 0, 0, 0, 1};
  GCn++;
  render_glyph(g, in);
  return g;
}

// Unlike the clearing in glyph_get, this one is not counted in GC_clears.
void glyph_cache_clear() { gc_free_all(); }

GlyphCacheStats glyph_cache_stats() { return GlyphCacheStats{GCbytes, GCcap, GCn, GC_hits, GC_misses, GC_clears}; }

// ---------------------------------------------------------------------------

void gfxtext_shutdown() {
  text_textures_free_all();
  text_gradient_reset();
  gc_free_all();
  GC_hits = GC_misses = GC_clears = 0;
  // Fonts are closed before the file bytes are freed further down, because an open font still
  // reads from them.
  for (int32_t i = 0; i < nFI; i++)
    if (FI[i].ttf) TTF_CloseFont(FI[i].ttf);
  free(FI);
  FI = nullptr;
  nFI = capFI = 0;
  delete FI_index;
  FI_index = nullptr;
  for (int32_t i = 0; i < nFF; i++) {
    free(FF[i].name);
    free(FF[i].data);
  }
  free(FF);
  FF = nullptr;
  nFF = capFF = 0;
  // The stored index would point into the freed table, so the next use has to look the fallback up
  // again.
  FB_font = -2;
}
