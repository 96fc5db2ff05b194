// re: the module functions, the methods of Pattern and the Match object.
// Searches run in the matcher (re_match.cpp) on a ReState that lives on
// this file's native stack frames; texts handed to script code are cut
// from the subject's bytes.
#include <cstdlib>
#include <cstring>

#include "lib/lib.h"
#include "lib/re.h"

namespace {

// Connects script calls to the regex matcher and turns its results into strings, lists, tuples and
// Match objects. Module functions first obtain a pattern object from pattern_of, while Pattern
// methods receive it as argv[0]; both then run the same do_search, findall_impl, sub_impl and
// split_impl. Those call search_begin once and then search_from, which leaves character positions
// in the state's slots, and re_byte_off converts these to byte offsets before text is cut. A Match
// copies the slots into its own memory, so it stays valid after the search state is gone.
// re_module must have run before a Match is made, because it sets cls_match.
PyObj* re_mod = nullptr;
PyObj* cls_match = nullptr;

// The spans are plain integers, so groupindex is the one object the payload refers to. The null
// test covers an instance whose payload is not attached yet: make_match sets it only after py_inst
// returns.
void md_mark(Vm* vm, void* p) {
  if (p) py_mark(vm, static_cast<MatchData*>(p)->groupindex);
}
// One free is enough because make_match puts the header and both span arrays in a single block.
void md_free(void* p) { free(p); }

// Its address also serves as the type tag that match_of compares before it casts a payload.
const NativeType nt_match = {"Match", md_mark, md_free};

// An absent or non-integer argument becomes 0, which sub_impl and split_impl take as "no limit".
int64_t int_arg(PyObj* o) { return is_intlike(o) ? AS_INT(o)->v : 0; }

// Positional argument i, else the keyword, else null.
PyObj* arg_or_kw(Vm* vm, int32_t argc, PyObj** argv, int32_t i, PyObj* kwargs, const char* kw) {
  // A positional value wins over a keyword of the same name.
  if (i < argc) return argv[i];
  return kw_get(vm, kwargs, kw);
}

MatchData* match_of(PyObj* obj) {
  if (!obj || obj->kind != T_INSTANCE || !AS_INST(obj)->payload) return nullptr;
  PyObj* cls = AS_INST(obj)->cls;
  // The payload may be cast to MatchData only once the class is known to carry nt_match, since
  // instances of other native classes have payloads too.
  if (!cls || cls->kind != T_CLASS || AS_CLASS(cls)->native != &nt_match) return nullptr;
  return static_cast<MatchData*>(AS_INST(obj)->payload);
}

// Spans of a finished search, unset groups as -1, with their byte offsets.
void fill_spans(const ReState* st, int64_t* spans, uint64_t* bspans) {
  for (int32_t g = 0; 2 * g < st->nslots; g++) {
    int64_t s0 = st->slots[2 * g], s1 = st->slots[2 * g + 1];
    // A half-set, reversed or overlong pair collapses to -1 at both ends, so later code needs to
    // test only the start. For example, slots (3, -1) become (-1, -1).
    if (s0 < 0 || s1 < s0 || s1 > st->len) s0 = s1 = -1;
    spans[2 * g] = s0;
    spans[2 * g + 1] = s1;
    // Byte offsets are unsigned and read 0 for an unset group, so whether a group took part must
    // be decided from spans, not from bspans.
    bspans[2 * g] = s0 < 0 ? 0 : re_byte_off(st, s0);
    bspans[2 * g + 1] = s1 < 0 ? 0 : re_byte_off(st, s1);
  }
}

PyObj* make_match(Vm* vm, const ReState* st) {
  size_t n = static_cast<size_t>(st->nslots);
  // The block holds the header, then n character positions, then n byte offsets. With six slots
  // that is 48 bytes of spans followed by 48 bytes of bspans.
  MatchData* md = static_cast<MatchData*>(
      py_xmalloc(sizeof(MatchData) + n * sizeof(int64_t) + n * sizeof(uint64_t)));
  md->spans = reinterpret_cast<int64_t*>(md + 1);
  md->bspans = reinterpret_cast<uint64_t*>(md->spans + n);
  md->ngroups = st->prog->ngroups;
  md->groupindex = st->prog->groupindex;
  // The copy is needed because the next search_from on the same state overwrites the slots, and
  // findall_impl keeps many matches from one state.
  fill_spans(st, md->spans, md->bspans);
  PyObj* m = py_inst(vm, cls_match);
  AS_INST(m)->payload = md;
  // This must be the very string the byte offsets were computed on, because groups_of takes the
  // text pointer from it.
  AS_INST(m)->ref0 = st->subject;
  AS_INST(m)->ref1 = st->pattern;
  return m;
}

// The groups of one match as the template expansion and the group
// accessors see them.
struct Groups {
  // Group 0 is the whole match and is not counted here, so valid numbers run from 0 to ngroups
  // inclusive. The pointers are borrowed, either from a MatchData or from the scratch arrays of
  // sub_impl, and must not be used after their owner is freed.
  int32_t ngroups;
  const int64_t* spans;
  const uint64_t* bspans;
  PyObj* groupindex;
  const char* subj;
};

Groups groups_of(PyObj* m, const MatchData* md) {
  return Groups{md->ngroups, md->spans, md->bspans, md->groupindex, str_data(AS_INST(m)->ref0)};
}

// Expects k to be range-checked already. An unset group gives dflt itself, while a group that
// matched empty text has equal ends and gives an empty string.
PyObj* group_text(Vm* vm, const Groups& g, int32_t k, PyObj* dflt) {
  if (g.spans[2 * k] < 0) return dflt;
  return py_strn(vm, g.subj + g.bspans[2 * k], g.bspans[2 * k + 1] - g.bspans[2 * k]);
}

// The group number of a name or number; -1 with IndexError.
int32_t group_index(Vm* vm, const Groups& g, PyObj* key) {
  // Starting at -1 lets an unknown name, a key of another type and a number out of range all end
  // in the same IndexError.
  int64_t v = -1;
  if (is_intlike(key)) {
    v = AS_INT(key)->v;
  } else if (is_str(key) && g.groupindex && g.groupindex->kind == T_DICT) {
    PyObj* num = dict_get(vm, g.groupindex, key);
    // An exception raised by the lookup itself is passed on instead of being replaced by
    // IndexError.
    if (vm->exc) return -1;
    if (is_intlike(num)) v = AS_INT(num)->v;
  }
  if (v < 0 || v > g.ngroups) {
    py_raise(vm, exc_IndexError, "no such group");
    return -1;
  }
  return static_cast<int32_t>(v);
}

// Expands a replacement template for one match into sb; 0 or -1.
int expand(Vm* vm, StrBuf* sb, const Groups& g, const char* t, size_t n) {
  // A group that took no part in the match adds nothing to the output.
  auto put_group = [&](int32_t k) {
    if (g.spans[2 * k] >= 0)
      sb_put(sb, g.subj + g.bspans[2 * k], g.bspans[2 * k + 1] - g.bspans[2 * k]);
  };
  size_t i = 0;
  while (i < n) {
    char c = t[i];
    // A backslash that is the last byte of the template has nothing to escape and is copied as it
    // is.
    if (c != '\\' || i + 1 >= n) {
      sb_putc(sb, c);
      i++;
      continue;
    }
    char d = t[i + 1];
    if (d >= '0' && d <= '9') {
      int32_t num = d - '0';
      i += 2;
      // At most two digits are read: \12 means group 12, and \123 means group 12 followed by a
      // literal 3. \0 gives the whole match.
      if (i < n && t[i] >= '0' && t[i] <= '9') num = num * 10 + (t[i++] - '0');
      if (num > g.ngroups) {
        py_raise(vm, re_error_class(vm, exc_ValueError), "invalid group reference %d", num);
        return -1;
      }
      put_group(num);
      continue;
    }
    if (d == 'g') {
      if (i + 2 >= n || t[i + 2] != '<') {
        py_raise(vm, re_error_class(vm, exc_ValueError), "bad escape \\g");
        return -1;
      }
      const char* name = t + i + 3;
      // The length cannot wrap: the test above proved i + 2 < n, so i + 3 is at most n.
      const char* close = static_cast<const char*>(memchr(name, '>', n - (i + 3)));
      if (!close) {
        py_raise(vm, re_error_class(vm, exc_ValueError), "missing >, unterminated name");
        return -1;
      }
      size_t len = static_cast<size_t>(close - name);
      bool digits = len > 0;
      int64_t num = 0;
      for (size_t k = 0; k < len; k++) {
        if (name[k] < '0' || name[k] > '9') {
          digits = false;
          break;
        }
        // Accumulation stops once num exceeds ngroups, which rules out overflow and still leaves a
        // value the range check refuses. With 3 groups, 12345 goes 1, 12 and then stays at 12.
        if (num <= g.ngroups) num = num * 10 + (name[k] - '0');
      }
      // Anything not made only of digits is looked up as a name, including the empty name in \g<>,
      // and a failed lookup becomes -1.
      if (!digits) {
        PyObj* v = g.groupindex && g.groupindex->kind == T_DICT
                       ? dict_getsn(g.groupindex, name, len, fnv1a(name, len))
                       : nullptr;
        num = is_intlike(v) ? AS_INT(v)->v : -1;
      }
      if (num < 0 || num > g.ngroups) {
        py_raise(vm, exc_IndexError, "no such group");
        return -1;
      }
      put_group(static_cast<int32_t>(num));
      i = static_cast<size_t>(close - t) + 1;
      continue;
    }
    i += 2;
    // Each continue here resumes the outer while loop, so only escapes not listed reach the code
    // below.
    switch (d) {
      case '\\': sb_putc(sb, '\\'); continue;
      case 'n': sb_putc(sb, '\n'); continue;
      case 'r': sb_putc(sb, '\r'); continue;
      case 't': sb_putc(sb, '\t'); continue;
      default: break;
    }
    // Unknown letter escapes are errors, whereas a backslash before any other character is kept
    // along with it, so \. in a template yields both characters.
    if ((d >= 'a' && d <= 'z') || (d >= 'A' && d <= 'Z')) {
      py_raise(vm, re_error_class(vm, exc_ValueError), "bad escape \\%c", d);
      return -1;
    }
    sb_putc(sb, '\\');
    sb_putc(sb, d);
  }
  return 0;
}

// ---------------------------------------------------------------------------
// Searches shared by the module functions and the Pattern methods

PyObj* do_search(Vm* vm, PyObj* pat, PyObj* subject, PyObj* pos, int anchored, int full) {
  ReSearch search;
  ReState& st = search.st;
  if (search_begin(vm, &st, pat, subject) < 0) return nullptr;
  // A missing, non-integer or negative pos starts at 0, and one past the end is clamped. With a
  // subject of 5 characters, pos 9 becomes 5 and the search still runs there.
  int64_t start = is_intlike(pos) && AS_INT(pos)->v > 0 ? AS_INT(pos)->v : 0;
  if (start > st.len) start = st.len;
  int r = search_from(vm, &st, start, anchored, full);
  // A positive result is a match, zero becomes None, and a negative one becomes the null return
  // that signals failure.
  return r > 0 ? make_match(vm, &st) : r == 0 ? py_None : nullptr;
}

// Both forms collect every match before returning; finditer merely returns an iterator over the
// finished list. An error in a late search therefore discards the earlier results and surfaces at
// the call, not during iteration.
PyObj* findall_impl(Vm* vm, PyObj* pat, PyObj* subject, bool iter) {
  ReSearch search;
  ReState& st = search.st;
  if (search_begin(vm, &st, pat, subject) < 0) return nullptr;
  PyObj* out = py_list(vm, 0, nullptr);
  const char* subj = str_data(subject);
  int64_t s = 0;
  for (;;) {
    int r = search_from(vm, &st, s, 0, 0);
    if (r < 0) return nullptr;
    if (r == 0) break;
    PyObj* item;
    if (iter) {
      item = make_match(vm, &st);
    } else {
      auto text = [&](int32_t k) {
        int64_t s0 = st.slots[2 * k], s1 = st.slots[2 * k + 1];
        // An unset group is an empty string here, unlike in the Match accessors, which give None
        // or the caller's default.
        if (s0 < 0 || s1 < s0) return py_strn(vm, "", 0);
        uint64_t b0 = re_byte_off(&st, s0), b1 = re_byte_off(&st, s1);
        return py_strn(vm, subj + b0, b1 - b0);
      };
      // The item's shape depends on the group count: the whole match with no groups, the text of
      // the group with one, and a tuple of groups 1 to ng with more.
      int32_t ng = st.prog->ngroups;
      if (ng == 0) {
        item = text(0);
      } else if (ng == 1) {
        item = text(1);
      } else {
        item = py_tuple_new(vm, static_cast<uint64_t>(ng));
        for (int32_t k = 1; k <= ng; k++) AS_TUPLE(item)->items[k - 1] = text(k);
      }
    }
    list_append(vm, out, item);
    // After an empty match the search moves on by one character, or it would find the same match
    // for ever. An empty match at 3 resumes at 4.
    s = st.slots[1] == st.slots[0] ? st.slots[1] + 1 : st.slots[1];
    // Position len itself is still searched, so an empty match at the very end is found; only len
    // + 1 ends the loop.
    if (s > st.len) break;
  }
  return iter ? py_iter(vm, out) : out;
}

// Builds the result in one pass: the text before each match, its replacement, then the tail. i is
// the character position up to which the subject has been dealt with, and n counts replacements. A
// count of 0 or less means no limit.
PyObj* sub_impl(Vm* vm, PyObj* pat, PyObj* repl, PyObj* subject, int64_t count, bool with_n) {
  if (!is_str(subject)) return py_raise(vm, exc_TypeError, "expected string");
  ReSearch search;
  ReState& st = search.st;
  if (search_begin(vm, &st, pat, subject) < 0) return nullptr;
  enum { LITERAL, TEMPLATE, CALL } mode = CALL;
  // A replacement without a backslash can be copied verbatim, which avoids expanding it for each
  // match. Anything that is not a string is called with the Match.
  if (is_str(repl)) mode = memchr(str_data(repl), '\\', str_len(repl)) ? TEMPLATE : LITERAL;
  size_t nslots = static_cast<size_t>(st.nslots);
  // Both arrays are reused for each template expansion and freed at the common exit, so errors
  // inside the loop must set ok and break instead of returning.
  int64_t* spans = static_cast<int64_t*>(py_xmalloc(nslots * sizeof(int64_t)));
  uint64_t* bspans = static_cast<uint64_t*>(py_xmalloc(nslots * sizeof(uint64_t)));
  const char* subj = str_data(subject);
  StrBuf sb{};
  int64_t i = 0, n = 0;
  const int64_t len = st.len;
  bool ok = true;
  while (count <= 0 || n < count) {
    int r = search_from(vm, &st, i, 0, 0);
    if (r < 0) {
      ok = false;
      break;
    }
    if (r == 0) break;
    int64_t ms = st.slots[0], me = st.slots[1];
    uint64_t bi = re_byte_off(&st, i), bs = re_byte_off(&st, ms);
    sb_put(&sb, subj + bi, bs - bi);
    if (mode == LITERAL) {
      sb_put(&sb, str_data(repl), str_len(repl));
    } else if (mode == TEMPLATE) {
      fill_spans(&st, spans, bspans);
      Groups g{st.prog->ngroups, spans, bspans, st.prog->groupindex, subj};
      if (expand(vm, &sb, g, str_data(repl), str_len(repl)) < 0) {
        ok = false;
        break;
      }
    } else {
      // The callback gets a Match with its own copy of the spans, so it may keep the object after
      // the loop has moved on.
      PyObj* m = make_match(vm, &st);
      PyObj* v = py_call1(vm, repl, m);
      if (!v && vm->exc) {
        ok = false;
        break;
      }
      // A null result with no exception pending also lands here and is reported under None's type
      // name.
      if (!is_str(v)) {
        py_raise(vm, exc_TypeError, "expected str instance, %s found",
                 py_typename(v ? v : py_None));
        ok = false;
        break;
      }
      sb_put(&sb, str_data(v), str_len(v));
    }
    // After an empty match the next character is copied and skipped, so the search advances
    // without losing text. Replacing an empty pattern by "-" in "ab" writes "-a", then "-b", then
    // "-" at the end, giving "-a-b-" with n at 3.
    if (ms == me) {
      if (ms < len) {
        uint64_t b1 = re_byte_off(&st, ms + 1);
        sb_put(&sb, subj + bs, b1 - bs);
      }
      i = ms + 1;
    } else {
      i = me;
    }
    n++;
    if (i > len) break;
  }
  PyObj* res = nullptr;
  if (ok) {
    // After an empty match at the end, i is len + 1 and there is no tail; the test keeps that
    // position away from re_byte_off.
    if (i <= len) {
      uint64_t bi = re_byte_off(&st, i);
      sb_put(&sb, subj + bi, str_len(subject) - bi);
    }
    res = sb_to_str(vm, &sb);
    if (with_n) {
      PyObj* pair[2] = {res, py_int(vm, n)};
      res = py_tuple(vm, 2, pair);
    }
  } else {
    sb_free(&sb);
  }
  free(spans);
  free(bspans);
  return res;
}

// i marks where the pending piece begins and s where the next search begins. They differ after an
// empty match, where s must move on by one while the character skipped still belongs to the next
// piece.
PyObj* split_impl(Vm* vm, PyObj* pat, PyObj* subject, int64_t maxsplit) {
  ReSearch search;
  ReState& st = search.st;
  if (search_begin(vm, &st, pat, subject) < 0) return nullptr;
  const char* subj = str_data(subject);
  const int64_t len = st.len;
  PyObj* out = py_list(vm, 0, nullptr);
  auto piece = [&](int64_t a, int64_t b) {
    uint64_t ba = re_byte_off(&st, a), bb = re_byte_off(&st, b);
    list_append(vm, out, py_strn(vm, subj + ba, bb - ba));
  };
  int64_t i = 0, s = 0, n = 0;
  bool ok = true;
  while (maxsplit <= 0 || n < maxsplit) {
    int r = search_from(vm, &st, s, 0, 0);
    if (r < 0) {
      ok = false;
      break;
    }
    if (r == 0) break;
    int64_t ms = st.slots[0], me = st.slots[1];
    // An empty match at the end does not split, so it adds no trailing empty piece.
    if (ms == me && ms == len) break;
    if (ms == me && ms == 0) {
      // An empty match at the start does not split either, so the search is repeated from 1. That
      // position exists, because with an empty subject the test above has already left the loop.
      // For an empty pattern on "ab" this finds the match at 1, and the result is "a" and "b".
      r = search_from(vm, &st, 1, 0, 0);
      if (r < 0) {
        ok = false;
        break;
      }
      if (r == 0) break;
      ms = st.slots[0], me = st.slots[1];
      if (ms == me && ms == len) break;
    }
    piece(i, ms);
    // Captured groups are inserted between the pieces, with None for unset ones: splitting "a,b"
    // on (,) gives "a", ",", "b".
    for (int32_t k = 1; k <= st.prog->ngroups; k++) {
      int64_t s0 = st.slots[2 * k], s1 = st.slots[2 * k + 1];
      if (s0 < 0 || s1 < s0)
        list_append(vm, out, py_None);
      else
        piece(s0, s1);
    }
    s = me + (ms == me ? 1 : 0);
    i = me;
    n++;
    if (s > len) break;
  }
  // The last piece is added even when empty. No match gives a list holding the whole subject, and
  // "a," split on a comma gives "a" and "".
  if (ok) piece(i, len);
  return ok ? out : nullptr;
}

// ---------------------------------------------------------------------------
// Module functions

PyObj* f_compile(Vm* vm, PyObj* self, int32_t argc, PyObj** argv, PyObj* kwargs) {
  PyObj* pattern = arg_or_kw(vm, argc, argv, 0, kwargs, "pattern");
  if (!pattern) return py_raise(vm, exc_TypeError, "compile() missing pattern");
  return pattern_of(vm, pattern, arg_or_kw(vm, argc, argv, 1, kwargs, "flags"));
}

// The third positional argument is flags here, whereas in the Pattern methods it is the start
// position. The module functions take no start position, hence the null pos.
PyObj* module_search(Vm* vm, int32_t argc, PyObj** argv, PyObj* kwargs, int anchored, int full) {
  if (argc < 2) return py_raise(vm, exc_TypeError, "missing arguments");
  PyObj* pat = pattern_of(vm, argv[0], arg_or_kw(vm, argc, argv, 2, kwargs, "flags"));
  return pat ? do_search(vm, pat, argv[1], nullptr, anchored, full) : nullptr;
}

PyObj* f_search(Vm* vm, PyObj* self, int32_t argc, PyObj** argv, PyObj* kwargs) {
  return module_search(vm, argc, argv, kwargs, 0, 0);
}
PyObj* f_match(Vm* vm, PyObj* self, int32_t argc, PyObj** argv, PyObj* kwargs) {
  return module_search(vm, argc, argv, kwargs, 1, 0);
}
// Sets both switches, while f_match sets only anchored.
PyObj* f_fullmatch(Vm* vm, PyObj* self, int32_t argc, PyObj** argv, PyObj* kwargs) {
  return module_search(vm, argc, argv, kwargs, 1, 1);
}

PyObj* module_findall(Vm* vm, int32_t argc, PyObj** argv, PyObj* kwargs, bool iter) {
  if (argc < 2)
    return py_raise(vm, exc_TypeError, "%s() missing arguments", iter ? "finditer" : "findall");
  PyObj* pat = pattern_of(vm, argv[0], arg_or_kw(vm, argc, argv, 2, kwargs, "flags"));
  return pat ? findall_impl(vm, pat, argv[1], iter) : nullptr;
}

PyObj* f_findall(Vm* vm, PyObj* self, int32_t argc, PyObj** argv, PyObj* kwargs) {
  return module_findall(vm, argc, argv, kwargs, false);
}
PyObj* f_finditer(Vm* vm, PyObj* self, int32_t argc, PyObj** argv, PyObj* kwargs) {
  return module_findall(vm, argc, argv, kwargs, true);
}

PyObj* module_sub(Vm* vm, int32_t argc, PyObj** argv, PyObj* kwargs, bool with_n) {
  if (argc < 3) return py_raise(vm, exc_TypeError, "sub() missing arguments");
  // Checked before pattern_of runs, so a wrong subject is reported ahead of a bad pattern.
  if (!is_str(argv[2])) return py_raise(vm, exc_TypeError, "expected string");
  int64_t count = int_arg(arg_or_kw(vm, argc, argv, 3, kwargs, "count"));
  PyObj* pat = pattern_of(vm, argv[0], arg_or_kw(vm, argc, argv, 4, kwargs, "flags"));
  return pat ? sub_impl(vm, pat, argv[1], argv[2], count, with_n) : nullptr;
}

PyObj* f_sub(Vm* vm, PyObj* self, int32_t argc, PyObj** argv, PyObj* kwargs) {
  return module_sub(vm, argc, argv, kwargs, false);
}
PyObj* f_subn(Vm* vm, PyObj* self, int32_t argc, PyObj** argv, PyObj* kwargs) {
  return module_sub(vm, argc, argv, kwargs, true);
}

PyObj* f_split(Vm* vm, PyObj* self, int32_t argc, PyObj** argv, PyObj* kwargs) {
  if (argc < 2) return py_raise(vm, exc_TypeError, "split() missing arguments");
  if (!is_str(argv[1])) return py_raise(vm, exc_TypeError, "expected string");
  int64_t maxsplit = int_arg(arg_or_kw(vm, argc, argv, 2, kwargs, "maxsplit"));
  PyObj* pat = pattern_of(vm, argv[0], arg_or_kw(vm, argc, argv, 3, kwargs, "flags"));
  return pat ? split_impl(vm, pat, argv[1], maxsplit) : nullptr;
}

PyObj* f_escape(Vm* vm, PyObj* self, int32_t argc, PyObj** argv, PyObj* kwargs) {
  if (argc < 1 || !is_str(argv[0])) return py_raise(vm, exc_TypeError, "escape() expects a string");
  const char* s = str_data(argv[0]);
  size_t n = str_len(argv[0]);
  StrBuf sb{};
  for (size_t i = 0; i < n; i++) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    // Setting bit 32 folds ASCII capitals onto small letters, so one range test covers both. Bytes
    // from 0x80 up are kept bare, because a backslash between the bytes of a multi-byte character
    // would break it. "a.b" becomes "a\.b", and spaces are escaped as well.
    bool keep =
        (c >= '0' && c <= '9') || ((c | 32) >= 'a' && (c | 32) <= 'z') || c == '_' || c >= 0x80;
    if (!keep) sb_putc(&sb, '\\');
    sb_putc(&sb, static_cast<char>(c));
  }
  return sb_to_str(vm, &sb);
}

