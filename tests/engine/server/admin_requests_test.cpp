// The administration port of a qthost process, driven over a real socket by
// a small administration client: an engine session connected to the
// administration port (the handshake and login blocks are the data port's),
// sending the administration requests through the session's exchange.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/data_engine.h"
#include "engine/core/data_session.h"
#include "engine/core/remote_protocol.h"
#include "engine/server/remote_database.h"
#include "engine/server/server_config.h"
#include "engine/support/engine_error.h"

namespace kt7 {
namespace {

namespace fs = std::filesystem;

// Gives the engine error code that the action raised, or 0 when it raised nothing, so comparing
// with a nonzero code also fails if the action succeeds. Exceptions of other types pass through to
// the caller.
uint32_t RaisedCode(const std::function<void()>& action) {
  try {
    action();
  } catch (const EMOVARIEngineError& e) {
    return e.ErrorCode;
  }
  return 0;
}

// One administration connection.
class AdminClient {
 public:
  // Only prepares the session; nothing is sent before Open, so a test can build a client that is
  // going to be refused and catch the error where it opens. The port may also be the data port, as
  // the concurrency test uses it.
  AdminClient(int port, const std::string& user, const std::string& password,
              bool encrypted = true) {
    session_ = CreateSession(engine_);
    session_->SetSessionType(stRemote);
    session_->SetRemoteEncryption(encrypted);
    session_->RemoteAddress = "127.0.0.1";
    session_->RemotePort = port;
    session_->RemoteUser = user;
    session_->RemotePassword = password;
  }
  // The session belongs to engine_ and is freed here, in the destructor's body, which runs before
  // the member engine_ is destroyed.
  ~AdminClient() { engine_.FreeSession(session_); }

  // Connect must come first, since the login travels over the connection it makes. Either step may
  // throw the server's refusal.
  void Open() {
    session_->Connect();
    session_->Login();
  }
  // Sends a request with the items `write` adds; `read` reads the reply.
  void Call(uint16_t code, const std::function<void(TFrameWriter&)>& write = {},
            const std::function<void(TFrameReader&)>& read = {}) {
    // The call object lives until the end of this method, so `read` works on the reply while the
    // call that owns the exchange still exists. A server error surfaces as EMOVARIEngineError,
    // which RaisedCode turns into its code.
    TRemoteCall call(*session_, code);
    if (write) write(call.Out());
    TFrameReader& in = call.Send();
    if (read) read(in);
  }
  std::vector<std::string> List(uint16_t code) {
    std::vector<std::string> list;
    Call(code, {}, [&](TFrameReader& in) { ReadRemoteNameList(in, list); });
    return list;
  }
  int64_t Integer(uint16_t code) {
    int64_t value = 0;
    // ReadInteger goes by the item's own width, so one helper serves replies that hold integers of
    // different sizes.
    Call(code, {}, [&](TFrameReader& in) { value = in.ReadInteger(); });
    return value;
  }
  TDataSession* Session() const { return session_; }

 private:
  TDataEngine engine_;
  TDataSession* session_ = nullptr;
};

// Each test gets its own fixture object and with it a freshly served host, so users, settings and
// sessions changed by one test do not reach the next.
class AdminRequestsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = test::ScratchFolder("kt7admin");
    // Boss is the administrator the tests log in as. Clerk is an ordinary user with at most 10
    // connections and the right to read Books, used both to be refused here and to hold sessions
    // on the data port.
    remote_.Serve(folder_, "Boss", "pw", [](TConfiguration& config) {
      config.AddUser("Clerk", "cpw", 10, false, "");
      config.AddDatabaseUser("Books", "Clerk", kRightRead);
    });
  }
  // Asks the host at every call instead of keeping the number, so clients made after a restart use
  // the port then in force.
  int AdminPort() { return remote_.Host().AdminPort(); }

  fs::path folder_;
  test::RemoteDatabase remote_;
};

