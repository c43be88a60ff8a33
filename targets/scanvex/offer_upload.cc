// Offer upload: posts one blanked screen text with the courier's session and a blurred position
// to the analysis server, and records the outcome of the answer.
#include <string>

#include "platform/foundation/json_serialization.h"
#include "platform/foundation/url.h"
#include "platform/foundation/url_session.h"
#include "targets/scanvex/broadcast_constants.h"
#include "targets/scanvex/sample_handler.h"

namespace scanvex {
namespace {

constexpr std::string_view scanPricePath = "/api/v1/scan-price";

ravo::foundation::JSON coordinate(std::optional<double> degrees) {
  return degrees ? ravo::foundation::JSON(*degrees) : ravo::foundation::JSON(nullptr);
}

}  // namespace

void SampleHandler::upload(const std::string& ocrText) {
  using namespace ravo::foundation;

  std::optional<std::string> baseURL =
      sharedDefaults()->stringForKey(BroadcastConstants::apiBaseUrlKey);
  if (!baseURL) return;
  std::optional<std::string> sessionId =
      sharedDefaults()->stringForKey(BroadcastConstants::sessionIdKey);
  if (!sessionId) return;
  // Joined as they stand: no trimming and no test for a trailing "/".
  std::optional<URL> url = URL::parse(*baseURL + std::string(scanPricePath));
  if (!url) return;
  // The upload holds the handler until its answer has been handled.
  std::shared_ptr<SampleHandler> self = weak_from_this().lock();
  if (!self) return;

  // Counts the upload until its answer is handled, or until a newer position request abandons it.
  std::shared_ptr<void> pending = pendingUploads_.begin();

  resolveCurrentLocation([self, pending, url = *url, sessionId = *sessionId, ocrText](
                             std::optional<double> latitude, std::optional<double> longitude) {
    auto [lat, lon] = self->randomizeLocation(latitude, longitude);

    URLRequest request(url);
    request.httpMethod = "POST";
    request.setValue("application/json", "Content-Type");
    // Only the answer's status is used: no body is read.
    request.maximumResponseBodyLength = 0;

    JSON body = JSON::object();
    body["session_id"] = sessionId;
    body["ocr_text"] = ocrText;
    body["lat"] = coordinate(lat);
    body["lon"] = coordinate(lon);
    std::optional<std::string> data = dataWithJSONObject(body);
    if (!data) return;
    request.httpBody = std::move(*data);

    URLSession::shared()
        .dataTask(std::move(request),
                  [self, pending](std::optional<std::string>, std::shared_ptr<URLResponse> response,
                                  std::optional<URLError> error) {
                    const std::string_view key = BroadcastConstants::lastUploadErrorKey;
                    if (error) {
                      self->sharedDefaults()->setObject(error->localizedDescription, key);
                      return;
                    }
                    auto http = std::dynamic_pointer_cast<HTTPURLResponse>(response);
                    if (!http) {
                      self->sharedDefaults()->setObject(std::string("No HTTP response"), key);
                      return;
                    }
                    const int status = http->statusCode();
                    if (status >= 200 && status <= 299) {
                      self->sharedDefaults()->removeObject(key);
                    } else {
                      self->sharedDefaults()->setObject("HTTP " + std::to_string(status), key);
                    }
                  })
        ->resume();
  });
}

}  // namespace scanvex