PyObj* f_purge(Vm* vm, PyObj* self, int32_t argc, PyObj** argv, PyObj* kwargs) { return py_None; }

// ---------------------------------------------------------------------------
// Pattern methods (self is the first positional argument)

PyObj* pattern_search(Vm* vm, const char* name, int32_t argc, PyObj** argv, int anchored,
                      int full) {
  // argv[0] is the pattern, so a call with one script argument arrives with argc 2.
  if (argc < 2) return py_raise(vm, exc_TypeError, "%s() missing string", name);
  return do_search(vm, argv[0], argv[1], argc >= 3 ? argv[2] : nullptr, anchored, full);
}

PyObj* p_search(Vm* vm, PyObj* self, int32_t argc, PyObj** argv, PyObj* kwargs) {
  return pattern_search(vm, "search", argc, argv, 0, 0);
}
PyObj* p_match(Vm* vm, PyObj* self, int32_t argc, PyObj** argv, PyObj* kwargs) {
  return pattern_search(vm, "match", argc, argv, 1, 0);
}
PyObj* p_fullmatch(Vm* vm, PyObj* self, int32_t argc, PyObj** argv, PyObj* kwargs) {
  return pattern_search(vm, "fullmatch", argc, argv, 1, 1);
}

PyObj* p_findall(Vm* vm, PyObj* self, int32_t argc, PyObj** argv, PyObj* kwargs) {
  if (argc < 2) return py_raise(vm, exc_TypeError, "findall() missing string");
  return findall_impl(vm, argv[0], argv[1], false);
}
PyObj* p_finditer(Vm* vm, PyObj* self, int32_t argc, PyObj** argv, PyObj* kwargs) {
  if (argc < 2) return py_raise(vm, exc_TypeError, "finditer() missing string");
  return findall_impl(vm, argv[0], argv[1], true);
}

