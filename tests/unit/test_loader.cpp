// Bundle loader: damaged files against their messages, value decoding,
// string interning and operator codes, and robustness on mutated input.
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "bundle/bundle.h"
#include "bundle_writer.h"
#include "core_env.h"

using namespace qmb;

namespace {

// Feeds byte images, whole or deliberately broken, to bundle_load and checks the return code, the
// message and the decoded tree. Images come from encode() for well-formed values, or from Bytes
// and raw_file() when a case needs bytes the writer would not produce; both end in a CRC, which
// fix_crc repairs after an edit so that the damage reaches the check under test. load() makes one
// bundle_load call and returns its outcome in a Load. After a success the caller owns the Bundle
// and must pass it to bundle_free once it has finished with the nodes.
struct Load {
  int rc;
  std::string msg;
  Bundle b;
};

// The bytes are often a temporary that dies at the end of the calling statement, while the bundle
// is read afterwards, so these tests rely on a loaded bundle not pointing into its input.
Load load(const std::vector<uint8_t>& bytes, size_t msgsize = 256) {
  Load r{};
  // The buffer starts full of 'X', so an empty msg after a success means the loader wrote a
  // terminator there too. A msgsize of 0 passes a null pointer and leaves msg empty.
  std::vector<char> buf(msgsize + 1, 'X');
  r.rc = bundle_load(core_vm(), &r.b, bytes.data(), bytes.size(), msgsize ? buf.data() : nullptr,
                     msgsize);
  if (msgsize) r.msg = buf.data();
  return r;
}

// A small valid bundle: one file with one expression statement.
Val small_story() {
  return bundle_root({file("game.script", {node("Expr", 3, {constant(integer(7))})})});
}

// Bundle root holding `depth - 1` nested one-element lists (the root itself
// is one level).
Val nested_in_root(int depth) {
  Val v = none();
  // The None at the centre counts as a level as well. For depth 400 the loop wraps it in 398
  // lists, and root, lists and None make 400 levels.
  for (int i = 0; i < depth - 2; i++) v = list({v});
  return node("Bundle", 0, {v, none(), list(), none()});
}

// `depth` nested lists, the innermost empty.
Val nested_lists(int depth) {
  Val v = list();
  // The starting list is already one level, hence depth - 1 rounds: depth 401 wraps 400 times.
  for (int i = 0; i < depth - 1; i++) v = list({v});
  return v;
}

// Header, string table of the given texts, then raw body bytes and the CRC.
std::vector<uint8_t> raw_file(const std::vector<std::string>& strings,
                              const std::vector<uint8_t>& body) {
  Bytes b;
  // Counts and lengths are varints and lengths are in bytes. The body is appended unchecked, but
  // the CRC is computed over it, so a malformed body gets past the checksum and is judged by the
  // body reader.
  b.header().varint(strings.size());
  for (const auto& s : strings) b.varint(s.size()).raw(s);
  b.raw(body.data(), body.size());
  return b.crc().b;
}

// Body prefix: a Bundle node whose first field is what follows.
std::vector<uint8_t> bundle_head() {
  Bytes b;
  b.byte(7).varint(0).varint(0).varint(4);  // strings[0] = "Bundle"
  return b.b;
}

std::vector<uint8_t> cat(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// An empty list takes two bytes, tag 6 and count 0, so these four bytes make three fields.
// Appending them after a bad first field leaves that field as the only reason to fail.
const std::vector<uint8_t> kTail = {0, 6, 0, 0};  // None, [], None: the other three fields

}  // namespace

TEST(Loader, ValidBundleLoads) {
  Load r = load(encode(small_story()));
  ASSERT_EQ(r.rc, 0) << r.msg;
  EXPECT_EQ(r.msg, "");
  ASSERT_EQ(r.b.body.tag, BV_NODE);
  Node* root = r.b.body.node;
  EXPECT_EQ(root->kind, NK_Bundle);
  ASSERT_EQ(root->nfields, 4);
  // Field 2 of the root holds the files. Later tests find bundle_root's second argument in field 0
  // and its third in field 1.
  const BundleVal* files = node_field(root, 2);
  ASSERT_EQ(files->tag, BV_LIST);
  ASSERT_EQ(files->list.n, 1u);
  Node* f = files->list.items[0].node;
  EXPECT_EQ(f->kind, NK_File);
  EXPECT_EQ(str_of(field_str(f, 0)), "game.script");
  Node* expr = node_field(f, 1)->list.items[0].node;
  EXPECT_EQ(expr->kind, NK_Expr);
  EXPECT_EQ(expr->line, 3u);
  Node* c = field_node(expr, 0);
  EXPECT_EQ(c->kind, NK_Constant);
  // A freshly loaded constant has no cached object yet.
  EXPECT_EQ(c->cache.obj, nullptr);
  EXPECT_EQ(node_field(c, 0)->tag, BV_INT);
  EXPECT_EQ(node_field(c, 0)->i, 7);
  // Out-of-range field reads are None.
  EXPECT_EQ(node_field(c, 1)->tag, BV_NONE);
  EXPECT_EQ(field_node(c, 5), nullptr);
  bundle_free(&r.b);
  // Freeing also resets the body to None, the same state that a failed load must leave behind.
  EXPECT_EQ(r.b.body.tag, BV_NONE);
}

TEST(Loader, DamagedFilesGiveTheirMessages) {
  const std::vector<uint8_t> good = encode(small_story());
  // Works on a copy, so the cases don't affect each other. With crc set, the checksum is made to
  // match the patched bytes and cannot be what rejects them.
  auto patched = [&](size_t at, uint8_t v, bool crc) {
    std::vector<uint8_t> f = good;
    f[at] = v;
    if (crc) fix_crc(f);
    return f;
  };
  auto with_version = [&](uint32_t ver, bool crc) {
    std::vector<uint8_t> f = good;
    // The version sits in bytes 4 to 7, low byte first: version 2 is stored as 2, 0, 0, 0.
    for (int i = 0; i < 4; i++) f[4 + i] = static_cast<uint8_t>(ver >> (8 * i));
    if (crc) fix_crc(f);
    return f;
  };
  std::vector<uint8_t> trailing = good;
  // The last four bytes are the CRC, so this puts the extra zero at the end of the body, after a
  // complete root.
  trailing.insert(trailing.end() - 4, 0);
  fix_crc(trailing);

  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    // An empty message marks a case that must load.
    std::string msg;
  };
  // Several cases pin the order of the checks. A stale CRC on version 2 reports the checksum, so
  // that is compared before the version. 401 nested lists report the depth but 400 report the
  // wrong root, so depth is checked while reading and the root kind afterwards. The huge field
  // count has no fields behind it and still gets the count message, so the count is compared with
  // the kind before any field is read.
  std::vector<Case> cases = {
      {"11 bytes", std::vector<uint8_t>(good.begin(), good.begin() + 11), "not a QMB bundle"},
      {"empty", {}, "not a QMB bundle"},
      {"magic byte 0", patched(0, 'q', true), "not a QMB bundle"},
      {"magic byte 1", patched(1, 'm', true), "not a QMB bundle"},
      {"magic byte 2", patched(2, 'b', true), "not a QMB bundle"},
      {"magic byte 3", patched(3, '2', true), "not a QMB bundle"},
      {"body byte flipped", patched(good.size() - 6, good[good.size() - 6] ^ 0x10, false),
       "bundle checksum mismatch"},
      {"crc byte flipped", patched(good.size() - 1, good.back() ^ 1, false),
       "bundle checksum mismatch"},
      {"version 2, crc matches", with_version(2, true), "unsupported bundle version 2"},
      {"version 0xFFFFFFFF", with_version(0xFFFFFFFFu, true),
       "unsupported bundle version 4294967295"},
      {"version 2, crc stale", with_version(2, false), "bundle checksum mismatch"},
      {"unknown kind", encode(node("Bundle", 0, {node("Frobnicate", 1), none(), list(), none()})),
       "unknown node kind 'Frobnicate'"},
      {"Expr with 2 fields",
       encode(bundle_root({file("m", {node("Expr", 1, {none(), none()})})})),
       "node Expr has 2 fields (expected 1)"},
      {"Pass with 65 fields", encode(bundle_root({pad(node("Pass", 1), 65)})),
       "node Pass has 65 fields (expected 0)"},
      {"root with 3 fields", encode(node("Bundle", 0, {none(), none(), none()})),
       "node Bundle has 3 fields (expected 4)"},
      {"huge field count",
       raw_file({"Bundle"}, Bytes().byte(7).varint(0).varint(0).varint(1ull << 40).b),
       "node Bundle has 1099511627776 fields (expected 4)"},
      {"400 levels load", encode(nested_in_root(400)), ""},
      {"401 levels", encode(nested_in_root(401)), "bundle nesting too deep"},
      {"401 nested lists as body", encode(nested_lists(401)), "bundle nesting too deep"},
      {"400 nested lists as body", encode(nested_lists(400)), "bundle root is not a Bundle"},
      {"trailing byte", trailing, "corrupt bundle body"},
      {"root is a list", encode(list({small_story()})), "bundle root is not a Bundle"},
      {"root is an Expr", encode(node("Expr", 1, {none()})), "bundle root is not a Bundle"},
      {"root is None", encode(none()), "bundle root is not a Bundle"},
      {"no body", raw_file({"Bundle"}, {}), "corrupt bundle body"},
      {"string count varint at the crc", Bytes().header().crc().b, "corrupt string table"},
      {"huge string count", Bytes().header().varint(1ull << 62).byte(0).byte(0).crc().b,
       "corrupt string table"},
      // Above the bytes left before the CRC though below the file size.
      {"string count one above bytes left", Bytes().header().varint(4).byte(0).byte(0).byte(0).crc().b,
       "corrupt string table"},
      {"string length beyond crc", Bytes().header().varint(1).varint(5).raw("abcd").crc().b,
       "corrupt string table"},
      {"huge string length", Bytes().header().varint(1).varint(1ull << 50).raw("ab").crc().b,
       "corrupt string table"},
      {"unterminated string count", Bytes().header().byte(0x80).byte(0x80).crc().b,
       "corrupt string table"},
      {"unterminated string length", Bytes().header().varint(1).byte(0xFF).byte(0xFF).crc().b,
       "corrupt string table"},
      {"huge list count", raw_file({"Bundle"}, cat(bundle_head(), Bytes().byte(6).varint(1ull << 40).b)),
       "corrupt bundle body"},
      {"list count one above bytes left",
       raw_file({"Bundle"}, cat(bundle_head(), Bytes().byte(6).varint(5).raw("\0\0\0\0", 4).b)),
       "corrupt bundle body"},
      // Each count fits the bytes left, but not together with the three
      // root fields still owed.
      {"list count above what is owed",
       raw_file({"Bundle"}, cat(bundle_head(), Bytes().byte(6).varint(3).raw("\0\0\0", 3).b)),
       "corrupt bundle body"},
      {"truncated int varint", raw_file({"Bundle"}, cat(bundle_head(), {3, 0x80, 0x80})),
       "corrupt bundle body"},
      {"11-byte varint",
       raw_file({"Bundle"},
                cat(cat(bundle_head(), cat({3}, std::vector<uint8_t>(10, 0xFF))), cat({1}, kTail))),
       "corrupt bundle body"},
      {"truncated float", raw_file({"Bundle"}, cat(bundle_head(), {4, 0, 0, 0, 0, 0, 0, 0})),
       "corrupt bundle body"},
      {"string index out of range", raw_file({"Bundle"}, cat(cat(bundle_head(), {5, 1}), kTail)),
       "corrupt bundle body"},
      {"kind index out of range", raw_file({"Bundle"}, {7, 3, 0, 4}), "corrupt bundle body"},
      {"bad tag", raw_file({"Bundle"}, cat(cat(bundle_head(), {8}), kTail)), "corrupt bundle body"},
      {"truncated line", raw_file({"Bundle"}, {7, 0, 0x80}), "corrupt bundle body"},
      {"fields missing", raw_file({"Bundle"}, cat(bundle_head(), {0, 0})), "corrupt bundle body"},
  };
  for (const Case& c : cases) {
    Load r = load(c.bytes);
    EXPECT_EQ(r.rc, c.msg.empty() ? 0 : -1) << c.what;
    EXPECT_EQ(r.msg, c.msg) << c.what;
    // A failed load must leave the bundle empty, with no strings and a None body, so that callers
    // can free it without looking at the return code.
    if (r.rc != 0) {
      EXPECT_EQ(r.b.strings, nullptr) << c.what;
      EXPECT_EQ(r.b.nstrings, 0u) << c.what;
      EXPECT_EQ(r.b.body.tag, BV_NONE) << c.what;
    }
    // Runs for both outcomes, so it also checks that bundle_free accepts the emptied bundle of a
    // failed load.
    bundle_free(&r.b);
  }
}

