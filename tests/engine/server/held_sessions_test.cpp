// What one user's session may hold back from the others, through a running
// qthost: a user who may only read starts no transaction, and a client that
// dies (killed at every step of taking its locks, an exclusive open and a
// transaction) holds nothing past the server's short grace; a client that
// comes back after it is told its session is gone.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/data_session.h"
#include "engine/server/qthost_harness.h"
#include "engine/sql/query_statement.h"
#include "engine/storage/data_cursor.h"
#include "engine/storage/data_directory.h"
#include "engine/storage/items_table_support.h"
#include "engine/storage/storage_test_support.h"
#include "engine/support/engine_error.h"

namespace kt7 {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kGraceSeconds = 1;
constexpr uint16_t kNotAuthorised = 11288;
constexpr uint16_t kSessionNotFound = 11280;

class HeldSessionsTest : public test::StorageFolderTest {
 protected:
  void SetUp() override {
    MakeFolder("kt7held");
    Tune(engine_, session_);
    OpenDirectory();
    test::CreateItemsTable(directory_.get(), 10);
    CreateTable("Other");
    CreateTable("Third");
    directory_.reset();
    test::WriteServerConfig(
        folder_,
        [&](TConfiguration& config) {
          bool failed = false;
          config.AddUser("Boss", "pw", 100, true, "");
          config.AddUser("Reader", "pw", 100, false, "");
          config.AddUser("Clerk", "pw", 100, false, "");
          config.AddDatabase("Books", "", folder_.string(), failed);
          config.AddDatabaseUser("Books", "Reader", kRightRead);
          config.AddDatabaseUser("Books", "Clerk",
                                 kRightRead | kRightInsert | kRightUpdate | kRightDelete);
        },
        30);
    ASSERT_TRUE(
        host_.Start(folder_, "[Limits]\nDeadSessionGrace=" + std::to_string(kGraceSeconds) + "\n"))
        << host_.Stderr();
  }
  void TearDown() override {
    host_.Kill();
    StorageFolderTest::TearDown();
  }

  // A raw connection of the user with "Books" open; the directory's handle.
  int32_t OpenRawBooks(test::RawClient& client, const std::string& user) {
    EXPECT_TRUE(client.Connect(host_.MainPort()));
    EXPECT_EQ(client.ConnectParams(), 0);
    EXPECT_EQ(client.Login(user, "pw"), 0);
    EXPECT_TRUE(client.Send(REQUEST_OPENDATADIR, [](TFrameWriter& w) {
      w.WriteText("Books");
      w.WriteBool(false);
    }));
    EXPECT_EQ(client.Receive(), 1);
    EXPECT_EQ(client.Reply().Code(), 0);
    return client.Reply().ReadInt32();
  }

  // One integer key, no rows: what a posting opens exclusively ("Other")
  // or locks whole ("Third").
  void CreateTable(const char* name) {
    TDataCursor* cursor = TDataCursor::Create(directory_.get());
    cursor->SetTableName(name);
    cursor->Exclusive = true;
    const std::vector<TFieldDescriptor> fields = {test::Field("ID", kFieldInteger)};
    const std::vector<TIndexDescriptor> indexes = {test::Index("", {1}, true)};
    TCreateTableParams params;
    params.Fields = fields;
    params.Indexes = indexes;
    cursor->CreateTable(params);
    TDataCursor::Free(cursor);
  }

