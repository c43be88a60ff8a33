#include "platform/replaykit/screen_source.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "platform/foundation/testing/temporary_device.h"
#include "platform/media/image.h"
#include "platform/media/render_context.h"

extern char** environ;

namespace ravo::replaykit {
namespace {

namespace fs = std::filesystem;

const fs::path kRecording = fs::path(RAVO_SOURCE_DIR) / "examples/recordings/offers.mp4";
const fs::path kRecordingTexts = fs::path(RAVO_SOURCE_DIR) / "examples/recordings/offers.txt";

// Runs the ffmpeg command to make a fixture; the test fails when it cannot.
void ffmpeg(const std::string& arguments) {
  std::string command = "ffmpeg -nostdin -loglevel error -y " + arguments;
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

std::unique_ptr<ScreenSource> openOrFail(const std::string& source,
                                         const ScreenSourceOptions& options = {}) {
  auto opened = ScreenSource::open(source, options);
  if (auto* reason = std::get_if<std::string>(&opened)) {
    ADD_FAILURE() << source << ": " << *reason;
    return nullptr;
  }
  return std::move(std::get<0>(opened));
}

// Every remaining sample, each keeping its time and type but giving its pixels back to the pool
// (a replay would otherwise wait for them).
std::vector<ScreenSample> readAll(ScreenSource& source) {
  std::vector<ScreenSample> samples;
  while (auto sample = source.next()) {
    sample->buffer =
        std::make_shared<media::SampleBuffer>(sample->buffer->presentationTimeStamp(), nullptr);
    samples.push_back(std::move(*sample));
  }
  return samples;
}

std::vector<double> videoTimes(const std::vector<ScreenSample>& samples) {
  std::vector<double> times;
  for (const auto& sample : samples) {
    if (sample.type == media::SampleBufferType::video) {
      times.push_back(sample.buffer->presentationTimeStamp().seconds());
    }
  }
  return times;
}

int screensInTexts() {
  std::ifstream texts(kRecordingTexts);
  int screens = 0;
  for (std::string line; std::getline(texts, line);) screens += line.rfind("## ", 0) == 0;
  return screens;
}

// The frame as the extension renders it: RGBA, its whole extent.
std::shared_ptr<media::BitmapImage> rendered(const std::shared_ptr<media::PixelBuffer>& buffer) {
  static media::RenderContext context;
  media::Image image(buffer);
  return context.createBitmapImage(image, image.extent());
}

// The bytes of a file.
std::vector<char> contents(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::vector<char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// R, G, B, A of one pixel.
std::array<int, 4> pixel(const media::BitmapImage& bitmap, int x, int y) {
  const std::uint8_t* p = bitmap.row(y) + x * 4;
  return {p[0], p[1], p[2], p[3]};
}

TEST(ScreenSourceTest, ReplaysTheSampleRecordingFrameByFrame) {
  auto source = openOrFail(kRecording.string());
  ASSERT_TRUE(source);
  EXPECT_FALSE(source->isLive());
  EXPECT_FALSE(source->hasAudio());
  EXPECT_EQ(source->width(), 1170);
  EXPECT_EQ(source->height(), 2532);

  std::vector<ScreenSample> samples;
  while (auto sample = source->next()) {
    ASSERT_EQ(sample->type, media::SampleBufferType::video);
    const auto& image = sample->buffer->imageBuffer();
    ASSERT_TRUE(image);
    // The phone's broadcast format, in the video range that the file was encoded with.
    ASSERT_EQ(image->format(), media::PixelFormat::nv12VideoRange);
    ASSERT_EQ(image->planeCount(), 2);
    ASSERT_EQ(image->width(), 1170);
    ASSERT_EQ(image->height(), 2532);
    ASSERT_GE(image->bytesPerRowOfPlane(0), 1170u);
    ASSERT_EQ(image->widthOfPlane(1), 585);
    ASSERT_EQ(image->heightOfPlane(1), 1266);
    ASSERT_GE(image->bytesPerRowOfPlane(1), 1170u);
    if (samples.empty()) {
      // The upper half is the dark title band (#1f2937), the lower half white.
      auto bitmap = rendered(image);
      ASSERT_TRUE(bitmap);
      auto band = pixel(*bitmap, 1100, 1000);
      EXPECT_NEAR(band[0], 0x1f, 12);
      EXPECT_NEAR(band[1], 0x29, 12);
      EXPECT_NEAR(band[2], 0x37, 12);
      EXPECT_EQ(band[3], 255);
      auto paper = pixel(*bitmap, 1100, 2400);
      EXPECT_GT(paper[0], 240);
      EXPECT_GT(paper[2], 240);
    }
    samples.push_back(
        {std::make_shared<media::SampleBuffer>(sample->buffer->presentationTimeStamp(), nullptr),
         sample->type});
  }

  // Each screen lasts 3 s at 2 frames a second.
  ASSERT_EQ(samples.size(), static_cast<std::size_t>(screensInTexts() * 3 * 2));
  auto times = videoTimes(samples);
  EXPECT_NEAR(times.front(), 0.0, 1e-9);
  for (std::size_t i = 1; i < times.size(); ++i) {
    ASSERT_TRUE(std::isfinite(times[i]));
    EXPECT_NEAR(times[i] - times[i - 1], 0.5, 1e-3) << "frame " << i;
  }
  EXPECT_EQ(source->pool().buffersInUse(), 0u);
  EXPECT_FALSE(source->next()) << "the source stays ended";
}

// The rendered lower half of a recorded frame is, pixel for pixel, what converting the decoder's
// frame to RGBA at once gives (ffmpeg's own conversion): handing the frame over as NV12 and
// rendering only the half that is read changes nothing that recognition sees.
TEST(ScreenSourceTest, RenderedLowerHalvesAreTheDecodedFramesPixelForPixel) {
  testing::TemporaryDirectory dir{"screen-source"};
  const auto raw = dir.path() / "frames.rgba";
  // Every sixth frame (one for each screen), converted by ffmpeg.
  ffmpeg("-i '" + kRecording.string() +
         "' -vf \"select=not(mod(n\\,6))\" -vsync 0 -f rawvideo -pix_fmt rgba '" + raw.string() +
         "'");
  std::ifstream reference(raw, std::ios::binary);
  const std::size_t frameBytes = std::size_t{1170} * 2532 * 4;

  auto source = openOrFail(kRecording.string());
  ASSERT_TRUE(source);
  media::RenderContext context;
  int compared = 0;
  for (int n = 0; auto sample = source->next(); ++n) {
    if (n % 6 != 0) continue;
    std::vector<char> expected(frameBytes);
    ASSERT_TRUE(reference.read(expected.data(), expected.size())) << "frame " << n;
    // As the extension does: the whole extent, then its lower half.
    media::Image image(sample->buffer->imageBuffer());
    auto whole = context.createBitmapImage(image, image.extent());
    ASSERT_TRUE(whole);
    auto lower = whole->cropping(foundation::Rect::make(0, 1266, 1170, 1266));
    ASSERT_TRUE(lower);
    for (int y = 0; y < lower->height(); ++y) {
      const char* want = expected.data() + std::size_t(1266 + y) * 1170 * 4;
      ASSERT_EQ(std::memcmp(lower->row(y), want, 1170 * 4), 0) << "frame " << n << " row " << y;
    }
    ++compared;
  }
  EXPECT_EQ(compared, screensInTexts());
}

// One still of four patches (a button green, an alert red, a link blue, a grey), encoded as
// screens are recorded: RGB, untagged video, BT.709 in video and in full range, 4:4:4, MJPEG
// and BT.2020. Each encoding reads back as the still's own colours, and so all read alike: the
// matrix and range are the ones the stream declares, BT.601 when it declares none (as ffmpeg
// reads such a stream at any size). A 4:2:0 stream renders pixel for pixel as ffmpeg's own
// conversion to RGBA, which reads the same tags.
TEST(ScreenSourceTest, ColoursAreReadByTheMatrixAndRangeTheStreamDeclares) {
  testing::TemporaryDirectory dir{"screen-source"};
  const std::array<std::array<int, 3>, 4> patches = {
      {{0x00, 0xa8, 0x62}, {0xe5, 0x39, 0x35}, {0x1e, 0x88, 0xe5}, {0x6b, 0x72, 0x80}}};
  const auto still = (dir.path() / "still.png").string();
  std::string inputs;
  for (const auto& rgb : patches) {
    char colour[7];
    std::snprintf(colour, sizeof colour, "%02x%02x%02x", rgb[0], rgb[1], rgb[2]);
    inputs += std::string("-f lavfi -i color=c=0x") + colour + ":s=64x128 ";
  }
  ffmpeg(inputs + "-filter_complex hstack=inputs=4 -frames:v 1 '" + still + "'");

  struct Case {
    const char* name;
    const char* encoding;  // ffmpeg's output options; none for the still itself
    bool ffmpegRendersAlike;
  } cases[] = {
      {"still.png", nullptr, false},
      {"untagged.mp4", "-vf format=yuv420p -c:v libx264", true},
      {"bt709-video-range.mp4",
       "-vf scale=out_color_matrix=bt709:out_range=tv,format=yuv420p -colorspace bt709 "
       "-color_range tv -c:v libx264",
       true},
      {"bt709-full-range.mp4",
       "-vf scale=out_color_matrix=bt709:out_range=pc,format=yuv420p -colorspace bt709 "
       "-color_range pc -c:v libx264",
       true},
      {"bt709-444.mp4",
       "-vf scale=out_color_matrix=bt709,format=yuv444p -colorspace bt709 -c:v libx264", false},
      {"mjpeg.avi", "-c:v mjpeg -q:v 2", false},
      {"bt2020.mp4",
       "-vf scale=out_color_matrix=bt2020:out_range=tv,format=yuv420p -colorspace bt2020nc "
       "-c:v libx264",
       true},
  };
  media::RenderContext context;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string file = still;
    if (c.encoding != nullptr) {
      file = (dir.path() / c.name).string();
      ffmpeg("-loop 1 -framerate 2 -i '" + still + "' -t 1 -crf 10 " + c.encoding + " '" + file +
             "'");
    }
    auto source = openOrFail(file);
    ASSERT_TRUE(source);
    auto sample = source->next();
    ASSERT_TRUE(sample && sample->buffer->imageBuffer());
    media::Image image(sample->buffer->imageBuffer());
    auto bitmap = context.createBitmapImage(image, image.extent());
    ASSERT_TRUE(bitmap);
    for (std::size_t i = 0; i < patches.size(); ++i) {
      auto rgba = pixel(*bitmap, 64 * static_cast<int>(i) + 32, 64);
      for (int channel = 0; channel < 3; ++channel) {
        EXPECT_NEAR(rgba[channel], patches[i][channel], 4)
            << "patch " << i << " channel " << channel;
      }
    }
    if (!c.ffmpegRendersAlike) continue;
    const auto raw = dir.path() / "frame.rgba";
    ffmpeg("-i '" + file + "' -frames:v 1 -f rawvideo -pix_fmt rgba '" + raw.string() + "'");
    const auto expected = contents(raw);
    ASSERT_EQ(expected.size(), std::size_t{256} * 128 * 4);
    for (int y = 0; y < bitmap->height(); ++y) {
      ASSERT_EQ(std::memcmp(bitmap->row(y), expected.data() + std::size_t(y) * 256 * 4, 256 * 4), 0)
          << "row " << y;
    }
  }
}

// A delivered frame's luma is the decoder's own: writing to it must not reach the frames that
// the decoder predicts from it.
TEST(ScreenSourceTest, WritingToAFrameLeavesTheFollowingFramesAlone) {
  auto untouched = openOrFail(kRecording.string());
  auto written = openOrFail(kRecording.string());
  ASSERT_TRUE(untouched && written);
  media::RenderContext context;
  for (int n = 0; n < 4; ++n) {
    auto reference = untouched->next();
    auto sample = written->next();
    ASSERT_TRUE(reference && sample);
    const auto& pixels = sample->buffer->imageBuffer();
    if (n == 0) {
      // Blacken the whole luma plane of the first (key) frame.
      std::uint8_t* luma = pixels->baseAddressOfPlane(0);
      for (int y = 0; y < pixels->height(); ++y) {
        std::memset(luma + y * pixels->bytesPerRowOfPlane(0), 0, pixels->width());
      }
      EXPECT_EQ(std::as_const(*pixels).baseAddressOfPlane(0)[0], 0) << "the write is seen";
      continue;
    }
    media::Image want(reference->buffer->imageBuffer()), got(pixels);
    auto expected = context.createBitmapImage(want, want.extent());
    auto actual = context.createBitmapImage(got, got.extent());
    ASSERT_TRUE(expected && actual);
    for (int y = 0; y < actual->height(); y += 97) {
      ASSERT_EQ(std::memcmp(actual->row(y), expected->row(y), actual->width() * 4), 0)
          << "frame " << n << " row " << y;
    }
  }
}

TEST(ScreenSourceTest, ReadsImageSequencesByPatternDirectoryAndGlob) {
  testing::TemporaryDirectory dir{"screen-source"};
  fs::create_directory(dir.path() / "frames");
  // Five 64x48 frames of one colour (R 0x10, G 0x80, B 0xf0).
  ffmpeg("-f lavfi -i color=c=0x1080f0:s=64x48:r=1 -frames:v 5 '" +
         (dir.path() / "frames/%04d.png").string() + "'");

  struct Case {
    std::string source;
    std::optional<double> frameRate;
    double frameInterval;
  } cases[] = {
      {(dir.path() / "frames/%04d.png").string(), std::nullopt, 1.0},
      {(dir.path() / "frames").string(), 2.0, 0.5},
      {(dir.path() / "frames/*.png").string(), 4.0, 0.25},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    ScreenSourceOptions options;
    options.frameRate = c.frameRate;
    auto source = openOrFail(c.source, options);
    ASSERT_TRUE(source);
    std::vector<double> times;
    while (auto sample = source->next()) {
      const auto& image = sample->buffer->imageBuffer();
      ASSERT_TRUE(image);
      ASSERT_EQ(image->width(), 64);
      ASSERT_EQ(image->height(), 48);
      // Stills become full-range NV12, as the phone's screen is.
      ASSERT_EQ(image->format(), media::PixelFormat::nv12);
      auto bitmap = rendered(image);
      ASSERT_TRUE(bitmap);
      auto rgba = pixel(*bitmap, 10, 10);
      EXPECT_NEAR(rgba[0], 0x10, 3);
      EXPECT_NEAR(rgba[1], 0x80, 3);
      EXPECT_NEAR(rgba[2], 0xf0, 3);
      times.push_back(sample->buffer->presentationTimeStamp().seconds());
    }
    ASSERT_EQ(times.size(), 5u);
    for (std::size_t i = 0; i < times.size(); ++i) {
      EXPECT_NEAR(times[i], i * c.frameInterval, 1e-6);
    }
  }
}

TEST(ScreenSourceTest, DeliversAudioSamplesWithoutPixels) {
  testing::TemporaryDirectory dir{"screen-source"};
  const auto file = (dir.path() / "with-audio.mp4").string();
  ffmpeg(
      "-f lavfi -i color=c=white:s=64x48:r=2 -f lavfi -i anullsrc=r=8000:cl=mono -t 2 "
      "-c:v libx264 -pix_fmt yuv420p -c:a aac '" +
      file + "'");
  auto source = openOrFail(file);
  ASSERT_TRUE(source);
  EXPECT_TRUE(source->hasAudio());
  int video = 0;
  int audio = 0;
  while (auto sample = source->next()) {
    if (sample->type == media::SampleBufferType::audioApp) {
      ++audio;
      EXPECT_FALSE(sample->buffer->imageBuffer());
      EXPECT_TRUE(std::isfinite(sample->buffer->presentationTimeStamp().seconds()));
    } else {
      ++video;
      EXPECT_TRUE(sample->buffer->imageBuffer());
    }
  }
  EXPECT_EQ(video, 4);
  EXPECT_GT(audio, 0);
}

TEST(ScreenSourceTest, ReportsSourcesThatCannotBeOpened) {
  testing::TemporaryDirectory dir{"screen-source"};
  const auto garbage = dir.path() / "garbage.mp4";
  std::ofstream(garbage) << std::string(4096, '\x5a');
  const auto empty = dir.path() / "no-images";
  fs::create_directory(empty);
  std::ofstream(empty / "notes.txt") << "not a picture";
  const auto audioOnly = (dir.path() / "audio.m4a").string();
  ffmpeg("-f lavfi -i anullsrc=r=8000:cl=mono -t 1 -c:a aac '" + audioOnly + "'");

  struct Case {
    std::string source;
    std::string reason;
  } cases[] = {
      {(dir.path() / "missing.mp4").string(), "No such file or directory"},
      {garbage.string(), "Invalid data"},
      {empty.string(), "no images"},
      {audioOnly, "no video stream"},
      {(dir.path() / "none-%04d.png").string(), "No such file"},
  };
  for (const auto& c : cases) {
    auto opened = ScreenSource::open(c.source);
    ASSERT_TRUE(std::holds_alternative<std::string>(opened)) << c.source;
    EXPECT_NE(std::get<std::string>(opened).find(c.reason), std::string::npos)
        << c.source << ": " << std::get<std::string>(opened);
  }
}

TEST(ScreenSourceTest, SkipsTheDamagedPartOfARecording) {
  testing::TemporaryDirectory dir{"screen-source"};
  const auto damaged = dir.path() / "damaged.mp4";
  fs::copy_file(kRecording, damaged);
  const auto size = fs::file_size(damaged);
  {
    // Overwrite a stretch in the middle of the media data with noise.
    std::fstream file(damaged, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(static_cast<std::streamoff>(size / 2));
    std::string noise(static_cast<std::size_t>(size / 8), '\0');
    std::uint32_t state = 12345;
    for (char& c : noise) c = static_cast<char>((state = state * 1103515245 + 12345) >> 24);
    file.write(noise.data(), static_cast<std::streamsize>(noise.size()));
  }
  auto source = openOrFail(damaged.string());
  ASSERT_TRUE(source);
  auto times = videoTimes(readAll(*source));
  EXPECT_GT(times.size(), 0u);
  EXPECT_LE(times.size(), 48u);
  for (std::size_t i = 1; i < times.size(); ++i) EXPECT_GT(times[i], times[i - 1]);

  // A recording cut short ends early, without an error.
  const auto truncated = dir.path() / "truncated.mp4";
  fs::copy_file(kRecording, truncated);
  fs::resize_file(truncated, size * 2 / 3);
  source = openOrFail(truncated.string());
  ASSERT_TRUE(source);
  times = videoTimes(readAll(*source));
  EXPECT_GT(times.size(), 0u);
  EXPECT_LT(times.size(), 48u);
}

class PoolPressureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ffmpeg("-f lavfi -i color=c=gray:s=32x32:r=1 -frames:v 6 '" +
           (dir_.path() / "%02d.png").string() + "'");
  }
  std::string pattern() const { return (dir_.path() / "%02d.png").string(); }
  testing::TemporaryDirectory dir_{"screen-source"};
};

TEST_F(PoolPressureTest, ReplayWaitsForABufferAndLosesNoFrame) {
  ScreenSourceOptions options;
  options.poolCapacity = 2;
  auto source = openOrFail(pattern(), options);
  ASSERT_TRUE(source);
  // A slow consumer holds every buffer of the pool.
  std::vector<ScreenSample> held;
  held.push_back(*source->next());
  held.push_back(*source->next());
  ASSERT_EQ(source->pool().buffersInUse(), 2u);

  auto third = std::async(std::launch::async, [&] { return source->next(); });
  EXPECT_EQ(third.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout)
      << "a replay must wait while the pool is exhausted";
  held.erase(held.begin());  // the consumer finishes one frame
  ASSERT_EQ(third.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  auto sample = third.get();
  ASSERT_TRUE(sample);
  EXPECT_DOUBLE_EQ(sample->buffer->presentationTimeStamp().seconds(), 2.0);
  held.clear();
  sample.reset();
  EXPECT_EQ(readAll(*source).size(), 3u);
  EXPECT_EQ(source->droppedFrames(), 0u);
}

TEST_F(PoolPressureTest, StopEndsAWaitingReplay) {
  ScreenSourceOptions options;
  options.poolCapacity = 1;
  auto source = openOrFail(pattern(), options);
  ASSERT_TRUE(source);
  auto held = source->next();
  auto waiting = std::async(std::launch::async, [&] { return source->next(); });
  source->requestStop();
  ASSERT_EQ(waiting.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_FALSE(waiting.get());
}

TEST_F(PoolPressureTest, LiveSourceDropsFramesWhileThePoolIsExhausted) {
  ScreenSourceOptions options;
  options.poolCapacity = 2;
  options.live = true;
  auto source = openOrFail(pattern(), options);
  ASSERT_TRUE(source);
  EXPECT_TRUE(source->isLive());
  auto first = source->next();
  auto second = source->next();
  ASSERT_TRUE(first && second);
  // With both buffers held, every later frame is dropped before delivery.
  EXPECT_FALSE(source->next());
  EXPECT_EQ(source->droppedFrames(), 4u);
  EXPECT_EQ(source->pool().buffersInUse(), 2u);
}

// A virtual X server on a display number it picks itself, stopped with the object.
class VirtualScreen {
 public:
  VirtualScreen() {
    int channel[2];
    if (pipe(channel) != 0) return;
    const std::string fd = std::to_string(channel[1]);
    const char* argv[] = {"Xvfb",       "-displayfd", fd.c_str(), "-screen", "0",
                          "320x240x24", "-nolisten",  "tcp",      nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclose(&actions, channel[0]);
    if (posix_spawnp(&pid_, "Xvfb", &actions, nullptr, const_cast<char**>(argv), environ) != 0) {
      pid_ = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    close(channel[1]);
    std::string number;
    pollfd readable{channel[0], POLLIN, 0};
    char c = 0;
    while (pid_ > 0 && poll(&readable, 1, 30000) == 1 && read(channel[0], &c, 1) == 1 &&
           c != '\n') {
      number += c;
    }
    close(channel[0]);
    if (!number.empty()) display_ = ":" + number;
  }
  ~VirtualScreen() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  const std::optional<std::string>& display() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::optional<std::string> display_;
};

// Every kind of source hands its frames over as captured or decoded: none is made NV12 until its
// pixels are read, however many later frames came meanwhile, and a frame read late, or out of
// order, is byte for byte the NV12 that ffmpeg's own conversion of that frame gives.
TEST(ScreenSourceTest, FramesAreMadeNV12OnlyWhenReadAndReadLateAsAtOnce) {
  testing::TemporaryDirectory dir{"screen-source"};
  fs::create_directory(dir.path() / "frames");
  const auto stills = (dir.path() / "frames/%02d.png").string();
  // Five 160x120 frames, each unlike the others.
  ffmpeg("-f lavfi -i testsrc2=s=160x120:r=1 -frames:v 5 '" + stills + "'");
  auto encoded = [&](const std::string& name, const std::string& options) {
    const auto file = (dir.path() / name).string();
    ffmpeg("-framerate 1 -i '" + stills + "' " + options + " '" + file + "'");
    return "-i '" + file + "'";
  };
  VirtualScreen screen;
  struct Case {
    std::string name;
    std::string source;  // as ScreenSource opens it
    std::string input;   // as ffmpeg reads the same frames
    bool live;
    int distinctFrames = 5;  // a screen that nothing draws on shows one picture
  } cases[] = {
      {"RGB stills", stills, "-framerate 1 -i '" + stills + "'", false},
      {"RGB stills as a live screen", stills, "-framerate 1 -i '" + stills + "'", true},
      {"4:2:0 video", (dir.path() / "420.mp4").string(),
       encoded("420.mp4", "-vf format=yuv420p -c:v libx264"), false},
      {"4:4:4 BT.709 video", (dir.path() / "444.mp4").string(),
       encoded("444.mp4",
               "-vf scale=out_color_matrix=bt709,format=yuv444p -colorspace bt709 -c:v libx264"),
       false},
      {"MJPEG", (dir.path() / "mjpeg.avi").string(), encoded("mjpeg.avi", "-c:v mjpeg"), false},
      {"live X11 screen", screen.display() ? "x11:" + *screen.display() : "",
       screen.display() ? "-f x11grab -i " + *screen.display() : "", true, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.source.empty()) {
      std::fprintf(stderr, "no Xvfb: the live X11 screen is not checked\n");
      continue;
    }
    ScreenSourceOptions options;
    options.poolCapacity = 5;  // every frame can be held, so that a live source drops none
    options.live = c.live;
    if (c.live) options.frameRate = 10;
    auto source = openOrFail(c.source, options);
    ASSERT_TRUE(source);
    std::vector<std::shared_ptr<media::PixelBuffer>> frames;
    while (frames.size() < 5) {
      auto sample = source->next();
      ASSERT_TRUE(sample) << "frame " << frames.size();
      frames.push_back(sample->buffer->imageBuffer());
      ASSERT_TRUE(frames.back());
    }
    EXPECT_EQ(source->convertedFrames(), 0u) << "frames were converted before anyone read them";

    const bool fullRange = frames[0]->format() == media::PixelFormat::nv12;
    const auto reference = dir.path() / "reference.nv12";
    ffmpeg(c.input + " -frames:v " + std::to_string(c.distinctFrames) +
           " -vsync 0 -vf scale=flags=bilinear:out_range=" + (fullRange ? "pc" : "tv") +
           ",format=nv12 -f rawvideo '" + reference.string() + "'");
    const auto expected = contents(reference);
    const int width = frames[0]->width(), height = frames[0]->height();
    const std::size_t frameBytes = std::size_t(width) * height * 3 / 2;
    ASSERT_EQ(expected.size(), c.distinctFrames * frameBytes);
    for (int n : {3, 0}) {
      const auto& frame = std::as_const(frames[n]);
      const char* want = expected.data() + (n % c.distinctFrames) * frameBytes;
      for (int plane = 0; plane < 2; ++plane) {
        const std::uint8_t* rows = frame->baseAddressOfPlane(plane);
        ASSERT_NE(rows, nullptr);
        const int bytes = plane == 0 ? width : 2 * frame->widthOfPlane(1);
        for (int y = 0; y < frame->heightOfPlane(plane); ++y) {
          ASSERT_EQ(std::memcmp(rows + y * frame->bytesPerRowOfPlane(plane), want, bytes), 0)
              << "frame " << n << " plane " << plane << " row " << y;
          want += bytes;
        }
      }
    }
    EXPECT_EQ(source->convertedFrames(), 2u) << "only the two frames read are converted";
    ASSERT_TRUE(rendered(frames[3]));
    EXPECT_EQ(source->convertedFrames(), 2u) << "a frame is converted once";
  }
}

TEST(ScreenSourceTest, CapturesALiveX11Screen) {
  VirtualScreen screen;
  if (!screen.display()) GTEST_SKIP() << "no Xvfb to capture";
  ScreenSourceOptions options;
  options.frameRate = 10;
  auto source = openOrFail("x11:" + *screen.display(), options);
  ASSERT_TRUE(source);
  EXPECT_TRUE(source->isLive());
  EXPECT_EQ(source->width(), 320);
  EXPECT_EQ(source->height(), 240);
  double previous = -1;
  for (int i = 0; i < 5; ++i) {
    auto sample = source->next();
    ASSERT_TRUE(sample);
    ASSERT_TRUE(sample->buffer->imageBuffer());
    EXPECT_EQ(sample->buffer->imageBuffer()->width(), 320);
    const double t = sample->buffer->presentationTimeStamp().seconds();
    EXPECT_GT(t, previous);
    previous = t;
  }
}

}  // namespace
}  // namespace ravo::replaykit
