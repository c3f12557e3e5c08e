/*
 * Checks how a session keeps its settings, passwords, directories and statements, and what it
 * leaves behind when it goes. The first tests need only an engine and a session in memory; the
 * later ones build real tables in a scratch folder, going from session to directory to table or
 * statement. The engine is created before the sessions that point to it and outlives them. Tests
 * of teardown free the session and then look at what is left, by opening the same tables through a
 * new session or by listing the folder.
 */
#include "engine/core/data_session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <vector>

#include "engine/sql/query_statement.h"
#include "engine/storage/data_cursor.h"
#include "engine/storage/data_directory.h"
#include "engine/support/engine_error.h"
#include "engine/support/os_layer.h"

namespace kt7 {
namespace {

class DataSessionTest : public ::testing::Test {
 protected:
  // The check value an encrypted table keeps: its password's digest
  // enciphered with that password's own context.
  std::array<uint8_t, 16> CheckValueOf(TDataPassword& password) {
    // Left uninitialised because the 16 bytes of the MD5 digest fill it completely. The cipher
    // works in place, so it gets this copy and the password's own digest stays as it was.
    std::array<uint8_t, 16> value;
    std::copy(password.Digest().begin(), password.Digest().end(), value.begin());
    engine_.EncryptBuffer(*password.Context(), value.data(), value.size());
    return value;
  }

