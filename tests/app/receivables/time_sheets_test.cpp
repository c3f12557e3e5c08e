// The time sheet list driven as a user would: the main command's
// outstanding view, the filter dialog with a quoted invoice number and its
// job narrowing, the sorts, and the delete question and billed refusal.
#include "app/receivables/time_sheets.h"

#include <QTimer>

#include "app/receivables/employees.h"
#include "app/receivables/time_sheet_editor.h"
#include "app/receivables/time_sheet_report.h"
#include "stand_in_list.h"

#include "../../platform/ui/ui_driver.h"
#include "../shell/setup_support.h"
#include "app/shell/link_opener.h"
#include "app/shell/lookups.h"
#include "app/shell/main_commands.h"
#include "app/shell/setup_editor.h"
#include "app/shell/window_registry.h"
#include "platform/core/datetime.h"
#include "platform/core/exceptions.h"
#include "platform/core/format.h"
#include "platform/report/page_model.h"
#include "platform/report/printers.h"
#include "platform/ui/application.h"

namespace kt7 {
namespace {

// Fixture with two customers, two employees, two jobs and four time entries. Entries 1 and 3 are
// unbilled, 2 and 4 carry the invoice number O'Neil, whose apostrophe puts the quoting to work. By
// work date, newest first, the order is 3, 2, 1, 4, and the expected lists in the tests depend on
// it.
class TimeSheetsTest : public shelltest::SetupListTest {
 protected:
  bool WithMainWindow() const override { return true; }
  void SetUp() override {
    SetupListTest::SetUp();
    auto* customers = Table("Customer");
    customers->Open();
    AppendRow(customers, {{"CustomerID", 10000}, {"CustomerNo", "1001"}, {"CustomerName", "Acme"}});
    AppendRow(customers, {{"CustomerID", 10001}, {"CustomerNo", "1002"}, {"CustomerName", "Bolt"}});
    auto* employees = Table("Employee");
    employees->Open();
    AppendRow(employees, {{"EmployeeID", 7}, {"EmployeeName", "Jane"}});
    AppendRow(employees, {{"EmployeeID", 8}, {"EmployeeName", "Kurt"}});
    auto* tasks = Table("Task");
    tasks->Open();
    AppendRow(tasks, {{"TaskID", 1}, {"JobID", 1}, {"LineNo", 1}, {"TaskName", "Design"}});
    auto* jobs = Table("Job");
    jobs->Open();
    AppendRow(jobs, {{"JobID", 1}, {"JobName", "Website"}, {"CustomerID", 10000}});
    AppendRow(jobs, {{"JobID", 2}, {"JobName", "Bolt job"}, {"CustomerID", 10001}});
    time_ = Table("TimeSht");
    time_->Open();
    AddEntry(1, 7, 10000, 1, 2024, 3, 4, 2.5, nullptr);
    AddEntry(2, 7, 10000, 1, 2024, 3, 5, 1.5, "O'Neil");
    AddEntry(3, 8, 10001, 2, 2024, 3, 6, 3.0, nullptr);
    AddEntry(4, 8, 10001, 2, 2024, 3, 1, 1.0, "O'Neil");
    RegisterTimeSheetWindows();
  }
  void TearDown() override {
    // Window classes are registered for the whole process, so they are taken out here, or later
    // tests would find them still present.
    for (const char* name : {kTimeSheetsWindow, kTimeSheetsFilterWindow, "frmTimeReports"})
      UnregisterWindowClass(name);
    SetupListTest::TearDown();
  }
  // A null invoice pointer is stored as a database null, not as an empty string, because the
  // outstanding view selects on InvoiceNo = null. Every entry gets task 1, including those on job
  // 2.
  void AddEntry(int id, int employee, int customer, int job, int y, int m, int d, double hours,
                const char* invoice) {
    AppendRow(time_, {{"TimeSheetID", id},
                      {"EmployeeID", employee},
                      {"CustomerID", customer},
                      {"JobID", job},
                      {"TaskID", 1},
                      {"WorkDate", EncodeDate(y, m, d)},
                      {"Hours", hours},
                      {"InvoiceNo", invoice ? Variant(invoice) : Variant::Null()}});
  }
  // Walks the list's own table, so the ids come back with its current filter and sort applied. The
  // cursor is left at the end; a test must locate its row again before it acts on one.
  std::vector<int> Shown(TfrmTimeSheets* list) {
    std::vector<int> ids;
    TDataSet* t = list->tblTimeSht;
    for (t->First(); !t->Eof(); t->Next())
      ids.push_back(t->FieldByName("TimeSheetID")->AsInteger());
    return ids;
  }
  // Returns the list window already open, if there is one. A new list starts in the outstanding
  // view, so tests that need billed entries click mnuOutstanding first.
  TfrmTimeSheets* OpenList() {
    auto* list = dynamic_cast<TfrmTimeSheets*>(FindOrCreateWindow(kTimeSheetsWindow));
    list->Show();
    return list;
  }

