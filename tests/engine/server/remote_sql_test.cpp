// SQL statements of a remote session, run by a qthost process: results read
// through the server's cursor, the session's rights inside statements, file
// names kept inside the database folder, and errors with their log entries.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/data_engine.h"
#include "engine/core/data_session.h"
#include "engine/server/remote_database.h"
#include "engine/server/server_config.h"
#include "engine/sql/query_statement.h"
#include "engine/sql/sql_query.h"
#include "engine/storage/data_cursor.h"
#include "engine/storage/data_directory.h"
#include "engine/support/engine_error.h"
#include "engine/support/field_descriptor.h"

namespace kt7 {
namespace {

namespace fs = std::filesystem;

// The engine error a statement step raises (0 when none), its message kept.
uint32_t RaisedCode(const std::function<void()>& action, std::string* message = nullptr) {
  try {
    action();
  } catch (const EMOVARIEngineError& e) {
    if (message != nullptr) *message = e.what();
    return e.ErrorCode;
  }
  return 0;
}

class RemoteSqlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = test::ScratchFolder("kt7rsql");
    remote_.Start(folder_, [](TConfiguration& config) {
      // A clerk who may only read the books.
      config.AddUser("Clerk", "cpw", 10, false, "");
      config.AddDatabaseUser("Books", "Clerk", kRightRead);
    });
    ASSERT_NE(remote_.Directory(), nullptr);
  }
  void TearDown() override {
    for (TQueryStatement* statement : statements_) TQueryStatement::Free(statement);
    statements_.clear();
    if (clerk_ != nullptr) {
      if (clerk_directory_ != nullptr) clerk_->CloseDirectory(clerk_directory_, false);
      clerk_engine_.FreeSession(clerk_);
    }
  }

  TQueryStatement* Statement(TDataDirectory* directory, const std::string& text) {
    TQueryStatement* statement = TQueryStatement::Create(directory);
    statements_.push_back(statement);
    statement->Prepare(text);
    return statement;
  }
  // Prepares and runs a statement without parameters; the result cursor of
  // a SELECT, else null.
  TDataCursor* Run(TDataDirectory* directory, const std::string& text) {
    TQueryStatement* statement = Statement(directory, text);
    TStatementExecuteOptions options;
    TDataCursor* result = nullptr;
    std::string plan;
    statement->Execute(options, result, plan);
    return result;
  }

  TDataDirectory* ClerkDirectory() {
    clerk_ = CreateSession(clerk_engine_);
    clerk_->SetSessionType(stRemote);
    clerk_->RemoteAddress = "127.0.0.1";
    clerk_->RemotePort = remote_.MainPort();
    clerk_->RemoteUser = "Clerk";
    clerk_->RemotePassword = "cpw";
    clerk_->Connect();
    clerk_->Login();
    clerk_directory_ = clerk_->OpenDirectory("Books", "", false, false, false);
    return clerk_directory_;
  }

  // The names of the rows of a result with an integer id and a name, in
  // the cursor's order.
  static std::vector<std::string> Names(TDataCursor& cursor, int name_field) {
    std::vector<std::string> names;
    std::vector<uint8_t> record(static_cast<size_t>(cursor.GetRecordSize()));
    char value[64];
    cursor.SetToBegin();
    while (cursor.GetNextRecord(record.data()) == kReadOK) {
      bool is_null = true;
      std::memset(value, 0, sizeof value);
      cursor.GetField(name_field, record.data(), is_null, value);
      names.emplace_back(is_null ? "NULL" : value);
    }
    return names;
  }

  void CreateCustomers() {
    Run(remote_.Directory(), "CREATE TABLE Cust (id INTEGER, name VARCHAR(20), PRIMARY KEY (id))");
    for (const char* values : {"1, 'Adams'", "2, 'Baker'", "3, 'Clark'"}) {
      TQueryStatement* insert = Statement(
          remote_.Directory(), std::string("INSERT INTO Cust (id, name) VALUES (") + values + ")");
      EXPECT_EQ(insert->StatementType, kSqlInsert);
      EXPECT_EQ(insert->TargetTableName, "Cust");
      TStatementExecuteOptions options;
      TDataCursor* result = nullptr;
      std::string plan;
      insert->Execute(options, result, plan);
      EXPECT_EQ(result, nullptr);
      EXPECT_EQ(insert->RowsAffected, 1);
    }
  }

