// URLs: parsing as the platform's URL parser accepts text (liburiparser: any valid URI
// reference, absolute or relative), and file URLs.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace ravo::foundation {

class URL {
 public:
  // A valid URI reference, absolute or relative; none for the empty text or invalid syntax.
  static std::optional<URL> parse(std::string_view text);
  // The file URL of an absolute path ("file:///..."), its path percent-encoded.
  static URL fileURL(const std::filesystem::path& path, bool isDirectory = false);

  // The text as parsed (or as built), e.g. "http://127.0.0.1:8080/api/v1/scan-price".
  const std::string& absoluteString() const { return text_; }
  // Lower-case scheme, or empty for a relative reference.
  std::string scheme() const;
  std::string host() const;
  std::optional<int> port() const;
  // The path, percent-decoded.
  std::string path() const;
  bool isFileURL() const { return scheme() == "file"; }
  // The decoded path of a file URL as a filesystem path; empty (no file) when the decoded
  // path holds a NUL character, which no file name can.
  std::filesystem::path filePath() const;
  // A file URL with one more component; a directory component keeps a trailing "/".
  URL appendingPathComponent(std::string_view component, bool isDirectory = false) const;
  std::string lastPathComponent() const;

  bool operator==(const URL& other) const { return text_ == other.text_; }

  // What a transport sends for this URL: its parts in normal form (RFC 3986 syntax
  // normalisation: scheme and host in lower case, escapes of unreserved characters decoded, dot
  // segments removed), so that the server reached is the one that host() names. The host is
  // percent-decoded as host() gives it; the other parts stay percent-encoded; the fragment is
  // left out. An empty host means that the URL names no server.
  struct StandardizedParts {
    std::string scheme;
    std::optional<std::string> user;
    std::optional<std::string> password;
    std::string host;
    std::optional<std::string> port;  // the port's digits as written, when there are any
    std::string path;
    std::optional<std::string> query;
  };
  StandardizedParts standardizedParts() const;

 private:
  explicit URL(std::string text) : text_(std::move(text)) {}
  std::string text_;
};

}  // namespace ravo::foundation
