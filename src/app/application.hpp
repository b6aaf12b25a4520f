#pragma once
#include <chrono>
#include <functional>
#include <memory>

#include "app/app_handle.hpp"
#include "db/db.hpp"
#include "platform/opener.hpp"
#include "runtime/runtime.hpp"
#include "shipping/in_flight.hpp"
#include "sync/token_cache.hpp"

namespace parvello::app {

// Delivers an event to the page; may be called from any thread.
using EventSink = std::function<void(std::string_view event, const Json& payload)>;

// The running application: shared state registered by the setup hook, plus what the
// shell provides (event delivery, the opener).
class Application final : public AppHandle {
 public:
  Application(std::unique_ptr<runtime::Runtime> runtime, std::unique_ptr<platform::Opener> opener, EventSink sink);

  void manage(std::unique_ptr<db::Db> db) { db_ = std::move(db); }
  void manage(std::unique_ptr<sync::worker::TokenCache> cache) { tokens_ = std::move(cache); }
  void manage(std::unique_ptr<shipping::InFlight> marks) { in_flight_ = std::move(marks); }
  void set_data_dir(std::filesystem::path dir) { data_dir_ = std::move(dir); }
  void set_downloads_dir(std::optional<std::filesystem::path> dir) { downloads_ = std::move(dir); }
  void set_endpoints(Endpoints e) { endpoints_ = std::move(e); }

  db::Db* db_state() override { return db_.get(); }
  sync::worker::TokenCache* token_cache_state() override { return tokens_.get(); }
  shipping::InFlight* in_flight_state() override { return in_flight_.get(); }
  void emit(std::string_view event, const Json& payload) override { sink_(event, payload); }
  const std::filesystem::path& data_dir() const override { return data_dir_; }
  std::optional<std::filesystem::path> downloads_dir() const override { return downloads_; }
  platform::Opener& opener() override { return *opener_; }
  runtime::Runtime& runtime() override { return *runtime_; }
  const Endpoints& endpoints() const override { return endpoints_; }

  // Stops the background tasks, waits up to `limit` for them and closes the database
  // after the last one. False when something still ran at the limit (the database then
  // stays open under it).
  bool shutdown(std::chrono::milliseconds limit);

 private:
  std::unique_ptr<runtime::Runtime> runtime_;
  std::unique_ptr<platform::Opener> opener_;
  EventSink sink_;
  std::unique_ptr<db::Db> db_;
  std::unique_ptr<sync::worker::TokenCache> tokens_;
  std::unique_ptr<shipping::InFlight> in_flight_;
  std::filesystem::path data_dir_;
  std::optional<std::filesystem::path> downloads_;
  Endpoints endpoints_ = default_endpoints();
};

}  // namespace parvello::app