  // Members are built in order and destroyed in reverse, so the engine has to stand before the
  // session that holds its address.
  TDataEngine engine_;
  TDataSession session_{&engine_};
};

TEST_F(DataSessionTest, DefaultsAreTheEngines) {
  EXPECT_EQ(session_.ProgressSteps(), 20);
  EXPECT_FALSE(session_.ForceBufferFlush());
  EXPECT_FALSE(session_.StrictChangeDetection());
  EXPECT_EQ(session_.LockRetryCount(), 15);
  EXPECT_EQ(session_.LockWaitTime(), 100);
  EXPECT_EQ(session_.LockProtocol(), lpPessimistic);
  // Compared with the call, not with a literal, since the temporary folder depends on the machine
  // and its environment.
  EXPECT_EQ(session_.PrivateDir(), GetTempDirectory());
  EXPECT_EQ(session_.SessionType(), stLocal);
  EXPECT_EQ(session_.RemoteAddress, "127.0.0.1");
  EXPECT_EQ(session_.RemotePort, 12005);
  EXPECT_EQ(session_.RemoteTimeout, 300);
  EXPECT_EQ(session_.RemotePingInterval, 60);
  EXPECT_FALSE(session_.RemotePing);
  EXPECT_EQ(session_.RemoteCompression, 0);
  EXPECT_EQ(session_.RemoteEncryptionPassword(), engine_.DefaultEncryptionPassword);
  EXPECT_FALSE(session_.Connected());
  EXPECT_FALSE(session_.IsServerSession());
}

TEST_F(DataSessionTest, SettersStoreTheirValues) {
  // Each value differs from the default checked in the test above, so a setter that did nothing
  // would show. Zero retries is kept as zero and not swapped for the default of 15.
  session_.SetForceBufferFlush(true);
  session_.SetStrictChangeDetection(true);
  session_.SetLockRetryCount(0);
  session_.SetLockWaitTime(7);
  session_.SetLockProtocol(lpOptimistic);
  EXPECT_TRUE(session_.ForceBufferFlush());
  EXPECT_TRUE(session_.StrictChangeDetection());
  EXPECT_EQ(session_.LockRetryCount(), 0);
  EXPECT_EQ(session_.LockWaitTime(), 7);
  EXPECT_EQ(session_.LockProtocol(), lpOptimistic);

  // Not connected: the type and the encryption settings may change.
  session_.SetSessionType(stRemote);
  session_.SetRemoteEncryption(true);
  session_.SetRemoteEncryptionPassword("other");
  EXPECT_TRUE(session_.IsRemote());
  EXPECT_TRUE(session_.RemoteEncryption());
  EXPECT_EQ(session_.RemoteEncryptionPassword(), "other");
}

TEST_F(DataSessionTest, ProgressStepPercent) {
  // The percentage is 100 divided by the steps in whole numbers: 3 gives 33, 20 gives 5, and 101
  // is the first count that falls to 0. Zero steps would divide by zero, so it gives 100, as one
  // step does.
  const struct {
    uint16_t steps;
    int percent;
  } kCases[] = {{0, 100}, {1, 100}, {3, 33}, {20, 5}, {101, 0}};
  for (const auto& c : kCases) {
    session_.SetProgressSteps(c.steps);
    EXPECT_EQ(session_.GetProgressStepPercent(), c.percent) << c.steps;
  }
}

TEST_F(DataSessionTest, PrivateDirIsTrimmedAndEndsInBackslash) {
  // The outer spaces go and one backslash is added. The second path already ends in one and must
  // not get another.
  session_.SetPrivateDir("  \\data\\priv  ");
  EXPECT_EQ(session_.PrivateDir(), "\\data\\priv\\");
  EXPECT_EQ(session_.GetPrivateDirectory(), "\\data\\priv\\");
  session_.SetPrivateDir("\\data\\priv\\");
  EXPECT_EQ(session_.PrivateDir(), "\\data\\priv\\");

  // Empty: the current folder stands in.
  session_.SetPrivateDir("");
  EXPECT_EQ(session_.PrivateDir(), "");
  // The setting itself stays empty; only GetPrivateDirectory resolves it. The assertion guards the
  // back() below, which is undefined on an empty string, and a current folder that already ends in
  // a backslash is expected unchanged.
  const std::string current = GetCurrentDirectoryText();
  ASSERT_FALSE(current.empty());
  EXPECT_EQ(session_.GetPrivateDirectory(), current.back() == '\\' ? current : current + "\\");
}

TEST_F(DataSessionTest, PasswordsAreCaseSensitiveAndKeptOnce) {
  session_.AddPassword("Secret");
  session_.AddPassword("Secret");
  session_.AddPassword("secret");
  session_.AddPassword("");
  // Four calls leave two entries: the repeated "Secret" and the empty text add nothing, while
  // "secret" counts as a password of its own.
  ASSERT_EQ(session_.ActivePasswords().size(), 2u);
  EXPECT_TRUE(session_.HasPassword("Secret"));
  EXPECT_TRUE(session_.HasPassword("secret"));
  EXPECT_FALSE(session_.HasPassword("SECRET"));
  EXPECT_EQ(session_.FindPassword("Secret")->Digest(), MD5DigestOfString("Secret"));
}

TEST_F(DataSessionTest, RemovedPasswordIsReusedWhenAddedAgain) {
  session_.AddPassword("one");
  session_.AddPassword("two");
  // The pointer is kept across the removal. Removing a password moves its object to the released
  // list instead of destroying it, so the later comparison can show that the same object came
  // back.
  TDataPassword* one = session_.FindPassword("one");

  session_.RemovePassword("one");
  // A password that was never added is passed over quietly: the released list still holds just
  // "one".
  session_.RemovePassword("absent");
  EXPECT_FALSE(session_.HasPassword("one"));
  ASSERT_EQ(session_.ReleasedPasswords().size(), 1u);

  session_.AddPassword("one");
  EXPECT_EQ(session_.FindPassword("one"), one);
  EXPECT_TRUE(session_.ReleasedPasswords().empty());

  session_.RemoveAllPasswords();
  EXPECT_TRUE(session_.ActivePasswords().empty());
  // "one" left the released list when it was added again, so the two entries are "one" and "two",
  // each there once.
  EXPECT_EQ(session_.ReleasedPasswords().size(), 2u);
}

TEST_F(DataSessionTest, LongPasswordsAreCutAndFoundCut) {
  // 300 characters are cut to 255. The lookup has to cut its text in the same way, or the second
  // add would miss the stored entry and keep a duplicate, and HasPassword would fail on the full
  // text.
  const std::string long_text(300, 'p');
  session_.AddPassword(long_text);
  session_.AddPassword(long_text);
  ASSERT_EQ(session_.ActivePasswords().size(), 1u);
  EXPECT_EQ(session_.ActivePasswords()[0]->Password().size(), 255u);
  EXPECT_TRUE(session_.HasPassword(long_text));
}

TEST_F(DataSessionTest, FindsThePasswordThatMatchesACheckValue) {
  session_.AddPassword("alpha");
  session_.AddPassword("beta");
  // "beta" is added second, so the search has to go past "alpha", whose key doesn't produce this
  // check value.
  TDataPassword* beta = session_.FindPassword("beta");
  const auto check = CheckValueOf(*beta);

  EXPECT_EQ(session_.FindPasswordByDigest(check.data()), beta);
  // Matching leaves the context ready for the next use.
  EXPECT_EQ(session_.FindPasswordByDigest(check.data()), beta);

  // The object still exists in the released list, but only active passwords are tried against a
  // check value.
  session_.RemovePassword("beta");
  EXPECT_EQ(session_.FindPasswordByDigest(check.data()), nullptr);
}

TEST_F(DataSessionTest, AssignedPasswordSharesTheContext) {
  session_.AddPassword("alpha");
  TDataPassword* alpha = session_.FindPassword("alpha");
  // This password belongs to the test and not to the session's lists. Assign hands it the very
  // context of the original, so it can match check values without setting up a key of its own.
  TDataPassword copy(&session_);
  copy.Assign(*alpha);
  EXPECT_EQ(copy.Password(), "alpha");
  EXPECT_EQ(copy.Context(), alpha->Context());
  EXPECT_TRUE(copy.MatchesCheckValue(CheckValueOf(*alpha).data()));
}

TEST_F(DataSessionTest, PasswordWithoutContextIsNotAdded) {
  // The hook fails while the key is being set up. AddPassword has to let the exception through and
  // leave no half-made entry in either list.
  engine_.Hooks.OnCryptoInit = [](const uint8_t*, size_t, TCipherContext&) {
    throw std::runtime_error("no cipher");
  };
  EXPECT_THROW(session_.AddPassword("alpha"), std::runtime_error);
  EXPECT_FALSE(session_.HasPassword("alpha"));
  EXPECT_TRUE(session_.ReleasedPasswords().empty());
}

TEST_F(DataSessionTest, PasswordHookDecidesWhetherToGoOn) {
  // With no handler set, the answer is not to go on. The handler answers through its reference
  // argument, and a password it adds is active once DoPassword returns.
  EXPECT_FALSE(session_.DoPassword());
  session_.OnPassword = [](TDataSession& session, bool& proceed) {
    session.AddPassword("given");
    proceed = true;
  };
  EXPECT_TRUE(session_.DoPassword());
  EXPECT_TRUE(session_.HasPassword("given"));
}

TEST_F(DataSessionTest, ServerSessionOnlyOutsideCallbacks) {
  engine_.IsServer = true;
  EXPECT_TRUE(session_.IsServerSession());
  // The engine is still a server here; the session's own flag alone turns the answer to false.
  session_.InsideCallback = true;
  EXPECT_FALSE(session_.IsServerSession());
}

TEST(DataSessionRegistryTest, EngineOwnsCreatedSessions) {
  TDataEngine engine;
  TDataSession* first = CreateSession(engine);
  TDataSession* second = CreateSession(engine);
  EXPECT_TRUE(engine.HasSession(first));
  EXPECT_EQ(engine.SessionCount(), 2u);
  EXPECT_EQ(first->Engine(), &engine);

  // Server procedures run with the session marked as inside a callback.
  bool marked = false;
  engine.IsServer = true;
  engine.Hooks.OnServerProcedure = [&](TDataSession* session, std::string_view,
                                       const std::vector<uint8_t>&,
                                       std::vector<uint8_t>&) { marked = session->InsideCallback; };
  std::vector<uint8_t> out;
  first->CallServerProcedure("Proc", {}, out);
  EXPECT_TRUE(marked);
  EXPECT_FALSE(first->InsideCallback);

  // `first` dangles from here on; only its address is looked up afterwards.
  engine.FreeSession(first);
  EXPECT_FALSE(engine.HasSession(first));
  EXPECT_TRUE(engine.HasSession(second));
  // `second` is freed with the engine.
}

// ---- Database directories

class DataSessionDirectoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the unique suffix over the six X's, so this must be a writable array and not
    // a pointer to a literal.
    char pattern[] = "/tmp/kt7sessionXXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder_ = pattern;
    path_ = folder_.string();
    // The engine takes paths with backslashes, so "/tmp/kt7sessionAbCdEf" becomes
    // "\tmp\kt7sessionAbCdEf".
    std::replace(path_.begin(), path_.end(), '/', '\\');
  }
  void TearDown() override {
    // With an error code, remove_all reports failure without throwing. Sessions local to a test
    // body are gone by the time this runs, so their files are closed first.
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

  TDataEngine engine_;
  std::filesystem::path folder_;
  std::string path_;  // the engine's form, without a trailing "\\"
};

TEST_F(DataSessionDirectoryTest, SameFolderSharesOneDirectoryByUseCount) {
  TDataSession session(&engine_);
  TDataDirectory* first = session.OpenDirectory("myDatabase", path_, false, false, true);
  // Another name, outer spaces and a trailing backslash still lead to the first directory, because
  // without name matching the folder decides. This call passes false for keeping tables open, yet
  // the directory keeps the true it was opened with.
  TDataDirectory* second =
      session.OpenDirectory("Other", "  " + path_ + "\\  ", false, false, false);
  EXPECT_EQ(first, second);
  EXPECT_EQ(first->UseCount, 2u);
  EXPECT_EQ(first->Path(), path_ + "\\");
  EXPECT_EQ(first->GetDatabaseName(), path_);
  EXPECT_TRUE(first->KeepTablesOpen);

  session.CloseDirectory(first, false);
  ASSERT_EQ(session.Directories().size(), 1u);
  EXPECT_EQ(first->UseCount, 1u);
  // A directory of another session is left alone.
  TDataSession other(&engine_);
  other.CloseDirectory(first, false);
  EXPECT_EQ(first->UseCount, 1u);
  // This gives back the last use, which takes the directory off the list, so `first` is not
  // touched again.
  session.CloseDirectory(first, false);
  EXPECT_TRUE(session.Directories().empty());
}

TEST_F(DataSessionDirectoryTest, MatchingNamesGivesADirectoryPerName) {
  TDataSession session(&engine_);
  TDataDirectory* a = session.OpenDirectory("Books", path_, true, false, false);
  TDataDirectory* b = session.OpenDirectory("Ledger", path_, true, false, false);
  // Names are compared without outer spaces or case, so " books " finds "Books". "Ledger" gets its
  // own directory although the folder is the same.
  TDataDirectory* c = session.OpenDirectory(" books ", path_, true, false, false);
  EXPECT_NE(a, b);
  EXPECT_EQ(a, c);
  EXPECT_EQ(session.Directories().size(), 2u);

  TDataDirectory* memory = session.OpenDirectory("memory", "", false, false, false);
  EXPECT_TRUE(memory->IsInMemory());
  EXPECT_EQ(memory->Path(), "");
}

TEST_F(DataSessionDirectoryTest, RemoteSessionsFindDirectoriesByNameOnTheServerSide) {
  TDataSession session(&engine_);
  session.SetSessionType(stRemote);
  // The fourth argument is all that differs from the call that succeeds below: without it, a
  // remote session needs a connection. The failed open must leave nothing in the list.
  EXPECT_THROW(session.OpenDirectory("Books", "", false, false, false), EMOVARIEngineError);
  EXPECT_EQ(LastRaisedError().code, MOVARI_REMOTECONNECT);
  EXPECT_TRUE(session.Directories().empty());

  TDataDirectory* books = session.OpenDirectory("Books", "", false, true, false);
  EXPECT_EQ(books->Path(), "");
  EXPECT_EQ(books->GetDatabaseName(), "Books");
  EXPECT_EQ(session.OpenDirectory(" BOOKS", "", false, true, false), books);
  EXPECT_EQ(books->UseCount, 2u);
}

// The directories go before the passwords whose keys their tables borrow: an
// encrypted table still writing its caches while the session goes finds its
// key.
TEST_F(DataSessionDirectoryTest, FreeingTheSessionClosesItsTablesFirst) {
  TFieldDescriptor id{};
  id.Name.Assign("ID");
  id.DataType = kFieldInteger;
  SetFieldDataSize(id);
  id.FieldNumber = 1;
  id.Offset = 25;
  TTableDefinition definition;
  // The span only refers to `id`, so the descriptor has to live until the table files have been
  // created.
  definition.Fields = std::span<const TFieldDescriptor>(&id, 1);
  definition.Encrypted = true;
  definition.Password = "key";

  auto session = std::make_unique<TDataSession>(&engine_);
  session->AddPassword("key");
  TDataDirectory* directory = session->OpenDirectory("db", path_, false, false, false);
  TDataTable* table = directory->CreateTableFiles("Safe", definition, false);
  TRecord* record = nullptr;
  ASSERT_TRUE(table->GetRecordBuffer(nullptr, 1, false, 0, record));
  // The change exists only in the cached buffer. It is marked dirty before release and the record
  // count is raised by hand, as no cursor does that here; the reader below checks both the byte
  // and the count.
  record->Data()[26] = 'K';
  record->SetDirty(true);
  table->ReleaseRecordBuffer(record);
  table->IncrementRecordCount();
  // Neither the table nor the directory is closed beforehand, so the session must do it. Both
  // pointers dangle afterwards.
  session.reset();  // the exclusive table writes its caches as it closes

  TDataSession reader(&engine_);
  // The password list went with the first session, so the new one needs the key before it opens
  // the encrypted table.
  reader.AddPassword("key");
  TDataDirectory* again = reader.OpenDirectory("db", path_, false, false, false);
  TDataTable* safe = again->OpenTable("Safe", TTableOpenOptions{});
  EXPECT_EQ(safe->GetRecordCount(), 1);
  ASSERT_TRUE(safe->GetRecordBuffer(nullptr, 1, false, 0, record));
  EXPECT_EQ(record->Data()[26], 'K');
  safe->ReleaseRecordBuffer(record);
}

// Runs a statement on the directory and leaves it allocated there, its
// result open, as a window that forgot to free its query does.
TQueryStatement* RunAndKeep(TDataDirectory* directory, const std::string& sql) {
  TQueryStatement* statement = TQueryStatement::Create(directory);
  statement->Prepare(sql);
  // The cursor and the plan are dropped on return, so the result stays with the statement, and
  // freeing that is left to the caller or the session.
  TDataCursor* result = nullptr;
  std::string plan;
  statement->Execute({}, result, plan);
  return statement;
}

void RunAndFree(TDataDirectory* directory, const std::string& sql) {
  // Only the statement is freed. The use of the directory that the caller opened stays until its
  // session goes.
  TQueryStatement::Free(RunAndKeep(directory, sql));
}

// A statement holds a use of each directory its tables are read from, which
// need not be the one it is registered with. Freeing the session with such
// statements still allocated frees each statement and each directory once,
// and leaves no table open behind.
TEST_F(DataSessionDirectoryTest, FreeingTheSessionFreesStatementsStillAllocated) {
  const std::filesystem::path other_folder = folder_ / "other";
  std::filesystem::create_directory(other_folder);
  const std::string other_path = path_ + "\\other";
  {
    // The inner scope ends this session, and with it its hold on the tables, before the first case
    // runs. Its repeated opens of one folder just add uses to the same directory.
    TDataSession setup(&engine_);
    setup.SetPrivateDir(path_);
    RunAndFree(setup.OpenDirectory("db", path_, false, false, false),
               "CREATE TABLE Budget (ID INTEGER, Name CHAR(10))");
    for (const char* row : {"(2, 'Rent')", "(1, 'Wages')"}) {
      RunAndFree(setup.OpenDirectory("db", path_, false, false, false),
                 std::string("INSERT INTO Budget VALUES ") + row);
    }
    RunAndFree(setup.OpenDirectory("other", other_path, false, false, false),
               "CREATE TABLE Totals (ID INTEGER)");
  }
  // The cases vary the order in which directories are listed and who holds the last use of them.
  // In the last row, the statement is registered with the second directory but reads from the
  // first, and after the caller's closes only statements keep the two alive.
  const struct {
    const char* name;
    bool other_first;  // the other folder's directory is listed first
    bool close_own;    // the caller gives its use of the directory back
    const char* sql;
  } kCases[] = {
      {"own table, use kept", false, false, "SELECT * FROM Budget"},
      {"own table, only the statement's use", false, true, "SELECT * FROM Budget"},
      {"own table, sorted result", false, true, "SELECT Name FROM Budget ORDER BY Name"},
      {"other folder listed first", true, false, "SELECT * FROM \"OTHER\\Totals\""},
      {"other folder listed first, only the statement's uses", true, true,
       "SELECT * FROM \"OTHER\\Totals\""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    std::string sql = c.sql;
    // The folder is only known at run time, so the five letters of the placeholder are replaced
    // with its path inside the quoted table name.
    const size_t at = sql.find("OTHER");
    if (at != std::string::npos) sql.replace(at, 5, other_path);
    auto session = std::make_unique<TDataSession>(&engine_);
    session->SetPrivateDir(path_);
    TDataDirectory* other =
        c.other_first ? session->OpenDirectory("other", other_path, false, false, false) : nullptr;
    TDataDirectory* own = session->OpenDirectory("db", path_, false, false, false);
    RunAndKeep(own, sql);
    // A second statement on the same directory, so even the cases that read Totals leave one
    // statement open on a table in `own`.
    RunAndKeep(own, "SELECT COUNT(*) FROM Budget");
    if (c.close_own) {
      // From here the directories live only through the uses their statements hold, and the test
      // doesn't use either pointer again.
      session->CloseDirectory(own, false);
      if (other != nullptr) session->CloseDirectory(other, false);
    }
    session.reset();

    // Every table was closed with the session: an exclusive open succeeds.
    TDataSession next(&engine_);
    TDataDirectory* again = next.OpenDirectory("db", path_, false, false, false);
    TDataTable* budget = again->OpenTable("Budget", TTableOpenOptions{.Exclusive = true});
    EXPECT_EQ(budget->GetRecordCount(), 2);
    again->ReleaseTable(budget);
    TDataDirectory* totals = next.OpenDirectory("other", other_path, false, false, false);
    totals->ReleaseTable(totals->OpenTable("Totals", TTableOpenOptions{.Exclusive = true}));
  }
}

// A session without a private folder makes its own in the temporary folder
// for canned results; freeing the session removes it with the lock file its
// directory left there, and leaves it standing when something else put a
// file in it.
TEST_F(DataSessionDirectoryTest, AResultFolderOfItsOwnGoesWithTheSession) {
  const std::filesystem::path temp = folder_ / "temp";
  std::filesystem::create_directory(temp);
  const char* old = std::getenv("TMPDIR");
  // Copied because setenv may invalidate the text getenv returned; afterwards `old` is only
  // compared with null.
  const std::string kept = old != nullptr ? old : "";
  setenv("TMPDIR", temp.c_str(), 1);
  {
    TDataSession setup(&engine_);
    // With a private folder set, this session makes none in the temporary folder, where the loop
    // below expects to find exactly one entry.
    setup.SetPrivateDir(path_);
    RunAndFree(setup.OpenDirectory("db", path_, false, false, false),
               "CREATE TABLE Budget (ID INTEGER, Name CHAR(10))");
    RunAndFree(setup.OpenDirectory("db", path_, false, false, false),
               "INSERT INTO Budget VALUES (2, 'Rent')");
  }
  for (const bool foreign_file : {false, true}) {
    SCOPED_TRACE(foreign_file ? "a foreign file in the folder" : "only the session's files");
    auto session = std::make_unique<TDataSession>(&engine_);
    // The default is the temporary folder itself, so the setting has to be emptied for the session
    // to make a folder of its own.
    session->SetPrivateDir("");
    TDataDirectory* own = session->OpenDirectory("db", path_, false, false, false);
    TQueryStatement::Free(RunAndKeep(own, "SELECT Name FROM Budget ORDER BY Name"));
    // The statement is already freed, yet its folder is still there: it belongs to the session and
    // goes only with it.
    std::vector<std::filesystem::path> made(std::filesystem::directory_iterator(temp), {});
    ASSERT_EQ(made.size(), 1u);
    // The unnamed stream closes at the end of the statement, so the file is on disk before the
    // session goes.
    if (foreign_file) std::ofstream(made[0] / "notes.txt") << "mine";
    session.reset();
    if (foreign_file) {
      EXPECT_TRUE(std::filesystem::exists(made[0] / "notes.txt"));
      // The test clears away what the session rightly left, so the check for an empty folder holds
      // in both passes.
      std::filesystem::remove_all(made[0]);
    }
    EXPECT_TRUE(std::filesystem::is_empty(temp));
  }
  // The environment is shared by the whole process, so later tests would see the change. A
  // variable that wasn't set before is removed again, not left as an empty text.
  if (old != nullptr) {
    setenv("TMPDIR", kept.c_str(), 1);
  } else {
    unsetenv("TMPDIR");
  }
}

}  // namespace
}  // namespace kt7
