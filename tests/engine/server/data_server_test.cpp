// The server object without its listeners: the log record, the session
// lists and the dead-session sweep under a fixed clock.
#include "engine/server/data_server.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>

#include "engine/core/data_engine.h"
#include "engine/core/data_session.h"
#include "engine/server/server_thread.h"
#include "engine/support/engine_error.h"
#include "qthost_harness.h"

namespace kt7 {
namespace {

namespace fs = std::filesystem;

TEST(LogRecord, LayoutIsFixed) {
  TLogEntry entry;
  entry.Time = 46000.5;
  entry.Kind = lkWarning;
  entry.Category = 12;
  entry.Message = "Invalid login";
  entry.ClientVersion = 42300;
  entry.RemoteAddress = std::string(70, 'a');  // cut to 60
  entry.Encrypted = true;
  entry.UserName = "Bob";
  entry.RequestCode = 20;
  entry.ThreadID = 0x01020304;
  entry.SessionID = -2;
  const TLogRecordBytes record = MakeLogRecord(entry);

  std::array<uint8_t, 416> expected{};
  const double time = 46000.5;
  std::memcpy(&expected[0], &time, 8);
  expected[8] = 1;
  expected[9] = 12;
  expected[10] = 13;
  std::memcpy(&expected[11], "Invalid login", 13);
  const int64_t server_version = 42600, client_version = 42300;
  std::memcpy(&expected[266], &server_version, 8);
  std::memcpy(&expected[274], &client_version, 8);
  expected[282] = 60;
  std::memset(&expected[283], 'a', 60);
  expected[343] = 1;
  expected[344] = 3;
  std::memcpy(&expected[345], "Bob", 3);
  expected[375] = 20;
  expected[377] = 13;
  std::memcpy(&expected[378], "REQUEST_LOGIN", 13);
  expected[408] = 4, expected[409] = 3, expected[410] = 2, expected[411] = 1;
  expected[412] = 0xFE, expected[413] = 0xFF, expected[414] = 0xFF, expected[415] = 0xFF;
  EXPECT_EQ(std::vector<uint8_t>(record.begin(), record.end()),
            std::vector<uint8_t>(expected.begin(), expected.end()));
}

class DataServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() / ("kt7_server_" + std::to_string(::getpid()));
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    engine_.IsServer = true;
    engine_.Hooks.OnServerLogEvent = [this](const TLogRecordBytes& record) {
      log_.emplace_back(reinterpret_cast<const char*>(record.data() + 11), record[10]);
    };
    engine_.Hooks.OnServerLogout = [this](void*&) { ++logouts_; };
    TServerSettings settings = engine_.DefaultServerSettings();
    settings.ServerConfigFileName = (folder_ / "sweep").string();
    server_ = std::make_unique<TDataServer>(engine_, settings);
    server_->Clock = [this] { return now_; };
  }
  void TearDown() override {
    server_.reset();
    engine_.IsServer = false;
    engine_.Hooks.OnServerLogEvent = nullptr;
    engine_.Hooks.OnServerLogout = nullptr;
    fs::remove_all(folder_);
  }

  TServerSession* AddDead(const std::string& user) {
    TServerSession* session = server_->AddSession(nullptr);
    server_->LoginSession(session, user);
    return session;
  }

  TDataEngine& engine_ = Engine();
  fs::path folder_;
  std::unique_ptr<TDataServer> server_;
  TDateTime now_ = 46000.5;
  std::vector<std::string> log_;
  int logouts_ = 0;
};

TEST_F(DataServerTest, ConfigurationFileIsNamedAndNothingWrittenUnchanged) {
  server_.reset();
  EXPECT_FALSE(fs::exists(folder_ / "sweep.scf"));
}

