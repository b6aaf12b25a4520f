#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "error/app_error.hpp"
#include "net/http_client.hpp"
#include "util/json.hpp"

// The signed self-updater: asks the update feed for a newer release, downloads it
// beside the installed executable, verifies its minisign signature and puts it in
// place. It never runs by itself; only the page asks.
namespace parvello::update {

// What the page sees of an offer.
struct UpdateInfo {
  std::string version;
  std::optional<std::string> date;
  std::optional<std::string> body;
};
PARVELLO_RECORD(UpdateInfo, version, date, body)

struct Offer {
  UpdateInfo info;
  std::string url;
  std::string signature;  // the .minisig text
};

struct Feed {
  std::string endpoint;  // with the placeholders {{target}}, {{arch}}, {{current_version}}
  std::string target;
  std::string arch;
  std::string current_version;
};

// No download may be larger: a feed cannot fill the disk.
inline constexpr std::uint64_t kMaxDownloadBytes = 512ull * 1024 * 1024;
inline constexpr std::chrono::milliseconds kDefaultCheckTimeout{15'000};

std::string feed_url(const Feed& feed);

// 204: none; 200: the offer when its version is strictly newer than the running one.
Result<std::optional<Offer>> check(const Feed& feed, std::chrono::milliseconds timeout);

// Progress as the page receives it in "updater-progress" events:
// {"event":"Started","data":{"content_length":N|null}}, {"event":"Progress","data":{"chunk_length":n}},
// {"event":"Finished"}.
using ProgressSink = std::function<void(const Json& event)>;

// Downloads to a temporary file beside `installed`, verifies it against `pubkey` (Base64
// of a minisign public-key file) and the offer's version, gives it the mode of the
// installed file and renames it over that. Any failure removes the temporary file and
// leaves the installed file as it was.
Status install(const Offer& offer, std::string_view pubkey, const std::filesystem::path& installed,
               const ProgressSink& progress, std::uint64_t max_bytes = kMaxDownloadBytes);

// Removes temporary downloads beside `installed` that an earlier run left when it ended
// mid-download; a download still running (locked) stays. Returns how many went.
std::size_t remove_stale_downloads(const std::filesystem::path& installed);

// The updater of the running application: it installs only its own last offer, and
// only one at a time.
class Updater {
 public:
  Updater(Feed feed, std::string pubkey, std::filesystem::path installed);
  Result<std::optional<UpdateInfo>> check(std::chrono::milliseconds timeout);
  Status download_and_install(std::string_view version, const ProgressSink& progress);

 private:
  Feed feed_;
  std::string pubkey_;
  std::filesystem::path installed_;
  std::mutex mutex_;
  std::optional<Offer> offer_;
  std::atomic<bool> installing_{false};
};

}  // namespace parvello::update