TEST(Loader, MessageIsCutToTheBuffer) {
  // Five bytes are too few for a bundle, and the size of 10 includes the terminator.
  Load r = load(std::vector<uint8_t>(5, 0), 10);
  EXPECT_EQ(r.rc, -1);
  EXPECT_EQ(r.msg, "not a QMB");  // 9 bytes and the terminator
  // No buffer at all still fails cleanly.
  r = load(encode(node("Expr", 1, {none()})), 0);
  EXPECT_EQ(r.rc, -1);
  // A long kind name is cut, not overrun.
  r = load(encode(node("Bundle", 0, {node(std::string(500, 'K'), 1), none(), list(), none()})), 64);
  EXPECT_EQ(r.rc, -1);
  // The opening text "unknown node kind '" is 19 characters long. A 64-byte buffer holds 63
  // characters, which leaves room for 44 of the 500 K's and none for the closing quote.
  EXPECT_EQ(r.msg, "unknown node kind '" + std::string(63 - 19, 'K'));
}

TEST(Loader, ValueDecoding) {
  // Ints through zigzag, written as raw varint payloads.
  const std::vector<std::pair<uint64_t, int64_t>> zz = {
      {0, 0}, {1, -1}, {2, 1}, {3, -2}, {4, 2}, {0xFFFFFFFFFFFFFFFEull, INT64_MAX},
      {0xFFFFFFFFFFFFFFFFull, INT64_MIN}};
  // Zigzag puts the sign in the lowest bit: an even u means u / 2 and an odd u means -(u + 1) / 2,
  // so 4 gives 2 and 3 gives -2. The two largest payloads reach the ends of the int64 range.
  for (auto [u, want] : zz) {
    // The varint is written directly after tag 3, so the expected numbers don't depend on the
    // writer's own zigzag code.
    auto body = cat(cat(bundle_head(), Bytes().byte(3).varint(u).b), kTail);
    Load r = load(raw_file({"Bundle"}, body));
    ASSERT_EQ(r.rc, 0) << r.msg;
    const BundleVal* v = node_field(r.b.body.node, 0);
    EXPECT_EQ(v->tag, BV_INT);
    EXPECT_EQ(v->i, want) << u;
    bundle_free(&r.b);
  }
  // Ten bytes is the limit, and a padded ten-byte encoding is accepted.
  {
    // Each byte carries seven bits, low bits first, and its top bit says that another follows.
    // 0x83 gives 3, the eight 0x80 bytes add nothing and 0x00 ends the number, so the payload 3
    // decodes to -2. One byte more is rejected in the damaged-file table.
    std::vector<uint8_t> ten = {0x83, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x00};
    Load r = load(raw_file({"Bundle"}, cat(cat(bundle_head(), cat({3}, ten)), kTail)));
    ASSERT_EQ(r.rc, 0) << r.msg;
    EXPECT_EQ(node_field(r.b.body.node, 0)->i, -2);
    bundle_free(&r.b);
  }

  // Every other tag, and lines beyond 32 bits keep their low bits.
  std::string nul("a\0b", 3);
  Val data = list({none(), boolean(false), boolean(true), real(-2.5), real(1e300), str("h\xC3\xA9"),
                   str(nul), str(""), list(), list({integer(-3)})});
  Writer w;
  // Field 1 holds a Pass node here and a list in other tests. The loader checks how many fields a
  // node has, not what type each one is.
  w.put(node("Bundle", 0, {data, node("Pass", 0), list(), none()}));
  Load r = load(w.finish());
  ASSERT_EQ(r.rc, 0) << r.msg;
  const BundleVal* d = node_field(r.b.body.node, 0);
  ASSERT_EQ(d->tag, BV_LIST);
  // Must stop the test on a mismatch, since the items are indexed without further checks below.
  ASSERT_EQ(d->list.n, 10u);
  const BundleVal* it = d->list.items;
  EXPECT_EQ(it[0].tag, BV_NONE);
  EXPECT_EQ(it[1].tag, BV_FALSE);
  EXPECT_EQ(it[2].tag, BV_TRUE);
  EXPECT_EQ(it[3].tag, BV_FLOAT);
  EXPECT_EQ(it[3].f, -2.5);
  EXPECT_EQ(it[4].f, 1e300);
  EXPECT_EQ(str_of(it[5].s), "h\xC3\xA9");
  // ncp counts code points, not bytes: the text is three bytes long but holds two characters, h
  // and é.
  EXPECT_EQ(AS_STR(it[5].s)->ncp, 2u);
  // The stored length decides where the text ends, so the NUL in the middle does not cut it.
  EXPECT_EQ(str_of(it[6].s), nul);
  EXPECT_EQ(str_len(it[7].s), 0u);
  EXPECT_EQ(it[8].tag, BV_LIST);
  EXPECT_EQ(it[8].list.n, 0u);
  EXPECT_EQ(it[9].list.items[0].i, -3);
  bundle_free(&r.b);

  // Only the low 32 bits of a line are kept.
  Bytes body;
  body.byte(7).varint(0).varint(0).varint(4);
  // Kind index 1 is "Pass" in the table given to raw_file below. The line is 2^32 + 9, whose low
  // 32 bits are 9.
  body.byte(7).varint(1).varint((1ull << 32) + 9).varint(0);  // Pass
  // The Pass node was the first of the root's four fields; these are the other three: None, an
  // empty list and None.
  body.byte(0).byte(6).varint(0).byte(0);
  r = load(raw_file({"Bundle", "Pass"}, body.b));
  ASSERT_EQ(r.rc, 0) << r.msg;
  Node* pass = field_node(r.b.body.node, 0);
  ASSERT_NE(pass, nullptr);
  EXPECT_EQ(pass->kind, NK_Pass);
  EXPECT_EQ(pass->nfields, 0);
  EXPECT_EQ(pass->line, 9u);
  bundle_free(&r.b);
}