TEST_F(DataServerTest, SweepKeepsTheOldestDeadSessionsUpToTheMaximum) {
  std::vector<int32_t> ids;
  std::vector<TServerSession*> sessions;
  for (int i = 0; i < 65; ++i) {
    sessions.push_back(AddDead("u" + std::to_string(i)));
    ids.push_back(sessions.back()->ID);
  }
  EXPECT_EQ(server_->GetSessionCount(), 65);
  EXPECT_EQ(std::count(ids.begin(), ids.end(), 0), 0);
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(std::unique(ids.begin(), ids.end()), ids.end());
  // Within the grace the newest may still be reconnecting: none goes.
  server_->RemoveDeadSessions();
  EXPECT_EQ(server_->GetSessionCount(), 65);
  now_ += (TServerLimits{}.DeadSessionGraceSeconds + 1) / 86400.0;
  server_->RemoveDeadSessions();
  EXPECT_EQ(server_->GetSessionCount(), 64);
  EXPECT_FALSE(server_->HasSession(sessions[64]));
  EXPECT_TRUE(server_->HasSession(sessions[63]));
  EXPECT_EQ(logouts_, 1);
  EXPECT_EQ(log_, std::vector<std::string>{"Dead session removed"});
  // Nothing more to remove on the next sweep.
  server_->RemoveDeadSessions();
  EXPECT_EQ(server_->GetSessionCount(), 64);
}

TEST_F(DataServerTest, SweepRemovesSessionsIdleLongerThanTheExpiry) {
  TServerSession* old_session = AddDead("old");
  now_ += 1000.0 / 86400;
  TServerSession* young = AddDead("young");
  now_ += 42200.0 / 86400;  // old: 43,200 s idle, not yet beyond
  server_->RemoveDeadSessions();
  EXPECT_TRUE(server_->HasSession(old_session));
  now_ += 1.0 / 86400;
  server_->RemoveDeadSessions();
  EXPECT_FALSE(server_->HasSession(old_session));
  EXPECT_TRUE(server_->HasSession(young));

  TConfigSettings settings = server_->Configuration().GetSettings();
  settings.DeadSessionExpiry = 0;
  server_->Configuration().SetSettings(settings);
  now_ += 100000.0;
  server_->RemoveDeadSessions();
  EXPECT_TRUE(server_->HasSession(young));
}

TEST_F(DataServerTest, DisconnectKeepsLoggedInSessionsAndFreesOthers) {
  TServerSession* anonymous = server_->AddSession(nullptr);
  TServerSession* named = AddDead("Bob");
  EXPECT_TRUE(server_->DisconnectSession(anonymous));
  EXPECT_FALSE(server_->HasSession(anonymous));
  EXPECT_TRUE(server_->DisconnectSession(named));
  EXPECT_TRUE(server_->HasSession(named));
  EXPECT_EQ(named->EngineSession()->SessionName, "Bob_" + std::to_string(named->ID));
  EXPECT_TRUE(server_->RemoveSession(named));
  EXPECT_FALSE(server_->RemoveSession(named));
  EXPECT_EQ(server_->GetSessionCount(), 0);
  EXPECT_EQ(server_->GetConnectedSessionCount(), 0);
  EXPECT_EQ(server_->GetUptime(), -1);
}

// The login pace on a clock the test moves.
class LoginPaceTest : public DataServerTest {
 protected:
  void SetUp() override {
    DataServerTest::SetUp();
    server_->PaceClock = [this] { return pace_now_; };
  }
  // An attempt that waits for its turn: the milliseconds it waited.
  int64_t Waited(const std::string& address, const std::string& user) {
    TDataServer::LoginTurn turn = server_->TakeLoginTurn(address, user);
    int64_t waited = 0;
    for (int left = server_->LoginWaitMs(turn); left > 0; left = server_->LoginWaitMs(turn)) {
      pace_now_ += std::chrono::milliseconds(left);
      waited += left;
    }
    return waited;
  }
  std::chrono::steady_clock::time_point pace_now_ = std::chrono::steady_clock::now();
};

