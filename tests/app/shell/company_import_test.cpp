/*
 * Checks that an old company folder is copied into the current company with its layouts converted,
 * and that failures are reported in the right words. A test shapes the old folder with
 * MakeOldTable and OldRows, runs TImportCopier or the readability check, and reads the current
 * tables back as text. The old layout has to be made before its rows, which may name fields that
 * the current layout lacks. Two table components, one for each side, are set up by the fixture and
 * handed to the code under test.
 */
#include "app/shell/company_import.h"

#include "app/common/company_schema.h"
#include "app/shell/company_create.h"
#include "app/shell/company_open.h"
#include "app/shell/users.h"
#include "company_db_support.h"
#include "engine/support/error_codes.h"
#include "engine/support/os_layer.h"
#include "import_support.h"

namespace kt7 {
namespace {

using shelltest::MakeCurrentCompany;
using shelltest::MakeOldTable;
using shelltest::OldField;
using shelltest::OldTable;

// Keeps two companies side by side: the current one in the folder of the base class and an old one
// in a folder of its own. Both table components belong to owner_, so the base TearDown frees them.
class CompanyImportTest : public shelltest::CompanyDbTest {
 protected:
  void SetUp() override {
    CompanyDbTest::SetUp();
    CreateAllTables();
    old_ = Folder("old");
    MakeCurrentCompany(old_);
    current_ = Table("Company");
    previous_ = new TMOVARITable(owner_.get());
    previous_->SetSessionName(kCompanySessionName);
    // This component gets no database name; the path in its table name leads to the old folder
    // instead.
    previous_->SetTableName(old_ + "/Company.DAT");
  }

  // Appends rows to a table of the old folder: each row the values given,
  // and values of their own in the fields the current layout requires.
  void OldRows(const std::string& table,
               std::initializer_list<std::initializer_list<std::pair<const char*, Variant>>> rows) {
    // Comes from the current layout and is used without a null test, so the table must be one that
    // the current schema knows, whatever layout the old file has.
    const TTableDef* def = FindCompanyTable(table);
    auto t = OldTable(old_, table);
    t->Open();
    for (const auto& row : rows) {
      ++serial_;
      t->Append();
      for (TField* field : t->Fields().List()) {
        // A field found only in the old layout has no column here and stays null unless the row
        // names it, like BillToNo of customer B below.
        const TSchemaField* column = def->FindField(field->FieldName());
        if (column == nullptr || !column->Required) continue;
        // The serial number is turned into the field's type: serial 3 gives the text "3", January
        // 4 2008 or the number 3.
        if (field->DataType() == ftString)
          field->SetAsString(std::to_string(serial_));
        else if (field->DataType() == ftDate)
          field->SetAsDateTime(EncodeDate(2008, 1, 1) + serial_);
        else if (field->DataType() == ftBoolean)
          field->SetAsBoolean(false);
        else
          field->SetAsFloat(serial_);
      }
      // Set after the filled-in values, so a value named by the test replaces the one made up for
      // that field.
      for (const auto& [name, value] : row) t->FieldByName(name)->SetValue(value);
      t->Post();
    }
    t->Close();
  }

  // Empties and copies every table; the tables the old folder lacks.
  std::vector<std::string> ImportAll() {
    TImportCopier copier(current_, previous_);
    // Emptying is a complete pass of its own, so no emptying can remove rows that were already
    // copied.
    for (const char* t : kImportEmptyOrder) copier.EmptyCurrentTable(t);
    std::vector<std::string> missing;
    for (const char* t : kImportCopyOrder) {
      // False means that the old folder lacks the table, and the loop goes on. A failure such as a
      // duplicate key is raised instead and ends the import.
      if (!copier.CopyOldTable(t)) missing.emplace_back(t);
    }
    return missing;
  }

  // One field of every row of a current table, in its primary order.
  std::vector<std::string> Column(const std::string& table, const char* field) {
    TMOVARITable* t = Table(table);
    t->Open();
    std::vector<std::string> values;
    // A null becomes the word "null", which keeps it apart from an empty text in the comparisons.
    for (t->First(); !t->Eof(); t->Next())
      values.push_back(t->FieldByName(field)->IsNull() ? "null"
                                                       : t->FieldByName(field)->AsString());
    t->Close();
    return values;
  }

