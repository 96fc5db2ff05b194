// The story bundle: tagged values, syntax-tree nodes, the kind table and
// the loader that verifies story.qmb and rebuilds its tree in native memory.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vm/vm.h"

enum BundleTag : uint8_t {
  BV_NONE = 0,
  BV_FALSE = 1,
  BV_TRUE = 2,
  BV_INT = 3,
  BV_FLOAT = 4,
  BV_STR = 5,
  BV_LIST = 6,
  BV_NODE = 7,
};

struct BundleVal {
  uint8_t tag;
  union {
    int64_t i;
    double f;
    PyObj* s;  // interned string
    Node* node;
    struct {
      uint32_t n;
      BundleVal* items;
    } list;
  };
};

struct AttrSite;

// What the evaluator keeps in a node after its first use, by kind of node
// (zero as loaded; nothing else writes it):
//   Constant, Bytes  obj   the object made from the value (a permanent root)
//   Name             code  the decoded name: slot << 3 | class << 1 | 1, or
//                          NAME_CODE_OTHER (eval/evalp.h)
//   Attribute        site  the node's attribute site (eval/attrsite.h)
//   BinOp            mark  set once the node gave something other than a
//                          float (only a hint: eval_binop in expr.cpp)
union NodeCache {
  PyObj* obj;
  uintptr_t code;
  AttrSite* site;
  const void* mark;
};
static_assert(sizeof(NodeCache) == sizeof(void*), "one word per node");

struct Node {
  uint16_t kind;
  uint16_t nfields;
  uint32_t line;
  NodeCache cache;
  BundleVal fields[1];
};

struct Bundle {
  PyObj** strings;
  uint64_t nstrings;
  BundleVal body;
};

struct NodeKind {
  const char* name;
  int32_t nfields;
};

// Kind codes, in the order of node_kinds.def.
enum NodeKindIndex : uint16_t {
#define NODE_KIND(name, nfields) NK_##name,
#define NODE_FIELD(kind, field, index)
#include "bundle/node_kinds.def"
#undef NODE_KIND
#undef NODE_FIELD
  NK_END
};

// Field positions by kind and name: NF_BinOp_left is 0.
enum NodeFieldIndex : int {
#define NODE_KIND(name, nfields)
#define NODE_FIELD(kind, field, index) NF_##kind##_##field = index,
#include "bundle/node_kinds.def"
#undef NODE_KIND
#undef NODE_FIELD
};

// Every field with its kind and name, for tools and the consistency test.
struct NodeFieldName {
  uint16_t kind;
  uint16_t index;
  const char* name;
};
extern const NodeFieldName node_field_names[];
extern const int node_field_count;

constexpr int NK_COUNT = NK_END;
static_assert(NK_COUNT == 114, "the loader and the bundle format know 114 kinds");
extern const NodeKind kinds[NK_COUNT];

// Operator codes carried in PyObj::opcode of interned operator names.
enum OpCode : uint16_t {
  OP_Add = 1,
  OP_Sub,
  OP_Mult,
  OP_Div,
  OP_FloorDiv,
  OP_Mod,
  OP_Pow,
  OP_LShift,
  OP_RShift,
  OP_BitOr,
  OP_BitXor,
  OP_BitAnd,
  OP_MatMult,
  OP_And,
  OP_Or,
  OP_Not,
  OP_USub,
  OP_UAdd,
  OP_Invert,
  OP_Eq,
  OP_NotEq,
  OP_Lt,
  OP_LtE,
  OP_Gt,
  OP_GtE,
  OP_Is,
  OP_IsNot,
  OP_In,
  OP_NotIn,
};
extern const char* const op_names[30];  // index = code; [0] unused

// Field access that treats a missing index or a wrong tag as None.
inline const BundleVal* node_field(const Node* n, int i) {
  static const BundleVal none{};
  return (n && i < n->nfields) ? &n->fields[i] : &none;
}
inline Node* field_node(const Node* n, int i) {
  const BundleVal* v = node_field(n, i);
  return v->tag == BV_NODE ? v->node : nullptr;
}
inline PyObj* field_str(const Node* n, int i) {
  const BundleVal* v = node_field(n, i);
  return v->tag == BV_STR ? v->s : nullptr;
}

[[nodiscard]] int bundle_load(Vm* vm, Bundle* bundle, const unsigned char* data, size_t size,
                              char* msgbuf, size_t msgsize);
const char* node_kind_name(unsigned k);
int nk_lookup(const char* name);
[[nodiscard]] PyObj* val_to_obj(Vm* vm, const BundleVal* value);
uint32_t crc32_ieee(const unsigned char* data, size_t len);

// Releases a tree made by bundle_load and its string array, and zeroes the
// record (for tests and tools; the player keeps its bundle for the whole run).
void bundle_free(Bundle* bundle);

// The reader's steps over its cursor (defined in loader.cpp).
struct BundleReader;
uint64_t rd_varint(BundleReader* reader);
[[nodiscard]] int rd_val(BundleReader* reader, BundleVal* out);
