// text(runs, opts): styled runs shaped into positioned glyphs, paragraphs
// broken into lines, lines placed and aligned, and the block's size and link
// rectangles. Measures are logical pixels at raster scale 1.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <unordered_map>

#include "host/text/text.h"

namespace {

// Growable array of plain records; running out of memory ends the program.
template <typename T>
struct Arr {
  // Records are moved as raw bytes by realloc, and no constructor or destructor of T runs. Growing
  // may move the buffer, so references from push or the index operator do not survive a later push
  // or reserve.
  T* p = nullptr;
  int64_t n = 0, cap = 0;
  ~Arr() { free(p); }
  void reserve(int64_t want) {
    if (want <= cap) return;
    // Capacity doubles from 16: asking for 40 gives 64. Reserve leaves n alone, which lets some
    // callers use the space as a plain indexed array.
    int64_t c = cap ? cap : 16;
    while (c < want) c *= 2;
    T* q = static_cast<T*>(realloc(p, static_cast<size_t>(c) * sizeof(T)));
    if (!q) abort();
    p = q;
    cap = c;
  }
  T& push(const T& v) {
    reserve(n + 1);
    p[n] = v;
    return p[n++];
  }
  // The caller takes over the buffer and must release it with free. The array is left empty, so
  // its destructor has nothing to free.
  T* release() {
    T* q = p;
    p = nullptr;
    n = cap = 0;
    return q;
  }
  T& operator[](int64_t i) { return p[i]; }
};

// Lengths and spacings from script code, kept finite.
constexpr double LEN_MAX = 1e6;

double num(PyObj* v) { return gfx_isnum(v) ? gfx_num(v) : 0.0; }
float len_of(PyObj* v) { return static_cast<float>(text_clampd(num(v), -LEN_MAX, LEN_MAX, 0.0)); }

// An index past the end gives null, so optional trailing fields can be read without checking the
// length first.
PyObj* item(PyObj* tuple, uint64_t i) { return i < AS_TUPLE(tuple)->len ? AS_TUPLE(tuple)->items[i] : nullptr; }

int str_is(PyObj* v, const char* text) {
  size_t n = strlen(text);
  return v && v->kind == T_STR && str_len(v) == n && memcmp(str_data(v), text, n) == 0;
}

// Anything but a tuple gives opaque white, and a missing component counts as 255. The first
// component lands in the lowest byte: (255, 128, 0) becomes 0xFF0080FF.
uint32_t color_of(PyObj* v) {
  if (!v || v->kind != T_TUPLE) return 0xFFFFFFFFu;
  uint32_t out = 0;
  for (uint64_t i = 0; i < 4; i++) {
    PyObj* c = item(v, i);
    uint32_t k = c ? static_cast<uint32_t>(text_int(std::trunc(num(c)), 0, 255, 0)) : 255u;
    out |= k << (8 * i);
  }
  return out;
}

// Lenient UTF-8: a bad or cut sequence gives U+FFFD for its first byte.
uint32_t next_cp(const unsigned char* s, uint64_t n, uint64_t* i) {
  unsigned char c = s[*i];
  // Lead bytes C0, C1 and F5 upward, as well as stray continuation bytes, get length 0 and count
  // as bad.
  int len = c < 0x80 ? 1 : (c >= 0xC2 && c < 0xE0) ? 2 : (c >= 0xE0 && c < 0xF0) ? 3 : (c >= 0xF0 && c < 0xF5) ? 4 : 0;
  if (len == 1) {
    (*i)++;
    return c;
  }
  if (len == 0 || *i + static_cast<uint64_t>(len) > n) {
    (*i)++;
    return 0xFFFD;
  }
  // The shift strips the length marker from the lead byte. For E2 82 AC the mask is 0x0F, and the
  // three parts 2, 2 and 0x2C combine to 0x20AC.
  uint32_t cp = c & (0x7F >> len);
  for (int k = 1; k < len; k++) {
    unsigned char d = s[*i + static_cast<uint64_t>(k)];
    if ((d & 0xC0) != 0x80) {
      (*i)++;
      return 0xFFFD;
    }
    cp = (cp << 6) | (d & 0x3F);
  }
  // The smallest code point each length may encode. A lower value is an overlong form and is
  // refused, as are surrogates. Only one byte is then skipped, so the bytes after it are decoded
  // afresh.
  static const uint32_t least[5] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < least[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    (*i)++;
    return 0xFFFD;
  }
  *i += static_cast<uint64_t>(len);
  return cp;
}

const char* kDefaultFont = "DejaVuSans.ttf";
const char* kBoldFont = "DejaVuSans-Bold.ttf";

// One font-table entry of a run, with its resolved files cached.
struct FontPick {
  // Borrowed from the font table of the run, which must stay alive while the pick is in use.
  PyObj* name;  // str, or null for the default name
  double lo, hi;
  int32_t plain = -2, bold = -2;  // -2: not resolved yet
};

// Turns runs, in order, into a flat list of items that carry advances but no positions yet. State
// carries over from run to run, so kerning and the current font continue across run boundaries.
struct Shaper {
  Arr<TextGlyph> items;
  // Counts source characters, including line feeds and characters left out for want of a glyph, so
  // seq follows the text and not the item index.
  int64_t counter = 0;
  // Font, size and style of the last glyph pushed. Breaks and spaces take them over, and
  // text_layout uses them for the height of empty lines.
  int32_t cur_font = -1, cur_size = 22, cur_style = 0;
  float text_ls = 0;
  FontPick dflt{nullptr, 0, 0};
  // (instance, code point) -> advance, or NaN when the glyph is missing
  std::unordered_map<uint64_t, float> adv;

