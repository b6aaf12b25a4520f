#include "fakes/fake_ebay.hpp"

#include <httplib.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <ctime>
#include <random>
#include <stdexcept>

#include "commands/money.hpp"
#include "net/http_client.hpp"
#include "platforms/ebay/orders.hpp"
#include "sync/time.hpp"

namespace parvello::testing_support {
namespace {

using nlohmann::json;

ScriptedAnswer json_answer(int status, const json& body) { return {status, body.dump(), "application/json"}; }

// Both bounds are inclusive; an empty `to` leaves the range open at the end.
struct FilterRange {
  sync::TimePoint from;
  std::optional<sync::TimePoint> to;
};

// "lastmodifieddate:[2024-05-01T18:30:05.000Z..]" or "...[A..B]" → its bounds.
std::optional<FilterRange> filter_range(const std::string& filter) {
  const std::string prefix = "lastmodifieddate:[";
  // An empty filter already fails the prefix test, so back() is not called on it. The bare prefix
  // ends in "[" and is refused too, which keeps the length below from going negative.
  if (filter.rfind(prefix, 0) != 0 || filter.back() != ']') return std::nullopt;
  const std::string inner = filter.substr(prefix.size(), filter.size() - prefix.size() - 1);
  // Searches for two dots in a row, so the single dot before the milliseconds does not split the
  // time.
  const auto dots = inner.find("..");
  if (dots == std::string::npos) return std::nullopt;
  auto from = sync::from_db_time(inner.substr(0, dots));
  if (!from) return std::nullopt;
  FilterRange r{*from, std::nullopt};
  // With "A.." nothing follows the dots and the range stays open. With "A..B" the end must be
  // readable and not before A; A equal to B is allowed.
  if (dots + 2 < inner.size()) {
    r.to = sync::from_db_time(inner.substr(dots + 2));
    if (!r.to || *r.to < *from) return std::nullopt;
  }
  return r;
}

// "Thu, 17 Dec 2026 04:08:27 GMT" (RFC 9110), independent of the locale.
std::string http_date(std::chrono::system_clock::time_point t) {
  static const char* days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // Rounded down explicitly, so the header names the same second that date_header() keeps in
  // last_date_.
  const std::time_t tt = std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(t));
  std::tm tm{};
  gmtime_r(&tt, &tm);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d GMT", days[tm.tm_wday], tm.tm_mday, months[tm.tm_mon],
                tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

std::chrono::system_clock::time_point modified_of(const json& o) {
  // An order without a change date counts as changed when it was created. When neither date can be
  // read it gets the earliest time there is, which lies before the start of any usual filter.
  const std::string modified = o.value("lastModifiedDate", o.value("creationDate", std::string()));
  return sync::from_db_time(modified).value_or(std::chrono::system_clock::time_point::min());
}

}  // namespace

// Port 0 takes any free port; a fixed port that is taken throws, before the thread exists. Binding
// happens before the thread starts, so port_ is settled by then, and the wait at the end means
// base() can be used as soon as the constructor returns.
FakeEbay::FakeEbay(int port)
    : server_(std::make_unique<httplib::Server>()), clock_([] { return std::chrono::system_clock::now(); }) {
  install_routes();
  compress_like_real_services(*server_);
  if (port == 0) {
    port_ = server_->bind_to_any_port("127.0.0.1");
  } else if (server_->bind_to_port("127.0.0.1", port)) {
    port_ = port;
  } else {
    throw std::runtime_error("Port " + std::to_string(port) + " auf 127.0.0.1 ist belegt");
  }
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FakeEbay::~FakeEbay() {
  // stop() makes the listening call return, which lets the join finish. Both must happen before
  // the members go, because the handlers use this object.
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

std::string FakeEbay::base() const { return "http://127.0.0.1:" + std::to_string(port_); }

void FakeEbay::set_clock(std::function<std::chrono::system_clock::time_point()> clock) {
  std::lock_guard lock(mutex_);
  clock_ = std::move(clock);
}
// The lock is taken inside set_clock(). The shifted clock keeps running with the real one.
void FakeEbay::set_clock_offset(std::chrono::system_clock::duration offset) {
  set_clock([offset] { return std::chrono::system_clock::now() + offset; });
}
std::chrono::system_clock::time_point FakeEbay::now() const {
  std::lock_guard lock(mutex_);
  return clock_();
}
std::string FakeEbay::date_header() {
  const auto t = clock_();
  const std::chrono::system_clock::time_point served = std::chrono::floor<std::chrono::seconds>(t);
  // Remembers the latest second sent to a client, for apply_change(). The maximum keeps it from
  // falling when a test sets the clock back.
  last_date_ = std::max(last_date_, served);
  return http_date(t);
}
void FakeEbay::set_refresh_token_lifetime(json seconds) {
  std::lock_guard lock(mutex_);
  refresh_lifetime_ = std::move(seconds);
}
void FakeEbay::change_order(const std::string& order_id, const json& patch) {
  std::lock_guard lock(mutex_);
  apply_change(order_id, patch);
}
void FakeEbay::change_order_before_request(int nth, std::string order_id, json patch) {
  std::lock_guard lock(mutex_);
  // nth counts from now: after 4 requests, nth 1 is stored under 5 and applied when the fifth
  // request arrives, before its answer is built. Zero or less names a request already counted and
  // never takes effect.
  changes_.emplace(order_requests_ + nth, std::make_pair(std::move(order_id), std::move(patch)));
}
// Changes an order by JSON merge patch, where a null value removes a field, and moves it to the
// end of the list. Orders behind it move up one place, so a client that is paging by offset sees
// them shift. An unknown id throws.
void FakeEbay::apply_change(const std::string& order_id, const json& patch) {
  for (std::size_t i = 0; i < orders_.size(); ++i) {
    if (orders_[i].value("orderId", "") != order_id) continue;
    json order = std::move(orders_[i]);
    order.merge_patch(patch);
    // A change is stamped after every answer already given, even on a clock a test holds still.
    std::chrono::system_clock::time_point stamp = std::chrono::floor<std::chrono::milliseconds>(clock_());
    // If the clock stands at 12:00:05.000 and an answer with that second has gone out, the change
    // is stamped 12:00:05.001. A client that asks from the Date it was given therefore still finds
    // it.
    if (stamp <= last_date_) stamp = last_date_ + std::chrono::milliseconds(1);
    // A date in the patch wins, so a test can set any change time it needs.
    if (!patch.contains("lastModifiedDate")) order["lastModifiedDate"] = platforms::ebay::orders::ebay_time(stamp);
    // Both lists lose the same index and gain their entry at the end, which keeps them parallel.
    // The time is read from the order before the order is moved away.
    orders_.erase(orders_.begin() + static_cast<std::ptrdiff_t>(i));
    modified_.erase(modified_.begin() + static_cast<std::ptrdiff_t>(i));
    modified_.push_back(modified_of(order));
    orders_.push_back(std::move(order));
    return;
  }
  throw std::runtime_error("FakeEbay: keine Bestellung " + order_id);
}
void FakeEbay::expect_keys(std::string client_id, std::string cert_id) {
  std::lock_guard lock(mutex_);
  client_id_ = std::move(client_id);
  cert_id_ = std::move(cert_id);
}
void FakeEbay::expect_refresh_token(std::string token) {
  std::lock_guard lock(mutex_);
  refresh_token_ = std::move(token);
}
void FakeEbay::accept_code(std::string code, std::string refresh_token) {
  std::lock_guard lock(mutex_);
  codes_[std::move(code)] = std::move(refresh_token);
}
void FakeEbay::set_token_lifetime(json expires_in) {
  std::lock_guard lock(mutex_);
  lifetime_ = std::move(expires_in);
}
void FakeEbay::script_token_answer(ScriptedAnswer a) {
  std::lock_guard lock(mutex_);
  token_script_.push_back(std::move(a));
}
std::vector<std::string> FakeEbay::issued_tokens() const {
  std::lock_guard lock(mutex_);
  return issued_;
}
void FakeEbay::revoke_tokens() {
  std::lock_guard lock(mutex_);
  // Copies the tokens given out so far; tokens issued later are valid again.
  revoked_ = issued_;
}
void FakeEbay::set_orders(std::vector<json> orders) {
  std::lock_guard lock(mutex_);
  orders_ = std::move(orders);
  modified_.clear();
  for (const auto& o : orders_) modified_.push_back(modified_of(o));
}
void FakeEbay::add_order(json order) {
  std::lock_guard lock(mutex_);
  // The time must be read before the next line moves the order away.
  modified_.push_back(modified_of(order));
  orders_.push_back(std::move(order));
}
void FakeEbay::trickle_orders(std::chrono::milliseconds per_byte) {
  std::lock_guard lock(mutex_);
  trickle_ = per_byte;
  // Answers already under way read this shared value without the lock, so setting zero lets them
  // finish. trickle_ only decides how new answers are sent.
  trickle_pace_->store(per_byte.count());
}
int FakeEbay::order_requests() const {
  std::lock_guard lock(mutex_);
  return order_requests_;
}
std::uint64_t FakeEbay::order_answer_bytes() const {
  std::lock_guard lock(mutex_);
  return order_answer_bytes_;
}
std::chrono::steady_clock::time_point FakeEbay::last_orders_request() const {
  std::lock_guard lock(mutex_);
  return last_orders_request_;
}
std::chrono::steady_clock::time_point FakeEbay::last_orders_answer() const {
  std::lock_guard lock(mutex_);
  return last_orders_answer_;
}

// Counts only trickled answers; the others are finished while the lock is held.
int FakeEbay::orders_in_flight() const {
  std::lock_guard lock(mutex_);
  return in_flight_;
}
void FakeEbay::omit_total(bool omit) {
  std::lock_guard lock(mutex_);
  omit_total_ = omit;
}
// An override takes precedence over omit_total(), and as JSON it can also be a value of the wrong
// type.
void FakeEbay::override_total(json total) {
  std::lock_guard lock(mutex_);
  total_override_ = std::move(total);
}
void FakeEbay::script_orders_answer(int nth, ScriptedAnswer a) {
  std::lock_guard lock(mutex_);
  // Counted from now like the scheduled changes; a second script for the same request replaces the
  // first.
  orders_script_[order_requests_ + nth] = std::move(a);
}
void FakeEbay::cap_page_size(std::size_t n) {
  std::lock_guard lock(mutex_);
  page_cap_ = n;
}
void FakeEbay::add_raw_page_entry(json entry) {
  std::lock_guard lock(mutex_);
  // Raw entries are added to the end of every page as they are, on top of the limit and without
  // counting in the total.
  raw_entries_.push_back(std::move(entry));
}
// Works out the status from the units booked by judge_fulfillment(). With lines of 2 and 1 sold
// and only the first fully shipped, any is true and all is false, which gives IN_PROGRESS. An
// unknown order, or one without lines, is NOT_STARTED.
std::string FakeEbay::fulfillment_status(const std::string& order_id) const {
  std::lock_guard lock(mutex_);
  const json* order = find_order(order_id);
  if (!order) return "NOT_STARTED";
  const auto shipped = shipped_.find(order_id);
  bool any = false, all = true;
  for (const auto& li : order->value("lineItems", json::array())) {
    std::int64_t units = 0;
    if (shipped != shipped_.end())
      if (auto it = shipped->second.find(li.value("lineItemId", "")); it != shipped->second.end()) units = it->second;
    any = any || units > 0;
    // A line without a quantity counts as one unit, the same default that judge_fulfillment()
    // uses.
    all = all && units >= li.value("quantity", std::int64_t{1});
  }
  return !any ? "NOT_STARTED" : all ? "FULFILLED" : "IN_PROGRESS";
}
// The pointer leads into orders_, so it holds only while the lock is kept and the list is
// unchanged.
const json* FakeEbay::find_order(const std::string& order_id) const {
  for (const auto& o : orders_)
    if (o.value("orderId", "") == order_id) return &o;
  return nullptr;
}
void FakeEbay::script_fulfillment_answer(ScriptedAnswer a) {
  std::lock_guard lock(mutex_);
  // This answer stays in force for all later calls, while queued answers are used once each and go
  // first.
  fulfillment_answer_ = std::move(a);
}
void FakeEbay::queue_fulfillment_answer(ScriptedAnswer a) {
  std::lock_guard lock(mutex_);
  fulfillment_queue_.push_back(std::move(a));
}
std::vector<LoggedRequest> FakeEbay::requests() const {
  std::lock_guard lock(mutex_);
  return log_;
}
std::vector<LoggedRequest> FakeEbay::requests_to(const std::string& path) const {
  std::lock_guard lock(mutex_);
  std::vector<LoggedRequest> out;
  for (const auto& r : log_)
    if (r.path == path) out.push_back(r);
  return out;
}
void FakeEbay::clear_log() {
  std::lock_guard lock(mutex_);
  log_.clear();
}
void FakeEbay::log(const LoggedRequest& req) { log_.push_back(req); }

ScriptedAnswer FakeEbay::token_answer(const LoggedRequest& req, bool via_relay) {
  // Scripted answers come before any check, in the order they were added, and each is used once.
  // They issue no token.
  if (!token_script_.empty()) {
    auto a = token_script_.front();
    token_script_.pop_front();
    return a;
  }
  // Only the direct endpoint needs the client's keys; a request through the relay path is accepted
  // without them.
  if (!via_relay && req.header("authorization") != "Basic " + net::base64(client_id_ + ":" + cert_id_))
    return json_answer(401, {{"error", "invalid_client"}, {"error_description", "client authentication failed"}});
  const std::string grant = req.param("grant_type");
  std::optional<std::string> new_refresh;
  if (grant == "refresh_token") {
    if (req.param("refresh_token") != refresh_token_)
      return json_answer(400, {{"error", "invalid_grant"}, {"error_description", "the refresh token is invalid"}});
  } else if (grant == "authorization_code") {
    auto it = codes_.find(req.param("code"));
    if (it == codes_.end()) return json_answer(400, {{"error", "invalid_grant"}});
    // The code is not used up and can be redeemed again. Handing out this refresh token does not
    // change refresh_token_, so a test that goes on to refresh with it has to announce it with
    // expect_refresh_token().
    new_refresh = it->second;
  } else {
    return json_answer(400, {{"error", "unsupported_grant_type"}});
  }
  // Numbered by the tokens issued before it: "at-1", then "at-2". The lifetime is only reported to
  // the client; the fake itself refuses a token only when it is unknown or revoked.
  const std::string token = "at-" + std::to_string(issued_.size() + 1);
  issued_.push_back(token);
  json body = {{"access_token", token}, {"expires_in", lifetime_}, {"token_type", "User Access Token"}};
  if (new_refresh) {
    body["refresh_token"] = *new_refresh;
    // A null lifetime leaves the field out of the answer.
    if (!refresh_lifetime_.is_null()) body["refresh_token_expires_in"] = refresh_lifetime_;
  }
  return json_answer(200, body);
}

ScriptedAnswer FakeEbay::orders_answer(const LoggedRequest& req) {
  // The request is counted first, because scheduled changes and scripts are stored under this
  // number. Changes apply even when the request is then refused, and a script answers before the
  // token is looked at.
  order_requests_ += 1;
  for (auto [it, last] = changes_.equal_range(order_requests_); it != last; ++it)
    apply_change(it->second.first, it->second.second);
  changes_.erase(order_requests_);
  if (auto it = orders_script_.find(order_requests_); it != orders_script_.end()) return it->second;

  const std::string auth = req.header("authorization");
  const std::string token = auth.rfind("Bearer ", 0) == 0 ? auth.substr(7) : std::string();
  const bool known = std::find(issued_.begin(), issued_.end(), token) != issued_.end();
  const bool revoked = std::find(revoked_.begin(), revoked_.end(), token) != revoked_.end();
  if (!known || revoked)
    return json_answer(401, {{"errors", {{{"errorId", 1001}, {"message", "Invalid access token"}}}}});

  auto range = filter_range(req.param("filter"));
  if (!range) return json_answer(400, {{"errors", {{{"message", "bad filter"}}}}});
  // A start equal to the current time is still accepted; only a later one is refused.
  if (range->from > clock_())
    return json_answer(400,
                       {{"errors",
                         {{{"errorId", 30850},
                           {"domain", "API_FULFILLMENT"},
                           {"category", "REQUEST"},
                           {"message", "Invalid filter: the start date of lastmodifieddate is in the future."}}}}});
  // Holds pointers into orders_, which stay valid because the caller has the lock and nothing
  // below changes the list.
  std::vector<const json*> matching;
  for (std::size_t i = 0; i < orders_.size(); ++i)
    if (modified_[i] >= range->from && (!range->to || modified_[i] <= *range->to)) matching.push_back(&orders_[i]);
  std::size_t limit = std::stoul(req.param("limit").empty() ? "50" : req.param("limit"));
  // The page reports the capped limit, so a client can see that it got fewer orders per page than
  // it asked for.
  if (page_cap_) limit = std::min(limit, *page_cap_);
  const std::size_t offset = std::stoul(req.param("offset").empty() ? "0" : req.param("offset"));
  json page = {{"href", "/sell/fulfillment/v1/order"}, {"limit", limit}, {"offset", offset}};
  json list = json::array();
  // With 5 matches, limit 2 and offset 4 the page holds one order; an offset past the end gives
  // none.
  for (std::size_t i = offset; i < matching.size() && i < offset + limit; ++i) list.push_back(*matching[i]);
  for (const auto& e : raw_entries_) list.push_back(e);
  page["orders"] = list;
  if (total_override_)
    page["total"] = *total_override_;
  else if (!omit_total_)
    page["total"] = matching.size();
  // Unless overridden, the total counts all matches before paging, not the orders on this page.
  return json_answer(200, page);
}

// Checks a shipping request in full before it books anything, so a refusal leaves the shipped
// units as they were. An order the fake does not know is accepted without checking its lines and
// without booking.
ScriptedAnswer FakeEbay::judge_fulfillment(const std::string& order_id, const LoggedRequest& req) {
  auto refuse = [](const std::string& message) {
    return json_answer(
        400, {{"errors",
               {{{"errorId", 32100}, {"domain", "API_FULFILLMENT"}, {"category", "REQUEST"}, {"message", message}}}}});
  };
  // Parsing without exceptions turns broken JSON into a value that is not an object, so it is
  // refused like a missing lineItems.
  json body = json::parse(req.body, nullptr, false);
  if (!body.is_object() || !body.contains("lineItems") || !body["lineItems"].is_array())
    return refuse("lineItems is required.");
  const std::string tracking = body.value("trackingNumber", "");
  const std::string carrier = body.value("shippingCarrierCode", "");
  // Either both fields are given or neither; a shipment without tracking is valid.
  if (tracking.empty() != carrier.empty())
    return refuse("trackingNumber and shippingCarrierCode must be supplied together.");
  if (!std::all_of(tracking.begin(), tracking.end(), [](unsigned char c) { return std::isalnum(c) != 0; }))
    return refuse("Only alphanumeric characters are supported in trackingNumber.");
  const json* order = find_order(order_id);
  // Sums the units per line, so a line named twice with 1 unit each is checked as 2.
  std::map<std::string, std::int64_t> adding;
  for (const auto& li : body["lineItems"]) {
    if (!li.is_object() || !li.contains("lineItemId") || !li["lineItemId"].is_string())
      return refuse("lineItemId is required.");
    const json& q = li.value("quantity", json(1));
    if (!q.is_number_integer() || q.get<std::int64_t>() < 1)
      return refuse("quantity must be a whole number greater than zero.");
    adding[li["lineItemId"].get<std::string>()] += q.get<std::int64_t>();
  }
  if (order) {
    const json lines = order->value("lineItems", json::array());
    for (const auto& [id, units] : adding) {
      const json* sold = nullptr;
      for (const auto& li : lines)
        if (li.value("lineItemId", "") == id) sold = &li;
      if (!sold) return refuse("The lineItemId " + id + " is not part of the order.");
      // With 3 units sold and 2 already shipped, another 2 make 4 and are refused. The lookup may
      // create an entry of zero units, which reads the same as no entry.
      if (shipped_[order_id][id] + units > sold->value("quantity", std::int64_t{1}))
        return refuse("The quantity exceeds the quantity purchased for lineItemId " + id + ".");
    }
    // A separate loop after all checks, so a request with one bad line does not book the good
    // ones.
    for (const auto& [id, units] : adding) shipped_[order_id][id] += units;
  }
  return {201, "", "application/json"};
}

void FakeEbay::install_routes() {
  auto& s = *server_;
  s.Post("/identity/v1/oauth2/token", [this](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mutex_);
    auto r = record(req);
    log(r);
    res.set_header("Date", date_header());
    answer(res, token_answer(r, false));
  });
  s.Post("/ebay/oauth/token", [this](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mutex_);
    auto r = record(req);
    log(r);
    res.set_header("Date", date_header());
    answer(res, token_answer(r, true));
  });
  s.Get("/sell/fulfillment/v1/order", [this](const httplib::Request& req, httplib::Response& res) {
    // Taken before the lock, so time spent waiting for another request does not count as arrival
    // time.
    const auto arrived = std::chrono::steady_clock::now();
    // A lock that can be released early, because a trickled answer must not hold up the other
    // requests while it is sent.
    std::unique_lock lock(mutex_);
    last_orders_request_ = arrived;
    auto r = record(req);
    log(r);
    const ScriptedAnswer a = orders_answer(r);
    // Counts the body before compression, for scripted and trickled answers too.
    order_answer_bytes_ += a.body.size();
    res.set_header("Date", date_header());
    if (!trickle_ || trickle_->count() == 0) {
      answer(res, a);
      last_orders_answer_ = std::chrono::steady_clock::now();
      return;
    }
    const auto pace = trickle_pace_;
    in_flight_ += 1;
    lock.unlock();
    res.status = a.status;
    // Uncompressed, so each byte reaches the client as it is written.
    const_cast<httplib::Request&>(req).headers.erase("Accept-Encoding");
    // The provider runs after this handler has returned, so the body and the counter are shared
    // with it, not kept on the stack.
    auto body = std::make_shared<std::string>(a.body);
    auto spaces = std::make_shared<std::size_t>(0);
    res.set_chunked_content_provider(
        a.content_type,
        [body, pace, spaces](size_t offset, httplib::DataSink& sink) {
          // The pace is read again on each call. While it is above zero only single spaces go out,
          // which JSON allows before a value; the body follows in one go once a test sets the pace
          // to zero.
          if (const auto per_byte = std::chrono::milliseconds(pace->load()); per_byte.count() > 0) {
            std::this_thread::sleep_for(per_byte);
            ++*spaces;
            return sink.write(" ", 1);
          }
          // httplib's offset includes the spaces. After 3 spaces, offset 3 is the first byte of
          // the body, and with a body of 100 bytes offset 103 ends the answer.
          const std::size_t at = offset - *spaces;
          if (at >= body->size()) {
            sink.done();
            return true;
          }
          return sink.write(body->data() + at, body->size() - at);
        },
        [this](bool) {
          // Runs on a server thread when httplib lets go of the answer, so it has to take the lock
          // itself.
          std::lock_guard done(mutex_);
          in_flight_ -= 1;
        });
  });
  s.Post(R"(/sell/fulfillment/v1/order/([^/]+)/shipping_fulfillment)",
         [this](const httplib::Request& req, httplib::Response& res) {
           std::lock_guard lock(mutex_);
           auto r = record(req);
           log(r);
           res.set_header("Date", date_header());
           if (!fulfillment_queue_.empty()) {
             // The answer is sent from the queue's front entry, so it may be removed only
             // afterwards.
             answer(res, fulfillment_queue_.front());
             fulfillment_queue_.pop_front();
             return;
           }
           if (fulfillment_answer_) return answer(res, *fulfillment_answer_);
           answer(res, judge_fulfillment(req.matches[1].str(), r));
         });
}

// Builds a paid order in the shape of eBay's order API. All sums are worked out in whole cents and
// formatted at the end, so the total always matches the parts. An empty `modified` means unchanged
// since creation.
json ebay_order(const std::string& order_id, const std::string& created, const std::string& buyer,
                const std::vector<FakeItem>& items, const std::string& modified, const FakePricing& pricing) {
  using commands::format_cents;
  using commands::parse_cents;
  auto money = [](std::int64_t cents) { return json{{"value", format_cents(cents)}, {"currency", "EUR"}}; };
  json line_items = json::array();
  std::int64_t subtotal = 0, discounts = parse_cents(pricing.order_discount), taxes = 0;
  for (const auto& i : items) {
    // The cost is the unit price times the quantity unless given: 1.00 with quantity 2 gives 2.00.
    // A quantity below 1 is priced as 1 but still written to the line as it is.
    const std::string cost =
        i.cost.value_or(format_cents(parse_cents(i.price) * std::max<std::int64_t>(i.quantity, 1)));
    json line = {{"lineItemId", i.line_item_id},
                 {"legacyItemId", "11" + i.line_item_id},
                 {"title", i.title},
                 {"quantity", i.quantity},
                 {"lineItemCost", {{"value", cost}, {"currency", "EUR"}}},
                 {"appliedPromotions", json::array()},
                 {"soldFormat", "AUCTION"}};
    // The subtotal takes the cost before any discount. A line of 10.00 discounted to 8.00 adds
    // 10.00 here and 2.00 to the discounts.
    subtotal += parse_cents(cost);
    if (i.discounted) {
      const std::int64_t off = parse_cents(cost) - parse_cents(*i.discounted);
      line["discountedLineItemCost"] = money(parse_cents(*i.discounted));
      line["appliedPromotions"] = json::array({{{"description", "Live-Rabatt"}, {"discountAmount", money(off)}}});
      discounts += off;
    }
    if (i.remitted_tax) {
      line["ebayCollectAndRemitTaxes"] =
          json::array({{{"taxType", "VAT"}, {"amount", money(parse_cents(*i.remitted_tax))}}});
      taxes += parse_cents(*i.remitted_tax);
    }
    line_items.push_back(std::move(line));
  }
  const std::int64_t delivery = parse_cents(pricing.delivery);
  const std::int64_t delivery_discount = parse_cents(pricing.delivery_discount);
  // Subtotal 10.00, discounts 2.00, delivery 5.00, delivery discount 1.00 and tax 1.90 give a
  // total of 13.90.
  json summary = {{"priceSubtotal", money(subtotal)},
                  {"deliveryCost", money(delivery)},
                  {"total", money(subtotal - discounts + delivery - delivery_discount + taxes)}};
  // Discounts are shown as negative amounts, and a discount or tax of zero is left out of the
  // summary.
  if (discounts > 0) summary["priceDiscount"] = money(-discounts);
  if (delivery_discount > 0) summary["deliveryDiscount"] = money(-delivery_discount);
  if (taxes > 0) summary["tax"] = money(taxes);
  return {{"orderId", order_id},
          {"creationDate", created},
          {"lastModifiedDate", modified.empty() ? created : modified},
          {"orderPaymentStatus", "PAID"},
          {"buyer", {{"username", buyer}}},
          {"pricingSummary", summary},
          {"fulfillmentStartInstructions",
           {{{"shippingStep",
              {{"shipTo",
                {{"fullName", "Erika Mustermann"},
                 {"email", buyer + "@example.invalid"},
                 {"primaryPhone", {{"phoneNumber", "0301234567"}}},
                 {"contactAddress",
                  {{"addressLine1", "Hauptstraße 1"},
                   {"postalCode", "10115"},
                   {"city", "Berlin"},
                   {"countryCode", pricing.ship_to_country}}}}}}}}}},
          {"lineItems", line_items}};
}

// Makes a history sorted by last change, the same for the same seed with one standard library.
// `to` must be at least a millisecond after `from`, and no change falls on `to` itself. Adding or
// removing a random draw changes the orders that follow.
std::vector<json> generated_orders(std::size_t count, std::chrono::system_clock::time_point from,
                                   std::chrono::system_clock::time_point to, unsigned seed) {
  std::mt19937_64 random(seed);
  const auto span_ms = std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count();
  std::uniform_int_distribution<std::int64_t> at(0, span_ms - 1);
  std::vector<std::pair<std::int64_t, std::size_t>> times;
  times.reserve(count);
  for (std::size_t i = 0; i < count; ++i) times.emplace_back(at(random), i);
  // Equal times are ordered by index, so the result does not depend on how the sort treats ties.
  std::sort(times.begin(), times.end());
  std::vector<json> out;
  out.reserve(count);
  for (const auto& [ms, i] : times) {
    const auto modified = from + std::chrono::milliseconds(ms);
    // Created up to an hour before the last change, never before the history starts.
    const auto created =
        std::max(from, modified - std::chrono::milliseconds(static_cast<std::int64_t>(random() % 3'600'000)));
    // The number is that of the draw, not of the place in time, so ids do not rise along the list.
    const std::string id = "G-" + std::to_string(i);
    std::vector<FakeItem> items{{id + "-1", "Artikel " + std::to_string(i), "9.50", 1}};
    if (random() % 2 == 0) items.push_back({id + "-2", "Zugabe", "1.00", 2});
    // Buyer names repeat after 997 orders, so orders 0 and 997 belong to the same buyer.
    out.push_back(ebay_order(id, platforms::ebay::orders::ebay_time(created), "kaeufer" + std::to_string(i % 997),
                             items, platforms::ebay::orders::ebay_time(modified)));
  }
  return out;
}

}  // namespace parvello::testing_support
