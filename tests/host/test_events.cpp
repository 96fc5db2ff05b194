// poll(): translation, coalescing, the per-call cap, the wheel, resets and
// quit, fed by synthetic events pushed into the platform queue.
#include <SDL_image.h>

#include <chrono>
#include <fstream>
#include <cmath>
#include <string>
#include <vector>

#include "host/gfx/gfx_core.h"
#include "host_test_util.h"

namespace {

// Each test pushes hand-built SDL events into the queue, calls g_poll through poll() and compares
// the result as plain strings, so one comparison covers order, merging and field values. The push
// helpers start from a zeroed event and set only the fields a test needs. SetUp empties the queue,
// because a leftover event would show up in the first expected list. ScriptLines reuses poll() for
// scripted input: load() writes and opens a script, and step() makes the next line due and polls.
class Events : public HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    // Pumping comes first so that events still held by the platform reach the queue and are
    // flushed with the rest.
    SDL_PumpEvents();
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
  }
  // poll's events rendered as text: "name a b c".
  std::vector<std::string> poll(PyObj* timeout = nullptr) {
    // A null timeout means calling g_poll with no argument at all, which is a different case from
    // passing 0.
    PyObj* r = timeout ? call(g_poll, {timeout}) : call(g_poll, {});
    std::vector<std::string> out;
    EXPECT_NE(r, nullptr) << host_exc_message(vm);
    if (!r) return out;
    for (uint64_t i = 0; i < AS_LIST(r)->len; i++) {
      PyObj* t = AS_LIST(r)->items[i];
      std::string s = str_data(AS_TUPLE(t)->items[0]);
      for (uint64_t k = 1; k < AS_TUPLE(t)->len; k++) {
        PyObj* v = AS_TUPLE(t)->items[k];
        // Fields after the name are read as integers unless they are strings, so an event carrying
        // another type needs a new branch here.
        s += " " + (is_str(v) ? std::string(str_data(v)) : std::to_string(AS_INT(v)->v));
      }
      out.push_back(s);
    }
    return out;
  }
  // SDL copies the event, so pushing the address of a parameter is fine. A return of 0 means an
  // event filter dropped it, hence the comparison with exactly 1.
  void push(SDL_Event e) { ASSERT_EQ(SDL_PushEvent(&e), 1) << SDL_GetError(); }
  void motion(int x, int y) {
    SDL_Event e{};
    e.type = SDL_MOUSEMOTION;
    e.motion.x = x;
    e.motion.y = y;
    push(e);
  }
  void button(bool down, int x, int y, int b) {
    SDL_Event e{};
    e.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
    e.button.x = x;
    e.button.y = y;
    e.button.button = (uint8_t)b;
    push(e);
  }
  void key(bool down, int sym, int mod, int repeat) {
    SDL_Event e{};
    e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    e.key.keysym.sym = sym;
    e.key.keysym.mod = (uint16_t)mod;
    e.key.repeat = (uint8_t)repeat;
    push(e);
  }
  void simple(uint32_t type) {
    SDL_Event e{};
    e.type = type;
    push(e);
  }
  void window(uint8_t ev) {
    SDL_Event e{};
    e.type = SDL_WINDOWEVENT;
    e.window.event = ev;
    push(e);
  }
};

using V = std::vector<std::string>;

TEST_P(Events, EmptyQueueAndTimeouts) {
  EXPECT_EQ(poll(), V{});
  int64_t before = (int64_t)SDL_GetTicks64();
  EXPECT_EQ(poll(I(0)), V{});
  // G_last_poll is on the SDL_GetTicks64 clock, so the two values compare directly in
  // milliseconds.
  EXPECT_GE(G_last_poll.load(), before);
  // the timeout is clamped to a second; NaN and junk count as 0
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(poll(F(std::nan(""))), V{});
  EXPECT_EQ(poll(S("5")), V{});
  EXPECT_EQ(poll(F(-1e300)), V{});
  auto quick = std::chrono::steady_clock::now() - t0;
  // The limit covers all three polls together; if even one of them were clamped up to a second
  // instead of 0, the total would pass 500 ms.
  EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(quick).count(), 500);
  t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(poll(F(1e300)), V{});
  auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_GE(waited, 900);
  EXPECT_LT(waited, 3000);
  // a wait ends early when an event arrives
  motion(3, 4);
  EXPECT_EQ(poll(I(1)), V{"mousemove 3 4"});
}