  int32_t seq() const { return counter > INT32_MAX ? INT32_MAX : static_cast<int32_t>(counter); }

  // File name of a pick, and of its bold face when the plain face is the
  // default sans font.
  int32_t resolve(FontPick* p, int bold, int* bold_used) {
    *bold_used = 0;
    const char* name = p->name ? str_data(p->name) : kDefaultFont;
    if (p->name && strlen(name) != str_len(p->name)) name = "";  // embedded zero: never a file
    if (bold) {
      const char* slash = strrchr(name, '/');
      const char* base = slash ? slash + 1 : name;
      // The bold face is looked for in the same folder: "ui/DejaVuSans.ttf" leads to
      // "ui/DejaVuSans-Bold.ttf". If it is missing, the plain face is returned with bold_used at 0
      // and the caller keeps the synthetic bold style.
      if (strcmp(base, kDefaultFont) == 0) {
        if (p->bold == -2) {
          size_t dir = static_cast<size_t>(base - name);
          char buf[FONT_NAME_MAX + 32];
          if (dir + strlen(kBoldFont) < sizeof buf) {
            memcpy(buf, name, dir);
            memcpy(buf + dir, kBoldFont, strlen(kBoldFont) + 1);
            p->bold = font_file(buf);
          } else {
            p->bold = -1;
          }
        }
        if (p->bold >= 0) {
          *bold_used = 1;
          return p->bold;
        }
      }
    }
    if (p->plain == -2) p->plain = font_file(name);
    return p->plain;
  }

  // Advance of cp in the instance, NaN when the font lacks the glyph.
  float glyph_adv(int inst, uint32_t cp) {
    if (inst < 0) return NAN;
    uint64_t key = (static_cast<uint64_t>(static_cast<uint32_t>(inst)) << 32) | cp;
    auto it = adv.find(key);
    if (it != adv.end()) return it->second;
    // An instance index of 0 or more from font_inst means that the font did open, so ttf is not
    // null here.
    TTF_Font* ttf = font_inst_at(inst)->ttf;
    float a = NAN;
    // Code points below 33 skip the test for a glyph, so white space is never reported as missing
    // from an opened font. If the metrics fail, the advance is 0.
    if (cp < 33 || TTF_GlyphIsProvided32(ttf, cp)) {
      int minx, maxx, miny, maxy, advance = 0;
      a = TTF_GlyphMetrics32(ttf, cp, &minx, &maxx, &miny, &maxy, &advance) == 0 ? static_cast<float>(advance) : 0.0f;
    }
    adv.emplace(key, a);
    return a;
  }

  void push_item(int32_t cp, int kind, float advance, int32_t seqv) {
    // Item indexes are stored as int32_t, so items beyond that range are dropped.
    if (items.n >= INT32_MAX - 1) return;
    TextGlyph g{};
    g.cp = cp;
    g.font = cur_font;
    g.size = cur_size;
    g.ttf_style = cur_style;
    g.style = 0;
    g.x = 0;
    g.advance = advance;
    // Stays -1 until text_layout puts the item on a line. Style, color and link hold neutral
    // values here, and text_run fills them in for glyphs.
    g.line = -1;
    g.link = -1;
    g.seq = seqv;
    g.color = 0;
    g.kind = kind;
    items.push(g);
  }

