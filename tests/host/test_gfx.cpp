// Window, renderer and host module: run under the offscreen video driver
// (accelerated software GL, custom blend modes) and the dummy driver
// (software renderer, straight-alpha fallback).
#include <string>
#include <vector>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "host/gfx/gfx.h"
#include "host_test_util.h"

namespace fs = std::filesystem;

static Vm* test_vm() { return host_test_vm(); }

// The stream is a temporary, so it closes at the end of the statement and the bytes are on disk
// before a test reads them back. Binary mode keeps line endings unchanged, which matters because
// the tests count bytes.
static void write_file(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

// ---------------------------------------------------------------------------
// Path helpers

TEST(SafeRel, AcceptsAndRefuses) {
  // Dots are refused as a whole component and not as a substring: "..a" and "a/..b" pass while
  // "a/.." fails. One trailing slash is accepted, and bytes above 0x7F pass, so UTF-8 names work.
  const char* ok[] = {"a/b.png", "a/./b", "a/", "a", ".", "x/y/z.ogg", "caf\xC3\xA9.png", "..a", "a/..b"};
  for (const char* p : ok) EXPECT_EQ(gfx_safe_rel(p), 1) << p;
  const char* bad[] = {"", "/a", "a\\b", "c:x", "a//b", "../a", "a/../b", "a/..", "..", "a//", "a\tb",
                       "a\nb", "a\x1f"};
  // These fail for an empty component ("a//"), a leading slash, a backslash, a colon, a parent
  // step or a control character. "a/../b" is refused even though it would resolve inside the
  // folder, so the check does not normalise first.
  for (const char* p : bad) EXPECT_EQ(gfx_safe_rel(p), 0) << p;
  EXPECT_EQ(gfx_safe_rel(nullptr), 0);
  // The length limit is inclusive: 400 bytes pass and 401 do not.
  EXPECT_EQ(gfx_safe_rel(std::string(400, 'a').c_str()), 1);
  EXPECT_EQ(gfx_safe_rel(std::string(401, 'a').c_str()), 0);
}

class ReadRel : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = host_temp_dir("qm_host");
    ASSERT_FALSE(dir.empty());
    // G_root must end in a slash, because the root, the folder and the relative path are joined as
    // plain text with no separator added.
    snprintf(G_root, sizeof G_root, "%s/", dir.c_str());
  }
  void TearDown() override {
    // G_root is a global, so it is emptied here to keep a later test from reading below a folder
    // that has been removed.
    G_root[0] = 0;
    fs::remove_all(dir);
  }
  fs::path dir;
};

TEST_F(ReadRel, ReadsWholeFileWithTrailingZero) {
  write_file(dir / "game/a/b.txt", "hello");
  // Starting at -1 shows that the 5 checked below was written by the call.
  int64_t n = -1;
  // The size limit is inclusive: a 5 byte file fits a limit of 5, and a limit of 4 refuses it. The
  // caller owns the returned buffer and releases it with free.
  char* buf = gfx_read_rel("game/", "a/b.txt", 5, &n);
  ASSERT_NE(buf, nullptr);
  EXPECT_EQ(n, 5);
  EXPECT_EQ(memcmp(buf, "hello", 6), 0);  // includes the zero byte
  free(buf);

  EXPECT_EQ(gfx_read_rel("game/", "a/b.txt", 4, &n), nullptr);  // over the limit

  // An empty file is a success: a non-null buffer holding just the terminator and a length of 0.
  // Callers can therefore tell it from a failure, which gives a null pointer.
  write_file(dir / "game/empty", "");
  buf = gfx_read_rel("game/", "empty", 10, &n);
  ASSERT_NE(buf, nullptr);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(buf[0], 0);
  free(buf);
}

