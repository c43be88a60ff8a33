/*
 * Maps platform language tags to Tesseract model names. A tag is lower-cased, its underscores
 * become hyphens, and its primary subtag is looked up in a fixed table; Chinese instead picks a
 * simplified or traditional model from the script or region. tesseractLanguages maps each tag in
 * turn, keeps each model once at its first position, and joins them with '+'. The first tag that
 * has no model stops the whole list.
 */
#include "platform/vision/tesseract_languages.h"

#include <algorithm>
#include <cctype>

namespace ravo::vision {
namespace {

struct LanguageModel {
  const char* language;  // primary subtag, lower case
  const char* model;
};

// Languages whose models Tesseract ships, by ISO 639-1 code.
constexpr LanguageModel kModels[] = {
    {"af", "afr"}, {"ar", "ara"}, {"be", "bel"}, {"bg", "bul"}, {"bn", "ben"}, {"ca", "cat"},
    {"cs", "ces"}, {"da", "dan"}, {"de", "deu"}, {"el", "ell"}, {"en", "eng"}, {"es", "spa"},
    {"et", "est"}, {"eu", "eus"}, {"fa", "fas"}, {"fi", "fin"}, {"fr", "fra"}, {"ga", "gle"},
    {"gl", "glg"}, {"he", "heb"}, {"hi", "hin"}, {"hr", "hrv"}, {"hu", "hun"}, {"id", "ind"},
    {"is", "isl"}, {"it", "ita"}, {"ja", "jpn"}, {"ko", "kor"}, {"lt", "lit"}, {"lv", "lav"},
    {"ms", "msa"}, {"nb", "nor"}, {"nl", "nld"}, {"no", "nor"}, {"pl", "pol"}, {"pt", "por"},
    {"ro", "ron"}, {"ru", "rus"}, {"sk", "slk"}, {"sl", "slv"}, {"sq", "sqi"}, {"sr", "srp"},
    {"sv", "swe"}, {"ta", "tam"}, {"th", "tha"}, {"tr", "tur"}, {"uk", "ukr"}, {"ur", "urd"},
    {"vi", "vie"},
};

// Each byte goes through unsigned char, because std::tolower is undefined for negative values,
// which non-ASCII bytes in a plain char can be.
std::string lowercase(std::string_view text) {
  std::string result(text);
  std::transform(result.begin(), result.end(), result.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return result;
}

}  // namespace

std::optional<std::string> tesseractLanguage(std::string_view languageTag) {
  std::string tag = lowercase(languageTag);
  // Accepts underscore forms such as "EN_gb", which become "en-gb" so the split below finds the
  // primary subtag "en".
  std::replace(tag.begin(), tag.end(), '_', '-');
  // With no hyphen, find gives npos and the whole tag is taken; an empty tag gives an empty
  // primary, which matches no entry.
  std::string primary = tag.substr(0, tag.find('-'));
  if (primary == "zh") {
    // Chinese has one model per script; regions that write traditional characters pick it.
    bool traditional = tag.find("-hant") != std::string::npos || tag == "zh-tw" || tag == "zh-hk" ||
                       tag == "zh-mo";
    // "zh-Hant-TW" is traditional through "-hant", while "zh-CN" and a bare "zh" fall to
    // simplified.
    return traditional ? "chi_tra" : "chi_sim";
  }
  // Linear scan: both "nb" and "no" give "nor".
  for (const auto& entry : kModels) {
    if (primary == entry.language) return entry.model;
  }
  return std::nullopt;
}

std::optional<std::string> tesseractLanguages(const std::vector<std::string>& languageTags,
                                              std::string* unsupported) {
  // Returns before any lookup, so `unsupported` is left untouched.
  if (languageTags.empty()) return "eng";
  std::vector<std::string> models;
  for (const auto& tag : languageTags) {
    auto model = tesseractLanguage(tag);
    if (!model) {
      // `unsupported` is written only on failure, and only with the first tag that fails.
      if (unsupported != nullptr) *unsupported = tag;
      return std::nullopt;
    }
    // The first occurrence fixes the order: {"en-US", "en-GB", "ja"} gives eng, then jpn, so
    // "eng+jpn".
    if (std::find(models.begin(), models.end(), *model) == models.end()) models.push_back(*model);
  }
  std::string joined;
  for (const auto& model : models) {
    if (!joined.empty()) joined += '+';
    joined += model;
  }
  return joined;
}

}  // namespace ravo::vision