  // The fields of a run by index: 1 text, 2 font table, 3 size, 4 style, 5 color, 6 link, 7 letter
  // spacing.
  void text_run(PyObj* run) {
    PyObj* text = item(run, 1);
    if (!text || text->kind != T_STR) return;
    Arr<FontPick> table;
    PyObj* ft = item(run, 2);
    if (ft && ft->kind == T_TUPLE) {
      for (uint64_t i = 0; i < AS_TUPLE(ft)->len; i++) {
        PyObj* e = AS_TUPLE(ft)->items[i];
        // Malformed table entries are skipped and the rest still apply.
        if (e->kind != T_TUPLE || AS_TUPLE(e)->len < 3 || item(e, 0)->kind != T_STR) continue;
        table.push(FontPick{item(e, 0), num(item(e, 1)), num(item(e, 2))});
      }
    }
    int32_t size = text_int(std::trunc(num(item(run, 3))), 1, 400, 1);
    PyObj* st = item(run, 4);
    int style = is_intlike(st) ? static_cast<int>(AS_INT(st)->v & 0xFF) : 0;
    uint32_t color = color_of(item(run, 5));
    PyObj* lk = item(run, 6);
    int32_t link = gfx_isnum(lk) ? text_int(std::trunc(gfx_num(lk)), -1, INT32_MAX, -1) : -1;
    // The run's letter spacing and the block's are summed, and the sum is added to the advance of
    // every glyph in the run, the last one included.
    float ls = len_of(item(run, 7)) + text_ls;

    const unsigned char* s = reinterpret_cast<const unsigned char*>(str_data(text));
    uint64_t n = str_len(text), i = 0;
    while (i < n) {
      uint32_t cp = next_cp(s, n, &i);
      // A line feed inside the text takes a sequence number but makes no item. Line breaks come
      // only from "nl" and "vsp" runs.
      if (cp == 10) {
        counter++;
        continue;
      }
      FontPick* pick = &dflt;
      // The first range that holds the code point wins, with both ends included, so earlier
      // entries override later ones. Without a match the default font is used.
      for (int64_t k = 0; k < table.n; k++)
        if (static_cast<double>(cp) >= table[k].lo && static_cast<double>(cp) <= table[k].hi) {
          pick = &table[k];
          break;
        }
      int bold_used = 0;
      int32_t font = resolve(pick, style & TS_BOLD, &bold_used);
      int32_t ttf_style = style & (TS_BOLD | TS_ITALIC);
      // The bold file already has heavy strokes. Leaving the style bit set would make SDL_ttf
      // embolden them a second time.
      if (bold_used) ttf_style &= ~TS_BOLD;
      if (font < 0) font = font_fallback();
      if (font < 0 || items.n >= INT32_MAX - 1) {
        counter++;
        continue;
      }
      int inst = font_inst(font, size, ttf_style, 0);
      float a = glyph_adv(inst, cp);
      if (cp >= 33 && std::isnan(a)) {
        // Not in this font (or the font cannot be opened): the fallback
        // font, else the character is left out.
        int fb = font_fallback();
        // When the fallback font is already the one in use, asking it again would give the same
        // answer.
        if (fb >= 0 && fb != font) {
          font = fb;
          inst = font_inst(font, size, ttf_style, 0);
          a = glyph_adv(inst, cp);
        }
        if (std::isnan(a)) {
          counter++;
          continue;
        }
      }
      if (std::isnan(a)) a = 0;  // below 33 in a font that cannot be opened
      // Kerning goes into the previous glyph's advance because positions are later summed from
      // advances: 10 with a kerning of -1 becomes 9. It applies only between neighbouring glyphs
      // of the same font, size and style.
      if (items.n > 0) {
        TextGlyph& prev = items[items.n - 1];
        if (prev.kind == TG_GLYPH && prev.font == font && prev.size == size && prev.ttf_style == ttf_style &&
            inst >= 0)
          prev.advance += static_cast<float>(TTF_GetFontKerningSizeGlyphs32(font_inst_at(inst)->ttf, static_cast<Uint32>(prev.cp), cp));
      }
      cur_font = font;
      cur_size = size;
      cur_style = ttf_style;
      push_item(static_cast<int32_t>(cp), TG_GLYPH, a + ls, seq());
      TextGlyph& g = items[items.n - 1];
      g.style = static_cast<uint8_t>(style);
      g.color = color;
      g.link = link;
      counter++;
    }
  }

