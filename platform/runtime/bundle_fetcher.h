// Fetches a script bundle (or a development server's status text) over HTTP with libcurl.
#pragma once

#include <chrono>
#include <string>

namespace ravo::runtime {

struct FetchResult {
  bool succeeded = false;  // a 2xx answer was read whole
  long statusCode = 0;     // 0 when no HTTP answer came
  std::string body;
  std::string error;  // why it failed, in words, e.g. "HTTP 404" or "Couldn't connect to server"
};

// GET `url` (http, https or file only), giving up after `timeout`. Never throws.
FetchResult fetchURL(const std::string& url, std::chrono::milliseconds timeout);

}  // namespace ravo::runtime
