// Connection test, quotes, label purchase, label download and cancellation.
#include <cmath>
#include <limits>

#include "shipping/sendcloud/sendcloud.hpp"
#include "util/text.hpp"

namespace parvello::shipping::sendcloud {
namespace {

using nlohmann::json;

// Anything missing yields one shared null, and null is no object, so nested calls such as at(at(o,
// "weight"), "min") run through gaps without a check at each step. The result refers into `j`,
// which must outlive it.
const json& at(const json& j, std::string_view key) {
  static const json null;
  if (!j.is_object()) return null;
  auto it = j.find(key);
  return it == j.end() ? null : *it;
}

// Answers a copy, so the text may outlive the JSON. A number or null under the key counts as
// missing.
std::optional<std::string> text_at(const json& j, std::string_view key) {
  const json& v = at(j, key);
  if (!v.is_string()) return std::nullopt;
  return v.get<std::string>();
}

// For fields where a blank means "not there yet", such as the tracking number of a fresh label.
std::optional<std::string> non_empty_text_at(const json& j, std::string_view key) {
  auto t = text_at(j, key);
  if (t && t->empty()) return std::nullopt;
  return t;
}

// A text id unchanged, an integer id (within 64 bits) as its digits; none otherwise.
std::optional<std::string> id_text(const json& v) {
  if (v.is_string()) return v.get<std::string>();
  // The library counts unsigned numbers as integers too, hence the second test. Non-negative ids
  // parse as unsigned and take the next branch, where one above INT64_MAX ends as none.
  if (v.is_number_integer() && !v.is_number_unsigned()) return text::num(v.get<std::int64_t>());
  if (v.is_number_unsigned() && v.get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX))
    return text::num(v.get<std::uint64_t>());
  return std::nullopt;
}

// Domains kept for examples and tests never get mail; Sendcloud refuses some of them.
bool sendable_email(std::string_view raw) {
  const std::string_view e = text::trim(raw);
  const auto atpos = e.find('@');
  if (atpos == std::string_view::npos) return false;
  const std::string domain = text::ascii_lower(e.substr(atpos + 1));
  if (domain.empty()) return false;
  if (domain.starts_with("example.")) return false;
  for (std::string_view tld : {".test", ".example", ".invalid", ".localhost"})
    if (domain.ends_with(tld)) return false;
  return domain != "localhost";
}

// An empty text is treated like an unset one, so the key is left out instead of being sent blank.
void put_if_set(json& j, const char* key, const std::optional<std::string>& v) {
  if (v && !v->empty()) j[key] = *v;
}

// Where an option goes in the list: the test option last, priced before unpriced,
// cheaper first. Two prices that do not compare (a NaN) are equal.
struct SortKey {
  bool is_test;
  std::optional<double> price;  // when the text reads as a number
};

// Past the second test both prices are present or both are missing, so reading `b.price` is sound
// once `a.price` is set. Two unpriced options are equal and keep the order of the reply.
bool before(const SortKey& a, const SortKey& b) {
  if (a.is_test != b.is_test) return !a.is_test;
  if (a.price.has_value() != b.price.has_value()) return a.price.has_value();
  return a.price && *a.price < *b.price;
}

ShippingOption read_option(const json& o, const std::string& code) {
  ShippingOption s;
  s.code = code;
  s.carrier_code = text_at(at(o, "carrier"), "code").value_or("");
  s.carrier_name = text_at(at(o, "carrier"), "name").value_or("");
  // The code stands in for a missing name, so the list has something to show.
  s.name = text_at(o, "name").value_or(code);
  const json& quotes = at(o, "quotes");
  // Only the first quote is read. Without quotes the price stays unset and the option sorts after
  // the priced ones.
  if (quotes.is_array() && !quotes.empty()) {
    const json& total = at(at(quotes[0], "price"), "total");
    const json& value = at(total, "value");
    // A price sent as text is kept as it is; a number is brought to two decimals, so 4.9 becomes
    // "4.90".
    if (value.is_string())
      s.price = value.get<std::string>();
    else if (value.is_number())
      s.price = text::fixed(value.get<double>(), 2);
    s.currency = text_at(total, "currency");
  }
  s.min_weight_kg = weight_kg(at(at(o, "weight"), "min"));
  s.max_weight_kg = weight_kg(at(at(o, "weight"), "max"));
  s.is_test = code == "sendcloud:letter";
  return s;
}

// The flag in LabelFailure tells whether a label may exist despite the failure: `known` sets it to
// false, `unknown` to true. Choosing `known` wrongly would invite a second purchase.
LabelOutcome known(error::AppError e) { return std::unexpected(LabelFailure{std::move(e), false}); }
LabelOutcome known(std::string text) { return known(error::AppError::message(std::move(text))); }
LabelOutcome unknown(std::string text) {
  return std::unexpected(LabelFailure{error::AppError::message(std::move(text)), true});
}

// A failure after which a label may exist all the same, and what to check before trying again.
std::string with_purchase_hint(std::string_view failure, const std::string& reference) {
  return text::sentence_then(failure, text::cat("Vorher im Sendcloud-Panel prüfen, ob für „", reference,
                                                "“ schon ein Label angelegt wurde — sonst wird es doppelt berechnet."));
}

// The shipment object of an announce reply ("data") as the purchase. A reply that
// arrived just now but cannot be read may stand for a purchase all the same.
LabelOutcome read_announcement(const json& data, bool answered_now) {
  // `answered_now` is true for the direct reply to an announcement and false when earlier_purchase
  // reads the shipment of a former attempt. It affects just the replies that cannot be read.
  auto unreadable = [&](std::string text) { return answered_now ? unknown(std::move(text)) : known(std::move(text)); };
  const json& parcels = at(data, "parcels");
  if (!parcels.is_array() || parcels.empty()) return unreadable("Sendcloud hat kein Paket zurückgegeben.");
  const json& parcel = parcels[0];
  const json& status = at(parcel, "status");
  // A missing code compares unequal and passes on. A failed announcement is a clear refusal, so it
  // is `known` even though the reply lists a parcel.
  if (text_at(status, "code") == "ANNOUNCEMENT_FAILED") {
    const json& errors = at(data, "errors");
    const bool details = errors.is_array() && !errors.empty();
    return known(text::cat(
        "Sendcloud konnte die Sendung nicht anmelden: ", text_at(status, "message").value_or("unbekannter Grund"),
        details ? " (Details in der Sendcloud-Oberfläche)" : ""));
  }
  // The parcel id is the one field the purchase cannot do without, since download_label asks for
  // the label by it. The fields below may be missing without failing a label that has been bought.
  auto parcel_id = id_text(at(parcel, "id"));
  if (!parcel_id) return unreadable("Sendcloud-Antwort ohne Paket-ID.");
  LabelResult out;
  out.provider = "sendcloud";
  out.provider_shipment_id = id_text(at(data, "id")).value_or("");
  out.parcel_id = std::move(*parcel_id);
  out.carrier = text_at(at(data, "carrier"), "code").value_or("");
  out.tracking_number = non_empty_text_at(parcel, "tracking_number");
  out.tracking_url = non_empty_text_at(parcel, "tracking_url");
  out.price = text_at(at(data, "total_order_price"), "value");
  out.currency = text_at(at(data, "total_order_price"), "currency");
  out.shipping_option_code = text_at(at(at(data, "ship_with"), "properties"), "shipping_option_code");
  return out;
}

// A 409 to the announcement: the shipment an earlier attempt announced under this
// reference. Announced, it is the purchase; refused or cancelled, the reference is spent.
LabelOutcome earlier_purchase(const net::Response& response, const std::string& reference) {
  // A body that is no JSON parses to a discarded value, which is no object, so the lookups below
  // find nothing and the answer counts as not usable.
  const std::string body = as_text(response.body);
  const json reply = json::parse(body, nullptr, false);
  const json& data = at(reply, "data");
  const auto named = text_at(data, "external_reference_id");
  const json& parcels = at(data, "parcels");
  // A reply that names no reference is accepted, one that names another is not. The parcel id is
  // tested here so that read_announcement will find it.
  const bool usable = (!named || *named == reference) && parcels.is_array() && !parcels.empty() &&
                      id_text(at(parcels[0], "id")).has_value();
  if (!usable)
    return known(
        with_purchase_hint(translate_error(409, "Labelkauf", refused_errors(response, "Labelkauf")), reference));
  // The prefix catches every status code that begins with CANCEL. This must come before
  // read_announcement, which would take the cancelled shipment for a purchase.
  if (text_at(at(parcels[0], "status"), "code").value_or("").starts_with("CANCEL"))
    return known(text::cat("Die Sendcloud-Sendung „", reference,
                           "“ aus einem früheren Versuch ist storniert. Bitte erneut „Label kaufen“ — die Sendung "
                           "wird dann neu angemeldet."));
  // This can still fail: an earlier attempt may have ended in ANNOUNCEMENT_FAILED, and then there
  // is no result to mark.
  auto bought = read_announcement(data, false);
  if (bought) bought->earlier_attempt = true;
  return bought;
}

// Runs for each refused download attempt, so both answers reach the log although the seller sees
// the last error alone.
std::string label_error(const net::Response& response) {
  const std::string errors = refused_errors(response, "Label laden");
  const std::string status = net::status_text(response.status);
  if (text::trim(errors).empty()) return text::cat("Label konnte nicht geladen werden (HTTP ", status, ").");
  return text::cat("Label konnte nicht geladen werden (HTTP ", status, "): ", errors);
}

}  // namespace

