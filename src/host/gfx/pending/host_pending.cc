// Weak stand-ins for the host pieces not built yet. They live in their own
// library, linked after every host library (cmake/host.cmake), so a real
// definition anywhere wins and this file only fills the gaps. The .cc suffix
// keeps it out of the qm_gfx source glob. Delete a line once its real
// function exists; delete the file and its library with the last one.
#include "host/gfx/gfx.h"

#include <cstdlib>

#define QM_WEAK __attribute__((weak))

// A _gfx function that is not built yet raises rather than pretending.
#define PENDING_NATIVE(fn, name) \
  QM_WEAK GFX_NATIVE(fn) { return py_raise(vm, exc_RuntimeError, "_gfx." name " is not available in this build"); }

PENDING_NATIVE(g_frame, "frame")
PENDING_NATIVE(g_snapshot, "snapshot")
PENDING_NATIVE(g_screenshot, "screenshot")
PENDING_NATIVE(g_user_screenshot, "user_screenshot")
PENDING_NATIVE(g_poll, "poll")
PENDING_NATIVE(g_stats, "stats")

QM_WEAK void gfx_script_load(const char*) {}
QM_WEAK void gfxtext_register(Vm*, PyObj*) {}
QM_WEAK void gfxtext_shutdown() {}
QM_WEAK void gfxhttp_register(Vm*, PyObj*) {}
QM_WEAK SDL_Texture* gfxtext_texture(TextBlock*, float*, float*) { return nullptr; }
QM_WEAK void gfxtext_drop_textures(TextBlock*) {}
QM_WEAK void gfxtext_free(TextBlock*) {}
QM_WEAK uint32_t* readback() { return nullptr; }
QM_WEAK uint32_t* downscale(const uint32_t*, int, int) { return nullptr; }
QM_WEAK int png_encode(const uint32_t*, int, int, SDL_RWops*) { return 0; }
QM_WEAK int G_pending_quit;
