// A scripted database server for the tests of remote sessions: a forked
// child that accepts loopback connections and answers each with a script of
// canned frames. It can claim any server version, send callbacks, stall,
// drop the connection or send a broken frame. What the script wants the test
// to know it writes as notes, which the parent reads after the child ends.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "engine/core/data_engine.h"
#include "engine/core/data_session.h"
#include "engine/core/remote_protocol.h"

namespace kt7::test {

// One accepted connection, seen from the scripted server.
class TPeerConnection {
 public:
  TPeerConnection(int handle, int index, int notes) : socket(handle), index(index), notes_(notes) {}

  TDataSocket socket;
  int index;  // 0 for the first connection, 1 after a reconnection ...
  TFrameReader in;
  TFrameWriter out;
  int64_t client_version = kEngineVersionNumber;
  TCipherContext* cipher = nullptr;  // set for an encrypted connection

  // The next request, unpacked: its code, or -1 when the client closed.
  int Next(bool plain = false) {
    const TReceiveResult r =
        ReceiveFrame(socket, Engine(), 5000, Engine().MaxRemoteFrameSize, in, 100, {});
    if (r != rrFrame) return -1;
    if (!in.Unpack(Engine(), plain ? nullptr : cipher, Engine().MaxRemoteFrameSize)) return -1;
    return in.Code();
  }
  // Expects a request with the code (noting any other) and says whether it came.
  bool Expect(uint16_t code, bool plain = false) {
    const int got = Next(plain);
    if (got == code) return true;
    Note("unexpected " + std::to_string(got));
    return false;
  }
  void Reply(uint16_t code, const std::function<void(TFrameWriter&)>& items = {},
             bool plain = false) {
    out.Begin();
    if (items) items(out);
    out.Pack(Engine(), code, 0, client_version, plain ? nullptr : cipher);
    TransmitFrame(socket, out.Frame(), out.FrameLength(), 100, {});
  }
  void Callback(int16_t kind, const std::function<void(TFrameWriter&)>& items = {}) {
    Reply(MOVARI_REMOTECALLBACK, [&](TFrameWriter& w) {
      w.WriteInt16(kind);
      if (items) items(w);
    });
  }
  void SendBytes(const void* data, size_t length) { socket.Send(data, length); }
  // Answers the connect parameters as a server of `version`.
  bool Accept(int64_t version = kEngineVersionNumber, int32_t session_id = 77) {
    if (!Expect(REQUEST_CONNECTPARAMS, true)) return false;
    Reply(
        0,
        [&](TFrameWriter& w) {
          w.WriteInt32(session_id);
          w.WriteInt64(version);
          if (version >= kVersionConnectExtra) w.WriteInt32(3);
          w.WriteText("Server     ");
        },
        true);
    return true;
  }
  // Answers a reconnection: the session identifier is noted.
  bool AcceptReconnect() {
    if (!Expect(REQUEST_RECONNECT, true)) return false;
    in.ReadInt64();
    Note("reconnect " + std::to_string(in.ReadInt32()));
    Reply(0, {}, true);
    return true;
  }
  bool AcceptLogin() {
    if (!Expect(REQUEST_LOGIN)) return false;
    Reply(0);
    return true;
  }
  void Note(const std::string& text) {
    const std::string line = text + "\n";
    if (write(notes_, line.data(), line.size()) < 0) _exit(3);
  }
  // Notes the request just read by name with its items' sizes.
  void NoteRequest(int code) {
    std::string line = std::string(RequestName(static_cast<uint16_t>(code))) + ":";
    while (!in.AtEnd()) line += " " + std::to_string(in.ReadItem().size());
    Note(line);
  }

 private:
  int notes_;
};

class TScriptedPeer {
 public:
  // Runs `script` for each accepted connection until it returns false.
  using TScript = std::function<bool(TPeerConnection&)>;

  explicit TScriptedPeer(const TScript& script) {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        listen(listener_, 4) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        pipe(notes_) != 0) {
      ADD_FAILURE() << "no loopback listener";
      return;
    }
    port_ = ntohs(address.sin_port);
    std::fflush(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
      close(notes_[0]);
      int status = 0;
      try {
        for (int index = 0;; ++index) {
          const int handle = accept(listener_, nullptr, nullptr);
          if (handle < 0) break;
          TPeerConnection connection(handle, index, notes_[1]);
          if (!script(connection)) break;
        }
      } catch (...) {
        status = 2;
      }
      _exit(status);
    }
    close(notes_[1]);
    notes_[1] = -1;
    close(listener_);
    listener_ = -1;
  }
  ~TScriptedPeer() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    for (int fd : {listener_, notes_[0], notes_[1]})
      if (fd >= 0) close(fd);
  }
  TScriptedPeer(const TScriptedPeer&) = delete;
  TScriptedPeer& operator=(const TScriptedPeer&) = delete;

  int Port() const { return port_; }

  // Waits for the script to end (it must end well) and gives its notes.
  std::vector<std::string> Finish() {
    int status = -1;
    EXPECT_EQ(waitpid(pid_, &status, 0), pid_);
    pid_ = -1;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "script failed";
    std::string all;
    char buffer[4096];
    for (;;) {
      const ssize_t n = read(notes_[0], buffer, sizeof buffer);
      if (n <= 0) break;
      all.append(buffer, static_cast<size_t>(n));
    }
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = all.find('\n', start)) != std::string::npos; start = end + 1)
      lines.push_back(all.substr(start, end - start));
    return lines;
  }

 private:
  int listener_ = -1;
  int notes_[2] = {-1, -1};
  int port_ = 0;
  pid_t pid_ = -1;
};

// A remote session aimed at the peer.
// A reply waits up to `timeout_ms`: roomy by default, since a sanitizer
// build on a loaded machine answers slowly; tests of the timeout itself
// give a short one.
inline TDataSession* MakeRemoteSession(const TScriptedPeer& peer, int32_t timeout_ms = 3000) {
  TDataSession* session = CreateSession(Engine());
  session->SetSessionType(stRemote);
  session->RemotePort = peer.Port();
  session->RemoteTimeout = 1;
  session->RemoteTimeoutUnitMs = timeout_ms;
  return session;
}

}  // namespace kt7::test
