// Text layout: shaping, segments and line breaking, placement, links and
// the block's size, on metrics read from the DejaVu fonts.
#include <algorithm>
#include <numeric>

#include "test_text_util.h"

namespace {

struct Seg {
  int start, end;
  double width, space;
};

// Word segments of an ASCII text without hyphens: a word and its spaces.
std::vector<Seg> word_segments(const std::string& s, const std::vector<float>& adv) {
  std::vector<Seg> out;
  size_t i = 0;
  while (i < s.size()) {
    Seg g{(int)i, (int)i, 0, 0};
    while (i < s.size() && s[i] != ' ') g.width += adv[i++];
    while (i < s.size() && s[i] == ' ') g.space += adv[i++];
    g.end = (int)i;
    out.push_back(g);
  }
  return out;
}

double line_len(const std::vector<Seg>& sg, int a, int z) {
  double len = 0;
  for (int k = a; k < z; k++) len += sg[k].width + (k + 1 < z ? sg[k].space : 0);
  return len;
}

// Every way of cutting the segments into lines, scored as the layout scores
// them: squared slack of every line but the last; a line of several
// segments must fit. Returns the line starts of the cheapest, which must
// beat the runner-up clearly (the cases avoid ties).
std::vector<int> brute_breaks(const std::vector<Seg>& sg, double a1, double a2) {
  int n = (int)sg.size();
  double best = 1e300, second = 1e300;
  std::vector<int> best_starts;
  for (uint32_t mask = 0; mask < (1u << (n - 1)); mask++) {
    std::vector<int> starts = {0};
    for (int k = 1; k < n; k++)
      if (mask & (1u << (k - 1))) starts.push_back(k);
    double cost = 0;
    bool ok = true;
    for (size_t l = 0; l < starts.size() && ok; l++) {
      int a = starts[l], z = l + 1 < starts.size() ? starts[l + 1] : n;
      double avail = a == 0 ? a1 : a2;
      double len = line_len(sg, a, z);
      if (z - a > 1 && len > avail) ok = false;
      if (l + 1 < starts.size()) cost += (avail - len) * (avail - len);
    }
    if (!ok) continue;
    if (cost < best) {
      second = best;
      best = cost;
      best_starts = starts;
    } else if (cost < second) {
      second = cost;
    }
  }
  EXPECT_LT(best + 1e-6, second) << "the case has a tie";
  return best_starts;
}

std::vector<int> greedy_breaks(const std::vector<Seg>& sg, double a1, double a2) {
  std::vector<int> starts = {0};
  double len = sg[0].width;
  for (int m = 1; m < (int)sg.size(); m++) {
    double avail = starts.size() == 1 ? a1 : a2;
    if (avail - (len + sg[m - 1].space + sg[m].width) < 0) {
      starts.push_back(m);
      len = sg[m].width;
    } else {
      len += sg[m - 1].space + sg[m].width;
    }
  }
  return starts;
}

std::vector<std::string> texts_of(const std::string& s, const std::vector<Seg>& sg, const std::vector<int>& st) {
  std::vector<std::string> out;
  for (size_t l = 0; l < st.size(); l++) {
    int a = sg[st[l]].start, z = l + 1 < st.size() ? sg[st[l + 1]].start : (int)s.size();
    out.push_back(s.substr(a, z - a));
  }
  return out;
}

}  // namespace

class Layout : public TextFixture {};

TEST_F(Layout, EmptyTextIsOneLineOfTheFallbackFont) {
  RefFont ref("DejaVuSans.ttf", 22);
  auto b = layout({});
  ASSERT_TRUE(b);
  ASSERT_EQ(b->nlines, 1);
  EXPECT_EQ(b->nglyphs, 0);
  EXPECT_EQ(b->lines[0].top, 0);
  EXPECT_EQ(b->lines[0].baseline, ref.ascent());
  EXPECT_EQ(b->lines[0].height, ref.ascent() + ref.descent());
  EXPECT_EQ(b->w, 0);
  EXPECT_EQ(b->h, ref.ascent() + ref.descent());
  PyObj* links = text_links(vm, b.get());
  EXPECT_EQ(AS_TUPLE(links)->len, 0u);
}