TEST_F(AdminRequestsTest, OnlyEncryptedAdministratorsGetIn) {
  // The user and password are right, so the missing encryption alone accounts for the refusal.
  AdminClient plain(AdminPort(), "Boss", "pw", false);
  EXPECT_EQ(RaisedCode([&] { plain.Open(); }), MOVARI_REMOTEENCRYPTREQ);

  // Clerk's password is right too: this is the refusal for lacking administrator rights, with a
  // code different from that of a wrong password below.
  AdminClient clerk(AdminPort(), "Clerk", "cpw");
  EXPECT_EQ(RaisedCode([&] { clerk.Open(); }), MOVARI_REMOTENOTADMIN);
  AdminClient wrong(AdminPort(), "Boss", "nope");
  EXPECT_EQ(RaisedCode([&] { wrong.Open(); }), MOVARI_REMOTEINVLOGIN);
  const std::string log = remote_.Host().Stderr();
  EXPECT_NE(log.find("Invalid admin login"), std::string::npos) << log;
  EXPECT_NE(log.find("Admin connection rejected, encrypted connection required"), std::string::npos)
      << log;
  // Neither the wrong password nor Clerk's correct one may appear in the log.
  EXPECT_EQ(log.find("nope"), std::string::npos);
  EXPECT_EQ(log.find("cpw"), std::string::npos);

  AdminClient boss(AdminPort(), "Boss", "pw");
  boss.Open();
  EXPECT_EQ(boss.List(REQUEST_GETDBNAMES), (std::vector<std::string>{"Books"}));
  // The program's check of a company's database name: start the server (a
  // running one stays as it is), then the database names.
  boss.Session()->StartServer();
  std::vector<std::string> names;
  boss.Session()->GetDatabaseNames(names);
  EXPECT_EQ(names, (std::vector<std::string>{"Books"}));
  // A named request that this server does not serve.
  EXPECT_EQ(RaisedCode([&] { boss.Call(1171); }), MOVARI_REMOTEINVREQUEST);
}

TEST_F(AdminRequestsTest, HandshakeChecksTheVersionAndEveryRequestTheLogin) {
  // Versions 40000 to 49999 are accepted, both ends included; the neighbours 39999 and 50000 are
  // refused.
  for (const auto& [version, code] : std::vector<std::pair<int64_t, int>>{
           {40000, 0}, {49999, 0}, {39999, MOVARI_REMOTEVERSION}, {50000, MOVARI_REMOTEVERSION}}) {
    test::RawClient client;
    ASSERT_TRUE(client.Connect(AdminPort()));
    EXPECT_EQ(client.ConnectParams(version, true), code) << version;
  }
  // Attached but not logged in: nothing is served.
  test::RawClient client;
  ASSERT_TRUE(client.Connect(AdminPort()));
  ASSERT_EQ(client.ConnectParams(kEngineVersionNumber, true), 0);
  // All three requests go over one connection, so a refusal must not close it. The code is the
  // same as for a request the server does not serve, and the stop request must have no effect.
  for (uint16_t code : {REQUEST_GETUSERNAMES, REQUEST_STOPSERVER, REQUEST_GETSESSIONS})
    EXPECT_EQ(client.Request(code), MOVARI_REMOTEINVREQUEST) << code;

  // A user's maximum connections goes only to clients of 40900 on; the
  // password text is always empty.
  for (const int64_t version : {40800, 40900}) {
    test::RawClient admin;
    ASSERT_TRUE(admin.Connect(AdminPort()));
    ASSERT_EQ(admin.ConnectParams(version, true), 0);
    ASSERT_EQ(admin.Login("Boss", "pw"), 0);
    ASSERT_TRUE(admin.Send(REQUEST_GETUSER, [](TFrameWriter& w) { w.WriteText("Clerk"); }));
    ASSERT_EQ(admin.Receive(), 1);
    ASSERT_EQ(admin.Reply().Code(), 0);
    EXPECT_EQ(admin.Reply().ReadText(), "");
    admin.Reply().ReadText();
    EXPECT_FALSE(admin.Reply().ReadBool());
    if (version >= 40900) {
      EXPECT_EQ(admin.Reply().ReadInteger(), 10);
    }
    // For 40800 the reply ends after the administrator flag; for 40900 one more integer follows,
    // Clerk's limit of 10. Checking the end in both cases catches an extra item sent to an older
    // client.
    EXPECT_TRUE(admin.Reply().AtEnd()) << version;
  }
  EXPECT_GE(remote_.Host().AdminPort(), 0);
}

