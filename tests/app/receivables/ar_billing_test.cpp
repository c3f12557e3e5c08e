// The billing run over the fixture company: one invoice per customer with a
// line per task, the taxes from the buckets, the time stamped, the zero
// invoice removed, the fourth tax letter, a failure rolled back, and two
// processes billing at once.
#include "app/receivables/ar_billing.h"

#include "../shell/shell_window_support.h"
#include "app/receivables/ar_billing_window.h"
#include "app/receivables/ar_invoice_editor.h"
#include "app/receivables/ar_invoice_list_window.h"
#include "app/receivables/ar_invoice_numbers.h"
#include "app/receivables/receivables_filters.h"
#include "app/receivables/time_sheets.h"
#include "app/shell/window_registry.h"
#include "ar_invoice_fixture.h"
#include "platform/core/clock.h"
#include "platform/core/exceptions.h"

namespace kt7::artest {
namespace {

class ARBillingTest : public ARInvoiceTest {
 protected:
  TARBillingSelection Selection(int customer = 0, int job = 0) {
    TARBillingSelection s;
    s.CutOffDate = March(15);
    s.InvoiceDate = March(15);
    s.GLYear = 2024;
    s.GLPeriod = 3;
    s.CustomerID = customer;
    s.JobID = job;
    return s;
  }
  // The billing selection shown next is answered AutoCreate and OK, and its
  // question Yes; the flag tells whether it came.
  std::shared_ptr<bool> AnswerAutoCreate() {
    auto seen = std::make_shared<bool>(false);
    shelltest::WhenModal(
        kARInvoiceNewWindow,
        [](TForm* f) {
          auto* choice = static_cast<TfrmARInvoiceNew*>(f);
          choice->optAutoCreate->SetChecked(true);
          choice->btnOKClick(choice);
        },
        seen);
    dialogs_.AnswerMessage(mrYes);  // create the invoices?
    return seen;
  }
  // Runs the whole billing; the number of invoices made.
  int Bill(const TARBillingSelection& s, std::vector<std::string>* refusals = nullptr) {
    TARBillingRun run;
    run.Lock({});
    if (run.Select(s) == 0) {
      run.EndStep();
      return 0;
    }
    run.Bill();
    if (refusals != nullptr) *refusals = run.Refusals();
    return run.Created();
  }
};

TEST_F(ARBillingTest, BillsTheFixturesTimeIntoOneInvoiceWithTaxesAndStampsIt) {
  std::vector<int> progress;
  {
    TARBillingRun run;
    run.Lock({});
    EXPECT_EQ(run.Select(Selection()), 2);
    run.Bill([&](int done) { progress.push_back(done); });
    EXPECT_EQ(run.Created(), 1);
    EXPECT_EQ(run.InvoiceNumbers(), std::vector<std::string>{"10001"});
  }
  EXPECT_EQ(progress, (std::vector<int>{1, 2}));
  auto invoices = Rows("ARInv");
  ASSERT_EQ(invoices.size(), 1u);
  auto& inv = invoices[0];
  EXPECT_EQ(inv["ARInvoiceID"], "0");
  EXPECT_EQ(inv["InvoiceNo"], "10001");
  EXPECT_EQ(inv["CustomerID"], "10000");
  EXPECT_EQ(inv["TaxableAmtCode1"], "G");
  EXPECT_EQ(inv["TaxableAmount1"], "640");
  EXPECT_EQ(inv["TaxableAmtCode2"], "P");
  EXPECT_EQ(inv["TaxableAmount2"], "640");
  EXPECT_EQ(inv["TaxableAmtCode3"], "");
  EXPECT_EQ(inv["Tax1Code"], "G");
  EXPECT_EQ(inv["Tax2Rate"], "7");
  EXPECT_EQ(inv["InvoiceAmount"], "716.8");
  EXPECT_EQ(inv["Owing"], "716.8");
  EXPECT_EQ(inv["DiscPC"], "2");
  EXPECT_EQ(inv["NetDays"], "30");
  EXPECT_EQ(inv["TimeInvoice"], "True");
  EXPECT_EQ(inv["Printed"], "False");
  EXPECT_EQ(inv["Posted"], "False");
  EXPECT_EQ(inv["GLPeriod"], "3");
  EXPECT_EQ(inv["WarehouseID"], "");
  auto lines = Rows("ARInvDet");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0]["Seq"], "1");
  EXPECT_EQ(lines[0]["Quantity"], "4");
  EXPECT_EQ(lines[0]["UnitPrice"], "100");
  EXPECT_EQ(lines[0]["TaskID"], "1");
  EXPECT_EQ(lines[0]["TaxCodes"], "GP");
  EXPECT_EQ(lines[1]["Quantity"], "3");
  EXPECT_EQ(lines[1]["UnitPrice"], "80");
  EXPECT_EQ(lines[1]["ItemID"], "");
  EXPECT_EQ(Stamps(), (std::vector<std::string>{"10001", "10001", "10001", ""}));
  // Nothing is left to bill up to the cut-off.
  EXPECT_EQ(Bill(Selection()), 0);
}

