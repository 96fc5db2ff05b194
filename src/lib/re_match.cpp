// Regular expressions: the backtracking matcher. The graph is walked as the
// recursive algorithm describes it (every group mark, alternation, repeat
// iteration and assertion is one level of `run`, counted against the depth
// limit), but the levels live on an explicit heap stack of backtrack
// records, so the native stack stays flat whatever the depth. Only an
// assertion body runs as a nested call, and those nest no deeper than the
// pattern's own groups.
#include <cstdlib>
#include <cstring>

#include "lib/re.h"

// What to do when the level above a record fails.
enum BtKind : uint8_t {
  BT_SLOT,    // restore slot a to b
  BT_CNT,     // restore the counters of repeat node to a, b
  BT_ALT,     // try branch a of node at p
  BT_GREEDY,  // simple greedy repeat at p: the attempt with a characters failed
  BT_LAZY,    // simple lazy repeat at p: the attempt with a characters failed
  BT_REPG,    // greedy iteration failed: restore counters a, b, run node's next at p
  BT_REPL,    // lazy exit failed: one more iteration (count a, start b) at p
};

struct ReBt {
  uint8_t kind;
  int32_t depth;
  const ReNode* node;
  int64_t p;
  int64_t a;
  int64_t b;
};

namespace {

// Unicode decimal digits (general category Nd): the start and end of each run.
const ReRange kDigits[] = {
    {0x30, 0x39},       {0x660, 0x669},     {0x6F0, 0x6F9},     {0x7C0, 0x7C9},
    {0x966, 0x96F},     {0x9E6, 0x9EF},     {0xA66, 0xA6F},     {0xAE6, 0xAEF},
    {0xB66, 0xB6F},     {0xBE6, 0xBEF},     {0xC66, 0xC6F},     {0xCE6, 0xCEF},
    {0xD66, 0xD6F},     {0xDE6, 0xDEF},     {0xE50, 0xE59},     {0xED0, 0xED9},
    {0xF20, 0xF29},     {0x1040, 0x1049},   {0x1090, 0x1099},   {0x17E0, 0x17E9},
    {0x1810, 0x1819},   {0x1946, 0x194F},   {0x19D0, 0x19D9},   {0x1A80, 0x1A89},
    {0x1A90, 0x1A99},   {0x1B50, 0x1B59},   {0x1BB0, 0x1BB9},   {0x1C40, 0x1C49},
    {0x1C50, 0x1C59},   {0xA620, 0xA629},   {0xA8D0, 0xA8D9},   {0xA900, 0xA909},
    {0xA9D0, 0xA9D9},   {0xA9F0, 0xA9F9},   {0xAA50, 0xAA59},   {0xABF0, 0xABF9},
    {0xFF10, 0xFF19},   {0x104A0, 0x104A9}, {0x10D30, 0x10D39}, {0x11066, 0x1106F},
    {0x110F0, 0x110F9}, {0x11136, 0x1113F}, {0x111D0, 0x111D9}, {0x112F0, 0x112F9},
    {0x11450, 0x11459}, {0x114D0, 0x114D9}, {0x11650, 0x11659}, {0x116C0, 0x116C9},
    {0x11730, 0x11739}, {0x118E0, 0x118E9}, {0x11950, 0x11959}, {0x11C50, 0x11C59},
    {0x11D50, 0x11D59}, {0x11DA0, 0x11DA9}, {0x11F50, 0x11F59}, {0x16A60, 0x16A69},
    {0x16AC0, 0x16AC9}, {0x16B50, 0x16B59}, {0x1D7CE, 0x1D7FF}, {0x1E140, 0x1E149},
    {0x1E2F0, 0x1E2F9}, {0x1E4F0, 0x1E4F9}, {0x1E950, 0x1E959}, {0x1FBF0, 0x1FBF9},
};

bool is_udigit(uint32_t c) {
  if (c < 128) return c >= '0' && c <= '9';
  size_t lo = 0, hi = sizeof kDigits / sizeof kDigits[0];
  while (lo < hi) {
    size_t mid = (lo + hi) / 2;
    if (c < kDigits[mid].lo)
      hi = mid;
    else if (c > kDigits[mid].hi)
      lo = mid + 1;
    else
      return true;
  }
  return false;
}

bool is_ascii_word(uint32_t c) {
  return (c >= '0' && c <= '9') || ((c | 32) >= 'a' && (c | 32) <= 'z') || c == '_';
}

// Word characters for \b and \B: the Unicode tables in every mode.
inline bool is_word(uint32_t c) { return c < 128 ? is_ascii_word(c) : uc_isalnum(c); }

bool cats_accept(uint8_t cats, uint32_t c, int32_t flags) {
  bool ascii = flags & RE_ASCII;
  if (cats & (RC_DIGIT | RC_NDIGIT)) {
    bool d = ascii ? (c >= '0' && c <= '9') : is_udigit(c);
    if ((cats & RC_DIGIT) && d) return true;
    if ((cats & RC_NDIGIT) && !d) return true;
  }
  if (cats & (RC_WORD | RC_NWORD)) {
    bool w = ascii ? is_ascii_word(c) : (c == '_' || uc_isalnum(c));
    if ((cats & RC_WORD) && w) return true;
    if ((cats & RC_NWORD) && !w) return true;
  }
  if (cats & (RC_SPACE | RC_NSPACE)) {
    bool s = uc_isspace(c);
    if ((cats & RC_SPACE) && s) return true;
    if ((cats & RC_NSPACE) && !s) return true;
  }
  return false;
}

bool in_ranges(const ReNode* n, uint32_t c) {
  for (int32_t i = 0; i < n->nranges; i++)
    if (c >= n->ranges[i].lo && c <= n->ranges[i].hi) return true;
  return false;
}

inline uint32_t lower(uint32_t c) { return c < 128 ? ((c - 'A' < 26u) ? c + 32 : c) : uc_lower(c); }

}  // namespace

