// Text host: font files and instances, the glyph coverage cache, the
// rasteriser of laid-out blocks and the layout of styled runs. Main thread
// only. gfx.h declares the entry points the rest of the host calls; this
// header holds the records and the pieces the layout, the painter and the
// tests share.
#pragma once

#include <SDL.h>
#include <SDL_ttf.h>

#include <cstdint>

#include "host/gfx/gfx.h"

// Style bits of a run.
enum { TS_BOLD = 1, TS_ITALIC = 2, TS_UNDERLINE = 4, TS_STRIKE = 8 };
// Item kinds.
enum { TG_GLYPH = 0, TG_SPACE = 1, TG_BREAK = 2 };

struct TextGlyph {
  int32_t cp;         // code point; 10 for a break item, 0 for a fixed space
  int32_t font;       // font file index, -1 for none
  int32_t size;       // pixel size
  int32_t ttf_style;  // bold and italic bits given to the font library
  uint8_t style;      // the run's style bits as given
  float x;            // position within its line
  float advance;      // letter spacing and kerning included
  int32_t line;       // -1 until laid out
  int32_t link;       // -1 for none
  int32_t seq;        // character number for reveal
  uint32_t color;     // packed: r bits 0-7, g 8-15, b 16-23, a 24-31
  int32_t kind;       // TG_GLYPH, TG_SPACE or TG_BREAK
};

struct TextLine {
  float x;  // left edge
  float baseline;
  float top;
  float height;  // ascent + descent
  float width;
};

struct TextEffect {
  float width;  // outline width, 0 for a plain offset copy
  uint32_t color;
  float dx, dy;
};

constexpr int TEXT_MAX_EFFECTS = 8;
constexpr int TEXT_PATH_MAX = 192;  // path and name buffers, terminator included

struct TextBlock {
  TextGlyph* glyphs;
  int32_t nglyphs;
  TextLine* lines;
  int32_t nlines;
  TextEffect effects[TEXT_MAX_EFFECTS];
  int32_t neffects;
  float w, h;
  float pad_x, pad_y;
  int32_t reveal;  // glyphs with seq below this are painted; -1 paints all
  char fill_path[TEXT_PATH_MAX];
  float fill_scale;
  int32_t fill_ok;
  SDL_Texture* tex;
  float tex_scale;
  int32_t tex_w, tex_h;
  TextBlock* lru_prev;
  TextBlock* lru_next;
  // Largest glyph pixel size, so that painting can keep the scaled size
  // within what an instance can be opened at.
  int32_t max_size;
  // Raster scale at which making the texture failed (0 for none), so a
  // block that cannot be painted is not painted again on every frame.
  float fail_scale;
};

// ---------------------------------------------------------------------------
// Fonts (fonts.cpp)
constexpr int FONT_NAME_MAX = 192;           // names of this length or more are refused
constexpr int64_t FONT_FILE_MAX = 67108864;  // 64 MiB
constexpr int FONT_SIZE_MAX = 512;

struct FontInst {
  int32_t font;
  int32_t size;
  int32_t style;
  int32_t outline;
  TTF_Font* ttf;
  int32_t ascent, descent;  // both positive
};

int font_file(const char* name);
int font_fallback();  // "DejaVuSans.ttf", looked up once
int font_inst(int font, int size, int style, int outline);
int inst_of(const TextGlyph* glyph, int outline);
FontInst* font_inst_at(int index);  // null for an index out of range
int font_file_count();

// Glyph coverage cache
struct GlyphCov {
  int32_t inst;
  int32_t cp;
  uint8_t* cov;
  int32_t w, h;
  int32_t xoff, yoff;
  int32_t used;
};
constexpr int64_t GC_BYTES_MAX = 50331648;  // 48 MiB
const GlyphCov* glyph_get(int inst, int cp);
struct GlyphCacheStats {
  int64_t bytes;
  int64_t slots, used;
  int64_t hits, misses, clears;
};
GlyphCacheStats glyph_cache_stats();
void glyph_cache_clear();  // frees every slot (cold-cache measurements)

// ---------------------------------------------------------------------------
// Painting (raster.cpp)
constexpr int64_t TX_BYTES_MAX = 167772160;  // 160 MiB
constexpr int TEX_SIDE_MAX = 8192;

float text_raster_scale();                            // from G_scale and G_text_maxscale
float text_block_scale(const TextBlock* b, float s);  // s lowered so glyph sizes stay in range
// Paints the block at raster scale s into a new zeroed premultiplied ARGB
// buffer of ceil(w s) x ceil(h s) (malloc'd; free it), or null when the size
// is out of range or memory runs out.
uint32_t* text_paint(const TextBlock* b, float s, int* out_w, int* out_h);
void blend_cov(uint32_t* buffer, int width, int height, int x, int y, const GlyphCov* glyph, uint32_t color,
               const uint32_t* rows, int nrows);
int64_t text_tex_bytes();
TextBlock* text_lru_head();
void text_textures_free_all();
void text_gradient_reset();

// ---------------------------------------------------------------------------
// Layout (layout.cpp)
constexpr int64_t TEXT_RUNS_MAX = 100000;
constexpr int TEXT_GREEDY_ABOVE = 3000;

// Lays out runs and opts into a new block, or null with an exception pending.
TextBlock* text_layout(Vm* vm, PyObj* runs, PyObj* opts);
// Next-line starts chosen for a paragraph of segments (exposed for tests):
// fills starts with the first segment of every line and returns the count.
struct TextSeg {
  int32_t start, end;  // items [start, end)
  float width, space;
};
int text_break_lines(const TextSeg* segs, int nseg, float wrap, float i1, float i2, int32_t* starts);
PyObj* text_links(Vm* vm, const TextBlock* b);
PyObj* g_text(Vm* vm, PyObj* self, int32_t argc, PyObj** argv, PyObj* kwargs);

// A script number as a double clamped to lo..hi, NaN giving nan_value; the
// one way numbers reach integer conversions here.
double text_clampd(double v, double lo, double hi, double nan_value);
int32_t text_int(double v, int32_t lo, int32_t hi, int32_t nan_value);
