// Graphics host: the window and renderer, the module _gfx, the quality
// settings and the small helpers every host file shares. Main thread only.
#pragma once

#include <SDL.h>

#include <atomic>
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
[[nodiscard]] int gfx_create_window(const HostConfig* config, char* err, size_t err_size);
[[nodiscard]] int gfx_init(Vm* vm, const HostConfig* config, char* err, size_t err_size);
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

// ---------------------------------------------------------------------------
// The _gfx natives, in registration order (gfx.cpp registers them). Each
// host file defines its own.
#define GFX_NATIVE(name) PyObj* name(Vm* vm, PyObj* self, int32_t argc, PyObj** argv, PyObj* kwargs)
GFX_NATIVE(g_load_image);      // images
GFX_NATIVE(g_alpha_at);
GFX_NATIVE(g_free_text);
GFX_NATIVE(g_frame);           // frames
GFX_NATIVE(g_snapshot);        // snapshots and screenshots
GFX_NATIVE(g_screenshot);
GFX_NATIVE(g_user_screenshot);
GFX_NATIVE(g_save_write);      // save slots and game files
GFX_NATIVE(g_save_read);
GFX_NATIVE(g_save_list);
GFX_NATIVE(g_save_delete);
GFX_NATIVE(g_save_mtime);
GFX_NATIVE(g_read_file);
GFX_NATIVE(g_list_files);
GFX_NATIVE(g_exists);
GFX_NATIVE(g_poll);            // input
GFX_NATIVE(g_ticks);           // platform services
GFX_NATIVE(g_time);
GFX_NATIVE(g_set_text_input);
GFX_NATIVE(g_platform);
GFX_NATIVE(g_clipboard_get);
GFX_NATIVE(g_clipboard_set);
GFX_NATIVE(g_open_url);
GFX_NATIVE(g_fullscreen);
GFX_NATIVE(g_quit);
GFX_NATIVE(g_gamepad_count);
GFX_NATIVE(g_stats);           // frames
GFX_NATIVE(g_sysinfo);         // platform services
GFX_NATIVE(g_set_quality);     // this file
GFX_NATIVE(g_boot_splash_finish);  // platform services, registered last

// ---------------------------------------------------------------------------
// Entities (images.cpp): one table of images, text blocks and snapshots,
// addressed by generation-checked handles.
struct TextBlock;  // the text host's laid-out block

enum { ENT_FREE = 0, ENT_IMAGE = 1, ENT_TEXT = 2, ENT_SNAPSHOT = 3 };

struct ImageEntity {
  int32_t kind;
  SDL_Texture* tex;
  SDL_Texture* add_tex;    // images: white silhouette for the additive pass
  int32_t w, h;            // logical size
  float tex_scale_x, tex_scale_y;
  char* path;              // images: as given to load_image
  uint8_t* alpha_mask;     // images: w x h, made on first alpha_at
  TextBlock* text;         // text entities: freed with the entity
  int64_t last_used;       // G_frame when last realised or drawn
  int64_t tex_bytes;       // images: bytes counted in G_texbytes
  int32_t next_free;
  int32_t gen;             // 22 bits
};

// 0 when the table holds 2^24 - 1 slots and none is free (a larger index
// would spill into the generation bits); callers raise then.
int64_t gfx_new_ent(int kind);
ImageEntity* gfx_ent(int64_t handle);  // null unless the handle is valid
void gfx_free_ent(int64_t handle);
[[nodiscard]] int realize_img(ImageEntity* e);
void gfx_premultiply(SDL_Surface* argb);
// Static ARGB texture from premultiplied pixels (straight-alpha copy when
// !G_premul), blend mode set; null on failure.
SDL_Texture* gfx_upload_premul(const uint32_t* pixels, int width, int height, int pitch_px);

// ---------------------------------------------------------------------------
// Draw lists (frame.cpp)
struct DrawCmd {
  uint8_t kind;  // 0 img, 1 text, 2 fill, 3 clip, 4 unclip
  uint8_t has_tint;
  uint8_t has_add;
  int64_t handle;
  float src[4];
  float dst[4];
  float angle;
  float alpha;
  float tint[4];
  float add[3];
  float color[4];
};
struct DrawList {
  DrawCmd* cmds;
  int64_t len, cap;
};
extern DrawList LAST;       // the last converted frame, kept for snapshots
extern uint64_t G_frame;    // frames converted so far; the texture clock
[[nodiscard]] int parse_cmds(Vm* vm, PyObj* list, DrawList* out);  // 1, or 0 with an exception

// ---------------------------------------------------------------------------
// Snapshots and screenshots (snapshot.cpp), used by the test hooks and
// scripted input
uint32_t* readback();  // LAST drawn offscreen at 1280 x 720, ARGB, malloc'd; or null
uint32_t* downscale(const uint32_t* pixels, int w, int h);  // 1280 x 720 -> w x h, malloc'd
[[nodiscard]] int png_encode(const uint32_t* pixels, int w, int h, SDL_RWops* stream);  // 1 on success

// ---------------------------------------------------------------------------
// Input (events.cpp): milliseconds of the last poll, read by the watchdog
// thread.
extern std::atomic<int64_t> G_last_poll;
// Set by quit(); the next poll delivers ("quit",) and clears it.
extern int G_pending_quit;

// ---------------------------------------------------------------------------
// Save slots (saves.cpp): a verified slot's payload (malloc'd) and length,
// or null for a bad name, a missing or a damaged slot.
[[nodiscard]] uint8_t* save_load(const char* name, int64_t* out_len);

// ---------------------------------------------------------------------------
// Steps of host initialisation and shutdown owned by the other host files.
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
void gfxaudio_service();
void gfxaudio_pause_all(int pause);
// Text host: the block's texture at the current raster scale (or null), its
// scale in both outputs; dropping and freeing.
SDL_Texture* gfxtext_texture(TextBlock* block, float* out_scale_x, float* out_scale_y);
void gfxtext_drop_textures(TextBlock* block);
void gfxtext_free(TextBlock* block);
void gfxhttp_register(Vm* vm, PyObj* module);
