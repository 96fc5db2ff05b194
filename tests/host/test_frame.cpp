// Draw-list conversion, drawing (fills, images, clips, rotation, mirroring,
// tint, opacity, the additive pass), frame pacing and statistics.
#include <SDL_image.h>

#include <cmath>
#include <functional>
#include <vector>

#include "host/gfx/gfx_core.h"
#include "host_test_util.h"

namespace {

// Tests build draw commands as tuples, turn them into a DrawList with parse_cmds, draw that with
// draw_list into an offscreen texture and check single pixels read back from it. The helpers img()
// and fill() give well-formed tuples; malformed ones are written out by hand. Other tests go
// through g_frame and watch the state it leaves between calls: the last list, the frame counters
// and the time of the last present. Expected colours depend on whether the renderer is accelerated
// and whether it blends premultiplied alpha.
class Frames : public HostTest {
 protected:
  PyObj* T(std::initializer_list<PyObj*> items) {
    std::vector<PyObj*> v(items);
    return py_tuple(vm, v.size(), v.data());
  }
  PyObj* L(std::vector<PyObj*> items) { return py_list(vm, items.size(), items.data()); }
  PyObj* N() { return py_None; }
  // Builds the full 14-item form: name, handle, source rectangle, destination centre and size,
  // angle, opacity, tint and additive colour. The destination is given by its centre, so a corner
  // lies half the size away. The last two stay in the tuple as None when unused, because a 13-item
  // image command is skipped.
  PyObj* img(int64_t h, double sx, double sy, double sw, double sh, double cx, double cy, double w, double hh,
             double angle, double opacity, PyObj* tint = py_None, PyObj* add = py_None) {
    return T({S("img"), I(h), F(sx), F(sy), F(sw), F(sh), F(cx), F(cy), F(w), F(hh), F(angle), F(opacity), tint,
              add});
  }
  // The 9-item form, again placed by its centre. The closing None has to be there, since a fill
  // with 8 items is skipped.
  PyObj* fill(double cx, double cy, double w, double h, double angle, double opacity, int r, int g, int b, int a) {
    return T({S("fill"), F(cx), F(cy), F(w), F(h), F(angle), F(opacity), T({I(r), I(g), I(b), I(a)}), N()});
  }
  // Converts and draws a list into a 1280 x 720 target cleared to black and
  // reads it back as ARGB.
  std::vector<uint32_t> render(PyObj* list) {
    // Must start zeroed, because parse_cmds also accepts a list that already holds commands and
    // reuses it.
    DrawList dl{};
    EXPECT_EQ(parse_cmds(vm, list, &dl), 1) << host_exc_message(vm);
    std::vector<uint32_t> px(1280 * 720);
    SDL_Texture* t = SDL_CreateTexture(G_ren, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_TARGET, 1280, 720);
    EXPECT_NE(t, nullptr);
    SDL_SetRenderTarget(G_ren, t);
    // A new target texture has undefined contents, so it is cleared before anything is drawn.
    SDL_SetRenderDrawColor(G_ren, 0, 0, 0, 255);
    SDL_RenderClear(G_ren);
    draw_list(&dl);
    // The read has to happen while the texture is still the render target; after the switch back
    // it would read the window's pixels.
    SDL_RenderReadPixels(G_ren, nullptr, SDL_PIXELFORMAT_ARGB8888, px.data(), 1280 * 4);
    SDL_SetRenderTarget(G_ren, nullptr);
    SDL_DestroyTexture(t);
    free(dl.cmds);
    return px;
  }
  // Writes a generated picture into the game directory and loads it by its relative name. Returns
  // the handle, or 0 if loading failed, which is why callers check for a value above 0.
  int64_t load_png(const std::string& rel, int w, int h, const std::function<uint32_t(int, int)>& f) {
    SDL_Surface* s = SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_ARGB8888);
    // Rows are found through the pitch in bytes, because a surface may pad its rows beyond w
    // pixels.
    for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++) ((uint32_t*)((uint8_t*)s->pixels + y * s->pitch))[x] = f(x, y);
    std::string p = root + "game/" + rel;
    IMG_SavePNG(s, p.c_str());
    SDL_FreeSurface(s);
    PyObj* r = call(g_load_image, {S(rel.c_str())});
    EXPECT_NE(r, nullptr) << host_exc_message(vm);
    return r ? AS_INT(AS_TUPLE(r)->items[0])->v : 0;
  }
  // Exact under the software renderer, within 2 under GL.
  void expect_rgb(const std::vector<uint32_t>& px, int x, int y, int r, int g, int b) {
    uint32_t p = px[(size_t)y * 1280 + x];
    int tol = accelerated() ? 2 : 0;
    EXPECT_NEAR((int)((p >> 16) & 255), r, tol) << "red at " << x << "," << y;
    EXPECT_NEAR((int)((p >> 8) & 255), g, tol) << "green at " << x << "," << y;
    EXPECT_NEAR((int)(p & 255), b, tol) << "blue at " << x << "," << y;
  }
};

