/*
 * Runs the sample data fill against a real company folder and compares what the tables hold
 * afterwards with fixed expected values. The fixture builds the empty tables, opens the company
 * through the shell's own functions and calls the fill under a fixed date and country, which is
 * why counts, counters and amounts can be constants. Results are read back through separate table
 * components, so the checks see stored rows rather than the fill's own state. The later tests make
 * the fill fail, by existing rows, by malformed rows and by a forked process holding a table, and
 * check what is left. The engine must be open before a table component is made, and closed before
 * the fork.
 */
#include "app/sampledata/create_sample_data.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "../shell/shell_window_support.h"
#include "app/common/company_schema.h"
#include "app/receivables/ar_money.h"
#include "app/sampledata/sample_rows.h"
#include "app/shell/company_create.h"
#include "app/shell/company_open.h"
#include "engine/components/movari_database.h"
#include "engine/components/movari_engine.h"
#include "engine/components/movari_session.h"
#include "engine/components/movari_table.h"
#include "engine/support/engine_error.h"
#include "platform/core/clock.h"
#include "platform/data/field.h"

namespace kt7 {
namespace {

using TRecord = std::map<std::string, Variant>;

// A fresh company folder with its 60 empty tables, the engine opened and
// closed at will (a second process must open its own).
class CreateSampleDataTest : public shelltest::ShellWindowTest {
 protected:
  // The base set-up runs first and its tear-down last, so this fixture's engine lives wholly
  // inside the base's lifetime.
  void SetUp() override {
    ShellWindowTest::SetUp();
    folder_ = Folder("sample");
    std::filesystem::create_directory(folder_);
    OpenEngine();
    CreateAllTables();
  }
  void TearDown() override {
    CloseEngine();
    ShellWindowTest::TearDown();
  }

  // Database, session and tables find each other by name, not by pointer: the same two constants
  // must be set here and in Table(). Everything made here belongs to owner_, so company_ and the
  // component pointers in links_ are good only until CloseEngine(), and calling this again sets
  // them afresh.
  void OpenEngine() {
    GetEngineComponent();
    owner_ = std::make_unique<TComponent>();
    auto* database = new TMOVARIDatabase(owner_.get());
    database->SetDatabaseName(kCompanyDatabaseName);
    database->SetSessionName(kCompanySessionName);
    database->SetDirectory(folder_);
    auto* session = new TMOVARISession(owner_.get());
    session->SetSessionName(kCompanySessionName);
    company_ = CreateCompanyTableComponent(owner_.get());
    links_.Session = session;
    links_.Database = database;
    links_.CompanyTable = company_;
    links_.CurrentDatabase = &current_database_;
  }
  void CloseEngine() {
    // The components go before the engine they work through; the reverse order would leave open
    // tables to be destroyed without an engine.
    owner_.reset();
    FreeEngineComponent();
  }

  // Returns a closed table that the caller must open. The component is registered with owner_, yet
  // callers also hold it in a unique_ptr, so that pointer has to end before CloseEngine() or the
  // table would be deleted twice.
  TMOVARITable* Table(const std::string& name) {
    auto* table = new TMOVARITable(owner_.get());
    table->SetSessionName(kCompanySessionName);
    table->SetDatabaseName(kCompanyDatabaseName);
    table->SetTableName(name);
    return table;
  }

  // Every row of a table, field by field.
  std::vector<TRecord> Read(const std::string& name) {
    // The table goes away on return, so a read leaves no table open behind it.
    std::unique_ptr<TMOVARITable> table(Table(name));
    table->Open();
    std::vector<TRecord> rows;
    for (table->First(); !table->Eof(); table->Next()) {
      TRecord& row = rows.emplace_back();
      // A null field still gets an entry, so at() on a row throws only for a field name the table
      // does not have, and a null can be told from a missing field.
      for (TField* field : table->Fields().List()) row[field->FieldName()] = field->Value();
    }
    return rows;
  }

