/*
 * Keeps a map from held keys to a text describing the action. try_acquire inserts a key and
 * returns a Guard, whose destructor takes the key out again through release. One mutex covers the
 * map, and since a Guard points to its InFlight, that object must outlive it.
 */
#include "shipping/in_flight.hpp"

#include "util/text.hpp"

namespace parvello::shipping {

InFlight::Guard::~Guard() {
  // A guard that was moved from has no owner, so the key is released just once.
  if (owner_) owner_->release(key_);
}

namespace {

constexpr std::string_view kShipmentPrefix = "shipment:";
constexpr std::string_view kPrintPrefix = "print:";

// "shipment:7" becomes "Vorgang für Sendung 7"; a key of no known kind is returned as it stands.
std::string described(std::string_view key) {
  if (key.starts_with(kShipmentPrefix)) return text::cat("Vorgang für Sendung ", key.substr(kShipmentPrefix.size()));
  if (key.starts_with(kPrintPrefix)) return text::cat("Druckauftrag ", key.substr(kPrintPrefix.size()));
  if (key == kPickupsKey) return "Abholbuchung bei Sendcloud";
  return std::string(key);
}

}  // namespace

std::optional<InFlight::Guard> InFlight::try_acquire(std::string key, std::string what) {
  std::lock_guard lock(mutex_);
  if (what.empty()) what = described(key);
  if (!held_.try_emplace(key, std::move(what)).second) return std::nullopt;
  return Guard(*this, std::move(key));
}

bool InFlight::busy(std::string_view key) const {
  std::lock_guard lock(mutex_);
  return held_.contains(key);
}

std::vector<std::string> InFlight::running() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  out.reserve(held_.size());
  for (const auto& [key, what] : held_) out.push_back(what);
  return out;
}

void InFlight::release(const std::string& key) {
  std::lock_guard lock(mutex_);
  held_.erase(key);
}

std::string shipment_key(std::int64_t shipment_id) { return text::cat(kShipmentPrefix, shipment_id); }

std::string print_key(std::int64_t job_id) { return text::cat(kPrintPrefix, job_id); }

}  // namespace parvello::shipping
