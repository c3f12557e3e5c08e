#include "engine/components/movari_table.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <stdexcept>

#include "engine/components/component_messages.h"
#include "engine/components/component_test_support.h"
#include "engine/components/movari_database.h"
#include "engine/components/movari_engine.h"
#include "engine/components/movari_session.h"
#include "engine/storage/index_file_format.h"
#include "engine/support/engine_error.h"
#include "engine/support/os_layer.h"
#include "platform/core/datetime.h"
#include "platform/core/streams.h"
#include "platform/data/data_source.h"
#include "platform/data/fields.h"
#include "platform/data/memory_dataset.h"

#ifdef KT7_REMOTE_FIXTURE
// The same tests once more, the database a remote session's, served by a
// qthost process; those that look into this process's files stay local.
#include "engine/server/remote_database.h"
#define MOVARITableTest RemoteMOVARITableTest
constexpr bool kServedRemotely = true;
#else
constexpr bool kServedRemotely = false;
#endif

namespace kt7 {
namespace {

using test::RaisedMessage;

// The records a text import or export reports: a server's reply carries no
// count, so a remote transfer reports 0.
int32_t Transferred(int32_t records) {
  return kServedRemotely ? 0 : records;
}

uint32_t RaisedEngineCode(const std::function<void()>& action) {
  try {
    action();
  } catch (const EMOVARIEngineError& e) {
    return e.ErrorCode;
  }
  return 0;
}

class MOVARITableTest : public test::ComponentFolderTest {
 protected:
  void SetUp() override {
    GetEngineComponent();
    MakeFolder("kt7comptable");
    form_ = std::make_unique<TComponent>();
    MakeDatabase();
  }
  void TearDown() override {
    form_.reset();
    FreeEngineComponent();
    ComponentFolderTest::TearDown();
  }

  void MakeDatabase() {
    auto* database = new TMOVARIDatabase(form_.get());
    database->SetDatabaseName("Books");
#ifdef KT7_REMOTE_FIXTURE
    remote_.Serve(folder_);
    remote_.UseComponents<TMOVARISession>(form_.get(), database);
#else
    database->SetDirectory(folder_.string());
#endif
  }

  TMOVARITable* NewTable(const std::string& name) {
    auto* table = new TMOVARITable(form_.get());
#ifdef KT7_REMOTE_FIXTURE
    table->SetSessionName("Remote");
#endif
    table->SetDatabaseName("Books");
    table->SetTableName(name);
    return table;
  }

  // Invoices: InvNo (primary), CustomerID, CustomerIDX, InvoiceDate, Name;
  // indexes ByCustX (CustomerIDX), ByCustDate (CustomerID;InvoiceDate),
  // ByName (Name, case-insensitive).
  void CreateInvoices() {
    TMOVARITable* t = NewTable("Invoice.DAT");
    t->FieldDefs().Add("InvNo", ftInteger, 0, true);
    t->FieldDefs().Add("CustomerID", ftString, 10);
    t->FieldDefs().Add("CustomerIDX", ftString, 10);
    t->FieldDefs().Add("InvoiceDate", ftDate);
    t->FieldDefs().Add("Name", ftString, 30);
    t->IndexDefs().Add("", "InvNo", {TIndexOption::ixPrimary, TIndexOption::ixUnique});
    t->IndexDefs().Add("ByCustX", "CustomerIDX", {});
    t->IndexDefs().Add("ByCustDate", "CustomerID;InvoiceDate", {});
    t->IndexDefs().Add("ByName", "Name", {TIndexOption::ixCaseInsensitive});
    t->CreateTable();
    delete t;
  }

  void AddInvoice(TMOVARITable* t, int no, const std::string& customer, int day,
                  const std::string& name) {
    t->Append();
    t->FieldByName("InvNo")->SetAsInteger(no);
    t->FieldByName("CustomerID")->SetAsString(customer);
    t->FieldByName("CustomerIDX")->SetAsString(customer + "X");
    t->FieldByName("InvoiceDate")->SetAsDateTime(EncodeDate(2024, 1, day));
    t->FieldByName("Name")->SetAsString(name);
    t->Post();
  }

  // Five invoices: customers C1 (1, 3, 5), C2 (2), C3 (4).
  TMOVARITable* OpenFilledInvoices() {
    CreateInvoices();
    TMOVARITable* t = NewTable("Invoice");
    t->Open();
    AddInvoice(t, 1, "C1", 10, "Smithson");
    AddInvoice(t, 2, "C2", 11, "Jones");
    AddInvoice(t, 3, "C1", 5, "Adams");
    AddInvoice(t, 4, "C3", 12, "Brown");
    AddInvoice(t, 5, "C1", 7, "Clark");
    t->First();
    return t;
  }

  std::vector<int> InvNos(TMOVARITable* t) {
    std::vector<int> out;
    t->First();
    while (!t->Eof()) {
      out.push_back(t->FieldByName("InvNo")->AsInteger());
      t->Next();
    }
    return out;
  }

  std::unique_ptr<TComponent> form_;
#ifdef KT7_REMOTE_FIXTURE
  test::RemoteDatabase remote_;
#endif
};

TEST_F(MOVARITableTest, CreateTableReadsBackTheSameDefinitions) {
  TMOVARITable* t = NewTable("Customer.DAT");
  t->FieldDefs().Add("CustNo", ftAutoInc);
  t->FieldDefs().Add("Name", ftString, 40, true);
  t->FieldDefs().Add("Balance", ftBCD, 4);
  t->FieldDefs().Add("Notes", ftMemo);
  t->IndexDefs().Add("ByRecordID", "RecordID", {TIndexOption::ixUnique});
  t->IndexDefs().Add("ByNameDesc", "Name",
                     {TIndexOption::ixDescending, TIndexOption::ixCaseInsensitive});
  // The primary index given third moves to the front.
  t->IndexDefs().Add("", "CustNo", {TIndexOption::ixPrimary, TIndexOption::ixUnique});
  t->CreateTable();
  EXPECT_EQ(t->IndexDefs().Items(0)->Fields(), "CustNo");
  EXPECT_EQ(t->FieldDefs().Items(3)->FieldNo(), 4);

  TMOVARITable* back = NewTable("customer");
  back->UpdateFieldDefs();
  ASSERT_EQ(back->FieldDefs().Count(), 4);
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(t->FieldDefs().Items(i)->Name());
    EXPECT_TRUE(back->FieldDefs().Items(i)->IsEqual(*t->FieldDefs().Items(i)));
  }
  EXPECT_TRUE(back->FieldDefs().Items(1)->Required());
  EXPECT_EQ(back->FieldDefs().Items(2)->DataType(), ftBCD);
  EXPECT_EQ(back->FieldDefs().Items(3)->DataType(), ftMemo);
  ASSERT_EQ(back->IndexDefs().Count(), 3);
  for (int i = 0; i < 3; ++i) {
    const TMOVARIIndexDef* made = t->IndexDefs().Items(i);
    const TMOVARIIndexDef* read = back->IndexDefs().Items(i);
    SCOPED_TRACE(made->Name());
    EXPECT_EQ(read->Name(), made->Name());
    EXPECT_EQ(read->Fields(), made->Fields());
    EXPECT_EQ(read->DescFields(), made->DescFields());
    EXPECT_TRUE(read->Options() == made->Options());
  }
  EXPECT_EQ(back->IndexDefs().Items(2)->DescFields(), "Name");

  // Opening shows the structure as fields; an existing table is refused.
  back->Open();
  EXPECT_EQ(back->FieldCount(), 4);
  EXPECT_EQ(back->FieldByName("CustNo")->DataType(), ftAutoInc);
  back->Close();
  EXPECT_TRUE(back->Exists());
  EXPECT_EQ(RaisedEngineCode([&] { t->CreateTable(); }), 13060u);
  back->DeleteTable();
  EXPECT_FALSE(back->Exists());

