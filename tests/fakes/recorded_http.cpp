/*
 * Turns httplib requests into plain records and scripted answers into httplib responses.
 * RequestLog keeps the records under a mutex and hands out copies, so a test can read them while
 * server threads add more.
 */
#include "fakes/recorded_http.hpp"

#include <httplib.h>

#include <algorithm>
#include <cctype>
#include <thread>

namespace parvello::testing_support {
namespace {

std::string lower(std::string s) {
  // tolower is undefined for negative values, hence the unsigned char.
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

}  // namespace

// A missing key and an empty value both give an empty string.
std::string LoggedRequest::param(const std::string& key) const {
  auto it = params.find(key);
  return it == params.end() ? std::string() : it->second;
}

// The lookup is case-sensitive and record stores names in lower case, so "Content-Type" would find
// nothing.
std::string LoggedRequest::header(const std::string& lower_name) const {
  auto it = headers.find(lower_name);
  return it == headers.end() ? std::string() : it->second;
}

LoggedRequest record(const httplib::Request& req) {
  LoggedRequest r;
  r.method = req.method;
  r.path = req.path;
  r.target = req.target;
  r.body = req.body;
  for (const auto& [k, v] : req.params) r.params.emplace(k, v);
  // Compares only the start, so a charset after the type is accepted. Parsing only while there are
  // no parameters avoids adding pairs twice that httplib has already read from the form.
  if (req.get_header_value("Content-Type").rfind("application/x-www-form-urlencoded", 0) == 0 && r.params.empty()) {
    httplib::Params form;
    httplib::detail::parse_query_text(req.body, form);
    for (const auto& [k, v] : form) r.params.emplace(k, v);
  }
  // If a header is repeated, the last value stays.
  for (const auto& [k, v] : req.headers) r.headers[lower(k)] = v;
  return r;
}

void answer(httplib::Response& res, const ScriptedAnswer& a) {
  if (a.delay.count() > 0) std::this_thread::sleep_for(a.delay);
  res.status = a.status;
  for (const auto& [name, value] : a.headers) res.set_header(name.c_str(), value);
  res.set_content(a.body, a.content_type.c_str());
}

void compress_like_real_services(httplib::Server& server) {
  server.set_pre_routing_handler([](const httplib::Request& req, httplib::Response&) {
    // httplib picks the answer's encoding from the request after the route ran; the
    // request object is its own, not const.
    auto& headers = const_cast<httplib::Request&>(req).headers;
    auto it = headers.find("Accept-Encoding");
    if (it != headers.end()) {
      // Decided before erase makes the iterator invalid. "gzip, deflate, br" becomes "gzip"; "br"
      // alone is removed and the answer goes out uncompressed. Requests recorded in a route show
      // the changed header.
      const bool gzip = it->second.find("gzip") != std::string::npos;
      headers.erase(it);
      if (gzip) headers.emplace("Accept-Encoding", "gzip");
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });
}

void RequestLog::add(LoggedRequest r) {
  std::lock_guard lock(mutex_);
  log_.push_back(std::move(r));
}

std::vector<LoggedRequest> RequestLog::all() const {
  std::lock_guard lock(mutex_);
  return log_;
}

// Matches the decoded path exactly, without the query, and keeps arrival order.
std::vector<LoggedRequest> RequestLog::to(const std::string& path) const {
  std::lock_guard lock(mutex_);
  std::vector<LoggedRequest> out;
  for (const auto& r : log_)
    if (r.path == path) out.push_back(r);
  return out;
}

void RequestLog::clear() {
  std::lock_guard lock(mutex_);
  log_.clear();
}

}  // namespace parvello::testing_support
