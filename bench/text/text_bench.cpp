// Text host figures: line breaking at its worst case, painting with eight
// effects cold and warm, the glyph-cache hit rate of a dialogue workload,
// memory at the budget limits, and an uncached page against the font
// library's own glyph rendering.
//
//     ninja -C build text_bench && build/text_bench
#include <SDL_ttf.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "host/text/text.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

static Vm vm;

static std::string system_font(const char* base) {
  FILE* p = popen("dpkg-query -L fonts-dejavu-core 2>/dev/null; fc-list --format='%{file}\\n' 2>/dev/null", "r");
  std::string hit;
  char line[4096];
  while (p && fgets(line, sizeof line, p)) {
    std::string s(line);
    while (!s.empty() && s.back() == '\n') s.pop_back();
    if (hit.empty() && fs::path(s).filename() == base && fs::exists(s)) hit = s;
  }
  if (p) pclose(p);
  return hit;
}

static PyObj* T(std::vector<PyObj*> v) { return py_tuple(&vm, v.size(), v.data()); }
static PyObj* F(double d) { return py_float(&vm, d); }
static PyObj* I(int64_t i) { return py_int(&vm, i); }
static PyObj* run(const std::string& s, int size = 22) {
  return T({py_str(&vm, "t"), py_strn(&vm, s.data(), s.size()), py_None, I(size), I(0), py_None, I(-1), F(0)});
}
static PyObj* opts(double wrap, PyObj* effects = py_None) {
  return T({F(wrap), F(0), F(0), F(0), F(0), F(0), F(0), effects, py_None, F(0), F(0)});
}

template <typename Fn>
static double ms_of(int reps, Fn fn) {
  std::vector<double> t;
  for (int i = 0; i < reps; i++) {
    auto a = Clock::now();
    fn();
    t.push_back(std::chrono::duration<double, std::milli>(Clock::now() - a).count());
  }
  std::sort(t.begin(), t.end());
  return t[t.size() / 2];
}

static const char* kWords[] = {"the", "lantern", "flickered", "as", "she", "stepped", "into", "hall",
                               "of", "quiet", "mirrors,", "counting", "each", "breath", "-", "once"};

static std::string words(int n) {
  std::string s;
  for (int i = 0; i < n; i++) {
    s += kWords[(i * 7 + i / 3) % 16];
    s += ' ';
  }
  s.pop_back();
  return s;
}

