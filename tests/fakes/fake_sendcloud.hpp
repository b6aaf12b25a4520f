#pragma once
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "fakes/recorded_http.hpp"

namespace httplib {
class Server;
}

// A loopback stand-in for Sendcloud's API v3: the six routes under "/api/v3", each
// with a queue of scripted answers and a working default (Basic header checked,
// realistic replies, the label by its Accept header as ZPL or a small A6 PDF), and a
// log of every request received.
//
// Like the real service it keeps the shipments announced to it: an external reference
// is taken once (refused announcements included), a second announcement under it gets
// a 409 with that shipment; a cancellation marks the shipment's parcel cancelled. It
// refuses a PDF label asked for at any dpi but 72, and a pickup request that lacks a
// field its carrier's request shape requires.
namespace parvello::testing_support {

class FakeSendcloud {
 public:
  enum class Route { ShippingOptions, Announce, Label, Cancel, CreatePickup, PickupStatus };

  FakeSendcloud();
  ~FakeSendcloud();
  FakeSendcloud(const FakeSendcloud&) = delete;
  FakeSendcloud& operator=(const FakeSendcloud&) = delete;

  // "http://127.0.0.1:PORT/api/v3"
  std::string base() const;
  int port() const { return port_; }

  // The key pair whose Basic header is accepted ("pk-test" / "sk-test" by default).
  void expect_keys(std::string public_key, std::string secret_key);
  // The next request to the route gets this instead of the default (queued in order).
  void script(Route route, ScriptedAnswer answer);
  // The next pickup booking for this carrier (the body's "carrier_code") gets this answer,
  // before the route's own queue.
  void script_pickup(const std::string& carrier_code, ScriptedAnswer answer);
  // Runs on the fake's thread for every pickup booking before it is answered: what the test
  // does here happens while the client waits for the carrier.
  void on_create_pickup(std::function<void(const LoggedRequest&)> hook);
  // The next announcement is carried out (the shipment is kept, as the default answer
  // would keep it) but answered with this instead: a lost or late answer to a purchase.
  void script_announced(ScriptedAnswer answer);
  // A shipment announced under the reference before this test, as the default answer
  // would have made it; its "data" object.
  nlohmann::json announce_directly(const std::string& reference);
  // The shipments kept, by external reference.
  std::map<std::string, nlohmann::json> shipments() const;
  // The "data" list of the default quote answer.
  void set_options(nlohmann::json data);
  // The default label bodies.
  void set_pdf_label(std::string bytes);
  void set_zpl_label(std::string bytes);

  std::vector<LoggedRequest> requests() const { return log_.all(); }
  // Requests whose decoded path is base path + `path` ("/shipping-options").
  std::vector<LoggedRequest> requests_to(const std::string& path) const { return log_.to("/api/v3" + path); }
  void clear_log() { log_.clear(); }

 private:
  ScriptedAnswer next(Route route, const LoggedRequest& req);
  ScriptedAnswer fallback(Route route, const LoggedRequest& req);
  ScriptedAnswer announce(const LoggedRequest& req);
  ScriptedAnswer cancel(const std::string& id, std::optional<ScriptedAnswer> scripted);
  nlohmann::json new_shipment(const nlohmann::json& body);
  void keep(const std::string& reference, nlohmann::json data);
  bool authorized(const LoggedRequest& req) const;

  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
  RequestLog log_;

  mutable std::mutex mutex_;
  std::string public_key_ = "pk-test", secret_key_ = "sk-test";
  std::map<Route, std::deque<ScriptedAnswer>> scripts_;
  std::deque<ScriptedAnswer> announced_scripts_;
  std::map<std::string, nlohmann::json> shipments_;  // by external reference
  std::map<std::string, std::string> references_;    // shipment id → external reference
  std::map<std::string, std::deque<ScriptedAnswer>> pickup_scripts_;
  std::function<void(const LoggedRequest&)> pickup_hook_;
  nlohmann::json options_;
  std::string pdf_label_, zpl_label_;
  int announced_ = 0, pickups_ = 0;
};

// Sendcloud-style option objects for quote answers.
nlohmann::json sendcloud_option(const std::string& code, const std::string& carrier, const nlohmann::json& price,
                                const std::string& max_kg = "31.5");
// A 201 announce answer whose parcel Sendcloud could not announce at the carrier.
ScriptedAnswer refused_announcement(const std::string& message);
// A small valid A6 PDF, padded to at least `min_bytes`.
std::string a6_pdf(std::size_t min_bytes = 0);
// A carrier-style 203 dpi ZPL label with a graphic field.
std::string zpl_label();

}  // namespace parvello::testing_support
