/*
 * Runs an HTTP server on a loopback port that logs requests, answers plain routes with scripted or
 * built-in JSON, and feeds server-sent events to clients of /events. A posted notification or a
 * test's push becomes a queue item: it is copied to the open streams, or kept until the next one
 * opens. Each stream's content provider then takes items from its own queue. Test threads and
 * server threads share this state under mutex_, and changed_ wakes both the waiting streams and
 * the tests' wait functions. Code that makes a waiter's condition true must therefore notify after
 * changing the state.
 */
#include "fakes/fake_relay.hpp"

#include <httplib.h>

#include <nlohmann/json.hpp>

#include "fakes/recorded_http.hpp"
#include "sync/time.hpp"

namespace parvello::testing_support {
namespace {

std::string rfc3339_now() {
  const auto now = std::chrono::system_clock::now();
  // The remainder is the part of the current second, which the database format lacks; 7 ms is
  // padded below to "007", giving a time that ends in ".007Z".
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::string t = sync::to_db_time(now);  // "YYYY-MM-DD HH:MM:SS"
  t[10] = 'T';
  std::string frac = std::to_string(ms);
  while (frac.size() < 3) frac.insert(frac.begin(), '0');
  return t + "." + frac + "Z";
}

// Follows the keys one object at a time by pointer, so nothing is copied on the way. A missing
// key, a non-object in between or a final value that isn't a string gives "", so a numeric id
// counts as absent.
std::string text_at(const nlohmann::json& j, std::initializer_list<const char*> path) {
  const nlohmann::json* cur = &j;
  for (const char* key : path) {
    if (!cur->is_object() || !cur->contains(key)) return {};
    cur = &(*cur)[key];
  }
  return cur->is_string() ? cur->get<std::string>() : std::string{};
}

}  // namespace

// Routes are in place before the thread starts listening, and the port is bound here so that
// base_url() is valid on return. Waiting for is_running() means that neither a first request nor
// an early destructor can overtake the listener's start.
FakeRelay::FakeRelay() : server_(std::make_unique<httplib::Server>()) {
  install_routes();
  compress_like_real_services(*server_);
  port_ = server_->bind_to_any_port("127.0.0.1");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FakeRelay::~FakeRelay() {
  {
    std::lock_guard lock(mutex_);
    // Set and announced before stop(): a provider waiting on changed_ occupies a server thread,
    // and the join below would hang if it were not woken to return.
    stopping_ = true;
  }
  changed_.notify_all();
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

std::string FakeRelay::base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

// The key is method, space and path, as in "POST /auth/session". The answer stays in force for
// later requests until it is replaced.
void FakeRelay::script(const std::string& route, Answer answer) {
  std::lock_guard lock(mutex_);
  scripts_[route] = std::move(answer);
}

// An empty set turns the check off, so /events then takes any token.
void FakeRelay::accept_tokens(std::set<std::string> tokens) {
  std::lock_guard lock(mutex_);
  accepted_tokens_ = std::move(tokens);
}

// 0 means no forced status; any other value refuses /events requests with it.
void FakeRelay::set_events_status(int status) {
  std::lock_guard lock(mutex_);
  events_status_ = status;
}

void FakeRelay::script_next_stream(std::vector<StreamItem> items) {
  std::lock_guard lock(mutex_);
  next_stream_scripts_.push_back(std::move(items));
}

// Locks mutex_ itself, so code that already holds it must use push_locked and notify afterwards.
void FakeRelay::push(StreamItem item) {
  {
    std::lock_guard lock(mutex_);
    push_locked(std::move(item));
  }
  changed_.notify_all();
}

// The caller holds mutex_. With no stream open the item waits for the next one; with two open,
// each gets its own copy, so one client's reading takes nothing from the other.
void FakeRelay::push_locked(StreamItem item) {
  if (open_.empty()) {
    undelivered_.push_back(std::move(item));
    return;
  }
  for (auto& s : open_) s->items.push_back(item);
}

void FakeRelay::push_event(const std::string& event, const std::string& data) {
  std::string le;
  {
    std::lock_guard lock(mutex_);
    // Copied under a lock that ends before push() takes the same mutex.
    le = line_end_;
  }
  push(chunk("event: " + event + le + "data: " + data + le + le));
}

void FakeRelay::set_line_end(std::string line_end) {
  std::lock_guard lock(mutex_);
  line_end_ = std::move(line_end);
}

void FakeRelay::set_keep_alive(std::chrono::milliseconds every) {
  {
    std::lock_guard lock(mutex_);
    keep_alive_ = every;
  }
  // Wakes idle streams so that one waiting without a keep-alive starts using the interval. One
  // already in a timed wait finishes its old interval first.
  changed_.notify_all();
}

// Needs no notification, since stalling can only make streams wait longer. Items keep queueing and
// are sent after resume().
void FakeRelay::stall() {
  std::lock_guard lock(mutex_);
  stalled_ = true;
}

void FakeRelay::resume() {
  {
    std::lock_guard lock(mutex_);
    stalled_ = false;
  }
  changed_.notify_all();
}

void FakeRelay::answer_events_with(std::optional<Answer> answer) {
  std::lock_guard lock(mutex_);
  events_answer_ = std::move(answer);
}

// Makes /events refuse earlier tokens with 403 while registering hands out the new one. Streams
// already open stay open. The token is spliced into JSON unescaped, so it must contain no quote or
// backslash.
void FakeRelay::forget_installation(const std::string& new_token) {
  accept_tokens({new_token});
  script("POST /tenant/register", {200, R"({"mandant":"mandant-neu-4711","token":")" + new_token + R"("})"});
}

void FakeRelay::flood(const std::string& event, const std::string& data, std::size_t count) {
  {
    // Held for the whole burst, so no other push lands between its events and a stream sees
    // nothing until all are queued.
    std::lock_guard lock(mutex_);
    const std::string block = "event: " + event + line_end_ + "data: " + data + line_end_ + line_end_;
    for (std::size_t i = 0; i < count; ++i) push_locked(chunk(block));
  }
  changed_.notify_all();
}

std::vector<FakeRelay::Request> FakeRelay::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::vector<FakeRelay::Request> FakeRelay::requests_to(const std::string& route) const {
  std::vector<Request> out;
  // requests() returns a copy, so the filtering runs without the lock. The path excludes the
  // query: "GET /events" also matches a request for /events?token=x.
  for (auto& r : requests())
    if (r.method + " " + r.path == route) out.push_back(r);
  return out;
}

std::size_t FakeRelay::streams_opened() const {
  std::lock_guard lock(mutex_);
  return opened_;
}

std::size_t FakeRelay::streams_open() const {
  std::lock_guard lock(mutex_);
  return open_.size();
}

// Counts openings, not streams still open: after one disconnect and reconnect, n = 2 is met.
// Returns false on timeout.
bool FakeRelay::wait_for_streams_opened(std::size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return opened_ >= n; });
}

bool FakeRelay::wait_for_requests(const std::string& route, std::size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  // Counts in place because requests_to() would lock mutex_ again. Requests logged before the call
  // count too.
  return changed_.wait_for(lock, timeout, [&] {
    std::size_t count = 0;
    for (auto& r : requests_)
      if (r.method + " " + r.path == route) count++;
    return count >= n;
  });
}

// The time the event was queued, not when a client received it; a repeated kennung keeps the
// latest.
std::optional<std::chrono::steady_clock::time_point> FakeRelay::emitted_at(const std::string& kennung) const {
  std::lock_guard lock(mutex_);
  auto it = emitted_.find(kennung);
  if (it == emitted_.end()) return std::nullopt;
  return it->second;
}

FakeRelay::Answer FakeRelay::answer_for(const std::string& route, const Answer& fallback) const {
  std::lock_guard lock(mutex_);
  auto it = scripts_.find(route);
  return it == scripts_.end() ? fallback : it->second;
}

void FakeRelay::log(const Request& r) {
  {
    std::lock_guard lock(mutex_);
    requests_.push_back(r);
  }
  changed_.notify_all();
}

void FakeRelay::install_routes() {
  auto record = [this](const httplib::Request& req) {
    Request r;
    r.method = req.method;
    r.path = req.path;
    r.target = req.target;
    r.authorization = req.get_header_value("Authorization");
    r.accept = req.get_header_value("Accept");
    r.content_type = req.get_header_value("Content-Type");
    r.body = req.body;
    log(r);
  };
  auto answer = [this, record](const std::string& route, Answer fallback) {
    // Captures by value because the handler outlives install_routes(). The script is looked up per
    // request, so a test can change an answer while the server runs.
    return [this, record, route, fallback](const httplib::Request& req, httplib::Response& res) {
      record(req);
      Answer a = answer_for(route, fallback);
      res.status = a.status;
      for (const auto& [name, value] : a.headers) res.set_header(name, value);
      res.set_content(a.body, a.content_type.c_str());
    };
  };

  server_->Post("/tenant/register",
                answer("POST /tenant/register",
                       {200, R"({"mandant":"mandant-0123456789","token":"tenant-token-abcdef0123456789"})"}));
  server_->Post("/tenant/bind-ebay", answer("POST /tenant/bind-ebay", {200, R"({"username":"live_seller_42"})"}));
  server_->Post(
      "/ebay/oauth/token",
      answer("POST /ebay/oauth/token",
             {200, R"({"access_token":"relay-access-token","expires_in":7200,"refresh_token":"relay-refresh",)"
                   R"("refresh_token_expires_in":47304000})"}));
  server_->Post("/auth/session",
                answer("POST /auth/session", {200, R"({"state":"state-4711abcd","gueltig_minuten":10})"}));
  server_->Post(
      "/scan/session",
      answer("POST /scan/session",
             {200, R"({"token":"scan-token-0815","url":"https://relay.example/scan?s=KEY123","gueltig_stunden":8})"}));
  server_->Delete("/scan/session", answer("DELETE /scan/session", {204, ""}));
  server_->Get("/messungen", answer("GET /messungen", {200, R"({"messungen":12,"median_s":3.5,"bewertung":"GRÜN"})"}));

  server_->Post("/ebay/notifications", [this, record](const httplib::Request& req, httplib::Response& res) {
    record(req);
    Answer a = answer_for("POST /ebay/notifications", {204, ""});
    res.status = a.status;
    if (!a.body.empty()) res.set_content(a.body, a.content_type.c_str());
    // A scripted failure produces no event, as if the notification had not been taken.
    if (a.status < 200 || a.status > 299) return;
    auto body = nlohmann::json::parse(req.body, nullptr, false);
    // The response is already set, so an unparsable body still gets it but yields no event.
    if (body.is_discarded()) return;
    std::string kennung = text_at(body, {"notification", "data", "orderId"});
    if (kennung.empty()) kennung = text_at(body, {"notification", "data", "itemId"});
    nlohmann::json data = {
        {"topic", text_at(body, {"metadata", "topic"})}, {"kennung", kennung}, {"empfangen", rfc3339_now()}};
    {
      std::lock_guard lock(mutex_);
      emitted_[kennung] = std::chrono::steady_clock::now();
      push_locked(chunk("event: ebay-notification" + line_end_ + "data: " + data.dump() + line_end_ + line_end_));
    }
    changed_.notify_all();
  });

  server_->Get("/events", [this, record](const httplib::Request& req, httplib::Response& res) {
    record(req);
    const std::string token = req.get_param_value("token");
    int status = 0;
    std::vector<StreamItem> first;
    std::optional<Answer> instead;
    {
      std::lock_guard lock(mutex_);
      // Order of precedence: an unaccepted token gives 403, then a forced status, then the
      // substitute answer, and last a real stream. A refusal by status leaves the scripted streams
      // queued.
      if (!accepted_tokens_.empty() && !accepted_tokens_.count(token)) status = 403;
      if (status == 0) instead = events_answer_;
      if (status == 0) status = events_status_;
      if (status == 0 && !next_stream_scripts_.empty()) {
        first = std::move(next_stream_scripts_.front());
        next_stream_scripts_.pop_front();
      }
    }
    if (status != 0) {
      res.status = status;
      res.set_content("abgelehnt", "text/plain");
      return;
    }
    if (instead) {
      res.status = instead->status;
      res.set_content(instead->body, instead->content_type.c_str());
      return;
    }
    // Shared by open_ and both callbacks below, so the queue outlives this handler for as long as
    // the response runs.
    auto stream = std::make_shared<Stream>();
    {
      // Scripted items go first, then the undelivered ones. Registering the stream under the same
      // lock means a concurrent push lands either in undelivered_ before this or in the stream
      // after it, so none is lost between.
      std::lock_guard lock(mutex_);
      for (auto& i : first) stream->items.push_back(std::move(i));
      while (!undelivered_.empty()) {
        stream->items.push_back(std::move(undelivered_.front()));
        undelivered_.pop_front();
      }
      open_.push_back(stream);
      opened_++;
    }
    changed_.notify_all();
    res.status = 200;
    res.set_chunked_content_provider(
        "text/event-stream",
        [this, stream](std::size_t, httplib::DataSink& sink) {
          // The library calls this provider repeatedly; each call sends one item or one ping and
          // returns, true to be called again.
          std::unique_lock lock(mutex_);
          auto ready = [&] { return stopping_ || (!stalled_ && !stream->items.empty()); };
          while (!ready()) {
            if (keep_alive_.count() > 0 && !stalled_) {
              if (changed_.wait_for(lock, keep_alive_, ready)) break;
              // The stall or the keep-alive's end may have come during the timed wait, so both are
              // checked again before a ping is sent.
              if (stalled_ || keep_alive_.count() == 0) continue;
              // Writing can block on a slow client, so the mutex is released first to keep pushes
              // and other streams moving.
              lock.unlock();
              // A line starting with a colon is a comment in an event stream: it shows life
              // without delivering an event. The text is 8 bytes long.
              const bool ok = sink.write(": ping\n\n", 8);
              return ok;
            }
            changed_.wait(lock);
          }
          // Must precede front(), since stopping ends the wait even when the queue is empty.
          if (stopping_) return false;
          StreamItem item = std::move(stream->items.front());
          stream->items.pop_front();
          lock.unlock();
          switch (item.kind) {
            case StreamItem::Kind::Chunk:
              return sink.write(item.text.data(), item.text.size());
            case StreamItem::Kind::End:
              // Ends the chunked body properly, whereas Drop returns false and cuts the connection
              // without the final chunk, so clients can tell the two apart.
              sink.done();
              return true;
            case StreamItem::Kind::Drop:
              return false;
          }
          return false;
        },
        [this, stream](bool) {
          {
            std::lock_guard lock(mutex_);
            // Runs once the response is over, however it ended. Later pushes skip this stream, and
            // with none left open they collect in undelivered_ for a reconnect.
            std::erase(open_, stream);
          }
          changed_.notify_all();
        });
  });
}

}  // namespace parvello::testing_support
