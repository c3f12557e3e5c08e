// The time entry window driven as a user would, opened from the list: the
// job and task cascades, the checks in their order, copies, billed entries,
// an entry deleted by another user, the date keys, the stopwatch on a fixed
// clock, the time calculator, and names as long as their fields hold.
#include "app/receivables/time_sheet_editor.h"

#include <QLineEdit>
#include <QTimer>
#include <cctype>

#include "../../platform/ui/ui_driver.h"
#include "../shell/setup_support.h"
#include "app/receivables/employees.h"
#include "app/receivables/time_calculator_window.h"
#include "app/receivables/time_sheets.h"
#include "app/shell/app_helpers.h"
#include "app/shell/calendar.h"
#include "app/shell/window_registry.h"
#include "platform/core/clock.h"
#include "platform/core/datetime.h"
#include "platform/core/exceptions.h"
#include "platform/core/format.h"
#include "platform/ui/application.h"
#include "platform/ui/keys.h"
#include "window_fit.h"

namespace kt7 {
namespace {

// Seeds two customers whose jobs and tasks differ in one respect each, so that each check in the
// editor has a row to fail on. Entry 1 is open and entry 2 is billed.
class TimeSheetEditorTest : public shelltest::SetupListTest {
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
    jobs_ = Table("Job");
    jobs_->Open();
    AppendRow(jobs_, {{"JobID", 1},
                      {"JobName", "Website"},
                      {"CustomerID", 10000},
                      {"Authorized", true},
                      {"Completed", false}});
    // Completed: a new entry is not offered this job, but an existing one may move to it.
    AppendRow(jobs_, {{"JobID", 2},
                      {"JobName", "Old site"},
                      {"CustomerID", 10000},
                      {"Authorized", true},
                      {"Completed", true}});
    AppendRow(jobs_, {{"JobID", 3},
                      {"JobName", "Bolt job"},
                      {"CustomerID", 10001},
                      {"Authorized", true},
                      {"Completed", false}});
    auto* tasks = Table("Task");
    tasks->Open();
    AppendRow(
        tasks,
        {{"TaskID", 1}, {"JobID", 1}, {"LineNo", 1}, {"TaskName", "Design"}, {"TaskTypeID", 1}});
    // Has no task type, so an entry on it is refused.
    AppendRow(tasks, {{"TaskID", 2}, {"JobID", 1}, {"LineNo", 2}, {"TaskName", "Untyped"}});
    // Belongs to the other customer's job.
    AppendRow(
        tasks,
        {{"TaskID", 3}, {"JobID", 3}, {"LineNo", 1}, {"TaskName", "Bolts"}, {"TaskTypeID", 1}});
    time_ = Table("TimeSht");
    time_->Open();
    AppendRow(time_, {{"TimeSheetID", 1},
                      {"EmployeeID", 7},
                      {"CustomerID", 10000},
                      {"JobID", 1},
                      {"TaskID", 1},
                      {"WorkDate", EncodeDate(2024, 3, 4)},
                      {"Hours", 2.5},
                      {"Notes", "first"}});
    // The invoice number is what makes this entry billed; the outstanding list leaves it out.
    AppendRow(time_, {{"TimeSheetID", 2},
                      {"EmployeeID", 7},
                      {"CustomerID", 10000},
                      {"JobID", 1},
                      {"TaskID", 1},
                      {"WorkDate", EncodeDate(2024, 3, 5)},
                      {"Hours", 1.0},
                      {"InvoiceNo", "10001"}});
    RegisterTimeSheetWindows();
  }
  // The window classes are registered by name for the whole program, so each test removes them
  // again.
  void TearDown() override {
    for (const char* name : {kTimeSheetsWindow, kTimeSheetsFilterWindow, "frmTimeReports"})
      UnregisterWindowClass(name);
    SetupListTest::TearDown();
  }

  // The list opens showing outstanding entries only. Pass false to switch that off, which is
  // needed to reach the billed entry 2.
  TfrmTimeSheets* OpenList(bool outstanding = true) {
    auto* list = dynamic_cast<TfrmTimeSheets*>(FindOrCreateWindow(kTimeSheetsWindow));
    list->Show();
    if (!outstanding) list->mnuOutstandingClick(list);
    return list;
  }
  // The entry must be among those the list shows. The result is null if no editor stayed open.
  TfrmTimeSheet* EditorOf(TfrmTimeSheets* list, int id) {
    EXPECT_TRUE(list->tblTimeSht->Locate("TimeSheetID", id, {}));
    list->mnuEditClick(list);
    return OpenEditor<TfrmTimeSheet>();
  }
  // Writes through the editor's own table, so the field's change handling runs and the cascades
  // follow as they do after a choice in the box. Edit() comes first because an opened entry is
  // only being browsed.
  static void Set(TfrmTimeSheet* editor, const char* field, const Variant& value) {
    editor->tblTimeSht->Edit();
    editor->tblTimeSht->FieldByName(field)->SetValue(value);
  }
  // Calls the handler directly so that the refusal arrives here as an exception and not as a
  // message box. An empty result means OK accepted the entry.
  static std::string OkRefusal(TfrmTimeSheet* editor) {
    try {
      editor->btnOKClick(editor);
    } catch (const Exception& e) {
      return e.Message();
    }
    return "";
  }

