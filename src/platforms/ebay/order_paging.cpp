#include "platforms/ebay/order_paging.hpp"

#include <algorithm>

namespace parvello::platforms::ebay::orders {

std::int64_t next_offset(std::int64_t offset, const Page& page, std::optional<std::int64_t> total_before) {
  if (total_before && page.total && *page.total < *total_before)
    return std::max<std::int64_t>(0, offset - (*total_before - *page.total));
  // Offsets follow what was mapped (an order recognised as stored counts as mapped); a
  // page with nothing mappable on it is passed over whole, so it can never hold the run
  // at one place.
  const auto yielded = static_cast<std::int64_t>(page.orders.size()) + page.known;
  return offset + (yielded > 0 ? yielded : page.entries);
}

WindowPaging page_window(const PageFetch& fetch, Page first, int& budget, const std::function<void(Page&)>& take) {
  WindowPaging out;
  std::int64_t offset = 0;
  std::optional<std::int64_t> before;
  Page page = std::move(first);
  while (true) {
    const bool shrank = before && page.total && *page.total < *before;
    offset = next_offset(offset, page, before);
    take(page);
    // After a shrink the places stepped back over are asked for again, even when this
    // page came back empty.
    if (!shrank && (!page.total || offset >= *page.total || page.entries == 0)) {
      out.complete = true;
      return out;
    }
    before = page.total;
    if (budget <= 0) return out;
    auto next = fetch(offset);
    --budget;
    if (!next) {
      out.failure = std::move(next.error());
      return out;
    }
    page = std::move(*next);
  }
}

}  // namespace parvello::platforms::ebay::orders

namespace parvello::platforms::ebay::orders {

std::expected<Fetched, FetchFailure> fetch_orders_paged(const EbayAdapter& adapter, TimePoint since) {
  net::Client client;  // one client, and so one connection, for all pages
  Fetched result;
  int budget = kMaxPages - 1;
  auto first = fetch_page(client, adapter, Window{since, std::nullopt}, 0);
  if (!first) return std::unexpected(std::move(first.error()));
  // The window's end is fixed at eBay's time of the first answer: an order changed
  // while the pages are fetched leaves the window instead of moving within it.
  Window window{since, first->served_at};
  const PageFetch fetch = [&](std::int64_t offset) { return fetch_page(client, adapter, window, offset); };
  auto paged = page_window(fetch, std::move(*first), budget, [&](Page& page) {
    for (auto& o : page.orders) result.orders.push_back(std::move(o));
  });
  if (paged.failure) return std::unexpected(std::move(*paged.failure));
  result.complete = paged.complete;
  return result;
}

Result<std::vector<RawOrder>> fetch_orders_since(const EbayAdapter& adapter, TimePoint since) {
  auto fetched = fetch_orders_paged(adapter, since);
  if (!fetched) return fail(std::move(fetched.error().error));
  return std::move(fetched->orders);
}

}  // namespace parvello::platforms::ebay::orders
