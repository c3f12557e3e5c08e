/*
 * Runs SQL through the query component against a small database in a folder of its own and checks
 * results, parameters, errors and transactions. The fixture builds the engine, a form that owns
 * the components and a database named "Books"; NewQuery ties a query to it, and CreateCustomers
 * fills the table that many tests read. A query moves from text to prepared statement to open
 * result, and changing the text sends it back to the start. Transactions belong to the database,
 * so the query tests watch them through database_.
 */
#include "engine/components/movari_query.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "engine/components/component_test_support.h"
#include "engine/components/movari_database.h"
#include "engine/components/movari_engine.h"
#include "engine/components/movari_session.h"
#include "engine/components/movari_table.h"
#include "engine/sql/query_statement.h"
#include "engine/support/engine_error.h"
#include "platform/core/streams.h"
#include "platform/data/data_source.h"
#include "platform/data/fields.h"

#ifdef KT7_REMOTE_FIXTURE
// The same tests once more, the statements run by a qthost process on the
// database it serves.
#include "engine/server/remote_database.h"
// TEST_F uses one token for both the suite and the fixture class, so this define renames the two
// together and gives the remote tests names of their own. It has to come before the class and
// every test.
#define MOVARIQueryTest RemoteMOVARIQueryTest
constexpr bool kServedRemotely = true;
#else
// Lets a test choose its expectation with an ordinary condition where the two runs differ, as
// ResultsExportAndStream does.
constexpr bool kServedRemotely = false;
#endif

namespace kt7 {
namespace {

using test::RaisedMessage;

// Components of a test take the remote session when the suite runs remotely.
template <class TComponentType>
void UseTestSession([[maybe_unused]] TComponentType* component) {
#ifdef KT7_REMOTE_FIXTURE
  // In a local build the body is empty and the component keeps its default session, which is why
  // the parameter is marked maybe_unused.
  component->SetSessionName("Remote");
#endif
}

// Runs the action and renders an engine error as its code, a space and its message, such as "11950
// No transaction...". Other exception types pass through to the test. The codes checked here have
// five digits, so the first six characters are the code and the space.
std::string EngineMessage(const std::function<void()>& action) {
  try {
    action();
  } catch (const EMOVARIEngineError& e) {
    return std::to_string(e.ErrorCode) + " " + e.ErrorMessage;
  }
  return "(nothing raised)";
}

class MOVARIQueryTest : public test::ComponentFolderTest {
 protected:
  void SetUp() override {
    GetEngineComponent();
    MakeFolder("kt7compquery");
    // Owner of the components the tests create; resetting it in TearDown frees them together.
    form_ = std::make_unique<TComponent>();
    database_ = new TMOVARIDatabase(form_.get());
    database_->SetDatabaseName("Books");
#ifdef KT7_REMOTE_FIXTURE
    // The folder is served before the session and database are pointed at the server; in this
    // build the database gets no directory of its own.
    remote_.Serve(folder_);
    remote_.UseComponents<TMOVARISession>(form_.get(), database_);
#else
    database_->SetDirectory(folder_.string());
#endif
  }
  void TearDown() override {
    // The form goes first because its queries and database still use the engine; the base class,
    // which provides the folder, is torn down last.
    form_.reset();
    FreeEngineComponent();
    ComponentFolderTest::TearDown();
  }

  TMOVARIQuery* NewQuery(const std::string& text) {
    auto* query = new TMOVARIQuery(form_.get());
#ifdef KT7_REMOTE_FIXTURE
    query->SetSessionName("Remote");
#endif
    query->SetDatabaseName("Books");
    // Setting the text also builds the parameters while ParamCheck is on, so a test can call
    // ParamByName straight after NewQuery, without preparing.
    query->SQL().SetText(text);
    return query;
  }