// The value may be text or number; text that does not parse gives none. A missing unit means
// kilograms. 500 with "g" gives 0.5, and 10 with "lbs" gives 4.53592.
std::optional<double> weight_kg(const json& weight) {
  const json& value = at(weight, "value");
  std::optional<double> number;
  if (value.is_string())
    number = text::parse_f64(value.get_ref<const std::string&>());
  else if (value.is_number())
    number = value.get<double>();
  if (!number) return std::nullopt;
  const std::string unit = text_at(weight, "unit").value_or("kg");
  if (unit == "g") return *number / 1000.0;
  if (unit == "lbs") return *number * 0.453592;
  if (unit == "oz") return *number * 0.02835;
  return number;
}

json Sendcloud::address_json(const Address& a) {
  json j = {{"name", a.name},
            {"address_line_1", a.street},
            {"postal_code", a.postal_code},
            {"city", a.city},
            {"country_code", a.country_code}};
  put_if_set(j, "company_name", a.company);
  put_if_set(j, "house_number", a.house_number);
  put_if_set(j, "address_line_2", a.street_extra);
  if (a.email && sendable_email(*a.email)) j["email"] = *a.email;
  put_if_set(j, "phone_number", a.phone);
  return j;
}

json Sendcloud::parcel_json(const ParcelInput& p) {
  // Written as >= with the fallback last because each comparison with NaN is false. A weight of
  // 0.0004 would otherwise be printed as "0.000".
  const double kg = p.weight_kg >= 0.001 ? p.weight_kg : 0.001;  // NaN too
  json j = {{"weight", {{"value", text::fixed(kg, 3)}, {"unit", "kg"}}}};
  // A parcel with one measure missing is sent without dimensions, not with a partial set.
  if (p.length_cm && p.width_cm && p.height_cm)
    j["dimensions"] = {{"length", text::fixed(*p.length_cm, 1)},
                       {"width", text::fixed(*p.width_cm, 1)},
                       {"height", text::fixed(*p.height_cm, 1)},
                       {"unit", "cm"}};
  return j;
}