TEST_F(AdminRequestsTest, UsersAndDatabasesAreManagedWithTheirErrors) {
  AdminClient boss(AdminPort(), "Boss", "pw");
  boss.Open();
  // Items in the order the server reads them: name, password, description, administrator flag,
  // maximum connections. The inner lambda copies name and password, since it is used after this
  // function's reference parameters may be gone.
  const auto user_items = [](const std::string& name, const std::string& password) {
    return [=](TFrameWriter& out) {
      out.WriteText(name);
      out.WriteText(password);
      out.WriteText("Front desk");
      out.WriteBool(false);
      out.WriteInt16(5);
    };
  };
  boss.Call(REQUEST_ADDUSER, user_items("Ann", "apw"));
  // User names are compared without regard to case: "ann" collides with "Ann".
  EXPECT_EQ(RaisedCode([&] { boss.Call(REQUEST_ADDUSER, user_items("ann", "x")); }),
            MOVARI_REMOTEDUPUSER);
  EXPECT_EQ(RaisedCode([&] { boss.Call(REQUEST_ADDUSER, user_items("", "x")); }),
            MOVARI_REMOTEINVUSER);
  // The password goes back empty; an empty password changes nothing.
  boss.Call(REQUEST_MODIFYUSER, user_items("Ann", ""));
  boss.Call(
      REQUEST_GETUSER, [](TFrameWriter& out) { out.WriteText("Ann"); },
      [](TFrameReader& in) {
        EXPECT_EQ(in.ReadText(), "");
        EXPECT_EQ(in.ReadText(), "Front desk");
        EXPECT_FALSE(in.ReadBool());
        EXPECT_EQ(in.ReadInteger(), 5);
      });
  boss.Call(REQUEST_ADDDBUSER, [](TFrameWriter& out) {
    out.WriteText("Books");
    out.WriteText("Ann");
    out.WriteInt32(kRightRead);
  });
  {
    // Ann logs in on the data port with the password she was given.
    TDataEngine engine;
    TDataSession* ann = CreateSession(engine);
    ann->SetSessionType(stRemote);
    ann->RemoteAddress = "127.0.0.1";
    ann->RemotePort = remote_.MainPort();
    ann->RemoteUser = "Ann";
    ann->RemotePassword = "apw";
    // The login also proves that the modification with an empty password left "apw" in force.
    EXPECT_NO_THROW({
      ann->Connect();
      ann->Login();
    });
    engine.FreeSession(ann);
  }

  const auto db_items = [](const std::string& name, const std::string& directory) {
    return [=](TFrameWriter& out) {
      out.WriteText(name);
      out.WriteText("");
      out.WriteText(directory);
    };
  };
  const std::string other = (folder_ / "other").string();
  // The name "memory" is refused as invalid, whatever the directory. The next check shows that
  // database names, like user names, collide regardless of case.
  EXPECT_EQ(RaisedCode([&] { boss.Call(REQUEST_ADDDB, db_items("memory", other)); }),
            MOVARI_REMOTEINVDB);
  EXPECT_EQ(RaisedCode([&] { boss.Call(REQUEST_ADDDB, db_items("books", other)); }),
            MOVARI_REMOTEDUPDB);
  // The empty user is found before the unknown database.
  EXPECT_EQ(RaisedCode([&] {
              boss.Call(REQUEST_ADDDBUSER, [](TFrameWriter& out) {
                out.WriteText("Nowhere");
                out.WriteText("");
                out.WriteInt32(1);
              });
            }),
            MOVARI_REMOTEINVDBUSER);
  EXPECT_EQ(RaisedCode([&] {
              boss.Call(REQUEST_GETDB, [](TFrameWriter& out) { out.WriteText("Nowhere"); });
            }),
            MOVARI_REMOTENODB);
  boss.Call(REQUEST_ADDDB, db_items("Ledger", other));
  // Exactly two names: the refused additions left nothing behind.
  EXPECT_EQ(boss.List(REQUEST_GETDBNAMES), (std::vector<std::string>{"Books", "Ledger"}));
}