  // Runs the driver as the main window would: the new, empty company
  // opened by the shell, whose closing is the driver's way out.
  void Create(const char* country, TDateTime today) {
    // Both objects last until this function returns, covering the opening of the company as well
    // as the fill.
    FixedClock clock(today);
    FixedSampleCountry territory(country);
    // A failure here leaves only this helper, not the calling test, whose later checks still run.
    // The fill is skipped in that case.
    ASSERT_TRUE(OpenCompany(links_, "Sample Data", folder_));
    TSampleDataLinks links;
    links.CompanyTable = company_;
    // Counting the calls lets a test tell a failure that closed the company (1) from one that left
    // it open (0).
    links.CloseCompany = [this] {
      ++closes_;
      CloseCompany(links_);
    };
    CreateSampleData(links);
  }

  std::string folder_;
  // Owns the session, the database and the tables; resetting it ends all of them.
  std::unique_ptr<TComponent> owner_;
  TMOVARITable* company_ = nullptr;  // the main window's "tblCompany"
  TCompanyLinks links_;
  // links_ keeps the address of this string, so it has to live as long as the fixture does.
  std::string current_database_;
  int closes_ = 0;
};

const std::vector<TRecord>& Rows(std::map<std::string, std::vector<TRecord>>& tables,
                                 const std::string& name) {
  // at() throws on a table that was not loaded, where operator[] would add an empty list and hide
  // a misspelt name.
  return tables.at(name);
}

TEST_F(CreateSampleDataTest, FillsTheTablesAndShowsTheNewCompanyRow) {
  // The fraction is a time of day: 0.4 of 24 hours is 9.6 hours, or 09:36. The work date checked
  // below must come out as a whole date all the same.
  Create("United States", EncodeDate(2027, 1, 15) + 0.4);

  EXPECT_EQ(company_->RecordCount(), 1);  // refreshed
  EXPECT_EQ(company_->FieldByName("CompanyName")->AsString(), "Sample Data");
  // Opened again, it passes the version check.
  CloseCompany(links_);
  EXPECT_TRUE(OpenCompany(links_, "Sample Data", folder_));
  EXPECT_TRUE(dialogs_.Messages().empty());

  const std::map<std::string, int> counts = {
      {"Company", 1},   {"Currency", 3},  {"Bank", 3},     {"CusType", 3},   {"GLAccnt", 72},
      {"Salesman", 3},  {"TaskType", 4},  {"Tax", 3},      {"ItemType", 5},  {"VendType", 3},
      {"Warehse", 2},   {"Customer", 7},  {"CBalance", 6}, {"Employee", 5},  {"Job", 10},
      {"Task", 15},     {"TimeSht", 12},  {"ItemCtl", 1},  {"JobCtl", 1},    {"JVCtl", 1},
      {"VendCtl", 1},   {"CustCtl", 1},   {"Vendor", 10},  {"VBalance", 10}, {"APInv", 12},
      {"APInvCtl", 1},  {"APInvDet", 26}, {"ARInv", 12},   {"ARInvCtl", 1},  {"ARInvDet", 47},
      {"Item", 12},     {"IAdjust", 3},   {"IAdjDet", 21}, {"IReceipt", 2},  {"IRecDet", 18},
      {"IHist", 79},    {"IBalance", 18}, {"FStmt", 2},    {"FStmtCtl", 1},  {"FStmtLin", 50},
      {"FStmtLAc", 33}, {"FStmtLTo", 73}, {"JV", 34},      {"JVDet", 267},   {"GLBudget", 16},
  };
  // Walks the schema rather than the list above, so a table without an entry there must be empty,
  // and a table newly given rows fails until its count is added.
  for (const TTableDef& def : CompanyTables()) {
    const auto it = counts.find(def.Name);
    EXPECT_EQ(static_cast<int>(Read(def.Name).size()), it == counts.end() ? 0 : it->second)
        << def.Name;
  }

  // Copies the row, because the vector Read() returns is gone at the end of this statement and a
  // reference into it would dangle.
  const TRecord company = Read("Company")[0];
  EXPECT_EQ(company.at("ApplicationVersion").AsString(), "2008.5");
  EXPECT_EQ(company.at("BackupOnExit").AsInteger(), 2);
  EXPECT_EQ(company.at("TaxNo").AsString(), "BN 123456789");
  // The fiscal year is 2026 although the run date lies in January 2027.
  EXPECT_EQ(company.at("FiscalYear").AsInteger(), 2026);
  EXPECT_EQ(company.at("DefaultCurrencyID").AsInteger(), 1);
  EXPECT_EQ(company.at("DfltSalesGLAccountID").AsInteger(), 34);
  EXPECT_EQ(company.at("DfltCOGSGLAccountID").AsInteger(), 38);
  EXPECT_EQ(company.at("DfltInventoryGLAccountID").AsInteger(), 14);
  EXPECT_TRUE(company.at("APInvPONumbers").AsBoolean());
  EXPECT_TRUE(company.at("APInvDescriptions").AsBoolean());
  // These must be null, not zero.
  for (const char* field :
       {"DefaultPeriodYYYY", "DefaultPeriodPP", "WPeriodFromYYYY", "WPeriodFromPP", "WPeriodToYYYY",
        "WPeriodToPP", "EPeriodFromYYYY", "EPeriodFromPP", "EPeriodToYYYY", "EPeriodToPP"})
    EXPECT_TRUE(company.at(field).IsNull()) << field;

  // Counters, in field order.
  const std::map<std::string, std::vector<int>> counters = {
      {"ItemCtl", {1018, 10004, 4, 3, 1003}},
      {"JobCtl", {126, 263}},
      {"JVCtl", {34, 1035}},
      {"VendCtl", {1011, 10010}},
      {"CustCtl", {1019, 10018}},
  };
  // Reads the record the table stands on after opening; the counts above require one row in each
  // of these tables. The whole field list is compared, so adding a field to one of them also fails
  // here.
  for (const auto& [name, values] : counters) {
    std::unique_ptr<TMOVARITable> table(Table(name));
    table->Open();
    std::vector<int> got;
    for (TField* field : table->Fields().List()) got.push_back(field->AsInteger());
    EXPECT_EQ(got, values) << name;
  }

  // Rates and amounts as written.
  const auto currencies = Read("Currency");
  // No rate at all is expected here, which is different from a rate of 0 or 1.
  EXPECT_TRUE(currencies[0].at("ExchangeRate").IsNull());
  EXPECT_EQ(currencies[1].at("ExchangeRate").AsDouble(), 1.5);
  EXPECT_EQ(currencies[2].at("ExchangeRate").AsDouble(), 2.2);
  EXPECT_EQ(currencies[1].at("GainLossExchangeGLAccntID").AsInteger(), 66);
  const std::map<int, int64_t> balances = {{10000, 574503000}, {10001, 41282200},
                                           {10002, 126343500}, {10003, 10081700},
                                           {10004, 666565600}, {10017, 13162000}};
  std::map<int, int64_t> got_balances;
  // Compares the underlying integers, so no rounding can hide a difference. A repeated customer
  // would overwrite its earlier entry, but six distinct keys together with the count of 6 rows
  // rule that out.
  for (const TRecord& row : Read("CBalance"))
    got_balances[row.at("CustomerID").AsInteger()] = row.at("Balance").AsCurrency().value;
  EXPECT_EQ(got_balances, balances);

  // The table numbers the time entries in the order given.
  const auto time = Read("TimeSht");
  for (size_t i = 0; i < time.size(); ++i)
    EXPECT_EQ(time[i].at("TimeSheetID").AsInteger(), static_cast<int>(i) + 1);
  EXPECT_EQ(time[1].at("Hours").AsDouble(), 7.5);
  // The twelfth and last entry falls eleven days before the run date of 15 January.
  EXPECT_EQ(time[11].at("WorkDate").AsDateTime(), EncodeDate(2027, 1, 4));

  // The tables number the statement links and the stock history.
  const auto links = Read("FStmtLTo");
  // Requires 1, 2, 3 and so on without gaps, in reading order. An empty table would pass this
  // loop, but the count of 73 above catches it.
  for (size_t i = 0; i < links.size(); ++i)
    EXPECT_EQ(links[i].at("SeqEntered").AsInteger(), static_cast<int>(i) + 1);
  const auto history = Read("IHist");
  for (size_t i = 0; i < history.size(); ++i)
    EXPECT_EQ(history[i].at("IHistID").AsInteger(), static_cast<int>(i) + 1);
}

// The invoices are stored posted: each stocked line carries the unit cost
// its voucher booked to cost of sales, so a line's profit is its price less
// that cost; labour lines carry none.
TEST_F(CreateSampleDataTest, PostedInvoiceLinesCarryTheCostTheirVouchersBooked) {
  // Adds up cost per invoice in two independent ways, from the voucher lines and from quantity
  // times unit cost on the invoice lines, and requires the two maps to be equal.
  Create("United States", EncodeDate(2027, 1, 15) + 0.4);
  std::map<int, int> voucher_of;  // JVID -> ARInvoiceID
  // Voucher lines carry only the voucher's number, so this map leads from a line to its invoice.
  // Vouchers that name an invoice but have another source are left out.
  for (const TRecord& jv : Read("JV"))
    if (!jv.at("ARInvoiceID").IsClear() && jv.at("Source").AsString() == "AR")
      voucher_of[jv.at("JVID").AsInteger()] = jv.at("ARInvoiceID").AsInteger();
  std::map<int, Currency> booked, stamped;
  for (const TRecord& line : Read("JVDet")) {
    const auto it = voucher_of.find(line.at("JVID").AsInteger());
    // Account 38 is the identifier the company row gives as its default cost of sales account.
    // Amounts are added with their sign, so cost has to be booked as a positive figure to match.
    if (it != voucher_of.end() && line.at("GLAccountID").AsInteger() == 38)  // 5000
      booked[it->second] += line.at("GLAmount").AsCurrency();
  }
  int stocked = 0;
  for (const TRecord& line : Read("ARInvDet")) {
    const int invoice = line.at("ARInvoiceID").AsInteger();
    const Variant& cost = line.at("UnitCost");
    // Item 10 is the labour item. Its cost must be null rather than zero.
    if (line.at("ItemID").AsInteger() == 10) {
      EXPECT_TRUE(cost.IsClear()) << "invoice " << invoice;
      continue;
    }
    ++stocked;
    // Stops the test here, before a missing cost is used as an amount below.
    ASSERT_FALSE(cost.IsClear()) << "invoice " << invoice << " line " << line.at("Seq").AsInteger();
    // Each line is multiplied out before it is added, so the total is a sum of line amounts.
    stamped[invoice] += ExtendedAmount(line.at("Quantity").AsDouble(), cost.AsCurrency());
  }
  // Keeps the loop from passing on too few lines: of the 47 invoice lines, 40 are stocked and the
  // other 7 are labour.
  EXPECT_EQ(stocked, 40);
  EXPECT_EQ(booked.size(), 12u);
  // Map equality compares the keys too, so an invoice with cost on one side only also fails.
  EXPECT_EQ(stamped, booked);
}

TEST_F(CreateSampleDataTest, EveryIdentifierARowNamesExists) {
  // Uses the other country and another date, so the links are not checked only for the data of the
  // first tests.
  Create("Canada", EncodeDate(2027, 3, 10));
  std::map<std::string, std::vector<TRecord>> tables;
  // Fills without rows of their own are not loaded, so a table named below must have a fill with
  // rows.
  for (const TSampleFill& fill : SampleFills())
    if (fill.Rows != nullptr) tables[fill.Table] = Read(fill.Table);

  // Each entry says that a value in the table's field must occur as the key of some row in the
  // target. For TimeSht.TaskID, that means a Task row with the same TaskID.
  const struct {
    const char* table;
    const char* field;
    const char* target;
    const char* key;
  } references[] = {
      {"Company", "DefaultCurrencyID", "Currency", "CurrencyID"},
      {"Company", "DfltSalesGLAccountID", "GLAccnt", "GLAccountID"},
      {"Company", "DfltCOGSGLAccountID", "GLAccnt", "GLAccountID"},
      {"Company", "DfltInventoryGLAccountID", "GLAccnt", "GLAccountID"},
      {"Currency", "GainLossExchangeGLAccntID", "GLAccnt", "GLAccountID"},
      {"Currency", "APGLAccountID", "GLAccnt", "GLAccountID"},
      {"Currency", "APDiscGLAccountID", "GLAccnt", "GLAccountID"},
      {"Currency", "ARGLAccountID", "GLAccnt", "GLAccountID"},
      {"Currency", "ARDiscGLAccountID", "GLAccnt", "GLAccountID"},
      {"Currency", "DfltWriteOffGLAccountID", "GLAccnt", "GLAccountID"},
      {"Bank", "BankGLAccountID", "GLAccnt", "GLAccountID"},
      {"Bank", "CurrencyID", "Currency", "CurrencyID"},
      {"Tax", "TaxGLAccountID", "GLAccnt", "GLAccountID"},
      {"TaskType", "SalesGLAccountID", "GLAccnt", "GLAccountID"},
      {"Customer", "SalesmanID", "Salesman", "SalesmanID"},
      {"Customer", "CustomerTypeID", "CusType", "CustomerTypeID"},
      {"Customer", "CurrencyID", "Currency", "CurrencyID"},
      {"Customer", "Tax1ID", "Tax", "TaxID"},
      {"Customer", "Tax2ID", "Tax", "TaxID"},
      {"CBalance", "CustomerID", "Customer", "CustomerID"},
      {"Job", "CustomerID", "Customer", "CustomerID"},
      {"Job", "ProjectLeaderID", "Employee", "EmployeeID"},
      {"Task", "JobID", "Job", "JobID"},
      {"Task", "TaskTypeID", "TaskType", "TaskTypeID"},
      {"TimeSht", "CustomerID", "Customer", "CustomerID"},
      {"TimeSht", "JobID", "Job", "JobID"},
      {"TimeSht", "TaskID", "Task", "TaskID"},
      {"TimeSht", "EmployeeID", "Employee", "EmployeeID"},
      {"Vendor", "CurrencyID", "Currency", "CurrencyID"},
      {"Vendor", "VendorTypeID", "VendType", "VendorTypeID"},
      {"VBalance", "VendorID", "Vendor", "VendorID"},
      {"APInv", "VendorID", "Vendor", "VendorID"},
      {"APInv", "CurrencyID", "Currency", "CurrencyID"},
      {"APInvDet", "APInvoiceID", "APInv", "APInvoiceID"},
      {"APInvDet", "GLAccountID", "GLAccnt", "GLAccountID"},
      {"ARInv", "CustomerID", "Customer", "CustomerID"},
      {"ARInv", "WarehouseID", "Warehse", "WarehouseID"},
      {"ARInv", "CurrencyID", "Currency", "CurrencyID"},
      {"ARInv", "Tax1ID", "Tax", "TaxID"},
      {"ARInv", "Tax2ID", "Tax", "TaxID"},
      {"ARInvDet", "ARInvoiceID", "ARInv", "ARInvoiceID"},
      {"ARInvDet", "ItemID", "Item", "ItemID"},
      {"Item", "ItemTypeID", "ItemType", "ItemTypeID"},
      {"Item", "SalesGLAccountID", "GLAccnt", "GLAccountID"},
      {"Item", "COGSGLAccountID", "GLAccnt", "GLAccountID"},
      {"Item", "InventoryGLAccountID", "GLAccnt", "GLAccountID"},
      {"IAdjust", "WarehouseID", "Warehse", "WarehouseID"},
      {"IAdjDet", "AdjustmentID", "IAdjust", "AdjustmentID"},
      {"IAdjDet", "ItemID", "Item", "ItemID"},
      {"IReceipt", "VendorID", "Vendor", "VendorID"},
      {"IReceipt", "WarehouseID", "Warehse", "WarehouseID"},
      {"IRecDet", "ReceiptID", "IReceipt", "ReceiptID"},
      {"IRecDet", "ItemID", "Item", "ItemID"},
      {"IHist", "ItemID", "Item", "ItemID"},
      {"IHist", "WarehouseID", "Warehse", "WarehouseID"},
      {"IHist", "ReceiptID", "IReceipt", "ReceiptID"},
      {"IHist", "AdjustmentID", "IAdjust", "AdjustmentID"},
      {"IHist", "ARInvoiceID", "ARInv", "ARInvoiceID"},
      {"IBalance", "ItemID", "Item", "ItemID"},
      {"IBalance", "WarehouseID", "Warehse", "WarehouseID"},
      {"JV", "VendorID", "Vendor", "VendorID"},
      {"JV", "APInvoiceID", "APInv", "APInvoiceID"},
      {"JV", "CustomerID", "Customer", "CustomerID"},
      {"JV", "ARInvoiceID", "ARInv", "ARInvoiceID"},
      {"JVDet", "JVID", "JV", "JVID"},
      {"JVDet", "GLAccountID", "GLAccnt", "GLAccountID"},
      {"GLBudget", "GLAccountID", "GLAccnt", "GLAccountID"},
  };
  // Returns a pointer into tables, good while that map is unchanged, or null when no row matches.
  // Callers pass a value that is not null. The return type is spelled out because the two returns,
  // a row's address and nullptr, differ in type.
  auto find = [&](const char* table, const char* key, const Variant& value) -> const TRecord* {
    for (const TRecord& row : Rows(tables, table))
      if (!row.at(key).IsNull() && row.at(key).AsInteger() == value.AsInteger()) return &row;
    return nullptr;
  };
  for (const auto& r : references) {
    // Counts the values really looked up, so a field that is null in every row fails instead of
    // passing unchecked.
    int named = 0;
    for (const TRecord& row : Rows(tables, r.table)) {
      const Variant& value = row.at(r.field);
      if (value.IsNull()) continue;
      // A tax identifier 0 means no tax.
      if (std::string(r.target) == "Tax" && value.AsInteger() == 0) continue;
      ++named;
      EXPECT_NE(find(r.target, r.key, value), nullptr)
          << r.table << "." << r.field << " " << value.AsInteger();
    }
    EXPECT_GT(named, 0) << r.table << "." << r.field;
  }
  // A time entry's task is on its job, and the job is its customer's.
  for (const TRecord& entry : Rows(tables, "TimeSht")) {
    const TRecord* task = find("Task", "TaskID", entry.at("TaskID"));
    const TRecord* job = find("Job", "JobID", entry.at("JobID"));
    // Both rows must exist before they are dereferenced below.
    ASSERT_TRUE(task != nullptr && job != nullptr);
    EXPECT_EQ(task->at("JobID").AsInteger(), entry.at("JobID").AsInteger());
    EXPECT_EQ(job->at("CustomerID").AsInteger(), entry.at("CustomerID").AsInteger());
  }
  // The cash customer owes nothing.
  EXPECT_EQ(find("CBalance", "CustomerID", 10005), nullptr);
}

// Run on a company that has its books already, the first clash fails the
// run, and nothing of the company is deleted.
TEST_F(CreateSampleDataTest, AFailureOnACompanyWithBooksDeletesNothing) {
  std::unique_ptr<TMOVARITable> company(Table("Company"));
  company->Open();
  company->Append();
  company->FieldByName("CompanyNo")->SetAsInteger(1);
  company->FieldByName("CompanyName")->SetAsString("Our Own Books");
  // Carries the current version so that the company passes the version check on opening and the
  // run gets as far as the fill.
  company->FieldByName("ApplicationVersion")->SetAsString(kApplicationVersion);
  company->Post();
  std::unique_ptr<TMOVARITable> banks(Table("Bank"));
  banks->Open();
  banks->AppendRecord({1, "Main Street Bank", 1, 1});
  banks->Close();
  company->Close();

  EXPECT_THROW(Create("Canada", EncodeDate(2027, 1, 15)), EMOVARIEngineError);
  // The company is not closed on this path, unlike the held table test below, where the tables are
  // removed.
  EXPECT_EQ(closes_, 0);
  // Exactly one row means that the user's bank survived and that none of the sample's three banks
  // was left beside it.
  EXPECT_EQ(Read("Bank").size(), 1u);
  EXPECT_EQ(Read("Company").size(), 1u);
  EXPECT_EQ(Read("GLAccnt").size(), 0u);
}

TEST_F(CreateSampleDataTest, ARowOutOfStepWithItsTableIsRefusedBeforeWriting) {
  // The first row is well formed and only the second is short. The empty table checked below shows
  // that all rows are examined before the first is written.
  EXPECT_THROW(FillSampleTable("CusType", {{1, "General"}, {2}}), std::logic_error);
  // An unknown table name is refused even when there are no rows to write.
  EXPECT_THROW(FillSampleTable("NoSuchTable", {}), std::logic_error);
  EXPECT_TRUE(Read("CusType").empty());
}

// Another workstation has a table open (an early fill's or the vouchers'
// lines, among the last): its fill fails, the error
// passes on, and the half-made company goes: every table but the one the
// engine will not delete while it is held. Once that is let go and removed,
// a new run makes the sample whole.
class CreateSampleDataHeldTest : public CreateSampleDataTest,
                                 public ::testing::WithParamInterface<const char*> {};

TEST_P(CreateSampleDataHeldTest, AFailedFillLeavesNoTablesAndTheNextRunStartsClean) {
  const std::string held = GetParam();
  // Closed before the fork so that the child does not inherit a live engine; each process then
  // opens its own. The empty tables stay on disk.
  CloseEngine();
  // One pipe for each direction: the child sends a byte once the table is open, and the parent
  // sends one when it may be let go.
  int to_child[2];
  int to_parent[2];
  ASSERT_EQ(pipe(to_child), 0);
  ASSERT_EQ(pipe(to_parent), 0);
  // Empties the output buffers, otherwise the child would hold a copy of pending text and could
  // print it a second time.
  std::fflush(nullptr);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The exit status tells the parent what happened: 0 for a completed exchange, 1 for a failed
    // read or write, 2 for an exception.
    int status = 1;
    try {
      OpenEngine();
      std::unique_ptr<TMOVARITable> tax(Table(held));
      tax->Open();
      char c = 'o';
      // The read blocks, which keeps the table open for the whole of the parent's failing run.
      if (write(to_parent[1], &c, 1) == 1 && read(to_child[0], &c, 1) == 1) status = 0;
      tax->Close();
    } catch (...) {
      status = 2;
    }
    // Ends the child at once, without running the rest of the test, the fixture's tear-down or the
    // exit handlers inherited from the parent.
    _exit(status);
  }
  char c = 0;
  ASSERT_EQ(read(to_parent[0], &c, 1), 1);  // the tax table is open there

