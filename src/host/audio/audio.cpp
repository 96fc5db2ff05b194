// Audio channels: named channels playing queues of files from game/, the
// "music" channel through the mixer's music stream and every other one on
// a mixer channel of its own; fades, pause, seek, speed and the per-poll
// service that advances queues. Without a device the same commands keep
// their bookkeeping.
#include "host/audio/audio.h"

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>

// Script commands enter through g_audio, which finds or claims a slot in CH and changes it at once
// where it can. Whatever needs time is left to gfxaudio_service, which must be called regularly:
// it steps fades, swaps in finished background renders, starts files that wait for a fade-out and
// moves queues on. The mixer's callbacks only raise the atomic flags below, and the service reads
// them. For sound channels the position is not asked of the mixer but worked out from offset,
// start_ticks and mix_speed, so code that restarts playback must set these together.
uint8_t audio_ok;
// A slot's index is also its mixer channel number, so CH, chunk_done and the mixer's channels line
// up one to one.
AudioChannel CH[AUDIO_CHANNELS];
std::atomic<int32_t> music_done{0};
std::atomic<int32_t> chunk_done[AUDIO_CHANNELS];

namespace {

// Mixer thread: flags only.
void on_music_done() { music_done.store(1); }
// The unsigned casts turn a negative channel into a huge number, so one comparison rejects both
// ends of the range.
void on_chunk_done(int channel) {
  if (static_cast<unsigned>(channel) < static_cast<unsigned>(AUDIO_CHANNELS)) chunk_done[channel].store(1);
}

uint64_t now_ms() { return SDL_GetTicks64(); }

// A double narrowed to float without leaving float's range (NaN stays NaN).
float to_f32(double d) {
  // Converting a double beyond float's range is undefined in C++, so the bounds are tested before
  // the cast: 1e300 becomes FLT_MAX.
  if (d > static_cast<double>(FLT_MAX)) return FLT_MAX;
  if (d < -static_cast<double>(FLT_MAX)) return -FLT_MAX;
  return static_cast<float>(d);
}

// Seconds to whole milliseconds for the mixer: NaN and negatives give 0,
// huge values stop at about 23 days so the int cannot overflow.
int secs_to_ms(double secs) {
  double ms = std::floor(secs * 1000.0);
  // Written as a negated comparison because NaN fails every comparison and so lands here as well.
  // A fade under one millisecond, such as 0.0004 s, also gives 0, which callers take as no fade.
  if (!(ms > 0.0)) return 0;
  if (ms > 2e9) return 2000000000;
  return static_cast<int>(ms);
}

// Longest relvolume fade, so that a fade always completes.
constexpr float FADE_MAX_SECS = 86400.0f;

// The two volumes are multiplied, held to 0..1 (NaN counts as silence) and scaled to the mixer's
// 0..128 with rounding. For example 0.5 and 0.5 give 0.25, then 32.5, which truncates to 32.
int mixer_volume(const AudioChannel& ch) {
  double x = static_cast<double>(ch.volume) * static_cast<double>(ch.relvolume);
  if (!(x > 0.0)) x = 0.0;
  if (x > 1.0) x = 1.0;
  return static_cast<int>(x * 128.0 + 0.5);
}

void apply_vol(AudioChannel& ch) {
  if (!audio_ok) return;
  if (ch.is_music)
    Mix_VolumeMusic(mixer_volume(ch));
  else
    Mix_Volume(ch.mix_channel, mixer_volume(ch));
}

// Picks the flag that the matching mixer callback raises. There is a single music flag because the
// mixer has a single music stream.
std::atomic<int32_t>& done_flag(AudioChannel& ch) {
  return ch.is_music ? music_done : chunk_done[ch.mix_channel];
}

void clear_q(AudioChannel& ch) {
  for (int i = 0; i < ch.count; i++) ch.files[i][0] = 0;
  ch.count = 0;
  ch.index = 0;
}

// Copies names from a list or tuple into the queue; an object of another kind adds nothing, but
// the queue is still emptied unless append is set. Unsuitable names are skipped one by one, and
// names past AUDIO_QUEUE_MAX are dropped without an error.
int set_files(Vm* vm, AudioChannel& ch, PyObj* obj, int append) {
  (void)vm;
  if (!append) clear_q(ch);
  PyObj** items = nullptr;
  uint64_t n = 0;
  if (obj->kind == T_LIST) {
    items = AS_LIST(obj)->items;
    n = AS_LIST(obj)->len;
  } else if (obj->kind == T_TUPLE) {
    items = AS_TUPLE(obj)->items;
    n = AS_TUPLE(obj)->len;
  }
  for (uint64_t i = 0; i < n && ch.count < AUDIO_QUEUE_MAX; i++) {
    PyObj* s = items[i];
    if (!is_str(s) || str_len(s) >= 250) continue;
    // A name with a zero byte would name another file than it says.
    if (memchr(str_data(s), 0, str_len(s))) continue;
    // The extra byte copies the terminating zero, since the queue is later read as C strings. The
    // length limit above keeps name and terminator within 250 bytes.
    memcpy(ch.files[ch.count], str_data(s), str_len(s) + 1);
    ch.count++;
  }
  return 0;
}

// Stops the channel and frees what it played. The order matters: the mixer is halted before the
// buffers it reads are released. Halting something that plays also runs the finished callback, so
// code that starts playback afterwards has to clear the done flag first.
void unload(AudioChannel& ch) {
  if (ch.is_music) {
    if (ch.music) {
      Mix_HaltMusic();
      ch.music.reset();
    }
    // Released after the stream, which reads from these bytes for as long as it exists.
    ch.music_data.reset();
    ch.music_size = 0;
  } else {
    ch.render.reset();  // joins the worker before the samples go
    if (ch.sound || ch.stretched) Mix_HaltChannel(ch.mix_channel);
    ch.stretched.reset();
    ch.play_chunk = Mix_Chunk{};
    ch.sound.reset();
  }
  ch.current[0] = 0;
}

// A paused channel still counts as active with a device, because the mixer reports paused playback
// as playing. Without a device a current name that is not paused stands in for playback.
int is_active(AudioChannel& ch) {
  if (!audio_ok) return ch.current[0] && !ch.paused;
  if (ch.is_music) return ch.music && Mix_PlayingMusic();
  return Mix_Playing(ch.mix_channel) && (ch.sound || ch.stretched || ch.play_chunk.abuf);
}

// With a device and a positive time this only records the fade, and gfxaudio_service moves
// relvolume along it. Otherwise, and for a NaN time, the target applies at once and any running
// fade is dropped.
void begin_fade(AudioChannel& ch, double target, double seconds) {
  float secs = to_f32(seconds);
  if (secs > FADE_MAX_SECS) secs = FADE_MAX_SECS;
  if (audio_ok && secs > 0.0f) {
    // Starts from the volume reached so far, so a fade that replaces another one does not jump.
    ch.fade_from = ch.relvolume;
    ch.fade_to = to_f32(target);
    ch.fade_secs = secs;
    ch.fade_start = now_ms();
    apply_vol(ch);
  } else {
    ch.relvolume = to_f32(target);
    ch.fade_secs = 0.0f;
    apply_vol(ch);
  }
}

double clamp_pos(const AudioChannel& ch, double pos) {
  if (!(pos > 0.0)) pos = 0.0;  // NaN too
  // A duration of 0 means the length is not known, so then there is no upper limit.
  if (ch.duration > 0.0 && pos > ch.duration) pos = ch.duration;
  return pos;
}

double speed(const AudioChannel& ch) { return ch.rate > 0.0f ? static_cast<double>(ch.rate) : 1.0; }

// The speed at which the position moves: that of what the mixer plays on
// a sound channel (normal while a fresh start's stretch renders), the rate
// elsewhere.
double play_speed(const AudioChannel& ch) { return (audio_ok && !ch.is_music) ? ch.mix_speed : speed(ch); }

// Wall-clock seconds since start_ticks, frozen at pause_ticks while paused. Without a device the
// clock stands still, so an unpaused channel stays at its offset.
double elapsed_secs(const AudioChannel& ch) {
  uint64_t t = ch.paused ? ch.pause_ticks : (audio_ok ? now_ms() : ch.start_ticks);
  return t < ch.start_ticks ? 0.0 : static_cast<double>(t - ch.start_ticks) / 1000.0;
}

double source_pos(AudioChannel& ch) {
  if (!ch.current[0]) return 0.0;
  if (ch.is_music && audio_ok && ch.music) {
    double p = Mix_GetMusicPosition(ch.music.get());
    // The mixer answers with a negative number when it cannot tell the position of this music
    // format; the clock estimate below is used then.
    if (p >= 0.0) return p;
  }
  return clamp_pos(ch, ch.offset + elapsed_secs(ch) * play_speed(ch));
}

// Where a sound the mixer repeats by itself really is: the rendered part
// (from offset to the end) starts again after each pass.
double looping_pos(AudioChannel& ch) {
  double ran = elapsed_secs(ch) * play_speed(ch);
  double span = ch.duration - ch.offset;
  // With offset 2, duration 10 and 19 seconds run, the span is 8 and the remainder 3, so the sound
  // is at 5.
  if (ch.mix_loops == -1 && span > 0.0) return ch.offset + std::fmod(ran, span);
  return clamp_pos(ch, ch.offset + ran);
}

// The output format the mixer really uses; frame is the size in bytes of one sample for all
// channels, 4 for 16-bit stereo.
struct DeviceSpec {
  int freq;
  int frame;
  int channels;
  uint16_t format;
};

DeviceSpec query_device() {
  int freq = 0, chans = 0;
  uint16_t fmt = 0;
  if (!Mix_QuerySpec(&freq, &fmt, &chans)) {
    freq = 48000;
    fmt = AUDIO_S16LSB;
    chans = 2;
  }
  int bytes = SDL_AUDIO_BITSIZE(fmt) / 8;
  if (bytes == 0) bytes = 2;
  if (chans <= 0) chans = 2;
  return DeviceSpec{freq, bytes * chans, chans, fmt};
}

// A sound that starts at or past its end ends at once: the flag makes the
// service loop it or move the queue on, as after a natural end.
void end_now(AudioChannel& ch) {
  ch.mix_loops = 0;
  ch.start_ticks = now_ms();
  ch.pause_ticks = ch.paused ? ch.start_ticks : 0;
  done_flag(ch).store(1);
}

void render_worker(AsyncRender* r) {
  // The cancel flag is looked at between single steps, so a render that is no longer wanted stops
  // soon instead of running to its end.
  while (!r->cancel.load() && !r->job.step(1)) {
  }
  // Raised last, after the samples are written, because the service takes the buffer over as soon
  // as it sees this flag. A cancelled job never raises it.
  if (!r->cancel.load()) r->done.store(1);
}

// Hands a long render to a worker and parks it in ch.render for the service to pick up; returns 0
// if the job could not be set up. The source samples are borrowed, so ch.sound must outlive the
// job, which is why unload resets render first.
int render_async(AudioChannel& ch, const int16_t* src, int64_t n, int channels, int64_t u, double s,
                 std::unique_ptr<int16_t, FreeDeleter> out, int64_t m, double pos) {
  std::unique_ptr<AsyncRender> r(new (std::nothrow) AsyncRender);
  if (!r || r->job.begin(src, n, channels, u, s, out.get(), m) != 0) return 0;
  // Moving the pointer does not move the buffer, so the address given to begin stays valid.
  r->out = std::move(out);
  r->frames = m;
  r->pos = pos;
  r->speed = s;
  try {
    r->thread = std::thread(render_worker, r.get());
  } catch (...) {
    // No thread to be had: render here instead.
    while (!r->job.step(INT64_MAX)) {
    }
    r->done.store(1);
  }
  ch.render = std::move(r);
  return 1;
}

// Plays the loaded sound from pos seconds at the channel's rate. It points play_chunk either
// straight into the decoded samples (normal speed) or at newly rendered ones. Returns 1 if it
// plays or has ended at once because nothing was left, and 0 on failure, when the caller must move
// on or end the channel.
int start_from(AudioChannel& ch, double pos, int fade_ms) {
  ch.pending_start = 0;
  pos = clamp_pos(ch, pos);
  ch.offset = pos;
  if (!audio_ok) {
    ch.start_ticks = ch.pause_ticks = 0;
    return ch.current[0] ? 1 : 0;
  }
  if (ch.is_music) {
    if (!ch.music) return 0;
    apply_vol(ch);
    if (pos > 0.0) Mix_SetMusicPosition(pos);
    if (ch.paused) Mix_PauseMusic();
    ch.start_ticks = now_ms();
    ch.pause_ticks = ch.paused ? ch.start_ticks : 0;
    return 1;
  }

  // The worker reads ch.sound and the mixer reads the stretched buffer, so both are stopped before
  // anything is replaced.
  ch.render.reset();
  Mix_HaltChannel(ch.mix_channel);
  ch.stretched.reset();
  ch.play_chunk = Mix_Chunk{};
  if (!ch.sound || !ch.sound->abuf || ch.sound->alen == 0) return 0;
  DeviceSpec dev = query_device();
  if (dev.frame <= 0 || dev.freq <= 0) return 0;

  double s = speed(ch);
  if (s < 0.05) s = 0.05;
  const int64_t alen = ch.sound->alen;
  const int64_t n = alen / dev.frame;
  // Rounds to a whole frame: 1.5 s at 48000 Hz is frame 72000. Working in frames keeps the byte
  // offset from splitting a sample or swapping the stereo sides.
  double uf = std::floor(static_cast<double>(dev.freq) * pos + 0.5);
  if (!(uf > 0.0)) uf = 0.0;
  if (uf > static_cast<double>(n)) uf = static_cast<double>(n);
  const int64_t u = static_cast<int64_t>(uf);
  // Tells the mixer that it does not own the memory behind abuf; that belongs to ch.sound or
  // ch.stretched, which must stay alive while the chunk plays.
  ch.play_chunk.allocated = 0;
  ch.play_chunk.volume = 128;

  // Re-rendering reads signed 16-bit samples; a device of another width
  // plays at normal speed.
  int s16 = dev.format == AUDIO_S16SYS;
  double mix_speed = s;
  if (std::fabs(s - 1.0) < 0.0005 || !s16) {
    int64_t off = u * dev.frame < alen ? u * dev.frame : alen;
    ch.play_chunk.abuf = ch.sound->abuf + off;
    ch.play_chunk.alen = static_cast<Uint32>(alen - off);
    if (!s16) mix_speed = 1.0;
  } else {
    if (s > 8.0) s = 8.0;
    mix_speed = s;
    int64_t m = gfxaudio_out_frames(n - u, s);
    if (m > 0) {
      size_t samples = static_cast<size_t>(m * dev.channels + 16);
      std::unique_ptr<int16_t, FreeDeleter> out(static_cast<int16_t*>(calloc(samples, sizeof(int16_t))));
      if (!out) return 0;
      const int16_t* src = reinterpret_cast<const int16_t*>(ch.sound->abuf);
      // Only when both the output and the remaining input are long does the worker take over;
      // shorter renders are done here, and playback begins at the new speed right away.
      if (m > AUDIO_SYNC_RENDER_FRAMES && n - u > AUDIO_RESAMPLE_MAX_FRAMES) {
        if (!render_async(ch, src, n, dev.channels, u, s, std::move(out), m, pos)) return 0;
        // Meanwhile the decoded samples play on at normal speed.
        mix_speed = 1.0;
        int64_t off = u * dev.frame;
        ch.play_chunk.abuf = ch.sound->abuf + off;
        ch.play_chunk.alen = static_cast<Uint32>(alen - off);
      } else {
        if (gfxaudio_render(src, n, dev.channels, u, s, out.get(), m) != 0) return 0;
        ch.stretched = std::move(out);
        ch.play_chunk.abuf = reinterpret_cast<Uint8*>(ch.stretched.get());
        ch.play_chunk.alen = static_cast<Uint32>(m * dev.frame);
      }
    }
  }
  if (ch.play_chunk.alen == 0) {
    end_now(ch);
    return 1;
  }

  // The halt above may have raised the flag for the old sound. Left set, it would be taken for the
  // end of the new one.
  chunk_done[ch.mix_channel].store(0);
  apply_vol(ch);
  // The mixer repeats a sound by itself only when it is the sole queue entry; a longer queue is
  // looped by the service, file by file. Here 0 means play once.
  int loops = (ch.loop && ch.count == 1) ? -1 : 0;
  int r = fade_ms >= 1 ? Mix_FadeInChannel(ch.mix_channel, &ch.play_chunk, loops, fade_ms)
                       : Mix_PlayChannel(ch.mix_channel, &ch.play_chunk, loops);
  if (r < 0) {
    ch.render.reset();
    ch.stretched.reset();
    ch.play_chunk = Mix_Chunk{};
    return 0;
  }
  ch.mix_loops = loops;
  ch.mix_speed = mix_speed;
  ch.start_ticks = now_ms();
  // Remembered so that a later switch to the rendered samples can finish the fade-in rather than
  // cut it short.
  ch.fade_in_end = ch.start_ticks + static_cast<uint64_t>(fade_ms > 0 ? fade_ms : 0);
  ch.pause_ticks = 0;
  if (ch.paused) {
    Mix_Pause(ch.mix_channel);
    ch.pause_ticks = ch.start_ticks;
  }
  return 1;
}

// Once the worker is done: play the stretched samples from the point the
// normal-speed playback has reached.
void switch_render(AudioChannel& ch) {
  double p = source_pos(ch);  // at normal speed up to now, while the job is still set
  // Taking the job out of the channel keeps the service from switching to it a second time.
  std::unique_ptr<AsyncRender> r = std::move(ch.render);
  if (r->thread.joinable()) r->thread.join();
  DeviceSpec dev = query_device();
  // Turns source time into a frame of the stretched output. If the render began at 10 s with speed
  // 2 and playback has reached 11 s, then 1 * 48000 / 2 puts us at output frame 24000.
  double k = std::floor((p - r->pos) * static_cast<double>(dev.freq) / r->speed + 0.5);
  if (!(k > 0.0)) k = 0.0;
  if (k > static_cast<double>(r->frames)) k = static_cast<double>(r->frames);
  const int64_t k0 = static_cast<int64_t>(k);
  // Must come before the buffer is replaced, as the mixer may still be playing an earlier
  // stretched one.
  Mix_HaltChannel(ch.mix_channel);
  ch.stretched = std::move(r->out);
  ch.play_chunk = Mix_Chunk{};
  ch.play_chunk.volume = 128;
  ch.play_chunk.abuf = reinterpret_cast<Uint8*>(ch.stretched.get()) + k0 * dev.frame;
  ch.play_chunk.alen = static_cast<Uint32>((r->frames - k0) * dev.frame);
  // From here the position runs from p at the rendered speed, so offset and mix_speed change along
  // with the chunk.
  ch.offset = p;
  ch.mix_speed = r->speed;
  if (ch.play_chunk.alen == 0) {
    end_now(ch);
    return;
  }
  chunk_done[ch.mix_channel].store(0);
  apply_vol(ch);
  uint64_t now = now_ms();
  int fade_left = ch.fade_in_end > now ? static_cast<int>(ch.fade_in_end - now) : 0;
  int rc = fade_left >= 1 ? Mix_FadeInChannel(ch.mix_channel, &ch.play_chunk, ch.mix_loops, fade_left)
                          : Mix_PlayChannel(ch.mix_channel, &ch.play_chunk, ch.mix_loops);
  if (rc < 0) {
    end_now(ch);
    return;
  }
  ch.start_ticks = now;
  ch.pause_ticks = 0;
  if (ch.paused) {
    Mix_Pause(ch.mix_channel);
    ch.pause_ticks = ch.start_ticks;
  }
}

// A speed change on a playing sound whose new output is long: what plays
// goes on at its own speed while the worker renders from the position now,
// and the service switches over. 0 when this does not apply.
int rerender_in_background(AudioChannel& ch, double pos) {
  // These checks leave the channel untouched and return 0, which sends set_rate to restart_or_end.
  // That covers normal speed and short sounds, where start_from can answer at once.
  if (!audio_ok || ch.is_music || !ch.sound || !ch.sound->abuf || ch.sound->alen == 0) return 0;
  if (!Mix_Playing(ch.mix_channel) || !ch.play_chunk.abuf) return 0;
  DeviceSpec dev = query_device();
  if (dev.frame <= 0 || dev.freq <= 0 || dev.format != AUDIO_S16SYS) return 0;
  double s = speed(ch);
  if (s < 0.05) s = 0.05;
  if (s > 8.0) s = 8.0;
  if (std::fabs(s - 1.0) < 0.0005) return 0;
  pos = clamp_pos(ch, pos);
  const int64_t n = static_cast<int64_t>(ch.sound->alen) / dev.frame;
  double uf = std::floor(static_cast<double>(dev.freq) * pos + 0.5);
  if (!(uf > 0.0)) uf = 0.0;
  if (uf > static_cast<double>(n)) uf = static_cast<double>(n);
  const int64_t u = static_cast<int64_t>(uf);
  int64_t m = gfxaudio_out_frames(n - u, s);
  if (m <= AUDIO_SYNC_RENDER_FRAMES || n - u <= AUDIO_RESAMPLE_MAX_FRAMES) return 0;
  ch.render.reset();  // an earlier speed's render
  std::unique_ptr<int16_t, FreeDeleter> out(static_cast<int16_t*>(calloc(static_cast<size_t>(m * dev.channels + 16), sizeof(int16_t))));
  if (!out) return 0;
  return render_async(ch, reinterpret_cast<const int16_t*>(ch.sound->abuf), n, dev.channels, u, s, std::move(out), m, pos);
}

// Restarting the current sound failed (a seek or a speed change): the
// channel ends so that its queue moves on instead of sticking.
void restart_or_end(AudioChannel& ch, double pos) {
  // Nothing is ended when no file is loaded, since the service ignores the flag for an empty
  // channel anyway.
  if (!start_from(ch, pos, 0) && (ch.sound || ch.music)) end_now(ch);
}

// Starts the first usable file from ch.index on, skipping any that cannot be read, decoded or
// played, so one bad file does not block the queue. On success ch.index stays on the file and
// ch.current holds its name; on 0 nothing is loaded and ch.index has reached ch.count.
int start_cur(AudioChannel& ch, int fade_ms) {
  unload(ch);
  ch.pending_start = 0;
  for (; ch.index < ch.count; ch.index++) {
    const char* name = ch.files[ch.index];
    if (!gfx_safe_rel(name)) continue;
    int64_t len = 0;
    std::unique_ptr<uint8_t, FreeDeleter> data(reinterpret_cast<uint8_t*>(gfx_read_rel("game/", name, AUDIO_FILE_MAX, &len)));
    if (!data) continue;

    if (ch.is_music) {
      // For music the mixer counts plays, so 1 is once, unlike the 0 used for sound channels.
      int loops = (ch.loop && ch.count == 1) ? -1 : 1;
      // unload may just have halted the previous music and raised the flag, so it is lowered
      // before the new file starts.
      music_done.store(0);
      SDL_RWops* rw = SDL_RWFromConstMem(data.get(), static_cast<int>(len));
      if (!rw) continue;
      ch.music.reset(Mix_LoadMUS_RW(rw, 1));
      if (!ch.music) continue;
      // The stream wraps these bytes without copying them, so the channel keeps them until unload.
      ch.music_data = std::move(data);
      ch.music_size = static_cast<uint64_t>(len);
      apply_vol(ch);
      int r = fade_ms >= 1 ? Mix_FadeInMusic(ch.music.get(), loops, fade_ms) : Mix_PlayMusic(ch.music.get(), loops);
      if (r < 0) {
        unload(ch);
        continue;
      }
      ch.mix_loops = loops;
      ch.duration = Mix_MusicDuration(ch.music.get());
      ch.offset = 0.0;
      snprintf(ch.current, sizeof ch.current, "%s", name);
      ch.start_ticks = now_ms();
      ch.pause_ticks = 0;
      if (ch.paused) {
        Mix_PauseMusic();
        ch.pause_ticks = ch.start_ticks;
      }
      return 1;
    }

    SDL_RWops* rw = SDL_RWFromConstMem(data.get(), static_cast<int>(len));
    if (!rw) continue;
    ch.sound.reset(Mix_LoadWAV_RW(rw, 1));
    // A sound is decoded completely on loading, so the file's bytes are no longer needed.
    data.reset();
    if (!ch.sound) continue;
    DeviceSpec dev = query_device();
    double bytes_per_sec = static_cast<double>(dev.frame) * static_cast<double>(dev.freq);
    ch.duration = (ch.sound->alen > 0 && bytes_per_sec > 0.0) ? static_cast<double>(ch.sound->alen) / bytes_per_sec : 0.0;
    ch.offset = 0.0;
    if (start_from(ch, 0.0, fade_ms)) {
      snprintf(ch.current, sizeof ch.current, "%s", name);
      return 1;
    }
    unload(ch);
  }
  return 0;
}

// Fading out what plays now; 1 when a fade runs (or already ran) so the
// caller can wait for its end.
int fade_out(AudioChannel& ch, double secs) {
  int ms = secs_to_ms(secs);
  if (ms < 1) return 0;
  if (ch.is_music) {
    // A fade-out already under way is left to run at its own pace instead of being started again.
    if (Mix_FadingMusic() == MIX_FADING_OUT) return 1;
    return Mix_FadeOutMusic(ms) ? 1 : 0;
  }
  if (Mix_FadingChannel(ch.mix_channel) == MIX_FADING_OUT) return 1;
  return Mix_FadeOutChannel(ch.mix_channel, ms) > 0 ? 1 : 0;
}

// Looks a channel up by name and claims a free slot with default settings on first use. Returns
// null for names over 31 bytes or with a zero byte, and when all slots are taken. Slots stay
// claimed until gfxaudio_shutdown.
AudioChannel* find_channel(PyObj* name) {
  const char* s = str_data(name);
  uint64_t n = str_len(name);
  for (AudioChannel& ch : CH)
    if (ch.in_use && strlen(ch.name) == n && memcmp(ch.name, s, n) == 0) return &ch;
  if (n > 31 || memchr(s, 0, n)) return nullptr;
  for (int i = 0; i < AUDIO_CHANNELS; i++) {
    AudioChannel& ch = CH[i];
    if (ch.in_use) continue;
    ch = AudioChannel{};
    ch.in_use = 1;
    memcpy(ch.name, s, n);
    ch.name[n] = 0;
    ch.is_music = strcmp(ch.name, "music") == 0;
    ch.mix_channel = i;
    ch.volume = 1.0f;
    ch.relvolume = 1.0f;
    ch.rate = 1.0f;
    ch.mix_speed = 1.0;
    return &ch;
  }
  return nullptr;
}

int cmd_is(PyObj* cmd, const char* word) {
  size_t n = strlen(word);
  return str_len(cmd) == n && memcmp(str_data(cmd), word, n) == 0;
}

PyObj* playing_result(Vm* vm, AudioChannel& ch) {
  // A paused file is still reported as playing.
  if (ch.current[0] && (is_active(ch) || ch.paused)) return py_str(vm, ch.current);
  return py_None;
}

void set_rate(AudioChannel& ch, double r) {
  if (std::isnan(r)) return;  // no speed to take from it
  // Limits the speed to 0.05..8, so 0 or a negative number gives 0.05 and 20 gives 8.
  float nr = r < static_cast<double>(0.05f) ? 0.05f : (r > 8.0 ? 8.0f : static_cast<float>(r));
  if (!audio_ok) {
    ch.rate = nr;
    return;
  }
  double pos = source_pos(ch);
  ch.rate = nr;
  if (!ch.is_music && ch.current[0] && (is_active(ch) || ch.paused) && !rerender_in_background(ch, pos))
    restart_or_end(ch, pos);
}

// With nothing loaded only the offset is stored. Music is repositioned within its stream and its
// clock restarted, while a sound is started anew from the wanted point.
void seek(AudioChannel& ch, double t) {
  double p = clamp_pos(ch, t);
  if (!audio_ok || !ch.current[0]) {
    ch.offset = p;
    return;
  }
  if (ch.is_music && ch.music) {
    Mix_SetMusicPosition(p);
    ch.offset = p;
    ch.start_ticks = now_ms();
    if (ch.paused) ch.pause_ticks = ch.start_ticks;
    return;
  }
  restart_or_end(ch, p);
}

// Expects files, loop, fade-in, fade-out and relative volume in args. The queue is replaced
// immediately, but if the old file can fade out first, the new one waits under pending_start until
// the service sees the channel fall silent.
int play(Vm* vm, AudioChannel& ch, PyObj** args) {
  int loop = py_truth(vm, args[1]);
  if (loop < 0) return -1;
  set_files(vm, ch, args[0], 0);
  ch.loop = loop;
  ch.fadein = to_f32(gfx_num(args[2]));
  ch.relvolume = to_f32(gfx_num(args[4]));
  ch.index = 0;
  ch.offset = 0.0;
  if (!audio_ok) {
    if (ch.count > 0) snprintf(ch.current, sizeof ch.current, "%s", ch.files[0]);
    return 0;
  }
  double fadeout = gfx_num(args[3]);
  if (fadeout > 0.0 && is_active(ch) && fade_out(ch, fadeout)) {
    ch.pending_start = 1;
    return 0;
  }
  start_cur(ch, secs_to_ms(ch.fadein));
  return 0;
}

// Expects files, loop, fade-in and a clear flag in args. Both flags are converted before the
// device check, so a conversion error is reported with or without a device.
int queue(Vm* vm, AudioChannel& ch, PyObj** args) {
  int loop = py_truth(vm, args[1]);
  if (loop < 0) return -1;
  int clear = py_truth(vm, args[3]);
  if (clear < 0) return -1;
  if (!audio_ok) return 0;
  int active = is_active(ch);
  if (clear || !active) {
    clear_q(ch);
    if (active) {
      // The playing file goes back in as entry 0, so the service's step to the next index lands on
      // the first newly queued file.
      snprintf(ch.files[0], sizeof ch.files[0], "%s", ch.current);
      ch.count = 1;
    }
  }
  int before = ch.count;
  set_files(vm, ch, args[0], 1);
  ch.loop = loop;
  ch.fadein = to_f32(gfx_num(args[2]));
  if (active) {
    if (ch.is_music && ch.music) {
      // Played once from where it is, so that the queue moves on after it.
      double p = Mix_GetMusicPosition(ch.music.get());
      if (Mix_PlayMusic(ch.music.get(), 1) < 0) {
        music_done.store(1);
        return 0;
      }
      ch.mix_loops = 1;
      if (p > 0.0) Mix_SetMusicPosition(p);
      if (ch.paused) Mix_PauseMusic();
    } else if (!ch.is_music && ch.sound && ch.mix_loops == -1) {
      // The mixer repeats it: render it again from where it is, once.
      restart_or_end(ch, looping_pos(ch));
    }
    return 0;
  }
  // The queue was cleared above because nothing was active, so this is 0, the first of the new
  // files.
  ch.index = before;
  start_cur(ch, secs_to_ms(ch.fadein));
  return 0;
}

void stop(AudioChannel& ch, int has_fade, double fadeout) {
  clear_q(ch);
  // Otherwise a play still waiting for its fade-out would start after the stop.
  ch.pending_start = 0;
  if (!audio_ok) {
    ch.current[0] = 0;
    return;
  }
  if (has_fade && fadeout > 0.0 && is_active(ch) && fade_out(ch, fadeout)) {
    ch.current[0] = 0;  // the service unloads it once the fade has ended
    return;
  }
  unload(ch);
}

void pause(AudioChannel& ch, int flag) {
  if (audio_ok) {
    if (flag && !ch.paused) {
      if (ch.is_music)
        Mix_PauseMusic();
      else
        Mix_Pause(ch.mix_channel);
      ch.pause_ticks = now_ms();
    } else if (!flag && ch.paused) {
      if (ch.is_music)
        Mix_ResumeMusic();
      else
        Mix_Resume(ch.mix_channel);
      uint64_t now = now_ms();
      // Shifts the start by the length of the pause. Started at 1000, paused at 5000 and resumed
      // at 8000, start_ticks becomes 4000 and the elapsed time is still 4 seconds.
      if (now > ch.pause_ticks) ch.start_ticks += now - ch.pause_ticks;
    }
  }
  // Kept even if nothing plays: a file started later on this channel begins paused.
  ch.paused = flag;
}

}  // namespace

