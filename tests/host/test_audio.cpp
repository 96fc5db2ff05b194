// Audio channels: the command set without a device, the speed re-rendering
// on generated signals, and timing and output through the dummy and disk
// audio drivers (both play in real time, so the sounds are short).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "host/audio/audio.h"
#include "host_test_util.h"

namespace fs = std::filesystem;

namespace {

Vm* tvm() { return host_test_vm(); }

PyObj* S(const std::string& s) { return py_strn(tvm(), s.data(), s.size()); }
PyObj* F(double d) { return py_float(tvm(), d); }
PyObj* I(int64_t i) { return py_int(tvm(), i); }
PyObj* B(bool b) { return b ? py_True : py_False; }
PyObj* L(std::vector<std::string> names) {
  PyObj* list = py_list(tvm(), 0, nullptr);
  for (auto& n : names) list_append(tvm(), list, S(n));
  return list;
}

PyObj* call(std::vector<PyObj*> args) {
  tvm()->exc = nullptr;
  return g_audio(tvm(), nullptr, (int32_t)args.size(), args.data(), nullptr);
}
PyObj* A(const char* cmd, const std::string& ch, std::vector<PyObj*> rest = {}) {
  std::vector<PyObj*> args{S(cmd), S(ch)};
  args.insert(args.end(), rest.begin(), rest.end());
  return call(args);
}
// play(files, loop, fadein, fadeout, relvolume)
PyObj* play(const std::string& ch, PyObj* files, bool loop = false, double fadein = 0, double fadeout = 0,
            double rel = 1.0) {
  return A("play", ch, {files, B(loop), F(fadein), F(fadeout), F(rel)});
}
PyObj* queue(const std::string& ch, PyObj* files, bool loop = false, double fadein = 0, bool clear = false) {
  return A("queue", ch, {files, B(loop), F(fadein), B(clear)});
}

double num(PyObj* o) {
  EXPECT_NE(o, nullptr);
  if (!o || o->kind != T_FLOAT) {
    ADD_FAILURE() << "not a float";
    return -1e9;
  }
  return AS_FLOAT(o)->v;
}
std::string text(PyObj* o) {
  if (o == py_None) return "<None>";
  if (!o || o->kind != T_STR) return "<not str>";
  return std::string(str_data(o), str_len(o));
}

AudioChannel* slot(const std::string& name) {
  for (AudioChannel& ch : CH)
    if (ch.in_use && name == ch.name) return &ch;
  return nullptr;
}

// Waits for cond, running the service like the event poll does.
bool wait_for(const std::function<bool()>& cond, double secs) {
  uint64_t end = SDL_GetTicks64() + (uint64_t)(secs * 1000);
  for (;;) {
    gfxaudio_service();
    if (cond()) return true;
    if (SDL_GetTicks64() > end) return false;
    SDL_Delay(5);
  }
}
void run_for(double secs) {
  wait_for([] { return false; }, secs);
}

// ---------------------------------------------------------------------------
// Fixtures: generated tones

std::vector<int16_t> sine(int rate, int channels, int64_t frames, double freq, double amp = 12000) {
  std::vector<int16_t> s((size_t)(frames * channels));
  for (int64_t i = 0; i < frames; i++)
    for (int c = 0; c < channels; c++)
      s[(size_t)(i * channels + c)] = (int16_t)std::lrint(amp * std::sin(2 * M_PI * freq * (double)i / rate));
  return s;
}

void put32(std::string& b, uint32_t v) {
  for (int i = 0; i < 4; i++) b += (char)((v >> (8 * i)) & 0xFF);
}
void put16(std::string& b, uint16_t v) {
  b += (char)(v & 0xFF);
  b += (char)(v >> 8);
}
std::string wav_bytes(int rate, int channels, const std::vector<int16_t>& samples) {
  std::string b = "RIFF";
  uint32_t data = (uint32_t)(samples.size() * 2);
  put32(b, 36 + data);
  b += "WAVEfmt ";
  put32(b, 16);
  put16(b, 1);
  put16(b, (uint16_t)channels);
  put32(b, (uint32_t)rate);
  put32(b, (uint32_t)(rate * channels * 2));
  put16(b, (uint16_t)(channels * 2));
  put16(b, 16);
  b += "data";
  put32(b, data);
  b.append((const char*)samples.data(), samples.size() * 2);
  return b;
}

void write_file(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

// Dominant frequency by positive-going zero crossings.
double zc_freq(const int16_t* s, int64_t frames, int channels, int rate) {
  int64_t first = -1, last = -1, n = 0;
  for (int64_t i = 1; i < frames; i++)
    if (s[(i - 1) * channels] < 0 && s[i * channels] >= 0) {
      if (first < 0) first = i;
      last = i;
      n++;
    }
  if (n < 2) return 0;
  return (double)(n - 1) * rate / (double)(last - first);
}

double rms(const int16_t* s, int64_t count) {
  double e = 0;
  for (int64_t i = 0; i < count; i++) e += (double)s[i] * s[i];
  return count ? std::sqrt(e / (double)count) : 0;
}

class AudioTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = host_temp_dir("qm_audio");
    ASSERT_FALSE(dir.empty());
    host_use_root(dir);
  }
  void TearDown() override {
    gfxaudio_shutdown();
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    unsetenv("QM_NOAUDIO");
    G_root[0] = 0;
    fs::remove_all(dir);
  }
  void wav(const std::string& name, int rate, int channels, int64_t frames, double freq) {
    write_file(dir / "game" / name, wav_bytes(rate, channels, sine(rate, channels, frames, freq)));
  }
  // Ogg, MP3 or Opus by the name's suffix, from the ffmpeg command line.
  void encoded(const std::string& name, double secs, double freq = 440) {
    std::string cmd = "ffmpeg -nostdin -loglevel error -y -f lavfi -i sine=frequency=" + std::to_string(freq) +
                      ":duration=" + std::to_string(secs) + ":sample_rate=48000 -ac 2 '" +
                      (dir / "game" / name).string() + "'";
    ASSERT_EQ(system(cmd.c_str()), 0) << cmd;
  }
  void device(const char* driver = "dummy") {
    setenv("SDL_AUDIODRIVER", driver, 1);
    unsetenv("QM_NOAUDIO");
    gfxaudio_init();
    ASSERT_EQ(audio_ok, 1) << SDL_GetError();
  }
  fs::path dir;
};