// The pattern takes slot 0 just as in module_sub, so count is again at index 3. There is no flags
// argument, since the pattern is already compiled.
PyObj* pattern_sub(Vm* vm, int32_t argc, PyObj** argv, PyObj* kwargs, bool with_n) {
  if (argc < 3) return py_raise(vm, exc_TypeError, "sub() missing arguments");
  if (!re_prog(argv[0])) return py_raise(vm, exc_TypeError, "expected a compiled pattern");
  int64_t count = int_arg(arg_or_kw(vm, argc, argv, 3, kwargs, "count"));
  return sub_impl(vm, argv[0], argv[1], argv[2], count, with_n);
}

PyObj* p_sub(Vm* vm, PyObj* self, int32_t argc, PyObj** argv, PyObj* kwargs) {
  return pattern_sub(vm, argc, argv, kwargs, false);
}
PyObj* p_subn(Vm* vm, PyObj* self, int32_t argc, PyObj** argv, PyObj* kwargs) {
  return pattern_sub(vm, argc, argv, kwargs, true);
}

PyObj* p_split(Vm* vm, PyObj* self, int32_t argc, PyObj** argv, PyObj* kwargs) {
  if (argc < 2 || !is_str(argv[1])) return py_raise(vm, exc_TypeError, "split() expects a string");
  int64_t maxsplit = int_arg(arg_or_kw(vm, argc, argv, 2, kwargs, "maxsplit"));
  return split_impl(vm, argv[0], argv[1], maxsplit);
}

