// The game file manifest reader on arbitrary manifests: each input is the
// "files.txt" of a game, and the list built from it must hold only safe,
// valid paths, each a line of the input, in byte order, each found by exists.
#include <cstring>
#include <string>
#include <string_view>

#include "fuzz_host_env.h"
#include "host/gfx/services.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  int top = 0;
  Vm* vm = fuzz_vm(&top);
  static const std::string path = fuzz_host_dirs().root + "game/files.txt";
  fuzz_put_file(path, data, size);
  gfx_files_build();
  std::string_view text((const char*)data, size);
  size_t lines = 1;
  for (char c : text) lines += c == '\n';
  size_t n = gfx_files_count();
  FUZZ_CHECK(n <= lines);
  FUZZ_CHECK(gfx_files_at(n) == nullptr);
  const char* prev = nullptr;
  for (size_t i = 0; i < n; i++) {
    const char* f = gfx_files_at(i);
    FUZZ_CHECK(f);
    size_t len = strlen(f);
    FUZZ_CHECK(len > 0 && len <= 400 && gfx_safe_rel(f));
    FUZZ_CHECK(fuzz_utf8((const uint8_t*)f, len));
    FUZZ_CHECK(f[0] != '/' && !strstr(f, "//") && strcmp(f, "..") != 0 && strncmp(f, "../", 3) != 0 &&
               !strstr(f, "/../") && !(len >= 3 && strcmp(f + len - 3, "/..") == 0));
    // A whole line of the manifest, with at most its carriage return dropped.
    size_t at = text.find(std::string_view(f, len));
    bool line = false;
    for (; at != std::string_view::npos && !line; at = text.find(std::string_view(f, len), at + 1)) {
      bool starts = at == 0 || text[at - 1] == '\n';
      size_t e = at + len;
      bool ends = e == size || text[e] == '\n' || (text[e] == '\r' && (e + 1 == size || text[e + 1] == '\n'));
      line = starts && ends;
    }
    FUZZ_CHECK(line);
    FUZZ_CHECK(!prev || strcmp(prev, f) <= 0);
    prev = f;
    PyObj* arg = py_strn(vm, f, len);
    FUZZ_CHECK(g_exists(vm, nullptr, 1, &arg, nullptr) == py_True);
  }
  gfx_files_free();
  FUZZ_CHECK(gfx_files_count() == 0);
  // No script code runs here to reach a safepoint: collect the events made.
  py_gc_safepoint(vm);
  return 0;
}
