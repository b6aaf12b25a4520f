// The stored form of an issued document: everything its PDF shows, so the file can be
// written again exactly as issued and a credit note can reverse what the invoice billed.
#include <nlohmann/json.hpp>

#include "commands/documents/detail.hpp"

namespace parvello::commands::documents::detail {
namespace {

namespace pd = printing::documents;
using nlohmann::json;

// An empty optional is written as null and its key stays in the text. read_opt gives nullopt for
// either form.
json opt(const std::optional<std::string>& v) { return v ? json(*v) : json(nullptr); }
json opt(const std::optional<std::int64_t>& v) { return v ? json(*v) : json(nullptr); }

template <typename T>
std::optional<T> read_opt(const json& j, const char* key) {
  // An absent key and null both give nullopt. A value of the wrong type makes get throw a json
  // exception, which content_from_json turns into a refusal of the whole text.
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return std::nullopt;
  return it->get<T>();
}

}  // namespace

// The key names are the stored format and must match those read in content_from_json.
// charged_orders is written beside the document's own fields, and content_from_json does not read
// it back.
std::string content_json(const pd::Document& d, const std::vector<std::int64_t>& charged_orders) {
  // Starting from an explicit array stores a document without lines as [], where a default json
  // value would be null.
  json lines = json::array();
  for (const auto& l : d.lines)
    lines.push_back({{"sequence_no", opt(l.sequence_no)},
                     {"title", l.title},
                     {"quantity", l.quantity},
                     {"unit_cents", opt(l.unit_cents)},
                     {"total_cents", l.total_cents}});
  json discounts = json::array();
  // The library builds an object from this list because each element is a pair that starts with a
  // string.
  for (const auto& x : d.discounts) discounts.push_back({{"label", x.label}, {"cents", x.cents}});
  // kind is stored as its number, so the order of the DocumentKind enumerators is part of the
  // format: renumbering them would change what stored documents mean. The tax mode is stored as
  // text.
  json j = {
      {"kind", static_cast<int>(d.kind)},
      {"number", d.number},
      {"issue_date", d.issue_date},
      {"service_date", d.service_date},
      {"seller",
       {{"name", d.seller.name},
        {"address_lines", d.seller.address_lines},
        {"email", opt(d.seller.email)},
        {"phone", opt(d.seller.phone)},
        {"tax_number", opt(d.seller.tax_number)},
        {"vat_id", opt(d.seller.vat_id)}}},
      {"recipient_lines", d.recipient_lines},
      {"buyer_username", d.buyer_username},
      {"order_numbers", d.order_numbers},
      {"lines", lines},
      {"footer_lines", d.footer_lines},
      {"reference_number", opt(d.reference_number)},
      {"tracking_number", opt(d.tracking_number)},
      {"note", opt(d.note)},
      {"shipping_cents", d.shipping_cents},
      {"tax_mode", d.tax_mode ? json(std::string(d.tax_mode->stored_text())) : json(nullptr)},
      {"tax_rate_percent", d.tax_rate_percent},
      {"discounts", discounts},
      {"test_mark", d.test_mark},
      {"charged_orders", charged_orders},
  };
  // Compact output with non-ASCII characters left as they are. The replace handler puts U+FFFD in
  // place of invalid UTF-8, for instance in an imported title, where the default handler would
  // throw and leave no stored form at all.
  return j.dump(-1, ' ', false, json::error_handler_t::replace);
}

// Gives the complete document or nothing. at() throws on a missing key, so a field added later
// should go through read_opt if texts stored before it are to stay readable.
std::optional<pd::Document> content_from_json(std::string_view text) {
  try {
    const json j = json::parse(text);
    pd::Document d;
    const int kind = j.at("kind").get<int>();
    // Checked before the cast, so a stored 3 is refused and never becomes a DocumentKind without a
    // meaning.
    if (kind < 0 || kind > 2) return std::nullopt;
    d.kind = static_cast<pd::DocumentKind>(kind);
    d.number = j.at("number").get<std::string>();
    d.issue_date = j.at("issue_date").get<std::string>();
    d.service_date = j.at("service_date").get<std::string>();
    const json& s = j.at("seller");
    d.seller.name = s.at("name").get<std::string>();
    d.seller.address_lines = s.at("address_lines").get<std::vector<std::string>>();
    d.seller.email = read_opt<std::string>(s, "email");
    d.seller.phone = read_opt<std::string>(s, "phone");
    d.seller.tax_number = read_opt<std::string>(s, "tax_number");
    d.seller.vat_id = read_opt<std::string>(s, "vat_id");
    d.recipient_lines = j.at("recipient_lines").get<std::vector<std::string>>();
    d.buyer_username = j.at("buyer_username").get<std::string>();
    d.order_numbers = j.at("order_numbers").get<std::vector<std::string>>();
    // The lines keep their stored order. Only the sequence number and unit price may be missing; a
    // line without a title, quantity or total refuses the whole document.
    for (const auto& l : j.at("lines")) {
      pd::DocLine line;
      line.sequence_no = read_opt<std::int64_t>(l, "sequence_no");
      line.title = l.at("title").get<std::string>();
      line.quantity = l.at("quantity").get<std::int64_t>();
      line.unit_cents = read_opt<std::int64_t>(l, "unit_cents");
      line.total_cents = l.at("total_cents").get<std::int64_t>();
      d.lines.push_back(std::move(line));
    }
    d.footer_lines = j.at("footer_lines").get<std::vector<std::string>>();
    d.reference_number = read_opt<std::string>(j, "reference_number");
    d.tracking_number = read_opt<std::string>(j, "tracking_number");
    d.note = read_opt<std::string>(j, "note");
    d.shipping_cents = j.at("shipping_cents").get<std::int64_t>();
    // No stored mode is valid and leaves the field empty. A text that parse does not know refuses
    // the document, so it cannot be written again as if it had no tax mode.
    if (auto mode = read_opt<std::string>(j, "tax_mode")) {
      d.tax_mode = pd::TaxMode::parse(*mode);
      if (!d.tax_mode) return std::nullopt;
    }
    d.tax_rate_percent = j.at("tax_rate_percent").get<double>();
    for (const auto& x : j.at("discounts"))
      d.discounts.push_back({x.at("label").get<std::string>(), x.at("cents").get<std::int64_t>()});
    d.test_mark = j.at("test_mark").get<bool>();
    return d;
  } catch (const json::exception&) {
    // Covers malformed text, missing keys and wrong types alike. Exceptions from outside the JSON
    // library, such as a failed allocation, still reach the caller.
    return std::nullopt;
  }
}

}  // namespace parvello::commands::documents::detail
