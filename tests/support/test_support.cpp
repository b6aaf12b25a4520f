/*
 * Gives tests an application handle with a real database in a throwaway folder, and keeps what the
 * program emits or opens for later checks. Commands go through the normal dispatcher: call blocks
 * until the answer arrives, while call_async hands back a future. Answers, events and the clock
 * may be touched from several threads, so each has its own lock or promise.
 */
#include "support/test_support.hpp"

#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <random>

#include "app/open_data.hpp"

namespace parvello::testing_support {

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "parvello-test-XXXXXX").string();
  char* made = ::mkdtemp(tmpl.data());
  // mkdtemp writes the final name over the X's in tmpl and returns a pointer into it, or null on
  // failure.
  if (made == nullptr) std::abort();
  path_ = made;
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(path_, ec);
}

std::unique_ptr<db::Db> open_test_db(const std::filesystem::path& dir) {
  // The start's own path: upgraded and completed as the program opens it.
  auto db = app::open_data(dir);
  if (!db) {
    std::fprintf(stderr, "test database: %s\n", db.error().text().c_str());
    std::abort();
  }
  return std::move(*db);
}

Status RecordingOpener::open_url(const std::string& url) {
  opened.push_back("url:" + url);
  return {};
}
Status RecordingOpener::open_path(const std::filesystem::path& path) {
  opened.push_back("path:" + path.string());
  return {};
}
Status RecordingOpener::reveal(const std::filesystem::path& path) {
  revealed.push_back(path.string());
  return {};
}

// Members are built in declaration order, so the folder exists before the database opens in it and
// is removed only after the database is closed.
RecordingApp::RecordingApp() : db_(open_test_db(dir_.path())), runtime_(std::make_unique<runtime::Runtime>(4, 2)) {}

// The runtime is declared before the mutexes and the event list, so by default it would be
// destroyed after them. Resetting it here ends it while they still exist.
RecordingApp::~RecordingApp() { runtime_.reset(); }

void RecordingApp::reopen_db() {
  // The old database is closed before the folder is opened again. Pointers taken from db_state()
  // before this call are no longer valid.
  db_.reset();
  db_ = open_test_db(dir_.path());
}

void RecordingApp::emit(std::string_view event, const Json& payload) {
  std::lock_guard lock(events_mutex_);
  events_.push_back({std::string(event), payload});
}

std::chrono::system_clock::time_point RecordingApp::now() {
  std::lock_guard lock(now_mutex_);
  return now_ ? *now_ : std::chrono::system_clock::now();
}

void RecordingApp::set_now(std::chrono::system_clock::time_point t) {
  std::lock_guard lock(now_mutex_);
  now_ = t;
}

std::vector<RecordedEvent> RecordingApp::events() const {
  std::lock_guard lock(events_mutex_);
  return events_;
}

namespace {

// The answer as the page reads it: the JSON text parsed, or the rejection's text.
RecordingApp::Answer answer_of(bool ok, std::string text) {
  RecordingApp::Answer a;
  a.handled = true;
  a.ok = ok;
  // The text is parsed before it is moved away below. An ok answer that is not valid JSON throws
  // here.
  a.value = ok ? Json::parse(text) : Json(text);
  a.text = std::move(text);
  return a;
}

}  // namespace

RecordingApp::Answer RecordingApp::call(std::string_view name, const nlohmann::json& args) {
  struct Shared {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    int answers = 0;
    Answer answer;
  };
  // The callback shares ownership, so an answer that comes after the wait has given up still
  // writes to live memory.
  auto shared = std::make_shared<Shared>();
  commands::Payload payload;
  payload.value = args;
  bool handled = commands::dispatch(*this, name, payload, [shared](bool ok, std::string text) {
    std::lock_guard lock(shared->m);
    shared->answers++;
    shared->answer = answer_of(ok, std::move(text));
    shared->done = true;
    shared->cv.notify_all();
  });
  if (!handled) return Answer{};
  std::unique_lock lock(shared->m);
  // The predicate also covers an answer given during dispatch, before the wait began. After a
  // timeout the result has handled set, ok false and an empty text.
  shared->cv.wait_for(lock, kHangBound, [&] { return shared->done; });
  Answer a = shared->answer;
  a.handled = true;
  return a;
}

std::future<RecordingApp::Answer> RecordingApp::call_async(std::string_view name, const nlohmann::json& args) {
  auto promise = std::make_shared<std::promise<Answer>>();
  auto future = promise->get_future();
  commands::Payload payload;
  payload.value = args;
  bool handled = commands::dispatch(*this, name, payload, [promise](bool ok, std::string text) {
    promise->set_value(answer_of(ok, std::move(text)));
  });
  // An unknown command gets an empty answer with handled false, so get() on the future does not
  // block for good.
  if (!handled) promise->set_value(Answer{});
  return future;
}

}  // namespace parvello::testing_support
