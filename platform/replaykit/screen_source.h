// What a broadcast shows: a screen recording, an image sequence or a live X11 screen, decoded
// through FFmpeg into sample buffers with the source's own presentation times. Video frames come
// as NV12 pixel buffers (the phone's broadcast format) at the source's size, each holding one of
// a small fixed pool's buffers; an audio stream, when there is one, comes as sample buffers
// without pixels.
//
// A frame is handed over in the form it was decoded or captured in, and made NV12 only when its
// pixels are first read (rendering), so that frames the gate drops cost nothing beyond decoding
// or capture: a decoded 4:2:0 frame's NV12 buffer reads its luma from the decoder's frame and
// interleaves the chroma into the pool buffer then; any other frame (a live screen, stills) is
// converted into the pool buffer then. A video-range file gives video-range NV12; stills and a
// live screen give full-range NV12. Each buffer carries the matrix its source declares (BT.601
// when it declares none, and for RGB sources).
//
// Memory stays bounded by the pool: when every buffer is held by queued work, a replay waits for
// one to come back (no frame is lost) and a live screen drops the frame before delivering it. A
// held frame keeps its decoded or captured pixels until it is converted.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "platform/media/pixel_buffer.h"
#include "platform/media/sample_buffer.h"

namespace ravo::replaykit {

struct ScreenSourceOptions {
  // Frames per second of an image sequence; a live screen's capture rate when set.
  std::optional<double> frameRate;
  // Pixel buffers in the pool, at the source's size: one for the frame that queued work holds,
  // one for the frame being delivered.
  std::size_t poolCapacity = 2;
  // Treats any source as a live screen (drop rather than wait), as a live capture behaves.
  bool live = false;
};

// One sample of the source, in delivery order.
struct ScreenSample {
  std::shared_ptr<media::SampleBuffer> buffer;
  media::SampleBufferType type = media::SampleBufferType::video;
};

class ScreenSource {
 public:
  // Opens the source the text names:
  //   "x11:" or "x11:DISPLAY"    the live X11 screen (DISPLAY defaults to $DISPLAY);
  //   a directory                 its *.png / *.jpg / *.jpeg / *.bmp files in name order;
  //   a path with '%' (frames/%04d.png) or with '*', '?' or '[': an image sequence;
  //   any other path              a video file.
  // Fails with a readable reason when the source cannot be opened, holds no video stream or
  // has a frame size of zero.
  static std::variant<std::unique_ptr<ScreenSource>, std::string> open(
      const std::string& source, const ScreenSourceOptions& options = {});

  virtual ~ScreenSource() = default;

  // The next sample, or none at the end of the source (or after requestStop()). Corrupt
  // packets and zero-sized frames are skipped. A replay blocks here while every pool buffer is
  // held elsewhere; a live screen drops frames meanwhile. Call from one thread.
  virtual std::optional<ScreenSample> next() = 0;

  // Makes a waiting or later next() return none; callable from any thread.
  void requestStop() { stopRequested_.store(true); }
  bool stopRequested() const { return stopRequested_.load(); }

  virtual bool isLive() const = 0;
  virtual bool hasAudio() const = 0;
  virtual int width() const = 0;
  virtual int height() const = 0;
  virtual const media::PixelBufferPool& pool() const = 0;
  // Video frames a live source dropped because no pool buffer was free.
  virtual std::size_t droppedFrames() const = 0;
  // Video frames whose pixels have been made NV12 so far: each one when it was first read.
  virtual std::size_t convertedFrames() const = 0;

 private:
  std::atomic<bool> stopRequested_{false};
};

}  // namespace ravo::replaykit
