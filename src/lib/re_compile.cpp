// Regular expressions: the pattern compiler. A pattern's code points are
// parsed by recursive descent into a graph of ReNodes (next chains, join
// nodes after alternations, RN_LOOP after non-simple repeat bodies,
// RN_LOOKEND after assertion bodies), owned by the ReProg that a Pattern
// carries; compiled Patterns are cached in the module's _cache.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "lib/re.h"

// Turns a pattern string into a graph of ReNodes and wraps it in a Pattern instance. pattern_of is
// the way in: it hands back a ready or cached Pattern, or has re_compile decode the text and run
// parse_alt, parse_seq and parse_group, which call one another and return chains of nodes. A
// syntax error is kept in the Parser, so callers test failed() before they use a result. finish
// runs last, when inline flags can no longer change. Group names sit in file-level variables
// shared by all compiles, so two compiles must not overlap.
const NativeType nt_pattern = {"Pattern", re_mark, re_free};
PyObj* cls_pattern = nullptr;

namespace {

// Bounds the recursion of parse_group, and with it the native stack a pattern can use.
constexpr int kMaxNesting = 100;
constexpr int32_t kMaxBound = 65535;
constexpr size_t kMaxName = 63;
constexpr size_t kCacheMax = 512;

// Group names seen by the compile in progress, in order of appearance.
struct GName {
  char name[kMaxName + 1];
  size_t len;  // names may hold a NUL character
  int32_t num;
};
// The buffer is kept and reused from one compile to the next; only ngnames goes back to zero.
GName* gnames = nullptr;
size_t ngnames = 0, capgnames = 0;

// len must not exceed kMaxName, which read_name ensures. A repeated name is added again rather
// than merged, so the order of appearance is kept.
void re_note_name(const char* name, size_t len, int32_t num) {
  if (ngnames == capgnames) {
    capgnames = capgnames ? capgnames * 2 : 8;
    gnames = static_cast<GName*>(py_xrealloc(gnames, capgnames * sizeof(GName)));
  }
  memcpy(gnames[ngnames].name, name, len);
  gnames[ngnames].name[len] = 0;
  gnames[ngnames].len = len;
  gnames[ngnames].num = num;
  ngnames++;
}

// The search runs from the front, so a name used twice gives the number of its first group. -1
// means the name is unknown.
int32_t re_find_name(const char* name, size_t len) {
  for (size_t i = 0; i < ngnames; i++)
    if (gnames[i].len == len && memcmp(gnames[i].name, name, len) == 0) return gnames[i].num;
  return -1;
}

// State of one parse. An empty err means no error so far, and depth counts the groups that are
// open at pos, not all groups seen.
struct Parser {
  const uint32_t* pat;
  size_t n;
  size_t pos;
  ReProg* prog;
  char err[128];
  int depth;
};

// A piece of the graph under construction: first is where matching enters, last is the node whose
// next is still to be linked. Both are null for an empty sequence.
struct Frag {
  ReNode* first;
  ReNode* last;
};

// What an escape stands for.
enum EscKind { ESC_CP, ESC_CAT, ESC_ANCHOR, ESC_BACKREF, ESC_ERROR };
struct Esc {
  EscKind kind;
  uint32_t cp;    // ESC_CP
  uint8_t cat;    // ESC_CAT
  int32_t node;   // ESC_ANCHOR: node kind
  int32_t group;  // ESC_BACKREF
};

__attribute__((format(printf, 2, 3))) Frag fail(Parser* ps, const char* fmt, ...) {
  // Only the first message is kept, since later ones would merely follow from it. The Frag
  // returned looks just like an empty sequence, so failure can be told only through failed().
  if (!ps->err[0]) {
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(ps->err, sizeof ps->err, fmt, ap);
    va_end(ap);
  }
  return Frag{nullptr, nullptr};
}

bool failed(const Parser* ps) { return ps->err[0] != 0; }

}  // namespace

// Each node is entered in prog->nodes as soon as it is made, so re_free also reaches nodes that a
// failed parse never linked. The array may move when it grows, but the nodes themselves do not, so
// pointers to them stay valid.
static ReNode* rn(ReProg* prog, int32_t kind) {
  if (prog->nnodes == prog->capnodes) {
    prog->capnodes = prog->capnodes ? prog->capnodes * 2 : 32;
    prog->nodes = static_cast<ReNode**>(py_xrealloc(prog->nodes, prog->capnodes * sizeof(ReNode*)));
  }
  ReNode* node = static_cast<ReNode*>(py_xcalloc(1, sizeof(ReNode)));
  node->kind = kind;
  node->max = -1;
  prog->nodes[prog->nnodes++] = node;
  return node;
}

