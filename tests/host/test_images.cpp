// Entity table, image loading, premultiplication and halving, the texture
// budget and alpha_at.
#include <SDL_image.h>

#include <cmath>
#include <functional>
#include <vector>

#include "host/gfx/gfx_core.h"
#include "host_test_util.h"

namespace {

using PixelFn = std::function<uint32_t(int, int)>;  // ARGB of pixel (x, y)

// The caller frees the surface. Rows are found through the pitch, in bytes, because a row may be
// longer than w * 4.
SDL_Surface* make_surface(int w, int h, const PixelFn& px) {
  SDL_Surface* s = SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_ARGB8888);
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) ((uint32_t*)((uint8_t*)s->pixels + y * s->pitch))[x] = px(x, y);
  return s;
}

// Valid for surfaces with 32 bits per pixel alone. It does no bounds check.
uint32_t px_at(SDL_Surface* s, int x, int y) { return ((uint32_t*)((uint8_t*)s->pixels + y * s->pitch))[x]; }

class Images : public HostTest {
 protected:
  // Files go below root + "game/", the folder that load_image paths are relative to. PNG is
  // lossless with straight alpha, so the colours given here are what the loader decodes.
  void write_png(const std::string& rel, int w, int h, const PixelFn& px) {
    std::filesystem::path p = root + "game/" + rel;
    std::filesystem::create_directories(p.parent_path());
    SDL_Surface* s = make_surface(w, h, px);
    ASSERT_EQ(IMG_SavePNG(s, p.c_str()), 0) << IMG_GetError();
    SDL_FreeSurface(s);
  }
  // load_image's (handle, w, h), or handle 0 with the exception left pending.
  int64_t load(const char* path, int* w = nullptr, int* h = nullptr) {
    // The tuple is (handle, w, h). Handle 0 is free to mean failure because slots are numbered
    // from 1.
    PyObj* r = call(g_load_image, {S(path)});
    if (!r) return 0;
    EXPECT_EQ(r->kind, T_TUPLE);
    if (w) *w = (int)AS_INT(AS_TUPLE(r)->items[1])->v;
    if (h) *h = (int)AS_INT(AS_TUPLE(r)->items[2])->v;
    return AS_INT(AS_TUPLE(r)->items[0])->v;
  }
  int64_t alpha(int64_t h, PyObj* x, PyObj* y) {
    PyObj* r = call(g_alpha_at, {I(h), x, y});
    EXPECT_NE(r, nullptr);
    // -1 lies outside the 0 to 255 range of an alpha value, so a call that raised cannot pass for
    // a real result.
    return r ? AS_INT(r)->v : -1;
  }
};

TEST_P(Images, HandlesAreGenerationChecked) {
  int64_t a = gfx_new_ent(ENT_TEXT);
  int64_t b = gfx_new_ent(ENT_SNAPSHOT);
  ASSERT_GT(a, 0);
  // The low 24 bits of a handle are the slot, counted from 1, and the bits above are its
  // generation. The first handle is therefore (1 << 24) | 1 = 16777217.
  EXPECT_EQ(a & 0xFFFFFF, 1);
  EXPECT_EQ(b & 0xFFFFFF, 2);
  EXPECT_EQ(a >> 24, 1);  // the first generation of a fresh slot
  ASSERT_NE(gfx_ent(a), nullptr);
  EXPECT_EQ(gfx_ent(a)->kind, ENT_TEXT);
  EXPECT_EQ(gfx_ent(a)->tex_scale_x, 1.0f);
  EXPECT_EQ(gfx_ent(b)->tex_scale_y, 1.0f);

  gfx_free_ent(a);
  EXPECT_EQ(gfx_ent(a), nullptr);
  gfx_free_ent(a);  // twice: ignored
  int64_t c = gfx_new_ent(ENT_TEXT);  // reuses slot 1 under a new generation
  EXPECT_EQ(c & 0xFFFFFF, 1);
  EXPECT_EQ(c >> 24, 2);
  EXPECT_EQ(gfx_ent(a), nullptr);
  EXPECT_NE(gfx_ent(c), nullptr);

  // the free list is last in, first out
  gfx_free_ent(b);
  gfx_free_ent(c);
  // Slot 2 was freed first and slot 1 after it, so slot 1 comes back first.
  EXPECT_EQ(gfx_new_ent(ENT_TEXT) & 0xFFFFFF, 1);
  EXPECT_EQ(gfx_new_ent(ENT_TEXT) & 0xFFFFFF, 2);

  // Among these, 3 is a slot never handed out with generation 0, 1 << 24 is a generation with slot
  // 0, and (1 << 24) | 1 is the outdated first handle of slot 1. The last one adds 2^22 to a
  // generation, so the high bits have to be compared too.
  for (int64_t bad : {(int64_t)0, (int64_t)-1, (int64_t)3, (int64_t)1 << 24, (int64_t)(1 << 24) | 1,
                      INT64_MAX, INT64_MIN, c + ((int64_t)1 << 46)})
    EXPECT_EQ(gfx_ent(bad), nullptr) << bad;
}