// ---------------------------------------------------------------------------
// Without a device

using NoAudio = AudioTest;

TEST_F(NoAudio, EnvironmentKeepsTheDeviceClosed) {
  setenv("QM_NOAUDIO", "", 1);
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  gfxaudio_init();
  EXPECT_EQ(audio_ok, 0);
  EXPECT_EQ(SDL_WasInit(SDL_INIT_AUDIO), 0u);
  gfxaudio_service();  // harmless without a device
  gfxaudio_pause_all(1);
}

TEST_F(NoAudio, DeviceThatCannotOpenReportsAndKeepsBookkeeping) {
  setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
  testing::internal::CaptureStderr();
  gfxaudio_init();
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(audio_ok, 0);
  EXPECT_EQ(err.rfind("audio: ", 0), 0u) << err;
  play("music", L({"a.ogg"}));
  EXPECT_EQ(text(A("playing", "music")), "a.ogg");
}

TEST_F(NoAudio, BadArgumentsRaise) {
  std::vector<std::vector<PyObj*>> bad = {
      {}, {S("play")}, {I(1), S("music")}, {S("playing"), I(3)}, {S("playing"), py_None}, {B(true), B(true)}};
  for (auto& args : bad) {
    EXPECT_EQ(call(args), nullptr);
    ASSERT_NE(tvm()->exc, nullptr);
    EXPECT_EQ(py_exc_matches(tvm(), exc_TypeError), 1);
    char buf[200];
    EXPECT_NE(strstr(py_exc_text(tvm(), tvm()->exc, buf, sizeof buf), "audio(cmd, channel, ...)"), nullptr) << buf;
  }
  tvm()->exc = nullptr;
  // bad queries create no channel
  for (AudioChannel& ch : CH) EXPECT_EQ(ch.in_use, 0);
}

TEST_F(NoAudio, ChannelTableHoldsSixteenNames) {
  EXPECT_EQ(A("playing", "fresh"), py_None);  // creates it
  AudioChannel* ch = slot("fresh");
  ASSERT_NE(ch, nullptr);
  EXPECT_EQ(ch->mix_channel, 0);
  EXPECT_EQ(ch->is_music, 0);
  EXPECT_EQ(num(A("volume", "fresh")), 1.0);
  EXPECT_EQ(num(A("relvolume", "fresh")), 1.0);
  EXPECT_EQ(num(A("rate", "fresh")), 1.0);
  EXPECT_EQ(A("pos", "fresh"), py_None);
  EXPECT_EQ(A("duration", "fresh"), py_None);

  // unknown words and short commands still create their channel
  EXPECT_EQ(A("bogus", "w1"), py_None);
  EXPECT_EQ(A("play", "w2", {L({"x.ogg"}), B(false), F(0), F(0)}), py_None);  // 6 arguments
  EXPECT_EQ(A("playing", "w2"), py_None);
  EXPECT_NE(slot("w1"), nullptr);

  EXPECT_EQ(A("playing", std::string(31, 'n')), py_None);
  EXPECT_NE(slot(std::string(31, 'n')), nullptr);
  EXPECT_EQ(A("volume", std::string(32, 'n')), py_None);  // too long: no channel
  EXPECT_EQ(A("volume", std::string(100000, 'n')), py_None);
  EXPECT_EQ(A("volume", std::string("a\0b", 3)), py_None);

  EXPECT_EQ(A("playing", "music"), py_None);
  EXPECT_EQ(slot("music")->is_music, 1);
  EXPECT_EQ(A("playing", "Music"), py_None);
  EXPECT_EQ(slot("Music")->is_music, 0);

  int used = 0;
  for (AudioChannel& c : CH) used += c.in_use;
  EXPECT_EQ(used, 6);
  for (int i = 0; used < 16; i++, used++) A("playing", "c" + std::to_string(i));
  for (int i = 0; i < 16; i++) EXPECT_EQ(CH[i].mix_channel, i);
  // full: a new name gets None for every command, old ones still work
  EXPECT_EQ(A("volume", "seventeenth"), py_None);
  EXPECT_EQ(A("rate", "seventeenth"), py_None);
  EXPECT_EQ(slot("seventeenth"), nullptr);
  EXPECT_EQ(num(A("volume", "fresh")), 1.0);
}