TEST_P(Events, MotionsCoalesceAroundOtherEvents) {
  // The last of the ten motions is i = 9, giving 9 18. A button event ends a run of motions, so
  // that position is reported before the press, and the two later motions merge separately into 2
  // 2.
  for (int i = 0; i < 10; i++) motion(i, 2 * i);
  button(true, 9, 18, 1);
  button(false, 9, 18, 1);
  motion(1, 1);
  motion(2, 2);
  EXPECT_EQ(poll(), (V{"mousemove 9 18", "mousedown 9 18 1", "mouseup 9 18 1", "mousemove 2 2"}));
  // SDL numbers the extra buttons 4 and 5, but poll uses those numbers for wheel presses, so they
  // are moved up by two.
  button(true, 1, 1, 4);  // the extra buttons are 6 and 7
  button(false, 1, 1, 5);
  button(true, 1, 1, 3);
  EXPECT_EQ(poll(), (V{"mousedown 1 1 6", "mouseup 1 1 7", "mousedown 1 1 3"}));
}

TEST_P(Events, KeysTextAndWindowEvents) {
  key(true, SDLK_a, KMOD_LSHIFT, 0);
  key(true, SDLK_a, KMOD_LSHIFT, 1);
  key(false, SDLK_RETURN, 0, 0);
  SDL_Event t{};
  t.type = SDL_TEXTINPUT;
  // The two bytes C3 A9 form a valid character and pass unchanged, while the lone FF becomes the
  // replacement character EF BF BD.
  strcpy(t.text.text, "h\xC3\xA9\xFF!");  // one invalid byte
  push(t);
  SDL_Event ed{};
  ed.type = SDL_TEXTEDITING;
  strcpy(ed.edit.text, "\xE3\x81\x8B");
  push(ed);
  window(SDL_WINDOWEVENT_EXPOSED);
  window(SDL_WINDOWEVENT_RESTORED);
  window(SDL_WINDOWEVENT_FOCUS_GAINED);
  window(SDL_WINDOWEVENT_FOCUS_LOST);
  window(SDL_WINDOWEVENT_MOVED);  // nothing
  window(SDL_WINDOWEVENT_RESIZED);
  simple(SDL_RENDER_TARGETS_RESET);
  simple(SDL_APP_WILLENTERBACKGROUND);  // pauses audio, adds nothing
  simple(SDL_APP_DIDENTERFOREGROUND);
  simple(SDL_QUIT);
  // The first two exposes come from EXPOSED and RESTORED, the last two from the render target
  // reset and the return to the foreground. Gaining and losing focus both give a bare "focus".
  V want = {"keydown " + std::to_string(SDLK_a) + " 1 0",
            "keydown " + std::to_string(SDLK_a) + " 1 1",
            "keyup " + std::to_string(SDLK_RETURN) + " 0",
            "text h\xC3\xA9\xEF\xBF\xBD!",
            "editing \xE3\x81\x8B",
            "expose", "expose", "focus", "focus", "resize", "expose", "expose", "quit"};
  EXPECT_EQ(poll(), want);
}

TEST_P(Events, AtMost128PerCallNoneLost) {
  // 150 presses and releases make 300 events, and none can merge, so the calls return 128, 128 and
  // 44.
  for (int i = 0; i < 150; i++) {
    key(true, 'a' + i % 26, 0, 0);
    key(false, 'a' + i % 26, 0, 0);
  }
  EXPECT_EQ(poll().size(), 128u);
  EXPECT_EQ(poll().size(), 128u);
  V last = poll();
  ASSERT_EQ(last.size(), 44u);
  // 149 % 26 is 19, so the final release is for 'a' + 19, which is 't'.
  EXPECT_EQ(last.back(), "keyup " + std::to_string('a' + 149 % 26) + " 0");
  EXPECT_EQ(poll(), V{});
}

