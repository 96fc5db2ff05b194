// Text painting: effects, decorations, reveal, gradient and blending on the
// paint buffer; the raster scale; the glyph cache and texture budgets; the
// texture through the renderer under both video drivers.
#include <SDL_image.h>

#include <algorithm>
#include <array>

#include "test_text_util.h"

namespace {

const char* kBlock = "\xE2\x96\x88";  // U+2588, a glyph that covers its whole cell

struct Painted {
  std::vector<uint32_t> px;
  int w = 0, h = 0;
  uint32_t at(int x, int y) const { return px[(size_t)y * w + x]; }
  int alpha(int x, int y) const { return (int)(at(x, y) >> 24); }
  // Bounding box of pixels with alpha; x0 > x1 when there are none.
  struct Box {
    int x0, y0, x1, y1;
  };
  Box box(uint32_t mask = 0xFF000000u, uint32_t want = 0) const {
    Box b{w, h, -1, -1};
    for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++) {
        uint32_t p = at(x, y);
        bool on = want ? (p == want) : (p & mask) != 0;
        if (on) {
          b.x0 = std::min(b.x0, x);
          b.y0 = std::min(b.y0, y);
          b.x1 = std::max(b.x1, x);
          b.y1 = std::max(b.y1, y);
        }
      }
    return b;
  }
};

Painted paint(const TextBlock* b, float s) {
  Painted p;
  uint32_t* buf = text_paint(b, s, &p.w, &p.h);
  EXPECT_NE(buf, nullptr);
  if (buf) p.px.assign(buf, buf + (size_t)p.w * p.h);
  free(buf);
  return p;
}

int iround(double v) { return (int)std::floor(v + 0.5); }

void write_png(const fs::path& path, int w, const std::vector<uint32_t>& rows_rgba) {
  int h = (int)rows_rgba.size();
  SDL_Surface* s = SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_ABGR8888);
  ASSERT_NE(s, nullptr);
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) ((uint32_t*)((uint8_t*)s->pixels + y * s->pitch))[x] = rows_rgba[y];
  fs::create_directories(path.parent_path());
  ASSERT_EQ(IMG_SavePNG(s, path.c_str()), 0);
  SDL_FreeSurface(s);
}

}  // namespace

class Raster : public TextFixture {};

TEST_F(Raster, RasterScaleInQuarterSteps) {
  struct Case {
    float scale, max, want;
  } cases[] = {{1.3f, 3, 1.25f}, {5, 3, 3}, {0.8f, 3, 1}, {1, 3, 1}, {1.9f, 3, 2}, {2.6f, 2, 2},
               {1.12f, 3, 1}, {1.13f, 3, 1.25f}, {2.5f, 1, 1}};
  for (const Case& c : cases) {
    G_scale = c.scale;
    G_text_maxscale = c.max;
    EXPECT_EQ(text_raster_scale(), c.want) << c.scale << " " << c.max;
  }
  // a large title keeps its glyphs at a size an instance can be opened at
  auto big = layout({B.t("T", 400), B.t("t", 30)});
  auto small = layout({B.t("T", 100)});
  EXPECT_EQ(text_block_scale(big.get(), 3), 1.25f);  // 400 x 1.25 = 500
  EXPECT_EQ(text_block_scale(big.get(), 1), 1.0f);
  EXPECT_EQ(text_block_scale(small.get(), 3), 3.0f);
}

// Opaque black pixels along a row or a column from (x, y) in steps of
// (dx, dy), skipping transparent ones first, up to the first that is not.
int black_run(const Painted& P, int x, int y, int dx, int dy) {
  while (x >= 0 && y >= 0 && x < P.w && y < P.h && P.alpha(x, y) == 0) x += dx, y += dy;
  while (x >= 0 && y >= 0 && x < P.w && y < P.h && P.alpha(x, y) < 255) x += dx, y += dy;  // soft edge
  int n = 0;
  while (x >= 0 && y >= 0 && x < P.w && y < P.h && P.at(x, y) == 0xFF000000u) x += dx, y += dy, n++;
  return n;
}

