// Empty stand-ins for the steps of host initialisation and shutdown whose
// host files are not built yet. They are weak and live in their own library,
// linked after every host library (cmake/host.cmake), so a real definition
// anywhere wins and this file only fills the gaps. The .cc suffix keeps it
// out of the qm_gfx source glob. Delete a line once its real function exists.
#include "host/gfx/gfx.h"

__attribute__((weak)) void gfx_drop_image_textures() {}
__attribute__((weak)) void evict_if_needed() {}
__attribute__((weak)) void gfx_ents_free_all() {}
__attribute__((weak)) void gfx_drawlist_free() {}
__attribute__((weak)) void gfx_files_build() {}
__attribute__((weak)) void gfx_files_free() {}
__attribute__((weak)) void gfx_script_load(const char*) {}
__attribute__((weak)) void gfx_testhooks_init(Vm*, PyObj*) {}
__attribute__((weak)) void gfxtext_register(Vm*, PyObj*) {}
__attribute__((weak)) void gfxtext_shutdown() {}
__attribute__((weak)) void gfxaudio_init() {}
__attribute__((weak)) void gfxaudio_register(Vm*, PyObj*) {}
__attribute__((weak)) void gfxaudio_shutdown() {}
__attribute__((weak)) void gfxhttp_register(Vm*, PyObj*) {}