TEST(Loader, OperatorNamesCarryTheirCodes) {
  // The numbers are spelled out rather than taken from the OP_ constants, so a renumbering shows
  // up here. They must also match the positions in op_names, which is indexed by code below.
  const std::vector<std::pair<const char*, int>> ops = {
      {"Add", 1},     {"Sub", 2},     {"Mult", 3},     {"Div", 4},   {"FloorDiv", 5},
      {"Mod", 6},     {"Pow", 7},     {"LShift", 8},   {"RShift", 9}, {"BitOr", 10},
      {"BitXor", 11}, {"BitAnd", 12}, {"MatMult", 13}, {"And", 14},  {"Or", 15},
      {"Not", 16},    {"USub", 17},   {"UAdd", 18},    {"Invert", 19}, {"Eq", 20},
      {"NotEq", 21},  {"Lt", 22},     {"LtE", 23},     {"Gt", 24},   {"GtE", 25},
      {"Is", 26},     {"IsNot", 27},  {"In", 28},      {"NotIn", 29}};
  std::vector<Val> names;
  for (auto [n, code] : ops) names.push_back(str(n));
  // Near misses: a longer word, a bare first letter, wrong case and operator names with letters
  // added. Only an exact match may get a code.
  for (const char* n : {"Equal", "E", "add", "Adds", "NotInX"}) names.push_back(str(n));
  Load r = load(encode(bundle_root({}, list(names))));
  ASSERT_EQ(r.rc, 0) << r.msg;
  const BundleVal* d = node_field(r.b.body.node, 0);
  for (size_t i = 0; i < ops.size(); i++) {
    EXPECT_EQ(d->list.items[i].s->opcode, ops[i].second) << ops[i].first;
    EXPECT_STREQ(op_names[ops[i].second], ops[i].first);
  }
  // The near misses follow the 29 operators in the list, and a code of 0 marks a string that is
  // not an operator name.
  for (size_t i = ops.size(); i < names.size(); i++)
    EXPECT_EQ(d->list.items[i].s->opcode, 0) << str_of(d->list.items[i].s);
  EXPECT_EQ(OP_Eq, 20);
  EXPECT_EQ(OP_NotIn, 29);
  bundle_free(&r.b);
}

