// A folder served by a qthost child process, and a delay proxy to put in
// front of it: the benches that measure what the network costs share them.
// The program using this defines KT7_QTHOST_PATH and links engine_server.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/data_engine.h"
#include "engine/server/server_config.h"

namespace kt7 {

// The qthost child serving a folder as the database `database` to the user
// `user` (password `password`); stopped with SIGTERM when this goes.
class ServedFolder {
 public:
  explicit ServedFolder(const std::filesystem::path& folder, const std::string& database = "Bench",
                        const std::string& user = "Bench", const std::string& password = "bench") {
    TDataEngine engine;
    TConfiguration config(engine);
    config.SetFileName((folder / "qthost.scf").string());
    config.SetPassword(engine.DefaultEncryptionPassword);
    config.LoadFromFile();
    bool failed = false;
    config.AddUser(user, password, 10, true, "");
    config.AddDatabase(database, "", folder.string(), failed);
    int out[2];
    if (::pipe(out) != 0) throw std::runtime_error("pipe");
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out[1], 1);
      ::close(out[0]);
      // Its log goes to a file of the served folder, not among the figures.
      const int log = ::open((folder / "qthost.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (log >= 0) ::dup2(log, 2);
      if (::chdir(folder.c_str()) != 0) ::_exit(126);
      ::execl(KT7_QTHOST_PATH, "qthost", "--main-port", "0", "--admin-port", "0",
              static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(out[1]);
    std::string line;
    char c = 0;
    while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
    ::close(out[0]);
    int admin = 0;
    if (std::sscanf(line.c_str(), "qthost ready: main port %d, admin port %d", &port_, &admin) != 2)
      throw std::runtime_error("qthost did not start: " + line);
  }
  ~ServedFolder() {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  ServedFolder(const ServedFolder&) = delete;
  ServedFolder& operator=(const ServedFolder&) = delete;
  int Port() const { return port_; }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
};

// Listens on a loopback port of its own and forwards every connection to
// `target_port`, holding each chunk `delay` in each direction: a round trip
// then costs twice the delay, as over a slow link, without a kernel that
// shapes traffic.
class DelayProxy {
 public:
  DelayProxy(int target_port, std::chrono::microseconds delay)
      : target_(target_port), delay_(delay) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(listener_, 16) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &length) != 0)
      throw std::runtime_error("delay proxy: no listener");
    port_ = ntohs(a.sin_port);
    acceptor_ = std::thread([this] { Accept(); });
  }
  ~DelayProxy() {
    stop_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    acceptor_.join();
    ::close(listener_);
    {
      std::lock_guard lock(mutex_);
      for (int s : sockets_) ::shutdown(s, SHUT_RDWR);
    }
    for (std::thread& t : pipes_) t.join();
    for (int s : sockets_) ::close(s);
  }
  DelayProxy(const DelayProxy&) = delete;
  DelayProxy& operator=(const DelayProxy&) = delete;
  int Port() const { return port_; }

 private:
  using Clock = std::chrono::steady_clock;
  struct Chunk {
    Clock::time_point due;
    std::vector<char> bytes;
  };
  // One direction: a reader stamps each chunk, a writer sends it when due.
  struct Direction {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<Chunk> chunks;
    bool closed = false;
  };

  static int Connect(int port) {
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    if (s >= 0 && ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      ::close(s);
      return -1;
    }
    return s;
  }
  static void NoDelay(int s) {
    const int on = 1;
    ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  }

  void Accept() {
    while (!stop_) {
      const int client = ::accept(listener_, nullptr, nullptr);
      if (client < 0) return;
      const int server = Connect(target_);
      if (server < 0) {
        ::close(client);
        continue;
      }
      NoDelay(client);
      NoDelay(server);
      std::lock_guard lock(mutex_);
      sockets_.push_back(client);
      sockets_.push_back(server);
      for (auto [from, to] : {std::pair{client, server}, {server, client}}) {
        auto direction = std::make_shared<Direction>();
        pipes_.emplace_back([this, from, direction] { Read(from, *direction); });
        pipes_.emplace_back([to, direction] { Write(to, *direction); });
      }
    }
  }
  void Read(int from, Direction& d) {
    std::vector<char> buffer(64 * 1024);
    for (;;) {
      const ssize_t n = ::recv(from, buffer.data(), buffer.size(), 0);
      std::lock_guard lock(d.mutex);
      if (n <= 0) {
        d.closed = true;
        d.ready.notify_one();
        return;
      }
      d.chunks.push_back(
          Chunk{Clock::now() + delay_, std::vector<char>(buffer.begin(), buffer.begin() + n)});
      d.ready.notify_one();
    }
  }
  static void Write(int to, Direction& d) {
    for (;;) {
      Chunk chunk;
      {
        std::unique_lock lock(d.mutex);
        d.ready.wait(lock, [&] { return d.closed || !d.chunks.empty(); });
        if (d.chunks.empty()) {
          ::shutdown(to, SHUT_WR);
          return;
        }
        chunk = std::move(d.chunks.front());
        d.chunks.pop_front();
      }
      std::this_thread::sleep_until(chunk.due);
      size_t sent = 0;
      while (sent < chunk.bytes.size()) {
        const ssize_t n =
            ::send(to, chunk.bytes.data() + sent, chunk.bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return;
        sent += static_cast<size_t>(n);
      }
    }
  }

  int target_;
  std::chrono::microseconds delay_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread acceptor_;
  std::mutex mutex_;
  std::vector<int> sockets_;
  std::vector<std::thread> pipes_;
};

}  // namespace kt7