TEST_F(AdminRequestsTest, SettingsAndSessions) {
  AdminClient boss(AdminPort(), "Boss", "pw");
  boss.Open();
  // The items are positional, and each of the two closing lists is a count followed by that many
  // texts. A count that disagrees with its texts would shift everything read after it.
  boss.Call(REQUEST_MODIFYCONFIG, [](TFrameWriter& out) {
    out.WriteBool(true);  // deny logins: the data port's only
    out.WriteInt16(50);
    out.WriteInt16(10);  // raised to 60
    out.WriteInt16(30);
    out.WriteInt16(600);
    out.WriteInt16(8);
    out.WriteText("");
    out.WriteInt32(1);
    out.WriteText("*");
    out.WriteInt32(1);
    out.WriteText("10.9.9.*");
  });
  boss.Call(REQUEST_GETCONFIG, {}, [](TFrameReader& in) {
    EXPECT_TRUE(in.ReadBool());
    EXPECT_EQ(in.ReadInteger(), 50);
    // The reply carries the value in force, 60, not the 10 that was sent.
    EXPECT_EQ(in.ReadInteger(), 60);
    EXPECT_EQ(in.ReadInteger(), 30);
    EXPECT_EQ(in.ReadInteger(), 600);
    EXPECT_EQ(in.ReadInteger(), 8);
    in.ReadText();
    std::vector<std::string> list;
    ReadRemoteNameList(in, list);
    EXPECT_EQ(list, (std::vector<std::string>{"*"}));
    list.clear();
    ReadRemoteNameList(in, list);
    EXPECT_EQ(list, (std::vector<std::string>{"10.9.9.*"}));
  });

  // Logins are denied by now, yet a second administrator still gets in, while Clerk's correct
  // login on the data port below is refused.
  AdminClient second(AdminPort(), "Boss", "pw");
  EXPECT_NO_THROW(second.Open());
  test::RawClient data;
  ASSERT_TRUE(data.Connect(remote_.MainPort()));
  ASSERT_EQ(data.ConnectParams(), 0);
  EXPECT_EQ(data.Login("Clerk", "cpw"), MOVARI_REMOTENOLOGIN);

  // Session number 0 is no session: a single byte 0.
  boss.Call(
      REQUEST_GETSESSIONINFO, [](TFrameWriter& out) { out.WriteInt32(0); },
      [](TFrameReader& in) {
        EXPECT_FALSE(in.ReadBool());
        EXPECT_EQ(in.Remaining(), 0u);
      });
  // The refused data client's connection still holds its session.
  EXPECT_EQ(boss.Integer(REQUEST_GETSESSIONS), 1);
  EXPECT_EQ(boss.Integer(REQUEST_GETMAINPORT), remote_.MainPort());
  EXPECT_EQ(boss.Integer(REQUEST_GETADMINPORT), AdminPort());
}

TEST_F(AdminRequestsTest, DataSessionsAreListedDisconnectedAndRemoved) {
  AdminClient boss(AdminPort(), "Boss", "pw");
  boss.Open();
  test::RawClient data;
  ASSERT_TRUE(data.Connect(remote_.MainPort()));
  ASSERT_EQ(data.ConnectParams(), 0);
  ASSERT_EQ(data.Login("Clerk", "cpw"), 0);
  int32_t id = 0;
  // Asks by position, 1 being the first session, whereas the requests further down take the
  // identifier read here. A failed ASSERT inside the lambda leaves only the lambda, and id would
  // then stay 0.
  boss.Call(
      REQUEST_GETSESSIONINFO, [](TFrameWriter& out) { out.WriteInt32(1); },
      [&](TFrameReader& in) {
        ASSERT_TRUE(in.ReadBool());
        id = in.ReadInt32();
        in.ReadItem();
        in.ReadItem();
        EXPECT_EQ(in.ReadText(), "Clerk");
      });
  EXPECT_EQ(boss.Integer(REQUEST_GETCONNECTEDSESSIONS), 1);
  // An unknown session is answered with false and not with an error, which is why the second
  // removal at the end can be checked as a plain result.
  const auto by_id = [&](uint16_t code, int32_t session) {
    bool found = false;
    boss.Call(
        code, [&](TFrameWriter& out) { out.WriteInt32(session); },
        [&](TFrameReader& in) { found = in.ReadBool(); });
    return found;
  };
  // Disconnected, a logged-in session stays listed for its reconnection.
  EXPECT_TRUE(by_id(REQUEST_DISCONNECTSESSION, id));
  // Receive gives 1 when a frame arrives; the disconnected client must not get one.
  EXPECT_NE(data.Receive(2000), 1);
  EXPECT_EQ(boss.Integer(REQUEST_GETSESSIONS), 1);
  EXPECT_EQ(boss.Integer(REQUEST_GETCONNECTEDSESSIONS), 0);
  EXPECT_TRUE(by_id(REQUEST_REMOVESESSION, id));
  EXPECT_EQ(boss.Integer(REQUEST_GETSESSIONS), 0);
  EXPECT_FALSE(by_id(REQUEST_REMOVESESSION, id));
}