  test::QtHost host_;
};

// A remote session of the user on the host, with a short reply time-out so
// that a wait the server never ends fails the test rather than hangs it.
TDataSession* RemoteLogin(TDataEngine& engine, int port, const std::string& user) {
  TDataSession* session = CreateSession(engine);
  session->SetSessionType(stRemote);
  session->RemoteAddress = "127.0.0.1";
  session->RemotePort = port;
  session->RemoteUser = user;
  session->RemotePassword = "pw";
  session->RemoteTimeout = 8;
  session->Connect();
  session->Login();
  return session;
}

TDataCursor* OpenTable(TDataDirectory* directory, const char* name, bool exclusive = false) {
  TDataCursor* cursor = TDataCursor::Create(directory);
  cursor->SetTableName(name);
  cursor->Exclusive = exclusive;
  try {
    cursor->Open();
  } catch (...) {
    TDataCursor::Free(cursor);
    throw;
  }
  return cursor;
}

std::string NameOf(TDataCursor& cursor, const uint8_t* record) {
  bool is_null = true;
  char name[32] = {};
  cursor.GetField(2, record, is_null, name);
  return is_null ? std::string() : std::string(name);
}

// Puts the cursor on the record with the ID (IDs are 1..n in key order).
void GoTo(TDataCursor& cursor, int32_t id, std::vector<uint8_t>& record) {
  cursor.SetToBegin();
  for (int32_t i = 0; i < id; ++i) ASSERT_EQ(cursor.GetNextRecord(record.data()), kReadOK);
}

TEST_F(HeldSessionsTest, AUserWhoMayOnlyReadStartsNoTransaction) {
  struct Case {
    const char* user;
    bool rides;
    bool named;
    uint16_t expected;
  };
  const Case cases[] = {
      {"Reader", false, false, kNotAuthorised},
      {"Reader", false, true, kNotAuthorised},
      {"Reader", true, false, kNotAuthorised},
      {"Reader", true, true, kNotAuthorised},
      {"Clerk", false, false, 0},
      {"Clerk", true, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.user) + (c.rides ? " riding" : " plain") +
                 (c.named ? " on Items" : " on the folder"));
    test::RawClient starter;
    const int32_t handle = OpenRawBooks(starter, c.user);
    ASSERT_TRUE(starter.Send(REQUEST_STARTTRANS, [&](TFrameWriter& w) {
      w.WriteInt32(handle);
      w.WriteInt32(c.named ? 1 : 0);
      if (c.named) w.WriteText("Items");
      if (c.rides) w.WriteByte(kStartRides);
    }));
    // A start that rides is answered by the request it rides with.
    if (c.rides) {
      ASSERT_TRUE(
          starter.Send(REQUEST_GETTABLENAMES, [&](TFrameWriter& w) { w.WriteInt32(handle); }));
    }
    ASSERT_EQ(starter.Receive(), 1);
    EXPECT_EQ(starter.Reply().Code(), c.expected);

    // Nobody else waits for a start that was refused: a writer takes the
    // whole folder at once while the reader's connection stays.
    test::RawClient writer;
    const int32_t writer_handle = OpenRawBooks(writer, "Boss");
    if (c.expected != 0) {
      const auto began = Clock::now();
      ASSERT_TRUE(writer.Send(REQUEST_STARTTRANS, [&](TFrameWriter& w) {
        w.WriteInt32(writer_handle);
        w.WriteInt32(0);
      }));
      ASSERT_EQ(writer.Receive(3000), 1);
      EXPECT_EQ(writer.Reply().Code(), 0);
      EXPECT_LT(Clock::now() - began, std::chrono::seconds(2));
      ASSERT_TRUE(writer.Send(REQUEST_ROLLBACKTRANS,
                              [&](TFrameWriter& w) { w.WriteInt32(writer_handle); }));
      ASSERT_EQ(writer.Receive(), 1);
      EXPECT_EQ(writer.Reply().Code(), 0);
    }
    ASSERT_TRUE(
        starter.Send(REQUEST_ROLLBACKTRANS, [&](TFrameWriter& w) { w.WriteInt32(handle); }));
    ASSERT_EQ(starter.Receive(), 1);
  }
}

// The statement form holds others back as much: the same right is needed.
TEST_F(HeldSessionsTest, AUserWhoMayOnlyReadStartsNoTransactionInSql) {
  for (const char* user : {"Reader", "Clerk"}) {
    SCOPED_TRACE(user);
    TDataEngine engine;
    TDataSession* session = RemoteLogin(engine, host_.MainPort(), user);
    TDataDirectory* books = session->OpenDirectory("Books", "", false, false, false);
    const auto run = [&](const char* text) {
      return test::CodeOf([&] {
        TQueryStatement* statement = TQueryStatement::Create(books);
        try {
          statement->Prepare(text);
          TDataCursor* result = nullptr;
          std::string plan;
          statement->Execute(TStatementExecuteOptions{}, result, plan);
        } catch (...) {
          TQueryStatement::Free(statement);
          throw;
        }
        TQueryStatement::Free(statement);
      });
    };
    const bool reader = std::string(user) == "Reader";
    EXPECT_EQ(run("START TRANSACTION"), reader ? kNotAuthorised : 0);
    EXPECT_EQ(books->TransactionActive(), !reader);
    if (!reader) {
      EXPECT_EQ(run("ROLLBACK"), 0);
    }
    session->CloseDirectory(books, false);
    engine.FreeSession(session);
  }
}