TEST_F(NoAudio, StoredNumbers) {
  struct Case {
    PyObj* in;
    double want;
  } rates[] = {{F(20), 8},    {F(1e9), 8},      {I(0), 0.05f},   {F(-3), 0.05f}, {F(0.04), 0.05f},
               {F(1.5), 1.5}, {B(true), 1.0},   {S("2"), 0.05f}, {F(8), 8},      {F(0.05), 0.05f}};
  for (auto& c : rates) {
    A("rate", "r", {c.in});
    EXPECT_DOUBLE_EQ(num(A("rate", "r")), c.want);
  }
  A("rate", "r", {F(1.25)});
  A("rate", "r", {F(NAN)});  // ignored
  EXPECT_DOUBLE_EQ(num(A("rate", "r")), 1.25);
  slot("r")->rate = 0;  // not positive reads as 1
  EXPECT_DOUBLE_EQ(num(A("rate", "r")), 1.0);

  A("volume", "v", {F(0.25)});
  EXPECT_DOUBLE_EQ(num(A("volume", "v")), 0.25);
  A("volume", "v", {F(NAN)});
  EXPECT_TRUE(std::isnan(num(A("volume", "v"))));
  A("volume", "v", {F(1e300)});
  EXPECT_TRUE(std::isfinite(num(A("volume", "v"))));
  A("volume", "v", {S("loud")});
  EXPECT_EQ(num(A("volume", "v")), 0.0);

  // without a device a fade stores its target at once
  A("relvolume", "v", {F(0.5), F(3)});
  EXPECT_DOUBLE_EQ(num(A("relvolume", "v")), 0.5);
  EXPECT_EQ(slot("v")->fade_secs, 0.0f);
  A("relvolume", "v", {F(0.75)});
  EXPECT_DOUBLE_EQ(num(A("relvolume", "v")), 0.75);
}

TEST_F(NoAudio, PlayQueueStopPauseSeek) {
  EXPECT_EQ(play("music", L({"a.ogg", "b.ogg"}), true, 2.0, 1.0, 0.5), py_None);
  AudioChannel* ch = slot("music");
  EXPECT_EQ(text(A("playing", "music")), "a.ogg");
  EXPECT_EQ(ch->count, 2);
  EXPECT_EQ(ch->loop, 1);
  EXPECT_EQ(ch->fadein, 2.0f);
  EXPECT_EQ(num(A("relvolume", "music")), 0.5);
  EXPECT_EQ(num(A("pos", "music")), 0.0);
  SDL_Delay(30);
  EXPECT_EQ(num(A("pos", "music")), 0.0);  // stands still
  EXPECT_EQ(A("duration", "music"), py_None);

  // queue changes nothing without a device
  EXPECT_EQ(queue("music", L({"c.ogg"}), false, 0, true), py_None);
  EXPECT_EQ(ch->count, 2);
  EXPECT_EQ(ch->loop, 1);
  EXPECT_EQ(queue("idle", L({"c.ogg"})), py_None);
  EXPECT_EQ(A("playing", "idle"), py_None);

  // seek only stores the offset (clamped below, NaN is 0)
  struct {
    double t, want;
  } seeks[] = {{1.5, 1.5}, {-4, 0}, {NAN, 0}, {1e300, 1e300}};
  for (auto& s : seeks) {
    A("seek", "music", {F(s.t)});
    EXPECT_EQ(num(A("pos", "music")), s.want);
  }

  A("pause", "music", {B(true)});
  EXPECT_EQ(ch->paused, 1);
  EXPECT_EQ(text(A("playing", "music")), "a.ogg");  // paused still counts
  A("pause", "music", {I(0)});
  EXPECT_EQ(ch->paused, 0);
  A("pause", "music");  // no flag: nothing
  EXPECT_EQ(ch->paused, 0);

  EXPECT_EQ(A("stop", "music", {F(1.0)}), py_None);
  EXPECT_EQ(A("playing", "music"), py_None);
  EXPECT_EQ(A("pos", "music"), py_None);
  EXPECT_EQ(ch->count, 0);

  // a str for files plays nothing
  play("sfx", S("a.ogg"));
  EXPECT_EQ(A("playing", "sfx"), py_None);
}

TEST_F(NoAudio, QueueNamesAreBounded) {
  PyObj* big = py_list(tvm(), 0, nullptr);
  for (int i = 0; i < 1000000; i++) list_append(tvm(), big, small_ints[5 + (i % 100)]);  // ints are skipped
  for (int i = 0; i < 40; i++) list_append(tvm(), big, S("f" + std::to_string(i) + ".ogg"));
  play("sfx", big);
  AudioChannel* ch = slot("sfx");
  EXPECT_EQ(ch->count, 32);
  EXPECT_STREQ(ch->files[31], "f31.ogg");

  PyObj* items[] = {S(std::string(249, 'a')), S(std::string(250, 'b')), I(7), S(std::string("x\0y", 3)),
                    S("last.ogg")};
  play("sfx", py_tuple(tvm(), 5, items));
  EXPECT_EQ(ch->count, 2);
  EXPECT_EQ(strlen(ch->files[0]), 249u);
  EXPECT_STREQ(ch->files[1], "last.ogg");
  EXPECT_EQ(text(A("playing", "sfx")), std::string(249, 'a'));
}

// ---------------------------------------------------------------------------
// Re-rendering on generated signals

