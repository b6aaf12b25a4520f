// Round trips of the Sendcloud client against the loopback fake answering at once:
// the connection test, a quote with 50 options, a 300 KB PDF label; and decoding and
// sorting a 500-option quote reply alone. Median and p95 over 200 calls each.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <vector>

#include "fakes/fake_sendcloud.hpp"
#include "shipping/sendcloud/sendcloud.hpp"
#include "util/text.hpp"

using namespace parvello;
using Steady = std::chrono::steady_clock;

namespace {

constexpr int kCalls = 200;

// Scattered but the same in every run: 3 to 22 whole units plus 0 to 99 hundredths. For i = 5 that
// is 3 + 185 % 20 + 65 / 100.0 = 8.65.
std::string text_price(int i) { return text::fixed(3 + (i * 37) % 20 + ((i * 13) % 100) / 100.0, 2); }

// With n = 50 the options 3, 10, 17 and so on up to 45 have a null price, seven in all, and option
// 25 is the test option.
nlohmann::json options(int n) {
  nlohmann::json data = nlohmann::json::array();
  for (int i = 0; i < n; ++i) {
    // Prices scattered, some unpriced, one test option: the sort has work to do.
    nlohmann::json price = i % 7 == 3 ? nlohmann::json(nullptr) : nlohmann::json(text_price(i));
    data.push_back(testing_support::sendcloud_option(
        i == n / 2 ? "sendcloud:letter" : "carrier:opt" + std::to_string(i), i % 2 ? "dhl" : "dpd", price));
  }
  return data;
}

// Sorts its own copy and needs at least one value. With 200 calls the median is ms[100] and the
// p95 ms[190], which leaves nine slower calls above it.
void report(const char* what, std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  const double median = ms[ms.size() / 2];
  const double p95 = ms[std::min(ms.size() - 1, ms.size() * 95 / 100)];
  std::printf("%-44s median %8.3f ms   p95 %8.3f ms   (%zu calls)\n", what, median, p95, ms.size());
}

// The callable checks its own result, and a false ends the program: a call that failed quickly
// would otherwise pass for a fast one.
template <class F>
std::vector<double> timed(F&& call) {
  std::vector<double> ms;
  ms.reserve(kCalls);
  for (int i = 0; i < kCalls; ++i) {
    const auto t0 = Steady::now();
    if (!call()) {
      std::fprintf(stderr, "Aufruf fehlgeschlagen\n");
      std::exit(1);
    }
    ms.push_back(std::chrono::duration<double, std::milli>(Steady::now() - t0).count());
  }
  return ms;
}

}  // namespace

int main() {
  testing_support::FakeSendcloud fake;
  fake.set_options(options(50));
  fake.set_pdf_label(testing_support::a6_pdf(300 * 1024));
  const shipping::sendcloud::Sendcloud client("pk-test", "sk-test", {fake.base(), std::chrono::seconds(10)});
  const shipping::Address from{"Laden", {}, "Lagerweg", "1", {}, "10115", "Berlin", "DE", {}, {}};
  const shipping::Address to{"Erika", {}, "Hauptstr.", "5", {}, "80331", "München", "DE", {}, {}};

  report("validate (round trip)", timed([&] { return client.validate().has_value(); }));
  // The count of 50 includes the unpriced options and the test option, so the client has to keep
  // them for the run to pass.
  report("shipping_options, 50 options (round trip)", timed([&] {
           auto r = client.shipping_options(from, to, shipping::ParcelInput{1.2, {}, {}, {}});
           return r && r->size() == 50;
         }));
  // Strictly more than 307,200 bytes: the size asked of a6_pdf above is a lower bound that the
  // label has to exceed.
  report("download_label, 300 KB PDF (round trip)", timed([&] {
           auto r = client.download_label("380001", false);
           return r && r->size() > 300 * 1024;
         }));

  const nlohmann::json reply = {{"data", options(500)}};
  // Serialised once outside the timing. Each call parses this text afresh, so the figure holds
  // parsing, reading and sorting but not the making of the reply.
  const std::string body = reply.dump();
  report("decode + sort 500-option reply (no network)", timed([&] {
           auto parsed = nlohmann::json::parse(body);
           return shipping::sendcloud::read_shipping_options(parsed).size() == 500;
         }));
  std::printf("reply size: %zu bytes\n", body.size());
  return 0;
}
