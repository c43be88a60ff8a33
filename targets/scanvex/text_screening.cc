// Address blanking, the yen-amount test, de-duplication and the per-frame diagnostics.
#include <chrono>

#include "platform/foundation/regular_expression.h"
#include "platform/foundation/text.h"
#include "targets/scanvex/broadcast_constants.h"
#include "targets/scanvex/sample_handler.h"

namespace scanvex {

namespace {

constexpr std::string_view kAddressReplacement = "住所文字列";

// Postal code, prefecture, rest of the line; prefecture and at least six characters; a city,
// ward, town or village followed by a block number; the same followed by a run of script
// characters, digits and block words. Applied in this order.
constexpr std::string_view kAddressPatterns[] = {
    R"((?:〒\s*)?\d{3}-?\d{4}\s*(?:東京都|北海道|(?:京都|大阪)府|[\p{Han}\p{Hiragana}\p{Katakana}]{2,6}県)[^\n]{0,40})",
    R"((?:東京都|北海道|(?:京都|大阪)府|[\p{Han}\p{Hiragana}\p{Katakana}]{2,6}県)[^\n]{6,40})",
    R"([\p{Han}\p{Hiragana}\p{Katakana}]{1,12}(?:市|区|町|村)[^\n]{0,24}\d+[丁目番地-].{0,16})",
    R"([\p{Han}\p{Hiragana}\p{Katakana}]{1,12}(?:市|区|町|村)[\p{Han}\p{Hiragana}\p{Katakana}0-9０-９\-−ー丁目番地]{6,40})",
};

constexpr std::string_view kYenAmountPattern = R"(¥\s*[0-9,]+|[0-9,]+\s*円)";

}  // namespace

std::string SampleHandler::sanitizeOcrText(const std::string& text) const {
  if (text.empty()) return text;
  std::string blanked = text;
  for (std::string_view pattern : kAddressPatterns) {
    blanked = ravo::foundation::replacingMatches(blanked, pattern, kAddressReplacement);
  }
  return blanked;
}

bool SampleHandler::containsPrice(const std::string& text) const {
  return ravo::foundation::rangeOfPattern(text, kYenAmountPattern).has_value();
}

bool SampleHandler::shouldNotify(const std::string& text) {
  const auto last = sharedDefaults()->stringForKey(BroadcastConstants::lastSignatureKey);
  if (last && ravo::foundation::canonicallyEqual(*last, text)) return false;
  sharedDefaults()->setObject(text, BroadcastConstants::lastSignatureKey);
  return true;
}

void SampleHandler::clearRecognitionState() {
  sharedDefaults()->removeObject(BroadcastConstants::lastSignatureKey);
}

void SampleHandler::recordOcrSnapshot(const std::string& recognizedText,
                                      const std::optional<std::string>& parsedSummary,
                                      const std::string& decision) {
  const double secondsSince1970 =
      std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  sharedDefaults()->setDouble(secondsSince1970 * 1000.0, BroadcastConstants::lastOcrAtKey);
  sharedDefaults()->setObject(recognizedText, BroadcastConstants::lastRecognizedTextKey);
  if (parsedSummary) {
    sharedDefaults()->setObject(*parsedSummary, BroadcastConstants::lastParsedSummaryKey);
  } else {
    sharedDefaults()->setObject(std::nullopt, BroadcastConstants::lastParsedSummaryKey);
  }
  sharedDefaults()->setObject(decision, BroadcastConstants::lastDecisionKey);
}

}  // namespace scanvex