void re_free(void* p) {
  ReProg* prog = static_cast<ReProg*>(p);
  if (!prog) return;
  // Walks the node array, not the links: next, body, repeat and lit point at nodes that the array
  // already owns, and following them would free nodes twice.
  for (size_t i = 0; i < prog->nnodes; i++) {
    free(prog->nodes[i]->ranges);
    free(prog->nodes[i]->branches);
    free(prog->nodes[i]);
  }
  free(prog->nodes);
  free(prog->text);
  free(prog);
}

void re_mark(Vm* vm, void* p) {
  // groupindex is an interpreter object held only by pointer here, so it is marked for the
  // collector and not released by re_free.
  if (p) py_mark(vm, static_cast<ReProg*>(p)->groupindex);
}

// Width of a look-behind body: the sum of its single-character nodes, or -1
// when anything of variable width is in the chain.
static int32_t frag_width(const ReNode* start, const ReNode* end) {
  int32_t w = 0;
  for (const ReNode* n = start; n && n != end; n = n->next) {
    switch (n->kind) {
      case RN_CHAR:
      case RN_ANY:
      case RN_CLASS: w++; break;
      case RN_REPEAT:
      case RN_ALT:
      case RN_BACKREF:
      // Alternations and repeats are refused even when their width is fixed: (?<=a|b) and
      // (?<=a{2}) both give -1.
      case RN_LOOP: return -1;
      default: break;  // anchors, group marks, assertions, empty nodes
    }
  }
  return w;
}

