// The setup and support commands: how long "generate_test_data" holds the window and
// the database at 400 and 10,000 sales, how long "export_diagnostics" holds the lock and
// takes in all with two full logs and 20,000 items (and the zip's size), and the
// signature check of a 60 MiB update.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

#include "commands/diagnostics/diagnostics.hpp"
#include "commands/testdata/testdata.hpp"
#include "fakes/fake_update_feed.hpp"
#include "logging/file_logger.hpp"
#include "support/test_support.hpp"
#include "update/minisign.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using namespace parvello;
using testing_support::RecordingApp;

// Takes a duration, so the caller picks both ends and can split one run into parts, as generator()
// does with start, built and done.
double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

void generator() {
  std::printf("generate_test_data (fresh database each; the whole command holds the Db lock)\n");
  for (int sales : {400, 10'000}) {
    // A new app per size, so the 10,000 sales don't meet the 400 of the round before.
    RecordingApp app;
    auto start = Clock::now();
    // Builds the orders without storing them, to show what share of the command is mere building.
    // They are kept to the end of the round, so freeing them falls into neither figure.
    const auto orders = commands::testdata::generate_orders(60, sales, std::chrono::system_clock::now());
    const auto built = Clock::now();
    auto r = commands::testdata::generate_test_data(app.db(), 60, sales);
    const auto done = Clock::now();
    if (!r || r->orders != sales) std::abort();
    std::printf("  %6d sales: building the orders %8.1f ms, command (window and database wait) %8.1f ms\n", sales,
                ms(built - start), ms(done - built));
    auto again_start = Clock::now();
    // The same arguments on the same database must add 0 orders, so this is the cost of finding
    // that all of them are there already.
    auto again = commands::testdata::generate_test_data(app.db(), 60, sales);
    if (!again || again->orders != 0) std::abort();
    std::printf("  %6d sales again (nothing new): %8.1f ms\n", sales, ms(Clock::now() - again_start));
  }
}

void diagnostics() {
  RecordingApp app;
  logging::init(app.data_dir());
  const auto logs = app.data_dir() / "logs";
  const std::string line(120, 'x');
  for (const char* name : {"app.log", "app.1.log"}) {
    std::ofstream out(logs / name, std::ios::app);
    // A line takes 121 bytes with its newline, so the loop overshoots its limit by at most 120 and
    // what it adds stays at least 80 bytes below kRotateAtBytes.
    for (std::uintmax_t written = 0; written < logging::kRotateAtBytes - 200; written += line.size() + 1)
      out << line << '\n';
  }
  if (!commands::testdata::generate_test_data(app.db(), 1000, 10'000)) std::abort();
  {
    auto g = app.db().lock();
    // Gives each item a twin whose external_id ends in -b, which doubles the count. The guard ends
    // with the block, before the count below takes the lock again.
    g->exec(
        "INSERT INTO order_items (order_id, external_id, title, unit_price, quantity) "
        "SELECT order_id, external_id || '-b', title, unit_price, 1 FROM order_items");
  }
  std::printf("export_diagnostics (two logs of 2 MiB, %lld items)\n", static_cast<long long>([&] {
                auto g = app.db().lock();
                return db::scalar_i64(g.conn(), "SELECT count(*) FROM order_items");
              }()));
  for (int run = 0; run < 3; ++run) {
    // Gathered before the clock starts and before the lock is taken, so it doesn't count as time
    // under the lock.
    const auto facts = commands::diagnostics::gather_facts();
    auto locked = Clock::now();
    {
      auto g = app.db().lock();
      if (!commands::diagnostics::collect(g.conn(), app.data_dir(), facts)) std::abort();
    }
    const double under_lock = ms(Clock::now() - locked);
    // A second clock for the whole export, started after the guard above is gone; the time under
    // the lock is not part of it.
    auto start = Clock::now();
    auto r = commands::diagnostics::export_diagnostics(app);
    if (!r) std::abort();
    std::printf("  run %d: report under the lock %7.1f ms, whole export %7.1f ms, zip %llu bytes\n", run + 1,
                under_lock, ms(Clock::now() - start), static_cast<unsigned long long>(r->bytes));
  }
}

void signature() {
  testing_support::TempDir dir;
  testing_support::MinisignKey key;
  const auto file = dir.path() / "parvello-0.1.8";
  {
    std::string block(1 << 20, '\0');
    // The product is shifted before the cast keeps its low 8 bits, so byte 1 becomes 0x9E. The
    // block is varied yet the same in every run.
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 2654435761u >> 24);
    // Closed at the end of the block, so the 60 MiB are written out in full before the file is
    // signed and checked.
    std::ofstream out(file, std::ios::binary);
    for (int i = 0; i < 60; ++i) out << block;
  }
  auto pub = update::parse_public_key(key.public_key_base64());
  if (!pub) std::abort();
  std::printf("Signature check of a 60 MiB update (3 runs each)\n");
  for (bool legacy : {false, true}) {
    // Signed and parsed once per format outside the timing; the text carries the same version that
    // verify_file is given below.
    auto sig = update::parse_signature(key.sign(file, "version:0.1.8", legacy));
    if (!sig) std::abort();
    for (int run = 0; run < 3; ++run) {
      auto start = Clock::now();
      if (!update::verify_file(*pub, *sig, file, "0.1.8")) std::abort();
      std::printf("  %s run %d: %7.1f ms\n", legacy ? "legacy Ed (whole file)" : "ED (BLAKE2b-512)", run + 1,
                  ms(Clock::now() - start));
    }
  }
}

}  // namespace

int main() {
  generator();
  diagnostics();
  signature();
  return 0;
}
