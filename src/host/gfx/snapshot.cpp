// Snapshots of draw lists into offscreen textures, screenshots and their PNG
// encoding.
#include <cstdlib>
#include <cstring>

#include "host/gfx/gfx_core.h"

static int64_t snap_ring[8];
static int snap_i;

void gfx_snap_reset() {
  memset(snap_ring, 0, sizeof snap_ring);
  snap_i = 0;
}