TEST_P(Images, TableLimitReusesFreedSlotsThenRefuses) {
  gfx_ents_set_max(3);
  int64_t h[3];
  for (int64_t& x : h) x = gfx_new_ent(ENT_TEXT);
  EXPECT_EQ(gfx_new_ent(ENT_TEXT), 0);  // full: no handle whose index spills into the generation
  // A full table can still serve a request from its free list. The new handle names slot 2 again,
  // and the old one stays dead because the generation moved on.
  gfx_free_ent(h[1]);
  int64_t again = gfx_new_ent(ENT_TEXT);
  EXPECT_EQ(again & 0xFFFFFF, 2);
  EXPECT_EQ(gfx_new_ent(ENT_TEXT), 0);
  EXPECT_EQ(gfx_ent(h[1]), nullptr);
  EXPECT_NE(gfx_ent(h[0]), nullptr);

  // load_image at the limit raises instead of minting a handle
  write_png("a.png", 2, 2, [](int, int) { return 0xFF00FF00u; });
  // The file itself is good, so the MemoryError can come from the full table alone.
  EXPECT_EQ(load("a.png"), 0);
  EXPECT_EQ(host_exc_class(vm), exc_MemoryError);
  gfx_ents_set_max(0);
}

TEST(ImagePixels, Premultiply) {
  const struct {
    uint32_t in, out;
  } cases[] = {
      {0x00FFFFFFu, 0x00000000u},  // transparent: all zero whatever its colour
      {0x00123456u, 0x00000000u}, {0xFF123456u, 0xFF123456u}, {0x80FF8000u, 0x80804000u},
      {0x01FFFFFFu, 0x01010101u}, {0xFE808080u, 0xFE7F7F7Fu}, {0x40FF0001u, 0x40400000u},
  };
  SDL_Surface* s = make_surface((int)std::size(cases), 1, [&](int x, int) { return cases[x].in; });
  // Works in place, with each colour becoming c * a / 255. For 0x80FF8000 red is 255 * 128 / 255 =
  // 128 and green is 128 * 128 / 255 = 64, which gives 0x80804000.
  gfx_premultiply(s);
  for (size_t i = 0; i < std::size(cases); i++)
    EXPECT_EQ(px_at(s, (int)i, 0), cases[i].out) << std::hex << cases[i].in;
  SDL_FreeSurface(s);
}

TEST(ImagePixels, HalvingAveragesBlocksAndDropsOddEdge) {
  // 5 x 3: output 2 x 1; the last column and row are dropped
  const uint32_t src[3][5] = {
      {0xFF000000u, 0xFF030303u, 0x10FF0000u, 0x20FF0000u, 0xFFFFFFFFu},
      {0xFF010101u, 0xFF010101u, 0x00000000u, 0x00000001u, 0xFFFFFFFFu},
      {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu},
  };
  SDL_Surface* s = make_surface(5, 3, [&](int x, int y) { return src[y][x]; });
  // The result is a new surface and the source is kept, so both are freed below. Each output
  // channel is the sum of a 2 x 2 block plus 2, divided by 4, which rounds to nearest.
  SDL_Surface* h = gfx_halve(s);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->w, 2);
  EXPECT_EQ(h->h, 1);
  // (0+3+1+1+2)/4 = 1 per colour; alpha (4*255+2)/4 = 255
  EXPECT_EQ(px_at(h, 0, 0), 0xFF010101u);
  // alpha (16+32+0+0+2)/4 = 12, red (255+255+2)/4 = 128, blue (1+2)/4 = 0
  EXPECT_EQ(px_at(h, 1, 0), 0x0C800000u);
  SDL_FreeSurface(h);
  SDL_FreeSurface(s);
}