TEST(Loader, StringsAreInterned) {
  Vm* vm = core_vm();
  // Interned before the load, so the loader has to find this object instead of making its own.
  PyObj* runtime_name = py_intern(vm, "__name__");
  Load r = load(encode(bundle_root({}, list({str("__name__"), str("loader_fresh_text")}),
                                   list({str("__name__")}))));
  ASSERT_EQ(r.rc, 0) << r.msg;
  Node* root = r.b.body.node;
  // The comparisons below are between pointers, not texts: equal text at another address would
  // fail.
  PyObj* a = node_field(root, 0)->list.items[0].s;
  // This text must not be interned before the load. Otherwise the check would only repeat the
  // existing-object case above.
  PyObj* fresh = node_field(root, 0)->list.items[1].s;
  EXPECT_EQ(a, runtime_name);
  EXPECT_EQ(node_field(root, 1)->list.items[0].s, runtime_name);
  // A text new to the runtime becomes the interned object itself.
  EXPECT_EQ(py_intern(vm, "loader_fresh_text"), fresh);
  // The string table keeps each object by index.
  bool seen = false;
  // The index a text gets in the table is up to the writer, so the whole table is searched.
  for (uint64_t i = 0; i < r.b.nstrings; i++) seen |= r.b.strings[i] == runtime_name;
  EXPECT_TRUE(seen);
  bundle_free(&r.b);
}

