#include "shipping/in_flight.hpp"

#include "util/text.hpp"

namespace parvello::shipping {

InFlight::Guard::~Guard() {
  if (owner_) owner_->release(key_);
}

std::optional<InFlight::Guard> InFlight::try_acquire(std::string key) {
  std::lock_guard lock(mutex_);
  if (!held_.insert(key).second) return std::nullopt;
  return Guard(*this, std::move(key));
}

bool InFlight::busy(std::string_view key) const {
  std::lock_guard lock(mutex_);
  return held_.contains(key);
}

void InFlight::release(const std::string& key) {
  std::lock_guard lock(mutex_);
  held_.erase(key);
}

std::string shipment_key(std::int64_t shipment_id) { return text::cat("shipment:", shipment_id); }

}  // namespace parvello::shipping