TEST(Render, StretchKeepsPitchAndChangesLength) {
  const int rate = 48000;
  std::vector<int16_t> src = sine(rate, 2, 96000, 440);
  for (double s : {1.5, 0.5, 2.0}) {
    int64_t m = gfxaudio_out_frames(96000, s);
    EXPECT_EQ(m, (int64_t)std::floor(96000 / s + 0.5));
    std::vector<int16_t> out((size_t)(m * 2 + 16));
    ASSERT_EQ(gfxaudio_render(src.data(), 96000, 2, 0, s, out.data(), m), 0);
    // skip the ramp-in of the first window
    EXPECT_NEAR(zc_freq(out.data() + 2048, m - 2048, 2, rate), 440, 440 * 0.02) << s;
    EXPECT_NEAR(rms(out.data() + 2048, (m - 2048) * 2), 12000 / std::sqrt(2.0), 12000 * 0.15) << s;
    // both channels carry the same signal
    EXPECT_EQ(out[10000], out[10001]);
  }
  // from a start frame: the remainder only
  int64_t m = gfxaudio_out_frames(96000 - 48000, 2.0);
  EXPECT_EQ(m, 24000);
  std::vector<int16_t> out((size_t)(m * 2 + 16));
  ASSERT_EQ(gfxaudio_render(src.data(), 96000, 2, 48000, 2.0, out.data(), m), 0);
  EXPECT_NEAR(zc_freq(out.data() + 2048, m - 2048, 2, rate), 440, 9);
}

TEST(Render, ShortRemaindersAreResampled) {
  const int rate = 48000;
  std::vector<int16_t> src = sine(rate, 1, 1000, 1000);
  int64_t m = gfxaudio_out_frames(1000, 2.0);
  EXPECT_EQ(m, 500);
  std::vector<int16_t> out((size_t)m + 16);
  ASSERT_EQ(gfxaudio_render(src.data(), 1000, 1, 0, 2.0, out.data(), m), 0);
  EXPECT_NEAR(zc_freq(out.data(), m, 1, rate), 2000, 40);  // pitch goes up with the speed
  // exact interpolation points: frame k is source frame 2k
  for (int k = 0; k < 500; k++) ASSERT_EQ(out[(size_t)k], src[(size_t)(2 * k)]) << k;

  // halfway points, and the last frame clamped
  std::vector<int16_t> ramp = {0, 100, 200, 301};
  std::vector<int16_t> half(8 + 16);
  gfxaudio_resample(ramp.data(), 4, 1, 0, 0.5, half.data(), 8);
  std::vector<int16_t> want = {0, 50, 100, 150, 200, 250, 301, 301};
  for (int k = 0; k < 8; k++) EXPECT_EQ(half[(size_t)k], want[(size_t)k]) << k;

  // 1263 frames is the last resampled length, 1264 is stretched
  std::vector<int16_t> s1264 = sine(rate, 1, 1264, 1000);
  std::vector<int16_t> o((size_t)632 + 16);
  ASSERT_EQ(gfxaudio_render(s1264.data(), 1264, 1, 0, 2.0, o.data(), 632), 0);
  EXPECT_NEAR(zc_freq(o.data(), 632, 1, rate), 1000, 100);
}

TEST(Render, SizesAreBounded) {
  EXPECT_EQ(gfxaudio_out_frames(0, 2.0), 0);
  EXPECT_EQ(gfxaudio_out_frames(-5, 2.0), 0);
  EXPECT_EQ(gfxaudio_out_frames(1, 8.0), 1);  // at least one frame
  EXPECT_EQ(gfxaudio_out_frames(int64_t(1) << 40, 0.05), AUDIO_RENDER_MAX_FRAMES);
  EXPECT_EQ(gfxaudio_out_frames(48000 * 600, 0.05), AUDIO_RENDER_MAX_FRAMES);
  EXPECT_EQ(gfxaudio_out_frames(1000, 0.05), 20000);
  // the largest chunk fits the mixer's 32-bit length even for 8 channels
  EXPECT_LT(AUDIO_RENDER_MAX_FRAMES * 16, int64_t(1) << 32);

  // silence and full-scale square waves stay in range
  std::vector<int16_t> sq(20000);
  for (size_t i = 0; i < sq.size(); i++) sq[i] = (i / 50) % 2 ? 32767 : -32768;
  std::vector<int16_t> out(40000 + 16);
  ASSERT_EQ(gfxaudio_render(sq.data(), 20000, 1, 0, 0.5, out.data(), 40000), 0);
  std::vector<int16_t> zero(20000, 0);
  ASSERT_EQ(gfxaudio_render(zero.data(), 20000, 1, 0, 0.5, out.data(), 40000), 0);
  for (int16_t v : out) ASSERT_EQ(v, 0);
}

// ---------------------------------------------------------------------------
// With the dummy device (real time)

using Device = AudioTest;

TEST_F(Device, FormatsDecodeAndBadFilesAreSkipped) {
  wav("tone.wav", 48000, 2, 48000, 1000);
  wav("mono.wav", 44100, 1, 22050, 440);
  encoded("t.ogg", 2);
  encoded("t.mp3", 2);
  encoded("t.opus", 2);
  write_file(dir / "game/empty.ogg", "");
  std::string junk(4096, 0);
  for (size_t i = 0; i < junk.size(); i++) junk[i] = (char)((i * 2654435761u) >> 13);
  write_file(dir / "game/random.ogg", junk);
  {
    std::ofstream big(dir / "game/big.wav", std::ios::binary);  // sparse, one byte over the limit
    big.seekp(AUDIO_FILE_MAX);
    big.put(0);
  }
  device();

  struct Case {
    const char* ch;
    const char* file;
    double secs, tol;
  } cases[] = {{"sfx", "tone.wav", 1.0, 0.001}, {"sfx", "mono.wav", 0.5, 0.001}, {"sfx", "t.ogg", 2.0, 0.05},
               {"sfx", "t.mp3", 2.0, 0.1},      {"sfx", "t.opus", 2.0, 0.05},   {"music", "t.ogg", 2.0, 0.05},
               {"music", "t.mp3", 2.0, 0.1},    {"music", "t.opus", 2.0, 0.05}, {"music", "tone.wav", 1.0, 0.01}};
  for (auto& c : cases) {
    play(c.ch, L({c.file}));
    EXPECT_EQ(text(A("playing", c.ch)), c.file) << c.ch;
    EXPECT_NEAR(num(A("duration", c.ch)), c.secs, c.tol) << c.file << " on " << c.ch;
  }
  for (const char* ch : {"sfx", "music"}) {
    play(ch, L({"missing.ogg", "empty.ogg", "random.ogg", "big.wav", "../x.ogg", "/abs.ogg", "t.ogg"}));
    EXPECT_EQ(text(A("playing", ch)), "t.ogg") << ch;
    EXPECT_EQ(slot(ch)->index, 6) << ch;
    play(ch, L({"missing.ogg", "random.ogg"}));
    EXPECT_EQ(A("playing", ch), py_None) << ch;
    EXPECT_EQ(A("pos", ch), py_None) << ch;
  }
}