TEST_F(ReadRel, RefusesMissingUnsafeAndFolders) {
  write_file(dir / "secret.txt", "x");
  int64_t n = 0;
  EXPECT_EQ(gfx_read_rel("game/", "nope.txt", 100, &n), nullptr);
  EXPECT_EQ(gfx_read_rel("game/", "../secret.txt", 100, &n), nullptr);  // exists, but outside
  // Joined after the root's own slash, this path would reach the file that exists there, so the
  // null result has to come from the refusal of a leading slash.
  EXPECT_EQ(gfx_read_rel("", "/secret.txt", 100, &n), nullptr);
  fs::create_directories(dir / "game/folder");
  EXPECT_EQ(gfx_read_rel("game/", "folder", 1 << 20, &n), nullptr);
  // a safe rel read through a null dir is still rooted at G_root
  char* buf = gfx_read_rel(nullptr, "secret.txt", 100, &n);
  ASSERT_NE(buf, nullptr);
  free(buf);
}

TEST_F(ReadRel, JoinedPathLimit) {
  // Real files whose joined path is 2046 bytes (fits with its terminator)
  // and 2047 bytes (does not).
  std::string root = G_root;
  // The loop adds 151 bytes at a time until root and folder reach at least 1746 bytes, which
  // leaves at most 300 for the file name. The long part goes into the folder argument because the
  // relative path has its own 400 byte limit.
  std::string folder = "game/";
  while (root.size() + folder.size() < 2046 - 300) folder += std::string(150, 'd') + "/";
  std::string rel_fit(2046 - root.size() - folder.size(), 'f');
  std::string rel_over = rel_fit + "g";
  // The name length depends on how long the temporary folder's path is, so this stops the test
  // before it tries to create a name that the file system would refuse.
  ASSERT_LE(rel_over.size(), 255u);  // one path component
  write_file(fs::path(root + folder + rel_fit), "1");
  write_file(fs::path(root + folder + rel_over), "2");
  int64_t n = 0;
  char* buf = gfx_read_rel(folder.c_str(), rel_fit.c_str(), 10, &n);
  ASSERT_NE(buf, nullptr);
  EXPECT_EQ(buf[0], '1');
  free(buf);
  // Cut to 2046 bytes, this path would name the other file and return "1". The null result shows
  // that an overlong path is refused and not shortened.
  EXPECT_EQ(gfx_read_rel(folder.c_str(), rel_over.c_str(), 10, &n), nullptr);
}

TEST(Numbers, IsNumAndNum) {
  // The objects are built on the stack without a Vm, so the two functions may look at nothing but
  // the kind and the value. A bool has the layout of an int, which is why True counts as 1.0.
  PyInt b{{T_BOOL, 0, 0, 0, nullptr}, 1};
  PyInt i{{T_INT, 0, 0, 0, nullptr}, -7};
  PyInt big{{T_INT, 0, 0, 0, nullptr}, INT64_MAX};
  PyFloat f{{T_FLOAT, 0, 0, 0, nullptr}, 2.5};
  // These two are bare headers with no value behind them. gfx_num has to return 0.0 from the kind
  // alone, since reading a number here would run past the object.
  PyObj none{T_NONE, 0, 0, 0, nullptr};
  PyObj str{T_STR, 0, 0, 0, nullptr};
  EXPECT_TRUE(gfx_isnum(&b.h));
  EXPECT_TRUE(gfx_isnum(&i.h));
  EXPECT_TRUE(gfx_isnum(&f.h));
  EXPECT_FALSE(gfx_isnum(&none));
  EXPECT_FALSE(gfx_isnum(&str));
  EXPECT_FALSE(gfx_isnum(nullptr));
  EXPECT_EQ(gfx_num(&b.h), 1.0);
  EXPECT_EQ(gfx_num(&i.h), -7.0);
  // INT64_MAX has no exact double and rounds up to 2^63. The literal rounds the same way, so an
  // exact comparison holds.
  EXPECT_EQ(gfx_num(&big.h), 9223372036854775807.0);
  EXPECT_EQ(gfx_num(&f.h), 2.5);
  EXPECT_EQ(gfx_num(&str), 0.0);
  EXPECT_EQ(gfx_num(nullptr), 0.0);
}

// ---------------------------------------------------------------------------
// Window, renderer, host initialisation

