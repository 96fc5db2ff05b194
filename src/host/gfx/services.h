// Save slots, game files, platform services and test hooks: the pieces the
// files of these parts share with each other and with the unit tests.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "host/gfx/gfx.h"

// ---------------------------------------------------------------------------
// Slot files (saves.cpp)
constexpr int64_t SAVE_MAX_PAYLOAD = 67108864;  // 64 MiB
constexpr size_t SAVE_HEADER = 16;              // magic, CRC-32, length

// 1 when name (len bytes) may name a slot or a test file: 1 to 96 bytes of
// ASCII letters, digits, '-', '.', '_', not starting with '.'.
int gfx_save_name_ok(const char* name, size_t len);
uint32_t gfx_crc32(const uint8_t* data, size_t len);
// Writes header then data to path through a hidden temporary next to it
// (".<file>.tmp": no slot can have that name), forces it to disk, renames it
// over path and forces the folder. 1 on success; on any failure 0, the
// temporary removed and path untouched.
[[nodiscard]] int gfx_write_atomic(const char* path, const uint8_t* header, size_t header_len, const uint8_t* data,
                     size_t len);

// ---------------------------------------------------------------------------
// Text from outside (platform.cpp): a str whose invalid UTF-8 bytes are
// replaced by U+FFFD, so that length, indexing and slicing agree.
[[nodiscard]] PyObj* gfx_str_clean(Vm* vm, const char* bytes, size_t len);
// Length of the valid UTF-8 sequence at p (1..4), or 0 when it is not one.
size_t gfx_utf8_seq(const unsigned char* p, size_t avail);
int gfx_utf8_valid(const char* bytes, size_t len);

// ---------------------------------------------------------------------------
// Game files (files.cpp): the sorted list, for tests and benchmarks.
size_t gfx_files_count();
const char* gfx_files_at(size_t i);

// ---------------------------------------------------------------------------
// Platform services (platform.cpp)
const char* gfx_platform_name(const char* platform_layer_name);
// 1 when url may be handed to the desktop's opener.
int gfx_url_ok(const char* url, size_t len);

// ---------------------------------------------------------------------------
// Test hooks (testhooks.cpp)
extern char G_testdir[1024];        // empty: test mode off
extern std::atomic<int> G_hang_sec;  // 0: no watchdog

// One watchdog decision at time now_ms (tick milliseconds). tripped carries
// the state between calls. Returns 1 when it tripped the limit this call.
int gfx_watchdog_step(Vm* vm, int64_t now_ms, int* tripped);
// The watchdog loop: one step every 250 ms until *stop is set.
void gfx_watchdog_loop(Vm* vm, const std::atomic<bool>* stop);