TEST_F(Layout, GlyphPositionsKerningAndSpacing) {
  const std::string s = "AVAToWa";
  for (double run_ls : {0.0, 1.5, -2.0})
    for (double text_ls : {0.0, 3.0}) {
      RefFont ref("DejaVuSans.ttf", 30);
      Opts o;
      o.spacing = text_ls;
      auto b = layout({B.t(s, 30, 0, -1, run_ls)}, o);
      ASSERT_TRUE(b);
      ASSERT_EQ(b->nglyphs, (int)s.size());
      std::vector<float> adv = ref.advances(s, (float)(run_ls + text_ls));
      float x = 0;
      for (size_t i = 0; i < s.size(); i++) {
        SCOPED_TRACE(testing::Message() << "run " << run_ls << " text " << text_ls << " item " << i);
        EXPECT_EQ(b->glyphs[i].cp, (int)s[i]);
        EXPECT_FLOAT_EQ(b->glyphs[i].advance, adv[i]);
        EXPECT_FLOAT_EQ(b->glyphs[i].x, x);
        EXPECT_EQ(b->glyphs[i].seq, (int)i);
        EXPECT_EQ(b->glyphs[i].line, 0);
        x += adv[i];
      }
      EXPECT_FLOAT_EQ(b->lines[0].width, x);
      EXPECT_EQ(b->w, std::ceil(x));
      EXPECT_EQ(b->h, ref.ascent() + ref.descent());
    }
  // the pairs really are kerned in this font, so the case means something
  RefFont ref("DejaVuSans.ttf", 30);
  EXPECT_LT(ref.kern('A', 'V'), 0);
}

TEST_F(Layout, MinimumRaggednessTable) {
  RefFont ref("DejaVuSans.ttf", 22);
  const std::string texts[] = {"The quick brown fox jumps over the lazy dog",
                               "aaa bb cc ddddd e ff ggg h iiii jj",
                               "one two three four five six seven"};
  int differs = 0;
  for (const std::string& s : texts) {
    std::vector<float> adv = ref.advances(s);
    std::vector<Seg> sg = word_segments(s, adv);
    double longest = 0;
    for (const Seg& g : sg) longest = std::max(longest, g.width);
    for (double wrap = std::ceil(longest) + 1; wrap < line_len(sg, 0, (int)sg.size()) + 20; wrap += 7) {
      SCOPED_TRACE(testing::Message() << s << " wrap " << wrap);
      std::vector<int> want = brute_breaks(sg, wrap, wrap);
      if (want != greedy_breaks(sg, wrap, wrap)) differs++;
      Opts o;
      o.wrap = wrap;
      auto b = layout({B.t(s)}, o);
      ASSERT_TRUE(b);
      EXPECT_EQ(line_texts(b.get()), texts_of(s, sg, want));
      // widths leave out the trailing white space
      for (int l = 0; l < b->nlines; l++) {
        int a = want[l], z = l + 1 < (int)want.size() ? want[l + 1] : (int)sg.size();
        EXPECT_NEAR(b->lines[l].width, line_len(sg, a, z), 1e-3) << l;
      }
    }
  }
  // some of these paragraphs break differently from the greedy rule
  EXPECT_GT(differs, 0);
}

TEST_F(Layout, GreedyAboveThreeThousandSegments) {
  // A pattern on which the two rules disagree, repeated: ab / c d e f with
  // widths where greedy fills lines and minimum raggedness evens them out.
  std::vector<TextSeg> base = {{0, 0, 30, 5}, {0, 0, 30, 5}, {0, 0, 50, 5}, {0, 0, 10, 5}, {0, 0, 40, 5}};
  for (int n : {3000, 3001}) {
    std::vector<TextSeg> segs;
    std::vector<Seg> ref;
    for (int i = 0; i < n; i++) {
      segs.push_back(base[i % base.size()]);
      ref.push_back(Seg{i, i + 1, segs.back().width, segs.back().space});
    }
    std::vector<int32_t> starts(n);
    int nl = text_break_lines(segs.data(), n, 100, 0, 0, starts.data());
    std::vector<int> got(starts.begin(), starts.begin() + nl);
    std::vector<int> greedy = greedy_breaks(ref, 100, 100);
    auto cost = [&](const std::vector<int>& st) {
      double c = 0;
      for (size_t l = 0; l + 1 < st.size(); l++) {
        double d = 100 - line_len(ref, st[l], st[l + 1]);
        c += d * d;
      }
      return c;
    };
    if (n == 3001) {
      EXPECT_EQ(got, greedy);
    } else {
      EXPECT_NE(got, greedy);
      EXPECT_LT(cost(got), cost(greedy));
      for (size_t l = 0; l < got.size(); l++) {
        int z = l + 1 < got.size() ? got[l + 1] : n;
        if (z - got[l] > 1) {
          EXPECT_LE(line_len(ref, got[l], z), 100) << l;
        }
      }
    }
  }
}