  // These two table objects are separate from the editor's and play the other user.
  TMOVARITable* jobs_ = nullptr;
  TMOVARITable* time_ = nullptr;
};

TEST_F(TimeSheetEditorTest, NewEntryCascadesAndChecksInOrderThenSaves) {
  // Nine in the morning, so a work date of exactly 10 June shows that the time is left off.
  FixedClock clock(EncodeDate(2024, 6, 10) + EncodeTime(9, 0, 0, 0));
  auto* list = OpenList();
  list->mnuNewClick(list);
  TfrmTimeSheet* editor = OpenEditor<TfrmTimeSheet>();
  ASSERT_NE(editor, nullptr);
  EXPECT_EQ(editor->Name(), "frmTimeSheet");
  EXPECT_TRUE(TimeSheetEditorOpen());
  EXPECT_EQ(editor->Caption(), "New Time Sheet");
  EXPECT_EQ(editor->tblTimeSht->FieldByName("WorkDate")->AsDateTime(), EncodeDate(2024, 6, 10));
  // No customer yet: the filter matches no row and the job box stays empty, and the task box
  // likewise while there is no job.
  EXPECT_EQ(editor->tblJob->Filter(), "CustomerID = null");
  EXPECT_EQ(editor->tblTask->Filter(), "JobID = null");
  EXPECT_TRUE(editor->cboJob->ListItems().empty());
  EXPECT_FALSE(editor->lblBilled->Visible());

  // Each check in turn, each focusing its box.
  struct Step {
    // Null in the first step, which tries OK before anything is filled in.
    const char* field;
    Variant value;
    const char* refusal;
    TWinControl* box;
  };
  // A new entry already has today's date, so it is emptied to let the date check fail in its turn.
  Set(editor, "WorkDate", Variant::Null());
  // Each step supplies what the step before was refused for, so the next check is the one to fail.
  // Hours of 0.0 count as a value. Job 2 is completed, task 3 belongs to job 3, and task 2 has no
  // type.
  const Step steps[] = {
      {nullptr, {}, "Field 'Employee' must have a value", editor->cboEmployee},
      {"EmployeeID", 7, "Field 'Work Date' must have a value", editor->editWorkDate},
      {"WorkDate", EncodeDate(2024, 6, 10), "Field 'Hours' must have a value", editor->editHours},
      {"Hours", 0.0, "Field 'Customer' must have a value", editor->cboCustomer},
      {"CustomerID", 10000, "Field 'Job' must have a value", editor->cboJob},
      {"JobID", 2, "Job no longer exists or is not for selected customer", editor->cboJob},
      {"JobID", 1, "Field 'Task' must have a value", editor->cboTask},
      {"TaskID", 3, "Task no longer exists or is not for selected job", editor->cboTask},
      {"TaskID", 2,
       "Task Type has not been entered on this job task...\rTask Type is required for invoicing "
       "info",
       editor->cboTask},
  };
  for (const Step& step : steps) {
    if (step.field != nullptr) Set(editor, step.field, step.value);
    // Matching the exact text proves the order of the checks, since several fields are still
    // missing in the early steps.
    EXPECT_EQ(OkRefusal(editor), step.refusal);
    EXPECT_EQ(editor->ActiveControl(), step.box) << step.refusal;
    EXPECT_TRUE(editor->Visible());
  }
  // The customer narrowed the jobs to its open, authorized ones.
  EXPECT_EQ(editor->tblJob->Filter(), "(CustomerID = 10000) AND (NOT Completed) AND (Authorized)");
  // The completed job 2 is not offered.
  EXPECT_EQ(editor->cboJob->ListItems(), (std::vector<std::string>{"Website"}));
  EXPECT_EQ(editor->tblTask->Filter(), "JobID = 1");

  Set(editor, "TaskID", 1);
  // The same customer again keeps job and task; another empties both.
  editor->cboCustomerEnter(editor->cboCustomer);
  // Writing the same value again must not empty the job and task below it.
  Set(editor, "CustomerID", 10000);
  EXPECT_EQ(editor->tblTimeSht->FieldByName("TaskID")->AsInteger(), 1);
  Set(editor, "CustomerID", 10001);
  // Job 1 belongs to Acme, so it cannot stay under Bolt, and the task goes with it.
  EXPECT_TRUE(editor->tblTimeSht->FieldByName("JobID")->IsNull());
  EXPECT_TRUE(editor->tblTimeSht->FieldByName("TaskID")->IsNull());
  EXPECT_EQ(editor->tblTask->Filter(), "JobID = null");
  Set(editor, "JobID", 3);
  Set(editor, "TaskID", 3);

  editor->btnOKClick(editor);  // hours of 0 are accepted
  // Lets the closed window finish going away before it is looked for.
  uitest::ProcessEvents();
  EXPECT_EQ(OpenEditor<TfrmTimeSheet>(), nullptr);
  EXPECT_FALSE(TimeSheetEditorOpen());
  time_->Refresh();
  // The two seeded entries and the new one.
  ASSERT_EQ(time_->RecordCount(), 3);
  EXPECT_EQ(list->tblTimeSht->FieldByName("JobID")->AsInteger(), 3);  // the list follows
  EXPECT_EQ(list->tblTimeSht->FieldByName("Hours")->AsFloat(), 0.0);
}

TEST_F(TimeSheetEditorTest, EditListsEveryJobOfTheCustomerAndDateKeysStepADay) {
  // Today matters only to the step from an empty date below.
  FixedClock clock(EncodeDate(2024, 6, 10));
  auto* list = OpenList();
  TfrmTimeSheet* editor = EditorOf(list, 1);
  ASSERT_NE(editor, nullptr);
  EXPECT_EQ(editor->Caption(), DateToStr(EncodeDate(2024, 3, 4)) + " Jane");
  // Unlike a new entry, an existing one lists the completed jobs too, since it may already stand
  // on one. They come sorted by name.
  EXPECT_EQ(editor->tblJob->Filter(), "CustomerID = 10000");
  EXPECT_EQ(editor->cboJob->ListItems(), (std::vector<std::string>{"Old site", "Website"}));
  // Filling the boxes must not count as a change, or closing would ask about saving.
  EXPECT_EQ(editor->tblTimeSht->State(), dsBrowse);
  EXPECT_TRUE(editor->btnTimer->Enabled());

  // The key steps the date by a day and does not reach the text; the step itself puts the entry
  // into edit.
  TypeInto(editor->editWorkDate, "+");
  EXPECT_EQ(editor->tblTimeSht->FieldByName("WorkDate")->AsDateTime(), EncodeDate(2024, 3, 5));
  EXPECT_EQ(editor->tblTimeSht->State(), dsEdit);
  Set(editor, "WorkDate", Variant::Null());
  TypeInto(editor->editWorkDate, "-");  // from today when empty
  EXPECT_EQ(editor->tblTimeSht->FieldByName("WorkDate")->AsDateTime(), EncodeDate(2024, 6, 9));
  // A typed year "00" of 29 February is 2000.
  std::string two_digit = FormatSettings.ShortDateFormat;
  // The text is built in the locale's own order with only the year shortened. The short date
  // format must contain "yyyy" here, or the replace throws.
  two_digit.replace(two_digit.find("yyyy"), 4, "yy");
  editor->editWorkDate->SetFocus();
  uitest::ProcessEvents();
  editor->editWorkDate->SetText(FormatDateTime(two_digit, EncodeDate(2000, 2, 29)));
  // Setting the text from code does not mark the box as changed. Without this call, leaving it
  // would write nothing to the field.
  editor->editWorkDate->DataLink().Modified();
  // Moving the focus away is what makes the box read its text into the field.
  editor->cboCustomer->SetFocus();
  uitest::ProcessEvents();
  EXPECT_EQ(editor->tblTimeSht->FieldByName("WorkDate")->AsDateTime(), EncodeDate(2000, 2, 29));
  EXPECT_EQ(editor->editWorkDate->Text(), "29 Feb 00");
  // A date typed as the box shows it is taken as well.
  editor->editWorkDate->SetFocus();
  uitest::ProcessEvents();
  // Selected first so that the typing replaces the old date.
  editor->editWorkDate->SelectAll();
  uitest::TypeText("10 Dec 26", editor->editWorkDate->Widget());
  editor->cboCustomer->SetFocus();
  uitest::ProcessEvents();
  EXPECT_EQ(editor->tblTimeSht->FieldByName("WorkDate")->AsDateTime(), EncodeDate(2026, 12, 10));
  EXPECT_EQ(editor->editWorkDate->Text(), "10 Dec 26");

  // Delete in a lookup box empties its field; the job's runs its cascade.
  TKey key = VK_DELETE;
  // The task is emptied before the job, because emptying the job would clear it as well and prove
  // nothing about this key.
  editor->cboTask->OnKeyDown(editor->cboTask, key, {});
  EXPECT_TRUE(editor->tblTimeSht->FieldByName("TaskID")->IsNull());
  // Set again, since a key handler may change the key it is given.
  key = VK_DELETE;
  editor->cboJob->OnKeyDown(editor->cboJob, key, {});
  EXPECT_TRUE(editor->tblTimeSht->FieldByName("JobID")->IsNull());
  EXPECT_EQ(editor->tblTask->Filter(), "JobID = null");

  // Moving the entry to the completed job of its customer is allowed.
  Set(editor, "JobID", 2);
  // The tasks follow the new job, and the old task, which belonged to job 1, is gone.
  EXPECT_EQ(editor->tblTask->Filter(), "JobID = 2");
  EXPECT_TRUE(editor->tblTimeSht->FieldByName("TaskID")->IsNull());
  // Queued before Close, which asks and waits for the answer.
  dialogs_.AnswerMessage(mrNo);  // closing asks; No drops the change
  editor->Close();
  EXPECT_EQ(MessageTexts().back(), "Do you want to save changes?");
  time_->Refresh();
  ASSERT_TRUE(time_->Locate("TimeSheetID", 1, {}));
  // The table still holds the job from before the edit.
  EXPECT_EQ(time_->FieldByName("JobID")->AsInteger(), 1);
}

// The date box is typed through its mask, two digits a part, and shows
// "dd mmm yy" once left: characters that are no part of a date are refused.
TEST_F(TimeSheetEditorTest, WorkDateIsTypedThroughItsMask) {
  auto* list = OpenList();
  TfrmTimeSheet* editor = EditorOf(list, 1);
  ASSERT_NE(editor, nullptr);
  uitest::Activate(editor);
  QWidget* box = editor->editWorkDate->Widget();
  // Reads what the user sees, with the mask's separators and blanks in it.
  auto shown = [box] { return qobject_cast<QLineEdit*>(box)->displayText().toStdString(); };
  EXPECT_EQ(shown(), "04 Mar 24");
  editor->editWorkDate->SetFocus();
  uitest::ProcessEvents();
  // The mask is there only while the box has the focus; once left, the box is free to show the
  // month's name.
  EXPECT_EQ(editor->editWorkDate->EditMask(), "!99/99/00;1;_");
  EXPECT_EQ(shown(), MaskedDate(EncodeDate(2024, 3, 4)));
  editor->editWorkDate->SelectAll();
  // The mask supplies the separators, so only the figures are typed. Taking them from MaskedDate
  // keeps them in the locale's order.
  std::string digits;  // the date of 9 March 2024 as typed: its figures only
  for (char c : MaskedDate(EncodeDate(2024, 3, 9)))
    if (std::isdigit(static_cast<unsigned char>(c))) digits += c;
  // The two stray characters fall between the first and second part. They must neither take a
  // place in the mask nor shift the figures after them.
  uitest::TypeText(
      QString::fromStdString(digits.substr(0, 2)) + "?*" + QString::fromStdString(digits.substr(2)),
      box);
  EXPECT_EQ(shown(), MaskedDate(EncodeDate(2024, 3, 9)));
  editor->cboCustomer->SetFocus();
  uitest::ProcessEvents();
  EXPECT_EQ(editor->tblTimeSht->FieldByName("WorkDate")->AsDateTime(), EncodeDate(2024, 3, 9));
  EXPECT_EQ(shown(), "09 Mar 24");
  EXPECT_TRUE(editor->editWorkDate->EditMask().empty());
  // A name typed into the date box by mistake: its letters are refused.
  editor->editWorkDate->SetFocus();
  uitest::ProcessEvents();
  editor->editWorkDate->SelectAll();
  // The whole date is selected, and still no refused letter may wipe it.
  uitest::TypeText("Blue Heron Cafe", box);
  EXPECT_EQ(shown(), MaskedDate(EncodeDate(2024, 3, 9)));
  editor->cboCustomer->SetFocus();
  uitest::ProcessEvents();
  EXPECT_EQ(editor->tblTimeSht->FieldByName("WorkDate")->AsDateTime(), EncodeDate(2024, 3, 9));
  // The characters are refused silently, with no message for the user to dismiss.
  EXPECT_EQ(MessageTexts(), std::vector<std::string>{});
}

// The employee, customer, job and task lists show the longest names their
// fields hold whole, at the desktop's font, with the billed entry's invoice
// beside the date and hours, and the window within a 1024x768 screen.
TEST_F(TimeSheetEditorTest, ListsShowTheLongestNamesTheirFieldsHold) {
  const std::pair<const char*, const char*> names[] = {{"Employee", "EmployeeName"},
                                                       {"Customer", "CustomerName"},
                                                       {"Job", "JobName"},
                                                       {"Task", "TaskName"}};
  for (const auto& [table_name, field_name] : names) {
    TMOVARITable* table = Table(table_name);
    table->Open();
    // Changes the row each table opens on. The names go in before the list and the editor open, so
    // both read the long ones.
    table->Edit();
    TField* field = table->FieldByName(field_name);
    std::string value;
    // Repeated figures up to the field's size: a field of 12 would get "012345678901".
    for (int i = 0; i < field->Size(); ++i) value += static_cast<char>('0' + i % 10);
    field->SetAsString(value);
    table->Post();
  }
  auto* list = OpenList(false);
  // The billed entry: its invoice number shows beside the date and hours.
  TfrmTimeSheet* editor = EditorOf(list, 2);
  ASSERT_NE(editor, nullptr);
  EXPECT_TRUE(editor->editInvoiceNo->Visible());
  // The task's name reaches the box at its full 100 characters, so the fit check below measures a
  // truly full box.
  EXPECT_EQ(editor->cboTask->Text().size(), 100u);
  // Any text cut off, or a window larger than the screen, would add an entry to this list.
  EXPECT_EQ(testsupport::WindowFitFaults("frmTimeSheet", editor->Widget(), QSize(1024, 768)),
            std::vector<std::string>());
}

TEST_F(TimeSheetEditorTest, BilledEntryShowsItsInvoiceAndRefusesEveryChange) {
  auto* list = OpenList(false);
  TfrmTimeSheet* editor = EditorOf(list, 2);
  ASSERT_NE(editor, nullptr);
  EXPECT_TRUE(editor->lblBilled->Visible());
  EXPECT_TRUE(editor->editInvoiceNo->Visible());
  EXPECT_EQ(editor->editInvoiceNo->Text(), "10001");
  // The stopwatch writes hours, so it is closed to a billed entry.
  EXPECT_FALSE(editor->btnTimer->Enabled());
  // The refusal comes at the first key and not at OK, so the entry never enters the edit state and
  // its hours stay as they were.
  TypeInto(editor->editHours, "9");
  EXPECT_EQ(MessageTexts().back(), "Billed time sheets cannot be changed.");
  EXPECT_EQ(editor->tblTimeSht->State(), dsBrowse);
  EXPECT_EQ(editor->tblTimeSht->FieldByName("Hours")->AsFloat(), 1.0);
  editor->Close();  // nothing changed: no question
  // Still just the one refusal: Close added no question.
  EXPECT_EQ(dialogs_.Messages().size(), 1u);
}

TEST_F(TimeSheetEditorTest, AnEntryDeletedMeanwhileIsReportedAndNoWindowStays) {
  auto* list = OpenList();
  // The list is placed on the entry before it is deleted elsewhere, so it still shows a row that
  // is no longer in the table.
  ASSERT_TRUE(list->tblTimeSht->Locate("TimeSheetID", 1, {}));
  ASSERT_TRUE(time_->Locate("TimeSheetID", 1, {}));
  time_->Delete();
  list->mnuEditClick(list);
  // The date and the name in the message come from the list's row, as the entry itself is gone.
  EXPECT_EQ(MessageTexts().back(), "Unable to edit time sheet '" +
                                       DateToStr(EncodeDate(2024, 3, 4)) +
                                       " Jane'...\rIt has been deleted by another user.");
  uitest::ProcessEvents();
  EXPECT_EQ(OpenEditor<TfrmTimeSheet>(), nullptr);
}

TEST_F(TimeSheetEditorTest, CopyKeepsJobAndTaskButNotOntoAJobCompletedSince) {
  // The copy takes today's date, not the 4 March of the entry it came from.
  FixedClock clock(EncodeDate(2024, 6, 10));
  auto* list = OpenList();
  ASSERT_TRUE(list->tblTimeSht->Locate("TimeSheetID", 1, {}));
  list->mnuCopyClick(list);
  TfrmTimeSheet* editor = OpenEditor<TfrmTimeSheet>();
  ASSERT_NE(editor, nullptr);
  EXPECT_EQ(editor->Caption(), "New (copied) Time Sheet");
  TDataSet* t = editor->tblTimeSht;
  // A copy is a new row that is not yet saved; the original stays as it is.
  EXPECT_EQ(t->State(), dsInsert);
  EXPECT_EQ(t->FieldByName("CustomerID")->AsInteger(), 10000);
  EXPECT_EQ(t->FieldByName("JobID")->AsInteger(), 1);
  EXPECT_EQ(t->FieldByName("TaskID")->AsInteger(), 1);
  EXPECT_EQ(t->FieldByName("EmployeeID")->AsInteger(), 7);
  EXPECT_EQ(t->FieldByName("Notes")->AsString(), "first");
  EXPECT_EQ(t->FieldByName("WorkDate")->AsDateTime(), EncodeDate(2024, 6, 10));
  // Hours are not carried over, so they must be entered before OK can pass.
  EXPECT_TRUE(t->FieldByName("Hours")->IsNull());
  Set(editor, "Hours", 1.25);

  // Another user completes the job before OK.
  ASSERT_TRUE(jobs_->Locate("JobID", 1, {}));
  jobs_->Edit();
  jobs_->FieldByName("Completed")->SetValue(true);
  jobs_->Post();
  // The editor's job table reads the change only when refreshed. The job then drops out of the
  // filter for open jobs, and OK treats it as no longer there.
  editor->tblJob->Refresh();
  EXPECT_EQ(OkRefusal(editor), "Job no longer exists or is not for selected customer");
  editor->btnCancelClick(editor);
  time_->Refresh();
  // Cancel drops the unsaved copy, leaving the two seeded entries.
  EXPECT_EQ(time_->RecordCount(), 2);
}

TEST_F(TimeSheetEditorTest, CalendarPicksTheWorkDate) {
  // The editor opens the calendar through this global, so it must exist before the button is used.
  frmCalendar = CreateForm<TfrmCalendar>(Application);
  auto* list = OpenList();
  TfrmTimeSheet* editor = EditorOf(list, 1);
  ASSERT_NE(editor, nullptr);
  TDateTime shown = 0;
  // Runs inside the calendar's own modal loop, since the click below does not return until the
  // calendar is closed. It must therefore be queued first. The local variables it captures are
  // still alive at that point.
  QTimer::singleShot(0, [&] {
    EXPECT_EQ(frmCalendar->Caption(), "Work Date");
    shown = frmCalendar->GetDate();
    frmCalendar->SetDate(EncodeDate(2024, 3, 8));
    frmCalendar->SetModalResult(mrOk);
  });
  editor->btnWorkDateClick(editor);
  // The calendar opened on the entry's own date.
  EXPECT_EQ(shown, EncodeDate(2024, 3, 4));
  // The date picked counts as a change, like one typed by hand.
  EXPECT_EQ(editor->tblTimeSht->State(), dsEdit);
  EXPECT_EQ(editor->tblTimeSht->FieldByName("WorkDate")->AsDateTime(), EncodeDate(2024, 3, 8));
  // Cancelled without a question, before the calendar is deleted.
  editor->btnCancelClick(editor);
  delete frmCalendar;
  frmCalendar = nullptr;
}

TEST_F(TimeSheetEditorTest, EmployeeButtonOpensTheEmployeeListOnTheEntrysEmployee) {
  // The button finds the employee list by this name. It is registered in this test alone and
  // removed at its end.
  RegisterWindowClass("frmEmployees",
                      [](TComponent* owner) -> TForm* { return CreateForm<TfrmEmployees>(owner); });
  auto* list = OpenList();
  TfrmTimeSheet* editor = EditorOf(list, 1);
  ASSERT_NE(editor, nullptr);
  editor->btnEmployeeClick(editor);
  auto* employees = dynamic_cast<TfrmEmployees*>(Application->FindForm("frmEmployees"));
  ASSERT_NE(employees, nullptr);
  EXPECT_TRUE(employees->Visible());
  // The list opens on the entry's employee.
  EXPECT_EQ(employees->tblEmployee->FieldByName("EmployeeName")->AsString(), "Jane");
  UnregisterWindowClass("frmEmployees");
}

TEST_F(TimeSheetEditorTest, StopwatchAddsToTheHoursTicksTruncateAndStopsRound) {
  const TDateTime start = EncodeDate(2024, 6, 10) + EncodeTime(23, 30, 0, 0);
  FixedClock clock(start);
  auto* list = OpenList();
  TfrmTimeSheet* editor = EditorOf(list, 1);
  ASSERT_NE(editor, nullptr);
  // The stopwatch starts from what is already there, so these 3.5 hours must be kept.
  Set(editor, "Hours", 3.5);
  editor->btnTimerClick(editor);
  EXPECT_TRUE(editor->TimerRunning());
  EXPECT_EQ(editor->btnTimer->Hint(), "Stop timer");
  // The calculator writes the same field, so it is closed while the stopwatch runs.
  EXPECT_FALSE(editor->btnHours->Enabled());
  // 23:30 plus 90 minutes is 01:00 of the next day. Counting with the date as well gives 1.5
  // hours, and 3.5 + 1.5 = 5.0.
  clock.Set(start + 90.0 / (24 * 60));  // across midnight
  // The tick is called directly, so the test does not wait for real time to pass.
  editor->Timer1Timer();
  EXPECT_DOUBLE_EQ(editor->tblTimeSht->FieldByName("Hours")->AsFloat(), 5.0);
  editor->btnTimerClick(editor);
  EXPECT_FALSE(editor->TimerRunning());
  EXPECT_EQ(editor->btnTimer->Hint(), "Start timer");
  EXPECT_TRUE(editor->btnHours->Enabled());
  // Stopping works from the same start as the tick did, so the 1.5 hours are not added a second
  // time.
  EXPECT_DOUBLE_EQ(editor->tblTimeSht->FieldByName("Hours")->AsFloat(), 5.0);

  // From empty: 30 seconds tick as 0.00 and stop as 0.01.
  Set(editor, "Hours", Variant::Null());
  clock.Set(start);
  editor->btnTimerClick(editor);
  // 30 / 3600 is 0.0083 hours: cut to two places it is 0.00, rounded it is 0.01.
  clock.Set(start + 30.0 / kSecsPerDay);
  editor->Timer1Timer();
  EXPECT_EQ(editor->editHours->Text(), "0.00");
  // Closing while it runs and answering Yes stops it and saves.
  dialogs_.AnswerMessage(mrYes);
  editor->Close();
  // Read before the events are processed, as the closed window may be gone afterwards.
  EXPECT_FALSE(editor->TimerRunning());
  uitest::ProcessEvents();
  time_->Refresh();
  ASSERT_TRUE(time_->Locate("TimeSheetID", 1, {}));
  // The saved figure is the rounded one, so closing did stop the watch and did not just keep the
  // last tick.
  EXPECT_DOUBLE_EQ(time_->FieldByName("Hours")->AsFloat(), 0.01);
}

TEST_F(TimeSheetEditorTest, CalculatorGivesTheHoursAndKeepsThemWithoutTyping) {
  auto* list = OpenList();
  TfrmTimeSheet* editor = EditorOf(list, 1);
  ASSERT_NE(editor, nullptr);
  Set(editor, "Hours", 3.5);
  std::string shown_decimal;
  // Queued before the click, because the calculator is modal and holds the click until it is
  // closed.
  QTimer::singleShot(0, [&] {
    TfrmTimeCalculator* calc = TimeCalculator();
    shown_decimal = calc->editDecimal->Text();
    // OK with no time typed must hand back the hours it was opened with.
    calc->SetModalResult(mrOk);
  });
  editor->btnHoursClick(editor);
  EXPECT_EQ(shown_decimal, "3.50");
  EXPECT_DOUBLE_EQ(editor->tblTimeSht->FieldByName("Hours")->AsFloat(), 3.5);

  struct Row {
    const char* start;
    const char* stop;
  };
  QTimer::singleShot(0, [&] {
    TfrmTimeCalculator* calc = TimeCalculator();
    EXPECT_EQ(calc->Caption(), "Hours");
    // The second row stops earlier than it starts and is taken to run past midnight: 22:00 to
    // 02:00 is 4:00.
    const Row rows[] = {{"09:00", "17:30"}, {"22:00", "02:00"}};
    for (int i = 0; i < 2; ++i) {
      calc->editStartTime[i]->SetText(rows[i].start);
      // Setting a text computes nothing; leaving the box does. The flag is false for a start box
      // and true for a stop box.
      calc->TimeBoxExit(i, false);
      calc->editStopTime[i]->SetText(rows[i].stop);
      calc->TimeBoxExit(i, true);
    }
    EXPECT_EQ(calc->editElapsed[0]->Text(), "8:30");
    EXPECT_EQ(calc->editElapsed[1]->Text(), "4:00");
    // A time that cannot be read keeps the row and the total.
    calc->editStopTime[1]->SetText("25:00");
    try {
      calc->TimeBoxExit(1, true);
      // Reached only if the unreadable time is accepted.
      ADD_FAILURE() << "25:00 read as a time";
    } catch (const EConvertError& e) {
      EXPECT_EQ(e.Message(), "'25:00' is not a valid time");
    }
    // 8:30 + 4:00 = 12:30, or 12.50 as a decimal: the second row still counts with its last
    // readable stop time.
    EXPECT_EQ(calc->editTotal->Text(), "12:30");
    EXPECT_EQ(calc->editDecimal->Text(), "12.50");
    calc->SetModalResult(mrOk);
  });
  editor->btnHoursClick(editor);
  EXPECT_DOUBLE_EQ(editor->tblTimeSht->FieldByName("Hours")->AsFloat(), 12.5);

  // Shown again: every box empty, only a start time gives 0 and blank totals.
  QTimer::singleShot(0, [&] {
    TfrmTimeCalculator* calc = TimeCalculator();
    EXPECT_EQ(calc->editStartTime[0]->Text(), "");
    // The time boxes are cleared between uses, while the decimal shows the hours the entry has
    // now.
    EXPECT_EQ(calc->editDecimal->Text(), "12.50");
    calc->editStartTime[0]->SetText("09:00");
    calc->TimeBoxExit(0, false);
    // A start with no stop is typing, so the old total no longer holds and is blanked.
    EXPECT_EQ(calc->editTotal->Text(), "");
    EXPECT_EQ(calc->editDecimal->Text(), "");
    calc->SetModalResult(mrOk);
  });
  editor->btnHoursClick(editor);
  // Blank totals after typing give 0, unlike the first run, where nothing was typed and the hours
  // were kept.
  EXPECT_DOUBLE_EQ(editor->tblTimeSht->FieldByName("Hours")->AsFloat(), 0.0);
  editor->btnCancelClick(editor);
}

}  // namespace
}  // namespace kt7