TEST_F(Raster, OutlineAndShadowAtEachScale) {
  // "I" is a plain bar: an opaque middle with a ring of outline around it
  for (float s : {1.0f, 1.25f, 2.0f}) {
    SCOPED_TRACE(s);
    auto plain = layout({B.t("I", 40)});
    Opts oo;
    oo.effects = B.T({B.T({B.F(2), B.rgba(0, 0, 0), B.F(0), B.F(0)})});
    auto outlined = layout({B.t("I", 40)}, oo);
    Opts os;
    os.effects = B.T({B.T({B.F(0), B.rgba(255, 0, 0), B.F(3), B.F(3)})});
    auto shadowed = layout({B.t("I", 40)}, os);
    Painted A = paint(plain.get(), s), O = paint(outlined.get(), s), S = paint(shadowed.get(), s);
    auto a = A.box(), o = O.box(), sh = S.box();
    ASSERT_LE(a.x0, a.x1);
    auto mid = [](Painted::Box b) { return std::make_pair((b.x0 + b.x1) / 2, (b.y0 + b.y1) / 2); };
    EXPECT_EQ(A.at(mid(a).first, mid(a).second), 0xFFFFFFFFu);
    // outline: o = round(2 s) pixels more on every side, opaque black there
    int ow = iround(2 * s);
    EXPECT_NEAR((o.x1 - o.x0) - (a.x1 - a.x0), 2 * ow, 2);
    EXPECT_NEAR((o.y1 - o.y0) - (a.y1 - a.y0), 2 * ow, 2);
    auto om = mid(o);
    EXPECT_EQ(O.at(om.first, om.second), 0xFFFFFFFFu);
    for (auto [x, y, dx, dy] : {std::array<int, 4>{0, om.second, 1, 0}, {O.w - 1, om.second, -1, 0},
                                {om.first, 0, 0, 1}, {om.first, O.h - 1, 0, -1}})
      EXPECT_NEAR(black_run(O, x, y, dx, dy), ow, 1) << x << "," << y;
    EXPECT_EQ(black_run(A, 0, mid(a).second, 1, 0), 0);
    // shadow: the same box pushed down and right by round(3 s), red where
    // the text does not cover it
    int d = iround(3 * s);
    EXPECT_EQ(sh.x0, a.x0);
    EXPECT_EQ(sh.y0, a.y0);
    EXPECT_NEAR(sh.x1 - a.x1, d, 1);
    EXPECT_NEAR(sh.y1 - a.y1, d, 1);
    EXPECT_EQ(S.at(sh.x1 - 1, sh.y1 - 1), 0xFFFF0000u);
    EXPECT_EQ(S.at(mid(sh).first - d / 2, mid(sh).second), 0xFFFFFFFFu);
    // the block reserves the room: nothing is cut at the edges
    EXPECT_GT(o.x0, 0);
    EXPECT_GT(o.y0, 0);
    EXPECT_LT(o.x1, O.w - 1);
    EXPECT_LT(sh.x1, S.w);
    EXPECT_LT(sh.y1, S.h);
  }
}

TEST_F(Raster, UnderlineAndStrikethroughRectangles) {
  // spaces have no bitmap, so only the decorations are painted
  for (float s : {1.0f, 1.25f, 2.0f}) {
    SCOPED_TRACE(s);
    Opts o;
    o.minw = 300;  // trailing spaces have no width of their own
    auto b = layout({B.t("   ", 28, TS_UNDERLINE, -1, 0, nullptr, B.rgba(0, 255, 0)), B.t("  ", 28, TS_STRIKE)}, o);
    Painted P = paint(b.get(), s);
    double S = 28 * s;
    int t = std::max(1, (int)std::floor(S / 14 + 0.5));
    double base = b->lines[0].baseline * s;
    int u_top = (int)std::trunc(base + 0.12 * S), s_top = (int)std::trunc(base - 0.28 * S);
    int u_end = (int)std::floor(b->glyphs[2].x * s) + (int)std::ceil(b->glyphs[2].advance * s);
    int s_left = (int)std::floor(b->glyphs[3].x * s);
    int s_end = (int)std::floor(b->glyphs[4].x * s) + (int)std::ceil(b->glyphs[4].advance * s);
    auto u = P.box(0, 0xFF00FF00u), k = P.box(0, 0xFFFFFFFFu);
    EXPECT_EQ(u.x0, 0);
    EXPECT_EQ(u.x1, std::min(u_end, P.w) - 1);
    EXPECT_EQ(u.y0, u_top);
    EXPECT_EQ(u.y1, u_top + t - 1);
    EXPECT_EQ(k.x0, s_left);
    EXPECT_EQ(k.x1, std::min(s_end, P.w) - 1);
    EXPECT_EQ(k.y0, s_top);
    EXPECT_EQ(k.y1, s_top + t - 1);
    // and nothing else
    auto all = P.box();
    EXPECT_EQ(all.y0, std::min(u.y0, k.y0));
    EXPECT_EQ(all.y1, std::max(u.y1, k.y1));
  }
}