namespace {

// Setting bit 32 maps upper-case letters to lower case, so one range test covers both.
bool is_hex(uint32_t c) { return (c >= '0' && c <= '9') || ((c | 32) >= 'a' && (c | 32) <= 'f'); }
// c must have passed is_hex. For 'B' this is 98 - 97 + 10 = 11.
uint32_t hex_val(uint32_t c) { return c <= '9' ? c - '0' : (c | 32) - 'a' + 10; }
bool is_ascii_letter(uint32_t c) { return (c | 32) >= 'a' && (c | 32) <= 'z'; }

Frag single(ReProg* prog, int32_t kind) {
  ReNode* n = rn(prog, kind);
  return Frag{n, n};
}

// Only seq may be empty. An empty a would leave last null and break the next append, so callers
// test for it or supply an RN_EMPTY node.
Frag append(Frag seq, Frag a) {
  if (!seq.first) return a;
  seq.last->next = a.first;
  seq.last = a.last;
  return seq;
}

// The capacity lives with the caller, because the node stores only the number of ranges in use.
void add_range(ReNode* n, size_t* cap, uint32_t lo, uint32_t hi) {
  if (static_cast<size_t>(n->nranges) == *cap) {
    *cap = *cap ? *cap * 2 : 4;
    n->ranges = static_cast<ReRange*>(py_xrealloc(n->ranges, *cap * sizeof(ReRange)));
  }
  n->ranges[n->nranges++] = ReRange{lo, hi};
}

bool put(Esc* out, const Esc& e) {
  *out = e;
  return e.kind != ESC_ERROR;
}

// After fail() has said why.
bool put_error(Esc* out, Esc e) {
  e.kind = ESC_ERROR;
  return put(out, e);
}

bool put_cat(Esc* out, Esc e, uint8_t cat) {
  e.kind = ESC_CAT;
  e.cat = cat;
  return put(out, e);
}

// After a backslash (ps->pos at the escaped character); false with an error.
bool parse_escape(Parser* ps, Esc* out, bool in_class) {
  Esc e{ESC_ERROR, 0, 0, 0, 0};
  if (ps->pos >= ps->n) {
    fail(ps, "bad escape (end of pattern)");
    return put(out, e);
  }
  uint32_t c = ps->pat[ps->pos++];
  e.kind = ESC_CP;
  switch (c) {
    case '0': {
      // At most two more octal digits are taken: \012 goes through 1 to 1 * 8 + 2 = 10, a newline.
      uint32_t v = 0;
      for (int i = 0;
           i < 2 && ps->pos < ps->n && ps->pat[ps->pos] >= '0' && ps->pat[ps->pos] <= '7'; i++)
        v = v * 8 + (ps->pat[ps->pos++] - '0');
      e.cp = v;
      return put(out, e);
    }
    case 'a': e.cp = 7; return put(out, e);
    case 'f': e.cp = 12; return put(out, e);
    case 'n': e.cp = 10; return put(out, e);
    case 'r': e.cp = 13; return put(out, e);
    case 't': e.cp = 9; return put(out, e);
    case 'v': e.cp = 11; return put(out, e);
    case 'x':
    case 'u':
    case 'U': {
      int k = c == 'x' ? 2 : c == 'u' ? 4 : 8;
      // Eight hex digits need 32 bits, so the 64-bit sum cannot wrap before the check against the
      // end of Unicode below.
      uint64_t v = 0;
      for (int i = 0; i < k; i++) {
        if (ps->pos >= ps->n || !is_hex(ps->pat[ps->pos])) {
          fail(ps, "incomplete escape \\%c", static_cast<char>(c));
          return put_error(out, e);
        }
        v = v * 16 + hex_val(ps->pat[ps->pos++]);
      }
      if (v >= 0x110000) {
        fail(ps, "bad escape");
        return put_error(out, e);
      }
      e.cp = static_cast<uint32_t>(v);
      return put(out, e);
    }
    case 'd': return put_cat(out, e, RC_DIGIT);
    case 'D': return put_cat(out, e, RC_NDIGIT);
    case 'w': return put_cat(out, e, RC_WORD);
    case 'W': return put_cat(out, e, RC_NWORD);
    case 's': return put_cat(out, e, RC_SPACE);
    case 'S': return put_cat(out, e, RC_NSPACE);
    case 'b':
      // Inside a class \b is the backspace character, because a word boundary consumes nothing and
      // cannot be a member.
      if (in_class) {
        e.cp = 8;
        return put(out, e);
      }
      e.kind = ESC_ANCHOR;
      e.node = RN_WORDB;
      return put(out, e);
    case 'A':
    case 'B':
    case 'Z':
      if (in_class) {
        fail(ps, "bad escape \\%c", static_cast<char>(c));
        return put_error(out, e);
      }
      e.kind = ESC_ANCHOR;
      e.node = c == 'A' ? RN_BEGIN : c == 'B' ? RN_NWORDB : RN_END;
      return put(out, e);
    default: break;
  }
  if (c >= '1' && c <= '9') {
    // In a class the digit stands for itself, so [\1] matches "1".
    if (in_class) {
      e.cp = c;
      return put(out, e);
    }
    int32_t num = static_cast<int32_t>(c - '0');
    // A reference has at most two digits: \123 means group 12 followed by a literal 3.
    if (ps->pos < ps->n && ps->pat[ps->pos] >= '0' && ps->pat[ps->pos] <= '9')
      num = num * 10 + static_cast<int32_t>(ps->pat[ps->pos++] - '0');
    e.kind = ESC_BACKREF;
    e.group = num;
    return put(out, e);
  }
  // A letter that got this far has no meaning as an escape and is refused. Other characters, such
  // as the dot in \., stand for themselves.
  if (is_ascii_letter(c)) {
    fail(ps, "bad escape \\%c", static_cast<char>(c));
    return put_error(out, e);
  }
  e.cp = c;
  return put(out, e);
}

// After '['.
Frag parse_class(Parser* ps) {
  // pos is still at the bracket on entry, so it is stepped over here.
  ps->pos++;
  ReNode* node = rn(ps->prog, RN_CLASS);
  size_t cap = 0;
  if (ps->pos < ps->n && ps->pat[ps->pos] == '^') {
    node->negated = 1;
    ps->pos++;
  }
  bool first = true;
  for (;;) {
    if (ps->pos >= ps->n) return fail(ps, "unterminated character set");
    uint32_t c = ps->pat[ps->pos];
    // A bracket in first place is a literal, also after ^: []a] holds "]" and "a".
    if (c == ']' && !first) {
      ps->pos++;
      break;
    }
    first = false;
    uint32_t lo;
    if (c == '\\') {
      ps->pos++;
      Esc e;
      parse_escape(ps, &e, true);
      if (failed(ps)) return Frag{};
      if (e.kind == ESC_CAT) {
        node->cats |= e.cat;
        // A category never starts a range. In [\w-z] the next round takes the hyphen as an
        // ordinary character, and then z.
        continue;
      }
      lo = e.cp;
    } else {
      lo = c;
      ps->pos++;
    }
    uint32_t hi = lo;
    // A hyphen makes a range only when something other than the closing bracket follows, so [a-]
    // holds "a" and "-".
    if (ps->pos + 1 < ps->n && ps->pat[ps->pos] == '-' && ps->pat[ps->pos + 1] != ']') {
      ps->pos++;
      uint32_t d = ps->pat[ps->pos];
      if (d == '\\') {
        ps->pos++;
        Esc e;
        parse_escape(ps, &e, true);
        // An escape that names no single character cannot end a range.
        if (failed(ps) || e.kind != ESC_CP) {
          // fail keeps an earlier message, so the one from the escape is cleared to let the range
          // message through.
          ps->err[0] = 0;
          return fail(ps, "bad character range");
        }
        hi = e.cp;
      } else {
        hi = d;
        ps->pos++;
      }
      if (hi < lo) return fail(ps, "bad character range");
    }
    add_range(node, &cap, lo, hi);
  }
  return Frag{node, node};
}

Frag parse_alt(Parser* ps);

// Reads a group name up to the terminator into out and its length into
// *outlen; false with an error set.
bool read_name(Parser* ps, uint32_t term, const char* missing, char* out, size_t* outlen) {
  size_t len = 0;
  bool bad = false;
  for (;;) {
    if (ps->pos >= ps->n) {
      fail(ps, "%s", missing);
      return false;
    }
    uint32_t c = ps->pat[ps->pos++];
    if (c == term) break;
    // The limit keeps one byte of out free for the terminating NUL.
    if (len == kMaxName) {
      fail(ps, "%s", missing);
      return false;
    }
    // A non-ASCII character is only noted here and reading goes on, so a missing terminator is
    // reported ahead of a bad name. The masked byte stored below is not used, since such a name is
    // rejected.
    if (c >= 128) bad = true;
    out[len++] = static_cast<char>(c & 0x7F);
  }
  out[len] = 0;
  *outlen = len;
  if (bad || len == 0) {
    fail(ps, "bad group name");
    return false;
  }
  return true;
}

// The body of a group up to its ')'.
Frag group_body(Parser* ps) {
  Frag b = parse_alt(ps);
  if (failed(ps)) return Frag{};
  // parse_alt stops at a closing parenthesis or at the end of the pattern, so anything but ")"
  // here means that the group was never closed.
  if (ps->pos >= ps->n || ps->pat[ps->pos] != ')')
    return fail(ps, "missing ), unterminated subpattern");
  ps->pos++;
  return b;
}

// num is taken by the caller before the body is parsed, so groups count by their opening
// parenthesis: in ((a)b) the outer group is 1 and the inner one 2.
Frag capture(Parser* ps, int32_t num) {
  ReNode* open = rn(ps->prog, RN_OPEN);
  open->group = num;
  Frag b = group_body(ps);
  if (failed(ps)) return Frag{};
  ReNode* close = rn(ps->prog, RN_CLOSE);
  close->group = num;
  Frag f{open, open};
  // An empty group such as () links its open mark straight to its close mark.
  if (b.first) f = append(f, b);
  return append(f, Frag{close, close});
}

Frag look(Parser* ps, bool behind, bool negative) {
  ReNode* node = rn(ps->prog, RN_LOOK);
  node->behind = behind;
  node->negative = negative;
  Frag b = group_body(ps);
  if (failed(ps)) return Frag{};
  ReNode* end = rn(ps->prog, RN_LOOKEND);
  // The body hangs off the assertion node and ends in its own RN_LOOKEND. It is not part of the
  // surrounding chain, so only the assertion node is returned for linking.
  if (b.first) {
    b.last->next = end;
    node->body = b.first;
  } else {
    node->body = end;
  }
  if (behind) {
    // The width is measured after end has been linked, because frag_width walks from the body up
    // to that node.
    node->width = frag_width(node->body, end);
    if (node->width < 0) return fail(ps, "look-behind requires fixed-width pattern");
  }
  return Frag{node, node};
}

// Zero means that the character is no flag; parse_group relies on this both to recognise a flag
// group and to find the end of its letters.
int32_t flag_letter(uint32_t c) {
  switch (c) {
    case 'a': return RE_ASCII;
    case 'i': return RE_IGNORECASE;
    case 'm': return RE_MULTILINE;
    case 's': return RE_DOTALL;
    case 'u': return RE_UNICODE;
    case 'x': return RE_VERBOSE;
    default: return 0;
  }
}

Frag noncapture(Parser* ps) {
  Frag b = group_body(ps);
  if (failed(ps)) return Frag{};
  // An empty group still yields a node, so that append and make_repeat have something to link.
  return b.first ? b : single(ps->prog, RN_EMPTY);
}

// After '(' (ps->pos at it).
Frag parse_group(Parser* ps) {
  // depth is lowered only on success. After an error the whole parse is abandoned, so the count no
  // longer matters.
  if (++ps->depth > kMaxNesting) return fail(ps, "pattern nested too deeply");
  ps->pos++;
  Frag f;
  if (ps->pos < ps->n && ps->pat[ps->pos] == '?') {
    ps->pos++;
    if (ps->pos >= ps->n) return fail(ps, "missing )");
    uint32_t c = ps->pat[ps->pos++];
    if (c == 'P') {
      if (ps->pos >= ps->n) return fail(ps, "missing )");
      uint32_t d = ps->pat[ps->pos++];
      char name[kMaxName + 1];
      size_t namelen = 0;
      if (d == '<') {
        if (!read_name(ps, '>', "missing >", name, &namelen)) return Frag{};
        int32_t num = ++ps->prog->ngroups;
        // The name is noted before the body is parsed, so (?P=name) is already known inside the
        // group itself.
        re_note_name(name, namelen, num);
        f = capture(ps, num);
      } else if (d == '=') {
        // A terminated name that no group could carry (too long, empty,
        // non-ASCII) is simply unknown.
        size_t from = ps->pos;
        while (ps->pos < ps->n && ps->pat[ps->pos] != ')') ps->pos++;
        if (ps->pos >= ps->n) return fail(ps, "missing )");
        size_t len = ps->pos - from;
        // The scan above only measured the name; going back lets read_name read it and consume the
        // ")".
        ps->pos = from;
        if (len == 0 || len > kMaxName || !read_name(ps, ')', "missing )", name, &namelen)) {
          // Drops the message of read_name, which fail would otherwise keep in place of this one.
          ps->err[0] = 0;
          return fail(ps, "unknown group name");
        }
        int32_t num = re_find_name(name, namelen);
        if (num < 0) return fail(ps, "unknown group name");
        f = single(ps->prog, RN_BACKREF);
        f.first->group = num;
      } else {
        return fail(ps, "unknown extension");
      }
    } else if (c == ':') {
      f = noncapture(ps);
    } else if (c == '=' || c == '!') {
      f = look(ps, false, c == '!');
    } else if (c == '<') {
      if (ps->pos >= ps->n) return fail(ps, "missing )");
      uint32_t d = ps->pat[ps->pos++];
      if (d != '=' && d != '!') return fail(ps, "unknown extension");
      f = look(ps, true, d == '!');
    } else if (c == '#') {
      while (ps->pos < ps->n && ps->pat[ps->pos] != ')') ps->pos++;
      if (ps->pos >= ps->n) return fail(ps, "missing )");
      ps->pos++;
      // A comment matches nothing but returns a node, since parse_seq needs a non-empty piece.
      f = single(ps->prog, RN_EMPTY);
    } else if (flag_letter(c)) {
      int32_t fl = flag_letter(c);
      for (;;) {
        if (ps->pos >= ps->n) return fail(ps, "missing )");
        uint32_t d = ps->pat[ps->pos];
        if (!flag_letter(d)) break;
        fl |= flag_letter(d);
        ps->pos++;
      }
      uint32_t d = ps->pat[ps->pos++];
      // The flags join those of the whole program. Verbose mode acts on the text from here on,
      // because parse_seq tests it before each item, while the flags used by finish apply to nodes
      // made earlier as well.
      ps->prog->flags |= fl;
      if (d == ')') {
        f = single(ps->prog, RN_EMPTY);
      } else if (d == ':') {
        f = noncapture(ps);
      } else {
        return fail(ps, "unknown extension");
      }
    } else {
      return fail(ps, "unknown extension");
    }
  } else {
    f = capture(ps, ++ps->prog->ngroups);
  }
  ps->depth--;
  return f;
}

void skip_verbose(Parser* ps) {
  while (ps->pos < ps->n) {
    uint32_t c = ps->pat[ps->pos];
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      ps->pos++;
    } else if (c == '#') {
      while (ps->pos < ps->n && ps->pat[ps->pos] != '\n') ps->pos++;
    } else {
      break;
    }
  }
}