  // Without a primary definition the table gets the default one.
  TMOVARITable* plain = NewTable("Plain");
  plain->FieldDefs().Add("A", ftInteger);
  plain->IndexDefs().Add("ByA", "A", {});
  plain->CreateTable();
  plain->UpdateIndexDefs();
  ASSERT_EQ(plain->IndexDefs().Count(), 2);
  EXPECT_TRUE(plain->IndexDefs().Items(0)->Options().Contains(TIndexOption::ixPrimary));
  EXPECT_EQ(plain->IndexDefs().Items(0)->Fields(), "RecordID");
  EXPECT_EQ(plain->IndexDefs().Items(1)->Name(), "ByA");
}

TEST_F(MOVARITableTest, MisuseTextsWordForWord) {
  CreateInvoices();
  struct Row {
    const char* text;
    std::function<void()> provoke;
  };
  TMOVARITable* open = NewTable("Invoice");
  open->Open();
  const Row rows[] = {
      {"Missing table name", [&] { NewTable("")->Open(); }},
      {"Table is not in edit or insert mode", [&] { open->FieldByName("Name")->SetAsString("x"); }},
      {"Field 'Name' cannot be modified",
       [&] {
         open->FieldByName("Name")->ReadOnly = true;
         open->Append();
         try {
           open->FieldByName("Name")->SetAsString("x");
         } catch (...) {
           open->Cancel();
           open->FieldByName("Name")->ReadOnly = false;
           throw;
         }
       }},
      {"Field 'Name' is not in the current index",
       [&] {
         open->SetRangeStart();
         try {
           open->FieldByName("Name")->SetAsString("x");
         } catch (...) {
           open->Cancel();
           throw;
         }
       }},
      {"No fields specified for locate", [&] { open->Locate("", Variant(1), {}); }},
      {"Too many fields for locate",
       [&] {
         std::string names = "Name";
         for (int i = 0; i < 128; ++i) names += ";Name";
         open->Locate(names, Variant("x"), {});
       }},
      {"Field 'Nothing' not found", [&] { open->Locate("Nothing", Variant(1), {}); }},
      {"Field index out of range", [&] { open->GetIndexField(1); }},
      {"Blob field 'Notes' not allowed in locate or lookup",
       [&] {
         TMOVARITable* t = NewTable("Memo");
         t->FieldDefs().Add("Notes", ftMemo);
         t->CreateTable();
         t->Open();
         t->Lookup("Notes", Variant("x"), "Notes");
       }},
      {"Cannot access index field 'InvNo'",
       [&] {
         TMOVARITable* t = NewTable("Invoice");
         auto* name = new TStringField(form_.get());
         name->SetFieldName("Name");
         name->SetSize(30);
         name->SetDataSet(t);
         t->Open();
         t->SetRange({Variant(1)}, {Variant(2)});
       }},
      {"No index for fields 'Nothing'",
       [&] {
         TMOVARITable* t = NewTable("Invoice");
         t->SetIndexFieldNames("Nothing");
         t->Open();
       }},
      {"Only one primary index allowed per table",
       [&] {
         TMOVARITable* t = NewTable("Other");
         t->FieldDefs().Add("A", ftInteger);
         t->IndexDefs().Add("", "A", {TIndexOption::ixPrimary});
         t->IndexDefs().Add("P2", "A", {TIndexOption::ixPrimary});
         t->CreateTable();
       }},
      {"Circular data links are not allowed",
       [&] {
         TMOVARITable* t = NewTable("Invoice");
         auto* source = new TDataSource(form_.get());
         source->SetDataSet(t);
         t->SetMasterSource(source);
       }},
      {"Cannot perform this operation on an open dataset",
       [&] { open->SetDatabaseName("Elsewhere"); }},
      {"Cannot perform this operation on a closed dataset",
       [&] { NewTable("Invoice")->LockTable(); }},
  };
  for (const Row& row : rows) {
    const std::string raised = RaisedMessage(row.provoke);
    EXPECT_TRUE(
        raised.size() >= std::strlen(row.text) &&
        raised.compare(raised.size() - std::strlen(row.text), std::string::npos, row.text) == 0)
        << "expected: " << row.text << "\n  raised: " << raised;
  }
}

TEST_F(MOVARITableTest, BrowsingEditingAndDeleting) {
  TMOVARITable* t = OpenFilledInvoices();
  EXPECT_EQ(t->RecordCount(), 5);
  EXPECT_EQ(InvNos(t), (std::vector<int>{1, 2, 3, 4, 5}));
  t->First();
  t->Next();
  EXPECT_EQ(t->RecNo(), 2);

  // A new record has no position yet.
  t->Insert();
  EXPECT_EQ(t->RecNo(), 0);
  t->Cancel();

  t->Edit();
  t->FieldByName("Name")->SetAsString("Jonas");
  t->Post();
  EXPECT_EQ(t->FieldByName("Name")->AsString(), "Jonas");
  EXPECT_EQ(t->FieldByName("InvNo")->AsInteger(), 2);

  t->Delete();
  EXPECT_EQ(t->FieldByName("InvNo")->AsInteger(), 3);
  EXPECT_EQ(InvNos(t), (std::vector<int>{1, 3, 4, 5}));

  // A duplicate primary key fails the post and keeps the insert.
  t->Append();
  t->FieldByName("InvNo")->SetAsInteger(3);
  EXPECT_EQ(RaisedEngineCode([&] { t->Post(); }), 9729u);
  EXPECT_EQ(t->State(), dsInsert);
  t->Cancel();

  t->Close();
  t->Open();
  EXPECT_EQ(t->RecordCount(), 4);
  t->Last();
  EXPECT_EQ(t->RecNo(), 4);
  t->SetRecNo(2);
  EXPECT_EQ(t->FieldByName("InvNo")->AsInteger(), 3);
}

TEST_F(MOVARITableTest, BookmarksBelongToTheirIndex) {
  TMOVARITable* t = OpenFilledInvoices();
  t->Next();  // invoice 2, Jones
  const TBookmark mark = t->Bookmark();
  t->Last();
  t->GotoBookmark(mark);
  EXPECT_EQ(t->FieldByName("InvNo")->AsInteger(), 2);
  EXPECT_TRUE(t->BookmarkValid(mark));

  t->SetIndexName("ByName");
  EXPECT_EQ(t->FieldByName("InvNo")->AsInteger(), 2);  // the index switch keeps the record
  EXPECT_FALSE(t->BookmarkValid(mark));
  EXPECT_NE(RaisedMessage([&] { t->GotoBookmark(mark); }), "(nothing raised)");
  // In name order: Adams, Brown, Clark, Jones, Smithson.
  EXPECT_EQ(InvNos(t), (std::vector<int>{3, 4, 5, 2, 1}));
}

TEST_F(MOVARITableTest, LocateLookupAndFindKey) {
  TMOVARITable* t = OpenFilledInvoices();
  // A partial key finds the record whose value begins with it.
  EXPECT_TRUE(t->Locate("Name", Variant("Smith"), {TLocateOption::loPartialKey}));
  EXPECT_EQ(t->FieldByName("InvNo")->AsInteger(), 1);
  EXPECT_FALSE(t->Locate("Name", Variant("Smith"), {}));
  // Case-insensitive through the case-insensitive index, and by scanning.
  EXPECT_TRUE(t->Locate("Name", Variant("ADAMS"), {TLocateOption::loCaseInsensitive}));
  EXPECT_EQ(t->FieldByName("InvNo")->AsInteger(), 3);
  EXPECT_TRUE(t->Locate("CustomerID;Name", Variant::ArrayOf({Variant("C1"), Variant("clark")}),
                        {TLocateOption::loCaseInsensitive}));
  EXPECT_EQ(t->FieldByName("InvNo")->AsInteger(), 5);
  // Nothing found leaves the current record where it was.
  EXPECT_FALSE(t->Locate("CustomerIDX", Variant("C9X"), {}));
  EXPECT_EQ(t->FieldByName("InvNo")->AsInteger(), 5);

  // Lookup answers without moving.
  t->First();
  int scrolls = 0;
  t->AfterScroll = [&](TDataSet*) { ++scrolls; };
  EXPECT_EQ(t->Lookup("InvNo", Variant(4), "Name").AsString(), "Brown");
  const Variant both = t->Lookup("Name", Variant("Jones"), "InvNo;CustomerID");
  EXPECT_EQ(both[0].AsInteger(), 2);
  EXPECT_EQ(both[1].AsString(), "C2");
  EXPECT_TRUE(t->Lookup("InvNo", Variant(42), "Name").IsNull());
  EXPECT_EQ(t->FieldByName("InvNo")->AsInteger(), 1);
  t->Next();
  EXPECT_EQ(t->FieldByName("InvNo")->AsInteger(), 2);
  EXPECT_EQ(scrolls, 1);
  t->AfterScroll = nullptr;

  EXPECT_TRUE(t->FindKey({Variant(4)}));
  EXPECT_EQ(t->FieldByName("Name")->AsString(), "Brown");
  EXPECT_FALSE(t->FindKey({Variant(42)}));
  t->FindNearest({Variant(42)});
  EXPECT_EQ(t->FieldByName("InvNo")->AsInteger(), 5);
}

TEST_F(MOVARITableTest, IndexFieldNamesAndRanges) {
  TMOVARITable* t = OpenFilledInvoices();
  // "CustomerID" is no index's whole field list; it leads ByCustDate, and
  // ByCustX (on CustomerIDX) must not be taken for it.
  t->SetIndexFieldNames("CustomerID");
  EXPECT_EQ(t->IndexName(), "");
  EXPECT_EQ(t->IndexFieldNames(), "CustomerID");
  EXPECT_EQ(t->Handle()->GetIndexName(), "ByCustDate");
  EXPECT_EQ(InvNos(t), (std::vector<int>{3, 5, 1, 2, 4}));
  t->SetIndexName("ByCustX");
  EXPECT_EQ(t->IndexFieldNames(), "");
  EXPECT_EQ(t->IndexName(), "ByCustX");
  t->SetIndexFieldNames("CustomerID");

  // A range on the first of two fields covers every value of the second.
  t->SetRange({Variant("C1")}, {Variant("C1")});
  EXPECT_EQ(InvNos(t), (std::vector<int>{3, 5, 1}));
  EXPECT_EQ(t->RecordCount(), 3);
  t->First();
  t->Next();
  int scrolls = 0;
  t->AfterScroll = [&](TDataSet*) { ++scrolls; };
  // The same range again changes nothing and keeps the position.
  t->SetRange({Variant("C1")}, {Variant("C1")});
  EXPECT_EQ(t->FieldByName("InvNo")->AsInteger(), 5);
  EXPECT_EQ(scrolls, 0);
  t->AfterScroll = nullptr;
  // Open ends.
  t->SetRange({Variant("C2")}, {});
  EXPECT_EQ(InvNos(t), (std::vector<int>{2, 4}));
  t->CancelRange();
  EXPECT_EQ(t->RecordCount(), 5);
  // Range buffers edited field by field (an unassigned key field is NULL,
  // so a one-field index shows it plainly).
  t->SetIndexName("ByCustX");
  t->SetRangeStart();
  t->FieldByName("CustomerIDX")->SetAsString("C2X");
  t->SetRangeEnd();
  t->FieldByName("CustomerIDX")->SetAsString("C3X");
  t->ApplyRange();
  EXPECT_EQ(InvNos(t), (std::vector<int>{2, 4}));
}

TEST_F(MOVARITableTest, DetailFollowsItsMaster) {
  // Masters: a memory dataset of customers.
  TMOVARITable* invoices = OpenFilledInvoices();
  invoices->Close();
  auto* customers = new TMemoryDataSet(form_.get());
  customers->FieldDefs().Add("ID", ftString, 10);
  customers->Open();
  for (const char* id : {"C1", "C2", "C9"}) {
    customers->Append();
    customers->FieldByName("ID")->SetAsString(id);
    customers->Post();
  }
  customers->First();
  auto* source = new TDataSource(form_.get());
  source->SetDataSet(customers);

  invoices->SetIndexFieldNames("CustomerID");
  invoices->SetMasterSource(source);
  invoices->SetMasterFields("ID");
  invoices->Open();
  EXPECT_EQ(InvNos(invoices), (std::vector<int>{3, 5, 1}));
  customers->Next();
  EXPECT_EQ(InvNos(invoices), (std::vector<int>{2}));
  customers->Next();
  EXPECT_TRUE(invoices->IsEmpty());
  // A new detail record starts with the master's values.
  invoices->Append();
  EXPECT_EQ(invoices->FieldByName("CustomerID")->AsString(), "C9");
  invoices->FieldByName("InvNo")->SetAsInteger(9);
  invoices->Post();
  EXPECT_EQ(InvNos(invoices), (std::vector<int>{9}));
  customers->First();
  EXPECT_EQ(InvNos(invoices), (std::vector<int>{3, 5, 1}));
}

TEST_F(MOVARITableTest, MasterLinkGoesAsideWithTheFilterState) {
  TMOVARITable* invoices = OpenFilledInvoices();
  invoices->Close();
  auto* customers = new TMemoryDataSet(form_.get());
  customers->FieldDefs().Add("ID", ftString, 10);
  customers->FieldDefs().Add("No", ftInteger);
  customers->Open();
  for (const char* id : {"C1", "C2"}) {
    customers->Append();
    customers->FieldByName("ID")->SetAsString(id);
    customers->FieldByName("No")->SetAsInteger(id[1] - '0');
    customers->Post();
  }
  customers->First();
  auto* source = new TDataSource(form_.get());
  source->SetDataSet(customers);
  invoices->SetIndexFieldNames("CustomerID");
  invoices->SetMasterSource(source);
  invoices->SetMasterFields("ID");
  invoices->Open();
  ASSERT_EQ(InvNos(invoices), (std::vector<int>{3, 5, 1}));

  // The fields the link joins: the master's, and the current index's.
  std::vector<TField*> master;
  std::vector<TField*> detail;
  invoices->GetDetailLinkFields(master, detail);
  EXPECT_EQ(master, (std::vector<TField*>{customers->FieldByName("ID")}));
  EXPECT_EQ(detail, (std::vector<TField*>{invoices->FieldByName("CustomerID"),
                                          invoices->FieldByName("InvoiceDate")}));
  invoices->SetIndexName("ByName");
  invoices->GetDetailLinkFields(master, detail);
  EXPECT_EQ(detail, (std::vector<TField*>{invoices->FieldByName("Name")}));
  invoices->SetMasterFields("No");
  invoices->SetIndexName("");  // the primary index
  invoices->GetDetailLinkFields(master, detail);
  EXPECT_EQ(master, (std::vector<TField*>{customers->FieldByName("No")}));
  EXPECT_EQ(detail, (std::vector<TField*>{invoices->FieldByName("InvNo")}));
  customers->GetDetailLinkFields(master, detail);  // no link
  EXPECT_TRUE(master.empty());
  EXPECT_TRUE(detail.empty());

  invoices->SetIndexFieldNames("CustomerID");
  invoices->SetMasterFields("ID");
  ASSERT_EQ(InvNos(invoices), (std::vector<int>{3, 5, 1}));
  invoices->SaveFilterState();
  EXPECT_EQ(invoices->MasterSource(), nullptr);
  EXPECT_EQ(invoices->MasterFields(), "");
  invoices->ClearFilters();
  EXPECT_EQ(InvNos(invoices), (std::vector<int>{3, 5, 1, 2, 4}));
  customers->Next();  // not followed while aside
  EXPECT_EQ(InvNos(invoices), (std::vector<int>{3, 5, 1, 2, 4}));
  invoices->RestoreFilterState();
  EXPECT_EQ(invoices->MasterSource(), source);
  EXPECT_EQ(invoices->MasterFields(), "ID");
  EXPECT_EQ(InvNos(invoices), (std::vector<int>{2}));
  customers->First();
  EXPECT_EQ(InvNos(invoices), (std::vector<int>{3, 5, 1}));

  // A source freed while aside is not brought back.
  invoices->SaveFilterState();
  delete source;
  invoices->RestoreFilterState();
  EXPECT_EQ(invoices->MasterSource(), nullptr);
  EXPECT_EQ(invoices->MasterFields(), "ID");
}

TEST_F(MOVARITableTest, FiltersAndFinds) {
  TMOVARITable* t = OpenFilledInvoices();
  // A text set while unfiltered changes nothing until Filtered goes on.
  t->SetFilterText("CustomerID = 'C1'");
  EXPECT_EQ(t->RecordCount(), 5);
  t->Last();
  t->SetFiltered(true);
  EXPECT_EQ(t->FieldByName("InvNo")->AsInteger(), 1);
  EXPECT_EQ(InvNos(t), (std::vector<int>{1, 3, 5}));
  EXPECT_EQ(t->RecordCount(), 3);

  // A bad text raises and keeps the old filter and text.
  EXPECT_NE(RaisedEngineCode([&] { t->SetFilterText("CustomerID = "); }), 0u);
  EXPECT_EQ(t->Filter(), "CustomerID = 'C1'");
  EXPECT_EQ(InvNos(t), (std::vector<int>{1, 3, 5}));
  t->SetFilterText("Name = 'JONES'");
  EXPECT_TRUE(t->IsEmpty());
  t->SetFilterOptions({TFilterOption::foCaseInsensitive});
  EXPECT_EQ(InvNos(t), (std::vector<int>{2}));

  // A record handler filters too, reading fields of the record under test.
  t->SetFiltered(false);
  t->SetFilterText("");
  t->SetOnFilterRecord(
      [](TDataSet* ds, bool& accept) { accept = ds->FieldByName("InvNo")->AsInteger() % 2 == 0; });
  t->SetFiltered(true);
  EXPECT_EQ(InvNos(t), (std::vector<int>{2, 4}));
  t->SetOnFilterRecord(nullptr);
  EXPECT_EQ(InvNos(t), (std::vector<int>{1, 2, 3, 4, 5}));
  t->SetFiltered(false);

  // Finds use the filter text while the dataset stays unfiltered.
  t->SetFilterText("CustomerID = 'C1'");
  t->First();
  t->Next();  // invoice 2
  EXPECT_TRUE(t->FindNext());
  EXPECT_EQ(t->FieldByName("InvNo")->AsInteger(), 3);
  EXPECT_TRUE(t->FindLast());
  EXPECT_EQ(t->FieldByName("InvNo")->AsInteger(), 5);
  EXPECT_FALSE(t->FindNext());
  EXPECT_TRUE(t->FindFirst());
  EXPECT_EQ(t->FieldByName("InvNo")->AsInteger(), 1);
  EXPECT_FALSE(t->Filtered());
  EXPECT_EQ(t->RecordCount(), 5);
  t->Next();
  EXPECT_EQ(t->FieldByName("InvNo")->AsInteger(), 2);
}

TEST_F(MOVARITableTest, MemoFieldsThroughBlobStreams) {
  TMOVARITable* t = NewTable("Notes");
  t->FieldDefs().Add("ID", ftInteger);
  t->FieldDefs().Add("Notes", ftMemo);
  t->IndexDefs().Add("", "ID", {TIndexOption::ixPrimary, TIndexOption::ixUnique});
  t->CreateTable();
  t->Open();
  auto* notes = static_cast<TBlobField*>(t->FieldByName("Notes"));
  t->Append();
  t->FieldByName("ID")->SetAsInteger(1);
  notes->SetAsString(std::string(700, 'a'));
  t->Post();
  t->Append();
  t->FieldByName("ID")->SetAsInteger(2);
  t->Post();
  t->First();
  EXPECT_EQ(notes->AsString(), std::string(700, 'a'));
  EXPECT_EQ(notes->BlobSize(), 700);

  EXPECT_EQ(RaisedMessage([&] { t->CreateBlobStream(notes, bmWrite); }),
            "Table is not in edit or insert mode");
  {
    auto stream = t->CreateBlobStream(notes, bmRead);
    EXPECT_EQ(stream->Seek(0, soEnd), 700);
    char c = 0;
    EXPECT_EQ(stream->Read(&c, 1), 0);
  }

  // Several streams of one edit see the same unsaved value.
  t->Edit();
  {
    auto stream = t->CreateBlobStream(notes, bmWrite);
    EXPECT_EQ(stream->Size(), 0);
    stream->WriteBuffer("hello", 5);
  }
  {
    auto stream = t->CreateBlobStream(notes, bmReadWrite);
    stream->Seek(0, soEnd);
    stream->WriteBuffer(" world", 6);
    stream->SetSize(20);
    EXPECT_EQ(stream->Size(), 20);
    stream->SetSize(11);
  }
  EXPECT_EQ(notes->AsString(), "hello world");
  t->Post();
  EXPECT_EQ(notes->AsString(), "hello world");

  // A cancelled edit leaves the stored value.
  t->Edit();
  notes->SetAsString("gone");
  t->Cancel();
  EXPECT_EQ(notes->AsString(), "hello world");
  t->Next();
  EXPECT_TRUE(notes->IsNull());
  t->Close();
  t->Open();
  EXPECT_EQ(static_cast<TBlobField*>(t->FieldByName("Notes"))->AsString(), "hello world");

  notes = static_cast<TBlobField*>(t->FieldByName("Notes"));
  notes->ReadOnly = true;
  t->Edit();
  EXPECT_EQ(RaisedMessage([&] { t->CreateBlobStream(notes, bmWrite); }),
            "Field 'Notes' cannot be modified");
  t->Cancel();
}

// A wide string field stores 16-bit little-endian characters: the platform's
// text goes in and comes back, through filters, Locate, a unique
// case-insensitive index, and the text export and import.
TEST_F(MOVARITableTest, WideStringsAreStoredAsSixteenBitCharacters) {
  const std::string grosse =
      "Gr\xF6\xDF"
      "e";  // CP1252
  for (const char* name : {"Wide", "WideCopy"}) {
    TMOVARITable* t = NewTable(name);
    t->FieldDefs().Add("ID", ftInteger, 0, true);
    t->FieldDefs().Add("WS", ftWideString, 10);
    t->IndexDefs().Add("", "ID", {TIndexOption::ixPrimary, TIndexOption::ixUnique});
    t->IndexDefs().Add("ByWS", "WS", {TIndexOption::ixUnique, TIndexOption::ixCaseInsensitive});
    t->CreateTable();
    delete t;
  }
  TMOVARITable* t = NewTable("Wide");
  t->Open();
  const auto add = [&](int id, const std::string& text) {
    t->Append();
    t->FieldByName("ID")->SetAsInteger(id);
    t->FieldByName("WS")->SetAsString(text);
    t->Post();
  };
  add(1, "Hello");
  add(2, grosse);
  add(3, "abc");
  EXPECT_EQ(RaisedEngineCode([&] { add(4, "ABC"); }), 9729u);
  t->Cancel();

  EXPECT_TRUE(t->Locate("WS", Variant(grosse), {}));
  EXPECT_EQ(t->FieldByName("ID")->AsInteger(), 2);
  EXPECT_EQ(t->FieldByName("WS")->AsString(), grosse);
  t->SetFilterText("WS = 'Hello'");
  t->SetFiltered(true);
  EXPECT_EQ(t->RecordCount(), 1);
  EXPECT_EQ(t->FieldByName("ID")->AsInteger(), 1);
  t->SetFiltered(false);
  // A server takes a text file's name relative to the database's folder.
  const std::string path = kServedRemotely ? "wide.txt" : (folder_ / "wide.txt").string();
  EXPECT_EQ(t->ExportTable(path, ',', false, {"ID", "WS"}), Transferred(3));
  t->Close();

  // The stored bytes: WIDECHAR(10) is 21 bytes after the null flag.
  std::ifstream in(folder_ / "Wide.dat", std::ios::binary);
  const std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::string hello("\x01H\0e\0l\0l\0o\0", 11);
  hello.append(11, '\0');
  EXPECT_NE(file.find(hello), std::string::npos);
  std::ifstream text_in(folder_ / "wide.txt", std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(text_in)),
                         std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "1,\"Hello\"\r\n2,\"" + grosse + "\"\r\n3,\"abc\"\r\n");

