// Small bundle writer for tests: builds story.qmb bytes from a value tree,
// valid or deliberately damaged. Header-only and independent of the runtime.
//
//   using namespace qmb;
//   Val root = bundle_root({file("game.script", {node("Expr", 3, {constant(integer(7))})})});
//   std::vector<uint8_t> bytes = encode(root);
//
// For damaged files, Bytes writes raw pieces (varints, tags, the CRC) and
// Writer exposes its string table and body so a test can lie about counts.
#pragma once

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qmb {

inline uint32_t crc32(const uint8_t* p, size_t n) {
  uint32_t c = 0xFFFFFFFFu;
  for (size_t i = 0; i < n; i++) {
    c ^= p[i];
    for (int k = 0; k < 8; k++) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
  }
  return ~c;
}

// Raw little-endian byte builder.
struct Bytes {
  std::vector<uint8_t> b;

  Bytes& byte(uint8_t v) {
    b.push_back(v);
    return *this;
  }
  Bytes& raw(const void* p, size_t n) {
    const uint8_t* q = static_cast<const uint8_t*>(p);
    b.insert(b.end(), q, q + n);
    return *this;
  }
  Bytes& raw(std::string_view s) { return raw(s.data(), s.size()); }
  Bytes& u32(uint32_t v) {
    for (int i = 0; i < 4; i++) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
    return *this;
  }
  Bytes& f64(double d) {
    uint64_t u;
    memcpy(&u, &d, 8);
    for (int i = 0; i < 8; i++) b.push_back(static_cast<uint8_t>(u >> (8 * i)));
    return *this;
  }
  Bytes& varint(uint64_t u) {
    do {
      uint8_t x = u & 0x7F;
      u >>= 7;
      b.push_back(u ? (x | 0x80) : x);
    } while (u);
    return *this;
  }
  static uint64_t zigzag(int64_t v) {
    return (static_cast<uint64_t>(v) << 1) ^ static_cast<uint64_t>(v >> 63);
  }
  Bytes& header(uint32_t version = 1, std::string_view magic = "QMB1") {
    raw(magic);
    return u32(version);
  }
  // Appends the CRC-32 of everything written so far.
  Bytes& crc() { return u32(crc32(b.data(), b.size())); }
};

// Recomputes the trailing CRC of a complete file (after a test patched it).
inline void fix_crc(std::vector<uint8_t>& f) {
  if (f.size() < 4) return;
  uint32_t c = crc32(f.data(), f.size() - 4);
  for (int i = 0; i < 4; i++) f[f.size() - 4 + i] = static_cast<uint8_t>(c >> (8 * i));
}

// A value of the bundle's tree.
struct Val {
  enum Tag : uint8_t { None = 0, False = 1, True = 2, Int = 3, Float = 4, Str = 5, List = 6, Node = 7 };
  Tag tag = None;
  int64_t i = 0;
  double f = 0;
  std::string s;          // string text, or the kind name of a node
  uint32_t line = 0;      // node line
  std::vector<Val> items; // list elements or node fields
};

inline Val none() { return Val{}; }
inline Val boolean(bool b) {
  Val v;
  v.tag = b ? Val::True : Val::False;
  return v;
}
inline Val integer(int64_t i) {
  Val v;
  v.tag = Val::Int;
  v.i = i;
  return v;
}
inline Val real(double d) {
  Val v;
  v.tag = Val::Float;
  v.f = d;
  return v;
}
inline Val str(std::string s) {
  Val v;
  v.tag = Val::Str;
  v.s = std::move(s);
  return v;
}
inline Val list(std::vector<Val> items = {}) {
  Val v;
  v.tag = Val::List;
  v.items = std::move(items);
  return v;
}
// A node by kind name. The field count is not checked, so tests can write
// wrong ones; pad() fills a node up to a given count with None.
inline Val node(std::string kind, uint32_t line, std::vector<Val> fields = {}) {
  Val v;
  v.tag = Val::Node;
  v.s = std::move(kind);
  v.line = line;
  v.items = std::move(fields);
  return v;
}
inline Val pad(Val n, size_t count) {
  while (n.items.size() < count) n.items.push_back(none());
  return n;
}

// Common shapes.
inline Val constant(Val v) { return node("Constant", 0, {std::move(v)}); }
inline Val name(std::string id, uint32_t line = 0) {
  // Scope class 3: looked up by name (globals / locals dicts).
  return node("Name", line, {str(std::move(id)), integer(3), integer(0)});
}
inline Val file(std::string module, std::vector<Val> body, uint32_t line = 0) {
  return node("File", line, {str(std::move(module)), list(std::move(body))});
}
// The root Bundle node: two data fields lifted by the code-object module,
// the file list, and a fourth unread field.
inline Val bundle_root(std::vector<Val> files, Val data0 = list(), Val data1 = list()) {
  return node("Bundle", 0, {std::move(data0), std::move(data1), list(std::move(files)), none()});
}

// Encodes value trees: strings are numbered in order of first use.
class Writer {
 public:
  std::vector<std::string> strings;
  Bytes body;

  uint64_t intern(std::string_view s) {
    auto it = index_.find(std::string(s));
    if (it != index_.end()) return it->second;
    strings.emplace_back(s);
    index_.emplace(std::string(s), strings.size() - 1);
    return strings.size() - 1;
  }

  Writer& put(const Val& v) {
    body.byte(v.tag);
    switch (v.tag) {
      case Val::Int: body.varint(Bytes::zigzag(v.i)); break;
      case Val::Float: body.f64(v.f); break;
      case Val::Str: body.varint(intern(v.s)); break;
      case Val::List:
        body.varint(v.items.size());
        for (const Val& e : v.items) put(e);
        break;
      case Val::Node:
        body.varint(intern(v.s)).varint(v.line).varint(v.items.size());
        for (const Val& e : v.items) put(e);
        break;
      default: break;
    }
    return *this;
  }

  // Header, string table, body and CRC. string_count overrides the count
  // written (to make lying files); version likewise.
  std::vector<uint8_t> finish(uint32_t version = 1, int64_t string_count = -1) const {
    Bytes out;
    out.header(version);
    out.varint(string_count < 0 ? strings.size() : static_cast<uint64_t>(string_count));
    for (const std::string& s : strings) out.varint(s.size()).raw(s);
    out.raw(body.b.data(), body.b.size());
    out.crc();
    return out.b;
  }

 private:
  std::map<std::string, uint64_t> index_;
};

inline std::vector<uint8_t> encode(const Val& root, uint32_t version = 1) {
  Writer w;
  w.put(root);
  return w.finish(version);
}

}  // namespace qmb