// Tests the keys with a quote request for a fixed 1 kg parcel within Germany, which buys nothing.
// The options in the reply are ignored; rejected keys come back as the message for 401 or 403.
Status Sendcloud::validate() const {
  const json body = {{"from_country_code", "DE"},
                     {"to_country_code", "DE"},
                     {"parcels", json::array({{{"weight", {{"value", "1.000"}, {"unit", "kg"}}}}})},
                     {"calculate_quotes", false}};
  auto r = post("/shipping-options", body, "Verbindungsprüfung");
  if (!r) return fail(r.error());
  return {};
}

Result<std::vector<ShippingOption>> Sendcloud::shipping_options(const Address& from, const Address& to,
                                                                const ParcelInput& parcel) const {
  const json body = {{"from_country_code", from.country_code},
                     {"from_postal_code", from.postal_code},
                     {"to_country_code", to.country_code},
                     {"to_postal_code", to.postal_code},
                     {"parcels", json::array({parcel_json(parcel)})},
                     {"calculate_quotes", true}};
  auto reply = post("/shipping-options", body, "Versandoptionen");
  if (!reply) return fail(reply.error());
  return read_shipping_options(*reply);
}

// A reply without a "data" list gives an empty list, not an error.
std::vector<ShippingOption> read_shipping_options(const json& reply) {
  std::vector<ShippingOption> out;
  const json& data = at(reply, "data");
  if (!data.is_array()) return out;
  out.reserve(data.size());
  // Runs parallel to `out`: each insertion goes to the same position in both, so a parsed price
  // stays with its option.
  std::vector<SortKey> keys;
  keys.reserve(data.size());
  for (const auto& o : data) {
    const json& code = at(o, "code");
    // Without a code the option could not be bought, as create_label orders by it, so it is
    // dropped.
    if (!code.is_string()) continue;
    ShippingOption s = read_option(o, code.get<std::string>());
    // A price that does not parse sorts as unpriced but is still listed. Arriving as "5.20", none,
    // "4.10", the options end as "4.10", "5.20", none.
    SortKey key{s.is_test, s.price ? text::parse_f64(*s.price) : std::nullopt};
    // Stable insertion after every option that does not come later; safe with NaN,
    // which std::stable_sort's ordering rules would not be.
    auto pos = keys.size();
    while (pos > 0 && before(key, keys[pos - 1])) --pos;
    keys.insert(keys.begin() + static_cast<std::ptrdiff_t>(pos), key);
    out.insert(out.begin() + static_cast<std::ptrdiff_t>(pos), std::move(s));
  }
  return out;
}