TEST(ImageHeaders, SizesAnnouncedBeforeDecoding) {
  // The first 16 bytes are the signature, the chunk length and "IHDR"; width and height follow as
  // big-endian 32 bit numbers. The explicit length is needed because the literal contains zero
  // bytes.
  auto png = [](uint32_t w, uint32_t h) {
    std::string s("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16);
    for (uint32_t v : {w, h})
      for (int sh = 24; sh >= 0; sh -= 8) s += (char)((v >> sh) & 255);
    return s;
  };
  // The body starts at byte 20, after the 12 byte file header, the chunk name and the chunk size.
  // Both size fields stay zero, so the check must not depend on them.
  auto riff = [](const char* kind, const std::string& body) {
    return std::string("RIFF\0\0\0\0WEBP", 12) + kind + std::string("\0\0\0\0", 4) + body;
  };
  // After the 0x2f marker come two 14 bit fields holding width - 1 and height - 1. A width of 8192
  // is stored as 8191, and 16384 is the largest size that fits.
  auto vp8l = [&](uint32_t w, uint32_t h) {
    uint32_t bits = (w - 1) | ((h - 1) << 14);
    return riff("VP8L", std::string("\x2f", 1) + std::string((const char*)&bits, 4));
  };
  // Four bytes of flags, then width - 1 and height - 1 as 24 bit little-endian numbers.
  auto vp8x = [&](uint32_t w, uint32_t h) {
    std::string b(4, '\0');
    for (uint32_t v : {w - 1, h - 1})
      for (int i = 0; i < 3; i++) b += (char)((v >> (8 * i)) & 255);
    return riff("VP8X", b);
  };
  // A frame tag of 3 bytes and the start code come before two 16 bit little-endian sizes. These
  // are stored as they are and not less one, so a size of 0 can be written and has to be refused.
  auto vp8 = [&](uint32_t w, uint32_t h) {
    std::string b("\0\0\0\x9d\x01\x2a", 6);
    for (uint32_t v : {w, h}) b += std::string{(char)(v & 255), (char)(v >> 8)};
    return riff("VP8 ", b);
  };
  // Sides from 1 to 8192 pass. A known format that is cut off before its size is refused, while
  // unknown or empty data passes and is left to the decoder.
  const struct {
    std::string bytes;
    int ok;
  } cases[] = {
      {png(1, 1), 1},      {png(8192, 8192), 1}, {png(8193, 1), 0},     {png(1, 0), 0},
      {png(100000, 100000), 0}, {png(5, 5).substr(0, 20), 0},       {vp8l(8192, 3), 1},
      {vp8l(8193, 3), 0},  {vp8l(16384, 16384), 0}, {vp8x(100, 8192), 1}, {vp8x(100, 9000), 0},
      {vp8(640, 480), 1},  {vp8(9000, 480), 0},   {vp8(0, 480), 0},      {riff("VP8L", "x"), 0},
      {std::string("GIF89a"), 1},  {std::string(), 1},
  };
  for (const auto& c : cases)
    EXPECT_EQ(gfx_image_header_ok((const uint8_t*)c.bytes.data(), (int64_t)c.bytes.size()), c.ok)
        << testing::PrintToString(c.bytes);
}

TEST_P(Images, LoadImageMakesANewEntityEachTime) {
  write_png("bg/a.png", 30, 20, [](int x, int) { return x < 15 ? 0xFFFF0000u : 0x800000FFu; });
  int w = 0, h = 0;
  int64_t a = load("bg/a.png", &w, &h);
  ASSERT_GT(a, 0) << host_exc_message(vm);
  EXPECT_EQ(w, 30);
  EXPECT_EQ(h, 20);
  int64_t b = load("bg/a.png");
  EXPECT_NE(a, b);
  ImageEntity* e = gfx_ent(a);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->kind, ENT_IMAGE);
  ASSERT_NE(e->tex, nullptr);
  EXPECT_EQ(e->tex_bytes, 30 * 20 * 4);
  // Each load has its own texture even for the same path, so two loads count 2 * 30 * 20 * 4 =
  // 4800 bytes against the budget.
  EXPECT_EQ(G_texbytes, 2 * 30 * 20 * 4);
  EXPECT_STREQ(e->path, "bg/a.png");
  SDL_BlendMode mode;
  SDL_GetTextureBlendMode(e->tex, &mode);
  EXPECT_EQ(mode, G_premul ? G_blend_premul : SDL_BLENDMODE_BLEND);
  SDL_ScaleMode sm;
  SDL_GetTextureScaleMode(e->tex, &sm);
  EXPECT_EQ(sm, SDL_ScaleModeLinear);

  // free_text leaves images alone
  EXPECT_EQ(call(g_free_text, {I(a)}), py_None);
  EXPECT_NE(gfx_ent(a), nullptr);

  // A picture below ui/px/ is sampled with nearest, so its pixels stay sharp, while bg/a.png above
  // gets linear filtering.
  write_png("ui/px/dot.png", 3, 3, [](int, int) { return 0xFFFFFFFFu; });
  int64_t p = load("ui/px/dot.png");
  ASSERT_GT(p, 0);
  SDL_GetTextureScaleMode(gfx_ent(p)->tex, &sm);
  EXPECT_EQ(sm, SDL_ScaleModeNearest);
}

