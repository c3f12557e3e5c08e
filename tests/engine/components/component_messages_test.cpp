// The fixed texts of component misuse, word for word: each row provokes one
// refusal and names the text the user must see.
#include "engine/components/component_messages.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include "engine/components/custom_functions.h"
#include "engine/components/field_index_defs.h"
#include "engine/components/movari_database.h"
#include "engine/components/movari_engine.h"
#include "engine/components/movari_session.h"
#include "engine/components/query_params.h"
#include "engine/support/engine_error.h"

namespace kt7 {
namespace {

// Gives the rows a live engine component and a temporary folder for databases. The test replaces
// the engine between rows, so TearDown frees whichever one is current.
class ComponentMessagesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    engine_ = GetEngineComponent();
    char pattern[] = "/tmp/kt7compmessagesXXXXXX";
    // mkdtemp writes the generated name into its argument, which is why the pattern is a local
    // array and not a pointer to a literal.
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder_ = pattern;
  }
  void TearDown() override {
    // The engine goes before the folder its databases were opened in. Removal takes an error code
    // so that a failed cleanup does not throw.
    FreeEngineComponent();
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

  // An open database "Books" on the test folder.
  TMOVARIDatabase* OpenBooks(TComponent* owner) {
    // The owner frees the database, so callers keep no pointer to delete. Name and directory are
    // set before Open, which refuses a database without a name.
    auto* database = new TMOVARIDatabase(owner);
    database->SetDatabaseName("Books");
    database->SetDirectory(folder_.string());
    database->Open();
    return database;
  }

  // Replaced for each row. The lambdas reach it through the fixture, so they use the current
  // engine and not the one present when the table was built.
  TMOVARIEngine* engine_ = nullptr;
  std::filesystem::path folder_;
};

TEST_F(ComponentMessagesTest, MisuseTexts) {
  struct Row {
    const char* text;
    std::function<void()> provoke;
  };
  // Owns the databases that rows create. It is declared before the table because the lambdas hold
  // a reference to it.
  TComponent form;
  // Building the table runs none of the actions; each lambda is called once, in the loop below.
  const Row rows[] = {
      // Parameters and custom function declarations.
      {"Parameter 'Cust' not found", [] { TMOVARIParams().ParamByName("Cust"); }},
      {"Field 'P' is of an unknown type",
       [] {
         TMOVARIParams params;
         params.AddParam("P")->GetDataSize();
       }},
      {"Field 'P' is of an unsupported type",
       [] {
         TMOVARIParams params;
         // A type is given here, unlike in the row above, but it is one that has no data size, so
         // the text says unsupported instead of unknown.
         params.AddParam("P", ftCursor)->GetDataSize();
       }},
      {"No parameter type for parameter 'P'",
       [] {
         TMOVARIParams params;
         params.AddParam("P");
         // The parameter is as typeless as in the data size row, but building descriptors reports
         // it with a different text. Adding it without a type is accepted.
         params.BuildDescriptors();
       }},
      {"Function 'Age' not found", [] { TMOVARIFunctions().FunctionByName("Age"); }},
      {"No function result type for function 'Age'",
       [] {
         TMOVARIFunctions functions;
         functions.AddFunction("Age", ftUnknown);
         functions.BuildDescriptors();
       }},
      {"Function parameter data type missing for function 'Age'",
       [] {
         TMOVARIFunctions functions;
         // The result type is valid, so the complaint can only be about the parameter's.
         functions.AddFunction("Age", ftInteger, {ftUnknown});
         functions.BuildDescriptors();
       }},
      // Field and index definitions.
      {"Invalid field size", [] { TMOVARIFieldDefs().Add("Amount", ftBCD, 33); }},
      {"Field name missing", [] { TMOVARIFieldDefs().Add("", ftInteger); }},
      {"Field 'Code' not found", [] { TMOVARIFieldDefs().Find("Code"); }},
      {"Duplicate index name 'BYNAME'",
       [] {
         TMOVARIIndexDefs indexes;
         indexes.Add("ByName", "Name", {});
         // Index names clash regardless of case, and the message shows the spelling of the
         // rejected name, not the one already stored.
         indexes.Add("BYNAME", "Name", {});
       }},
      {"Index 'ByName' not found", [] { TMOVARIIndexDefs().Find("ByName"); }},
      {"No index for fields 'Name'", [] { TMOVARIIndexDefs().FindIndexForFields("Name"); }},
      {"Only one primary index allowed per table",
       [] {
         TMOVARIFieldDefs fields;
         fields.Add("ID", ftInteger);
         TMOVARIIndexDefs indexes;
         indexes.Add("", "ID", {TIndexOption::ixPrimary});
         // The two indexes have different names, so the duplicate name refusal cannot come up
         // instead.
         indexes.Add("Second", "ID", {TIndexOption::ixPrimary});
         BuildTableDescriptors(fields, indexes);
       }},
      // Engine component.
      {"Cannot perform this operation when the engine is active",
       [&] {
         // Activation comes first because the lock file name is refused only while the engine is
         // active.
         engine_->SetActive(true);
         engine_->SetLockFileName("other.lck");
       }},
      {"An engine component already exists",
       [] {
         TMOVARIEngine* second = TMOVARIEngine::Create();  // a window's engine component
         try {
           TMOVARIEngine::Create();
         } catch (...) {
           // This component has no owner, so it is freed by hand before the exception goes on to
           // the loop, where the text is compared.
           second->Free();
           throw;
         }
       }},
      {"Session name 'Nope' is not valid", [&] { engine_->GetSession("Nope"); }},
      // Session component.
      {"Cannot perform this operation on an inactive session",
       [] { TMOVARISession().AddPassword("x"); }},
      {"Cannot perform this operation on an active session",
       [] {
         TMOVARISession* session = GetDefaultSession();
         session->Open();
         session->SetRemoteHost("server");
       }},
      {"Cannot perform this operation on the active auto-session",
       [] {
         TMOVARISession session;
         session.SetName("S");
         // Once the session names itself, giving it an explicit name is refused.
         session.SetAutoSessionName(true);
         session.SetSessionName("Mine");
       }},
      {"The active auto-session can be the only active session",
       [] {
         TComponent owner;
         auto* first = new TMOVARISession(&owner);
         // A second session under the same owner is enough to make the switch to automatic naming
         // fail on the first.
         new TMOVARISession(&owner);
         first->SetAutoSessionName(true);
       }},
      {"This auto-session already exists",
       [] {
         TComponent owner;
         (new TMOVARISession(&owner))->SetAutoSessionName(true);
         // The reverse order of the row above: the automatic session is there first, so creating
         // another one under that owner is what fails. The first is freed with its owner during
         // unwinding.
         new TMOVARISession(&owner);
       }},
      {"Session name 'Default' already exists", [] { TMOVARISession().SetSessionName("Default"); }},
      {"Session name is missing", [] { TMOVARISession().Open(); }},
      {"Cannot activate a remote session with the server engine",
       [&] {
         // The engine type is set before the session opens. The session also gets a name, as Open
         // would otherwise complain about the missing name.
         engine_->SetEngineType(etServer);
         TMOVARISession session;
         session.SetSessionName("Remote");
         session.SetSessionType(stRemote);
         session.Open();
       }},
      // Database component.
      {"Cannot perform this operation on a closed database",
       [&] { (new TMOVARIDatabase(&form))->StartTransaction(); }},
      {"Cannot perform this operation on an open database",
       [&] { OpenBooks(&form)->SetKeepTablesOpen(false); }},
      {"Database name is missing", [&] { (new TMOVARIDatabase(&form))->Open(); }},
      {"Database name 'data\\books' is not valid",
       [&] { (new TMOVARIDatabase(&form))->SetDatabaseName("data/books"); }},
      {"Database name 'BOOKS' already exists",
       [&] {
         // The existing name is "Books", so the clash shows that database names are compared
         // without regard to case.
         OpenBooks(&form);
         (new TMOVARIDatabase(&form))->SetDatabaseName("BOOKS");
       }},
      {"Database 'Books' already has an active transaction",
       [&] {
         TMOVARIDatabase* books = OpenBooks(&form);
         books->StartTransaction();
         // The first start succeeds; only the second, on the same database, is refused.
         books->StartTransaction();
       }},
      {"Database 'Books' has no active transaction", [&] { OpenBooks(&form)->Commit(); }},
  };
  for (const Row& row : rows) {
    // Adds the expected text to any failure in this pass, since all rows share the same checks.
    SCOPED_TRACE(row.text);
    // Each row starts from a fresh engine component and no databases.
    while (form.ComponentCount() > 0) delete form.Components(form.ComponentCount() - 1);
    // The databases are already deleted at this point, before the engine they ran on. Freeing it
    // leaves engine_ dangling, so the pointer is renewed at once.
    FreeEngineComponent();
    engine_ = GetEngineComponent();
    try {
      row.provoke();
      // Reached only if the action returned normally. It records a failure without stopping, so
      // the remaining rows still run.
      ADD_FAILURE() << "nothing raised";
    } catch (const EMOVARIEngineError& e) {
      // Handlers are tried in order, so this one stands first: an engine error counts as a failure
      // even if its text would match.
      ADD_FAILURE() << "engine error " << e.Message();
    } catch (const EDatabaseError& e) {
      EXPECT_EQ(e.Message(), row.text);
    }
  }
  while (form.ComponentCount() > 0) delete form.Components(form.ComponentCount() - 1);
}

}  // namespace
}  // namespace kt7
