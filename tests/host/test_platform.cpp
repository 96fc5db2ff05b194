// Platform services, the test hooks and the watchdog.
#include <gtest/gtest.h>

#include <SDL_image.h>
#include <unistd.h>

#include <algorithm>
#include <tuple>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "host/gfx/services.h"
#include "host_test_util.h"

namespace fs = std::filesystem;

namespace {

Vm* plat_vm() { return host_test_vm(); }

// For functions looked up in the module with fn(), where only the builtin object is at hand. The
// overload below takes the native directly. Both expect a result, since the services tested here
// answer wrong arguments with False or None and not with an exception.
PyObj* call(PyObj* fn_or_builtin, std::vector<PyObj*> args) {
  Vm* vm = plat_vm();
  PyObj* r = AS_BUILTIN(fn_or_builtin)->fn(vm, nullptr, (int32_t)args.size(), args.data(), nullptr);
  EXPECT_NE(r, nullptr);
  vm->exc = nullptr;
  return r;
}

PyObj* call(NativeFn fn, std::vector<PyObj*> args) {
  Vm* vm = plat_vm();
  PyObj* r = fn(vm, nullptr, (int32_t)args.size(), args.data(), nullptr);
  EXPECT_NE(r, nullptr);
  vm->exc = nullptr;
  return r;
}

PyObj* s(const std::string& t) { return py_strn(plat_vm(), t.data(), t.size()); }
// With these two overloads a plain int literal would be ambiguous, which is why callers write
// num(int64_t(3)).
PyObj* num(double d) { return py_float(plat_vm(), d); }
PyObj* num(int64_t i) { return py_int(plat_vm(), i); }
std::string text_of(PyObj* o) { return std::string(str_data(o), str_len(o)); }

TEST(Platform, Names) {
  // The match is exact and case-sensitive: "windows" is not "Windows". Unknown, empty and null
  // names all fall back to "linux".
  const struct {
    const char* layer;
    const char* ours;
  } cases[] = {{"Windows", "windows"}, {"Mac OS X", "mac"}, {"Android", "android"}, {"iOS", "ios"},
               {"Emscripten", "web"},   {"Linux", "linux"}, {"FreeBSD", "linux"},  {"windows", "linux"},
               {"", "linux"},           {nullptr, "linux"}};
  for (const auto& c : cases) EXPECT_STREQ(gfx_platform_name(c.layer), c.ours) << (c.layer ? c.layer : "null");
  // Holds only where the tests themselves run on Linux.
  EXPECT_EQ(text_of(call(g_platform, {})), "linux");  // what this machine is
}

TEST(Platform, ClocksAndNoOps) {
  PyObj* t0 = call(g_ticks, {});
  ASSERT_EQ(t0->kind, T_INT);
  SDL_Delay(20);
  // One millisecond less than the delay, because both readings are cut to whole ticks.
  EXPECT_GE(AS_INT(call(g_ticks, {}))->v - AS_INT(t0)->v, 19);
  PyObj* now = call(g_time, {py_None});
  ASSERT_EQ(now->kind, T_FLOAT);
  // time() counts whole seconds, so the two clocks can differ by up to a second even when read
  // together.
  EXPECT_NEAR(AS_FLOAT(now)->v, (double)time(nullptr), 2.0);

  EXPECT_EQ(call(g_set_text_input, {}), py_None);
  EXPECT_EQ(call(g_set_text_input, {py_True, s("x"), num(int64_t(3))}), py_None);

  // g_quit only raises a flag and returns. The flag is global, so it is put back to 0 or later
  // tests would start with a quit pending.
  G_pending_quit = 0;
  EXPECT_EQ(call(g_quit, {s("ignored")}), py_None);
  EXPECT_EQ(G_pending_quit, 1);
  G_pending_quit = 0;
}

TEST(Platform, TextFromOutsideIsValidUtf8) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"plain", "plain"},
      {"caf\xC3\xA9 \xF0\x9F\x98\x80", "caf\xC3\xA9 \xF0\x9F\x98\x80"},
      {"a\xFF" "b", "a\xEF\xBF\xBD" "b"},
      {"\xC3", "\xEF\xBF\xBD"},                                 // cut short
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                 // overlong
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
      {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // above U+10FFFF
      {"\x80x", "\xEF\xBF\xBDx"},
  };
  for (const auto& c : cases) {
    PyObj* o = gfx_str_clean(plat_vm(), c.in.data(), c.in.size());
    EXPECT_EQ(text_of(o), c.out) << c.in;
    EXPECT_TRUE(gfx_utf8_valid(str_data(o), str_len(o)));
    // The check and the repair must agree: text is valid exactly when cleaning leaves it
    // unchanged. "\xC3" fails the check and grows from one byte to three, while "plain" passes and
    // stays as it is.
    EXPECT_EQ(gfx_utf8_valid(c.in.data(), c.in.size()), c.in == c.out) << c.in;
  }
}

