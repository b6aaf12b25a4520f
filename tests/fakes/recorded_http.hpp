#pragma once
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace httplib {
struct Request;
struct Response;
class Server;
}  // namespace httplib

// What the loopback fakes share: the log of the requests they received and the
// answers a test scripts for them.
namespace parvello::testing_support {

struct LoggedRequest {
  std::string method;
  std::string path;                                // decoded
  std::string target;                              // as sent on the request line, percent-encoding kept
  std::multimap<std::string, std::string> params;  // query, or the form body's pairs
  std::map<std::string, std::string> headers;      // names in lower case
  std::string body;

  std::string param(const std::string& key) const;
  std::string header(const std::string& lower_name) const;
};

struct ScriptedAnswer {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  // Held back this long before the answer goes out (a slow peer).
  std::chrono::milliseconds delay{0};
  std::vector<std::pair<std::string, std::string>> headers;  // extra answer headers
};

LoggedRequest record(const httplib::Request& req);
// Sends the answer, after its delay. Call it without holding a fake's lock.
void answer(httplib::Response& res, const ScriptedAnswer& a);

// Compresses answers with gzip where the client accepts it, as the real services answer,
// never with httplib's brotli: that runs at its slowest quality and costs the fake about a
// millisecond per kilobyte, which a benchmark would count as the app's time.
void compress_like_real_services(httplib::Server& server);

// A thread-safe list of received requests.
class RequestLog {
 public:
  void add(LoggedRequest r);
  std::vector<LoggedRequest> all() const;
  std::vector<LoggedRequest> to(const std::string& path) const;
  void clear();

 private:
  mutable std::mutex mutex_;
  std::vector<LoggedRequest> log_;
};

}  // namespace parvello::testing_support