// A {m,n} quantifier at ps->pos: true and the bounds when it is one (with
// an error set for a bad interval); false when the brace is a literal.
bool parse_brace(Parser* ps, int32_t* mn, int32_t* mx) {
  // The interval is read with a separate position. ps->pos moves only once the form is complete,
  // so a brace that is no quantifier can be read again as a literal.
  size_t q = ps->pos + 1;
  auto number = [&](int64_t* v) {
    bool any = false;
    *v = 0;
    while (q < ps->n && ps->pat[q] >= '0' && ps->pat[q] <= '9') {
      // Digits stop being added once the value passes 65535, so it never exceeds 655359 and cannot
      // overflow. It is still large enough to be rejected below.
      if (*v <= kMaxBound) *v = *v * 10 + (ps->pat[q] - '0');
      q++;
      any = true;
    }
    return any;
  };
  int64_t lo = 0, hi = 0;
  bool have_lo = number(&lo);
  bool comma = false, have_hi = false;
  if (q < ps->n && ps->pat[q] == ',') {
    comma = true;
    q++;
    have_hi = number(&hi);
  }
  // One bound may be absent if there is a comma: {,5} means 0 to 5 and {,} means 0 or more, while
  // {} is literal text.
  if (q >= ps->n || ps->pat[q] != '}' || (!have_lo && !comma)) return false;
  ps->pos = q + 1;
  if (!have_lo) lo = 0;
  // {3} sets both bounds to 3; {3,} leaves the upper one at -1, which the check below accepts as
  // unbounded.
  if (!comma)
    hi = lo;
  else if (!have_hi)
    hi = -1;
  if (lo > kMaxBound || hi > kMaxBound || (hi >= 0 && hi < lo)) {
    fail(ps, "bad repeat interval");
    return true;
  }
  *mn = static_cast<int32_t>(lo);
  *mx = static_cast<int32_t>(hi);
  return true;
}