  int serial_ = 0;  // keeps filled-in values apart in unique keys
  std::string old_;
  TMOVARITable* current_ = nullptr;
  TMOVARITable* previous_ = nullptr;
};

TEST_F(CompanyImportTest, ACurrentCompanyIsCopiedAsItIsWithNewNumbersAndHashedPasswords) {
  OldRows("Company",
          {{{"CompanyNo", 1}, {"CompanyName", "Old Books"}, {"ApplicationVersion", "2008.5"}}});
  // One password is stored plain and one already hashed. The hashed one must come through
  // unchanged, or hashing it again would make the clerk's password useless.
  const std::string hashed = HashPassword("kept");
  OldRows("Users", {{{"UserName", "Admin"}, {"Password", "secret"}, {"Security", true}},
                    {{"UserName", "Clerk"}, {"Password", hashed}}});
  OldRows("IHist", {{{"ItemID", 7}, {"TransType", 2}, {"TransDescription", "a"}},
                    {{"ItemID", 8}, {"TransType", 3}, {"TransDescription", "b"}},
                    {{"ItemID", 9}, {"TransType", 1}, {"TransDescription", "c"}}});
  {
    auto t = OldTable(old_, "IHist");
    t->Open();
    t->First();
    t->Delete();  // the old numbers now start at 2
    t->Close();
  }
  // Rows already in the current company go.
  TMOVARITable* customers = Table("Customer");
  // Customer 50 exists only in the current company, so the empty column checked below proves that
  // the table was emptied.
  customers->Open();
  AppendRow(customers, {{"CustomerID", 50}, {"CustomerNo", "C50"}});
  customers->Close();

  EXPECT_TRUE(ImportAll().empty());
  EXPECT_EQ(Column("Company", "CompanyName"), std::vector<std::string>{"Old Books"});
  EXPECT_EQ(Column("Company", "ApplicationVersion"), std::vector<std::string>{"2008.5"});
  EXPECT_TRUE(Column("Customer", "CustomerID").empty());
  // The remaining old rows had numbers 2 and 3 and now have 1 and 2: numbers are given afresh
  // while the order b, c is kept.
  EXPECT_EQ(Column("IHist", "IHistID"), (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ(Column("IHist", "TransDescription"), (std::vector<std::string>{"b", "c"}));
  const auto passwords = Column("Users", "Password");
  ASSERT_EQ(passwords.size(), 2u);
  EXPECT_TRUE(IsPasswordHash(passwords[0]));
  EXPECT_EQ(MatchPassword(passwords[0], "secret"), TPasswordMatch::pmMatch);
  EXPECT_EQ(passwords[1], hashed);
}

// Uses one import for several old layouts because the conversions lean on each other: account
// texts are resolved through GLAccnt, and invoice currencies through Customer.
TEST_F(CompanyImportTest, OlderLayoutsAreConverted) {
  // Without ids of their own the accounts are numbered in order: 1000 becomes 1, 3000 becomes 2
  // and 4000 becomes 3. The account checks of the other tables rest on these numbers.
  MakeOldTable(old_, "GLAccnt", {.dropped = {"GLAccountID", "RetainedEarnings"}});
  OldRows("GLAccnt", {{{"GLAccount", "1000"}, {"AccountName", "Bank"}, {"AccountType", 1}},
                      {{"GLAccount", "3000"}, {"AccountName", "Retained"}, {"AccountType", 5}},
                      {{"GLAccount", "4000"}, {"AccountName", "Sales"}, {"AccountType", 4}}});
  // The dropped fields have no old value, so style 0, one invoice copy and version 2008.5 are
  // values that the import supplies itself.
  MakeOldTable(
      old_, "Company",
      {.dropped = {"DfltSalesGLAccountID", "DfltCOGSGLAccountID", "DfltInventoryGLAccountID",
                   "Phone", "TaxNo", "ARInvoiceMessage", "ARInvoiceStyle", "ARInvoiceCopies",
                   "ApplicationVersion", "BackupOnExit"},
       .added = {{"DfltSalesGLAccount", ftString, 10}}});
  OldRows("Company", {{{"CompanyNo", 1}, {"CompanyName", "Old"}, {"DfltSalesGLAccount", "4000"}}});
  MakeOldTable(old_, "IHist", {.retyped = {{"TransType", ftString, 10}}});
  // Adjust, Sale and Usage become 1, 2 and 5. A receipt becomes 3 with "PO:" and 4 with "po:", so
  // letter case matters, and an unknown type ends as null without stopping the copy.
  OldRows("IHist", {{{"TransType", "Adjust"}, {"TransDescription", "x"}},
                    {{"TransType", "Sale"}, {"TransDescription", "x"}},
                    {{"TransType", "Receipt"}, {"TransDescription", "PO: 17"}},
                    {{"TransType", "Receipt"}, {"TransDescription", "po: 17"}},
                    {{"TransType", "Usage"}, {"TransDescription", "x"}},
                    {{"TransType", "Other"}, {"TransDescription", "x"}}});
  MakeOldTable(old_, "ARInvPmt",
               {.dropped = {"WriteOffGLAccountID", "WriteOffSubAccount1ID", "WriteOffSubAccount2ID",
                            "WriteOffSubAccount3ID"},
                .added = {{"WriteOffGLAccount", ftString, 10}}});
  // Account 1000 gives id 1. No account has number 9999, so that write-off account becomes null
  // while its row is still copied.
  OldRows("ARInvPmt", {{{"ARInvoiceID", 1}, {"PaymentID", 1}, {"WriteOffGLAccount", "1000"}},
                       {{"ARInvoiceID", 2}, {"PaymentID", 1}, {"WriteOffGLAccount", "9999"}}});
  MakeOldTable(old_, "Customer",
               {.added = {{"BillToNo", ftString, 10}, {"BillToOnly", ftBoolean}}});
  OldRows("Customer",
          {{{"CustomerID", 1}, {"CustomerNo", "A"}, {"CurrencyID", 1}, {"BillToNo", "B"}},
           {{"CustomerID", 2}, {"CustomerNo", "B"}, {"BillToOnly", true}}});
  MakeOldTable(old_, "ARInv", {.dropped = {"CurrencyID"}, .added = {{"BillToID", ftInteger}}});
  OldRows("ARInv", {{{"ARInvoiceID", 1}, {"InvoiceNo", 1}, {"CustomerID", 1}, {"BillToID", 1}},
                    {{"ARInvoiceID", 2}, {"InvoiceNo", 2}, {"CustomerID", 2}, {"BillToID", 1}}});
  MakeOldTable(old_, "ARPmt",
               {.dropped = {"CustomerID", "Reconciled"}, .added = {{"BillToID", ftInteger}}});
  OldRows("ARPmt", {{{"PaymentID", 1}, {"BillToID", 1}}, {{"PaymentID", 2}, {"BillToID", 2}}});
  MakeOldTable(old_, "Item",
               {.dropped = {"ItemID", "SalesGLAccountID", "ItemTypeID"},
                .added = {{"SalesGLAccount", ftString, 10}}});
  OldRows("Item", {{{"ItemNo", "P1"}, {"ItemDescription", "One"}, {"SalesGLAccount", "4000"}},
                   {{"ItemNo", "P2"}, {"ItemDescription", "Two"}, {"SalesGLAccount", "1000"}}});

  MakeOldTable(old_, "GLHist",
               {.dropped = {"GLAccountID", "SubAccount1ID", "SubAccount2ID", "SubAccount3ID",
                            "JVID", "Reconciled", "Reconciling"},
                .added = {{"GLAccount", ftString, 10}}});
  // The accounts run against the row order, so the expected ids 2 and 1 can come from a lookup but
  // not from counting rows.
  OldRows("GLHist", {{{"GLAccount", "3000"}, {"TransDescription", "first"}},
                     {{"GLAccount", "1000"}, {"TransDescription", "second"}}});
  MakeOldTable(old_, "Currency",
               {.dropped = {"GainLossExchangeGLAccntID", "APGLAccountID", "APDiscGLAccountID",
                            "ARGLAccountID", "ARDiscGLAccountID", "DfltWriteOffGLAccountID"},
                .added = {{"APGLAccount", ftString, 10},
                          {"APDiscGLAccount", ftString, 10},
                          {"ARGLAccount", ftString, 10},
                          {"ARDiscGLAccount", ftString, 10},
                          {"APExchangeGLAccount", ftString, 10},
                          {"DfltWriteOffGLAccount", ftString, 10}}});
  OldRows("Currency", {{{"CurrencyID", 1},
                        {"CurrencyName", "CAD"},
                        {"APGLAccount", "1000"},
                        {"APDiscGLAccount", "3000"},
                        {"ARGLAccount", "4000"},
                        {"ARDiscGLAccount", "1000"},
                        {"APExchangeGLAccount", "3000"},
                        {"DfltWriteOffGLAccount", "4000"}}});

  EXPECT_TRUE(ImportAll().empty());
  EXPECT_EQ(Column("GLHist", "GLAccountID"), (std::vector<std::string>{"2", "1"}));
  EXPECT_EQ(Column("GLHist", "Reconciled"), (std::vector<std::string>{"False", "False"}));
  EXPECT_EQ(Column("GLHist", "Reconciling"), (std::vector<std::string>{"False", "False"}));
  // Five of these fields keep their old name with ID added. The gain and loss account comes from
  // APExchangeGLAccount, whose 3000 gives id 2.
  for (const auto& [field, id] : {std::pair{"APGLAccountID", "1"},
                                  {"APDiscGLAccountID", "2"},
                                  {"ARGLAccountID", "3"},
                                  {"ARDiscGLAccountID", "1"},
                                  {"GainLossExchangeGLAccntID", "2"},
                                  {"DfltWriteOffGLAccountID", "3"}})
    EXPECT_EQ(Column("Currency", field), std::vector<std::string>{id}) << field;
  EXPECT_EQ(Column("GLAccnt", "GLAccountID"), (std::vector<std::string>{"1", "2", "3"}));
  EXPECT_EQ(Column("GLAccnt", "RetainedEarnings"),
            (std::vector<std::string>{"False", "True", "False"}));
  EXPECT_EQ(Column("Company", "DfltSalesGLAccountID"), std::vector<std::string>{"3"});
  EXPECT_EQ(Column("Company", "ARInvoiceStyle"), std::vector<std::string>{"0"});
  EXPECT_EQ(Column("Company", "ARInvoiceCopies"), std::vector<std::string>{"1"});
  EXPECT_EQ(Column("Company", "ApplicationVersion"), std::vector<std::string>{"2008.5"});
  EXPECT_EQ(Column("Company", "CompanyName"), std::vector<std::string>{"Old"});
  EXPECT_EQ(Column("IHist", "TransType"),
            (std::vector<std::string>{"1", "2", "3", "4", "5", "null"}));
  EXPECT_EQ(Column("ARInvPmt", "WriteOffGLAccountID"), (std::vector<std::string>{"1", "null"}));
  // Customers without a currency stay behind; their invoices take the bill-to
  // customer and the currency of the invoice customer, null when it stayed.
  EXPECT_EQ(Column("Customer", "CustomerNo"), std::vector<std::string>{"A"});
  EXPECT_EQ(Column("ARInv", "CustomerID"), (std::vector<std::string>{"1", "1"}));
  EXPECT_EQ(Column("ARInv", "CurrencyID"), (std::vector<std::string>{"1", "null"}));
  // The second payment keeps customer 2 although that customer was left behind.
  EXPECT_EQ(Column("ARPmt", "CustomerID"), (std::vector<std::string>{"1", "2"}));
  // Payments from a layout without this field count as reconciled, while GLHist rows in the same
  // position count as not reconciled.
  EXPECT_EQ(Column("ARPmt", "Reconciled"), (std::vector<std::string>{"True", "True"}));
  EXPECT_EQ(Column("Item", "ItemID"), (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ(Column("Item", "SalesGLAccountID"), (std::vector<std::string>{"3", "1"}));
}

TEST_F(CompanyImportTest, AbsentTablesAreSkippedAndDuplicatesStopTheCopy) {
  for (const char* table : {"Employee", "Job", "JobCtl", "TaskType", "Task", "TimeSht"})
    OldTable(old_, table)->DeleteTable();
  // The names follow the copy order and not the order of deletion, so JobCtl comes before Job.
  EXPECT_EQ(ImportAll(),
            (std::vector<std::string>{"Employee", "JobCtl", "Job", "TaskType", "Task", "TimeSht"}));
  // The wording depends on the table: a hint at the source program, a hint at an older version, or
  // no hint, in which case the file name is shown.
  EXPECT_EQ(MissingTableWarning("Employee"),
            "Employee data could not be imported...\rIgnore this message if importing from Pelmo.");
  EXPECT_EQ(MissingTableWarning("VendType"),
            "Vendor Type data could not be imported...\rIgnore this message if importing from a "
            "version prior to v3.17");
  EXPECT_EQ(MissingTableWarning("Bank"), "Bank.DAT data could not be imported.");

  // Without indexes the old table accepts A1 twice; the current table refuses the second one
  // during the copy.
  MakeOldTable(old_, "Item", {.no_indexes = true});
  OldRows("Item", {{{"ItemID", 1}, {"ItemNo", "A1"}, {"ItemDescription", "One"}},
                   {{"ItemID", 2}, {"ItemNo", "A1"}, {"ItemDescription", "Two"}}});
  TImportCopier copier(current_, previous_);
  copier.EmptyCurrentTable("Item");
  std::string message;
  // If nothing is raised, the message stays empty and the length check below fails.
  try {
    copier.CopyOldTable("Item");
  } catch (const Exception& e) {
    message = e.what();
  }
  const std::string head =
      "An error occurred while trying to import data from Item.DAT\rThis version does not allow "
      "duplicate data such as item number, customer number, etc.\rSee following message for "
      "details...\r\r";
  const std::string tail =
      "\r\rThis must be corrected using the old version of the program before data can be "
      "imported.";
  // Has to come first, as the substr calls need a text of this length. The strict comparison also
  // demands some detail between head and tail, whose wording is left open.
  ASSERT_GT(message.size(), head.size() + tail.size()) << message;
  EXPECT_EQ(message.substr(0, head.size()), head);
  EXPECT_EQ(message.substr(message.size() - tail.size()), tail);
  EXPECT_FALSE(current_->Active());
  EXPECT_FALSE(previous_->Active());
}

TEST_F(CompanyImportTest, AnOldTableThatCannotBeReadStopsTheCheck) {
  previous_->SetTableName(old_ + "/Company.DAT");
  EXPECT_NO_THROW(CheckOldTablesReadable(previous_));
  OldTable(old_, "Logo")->DeleteTable();  // absent: no failure
  EXPECT_NO_THROW(CheckOldTablesReadable(previous_));

  // Held by another program.
  const FileHandle other = OpenExistingFile(old_ + "/GLHist.dat", true, false, false, false);
  ASSERT_NE(other, kNoFileHandle);
  EXPECT_NE(EngineCode([&] { CheckOldTablesReadable(previous_); }), 0u);
  // Released before the next part, where the failure has to come from the Tax table and not from a
  // file still held.
  CloseFileHandle(other);
  EXPECT_FALSE(previous_->Active());

  // Damaged: the header claims records the file does not hold.
  std::FILE* file = std::fopen((old_ + "/Tax.dat").c_str(), "r+b");
  ASSERT_NE(file, nullptr);
  // The number 5 in four bytes, lowest byte first. Mode r+b overwrites just these bytes of the
  // header, where a w mode would empty the file.
  const unsigned char five[4] = {5, 0, 0, 0};
  std::fseek(file, 29, SEEK_SET);
  std::fwrite(five, 1, 4, file);
  std::fclose(file);
  EXPECT_EQ(EngineCode([&] { CheckOldTablesReadable(previous_); }), MOVARI_HEADERCORRUPT);
}

}  // namespace
}  // namespace kt7
