// Audio host: the channel table behind _gfx.audio, and the re-rendering
// of sound channels at another speed. Main thread only, except the two
// mixer callbacks, which only set the atomic flags below.
#pragma once

#include <SDL_mixer.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <thread>

#include "host/gfx/gfx.h"

constexpr int AUDIO_CHANNELS = 16;
constexpr int AUDIO_QUEUE_MAX = 32;
constexpr int64_t AUDIO_FILE_MAX = 100663296;
// Longest re-rendered output in frames (about 175 s at 48 kHz). With the
// float accumulator and weights a render peaks at about 16 bytes a frame
// for stereo, so the slowest speed stays below 140 MB; a longer result is
// cut here and the sound ends early.
constexpr int64_t AUDIO_RENDER_MAX_FRAMES = int64_t(1) << 23;
// Remainders up to this many frames are resampled instead of stretched.
constexpr int64_t AUDIO_RESAMPLE_MAX_FRAMES = 1263;

struct FreeDeleter {
  void operator()(void* p) const { free(p); }
};
struct MusicDeleter {
  void operator()(Mix_Music* m) const { Mix_FreeMusic(m); }
};
struct ChunkDeleter {
  void operator()(Mix_Chunk* c) const { Mix_FreeChunk(c); }
};

struct AsyncRender;

struct AudioChannel {
  char name[32];
  int32_t in_use;
  int32_t is_music;
  int32_t mix_channel;
  char files[AUDIO_QUEUE_MAX][256];
  int32_t count;
  int32_t index;
  int32_t loop;
  float volume;
  float relvolume;
  float fadein;
  int32_t paused;
  char current[256];
  std::unique_ptr<uint8_t, FreeDeleter> music_data;
  uint64_t music_size;
  std::unique_ptr<Mix_Music, MusicDeleter> music;
  std::unique_ptr<Mix_Chunk, ChunkDeleter> sound;
  uint64_t start_ticks;
  uint64_t pause_ticks;
  double duration;
  int32_t pending_start;
  float rate;
  double offset;
  float fade_from, fade_to, fade_secs;
  uint64_t fade_start;
  Mix_Chunk play_chunk;
  std::unique_ptr<int16_t, FreeDeleter> stretched;
  int32_t mix_loops;  // loop count handed to the mixer at the last start
  uint64_t fade_in_end;  // tick when the mixer's fade-in of the last start ends
  double mix_speed;      // source seconds per second of what the mixer plays now
  std::unique_ptr<AsyncRender> render;  // a stretch still rendering, or none
};

extern uint8_t audio_ok;
extern AudioChannel CH[AUDIO_CHANNELS];
extern std::atomic<int32_t> music_done;
extern std::atomic<int32_t> chunk_done[AUDIO_CHANNELS];

// The rendering of the samples of frames u..n-1 of src (interleaved,
// `channels` per frame) at speed s into out (out_frames x channels,
// zeroed by the caller). Remainders up to AUDIO_RESAMPLE_MAX_FRAMES are
// resampled (pitch follows the speed), longer ones time-stretched (pitch
// kept). Returns 0, or -1 when a work buffer cannot be allocated.
int gfxaudio_render(const int16_t* src, int64_t n, int channels, int64_t u, double s, int16_t* out,
                    int64_t out_frames);
// Output frames for a remainder of `remaining` frames at speed s, capped
// at AUDIO_RENDER_MAX_FRAMES; 0 for an empty remainder.
int64_t gfxaudio_out_frames(int64_t remaining, double s);
void gfxaudio_resample(const int16_t* src, int64_t n, int channels, int64_t u, double s, int16_t* out,
                       int64_t out_frames);
int gfxaudio_stretch(const int16_t* src, int64_t n, int channels, int64_t u, double s, int16_t* out,
                     int64_t out_frames);

// The time-stretch in resumable steps, so that a long render can run off
// the main thread: begin() allocates its work buffers (-1 when it cannot),
// step() runs up to `hops` output hops of 512 frames and returns true once
// the whole output is written.
class StretchJob {
 public:
  int begin(const int16_t* src, int64_t n, int channels, int64_t u, double s, int16_t* out, int64_t out_frames);
  bool step(int64_t hops);

 private:
  const int16_t* src_ = nullptr;
  int64_t n_ = 0, u_ = 0, m_ = 0, d_ = 0;
  int channels_ = 0;
  double s_ = 1.0;
  int16_t* out_ = nullptr;
  std::unique_ptr<float, FreeDeleter> acc_, weight_, slice_, slice_sq_, aw_, w2_;
  float w_[1024];
};

// Outputs longer than this render on a worker thread (a few ms of work on
// the main thread at most); shorter ones render in place.
constexpr int64_t AUDIO_SYNC_RENDER_FRAMES = 16384;

// A long stretch rendering on a worker thread while the channel plays the
// decoded samples at normal speed; the service switches over once it is
// done. The worker only reads the sound's samples and writes the job's own
// buffers; the channel keeps the sound loaded until the job is gone.
struct AsyncRender {
  StretchJob job;
  std::unique_ptr<int16_t, FreeDeleter> out;
  int64_t frames = 0;  // output frames
  double pos = 0.0;    // source seconds at output frame 0
  double speed = 1.0;
  std::atomic<int32_t> cancel{0};
  std::atomic<int32_t> done{0};
  std::thread thread;
  ~AsyncRender() {
    cancel.store(1);
    if (thread.joinable()) thread.join();
  }
};

// The script function itself (registered as _gfx.audio).
GFX_NATIVE(g_audio);