  // Runs of an unknown kind, or with too few fields for their kind, are ignored.
  void run(PyObj* r) {
    if (!r || r->kind != T_TUPLE || AS_TUPLE(r)->len < 1) return;
    PyObj* kind = item(r, 0);
    uint64_t len = AS_TUPLE(r)->len;
    if (str_is(kind, "t")) {
      if (len >= 8) text_run(r);
    } else if (str_is(kind, "nl")) {
      push_item(10, TG_BREAK, 0, seq());
      // Only the bare form ("nl",) takes a sequence number. With further fields the break is
      // placed without advancing the count.
      if (len == 1) counter++;
    } else if (str_is(kind, "vsp")) {
      // The extra space rides in the break's advance until layout.
      push_item(10, TG_BREAK, len >= 2 ? len_of(item(r, 1)) : 0, seq());
    } else if (str_is(kind, "sp")) {
      // Such an item is not white space to is_white, so it counts as part of a word's width and
      // offers no place to break.
      if (len >= 2) push_item(0, TG_SPACE, len_of(item(r, 1)), seq());
    }
  }
};

// Tab, space, zero-width space (8203) and ideographic space (12288). The no-break space (160) is
// not listed, so it keeps its neighbours in one segment.
int is_white(const TextGlyph& g) {
  return g.kind == TG_GLYPH && (g.cp == 9 || g.cp == 32 || g.cp == 8203 || g.cp == 12288);
}
// Hyphen-minus, slash, en dash and em dash.
int is_hyphen(const TextGlyph& g) {
  return g.kind == TG_GLYPH && (g.cp == 45 || g.cp == 47 || g.cp == 8211 || g.cp == 8212);
}

// Segments of items [ps, pe): a word part and its trailing white space, or
// a word part ending in a hyphen that is followed by more of the word.
void make_segments(TextGlyph* it, int32_t ps, int32_t pe, Arr<TextSeg>* out) {
  int32_t i = ps;
  while (i < pe) {
    // Width and trailing space are kept apart so that the space can be left out at a line end.
    // "well-known fact" gives "well-", "known " and "fact". White space at the very start forms a
    // segment of zero width.
    TextSeg seg{i, i, 0, 0};
    bool cut = false;
    while (i < pe && !is_white(it[i])) {
      seg.width += it[i].advance;
      // A hyphen that opens a segment does not split it, so "-5" stays whole. There is also no cut
      // at the end of the paragraph or before white space or a fixed space.
      if (is_hyphen(it[i]) && i != seg.start && i + 1 < pe && !is_white(it[i + 1]) && it[i + 1].cp != 9 &&
          it[i + 1].cp != 0) {
        i++;
        cut = true;
        break;
      }
      i++;
    }
    if (!cut)
      while (i < pe && is_white(it[i])) seg.space += it[i++].advance;
    seg.end = i;
    out->push(seg);
  }
}

// Too wide a word becomes one segment per item.
void split_long(TextGlyph* it, Arr<TextSeg>* segs, float a1, float a2) {
  Arr<TextSeg> out;
  for (int64_t k = 0; k < segs->n; k++) {
    TextSeg s = (*segs)[k];
    // Only the first segment is certain to be on the first line, so it alone is measured against
    // the first line's room.
    float avail = k == 0 ? a1 : a2;
    // With 100 available, a word of 14 items that is 140 wide becomes 14 segments, which the line
    // breaker can spread over lines. A single item is left as it is, however wide.
    if (s.width > avail && s.end - s.start > 1) {
      for (int32_t i = s.start; i < s.end; i++) {
        if (is_white(it[i]))
          out.push(TextSeg{i, i + 1, 0, it[i].advance});
        else
          out.push(TextSeg{i, i + 1, it[i].advance, 0});
      }
    } else {
      out.push(s);
    }
  }
  // After the swap, out holds the old buffer, and its destructor frees it.
  std::swap(segs->p, out.p);
  std::swap(segs->n, out.n);
  std::swap(segs->cap, out.cap);
}

}  // namespace

