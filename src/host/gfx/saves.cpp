// Save slots: one checksummed file per slot in the user's "saves" folder,
// written so that a crash at any moment leaves the old or the new contents.
//
// Slot file: "QMSAVE1\0", CRC-32 of the payload, payload length (both
// little-endian 32-bit), payload.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host/gfx/services.h"

namespace {

const char SAVE_MAGIC[8] = {'Q', 'M', 'S', 'A', 'V', 'E', '1', 0};

// Eight tables, so that the loop takes eight bytes per step.
struct Crc32Table {
  uint32_t t[8][256];
  constexpr Crc32Table() : t{} {
    for (uint32_t i = 0; i < 256; i++) {
      uint32_t c = i;
      for (int k = 0; k < 8; k++) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[0][i] = c;
    }
    for (int j = 1; j < 8; j++)
      for (uint32_t i = 0; i < 256; i++) t[j][i] = (t[j - 1][i] >> 8) ^ t[0][t[j - 1][i] & 0xFF];
  }
};
constexpr Crc32Table CRC;

void put_le32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

uint32_t get_le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// Closes a descriptor on every way out.
struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) close(fd);
  }
  // The close result counts: some file systems report lost data only here.
  int release_close() {
    int f = fd;
    fd = -1;
    return close(f);
  }
};

// Exactly n bytes through read or write, retried after EINTR; 0 on an error
// or an early end.
template <typename Byte, typename Io>
int io_all(int fd, Byte* p, size_t n, Io io) {
  while (n > 0) {
    ssize_t k = io(fd, p, n);
    if (k < 0) {
      if (errno == EINTR) continue;
      return 0;
    }
    if (k == 0) return 0;
    p += k;
    n -= static_cast<size_t>(k);
  }
  return 1;
}

int write_all(int fd, const uint8_t* p, size_t n) { return io_all(fd, p, n, ::write); }
int read_all(int fd, uint8_t* p, size_t n) { return io_all(fd, p, n, ::read); }

std::string slot_dir() { return std::string(G_prefdir) + "saves"; }
std::string slot_path(const char* name) { return slot_dir() + "/" + name; }

// A str argument usable as a slot name.
int name_arg(PyObj* v) { return is_str(v) && gfx_save_name_ok(str_data(v), str_len(v)); }

}  // namespace

int gfx_save_name_ok(const char* name, size_t len) {
  if (!name || len < 1 || len > 96 || name[0] == '.') return 0;
  for (size_t i = 0; i < len; i++) {
    unsigned char c = static_cast<unsigned char>(name[i]);
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
          c == '_'))
      return 0;
  }
  return 1;
}