class Window : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    // The environment has to be set before a window is made, because SDL reads the driver name
    // when its video part starts.
    host_test_env(GetParam(), HOST_WINDOW_SWITCHES);
    dir = host_temp_dir("qm_host");
    ASSERT_FALSE(dir.empty());
    root = dir.string() + "/root/";
    pref = dir.string() + "/pref/";
    fs::create_directories(root);
    fs::create_directories(pref);
    // The config keeps the c_str() pointers, so root and pref must not be changed or destroyed
    // while it is in use. Tests start headless, with scale 0, which means the scale is worked out
    // from the output size.
    config = HostConfig{root.c_str(), pref.c_str(), 1, 0};
  }
  void TearDown() override {
    // This also runs after a test that stopped halfway or never made a window, so it relies on
    // gfx_shutdown accepting a partly built state.
    gfx_shutdown();
    fs::remove_all(dir);
  }
  bool accelerated() const { return strcmp(GetParam(), "offscreen") == 0; }

  fs::path dir;
  std::string root, pref;
  HostConfig config;
  char err[512] = {0};
};

TEST_P(Window, CreatesWindowAndRenderer) {
  ASSERT_EQ(gfx_create_window(&config, err, sizeof err), 0) << err;
  ASSERT_NE(G_win, nullptr);
  ASSERT_NE(G_ren, nullptr);
  EXPECT_STREQ(SDL_GetWindowTitle(G_win), "Quillmere v0.2.03.1 (Beta), by Tallowick");
  EXPECT_TRUE(SDL_GetWindowFlags(G_win) & SDL_WINDOW_HIDDEN);  // headless
  EXPECT_TRUE(SDL_GetWindowFlags(G_win) & SDL_WINDOW_RESIZABLE);
  EXPECT_STREQ(G_root, root.c_str());
  EXPECT_STREQ(G_prefdir, pref.c_str());
  EXPECT_EQ(G_headless, 1);

  int lw = 0, lh = 0;
  SDL_RenderGetLogicalSize(G_ren, &lw, &lh);
  EXPECT_EQ(lw, 1280);
  EXPECT_EQ(lh, 720);
  SDL_RendererInfo info;
  ASSERT_EQ(SDL_GetRendererInfo(G_ren, &info), 0);
  // the dummy driver has no GL, so the software fallback must have been taken
  EXPECT_EQ((info.flags & SDL_RENDERER_ACCELERATED) != 0, accelerated()) << info.name;
  EXPECT_TRUE(info.flags & SDL_RENDERER_TARGETTEXTURE);
  if (accelerated()) {
    EXPECT_FALSE(info.flags & SDL_RENDERER_PRESENTVSYNC);  // headless: no vsync
  }
  EXPECT_EQ(G_scale, 1.0f);

  // A second call while a window exists reports success and keeps the same window and renderer. A
  // test that wants new settings to take effect must shut down first.
  SDL_Window* w = G_win;
  SDL_Renderer* r = G_ren;
  EXPECT_EQ(gfx_create_window(&config, err, sizeof err), 0);
  EXPECT_EQ(G_win, w);
  EXPECT_EQ(G_ren, r);
}

TEST_P(Window, ShownUnlessHeadless) {
  config.headless = 0;
  ASSERT_EQ(gfx_create_window(&config, err, sizeof err), 0) << err;
  EXPECT_FALSE(SDL_GetWindowFlags(G_win) & SDL_WINDOW_HIDDEN);
  gfx_shutdown();
  // created hidden, then shown without activation
  setenv("QM_NOACTIVATE", "", 1);
  ASSERT_EQ(gfx_create_window(&config, err, sizeof err), 0) << err;
  EXPECT_FALSE(SDL_GetWindowFlags(G_win) & SDL_WINDOW_HIDDEN);
}

TEST_P(Window, Position) {
  // Each call makes a new window and closes it again, since gfx_create_window leaves an existing
  // window as it is and the next position would have no effect. A null value removes the variable,
  // unlike an empty string, which sets it.
  auto pos_for = [&](const char* value) {
    if (value)
      setenv("SDL_VIDEO_WINDOW_POS", value, 1);
    else
      unsetenv("SDL_VIDEO_WINDOW_POS");
    EXPECT_EQ(gfx_create_window(&config, err, sizeof err), 0) << err;
    int x = 0, y = 0;
    SDL_GetWindowPosition(G_win, &x, &y);
    gfx_shutdown();
    return std::make_pair(x, y);
  };
  // The centred position is measured and not written down as numbers, because it depends on the
  // display size that the driver reports.
  auto centred = pos_for(nullptr);
  EXPECT_EQ(pos_for("100,200"), std::make_pair(100, 200));
  // Spaces before either number, a minus sign and text after the second number are accepted.
  EXPECT_EQ(pos_for(" -5, 7px"), std::make_pair(-5, 7));
  // The first number does not fit an int. The whole value is then dropped for the centred
  // position, with no clamping and no use of the second number.
  EXPECT_EQ(pos_for("99999999999,1"), centred);
  EXPECT_EQ(pos_for("CeNtEr"), centred);
  EXPECT_EQ(pos_for("12;34"), centred);
  EXPECT_EQ(pos_for(""), centred);
}

