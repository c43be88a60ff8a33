#include "platform/media/render_context.h"

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <mutex>
#include <vector>

#include "platform/media/mapped_bytes.h"
#include "platform/media/pixel_rect.h"

namespace ravo::media {
namespace {

// Rows of rendered bitmaps start on a 64-byte boundary, which lets the converter use its
// vector paths.
constexpr std::size_t kRowAlignment = 64;

struct BitmapStorage {
  std::shared_ptr<std::uint8_t> bytes;
  std::size_t bytesPerRow = 0;
  int height = 0;
};

// Pages for `height` aligned rows that nobody else holds: the previous bitmap's when it is gone
// and of the same size (its pages already mapped in; a fresh mapping costs a page fault for
// every page written), else a fresh mapping, in which rows that are never rendered cost no
// memory. The context keeps the latest storage for the next frame.
BitmapStorage storageFor(BitmapStorage& kept, int width, int height) {
  std::size_t rowBytes = static_cast<std::size_t>(width) * BitmapImage::kBytesPerPixel;
  std::size_t bytesPerRow = (rowBytes + kRowAlignment - 1) / kRowAlignment * kRowAlignment;
  // The bytes per row of a kept storage tell its size together with its height.
  if (kept.bytes && kept.bytes.use_count() == 1 && kept.bytesPerRow == bytesPerRow &&
      kept.height == height) {
    return kept;
  }
  kept = {mapBytes(bytesPerRow * static_cast<std::size_t>(height)), bytesPerRow, height};
  return kept;
}

// BGRA to RGBA, row by row when the rows are read (as NV12 is).
std::shared_ptr<BitmapImage> renderBGRA(BitmapStorage& kept,
                                        const std::shared_ptr<const PixelBuffer>& buffer,
                                        const PixelRect& area) {
  if (buffer->baseAddressOfPlane(0) == nullptr) return nullptr;
  auto storage = storageFor(kept, area.width, area.height);
  if (!storage.bytes) return nullptr;
  std::uint8_t* out = storage.bytes.get();
  const std::size_t outStride = storage.bytesPerRow;
  return BitmapImage::rendered(storage.bytes, out, area.width, area.height, outStride,
                               [source = buffer, area, out, outStride](int top, int bottom) {
                                 const std::uint8_t* base = source->baseAddressOfPlane(0);
                                 const std::size_t stride = source->bytesPerRowOfPlane(0);
                                 for (int y = top; y < bottom; ++y) {
                                   const std::uint8_t* in =
                                       base + (area.y + y) * stride + area.x * std::size_t(4);
                                   std::uint8_t* row = out + y * outStride;
                                   for (int x = 0; x < area.width; ++x, in += 4, row += 4) {
                                     row[0] = in[2];
                                     row[1] = in[1];
                                     row[2] = in[0];
                                     row[3] = in[3];
                                   }
                                 }
                               });
}

}  // namespace

// The scalers set up for the sizes of rows lately converted (a whole frame, its lower half...),
// each for one range and matrix; a broadcast's frames all share them. Locked, as rows are
// rendered on the thread that reads them.
struct RenderContext::Converter {
  // What a scaler converts: rows of one size, in one range, by one matrix.
  struct Input {
    int width = 0;
    int height = 0;
    bool fullRange = false;
    YCbCrMatrix matrix = YCbCrMatrix::itu601;
    bool operator==(const Input&) const = default;
  };
  struct Scaler {
    SwsContext* context = nullptr;
    Input input;
  };
  static constexpr std::size_t kScalersKept = 4;

  std::mutex mutex;
  std::vector<Scaler> scalers;  // the latest used last
  BitmapStorage kept;           // the latest bitmap's pages (used by createBitmapImage only)

  ~Converter() {
    for (auto& scaler : scalers) sws_freeContext(scaler.context);
  }