TEST_P(Frames, ConversionSkipsMalformedCommands) {
  const double nan = std::nan("");
  PyObj* tint = T({F(1), F(0.5), F(0), F(1)});
  // The additive colour mixes a float, an int and a bool on purpose; they are read as 0.25, 0 and
  // 1.
  PyObj* good_img = img(5, 0, 0, 10, 10, 1, 2, 3, 4, 45, 1, tint, L({F(0.25), I(0), py_True}));
  // Of these 19 entries five survive, in their original order: the first image, the complete fill,
  // the four-number clip, the unclip and the text. A bad entry is dropped on its own and does not
  // fail the conversion.
  std::vector<PyObj*> cmds = {
      good_img,
      T({S("img"), I(5), F(0), F(0), F(10), F(10), F(1), F(2), F(3), F(4), F(0), F(1), N()}),  // 13 items
      img(5, 0, 0, 10, 10, 1, 2, 3, 4, 0, nan),                                               // NaN opacity
      T({S("img"), F(5), F(0), F(0), F(10), F(10), F(1), F(2), F(3), F(4), F(0), F(1), N(), N()}),  // float handle
      T({S("img"), I(5), S("0"), F(0), F(10), F(10), F(1), F(2), F(3), F(4), F(0), F(1), N(), N()}),
      T({S("blit"), I(1), I(2), I(3), I(4)}),
      T({I(1), S("fill")}),
      T({}),
      L({S("unclip")}),  // a list is not a command
      S("unclip"),
      T({S("fill"), F(0), F(0), F(1), F(1), F(0), F(1), T({I(1), I(2), I(3)}), N()}),  // 3-part colour
      T({S("fill"), F(0), F(0), F(1), F(1), F(0), F(1), N(), N()}),
      T({S("fill"), F(0), F(0), F(1), F(1), F(0), F(nan), T({I(1), I(2), I(3), I(4)}), N()}),
      T({S("fill"), F(0), F(0), F(1), F(1), F(0), F(1), T({I(1), I(2), I(3), I(4)})}),  // 8 items
      fill(10, 20, 30, 40, 0, 0.5, 255, 0, 0, 255),
      T({S("clip"), F(1), F(2), F(3)}),
      T({S("clip"), F(1.5), I(2), py_True, F(nan), S("extra")}),
      T({S("unclip"), S("ignored")}),
      T({S("text"), py_True, F(0), F(0), F(10), F(10), F(1), F(2), F(3), F(4), F(0), F(0.5), S("no tint"),
         T({F(1), F(1)})}),
  };
  DrawList dl{};
  ASSERT_EQ(parse_cmds(vm, L(cmds), &dl), 1);
  ASSERT_EQ(dl.len, 5);
  const DrawCmd& a = dl.cmds[0];
  EXPECT_EQ(a.kind, 0);
  EXPECT_EQ(a.handle, 5);
  EXPECT_EQ(a.has_tint, 1);
  EXPECT_EQ(a.tint[1], 0.5f);
  EXPECT_EQ(a.has_add, 1);
  EXPECT_EQ(a.add[0], 0.25f);
  EXPECT_EQ(a.add[2], 1.0f);
  EXPECT_EQ(a.angle, 45.0f);
  EXPECT_EQ(a.dst[3], 4.0f);
  // The kinds seen here are 0 for img, 1 for text, 2 for fill, 3 for clip and 4 for unclip.
  EXPECT_EQ(dl.cmds[1].kind, 2);
  EXPECT_EQ(dl.cmds[1].color[0], 255.0f);
  EXPECT_EQ(dl.cmds[1].alpha, 0.5f);
  EXPECT_EQ(dl.cmds[2].kind, 3);
  EXPECT_EQ(dl.cmds[2].dst[0], 1.5f);
  // NaN is refused only as an opacity; in geometry it passes through conversion and is dealt with
  // when drawing.
  EXPECT_TRUE(std::isnan(dl.cmds[2].dst[3]));
  EXPECT_EQ(dl.cmds[3].kind, 4);
  EXPECT_EQ(dl.cmds[4].kind, 1);
  // True is accepted as the integer handle 1, although a float handle is refused.
  EXPECT_EQ(dl.cmds[4].handle, 1);
  // A malformed tint or additive colour is merely ignored and the command stays, whereas a fill
  // with a malformed colour is dropped whole.
  EXPECT_EQ(dl.cmds[4].has_tint, 0);
  EXPECT_EQ(dl.cmds[4].has_add, 0);
  EXPECT_EQ(dl.cmds[4].tint[0], 0.0f);

  // a tuple list works too; numbers beyond float range become infinities
  ASSERT_EQ(parse_cmds(vm, T({fill(1e300, 0, 1, 1, 0, 1, 1, 1, 1, 1)}), &dl), 1);
  ASSERT_EQ(dl.len, 1);
  EXPECT_TRUE(std::isinf(dl.cmds[0].dst[0]));
  free(dl.cmds);
}

