#include "platform/vision/tesseract_engine.h"

#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <sstream>

// Tesseract may be built with OpenMP; its runtime is then loaded with it. Declared weak so that
// a Tesseract without OpenMP needs nothing.
extern "C" void omp_set_max_active_levels(int levels) __attribute__((weak));

#include "platform/vision/glyph_shape.h"
#include "platform/vision/recognition_image.h"
#include "platform/vision/recognized_line.h"
#include "platform/vision/tesseract_languages.h"

namespace ravo::vision {
namespace {

constexpr const char* kSystemDataPath = "/usr/share/tesseract-ocr/5/tessdata";

// Screens of 3x phones (1170 px and wider) carry text two to three times taller than the
// models read best; halving them reads yen amounts and digits more reliably and is faster.
constexpr int kHalvingWidth = 1000;

// One block of lines reads offer cards (labels beside their values) best.
constexpr tesseract::PageSegMode kPageSegMode = tesseract::PSM_SINGLE_BLOCK;

// A line read again alone is scaled to this height (px): the size the models read best.
constexpr double kLineHeight = 36;
// Lines lower than this on the page (px) are read again alone, unless read with at least this
// confidence: on the fixtures and the sample recording, no small line read so surely was
// bettered by the second reading.
constexpr double kSmallLineHeight = 24;
constexpr float kSmallLineSureConfidence = 0.9f;
// Lines taller than this on the page (px) are read again alone, however sure, and the second
// reading is taken where it is nearly as sure: the models misread large heavy digits as surely
// as they read them right at their own size ("1" as "4" in a black weight, 0.71 against 0.70).
constexpr double kLargeLineHeight = 48;
constexpr double kLargeLineAgainBias = 0.05;
// Lines read with less confidence are read again alone: without the models' word lists, a
// doubtful line's kanji ("渋谷" as "滋谷") and signs ("¥" as "\\]") come out right at the
// models' size, as its Latin letters (the models' way of misreading kana and kanji) did.
constexpr float kDoubtfulConfidence = 0.9f;
// The lines read again in one frame are at most this wide in all, in line heights (a line is
// read in time proportional to its width over its height): about 0.15 s on one core, so that
// a frame full of doubtful lines stays within its time. The least sure are read first.
constexpr double kReadAgainBudget = 50;
// Glyphs lower than this part of the line's tallest are of a smaller size: a yen sign, "円" or
// a label beside large digits is at most half as tall as the digits, while small kana ("ッ",
// "ェ") stand at over 0.6 of their kanji.
constexpr double kSmallGlyphHeight = 0.55;
// Glyphs narrower, or lower, than these parts of the tallest are punctuation, of no size.
constexpr double kMarkWidth = 0.2;
constexpr double kMarkHeight = 0.25;
// Glyphs reaching below the tallest's bottom by more than this part of its height are
// punctuation too: a comma's tail.
constexpr double kMarkDescent = 0.1;
// And so are glyphs whose top is lower than this part of the tallest's height below its top:
// a comma or full stop sits at the baseline; a small "円" beside digits reaches up to 0.6.
constexpr double kMarkTop = 0.7;
// Each run read alone must be read at least this surely, or the line's reading stays.
constexpr float kSizeRunConfidence = 0.7f;
// A run whose bottom is above the line's baseline by more than this part of the tallest glyph
// is raised.
constexpr double kRaisedBy = 0.25;
// Lines whose tallest glyph is lower than this (px of the frame) are not split by size: small
// glyphs beside them would be too small to read alone.
constexpr int kMixedLargestHeight = 48;
// A gap between runs of two sizes at least this part of the smaller's height is a space,
// unless the smaller is raised: a sign set above the baseline belongs to its digits.
constexpr double kSpaceWidth = 0.3;
// Text left out by the page's layout: rows with a pixel darker than this on the ink image,
// at least this many rows high, kept when read with at least this confidence.
constexpr std::uint8_t kInkedBelow = 192;
constexpr int kMinimumBandHeight = 8;
constexpr float kMissedLineConfidence = 0.7f;
// At most this many such bands are read, so that a frame full of pictures stays quick.
constexpr std::size_t kMaxMissedBands = 6;

// Tesseract's OpenMP threads spin while they wait for work; on a busy machine one recognition
// then takes many times longer than on one thread. Recognition runs one frame at a time, so
// its parallel regions run on the calling thread alone. Set before every recognition, as the
// setting may belong to the calling thread.
void recogniseOnOneThread() {
  if (omp_set_max_active_levels != nullptr) omp_set_max_active_levels(0);
}

}  // namespace

struct TesseractEngine::Instance {
  tesseract::TessBaseAPI api;
};

TesseractEngine::TesseractEngine(std::string dataPath)
    : dataPath_(dataPath.empty() ? defaultDataPath() : std::move(dataPath)) {}

TesseractEngine::~TesseractEngine() {
  for (auto& [configuration, instance] : instances_) instance->api.End();
}

std::string TesseractEngine::defaultDataPath() {
  const char* prefix = std::getenv("TESSDATA_PREFIX");
  if (prefix != nullptr && *prefix != '\0') return prefix;
  return kSystemDataPath;
}

TesseractEngine::Instance* TesseractEngine::instanceFor(const Configuration& configuration,
                                                        std::string* error) {
  auto found = instances_.find(configuration);
  if (found != instances_.end()) return found->second.get();

  const auto& [languages, languageCorrection] = configuration;
  std::stringstream models(languages);
  for (std::string model; std::getline(models, model, '+');) {
    std::error_code ignored;
    auto file = std::filesystem::path(dataPath_) / (model + ".traineddata");
    if (!std::filesystem::is_regular_file(file, ignored)) {
      *error = "text recognition model \"" + model + "\" not found in " + dataPath_;
      return nullptr;
    }
  }

  auto instance = std::make_unique<Instance>();
  // Tesseract's messages (also those of a failed load) go nowhere: the system logs nothing.
  instance->api.SetVariable("debug_file", "/dev/null");
  // Init-only settings: the dictionaries are loaded only with language correction. The LSTM
  // recogniser loads its models' word lists whenever `lstm_use_matrix` is on, whatever the two
  // dictionary settings (which reach only the legacy recogniser's dictionary): without language
  // correction it is off, so that no word list bends what the image shows (a digit string
  // least of all).
  // The image read has its text as ink on white (see inkOf), so a doubtful line is not read a
  // second time inverted, as Tesseract otherwise does in every language: on the fixtures and
  // the sample recording that reading never won, and it cost a tenth of the time.
  const char* correction = languageCorrection ? "1" : "0";
  std::vector<std::string> names = {"load_system_dawg",          "load_freq_dawg",
                                    "lstm_use_matrix",           "debug_file",
                                    "preserve_interword_spaces", "tessedit_do_invert"};
  std::vector<std::string> values = {correction, correction, correction, "/dev/null", "1", "0"};
  if (instance->api.Init(dataPath_.c_str(), languages.c_str(), tesseract::OEM_LSTM_ONLY, nullptr, 0,
                         &names, &values, false) != 0) {
    *error = "text recognition models \"" + languages + "\" could not be loaded from " + dataPath_;
    return nullptr;
  }
  instance->api.SetPageSegMode(kPageSegMode);
  return instances_.emplace(configuration, std::move(instance)).first->second.get();
}

namespace {

struct ReadWord {
  std::string text;
  std::string before;  // what the line's text has between the word before and this one
  float confidence = 0;
  int left = 0, right = 0;  // in the frame
};

struct ReadLine {
  std::string text;
  float confidence = 0;
  int left = 0, top = 0, right = 0, bottom = 0;  // in the frame
  std::vector<ReadWord> words;                   // split where the text has a space
};

// The text of the word at `word`, each "6" or "9" whose glyph in `ink` (the frame's ink image)
// is a ring taken as the "0" it is: the models read the "0" of some fonts as a "6" or "9" as
// surely as their other digits. The models' boxes of single symbols are too loose to find a
// glyph by, and the word's box may leave out a sign at either end: the word's symbols are
// matched to its glyphs one to one when they are as many, else from the left and from the
// right across digits and the signs that are one piece each, and a digit is taken as "0" only
// where every match says so and its glyph lies about where the models place the digit.
// `frameX` and `frameY` take a position of the image read back to the frame.
template <typename ToFrameX, typename ToFrameY>
std::string digitsAsDrawn(const tesseract::ResultIterator& word, const GreyImage& ink,
                          const char* text, const ToFrameX& frameX, const ToFrameY& frameY) {
  std::string read = text;
  if (read.find_first_of("69") == std::string::npos) return read;
  struct Symbol {
    std::string text;
    int left = 0, right = 0;  // in the frame
  };
  std::vector<Symbol> symbols;
  tesseract::LTRResultIterator symbol(word);
  do {
    std::unique_ptr<char[]> each(symbol.GetUTF8Text(tesseract::RIL_SYMBOL));
    if (!each) return read;
    int left = 0, top = 0, right = 0, bottom = 0;
    symbol.BoundingBox(tesseract::RIL_SYMBOL, &left, &top, &right, &bottom);
    symbols.push_back({each.get(), frameX(left, false), frameX(right, true)});
  } while (!symbol.IsAtFinalElement(tesseract::RIL_WORD, tesseract::RIL_SYMBOL) &&
           symbol.Next(tesseract::RIL_SYMBOL));
  std::string joined;
  for (const auto& each : symbols) joined += each.text;
  if (joined != read) return read;
  int left = 0, top = 0, right = 0, bottom = 0;
  if (!word.BoundingBox(tesseract::RIL_WORD, &left, &top, &right, &bottom)) return read;
  const auto glyphs = glyphsIn(ink, frameX(left, false), frameY(top, false), frameX(right, true),
                               frameY(bottom, true));
  const auto onePiece = [](const std::string& s) {
    return s == "\u00A5" || (s.size() == 1 && ((s[0] >= '0' && s[0] <= '9') || s[0] == ',' ||
                                               s[0] == '.' || s[0] == '\\'));
  };
  // Whether the glyph lies where the models place the symbol, give or take half its width.
  const auto placed = [&](const Symbol& each, const Glyph& glyph) {
    const int slack = std::max(2, (each.right - each.left) / 2);
    const int centre = (glyph.left + glyph.right) / 2;
    return centre >= each.left - slack && centre < each.right + slack;
  };
  const std::size_t count = symbols.size();
  // How many symbols up to the i-th, from the left or from the right, are one piece each, none
  // when any is not or when the glyph matched to the end symbol or to the i-th does not lie on
  // it (the models misplace the boxes of the symbols between by a whole symbol at times).
  const auto run = [&](std::size_t i, bool left) -> std::size_t {
    const std::size_t length = left ? i + 1 : count - i;
    if (length > glyphs.size()) return 0;
    for (std::size_t n = 0; n < length; ++n) {
      const std::size_t k = left ? n : count - 1 - n;
      const Glyph& glyph = glyphs[left ? k : glyphs.size() - 1 - n];
      if (k != i && !onePiece(symbols[k].text)) return 0;
      if ((n == 0 || k == i) && !placed(symbols[k], glyph)) return 0;
    }
    return length;
  };
  std::string drawn;
  for (std::size_t i = 0; i < count; ++i) {
    const Symbol& each = symbols[i];
    bool zero = false;
    if (each.text == "6" || each.text == "9") {
      if (glyphs.size() == count) {
        zero = glyphs[i].ring && placed(each, glyphs[i]);
      } else {
        const std::size_t left = run(i, true), right = run(i, false);
        const bool leftRing = left > 0 && glyphs[i].ring;
        const bool rightRing = right > 0 && glyphs[glyphs.size() - (count - i)].ring;
        // The longer match decides; two as long must agree.
        zero = left > right ? leftRing : right > left ? rightRing : leftRing && rightRing;
      }
    }
    drawn += zero ? std::string("0") : each.text;
  }
  return drawn;
}

// The lines of the page Tesseract has recognised, as it writes them (its spaces kept), and their
// words, their boxes taken back to the frame from an image scaled by `scale` with its origin at
// (offsetX, offsetY) of the frame.
std::vector<ReadLine> readLines(tesseract::TessBaseAPI& api, const GreyImage& ink, double scale,
                                int offsetX, int offsetY) {
  std::vector<ReadLine> lines;
  std::unique_ptr<tesseract::ResultIterator> it(api.GetIterator());
  if (!it) return lines;
  const auto frameX = [&](int x, bool up) {
    return offsetX + static_cast<int>(up ? std::ceil(x / scale) : x / scale);
  };
  const auto frameY = [&](int y, bool up) {
    return offsetY + static_cast<int>(up ? std::ceil(y / scale) : y / scale);
  };
  std::size_t wordAt = 0;  // where in the line's text the next word is looked for
  do {
    if (lines.empty() || it->IsAtBeginningOf(tesseract::RIL_TEXTLINE)) {
      ReadLine line;
      std::unique_ptr<char[]> text(it->GetUTF8Text(tesseract::RIL_TEXTLINE));
      if (text) line.text = text.get();
      while (!line.text.empty() && (line.text.back() == '\n' || line.text.back() == ' ')) {
        line.text.pop_back();
      }
      line.confidence = std::clamp(it->Confidence(tesseract::RIL_TEXTLINE) / 100.0f, 0.0f, 1.0f);
      int left = 0, top = 0, right = 0, bottom = 0;
      it->BoundingBox(tesseract::RIL_TEXTLINE, &left, &top, &right, &bottom);
      line.left = frameX(left, false);
      line.top = frameY(top, false);
      line.right = frameX(right, true);
      line.bottom = frameY(bottom, true);
      lines.push_back(std::move(line));
      wordAt = 0;
    }
    ReadLine& line = lines.back();
    std::unique_ptr<char[]> text(it->GetUTF8Text(tesseract::RIL_WORD));
    if (!text || *text.get() == '\0') continue;
    ReadWord word;
    word.text = digitsAsDrawn(*it, ink, text.get(), frameX, frameY);
    const std::size_t found = line.text.find(text.get(), wordAt);
    if (found != std::string::npos) line.text.replace(found, word.text.size(), word.text);
    if (found != std::string::npos) {
      word.before = line.text.substr(wordAt, found - wordAt);
      wordAt = found + word.text.size();
    } else {
      word.before = " ";
    }
    word.confidence = std::clamp(it->Confidence(tesseract::RIL_WORD) / 100.0f, 0.0f, 1.0f);
    int left = 0, top = 0, right = 0, bottom = 0;
    it->BoundingBox(tesseract::RIL_WORD, &left, &top, &right, &bottom);
    word.left = frameX(left, false);
    word.right = frameX(right, true);
    if (!line.words.empty() && word.before.empty()) {
      // Glued to the word before (Japanese words are split without a space): one word.
      ReadWord& glued = line.words.back();
      const double a = std::max(1, glued.right - glued.left);
      const double b = std::max(1, word.right - word.left);
      glued.confidence = static_cast<float>((a * glued.confidence + b * word.confidence) / (a + b));
      glued.text += word.text;
      glued.right = std::max(glued.right, word.right);
      continue;
    }
    line.words.push_back(std::move(word));
  } while (it->Next(tesseract::RIL_WORD));
  std::erase_if(lines, [](const ReadLine& line) { return line.text.empty(); });
  return lines;
}

// Whether `word` and [left, right) overlap by a quarter of the narrower, at least 2 px: the
// boxes of the two readings of a word differ by a few pixels, or by a sign at one end that one
// reading's box leaves out ("\\1,280" boxed from its "1"), and words next to each other in
// one reading do not overlap.
bool reachesInto(const ReadWord& word, int left, int right) {
  const int overlap = std::min(word.right, right) - std::max(word.left, left);
  return overlap >= std::max(2, std::min(word.right - word.left, right - left) / 4);
}

// `page` with each stretch of its words replaced by the words that `again` (the same line read
// again) has there, where those are read more surely: a stretch is a run of words of both
// readings that overlap one another, and each reading's sureness there is its words'
// confidence weighted by their width, `againBias` added to that of `again`. Words that only one
// reading has stay.
void takeSurerWords(ReadLine& page, const ReadLine& again, double againBias) {
  struct Placed {
    const ReadWord* word;
    bool again;
    std::size_t index;  // in its reading
  };
  std::vector<Placed> placed;
  for (std::size_t i = 0; i < page.words.size(); ++i) placed.push_back({&page.words[i], false, i});
  for (std::size_t i = 0; i < again.words.size(); ++i) placed.push_back({&again.words[i], true, i});
  std::stable_sort(placed.begin(), placed.end(),
                   [](const Placed& a, const Placed& b) { return a.word->left < b.word->left; });
  std::string text;
  double confidenceSum = 0, widthSum = 0;
  const Placed* previous = nullptr;  // the last word taken
  for (std::size_t first = 0; first < placed.size();) {
    std::size_t end = first + 1;
    int left = placed[first].word->left, right = placed[first].word->right;
    while (end < placed.size() && reachesInto(*placed[end].word, left, right)) {
      right = std::max(right, placed[end].word->right);
      ++end;
    }
    double sum[2] = {0, 0}, width[2] = {0, 0};
    for (std::size_t k = first; k < end; ++k) {
      const double w = std::max(1, placed[k].word->right - placed[k].word->left);
      sum[placed[k].again] += w * placed[k].word->confidence;
      width[placed[k].again] += w;
    }
    const double pageSureness = width[0] > 0 ? sum[0] / width[0] : -1;
    const double againSureness = width[1] > 0 ? sum[1] / width[1] : -1;
    const bool takeAgain = againSureness + againBias > pageSureness;
    for (std::size_t k = first; k < end; ++k) {
      const Placed& each = placed[k];
      if (each.again != takeAgain) continue;
      if (previous != nullptr) {
        const bool next = previous->again == each.again && previous->index + 1 == each.index;
        // Between words of the two readings, a space where either reading has one.
        const auto& words = previous->again ? again.words : page.words;
        const bool spaced = (each.index > 0 && each.word->before.find(' ') != std::string::npos) ||
                            (previous->index + 1 < words.size() &&
                             words[previous->index + 1].before.find(' ') != std::string::npos);
        text += next ? each.word->before : spaced ? std::string(" ") : std::string();
      }
      text += each.word->text;
      previous = &each;
    }
    confidenceSum += takeAgain ? sum[1] : sum[0];
    widthSum += takeAgain ? width[1] : width[0];
    first = end;
  }
  if (text.empty()) return;
  page.text = std::move(text);
  page.confidence = static_cast<float>(confidenceSum / widthSum);
}

// The region (left, top, right, bottom) of `ink` read alone as one line, scaled so that its
// text is kLineHeight tall; none unless Tesseract finds exactly one line in it.
std::optional<ReadLine> readOneLine(tesseract::TessBaseAPI& api, const GreyImage& ink, int left,
                                    int top, int right, int bottom, int clipLeft = 0,
                                    int clipRight = std::numeric_limits<int>::max()) {
  const int height = bottom - top;
  const int margin = std::max(4, height / 4);  // white round the glyphs
  const int x0 = std::max(0, left - margin), y0 = std::max(0, top - margin);
  const int x1 = std::min(ink.width, right + margin), y1 = std::min(ink.height, bottom + margin);
  const double scale = std::clamp(kLineHeight / height, 0.25, 3.0);
  GreyImage crop = scaledRegion(ink, x0, y0, x1 - x0, y1 - y0, scale);
  if (crop.width == 0 || crop.height == 0) return std::nullopt;
  for (int x = 0; x < crop.width; ++x) {  // paper outside the clip
    const double frameX = x0 + (x + 0.5) / scale;
    if (frameX >= clipLeft && frameX < clipRight) continue;
    for (int y = 0; y < crop.height; ++y)
      crop.pixels[static_cast<std::size_t>(y) * crop.width + x] = 255;
  }
  api.SetImage(crop.pixels.data(), crop.width, crop.height, 1, crop.width);
  api.SetSourceResolution(300);
  if (api.Recognize(nullptr) != 0) return std::nullopt;
  auto lines = readLines(api, ink, scale, x0, y0);
  if (lines.size() != 1) return std::nullopt;
  return std::move(lines.front());
}

// A line's glyphs of one size, side by side: (left, top, right, bottom) of the frame.
struct SizeRun {
  int left, top, right, bottom;
  bool small;
  bool raised = false;  // standing above the line's baseline, as a raised yen sign
};

// The runs of glyphs of one size in `line`, when it mixes sizes: a small yen sign or "円"
// beside large digits, a label beside its amount. Read as one line, the small glyphs come out
// at a third of the models' size and are lost. None when the line's glyphs are of one size.
std::vector<SizeRun> sizeRuns(const GreyImage& ink, const ReadLine& line) {
  std::vector<SizeRun> runs;
  const auto glyphs = glyphsIn(ink, line.left, line.top, line.right, line.bottom);
  int largest = 0, baseline = 0, ceiling = 0;  // the tallest glyph's height, bottom and top
  for (const Glyph& glyph : glyphs) {
    if (glyph.bottom - glyph.top <= largest) continue;
    largest = glyph.bottom - glyph.top;
    baseline = glyph.bottom;
    ceiling = glyph.top;
  }
  if (largest < kMixedLargestHeight) return runs;
  bool any[2] = {false, false};
  for (const Glyph& glyph : glyphs) {
    const int height = glyph.bottom - glyph.top;
    // Punctuation (a comma, a full stop, a long vowel mark) belongs to the run it stands in.
    const bool mark = glyph.right - glyph.left < kMarkWidth * largest ||
                      height < kMarkHeight * largest ||
                      glyph.bottom > baseline + kMarkDescent * largest ||
                      glyph.top > ceiling + kMarkTop * largest;
    if (mark && !runs.empty()) {
      SizeRun& run = runs.back();
      run.right = std::max(run.right, glyph.right);
      run.bottom = std::max(run.bottom, glyph.bottom);  // a comma below the baseline
      continue;
    }
    const bool small = height < kSmallGlyphHeight * largest;
    if (!mark) any[small] = true;
    if (runs.empty() || (!mark && runs.back().small != small)) {
      runs.push_back({glyph.left, glyph.top, glyph.right, glyph.bottom, small});
      continue;
    }
    SizeRun& run = runs.back();
    run.right = std::max(run.right, glyph.right);
    run.top = std::min(run.top, glyph.top);
    run.bottom = std::max(run.bottom, glyph.bottom);
  }
  if (!any[0] || !any[1]) runs.clear();
  for (SizeRun& run : runs) run.raised = baseline - run.bottom > kRaisedBy * largest;
  return runs;
}

// The bands of rows of `ink` (top, bottom, left, right) with ink in them that no line of
// `lines` reaches into: text the page's layout did not find.
std::vector<ReadLine> bandsWithoutLines(const GreyImage& ink, const std::vector<ReadLine>& lines) {
  std::vector<bool> covered(ink.height, false);
  for (const ReadLine& line : lines) {
    for (int y = std::max(0, line.top); y < std::min(ink.height, line.bottom); ++y)
      covered[y] = true;
  }
  std::vector<ReadLine> bands;
  ReadLine band;
  bool inBand = false, bandCovered = false;
  for (int y = 0; y <= ink.height; ++y) {
    int first = -1, last = -1;
    if (y < ink.height) {
      const std::uint8_t* row = ink.pixels.data() + static_cast<std::size_t>(y) * ink.width;
      for (int x = 0; x < ink.width; ++x) {
        if (row[x] >= kInkedBelow) continue;
        if (first < 0) first = x;
        last = x;
      }
    }
    if (first >= 0) {
      if (!inBand) {
        band = {};
        band.top = y;
        band.left = first;
        band.right = last + 1;
        inBand = true;
        bandCovered = false;
      }
      band.left = std::min(band.left, first);
      band.right = std::max(band.right, last + 1);
      bandCovered = bandCovered || covered[y];
      continue;
    }
    if (inBand && !bandCovered && y - band.top >= kMinimumBandHeight &&
        bands.size() < kMaxMissedBands) {
      band.bottom = y;
      bands.push_back(band);
    }
    inBand = false;
  }
  return bands;
}

}  // namespace

std::optional<std::vector<RecognizedTextObservation>> TesseractEngine::recognize(
    const media::BitmapImage& image, const RecognizeTextRequest& request, std::string* error) {
  std::string ignored;
  if (error == nullptr) error = &ignored;
  std::string unsupported;
  auto languages = tesseractLanguages(request.recognitionLanguages, &unsupported);
  if (!languages) {
    *error = "unsupported recognition language \"" + unsupported + "\"";
    return std::nullopt;
  }
  // Both levels use the LSTM models; there is no lighter model to trade accuracy for speed.
  std::lock_guard lock(mutex_);
  Instance* instance = instanceFor({*languages, request.usesLanguageCorrection}, error);
  if (instance == nullptr) return std::nullopt;
  std::vector<RecognizedTextObservation> observations;
  if (image.width() == 0 || image.height() == 0) return observations;

  // The whole frame as ink on white, and the page that is read first: halved on wide screens.
  const GreyImage ink = inkOf(lumaOf(image));
  const double pageScale = image.width() >= kHalvingWidth && image.height() >= 2 ? 0.5 : 1.0;
  std::vector<ReadLine> lines;
  tesseract::TessBaseAPI& api = instance->api;
  recogniseOnOneThread();
  {
    const GreyImage halved =
        pageScale == 1.0 ? GreyImage{} : scaledRegion(ink, 0, 0, ink.width, ink.height, pageScale);
    const GreyImage& page = pageScale == 1.0 ? ink : halved;
    api.SetImage(page.pixels.data(), page.width, page.height, 1, page.width);
    api.SetSourceResolution(300);
    if (api.Recognize(nullptr) != 0) {
      api.Clear();
      *error = "text recognition failed";
      return std::nullopt;
    }
    lines = readLines(api, ink, pageScale, 0, 0);
  }

  api.SetPageSegMode(tesseract::PSM_SINGLE_LINE);
  // Small lines not read surely, large ones and doubtful ones read again alone at the size the
  // models read best; each word is taken from the reading surer of it. The least sure first, as
  // long as the budget lasts.
  struct Doubt {
    ReadLine* line;
    float leastSure;  // the confidence of the line's least sure word
    double work;      // the line's width in heights: what reading it costs
    bool large;
  };
  std::vector<Doubt> doubts;
  for (ReadLine& line : lines) {
    const int height = line.bottom - line.top;
    const bool small =
        height * pageScale < kSmallLineHeight && line.confidence < kSmallLineSureConfidence;
    const bool large = height * pageScale > kLargeLineHeight;
    const bool doubtful = line.confidence < kDoubtfulConfidence;
    if (height < 4 || !(small || large || doubtful)) continue;
    float leastSure = line.confidence;
    for (const ReadWord& word : line.words) leastSure = std::min(leastSure, word.confidence);
    doubts.push_back(
        {&line, leastSure, static_cast<double>(line.right - line.left) / height, large});
  }
  std::stable_sort(doubts.begin(), doubts.end(),
                   [](const Doubt& a, const Doubt& b) { return a.leastSure < b.leastSure; });
  double budget = kReadAgainBudget;
  for (const Doubt& doubt : doubts) {
    if (doubt.work > budget) continue;
    budget -= doubt.work;
    ReadLine& line = *doubt.line;
    auto again = readOneLine(api, ink, line.left, line.top, line.right, line.bottom);
    if (again) takeSurerWords(line, *again, doubt.large ? kLargeLineAgainBias : 0.0);
  }
  // Lines that mix sizes: each run of one size read alone at the models' size, the runs' words
  // side by side, spaced where the gap between two runs is a space's width.
  for (ReadLine& line : lines) {
    const auto runs = sizeRuns(ink, line);
    if (runs.empty()) continue;
    ReadLine together;
    bool sure = true;
    for (std::size_t i = 0; i < runs.size() && sure; ++i) {
      const SizeRun& run = runs[i];
      const double work = static_cast<double>(run.right - run.left) / (run.bottom - run.top);
      sure = work <= budget;
      if (!sure) break;
      budget -= work;
      // Nothing of the runs beside it: halfway to each.
      const int clipLeft = i == 0 ? 0 : (runs[i - 1].right + run.left) / 2;
      const int clipRight =
          i + 1 == runs.size() ? ink.width : (run.right + runs[i + 1].left + 1) / 2;
      auto read =
          readOneLine(api, ink, run.left, run.top, run.right, run.bottom, clipLeft, clipRight);
      sure = read && !read->words.empty() && read->confidence >= kSizeRunConfidence;
      if (!sure) break;
      if (!together.words.empty()) {
        const SizeRun& small = run.small ? run : runs[i - 1];
        const bool spaced = !small.raised && run.left - runs[i - 1].right >=
                                                 kSpaceWidth * (small.bottom - small.top);
        read->words.front().before = spaced ? " " : "";
      }
      for (ReadWord& word : read->words) together.words.push_back(std::move(word));
    }
    if (sure && !together.words.empty()) takeSurerWords(line, together, 0.0);
  }
  // Text the page's layout passed over (faint or thin text on a pill): read band by band.
  for (ReadLine& band : bandsWithoutLines(ink, lines)) {
    auto read = readOneLine(api, ink, band.left, band.top, band.right, band.bottom);
    if (!read || read->confidence < kMissedLineConfidence) continue;
    auto below = std::find_if(lines.begin(), lines.end(),
                              [&](const ReadLine& line) { return line.top > band.top; });
    lines.insert(below, std::move(*read));
  }
  api.SetPageSegMode(kPageSegMode);

  const double width = image.width(), height = image.height();
  for (ReadLine& each : lines) {
    std::string text = cleanRecognizedLine(each.text);
    if (text.empty()) continue;
    // In fractions of the image, the origin at its lower left corner.
    const auto box = foundation::Rect::make(
        std::clamp(each.left / width, 0.0, 1.0), std::clamp(1 - each.bottom / height, 0.0, 1.0),
        std::clamp((each.right - each.left) / width, 0.0, 1.0),
        std::clamp((each.bottom - each.top) / height, 0.0, 1.0));
    observations.emplace_back(std::vector<RecognizedText>{{std::move(text), each.confidence}}, box);
  }
  api.Clear();
  return observations;
}

}  // namespace ravo::vision
