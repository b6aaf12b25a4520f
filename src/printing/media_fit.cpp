/*
 * Turns a printer's attribute answer into a media size and decides from it how a label is sent.
 * parse_media_csv tries two sources in order and accepts only a width within limits; place then
 * compares the label with that width alone, so a media height of 0 is no obstacle.
 */
#include "printing/media_fit.hpp"

#include <cmath>
#include <string>

#include "util/text.hpp"

namespace parvello::printing::media_fit {
namespace {

// Float noise of sizes read from a PDF or a printer, not a real overhang.
constexpr float kSlack = 0.05f;

// Both bounds are exclusive, and NaN or infinity fails; the callers test widths only, never
// heights.
bool usable(float mm) { return std::isfinite(mm) && mm > 10.0f && mm < 2000.0f; }

// Reads the run of digits directly after the key: "x-dimension=10160" gives 101.6 mm.
std::optional<float> dimension(std::string_view text, std::string_view key) {
  const auto at = text.find(key);
  if (at == std::string_view::npos) return std::nullopt;
  auto rest = text.substr(at + key.size());
  std::size_t n = 0;
  while (n < rest.size() && rest[n] >= '0' && rest[n] <= '9') ++n;
  auto v = text::parse_i64(rest.substr(0, n));
  if (!v) return std::nullopt;
  return static_cast<float>(*v) / 100.0f;
}

// "…_4x6in" or "…_105x148mm": the size part after the name's last "_".
std::optional<MediaSize> from_pwg_name(std::string_view name) {
  const auto us = name.rfind('_');
  if (us == std::string_view::npos) return std::nullopt;
  auto size = name.substr(us + 1);
  float unit = 0;
  if (size.ends_with("mm")) unit = 1.0f;
  if (size.ends_with("in")) unit = 25.4f;
  if (unit == 0) return std::nullopt;
  size.remove_suffix(2);
  const auto x = size.find('x');
  if (x == std::string_view::npos) return std::nullopt;
  auto w = text::parse_f64(size.substr(0, x));
  auto h = text::parse_f64(size.substr(x + 1));
  if (!w || !h) return std::nullopt;
  // "4x6in" becomes 101.6 × 152.4 mm.
  return MediaSize{static_cast<float>(*w) * unit, static_cast<float>(*h) * unit};
}

}  // namespace

Placement place(float w, float h, std::optional<MediaSize> media) {
  if (!media || !usable(media->width_mm) || w <= media->width_mm + kSlack) return {w, h, false};
  const float m = media->width_mm;
  // Turning is tried before scaling because it keeps the full size: on 101.6 mm media a 150 × 100
  // label goes out as 100 × 150, while 200 × 150 shrinks to 101.6 × 76.2.
  if (h <= m + kSlack) return {h, w, true};
  return {m, h * m / w, true};
}

std::optional<MediaSize> parse_media_csv(std::string_view csv) {
  // the header line, then one line of values
  const auto nl = csv.find('\n');
  if (nl == std::string_view::npos) return std::nullopt;
  std::string_view line = csv.substr(nl + 1);
  if (auto end = line.find('\n'); end != std::string_view::npos) line = line.substr(0, end);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);

  // media-col-default first: it gives hundredths of a millimetre
  const auto size_at = line.find("media-size={");
  if (size_at != std::string_view::npos) {
    // Ends at the first "}", so no dimension of a later collection is picked up; without a brace,
    // substr clamps to the rest of the line.
    const auto inner = line.substr(size_at, line.find('}', size_at) - size_at);
    auto x = dimension(inner, "x-dimension=");
    // An unusable x falls through to the media name, while a missing y only leaves the height at
    // 0.
    if (x && usable(*x)) return MediaSize{*x, dimension(inner, "y-dimension=").value_or(0.0f)};
  }
  // then media-default, the last field
  const auto comma = line.rfind(',');
  const auto name = text::trim(comma == std::string_view::npos ? line : line.substr(comma + 1));
  if (auto m = from_pwg_name(name); m && usable(m->width_mm)) return m;
  return std::nullopt;
}

}  // namespace parvello::printing::media_fit
