// Fetches a script bundle (or a development server's status text) and waits for it: http and
// https through the process's URL session, file URLs from the disk. What is fetched is read
// only up to a length limit, so that no server or file can make the fetch take memory without
// bound.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

#include "platform/runtime/cancellation.h"

namespace ravo::runtime {

struct FetchResult {
  bool succeeded = false;  // a 2xx answer (or the file) was read whole
  long statusCode = 0;     // 0 when no HTTP answer came
  std::string body;
  std::string
      error;  // why it failed, in words, e.g. "HTTP 404" or "Could not connect to the server."
  bool tooLarge = false;  // an answer came whose body is longer than the fetch's limit
};

// The longest script bundle that is fetched: far beyond any bundle of the application.
inline constexpr std::size_t kBundleLengthLimit = std::size_t{64} << 20;

// GET `url` (http, https or file only), giving up after `timeout`, or as soon as `cancellation`
// is cancelled (then the error is "cancelled"); on a runtime's JavaScript thread, that is the
// runtime's ending. An answer or file longer than `maxLength` bytes is not read beyond it: the
// fetch fails, with an error that names the limit ("the answer is larger than 64 MiB"). Never
// throws. Must not be called on the URL session's own thread, which delivers the answer.
FetchResult fetchURL(const std::string& url, std::chrono::milliseconds timeout,
                     std::size_t maxLength,
                     Cancellation* cancellation = Cancellation::ofCurrentThread());

// As above, up to kBundleLengthLimit bytes.
FetchResult fetchURL(const std::string& url, std::chrono::milliseconds timeout,
                     Cancellation* cancellation = Cancellation::ofCurrentThread());

// A length in words, for messages: "64 MiB", "4 KiB", "1000 bytes".
std::string lengthInWords(std::size_t bytes);

}  // namespace ravo::runtime
