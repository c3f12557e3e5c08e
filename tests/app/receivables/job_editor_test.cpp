// The job editor, its notes window and the job list's commands that open
// them, driven as a user does.
#include "app/receivables/job_editor.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QScrollBar>
#include <QTextCursor>
#include <QTextEdit>
#include <QTimer>

#include "../shell/setup_support.h"
#include "../shell/shell_window_support.h"
#include "app/receivables/customer_list.h"
#include "app/receivables/customer_search.h"
#include "app/receivables/job_notes.h"
#include "app/receivables/job_windows.h"
#include "app/receivables/jobs.h"
#include "app/receivables/jobs_filter.h"
#include "app/receivables/receivables_filters.h"
#include "app/receivables/time_sheet_rules.h"
#include "app/receivables/time_sheets.h"
#include "app/shell/app_helpers.h"
#include "app/shell/link_opener.h"
#include "app/shell/window_registry.h"
#include "platform/core/clock.h"
#include "platform/ui/control.h"
#include "window_fit.h"

namespace kt7 {
namespace {

using uitest::PressKey;
using uitest::TypeText;

// Seeds two customers, two task types and one job with three lines, which the tests' expected
// numbers come from. A change to a seeded value moves results in several tests: the customer
// number 1001, the contact names and the line numbers 1, 2 and 5 are compared literally.
class JobEditorTest : public shelltest::SetupListTest {
 protected:
  bool WithMainWindow() const override { return true; }
  void SetUp() override {
    SetupListTest::SetUp();
    TMOVARITable* ctl = Table("JobCtl");
    ctl->Open();
    // Both counters start at 10, clear of the seeded job 1 and tasks 1 to 3, so the first job or
    // task the editor creates is recognised by the ID 10.
    AppendRow(ctl, {{"NextJobID", 10}, {"NextTaskID", 10}});
    ctl->Close();
    TMOVARITable* customers = Table("Customer");
    customers->Open();
    AppendRow(customers, {{"CustomerID", 10005},
                          {"CustomerNo", "1001"},
                          {"CustomerName", "Acme"},
                          {"Contact", "Ann"},
                          {"Phone", "555-0100"},
                          {"Suspended", false}});
    // Unlike Acme, Bolt is given no phone. Neither customer is given an e-mail address, which the
    // list's e-mail command test depends on.
    AppendRow(customers, {{"CustomerID", 10006},
                          {"CustomerNo", "1002"},
                          {"CustomerName", "Bolt"},
                          {"Contact", "Bob"},
                          {"Suspended", false}});
    TMOVARITable* types = Table("TaskType");
    types->Open();
    AppendRow(types, {{"TaskTypeID", 1}, {"TypeName", "Consulting"}});
    AppendRow(types, {{"TaskTypeID", 2}, {"TypeName", "Design"}});
    TMOVARITable* jobs = Table("Job");
    jobs->Open();
    // Priority 5 differs from the 10 that the editor gives a new job, so a copy shows whether the
    // priority was taken over or set afresh.
    AppendRow(jobs, {{"JobID", 1},
                     {"JobName", "Website"},
                     {"CustomerID", 10005},
                     {"RequestedBy", "Ann"},
                     {"Priority", 5},
                     {"Authorized", true},
                     {"Completed", false},
                     {"EstimatedPrice", 1500.0},
                     {"DueDateEntered", "B"}});
    TMOVARITable* tasks = Table("Task");
    tasks->Open();
    for (auto [id, line, name] :
         {std::tuple{1, 1, "Plan"}, std::tuple{2, 2, "Draw"}, std::tuple{3, 5, "Build"}})
      AppendRow(tasks, {{"TaskID", id},
                        {"JobID", 1},
                        {"LineNo", line},
                        {"TaskName", name},
                        {"TaskTypeID", 1},
                        {"Completed", false}});
    tasks->Close();
    RegisterJobWindows();
  }
  // The names include windows that just some tests register, such as the customer and time sheet
  // lists. A test that registers a further window class has to add its name here, or the class
  // outlives the test.
  void TearDown() override {
    for (const char* name :
         {"frmEmployees", "frmTaskTypes", kJobsWindow, kJobsFilterWindow, kJobEditorWindow,
          kCustomersWindow, kTimeSheetsWindow, kTimeSheetsFilterWindow, kCustomersFilterWindow,
          kARInvoicesFilterWindow, kARPaymentsFilterWindow})
      UnregisterWindowClass(name);
    SetupListTest::TearDown();
  }
  // The cast result is used unchecked, so this relies on SetUp having registered the job windows
  // first.
  TfrmJobs* List() {
    auto* list = dynamic_cast<TfrmJobs*>(FindOrCreateWindow(kJobsWindow));
    list->Show();
    return list;
  }
  // Gives the editor's lines in table order as "number:name", for example "5:Build". The walk
  // moves the editor's own cursor and leaves it past the last line, so a test that goes on to use
  // the current line must position the table again.
  static std::vector<std::string> Lines(TfrmJob* e) {
    std::vector<std::string> out;
    TDataSet* t = e->tblTask;
    for (t->First(); !t->Eof(); t->Next())
      out.push_back(t->FieldByName("LineNo")->AsString() + ":" +
                    t->FieldByName("TaskName")->AsString());
    return out;
  }
  // Counts the stored tasks of every job, not just those of the job being edited, so a copy of the
  // three-line job raises the result from 3 to 6.
  int CountTasks() {
    TMOVARITable* t = Table("Task");
    t->Open();
    const int n = t->GetCursorRecordCount();
    t->Close();
    return n;
  }
  // Leaves through Cancel, which discards what the test changed. The messages are processed so
  // that the closing completes before the test goes on; the pointer must not be used afterwards.
  void Close(TfrmJob* e) {
    e->btnCancelClick(nullptr);
    Application->ProcessMessages();
  }
};

TEST_F(JobEditorTest, ANewJobFromTheListTakesItsLinesFromTheKeyboard) {
  TfrmJobs* list = List();
  JobsNewClick(list);
  TfrmJob* e = LastJobEditor();
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->Caption(), "New Job");
  // The ID 10 comes from the NextJobID counter, while the priority 10 on the next line is the
  // editor's default; the two are equal by coincidence.
  EXPECT_EQ(e->tblJob->FieldByName("JobID")->AsInteger(), 10);
  EXPECT_EQ(e->tblJob->FieldByName("Priority")->AsInteger(), 10);
  uitest::Activate(e);
  // Setting the ID alone must bring the rest along: the number box shows Bolt's 1002 and
  // RequestedBy takes the customer's contact, Bob.
  e->tblJob->FieldByName("CustomerID")->SetAsInteger(10006);
  EXPECT_EQ(e->editCustomerNo->Text(), "1002");
  EXPECT_EQ(e->tblJob->FieldByName("RequestedBy")->AsString(), "Bob");
  e->FocusControl(e->editJobName);
  TypeText("Logo");
  PressKey(VK_NEXT);  // into the grid, the name stored
  EXPECT_EQ(e->Caption(), "Logo");
  ASSERT_EQ(e->ActiveControl(), e->DBGrid1);
  TypeText("Sketch");
  PressKey(VK_RETURN);
  EXPECT_EQ(e->DBGrid1->SelectedIndex(), 1);  // "Task Type": chosen from its list
  // The letter opens the pick list at the entry it begins, "Design", whose TaskTypeID is 2. The
  // Enter that accepts it is sent to the list's own widget, not to the grid.
  TypeText("d");
  auto* list_box = e->DBGrid1->PickListWidget();
  ASSERT_NE(list_box, nullptr);
  PressKey(Qt::Key_Return, Qt::NoModifier, list_box);
  EXPECT_EQ(e->tblTask->FieldByName("TaskTypeID")->AsInteger(), 2);
  e->DBGrid1->SetSelectedIndex(4);  // "Done": keys set it
  TypeText("y");
  EXPECT_TRUE(e->tblTask->FieldByName("Completed")->AsBoolean());
  TypeText(" ");
  EXPECT_FALSE(e->tblTask->FieldByName("Completed")->AsBoolean());
  PressKey(VK_NEXT);  // posts the line and appends the next
  EXPECT_EQ(e->tblTask->State(), dsInsert);
  PressKey(VK_NEXT);  // on an empty line: to OK
  EXPECT_EQ(e->ActiveControl(), e->btnOK);
  e->btnOKClick(nullptr);
  Application->ProcessMessages();
  EXPECT_EQ(LastJobEditor(), nullptr);