TEST_P(Images, UploadedPixelsFollowTheBlendPath) {
  // half-transparent orange: stored premultiplied under the custom blend
  // mode, straight (recovered) otherwise
  write_png("o.png", 1, 1, [](int, int) { return 0x80FF8000u; });
  int64_t h = load("o.png");
  ASSERT_GT(h, 0);
  SDL_Texture* target = SDL_CreateTexture(G_ren, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_TARGET, 1, 1);
  SDL_SetRenderTarget(G_ren, target);
  SDL_SetRenderDrawColor(G_ren, 0, 0, 0, 0);
  SDL_RenderClear(G_ren);
  SDL_Texture* t = gfx_ent(h)->tex;
  // With blending off, the copy writes the stored texel as it is, so the read-back shows what was
  // uploaded.
  SDL_SetTextureBlendMode(t, SDL_BLENDMODE_NONE);
  SDL_RenderCopy(G_ren, t, nullptr, nullptr);
  uint32_t px = 0;
  SDL_Rect one{0, 0, 1, 1};
  SDL_RenderReadPixels(G_ren, &one, SDL_PIXELFORMAT_ARGB8888, &px, 4);
  SDL_SetRenderTarget(G_ren, nullptr);
  SDL_DestroyTexture(target);
  // On the straight path the colour is premultiplied and then divided back, which costs a step of
  // precision: green goes from 128 to 64 and back to 127, hence 7F and not 80.
  uint32_t want = G_premul ? 0x80804000u : 0x80FF7F00u;  // 64 * 255 / 128 = 127
  // Each channel is compared by itself with a tolerance of 1. Comparing the packed numbers would
  // turn a rounding step in a high channel into a huge difference.
  for (int sh = 0; sh < 32; sh += 8) EXPECT_NEAR((int)((px >> sh) & 255), (int)((want >> sh) & 255), 1) << sh;
}

