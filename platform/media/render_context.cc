#include "platform/media/render_context.h"

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include "platform/media/pixel_rect.h"

namespace ravo::media {
namespace {

// Rows of rendered bitmaps start on a 64-byte boundary, which lets the converter use its
// vector paths.
constexpr std::size_t kRowAlignment = 64;

std::shared_ptr<BitmapImage> makeAlignedBitmap(int width, int height) {
  std::size_t rowBytes = static_cast<std::size_t>(width) * BitmapImage::kBytesPerPixel;
  std::size_t bytesPerRow = (rowBytes + kRowAlignment - 1) / kRowAlignment * kRowAlignment;
  auto storage = std::make_shared<std::vector<std::uint8_t>>(bytesPerRow * height + kRowAlignment);
  auto address = reinterpret_cast<std::uintptr_t>(storage->data());
  std::size_t skew = (kRowAlignment - address % kRowAlignment) % kRowAlignment;
  return std::make_shared<BitmapImage>(storage, storage->data() + skew, width, height, bytesPerRow);
}

std::shared_ptr<BitmapImage> renderBGRA(const PixelBuffer& buffer, const PixelRect& area) {
  const std::uint8_t* base = buffer.baseAddressOfPlane(0);
  if (base == nullptr) return nullptr;
  std::size_t stride = buffer.bytesPerRowOfPlane(0);
  auto bitmap = makeAlignedBitmap(area.width, area.height);
  for (int y = 0; y < area.height; ++y) {
    const std::uint8_t* in = base + (area.y + y) * stride + area.x * std::size_t(4);
    std::uint8_t* out = bitmap->mutableData() + y * bitmap->bytesPerRow();
    for (int x = 0; x < area.width; ++x, in += 4, out += 4) {
      out[0] = in[2];
      out[1] = in[1];
      out[2] = in[0];
      out[3] = in[3];
    }
  }
  return bitmap;
}

}  // namespace

// The scaler set up for one source size; frames of one broadcast all share it.
struct RenderContext::Converter {
  SwsContext* context = nullptr;
  int width = 0;
  int height = 0;

  ~Converter() { sws_freeContext(context); }

  SwsContext* forSize(int w, int h) {
    if (context != nullptr && w == width && h == height) return context;
    sws_freeContext(context);
    context = sws_getContext(w, h, AV_PIX_FMT_NV12, w, h, AV_PIX_FMT_RGBA, SWS_BILINEAR, nullptr,
                             nullptr, nullptr);
    width = w;
    height = h;
    if (context != nullptr) {
      // Screen frames are BT.601 with the full range of Y.
      const int* bt601 = sws_getCoefficients(SWS_CS_ITU601);
      sws_setColorspaceDetails(context, bt601, /*srcRange=*/1, bt601, /*dstRange=*/1, 0, 1 << 16,
                               1 << 16);
    }
    return context;
  }
};

RenderContext::RenderContext() : converter_(std::make_unique<Converter>()) {}
RenderContext::~RenderContext() = default;

std::shared_ptr<BitmapImage> RenderContext::createBitmapImage(const Image& image,
                                                              const foundation::Rect& fromRect) {
  const auto& buffer = image.pixelBuffer();
  if (!buffer || buffer->width() <= 0 || buffer->height() <= 0) return nullptr;
  auto area = integralIntersection(fromRect, buffer->width(), buffer->height());
  if (!area) return nullptr;

  switch (buffer->format()) {
    case PixelFormat::bgra32:
      return renderBGRA(*buffer, *area);
    case PixelFormat::nv12: {
      if (buffer->planeCount() != 2) return nullptr;
      // Chroma samples cover 2x2 pixels, so convert from the even pixel at or before the
      // rectangle's origin and hand back a view that starts at the origin itself.
      int x0 = area->x & ~1;
      int y0 = area->y & ~1;
      int width = area->x + area->width - x0;
      int height = area->y + area->height - y0;
      const std::uint8_t* luma = buffer->baseAddressOfPlane(0);
      const std::uint8_t* chroma = buffer->baseAddressOfPlane(1);
      if (luma == nullptr || chroma == nullptr) return nullptr;
      SwsContext* context = converter_->forSize(width, height);
      if (context == nullptr) return nullptr;
      const std::uint8_t* source[4] = {luma + y0 * buffer->bytesPerRowOfPlane(0) + x0,
                                       chroma + (y0 / 2) * buffer->bytesPerRowOfPlane(1) + x0,
                                       nullptr, nullptr};
      int sourceStrides[4] = {static_cast<int>(buffer->bytesPerRowOfPlane(0)),
                              static_cast<int>(buffer->bytesPerRowOfPlane(1)), 0, 0};
      auto bitmap = makeAlignedBitmap(width, height);
      std::uint8_t* destination[4] = {bitmap->mutableData(), nullptr, nullptr, nullptr};
      int destinationStrides[4] = {static_cast<int>(bitmap->bytesPerRow()), 0, 0, 0};
      if (sws_scale(context, source, sourceStrides, 0, height, destination, destinationStrides) !=
          height) {
        return nullptr;
      }
      if (x0 == area->x && y0 == area->y) return bitmap;
      return bitmap->cropping(
          foundation::Rect::make(area->x - x0, area->y - y0, area->width, area->height));
    }
  }
  return nullptr;  // a format this context does not know
}

}  // namespace ravo::media
