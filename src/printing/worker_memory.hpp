#pragma once
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "error/app_error.hpp"
#include "sync/time.hpp"

// What one run of the print worker knows beyond the database: lp answers that arrive
// after the pass moved on, and the jobs that failed while this run watched their printer.
// Shared with the threads that run lp, which may outlive a pass.
namespace parvello::printing::queue {

class WorkerMemory {
 public:
  // Of the lp answers without a job number and of the failed jobs only the newest are kept:
  // a long stream must not grow the memory of one run.
  static constexpr std::size_t kRemembered = 256;

  void lp_started(std::int64_t job_id, sync::TimePoint at) {
    std::lock_guard lock(m_);
    lp_[job_id] = std::nullopt;
    started_[job_id] = at;
    ended_without_id_.erase(job_id);
  }
  void lp_answered(std::int64_t job_id, Result<std::string> answer) {
    std::lock_guard lock(m_);
    lp_[job_id] = std::move(answer);
  }
  bool lp_running(std::int64_t job_id) const {
    std::lock_guard lock(m_);
    auto it = lp_.find(job_id);
    return it != lp_.end() && !it->second;
  }
  // When the lp still running for the job started; none when none runs.
  std::optional<sync::TimePoint> lp_running_since(std::int64_t job_id) const {
    std::lock_guard lock(m_);
    auto it = lp_.find(job_id);
    if (it == lp_.end() || it->second) return std::nullopt;
    auto at = started_.find(job_id);
    return at == started_.end() ? std::nullopt : std::optional<sync::TimePoint>(at->second);
  }
  // The answers that arrived, each handed out once; `now` is when they are taken.
  std::vector<std::pair<std::int64_t, Result<std::string>>> take_answers(sync::TimePoint now) {
    std::lock_guard lock(m_);
    std::vector<std::pair<std::int64_t, Result<std::string>>> out;
    for (auto it = lp_.begin(); it != lp_.end();) {
      if (!it->second) {
        ++it;
        continue;
      }
      if (it->second->has_value() && (*it->second)->empty()) {
        ended_without_id_[it->first] = now;
        if (ended_without_id_.size() > kRemembered) ended_without_id_.erase(ended_without_id_.begin());
      }
      started_.erase(it->first);
      out.emplace_back(it->first, std::move(*it->second));
      it = lp_.erase(it);
    }
    return out;
  }
  // When lp ended in this run without naming the CUPS job (none when it did not): no lp of
  // it can still be running.
  std::optional<sync::TimePoint> lp_ended_without_id(std::int64_t job_id) const {
    std::lock_guard lock(m_);
    auto it = ended_without_id_.find(job_id);
    return it == ended_without_id_.end() ? std::nullopt : std::optional<sync::TimePoint>(it->second);
  }
  void settled(std::int64_t job_id) {
    std::lock_guard lock(m_);
    ended_without_id_.erase(job_id);
  }

  void failed_for_good(std::int64_t job_id, sync::TimePoint at) {
    std::lock_guard lock(m_);
    failed_[job_id] = at;
    if (failed_.size() > kRemembered) failed_.erase(failed_.begin());
  }
  std::map<std::int64_t, sync::TimePoint> failed_jobs() const {
    std::lock_guard lock(m_);
    return failed_;
  }
  void revived(std::int64_t job_id) {
    std::lock_guard lock(m_);
    failed_.erase(job_id);
  }

 private:
  mutable std::mutex m_;
  std::map<std::int64_t, std::optional<Result<std::string>>> lp_;
  std::map<std::int64_t, sync::TimePoint> started_;
  std::map<std::int64_t, sync::TimePoint> ended_without_id_;
  std::map<std::int64_t, sync::TimePoint> failed_;
};

}  // namespace parvello::printing::queue