TEST(Loader, KindNamesAndLookup) {
  EXPECT_STREQ(node_kind_name(0), "Module");
  EXPECT_STREQ(node_kind_name(NK_Bundle), "Bundle");
  // 113 is the last valid code, as 114 already gives "?". Adding a kind at the end means changing
  // both lines.
  EXPECT_STREQ(node_kind_name(113), "GenExp");
  EXPECT_STREQ(node_kind_name(114), "?");
  EXPECT_STREQ(node_kind_name(0xFFFFFFFFu), "?");
  EXPECT_EQ(nk_lookup("Bundle"), NK_Bundle);
  EXPECT_EQ(nk_lookup("RSay"), NK_RSay);
  EXPECT_EQ(nk_lookup("withitem"), NK_withitem);
  // Lookup is case-sensitive, and an unknown, empty or null name gives -1 rather than a valid
  // code.
  EXPECT_EQ(nk_lookup("Withitem"), -1);
  EXPECT_EQ(nk_lookup(""), -1);
  EXPECT_EQ(nk_lookup(nullptr), -1);
  // A kind name with a NUL inside is not its prefix's kind.
  Load r = load(encode(node("Bundle", 0, {node(std::string("Pass\0x", 6), 1), none(), list(), none()})));
  EXPECT_EQ(r.rc, -1);
  // The lookup fails on the full six-byte name, but the message shows only the part before the
  // NUL, followed by the closing quote.
  EXPECT_EQ(r.msg, "unknown node kind 'Pass'");
}

