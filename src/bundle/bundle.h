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

struct Node {
  uint16_t kind;
  uint16_t nfields;
  uint32_t line;
  PyObj* cache;  // object made from a Constant or Bytes node (a permanent root)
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

enum NodeKindIndex : uint16_t {
  NK_Module = 0,
  NK_Expr = 1,
  NK_Assign = 2,
  NK_AugAssign = 3,
  NK_Delete = 4,
  NK_Return = 5,
  NK_Raise = 6,
  NK_If = 7,
  NK_For = 8,
  NK_While = 9,
  NK_Break = 10,
  NK_Continue = 11,
  NK_Try = 12,
  NK_With = 13,
  NK_withitem = 14,
  NK_Pass = 15,
  NK_Import = 16,
  NK_ImportFrom = 17,
  NK_alias = 18,
  NK_ExceptHandler = 19,
  NK_arguments = 20,
  NK_FunctionDef = 21,
  NK_Lambda = 22,
  NK_ClassDef = 23,
  NK_ListComp = 24,
  NK_SetComp = 25,
  NK_DictComp = 26,
  NK_comprehension = 27,
  NK_NamedExpr = 28,
  NK_Scope = 29,
  NK_BinOp = 30,
  NK_BoolOp = 31,
  NK_UnaryOp = 32,
  NK_Compare = 33,
  NK_Call = 34,
  NK_keyword = 35,
  NK_IfExp = 36,
  NK_Attribute = 37,
  NK_Subscript = 38,
  NK_Slice = 39,
  NK_Starred = 40,
  NK_List = 41,
  NK_Tuple = 42,
  NK_Set = 43,
  NK_Dict = 44,
  NK_Name = 45,
  NK_Constant = 46,
  NK_Ellipsis = 47,
  NK_Bytes = 48,
  NK_Assert = 49,
  NK_Bundle = 50,
  NK_File = 51,
  NK_Init = 52,
  NK_RSay = 53,
  NK_RMenu = 54,
  NK_RMenuItem = 55,
  NK_RIf = 56,
  NK_RWhile = 57,
  NK_RPass = 58,
  NK_RJump = 59,
  NK_RCall = 60,
  NK_RReturn = 61,
  NK_RPython = 62,
  NK_RLabel = 63,
  NK_RScene = 64,
  NK_RShow = 65,
  NK_RHide = 66,
  NK_Imspec = 67,
  NK_RShowScreen = 68,
  NK_RCallScreen = 69,
  NK_RHideScreen = 70,
  NK_RWith = 71,
  NK_RPause = 72,
  NK_RPlay = 73,
  NK_RQueue = 74,
  NK_RStop = 75,
  NK_RVoice = 76,
  NK_RWindow = 77,
  NK_RNvl = 78,
  NK_RDefine = 79,
  NK_RDefault = 80,
  NK_RImage = 81,
  NK_RTransform = 82,
  NK_RStyle = 83,
  NK_RScreen = 84,
  NK_RLayeredImage = 85,
  NK_LGroup = 86,
  NK_LAttr = 87,
  NK_LAlways = 88,
  NK_LIf = 89,
  NK_LProps = 90,
  NK_SPython = 91,
  NK_SDefault = 92,
  NK_SIf = 93,
  NK_SShowIf = 94,
  NK_SFor = 95,
  NK_SUse = 96,
  NK_STransclude = 97,
  NK_SDisp = 98,
  NK_ABlock = 99,
  NK_AParallel = 100,
  NK_AContains = 101,
  NK_AChoice = 102,
  NK_AOn = 103,
  NK_ARepeat = 104,
  NK_ATime = 105,
  NK_AFunction = 106,
  NK_AEvent = 107,
  NK_APause = 108,
  NK_AInterp = 109,
  NK_AChild = 110,
  NK_JoinedStr = 111,
  NK_FormattedValue = 112,
  NK_GenExp = 113,
};

constexpr int NK_COUNT = 114;
extern const NodeKind kinds[NK_COUNT];

// Operator codes carried in PyObj::opcode of interned operator names.
enum OpCode : uint16_t {
  OP_Add = 1, OP_Sub, OP_Mult, OP_Div, OP_FloorDiv, OP_Mod, OP_Pow, OP_LShift, OP_RShift,
  OP_BitOr, OP_BitXor, OP_BitAnd, OP_MatMult, OP_And, OP_Or, OP_Not, OP_USub, OP_UAdd,
  OP_Invert, OP_Eq, OP_NotEq, OP_Lt, OP_LtE, OP_Gt, OP_GtE, OP_Is, OP_IsNot, OP_In, OP_NotIn,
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

int bundle_load(Vm* vm, Bundle* bundle, const unsigned char* data, size_t size, char* msgbuf,
                size_t msgsize);
const char* node_kind_name(unsigned k);
int nk_lookup(const char* name);
PyObj* val_to_obj(Vm* vm, const BundleVal* value);
uint32_t crc32_ieee(const unsigned char* data, size_t len);

// Releases a tree made by bundle_load and its string array, and zeroes the
// record (for tests and tools; the player keeps its bundle for the whole run).
void bundle_free(Bundle* bundle);

// The reader's steps over its cursor (defined in loader.cpp).
struct BundleReader;
uint64_t rd_varint(BundleReader* reader);
int rd_val(BundleReader* reader, BundleVal* out);
