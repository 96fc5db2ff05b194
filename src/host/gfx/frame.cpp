// Draw lists: conversion of script draw lists, drawing, presenting, pacing
// and frame statistics.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "host/gfx/gfx_core.h"

DrawList LAST;
uint64_t G_frame;

void gfx_drawlist_free() {
  free(LAST.cmds);
  LAST = DrawList{};
}
