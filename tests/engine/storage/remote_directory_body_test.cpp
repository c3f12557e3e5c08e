// A remote directory and its tables against a scripted server: every
// transaction step is one request, and the client takes no lock and touches
// no file of its own (the server holds both).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/core/remote_peer.h"
#include "engine/storage/backup.h"
#include "engine/storage/data_directory.h"
#include "engine/storage/storage_test_support.h"
#include "engine/storage/table_operations.h"

namespace kt7 {
namespace {

using test::TPeerConnection;
using test::TScriptedPeer;

struct SessionGuard {
  TDataSession* session;
  ~SessionGuard() { Engine().FreeSession(session); }
};

// Notes each request by name with its items' sizes; answers the directory
// open with handle 9.
bool Serve(TPeerConnection& c) {
  if (!c.Accept(42600) || !c.AcceptLogin()) return false;
  for (;;) {
    const int code = c.Next();
    if (code < 0) return false;
    c.NoteRequest(code);
    c.Reply(0, [&](TFrameWriter& w) {
      if (code == REQUEST_OPENDATADIR) {
        w.WriteInt32(9);
        w.WriteByte(0);
      }
    });
  }
}

void LogIn(TDataSession& session) {
  session.RemoteUser = "Admin";
  session.RemotePassword = "pw";
  session.Connect();
  session.Login();
}

// Whole-database and listed transactions with record, table and semaphore
// locks inside them: only the three transaction requests go to the server,
// and the client's tables succeed at every lock without a file or a lock
// file. Closing with a transaction still active sends no rollback: the
// server ends it with the handle.
TEST(RemoteDirectoryBodyTest, TransactionsAreRequestsAndLocksStayWithTheServer) {
  TScriptedPeer peer(Serve);
  TDataSession* session = test::MakeRemoteSession(peer);
  SessionGuard guard{session};
  LogIn(*session);
  TDataDirectory* directory = session->OpenDirectory("Books", "", false, false, true);
  EXPECT_EQ(directory->Locks(), nullptr);
  EXPECT_EQ(directory->GetDatabaseName(), "Books");
  EXPECT_TRUE(WorkFolderOf(directory).empty());

  TDataTable* table = directory->OpenTable("Customer", TTableOpenOptions{});
  EXPECT_TRUE(table->IsOpen());
  directory->StartTransaction(false);
  EXPECT_TRUE(table->InTransaction());
  EXPECT_FALSE(table->LockRecord(5));
  table->UnlockRecord(5);  // kept until the transaction ends
  EXPECT_TRUE(table->LockSemaphore(3));
  EXPECT_TRUE(table->UnlockSemaphore(3));
  directory->CommitTransaction(true, false, false);
  EXPECT_TRUE(directory->TransactionActive());
  directory->RollbackTransaction(false);
  EXPECT_FALSE(table->InTransaction());
  EXPECT_FALSE(table->LockTable());
  table->UnlockTable();

  const std::vector<std::string> listed{"Customer", "Vendor"};
  directory->StartTransaction(false, &listed);
  EXPECT_EQ(directory->TransactionTables().size(), 2u);
  directory->CommitTransaction(false, true, false);
  EXPECT_FALSE(directory->TransactionActive());

  // Steps the caller already made on the server are not sent again.
  directory->StartTransaction(true);
  directory->CommitTransaction(true, true, true);

  directory->StartTransaction(false);
  directory->ReleaseTable(table);
  session->CloseDirectory(directory, false);
  session->Disconnect();
  const std::vector<std::string> expected{
      "REQUEST_OPENDATADIR: 5 1", "REQUEST_STARTTRANS: 4 4",     "REQUEST_COMMITTRANS: 4 1 1",
      "REQUEST_ROLLBACKTRANS: 4", "REQUEST_STARTTRANS: 4 4 8 6", "REQUEST_COMMITTRANS: 4 1 1",
      "REQUEST_STARTTRANS: 4 4",  "REQUEST_CLOSEDATADIR: 4",
  };
  EXPECT_EQ(peer.Finish(), expected);
}

// The server's word on writing binds a remote directory only; a local one's
// lock file decides.
TEST(RemoteDirectoryBodyTest, ServerReadOnlyBindsOnlyTheRemoteDirectory) {
  TScriptedPeer peer(Serve);
  TDataSession* session = test::MakeRemoteSession(peer);
  SessionGuard guard{session};
  LogIn(*session);
  TDataDirectory* remote = session->OpenDirectory("Books", "", false, false, true);
  remote->SetRemoteReadOnly(true);
  EXPECT_TRUE(remote->ReadOnly());
  // Nothing goes to the server for a read-only database.
  remote->StartTransaction(false);
  EXPECT_FALSE(remote->TransactionActive());
  session->CloseDirectory(remote, false);
  session->Disconnect();
  EXPECT_EQ(peer.Finish(),
            (std::vector<std::string>{"REQUEST_OPENDATADIR: 5 1", "REQUEST_CLOSEDATADIR: 4"}));

  char pattern[] = "/tmp/kt7remotebodyXXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  std::string path = std::string(pattern) + "/";
  std::replace(path.begin(), path.end(), '/', '\\');
  TDataSession* local_session = CreateSession(Engine());
  SessionGuard local_guard{local_session};
  {
    TDataDirectory local(local_session, path, "db");
    local.SetRemoteReadOnly(true);
    EXPECT_FALSE(local.ReadOnly());
    EXPECT_NE(local.Locks(), nullptr);
  }
  std::error_code ignored;
  std::filesystem::remove_all(pattern, ignored);
}

}  // namespace
}  // namespace kt7
