// Runs qthost as its own process in a scratch folder, and talks to it as a
// client would: through raw frames built with the protocol's own codec.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "engine/core/data_engine.h"
#include "engine/core/remote_protocol.h"
#include "engine/server/server_config.h"
#include "engine/support/md5.h"

namespace kt7::test {

namespace fs = std::filesystem;

inline std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// A scratch folder named after the running test.
inline fs::path ScratchFolder(const std::string& tag) {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  fs::path folder = fs::temp_directory_path() /
                    ("kt7_" + tag + "_" + std::to_string(::getpid()) + "_" + info->name());
  fs::remove_all(folder);
  fs::create_directories(folder);
  return folder;
}

// Writes the folder's "qthost.scf" under the engine's default configuration
// password: the defaults, a short connection time-out, and what `change` adds.
inline void WriteServerConfig(const fs::path& folder,
                              const std::function<void(TConfiguration&)>& change = {},
                              uint16_t timeout_seconds = 2) {
  TDataEngine engine;
  TConfiguration config(engine);
  config.SetFileName((folder / "qthost.scf").string());
  config.SetPassword(engine.DefaultEncryptionPassword);
  config.LoadFromFile();
  TConfigSettings settings = config.GetSettings();
  settings.ConnectionTimeout = timeout_seconds;
  config.SetSettings(settings);
  if (change) change(config);
}

class QtHost {
 public:
  ~QtHost() {
    Kill();
    if (out_ >= 0) ::close(out_);
  }

  // Starts in the folder; true once it prints its ready line, false when it
  // exits first (ExitCode then holds its status).
  bool Start(const fs::path& folder, const std::string& ini = {},
             std::vector<std::string> args = {"--main-port", "0", "--admin-port", "0"}) {
    // One host per object: a second start ends the first.
    Kill();
    if (out_ >= 0) ::close(out_);
    out_ = -1;
    folder_ = folder;
    if (!ini.empty()) std::ofstream(folder / "qthost.ini") << ini;
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) return false;
    const pid_t parent = ::getpid();
    pid_ = ::fork();
    if (pid_ == 0) {
      // The host dies with the process that started it, even one that
      // crashes or leaves through _exit (a forked test child).
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (::getppid() != parent) ::_exit(125);
      ::close(pipe_fds[0]);
      ::dup2(pipe_fds[1], 1);
      const int err = ::open((folder / "stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(err, 2);
      if (::chdir(folder.c_str()) != 0) ::_exit(126);
      std::vector<char*> argv{const_cast<char*>("qthost")};
      for (std::string& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(KT7_QTHOST_PATH, argv.data());
      ::_exit(127);
    }
    ::close(pipe_fds[1]);
    out_ = pipe_fds[0];
    std::string line;
    char c = 0;
    pollfd entry{out_, POLLIN, 0};
    while (::poll(&entry, 1, 15000) == 1 && ::read(out_, &c, 1) == 1) {
      if (c == '\n') break;
      line += c;
    }
    if (std::sscanf(line.c_str(), "qthost ready: main port %d, admin port %d", &main_port_,
                    &admin_port_) == 2)
      return true;
    ExitCode = Wait();
    return false;
  }

  // SIGTERM, then the exit status.
  int Stop() {
    ::kill(pid_, SIGTERM);
    return Wait();
  }
  int Wait() {
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  bool Alive() const { return pid_ > 0 && ::kill(pid_, 0) == 0; }
  // Ends the host at once, when this process started one.
  void Kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  const fs::path& Folder() const { return folder_; }
  std::string Stderr() const { return ReadText(folder_ / "stderr.txt"); }
  int MainPort() const { return main_port_; }
  int AdminPort() const { return admin_port_; }
  pid_t Pid() const { return pid_; }
  int ExitCode = -1;

 private:
  fs::path folder_;
  pid_t pid_ = -1;
  int out_ = -1;
  int main_port_ = 0;
  int admin_port_ = 0;
};

// A login checks a password hash, which an instrumented build (ASan, TSan)
// runs several times slower, the more so with every core busy: the wait for
// its reply grows with it.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr int kLoginWaitMs = 12000;
#else
inline constexpr int kLoginWaitMs = 3000;
#endif

// One TCP connection speaking raw frames.
class RawClient {
 public:
  RawClient() : engine_(Engine()) {
    const TMD5Digest key = MD5DigestOfString(engine_.DefaultEncryptionPassword);
    cipher_ = engine_.CryptoInit(key.data(), key.size());
  }
  ~RawClient() { Close(); }

  // Takes over a connected socket (one end of a socket pair).
  void Adopt(int handle) { fd_ = handle; }
  bool Connect(int port, const char* source = "127.0.0.1") {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, source, &local.sin_addr);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) return false;
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET, "127.0.0.1", &remote.sin_addr);
    return ::connect(fd_, reinterpret_cast<sockaddr*>(&remote), sizeof remote) == 0;
  }
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  bool SendBytes(const void* data, size_t length) {
    return ::send(fd_, data, length, MSG_NOSIGNAL) == static_cast<ssize_t>(length);
  }
  // A request: its items, packed at the level, enciphered once the first
  // exchange is over when the connection is encrypted.
  bool Send(uint16_t code, const std::function<void(TFrameWriter&)>& items = {},
            uint8_t level = 0) {
    writer_.Begin();
    if (items) items(writer_);
    writer_.Pack(engine_, code, level, kEngineVersionNumber,
                 encrypted_ && !first_ ? &cipher_ : nullptr);
    return SendBytes(writer_.Frame(), writer_.FrameLength());
  }