TEST_P(Window, Scale) {
  // A scale given in the config wins over the one measured from the output.
  config.scale = 2;
  ASSERT_EQ(gfx_create_window(&config, err, sizeof err), 0) << err;
  EXPECT_EQ(G_scale, 2.0f);
  gfx_shutdown();

  config.scale = 0;
  ASSERT_EQ(gfx_create_window(&config, err, sizeof err), 0) << err;
  // The expected scale is the smaller of width / 1280 and height / 720, so the logical picture
  // fits whole. For 1920 x 1200 that is min(1.5, 1.667) = 1.5, and for 640 x 720 it is min(0.5,
  // 1.0) = 0.5.
  const struct {
    int w, h;
    float scale;
  } cases[] = {{2560, 1440, 2.0f}, {1920, 1200, 1.5f}, {1280, 1440, 1.0f}, {640, 720, 0.5f}};
  for (const auto& c : cases) {
    SDL_SetWindowSize(G_win, c.w, c.h);
    // The resize reaches the renderer through the event queue, so the events are pumped before the
    // output size is read.
    SDL_PumpEvents();
    int ow = 0, oh = 0;
    SDL_GetRendererOutputSize(G_ren, &ow, &oh);
    if (ow != c.w || oh != c.h) GTEST_SKIP() << "this driver does not resize its output";
    gfx_update_scale();
    EXPECT_EQ(G_scale, c.scale) << c.w << "x" << c.h;
  }
}

TEST_P(Window, FailureMessage) {
  // An unknown driver name makes SDL fail to start its video part, which gives a failure that does
  // not depend on the machine.
  setenv("SDL_VIDEODRIVER", "no_such_driver", 1);
  EXPECT_EQ(gfx_create_window(&config, err, sizeof err), -1);
  // Just the 8 byte prefix is compared, because the text after it comes from SDL and may vary.
  EXPECT_EQ(strncmp(err, "window: ", 8), 0) << err;
  EXPECT_EQ(G_win, nullptr);
  // The buffer is cleared so that the second check cannot pass on the text left by the first call.
  // gfx_init has to hand on the window's own message.
  memset(err, 0, sizeof err);
  EXPECT_EQ(gfx_init(test_vm(), &config, err, sizeof err), -1);
  EXPECT_EQ(strncmp(err, "window: ", 8), 0) << err;
}

// Reads back one pixel of a render target as R, G, B, A.
static void read_px(SDL_Texture* target, uint8_t out[4]) {
  SDL_SetRenderTarget(G_ren, target);
  SDL_Rect one{0, 0, 1, 1};
  uint32_t px = 0;
  SDL_RenderReadPixels(G_ren, &one, SDL_PIXELFORMAT_ABGR8888, &px, 4);
  memcpy(out, &px, 4);  // ABGR8888 on little-endian is R, G, B, A in memory
  // The target goes back to the window, so a caller that wants to draw into the texture again must
  // set it once more.
  SDL_SetRenderTarget(G_ren, nullptr);
}

// Gives a blend test a known destination, alpha included. The target stays bound and the draw
// blend mode stays at none when this returns.
static void fill_target(SDL_Texture* target, uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
  SDL_SetRenderTarget(G_ren, target);
  SDL_SetRenderDrawBlendMode(G_ren, SDL_BLENDMODE_NONE);
  SDL_SetRenderDrawColor(G_ren, r, g, b, a);
  SDL_RenderClear(G_ren);
}

