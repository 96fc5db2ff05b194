// Start-up shared by the player and qmpy: reading the bundle file, bringing up
// the interpreter, loading the bundle, running the entry module and telling a
// quit from a crash. The programs add their own parts through the hooks of
// Startup (the player its window, splash and host modules); nothing here
// knows about them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vm/vm.h"

struct Bundle;

// Largest bundle file read (256 MiB).
constexpr size_t kMaxBundleFile = 268435456;

// The step start-up has reached, for Startup::step and Startup::report.
enum StartupStep : int {
  STARTUP_READ =
      0,  // the bundle file read (report: the file is missing, empty, too large or unreadable)
  STARTUP_LOAD = 1,  // the bundle loaded and its modules registered (report: the loader's message)
  STARTUP_HOST = 2,  // the host modules in (report: the host's message, possibly empty)
  STARTUP_RUN = 3,   // report only: the text of the exception that ended the run
};

struct Startup {
  const char* bundle_path;
  const char* module;  // imported first
  const char* entry;   // then called without arguments, unless null
  // An exception whose class or a class in its MRO has one of these names
  // (null-terminated list) ends the run as a quit, exit status 0.
  const char* const* quit_names;
  uint64_t step_limit;  // UINT64_MAX: none
  uint32_t trace_mode;
  uint64_t gc_threshold;  // 0: the collector's default
  void (*print)(const char* data, size_t len);
  // Optional: called after each of STARTUP_READ, STARTUP_LOAD, STARTUP_HOST;
  // nonzero ends start-up at once with exit status 0.
  int (*step)(void* ctx, int step);
  // Optional: adds the host modules; nonzero is a failure described in err.
  int (*host_init)(void* ctx, Vm* vm, char* err, size_t err_size);
  // Tells the user about a failure at the given step (exit status 1).
  void (*report)(void* ctx, int step, const char* detail);
  void* ctx;
};

// The whole file in one malloc'd block; null when it is missing, empty,
// larger than max or cannot be read completely.
[[nodiscard]] unsigned char* startup_read_file(const char* path, size_t max, size_t* size);

// Whether exc is an instance of a class named in names (or with such a class
// in its MRO). The message does not count.
[[nodiscard]] bool startup_is_quit(PyObj* exc, const char* const* names);

// Runs the whole start-up in vm (zeroed, not yet initialised) with bundle as
// the tree's storage, both living as long as the process. Result: the exit
// status, 0 after the run, a quit or a stop, 1 after a failure.
[[nodiscard]] int startup_run(Vm* vm, Bundle* bundle, const Startup* s);
