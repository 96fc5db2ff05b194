// Re-rendering a sound's remaining samples at another speed: linear
// resampling for short remainders, waveform-similarity overlap-add for
// longer ones (the speed changes, the pitch stays).
#include <cmath>
#include <cstring>

#include "host/audio/audio.h"

namespace {

// Turns the source frames from a start position to the end into a shorter or longer output.
// gfxaudio_render picks the path by remaining length: plain interpolation, or a StretchJob that
// gfxaudio_stretch runs to its end. A job must pass begin() first; each step() then adds windowed
// pieces of source to an accumulator, one per HOP output frames, choosing every piece after the
// first by its likeness to what is already there. The last step() divides by the summed window
// weights, and only then is the output buffer written.
constexpr int WIN = 1024;
constexpr int HOP = 512;
constexpr int SEARCH = 240;

int16_t clamp16(float v) {
  // The negated test also catches NaN, which becomes 0; converting NaN or an out-of-range float to
  // int16_t would be undefined.
  if (!(v > -32768.0f)) return v != v ? 0 : -32768;
  if (v > 32767.0f) return 32767;
  return static_cast<int16_t>(v);  // truncates toward zero
}

// Two dot products over k values (a multiple of 16) in vector lanes,
// four accumulators each to hide the add latency.
typedef float v4 __attribute__((vector_size(16)));
// Going through memcpy allows any float address: a candidate can start at any frame, so its data
// need not be 16-byte aligned.
inline v4 load4(const float* p) {
  v4 v;
  memcpy(&v, p, sizeof v);
  return v;
}
inline void dots(const float* a, const float* x, const float* b, const float* y, int k, double* ab, double* bb) {
  v4 z = {0, 0, 0, 0};
  v4 sa[4] = {z, z, z, z}, sb[4] = {z, z, z, z};
  for (int i = 0; i < k; i += 16)
    for (int l = 0; l < 4; l++) {
      sa[l] += load4(a + i + 4 * l) * load4(x + i + 4 * l);
      sb[l] += load4(b + i + 4 * l) * load4(y + i + 4 * l);
    }
  v4 ta = (sa[0] + sa[1]) + (sa[2] + sa[3]), tb = (sb[0] + sb[1]) + (sb[2] + sb[3]);
  *ab = static_cast<double>(ta[0]) + ta[1] + ta[2] + ta[3];
  *bb = static_cast<double>(tb[0]) + tb[1] + tb[2] + tb[3];
}

}  // namespace

int64_t gfxaudio_out_frames(int64_t remaining, double s) {
  if (remaining < 1) return 0;
  // Rounds to the nearest frame: 1001 frames at speed 2 give floor(500.5 + 0.5) = 501. The negated
  // test lifts NaN to one frame, and the cap comes before the cast so that an infinite quotient
  // cannot reach it.
  double m = std::floor(static_cast<double>(remaining) / s + 0.5);
  if (!(m >= 1.0)) m = 1.0;
  if (m > static_cast<double>(AUDIO_RENDER_MAX_FRAMES)) m = static_cast<double>(AUDIO_RENDER_MAX_FRAMES);
  return static_cast<int64_t>(m);
}

void gfxaudio_resample(const int16_t* src, int64_t n, int channels, int64_t u, double s, int16_t* out,
                       int64_t out_frames) {
  if (n < 1) return;
  for (int64_t k = 0; k < out_frames; k++) {
    double x = static_cast<double>(u) + static_cast<double>(k) * s;
    // From the last frame on, both neighbours are n - 1, so their difference is zero and the last
    // sample is held whatever t is. Before that, u = 10, s = 1.5 and k = 3 give x = 14.5, halfway
    // between frames 14 and 15.
    int64_t i0 = x >= static_cast<double>(n - 1) ? n - 1 : static_cast<int64_t>(x);
    if (i0 < 0) i0 = 0;
    int64_t i1 = i0 + 1 < n ? i0 + 1 : n - 1;
    float t = static_cast<float>(x - static_cast<double>(i0));
    const int16_t* a = src + i0 * channels;
    const int16_t* b = src + i1 * channels;
    int16_t* o = out + k * channels;
    for (int c = 0; c < channels; c++) o[c] = clamp16(static_cast<float>(a[c]) + static_cast<float>(b[c] - a[c]) * t);
  }
}

