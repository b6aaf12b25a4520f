// The developer's mock eBay: the tests' fake eBay on 127.0.0.1:8787 (or the port given),
// serving a dozen demo orders of the last hour. With the settings' mock switch on, the
// app's sync reads from here instead of eBay.
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <exception>
#include <string_view>

#include "fakes/fake_ebay.hpp"

namespace {

volatile std::sig_atomic_t stop_requested = 0;
void request_stop(int) { stop_requested = 1; }

}  // namespace

int main(int argc, char** argv) {
  int port = 8787;
  if (argc > 1) {
    const std::string_view arg = argv[1];
    if (std::from_chars(arg.data(), arg.data() + arg.size(), port).ec != std::errc{} || port <= 0 || port > 65535) {
      std::fprintf(stderr, "Aufruf: %s [PORT]\n", argv[0]);
      return 2;
    }
  }
  std::signal(SIGINT, request_stop);
  std::signal(SIGTERM, request_stop);
  try {
    parvello::testing_support::FakeEbay ebay(port);
    const auto now = std::chrono::system_clock::now();
    ebay.set_orders(parvello::testing_support::generated_orders(12, now - std::chrono::hours(1), now));
    std::printf("Mock-eBay läuft auf %s — 12 Demo-Bestellungen. Beenden mit Strg+C.\n", ebay.base().c_str());
    std::fflush(stdout);
    while (stop_requested == 0) pause();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Mock-eBay startet nicht: %s\n", e.what());
    return 1;
  }
  return 0;
}