TEST_P(Window, InitBlendModesAndWhitePixel) {
  ASSERT_EQ(gfx_init(test_vm(), &config, err, sizeof err), 0) << err;
  EXPECT_EQ(G_vm, test_vm());
  EXPECT_TRUE(fs::is_directory(pref + "saves"));
  ASSERT_NE(G_white1, nullptr);
  EXPECT_EQ(G_premul, accelerated() ? 1 : 0);
  SDL_BlendMode mode;
  SDL_GetTextureBlendMode(G_white1, &mode);
  EXPECT_EQ(mode, G_premul ? G_blend_premul : SDL_BLENDMODE_BLEND);

  SDL_Texture* target =
      SDL_CreateTexture(G_ren, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_TARGET, 4, 4);
  ASSERT_NE(target, nullptr);
  uint8_t px[4];
  // Opaque black is put down first, so white in the read-back must come from the white texture.
  fill_target(target, 0, 0, 0, 255);
  SDL_SetRenderTarget(G_ren, target);
  SDL_RenderCopy(G_ren, G_white1, nullptr, nullptr);
  read_px(target, px);
  EXPECT_EQ(px[0], 255);
  EXPECT_EQ(px[1], 255);
  EXPECT_EQ(px[2], 255);

  // The straight-alpha path has no custom blend modes to check, so the test ends here and must
  // release its texture itself.
  if (!G_premul) {
    SDL_DestroyTexture(target);
    return;
  }
  // premultiplied: a half-covered red pixel (128, 0, 0, 128) over blue keeps
  // its red whole and lets half the blue through
  SDL_Texture* src = SDL_CreateTexture(G_ren, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STATIC, 1, 1);
  ASSERT_NE(src, nullptr);
  uint32_t half_red = 0x80800000u;
  SDL_UpdateTexture(src, nullptr, &half_red, 4);
  ASSERT_EQ(SDL_SetTextureBlendMode(src, G_blend_premul), 0);
  fill_target(target, 0, 0, 255, 255);
  SDL_SetRenderTarget(G_ren, target);
  SDL_RenderCopy(G_ren, src, nullptr, nullptr);
  read_px(target, px);
  // Worked through: red is 128 + 0 = 128, blue is 255 * (255 - 128) / 255 = 127, and alpha is 128
  // + 127 = 255. Multiplying the source by its alpha a second time would leave red near 64.
  EXPECT_NEAR(px[0], 128, 2);
  EXPECT_NEAR(px[1], 0, 2);
  EXPECT_NEAR(px[2], 127, 2);
  EXPECT_EQ(px[3], 255);

  // additive: colour adds, destination alpha stays
  uint32_t grey = 0x10646464u;  // alpha 16 must not matter
  SDL_UpdateTexture(src, nullptr, &grey, 4);
  ASSERT_EQ(SDL_SetTextureBlendMode(src, G_blend_addpm), 0);
  // The source colour is 0x64 = 100 in each channel, so 50, 60 and 70 become 150, 160 and 170. If
  // the source alpha of 16 were applied, red would rise by about 6 and not by 100.
  fill_target(target, 50, 60, 70, 128);
  SDL_SetRenderTarget(G_ren, target);
  SDL_RenderCopy(G_ren, src, nullptr, nullptr);
  read_px(target, px);
  EXPECT_NEAR(px[0], 150, 2);
  EXPECT_NEAR(px[1], 160, 2);
  EXPECT_NEAR(px[2], 170, 2);
  EXPECT_NEAR(px[3], 128, 2);
  SDL_DestroyTexture(src);
  SDL_DestroyTexture(target);
}

TEST_P(Window, NoPremulForcesStraightAlpha) {
  // The empty value still counts: what switches premultiplication off is that the variable is set.
  // This matters under the offscreen driver, which would otherwise use it.
  setenv("QM_NO_PREMUL", "", 1);
  ASSERT_EQ(gfx_init(test_vm(), &config, err, sizeof err), 0) << err;
  EXPECT_EQ(G_premul, 0);
  SDL_BlendMode mode;
  SDL_GetTextureBlendMode(G_white1, &mode);
  EXPECT_EQ(mode, SDL_BLENDMODE_BLEND);
}