TEST_P(Events, WheelPressesAtTheMouse) {
  SDL_Event w{};
  w.type = SDL_MOUSEWHEEL;
  w.wheel.y = 1;
  push(w);
  motion(5, 5);
  // With the flipped flag, a y of 1 counts as a downward turn and gives button 5 instead of 4.
  w.wheel.direction = SDL_MOUSEWHEEL_FLIPPED;  // the same turn on a flipped device
  push(w);
  w.wheel.y = 0;
  w.wheel.x = 3;  // horizontal only: nothing
  push(w);
  V got = poll();
  ASSERT_EQ(got.size(), 5u);
  int x = 0, y = 0;
  // Pushed motions do not change SDL's own mouse state, so the wheel events are expected at this
  // position, converted to logical coordinates, and not at 5 5.
  SDL_GetMouseState(&x, &y);
  float lx = 0, ly = 0;
  SDL_RenderWindowToLogical(G_ren, x, y, &lx, &ly);
  std::string at = std::to_string((int)lx) + " " + std::to_string((int)ly);
  EXPECT_EQ(got[0], "mousedown " + at + " 4");
  EXPECT_EQ(got[1], "mouseup " + at + " 4");
  // the pending motion lands between the direct press and its release
  EXPECT_EQ(got[2], "mousedown " + at + " 5");
  EXPECT_EQ(got[3], "mousemove 5 5");
  EXPECT_EQ(got[4], "mouseup " + at + " 5");
}

TEST_P(Events, DeviceResetDropsEveryTexture) {
  SDL_Surface* s = SDL_CreateRGBSurfaceWithFormat(0, 4, 4, 32, SDL_PIXELFORMAT_ARGB8888);
  SDL_FillRect(s, nullptr, 0xFFFFFFFFu);
  IMG_SavePNG(s, (root + "game/a.png").c_str());
  SDL_FreeSurface(s);
  PyObj* r = call(g_load_image, {S("a.png")});
  ASSERT_NE(r, nullptr);
  int64_t img = AS_INT(AS_TUPLE(r)->items[0])->v;
  PyObj* snap = call(g_snapshot, {});
  ASSERT_NE(snap, nullptr) << host_exc_message(vm);
  int64_t sh = AS_INT(snap)->v;
  // Without this check the null texture after the reset would prove nothing.
  ASSERT_NE(gfx_ent(sh)->tex, nullptr);
  simple(SDL_RENDER_DEVICE_RESET);
  EXPECT_EQ(poll(), V{"expose"});
  EXPECT_EQ(gfx_ent(img)->tex, nullptr);
  EXPECT_EQ(G_texbytes, 0);
  EXPECT_EQ(gfx_ent(sh)->tex, nullptr);
  ASSERT_NE(G_white1, nullptr);
  // images come back on their next draw; the snapshot entity stays valid
  EXPECT_TRUE(realize_img(gfx_ent(img)));
  EXPECT_NE(gfx_ent(sh), nullptr);
}

TEST_P(Events, PendingQuitIsDeliveredOnce) {
  // The flag adds its quit after the queued events, and that poll also clears it, so the next one
  // is empty.
  G_pending_quit = 1;
  motion(1, 2);
  EXPECT_EQ(poll(), (V{"mousemove 1 2", "quit"}));
  EXPECT_EQ(poll(), V{});
}

INSTANTIATE_TEST_SUITE_P(Drivers, Events, ::testing::Values("offscreen", "dummy"));

}  // namespace