// argc includes the command and channel, so argc >= 3 means args[0] exists. Unknown commands and
// those with too few arguments return None without an error; nullptr passes on an exception raised
// while converting a flag. Looking up the channel comes first, so even a query claims a slot for a
// new name.
PyObj* g_audio(Vm* vm, PyObj* self, int32_t argc, PyObj** argv, PyObj* kwargs) {
  (void)self;
  if (argc < 2 || kwargs || !is_str(argv[0]) || !is_str(argv[1]))
    return py_raise(vm, exc_TypeError, "audio(cmd, channel, ...)");
  AudioChannel* found = find_channel(argv[1]);
  if (!found) return py_None;
  AudioChannel& ch = *found;
  PyObj* cmd = argv[0];
  PyObj** args = argv + 2;

  if (cmd_is(cmd, "volume")) {
    if (argc == 2) return py_float(vm, ch.volume);
    ch.volume = to_f32(gfx_num(args[0]));
    apply_vol(ch);
    return py_None;
  }
  if (cmd_is(cmd, "relvolume")) {
    if (argc == 2) return py_float(vm, ch.relvolume);
    begin_fade(ch, gfx_num(args[0]), argc >= 4 ? gfx_num(args[1]) : 0.0);
    return py_None;
  }
  if (cmd_is(cmd, "playing")) return playing_result(vm, ch);
  if (cmd_is(cmd, "pos")) return ch.current[0] ? py_float(vm, source_pos(ch)) : py_None;
  if (cmd_is(cmd, "duration"))
    return (ch.current[0] && ch.duration > 0.0) ? py_float(vm, ch.duration) : py_None;
  if (cmd_is(cmd, "rate")) {
    if (argc == 2) return py_float(vm, ch.rate > 0.0f ? ch.rate : 1.0);
    set_rate(ch, gfx_num(args[0]));
    return py_None;
  }
  if (cmd_is(cmd, "seek")) {
    if (argc >= 3) seek(ch, gfx_num(args[0]));
    return py_None;
  }
  if (cmd_is(cmd, "play")) {
    if (argc >= 7 && play(vm, ch, args) < 0) return nullptr;
    return py_None;
  }
  if (cmd_is(cmd, "queue")) {
    if (argc >= 6 && queue(vm, ch, args) < 0) return nullptr;
    return py_None;
  }
  if (cmd_is(cmd, "stop")) {
    stop(ch, argc >= 3, argc >= 3 ? gfx_num(args[0]) : 0.0);
    return py_None;
  }
  if (cmd_is(cmd, "pause")) {
    if (argc >= 3) {
      int flag = py_truth(vm, args[0]);
      if (flag < 0) return nullptr;
      pause(ch, flag);
    }
    return py_None;
  }
  return py_None;
}