namespace kt7 {
namespace {

// A date the box refuses does not hold Cancel up: clicking Cancel (or
// choosing it by its letter) discards the entry and closes the window
// without checking the date; OK still checks it.
TEST_F(TimeSheetEditorTest, CancelCancelsWhateverTheDateBoxHolds) {
  FixedClock clock(EncodeDate(2024, 6, 10));
  auto* list = OpenList();
  // Compared at the end, to show that cancelling neither added nor removed an entry.
  const int rows_before = list->tblTimeSht->RecordCount();
  for (const bool by_letter : {false, true}) {
    SCOPED_TRACE(by_letter ? "Alt+C" : "click");
    // Clears the last pass's messages, so that each way of cancelling is judged by its own.
    dialogs_.ClearLog();
    TfrmTimeSheet* editor = EditorOf(list, 1);
    ASSERT_NE(editor, nullptr);
    uitest::Activate(editor);
    editor->editWorkDate->SetFocus();
    uitest::ProcessEvents();
    // Neither 45 nor 13 can be a month, so this is no date in whatever order the locale puts the
    // parts.
    editor->editWorkDate->SetText("45/13/24");
    // Marks the box as changed, so that leaving it would try to read the text.
    editor->editWorkDate->DataLink().Modified();
    // A QPointer turns null when its widget is destroyed, so the window can be asked about below
    // whether it was freed or only hidden.
    QPointer<QWidget> window = editor->Widget();
    if (by_letter) {
      uitest::PressKey(Qt::Key_C, Qt::AltModifier);
      // Choosing a button by its letter presses it visibly and fires the click a moment later, so
      // events must keep running for a while.
      QEventLoop wait;  // the button's animated click
      QTimer::singleShot(250, &wait, &QEventLoop::quit);
      wait.exec();
    } else {
      // A real press gives the button the focus first.
      editor->btnCancel->Widget()->setFocus(Qt::MouseFocusReason);
      // The focus has already left the date box by now, so this passes only if moving to Cancel
      // does not check the date.
      uitest::Click(editor->btnCancel);
    }
    uitest::ProcessEvents();
    EXPECT_EQ(MessageTexts(), std::vector<std::string>{});
    EXPECT_EQ(OpenEditor<TfrmTimeSheet>(), nullptr);
    EXPECT_TRUE(window == nullptr || !window->isVisible());
  }
  list->tblTimeSht->Refresh();
  EXPECT_EQ(list->tblTimeSht->RecordCount(), rows_before);
  EXPECT_TRUE(list->tblTimeSht->Locate("TimeSheetID", 1, {}));
  // The refused date never reached the saved entry.
  EXPECT_EQ(list->tblTimeSht->FieldByName("WorkDate")->AsDateTime(), EncodeDate(2024, 3, 4));

  // OK checks the date and shows why it is refused.
  TfrmTimeSheet* editor = EditorOf(list, 1);
  ASSERT_NE(editor, nullptr);
  uitest::Activate(editor);
  editor->editWorkDate->SetFocus();
  uitest::ProcessEvents();
  editor->editWorkDate->SetText("45/13/24");
  editor->editWorkDate->DataLink().Modified();
  dialogs_.ClearLog();
  // The same steps as for Cancel, so the only difference is which button takes the focus.
  editor->btnOK->Widget()->setFocus(Qt::MouseFocusReason);
  uitest::Click(editor->btnOK);
  // Exactly one message: leaving the box and pressing OK must not both report the same date.
  EXPECT_EQ(MessageTexts().size(), 1u);
  // The editor is cancelled only if it is still the open one, since the pointer may no longer be
  // used once the window has closed.
  if (OpenEditor<TfrmTimeSheet>() == editor) editor->btnCancelClick(editor);
  uitest::ProcessEvents();
}

}  // namespace
}  // namespace kt7