TEST_P(Images, DoubleResolutionIsHalvedOnSmallDisplays) {
  write_png("c/big@2x.png", 801, 601, [](int, int) { return 0xFF336699u; });
  int w = 0, h = 0;
  int64_t a = load("c/big@2x.png", &w, &h);
  ASSERT_GT(a, 0);
  EXPECT_EQ(w, 801);  // the script still sees the file's size
  EXPECT_EQ(h, 601);
  int tw = 0, th = 0;
  SDL_QueryTexture(gfx_ent(a)->tex, nullptr, nullptr, &tw, &th);
  EXPECT_EQ(tw, 400);
  EXPECT_EQ(th, 300);
  // The factor is texture size over file size, 400 / 801 = 0.4994, because the odd column was
  // dropped. That is why it is compared with a tolerance.
  EXPECT_NEAR(gfx_ent(a)->tex_scale_x, 0.5f, 0.001f);
  EXPECT_EQ(gfx_ent(a)->tex_bytes, 400 * 300 * 4);

  // the marker is the last at sign followed by 2; elsewhere nothing is halved
  write_png("c/x@1x@2.png", 4, 4, [](int, int) { return 0xFF000000u; });
  write_png("c@2/x@3.png", 4, 4, [](int, int) { return 0xFF000000u; });
  SDL_QueryTexture(gfx_ent(load("c/x@1x@2.png"))->tex, nullptr, nullptr, &tw, &th);
  EXPECT_EQ(tw, 2);
  SDL_QueryTexture(gfx_ent(load("c@2/x@3.png"))->tex, nullptr, nullptr, &tw, &th);
  EXPECT_EQ(tw, 4);

  // a large display keeps full size unless halving is forced
  G_scale = 2.0f;
  // Changing G_scale does not touch textures that already exist. They have to be dropped, and
  // realize_img then decides the size again from the file.
  gfx_drop_image_textures();
  EXPECT_EQ(G_texbytes, 0);
  ASSERT_TRUE(realize_img(gfx_ent(a)));
  SDL_QueryTexture(gfx_ent(a)->tex, nullptr, nullptr, &tw, &th);
  EXPECT_EQ(tw, 801);
  EXPECT_EQ(gfx_ent(a)->tex_scale_y, 1.0f);
  // The forced setting wins over the display scale, which is still 2 here.
  Q_halve_always = 1;
  gfx_drop_image_textures();
  ASSERT_TRUE(realize_img(gfx_ent(a)));
  SDL_QueryTexture(gfx_ent(a)->tex, nullptr, nullptr, &tw, &th);
  EXPECT_EQ(tw, 400);
  // Both are globals that later loads read, so they go back to their starting values.
  Q_halve_always = 0;
  G_scale = 1.0f;
}

TEST_P(Images, BadFilesRaiseAndLeaveNoEntity) {
  write_png("wide.png", 8193, 1, [](int, int) { return 0xFFFFFFFFu; });
  write_png("edge.png", 8192, 1, [](int, int) { return 0xFFFFFFFFu; });
  write_png("ok.png", 4, 4, [](int, int) { return 0xFFFFFFFFu; });
  // A valid PNG is read back as raw bytes to build the broken ones: cut in half for one, and with
  // the size in bytes 16 to 23 replaced for the other.
  std::ifstream in(root + "game/ok.png", std::ios::binary);
  std::string good((std::istreambuf_iterator<char>(in)), {});
  write_game_file("empty.png", "");
  write_game_file("trunc.png", good.substr(0, good.size() / 2));
  write_game_file("junk.png", "not an image at all");
  // a PNG header claiming 100000 x 100000 must not reach the decoder
  std::string huge = good.substr(0, 16) + std::string("\x00\x01\x86\xA0\x00\x01\x86\xA0", 8) + good.substr(24);
  write_game_file("huge.png", huge);
  int32_t before = En;
  for (const char* p : {"wide.png", "empty.png", "trunc.png", "junk.png", "huge.png", "missing.png"}) {
    SCOPED_TRACE(p);
    EXPECT_EQ(load(p), 0);
    EXPECT_EQ(host_exc_class(vm), exc_OSError);
    // The message carries the path as the script gave it, without the root folder.
    EXPECT_EQ(host_exc_message(vm), std::string("cannot load image ") + p);
    vm->exc = nullptr;
  }
  EXPECT_LE(En, before + 1);  // the one failed slot is reused each time
  EXPECT_EQ(G_texbytes, 0);
  EXPECT_GT(load("edge.png"), 0) << host_exc_message(vm);

  // arguments that are not a safe relative path
  PyObj* nul = py_strn(vm, "ok.png\0x", 8);
  // The last argument is 8 bytes long with a zero in the middle. Read as a C string it would be
  // "ok.png", a file that exists, so the check must use the string's full length.
  for (PyObj* arg : {S("/etc/passwd"), S("../ok.png"), S("a\\b"), S(""), I(3), nul}) {
    EXPECT_EQ(call(g_load_image, {arg}), nullptr);
    EXPECT_EQ(host_exc_message(vm), "bad image path");
    vm->exc = nullptr;
  }
  EXPECT_EQ(call(g_load_image, {}), nullptr);
  EXPECT_EQ(host_exc_message(vm), "bad image path");
  vm->exc = nullptr;
  // Both paths are good, so the refusal is for the number of arguments.
  EXPECT_EQ(call(g_load_image, {S("ok.png"), S("ok.png")}), nullptr);
  EXPECT_EQ(host_exc_message(vm), "bad image path");
}

