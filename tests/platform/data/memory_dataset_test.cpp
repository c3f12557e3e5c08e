// Search, filters, calculated and lookup fields, and master/detail links,
// over the in-memory dataset.
#include "platform/data/memory_dataset.h"

#include <gtest/gtest.h>

#include <memory>

#include "platform/data/data_source.h"
#include "platform/data/fields.h"

namespace kt7 {
namespace {

class Customers : public ::testing::Test {
 protected:
  void SetUp() override {
    ds.SetName("tblCustomer");
    ds.FieldDefs().Add("CustomerID", ftInteger);
    ds.FieldDefs().Add("CustomerName", ftString, 40);
    ds.FieldDefs().Add("City", ftString, 20);
    ds.Open();
    ds.AppendRecord({1, "Smithson Ltd", "Toronto"});
    ds.AppendRecord({2, "Jones", "Ottawa"});
    ds.AppendRecord({3, "smith & co", "Toronto"});
    ds.AppendRecord({4, "Brown", Variant()});
    ds.First();
  }
  int Id() { return ds.FieldByName("CustomerID")->AsInteger(); }
  TMemoryDataSet ds;
};

TEST_F(Customers, LocateWithOptionsAndSeveralFields) {
  EXPECT_TRUE(ds.Locate("CustomerName", "Jones", {}));
  EXPECT_EQ(Id(), 2);
  EXPECT_FALSE(ds.Locate("CustomerName", "jones", {}));  // exact and case-sensitive
  EXPECT_EQ(Id(), 2);                                    // not found: no move
  EXPECT_TRUE(ds.Locate("CustomerName", "jones", {TLocateOption::loCaseInsensitive}));
  EXPECT_TRUE(ds.Locate("CustomerName", "Smith", {TLocateOption::loPartialKey}));
  EXPECT_EQ(Id(), 1);  // Smith finds Smithson
  EXPECT_TRUE(ds.Locate("CustomerName", "SMITH ",
                        {TLocateOption::loPartialKey, TLocateOption::loCaseInsensitive}));
  EXPECT_EQ(Id(), 3);
  EXPECT_TRUE(ds.Locate("City;CustomerID", Variant::ArrayOf({"Toronto", "3"}), {}));
  EXPECT_EQ(Id(), 3);
  EXPECT_TRUE(ds.Locate("City", Variant::Null(), {}));  // null matches null
  EXPECT_EQ(Id(), 4);
  EXPECT_TRUE(ds.Locate("CustomerID", 2.0, {}));
  EXPECT_THROW(ds.Locate("Nope", 1, {}), EDatabaseError);
}

TEST_F(Customers, LookupLeavesTheCurrentRecord) {
  ds.Locate("CustomerID", 4, {});
  EXPECT_EQ(ds.Lookup("CustomerID", 2, "CustomerName").AsString(), "Jones");
  Variant both = ds.Lookup("CustomerID", 1, "CustomerName;City");
  ASSERT_TRUE(both.IsArray());
  EXPECT_EQ(both[1].AsString(), "Toronto");
  EXPECT_TRUE(ds.Lookup("CustomerID", 99, "CustomerName").IsNull());
  EXPECT_EQ(Id(), 4);
}

TEST_F(Customers, FilterRecordAndFind) {
  int scrolls = 0;
  ds.AfterScroll = [&](TDataSet*) { ++scrolls; };
  ds.SetOnFilterRecord(
      [](TDataSet* d, bool& accept) { accept = d->FieldByName("City")->AsString() == "Toronto"; });
  // Without Filtered the handler only serves the Find operations.
  EXPECT_EQ(ds.RecordCount(), 4);
  EXPECT_TRUE(ds.FindFirst());
  EXPECT_EQ(Id(), 1);
  EXPECT_TRUE(ds.FindNext());
  EXPECT_EQ(Id(), 3);
  EXPECT_FALSE(ds.FindNext());
  EXPECT_FALSE(ds.Found());
  EXPECT_TRUE(ds.FindLast());
  EXPECT_EQ(Id(), 3);
  EXPECT_TRUE(ds.FindPrior());
  EXPECT_EQ(Id(), 1);

  ds.Last();
  scrolls = 0;
  ds.SetFiltered(true);  // goes to the first record
  EXPECT_EQ(scrolls, 1);
  EXPECT_EQ(Id(), 1);
  EXPECT_EQ(ds.RecordCount(), 2);
  ds.Next();
  EXPECT_EQ(Id(), 3);
  EXPECT_EQ(ds.RecNo(), 2);
  ds.Next();
  EXPECT_TRUE(ds.Eof());
  EXPECT_FALSE(ds.Locate("CustomerID", 2, {}));  // filtered out
  ds.SetFiltered(false);
  EXPECT_EQ(ds.RecordCount(), 4);
}

TEST(CalcAndLookupFields, RecomputeForEachRecordFetched) {
  TComponent form;
  auto* taxes = new TMemoryDataSet(&form);
  taxes->FieldDefs().Add("TaxID", ftInteger);
  taxes->FieldDefs().Add("TaxName", ftString, 20);
  taxes->Open();
  taxes->AppendRecord({1, "GST"});
  taxes->AppendRecord({2, "PST"});
  taxes->First();

  auto* lines = new TMemoryDataSet(&form);
  lines->SetName("tblLines");
  for (auto [name, type] :
       {std::pair{"LineID", ftInteger}, {"TaxID", ftInteger}, {"Amount", ftFloat}}) {
    auto* f = CreateFieldForType(type, &form);
    f->SetFieldName(name);
    f->SetDataSet(lines);
  }
  auto* doubled = new TFloatField(&form);
  doubled->SetFieldName("Doubled");
  doubled->SetFieldKind(TFieldKind::fkCalculated);
  doubled->SetDataSet(lines);
  auto* tax_name = new TStringField(&form);
  tax_name->SetFieldName("TaxName");
  tax_name->SetSize(20);
  tax_name->SetFieldKind(TFieldKind::fkLookup);
  tax_name->LookupDataSet = taxes;
  tax_name->KeyFields = "TaxID";
  tax_name->LookupKeyFields = "TaxID";
  tax_name->LookupResultField = "TaxName";
  tax_name->SetDataSet(lines);
  int calcs = 0;
  lines->OnCalcFields = [&](TDataSet* d) {
    ++calcs;
    d->FieldByName("Doubled")->SetAsFloat(d->FieldByName("Amount")->AsFloat() * 2);
  };
  lines->Open();
  lines->AppendRecord({1, 1, 10.0});
  lines->AppendRecord({2, 2, 20.0});
  lines->AppendRecord({3, 9, 30.0});
  lines->First();
  EXPECT_EQ(doubled->AsFloat(), 20.0);
  EXPECT_EQ(tax_name->AsString(), "GST");
  lines->Next();
  EXPECT_EQ(doubled->AsFloat(), 40.0);
  EXPECT_EQ(tax_name->AsString(), "PST");
  lines->Next();
  EXPECT_TRUE(tax_name->IsNull());  // no tax 9
  EXPECT_EQ(taxes->FieldByName("TaxID")->AsInteger(), 1) << "lookups never move the source";

  // In edit, a changed data field recomputes at once (AutoCalcFields).
  int before = calcs;
  lines->Edit();
  lines->FieldByName("Amount")->SetAsFloat(1.5);
  EXPECT_EQ(doubled->AsFloat(), 3.0);
  lines->FieldByName("TaxID")->SetAsInteger(2);
  EXPECT_EQ(tax_name->AsString(), "PST");
  EXPECT_GT(calcs, before);
  EXPECT_THROW(doubled->SetAsFloat(1), EDatabaseError);  // only in calculation
  lines->Post();
  lines->AutoCalcFields = false;
  lines->Edit();
  lines->FieldByName("Amount")->SetAsFloat(5);
  EXPECT_EQ(doubled->AsFloat(), 3.0);
  lines->Cancel();
  lines->Close();

  tax_name->LookupResultField.clear();
  try {
    lines->Open();
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "tblLines: Lookup information for field 'TaxName' is incomplete");
  }
}

TEST(MasterDetail, DetailFollowsItsMaster) {
  TMemoryDataSet customers;
  customers.FieldDefs().Add("CustID", ftInteger);
  customers.Open();
  for (int i = 1; i <= 3; ++i) customers.AppendRecord({i});
  TDataSource ds_customers;
  ds_customers.SetDataSet(&customers);

  TMemoryDataSet invoices;
  invoices.SetName("tblInvoices");
  invoices.FieldDefs().Add("InvNo", ftInteger);
  invoices.FieldDefs().Add("CustID", ftInteger);
  invoices.Open();
  int n = 100;
  for (int c : {1, 2, 2, 3, 3, 3}) invoices.AppendRecord({++n, c});

  invoices.SetMasterSource(&ds_customers);
  invoices.SetMasterFields("CustID");
  customers.First();
  EXPECT_EQ(invoices.RecordCount(), 1);
  customers.Next();
  EXPECT_EQ(invoices.RecordCount(), 2);
  EXPECT_EQ(invoices.FieldByName("InvNo")->AsInteger(), 102);
  customers.Next();
  EXPECT_EQ(invoices.RecordCount(), 3);

  // A new detail record starts with the master's key.
  invoices.Append();
  EXPECT_EQ(invoices.FieldByName("CustID")->AsInteger(), 3);
  invoices.FieldByName("InvNo")->SetAsInteger(200);
  invoices.Post();
  EXPECT_EQ(invoices.RecordCount(), 4);

  // Held-back notifications reach the detail when controls come back.
  customers.DisableControls();
  customers.First();
  EXPECT_EQ(invoices.RecordCount(), 4);
  customers.EnableControls();
  EXPECT_EQ(invoices.RecordCount(), 1);

  TDataSource ds_invoices;
  ds_invoices.SetDataSet(&invoices);
  try {
    invoices.SetMasterSource(&ds_invoices);
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "tblInvoices: Circular data links are not allowed");
  }

