// The remote statement facade against a scripted server: which items each
// request carries for the server's version.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "engine/core/remote_peer.h"
#include "engine/sql/query_statement.h"
#include "engine/sql/sql_query.h"

namespace kt7 {
namespace {

using test::MakeRemoteSession;
using test::TPeerConnection;
using test::TScriptedPeer;

struct SessionGuard {
  TDataSession* session;
  ~SessionGuard() { Engine().FreeSession(session); }
};

// The server notes each request with the sizes of its items and answers a
// DELETE prepare and its executions.
bool ServeStatements(TPeerConnection& c, int64_t version) {
  if (!c.Accept(version) || !c.AcceptLogin()) return false;
  for (;;) {
    const int code = c.Next();
    if (code < 0) return false;
    std::string line = std::string(RequestName(static_cast<uint16_t>(code))) + ":";
    std::string_view last;
    while (!c.in.AtEnd()) {
      last = c.in.ReadItem();
      line += " " + std::to_string(last.size());
    }
    // The flag's value too: it is the caller's.
    if (code == REQUEST_SAVERESULT && last.size() == 1)
      line += " (" + std::to_string(static_cast<uint8_t>(last[0])) + ")";
    c.Note(line);
    c.Reply(0, [&](TFrameWriter& w) {
      if (code == REQUEST_OPENDATADIR) {
        w.WriteInt32(9);
        w.WriteByte(0);
      } else if (code == REQUEST_CREATESTMT) {
        w.WriteInt32(5);
      } else if (code == REQUEST_PREPARESTMT) {
        w.WriteByte(kSqlDelete);
        w.WriteBool(true);
        w.WriteBool(true);
        w.WriteBool(false);
        w.WriteInt32(0);
        w.WriteText("t");
      } else if (code == REQUEST_EXECUTESTMT) {
        const double time = 0.5;
        w.WriteParam(&time, sizeof time);
        w.WriteInt32(3);
        if (version >= 41100) {  // the plan was wanted
          w.WriteInt32(4);
          w.WriteText("Plan");
        }
      }
    });
  }
}

// EXECUTESTMT carries its four switches only to servers that read them; a
// changed row limit prepares only a SELECT again; SAVERESULT carries the
// caller's flag.
TEST(RemoteStatementTest, RequestsCarryTheItemsTheServerReads) {
  for (int64_t version : {41000, 41100}) {
    SCOPED_TRACE(version);
    TScriptedPeer peer([version](TPeerConnection& c) { return ServeStatements(c, version); });
    TDataSession* session = MakeRemoteSession(peer);
    SessionGuard guard{session};
    session->RemoteUser = "Admin";
    session->RemotePassword = "pw";
    session->Connect();
    session->Login();
    TDataDirectory* directory = session->OpenDirectory("Books", "", false, false, true);
    {
      TQueryStatement* created = TQueryStatement::Create(directory);
      TQueryStatement& statement = *created;
      statement.Prepare("DELETE FROM t");
      TStatementExecuteOptions options;
      options.WantPlan = true;
      options.WantProgress = true;
      TDataCursor* result = nullptr;
      std::string plan;
      statement.Execute(options, result, plan);
      EXPECT_EQ(statement.RowsAffected, 3);
      statement.SetMaxRowCount(10);
      statement.Execute(options, result, plan);
      statement.SaveResult("Books", "Kept", 7);
      TQueryStatement::Free(created);
    }
    session->CloseDirectory(directory, false);
    session->Disconnect();
    const auto notes = peer.Finish();
    const std::string execute =
        version >= 41100 ? "REQUEST_EXECUTESTMT: 4 2 1 1 1 1" : "REQUEST_EXECUTESTMT: 4 2";
    const std::vector<std::string> expected{
        "REQUEST_OPENDATADIR: 5",
        "REQUEST_CREATESTMT: 4",
        "REQUEST_PREPARESTMT: 4 4 13 1 4 4 4",
        execute,
        execute,
        "REQUEST_SAVERESULT: 4 5 4 1 (7)",
        "REQUEST_FREESTMT: 4",
        "REQUEST_CLOSEDATADIR: 4",
    };
    EXPECT_EQ(notes, expected);
  }
}

}  // namespace
}  // namespace kt7