TEST_P(Images, EvictsLeastRecentlyDrawnOutsideTheGrace) {
  const int64_t each = 64 * 64 * 4;
  std::vector<int64_t> hs;
  for (int i = 0; i < 5; i++) {
    std::string p = "e" + std::to_string(i) + ".png";
    write_png(p, 64, 64, [](int, int) { return 0xFFFFFFFFu; });
    // Loading stamps last_used with the current frame, so the five images end up with 10 to 14.
    G_frame = 10 + i;  // loaded in successive frames
    hs.push_back(load(p.c_str()));
    ASSERT_GT(hs.back(), 0);
  }
  EXPECT_EQ(G_texbytes, 5 * each);
  // Five textures are loaded and three fit, so two must go. Eviction stops as soon as the total is
  // within the budget.
  G_texbudget = 3 * each;
  G_frame = 15;
  gfx_ent(hs[0])->last_used = 14;  // drawn again recently: inside the grace
  evict_if_needed();
  // candidates: last_used + 2 < 15, i.e. images 1 (11) and 2 (12); oldest first
  EXPECT_NE(gfx_ent(hs[0])->tex, nullptr);
  EXPECT_EQ(gfx_ent(hs[1])->tex, nullptr);
  EXPECT_EQ(gfx_ent(hs[2])->tex, nullptr);
  EXPECT_NE(gfx_ent(hs[3])->tex, nullptr);
  EXPECT_NE(gfx_ent(hs[4])->tex, nullptr);
  EXPECT_EQ(G_texbytes, 3 * each);
  EXPECT_EQ(gfx_ent(hs[1])->tex_bytes, 0);

  // everything inside the grace: the budget stays exceeded rather than
  // dropping what is on screen
  G_texbudget = each;
  // Each image now has 14 + 2 = 16, which is not below 16, so none may be dropped.
  G_frame = 16;
  for (int64_t h : hs) gfx_ent(h)->last_used = 14;
  evict_if_needed();
  EXPECT_EQ(G_texbytes, 3 * each);
  // a tie on last_used goes to the lowest index
  G_frame = 17;
  G_texbudget = 2 * each;
  // One frame later 16 < 17 holds for the three textures left, those of images 0, 3 and 4. One has
  // to go, and they share the same last_used.
  evict_if_needed();
  EXPECT_EQ(gfx_ent(hs[0])->tex, nullptr);
  EXPECT_NE(gfx_ent(hs[3])->tex, nullptr);
  // an evicted image is realised again on demand and stays valid
  EXPECT_TRUE(realize_img(gfx_ent(hs[1])));
  // Realising counts as a use, which keeps the new texture inside the grace period.
  EXPECT_EQ(gfx_ent(hs[1])->last_used, 17);
  G_texbudget = 768LL << 20;
  G_frame = 0;
}