TEST_F(Layout, GreedySwitchThroughTextRuns) {
  // A phrase and a width at which the two rules disagree, repeated to 3000
  // words (minimum raggedness) and 3001 words (greedy).
  RefFont ref("DejaVuSans.ttf", 22);
  const std::string phrase = "aaa bb cc ddddd e ff ggg h iiii jj ";
  std::vector<Seg> psg = word_segments(phrase, ref.advances(phrase));
  double wrap = 0;
  for (double w = 80; w < 300 && !wrap; w += 1)
    if (brute_breaks(psg, w, w) != greedy_breaks(psg, w, w)) wrap = w;
  ASSERT_GT(wrap, 0);
  for (int n : {3000, 3001}) {
    std::string s;
    for (int i = 0; i < 300; i++) s += phrase;
    if (n == 3001) s += "kk ";
    s.pop_back();
    std::vector<Seg> sg = word_segments(s, ref.advances(s));
    ASSERT_EQ((int)sg.size(), n);
    Opts o;
    o.wrap = wrap;
    auto b = layout({B.t(s)}, o);
    ASSERT_TRUE(b);
    std::vector<std::string> greedy = texts_of(s, sg, greedy_breaks(sg, wrap, wrap));
    if (n == 3001)
      EXPECT_EQ(line_texts(b.get()), greedy);
    else
      EXPECT_NE(line_texts(b.get()), greedy);
  }
}

TEST_F(Layout, HyphenAndSlashBreaks) {
  RefFont ref("DejaVuSans.ttf", 22);
  struct Case {
    std::string text;
    std::string fits;  // the wrap width is this text's width plus one
    std::vector<std::string> lines;
  } cases[] = {
      {"foo-bar", "foo-b", {"foo-", "bar"}},
      {"foo-bar", "foo-bar", {"foo-bar"}},
      {"foo- bar", "foo- b", {"foo- ", "bar"}},
      {"x -foo", "-foo", {"x ", "-foo"}},
      {"path/to/x", "path/to/", {"path/to/", "x"}},
      {"so\xE2\x80\x94well", "so\xE2\x80\x94we", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Opts o;
    // measure through the layout itself at no wrap for the non-ASCII case
    auto probe = layout({B.t(c.fits)});
    ASSERT_TRUE(probe);
    o.wrap = probe->lines[0].width + 1;
    auto b = layout({B.t(c.text)}, o);
    ASSERT_TRUE(b);
    if (!c.lines.empty()) {
      EXPECT_EQ(line_texts(b.get()), c.lines);
    } else {
      // the em dash ends the first line
      ASSERT_EQ(b->nlines, 2);
      int first_of_2 = -1;
      for (int i = 0; i < b->nglyphs; i++)
        if (b->glyphs[i].line == 1) {
          first_of_2 = i;
          break;
        }
      ASSERT_GT(first_of_2, 0);
      EXPECT_EQ(b->glyphs[first_of_2 - 1].cp, 0x2014);
      EXPECT_EQ(b->glyphs[first_of_2].x, 0);
    }
  }
}

TEST_F(Layout, OverLongWordsSplitBetweenCharacters) {
  RefFont ref("DejaVuSans.ttf", 22);
  const std::string word = "abcdefghijklmn";
  std::vector<float> adv = ref.advances("ab " + word);
  for (double wrap : {45.0, 60.0, 100.0}) {
    SCOPED_TRACE(wrap);
    Opts o;
    o.wrap = wrap;
    auto b = layout({B.t("ab " + word)}, o);
    ASSERT_TRUE(b);
    // "ab " stays one segment; the long word becomes one per character
    std::vector<Seg> sg = {{0, 3, adv[0] + adv[1], adv[2]}};
    for (int i = 3; i < (int)adv.size(); i++) sg.push_back(Seg{i, i + 1, adv[i], 0});
    std::vector<int> want = brute_breaks(sg, wrap, wrap);
    std::vector<std::string> lines;
    for (size_t l = 0; l < want.size(); l++) {
      int a = sg[want[l]].start, z = l + 1 < want.size() ? sg[want[l + 1]].start : (int)adv.size();
      lines.push_back(("ab " + word).substr(a, z - a));
    }
    EXPECT_EQ(line_texts(b.get()), lines);
    for (int l = 0; l < b->nlines; l++) EXPECT_LE(b->lines[l].width, wrap) << l;
  }
  // a word that is too long but a single character stays as it is
  Opts o;
  o.wrap = 3;
  auto b = layout({B.t("W")}, o);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->nlines, 1);
}

