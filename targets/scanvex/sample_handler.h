// The extension's principal class: keeps the broadcast status, chooses at most one video frame
// per second of presentation time while the analysis is on and the application is in the
// background, reads, screens and decides each chosen frame on its work queue, and uploads
// new offer texts with a blurred position.
//
// Operations are grouped by concern, each group in a source file of its own:
//   sample_handler.cc       lifecycle, status, frame gate, shared defaults
//   frame_recognition.cc    handleVideo, cropBottomHalf
//   text_screening.cc       address blanking, yen-amount test, de-duplication, snapshot
//   offer_upload.cc         upload
//   blurred_position.cc     position request and blurring
//   scan_store.cc           saved scans in the app group's file area
//   offer_notification.cc   local notification
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/dispatch/dispatch_queue.h"
#include "platform/foundation/json_serialization.h"
#include "platform/foundation/url.h"
#include "platform/foundation/user_defaults.h"
#include "platform/media/bitmap_image.h"
#include "platform/media/render_context.h"
#include "platform/replaykit/broadcast_sample_handler.h"
#include "targets/scanvex/parsed_analysis.h"
#include "targets/scanvex/pending_uploads.h"

namespace scanvex {

class BroadcastLocationResolver;

// A latitude and a longitude in degrees, both present or both absent.
using Coordinates = std::pair<std::optional<double>, std::optional<double>>;

class SampleHandler : public ravo::replaykit::BroadcastSampleHandler,
                      public std::enable_shared_from_this<SampleHandler> {
 public:
  SampleHandler();
  ~SampleHandler() override;

  void broadcastStarted(const std::optional<ravo::replaykit::SetupInfo>& setupInfo) override;
  void broadcastPaused() override;
  void broadcastResumed() override;
  void broadcastFinished() override;
  void processSampleBuffer(const std::shared_ptr<ravo::media::SampleBuffer>& sampleBuffer,
                           ravo::media::SampleBufferType type) override;

  // Returns once the frames queued so far have been read and decided and their uploads answered
  // (or abandoned), or at `deadline`.
  void waitUntilIdle(std::chrono::steady_clock::time_point deadline) override;

  // The work queue, so that a host can wait for queued frames before it exits.
  const std::shared_ptr<ravo::dispatch::DispatchQueue>& workQueue() const { return workQueue_; }

 protected:
  // Internal to the extension; protected so that tests can reach them through a subclass.
  double lastProcessedAt() const { return lastProcessedAt_; }
  void setLastProcessedAt(double value) { lastProcessedAt_ = value; }
  std::shared_ptr<BroadcastLocationResolver> locationResolver() const;
  void setLocationResolver(std::shared_ptr<BroadcastLocationResolver> resolver);
  const PendingUploads& pendingUploads() const { return pendingUploads_; }

  // The app group's suite, or the standard defaults when the suite cannot be opened.
  std::shared_ptr<ravo::foundation::UserDefaults> sharedDefaults() const;

  // Frame recognition and decision flow.
  void handleVideo(const std::shared_ptr<ravo::media::SampleBuffer>& sampleBuffer);
  std::shared_ptr<ravo::media::BitmapImage> cropBottomHalf(const ravo::media::BitmapImage& image);

  // Text screening and frame diagnostics.
  bool containsPrice(const std::string& text) const;
  std::string sanitizeOcrText(const std::string& text) const;
  bool shouldNotify(const std::string& text);
  void clearRecognitionState();
  void recordOcrSnapshot(const std::string& recognizedText,
                         const std::optional<std::string>& parsedSummary,
                         const std::string& decision);

  // Scan store.
  std::optional<ravo::foundation::URL> scansDirectoryURL();
  std::optional<ravo::foundation::URL> scansMetadataURL();
  std::optional<std::string> persistScanImage(const ravo::media::BitmapImage& image,
                                              const std::string& signature);
  void persistScanRecord(const ParsedAnalysis& analysis, const std::string& imageUri);
  void trimSavedScans(std::vector<ravo::foundation::JSON>& records);
  std::vector<ravo::foundation::JSON> loadExistingScanRecords(const ravo::foundation::URL& url);
  void enforceSavedScanLimit();
  void deleteImage(const std::optional<std::string>& uri);

  // Offer notification.
  void notify(const std::string& summary);

  // Offer upload and blurred position.
  virtual void upload(const std::string& ocrText);
  Coordinates randomizeLocation(std::optional<double> latitude, std::optional<double> longitude);
  void resolveCurrentLocation(
      std::function<void(std::optional<double>, std::optional<double>)> completion);

 private:
  ravo::media::RenderContext ciContext_;
  std::shared_ptr<ravo::dispatch::DispatchQueue> workQueue_;
  double lastProcessedAt_ = 0.0;
  // Position request in progress (see blurred_position.cc for how it is guarded).
  std::shared_ptr<BroadcastLocationResolver> locationResolver_;
  // Uploads started and not yet answered, which the host lets finish before it exits.
  PendingUploads pendingUploads_;
};

}  // namespace scanvex
