#pragma once
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <atomic>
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

// A loopback stand-in for eBay's REST API: the token endpoint (refresh and
// authorization-code grants, Basic auth checked), the relay's token exchange (same
// answers, no Basic auth), the order list with its lastmodifieddate filter and paging,
// and shipping fulfilments checked as eBay reads them. Scripted data, and a log of every
// request received.
namespace parvello::testing_support {

class FakeEbay {
 public:
  // Port 0 takes any free port (tests); a fixed port is for the developer's mock server.
  explicit FakeEbay(int port = 0);
  ~FakeEbay();
  FakeEbay(const FakeEbay&) = delete;
  FakeEbay& operator=(const FakeEbay&) = delete;

  // "http://127.0.0.1:PORT"
  std::string base() const;

  // ── eBay's own clock ──
  // Every answer carries a "Date" header of this clock (the system clock unless set), and
  // an order filter whose start lies after it is refused (400), as eBay refuses it.
  void set_clock(std::function<std::chrono::system_clock::time_point()> clock);
  // The system clock moved by `offset` (eBay's clock ahead of the app's when positive).
  void set_clock_offset(std::chrono::system_clock::duration offset);
  std::chrono::system_clock::time_point now() const;

  // ── token endpoint ──
  // The client id and cert id whose Basic header is accepted (the test server's own).
  void expect_keys(std::string client_id, std::string cert_id);
  // The refresh token that the refresh grant accepts ("mock" by default).
  void expect_refresh_token(std::string token);
  // An authorization code the code exchange accepts, and the refresh token it returns.
  void accept_code(std::string code, std::string refresh_token);
  // The "expires_in" value of token answers (7200 by default), any JSON value.
  void set_token_lifetime(nlohmann::json expires_in);
  // The "refresh_token_expires_in" of code-exchange answers (47304000 s, about 18 months,
  // by default); null leaves it out.
  void set_refresh_token_lifetime(nlohmann::json seconds);
  // Answers the next token request (eBay's or the relay's) with this instead.
  void script_token_answer(ScriptedAnswer answer);
  // Access tokens issued so far, oldest first.
  std::vector<std::string> issued_tokens() const;
  // Every issued token is refused from now on (401), as after a revocation.
  void revoke_tokens();

  // ── orders ──
  // Orders in the order eBay lists them (eBay promises none: not necessarily by creation);
  // each needs "lastModifiedDate" for the filter, whose lower and (when given) upper bound
  // are both inclusive. "total" counts the filtered set afresh for every request.
  void set_orders(std::vector<nlohmann::json> orders);
  void add_order(nlohmann::json order);
  // A change at eBay to a listed order: `patch` is merged in (RFC 7386, e.g.
  // {"orderPaymentStatus": "FULLY_REFUNDED"}), its "lastModifiedDate" becomes eBay's time
  // now (always later than any "Date" served before) and it moves to the end of the
  // listing, as eBay lists a just-changed order under a lastmodifieddate filter.
  void change_order(const std::string& order_id, const nlohmann::json& patch);
  // The same change, made just before the n-th order request (1-based, counted from now)
  // is answered: an order changed while a run pages.
  void change_order_before_request(int nth_request_from_now, std::string order_id, nlohmann::json patch);
  // Leave "total" out of order pages.
  void omit_total(bool omit);
  // Report this "total" instead of the real count.
  void override_total(nlohmann::json total);
  // Answers the n-th order request (1-based, counted from now) with this instead.
  void script_orders_answer(int nth_request_from_now, ScriptedAnswer answer);
  // Serve at most n orders per page, whatever "limit" asks for.
  void cap_page_size(std::size_t n);
  // Extra entries appended to every page as given (unmappable entries, for example).
  void add_raw_page_entry(nlohmann::json entry);
  // Order answers from now on trickle, as from a stalled peer: a space before the body every
  // `per_byte`, however long, until 0 ms ends the trickle; then each answer, those already
  // under way too, sends its body at once. A run is held this way for as long as a test needs.
  void trickle_orders(std::chrono::milliseconds per_byte);
  // Order requests received so far, and how many are being answered right now.
  int order_requests() const;
  int orders_in_flight() const;
  // The bytes of all order answers so far, as JSON before the transfer's compression.
  std::uint64_t order_answer_bytes() const;
  // When the last order request arrived, and when it was answered (its whole body at once).
  std::chrono::steady_clock::time_point last_orders_request() const;
  std::chrono::steady_clock::time_point last_orders_answer() const;