  // A handle on the time table apart from the list's own tblTimeSht. Tests use it to change rows
  // behind the list's back and to check what was really stored.
  TMOVARITable* time_ = nullptr;
};

TEST_F(TimeSheetsTest, MainCommandShowsOutstandingNewestFirstAndOutstandingToggles) {
  const TWindowCommand* command = FindWindowCommand("mnuTimeSheets");
  ASSERT_NE(command, nullptr);
  auto* list = dynamic_cast<TfrmTimeSheets*>(FindOrCreateForm(*command));
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->Caption(), "Time Sheets (Outstanding)");
  EXPECT_EQ(list->tblTimeSht->Filter(), "InvoiceNo = null");
  EXPECT_EQ(Shown(list), (std::vector<int>{3, 1}));
  list->tblTimeSht->First();
  // The entries hold only ids, so these names show that the list looks them up in the employee and
  // job tables.
  EXPECT_EQ(list->tblTimeSht->FieldByName("EmployeeName")->AsString(), "Kurt");
  EXPECT_EQ(list->tblTimeSht->FieldByName("JobName")->AsString(), "Bolt job");

  list->mnuOutstandingClick(list);  // every entry, billed ones too
  EXPECT_EQ(list->Caption(), "Time Sheets");
  EXPECT_EQ(Shown(list), (std::vector<int>{3, 2, 1, 4}));
  list->mnuSortInvoiceNoClick(list);  // each invoice's entries by date
  EXPECT_EQ(list->tblTimeSht->IndexName(), "InvoiceNoWorkDate");
  EXPECT_FALSE(list->mnuSortWorkDateDescending->Checked());
  const std::vector<int> by_invoice = Shown(list);
  ASSERT_EQ(by_invoice.size(), 4u);
  // Only the last two places are checked. They hold the entries of the one invoice, 1 March before
  // 5 March; the two without a number come ahead of them.
  EXPECT_EQ(std::vector<int>(by_invoice.end() - 2, by_invoice.end()), (std::vector<int>{4, 2}));
  list->mnuSortWorkDateAscendingClick(list);
  EXPECT_EQ(Shown(list), (std::vector<int>{4, 1, 2, 3}));
}

TEST_F(TimeSheetsTest, FilterDialogQuotesTheInvoiceAndCancelRestores) {
  auto* list = OpenList();
  auto* dialog = FoundOrMade<TfrmTimeSheetsFilter>(kTimeSheetsFilterWindow);
  // Showing the dialog also records its current values, which are what Cancel goes back to.
  dialog->FormShow(dialog);
  dialog->editInvoiceNo->SetText("O'Neil");
  dialog->btnOKClick(dialog);
  // The dialog's criteria and the outstanding condition are joined with AND, and the apostrophe is
  // doubled inside the quoted number.
  EXPECT_EQ(list->tblTimeSht->Filter(), "(InvoiceNo = 'O''Neil') AND (InvoiceNo = null)");
  EXPECT_TRUE(Shown(list).empty());  // billed and outstanding cannot both hold
  EXPECT_EQ(list->Caption(), "Time Sheets (Outstanding, Filtered)");
  // Switching Outstanding off removes only its own condition; the dialog's filter stays in force.
  list->mnuOutstandingClick(list);
  EXPECT_EQ(list->tblTimeSht->Filter(), "(InvoiceNo = 'O''Neil')");
  EXPECT_EQ(Shown(list), (std::vector<int>{2, 4}));
  EXPECT_EQ(list->Caption(), "Time Sheets (Filtered)");

  // The second showing records O'Neil and no customer. The edits that follow are thrown away by
  // Cancel, so both boxes return to that state.
  dialog->FormShow(dialog);
  dialog->editInvoiceNo->SetText("");
  dialog->SetCustomerID(10000);
  dialog->btnCancelClick(dialog);
  EXPECT_EQ(dialog->editInvoiceNo->Text(), "O'Neil");
  EXPECT_EQ(dialog->GetCustomerID(), 0);

  // Cancel has just brought O'Neil back, so without Reset the OK would apply that filter again.
  dialog->btnResetClick(dialog);
  dialog->btnOKClick(dialog);  // nothing chosen, Outstanding off: every entry
  EXPECT_FALSE(list->mnuFilter->Checked());
  EXPECT_FALSE(list->tblTimeSht->Filtered());
  EXPECT_EQ(Shown(list).size(), 4u);
}

TEST_F(TimeSheetsTest, ChoosingACustomerEmptiesTheJobAndNarrowsTheJobListUntilClosed) {
  OpenList();
  auto* dialog = FoundOrMade<TfrmTimeSheetsFilter>(kTimeSheetsFilterWindow);
  // Job 2 belongs to customer 10001. Choosing customer 10000 would leave a pair that matches no
  // entry, so the click handler must empty the job.
  dialog->SetJobID(2);
  dialog->SetCustomerID(10000);
  dialog->cboCustomerClick(dialog->cboCustomer);
  EXPECT_EQ(dialog->GetJobID(), 0);
  dialog->cboJobDropDown(dialog->cboJob);
  // The lookup table lives outside the dialog. A filter left on it would outlast the window, which
  // is why closing has to lift it.
  EXPECT_TRUE(dmLookUps->tblJob->Filtered());
  EXPECT_EQ(dmLookUps->tblJob->Filter(), "CustomerID = 10000");
  TCloseAction action = TCloseAction::caHide;
  dialog->FormClose(dialog, action);
  EXPECT_FALSE(dmLookUps->tblJob->Filtered());
}

TEST_F(TimeSheetsTest, DeleteAsksFirstAndRefusesABilledEntry) {
  auto* list = OpenList();
  list->mnuOutstandingClick(list);
  const std::string date = DateToStr(EncodeDate(2024, 3, 5));
  // Entry 2 is billed and can be located only because the outstanding view was switched off above.
  ASSERT_TRUE(list->tblTimeSht->Locate("TimeSheetID", 2, {}));
  // The answer is queued before the click, since the question is asked and answered inside it.
  dialogs_.AnswerMessage(mrOk);
  try {
    list->mnuDeleteClick(list);
    ADD_FAILURE() << "deleted a billed entry";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(),
              "Unable to delete time sheet '" + date + " Jane'...\rIt has already been billed");
  }
  // The question comes even for a billed entry; the refusal follows only after it has been
  // confirmed.
  EXPECT_EQ(MessageTexts().back(), "Delete time sheet '" + date + " Jane'?");

