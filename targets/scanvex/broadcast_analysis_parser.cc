/*
 * Turns the recognised text of one offer screen into a ParsedAnalysis. parse first normalises the
 * text. It then picks the app from marker phrases and resolves the category. It reads the first
 * yen amount, distance and time through the pattern helpers. From these it derives per-minute,
 * per-kilometre and per-hour rates, a summary and a signature string. Every later step reads the
 * normalised text, so circled counts such as ④ are already "(4)" when resolveCategory looks for
 * parenthesised numbers. Numbers are read with from_chars and written with to_chars, so neither
 * depends on the C locale.
 */
#include "targets/scanvex/broadcast_analysis_parser.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>
#include <utility>

#include "platform/foundation/regular_expression.h"
#include "platform/foundation/text.h"

namespace scanvex {

namespace {

using ravo::foundation::canonicallyEqual;
using ravo::foundation::containsCanonically;
using ravo::foundation::RegularExpression;

// These names are what parse stores as the delivery app, the first part of the signature, and what
// resolveCategory and the disclaimer check compare against, so changing one changes all of these
// together.
constexpr const char* kRocketNow = "RocketNow";
constexpr const char* kUber = "Uber";
constexpr const char* kDemaekan = "出前館";
constexpr const char* kMenu = "Menu";

// One app's stored name and the phrases that identify it; the markers view string literals, so
// they live for the whole program.
struct AppMarkers {
  const char* deliveryApp;
  std::vector<std::string_view> markers;
};

// Tested in this order; the first app with a marker in the text wins.
const AppMarkers kAppMarkers[] = {
    {kRocketNow, {"この配達を希望する", "即時マッチング"}},
    {kUber, {"承諾", "申込み"}},
    {kDemaekan, {"秒以内に受諾しないと自動拒否されます"}},
    {kMenu, {"受け付ける"}},
};

// Applied in this order after whitespace is collapsed. Fullwidth parentheses become ASCII so the
// "\\(" patterns of the category look-ups match them, and ① to ⑤ become "(1)" to "(5)"; other
// circled numbers are not in the table and pass through unchanged.
constexpr std::pair<const char*, const char*> kNormalisedCharacters[] = {
    {"（", "("}, {"）", ")"}, {"①", "(1)"}, {"②", "(2)"}, {"③", "(3)"}, {"④", "(4)"}, {"⑤", "(5)"},
};

// Two alternatives with one group each; firstMatch returns whichever group took part. Only the
// half-width yen sign counts, and the group accepts commas anywhere. So "¥," matches with ",", and
// readPrice then gives no price for the whole text instead of moving on to a later amount.
constexpr const char* kPricePattern = "¥\\s*([0-9,]+)|([0-9,]+)\\s*円";
// Lower-case "km" only; a full stop needs digits after it, so "12.km" has no match, and "1,5km"
// matches just "5".
constexpr const char* kDistancePattern = "([0-9]+(?:\\.[0-9]+)?)\\s*km";
// Both parts are required; readMinutes tries this first because the plain pattern would also match
// the "5分" inside "2時間5分".
constexpr const char* kHoursAndMinutesPattern = "([0-9]+)\\s*時間\\s*([0-9]+)\\s*分";
constexpr const char* kMinutesPattern = "([0-9]+)\\s*分";
// Appended to the summary for every app except kUber.
constexpr const char* kDisclaimer =
    "この距離はピックまでの距離を含んでいないため、分析は目安でご利用ください";

// 2^63 as a double: the first whole value that a signed 64-bit integer cannot hold.
constexpr double kInt64Limit = 9223372036854775808.0;

// A count: a non-empty run of ASCII digits that fits a signed 64-bit integer.
std::optional<std::int64_t> readCount(std::string_view digits) {
  // The digit check keeps out a leading '-' that from_chars accepts for a signed type, so a count
  // is never negative; leading zeros stay allowed, and "007" reads as 7.
  if (digits.empty() ||
      !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // Overflow comes back as result_out_of_range, so "9223372036854775808" gives none while
  // "9223372036854775807" reads.
  if (error != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

// A distance figure: ASCII digits with an optional fraction. A figure too small for a double
// reads as 0; one too large for a double cannot be read.
std::optional<double> readDecimal(std::string_view number) {
  double value = 0;
  // chars_format::fixed refuses exponents, so only the digits-and-full-stop form that
  // kDistancePattern captures is read.
  const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value,
                                            std::chars_format::fixed);
  // Any unread trailing character makes the figure unreadable rather than partly read.
  if (end != number.data() + number.size()) return std::nullopt;
  // This error covers figures too small and too large for a double. An integer part of only zeros
  // means the figure was tiny, so it reads as 0; an integer part with a non-zero digit means it
  // was too large.
  if (error == std::errc::result_out_of_range) {
    const std::string_view whole = number.substr(0, number.find('.'));
    const bool belowOne = whole.find_first_not_of('0') == std::string_view::npos;
    return belowOne ? std::optional<double>(0.0) : std::nullopt;
  }
  if (error != std::errc{}) return std::nullopt;
  return value;
}

// Fixed notation with `decimals` digits after a full stop, whatever the locale.
std::string fixed(double value, int decimals) {
  char buffer[400];  // a double's widest fixed form has 309 integer digits
  const auto [end, error] =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
  if (error != std::errc{}) return {};
  return std::string(buffer, end);
}

// Newlines become spaces first, then each whitespace run becomes one space, then the character
// table is applied and the ends are trimmed; parse also stores this result as the record's raw
// text.
std::string normalise(std::string_view text) {
  std::string normalised = ravo::foundation::replacingOccurrences(text, "\n", " ");
  normalised = ravo::foundation::replacingMatches(normalised, "\\s+", " ");
  for (const auto& [from, to] : kNormalisedCharacters) {
    normalised = ravo::foundation::replacingOccurrences(normalised, from, to);
  }
  return ravo::foundation::trimmingWhitespaceAndNewlines(normalised);
}

// kAppMarkers is walked in order and the first marker found decides, so a text with markers of two
// apps goes to the earlier one. Containment is canonical, so a marker written with a decomposed
// character still matches.
std::optional<std::string> detectDeliveryApp(std::string_view text) {
  for (const AppMarkers& app : kAppMarkers) {
    for (std::string_view marker : app.markers) {
      if (containsCanonically(text, marker)) return app.deliveryApp;
    }
  }
  return std::nullopt;
}

// Only the first amount is read. Commas are stripped wherever they stand, so "1,,2," reads as 12;
// an amount beyond the signed 64-bit range gives none.
std::optional<std::int64_t> readPrice(std::string_view text) {
  const auto amount = BroadcastAnalysisParser::firstMatch(text, kPricePattern);
  if (!amount) return std::nullopt;
  return readCount(ravo::foundation::replacingOccurrences(*amount, ",", ""));
}

struct Distance {
  double kilometres;
  std::int64_t metres;
};

// Absent also when the metre value would not fit a signed 64-bit integer, so that the
// kilometres and the metres are always there together.
std::optional<Distance> readDistance(std::string_view text) {
  const auto figure = BroadcastAnalysisParser::firstMatch(text, kDistancePattern);
  if (!figure) return std::nullopt;
  const auto kilometres = readDecimal(*figure);
  if (!kilometres) return std::nullopt;
  // std::round sends halves away from zero; 12.34 km gives 12340 metres.
  const double metres = std::round(*kilometres * 1000.0);
  // 9223372036854776 km gives a metre value above 2^63, so the whole distance is dropped,
  // kilometres included.
  if (!(metres < kInt64Limit)) return std::nullopt;
  return Distance{*kilometres, static_cast<std::int64_t>(metres)};
}

// Hours and minutes anywhere in the text win over plain minutes; a reading whose numbers or
// total do not fit a signed 64-bit integer counts as none.
std::optional<std::int64_t> readMinutes(std::string_view text) {
  // The size check guards the two indexes below, because firstMatchGroups leaves out groups that
  // took no part.
  if (const auto groups = BroadcastAnalysisParser::firstMatchGroups(text, kHoursAndMinutesPattern);
      groups && groups->size() >= 2) {
    const auto hours = readCount((*groups)[0]);
    const auto minutes = readCount((*groups)[1]);
    std::int64_t total = 0;
    // Hours times 60 plus minutes uses overflow-checked built-ins. 153722867280912930 hours and 7
    // minutes give exactly the largest signed 64-bit value; one more hour overflows, and the
    // plain-minutes reading is used instead.
    if (hours && minutes && !__builtin_mul_overflow(*hours, std::int64_t{60}, &total) &&
        !__builtin_add_overflow(total, *minutes, &total)) {
      return total;
    }
  }
  // The fallback takes the first "N分" in the text, which may be the minutes of an hours reading
  // rejected above.
  const auto minutes = BroadcastAnalysisParser::firstMatch(text, kMinutesPattern);
  return minutes ? readCount(*minutes) : std::nullopt;
}

// Under an hour only minutes are printed ("45分"); from 60 on both parts are printed, so 60 gives
// "1時間0分".
std::string timeText(std::int64_t minutes) {
  if (minutes < 60) return std::to_string(minutes) + "分";
  return std::to_string(minutes / 60) + "時間" + std::to_string(minutes % 60) + "分";
}

// Counts of 0 and 1 both give the bare label, so "(0)" and "(1)" read like no count at all; 3 with
// "ppp-" gives "ppp-3".
std::string labelCategory(std::int64_t count, const char* single, const char* counted) {
  return count <= 1 ? std::string(single) : counted + std::to_string(count);
}

}  // namespace

// Only the app and the price are required; distance and time may each be absent and then leave
// their rates empty.
std::optional<ParsedAnalysis> BroadcastAnalysisParser::parse(std::string_view text) {
  std::string normalised = normalise(text);
  // A text of only whitespace is empty here and gives no record.
  if (normalised.empty()) return std::nullopt;

  const auto deliveryApp = detectDeliveryApp(normalised);
  if (!deliveryApp) return std::nullopt;

  std::string category = resolveCategory(normalised, *deliveryApp);

  const auto price = readPrice(normalised);
  if (!price) return std::nullopt;

  const auto distance = readDistance(normalised);
  const auto timeMinutes = readMinutes(normalised);
  const std::optional<double> distanceKm =
      distance ? std::optional<double>(distance->kilometres) : std::nullopt;
  const std::optional<std::int64_t> distanceMeters =
      distance ? std::optional<std::int64_t>(distance->metres) : std::nullopt;

  // No guard against a zero divisor: the display shows the floating-point result.
  const double yen = static_cast<double>(*price);
  std::optional<double> perMinute;
  std::optional<double> perHour;
  // Per hour is price times 60 over minutes: ¥1500 over 25 minutes gives 60 a minute and 3600 an
  // hour, and over 3.4 km it gives 441.18, shown as ¥441.2.
  if (timeMinutes) {
    perMinute = yen / static_cast<double>(*timeMinutes);
    perHour = (yen * 60.0) / static_cast<double>(*timeMinutes);
  }
  std::optional<double> perKilometre;
  if (distanceKm) perKilometre = yen / *distanceKm;

  std::string summary = "[ 分:" + format(perMinute) + " / 距離: " + format(perKilometre) +
                        " ]\u3000時間: " + format(perHour);
  if (*deliveryApp != kUber) summary += std::string("\n") + kDisclaimer;
  // The last line lists the price, then time and distance only when present, with the distance to
  // one decimal.
  summary += "\n¥" + std::to_string(*price);
  if (timeMinutes) summary += "," + timeText(*timeMinutes);
  if (distanceKm) summary += "," + fixed(*distanceKm, 1) + "km";

  // A missing time or distance is written as -1, so the join shows a double dash, e.g.
  // "Menu-delivery-1-800--1--1". The distance part is in metres, so two readings that round to the
  // same metre give the same signature.
  std::string signature = *deliveryApp + "-" + category + "-" + std::to_string(*price) + "-" +
                          std::to_string(timeMinutes.value_or(-1)) + "-" +
                          std::to_string(distanceMeters.value_or(-1));

  return ParsedAnalysis(std::move(category), *deliveryApp, *price, distanceKm, timeMinutes,
                        std::move(summary), std::move(normalised), std::move(signature),
                        distanceMeters);
}

// Names are compared canonically but not case-folded or trimmed, so a lower-case spelling or a
// trailing space falls through to "delivery-1".
std::string BroadcastAnalysisParser::resolveCategory(std::string_view text,
                                                     std::string_view deliveryApp) {
  if (canonicallyEqual(deliveryApp, kRocketNow)) {
    // A missing or overflowing order count gives 1, while "注文 0 件" keeps 0.
    const auto orders = firstMatch(text, "注文\\s*([0-9]+)\\s*件");
    return "delivery-" + std::to_string(orders ? readCount(*orders).value_or(1) : 1);
  }
  if (canonicallyEqual(deliveryApp, kUber)) {
    // Shopping labels are tested before the courier label, so a text with both gets a PPP
    // category.
    if (containsCanonically(text, "買い物代行サービス") ||
        containsCanonically(text, "買い物代行配達サービス")) {
      // The fragment covers both spellings, so the first of either that is followed by a
      // parenthesised count supplies the number.
      return labelCategory(extractLabelCount(text, "買い物代行(?:配達)?サービス"), "PPP", "ppp-");
    }
    if (containsCanonically(text, "クーリエ")) {
      return labelCategory(extractLabelCount(text, "クーリエ"), "courier", "courier-");
    }
    // This branch uses the raw count, so 0 stays "delivery-0" rather than becoming a bare label.
    return "delivery-" + std::to_string(extractLabelCount(text, "配達"));
  }
  if (canonicallyEqual(deliveryApp, kDemaekan)) {
    std::optional<std::int64_t> largest;
    // Every parenthesised number in the text takes part and the largest readable one wins: for
    // "(2) 配達先 (5) x(3)" that is 5. Numbers that overflow are skipped.
    for (const std::string& number : allMatches(text, "\\(([0-9]+)\\)")) {
      if (const auto count = readCount(number))
        largest = std::max(largest.value_or(*count), *count);
    }
    return "delivery-" + std::to_string(largest.value_or(1));
  }
  return "delivery-1";  // "Menu" and every other name
}

std::int64_t BroadcastAnalysisParser::extractLabelCount(std::string_view text,
                                                        std::string_view labelPattern) {
  // The fragment is joined unescaped, so it may hold pattern syntax. An unbalanced fragment makes
  // a pattern that does not compile, and the result is 1. Space is allowed before the parenthesis
  // but not inside it.
  const std::string pattern = std::string(labelPattern) + "\\s*\\(([0-9]+)\\)";
  const auto digits = firstMatch(text, pattern);
  return digits ? readCount(*digits).value_or(1) : 1;
}

std::optional<std::string> BroadcastAnalysisParser::firstMatch(std::string_view text,
                                                               std::string_view pattern) {
  const auto expression = RegularExpression::compile(pattern);
  if (!expression) return std::nullopt;
  auto match = expression->firstMatch(text);
  if (!match) return std::nullopt;
  // Group 0 is skipped, so a pattern with no groups matches yet gives none.
  for (std::size_t group = 1; group < match->groupTexts.size(); ++group) {
    if (match->groupTexts[group]) return std::move(match->groupTexts[group]);
  }
  return std::nullopt;
}

std::optional<std::vector<std::string>> BroadcastAnalysisParser::firstMatchGroups(
    std::string_view text, std::string_view pattern) {
  const auto expression = RegularExpression::compile(pattern);
  if (!expression) return std::nullopt;
  auto match = expression->firstMatch(text);
  if (!match) return std::nullopt;
  // Groups that took no part are dropped and later groups move forward: "(a )?(b) (c)" over "b c"
  // gives "b" and "c". A match with no groups gives an empty list, not none.
  std::vector<std::string> groups;
  for (std::size_t group = 1; group < match->groupTexts.size(); ++group) {
    if (match->groupTexts[group]) groups.push_back(std::move(*match->groupTexts[group]));
  }
  return groups;
}

std::vector<std::string> BroadcastAnalysisParser::allMatches(std::string_view text,
                                                             std::string_view pattern) {
  std::vector<std::string> found;
  const auto expression = RegularExpression::compile(pattern);
  if (!expression) return found;
  // Only group 1 is taken; matches where it took no part add nothing.
  for (auto& match : expression->matches(text)) {
    if (match.groupTexts.size() > 1 && match.groupTexts[1]) {
      found.push_back(std::move(*match.groupTexts[1]));
    }
  }
  return found;
}

std::string BroadcastAnalysisParser::format(std::optional<double> rate) {
  if (!rate) return "-";
  // The rate is first rounded to tenths, halves away from zero, then tested for a zero tenth.
  // 12.96 becomes 13.0 and prints "¥13", 12.94 becomes 12.9, and 99.95 becomes 100.0.
  const double tenths = std::round(*rate * 10.0);
  const double rounded = tenths / 10.0;
  const double whole = std::round(rounded);
  // The 0.05 tolerance absorbs the error of dividing by ten, since most tenths are not exact
  // doubles.
  if (std::fabs(whole - rounded) < 0.05) {
    // The range test keeps the cast defined: -2^63 fits, 2^63 does not.
    if (whole >= -kInt64Limit && whole < kInt64Limit) {
      // Converting through the integer also drops the sign of negative zero.
      return "¥" + std::to_string(static_cast<std::int64_t>(whole));
    }
    return "¥" + fixed(whole, 0);  // beyond 64 bits: every digit of the whole number
  }
  // Not-a-number and the infinities fail the test above. Not-a-number is written unsigned
  // whatever its sign bit (0 / 0 sets it on common processors).
  if (std::isnan(rounded)) return "¥nan";
  if (std::isinf(rounded)) return rounded > 0 ? "¥inf" : "¥-inf";
  // rounded already holds a whole number of tenths, so one decimal shows it as rounded; -3.25
  // gives "¥-3.3".
  return "¥" + fixed(rounded, 1);
}

}  // namespace scanvex
