// Shared by the text tests: fonts of the machine's font packages copied into
// temporary game folders, reference metrics read straight from the font
// library, and builders for runs and options.
#pragma once

#include <SDL_ttf.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "host/text/text.h"
#include "host_test_util.h"

namespace fs = std::filesystem;

// Path of an installed font file, found through the package file lists or
// fontconfig; empty when the machine has none.
inline std::string system_font(const std::string& base) {
  static std::map<std::string, std::string> found;
  static std::vector<std::string> files;
  if (files.empty()) {
    const char* cmds[] = {"dpkg-query -L fonts-dejavu-core fonts-dejavu-extra 2>/dev/null",
                          "fc-list --format='%{file}\\n' 2>/dev/null"};
    for (const char* cmd : cmds) {
      FILE* p = popen(cmd, "r");
      if (!p) continue;
      char line[4096];
      while (fgets(line, sizeof line, p)) {
        std::string s(line);
        while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
        if (s.size() > 4 && s.compare(s.size() - 4, 4, ".ttf") == 0) files.push_back(s);
      }
      pclose(p);
    }
  }
  auto it = found.find(base);
  if (it != found.end()) return it->second;
  std::string hit;
  for (const std::string& f : files)
    if (fs::path(f).filename() == base && fs::exists(f)) {
      hit = f;
      break;
    }
  found[base] = hit;
  return hit;
}

inline void copy_font(const std::string& base, const fs::path& dest) {
  std::string src = system_font(base);
  ASSERT_FALSE(src.empty()) << base << " is not installed (fonts-dejavu-core)";
  fs::create_directories(dest.parent_path());
  fs::copy_file(src, dest, fs::copy_options::overwrite_existing);
}

// A font opened directly, with the settings the text host uses.
struct RefFont {
  TTF_Font* f = nullptr;
  RefFont(const std::string& base, int size, int style = 0, int outline = 0) {
    f = TTF_OpenFont(system_font(base).c_str(), size);
    if (f) {
      TTF_SetFontStyle(f, style);
      TTF_SetFontHinting(f, TTF_HINTING_LIGHT);
      TTF_SetFontKerning(f, 1);
      if (outline) TTF_SetFontOutline(f, outline);
    }
  }
  ~RefFont() {
    if (f) TTF_CloseFont(f);
  }
  int adv(uint32_t cp) const {
    int a, b, c, d, e = 0;
    TTF_GlyphMetrics32(f, cp, &a, &b, &c, &d, &e);
    return e;
  }
  int kern(uint32_t a, uint32_t b) const { return TTF_GetFontKerningSizeGlyphs32(f, a, b); }
  int ascent() const { return TTF_FontAscent(f); }
  int descent() const { return -TTF_FontDescent(f); }
  // Advances of every character of an ASCII text as the layout adds them up:
  // own advance, plus the kerning with the next character.
  std::vector<float> advances(const std::string& s, float spacing = 0) const {
    std::vector<float> out;
    for (size_t i = 0; i < s.size(); i++) {
      float a = (float)adv((unsigned char)s[i]) + spacing;
      if (i + 1 < s.size()) a += (float)kern((unsigned char)s[i], (unsigned char)s[i + 1]);
      out.push_back(a);
    }
    return out;
  }
  float width(const std::string& s) const {
    float w = 0;
    for (float a : advances(s)) w += a;
    return w;
  }
};

struct BlockDel {
  void operator()(TextBlock* b) const { gfxtext_free(b); }
};
using BlockPtr = std::unique_ptr<TextBlock, BlockDel>;

// Runs and options as script code passes them.
struct TextBuild {
  Vm* vm;
  PyObj* I(int64_t v) { return py_int(vm, v); }
  PyObj* F(double v) { return py_float(vm, v); }
  PyObj* S(const std::string& s) { return py_strn(vm, s.data(), s.size()); }
  PyObj* T(std::vector<PyObj*> items) { return py_tuple(vm, items.size(), items.data()); }
  PyObj* t(const std::string& text, int size = 22, int style = 0, int64_t link = -1, double spacing = 0,
           PyObj* fonts = nullptr, PyObj* color = nullptr) {
    return T({S("t"), S(text), fonts ? fonts : py_None, I(size), I(style), color ? color : py_None, I(link),
              F(spacing)});
  }
  PyObj* nl() { return T({S("nl")}); }
  PyObj* vsp(double extra) { return T({S("vsp"), F(extra)}); }
  PyObj* sp(double width) { return T({S("sp"), F(width)}); }
  PyObj* rgba(int r, int g, int b, int a = 255) { return T({I(r), I(g), I(b), I(a)}); }
};

struct Opts {
  double wrap = 0, align = 0, gap = 0, i1 = 0, i2 = 0, minw = 0, nowrap = 0;
  PyObj* effects = nullptr;
  PyObj* fill = nullptr;
  double spacing = 0, extra = 0;
  PyObj* reveal = nullptr;  // null: only 11 items
};

inline PyObj* make_opts(TextBuild& B, const Opts& o) {
  std::vector<PyObj*> v = {B.F(o.wrap), B.F(o.align), B.F(o.gap),   B.F(o.i1),
                           B.F(o.i2),   B.F(o.minw),  B.F(o.nowrap), o.effects ? o.effects : py_None,
                           o.fill ? o.fill : py_None, B.F(o.spacing), B.F(o.extra)};
  if (o.reveal) v.push_back(o.reveal);
  return B.T(v);
}

// The characters laid out on each line (glyph items only), as UTF-8 of
// ASCII code points.
inline std::vector<std::string> line_texts(const TextBlock* b) {
  std::vector<std::string> out(b->nlines);
  for (int i = 0; i < b->nglyphs; i++) {
    const TextGlyph& g = b->glyphs[i];
    if (g.kind == TG_GLYPH && g.line >= 0 && g.cp < 128) out[g.line] += (char)g.cp;
  }
  return out;
}

// A text layout host: fonts in common/, the font library up, no window.
class TextFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = host_temp_dir("qm_text");
    ASSERT_FALSE(dir.empty());
    host_use_root(dir);
    copy_font("DejaVuSans.ttf", dir / "common/DejaVuSans.ttf");
    copy_font("DejaVuSans-Bold.ttf", dir / "common/DejaVuSans-Bold.ttf");
    ASSERT_EQ(TTF_Init(), 0);
    vm = host_test_vm();
    vm->exc = nullptr;
    B.vm = vm;
    G_scale = 1.0f;
    G_text_maxscale = 3.0f;
  }
  void TearDown() override {
    gfxtext_shutdown();
    TTF_Quit();
    vm->exc = nullptr;
    G_root[0] = 0;
    fs::remove_all(dir);
  }
  BlockPtr layout(std::vector<PyObj*> runs, const Opts& o = Opts()) {
    TextBlock* b = text_layout(vm, B.T(runs), make_opts(B, o));
    EXPECT_NE(b, nullptr) << host_exc_message(vm);
    return BlockPtr(b);
  }
  void write(const std::string& rel, const std::string& bytes) {
    fs::path p = dir / rel;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
  }

  fs::path dir;
  Vm* vm = nullptr;
  TextBuild B{nullptr};
};