TEST(Links, Filter) {
  std::string long_ok = "https://example.com/" + std::string(2048 - 20, 'p');
  ASSERT_EQ(long_ok.size(), 2048u);
  // Apart from length and scheme, the filter turns away spaces, control bytes, DEL, quotes and
  // backticks. The entry built with length 21 ends in a NUL: read as a C string it would look like
  // a good URL, so the scan has to go by the given size.
  const struct {
    std::string url;
    bool ok;
  } cases[] = {
      {"https://example.com/a?b=c&d#e", true},
      {"http://example.com", true},
      {long_ok, true},
      {long_ok + "p", false},
      {"https://example.com/a b", false},
      {"https://example.com/\t", false},
      {"https://example.com/\x7F", false},
      {"https://example.com/\"", false},
      {"https://example.com/'", false},
      {"https://example.com/`", false},
      {std::string("https://example.com/\0x", 21), false},
      {"file:///etc/passwd", false},
      {"mailto:someone@example.com", false},
      {"javascript:alert(1)", false},
      {"HTTPS://example.com", false},
      {"-https://example.com", false},
      {"", false},
      {"https:/", false},
  };
  for (const auto& c : cases) EXPECT_EQ(gfx_url_ok(c.url.data(), c.url.size()), c.ok) << c.url;
}

TEST(Links, WrongArgumentsAndTestMode) {
  // Wrong counts, wrong types and filtered URLs all give False without raising. Test mode is still
  // off at this point, so the refusal comes from the argument checks.
  EXPECT_EQ(call(g_open_url, {}), py_False);
  EXPECT_EQ(call(g_open_url, {num(int64_t(1))}), py_False);
  EXPECT_EQ(call(g_open_url, {s("https://a"), s("https://b")}), py_False);
  EXPECT_EQ(call(g_open_url, {s("file:///x")}), py_False);

  // A non-empty G_testdir is what switches test mode on.
  snprintf(G_testdir, sizeof G_testdir, "/tmp");
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(call(g_open_url, {s("https://example.com/" + std::string(300, 'x'))}), py_False);
  std::string err = ::testing::internal::GetCapturedStderr();
  // The log line shows at most 200 characters of the URL: the 20 of the prefix and 180 of the 300
  // x's.
  EXPECT_EQ(err, "TESTHOOK: open_url blocked: https://example.com/" + std::string(180, 'x') + "\n");
  // G_testdir is global, so test mode would otherwise stay on for the tests that follow.
  G_testdir[0] = 0;
}

// ---------------------------------------------------------------------------
// With a window

class Host : public ::testing::Test {
 protected:
  void SetUp() override {
    host_test_env("offscreen", {"QM_SCRIPT", "QM_TESTHOOKS", "QM_HANG_SEC"});
    dir = host_temp_dir("qm_plat");
    ASSERT_FALSE(dir.empty());
    // Keeps the trailing slash that fs::path would not add by itself.
    root = dir.string() + "/";
  }
  void TearDown() override {
    // The host is shut down before its directory is removed. Clearing G_testdir also covers tests
    // that stopped half-way with test mode on.
    gfx_shutdown();
    G_testdir[0] = 0;
    fs::remove_all(dir);
  }
  // Not part of SetUp, because tests choose between headless and visible, and some must set
  // environment variables before gfx_init reads them.
  void init(int headless) {
    HostConfig config{root.c_str(), root.c_str(), (uint32_t)headless, 0};
    char err[512] = {0};
    ASSERT_EQ(gfx_init(plat_vm(), &config, err, sizeof err), 0) << err;
    module = dict_gets(plat_vm(), plat_vm()->modules, "_gfx");
    ASSERT_NE(module, nullptr);
  }
  // Gives nullptr for a name that is not registered, which is how the tests see whether the test
  // functions exist. Needs init() first, since that finds the module.
  PyObj* fn(const char* name) { return dict_gets(plat_vm(), AS_MODULE(module)->dict, name); }

