// The server under load and faults, through qthost and real client
// processes: 100 sessions moving money between the rows of one account
// table under record locks, a client killed while it holds a lock, and a
// connection cut between client and server. Seeded and capped to seconds.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/data_session.h"
#include "engine/server/remote_database.h"
#include "engine/storage/buffered_file.h"
#include "engine/storage/cursor_filters.h"
#include "engine/storage/data_cursor.h"
#include "engine/storage/data_directory.h"
#include "engine/storage/storage_test_support.h"
#include "engine/support/engine_error.h"

namespace kt7 {
namespace {

namespace fs = std::filesystem;
using Record = std::vector<uint8_t>;

// Account(ID, Balance), primary on ID; Journal(Seq, FromID, ToID, Amount),
// primary on Seq.
enum : int { kID = 1, kBalance = 2 };
enum : int { kSeq = 1, kFrom = 2, kTo = 3, kAmount = 4 };
constexpr int kAccounts = 20;
// Rounds of the load test: fewer where a sanitizer slows every request;
// its allocator also keeps freed memory, so the server's size says nothing.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr int kLoadRounds = 3;
constexpr bool kMeasureMemory = false;
#else
constexpr int kLoadRounds = 10;
constexpr bool kMeasureMemory = true;
#endif
constexpr int32_t kOpening = 1000;

void CreateTables(TDataDirectory* directory) {
  TCreateTableParams account;
  const std::vector<TFieldDescriptor> account_fields = {test::Field("ID", kFieldInteger),
                                                        test::Field("Balance", kFieldInteger)};
  const std::vector<TIndexDescriptor> by_id = {test::Index("", {kID}, true)};
  account.Fields = account_fields;
  account.Indexes = by_id;
  TDataCursor* creator = TDataCursor::Create(directory);
  creator->SetTableName("Account");
  creator->Exclusive = true;
  creator->CreateTable(account);
  TDataCursor::Free(creator);
  TCreateTableParams journal;
  const std::vector<TFieldDescriptor> journal_fields = {
      test::Field("Seq", kFieldInteger), test::Field("FromID", kFieldInteger),
      test::Field("ToID", kFieldInteger), test::Field("Amount", kFieldInteger)};
  journal.Fields = journal_fields;
  journal.Indexes = by_id;
  creator = TDataCursor::Create(directory);
  creator->SetTableName("Journal");
  creator->Exclusive = true;
  creator->CreateTable(journal);
  TDataCursor::Free(creator);
}

TDataCursor* OpenTable(TDataDirectory* directory, const char* name) {
  TDataCursor* cursor = TDataCursor::Create(directory);
  cursor->SetTableName(name);
  cursor->Open();
  return cursor;
}

int32_t IntField(TDataCursor* cursor, const Record& record, int field) {
  bool is_null = true;
  int32_t value = 0;
  cursor->GetField(field, record.data(), is_null, &value);
  return value;
}

void PutInt(TDataCursor* cursor, Record& record, int field, int32_t value) {
  cursor->PutField(field, record.data(), false, false, &value);
}

// Moves the cursor onto the account and locks it; false when another
// session holds it (10258).
bool LockAccount(TDataCursor* cursor, int32_t id, Record& record) {
  PutInt(cursor, record, kID, id);
  if (!cursor->FindKey(false, record.data(), nullptr, 0, false, 0)) return false;
  if (cursor->GetCurrentRecord(record.data(), false) != kReadOK) return false;
  try {
    return cursor->GetCurrentRecord(record.data(), true) == kReadOK;
  } catch (const EMOVARIEngineError& e) {
    // Locked elsewhere, or changed between the read and the lock.
    if (e.ErrorCode != MOVARI_RECLOCKFAILED && e.ErrorCode != MOVARI_KEYORRECDELETED) throw;
    return false;
  }
}

// LockAccount, tried again a few times: a record another session changed
// since this cursor read it fails once with 8708.
bool LockAccountSoon(TDataCursor* cursor, int32_t id, Record& record) {
  for (int attempt = 0; attempt < 20; ++attempt)
    if (LockAccount(cursor, id, record)) return true;
  return false;
}

// A client's remote session, logged in, with the database open.
struct Client {
  TDataSession* session = nullptr;
  TDataDirectory* directory = nullptr;
  TDataCursor* low = nullptr;
  TDataCursor* high = nullptr;
  TDataCursor* journal = nullptr;

