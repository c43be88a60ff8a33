// Scan store: each saved scan is a JPEG image in the scans directory of the app group's
// container and a record, newest first, in the scans file beside it. Both are bounded to
// BroadcastConstants::maxSavedScans; what falls out is deleted.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string_view>
#include <system_error>

#include "platform/foundation/file_manager.h"
#include "platform/foundation/iso8601_date_formatter.h"
#include "platform/foundation/json_serialization.h"
#include "platform/foundation/regular_file.h"
#include "platform/media/jpeg_encoder.h"
#include "targets/scanvex/broadcast_constants.h"
#include "targets/scanvex/sample_handler.h"

namespace scanvex {
namespace {

namespace fs = std::filesystem;
using ravo::foundation::FileManager;
using ravo::foundation::JSON;
using ravo::foundation::URL;

constexpr double kJpegCompressionQuality = 0.92;

// Serialises the store's read-modify-write sequences within the process: every operation that
// writes or removes takes it, and they call one another, so it is recursive.
std::recursive_mutex& storeMutex() {
  static std::recursive_mutex mutex;
  return mutex;
}

// "<whole ms since 1970>-<signature with every "/" as "-">.jpg".
std::string imageFileName(const std::string& signature) {
  double seconds =
      std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  auto milliseconds = static_cast<std::int64_t>(seconds * 1000.0);
  std::string name = std::to_string(milliseconds) + "-" + signature;
  for (char& c : name) {
    if (c == '/') c = '-';
  }
  return name + ".jpg";
}

// The path with its directory resolved through links and "..", and its last component kept as
// it is; none when the directory does not exist or the path names no entry (".", "..").
std::optional<fs::path> resolvedEntryPath(const fs::path& path) {
  fs::path name = path.filename();
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  std::error_code error;
  fs::path directory = fs::canonical(path.parent_path(), error);
  if (error) return std::nullopt;
  return directory / name;
}

}  // namespace

std::optional<URL> SampleHandler::scansDirectoryURL() {
  FileManager& files = FileManager::defaultManager();
  std::optional<URL> container =
      files.containerURLForSecurityApplicationGroupIdentifier(BroadcastConstants::appGroup);
  if (!container) return std::nullopt;
  URL directory = container->appendingPathComponent(BroadcastConstants::scansDirectoryName,
                                                    /*isDirectory=*/true);
  if (!files.fileExistsAtPath(directory.filePath())) {
    files.createDirectoryAtURL(directory, /*withIntermediateDirectories=*/true);
  }
  return directory;
}

std::optional<URL> SampleHandler::scansMetadataURL() {
  std::optional<URL> directory = scansDirectoryURL();
  if (!directory) return std::nullopt;
  return directory->appendingPathComponent(BroadcastConstants::scansMetadataFileName);
}

std::optional<std::string> SampleHandler::persistScanImage(const ravo::media::BitmapImage& image,
                                                           const std::string& signature) {
  std::lock_guard lock(storeMutex());
  std::optional<URL> directory = scansDirectoryURL();
  if (!directory) return std::nullopt;
  URL file = directory->appendingPathComponent(imageFileName(signature));
  auto jpeg = ravo::media::jpegRepresentation(image, kJpegCompressionQuality);
  if (!jpeg) return std::nullopt;
  std::string_view data(reinterpret_cast<const char*>(jpeg->data()), jpeg->size());
  if (!FileManager::defaultManager().writeData(data, file)) return std::nullopt;
  return file.absoluteString();
}

void SampleHandler::persistScanRecord(const ParsedAnalysis& analysis, const std::string& imageUri) {
  std::lock_guard lock(storeMutex());
  std::optional<URL> metadata = scansMetadataURL();
  if (!metadata) return;
  std::vector<JSON> records = loadExistingScanRecords(*metadata);

  JSON record = JSON::object();
  record["category"] = analysis.category();
  record["createdAt"] =
      ravo::foundation::ISO8601DateFormatter().stringFromDate(std::chrono::system_clock::now());
  record["deliveryApp"] = analysis.deliveryApp();
  record["imageUri"] = imageUri;
  record["price"] = analysis.price();
  record["rawText"] = analysis.rawText();
  record["summary"] = analysis.summary();
  record["distanceKm"] = analysis.distanceKm() ? JSON(*analysis.distanceKm()) : JSON(nullptr);
  record["timeMinutes"] = analysis.timeMinutes() ? JSON(*analysis.timeMinutes()) : JSON(nullptr);
  records.insert(records.begin(), std::move(record));

  trimSavedScans(records);

  // Never longer than its readers take in: a file they would refuse would lose every record.
  auto serialise = [](const JSON& list) {
    return ravo::foundation::dataWithJSONObject(list, ravo::foundation::JSONWriting::prettyPrinted,
                                                ravo::foundation::kDefaultReadLimit);
  };
  JSON list = JSON::array();
  for (JSON& each : records) list.push_back(std::move(each));
  std::optional<std::string> data = serialise(list);
  if (!data && list.size() > 1) {
    // The records read back cannot be written again (too long once pretty-printed, or holding
    // a number beyond JSON): the file counts as unreadable, and the new record goes alone.
    list.erase(list.begin() + 1, list.end());
    data = serialise(list);
  }
  if (!data) return;
  // Replaced as a whole, so that a crash or a reader in the other process never meets a
  // half-written file.
  FileManager::defaultManager().writeData(*data, *metadata,
                                          ravo::foundation::DataWritingOptions::atomic);
  enforceSavedScanLimit();
}

void SampleHandler::trimSavedScans(std::vector<JSON>& records) {
  const auto limit = static_cast<std::size_t>(BroadcastConstants::maxSavedScans);
  if (records.size() <= limit) return;
  for (std::size_t index = limit; index < records.size(); ++index) {
    const JSON& record = records[index];
    std::optional<std::string> imageUri;
    if (auto found = record.find("imageUri"); found != record.end() && found->is_string()) {
      imageUri = found->get<std::string>();
    }
    deleteImage(imageUri);
  }
  records.resize(limit);
}

std::vector<JSON> SampleHandler::loadExistingScanRecords(const URL& url) {
  std::optional<std::string> data = FileManager::defaultManager().readData(url);
  if (!data) return {};
  std::optional<JSON> parsed = ravo::foundation::JSONObjectWithData(*data);
  if (!parsed || !parsed->is_array()) return {};
  std::vector<JSON> records;
  records.reserve(parsed->size());
  for (JSON& element : *parsed) {
    if (!element.is_object()) return {};
    records.push_back(std::move(element));
  }
  return records;
}

void SampleHandler::enforceSavedScanLimit() {
  std::lock_guard lock(storeMutex());
  std::optional<URL> directory = scansDirectoryURL();
  if (!directory) return;
  FileManager& files = FileManager::defaultManager();
  auto listing = files.contentsOfDirectoryAtURL(
      *directory, {ravo::foundation::URLResourceKey::contentModificationDate},
      ravo::foundation::DirectoryEnumerationOptions::skipsHiddenFiles);
  if (!listing) return;

  std::vector<ravo::foundation::DirectoryEntry> entries;
  for (auto& entry : *listing) {
    if (entry.url.lastPathComponent() != BroadcastConstants::scansMetadataFileName) {
      entries.push_back(std::move(entry));
    }
  }
  const auto limit = static_cast<std::size_t>(BroadcastConstants::maxSavedScans);
  if (entries.size() <= limit) return;
  // An entry without a readable date counts as older than any other.
  auto date = [](const ravo::foundation::DirectoryEntry& entry) {
    return entry.contentModificationDate.value_or(ravo::foundation::Date::min());
  };
  std::stable_sort(entries.begin(), entries.end(),
                   [&](const auto& a, const auto& b) { return date(a) < date(b); });
  for (std::size_t index = 0; index < entries.size() - limit; ++index) {
    files.removeItemAtURL(entries[index].url);
  }
}

void SampleHandler::deleteImage(const std::optional<std::string>& uri) {
  if (!uri || uri->empty()) return;
  std::optional<URL> url = URL::parse(*uri);
  if (!url || !url->isFileURL()) return;
  // The scans file lies where another process can write it, so a record may name any path:
  // only an entry directly inside the scans directory is removed.
  std::lock_guard lock(storeMutex());
  std::optional<URL> directory = scansDirectoryURL();
  if (!directory) return;
  // A path that decodes to a NUL character names no file (filePath() is then empty).
  std::optional<fs::path> entry = resolvedEntryPath(url->filePath());
  std::error_code error;
  fs::path scans = fs::canonical(directory->filePath(), error);
  if (!entry || error || entry->parent_path() != scans) return;
  // The scans file is the store's own, never an image of a record.
  if (entry->filename() == BroadcastConstants::scansMetadataFileName) return;
  FileManager::defaultManager().removeItemAtURL(URL::fileURL(*entry));
}

}  // namespace scanvex
