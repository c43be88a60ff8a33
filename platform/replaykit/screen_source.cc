#include "platform/replaykit/screen_source.h"

#include <dlfcn.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <utility>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavdevice/version.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libavutil/mathematics.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

namespace ravo::replaykit {
namespace {

namespace fs = std::filesystem;

// How long one wait for a pool buffer lasts before a replay looks at the stop request again.
constexpr std::chrono::milliseconds kPoolWaitSlice{100};
// Read errors in a row after which a source counts as ended rather than damaged in one place.
constexpr int kMaxConsecutiveReadErrors = 64;
// Frames a second of an image sequence when none is given: one screenshot a second.
constexpr double kDefaultSequenceFrameRate = 1.0;
// Presentation times whose time base is not 1/N are rescaled to microseconds.
constexpr AVRational kMicroseconds{1, 1000000};

struct FormatContextCloser {
  void operator()(AVFormatContext* context) const { avformat_close_input(&context); }
};
struct CodecContextFreer {
  void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
struct FrameFreer {
  void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
struct PacketFreer {
  void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
struct ScalerFreer {
  void operator()(SwsContext* context) const { sws_freeContext(context); }
};
struct DictionaryFreer {
  void operator()(AVDictionary* dictionary) const { av_dict_free(&dictionary); }
};

std::string describe(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return text;
}

void initialiseLibrariesOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    // The system logs nothing; failures reach the caller as values.
    av_log_set_level(AV_LOG_QUIET);
  });
}

// The capture devices (x11grab) come with libavdevice, which drags in some eighty libraries
// (audio servers, speech synthesis, SDL...). Only a live screen needs it, so it is loaded then
// and not linked: a replay's memory stays free of it.
bool registerCaptureDevicesOnce() {
  static const bool registered = [] {
    const std::string soname = "libavdevice.so." + std::to_string(LIBAVDEVICE_VERSION_MAJOR);
    void* library = ::dlopen(soname.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return false;
    auto registerAll = reinterpret_cast<void (*)()>(::dlsym(library, "avdevice_register_all"));
    if (registerAll == nullptr) return false;
    registerAll();  // the library stays loaded for the process's life
    return true;
  }();
  return registered;
}

// What FFmpeg is asked to open for a source text.
struct Locator {
  std::string url;
  const AVInputFormat* format = nullptr;
  std::unique_ptr<AVDictionary, DictionaryFreer> options;
  bool live = false;
};

void setOption(Locator& locator, const char* key, const std::string& value) {
  AVDictionary* dictionary = locator.options.release();
  av_dict_set(&dictionary, key, value.c_str(), 0);
  locator.options.reset(dictionary);
}

std::string frameRateText(double rate) {
  // A rational FFmpeg reads exactly for the usual rates (2, 29.97...).
  AVRational r = av_d2q(rate, 1000000);
  return std::to_string(r.num) + "/" + std::to_string(r.den);
}

// Escapes glob's special characters so that a directory name matches only itself.
std::string globEscaped(const std::string& text) {
  std::string escaped;
  for (char c : text) {
    if (c == '*' || c == '?' || c == '[' || c == ']' || c == '\\' || c == '{' || c == '}') {
      escaped += '\\';
    }
    escaped += c;
  }
  return escaped;
}

bool isImageExtension(std::string extension) {
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return extension == ".png" || extension == ".jpg" || extension == ".jpeg" || extension == ".bmp";
}

std::variant<Locator, std::string> locate(const std::string& source,
                                          const ScreenSourceOptions& options) {
  Locator locator;
  if (source.rfind("x11:", 0) == 0) {
    if (registerCaptureDevicesOnce()) locator.format = av_find_input_format("x11grab");
    if (locator.format == nullptr) return std::string("no X11 screen capture in this FFmpeg");
    locator.url = source.substr(4);
    if (locator.url.empty()) {
      const char* display = std::getenv("DISPLAY");
      if (display == nullptr || *display == '\0') return std::string("DISPLAY is not set");
      locator.url = display;
    }
    if (options.frameRate) setOption(locator, "framerate", frameRateText(*options.frameRate));
    locator.live = true;
    return locator;
  }

  std::error_code error;
  std::string pattern;
  std::string patternType;
  if (fs::is_directory(source, error)) {
    std::vector<fs::path> images;
    for (const auto& entry : fs::directory_iterator(source, error)) {
      if (entry.is_regular_file(error) && isImageExtension(entry.path().extension().string())) {
        images.push_back(entry.path());
      }
    }
    if (images.empty()) return std::string("no images in the directory");
    std::sort(images.begin(), images.end());
    // The sequence is the files that share the first image's extension, in name order.
    pattern = globEscaped(source) + "/*" + globEscaped(images.front().extension().string());
    patternType = "glob";
  } else if (source.find('%') != std::string::npos) {
    pattern = source;
    patternType = "sequence";
  } else if (source.find_first_of("*?[") != std::string::npos) {
    pattern = source;
    patternType = "glob";
  }

  if (patternType.empty()) {
    locator.url = source;
    return locator;
  }
  locator.format = av_find_input_format("image2");
  if (locator.format == nullptr) return std::string("no image sequence reader in this FFmpeg");
  locator.url = pattern;
  setOption(locator, "pattern_type", patternType);
  setOption(locator, "framerate",
            frameRateText(options.frameRate.value_or(kDefaultSequenceFrameRate)));
  return locator;
}

// Whether a pixel format holds Y'CbCr samples (not RGB, a palette or grey alone).
bool isYCbCr(AVPixelFormat format) {
  const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(format);
  return descriptor != nullptr && descriptor->nb_components >= 3 &&
         (descriptor->flags & (AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_PAL)) == 0;
}

// Whether a decoder's pixel format is full-range YUV (the JPEG variants) or is marked so.
bool isFullRange(AVPixelFormat format, AVColorRange range) {
  if (range == AVCOL_RANGE_JPEG) return true;
  if (range == AVCOL_RANGE_MPEG) return false;
  switch (format) {
    case AV_PIX_FMT_YUVJ420P:
    case AV_PIX_FMT_YUVJ422P:
    case AV_PIX_FMT_YUVJ444P:
    case AV_PIX_FMT_YUVJ440P:
    case AV_PIX_FMT_YUVJ411P:
      return true;
    default:
      break;
  }
  // RGB and grey sources (stills, an X11 screen) become full-range NV12, as the phone's screen.
  return !isYCbCr(format);
}

// The NV12 layout that keeps a source's range: video files are mostly video range, stills and
// screens full range.
media::PixelFormat nv12For(AVPixelFormat format, AVColorRange range) {
  return isFullRange(format, range) ? media::PixelFormat::nv12 : media::PixelFormat::nv12VideoRange;
}

// The matrix that a frame declares, read as video tools read it: BT.601 when it declares none
// (whatever the frame's size) or one that has no matrix of its own.
media::YCbCrMatrix matrixOf(AVColorSpace colorspace) {
  switch (colorspace) {
    case AVCOL_SPC_BT709:
      return media::YCbCrMatrix::itu709;
    case AVCOL_SPC_FCC:
      return media::YCbCrMatrix::fcc;
    case AVCOL_SPC_SMPTE240M:
      return media::YCbCrMatrix::smpte240m;
    case AVCOL_SPC_BT2020_NCL:
    case AVCOL_SPC_BT2020_CL:
      return media::YCbCrMatrix::itu2020;
    default:
      return media::YCbCrMatrix::itu601;
  }
}

// What the frames of one source share, also after the source is gone: the scaler that turns
// frames of any other form into the source's NV12, and the count of frames made NV12. Frames
// are converted on the threads that read them, so the scaler is locked.
class FrameConversion {
 public:
  FrameConversion(int width, int height, media::PixelFormat format)
      : width_(width), height_(height), format_(format) {}

  // Converts and scales `frame` into `out` (a buffer of the source's size and layout). Y'CbCr
  // stays in the matrix it was made with: `matrix` is the frame's own for Y'CbCr frames, and
  // the one to make for RGB and grey ones. False when the frame cannot be converted.
  bool convert(const AVFrame& frame, media::YCbCrMatrix matrix, media::PixelBuffer& out) {
    std::uint8_t* planes[4] = {out.baseAddressOfPlane(0), out.baseAddressOfPlane(1), nullptr,
                               nullptr};
    if (planes[0] == nullptr || planes[1] == nullptr) return false;
    int strides[4] = {static_cast<int>(out.bytesPerRowOfPlane(0)),
                      static_cast<int>(out.bytesPerRowOfPlane(1)), 0, 0};
    const auto pixelFormat = static_cast<AVPixelFormat>(frame.format);
    const Input input{frame.width, frame.height, pixelFormat,
                      isFullRange(pixelFormat, frame.color_range), matrix};
    std::lock_guard lock(mutex_);
    if (!scaler_ || !(input_ == input)) {
      scaler_.reset(sws_getContext(frame.width, frame.height, pixelFormat, width_, height_,
                                   AV_PIX_FMT_NV12, SWS_BILINEAR, nullptr, nullptr, nullptr));
      if (!scaler_) return false;
      // One matrix on both sides: Y'CbCr is resampled, not converted to another matrix.
      const int* coefficients = media::swscaleCoefficients(matrix);
      sws_setColorspaceDetails(scaler_.get(), coefficients, input.fullRange ? 1 : 0, coefficients,
                               format_ == media::PixelFormat::nv12 ? 1 : 0, 0, 1 << 16, 1 << 16);
      input_ = input;
    }
    if (sws_scale(scaler_.get(), frame.data, frame.linesize, 0, frame.height, planes, strides) <=
        0) {
      return false;
    }
    countConversion();
    return true;
  }

  void countConversion() { converted_.fetch_add(1, std::memory_order_relaxed); }
  std::size_t convertedFrames() const { return converted_.load(std::memory_order_relaxed); }

 private:
  // What the scaler was set up for.
  struct Input {
    int width = 0;
    int height = 0;
    AVPixelFormat format = AV_PIX_FMT_NONE;
    bool fullRange = false;
    media::YCbCrMatrix matrix = media::YCbCrMatrix::itu601;
    bool operator==(const Input&) const = default;
  };

  const int width_;
  const int height_;
  const media::PixelFormat format_;
  std::mutex mutex_;
  std::unique_ptr<SwsContext, ScalerFreer> scaler_;
  Input input_;
  std::atomic<std::size_t> converted_{0};
};

// A decoded 4:2:0 frame as an NV12 pixel buffer, without copying its luma: plane 0 is the
// decoder's own luma plane, held by reference; plane 1 is a pool buffer's chroma plane, into
// which the decoder's Cb and Cr planes are interleaved when it is first read. A frame that
// nobody renders (the frame gate drops most) costs no conversion at all. The decoder predicts
// later frames from this one, so whoever asks for writable luma gets a copy of its own first.
class DecodedFrameBuffer final : public media::PixelBuffer {
 public:
  // `frame` is referenced, not copied; `pooled` is the pool's buffer (NV12, the frame's size)
  // whose chroma plane this buffer fills and whose return to the pool it holds back.
  static std::shared_ptr<media::PixelBuffer> make(const AVFrame& frame, media::PixelFormat format,
                                                  std::shared_ptr<media::PixelBuffer> pooled,
                                                  std::shared_ptr<FrameConversion> conversion) {
    auto self = std::shared_ptr<DecodedFrameBuffer>(new DecodedFrameBuffer());
    self->frame_.reset(av_frame_alloc());
    if (!self->frame_ || av_frame_ref(self->frame_.get(), &frame) < 0) return nullptr;
    self->format_ = format;
    self->matrix_ = matrixOf(frame.colorspace);
    self->pooled_ = std::move(pooled);
    self->conversion_ = std::move(conversion);
    return self;
  }

  media::PixelFormat format() const override { return format_; }
  int width() const override { return frame_->width; }
  int height() const override { return frame_->height; }
  int planeCount() const override { return 2; }
  int widthOfPlane(int plane) const override { return pooled_->widthOfPlane(plane); }
  int heightOfPlane(int plane) const override { return pooled_->heightOfPlane(plane); }
  std::size_t bytesPerRowOfPlane(int plane) const override {
    if (plane == 0 && !ownLuma_.load()) return static_cast<std::size_t>(frame_->linesize[0]);
    return pooled_->bytesPerRowOfPlane(plane);
  }
  std::uint8_t* baseAddressOfPlane(int plane) override {
    if (plane == 0) std::call_once(lumaCopied_, [this] { copyLuma(); });
    return const_cast<std::uint8_t*>(std::as_const(*this).baseAddressOfPlane(plane));
  }
  const std::uint8_t* baseAddressOfPlane(int plane) const override {
    if (plane == 0) return ownLuma_.load() ? pooled_->baseAddressOfPlane(0) : frame_->data[0];
    if (plane != 1) return nullptr;
    std::call_once(interleaved_, [this] { interleaveChroma(); });
    return pooled_->baseAddressOfPlane(1);
  }
  media::YCbCrMatrix yCbCrMatrix() const override { return matrix_; }

 private:
  DecodedFrameBuffer() = default;

  void copyLuma() {
    std::uint8_t* out = pooled_->baseAddressOfPlane(0);
    if (out == nullptr) return;
    for (int y = 0; y < frame_->height; ++y) {
      std::memcpy(out + y * pooled_->bytesPerRowOfPlane(0),
                  frame_->data[0] + static_cast<std::ptrdiff_t>(y) * frame_->linesize[0],
                  static_cast<std::size_t>(frame_->width));
    }
    ownLuma_.store(true);
  }

  void interleaveChroma() const {
    std::uint8_t* out = pooled_->baseAddressOfPlane(1);
    if (out == nullptr) return;
    const int width = pooled_->widthOfPlane(1);
    const int rows = pooled_->heightOfPlane(1);
    const std::size_t stride = pooled_->bytesPerRowOfPlane(1);
    for (int y = 0; y < rows; ++y) {
      const std::uint8_t* cb =
          frame_->data[1] + static_cast<std::ptrdiff_t>(y) * frame_->linesize[1];
      const std::uint8_t* cr =
          frame_->data[2] + static_cast<std::ptrdiff_t>(y) * frame_->linesize[2];
      std::uint8_t* row = out + y * stride;
      for (int x = 0; x < width; ++x) {
        row[2 * x] = cb[x];
        row[2 * x + 1] = cr[x];
      }
    }
    conversion_->countConversion();
  }

  std::unique_ptr<AVFrame, FrameFreer> frame_;
  media::PixelFormat format_ = media::PixelFormat::nv12;
  media::YCbCrMatrix matrix_ = media::YCbCrMatrix::itu601;
  std::shared_ptr<media::PixelBuffer> pooled_;
  std::shared_ptr<FrameConversion> conversion_;
  mutable std::once_flag interleaved_;
  std::once_flag lumaCopied_;
  std::atomic<bool> ownLuma_{false};  // plane 0 is the pool buffer's copy
};

// A frame in any other form (a live screen's BGR0, a still's RGB, 4:2:2 or 4:4:4 video, a frame
// of another size in a sequence of mixed sizes), held by reference as it was captured or
// decoded and converted into its pool buffer's NV12 planes when either plane is first read. A
// frame that nobody renders costs nothing beyond its capture; a converted frame lets go of the
// captured pixels at once, so that the capture can reuse them.
class ConvertedFrameBuffer final : public media::PixelBuffer {
 public:
  // `frame` is referenced, not copied; `pooled` is the pool's buffer (NV12, the source's size)
  // that this buffer converts into and whose return to the pool it holds back.
  static std::shared_ptr<media::PixelBuffer> make(const AVFrame& frame,
                                                  std::shared_ptr<media::PixelBuffer> pooled,
                                                  std::shared_ptr<FrameConversion> conversion) {
    auto self = std::shared_ptr<ConvertedFrameBuffer>(new ConvertedFrameBuffer());
    self->frame_.reset(av_frame_alloc());
    if (!self->frame_ || av_frame_ref(self->frame_.get(), &frame) < 0) return nullptr;
    // RGB and grey become BT.601, as the phone's screen; Y'CbCr keeps its own matrix.
    self->matrix_ = isYCbCr(static_cast<AVPixelFormat>(frame.format)) ? matrixOf(frame.colorspace)
                                                                      : media::YCbCrMatrix::itu601;
    self->pooled_ = std::move(pooled);
    self->conversion_ = std::move(conversion);
    return self;
  }

  media::PixelFormat format() const override { return pooled_->format(); }
  int width() const override { return pooled_->width(); }
  int height() const override { return pooled_->height(); }
  int planeCount() const override { return pooled_->planeCount(); }
  int widthOfPlane(int plane) const override { return pooled_->widthOfPlane(plane); }
  int heightOfPlane(int plane) const override { return pooled_->heightOfPlane(plane); }
  std::size_t bytesPerRowOfPlane(int plane) const override {
    return pooled_->bytesPerRowOfPlane(plane);
  }
  std::uint8_t* baseAddressOfPlane(int plane) override {
    return const_cast<std::uint8_t*>(std::as_const(*this).baseAddressOfPlane(plane));
  }
  const std::uint8_t* baseAddressOfPlane(int plane) const override {
    if (plane < 0 || plane >= planeCount()) return nullptr;
    std::call_once(converted_, [this] {
      convertedWell_ = conversion_->convert(*frame_, matrix_, *pooled_);
      frame_.reset();
    });
    return convertedWell_ ? pooled_->baseAddressOfPlane(plane) : nullptr;
  }
  media::YCbCrMatrix yCbCrMatrix() const override { return matrix_; }

 private:
  ConvertedFrameBuffer() = default;

  mutable std::unique_ptr<AVFrame, FrameFreer> frame_;  // until converted
  media::YCbCrMatrix matrix_ = media::YCbCrMatrix::itu601;
  std::shared_ptr<media::PixelBuffer> pooled_;
  std::shared_ptr<FrameConversion> conversion_;
  mutable std::once_flag converted_;
  mutable bool convertedWell_ = false;
};

media::MediaTime presentationTime(std::int64_t pts, AVRational timeBase) {
  if (pts == AV_NOPTS_VALUE || timeBase.num <= 0 || timeBase.den <= 0) {
    return media::MediaTime::invalid();
  }
  if (timeBase.num == 1) return media::MediaTime::make(pts, timeBase.den);
  std::int64_t value =
      av_rescale_q_rnd(pts, timeBase, kMicroseconds, static_cast<AVRounding>(AV_ROUND_NEAR_INF));
  media::MediaTime time = media::MediaTime::make(value, kMicroseconds.den);
  if (av_compare_ts(value, kMicroseconds, pts, timeBase) != 0) {
    time.flags |= media::MediaTime::kHasBeenRounded;
  }
  return time;
}

class FfmpegScreenSource final : public ScreenSource {
 public:
  static std::variant<std::unique_ptr<ScreenSource>, std::string> open(
      const std::string& source, const ScreenSourceOptions& options) {
    initialiseLibrariesOnce();
    auto located = locate(source, options);
    if (auto* reason = std::get_if<std::string>(&located)) return *reason;
    Locator& locator = std::get<Locator>(located);

    auto self = std::unique_ptr<FfmpegScreenSource>(new FfmpegScreenSource());
    self->live_ = locator.live || options.live;

    AVFormatContext* format = avformat_alloc_context();
    if (format == nullptr) return std::string("out of memory");
    format->interrupt_callback.callback = &FfmpegScreenSource::interrupted;
    format->interrupt_callback.opaque = self.get();
    AVDictionary* formatOptions = locator.options.release();
    int status = avformat_open_input(&format, locator.url.c_str(), locator.format, &formatOptions);
    av_dict_free(&formatOptions);
    if (status < 0) return describe(status);  // avformat_open_input freed the context
    self->format_.reset(format);

    // Probing decodes a few frames; with one thread, as the decoder below, it stays small.
    std::vector<AVDictionary*> probeOptions(format->nb_streams, nullptr);
    for (auto& options : probeOptions) av_dict_set(&options, "threads", "1", 0);
    status = avformat_find_stream_info(format, probeOptions.data());
    for (auto& options : probeOptions) av_dict_free(&options);
    if (status < 0) return describe(status);

    const AVCodec* decoder = nullptr;
    self->videoStream_ = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, &decoder, 0);
    if (self->videoStream_ == AVERROR_STREAM_NOT_FOUND) return std::string("no video stream");
    if (self->videoStream_ < 0 || decoder == nullptr) {
      return std::string("no decoder for the video stream");
    }
    AVStream* video = format->streams[self->videoStream_];
    self->videoTimeBase_ = video->time_base;

    self->decoder_.reset(avcodec_alloc_context3(decoder));
    if (!self->decoder_) return std::string("out of memory");
    status = avcodec_parameters_to_context(self->decoder_.get(), video->codecpar);
    // One decoding thread: frame threading keeps a frame set per thread, which costs more
    // memory than a phone-sized screen at a few frames a second needs.
    self->decoder_->thread_count = 1;
    if (status >= 0) status = avcodec_open2(self->decoder_.get(), decoder, nullptr);
    if (status < 0) return "cannot decode the video stream: " + describe(status);

    self->width_ = video->codecpar->width;
    self->height_ = video->codecpar->height;
    if (self->width_ <= 0 || self->height_ <= 0) return std::string("the video has no frame size");

    int audio = av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, self->videoStream_, nullptr, 0);
    if (audio >= 0) {
      self->audioStream_ = audio;
      self->audioTimeBase_ = format->streams[audio]->time_base;
    }
    for (unsigned i = 0; i < format->nb_streams; ++i) {
      if (static_cast<int>(i) != self->videoStream_ && static_cast<int>(i) != self->audioStream_) {
        format->streams[i]->discard = AVDISCARD_ALL;
      }
    }

    self->pixelFormat_ =
        nv12For(static_cast<AVPixelFormat>(video->codecpar->format), video->codecpar->color_range);
    self->pool_ = media::PixelBufferPool::make(self->width_, self->height_, self->pixelFormat_,
                                               std::max<std::size_t>(options.poolCapacity, 1));
    self->conversion_ =
        std::make_shared<FrameConversion>(self->width_, self->height_, self->pixelFormat_);
    self->frame_.reset(av_frame_alloc());
    self->packet_.reset(av_packet_alloc());
    if (!self->pool_ || !self->frame_ || !self->packet_) return std::string("out of memory");
    return std::unique_ptr<ScreenSource>(std::move(self));
  }

