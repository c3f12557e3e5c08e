// qthost as its own process: the client's normal road through the remote
// session, and refusals, damaged frames and slow clients through raw frames.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <random>
#include <thread>

#include "engine/core/data_session.h"
#include "qthost_harness.h"

namespace kt7 {
namespace {

using namespace kt7::test;
using std::chrono::milliseconds;
using std::chrono::steady_clock;

constexpr int kInvalidRequest = 11308;

class QtHostTest : public ::testing::Test {
 protected:
  void StartHost(const std::function<void(TConfiguration&)>& change = {},
                 const std::string& ini = {}) {
    folder_ = ScratchFolder("qthost");
    WriteServerConfig(folder_, [&](TConfiguration& config) {
      config.AddUser("Bob", "bobpw", 1, false, "");
      if (change) change(config);
    });
    ASSERT_TRUE(host_.Start(folder_, ini)) << host_.Stderr();
  }
  void TearDown() override {
    if (host_.Alive()) {
      EXPECT_EQ(host_.Stop(), 0) << host_.Stderr();
    }
    fs::remove_all(folder_);
  }
  std::string AdminPassword() const { return Engine().DefaultRemotePassword; }

  fs::path folder_;
  QtHost host_;
};

TEST_F(QtHostTest, RemoteSessionConnectsLogsInAndOut) {
  StartHost();
  TDataSession* session = CreateSession(Engine());
  session->SetSessionType(stRemote);
  session->RemoteAddress = "127.0.0.1";
  session->RemotePort = host_.MainPort();
  session->RemoteUser = "Admin";
  session->RemotePassword = AdminPassword();
  session->Connect();
  EXPECT_NE(session->RemoteSessionID(), 0);
  EXPECT_EQ(session->ServerVersion(), 42600);
  EXPECT_EQ(session->ServerExtra(), 3);
  session->Login();
  EXPECT_TRUE(session->LoggedIn());
  session->SendSessionParams();
  session->Logout();
  EXPECT_FALSE(session->Connected());
  Engine().FreeSession(session);
  EXPECT_EQ(host_.Stop(), 0);  // every entry written
  const std::string log = host_.Stderr();
  for (const char* entry : {"Starting server on all addresses and port 0", "Connection accepted",
                            "Login", "Logout", "Connection closed"})
    EXPECT_NE(log.find(entry), std::string::npos) << entry;
  EXPECT_EQ(log.find(AdminPassword()), std::string::npos);
}

// A test that starts a host in a forked child, or dies, leaves no host
// behind: the host goes with the process that started it.
TEST_F(QtHostTest, AHostEndsWithTheProcessThatStartedIt) {
  folder_ = ScratchFolder("qthost");
  WriteServerConfig(folder_, {});
  int up[2];
  ASSERT_EQ(::pipe(up), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    QtHost host;
    pid_t started = host.Start(folder_) ? host.Pid() : 0;
    if (::write(up[1], &started, sizeof started) != sizeof started) ::_exit(2);
    ::_exit(0);  // no destructor stops the host
  }
  ::close(up[1]);
  pid_t started = 0;
  ASSERT_EQ(::read(up[0], &started, sizeof started), static_cast<ssize_t>(sizeof started));
  ::close(up[0]);
  ::waitpid(child, nullptr, 0);
  ASSERT_GT(started, 0);
  // Gone, or a zombie waiting for its new parent to reap it.
  auto running = [started] {
    std::ifstream stat("/proc/" + std::to_string(started) + "/stat");
    std::string pid, name, state;
    return static_cast<bool>(stat >> pid >> name >> state) && state != "Z";
  };
  const auto deadline = steady_clock::now() + std::chrono::seconds(5);
  while (running() && steady_clock::now() < deadline) std::this_thread::sleep_for(milliseconds(20));
  EXPECT_FALSE(running());
}

TEST_F(QtHostTest, HandshakeChecksTheClientVersion) {
  StartHost();
  const struct {
    int64_t version;
    int code;
    int items;  // after the session identifier and server version
  } cases[] = {{39999, 11286, 0}, {50000, 11286, 0}, {40000, 0, 1},
               {42200, 0, 1},     {42300, 0, 2},     {49999, 0, 2}};
  for (const auto& c : cases) {
    RawClient client;
    ASSERT_TRUE(client.Connect(host_.MainPort()));
    ASSERT_EQ(client.ConnectParams(c.version), c.code) << c.version;
    if (c.code != 0) {
      EXPECT_TRUE(client.Reply().AtEnd());
      EXPECT_TRUE(client.ClosedSilently()) << c.version;
      continue;
    }
    EXPECT_NE(client.Reply().ReadInt32(), 0);
    EXPECT_EQ(client.Reply().ReadInt64(), 42600);
    if (c.items == 2) {
      EXPECT_EQ(client.Reply().ReadInt32(), 3);
    }
    EXPECT_EQ(client.Reply().ReadText(), "MOVARIVCLCS");
    EXPECT_TRUE(client.Reply().AtEnd()) << c.version;
  }
  EXPECT_NE(host_.Stderr().find("Connection rejected, incorrect client version"),
            std::string::npos);
}

TEST_F(QtHostTest, LoginRefusalsKeepTheConnection) {
  StartHost();
  RawClient first;
  ASSERT_TRUE(first.Connect(host_.MainPort()));
  ASSERT_EQ(first.ConnectParams(), 0);
  EXPECT_EQ(first.Login("Bob", "wrong"), 11287);
  EXPECT_EQ(first.Login("bob", "bobpw"), 0);

  RawClient second;
  ASSERT_TRUE(second.Connect(host_.MainPort()));
  ASSERT_EQ(second.ConnectParams(40900, false, "OTHER", 7), 0);
  EXPECT_EQ(second.Login("Bob", "bobpw"), 11282);
  // Logging in again as the same user keeps its one slot.
  EXPECT_EQ(first.Login("Bob", "bobpw"), 0);
  ASSERT_TRUE(first.Send(REQUEST_LOGOUT));
  EXPECT_TRUE(first.ClosedSilently());
  EXPECT_EQ(second.Login("Bob", "bobpw"), 0);
  // A second user replaces the first and gives its slot back.
  EXPECT_EQ(second.Login("Admin", AdminPassword()), 0);
  RawClient third;
  ASSERT_TRUE(third.Connect(host_.MainPort()));
  ASSERT_EQ(third.ConnectParams(), 0);
  EXPECT_EQ(third.Login("Bob", "bobpw"), 0);
  const std::string log = host_.Stderr();
  EXPECT_NE(log.find("warning 12 [Bob@127.0.0.1] Invalid login"), std::string::npos) << log;
  EXPECT_NE(log.find("Connection rejected, max user connections reached"), std::string::npos);
}

TEST_F(QtHostTest, ReconnectTakesOverTheSession) {
  StartHost();
  RawClient old_connection;
  ASSERT_TRUE(old_connection.Connect(host_.MainPort()));
  ASSERT_EQ(old_connection.ConnectParams(), 0);
  ASSERT_EQ(old_connection.Login("Bob", "bobpw"), 0);
  const int32_t id = old_connection.SessionID();

  RawClient stranger;
  ASSERT_TRUE(stranger.Connect(host_.MainPort()));
  EXPECT_EQ(stranger.Reconnect(id, "TESTHOST42", 43), 11280);
  EXPECT_TRUE(stranger.ClosedSilently());

  // The old connection is still attached: it is closed and the session
  // taken over after a wait.
  RawClient fresh;
  ASSERT_TRUE(fresh.Connect(host_.MainPort()));
  const auto start = steady_clock::now();
  EXPECT_EQ(fresh.Reconnect(id, "testhost42", 42), 0);
  EXPECT_GE(steady_clock::now() - start, milliseconds(200));
  EXPECT_TRUE(old_connection.ClosedSilently());
  EXPECT_EQ(fresh.Request(REQUEST_SESSIONPARAMS), 15002);  // logged in; its items are missing
  // Bob's one slot went with the old connection and came back with this one.
  RawClient other;
  ASSERT_TRUE(other.Connect(host_.MainPort()));
  ASSERT_EQ(other.ConnectParams(42600, false, "X", 1), 0);
  EXPECT_EQ(other.Login("Bob", "bobpw"), 11282);
  // A dropped logged-in session stays for a later reconnection.
  fresh.Close();
  std::this_thread::sleep_for(milliseconds(300));
  RawClient again;
  ASSERT_TRUE(again.Connect(host_.MainPort()));
  EXPECT_EQ(again.Reconnect(id), 0);
  EXPECT_NE(host_.Stderr().find("Re-connection accepted"), std::string::npos);
}

TEST_F(QtHostTest, EncryptedConnectionEnciphersAfterTheFirstExchange) {
  StartHost();
  RawClient client;
  ASSERT_TRUE(client.Connect(host_.MainPort()));
  ASSERT_EQ(client.ConnectParams(42600, true), 0);
  EXPECT_EQ(client.Login("Admin", AdminPassword()), 0);
  // Enciphered from byte 20: the compression byte and code are not plain.
  const std::vector<uint8_t>& raw = client.RawReply();
  TFrameReader plain;
  const bool loaded = plain.Load(Engine(), raw.data(), raw.size(), nullptr, 1 << 20);
  EXPECT_TRUE(!loaded || plain.Code() != 0 || plain.CompressionByte() != 0);
}

TEST_F(QtHostTest, RefusedConnectionsClose) {
  folder_ = ScratchFolder("qthost");
  WriteServerConfig(folder_, [](TConfiguration& config) {
    TConfigSettings settings = config.GetSettings();
    settings.DenyLogins = true;
    settings.MaxConnections = 2;
    settings.BlockedAddresses = {"127.0.0.2"};
    config.SetSettings(settings);
  });
  ASSERT_TRUE(host_.Start(folder_, "[Server]\nServerEncryptedOnly=1\n")) << host_.Stderr();
  const struct {
    const char* source;
    bool encrypted;
    int code;
  } cases[] = {{"127.0.0.1", false, 11277}, {"127.0.0.2", true, 11283}};
  for (const auto& c : cases) {
    RawClient client;
    ASSERT_TRUE(client.Connect(host_.MainPort(), c.source));
    EXPECT_EQ(client.ConnectParams(42600, c.encrypted), c.code);
    EXPECT_TRUE(client.ClosedSilently());
  }
  RawClient one, two, three;
  ASSERT_TRUE(one.Connect(host_.MainPort()));
  ASSERT_EQ(one.ConnectParams(42600, true), 0);
  EXPECT_EQ(one.Login("Admin", AdminPassword()), 11281);
  ASSERT_TRUE(two.Connect(host_.MainPort()));
  ASSERT_EQ(two.ConnectParams(42600, true), 0);
  ASSERT_TRUE(three.Connect(host_.MainPort()));
  EXPECT_EQ(three.ConnectParams(42600, true), 11282);
  EXPECT_TRUE(three.ClosedSilently());
  const std::string log = host_.Stderr();
  for (const char* entry :
       {"warning 11 [@127.0.0.1] Connection rejected, encrypted connection required",
        "warning 10 [@127.0.0.2] Connection rejected, address is blocked",
        "13 [Admin@127.0.0.1] Login denied", "Connection rejected, max connections reached"})
    EXPECT_NE(log.find(entry), std::string::npos) << entry << "\n" << log;
}

// Sockets that connect and say nothing: those from one host beyond its
// share are closed at once, the rest after the pre-login time, and a
// desktop logs in meanwhile.
TEST_F(QtHostTest, IdleSocketsNeitherStayNorLockOutALogin) {
  StartHost({}, "[Limits]\nPreLoginTime=2\nPreLoginPerAddress=10\n");
  std::vector<std::unique_ptr<RawClient>> idle;
  for (int i = 0; i < 200; ++i) {
    idle.push_back(std::make_unique<RawClient>());
    ASSERT_TRUE(idle.back()->Connect(host_.MainPort(), "127.0.0.2")) << i;
  }
  RawClient waiting;  // from the desktop's own address
  ASSERT_TRUE(waiting.Connect(host_.MainPort()));
  const auto start = steady_clock::now();
  TDataSession* session = CreateSession(Engine());
  session->SetSessionType(stRemote);
  session->RemoteAddress = "127.0.0.1";
  session->RemotePort = host_.MainPort();
  session->RemoteUser = "Bob";
  session->RemotePassword = "bobpw";
  EXPECT_NO_THROW({
    session->Connect();
    session->Login();
  });
  EXPECT_TRUE(session->LoggedIn());
  EXPECT_LT(steady_clock::now() - start, milliseconds(1500));
  // Logged in, the session outlives the pre-login time; the idle socket
  // of the same address does not.
  EXPECT_TRUE(waiting.ClosedSilently(4000));
  EXPECT_NO_THROW(session->SendSessionParams());
  session->Logout();
  Engine().FreeSession(session);
  // Each is closed by now or soon: a loaded machine may wake a connection's
  // thread late, so they share one generous deadline rather than 100 ms each.
  const auto deadline = steady_clock::now() + std::chrono::seconds(10);
  int closed = 0;
  for (auto& client : idle) {
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - steady_clock::now());
    closed += client->ClosedSilently(static_cast<int>(std::max<int64_t>(left.count(), 1))) ? 1 : 0;
  }
  EXPECT_EQ(closed, 200);
}

// Each connection the pre-login rule refuses is in the log with the rule and
// the address, a burst summed up in an entry or two rather than one apiece.
TEST_F(QtHostTest, RefusalsBeforeLoginAreLogged) {
  StartHost(
      [](TConfiguration& config) {
        TConfigSettings settings = config.GetSettings();
        settings.MaxConnections = 4;
        config.SetSettings(settings);
      },
      "[Limits]\nPreLoginTime=10\nPreLoginPerAddress=2\n");
  std::vector<std::unique_ptr<RawClient>> idle;
  for (int i = 0; i < 40; ++i) {
    idle.push_back(std::make_unique<RawClient>());
    ASSERT_TRUE(idle.back()->Connect(host_.MainPort(), "127.0.0.2")) << i;
  }
  // Refused ones are closed at once; the others stay open for the host's
  // 2 s connection time-out.
  std::this_thread::sleep_for(milliseconds(500));
  int refused = 0;
  for (auto& client : idle) refused += client->ClosedSilently(1) ? 1 : 0;
  ASSERT_GT(refused, 20);
  ASSERT_EQ(host_.Stop(), 0);
  const std::string log = host_.Stderr();
  const std::string rule =
      "warning 10 [@127.0.0.2] Connection refused, too many connections from the address not "
      "logged in";
  int entries = 0;
  int told = 0;
  for (size_t at = log.find(rule); at != std::string::npos; at = log.find(rule, at + 1)) {
    ++entries;
    const size_t end = log.find('\n', at);
    const std::string line = log.substr(at + rule.size(), end - at - rule.size());
    told += 1 + (line.empty() ? 0 : std::atoi(line.c_str() + 2));
  }
  EXPECT_EQ(told, refused) << log;
  EXPECT_GE(entries, 1);
  EXPECT_LE(entries, 4) << log;
}

// A frame by hand: digest, total, compression byte, code, payload length.
std::vector<uint8_t> HandFrame(uint32_t total, uint8_t compression, uint16_t code,
                               uint32_t payload_length, std::vector<uint8_t> payload,
                               size_t send_length) {
  std::vector<uint8_t> frame(kFrameHeaderSize);
  std::memcpy(frame.data(), Engine().EngineSignatureDigest().data(), 16);
  std::memcpy(frame.data() + 16, &total, 4);
  frame[20] = compression;
  std::memcpy(frame.data() + 21, &code, 2);
  std::memcpy(frame.data() + 23, &payload_length, 4);
  frame.insert(frame.end(), payload.begin(), payload.end());
  frame.resize(send_length);
  return frame;
}

std::vector<uint8_t> Item(std::vector<uint8_t> bytes, int32_t claimed = -1) {
  const int32_t length = claimed >= 0 ? claimed : static_cast<int32_t>(bytes.size());
  std::vector<uint8_t> item(4);
  std::memcpy(item.data(), &length, 4);
  item.insert(item.end(), bytes.begin(), bytes.end());
  return item;
}

TEST_F(QtHostTest, DamagedFramesAreRefused) {
  StartHost();
  std::vector<uint8_t> foreign = HandFrame(32, 0, REQUEST_PING, 0, {}, 32);
  foreign[0] ^= 1;
  const auto connect_items = [](std::vector<uint8_t> computer) {
    std::vector<uint8_t> payload;
    for (auto item : {Item({0xB0, 0xA6, 0, 0, 0, 0, 0, 0}), Item({0}), Item(std::move(computer)),
                      Item({1, 0, 0, 0})})
      payload.insert(payload.end(), item.begin(), item.end());
    return payload;
  };
  const std::vector<uint8_t> long_text = connect_items(std::vector<uint8_t>(300, 'x'));
  const std::vector<uint8_t> past_end = Item({1, 2, 3, 4}, 100);
  const struct {
    const char* what;
    std::vector<uint8_t> bytes;
    int reply;  // -1: closed without a reply
  } cases[] = {
      {"foreign digest", foreign, -1},
      {"total below 27", HandFrame(26, 0, 0, 0, {}, 26), -1},
      {"total above the cap", HandFrame(65536 + 8, 0, 0, 0, {}, 40), -1},
      {"total 0x7FFFFFFF", HandFrame(0x7FFFFFFF, 0, 0, 0, {}, 40), -1},
      {"payload beyond the total", HandFrame(32, 0, 0, 100, {0, 0, 0, 0, 0}, 32), -1},
      {"under 16 bytes", std::vector<uint8_t>(10, 0), -1},
      {"bad zlib", HandFrame(40, 1, 0, 13, std::vector<uint8_t>(13, 0xEE), 40), 15002},
      {"item past the end", HandFrame(40, 0, 0, 8, past_end, 40), 15002},
      {"300-byte text",
       HandFrame(static_cast<uint32_t>((27 + long_text.size() + 7) / 8 * 8), 0, 0,
                 static_cast<uint32_t>(long_text.size()), long_text,
                 (27 + long_text.size() + 7) / 8 * 8),
       kInvalidRequest},
      {"login before connect", HandFrame(32, 0, REQUEST_LOGIN, 0, {}, 32), kInvalidRequest},
      {"unknown code", HandFrame(32, 0, 9999, 0, {}, 32), kInvalidRequest},
  };
  for (const auto& c : cases) {
    RawClient client;
    ASSERT_TRUE(client.Connect(host_.MainPort())) << c.what;
    ASSERT_TRUE(client.SendBytes(c.bytes.data(), c.bytes.size())) << c.what;
    if (c.what == std::string("under 16 bytes")) {
      client.Close();
      continue;
    }
    if (c.reply < 0) {
      EXPECT_TRUE(client.ClosedSilently()) << c.what;
      continue;
    }
    ASSERT_EQ(client.Receive(), 1) << c.what;
    EXPECT_EQ(client.Reply().Code(), c.reply) << c.what;
    for (int i = 0; i < 8; ++i) EXPECT_EQ(client.Reply().ReadText(), "") << c.what;
  }
  // Before login, and after it with a code no handler serves.
  RawClient client;
  ASSERT_TRUE(client.Connect(host_.MainPort()));
  ASSERT_TRUE(client.Send(REQUEST_PING));
  EXPECT_EQ(client.Receive(300), 0);  // PING gets no reply at all
  ASSERT_EQ(client.ConnectParams(), 0);
  EXPECT_EQ(client.Request(REQUEST_SESSIONPARAMS), kInvalidRequest);
  ASSERT_EQ(client.Login("Admin", AdminPassword()), 0);
  // A served request without its items: an item past the end.
  EXPECT_EQ(client.Request(REQUEST_OPENDATADIR), 15002);
  EXPECT_EQ(client.Request(9999), kInvalidRequest);
  // A wider number than its field: refused, nothing read past it.
  ASSERT_TRUE(client.Send(REQUEST_SESSIONPARAMS, [](TFrameWriter& w) { w.WriteInt64(1); }));
  ASSERT_EQ(client.Receive(), 1);
  EXPECT_EQ(client.Reply().Code(), kInvalidRequest);
  // Narrower items are read by their length.
  ASSERT_TRUE(client.Send(REQUEST_SESSIONPARAMS, [](TFrameWriter& w) {
    for (int i = 0; i < 6; ++i) w.WriteByte(1);
  }));
  ASSERT_EQ(client.Receive(), 1);
  EXPECT_EQ(client.Reply().Code(), 0);
  EXPECT_TRUE(host_.Alive());
}

TEST_F(QtHostTest, HalfAFrameThenSilenceIsDropped) {
  StartHost();
  RawClient client;
  ASSERT_TRUE(client.Connect(host_.MainPort()));
  const std::vector<uint8_t> half = HandFrame(64, 0, 0, 37, std::vector<uint8_t>(10, 0), 30);
  ASSERT_TRUE(client.SendBytes(half.data(), half.size()));
  const auto start = steady_clock::now();
  EXPECT_TRUE(client.ClosedSilently(5000));
  EXPECT_LT(steady_clock::now() - start, milliseconds(4000));
}

TEST_F(QtHostTest, SlowClientsAreDroppedWhileOthersAreServed) {
  StartHost();
  RawClient trickler, deaf;
  ASSERT_TRUE(trickler.Connect(host_.MainPort()));
  ASSERT_TRUE(deaf.Connect(host_.MainPort()));
  ASSERT_EQ(deaf.ConnectParams(), 0);
  ASSERT_TRUE(deaf.Send(REQUEST_LOGIN));  // and never reads again
  const auto start = steady_clock::now();
  // Without a deadline for the whole frame, 64 bytes at one per 250 ms would
  // hold the connection for 16 s.
  std::atomic<int64_t> trickler_dropped_ms{-1};
  std::thread trickle([&] {
    const std::vector<uint8_t> frame = HandFrame(64, 0, 0, 37, std::vector<uint8_t>(37, 0), 64);
    for (uint8_t byte : frame) {
      if (!trickler.SendBytes(&byte, 1) || trickler.ClosedSilently(250)) {
        trickler_dropped_ms =
            std::chrono::duration_cast<milliseconds>(steady_clock::now() - start).count();
        return;
      }
    }
  });
  std::vector<std::thread> others;
  std::atomic<int> served{0};
  // Where each client that was not served stopped, and when.
  std::vector<std::string> stopped(20);
  for (int i = 0; i < 20; ++i)
    others.emplace_back([&, i] {
      RawClient client;
      const auto begun = steady_clock::now();
      const char* step = "connect";
      bool ok = client.Connect(host_.MainPort());
      if (ok) step = "handshake";
      ok = ok && client.ConnectParams(42600, false, "C" + std::to_string(i), i) == 0;
      if (ok) step = "login";
      ok = ok && client.Login("Admin", AdminPassword()) == 0;
      if (ok) step = "logout";
      ok = ok && client.Send(REQUEST_LOGOUT) && client.ClosedSilently();
      if (ok)
        ++served;
      else
        stopped[i] =
            "client " + std::to_string(i) + ": " + step + " failed after " +
            std::to_string(
                std::chrono::duration_cast<milliseconds>(steady_clock::now() - begun).count()) +
            " ms\n";
    });
  for (std::thread& t : others) t.join();
  std::string report;
  for (const std::string& line : stopped) report += line;
  EXPECT_EQ(served, 20) << report << host_.Stderr();
  // The deaf client's one reply waits unread; then the time-out drops it.
  EXPECT_EQ(deaf.Receive(), 1);
  EXPECT_TRUE(deaf.ClosedSilently(4000));
  trickle.join();
  // The trickler could not hold its connection past the time-out (2 s).
  EXPECT_GE(trickler_dropped_ms, 1500);
  EXPECT_LT(trickler_dropped_ms, 4000);
}

TEST_F(QtHostTest, ClientThatNeverReadsIsDropped) {
  StartHost();
  RawClient flooder;
  ASSERT_TRUE(flooder.Connect(host_.MainPort()));
  const int small = 4096;
  ::setsockopt(flooder.Handle(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  ASSERT_EQ(flooder.ConnectParams(), 0);
  // Requests whose error replies pile up unread until the server's sends block.
  TFrameWriter writer;
  writer.Begin();
  writer.Pack(Engine(), 9999, 0, 42600, nullptr);
  const auto start = steady_clock::now();
  bool dropped = false;
  while (steady_clock::now() - start < milliseconds(8000)) {
    const ssize_t n =
        ::send(flooder.Handle(), writer.Frame(), writer.FrameLength(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
      dropped = true;
      break;
    }
    if (n < 0) std::this_thread::sleep_for(milliseconds(50));
  }
  EXPECT_TRUE(dropped) << host_.Stderr();
  EXPECT_LT(steady_clock::now() - start, milliseconds(6000));
  RawClient other;
  ASSERT_TRUE(other.Connect(host_.MainPort()));
  EXPECT_EQ(other.ConnectParams(), 0);
}

TEST_F(QtHostTest, FuzzedFramesLeaveTheServerServing) {
  StartHost();
  std::mt19937 random(20261213);
  RawClient model;
  std::vector<uint8_t> valid;
  {
    TFrameWriter writer;
    writer.Begin();
    writer.WriteInt64(42600);
    writer.WriteBool(false);
    writer.WriteText("FUZZ");
    writer.WriteInt32(1);
    writer.Pack(Engine(), REQUEST_CONNECTPARAMS, 0, 42600, nullptr);
    valid.assign(writer.Frame(), writer.Frame() + writer.FrameLength());
  }
  for (int round = 0; round < 150; ++round) {
    std::vector<uint8_t> bytes = valid;
    if (round % 5 == 0) {
      bytes.resize(random() % 96);
      for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
    } else {
      for (int flips = 1 + random() % 4; flips > 0; --flips)
        bytes[16 + random() % (bytes.size() - 16)] = static_cast<uint8_t>(random());
      if (random() % 3 == 0) bytes.resize(random() % bytes.size());
    }
    RawClient client;
    ASSERT_TRUE(client.Connect(host_.MainPort()));
    client.SendBytes(bytes.data(), bytes.size());
    client.Receive(20);
  }
  ASSERT_TRUE(host_.Alive());
  RawClient fresh;
  ASSERT_TRUE(fresh.Connect(host_.MainPort()));
  ASSERT_EQ(fresh.ConnectParams(), 0);
  EXPECT_EQ(fresh.Login("Admin", AdminPassword()), 0);
}

// The host's resident memory in kilobytes (0 when it cannot be read).
int64_t ResidentKb(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::atoll(line.c_str() + 6);
  return 0;
}

// Login-phase frames, damaged at random, from many connections at once: the
// memory they take is bounded. The first run fills what the host keeps on
// purpose (its last 10,000 log records) and the allocator's per-thread
// arenas; a second run as large leaves the host within 20% of where the
// first left it, once the connections are gone.
TEST_F(QtHostTest, MemoryTakenByFuzzedLoginFramesIsGivenBack) {
  StartHost();
  const auto fuzz = [&](uint32_t seed, int rounds) {
    std::mt19937 random(seed);
    for (int round = 0; round < rounds; ++round) {
      RawClient client;
      if (!client.Connect(host_.MainPort())) return;
      if (round % 2 == 0 && client.ConnectParams() != 0) continue;
      TFrameWriter writer;
      writer.Begin();
      std::vector<uint8_t> block(8 + random() % 200);
      for (uint8_t& b : block) b = static_cast<uint8_t>(random());
      writer.WriteInt32(static_cast<int32_t>(block.size()));
      writer.WriteParam(block.data(), block.size());
      writer.Pack(Engine(), round % 3 == 0 ? REQUEST_CONNECTPARAMS : REQUEST_LOGIN, 0,
                  kEngineVersionNumber, nullptr);
      std::vector<uint8_t> bytes(writer.Frame(), writer.Frame() + writer.FrameLength());
      for (int flips = static_cast<int>(random() % 4); flips > 0; --flips)
        bytes[16 + random() % (bytes.size() - 16)] = static_cast<uint8_t>(random());
      // Now and then a frame that claims to be large and stops short.
      if (random() % 4 == 0) {
        const uint32_t total = 1u << (16 + random() % 9);
        std::memcpy(bytes.data() + 16, &total, 4);
      }
      client.SendBytes(bytes.data(), bytes.size());
      client.Receive(30);
    }
  };
  constexpr uint32_t kSeed = 20261217;
  const auto run = [&](uint32_t seed) {
    std::vector<std::thread> clients;
    for (uint32_t i = 0; i < 16; ++i) clients.emplace_back(fuzz, seed + i, 250);
    for (std::thread& t : clients) t.join();
  };
  run(kSeed);
  std::this_thread::sleep_for(milliseconds(1500));
  const int64_t start_kb = ResidentKb(host_.Pid());
  ASSERT_GT(start_kb, 0);
  run(kSeed + 100);
  int64_t end_kb = 0;
  // The connections' threads end and give their memory back.
  for (int i = 0; i < 40; ++i) {
    std::this_thread::sleep_for(milliseconds(250));
    end_kb = ResidentKb(host_.Pid());
    if (end_kb * 10 <= start_kb * 12) break;
  }
  EXPECT_LE(end_kb * 10, start_kb * 12)
      << "seeds from " << kSeed << ": " << start_kb << " kB after the first run";
  RawClient fresh;
  ASSERT_TRUE(fresh.Connect(host_.MainPort()));
  ASSERT_EQ(fresh.ConnectParams(), 0);
  // The address tried many names, so a new one may wait its turn, never
  // longer than the longest delay.
  EXPECT_EQ(fresh.Login("Admin", AdminPassword(), 35000), 0);
}

TEST_F(QtHostTest, RepeatedBadLoginsAreAnsweredLate) {
  StartHost();
  RawClient client, elsewhere;
  ASSERT_TRUE(client.Connect(host_.MainPort()));
  ASSERT_EQ(client.ConnectParams(), 0);
  std::vector<uint8_t> fifth;
  for (int i = 0; i < 5; ++i) ASSERT_EQ(client.Login("Bob", "guess"), 11287);
  fifth = client.RawReply();
  auto start = steady_clock::now();
  ASSERT_EQ(client.Login("Bob", "guess"), 11287);
  EXPECT_GE(steady_clock::now() - start, milliseconds(950));
  EXPECT_EQ(client.RawReply(), fifth);

  // The name is slowed from every address; another name is not, even from
  // the guessing address.
  ASSERT_TRUE(elsewhere.Connect(host_.MainPort(), "127.0.0.2"));
  ASSERT_EQ(elsewhere.ConnectParams(), 0);
  start = steady_clock::now();
  EXPECT_EQ(elsewhere.Login("Bob", "guess"), 11287);
  EXPECT_GE(steady_clock::now() - start, milliseconds(1900));
  RawClient again;  // the first one's idle time-out is over
  ASSERT_TRUE(again.Connect(host_.MainPort()));
  ASSERT_EQ(again.ConnectParams(), 0);
  start = steady_clock::now();
  EXPECT_EQ(again.Login("Admin", AdminPassword()), 0);
  EXPECT_LT(steady_clock::now() - start, milliseconds(500));
}

// The administration port takes its logins in the main port's turns: the
// same pace per name and from every address, and one count for both ports.
TEST_F(QtHostTest, RepeatedBadAdminLoginsAreAnsweredLate) {
  StartHost({}, "[Limits]\nLoginDelayFirst=250\n");
  RawClient client, elsewhere, main_port;
  ASSERT_TRUE(client.Connect(host_.AdminPort()));
  ASSERT_EQ(client.ConnectParams(kEngineVersionNumber, true), 0);
  for (int i = 0; i < 5; ++i) ASSERT_EQ(client.Login("Admin", "guess"), 11287);
  auto start = steady_clock::now();
  ASSERT_EQ(client.Login("Admin", "guess"), 11287);
  EXPECT_GE(steady_clock::now() - start, milliseconds(240));

  ASSERT_TRUE(elsewhere.Connect(host_.AdminPort(), "127.0.0.2"));
  ASSERT_EQ(elsewhere.ConnectParams(kEngineVersionNumber, true), 0);
  start = steady_clock::now();
  EXPECT_EQ(elsewhere.Login("Admin", "guess"), 11287);
  // The turn counts from the server's answer, which a slow build reaches
  // the client some milliseconds after.
  EXPECT_GE(steady_clock::now() - start, milliseconds(450));
  // The name's guesses on one port slow it on the other.
  ASSERT_TRUE(main_port.Connect(host_.MainPort(), "127.0.0.3"));
  ASSERT_EQ(main_port.ConnectParams(), 0);
  start = steady_clock::now();
  EXPECT_EQ(main_port.Login("Admin", "guess", 15000), 11287);
  EXPECT_GE(steady_clock::now() - start, milliseconds(900));

  // The right password waits its turn once, then clears the count.
  RawClient again;
  ASSERT_TRUE(again.Connect(host_.AdminPort()));
  ASSERT_EQ(again.ConnectParams(kEngineVersionNumber, true), 0);
  EXPECT_EQ(again.Login("Admin", AdminPassword(), 15000), 0);
  RawClient after;
  ASSERT_TRUE(after.Connect(host_.AdminPort()));
  ASSERT_EQ(after.ConnectParams(kEngineVersionNumber, true), 0);
  start = steady_clock::now();
  EXPECT_EQ(after.Login("Admin", AdminPassword()), 0);
  EXPECT_LT(steady_clock::now() - start, milliseconds(500));
}

// Connections that send a wrong password and leave before their turn (50 ms
// later) check nothing and cost the name nothing, on either port: the right
// password afterwards waits at most for the turn the checked guesses earned.
TEST_F(QtHostTest, LoginsThatLeaveBeforeTheirTurnCostTheNameNothing) {
  StartHost();
  const struct {
    const char* port_name;
    int port;
    bool encrypted;
    const char* user;
    std::string password;
    int abandoned;
  } cases[] = {
      {"main", host_.MainPort(), false, "Bob", "bobpw", 12},
      {"admin", host_.AdminPort(), true, "Admin", AdminPassword(), 40},
  };
  for (const auto& c : cases) {
    for (int i = 0; i < c.abandoned; ++i) {
      RawClient quitter;
      ASSERT_TRUE(quitter.Connect(c.port));
      ASSERT_EQ(quitter.ConnectParams(kEngineVersionNumber, c.encrypted), 0);
      quitter.Login(c.user, "guess", 50);
    }
    RawClient user;
    ASSERT_TRUE(user.Connect(c.port));
    ASSERT_EQ(user.ConnectParams(kEngineVersionNumber, c.encrypted), 0);
    const auto start = steady_clock::now();
    EXPECT_EQ(user.Login(c.user, c.password, 30000), 0) << c.port_name;
    // Five guesses were checked: the sixth check waits one second after the
    // fifth. Paced as if every attempt had been checked, it would be minutes.
    EXPECT_LT(steady_clock::now() - start, milliseconds(5000)) << c.port_name;
  }
}

// A client that waits for its login's turn longer than its own time-out is
// told how long it waits and logs in; a client that did not ask for such
// notices gets the plain reply as before.
TEST_F(QtHostTest, AClientWaitingForItsTurnIsToldSo) {
  StartHost({}, "[Limits]\nLoginFailuresAllowed=1\nLoginDelayFirst=2500\n");
  const auto guess = [&] {
    RawClient guesser;
    ASSERT_TRUE(guesser.Connect(host_.MainPort()));
    ASSERT_EQ(guesser.ConnectParams(), 0);
    EXPECT_EQ(guesser.Login("Admin", "guess"), 11287);
  };
  guess();
  RawClient older;
  ASSERT_TRUE(older.Connect(host_.MainPort()));
  ASSERT_EQ(older.ConnectParams(), 0);
  EXPECT_EQ(older.Login("Admin", AdminPassword(), 10000), 0);

  guess();
  TDataSession* session = CreateSession(Engine());
  session->SetSessionType(stRemote);
  session->RemoteAddress = "127.0.0.1";
  session->RemotePort = host_.MainPort();
  session->RemoteUser = "Admin";
  session->RemotePassword = AdminPassword();
  session->RemoteTimeout = 1;
  std::vector<int32_t> notices;
  session->OnLoginWait = [&](TDataSession&, int32_t left) { notices.push_back(left); };
  session->Connect();
  const auto start = steady_clock::now();
  EXPECT_NO_THROW(session->Login());
  EXPECT_TRUE(session->LoggedIn());
  EXPECT_GE(steady_clock::now() - start, milliseconds(2000));
  ASSERT_GE(notices.size(), 2u);
  EXPECT_LE(notices.front(), 2500);
  EXPECT_GT(notices.front(), notices.back());
  session->Logout();
  Engine().FreeSession(session);
}

// Fifty connections from fifty addresses guessing one password in parallel
// get no more answers than one connection would.
TEST_F(QtHostTest, ParallelGuessersOfOneNameShareOneGuessersPace) {
  StartHost({}, "[Limits]\nLoginFailuresAllowed=2\nLoginDelayFirst=200\nLoginDelayMax=400\n");
  constexpr int kGuessers = 50;
  const auto stop = steady_clock::now() + milliseconds(2500);
  std::atomic<int> answered{0};
  std::vector<std::thread> guessers;
  for (int i = 0; i < kGuessers; ++i)
    guessers.emplace_back([&, i] {
      RawClient client;
      if (!client.Connect(host_.MainPort(), ("127.0.1." + std::to_string(i + 1)).c_str()) ||
          client.ConnectParams() != 0)
        return;
      for (;;) {
        const auto left = std::chrono::duration_cast<milliseconds>(stop - steady_clock::now());
        if (left.count() <= 0 ||
            client.Login("Bob", "guess", static_cast<int>(left.count())) != 11287)
          return;
        ++answered;
      }
    });
  for (std::thread& t : guessers) t.join();
  // One guesser: 2 free attempts, then one every 200-400 ms: about 8.
  EXPECT_LE(answered, 12);
  EXPECT_GE(answered, 3);
  // Meanwhile the right password for another name goes through at once.
  RawClient boss;
  ASSERT_TRUE(boss.Connect(host_.MainPort(), "127.0.1.1"));
  ASSERT_EQ(boss.ConnectParams(), 0);
  const auto start = steady_clock::now();
  EXPECT_EQ(boss.Login("Admin", AdminPassword()), 0);
  EXPECT_LT(steady_clock::now() - start, milliseconds(500));
}

// Desktops that log in under one name at the same moment are all served
// at once: while one of them is checked, the others are no guesses. With one
// free attempt and a 30 s pace, any of them held to the guessers' pace shows.
TEST_F(QtHostTest, DesktopsLoggingInUnderOneNameAtOnceAreServedAtOnce) {
  StartHost({}, "[Limits]\nLoginFailuresAllowed=1\nLoginDelayFirst=30000\nLoginDelayMax=30000\n");
  constexpr int kDesktops = 8;
  std::vector<std::unique_ptr<RawClient>> desktops;
  for (int i = 0; i < kDesktops; ++i) {
    desktops.push_back(std::make_unique<RawClient>());
    ASSERT_TRUE(desktops.back()->Connect(host_.MainPort()));
    ASSERT_EQ(desktops.back()->ConnectParams(), 0);
  }
  std::atomic<int> ready{0};
  std::vector<int> codes(kDesktops, -2);
  std::vector<int64_t> took_ms(kDesktops, 0);
  std::vector<std::thread> threads;
  for (int i = 0; i < kDesktops; ++i)
    threads.emplace_back([&, i] {
      ++ready;
      while (ready < kDesktops) std::this_thread::yield();
      const auto start = steady_clock::now();
      codes[i] = desktops[i]->Login("Admin", AdminPassword(), 20000);
      took_ms[i] = std::chrono::duration_cast<milliseconds>(steady_clock::now() - start).count();
    });
  for (std::thread& t : threads) t.join();
  for (int i = 0; i < kDesktops; ++i) {
    EXPECT_EQ(codes[i], 0) << i;
    // Well below the 30 s pace, however loaded the machine.
    EXPECT_LT(took_ms[i], 15000) << i;
  }
}

// qthost.ini publishes what the configuration lacks and leaves what it
// holds; a settings file others can read is warned about.
TEST_F(QtHostTest, TheIniFilePublishesWhatTheConfigurationLacks) {
  StartHost([](TConfiguration& config) {
    bool failed = false;
    config.AddDatabase("Books", "", fs::temp_directory_path().string(), failed);
  });
  ASSERT_EQ(host_.Stop(), 0);
  fs::create_directories(folder_ / "ledger");
  std::ofstream(folder_ / "ann.pw") << "ann secret\n";
  std::ofstream(folder_ / "bob.pw") << "not bob's\n";
  std::ofstream(folder_ / "qthost.ini") << "[Databases]\n"
                                           "Books = ledger\n"
                                           "Ledger = ledger\n"
                                           "Missing = nowhere\n"
                                           "[Users]\n"
                                           "Ann = ann.pw; Ledger: read update; Books: read\n"
                                           "Bob = bob.pw; Ledger: read\n"
                                           "Cy = ann.pw; Ledger: read fly\n";
  fs::permissions(folder_ / "qthost.ini", fs::perms::owner_read | fs::perms::owner_write |
                                              fs::perms::group_read | fs::perms::others_read);
  ASSERT_TRUE(host_.Start(folder_)) << host_.Stderr();
  const std::string log = host_.Stderr();
  EXPECT_NE(log.find("qthost.ini can be read by other users"), std::string::npos) << log;
  EXPECT_NE(log.find("database Missing: no folder"), std::string::npos) << log;
  EXPECT_NE(log.find("user Cy: \"Ledger: read fly\" is no"), std::string::npos) << log;
  ASSERT_EQ(host_.Stop(), 0);

  TConfiguration config(Engine());
  config.SetFileName((folder_ / "qthost.scf").string());
  config.SetPassword(Engine().DefaultEncryptionPassword);
  ASSERT_TRUE(config.LoadFromFile());
  std::string description, directory;
  ASSERT_TRUE(config.GetDatabase("Books", description, directory));
  EXPECT_EQ(directory.find("ledger"), std::string::npos) << directory;  // left as it was
  ASSERT_TRUE(config.GetDatabase("Ledger", description, directory));
  EXPECT_NE(directory.find("ledger"), std::string::npos) << directory;
  EXPECT_FALSE(config.GetDatabase("Missing", description, directory));
  EXPECT_TRUE(config.CheckUserPassword("Ann", "ann secret"));
  EXPECT_FALSE(config.IsAdminUser("Ann"));
  EXPECT_EQ(config.GetDatabaseRights("Ann", "Ledger"), kRightRead | kRightUpdate);
  EXPECT_EQ(config.GetDatabaseRights("Ann", "Books"), kRightRead);
  // Bob was in the configuration already: his password stays.
  EXPECT_TRUE(config.CheckUserPassword("Bob", "bobpw"));
  EXPECT_FALSE(config.CheckUserPassword("Bob", "not bob's"));
}

// A password file others can read is warned of as the settings file is.
TEST_F(QtHostTest, PasswordFilesReadableByOthersAreWarnedOf) {
  folder_ = ScratchFolder("qthost");
  const auto write = [&](const char* name, const std::string& text, fs::perms others) {
    std::ofstream(folder_ / name) << text;
    fs::permissions(folder_ / name, fs::perms::owner_read | fs::perms::owner_write | others);
  };
  write("open.pw", "open secret\n", fs::perms::group_read | fs::perms::others_read);
  write("group.pw", "group secret\n", fs::perms::group_read);
  write("closed.pw", "closed secret\n", fs::perms::none);
  write("qthost.ini", "[Users]\nAnn = open.pw\nCy = group.pw\nDee = closed.pw\n", fs::perms::none);
  ASSERT_TRUE(host_.Start(folder_)) << host_.Stderr();
  const std::string log = host_.Stderr();
  EXPECT_NE(log.find("open.pw can be read by other users"), std::string::npos) << log;
  EXPECT_NE(log.find("group.pw can be read by other users"), std::string::npos) << log;
  EXPECT_EQ(log.find("closed.pw can be read"), std::string::npos) << log;
  EXPECT_EQ(log.find("qthost.ini can be read"), std::string::npos) << log;
}

TEST(QtHostStart, FailuresExitNonZeroAndLeaveTheFileAlone) {
  const fs::path folder = ScratchFolder("qthost");
  WriteServerConfig(folder,
                    [](TConfiguration& config) { config.AddUser("Bob", "pw", 1, false, ""); });
  const std::string original = ReadText(folder / "qthost.scf");
  const std::string backup = ReadText(folder / "qthost.scb");

  QtHost wrong_password;
  EXPECT_FALSE(wrong_password.Start(folder, "[Server]\nServerConfigPassword=not-it\n"));
  EXPECT_NE(wrong_password.ExitCode, 0);
  EXPECT_NE(
      wrong_password.Stderr().find("Configuration file corrupted or invalid, server not started"),
      std::string::npos)
      << wrong_password.Stderr();
  EXPECT_EQ(ReadText(folder / "qthost.scf"), original);
  EXPECT_EQ(ReadText(folder / "qthost.scb"), backup);

  fs::remove(folder / "qthost.ini");
  QtHost running;
  ASSERT_TRUE(running.Start(folder)) << running.Stderr();
  const fs::path other = ScratchFolder("qthost_busy");
  QtHost busy;
  EXPECT_FALSE(busy.Start(
      other, {}, {"--main-port", std::to_string(running.MainPort()), "--admin-port", "0"}));
  EXPECT_NE(busy.ExitCode, 0);
  const std::string log = busy.Stderr();
  EXPECT_NE(
      log.find("Starting server on all addresses and port " + std::to_string(running.MainPort())),
      std::string::npos);
  EXPECT_NE(log.find("error 1 Internal error starting server ["), std::string::npos) << log;
  EXPECT_EQ(running.Stop(), 0);
  EXPECT_EQ(ReadText(folder / "qthost.scf"), original);
  fs::remove_all(folder);
  fs::remove_all(other);
}

}  // namespace
}  // namespace kt7
