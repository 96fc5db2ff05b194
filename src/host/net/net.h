// Network host: HTTP requests on worker threads, the key-value stand-in and
// the web-service endpoint. The natives run on the main thread only.
#pragma once

#include "host/gfx/gfx.h"

GFX_NATIVE(g_http_supported);
GFX_NATIVE(g_http_start);
GFX_NATIVE(g_http_poll);
GFX_NATIVE(g_ls_get);
GFX_NATIVE(g_ls_set);
GFX_NATIVE(g_arcade_api_base);

// Asks running workers to stop, waits for them a bounded time and frees the
// results nobody collected. Requests may be started again afterwards.
void gfxhttp_shutdown();

// Number of worker threads still running (for tests and benchmarks).
int gfxhttp_workers();

// Bytes as UTF-8 with every ill-formed sequence replaced by U+FFFD (one per
// maximal invalid subpart). Returns the byte count written to out, which
// must hold 3 * len bytes.
size_t gfxhttp_utf8_repair(const char* in, size_t len, char* out);
