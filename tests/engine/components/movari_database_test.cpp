/*
 * Exercises the database component in its place between a form, a session and the engine's data
 * directory. Each test runs between GetEngineComponent and FreeEngineComponent, and most take
 * their database from MakeBooks, which names it, points it at the test folder and leaves it closed
 * in the default session. Setters are tried before and after Open, because an open database
 * refuses changes to its properties. The later tests look at what depends on the connection:
 * transactions, attached datasets, names shared within the session, and directories opened by
 * someone else.
 */
#include "engine/components/movari_database.h"

#include <gtest/gtest.h>

#include <functional>

#include "engine/components/component_test_support.h"
#include "engine/components/movari_engine.h"
#include "engine/components/movari_session.h"
#include "platform/data/memory_dataset.h"

namespace kt7 {
namespace {

using test::RaisedMessage;

class MOVARIDatabaseTest : public test::ComponentFolderTest {
 protected:
  void SetUp() override {
    GetEngineComponent();
    MakeFolder("kt7compdatabase");
  }
  void TearDown() override {
    FreeEngineComponent();
    ComponentFolderTest::TearDown();
  }

  // A database component "Books" on the test folder, owned by the form.
  TMOVARIDatabase* MakeBooks() {
    auto* database = new TMOVARIDatabase(&form_);
    database->SetDatabaseName("Books");
    database->SetDirectory(folder_.string());
    return database;
  }