  TMOVARITable* tasks = Table("Task");
  tasks->Open();
  ASSERT_TRUE(tasks->Locate("TaskName", Variant("Sketch"), {}));
  EXPECT_EQ(tasks->FieldByName("JobID")->AsInteger(), 10);
  EXPECT_EQ(tasks->FieldByName("LineNo")->AsInteger(), 1);
  EXPECT_EQ(tasks->FieldByName("TaskID")->AsInteger(), 10);
  tasks->Close();
  EXPECT_EQ(list->tblJob->FieldByName("JobID")->AsInteger(), 10);  // the list follows
}

// In the "Done" column the flag's keys set it and stay there; Enter moves
// on as in every other column, and another key changes nothing.
TEST_F(JobEditorTest, DoneColumnTakesItsKeysAndEnterMovesOn) {
  // Both cases of a letter count, and the last key wins: "Yn" sets the flag, then clears it, and
  // stays in column 4. Space toggles, so two spaces end at false. Enter alone moves to column 5
  // with the flag untouched.
  const struct {
    const char* keys;  // typed into "Done" on the first line ('\r' is Enter)
    bool done;         // the flag afterwards
    int column;        // the grid's column afterwards
  } cases[] = {
      {"y", true, 4},   {"D", true, 4},   {"Yn", false, 4}, {" ", true, 4},
      {"  ", false, 4}, {"\r", false, 5}, {"y\r", true, 5}, {"x", false, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("keys \"") + c.keys + "\"");
    // The editor is opened anew for each case and cancelled at its end, so the flag starts at
    // false each time whatever the case before it set.
    TfrmJob* e = OpenJobEditor(1);
    ASSERT_NE(e, nullptr);
    uitest::Activate(e);
    e->FocusControl(e->DBGrid1);
    e->tblTask->First();
    e->DBGrid1->SetSelectedIndex(4);
    for (const char* k = c.keys; *k != '\0'; ++k) {
      // Enter is sent as a key press with its virtual key code, the other characters as typed
      // text.
      if (*k == '\r')
        PressKey(VK_RETURN);
      else
        TypeText(QString(QChar(*k)));
    }
    EXPECT_EQ(e->tblTask->FieldByName("Completed")->AsBoolean(), c.done);
    EXPECT_EQ(e->DBGrid1->SelectedIndex(), c.column);
    // Enter moves along the columns of the same line; it must not step to the next record.
    EXPECT_EQ(e->tblTask->FieldByName("LineNo")->AsInteger(), 1) << "the line";
    EXPECT_EQ(MessageTexts(), std::vector<std::string>{});
    Close(e);
  }
}

TEST_F(JobEditorTest, CopyKeepsTheLineNumbersAndCancelRemovesTheCopy) {
  TfrmJobs* list = List();
  ASSERT_TRUE(list->tblJob->Locate("JobID", Variant(1), {}));
  JobsCopyClick(list);
  TfrmJob* e = LastJobEditor();
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->Caption(), "New (copied) Job");
  EXPECT_EQ(e->tblJob->FieldByName("JobName")->AsString(), "Website");
  // RequestedBy is carried over from the source job, whereas the priority below is not: the source
  // has 5 and the copy gets 10.
  EXPECT_EQ(e->tblJob->FieldByName("RequestedBy")->AsString(), "Ann");
  EXPECT_EQ(e->tblJob->FieldByName("Priority")->AsInteger(), 10);  // the editor's default
  EXPECT_EQ(Lines(e), (std::vector<std::string>{"1:Plan", "2:Draw", "5:Build"}));
  // The next number follows the highest one in use: 5 + 1 = 6, although the copy has just three
  // lines.
  EXPECT_EQ(e->Editing().NextLineNo(), 6);
  // The copied lines are already stored while the editor is open, 3 + 3 = 6. Cancel therefore has
  // to delete records, not merely drop edits, which the counts after it check for both tasks and
  // jobs.
  EXPECT_EQ(CountTasks(), 6);
  Close(e);
  EXPECT_EQ(CountTasks(), 3);
  TMOVARITable* jobs = Table("Job");
  jobs->Open();
  EXPECT_EQ(jobs->GetCursorRecordCount(), 1);
  jobs->Close();
}