  fs::path dir;
  // A member, because HostConfig carries pointers into this string.
  std::string root;
  PyObj* module = nullptr;
};

TEST_F(Host, SysinfoAndFullscreenWhenHeadless) {
  init(1);
  PyObj* d = call(g_sysinfo, {});
  ASSERT_EQ(d->kind, T_DICT);
  // Only the kinds are checked for most keys, as the values depend on the machine.
  const struct {
    const char* key;
    int kind;
  } keys[] = {{"renderer", T_STR},    {"accelerated", T_BOOL}, {"render_targets", T_BOOL}, {"max_texture", T_INT},
              {"ram_mb", T_INT},      {"cpus", T_INT},         {"display_w", T_INT},       {"display_h", T_INT},
              {"refresh", T_INT},     {"scale", T_FLOAT},      {"headless", T_BOOL}};
  // The count catches a key that was added without being listed here. The loop below catches a
  // missing one.
  EXPECT_EQ(AS_DICT(d)->t.used, std::size(keys));
  for (const auto& k : keys) {
    PyObj* v = dict_gets(plat_vm(), d, k.key);
    ASSERT_NE(v, nullptr) << k.key;
    EXPECT_EQ(v->kind, k.kind) << k.key;
  }
  EXPECT_EQ(dict_gets(plat_vm(), d, "headless"), py_True);
  EXPECT_EQ(dict_gets(plat_vm(), d, "render_targets"), py_True);
  EXPECT_GT(AS_INT(dict_gets(plat_vm(), d, "max_texture"))->v, 0);
  EXPECT_GT(AS_INT(dict_gets(plat_vm(), d, "cpus"))->v, 0);
  EXPECT_EQ(AS_FLOAT(dict_gets(plat_vm(), d, "scale"))->v, (double)G_scale);

  EXPECT_EQ(call(g_fullscreen, {py_True}), py_False);  // headless: nothing changes
  EXPECT_FALSE(SDL_GetWindowFlags(G_win) & SDL_WINDOW_FULLSCREEN);
  // Without an argument the call only reports the current state.
  EXPECT_EQ(call(g_fullscreen, {}), py_False);
  PyObj* pads = call(g_gamepad_count, {});
  ASSERT_EQ(pads->kind, T_INT);
  EXPECT_GE(AS_INT(pads)->v, 0);
  // Counting gamepads needs SDL's controller subsystem, so it must be up even when headless.
  EXPECT_TRUE(SDL_WasInit(SDL_INIT_GAMECONTROLLER));
  EXPECT_EQ(call(g_boot_splash_finish, {}), py_None);  // never started: nothing to end
  // no test mode: no test functions
  for (const char* name : {"test_shot", "test_resize", "test_env"}) EXPECT_EQ(fn(name), nullptr) << name;
}

TEST_F(Host, Clipboard) {
  init(1);
  // Checks the driver through SDL directly, so that a missing clipboard skips the test and is not
  // taken for a fault of the host's own functions.
  if (SDL_SetClipboardText("probe") != 0) GTEST_SKIP() << "no clipboard under this driver";
  EXPECT_EQ(call(g_clipboard_set, {s("caf\xC3\xA9")}), py_None);
  EXPECT_EQ(text_of(call(g_clipboard_get, {})), "caf\xC3\xA9");
  // Too long, no argument, too many arguments and not a str. Each is ignored without an error, and
  // the earlier text must still be there afterwards.
  const struct {
    std::vector<PyObj*> args;
  } ignored[] = {{{s(std::string(2 << 20, 'c'))}}, {{}}, {{s("a"), s("b")}}, {{num(int64_t(5))}}};
  for (const auto& c : ignored) {
    EXPECT_EQ(call(g_clipboard_set, c.args), py_None);
    EXPECT_EQ(text_of(call(g_clipboard_get, {})), "caf\xC3\xA9");
  }
  // One byte below 1 MiB.
  EXPECT_EQ(call(g_clipboard_set, {s(std::string(1048575, 'k'))}), py_None);  // the largest accepted
  EXPECT_EQ(str_len(call(g_clipboard_get, {})), 1048575u);
  // foreign bytes come back as a valid str
  SDL_SetClipboardText("x\xFFy");
  EXPECT_EQ(text_of(call(g_clipboard_get, {})), "x\xEF\xBF\xBDy");
  // test mode leaves the desktop's clipboard alone
  snprintf(G_testdir, sizeof G_testdir, "/tmp");
  // The call still returns None, so a script cannot tell that nothing was written. Reading goes on
  // working and shows the old text.
  EXPECT_EQ(call(g_clipboard_set, {s("changed")}), py_None);
  EXPECT_EQ(text_of(call(g_clipboard_get, {})), "x\xEF\xBF\xBDy");
}

