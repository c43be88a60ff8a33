#include "platform/foundation/url.h"

#include <gtest/gtest.h>

namespace ravo::foundation {
namespace {

TEST(URLTest, ParsesValidReferencesOnly) {
  struct Case {
    const char* text;
    bool parses;
  };
  const Case cases[] = {
      {"http://127.0.0.1:8080/api/v1/scan-price", true},
      {"https://example.test//api/v1/scan-price", true},  // a doubled "/" is a valid path
      {"/api/v1/scan-price", true},                       // relative reference
      {"api/v1", true},
      {"file:///tmp/a%20b.jpg", true},
      {"ftp://host/file", true},
      {"http://[::1]:80/", true},
      {"", false},
      {"http://exa mple.test/", false},  // a space is no URI character
      {"http://host/%zz", false},        // broken percent-escape
      {"http://[::1/", false},
      {"ht tp://host/", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(URL::parse(c.text).has_value(), c.parses) << c.text;
  }
}

TEST(URLTest, KeepsTheTextAndSplitsItsParts) {
  auto url = URL::parse("HTTP://user@Example.test:8443/a%20b/c?q=1#f");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->absoluteString(), "HTTP://user@Example.test:8443/a%20b/c?q=1#f");
  EXPECT_EQ(url->scheme(), "http");
  EXPECT_EQ(url->host(), "Example.test");
  EXPECT_EQ(url->port(), 8443);
  EXPECT_EQ(url->path(), "/a b/c");
  EXPECT_EQ(url->lastPathComponent(), "c");
  EXPECT_FALSE(url->isFileURL());

  auto ipv6 = URL::parse("http://[::1]:9/x");
  ASSERT_TRUE(ipv6);
  EXPECT_EQ(ipv6->host(), "::1");
  EXPECT_EQ(ipv6->port(), 9);

  auto relative = URL::parse("/api/v1/scan-price");
  ASSERT_TRUE(relative);
  EXPECT_EQ(relative->scheme(), "");
  EXPECT_EQ(relative->host(), "");
  EXPECT_EQ(relative->port(), std::nullopt);
  EXPECT_EQ(relative->path(), "/api/v1/scan-price");
}

TEST(URLTest, FileURLEncodesAndDecodesThePath) {
  URL file = URL::fileURL("/a b/c#1%.jpg");
  EXPECT_EQ(file.absoluteString(), "file:///a%20b/c%231%25.jpg");
  EXPECT_TRUE(file.isFileURL());
  EXPECT_EQ(file.filePath(), std::filesystem::path("/a b/c#1%.jpg"));
  EXPECT_EQ(file.lastPathComponent(), "c#1%.jpg");
  EXPECT_TRUE(URL::parse(file.absoluteString()));

  URL unicode = URL::fileURL("/tmp/スキャン.jpg");
  EXPECT_EQ(unicode.absoluteString(), "file:///tmp/%E3%82%B9%E3%82%AD%E3%83%A3%E3%83%B3.jpg");
  EXPECT_EQ(unicode.filePath(), std::filesystem::path("/tmp/スキャン.jpg"));

  URL relative = URL::fileURL("x.jpg");
  EXPECT_EQ(relative.filePath(), std::filesystem::current_path() / "x.jpg");
}

TEST(URLTest, DirectoriesEndInASlashAndTakeComponents) {
  URL directory = URL::fileURL("/data/analytics-scans", /*isDirectory=*/true);
  EXPECT_EQ(directory.absoluteString(), "file:///data/analytics-scans/");
  EXPECT_EQ(directory.filePath(), std::filesystem::path("/data/analytics-scans"));
  EXPECT_EQ(directory.lastPathComponent(), "analytics-scans");

  URL file = directory.appendingPathComponent("scan 1.jpg");
  EXPECT_EQ(file.absoluteString(), "file:///data/analytics-scans/scan%201.jpg");
  EXPECT_EQ(file.filePath(), std::filesystem::path("/data/analytics-scans/scan 1.jpg"));

  URL nested = URL::fileURL("/data").appendingPathComponent("sub", /*isDirectory=*/true);
  EXPECT_EQ(nested.absoluteString(), "file:///data/sub/");

  auto web = URL::parse("http://host/api?x=1");
  ASSERT_TRUE(web);
  EXPECT_EQ(web->appendingPathComponent("v1").absoluteString(), "http://host/api/v1?x=1");
  EXPECT_EQ(URL::fileURL("/").lastPathComponent(), "/");
}

TEST(URLTest, StandardizedPartsAreWhatATransportSends) {
  struct Case {
    const char* text;
    std::string host;
    std::optional<std::string> port;
    std::string path;
    std::optional<std::string> query;
  };
  const Case cases[] = {
      {"http://127.0.0.1:8080/api/v1/scan-price", "127.0.0.1", "8080", "/api/v1/scan-price", {}},
      {"HTTP://Example.TEST/a/./b/../c%7e%2f?q=%2f#f", "example.test", {}, "/a/c~%2F", "q=%2F"},
      {"http://%31%32%37.0.0.1:1/", "127.0.0.1", "1", "/", {}},
      {"http://[::1]:9/x?", "0000:0000:0000:0000:0000:0000:0000:0001", "9", "/x", ""},
      {"http://host:/p", "host", {}, "/p", {}},
      {"http://host", "host", {}, "", {}},
      {"https://host//api", "host", {}, "//api", {}},  // a doubled "/" stays
      // No authority: these name no server, whatever a lenient reader makes of them.
      {"http:/127.0.0.1:18080/m", "", {}, "/127.0.0.1:18080/m", {}},
      {"http:127.0.0.1:18080/m", "", {}, "127.0.0.1:18080/m", {}},
      {"http:///m", "", {}, "/m", {}},
      {"/api/v1/scan-price", "", {}, "/api/v1/scan-price", {}},
  };
  for (const Case& c : cases) {
    auto url = URL::parse(c.text);
    ASSERT_TRUE(url) << c.text;
    URL::StandardizedParts parts = url->standardizedParts();
    EXPECT_EQ(parts.host, c.host) << c.text;
    EXPECT_EQ(url->host().empty(), c.host.empty()) << c.text;  // the same server, or none
    EXPECT_EQ(parts.port, c.port) << c.text;
    EXPECT_EQ(parts.path, c.path) << c.text;
    EXPECT_EQ(parts.query, c.query) << c.text;
  }

  auto withUser = URL::parse("HTTP://User:Pa%3ass@Host/");
  ASSERT_TRUE(withUser);
  URL::StandardizedParts parts = withUser->standardizedParts();
  EXPECT_EQ(parts.scheme, "http");
  EXPECT_EQ(parts.user, "User");
  EXPECT_EQ(parts.password, "Pa%3Ass");
  EXPECT_EQ(parts.host, "host");
  EXPECT_FALSE(URL::parse("http://host/")->standardizedParts().user);
}

}  // namespace
}  // namespace ravo::foundation