// A client killed while its request waits for a lock: the thread serving it
// stops waiting and closes the connection, rather than wait out the retries
// the client asked for.
// What a thread waits for on its client's behalf: a record another user
// has locked (the session's own retries), and a table another user's
// transaction holds (the lock file's retries, up to a minute and a half).
struct TGoneClientWait {
  const char* what;
  bool holder_transaction;  // else the holder locks record 1
};

TEST_F(HeldSessionsTest, AThreadWhoseClientWentStopsWaitingForALock) {
  const TGoneClientWait cases[] = {{"a locked record", false},
                                   {"a table in another user's transaction", true}};
  for (const TGoneClientWait& wait : cases) {
    SCOPED_TRACE(wait.what);
    TDataEngine engine;
    TDataSession* holder = RemoteLogin(engine, host_.MainPort(), "Boss");
    TDataDirectory* books = holder->OpenDirectory("Books", "", false, false, false);
    TDataCursor* items = OpenTable(books, "Items");
    std::vector<uint8_t> record(static_cast<size_t>(items->GetRecordSize()));
    GoTo(*items, 1, record);
    if (wait.holder_transaction) {
      // Statements, so that the start and the write reach the server now.
      for (const char* text :
           {"START TRANSACTION", "UPDATE Items SET Name = 'held' WHERE ID = 1"}) {
        TQueryStatement* statement = TQueryStatement::Create(books);
        statement->Prepare(text);
        TDataCursor* result = nullptr;
        std::string plan;
        statement->Execute(TStatementExecuteOptions{}, result, plan);
        TQueryStatement::Free(statement);
      }
    } else
      ASSERT_EQ(items->GetCurrentRecord(record.data(), true), kReadOK);
    const auto closings = [&] {
      const std::string log = host_.Stderr();
      size_t count = 0;
      for (size_t at = log.find("Connection closed"); at != std::string::npos;
           at = log.find("Connection closed", at + 1))
        ++count;
      return count;
    };
    int waiting[2];
    ASSERT_EQ(::pipe(waiting), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(waiting[0]);
      int code = 0;
      try {
        TDataEngine own;
        TDataSession* session = RemoteLogin(own, host_.MainPort(), "Clerk");
        // Up to 255 retries a second apart: minutes.
        session->SetLockRetryCount(255);
        session->SetLockWaitTime(1000);
        TDataDirectory* directory = session->OpenDirectory("Books", "", false, false, false);
        TDataCursor* cursor = OpenTable(directory, "Items");
        std::vector<uint8_t> row(static_cast<size_t>(cursor->GetRecordSize()));
        GoTo(*cursor, 1, row);
        const char ready = 'w';
        if (::write(waiting[1], &ready, 1) != 1) code = 3;
        if (wait.holder_transaction) {
          // A statement's write waits on the server; a cursor's would ride.
          TQueryStatement* statement = TQueryStatement::Create(directory);
          statement->Prepare("UPDATE Items SET Name = 'waited' WHERE ID = 2");
          TDataCursor* result = nullptr;
          std::string plan;
          statement->Execute(TStatementExecuteOptions{}, result, plan);
        } else {
          cursor->GetCurrentRecord(row.data(), true);
        }
        const char answered = 'a';
        if (::write(waiting[1], &answered, 1) != 1) code = 3;
      } catch (const std::exception& e) {
        std::fprintf(stderr, "waiting client: %s\n", e.what());
        code = 2;
      }
      ::_exit(code);
    }
    ::close(waiting[1]);
    char byte = 0;
    ASSERT_EQ(::read(waiting[0], &byte, 1), 1);
    // The request is on its way; its thread is waiting.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    pollfd answer{waiting[0], POLLIN, 0};
    ASSERT_EQ(::poll(&answer, 1, 0), 0) << "the request was answered before its client died";
    ::close(waiting[0]);
    const size_t before = closings();
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    const auto killed = Clock::now();
    while (closings() == before && Clock::now() - killed < std::chrono::seconds(6))
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_GT(closings(), before) << "the thread still waits";
    EXPECT_LT(Clock::now() - killed, std::chrono::seconds(4));
    if (books->TransactionActive()) books->RollbackTransaction(false);
    TDataCursor::Free(items);
    holder->CloseDirectory(books, false);
    engine.FreeSession(holder);
  }
}

