// Boot splash: the loading screen shown from window creation until script
// code declares the game ready. Main thread only.
#pragma once

void boot_splash_start();
// Sets the label (when given and new) and raises the bar; then pumps and
// returns the pump's result.
int boot_splash_set_progress(float fraction, const char* label);
// Returns 1 when the user has asked to quit, else 0 (also when not active).
int boot_splash_pump();
void boot_splash_on_asset();
// Ends the splash; returns the quit flag.
int boot_splash_finish();
