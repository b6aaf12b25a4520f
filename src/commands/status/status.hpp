#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/db.hpp"
#include "error/app_error.hpp"
#include "util/json.hpp"

// The sales channels as the page lists them: one entry per active account, plus the
// relay while orders arrive by push. Translates stored state only; decides nothing.
namespace parvello::commands::status {

struct ChannelStatus {
  std::string platform;
  std::string display_name;
  std::string marketplace;
  // "local", "ok", "error", "pending", "refused" (eBay declined the sign-in) or "paused"
  // (eBay's call limit)
  std::string state;
  std::optional<std::string> last_sync_at;
  std::optional<std::string> last_checked;
  std::optional<std::string> message;
  std::optional<std::string> resumes_at;  // when a paused sync goes on (database time)
};
PARVELLO_RECORD(ChannelStatus, platform, display_name, marketplace, state, last_sync_at, last_checked, message,
                resumes_at)

// The host (and path) of a relay base address without trailing slashes; "Relay"
// when there is no "//".
std::string relay_host(const std::optional<std::string>& relay_url);

Result<std::vector<ChannelStatus>> list_channels(db::Db& db);

}  // namespace parvello::commands::status