// ---------------------------------------------------------------------------
// Match methods

MatchData* match_self(Vm* vm, const char* name, int32_t argc, PyObj** argv) {
  // A null return means an exception has been raised, so callers just return null.
  if (argc < 1) {
    py_raise(vm, exc_TypeError, "%s() needs self", name);
    return nullptr;
  }
  MatchData* md = match_of(argv[0]);
  if (!md) py_raise(vm, exc_TypeError, "expected a match object");
  return md;
}

PyObj* m_group(Vm* vm, PyObj* self, int32_t argc, PyObj** argv, PyObj* kwargs) {
  MatchData* md = match_self(vm, "group", argc, argv);
  if (!md) return nullptr;
  Groups g = groups_of(argv[0], md);
  // argv[0] is the match, so argc 1 means group 0 and argc 2 one chosen group, both returned as a
  // bare value. Two or more numbers or names give a tuple: group(1, 2) has argc 3 and yields two
  // items.
  if (argc <= 2) {
    int32_t k = argc == 2 ? group_index(vm, g, argv[1]) : 0;
    return k < 0 ? nullptr : group_text(vm, g, k, py_None);
  }
  PyObj* t = py_tuple_new(vm, static_cast<uint64_t>(argc - 1));
  for (int32_t i = 1; i < argc; i++) {
    int32_t k = group_index(vm, g, argv[i]);
    if (k < 0) return nullptr;
    AS_TUPLE(t)->items[i - 1] = group_text(vm, g, k, py_None);
  }
  return t;
}

