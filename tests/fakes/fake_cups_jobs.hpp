#pragma once
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "printing/driver_cups.hpp"
#include "printing/queue.hpp"

// Stands in for the scheduler's side of a recording printer double: every job handed over
// gets a CUPS job id and is listed in the state the test sets ("completed" unless told).
namespace parvello::testing_support {

class FakeCupsJobs {
 public:
  // Records a job as CUPS would take it; returns its request id ("Q-3").
  Result<std::string> accept(const std::optional<std::string>& printer, std::string_view title) {
    std::lock_guard lock(m_);
    const auto id = next_id_++;
    jobs_.push_back({id, next_state_, std::string(title), "none", printer.value_or("Standard")});
    kept_titles_[id] = std::string(title);
    return printer.value_or("Standard") + "-" + std::to_string(id);
  }
  // The state of jobs accepted from now on.
  void next_state(std::string state) {
    std::lock_guard lock(m_);
    next_state_ = std::move(state);
  }
  // Moves every listed job to a state (the printer completed or cancelled them).
  void set_all(const std::string& state) {
    std::lock_guard lock(m_);
    for (auto& j : jobs_) j.state = state;
  }
  // As CUPS leaves finished jobs' names (and creation times) out of its lists once it
  // unloads them; asked about one job, it still tells them.
  void drop_names() {
    std::lock_guard lock(m_);
    for (auto& j : jobs_) {
      j.title.clear();
      j.created = 0;
    }
  }
  // As a scheduler that cannot tell the names even when asked about one job.
  void lose_names() {
    drop_names();
    std::lock_guard lock(m_);
    kept_titles_.clear();
  }
  // The scheduler does not answer (or answers again).
  void silent(bool on) {
    std::lock_guard lock(m_);
    silent_ = on;
  }
  // Jobs asked about one by one so far.
  int asked() const {
    std::lock_guard lock(m_);
    return asked_;
  }
  // As a scheduler whose history was cleared; job numbers go on.
  void clear() {
    std::lock_guard lock(m_);
    jobs_.clear();
    kept_titles_.clear();
    silent_ = false;
    printers_.clear();
    next_state_ = "completed";
  }
  // A job someone else printed on that printer.
  void add_foreign(const std::string& printer, std::string state = "completed") {
    std::lock_guard lock(m_);
    const auto id = next_id_++;
    jobs_.push_back({id, std::move(state), "", "none", printer});
  }
  void set_printer(const std::string& name, printing::driver_macos::PrinterState st) {
    std::lock_guard lock(m_);
    for (auto& [n, s] : printers_)
      if (n == name) {
        s = st;
        return;
      }
    printers_.emplace_back(name, st);
  }
  std::vector<printing::driver_macos::CupsJob> jobs() const {
    std::lock_guard lock(m_);
    return jobs_;
  }
  // Wires the scheduler side into a printer double.
  void wire(printing::queue::Printer& p) {
    p.jobs = [this]() -> Result<std::vector<printing::driver_macos::CupsJob>> {
      if (is_silent()) return fail_message(kSilent);
      return jobs();
    };
    // as CUPS answers "first-job-id": the jobs of that number and after
    p.jobs_from = [this](std::int64_t first) -> Result<std::vector<printing::driver_macos::CupsJob>> {
      if (is_silent()) return fail_message(kSilent);
      auto all = jobs();
      std::erase_if(all, [first](const auto& j) { return j.id < first; });
      return all;
    };
    p.job = [this](std::int64_t id) -> Result<std::optional<printing::driver_macos::CupsJob>> {
      std::lock_guard lock(m_);
      if (silent_) return fail_message(kSilent);
      ++asked_;
      for (auto j : jobs_)
        if (j.id == id) {
          if (auto t = kept_titles_.find(id); t != kept_titles_.end()) j.title = t->second;
          return std::optional(j);
        }
      return std::optional<printing::driver_macos::CupsJob>{};
    };
    p.printers = [this]() -> Result<std::vector<std::pair<std::string, printing::driver_macos::PrinterState>>> {
      std::lock_guard lock(m_);
      return printers_;
    };
  }

 private:
  static constexpr const char* kSilent = "Druckauftragsabfrage fehlgeschlagen: keine Antwort nach 15 s";
  bool is_silent() const {
    std::lock_guard lock(m_);
    return silent_;
  }

  mutable std::mutex m_;
  std::map<std::int64_t, std::string> kept_titles_;
  bool silent_ = false;
  int asked_ = 0;
  std::int64_t next_id_ = 1;
  std::string next_state_ = "completed";
  std::vector<printing::driver_macos::CupsJob> jobs_;
  std::vector<std::pair<std::string, printing::driver_macos::PrinterState>> printers_;
};

}  // namespace parvello::testing_support
