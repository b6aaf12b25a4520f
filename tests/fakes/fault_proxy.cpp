/*
 * Relays TCP between loopback clients and one target port and injects faults by a mode that tests
 * switch while it runs. One acceptor thread opens and closes the listening socket to follow the
 * mode, accepts clients and starts a thread for each connection it keeps. set_mode records the
 * mode, then waits until the acceptor reports the matching listening state. The mutex guards the
 * mode, the counters, the thread list and the dead sockets; the stop flag and the freeze count are
 * atomics, so relaying threads can look at them without the lock.
 */
#include "fakes/fault_proxy.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>

namespace parvello::testing_support {
namespace {

constexpr int kTick = 50;  // ms between looks at the mode and the stop flag

// Returns a connected descriptor that the caller must close, or -1 with nothing left open.
int connect_to(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Writes all of it; false when the peer is gone.
bool write_all(int fd, const char* data, std::size_t n) {
  while (n > 0) {
    // send may take only part of the data: of 16384 bytes it may accept 10000, and the next round
    // sends the other 6384. Without MSG_NOSIGNAL, writing to a closed peer would raise SIGPIPE and
    // end the test process.
    const auto w = ::send(fd, data, n, MSG_NOSIGNAL);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    data += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

// Lingering switched on with zero seconds makes close drop unsent data and send RST instead of
// FIN, so the peer sees a reset and not an orderly end.
void close_with_reset(int fd) {
  linger l{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
  ::close(fd);
}

}  // namespace

FaultProxy::FaultProxy(int target_port) : target_port_(target_port) {
  // Binding before the thread starts means base() has its port once the constructor returns, and a
  // throw here leaves no running thread behind.
  if (!listen_on(0)) throw std::runtime_error("fault proxy: no port");
  acceptor_ = std::thread([this] { accept_loop(); });
}

// The acceptor is joined first, so nothing can add connection threads afterwards. The list is then
// swapped out, because joining under the mutex would deadlock with a thread waiting in keep_dead.
// The dead sockets go last, when no thread can add to them.
FaultProxy::~FaultProxy() {
  stopping_ = true;
  acceptor_.join();
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mutex_);
    threads.swap(connections_);
  }
  for (auto& t : threads) t.join();
  if (listener_ >= 0) ::close(listener_);
  for (int fd : dead_) ::close(fd);
}

std::string FaultProxy::base() const { return "http://127.0.0.1:" + std::to_string(port_); }

int FaultProxy::port_of(const std::string& base_url) {
  // The last colon counts, since "http:" has one too. atoi stops at the first character that is
  // not a digit, so a path after the port does no harm; an address without a port gives 0.
  const auto colon = base_url.rfind(':');
  return colon == std::string::npos ? 0 : std::atoi(base_url.c_str() + colon + 1);
}

void FaultProxy::set_mode(Mode mode) {
  std::unique_lock lock(mutex_);
  // Only the step into the black hole counts; setting it again while it is on freezes nothing
  // more.
  if (mode == Mode::black_hole && mode_ != Mode::black_hole) ++freezes_;
  mode_ = mode;
  changed_.notify_all();
  // The port is closed (or open again) before this returns, so the next connection meets it.
  changed_.wait_for(lock, std::chrono::seconds(10), [&] { return listening_ == (mode != Mode::refuse); });
}

FaultProxy::Mode FaultProxy::mode() const {
  std::lock_guard lock(mutex_);
  return mode_;
}

std::size_t FaultProxy::accepted(Mode mode) const {
  std::lock_guard lock(mutex_);
  // The enum value is the index, so the array needs one slot per mode.
  return accepted_[static_cast<int>(mode)];
}

bool FaultProxy::wait_for_accepted(Mode mode, std::size_t n, std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, limit, [&] { return accepted_[static_cast<int>(mode)] >= n; });
}

// Port 0 lets the system choose, and getsockname reads the choice back into port_. Later calls
// pass that port again, and SO_REUSEADDR lets the bind succeed although old connections on it
// still linger.
bool FaultProxy::listen_on(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 64) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    ::close(fd);
    return false;
  }
  port_ = ntohs(a.sin_port);
  listener_ = fd;
  return true;
}

void FaultProxy::accept_loop() {
  while (!stopping_) {
    const Mode mode = this->mode();
    // Refused: nothing listens on the port, so the system refuses the connection.
    if (mode == Mode::refuse && listener_ >= 0) {
      ::close(listener_);
      listener_ = -1;
    } else if (mode != Mode::refuse && listener_ < 0) {
      // On failure listening_ stays false, so a set_mode that waits for the port goes on waiting
      // while this retries.
      if (!listen_on(port_)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(kTick));
        continue;
      }
    }
    {
      // Published under the mutex because the wait in set_mode reads it there.
      std::lock_guard lock(mutex_);
      listening_ = listener_ >= 0;
    }
    changed_.notify_all();
    if (listener_ < 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(kTick));
      continue;
    }
    pollfd p{listener_, POLLIN, 0};
    if (::poll(&p, 1, kTick) <= 0) continue;
    const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    // Read again because the mode may have changed during the poll; the connection counts for the
    // mode found now.
    const Mode now = this->mode();
    if (now == Mode::refuse) {
      ::close(client);  // came in just before the port closed
      continue;
    }
    std::lock_guard lock(mutex_);
    ++accepted_[static_cast<int>(now)];
    // The thread keeps this count; a different value later tells it that a black hole has begun
    // since.
    const unsigned frozen_at = freezes_;
    connections_.emplace_back([this, client, now, frozen_at] { serve(client, now, frozen_at); });
    changed_.notify_all();
  }
}

// Takes over the descriptor until the destructor. Closing it earlier would tell the peer that the
// connection ended, which a black hole must not do.
void FaultProxy::keep_dead(int fd) {
  std::lock_guard lock(mutex_);
  dead_.push_back(fd);
}

// Owns the client socket and keeps the mode it was given: of later changes, only a new black hole
// affects an open connection.
void FaultProxy::serve(int client, Mode mode, unsigned frozen_at) {
  if (mode == Mode::black_hole) {
    keep_dead(client);  // accepted, never read, never answered
    return;
  }
  if (mode == Mode::reset) {
    // The request arrives, then the connection is torn down.
    pollfd p{client, POLLIN, 0};
    ::poll(&p, 1, 1000);
    char buf[4096];
    (void)::recv(client, buf, sizeof buf, MSG_DONTWAIT);
    close_with_reset(client);
    return;
  }
  const int upstream = connect_to(target_port_);
  if (upstream < 0) {
    close_with_reset(client);
    return;
  }
  char buf[16 * 1024];
  while (!stopping_) {
    if (freezes_ != frozen_at) {
      // The network lost this connection: it stays open and silent for good.
      keep_dead(client);
      keep_dead(upstream);
      return;
    }
    pollfd p[2] = {{client, POLLIN, 0}, {upstream, POLLIN, 0}};
    if (::poll(p, 2, kTick) <= 0) continue;
    bool closed = false;
    for (int i = 0; i < 2 && !closed; ++i) {
      // Hang-ups and errors go to recv as well, whose result of 0 or -1 then ends the relay.
      if ((p[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
      const auto n = ::recv(p[i].fd, buf, sizeof buf, 0);
      // 1 - i is the other side: bytes from the client (0) go to the upstream (1) and back. The
      // end of either direction closes both.
      if (n <= 0 || !write_all(p[1 - i].fd, buf, static_cast<std::size_t>(n))) closed = true;
    }
    if (closed) break;
  }
  ::close(client);
  ::close(upstream);
}

}  // namespace parvello::testing_support
