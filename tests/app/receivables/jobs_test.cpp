/*
 * Drives the jobs list, its filter dialog and its printed report over four jobs of two customers.
 * The fixture stores the rows through its own tables and registers the windows, which the tests
 * then fetch by name or by menu command. Pressing OK in the dialog puts its choices into the
 * list's table filter, marks and caption, and the report made from the list follows the same
 * choices. The tests create the list first, then call handlers directly or click the controls
 * where focus and position matter.
 */
#include "app/receivables/jobs.h"

#include <QScrollBar>
#include <QTableView>
#include <map>

#include "../shell/setup_support.h"
#include "app/receivables/job_editor.h"
#include "app/receivables/job_reports.h"
#include "app/receivables/job_windows.h"
#include "app/receivables/jobs_filter.h"
#include "app/shell/main_commands.h"
#include "app/shell/window_registry.h"
#include "platform/core/exceptions.h"
#include "platform/data/fields.h"
#include "platform/report/page_model.h"
#include "platform/ui/screen.h"
#include "window_fit.h"

namespace kt7 {
namespace {

class JobsTest : public shelltest::SetupListTest {
 protected:
  bool WithMainWindow() const override { return true; }
  void SetUp() override {
    SetupListTest::SetUp();
    customers_ = Table("Customer");
    customers_->Open();
    AppendRow(customers_,
              {{"CustomerID", 10005}, {"CustomerNo", "1001"}, {"CustomerName", "Acme"}});
    AppendRow(customers_,
              {{"CustomerID", 10006}, {"CustomerNo", "1002"}, {"CustomerName", "Bolt"}});
    jobs_ = Table("Job");
    jobs_->Open();
    // Each job differs in what the filters look at: job 2 is not authorised, job 3 is completed
    // and job 4 belongs to the other customer. The priorities do not follow the ids, so a list in
    // id order would be noticed.
    AddJob(1, "Website", 10005, 5, true, false);
    AddJob(2, "Hold me", 10005, 3, false, false);
    AddJob(3, "Finished", 10005, 1, true, true);
    AddJob(4, "Bolt job", 10006, 20, true, false);
    tasks_ = Table("Task");
    tasks_->Open();
    // Job 1 has two lines and job 2 has one, so deleting job 1 must leave exactly one.
    AppendRow(tasks_, {{"TaskID", 1}, {"JobID", 1}, {"LineNo", 1}});
    AppendRow(tasks_, {{"TaskID", 2}, {"JobID", 1}, {"LineNo", 2}});
    AppendRow(tasks_, {{"TaskID", 3}, {"JobID", 2}, {"LineNo", 1}});
    RegisterJobWindows();
  }
  // The names registered in SetUp are taken out before the base class tears down, so that they do
  // not outlast the test.
  void TearDown() override {
    for (const char* name :
         {"frmEmployees", "frmTaskTypes", kJobsWindow, kJobsFilterWindow, kJobEditorWindow})
      UnregisterWindowClass(name);
    SetupListTest::TearDown();
  }
  // The jobs get no due date, so DueDateEntered is "B", the letter that goes with a null date.
  void AddJob(int id, const char* name, int customer, int priority, bool ok, bool done) {
    AppendRow(jobs_, {{"JobID", id},
                      {"JobName", name},
                      {"CustomerID", customer},
                      {"Priority", priority},
                      {"Authorized", ok},
                      {"Completed", done},
                      {"DueDateEntered", "B"}});
  }
  // Reads the list's own table, so its filter and index decide which names come back and in what
  // order. The cursor ends up past the last row.
  std::vector<std::string> Shown(TfrmJobs* list) {
    std::vector<std::string> names;
    TDataSet* t = list->tblJob;
    for (t->First(); !t->Eof(); t->Next()) names.push_back(t->FieldByName("JobName")->AsString());
    return names;
  }

  // These are separate table objects from the list's, so they need a Refresh before they show what
  // the list has changed.
  TMOVARITable* customers_ = nullptr;
  TMOVARITable* jobs_ = nullptr;
  TMOVARITable* tasks_ = nullptr;
};

TEST_F(JobsTest, MainCommandShowsTheOutstandingJobsByPriority) {
  const TWindowCommand* command = FindWindowCommand("mnuJobs");
  ASSERT_NE(command, nullptr);
  auto* list = dynamic_cast<TfrmJobs*>(FindOrCreateForm(*command));
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->Caption(), "Jobs (Outstanding)");
  EXPECT_EQ(list->tblJob->Filter(), "Completed = false");
  // Priorities 3, 5 and 20 in rising order; the completed job with priority 1 is left out.
  EXPECT_EQ(Shown(list), (std::vector<std::string>{"Hold me", "Website", "Bolt job"}));
  list->tblJob->First();
  // The stored job holds only the customer's id; the list supplies the name that goes with it.
  EXPECT_EQ(list->tblJob->FieldByName("CustomerName")->AsString(), "Acme");

