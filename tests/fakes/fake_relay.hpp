#pragma once
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/hang_bound.hpp"

namespace httplib {
class Server;
}

namespace parvello::testing_support {

// The product's relay on 127.0.0.1 (port 0): every endpoint the application calls,
// scripted answers, a log of the requests received and a real chunked
// text/event-stream on "/events".
class FakeRelay {
 public:
  struct Request {
    std::string method;
    std::string path;
    std::string target;  // path with the raw query, as sent
    std::string authorization;
    std::string accept;
    std::string content_type;
    std::string body;
  };

  struct Answer {
    int status = 200;
    std::string body;
    std::string content_type = "application/json";
    std::vector<std::pair<std::string, std::string>> headers;  // extra answer headers
  };

  // What a stream connection sends next.
  struct StreamItem {
    enum class Kind { Chunk, End, Drop } kind = Kind::Chunk;
    std::string text;
  };
  static StreamItem chunk(std::string text) { return {StreamItem::Kind::Chunk, std::move(text)}; }
  static StreamItem end() { return {StreamItem::Kind::End, {}}; }
  static StreamItem drop() { return {StreamItem::Kind::Drop, {}}; }

  FakeRelay();
  ~FakeRelay();
  FakeRelay(const FakeRelay&) = delete;
  FakeRelay& operator=(const FakeRelay&) = delete;

  std::string base_url() const;  // "http://127.0.0.1:PORT"

  // Replaces the answer of one route, e.g. "POST /tenant/register". Routes without a
  // script give working defaults.
  void script(const std::string& route, Answer answer);

  // "/events": tokens that may connect (empty: every token); others get 403.
  void accept_tokens(std::set<std::string> tokens);
  // The status "/events" answers with instead of opening the stream (0: open it).
  void set_events_status(int status);
  // Items the next stream connection sends first, before anything pushed later.
  void script_next_stream(std::vector<StreamItem> items);
  // Sends to every open stream; with none open, to the next one that opens.
  void push(StreamItem item);
  void push_event(const std::string& event, const std::string& data);
  // Line ends used in the blocks the relay itself writes ("\n" or "\r\n").
  void set_line_end(std::string line_end);

  // ── faults ──
  // Open streams send a comment ": ping" whenever nothing else went out for this long
  // (0: never, the default).
  void set_keep_alive(std::chrono::milliseconds every);
  // Open streams stay open but send nothing at all, keep-alives included, until resumed.
  void stall();
  void resume();
  // "/events" answers with this instead of a stream (a Wi-Fi login page: 200 text/html).
  void answer_events_with(std::optional<Answer> answer);
  // The relay lost this installation: "/events" refuses every token but `new_token`,
  // which the next registration hands out.
  void forget_installation(const std::string& new_token);
  // `count` copies of one event, written back to back.
  void flood(const std::string& event, const std::string& data, std::size_t count);

  std::vector<Request> requests() const;
  std::vector<Request> requests_to(const std::string& route) const;
  std::size_t streams_opened() const;
  std::size_t streams_open() const;
  bool wait_for_streams_opened(std::size_t n, std::chrono::milliseconds timeout = kHangBound) const;
  bool wait_for_requests(const std::string& route, std::size_t n,
                         std::chrono::milliseconds timeout = kHangBound) const;

  // When "/ebay/notifications" pushed the notification for a key back onto the streams.
  std::optional<std::chrono::steady_clock::time_point> emitted_at(const std::string& kennung) const;

 private:
  struct Stream {
    std::deque<StreamItem> items;
  };

  void install_routes();
  Answer answer_for(const std::string& route, const Answer& fallback) const;
  void log(const Request& r);
  void push_locked(StreamItem item);

  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  bool stopping_ = false;
  std::map<std::string, Answer> scripts_;
  std::vector<Request> requests_;
  std::set<std::string> accepted_tokens_;
  int events_status_ = 0;
  std::optional<Answer> events_answer_;
  std::chrono::milliseconds keep_alive_{0};
  bool stalled_ = false;
  std::deque<std::vector<StreamItem>> next_stream_scripts_;
  std::deque<StreamItem> undelivered_;
  std::vector<std::shared_ptr<Stream>> open_;
  std::size_t opened_ = 0;
  std::string line_end_ = "\n";
  std::map<std::string, std::chrono::steady_clock::time_point> emitted_;
};

}  // namespace parvello::testing_support