bool re_class_test(const ReNode* n, uint32_t c, int32_t flags) {
  bool m = in_ranges(n, c);
  if (!m && (flags & RE_IGNORECASE) && n->nranges) {
    uint32_t l = uc_lower(c), u = uc_upper(c);
    m = (l != c && in_ranges(n, l)) || (u != c && in_ranges(n, u));
  }
  if (!m && n->cats) m = cats_accept(n->cats, c, flags);
  return m != (n->negated != 0);
}

void re_decode(const char* s, size_t len, uint64_t ncp, uint32_t* out, uint64_t* boff) {
  const unsigned char* b = reinterpret_cast<const unsigned char*>(s);
  size_t i = 0;
  // Continuation bytes before the first lead byte belong to no code point.
  while (i < len && (b[i] & 0xC0) == 0x80) i++;
  uint64_t k = 0;
  while (i < len && k < ncp) {
    size_t j = i + 1;
    while (j < len && (b[j] & 0xC0) == 0x80) j++;
    uint32_t cp;
    utf8_decode1(b + i, j - i, &cp);
    if (boff) boff[k] = k ? i : 0;
    out[k++] = cp;
    i = j;
  }
  while (k < ncp) {  // only for a count that disagrees with the bytes
    if (boff) boff[k] = len;
    out[k++] = 0xFFFD;
  }
  if (boff) boff[ncp] = len;
}

