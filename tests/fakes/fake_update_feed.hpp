#pragma once
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class Server;
}

namespace parvello::testing_support {

// The product's update feed on 127.0.0.1 (port 0): a scripted answer for
// "/updates/…", files to download in several ways, and a log of the requests.
class FakeUpdateFeed {
 public:
  enum class Delivery {
    WithLength,  // Content-Length and the whole file
    Chunked,     // no length
    CutOff,      // announces the whole length, sends half and closes
    Redirect,    // 302 to "/files/elsewhere"
  };

  FakeUpdateFeed();
  ~FakeUpdateFeed();
  FakeUpdateFeed(const FakeUpdateFeed&) = delete;
  FakeUpdateFeed& operator=(const FakeUpdateFeed&) = delete;

  std::string base_url() const;  // "http://127.0.0.1:PORT"
  // The feed address with the updater's placeholders.
  std::string endpoint() const;

  // The answer to every GET below "/updates/"; the delay comes before it.
  void script_feed(int status, std::string body, std::chrono::milliseconds delay = std::chrono::milliseconds(0));
  // A file at "/files/" + name.
  void serve(const std::string& name, std::string bytes, Delivery delivery = Delivery::WithLength);
  std::string file_url(const std::string& name) const;

  // "GET /updates/linux/x86_64/0.1.7", in arrival order.
  std::vector<std::string> requests() const;

 private:
  struct File {
    std::string bytes;
    Delivery delivery;
  };
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
  mutable std::mutex mutex_;
  int feed_status_ = 204;
  std::string feed_body_;
  std::chrono::milliseconds feed_delay_{0};
  std::map<std::string, File> files_;
  std::vector<std::string> requests_;
};

// Keys and signatures made with the real minisign tool in a temporary folder.
class MinisignKey {
 public:
  MinisignKey();  // a new key pair without password
  ~MinisignKey();
  MinisignKey(const MinisignKey&) = delete;
  MinisignKey& operator=(const MinisignKey&) = delete;

  // Base64 of the public-key file, as the configuration holds it.
  const std::string& public_key_base64() const { return public_b64_; }
  // The .minisig text for the file: prehashed by default, legacy with `legacy`.
  std::string sign(const std::string& file, const std::string& trusted_comment, bool legacy = false) const;

 private:
  std::string dir_;
  std::string public_b64_;
};

}  // namespace parvello::testing_support