TEST_P(Frames, FrameArgumentErrorsKeepThePreviousList) {
  ASSERT_EQ(call(g_frame, {L({fill(640, 360, 1280, 720, 0, 1, 255, 0, 0, 255)})}), py_None);
  ASSERT_EQ(LAST.len, 1);
  uint64_t frames = G_frame, counted = FT_n;
  // One entry more than the limit of 200000; every element points at the same tuple.
  std::vector<PyObj*> many(200001, T({S("unclip")}));
  EXPECT_EQ(call(g_frame, {L(many)}), nullptr);
  EXPECT_EQ(host_exc_class(vm), exc_ValueError);
  EXPECT_EQ(host_exc_message(vm), "too many draw commands");
  vm->exc = nullptr;
  EXPECT_EQ(call(g_frame, {S("x")}), nullptr);
  EXPECT_EQ(host_exc_class(vm), exc_TypeError);
  EXPECT_EQ(host_exc_message(vm), "frame: list expected");
  vm->exc = nullptr;
  EXPECT_EQ(call(g_frame, {}), nullptr);
  EXPECT_EQ(host_exc_message(vm), "frame(cmds)");
  vm->exc = nullptr;
  // After three failed calls the stored list still holds the red fill and neither counter has
  // moved, so arguments must be checked before any of this state is touched.
  EXPECT_EQ(LAST.len, 1);
  EXPECT_EQ(LAST.cmds[0].kind, 2);
  EXPECT_EQ(G_frame, frames);
  EXPECT_EQ(FT_n, counted);
  // exactly the limit is accepted
  many.pop_back();
  EXPECT_EQ(call(g_frame, {L(many)}), py_None);
  EXPECT_EQ(LAST.len, 200000);
  EXPECT_EQ(G_frame, frames + 1);
}

