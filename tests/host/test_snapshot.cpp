// Snapshots (ring, reuse, feedback, scale), screenshots (sizes, scaling,
// opacity) and user screenshots (numbering).
#include <SDL_image.h>

#include <vector>

#include "host/gfx/gfx_core.h"
#include "host_test_util.h"

namespace {

// Builds draw lists as script tuples, hands them to g_frame or g_snapshot, and checks the outcome
// through the entity behind a handle or the decoded PNG from g_screenshot. A screenshot shows the
// last frame, so a snapshot's pixels can be checked only after a frame has drawn it. Positions are
// in a 1280 by 720 space whatever the texture size. The scale settings are globals that one test
// changes and puts back.
class Snapshots : public HostTest {
 protected:
  PyObj* T(std::initializer_list<PyObj*> items) {
    std::vector<PyObj*> v(items);
    return py_tuple(vm, v.size(), v.data());
  }
  PyObj* L(std::vector<PyObj*> items) { return py_list(vm, items.size(), items.data()); }
  // cx and cy are the centre: 640, 90, 1280, 180 covers the full width from y 0 to 180.
  PyObj* fill(double cx, double cy, double w, double h, int r, int g, int b, int a, double opacity = 1) {
    return T({S("fill"), F(cx), F(cy), F(w), F(h), F(0), F(opacity), T({I(r), I(g), I(b), I(a)}), py_None});
  }
  // h is the handle of the image and hh the drawn height; placement is by centre, as in fill.
  PyObj* img(int64_t h, double cx, double cy, double w, double hh, double opacity = 1) {
    return T({S("img"), I(h), F(0), F(0), F(1280), F(720), F(cx), F(cy), F(w), F(hh), F(0), F(opacity), py_None, py_None});
  }
  int64_t snapshot(PyObj* cmds = nullptr, PyObj* reuse = nullptr) {
    // A reuse value without a list needs None in the list's place, since the arguments are
    // positional.
    PyObj* r = reuse ? call(g_snapshot, {cmds ? cmds : py_None, reuse}) : cmds ? call(g_snapshot, {cmds}) : call(g_snapshot, {});
    EXPECT_NE(r, nullptr) << host_exc_message(vm);
    return r ? AS_INT(r)->v : 0;
  }
  // The PNG bytes decoded to ARGB (w, h out).
  std::vector<uint32_t> decode(PyObj* bytes, int* w, int* h) {
    SDL_RWops* rw = SDL_RWFromConstMem(str_data(bytes), (int)str_len(bytes));
    // The 1 closes the stream even when decoding fails. The stream reads the bytes in place, so
    // they must outlive this call.
    SDL_Surface* s = IMG_Load_RW(rw, 1);
    EXPECT_NE(s, nullptr);
    std::vector<uint32_t> out;
    if (!s) return out;
    // Brings any PNG layout to one with alpha in the top byte, which the shifts in near and the
    // callers rely on.
    SDL_Surface* c = SDL_ConvertSurfaceFormat(s, SDL_PIXELFORMAT_ARGB8888, 0);
    *w = c->w;
    *h = c->h;
    // Rows are stepped by pitch, which may exceed the width in bytes; the result has no gaps, so a
    // pixel is at y * w + x.
    for (int y = 0; y < c->h; y++)
      for (int x = 0; x < c->w; x++) out.push_back(((uint32_t*)((uint8_t*)c->pixels + y * c->pitch))[x]);
    SDL_FreeSurface(c);
    SDL_FreeSurface(s);
    return out;
  }
  void near(uint32_t p, int r, int g, int b, const char* what) {
    // An accelerated renderer may round differently by up to 2; otherwise colours must match
    // exactly.
    int tol = accelerated() ? 2 : 0;
    EXPECT_NEAR((int)((p >> 16) & 255), r, tol) << what;
    EXPECT_NEAR((int)((p >> 8) & 255), g, tol) << what;
    EXPECT_NEAR((int)(p & 255), b, tol) << what;
  }
};

TEST_P(Snapshots, RingOfEightFreesTheOldest) {
  ASSERT_EQ(call(g_frame, {L({fill(640, 360, 1280, 720, 10, 20, 30, 255)})}), py_None);
  std::vector<int64_t> hs;
  // The ninth snapshot goes into the place of the first, whose handle then finds no entity.
  for (int i = 0; i < 9; i++) hs.push_back(snapshot());
  EXPECT_EQ(gfx_ent(hs[0]), nullptr);
  for (int i = 1; i < 9; i++) {
    ASSERT_NE(gfx_ent(hs[i]), nullptr) << i;
    EXPECT_EQ(gfx_ent(hs[i])->kind, ENT_SNAPSHOT);
    EXPECT_EQ(gfx_ent(hs[i])->w, 1280);
    EXPECT_EQ(gfx_ent(hs[i])->h, 720);
  }
  // reuse keeps the handle and does not advance the ring
  int64_t again = snapshot(nullptr, I(hs[8]));
  EXPECT_EQ(again, hs[8]);
  // hs[1] is the oldest by now and would be gone if the reuse had taken a place in the ring.
  EXPECT_NE(gfx_ent(hs[1]), nullptr);
  int64_t next = snapshot();
  EXPECT_EQ(gfx_ent(hs[1]), nullptr);
  EXPECT_NE(gfx_ent(next), nullptr);
  // a reuse value that is not a snapshot counts as absent
  int64_t fresh = snapshot(nullptr, S("x"));
  EXPECT_NE(fresh, next);
  EXPECT_EQ(gfx_ent(hs[2]), nullptr);
  // snapshot textures are outside the image budget
  EXPECT_EQ(G_texbytes, 0);
}

TEST_P(Snapshots, SizesFollowScaleAndBound) {
  const struct {
    float scale, snap_max;
    int w, h;
  } cases[] = {{1.0f, 2.0f, 1280, 720}, {1.5f, 2.0f, 1920, 1080}, {1.5f, 1.0f, 1280, 720},
               {2.0f, 2.0f, 2560, 1440}, {3.0f, 2.0f, 2560, 1440}, {0.5f, 2.0f, 1280, 720}};
  for (const auto& c : cases) {
    // The factor is the scale held between 1 and snap_max: 1.5 gives 1920 by 1080, 3 is cut to 2,
    // and 0.5 is raised to 1.
    G_scale = c.scale;
    Q_snap_max = c.snap_max;
    int64_t h = snapshot();
    ASSERT_NE(gfx_ent(h), nullptr);
    int tw = 0, th = 0;
    SDL_QueryTexture(gfx_ent(h)->tex, nullptr, nullptr, &tw, &th);
    EXPECT_EQ(tw, c.w) << c.scale << " " << c.snap_max;
    EXPECT_EQ(th, c.h);
    // Relates texture pixels to drawing units, for example 1920 / 1280 = 1.5.
    EXPECT_EQ(gfx_ent(h)->tex_scale_x, (float)c.w / 1280.0f);
  }
  // Both are globals and would change the texture sizes in later tests.
  G_scale = 1.0f;
  Q_snap_max = 2.0f;
}

TEST_P(Snapshots, DrawsAGivenListAndFeedsBack) {
  ASSERT_EQ(call(g_frame, {L({fill(640, 360, 1280, 720, 255, 0, 0, 255)})}), py_None);
  // a snapshot of another list, drawn in a frame: the screenshot shows it
  int64_t a = snapshot(L({fill(640, 360, 1280, 720, 0, 0, 200, 255)}));
  ASSERT_EQ(call(g_frame, {L({img(a, 640, 360, 1280, 720)})}), py_None);
  int w = 0, h = 0;
  auto px = decode(call(g_screenshot, {}), &w, &h);
  ASSERT_EQ(w, 1280);
  near(px[360 * 1280 + 640], 0, 0, 200, "snapshot drawn");
  // feedback: the list draws the snapshot being replaced, at half opacity, plus a
  // green square; the result shows the previous picture under it
  int64_t b = snapshot(L({img(a, 640, 360, 1280, 720, 0.5), fill(100, 100, 50, 50, 0, 255, 0, 255)}), I(a));
  // The handle stays the same, so a list that already draws it shows the new picture.
  EXPECT_EQ(b, a);
  ASSERT_EQ(call(g_frame, {L({img(a, 640, 360, 1280, 720)})}), py_None);
  px = decode(call(g_screenshot, {}), &w, &h);
  // Blue 200 at half opacity over black is 100; over leftover blue it would have stayed 200.
  near(px[360 * 1280 + 640], 0, 0, 100, "half of the old picture");
  near(px[100 * 1280 + 100], 0, 255, 0, "new content");
  // a bad list raises and changes nothing
  EXPECT_EQ(call(g_snapshot, {I(3)}), nullptr);
  EXPECT_EQ(host_exc_message(vm), "frame: list expected");
  vm->exc = nullptr;
}

TEST_P(Snapshots, ScreenshotSizesAndScaling) {
  // left half white, right half black, a 50% grey fill over the top band
  ASSERT_EQ(call(g_frame, {L({fill(320, 360, 640, 720, 255, 255, 255, 255), fill(640, 90, 1280, 180, 128, 128, 128, 255)})}),
            py_None);
  // Valid sizes are 1 to 1280 by 1 to 720. NaN and 1e300 have no usable integer value and must be
  // refused before conversion.
  for (auto bad : std::vector<std::pair<PyObj*, PyObj*>>{{I(0), I(720)}, {I(1281), I(720)}, {I(10), I(721)}, {I(10), I(-1)},
                                                        {F(std::nan("")), I(10)}, {S("w"), I(10)}, {F(1e300), I(1)}}) {
    EXPECT_EQ(call(g_screenshot, {bad.first, bad.second}), nullptr);
    EXPECT_EQ(host_exc_class(vm), exc_ValueError);
    EXPECT_EQ(host_exc_message(vm), "bad screenshot size");
    vm->exc = nullptr;
  }
  int w = 0, h = 0;
  // Fractions are cut off, so 180.9 gives 180 rows.
  auto px = decode(call(g_screenshot, {I(320), F(180.9)}), &w, &h);
  ASSERT_EQ(w, 320);
  ASSERT_EQ(h, 180);
  for (uint32_t p : px) ASSERT_EQ(p >> 24, 255u);
  // At a quarter of the size, column 10 and row 100 stand for source pixels from 40 and 400, below
  // the grey band.
  near(px[100 * 320 + 10], 255, 255, 255, "white");
  near(px[100 * 320 + 300], 0, 0, 0, "black");
  near(px[10 * 320 + 10], 128, 128, 128, "grey band");
  // odd sizes average whole source blocks: 3 columns of 426/427 pixels
  px = decode(call(g_screenshot, {I(3), I(1)}), &w, &h);
  ASSERT_EQ(w, 3);
  // middle column: x 426..852 (214 white, 213 black below the band),
  // 180 grey rows: 39305880 / 307440 = 127.85, truncated
  near(px[1], 127, 127, 127, "middle block");
  px = decode(call(g_screenshot, {}), &w, &h);
  EXPECT_EQ(w, 1280);
  EXPECT_EQ(h, 720);
}

TEST(Downscale, BoxFilterIsExact) {
  std::vector<uint32_t> src(1280 * 720);
  for (int y = 0; y < 720; y++)
    for (int x = 0; x < 1280; x++) src[y * 1280 + x] = 0x10000000u | (uint32_t)(x % 2 ? 255 : 0) << 16 | (uint32_t)(y < 360 ? 100 : 0);
  // Each output pixel averages a block of 640 by 360: red alternates 0 and 255 by column, and blue
  // is 100 in the top half only.
  uint32_t* d = downscale(src.data(), 2, 2);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d[0], 0xFF7F0064u);  // red (0 + 255) / 2 truncated, alpha forced
  // Index 2 is the first pixel of the second row, where blue is 0.
  EXPECT_EQ(d[2], 0xFF7F0000u);
  free(d);
  d = downscale(src.data(), 1280, 720);
  // At full size each block is one pixel, so column 1 keeps its red of 255 and only the alpha
  // changes.
  EXPECT_EQ(d[1], 0xFFFF0064u);
  free(d);
  EXPECT_EQ(downscale(src.data(), 0, 1), nullptr);
  EXPECT_EQ(downscale(src.data(), 1281, 1), nullptr);
}

