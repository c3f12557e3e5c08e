// The server object without its listeners: the log record, the session
// lists and the dead-session sweep under a fixed clock.
#include "engine/server/data_server.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "engine/access/core/data_engine.h"
#include "engine/access/core/data_session.h"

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

TEST_F(DataServerTest, LoginDelayDoublesAfterTheAllowedFailures) {
  const std::string a = "10.0.0.1";
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(server_->LoginDelayMs(a), 0);
    server_->LoginFailed(a);
  }
  std::vector<int> delays;
  for (int i = 0; i < 7; ++i) {
    delays.push_back(server_->LoginDelayMs(a));
    server_->LoginFailed(a);
  }
  EXPECT_EQ(delays, (std::vector<int>{1000, 2000, 4000, 8000, 16000, 30000, 30000}));
  EXPECT_EQ(server_->LoginDelayMs("10.0.0.2"), 0);
  server_->LoginSucceeded(a);
  EXPECT_EQ(server_->LoginDelayMs(a), 0);
}

}  // namespace
}  // namespace kt7