uint32_t gfx_crc32(const uint8_t* data, size_t len) {
  uint32_t c = 0xFFFFFFFFu;
  size_t i = 0;
  for (; i + 8 <= len; i += 8) {
    uint32_t lo = c ^ get_le32(data + i), hi = get_le32(data + i + 4);
    c = CRC.t[7][lo & 0xFF] ^ CRC.t[6][(lo >> 8) & 0xFF] ^ CRC.t[5][(lo >> 16) & 0xFF] ^ CRC.t[4][lo >> 24] ^
        CRC.t[3][hi & 0xFF] ^ CRC.t[2][(hi >> 8) & 0xFF] ^ CRC.t[1][(hi >> 16) & 0xFF] ^ CRC.t[0][hi >> 24];
  }
  for (; i < len; i++) c = CRC.t[0][(c ^ data[i]) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

int gfx_write_atomic(const char* path, const uint8_t* header, size_t header_len, const uint8_t* data,
                     size_t len) {
  std::string target(path);
  size_t slash = target.rfind('/');
  std::string dir = slash == std::string::npos ? "." : target.substr(0, slash == 0 ? 1 : slash);
  std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
  if (base.empty()) return 0;
  std::string tmp = (slash == std::string::npos ? std::string() : target.substr(0, slash + 1)) + "." + base + ".tmp";

  // A stale temporary (or anything else at that name) goes first; O_EXCL then
  // makes sure the bytes land in a fresh file of our own, never through a link.
  if (unlink(tmp.c_str()) != 0 && errno != ENOENT) return 0;
  Fd fd(open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
  if (fd.fd < 0) return 0;
  int ok = (header_len == 0 || write_all(fd.fd, header, header_len)) && (len == 0 || write_all(fd.fd, data, len));
  if (ok) ok = fsync(fd.fd) == 0;
  if (fd.release_close() != 0) ok = 0;
  if (ok) ok = rename(tmp.c_str(), target.c_str()) == 0;
  if (!ok) {
    unlink(tmp.c_str());
    return 0;
  }
  // Make the rename itself durable. The new contents are in place whatever
  // this returns, so a folder that cannot be synced is not a failed write.
  Fd dfd(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dfd.fd >= 0) fsync(dfd.fd);
  return 1;
}

uint8_t* save_load(const char* name, int64_t* out_len) {
  if (out_len) *out_len = 0;
  if (!name || !gfx_save_name_ok(name, strlen(name))) return nullptr;
  std::string path = slot_path(name);
  Fd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.fd < 0) return nullptr;
  struct stat st;
  if (fstat(fd.fd, &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
  if (st.st_size < static_cast<off_t>(SAVE_HEADER) || st.st_size > static_cast<off_t>(SAVE_HEADER + SAVE_MAX_PAYLOAD)) return nullptr;
  uint8_t head[SAVE_HEADER];
  if (!read_all(fd.fd, head, sizeof head)) return nullptr;
  if (memcmp(head, SAVE_MAGIC, 8) != 0) return nullptr;
  uint32_t crc = get_le32(head + 8);
  uint32_t len = get_le32(head + 12);
  size_t payload = static_cast<size_t>(st.st_size) - SAVE_HEADER;
  if (static_cast<size_t>(len) != payload) {
    fprintf(stderr, "save %s: checksum mismatch, ignored\n", name);
    return nullptr;
  }
  uint8_t* buf = static_cast<uint8_t*>(malloc(payload + 1));
  if (!buf) return nullptr;
  // One byte more than the payload proves the file did not grow meanwhile.
  uint8_t extra;
  if (!read_all(fd.fd, buf, payload) || read(fd.fd, &extra, 1) != 0) {
    free(buf);
    return nullptr;
  }
  if (gfx_crc32(buf, payload) != crc) {
    fprintf(stderr, "save %s: checksum mismatch, ignored\n", name);
    free(buf);
    return nullptr;
  }
  if (out_len) *out_len = static_cast<int64_t>(payload);
  return buf;
}

// ---------------------------------------------------------------------------
// Script functions

GFX_NATIVE(g_save_write) {
  (void)self;
  if (argc != 2 || kwargs || !is_str(argv[0]) || (argv[1]->kind != T_STR && argv[1]->kind != T_BYTES))
    return py_raise(vm, exc_TypeError, "save_write(name, data)");
  if (!name_arg(argv[0])) return py_raise(vm, exc_OSError, "bad save name");
  uint64_t len = str_len(argv[1]);
  if (len > static_cast<uint64_t>(SAVE_MAX_PAYLOAD)) return py_raise(vm, exc_OSError, "save too large");
  const uint8_t* data = reinterpret_cast<const uint8_t*>(str_data(argv[1]));
  uint8_t head[SAVE_HEADER];
  memcpy(head, SAVE_MAGIC, 8);
  put_le32(head + 8, gfx_crc32(data, len));
  put_le32(head + 12, static_cast<uint32_t>(len));
  std::string path = slot_path(str_data(argv[0]));
  return py_bool(gfx_write_atomic(path.c_str(), head, sizeof head, data, len));
}

GFX_NATIVE(g_save_read) {
  (void)self;
  if (argc != 1 || kwargs || !is_str(argv[0])) return py_raise(vm, exc_TypeError, "save_read(name)");
  // A name with an embedded zero byte is not a slot name.
  if (!name_arg(argv[0])) return py_None;
  int64_t n = 0;
  uint8_t* buf = save_load(str_data(argv[0]), &n);
  if (!buf) return py_None;
  PyObj* out = py_bytesn(vm, reinterpret_cast<const char*>(buf), static_cast<size_t>(n));
  free(buf);
  return out;
}

GFX_NATIVE(g_save_list) {
  (void)self, (void)argc, (void)argv, (void)kwargs;
  std::vector<std::string> names;
  std::string dir = slot_dir();
  if (DIR* d = opendir(dir.c_str())) {
    while (struct dirent* e = readdir(d)) {
      // Valid names never start with '.', so the hidden temporaries, "." and
      // ".." all stay out.
      if (gfx_save_name_ok(e->d_name, strlen(e->d_name))) names.emplace_back(e->d_name);
    }
    closedir(d);
  }
  // Slot names are ASCII, so byte order is the str order.
  std::sort(names.begin(), names.end());
  PyObj* list = py_list(vm, 0, nullptr);
  for (const std::string& n : names) list_append(vm, list, py_strn(vm, n.data(), n.size()));
  return list;
}

GFX_NATIVE(g_save_delete) {
  (void)self, (void)kwargs;
  if (argc != 1 || !name_arg(argv[0])) return py_False;
  return py_bool(unlink(slot_path(str_data(argv[0])).c_str()) == 0);
}

GFX_NATIVE(g_save_mtime) {
  (void)self, (void)kwargs;
  if (argc != 1 || !name_arg(argv[0])) return py_None;
  struct stat st;
  if (stat(slot_path(str_data(argv[0])).c_str(), &st) != 0) return py_None;
  return py_float(vm, static_cast<double>(st.st_mtim.tv_sec) + static_cast<double>(st.st_mtim.tv_nsec) / 1e9);
}