// Sends the announcement once and does not retry, since each announcement may cost money. The
// reference goes along as external_reference_id, which lets a later attempt with the same
// reference find the first shipment through the 409 answer.
LabelOutcome Sendcloud::create_label(const LabelRequest& request) const {
  json body = {
      {"order_number", request.reference},
      {"external_reference_id", request.reference},
      {"from_address", address_json(request.from)},
      {"to_address", address_json(request.to)},
      {"ship_with",
       {{"type", "shipping_option_code"}, {"properties", {{"shipping_option_code", request.shipping_option_code}}}}},
      {"parcels", json::array({parcel_json(request.parcel)})}};
  if (request.goods_value)
    body["total_order_price"] = {{"value", *request.goods_value}, {"currency", request.currency}};

  // Calls net::send directly because the member send would drop `sent`, which decides between
  // `unknown` and `known` below.
  auto res = net::send(json_request("/shipments/announce", body), limits());
  if (!res) {
    error::AppError e = unreachable(res.error());
    // The announcement may have gone through.
    if (res.error().sent) return unknown(with_purchase_hint(e.text(), request.reference));
    return known(std::move(e));
  }
  // The reference is taken: Sendcloud answers with the shipment announced under it.
  if (res->status == 409) return earlier_purchase(*res, request.reference);
  // The 409 has to be handled before this, because check would turn it into a plain error and the
  // earlier purchase would be lost.
  auto reply = check(*res, "Labelkauf");
  if (!reply) {
    const long status = res->status;
    // Tested before the general case for 500 and above, which covers these statuses too but adds
    // no hint to look in the panel first.
    if (status >= 502 && status <= 504) return unknown(with_purchase_hint(reply.error().text(), request.reference));
    // An unreadable success, or a server error: the shipment may exist all the same.
    if ((status >= 200 && status <= 299) || status >= 500) return unknown(reply.error().text());
    // What remains, such as a 400 or 401, is a refusal, so trying again risks no double purchase.
    return known(std::move(reply.error()));
  }
  return read_announcement(at(*reply, "data"), true);
}

// Makes up to two attempts: the first names the paper size or resolution, the second leaves the
// query out in case it was what Sendcloud refused. A body is returned only when it looks like the
// requested format.
Result<std::string> Sendcloud::download_label(const std::string& parcel_id, bool zpl) const {
  const std::string path = "/parcels/" + net::escape(parcel_id) + "/documents/label";
  // 72 is the only resolution Sendcloud takes for a PDF; ZPL comes at the carrier's own.
  const net::Pairs query = zpl ? net::Pairs{{"dpi", "203"}} : net::Pairs{{"paper_size", "A6"}, {"dpi", "72"}};
  std::string last_error;
  for (int attempt = 0; attempt < 2; ++attempt) {
    net::Request r = request("GET", attempt == 0 ? net::with_query(path, query) : path);
    // Replaces the JSON Accept header that request() added; the credentials sit in their own field
    // and stay.
    r.headers = {{"Accept", zpl ? "application/zpl" : "application/pdf"}};
    auto res = send(r);
    if (!res) return fail(res.error());
    if (res->status >= 200 && res->status <= 299) {
      // An empty body gets its own message and does not lead to a second attempt.
      if (res->body.empty()) return fail_message("Sendcloud hat ein leeres Label geliefert.");
      // Anything else sent raw to a label printer runs meters of garbage through it.
      const bool fits = zpl ? res->body.find("^XA") != std::string::npos : res->body.starts_with("%PDF-");
      if (!fits)
        return fail_message(
            text::cat("Sendcloud hat kein gültiges Label geliefert (erwartet ", zpl ? "ZPL" : "PDF", ")."));
      return std::move(res->body);
    }
    last_error = label_error(*res);
    // Only a 400 can stem from the query. After a 404 or 401 the same request without it would
    // fare no better, so the loop ends with that error.
    if (res->status != 400) break;
  }
  return fail_message(std::move(last_error));
}

Status Sendcloud::cancel(const std::string& provider_shipment_id) const {
  net::Request r = request("POST", "/shipments/" + net::escape(provider_shipment_id) + "/cancel");
  auto res = send(r);
  if (!res) return fail(res.error());
  // Caught before check, whose wording for a 409 speaks of a conflict in general and would not
  // tell the seller that the parcel can no longer be stopped.
  if (res->status == 409)
    return fail_message(
        "Storno nicht mehr möglich — die Cutoff-Zeit des Carriers ist vorbei oder das Paket ist bereits unterwegs.");
  // Every 2xx means Sendcloud cancelled, a 204 without body too.
  if (res->status >= 200 && res->status <= 299) return {};
  // Only refusals get this far, so check serves here to log the answer and word the failure.
  auto checked = check(*res, "Storno");
  if (!checked) return fail(checked.error());
  return {};
}

}  // namespace parvello::shipping::sendcloud