  // Cust (id primary, name, region, active): Adams ON, Baker BC, Clark ON,
  // Dunn without a region.
  void CreateCustomers() {
    auto* t = new TMOVARITable(form_.get());
#ifdef KT7_REMOTE_FIXTURE
    t->SetSessionName("Remote");
#endif
    t->SetDatabaseName("Books");
    t->SetTableName("Cust");
    t->FieldDefs().Add("id", ftInteger, 0, true);
    t->FieldDefs().Add("name", ftString, 20);
    t->FieldDefs().Add("region", ftString, 4);
    t->FieldDefs().Add("active", ftBoolean);
    t->IndexDefs().Add("", "id", {TIndexOption::ixPrimary, TIndexOption::ixUnique});
    t->CreateTable();
    t->Open();
    struct Row {
      int id;
      const char* name;
      const char* region;
      bool active;
    };
    for (const Row& r : {Row{1, "Adams", "ON", true}, Row{2, "Baker", "BC", false},
                         Row{3, "Clark", "ON", true}, Row{4, "Dunn", nullptr, true}}) {
      t->Append();
      t->FieldByName("id")->SetAsInteger(r.id);
      t->FieldByName("name")->SetAsString(r.name);
      // Dunn's region is left unassigned and so stays null, which keeps him out of a comparison
      // such as region = 'ON'.
      if (r.region != nullptr) t->FieldByName("region")->SetAsString(r.region);
      t->FieldByName("active")->SetAsBoolean(r.active);
      t->Post();
    }
    // Deleted now instead of being left to form_, so that no open cursor on Cust remains while a
    // test works with the table.
    delete t;
  }

