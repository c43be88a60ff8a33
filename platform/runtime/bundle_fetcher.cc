/*
 * Fetches a URL and blocks for the result. File URLs are read by the file manager up to the limit.
 * Other URLs go through the shared URL session, whose completion handler fills a FetchResult and
 * fulfils a promise that this thread waits on. The wait is bounded by the timeout, and an optional
 * cancellation can stop the task before or during it.
 */
#include "platform/runtime/bundle_fetcher.h"

#include <future>
#include <memory>
#include <optional>

#include "platform/foundation/file_manager.h"
#include "platform/foundation/url.h"
#include "platform/foundation/url_session.h"

namespace ravo::runtime {

// Uses the largest unit that divides the length exactly: 4096 gives "4 KiB" and 64 << 20 gives "64
// MiB"; 1000 is not a whole KiB, so it gives "1000 bytes", and 1 gives "1 byte".
std::string lengthInWords(std::size_t bytes) {
  constexpr std::size_t kibibyte = 1024, mebibyte = kibibyte * 1024;
  if (bytes >= mebibyte && bytes % mebibyte == 0) return std::to_string(bytes / mebibyte) + " MiB";
  if (bytes >= kibibyte && bytes % kibibyte == 0) return std::to_string(bytes / kibibyte) + " KiB";
  return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
}

FetchResult fetchURL(const std::string& text, std::chrono::milliseconds timeout,
                     Cancellation* cancellation) {
  return fetchURL(text, timeout, kBundleLengthLimit, cancellation);
}

FetchResult fetchURL(const std::string& text, std::chrono::milliseconds timeout,
                     std::size_t maxLength, Cancellation* cancellation) {
  FetchResult result;
  const std::optional<foundation::URL> url = foundation::URL::parse(text);
  if (!url) {
    // A text that does not parse fails before any request, leaving statusCode at 0.
    result.error = "unsupported URL";
    return result;
  }
  if (url->isFileURL()) {
    std::string error;
    auto data = foundation::FileManager::defaultManager().readData(*url, &error, maxLength);
    if (!data) {
      // Falls back to a general message when the reader gives no reason.
      result.error = error.empty() ? "the file could not be read" : error;
      return result;
    }
    result.body = std::move(*data);
    result.succeeded = true;
    return result;
  }

  foundation::URLRequest request(*url, foundation::URLRequestCachePolicy::useProtocolCachePolicy,
                                 std::chrono::duration<double>(timeout).count());
  request.maximumResponseBodyLength = maxLength;
  // Held by both this function and the handler, so the promise stays alive whichever finishes
  // first, even after a timeout has returned.
  auto answer = std::make_shared<std::promise<FetchResult>>();
  auto answered = answer->get_future();
  auto task = foundation::URLSession::shared().dataTask(
      std::move(request), [answer, maxLength](std::optional<std::string> data,
                                              std::shared_ptr<foundation::URLResponse> response,
                                              std::optional<foundation::URLError> error) {
        FetchResult fetched;
        // This error code sets tooLarge and leaves the body empty; the message names the limit,
        // e.g. 999 gives "the answer is larger than 999 bytes".
        if (error && error->code == foundation::URLError::dataLengthExceedsMaximum) {
          fetched.tooLarge = true;
          fetched.error = "the answer is larger than " + lengthInWords(maxLength);
        } else if (error) {
          fetched.error = error->localizedDescription;
        } else if (auto http = std::dynamic_pointer_cast<foundation::HTTPURLResponse>(response)) {
          fetched.statusCode = http->statusCode();
          // Only 2xx succeeds; e.g. 404 gives statusCode 404 and the error "HTTP 404", with an
          // empty body.
          if (fetched.statusCode >= 200 && fetched.statusCode <= 299) {
            if (data) fetched.body = std::move(*data);
            fetched.succeeded = true;
          } else {
            fetched.error = "HTTP " + std::to_string(fetched.statusCode);
          }
        } else {
          // A response that is not HTTP leaves statusCode at 0.
          fetched.error = "No HTTP response";
        }
        answer->set_value(std::move(fetched));
      });
  // Checked after the task is made but before resume, so an already cancelled fetch never starts
  // its task.
  if (cancellation != nullptr && cancellation->isCancelled()) {
    result.error = "cancelled";
    return result;
  }
  task->resume();
  // A cancelled task answers at once, with the error "cancelled".
  const auto cancelled = cancellation != nullptr
                             ? cancellation->whenCancelled([task] { task->cancel(); })
                             : Cancellation::Registration();
  // The session's timeout counts idle time; the whole fetch is bounded here as well.
  if (answered.wait_for(timeout) != std::future_status::ready) {
    // The handler may still run later and set the shared promise, which nothing reads any more.
    task->cancel();
    result.error = "The request timed out.";
    return result;
  }
  return answered.get();
}

}  // namespace ravo::runtime
