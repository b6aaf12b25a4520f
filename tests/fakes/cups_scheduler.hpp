#pragma once
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/hang_bound.hpp"

// A private CUPS scheduler for the test run: its own folder, a Unix socket, and print
// queues whose device is a small capture backend that stores every job's bytes as it
// would reach the printer. CUPS_SERVER points the tools at it while it runs.
namespace parvello::testing_support {

class CupsScheduler {
 public:
  // The scheduler of this test run, started on first use; null when it cannot run here
  // (the reason is in skip_reason()).
  static CupsScheduler* shared();
  static const std::string& skip_reason();

  ~CupsScheduler();
  CupsScheduler(const CupsScheduler&) = delete;
  CupsScheduler& operator=(const CupsScheduler&) = delete;

  // Adds a raw queue whose jobs are captured; returns false on failure.
  bool add_queue(const std::string& name, bool make_default = false);
  // Adds a queue with one of CUPS's own drivers ("drv:///sample.drv/zebra.ppd") and its
  // options ("PageSize=w288h432"); its jobs are captured as the driver's output.
  bool add_driver_queue(const std::string& name, const std::string& model, const std::vector<std::string>& options);
  // Runs one of CUPS's admin tools against this scheduler ("cupsdisable", "cupsreject",
  // "lpadmin", …); false on failure.
  bool admin(const std::vector<std::string>& argv);
  // Deletes the queue, as when a printer is taken off the system; false on failure.
  bool remove_queue(const std::string& name);
  // The job files the queue has received so far, oldest first.
  std::vector<std::string> captured(const std::string& name) const;
  // How many jobs the queue has received so far (cheap: counts files only).
  std::size_t captured_count(const std::string& name) const;
  // Waits until the queue has received at least count jobs; their bytes, oldest first.
  std::vector<std::string> wait_for_jobs(const std::string& name, std::size_t count,
                                         std::chrono::milliseconds limit = kHangBound) const;
  const std::filesystem::path& dir() const { return dir_; }
  std::string socket() const { return (dir_ / "cups.sock").string(); }

 private:
  CupsScheduler() = default;
  bool start(std::string& why);
  std::filesystem::path capture_dir(const std::string& name) const { return dir_ / "captured" / name; }

  std::filesystem::path dir_;
  pid_t pid_ = -1;
};

}  // namespace parvello::testing_support