// A move that cannot happen (the first line up, the last down) leaves the
// job as it was: closing asks nothing. A real move counts as a change.
TEST_F(JobEditorTest, AMoveOffTheEndsChangesNothing) {
  TfrmJob* e = OpenJobEditor(1);
  uitest::Activate(e);
  e->FocusControl(e->DBGrid1);
  e->tblTask->First();
  e->popMoveUp->Click();
  e->tblTask->Last();
  e->popMoveDown->Click();
  EXPECT_EQ(Lines(e), (std::vector<std::string>{"1:Plan", "2:Draw", "5:Build"}));
  // The job still being in browse state shows that the two refused moves did not mark it as
  // changed.
  EXPECT_EQ(e->tblJob->State(), dsBrowse);
  // The window's own Close is used here instead of the fixture's helper, because Cancel would
  // discard changes and so could not show whether closing asks about them.
  e->Close();
  Application->ProcessMessages();
  EXPECT_EQ(MessageTexts(), std::vector<std::string>{});
  EXPECT_EQ(Application->FindForm(kJobEditorWindow), nullptr);

  e = OpenJobEditor(1);
  uitest::Activate(e);
  e->tblTask->First();
  e->tblTask->Next();
  // With "Draw" current, moving up exchanges its number with that of "Plan": 1 and 2 change places
  // while "Build" keeps 5.
  e->popMoveUp->Click();
  EXPECT_EQ(Lines(e), (std::vector<std::string>{"1:Draw", "2:Plan", "5:Build"}));
  // The move alters task records, yet it is the job table that goes into edit state; that is how
  // the editor knows there is something to save or cancel.
  EXPECT_EQ(e->tblJob->State(), dsEdit);
  Close(e);
}

TEST_F(JobEditorTest, PrioritySpinCustomerBoxAndGridDelete) {
  TfrmJob* e = OpenJobEditor(1);
  uitest::Activate(e);
  e->tblJob->Edit();
  // Priorities run from 1 to 99. At either end a further step leaves the value alone instead of
  // wrapping or going out of range.
  e->tblJob->FieldByName("Priority")->SetAsInteger(99);
  e->spinPriorityUpClick(nullptr);
  EXPECT_EQ(e->tblJob->FieldByName("Priority")->AsInteger(), 99);
  e->tblJob->FieldByName("Priority")->SetAsInteger(1);
  e->FocusControl(e->editPriority);
  // Typed in the box, the minus key acts as a step down and is not entered as text.
  TypeText("-");
  EXPECT_EQ(e->tblJob->FieldByName("Priority")->AsInteger(), 1);
  // An empty priority has nothing to step from, so the step gives the default 10.
  e->tblJob->FieldByName("Priority")->Clear();
  e->spinPriorityDownClick(nullptr);
  EXPECT_EQ(e->tblJob->FieldByName("Priority")->AsInteger(), 10);

  // A letter in the customer number box opens the search with it.
  auto seen = std::make_shared<bool>(false);
  char replay = 0;
  std::string caption;
  // The handler has to be in place before the key is typed, because the search window is modal and
  // TypeText does not return until it closes. It notes what the window was opened with and
  // cancels, so the customer stays as it was.
  shelltest::WhenModal(
      kCustomerSearchWindow,
      [&](TForm* f) {
        auto* search = static_cast<TfrmCustomerSearch*>(f);
        replay = search->ReplayKey;
        caption = search->Caption();
        search->SetModalResult(mrCancel);
      },
      seen);
  e->FocusControl(e->editCustomerNo);
  TypeText("s");
  ASSERT_TRUE(*seen);
  EXPECT_EQ(replay, 's');
  EXPECT_EQ(caption, "Customer");
  uitest::Activate(e);
  // Escape drops the unfinished text and shows the number of the job's current customer again,
  // 1001 for Acme.
  e->editCustomerNo->SetText("zz");
  PressKey(VK_ESCAPE);
  EXPECT_EQ(e->editCustomerNo->Text(), "1001");

  // Delete in "Task Type" clears the line's type.
  e->FocusControl(e->DBGrid1);
  e->tblTask->First();
  e->DBGrid1->SetSelectedIndex(1);
  PressKey(VK_DELETE);
  EXPECT_TRUE(e->tblTask->FieldByName("TaskTypeID")->IsNull());
  // The cleared type gets past the editor's line saving before Cancel is pressed, so the check on
  // the stored task below shows that Cancel also undoes line changes made before it.
  EXPECT_TRUE(e->Editing().TaskLinesSaved());
  Close(e);
  TMOVARITable* tasks = Table("Task");
  tasks->Open();
  ASSERT_TRUE(tasks->Locate("TaskID", Variant(1), {}));
  EXPECT_EQ(tasks->FieldByName("TaskTypeID")->AsInteger(), 1);  // Cancel put it back
  tasks->Close();
}

