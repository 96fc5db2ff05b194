// Shared by the fuzz targets: one interpreter for the whole run, and a plain
// main that replays files and folders of inputs where libFuzzer is absent
// (gcc builds), so the corpora run as ordinary tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bundle/bundle.h"
#include "eval/eval.h"
#include "vm/vm.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

inline Vm* fuzz_vm(const void* stack_top) {
  static Vm vm;
  static bool ready = false;
  if (!ready) {
    py_init(&vm);
    py_builtins_init(&vm);
    py_modules_init(&vm);
    py_print_hook = [](const char*, size_t) {};
    vm.gc_auto = 1;
    ready = true;
  }
  vm.stack_base = reinterpret_cast<uintptr_t>(stack_top);
  vm.exc = nullptr;
  vm.frame = nullptr;
  vm.depth = 0;
  return &vm;
}

// A bundle's CRC put right, so that mutations reach the body parser.
inline void fuzz_fix_crc(unsigned char* data, size_t size) {
  if (size < 12) return;
  uint32_t crc = crc32_ieee(data, size - 4);
  for (int i = 0; i < 4; i++) data[size - 4 + i] = static_cast<unsigned char>(crc >> (8 * i));
}

inline bool fuzz_utf8(const uint8_t* p, size_t n) {
  for (size_t i = 0; i < n;) {
    uint8_t c = p[i];
    size_t k = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (!k || i + k > n) return false;
    for (size_t j = 1; j < k; j++)
      if ((p[i + j] & 0xC0) != 0x80) return false;
    i += k;
  }
  return true;
}

#ifndef QM_LIBFUZZER
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

// Replays every file named, and every file below every folder named.
int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  std::vector<fs::path> files;
  for (int i = 1; i < argc; i++) {
    fs::path p(argv[i]);
    if (fs::is_directory(p)) {
      for (auto& e : fs::recursive_directory_iterator(p))
        if (e.is_regular_file()) files.push_back(e.path());
    } else {
      files.push_back(p);
    }
  }
  for (const fs::path& f : files) {
    std::ifstream in(f, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  }
  printf("replayed %zu inputs\n", files.size());
  return files.empty() ? 1 : 0;
}
#endif