  // Opened only after the child has reported, so the table is certain to be held before the fill
  // starts.
  OpenEngine();
  bool engine_error = false;
  try {
    Create("Canada", EncodeDate(2027, 1, 15));
  } catch (const EMOVARIEngineError&) {
    engine_error = true;
  }
  EXPECT_TRUE(engine_error);
  EXPECT_EQ(closes_, 1);
  EXPECT_FALSE(company_->Active());
  for (const TTableDef& def : CompanyTables()) {
    std::unique_ptr<TMOVARITable> table(Table(def.Name));
    // True for exactly one table, the held one; the others must be gone, including those filled
    // before the failure.
    EXPECT_EQ(table->Exists(), def.Name == held) << def.Name;
  }

  // Any byte will do, since the child checks only that one arrived.
  ASSERT_EQ(write(to_child[1], &c, 1), 1);
  int status = -1;
  // Waiting for the exit makes sure the child has let the table go before the deletion below.
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  for (int fd : {to_child[0], to_child[1], to_parent[0], to_parent[1]}) close(fd);

  // Removes the one table left over, so that the full set can be created anew in the same folder.
  DeleteCompanyTables();
  std::unique_ptr<TMOVARITable> tax(Table(held));
  EXPECT_FALSE(tax->Exists());
  CreateAllTables();
  Create("Canada", EncodeDate(2027, 1, 15));
  // The same counts as in the first test. Tax and JVDet are the two tables held in turn, so
  // whichever one blocked the first run is shown to be filled now.
  EXPECT_EQ(Read("Tax").size(), 3u);
  EXPECT_EQ(Read("GLAccnt").size(), 72u);
  EXPECT_EQ(Read("Company").size(), 1u);
  EXPECT_EQ(Read("JVDet").size(), 267u);
}

// Each name runs the whole test once, with a fresh fixture and folder contents.
INSTANTIATE_TEST_SUITE_P(HeldTables, CreateSampleDataHeldTest, ::testing::Values("Tax", "JVDet"));

}  // namespace
}  // namespace kt7
