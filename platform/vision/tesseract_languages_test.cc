/*
 * Checks the tag mapping across case, underscores, regions and Chinese scripts, including tags
 * that have no model. It also checks that joined lists keep request order, merge repeated models,
 * default to English when empty, and report the failing tag.
 */
#include "platform/vision/tesseract_languages.h"

#include <gtest/gtest.h>

namespace ravo::vision {
namespace {

TEST(TesseractLanguagesTest, MapsLanguageTagsToModels) {
  const std::pair<const char*, const char*> cases[] = {
      {"ja-JP", "jpn"},       {"en-US", "eng"},     {"en", "eng"},          {"EN_gb", "eng"},
      {"fr-FR", "fra"},       {"de-DE", "deu"},     {"ko-KR", "kor"},       {"pt-BR", "por"},
      {"zh-Hans", "chi_sim"}, {"zh-CN", "chi_sim"}, {"zh-Hant", "chi_tra"}, {"zh-TW", "chi_tra"},
  };
  for (const auto& [tag, model] : cases) {
    EXPECT_EQ(tesseractLanguage(tag), model) << tag;
  }
  EXPECT_EQ(tesseractLanguage("tlh-Latn"), std::nullopt);
  // An empty tag has an empty primary subtag, so no model is found.
  EXPECT_EQ(tesseractLanguage(""), std::nullopt);
}

TEST(TesseractLanguagesTest, JoinsModelsInTheRequestedOrder) {
  EXPECT_EQ(tesseractLanguages({"ja-JP", "en-US"}), "jpn+eng");
  EXPECT_EQ(tesseractLanguages({"en-US", "ja-JP"}), "eng+jpn");
  // "en-GB" maps to the same model as "en-US", so it adds nothing to the list.
  EXPECT_EQ(tesseractLanguages({"en-US", "en-GB", "ja"}), "eng+jpn");
  EXPECT_EQ(tesseractLanguages({}), "eng");
  std::string unsupported;
  EXPECT_EQ(tesseractLanguages({"ja-JP", "xx-YY"}, &unsupported), std::nullopt);
  EXPECT_EQ(unsupported, "xx-YY");
}

}  // namespace
}  // namespace ravo::vision