TEST_P(Window, RegistersGfxModule) {
  Vm* vm = test_vm();
  ASSERT_EQ(gfx_init(vm, &config, err, sizeof err), 0) << err;
  PyObj* mod = dict_gets(vm, vm->modules, "_gfx");
  ASSERT_NE(mod, nullptr);
  ASSERT_EQ(mod->kind, T_MODULE);
  PyObj* fn = dict_gets(vm, AS_MODULE(mod)->dict, "set_quality");
  ASSERT_NE(fn, nullptr);
  EXPECT_EQ(fn->kind, T_BUILTIN);
  EXPECT_EQ(AS_BUILTIN(fn)->fn, g_set_quality);
  // the graphics functions come first, in their fixed order, and
  // boot_splash_finish is the last name of the module
  const char* order[] = {"load_image", "alpha_at", "free_text", "frame", "snapshot", "screenshot",
                         "user_screenshot", "save_write", "save_read", "save_list", "save_delete",
                         "save_mtime", "read_file", "list_files", "exists", "poll", "ticks", "time",
                         "set_text_input", "platform", "clipboard_get", "clipboard_set", "open_url",
                         "fullscreen", "quit", "gamepad_count", "stats", "sysinfo", "set_quality"};
  std::vector<std::string> names;
  uint64_t pos = 0;
  PyObj *k, *v;
  // The walk is expected to give entries in the order they were added. Entries that are not
  // functions are passed over, so they do not shift the indexes compared below.
  while (dict_next(AS_MODULE(mod)->dict, &pos, &k, &v))
    if (k->kind == T_STR && v->kind == T_BUILTIN) names.push_back(std::string(AS_STR(k)->data, AS_STR(k)->len));
  // The extra one is for boot_splash_finish. Further functions may sit between the fixed list and
  // that last name.
  ASSERT_GE(names.size(), std::size(order) + 1);
  for (size_t i = 0; i < std::size(order); i++) EXPECT_EQ(names[i], order[i]) << i;
  EXPECT_EQ(names.back(), "boot_splash_finish");
}

TEST_P(Window, ShutdownIsSafeAtAnyPoint) {
  gfx_shutdown();  // nothing made yet
  ASSERT_EQ(gfx_create_window(&config, err, sizeof err), 0) << err;
  gfx_shutdown();  // window only
  EXPECT_EQ(G_win, nullptr);
  EXPECT_EQ(G_ren, nullptr);
  ASSERT_EQ(gfx_init(test_vm(), &config, err, sizeof err), 0) << err;
  gfx_shutdown();
  EXPECT_EQ(G_white1, nullptr);
  gfx_shutdown();
  // and the host comes up again afterwards
  ASSERT_EQ(gfx_init(test_vm(), &config, err, sizeof err), 0) << err;
  EXPECT_NE(G_white1, nullptr);
}

// Each Window test runs once per driver, so a check that holds for one renderer alone has to
// branch on accelerated() or G_premul.
INSTANTIATE_TEST_SUITE_P(Drivers, Window, ::testing::Values("offscreen", "dummy"));

// ---------------------------------------------------------------------------
// set_quality

struct Quality {
  // In bytes, while set_quality takes megabytes: 256 becomes 256 << 20.
  int64_t texbudget;
  int halve, vsync, fps;
  float snap, text;
};

// The values are matched to the fields of Quality by position. Three neighbouring fields are ints,
// so a changed order would compile and compare the wrong settings.
static Quality current() {
  return Quality{G_texbudget, Q_halve_always, Q_vsync, Q_fpscap, Q_snap_max, G_text_maxscale};
}

// Checks each step from the pending exception to its first argument and returns a marker in
// brackets when one does not fit, so a wrong exception shows up as a failed comparison and not as
// a crash. The exception stays pending.
static std::string exc_message(Vm* vm) {
  if (!vm->exc || vm->exc->kind != T_INSTANCE) return "(none)";
  PyObj* args = dict_gets(vm, AS_INST(vm->exc)->dict, "args");
  if (!args || args->kind != T_TUPLE || AS_TUPLE(args)->len < 1 || !is_str(AS_TUPLE(args)->items[0]))
    return "(no message)";
  return str_data(AS_TUPLE(args)->items[0]);
}

