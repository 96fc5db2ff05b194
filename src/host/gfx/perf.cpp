// Frame statistics and the performance report printed at exit with QM_PERF.
#include <cstdlib>
#include <cstring>

#include "host/gfx/gfx.h"

uint64_t T_last_present;
uint64_t FT_n;
uint64_t FT_sum_us;
uint64_t FT_max_us;
uint64_t FT_hist[64];
double T_first_frame = -1.0;

double gfx_first_frame_ms() { return T_first_frame; }

// First bucket at which the running count passes the bound; reported as the
// bucket's upper edge in milliseconds.
static double hist_bound(uint64_t bound) {
  uint64_t run = 0;
  for (int i = 0; i < 64; i++) {
    run += FT_hist[i];
    if (run > bound) return (i + 1) * 0.25;
  }
  return 64 * 0.25;
}

void gfx_perf_report(FILE* stream) {
  if (!stream) return;
  if (FT_n == 0) {
    fputs("perf: no frames\n", stream);
    return;
  }
  double p50 = hist_bound(FT_n / 2);
  double p95 = hist_bound(FT_n * 95 / 100);
  fprintf(stream, "perf: frames=%llu mean_cpu_ms=%.3f p50<=%.2fms p95<=%.2fms max=%.3fms first_frame_ms=%.1f\n",
          (unsigned long long)FT_n, (double)FT_sum_us / 1000.0 / (double)FT_n, p50, p95,
          (double)FT_max_us / 1000.0, T_first_frame);
  fprintf(stream, "perf: textures=%.1fMB vm_objects=%zu\n", (double)G_texbytes / 1048576.0,
          G_vm ? (size_t)G_vm->live : (size_t)0);
  const char* mode = getenv("QM_PERF");
  if (mode && strcmp(mode, "2") == 0 && G_vm) py_mem_census(G_vm, stream);
}
