// The statement model: kinds and rights, naming of source tables, plan-line
// wrapping, right checks of server-side sessions, execution errors, and the
// forwarding of events to the facade's callbacks.
#include "engine/sql/sql_query.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/core/data_engine.h"
#include "engine/core/data_session.h"
#include "engine/sql/query_statement.h"
#include "engine/storage/data_cursor.h"
#include "engine/storage/data_directory.h"
#include "engine/support/engine_error.h"
#include "sql_test_support.h"

namespace kt7::test {
namespace {

// A right of -1 stands for a kind that needs no right. Kinds may share a right, as EMPTY TABLE
// does with DELETE (3). The rows for 21 and 255 lie past the last named kind, so both lookups must
// answer for any byte and not index beyond their range.
TEST(SqlQuery, KindNamesAndRights) {
  struct Case {
    uint8_t kind;
    const char* name;
    int right;
  };
  const Case cases[] = {
      {0, "UNKNOWN", -1},
      {1, "SELECT", 0},
      {2, "INSERT", 1},
      {3, "UPDATE", 2},
      {4, "DELETE", 3},
      {5, "CREATE TABLE", 4},
      {6, "ALTER TABLE", 5},
      {7, "EMPTY TABLE", 3},
      {8, "OPTIMIZE TABLE", 8},
      {9, "EXPORT TABLE", 0},
      {10, "IMPORT TABLE", 1},
      {11, "VERIFY TABLE", 8},
      {12, "REPAIR TABLE", 8},
      {13, "UPGRADE TABLE", 8},
      {14, "DROP TABLE", 6},
      {15, "RENAME TABLE", 7},
      {16, "CREATE INDEX", 4},
      {17, "DROP INDEX", 6},
      {18, "START TRANSACTION", -1},
      {19, "ROLLBACK", -1},
      {20, "COMMIT", -1},
      {21, "UNKNOWN", -1},
      {255, "UNKNOWN", -1},
  };
  for (const Case& c : cases) {
    // The cast prints the kind as a number when a check fails; a uint8_t would stream as a
    // character.
    EXPECT_EQ(TDataQuery::GetStatementTypeName(c.kind), c.name) << int(c.kind);
    EXPECT_EQ(StatementTypeRight(c.kind), c.right) << int(c.kind);
  }
}

TEST(SqlQuery, DefaultsOfANewQuery) {
  TDataQuery q(nullptr);
  EXPECT_EQ(q.FMaxRowCount, -1);
  EXPECT_EQ(q.FTop, -1);
  EXPECT_EQ(q.FIndexPageSize, 4096u);
  EXPECT_EQ(q.FBlobBlockSize, 512u);
  EXPECT_EQ(q.FUserMajorVersion, 1);
  EXPECT_EQ(q.FUserMinorVersion, 0);
  // The cast compares the value as a signed 32-bit number, so an all-ones value matches -1 even if
  // the field is unsigned.
  EXPECT_EQ(static_cast<int32_t>(q.FLastAutoInc), -1);
  EXPECT_EQ(q.FDelimiter, ',');
  EXPECT_EQ(q.FDecimalSeparator, '.');
  EXPECT_EQ(q.FDateFormat, "yyyy-mm-dd");
  EXPECT_EQ(q.FTimeFormat, "hh:mm:ss.zzz ampm");
  EXPECT_TRUE(q.FSpaceChars.none());
  EXPECT_EQ(q.GetFirstSourceTable(), nullptr);
  // Descriptor slots come zero-filled.
  q.AllocateFieldDescs();
  q.AllocateIndexDescs();
  // There are 1024 field slots and 31 index slots; the byte read below is at offset 767 of the
  // last field slot, so the zero fill must reach that far.
  ASSERT_EQ(q.FFieldDescs->size(), 1024u);
  ASSERT_EQ(q.FIndexDescs->size(), 31u);
  EXPECT_EQ((*q.FFieldDescs)[1023][767], 0);
  EXPECT_EQ((*q.FTextIndexDesc)[0], 0);
}

// The session takes the engine's address, so engine_ is declared first: it is built before
// session_ and destroyed after it.
class SqlQueryDatabaseTest : public ::testing::Test {
 protected:
  TDataEngine engine_;
  TDataSession session_{&engine_};
};

TEST_F(SqlQueryDatabaseTest, SourceTableNames) {
  TDataDirectory* memory = session_.OpenDirectory("Memory", "Memory", false, false, false);
  TQueryStatement statement(memory);
  TDataQuery& q = *statement.DataQuery;
  struct Case {
    const char* written;
    const char* correlation;  // set before the name, or null
    const char* table;
    const char* database;
    const char* correlation_after;
  };
  // The part after the last delimiter, less its .dat extension in either case, becomes the table,
  // and the part before it the database. "/srv/books/Ord" thus gives table "Ord" and database
  // "\srv\books", with slashes turned into backslashes. A name without a path takes the
  // statement's database.
  const Case cases[] = {
      {"Cust", nullptr, "Cust", "Memory", "Cust"},
      {"Cust.dat", "c", "Cust", "Memory", "c"},
      {"c:\\data\\Ord.DAT", nullptr, "Ord", "c:\\data", "Ord"},
      {"/srv/books/Ord", nullptr, "Ord", "\\srv\\books", "Ord"},
      {"Memory\\Tmp", nullptr, "Tmp", "Memory", "Tmp"},
  };
  for (const Case& c : cases) {
    TSourceTable table(&q);
    // The correlation name has to be set before the table name here: SetTableName falls back to
    // the table's own name only when none is there, so "c" survives while "Cust" fills an empty
    // one.
    if (c.correlation != nullptr) table.SetCorrelationName(c.correlation);
    table.SetTableName(c.written);
    EXPECT_EQ(table.FTableName, c.table) << c.written;
    EXPECT_EQ(table.FDatabaseName, c.database) << c.written;
    EXPECT_EQ(table.FCorrelationName, c.correlation_after) << c.written;
  }
  // A server-side session names the statement's database by its name and
  // trims a path of its delimiters.
  engine_.IsServer = true;
  TSourceTable plain(&q);
  plain.SetTableName("Cust");
  EXPECT_EQ(plain.FDatabaseName, "Memory");
  TSourceTable pathed(&q);
  pathed.SetTableName("\\Books\\Cust");
  EXPECT_EQ(pathed.FDatabaseName, "Books");
  engine_.IsServer = false;
  statement.DataQuery.reset();
  session_.CloseDirectory(memory, false);
}

TEST_F(SqlQueryDatabaseTest, RightsAreCheckedOnlyInServerSessions) {
  TDataDirectory* memory = session_.OpenDirectory("Memory", "Memory", false, false, false);
  std::vector<int> asked;
  // The handler only records what it is asked, so the list shows both which rights were requested
  // and that a kind without a right never got here.
  session_.OnCheckDatabaseRight = [&asked](TDataSession&, TDataDirectory*, int right) {
    asked.push_back(right);
  };
  {
    // The inner block destroys the statement before the directory it was built on is closed.
    TQueryStatement statement(memory);
    TDataQuery& q = *statement.DataQuery;
    q.FStatementType = kSqlDelete;
    q.CheckDatabaseRight(memory);
    EXPECT_TRUE(asked.empty());
    engine_.IsServer = true;
    // Delete asks for right 3 and rename for right 7. Commit and kind 0 map to -1 and must not
    // call the handler, which leaves {3, 7}.
    for (uint8_t kind : {kSqlDelete, kSqlRenameTable, kSqlCommit, uint8_t{0}}) {
      q.FStatementType = kind;
      q.CheckDatabaseRight(memory);
    }
    EXPECT_EQ(asked, (std::vector<int>{3, 7}));
    // A callback that runs for the session is no server request.
    session_.InsideCallback = true;
    q.FStatementType = kSqlInsert;
    // An insert would ask for right 1 in a server session, so an unchanged count of two shows that
    // InsideCallback alone suppresses the check.
    q.CheckDatabaseRight(memory);
    EXPECT_EQ(asked.size(), 2u);
    engine_.IsServer = false;
    session_.InsideCallback = false;
  }
  session_.CloseDirectory(memory, false);
}

TEST_F(SqlQueryDatabaseTest, ExecutionErrorsNameTheDatabase) {
  TDataDirectory* memory = session_.OpenDirectory("Memory", "Memory", false, false, false);
  {
    TQueryStatement statement(memory);
    const auto error = CatchEngineError([&] { statement.DataQuery->RaiseError("No rows"); });
    ASSERT_TRUE(error.has_value());
    // The error keeps the bare text in its message, while the prefix appears only in the full what
    // text.
    EXPECT_EQ(error->code, MOVARI_SQLEXEC);
    EXPECT_EQ(error->message, "No rows");
    EXPECT_NE(error->what.find("SQL execution error - No rows"), std::string::npos);
  }
  session_.CloseDirectory(memory, false);
}

TEST(SqlQuery, PlanLinesWrapAtEightyColumns) {
  TQueryStatement statement(nullptr);
  TDataQuery& q = *statement.DataQuery;
  std::string words;
  // The thirty words and their separators come to 270 characters, so at most 80 to a line gives at
  // least four pieces. Every third word ends in a comma, which puts both kinds of separator in the
  // text.
  for (int i = 0; i < 30; ++i) words += "column" + std::to_string(i) + (i % 3 == 0 ? ", " : " ");
  q.AddPlanLine(words);
  q.AddPlanLine();
  q.AddPlanLine(std::string(100, 'x') + " tail");
  q.AddPlanLine("first-second\r\nthird");
  ASSERT_EQ(statement.PlanLines.size(), 4u);
  // Every piece fits in 80 columns, ends at a blank or comma, and the pieces
  // give back the text without the blanks at the breaks.
  const std::string& wrapped = statement.PlanLines[0];
  std::string joined;
  size_t start = 0;
  for (;;) {
    const size_t end = wrapped.find("\r\n", start);
    // On the last piece end is npos, and substr cuts the oversized length at the end of the
    // string. That piece leaves the loop before the separator check, as no break follows it.
    const std::string piece = wrapped.substr(start, end - start);
    EXPECT_LE(piece.size(), 80u) << piece;
    joined += piece;
    if (end == std::string::npos) break;
    EXPECT_TRUE(piece.back() == ' ' || piece.back() == ',') << piece;
    start = end + 2;
  }
  // Only blanks at the breaks are dropped.
  auto without_blanks = [](std::string text) {
    std::erase(text, ' ');
    return text;
  };
  EXPECT_EQ(without_blanks(joined), without_blanks(words));
  // The words through column8 take 75 characters and column9 would pass 80, so a filled first line
  // breaks near there; a much earlier break means lines are cut too short.
  EXPECT_GT(wrapped.find("\r\n"), 60u);
  EXPECT_EQ(statement.PlanLines[1], "");
  // A word longer than a line stays whole and breaks at the next blank.
  EXPECT_EQ(statement.PlanLines[2], std::string(100, 'x') + " \r\ntail");
  // Existing line breaks are kept as they are.
  EXPECT_EQ(statement.PlanLines[3], "first-second\r\nthird");
}

TEST(SqlQuery, EventsReachTheFacadeCallbacks) {
  struct Recorder {
    std::vector<std::string> events;
  };
  Recorder first;
  Recorder second;
  TQueryStatement statement(nullptr);
  TDataQuery& q = *statement.DataQuery;
  // Without handlers nothing happens.
  bool abort = false;
  q.DoQueryProgress(10, abort);
  q.ProgressAdapter()(5);
  EXPECT_FALSE(abort);

  // The handlers capture nothing, so they can be passed as plain functions; the recorder comes
  // back as the untyped first argument and must be cast to the type that was registered.
  statement.SetQueryProgressCallback(&first, [](void* o, int percent, bool& stop) {
    static_cast<Recorder*>(o)->events.push_back("query " + std::to_string(percent));
    stop = percent >= 50;
  });
  statement.SetProgressCallback(&first, [](void* o, int percent) {
    static_cast<Recorder*>(o)->events.push_back("progress " + std::to_string(percent));
  });
  statement.SetStepProgressCallback(&first, [](void* o, std::string_view step, int percent) {
    static_cast<Recorder*>(o)->events.push_back(std::string(step) + " " + std::to_string(percent));
  });
  statement.SetDataLostCallback(
      &first, [](void* o, uint8_t cause, std::string_view context, bool& stop_asking, bool& go) {
        static_cast<Recorder*>(o)->events.push_back("lost " + std::to_string(cause) + " " +
                                                    std::string(context));
        stop_asking = true;
        go = false;
      });
  statement.SetLogCallback(&first, [](void* o, std::string_view message) {
    static_cast<Recorder*>(o)->events.push_back("log " + std::string(message));
  });
  // The handler sets stop from 50 percent on, so this value is the lowest that turns abort true.
  q.DoQueryProgress(50, abort);
  EXPECT_TRUE(abort);
  q.ProgressAdapter()(20);
  q.StepProgressAdapter()("Verifying", 30);
  // Both flags start opposite to what the handler writes, so the checks fail unless its references
  // reach the caller's variables.
  bool stop_asking = false;
  bool proceed = true;
  q.DataLostAdapter()(1, "key", stop_asking, proceed);
  EXPECT_TRUE(stop_asking);
  EXPECT_FALSE(proceed);
  // The log handler was registered with first, yet its event must land in second: the target is
  // replaced for a handler already set, without registering it again.
  statement.SetCallbackTarget(&second);
  q.LogAdapter()("done");
  EXPECT_EQ(first.events,
            (std::vector<std::string>{"query 50", "progress 20", "Verifying 30", "lost 1 key"}));
  EXPECT_EQ(second.events, (std::vector<std::string>{"log done"}));
}

TEST(SqlQuery, AliasListsCompareNamesIgnoringCase) {
  TSourceAliasStringList list;
  for (const char* name : {"ord", "Cust", "ITEMS"}) list.Add(name);
  list.Sort();
  EXPECT_EQ(list[0], "Cust");
  EXPECT_EQ(list[2], "ord");
  // The start value 99 is no valid position, so Find must write the index itself. On a miss it
  // gives the insertion place: "Jobs" belongs between "ITEMS" and "ord", at 2. This relies on the
  // list having been sorted.
  size_t index = 99;
  EXPECT_TRUE(list.Find("items", index));
  EXPECT_EQ(index, 1u);
  EXPECT_FALSE(list.Find("Jobs", index));
  EXPECT_EQ(index, 2u);
}

}  // namespace
}  // namespace kt7::test

