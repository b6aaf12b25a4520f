#pragma once
#include <functional>
#include <nlohmann/json.hpp>
#include <span>
#include <vector>

#include "error/app_error.hpp"
#include "platforms/ebay/adapter.hpp"
#include "platforms/records.hpp"

// Order retrieval from eBay's Sell Fulfillment API and the mapping of its order JSON.
namespace parvello::platforms::ebay::orders {

inline constexpr int kPageLimit = 200;
inline constexpr int kMaxPages = 50;
// What a page of 200 orders can need, decoded; a larger answer ends the call.
inline constexpr std::size_t kMaxPageAnswerBytes = 64u * 1024 * 1024;
// A 429 without Retry-After pauses this long; a given pause is kept to at most an hour.
inline constexpr std::chrono::seconds kDefaultCallLimitPause{60};
inline constexpr std::chrono::seconds kLongestCallLimitPause{3600};

struct Fetched {
  std::vector<RawOrder> orders;
  // False when the retrieval ended while eBay still reported more orders (the page cap,
  // or a page with nothing usable on it): the cursor must not move past them.
  bool complete = true;
};

struct FetchFailure {
  error::AppError error;
  // eBay answered 401: the access token was refused and must not be used again.
  bool token_rejected = false;
  // eBay's call limit (429, or 503 with Retry-After): wait this long before asking again.
  std::optional<std::chrono::seconds> retry_after;
  // eBay's time when it answered (its "Date" header), when readable.
  std::optional<TimePoint> served_at;
  // eBay never answered (unreachable, cut off, no byte in time): the network failed.
  bool unanswered = false;
};

// Orders last modified in [from, to]; without `to` the window is open-ended.
struct Window {
  TimePoint from;
  std::optional<TimePoint> to;
};
// "lastmodifieddate:[from..]" or "lastmodifieddate:[from..to]".
std::string window_filter(const Window& window);

struct Page {
  std::vector<RawOrder> orders;
  std::int64_t entries = 0;            // elements of "orders", mappable or not
  std::int64_t known = 0;              // elements recognised as stored unchanged, not read
  std::optional<std::int64_t> total;   // eBay's "total" when it is a non-negative integer
  std::optional<TimePoint> served_at;  // eBay's time when it answered (its "Date" header)
};

// Which of a page's order fingerprints belong to orders stored exactly so: those are
// neither read nor mapped again.
using Recognise = std::function<std::vector<bool>(std::span<const std::uint64_t>)>;

// One page of a window from `offset` on, through a client kept for all pages.
std::expected<Page, FetchFailure> fetch_page(net::Client& client, const EbayAdapter& adapter, const Window& window,
                                             std::int64_t offset, const Recognise& recognise = {});

// All pages of orders modified at or after `since`; any failure discards what was collected.
std::expected<Fetched, FetchFailure> fetch_orders_paged(const EbayAdapter& adapter, TimePoint since);
Result<std::vector<RawOrder>> fetch_orders_since(const EbayAdapter& adapter, TimePoint since);

// eBay's "lineItemCost" is the line's total: "the single unit price multiplied by the
// number of units purchased". A line is stored with one unit's price.
struct LineAmount {
  std::optional<std::string> unit_price;
  std::int64_t quantity = 1;
  bool operator==(const LineAmount&) const = default;
};
LineAmount line_amount(const std::optional<std::string>& line_cost, std::int64_t quantity);

// One page's JSON → orders. Never fails: what cannot be mapped is left out.
std::vector<RawOrder> parse_orders_json(const nlohmann::json& page);

// "%Y-%m-%dT%H:%M:%S.mmmZ", the form eBay expects.
std::string ebay_time(TimePoint t);

}  // namespace parvello::platforms::ebay::orders
