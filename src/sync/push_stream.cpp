/*
 * Cuts a chunked byte stream into blocks at its empty lines and turns a block into a named event.
 * SseBuffer::feed appends each chunk, passes on the blocks it completes and keeps the unfinished
 * rest for the next call. parse_sse_block takes one such block, repairs its UTF-8 and reads its
 * event and data lines.
 */
#include "sync/push_stream.hpp"

#include <utf8.h>

#include <iterator>
#include <vector>

#include "util/unicode.hpp"

namespace parvello::sync::push {
namespace {

// The blocks are valid UTF-8 by the time they are parsed (invalid bytes became U+FFFD).
std::string_view trim_start(std::string_view s) {
  auto it = s.begin();
  while (it != s.end()) {
    auto next = it;
    // `next` has moved past one whole code point; `it` follows only if that was white space, so a
    // multi-byte character is never cut.
    if (!unicode::is_white_space(utf8::unchecked::next(next))) break;
    it = next;
  }
  return s.substr(static_cast<std::size_t>(it - s.begin()));
}

std::string_view trim_end(std::string_view s) {
  auto end = s.end();
  while (end != s.begin()) {
    auto prev = end;
    if (!unicode::is_white_space(utf8::unchecked::prior(prev))) break;
    end = prev;
  }
  return s.substr(0, static_cast<std::size_t>(end - s.begin()));
}

std::string valid_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  utf8::replace_invalid(bytes.begin(), bytes.end(), std::back_inserter(out), 0xFFFD);
  return out;
}

}  // namespace

std::optional<SseEvent> parse_sse_block(std::string_view raw) {
  const std::string block = valid_utf8(raw);
  SseEvent ev{"message", {}};
  // These views point into `block`, which therefore has to stay unchanged until the lines are
  // joined.
  std::vector<std::string_view> data;
  std::string_view rest = block;
  while (!rest.empty()) {
    const auto nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line.front() == ':') continue;
    if (line.starts_with("event:")) {
      ev.name = std::string(trim_end(trim_start(line.substr(6))));
    } else if (line.starts_with("data:")) {
      // Only the start is trimmed here; white space at the end of a data line belongs to the data.
      data.push_back(trim_start(line.substr(5)));
    }
  }
  if (data.empty()) return std::nullopt;
  for (std::size_t i = 0; i < data.size(); ++i) {
    // Line feeds go between data lines only: "data: a" and "data: b" give "a\nb".
    if (i > 0) ev.data.push_back('\n');
    ev.data.append(data[i]);
  }
  return ev;
}

bool SseBuffer::feed(std::string_view bytes, const std::function<void(std::string_view)>& on_block) {
  pending_.append(bytes);
  std::size_t start = 0;
  // An empty line ends a block: "\n\n", or "\n\r\n" when the lines end in CRLF.
  while (true) {
    // Nothing before scanned_ can begin a separator any more, so a long unfinished block is not
    // searched again from its start with every chunk.
    const auto nl = pending_.find('\n', scanned_);
    if (nl == std::string::npos) {
      scanned_ = pending_.size();
      break;
    }
    std::size_t sep = 0;
    if (nl + 1 < pending_.size() && pending_[nl + 1] == '\n') {
      sep = 2;
    } else if (nl + 1 < pending_.size() && pending_[nl + 1] == '\r') {
      if (nl + 2 >= pending_.size()) {
        scanned_ = nl;  // the rest of a possible separator is still on its way
        break;
      }
      if (pending_[nl + 2] == '\n') sep = 3;
    } else if (nl + 1 >= pending_.size()) {
      // The line feed is the last byte so far and is looked at again next time: after "data: x\n"
      // scanned_ stays at 7, and a following "\n" completes the block.
      scanned_ = nl;
      break;
    }
    if (sep == 0) {
      scanned_ = nl + 1;
      continue;
    }
    // The view points into pending_ and is valid only during the call. With CRLF it still ends in
    // '\r', which parse_sse_block strips.
    on_block(std::string_view(pending_).substr(start, nl - start));
    start = nl + sep;
    scanned_ = start;
  }
  // The finished blocks are removed in one go after the loop, and scanned_ moves back by the same
  // amount to keep its place.
  if (start > 0) {
    pending_.erase(0, start);
    scanned_ -= start;
  }
  return pending_.size() <= max_pending_;
}

}  // namespace parvello::sync::push
