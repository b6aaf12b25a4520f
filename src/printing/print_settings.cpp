/*
 * Moves the print configuration between settings rows, the PrintSettings struct and the page's
 * JSON. Loading replaces stored values it does not recognise with defaults, while reading JSON
 * checks field types and the resolution but leaves the mode texts as they came, so saving
 * normalises those again. Eight keys share one fixed order that saving and JSON reading both index
 * into; the printhead resolution is handled apart from them because a page may leave it out.
 */
#include "printing/print_settings.hpp"

#include <array>
#include <charconv>
#include <cmath>

#include "db/settings.hpp"
#include "printing/zpl_resolution.hpp"
#include "util/json_record.hpp"
#include "util/text.hpp"
#include "util/unicode.hpp"

namespace parvello::printing {
namespace {

// Accepts the text only when the number uses all of it: "101.6" parses, "101.6mm" and " 101.6"
// give none. "nan" and "inf" do parse, so load passes the result through label_side_or_default.
std::optional<float> parse_f32(std::string_view s) {
  float v = 0;
  if (s.empty()) return std::nullopt;
  auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return std::nullopt;
  return v;
}

// A 32-bit value as the JSON number that reads back as the same float (101.6, not 101.5999…).
double json_float(float v) {
  char buf[32];
  // Without a precision argument to_chars writes the shortest text that reads back as the same
  // float, which fits easily in 32 bytes.
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  double d = 0;
  std::from_chars(buf, r.ptr, d);
  return d;
}

// The order is a contract: save pairs these keys with its values by position, and
// print_settings_from_json reads its fields by the same indices. Reordering or inserting a key
// means changing both.
constexpr std::array<std::string_view, 8> kKeys = {
    "printer_item_label", "printer_shipping_label", "printer_packing_list", "label_mode",
    "auto_print_labels",  "label_width_mm",         "label_height_mm",      "delivery_note_auto",
};

}  // namespace

std::optional<std::string> get(SQLite::Database& conn, std::string_view key) { return db::settings::get(conn, key); }

Status put(SQLite::Database& conn, std::string_view key, std::string_view value) {
  return db::settings::write(conn, key, value);
}

int PrintSettings::zpl_dots_per_mm() const { return zpl_resolution::dots_per_mm(zpl_dpi); }

float label_side_or_default(float mm, float fallback) { return std::isfinite(mm) ? mm : fallback; }

PrintSettings PrintSettings::load(SQLite::Database& conn) {
  PrintSettings s;
  // The value under "printer_name" counts only while "printer_item_label" yields nothing; save
  // writes only the latter.
  if (auto v = get(conn, "printer_item_label"))
    s.printer_item_label = *v;
  else if (auto old = get(conn, "printer_name"))
    s.printer_item_label = *old;
  s.printer_shipping_label = get(conn, "printer_shipping_label").value_or("");
  s.printer_packing_list = get(conn, "printer_packing_list").value_or("");
  s.label_mode = get(conn, "label_mode") == "zpl" ? "zpl" : "pdf";
  // On unless the row holds exactly "0", so a missing row leaves automatic printing on.
  s.auto_print_labels = get(conn, "auto_print_labels") != "0";
  // Falls back twice: when the text is missing or does not parse, and when it parses to NaN or an
  // infinity.
  auto size = [&](std::string_view key, float fallback) {
    auto v = get(conn, key);
    auto f = v ? parse_f32(*v) : std::nullopt;
    return f ? label_side_or_default(*f, fallback) : fallback;
  };
  s.label_width_mm = size("label_width_mm", kDefaultLabelWidthMm);
  s.label_height_mm = size("label_height_mm", kDefaultLabelHeightMm);
  auto note = get(conn, "delivery_note_auto");
  s.delivery_note_auto = note == "print" ? "print" : note == "create" ? "create" : "off";
  s.zpl_dpi = get(conn, "zpl_dpi") == "300" ? 300 : 203;
  return s;
}

Status PrintSettings::save(SQLite::Database& conn) const {
  const std::string note = delivery_note_auto == "print" || delivery_note_auto == "create" ? delivery_note_auto : "off";
  // Must stay in the order of kKeys. Sides are stored with one decimal, so the default width
  // becomes "101.6".
  const std::array<std::string, 8> values = {
      std::string(unicode::trim(printer_item_label)),
      std::string(unicode::trim(printer_shipping_label)),
      std::string(unicode::trim(printer_packing_list)),
      label_mode == "zpl" ? "zpl" : "pdf",
      auto_print_labels ? "1" : "0",
      text::fixed(label_side_or_default(label_width_mm, kDefaultLabelWidthMm), 1),
      text::fixed(label_side_or_default(label_height_mm, kDefaultLabelHeightMm), 1),
      note,
  };
  // No transaction is opened here, so keys written before a failing one stay changed unless the
  // caller rolls back.
  for (std::size_t i = 0; i < kKeys.size(); ++i)
    if (auto r = put(conn, kKeys[i], values[i]); !r) return r;
  if (zpl_dpi == 0) return {};
  return put(conn, "zpl_dpi", zpl_dpi == 300 ? "300" : "203");
}

void to_json(Json& j, const PrintSettings& s) {
  j = Json::object();
  j["printer_item_label"] = s.printer_item_label;
  j["printer_shipping_label"] = s.printer_shipping_label;
  j["printer_packing_list"] = s.printer_packing_list;
  j["label_mode"] = s.label_mode;
  j["auto_print_labels"] = s.auto_print_labels;
  j["label_width_mm"] = json_float(s.label_width_mm);
  j["label_height_mm"] = json_float(s.label_height_mm);
  j["delivery_note_auto"] = s.delivery_note_auto;
  j["zpl_dpi"] = s.zpl_dpi;
}

// A label_mode such as "foo" passes through unchanged and becomes "pdf" only when save writes it.
std::expected<PrintSettings, std::string> print_settings_from_json(const nlohmann::json& j) {
  using json_record::Kind;
  static constexpr json_record::Field kFields[] = {
      {kKeys[0], Kind::Text},    {kKeys[1], Kind::Text},   {kKeys[2], Kind::Text},   {kKeys[3], Kind::Text},
      {kKeys[4], Kind::Boolean}, {kKeys[5], Kind::Number}, {kKeys[6], Kind::Number}, {kKeys[7], Kind::Text},
  };
  auto r = json_record::read(j, "Druckeinstellungen", kFields);
  if (!r) return std::unexpected(r.error());
  PrintSettings s;
  s.printer_item_label = r->text(0);
  s.printer_shipping_label = r->text(1);
  s.printer_packing_list = r->text(2);
  s.label_mode = r->text(3);
  s.auto_print_labels = r->boolean(4);
  s.label_width_mm = static_cast<float>(r->number(5));
  s.label_height_mm = static_cast<float>(r->number(6));
  s.delivery_note_auto = r->text(7);
  // Replaces the struct's default of 203, so that save can tell a resolution that was not sent
  // from a chosen one. The array form always ends up with 0.
  s.zpl_dpi = 0;
  if (j.is_object() && j.contains("zpl_dpi")) {
    const auto& dpi = j["zpl_dpi"];
    if (!dpi.is_number()) return std::unexpected("Feld „zpl_dpi“: erwartet Zahl (203 oder 300) (Druckeinstellungen)");
    // Compared as a double before the cast, so 203.0 is accepted while 203.5 is refused instead of
    // being cut to 203.
    const double v = dpi.get<double>();
    if (v != 203 && v != 300) return std::unexpected("Druckkopf-Auflösung: nur 203 oder 300 dpi.");
    s.zpl_dpi = static_cast<int>(v);
  }
  return s;
}

}  // namespace parvello::printing