// A customer number typed at full speed, every key queued before the first
// is handled, reaches the search the first key opens, in order; Enter there
// takes exactly that customer.
TEST_F(JobEditorTest, ACustomerNumberTypedAtFullSpeedIsTakenWhole) {
  TfrmJob* e = OpenJobEditor(1);
  uitest::Activate(e);
  e->FocusControl(e->editCustomerNo);
  // Events left from opening and focusing are handled first, so that the queue then holds the
  // test's keys alone.
  uitest::ProcessEvents();
  // A search left open by a fault ends instead of hanging the test.
  const uitest::ModalGuard guard;
  QWidget* box = e->editCustomerNo->Widget();
  // Five keys make ten events, all addressed to the number box even though the search opens on the
  // first one. The remaining "002" and Enter have to find their way from the box to the search.
  // Qt's event queue owns the posted events and deletes them.
  for (QChar c : QStringLiteral("1002\r")) {
    // Qt's key codes for the digits equal their character codes, but Enter's does not equal '\r',
    // so it is mapped by hand.
    const int key = c == QLatin1Char('\r') ? static_cast<int>(Qt::Key_Return) : c.unicode();
    QCoreApplication::postEvent(box, new QKeyEvent(QEvent::KeyPress, key, Qt::NoModifier, c));
    QCoreApplication::postEvent(box, new QKeyEvent(QEvent::KeyRelease, key, Qt::NoModifier, c));
  }
  uitest::ProcessEvents();
  EXPECT_EQ(e->tblJob->FieldByName("CustomerID")->AsInteger(), 10006);
  EXPECT_EQ(MessageTexts(), std::vector<std::string>{});
  Close(e);
}