// The checks of one user name are spaced at doubling delays after the
// allowed ones, from whatever address; another name is not held up.
TEST_F(LoginPaceTest, ChecksOfOneNameFollowEachOtherAtDoublingDelays) {
  const std::string a = "10.0.0.1";
  for (int i = 0; i < 5; ++i) EXPECT_EQ(Waited(a, "Bob"), 0);
  const std::vector<int64_t> expected = {1000, 2000, 4000, 8000, 16000, 30000};
  for (size_t i = 0; i < expected.size(); ++i)
    EXPECT_EQ(Waited(i % 2 ? "10.0.0.9" : a, "bob"), expected[i]) << i;
  // The last of them came 61 s after the first, past the minute the count
  // lasts: it began a fresh count, in which four more are free.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(Waited(a, "bob"), 0) << i;
  EXPECT_EQ(Waited(a, "bob"), 1000);
  EXPECT_EQ(Waited(a, "Carol"), 0);
  server_->LoginSucceeded(a, "BOB");
  EXPECT_EQ(Waited(a, "Bob"), 0);
}

// Attempts that wait take nothing: those given up before their turn leave
// the name's pace as it was, and of attempts waiting together each turn goes
// to one of them.
TEST_F(LoginPaceTest, AttemptsGivenUpBeforeTheirTurnCostNothing) {
  const std::string a = "10.0.0.1";
  for (int i = 0; i < 5; ++i) EXPECT_EQ(Waited(a, "Bob"), 0);
  for (int i = 0; i < 40; ++i) {
    TDataServer::LoginTurn quitter = server_->TakeLoginTurn(a, "Bob");
    EXPECT_EQ(server_->LoginWaitMs(quitter), 1000) << i;
  }
  EXPECT_EQ(Waited(a, "Bob"), 1000);
  std::vector<TDataServer::LoginTurn> waiting;
  for (int i = 0; i < 3; ++i) waiting.push_back(server_->TakeLoginTurn(a, "Bob"));
  pace_now_ += std::chrono::milliseconds(2000);
  std::vector<int> left;
  for (TDataServer::LoginTurn& turn : waiting) left.push_back(server_->LoginWaitMs(turn));
  EXPECT_EQ(left, (std::vector<int>{0, 4000, 4000}));
}

TEST_F(LoginPaceTest, AnAddressTryingManyNamesIsSlowed) {
  const std::string a = "10.0.0.1";
  // The address's own name count: the first five names are free.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(Waited(a, "user" + std::to_string(i)), 0);
  EXPECT_EQ(Waited(a, "user5"), 1000);
  EXPECT_EQ(Waited(a, "user6"), 2000);
  // A name already tried, and another address, take no address turn.
  EXPECT_EQ(Waited(a, "user0"), 0);
  EXPECT_EQ(Waited("10.0.0.2", "user7"), 0);
}

// Logins of one name that wait while a correct login of that name goes
// through find the count cleared, as attempts made after it would: a shared
// account logging in from many desktops at once is not paced as guesses
// are. A correct login of another name changes nothing, and an address's
// own turn stays.
TEST_F(LoginPaceTest, AWaitingLoginFindsTheCountClearedByItsNamesLogin) {
  const std::string a = "10.0.0.1";
  for (int i = 0; i < 5; ++i) EXPECT_EQ(Waited(a, "Bob"), 0);
  std::vector<TDataServer::LoginTurn> bob;
  for (int i = 0; i < 8; ++i) bob.push_back(server_->TakeLoginTurn(a, "Bob"));
  const auto wait_ms = [&] {
    std::vector<int> left;
    for (TDataServer::LoginTurn& turn : bob) left.push_back(server_->LoginWaitMs(turn));
    return left;
  };
  EXPECT_EQ(wait_ms(), std::vector<int>(8, 1000));
  server_->LoginSucceeded(a, "Carol");
  EXPECT_EQ(wait_ms(), std::vector<int>(8, 1000));
  server_->LoginSucceeded(a, "bob");
  EXPECT_EQ(wait_ms(), (std::vector<int>{0, 0, 0, 0, 0, 1000, 1000, 1000}));
  // An address that tried too many names keeps its own turn.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(Waited("10.0.0.7", "name" + std::to_string(i)), 0);
  TDataServer::LoginTurn sixth = server_->TakeLoginTurn("10.0.0.7", "Eve");
  EXPECT_EQ(server_->LoginWaitMs(sixth), 1000);
  server_->LoginSucceeded("10.0.0.2", "Eve");
  EXPECT_EQ(server_->LoginWaitMs(sixth), 1000);
}

