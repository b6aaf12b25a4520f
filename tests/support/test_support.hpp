#pragma once
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/app_handle.hpp"
#include "commands/dispatcher.hpp"
#include "db/db.hpp"
#include "platform/opener.hpp"
#include "runtime/runtime.hpp"
#include "shipping/in_flight.hpp"
#include "sync/token_cache.hpp"
#include "support/hang_bound.hpp"

namespace parvello::testing_support {

// A fresh temporary folder, removed with the object.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// A migrated database in a temporary folder.
std::unique_ptr<db::Db> open_test_db(const std::filesystem::path& dir);

struct RecordedEvent {
  std::string name;
  Json payload;
};

// Records what the application would open or reveal.
class RecordingOpener final : public platform::Opener {
 public:
  Status open_url(const std::string& url) override;
  Status open_path(const std::filesystem::path& path) override;
  Status reveal(const std::filesystem::path& path) override;
  std::vector<std::string> opened;  // "url:..." / "path:..."
  std::vector<std::string> revealed;
};

// The application handle of tests: a migrated database in a temporary data folder,
// recorded events, a recording opener and a small runtime.
class RecordingApp final : public app::AppHandle {
 public:
  RecordingApp();
  ~RecordingApp() override;

  db::Db* db_state() override { return db_.get(); }
  sync::worker::TokenCache* token_cache_state() override { return &tokens_; }
  shipping::InFlight* in_flight_state() override { return &in_flight_; }
  void emit(std::string_view event, const Json& payload) override;
  const std::filesystem::path& data_dir() const override { return dir_.path(); }
  std::optional<std::filesystem::path> downloads_dir() const override { return downloads_; }
  platform::Opener& opener() override { return opener_; }
  runtime::Runtime& runtime() override { return *runtime_; }
  std::chrono::system_clock::time_point now() override;
  // Fixes the present moment for the commands; until then the system clock runs.
  void set_now(std::chrono::system_clock::time_point t);
  const app::Endpoints& endpoints() const override { return endpoints_; }

  std::vector<RecordedEvent> events() const;
  // Dispatches like the page does and waits for the one answer.
  struct Answer {
    bool handled = false;
    bool ok = false;
    Json value;        // the answer parsed, or the rejection's text
    std::string text;  // as the page receives it
  };
  Answer call(std::string_view name, const nlohmann::json& args = nlohmann::json::object());
  // Dispatches and returns at once; the future holds the answer when it comes.
  std::future<Answer> call_async(std::string_view name, const nlohmann::json& args = nlohmann::json::object());

  void drop_db() { db_.reset(); }
  // Opens the data folder's database again (after a test wrote it as an older version did).
  void reopen_db();
  std::optional<std::filesystem::path> downloads_;
  RecordingOpener opener_;
  // Point these at the fakes before a call (the built-in addresses by default).
  app::Endpoints endpoints_ = app::default_endpoints();

 private:
  TempDir dir_;
  std::unique_ptr<db::Db> db_;
  sync::worker::TokenCache tokens_;
  shipping::InFlight in_flight_;
  std::unique_ptr<runtime::Runtime> runtime_;
  mutable std::mutex events_mutex_;
  mutable std::mutex now_mutex_;
  std::optional<std::chrono::system_clock::time_point> now_;
  std::vector<RecordedEvent> events_;
};

}  // namespace parvello::testing_support