Frag make_repeat(ReProg* prog, Frag a, int32_t mn, int32_t mx, bool lazy) {
  ReNode* r = rn(prog, RN_REPEAT);
  r->min = mn;
  r->max = mx;
  r->lazy = lazy;
  // Ids run from 0 without gaps, so nrepeats is also the number of ids given out.
  r->id = prog->nrepeats++;
  r->body = a.first;
  // A body of one single-character node, as in a+, is marked simple and needs no loop node. Any
  // other body, as in (a)+, ends in an RN_LOOP that points back to this repeat.
  if (a.first == a.last &&
      (a.first->kind == RN_CHAR || a.first->kind == RN_ANY || a.first->kind == RN_CLASS)) {
    r->simple = 1;
    a.first->next = nullptr;
  } else {
    ReNode* loop = rn(prog, RN_LOOP);
    loop->repeat = r;
    a.last->next = loop;
  }
  return Frag{r, r};
}

Frag parse_seq(Parser* ps) {
  Frag seq{nullptr, nullptr};
  for (;;) {
    if (ps->prog->flags & RE_VERBOSE) skip_verbose(ps);
    if (ps->pos >= ps->n) break;
    uint32_t c = ps->pat[ps->pos];
    // The terminator is left unread, because the callers decide by it: parse_alt looks for "|" and
    // group_body for ")".
    if (c == ')' || c == '|') break;
    if (c == '*' || c == '+' || c == '?')
      return fail(ps, "nothing to repeat at position %zu", ps->pos);
    Frag a;
    bool anchor = false;  // ^ $ \b take no quantifier
    switch (c) {
      case '^':
        a = single(ps->prog, RN_BOL);
        anchor = true;
        ps->pos++;
        break;
      case '$':
        a = single(ps->prog, RN_EOL);
        anchor = true;
        ps->pos++;
        break;
      case '.':
        a = single(ps->prog, RN_ANY);
        ps->pos++;
        break;
      case '[': a = parse_class(ps); break;
      case '(': a = parse_group(ps); break;
      case '\\': {
        ps->pos++;
        Esc e;
        parse_escape(ps, &e, false);
        if (failed(ps)) return Frag{};
        if (e.kind == ESC_CP) {
          a = single(ps->prog, RN_CHAR);
          a.first->ch = e.cp;
        } else if (e.kind == ESC_CAT) {
          a = single(ps->prog, RN_CLASS);
          a.first->cats = e.cat;
        } else if (e.kind == ESC_ANCHOR) {
          a = single(ps->prog, e.node);
          anchor = e.node == RN_WORDB;
        } else {
          // A group counts from its opening parenthesis, so (a)\1 is accepted, while \1(a) fails
          // because ngroups is still 0.
          if (e.group > ps->prog->ngroups) return fail(ps, "invalid group reference %d", e.group);
          a = single(ps->prog, RN_BACKREF);
          a.first->group = e.group;
        }
        break;
      }
      default:
        a = single(ps->prog, RN_CHAR);
        a.first->ch = c;
        ps->pos++;
        break;
    }
    // Covers the class and group cases, which leave the switch without a test of their own.
    if (failed(ps)) return Frag{};
    // Quantifiers can be stacked: a{2}{3} wraps the first repeat in a second one.
    for (;;) {
      if (ps->prog->flags & RE_VERBOSE) skip_verbose(ps);
      if (ps->pos >= ps->n) break;
      uint32_t q = ps->pat[ps->pos];
      int32_t mn = 0, mx = -1;
      if (q == '*') {
        mn = 0, mx = -1;
        ps->pos++;
      } else if (q == '+') {
        mn = 1, mx = -1;
        ps->pos++;
      } else if (q == '?') {
        mn = 0, mx = 1;
        ps->pos++;
      } else if (q == '{') {
        // Leaving the loop hands a literal brace to the next round of the outer loop, which makes
        // an RN_CHAR of it.
        if (!parse_brace(ps, &mn, &mx)) break;
        // parse_brace also returns true for a bad interval, so the error needs a test of its own.
        if (failed(ps)) return Frag{};
      } else {
        break;
      }
      if (anchor) return fail(ps, "nothing to repeat");
      bool lazy = false;
      if (ps->pos < ps->n && ps->pat[ps->pos] == '?') {
        lazy = true;
        ps->pos++;
      } else if (ps->pos < ps->n && ps->pat[ps->pos] == '+') {
        return fail(ps, "possessive quantifiers are not supported");
      }
      a = make_repeat(ps->prog, a, mn, mx, lazy);
    }
    seq = append(seq, a);
  }
  return seq;
}

