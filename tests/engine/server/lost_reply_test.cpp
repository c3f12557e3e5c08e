// A reply lost on the network: a proxy between a remote session and a
// running qthost drops one server-to-client frame, and the connection with
// it, at each point of a run (an open, a locked read, a table scan). The
// client reconnects and sends the request again: every request gets the
// answer its lost reply held or fails saying the connection was lost, and a
// scan reads every row exactly once, never skipping one.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/data_session.h"
#include "engine/server/qthost_harness.h"
#include "engine/storage/data_cursor.h"
#include "engine/storage/data_directory.h"
#include "engine/storage/items_table_support.h"
#include "engine/storage/storage_test_support.h"
#include "engine/support/engine_error.h"

namespace kt7 {
namespace {

constexpr int32_t kRows = 12;
constexpr uint16_t kConnectionLost = 11276;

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

class LostReplyTest : public test::StorageFolderTest {
 protected:
  void SetUp() override {
    MakeFolder("kt7lost");
    Tune(engine_, session_);
    OpenDirectory();
    test::CreateItemsTable(directory_.get(), kRows);
    directory_.reset();
    test::WriteServerConfig(
        folder_,
        [&](TConfiguration& config) {
          bool failed = false;
          config.AddUser("Boss", "pw", 100, true, "");
          config.AddDatabase("Books", "", folder_.string(), failed);
        },
        30);
    ASSERT_TRUE(host_.Start(folder_)) << host_.Stderr();
  }
  void TearDown() override {
    host_.Kill();
    StorageFolderTest::TearDown();
  }