int main() {
  py_init(&vm);
  char tmpl[] = "/tmp/qm_text_bench_XXXXXX";
  fs::path dir = mkdtemp(tmpl);
  std::string src = system_font("DejaVuSans.ttf");
  if (src.empty()) {
    fprintf(stderr, "DejaVuSans.ttf not installed\n");
    return 1;
  }
  fs::create_directories(dir / "common");
  fs::copy_file(src, dir / "common/DejaVuSans.ttf");
  snprintf(G_root, sizeof G_root, "%s/", dir.c_str());
  TTF_Init();

  // Line breaking: one paragraph at a narrow width, just below and above
  // the switch to greedy breaking.
  for (int n : {2999, 3001}) {
    PyObj* r = T({run(words(n))});
    PyObj* o = opts(120);
    double ms = ms_of(9, [&] { gfxtext_free(text_layout(&vm, r, o)); });
    printf("layout %d segments at width 120: %.2f ms\n", n, ms);
  }
  {
    PyObj* r = T({run(words(2999))});
    PyObj* o = opts(100000);
    double ms = ms_of(5, [&] { gfxtext_free(text_layout(&vm, r, o)); });
    printf("layout 2999 segments at width 100000 (lines of many segments): %.2f ms\n", ms);
  }

  // Painting a 1000-glyph block with eight effects.
  std::string page;
  while (page.size() < 1000) page += words(40) + " ";
  page.resize(1000);
  std::vector<PyObj*> fx;
  for (int k = 0; k < 8; k++) fx.push_back(T({F(k % 4), T({I(0), I(0), I(0), I(160)}), F(k % 3), F(k % 2)}));
  TextBlock* big = text_layout(&vm, T({run(page, 24)}), opts(1100, T(fx)));
  for (float s : {1.0f, 2.0f}) {
    int w, h;
    double cold = ms_of(5, [&] {
      glyph_cache_clear();
      free(text_paint(big, s, &w, &h));
    });
    double warm = ms_of(9, [&] { free(text_paint(big, s, &w, &h)); });
    printf("paint 1000 glyphs, 8 effects, scale %.0f (%dx%d): cold %.1f ms, warm %.1f ms\n", s, w, h, cold,
           warm);
  }
  gfxtext_free(big);

  // Uncached 300-glyph page against the font library's own rendering of
  // the same glyphs; then the cached page.
  {
    std::string p300 = page.substr(0, 300);
    TextBlock* b = text_layout(&vm, T({run(p300, 24)}), opts(1100));
    int w, h;
    double ours_cold = ms_of(9, [&] {
      glyph_cache_clear();
      free(text_paint(b, 1, &w, &h));
    });
    double ours_warm = ms_of(9, [&] { free(text_paint(b, 1, &w, &h)); });
    std::string distinct;
    for (unsigned char c : p300)
      if (distinct.find((char)c) == std::string::npos) distinct += (char)c;
    TTF_Font* f = TTF_OpenFont(src.c_str(), 24);
    TTF_SetFontHinting(f, TTF_HINTING_LIGHT);
    SDL_Color white{255, 255, 255, 255};
    double lib = ms_of(9, [&] {
      // a fresh size each time keeps the library's own glyph cache cold
      static int size = 24;
      TTF_SetFontSize(f, size == 24 ? (size = 25) : (size = 24));
      for (unsigned char c : distinct) {
        SDL_Surface* s = TTF_RenderGlyph32_Blended(f, c, white);
        if (s) SDL_FreeSurface(s);
      }
    });
    TTF_CloseFont(f);
    printf("300-glyph page at scale 1: uncached %.2f ms, cached %.3f ms; the font library alone on its %zu distinct glyphs: %.2f ms\n",
           ours_cold, ours_warm, distinct.size(), lib);
    gfxtext_free(b);
  }

  // Dialogue: 400 lines of about 90 characters, four sizes, each painted
  // once at scale 1.
  {
    glyph_cache_clear();
    GlyphCacheStats a = glyph_cache_stats();
    int w, h;
    for (int i = 0; i < 400; i++) {
      std::string line = words(14 + i % 5);
      TextBlock* b = text_layout(&vm, T({run(line, 20 + 4 * (i % 4))}), opts(900));
      free(text_paint(b, 1, &w, &h));
      gfxtext_free(b);
    }
    GlyphCacheStats z = glyph_cache_stats();
    int64_t hits = z.hits - a.hits, misses = z.misses - a.misses;
    printf("dialogue workload: %lld lookups, hit rate %.1f%%, %.1f KiB of coverage\n", (long long)(hits + misses),
           100.0 * hits / (double)(hits + misses), z.bytes / 1024.0);
  }

  // Memory at the limits: glyphs until the cache clears itself.
  {
    glyph_cache_clear();
    int64_t peak = 0;
    int font = font_fallback();
    for (int outline = 0; outline < 64 && glyph_cache_stats().clears == 0; outline++) {
      int inst = font_inst(font, 512, 0, outline);
      for (int cp = 33; cp < 127; cp++) {
        glyph_get(inst, cp);
        peak = std::max(peak, glyph_cache_stats().bytes);
      }
    }
    printf("glyph cache: peak %.1f MiB of coverage (budget %.0f MiB), %lld clears\n", peak / 1048576.0,
           GC_BYTES_MAX / 1048576.0, (long long)glyph_cache_stats().clears);
  }

  gfxtext_shutdown();
  TTF_Quit();
  fs::remove_all(dir);
  return 0;
}
