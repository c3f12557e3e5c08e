/*
 * Runs a listening IPv4 socket from one accept thread, whose poll wakes at least about every 100
 * ms so that each turn can also collect finished connections and report refusals. A client that
 * passes both limits joins a locked list with its runner and thread; the thread sets a done flag
 * when Run returns, and a later turn takes the entry out and joins it. Stop ends the accept thread
 * before it aborts the listed connections, so none can be added behind the abort. Refusal counts
 * and trim state need no lock, since Stop touches the latter only after that join.
 */
#include "engine/server/server_listener.h"

#include <arpa/inet.h>
#include <malloc.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace kt7 {

std::string PeerAddressOf(int handle) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (::getpeername(handle, reinterpret_cast<sockaddr*>(&address), &length) != 0) return {};
  char text[INET6_ADDRSTRLEN] = {};
  if (address.ss_family == AF_INET)
    ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(&address)->sin_addr, text, sizeof text);
  else if (address.ss_family == AF_INET6)
    ::inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(&address)->sin6_addr, text, sizeof text);
  // Still empty for a family other than IPv4 and IPv6.
  return text;
}

void TServerListener::Start(const std::string& address, int32_t port, size_t max_connections,
                            size_t max_pending_per_address) {
  if (Active()) return;
  sockaddr_in bind_address{};
  bind_address.sin_family = AF_INET;
  bind_address.sin_port = htons(static_cast<uint16_t>(port));
  if (address.empty()) {
    bind_address.sin_addr.s_addr = htonl(INADDR_ANY);
  } else if (::inet_pton(AF_INET, address.c_str(), &bind_address.sin_addr) != 1) {
    throw std::runtime_error("Invalid address " + address);
  }
  const int handle = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (handle < 0) throw std::runtime_error(std::strerror(errno));
  const int on = 1;
  ::setsockopt(handle, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (::bind(handle, reinterpret_cast<sockaddr*>(&bind_address), sizeof bind_address) != 0 ||
      ::listen(handle, 64) != 0) {
    // Saved first, as close may overwrite errno.
    const int error = errno;
    ::close(handle);
    throw std::runtime_error(std::strerror(error));
  }
  // Read back from the socket, because a requested port 0 is replaced by the system's choice.
  sockaddr_in bound{};
  socklen_t length = sizeof bound;
  ::getsockname(handle, reinterpret_cast<sockaddr*>(&bound), &length);
  bound_port_ = ntohs(bound.sin_port);
  max_connections_ = max_connections;
  max_pending_per_address_ = max_pending_per_address;
  // The handle and the cleared flag must be in place before the thread starts, as its loop reads
  // both at once.
  handle_ = handle;
  stopping_ = false;
  accept_thread_ = std::thread([this] { AcceptLoop(); });
}

void TServerListener::Stop() {
  if (!Active()) return;
  stopping_ = true;
  // Joined before the close, so that the loop never polls a descriptor number the system has given
  // to something else.
  if (accept_thread_.joinable()) accept_thread_.join();
  ::close(handle_.exchange(-1));
  {
    std::lock_guard guard(connections_lock_);
    for (Connection& connection : connections_) connection.runner->Abort();
  }
  Reap(true);
}

size_t TServerListener::PendingFrom(const std::string& address) const {
  std::lock_guard guard(connections_lock_);
  size_t pending = 0;
  for (const Connection& connection : connections_)
    if (!connection.done && connection.address == address && !connection.runner->Authenticated())
      ++pending;
  return pending;
}

size_t TServerListener::LiveConnections() const {
  std::lock_guard guard(connections_lock_);
  size_t live = 0;
  for (const Connection& connection : connections_)
    if (!connection.done) ++live;
  return live;
}

void TServerListener::Reap(bool all) {
  std::list<Connection> finished;
  bool idle = false;
  {
    std::lock_guard guard(connections_lock_);
    for (auto it = connections_.begin(); it != connections_.end();) {
      // Taken before the splice, after which the iterator walks the other list.
      auto next = std::next(it);
      // Splicing moves the node itself, so the pointer held by the connection's thread stays
      // valid.
      if (all || it->done) finished.splice(finished.end(), connections_, it);
      it = next;
    }
    idle = connections_.empty();
  }
  // Joined outside the lock: a finishing connection may still be logging.
  for (Connection& connection : finished)
    if (connection.thread.joinable()) connection.thread.join();
  if (!finished.empty()) reaped_since_trim_ = true;
  // The runners are destroyed here, ahead of the trim, so that their memory can go back too.
  finished.clear();
  // Every connection had a thread, and the allocator keeps what each
  // thread's arena freed for the next one: once none is left, the free
  // pages go back to the system (at most once a second).
  const auto now = std::chrono::steady_clock::now();
  if (reaped_since_trim_ && idle && now - last_trim_ >= std::chrono::seconds(1)) {
    ::malloc_trim(0);
    last_trim_ = now;
    reaped_since_trim_ = false;
  }
}

namespace {

const char* const kRefusalTexts[] = {
    "Connection refused, maximum connections reached",
    "Connection refused, too many connections from the address not logged in",
};

}  // namespace

void TServerListener::Refuse(int client, TRefusalRule rule, const std::string& address) {
  ::close(client);
  RefusalCount& count = refused_[rule];
  ++count.unreported;
  count.address = address;
  // The first refusal of a quiet rule is told at once; a burst is summed up
  // once a second, so that a flood cannot flood the log.
  const auto now = std::chrono::steady_clock::now();
  // For example, a refusal after a quiet second is told with 0 more; three further ones within the
  // next second wait for the accept loop, which tells the last address and 2 more.
  if (count.unreported == 1 && now - count.told >= std::chrono::seconds(1)) ReportRefusals(true);
}

void TServerListener::ReportRefusals(bool all) {
  const auto now = std::chrono::steady_clock::now();
  for (size_t rule = 0; rule < kRuleCount; ++rule) {
    RefusalCount& count = refused_[rule];
    if (count.unreported == 0 || (!all && now - count.told < std::chrono::seconds(1))) continue;
    if (refusals_) {
      try {
        refusals_(kRefusalTexts[rule], count.address, count.unreported - 1);
      } catch (...) {
        // A log that fails must not end the accepting.
      }
    }
    // Set even when the log threw or none is given, so those refusals are not told again.
    count.told = now;
    count.unreported = 0;
  }
}

void TServerListener::AcceptLoop() {
  while (!stopping_) {
    pollfd poll_entry{handle_, POLLIN, 0};
    const int ready = ::poll(&poll_entry, 1, 100);
    Reap(false);
    ReportRefusals(false);
    if (ready <= 0) continue;
    const int client = ::accept4(handle_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    if (LiveConnections() >= max_connections_) {
      // The address is read while the socket is open; Refuse closes it.
      Refuse(client, kTooManyConnections, PeerAddressOf(client));
      continue;
    }
    std::string peer = PeerAddressOf(client);
    // With 100 slots and a limit of 5, an address with 5 pending connections is refused from 50
    // live ones on.
    const size_t max_pending = max_pending_per_address_;
    // Only once half the slots are taken: a burst of desktops behind one
    // address still gets in while there is room.
    if (max_pending > 0 && LiveConnections() >= max_connections_ / 2 &&
        PendingFrom(peer) >= max_pending) {
      Refuse(client, kTooManyPending, peer);
      continue;
    }
    const int on = 1;
    ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    std::unique_ptr<TConnectionRunner> runner;
    try {
      runner = factory_(client);
    } catch (...) {
      ::close(client);
      continue;
    }
    std::lock_guard guard(connections_lock_);
    Connection& connection = connections_.emplace_back();
    connection.runner = std::move(runner);
    connection.address = std::move(peer);
    // List elements keep their address as others come and go, so the thread may hold this pointer
    // until it is joined.
    Connection* slot = &connection;
    connection.thread = std::thread([slot] {
      slot->runner->Run();
      slot->done = true;
    });
  }
  // Tells what the last, unfinished second still held back.
  ReportRefusals(true);
}

}  // namespace kt7
