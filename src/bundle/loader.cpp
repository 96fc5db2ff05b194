// Bundle loader: verifies story.qmb, interns its string table and rebuilds
// the syntax tree as native Node records. The file is hostile input: every
// read is bounded by the cursor's end (the start of the CRC), and every
// allocation is bounded by the bytes that are still to be read.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bundle/bundle.h"

namespace {

constexpr int kMaxDepth = 400;
constexpr uint64_t kMaxFields = 64;

// Slicing-by-8 tables for the reflected polynomial 0xEDB88320.
struct CrcTables {
  uint32_t t[8][256];
  constexpr CrcTables() : t{} {
    for (uint32_t i = 0; i < 256; i++) {
      uint32_t c = i;
      for (int k = 0; k < 8; k++) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
      t[0][i] = c;
    }
    for (int s = 1; s < 8; s++)
      for (uint32_t i = 0; i < 256; i++) t[s][i] = (t[s - 1][i] >> 8) ^ t[0][t[s - 1][i] & 0xFF];
  }
};
constexpr CrcTables crc_tables;

inline uint32_t rd_le32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// Length-aware name comparison: bundle strings may hold NUL bytes.
inline bool same_text(const char* name, const char* text, size_t len) {
  return strlen(name) == len && memcmp(name, text, len) == 0;
}

int kind_index_n(const char* text, size_t len) {
  if (len == 0 || len > 16) return -1;  // longest kind name is 14 bytes
  for (int k = 0; k < NK_COUNT; k++)
    if (kinds[k].name[0] == text[0] && same_text(kinds[k].name, text, len)) return k;
  return -1;
}

int opcode_n(const char* text, size_t len) {
  if (len < 2 || len > 8) return 0;  // "Or" .. "FloorDiv"
  for (int c = 1; c < 30; c++)
    if (op_names[c][0] == text[0] && same_text(op_names[c], text, len)) return c;
  return 0;
}

// The tree lives in a chain of zero-filled chunks: one pass of bump
// allocation, and a failed load releases everything at once.
struct Chunk {
  Chunk* next;
  size_t used;
  size_t cap;
  alignas(8) unsigned char data[];
};

constexpr size_t kChunkSize = 256 * 1024;

void arena_release(Chunk* c) {
  while (c) {
    Chunk* next = c->next;
    free(c);
    c = next;
  }
}

}  // namespace

// The reader's cursor over the bytes between the string table and the CRC.
struct BundleReader {
  const unsigned char* pos;
  const unsigned char* end;  // start of the CRC
  Bundle* bundle;
  Vm* vm;
  const int16_t* kind_of;  // kind index of each string, -1 when it names none
  char* msg;
  size_t msgsize;
  int depth;
  int err;
  // Values announced by enclosing lists and nodes but not read yet. Each
  // takes at least one byte, so claims never exceed the bytes left and the
  // tree's memory stays proportional to the file.
  uint64_t owed;
  Chunk* arena;
};

static void* rd_alloc(BundleReader* r, size_t n) {
  n = (n + 7) & ~static_cast<size_t>(7);
  Chunk* c = r->arena;
  if (c && c->cap - c->used >= n) {
    void* p = c->data + c->used;
    c->used += n;
    return p;
  }
  // Large arrays get a chunk of their own, behind the current one, so the
  // space left in the current chunk is not wasted.
  size_t cap = n > kChunkSize / 4 ? n : kChunkSize;
  Chunk* fresh = static_cast<Chunk*>(py_xcalloc(1, sizeof(Chunk) + cap));
  fresh->cap = cap;
  fresh->used = n;
  if (c && cap == n) {
    fresh->next = c->next;
    c->next = fresh;
  } else {
    fresh->next = c;
    r->arena = fresh;
  }
  return fresh->data;
}