  TMOVARITable* copy = NewTable("WideCopy");
  copy->Open();
  EXPECT_EQ(copy->ImportTable(path, ',', false, {"ID", "WS"}), Transferred(3));
  EXPECT_TRUE(copy->Locate("ID", Variant(2), {}));
  EXPECT_EQ(copy->FieldByName("WS")->AsString(), grosse);
}

TEST_F(MOVARITableTest, StreamsAndTextTransfer) {
  TMOVARITable* t = OpenFilledInvoices();
  t->Next();
  TMemoryStream stream;
  stream.WriteBuffer("stale bytes", 11);
  t->SaveToStream(stream);
  EXPECT_EQ(t->FieldByName("InvNo")->AsInteger(), 2);  // the position is kept
  const std::string path = kServedRemotely ? "inv.txt" : (folder_ / "inv.txt").string();
  std::vector<uint16_t> progress;
  t->OnExportProgress = [&](TObject*, uint16_t percent) { progress.push_back(percent); };
  EXPECT_EQ(t->ExportTable(path, ',', true, {"InvNo", "Name", "NoSuchField"}), Transferred(5));
  t->Close();

  // Two empty copies of the structure: one loads the stream, one imports the text.
  for (const char* name : {"FromStream", "FromText"}) {
    TMOVARITable* copy = NewTable(name);
    t->FieldDefs().Update();
    copy->FieldDefs().Assign(t->FieldDefs());
    copy->IndexDefs().Add("", "InvNo", {TIndexOption::ixPrimary, TIndexOption::ixUnique});
    copy->CreateTable();
  }
  TMOVARITable* from_stream = NewTable("FromStream");
  from_stream->LoadFromStream(stream);
  from_stream->Open();
  EXPECT_EQ(InvNos(from_stream), (std::vector<int>{1, 2, 3, 4, 5}));
  TMOVARITable* from_text = NewTable("FromText");
  from_text->Open();
  EXPECT_EQ(from_text->ImportTable(path, ',', true, {"InvNo", "Name"}), Transferred(5));
  EXPECT_EQ(InvNos(from_text), (std::vector<int>{1, 2, 3, 4, 5}));
  from_text->Locate("InvNo", Variant(4), {});
  EXPECT_EQ(from_text->FieldByName("Name")->AsString(), "Brown");
  EXPECT_TRUE(from_text->FieldByName("CustomerID")->IsNull());
}

