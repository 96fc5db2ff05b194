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

PENDING_NATIVE(g_load_image, "load_image")
PENDING_NATIVE(g_alpha_at, "alpha_at")
PENDING_NATIVE(g_free_text, "free_text")
PENDING_NATIVE(g_frame, "frame")
PENDING_NATIVE(g_snapshot, "snapshot")
PENDING_NATIVE(g_screenshot, "screenshot")
PENDING_NATIVE(g_user_screenshot, "user_screenshot")
PENDING_NATIVE(g_save_write, "save_write")
PENDING_NATIVE(g_save_read, "save_read")
PENDING_NATIVE(g_save_list, "save_list")
PENDING_NATIVE(g_save_delete, "save_delete")
PENDING_NATIVE(g_save_mtime, "save_mtime")
PENDING_NATIVE(g_read_file, "read_file")
PENDING_NATIVE(g_list_files, "list_files")
PENDING_NATIVE(g_exists, "exists")
PENDING_NATIVE(g_poll, "poll")
PENDING_NATIVE(g_ticks, "ticks")
PENDING_NATIVE(g_time, "time")
PENDING_NATIVE(g_set_text_input, "set_text_input")
PENDING_NATIVE(g_platform, "platform")
PENDING_NATIVE(g_clipboard_get, "clipboard_get")
PENDING_NATIVE(g_clipboard_set, "clipboard_set")
PENDING_NATIVE(g_open_url, "open_url")
PENDING_NATIVE(g_fullscreen, "fullscreen")
PENDING_NATIVE(g_quit, "quit")
PENDING_NATIVE(g_gamepad_count, "gamepad_count")
PENDING_NATIVE(g_stats, "stats")
PENDING_NATIVE(g_sysinfo, "sysinfo")

QM_WEAK void gfx_drop_image_textures() {}
QM_WEAK void evict_if_needed() {}
QM_WEAK void gfx_ents_free_all() {}
QM_WEAK void gfx_drawlist_free() {}
QM_WEAK void gfx_files_build() {}
QM_WEAK void gfx_files_free() {}
QM_WEAK void gfx_script_load(const char*) {}
QM_WEAK void gfx_testhooks_init(Vm*, PyObj*) {}
QM_WEAK void gfxtext_register(Vm*, PyObj*) {}
QM_WEAK void gfxtext_shutdown() {}
QM_WEAK void gfxaudio_init() {}
QM_WEAK void gfxaudio_register(Vm*, PyObj*) {}
QM_WEAK void gfxaudio_shutdown() {}
QM_WEAK void gfxaudio_service() {}
QM_WEAK void gfxaudio_pause_all(int) {}
QM_WEAK SDL_Texture* gfxtext_texture(TextBlock*, float*, float*) { return nullptr; }
QM_WEAK void gfxtext_drop_textures(TextBlock*) {}
QM_WEAK void gfxtext_free(TextBlock*) {}
QM_WEAK uint8_t* save_load(const char*, int64_t*) { return nullptr; }
QM_WEAK int64_t gfx_new_ent(int) { abort(); }
QM_WEAK ImageEntity* gfx_ent(int64_t) { return nullptr; }
QM_WEAK void gfx_free_ent(int64_t) {}
QM_WEAK uint32_t* readback() { return nullptr; }
QM_WEAK uint32_t* downscale(const uint32_t*, int, int) { return nullptr; }
QM_WEAK int png_encode(const uint32_t*, int, int, SDL_RWops*) { return 0; }
