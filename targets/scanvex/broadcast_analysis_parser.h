// The offer-screen parser: reads the delivery app, category, price, distance, time and rates
// from the recognised text of one offer screen.
//
// Every operation is static, keeps no state and may run on any thread. Nothing throws: a text
// that is no offer gives no record, and a look-up that finds nothing gives none, an empty
// list or the stated default. Patterns are ICU's, compiled afresh per call with no options; a
// pattern that does not compile finds nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "targets/scanvex/parsed_analysis.h"

namespace scanvex {

class BroadcastAnalysisParser {
 public:
  BroadcastAnalysisParser() = delete;

  // The record of one offer screen, or none when the normalised text is empty, shows no app
  // marker or no readable yen amount.
  static std::optional<ParsedAnalysis> parse(std::string_view text);

  // The offer's category text for the detected app ("delivery-n", "PPP", "ppp-n", "courier",
  // "courier-n"); "delivery-1" for "Menu" and for any name it does not know.
  static std::string resolveCategory(std::string_view text, std::string_view deliveryApp);

  // The count in parentheses right after the first occurrence of `labelPattern` (a pattern
  // fragment) that has one; 1 when there is none or it does not fit a signed 64-bit integer.
  static std::int64_t extractLabelCount(std::string_view text, std::string_view labelPattern);

  // The text of the lowest-numbered group that took part in the first match.
  static std::optional<std::string> firstMatch(std::string_view text, std::string_view pattern);

  // The texts of the groups that took part in the first match, in group order (groups that
  // took no part are left out); none when nothing matches.
  static std::optional<std::vector<std::string>> firstMatchGroups(std::string_view text,
                                                                  std::string_view pattern);

  // The text of group 1 of every match in which it took part, left to right.
  static std::vector<std::string> allMatches(std::string_view text, std::string_view pattern);

  // The yen text of a rate: "-" for none, "¥" and a whole number when the rate rounds to no
  // tenths, else "¥" and one decimal ("¥nan", "¥inf", "¥-inf" included).
  static std::string format(std::optional<double> rate);
};

}  // namespace scanvex