  ASSERT_TRUE(list->tblTimeSht->Locate("TimeSheetID", 1, {}));
  dialogs_.AnswerMessage(mrCancel);
  // Declining may end in a silent abort or a plain return, and both are accepted. What counts is
  // that all four entries are still there.
  try {
    list->mnuDeleteClick(list);
  } catch (const EAbort&) {
  }
  EXPECT_EQ(Shown(list).size(), 4u);
  // Shown has moved the cursor, so the row is located again before the delete.
  ASSERT_TRUE(list->tblTimeSht->Locate("TimeSheetID", 1, {}));
  dialogs_.AnswerMessage(mrOk);
  list->mnuDeleteClick(list);
  // The row was deleted through the list's table, so this handle is refreshed before it is asked
  // whether the entry is gone.
  time_->Refresh();
  EXPECT_FALSE(time_->Locate("TimeSheetID", 1, {}));
  EXPECT_EQ(time_->RecordCount(), 3);
}

TEST_F(TimeSheetsTest, ReportIsLandscapeWithNotesOnlyWhenPresentAndTheTotal) {
  ASSERT_TRUE(time_->Locate("TimeSheetID", 1, {}));
  time_->Edit();
  time_->FieldByName("Notes")->SetAsString("called the client");
  time_->Post();
  auto* list = OpenList();
  list->mnuOutstandingClick(list);
  list->mnuOutstandingClick(list);  // back to outstanding: entries 1 and 3

  TrptTimeSheets report(nullptr);
  // The report takes over the list's sort, filter and filtered state, so it prints the rows on
  // screen in the same order. The last argument decides whether the title says Outstanding.
  report.OpenAs(list->tblTimeSht->IndexName(), list->tblTimeSht->Filter(),
                list->tblTimeSht->Filtered(), list->mnuOutstanding->Checked());
  const TPageModel model = report.Prepare();
  ASSERT_EQ(model.PageCount(), 1);
  const TReportPage& page = model.Page(1);
  EXPECT_GT(page.width, page.height);
  // 5.50 is the sum of the two outstanding entries, 2.50 and 3.00.
  for (const char* text :
       {"Time Sheets (Outstanding)", "Date", "Hours", "Invoice no.", "Employee", "Customer", "Job",
        "Task", "Design", "called the client", "Total:", "5.50", "2.50", "3.00"})
    EXPECT_NE(page.FindText(text), nullptr) << text;
  // One notes line only: the entry without notes prints none.
  EXPECT_EQ(page.TextsContaining("called").size(), 1u);
  // The entry with notes takes a taller band than the one without.
  const PageText* kurt = page.FindText("Kurt");
  const PageText* jane = page.FindText("Jane");
  const PageText* total = page.FindText("Total:");
  // The pointers are checked before use because FindText gives null for a text that is not on the
  // page.
  ASSERT_TRUE(kurt && jane && total);
  // Kurt's entry is the newer one and prints first, with y growing down the page. The distance
  // from Jane to the total therefore spans the band with notes, and that from Kurt to Jane the
  // band without.
  EXPECT_GT(total->y - jane->y, jane->y - kurt->y);

  TrptTimeSheets all(nullptr);
  // With no filter all four entries print: 2.5 + 1.5 + 3.0 + 1.0 is 8.00, and the title loses its
  // suffix.
  all.OpenAs("WorkDateIDDESC", "", false, false);
  const TPageModel all_model = all.Prepare();
  EXPECT_NE(all_model.Page(1).FindText("Time Sheets"), nullptr);
  EXPECT_NE(all_model.Page(1).FindText("8.00"), nullptr);
}

