// Save slots and game files: slot write latency (with the forced writes),
// slot read-and-verify throughput, the game-file walk and exists lookups.
//
//     ninja -C build bench_host_saves && build/bench/bench_host_saves [folder]
//
// The folder (default: a fresh one below /tmp) decides the file system measured.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "host/gfx/services.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

static double ms_since(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// Sorts its own copy and needs at least one value. Of 5 runs it takes the third, of 50 the 26th.
static double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

static Vm vm;

// Exits on a null result, so callers can compare what they get without a null check.
static PyObj* call(NativeFn fn, std::vector<PyObj*> args) {
  PyObj* r = fn(&vm, nullptr, (int32_t)args.size(), args.data(), nullptr);
  if (!r) {
    fprintf(stderr, "call failed\n");
    exit(1);
  }
  return r;
}

int main(int argc, char** argv) {
  py_init(&vm);
  std::string base;
  if (argc > 1) {
    base = argv[1];
  } else {
    char tmpl[] = "/tmp/qm_bench_saves_XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    base = tmpl;
  }
  fs::create_directories(base + "/pref/saves");
  fs::create_directories(base + "/root/game");
  // No graphics host is started here, so the two path globals are filled by hand before the first
  // save or file call. Both end in a slash.
  snprintf(G_prefdir, sizeof G_prefdir, "%s/pref/", base.c_str());
  snprintf(G_root, sizeof G_root, "%s/root/", base.c_str());

  struct Size {
    const char* label;
    size_t bytes;
    int runs;
  } sizes[] = {{"1 KB", 1024, 50}, {"64 MiB", 67108864, 5}};
  for (const Size& s : sizes) {
    std::string payload(s.bytes, 'x');
    // Marks the start of each 4096-byte block with its number, so neighbouring blocks differ:
    // offset 8192 gets 2. The number wraps after 256 blocks, which is 1 MiB.
    for (size_t i = 0; i < payload.size(); i += 4096) payload[i] = (char)(i >> 12);
    PyObj* name = py_str(&vm, "bench");
    PyObj* data = py_bytesn(&vm, payload.data(), payload.size());
    std::vector<double> w, r;
    // Each run writes the same slot name and reads it straight back, so after the first run the
    // write meets an existing slot. The read can be served from the system's file cache rather
    // than the disk.
    for (int i = 0; i < s.runs; i++) {
      auto t0 = Clock::now();
      if (call(g_save_write, {name, data}) != py_True) return 1;
      w.push_back(ms_since(t0));
      t0 = Clock::now();
      int64_t n = 0;
      // The buffer belongs to the caller and is released with free. A null pointer or a length
      // other than the one written stops the benchmark.
      uint8_t* p = save_load("bench", &n);
      r.push_back(ms_since(t0));
      if (!p || (size_t)n != s.bytes) return 1;
      free(p);
    }
    // The rate counts in units of 10^6 bytes: 64 MiB read in 100 ms gives 671 MB/s.
    double rm = median(r);
    printf("save_write %-6s  median %8.2f ms   save_read %8.2f ms (%.0f MB/s)\n", s.label, median(w), rm,
           (double)s.bytes / 1e6 / (rm / 1000.0));
  }

  // 10^4 game files in 100 folders
  for (int d = 0; d < 100; d++) {
    std::string dir = base + "/root/game/d" + std::to_string(d);
    fs::create_directories(dir);
    for (int f = 0; f < 100; f++) std::ofstream(dir + "/f" + std::to_string(f) + ".png") << "x";
  }
  std::vector<double> walk;
  for (int i = 0; i < 5; i++) {
    auto t0 = Clock::now();
    // The table of the last build stays in place for the exists lookups and is freed after them.
    gfx_files_build();
    walk.push_back(ms_since(t0));
  }
  printf("walk of %zu files  median %.2f ms\n", gfx_files_count(), median(walk));

  std::vector<PyObj*> probes;
  for (int i = 0; i < 1000; i++) {
    // Folders d0 to d99 all exist, but file numbers run to 119 and the files stop at f99, which
    // mixes misses in. For i = 1 the path is d1/f7.png, which exists; for i = 15 it is
    // d15/f105.png, which does not. Of the 1000 paths, 834 exist.
    std::string p = "d" + std::to_string(i % 100) + "/f" + std::to_string((i * 7) % 120) + ".png";
    probes.push_back(py_str(&vm, p.c_str()));
  }
  const int rounds = 1000;
  int hits = 0;
  auto t0 = Clock::now();
  for (int k = 0; k < rounds; k++)
    for (PyObj* p : probes) hits += call(g_exists, {p}) == py_True;
  double ms = ms_since(t0);
  printf("exists  %.0f ns per lookup (%d of %d found)\n", ms * 1e6 / (rounds * probes.size()), hits / rounds,
         (int)probes.size());

  gfx_files_free();
  // A folder given on the command line is kept, with the files written into it; the temporary one
  // is deleted.
  if (argc <= 1) fs::remove_all(base);
  return 0;
}