TEST_F(Device, QueueAdvancesAndLoops) {
  wav("a.wav", 48000, 2, 4800, 1000);  // 0.1 s
  wav("b.wav", 48000, 2, 4800, 500);
  device();
  for (const char* ch : {"sfx", "music"}) {
    play(ch, L({"a.wav", "b.wav"}));
    EXPECT_EQ(text(A("playing", ch)), "a.wav");
    EXPECT_TRUE(wait_for([&] { return text(A("playing", ch)) == "b.wav"; }, 3)) << ch;
    // "playing" turns None when the mixer ends the last file; the queue is
    // emptied by the next service step
    EXPECT_TRUE(wait_for([&] { return A("playing", ch) == py_None; }, 3)) << ch;
    EXPECT_TRUE(wait_for([&] { return slot(ch)->count == 0; }, 3)) << ch;

    // two files looping come back to the first
    play(ch, L({"a.wav", "b.wav"}), true);
    EXPECT_TRUE(wait_for([&] { return text(A("playing", ch)) == "b.wav"; }, 3)) << ch;
    EXPECT_TRUE(wait_for([&] { return text(A("playing", ch)) == "a.wav"; }, 3)) << ch;

    // one file looping: the mixer repeats it, the queue never moves
    play(ch, L({"a.wav"}), true);
    run_for(0.35);
    EXPECT_EQ(text(A("playing", ch)), "a.wav") << ch;
    EXPECT_EQ(slot(ch)->index, 0);
    EXPECT_EQ(slot(ch)->mix_loops, -1);
    A("stop", ch);
    EXPECT_EQ(A("playing", ch), py_None);
  }
  // queue on an idle channel starts at once
  queue("sfx", L({"b.wav"}));
  EXPECT_EQ(text(A("playing", "sfx")), "b.wav");
}

TEST_F(Device, FadeOutThenDeferredStart) {
  wav("long.wav", 48000, 2, 96000, 440);
  wav("next.wav", 48000, 2, 96000, 880);
  device();
  for (const char* ch : {"music", "sfx"}) {
    play(ch, L({"long.wav"}));
    play(ch, L({"next.wav"}), false, 0.2, 0.3);
    EXPECT_EQ(slot(ch)->pending_start, 1);
    EXPECT_EQ(text(A("playing", ch)), "long.wav");  // the old one during its fade
    uint64_t t0 = SDL_GetTicks64();
    ASSERT_TRUE(wait_for([&] { return text(A("playing", ch)) == "next.wav"; }, 3)) << ch;
    uint64_t took = SDL_GetTicks64() - t0;
    EXPECT_GE(took, 250u) << ch;
    EXPECT_EQ(slot(ch)->pending_start, 0);

    // a fading stop clears the name at once and unloads after the fade
    run_for(0.25);  // past the fade-in
    A("stop", ch, {F(0.2)});
    EXPECT_EQ(A("playing", ch), py_None);
    EXPECT_TRUE(slot(ch)->sound || slot(ch)->music) << ch;
    EXPECT_TRUE(wait_for([&] { return !slot(ch)->sound && !slot(ch)->music; }, 3)) << ch;

    // fade-outs too short for the mixer start the next file at once
    play(ch, L({"long.wav"}));
    play(ch, L({"next.wav"}), false, 0, 0.0001);
    EXPECT_EQ(text(A("playing", ch)), "next.wav");
    A("stop", ch, {F(1e-9)});
    EXPECT_EQ(A("playing", ch), py_None);
  }
  // a silent channel cannot fade: the start does not wait for ever
  play("sfx", L({"long.wav"}));
  A("volume", "sfx", {F(0)});
  play("sfx", L({"next.wav"}), false, 0, 0.5);
  EXPECT_EQ(text(A("playing", "sfx")), "next.wav");
}