  void Open(TDataEngine& engine, int port) {
    session = CreateSession(engine);
    session->SetSessionType(stRemote);
    session->RemoteAddress = "127.0.0.1";
    session->RemotePort = port;
    session->RemoteUser = "Boss";
    session->RemotePassword = "pw";
    session->Connect();
    session->Login();
    session->SetLockProtocol(lpPessimistic);
    session->SetLockRetryCount(3);
    session->SetLockWaitTime(2);
    directory = session->OpenDirectory("Books", "", false, false, false);
    low = OpenTable(directory, "Account");
    high = OpenTable(directory, "Account");
    journal = OpenTable(directory, "Journal");
  }
  void Close(TDataEngine& engine) {
    for (TDataCursor* c : {low, high, journal}) TDataCursor::Free(c);
    session->CloseDirectory(directory, false);
    // Else the server keeps the session for a reconnection.
    session->Logout();
    engine.FreeSession(session);
  }

  // One transfer, retried while an account is locked elsewhere; the locks
  // are taken in account order, so two transfers never wait on each other.
  void Transfer(int32_t from, int32_t to, int32_t amount, int32_t seq) {
    Record a(static_cast<size_t>(low->GetRecordSize()));
    Record b(a.size());
    const int32_t first = std::min(from, to);
    const int32_t second = std::max(from, to);
    for (int attempt = 0;; ++attempt) {
      if (attempt > 2000) throw std::runtime_error("accounts stayed locked");
      if (!LockAccount(low, first, a)) continue;
      if (!LockAccount(high, second, b)) {
        low->CancelRecord();  // gives its lock back
        continue;
      }
      break;
    }
    PutInt(low, a, kBalance, IntField(low, a, kBalance) + (first == from ? -amount : amount));
    PutInt(high, b, kBalance, IntField(high, b, kBalance) + (second == from ? -amount : amount));
    Record line(static_cast<size_t>(journal->GetRecordSize()));
    PutInt(journal, line, kSeq, seq);
    PutInt(journal, line, kFrom, from);
    PutInt(journal, line, kTo, to);
    PutInt(journal, line, kAmount, amount);
    journal->AppendRecord(line.data());
    low->ModifyRecord(a.data());
    high->ModifyRecord(b.data());
  }

  // Reads every account, a block at a time.
  int32_t SumBalances() {
    Record record(static_cast<size_t>(low->GetRecordSize()));
    low->RemoteReadSize = 8;
    low->SetToBegin();
    int32_t sum = 0;
    while (low->GetNextRecord(record.data()) == kReadOK) sum += IntField(low, record, kBalance);
    low->RemoteReadSize = 1;
    return sum;
  }
};

// A value of a line of /proc/<pid>/status ("Threads", "VmRSS").
long ProcStatus(pid_t pid, const std::string& key) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(key + ":", 0) == 0) return std::stol(line.substr(key.size() + 1));
  return -1;
}