TEST_F(Layout, IndentsAlignmentAndMinimumWidth) {
  RefFont ref("DejaVuSans.ttf", 22);
  const std::string p1 = "aaa bb cc ddddd e ff", p2 = "ggg h iiii jj kk";
  struct Case {
    double i1, i2, align, minw;
  } cases[] = {{40, 10, 0, 0}, {0, 30, 0, 0}, {0, 0, 0.5, 600}, {20, 0, 1, 0}, {15, 5, 0.5, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.i1 << " " << c.i2 << " " << c.align << " " << c.minw);
    double wrap = 150;
    Opts o;
    o.wrap = wrap;
    o.i1 = c.i1;
    o.i2 = c.i2;
    o.align = c.align;
    o.minw = c.minw;
    auto b = layout({B.t(p1), B.nl(), B.t(p2)}, o);
    ASSERT_TRUE(b);
    // both paragraphs break with the first-line width for their first line
    std::vector<std::string> want;
    std::vector<double> widths;
    for (const std::string& p : {p1, p2}) {
      std::vector<Seg> sg = word_segments(p, ref.advances(p));
      std::vector<int> st = brute_breaks(sg, wrap - c.i1, wrap - c.i2);
      for (const std::string& t : texts_of(p, sg, st)) want.push_back(t);
      for (size_t l = 0; l < st.size(); l++)
        widths.push_back(line_len(sg, st[l], l + 1 < st.size() ? st[l + 1] : (int)sg.size()));
    }
    ASSERT_EQ(line_texts(b.get()), want);
    double M = c.minw;
    for (size_t l = 0; l < widths.size(); l++) M = std::max(M, widths[l] + (l == 0 ? c.i1 : c.i2));
    for (int l = 0; l < b->nlines; l++) {
      // placement: the first indent only for the text's first line
      double indent = l == 0 ? c.i1 : c.i2;
      EXPECT_NEAR(b->lines[l].x, std::max(0.0, (M - indent - widths[l]) * c.align + indent), 1e-3) << l;
    }
    EXPECT_EQ(b->w, std::ceil(M));
  }
}

TEST_F(Layout, VerticalPlacementBreaksAndExtraSpace) {
  RefFont r22("DejaVuSans.ttf", 22), r40("DejaVuSans.ttf", 40), r12("DejaVuSans.ttf", 12);
  Opts o;
  o.gap = 3;
  o.extra = 2;
  // line 0: 22 and 40 mixed; line 1 after a vsp of 15: 12 px; line 2 empty
  // after the closing nl, measured with the last glyph's font (12 px)
  auto b = layout({B.t("Ab", 22), B.t("C", 40), B.vsp(15), B.t("d", 12), B.nl()}, o);
  ASSERT_TRUE(b);
  ASSERT_EQ(b->nlines, 3);
  double h0 = std::max(r22.ascent(), r40.ascent()) + std::max(r22.descent(), r40.descent());
  EXPECT_EQ(b->lines[0].top, 2);
  EXPECT_EQ(b->lines[0].baseline, 2 + r40.ascent());
  EXPECT_EQ(b->lines[0].height, h0);
  double top1 = 2 + h0 + 3 + 15 + 2;
  EXPECT_EQ(b->lines[1].top, top1);
  EXPECT_EQ(b->lines[1].height, r12.ascent() + r12.descent());
  double top2 = top1 + r12.ascent() + r12.descent() + 3 + 0 + 2;
  EXPECT_EQ(b->lines[2].top, top2);
  EXPECT_EQ(b->lines[2].height, r12.ascent() + r12.descent());
  EXPECT_EQ(b->h, std::ceil(top2 + r12.ascent() + r12.descent()));
  // break items sit at the end of the line they close
  for (int i = 0; i < b->nglyphs; i++)
    if (b->glyphs[i].kind == TG_BREAK) {
      EXPECT_EQ(b->glyphs[i].advance, 0);
      EXPECT_FLOAT_EQ(b->glyphs[i].x, b->lines[b->glyphs[i].line].width);
    }
}