TEST_F(Device, RelvolumeFades) {
  wav("long.wav", 48000, 2, 96000, 440);
  device();
  play("sfx", L({"long.wav"}));
  A("volume", "sfx", {F(0.5)});
  EXPECT_EQ(Mix_Volume(0, -1), 64);
  A("relvolume", "sfx", {F(0.0), F(0.3)});
  EXPECT_EQ(num(A("relvolume", "sfx")), 1.0);  // moves in the service
  run_for(0.12);
  double mid = num(A("relvolume", "sfx"));
  EXPECT_GT(mid, 0.0);
  EXPECT_LT(mid, 1.0);
  EXPECT_TRUE(wait_for([] { return slot("sfx")->fade_secs == 0.0f; }, 3));
  EXPECT_EQ(num(A("relvolume", "sfx")), 0.0);
  EXPECT_EQ(Mix_Volume(0, -1), 0);

  // a positive time too small for a float ends at once; a huge one is bounded
  A("relvolume", "sfx", {F(1.0), F(1e-60)});
  EXPECT_EQ(num(A("relvolume", "sfx")), 1.0);
  EXPECT_EQ(slot("sfx")->fade_secs, 0.0f);
  A("relvolume", "sfx", {F(0.5), F(1e300)});
  EXPECT_LE(slot("sfx")->fade_secs, 86400.0f);
  A("relvolume", "sfx", {F(0.5), F(NAN)});
  EXPECT_EQ(num(A("relvolume", "sfx")), 0.5);
  A("relvolume", "sfx", {F(NAN)});
  gfxaudio_service();
  EXPECT_EQ(Mix_Volume(0, -1), 0);  // NaN plays silent

  // huge and NaN fade-ins still start the file
  for (double f : {1e300, (double)NAN, -1.0}) {
    play("sfx", L({"long.wav"}), false, f, 0, 1.0);
    EXPECT_EQ(text(A("playing", "sfx")), "long.wav") << f;
  }
}

TEST_F(Device, PauseKeepsThePosition) {
  wav("long.wav", 48000, 2, 96000, 440);
  device();
  for (const char* ch : {"sfx", "music"}) {
    play(ch, L({"long.wav"}));
    run_for(0.15);
    A("pause", ch, {B(true)});
    double at = num(A("pos", ch));
    EXPECT_GT(at, 0.05) << ch;
    run_for(0.3);
    EXPECT_NEAR(num(A("pos", ch)), at, 0.05) << ch;
    EXPECT_EQ(text(A("playing", ch)), "long.wav");
    A("pause", ch, {B(false)});
    run_for(0.15);
    double after = num(A("pos", ch));
    EXPECT_GT(after, at + 0.05) << ch;
    EXPECT_LT(after, at + 0.35) << ch;  // the pause was not counted
  }
  // a channel paused before its start starts paused, at its beginning
  A("pause", "early", {B(true)});
  play("early", L({"long.wav"}));
  EXPECT_EQ(text(A("playing", "early")), "long.wav");
  EXPECT_EQ(Mix_Paused(slot("early")->mix_channel), 1);
  run_for(0.1);
  EXPECT_EQ(num(A("pos", "early")), 0.0);

  // pause_all pauses the mixer only; resuming spares channels the script paused
  play("sfx", L({"long.wav"}));
  play("other", L({"long.wav"}));
  A("pause", "other", {B(true)});
  gfxaudio_pause_all(1);
  EXPECT_EQ(Mix_Paused(slot("sfx")->mix_channel), 1);
  EXPECT_EQ(slot("sfx")->paused, 0);
  gfxaudio_pause_all(0);
  EXPECT_EQ(Mix_Paused(slot("sfx")->mix_channel), 0);
  EXPECT_EQ(Mix_Paused(slot("other")->mix_channel), 1);
}

TEST_F(Device, SeekAndEnds) {
  wav("tone.wav", 48000, 2, 48000, 1000);
  wav("b.wav", 48000, 2, 4800, 500);
  encoded("long.ogg", 60);
  device();

  play("music", L({"long.ogg"}));
  EXPECT_NEAR(num(A("duration", "music")), 60, 0.05);
  A("seek", "music", {F(30)});
  EXPECT_NEAR(num(A("pos", "music")), 30, 0.2);

  play("sfx", L({"tone.wav", "b.wav"}));
  A("seek", "sfx", {F(0.5)});
  EXPECT_NEAR(num(A("pos", "sfx")), 0.5, 0.05);
  EXPECT_EQ(slot("sfx")->play_chunk.alen, 24000u * 4);
  // beyond the end: the position stops at the duration and the queue moves on
  A("seek", "sfx", {F(5)});
  EXPECT_EQ(num(A("pos", "sfx")), 1.0);
  EXPECT_TRUE(wait_for([] { return text(A("playing", "sfx")) == "b.wav"; }, 1));

  // a looping sound sought to its end starts again
  play("sfx", L({"tone.wav"}), true);
  A("seek", "sfx", {F(1e300)});
  ASSERT_TRUE(wait_for([] { return slot("sfx")->mix_loops == -1 && num(A("pos", "sfx")) < 0.5; }, 1));
  EXPECT_EQ(text(A("playing", "sfx")), "tone.wav");
  // also when the speed changes at the end
  A("seek", "sfx", {F(1.0)});
  A("rate", "sfx", {F(2)});
  EXPECT_TRUE(wait_for([] { return slot("sfx")->mix_loops == -1 && num(A("pos", "sfx")) < 0.9; }, 1));
  EXPECT_EQ(text(A("playing", "sfx")), "tone.wav");

  A("seek", "sfx", {F(NAN)});
  EXPECT_NEAR(num(A("pos", "sfx")), 0, 0.1);
  A("seek", "idle", {F(3)});
  EXPECT_EQ(A("pos", "idle"), py_None);
}

