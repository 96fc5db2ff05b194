// Read-only access to the game's own files below "game/", and the sorted
// list of them: from the shipped manifest "files.txt", or a walk of the
// folder when there is none.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "host/gfx/services.h"

namespace {

constexpr int64_t MANIFEST_MAX = 8388608;     // 8 MiB
constexpr int64_t READ_FILE_MAX = 100663296;  // 96 MiB
constexpr int WALK_DEPTH = 12;

// The game file list: built once at start-up, sorted by bytes.
std::vector<std::string> FL;

// A listed path must be safe to join below "game/" and must make a valid
// str; names that are not UTF-8 are left out rather than shown altered.
bool listable(std::string_view rel) {
  if (rel.empty() || rel.size() > 400 || memchr(rel.data(), 0, rel.size())) return false;
  std::string z(rel);
  return gfx_safe_rel(z.c_str()) && gfx_utf8_valid(rel.data(), rel.size());
}

void from_manifest(const char* text, int64_t len) {
  const char* p = text;
  const char* end = text + len;
  while (p < end) {
    const char* nl = static_cast<const char*>(memchr(p, '\n', static_cast<size_t>(end - p)));
    const char* stop = nl ? nl : end;
    std::string_view line(p, static_cast<size_t>(stop - p));
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (listable(line)) FL.emplace_back(line);
    p = nl ? nl + 1 : end;
  }
}

void walk(const std::string& abs, const std::string& rel, int depth) {
  DIR* d = opendir(abs.c_str());
  if (!d) return;
  while (struct dirent* e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    std::string child_abs = abs + "/" + e->d_name;
    std::string child_rel = rel.empty() ? std::string(e->d_name) : rel + "/" + e->d_name;
    struct stat st;
    if (lstat(child_abs.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      // Links are never followed into folders, so a link loop ends here.
      if (depth < WALK_DEPTH && child_rel.size() < 400) walk(child_abs, child_rel, depth + 1);
      continue;
    }
    bool file = S_ISREG(st.st_mode);
    if (S_ISLNK(st.st_mode)) {
      struct stat target;
      file = stat(child_abs.c_str(), &target) == 0 && S_ISREG(target.st_mode);
    }
    if (file && listable(child_rel)) FL.push_back(std::move(child_rel));
  }
  closedir(d);
}

bool arg_path(int32_t argc, PyObj** argv) { return argc == 1 && is_str(argv[0]); }

}  // namespace

void gfx_files_build() {
  FL.clear();
  FL.reserve(1024);
  int64_t n = 0;
  char* manifest = gfx_read_rel("game/", "files.txt", MANIFEST_MAX, &n);
  if (manifest) {
    from_manifest(manifest, n);
    free(manifest);
  } else {
    walk(std::string(G_root) + "game", "", 0);
  }
  std::sort(FL.begin(), FL.end());
}

void gfx_files_free() {
  FL.clear();
  FL.shrink_to_fit();
}

size_t gfx_files_count() { return FL.size(); }
const char* gfx_files_at(size_t i) { return i < FL.size() ? FL[i].c_str() : nullptr; }

GFX_NATIVE(g_read_file) {
  (void)self;
  if (!arg_path(argc, argv) || kwargs) return py_raise(vm, exc_TypeError, "read_file(name)");
  PyObj* path = argv[0];
  int64_t n = 0;
  char* buf = nullptr;
  // A zero byte inside the str would silently shorten the path.
  if (!memchr(str_data(path), 0, str_len(path))) buf = gfx_read_rel("game/", str_data(path), READ_FILE_MAX, &n);
  if (!buf) return py_raise(vm, exc_OSError, "no file %s", str_data(path));
  PyObj* out = py_bytesn(vm, buf, static_cast<size_t>(n));
  free(buf);
  return out;
}

GFX_NATIVE(g_list_files) {
  (void)self, (void)argc, (void)argv, (void)kwargs;
  PyObj* list = py_list(vm, 0, nullptr);
  for (const std::string& f : FL) list_append(vm, list, py_strn(vm, f.data(), f.size()));
  return list;
}

GFX_NATIVE(g_exists) {
  (void)self, (void)vm, (void)kwargs;
  if (!arg_path(argc, argv)) return py_False;
  std::string_view want(str_data(argv[0]), str_len(argv[0]));
  auto it = std::lower_bound(FL.begin(), FL.end(), want,
                             [](const std::string& a, std::string_view b) { return std::string_view(a) < b; });
  return py_bool(it != FL.end() && *it == want);
}
