/*
 * Answers requests for the page from embedded, Brotli-compressed files. A request path loses its
 * leading slashes, is compared exactly with the file table, and the match is unpacked into a fresh
 * body whose type follows from its extension. Failures come back as plain-text 404 or 500 answers,
 * and no state is kept between calls.
 */
#include "platform/asset_server.hpp"

#include <brotli/decode.h>

#include <array>
#include <utility>

#include "util/text.hpp"

namespace parvello::platform::assets {
namespace {

Response text_response(int status, std::string body) { return {status, "text/plain; charset=utf-8", std::move(body)}; }

}  // namespace

std::string page_uri(std::string_view page) {
  while (!page.empty() && page.front() == '/') page.remove_prefix(1);
  return std::string(kAppPrefix) + std::string(page);
}

bool is_app_uri(std::string_view uri) { return uri.substr(0, kAppPrefix.size()) == kAppPrefix; }

std::string_view content_type_for(std::string_view path) {
  // The count must equal the rows: a spare, empty row would match every name and return an empty
  // type.
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 14> kTypes{{
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".webmanifest", "application/manifest+json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".ico", "image/x-icon"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".ttf", "font/ttf"},
      {".txt", "text/plain; charset=utf-8"},
      {".map", "application/json"},
  }};
  const std::string lower = text::ascii_lower(path);
  // The name's end decides: "app.js.map" matches ".map", not ".js".
  for (const auto& [ext, type] : kTypes)
    if (lower.ends_with(ext)) return type;
  return "application/octet-stream";
}

Response serve(std::span<const embedded::File> files, std::string_view path) {
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  if (path.empty()) path = "index.html";
  for (const auto& f : files) {
    // An entry without data is passed over, so its path ends in the 404.
    if (f.data == nullptr || f.path != path) continue;
    // Decompressed on every request: nothing of the page is cached or read from disk.
    std::string body(f.original_size, '\0');
    if (f.original_size > 0) {
      std::size_t size = body.size();
      // size goes in as the buffer's capacity and comes back as the bytes written, so a stream
      // shorter than original_size also gives the 500.
      auto rc = BrotliDecoderDecompress(f.stored_size, f.data, &size, reinterpret_cast<std::uint8_t*>(body.data()));
      if (rc != BROTLI_DECODER_RESULT_SUCCESS || size != f.original_size)
        return text_response(500, "Eingebettete Datei beschädigt: " + std::string(path));
    }
    return {200, std::string(content_type_for(path)), std::move(body)};
  }
  return text_response(404, "Nicht gefunden: " + std::string(path));
}

}  // namespace parvello::platform::assets