PyObj* m_getitem(Vm* vm, PyObj* self, int32_t argc, PyObj** argv, PyObj* kwargs) {
  if (argc != 2) return py_raise(vm, exc_TypeError, "bad index");
  // With argc fixed at 2, m_group takes its single-value branch, so indexing never yields a tuple.
  return m_group(vm, self, argc, argv, nullptr);
}

PyObj* m_groups(Vm* vm, PyObj* self, int32_t argc, PyObj** argv, PyObj* kwargs) {
  MatchData* md = match_self(vm, "groups", argc, argv);
  if (!md) return nullptr;
  PyObj* dflt = arg_or_kw(vm, argc, argv, 1, kwargs, "default");
  if (!dflt) dflt = py_None;
  Groups g = groups_of(argv[0], md);
  PyObj* t = py_tuple_new(vm, static_cast<uint64_t>(md->ngroups));
  // Group 0 is left out, so group k lands at index k - 1.
  for (int32_t k = 1; k <= md->ngroups; k++) AS_TUPLE(t)->items[k - 1] = group_text(vm, g, k, dflt);
  return t;
}

PyObj* m_groupdict(Vm* vm, PyObj* self, int32_t argc, PyObj** argv, PyObj* kwargs) {
  MatchData* md = match_self(vm, "groupdict", argc, argv);
  if (!md) return nullptr;
  PyObj* dflt = arg_or_kw(vm, argc, argv, 1, kwargs, "default");
  if (!dflt) dflt = py_None;
  Groups g = groups_of(argv[0], md);
  PyObj* d = py_dict(vm);
  if (!md->groupindex || md->groupindex->kind != T_DICT) return d;
  uint64_t pos = 0;
  PyObj *name, *num;
  while (dict_next(md->groupindex, &pos, &name, &num)) {
    // The number must be checked here because group_text indexes the spans without a test of its
    // own.
    if (!is_intlike(num) || AS_INT(num)->v < 0 || AS_INT(num)->v > md->ngroups) continue;
    if (dict_set(vm, d, name, group_text(vm, g, static_cast<int32_t>(AS_INT(num)->v), dflt)) < 0)
      return nullptr;
  }
  return d;
}