  fs::path folder_;
  test::RemoteDatabase remote_;
  std::vector<TQueryStatement*> statements_;
  TDataEngine clerk_engine_;
  TDataSession* clerk_ = nullptr;
  TDataDirectory* clerk_directory_ = nullptr;
};

TEST_F(RemoteSqlTest, SelectResultsAreReadThroughTheServersCursor) {
  CreateCustomers();
  // A result table, and the same statement run again after a change.
  TQueryStatement* select =
      Statement(remote_.Directory(), "SELECT id, name FROM Cust WHERE id > 1 ORDER BY name DESC");
  EXPECT_EQ(select->StatementType, kSqlSelect);
  EXPECT_FALSE(select->LiveResult);
  EXPECT_EQ(select->ResultDatabaseName, "Remote_Query");
  TStatementExecuteOptions options;
  options.WantPlan = true;
  TDataCursor* result = nullptr;
  std::string plan;
  SCOPED_TRACE("execute");
  select->Execute(options, result, plan);
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(select->RowsAffected, 2);
  EXPECT_NE(plan.find("Result set will be canned"), std::string::npos) << plan;
  EXPECT_EQ(Names(*result, 2), (std::vector<std::string>{"Clark", "Baker"}));
  Run(remote_.Directory(), "DELETE FROM Cust WHERE id = 3");
  select->Execute(options, result, plan);
  EXPECT_EQ(Names(*result, 2), (std::vector<std::string>{"Baker"}));

  // A live result is the table itself, read and written through the
  // server's cursor.
  TQueryStatement* live = TQueryStatement::Create(remote_.Directory());
  statements_.push_back(live);
  live->RequestLive = true;
  SCOPED_TRACE("live");
  live->Prepare("SELECT * FROM Cust");
  EXPECT_TRUE(live->LiveResult);
  EXPECT_EQ(live->ResultDatabaseName, "Books");
  live->Execute(TStatementExecuteOptions{}, result, plan);
  EXPECT_EQ(Names(*result, 2), (std::vector<std::string>{"Adams", "Baker"}));

  // A live result with a computed column: the server computes it.
  TQueryStatement* computed = TQueryStatement::Create(remote_.Directory());
  statements_.push_back(computed);
  computed->RequestLive = true;
  computed->Prepare("SELECT name, UPPER(name) AS loud FROM Cust");
  ASSERT_TRUE(computed->LiveResult);
  EXPECT_FALSE(computed->SelectAll);
  computed->Execute(TStatementExecuteOptions{}, result, plan);
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(Names(*result, 2), (std::vector<std::string>{"ADAMS", "BAKER"}));
}

TEST_F(RemoteSqlTest, ParametersBindOnTheServer) {
  CreateCustomers();
  TQueryStatement* select =
      Statement(remote_.Directory(), "SELECT name FROM Cust WHERE id = ? OR name = ?");
  EXPECT_EQ(select->ParamCount, 2);
  // An integer and a string parameter in one value area: presence byte, value.
  std::vector<TFieldDescriptor> descriptors(2);
  descriptors[0].DataType = kFieldInteger;
  descriptors[0].DataSize = 4;
  descriptors[0].Offset = 0;
  descriptors[1].DataType = kFieldString;
  descriptors[1].DataSize = 21;
  descriptors[1].Offset = 5;
  std::vector<uint8_t> values(5 + 22, 0);
  values[0] = 1;
  const int32_t id = 1;
  std::memcpy(values.data() + 1, &id, 4);
  values[5] = 1;
  std::memcpy(values.data() + 6, "Clark", 5);
  TStatementExecuteOptions options;
  options.ParamCount = 2;
  options.ParamDescriptors = descriptors.data();
  options.ParamValues = values;
  TDataCursor* result = nullptr;
  std::string plan;
  select->Execute(options, result, plan);
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(Names(*result, 1), (std::vector<std::string>{"Adams", "Clark"}));
}