TEST_P(Snapshots, UserScreenshotNumbering) {
  ASSERT_EQ(call(g_frame, {L({fill(640, 360, 1280, 720, 0, 255, 0, 255)})}), py_None);
  PyObj* r = call(g_user_screenshot, {I(7)});
  ASSERT_NE(r, nullptr);
  ASSERT_TRUE(is_str(r));
  // The argument 7 has no influence on the number.
  EXPECT_STREQ(str_data(r), "screenshot0001.png");
  // Takes number 2 by hand so that the next screenshot has to move on to 3. The folder exists
  // because the first screenshot made it.
  std::ofstream(pref + "screenshots/screenshot0002.png") << "x";
  r = call(g_user_screenshot, {});
  ASSERT_TRUE(is_str(r));
  EXPECT_STREQ(str_data(r), "screenshot0003.png");
  SDL_Surface* s = IMG_Load((pref + "screenshots/screenshot0003.png").c_str());
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->w, 1280);
  SDL_FreeSurface(s);
  // no temporaries left behind
  int files = 0;
  for (auto& e : std::filesystem::directory_iterator(pref + "screenshots")) files += e.is_regular_file();
  // Number 1, the planted 2 and number 3; a leftover temporary would make it four.
  EXPECT_EQ(files, 3);
}

