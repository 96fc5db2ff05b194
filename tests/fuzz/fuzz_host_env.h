// Shared by the host's fuzz targets: a private temporary game root and user
// folder for the whole run (removed at exit), and a way to put one input
// where the host reads it. No window and no renderer: the readers under test
// need neither.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "fuzz_env.h"
#include "host/gfx/gfx.h"

struct FuzzHostDirs {
  std::string base;  // ends in '/'
  std::string root;  // G_root
  std::string user;  // G_prefdir
};

inline void fuzz_host_cleanup();

inline const FuzzHostDirs& fuzz_host_dirs() {
  static FuzzHostDirs d;
  if (d.base.empty()) {
    const char* tmp = getenv("TMPDIR");
    std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/qm-hostfuzz-XXXXXX";
    if (!mkdtemp(tmpl.data())) {
      perror("mkdtemp");
      abort();
    }
    d.base = tmpl + "/";
    d.root = d.base + "root/";
    d.user = d.base + "user/";
    std::filesystem::create_directories(d.root + "game");
    std::filesystem::create_directories(d.user + "saves");
    if (d.root.size() >= sizeof G_root || d.user.size() >= sizeof G_prefdir) abort();
    memcpy(G_root, d.root.c_str(), d.root.size() + 1);
    memcpy(G_prefdir, d.user.c_str(), d.user.size() + 1);
    atexit(fuzz_host_cleanup);
  }
  return d;
}

inline void fuzz_host_cleanup() {
  std::error_code ec;
  std::filesystem::remove_all(fuzz_host_dirs().base, ec);
}

// Replaces the file at path with exactly these bytes. A fresh file each time:
// some file systems flush a file truncated and rewritten when it is closed,
// which would make every run wait for the disk.
inline void fuzz_put_file(const std::string& path, const uint8_t* data, size_t size) {
  unlink(path.c_str());
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) {
    perror(path.c_str());
    abort();
  }
  while (size > 0) {
    ssize_t w = write(fd, data, size);
    if (w <= 0) {
      perror(path.c_str());
      abort();
    }
    data += w;
    size -= (size_t)w;
  }
  close(fd);
}

// A finding of the target itself (not of a sanitizer): report and stop, so
// that libFuzzer keeps the input.
#define FUZZ_CHECK(cond)                                                        \
  do {                                                                          \
    if (!(cond)) {                                                              \
      fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
      abort();                                                                  \
    }                                                                           \
  } while (0)
