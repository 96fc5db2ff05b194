// Special methods that the object protocol asks a class about on every
// operation (comparison, hashing, truth, len, items, iteration, operators),
// looked up by number instead of by text: class_special(cls, id) answers
// exactly what class_lookup_s(cls, special_name(id)) answers, from a slot
// believed under the same rule as that function's cache (same class, same
// MRO tuple, unchanged class_epoch; attrcache.h).
#pragma once

#include <cstdint>

#include "vm/attrcache.h"
#include "vm/config.h"
#include "vm/vm.h"

enum SpecialId : uint32_t {
  SP_LT, SP_LE, SP_GT, SP_GE,  // in the row order of py_cmp
  SP_EQ, SP_NE, SP_HASH, SP_BOOL, SP_LEN,
  SP_GETITEM, SP_SETITEM, SP_DELITEM, SP_ITER, SP_NEXT, SP_CONTAINS,
  SP_OP,                // 13 binary operators, in operator-code order (__add__ ...)
  SP_ROP = SP_OP + 13,  // their reflected forms (__radd__ ...)
  SP_COUNT = SP_ROP + 13,
};

const char* special_name(uint32_t id);

struct SpecialSlot {
  PyObj* cls;
  PyObj* mro;
  PyObj* value;
  uint64_t epoch;  // 0 never matches
  uint64_t id;
};
constexpr uint64_t kSpecialSlots = 1024;
extern SpecialSlot special_slots[kSpecialSlots];

inline SpecialSlot* special_slot(PyObj* cls, uint32_t id) {
  uint64_t c = reinterpret_cast<uintptr_t>(cls) >> 6;
  return &special_slots[((c ^ (c >> 10)) * 8 + id) & (kSpecialSlots - 1)];
}

PyObj* class_special_miss(PyObj* cls, uint32_t id);
inline PyObj* class_special(PyObj* cls, uint32_t id) {
  const SpecialSlot* e = special_slot(cls, id);
  if (e->cls == cls && e->epoch == class_epoch && e->id == id && e->mro == AS_CLASS(cls)->mro)
    return e->value;
  return class_special_miss(cls, id);
}
