/*
 * Checks the job rules on two levels: functions that turn form choices into numbers, filter text,
 * SQL and captions, and functions that read and change records in a company database. The first
 * group runs as plain tests on literal inputs. The second shares a fixture that creates the tables
 * before each test, stores a few rows and reads them back through a range or a second table
 * object. Each database test builds on what its earlier steps left in the tables, so those steps
 * cannot be reordered.
 */
#include "app/receivables/job_rules.h"

#include <vector>

#include "../shell/company_db_support.h"
#include "app/receivables/employee_rules.h"
#include "app/receivables/task_type_rules.h"
#include "app/shell/company_create.h"
#include "platform/core/exceptions.h"

namespace kt7 {
namespace {

// The number moves by one and is held at the ends, so 99 up stays 99 and 1 down stays 1. Text that
// is no number gives 10 itself, not 11 or 9; the empty text is tried in both directions to show
// that.
TEST(JobRules, PrioritySpinStaysWithinOneTo99AndStartsAtTenFromNoNumber) {
  struct Case {
    const char* text;
    bool up;
    int result;
  } const cases[] = {{"99", true, 99}, {"1", false, 1},    {"", true, 10},   {"", false, 10},
                     {"x", true, 10},  {"10", true, 11},   {"10", false, 9}, {"98", true, 99},
                     {"2", false, 1},  {"<All>", true, 10}};
  // All cases share this one check, so the text and direction are printed to tell which case
  // failed.
  for (const auto& c : cases) EXPECT_EQ(PrioritySpin(c.text, c.up), c.result) << c.text << c.up;
}

// The letter serves as a sort key: in ascending order "A" comes before "B", so jobs with a due
// date precede those whose date is null.
TEST(JobRules, DueDateEnteredPutsDatedJobsFirst) {
  EXPECT_STREQ(DueDateEntered(Variant(46000.0)), "A");
  EXPECT_STREQ(DueDateEntered(Variant::Null()), "B");
}

TEST(JobRules, ListFilterFollowsTheChoicesAndOutstanding) {
  TJobFilterChoices customer;
  customer.CustomerID = 10005;
  // With AllPriorities off the priority counts as a choice even when its text is no number. "abc"
  // then becomes the limit 9999, and the list is still marked as filtered.
  TJobFilterChoices priority;
  priority.AllPriorities = false;
  priority.PriorityText = "abc";
  TJobFilterChoices hold;
  hold.OkToProceed = TYesNoAll::kNo;
  // Sets every choice at once to fix the order of the conditions: customer, project leader,
  // priority, authorisation.
  TJobFilterChoices every;
  every.CustomerID = 7;
  every.ProjectLeaderID = 3;
  every.AllPriorities = false;
  every.PriorityText = "5";
  every.OkToProceed = TYesNoAll::kYes;
  // The cases hold pointers to the choices above, so those objects must outlive the array.
  struct Case {
    const TJobFilterChoices* choices;
    bool outstanding;
    bool checked;
    bool filtered;
    const char* text;
  } const cases[] = {
      {&customer, true, true, true, "(CustomerID = 10005) AND (Completed = false)"},
      {&customer, false, true, true, "(CustomerID = 10005)"},
      {&priority, false, true, true, "(Priority <= 9999)"},
      {&hold, true, true, true, "(Authorized = false) AND (Completed = false)"},
      {&every, false, true, true,
       "(CustomerID = 7) AND (ProjectLeaderID = 3) AND (Priority <= 5) AND (Authorized = true)"},
  };
  for (const auto& c : cases) {
    const TListFilter f = JobListFilter(*c.choices, c.outstanding);
    EXPECT_EQ(f.Text, c.text);
    EXPECT_EQ(f.FilterChecked, c.checked) << c.text;
    EXPECT_EQ(f.Filtered, c.filtered) << c.text;
  }
  // With nothing chosen the two marks part: FilterChecked follows the dialog's choices alone,
  // while Filtered is also on for the outstanding view. The outstanding condition then stands
  // without brackets, unlike when it follows another one.
  const TJobFilterChoices none;
  const TListFilter outstanding = JobListFilter(none, true);
  EXPECT_FALSE(outstanding.FilterChecked);
  EXPECT_TRUE(outstanding.Filtered);
  EXPECT_EQ(outstanding.Text, "Completed = false");
  const TListFilter all = JobListFilter(none, false);
  EXPECT_FALSE(all.FilterChecked);
  EXPECT_FALSE(all.Filtered);
}

TEST(JobRules, PrintedListQueryNeverCarriesTypedPriorityText) {
  TJobFilterChoices f;
  f.CustomerID = 10005;
  f.AllPriorities = false;
  f.PriorityText = "5";
  f.OkToProceed = TYesNoAll::kYes;
  // The first flag asks for outstanding jobs only, the second for priority order. With the second
  // off, the due date fields lead and the priority comes last.
  TJobListQuery q = JobListQuery(&f, true, true);
  EXPECT_EQ(q.Select,
            "SELECT J.*, C.CustomerName FROM Job J INNER JOIN Customer C ON J.CustomerID = "
            "C.CustomerID");
  // The priority choice becomes a range here, above 0 and up to the limit, where the list's own
  // filter has the upper limit alone.
  EXPECT_EQ(q.Where,
            "WHERE J.Completed <> true AND (J.CustomerID = 10005) AND (Priority >0) AND "
            "(Priority <= 5) AND (Authorized = true)");
  EXPECT_EQ(q.OrderBy, "ORDER BY J.Priority, J.DueDateEntered, J.DueDate");
  // The choices hold ids only, so the project leader's and customer's names are passed in. Who the
  // jobs are for goes on the first label, priority and authorisation on the second.
  const auto labels = JobListLabels(f, "", "Acme");
  EXPECT_EQ(labels.first, "     Customer: Acme");
  EXPECT_EQ(labels.second, "     Min Priority: 5     OK to Proceed: Yes");
  EXPECT_EQ(JobListTitle(true), "Jobs (Outstanding)");

  // The limit is turned into a number before it enters the SQL. This text is no number, so 9999
  // takes its place and none of the typed characters reach the clause.
  f.PriorityText = "5) OR (1=1";
  f.CustomerID = 0;
  f.ProjectLeaderID = 4;
  f.OkToProceed = TYesNoAll::kNo;
  // Without the outstanding condition, "(1 = 1)" gives the following AND parts something to attach
  // to. Null choices with that view off need no clause at all, as checked below.
  q = JobListQuery(&f, false, false);
  EXPECT_EQ(q.Where,
            " WHERE (1 = 1) AND (ProjectLeaderID = 4) AND (Priority >0) AND (Priority <= 9999) "
            "AND (Authorized = false)");
  EXPECT_EQ(q.OrderBy, "ORDER BY J.DueDateEntered, J.DueDate, J.Priority");
  EXPECT_EQ(JobListQuery(nullptr, false, true).Where, "");
  EXPECT_EQ(JobListLabels(f, "Lee", "").first, "     Project Leader: Lee");
}

// Both marks share one pair of brackets, and with no mark the brackets go too.
TEST(JobRules, ListCaptionFromItsMarks) {
  EXPECT_EQ(JobListCaption(true, true), "Jobs (Outstanding, Filtered)");
  EXPECT_EQ(JobListCaption(true, false), "Jobs (Outstanding)");
  EXPECT_EQ(JobListCaption(false, true), "Jobs (Filtered)");
  EXPECT_EQ(JobListCaption(false, false), "Jobs");
}

class JobTablesTest : public shelltest::CompanyDbTest {
 protected:
  void SetUp() override {
    CompanyDbTest::SetUp();
    CreateAllTables();
  }
  // The task lines of `job` in line order, as a range shows them.
  TMOVARITable* Tasks(int job) {
    TMOVARITable* t = Table("Task");
    // Range values are matched against the current index, so the index is picked first. Giving
    // only the job leaves the line number free, and the lines then come in its order.
    t->SetIndexName("JobIDLineNo");
    t->Open();
    t->SetRange({job}, {job});
    return t;
  }
  // Leaves EstimatedHours and Notes unset and the new line current. Its Post runs any BeforePost
  // handler on the table, which the restore test has to allow for.
  void AddLine(TMOVARITable* tasks, int job, int task, int line, const char* name) {
    tasks->Append();
    tasks->FieldByName("JobID")->SetAsInteger(job);
    tasks->FieldByName("TaskID")->SetAsInteger(task);
    tasks->FieldByName("LineNo")->SetAsInteger(line);
    tasks->FieldByName("TaskName")->SetAsString(name);
    tasks->FieldByName("Completed")->SetAsBoolean(false);
    tasks->Post();
  }
  // "TaskID:LineNo:Name" of every line shown, in order.
  static std::vector<std::string> Lines(TMOVARITable* tasks) {
    // Walks to the end of the table, so anything a test wants to know about the current line must
    // be read before this call.
    std::vector<std::string> out;
    for (tasks->First(); !tasks->Eof(); tasks->Next())
      out.push_back(tasks->FieldByName("TaskID")->AsString() + ":" +
                    tasks->FieldByName("LineNo")->AsString() + ":" +
                    tasks->FieldByName("TaskName")->AsString());
    return out;
  }
};

TEST_F(JobTablesTest, JobCtlCountsFromOneAndNeverGivesBack) {
  TMOVARITable* ctl = Table("JobCtl");
  ctl->Open();
  // Both counters start at 0, yet the first number given is 1. Each counter advances on its own.
  AppendRow(ctl, {{"NextJobID", 0}, {"NextTaskID", 0}});
  // The table is handed over closed; the call opens it itself and leaves it closed again, even
  // after a refusal.
  ctl->Close();
  EXPECT_EQ(TakeJobCtlNumber(ctl, "NextJobID"), 1);
  EXPECT_EQ(TakeJobCtlNumber(ctl, "NextTaskID"), 1);
  EXPECT_EQ(TakeJobCtlNumber(ctl, "NextTaskID"), 2);
  EXPECT_EQ(TakeJobCtlNumber(ctl, "NextJobID"), 2);
  EXPECT_FALSE(ctl->Active());

  // Held exclusively elsewhere: one attempt, the engine's refusal, no id.
  TMOVARITable* other = Table("JobCtl");
  other->SetExclusive(true);
  other->Open();
  EXPECT_NE(EngineCode([&] { TakeJobCtlNumber(ctl, "NextJobID"); }), 0u);
  EXPECT_FALSE(ctl->Active());
  other->Close();
  // The refused attempt used up nothing: job number 2 was the last one given, so 3 follows.
  EXPECT_EQ(TakeJobCtlNumber(ctl, "NextJobID"), 3);
}

TEST_F(JobTablesTest, RestoreWritesBackExactlyTheSavedLines) {
  TMOVARITable* tasks = Tasks(1);
  AddLine(tasks, 1, 10, 1, "Design");
  AddLine(tasks, 1, 11, 2, "Build");
  AddLine(tasks, 1, 12, 3, "Test");
  // The line added last is still current, so this edits task 12, which is saved[2] in the
  // snapshot.
  tasks->Edit();
  tasks->FieldByName("EstimatedHours")->SetAsFloat(2.5);
  tasks->FieldByName("Notes")->SetAsString("<p>x</p>");
  tasks->Post();
  TMOVARITable* other = Table("Task");
  other->Open();
  AddLine(other, 2, 20, 1, "Other job");

  // Stops on the middle line, so that a snapshot leaving the cursor at either end would be
  // noticed.
  tasks->First();
  tasks->Next();
  const std::vector<TTaskRecord> saved = SnapshotTaskLines(tasks);
  ASSERT_EQ(saved.size(), 3u);
  EXPECT_EQ(tasks->FieldByName("TaskID")->AsInteger(), 11);  // back on the current line
  // Hours that were not entered stay null in the snapshot and do not turn into 0.
  EXPECT_TRUE(saved[0].EstimatedHours.IsNull());
  EXPECT_DOUBLE_EQ(saved[2].EstimatedHours.AsDouble(), 2.5);

  // Two lines added, one saved line deleted; the events must stay silent.
  int posts = 0;
  tasks->BeforePost = [&](TDataSet*) { ++posts; };
  AddLine(tasks, 1, 13, 4, "New 1");
  AddLine(tasks, 1, 14, 5, "New 2");
  tasks->Locate("TaskID", 11, {});
  tasks->Delete();
  // The two added lines have already run the handler, so the count starts again just before the
  // restore.
  posts = 0;
  RestoreTaskLines(tasks, saved);
  EXPECT_EQ(posts, 0);
  EXPECT_TRUE(tasks->BeforePost != nullptr);
  // Tasks 13 and 14 are gone, and task 11 is back under its old id and line number.
  EXPECT_EQ(Lines(tasks), (std::vector<std::string>{"10:1:Design", "11:2:Build", "12:3:Test"}));
  tasks->Last();
  EXPECT_DOUBLE_EQ(tasks->FieldByName("EstimatedHours")->AsFloat(), 2.5);
  EXPECT_EQ(tasks->FieldByName("Notes")->AsString(), "<p>x</p>");
  // The other job's line lies outside the range and must survive the restore.
  EXPECT_EQ(Lines(Tasks(2)), (std::vector<std::string>{"20:1:Other job"}));

  // A new job's cancel: nothing saved, every line goes.
  RestoreTaskLines(tasks, {});
  EXPECT_TRUE(tasks->IsEmpty());
}

TEST_F(JobTablesTest, MoveSwapsNumbersThroughZeroAndKeepsTheMovedLineCurrent) {
  TMOVARITable* tasks = Tasks(1);
  AddLine(tasks, 1, 10, 1, "A");
  AddLine(tasks, 1, 11, 2, "B");
  AddLine(tasks, 1, 12, 3, "C");
  tasks->First();
  // The first line cannot go up nor the last one down; the call returns false and the numbers stay
  // as they were.
  EXPECT_FALSE(MoveTaskLine(tasks, 1, true));
  tasks->Last();
  EXPECT_FALSE(MoveTaskLine(tasks, 1, false));
  EXPECT_EQ(Lines(tasks), (std::vector<std::string>{"10:1:A", "11:2:B", "12:3:C"}));

  tasks->Last();
  // C goes from 3 to 2 and B from 2 to 3. Only LineNo changes hands; ids and names stay with their
  // lines.
  EXPECT_TRUE(MoveTaskLine(tasks, 1, true));
  EXPECT_EQ(tasks->FieldByName("TaskID")->AsInteger(), 12);
  EXPECT_EQ(tasks->FieldByName("LineNo")->AsInteger(), 2);
  EXPECT_EQ(Lines(tasks), (std::vector<std::string>{"10:1:A", "12:2:C", "11:3:B"}));

  tasks->First();
  EXPECT_TRUE(MoveTaskLine(tasks, 1, false));
  EXPECT_EQ(tasks->FieldByName("TaskID")->AsInteger(), 10);
  EXPECT_EQ(Lines(tasks), (std::vector<std::string>{"12:1:C", "10:2:A", "11:3:B"}));
}

// The next id is one above the highest found among employees, time sheets, tasks and job leaders.
// A task naming 6 gives 7, although 4 and 5 are free.
TEST_F(JobTablesTest, EmployeeIdsSkipIdsThatTimeTasksOrJobsStillName) {
  EXPECT_EQ(NextEmployeeID(), 1);
  TMOVARITable* employees = Table("Employee");
  employees->Open();
  for (int id : {1, 2, 3})
    AppendRow(employees, {{"EmployeeID", id}, {"EmployeeName", "E" + std::to_string(id)}});
  employees->Last();
  employees->Delete();
  // No record names the deleted employee 3, so that id is given out again.
  EXPECT_EQ(NextEmployeeID(), 3);

  TMOVARITable* time = Table("TimeSht");
  time->Open();
  AppendRow(time, {{"EmployeeID", 3}});
  EXPECT_EQ(NextEmployeeID(), 4);
  TMOVARITable* tasks = Table("Task");
  tasks->Open();
  AppendRow(tasks, {{"EmployeeID", 6}});
  EXPECT_EQ(NextEmployeeID(), 7);
  TMOVARITable* jobs = Table("Job");
  jobs->Open();
  AppendRow(jobs, {{"ProjectLeaderID", 9}});
  EXPECT_EQ(NextEmployeeID(), 10);
}

// Each character is a tax code of its own, so "PG" needs two taxes. An empty text passes, and a
// refusal names the character that matched no tax: Q in "PGQ".
TEST_F(JobTablesTest, TaxCodesMustEachBeATaxsCode) {
  TMOVARITable* taxes = Table("Tax");
  taxes->Open();
  AppendRow(taxes, {{"TaxID", 1}, {"TaxCode", "P"}});
  AppendRow(taxes, {{"TaxID", 2}, {"TaxCode", "G"}});
  EXPECT_EQ(TaxCodesRefusal("PG", taxes), "");
  EXPECT_EQ(TaxCodesRefusal("", taxes), "");
  EXPECT_EQ(TaxCodesRefusal("X", taxes), "Tax Code 'X' does not exist on any taxes");
  EXPECT_EQ(TaxCodesRefusal("PGQ", taxes), "Tax Code 'Q' does not exist on any taxes");
}

}  // namespace
}  // namespace kt7
