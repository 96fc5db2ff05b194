// The splash video: an MPEG-1 program stream decoded from memory, played by
// its own clock and looping without end. Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

struct SplashVideoImpl;

class SplashVideo {
 public:
  // Opens the bytes (not copied: they must outlive the player). Null when
  // they hold no decodable video stream.
  static SplashVideo* open(const uint8_t* data, size_t size);
  ~SplashVideo();
  SplashVideo(const SplashVideo&) = delete;
  SplashVideo& operator=(const SplashVideo&) = delete;

  int width() const;
  int height() const;
  // Seconds of the video stream, else of the container; 0 when unknown.
  double duration() const;
  // Called once for every frame that becomes due: RGBA bytes, rows of
  // width * 4.
  void set_frame_step(std::function<void(const uint8_t* rgba)> step);
  // Advances the clock by seconds, decoding every frame due by then.
  void advance(double seconds);
  // Frames delivered so far (all loops).
  int64_t frames() const;

 private:
  explicit SplashVideo(SplashVideoImpl* impl);
  SplashVideoImpl* p_;
};