TEST_F(MOVARITableTest, CopyOnAppendStartsFromTheCurrentRecord) {
  TMOVARITable* t = OpenFilledInvoices();
  t->CopyOnAppend = true;
  t->Locate("InvNo", Variant(4), {});
  t->Append();
  EXPECT_EQ(t->FieldByName("Name")->AsString(), "Brown");
  EXPECT_EQ(t->FieldByName("CustomerID")->AsString(), "C3");
  t->Cancel();
  t->CopyOnAppend = false;
  t->Append();
  EXPECT_TRUE(t->FieldByName("Name")->IsNull());
  t->Cancel();
}

TEST_F(MOVARITableTest, CopyOnAppendCopiesMemoAndBlobIntoChainsOfTheirOwn) {
  TMOVARITable* t = NewTable("Docs");
  t->FieldDefs().Add("ID", ftInteger);
  t->FieldDefs().Add("Notes", ftMemo);
  t->FieldDefs().Add("Data", ftBlob);
  t->IndexDefs().Add("", "ID", {TIndexOption::ixPrimary, TIndexOption::ixUnique});
  t->CreateTable();
  t->Open();
  auto* notes = static_cast<TBlobField*>(t->FieldByName("Notes"));
  auto* data = static_cast<TBlobField*>(t->FieldByName("Data"));
  const std::string memo = std::string(1500, 'm') + "end";  // several BLOB blocks
  std::string bytes(3000, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
  t->Append();
  t->FieldByName("ID")->SetAsInteger(1);
  notes->SetAsString(memo);
  data->SetAsString(bytes);
  t->Post();

  t->CopyOnAppend = true;
  t->Append();
  EXPECT_EQ(notes->AsString(), memo);
  EXPECT_TRUE(data->AsString() == bytes);
  t->FieldByName("ID")->SetAsInteger(2);
  t->Post();
  EXPECT_EQ(t->Handle()->GetOpenBlobCount(), 0);
  // A cancelled copy leaves no BLOB open.
  t->Append();
  t->Cancel();
  EXPECT_EQ(t->Handle()->GetOpenBlobCount(), 0);

  // Each record owns its chains: rewriting the copy and deleting the
  // original leave the other intact.
  ASSERT_TRUE(t->Locate("ID", Variant(2), {}));
  t->Edit();
  notes->SetAsString("changed");
  t->Post();
  t->Close();
  EXPECT_TRUE(t->RepairTable(false));
  t->Open();
  ASSERT_TRUE(t->Locate("ID", Variant(1), {}));
  EXPECT_EQ(t->FieldByName("Notes")->AsString(), memo);
  t->Delete();
  EXPECT_EQ(t->RecordCount(), 1);
  EXPECT_EQ(t->FieldByName("ID")->AsInteger(), 2);
  EXPECT_EQ(t->FieldByName("Notes")->AsString(), "changed");
  EXPECT_TRUE(t->FieldByName("Data")->AsString() == bytes);
}

// Exceptions that cannot be raised where they happen (a record handler
// inside the cursor's scan, a change notice from a BLOB stream's end) reach
// the platform's exception handling: the user sees them.
TEST_F(MOVARITableTest, HandlerFailuresReachThePlatformExceptionHandling) {
  std::vector<std::string> shown;
  const TExceptionHandler previous =
      InstallExceptionHandler([&](const std::exception& e) { shown.emplace_back(e.what()); });
  TMOVARITable* t = OpenFilledInvoices();
  // Invoice 3 fails with Accept untouched: it stays. Invoice 4 is refused
  // before its handler fails: it goes. A silent abort is not shown.
  t->SetOnFilterRecord([](TDataSet* ds, bool& accept) {
    const int no = ds->FieldByName("InvNo")->AsInteger();
    if (no == 3) throw EConvertError("bad invoice 3");
    if (no == 4) {
      accept = false;
      throw EDatabaseError("bad invoice 4");
    }
    if (no == 5) Abort();
  });
  t->SetFiltered(true);
  EXPECT_EQ(InvNos(t), (std::vector<int>{1, 2, 3, 5}));
  ASSERT_FALSE(shown.empty());
  EXPECT_NE(std::find(shown.begin(), shown.end(), "bad invoice 3"), shown.end());
  EXPECT_NE(std::find(shown.begin(), shown.end(), "bad invoice 4"), shown.end());
  EXPECT_EQ(std::find(shown.begin(), shown.end(), "Operation aborted"), shown.end());
  t->SetFiltered(false);
  t->SetOnFilterRecord(nullptr);

  TMOVARITable* notes = NewTable("Notes");
  notes->FieldDefs().Add("ID", ftInteger);
  notes->FieldDefs().Add("Notes", ftMemo);
  notes->IndexDefs().Add("", "ID", {TIndexOption::ixPrimary, TIndexOption::ixUnique});
  notes->CreateTable();
  notes->Open();
  auto* memo = static_cast<TBlobField*>(notes->FieldByName("Notes"));
  memo->OnChange = [](TField*) { throw EDatabaseError("the notice failed"); };
  notes->Append();
  notes->FieldByName("ID")->SetAsInteger(1);
  shown.clear();
  {
    auto stream = notes->CreateBlobStream(memo, bmWrite);
    stream->WriteBuffer("hello", 5);
  }
  EXPECT_EQ(shown, (std::vector<std::string>{"the notice failed"}));
  memo->OnChange = nullptr;
  notes->Post();
  EXPECT_EQ(memo->AsString(), "hello");
  InstallExceptionHandler(previous);
}

TEST_F(MOVARITableTest, FilterStateGoesAsideAroundAnOperation) {
  TMOVARITable* t = OpenFilledInvoices();
  t->SetIndexFieldNames("CustomerID");
  t->SetRange({Variant("C1")}, {Variant("C1")});
  t->SetFilterText("Name <> 'Adams'");
  t->SetOnFilterRecord(
      [](TDataSet* ds, bool& accept) { accept = ds->FieldByName("InvNo")->AsInteger() != 5; });
  t->SetFiltered(true);
  const std::vector<int> shown{1};  // C1 is 3, 5, 1; Adams is 3; the handler refuses 5
  ASSERT_EQ(InvNos(t), shown);

  t->SaveFilterState();
  EXPECT_FALSE(t->Filtered());
  EXPECT_EQ(t->Filter(), "");
  t->ClearFilters();
  EXPECT_FALSE(static_cast<bool>(t->OnFilterRecord()));
  EXPECT_EQ(InvNos(t), (std::vector<int>{3, 5, 1, 2, 4}));
  EXPECT_TRUE(t->Locate("InvNo", Variant(4), {}));  // the operation
  t->RestoreFilterState();
  EXPECT_TRUE(t->Filtered());
  EXPECT_EQ(t->Filter(), "Name <> 'Adams'");
  EXPECT_TRUE(static_cast<bool>(t->OnFilterRecord()));
  EXPECT_EQ(InvNos(t), shown);
  // The filters brought back are the live ones: changing the text replaces one.
  t->SetFilterText("Name <> 'Smithson'");
  EXPECT_EQ(InvNos(t), (std::vector<int>{3}));
  t->CancelRange();
  EXPECT_EQ(InvNos(t), (std::vector<int>{3, 2, 4}));

  // Put aside without clearing: nothing is hidden meanwhile. A range set
  // meanwhile gives way to the one put aside.
  t->SetRange({Variant("C1")}, {Variant("C1")});
  t->SaveFilterState();
  EXPECT_EQ(InvNos(t), (std::vector<int>{3, 5, 1}));
  t->SetRange({Variant("C2")}, {Variant("C3")});
  EXPECT_EQ(InvNos(t), (std::vector<int>{2, 4}));
  t->RestoreFilterState();
  EXPECT_EQ(InvNos(t), (std::vector<int>{3}));

  // A reopen while aside frees the cursor's filters: they are made again.
  t->SaveFilterState();
  t->Close();
  t->Open();
  EXPECT_EQ(InvNos(t), (std::vector<int>{3, 5, 1, 2, 4}));
  t->RestoreFilterState();
  EXPECT_EQ(InvNos(t), (std::vector<int>{3}));
}

TEST_F(MOVARITableTest, TableOperations) {
  TMOVARITable* t = OpenFilledInvoices();
  t->LockTable();
  t->UnlockTable();
  t->FlushBuffers();
  // Emptying needs the table exclusively.
  EXPECT_EQ(RaisedEngineCode([&] { t->EmptyTable(); }), 10253u);
  t->Close();
  t->SetExclusive(true);
  t->Open();
  EXPECT_EQ(RaisedMessage([&] { t->SetExclusive(false); }),
            "Cannot perform this operation on an open dataset");
  t->EmptyTable();
  EXPECT_TRUE(t->IsEmpty());
  t->Close();
  t->SetExclusive(false);
  t->Open();
  EXPECT_EQ(t->RecordCount(), 0);
  t->Close();

  // A full path names the folder as the database.
  TMOVARITable* by_path = new TMOVARITable(form_.get());
  by_path->SetTableName((folder_ / "Invoice.DAT").string());
  EXPECT_EQ(by_path->TableName(), "Invoice.DAT");
  EXPECT_EQ(by_path->DatabaseName(), path_);
  EXPECT_TRUE(by_path->Exists());
}

// A bulk load into an emptied table: its other indexes are built once the
// rows are in, on every path. A load that fails keeps the rows posted before
// the failure with all their keys; a full disk during it (local files only)
// leaves the table sound, with those rows or emptied again. Every index then
// walks the rows it should.
TEST_F(MOVARITableTest, LoadIntoEmptyTableLeavesItsIndexesWhole) {
  struct Case {
    const char* name;
    int fail_after;  // rows posted before fill raises; 0: none
    bool full_disk;
  };
  const Case cases[] = {{"a load that runs to its end", 0, false},
                        {"a load that fails part way", 120, false},
                        {"a disk that fills up during the load", 0, true}};
  constexpr int kRows = 300;
  CreateInvoices();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.full_disk && kServedRemotely) continue;
    TMOVARITable* t = NewTable("Invoice");
    t->SetExclusive(true);
    t->Open();
    t->EmptyTable();
    int posted = 0;
    const auto fill = [&] {
      for (int no = 1; no <= kRows; ++no) {
        if (c.fail_after != 0 && no > c.fail_after) throw std::runtime_error("stopped");
        AddInvoice(t, no, "C" + std::to_string(no % 17), 1 + no % 28,
                   "N" + std::to_string((no * 7919) % 101));
        posted = no;
      }
    };
    bool raised = false;
    if (c.full_disk) SetFileGrowthBudget(6000);
    try {
      t->LoadIntoEmptyTable(fill);
    } catch (const std::exception&) {
      raised = true;
    }
    SetFileGrowthBudget(-1);
    EXPECT_EQ(raised, c.fail_after != 0 || c.full_disk);
    const int expected = c.fail_after != 0 ? c.fail_after : c.full_disk ? -1 : kRows;
    t->Close();
    t->SetExclusive(false);
    t->Open();
    const int rows = t->RecordCount();
    if (expected >= 0) {
      EXPECT_EQ(rows, expected);
    } else {
      EXPECT_TRUE(rows == 0 || rows == posted) << rows << " rows, " << posted << " posted";
    }
    for (const char* index : {"", "ByCustX", "ByCustDate", "ByName"}) {
      t->SetIndexName(index);
      EXPECT_EQ(static_cast<int>(InvNos(t).size()), rows) << "index '" << index << "'";
    }
    t->Close();
    EXPECT_TRUE(t->RepairTable(false));
    delete t;
  }
}

