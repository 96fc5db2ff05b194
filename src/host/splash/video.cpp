// The splash video over the FFmpeg libraries: a custom I/O context reads
// the bytes from memory, the program-stream demuxer is forced, every stream
// but the first video stream is discarded, and an own clock decides which
// frames are due.
#include "host/splash/video.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {
constexpr int IO_BUFFER = 32768;
// The first MPEG video stream of a program stream (start code 0xE0; the
// demuxer adds 0x100 to the ids of streams it finds in PES packets).
constexpr int FIRST_VIDEO_ID = 0x1E0;
// Packets one frame may cost before the stream counts as broken.
constexpr int PACKETS_PER_FRAME = 4096;
constexpr int FRAMES_PER_ADVANCE = 64;
}  // namespace

struct SplashVideoImpl {
  const uint8_t* data = nullptr;
  int64_t size = 0, pos = 0;
  AVIOContext* io = nullptr;
  AVFormatContext* fmt = nullptr;
  AVCodecContext* dec = nullptr;
  AVPacket* pkt = nullptr;
  AVFrame* frame = nullptr;
  SwsContext* sws = nullptr;
  int stream = -1;
  int w = 0, h = 0;
  double duration = 0;
  double frame_dt = 1.0 / 25;
  double clock = 0;
  int64_t delivered = 0;
  int64_t loop_frames = 0;  // frames decoded since the last rewind
  bool draining = false;
  bool dead = false;        // nothing decodable left: the picture stays
  std::vector<uint8_t> rgba;
  std::function<void(const uint8_t*)> step;

  ~SplashVideoImpl() {
    sws_freeContext(sws);
    av_frame_free(&frame);
    av_packet_free(&pkt);
    avcodec_free_context(&dec);
    avformat_close_input(&fmt);
    if (io) av_freep(&io->buffer);
    avio_context_free(&io);
  }

  static int read(void* opaque, uint8_t* buf, int n) {
    auto* s = static_cast<SplashVideoImpl*>(opaque);
    int64_t left = s->size - s->pos;
    if (left <= 0) return AVERROR_EOF;
    if (n > left) n = static_cast<int>(left);
    memcpy(buf, s->data + s->pos, static_cast<size_t>(n));
    s->pos += n;
    return n;
  }

  // Also answers the size query: the demuxer finds no duration without it.
  static int64_t seek(void* opaque, int64_t offset, int whence) {
    auto* s = static_cast<SplashVideoImpl*>(opaque);
    whence &= ~AVSEEK_FORCE;
    if (whence == AVSEEK_SIZE) return s->size;
    int64_t to;
    if (whence == SEEK_SET)
      to = offset;
    else if (whence == SEEK_CUR)
      to = s->pos + offset;
    else if (whence == SEEK_END)
      to = s->size + offset;
    else
      return -1;
    if (to < 0 || to > s->size) return -1;
    s->pos = to;
    return to;
  }

  bool open() {
    uint8_t* buf = static_cast<uint8_t*>(av_malloc(IO_BUFFER));
    if (!buf) return false;
    io = avio_alloc_context(buf, IO_BUFFER, 0, this, read, nullptr, seek);
    if (!io) {
      av_free(buf);
      return false;
    }
    fmt = avformat_alloc_context();
    if (!fmt) return false;
    fmt->pb = io;
    fmt->flags |= AVFMT_FLAG_CUSTOM_IO;
    const AVInputFormat* ps = av_find_input_format("mpeg");
    if (!ps || avformat_open_input(&fmt, nullptr, ps, nullptr) < 0) return false;  // frees fmt
    if (avformat_find_stream_info(fmt, nullptr) < 0) return false;

    for (unsigned i = 0; i < fmt->nb_streams; i++) {
      AVStream* st = fmt->streams[i];
      if (st->codecpar->codec_type != AVMEDIA_TYPE_VIDEO) continue;
      if (stream < 0 || st->id == FIRST_VIDEO_ID) stream = static_cast<int>(i);
      if (st->id == FIRST_VIDEO_ID) break;
    }
    if (stream < 0) return false;
    for (unsigned i = 0; i < fmt->nb_streams; i++)
      if (static_cast<int>(i) != stream) fmt->streams[i]->discard = AVDISCARD_ALL;  // the audio track is not used

    AVStream* vs = fmt->streams[stream];
    const AVCodec* codec = avcodec_find_decoder(vs->codecpar->codec_id);
    if (!codec) return false;
    dec = avcodec_alloc_context3(codec);
    if (!dec || avcodec_parameters_to_context(dec, vs->codecpar) < 0) return false;
    dec->thread_count = 1;
    if (avcodec_open2(dec, codec, nullptr) < 0) return false;
    w = vs->codecpar->width;
    h = vs->codecpar->height;
    if (w <= 0 || h <= 0) return false;

    AVRational fr = vs->avg_frame_rate.num > 0 ? vs->avg_frame_rate : vs->r_frame_rate;
    double fps = fr.num > 0 && fr.den > 0 ? av_q2d(fr) : 25.0;
    if (!(fps >= 1.0 && fps <= 120.0)) fps = 25.0;
    frame_dt = 1.0 / fps;
    if (vs->duration != AV_NOPTS_VALUE && vs->duration > 0)
      duration = static_cast<double>(vs->duration) * av_q2d(vs->time_base);
    else if (fmt->duration != AV_NOPTS_VALUE && fmt->duration > 0)
      duration = static_cast<double>(fmt->duration) / AV_TIME_BASE;

    pkt = av_packet_alloc();
    frame = av_frame_alloc();
    return pkt && frame;
  }

