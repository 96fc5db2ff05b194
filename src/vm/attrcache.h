// The class attribute cache (class.cpp): py_mro_lookup and class_lookup_s
// remember their answers per (class, name). An answer stays valid while
// `class_epoch` is unchanged; the epoch moves whenever a dict that some
// cached answer was read from changes, and whenever a class object is
// allocated (a new class may reuse a dead one's address).
//
// Such dicts are marked with DICT_WATCHED in their header's `opcode` field,
// which dicts do not otherwise use. The table mutators (table.cpp) bump the
// epoch after every change to a marked dict.
#pragma once

#include <cstdint>

#include "vm/vm.h"

constexpr uint16_t DICT_WATCHED = 0x8000;
constexpr uint16_t DICT_WATCHED_G = 0x4000;  // a namespace global lookups cache from

extern uint64_t class_epoch;
extern uint64_t global_epoch;

inline void watched_changed(PyObj* d) {
  if (d->opcode & DICT_WATCHED) class_epoch++;
  if (d->opcode & DICT_WATCHED_G) global_epoch++;
}
