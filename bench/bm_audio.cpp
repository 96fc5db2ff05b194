// Audio host costs: re-rendering a stereo sound at another speed (time and
// peak memory of the work buffers) and the per-poll service with all 16
// channels playing on the dummy device.
//
//   ninja -C build bm_audio && SDL_AUDIODRIVER=dummy build/bench/bm_audio
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "host/audio/audio.h"

namespace {

double now_ms() {
  using namespace std::chrono;
  return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

// A few partials with a slow vibrato: something for the similarity search
// to lock onto that is not one pure period.
std::vector<int16_t> signal(int64_t frames) {
  std::vector<int16_t> s((size_t)frames * 2);
  for (int64_t i = 0; i < frames; i++) {
    double t = (double)i / 48000.0;
    double f = 220.0 * (1.0 + 0.01 * std::sin(2 * M_PI * 0.5 * t));
    double v = 6000 * std::sin(2 * M_PI * f * t) + 3000 * std::sin(2 * M_PI * 2.01 * f * t) +
               1500 * std::sin(2 * M_PI * 3.03 * f * t);
    s[(size_t)i * 2] = (int16_t)v;
    s[(size_t)i * 2 + 1] = (int16_t)(0.8 * v);
  }
  return s;
}

long maxrss_kb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

void bench_render() {
  printf("%-10s %6s %9s %9s %12s\n", "sound", "speed", "ms", "out MB", "work MB");
  for (int secs : {10, 60}) {
    int64_t n = (int64_t)secs * 48000;
    std::vector<int16_t> src = signal(n);
    for (double s : {0.5, 1.25, 2.0}) {
      int64_t m = gfxaudio_out_frames(n, s);
      std::vector<int16_t> out((size_t)m * 2 + 16);
      double t0 = now_ms();
      if (gfxaudio_render(src.data(), n, 2, 0, s, out.data(), m) != 0) {
        printf("render failed\n");
        exit(1);
      }
      double ms = now_ms() - t0;
      double out_mb = (double)m * 4 / 1048576.0;
      // accumulator (2 floats a frame) and weights (1 float a frame), both M + 1024 long
      double work_mb = (double)(m + 1024) * 12 / 1048576.0;
      printf("%3d s      %6.2f %9.1f %9.1f %12.1f\n", secs, s, ms, out_mb, work_mb);
    }
  }
  printf("peak resident: %.1f MB\n", (double)maxrss_kb() / 1024.0);

  // The longest render done in place on the main thread.
  for (double s : {0.5, 2.0}) {
    int64_t n = (int64_t)std::ceil((double)AUDIO_SYNC_RENDER_FRAMES * s) + 1;
    std::vector<int16_t> src = signal(n);
    int64_t m = gfxaudio_out_frames(n, s);
    std::vector<int16_t> out((size_t)m * 2 + 16);
    double t0 = now_ms();
    for (int i = 0; i < 20; i++) gfxaudio_render(src.data(), n, 2, 0, s, out.data(), m);
    printf("in place: %lld output frames at %.2f: %.2f ms\n", (long long)m, s, (now_ms() - t0) / 20);
  }
}

void bench_service() {
  namespace fs = std::filesystem;
  fs::path dir = fs::temp_directory_path() / "qm_bm_audio";
  fs::create_directories(dir / "game");
  std::vector<int16_t> tone = signal(48000 * 5);
  {
    std::ofstream f(dir / "game/t.wav", std::ios::binary);
    auto put = [&](uint32_t v, int bytes) {
      for (int i = 0; i < bytes; i++) f.put((char)((v >> (8 * i)) & 0xFF));
    };
    uint32_t data = (uint32_t)(tone.size() * 2);
    f << "RIFF";
    put(36 + data, 4);
    f << "WAVEfmt ";
    put(16, 4), put(1, 2), put(2, 2), put(48000, 4), put(48000 * 4, 4), put(4, 2), put(16, 2);
    f << "data";
    put(data, 4);
    f.write((const char*)tone.data(), data);
  }
  snprintf(G_root, sizeof G_root, "%s/", dir.c_str());
  gfxaudio_init();
  if (!audio_ok) {
    printf("service: no audio device (set SDL_AUDIODRIVER=dummy)\n");
    return;
  }
  static Vm vm;
  py_init(&vm);
  for (int i = 0; i < AUDIO_CHANNELS; i++) {
    char name[16];
    snprintf(name, sizeof name, i == 0 ? "music" : "ch%d", i);
    PyObj* files = py_list(&vm, 0, nullptr);
    list_append(&vm, files, py_str(&vm, "t.wav"));
    PyObj* args[] = {py_str(&vm, "play"), py_str(&vm, name), files, py_True, py_float(&vm, 0),
                     py_float(&vm, 0), py_float(&vm, 1)};
    g_audio(&vm, nullptr, 7, args, nullptr);
    // half of them in a relvolume fade, which applies the volume every poll
    if (i % 2) {
      PyObj* f[] = {py_str(&vm, "relvolume"), py_str(&vm, name), py_float(&vm, 0.2), py_float(&vm, 60)};
      g_audio(&vm, nullptr, 4, f, nullptr);
    }
  }
  // Main-thread cost of a speed change on a playing 5 s sound (the long
  // render itself goes to a worker).
  {
    double worst = 0;
    std::vector<double> all;
    for (int i = 0; i < 20; i++) {
      PyObj* r[] = {py_str(&vm, "rate"), py_str(&vm, "ch1"), py_float(&vm, i % 2 ? 0.5 : 2.0)};
      double t0 = now_ms();
      g_audio(&vm, nullptr, 3, r, nullptr);
      double ms = now_ms() - t0;
      if (ms > worst) worst = ms;
      all.push_back(ms);
      SDL_Delay(50);
    }
    std::sort(all.begin(), all.end());
    printf("rate command on a playing 5 s sound: median %.2f ms, at most %.2f ms on the main thread\n",
           all[all.size() / 2], worst);
    PyObj* r[] = {py_str(&vm, "rate"), py_str(&vm, "ch1"), py_float(&vm, 1.0)};
    g_audio(&vm, nullptr, 3, r, nullptr);
  }
  const int polls = 20000;
  double t0 = now_ms();
  for (int i = 0; i < polls; i++) gfxaudio_service();
  double us = (now_ms() - t0) * 1000.0 / polls;
  printf("service: %.2f us per poll with 16 channels playing (8 fading)\n", us);
  gfxaudio_shutdown();
  G_root[0] = 0;
  fs::remove_all(dir);
}

}  // namespace

int main() {
  bench_render();
  bench_service();
  return 0;
}