  bool rewind() {
    if (av_seek_frame(fmt, -1, 0, AVSEEK_FLAG_BYTE) < 0) {
      if (avio_seek(io, 0, SEEK_SET) < 0) return false;
      avformat_flush(fmt);
    }
    avcodec_flush_buffers(dec);
    draining = false;
    loop_frames = 0;
    return true;
  }

  void deliver() {
    if (frame->width != w || frame->height != h) return;  // a damaged frame of another size
    sws = sws_getCachedContext(sws, w, h, static_cast<AVPixelFormat>(frame->format), w, h, AV_PIX_FMT_RGBA, SWS_BILINEAR,
                               nullptr, nullptr, nullptr);
    if (!sws) return;
    rgba.resize(static_cast<size_t>(w) * static_cast<size_t>(h) * 4);
    uint8_t* dst[4] = {rgba.data(), nullptr, nullptr, nullptr};
    int dst_stride[4] = {w * 4, 0, 0, 0};
    sws_scale(sws, frame->data, frame->linesize, 0, h, dst, dst_stride);
    if (step) step(rgba.data());
  }

  // Decodes the next frame, rewinding at the end of the stream after the
  // decoder has given out its last frames.
  bool next_frame() {
    for (int guard = 0; guard < PACKETS_PER_FRAME; guard++) {
      int r = avcodec_receive_frame(dec, frame);
      if (r == 0) {
        loop_frames++;
        deliver();
        av_frame_unref(frame);
        return true;
      }
      if (r == AVERROR(EAGAIN) && !draining) {
        if (av_read_frame(fmt, pkt) < 0) {
          avcodec_send_packet(dec, nullptr);  // drain
          draining = true;
        } else {
          if (pkt->stream_index == stream) avcodec_send_packet(dec, pkt);  // damaged packets are skipped
          av_packet_unref(pkt);
        }
        continue;
      }
      if (r == AVERROR_EOF || (r == AVERROR(EAGAIN) && draining)) {
        if (loop_frames == 0 || !rewind()) return false;  // a whole pass without a picture
        continue;
      }
      return false;
    }
    return false;
  }
};

SplashVideo::SplashVideo(SplashVideoImpl* impl) : p_(impl) {}
SplashVideo::~SplashVideo() { delete p_; }

SplashVideo* SplashVideo::open(const uint8_t* data, size_t size) {
  if (!data || size == 0) return nullptr;
  av_log_set_level(AV_LOG_QUIET);
  auto* impl = new SplashVideoImpl;
  impl->data = data;
  impl->size = static_cast<int64_t>(size);
  if (!impl->open()) {
    delete impl;
    return nullptr;
  }
  return new SplashVideo(impl);
}

int SplashVideo::width() const { return p_->w; }
int SplashVideo::height() const { return p_->h; }
double SplashVideo::duration() const { return p_->duration; }
int64_t SplashVideo::frames() const { return p_->delivered; }
void SplashVideo::set_frame_step(std::function<void(const uint8_t*)> step) { p_->step = std::move(step); }

void SplashVideo::advance(double seconds) {
  SplashVideoImpl* s = p_;
  if (s->dead || !(seconds > 0)) return;
  s->clock += seconds;
  int n = 0;
  while (static_cast<double>(s->delivered) * s->frame_dt <= s->clock) {
    if (n++ == FRAMES_PER_ADVANCE) {
      s->clock = static_cast<double>(s->delivered) * s->frame_dt;  // too far behind: skip, do not catch up
      break;
    }
    if (!s->next_frame()) {
      s->dead = true;
      break;
    }
    s->delivered++;
  }
}
