// The real program with one hold in its start: with PARVELLO_TEST_MIGRATION_GATE set,
// the upgrade stops before its last migration, says so in a file beside the gate
// ("GATE.waiting") and goes on once the gate file exists. The start window test takes
// the window's picture while the data are being upgraded.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "db/db.hpp"
#include "lib.hpp"

int main(int argc, char** argv) {
  parvello::db::OpenHooks hooks;
  if (const char* gate = std::getenv("PARVELLO_TEST_MIGRATION_GATE"); gate != nullptr && *gate != '\0') {
    const std::filesystem::path path(gate);
    hooks.before_migration = [path](int version) {
      if (version != parvello::db::kSchemaVersion) return;
      std::ofstream(path.string() + ".waiting") << version;
      while (!std::filesystem::exists(path)) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    };
  }
  return parvello::run_with(argc, argv, hooks);
}
