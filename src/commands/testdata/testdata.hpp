#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "db/db.hpp"
#include "error/app_error.hpp"
#include "platforms/records.hpp"
#include "util/json.hpp"

// A simulated live stream: deterministic sales of the demo account, stored through
// the order ingest like real marketplace orders, without label jobs.
namespace parvello::commands::testdata {

struct TestDataResult {
  std::int64_t customers = 0;  // distinct buyers of the demo account after the run
  std::int64_t orders = 0;     // new in this run
  std::int64_t items = 0;
  std::string message;
};
PARVELLO_RECORD(TestDataResult, customers, orders, items, message)

// The sales of one run, oldest first; `now` sets their times only.
std::vector<platforms::RawOrder> generate_orders(std::int64_t customers, std::int64_t sales, platforms::TimePoint now);

Result<TestDataResult> generate_test_data(db::Db& db, std::optional<std::int64_t> customers,
                                          std::optional<std::int64_t> sales,
                                          platforms::TimePoint now = std::chrono::system_clock::now());

}  // namespace parvello::commands::testdata