TEST_P(Frames, FillsAndOpacity) {
  auto px = render(L({fill(640, 360, 1280, 720, 0, 1, 255, 0, 0, 255)}));
  expect_rgb(px, 0, 0, 255, 0, 0);
  expect_rgb(px, 1279, 719, 255, 0, 0);
  px = render(L({fill(640, 360, 1280, 720, 0, 0.5, 255, 0, 0, 255), fill(100, 100, 20, 20, 0, 1, 0, 255, 0, 128)}));
  // 255 x 0.5 is 127.5, which rounds to 128.
  expect_rgb(px, 500, 500, 128, 0, 0);
  // The green has alpha 128, so 127/255 of the red 128 remains, about 63.75; the two blending
  // modes round this differently.
  expect_rgb(px, 100, 100, G_premul ? 64 : 63, 128, 0);  // half green over the half red
  // colour alpha 0 or opacity 0 draws nothing; opacity above 1 counts as 1
  px = render(L({fill(640, 360, 1280, 720, 0, 0, 255, 255, 255, 255), fill(640, 360, 1280, 720, 0, 1, 9, 9, 9, 0),
                 fill(10, 10, 4, 4, 0, 7, 0, 0, 300, 255)}));
  expect_rgb(px, 640, 360, 0, 0, 0);
  // The blue of 300 is limited to 255, and the opacity of 7 acts as 1.
  expect_rgb(px, 10, 10, 0, 0, 255);
}

TEST_P(Frames, ClipsAtFractionalEdgesAndEmptyClipsHide) {
  // The clip starts at pixel 10 and is 101 wide, so 110 is the last pixel inside and 111 the first
  // outside, in both directions.
  auto px = render(L({T({S("clip"), F(10.5), F(10.5), F(100), F(100)}), fill(640, 360, 1280, 720, 0, 1, 255, 255, 255, 255)}));
  expect_rgb(px, 10, 10, 255, 255, 255);   // left = floor(10.5)
  expect_rgb(px, 110, 110, 255, 255, 255); // width = ceil(110.5) - 10 = 101
  expect_rgb(px, 9, 50, 0, 0, 0);
  expect_rgb(px, 50, 9, 0, 0, 0);
  expect_rgb(px, 111, 50, 0, 0, 0);
  expect_rgb(px, 50, 111, 0, 0, 0);
  // negative, zero and NaN sizes clip everything away until unclip
  const double nan = std::nan("");
  // An empty clip must hide what follows and not be taken for no clip at all. Both fills after it
  // must vanish, while the green one after the unclip shows that drawing resumes.
  for (PyObj* clip : {T({S("clip"), F(0), F(0), F(-5), F(100)}), T({S("clip"), F(0), F(0), F(100), F(0)}),
                      T({S("clip"), F(nan), F(0), F(100), F(100)}), T({S("clip"), F(0), F(0), F(100), F(-0.5)})}) {
    px = render(L({clip, fill(640, 360, 1280, 720, 0, 1, 255, 255, 255, 255), fill(1000, 500, 10, 10, 0, 1, 0, 0, 255, 255),
                   T({S("unclip")}), fill(5, 5, 10, 10, 0, 1, 0, 255, 0, 255)}));
    expect_rgb(px, 640, 360, 0, 0, 0);
    expect_rgb(px, 50, 50, 0, 0, 0);
    expect_rgb(px, 1000, 500, 0, 0, 0);
    expect_rgb(px, 5, 5, 0, 255, 0);
  }
}

