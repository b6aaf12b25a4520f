#include "e2e/window_suite.hpp"

#include <SQLiteCpp/SQLiteCpp.h>
#include <httplib.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "db/db.hpp"
#include "db/settings.hpp"

namespace parvello::e2e {

AppWorld::AppWorld(const std::filesystem::path& home) : home_(home), driver_(std::make_unique<AppUnderDriver>(home)) {
  // Dates and times show as a seller in Germany sees them, winter and summer.
  ::setenv("TZ", "Europe/Berlin", 1);
  install_openers();
  std::filesystem::create_directories(data_dir());
  // The library creates and migrates the database, as the program would.
  auto conn = db::open(database());
  if (!conn) ADD_FAILURE() << "Datenbank nicht angelegt: " << conn.error().text();
  // The setup counts as done, so the window opens with its views; a test may reset it.
  set_setting("onboarding_done", "1");

  stand_in_ = std::make_unique<httplib::Server>();
  stand_in_->Get(".*", [](const httplib::Request& req, httplib::Response& res) {
    if (req.path.rfind("/updates/", 0) == 0) {
      res.status = 204;  // the feed's "no update"
      return;
    }
    res.status = 503;
    res.set_content(R"({"error":"Testumgebung: kein Dienst"})", "application/json");
  });
  stand_in_->Post(".*", [](const httplib::Request&, httplib::Response& res) {
    res.status = 503;
    res.set_content(R"({"error":"Testumgebung: kein Dienst"})", "application/json");
  });
  stand_in_port_ = stand_in_->bind_to_any_port("127.0.0.1");
  stand_in_thread_ = std::thread([this] { stand_in_->listen_after_bind(); });
  start_args = {"--update-feed=" + stand_in_base(), "--sendcloud-base=" + sendcloud_.base()};
}

AppWorld::~AppWorld() {
  driver_.reset();  // the program first: it may still be calling the stand-in
  stand_in_->stop();
  if (stand_in_thread_.joinable()) stand_in_thread_.join();
}

std::string AppWorld::stand_in_base() const { return "http://127.0.0.1:" + std::to_string(stand_in_port_); }

std::filesystem::path AppWorld::data_dir() const { return driver_->data_home() / "de.quorvex.parvello"; }

std::string AppWorld::stored_setting(const std::string& key) const {
  SQLite::Database db(database().string(), SQLite::OPEN_READONLY);
  SQLite::Statement q(db, "SELECT value FROM settings WHERE key = ?1");
  q.bind(1, key);
  return q.executeStep() ? q.getColumn(0).getString() : std::string();
}

void AppWorld::set_setting(const std::string& key, const std::string& value) const {
  SQLite::Database db(database().string(), SQLite::OPEN_READWRITE);
  if (auto r = db::settings::write(db, key, value); !r) ADD_FAILURE() << r.error().text();
}

std::string AppWorld::opened() const {
  std::stringstream text;
  text << std::ifstream(home_ / "opened.txt").rdbuf();
  return text.str();
}

void AppWorld::install_openers() const {
  // One desktop entry for every kind of address and file the program opens: it notes
  // what it was given, and nothing starts or leaves the machine.
  const auto script = home_ / "record-opened";
  std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << (home_ / "opened.txt").string() << "'\n";
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  const auto apps = driver_->data_home() / "applications";
  std::filesystem::create_directories(apps);
  const std::vector<std::string> types{"x-scheme-handler/http",
                                       "x-scheme-handler/https",
                                       "x-scheme-handler/mailto",
                                       "application/pdf",
                                       "inode/directory",
                                       "text/csv",
                                       "text/plain",
                                       "application/zip"};
  std::ofstream entry(apps / "parvello-recorder.desktop");
  entry << "[Desktop Entry]\nType=Application\nName=Recorder\nExec=" << script.string() << " %u\nMimeType=";
  for (const auto& t : types) entry << t << ";";
  entry << "\n";
  std::ofstream list(home_ / "config" / "mimeapps.list");
  list << "[Default Applications]\n";
  for (const auto& t : types) list << t << "=parvello-recorder.desktop\n";
}

void AppWorld::point_at_fakes() const {
  set_setting("relay_url", relay_.base_url());
  set_setting("ebay_mock_base", ebay_.base());
}

std::optional<std::string> AppWorld::launch(const std::string& binary) {
  point_at_fakes();
  return open_window(*driver_, binary, start_args);
}

std::optional<std::string> AppWorld::restart(const std::string& binary) {
  driver_->close_session();
  // The program ends with its window; give it a moment to release the database.
  parvello::testing_support::wait_until([&] { return descendants_rss_kb(driver_->driver_pid()) == 0; });
  return launch(binary);
}

std::filesystem::path screenshot_path(const std::string& name) {
  return std::filesystem::path(PARVELLO_SCREENSHOT_DIR) / (name + ".png");
}

}  // namespace parvello::e2e