namespace {

// Line forms of the scripted input, stepped without waiting out the
// timetable (its timing is covered end to end).
class ScriptLines : public Events {
 protected:
  void load(const std::string& text) {
    std::string path = dir.string() + "/input.txt";
    // The temporary stream closes at the end of this statement, so the file is complete before it
    // is loaded. Binary mode keeps the bytes as written.
    std::ofstream(path, std::ios::binary) << text;
    gfx_script_load(path.c_str());
  }
  V step() {
    gfx_script_due_now();
    return poll();
  }
  void TearDown() override {
    gfx_script_free();
    Events::TearDown();
  }
};

TEST_P(ScriptLines, FormsAndBadLines) {
  std::string longline(3000, 'x');
  // A negative wait is not a bad line: it passes at once, so the first step already returns the
  // click after it.
  load("wait -5\n"
       "click+3 -4\n"
       "click 99999999999 1\n"
       "clickety 1 2\n"
       "click 1 2 3 4\n"
       "move 7\n"
       "move 7 8 9\n"
       "wait abc\n"
       "key NoSuchKey\n"
       "type \xFFok\n"
       "hook a b\n"
       "quit now\n" +
       longline + "\n"
       "wait 0\n");
  testing::internal::CaptureStderr();
  EXPECT_EQ(step(), (V{"mousemove 3 -4", "mousedown 3 -4 1", "mouseup 3 -4 1"}));
  EXPECT_EQ(step(), V{});  // out of range: a bad line, which still takes its turn
  EXPECT_EQ(step(), V{});  // sscanf would stop at the 'e'
  EXPECT_EQ(step(), (V{"mousemove 1 2", "mousedown 1 2 3", "mouseup 1 2 3"}));
  EXPECT_EQ(step(), V{});
  EXPECT_EQ(step(), V{"mousemove 7 8"});
  EXPECT_EQ(step(), V{});  // "wait abc"
  // An unknown key name is still pressed and released, with key code 0.
  EXPECT_EQ(step(), (V{"keydown 0 0 0", "keyup 0 0"}));
  EXPECT_EQ(step(), V{"text \xEF\xBF\xBDok"});
  EXPECT_EQ(step(), V{"hook a b"});
  EXPECT_EQ(step(), V{});  // "quit now" is not "quit"
  EXPECT_EQ(step(), V{});  // the over-long line, cut at 1023 bytes
  // "wait 0" runs at once, then the script has ended
  gfx_script_due_now();
  // g_poll is called directly because the poll() helper reports a null result as a test failure.
  EXPECT_EQ(call(g_poll, {}), nullptr);
  EXPECT_EQ(host_exc_class(vm), exc_SystemExit);
  EXPECT_EQ(host_exc_message(vm), "script finished");
  vm->exc = nullptr;
  // The end of the script is lasting: with the exception cleared, another poll raises it again.
  EXPECT_EQ(call(g_poll, {}), nullptr);
  EXPECT_EQ(host_exc_message(vm), "script finished");
  vm->exc = nullptr;
  std::string err = testing::internal::GetCapturedStderr();
  // The newline after "move 7" keeps it from matching the valid line "move 7 8 9".
  for (const char* bad : {"click 99999999999 1", "clickety 1 2", "move 7\n", "wait abc", "quit now"})
    EXPECT_NE(err.find(std::string("QM_SCRIPT: bad line: ") + bad), std::string::npos) << bad << "\n" << err;
  // The rest of the long line must be swallowed, not run as further lines, or the poll expected to
  // end the script would still find input.
  EXPECT_NE(err.find("QM_SCRIPT: bad line: " + std::string(1023, 'x') + "\n"), std::string::npos);
}

TEST_P(ScriptLines, TimeoutShortenedToTheNextLine) {
  load("wait 300\nclick 1 1\n");
  gfx_script_due_now();
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(poll(I(1)), V{});  // runs the wait, then waits only until the click is due
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_GE(ms, 250);
  // Staying under 900 ms shows that the one-second timeout was cut to roughly the 300 ms left
  // before the click.
  EXPECT_LT(ms, 900);
}

INSTANTIATE_TEST_SUITE_P(Drivers, ScriptLines, ::testing::Values("dummy"));

}  // namespace
