// A proxy between a client and a running qthost that drops one
// server-to-client frame, and the connection with it, at a chosen point:
// a reply lost on the network.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace kt7::test {

// Forwards connections to the host; once armed, counts the frames the host
// sends and, at the one it was armed for, drops it and closes both ends.
class CuttingProxy {
 public:
  explicit CuttingProxy(int target_port) : target_port_(target_port) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    ::inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener_, 16);
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    acceptor_ = std::thread([this] { Accept(); });
  }
  ~CuttingProxy() {
    stop_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    acceptor_.join();
    ::close(listener_);
    std::lock_guard guard(lock_);
    for (std::thread& t : pumps_) t.join();
  }

  int Port() const { return port_; }
  // Counting starts over; frame `cut_at` (1-based) is dropped.
  void Arm(int cut_at) {
    frames_ = 0;
    cut_at_ = cut_at;
  }
  int Frames() const { return frames_; }

 private:
  void Accept() {
    for (;;) {
      const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) return;
      if (stop_) {
        ::close(client);
        return;
      }
      const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_port = htons(static_cast<uint16_t>(target_port_));
      ::inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
      if (::connect(server, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(client);
        ::close(server);
        continue;
      }
      std::lock_guard guard(lock_);
      pumps_.emplace_back([this, client, server] { Pump(client, server); });
    }
  }

  static bool SendAll(int fd, const uint8_t* data, size_t length) {
    while (length > 0) {
      const ssize_t sent = ::send(fd, data, length, MSG_NOSIGNAL);
      if (sent <= 0) return false;
      data += sent;
      length -= static_cast<size_t>(sent);
    }
    return true;
  }

  void Pump(int client, int server) {
    std::vector<uint8_t> from_server;
    uint8_t buffer[65536];
    bool open = true;
    while (open && !stop_) {
      pollfd entries[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
      if (::poll(entries, 2, 100) <= 0) continue;
      if (entries[0].revents != 0) {
        const ssize_t got = ::recv(client, buffer, sizeof buffer, 0);
        open = got > 0 && SendAll(server, buffer, static_cast<size_t>(got));
      }
      if (open && entries[1].revents != 0) {
        const ssize_t got = ::recv(server, buffer, sizeof buffer, 0);
        open = got > 0;
        if (open) from_server.insert(from_server.end(), buffer, buffer + got);
        // Whole frames only: each is counted, and the one armed for dropped.
        while (open && from_server.size() >= 20) {
          uint32_t total = 0;
          std::memcpy(&total, from_server.data() + 16, 4);
          if (from_server.size() < total) break;
          if (++frames_ == cut_at_) {
            open = false;
            break;
          }
          open = SendAll(client, from_server.data(), total);
          from_server.erase(from_server.begin(), from_server.begin() + total);
        }
      }
    }
    ::shutdown(client, SHUT_RDWR);
    ::shutdown(server, SHUT_RDWR);
    ::close(client);
    ::close(server);
  }

  int target_port_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> frames_{0};
  std::atomic<int> cut_at_{INT_MAX};
  std::thread acceptor_;
  std::mutex lock_;
  std::vector<std::thread> pumps_;
};

}  // namespace kt7::test