TEST_F(Host, FullscreenToggles) {
  init(0);
  EXPECT_EQ(call(g_fullscreen, {py_None}), py_False);
  // The argument is judged by its truth value, so 0.5 means on, as None above means off.
  PyObj* on = call(g_fullscreen, {num(0.5)});
  uint32_t flags = SDL_GetWindowFlags(G_win);
  // Whether or not the driver can do it, the returned value must match the window's real state.
  EXPECT_EQ(on == py_True, (flags & SDL_WINDOW_FULLSCREEN) != 0);
  if (on != py_True) GTEST_SKIP() << "this driver cannot go fullscreen";
  EXPECT_EQ(call(g_fullscreen, {}), py_True);
  EXPECT_EQ(call(g_fullscreen, {s("")}), py_False);  // "" is false
}

TEST_F(Host, TestHooksRegisterAndResize) {
  // Must be set before init(), which reads it and registers the test functions. Afterwards
  // G_testdir holds the path, so the variable can go again at once.
  setenv("QM_TESTHOOKS", (dir / "out").c_str(), 1);
  ::testing::internal::CaptureStderr();
  init(0);
  std::string err = ::testing::internal::GetCapturedStderr();
  unsetenv("QM_TESTHOOKS");
  EXPECT_EQ(err, "TESTHOOKS on: dir=" + (dir / "out").string() + " hang_sec=0\n");
  EXPECT_STREQ(G_testdir, (dir / "out").c_str());
  for (const char* name : {"test_shot", "test_resize", "test_env"}) ASSERT_NE(fn(name), nullptr) << name;

  PyObj* resize = fn("test_resize");
  const double inf = std::numeric_limits<double>::infinity(), nan = std::nan("");
  // Width is held to 200 to 3840 and height to 150 to 2160. Fractions are cut, so 801.9 gives 801,
  // while NaN and values that are not numbers give the minimum. 4294967296 + 640 would wrap to 640
  // in 32 bits, so the range has to be applied before narrowing: it gives 3840.
  const struct {
    PyObj *w, *h;
    int ew, eh;
  } cases[] = {
      {num(int64_t(100)), num(int64_t(100)), 200, 150},
      {num(int64_t(5000)), num(int64_t(3000)), 3840, 2160},
      {num(int64_t(800)), num(int64_t(600)), 800, 600},
      {num(1e300), num(-inf), 3840, 150},
      {num(nan), num(801.9), 200, 801},
      {num(int64_t(INT64_MAX)), num(int64_t(INT64_MIN)), 3840, 150},
      {num(4294967296.0 + 640), num(inf), 3840, 2160},
      {s("wide"), py_True, 200, 150},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(call(resize, {c.w, c.h}), py_True);
    int w = 0, h = 0;
    // Asks SDL for the window's real size, since the returned True alone does not show what was
    // applied.
    SDL_GetWindowSize(G_win, &w, &h);
    EXPECT_EQ(w, c.ew);
    EXPECT_EQ(h, c.eh);
  }
  EXPECT_EQ(call(resize, {num(int64_t(640))}), py_False);

  // test_shot: refused names, and the picture when the frame can be read back
  PyObj* shot = fn("test_shot");
  // A path separator, a leading dot, an empty name and a space. A shot must stay a plain visible
  // file inside the test directory.
  for (const char* bad : {"a/b.png", ".x.png", "", "x y.png"}) EXPECT_EQ(call(shot, {s(bad)}), py_False) << bad;
  EXPECT_EQ(call(shot, {}), py_False);
  fs::create_directories(dir / "out");
  // Not every driver can read the frame back, so this finds out which outcome to expect. The
  // caller owns the returned buffer and frees it.
  uint32_t* probe = readback();
  if (!probe) {
    EXPECT_EQ(call(shot, {s("a.png")}), py_False);  // no picture, no file
    EXPECT_TRUE(fs::is_empty(dir / "out"));
  } else {
    free(probe);
    ASSERT_EQ(call(shot, {s("a.png")}), py_True);
    // A true second argument halves the picture: 640 by 360 instead of 1280 by 720.
    ASSERT_EQ(call(shot, {s("b.png"), py_True}), py_True);
    ASSERT_EQ(call(shot, {s("a.png"), py_False}), py_True);  // replaces
    for (auto [name, w, h] : {std::tuple{"a.png", 1280, 720}, std::tuple{"b.png", 640, 360}}) {
      SDL_Surface* img = IMG_Load((dir / "out" / name).c_str());
      ASSERT_NE(img, nullptr) << name;
      EXPECT_EQ(img->w, w);
      EXPECT_EQ(img->h, h);
      SDL_FreeSurface(img);
    }
    std::vector<std::string> files;
    for (const auto& e : fs::directory_iterator(dir / "out")) files.push_back(e.path().filename().string());
    // Directory order is unspecified, so the names are sorted before they are compared.
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::string>{"a.png", "b.png"}));  // no temporaries left
  }

  // The two conditions are tested apart: headless with test mode on, then test mode off with a
  // window. With both changed at once, either check could be missing unnoticed.
  G_headless = 1;
  EXPECT_EQ(call(resize, {num(int64_t(640)), num(int64_t(480))}), py_False);
  G_headless = 0;
  // The function objects are still in hand, so they have to look at G_testdir on each call and not
  // only when they are registered.
  G_testdir[0] = 0;  // test mode off
  EXPECT_EQ(call(resize, {num(int64_t(640)), num(int64_t(480))}), py_False);
  EXPECT_EQ(call(shot, {s("a.png")}), py_False);
}

