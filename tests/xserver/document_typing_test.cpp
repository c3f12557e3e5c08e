// Numbers typed through a real X server at 11 ms a key into the boxes and
// cells of the payment, cheque, stock and job editors whose first key opens
// a search, then the document saved: the stored row holds exactly the record
// typed. The cases are an exact number whose leading digits another record
// shares first, then numbers drawn from generated ones sharing leading digits
// (seed KT7_XTYPING_SEED).
#include "../app/inventory/receipt_fixture.h"
#include "../app/payables/payables_fixture.h"
#include "../app/receivables/ar_payment_fixture.h"
#include "../app/shell/setup_support.h"
#include "app/common/drilldown.h"
#include "app/inventory/receipt_editor.h"
#include "app/payables/ap_cheque_window.h"
#include "app/payables/ap_cheques_window.h"
#include "app/receivables/ar_payment_rules.h"
#include "app/receivables/ar_payment_window.h"
#include "app/receivables/ar_payments_window.h"
#include "app/receivables/job_editor.h"
#include "app/receivables/job_windows.h"
#include "app/receivables/jobs_filter.h"
#include "app/receivables/receivables_filters.h"
#include "app/receivables/time_sheet_editor.h"
#include "app/receivables/time_sheet_rules.h"
#include "app/receivables/time_sheets.h"
#include "platform/core/clock.h"
#include "platform/data/field.h"
#include "test_seed.h"
#include "x_typing.h"