TEST_F(Device, RateRendersAndKeepsPosition) {
  wav("tone.wav", 48000, 2, 96000, 1000);
  wav("short.wav", 48000, 2, 1000, 1000);
  device();
  play("sfx", L({"tone.wav"}));
  A("rate", "sfx", {F(2)});
  AudioChannel* ch = slot("sfx");
  // a long output renders on a worker while the sound plays on at normal speed
  ASSERT_TRUE(ch->render);
  EXPECT_FALSE(ch->stretched);
  EXPECT_EQ(text(A("playing", "sfx")), "tone.wav");
  ASSERT_TRUE(wait_for([&] { return ch->stretched && !ch->render; }, 3));
  double start = ch->offset;  // where the stretched samples took over
  EXPECT_LT(start, 1.0);
  EXPECT_NEAR((double)ch->play_chunk.alen / 4, (96000 - start * 48000) / 2, 2);
  run_for(0.2);
  double p = num(A("pos", "sfx"));
  EXPECT_GT(p - start, 0.3);  // two seconds of source a second
  EXPECT_EQ(num(A("duration", "sfx")), 2.0);

  A("rate", "sfx", {F(1)});  // back to the decoded samples, no copy
  EXPECT_FALSE(ch->stretched);
  EXPECT_EQ(ch->play_chunk.abuf, ch->sound->abuf + (size_t)(std::floor(ch->offset * 48000 + 0.5)) * 4);

  play("sfx", L({"short.wav"}));
  A("rate", "sfx", {F(2)});  // the few remaining frames are resampled
  ASSERT_TRUE(ch->stretched || A("playing", "sfx") == py_None);

  // the music channel only counts the speed into its position
  play("music", L({"tone.wav"}));
  A("rate", "music", {F(20)});
  EXPECT_EQ(num(A("rate", "music")), 8.0);
  A("rate", "music", {F(0)});
  EXPECT_DOUBLE_EQ(num(A("rate", "music")), 0.05f);
  EXPECT_EQ(text(A("playing", "music")), "tone.wav");
}

TEST_F(Device, LongRendersCanBePausedSoughtAndStopped) {
  wav("ten.wav", 48000, 2, 480000, 440);
  device();
  play("sfx", L({"ten.wav"}));
  AudioChannel* ch = slot("sfx");
  A("rate", "sfx", {F(0.5)});
  ASSERT_TRUE(ch->render);
  A("pause", "sfx", {B(true)});
  double at = num(A("pos", "sfx"));
  ASSERT_TRUE(wait_for([&] { return !ch->render; }, 10));
  EXPECT_TRUE(ch->stretched);
  EXPECT_EQ(Mix_Paused(ch->mix_channel), 1);  // switched over, still paused
  EXPECT_NEAR(num(A("pos", "sfx")), at, 0.01);
  A("pause", "sfx", {B(false)});
  run_for(0.2);
  EXPECT_NEAR(num(A("pos", "sfx")) - at, 0.1, 0.08);  // half speed

  // a seek starts a new render from there
  A("seek", "sfx", {F(6)});
  uint64_t t0 = SDL_GetTicks64();
  ASSERT_TRUE(ch->render);
  EXPECT_NEAR(num(A("pos", "sfx")), 6, 0.05);
  ASSERT_TRUE(wait_for([&] { return !ch->render; }, 10));
  // the stretched samples take over where the normal-speed playback got to
  EXPECT_NEAR(ch->offset, 6.0 + (double)(SDL_GetTicks64() - t0) / 1000.0, 0.03);
  EXPECT_NEAR((double)ch->play_chunk.alen / 4, (480000 - ch->offset * 48000) * 2, 4);

  // another speed: the current playback goes on at its speed until the
  // new render takes over from where it got to
  const Uint8* playing_buf = ch->play_chunk.abuf;
  double p0 = num(A("pos", "sfx"));
  uint64_t t1 = SDL_GetTicks64();
  A("rate", "sfx", {F(0.25)});
  ASSERT_TRUE(ch->render);
  EXPECT_EQ(ch->play_chunk.abuf, playing_buf);
  EXPECT_EQ(ch->mix_speed, 0.5);
  ASSERT_TRUE(wait_for([&] { return !ch->render; }, 10));
  EXPECT_NEAR(ch->offset, p0 + (double)(SDL_GetTicks64() - t1) / 1000.0 * 0.5, 0.03);
  EXPECT_EQ(ch->mix_speed, 0.25);
  EXPECT_NE(ch->play_chunk.abuf, playing_buf);

  // stopping or replacing the sound mid-render drops the job
  A("rate", "sfx", {F(0.3)});
  ASSERT_TRUE(ch->render);
  A("stop", "sfx");
  EXPECT_FALSE(ch->render);
  EXPECT_FALSE(ch->sound);
  play("sfx", L({"ten.wav"}));
  A("rate", "sfx", {F(0.7)});
  play("sfx", L({"ten.wav"}));
  EXPECT_TRUE(ch->render);  // the speed stays and the new start renders anew
  EXPECT_DOUBLE_EQ(num(A("rate", "sfx")), 0.7f);
}

TEST_F(Device, QueueKeepsTheCurrentPlayback) {
  wav("long.wav", 48000, 2, 96000, 440);
  wav("b.wav", 48000, 2, 4800, 500);
  encoded("long.ogg", 2);
  device();
  // a non-looping sound at another speed: left alone, the queue grows
  play("sfx", L({"long.wav"}));
  A("rate", "sfx", {F(1.5)});
  run_for(0.2);
  AudioChannel* ch = slot("sfx");
  const Uint8* buf = ch->play_chunk.abuf;
  double before = num(A("pos", "sfx"));
  queue("sfx", L({"b.wav"}));
  EXPECT_EQ(ch->play_chunk.abuf, buf);
  EXPECT_EQ(ch->count, 2);
  EXPECT_STREQ(ch->files[1], "b.wav");
  double after = num(A("pos", "sfx"));
  EXPECT_GE(after, before);
  EXPECT_LT(after, before + 0.1);
  EXPECT_EQ(num(A("rate", "sfx")), 1.5);

  // a looping one plays on from where it is, once
  play("sfx", L({"long.wav"}), true);
  run_for(0.2);
  before = num(A("pos", "sfx"));
  queue("sfx", L({"b.wav"}), false, 0, true);
  EXPECT_EQ(ch->mix_loops, 0);
  EXPECT_EQ(ch->count, 2);
  EXPECT_STREQ(ch->files[0], "long.wav");
  EXPECT_NEAR(num(A("pos", "sfx")), before, 0.1);
  A("seek", "sfx", {F(1.9)});
  EXPECT_TRUE(wait_for([] { return text(A("playing", "sfx")) == "b.wav"; }, 2));

  // the music channel plays its looping file once, from where it was
  play("music", L({"long.ogg"}), true);
  run_for(0.2);
  queue("music", L({"b.wav"}));
  EXPECT_EQ(slot("music")->mix_loops, 1);
  EXPECT_GT(num(A("pos", "music")), 0.1);
  A("seek", "music", {F(1.95)});
  EXPECT_TRUE(wait_for([] { return text(A("playing", "music")) == "b.wav"; }, 2));
}