Frag parse_alt(Parser* ps) {
  Frag s = parse_seq(ps);
  if (failed(ps)) return Frag{};
  // A sequence without "|" is returned as it is, with no extra nodes.
  if (ps->pos >= ps->n || ps->pat[ps->pos] != '|') return s;
  ReNode* alt = rn(ps->prog, RN_ALT);
  // Every branch ends in this node, and it is the last node of the result. Whatever follows the
  // alternation is therefore linked once and reached from all branches.
  ReNode* join = rn(ps->prog, RN_EMPTY);
  size_t cap = 0;
  auto add_branch = [&](Frag b) {
    if (static_cast<size_t>(alt->nbranches) == cap) {
      cap = cap ? cap * 2 : 4;
      alt->branches = static_cast<ReNode**>(py_xrealloc(alt->branches, cap * sizeof(ReNode*)));
    }
    if (b.first) b.last->next = join;
    // An empty branch, like the second one in a|, goes directly to the join.
    alt->branches[alt->nbranches++] = b.first ? b.first : join;
  };
  add_branch(s);
  while (ps->pos < ps->n && ps->pat[ps->pos] == '|') {
    ps->pos++;
    Frag b = parse_seq(ps);
    if (failed(ps)) return Frag{};
    add_branch(b);
  }
  return Frag{alt, join};
}