TEST_P(Images, AlphaAtEdgesAndKinds) {
  // The alpha is x * 16 + y, so each pixel has its own value and a swap of x and y would show: (3,
  // 2) gives 50.
  write_png("m.png", 4, 3, [](int x, int y) { return ((uint32_t)(x * 16 + y) << 24) | 0x00FFFFFFu; });
  int64_t h = load("m.png");
  ASSERT_GT(h, 0);
  const double nan = std::nan("");
  // Fractions are cut, so (2.9, 1.9) reads pixel (2, 1) = 33, and True counts as 1, giving 17.
  // Positions outside the picture give 0. NaN and 1e300 need a check before the conversion, as
  // casting them to an integer is undefined in C++.
  const struct {
    PyObj *x, *y;
    int64_t want;
  } cases[] = {
      {I(0), I(0), 0},         {I(3), I(2), 50},       {I(1), I(2), 18},      {F(2.9), F(1.9), 33},
      {F(-0.5), I(0), 0},      {I(-1), I(0), 0},       {I(4), I(0), 0},       {I(0), I(3), 0},
      {F(nan), I(0), 0},       {F(1e300), I(0), 0},    {F(-1e300), I(0), 0},  {py_True, py_True, 17},
      {S("x"), py_None, 0},    {I(INT64_MAX), I(0), 0},
  };
  for (const auto& c : cases) EXPECT_EQ(alpha(h, c.x, c.y), c.want);

  int64_t t = gfx_new_ent(ENT_TEXT), s = gfx_new_ent(ENT_SNAPSHOT);
  // Text and snapshots answer 255, fully opaque, at a position where the image above answers 0.
  // Outdated handles get the same 255 and raise nothing.
  EXPECT_EQ(alpha(t, I(0), I(0)), 255);
  EXPECT_EQ(alpha(s, I(0), I(0)), 255);
  EXPECT_EQ(alpha(h + ((int64_t)1 << 24), I(1), I(1)), 255);  // other generation
  PyObj* r = call(g_alpha_at, {F((double)h), I(1), I(1)});  // a float is no handle
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(AS_INT(r)->v, 255);
  EXPECT_EQ(call(g_alpha_at, {I(h), I(1)}), nullptr);
  EXPECT_EQ(host_exc_message(vm), "alpha_at(h, x, y)");
  vm->exc = nullptr;

  // free_text frees text entities only, and only from a valid handle
  EXPECT_EQ(call(g_free_text, {I(s)}), py_None);
  EXPECT_NE(gfx_ent(s), nullptr);
  EXPECT_EQ(call(g_free_text, {F((double)t)}), py_None);
  EXPECT_NE(gfx_ent(t), nullptr);
  // A wrong number of arguments is ignored here and returns None, unlike alpha_at, which raises.
  EXPECT_EQ(call(g_free_text, {I(t), I(t)}), py_None);
  EXPECT_NE(gfx_ent(t), nullptr);
  EXPECT_EQ(call(g_free_text, {I(t)}), py_None);
  EXPECT_EQ(gfx_ent(t), nullptr);
  EXPECT_EQ(vm->exc, nullptr);
}

TEST_P(Images, MaskFollowsTheDecodedSize) {
  // the file is replaced by a larger picture; once the image is realised
  // again the old, smaller mask must not be read past its end
  write_png("r.png", 2, 2, [](int, int) { return 0x10FFFFFFu; });
  int64_t h = load("r.png");
  ASSERT_GT(h, 0);
  EXPECT_EQ(alpha(h, I(1), I(1)), 0x10);
  write_png("r.png", 64, 64, [](int x, int) { return (uint32_t)(x * 4) << 24; });
  // The file on disk is read again when the texture is realised, so the texture has to be dropped
  // before the new picture is seen.
  gfx_drop_image_textures();
  ASSERT_TRUE(realize_img(gfx_ent(h)));
  EXPECT_EQ(gfx_ent(h)->w, 64);
  // The new mask holds x * 4, so 63 gives 252. At (1, 1) it gives 4, where the old mask had 16,
  // which shows that the mask was replaced along with the texture.
  EXPECT_EQ(alpha(h, I(63), I(63)), 252);
  EXPECT_EQ(alpha(h, I(1), I(1)), 4);
}

TEST_P(Images, FailedUploadIsRememberedUntilSettingsChange) {
  write_png("f.png", 16, 16, [](int, int) { return 0xFFFFFFFFu; });
  int64_t h = load("f.png");
  ASSERT_GT(h, 0);
  gfx_drop_image_textures();
  // a renderer that cannot make the texture (standing in for one out of
  // video memory): the failure is kept, not retried with a fresh decode
  SDL_Renderer* ren = G_ren;
  G_ren = nullptr;
  EXPECT_FALSE(realize_img(gfx_ent(h)));
  G_ren = ren;
  EXPECT_TRUE(gfx_ent_upload_failed(gfx_ent(h)));
  // The renderer works again at this point, so the second refusal comes from the remembered
  // failure alone.
  EXPECT_FALSE(realize_img(gfx_ent(h)));
  EXPECT_EQ(gfx_ent(h)->tex, nullptr);
  // a change of the settings that shape textures tries again
  gfx_drop_image_textures();
  EXPECT_FALSE(gfx_ent_upload_failed(gfx_ent(h)));
  EXPECT_TRUE(realize_img(gfx_ent(h)));
  // 16 * 16 * 4 = 1024 bytes are counted once, so the failed attempts added nothing to the total.
  EXPECT_EQ(G_texbytes, 16 * 16 * 4);
}

// Both drivers are needed to cover the premultiplied and the straight-alpha uploads. The plain
// TEST cases use no window and run once.
INSTANTIATE_TEST_SUITE_P(Drivers, Images, ::testing::Values("offscreen", "dummy"));

}  // namespace