namespace {

void bt_grow(ReState* st) {
  st->btcap = st->btcap ? st->btcap * 2 : 256;
  st->bt = static_cast<ReBt*>(py_xrealloc(st->bt, st->btcap * sizeof(ReBt)));
}

// The single-character test at p.
template <typename T>
inline bool one(const ReState* st, const T* text, const ReNode* n, int64_t p) {
  if (p >= st->len) return false;
  uint32_t c = text[p];
  switch (n->kind) {
    case RN_CHAR: return c == n->ch || ((st->flags & RE_IGNORECASE) && lower(c) == n->fold);
    case RN_ANY: return c != '\n' || (st->flags & RE_DOTALL);
    case RN_CLASS:
      return c < 128 ? (n->ascii[c >> 5] >> (c & 31)) & 1 : re_class_test(n, c, st->flags);
    default: return false;
  }
}

// How many characters from p pass the body test of a simple repeat, up to
// its maximum.
template <typename T>
int64_t count_run(const ReState* st, const T* text, const ReNode* r, int64_t p) {
  int64_t lim = st->len - p;
  if (r->max >= 0 && r->max < lim) lim = r->max;
  const ReNode* b = r->body;
  const T* s = text + p;
  int64_t k = 0;
  if (b->kind == RN_ANY) {
    if (st->flags & RE_DOTALL) return lim;
    while (k < lim && s[k] != '\n') k++;
    return k;
  }
  if (b->kind == RN_CHAR && !(st->flags & RE_IGNORECASE)) {
    while (k < lim && s[k] == b->ch) k++;
    return k;
  }
  if (b->kind == RN_CLASS) {
    for (; k < lim; k++) {
      uint32_t c = s[k];
      bool ok = c < 128 ? (b->ascii[c >> 5] >> (c & 31)) & 1 : re_class_test(b, c, st->flags);
      if (!ok) break;
    }
    return k;
  }
  while (k < lim && one(st, text, b, p + k)) k++;
  return k;
}

inline bool ieq(uint32_t a, uint32_t b) { return a == b || lower(a) == lower(b); }

void save_slots(ReState* st) {
  size_t n = static_cast<size_t>(st->nslots);
  if (st->savetop + n > st->savecap) {
    st->savecap = (st->savetop + n) * 2;
    st->save = static_cast<int64_t*>(py_xrealloc(st->save, st->savecap * sizeof(int64_t)));
  }
  memcpy(st->save + st->savetop, st->slots, n * sizeof(int64_t));
  st->savetop += n;
}

// One level of `run`: walks the graph from n at p for a caller walking at
// the given depth. 1 on success, 0 on failure; on a limit it sets aborted
// and returns 0. `outer` is the search's own run (not an assertion body).
template <typename T>
int run(ReState* st, const T* text, const ReNode* n, int64_t p, int32_t depth, bool outer) {
  const size_t base = st->bttop;
  const int64_t len = st->len;
  const int32_t flags = st->flags;
  int64_t* const slots = st->slots;
  int32_t* const rcount = st->rcount;
  int64_t* const rstart = st->rstart;
  const ReNode* r = nullptr;  // the repeat of a rep_try
  // Hot counters live in locals; st holds them only across nested calls.
  uint64_t steps = st->steps;
  ReBt* bt = st->bt;
  size_t top = st->bttop, cap = st->btcap;
#define PUSH(...)                  \
  do {                             \
    if (top == cap) {              \
      st->bttop = top;             \
      bt_grow(st);                 \
      bt = st->bt;                 \
      cap = st->btcap;             \
    }                              \
    bt[top++] = ReBt{__VA_ARGS__}; \
  } while (0)

call:
  if (++depth > RE_MAX_DEPTH) goto abort;
  for (;;) {
    if (!n) {
      // A full match must end at the end of the subject; a path that ends
      // early fails so that the search backtracks into longer ones.
      if (outer && st->full && p != len) goto fail;
      st->end = static_cast<uint64_t>(p);
      goto success;
    }
    if (++steps > RE_MAX_STEPS) goto abort;
    switch (n->kind) {
      case RN_CHAR:
      case RN_ANY:
      case RN_CLASS:
        if (!one(st, text, n, p)) goto fail;
        p++;
        n = n->next;
        continue;
      case RN_EMPTY: n = n->next; continue;
      case RN_BOL:
        if (!(p == 0 || ((flags & RE_MULTILINE) && text[p - 1] == '\n'))) goto fail;
        n = n->next;
        continue;
      case RN_EOL:
        if (!(p == len || (p == len - 1 && text[p] == '\n') ||
              ((flags & RE_MULTILINE) && p < len && text[p] == '\n')))
          goto fail;
        n = n->next;
        continue;
      case RN_BEGIN:
        if (p != 0) goto fail;
        n = n->next;
        continue;
      case RN_END:
        if (p != len) goto fail;
        n = n->next;
        continue;
      case RN_WORDB:
      case RN_NWORDB: {
        bool before = p > 0 && is_word(text[p - 1]);
        bool after = p < len && is_word(text[p]);
        if ((before != after) != (n->kind == RN_WORDB)) goto fail;
        n = n->next;
        continue;
      }
      case RN_OPEN:
      case RN_CLOSE: {
        int64_t k = 2 * static_cast<int64_t>(n->group) + (n->kind == RN_CLOSE);
        PUSH(BT_SLOT, depth, nullptr, 0, k, slots[k]);
        slots[k] = p;
        n = n->next;
        goto call;
      }
      case RN_BACKREF: {
        int64_t s0 = slots[2 * n->group], s1 = slots[2 * n->group + 1];
        if (s0 < 0 || s1 < s0) goto fail;
        int64_t m = s1 - s0;
        if (m > len - p) goto fail;
        if (flags & RE_IGNORECASE) {
          for (int64_t i = 0; i < m; i++)
            if (!ieq(text[s0 + i], text[p + i])) goto fail;
        } else {
          for (int64_t i = 0; i < m; i++)
            if (text[s0 + i] != text[p + i]) goto fail;
        }
        p += m;
        n = n->next;
        continue;
      }
      case RN_ALT:
        if (n->nbranches > 1) PUSH(BT_ALT, depth, n, p, 1, 0);
        n = n->branches[0];
        goto call;
      case RN_REPEAT:
        if (n->simple) {
          if (!n->lazy) {
            int64_t count = count_run(st, text, n, p);
            if (count < n->min) goto fail;
            if (count > n->min) PUSH(BT_GREEDY, depth, n, p, count, 0);
            p += count;
          } else {
            int64_t j = 0;
            for (; j < n->min; j++)
              if (!one(st, text, n->body, p + j)) goto fail;
            PUSH(BT_LAZY, depth, n, p, j, 0);
            p += j;
          }
          n = n->next;
          goto call;
        }
        PUSH(BT_CNT, depth, n, 0, rcount[n->id], rstart[n->id]);
        rcount[n->id] = 0;
        rstart[n->id] = -1;
        r = n;
        goto rep_try;
      case RN_LOOP:
        r = n->repeat;
        // An empty iteration beyond the minimum never loops again.
        if (p != rstart[r->id] || rcount[r->id] <= r->min) goto rep_try;
        goto fail;
      case RN_LOOK: {
        size_t mark = st->savetop;
        save_slots(st);
        int ok = 0;
        st->steps = steps;
        st->bttop = top;
        if (!n->behind)
          ok = run(st, text, n->body, p, depth, false);
        else if (p >= n->width)
          ok = run(st, text, n->body, p - n->width, depth, false);
        steps = st->steps;
        bt = st->bt;
        cap = st->btcap;
        if (st->aborted) goto abort;
        const int64_t* saved = st->save + mark;
        if (ok && !n->negative) {
          // The captures of a matched assertion stay, but a later failure
          // of this path must take them back like any other capture.
          for (int32_t k = 0; k < st->nslots; k++)
            if (slots[k] != saved[k]) PUSH(BT_SLOT, depth, nullptr, 0, k, st->save[mark + k]);
        } else {
          memcpy(slots, saved, static_cast<size_t>(st->nslots) * sizeof(int64_t));
        }
        st->savetop = mark;
        if (ok == n->negative) goto fail;
        n = n->next;
        continue;
      }
      case RN_LOOKEND: goto success;
      default: goto fail;
    }
  }

rep_try : {
  const int32_t id = r->id;
  const int32_t c = rcount[id];
  if (c >= r->min) {
    if (!r->lazy) {
      if (r->max < 0 || c < r->max) {
        PUSH(BT_REPG, depth, r, p, c, rstart[id]);
        rcount[id] = c + 1;
        rstart[id] = p;
        n = r->body;
        goto call;
      }
      n = r->next;
      goto call;
    }
    PUSH(BT_REPL, depth, r, p, c, rstart[id]);
    n = r->next;
    goto call;
  }
  PUSH(BT_CNT, depth, r, 0, c, rstart[id]);
  rcount[id] = c + 1;
  rstart[id] = p;
  n = r->body;
  goto call;
}

fail:
  while (top > base) {
    const ReBt b = bt[--top];
    depth = b.depth;
    switch (b.kind) {
      case BT_SLOT: slots[b.a] = b.b; continue;
      case BT_CNT:
        rcount[b.node->id] = static_cast<int32_t>(b.a);
        rstart[b.node->id] = b.b;
        continue;
      case BT_ALT: {
        int32_t i = static_cast<int32_t>(b.a);
        if (i + 1 < b.node->nbranches) {
          bt[top++].a = i + 1;
        }
        n = b.node->branches[i];
        p = b.p;
        goto call;
      }
      case BT_GREEDY: {
        const ReNode* rr = b.node;
        int64_t k = b.a - 1;
        steps++;
        // A literal that every continuation must match first: skip the
        // counts where it cannot, drawing the steps those attempts would
        // have drawn (the nodes up to the literal, and the retry).
        if (const ReNode* lit = rr->lit) {
          const uint64_t per = rr->lit_cost + 1;
          while (k > rr->min && (b.p + k >= len || text[b.p + k] != lit->ch)) {
            k--;
            steps += per;
          }
          if (steps > RE_MAX_STEPS) goto abort;
        }
        if (k > rr->min) {
          bt[top++].a = k;
        }
        p = b.p + k;
        n = rr->next;
        goto call;
      }
      case BT_LAZY: {
        const ReNode* rr = b.node;
        int64_t j = b.a;
        if ((rr->max < 0 || j < rr->max) && one(st, text, rr->body, b.p + j)) {
          j++;
          steps++;
          bt[top++].a = j;
          p = b.p + j;
          n = rr->next;
          goto call;
        }
        continue;
      }
      case BT_REPG:
        rcount[b.node->id] = static_cast<int32_t>(b.a);
        rstart[b.node->id] = b.b;
        n = b.node->next;
        p = b.p;
        goto call;
      case BT_REPL: {
        const ReNode* rr = b.node;
        int32_t c = static_cast<int32_t>(b.a);
        if (rr->max >= 0 && c >= rr->max) continue;
        PUSH(BT_CNT, depth, rr, 0, c, b.b);
        rcount[rr->id] = c + 1;
        rstart[rr->id] = b.p;
        n = rr->body;
        p = b.p;
        goto call;
      }
    }
  }
  st->steps = steps;
  st->bttop = base;
  return 0;

success:
  st->steps = steps;
  st->bttop = base;
  return 1;

abort:
  st->steps = steps;
  st->aborted = 1;
  st->bttop = base;
  return 0;
#undef PUSH
}

// The first test every path from the entry makes, when there is one: the
// nodes visited before it (empty nodes and group openings) and a single-
// character node or a simple repeat with a minimum. A start position whose
// character fails it fails after exactly `cost` steps.
struct Lead {
  const ReNode* test;  // single-character node, or null
  uint64_t cost;
};

Lead find_lead(const ReProg* prog) {
  uint64_t cost = 0;
  const ReNode* n = prog->nodes[0];
  while (n && (n->kind == RN_EMPTY || n->kind == RN_OPEN) && cost < 64) {
    cost++;
    n = n->next;
  }
  if (!n) return Lead{nullptr, 0};
  if (n->kind == RN_CHAR || n->kind == RN_ANY || n->kind == RN_CLASS) return Lead{n, cost + 1};
  if (n->kind == RN_REPEAT && n->simple && n->min > 0) return Lead{n->body, cost + 1};
  return Lead{nullptr, 0};
}

template <typename T>
int search_loop(ReState* st, const T* text, int64_t start, bool anchored) {
  const ReNode* entry = st->prog->nodes[0];
  const int64_t len = st->len;
  for (int64_t p = start; p <= len; p++) {
    if (st->lead && !anchored) {
      // Skip the positions the first test rejects, with their steps.
      const ReNode* t = st->lead;
      int64_t q = p;
      if (t->kind == RN_CHAR && !(st->flags & RE_IGNORECASE)) {
        if (sizeof(T) == 1 && t->ch < 128) {
          const void* hit = memchr(text + q, static_cast<int>(t->ch), static_cast<size_t>(len - q));
          q = hit ? static_cast<const T*>(hit) - text : len;
        } else {
          while (q < len && text[q] != t->ch) q++;
        }
      } else {
        while (q < len && !one(st, text, t, q)) q++;
      }
      // The position at len fails the test too, but it is tried normally.
      st->steps += static_cast<uint64_t>(q - p) * st->lead_cost;
      if (st->steps > RE_MAX_STEPS) {
        st->aborted = 1;
        return 0;
      }
      p = q;
    }
    for (int32_t i = 0; i < st->nslots; i++) st->slots[i] = -1;
    st->depth = 0;
    if (run(st, text, entry, p, 0, true)) {
      st->slots[0] = p;
      st->slots[1] = static_cast<int64_t>(st->end);
      return 1;
    }
    if (st->aborted || anchored) return 0;
  }
  return 0;
}

}  // namespace

