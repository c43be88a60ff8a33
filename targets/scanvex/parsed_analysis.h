// The record of one parsed offer screen.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace scanvex {

// A read-only record: the constructor sets each field once and the accessors only read it.
class ParsedAnalysis {
 public:
  // Strings are taken by value and moved in. Nothing is checked here; the pairing of distanceKm
  // with distanceMeters, the non-negative price and the summary's line count are what the fuzz
  // target requires of parsed records.
  ParsedAnalysis(std::string category, std::string deliveryApp, std::int64_t price,
                 std::optional<double> distanceKm, std::optional<std::int64_t> timeMinutes,
                 std::string summary, std::string rawText, std::string signature,
                 std::optional<std::int64_t> distanceMeters)
      : category_(std::move(category)),
        deliveryApp_(std::move(deliveryApp)),
        price_(price),
        distanceKm_(distanceKm),
        timeMinutes_(timeMinutes),
        summary_(std::move(summary)),
        rawText_(std::move(rawText)),
        signature_(std::move(signature)),
        distanceMeters_(distanceMeters) {}

  const std::string& category() const { return category_; }
  const std::string& deliveryApp() const { return deliveryApp_; }
  std::int64_t price() const { return price_; }
  std::optional<double> distanceKm() const { return distanceKm_; }
  std::optional<std::int64_t> timeMinutes() const { return timeMinutes_; }
  const std::string& summary() const { return summary_; }
  const std::string& rawText() const { return rawText_; }
  const std::string& signature() const { return signature_; }
  std::optional<std::int64_t> distanceMeters() const { return distanceMeters_; }

 private:
  std::string category_;
  std::string deliveryApp_;
  // Not optional, unlike distance and time, so every record has a price.
  std::int64_t price_;
  std::optional<double> distanceKm_;
  std::optional<std::int64_t> timeMinutes_;
  std::string summary_;
  std::string rawText_;
  std::string signature_;
  std::optional<std::int64_t> distanceMeters_;
};

}  // namespace scanvex