TEST(Loader, ConstantValuesToObjects) {
  Vm* vm = core_vm();
  // The positions matter: the checks below use the same indexes in the converted list as in this
  // one.
  Val data = list({none(), boolean(false), boolean(true), integer(5), integer(-5), integer(1000),
                   integer(INT64_MIN), real(0.25), str("txt"),
                   list({integer(1), list({str("in")})}), node("Pass", 0)});
  Load r = load(encode(bundle_root({}, data)));
  ASSERT_EQ(r.rc, 0) << r.msg;
  const BundleVal* d = node_field(r.b.body.node, 0);
  PyObj* o = val_to_obj(vm, d);
  ASSERT_EQ(o->kind, T_LIST);
  PyList* l = AS_LIST(o);
  ASSERT_EQ(l->len, 11u);
  EXPECT_EQ(l->items[0], py_None);
  EXPECT_EQ(l->items[1], py_False);
  EXPECT_EQ(l->items[2], py_True);
  // Small ints are shared objects stored at value + 5, so 5 is found at index 10 and -5 at index
  // 0.
  EXPECT_EQ(l->items[3], small_ints[5 + 5]);
  EXPECT_EQ(l->items[4], small_ints[0]);
  ASSERT_EQ(l->items[5]->kind, T_INT);
  EXPECT_EQ(AS_INT(l->items[5])->v, 1000);
  EXPECT_EQ(AS_INT(l->items[6])->v, INT64_MIN);
  ASSERT_EQ(l->items[7]->kind, T_FLOAT);
  EXPECT_EQ(AS_FLOAT(l->items[7])->v, 0.25);
  EXPECT_EQ(l->items[8], d->list.items[8].s);  // the interned string itself
  ASSERT_EQ(l->items[9]->kind, T_LIST);
  PyList* inner = AS_LIST(l->items[9]);
  ASSERT_EQ(inner->len, 2u);
  EXPECT_EQ(AS_INT(inner->items[0])->v, 1);
  ASSERT_EQ(inner->items[1]->kind, T_LIST);
  EXPECT_EQ(str_of(AS_LIST(inner->items[1])->items[0]), "in");
  EXPECT_EQ(l->items[10], py_None);  // a node converts to None
  // Each conversion builds a new list.
  EXPECT_NE(val_to_obj(vm, d), o);
  // The format's tags end at 7 and the loader rejects 8, so tag 9 is set by hand to reach the
  // fallback.
  BundleVal odd{};
  odd.tag = 9;
  EXPECT_EQ(val_to_obj(vm, &odd), py_None);
  bundle_free(&r.b);
}