// The group of start/end/span: group 0 by default.
int32_t span_group(Vm* vm, const char* name, int32_t argc, PyObj** argv, MatchData** md) {
  *md = match_self(vm, name, argc, argv);
  // -1 tells the caller that an exception is already set. It is a group number and not to be
  // confused with the -1 position of an unset group.
  if (!*md) return -1;
  if (argc < 2) return 0;
  return group_index(vm, groups_of(argv[0], *md), argv[1]);
}

PyObj* m_start(Vm* vm, PyObj* self, int32_t argc, PyObj** argv, PyObj* kwargs) {
  MatchData* md;
  int32_t k = span_group(vm, "start", argc, argv, &md);
  // Positions are in characters, not bytes, and an unset group reports -1.
  return k < 0 ? nullptr : py_int(vm, md->spans[2 * k]);
}

PyObj* m_end(Vm* vm, PyObj* self, int32_t argc, PyObj** argv, PyObj* kwargs) {
  MatchData* md;
  int32_t k = span_group(vm, "end", argc, argv, &md);
  return k < 0 ? nullptr : py_int(vm, md->spans[2 * k + 1]);
}

PyObj* m_span(Vm* vm, PyObj* self, int32_t argc, PyObj** argv, PyObj* kwargs) {
  MatchData* md;
  int32_t k = span_group(vm, "span", argc, argv, &md);
  if (k < 0) return nullptr;
  PyObj* pair[2] = {py_int(vm, md->spans[2 * k]), py_int(vm, md->spans[2 * k + 1])};
  return py_tuple(vm, 2, pair);
}