// Tab typed at full speed after the number takes exactly that customer and
// leaves the box; a number naming no customer is refused with the box's
// message.
TEST_F(JobEditorTest, ACustomerNumberEndedByTabAtFullSpeedIsTakenOrRefused) {
  const struct {
    const char* typed;
    int customer;  // 0: refused
  } cases[] = {{"1002\t", 10006}, {"1099\t", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    // The log is emptied for each case so that the message expected for 1099 cannot be confused
    // with one from an earlier pass.
    dialogs_.ClearLog();
    TfrmJob* e = OpenJobEditor(1);
    uitest::Activate(e);
    // The customer before typing is what a refused number has to leave in place.
    const int before = e->tblJob->FieldByName("CustomerID")->AsInteger();
    e->FocusControl(e->editCustomerNo);
    uitest::ProcessEvents();
    uitest::TypeAtFullSpeed(e->editCustomerNo->Widget(), QString::fromLatin1(c.typed));
    // Whichever way the number ends, the search opened by the first key must not be left on the
    // screen.
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    if (c.customer != 0) {
      EXPECT_EQ(e->tblJob->FieldByName("CustomerID")->AsInteger(), c.customer);
      EXPECT_EQ(MessageTexts(), std::vector<std::string>{});
      EXPECT_FALSE(e->editCustomerNo->Focused());
    } else {
      EXPECT_EQ(e->tblJob->FieldByName("CustomerID")->AsInteger(), before);
      EXPECT_EQ(MessageTexts(), std::vector<std::string>{"Customer not found"});
    }
    Close(e);
  }
}

TEST_F(JobEditorTest, DatesStepWithKeysAndTheEmptyMaskClearsThem) {
  TfrmJob* e = OpenJobEditor(1);
  uitest::Activate(e);
  e->FocusControl(e->DBGrid1);
  e->tblTask->First();
  e->DBGrid1->SetSelectedIndex(3);  // "Due"
  TypeText("+");                    // from today, a day on
  TField* due = e->tblTask->FieldByName("DueDate");
  ASSERT_FALSE(due->IsNull());
  // With no date to start from, "+" counts from today, giving tomorrow. The clock's date is used
  // on both sides, so the test does not depend on the day it runs.
  EXPECT_EQ(due->AsDateTime(), ClockToday() + 1);
  PressKey(VK_F2);
  PressKey(VK_DELETE);  // the whole text selected: the empty mask
  PressKey(VK_TAB);
  EXPECT_TRUE(due->IsNull());
  e->tblJob->Edit();
  e->tblJob->FieldByName("DueDate")->SetAsDateTime(ClockToday());
  // On the job's own field the mask without digits counts as no date, the same as in the grid
  // above, and must not raise an error.
  e->tblJob->FieldByName("DueDate")->SetText("  /  /  ");
  EXPECT_TRUE(e->tblJob->FieldByName("DueDate")->IsNull());
  e->btnOKClick(nullptr);
  Application->ProcessMessages();
  TMOVARITable* jobs = Table("Job");
  jobs->Open();
  ASSERT_TRUE(jobs->Locate("JobID", Variant(1), {}));
  // Setting and then clearing the due date leaves the stored DueDateEntered at "B", as the fixture
  // seeded it.
  EXPECT_EQ(jobs->FieldByName("DueDateEntered")->AsString(), "B");
  jobs->Close();
  EXPECT_TRUE(dialogs_.Messages().empty());
}

TEST_F(JobEditorTest, NotesWindowFindsWrapsAndStoresAnEmptiedNote) {
  TfrmJob* e = OpenJobEditor(1);
  e->tblJob->Edit();
  // The positions checked below count from 0 in this text: the first "apple" covers 4 to 9, the
  // second 15 to 20, and 20 is also the end.
  e->tblJob->FieldByName("Notes")->SetAsString("one apple, two apple");
  TfrmJobNotes* notes = JobNotesWindow();
  notes->Bind(e->dsJob, "Notes");
  notes->Show();
  notes->FormShow(notes);
  TDBRichNotes* box = notes->memoNotes;
  notes->popFindClick(notes);
  TfrmNotesFind* find = notes->FindDialog1;
  find->editFind->SetText("apple");
  find->btnFindNextClick(nullptr);
  EXPECT_EQ(box->TextEdit()->textCursor().selectionStart(), 4);
  find->btnFindNextClick(nullptr);
  EXPECT_EQ(box->TextEdit()->textCursor().selectionStart(), 15);
  // No match is left after position 20, so the third search reports that it has finished instead
  // of selecting anything new. The cursor stays at 20 until the find window closes, which puts it
  // at 15, the start of the last match.
  find->btnFindNextClick(nullptr);
  ASSERT_EQ(dialogs_.Messages().size(), 1u);
  EXPECT_EQ(dialogs_.Messages()[0].text, Application->Title() + " has finished searching.");
  EXPECT_EQ(box->TextEdit()->textCursor().position(), 20);
  notes->FindDialog1->Close();
  EXPECT_EQ(box->TextEdit()->textCursor().position(), 15);

  box->SetWordWrap(false);
  EXPECT_EQ(box->TextEdit()->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);

  // The text is removed through the document's cursor, so the data link is told of the change
  // explicitly; closing the window then stores it. An emptied box must store an empty string, not
  // the markup of an empty document.
  box->TextEdit()->selectAll();
  box->TextEdit()->textCursor().removeSelectedText();
  box->DataLink().Modified();
  notes->Close();
  EXPECT_EQ(e->tblJob->FieldByName("Notes")->AsString(), "");
  Close(e);
}

// "Font..." in both notes boxes: the dialog starts on the selection's font
// and OK applies name, size, style and colour to the selection only; Cancel
// changes nothing.
TEST_F(JobEditorTest, FontCommandOfBothNotesBoxesSetsTheSelectionsFont) {
  TfrmJob* e = OpenJobEditor(1);
  e->tblJob->Edit();
  e->tblJob->FieldByName("Notes")->SetAsString("one apple, two apple");
  TfrmJobNotes* window = JobNotesWindow();
  window->Bind(e->dsJob, "Notes");
  window->Show();
  window->FormShow(window);
  // One notes box with its pop-up menu and the captions expected there. The editor's menu has
  // "Edit..." in addition, as the notes window is itself the place for editing.
  struct Box {
    TDBRichNotes* notes;
    TPopupMenu* menu;
    std::vector<std::string> items;
  };
  for (const Box& b : {Box{e->memoNotes,
                           e->popNotes,
                           {"Edit...", "Font...", "Bold", "Underline", "Find...", "Word Wrap"}},
                       Box{window->memoNotes,
                           window->popNotes,
                           {"Font...", "Bold", "Underline", "Find...", "Word Wrap"}}}) {
    // The item count identifies the box in a failure message: 6 for the editor, 5 for the notes
    // window.
    SCOPED_TRACE(b.items.size());
    std::vector<std::string> captions;
    for (int i = 0; i < b.menu->Items()->Count(); ++i)
      captions.push_back(b.menu->Items()->Items(i)->Caption());
    EXPECT_EQ(captions, b.items);
    // Both forms have an item named popFont, so it is looked up through the owner of the menu
    // under test.
    TMenuItem* font = dynamic_cast<TMenuItem*>(b.menu->Owner()->FindComponent("popFont"));
    ASSERT_NE(font, nullptr);

    QTextEdit* edit = b.notes->TextEdit();
    QTextCursor first(edit->document());
    first.setPosition(4);
    first.setPosition(9, QTextCursor::KeepAnchor);  // the first "apple"
    edit->setTextCursor(first);
    TFontChoice chosen;
    chosen.name = "Courier";
    chosen.size = 14;
    chosen.bold = true;
    chosen.italic = true;
    chosen.underline = true;
    chosen.color = clRed;
    std::vector<TFontChoice> shown;
    std::vector<bool> answers = {false, true};  // Cancel, then OK
    const TFontChooser previous = FontChooser();
    FontChooser() = [&](TFontChoice& f) {
      shown.push_back(f);
      const bool ok = answers[shown.size() - 1];
      if (ok) f = chosen;
      return ok;
    };
    font->Click();
    EXPECT_FALSE(b.notes->SelectionFont().bold);
    font->Click();
    FontChooser() = previous;
    ASSERT_EQ(shown.size(), 2u);
    // The second opening still shows the plain black font, so the cancelled first one changed
    // nothing, and the dialog starts from the selection's font rather than from the last choice.
    EXPECT_FALSE(shown[1].bold);
    EXPECT_FALSE(shown[1].underline);
    EXPECT_EQ(shown[1].color, clBlack);
    EXPECT_GT(shown[1].size, 0);

    const TFontChoice now = b.notes->SelectionFont();
    EXPECT_EQ(now.name, "Courier");
    EXPECT_EQ(now.size, 14);
    EXPECT_TRUE(now.bold && now.italic && now.underline);
    EXPECT_FALSE(now.strike_out);
    EXPECT_EQ(now.color, clRed);
    // The rest of the text keeps its font.
    QTextCursor second(edit->document());
    // Positions 16 to 20 lie inside the second "apple", outside the range that was given the new
    // font.
    second.setPosition(16);
    second.setPosition(20, QTextCursor::KeepAnchor);
    edit->setTextCursor(second);
    EXPECT_FALSE(b.notes->SelectionFont().bold);
    EXPECT_NE(b.notes->SelectionFont().color, clRed);
    // Writes the box's content to the field at once, so that the stored markup can be searched.
    // The colour is kept there in hexadecimal, clRed as #ff0000.
    b.notes->UpdateRecord();
    const std::string stored = e->tblJob->FieldByName("Notes")->AsString();
    EXPECT_NE(stored.find("Courier"), std::string::npos) << stored;
    EXPECT_NE(stored.find("#ff0000"), std::string::npos) << stored;
    // Both boxes show the same field, so the plain text is restored for the next pass to start
    // without formatting.
    e->tblJob->FieldByName("Notes")->SetAsString("one apple, two apple");
  }
  window->Close();
  Close(e);
}

TEST_F(JobEditorTest, ListCommandsReachTheCustomerAndItsPhone) {
  TfrmJobs* list = List();
  ASSERT_TRUE(list->tblJob->Locate("JobID", Variant(1), {}));
  std::string opened;
  // Replaces the real opener with one that records the address, so no mail program starts. It
  // refers to the local string and is taken out again at the end of the test.
  LinkOpener() = [&](const std::string& url) {
    opened = url;
    return true;
  };
  JobsEMailClick(list);
  EXPECT_EQ(opened, "");  // no address: nothing opens
  JobsEditClick(list);
  TfrmJob* e = LastJobEditor();
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->tblJob->FieldByName("JobName")->AsString(), "Website");
  EXPECT_EQ(e->tblJob->State(), dsBrowse);
  EXPECT_EQ(ShowJobOfTimeEntry(1), e);  // a time entry's job uses the open editor
  // No job of the fixture has the number 99, and the answer is null rather than an empty editor.
  EXPECT_EQ(ShowJobOfTimeEntry(99), nullptr);
  Application->ProcessMessages();
  e = OpenJobEditor(1);

  // The editor's customer button: the whole customer list on the customer.
  RegisterCustomerWindows();  // with the time sheet windows
  e->btnCustomerClick(nullptr);
  auto* customers = dynamic_cast<TTableListWindow*>(Application->FindForm(kCustomersWindow));
  ASSERT_NE(customers, nullptr);
  EXPECT_EQ(customers->ListTable()->FieldByName("CustomerID")->AsInteger(), 10005);
  // The list is placed on the customer but not narrowed to it, so the other customers can still be
  // reached.
  EXPECT_FALSE(customers->ListTable()->Filtered());
  Close(e);

  // The list's Time Sheet(s): the time sheet list filtered to the job.
  JobsTimeSheetsClick(list);
  auto* sheets = dynamic_cast<TTableListWindow*>(Application->FindForm(kTimeSheetsWindow));
  ASSERT_NE(sheets, nullptr);
  EXPECT_EQ(sheets->ListTable()->Filter(), "(JobID = 1)");
  EXPECT_TRUE(sheets->FilterItem()->Checked());
  EXPECT_TRUE(dialogs_.Messages().empty());
  LinkOpener() = nullptr;
}

