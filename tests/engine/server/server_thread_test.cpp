// A connection thread in-process over a socket pair, with handlers of the
// test's own: error replies and server callbacks.
#include "engine/server/server_thread.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "engine/server/data_server.h"
#include "engine/support/engine_error.h"
#include "qthost_harness.h"

namespace kt7 {
namespace {

namespace fs = std::filesystem;

// Request codes that ScriptedThread answers itself; the login requests and any other code go on to
// the base class.
constexpr uint16_t kThrowPlain = 5000;
constexpr uint16_t kThrowRoutine = 5001;
constexpr uint16_t kThrowTable = 5002;
constexpr uint16_t kAskClient = 5003;
constexpr uint16_t kNested = 5004;

// Serves the test's codes once the handshake is done.
class ScriptedThread : public TServerThread {
 public:
  using TServerThread::TServerThread;
  // Holds -1 until the password callback is answered, and afterwards 0 or 1 for the client's false
  // or true.
  int password_answer = -1;

 protected:
  void DispatchRequest(uint16_t code) override {
    switch (code) {
      case kThrowPlain:
        // An exception that carries no engine code: the client is expected to get 11279, with this
        // message as the sixth text of the reply.
        throw std::runtime_error("disk on fire");
      case kThrowRoutine:
        // RaiseError leaves by throwing, so control doesn't run on into the next case.
        RaiseError(8708, ErrorContext{.table_name = "Customer"});
      case kThrowTable:
        // The table is given as a full path to check what the client sees: the reply must name
        // just Customer, without folder or extension.
        RaiseError(8961, ErrorContext{.table_name = "C:\\data\\Customer.dat", .line = 3});
      case kAskClient: {
        BeginReply(0);
        writer_.WriteInt32(11);  // written before the callback, kept through it
        // Sends a value without a reader for an answer, and the test's client indeed goes straight
        // on to the next frame without replying.
        ServerCallback(kCallbackProgress, [](TFrameWriter& w) { w.WriteInt16(50); });
        bool retry = false;
        // This call waits for the client and meanwhile serves its other requests through this same
        // method. It returns false if no answer came, and retry then has no meaning.
        const bool answered = ServerCallback(
            kCallbackPassword, {}, [&](TFrameReader& answer) { retry = answer.ReadBool(); });
        password_answer = answered ? retry : -1;
        writer_.WriteInt32(22);
        PackReply();
        return;
      }
      case kNested:
        BeginReply(0);
        // Builds a reply in the same writer that already holds the 11 of the waiting request, so
        // the callback has to set that unfinished reply aside and bring it back.
        writer_.WriteInt32(33);
        PackReply();
        return;
      default:
        TServerThread::DispatchRequest(code);
    }
  }
};

// Runs the connection thread on one end of a socket pair and a raw client on the other, within one
// process. The log hook may fire on the connection's thread while the test reads, so log_ is
// touched under log_lock_ alone.
class ServerThreadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() / ("kt7_thread_" + std::to_string(::getpid()));
    fs::create_directories(folder_);
    engine_.IsServer = true;
    engine_.Hooks.OnServerLogEvent = [this](const TLogRecordBytes& record) {
      std::lock_guard guard(log_lock_);
      // Byte 10 of the record is the text's length and the text starts at byte 11. For "Engine
      // error [disk on fire]" the length is 27, so bytes 11 to 37 are taken.
      log_.emplace_back(reinterpret_cast<const char*>(record.data() + 11), record[10]);
    };
    TServerSettings settings = engine_.DefaultServerSettings();
    settings.ServerConfigFileName = (folder_ / "thread").string();
    server_ = std::make_unique<TDataServer>(engine_, settings);
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    thread_ = std::make_unique<ScriptedThread>(*server_, pair[0]);
    // Must be running before the client's first request, because the handshake below waits for its
    // replies.
    runner_ = std::thread([this] { thread_->Run(); });
    client_.Adopt(pair[1]);
    ASSERT_EQ(client_.ConnectParams(40800), 0);
    ASSERT_EQ(client_.Login("Admin", engine_.DefaultRemotePassword), 0);
  }
  void TearDown() override {
    // Closing the client's end lets Run finish, so the join can return. The thread object goes
    // next, and then the server it was built on. The joinable check covers a SetUp that stopped
    // before the runner was started.
    client_.Close();
    if (runner_.joinable()) runner_.join();
    thread_.reset();
    server_.reset();
    // The engine comes from Engine() and isn't owned by the fixture, so the flag and the hook,
    // which captures this, have to be undone.
    engine_.IsServer = false;
    engine_.Hooks.OnServerLogEvent = nullptr;
    fs::remove_all(folder_);
  }
  // Returns a copy made under the lock, so callers can look at it while the connection goes on
  // logging.
  std::vector<std::string> Log() {
    std::lock_guard guard(log_lock_);
    return log_;
  }