TEST_F(Layout, RevealCounterAndLeftOutCharacters) {
  // newlines inside a text only count; "nl" alone counts one, with an item
  // it counts none, "vsp" and "sp" count none; a character no font has is
  // left out but counted
  auto b = layout({B.t("a\nb\xE4\xB8\x80" "c"), B.nl(), B.t("d"), B.T({B.S("nl"), B.I(0)}), B.t("e"), B.vsp(1),
                   B.sp(5), B.t("f")});
  ASSERT_TRUE(b);
  std::vector<std::pair<int, int>> got;  // (code point, seq)
  for (int i = 0; i < b->nglyphs; i++) got.push_back({b->glyphs[i].cp, b->glyphs[i].seq});
  std::vector<std::pair<int, int>> want = {{'a', 0}, {'b', 2}, {'c', 4}, {10, 5}, {'d', 6},
                                           {10, 7},  {'e', 7}, {10, 8}, {0, 8},  {'f', 8}};
  EXPECT_EQ(got, want);
}

TEST_F(Layout, LinksGiveOneRectanglePerLine) {
  RefFont ref("DejaVuSans.ttf", 22);
  Opts o;
  o.wrap = ref.width("Go to the") + 2;
  o.effects = B.T({B.T({B.F(2), B.rgba(0, 0, 0), B.F(3), B.F(1)})});  // pad_x 0, pad_y 1
  auto b = layout({B.t("Go to "), B.t("the docs", 22, 0, 7), B.t(" now", 22, 0, 9)}, o);
  ASSERT_TRUE(b);
  ASSERT_EQ(line_texts(b.get()), (std::vector<std::string>{"Go to the ", "docs now"}));
  PyObj* links = text_links(vm, b.get());
  ASSERT_EQ(AS_TUPLE(links)->len, 3u);
  struct Want {
    int id, line;
    std::string before, span;
  } want[] = {{7, 0, "Go to ", "the "}, {7, 1, "", "docs"}, {9, 1, "docs", " now"}};
  for (int k = 0; k < 3; k++) {
    PyObj* r = AS_TUPLE(links)->items[k];
    ASSERT_EQ(AS_TUPLE(r)->len, 5u);
    const TextLine& ln = b->lines[want[k].line];
    // positions from the items: the span starts after the kerned prefix
    float x0 = 0;
    for (int i = 0; i < b->nglyphs; i++)
      if (b->glyphs[i].line == want[k].line && b->glyphs[i].link == want[k].id) {
        x0 = b->glyphs[i].x;
        break;
      }
    EXPECT_NEAR(x0, want[k].before.empty() ? 0 : ref.width(want[k].before), 1.0) << k;
    EXPECT_EQ(AS_INT(AS_TUPLE(r)->items[0])->v, want[k].id);
    EXPECT_FLOAT_EQ(AS_FLOAT(AS_TUPLE(r)->items[1])->v, 0 + ln.x + x0) << k;
    EXPECT_FLOAT_EQ(AS_FLOAT(AS_TUPLE(r)->items[2])->v, 1 + ln.top) << k;
    EXPECT_NEAR(AS_FLOAT(AS_TUPLE(r)->items[3])->v, ref.width(want[k].span), 1.0) << k;
    EXPECT_FLOAT_EQ(AS_FLOAT(AS_TUPLE(r)->items[4])->v, ln.height) << k;
  }
}

TEST_F(Layout, BlockSizeMakesRoomForEffects) {
  RefFont ref("DejaVuSans.ttf", 22);
  float w = ref.width("Hi");
  float h = ref.ascent() + ref.descent();
  PyObj* black = B.rgba(0, 0, 0);
  struct Case {
    std::vector<PyObj*> effects;
    float pad_x, pad_y, right, bottom;
    int n;
  } cases[] = {
      {{B.T({B.F(2), black, B.F(3), B.F(0)})}, 0, 2, 5, 2, 1},
      {{B.T({B.F(0), black, B.F(-4), B.F(-1)})}, 4, 1, 0, 0, 1},
      {{B.T({B.F(100), black, B.F(0), B.F(0)})}, 64, 64, 64, 64, 1},  // width clamped
      {{B.T({B.F(1.5), black, B.F(0), B.F(0)}), B.T({B.F(0), black, B.F(2.5), B.F(2.5)})}, 1.5, 1.5, 2.5, 2.5, 2},
      // malformed entries are skipped
      {{B.I(3), B.T({B.F(1), black, B.F(0)}), B.T({B.F(1), black, B.F(0), B.F(0)})}, 1, 1, 1, 1, 1},
  };
  for (const Case& c : cases) {
    Opts o;
    o.effects = B.T(c.effects);
    auto b = layout({B.t("Hi")}, o);
    ASSERT_TRUE(b);
    EXPECT_EQ(b->neffects, c.n);
    EXPECT_FLOAT_EQ(b->pad_x, c.pad_x);
    EXPECT_FLOAT_EQ(b->pad_y, c.pad_y);
    EXPECT_EQ(b->w, std::ceil(w + c.pad_x + c.right));
    EXPECT_EQ(b->h, std::ceil(h + c.pad_y + c.bottom));
  }
  // more than eight: the first eight valid ones
  std::vector<PyObj*> many;
  for (int i = 0; i < 12; i++) {
    if (i == 2) many.push_back(B.S("bad"));
    many.push_back(B.T({B.F(i), black, B.F(0), B.F(0)}));
  }
  Opts o;
  o.effects = B.T(many);
  auto b = layout({B.t("Hi")}, o);
  ASSERT_TRUE(b);
  ASSERT_EQ(b->neffects, 8);
  for (int k = 0; k < 8; k++) EXPECT_EQ(b->effects[k].width, k);
  EXPECT_FLOAT_EQ(b->pad_x, 7);
}