TEST_F(Raster, RevealLimitsGlyphsAndTheirUnderlines) {
  std::string text;
  for (int i = 0; i < 9; i++) text += kBlock;
  Opts all, five;
  five.reveal = B.I(5);
  auto full = layout({B.t(text, 30, TS_UNDERLINE)}, all);
  auto part = layout({B.t(text, 30, TS_UNDERLINE)}, five);
  EXPECT_EQ(part->w, full->w);  // the size is that of the whole text
  EXPECT_EQ(part->h, full->h);
  for (float s : {1.0f, 2.0f}) {
    Painted F = paint(full.get(), s), P = paint(part.get(), s);
    int cut = (int)std::floor(part->glyphs[5].x * s + 0.5);  // pen of the sixth glyph
    auto pb = P.box();
    EXPECT_LE(pb.x1, cut + 1) << s;  // a glyph may overhang its pen by a pixel
    EXPECT_GT(F.box().x1, cut + 4 * s) << s;
    // the first five are painted exactly as in the full text
    for (int y = 0; y < P.h; y++)
      for (int x = 0; x < cut - 2; x++) ASSERT_EQ(P.at(x, y), F.at(x, y)) << x << "," << y;
  }
  // reveal 0 paints nothing at all
  Opts none;
  none.reveal = B.I(0);
  auto z = layout({B.t(text, 30, TS_UNDERLINE)}, none);
  Painted Z = paint(z.get(), 1);
  EXPECT_GT(Z.box().x0, Z.box().x1);
}

TEST_F(Raster, VerticalGradient) {
  write_png(dir / "game/grad/rb.png", 3, {0xFF0000FFu, 0xFFFF0000u});  // red row, blue row (R,G,B,A bytes)
  std::vector<uint32_t> tall(8192, 0xFF0000FFu);
  write_png(dir / "game/grad/tall.png", 1, tall);
  struct Case {
    std::string path;
    bool gradient;
  } cases[] = {{"grad/rb.png", true}, {"grad/tall.png", false}, {"grad/missing.png", false},
               {"../game/grad/rb.png", false}};
  for (const Case& c : cases) {
    for (float s : {1.0f, 2.0f}) {
      SCOPED_TRACE(c.path + " " + std::to_string(s));
      Opts o;
      o.fill = B.T({B.S(c.path), B.F(20)});
      o.effects = B.T({B.T({B.F(3), B.rgba(0, 255, 0), B.F(0), B.F(0)})});
      auto b = layout({B.t(kBlock, 40, 0, -1, 0, nullptr, B.rgba(255, 255, 255))}, o);
      Painted P = paint(b.get(), s);
      auto box = P.box(0, 0);
      int x = (box.x0 + box.x1) / 2;
      int base = (int)std::floor((b->pad_y + b->lines[0].baseline) * s);
      uint32_t above = P.at(x, base - 4), below = P.at(x, base + 3);
      if (c.gradient) {
        EXPECT_EQ(above, 0xFFFF0000u);  // premultiplied ARGB red
        EXPECT_EQ(below, 0xFF0000FFu);
      } else {
        EXPECT_EQ(above, 0xFFFFFFFFu);
        EXPECT_EQ(below, 0xFFFFFFFFu);
      }
      // the outline is never tinted
      EXPECT_EQ(std::count(P.px.begin(), P.px.end(), 0xFF00FF00u) > 0, true);
    }
  }
}