TEST(TestHooks, Env) {
  const char* names[] = {"VN_SEED",    "VN_BF_MODE", "VN_BF_SECS",   "VN_BF_EVENTS", "VN_BF_STUCK", "VN_BF_TRAP",
                         "VN_BF_SHOT", "VN_BF_PREFER", "VN_BF_START", "VN_BF_PLANT", "VN_TRACE"};
  // Values left in the developer's environment would otherwise turn up in the result.
  for (const char* n : names) unsetenv(n);
  // Set first but expected last: the dict follows a fixed order of names, not the order in which
  // they were set.
  setenv("VN_TRACE", "t\xFFz", 1);
  setenv("VN_SEED", "42", 1);
  setenv("VN_BF_MODE", std::string(4096, 'm').c_str(), 1);  // too long: left out
  // 4095 bytes is the longest value passed on. One byte more and the variable is dropped whole,
  // not shortened.
  setenv("VN_BF_SECS", std::string(4095, 's').c_str(), 1);
  // Set but empty is not the same as unset: it appears with the value "".
  setenv("VN_BF_PLANT", "", 1);
  // Not one of the known names, so it must not reach the script.
  setenv("VN_OTHER", "x", 1);
  setenv("QM_TESTHOOKS", "/tmp", 1);
  Vm* vm = plat_vm();
  // A scratch module is enough here: registering the hooks needs no window and no gfx_init.
  PyObj* mod = py_module(vm, "_hooks_test");
  ::testing::internal::CaptureStderr();
  gfx_testhooks_init(vm, mod);
  ::testing::internal::GetCapturedStderr();
  unsetenv("QM_TESTHOOKS");
  PyObj* env = dict_gets(vm, AS_MODULE(mod)->dict, "test_env");
  ASSERT_NE(env, nullptr);
  PyObj* d = call(env, {});
  // A vector of pairs keeps the dict's own order, so the comparison with want checks the order as
  // well.
  std::vector<std::pair<std::string, std::string>> got;
  uint64_t pos = 0;
  PyObj *k, *v;
  while (dict_next(d, &pos, &k, &v)) got.emplace_back(text_of(k), text_of(v));
  std::vector<std::pair<std::string, std::string>> want = {
      {"VN_SEED", "42"}, {"VN_BF_SECS", std::string(4095, 's')}, {"VN_BF_PLANT", ""}, {"VN_TRACE", "t\xEF\xBF\xBDz"}};
  EXPECT_EQ(got, want);
  for (const char* n : names) unsetenv(n);
  unsetenv("VN_OTHER");
  G_testdir[0] = 0;
}

// ---------------------------------------------------------------------------
// Watchdog

