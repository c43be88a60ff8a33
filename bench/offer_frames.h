// Full 1170x2532 offer frames for the benchmarks, as raw 8-bit pixels with four channels: one
// drawn by ImageMagick, and one decoded from the sample recording.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace bench {

inline constexpr int kFrameWidth = 1170;
inline constexpr int kFrameHeight = 2532;

// The pixels that `command` wrote to `raw`, when it succeeded and wrote a whole frame.
inline std::optional<std::vector<std::uint8_t>> runAndRead(const std::string& command,
                                                           const std::filesystem::path& raw) {
  if (std::system(command.c_str()) != 0) return std::nullopt;
  std::ifstream in(raw, std::ios::binary);
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
  if (bytes.size() != std::size_t{4} * kFrameWidth * kFrameHeight) return std::nullopt;
  return bytes;
}

// An offer screen of the first delivery app, its text in the lower half, in `channels` order
// ("rgba" or "bgra"); drawn in `dir`.
inline std::optional<std::vector<std::uint8_t>> drawnOfferFrame(const std::filesystem::path& dir,
                                                                std::string_view channels) {
  const auto raw = dir / "offer.raw";
  const std::string command =
      "convert -size 1170x2532 xc:white -font /usr/share/fonts/opentype/ipafont-gothic/ipag.ttf "
      "-fill '#1f2937' -draw 'rectangle 0,0 1170,1265' -fill white -pointsize 84 "
      "-annotate +60+260 'RocketNow' -fill black -pointsize 56 "
      "-annotate +60+1426 'この配達を希望する' -annotate +60+1538 '配達料 ¥1,280' "
      "-annotate +60+1650 '3.2km 約18分' -annotate +60+1762 '〒150-0001 東京都渋谷区神宮前1-2-3' "
      "-depth 8 '" +
      std::string(channels) + ":" + raw.string() + "'";
  return runAndRead(command, raw);
}

// The sample recording's frame at `seconds`, as RGBA; decoded in `dir`.
inline std::optional<std::vector<std::uint8_t>> recordedFrame(const std::filesystem::path& dir,
                                                              double seconds) {
  const auto raw = dir / "frame.raw";
  const std::string command = "ffmpeg -loglevel error -y -ss " + std::to_string(seconds) +
                              " -i '" RAVO_SOURCE_DIR
                              "/examples/recordings/offers.mp4' -frames:v 1 -f rawvideo "
                              "-pix_fmt rgba '" +
                              raw.string() + "'";
  return runAndRead(command, raw);
}

}  // namespace bench