// Writes the index of each line's first segment to starts and returns the number of lines. starts
// needs room for nseg entries, as each segment may end up on its own line.
int text_break_lines(const TextSeg* segs, int nseg, float wrap, float i1, float i2, int32_t* starts) {
  if (nseg <= 0) return 0;
  double a1 = static_cast<double>(wrap) - i1, a2 = static_cast<double>(wrap) - i2;
  int nl = 0;
  // Above this count the lines are simply filled one after another, because the search below tries
  // many line ends for every start and needs extra arrays.
  if (nseg > TEXT_GREEDY_ABOVE) {
    starts[nl++] = 0;
    double len = segs[0].width;
    for (int m = 1; m < nseg; m++) {
      double avail = nl == 1 ? a1 : a2;
      // The space after the previous segment counts only when another segment joins it on the
      // line.
      double with = len + segs[m - 1].space + segs[m].width;
      if (avail - with < 0) {
        starts[nl++] = m;
        len = segs[m].width;
      } else {
        len = with;
      }
    }
    return nl;
  }
  Arr<double> cost;
  Arr<int32_t> next;
  cost.reserve(nseg + 1);
  next.reserve(nseg + 1);
  // cost[i] is the least total cost of setting segments i onward, with i starting a line. It is
  // filled from the end, so cost[j + 1] is known when it is needed.
  cost[nseg] = 0;
  for (int i = nseg - 1; i >= 0; i--) {
    // Segment 0 is the only one that can start the first line, so it alone gets that line's room.
    double avail = i == 0 ? a1 : a2;
    double best = 1e300, len = 0;
    int32_t bestj = i;
    for (int j = i; j < nseg; j++) {
      len = j == i ? static_cast<double>(segs[i].width) : len + segs[j - 1].space + segs[j].width;
      // A segment that is too wide by itself is still accepted, so each line takes at least one
      // and the search moves forward.
      if (j > i && len > avail) break;
      double c = j == nseg - 1 ? 0.0 : (avail - len) * (avail - len) + cost[j + 1];
      if (c < best) {
        best = c;
        bestj = j;
      }
    }
    cost[i] = best;
    next[i] = bestj + 1;
  }
  for (int i = 0; i < nseg; i = next[i]) starts[nl++] = i;
  return nl;
}