TEST_F(JobEditorTest, JobListAndTimeSheetListDrillToEachOther) {
  TMOVARITable* jobs = Table("Job");
  jobs->Open();
  AppendRow(jobs, {{"JobID", 2},
                   {"JobName", "Logo"},
                   {"CustomerID", 10006},
                   {"Priority", 1},
                   {"Authorized", true},
                   {"Completed", false}});
  jobs->Close();
  TMOVARITable* time = Table("TimeSht");
  time->Open();
  // Entries 1 and 2 belong to job 1 and entry 3 to job 2; entry 2 is already invoiced. The ID is
  // also the day in March 2024, so newest first means 2 before 1.
  for (auto [id, job, invoice] :
       {std::tuple{1, 1, Variant::Null()}, std::tuple{2, 1, Variant("10001")},
        std::tuple{3, 2, Variant::Null()}})
    AppendRow(time, {{"TimeSheetID", id},
                     {"EmployeeID", 7},
                     {"CustomerID", job == 1 ? 10005 : 10006},
                     {"JobID", job},
                     {"TaskID", 1},
                     {"WorkDate", EncodeDate(2024, 3, id)},
                     {"Hours", 1.0},
                     {"InvoiceNo", invoice}});
  time->Close();
  RegisterTimeSheetWindows();
  // A customer left chosen in the time sheet filter dialog does not narrow the drill.
  auto* filter = dynamic_cast<TfrmTimeSheetsFilter*>(FindOrCreateWindow(kTimeSheetsFilterWindow));
  ASSERT_NE(filter, nullptr);
  filter->SetCustomerID(10006);

  TfrmJobs* list = List();
  // Collects the IDs that pass the filter, in list order. It leaves the cursor past the end, which
  // is why the test positions the table before it uses the job commands.
  auto shown = [](TfrmTimeSheets* sheets) {
    std::vector<int> ids;
    TDataSet* t = sheets->tblTimeSht;
    for (t->First(); !t->Eof(); t->Next())
      ids.push_back(t->FieldByName("TimeSheetID")->AsInteger());
    return ids;
  };
  auto item = [list](const char* name) {
    return dynamic_cast<TMenuItem*>(list->FindComponent(name));
  };
  ASSERT_TRUE(list->tblJob->Locate("JobID", Variant(1), {}));
  item("mnuTimeSheets")->Click();
  auto* sheets = dynamic_cast<TfrmTimeSheets*>(Application->FindForm(kTimeSheetsWindow));
  ASSERT_NE(sheets, nullptr);
  EXPECT_TRUE(sheets->Visible());
  EXPECT_EQ(sheets->Caption(), "Time Sheets (Filtered)");
  // With the outstanding filter on, the invoiced entry 2 would be left out of the job's time.
  EXPECT_FALSE(sheets->mnuOutstanding->Checked());
  EXPECT_EQ(sheets->tblTimeSht->Filter(), "(JobID = 1)");
  EXPECT_EQ(shown(sheets), (std::vector<int>{2, 1}));  // the billed time too, newest first
  // The drill writes its choice into the filter dialog: job 1 is set and the customer 10006 chosen
  // earlier is cleared to 0. Otherwise the two would contradict each other, as job 1 belongs to
  // 10005.
  EXPECT_EQ(filter->GetJobID(), 1);
  EXPECT_EQ(filter->GetCustomerID(), 0);

  // Back from a time entry to its job, in the job editor.
  ASSERT_TRUE(sheets->tblTimeSht->Locate("TimeSheetID", Variant(2), {}));
  ASSERT_TRUE(sheets->mnuJob->Enabled());
  sheets->mnuJob->Click();
  TfrmJob* editor = dynamic_cast<TfrmJob*>(Application->FindForm(kJobEditorWindow));
  ASSERT_NE(editor, nullptr);
  EXPECT_TRUE(editor->Visible());
  EXPECT_EQ(editor->tblJob->FieldByName("JobName")->AsString(), "Website");
  Close(editor);

  // The pop-up's Time Sheet(s) with the list already open, then the job again.
  ASSERT_TRUE(list->tblJob->Locate("JobID", Variant(2), {}));
  item("popTimeSheets")->Click();
  // The open list is reused, and the new job's filter replaces the old one instead of being added
  // to it.
  EXPECT_EQ(sheets->tblTimeSht->Filter(), "(JobID = 2)");
  EXPECT_EQ(shown(sheets), std::vector<int>{3});
  EXPECT_EQ(sheets->Caption(), "Time Sheets (Filtered)");
  sheets->tblTimeSht->First();
  sheets->popJob->Click();
  editor = dynamic_cast<TfrmJob*>(Application->FindForm(kJobEditorWindow));
  ASSERT_NE(editor, nullptr);
  EXPECT_EQ(editor->tblJob->FieldByName("JobName")->AsString(), "Logo");
  Close(editor);
  EXPECT_TRUE(dialogs_.Messages().empty());
}

}  // namespace
}  // namespace kt7