TEST_F(Layout, ColoursStylesAndOptionsOfRuns) {
  auto b = layout({B.t("a", 22, 4 | 8 | 256, 3, 0, nullptr, B.T({B.I(10), B.F(20.9), B.I(300)})),
                   B.t("b", 22, 0, -1, 0, nullptr, B.T({B.I(-5), B.I(1), B.I(2), B.I(3)})),
                   B.T({B.S("t"), B.S("c"), py_None, B.F(0.5), B.F(1), B.S("x"), B.S("7"), py_None})});
  ASSERT_TRUE(b);
  ASSERT_EQ(b->nglyphs, 3);
  EXPECT_EQ(b->glyphs[0].color, 0xFFFF140Au);  // missing alpha is 255, 300 clamps to 255
  EXPECT_EQ(b->glyphs[0].style, 12);
  EXPECT_EQ(b->glyphs[0].link, 3);
  EXPECT_EQ(b->glyphs[1].color, 0x03020100u);
  EXPECT_EQ(b->glyphs[2].color, 0xFFFFFFFFu);  // not a tuple: opaque white
  EXPECT_EQ(b->glyphs[2].size, 1);             // 0.5 truncates to 0, clamped to 1
  EXPECT_EQ(b->glyphs[2].style, 0);            // a float style counts as none
  EXPECT_EQ(b->glyphs[2].link, -1);
  // short runs and unknown kinds are ignored
  auto c = layout({B.T({B.S("t"), B.S("x")}), B.T({B.S("zz"), B.I(1)}), B.I(5), B.T({}), B.T({B.S("sp")})});
  ASSERT_TRUE(c);
  EXPECT_EQ(c->nglyphs, 0);
  EXPECT_EQ(c->nlines, 1);
}

TEST_F(Layout, BoldUsesTheBoldFileWhenThereIsOne) {
  auto b = layout({B.t("ab", 22, TS_BOLD | TS_ITALIC), B.t("c", 22, 0)});
  ASSERT_TRUE(b);
  RefFont bold("DejaVuSans-Bold.ttf", 22, TS_ITALIC);
  EXPECT_NE(b->glyphs[0].font, b->glyphs[2].font);
  EXPECT_EQ(b->glyphs[0].ttf_style, TS_ITALIC);
  EXPECT_EQ(b->glyphs[0].style, TS_BOLD | TS_ITALIC);
  EXPECT_FLOAT_EQ(b->glyphs[1].advance, bold.adv('b'));
  b.reset();
  gfxtext_shutdown();
  // without the bold file the regular face is made bold by the font library
  fs::remove(dir / "common/DejaVuSans-Bold.ttf");
  testing::internal::CaptureStderr();
  auto c = layout({B.t("ab", 22, TS_BOLD)});
  std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(c);
  EXPECT_EQ(c->glyphs[0].ttf_style, TS_BOLD);
  EXPECT_EQ(err, "font not found: DejaVuSans-Bold.ttf\n");
}

