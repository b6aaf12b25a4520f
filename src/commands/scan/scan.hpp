#pragma once
#include <string>

#include "app/app_handle.hpp"
#include "error/app_error.hpp"
#include "util/json.hpp"

// Phone-scan sessions: a page at the relay where a phone scans item labels; the codes
// come back over the relay's event stream.
namespace parvello::commands::scan {

struct ScanSession {
  std::string url;
  std::string svg;
  std::string token_prefix;
  double valid_hours = 12;
};
PARVELLO_RECORD(ScanSession, url, svg, token_prefix, valid_hours)

Result<ScanSession> scan_session_start(app::AppHandle& app);
// Ends the session at the relay, best effort; never fails for the relay's sake.
Status scan_session_stop(app::AppHandle& app, const std::string& url);

// The session key of a phone page address: after the first "s=", up to the next "s=".
std::optional<std::string> session_key(const std::string& url);

}  // namespace parvello::commands::scan