namespace kt7 {
namespace {

// A stored date is edited with a two-digit year, as the mask takes it:
// changing the day alone keeps the year.
TEST_F(JobEditorTest, AStoredDateIsEditedThroughTheMaskWithItsYearKept) {
  TfrmJob* e = OpenJobEditor(1);
  uitest::Activate(e);
  e->FocusControl(e->DBGrid1);
  e->tblTask->First();
  e->tblTask->Edit();
  TField* due = e->tblTask->FieldByName("DueDate");
  due->SetAsDateTime(EncodeDate(2026, 4, 7));
  // The date is posted first, so the grid's editing starts from a stored value rather than from a
  // pending one.
  e->tblTask->Post();
  e->DBGrid1->SetSelectedIndex(3);  // "Due"
  PressKey(VK_F2);
  // F2 opens the cell's own line edit, which has the focus and is reached that way.
  auto* box = qobject_cast<QLineEdit*>(QApplication::focusWidget());
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->text().toStdString(), MaskedDate(EncodeDate(2026, 4, 7)));
  box->selectAll();
  // The mask supplies the separators, so six digits suffice: month 04, day 08, year 26. The
  // two-digit year must come back as 2026.
  TypeText("040826");
  PressKey(VK_TAB);
  EXPECT_EQ(due->AsDateTime(), EncodeDate(2026, 4, 8));
  EXPECT_EQ(due->DisplayText(), "08 Apr 26");
}

}  // namespace
}  // namespace kt7

