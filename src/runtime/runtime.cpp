#include "runtime/runtime.hpp"

#include <pthread.h>

#include <exception>
#include <memory>
#include <thread>

#include <asio/post.hpp>

#include "logging/log.hpp"

namespace parvello::runtime {

void run_guarded(const std::string& name, const std::function<void()>& fn) {
  try {
    fn();
  } catch (const std::exception& e) {
    logging::error("parvello_lib::runtime", "Aufgabe " + name + " abgebrochen: " + e.what());
  } catch (...) {
    logging::error("parvello_lib::runtime", "Aufgabe " + name + " abgebrochen");
  }
}

Runtime::Runtime(std::size_t workers, std::size_t blocking) : workers_(workers), blocking_(blocking) {}

Runtime::~Runtime() {
  workers_.stop();
  blocking_.stop();
  workers_.join();
  blocking_.join();
}

void Runtime::spawn(std::string name, std::function<void()> fn) {
  asio::post(workers_, [name = std::move(name), fn = std::move(fn)] { run_guarded(name, fn); });
}

void Runtime::spawn_blocking(std::string name, std::function<void()> fn) {
  asio::post(blocking_, [name = std::move(name), fn = std::move(fn)] { run_guarded(name, fn); });
}

void Runtime::after(std::chrono::milliseconds delay, std::string name, std::function<void()> fn) {
  auto timer = std::make_shared<asio::steady_timer>(workers_.get_executor(), delay);
  timer->async_wait([timer, name = std::move(name), fn = std::move(fn)](const std::error_code& ec) {
    if (!ec) run_guarded(name, fn);
  });
}

void Runtime::spawn_loop(std::string name, std::function<void()> fn) {
  std::thread([name = std::move(name), fn = std::move(fn)] {
    pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
    run_guarded(name, fn);
  }).detach();
}

void Runtime::join() {
  workers_.join();
  blocking_.join();
}

}  // namespace parvello::runtime
