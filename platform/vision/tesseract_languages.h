// Recognition languages as the platform names them (BCP 47 tags such as "ja-JP") mapped to the
// names of Tesseract's trained models.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ravo::vision {

// The model for one language tag ("ja-JP" -> "jpn", "en-US" -> "eng", "zh-Hant" -> "chi_tra");
// none for a language that has no model.
std::optional<std::string> tesseractLanguage(std::string_view languageTag);

// The models for `languageTags` in their order, joined with "+" as Tesseract takes them
// ({"ja-JP", "en-US"} -> "jpn+eng"); a repeated model is kept once, and an empty list means
// English. None, with `unsupported` set to the tag, when one of them has no model.
std::optional<std::string> tesseractLanguages(const std::vector<std::string>& languageTags,
                                              std::string* unsupported = nullptr);

}  // namespace ravo::vision