namespace kt7 {
namespace {

// A row's whole-number field by its primary key, read from the table as
// stored; -1 when there is no such row.
int Stored(TMOVARITable* t, int key, const char* field) {
  t->Open();
  const int value = t->FindKey({key}) ? t->FieldByName(field)->AsInteger() : -1;
  t->Close();
  return value;
}

// Each number typed twice: ended with Return, and with Tab, which must
// choose it as Return does and then leave the box or cell as Tab does.
std::vector<std::pair<std::string, std::string>> EndedBothWays(
    const std::vector<std::string>& typed) {
  std::vector<std::pair<std::string, std::string>> cases;
  for (const std::string& n : typed)
    for (const char* end : {"Return", "Tab"}) cases.emplace_back(n, end);
  return cases;
}

// The name of the control that has the form's focus, or empty.
std::string Focused(TForm* form) {
  TWinControl* focus = form->ActiveControl();
  return focus != nullptr ? focus->Name() : "";
}

// Whatever the window left open or said fails the case it belongs to.
#define EXPECT_QUIET(messages)                             \
  do {                                                     \
    EXPECT_EQ(messages, std::vector<std::string>{});       \
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr); \
  } while (false)

// ---- the cheque's vendor box

class XChequeTyping : public OnX<payablestest::PayablesTest> {
 protected:
  void SetUp() override {
    OnX::SetUp();
    if (IsSkipped()) return;
    AppendRow(Open("Company"), {{"FiscalYear", 2026}, {"DefaultCurrencyID", 1}});
    AppendRow(Open("Currency"), {{"CurrencyID", 1},
                                 {"CurrencyName", "Dollar"},
                                 {"ExchangeRate", 0.0},
                                 {"APGLAccountID", 3},
                                 {"APDiscGLAccountID", 5},
                                 {"GainLossExchangeGLAccntID", 4}});
    AppendRow(Open("Bank"),
              {{"BankID", 1}, {"BankName", "Main"}, {"CurrencyID", 1}, {"BankGLAccountID", 6}});
    RegisterAPChequeWindows();
  }
  FixedClock clock_{46091.4};  // 10 Mar 2026
};

TEST_F(XChequeTyping, EveryVendorTypedIsTheOneStored) {
  const uint32_t seed = testsupport::SeedFromEnvironment(kSeedVariable, 20261215);
  SCOPED_TRACE(testsupport::SeedTrace(kSeedVariable, seed));
  const std::vector<std::string> numbers =
      NumbersSharingPrefixes(seed + 6, {"1000", "1002", "1020", "1200"}, 24);
  std::map<std::string, int> vendors;
  TMOVARITable* vendor_rows = Open("Vendor");
  for (const std::string& n : numbers) {
    vendors[n] = 10000 + static_cast<int>(vendors.size());
    AppendRow(vendor_rows, {{"VendorID", vendors[n]},
                            {"VendorNo", n},
                            {"VendorName", "Vendor " + n},
                            {"CurrencyID", 1}});
    // A posted invoice of each vendor for the cheque to pay.
    AppendRow(Open("APInv"), {{"APInvoiceID", vendors[n]},
                              {"VendorID", vendors[n]},
                              {"InvoiceNo", "I" + n},
                              {"InvoiceDate", 46082.0},
                              {"DueDate", 46112.0},
                              {"InvoiceAmount", Currency::FromInt(100)},
                              {"Owing", Currency::FromInt(100)},
                              {"GLYear", 2026},
                              {"GLPeriod", 3},
                              {"Posted", true},
                              {"CurrencyID", 1}});
  }
  lookups_->tblVendor->Open();
  const std::vector<std::string> typed = Typed({"1002", "1020"}, numbers, seed + 7, 3);
  for (const auto& [number, end] : EndedBothWays(typed)) {
    SCOPED_TRACE(number + " " + end);
    auto* e = CreateForm<TfrmAPCheque>(Application);
    e->NewCheque();
    e->Show();
    ASSERT_TRUE(xtest::FocusWindow(e));
    e->FocusControl(e->editVendorNo);
    xtest::Run(50);
    xtest::Type(number, end);
    EXPECT_EQ(e->tblAPCheq->FieldByName("VendorID")->AsInteger(), vendors[number]);
    EXPECT_QUIET(MessageTexts());
    EXPECT_EQ(Focused(e), end == "Tab" ? "cboVendor" : "editVendorNo");
    e->tblAPInvChq->Append();
    e->tblAPInvChq->FieldByName("APInvoiceID")->SetAsInteger(vendors[number]);
    e->tblAPInvChq->Post();
    const int cheque = e->tblAPCheq->FieldByName("ChequeID")->AsInteger();
    e->btnOKClick(e);
    EXPECT_EQ(MessageTexts(), std::vector<std::string>{});
    EXPECT_EQ(Stored(Table("APCheq"), cheque, "VendorID"), vendors[number]);
    dialogs_.ClearLog();
    delete Application->FindForm(e->Name());
    xtest::Run(20);
  }
}

// ---- the receivable payment's customer box and write-off account cell

class XPaymentTyping : public OnX<artest::ARPaymentTestOn<shelltest::SetupListTest>> {
 protected:
  bool WithMainWindow() const override { return true; }
  void SetUp() override {
    OnX::SetUp();
    if (IsSkipped()) return;
    RegisterARPaymentWindows();
  }
  void TearDown() override {
    if (!IsSkipped()) {
      UnregisterWindowClass(kARPaymentsWindow);
      RegisterDocumentOpener("AR", "Pmt", {});
    }
    OnX::TearDown();
  }
  FixedClock clock_{artest::March(20)};
};

TEST_F(XPaymentTyping, EveryCustomerAndAccountTypedIsTheOneStored) {
  const uint32_t seed = testsupport::SeedFromEnvironment(kSeedVariable, 20261215);
  SCOPED_TRACE(testsupport::SeedTrace(kSeedVariable, seed));
  // 1001 is the fixture's customer with the open invoice; 1000 and 1200 its
  // accounts, each account's identifier its number.
  const std::vector<std::string> numbers =
      NumbersSharingPrefixes(seed + 8, {"1000", "1001", "1003", "1010", "1200", "1206"}, 24);
  std::map<std::string, int> customers{{"1001", artest::kAcme}};
  TMOVARITable* customer_rows = Table("Customer");
  TMOVARITable* accounts = Table("GLAccnt");
  customer_rows->Open();
  accounts->Open();
  for (const std::string& n : numbers) {
    if (n != "1001") {
      customers[n] = 20000 + static_cast<int>(customers.size());
      AppendRow(customer_rows, {{"CustomerID", customers[n]},
                                {"CustomerNo", n},
                                {"CustomerName", "Customer " + n},
                                {"CurrencyID", artest::kHome},
                                {"Suspended", false}});
    }
    if (n != "1000" && n != "1200")
      AppendRow(accounts, {{"GLAccountID", std::stoi(n)},
                           {"GLAccount", n},
                           {"AccountName", "Account " + n},
                           {"AccountType", 1},
                           {"Suspended", false}});
  }
  customer_rows->Close();
  accounts->Close();
  // Each number ended with Return and with Tab; Tab then leaves the box
  // as it does after a number typed slowly.
  const std::vector<std::string> typed = Typed({"1003", "1200"}, numbers, seed + 9, 2);
  for (const auto& [number, end] : EndedBothWays(typed)) {
    SCOPED_TRACE(number + " " + end);
    TfrmARPayment* e = NewARPaymentEditor();
    e->NewPayment();
    e->Show();
    ASSERT_TRUE(xtest::FocusWindow(e));
    e->FocusControl(e->editCustomerNo);
    xtest::Run(50);
    xtest::Type(number, end);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_EQ(e->tblARPmt->FieldByName("CustomerID")->AsInteger(), customers[number]);
    EXPECT_QUIET(MessageTexts());
    EXPECT_EQ(Focused(e), end == "Tab" ? "cboCustomer" : "editCustomerNo");
    // The account cell of a line on Acme's invoice, the whole of it
    // written off.
    e->tblARPmt->FieldByName("CustomerID")->SetAsInteger(artest::kAcme);
    e->tblARInvPmt->Append();
    e->tblARInvPmt->FieldByName("ARInvoiceID")->SetAsInteger(artest::kInvoice10001);
    e->tblARInvPmt->FieldByName("PaymentAmount")->Clear();
    e->tblARInvPmt->FieldByName("WriteOffAmount")->SetAsCurrency(artest::Money(716.80));
    e->FocusControl(e->DBGrid1);
    e->DBGrid1->SetSelectedIndex(kColAccount);
    xtest::Run(50);
    xtest::Type(number, "Return");
    EXPECT_EQ(e->tblARInvPmt->FieldByName("WriteOffGLAccountID")->AsInteger(), std::stoi(number));
    EXPECT_QUIET(MessageTexts());
    dialogs_.ClearLog();
    e->btnCancelClick(e);
    xtest::Run(20);
  }
}

// A customer number ended with Tab, typed again and again: the search its
// first key opens never stays open, whenever the Tab arrives.
TEST_F(XPaymentTyping, ACustomerNumberEndedWithTabIsTakenEveryTime) {
  const uint32_t seed = testsupport::SeedFromEnvironment(kSeedVariable, 20261215);
  SCOPED_TRACE(testsupport::SeedTrace(kSeedVariable, seed));
  const std::vector<std::string> numbers = NumbersSharingPrefixes(seed + 10, {"1001"}, 12);
  std::map<std::string, int> customers{{"1001", artest::kAcme}};
  TMOVARITable* customer_rows = Table("Customer");
  customer_rows->Open();
  for (const std::string& n : numbers) {
    if (n == "1001") continue;
    customers[n] = 20000 + static_cast<int>(customers.size());
    AppendRow(customer_rows, {{"CustomerID", customers[n]},
                              {"CustomerNo", n},
                              {"CustomerName", "Customer " + n},
                              {"CurrencyID", artest::kHome},
                              {"Suspended", false}});
  }
  customer_rows->Close();
  const std::vector<std::string> typed = Typed({"1001"}, numbers, seed + 11, 24);
  int left_open = 0, wrong = 0;
  for (const std::string& number : typed) {
    SCOPED_TRACE(number);
    TfrmARPayment* e = NewARPaymentEditor();
    e->NewPayment();
    e->Show();
    ASSERT_TRUE(xtest::FocusWindow(e));
    e->FocusControl(e->editCustomerNo);
    xtest::Run(50);
    xtest::Type(number, "Tab");
    if (QApplication::activeModalWidget() != nullptr) ++left_open;
    if (e->tblARPmt->FieldByName("CustomerID")->AsInteger() != customers[number]) ++wrong;
    EXPECT_QUIET(MessageTexts());
    dialogs_.ClearLog();
    e->btnCancelClick(e);
    xtest::Run(20);
  }
  EXPECT_EQ(left_open, 0) << "of " << typed.size();
  EXPECT_EQ(wrong, 0) << "of " << typed.size();
}

// ---- the receipt's vendor box, the receipt's and adjustment's item cells

class XStockDocumentTyping : public OnX<inventorytest::ReceiptTest> {};

TEST_F(XStockDocumentTyping, EveryVendorAndItemTypedIsTheOneStored) {
  const uint32_t seed = testsupport::SeedFromEnvironment(kSeedVariable, 20261215);
  SCOPED_TRACE(testsupport::SeedTrace(kSeedVariable, seed));
  // 1001 and 1002 are the fixture's items.
  const std::vector<std::string> numbers =
      NumbersSharingPrefixes(seed + 10, {"1001", "1002", "1010", "1200", "1203"}, 24);
  std::map<std::string, int> items{{"1001", kA}, {"1002", kB}}, vendors;
  for (const std::string& n : numbers) {
    if (!items.count(n)) {
      items[n] = 100 + static_cast<int>(items.size());
      AddItem(items[n], n.c_str(), ("Item " + n).c_str(), 1, 0);
    }
    vendors[n] = 100 + static_cast<int>(vendors.size());
    AppendRow(vendors_, {{"VendorID", vendors[n]},
                         {"VendorNo", n},
                         {"VendorName", "Vendor " + n},
                         {"Suspended", false}});
  }
  const std::vector<std::string> typed = Typed({"1200", "1001"}, numbers, seed + 11, 2);
  // The item cell is the number's; Tab goes on to the description's.
  const int item_column = 1;
  for (const auto& [number, end] : EndedBothWays(typed)) {
    SCOPED_TRACE(number + " " + end);
    const int next_column = end == "Tab" ? item_column + 1 : item_column;
    auto* receipt = CreateForm<TfrmInvReceipt>(Application);
    receipt->NewReceipt();
    receipt->Show();
    ASSERT_TRUE(xtest::FocusWindow(receipt));
    receipt->FocusControl(receipt->editVendorNo);
    xtest::Run(50);
    xtest::Type(number, end);
    EXPECT_EQ(receipt->tblIReceipt->FieldByName("VendorID")->AsInteger(), vendors[number]);
    EXPECT_QUIET(MessageTexts());
    EXPECT_EQ(Focused(receipt), end == "Tab" ? "cboVendor" : "editVendorNo");
    receipt->tblIReceipt->FieldByName("WarehouseID")->SetAsInteger(1);
    receipt->FocusControl(receipt->DBGrid1);
    receipt->DBGrid1->SetSelectedIndex(item_column);
    xtest::Run(50);
    xtest::Type(number, end);
    EXPECT_EQ(receipt->tblIRecDet->FieldByName("ItemID")->AsInteger(), items[number]) << "receipt";
    EXPECT_QUIET(MessageTexts());
    EXPECT_EQ(Focused(receipt), "DBGrid1");
    EXPECT_EQ(receipt->DBGrid1->SelectedIndex(), next_column) << "receipt";
    dialogs_.ClearLog();
    receipt->btnCancelClick(nullptr);
    xtest::Run(20);

    auto* adjustment = CreateForm<TfrmInvAdjustment>(Application);
    adjustment->NewDocument();
    adjustment->Show();
    ASSERT_TRUE(xtest::FocusWindow(adjustment));
    adjustment->FocusControl(adjustment->DBGrid1);
    adjustment->DBGrid1->SetSelectedIndex(item_column);
    xtest::Run(50);
    xtest::Type(number, end);
    EXPECT_EQ(adjustment->tblLines->FieldByName("ItemID")->AsInteger(), items[number])
        << "adjustment";
    EXPECT_QUIET(MessageTexts());
    EXPECT_EQ(Focused(adjustment), "DBGrid1");
    EXPECT_EQ(adjustment->DBGrid1->SelectedIndex(), next_column) << "adjustment";
    dialogs_.ClearLog();
    adjustment->btnCancelClick(nullptr);
    xtest::Run(20);
  }
}

// ---- the job editor's customer box

class XJobTyping : public OnX<shelltest::SetupListTest> {
 protected:
  bool WithMainWindow() const override { return true; }
  void SetUp() override {
    OnX::SetUp();
    if (IsSkipped()) return;
    TMOVARITable* ctl = Table("JobCtl");
    ctl->Open();
    AppendRow(ctl, {{"NextJobID", 10}, {"NextTaskID", 10}});
    ctl->Close();
    RegisterJobWindows();
  }
  void TearDown() override {
    if (!IsSkipped())
      for (const char* name : {kJobsWindow, kJobsFilterWindow, kJobEditorWindow})
        UnregisterWindowClass(name);
    OnX::TearDown();
  }
  FixedClock clock_{46091.4};
};

TEST_F(XJobTyping, EveryCustomerTypedIsTheOneStored) {
  const uint32_t seed = testsupport::SeedFromEnvironment(kSeedVariable, 20261215);
  SCOPED_TRACE(testsupport::SeedTrace(kSeedVariable, seed));
  const std::vector<std::string> numbers =
      NumbersSharingPrefixes(seed + 12, {"1001", "1003", "1030", "1300"}, 24);
  std::map<std::string, int> customers;
  TMOVARITable* customer_rows = Table("Customer");
  customer_rows->Open();
  for (const std::string& n : numbers) {
    customers[n] = 10000 + static_cast<int>(customers.size());
    AppendRow(customer_rows, {{"CustomerID", customers[n]},
                              {"CustomerNo", n},
                              {"CustomerName", n == "1001" ? "Northwind Bakery" : "Customer " + n},
                              {"Suspended", false}});
  }
  customer_rows->Close();
  const std::vector<std::string> typed = Typed({"1003"}, numbers, seed + 13, 3);
  int made = 0;
  for (const auto& [number, end] : EndedBothWays(typed)) {
    SCOPED_TRACE(number + " " + end);
    TfrmJob* e = OpenNewJob();
    ASSERT_TRUE(xtest::FocusWindow(e));
    e->tblJob->FieldByName("JobName")->SetAsString("Job " + std::to_string(++made));
    e->FocusControl(e->editCustomerNo);
    xtest::Run(50);
    xtest::Type(number, end);
    EXPECT_EQ(e->tblJob->FieldByName("CustomerID")->AsInteger(), customers[number]);
    EXPECT_QUIET(MessageTexts());
    EXPECT_EQ(Focused(e), end == "Tab" ? "cboCustomer" : "editCustomerNo");
    const int job = e->tblJob->FieldByName("JobID")->AsInteger();
    e->btnOKClick(e);
    EXPECT_EQ(MessageTexts(), std::vector<std::string>{});
    EXPECT_EQ(Stored(Table("Job"), job, "CustomerID"), customers[number]);
    dialogs_.ClearLog();
    delete Application->FindForm(e->Name());
    xtest::Run(20);
  }
}

// ---- the time sheet's employee, customer, job and task boxes

// Each box picks the first row whose name starts with what is typed: a name
// that another extends, typed whole at 11 ms a key and ended by Tab, is the
// row stored; a space typed within a name goes on with the name.
class XTimeSheetTyping : public OnX<shelltest::SetupListTest> {
 protected:
  bool WithMainWindow() const override { return true; }
  void SetUp() override {
    OnX::SetUp();
    if (IsSkipped()) return;
    TMOVARITable* t = Table("Employee");
    t->Open();
    AppendRow(t, {{"EmployeeID", 1}, {"EmployeeName", "Jan"}});
    AppendRow(t, {{"EmployeeID", 2}, {"EmployeeName", "Jane"}});
    t = Table("Customer");
    t->Open();
    AppendRow(t,
              {{"CustomerID", 10}, {"CustomerNo", "1001"}, {"CustomerName", "Northwind Bakery"}});
    AppendRow(t, {{"CustomerID", 11}, {"CustomerNo", "1002"}, {"CustomerName", "Northwind Bar"}});
    t = Table("TaskType");
    t->Open();
    AppendRow(t, {{"TaskTypeID", 1}, {"TypeName", "Consulting"}});
    TMOVARITable* jobs = Table("Job");
    jobs->Open();
    t = Table("Task");
    t->Open();
    int task = 0;
    for (const int customer : {10, 11}) {
      for (const char* job : {"Web", "Website"}) {
        const int id = customer * 10 + (job[3] == 0 ? 1 : 2);
        AppendRow(jobs, {{"JobID", id},
                         {"JobName", job},
                         {"CustomerID", customer},
                         {"Authorized", true},
                         {"Completed", false}});
        int line = 0;
        for (const char* name : {"Design", "Designs"})
          AppendRow(t, {{"TaskID", ++task},
                        {"JobID", id},
                        {"LineNo", ++line},
                        {"TaskName", name},
                        {"TaskTypeID", 1}});
      }
    }
    RegisterTimeSheetWindows();
  }
  void TearDown() override {
    if (!IsSkipped())
      for (const char* name : {kTimeSheetsWindow, kTimeSheetsFilterWindow})
        UnregisterWindowClass(name);
    OnX::TearDown();
  }
  FixedClock clock_{46091.4};
};

TEST_F(XTimeSheetTyping, EveryNameTypedIsTheRowStored) {
  const struct {
    const char *employee, *customer, *job, *task;
    int employee_id, customer_id, job_id, task_id;
  } cases[] = {{"jane", "northwind bar", "website", "designs", 2, 11, 112, 8},
               {"jan", "northwind bakery", "web", "design", 1, 10, 101, 1}};
  auto* list = dynamic_cast<TfrmTimeSheets*>(FindOrCreateWindow(kTimeSheetsWindow));
  list->Show();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.customer);
    list->mnuNewClick(list);
    auto* e = dynamic_cast<TfrmTimeSheet*>(Application->FindForm("frmTimeSheet"));
    ASSERT_NE(e, nullptr);
    ASSERT_TRUE(xtest::FocusWindow(e));
    const std::pair<TWinControl*, const char*> boxes[] = {{e->cboEmployee, c.employee},
                                                          {e->cboCustomer, c.customer},
                                                          {e->cboJob, c.job},
                                                          {e->cboTask, c.task}};
    for (const auto& [box, name] : boxes) {
      e->FocusControl(box);
      xtest::Run(50);
      xtest::Type(name, "Tab");
    }
    EXPECT_QUIET(MessageTexts());
    TDataSet* row = e->tblTimeSht;
    EXPECT_EQ(row->FieldByName("EmployeeID")->AsInteger(), c.employee_id);
    EXPECT_EQ(row->FieldByName("CustomerID")->AsInteger(), c.customer_id);
    EXPECT_EQ(row->FieldByName("JobID")->AsInteger(), c.job_id);
    EXPECT_EQ(row->FieldByName("TaskID")->AsInteger(), c.task_id);
    row->FieldByName("Hours")->SetAsFloat(1.5);
    e->btnOKClick(e);
    EXPECT_EQ(MessageTexts(), std::vector<std::string>{});
    // The entry made last is the one saved.
    TMOVARITable* stored = Table("TimeSht");
    stored->Open();
    stored->Last();
    for (const auto& [field, value] :
         {std::pair{"EmployeeID", c.employee_id}, std::pair{"CustomerID", c.customer_id},
          std::pair{"JobID", c.job_id}, std::pair{"TaskID", c.task_id}})
      EXPECT_EQ(stored->FieldByName(field)->AsInteger(), value) << field;
    EXPECT_EQ(stored->RecordCount(), &c - cases + 1);
    stored->Close();
    dialogs_.ClearLog();
    delete Application->FindForm("frmTimeSheet");
    xtest::Run(20);
  }
}