  std::optional<ScreenSample> next() override {
    while (!stopRequested()) {
      int received = avcodec_receive_frame(decoder_.get(), frame_.get());
      if (received == 0) {
        auto sample = deliver(*frame_);
        av_frame_unref(frame_.get());
        if (sample) return sample;
        continue;
      }
      if (received == AVERROR_EOF) return std::nullopt;
      // EAGAIN: the decoder wants more input. Any other error concerns one damaged frame.
      if (flushed_) return std::nullopt;

      int read = av_read_frame(format_.get(), packet_.get());
      if (read == AVERROR_EOF || read == AVERROR_EXIT ||
          (read < 0 && ++consecutiveReadErrors_ > kMaxConsecutiveReadErrors)) {
        avcodec_send_packet(decoder_.get(), nullptr);  // drain the frames still inside
        flushed_ = true;
        continue;
      }
      if (read < 0) continue;  // a damaged stretch of the file: read on
      consecutiveReadErrors_ = 0;

      std::unique_ptr<AVPacket, void (*)(AVPacket*)> unref(packet_.get(), av_packet_unref);
      if (packet_->stream_index == videoStream_) {
        // A packet the decoder refuses is corrupt and skipped; the next one may be sound.
        avcodec_send_packet(decoder_.get(), packet_.get());
      } else if (packet_->stream_index == audioStream_) {
        return ScreenSample{std::make_shared<media::SampleBuffer>(
                                presentationTime(packet_->pts, audioTimeBase_), nullptr),
                            media::SampleBufferType::audioApp};
      }
    }
    return std::nullopt;
  }