TEST_F(Raster, BlendIsSourceOverIntoPremultipliedPixels) {
  uint8_t cov[4] = {255, 128, 0, 64};
  GlyphCov g{0, 'x', cov, 4, 1, 0, 0, 1};
  struct Case {
    uint32_t dest, color;
    uint32_t want[4];
  } cases[] = {
      // opaque white on nothing; half coverage rounds 0.50196 x 255 up
      {0x00000000u, 0xFFFFFFFFu, {0xFFFFFFFFu, 0x80808080u, 0x00000000u, 0x40404040u}},
      // half-transparent red (packed r in the low byte) over opaque blue
      {0xFF0000FFu, 0x800000FFu, {0xFF80007Fu, 0xFF4000BFu, 0xFF0000FFu, 0xFF2000DFu}},
  };
  for (const Case& c : cases) {
    uint32_t buf[4] = {c.dest, c.dest, c.dest, c.dest};
    blend_cov(buf, 4, 1, 0, 0, &g, c.color, nullptr, 0);
    for (int i = 0; i < 4; i++) EXPECT_EQ(buf[i], c.want[i]) << std::hex << c.color << " " << i;
  }
  // clipped on every side
  uint32_t buf[4] = {0, 0, 0, 0};
  for (int x : {-3, 3, -100, 100}) blend_cov(buf, 4, 1, x, 0, &g, 0xFFFFFFFFu, nullptr, 0);
  blend_cov(buf, 4, 1, 0, 1, &g, 0xFFFFFFFFu, nullptr, 0);
  blend_cov(buf, 4, 1, 0, -1, &g, 0xFFFFFFFFu, nullptr, 0);
  EXPECT_EQ(buf[0], 0x40404040u);  // from x = -3: the fourth column lands on 0
  EXPECT_EQ(buf[3], 0xFFFFFFFFu);  // from x = 3
}

TEST_F(Raster, DecorationsAreClippedToTheBuffer) {
  // an underlined trailing space at the right edge, strikethrough with
  // negative spacing pulling glyphs left of the block, an underline below a
  // small descent at a tiny size
  std::vector<std::pair<std::vector<PyObj*>, Opts>> cases;
  Opts right;
  right.align = 1;
  right.minw = 50;
  cases.push_back({{B.t("ab   ", 22, TS_UNDERLINE | TS_STRIKE)}, right});
  cases.push_back({{B.t("abcdef", 22, TS_UNDERLINE | TS_STRIKE, -1, -30)}, Opts()});
  cases.push_back({{B.t("x", 1, TS_UNDERLINE)}, Opts()});
  cases.push_back({{B.t("__", 3, TS_UNDERLINE, -1, 40)}, Opts()});
  for (auto& c : cases)
    for (float s : {1.0f, 1.25f, 3.0f}) {
      auto b = layout(c.first, c.second);
      ASSERT_TRUE(b);
      int w = 0, h = 0;
      uint32_t* buf = text_paint(b.get(), s, &w, &h);
      if (buf) {
        EXPECT_EQ(w, (int)std::ceil(b->w * s));
        EXPECT_EQ(h, (int)std::ceil(b->h * s));
      }
      free(buf);
    }
  // the right-aligned trailing underline runs up to the last column
  auto b = layout(cases[0].first, cases[0].second);
  Painted P = paint(b.get(), 1);
  EXPECT_EQ(P.box().x1, P.w - 1);
}

TEST_F(Raster, GlyphCacheReusesAndStaysUnderItsBudget) {
  auto b = layout({B.t("Hello, cached world", 30)});
  paint(b.get(), 1);
  GlyphCacheStats first = glyph_cache_stats();
  Painted again = paint(b.get(), 1);
  GlyphCacheStats second = glyph_cache_stats();
  EXPECT_EQ(second.misses, first.misses);
  EXPECT_GT(second.hits, first.hits);
  EXPECT_GT(first.bytes, 0);
  // large glyphs at many outlines push the cache past 48 MiB: it is cleared
  // and never holds much more than its budget
  int font = font_fallback();
  int64_t peak = 0;
  for (int outline = 0; outline < 40 && glyph_cache_stats().clears == 0; outline++) {
    int inst = font_inst(font, 512, 0, outline);
    ASSERT_GE(inst, 0);
    for (int cp = 'A'; cp <= 'Z'; cp++) {
      const GlyphCov* g = glyph_get(inst, cp);
      ASSERT_NE(g, nullptr);
      peak = std::max(peak, glyph_cache_stats().bytes);
    }
  }
  GlyphCacheStats st = glyph_cache_stats();
  EXPECT_EQ(st.clears, 1);
  EXPECT_LE(peak, GC_BYTES_MAX + 4 * 1024 * 1024);  // at most one glyph over
  // and painting still works after a clear
  Painted after = paint(b.get(), 1);
  EXPECT_EQ(after.px, again.px);
}