// Keeps src and out as borrowed pointers, so both must outlive the job.
int StretchJob::begin(const int16_t* src, int64_t n, int channels, int64_t u, double s, int16_t* out,
                      int64_t out_frames) {
  src_ = src;
  n_ = n;
  channels_ = channels;
  u_ = u;
  s_ = s;
  out_ = out;
  m_ = out_frames;
  d_ = 0;
  for (int i = 0; i < WIN; i++) w_[i] = 0.5f - 0.5f * std::cos(6.2831855f * static_cast<float>(i) / 1023.0f);
  // The last hop starts before m_ but its window runs past it, hence WIN extra frames. The buffers
  // must start zeroed because hops add to them.
  const size_t span = static_cast<size_t>(m_ + WIN);
  const size_t k = static_cast<size_t>(HOP) * static_cast<size_t>(channels);
  const size_t slice = static_cast<size_t>(2 * SEARCH + 1 + HOP) * static_cast<size_t>(channels);
  acc_.reset(static_cast<float*>(calloc(span * static_cast<size_t>(channels), sizeof(float))));
  weight_.reset(static_cast<float*>(calloc(span, sizeof(float))));
  slice_.reset(static_cast<float*>(calloc(slice, sizeof(float))));
  slice_sq_.reset(static_cast<float*>(calloc(slice, sizeof(float))));
  aw_.reset(static_cast<float*>(calloc(k, sizeof(float))));
  w2_.reset(static_cast<float*>(calloc(k, sizeof(float))));
  if (!acc_ || !weight_ || !slice_ || !slice_sq_ || !aw_ || !w2_) {
    // With acc_ empty, step() returns true at once and writes nothing, so the caller has to check
    // this result.
    acc_.reset();
    weight_.reset();
    return -1;
  }
  for (int j = 0; j < HOP; j++)
    for (int c = 0; c < channels; c++) w2_.get()[j * channels + c] = w_[j] * w_[j];
  return 0;
}

bool StretchJob::step(int64_t hops) {
  if (!acc_) return true;
  const int C = channels_;
  const int64_t span = m_ + WIN;
  float* A = acc_.get();
  float* W = weight_.get();
  float* sf = slice_.get();
  float* sq = slice_sq_.get();
  float* aw = aw_.get();
  const float* w2 = w2_.get();
  const int k = HOP * C;

  for (; d_ < m_ && hops > 0; d_ += HOP, hops--) {
    const int64_t d = d_;
    // The target comes from d, not from the last chosen piece, so search offsets do not add up to
    // drift. At s = 1.5 and d = 1024 it is u_ + 1536, with candidates from 240 frames before to
    // 240 after.
    int64_t g = u_ + static_cast<int64_t>(std::floor(static_cast<double>(d) * s_ + 0.5));
    if (d > 0) {
      int64_t lo = g - SEARCH > u_ ? g - SEARCH : u_;
      int64_t hi = g + SEARCH < n_ - WIN ? g + SEARCH : n_ - WIN;
      // Near the end of the source the range can turn inside out; one candidate is then left,
      // padded with zeros.
      if (hi < lo) hi = lo;
      // The accumulator side: its energy and its product with the window
      // do not depend on the candidate.
      const float* a0 = A + d * C;
      double aa = 0.0;
      for (int i = 0; i < k; i++) {
        double a = a0[i];
        aa += a * a;
        aw[i] = a0[i] * w_[i / C];
      }
      // The candidates' source frames as floats, zero at and past the end.
      const int64_t frames = hi - lo + HOP;
      for (int64_t f = 0; f < frames; f++)
        for (int c = 0; c < C; c++) {
          float v = lo + f < n_ ? static_cast<float>(src_[(lo + f) * C + c]) : 0.0f;
          sf[f * C + c] = v;
          sq[f * C + c] = v * v;
        }
      double best = -1e300;
      int64_t best_h = g;
      for (int64_t h = lo; h <= hi; h++) {
        double ab, bb;
        dots(aw, sf + (h - lo) * C, w2, sq + (h - lo) * C, k, &ab, &bb);
        // Normalized correlation, so a loud candidate does not win by level alone. The small
        // constant avoids dividing by zero in silence, where all scores are 0 and the strict
        // comparison keeps the earliest candidate.
        double score = ab / (std::sqrt(aa * bb) + 1e-8);
        if (score > best) {
          best = score;
          best_h = h;
        }
      }
      g = best_h;
    }
    if (g < 0) g = 0;
    if (g > n_ - 1) g = n_ - 1;
    for (int j = 0; j < WIN && d + j < span; j++) {
      // The weight grows even where the source has ended, so the tail fades out instead of being
      // scaled back up.
      W[d + j] += w_[j];
      if (g + j < n_) {
        const int16_t* sp = src_ + (g + j) * C;
        float* ap = A + (d + j) * C;
        for (int c = 0; c < C; c++) ap[c] += static_cast<float>(sp[c]) * w_[j];
      }
    }
  }
  if (d_ < m_) return false;

  for (int64_t f = 0; f < m_; f++) {
    float q = W[f];
    // The window is 0 at its first point, so output frame 0 has no weight; dividing by 1 leaves it
    // silent.
    if (q < 0.000001f) q = 1.0f;
    for (int c = 0; c < C; c++) out_[f * C + c] = clamp16(A[f * C + c] / q);
  }
  acc_.reset();
  weight_.reset();
  return true;
}

int gfxaudio_stretch(const int16_t* src, int64_t n, int channels, int64_t u, double s, int16_t* out,
                     int64_t out_frames) {
  StretchJob job;
  if (job.begin(src, n, channels, u, s, out, out_frames) != 0) return -1;
  while (!job.step(INT64_MAX)) {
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