// The steps a client takes before it dies: a locked record, a table lock,
// an exclusive open, a transaction, a change in it.
enum Step { kLockedRecord, kLockedTable, kExclusiveOpen, kTransaction, kChange, kSteps };

[[noreturn]] void RunDyingClient(int port, int steps, int ready_fd) {
  int code = 0;
  try {
    TDataEngine engine;
    TDataSession* session = RemoteLogin(engine, port, "Boss");
    TDataDirectory* books = session->OpenDirectory("Books", "", false, false, false);
    TDataCursor* items = OpenTable(books, "Items");
    std::vector<uint8_t> record(static_cast<size_t>(items->GetRecordSize()));
    for (int step = 0; step <= steps; ++step) {
      switch (step) {
        case kLockedRecord:
          GoTo(*items, 1, record);
          items->GetCurrentRecord(record.data(), true);
          break;
        case kLockedTable:
          OpenTable(books, "Third")->LockTable();
          break;
        case kExclusiveOpen:
          OpenTable(books, "Other", true);
          break;
        case kTransaction:
          books->StartTransaction(false);
          break;
        case kChange:
          GoTo(*items, 2, record);
          items->PutField(2, record.data(), false, false, "changed");
          items->ModifyRecord(record.data());
          break;
        default:
          break;
      }
    }
    // The last request's reply came: the server holds all of it now.
    const char ready = 'r';
    if (::write(ready_fd, &ready, 1) != 1) code = 3;
    for (;;) ::pause();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "dying client: %s\n", e.what());
    code = 2;
  }
  ::_exit(code);
}

TEST_F(HeldSessionsTest, WhatAKilledClientHeldIsFreedWithinTheGrace) {
  for (int steps = 0; steps < kSteps; ++steps) {
    SCOPED_TRACE("killed after step " + std::to_string(steps));
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(ready[0]);
      RunDyingClient(host_.MainPort(), steps, ready[1]);
    }
    ::close(ready[1]);
    char byte = 0;
    const bool got_ready = ::read(ready[0], &byte, 1) == 1;
    ::close(ready[0]);
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(got_ready) << "the client failed before it was killed";
    const auto killed = Clock::now();

    // Another user's posting: an exclusive open, then a transaction over the
    // folder that changes the record the dead client had locked.
    TDataEngine engine;
    TDataSession* session = RemoteLogin(engine, host_.MainPort(), "Clerk");
    TDataDirectory* books = session->OpenDirectory("Books", "", false, false, false);
    std::string last_error;
    bool done = false;
    std::string second_name;
    while (!done && Clock::now() - killed < std::chrono::seconds(kGraceSeconds + 8)) {
      TDataCursor* other = nullptr;
      TDataCursor* items = nullptr;
      try {
        other = OpenTable(books, "Other", true);
        TDataCursor::Free(std::exchange(other, nullptr));
        other = OpenTable(books, "Third");
        other->LockTable();
        other->UnlockTable();
        TDataCursor::Free(std::exchange(other, nullptr));
        items = OpenTable(books, "Items");
        std::vector<uint8_t> record(static_cast<size_t>(items->GetRecordSize()));
        books->StartTransaction(false);
        GoTo(*items, 1, record);
        items->GetCurrentRecord(record.data(), true);
        items->PutField(2, record.data(), false, false, "posted");
        items->ModifyRecord(record.data());
        books->CommitTransaction(true, true, false);
        GoTo(*items, 2, record);
        second_name = NameOf(*items, record.data());
        // Back as it was for the next round.
        GoTo(*items, 1, record);
        items->GetCurrentRecord(record.data(), true);
        items->PutField(2, record.data(), false, false, "item 1");
        items->ModifyRecord(record.data());
        done = true;
      } catch (const EMOVARIEngineError& e) {
        last_error = e.what();
        if (books->TransactionActive()) books->RollbackTransaction(false);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
      }
      if (other != nullptr) TDataCursor::Free(other);
      if (items != nullptr) TDataCursor::Free(items);
    }
    const auto took = Clock::now() - killed;
    session->CloseDirectory(books, false);
    engine.FreeSession(session);
    ASSERT_TRUE(done) << last_error;
    EXPECT_LT(took, std::chrono::seconds(kGraceSeconds + 4));
    // The dead client's change went with its transaction.
    EXPECT_EQ(second_name, "item 2");
  }
}