TEST_P(Frames, ImagesMirrorRotateAndTint) {
  // 100 x 50: left half red, right half blue
  int64_t h = load_png("p.png", 100, 50, [](int x, int) { return x < 50 ? 0xFFFF0000u : 0xFF0000FFu; });
  ASSERT_GT(h, 0);
  // A negative width mirrors the image but its magnitude still places it: centre 300, 200 and size
  // 100 x 50 cover 250 to 350 across and 175 to 225 down.
  auto px = render(L({img(h, 0, 0, 100, 50, 300, 200, -100, 50, 0, 1)}));
  // top-left corner at (250, 175); mirrored, blue comes first
  expect_rgb(px, 252, 177, 0, 0, 255);
  expect_rgb(px, 347, 222, 255, 0, 0);
  expect_rgb(px, 249, 190, 0, 0, 0);
  expect_rgb(px, 300, 173, 0, 0, 0);

  // 90 degrees clockwise about the centre: the left (red) half ends on top
  px = render(L({img(h, 0, 0, 100, 50, 640, 360, 100, 50, 90, 1)}));
  // The turned image is 50 wide and 100 high, covering 615 to 665 across and 310 to 410 down, so
  // 320 and 400 fall in its two halves.
  expect_rgb(px, 640, 320, 255, 0, 0);
  expect_rgb(px, 640, 400, 0, 0, 255);
  expect_rgb(px, 600, 360, 0, 0, 0);  // outside the turned rectangle

  // source rectangle: only the blue half, stretched; tint and opacity
  px = render(L({img(h, 50, 0, 50, 50, 100, 100, 100, 100, 0, 1),
                 img(h, 0, 0, 50, 50, 400, 400, 100, 100, 0, 0.5, T({F(1), F(0.5), F(1), F(1)})),
                 img(h, 50, 0, 50, 50, 700, 400, 100, 100, 0, 1, T({F(0), F(1), F(1), F(0)}))}));
  expect_rgb(px, 60, 60, 0, 0, 255);
  expect_rgb(px, 140, 140, 0, 0, 255);
  expect_rgb(px, 400, 400, 128, 0, 0);  // red x 0.5 opacity (the tint's green has nothing to act on)
  expect_rgb(px, 700, 400, 0, 0, 0);    // tint alpha 0
  // stale handles and empty source rectangles draw nothing
  px = render(L({img(h + ((int64_t)1 << 24), 0, 0, 100, 50, 640, 360, 1280, 720, 0, 1),
                 img(h, 0, 0, 0.2, 50, 640, 360, 1280, 720, 0, 1)}));
  expect_rgb(px, 640, 360, 0, 0, 0);
}

TEST_P(Frames, AdditiveColourAddsUnderPremultipliedBlending) {
  // opaque dark grey left, transparent right
  int64_t h = load_png("g.png", 40, 40, [](int x, int) { return x < 20 ? 0xFF202020u : 0x00000000u; });
  ASSERT_GT(h, 0);
  auto px = render(L({fill(640, 360, 1280, 720, 0, 1, 0, 0, 100, 255),
                      img(h, 0, 0, 40, 40, 200, 200, 40, 40, 0, 1, N(), T({F(0.5), F(1), F(0)}))}));
  if (G_premul) {
    // The opaque grey 32 replaces the blue background. Then 0.5 adds 127 to red, 1 pushes green
    // past 255, and 0 leaves blue at 32.
    expect_rgb(px, 185, 200, 32 + 127, 255, 32);  // green saturates
    expect_rgb(px, 215, 200, 0, 0, 100);  // transparent pixels add nothing
    ImageEntity* e = gfx_ent(h);
    ASSERT_NE(e->add_tex, nullptr);
    SDL_BlendMode m;
    SDL_GetTextureBlendMode(e->add_tex, &m);
    EXPECT_EQ(m, G_blend_addpm);
  } else {
    // straight alpha: no additive pass
    expect_rgb(px, 185, 200, 32, 32, 32);
    // The second texture is made only for the additive pass, so with straight alpha it must stay
    // null.
    EXPECT_EQ(gfx_ent(h)->add_tex, nullptr);
  }
}