// Returns a block that the caller owns, or null with an exception raised. Fields of opts by index:
// 0 wrap width, 1 alignment, 2 line gap, 3 and 4 indents of the first and later lines, 5 least
// width, 6 no wrapping, 7 effects, 8 fill, 9 letter spacing, 10 extra per line, 11 reveal, which
// may be absent.
TextBlock* text_layout(Vm* vm, PyObj* runs, PyObj* opts) {
  if (!runs || runs->kind != T_TUPLE || !opts || opts->kind != T_TUPLE || AS_TUPLE(opts)->len < 11) {
    py_raise(vm, exc_TypeError, "text(runs, opts)");
    return nullptr;
  }
  if (static_cast<int64_t>(AS_TUPLE(runs)->len) > TEXT_RUNS_MAX) {
    py_raise(vm, exc_ValueError, "text too long");
    return nullptr;
  }
  // Zeroed memory matters: the effect count starts at 0, and the fill path stays empty when none
  // is accepted.
  TextBlock* b = static_cast<TextBlock*>(calloc(1, sizeof(TextBlock)));
  if (!b) {
    py_raise(vm, exc_MemoryError, "layout");
    return nullptr;
  }

  double wrap = text_clampd(num(item(opts, 0)), -LEN_MAX, 100000.0, 0.0);
  float align = static_cast<float>(text_clampd(num(item(opts, 1)), -LEN_MAX, LEN_MAX, 0.0));
  float line_gap = len_of(item(opts, 2));
  float I1 = len_of(item(opts, 3)), I2 = len_of(item(opts, 4));
  float min_w = len_of(item(opts, 5));
  // A wrap width of zero or less means unlimited lines, and so does a nonzero value in field 6.
  bool wrapping = wrap > 0 && num(item(opts, 6)) == 0.0;
  float W = static_cast<float>(wrap);
  float line_extra = len_of(item(opts, 10));

  // Effects: the first eight valid entries.
  PyObj* fx = item(opts, 7);
  if (fx && fx->kind == T_TUPLE) {
    for (uint64_t i = 0; i < AS_TUPLE(fx)->len && b->neffects < TEXT_MAX_EFFECTS; i++) {
      PyObj* e = AS_TUPLE(fx)->items[i];
      if (e->kind != T_TUPLE || AS_TUPLE(e)->len < 4) continue;
      TextEffect& t = b->effects[b->neffects++];
      t.width = static_cast<float>(text_clampd(num(item(e, 0)), 0.0, 64.0, 0.0));
      t.color = color_of(item(e, 1));
      t.dx = len_of(item(e, 2));
      t.dy = len_of(item(e, 3));
    }
  }
  PyObj* fill = item(opts, 8);
  if (fill && fill->kind == T_TUPLE && AS_TUPLE(fill)->len >= 2 && item(fill, 0)->kind == T_STR) {
    PyObj* p = item(fill, 0);
    // The length comparison refuses paths with an embedded zero, which would be cut short as C
    // strings. The strict bound leaves room for the terminator.
    if (str_len(p) < static_cast<uint64_t>(TEXT_PATH_MAX) && strlen(str_data(p)) == str_len(p)) {
      memcpy(b->fill_path, str_data(p), str_len(p) + 1);
      b->fill_ok = gfx_safe_rel(b->fill_path);
    }
    // Narrowed first: a positive double can still be 0 as a float.
    float sc = static_cast<float>(text_clampd(num(item(fill, 1)), -1e30, 1e30, 0.0));
    b->fill_scale = sc > 0 ? sc : 1.0f;
  } else {
    b->fill_scale = 1.0f;
  }
  PyObj* rv = item(opts, 11);
  b->reveal = -1;
  if (gfx_isnum(rv)) {
    double r = std::trunc(gfx_num(rv));
    if (r >= 0) b->reveal = text_int(r, 0, INT32_MAX, -1);
  }

  Shaper sh;
  // Set before any run is shaped, because the spacing is added to the advances during shaping.
  sh.text_ls = len_of(item(opts, 9));
  for (uint64_t i = 0; i < AS_TUPLE(runs)->len; i++) sh.run(AS_TUPLE(runs)->items[i]);
  // With no glyph at all, the fallback font supplies the line height, so empty text still has one
  // when that font opens.
  if (sh.cur_font < 0) sh.cur_font = font_fallback();
  // This pointer stays valid because nothing is pushed to the list after shaping.
  TextGlyph* it = sh.items.p;
  int32_t nitems = static_cast<int32_t>(sh.items.n);

  // Paragraphs, segments, lines.
  Arr<TextLine> lines;
  Arr<float> extra;     // extra space above each line
  Arr<TextSeg> segs;
  Arr<int32_t> starts;
  float pending_extra = 0;
  int32_t ps = 0;
  // The body runs at least once, so empty text yields one empty line, and a break at the very end
  // yields an empty last line.
  for (;;) {
    int32_t pe = ps;
    while (pe < nitems && it[pe].kind != TG_BREAK) pe++;
    segs.n = 0;
    make_segments(it, ps, pe, &segs);
    if (wrapping) split_long(it, &segs, W - I1, W - I2);
    int nl = 1;
    // The extra entry makes room for starts[0] when the paragraph has no segments.
    starts.reserve(segs.n + 1);
    starts[0] = 0;
    if (wrapping && segs.n > 0) nl = text_break_lines(segs.p, static_cast<int>(segs.n), W, I1, I2, starts.p);
    for (int k = 0; k < nl; k++) {
      int32_t a = starts[k], z = k + 1 < nl ? starts[k + 1] : static_cast<int32_t>(segs.n);  // segments [a, z)
      int32_t line = static_cast<int32_t>(lines.n);
      float width = 0, x = 0;
      // The space after the line's last segment is left out: widths 30 and 20 with a space of 5
      // give 55. The trailing white space still gets positions below, beyond that width.
      for (int32_t s = a; s < z; s++) width += segs[s].width + (s + 1 < z ? segs[s].space : 0.0f);
      if (z > a)
        for (int32_t i = segs[a].start; i < segs[z - 1].end; i++) {
          it[i].line = line;
          // Positions are relative to the line's own start. The line's x is set later, so aligning
          // it does not touch the glyphs.
          it[i].x = x;
          x += it[i].advance;
        }
      lines.push(TextLine{0, 0, 0, 0, width});
      extra.push(k == 0 ? pending_extra : 0.0f);
    }
    if (pe >= nitems) break;
    // The break ends the paragraph's last line; its extra space goes above
    // the next paragraph.
    pending_extra = it[pe].advance;
    // A line always exists here, since even an empty paragraph added one. The advance is cleared
    // below because it carried the extra space, not a real width.
    it[pe].line = static_cast<int32_t>(lines.n) - 1;
    it[pe].x = lines[lines.n - 1].width;
    it[pe].advance = 0;
    ps = pe + 1;
  }

  // Line metrics.
  Arr<int32_t> asc, desc;
  asc.reserve(lines.n);
  desc.reserve(lines.n);
  for (int64_t l = 0; l < lines.n; l++) asc[l] = desc[l] = 0;
  int32_t max_size = 0;
  {
    // Remembers the last font, size and style, so a stretch of like glyphs needs only one instance
    // lookup.
    int32_t lf = -2, lsz = -1, lst = -1;
    const FontInst* in = nullptr;
    for (int32_t i = 0; i < nitems; i++) {
      const TextGlyph& g = it[i];
      if (g.size > max_size) max_size = g.size;
      // Items pushed before the first glyph have no font and add nothing to the line's height.
      if (g.font < 0 || g.line < 0) continue;
      if (g.font != lf || g.size != lsz || g.ttf_style != lst) {
        lf = g.font;
        lsz = g.size;
        lst = g.ttf_style;
        in = font_inst_at(font_inst(g.font, g.size, g.ttf_style, 0));
      }
      if (!in) continue;
      if (in->ascent > asc[g.line]) asc[g.line] = in->ascent;
      if (in->descent > desc[g.line]) desc[g.line] = in->descent;
    }
  }
  // Fetched after the loop above, whose lookups may move the instance table. No instance is added
  // while cur is in use.
  const FontInst* cur = font_inst_at(font_inst(sh.cur_font, sh.cur_size, sh.cur_style, 0));
  float M = min_w;
  for (int64_t l = 0; l < lines.n; l++) {
    // A line without usable metrics, such as an empty one, takes the height of the last font used.
    if (asc[l] == 0 && desc[l] == 0 && cur) {
      asc[l] = cur->ascent;
      desc[l] = cur->descent;
    }
    // The indent is part of a line's width here, so the block is as wide as its widest indented
    // line and never narrower than min_w.
    float wl = lines[l].width + (l == 0 ? I1 : I2);
    if (wl > M) M = wl;
  }
  for (int64_t l = 0; l < lines.n; l++) {
    TextLine& ln = lines[l];
    // Tops build on the line before: with heights of 26, a gap of 4 and no extras they are 0, 30
    // and 60. The per-line extra also applies above the first line, the gap does not.
    ln.top = l == 0 ? extra[0] + line_extra
                    : lines[l - 1].top + lines[l - 1].height + line_gap + extra[l] + line_extra;
    ln.baseline = ln.top + static_cast<float>(asc[l]);
    ln.height = static_cast<float>(asc[l] + desc[l]);
    float indent = l == 0 ? I1 : I2;
    float x = (M - indent - ln.width) * align + indent;
    ln.x = x > 0 ? x : 0;
  }
  float content_h = lines.n ? lines[lines.n - 1].top + lines[lines.n - 1].height : 0;

  float pad_x = 0, pad_y = 0, right = 0, bottom = 0;
  for (int k = 0; k < b->neffects; k++) {
    const TextEffect& e = b->effects[k];
    // Each side grows by the farthest reach of any effect. A width of 2 shifted by dx 3 needs
    // nothing on the left (2 - 3 is below 0) and 5 on the right.
    pad_x = std::fmax(pad_x, e.width - e.dx);
    pad_y = std::fmax(pad_y, e.width - e.dy);
    right = std::fmax(right, e.width + e.dx);
    bottom = std::fmax(bottom, e.width + e.dy);
  }
  b->pad_x = pad_x;
  b->pad_y = pad_y;
  b->w = static_cast<float>(text_clampd(std::ceil(static_cast<double>(M) + pad_x + right), 0.0, 1e9, 0.0));
  b->h = static_cast<float>(text_clampd(std::ceil(static_cast<double>(content_h) + pad_y + bottom), 0.0, 1e9, 0.0));
  b->max_size = max_size;
  b->nglyphs = nitems;
  // The glyph buffer moves into the block, so the shaper's destructor no longer frees it.
  b->glyphs = sh.items.release();
  b->nlines = static_cast<int32_t>(lines.n);
  b->lines = lines.release();
  return b;
}

