/*
 * Turns page input into an Address and pickup states into their stored words and back. The way
 * back from text searches through to_text, so each word is spelled in one place.
 */
#include "shipping/types.hpp"

#include "util/json_record.hpp"

namespace parvello::shipping {

std::expected<Address, std::string> read_address(const nlohmann::json& j) {
  using json_record::Kind;
  // Order matters: the numbers passed to text() and opt_text() below are positions in this table.
  // country_code is entry 7, so a field inserted before it shifts every later index.
  static constexpr json_record::Field kFields[] = {
      {"name", Kind::Text},
      {"company", Kind::OptText},
      {"street", Kind::Text},
      {"house_number", Kind::OptText},
      {"street_extra", Kind::OptText},
      {"postal_code", Kind::Text},
      {"city", Kind::Text},
      {"country_code", Kind::Text},
      {"email", Kind::OptText},
      {"phone", Kind::OptText},
  };
  auto r = json_record::read(j, "Adresse", kFields);
  if (!r) return std::unexpected(r.error());
  Address a;
  a.name = r->text(0);
  a.company = r->opt_text(1);
  a.street = r->text(2);
  a.house_number = r->opt_text(3);
  a.street_extra = r->opt_text(4);
  a.postal_code = r->text(5);
  a.city = r->text(6);
  a.country_code = r->text(7);
  a.email = r->opt_text(8);
  a.phone = r->opt_text(9);
  return a;
}

std::string_view to_text(PickupState s) {
  switch (s) {
    case PickupState::Requested:
      return "requested";
    case PickupState::Confirmed:
      return "confirmed";
    case PickupState::Failed:
      return "failed";
    case PickupState::Cancelled:
      return "cancelled";
  }
  // Reached only by a value outside the four enumerators, such as a cast integer.
  return "requested";
}

std::optional<PickupState> pickup_state_from_text(std::string_view text) {
  // The match is exact, so "Confirmed" gives none. A new state must join this list too, or its
  // stored word cannot be read back.
  for (auto s : {PickupState::Requested, PickupState::Confirmed, PickupState::Failed, PickupState::Cancelled})
    if (to_text(s) == text) return s;
  return std::nullopt;
}

}  // namespace parvello::shipping
