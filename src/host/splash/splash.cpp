// The splash itself (video, music, progress bar, label) is not built yet:
// these entry points are empty steps, so loading shows nothing until the
// game draws and a close request during loading is not noticed.
#include "host/splash/splash.h"

void boot_splash_start() {}

int boot_splash_set_progress(float fraction, const char* label) {
  (void)fraction;
  (void)label;
  return boot_splash_pump();
}

int boot_splash_pump() { return 0; }

void boot_splash_on_asset() {}

int boot_splash_finish() { return 0; }