TEST_F(Layout, FontTablesFallbackAndMissingFonts) {
  copy_font("DejaVuSansMono.ttf", dir / "game/fonts/DejaVuSansMono.ttf");
  write("game/fonts/broken.ttf", std::string(5000, '\x5a'));
  PyObj* table = B.T({B.T({B.S("fonts/DejaVuSansMono.ttf"), B.I('a'), B.I('m')}),
                      B.T({B.S("nope.ttf"), B.I('n'), B.I('p')}), B.T({B.S("fonts/broken.ttf"), B.I('q'), B.I('t')}),
                      B.T({B.I(1), B.I(0), B.I(0x10FFFF)}),  // not a name: skipped
                      B.T({B.S("DejaVuSans.ttf"), B.I(0), B.I(0x10FFFF)})});
  RefFont mono("DejaVuSansMono.ttf", 22), sans("DejaVuSans.ttf", 22);
  testing::internal::CaptureStderr();
  // m from the mono face, o and r fall back, 0x4E00 is in no font; the
  // mono face lacks U+200B, so that one falls back too
  auto b = layout({B.t("mor\xE4\xB8\x80\xE2\x80\x8B" "z", 22, 0, -1, 0, table)});
  auto b2 = layout({B.t("o", 22, 0, -1, 0, table)});
  std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(b);
  ASSERT_EQ(b->nglyphs, 5);
  int fb = font_fallback();
  EXPECT_NE(b->glyphs[0].font, fb);
  EXPECT_FLOAT_EQ(b->glyphs[0].advance, mono.adv('m'));
  EXPECT_EQ(b->glyphs[1].font, fb);
  EXPECT_EQ(b->glyphs[2].font, fb);
  EXPECT_FLOAT_EQ(b->glyphs[2].advance, sans.adv('r'));
  EXPECT_EQ(b->glyphs[3].cp, 0x200B);
  EXPECT_EQ(b->glyphs[4].cp, 'z');
  EXPECT_EQ(b->glyphs[4].seq, 5);
  // a missing file is reported once, however often it is asked for
  EXPECT_EQ(err, "font not found: nope.ttf\n");
  ASSERT_TRUE(b2);
  EXPECT_EQ(b2->glyphs[0].font, fb);
}

TEST_F(Layout, FontFileLookupOrderAndRefusals) {
  copy_font("DejaVuSansMono.ttf", dir / "game/a/Mono.ttf");
  copy_font("DejaVuSerif.ttf", dir / "common/Mono.ttf");
  copy_font("DejaVuSerif.ttf", dir / "common/Serif.ttf");
  testing::internal::CaptureStderr();
  int game = font_file("a/Mono.ttf");      // game/ first
  int base = font_file("x/y/Serif.ttf");   // common/ + the part after the last slash
  int up = font_file("../common/Serif.ttf");
  std::string long_name(200, 'f');
  int n0 = font_file_count();
  int l1 = font_file(long_name.c_str());
  int l2 = font_file(long_name.c_str());
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_GE(game, 0);
  EXPECT_GE(base, 0);
  EXPECT_EQ(up, -1);
  EXPECT_EQ(l1, -1);
  EXPECT_EQ(l2, -1);
  EXPECT_EQ(font_file_count(), n0 + 1);  // refused once, remembered
  EXPECT_EQ(err, "font not found: ../common/Serif.ttf\nfont not found: " + std::string(191, 'f') + "\n");
  RefFont mono("DejaVuSansMono.ttf", 22);
  int inst = font_inst(game, 22, 0, 0);
  ASSERT_GE(inst, 0);
  EXPECT_EQ(font_inst_at(inst)->ascent, mono.ascent());
  // sizes clamp to 1..512 and share instances
  EXPECT_EQ(font_inst(game, 900, 0, 0), font_inst(game, 512, 0, 0));
  EXPECT_EQ(font_inst(game, -4, 0, 0), font_inst(game, 1, 0, 0));
  EXPECT_EQ(font_inst(game, 22, 0, 0), inst);
  EXPECT_NE(font_inst(game, 22, 0, 2), inst);
}

TEST_F(Layout, ArgumentErrors) {
  PyObj* o = make_opts(B, Opts());
  PyObj* short_opts = B.T({B.I(0), B.I(0), B.I(0), B.I(0), B.I(0), B.I(0), B.I(0), py_None, py_None, B.I(0)});
  struct Case {
    PyObj* runs;
    PyObj* opts;
    PyObj* cls;
    const char* msg;
  } cases[] = {
      {B.I(1), o, exc_TypeError, "text(runs, opts)"},
      {B.T({}), short_opts, exc_TypeError, "text(runs, opts)"},
      {B.T({}), py_None, exc_TypeError, "text(runs, opts)"},
  };
  for (const Case& c : cases) {
    vm->exc = nullptr;
    EXPECT_EQ(text_layout(vm, c.runs, c.opts), nullptr);
    EXPECT_EQ(host_exc_class(vm), c.cls);
    EXPECT_EQ(host_exc_message(vm), c.msg);
  }
  std::vector<PyObj*> many(100001, B.nl());
  vm->exc = nullptr;
  EXPECT_EQ(text_layout(vm, B.T(many), o), nullptr);
  EXPECT_EQ(host_exc_class(vm), exc_ValueError);
  EXPECT_EQ(host_exc_message(vm), "text too long");
  many.pop_back();
  vm->exc = nullptr;
  TextBlock* b = text_layout(vm, B.T(many), o);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->nlines, 100001);
  gfxtext_free(b);
  // the native itself checks its argument count
  PyObj* argv[3] = {B.T({}), o, o};
  vm->exc = nullptr;
  EXPECT_EQ(g_text(vm, nullptr, 3, argv, nullptr), nullptr);
  EXPECT_EQ(host_exc_message(vm), "text(runs, opts)");
  vm->exc = nullptr;
}