// Billing run from the invoice list's New (as Time Sheets > Create Invoices
// runs it): the list it comes back to shows the invoice just made.
TEST_F(ARBillingTest, TheListThatRanTheBillingShowsTheInvoiceAtOnce) {
  FixedClock clock(March(31) + 0.5);
  RegisterARInvoiceListWindows();
  RegisterARInvoiceWindows();
  auto* list = dynamic_cast<TfrmARInvoices*>(FindOrCreateWindow(kARInvoicesWindow));
  ASSERT_NE(list, nullptr);
  list->Show();
  if (!list->mnuOutstanding->Checked()) list->mnuOutstanding->Click();
  const int before = list->tblARInv->RecordCount();
  auto seen = AnswerAutoCreate();
  list->mnuNewClick(list);
  EXPECT_TRUE(*seen);
  const std::vector<std::string> messages = MessageTexts();
  ASSERT_FALSE(messages.empty());
  EXPECT_EQ(messages.back(), "1 invoice(s) were created.");
  EXPECT_EQ(list->tblARInv->RecordCount(), before + 1);
  EXPECT_TRUE(list->tblARInv->Locate("InvoiceNo", Variant("10001"), {}));
  list->Close();
  for (const char* name : {kARInvoicesWindow, kARInvoiceNewWindow}) UnregisterWindowClass(name);
}

// Time Sheets > Create Invoices > OK, as the user runs it: the invoice list
// it opens, and the one it brings forward when already open (in its
// Outstanding view, hidden or shown), shows the invoice just made.
// With the main window: its command opens the invoice list, as a user's does.
class ARBillingFromTimeTest : public ARBillingTest {
 protected:
  bool WithMainWindow() const override { return true; }
};

TEST_F(ARBillingFromTimeTest, CreateInvoicesFromTheTimeSheetsShowsTheNewInvoiceInTheList) {
  FixedClock clock(March(31) + 0.5);
  RegisterARInvoiceListWindows();
  RegisterARInvoiceWindows();
  RegisterTimeSheetWindows();
  enum class Before { kNotOpen, kHidden, kShown };
  for (Before before : {Before::kNotOpen, Before::kHidden, Before::kShown}) {
    SCOPED_TRACE(static_cast<int>(before));
    // Each round bills the fixture's time again.
    for (TMOVARITable* t : {Table("ARInvDet"), Table("ARInv")}) {
      t->Open();
      while (!t->IsEmpty()) t->Delete();
      t->Close();
    }
    TMOVARITable* time = Table("TimeSht");
    time->Open();
    for (time->First(); !time->Eof(); time->Next()) {
      time->Edit();
      time->FieldByName("InvoiceNo")->SetValue(Variant::Null());
      time->Post();
    }
    time->Close();
    if (before != Before::kNotOpen) {
      auto* list = dynamic_cast<TfrmARInvoices*>(FindOrCreateWindow(kARInvoicesWindow));
      ASSERT_NE(list, nullptr);
      list->Show();
      if (!list->mnuOutstanding->Checked()) list->mnuOutstanding->Click();
      EXPECT_EQ(list->tblARInv->RecordCount(), 0);
      if (before == Before::kHidden) list->Close();
    }
    auto* sheets = dynamic_cast<TfrmTimeSheets*>(FindOrCreateWindow(kTimeSheetsWindow));
    ASSERT_NE(sheets, nullptr);
    sheets->Show();
    dialogs_.ClearLog();
    auto seen = AnswerAutoCreate();
    sheets->mnuCreateInvoicesClick(sheets);
    EXPECT_TRUE(*seen);
    const std::vector<std::string> messages = MessageTexts();
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.back(), "1 invoice(s) were created.");
    auto* list = dynamic_cast<TfrmARInvoices*>(Application->FindForm(kARInvoicesWindow));
    ASSERT_NE(list, nullptr);
    EXPECT_TRUE(list->Visible());
    EXPECT_EQ(list->tblARInv->RecordCount(), 1);
    EXPECT_EQ(list->tblARInv->FieldByName("CustomerID")->AsInteger(), kAcme);
    list->mnuOutstanding->SetChecked(false);
    list->ApplyFilter();
    list->Release();
    sheets->Release();
    Application->ProcessMessages();
  }
  for (const char* name : {kARInvoicesWindow, kARInvoiceNewWindow, kTimeSheetsWindow})
    UnregisterWindowClass(name);
}

