/*
 * Serves an update feed under "/updates/" and downloads under "/files/" from a loopback server on
 * its own thread, and makes minisign keys and signatures with the command-line tool. Both handlers
 * log the request and copy what they need under mutex_, then answer without it, so a slow reply
 * does not block the test's own calls. The key class shares nothing with the server; it works in a
 * temporary directory of its own.
 */
#include "fakes/fake_update_feed.hpp"

#include <httplib.h>
#include <sodium.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace parvello::testing_support {
namespace {

// Binary mode keeps the bytes as they are. A file that cannot be opened gives an empty string, not
// an error.
std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Wraps text for the shell in single quotes, where only a single quote needs care: it's becomes
// 'it'\''s'.
std::string quoted(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

}  // namespace

FakeUpdateFeed::FakeUpdateFeed() : server_(std::make_unique<httplib::Server>()) {
  server_->Get(R"(/updates/.*)", [this](const httplib::Request& req, httplib::Response& res) {
    int status;
    std::string body;
    std::chrono::milliseconds delay;
    {
      std::lock_guard lock(mutex_);
      requests_.push_back("GET " + req.path);
      status = feed_status_;
      body = feed_body_;
      delay = feed_delay_;
    }
    // Slept outside the lock, so script_feed() and other requests go on meanwhile. This request
    // keeps the answer it copied before.
    std::this_thread::sleep_for(delay);
    res.status = status;
    // The target lies under "/updates/" too, so a client that follows it gets another 302 while
    // the script is unchanged.
    if (status == 302) {
      res.set_redirect(base_url() + "/updates/elsewhere");
    } else if (!body.empty()) {
      res.set_content(body, "application/json");
    }
  });
  server_->Get(R"(/files/(.*))", [this](const httplib::Request& req, httplib::Response& res) {
    File file;
    {
      std::lock_guard lock(mutex_);
      requests_.push_back("GET " + req.path);
      auto it = files_.find(req.matches[1]);
      if (it == files_.end()) {
        res.status = 404;
        return;
      }
      file = it->second;
    }
    // The providers below run after this handler has returned, so they share ownership of the
    // bytes.
    auto bytes = std::make_shared<std::string>(std::move(file.bytes));
    switch (file.delivery) {
      case Delivery::WithLength:
        res.set_content(*bytes, "application/octet-stream");
        break;
      case Delivery::Chunked:
        // Called again with a growing offset until done() ends the stream: 150000 bytes go out as
        // 65536, 65536 and 18928, with no length announced.
        res.set_chunked_content_provider("application/octet-stream", [bytes](size_t offset, httplib::DataSink& sink) {
          if (offset >= bytes->size()) {
            sink.done();
            return true;
          }
          const size_t n = std::min<size_t>(64 * 1024, bytes->size() - offset);
          sink.write(bytes->data() + offset, n);
          return true;
        });
        break;
      case Delivery::CutOff:
        // Announces the full length but stops halfway: of 1000 bytes the client receives 500, then
        // the connection ends.
        res.set_content_provider(bytes->size(), "application/octet-stream",
                                 [bytes](size_t offset, size_t, httplib::DataSink& sink) {
                                   if (offset >= bytes->size() / 2) return false;  // the connection drops
                                   sink.write(bytes->data() + offset, bytes->size() / 2 - offset);
                                   return true;
                                 });
        break;
      case Delivery::Redirect:
        // Ends in a 404 unless a file named "elsewhere" is served.
        res.set_redirect(base_url() + "/files/elsewhere");
        break;
    }
  });
  // Bound before the thread starts, so the URLs are valid once the constructor returns.
  port_ = server_->bind_to_any_port("127.0.0.1");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FakeUpdateFeed::~FakeUpdateFeed() {
  // The thread must end before the members its handlers use are destroyed.
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

std::string FakeUpdateFeed::base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

// The double-braced names stay in the text for the client to fill in; the route accepts whatever
// they become.
std::string FakeUpdateFeed::endpoint() const { return base_url() + "/updates/{{target}}/{{arch}}/{{current_version}}"; }

// Stays in force for all later feed requests until replaced; it is not a queue.
void FakeUpdateFeed::script_feed(int status, std::string body, std::chrono::milliseconds delay) {
  std::lock_guard lock(mutex_);
  feed_status_ = status;
  feed_body_ = std::move(body);
  feed_delay_ = delay;
}

void FakeUpdateFeed::serve(const std::string& name, std::string bytes, Delivery delivery) {
  std::lock_guard lock(mutex_);
  files_[name] = File{std::move(bytes), delivery};
}

std::string FakeUpdateFeed::file_url(const std::string& name) const { return base_url() + "/files/" + name; }

std::vector<std::string> FakeUpdateFeed::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

MinisignKey::MinisignKey() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "parvello-minisign-XXXXXX").string();
  // mkdtemp writes the unique name into tmpl itself, so keys of parallel runs do not meet.
  if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
  dir_ = tmpl;
  // -W makes a key without a password, so the tool never waits for input. If it fails or is not
  // installed, the process aborts.
  const std::string cmd =
      "minisign -G -W -p " + quoted(dir_ + "/key.pub") + " -s " + quoted(dir_ + "/key.sec") + " >/dev/null 2>&1";
  if (std::system(cmd.c_str()) != 0) std::abort();
  const std::string pub = read_all(dir_ + "/key.pub");
  if (sodium_init() < 0) std::abort();
  // The length includes the terminating NUL: 3 bytes need 5, of which 4 are text. The resize below
  // cuts it off. The whole key file is encoded, comment line included.
  std::string b64(sodium_base64_ENCODED_LEN(pub.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(b64.data(), b64.size(), reinterpret_cast<const unsigned char*>(pub.data()), pub.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  b64.resize(b64.find('\0'));
  public_b64_ = b64;
}

MinisignKey::~MinisignKey() {
  std::error_code ec;
  // The error_code form keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(dir_, ec);
}

// Every call writes the same out.minisig and reads it back, so one key must not sign from two
// threads at once.
std::string MinisignKey::sign(const std::string& file, const std::string& trusted_comment, bool legacy) const {
  const std::string sig = dir_ + "/out.minisig";
  const std::string cmd = "minisign -S -W " + std::string(legacy ? "-l " : "") + "-s " + quoted(dir_ + "/key.sec") +
                          " -m " + quoted(file) + " -x " + quoted(sig) + " -t " + quoted(trusted_comment) +
                          " >/dev/null 2>&1";
  if (std::system(cmd.c_str()) != 0) std::abort();
  return read_all(sig);
}

}  // namespace parvello::testing_support