TEST_F(Layout, HostileNumbersAndText) {
  const double nan = std::nan(""), inf = INFINITY;
  std::string bad_utf8 = "a\xC3" "b\xE2\x82\xF0\x9F\x98\x80\xF8\xFF\xED\xA0\x80\xC0\xAF" "z\xF4";
  std::vector<std::vector<PyObj*>> runs_cases = {
      {B.t(bad_utf8)},
      {B.t("size", 0), B.t("size", 1000000000), B.T({B.S("t"), B.S("n"), py_None, B.F(nan), B.F(nan), py_None,
                                                     B.F(nan), B.F(nan)})},
      {B.t("link", 22, 0, 0, inf), B.T({B.S("t"), B.S("l"), py_None, B.F(1e300), B.I(INT64_MAX), B.T({B.F(nan)}),
                                        B.F(1e300), B.F(-inf)})},
      {B.sp(nan), B.sp(inf), B.vsp(nan), B.vsp(-1e300), B.t("x")},
  };
  for (size_t k = 0; k < runs_cases.size(); k++) {
    for (double wrap : {0.0, 50.0, nan, inf, -inf, 1e300}) {
      SCOPED_TRACE(testing::Message() << "case " << k << " wrap " << wrap);
      Opts o;
      o.wrap = wrap;
      o.align = nan;
      o.i1 = inf;
      o.i2 = nan;
      o.minw = nan;
      o.spacing = nan;
      o.effects = B.T({B.T({B.F(nan), B.I(0), B.F(inf), B.F(nan)})});
      o.fill = B.T({B.S("g.png"), B.F(1e-50)});
      o.reveal = B.F(1e20);
      auto b = layout(runs_cases[k], o);
      ASSERT_TRUE(b);
      EXPECT_TRUE(std::isfinite(b->w) && b->w >= 0);
      EXPECT_TRUE(std::isfinite(b->h) && b->h >= 0);
      EXPECT_EQ(b->fill_scale, 1.0f);  // 1e-50 is 0 as a float
      EXPECT_EQ(b->reveal, INT32_MAX);
      for (int i = 0; i < b->nglyphs; i++) {
        EXPECT_GE(b->glyphs[i].size, 1);
        EXPECT_LE(b->glyphs[i].size, 400);
        EXPECT_TRUE(std::isfinite(b->glyphs[i].x));
      }
    }
  }
  // invalid UTF-8 decodes leniently into replacement characters
  auto b = layout({B.t(bad_utf8)});
  ASSERT_TRUE(b);
  std::vector<int> cps;
  for (int i = 0; i < b->nglyphs; i++) cps.push_back(b->glyphs[i].cp);
  std::vector<int> want = {'a', 0xFFFD, 'b', 0xFFFD, 0xFFFD, 0x1F600, 0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD,
                           0xFFFD,  0xFFFD, 'z',    0xFFFD};
  EXPECT_EQ(cps, want);
  // negative reveal counts and non-numbers show everything
  for (PyObj* r : {B.I(-3), B.S("5"), B.F(nan)}) {
    Opts o;
    o.reveal = r;
    auto c = layout({B.t("x")}, o);
    EXPECT_EQ(c->reveal, -1);
  }
}

TEST_F(Layout, HugeRunsStayBounded) {
  // a million characters without spaces, wrapped: one segment split into a
  // million, greedy breaking
  std::string s(1000000, 'x');
  for (size_t i = 0; i < s.size(); i += 9) s[i] = ' ';
  Opts o;
  o.wrap = 300;
  auto b = layout({B.t(s)}, o);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->nglyphs, 1000000);
  EXPECT_GT(b->nlines, 10000);
  for (int l = 0; l < b->nlines; l++) ASSERT_LE(b->lines[l].width, 300) << l;
  // too large to paint: no texture, nothing painted
  EXPECT_GT(b->h, TEX_SIDE_MAX);
  int w = 0, h = 0;
  EXPECT_EQ(text_paint(b.get(), 1.0f, &w, &h), nullptr);
}