namespace kt7 {
namespace {

// A date box shows "dd mmm yy" while it is not typed in, and takes its mask
// only with the focus: a date typed in the form the box shows is read whole.
TEST_F(JobEditorTest, DateBoxesShowTheirDatesWholeAndTakeThemTypedAsShown) {
  TMOVARITable* jobs = Table("Job");
  jobs->Open();
  ASSERT_TRUE(jobs->Locate("JobID", Variant(1), {}));
  jobs->Edit();
  // Days above 12 cannot pass for months, so reading day and month the wrong way round would fail
  // instead of giving another valid date.
  jobs->FieldByName("RequestedOn")->SetAsDateTime(EncodeDate(2026, 12, 15));
  jobs->FieldByName("DueDate")->SetAsDateTime(EncodeDate(2026, 12, 31));
  jobs->Post();
  jobs->Close();
  TfrmJob* e = OpenJobEditor(1);
  uitest::Activate(e);
  // Reads the text as the box displays it, including any mask characters.
  auto shown = [](TDBEdit* box) {
    return qobject_cast<QLineEdit*>(box->Widget())->displayText().toStdString();
  };
  EXPECT_EQ(shown(e->editRequestedOn), "15 Dec 26");
  EXPECT_EQ(shown(e->editDueDate), "31 Dec 26");
  e->FocusControl(e->editDueDate);
  EXPECT_EQ(shown(e->editDueDate), MaskedDate(EncodeDate(2026, 12, 31)));
  e->editDueDate->SelectAll();
  TypeText("15 Dec 26");
  // Taken before Tab, since leaving the box reformats it; it is printed with a failure to show
  // what the mask made of the keys.
  std::string typed = shown(e->editDueDate);
  PressKey(VK_TAB);
  EXPECT_EQ(MessageTexts(), std::vector<std::string>{}) << typed;
  EXPECT_EQ(e->tblJob->FieldByName("DueDate")->AsDateTime(), EncodeDate(2026, 12, 15)) << typed;
  EXPECT_EQ(shown(e->editDueDate), "15 Dec 26");
  // An empty box takes the date typed from its start as well.
  e->tblJob->FieldByName("DueDate")->Clear();
  e->FocusControl(e->editDueDate);
  // Home puts the cursor at the first position of the mask, so the typed date fills it from the
  // start.
  PressKey(VK_HOME);
  TypeText("31 Dec 26");
  typed = shown(e->editDueDate);
  PressKey(VK_TAB);
  EXPECT_EQ(MessageTexts(), std::vector<std::string>{}) << typed;
  EXPECT_EQ(e->tblJob->FieldByName("DueDate")->AsDateTime(), EncodeDate(2026, 12, 31)) << typed;
  Close(e);
}

// The longest customer, job and project leader names their fields hold show
// whole, in figures (as wide as the letters of most names), and the window
// still fits a 1024x768 screen.
TEST_F(JobEditorTest, TheLongestNamesShowWholeOnA1024PixelScreen) {
  // Builds a name of the given length from repeating digits; 12 would give "012345678901". A
  // cut-off name then shows where it ends.
  const auto full = [](int size) {
    std::string value;
    for (int i = 0; i < size; ++i) value += static_cast<char>('0' + i % 10);
    return value;
  };
  TMOVARITable* employees = Table("Employee");
  employees->Open();
  AppendRow(employees, {{"EmployeeID", 7}, {"EmployeeName", full(30)}});
  employees->Close();
  TMOVARITable* customers = Table("Customer");
  customers->Open();
  ASSERT_TRUE(customers->FindKey({10005}));
  customers->Edit();
  customers->FieldByName("CustomerName")->SetAsString(full(40));
  customers->Post();
  customers->Close();
  TMOVARITable* jobs = Table("Job");
  jobs->Open();
  ASSERT_TRUE(jobs->FindKey({1}));
  jobs->Edit();
  jobs->FieldByName("JobName")->SetAsString(full(80));
  jobs->FieldByName("ProjectLeaderID")->SetAsInteger(7);
  jobs->Post();
  jobs->Close();

  TfrmJob* e = OpenJobEditor(1);
  ASSERT_NE(e, nullptr);
  uitest::Activate(e);
  EXPECT_EQ(e->cboCustomer->Text(), full(40));
  EXPECT_EQ(e->cboProjectLeader->Text(), full(30));
  EXPECT_EQ(e->tblJob->FieldByName("JobName")->AsString(), full(80));
  // The helpers return one text for each fault found, so comparing with an empty list makes a
  // failure print the faults themselves.
  EXPECT_EQ(testsupport::WindowFitFaults("frmJob", e->Widget(), QSize(1024, 768)),
            std::vector<std::string>{});
  EXPECT_EQ(testsupport::ListEntryFitFaults("frmJob", e->Widget()), std::vector<std::string>{});
  Close(e);
}

}  // namespace
}  // namespace kt7
