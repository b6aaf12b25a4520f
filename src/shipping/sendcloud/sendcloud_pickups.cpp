// Carrier pickups: which carriers take them, booking one, reading its state.
#include <algorithm>
#include <array>
#include <cmath>
#include <span>

#include "shipping/sendcloud/sendcloud.hpp"
#include "util/text.hpp"
#include "util/unicode.hpp"

namespace parvello::shipping::sendcloud {
namespace {

using nlohmann::json;

// Sendcloud books pickups for fifteen carriers, each with its own request. Seven of them
// need what the program does not keep: UPS the destination and service of every parcel,
// FedEx where the parcels wait in the building, DHL Parcel GB an account number and a
// location id, BRT, GLS Italy and Poste Italiane a province code, Correos a volume class.
// A booking for those would only be refused, so they are not offered.
constexpr std::array<std::string_view, 8> kPickupCarriers = {"correos_express",   "dhl", "dhl_de", "dhl_express",
                                                             "dhl_parcel_iberia", "dpd", "dpd_at", "hermes_de"};

// Carriers whose request must name a phone number at the pickup address.
constexpr std::array<std::string_view, 2> kPhoneCarriers = {"correos_express", "dhl_express"};

bool listed(std::span<const std::string_view> list, std::string_view code) {
  return std::find(list.begin(), list.end(), code) != list.end();
}

// RFC 3339 in UTC with whole seconds: 2025-06-03T08:00:00Z.
std::string rfc3339(UtcSeconds t) {
  const auto day = std::chrono::floor<std::chrono::days>(t);
  const std::chrono::year_month_day ymd{day};
  const std::chrono::hh_mm_ss hms{t - day};
  auto two = [](long v) { return text::cat(v < 10 ? "0" : "", v); };
  return text::cat(static_cast<int>(ymd.year()), "-", two(static_cast<unsigned>(ymd.month())), "-",
                   two(static_cast<unsigned>(ymd.day())), "T", two(hms.hours().count()), ":",
                   two(hms.minutes().count()), ":", two(static_cast<long>(hms.seconds().count())), "Z");
}

}  // namespace

bool Sendcloud::supports_pickup(std::string_view carrier_code) const { return listed(kPickupCarriers, carrier_code); }

Result<PickupResult> parse_pickup_result(const json& reply) {
  const json& o = reply.is_object() && reply.contains("data") ? reply["data"] : reply;
  std::optional<std::string> id;
  if (o.is_object()) {
    auto it = o.find("id");
    if (it != o.end()) {
      if (it->is_string())
        id = it->get<std::string>();
      else if (it->is_number_unsigned())
        id = text::num(it->get<std::uint64_t>());
      else if (it->is_number_integer())
        id = text::num(it->get<std::int64_t>());
      else if (it->is_number_float())
        id = text::num(it->get<double>());
    }
  }
  if (!id) return fail_message("Sendcloud hat keine Abholauftrags-ID geliefert.");
  PickupResult r;
  r.provider_pickup_id = std::move(*id);
  if (auto it = o.find("status"); it != o.end() && it->is_string())
    r.provider_status = unicode::upper(it->get_ref<const std::string&>());
  if (auto it = o.find("tracking_number");
      it != o.end() && it->is_string() && !it->get_ref<const std::string&>().empty())
    r.tracking_number = it->get<std::string>();
  if (r.provider_status == "CREATED")
    r.state = PickupState::Confirmed;
  else if (r.provider_status == "FAILED")
    r.state = PickupState::Failed;
  else if (r.provider_status == "CANCELLED")
    r.state = PickupState::Cancelled;
  else
    r.state = PickupState::Requested;
  return r;
}

Result<PickupResult> Sendcloud::create_pickup(const PickupRequest& request) const {
  if (!supports_pickup(request.carrier_code))
    return fail_message(
        text::cat("Für den Carrier „", request.carrier_code, "“ nimmt Sendcloud keine Abholaufträge an."));
  const auto& phone = request.address.phone;
  if (listed(kPhoneCarriers, request.carrier_code) && (!phone || text::trim(*phone).empty()))
    return fail_message(
        "Sendcloud braucht für diesen Carrier die Telefonnummer des Absenders (international, z. B. +49 221 "
        "1234567). Bitte in den Einstellungen unter „Absender“ eintragen.");
  const double kg = request.total_weight_kg >= 0.01 ? request.total_weight_kg : 0.01;  // NaN too
  const json body = {
      {"carrier_code", request.carrier_code},
      {"address", address_json(request.address)},
      {"time_slots", json::array({{{"start_at", rfc3339(request.start)}, {"end_at", rfc3339(request.end)}}})},
      {"items", json::array({{{"quantity", std::max<std::uint32_t>(request.parcel_count, 1)},
                              {"container_type", "parcel"},
                              {"total_weight", {{"value", text::fixed(kg, 2)}, {"unit", "kg"}}}}})},
      {"reference", request.reference}};
  auto res = net::send(json_request("/pickups", body), limits());
  if (!res) {
    error::AppError e = unreachable(res.error());
    // The booking may have gone through: a blind retry would send the carrier twice.
    if (res.error().sent)
      return fail_message(
          text::sentence_then(e.text(), text::cat("Vorher im Sendcloud-Panel prüfen, ob die Abholung schon "
                                                  "angemeldet ist (Referenz „",
                                                  request.reference, "“) — sonst kommt der Carrier doppelt.")));
    return fail(std::move(e));
  }
  auto reply = check(*res, "Abholauftrag");
  if (!reply) return fail(reply.error());
  return parse_pickup_result(*reply);
}

Result<PickupResult> Sendcloud::pickup_status(const std::string& provider_pickup_id) const {
  auto res = send(request("GET", "/pickups/" + net::escape(provider_pickup_id)));
  if (!res) return fail(res.error());
  auto reply = check(*res, "Abholauftrag abfragen");
  if (!reply) return fail(reply.error());
  return parse_pickup_result(*reply);
}

}  // namespace parvello::shipping::sendcloud