  bool isLive() const override { return live_; }
  bool hasAudio() const override { return audioStream_ >= 0; }
  int width() const override { return width_; }
  int height() const override { return height_; }
  const media::PixelBufferPool& pool() const override { return *pool_; }
  std::size_t droppedFrames() const override { return droppedFrames_; }
  std::size_t convertedFrames() const override { return conversion_->convertedFrames(); }

 private:
  FfmpegScreenSource() = default;

  static int interrupted(void* opaque) {
    return static_cast<FfmpegScreenSource*>(opaque)->stopRequested() ? 1 : 0;
  }

  std::shared_ptr<media::PixelBuffer> acquireBuffer() {
    if (live_) {
      auto buffer = pool_->createPixelBuffer(std::chrono::milliseconds(0));
      if (!buffer) ++droppedFrames_;
      return buffer;
    }
    while (!stopRequested()) {
      if (auto buffer = pool_->createPixelBuffer(kPoolWaitSlice)) return buffer;
    }
    return nullptr;
  }

  // The frame as a video sample that holds one of the pool's buffers; none when it is damaged,
  // or when a live source drops it. Its pixels are made NV12 only when they are read.
  std::optional<ScreenSample> deliver(const AVFrame& frame) {
    if (frame.width <= 0 || frame.height <= 0 || (frame.flags & AV_FRAME_FLAG_CORRUPT)) {
      return std::nullopt;
    }
    auto pooled = acquireBuffer();
    if (!pooled) return std::nullopt;
    std::shared_ptr<media::PixelBuffer> buffer;
    const auto pixelFormat = static_cast<AVPixelFormat>(frame.format);
    if (frame.width == width_ && frame.height == height_ &&
        (pixelFormat == AV_PIX_FMT_YUV420P || pixelFormat == AV_PIX_FMT_YUVJ420P) &&
        nv12For(pixelFormat, frame.color_range) == pixelFormat_ && frame.linesize[0] > 0 &&
        frame.linesize[1] > 0 && frame.linesize[2] > 0) {
      // The decoder's own layout but for the chroma's interleaving (rows top down).
      buffer = DecodedFrameBuffer::make(frame, pixelFormat_, std::move(pooled), conversion_);
    } else {
      buffer = ConvertedFrameBuffer::make(frame, std::move(pooled), conversion_);
    }
    if (!buffer) return std::nullopt;
    return ScreenSample{
        std::make_shared<media::SampleBuffer>(
            presentationTime(frame.best_effort_timestamp, videoTimeBase_), std::move(buffer)),
        media::SampleBufferType::video};
  }

  std::unique_ptr<AVFormatContext, FormatContextCloser> format_;
  std::unique_ptr<AVCodecContext, CodecContextFreer> decoder_;
  std::unique_ptr<AVFrame, FrameFreer> frame_;
  std::unique_ptr<AVPacket, PacketFreer> packet_;
  std::shared_ptr<media::PixelBufferPool> pool_;
  std::shared_ptr<FrameConversion> conversion_;
  int videoStream_ = -1;
  int audioStream_ = -1;
  AVRational videoTimeBase_{0, 1};
  AVRational audioTimeBase_{0, 1};
  int width_ = 0;
  int height_ = 0;
  media::PixelFormat pixelFormat_ = media::PixelFormat::nv12;  // of every delivered frame
  bool live_ = false;
  bool flushed_ = false;
  int consecutiveReadErrors_ = 0;
  std::size_t droppedFrames_ = 0;
};

}  // namespace

std::variant<std::unique_ptr<ScreenSource>, std::string> ScreenSource::open(
    const std::string& source, const ScreenSourceOptions& options) {
  return FfmpegScreenSource::open(source, options);
}

}  // namespace ravo::replaykit