// Folded literals and ASCII answers of classes, once the flags are final.
void finish(ReProg* prog) {
  // Going through the flat array reaches nodes in group, assertion and repeat bodies without
  // following the graph.
  for (size_t i = 0; i < prog->nnodes; i++) {
    ReNode* n = prog->nodes[i];
    if (n->kind == RN_CHAR) {
      n->fold = (prog->flags & RE_IGNORECASE) ? uc_lower(n->ch) : n->ch;
    } else if (n->kind == RN_CLASS) {
      // One bit for each code: "a" is 97, so it uses word 3, bit 1. The bits start at zero because
      // nodes are allocated zeroed.
      for (uint32_t c = 0; c < 128; c++)
        if (re_class_test(n, c, prog->flags)) n->ascii[c >> 5] |= 1u << (c & 31);
    } else if (n->kind == RN_REPEAT && n->simple && !n->lazy && !(prog->flags & RE_IGNORECASE)) {
      // The count starts at 1 for the literal itself. In a*(b) the walk passes one group mark and
      // reaches b with a cost of 2. It gives up once the cost is 16, and any other kind of node
      // ends it without a literal.
      uint32_t cost = 1;
      const ReNode* m = n->next;
      while (m && cost < 16 && (m->kind == RN_EMPTY || m->kind == RN_OPEN || m->kind == RN_CLOSE)) {
        m = m->next;
        cost++;
      }
      if (m && m->kind == RN_CHAR) {
        n->lit = m;
        n->lit_cost = cost;
      }
    }
  }
}

}  // namespace