TEST_F(TimeSheetsTest, CustomerDrillOpensTheEntrysCustomer) {
  auto* list = OpenList();
  ASSERT_TRUE(list->tblTimeSht->Locate("TimeSheetID", 3, {}));
  list->mnuCustomerClick(list);
  auto* editor = Application->FindForm("frmCustomer");
  ASSERT_NE(editor, nullptr);
  EXPECT_TRUE(editor->Visible());
  EXPECT_EQ(
      dynamic_cast<TSetupEditorForm*>(editor)->Table()->FieldByName("CustomerName")->AsString(),
      "Bolt");
  editor->Close();
}

TEST_F(TimeSheetsTest, EditOnAnEmptyListOpensANewEntry) {
  auto* list = OpenList();
  auto* dialog = FoundOrMade<TfrmTimeSheetsFilter>(kTimeSheetsFilterWindow);
  // No entry has this invoice number, so the list becomes empty.
  dialog->editInvoiceNo->SetText("none");
  dialog->btnOKClick(dialog);
  ASSERT_TRUE(Shown(list).empty());
  char key = '\r';  // Enter in the grid edits
  list->DBGrid1KeyPress(list->DBGrid1, key);
  // The handler receives the key by reference and sets it to 0, which marks it as used so that the
  // grid does not act on Enter as well.
  EXPECT_EQ(key, 0);
  auto* editor = OpenEditor<TfrmTimeSheet>();
  ASSERT_NE(editor, nullptr);
  EXPECT_EQ(editor->Caption(), "New Time Sheet");
  EXPECT_EQ(editor->tblTimeSht->State(), dsInsert);
  // A second opening is an editor of its own.
  list->mnuNewClick(list);
  // The first editor is still open under the plain name, so the second gets a numbered one.
  EXPECT_EQ(OpenEditor<TfrmTimeSheet>()->Name(), "frmTimeSheet_1");
  // A new entry with only its defaults goes without a question.
  editor->Close();
  EXPECT_TRUE(dialogs_.Messages().empty());
  // The first editor's pending insert was dropped on closing, so the table still has just the four
  // entries.
  EXPECT_EQ(time_->RecordCount(), 4);
}

