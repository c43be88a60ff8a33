#include "platform/vision/glyph_shape.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace ravo::vision {
namespace {

bool run(const std::vector<std::string>& command) {
  pid_t pid = fork();
  if (pid == 0) {
    std::vector<char*> argv;
    for (const auto& arg : command) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
         WEXITSTATUS(status) == 0;
}

// `text` drawn black on white by ImageMagick in `font` at `size` px, on a canvas twice as high.
GreyImage drawn(const std::string& font, int size, const std::string& text) {
  GreyImage image;
  image.width = size * static_cast<int>(text.size()) + size;
  image.height = 2 * size;
  char path[] = "/tmp/glyph-shape-XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return {};
  close(fd);
  const bool drew =
      run({"convert", "-size", std::to_string(image.width) + "x" + std::to_string(image.height),
           "xc:white", "-font", font, "-pointsize", std::to_string(size), "-fill", "black",
           "-annotate", "+" + std::to_string(size / 2) + "+" + std::to_string(size * 3 / 2), text,
           "-depth", "8", std::string("gray:") + path});
  std::ifstream in(path, std::ios::binary);
  image.pixels.assign(std::istreambuf_iterator<char>(in), {});
  std::remove(path);
  if (!drew || image.pixels.size() != static_cast<std::size_t>(image.width) * image.height)
    return {};
  return image;
}

// Which glyphs of "1,609.08" are rings, in fonts whose "0" the models read as "6" or "9" and in
// the heaviest and lightest weights, from the size of a small label to that of a large amount.
TEST(GlyphShapeTest, OnlyTheZerosAreRings) {
  const struct {
    const char* font;
    int size;
  } cases[] = {
      {"/usr/share/fonts/truetype/vlgothic/VL-Gothic-Regular.ttf", 28},  // a dotted zero
      {"/usr/share/fonts/truetype/vlgothic/VL-Gothic-Regular.ttf", 110},
      {"/usr/share/fonts/opentype/ipafont-gothic/ipag.ttf", 40},
      {"/usr/share/fonts/opentype/ipafont-mincho/ipam.ttf", 40},
      {"/usr/share/fonts/opentype/mplus/Mplus1-Thin.otf", 48},
      {"/usr/share/fonts/opentype/mplus/Mplus1-Black.otf", 150},
      {"Noto-Sans-CJK-JP-Black", 24},
      {"Noto-Sans-CJK-JP-Black", 120},
      {"Noto-Serif-CJK-JP-Bold", 64},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.font) + " " + std::to_string(c.size) + " px");
    const GreyImage image = drawn(c.font, c.size, "1,609.08");
    ASSERT_GT(image.width, 0) << "ImageMagick could not draw the text";
    // The line's box as a reader gives it: from the digits' top to their baseline.
    const auto glyphs =
        glyphsIn(image, 0, c.size * 3 / 2 - c.size * 3 / 4, image.width, c.size * 3 / 2);
    std::string rings, columns;
    for (const Glyph& glyph : glyphs) {
      rings += glyph.ring ? 'o' : '-';
      columns += " " + std::to_string(glyph.left) + "-" + std::to_string(glyph.right);
    }
    EXPECT_EQ(rings, "---o--o-") << columns;  // 1 , 6 0 9 . 0 8
  }
}

TEST(GlyphShapeTest, NothingIsFoundWithoutContrast) {
  GreyImage flat;
  flat.width = 40;
  flat.height = 20;
  flat.pixels.assign(800, 200);
  for (int x = 10; x < 20; ++x) flat.pixels[10 * 40 + x] = 170;
  EXPECT_TRUE(glyphsIn(flat, 0, 0, 40, 20).empty());
  EXPECT_TRUE(glyphsIn(flat, 30, 0, 31, 20).empty());  // narrower than a glyph
}

}  // namespace
}  // namespace ravo::vision