// Relays TCP connections to a port and cuts them all on demand, as a
// failing network between client and server would.
class Relay {
 public:
  explicit Relay(int target) : target_(target) {
    listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listen_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(listen_, 16) != 0 ||
        ::getsockname(listen_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
      throw std::runtime_error("relay");
    port_ = ntohs(address.sin_port);
    accepter_ = std::thread([this] { AcceptLoop(); });
  }
  ~Relay() {
    stop_ = true;
    accepter_.join();
    Cut();
    for (std::thread& pump : pumps_) pump.join();
    ::close(listen_);
  }
  int Port() const { return port_; }
  // Every relayed connection ends at once, at both ends.
  void Cut() {
    std::lock_guard guard(lock_);
    for (const auto& [client, server] : open_) {
      ::shutdown(client, SHUT_RDWR);
      ::shutdown(server, SHUT_RDWR);
    }
  }

 private:
  void AcceptLoop() {
    while (!stop_) {
      pollfd entry{listen_, POLLIN, 0};
      if (::poll(&entry, 1, 50) != 1) continue;
      const int client = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      address.sin_port = htons(static_cast<uint16_t>(target_));
      if (::connect(server, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(client);
        ::close(server);
        continue;
      }
      std::lock_guard guard(lock_);
      open_.emplace_back(client, server);
      pumps_.emplace_back([this, client, server] { Pump(client, server); });
    }
  }
  void Pump(int client, int server) {
    std::vector<char> buffer(65536);
    for (bool open = true; open;) {
      pollfd entries[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
      if (::poll(entries, 2, 50) <= 0) continue;
      for (int i = 0; i < 2 && open; ++i) {
        if (entries[i].revents == 0) continue;
        const ssize_t n = ::recv(entries[i].fd, buffer.data(), buffer.size(), 0);
        const int to = i == 0 ? server : client;
        open = n > 0 && ::send(to, buffer.data(), static_cast<size_t>(n), MSG_NOSIGNAL) == n;
      }
    }
    std::lock_guard guard(lock_);
    ::shutdown(client, SHUT_RDWR);
    ::shutdown(server, SHUT_RDWR);
    std::erase(open_, std::pair{client, server});
    ::close(client);
    ::close(server);
  }

  int target_;
  int listen_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread accepter_;
  std::mutex lock_;  // open_ and pumps_
  std::vector<std::pair<int, int>> open_;
  std::vector<std::thread> pumps_;
};

class RemoteLoadTest : public test::StorageFolderTest {
 protected:
  void SetUp() override {
    MakeFolder("kt7load");
    OpenDirectory();
  }
  // Serves the folder with the two tables and kAccounts accounts.
  void ServeAccounts(const std::function<void(TConfiguration&)>& more) {
    remote_.Start(folder_, more);
    ASSERT_FALSE(HasFatalFailure());
    CreateTables(remote_.Directory());
    TDataCursor* accounts = OpenTable(remote_.Directory(), "Account");
    Record record(static_cast<size_t>(accounts->GetRecordSize()));
    for (int32_t id = 1; id <= kAccounts; ++id) {
      std::fill(record.begin(), record.end(), 0);
      PutInt(accounts, record, kID, id);
      PutInt(accounts, record, kBalance, kOpening);
      accounts->AppendRecord(record.data());
    }
    TDataCursor::Free(accounts);
  }
  test::RemoteDatabase remote_;
};

TEST_F(RemoteLoadTest, HundredSessionsMoveMoneyAndNothingIsLostOrLeaked) {
  // The files' image stores are a cache bounded for the whole process; kept
  // small here, in this process and in the host, so that their filling up
  // is not taken for a leak. (Under the host's default bound the hundred
  // sessions' stores of the growing journal fill some 64 MB, round by round.)
  constexpr size_t kStoreBound = size_t{4} << 20;
  TUnitImageStore::SetBounds(TUnitImageStore::kDefaultBound, kStoreBound);
  std::ofstream(folder_ / "qthost.ini") << "[Limits]\nImageStoreBound=" << kStoreBound << "\n";
  struct RestoreBounds {
    ~RestoreBounds() {
      TUnitImageStore::SetBounds(TUnitImageStore::kDefaultBound,
                                 TUnitImageStore::kDefaultProcessBound);
    }
  } restore_bounds;
  // Room for the hundred and this process's own session.
  ServeAccounts([](TConfiguration& config) {
    TConfigSettings settings = config.GetSettings();
    settings.MaxConnections = 120;
    config.SetSettings(settings);
    config.ModifyUser("Boss", "pw", 120, true, "");
  });
  ASSERT_FALSE(HasFatalFailure());
  const pid_t host = remote_.Host().Pid();
  const int port = remote_.MainPort();
  constexpr int kProcesses = 4;
  constexpr int kSessions = 25;  // per process
  constexpr int kRounds = kLoadRounds;
  constexpr int kTransfers = 3;  // per session and round
  int64_t counted = 0;
  std::vector<long> rss;
  for (int round = 0; round < kRounds; ++round) {
    std::vector<pid_t> children;
    std::vector<int> ready;
    std::vector<int> go;
    std::vector<int> results;
    for (int p = 0; p < kProcesses; ++p) {
      int up[2];
      int down[2];
      ASSERT_EQ(::pipe(up), 0);
      ASSERT_EQ(::pipe(down), 0);
      const pid_t child = ::fork();
      if (child == 0) {
        ::close(up[0]);
        ::close(down[1]);
        int32_t done = 0;
        try {
          TDataEngine engine;
          std::vector<Client> clients(kSessions);
          for (Client& c : clients) c.Open(engine, port);
          char byte = 1;
          if (::write(up[1], &byte, 1) != 1 || ::read(down[0], &byte, 1) != 1) ::_exit(2);
          std::mt19937 random(static_cast<uint32_t>(round * 131 + p));
          for (int n = 0; n < kTransfers; ++n) {
            for (int s = 0; s < kSessions; ++s) {
              const auto from = static_cast<int32_t>(random() % kAccounts + 1);
              auto to = static_cast<int32_t>(random() % (kAccounts - 1) + 1);
              if (to >= from) ++to;
              const int32_t seq = ((round * kProcesses + p) * kSessions + s) * kTransfers + n + 1;
              clients[s].Transfer(from, to, static_cast<int32_t>(random() % 50 + 1), seq);
              ++done;
              if (random() % 4 == 0) clients[s].SumBalances();
            }
          }
          for (Client& c : clients) c.Close(engine);
        } catch (const std::exception& e) {
          std::fprintf(stderr, "client %d: %s\n", p, e.what());
          done = -1 - done;
        }
        if (::write(up[1], &done, sizeof done) != sizeof done) ::_exit(3);
        ::_exit(done < 0 ? 1 : 0);
      }
      ::close(up[1]);
      ::close(down[0]);
      children.push_back(child);
      results.push_back(up[0]);
      go.push_back(down[1]);
    }
    // Every session connected: the server holds a thread per connection
    // and a few of its own.
    for (int fd : results) {
      char byte = 0;
      ASSERT_EQ(::read(fd, &byte, 1), 1);
    }
    const long threads = ProcStatus(host, "Threads");
    EXPECT_LE(threads, kProcesses * kSessions + 1 + 10) << "round " << round;
    for (int fd : go) {
      const char byte = 1;
      ASSERT_EQ(::write(fd, &byte, 1), 1);
      ::close(fd);
    }
    for (size_t p = 0; p < children.size(); ++p) {
      int32_t done = 0;
      ASSERT_EQ(::read(results[p], &done, sizeof done), static_cast<ssize_t>(sizeof done));
      ::close(results[p]);
      int status = 0;
      ::waitpid(children[p], &status, 0);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "round " << round;
      counted += done < 0 ? -1 - done : done;
    }
    rss.push_back(ProcStatus(host, "VmRSS"));
  }
  // Memory stays flat once the caches are warm. (A session left behind
  // would cost some 200 kB: 20 MB a round.) The allocator's per-thread
  // arenas settle over the first rounds, by a few MB a round on a busy
  // machine, so the later half of the rounds is held to the tight bound.
  if (kMeasureMemory) {
    std::string sizes;
    for (long kb : rss) sizes += " " + std::to_string(kb);
    EXPECT_LE(rss.back(), rss[rss.size() / 2] + 16 * 1024) << "kB after each round:" << sizes;
    EXPECT_LE(rss.back(), rss[1] + 48 * 1024) << "kB after each round:" << sizes;
  }

  // Not a cent created or lost; every account its opening plus its lines;
  // the journal exactly the transfers counted.
  Client check;
  TDataEngine engine;
  check.Open(engine, port);
  EXPECT_EQ(check.SumBalances(), kAccounts * kOpening);
  std::map<int32_t, int64_t> expected;
  Record line(static_cast<size_t>(check.journal->GetRecordSize()));
  int64_t lines = 0;
  check.journal->SetToBegin();
  while (check.journal->GetNextRecord(line.data()) == kReadOK) {
    const int32_t amount = IntField(check.journal, line, kAmount);
    expected[IntField(check.journal, line, kFrom)] -= amount;
    expected[IntField(check.journal, line, kTo)] += amount;
    ++lines;
  }
  EXPECT_EQ(lines, counted);
  EXPECT_EQ(counted, int64_t{kRounds} * kProcesses * kSessions * kTransfers);
  Record account(static_cast<size_t>(check.low->GetRecordSize()));
  check.low->SetToBegin();
  while (check.low->GetNextRecord(account.data()) == kReadOK) {
    const int32_t id = IntField(check.low, account, kID);
    EXPECT_EQ(IntField(check.low, account, kBalance), kOpening + expected[id]) << "account " << id;
  }
  check.Close(engine);
}

TEST_F(RemoteLoadTest, AKilledClientsLockGoesWithItsDeadSession) {
  ServeAccounts([](TConfiguration& config) {
    TConfigSettings settings = config.GetSettings();
    settings.DeadSessionInterval = 1;
    settings.DeadSessionExpiry = 2;
    config.SetSettings(settings);
  });
  ASSERT_FALSE(HasFatalFailure());
  const int port = remote_.MainPort();
  int up[2];
  ASSERT_EQ(::pipe(up), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(up[0]);
    TDataEngine engine;
    Client holder;
    holder.Open(engine, port);
    Record record(static_cast<size_t>(holder.low->GetRecordSize()));
    if (!LockAccount(holder.low, 7, record)) ::_exit(2);
    // Mid-request: the server asks this client about a record of a callback
    // filter, and the answer never comes.
    static int signal_fd = -1;
    signal_fd = up[1];
    TFilter* filter = holder.high->AddFilter(
        nullptr, {}, false, false, false, true,
        [](void*, int32_t, const uint8_t*, int32_t) {
          const char asked = 1;
          if (::write(signal_fd, &asked, 1) == 1) ::pause();
          return false;
        },
        false, nullptr);
    holder.high->ActivateFilter(filter);
    ::_exit(3);
  }
  ::close(up[1]);
  char asked = 0;
  ASSERT_EQ(::read(up[0], &asked, 1), 1);
  ::close(up[0]);
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);

  // The dead session keeps its lock until the sweep removes it.
  TDataEngine engine;
  Client other;
  other.Open(engine, port);
  Record record(static_cast<size_t>(other.low->GetRecordSize()));
  EXPECT_FALSE(LockAccount(other.low, 7, record));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (remote_.Host().Stderr().find("Dead session removed") == std::string::npos &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_NE(remote_.Host().Stderr().find("Dead session removed"), std::string::npos);
  ASSERT_TRUE(LockAccountSoon(other.low, 7, record));
  PutInt(other.low, record, kBalance, 1234);
  other.low->ModifyRecord(record.data());
  ASSERT_TRUE(LockAccountSoon(other.high, 7, record));
  EXPECT_EQ(IntField(other.high, record, kBalance), 1234);
  other.high->CancelRecord();
  other.Close(engine);
}

TEST_F(RemoteLoadTest, ACutConnectionComesBackWithItsCursorsPositionAndLocks) {
  ServeAccounts({});
  ASSERT_FALSE(HasFatalFailure());
  Relay relay(remote_.MainPort());
  TDataEngine engine;
  Client cut;
  cut.Open(engine, relay.Port());
  Record record(static_cast<size_t>(cut.low->GetRecordSize()));
  ASSERT_TRUE(LockAccount(cut.low, 5, record));
  relay.Cut();

  // Meanwhile the session, disconnected, still holds its lock.
  Client other;
  other.Open(engine, remote_.MainPort());
  Record theirs(record.size());
  EXPECT_FALSE(LockAccount(other.low, 5, theirs));

  // The next request reconnects and finds the cursor where it was.
  Record again(record.size());
  ASSERT_EQ(cut.low->GetCurrentRecord(again.data(), false), kReadOK);
  EXPECT_EQ(IntField(cut.low, again, kID), 5);
  EXPECT_NE(remote_.Host().Stderr().find("Re-connection accepted"), std::string::npos);
  PutInt(cut.low, record, kBalance, 777);
  cut.low->ModifyRecord(record.data());
  ASSERT_EQ(cut.low->GetNextRecord(again.data()), kReadOK);
  EXPECT_EQ(IntField(cut.low, again, kID), 6);
  ASSERT_TRUE(LockAccountSoon(other.low, 5, theirs));
  EXPECT_EQ(IntField(other.low, theirs, kBalance), 777);
  other.low->CancelRecord();
  other.Close(engine);
  cut.Close(engine);
}

size_t CountOf(const std::string& text, const std::string& what) {
  size_t count = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
  return count;
}

// The session belongs to the client process, not to the thread that
// connected: another thread, and the keep-alive ping's, take it up again.
TEST_F(RemoteLoadTest, ACutConnectionComesBackFromAnyThreadOfTheClient) {
  ServeAccounts({});
  ASSERT_FALSE(HasFatalFailure());
  Relay relay(remote_.MainPort());
  TDataEngine engine;
  Client cut;
  cut.Open(engine, relay.Port());
  Client other;
  other.Open(engine, remote_.MainPort());
  Record record(static_cast<size_t>(cut.low->GetRecordSize()));
  Record theirs(record.size());
  ASSERT_TRUE(LockAccount(cut.low, 5, record));
  const std::string accepted = "Re-connection accepted";

  relay.Cut();
  Record again(record.size());
  uint16_t read = 0;
  std::thread([&] {
    try {
      read = cut.low->GetCurrentRecord(again.data(), false);
    } catch (const EMOVARIEngineError& e) {
      read = e.ErrorCode;
    }
  }).join();
  ASSERT_EQ(read, kReadOK);
  EXPECT_EQ(IntField(cut.low, again, kID), 5);
  EXPECT_EQ(CountOf(remote_.Host().Stderr(), accepted), 1u);
  EXPECT_FALSE(LockAccount(other.low, 5, theirs));

  // Cut again with nothing asked: the ping notices and reconnects.
  relay.Cut();
  cut.session->RemoteTimeoutUnitMs = 50;
  cut.session->SetRemotePingInterval(1);
  cut.session->SetRemotePing(true);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (CountOf(remote_.Host().Stderr(), accepted) < 2 &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  cut.session->SetRemotePing(false);
  EXPECT_EQ(CountOf(remote_.Host().Stderr(), accepted), 2u);
  EXPECT_EQ(remote_.Host().Stderr().find("Re-connection rejected"), std::string::npos);
  EXPECT_FALSE(LockAccount(other.low, 5, theirs));
  PutInt(cut.low, record, kBalance, 555);
  cut.low->ModifyRecord(record.data());
  ASSERT_EQ(cut.low->GetNextRecord(again.data()), kReadOK);
  EXPECT_EQ(IntField(cut.low, again, kID), 6);
  ASSERT_TRUE(LockAccountSoon(other.low, 5, theirs));
  EXPECT_EQ(IntField(other.low, theirs, kBalance), 555);
  other.low->CancelRecord();
  other.Close(engine);
  cut.Close(engine);
}

// A stop request while a hundred sessions transfer money in transactions:
// the host stops accepting, ends every statement and rolls back every open
// transaction within its own bound, without the forced exit, and the books
// balance afterwards.
TEST_F(RemoteLoadTest, AStopUnderAHundredBusySessionsFinishesInTime) {
  ServeAccounts([](TConfiguration& config) {
    TConfigSettings settings = config.GetSettings();
    settings.MaxConnections = 120;
    config.SetSettings(settings);
    config.ModifyUser("Boss", "pw", 120, true, "");
  });
  ASSERT_FALSE(HasFatalFailure());
  const int port = remote_.MainPort();
  constexpr int kProcesses = 4;
  constexpr int kSessions = 25;  // per process
  std::vector<pid_t> children;
  std::vector<int> ready;
  for (int p = 0; p < kProcesses; ++p) {
    int up[2];
    ASSERT_EQ(::pipe(up), 0);
    const pid_t child = ::fork();
    if (child == 0) {
      ::close(up[0]);
      TDataEngine engine;
      std::vector<Client> clients(kSessions);
      std::vector<std::thread> threads;
      try {
        for (Client& c : clients) c.Open(engine, port);
      } catch (...) {
        ::_exit(2);
      }
      const char byte = 1;
      if (::write(up[1], &byte, 1) != 1) ::_exit(2);
      // Each session transfers until the host goes; what fails then is the
      // host's stop, not this test's business.
      for (int s = 0; s < kSessions; ++s)
        threads.emplace_back([&, s] {
          std::mt19937 random(static_cast<uint32_t>(p * 1000 + s));
          try {
            for (int32_t seq = 1;; ++seq) {
              const auto from = static_cast<int32_t>(random() % kAccounts + 1);
              auto to = static_cast<int32_t>(random() % (kAccounts - 1) + 1);
              if (to >= from) ++to;
              clients[s].directory->StartTransaction(false);
              clients[s].Transfer(from, to, static_cast<int32_t>(random() % 50 + 1), seq);
              clients[s].directory->CommitTransaction(true, true, false);
            }
          } catch (...) {
          }
        });
      for (std::thread& t : threads) t.join();
      ::_exit(0);
    }
    ::close(up[1]);
    children.push_back(child);
    ready.push_back(up[0]);
  }
  for (int fd : ready) {
    char byte = 0;
    ASSERT_EQ(::read(fd, &byte, 1), 1);
    ::close(fd);
  }
  std::this_thread::sleep_for(std::chrono::seconds(3));
  const auto asked = std::chrono::steady_clock::now();
  EXPECT_EQ(remote_.Host().Stop(), 0);
  const auto took = std::chrono::steady_clock::now() - asked;
  for (pid_t child : children) {
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
  }
  const std::string log = remote_.Host().Stderr();
  // An instrumented build (ASan, TSan) runs every session several times
  // slower; the forced exit is caught by the log either way.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  const auto bound = std::chrono::seconds(15);
#else
  const auto bound = std::chrono::seconds(5);
#endif
  EXPECT_LT(took, bound) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count()
                         << " ms";
  EXPECT_EQ(log.find("leaving without it"), std::string::npos)
      << log.substr(log.size() > 4000 ? log.size() - 4000 : 0);

  // Every transfer whole or not at all.
  TDataSession* local = CreateSession(engine_);
  TDataDirectory* directory = local->OpenDirectory("", folder_.string(), false, false, false);
  TDataCursor* accounts = OpenTable(directory, "Account");
  Record record(static_cast<size_t>(accounts->GetRecordSize()));
  int64_t sum = 0;
  accounts->SetToBegin();
  while (accounts->GetNextRecord(record.data()) == kReadOK)
    sum += IntField(accounts, record, kBalance);
  EXPECT_EQ(sum, int64_t{kAccounts} * kOpening);
  TDataCursor::Free(accounts);
  local->CloseDirectory(directory, false);
  engine_.FreeSession(local);
}

}  // namespace
}  // namespace kt7