  // ── shipping fulfilments ──
  // Unless scripted, a fulfilment is refused (400) as eBay refuses it: a line item
  // without a whole "quantity" greater than zero, a tracking number without carrier or
  // the other way round, a tracking number of other than letters and digits; for an
  // order of set_orders also a line item it does not have, or more units than it sold.
  // Otherwise the answer is 201 with an empty body.
  // Answer of the next fulfilment requests, instead of the checks.
  void script_fulfillment_answer(ScriptedAnswer answer);
  // Answers the next fulfilment request with this (queued, one per request), before the above.
  void queue_fulfillment_answer(ScriptedAnswer answer);
  // eBay's "orderFulfillmentStatus" of an order of set_orders after the fulfilments
  // accepted so far: "NOT_STARTED", "IN_PROGRESS" or "FULFILLED".
  std::string fulfillment_status(const std::string& order_id) const;

  std::vector<LoggedRequest> requests() const;
  std::vector<LoggedRequest> requests_to(const std::string& path) const;
  void clear_log();

 private:
  void install_routes();
  void apply_change(const std::string& order_id, const nlohmann::json& patch);
  std::string date_header();
  ScriptedAnswer token_answer(const LoggedRequest& req, bool via_relay);
  ScriptedAnswer orders_answer(const LoggedRequest& req);
  ScriptedAnswer judge_fulfillment(const std::string& order_id, const LoggedRequest& req);
  const nlohmann::json* find_order(const std::string& order_id) const;
  void log(const LoggedRequest& req);

  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;

  mutable std::mutex mutex_;
  std::string client_id_ = "mock", cert_id_ = "mock";
  std::string refresh_token_ = "mock";
  std::map<std::string, std::string> codes_;
  nlohmann::json lifetime_ = 7200;
  nlohmann::json refresh_lifetime_ = 47'304'000;
  std::function<std::chrono::system_clock::time_point()> clock_;
  std::chrono::system_clock::time_point last_date_{};                   // the latest "Date" served
  std::multimap<int, std::pair<std::string, nlohmann::json>> changes_;  // by order request
  std::deque<ScriptedAnswer> token_script_;
  std::vector<std::string> issued_;
  std::vector<std::string> revoked_;
  std::vector<nlohmann::json> orders_;
  std::vector<std::chrono::system_clock::time_point> modified_;  // of orders_, read once
  std::optional<std::chrono::milliseconds> trickle_;
  std::shared_ptr<std::atomic<std::int64_t>> trickle_pace_ = std::make_shared<std::atomic<std::int64_t>>(0);
  int in_flight_ = 0;
  std::vector<nlohmann::json> raw_entries_;
  bool omit_total_ = false;
  std::optional<nlohmann::json> total_override_;
  std::optional<std::size_t> page_cap_;
  int order_requests_ = 0;
  std::uint64_t order_answer_bytes_ = 0;
  std::chrono::steady_clock::time_point last_orders_request_{};
  std::chrono::steady_clock::time_point last_orders_answer_{};
  std::map<int, ScriptedAnswer> orders_script_;
  std::optional<ScriptedAnswer> fulfillment_answer_;
  std::deque<ScriptedAnswer> fulfillment_queue_;
  std::map<std::string, std::map<std::string, std::int64_t>> shipped_;  // order → line item → units
  std::vector<LoggedRequest> log_;
};

// An eBay order object as the Fulfillment API lists it, with one buyer and line
// items; `modified` defaults to `created`. A line's "lineItemCost" is what eBay writes
// there: the unit price times the quantity, unless `cost` gives another text.
// `discounted` is the line's "discountedLineItemCost" (written only when given), and
// `remitted_tax` a tax eBay collects and remits itself on the line (UK or EU VAT).
struct FakeItem {
  std::string line_item_id;
  std::string title = "Artikel";
  std::string price = "10.00";  // one unit's
  std::int64_t quantity = 1;
  std::optional<std::string> cost;
  std::optional<std::string> discounted = std::nullopt;
  std::optional<std::string> remitted_tax = std::nullopt;
};
// The order's "pricingSummary" as eBay writes it: priceSubtotal (the lines before
// discounts), priceDiscount (the lines' discounts and `order_discount`, negative),
// deliveryCost, deliveryDiscount (negative) and total (lines less discounts plus
// delivery less its discount plus the taxes eBay collects).
struct FakePricing {
  std::string delivery = "0.00";
  std::string delivery_discount = "0.00";
  std::string order_discount = "0.00";
  std::string ship_to_country = "DE";
};
nlohmann::json ebay_order(const std::string& order_id, const std::string& created, const std::string& buyer,
                          const std::vector<FakeItem>& items, const std::string& modified = "",
                          const FakePricing& pricing = {});

// A seller's order history: `count` orders with one or two line items each, created
// and last modified at random times in [from, to), listed by modification time.
// The same seed gives the same orders.
std::vector<nlohmann::json> generated_orders(std::size_t count, std::chrono::system_clock::time_point from,
                                             std::chrono::system_clock::time_point to, unsigned seed = 17);

}  // namespace parvello::testing_support
