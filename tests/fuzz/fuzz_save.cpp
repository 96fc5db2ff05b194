// The slot reader on arbitrary slot files: each input is written as the
// whole file of one slot and read back with save_load, once as it is and
// once with its length and checksum put right, so that mutations reach the
// accepting path as well as every refusal.
#include <cstring>
#include <vector>

#include "fuzz_host_env.h"
#include "host/gfx/services.h"

namespace {

uint32_t le32(const uint8_t* p) {
  return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

// Bit by bit, to check the reader's table-driven one against.
uint32_t crc_ref(const uint8_t* p, size_t n) {
  uint32_t c = 0xFFFFFFFFu;
  for (size_t i = 0; i < n; i++) {
    c ^= p[i];
    for (int k = 0; k < 8; k++) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
  }
  return ~c;
}

void put_le32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; i++) p[i] = (uint8_t)(v >> (8 * i));
}

// A slot file is accepted exactly when its magic, length and checksum agree.
bool valid_slot(const uint8_t* p, size_t n) {
  static const char magic[8] = {'Q', 'M', 'S', 'A', 'V', 'E', '1', 0};
  if (n < SAVE_HEADER || n - SAVE_HEADER > (size_t)SAVE_MAX_PAYLOAD || memcmp(p, magic, 8) != 0) return false;
  return le32(p + 12) == n - SAVE_HEADER && le32(p + 8) == crc_ref(p + SAVE_HEADER, n - SAVE_HEADER);
}

void read_back(const std::string& path, const uint8_t* data, size_t size) {
  fuzz_put_file(path, data, size);
  int64_t n = -1;
  uint8_t* got = save_load("slot", &n);
  FUZZ_CHECK((got != nullptr) == valid_slot(data, size));
  if (got) {
    FUZZ_CHECK(n == (int64_t)(size - SAVE_HEADER));
    FUZZ_CHECK(n == 0 || memcmp(got, data + SAVE_HEADER, (size_t)n) == 0);
  } else {
    FUZZ_CHECK(n == 0);
  }
  free(got);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = fuzz_host_dirs().user + "saves/slot";
  read_back(path, data, size);
  if (size >= SAVE_HEADER) {
    std::vector<uint8_t> fixed(data, data + size);
    put_le32(fixed.data() + 8, crc_ref(fixed.data() + SAVE_HEADER, size - SAVE_HEADER));
    put_le32(fixed.data() + 12, (uint32_t)(size - SAVE_HEADER));
    read_back(path, fixed.data(), fixed.size());
  }
  return 0;
}