TEST_F(TimeSheetsTest, RowChangesFollowTheCustomersPhoneMailAndTheProjectLeader) {
  auto* customers = Table("Customer");
  customers->Open();
  ASSERT_TRUE(customers->Locate("CustomerID", 10000, {}));
  customers->Edit();
  // Only customer 10000 gets a phone and mail address, and below only job 1 gets a project leader.
  // Entry 3, with the other customer and job, is the counterexample at the end.
  customers->FieldByName("Phone")->SetAsString("555-1234");
  customers->FieldByName("EMail")->SetAsString("office@acme.org");
  customers->Post();
  auto* jobs = Table("Job");
  jobs->Open();
  ASSERT_TRUE(jobs->Locate("JobID", 1, {}));
  jobs->Edit();
  jobs->FieldByName("ProjectLeaderID")->SetAsInteger(8);
  jobs->Post();
  auto* list = OpenList();
  std::vector<std::string> opened;
  // The opener is a hook shared by the whole process. It is saved and put back at the end, because
  // the replacement refers to the local list of opened links.
  TLinkOpener saved = LinkOpener();
  LinkOpener() = [&](const std::string& url) {
    opened.push_back(url);
    return true;
  };
  ASSERT_TRUE(list->tblTimeSht->Locate("TimeSheetID", 1, {}));
  EXPECT_TRUE(list->popPhone->Enabled());
  EXPECT_TRUE(list->popEMail->Enabled());
  EXPECT_TRUE(list->mnuProjectLeader->Enabled());
  EXPECT_TRUE(list->popProjectLeader->Enabled());
  list->popEMailClick(list);
  list->mnuProjectLeaderClick(list);
  auto* leader = OpenEditor<TfrmEmployee>();
  ASSERT_NE(leader, nullptr);
  // The project leader comes from the job and is Kurt, while the employee opened next comes from
  // the entry itself and is Jane. Distinct people show that the two commands do not share a
  // source.
  EXPECT_EQ(leader->tblEmployee->FieldByName("EmployeeName")->AsString(), "Kurt");
  leader->Close();
  list->mnuEmployeeClick(list);
  auto* employee = OpenEditor<TfrmEmployee>();
  ASSERT_NE(employee, nullptr);
  EXPECT_EQ(employee->tblEmployee->FieldByName("EmployeeName")->AsString(), "Jane");
  employee->Close();

  // Moving to another row must switch the commands off again, not just on.
  ASSERT_TRUE(list->tblTimeSht->Locate("TimeSheetID", 3, {}));
  EXPECT_FALSE(list->popPhone->Enabled());
  EXPECT_FALSE(list->popEMail->Enabled());
  EXPECT_FALSE(list->mnuProjectLeader->Enabled());
  LinkOpener() = saved;
  EXPECT_EQ(opened, (std::vector<std::string>{"mailto:office@acme.org"}));
}