// ---------------------------------------------------------------------------
// Textures, under both video drivers

class TextTexture : public HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    if (HasFatalFailure()) return;
    copy_font("DejaVuSans.ttf", fs::path(root) / "common/DejaVuSans.ttf");
    B.vm = vm;
    G_text_maxscale = 3.0f;
  }
  BlockPtr layout(std::vector<PyObj*> runs, const Opts& o = Opts()) {
    return BlockPtr(text_layout(vm, B.T(runs), make_opts(B, o)));
  }
  TextBuild B{nullptr};
};

TEST_P(TextTexture, PaintedOncePerScaleAndReused) {
  auto b = layout({B.t("Scaled text", 24)});
  ASSERT_TRUE(b);
  G_scale = 1.0f;
  float sx = 0, sy = 0;
  SDL_Texture* t1 = gfxtext_texture(b.get(), &sx, &sy);
  ASSERT_NE(t1, nullptr);
  EXPECT_EQ(sx, 1.0f);
  EXPECT_EQ(sy, 1.0f);
  EXPECT_EQ(gfxtext_texture(b.get(), &sx, &sy), t1);
  EXPECT_EQ(text_tex_bytes(), (int64_t)std::ceil(b->w) * (int64_t)std::ceil(b->h) * 4);
  G_scale = 1.3f;
  SDL_Texture* t2 = gfxtext_texture(b.get(), &sx, &sy);
  ASSERT_NE(t2, nullptr);
  EXPECT_EQ(sx, 1.25f);
  EXPECT_EQ(b->tex_scale, 1.25f);
  int w = 0, h = 0;
  SDL_QueryTexture(t2, nullptr, nullptr, &w, &h);
  EXPECT_EQ(w, (int)std::ceil(b->w * 1.25f));
  EXPECT_EQ(h, (int)std::ceil(b->h * 1.25f));
  EXPECT_EQ(text_tex_bytes(), (int64_t)w * h * 4);
  EXPECT_EQ(gfxtext_texture(b.get(), &sx, &sy), t2);
  gfxtext_drop_textures(b.get());
  EXPECT_EQ(b->tex, nullptr);
  EXPECT_EQ(text_tex_bytes(), 0);
  EXPECT_EQ(text_lru_head(), nullptr);
  G_scale = 1.0f;
}

TEST_P(TextTexture, LargeTitlesLowerTheirRasterScale) {
  // 400 px at scale 3 would need 1200 px glyphs; the block is painted at
  // 1.25 instead, its glyphs as large as its pen positions say
  auto b = layout({B.t("Wide", 400)});
  ASSERT_TRUE(b);
  G_scale = 3.0f;
  float sx = 0, sy = 0;
  SDL_Texture* t = gfxtext_texture(b.get(), &sx, &sy);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(sx, 1.25f);
  EXPECT_EQ(sy, 1.25f);
  int w = 0, h = 0;
  uint32_t* buf = text_paint(b.get(), sx, &w, &h);
  ASSERT_NE(buf, nullptr);
  // the ink spans the laid-out advances, scaled (within the side bearings)
  int x1 = -1;
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++)
      if (buf[(size_t)y * w + x] >> 24) x1 = std::max(x1, x);
  free(buf);
  EXPECT_NEAR(x1, b->lines[0].width * 1.25, 0.05 * b->lines[0].width * 1.25);
  G_scale = 1.0f;
}

TEST_P(TextTexture, FailureIsRememberedPerScale) {
  // 5000 pixels wide: paints at scale 1, too wide at 2
  auto b = layout({B.sp(5000), B.t("x")});
  ASSERT_TRUE(b);
  float sx, sy;
  G_scale = 2.0f;
  EXPECT_EQ(gfxtext_texture(b.get(), &sx, &sy), nullptr);
  EXPECT_EQ(b->fail_scale, 2.0f);
  EXPECT_EQ(gfxtext_texture(b.get(), &sx, &sy), nullptr);
  G_scale = 1.0f;
  EXPECT_NE(gfxtext_texture(b.get(), &sx, &sy), nullptr);
  EXPECT_EQ(gfxtext_texture(nullptr, &sx, &sy), nullptr);
}