TEST_F(MOVARITableTest, RepairThenOptimizeAsPackDoes) {
  TMOVARITable* t = OpenFilledInvoices();
  t->Close();
  EXPECT_TRUE(t->RepairTable(false));
  // Damage: the index file keeps its header and definitions but loses its pages.
  const std::filesystem::path index = folder_ / "Invoice.idx";
  ASSERT_TRUE(std::filesystem::exists(index));
  std::filesystem::resize_file(index, kIndexDataOffset);
  std::vector<std::string> log;
  t->OnRepairLog = [&](TObject*, const std::string& line) { log.push_back(line); };
  EXPECT_FALSE(t->RepairTable(false));
  EXPECT_FALSE(log.empty());
  t->OptimizeTable("", true);
  EXPECT_TRUE(t->RepairTable(false));
  t->Open();
  EXPECT_EQ(InvNos(t), (std::vector<int>{1, 2, 3, 4, 5}));
  t->SetIndexName("ByName");
  EXPECT_EQ(InvNos(t), (std::vector<int>{3, 4, 5, 2, 1}));
}

// ---- Two sessions in two processes --------------------------------------------------------

// Writes one byte and waits for one from the other side.
void Signal(int fd, char c) {
  ASSERT_EQ(write(fd, &c, 1), 1);
}
char Wait(int fd) {
  char c = 0;
  if (read(fd, &c, 1) != 1) return 0;
  return c;
}

