/*
 * Checks the lookup module against freshly created company tables: how its tables are set up, and
 * the texts it derives for names, addresses and payment terms. Rows are written through the
 * fixture's own table objects and read back through the module's, so the two sides share nothing
 * but the stored data. The module's tables are opened on first use and refreshed before each read.
 */
#include "app/shell/lookups.h"
#include "app/shell/company_create.h"

#include "company_db_support.h"

namespace kt7 {
namespace {

class LookUpsTest : public shelltest::CompanyDbTest {
 protected:
  void SetUp() override {
    // The tables are created before the module, whose tables open them by name.
    CompanyDbTest::SetUp();
    CreateAllTables();
    // The module is handed to owner_, so the plain pointer kept here must not be deleted.
    module_ = new TdmLookUps(owner_.get());
  }

  // The text of `field` in the row of `table` whose `key` is `id`.
  static std::string TextOf(TMOVARITable* table, const char* key, int id, const char* field) {
    // The module's table may already be open from an earlier call, so it is refreshed to see rows
    // added since through another table object. A missing row is reported with its key and ID.
    if (!table->Active()) table->Open();
    table->Refresh();
    EXPECT_TRUE(table->Locate(key, id, {})) << key << " " << id;
    return table->FieldByName(field)->AsString();
  }

  TdmLookUps* module_ = nullptr;
};

// Walks the module's components instead of a fixed list, so a table added later is checked too and
// changes the count.
TEST_F(LookUpsTest, EveryTableOpensInItsIndexAndOnlyTheLogoIsWritable) {
  EXPECT_EQ(dmLookUps, module_);
  EXPECT_EQ(module_->Name(), "dmLookUps");
  int tables = 0;
  for (int i = 0; i < module_->ComponentCount(); ++i) {
    auto* table = dynamic_cast<TMOVARITable*>(module_->Components(i));
    // Components of other kinds, such as the data sources, are passed over.
    if (table == nullptr) continue;
    SCOPED_TRACE(table->Name());
    ++tables;
    EXPECT_EQ(table->SessionName(), "mySession");
    EXPECT_EQ(table->DatabaseName(), "myDatabase");
    // Opening would fail if the index named by the table did not exist in the created files.
    table->Open();
    EXPECT_TRUE(table->Active());
    EXPECT_EQ(table->CanModify(), table == module_->tblLogo);
  }
  EXPECT_EQ(tables, 21);
  EXPECT_EQ(module_->tblCustomer->IndexName(), "CustomerName1");
  EXPECT_EQ(module_->dsVendor->DataSet(), module_->tblVendor);
  // These two data sources must not exist in the module, and a null result is the expected answer.
  EXPECT_EQ(module_->FindComponent("dsTaskType"), nullptr);
  EXPECT_EQ(module_->FindComponent("dsTimeSht"), nullptr);
}

// The space appears only between two names that are both present, so a lone first or last name has
// no stray blank.
TEST_F(LookUpsTest, SalesmanFullName) {
  struct Case {
    const char* first;
    const char* last;
    const char* full;
  } cases[] = {{"Ann", "Lee", "Ann Lee"}, {"", "Smith", "Smith"}, {"Ann", "", "Ann"}, {"", "", ""}};
  TMOVARITable* salesman = Table("Salesman");
  salesman->Open();
  int id = 0;
  for (const Case& c : cases)
    AppendRow(salesman, {{"SalesmanID", ++id}, {"FirstName", c.first}, {"LastName", c.last}});
  // The counter starts again so that the second loop meets the cases under the IDs the first one
  // gave them.
  id = 0;
  for (const Case& c : cases)
    EXPECT_EQ(TextOf(module_->tblSalesman, "SalesmanID", ++id, "FullName"), c.full);
}

TEST_F(LookUpsTest, CustomerAndVendorAddresses) {
  TMOVARITable* customer = Table("Customer");
  customer->Open();
  AppendRow(customer, {{"CustomerID", 1},
                       {"CustomerNo", "C1"},
                       {"CustomerName", "A"},
                       {"AddressLine1", "12 Main St"},
                       {"City", "Toronto"},
                       {"Country", "Canada"},
                       {"ShipToAddressLine2", "Dock 4"},
                       {"ShipToZipCode", "M5V 1A1"}});
  // With no address parts at all the result is empty, without separators.
  AppendRow(customer, {{"CustomerID", 2}, {"CustomerNo", "C2"}, {"CustomerName", "B"}});
  // Three parts of 35 with two separators make 109 characters, so the last 9 are lost.
  const std::string long_part(35, 'x');
  AppendRow(customer, {{"CustomerID", 3},
                       {"CustomerNo", "C3"},
                       {"CustomerName", "C"},
                       {"AddressLine1", long_part},
                       {"AddressLine2", long_part},
                       {"City", long_part}});
  EXPECT_EQ(TextOf(module_->tblCustomer, "CustomerID", 1, "Address"),
            "12 Main St, Toronto, Canada");
  EXPECT_EQ(TextOf(module_->tblCustomer, "CustomerID", 1, "ShipToAddress"), ", Dock 4, M5V 1A1");
  EXPECT_EQ(TextOf(module_->tblCustomer, "CustomerID", 2, "Address"), "");
  // 35 + 2 + 35 + 2 + 35 characters: cut to the field's 100.
  EXPECT_EQ(TextOf(module_->tblCustomer, "CustomerID", 3, "Address"),
            (long_part + ", " + long_part + ", " + long_part).substr(0, 100));

  TMOVARITable* vendor = Table("Vendor");
  vendor->Open();
  AppendRow(vendor, {{"VendorID", 1},
                     {"VendorNo", "V1"},
                     {"AddressLine1", "1 Side Rd"},
                     {"StateProv", "ON"},
                     {"ZipCode", "K1A 0B1"}});
  EXPECT_EQ(TextOf(module_->tblVendor, "VendorID", 1, "Address"), "1 Side Rd, ON, K1A 0B1");
}

// A null or zero discount leaves out the whole discount part, even with 10 discount days set, as
// in the third case. Where the part is shown, null days count as 0: 1.5 with no days gives "1.5%
// 0". Net and delay are always written, with null as 0.
TEST_F(LookUpsTest, VendorTerms) {
  struct Case {
    // Variants let a case leave a field null, which a plain number could not tell from 0.
    Variant disc_pc, disc_days, net_days, delay_days;
    const char* terms;
  } cases[] = {
      {2, 10, 30, Variant(), "Terms: 2% 10   Net 30   Delay 0"},
      {Variant(), Variant(), 45, 5, "Terms: Net 45   Delay 5"},
      {0, 10, 30, 0, "Terms: Net 30   Delay 0"},
      {1.5, Variant(), Variant(), Variant(), "Terms: 1.5% 0   Net 0   Delay 0"},
  };
  TMOVARITable* vendor = Table("Vendor");
  vendor->Open();
  int id = 0;
  for (const Case& c : cases) {
    ++id;
    AppendRow(vendor, {{"VendorID", id},
                       {"VendorNo", "V" + std::to_string(id)},
                       {"DiscPC", c.disc_pc},
                       {"DiscDays", c.disc_days},
                       {"NetDays", c.net_days},
                       {"DelayDays", c.delay_days}});
  }
  id = 0;
  for (const Case& c : cases)
    EXPECT_EQ(TextOf(module_->tblVendor, "VendorID", ++id, "Terms"), c.terms);
}

}  // namespace
}  // namespace kt7
