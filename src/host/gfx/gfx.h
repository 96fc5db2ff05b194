// Graphics host: the window and renderer, the module _gfx, the quality
// settings and the small helpers every host file shares. Main thread only.
#pragma once

#include <SDL.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "vm/vm.h"

// Handed from start-up to window creation and host initialisation.
struct HostConfig {
  const char* root;     // game root folder, ends in a separator unless empty; may be null
  const char* prefdir;  // user folder, ends in a separator unless empty; may be null
  uint32_t headless;    // 1: run without showing the window
  int32_t scale;        // forced output scale; 0 or less means automatic
};

constexpr int GFX_LOGICAL_W = 1280;
constexpr int GFX_LOGICAL_H = 720;
#define GFX_CAPTION "Quillmere v0.2.03.1 (Beta), by Tallowick"

// ---------------------------------------------------------------------------
// Entry points for start-up
int gfx_create_window(const HostConfig* config, char* err, size_t err_size);
int gfx_init(Vm* vm, const HostConfig* config, char* err, size_t err_size);
void gfx_shutdown();
double gfx_first_frame_ms();
void gfx_perf_report(FILE* stream);

// ---------------------------------------------------------------------------
// Helpers for all host files
int gfx_safe_rel(const char* path);
// Whole file G_root + dir + rel (malloc'd, one extra zero byte; free() it),
// or null. rel must pass gfx_safe_rel.
char* gfx_read_rel(const char* dir, const char* rel, int64_t max_bytes, int64_t* out_len);
int gfx_isnum(PyObj* value);
double gfx_num(PyObj* value);
// G_scale = the smaller ratio of the renderer's output to 1280 x 720, when
// the output size can be read and is positive (after resizes and mode changes).
void gfx_update_scale();

// ---------------------------------------------------------------------------
// Host-wide state (gfx.cpp)
extern char G_root[1024];
extern char G_prefdir[1024];
extern int G_headless;
extern SDL_Window* G_win;
extern SDL_Renderer* G_ren;
extern float G_scale;
extern SDL_BlendMode G_blend_premul;
extern SDL_BlendMode G_blend_addpm;
extern int G_premul;
extern SDL_Texture* G_white1;
extern uint64_t T_start;
extern Vm* G_vm;

// Quality settings, changed only by set_quality (gfx.cpp)
extern int64_t G_texbudget;
extern int Q_halve_always;
extern int Q_vsync;
extern int Q_fpscap;
extern float Q_snap_max;
extern float G_text_maxscale;

// Image texture bytes in use; the image store keeps it (defined in gfx.cpp
// because the report and set_quality read it before the store exists).
extern int64_t G_texbytes;

// Frame statistics (perf.cpp); the frame presenter updates them.
extern uint64_t T_last_present;  // 0 = no capped frame yet
extern uint64_t FT_n;
extern uint64_t FT_sum_us;
extern uint64_t FT_max_us;
extern uint64_t FT_hist[64];   // 250 us buckets, the last takes everything longer
extern double T_first_frame;  // ms from T_start to the end of the first frame; -1 before

// The _gfx natives of this file
PyObj* g_set_quality(Vm* vm, PyObj* self, int32_t argc, PyObj** argv, PyObj* kwargs);

// ---------------------------------------------------------------------------
// Steps of host initialisation and shutdown owned by the other host files.
// Until a file defines one, gfx/pending/host_pending.cc supplies an empty one.
void gfx_drop_image_textures();  // images: drop both textures of every image entity
void evict_if_needed();          // images: enforce G_texbudget
void gfx_ents_free_all();        // images: free every live entity and the table
void gfx_drawlist_free();        // frames: free the kept draw list
void gfx_files_build();          // game files: build the list of game files
void gfx_files_free();           // game files: free that list
void gfx_script_load(const char* path);          // input: read the QM_SCRIPT lines
void gfx_testhooks_init(Vm* vm, PyObj* module);  // test hooks: set up and register
void gfxtext_register(Vm* vm, PyObj* module);
void gfxtext_shutdown();
void gfxaudio_init();
void gfxaudio_register(Vm* vm, PyObj* module);
void gfxaudio_shutdown();
void gfxhttp_register(Vm* vm, PyObj* module);
