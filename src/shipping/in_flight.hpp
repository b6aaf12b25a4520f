#pragma once
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Marks of provider actions that are running: one action per key at a time (a
// shipment's purchase, download, cancellation or discard; the booking of pickups; a
// label or document on its way to the printer). A restart waits until none is held.
// Shared application state beside the database; nothing is stored, a mark lives
// exactly as long as its guard.
namespace parvello::shipping {

class InFlight {
 public:
  InFlight() = default;
  InFlight(const InFlight&) = delete;
  InFlight& operator=(const InFlight&) = delete;

  // Holds one key; releases it when destroyed (on every path out of the action).
  class Guard {
   public:
    Guard(Guard&& other) noexcept : owner_(other.owner_), key_(std::move(other.key_)) { other.owner_ = nullptr; }
    Guard& operator=(Guard&&) = delete;
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard();
    const std::string& key() const { return key_; }

   private:
    friend class InFlight;
    Guard(InFlight& owner, std::string key) : owner_(&owner), key_(std::move(key)) {}
    InFlight* owner_;
    std::string key_;
  };

  // The mark for key, or none while another holder has it. `what` names the action for
  // the seller ("Labelkauf für Sendung 7"); without it the key's kind is named.
  std::optional<Guard> try_acquire(std::string key, std::string what = {});
  bool busy(std::string_view key) const;
  // What runs now, in German, one entry per held mark in the order of their keys.
  std::vector<std::string> running() const;

 private:
  void release(const std::string& key);
  mutable std::mutex mutex_;
  std::map<std::string, std::string, std::less<>> held_;
};

// The key of one shipment's provider actions.
std::string shipment_key(std::int64_t shipment_id);
// The key of one print job while it is handed to the printer.
std::string print_key(std::int64_t job_id);
// The one key of booking the day's pickups.
inline constexpr std::string_view kPickupsKey = "pickups";

// The refusal while a shipment's key is held.
inline constexpr std::string_view kShipmentBusyText =
    "Für diese Sendung läuft gerade ein Vorgang bei Sendcloud — bitte warten, bis er fertig ist.";

}  // namespace parvello::shipping
