#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/app_handle.hpp"
#include "error/app_error.hpp"
#include "util/json.hpp"

// Packing lists of a session or a buyer, and opening or printing the files.
namespace parvello::commands::packing {

// The file-name form of a title or user name: ASCII letters (lowered) and digits stay,
// every other character becomes one "-"; leading and trailing "-" are dropped.
std::string slug(std::string_view text);

struct PackingListResult {
  std::string path;
  std::uint64_t pages = 0;
  std::uint64_t customers = 0;  // buyer blocks
};
PARVELLO_RECORD(PackingListResult, path, pages, customers)

// The packing list of a session (all sessions when absent), of one buyer when given, as an
// A4 PDF in the data folder "packlisten". Cancelled orders are left out.
Result<PackingListResult> create_packing_list(app::AppHandle& app, std::optional<std::int64_t> session_id,
                                              std::optional<std::int64_t> buyer_id);

Status open_pdf(app::AppHandle& app, const std::string& path);
Status open_url(app::AppHandle& app, const std::string& url);
// Prints an existing PDF at A4 on the packing-list printer (the system default when unset).
Status print_pdf_a4(app::AppHandle& app, const std::string& path);

}  // namespace parvello::commands::packing