class Watchdog : public ::testing::Test {
 protected:
  void SetUp() override {
    step_limit_set(&vm_, -1);
    G_last_poll = 0;
  }
  void TearDown() override {
    G_last_poll = 0;
    G_hang_sec = 0;
  }
  Vm vm_{};
};

TEST_F(Watchdog, TripsOnceAndRestores) {
  G_hang_sec = 2;
  // The caller keeps this flag from step to step. It is what makes a hang trip once only.
  int tripped = 0;
  EXPECT_EQ(gfx_watchdog_step(&vm_, 1000000, &tripped), 0);  // no poll yet
  EXPECT_EQ(step_limit_get(&vm_), -1);
  G_last_poll = 1000;
  // 3000 - 1000 is exactly the 2000 ms allowed, and the limit itself does not trip. One
  // millisecond later it does.
  EXPECT_EQ(gfx_watchdog_step(&vm_, 3000, &tripped), 0);  // exactly the limit
  EXPECT_EQ(step_limit_get(&vm_), -1);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(gfx_watchdog_step(&vm_, 3001, &tripped), 1);
  // Still hanging, but already tripped: the step returns 0 and writes no second line, as the
  // captured text shows.
  EXPECT_EQ(gfx_watchdog_step(&vm_, 9000, &tripped), 0);  // once
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "QM_WATCHDOG: no input poll for 2 s; tripping the VM step limit\n");
  EXPECT_EQ(step_limit_get(&vm_), 1);
  // Only 100 ms have passed since this poll, so the step puts back the old limit of -1 and clears
  // the flag, ready for the next hang.
  G_last_poll = 8900;  // polling again
  EXPECT_EQ(gfx_watchdog_step(&vm_, 9000, &tripped), 0);
  EXPECT_EQ(step_limit_get(&vm_), -1);
  EXPECT_EQ(tripped, 0);
  // no Vm: nothing to trip
  G_last_poll = 1;
  // The flag is clear and the wait far over the limit, so only the missing Vm holds the trip back.
  EXPECT_EQ(gfx_watchdog_step(nullptr, 1000000, &tripped), 0);
}

TEST_F(Watchdog, LargeLimitsDoNotOverflow) {
  int tripped = 0;
  G_hang_sec = 3000000;  // 3e9 ms: beyond 32 bits
  G_last_poll = 1000;
  // 2147483648 ms have passed, less than the 3000000000 allowed. A limit worked out in 32 bits
  // would have wrapped below zero and tripped here.
  EXPECT_EQ(gfx_watchdog_step(&vm_, 1000 + 2147483648LL, &tripped), 0);
  EXPECT_EQ(step_limit_get(&vm_), -1);
  G_hang_sec = std::numeric_limits<int>::max();
  // The largest setting, 2147483647 s, gives 2147483647000 ms. Exactly that much does not trip,
  // and one more does.
  EXPECT_EQ(gfx_watchdog_step(&vm_, 1000 + 2147483647000LL, &tripped), 0);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(gfx_watchdog_step(&vm_, 1000 + 2147483647001LL, &tripped), 1);
  ::testing::internal::GetCapturedStderr();
}

TEST_F(Watchdog, ThreadTripsAndRestores) {
  G_hang_sec = 1;
  std::atomic<bool> stop{false};
  // Five seconds ago against a limit of one, so the loop finds a hang without the test having to
  // wait for it.
  G_last_poll = (int64_t)SDL_GetTicks64() - 5000;
  // Zero would read as no poll yet, and the watchdog would stay quiet.
  if (G_last_poll <= 0) G_last_poll = 1;  // a fresh process: pretend a poll long ago
  ::testing::internal::CaptureStderr();
  std::thread t(gfx_watchdog_loop, &vm_, &stop);
  // The loop steps at its own pace, so the test watches for the wanted limit for up to 3 s (150
  // times 20 ms) and returns what it last saw.
  auto wait_for = [&](int64_t want) {
    for (int i = 0; i < 150 && step_limit_get(&vm_) != want; i++)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return step_limit_get(&vm_);
  };
  EXPECT_EQ(wait_for(1), 1);
  // This poll stays fresh for one second only, after which the loop would trip again. Looking
  // every 20 ms catches the -1 in between.
  G_last_poll = (int64_t)SDL_GetTicks64();
  EXPECT_EQ(wait_for(-1), -1);
  stop = true;
  // The thread uses vm_ and stop, so it must have ended before either goes away.
  t.join();
  ::testing::internal::GetCapturedStderr();
}

}  // namespace