// Compiles the pattern text; null with the message in err on a syntax error.
static ReProg* re_compile(Vm* vm, PyObj* pattern, int32_t flags, char* err, size_t errsize) {
  PyStr* s = AS_STR(pattern);
  ReProg* prog = static_cast<ReProg*>(py_xcalloc(1, sizeof(ReProg)));
  prog->flags = flags;
  prog->text = static_cast<char*>(py_xmalloc(s->len + 1));
  memcpy(prog->text, s->data, s->len + 1);
  prog->textlen = s->len;
  // The extra element keeps the allocation above zero bytes for an empty pattern.
  uint32_t* cps = static_cast<uint32_t*>(py_xmalloc((s->ncp + 1) * sizeof(uint32_t)));
  re_decode(s->data, s->len, s->ncp, cps, nullptr);

  Parser ps{};
  ps.pat = cps;
  ps.n = s->ncp;
  ps.prog = prog;
  ngnames = 0;
  // Must be the first node made, because nodes[0] is the entry of the program. For an empty
  // pattern its next stays null.
  ReNode* entry = rn(prog, RN_EMPTY);
  Frag top = parse_alt(&ps);
  // At the top level the parse stops early only at a ")" that no group claimed.
  if (!failed(&ps) && ps.pos < ps.n) fail(&ps, "unbalanced parenthesis at position %zu", ps.pos);
  free(cps);
  if (failed(&ps)) {
    snprintf(err, errsize, "%s", ps.err);
    ngnames = 0;
    re_free(prog);
    return nullptr;
  }
  entry->next = top.first;
  finish(prog);
  prog->groupindex = py_dict(vm);
  for (size_t i = 0; i < ngnames; i++) {
    // The first group of a name is the one (?P=name) refers to.
    PyObj* key = py_strn(vm, gnames[i].name, gnames[i].len);
    // Skipping names already present keeps the dict in agreement with re_find_name, where the
    // first group wins as well.
    if (dict_get(vm, prog->groupindex, key)) continue;
    (void)dict_set(vm, prog->groupindex, key, py_int(vm, gnames[i].num));
  }
  ngnames = 0;
  return prog;
}

// The kind and the class are checked before the payload is cast, so an object of another type
// gives null instead of a wrong pointer.
ReProg* re_prog(PyObj* obj) {
  if (!obj || obj->kind != T_INSTANCE) return nullptr;
  PyObj* cls = AS_INST(obj)->cls;
  if (!cls || cls->kind != T_CLASS || AS_CLASS(cls)->native != &nt_pattern) return nullptr;
  return static_cast<ReProg*>(AS_INST(obj)->payload);
}

// Unlike re_prog this does not look at the payload, so a Pattern whose program is null still
// counts as one.
static bool is_pattern(PyObj* obj) {
  if (!obj || obj->kind != T_INSTANCE) return false;
  PyObj* cls = AS_INST(obj)->cls;
  return cls && cls->kind == T_CLASS && AS_CLASS(cls)->native == &nt_pattern;
}

PyObj* pattern_of(Vm* vm, PyObj* pattern, PyObj* flagsobj) {
  // A compiled pattern comes back unchanged and flagsobj is ignored.
  if (is_pattern(pattern)) return pattern;
  if (!is_str(pattern))
    return py_raise(vm, exc_TypeError, "first argument must be string or compiled pattern");
  int64_t fv = is_intlike(flagsobj) ? AS_INT(flagsobj)->v : 0;
  PyObj* mod = re_module(vm);
  if (!mod) return nullptr;
  PyObj* cache = dict_gets(vm, AS_MODULE(mod)->dict, "_cache");
  // The cache is an entry in the module's dict and could hold something else; in that case the
  // pattern is compiled without caching.
  if (cache && cache->kind != T_DICT) cache = nullptr;
  // The flags are part of the key, because the same text compiles to a different program under
  // other flags.
  PyObj* kv[2] = {pattern, py_int(vm, fv)};
  PyObj* key = py_tuple(vm, 2, kv);
  if (cache) {
    PyObj* hit = dict_get(vm, cache, key);
    // A null result can mean a missing key or a failed lookup; the pending exception tells them
    // apart.
    if (vm->exc) return nullptr;
    if (hit) return hit;
  }

  char err[128];
  ReProg* prog = re_compile(vm, pattern, static_cast<int32_t>(fv), err, sizeof err);
  if (!prog) return py_raise(vm, re_error_class(vm, exc_ValueError), "%s", err);
  PyObj* obj = py_inst(vm, cls_pattern);
  // From here the instance carries the program, and nt_pattern supplies the functions that mark
  // and free it.
  AS_INST(obj)->payload = prog;
  PyObj* d = AS_INST(obj)->dict;
  (void)dict_sets(vm, d, "pattern", pattern);
  (void)dict_sets(vm, d, "flags", kv[1]);
  (void)dict_sets(vm, d, "groups", py_int(vm, prog->ngroups));
  (void)dict_sets(vm, d, "groupindex", prog->groupindex);
  // Nothing is evicted: when the cache is full, a new Pattern is returned uncached and will be
  // compiled again next time.
  if (cache && AS_DICT(cache)->t.used < kCacheMax && dict_set(vm, cache, key, obj) < 0)
    return nullptr;
  return obj;
}
