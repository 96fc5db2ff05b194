// What the splash shows, for tests and benchmarks; and the finishing wait.
#pragma once

#include <cstdint>

struct BootSplashInfo {
  int active;
  float progress;
  const char* label;  // valid until the next splash call
  int asset_n;
  int video_w, video_h;
  double duration;     // of the video, 0 without one
  int64_t frames;      // video frames decoded so far
  int has_font, has_music, owns_music;
  int quit;
  int64_t draws;       // splash frames presented since the start
};

void boot_splash_info(BootSplashInfo* out);

// Seconds boot_splash_finish waits before fading, t seconds after the start
// of a loop lasting loop_s seconds: the splash shows at least two seconds,
// and a loop in its last two seconds is played to its end.
double boot_splash_wait_seconds(double t, double loop_s);

// Frees everything the splash holds without drawing or waiting (shutdown
// while the splash still runs).
void boot_splash_release();
