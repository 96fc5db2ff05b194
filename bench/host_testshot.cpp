// test_shot in milliseconds, full size and small, at output scales 1 and 2,
// with a frame of a few hundred fills.
//
//     ninja -C build bench_host_testshot && SDL_VIDEODRIVER=offscreen build/bench_host_testshot
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "host/gfx/services.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

static Vm vm;

// The 9 timings of a case give the fifth smallest, so a single slow shot does not move the figure.
static double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Builds the 9-item tuple of one fill command. The colour is a nested tuple of integers with alpha
// fixed at 255.
static PyObj* fill(double x, double y, double w, double h, int r, int g, int b) {
  PyObj* colour[4] = {py_int(&vm, r), py_int(&vm, g), py_int(&vm, b), py_int(&vm, 255)};
  PyObj* items[9] = {py_str(&vm, "fill"), py_float(&vm, x), py_float(&vm, y), py_float(&vm, w),
                     py_float(&vm, h), py_float(&vm, 0), py_float(&vm, 1.0), py_tuple(&vm, 4, colour), py_None};
  return py_tuple(&vm, 9, items);
}

int main() {
  py_init(&vm);
  char tmpl[] = "/tmp/qm_bench_shot_XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  std::string base = tmpl, root = base + "/", out = base + "/out";
  fs::create_directories(out);
  // Set before the first gfx_init, so it is in place when the host starts.
  setenv("QM_TESTHOOKS", out.c_str(), 1);
  // The scale is part of HostConfig, so each one gets its own gfx_init and gfx_shutdown.
  for (int scale : {1, 2}) {
    HostConfig config{root.c_str(), root.c_str(), 1, scale};
    char err[512] = {0};
    if (gfx_init(&vm, &config, err, sizeof err) != 0) {
      fprintf(stderr, "%s\n", err);
      return 1;
    }
    // test_shot is looked up by name in the _gfx module, so this must follow gfx_init, and it is
    // repeated for each scale.
    PyObj* module = dict_gets(&vm, vm.modules, "_gfx");
    PyObj* shot = dict_gets(&vm, AS_MODULE(module)->dict, "test_shot");
    PyObj* list = py_list(&vm, 0, nullptr);
    // The factors spread the fills and vary their colours. For i = 100 the fill is at 400, 100
    // (3700 mod 720) with colour 100, 44, 188.
    for (int i = 0; i < 300; i++)
      list_append(&vm, list, fill(i * 4.0, (i * 37) % 720, 60, 40, i % 256, (i * 3) % 256, (i * 7) % 256));
    // Drawn once for each scale; the full and the small shots that follow have this same frame to
    // work from.
    if (!g_frame(&vm, nullptr, 1, &list, nullptr)) return 1;
    for (int small = 0; small <= 1; small++) {
      std::vector<double> ms;
      for (int i = 0; i < 9; i++) {
        PyObj* args[2] = {py_str(&vm, "shot.png"), py_bool(small)};
        // The arguments are made before the clock starts, so the figure holds the call alone. The
        // result is checked after the time is taken.
        auto t0 = Clock::now();
        PyObj* r = AS_BUILTIN(shot)->fn(&vm, nullptr, 2, args, nullptr);
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        if (r != py_True) return 1;
      }
      printf("test_shot scale %d %-5s  median %.2f ms\n", scale, small ? "small" : "full", median(ms));
    }
    gfx_shutdown();
  }
  fs::remove_all(base);
  return 0;
}
