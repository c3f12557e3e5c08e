// One listening TCP port of the server: an accept thread that gives every
// accepted connection a thread of its own, and at most a fixed number of
// live connections (a further one is closed at once).
//
// Threads: Start and Stop from one thread at a time (the server serialises
// them: an administrator may stop and start the port from a connection
// thread); Active and Port from any thread. The accept thread and the
// connection threads are owned here and joined by Stop.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace kt7 {

// The textual IPv4 or IPv6 address of a connected socket's peer; empty when
// it cannot be read.
std::string PeerAddressOf(int handle);

// What runs on a connection's thread; Abort may be called from any thread.
class TConnectionRunner {
 public:
  virtual ~TConnectionRunner() = default;
  virtual void Run() = 0;
  // Ends the connection: its socket is shut down and its loop stops.
  virtual void Abort() = 0;
  // False until the client has logged in; read from the accept thread.
  virtual bool Authenticated() const { return true; }
};

class TServerListener {
 public:
  // Makes the runner of an accepted socket (which it then owns).
  using RunnerFactory = std::function<std::unique_ptr<TConnectionRunner>(int handle)>;

  // Told of refused connections: the rule's text, the address, and how many
  // more the rule refused since it last told (the last of them from the
  // address). At most one call a second per rule, from the accept thread.
  using RefusalLog =
      std::function<void(const std::string& rule, const std::string& address, size_t more)>;

  explicit TServerListener(RunnerFactory factory, RefusalLog refusals = {})
      : factory_(std::move(factory)), refusals_(std::move(refusals)) {}
  ~TServerListener() { Stop(); }
  TServerListener(const TServerListener&) = delete;
  TServerListener& operator=(const TServerListener&) = delete;

  // Binds (an empty address: all) and listens; std::runtime_error with the
  // system's message when it cannot. Port 0 lets the system choose. Once
  // half the connections are taken, a new connection from an address that
  // already has `max_pending_per_address` connections not yet logged in is
  // closed at once (0: no such limit), so that one host cannot take every
  // slot with idle sockets.
  void Start(const std::string& address, int32_t port, size_t max_connections,
             size_t max_pending_per_address = 0);
  // Stops accepting, aborts every connection and joins their threads.
  void Stop();
  bool Active() const { return handle_.load() >= 0; }
  // The port actually bound.
  int32_t Port() const { return bound_port_.load(); }
  size_t LiveConnections() const;

 private:
  struct Connection {
    std::unique_ptr<TConnectionRunner> runner;
    std::thread thread;
    std::atomic<bool> done{false};
    std::string address;  // the peer's
  };
  void AcceptLoop();
  // Live connections from the address that have not logged in.
  size_t PendingFrom(const std::string& address) const;
  void Reap(bool all);
  // The rules a new connection may be refused by.
  enum TRefusalRule : size_t { kTooManyConnections, kTooManyPending, kRuleCount };
  void Refuse(int client, TRefusalRule rule, const std::string& address);
  // Tells what the rules refused unreported once their second is over.
  void ReportRefusals(bool all);

  RunnerFactory factory_;
  RefusalLog refusals_;
  struct RefusalCount {
    std::chrono::steady_clock::time_point told{};  // the rule's last report
    size_t unreported = 0;
    std::string address;  // of the last refused
  };
  RefusalCount refused_[kRuleCount];  // the accept thread's
  // When the free memory last went back to the system, and whether
  // connections ended since (the accept thread's).
  std::chrono::steady_clock::time_point last_trim_{};
  bool reaped_since_trim_ = false;
  std::atomic<int> handle_{-1};
  std::atomic<int32_t> bound_port_{0};
  std::atomic<size_t> max_connections_{0};
  std::atomic<size_t> max_pending_per_address_{0};
  std::atomic<bool> stopping_{false};
  std::thread accept_thread_;
  mutable std::mutex connections_lock_;
  std::list<Connection> connections_;
};

}  // namespace kt7
