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