  test::QtHost host_;
};

int32_t IdOf(TDataCursor& cursor, const uint8_t* record) {
  bool is_null = true;
  int32_t id = 0;
  cursor.GetField(1, record, is_null, &id);
  return id;
}

// What one run saw: the IDs a scan read, in order, and the error that
// ended it (0: none).
struct ScanRun {
  std::vector<int32_t> ids;
  uint16_t error = 0;
  std::string what;
  int frames = 0;  // the replies counted from the directory's open to the scan's end
};

// Opens Items, reads record 3 with a lock and frees the lock, then scans
// the table from its start, `read_size` rows a request.
ScanRun OpenLockAndScan(int port, int32_t read_size, CuttingProxy& proxy, int cut_at) {
  ScanRun run;
  TDataEngine engine;
  TDataSession* session = CreateSession(engine);
  session->SetSessionType(stRemote);
  session->RemoteAddress = "127.0.0.1";
  session->RemotePort = port;
  session->RemoteUser = "Boss";
  session->RemotePassword = "pw";
  session->RemoteTimeout = 8;
  TDataCursor* cursor = nullptr;
  try {
    session->Connect();
    session->Login();
    proxy.Arm(cut_at);
    TDataDirectory* books = session->OpenDirectory("Books", "", false, false, false);
    cursor = TDataCursor::Create(books);
    cursor->SetTableName("Items");
    cursor->Open();
    cursor->RemoteReadSize = read_size;
    std::vector<uint8_t> record(static_cast<size_t>(cursor->GetRecordSize()));
    for (int i = 0; i < 3; ++i) cursor->GetNextRecord(record.data());
    if (cursor->GetCurrentRecord(record.data(), true) != kReadOK ||
        IdOf(*cursor, record.data()) != 3)
      run.what = "the locked read gave another record";
    cursor->UnlockRecord(0);
    cursor->SetToBegin();
    while (cursor->GetNextRecord(record.data()) == kReadOK)
      run.ids.push_back(IdOf(*cursor, record.data()));
    run.frames = proxy.Frames();
  } catch (const EMOVARIEngineError& e) {
    run.error = static_cast<uint16_t>(e.ErrorCode);
    run.what = e.what();
  }
  try {
    if (cursor != nullptr) TDataCursor::Free(cursor);
  } catch (...) {
  }
  proxy.Arm(INT_MAX);
  engine.FreeSession(session);
  return run;
}

TEST_F(LostReplyTest, EveryRequestGetsItsOwnAnswerOrSaysTheConnectionWasLost) {
  CuttingProxy proxy(host_.MainPort());
  for (const int32_t read_size : {1, 5}) {
    // The replies of a run with nothing cut: each is cut once below.
    const ScanRun whole = OpenLockAndScan(proxy.Port(), read_size, proxy, INT_MAX);
    ASSERT_EQ(whole.error, 0) << whole.what;
    ASSERT_EQ(whole.ids.size(), static_cast<size_t>(kRows));
    ASSERT_GT(whole.frames, kRows / read_size);
    for (int cut = 1; cut <= whole.frames; ++cut) {
      SCOPED_TRACE("read size " + std::to_string(read_size) + ", reply " + std::to_string(cut) +
                   " of " + std::to_string(whole.frames) + " lost");
      const ScanRun run = OpenLockAndScan(proxy.Port(), read_size, proxy, cut);
      if (run.error != 0)
        EXPECT_EQ(run.error, kConnectionLost) << run.what;
      else
        EXPECT_TRUE(run.what.empty()) << run.what;
      // Read so far: 1, 2, ... with none skipped or read twice.
      for (size_t i = 0; i < run.ids.size(); ++i)
        ASSERT_EQ(run.ids[i], static_cast<int32_t>(i + 1)) << "row " << i;
      if (run.error == 0) {
        EXPECT_EQ(run.ids.size(), static_cast<size_t>(kRows));
      }
    }
  }
}

// Marks records 1..3 with `mark` in one transaction, as a posting run marks
// the documents it posts; the error that ended it (0: committed).
uint16_t PostThree(int port, const std::string& mark, CuttingProxy& proxy, int cut_at,
                   int* frames) {
  TDataEngine engine;
  TDataSession* session = CreateSession(engine);
  session->SetSessionType(stRemote);
  session->RemoteAddress = "127.0.0.1";
  session->RemotePort = port;
  session->RemoteUser = "Boss";
  session->RemotePassword = "pw";
  session->RemoteTimeout = 8;
  uint16_t error = 0;
  TDataDirectory* books = nullptr;
  TDataCursor* cursor = nullptr;
  try {
    session->Connect();
    session->Login();
    books = session->OpenDirectory("Books", "", false, false, false);
    cursor = TDataCursor::Create(books);
    cursor->SetTableName("Items");
    cursor->Open();
    proxy.Arm(cut_at);
    static const std::vector<std::string> kItems = {"Items"};
    books->StartTransaction(false, &kItems);
    std::vector<uint8_t> record(static_cast<size_t>(cursor->GetRecordSize()));
    cursor->SetToBegin();
    for (int i = 0; i < 3; ++i) {
      cursor->GetNextRecord(record.data());
      cursor->GetCurrentRecord(record.data(), true);
      cursor->PutField(2, record.data(), false, false, mark.c_str());
      cursor->ModifyRecord(record.data());
    }
    books->CommitTransaction(true, true, false);
    if (frames != nullptr) *frames = proxy.Frames();
  } catch (const EMOVARIEngineError& e) {
    error = static_cast<uint16_t>(e.ErrorCode);
    try {
      if (books != nullptr && books->TransactionActive()) books->RollbackTransaction(false);
    } catch (const EMOVARIEngineError&) {
    }
  }
  proxy.Arm(INT_MAX);
  try {
    if (cursor != nullptr) TDataCursor::Free(cursor);
  } catch (...) {
  }
  engine.FreeSession(session);
  return error;
}

// How many records carry the mark, read straight from the host.
int CountMarked(int port, const std::string& mark) {
  TDataEngine engine;
  TDataSession* session = CreateSession(engine);
  session->SetSessionType(stRemote);
  session->RemoteAddress = "127.0.0.1";
  session->RemotePort = port;
  session->RemoteUser = "Boss";
  session->RemotePassword = "pw";
  session->Connect();
  session->Login();
  TDataDirectory* books = session->OpenDirectory("Books", "", false, false, false);
  TDataCursor* cursor = TDataCursor::Create(books);
  cursor->SetTableName("Items");
  cursor->Open();
  std::vector<uint8_t> record(static_cast<size_t>(cursor->GetRecordSize()));
  int count = 0;
  while (cursor->GetNextRecord(record.data()) == kReadOK) {
    bool is_null = true;
    char name[32] = {};
    cursor->GetField(2, record.data(), is_null, name);
    if (!is_null && mark == name) ++count;
  }
  TDataCursor::Free(cursor);
  engine.FreeSession(session);
  return count;
}

TEST_F(LostReplyTest, APostingWhoseReplyIsLostIsWholeOrAbsentAndNeverSilent) {
  CuttingProxy proxy(host_.MainPort());
  int frames = 0;
  ASSERT_EQ(PostThree(proxy.Port(), "whole", proxy, INT_MAX, &frames), 0);
  ASSERT_EQ(CountMarked(host_.MainPort(), "whole"), 3);
  ASSERT_GT(frames, 3);
  for (int cut = 1; cut <= frames; ++cut) {
    SCOPED_TRACE("reply " + std::to_string(cut) + " of " + std::to_string(frames) + " lost");
    const std::string mark = "p" + std::to_string(cut);
    const uint16_t error = PostThree(proxy.Port(), mark, proxy, cut, nullptr);
    const int marked = CountMarked(host_.MainPort(), mark);
    if (error == 0) {
      EXPECT_EQ(marked, 3);
    } else {
      EXPECT_EQ(error, kConnectionLost);
      EXPECT_TRUE(marked == 0 || marked == 3) << marked << " of 3 marked";
    }
  }
}

}  // namespace
}  // namespace kt7