TEST_P(TextTexture, BudgetEvictsTheLeastRecentlyDrawn) {
  // 8192 x 1600 pixels, 50 MiB each: three fit under 160 MiB, a fourth
  // pushes out the one drawn longest ago
  G_scale = 1.0f;
  std::vector<BlockPtr> blocks;
  for (int i = 0; i < 4; i++) {
    Opts o;
    blocks.push_back(layout({B.sp(8190), B.vsp(1570), B.t("x")}, o));
    ASSERT_TRUE(blocks.back());
  }
  float sx, sy;
  for (int i = 0; i < 3; i++) ASSERT_NE(gfxtext_texture(blocks[i].get(), &sx, &sy), nullptr) << i;
  ASSERT_NE(gfxtext_texture(blocks[0].get(), &sx, &sy), nullptr);  // 0 drawn again: 1 is the oldest
  ASSERT_NE(gfxtext_texture(blocks[3].get(), &sx, &sy), nullptr);
  EXPECT_LE(text_tex_bytes(), TX_BYTES_MAX);
  EXPECT_NE(blocks[0]->tex, nullptr);
  EXPECT_EQ(blocks[1]->tex, nullptr);
  EXPECT_NE(blocks[2]->tex, nullptr);
  EXPECT_NE(blocks[3]->tex, nullptr);
  EXPECT_EQ(text_lru_head(), blocks[3].get());
  blocks.clear();
  EXPECT_EQ(text_tex_bytes(), 0);
}

TEST_P(TextTexture, TextureDrawsThePaintedPixels) {
  // The texture copied onto a black target matches the paint buffer
  // composited over black.
  for (float scale : {1.0f, 1.25f, 2.0f}) {
    SCOPED_TRACE(scale);
    G_scale = scale;
    Opts o;
    o.effects = B.T({B.T({B.F(2), B.rgba(0, 0, 200), B.F(0), B.F(0)}), B.T({B.F(0), B.rgba(0, 0, 0, 128), B.F(3), B.F(3)})});
    auto b = layout({B.t("Ag", 30, TS_UNDERLINE, -1, 0, nullptr, B.rgba(250, 200, 40))}, o);
    float sx, sy;
    SDL_Texture* t = gfxtext_texture(b.get(), &sx, &sy);
    ASSERT_NE(t, nullptr);
    int w = 0, h = 0;
    uint32_t* buf = text_paint(b.get(), sx, &w, &h);
    ASSERT_NE(buf, nullptr);
    SDL_Texture* target = SDL_CreateTexture(G_ren, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_TARGET, w, h);
    ASSERT_NE(target, nullptr);
    SDL_SetRenderTarget(G_ren, target);
    SDL_RenderSetLogicalSize(G_ren, 0, 0);
    SDL_SetRenderDrawColor(G_ren, 0, 0, 0, 255);
    SDL_RenderClear(G_ren);
    SDL_Rect r{0, 0, w, h};
    SDL_RenderCopy(G_ren, t, &r, &r);
    std::vector<uint32_t> got((size_t)w * h);
    ASSERT_EQ(SDL_RenderReadPixels(G_ren, nullptr, SDL_PIXELFORMAT_ARGB8888, got.data(), w * 4), 0);
    SDL_SetRenderTarget(G_ren, nullptr);
    SDL_RenderSetLogicalSize(G_ren, GFX_LOGICAL_W, GFX_LOGICAL_H);
    SDL_DestroyTexture(target);
    // premultiplied blending is exact; the straight-alpha fallback of the
    // software renderer rounds twice
    int tol = G_premul ? 0 : 2;
    int worst = 0, lit = 0;
    for (size_t i = 0; i < got.size(); i++) {
      uint32_t p = buf[i];  // premultiplied over black: the colour channels as they are
      for (int sh : {0, 8, 16}) {
        int want = (int)((p >> sh) & 255), have = (int)((got[i] >> sh) & 255);
        worst = std::max(worst, std::abs(want - have));
      }
      if (p & 0x00FFFFFFu) lit++;
    }
    EXPECT_LE(worst, tol);
    EXPECT_GT(lit, 100);
    free(buf);
  }
  G_scale = 1.0f;
}

