// Frame statistics and the performance report printed at exit with QM_PERF.
#include <cstdlib>
#include <cstring>

#include "host/gfx/gfx_core.h"

// Gathers frame times in microseconds and presents them as a text report and as a script dict.
// gfx_perf_record feeds the count, sum, maximum and histogram, while gfx_perf_report and g_stats
// only read these shared totals. Nothing here resets them, so the figures cover all frames
// recorded so far.
uint64_t T_last_present;
uint64_t FT_n;
uint64_t FT_sum_us;
uint64_t FT_max_us;
uint64_t FT_hist[64];
// Negative means no frame has been recorded yet; gfx_perf_record tests for this so that it sets
// the value once.
double T_first_frame = -1.0;

double gfx_first_frame_ms() { return T_first_frame; }

// First bucket at which the running count passes the bound; reported as the
// bucket's upper edge in milliseconds.
static double hist_bound(uint64_t bound) {
  uint64_t run = 0;
  for (int i = 0; i < 64; i++) {
    run += FT_hist[i];
    // With two frames in each of the first two buckets, the median bound is 4 / 2 = 2: a count of
    // 2 does not pass it, 4 does, and the result is 0.50 ms.
    if (run > bound) return (i + 1) * 0.25;
  }
  return 64 * 0.25;
}

void gfx_perf_report(FILE* stream) {
  if (!stream) return;
  // Leaving here also keeps the mean below from dividing by zero.
  if (FT_n == 0) {
    fputs("perf: no frames\n", stream);
    return;
  }
  double p50 = hist_bound(FT_n / 2);
  double p95 = hist_bound(FT_n * 95 / 100);
  fprintf(stream, "perf: frames=%llu mean_cpu_ms=%.3f p50<=%.2fms p95<=%.2fms max=%.3fms first_frame_ms=%.1f\n",
          static_cast<unsigned long long>(FT_n), static_cast<double>(FT_sum_us) / 1000.0 / static_cast<double>(FT_n), p50, p95,
          static_cast<double>(FT_max_us) / 1000.0, T_first_frame);
  fprintf(stream, "perf: textures=%.1fMB vm_objects=%zu\n", static_cast<double>(G_texbytes) / 1048576.0,
          G_vm ? static_cast<size_t>(G_vm->live) : static_cast<size_t>(0));
  const char* mode = getenv("QM_PERF");
  if (mode && strcmp(mode, "2") == 0 && G_vm) py_mem_census(G_vm, stream);
}

void gfx_perf_record(uint64_t us) {
  FT_n++;
  FT_sum_us += us;
  if (us > FT_max_us) FT_max_us = us;
  // Buckets are 250 us wide and the last one is open-ended: 600 us lands in bucket 2, 20000 us
  // would be 80 and goes into 63. A reported bound of 16.00 ms can therefore stand for much slower
  // frames.
  FT_hist[us / 250 < 63 ? us / 250 : 63]++;
  if (T_first_frame < 0)
    T_first_frame =
        static_cast<double>(SDL_GetPerformanceCounter() - T_start) * 1000.0 / static_cast<double>(SDL_GetPerformanceFrequency());
}

GFX_NATIVE(g_stats) {
  (void)self;
  (void)argc;
  (void)argv;
  (void)kwargs;
  PyObj* d = py_dict(vm);
  (void)dict_sets(vm, d, "frames", py_int(vm, static_cast<int64_t>(FT_n)));
  (void)dict_sets(vm, d, "mean_ms", py_float(vm, FT_n ? static_cast<double>(FT_sum_us) / 1000.0 / static_cast<double>(FT_n) : 0.0));
  (void)dict_sets(vm, d, "max_ms", py_float(vm, static_cast<double>(FT_max_us) / 1000.0));
  (void)dict_sets(vm, d, "tex_mb", py_float(vm, static_cast<double>(G_texbytes) / 1048576.0));
  (void)dict_sets(vm, d, "first_frame_ms", py_float(vm, T_first_frame));
  (void)dict_sets(vm, d, "objects", py_int(vm, static_cast<int64_t>(vm->live)));
  return d;
}
