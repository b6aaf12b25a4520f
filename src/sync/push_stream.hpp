#pragma once
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

// Reading the relay's server-sent event stream: bytes arrive in chunks of any size,
// events are separated by an empty line.
namespace parvello::sync::push {

struct SseEvent {
  std::string name;
  std::string data;
};

// One block without its separating empty line → its event, or none when it has no data line.
std::optional<SseEvent> parse_sse_block(std::string_view block);

// Collects the stream's bytes and hands out complete blocks. A block is decoded as
// UTF-8 only once it is complete, so a character split across chunks survives.
// Bytes still waiting for their block end are capped: a relay that never ends a
// block cannot make the buffer grow without bound.
class SseBuffer {
 public:
  static constexpr std::size_t kMaxPending = 1024 * 1024;
  explicit SseBuffer(std::size_t max_pending = kMaxPending) : max_pending_(max_pending) {}

  // Appends bytes and calls on_block for every block completed by them, in order.
  // False when the bytes still waiting exceed the cap afterwards.
  bool feed(std::string_view bytes, const std::function<void(std::string_view block)>& on_block);
  std::size_t pending() const { return pending_.size(); }

 private:
  std::string pending_;
  std::size_t scanned_ = 0;
  std::size_t max_pending_;
};

}  // namespace parvello::sync::push