TEST_P(TextTexture, DrawnThroughTheFrame) {
  // A text entity drawn by a "text" command at scale 1 shows the painted
  // pixels composited over the black frame, at its destination.
  G_scale = 1.0f;
  Opts o;
  o.effects = B.T({B.T({B.F(2), B.rgba(0, 0, 200), B.F(0), B.F(0)}), B.T({B.F(0), B.rgba(90, 0, 0, 128), B.F(3), B.F(3)})});
  o.reveal = B.I(4);
  PyObj* argv[2] = {B.T({B.t("Kerned AV text", 30, TS_UNDERLINE | TS_STRIKE, -1, 0, nullptr, B.rgba(250, 200, 40))}),
                    make_opts(B, o)};
  PyObj* r = g_text(vm, nullptr, 2, argv, nullptr);
  ASSERT_NE(r, nullptr) << host_exc_message(vm);
  int64_t h = AS_INT(AS_TUPLE(r)->items[0])->v;
  int w = (int)AS_INT(AS_TUPLE(r)->items[1])->v, hh = (int)AS_INT(AS_TUPLE(r)->items[2])->v;
  const int X = 200, Y = 100;
  PyObj* cmd = B.T({B.S("text"), B.I(h), B.I(0), B.I(0), B.I(w), B.I(hh), B.F(X + w / 2.0), B.F(Y + hh / 2.0),
                    B.I(w), B.I(hh), B.I(0), B.I(1), py_None, py_None});
  PyObj* fargv[1] = {B.T({cmd})};
  ASSERT_NE(g_frame(vm, nullptr, 1, fargv, nullptr), nullptr) << host_exc_message(vm);
  uint32_t* shot = readback();
  ASSERT_NE(shot, nullptr);
  int pw = 0, ph = 0;
  uint32_t* buf = text_paint(gfx_ent(h)->text, 1.0f, &pw, &ph);
  ASSERT_NE(buf, nullptr);
  ASSERT_EQ(pw, w);
  ASSERT_EQ(ph, hh);
  int tol = G_premul ? 0 : 2, worst = 0, lit = 0;
  for (int y = 0; y < ph; y++)
    for (int x = 0; x < pw; x++) {
      uint32_t want = buf[(size_t)y * pw + x], got = shot[(size_t)(Y + y) * 1280 + X + x];
      for (int sh : {0, 8, 16}) worst = std::max(worst, std::abs((int)((want >> sh) & 255) - (int)((got >> sh) & 255)));
      if (want & 0x00FFFFFFu) lit++;
    }
  EXPECT_LE(worst, tol);
  EXPECT_GT(lit, 200);
  // nothing outside the destination
  for (int y = 0; y < 720; y += 7)
    for (int x = 0; x < 1280; x += 7)
      if (x < X || x >= X + w || y < Y || y >= Y + hh) {
        ASSERT_EQ(shot[(size_t)y * 1280 + x] & 0x00FFFFFFu, 0u);
      }
  free(buf);
  free(shot);
}

TEST_P(TextTexture, TextMakesATextEntity) {
  PyObj* argv[2] = {B.T({B.t("Link", 22, 0, 4)}), make_opts(B, Opts())};
  PyObj* r = g_text(vm, nullptr, 2, argv, nullptr);
  ASSERT_NE(r, nullptr) << host_exc_message(vm);
  ASSERT_EQ(AS_TUPLE(r)->len, 4u);
  int64_t h = AS_INT(AS_TUPLE(r)->items[0])->v;
  ImageEntity* e = gfx_ent(h);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->kind, ENT_TEXT);
  ASSERT_NE(e->text, nullptr);
  EXPECT_EQ(AS_INT(AS_TUPLE(r)->items[1])->v, e->w);
  EXPECT_EQ(AS_INT(AS_TUPLE(r)->items[2])->v, e->h);
  EXPECT_EQ(e->w, (int)e->text->w);
  EXPECT_EQ(AS_TUPLE(AS_TUPLE(r)->items[3])->len, 1u);
  // registered in _gfx
  PyObj* mod = dict_gets(vm, vm->modules, "_gfx");
  ASSERT_NE(mod, nullptr);
  PyObj* fn = dict_gets(vm, AS_MODULE(mod)->dict, "text");
  ASSERT_NE(fn, nullptr);
  EXPECT_EQ(AS_BUILTIN(fn)->fn, g_text);
  // freed with the entity
  PyObj* fargv[1] = {AS_TUPLE(r)->items[0]};
  g_free_text(vm, nullptr, 1, fargv, nullptr);
  EXPECT_EQ(gfx_ent(h), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Drivers, TextTexture, ::testing::Values("offscreen", "dummy"));
