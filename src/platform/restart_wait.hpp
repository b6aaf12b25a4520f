#pragma once
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

// A restart after an update waits for work in flight (label purchases, print sends):
// exec would cut it off, a label paid at Sendcloud would stay unrecorded. The seller is
// told what still runs and may restart at once instead.
namespace parvello::platform {

// What the seller reads while the restart waits; empty when nothing runs.
std::string restart_waiting_text(const std::vector<std::string>& running);

class RestartWait {
 public:
  enum class Ended { Quiet, Now, Abandoned };

  // Takes the one restart; false while another is under way.
  bool begin();
  // The restart did not happen: the next one starts afresh.
  void end();
  // The restart goes ahead without waiting any longer.
  void go_now();
  bool now() const;

  // Waits until `running` lists nothing, go_now() is called or `abandoned` turns true;
  // `report` gets the text whenever what runs changes (not when nothing runs at once).
  Ended wait(const std::function<std::vector<std::string>()>& running,
             const std::function<void(const std::string&)>& report, const std::function<bool()>& abandoned,
             std::chrono::milliseconds look_every = std::chrono::milliseconds(100));

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool begun_ = false;
  bool now_ = false;
};

}  // namespace parvello::platform
