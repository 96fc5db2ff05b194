// Graphics host benchmarks: cost per draw command, load_image of a 1 MB PNG,
// poll(0) on an empty queue, and a typical scene against the raw renderer
// cost of the same copies.
//
//     build/bench/gfx_bench [offscreen|dummy]
#include <SDL_image.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "host/gfx/gfx_core.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

static Vm vm;

static double since_us(Clock::time_point t0) {
  return std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
}

// Calls a native directly with a C++ vector as its argument array. A null result ends the process,
// so the timed loops below need no error check of their own.
static PyObj* call(NativeFn fn, std::vector<PyObj*> args) {
  PyObj* r = fn(&vm, nullptr, (int32_t)args.size(), args.data(), nullptr);
  if (!r) {
    fprintf(stderr, "call failed\n");
    exit(1);
  }
  return r;
}

// Noise comes from a generator with the fixed seed 1, so each run encodes the same pixels. The
// noise has its top byte forced to 0xFF, which is alpha in ARGB8888; with noise off, colour fills
// the image, alpha included.
static void save_png(const std::string& path, int w, int h, bool noise, uint32_t colour) {
  SDL_Surface* s = SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_ARGB8888);
  std::mt19937 rng(1);
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      // The pitch is in bytes and may exceed w * 4, so the row is found with a byte pointer and x
      // is added after the cast.
      uint32_t* p = (uint32_t*)((uint8_t*)s->pixels + y * s->pitch) + x;
      *p = noise ? (rng() | 0xFF000000u) : colour;
    }
  IMG_SavePNG(s, path.c_str());
  SDL_FreeSurface(s);
}

// The image handle is the first item of the tuple that g_load_image returns; the rest is dropped.
// A failed load ends the process inside call.
static int64_t load(const char* rel) {
  PyObj* r = call(g_load_image, {py_str(&vm, rel)});
  return AS_INT(AS_TUPLE(r)->items[0])->v;
}

// Builds the 14-item tuple of one image command. The pair cx, cy is the centre of the target, not
// its corner: a 1280 x 720 background at 640, 360 starts at 0, 0. sw and sh give the source size,
// w and hh the drawn size.
static PyObj* img_cmd(int64_t h, double sw, double sh, double cx, double cy, double w, double hh) {
  PyObj* it[14] = {py_str(&vm, "img"), py_int(&vm, h), py_float(&vm, 0), py_float(&vm, 0), py_float(&vm, sw),
                   py_float(&vm, sh), py_float(&vm, cx), py_float(&vm, cy), py_float(&vm, w), py_float(&vm, hh),
                   py_float(&vm, 0), py_float(&vm, 1), py_None, py_None};
  return py_tuple(&vm, 14, it);
}