// The job editor and the billing window as the list reaches them: by
// component name, through a table named tblJob and a modal result.
class StandInJobEditor : public TForm {
 public:
  // The form owns the table, so both go together. Session, database and file name are set before
  // Open because they decide which table is opened.
  explicit StandInJobEditor(TComponent* owner) : TForm(owner) {
    SetName("frmJob");
    auto* jobs = new TMOVARITable(this);
    jobs->SetName("tblJob");
    jobs->SetSessionName(kCompanySessionName);
    jobs->SetDatabaseName(kCompanyDatabaseName);
    jobs->SetTableName("Job.DAT");
    jobs->Open();
  }
};

TEST_F(TimeSheetsTest, JobDrillAndCreateInvoicesWaitForTheirWindows) {
  // Earlier tests of this process may have registered the real windows.
  for (const char* name : {"frmJob", "frmARInvoiceNew", "frmARInvoices"})
    UnregisterWindowClass(name);
  auto* list = OpenList();
  // Commands that lead to another window are enabled only while that window's class is registered.
  EXPECT_FALSE(list->mnuJob->Enabled());
  EXPECT_FALSE(list->mnuCreateInvoices->Enabled());
  EXPECT_FALSE(list->btnCreateInvoices->Enabled());
  // OpenList would hand back this same window, so it is deleted to get one built with the classes
  // registered below.
  delete list;

  RegisterWindowClass(
      "frmJob", [](TComponent* owner) -> TForm* { return CreateForm<StandInJobEditor>(owner); });
  int billing_runs = 0;
  RegisterWindowClass("frmARInvoiceNew", [&](TComponent* owner) -> TForm* {
    auto* form = CreateForm<TForm>(owner);
    form->SetName("frmARInvoiceNew");
    // The form is shown modally, so nothing after the click runs until it closes. The zero timer
    // fires inside the modal loop and sets the result that ends it; without it the test would
    // hang.
    form->OnShow = [form, &billing_runs](TObject*) {
      ++billing_runs;
      QTimer::singleShot(0, [form] { form->SetModalResult(mrOk); });
    };
    return form;
  });
  list = OpenList();
  EXPECT_TRUE(list->mnuJob->Enabled());
  EXPECT_TRUE(list->btnCreateInvoices->Enabled());
  ASSERT_TRUE(list->tblTimeSht->Locate("TimeSheetID", 3, {}));
  list->mnuJobClick(list);
  TForm* job = Application->FindForm("frmJob");
  ASSERT_NE(job, nullptr);
  EXPECT_TRUE(job->Visible());
  EXPECT_EQ(
      dynamic_cast<TDataSet*>(job->FindComponent("tblJob"))->FieldByName("JobName")->AsString(),
      "Bolt job");

  // Billing marks the time; the list then drops it from the outstanding view.
  ASSERT_TRUE(time_->Locate("TimeSheetID", 3, {}));
  // The invoice number is written through the other handle before the click, in place of what a
  // billing run would store. The list must pick it up once the window closes with OK.
  time_->Edit();
  time_->FieldByName("InvoiceNo")->SetAsString("10002");
  time_->Post();
  list->mnuCreateInvoicesClick(list);
  EXPECT_EQ(billing_runs, 1);
  EXPECT_EQ(Shown(list), (std::vector<int>{1}));

  // With the invoice list, its New runs after the main window's command.
  UnregisterWindowClass("frmARInvoiceNew");
  int news = 0;
  // With only the invoice list registered, the same command takes another route: it opens that
  // list and clicks the item it finds there under the name mnuNew.
  RegisterWindowClass("frmARInvoices", [&](TComponent* owner) -> TForm* {
    auto* invoices = CreateForm<StandInList>(owner, "frmARInvoices", "ARInv.DAT");
    auto* item = new TMenuItem(invoices);
    item->SetName("mnuNew");
    item->OnClick = [&news](TObject*) { ++news; };
    return invoices;
  });
  list->mnuCreateInvoicesClick(list);
  EXPECT_EQ(news, 1);
  TForm* invoices = Application->FindForm("frmARInvoices");
  ASSERT_NE(invoices, nullptr);
  EXPECT_TRUE(invoices->Visible());
  // The suffix shows that the list was opened through the main window's command and not merely
  // created.
  EXPECT_EQ(invoices->Caption(), "AR Invoices (Outstanding)");
  // The factory for the invoice list refers to a local counter, so it must not stay registered
  // after the test returns.
  for (const char* name : {"frmARInvoices", "frmJob"}) UnregisterWindowClass(name);
}

