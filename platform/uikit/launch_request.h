// What a start of `app` asks of the application: nothing, opening a URL (`--open URL`) or
// continuing a user activity (`--continue-activity TYPE [URL]`); passed on to a running
// instance as one line of JSON.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "platform/foundation/url.h"

namespace ravo::uikit {

struct OpenURLRequest {
  foundation::URL url;
};

struct ContinueActivityRequest {
  std::string activityType;
  std::optional<foundation::URL> webpageURL;
};

using LaunchRequest = std::variant<std::monostate, OpenURLRequest, ContinueActivityRequest>;

// The request of a command line (argv[0] is skipped), or an error message that names the wrong
// argument (an unknown option, a missing or extra operand, a URL that is not absolute),
// followed by the usage; or, for "--help" or "-h", the usage alone, which the caller prints on
// standard output before anything of the application exists.
struct ParsedLaunchArguments {
  LaunchRequest request;
  std::string error;  // empty when the arguments are fine
  std::string help;   // the usage, when it was asked for
};
ParsedLaunchArguments parseLaunchArguments(int argc, char** argv);

// The request as one line of JSON (no newline), and back; decoding gives none for anything
// but a well-formed request with a valid URL and a non-empty activity type.
std::string encodeLaunchRequest(const LaunchRequest& request);
std::optional<LaunchRequest> decodeLaunchRequest(std::string_view line);

}  // namespace ravo::uikit