TEST(Loader, Crc32MatchesKnownValues) {
  const unsigned char* check = reinterpret_cast<const unsigned char*>("123456789");
  // The standard check value of CRC-32 for these nine digits, which ties the function to the
  // published algorithm and not merely to the project's other implementation.
  EXPECT_EQ(crc32_ieee(check, 9), 0xCBF43926u);
  EXPECT_EQ(crc32_ieee(check, 0), 0u);
  // The sliced path agrees with the bytewise one at every length and offset.
  std::vector<uint8_t> buf(300);
  // A fixed seed gives the same bytes on every run.
  std::mt19937 rng(7);
  for (auto& b : buf) b = static_cast<uint8_t>(rng());
  // Offsets 0 to 7 vary the alignment of the start. Lengths go up by 13, so at offset 0 they run
  // 0, 13, 26 up to 299, and because 13 is odd they pass through all eight remainders modulo 8.
  for (size_t off = 0; off < 8; off++)
    for (size_t n = 0; n + off <= buf.size(); n += 13)
      ASSERT_EQ(crc32_ieee(buf.data() + off, n), qmb::crc32(buf.data() + off, n)) << off << " " << n;
}

// Truncations and random byte changes (with the CRC repaired so the reader
// sees them) must end in success or one of the loader's messages.
TEST(Loader, MutatedFilesNeverCrash) {
  // The story mixes nested lists, ints, a float, strings and nodes with many fields, so that
  // random changes hit different decoding paths.
  Val story = bundle_root(
      {file("a.b", {node("Expr", 3, {constant(list({integer(-77), real(3.5), str("x")}))}),
                    node("If", 4, {name("n"), list({node("Pass", 5)}), list()})}),
       file("c", {node("RSay", 9, {str("e"), str("hello"), none(), none(), none(), none(), none(),
                                   none(), none()})})},
      list({node("Init", 2, {integer(0), str("init.rpy"), list()})}));
  const std::vector<uint8_t> good = encode(story);
  {
    Load r = load(good);
    // The unchanged file has to load, otherwise the rejections below would prove nothing.
    ASSERT_EQ(r.rc, 0) << r.msg;
    bundle_free(&r.b);
  }
  const std::set<std::string> fixed = {
      "not a QMB bundle", "bundle checksum mismatch", "corrupt string table",
      "bundle nesting too deep", "corrupt bundle body", "bundle root is not a Bundle"};
  // Messages that contain a version, a kind name or counts are matched by their fixed parts, the
  // others as a whole.
  auto known = [&](const std::string& m) {
    return fixed.count(m) || m.rfind("unsupported bundle version ", 0) == 0 ||
           m.rfind("unknown node kind '", 0) == 0 ||
           (m.rfind("node ", 0) == 0 && m.find(" fields (expected ") != std::string::npos);
  };
  // Twelve bytes are the eight-byte header and the CRC, the shortest size that is not rejected for
  // its length alone.
  for (size_t n = 12; n < good.size(); n++) {
    std::vector<uint8_t> f(good.begin(), good.begin() + n);
    // Overwrites the last four bytes of the shortened file, so a cut to n bytes keeps n - 12 bytes
    // of strings and body. At n = 12 even the string count is missing.
    fix_crc(f);
    Load r = load(f);
    EXPECT_EQ(r.rc, -1) << n;
    EXPECT_TRUE(known(r.msg)) << n << ": " << r.msg;
  }
  // With a fixed seed the iteration number in a failure message is enough to reproduce the input.
  std::mt19937 rng(12345);
  int loaded = 0;
  for (int iter = 0; iter < 20000; iter++) {
    std::vector<uint8_t> f = good;
    int changes = 1 + static_cast<int>(rng() % 3);
    for (int k = 0; k < changes; k++) {
      // Picks an offset from 8 to size - 5, leaving the header and the CRC alone. Changes there
      // would end at the early checks or be overwritten by fix_crc.
      size_t at = 8 + rng() % (f.size() - 12);
      // Half the time the byte is replaced by a random one, otherwise a single bit is flipped.
      // Flips stay close to valid input and so get further into the reader.
      f[at] = (rng() & 1) ? static_cast<uint8_t>(rng()) : static_cast<uint8_t>(f[at] ^ (1u << (rng() % 8)));
    }
    fix_crc(f);
    Load r = load(f);
    if (r.rc == 0) {
      loaded++;
      // Even a changed file may only load with a Bundle node at its root.
      EXPECT_EQ(r.b.body.node->kind, NK_Bundle);
    } else {
      EXPECT_TRUE(known(r.msg)) << iter << ": " << r.msg;
    }
    bundle_free(&r.b);
  }
  EXPECT_GT(loaded, 0);  // some changes only alter values
}
