/*
 * Expands node_kinds.def once into the kind table and once into the field-name table, so both keep
 * the order that the enums in bundle.h take from the same list.
 */
#include "bundle/bundle.h"

const NodeKind kinds[NK_COUNT] = {
#define NODE_KIND(name, nfields) {#name, nfields},
#define NODE_FIELD(kind, field, index)
#include "bundle/node_kinds.def"
#undef NODE_KIND
#undef NODE_FIELD
};

const NodeFieldName node_field_names[] = {
#define NODE_KIND(name, nfields)
#define NODE_FIELD(kind, field, index) {NK_##kind, index, #field},
#include "bundle/node_kinds.def"
#undef NODE_KIND
#undef NODE_FIELD
};
const int node_field_count = sizeof node_field_names / sizeof node_field_names[0];

// opcode_n returns the index found here as the operator's code, so the order must match OpCode:
// "Mod" sits at 6, the value of OP_Mod.
const char* const op_names[30] = {
    nullptr, "Add",    "Sub",    "Mult",    "Div", "FloorDiv", "Mod", "Pow",   "LShift", "RShift",
    "BitOr", "BitXor", "BitAnd", "MatMult", "And", "Or",       "Not", "USub",  "UAdd",   "Invert",
    "Eq",    "NotEq",  "Lt",     "LtE",     "Gt",  "GtE",      "Is",  "IsNot", "In",     "NotIn",
};
