// Private interfaces between the image store, the frame presenter, input and
// snapshots. Main thread only.
#pragma once

#include "host/gfx/gfx.h"

// ---------------------------------------------------------------------------
// Entity table (images.cpp)
constexpr int32_t GFX_ENT_MAX = (1 << 24) - 1;  // slot index + 1 must fit the handle's 24 bits

extern ImageEntity* E;
extern int32_t En, Ecap, Efree;

// Largest number of slots the table may hold (GFX_ENT_MAX unless a test
// lowers it to reach the limit cheaply).
void gfx_ents_set_max(int32_t max_slots);
// Read and decode an image path ("@save/" slots or game files) into a 32-bit
// ARGB surface, or null.
SDL_Surface* gfx_decode(const char* path);
// 0 when a PNG or WebP header announces a side outside 1..8192 or is cut
// short; 1 otherwise (other formats are judged by the decoder).
int gfx_image_header_ok(const uint8_t* bytes, int64_t len);
// A new floor(w/2) x floor(h/2) ARGB surface, each pixel the rounded mean of
// its 2 x 2 block (odd last row or column dropped); null on failure.
SDL_Surface* gfx_halve(SDL_Surface* argb);
// Drop every texture after the rendering device was reset: images and text
// are made again on their next draw, snapshots draw nothing until taken again.
void gfx_ents_device_reset();
// 1 when the image entity keeps its remembered upload failure.
int gfx_ent_upload_failed(const ImageEntity* e);
// Clamp a script number to [lo, hi] as a double, then convert: NaN gives nan_value.
int64_t gfx_clamp_i64(double d, int64_t lo, int64_t hi, int64_t nan_value);

// ---------------------------------------------------------------------------
// Draw lists (frame.cpp)
void draw_list(const DrawList* list);
// Count one frame time in the statistics; the first also sets T_first_frame.
void gfx_perf_record(uint64_t us);

// ---------------------------------------------------------------------------
// Snapshots (snapshot.cpp)
SDL_Texture* render_offscreen(const DrawList* list, float scale, int width, int height,
                              SDL_Texture* reuse_texture);
// Forget the ring (the table is being freed).
void gfx_snap_reset();
// The picture of the last frame as an opaque PNG in memory (malloc'd), full
// size or scaled down to w x h, or null; *read_ok is 0 when the read-back
// itself failed.
uint8_t* gfx_shot_png(int64_t* out_len, int* read_ok, int w = GFX_LOGICAL_W, int h = GFX_LOGICAL_H);
// A growable in-memory stream for the PNG writer; the buffer (malloc'd)
// belongs to the caller after the stream is closed.
struct MemBuf {
  uint8_t* data;
  size_t len, cap;
};
SDL_RWops* gfx_mb_open(MemBuf* m);
// Write bytes to path; 1 only when every byte reached the file and it closed.
int gfx_write_all(const char* path, const uint8_t* data, size_t len);

// ---------------------------------------------------------------------------
// Input (events.cpp, script_input.cpp)
// Runs the scripted input at the start of poll: may shorten *timeout_ms, add
// events to the list, or raise (returns 0 then).
int gfx_script_step(Vm* vm, PyObj* list, int64_t* timeout_ms);
int gfx_script_loaded();
void gfx_script_due_now();  // tests: the next line may run at once
void gfx_script_free();
