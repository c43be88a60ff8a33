/*
 * Turns a command line into a LaunchRequest, and moves a LaunchRequest to and from one line of
 * JSON. Both directions accept a URL only through absoluteURL. Decoding refuses anything it does
 * not fully understand rather than dropping parts of it, so a receiver gets either a whole request
 * or none.
 */
#include "platform/uikit/launch_request.h"

#include "platform/foundation/json_serialization.h"

namespace ravo::uikit {

namespace {
constexpr const char* kUsage =
    "usage: app [--open URL | --continue-activity TYPE [URL]]\n"
    "  --open URL                      open URL, in the app already running when there is one\n"
    "  --continue-activity TYPE [URL]  continue a user activity of TYPE, with its web page URL\n"
    "One app runs for each DEVICE_ROOT. SIGUSR1 moves it to the background, SIGUSR2 makes it\n"
    "active, SIGTERM ends it.\n";

std::optional<foundation::URL> absoluteURL(std::string_view text) {
  auto url = foundation::URL::parse(text);
  if (!url || url->scheme().empty()) return std::nullopt;
  return url;
}

std::string quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }
}  // namespace

ParsedLaunchArguments parseLaunchArguments(int argc, char** argv) {
  // Builds the error as "app: <problem>", a newline, then the usage without its last newline, so
  // the message does not end in one; the request stays empty.
  auto failure = [](const std::string& problem) {
    std::string usage = kUsage;
    usage.pop_back();  // the caller ends the message
    return ParsedLaunchArguments{std::monostate{}, "app: " + problem + "\n" + usage, {}};
  };
  // No arguments: an empty request with neither an error nor help.
  if (argc <= 1) return {};
  std::string_view option = argv[1];
  if (option == "--help" || option == "-h") return {std::monostate{}, {}, kUsage};
  if (option == "--open") {
    if (argc < 3) return failure("--open needs a URL");
    if (argc > 3) return failure("unexpected argument " + quoted(argv[3]));
    auto url = absoluteURL(argv[2]);
    if (!url) return failure("--open takes an absolute URL, not " + quoted(argv[2]));
    return {OpenURLRequest{*url}, {}, {}};
  }
  if (option == "--continue-activity") {
    if (argc < 3) return failure("--continue-activity needs an activity type");
    if (argc > 4) return failure("unexpected argument " + quoted(argv[4]));
    if (std::string_view(argv[2]).empty()) {
      return failure("--continue-activity takes a non-empty activity type");
    }
    ContinueActivityRequest request{argv[2], std::nullopt};
    // The URL is optional, but when given it must be absolute, otherwise the whole command line
    // fails.
    if (argc == 4) {
      request.webpageURL = absoluteURL(argv[3]);
      if (!request.webpageURL) {
        return failure("--continue-activity takes an absolute URL after the type, not " +
                       quoted(argv[3]));
      }
    }
    return {request, {}, {}};
  }
  // A lone "-" is one character long and so counts as an unexpected argument, not an unknown
  // option.
  if (option.size() > 1 && option[0] == '-') return failure("unknown option " + quoted(option));
  return failure("unexpected argument " + quoted(option));
}

std::string encodeLaunchRequest(const LaunchRequest& request) {
  foundation::JSON object = foundation::JSON::object();
  if (auto open = std::get_if<OpenURLRequest>(&request)) {
    object["request"] = "open";
    object["url"] = open->url.absoluteString();
  } else if (auto activity = std::get_if<ContinueActivityRequest>(&request)) {
    object["request"] = "continueActivity";
    object["activityType"] = activity->activityType;
    if (activity->webpageURL) object["webpageURL"] = activity->webpageURL->absoluteString();
  } else {
    object["request"] = "none";
  }
  // Falls back to "{}", which decodeLaunchRequest refuses because it has no "request" member.
  return foundation::dataWithJSONObject(object).value_or("{}");
}

std::optional<LaunchRequest> decodeLaunchRequest(std::string_view line) {
  auto object = foundation::JSONObjectWithData(line);
  if (!object || !object->is_object()) return std::nullopt;
  // Gives a member's text only when the member exists and is a JSON string; a number or null
  // counts as missing.
  auto text = [&](const char* key) -> std::optional<std::string> {
    auto member = object->find(key);
    if (member == object->end() || !member->is_string()) return std::nullopt;
    return member->get<std::string>();
  };
  auto kind = text("request");
  // A missing or non-string "request" gives an empty optional, which equals none of these kinds
  // and so falls through to refusal.
  if (kind == "none") return LaunchRequest{};
  if (kind == "open") {
    auto urlText = text("url");
    auto url = urlText ? absoluteURL(*urlText) : std::nullopt;
    if (!url) return std::nullopt;
    return LaunchRequest{OpenURLRequest{*url}};
  }
  if (kind == "continueActivity") {
    auto type = text("activityType");
    if (!type || type->empty()) return std::nullopt;
    ContinueActivityRequest request{*type, std::nullopt};
    // A webpageURL member that is present but not a string, or not absolute, refuses the whole
    // request rather than being dropped.
    if (object->contains("webpageURL")) {
      auto urlText = text("webpageURL");
      request.webpageURL = urlText ? absoluteURL(*urlText) : std::nullopt;
      if (!request.webpageURL) return std::nullopt;
    }
    return LaunchRequest{request};
  }
  return std::nullopt;
}

}  // namespace ravo::uikit