TEST_F(DataServerTest, SessionInfoAndAdministrationSessions) {
  TServerSession* first = AddDead("Bob");
  TDataServer::TSessionInfo info;
  EXPECT_FALSE(server_->GetSessionInfo(0, info));
  EXPECT_FALSE(server_->GetSessionInfo(2, info));
  ASSERT_TRUE(server_->GetSessionInfo(1, info));
  EXPECT_EQ(info.ID, first->ID);
  EXPECT_EQ(info.UserName, "Bob");
  EXPECT_EQ(info.CreateTime, now_);

  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  TServerThread thread(*server_, pair[0]);
  TBaseSession* anonymous = server_->AddAdminSession(&thread);
  TBaseSession* admin = server_->AddAdminSession(&thread);
  EXPECT_NE(anonymous->ID, admin->ID);
  server_->LoginAdminSession(admin, "Admin");
  EXPECT_TRUE(server_->DisconnectAdminSession(anonymous));
  EXPECT_TRUE(server_->DisconnectAdminSession(admin));
  EXPECT_EQ(server_->GetAdminSessionCount(), 1);
  EXPECT_EQ(admin->Thread, nullptr);
  bool retry = true;
  EXPECT_EQ(server_->ReconnectAdminSession(&thread, admin->ID, retry), admin);
  EXPECT_FALSE(retry);
  EXPECT_TRUE(server_->RemoveAdminSession(admin));
  EXPECT_FALSE(server_->RemoveAdminSession(admin));
  EXPECT_EQ(server_->GetAdminSessionCount(), 0);

  // The database folders a connection without a user may reach.
  EXPECT_EQ(thread.DatabaseDirectory("memory"), "");
  try {
    thread.DatabaseDirectory("Sales");
    ADD_FAILURE() << "an unknown database";
  } catch (const EMOVARIEngineError& e) {
    EXPECT_EQ(e.ErrorCode, 11294u);
  }
  ::close(pair[1]);
}

