// Helpers shared by every host file: the relative-path safety test, the
// whole-file reader below the game root and the coercion of script numbers.
#include <cstdlib>
#include <cstring>

#include "host/gfx/gfx.h"
#include "host/splash/splash.h"

// Vets relative paths, loads whole files from under the game root and turns script values into
// doubles. gfx_read_rel puts its rel argument through gfx_safe_rel before joining G_root, dir and
// rel; dir is joined as given, with no separator added. gfx_num answers 0.0 for a non-number, so
// gfx_isnum is what tells a real zero from a wrong type.
int gfx_safe_rel(const char* path) {
  if (!path || !*path || path[0] == '/') return 0;
  size_t n = strlen(path);
  if (n > 400) return 0;
  for (size_t i = 0; i < n; i++) {
    unsigned char c = static_cast<unsigned char>(path[i]);
    if (c < 0x20 || c == '\\' || c == ':') return 0;
  }
  // Segments between slashes: none empty (a single final slash is fine), none "..".
  const char* seg = path;
  for (;;) {
    const char* slash = strchr(seg, '/');
    size_t len = slash ? static_cast<size_t>(slash - seg) : strlen(seg);
    // "a/" passes because its empty last segment has no slash after it and does not start the
    // path; "a//b" fails at the empty middle segment.
    if (len == 0 && (slash || seg == path)) return 0;
    if (len == 2 && seg[0] == '.' && seg[1] == '.') return 0;
    if (!slash) break;
    seg = slash + 1;
  }
  return 1;
}

char* gfx_read_rel(const char* dir, const char* rel, int64_t max_bytes, int64_t* out_len) {
  if (out_len) *out_len = 0;
  if (!gfx_safe_rel(rel)) return nullptr;
  if (!dir) dir = "";
  char path[2047];
  size_t a = strlen(G_root), b = strlen(dir), c = strlen(rel);
  // The sum may reach 2046 at most, which leaves one byte for the terminator that the last memcpy
  // brings along.
  if (a + b + c >= sizeof path) return nullptr;
  memcpy(path, G_root, a);
  memcpy(path + a, dir, b);
  memcpy(path + a + b, rel, c + 1);

  SDL_RWops* rw = SDL_RWFromFile(path, "rb");
  if (!rw) return nullptr;
  Sint64 size = SDL_RWsize(rw);
  if (size < 0 || size > max_bytes) {
    SDL_RWclose(rw);
    return nullptr;
  }
  char* buf = static_cast<char*>(malloc(static_cast<size_t>(size) + 1));
  if (!buf) {
    SDL_RWclose(rw);
    return nullptr;
  }
  size_t got = 0;
  // SDL_RWread may deliver less than asked, so reading goes on until the size is met or nothing
  // more comes.
  while (got < static_cast<size_t>(size)) {
    size_t r = SDL_RWread(rw, buf + got, 1, static_cast<size_t>(size) - got);
    if (r == 0) break;
    got += r;
  }
  SDL_RWclose(rw);
  if (got != static_cast<size_t>(size)) {
    free(buf);
    return nullptr;
  }
  // The extra byte ends the buffer as a C string and is not counted in out_len. An empty file thus
  // gives a non-null buffer, which the caller releases with free.
  buf[size] = 0;
  if (out_len) *out_len = size;
  boot_splash_on_asset();
  return buf;
}

int gfx_isnum(PyObj* value) {
  return value && (value->kind == T_BOOL || value->kind == T_INT || value->kind == T_FLOAT);
}

double gfx_num(PyObj* value) {
  if (!value) return 0.0;
  if (value->kind == T_BOOL || value->kind == T_INT) return static_cast<double>(AS_INT(value)->v);
  if (value->kind == T_FLOAT) return AS_FLOAT(value)->v;
  return 0.0;
}