// ---------------------------------------------------------------------------
// With the disk driver: the mixed stream is written to a file in real time

class Disk : public AudioTest {
 protected:
  void open_disk() {
    out = dir / "mix.raw";
    setenv("SDL_DISKAUDIOFILE", out.c_str(), 1);
    device("disk");
  }
  // Closes the device and returns its output as stereo frames.
  std::vector<int16_t> take() {
    gfxaudio_shutdown();
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    std::ifstream f(out, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    std::vector<int16_t> s(bytes.size() / 2);
    memcpy(s.data(), bytes.data(), s.size() * 2);
    return s;
  }
  // First and one past the last frame whose left sample is not silent.
  static std::pair<int64_t, int64_t> sounding(const std::vector<int16_t>& s) {
    int64_t frames = (int64_t)s.size() / 2, a = -1, b = -1;
    for (int64_t i = 0; i < frames; i++)
      if (std::abs(s[(size_t)i * 2]) > 200) {
        if (a < 0) a = i;
        b = i + 1;
      }
    return {a, b};
  }
  fs::path out;
};

TEST_F(Disk, SpeedOnLongAndShortSounds) {
  wav("tone.wav", 48000, 2, 48000, 1000);
  wav("short.wav", 48000, 2, 1000, 1000);
  open_disk();
  A("rate", "long", {F(2)});
  play("long", L({"tone.wav"}));
  // it plays at normal speed until the worker's render takes over
  ASSERT_TRUE(wait_for([] { return !slot("long")->render; }, 5));
  double normal = slot("long")->offset;
  EXPECT_LT(normal, 0.5);
  run_for(0.8);
  A("stop", "long");
  run_for(0.1);
  std::vector<int16_t> s = take();
  auto [a, b] = sounding(s);
  ASSERT_GE(a, 0);
  // the rest at half the length, within a mixer block (2048 frames) of the
  // switch point the ticks tell
  EXPECT_NEAR((double)(b - a), 48000 * (normal + (1 - normal) / 2), 2600);
  EXPECT_NEAR(zc_freq(s.data() + a * 2 + 2048, b - a - 4096, 2, 48000), 1000, 20);  // same pitch

  open_disk();
  A("rate", "short", {F(2)});
  play("short", L({"short.wav"}));
  run_for(0.3);
  s = take();
  std::tie(a, b) = sounding(s);
  ASSERT_GE(a, 0);
  EXPECT_NEAR((double)(b - a), 500, 30);
  EXPECT_NEAR(zc_freq(s.data() + a * 2, b - a, 2, 48000), 2000, 150);  // an octave up
}

TEST_F(Disk, FadeEnvelopeAndSilenceAfterStop) {
  wav("tone.wav", 48000, 2, 96000 * 2, 1000);  // 4 s
  open_disk();
  play("sfx", L({"tone.wav"}));
  run_for(0.3);
  A("relvolume", "sfx", {F(0.0), F(0.6)});
  run_for(0.9);
  A("relvolume", "sfx", {F(1.0)});
  run_for(0.3);
  A("stop", "sfx");
  run_for(0.3);
  std::vector<int16_t> s = take();
  auto [a, b] = sounding(s);
  ASSERT_GE(a, 0);
  // RMS in 50 ms blocks from the first sound: full, falling to nothing, full again
  std::vector<double> env;
  for (int64_t i = a; i + 2400 <= (int64_t)s.size() / 2; i += 2400) env.push_back(rms(&s[(size_t)i * 2], 4800));
  ASSERT_GT(env.size(), 30u);
  double full = env[1];
  EXPECT_NEAR(full, 12000 / std::sqrt(2.0), 500);
  size_t low = 0;
  while (low < env.size() && env[low] > full * 0.02) low++;
  ASSERT_LT(low, env.size());
  EXPECT_GE(low, 10u);  // 0.3 s + 0.6 s fade: not before ~0.75 s
  EXPECT_LE(low, 24u);
  size_t mid = 6 + (low - 6) / 2;  // somewhere in the fade: between the two
  EXPECT_LT(env[mid], full * 0.9);
  EXPECT_GT(env[mid], full * 0.05);
  for (size_t i = 7; i + 1 < low; i++) EXPECT_LE(env[i + 1], env[i] * 1.05 + 50) << i;  // falls
  // after stop everything is silent
  for (int64_t i = b; i < (int64_t)s.size() / 2; i++) ASSERT_EQ(s[(size_t)i * 2], 0);
  EXPECT_GT((int64_t)s.size() / 2 - b, 4800);  // and stayed so for a while
}

}  // namespace