TEST_P(Snapshots, MemoryStreamGrowsAndOnlyReportsItsLength) {
  MemBuf m{};
  SDL_RWops* rw = gfx_mb_open(&m);
  std::vector<char> chunk(40000, 'z');
  for (int i = 0; i < 5; i++) ASSERT_EQ(SDL_RWwrite(rw, chunk.data(), 1, chunk.size()), chunk.size());
  EXPECT_EQ(m.len, 200000u);
  // The second write passes 65536 and the fourth passes 131072, each time doubling the capacity.
  EXPECT_EQ(m.cap, 262144u);  // 64 KiB doubled twice
  EXPECT_EQ(SDL_RWtell(rw), 200000);
  // Seeking to the end is how a caller asks for the length, so this is answered; real moves are
  // refused because the stream only appends.
  EXPECT_EQ(SDL_RWseek(rw, 0, RW_SEEK_END), 200000);
  EXPECT_LT(SDL_RWseek(rw, 0, RW_SEEK_SET), 0);
  EXPECT_LT(SDL_RWseek(rw, 5, RW_SEEK_CUR), 0);
  SDL_RWclose(rw);
  // Closing the stream leaves the buffer to its owner.
  free(m.data);
}

// Every TEST_P above runs once under each of the two drivers; the plain Downscale test needs none
// and runs once.
INSTANTIATE_TEST_SUITE_P(Drivers, Snapshots, ::testing::Values("offscreen", "dummy"));

}  // namespace
