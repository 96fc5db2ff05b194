// Native standard modules. Each creation function returns a new module
// (not registered), or null with a pending exception.
#pragma once

#include "vm/vm.h"

[[nodiscard]] PyObj* mod_math_init(Vm* vm);
[[nodiscard]] PyObj* mod_json_init(Vm* vm);
[[nodiscard]] PyObj* mod_random_init(Vm* vm);
[[nodiscard]] PyObj* mod_hashlib_init(Vm* vm);
[[nodiscard]] PyObj* mod_time_init(Vm* vm);
[[nodiscard]] PyObj* mod_gc_init(Vm* vm);
[[nodiscard]] PyObj* mod_sys_init(Vm* vm);
[[nodiscard]] PyObj* mod_re_init(Vm* vm);

// json's reader on a byte range (loads and load call it): the value, or null
// with JSONDecodeError (ValueError before json is imported) or OverflowError.
[[nodiscard]] PyObj* json_loads(Vm* vm, const char* bytes, size_t len);