// A new dead-session interval takes effect at once, not after the old
// interval's wait.
TEST_F(AdminRequestsTest, ANewDeadSessionIntervalTakesEffectAtOnce) {
  AdminClient boss(AdminPort(), "Boss", "pw");
  boss.Open();
  // Only the dead-session interval varies; the other settings stay the same between the two calls,
  // so the change of interval is what the test measures.
  const auto configure = [&](int16_t interval) {
    boss.Call(REQUEST_MODIFYCONFIG, [&](TFrameWriter& out) {
      out.WriteBool(false);
      out.WriteInt16(50);
      out.WriteInt16(60);
      out.WriteInt16(interval);
      out.WriteInt16(1);  // dead sessions expire after a second
      out.WriteInt16(8);
      out.WriteText("");
      out.WriteInt32(1);
      out.WriteText("*");
      out.WriteInt32(0);
    });
  };
  // The interval is far longer than the wait below. The session passes its one-second expiry
  // during those 1500 ms but must still be counted, since no check for dead sessions has come
  // round.
  configure(600);
  {
    // A logged-in client that goes away leaves its session dead.
    test::RawClient data;
    ASSERT_TRUE(data.Connect(remote_.MainPort()));
    ASSERT_EQ(data.ConnectParams(), 0);
    ASSERT_EQ(data.Login("Clerk", "cpw"), 0);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_EQ(boss.Integer(REQUEST_GETSESSIONS), 1);
  const auto changed = std::chrono::steady_clock::now();
  configure(2);
  // Polls for up to 8 seconds, longer than the 5 allowed at the end, so a late removal is told
  // apart from one that does not happen: the first fails only the time check, the second fails
  // both.
  while (boss.Integer(REQUEST_GETSESSIONS) != 0 &&
         std::chrono::steady_clock::now() - changed < std::chrono::seconds(8))
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(boss.Integer(REQUEST_GETSESSIONS), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - changed, std::chrono::seconds(5));
}

TEST_F(AdminRequestsTest, ARestartedHostLoadsTheChangedConfiguration) {
  {
    AdminClient boss(AdminPort(), "Boss", "pw");
    boss.Open();
    // Ann is made an administrator (the true below), because after the restart she is the one who
    // logs in on the administration port.
    boss.Call(REQUEST_ADDUSER, [](TFrameWriter& out) {
      out.WriteText("Ann");
      out.WriteText("apw");
      out.WriteText("");
      out.WriteBool(true);
      out.WriteInt16(3);
    });
    boss.Call(REQUEST_DELETEUSER, [](TFrameWriter& out) { out.WriteText("Clerk"); });
  }
  remote_.Host().Stop();
  // The host starts from the same folder, so Ann's login and the missing Clerk can only come from
  // what was stored there before the stop.
  ASSERT_TRUE(remote_.Host().Start(folder_)) << remote_.Host().Stderr();
  AdminClient ann(AdminPort(), "Ann", "apw");
  ann.Open();
  std::vector<std::string> users = ann.List(REQUEST_GETUSERNAMES);
  // Sorted so that the comparison does not depend on the order in which the server lists its
  // users.
  std::sort(users.begin(), users.end());
  EXPECT_EQ(users, (std::vector<std::string>{"Admin", "Ann", "Boss"}));
}

TEST_F(AdminRequestsTest, AdministratorsChangeTheConfigurationWhileClientsComeAndGo) {
  constexpr int kAdmins = 3;
  constexpr int kUsersEach = 10;
  constexpr int kDataClients = 50;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int a = 0; a < kAdmins; ++a) {
    // The loop variable is captured by value because it changes while the thread runs. The
    // references are fine, since all threads are joined before the test leaves this scope.
    threads.emplace_back([&, a] {
      try {
        AdminClient boss(AdminPort(), "Boss", "pw");
        boss.Open();
        for (int i = 0; i < kUsersEach; ++i) {
          // Names such as U0_0 and U2_9 are unique across the threads, so no addition can fail as
          // a duplicate.
          const std::string name = "U" + std::to_string(a) + "_" + std::to_string(i);
          boss.Call(REQUEST_ADDUSER, [&](TFrameWriter& out) {
            out.WriteText(name);
            out.WriteText("x");
            out.WriteText("");
            out.WriteBool(false);
            out.WriteInt16(2);
          });
          // Every thread writes the same settings, so the final state is known whatever the order.
          // Mixed in with the additions, a settings change that overwrote another administrator's
          // new user would show in the count after the restart.
          boss.Call(REQUEST_MODIFYCONFIG, [](TFrameWriter& out) {
            out.WriteBool(false);
            out.WriteInt16(200);
            out.WriteInt16(120);
            out.WriteInt16(30);
            out.WriteInt16(600);
            out.WriteInt16(8);
            out.WriteText("");
            out.WriteInt32(1);
            out.WriteText("*");
            out.WriteInt32(0);
          });
        }
      } catch (...) {
        // An exception leaving a thread would end the whole process, so it is counted here and
        // checked after the join.
        ++failures;
      }
    });
  }
  for (int c = 0; c < kDataClients; ++c) {
    threads.emplace_back([&] {
      try {
        // The same client class aimed at the data port, this time without encryption, which that
        // port accepts.
        AdminClient client(remote_.MainPort(), "Boss", "pw", false);
        client.Open();
        client.Session()->Logout();
      } catch (...) {
        ++failures;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(failures, 0);

  remote_.Host().Stop();
  ASSERT_TRUE(remote_.Host().Start(folder_)) << remote_.Host().Stderr();
  AdminClient boss(AdminPort(), "Boss", "pw");
  boss.Open();
  // Admin, Boss and Clerk were there before; 3 administrators with 10 users each make it 33.
  // Counting after the restart checks the stored configuration and not just the one in memory.
  EXPECT_EQ(boss.List(REQUEST_GETUSERNAMES).size(), 3u + kAdmins * kUsersEach);
  boss.Call(REQUEST_GETCONFIG, {}, [](TFrameReader& in) {
    EXPECT_FALSE(in.ReadBool());
    EXPECT_EQ(in.ReadInteger(), 200);
    EXPECT_EQ(in.ReadInteger(), 120);
  });
}

TEST_F(AdminRequestsTest, StoppingTheServerLeavesTheAdministrationPortServing) {
  AdminClient boss(AdminPort(), "Boss", "pw");
  boss.Open();
  EXPECT_GE(boss.Integer(REQUEST_GETUPTIME), 0);
  boss.Call(REQUEST_STOPSERVER);
  // -1 stands for a stopped server; a running one reports 0 or more. The answer itself shows that
  // the administration connection survived the stop.
  EXPECT_EQ(boss.Integer(REQUEST_GETUPTIME), -1);
  {
    test::RawClient refused;
    // Either outcome will do: the connection is refused, or it is made but the handshake does not
    // succeed.
    EXPECT_FALSE(refused.Connect(remote_.MainPort()) && refused.ConnectParams() == 0);
  }
  EXPECT_EQ(boss.Integer(REQUEST_GETCONNECTEDSESSIONS), 0);
  boss.Call(REQUEST_STARTSERVER);
  EXPECT_GE(boss.Integer(REQUEST_GETUPTIME), 0);
  // The listener takes its port anew (this host asked for any free port).
  test::RawClient again;
  ASSERT_TRUE(again.Connect(static_cast<int>(boss.Integer(REQUEST_GETMAINPORT))));
  EXPECT_EQ(again.ConnectParams(), 0);
}

}  // namespace
}  // namespace kt7