TEST_F(MOVARITableTest, PessimisticLockingAcrossProcesses) {
  OpenFilledInvoices()->Close();
  form_.reset();
  FreeEngineComponent();

  int to_child[2];
  int to_parent[2];
  ASSERT_EQ(pipe(to_child), 0);
  ASSERT_EQ(pipe(to_parent), 0);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // B: the second session.
    int failures = 0;
    GetEngineComponent();
    form_ = std::make_unique<TComponent>();
    MakeDatabase();
    TMOVARITable* t = NewTable("Invoice");
    t->Open();
    Wait(to_child[0]);  // A is editing invoice 1
    auto start = std::chrono::steady_clock::now();
    const uint32_t code = RaisedEngineCode([&] { t->Edit(); });
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now() - start)
                            .count();
    if (code != 10258) failures |= 1;
    if (waited < 1300 || waited > 4000) failures |= 2;
    Signal(to_parent[1], 'a');
    Wait(to_child[0]);  // A cancelled
    start = std::chrono::steady_clock::now();
    if (RaisedEngineCode([&] { t->Edit(); }) != 0) failures |= 4;
    if (std::chrono::steady_clock::now() - start > std::chrono::milliseconds(500)) failures |= 8;
    t->Cancel();
    t->Refresh();
    t->Next();  // invoice 2, read before A changes it
    Signal(to_parent[1], 'b');
    Wait(to_child[0]);  // A changed invoice 2
    if (RaisedEngineCode([&] { t->Edit(); }) != 8708) failures |= 16;
    t->Refresh();
    t->Locate("InvNo", Variant(3), {});
    Signal(to_parent[1], 'c');
    Wait(to_child[0]);  // A deleted invoice 3
    const uint32_t deleted_code = RaisedEngineCode([&] { t->Edit(); });
    if (deleted_code != 8708) {
      failures |= 32;
      fprintf(stderr, "edit of a deleted record: %u\n", deleted_code);
    }
    Signal(to_parent[1], static_cast<char>('0' + failures % 64));
    _exit(0);
  }
  GetEngineComponent();
  form_ = std::make_unique<TComponent>();
  MakeDatabase();
  TMOVARITable* t = NewTable("Invoice");
  t->Open();
  EXPECT_EQ(GetDefaultSession()->LockRetryCount(), 15);
  EXPECT_EQ(GetDefaultSession()->LockWaitTime(), 100);
  t->Edit();
  Signal(to_child[1], '1');
  EXPECT_EQ(Wait(to_parent[0]), 'a');
  t->Cancel();
  Signal(to_child[1], '2');
  EXPECT_EQ(Wait(to_parent[0]), 'b');
  t->Locate("InvNo", Variant(2), {});
  t->Edit();
  t->FieldByName("Name")->SetAsString("Changed");
  t->Post();
  Signal(to_child[1], '3');
  EXPECT_EQ(Wait(to_parent[0]), 'c');
  t->Locate("InvNo", Variant(3), {});
  t->Delete();
  Signal(to_child[1], '4');
  const char result = Wait(to_parent[0]);
  EXPECT_EQ(result, '0') << "failure bits " << (result - '0');
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status));
}