int search_begin(Vm* vm, ReState* st, PyObj* pattern, PyObj* subject) {
  memset(st, 0, sizeof *st);
  const ReProg* prog = re_prog(pattern);
  if (!prog) {
    py_raise(vm, exc_TypeError, "expected a compiled pattern");
    return -1;
  }
  if (!is_str(subject)) {
    py_raise(vm, exc_TypeError, "expected string, got '%s'", py_typename(subject));
    return -1;
  }
  PyStr* s = AS_STR(subject);
  st->prog = prog;
  st->subject = subject;
  st->pattern = pattern;
  st->flags = prog->flags;
  st->len = static_cast<int64_t>(s->ncp);
  bool ascii = s->len == s->ncp;
  for (uint64_t i = 0; ascii && i < s->len; i++)
    if (static_cast<unsigned char>(s->data[i]) >= 0x80) ascii = false;
  if (ascii) {
    st->btext = reinterpret_cast<const uint8_t*>(s->data);
  } else {
    uint32_t* text = static_cast<uint32_t*>(py_xmalloc((s->ncp + 1) * sizeof(uint32_t)));
    st->boff = static_cast<uint64_t*>(py_xmalloc((s->ncp + 1) * sizeof(uint64_t)));
    re_decode(s->data, s->len, s->ncp, text, st->boff);
    st->text = text;
  }
  st->nslots = 2 * (prog->ngroups + 1);
  st->slots = static_cast<int64_t*>(py_xmalloc(static_cast<size_t>(st->nslots) * sizeof(int64_t)));
  for (int32_t i = 0; i < st->nslots; i++) st->slots[i] = -1;
  st->rcount =
      static_cast<int32_t*>(py_xcalloc(static_cast<size_t>(prog->nrepeats) + 1, sizeof(int32_t)));
  st->rstart = static_cast<int64_t*>(
      py_xmalloc((static_cast<size_t>(prog->nrepeats) + 1) * sizeof(int64_t)));
  for (int32_t i = 0; i <= prog->nrepeats; i++) st->rstart[i] = -1;
  Lead lead = find_lead(prog);
  st->lead = lead.test;
  st->lead_cost = lead.cost;
  return 0;
}

int search_from(Vm* vm, ReState* st, int64_t start, int anchored, int full) {
  if (start > st->len) return 0;
  // The step budget belongs to one search: all its start positions share
  // it, and findall, sub and split give each of their searches a new one.
  st->steps = 0;
  st->aborted = 0;
  st->full = full;
  int ok = st->btext ? search_loop(st, st->btext, start, anchored)
                     : search_loop(st, st->text, start, anchored);
  if (st->aborted) {
    py_raise(vm, re_error_class(vm, exc_RuntimeError),
             "regular expression is too complex for this input");
    return -1;
  }
  return ok;
}

void search_end(ReState* st) {
  free(const_cast<uint32_t*>(st->text));
  free(st->boff);
  free(st->slots);
  free(st->rcount);
  free(st->rstart);
  free(st->bt);
  free(st->save);
  st->text = nullptr;
  st->boff = nullptr;
  st->slots = nullptr;
  st->rcount = nullptr;
  st->rstart = nullptr;
  st->bt = nullptr;
  st->save = nullptr;
}

uint64_t re_byte_off(const ReState* st, int64_t cp) {
  return st->boff ? st->boff[cp] : static_cast<uint64_t>(cp);
}