class SetQuality : public ::testing::Test {
 protected:
  void SetUp() override {
    vm = test_vm();
    // The tests share one Vm, so an exception left by an earlier test would otherwise be taken for
    // the result of this one.
    vm->exc = nullptr;
  }
  // Calls the builtin directly, without running a script, so the argument count reaches it
  // unchecked. argv has room for 8 values, and the longest call here passes 7.
  PyObj* call(std::initializer_list<PyObj*> args, PyObj* kwargs = nullptr) {
    PyObj* argv[8];
    int n = 0;
    for (PyObj* a : args) argv[n++] = a;
    return g_set_quality(vm, nullptr, n, argv, kwargs);
  }
  PyObj* I(int64_t v) { return py_int(vm, v); }
  PyObj* F(double v) { return py_float(vm, v); }
  Vm* vm;
};

TEST_F(SetQuality, Coercion) {
  PyObj* N = py_None;
  PyObj* T = py_True;
  PyObj* Fa = py_False;
  PyObj* S = py_str(vm, "x");
  const double nan = std::nan("");
  // The table fixes the ranges: 64 to 2048 MB, 0 to 240 frames per second, 1 to 2 for snap and 1
  // to 3 for text. None and text give the defaults. NaN does so for the budget and the two floats,
  // but counts as 0 for the switches and the frame cap, so vsync ends up off. Fractions are cut
  // and not rounded: 59.99 gives 59.
  const struct {
    const char* what;
    PyObj* args[6];
    Quality want;
  } cases[] = {
      {"all None", {N, N, N, N, N, N}, {768LL << 20, 0, 1, 0, 2.0f, 3.0f}},
      {"text", {S, S, S, S, S, S}, {768LL << 20, 0, 1, 0, 2.0f, 3.0f}},
      {"low clamps", {I(10), I(0), I(0), I(-5), F(0.5), F(0.2)}, {64LL << 20, 0, 0, 0, 1.0f, 1.0f}},
      {"high clamps", {I(5000), I(7), I(9), I(1000), F(9.0), F(9.0)}, {2048LL << 20, 1, 1, 240, 2.0f, 3.0f}},
      {"True", {T, T, T, T, T, T}, {64LL << 20, 1, 1, 1, 1.0f, 1.0f}},
      {"False", {Fa, Fa, Fa, Fa, Fa, Fa}, {64LL << 20, 0, 0, 0, 1.0f, 1.0f}},
      {"floats truncate", {F(100.9), F(0.9), F(-0.5), F(59.99), F(1.25), F(2.5)},
       {100LL << 20, 0, 0, 59, 1.25f, 2.5f}},
      {"NaN", {F(nan), F(nan), F(nan), F(nan), F(nan), F(nan)}, {768LL << 20, 0, 0, 0, 2.0f, 3.0f}},
      {"infinities", {F(INFINITY), F(INFINITY), F(-INFINITY), F(-INFINITY), F(-INFINITY), F(INFINITY)},
       {2048LL << 20, 1, 0, 0, 1.0f, 3.0f}},
      {"in range", {I(256), I(1), I(1), I(60), I(1), I(2)}, {256LL << 20, 1, 1, 60, 1.0f, 2.0f}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A marker value, so the zero checked below proves that a successful call resets the time of
    // the last present.
    T_last_present = 12345;
    PyObj* r = call({c.args[0], c.args[1], c.args[2], c.args[3], c.args[4], c.args[5]});
    ASSERT_EQ(vm->exc, nullptr);
    EXPECT_EQ(r, py_None);
    Quality q = current();
    EXPECT_EQ(q.texbudget, c.want.texbudget);
    EXPECT_EQ(q.halve, c.want.halve);
    EXPECT_EQ(q.vsync, c.want.vsync);
    EXPECT_EQ(q.fps, c.want.fps);
    // Exact float comparison works because the expected values, such as 1.25 and 2.5, have exact
    // binary forms.
    EXPECT_EQ(q.snap, c.want.snap);
    EXPECT_EQ(q.text, c.want.text);
    EXPECT_EQ(T_last_present, 0u);
  }
}

TEST_F(SetQuality, WrongSignatureChangesNothing) {
  // These values differ from the defaults and from those in the refused calls, so a partial change
  // would show in the comparison at the end.
  ASSERT_EQ(call({I(256), I(1), I(0), I(30), F(1.5), F(2.5)}), py_None);
  Quality before = current();
  T_last_present = 99;
  const char* sig = "set_quality(tex_mb, halve_always, vsync, fps_cap, snap_max, text_max)";

  EXPECT_EQ(call({I(64), I(0), I(1), I(0), F(2), }), nullptr);
  EXPECT_EQ(vm->exc ? AS_INST(vm->exc)->cls : nullptr, exc_TypeError);
  EXPECT_EQ(exc_message(vm), sig);
  // Cleared between calls so that the next message must come from the next call.
  vm->exc = nullptr;
  EXPECT_EQ(call({I(64), I(0), I(1), I(0), F(2), F(3), I(1)}), nullptr);
  EXPECT_EQ(exc_message(vm), sig);
  vm->exc = nullptr;
  EXPECT_EQ(call({}), nullptr);
  vm->exc = nullptr;
  // The keyword is a name from the signature and the six positional values are complete, so the
  // refusal is for passing keywords at all.
  PyObj* kw = py_dict(vm);
  EXPECT_GE(dict_sets(vm, kw, "vsync", I(0)), 0);
  EXPECT_EQ(call({I(64), I(0), I(1), I(0), F(2), F(3)}, kw), nullptr);
  EXPECT_EQ(exc_message(vm), sig);
  vm->exc = nullptr;

  Quality after = current();
  EXPECT_EQ(after.texbudget, before.texbudget);
  EXPECT_EQ(after.halve, before.halve);
  EXPECT_EQ(after.vsync, before.vsync);
  EXPECT_EQ(after.fps, before.fps);
  EXPECT_EQ(after.snap, before.snap);
  EXPECT_EQ(after.text, before.text);
  EXPECT_EQ(T_last_present, 99u);
}

// ---------------------------------------------------------------------------
// Performance report

TEST(Perf, Report) {
  FT_n = 0;
  char* text = nullptr;
  size_t len = 0;
  FILE* f = open_memstream(&text, &len);
  gfx_perf_report(f);
  // open_memstream sets the text pointer and length when the stream is flushed or closed, so the
  // text may be read after this and not before. The buffer then belongs to the test.
  fclose(f);
  EXPECT_STREQ(text, "perf: no frames\n");
  free(text);

  // 10 frames: 6 of 0.1 ms (bucket 0), 3 of 1.1 ms (bucket 4), 1 of 30 ms
  memset(FT_hist, 0, sizeof FT_hist);
  FT_hist[0] = 6;
  FT_hist[4] = 3;
  // Buckets are 0.25 ms wide, so 1.1 ms lands in number 4. The 30 ms frame is beyond the range and
  // goes into the last one, whose upper edge of 64 * 0.25 = 16 ms is what the report prints for
  // p95.
  FT_hist[63] = 1;
  FT_n = 10;
  // The sum is 600 + 3300 + 30000 = 33900 us, or 3.390 ms over 10 frames. Half of the frames are
  // already covered by bucket 0, while buckets 0 and 4 hold 9 of 10, so p95 falls to the last
  // bucket.
  FT_sum_us = 6 * 100 + 3 * 1100 + 30000;
  FT_max_us = 30000;
  T_first_frame = 812.34;
  G_texbytes = 3 * 1048576 / 2;
  Vm* saved = G_vm;
  // With no Vm the report has to print zero objects without following the pointer.
  G_vm = nullptr;
  f = open_memstream(&text, &len);
  gfx_perf_report(f);
  fclose(f);
  EXPECT_STREQ(text,
               "perf: frames=10 mean_cpu_ms=3.390 p50<=0.25ms p95<=16.00ms max=30.000ms first_frame_ms=812.3\n"
               "perf: textures=1.5MB vm_objects=0\n");
  free(text);
  G_vm = saved;
  FT_n = 0;
  G_texbytes = 0;
  // The counters are globals, so they are put back. -1 stands for no first frame yet, and
  // gfx_first_frame_ms hands it out unchanged.
  T_first_frame = -1.0;
  EXPECT_EQ(gfx_first_frame_ms(), -1.0);
}