  std::unique_ptr<TComponent> form_;
  // Owned by form_, so it must not be used after form_ is reset.
  TMOVARIDatabase* database_ = nullptr;
#ifdef KT7_REMOTE_FIXTURE
  // Destroyed with the fixture, after TearDown has already freed the components that talk to it.
  test::RemoteDatabase remote_;
#endif
};

TEST_F(MOVARIQueryTest, PropertiesAndMisuse) {
  TMOVARIQuery* query = NewQuery("");
  EXPECT_EQ(query->EngineVersion(), "4.26 Build 3");
  EXPECT_EQ(query->MaxRowCount(), -1);
  EXPECT_TRUE(query->ParamCheck);
  EXPECT_FALSE(query->RequestLive);

  EXPECT_EQ(RaisedMessage([&] { query->Open(); }), "No SQL statement available");
  EXPECT_EQ(RaisedMessage([&] { query->ExecSQL(); }), "No SQL statement available");
  // Blank space and a comment do not make a statement, so this text fails in the same way as an
  // empty one.
  query->SQL().SetText("  \r\n  -- nothing to run\r\n");
  EXPECT_EQ(RaisedMessage([&] { query->Prepare(); }), "No SQL statement available");
  EXPECT_FALSE(query->Prepared());
  EXPECT_EQ(database_->DataSetCount(), 0);  // no database use is left behind

  TDataSource own(form_.get());
  // The data source now shows the query, so making it the query's own master would close a loop.
  // The assignment is refused and DataSource() stays null.
  own.SetDataSet(query);
  EXPECT_EQ(RaisedMessage([&] { query->SetDataSource(&own); }),
            "Circular data links are not allowed");
  EXPECT_EQ(query->DataSource(), nullptr);
}

TEST_F(MOVARIQueryTest, ChangingTheTextRebuildsParamsKeepingValuesByName) {
  TMOVARIQuery* query = NewQuery("SELECT * FROM Cust\r\nWHERE id = :id AND name = :name");
  ASSERT_EQ(query->ParamCount(), 2);
  query->ParamByName("id")->SetAsInteger(3);
  query->ParamByName("name")->SetValue(Variant(std::string("Clark")));

  // The edit is made on a copy and assigned in one step. Put counts lines from 0, so index 1 is
  // the WHERE line.
  TStringList lines;
  lines.Assign(query->SQL());
  lines.Put(1, "WHERE id = :id AND region = :region");
  query->SetSQL(lines);
  ASSERT_EQ(query->ParamCount(), 2);
  // The rebuild matches by name: id keeps its 3, region is new and null, and name is dropped
  // because the text no longer mentions it.
  EXPECT_EQ(query->ParamByName("id")->AsInteger(), 3);
  EXPECT_TRUE(query->ParamByName("region")->IsNull());
  EXPECT_EQ(query->Params().FindParam("name"), nullptr);

  // Without ParamCheck the parameters stay as they are.
  query->ParamCheck = false;
  query->SQL().SetText("SELECT * FROM Cust WHERE active = :flag");
  // The new text has one parameter, so a rebuild would have given 1.
  EXPECT_EQ(query->ParamCount(), 2);
}

TEST_F(MOVARIQueryTest, MaxRowCountReachesThePreparedStatement) {
  TMOVARIQuery* query = NewQuery("START TRANSACTION");
  query->Prepare();
  TQueryStatement* statement = query->StmtHandle();
  ASSERT_NE(statement, nullptr);
  // The limit is passed to the statement already prepared. The same handle afterwards shows that
  // nothing was prepared again.
  query->SetMaxRowCount(7);
  EXPECT_EQ(query->StmtHandle(), statement);
  EXPECT_EQ(statement->MaxRowCount, 7);
  EXPECT_EQ(database_->DataSetCount(), 1);  // the prepared statement holds the database
  query->UnPrepare();
  EXPECT_EQ(query->StmtHandle(), nullptr);
  EXPECT_EQ(database_->DataSetCount(), 0);
}

TEST_F(MOVARIQueryTest, TransactionStatementsAndTheirErrors) {
  database_->Open();
  // Engine messages quote the name held by the open handle, so the expected text is built from it.
  const std::string name = database_->Handle()->GetDatabaseName();
  TMOVARIQuery* query = NewQuery("COMMIT");
  EXPECT_EQ(EngineMessage([&] { query->ExecSQL(); }),
            "11950 No transaction in progress for " + name + " database");

  query->SQL().SetText("START TRANSACTION");
  query->ExecSQL();
  EXPECT_TRUE(database_->InTransaction());
  // A statement without a result set leaves the dataset closed after ExecSQL.
  EXPECT_FALSE(query->Active());
  query->SQL().SetText("ROLLBACK");
  query->ExecSQL();
  EXPECT_FALSE(database_->InTransaction());

  database_->StartTransaction();
  query->SQL().SetText("START TRANSACTION");
  EXPECT_EQ(EngineMessage([&] { query->ExecSQL(); }),
            "11950 Transaction already in progress for " + name + " database");
  EXPECT_TRUE(database_->InTransaction());  // not this query's: left alone
  database_->Rollback();
}

TEST_F(MOVARIQueryTest, QueryErrorActions) {
  database_->Open();
  TMOVARIQuery* query = NewQuery("COMMIT");
  int runs = 0;
  int after = 0;
  query->BeforeExecute = [&](TObject*) { ++runs; };
  query->AfterExecute = [&](TObject*) { ++after; };

  // Retry once, then go on.
  std::vector<TAbortAction> answers{aaRetry, aaContinue};
  size_t asked = 0;
  std::vector<std::string> messages;
  query->OnQueryError = [&](TObject* sender, const Exception& e, TAbortAction& action) {
    EXPECT_EQ(sender, query);
    messages.push_back(e.Message());
    action = answers.at(asked++);
  };
  query->ExecSQL();
  // The first COMMIT fails and is retried, the second fails and is passed over: two runs and two
  // questions. AfterExecute counts 2 as well, so it also fires for a run that failed.
  EXPECT_EQ(runs, 2);
  EXPECT_EQ(after, 2);
  EXPECT_EQ(asked, 2u);
  EXPECT_NE(messages.at(1).find("No transaction in progress"), std::string::npos);

  // Continue skips the failing statement; the next one runs.
  runs = 0;
  asked = 0;
  answers = {aaContinue};
  query->SQL().SetText("COMMIT;\r\nSTART TRANSACTION");
  query->ExecSQL();
  EXPECT_EQ(runs, 2);
  EXPECT_TRUE(database_->InTransaction());
  database_->Rollback();

  // Abort rolls back the transaction the script started and aborts silently.
  asked = 0;
  answers = {aaAbort};
  // The second START fails because the first one opened a transaction. Abort undoes that
  // transaction and the closing ROLLBACK is not reached.
  query->SQL().SetText("START TRANSACTION;\r\nSTART TRANSACTION;\r\nROLLBACK");
  EXPECT_THROW(query->ExecSQL(), EAbort);
  EXPECT_FALSE(database_->InTransaction());

  // Without a handler the error passes on after the same rollback; the
  // script starts again from its first statement.
  query->OnQueryError = nullptr;
  runs = 0;
  EXPECT_THROW(query->ExecSQL(), EMOVARIEngineError);
  // The two runs are the START that worked and the one that failed, which shows that the script
  // began again at its top.
  EXPECT_EQ(runs, 2);
  EXPECT_FALSE(database_->InTransaction());
  // A transaction the script did not start is left alone.
  database_->StartTransaction();
  query->SQL().SetText("START TRANSACTION");
  EXPECT_THROW(query->ExecSQL(), EMOVARIEngineError);
  EXPECT_TRUE(database_->InTransaction());
  database_->Rollback();
}

TEST_F(MOVARIQueryTest, ScriptsRunEveryStatementAndStartOverAfterwards) {
  database_->Open();
  // The blank line and the spaces after the last semicolon do not count as a statement, so three
  // are run.
  TMOVARIQuery* query = NewQuery("START TRANSACTION;\r\nCOMMIT;\r\n\r\nSTART TRANSACTION;  ");
  std::vector<uint8_t> kinds;
  // By the time BeforeExecute fires, StmtHandle already points at the statement about to run. In
  // the lists below 18 is START TRANSACTION and 20 is COMMIT.
  query->BeforeExecute = [&](TObject*) { kinds.push_back(query->StmtHandle()->StatementType); };
  query->ExecSQL();
  EXPECT_EQ(kinds, (std::vector<uint8_t>{18, 20, 18}));
  EXPECT_TRUE(database_->InTransaction());
  database_->Rollback();
  // The next run begins with the first statement again.
  kinds.clear();
  query->ExecSQL();
  EXPECT_EQ(kinds, (std::vector<uint8_t>{18, 20, 18}));
  database_->Rollback();
}

// Collects the name column from first row to last. Moving past the end leaves the cursor on the
// last record, which the caller can still read.
std::vector<std::string> Names(TDataSet* dataset) {
  std::vector<std::string> names;
  dataset->First();
  while (!dataset->Eof()) {
    names.push_back(dataset->FieldByName("name")->AsString());
    dataset->Next();
  }
  return names;
}

TEST_F(MOVARIQueryTest, OpenShowsTheSelectResult) {
  CreateCustomers();
  TMOVARIQuery* query = NewQuery("SELECT *\r\nFROM Cust WHERE region = 'ON'");
  query->Open();
  EXPECT_TRUE(query->Prepared());
  EXPECT_EQ(query->RowsAffected(), 2);
  EXPECT_EQ(Names(query), (std::vector<std::string>{"Adams", "Clark"}));
  // Names has left the cursor on Clark, the last of the two rows, whose id is 3.
  EXPECT_EQ(query->FieldByName("id")->AsInteger(), 3);
  EXPECT_NE(query->Plan().find("Result set will be canned"), std::string::npos);

  // Changing a line closes and unprepares; the next open runs the new text.
  TStringList lines;
  lines.Assign(query->SQL());
  // A boolean column can be the whole condition. Baker alone is inactive, so three rows remain, in
  // descending order of name.
  lines.Put(1, "FROM Cust WHERE active ORDER BY name DESC");
  query->SetSQL(lines);
  EXPECT_FALSE(query->Active());
  EXPECT_FALSE(query->Prepared());
  query->Open();
  EXPECT_EQ(Names(query), (std::vector<std::string>{"Dunn", "Clark", "Adams"}));

  // ExecSQL of a SELECT opens the dataset over its result; closing and
  // opening again runs the prepared statement once more.
  query->Close();
  query->ExecSQL();
  EXPECT_TRUE(query->Active());
  EXPECT_EQ(query->RecordCount(), 3);
  query->Close();
  // Set while the query is closed but still prepared; the next run obeys it and stops after one of
  // the three rows.
  query->SetMaxRowCount(1);
  query->Open();
  EXPECT_EQ(query->RecordCount(), 1);

  // A column selected twice gets a numbered name.
  query->Close();
  query->SQL().SetText("SELECT name, id, name FROM Cust WHERE id = 2");
  // -1 lifts the limit again.
  query->SetMaxRowCount(-1);
  query->Open();
  EXPECT_EQ(query->FieldByName("name_1")->AsString(), "Baker");

  // An error in the text is positioned when the query opens.
  query->Close();
  // The number contains a letter O, so the text does not parse. The failed open must leave the
  // query neither active nor prepared.
  query->SQL().SetText("SELECT name FROM Cust\r\nWHERE (id = 2O27)");
  EXPECT_EQ(EngineMessage([&] { query->Open(); }).substr(0, 6), "11949 ");
  EXPECT_FALSE(query->Active());
  EXPECT_FALSE(query->Prepared());
}

TEST_F(MOVARIQueryTest, LiveResultsEditTheTable) {
  CreateCustomers();
  TMOVARIQuery* query = NewQuery("SELECT * FROM Cust");
  query->RequestLive = true;
  query->Open();
  EXPECT_TRUE(query->CanModify());
  EXPECT_NE(query->Plan().find("Result set will be live"), std::string::npos);
  query->Edit();
  query->FieldByName("name")->SetAsString("Abbott");
  query->Post();
  query->Close();

  query->RequestLive = false;
  query->UnPrepare();
  // Reads the row through a fresh, separate result, which proves that the edit reached the table
  // and not just the earlier result set.
  query->SQL().SetText("SELECT name FROM Cust WHERE id = 1");
  query->Open();
  EXPECT_EQ(query->FieldByName("name")->AsString(), "Abbott");
  // ReadOnly keeps even a live result from being changed.
  query->Close();
  // Both flags are set while the query is closed; with ReadOnly on, a request for a live result no
  // longer makes it editable.
  query->SetReadOnly(true);
  query->RequestLive = true;
  query->SQL().SetText("SELECT * FROM Cust");
  query->Open();
  EXPECT_FALSE(query->CanModify());
}

TEST_F(MOVARIQueryTest, ResultsExportAndStream) {
  CreateCustomers();
  TMOVARIQuery* query = NewQuery("SELECT name, id FROM Cust WHERE region = 'ON' ORDER BY name");
  // A server takes file names within its database's folder only.
  const std::string file = kServedRemotely ? "on.txt" : folder_.string() + "/on.txt";
  EXPECT_EQ(RaisedMessage([&] { query->ExportTable(file); }),
            "Cannot perform this operation on a closed dataset");
  query->Open();
  // Moves to Clark first, so that an export which left the cursor elsewhere would be noticed
  // afterwards.
  query->Last();
  // A server's reply carries no count of the records written.
  EXPECT_EQ(query->ExportTable(file, ',', false, {"name"}), kServedRemotely ? 0 : 2);
  EXPECT_EQ(query->FieldByName("name")->AsString(), "Clark");  // the position stays
  if (!kServedRemotely) {
    std::ifstream in(file);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Looks for the quoted names anywhere in the text, so the check does not depend on line ends
    // or on the order of the rows.
    EXPECT_NE(text.find("\"Adams\""), std::string::npos) << text;
    EXPECT_NE(text.find("\"Clark\""), std::string::npos) << text;
  }

  TMemoryStream stream;
  query->SaveToStream(stream);
  EXPECT_GT(stream.Size(), 0);
}

TEST_F(MOVARIQueryTest, DetailQueryFollowsItsMaster) {
  CreateCustomers();
  auto* orders = new TMOVARITable(form_.get());
  UseTestSession(orders);
  orders->SetDatabaseName("Books");
  orders->SetTableName("Ord");
  orders->FieldDefs().Add("oid", ftInteger, 0, true);
  orders->FieldDefs().Add("cust", ftInteger);
  orders->IndexDefs().Add("", "oid", {TIndexOption::ixPrimary, TIndexOption::ixUnique});
  orders->CreateTable();
  orders->Open();
  // Adams gets two orders and Baker one; Clark and Dunn have none, which gives detail counts of 2,
  // 1 and 0.
  for (const auto& [oid, cust] : {std::pair{1, 1}, std::pair{2, 1}, std::pair{3, 2}}) {
    orders->Append();
    orders->FieldByName("oid")->SetAsInteger(oid);
    orders->FieldByName("cust")->SetAsInteger(cust);
    orders->Post();
  }
  orders->Close();

  auto* master = new TMOVARITable(form_.get());
  UseTestSession(master);
  master->SetDatabaseName("Books");
  master->SetTableName("Cust");
  // A local object, so it is destroyed at the end of the test, before TearDown frees the master
  // and the detail it links.
  TDataSource source(form_.get());
  source.SetDataSet(master);
  // The parameter is named after a field of the master. Left unset, it takes that field's value
  // from the master's current row.
  TMOVARIQuery* detail = NewQuery("SELECT oid FROM Ord WHERE cust = :id");
  detail->SetDataSource(&source);
  master->Open();
  detail->Open();
  EXPECT_EQ(detail->RecordCount(), 2);  // Adams
  std::vector<TField*> master_fields;
  std::vector<TField*> detail_fields;
  detail->GetDetailLinkFields(master_fields, detail_fields);
  // The link runs through the parameter name, so the master's id is reported while no field of the
  // detail takes part.
  ASSERT_EQ(master_fields.size(), 1u);
  EXPECT_EQ(master_fields[0], master->FieldByName("id"));
  EXPECT_TRUE(detail_fields.empty());
  master->Last();  // Dunn
  // Moving the master runs the detail again. A customer without orders gives an open, empty
  // result, not a closed query.
  EXPECT_TRUE(detail->Active());
  EXPECT_EQ(detail->RecordCount(), 0);
  master->First();
  EXPECT_EQ(detail->RecordCount(), 2);
  // A value given by the program is not replaced by the master's.
  detail->Close();
  // The master is still on Adams, who would give 2 rows; a count of 1 shows that the bound value
  // 2, Baker, was used.
  detail->ParamByName("id")->SetAsInteger(2);
  detail->Open();
  EXPECT_EQ(detail->RecordCount(), 1);
}

TEST_F(MOVARIQueryTest, DatabaseExecuteRunsThroughAQuery) {
  EXPECT_EQ(database_->Execute("START TRANSACTION"), 0);
  EXPECT_TRUE(database_->Connected());
  EXPECT_TRUE(database_->InTransaction());
  TMOVARIQuery* query = NewQuery("");
  // A deliberately different name: Execute has to point the query it is given at its own database
  // before running the text.
  query->SetDatabaseName("Elsewhere");
  EXPECT_EQ(database_->Execute("ROLLBACK", nullptr, query), 0);
  EXPECT_EQ(query->DatabaseName(), "Books");
  EXPECT_FALSE(database_->InTransaction());
  // The text is kept as a list of lines, so reading it back ends the line with a CR LF that was
  // not passed in.
  EXPECT_EQ(query->SQL().Text(), "ROLLBACK\r\n");
}

TEST_F(MOVARIQueryTest, AnInsertThenSelectScriptOpensTheResultAndAddsTheCounts) {
  CreateCustomers();
  TMOVARIQuery* query = NewQuery(
      "INSERT INTO Cust (id, name) VALUES (5, 'Eve');\r\nSELECT name FROM Cust WHERE id > 3");
  query->ExecSQL();
  EXPECT_TRUE(query->Active());
  // One row inserted plus two rows selected.
  EXPECT_EQ(query->RowsAffected(), 3);
  EXPECT_EQ(Names(query), (std::vector<std::string>{"Dunn", "Eve"}));
}

// Parameters in the WHERE after a join and in a join condition prepare
// without their types, and each run checks them with the values bound.
TEST_F(MOVARIQueryTest, ParametersAfterAndInsideJoins) {
  CreateCustomers();
  TMOVARIQuery* make = NewQuery(
      "CREATE TABLE Ord (oid INTEGER, cust INTEGER, amount INTEGER, PRIMARY KEY (oid));\r\n"
      "INSERT INTO Ord VALUES (1, 1, 10);\r\nINSERT INTO Ord VALUES (2, 1, 50);\r\n"
      "INSERT INTO Ord VALUES (3, 2, 70)");
  make->ExecSQL();
  // Writes each row as one string with its fields separated by spaces and a null shown as "-", so
  // unmatched rows of an outer join can be compared too.
  auto rows = [](TMOVARIQuery* q, const std::vector<std::string>& fields) {
    std::vector<std::string> out;
    for (q->First(); !q->Eof(); q->Next()) {
      std::string row;
      for (const std::string& f : fields) {
        TField* field = q->FieldByName(f);
        row += (row.empty() ? "" : " ") + (field->IsNull() ? "-" : field->AsString());
      }
      out.push_back(row);
    }
    return out;
  };

  TMOVARIQuery* inner = NewQuery(
      "SELECT Cust.name, Ord.oid FROM Cust INNER JOIN Ord ON Ord.cust = Cust.id\r\n"
      "WHERE Cust.id = :SelectedID ORDER BY Ord.oid");
  // Prepared before any value is bound, so the parameter's type is still unknown at this point.
  inner->Prepare();
  inner->ParamByName("SelectedID")->SetAsInteger(1);
  inner->Open();
  EXPECT_EQ(rows(inner, {"name", "oid"}), (std::vector<std::string>{"Adams 1", "Adams 2"}));
  inner->Close();
  inner->ParamByName("SelectedID")->SetAsInteger(2);
  inner->Open();
  EXPECT_EQ(rows(inner, {"name", "oid"}), (std::vector<std::string>{"Baker 3"}));

  TMOVARIQuery* outer = NewQuery(
      "SELECT Cust.id, Ord.oid FROM Cust LEFT OUTER JOIN Ord\r\n"
      "ON Ord.cust = Cust.id AND Ord.amount > :minimum ORDER BY Cust.id, Ord.oid");
  // Above 20 only orders 2 (50) and 3 (70) qualify. Clark and Dunn match nothing and still appear,
  // with a null order.
  outer->ParamByName("minimum")->SetAsInteger(20);
  outer->Open();
  EXPECT_EQ(rows(outer, {"id", "oid"}), (std::vector<std::string>{"1 2", "2 3", "3 -", "4 -"}));
  outer->Close();
  outer->ParamByName("minimum")->SetAsInteger(60);
  outer->Open();
  // With 60 the order of 50 drops out, yet Adams keeps a row: the test stands in the ON part, so
  // it decides the match and not whether the customer is listed.
  EXPECT_EQ(rows(outer, {"id", "oid"}), (std::vector<std::string>{"1 -", "2 3", "3 -", "4 -"}));

  // Each run checks the parameters with the values bound: a text compared
  // with a number in a join condition is refused then, and nothing opens.
  TMOVARIQuery* typed =
      NewQuery("SELECT Ord.oid FROM Cust INNER JOIN Ord ON Ord.cust = Cust.id AND Cust.id = :p");
  // Succeeds although the value will not fit, because no type is known yet; the error comes from
  // Open.
  typed->Prepare();
  typed->ParamByName("p")->SetValue(Variant(std::string("abc")));
  EXPECT_EQ(EngineMessage([&] { typed->Open(); }).substr(0, 6), "11949 ");
  EXPECT_FALSE(typed->Active());
}

}  // namespace
}  // namespace kt7
