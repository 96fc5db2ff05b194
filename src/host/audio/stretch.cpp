// Re-rendering a sound's remaining samples at another speed: linear
// resampling for short remainders, waveform-similarity overlap-add for
// longer ones (the speed changes, the pitch stays).
#include <cmath>
#include <cstring>

#include "host/audio/audio.h"

namespace {

constexpr int WIN = 1024;
constexpr int HOP = 512;
constexpr int SEARCH = 240;

int16_t clamp16(float v) {
  if (!(v > -32768.0f)) return v != v ? 0 : -32768;
  if (v > 32767.0f) return 32767;
  return (int16_t)v;  // truncates toward zero
}

}  // namespace

int64_t gfxaudio_out_frames(int64_t remaining, double s) {
  if (remaining < 1) return 0;
  double m = std::floor((double)remaining / s + 0.5);
  if (!(m >= 1.0)) m = 1.0;
  if (m > (double)AUDIO_RENDER_MAX_FRAMES) m = (double)AUDIO_RENDER_MAX_FRAMES;
  return (int64_t)m;
}

void gfxaudio_resample(const int16_t* src, int64_t n, int channels, int64_t u, double s, int16_t* out,
                       int64_t out_frames) {
  if (n < 1) return;
  for (int64_t k = 0; k < out_frames; k++) {
    double x = (double)u + (double)k * s;
    int64_t i0 = x >= (double)(n - 1) ? n - 1 : (int64_t)x;
    if (i0 < 0) i0 = 0;
    int64_t i1 = i0 + 1 < n ? i0 + 1 : n - 1;
    float t = (float)(x - (double)i0);
    const int16_t* a = src + i0 * channels;
    const int16_t* b = src + i1 * channels;
    int16_t* o = out + k * channels;
    for (int c = 0; c < channels; c++) o[c] = clamp16((float)a[c] + (float)(b[c] - a[c]) * t);
  }
}

int gfxaudio_stretch(const int16_t* src, int64_t n, int channels, int64_t u, double s, int16_t* out,
                     int64_t out_frames) {
  const int64_t m = out_frames;
  const int64_t span = m + WIN;
  float w[WIN];
  for (int i = 0; i < WIN; i++) w[i] = 0.5f - 0.5f * std::cos(6.2831855f * (float)i / 1023.0f);

  std::unique_ptr<float, FreeDeleter> acc((float*)calloc((size_t)(span * channels), sizeof(float)));
  std::unique_ptr<float, FreeDeleter> weight((float*)calloc((size_t)span, sizeof(float)));
  if (!acc || !weight) return -1;
  float* A = acc.get();
  float* W = weight.get();

  for (int64_t d = 0; d < m; d += HOP) {
    double nominal = std::floor((double)d * s + 0.5);
    int64_t g = u + (int64_t)nominal;
    if (d > 0) {
      int64_t lo = g - SEARCH > u ? g - SEARCH : u;
      int64_t hi = g + SEARCH < n - WIN ? g + SEARCH : n - WIN;
      if (hi < lo) hi = lo;
      // The accumulator side of the score does not depend on the candidate.
      const float* a0 = A + d * channels;
      double aa = 0.0;
      for (int j = 0; j < HOP; j++)
        for (int c = 0; c < channels; c++) {
          double a = a0[j * channels + c];
          aa += a * a;
        }
      double best = -1e300;
      int64_t best_h = g;
      for (int64_t h = lo; h <= hi; h++) {
        double ab = 0.0, bb = 0.0;
        int jmax = h >= n ? 0 : (n - h < HOP ? (int)(n - h) : HOP);  // frames at or past n count as 0
        const int16_t* s0 = src + h * channels;
        for (int j = 0; j < jmax; j++) {
          for (int c = 0; c < channels; c++) {
            float b = (float)s0[j * channels + c] * w[j];
            ab += (double)a0[j * channels + c] * (double)b;
            bb += (double)b * (double)b;
          }
        }
        double score = ab / (std::sqrt(aa * bb) + 1e-8);
        if (score > best) {
          best = score;
          best_h = h;
        }
      }
      g = best_h;
    }
    if (g < 0) g = 0;
    if (g > n - 1) g = n - 1;
    for (int j = 0; j < WIN && d + j < span; j++) {
      W[d + j] += w[j];
      if (g + j < n) {
        const int16_t* sp = src + (g + j) * channels;
        float* ap = A + (d + j) * channels;
        for (int c = 0; c < channels; c++) ap[c] += (float)sp[c] * w[j];
      }
    }
  }

  for (int64_t k = 0; k < m; k++) {
    float q = W[k];
    if (q < 0.000001f) q = 1.0f;
    for (int c = 0; c < channels; c++) out[k * channels + c] = clamp16(A[k * channels + c] / q);
  }
  return 0;
}

int gfxaudio_render(const int16_t* src, int64_t n, int channels, int64_t u, double s, int16_t* out,
                    int64_t out_frames) {
  int64_t remaining = n - u;
  if (remaining < 1 || out_frames < 1 || channels < 1) return 0;
  if (remaining <= AUDIO_RESAMPLE_MAX_FRAMES) {
    gfxaudio_resample(src, n, channels, u, s, out, out_frames);
    return 0;
  }
  return gfxaudio_stretch(src, n, channels, u, s, out, out_frames);
}