TEST_F(TimeSheetsTest, AnyKeyInTheDialogsJobBoxNarrowsItAndDeleteEmptiesABox) {
  OpenList();
  auto* dialog = FoundOrMade<TfrmTimeSheetsFilter>(kTimeSheetsFilterWindow);
  dialog->SetCustomerID(10001);
  dialog->SetJobID(2);
  TKey key = 'B';
  // The handler is called directly with a key passed by reference, which it may change, so the key
  // is set anew before each call. An ordinary letter is enough to narrow the jobs, without the
  // list being dropped down.
  dialog->cboJob->OnKeyDown(dialog->cboJob, key, {});
  EXPECT_EQ(dmLookUps->tblJob->Filter(), "CustomerID = 10001");
  EXPECT_TRUE(dmLookUps->tblJob->Filtered());
  key = VK_DELETE;
  dialog->cboJob->OnKeyDown(dialog->cboJob, key, {});
  EXPECT_EQ(dialog->GetJobID(), 0);
  key = VK_DELETE;
  dialog->cboCustomer->OnKeyDown(dialog->cboCustomer, key, {});
  EXPECT_EQ(dialog->GetCustomerID(), 0);
  // With the customer emptied, the next key lifts the filter and offers all jobs, instead of
  // comparing with a null customer.
  key = 'B';
  dialog->cboJob->OnKeyDown(dialog->cboJob, key, {});
  EXPECT_FALSE(dmLookUps->tblJob->Filtered());
}

TEST_F(TimeSheetsTest, PrintingWithoutAPrinterIsRefused) {
  auto* list = OpenList();
  // Both sources have to be shut off: the query reports no system printers, and the PDF printer
  // would otherwise count as one.
  Printers().SetSystemPrinterQuery([] { return SystemPrinterList(); });
  Printers().SetPdfPrinterEnabled(false);
  const int forms = Application->FormCount();
  try {
    list->mnuPrintClick(list);
    ADD_FAILURE() << "printed without a printer";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(),
              "You do not have a default printer defined.\r\rTo preview or print reports a "
              "printer must be defined, though not necessarily attached.");
  }
  // The printer settings are shared by the process, so they are restored for later tests; an empty
  // function removes the replacement query.
  Printers().SetPdfPrinterEnabled(true);
  Printers().SetSystemPrinterQuery({});
  // An unchanged form count shows that the refusal came before a report or preview window was left
  // behind.
  EXPECT_EQ(Application->FormCount(), forms);
}

}  // namespace
}  // namespace kt7
