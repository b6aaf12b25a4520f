#pragma once
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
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

  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
  RequestLog log_;

  mutable std::mutex mutex_;
  std::string public_key_ = "pk-test", secret_key_ = "sk-test";
  std::map<Route, std::deque<ScriptedAnswer>> scripts_;
  std::map<std::string, std::deque<ScriptedAnswer>> pickup_scripts_;
  std::function<void(const LoggedRequest&)> pickup_hook_;
  nlohmann::json options_;
  std::string pdf_label_, zpl_label_;
  int announced_ = 0, pickups_ = 0;
};

// Sendcloud-style option objects for quote answers.
nlohmann::json sendcloud_option(const std::string& code, const std::string& carrier, const nlohmann::json& price,
                                const std::string& max_kg = "31.5");
// A small valid A6 PDF, padded to at least `min_bytes`.
std::string a6_pdf(std::size_t min_bytes = 0);
// A carrier-style 203 dpi ZPL label with a graphic field.
std::string zpl_label();

}  // namespace parvello::testing_support
