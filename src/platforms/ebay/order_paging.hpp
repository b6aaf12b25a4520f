#pragma once
#include <functional>
#include <optional>

#include "platforms/ebay/orders.hpp"

// Paging through one window of eBay's order list. eBay counts "total" afresh for every
// request, and an order changed while a run pages can leave the window (its
// lastModifiedDate moves past the window's fixed end) or move within the list: the
// entries behind it shift back onto places already served. So whenever "total" shrinks
// between two pages, the next request steps back by as much; an order seen twice is
// harmless (ingest counts it as an update).
namespace parvello::platforms::ebay::orders {

struct WindowPaging {
  bool complete = false;                // the window was served to its end
  std::optional<FetchFailure> failure;  // a page failed
};

// One page of the window from an offset on.
using PageFetch = std::function<std::expected<Page, FetchFailure>(std::int64_t offset)>;

// Pages on from `first` (the window's page at offset 0) with at most `budget` more
// requests, which it counts down; `take` receives every page's orders.
WindowPaging page_window(const PageFetch& fetch, Page first, int& budget, const std::function<void(Page&)>& take);

// The next offset after a page served at `offset`, given the "total" of the page before
// (none for the first page of a window).
std::int64_t next_offset(std::int64_t offset, const Page& page, std::optional<std::int64_t> total_before);

}  // namespace parvello::platforms::ebay::orders