// A new time sheet typed straight through, as a bookkeeper types it: each
// name with capitals and spaces, each ended by Tab with the next name typed
// a moment later. Every box holds what was typed into it, and the keys after
// a Tab reach the box the Tab moved to.
class XTimeSheetTypedThrough : public XTimeSheetTyping {
 protected:
  void SetUp() override {
    XTimeSheetTyping::SetUp();
    if (IsSkipped()) return;
    TMOVARITable* t = Table("Employee");
    t->Open();
    AppendRow(t, {{"EmployeeID", 3}, {"EmployeeName", "Mara Lind"}});
    AppendRow(t, {{"EmployeeID", 4}, {"EmployeeName", "Mara Lindqvist"}});
    t = Table("Customer");
    t->Open();
    AppendRow(t, {{"CustomerID", 12}, {"CustomerNo", "1003"}, {"CustomerName", "Blue Heron"}});
    AppendRow(t, {{"CustomerID", 13}, {"CustomerNo", "1004"}, {"CustomerName", "Blue Heron Cafe"}});
    for (TMOVARITable* lookup : {dmLookUps->tblEmployee, dmLookUps->tblCustomer})
      if (lookup->Active()) lookup->Refresh();
  }
};

TEST_F(XTimeSheetTypedThrough, EachBoxHoldsWhatWasTypedIntoIt) {
  const struct {
    const char *employee, *customer, *hours;
    int employee_id, customer_id;
    double hours_value;
    int pause_ms;  // between a Tab and the next name
  } cases[] = {{"Mara Lind", "Blue Heron Cafe", "2", 3, 13, 2.0, 100},
               {"Mara Lindqvist", "Blue Heron", "3", 4, 12, 3.0, 100},
               {"Mara Lind", "Blue Heron Cafe", "4", 3, 13, 4.0, 0}};
  auto* list = dynamic_cast<TfrmTimeSheets*>(FindOrCreateWindow(kTimeSheetsWindow));
  list->Show();
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.customer) + ", " + std::to_string(c.pause_ms) + " ms");
    list->mnuNewClick(list);
    auto* e = dynamic_cast<TfrmTimeSheet*>(Application->FindForm("frmTimeSheet"));
    ASSERT_NE(e, nullptr);
    ASSERT_TRUE(xtest::FocusWindow(e));
    xtest::Run(50);
    ASSERT_EQ(e->ActiveControl(), e->cboEmployee);
    // The boxes in their Tab order from the employee: the work date (passed
    // over), the customer, then the hours, as the keys reach them.
    std::string script = "xdotool key --delay 11";
    auto add = [&script](const std::string& text) {
      for (const char ch : text)
        script += ch == ' ' ? std::string(" space") : std::string(" ") + ch;
      script += " Tab";
    };
    // The pause is the shell's, between two runs of xdotool.
    const std::string next = c.pause_ms > 0 ? "; sleep " + std::to_string(c.pause_ms / 1000.0) +
                                                  "; xdotool key --delay 11"
                                            : "";
    add(c.employee);
    script += " Tab";  // past the work date, kept as proposed
    script += next;
    add(c.customer);
    script += next;
    add(c.hours);
    xtest::RunXdoScript(script);
    EXPECT_QUIET(MessageTexts());
    TDataSet* row = e->tblTimeSht;
    EXPECT_EQ(row->FieldByName("EmployeeID")->AsInteger(), c.employee_id);
    EXPECT_EQ(row->FieldByName("CustomerID")->AsInteger(), c.customer_id);
    EXPECT_EQ(row->FieldByName("Hours")->AsFloat(), c.hours_value);
    dialogs_.ClearLog();
    e->btnCancelClick(e);
    xtest::Run(20);
    delete Application->FindForm("frmTimeSheet");
    xtest::Run(20);
  }
}

}  // namespace
}  // namespace kt7
