// Regular expressions: the compiled node graph (ReProg), the matcher state
// and the pieces that the compiler, the matcher and the module share.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vm/strings.h"  // Unicode case and class tables
#include "vm/vm.h"

enum ReKind : int32_t {
  RN_CHAR = 0,
  RN_ANY = 1,
  RN_CLASS = 2,
  RN_BOL = 3,
  RN_EOL = 4,
  RN_BEGIN = 5,
  RN_END = 6,
  RN_WORDB = 7,
  RN_NWORDB = 8,
  RN_OPEN = 9,
  RN_CLOSE = 10,
  RN_BACKREF = 11,
  RN_ALT = 12,
  RN_REPEAT = 13,
  RN_LOOP = 14,
  RN_LOOK = 15,
  RN_LOOKEND = 16,
  RN_EMPTY = 17,
};

// Flag values (module constants and inline letters).
enum : int32_t {
  RE_IGNORECASE = 2,
  RE_MULTILINE = 8,
  RE_DOTALL = 16,
  RE_UNICODE = 32,
  RE_VERBOSE = 64,
  RE_ASCII = 256,
};

// Category bits of a class.
enum : uint8_t {
  RC_DIGIT = 1,
  RC_NDIGIT = 2,
  RC_WORD = 4,
  RC_NWORD = 8,
  RC_SPACE = 16,
  RC_NSPACE = 32,
};

struct ReRange {
  uint32_t lo, hi;
};

struct ReNode {
  int32_t kind;
  ReNode* next;
  uint32_t ch;  // RN_CHAR
  ReRange* ranges;
  int32_t nranges;
  uint8_t negated;
  uint8_t cats;
  int32_t group;
  ReNode** branches;
  int32_t nbranches;
  ReNode* body;
  int32_t min, max;  // max -1: unbounded
  uint8_t lazy;
  uint8_t simple;
  int32_t id;
  ReNode* repeat;
  uint8_t behind;
  uint8_t negative;
  int32_t width;
  // Filled once the final flags are known (inline flags may come late):
  // RN_CHAR the folded literal, RN_CLASS the answer for every ASCII code.
  uint32_t fold;
  uint32_t ascii[4];
  // Simple greedy RN_REPEAT: the literal every continuation must match
  // first (reached through empty nodes and group marks only), and the
  // steps an attempt draws up to and including it. Null when there is none.
  const ReNode* lit;
  uint32_t lit_cost;
};

struct ReProg {
  int32_t flags;   // argument flags | inline flags
  ReNode** nodes;  // nodes[0] is the entry node
  size_t nnodes, capnodes;
  int32_t ngroups;
  int32_t nrepeats;
  PyObj* groupindex;  // dict name -> group number
  char* text;         // private copy of the pattern
  size_t textlen;
};

// Limits of one search.
constexpr int32_t RE_MAX_DEPTH = 6000;
constexpr uint64_t RE_MAX_STEPS = 50000000;

// One record of the matcher's explicit backtrack stack (re_match.cpp).
struct ReBt;

struct ReState {
  const ReProg* prog;
  const uint32_t* text;  // decoded subject, or null when btext is used
  const uint8_t* btext;  // the subject's own bytes when it is pure ASCII
  int64_t len;
  uint64_t* boff;  // byte offset per code-point index (len + 1), null for ASCII
  int64_t* slots;  // 2 * (ngroups + 1)
  int32_t* rcount;
  int64_t* rstart;
  int32_t flags;
  uint64_t steps;  // nodes visited by the current search, all start positions
  int32_t depth;
  uint64_t end;
  int32_t aborted;
  PyObj* subject;
  PyObj* pattern;
  // Matcher internals: explicit backtrack stack and slot copies of
  // assertions, kept across the searches of one call.
  ReBt* bt;
  size_t bttop, btcap;
  int64_t* save;
  size_t savetop, savecap;
  int32_t full;
  int32_t nslots;
  const ReNode* lead;  // first test of every path, see find_lead
  uint64_t lead_cost;
};

// Payload of a Match.
struct MatchData {
  int64_t* spans;  // 2 * (ngroups + 1) code-point positions, -1 unset
  int32_t ngroups;
  uint64_t* bspans;  // byte offset of every span end
  PyObj* groupindex;
};

// Compiler (re_compile.cpp)
[[nodiscard]] PyObj* pattern_of(Vm* vm, PyObj* pattern, PyObj* flags);
void re_free(void* prog);
void re_mark(Vm* vm, void* prog);
ReProg* re_prog(PyObj* obj);  // the program of a Pattern, or null
extern const NativeType nt_pattern;
extern PyObj* cls_pattern;

// Matcher (re_match.cpp)
// The single-character test of a class node, without the ASCII table.
bool re_class_test(const ReNode* n, uint32_t c, int32_t flags);
// Decodes len bytes holding ncp code points (a code point starts at every
// byte that is not a continuation byte, the rule of the code-point count).
// boff, when given, receives ncp + 1 byte offsets.
void re_decode(const char* s, size_t len, uint64_t ncp, uint32_t* out, uint64_t* boff);
// 0 ok, -1 with an exception (bad pattern object or subject); search_end
// releases the arrays in either case.
[[nodiscard]] int search_begin(Vm* vm, ReState* st, PyObj* pattern, PyObj* subject);
// 1 match (slots filled), 0 none, -1 with an exception (too complex).
[[nodiscard]] int search_from(Vm* vm, ReState* st, int64_t start, int anchored, int full);
void search_end(ReState* st);
// A search whose arrays are released on every way out of its scope.
struct ReSearch {
  ReState st{};
  ReSearch() = default;
  ReSearch(const ReSearch&) = delete;
  ReSearch& operator=(const ReSearch&) = delete;
  ~ReSearch() { search_end(&st); }
};
uint64_t re_byte_off(const ReState* st, int64_t cp);

// Module (mod_re.cpp)
[[nodiscard]] PyObj* re_module(Vm* vm);
// The module's error class, or fallback when the module has none.
[[nodiscard]] PyObj* re_error_class(Vm* vm, PyObj* fallback);
