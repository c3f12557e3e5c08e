// The time sheet list driven as a user would: the main command's
// outstanding view, the filter dialog with a quoted invoice number and its
// job narrowing, the sorts, and the delete question and billed refusal.
#include "app/receivables/time_sheets.h"

#include "app/receivables/time_sheet_report.h"

#include "../shell/setup_support.h"
#include "app/shell/lookups.h"
#include "app/shell/main_commands.h"
#include "app/shell/setup_editor.h"
#include "app/shell/window_registry.h"
#include "platform/core/datetime.h"
#include "platform/core/exceptions.h"
#include "platform/core/format.h"
#include "platform/report/page_model.h"
#include "platform/ui/application.h"

namespace kt7 {
namespace {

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
    for (const char* name : {kTimeSheetsWindow, kTimeSheetsFilterWindow})
      UnregisterWindowClass(name);
    SetupListTest::TearDown();
  }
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
  std::vector<int> Shown(TfrmTimeSheets* list) {
    std::vector<int> ids;
    TDataSet* t = list->tblTimeSht;
    for (t->First(); !t->Eof(); t->Next())
      ids.push_back(t->FieldByName("TimeSheetID")->AsInteger());
    return ids;
  }
  TfrmTimeSheets* OpenList() {
    auto* list = dynamic_cast<TfrmTimeSheets*>(FindOrCreateWindow(kTimeSheetsWindow));
    list->Show();
    return list;
  }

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
  EXPECT_EQ(std::vector<int>(by_invoice.end() - 2, by_invoice.end()), (std::vector<int>{4, 2}));
  list->mnuSortWorkDateAscendingClick(list);
  EXPECT_EQ(Shown(list), (std::vector<int>{4, 1, 2, 3}));
}

TEST_F(TimeSheetsTest, FilterDialogQuotesTheInvoiceAndCancelRestores) {
  auto* list = OpenList();
  auto* dialog = FilterDialog<TfrmTimeSheetsFilter>(kTimeSheetsFilterWindow);
  dialog->FormShow(dialog);
  dialog->editInvoiceNo->SetText("O'Neil");
  dialog->btnOKClick(dialog);
  EXPECT_EQ(list->tblTimeSht->Filter(), "(InvoiceNo = 'O''Neil') AND (InvoiceNo = null)");
  EXPECT_TRUE(Shown(list).empty());  // billed and outstanding cannot both hold
  EXPECT_EQ(list->Caption(), "Time Sheets (Outstanding, Filtered)");
  list->mnuOutstandingClick(list);
  EXPECT_EQ(list->tblTimeSht->Filter(), "(InvoiceNo = 'O''Neil')");
  EXPECT_EQ(Shown(list), (std::vector<int>{2, 4}));
  EXPECT_EQ(list->Caption(), "Time Sheets (Filtered)");

  dialog->FormShow(dialog);
  dialog->editInvoiceNo->SetText("");
  dialog->SetCustomerID(10000);
  dialog->btnCancelClick(dialog);
  EXPECT_EQ(dialog->editInvoiceNo->Text(), "O'Neil");
  EXPECT_EQ(dialog->GetCustomerID(), 0);

  dialog->btnResetClick(dialog);
  dialog->btnOKClick(dialog);  // nothing chosen, Outstanding off: every entry
  EXPECT_FALSE(list->mnuFilter->Checked());
  EXPECT_FALSE(list->tblTimeSht->Filtered());
  EXPECT_EQ(Shown(list).size(), 4u);
}

TEST_F(TimeSheetsTest, ChoosingACustomerEmptiesTheJobAndNarrowsTheJobListUntilClosed) {
  OpenList();
  auto* dialog = FilterDialog<TfrmTimeSheetsFilter>(kTimeSheetsFilterWindow);
  dialog->SetJobID(2);
  dialog->SetCustomerID(10000);
  dialog->cboCustomerClick(dialog->cboCustomer);
  EXPECT_EQ(dialog->GetJobID(), 0);
  dialog->cboJobDropDown(dialog->cboJob);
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
  ASSERT_TRUE(list->tblTimeSht->Locate("TimeSheetID", 2, {}));
  dialogs_.AnswerMessage(mrOk);
  try {
    list->mnuDeleteClick(list);
    ADD_FAILURE() << "deleted a billed entry";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(),
              "Unable to delete time sheet '" + date + " Jane'...\rIt has already been billed");
  }
  EXPECT_EQ(MessageTexts().back(), "Delete time sheet '" + date + " Jane'?");

  ASSERT_TRUE(list->tblTimeSht->Locate("TimeSheetID", 1, {}));
  dialogs_.AnswerMessage(mrCancel);
  try {
    list->mnuDeleteClick(list);
  } catch (const EAbort&) {
  }
  EXPECT_EQ(Shown(list).size(), 4u);
  ASSERT_TRUE(list->tblTimeSht->Locate("TimeSheetID", 1, {}));
  dialogs_.AnswerMessage(mrOk);
  list->mnuDeleteClick(list);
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
  report.OpenAs(list->tblTimeSht->IndexName(), list->tblTimeSht->Filter(),
                list->tblTimeSht->Filtered(), list->mnuOutstanding->Checked());
  const TPageModel model = report.Prepare();
  ASSERT_EQ(model.PageCount(), 1);
  const TReportPage& page = model.Page(1);
  EXPECT_GT(page.width, page.height);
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
  ASSERT_TRUE(kurt && jane && total);
  EXPECT_GT(total->y - jane->y, jane->y - kurt->y);

  TrptTimeSheets all(nullptr);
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

}  // namespace
}  // namespace kt7
