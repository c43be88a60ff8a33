// Fetches a script bundle (or a development server's status text) and waits for it: http and
// https through the process's URL session, file URLs from the disk.
#pragma once

#include <chrono>
#include <string>

#include "platform/runtime/cancellation.h"

namespace ravo::runtime {

struct FetchResult {
  bool succeeded = false;  // a 2xx answer (or the file) was read whole
  long statusCode = 0;     // 0 when no HTTP answer came
  std::string body;
  std::string
      error;  // why it failed, in words, e.g. "HTTP 404" or "Could not connect to the server."
};

// GET `url` (http, https or file only), giving up after `timeout`, or as soon as `cancellation`
// is cancelled (then the error is "cancelled"); on a runtime's JavaScript thread, that is the
// runtime's ending. Never throws. Must not be called on the URL session's own thread, which
// delivers the answer.
FetchResult fetchURL(const std::string& url, std::chrono::milliseconds timeout,
                     Cancellation* cancellation = Cancellation::ofCurrentThread());

}  // namespace ravo::runtime