TEST_F(ARBillingTest, AnInvoiceTotallingZeroIsRemovedAndItsNumberNotReused) {
  SetField("TaskType", "TaskTypeID", 1, "Rate", Money(0));
  SetField("Task", "TaskID", 2, "RateOverride", Money(0));
  EXPECT_EQ(Bill(Selection()), 0);
  EXPECT_TRUE(Rows("ARInv").empty());
  EXPECT_TRUE(Rows("ARInvDet").empty());
  EXPECT_EQ(Stamps(), (std::vector<std::string>{"", "", "", ""}));
  SetField("TaskType", "TaskTypeID", 1, "Rate", Money(100));
  EXPECT_EQ(Bill(Selection()), 1);
  EXPECT_EQ(Rows("ARInv")[0]["InvoiceNo"], "10002");
}

TEST_F(ARBillingTest, CustomersJobsExemptionsAndTheSelectionLine) {
  EXPECT_EQ(BillingSelectionLine(1, 2), "and (T.CustomerID=:CustomerID) and (T.JobID=:JobID)");
  EXPECT_EQ(BillingSelectionLine(1, 0), "and (T.CustomerID=:CustomerID)");
  EXPECT_EQ(BillingSelectionLine(0, 2), "and (T.JobID=:JobID)");
  EXPECT_EQ(BillingSelectionLine(0, 0), "");
  AddCustomer(10001, "1002", "Bolt", kHome, {{"Tax1ExemptionNo", "EX-1"}});
  AddRows("Job", {{{"JobID", 2}, {"JobName", "Audit"}, {"CustomerID", 10001}}});
  AddRows("Task", {{{"TaskID", 3}, {"JobID", 2}, {"LineNo", 1}, {"TaskTypeID", 1}}});
  AddTime(5, 10001, 2, 3, 7, 1.0);
  // Bolt alone: exempt from tax 1, so only PST is charged.
  EXPECT_EQ(Bill(Selection(10001)), 1);
  auto inv = Rows("ARInv")[0];
  EXPECT_EQ(inv["CustomerID"], "10001");
  EXPECT_EQ(inv["Tax1ID"], "");
  EXPECT_EQ(inv["Tax1Code"], "");
  EXPECT_EQ(inv["Tax2Code"], "P");
  EXPECT_EQ(inv["InvoiceAmount"], "107");
  EXPECT_EQ(Stamps(), (std::vector<std::string>{"", "", "", "", "10001"}));
  // Job 1 alone then bills Acme.
  EXPECT_EQ(Bill(Selection(0, 1)), 1);
  EXPECT_EQ(Stamps(), (std::vector<std::string>{"10002", "10002", "10002", "", "10001"}));
}

TEST_F(ARBillingTest, AFourthTaxLetterLeavesOutTheCustomerOnlyWhenItIsOneOfItsTaxes) {
  AddRows("TaskType",
          {{{"TaskTypeID", 2}, {"TypeName", "Odd"}, {"Rate", Money(10)}, {"TaxCodes", "XYZ"}}});
  AddRows("Task", {{{"TaskID", 5}, {"JobID", 1}, {"LineNo", 0}, {"TaskTypeID", 2}}});
  AddTime(6, kAcme, 1, 5, 8, 1.0);
  // Task 5 comes first (line 0): X, Y, Z take the buckets, then G is refused.
  AddCustomer(10001, "1002", "Bolt", kHome);
  AddRows("Job", {{{"JobID", 2}, {"JobName", "Audit"}, {"CustomerID", 10001}}});
  AddRows("Task", {{{"TaskID", 3}, {"JobID", 2}, {"LineNo", 1}, {"TaskTypeID", 1}}});
  AddTime(5, 10001, 2, 3, 7, 1.0);
  std::vector<std::string> refusals;
  EXPECT_EQ(Bill(Selection(), &refusals), 1);
  EXPECT_EQ(refusals,
            std::vector<std::string>{"Unable to invoice '1001: Acme'...\rToo many taxes"});
  auto invoices = Rows("ARInv");
  ASSERT_EQ(invoices.size(), 1u);
  EXPECT_EQ(invoices[0]["CustomerID"], "10001");
  EXPECT_EQ(invoices[0]["InvoiceNo"], "10001");  // the refused customer's number went back
  EXPECT_EQ(Stamps(), (std::vector<std::string>{"", "", "", "", "10001", ""}));

  // A fourth letter that no tax of the invoice uses is dropped.
  SetField("Customer", "CustomerID", kAcme, "Tax1ID", Variant());
  SetField("TaskType", "TaskTypeID", 2, "TaxCodes", "XYP");
  EXPECT_EQ(Bill(Selection(kAcme)), 1);
  auto acme = Rows("ARInv")[1];
  EXPECT_EQ(acme["CustomerID"], "10000");
  // Buckets X, Y, P from task 5; the G of tasks 1 and 2 dropped, their P
  // added: 650.00 and 7% PST.
  EXPECT_EQ(acme["TaxableAmtCode3"], "P");
  EXPECT_EQ(acme["TaxableAmount3"], "650");
  EXPECT_EQ(acme["InvoiceAmount"], "695.5");
}

