/*
 * A URL keeps its text as given and derives each part on demand by splitting that text;
 * liburiparser only validates it in parse and produces the RFC 3986 normal form for
 * standardizedParts. split cuts the text at its first delimiters into scheme, authority, path and
 * the rest, hostAndPort cuts the authority further, and decodePercent turns %XX escapes back into
 * bytes for host and path. fileURL and appendingPathComponent build text by percent-encoding path
 * bytes with encodePath, so path() reads them back decoded.
 */
#include "platform/foundation/url.h"

#include <uriparser/Uri.h>

#include <cctype>
#include <system_error>

namespace ravo::foundation {
namespace {

// The parts of a URI reference, as views into its text (RFC 3986, appendix B). Only used on
// text that liburiparser has accepted.
struct Parts {
  std::string_view scheme;
  std::string_view authority;
  bool hasAuthority = false;
  std::string_view path;
  // Kept whole and reattached as it is by appendingPathComponent.
  std::string_view rest;  // "?query#fragment", whatever follows the path
};

Parts split(std::string_view text) {
  Parts parts;
  std::size_t position = 0;
  std::size_t colon = text.find_first_of(":/?#");
  if (colon != std::string_view::npos && colon > 0 && text[colon] == ':') {
    parts.scheme = text.substr(0, colon);
    position = colon + 1;
  }
  if (text.substr(position, 2) == "//") {
    std::size_t end = text.find_first_of("/?#", position + 2);
    if (end == std::string_view::npos) end = text.size();
    parts.hasAuthority = true;
    parts.authority = text.substr(position + 2, end - position - 2);
    position = end;
  }
  std::size_t pathEnd = text.find_first_of("?#", position);
  if (pathEnd == std::string_view::npos) pathEnd = text.size();
  parts.path = text.substr(position, pathEnd - position);
  parts.rest = text.substr(pathEnd);
  return parts;
}

bool isUnreserved(unsigned char c) {
  return std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~';
}

// Percent-encodes everything but the characters a path may hold as they are.
std::string encodePath(std::string_view text) {
  // Sub-delimiters plus ':', '@' and '/' stay literal; keeping '/' lets a multi-segment path keep
  // its separators.
  static constexpr std::string_view kept = "!$&'()*+,;=:@/";
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if (isUnreserved(c) || kept.find(static_cast<char>(c)) != std::string_view::npos) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      // High then low nibble in uppercase hex: a space, 0x20, becomes "%20".
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 0xF]);
    }
  }
  return out;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string decodePercent(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A '%' not followed by two hex digits is copied as it is, so "%zz" stays "%zz".
    if (text[i] == '%' && i + 2 < text.size()) {
      int high = hexValue(text[i + 1]);
      int low = hexValue(text[i + 2]);
      if (high >= 0 && low >= 0) {
        // The decoded byte may be any value, NUL included, which filePath checks for.
        out.push_back(static_cast<char>(high * 16 + low));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

// The authority's host and port text: "user@host:port", "[::1]:80".
std::pair<std::string_view, std::string_view> hostAndPort(std::string_view authority) {
  // The last '@' ends the user info, so an '@' inside it does not shift the host.
  std::size_t at = authority.rfind('@');
  if (at != std::string_view::npos) authority.remove_prefix(at + 1);
  std::size_t hostEnd;
  if (!authority.empty() && authority.front() == '[') {
    hostEnd = authority.find(']');
    // Without a closing bracket the whole authority is returned as the host, with no port.
    if (hostEnd == std::string_view::npos) return {authority, {}};
    std::string_view host = authority.substr(1, hostEnd - 1);
    std::string_view rest = authority.substr(hostEnd + 1);
    if (!rest.empty() && rest.front() == ':') rest.remove_prefix(1);
    return {host, rest};
  }
  // Without brackets the first ':' splits host from port: "user@h:8080" gives "h" and "8080".
  hostEnd = authority.find(':');
  if (hostEnd == std::string_view::npos) return {authority, {}};
  return {authority.substr(0, hostEnd), authority.substr(hostEnd + 1)};
}

}  // namespace

std::optional<URL> URL::parse(std::string_view text) {
  if (text.empty()) return std::nullopt;
  UriUriA uri;
  const char* error = nullptr;
  // The begin and end pointers let the view be parsed without a terminating NUL.
  int status = uriParseSingleUriExA(&uri, text.data(), text.data() + text.size(), &error);
  if (status != URI_SUCCESS) return std::nullopt;
  // The parsed structure only validates; it is freed at once and the URL keeps the original text.
  uriFreeUriMembersA(&uri);
  return URL(std::string(text));
}

URL URL::fileURL(const std::filesystem::path& path, bool isDirectory) {
  std::error_code error;
  std::filesystem::path absolute = std::filesystem::absolute(path, error);
  // When absolute fails the given path is used; lexically_normal then folds "." and "..", so
  // "/a/./b/../c" becomes "/a/c".
  std::string text = (error ? path : absolute).lexically_normal().string();
  if (text.empty() || text.front() != '/') text.insert(text.begin(), '/');
  if (isDirectory && text.back() != '/') text.push_back('/');
  if (!isDirectory && text.size() > 1 && text.back() == '/') text.pop_back();
  return URL("file://" + encodePath(text));
}

std::string URL::scheme() const {
  std::string scheme(split(text_).scheme);
  // Schemes compare case-insensitively, so "HTTP" is reported as "http".
  for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return scheme;
}

std::string URL::host() const {
  Parts parts = split(text_);
  return decodePercent(hostAndPort(parts.authority).first);
}

std::optional<int> URL::port() const {
  std::string_view portText = hostAndPort(split(text_).authority).second;
  // More than five digits is rejected before the loop, which keeps the int from overflowing; any
  // non-digit also gives no port.
  if (portText.empty() || portText.size() > 5) return std::nullopt;
  int port = 0;
  for (char c : portText) {
    if (c < '0' || c > '9') return std::nullopt;
    port = port * 10 + (c - '0');
  }
  return port;
}

std::string URL::path() const {
  std::string path = decodePercent(split(text_).path);
  // A directory's path is given without its trailing "/", as the platform does.
  if (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

namespace {

// The URI reference in RFC 3986 normal form; the text itself when it cannot be normalised.
std::string normalForm(const std::string& text) {
  UriUriA uri;
  const char* error = nullptr;
  if (uriParseSingleUriExA(&uri, text.data(), text.data() + text.size(), &error) != URI_SUCCESS) {
    // Text that does not parse is returned unchanged rather than failing.
    return text;
  }
  std::string normal = text;
  int length = 0;
  if (uriNormalizeSyntaxA(&uri) == URI_SUCCESS &&
      uriToStringCharsRequiredA(&uri, &length) == URI_SUCCESS) {
    // One extra byte for the terminating NUL that uriToStringA writes, cut off again after the
    // write.
    std::string written(static_cast<std::size_t>(length) + 1, '\0');
    if (uriToStringA(written.data(), &uri, length + 1, nullptr) == URI_SUCCESS) {
      written.resize(static_cast<std::size_t>(length));
      normal = std::move(written);
    }
  }
  uriFreeUriMembersA(&uri);
  return normal;
}

}  // namespace

URL::StandardizedParts URL::standardizedParts() const {
  const std::string normal = normalForm(text_);
  Parts parts = split(normal);
  StandardizedParts result;
  result.scheme = std::string(parts.scheme);
  for (char& c : result.scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // User info is everything before the last '@', split at its first ':' into user and password.
  if (std::size_t at = parts.authority.rfind('@'); at != std::string_view::npos) {
    std::string_view userInfo = parts.authority.substr(0, at);
    std::size_t colon = userInfo.find(':');
    result.user = std::string(userInfo.substr(0, colon));
    if (colon != std::string_view::npos) result.password = std::string(userInfo.substr(colon + 1));
  }
  auto [host, port] = hostAndPort(parts.authority);
  result.host = decodePercent(host);
  if (!port.empty()) result.port = std::string(port);
  // The path stays percent-encoded as the normal form gives it, unlike path(), which decodes.
  result.path = std::string(parts.path);
  // A rest that starts with '#' has no query; the query otherwise runs up to the '#'.
  if (!parts.rest.empty() && parts.rest.front() == '?') {
    std::string_view query = parts.rest.substr(1);
    result.query = std::string(query.substr(0, query.find('#')));
  }
  return result;
}

std::filesystem::path URL::filePath() const {
  std::string decoded = path();
  // A "%00" in the path decodes to NUL, and then the result is an empty path.
  if (decoded.find('\0') != std::string::npos) return {};
  return std::filesystem::path(std::move(decoded));
}

URL URL::appendingPathComponent(std::string_view component, bool isDirectory) const {
  Parts parts = split(text_);
  // Everything up to the end of the path is kept; the query and fragment are set aside and
  // reattached after the new component.
  std::string text(text_.data(), parts.path.data() + parts.path.size());
  if (text.empty() || text.back() != '/') text.push_back('/');
  while (!component.empty() && component.front() == '/') component.remove_prefix(1);
  text += encodePath(component);
  if (isDirectory && text.back() != '/') text.push_back('/');
  text += parts.rest;
  return URL(std::move(text));
}

std::string URL::lastPathComponent() const {
  std::string path = this->path();
  // The root keeps its "/", "/a/b" gives "b", and a path without any '/' is returned whole.
  if (path == "/") return path;
  std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace ravo::foundation
