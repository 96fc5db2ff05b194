// time: wall clock, a monotonic clock counted from start-up, local-time
// tuples and a checked strftime.
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <ctime>

#include "lib/lib.h"

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>
#endif

// Taken when the program is loaded, so the clocks count from start-up.
static const std::chrono::steady_clock::time_point t_start = std::chrono::steady_clock::now();

static const char* const MSG_TIME_RANGE = "timestamp out of range for platform time_t";

// The system time in 100-nanosecond units since 1601-01-01.
static uint64_t filetime_now() {
#ifdef _WIN32
  FILETIME ft;
  GetSystemTimeAsFileTime(&ft);
  return (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
#else
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 10000000u + static_cast<uint64_t>(ts.tv_nsec) / 100 +
         116444736000000000ull;
#endif
}

static PyObj* t_time(Vm* vm, PyObj* self, int32_t argc, PyObj** argv, PyObj* kwargs) {
  uint64_t u = filetime_now() - 116444736000000000ull;
  double secs = static_cast<double>(u / 10000000u) + static_cast<double>(u % 10000000u) * 100 / 1e9;
  return py_float(vm, secs);
}

static PyObj* t_monotonic(Vm* vm, PyObj* self, int32_t argc, PyObj** argv, PyObj* kwargs) {
  std::chrono::duration<double> d = std::chrono::steady_clock::now() - t_start;
  return py_float(vm, d.count());
}

static PyObj* t_sleep(Vm* vm, PyObj* self, int32_t argc, PyObj** argv, PyObj* kwargs) {
  return py_None;
}

// Local time of t; false when the platform cannot convert it.
static bool local_tm(int64_t t, struct tm* out) {
  if (static_cast<int64_t>(static_cast<time_t>(t)) != t) return false;
  time_t tt = static_cast<time_t>(t);
#ifdef _WIN32
  return localtime_s(out, &tt) == 0;
#else
  return localtime_r(&tt, out) != nullptr;
#endif
}

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar.
static int64_t days_from_civil(int64_t y, int64_t m, int64_t d) {
  y -= m <= 2;
  int64_t era = (y >= 0 ? y : y - 399) / 400;
  int64_t yoe = y - era * 400;
  int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

static bool local_now(struct tm* out) { return local_tm(static_cast<int64_t>(time(nullptr)), out); }

static PyObj* t_localtime(Vm* vm, PyObj* self, int32_t argc, PyObj** argv, PyObj* kwargs) {
  if (py_argcheck(vm, "localtime", argc, 0, 1) < 0) return nullptr;
  struct tm tm;
  bool ok;
  PyObj* a = argc ? argv[0] : py_None;
  if (a == py_None) {
    ok = local_now(&tm);
  } else if (is_intlike(a)) {
    ok = local_tm(AS_INT(a)->v, &tm);
  } else if (a->kind == T_FLOAT) {
    double x = std::trunc(AS_FLOAT(a)->v);
    // Only values that fit 64 bits can be truncated to an int.
    ok = x >= -9223372036854775808.0 && x < 9223372036854775808.0 &&
         local_tm(static_cast<int64_t>(x), &tm);
  } else {
    ok = local_tm(0, &tm);
  }
  if (!ok) return py_raise(vm, exc_OverflowError, "%s", MSG_TIME_RANGE);
  PyObj* items[9] = {
      py_int(vm, static_cast<int64_t>(tm.tm_year) + 1900),
      py_int(vm, tm.tm_mon + 1),
      py_int(vm, tm.tm_mday),
      py_int(vm, tm.tm_hour),
      py_int(vm, tm.tm_min),
      py_int(vm, tm.tm_sec),
      py_int(vm, (tm.tm_wday + 6) % 7),
      py_int(vm, tm.tm_yday + 1),
      py_int(vm, tm.tm_isdst),
  };
  return py_tuple(vm, 9, items);
}

static PyObj* t_strftime(Vm* vm, PyObj* self, int32_t argc, PyObj** argv, PyObj* kwargs) {
  if (py_argcheck(vm, "strftime", argc, 1, 2) < 0) return nullptr;
  PyObj* fmt = argv[0];
  if (!is_str(fmt)) return py_raise(vm, exc_TypeError, "format must be str");
  const char* f = str_data(fmt);
  uint64_t n = str_len(fmt);
  for (uint64_t i = 0; i < n; i++) {
    if (f[i] != '%') continue;
    if (i + 1 == n || !f[i + 1] || !strchr("aAbBdHIjmMpSyYZ%e", f[i + 1]))
      return py_raise(vm, exc_ValueError, "unsupported strftime directive");
    i++;
  }
  // Year, month, day, hour, minute, second from the tuple, checked against
  // the ranges every platform's strftime accepts (some abort the process on
  // a field out of range).
  int64_t fields[6];
  bool have_fields = false;
  if (argc == 2 && argv[1]->kind == T_TUPLE && AS_TUPLE(argv[1])->len >= 6) {
    static const int64_t lo[6] = {1, 1, 1, 0, 0, 0}, hi[6] = {9999, 12, 31, 23, 59, 60};
    for (int i = 0; i < 6; i++) {
      PyObj* it = AS_TUPLE(argv[1])->items[i];
      if (!is_intlike(it)) return py_raise(vm, exc_TypeError, "bad time tuple");
      fields[i] = AS_INT(it)->v;
    }
    for (int i = 0; i < 6; i++)
      if (fields[i] < lo[i] || fields[i] > hi[i])
        return py_raise(vm, exc_ValueError, "time tuple field out of range");
    have_fields = true;
  }
  struct tm tm;
  if (!local_now(&tm)) return py_raise(vm, exc_OverflowError, "%s", MSG_TIME_RANGE);
  if (have_fields) {
    tm.tm_year = static_cast<int>(fields[0] - 1900);
    tm.tm_mon = static_cast<int>(fields[1] - 1);
    tm.tm_mday = static_cast<int>(fields[2]);
    tm.tm_hour = static_cast<int>(fields[3]);
    tm.tm_min = static_cast<int>(fields[4]);
    tm.tm_sec = static_cast<int>(fields[5]);
    // Weekday and day of the year follow the given date, so %a and %j
    // describe it rather than today.
    int64_t days = days_from_civil(fields[0], fields[1], fields[2]);
    tm.tm_wday = static_cast<int>(((days + 4) % 7 + 7) % 7);
    tm.tm_yday = static_cast<int>(days - days_from_civil(fields[0], 1, 1));
  }
  // The format may hold a NUL of its own: strftime then sees the text up to it.
  char buf[256];
  size_t len = strftime(buf, sizeof buf, f, &tm);
  return py_strn(vm, buf, len);
}

PyObj* mod_time_init(Vm* vm) {
  PyObj* mod = py_module(vm, "time");
  static const LibFn fns[] = {
      {"time", t_time},
      {"monotonic", t_monotonic},
      {"perf_counter", t_monotonic},
      {"localtime", t_localtime},
      {"sleep", t_sleep},
      {"strftime", t_strftime},
  };
  lib_defs(vm, AS_MODULE(mod)->dict, fns);
  return mod;
}