void gfxaudio_init() {
  if (audio_ok || getenv("QM_NOAUDIO")) return;
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
    fprintf(stderr, "audio: %s\n", SDL_GetError());
    return;
  }
  Mix_Init(MIX_INIT_MP3 | MIX_INIT_OGG | MIX_INIT_OPUS);
  if (Mix_OpenAudio(48000, AUDIO_S16LSB, 2, 2048) != 0) {
    fprintf(stderr, "audio: %s\n", SDL_GetError());
    return;
  }
  // One mixer channel per slot, since a slot plays on the channel of its own index.
  Mix_AllocateChannels(AUDIO_CHANNELS);
  Mix_HookMusicFinished(on_music_done);
  Mix_ChannelFinished(on_chunk_done);
  // Set only after every step has succeeded; until then all commands take the paths without a
  // device.
  audio_ok = 1;
}

void gfxaudio_register(Vm* vm, PyObj* module) {
  (void)dict_sets(vm, AS_MODULE(module)->dict, "audio", py_builtin(vm, "audio", g_audio, nullptr));
}

// Per channel the order is: finished render, volume fade, waiting start, end of file. A waiting
// start skips the end check, so the end of the faded-out file does not advance the new queue.
void gfxaudio_service() {
  if (!audio_ok) return;
  for (AudioChannel& ch : CH) {
    if (!ch.in_use) continue;
    if (ch.render && ch.render->done.load()) switch_render(ch);
    if (ch.fade_secs > 0.0f) {
      uint64_t now = now_ms();
      double dt = now > ch.fade_start ? static_cast<double>(now - ch.fade_start) : 0.0;
      float t = static_cast<float>(dt / (static_cast<double>(ch.fade_secs) * 1000.0));
      if (t >= 1.0f) {
        ch.relvolume = ch.fade_to;
        ch.fade_secs = 0.0f;
      } else if (t > 0.0f) {
        // Linear: from 1 to 0 over 2 s, after 500 ms t is 0.25 and relvolume 0.75.
        ch.relvolume = ch.fade_from + (ch.fade_to - ch.fade_from) * t;
      }
      apply_vol(ch);
    }
    if (ch.pending_start) {
      if (!is_active(ch)) start_cur(ch, secs_to_ms(ch.fadein));
      continue;
    }
    std::atomic<int32_t>& flag = done_flag(ch);
    // If a condition fails the flag stays up, so an end that falls into a pause is handled once
    // the channel resumes.
    if (flag.load() && (ch.music || ch.sound) && !is_active(ch) && !ch.paused) {
      flag.store(0);
      ch.index++;
      // After a stop with fade-out the queue is empty, so this is also where the faded file gets
      // unloaded.
      if (ch.index >= ch.count) {
        if (ch.count > 0 && ch.loop) {
          ch.index = 0;
        } else {
          unload(ch);
          clear_q(ch);
          continue;
        }
      }
      // The fade-in applies to the first file of a play or queue command; later files start at
      // full level.
      start_cur(ch, 0);
    }
  }
}

// Leaves ch.paused alone, so resuming can skip the channels that a script paused itself.
void gfxaudio_pause_all(int pause) {
  if (!audio_ok) return;
  if (pause) {
    Mix_PauseMusic();
    Mix_Pause(-1);
    return;
  }
  for (AudioChannel& ch : CH) {
    if (!ch.in_use || ch.paused) continue;
    if (ch.is_music)
      Mix_ResumeMusic();
    else
      Mix_Resume(ch.mix_channel);
  }
}

void gfxaudio_shutdown() {
  for (AudioChannel& ch : CH) {
    if (!ch.in_use) continue;
    // Sounds and music are freed while the mixer is still open, before Mix_CloseAudio below.
    unload(ch);
    clear_q(ch);
    ch.in_use = 0;
  }
  if (audio_ok) {
    Mix_CloseAudio();
    Mix_Quit();
    audio_ok = 0;
  }
}