PyObj* text_links(Vm* vm, const TextBlock* b) {
  // Count first, so the result tuple can be made once and filled in place
  // (it keeps the finished rectangles reachable).
  int64_t n = 0;
  for (int32_t i = 0; i < b->nglyphs; i++) {
    const TextGlyph& g = b->glyphs[i];
    // Breaks never belong to a link, so they end a rectangle even when both sides share one.
    int32_t link = g.kind == TG_BREAK ? -1 : g.link;
    if (link < 0 || g.line < 0) continue;
    if (i > 0) {
      const TextGlyph& p = b->glyphs[i - 1];
      // Counts only the first item of each stretch with the same link on the same line. The
      // filling loop below must group items the same way, or the count would not match the tuple.
      if (p.kind != TG_BREAK && p.link == link && p.line == g.line) continue;
    }
    n++;
  }
  PyObj* out = py_tuple_new(vm, static_cast<uint64_t>(n));
  int64_t k = 0;
  for (int32_t i = 0; i < b->nglyphs && k < n;) {
    const TextGlyph& g = b->glyphs[i];
    int32_t link = g.kind == TG_BREAK ? -1 : g.link;
    if (link < 0 || g.line < 0) {
      i++;
      continue;
    }
    // j runs to the last item of the stretch. A link that wraps onto a second line therefore gives
    // two rectangles with the same number.
    int32_t j = i;
    while (j + 1 < b->nglyphs && b->glyphs[j + 1].kind != TG_BREAK && b->glyphs[j + 1].link == link &&
           b->glyphs[j + 1].line == g.line)
      j++;
    const TextLine& ln = b->lines[g.line];
    const TextGlyph& last = b->glyphs[j];
    PyObj* rect[5];
    rect[0] = py_int(vm, link);
    // Glyph positions are relative to the line, so the line's offset and the left padding are
    // added to get block coordinates.
    rect[1] = py_float(vm, static_cast<double>(b->pad_x) + ln.x + g.x);
    rect[2] = py_float(vm, static_cast<double>(b->pad_y) + ln.top);
    // From the left edge of the first item to the end of the last one's advance: first x 10, last
    // x 50 and advance 8 give 48.
    rect[3] = py_float(vm, static_cast<double>(last.x) + last.advance - g.x);
    rect[4] = py_float(vm, ln.height);
    AS_TUPLE(out)->items[k++] = py_tuple(vm, 5, rect);
    i = j + 1;
  }
  return out;
}

