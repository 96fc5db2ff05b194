// Limits and switches of the interpreter, in one place.
//
// Limits (compile time):
//   kNativeDepthLimit  native calls nested deeper than this raise
//                      RecursionError (py_call, the evaluator's direct calls,
//                      hashing, comparison and lookup of nested values).
//
// Build switches (preprocessor):
//   QM_SANITIZE        the ASan/UBSan build (CMake QM_SANITIZE=ON): object
//                      pools off, assertions on.
//   QM_NO_POOLS        every object from malloc, even in a release build.
//   QM_ASSERTS         QM_ASSERT checks (on under QM_SANITIZE).
//
// Run-time switches (environment; the two modes are read once by py_init):
//   QM_NO_SHORTCUTS=1  every shortcut defers to the general path: the
//                      evaluator's and statement loops' fast paths, the
//                      attribute sites, the global-name slots, the class
//                      and constructor caches, the method slots and the
//                      string offset cache are never used.
//   QM_CHECK_CACHES=1  every answer a cache would give is recomputed the
//                      general way; a difference aborts with both answers.
//   QM_GCLOG=1         one line per collection on standard error.
//   QM_HEAPCHECK=1     the heap is checked after every collection (gc.cpp;
//                      also on whenever the collector runs at every
//                      safepoint in an assertion build).
// Both modes live on the miss paths of the caches (a cache filled in one
// never hits inline), so the release build pays nothing for them.
#pragma once

#include <cstdint>

constexpr int kNativeDepthLimit = 900;

enum CheckMode : uint8_t {
  CHECK_NO_SHORTCUTS = 1,
  CHECK_CACHES = 2,
};
// Set by py_init from the environment, read-only afterwards.
extern uint8_t qm_check_mode;
inline bool no_shortcuts() { return __builtin_expect(qm_check_mode & CHECK_NO_SHORTCUTS, 0); }
inline bool check_caches() { return __builtin_expect(qm_check_mode & CHECK_CACHES, 0); }
void check_mode_init();

// A cache answer that differs from the general one: reports both and aborts.
[[noreturn]] void cache_mismatch(const char* what, const char* key, const void* cached,
                                 const void* general);

// In cache-check mode a filled entry is stored with this bit flipped in its
// epoch (or generation), so that the inline hit test never believes it and
// every lookup reaches the miss path, which compares.
constexpr uint64_t kEpochShadow = uint64_t{1} << 63;
constexpr uint32_t kGenShadow = uint32_t{1} << 31;

#if defined(QM_SANITIZE) && !defined(QM_ASSERTS)
#define QM_ASSERTS 1
#endif

[[noreturn]] void assert_failed(const char* file, int line, const char* cond);
#ifdef QM_ASSERTS
#define QM_ASSERT(cond) ((cond) ? static_cast<void>(0) : assert_failed(__FILE__, __LINE__, #cond))
#else
#define QM_ASSERT(cond) static_cast<void>(0)
#endif