// A match counts as true even when the text it matched is empty.
PyObj* m_bool(Vm* vm, PyObj* self, int32_t argc, PyObj** argv, PyObj* kwargs) { return py_True; }

PyObj* m_expand(Vm* vm, PyObj* self, int32_t argc, PyObj** argv, PyObj* kwargs) {
  MatchData* md = match_self(vm, "expand", argc, argv);
  if (!md) return nullptr;
  if (argc != 2 || !is_str(argv[1])) return py_raise(vm, exc_TypeError, "expand(template)");
  StrBuf sb{};
  // A failed expansion may already have written part of the text, so the buffer is released before
  // returning.
  if (expand(vm, &sb, groups_of(argv[0], md), str_data(argv[1]), str_len(argv[1])) < 0) {
    sb_free(&sb);
    return nullptr;
  }
  return sb_to_str(vm, &sb);
}

const LibFn module_fns[] = {
    {"compile", f_compile}, {"search", f_search},
    {"match", f_match},     {"fullmatch", f_fullmatch},
    {"findall", f_findall}, {"finditer", f_finditer},
    {"sub", f_sub},         {"subn", f_subn},
    {"split", f_split},     {"escape", f_escape},
    {"purge", f_purge},
};

const LibFn pattern_fns[] = {
    {"search", p_search},   {"match", p_match},       {"fullmatch", p_fullmatch},
    {"findall", p_findall}, {"finditer", p_finditer}, {"sub", p_sub},
    {"subn", p_subn},       {"split", p_split},
};

