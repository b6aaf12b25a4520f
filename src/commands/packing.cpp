/*
 * Turns titles and names into file-name text and hands PDFs and web links to the platform's
 * opener. open_pdf first passes the path through unusable_file, whose text, if there is one,
 * becomes the reason in the error message, while open_url checks the scheme instead. No state is
 * kept between calls.
 */
#include "commands/packing.hpp"

#include <utf8.h>

#include <filesystem>

#include "platform/opener.hpp"

namespace parvello::commands::packing {
namespace {

// An absolute path to an existing regular file, or the reason why not.
std::optional<std::string> unusable_file(const std::string& path) {
  const std::filesystem::path p(path);
  if (path.empty() || !p.is_absolute()) return "kein absoluter Pfad";
  // With an error code, a file system failure comes back as a reason instead of an exception.
  // Symbolic links are followed, so a link to a regular file passes.
  std::error_code ec;
  const auto st = std::filesystem::status(p, ec);
  if (ec || !std::filesystem::exists(st)) return "Datei nicht gefunden";
  if (!std::filesystem::is_regular_file(st)) return "keine reguläre Datei";
  return std::nullopt;
}

}  // namespace

std::string slug(std::string_view text) {
  std::string out;
  auto put = [&out](std::uint32_t cp) {
    if ((cp >= '0' && cp <= '9') || (cp >= 'a' && cp <= 'z'))
      out.push_back(static_cast<char>(cp));
    else if (cp >= 'A' && cp <= 'Z')
      out.push_back(static_cast<char>(cp - 'A' + 'a'));
    else
      out.push_back('-');
  };
  // The check comes first because utf8::next throws on malformed input.
  if (utf8::is_valid(text.begin(), text.end())) {
    for (auto it = text.begin(); it != text.end();) put(utf8::next(it, text.end()));
  } else {
    // Broken UTF-8: every byte counts as one character.
    for (unsigned char c : text) put(c);
  }
  // " Box 7!" has become "-box-7-" by now and leaves as "box-7". A text that is empty or all
  // dashes gives an empty slug.
  const auto first = out.find_first_not_of('-');
  if (first == std::string::npos) return {};
  const auto last = out.find_last_not_of('-');
  return out.substr(first, last - first + 1);
}

Status open_pdf(app::AppHandle& app, const std::string& path) {
  if (auto why = unusable_file(path)) return fail_message("PDF konnte nicht geöffnet werden (" + *why + "): " + path);
  if (auto opened = app.opener().open_path(path); !opened)
    return fail_message("PDF konnte nicht geöffnet werden (" + opened.error().text() + "): " + path);
  return {};
}

Status open_url(app::AppHandle& app, const std::string& url) {
  if (!url.starts_with("https://") && !url.starts_with("http://"))
    return fail_message("Nur http(s)-Links können geöffnet werden.");
  if (auto opened = app.opener().open_url(url); !opened)
    return fail_message("Link konnte nicht geöffnet werden (" + opened.error().text() + "): " + url);
  return {};
}

}  // namespace parvello::commands::packing