static void rd_fail(BundleReader* r, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
static void rd_fail(BundleReader* r, const char* fmt, ...) {
  r->err = 1;
  if (!r->msg || r->msgsize == 0 || r->msg[0]) return;  // the first message stands
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(r->msg, r->msgsize, fmt, ap);
  va_end(ap);
}

// Unsigned LEB128, at most ten bytes, never past the CRC. A truncated or
// overlong varint sets the error flag and yields 0.
uint64_t rd_varint(BundleReader* r) {
  uint64_t v = 0;
  for (int shift = 0; shift <= 63; shift += 7) {
    if (r->pos >= r->end) break;
    unsigned char b = *r->pos++;
    v |= static_cast<uint64_t>(b & 0x7F) << shift;
    if (!(b & 0x80)) return v;
  }
  r->err = 1;
  return 0;
}

// Reads one value into *out; nodes and list arrays come from the arena.
int rd_val(BundleReader* r, BundleVal* out) {
  out->tag = BV_NONE;
  out->i = 0;
  if (r->err) return -1;
  if (r->pos >= r->end) {
    r->err = 1;
    return -1;
  }
  if (++r->depth > kMaxDepth) {
    rd_fail(r, "bundle nesting too deep");
    r->depth--;
    return -1;
  }
  unsigned char tag = *r->pos++;
  switch (tag) {
    case BV_NONE:
    case BV_FALSE:
    case BV_TRUE: out->tag = tag; break;
    case BV_INT: {
      uint64_t u = rd_varint(r);
      out->tag = BV_INT;
      out->i = static_cast<int64_t>((u >> 1) ^ (0 - (u & 1)));
      break;
    }
    case BV_FLOAT: {
      if (r->end - r->pos < 8) {
        r->err = 1;
        break;
      }
      uint64_t bits = 0;
      for (int i = 7; i >= 0; i--) bits = bits << 8 | r->pos[i];
      r->pos += 8;
      out->tag = BV_FLOAT;
      memcpy(&out->f, &bits, sizeof bits);
      break;
    }
    case BV_STR: {
      uint64_t ix = rd_varint(r);
      if (r->err) break;
      if (ix >= r->bundle->nstrings) {
        r->err = 1;
        break;
      }
      out->tag = BV_STR;
      out->s = r->bundle->strings[ix];
      break;
    }
    case BV_LIST: {
      uint64_t n = rd_varint(r);
      if (r->err) break;
      uint64_t left = static_cast<uint64_t>(r->end - r->pos);
      if (n > left || r->owed > left - n || n > UINT32_MAX) {
        r->err = 1;
        break;
      }
      out->tag = BV_LIST;
      out->list.n = static_cast<uint32_t>(n);
      out->list.items = static_cast<BundleVal*>(rd_alloc(r, (n ? n : 1) * sizeof(BundleVal)));
      r->owed += n;
      for (uint64_t i = 0; i < n; i++) {
        r->owed--;
        if (rd_val(r, &out->list.items[i]) < 0) break;
      }
      break;
    }
    case BV_NODE: {
      uint64_t name = rd_varint(r);
      if (r->err) break;
      if (name >= r->bundle->nstrings) {
        r->err = 1;
        break;
      }
      int k = r->kind_of[name];
      if (k < 0) {
        rd_fail(r, "unknown node kind '%s'", str_data(r->bundle->strings[name]));
        break;
      }
      uint64_t line = rd_varint(r);
      uint64_t n = r->err ? 0 : rd_varint(r);
      if (r->err) break;
      if (n > kMaxFields || n != static_cast<uint64_t>(kinds[k].nfields)) {
        rd_fail(r, "node %s has %llu fields (expected %d)", kinds[k].name,
                static_cast<unsigned long long>(n), kinds[k].nfields);
        break;
      }
      uint64_t left = static_cast<uint64_t>(r->end - r->pos);
      if (n > left || r->owed > left - n) {
        r->err = 1;
        break;
      }
      size_t bytes = sizeof(Node) - sizeof(BundleVal) + n * sizeof(BundleVal);
      if (bytes < sizeof(Node)) bytes = sizeof(Node);
      Node* node = static_cast<Node*>(rd_alloc(r, bytes));
      node->kind = static_cast<uint16_t>(k);
      node->nfields = static_cast<uint16_t>(n);
      node->line = static_cast<uint32_t>(line);
      out->tag = BV_NODE;
      out->node = node;
      r->owed += n;
      for (uint64_t i = 0; i < n; i++) {
        r->owed--;
        if (rd_val(r, &node->fields[i]) < 0) break;
      }
      break;
    }
    default: r->err = 1; break;
  }
  r->depth--;
  return r->err ? -1 : 0;
}

static void put_msg(char* msgbuf, size_t msgsize, const char* fmt, ...)
    __attribute__((format(printf, 3, 4)));
static void put_msg(char* msgbuf, size_t msgsize, const char* fmt, ...) {
  if (!msgbuf || msgsize == 0) return;
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(msgbuf, msgsize, fmt, ap);
  va_end(ap);
}

int bundle_load(Vm* vm, Bundle* bundle, const unsigned char* data, size_t size, char* msgbuf,
                size_t msgsize) {
  memset(bundle, 0, sizeof *bundle);
  if (msgbuf && msgsize) msgbuf[0] = 0;

  if (!data || size < 12 || memcmp(data, "QMB1", 4) != 0) {
    put_msg(msgbuf, msgsize, "not a QMB bundle");
    return -1;
  }
  if (crc32_ieee(data, size - 4) != rd_le32(data + size - 4)) {
    put_msg(msgbuf, msgsize, "bundle checksum mismatch");
    return -1;
  }
  uint32_t version = rd_le32(data + 4);
  if (version != 1) {
    put_msg(msgbuf, msgsize, "unsupported bundle version %u", version);
    return -1;
  }

  BundleReader r{};
  r.pos = data + 8;
  r.end = data + size - 4;
  r.bundle = bundle;
  r.vm = vm;
  r.msg = msgbuf;
  r.msgsize = msgsize;

  // Every string needs at least its length byte, so the count is bounded
  // by what is left before the CRC.
  bool room = r.pos < r.end;
  uint64_t count = room ? rd_varint(&r) : 0;
  if (!room || r.err || count > size || count > static_cast<uint64_t>(r.end - r.pos)) {
    put_msg(msgbuf, msgsize, "corrupt string table");
    return -1;
  }
  // Slot 0 of the string array keeps the arena chain for bundle_free;
  // the record points just past it.
  PyObj** slots = static_cast<PyObj**>(py_xcalloc(count + 1, sizeof(PyObj*)));
  PyObj** strings = slots + 1;
  int16_t* kind_of = static_cast<int16_t*>(py_xmalloc((count ? count : 1) * sizeof(int16_t)));
  for (uint64_t i = 0; i < count; i++) {
    uint64_t len = rd_varint(&r);
    if (r.err || r.pos >= r.end || len > static_cast<uint64_t>(r.end - r.pos)) {
      // A length varint that ends at the CRC leaves no room for the body.
      free(kind_of);
      free(slots);
      put_msg(msgbuf, msgsize, "corrupt string table");
      return -1;
    }
    const char* text = reinterpret_cast<const char*>(r.pos);
    r.pos += len;
    PyObj* s = py_internn(vm, text, static_cast<size_t>(len));
    strings[i] = s;
    kind_of[i] = static_cast<int16_t>(kind_index_n(text, static_cast<size_t>(len)));
    if (int op = opcode_n(text, static_cast<size_t>(len))) s->opcode = static_cast<uint16_t>(op);
  }
  bundle->strings = strings;
  bundle->nstrings = count;
  r.kind_of = kind_of;

  BundleVal body{};
  int rc = rd_val(&r, &body);
  free(kind_of);
  const char* fail = nullptr;
  if (rc < 0 || r.pos != r.end)
    fail = "corrupt bundle body";
  else if (body.tag != BV_NODE || body.node->kind != NK_Bundle)
    fail = "bundle root is not a Bundle";
  if (fail) {
    // The reader's own message, when it wrote one, decides.
    if (!msgbuf || msgsize == 0 || !msgbuf[0] || rc == 0) put_msg(msgbuf, msgsize, "%s", fail);
    arena_release(r.arena);
    free(slots);
    memset(bundle, 0, sizeof *bundle);
    return -1;
  }
  slots[0] = reinterpret_cast<PyObj*>(r.arena);
  bundle->body = body;
  return 0;
}

void bundle_free(Bundle* bundle) {
  if (!bundle || !bundle->strings) return;
  PyObj** slots = bundle->strings - 1;
  arena_release(reinterpret_cast<Chunk*>(slots[0]));
  free(slots);
  memset(bundle, 0, sizeof *bundle);
}

const char* node_kind_name(unsigned k) { return k < NK_COUNT ? kinds[k].name : "?"; }

int nk_lookup(const char* name) {
  if (!name) return -1;
  for (int k = 0; k < NK_COUNT; k++)
    if (strcmp(kinds[k].name, name) == 0) return k;
  return -1;
}

PyObj* val_to_obj(Vm* vm, const BundleVal* value) {
  if (!value) return py_None;
  switch (value->tag) {
    case BV_FALSE: return py_False;
    case BV_TRUE: return py_True;
    case BV_INT: return py_int(vm, value->i);
    case BV_FLOAT: return py_float(vm, value->f);
    case BV_STR: return value->s ? value->s : py_None;
    case BV_LIST: {
      // The list is made first and filled in place: it is on the native
      // stack, so a collection while converting an element keeps the rest.
      PyObj* list = py_list(vm, 0, nullptr);
      for (uint32_t i = 0; i < value->list.n; i++)
        list_append(vm, list, val_to_obj(vm, &value->list.items[i]));
      return list;
    }
    default: return py_None;
  }
}

uint32_t crc32_ieee(const unsigned char* data, size_t len) {
  const auto& t = crc_tables.t;
  uint32_t c = 0xFFFFFFFFu;
  while (len >= 8) {
    uint32_t lo = c ^ rd_le32(data);
    uint32_t hi = rd_le32(data + 4);
    c = t[7][lo & 0xFF] ^ t[6][(lo >> 8) & 0xFF] ^ t[5][(lo >> 16) & 0xFF] ^ t[4][lo >> 24] ^
        t[3][hi & 0xFF] ^ t[2][(hi >> 8) & 0xFF] ^ t[1][(hi >> 16) & 0xFF] ^ t[0][hi >> 24];
    data += 8;
    len -= 8;
  }
  while (len--) c = (c >> 8) ^ t[0][(c ^ *data++) & 0xFF];
  return c ^ 0xFFFFFFFFu;
}