// Two optimistic editors change the memo of one record; the second post
// must fail as a changed record rather than overwrite the first one's memo,
// whether strict change detection is on or off. A short memo and one of
// several blocks take the two paths of a BLOB write; memos of unchanged size
// leave the record bytes as they were, changed sizes move the chains.
TEST_F(MOVARITableTest, OptimisticEditsOfOneMemoAcrossProcesses) {
  if (kServedRemotely) GTEST_SKIP() << "both sessions must be this machine's";
  for (const bool strict : {false, true}) {
    struct Lengths {
      size_t first, by_a, by_b;
    };
    for (const Lengths lengths : {Lengths{20, 20, 20}, Lengths{1500, 1500, 1500},
                                  Lengths{20, 1500, 40}, Lengths{1500, 20, 3000}}) {
      const size_t length = lengths.first;
      SCOPED_TRACE(std::string(strict ? "strict, " : "not strict, ") + std::to_string(length) +
                   " -> " + std::to_string(lengths.by_a) + ", " + std::to_string(lengths.by_b));
      const std::string table = "Memo" + std::to_string(strict) + std::to_string(length) + "_" +
                                std::to_string(lengths.by_a);
      {
        TMOVARITable* t = NewTable(table);
        t->FieldDefs().Add("ID", ftInteger);
        t->FieldDefs().Add("Notes", ftMemo);
        t->IndexDefs().Add("", "ID", {TIndexOption::ixPrimary, TIndexOption::ixUnique});
        t->CreateTable();
        t->Open();
        t->Append();
        t->FieldByName("ID")->SetAsInteger(1);
        t->FieldByName("Notes")->SetAsString(std::string(length, 'o'));
        t->Post();
        t->Close();
      }
      form_.reset();
      FreeEngineComponent();

      const auto open = [&] {
        GetEngineComponent();
        GetDefaultSession()->SetLockProtocol(lpOptimistic);
        GetDefaultSession()->SetStrictChangeDetection(strict);
        form_ = std::make_unique<TComponent>();
        MakeDatabase();
        TMOVARITable* t = NewTable(table);
        t->Open();
        return t;
      };
      const std::string by_a(lengths.by_a, 'a');
      const std::string by_b(lengths.by_b, 'b');
      int to_child[2];
      int to_parent[2];
      ASSERT_EQ(pipe(to_child), 0);
      ASSERT_EQ(pipe(to_parent), 0);
      const pid_t pid = fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        // B: edits while A edits, posts after A.
        TMOVARITable* t = open();
        t->Edit();
        t->FieldByName("Notes")->SetAsString(by_b);
        Signal(to_parent[1], 'e');
        Wait(to_child[0]);  // A posted
        const uint32_t code = RaisedEngineCode([&] { t->Post(); });
        if (code != 8708) fprintf(stderr, "second post: %u\n", code);
        Signal(to_parent[1], code == 8708 ? '0' : '1');
        _exit(0);
      }
      TMOVARITable* t = open();
      t->Edit();
      t->FieldByName("Notes")->SetAsString(by_a);
      EXPECT_EQ(Wait(to_parent[0]), 'e');
      t->Post();
      Signal(to_child[1], 'p');
      EXPECT_EQ(Wait(to_parent[0]), '0');
      int status = 0;
      waitpid(pid, &status, 0);
      EXPECT_TRUE(WIFEXITED(status));
      for (int fd : {to_child[0], to_child[1], to_parent[0], to_parent[1]}) close(fd);
      t->Refresh();
      t->First();
      EXPECT_EQ(t->FieldByName("Notes")->AsString(), by_a);
      t->Close();
      form_.reset();
      FreeEngineComponent();
      GetEngineComponent();
      form_ = std::make_unique<TComponent>();
      MakeDatabase();
    }
  }
}

// A new record is posted without first moving the cursor to its place; a
// post that fails must still cancel back to the right record, retry, and
// leave a grid's rows in order.
TEST_F(MOVARITableTest, NewRecordsThatFailToPostCancelOrRetryInPlace) {
  TMOVARITable* t = OpenFilledInvoices();
  TDataSource source;
  source.SetDataSet(t);
  TDataLink grid;
  grid.SetBufferCount(3);
  grid.SetDataSource(&source);
  auto current = [&] { return t->FieldByName("InvNo")->AsInteger(); };

  ASSERT_TRUE(t->Locate("InvNo", Variant(3), {}));
  t->Append();
  t->FieldByName("InvNo")->SetAsInteger(3);
  EXPECT_EQ(RaisedEngineCode([&] { t->Post(); }), 9729u);
  t->Cancel();
  EXPECT_EQ(t->State(), dsBrowse);
  EXPECT_EQ(current(), 5);

  ASSERT_TRUE(t->Locate("InvNo", Variant(3), {}));
  t->Insert();
  t->FieldByName("InvNo")->SetAsInteger(1);
  EXPECT_EQ(RaisedEngineCode([&] { t->Post(); }), 9729u);
  t->Cancel();
  EXPECT_EQ(current(), 3);

  // The error handler gives the record a free number and posts it again.
  int failures = 0;
  t->OnPostError = [&](TDataSet* ds, EDatabaseError&, TDataAction& action) {
    ++failures;
    ds->FieldByName("InvNo")->SetAsInteger(7);
    action = TDataAction::daRetry;
  };
  ASSERT_TRUE(t->Locate("InvNo", Variant(2), {}));
  t->Insert();
  t->FieldByName("InvNo")->SetAsInteger(4);
  t->FieldByName("Name")->SetAsString("Young");
  t->Post();
  EXPECT_EQ(failures, 1);
  EXPECT_EQ(current(), 7);
  EXPECT_EQ(t->FieldByName("Name")->AsString(), "Young");
  t->Append();
  t->FieldByName("InvNo")->SetAsInteger(6);
  t->Post();
  EXPECT_EQ(failures, 1);
  EXPECT_EQ(current(), 6);
  t->Prior();
  EXPECT_EQ(current(), 5);
  t->Next();
  t->Next();
  EXPECT_EQ(current(), 7);
  EXPECT_EQ(InvNos(t), (std::vector<int>{1, 2, 3, 4, 5, 6, 7}));
}