  // 1: a reply in Reply(); 0: nothing within the time; -1: closed.
  int Receive(int timeout_ms = 3000) {
    std::vector<uint8_t> head(20);
    const int got = ReadExactly(head.data(), 20, timeout_ms);
    if (got != 1) return got;
    uint32_t total = 0;
    std::memcpy(&total, head.data() + 16, 4);
    if (total < kFrameHeaderSize || total > (64u << 20)) return -1;
    raw_.assign(head.begin(), head.end());
    raw_.resize(total);
    if (ReadExactly(raw_.data() + 20, total - 20, timeout_ms) != 1) return -1;
    const bool deciphered = encrypted_ && !first_;
    first_ = false;
    if (!reply_.Load(engine_, raw_.data(), total, deciphered ? &cipher_ : nullptr, 64u << 20))
      return -1;
    return 1;
  }
  // Whether the server closes the connection within the time, sending nothing.
  bool ClosedSilently(int timeout_ms = 3000) {
    uint8_t byte = 0;
    pollfd entry{fd_, POLLIN, 0};
    if (::poll(&entry, 1, timeout_ms) != 1) return false;
    return ::recv(fd_, &byte, 1, 0) <= 0;
  }

  // CONNECTPARAMS; the reply code, or -1 when nothing came back.
  int ConnectParams(int64_t version = kEngineVersionNumber, bool encrypted = false,
                    const std::string& computer = "TESTHOST42", int32_t process = 42) {
    encrypted_ = encrypted;
    if (!Send(REQUEST_CONNECTPARAMS, [&](TFrameWriter& w) {
          w.WriteInt64(version);
          w.WriteBool(encrypted);
          w.WriteText(computer);
          w.WriteInt32(process);
        }))
      return -1;
    if (Receive() != 1) return -1;
    if (Reply().Code() == 0) {
      session_id_ = Reply().ReadInt32();
      Reply().Rewind();
    }
    return Reply().Code();
  }
  int Reconnect(int32_t id, const std::string& computer = "TESTHOST42", int32_t process = 42,
                bool encrypted = false) {
    encrypted_ = encrypted;
    if (!Send(REQUEST_RECONNECT, [&](TFrameWriter& w) {
          w.WriteInt64(kEngineVersionNumber);
          w.WriteInt32(id);
          w.WriteBool(encrypted);
          w.WriteText(computer);
          w.WriteInt32(process);
        }))
      return -1;
    return Receive() == 1 ? Reply().Code() : -1;
  }
  int Login(const std::string& user, const std::string& password, int timeout_ms = kLoginWaitMs) {
    std::vector<uint8_t> block(2 + user.size() + password.size());
    block[0] = static_cast<uint8_t>(user.size());
    std::memcpy(block.data() + 1, user.data(), user.size());
    block[1 + user.size()] = static_cast<uint8_t>(password.size());
    std::memcpy(block.data() + 2 + user.size(), password.data(), password.size());
    block.resize((block.size() + 7) / 8 * 8);
    engine_.EncryptBuffer(cipher_, block.data(), block.size());
    if (!Send(REQUEST_LOGIN, [&](TFrameWriter& w) {
          w.WriteInt32(static_cast<int32_t>(block.size()));
          w.WriteParam(block.data(), block.size());
        }))
      return -1;
    return Receive(timeout_ms) == 1 ? Reply().Code() : -1;
  }
  // A request without items; the reply code, or -1.
  int Request(uint16_t code) {
    if (!Send(code)) return -1;
    return Receive() == 1 ? Reply().Code() : -1;
  }

  TFrameReader& Reply() { return reply_; }
  const std::vector<uint8_t>& RawReply() const { return raw_; }
  int32_t SessionID() const { return session_id_; }
  int Handle() const { return fd_; }
  TDataEngine& EngineRef() { return engine_; }

 private:
  int ReadExactly(uint8_t* into, size_t length, int timeout_ms) {
    size_t done = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (done < length) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                            deadline - std::chrono::steady_clock::now())
                            .count();
      pollfd entry{fd_, POLLIN, 0};
      if (left <= 0 || ::poll(&entry, 1, static_cast<int>(left)) != 1) return done == 0 ? 0 : -1;
      const ssize_t n = ::recv(fd_, into + done, length - done, 0);
      if (n <= 0) return -1;
      done += static_cast<size_t>(n);
    }
    return 1;
  }

  TDataEngine& engine_;
  TCipherContext cipher_;
  TFrameWriter writer_;
  TFrameReader reply_;
  std::vector<uint8_t> raw_;
  int fd_ = -1;
  bool encrypted_ = false;
  bool first_ = true;
  int32_t session_id_ = 0;
};

}  // namespace kt7::test
