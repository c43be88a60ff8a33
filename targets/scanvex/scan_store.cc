// Scan store (placeholder: keeps nothing yet).
#include "targets/scanvex/sample_handler.h"

namespace scanvex {

std::optional<ravo::foundation::URL> SampleHandler::scansDirectoryURL() { return std::nullopt; }

std::optional<ravo::foundation::URL> SampleHandler::scansMetadataURL() { return std::nullopt; }

std::optional<std::string> SampleHandler::persistScanImage(const ravo::media::BitmapImage& image,
                                                           const std::string& signature) {
  (void)image;
  (void)signature;
  return std::nullopt;
}

void SampleHandler::persistScanRecord(const ParsedAnalysis& analysis, const std::string& imageUri) {
  (void)analysis;
  (void)imageUri;
}

void SampleHandler::trimSavedScans(std::vector<ravo::foundation::JSON>& records) { (void)records; }

std::vector<ravo::foundation::JSON> SampleHandler::loadExistingScanRecords(
    const ravo::foundation::URL& url) {
  (void)url;
  return {};
}

void SampleHandler::enforceSavedScanLimit() {}

void SampleHandler::deleteImage(const std::optional<std::string>& uri) { (void)uri; }

}  // namespace scanvex