// A table one component holds read-only stays writable for another
// component of the same session; the read-only one stays read-only.
TEST_F(MOVARITableTest, AReadOnlyOpenerLeavesOtherOpenersWritable) {
  CreateInvoices();
  TMOVARITable* lookup = NewTable("Invoice");
  lookup->SetReadOnly(true);
  lookup->Open();
  EXPECT_FALSE(lookup->CanModify());

  TMOVARITable* editor = NewTable("Invoice");
  editor->Open();
  EXPECT_TRUE(editor->CanModify());
  EXPECT_FALSE(editor->ReadOnly());
  AddInvoice(editor, 1, "C1", 10, "Smithson");
  editor->First();
  editor->Edit();
  editor->FieldByName("Name")->SetAsString("Jones");
  editor->Post();

  lookup->Refresh();
  EXPECT_EQ(InvNos(lookup), (std::vector<int>{1}));
  EXPECT_EQ(lookup->FieldByName("Name")->AsString(), "Jones");
  EXPECT_EQ(RaisedMessage([&] { lookup->Edit(); }), "Cannot modify a read-only dataset");

  // Closing the writer leaves the reader as it was, and a writer opened
  // after that is writable again.
  editor->Close();
  TMOVARITable* second = NewTable("Invoice");
  second->Open();
  EXPECT_TRUE(second->CanModify());
  AddInvoice(second, 2, "C2", 11, "Brown");
  lookup->Refresh();
  EXPECT_EQ(InvNos(lookup), (std::vector<int>{1, 2}));
}

// A failed Locate on a filtered table leaves the dataset where it was and
// usable: the rows the filter shows are still all there, whichever index
// the search runs through.
TEST_F(MOVARITableTest, AFailedLocateOnAFilteredTableKeepsTheRows) {
  TMOVARITable* t = OpenFilledInvoices();
  struct Case {
    std::string filter, index, field;
    Variant value;
    bool found;
    std::vector<int> rows;  // the filtered rows in the index's order
  };
  const std::vector<Case> cases = {
      // Hidden rows, searched in the active index, another index or none.
      {"CustomerID = 'C1'", "", "InvNo", Variant(2), false, {1, 3, 5}},
      {"CustomerID = 'C1'", "", "Name", Variant("Jones"), false, {1, 3, 5}},
      {"CustomerID = 'C1'", "ByName", "InvNo", Variant(4), false, {3, 5, 1}},
      {"CustomerID = 'C2'", "ByCustDate", "InvNo", Variant(5), false, {2}},
      {"CustomerID = 'C2'", "ByCustDate", "InvNo", Variant(1), false, {2}},
      {"CustomerID = 'C2'", "ByName", "CustomerIDX", Variant("C3X"), false, {2}},
      // Not in the table at all, and rows the filter shows.
      {"CustomerID = 'C1'", "ByName", "InvNo", Variant(99), false, {3, 5, 1}},
      {"CustomerID = 'C1'", "ByName", "InvNo", Variant(5), true, {3, 5, 1}},
      {"CustomerID = 'C2'", "ByCustDate", "InvNo", Variant(2), true, {2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.filter + " / " + c.index + " / " + c.field);
    t->SetFiltered(false);
    t->SetIndexName(c.index);
    t->SetFilterText(c.filter);
    t->SetFiltered(true);
    t->Last();
    const int before = t->FieldByName("InvNo")->AsInteger();
    EXPECT_EQ(t->Locate(c.field, c.value, {}), c.found);
    if (c.found) {
      EXPECT_EQ(Variant(t->FieldByName(c.field)->AsInteger()), c.value);
    } else {
      EXPECT_EQ(t->FieldByName("InvNo")->AsInteger(), before);
    }
    EXPECT_EQ(t->RecordCount(), static_cast<int>(c.rows.size()));
    EXPECT_EQ(InvNos(t), c.rows);
  }
}

// After a failed Locate the dataset moves on from the record it shows, in
// the active index and after a search through another one.
TEST_F(MOVARITableTest, AfterAFailedLocateNextGoesOnFromTheRecordShown) {
  TMOVARITable* t = OpenFilledInvoices();
  t->SetFilterText("CustomerID = 'C1'");
  t->SetFiltered(true);
  t->First();
  EXPECT_FALSE(t->Locate("InvNo", Variant(4), {}));
  EXPECT_EQ(t->FieldByName("InvNo")->AsInteger(), 1);
  t->Next();
  EXPECT_EQ(t->FieldByName("InvNo")->AsInteger(), 3);
  t->SetIndexName("ByName");
  t->First();
  t->Next();
  EXPECT_FALSE(t->Locate("InvNo", Variant(4), {}));
  t->Next();
  EXPECT_EQ(t->FieldByName("InvNo")->AsInteger(), 1);
}
}  // namespace
}  // namespace kt7

namespace kt7 {
namespace {

class RolledBackAppendTest : public MOVARITableTest {};

TEST_F(RolledBackAppendTest, OpenCursorsStopCountingARolledBackAppend) {
  TMOVARITable* t = OpenFilledInvoices();
  TMOVARITable* physical = NewTable("Invoice");
  physical->SetIndexName("");
  physical->Open();
  TMOVARITable* by_name = NewTable("Invoice");
  by_name->SetIndexName("ByName");
  by_name->Open();
  ASSERT_EQ(t->RecordCount(), 5);
  t->Database()->StartTransaction();
  AddInvoice(t, 6, "C4", 13, "Davis");
  EXPECT_EQ(t->RecordCount(), 6);
  t->Database()->Rollback();
  for (TMOVARITable* c : {t, physical, by_name}) {
    EXPECT_EQ(c->RecordCount(), 5) << c->IndexName();
    int seen = 0;
    for (c->First(); !c->Eof(); c->Next()) ++seen;
    EXPECT_EQ(seen, 5) << c->IndexName();
  }
}

// An exclusive open keeps its writes back until the close: a close that
// cannot write them (a full disk) says so, and leaves the dataset closed;
// a table freed with such a close pending does not throw from its
// destructor.
TEST_F(MOVARITableTest, AFailedCloseOfAnExclusiveTableIsReported) {
  if (kServedRemotely) GTEST_SKIP() << "the server's disk";
  CreateInvoices();
  struct BudgetGuard {
    ~BudgetGuard() { SetFileGrowthBudget(-1); }
  } guard;
  for (const bool destroyed : {false, true}) {
    SCOPED_TRACE(destroyed ? "freed" : "closed");
    TMOVARITable* t = NewTable("Invoice");
    t->SetExclusive(true);
    t->Open();
    t->EmptyTable();
    for (int no = 1; no <= 40; ++no) AddInvoice(t, no, "C1", 1 + no % 28, "N");
    SetFileGrowthBudget(0);  // the disk is full
    if (destroyed) {
      EXPECT_NO_THROW(delete t);
    } else {
      EXPECT_THROW(t->Close(), EMOVARIEngineError);
      EXPECT_FALSE(t->Active());
      SetFileGrowthBudget(-1);
      delete t;
    }
    SetFileGrowthBudget(-1);
  }
}

}  // namespace
}  // namespace kt7