  // A member of the fixture, so the databases it still owns are destroyed after TearDown has run.
  TComponent form_;
};

TEST_F(MOVARIDatabaseTest, NamesArePathsInTheEnginesForm) {
  TMOVARIDatabase* database = MakeBooks();
  EXPECT_EQ(database->EngineVersion(), "4.26 Build 3");
  EXPECT_TRUE(database->KeepConnection());
  EXPECT_FALSE(database->KeepTablesOpen());
  EXPECT_EQ(database->SessionName(), "Default");
  EXPECT_EQ(database->Session(), GetDefaultSession());
  EXPECT_EQ(database->Directory(), path_);
  // Slashes become backslashes and trailing ones are dropped, so "data/books//" is kept as
  // "data\books".
  database->SetDirectory("data/books//");
  EXPECT_EQ(database->Directory(), "data\\books");
  database->SetRemoteDatabase("\\Books\\");
  EXPECT_EQ(database->RemoteDatabase(), "Books");
  // A path is refused as a name, and the message quotes it after the slashes were converted. The
  // name set before stays in place.
  EXPECT_EQ(RaisedMessage([&] { database->SetDatabaseName("c:/data/books"); }),
            "Database name 'c:\\data\\books' is not valid");
  EXPECT_EQ(database->DatabaseName(), "Books");
}

TEST_F(MOVARIDatabaseTest, OpeningAndTheOpenDatabaseRefusals) {
  TMOVARIDatabase* database = MakeBooks();
  std::vector<std::string> events;
  database->BeforeConnect = [&](TObject*) { events.push_back("before connect"); };
  database->AfterConnect = [&](TObject*) { events.push_back("after connect"); };
  database->BeforeDisconnect = [&](TObject*) { events.push_back("before disconnect"); };
  database->AfterDisconnect = [&](TObject*) { events.push_back("after disconnect"); };
  database->Open();
  ASSERT_TRUE(database->Connected());
  // Opening the database also activated its session; the test never opened it.
  EXPECT_TRUE(GetDefaultSession()->Active());
  // The handle's path ends in a backslash, while the component's Directory has none.
  EXPECT_EQ(database->Handle()->Path(), path_ + "\\");
  EXPECT_EQ(database->Handle()->Name(), "Books");

  const std::string open = "Cannot perform this operation on an open database";
  // Refused even though false is already the value, so the open check comes before any comparison.
  // SetDirectory below, in contrast, lets an unchanged value pass.
  EXPECT_EQ(RaisedMessage([&] { database->SetKeepTablesOpen(false); }), open);
  EXPECT_EQ(RaisedMessage([&] { database->SetDirectory("elsewhere"); }), open);
  EXPECT_EQ(RaisedMessage([&] { database->SetDatabaseName("Other"); }), open);
  EXPECT_EQ(RaisedMessage([&] { database->SetSessionName("Other"); }), open);
  database->SetDirectory(path_ + "\\");  // unchanged after normalising
  database->Open();                      // already open: nothing
  database->Close();
  database->Close();
  EXPECT_FALSE(database->Connected());
  EXPECT_EQ(events, (std::vector<std::string>{"before connect", "after connect",
                                              "before disconnect", "after disconnect"}));
  // The setting is handed to the handle when the database opens, so it has to be made while
  // closed.
  database->SetKeepTablesOpen(true);
  database->Open();
  EXPECT_TRUE(database->Handle()->KeepTablesOpen);
  delete database;               // its handlers refer to this test's events
  // Four events from the first round, two from reopening and two from the destructor. The second
  // Open and the second Close above added none.
  EXPECT_EQ(events.size(), 8u);  // reopened, then closed by its destruction
}

TEST_F(MOVARIDatabaseTest, OpenRefusals) {
  auto* unnamed = new TMOVARIDatabase(&form_);
  EXPECT_EQ(RaisedMessage([&] { unnamed->Open(); }), "Database name is missing");
  TMOVARIDatabase* database = MakeBooks();
  // Setting a session name doesn't look it up. An unknown one is noticed only when the database
  // opens.
  database->SetSessionName("Nowhere");
  EXPECT_EQ(database->Session(), GetDefaultSession());  // unchanged without activation
  EXPECT_EQ(RaisedMessage([&] { database->Open(); }), "Session name 'Nowhere' is not valid");
  EXPECT_FALSE(database->Connected());
}

TEST_F(MOVARIDatabaseTest, Transactions) {
  TMOVARIDatabase* database = MakeBooks();
  const std::string closed = "Cannot perform this operation on a closed database";
  EXPECT_EQ(RaisedMessage([&] { database->StartTransaction(); }), closed);
  EXPECT_EQ(RaisedMessage([&] { database->Commit(); }), closed);
  EXPECT_EQ(RaisedMessage([&] { database->Rollback(); }), closed);
  // Asking is allowed on a closed database and answers false, while the three calls above raise.
  EXPECT_FALSE(database->InTransaction());

  database->Open();
  EXPECT_EQ(RaisedMessage([&] { database->Commit(); }),
            "Database 'Books' has no active transaction");
  EXPECT_EQ(RaisedMessage([&] { database->Rollback(); }),
            "Database 'Books' has no active transaction");
  database->StartTransaction();
  EXPECT_TRUE(database->InTransaction());
  // Transactions don't nest: a second start is refused and leaves the first one running for the
  // Commit below.
  EXPECT_EQ(RaisedMessage([&] { database->StartTransaction(); }),
            "Database 'Books' already has an active transaction");
  database->Commit(false);
  EXPECT_FALSE(database->InTransaction());
  database->StartTransaction();
  database->Rollback();
  EXPECT_FALSE(database->InTransaction());
}

TEST_F(MOVARIDatabaseTest, ClosingClosesTheDatasetsLastAttachedFirst) {
  TMOVARIDatabase* database = MakeBooks();
  database->Open();
  std::vector<std::string> closed;
  // Declared after closed, so the datasets are destroyed before the vector their AfterClose
  // handlers write to.
  std::vector<std::unique_ptr<TMemoryDataSet>> datasets;
  for (const char* name : {"tblCustomer", "tblInvoice", "tblItem"}) {
    auto dataset = std::make_unique<TMemoryDataSet>();
    dataset->SetName(name);
    dataset->FieldDefs().Add("ID", ftInteger);
    dataset->AfterClose = [&closed](TDataSet* sender) { closed.push_back(sender->Name()); };
    dataset->Open();
    database->AttachDataSet(dataset.get());
    datasets.push_back(std::move(dataset));
  }
  EXPECT_EQ(database->DataSetCount(), 3);
  database->Close();
  EXPECT_EQ(closed, (std::vector<std::string>{"tblItem", "tblInvoice", "tblCustomer"}));
  for (auto& dataset : datasets) {
    EXPECT_FALSE(dataset->Active());
    // The database doesn't own these datasets, so each is detached before the vector destroys it.
    database->DetachDataSet(dataset.get());
  }
  EXPECT_EQ(database->DataSetCount(), 0);
}

TEST_F(MOVARIDatabaseTest, NamesAreUniqueInTheSession) {
  TMOVARISession* session = GetDefaultSession();
  // No form database is called "Memory", so the session makes a temporary one and counts it as in
  // use.
  TMOVARIDatabase* temporary = session->OpenDatabase("Memory");
  EXPECT_TRUE(temporary->Temporary());

  // A name borne by a form database, or by a temporary one in use, is refused.
  TMOVARIDatabase* books = MakeBooks();
  auto* other = new TMOVARIDatabase(&form_);
  // Names are compared without regard to case, and a refused name leaves the component without
  // one.
  EXPECT_EQ(RaisedMessage([&] { other->SetDatabaseName("BOOKS"); }),
            "Database name 'BOOKS' already exists");
  EXPECT_EQ(RaisedMessage([&] { other->SetDatabaseName("MEMORY"); }),
            "Database name 'MEMORY' already exists");
  EXPECT_EQ(other->DatabaseName(), "");

  // Once unused (kept open by KeepConnections), the temporary one gives way.
  session->CloseDatabase(temporary);
  EXPECT_EQ(session->FindDatabase("memory"), temporary);
  // Taking the name removes the temporary database from the session, so the pointer must not be
  // used from here on. The count of 2 is books and other.
  other->SetDatabaseName("memory");
  EXPECT_EQ(session->FindDatabase("Memory"), other);
  EXPECT_EQ(session->DatabaseCount(), 2);
  EXPECT_EQ(session->Databases(0), books);
}

TEST_F(MOVARIDatabaseTest, KeepConnectionOffClosesAnUnusedDatabase) {
  TMOVARIDatabase* database = MakeBooks();
  database->Open();
  // Nothing is attached, so switching the setting off closes the database at once instead of
  // waiting for a last dataset.
  database->SetKeepConnection(false);
  EXPECT_FALSE(database->Connected());
}

TEST_F(MOVARIDatabaseTest, AttachedDirectoriesAreBorrowed) {
  TMOVARISession* session = GetDefaultSession();
  session->Open();
  TDataDirectory* directory = session->Core()->OpenDirectory("Shared", path_, true, false, false);
  auto* database = new TMOVARIDatabase(&form_);
  // Name, directory and the connected state all come from the attached directory; no setter and no
  // Open is called.
  database->AttachDirectory(directory);
  EXPECT_TRUE(database->Connected());
  EXPECT_EQ(database->DatabaseName(), "Shared");
  EXPECT_EQ(database->Directory(), path_);
  database->Close();
  // Closing forgets a borrowed directory without releasing it.
  ASSERT_EQ(session->Core()->Directories().size(), 1u);
  EXPECT_EQ(session->Core()->Directories()[0].get(), directory);
  // Still the one use from OpenDirectory above, so whoever opened the directory remains
  // responsible for it.
  EXPECT_EQ(directory->UseCount, 1u);
}

}  // namespace
}  // namespace kt7