int main(int argc, char** argv) {
  const char* driver = argc > 1 ? argv[1] : "offscreen";
  // Both variables must be set before gfx_init, since SDL reads them when it picks its drivers.
  // The last argument 1 replaces values already in the environment, so the command line decides
  // the video driver.
  setenv("SDL_VIDEODRIVER", driver, 1);
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  py_init(&vm);
  // The process id in the name keeps two runs at the same time out of each other's files.
  fs::path dir = fs::temp_directory_path() / ("qm_gfx_bench_" + std::to_string(getpid()));
  std::string root = dir.string() + "/root/", pref = dir.string() + "/pref/";
  fs::create_directories(root + "game");
  fs::create_directories(pref);
  HostConfig config{root.c_str(), pref.c_str(), 1, 0};
  char err[512];
  if (gfx_init(&vm, &config, err, sizeof err) != 0) {
    fprintf(stderr, "init: %s\n", err);
    return 1;
  }
  vm.gc_auto = 0;  // measure the host, not the collector
  SDL_RendererInfo info;
  SDL_GetRendererInfo(G_ren, &info);
  printf("renderer %s (%s), premultiplied %d\n", info.name, driver, G_premul);

  // The alpha of 0x80 is about half, so the sprite is partly transparent rather than a plain
  // opaque copy.
  save_png(root + "game/sprite.png", 64, 64, false, 0x80FF8040u);
  int64_t sprite = load("sprite.png");

  // Per draw command, whole frame (conversion, drawing, present).
  for (int n : {1000, 10000, 200000}) {
    // Reseeding with 2 for each size makes the positions repeatable, and a shorter list is a
    // prefix of a longer one.
    std::mt19937 rng(2);
    std::vector<PyObj*> cmds;
    for (int i = 0; i < n; i++) cmds.push_back(img_cmd(sprite, 64, 64, rng() % 1280, rng() % 720, 32, 32));
    PyObj* list = py_list(&vm, cmds.size(), cmds.data());
    call(g_frame, {list});  // warm-up: the kept list grows once
    // Taken after the warm-up frame. If the capacity differs once the timed frames are done, the
    // kept list grew again and the line says REGROWN.
    int64_t cap = LAST.cap;
    // The largest size still draws 3 x 200000 = 600000 commands, so a few frames are enough for a
    // mean.
    int reps = n >= 200000 ? 3 : 20;
    auto t0 = Clock::now();
    for (int r = 0; r < reps; r++) call(g_frame, {list});
    double us = since_us(t0) / reps;
    printf("frame of %6d commands: %9.1f us, %.3f us/command, kept list %s\n", n, us, us / n,
           LAST.cap == cap ? "not regrown" : "REGROWN");
  }

  // load_image of a PNG of about 1 MB (noise does not compress).
  save_png(root + "game/noise.png", 512, 512, true, 0);
  printf("noise.png: %.2f MB\n", (double)fs::file_size(root + "game/noise.png") / 1048576.0);
  {
    int reps = 10;
    auto t0 = Clock::now();
    for (int r = 0; r < reps; r++) load("noise.png");
    printf("load_image 1 MB PNG: %.2f ms\n", since_us(t0) / reps / 1000.0);
  }

  // poll(0) with nothing queued.
  {
    // Pumping first moves events still waiting in the system into SDL's queue, where the flush can
    // drop them. Without this pair the first polls would collect start-up events instead of
    // finding nothing.
    SDL_PumpEvents();
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    int reps = 20000;
    auto t0 = Clock::now();
    // The time includes making the argument object and the vector passed to call, not the poll
    // alone.
    for (int r = 0; r < reps; r++) call(g_poll, {py_int(&vm, 0)});
    printf("poll(0) empty: %.2f us\n", since_us(t0) / reps);
  }

  // A typical scene: full-screen background, three 500 x 700 alpha sprites,
  // 300 glyph-sized quads; against the same copies made directly.
  save_png(root + "game/bg.png", 1280, 720, false, 0xFF203040u);
  save_png(root + "game/char.png", 500, 700, false, 0xC0A08070u);
  save_png(root + "game/glyph.png", 12, 18, false, 0xFFFFFFFFu);
  int64_t bg = load("bg.png"), ch = load("char.png"), gl = load("glyph.png");
  std::vector<PyObj*> scene = {img_cmd(bg, 1280, 720, 640, 360, 1280, 720)};
  for (int i = 0; i < 3; i++) scene.push_back(img_cmd(ch, 500, 700, 300 + 340 * i, 370, 500, 700));
  // The quads form 5 rows of 60, with steps of 18 and 24. For i = 125 the column is 5 and the row
  // 2, so the centre is 190, 608.
  for (int i = 0; i < 300; i++) scene.push_back(img_cmd(gl, 12, 18, 100 + (i % 60) * 18, 560 + (i / 60) * 24, 12, 18));
  PyObj* list = py_list(&vm, scene.size(), scene.data());
  // One untimed frame first, so that first-use costs of the new textures stay out of the mean.
  call(g_frame, {list});
  int reps = 60;
  auto t0 = Clock::now();
  for (int r = 0; r < reps; r++) call(g_frame, {list});
  double host_ms = since_us(t0) / reps / 1000.0;

  // The raw loop draws with the textures the host itself made, so both sides copy the same pixels.
  SDL_Texture* tb = gfx_ent(bg)->tex;
  SDL_Texture* tc = gfx_ent(ch)->tex;
  SDL_Texture* tg = gfx_ent(gl)->tex;
  // Repeats the scene in the same order without command tuples. SDL takes the top left corner, so
  // half the size comes off each centre: the first 500 x 700 sprite at 300, 370 goes to 50, 20.
  // Changes to the scene list must be made here too, or the ratio compares different work.
  auto raw = [&]() {
    SDL_SetRenderDrawColor(G_ren, 0, 0, 0, 255);
    SDL_RenderClear(G_ren);
    SDL_FRect d{0, 0, 1280, 720};
    SDL_RenderCopyF(G_ren, tb, nullptr, &d);
    for (int i = 0; i < 3; i++) {
      d = SDL_FRect{300.0f + 340 * i - 250, 20, 500, 700};
      SDL_RenderCopyF(G_ren, tc, nullptr, &d);
    }
    for (int i = 0; i < 300; i++) {
      d = SDL_FRect{100.0f + (i % 60) * 18 - 6, 560.0f + (i / 60) * 24 - 9, 12, 18};
      SDL_RenderCopyF(G_ren, tg, nullptr, &d);
    }
    SDL_RenderPresent(G_ren);
  };
  raw();
  t0 = Clock::now();
  for (int r = 0; r < reps; r++) raw();
  double raw_ms = since_us(t0) / reps / 1000.0;
  printf("typical scene: frame() %.3f ms, raw renderer %.3f ms (x%.2f)\n", host_ms, raw_ms, host_ms / raw_ms);

  gfx_shutdown();
  fs::remove_all(dir);
  return 0;
}