TEST_F(HeldSessionsTest, AClientBackAfterTheGraceIsToldItsSessionIsGone) {
  for (const bool within_grace : {true, false}) {
    SCOPED_TRACE(within_grace ? "back within the grace" : "back after the grace");
    test::RawClient first;
    const int32_t handle = OpenRawBooks(first, "Boss");
    ASSERT_TRUE(first.Send(REQUEST_STARTTRANS, [&](TFrameWriter& w) {
      w.WriteInt32(handle);
      w.WriteInt32(0);
    }));
    ASSERT_EQ(first.Receive(), 1);
    ASSERT_EQ(first.Reply().Code(), 0);
    const int32_t id = first.SessionID();
    first.Close();
    if (!within_grace) std::this_thread::sleep_for(std::chrono::seconds(kGraceSeconds + 2));
    test::RawClient again;
    ASSERT_TRUE(again.Connect(host_.MainPort()));
    EXPECT_EQ(again.Reconnect(id), within_grace ? 0 : kSessionNotFound);
    if (within_grace) {
      // The transaction is still the client's to end.
      ASSERT_TRUE(
          again.Send(REQUEST_ROLLBACKTRANS, [&](TFrameWriter& w) { w.WriteInt32(handle); }));
      ASSERT_EQ(again.Receive(), 1);
      EXPECT_EQ(again.Reply().Code(), 0);
    }
  }
}

// 64 clients gone without logging out fill the dead sessions' count; a
// client whose connection dropped after them comes back while the sweep
// looks every second. Within the grace it is let in, whatever the count;
// after the grace the count takes it (the documented "session not found"),
// and the oldest dead sessions are still there.
TEST_F(HeldSessionsTest, AClientBackWithinTheGraceIsLetInWhenManyDeadSessionsCameBefore) {
  constexpr int kGrace = 5;
  host_.Kill();
  test::WriteServerConfig(
      folder_,
      [](TConfiguration& config) {
        TConfigSettings settings = config.GetSettings();
        settings.DeadSessionInterval = 1;
        config.SetSettings(settings);
      },
      30);
  ASSERT_TRUE(host_.Start(folder_, "[Limits]\nDeadSessionGrace=" + std::to_string(kGrace) + "\n"))
      << host_.Stderr();
  const auto drop = [&](const std::string& user) {
    test::RawClient client;
    EXPECT_TRUE(client.Connect(host_.MainPort()));
    EXPECT_EQ(client.ConnectParams(), 0);
    EXPECT_EQ(client.Login(user, "pw"), 0);
    client.Close();
    return client.SessionID();
  };
  std::vector<int32_t> gone;
  for (int i = 0; i < 64; ++i) gone.push_back(drop(i % 2 == 0 ? "Boss" : "Clerk"));
  const int32_t id = drop("Boss");
  // Two sweeps at least, while the client is away.
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  {
    test::RawClient again;
    ASSERT_TRUE(again.Connect(host_.MainPort()));
    ASSERT_EQ(again.Reconnect(id), 0) << "back within the grace";
    again.Close();
  }
  std::this_thread::sleep_for(std::chrono::seconds(kGrace + 2));
  test::RawClient late;
  ASSERT_TRUE(late.Connect(host_.MainPort()));
  EXPECT_EQ(late.Reconnect(id), kSessionNotFound) << "back after the grace";
  test::RawClient oldest;
  ASSERT_TRUE(oldest.Connect(host_.MainPort()));
  EXPECT_EQ(oldest.Reconnect(gone.front()), 0) << "the oldest dead session";
}

}  // namespace
}  // namespace kt7
