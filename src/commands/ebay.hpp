#pragma once
#include "app/app_handle.hpp"
#include "error/app_error.hpp"
#include "sync/ingest.hpp"

// The page's eBay commands.
namespace parvello::commands::ebay {

// "sync_now": one recorded sync run at once; fails when no account is set up.
Result<sync::ingest::IngestStats> sync_now(app::AppHandle& app);

}  // namespace parvello::commands::ebay