TEST_P(Frames, NonFiniteAndHugeGeometryDrawsNothing) {
  const double nan = std::nan("");
  int64_t h = load_png("w.png", 8, 8, [](int, int) { return 0xFFFFFFFFu; });
  // All six shapes are white and would cover the pixel at 640, 360, so one check catches any of
  // them being drawn. The 1e9 fill is finite but too large once rotated.
  auto px = render(L({fill(nan, 360, 1280, 720, 0, 1, 255, 255, 255, 255), fill(640, 360, nan, 720, 0, 1, 255, 255, 255, 255),
                      fill(640, 360, 1280, 720, nan, 1, 255, 255, 255, 255), fill(640, 360, 1e9, 1e9, 30, 1, 255, 255, 255, 255),
                      img(h, 0, 0, 8, 8, 640, 360, INFINITY, 720, 0, 1), img(h, nan, 0, 8, 8, 640, 360, 100, 100, 0, 1)}));
  expect_rgb(px, 640, 360, 0, 0, 0);
}

TEST_P(Frames, StatsAndHistogram) {
  // The counters are globals, so the test compares against values saved here and not against zero.
  uint64_t n0 = FT_n, f0 = G_frame;
  ASSERT_EQ(call(g_frame, {L({})}), py_None);
  EXPECT_EQ(G_frame, f0 + 1);
  EXPECT_EQ(FT_n, n0 + 1);
  EXPECT_GE(T_first_frame, 0.0);
  PyObj* d = call(g_stats, {I(1)});
  ASSERT_NE(d, nullptr);
  // The reported frame count comes from FT_n, not from G_frame.
  EXPECT_EQ(AS_INT(dict_gets(vm, d, "frames"))->v, (int64_t)FT_n);
  EXPECT_EQ(AS_FLOAT(dict_gets(vm, d, "first_frame_ms"))->v, T_first_frame);
  EXPECT_EQ(AS_FLOAT(dict_gets(vm, d, "tex_mb"))->v, 0.0);
  EXPECT_GT(AS_INT(dict_gets(vm, d, "objects"))->v, 0);
  EXPECT_GE(AS_FLOAT(dict_gets(vm, d, "max_ms"))->v, AS_FLOAT(dict_gets(vm, d, "mean_ms"))->v);

  uint64_t b0 = FT_hist[0], b63 = FT_hist[63], b1 = FT_hist[1];
  // Times are in microseconds and each bucket spans 250 of them: 249 falls in bucket 0, 250 in
  // bucket 1, and 15800 / 250 = 63.2 in bucket 63.
  gfx_perf_record(249);
  gfx_perf_record(250);
  gfx_perf_record(15800);
  EXPECT_EQ(FT_hist[0], b0 + 1);
  EXPECT_EQ(FT_hist[1], b1 + 1);
  EXPECT_EQ(FT_hist[63], b63 + 1);
  EXPECT_GE(FT_max_us, 15800u);
}

TEST_P(Frames, CapHoldsFramesApartUntilSetQuality) {
  G_headless = 0;  // the cap only applies with a window
  Q_fpscap = 30;
  // Clearing the time of the last present means the first frame has no earlier one to be held
  // against; it only sets the mark for the second.
  T_last_present = 0;
  ASSERT_EQ(call(g_frame, {L({})}), py_None);
  uint64_t t0 = SDL_GetTicks64();
  ASSERT_EQ(call(g_frame, {L({})}), py_None);
  uint64_t t1 = SDL_GetTicks64();
  // 30 frames a second is about 33.3 ms apart; the bound of 30 allows for the millisecond clock
  // and for t0 being read after the first frame was presented.
  EXPECT_GE(t1 - t0, 30u);
  // Only the fourth argument carries a value, the same 30 that Q_fpscap already holds, and even so
  // the call must reset the time of the last present.
  PyObj* none[6] = {py_None, py_None, py_None, I(30), py_None, py_None};
  ASSERT_EQ(g_set_quality(vm, nullptr, 6, none, nullptr), py_None);
  EXPECT_EQ(T_last_present, 0u);
  // These are globals and not fixture members, so they are put back for the tests that follow.
  Q_fpscap = 0;
  G_headless = 1;
}

// Each test runs once per driver name. Expectations that differ look at G_premul or accelerated(),
// not at the name.
INSTANTIATE_TEST_SUITE_P(Drivers, Frames, ::testing::Values("offscreen", "dummy"));

}  // namespace
