// Shared by the host unit tests: one interpreter for the whole executable
// (the runtime's class globals belong to the Vm that initialised them) and a
// host brought up on temporary game and user folders.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "host/gfx/gfx.h"

inline Vm* host_test_vm() {
  static Vm vm;
  static bool ready = false;
  if (!ready) {
    py_init(&vm);
    ready = true;
  }
  return &vm;
}

inline std::string host_exc_message(Vm* vm) {
  if (!vm->exc || vm->exc->kind != T_INSTANCE) return "(none)";
  PyObj* args = dict_gets(vm, AS_INST(vm->exc)->dict, "args");
  if (!args || args->kind != T_TUPLE || AS_TUPLE(args)->len < 1 || !is_str(AS_TUPLE(args)->items[0]))
    return "(no message)";
  return str_data(AS_TUPLE(args)->items[0]);
}

// A fresh folder /tmp/<prefix>_XXXXXX; empty when none could be made.
inline std::filesystem::path host_temp_dir(const char* prefix) {
  std::string tmpl = std::string("/tmp/") + prefix + "_XXXXXX";
  char* d = mkdtemp(tmpl.data());
  return d ? std::filesystem::path(d) : std::filesystem::path();
}

// G_root pointed at dir, which gets a game/ folder, as the host would set it.
inline void host_use_root(const std::filesystem::path& dir) {
  snprintf(G_root, sizeof G_root, "%s/", dir.c_str());
  std::filesystem::create_directories(dir / "game");
}

// The video driver under test, dummy audio, and none of the given switches
// left over from the caller's environment.
template <size_t N>
inline void host_test_env(const char* video, const char* const (&unset)[N]) {
  setenv("SDL_VIDEODRIVER", video, 1);
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  for (const char* v : unset) unsetenv(v);
}

// The switches a windowed host test clears.
inline constexpr const char* HOST_WINDOW_SWITCHES[] = {"QM_NO_PREMUL",         "QM_NOACTIVATE", "QM_START_MINIMIZED",
                                                       "SDL_VIDEO_WINDOW_POS", "QM_SCRIPT",     "QM_TESTHOOKS"};

inline PyObj* host_exc_class(Vm* vm) { return vm->exc && vm->exc->kind == T_INSTANCE ? AS_INST(vm->exc)->cls : nullptr; }

// A host initialised under one video driver (the test parameter), headless,
// on fresh folders; torn down after each test.
class HostTest : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    host_test_env(GetParam(), HOST_WINDOW_SWITCHES);
    dir = host_temp_dir("qm_host");
    ASSERT_FALSE(dir.empty());
    root = dir.string() + "/root/";
    pref = dir.string() + "/pref/";
    std::filesystem::create_directories(root + "game");
    std::filesystem::create_directories(pref);
    vm = host_test_vm();
    vm->exc = nullptr;
    HostConfig config{root.c_str(), pref.c_str(), 1, scale};
    char err[512] = {0};
    ASSERT_EQ(gfx_init(vm, &config, err, sizeof err), 0) << err;
  }
  void TearDown() override {
    gfx_shutdown();
    vm->exc = nullptr;
    std::filesystem::remove_all(dir);
  }
  bool accelerated() const { return strcmp(GetParam(), "offscreen") == 0; }
  void write_game_file(const std::string& rel, const std::string& bytes) {
    std::filesystem::path p = root + "game/" + rel;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
  }
  PyObj* call(NativeFn fn, std::initializer_list<PyObj*> args) {
    PyObj* argv[16];
    int n = 0;
    for (PyObj* a : args) argv[n++] = a;
    return fn(vm, nullptr, n, argv, nullptr);
  }
  PyObj* I(int64_t v) { return py_int(vm, v); }
  PyObj* F(double v) { return py_float(vm, v); }
  PyObj* S(const char* s) { return py_str(vm, s); }

  int32_t scale = 0;
  std::filesystem::path dir;
  std::string root, pref;
  Vm* vm = nullptr;
};