const LibFn match_fns[] = {
    {"group", m_group},         {"groups", m_groups}, {"groupdict", m_groupdict},
    {"start", m_start},         {"end", m_end},       {"span", m_span},
    {"__getitem__", m_getitem}, {"__bool__", m_bool}, {"expand", m_expand},
};

// N is deduced from the table, so a method can be added to an array without keeping a separate
// count.
template <size_t N>
PyObj* native_class(Vm* vm, const char* name, const LibFn (&fns)[N], const NativeType* nt) {
  PyObj* dict = py_dict(vm);
  lib_defs(vm, dict, fns);
  return lib_native_class(vm, name, dict, nt);
}

}  // namespace

// Looks "error" up in the module's dictionary on each call, so a class that a script has bound
// there is used. The fallback serves before the module exists and whenever the entry is not an
// exception class.
PyObj* re_error_class(Vm* vm, PyObj* fallback) {
  if (!re_mod) return fallback;
  PyObj* c = dict_gets(vm, AS_MODULE(re_mod)->dict, "error");
  if (c && c->kind == T_CLASS && py_issubclass(c, exc_BaseException)) return c;
  return fallback;
}

PyObj* re_module(Vm* vm) {
  // Later calls return the same module, so its classes and dictionary are shared by all importers.
  if (re_mod) return re_mod;
  // Each class is kept in a global as soon as it is made, so a call after a partial failure builds
  // only what is lacking.
  if (!cls_pattern) {
    cls_pattern = native_class(vm, "Pattern", pattern_fns, &nt_pattern);
    if (!cls_pattern) return nullptr;
  }
  if (!cls_match) {
    cls_match = native_class(vm, "Match", match_fns, &nt_match);
    if (!cls_match) return nullptr;
  }
  PyObj* bases = py_tuple(vm, 1, &exc_Exception);
  PyObj* error = py_class(vm, "error", bases, nullptr);
  if (!error) return nullptr;
  PyObj* mod = py_module(vm, "re");
  PyObj* d = AS_MODULE(mod)->dict;
  lib_defs(vm, d, module_fns);
  static const struct {
    const char* name;
    int32_t value;
  } flags[] = {
      {"I", RE_IGNORECASE}, {"IGNORECASE", RE_IGNORECASE},
      {"M", RE_MULTILINE},  {"MULTILINE", RE_MULTILINE},
      {"S", RE_DOTALL},     {"DOTALL", RE_DOTALL},
      {"U", RE_UNICODE},    {"UNICODE", RE_UNICODE},
      {"X", RE_VERBOSE},    {"VERBOSE", RE_VERBOSE},
      {"A", RE_ASCII},      {"ASCII", RE_ASCII},
  };
  // Short and long flag names are bound to the same value, so scripts may use either.
  for (const auto& f : flags) (void)dict_sets(vm, d, f.name, py_int(vm, f.value));
  (void)dict_sets(vm, d, "error", error);
  (void)dict_sets(vm, d, "Pattern", cls_pattern);
  (void)dict_sets(vm, d, "Match", cls_match);
  (void)dict_sets(vm, d, "_cache", py_dict(vm));
  py_root(vm, mod);
  // Set last, so an earlier null return leaves it null and the next call tries again. Until then
  // re_error_class uses its fallback.
  re_mod = mod;
  return mod;
}

PyObj* mod_re_init(Vm* vm) { return re_module(vm); }