namespace kt7::test {
namespace {

// With a live result, the result cursor and the table's cursor are one object, so the directory
// counts one cursor; otherwise it counts two. Destroying the statement must bring either count to
// zero, and FLiveResult tells it that the shared cursor is not to be freed a second time.
TEST_F(SqlQueryDatabaseTest, ALiveResultCursorIsFreedOnceWithItsTable) {
  TDataDirectory* memory = session_.OpenDirectory("Memory", "Memory", false, false, false);
  for (const bool live : {true, false}) {
    auto statement = std::make_unique<TQueryStatement>(memory);
    TDataQuery& q = *statement->DataQuery;
    auto table = std::make_unique<TSourceTable>(&q);
    table->FCursor = TDataCursor::Create(memory);
    q.FResultCursor = live ? table->FCursor : TDataCursor::Create(memory);
    q.FLiveResult = live;
    // The query takes ownership of the table here and the local pointer becomes null, so the
    // cursor had to be read from it earlier.
    q.FSourceTables.push_back(std::move(table));
    EXPECT_EQ(memory->CursorCount(), live ? 1u : 2u);
    statement.reset();
    EXPECT_EQ(memory->CursorCount(), 0u) << live;
  }
  session_.CloseDirectory(memory, false);
}

}  // namespace
}  // namespace kt7::test
