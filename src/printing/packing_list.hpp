#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "error/app_error.hpp"

// The packing list: an A4 PDF with one block per buyer and one tick row per item, in the
// order the items were put away during the stream.
namespace parvello::printing::packing_list {

struct PackingItem {
  std::optional<std::int64_t> sequence_no;
  std::string title;
  std::optional<std::string> unit_price;  // decimal text with "."
  std::optional<std::string> storage_slot;
  std::int64_t quantity = 1;
};

struct PackingCustomer {
  std::string username;
  std::vector<std::string> address_lines;  // already reduced to the printed lines
  std::vector<PackingItem> items;          // in print order
  std::optional<std::string> full_name;
  std::int64_t total_cents = 0;
};

// The sum of the rows' quantities: the buyer's number of articles.
// Held at the 64-bit limits instead of overflowing.
inline std::int64_t quantity_sum(const PackingCustomer& c) {
  std::int64_t n = 0;
  for (const auto& it : c.items)
    if (__builtin_add_overflow(n, it.quantity, &n)) n = it.quantity > 0 ? INT64_MAX : INT64_MIN;
  return n;
}

inline constexpr const char* kNothingToList =
    "Keine Positionen für die Packliste — der Kunde hat in dieser Session nichts gekauft.";

// Draws the customers in the given order and writes the file; returns the page count.
// With no customer nothing is written.
Result<std::size_t> render_packing_list(const std::string& title, const std::vector<PackingCustomer>& customers,
                                        const std::filesystem::path& path);

}  // namespace parvello::printing::packing_list