// Waits up to two seconds for the server's connection threads to catch up.
bool Eventually(const std::function<bool()>& condition) {
  for (int i = 0; i < 200; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return condition();
}

TEST_F(DataServerTest, ConnectionsKeepSessionsAndUserCountsStraight) {
  server_.reset();
  TServerSettings settings = engine_.DefaultServerSettings();
  settings.ServerConfigFileName = (folder_ / "live").string();
  settings.ServerMainPort = 0;
  server_ = std::make_unique<TDataServer>(engine_, settings);
  ASSERT_TRUE(server_->Configuration().AddUser("Bob", "pw", 1, false, ""));
  server_->StartServer();
  const int port = server_->MainPort();
  const auto bob_connections = [this] {
    TConfigUser bob;
    server_->Configuration().GetUser("Bob", bob);
    return bob.CurrentConnections;
  };

  {  // Closing before LOGIN leaves no session behind.
    test::RawClient client;
    ASSERT_TRUE(client.Connect(port));
    ASSERT_EQ(client.ConnectParams(), 0);
    EXPECT_EQ(server_->GetSessionCount(), 1);
  }
  EXPECT_TRUE(Eventually([&] { return server_->GetSessionCount() == 0; }));

  int32_t dropped_id = 0;
  {  // A dropped logged-in session stays listed and gives its slot back.
    test::RawClient client;
    ASSERT_TRUE(client.Connect(port));
    ASSERT_EQ(client.ConnectParams(), 0);
    ASSERT_EQ(client.Login("Bob", "pw"), 0);
    dropped_id = client.SessionID();
    EXPECT_EQ(bob_connections(), 1);
  }
  EXPECT_TRUE(Eventually([&] { return server_->GetConnectedSessionCount() == 0; }));
  EXPECT_EQ(server_->GetSessionCount(), 1);
  EXPECT_EQ(bob_connections(), 0);

  test::RawClient holder;
  ASSERT_TRUE(holder.Connect(port));
  ASSERT_EQ(holder.ConnectParams(42600, false, "OTHER", 1), 0);
  ASSERT_EQ(holder.Login("Bob", "pw"), 0);
  {  // Refused at Bob's maximum: the count it never raised stays.
    test::RawClient client;
    ASSERT_TRUE(client.Connect(port));
    EXPECT_EQ(client.Reconnect(dropped_id), 11282);
    EXPECT_TRUE(client.ClosedSilently());
  }
  EXPECT_TRUE(Eventually([&] { return server_->GetConnectedSessionCount() == 1; }));
  EXPECT_EQ(bob_connections(), 1);
  EXPECT_EQ(server_->GetSessionCount(), 2);
  ASSERT_TRUE(holder.Send(REQUEST_LOGOUT));
  EXPECT_TRUE(holder.ClosedSilently());
  EXPECT_TRUE(Eventually([&] { return bob_connections() == 0; }));
  EXPECT_EQ(server_->GetSessionCount(), 1);
}

// The old connection's thread has not let go of the session within the
// connection time-out (held here in its "Connection closed" entry): the
// session is still there, so the client hears that the connection was
// lost, not that its session is gone, and is let in once the thread goes.
TEST_F(DataServerTest, AReconnectionRefusedWhileTheOldThreadHoldsOnSaysTheConnectionWasLost) {
  server_.reset();
  TServerSettings settings = engine_.DefaultServerSettings();
  settings.ServerConfigFileName = (folder_ / "live").string();
  settings.ServerMainPort = 0;
  server_ = std::make_unique<TDataServer>(engine_, settings);
  ASSERT_TRUE(server_->Configuration().AddUser("Bob", "pw", 4, false, ""));
  TConfigSettings config = server_->Configuration().GetSettings();
  config.ConnectionTimeout = 1;
  server_->Configuration().SetSettings(config);
  std::mutex gate;
  std::condition_variable opened;
  bool armed = false, held = false, go = false;
  engine_.Hooks.OnServerLogEvent = [&](const TLogRecordBytes& record) {
    const std::string message(reinterpret_cast<const char*>(record.data() + 11), record[10]);
    std::unique_lock lock(gate);
    if (!armed || message != "Connection closed") return;
    armed = false;
    held = true;
    opened.notify_all();
    opened.wait_for(lock, std::chrono::seconds(10), [&] { return go; });
  };
  server_->StartServer();
  const int port = server_->MainPort();

  test::RawClient first;
  ASSERT_TRUE(first.Connect(port));
  ASSERT_EQ(first.ConnectParams(), 0);
  ASSERT_EQ(first.Login("Bob", "pw"), 0);
  const int32_t id = first.SessionID();
  {
    std::unique_lock lock(gate);
    armed = true;
  }
  first.Close();
  {
    std::unique_lock lock(gate);
    ASSERT_TRUE(opened.wait_for(lock, std::chrono::seconds(5), [&] { return held; }));
  }
  test::RawClient again;
  ASSERT_TRUE(again.Connect(port));
  std::thread opener([&] {
    // Past the time-out the reconnection waits only for the log to answer.
    std::this_thread::sleep_for(std::chrono::milliseconds(2000));
    std::lock_guard lock(gate);
    go = true;
    opened.notify_all();
  });
  EXPECT_EQ(again.Reconnect(id, "TESTHOST42", 42, false), 11276);
  opener.join();
  test::RawClient later;
  ASSERT_TRUE(later.Connect(port));
  EXPECT_EQ(later.Reconnect(id), 0);
  server_.reset();
  engine_.Hooks.OnServerLogEvent = nullptr;
}

TEST_F(DataServerTest, RepliesFollowTheClientVersionAndLevel) {
  server_.reset();
  TServerSettings settings = engine_.DefaultServerSettings();
  settings.ServerConfigFileName = (folder_ / "live").string();
  settings.ServerMainPort = 0;
  server_ = std::make_unique<TDataServer>(engine_, settings);
  server_->StartServer();
  const struct {
    int64_t version;
    size_t error_items;
  } cases[] = {{40800, 8}, {40900, 10}};
  for (const auto& c : cases) {
    test::RawClient client;
    ASSERT_TRUE(client.Connect(server_->MainPort()));
    ASSERT_EQ(client.ConnectParams(c.version), 0);
    ASSERT_EQ(client.Request(9999), 11308);
    size_t items = 0;
    for (; !client.Reply().AtEnd(); ++items) client.Reply().ReadItem();
    EXPECT_EQ(items, c.error_items) << c.version;
  }
  // A client asking for level 5: a 43-byte reply goes at level 1 (byte 51),
  // an empty one plain (byte 50).
  test::RawClient client;
  ASSERT_TRUE(client.Connect(server_->MainPort()));
  ASSERT_TRUE(client.Send(
      REQUEST_CONNECTPARAMS,
      [](TFrameWriter& w) {
        w.WriteInt64(42600);
        w.WriteBool(false);
        w.WriteText("LEVEL");
        w.WriteInt32(5);
      },
      5));
  ASSERT_EQ(client.Receive(), 1);
  EXPECT_EQ(client.Reply().Code(), 0);
  EXPECT_EQ(client.RawReply()[20], 51);
  ASSERT_TRUE(client.Send(
      REQUEST_LOGIN,
      [&](TFrameWriter& w) {
        std::vector<uint8_t> block = {5, 'A', 'd', 'm', 'i', 'n', 7};
        block.insert(block.end(), engine_.DefaultRemotePassword.begin(),
                     engine_.DefaultRemotePassword.end());
        block.resize(16);
        const TMD5Digest key = MD5DigestOfString(engine_.DefaultEncryptionPassword);
        TCipherContext cipher = engine_.CryptoInit(key.data(), key.size());
        engine_.EncryptBuffer(cipher, block.data(), block.size());
        w.WriteInt32(16);
        w.WriteParam(block.data(), block.size());
      },
      5));
  ASSERT_EQ(client.Receive(), 1);
  EXPECT_EQ(client.Reply().Code(), 0);
  EXPECT_EQ(client.RawReply()[20], 50);
}

// The features a client names after its connect items: a server answers
// with the ones it speaks too, and a client that names none gets the reply
// it always got, ending with the edition.
TEST_F(DataServerTest, AClientThatNamesItsFeaturesHearsWhichTheServerSpeaks) {
  server_.reset();
  TServerSettings settings = engine_.DefaultServerSettings();
  settings.ServerConfigFileName = (folder_ / "live").string();
  settings.ServerMainPort = 0;
  server_ = std::make_unique<TDataServer>(engine_, settings);
  server_->StartServer();
  // The items after the session: version, extra, edition[, features].
  const auto connect = [&](const int32_t* features) {
    test::RawClient client;
    EXPECT_TRUE(client.Connect(server_->MainPort()));
    EXPECT_TRUE(client.Send(REQUEST_CONNECTPARAMS, [&](TFrameWriter& w) {
      w.WriteInt64(kEngineVersionNumber);
      w.WriteBool(false);
      w.WriteText("FEATURES");
      w.WriteInt32(7);
      if (features != nullptr) w.WriteInt32(*features);
    }));
    EXPECT_EQ(client.Receive(), 1);
    EXPECT_EQ(client.Reply().Code(), 0);
    TFrameReader& in = client.Reply();
    in.ReadInt32();
    EXPECT_EQ(in.ReadInt64(), kEngineVersionNumber);
    in.ReadInt32();
    EXPECT_EQ(in.ReadText(), "MOVARIVCLCS");
    const int32_t spoken = in.AtEnd() ? -1 : in.ReadInt32();
    EXPECT_TRUE(in.AtEnd());
    return spoken;
  };
  EXPECT_EQ(connect(nullptr), -1);
  const int32_t none = 0;
  EXPECT_EQ(connect(&none), 0);
  // Bits the server does not know are not answered.
  const int32_t more = kFeatureReadFromBegin | kFeatureFindLocks | 0x40;
  EXPECT_EQ(connect(&more), kFeatureReadFromBegin | kFeatureFindLocks);
  const int32_t one = kFeatureFindLocks;
  EXPECT_EQ(connect(&one), kFeatureFindLocks);
}

}  // namespace
}  // namespace kt7
