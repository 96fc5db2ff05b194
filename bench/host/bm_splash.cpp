// Boot splash figures: the time to read N assets through the host's file
// reader with the splash running against without it (and against pumping
// after every read, which the refresh-interval limit avoids), and the
// decode time per pump of a 640 x 360 clip. Runs under the offscreen video
// driver; needs the ffmpeg command line for the clip.
//
//     ninja -C build bm_splash && build/bm_splash [N]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "host/gfx/gfx.h"
#include "host/splash/splash.h"
#include "host/splash/splash_info.h"
#include "host/splash/video.h"

namespace fs = std::filesystem;

static double now_ms() {
  using namespace std::chrono;
  return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

static double read_assets(int n, bool pump_each) {
  double t0 = now_ms();
  for (int i = 0; i < n; i++) {
    int64_t len = 0;
    std::string rel = "a/" + std::to_string(i) + ".txt";
    free(gfx_read_rel("game/", rel.c_str(), 1 << 20, &len));
    if (pump_each) boot_splash_pump();
  }
  return now_ms() - t0;
}

int main(int argc, char** argv) {
  int n = argc > 1 ? atoi(argv[1]) : 500;
  if (n < 1) n = 500;
  setenv("SDL_VIDEODRIVER", "offscreen", 0);
  setenv("SDL_AUDIODRIVER", "dummy", 0);
  unsetenv("QM_HEADLESS");
  char tmpl[] = "/tmp/qm_bm_splash_XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  fs::path root = tmpl;
  fs::create_directories(root / "game/video");
  fs::create_directories(root / "game/a");
  for (int i = 0; i < n; i++) std::ofstream(root / "game/a" / (std::to_string(i) + ".txt")) << "asset " << i;
  std::string clip = (root / "game/video/loading_dance.mpg").string();
  std::string cmd = "ffmpeg -v error -y -nostdin -f lavfi -i testsrc=size=640x360:rate=25:duration=4 "
                    "-c:v mpeg1video -b:v 1M -f mpeg " + clip;
  if (system(cmd.c_str()) != 0) {
    fprintf(stderr, "bm_splash: ffmpeg failed\n");
    return 1;
  }
  std::string root_text = root.string() + "/";
  HostConfig config{root_text.c_str(), root_text.c_str(), 0, 0};
  char err[512] = {0};
  if (gfx_create_window(&config, err, sizeof err) != 0) {
    fprintf(stderr, "bm_splash: %s\n", err);
    return 1;
  }

  setenv("QM_NOSPLASH", "1", 1);
  boot_splash_start();
  double off = read_assets(n, false);
  unsetenv("QM_NOSPLASH");

  boot_splash_start();
  double on = read_assets(n, false);
  BootSplashInfo info;
  boot_splash_info(&info);
  int64_t draws = info.draws;
  double every = read_assets(n, true);
  boot_splash_info(&info);
  int64_t draws_every = info.draws - draws;

  // A full pump: decode what is due, upload, draw, present.
  std::vector<double> pumps;
  for (int i = 0; i < 100; i++) {
    SDL_Delay(40);
    double t0 = now_ms();
    boot_splash_pump();
    pumps.push_back(now_ms() - t0);
  }
  boot_splash_release();

  // Decoding alone, one frame per step.
  std::ifstream in(clip, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), {});
  SplashVideo* v = SplashVideo::open((const uint8_t*)bytes.data(), bytes.size());
  std::vector<double> decode;
  if (v) {
    v->set_frame_step([](const uint8_t*) {});
    for (int i = 0; i < 200; i++) {
      double t0 = now_ms();
      v->advance(1.0 / 25);
      decode.push_back(now_ms() - t0);
    }
    delete v;
  }
  auto median = [](std::vector<double> x) {
    if (x.empty()) return 0.0;
    std::sort(x.begin(), x.end());
    return x[x.size() / 2];
  };

  printf("bm_splash (%d assets, offscreen driver, no vsync)\n", n);
  printf("  read %d assets, QM_NOSPLASH                 %8.2f ms\n", n, off);
  printf("  read %d assets, splash on (pump per refresh) %8.2f ms, %lld frames\n", n, on, (long long)draws);
  printf("  read %d assets, pumping after every read     %8.2f ms, %lld frames\n", n, every,
         (long long)draws_every);
  printf("  one pump of the 640 x 360 clip (median)       %8.3f ms\n", median(pumps));
  printf("  decode + convert one 640 x 360 frame (median) %8.3f ms\n", median(decode));
  gfx_shutdown();
  fs::remove_all(root);
  return 0;
}