// Returns (handle, width, height, links). The entity holds the block once e->text is set; until
// then a failure has to free it here.
PyObj* g_text(Vm* vm, PyObj* self, int32_t argc, PyObj** argv, PyObj* kwargs) {
  if (argc != 2 || kwargs)
    return py_raise(vm, exc_TypeError, "text(runs, opts)");
  TextBlock* b = text_layout(vm, argv[0], argv[1]);
  if (!b) return nullptr;
  int64_t h = gfx_new_ent(ENT_TEXT);
  ImageEntity* e = gfx_ent(h);
  if (!e) {
    gfxtext_free(b);
    return py_raise(vm, exc_MemoryError, "layout");
  }
  e->text = b;
  // The sizes were rounded up to whole numbers in text_layout, so the cast drops no fraction.
  e->w = static_cast<int32_t>(b->w);
  e->h = static_cast<int32_t>(b->h);
  PyObj* items[4];
  items[0] = py_int(vm, h);
  items[1] = py_int(vm, e->w);
  items[2] = py_int(vm, e->h);
  items[3] = text_links(vm, b);
  return py_tuple(vm, 4, items);
}

void gfxtext_register(Vm* vm, PyObj* module) {
  (void)dict_sets(vm, AS_MODULE(module)->dict, "text", py_builtin(vm, "text", g_text, nullptr));
}