  customers.Close();  // the master goes away: every detail record shows
  EXPECT_EQ(invoices.RecordCount(), 7);
}

// A document and its lines: the header going into edit, or a field of it
// other than the link written, leaves the lines where the user put them,
// a line being typed included; a new link value, or the header moving,
// takes the lines to the first of their new set.
TEST(MasterDetail, DetailKeepsItsRowWhileItsMasterIsEdited) {
  TMemoryDataSet headers;
  headers.FieldDefs().Add("DocID", ftInteger);
  headers.FieldDefs().Add("Memo", ftString, 20);
  headers.Open();
  for (int i = 1; i <= 3; ++i) headers.AppendRecord({i, "doc"});
  TDataSource ds_headers;
  ds_headers.SetDataSet(&headers);
  // The header is placed before the lines open, as an editor opens them.
  headers.SetRecNo(2);

  TMemoryDataSet lines;
  lines.FieldDefs().Add("DocID", ftInteger);
  lines.FieldDefs().Add("Seq", ftInteger);
  lines.FieldDefs().Add("Amount", ftInteger);
  lines.Open();
  for (int d : {1, 2, 3})
    for (int seq = 1; seq <= 3; ++seq) lines.AppendRecord({d, seq, d * 100 + seq});
  lines.SetMasterSource(&ds_headers);
  lines.SetMasterFields("DocID");
  ASSERT_EQ(lines.RecordCount(), 3);
  const auto seq = [&] { return lines.FieldByName("Seq")->AsInteger(); };

  lines.Last();
  headers.Edit();
  EXPECT_EQ(seq(), 3) << "the header going into edit";
  headers.FieldByName("Memo")->SetAsString("changed");
  EXPECT_EQ(seq(), 3) << "a field beside the link written";
  headers.FieldByName("DocID")->SetAsInteger(2);
  EXPECT_EQ(seq(), 3) << "the link written with the value it has";
  headers.Cancel();

  // A line being typed is posted as the header goes into edit, on its own
  // row, and the lines stay there.
  lines.SetRecNo(2);
  lines.Edit();
  lines.FieldByName("Amount")->SetAsInteger(999);
  headers.Edit();
  EXPECT_EQ(lines.State(), dsBrowse);
  EXPECT_EQ(seq(), 2);
  EXPECT_EQ(lines.FieldByName("Amount")->AsInteger(), 999);
  lines.First();
  EXPECT_EQ(lines.FieldByName("Amount")->AsInteger(), 201);
  headers.Cancel();

  // A new link value is a new set of lines.
  lines.Last();
  headers.Edit();
  headers.FieldByName("DocID")->SetAsInteger(3);
  EXPECT_EQ(seq(), 1);
  EXPECT_EQ(lines.FieldByName("Amount")->AsInteger(), 301);
  headers.Cancel();
  EXPECT_EQ(lines.FieldByName("DocID")->AsInteger(), 2);

  // The header moving takes the lines to the first of the other document's.
  lines.Last();
  headers.Next();
  EXPECT_EQ(seq(), 1);
  EXPECT_EQ(lines.FieldByName("DocID")->AsInteger(), 3);
  // ... and a new header's lines are none until it has its key.
  headers.Append();
  EXPECT_EQ(lines.RecordCount(), 0);
  headers.FieldByName("DocID")->SetAsInteger(1);
  EXPECT_EQ(lines.RecordCount(), 3);
  headers.Cancel();
}

}  // namespace
}  // namespace kt7