  // The click toggles the view, which starts switched on, so all four jobs appear.
  list->mnuOutstandingClick(list);
  EXPECT_EQ(list->Caption(), "Jobs");
  EXPECT_EQ(Shown(list).size(), 4u);
  // The two sort marks exclude each other, and the choice takes effect through the table's index.
  list->mnuSortDueDateClick(list);
  EXPECT_TRUE(list->mnuSortDueDate->Checked());
  EXPECT_FALSE(list->mnuSortPriority->Checked());
  EXPECT_EQ(list->tblJob->IndexName(), "DueDatePriority");
}

TEST_F(JobsTest, FilterDialogBuildsTheFilterAndCancelRestoresEveryControl) {
  auto* list = dynamic_cast<TfrmJobs*>(FindOrCreateWindow(kJobsWindow));
  list->Show();
  auto* dialog = FoundOrMade<TfrmJobsFilter>(kJobsFilterWindow);
  // Showing the dialog records the current choices, which are what Cancel goes back to.
  dialog->FormShow(dialog);
  EXPECT_EQ(dialog->editMinPriority->Text(), "<All>");
  EXPECT_TRUE(dialog->chkMinPriorityAll->Checked());
  EXPECT_TRUE(dialog->optAuthorizedAll->Checked());

  dialog->SetCustomerID(10005);
  dialog->btnOKClick(dialog);
  EXPECT_TRUE(list->mnuFilter->Checked());
  EXPECT_EQ(list->tblJob->Filter(), "(CustomerID = 10005) AND (Completed = false)");
  EXPECT_EQ(list->Caption(), "Jobs (Outstanding, Filtered)");
  EXPECT_EQ(Shown(list), (std::vector<std::string>{"Hold me", "Website"}));
  // The list rebuilds its filter from the dialog's choices, so the customer condition stays when
  // Outstanding goes. The second click brings Outstanding back for the steps below.
  list->mnuOutstandingClick(list);
  EXPECT_EQ(list->tblJob->Filter(), "(CustomerID = 10005)");
  list->mnuOutstandingClick(list);

  // Unticking "All" starts at 10; text that is no number lists all.
  dialog->FormShow(dialog);
  dialog->chkMinPriorityAll->SetChecked(false);
  EXPECT_EQ(dialog->editMinPriority->Text(), "10");
  dialog->editMinPriority->SetText("abc");
  dialog->SetCustomerID(0);
  dialog->optAuthorizedNo->SetChecked(true);
  dialog->btnOKClick(dialog);
  EXPECT_EQ(list->tblJob->Filter(),
            "(Priority <= 9999) AND (Authorized = false) AND (Completed = false)");
  // The limit of 9999 lets every priority here through, so authorisation alone narrows the list to
  // job 2.
  EXPECT_EQ(Shown(list), (std::vector<std::string>{"Hold me"}));

  // Cancel after changing every control puts them all back.
  dialog->FormShow(dialog);
  dialog->SetCustomerID(10006);
  dialog->chkMinPriorityAll->SetChecked(true);
  dialog->editMinPriority->SetText("<All>");
  dialog->optAuthorizedYes->SetChecked(true);
  dialog->btnCancelClick(dialog);
  EXPECT_EQ(dialog->GetCustomerID(), 0);
  // Clearing the "All" tick puts 10 into the box, so the saved text has to win over that when
  // Cancel restores both.
  EXPECT_EQ(dialog->editMinPriority->Text(), "abc");
  EXPECT_FALSE(dialog->chkMinPriorityAll->Checked());
  EXPECT_TRUE(dialog->optAuthorizedNo->Checked());

  // Nothing chosen: the Filter mark goes and only Outstanding remains.
  dialog->btnResetClick(dialog);
  EXPECT_EQ(dialog->editMinPriority->Text(), "<All>");
  dialog->btnOKClick(dialog);
  EXPECT_FALSE(list->mnuFilter->Checked());
  EXPECT_EQ(list->tblJob->Filter(), "Completed = false");
  EXPECT_EQ(list->Caption(), "Jobs (Outstanding)");
}

TEST_F(JobsTest, PriorityArrowsUntickAllAndStartAtTenFromAll) {
  auto* list = dynamic_cast<TfrmJobs*>(FindOrCreateWindow(kJobsWindow));
  list->Show();
  auto* dialog = FoundOrMade<TfrmJobsFilter>(kJobsFilterWindow);
  dialog->Show();
  uitest::Activate(dialog);
  TUpDown* arrows = dialog->UpDownMinPriority;
  TEdit* box = dialog->editMinPriority;
  // The arrows sit directly against the box, and the tick box must not overlap them.
  EXPECT_EQ(arrows->Left(), box->BoundsRight());
  EXPECT_GE(dialog->chkMinPriorityAll->Left(), arrows->BoundsRight());
  // Clicks three pixels inside the top or bottom edge, which lands in the up or down half whatever
  // the control's height.
  const auto press = [arrows](bool up) {
    uitest::ClickAt(arrows->Widget(), QPoint(8, up ? 3 : arrows->Height() - 3));
  };
  ASSERT_EQ(box->Text(), "<All>");
  ASSERT_TRUE(dialog->chkMinPriorityAll->Checked());

  // Either arrow from "<All>" gives 10, unticked, the box focused and selected.
  for (bool up : {true, false}) {
    dialog->btnReset->SetFocus();  // as the click on it does
    uitest::Click(dialog->btnReset);
    ASSERT_EQ(box->Text(), "<All>");
    ASSERT_TRUE(dialog->chkMinPriorityAll->Checked());
    press(up);
    EXPECT_EQ(box->Text(), "10");
    EXPECT_FALSE(dialog->chkMinPriorityAll->Checked());
    EXPECT_TRUE(box->Focused());
    // Both characters of "10" are selected, so typing a number replaces it.
    EXPECT_EQ(box->SelLength(), 2);
  }
  press(true);
  press(true);
  EXPECT_EQ(box->Text(), "12");
  // A typed number is where the arrows go on from; they stop at 1 and 99.
  box->SetText("98");
  // The first press goes from 98 to 99 and the second has no effect.
  press(true);
  press(true);
  EXPECT_EQ(box->Text(), "99");
  box->SetText("2");
  press(false);
  press(false);
  EXPECT_EQ(box->Text(), "1");

  dialog->btnOKClick(dialog);
  EXPECT_EQ(list->tblJob->Filter(), "(Priority <= 1) AND (Completed = false)");
}

TEST_F(JobsTest, DeleteTakesTheLinesAndIsRefusedOnceTimeIsBooked) {
  auto* list = dynamic_cast<TfrmJobs*>(FindOrCreateWindow(kJobsWindow));
  list->Show();
  TMOVARITable* time = Table("TimeSht");
  time->Open();
  // Time booked on job 2 is what blocks its deletion.
  AppendRow(time, {{"JobID", 2}});
  ASSERT_TRUE(list->tblJob->Locate("JobID", 2, {}));
  // The answer is set before the click because the question is asked while the handler runs.
  // Agreeing to it does not get past the refusal.
  dialogs_.AnswerMessage(mrOk);
  try {
    list->mnuDeleteClick(list);
    // Reached only when no exception came, so a deletion that goes through fails the test.
    ADD_FAILURE() << "deleted";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Unable to delete job 'Hold me'...\rTime Sheet(s) exist");
  }
  ASSERT_TRUE(list->tblJob->Locate("JobID", 1, {}));
  dialogs_.AnswerMessage(mrOk);
  list->mnuDeleteClick(list);
  EXPECT_EQ(MessageTexts().back(), "Delete job 'Website'?");
  jobs_->Refresh();
  tasks_->Refresh();
  EXPECT_FALSE(jobs_->Locate("JobID", 1, {}));
  // Three lines were stored and the two of job 1 went with it, which leaves the line of job 2.
  EXPECT_EQ(tasks_->RecordCount(), 1);
}

TEST_F(JobsTest, OpensSeventeenRowsHighOnALowScreenElseTwenty) {
  auto* list = dynamic_cast<TfrmJobs*>(FindOrCreateWindow(kJobsWindow));
  list->Show();
  uitest::Activate(list);
  // A row takes up its own height plus one grid line.
  const int row = list->DBGrid1->DefaultRowHeight() + list->DBGrid1->GridLineWidth();
  // The client area is one row less than the count in the test's name: 16 row heights on a screen
  // 480 high, 19 otherwise.
  EXPECT_EQ(list->DBGrid1->ClientHeight(), ((Screen()->Height() == 480 ? 17 : 20) - 1) * row)
      << Screen()->Height();
  EXPECT_FALSE(list->DBGrid1->View()->horizontalScrollBar()->isVisible());
}

// The grid shows a due date as "dd mmm yy", whole; an authorised job "OK"
// and a completed one "Completed", the others nothing.
TEST_F(JobsTest, ColumnsShowDueDatesAndFlagsInTheirOwnWords) {
  // Job 3 is the completed one, so a single row can show the date and both flags.
  ASSERT_TRUE(jobs_->Locate("JobID", Variant(3), {}));
  jobs_->Edit();
  jobs_->FieldByName("DueDate")->SetAsDateTime(EncodeDate(2026, 12, 31));
  // The row is written straight to the table, so the letter that marks a dated job is set by hand
  // along with the date.
  jobs_->FieldByName("DueDateEntered")->SetAsString("A");
  jobs_->Post();
  auto* list = dynamic_cast<TfrmJobs*>(FindOrCreateWindow(kJobsWindow));
  list->Show();
  list->mnuOutstandingClick(list);  // the completed job too
  uitest::Activate(list);
  // Reads the grid's model, so the check compares the text shown and not the field values.
  QAbstractItemModel* model = list->DBGrid1->View()->model();
  std::map<std::string, std::vector<std::string>> rows;  // by job: Due, OK, Completed
  for (int r = 0; r < model->rowCount(); ++r) {
    auto cell = [&](int c) { return model->data(model->index(r, c)).toString().toStdString(); };
    // Keyed by job name, so the order of the rows does not matter. A job that is not shown would
    // give an empty vector, which differs from three empty texts and fails the check.
    rows[cell(3)] = {cell(1), cell(4), cell(5)};
  }
  EXPECT_EQ(rows["Finished"], (std::vector<std::string>{"31 Dec 26", "OK", "Completed"}));
  EXPECT_EQ(rows["Hold me"], (std::vector<std::string>{"", "", ""}));
  EXPECT_EQ(rows["Website"], (std::vector<std::string>{"", "OK", ""}));
  EXPECT_EQ(testsupport::WindowFitFaults("frmJobs", list->Widget()), std::vector<std::string>{});
  EXPECT_EQ(testsupport::GridCellFaults("frmJobs", list->Widget()), std::vector<std::string>{});
  EXPECT_EQ(testsupport::DisplayFormFaults("frmJobs", list->Widget()), std::vector<std::string>{});
  // The walk's check finds the list as it was: the locale's date and the
  // flags as True and False.
  dynamic_cast<TDateTimeField*>(list->tblJob->FieldByName("DueDate"))->DisplayFormat.clear();
  for (const char* flag : {"Authorized", "Completed"})
    dynamic_cast<TBooleanField*>(list->tblJob->FieldByName(flag))->SetDisplayValues("True;False");
  // The grid has to take up the changed formats and handle its pending messages before its cells
  // are examined again.
  list->tblJob->Refresh();
  Application->ProcessMessages();
  const std::vector<std::string> found = testsupport::DisplayFormFaults("frmJobs", list->Widget());
  // One finding for each of the three changed columns; the assertion also guards the indexing
  // below.
  ASSERT_EQ(found.size(), 3u);
  EXPECT_NE(found[0].find("column \"DueDate\" shows \"12/31/2026\""), std::string::npos)
      << found[0];
  EXPECT_NE(found[1].find("column \"Authorized\" shows \"True\""), std::string::npos) << found[1];
}

TEST_F(JobsTest, PrintedListFollowsTheListsViewAndFilter) {
  auto* list = dynamic_cast<TfrmJobs*>(FindOrCreateWindow(kJobsWindow));
  list->Show();
  auto* dialog = FoundOrMade<TfrmJobsFilter>(kJobsFilterWindow);
  dialog->FormShow(dialog);
  dialog->SetCustomerID(10005);
  dialog->chkMinPriorityAll->SetChecked(false);
  // This text is no number: the query gets the limit 9999, while the printed label repeats what
  // was typed.
  dialog->editMinPriority->SetText("5) OR (1=1");
  dialog->btnOKClick(dialog);
  std::unique_ptr<TrptJobs> report = list->MakeListReport();
  EXPECT_EQ(report->ReportTitle, "Jobs (Outstanding)");
  // The lines are counted from 0, so this is the second line of the SQL, the WHERE clause.
  EXPECT_EQ(report->qryJob->SQL().Strings(1),
            "WHERE J.Completed <> true AND (J.CustomerID = 10005) AND (Priority >0) AND "
            "(Priority <= 9999)");
  const TPageModel model = report->Prepare();
  EXPECT_NE(model.Page(1).FindText("     Customer: Acme"), nullptr);
  EXPECT_NE(model.Page(1).FindText("     Min Priority: 5) OR (1=1"), nullptr);
  EXPECT_NE(model.Page(1).FindText("Hold me"), nullptr);
  // "Finished" has priority 1 and the right customer, so only the outstanding view keeps it off
  // the page.
  EXPECT_EQ(model.Page(1).FindText("Finished"), nullptr);
}

}  // namespace
}  // namespace kt7