// A statement on a remote database is run by the server's engine: the
// client's engine neither parses it nor opens a cursor for it, so the
// planner's key seeks, join probes and record filters only ever meet the
// server's own (local) cursors.
TEST_F(RemoteSqlTest, StatementsOnARemoteDatabaseNeverReachTheClientsEngine) {
  CreateCustomers();
  Run(remote_.Directory(), "CREATE TABLE Ord (no INTEGER, cust INTEGER, PRIMARY KEY (no))");
  for (const char* values : {"10, 1", "11, 1", "12, 3"})
    Run(remote_.Directory(), std::string("INSERT INTO Ord (no, cust) VALUES (") + values + ")");
  struct Case {
    const char* text;
    int32_t rows;                    // rows affected
    std::vector<std::string> names;  // the first column of a SELECT
  };
  const std::vector<Case> cases = {
      {"SELECT name FROM Cust WHERE id = 2", 1, {"Baker"}},
      {"SELECT c.name, o.no FROM Ord o INNER JOIN Cust c ON c.id = o.cust ORDER BY o.no",
       3,
       {"Adams", "Adams", "Clark"}},
      {"SELECT c.name FROM Cust c LEFT OUTER JOIN Ord o ON o.cust = c.id WHERE o.no IS NULL",
       1,
       {"Baker"}},
      {"UPDATE Cust SET name = 'Baxter' WHERE id = 2", 1, {}},
      {"DELETE FROM Ord WHERE cust = 3", 1, {}},
      {"SELECT name, id FROM Cust ORDER BY id", 3, {"Adams", "Baxter", "Clark"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    TQueryStatement* statement = Statement(remote_.Directory(), c.text);
    TDataCursor* result = nullptr;
    std::string plan;
    statement->Execute(TStatementExecuteOptions{}, result, plan);
    EXPECT_EQ(statement->RowsAffected, c.rows);
    if (!c.names.empty()) {
      ASSERT_NE(result, nullptr);
      EXPECT_EQ(Names(*result, 1), c.names);
    }
    ASSERT_NE(statement->DataQuery, nullptr);
    EXPECT_EQ(statement->DataQuery->FStatementType, 0);
    EXPECT_TRUE(statement->DataQuery->FSourceTables.empty());
    EXPECT_EQ(statement->DataQuery->FResultCursor, nullptr);
  }
}

TEST_F(RemoteSqlTest, ErrorsComeBackWithTheirPlaceAndAreLoggedWithTheText) {
  CreateCustomers();
  TQueryStatement* statement = TQueryStatement::Create(remote_.Directory());
  statements_.push_back(statement);
  std::string message;
  const std::string text = "SELECT name FROM Cust\r\nWHERE (id = 2O27)";
  EXPECT_EQ(RaisedCode([&] { statement->Prepare(text); }, &message), MOVARI_SQLPARSE);
  EXPECT_NE(message.find("line 2"), std::string::npos) << message;
  EXPECT_NE(remote_.Host().Stderr().find("SQL [SELECT name FROM Cust"), std::string::npos)
      << remote_.Host().Stderr();
  // The statement stays usable.
  statement->Prepare("SELECT name FROM Cust");
  EXPECT_EQ(statement->StatementType, kSqlSelect);
}

TEST_F(RemoteSqlTest, RightsAndFileNamesAreCheckedInsideStatements) {
  CreateCustomers();
  TDataDirectory* clerk = ClerkDirectory();
  // Reading is allowed; writing and creating are not.
  TDataCursor* result = Run(clerk, "SELECT name FROM Cust");
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(Names(*result, 1).size(), 3u);
  EXPECT_EQ(RaisedCode([&] { Run(clerk, "INSERT INTO Cust (id, name) VALUES (9, 'Zed')"); }),
            MOVARI_REMOTENOTAUTH);
  EXPECT_EQ(RaisedCode([&] { Run(clerk, "CREATE TABLE Other (id INTEGER)"); }),
            MOVARI_REMOTENOTAUTH);
  EXPECT_FALSE(fs::exists(folder_ / "other.dat"));
  // No file outside the database's folder, whoever asks.
  EXPECT_EQ(RaisedCode([&] { Run(remote_.Directory(), "EXPORT TABLE Cust TO \"../x.txt\""); }),
            MOVARI_OSEACCES);
  EXPECT_EQ(RaisedCode([&] { Run(remote_.Directory(), "EXPORT TABLE Cust TO \"/tmp/x.txt\""); }),
            MOVARI_OSEACCES);
  EXPECT_FALSE(fs::exists(folder_.parent_path() / "x.txt"));
  Run(remote_.Directory(), "EXPORT TABLE Cust TO \"cust.txt\"");
  EXPECT_TRUE(fs::exists(folder_ / "cust.txt"));
}

TEST_F(RemoteSqlTest, TransactionStatementsFollowOnTheClientsDirectory) {
  CreateCustomers();
  TDataDirectory* directory = remote_.Directory();
  Run(directory, "START TRANSACTION");
  EXPECT_TRUE(directory->TransactionActive());
  Run(directory, "INSERT INTO Cust (id, name) VALUES (7, 'Gray')");
  Run(directory, "ROLLBACK");
  EXPECT_FALSE(directory->TransactionActive());
  EXPECT_EQ(Names(*Run(directory, "SELECT name FROM Cust"), 1).size(), 3u);
  // COMMIT without a transaction is the server's error and changes nothing
  // here.
  EXPECT_EQ(RaisedCode([&] { Run(directory, "COMMIT"); }), MOVARI_SQLEXEC);
  EXPECT_FALSE(directory->TransactionActive());
}

TEST_F(RemoteSqlTest, AQueryProgressCallbackThatAbortsIsAnsweredAndTheExchangeEnds) {
  CreateCustomers();
  TQueryStatement* update = Statement(remote_.Directory(), "UPDATE Cust SET name = 'Zed'");
  int calls = 0;
  update->SetQueryProgressCallback(&calls, [](void* object, int, bool& abort) {
    ++*static_cast<int*>(object);
    abort = true;
  });
  TStatementExecuteOptions options;
  options.WantProgress = true;
  TDataCursor* result = nullptr;
  std::string plan;
  EXPECT_NO_THROW(update->Execute(options, result, plan));
  EXPECT_GE(calls, 1);
  // The session goes on with the next exchange.
  EXPECT_EQ(Names(*Run(remote_.Directory(), "SELECT name FROM Cust"), 1).size(), 3u);
}

// The flag of a save is the caller's, whatever it holds: the server saves the
// result and sends its progress either way.
TEST_F(RemoteSqlTest, SavingAResultSendsProgressWhateverTheCallersFlag) {
  CreateCustomers();
  for (const uint8_t flag : {uint8_t{0}, uint8_t{1}, uint8_t{7}}) {
    SCOPED_TRACE(int{flag});
    TQueryStatement* select = Statement(remote_.Directory(), "SELECT * FROM Cust");
    TStatementExecuteOptions options;
    TDataCursor* result = nullptr;
    std::string plan;
    select->Execute(options, result, plan);
    std::vector<int> percents;
    select->SetProgressCallback(&percents, [](void* object, int percent) {
      static_cast<std::vector<int>*>(object)->push_back(percent);
    });
    const std::string saved = "Saved" + std::to_string(flag);
    select->SaveResult("Books", saved, flag);
    ASSERT_FALSE(percents.empty());
    EXPECT_EQ(percents.back(), 100);
    EXPECT_EQ(Names(*Run(remote_.Directory(), "SELECT name FROM " + saved), 1),
              (std::vector<std::string>{"Adams", "Baker", "Clark"}));
  }
}

TEST_F(RemoteSqlTest, FreeingAStatementOfALostServerRaisesNothing) {
  CreateCustomers();
  TQueryStatement* statement = Statement(remote_.Directory(), "SELECT name FROM Cust");
  statements_.clear();
  remote_.Host().Stop();
  remote_.Session()->OnRemoteReconnect = [](TDataSession&, bool& proceed, bool& stop_asking) {
    proceed = false;
    stop_asking = true;
  };
  EXPECT_NO_THROW(TQueryStatement::Free(statement));
}

// ---- Statements nobody waits for

// Nums(n) with 0..count-1, and a three-way join of it that runs for minutes
// unless stopped (each outer row is 1/count of it).
constexpr int kNums = 500;
constexpr const char* kLongSelect =
    "SELECT COUNT(*) FROM Nums a, Nums b, Nums c WHERE a.n + b.n + c.n = -1";

class RemoteLongStatementTest : public RemoteSqlTest {
 protected:
  void CreateNums() {
    Run(remote_.Directory(), "CREATE TABLE Nums (n INTEGER)");
    Run(remote_.Directory(), "START TRANSACTION");
    TDataCursor* nums = TDataCursor::Create(remote_.Directory());
    nums->SetTableName("Nums");
    nums->Open();
    std::vector<uint8_t> record(static_cast<size_t>(nums->GetRecordSize()));
    for (int32_t n = 0; n < kNums; ++n) {
      nums->PutField(1, record.data(), false, false, &n);
      nums->AppendRecord(record.data());
    }
    TDataCursor::Free(nums);
    Run(remote_.Directory(), "COMMIT");
  }
  // A new session of its own engine, logged in, with "Books" open.
  struct Client {
    TDataEngine engine;
    TDataSession* session = nullptr;
    TDataDirectory* directory = nullptr;
    explicit Client(int port) {
      session = CreateSession(engine);
      session->SetSessionType(stRemote);
      session->RemoteAddress = "127.0.0.1";
      session->RemotePort = port;
      session->RemoteUser = "Boss";
      session->RemotePassword = "pw";
      session->Connect();
      session->Login();
      directory = session->OpenDirectory("Books", "", false, false, false);
    }
    // Runs a statement; the engine error's code, 0 when none.
    uint32_t Run(const std::string& text) {
      TQueryStatement* statement = nullptr;
      const uint32_t code = RaisedCode([&] {
        statement = TQueryStatement::Create(directory);
        statement->Prepare(text);
        TStatementExecuteOptions options;
        TDataCursor* result = nullptr;
        std::string plan;
        statement->Execute(options, result, plan);
      });
      if (statement != nullptr) RaisedCode([&] { TQueryStatement::Free(statement); });
      return code;
    }
  };
  size_t ClosedConnections() {
    const std::string log = remote_.Host().Stderr();
    size_t count = 0;
    for (size_t at = log.find("Connection closed"); at != std::string::npos;
         at = log.find("Connection closed", at + 1))
      ++count;
    return count;
  }
};

// A sanitized build runs the statement's steps many times slower (under
// the thread sanitizer the dead client's statement took 21-24 s to stop on
// an 8-core machine, against under a second unsanitized). The host's clean
// stop then may outlast its 4 s and end by the forced exit.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr std::chrono::seconds kStopBound{45};
constexpr bool kSlowBuild = true;
#else
constexpr std::chrono::seconds kStopBound{5};
constexpr bool kSlowBuild = false;
#endif

TEST_F(RemoteLongStatementTest, AStatementOfAClientThatDiedStopsAtItsNextStep) {
  CreateNums();
  ASSERT_FALSE(HasFatalFailure());
  const size_t closed = ClosedConnections();
  int up[2];
  ASSERT_EQ(::pipe(up), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    Client client(remote_.MainPort());
    const char started = 1;
    if (::write(up[1], &started, 1) != 1) ::_exit(2);
    client.Run(kLongSelect);
    ::_exit(0);
  }
  ::close(up[1]);
  char started = 0;
  ASSERT_EQ(::read(up[0], &started, 1), 1);
  ::close(up[0]);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  const auto killed = std::chrono::steady_clock::now();
  while (ClosedConnections() == closed &&
         std::chrono::steady_clock::now() - killed < kStopBound + std::chrono::seconds(10))
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_GT(ClosedConnections(), closed) << remote_.Host().Stderr();
  EXPECT_LT(std::chrono::steady_clock::now() - killed, kStopBound);
}

TEST_F(RemoteLongStatementTest, StopRequestEndsTheHostDuringAStatementAndRollsBack) {
  CreateNums();
  ASSERT_FALSE(HasFatalFailure());
  Client client(remote_.MainPort());
  ASSERT_EQ(client.Run("START TRANSACTION"), 0u);
  ASSERT_EQ(client.Run("INSERT INTO Nums (n) VALUES (-7)"), 0u);
  // Set before the statement's thread may read it: the stopped host is not
  // asked again.
  client.session->OnRemoteReconnect = [](TDataSession&, bool& proceed, bool& stop_asking) {
    proceed = false;
    stop_asking = true;
  };
  // The statement ends with the host: an engine error, or the silent abort
  // of the reconnect it declines.
  std::thread statement([&] {
    try {
      client.Run(kLongSelect);
    } catch (...) {
    }
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const auto asked = std::chrono::steady_clock::now();
  EXPECT_EQ(remote_.Host().Stop(), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - asked, kStopBound);
  statement.join();
  EXPECT_NE(remote_.Host().Stderr().find("Connection closed"), std::string::npos);
  if (!kSlowBuild) {
    EXPECT_EQ(remote_.Host().Stderr().find("leaving without it"), std::string::npos);
  }

  // The transaction's row is not in the table.
  TDataEngine engine;
  TDataSession* local = CreateSession(engine);
  TDataDirectory* directory = local->OpenDirectory("", folder_.string(), false, false, false);
  TDataCursor* nums = TDataCursor::Create(directory);
  nums->SetTableName("Nums");
  nums->Open();
  EXPECT_EQ(nums->GetRecordCount(), kNums);
  TDataCursor::Free(nums);
  local->CloseDirectory(directory, false);
  engine.FreeSession(local);
}

}  // namespace
}  // namespace kt7
