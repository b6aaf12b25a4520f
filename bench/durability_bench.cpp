// What durability costs where the seller waits: one commit of the database with
// synchronous FULL (as the program opens it) against NORMAL, and one label-sized file
// written durably (temporary name, sync, rename, folder sync) against a plain write.
// On the machine's disk, not in memory. Prints its figures.
#include <SQLiteCpp/SQLiteCpp.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "db/db.hpp"
#include "util/durable_file.hpp"

namespace {

using namespace parvello;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

struct Figures {
  double median_ms, p95_ms;
};

Figures figures(std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  return {ms[ms.size() / 2], ms[ms.size() * 95 / 100]};
}

template <class Fn>
Figures timed(int rounds, Fn&& fn) {
  std::vector<double> ms;
  for (int i = 0; i < rounds; ++i) {
    const auto start = Clock::now();
    fn(i);
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  return figures(std::move(ms));
}

Figures commits(const fs::path& dir, const char* synchronous) {
  auto conn = db::open(dir / (std::string("commit_") + synchronous + ".db"));
  if (!conn) {
    std::fprintf(stderr, "%s\n", conn.error().text().c_str());
    std::exit(1);
  }
  (*conn)->exec(std::string("PRAGMA synchronous = ") + synchronous);
  return timed(400, [&](int i) {
    SQLite::Transaction t(**conn);
    SQLite::Statement q(**conn, "INSERT INTO settings (key, value) VALUES (?1, 'LS-1-2')");
    q.bind(1, "label_reference_" + std::to_string(i));
    q.exec();
    t.commit();
  });
}

}  // namespace

int main() {
  // Below the working folder, which lies on the machine's disk (a temporary folder may be memory).
  const fs::path dir = fs::current_path() / ".durability_bench";
  fs::remove_all(dir);
  fs::create_directories(dir);
  const Figures full = commits(dir, "FULL"), normal = commits(dir, "NORMAL");
  std::printf("commit synchronous=FULL:   median %.3f ms, p95 %.3f ms\n", full.median_ms, full.p95_ms);
  std::printf("commit synchronous=NORMAL: median %.3f ms, p95 %.3f ms\n", normal.median_ms, normal.p95_ms);

  const std::string label(30 * 1024, 'Z');
  const Figures plain = timed(
      200, [&](int i) { std::ofstream(dir / ("plain_" + std::to_string(i) + ".zpl"), std::ios::binary) << label; });
  const Figures durable = timed(200, [&](int i) {
    if (!durable::write_file(dir / ("durable_" + std::to_string(i) + ".zpl"), label)) std::exit(1);
  });
  std::printf("30 KiB label, plain write:   median %.3f ms, p95 %.3f ms\n", plain.median_ms, plain.p95_ms);
  std::printf("30 KiB label, durable write: median %.3f ms, p95 %.3f ms\n", durable.median_ms, durable.p95_ms);
  fs::remove_all(dir);
  return 0;
}