  TDataEngine& engine_ = Engine();
  fs::path folder_;
  std::unique_ptr<TDataServer> server_;
  std::unique_ptr<ScriptedThread> thread_;
  std::thread runner_;
  test::RawClient client_;
  std::mutex log_lock_;
  std::vector<std::string> log_;
};

TEST_F(ServerThreadTest, ErrorRepliesCarryTheErrorsNames) {
  // Each case lists the eight texts of the reply, with the table name third and the message sixth,
  // and whether the error also goes to the server's log. The routine error reaches the client but
  // must not be logged.
  const struct {
    uint16_t request;
    uint16_t code;
    std::vector<std::string> texts;
    bool logged;
  } cases[] = {
      {kThrowPlain, 11279, {"", "", "", "", "", "disk on fire", "", ""}, true},
      {kThrowRoutine, 8708, {"", "", "Customer", "", "", "", "", ""}, false},
      {kThrowTable, 8961, {"", "", "Customer", "", "", "", "", ""}, true},
  };
  for (const auto& c : cases) {
    const size_t before = Log().size();
    ASSERT_EQ(client_.Request(c.request), c.code) << c.request;
    std::vector<std::string> texts;
    while (!client_.Reply().AtEnd()) texts.push_back(client_.Reply().ReadText());
    EXPECT_EQ(texts, c.texts) << c.request;  // a 40800 client: no line and column
    const std::vector<std::string> log = Log();
    // Checked as soon as the reply is in, so the thread has to write its log entry before it
    // answers.
    ASSERT_EQ(log.size(), before + (c.logged ? 1 : 0)) << c.request;
    if (c.logged) {
      EXPECT_EQ(log.back().rfind("Engine error [", 0), 0u) << log.back();
    }
  }
  // Of the two logged cases the table error came last, so the plain one is last but one.
  EXPECT_EQ(Log()[Log().size() - 2], "Engine error [disk on fire]");
}

TEST_F(ServerThreadTest, CallbackServesTheClientsRequestsUntilItsAnswer) {
  // Sent without waiting for a final reply, because two callbacks arrive first. Their code 11284
  // tells them from the reply that ends the request.
  ASSERT_TRUE(client_.Send(kAskClient));
  ASSERT_EQ(client_.Receive(), 1);
  EXPECT_EQ(client_.Reply().Code(), 11284);
  EXPECT_EQ(client_.Reply().ReadInt16(), kCallbackProgress);
  EXPECT_EQ(client_.Reply().ReadInt16(), 50);
  ASSERT_EQ(client_.Receive(), 1);
  EXPECT_EQ(client_.Reply().Code(), 11284);
  EXPECT_EQ(client_.Reply().ReadInt16(), kCallbackPassword);
  // While the server waits, a request of the client is answered.
  ASSERT_EQ(client_.Request(kNested), 0);
  EXPECT_EQ(client_.Reply().ReadInt32(), 33);
  ASSERT_TRUE(client_.Send(REQUEST_CALLBACKRESPONSE, [](TFrameWriter& w) { w.WriteBool(true); }));
  ASSERT_EQ(client_.Receive(), 1);
  EXPECT_EQ(client_.Reply().Code(), 0);
  // The values written before and after the callbacks arrive in one reply, 11 and then 22, with
  // nothing of the nested request's 33 between or after them.
  EXPECT_EQ(client_.Reply().ReadInt32(), 11);
  EXPECT_EQ(client_.Reply().ReadInt32(), 22);
  EXPECT_TRUE(client_.Reply().AtEnd());
  // The handler sets this before it packs the reply, so it is in place once the client has
  // received that reply.
  EXPECT_EQ(thread_->password_answer, 1);
}

}  // namespace
}  // namespace kt7