TEST_F(ARBillingTest, AFailureRollsBackThatCustomersInvoiceAndARerunBillsItOnce) {
  AddCustomer(10001, "1002", "Bolt", kHome);
  AddRows("Job", {{{"JobID", 2}, {"JobName", "Audit"}, {"CustomerID", 10001}}});
  AddRows("Task", {{{"TaskID", 3}, {"JobID", 2}, {"LineNo", 1}, {"TaskTypeID", 1}}});
  AddTime(5, 10001, 2, 3, 7, 1.0);
  {
    TARBillingRun run;
    run.OnLine = [](const std::string& invoice_no, int line) {
      if (invoice_no == "10001" && line == 2) throw EDatabaseError("disk full");
    };
    run.Lock({});
    ASSERT_EQ(run.Select(Selection()), 3);
    EXPECT_THROW(run.Bill(), EDatabaseError);
    EXPECT_EQ(run.Created(), 0);  // Acme first (customer name order); the run ends there
  }
  EXPECT_TRUE(Rows("ARInv").empty());
  EXPECT_TRUE(Rows("ARInvDet").empty());
  EXPECT_EQ(Stamps(), (std::vector<std::string>{"", "", "", "", ""}));
  EXPECT_EQ(Bill(Selection()), 2);
  auto invoices = Rows("ARInv");
  ASSERT_EQ(invoices.size(), 2u);
  EXPECT_EQ(invoices[0]["InvoiceNo"], "10001");  // the rolled-back number is taken again
  EXPECT_EQ(invoices[0]["InvoiceAmount"], "716.8");
  EXPECT_EQ(Stamps(), (std::vector<std::string>{"10001", "10001", "10001", "", "10002"}));
}

TEST_F(ARBillingTest, ASecondRunWaitsForTheLocksAndBillsNothingTwice) {
  TARBillingRun first;
  first.Lock({});
  int asked = 0;
  {
    TARBillingRun second;
    EXPECT_THROW(second.Lock([&](const std::string& m) {
      EXPECT_EQ(m, "Unable to open AR Invoice Control table exclusively.");
      return ++asked < 2;
    }),
                 EDatabaseError);
  }
  EXPECT_EQ(asked, 2);
  // Another user's lock on the time sheets: Cancel releases ARInvCtl.
  first.EndStep();
  TMOVARITable* other = Table("TimeSht");
  other->Open();
  other->LockTable();
  std::vector<std::string> messages;
  {
    TARBillingRun run;
    EXPECT_THROW(run.Lock([&](const std::string& m) {
      messages.push_back(m);
      return false;
    }),
                 EDatabaseError);
  }
  EXPECT_EQ(messages, std::vector<std::string>{
                          "Unable to lock Time Sheets table... this table is being updated by "
                          "another job."});
  EXPECT_NO_THROW(TakeInvoiceNumbers());  // ARInvCtl was let go
  other->UnlockTable();
}

TEST_F(ARBillingTest, TwoProcessesBillEachEntryOnce) {
  for (int c = 0; c < 6; ++c) {
    const int id = 10001 + c;
    AddCustomer(id, std::to_string(2001 + c), "Cust" + std::to_string(c), kHome);
    AddRows("Job", {{{"JobID", 10 + c}, {"JobName", "J"}, {"CustomerID", id}}});
    AddRows("Task", {{{"TaskID", 10 + c}, {"JobID", 10 + c}, {"LineNo", 1}, {"TaskTypeID", 1}}});
    for (int e = 0; e < 3; ++e) AddTime(10 + c * 3 + e, id, 10 + c, 10 + c, 1 + e, 1.0);
  }
  auto bill = [this] {
    TARBillingRun run;
    run.Lock([](const std::string&) {
      usleep(2000);
      return true;
    });
    if (run.Select(Selection()) > 0) run.Bill();
    return run.Created();
  };
  EXPECT_EQ(InTwoProcesses([&] { bill(); }), 0);
  // Seven customers, one invoice each; every entry up to the cut-off once.
  auto invoices = Rows("ARInv");
  EXPECT_EQ(invoices.size(), 7u);
  std::map<std::string, int> stamped;
  for (const std::string& s : Stamps()) ++stamped[s];
  EXPECT_EQ(stamped[""], 1);
  for (auto& inv : invoices) EXPECT_GE(stamped[inv["InvoiceNo"]], 3);
}

}  // namespace
}  // namespace kt7::artest
