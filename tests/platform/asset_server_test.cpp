/*
 * Feeds a small page, compressed with Brotli as the embedded files are, to the lookup that answers
 * the app's own URIs, and checks status, content type and body. The helpers for content types,
 * page URIs and the content security policy are pure lookups and are checked without a page. Paths
 * and hosts have to match exactly, so many cases are near misses.
 */
#include "platform/asset_server.hpp"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using parvello::embedded::File;
namespace assets = parvello::platform::assets;

// size goes in as the room in the buffer and comes back as the length written, hence the final
// resize. EXPECT is used because ASSERT works only in functions that return void.
std::vector<unsigned char> compress(const std::string& text) {
  std::size_t size = BrotliEncoderMaxCompressedSize(text.size()) + 16;
  std::vector<unsigned char> out(size);
  EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                                    reinterpret_cast<const std::uint8_t*>(text.data()), &size, out.data()));
  out.resize(size);
  return out;
}

// A small built page as the embedding tool stores it.
struct Page {
  std::string html = "<!doctype html><title>Parvello</title>";
  std::string js = "console.log('ä€');";
  // Declared before files, whose entries take pointers into these vectors; members are initialised
  // in the order of declaration. The compressed form of an empty text still has bytes, so
  // empty_z.data() points at real data.
  std::vector<unsigned char> html_z = compress(html), js_z = compress(js), empty_z = compress("");
  // Expected to fail decompression; its entry in files claims 40 bytes of text.
  std::vector<unsigned char> broken = {0x1b, 0x03, 0x00, 0x00};
  std::vector<File> files{
      {"index.html", html_z.data(), html_z.size(), html.size()},
      {"assets/index-4f2a.js", js_z.data(), js_z.size(), js.size()},
      {"assets/empty.css", empty_z.data(), empty_z.size(), 0},
      {"assets/broken.js", broken.data(), broken.size(), 40},
  };
};

// "/" stands for index.html, and extra leading slashes are ignored. A file of size 0 is a normal
// answer with an empty body, not a missing file.
TEST(AssetServer, ServesDecompressedFilesWithTheirContentType) {
  Page page;
  struct Case {
    std::string path;
    int status;
    std::string type;
    std::string body;
  };
  const std::vector<Case> cases{
      {"/", 200, "text/html; charset=utf-8", page.html},
      {"/index.html", 200, "text/html; charset=utf-8", page.html},
      {"/assets/index-4f2a.js", 200, "text/javascript; charset=utf-8", page.js},
      {"//assets/index-4f2a.js", 200, "text/javascript; charset=utf-8", page.js},
      {"/assets/empty.css", 200, "text/css; charset=utf-8", ""},
  };
  for (const auto& c : cases) {
    auto r = assets::serve(page.files, c.path);
    EXPECT_EQ(r.status, c.status) << c.path;
    EXPECT_EQ(r.content_type, c.type) << c.path;
    EXPECT_EQ(r.body, c.body) << c.path;
  }
}

// Names are compared as they stand: ".." is not resolved, case counts and a trailing slash makes
// another name. A file that is known but cannot be unpacked gives 500 instead of 404, as plain
// text rather than with its script type.
TEST(AssetServer, UnknownOrDamagedFilesAreNotServed) {
  Page page;
  for (const char* path : {"/missing.js", "/assets/../index.html", "/ASSETS/index-4f2a.js", "/index.html/"})
    EXPECT_EQ(assets::serve(page.files, path).status, 404) << path;
  auto broken = assets::serve(page.files, "/assets/broken.js");
  EXPECT_EQ(broken.status, 500);
  EXPECT_EQ(broken.content_type, "text/plain; charset=utf-8");
}

// The last extension decides, whatever its case: "archive.woff2.zip" is not a font. Unknown or
// absent extensions get the general binary type.
TEST(AssetServer, ContentTypeFollowsTheExtension) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {"index.html", "text/html; charset=utf-8"},
      {"a/b.js", "text/javascript; charset=utf-8"},
      {"x.css", "text/css; charset=utf-8"},
      {"f/barlow-latin-400-normal.woff2", "font/woff2"},
      {"f/barlow.woff", "font/woff"},
      {"f/plex.ttf", "font/ttf"},
      {"logo.svg", "image/svg+xml"},
      {"icon.PNG", "image/png"},
      {"data.json", "application/json"},
      {"LICENSE", "application/octet-stream"},
      {"archive.woff2.zip", "application/octet-stream"},
  };
  for (const auto& [path, type] : cases) EXPECT_EQ(assets::content_type_for(path), type) << path;
}

TEST(AssetServer, OnlyTheAppSchemeAndHostAreTheAppPage) {
  EXPECT_EQ(assets::page_uri("index.html"), "parvello://app/index.html");
  EXPECT_EQ(assets::page_uri("/index.html"), "parvello://app/index.html");
  EXPECT_TRUE(assets::is_app_uri("parvello://app/index.html"));
  for (const char* uri : {"parvello://other/index.html", "parvello://app", "https://app/index.html",
                          "parvello://app.evil/index.html", "about:blank", ""})
    EXPECT_FALSE(assets::is_app_uri(uri)) << uri;
}

TEST(AssetServer, PolicyKeepsScriptsFramesAndConnectionsToTheAppItself) {
  const std::string csp(assets::kContentSecurityPolicy);
  // The semicolon after script-src 'self' is part of the check: no further source, such as
  // 'unsafe-inline', may follow it.
  for (const char* directive : {"default-src 'self'", "script-src 'self';", "object-src 'none'", "frame-src 'none'",
                                "base-uri 'none'", "connect-src 'self'"})
    EXPECT_NE(csp.find(directive), std::string::npos) << directive;
  EXPECT_EQ(csp.find("unsafe-eval"), std::string::npos);
}

}  // namespace