  // YUV 4:2:0 in three planes to RGBA: for an even number of rows the scaler takes its
  // unscaled path, in which every pair of rows depends on its own samples alone.
  SwsContext* forInput(const Input& input) {
    for (auto it = scalers.begin(); it != scalers.end(); ++it) {
      if (it->input == input) {
        std::rotate(it, it + 1, scalers.end());
        return scalers.back().context;
      }
    }
    SwsContext* context =
        sws_getContext(input.width, input.height, AV_PIX_FMT_YUV420P, input.width, input.height,
                       AV_PIX_FMT_RGBA, SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (context == nullptr) return nullptr;
    // The buffer's own matrix and range (an RGB destination has no range of its own).
    const int* coefficients = swscaleCoefficients(input.matrix);
    sws_setColorspaceDetails(context, coefficients, input.fullRange ? 1 : 0, coefficients, 0, 0,
                             1 << 16, 1 << 16);
    if (scalers.size() == kScalersKept) {
      sws_freeContext(scalers.front().context);
      scalers.erase(scalers.begin());
    }
    scalers.push_back({context, input});
    return context;
  }
};

namespace {

// Converts rows [top, bottom) of the NV12 `buffer`'s region at (x0, y0) (both even) into the
// rows of `out` from `top` on; false when the scaler cannot be set up.
bool convertNV12Rows(RenderContext::Converter& converter, const PixelBuffer& buffer, int x0, int y0,
                     int width, int top, int bottom, std::uint8_t* out, std::size_t outStride) {
  const int rows = bottom - top;
  const int chromaWidth = (width + 1) / 2;
  const int chromaRows = (rows + 1) / 2;
  // The scaler's unscaled path reads Cb and Cr from planes of their own.
  std::vector<std::uint8_t> cb(static_cast<std::size_t>(chromaWidth) * chromaRows);
  std::vector<std::uint8_t> cr(cb.size());
  const std::uint8_t* chroma = buffer.baseAddressOfPlane(1);
  const std::size_t chromaStride = buffer.bytesPerRowOfPlane(1);
  for (int y = 0; y < chromaRows; ++y) {
    const std::uint8_t* in = chroma + ((y0 + top) / 2 + y) * chromaStride + x0;
    std::uint8_t* u = cb.data() + static_cast<std::size_t>(y) * chromaWidth;
    std::uint8_t* v = cr.data() + static_cast<std::size_t>(y) * chromaWidth;
    for (int x = 0; x < chromaWidth; ++x) {
      u[x] = in[2 * x];
      v[x] = in[2 * x + 1];
    }
  }
  std::lock_guard lock(converter.mutex);
  SwsContext* context =
      converter.forInput({width, rows, buffer.format() == PixelFormat::nv12, buffer.yCbCrMatrix()});
  if (context == nullptr) return false;
  const std::uint8_t* source[4] = {
      buffer.baseAddressOfPlane(0) + (y0 + top) * buffer.bytesPerRowOfPlane(0) + x0, cb.data(),
      cr.data(), nullptr};
  int sourceStrides[4] = {static_cast<int>(buffer.bytesPerRowOfPlane(0)), chromaWidth, chromaWidth,
                          0};
  std::uint8_t* destination[4] = {out + top * outStride, nullptr, nullptr, nullptr};
  int destinationStrides[4] = {static_cast<int>(outStride), 0, 0, 0};
  return sws_scale(context, source, sourceStrides, 0, rows, destination, destinationStrides) ==
         rows;
}

}  // namespace

RenderContext::RenderContext() : converter_(std::make_shared<Converter>()) {}
RenderContext::~RenderContext() = default;

std::shared_ptr<BitmapImage> RenderContext::createBitmapImage(const Image& image,
                                                              const foundation::Rect& fromRect) {
  const auto& buffer = image.pixelBuffer();
  if (!buffer || buffer->width() <= 0 || buffer->height() <= 0) return nullptr;
  auto area = integralIntersection(fromRect, buffer->width(), buffer->height());
  if (!area) return nullptr;

  switch (buffer->format()) {
    case PixelFormat::bgra32:
      return renderBGRA(converter_->kept, buffer, *area);
    case PixelFormat::nv12:
    case PixelFormat::nv12VideoRange: {
      if (buffer->planeCount() != 2) return nullptr;
      if (buffer->baseAddressOfPlane(0) == nullptr || buffer->baseAddressOfPlane(1) == nullptr) {
        return nullptr;
      }
      // Chroma samples cover 2x2 pixels, so convert from the even pixel at or before the
      // rectangle's origin and hand back a view that starts at the origin itself.
      const int x0 = area->x & ~1;
      const int y0 = area->y & ~1;
      const int width = area->x + area->width - x0;
      const int height = area->y + area->height - y0;
      auto storage = storageFor(converter_->kept, width, height);
      if (!storage.bytes) return nullptr;
      std::shared_ptr<BitmapImage> bitmap;
      if (height % 2 == 0) {
        // Each pair of rows stands alone: convert the rows when they are read.
        std::uint8_t* out = storage.bytes.get();
        const std::size_t stride = storage.bytesPerRow;
        // The scaler is known to set up for this size before any row is promised.
        {
          std::lock_guard lock(converter_->mutex);
          if (converter_->forInput({width, height, buffer->format() == PixelFormat::nv12,
                                    buffer->yCbCrMatrix()}) == nullptr) {
            return nullptr;
          }
        }
        bitmap = BitmapImage::rendered(storage.bytes, out, width, height, stride,
                                       [converter = converter_, source = buffer, x0, y0, width, out,
                                        stride](int top, int bottom) {
                                         convertNV12Rows(*converter, *source, x0, y0, width, top,
                                                         bottom, out, stride);
                                       });
      } else {
        // With an odd height the scaler filters chroma across rows: convert it all at once.
        if (!convertNV12Rows(*converter_, *buffer, x0, y0, width, 0, height, storage.bytes.get(),
                             storage.bytesPerRow)) {
          return nullptr;
        }
        bitmap = std::make_shared<BitmapImage>(storage.bytes, storage.bytes.get(), width, height,
                                               storage.bytesPerRow);
      }
      if (!bitmap || (x0 == area->x && y0 == area->y)) return bitmap;
      return bitmap->cropping(
          foundation::Rect::make(area->x - x0, area->y - y0, area->width, area->height));
    }
  }
  return nullptr;  // a format this context does not know
}

}  // namespace ravo::media
