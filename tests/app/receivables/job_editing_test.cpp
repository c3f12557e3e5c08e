/*
 * Runs TJobEditing against a company database with real Job and Task tables. The fixture seeds the
 * counters, customers and a task type, then Reopen() links Task to Job as its detail and attaches
 * a new editing object to both. The tests change fields and post on the tables directly, so the
 * editing rules show up as exceptions, filled-in fields and assigned numbers. Ok() or Cancel()
 * then ends the edit, and Lines() shows which task lines remain.
 */
#include "app/receivables/job_editing.h"
#include "app/shell/company_create.h"

#include <memory>
#include <vector>

#include "../shell/company_db_support.h"
#include "engine/components/movari_query.h"
#include "platform/core/exceptions.h"
#include "platform/data/data_source.h"

namespace kt7 {
namespace {

class JobEditingTest : public shelltest::CompanyDbTest {
 protected:
  void SetUp() override {
    CompanyDbTest::SetUp();
    CreateAllTables();
    TMOVARITable* ctl = Table("JobCtl");
    ctl->Open();
    // With both counters at 0, the first job and the first task are each numbered 1, which the
    // expected ids below depend on.
    AppendRow(ctl, {{"NextJobID", 0}, {"NextTaskID", 0}});
    ctl->Close();
    customers_ = Table("Customer");
    customers_->Open();
    AppendRow(customers_, {{"CustomerID", 10005},
                           {"CustomerNo", "1001"},
                           {"CustomerName", "Acme"},
                           {"Contact", "Ann"},
                           {"Suspended", false}});
    // This customer differs from the first in being suspended, so a test can choose a customer
    // that exists and is still refused.
    AppendRow(customers_, {{"CustomerID", 10006},
                           {"CustomerNo", "1002"},
                           {"CustomerName", "Bolt"},
                           {"Contact", "Bob"},
                           {"Suspended", true}});
    types_ = Table("TaskType");
    types_->Open();
    AppendRow(types_, {{"TaskTypeID", 1}, {"TypeName", "Consulting"}});
    time_ = Table("TimeSht");
    time_->Open();
    // This comes last because the editing object is handed customers_, types_ and time_, which
    // must be set by then.
    Reopen();
  }

  // A fresh editor over fresh components, as each opening of the window.
  void Reopen() {
    job_ = Table("Job");
    job_->Open();
    source_ = new TDataSource(owner_.get());
    source_->SetDataSet(job_);
    task_ = Table("Task");
    // The index keeps lines in LineNo order within a job, and the master link limits task_ to the
    // job that job_ stands on. Moving job_ therefore changes which lines task_ shows.
    task_->SetIndexName("JobIDLineNo");
    task_->SetMasterSource(source_);
    task_->SetMasterFields("JobID");
    task_->Open();
    auto* last = new TMOVARIQuery(owner_.get());
    last->SetSessionName(kCompanySessionName);
    last->SetDatabaseName(kCompanyDatabaseName);
    // Finds the largest line number of one job. No value is given to :JobID here, and for a job
    // without lines the result is null rather than 0.
    last->SQL().SetText("SELECT max(LineNo) FROM Task\nWHERE JobID=:JobID");
    // The new object is built before the assignment destroys the previous one, so Attach() runs
    // only once the old one is gone.
    editing_ = std::make_unique<TJobEditing>(
        TJobEditing::Tables{job_, task_, Table("JobCtl"), customers_, time_, types_, last, "KT7"});
    editing_->Attach();
  }

  // Fills in the customer and the name, the two fields a job cannot be posted without, and leaves
  // the job unposted for the caller to go on with.
  void NewJob(const char* name) {
    job_->Append();
    job_->FieldByName("JobName")->SetAsString(name);
    job_->FieldByName("CustomerID")->SetAsInteger(10005);
  }
  void AddLine(const char* name) {
    task_->Append();
    task_->FieldByName("TaskName")->SetAsString(name);
    task_->Post();
  }
  std::vector<std::string> Lines() {
    std::vector<std::string> out;
    for (task_->First(); !task_->Eof(); task_->Next())
      out.push_back(task_->FieldByName("TaskID")->AsString() + ":" +
                    task_->FieldByName("LineNo")->AsString() + ":" +
                    task_->FieldByName("TaskName")->AsString());
    return out;
  }
  // Returns the message of the exception the action raises, or an empty string if it raises none.
  // Comparing the result with a text therefore also fails when the action was wrongly allowed.
  static std::string Refusal(const std::function<void()>& action) {
    try {
      action();
    } catch (const Exception& e) {
      return e.Message();
    }
    return {};
  }
  // Reads the stored counter through a table component of its own, apart from the one given to the
  // editing object.
  int Counter(const char* field) {
    TMOVARITable* ctl = Table("JobCtl");
    ctl->Open();
    const int value = ctl->FieldByName(field)->AsInteger();
    ctl->Close();
    return value;
  }

  TMOVARITable* customers_ = nullptr;
  TMOVARITable* types_ = nullptr;
  TMOVARITable* time_ = nullptr;
  TMOVARITable* job_ = nullptr;
  TMOVARITable* task_ = nullptr;
  TDataSource* source_ = nullptr;
  std::unique_ptr<TJobEditing> editing_;
};

TEST_F(JobEditingTest, NewJobIsNumberedWithDefaultsAndLinesFromOne) {
  job_->Append();
  EXPECT_EQ(editing_->Caption(), "New Job");
  EXPECT_EQ(job_->FieldByName("JobID")->AsInteger(), 1);
  EXPECT_EQ(job_->FieldByName("Priority")->AsInteger(), 10);
  EXPECT_TRUE(job_->FieldByName("Authorized")->AsBoolean());
  EXPECT_FALSE(job_->FieldByName("Completed")->AsBoolean());
  EXPECT_FALSE(job_->FieldByName("RequestedOn")->IsNull());

  // A refused Post leaves the new job open, so the test can supply one missing field at a time.
  // The customer is asked for before the name.
  EXPECT_EQ(Refusal([&] { job_->Post(); }), "Field 'Customer' must have a value");
  job_->FieldByName("CustomerID")->SetAsInteger(10005);
  // Choosing the customer fills this from that customer's Contact.
  EXPECT_EQ(job_->FieldByName("RequestedBy")->AsString(), "Ann");
  EXPECT_EQ(Refusal([&] { job_->Post(); }), "Field 'Job Name' must have a value");
  job_->FieldByName("JobName")->SetAsString("Website");
  EXPECT_EQ(editing_->Caption(), "Website");

  AddLine("Design");
  EXPECT_EQ(task_->FieldByName("TaskID")->AsInteger(), 1);
  EXPECT_EQ(task_->FieldByName("LineNo")->AsInteger(), 1);
  task_->Append();
  EXPECT_EQ(Refusal([&] { task_->Post(); }),
            "Field 'Task Name' must have a value...\rMake changes or press Esc to undo");
  task_->FieldByName("TaskName")->SetAsString("Build");
  // Only type 1 was seeded, so 9 stands for a type that has since been removed.
  task_->FieldByName("TaskTypeID")->SetAsInteger(9);
  EXPECT_EQ(Refusal([&] { task_->Post(); }), "Task Type no longer exists");
  task_->FieldByName("TaskTypeID")->SetAsInteger(1);
  task_->Post();
  AddLine("Test");
  editing_->Ok();
  EXPECT_TRUE(editing_->JobSaved());
  EXPECT_EQ(job_->FieldByName("DueDateEntered")->AsString(), "B");
  EXPECT_EQ(Lines(), (std::vector<std::string>{"1:1:Design", "2:2:Build", "3:3:Test"}));

  // Reopened with line 2 deleted, the next line still follows the largest.
  Reopen();
  ASSERT_TRUE(job_->Locate("JobID", 1, {}));
  ASSERT_TRUE(task_->Locate("LineNo", 2, {}));
  dialogs_.AnswerMessage(mrOk);
  editing_->DeleteLine();
  AddLine("Deploy");
  EXPECT_EQ(task_->FieldByName("LineNo")->AsInteger(), 4);

  // A dated job sorts first; clearing the date makes it "B" again.
  job_->FieldByName("DueDate")->SetAsDateTime(46000);
  editing_->Ok();
  EXPECT_EQ(job_->FieldByName("DueDateEntered")->AsString(), "A");
  job_->Edit();
  job_->FieldByName("DueDate")->Clear();
  job_->Post();
  EXPECT_EQ(job_->FieldByName("DueDateEntered")->AsString(), "B");
}

TEST_F(JobEditingTest, CancelWritesBackTheLinesThatWereThere) {
  NewJob("Website");
  AddLine("Design");
  AddLine("Build");
  AddLine("Test");
  editing_->Ok();
  const std::vector<std::string> before = Lines();
  // Taken after the save, so the later comparison covers only the numbers used up by the cancelled
  // edit.
  const int next_task = Counter("NextTaskID");

  Reopen();
  ASSERT_TRUE(job_->Locate("JobID", 1, {}));
  // The first change edits the line it was made on, though it puts the job
  // into edit state first.
  ASSERT_TRUE(task_->Locate("LineNo", 3, {}));
  task_->Edit();
  task_->FieldByName("TaskName")->SetAsString("Changed");
  task_->Post();
  EXPECT_EQ(Lines(), (std::vector<std::string>{"1:1:Design", "2:2:Build", "3:3:Changed"}));
  AddLine("New 1");
  EXPECT_EQ(job_->State(), dsEdit);  // a line change holds the job
  AddLine("New 2");
  // With "Build" deleted as well, Cancel() has to undo all three kinds of change: one line edited,
  // two added and one removed.
  ASSERT_TRUE(task_->Locate("LineNo", 2, {}));
  dialogs_.AnswerMessage(mrOk);
  editing_->DeleteLine();
  editing_->Cancel();
  EXPECT_EQ(Lines(), before);
  // The numbers given to "New 1" and "New 2" are not handed back, so the counter stays two higher
  // although both lines are gone.
  EXPECT_EQ(Counter("NextTaskID"), next_task + 2);

  // Cancel of a new job takes its lines with it.
  Reopen();
  NewJob("Scrap");
  AddLine("A");
  AddLine("B");
  editing_->Cancel();
  EXPECT_FALSE(job_->Locate("JobName", "Scrap", {}));
  // This table has no master link, so it sees the tasks of every job. The three found are those of
  // "Website", and none of "Scrap" is left behind.
  TMOVARITable* all = Table("Task");
  all->Open();
  EXPECT_EQ(all->RecordCount(), 3);
}

TEST_F(JobEditingTest, BookedTimeGuardsCustomerTasksAndTypes) {
  NewJob("Website");
  AddLine("Design");
  editing_->Ok();
  // The time row can name job 1 and task 1 only because Ok() has already saved them under those
  // numbers.
  AppendRow(time_, {{"JobID", 1}, {"TaskID", 1}});

  job_->Edit();
  // A suspended customer and an empty one both get the time sheet message, so booked time is
  // checked before the customer itself. The field keeps its old value each time.
  for (const Variant& v : {Variant(10006), Variant::Null()}) {
    EXPECT_EQ(Refusal([&] { job_->FieldByName("CustomerID")->SetValue(v); }),
              "Customer cannot be changed... \rTime Sheet(s) already exist");
    EXPECT_EQ(job_->FieldByName("CustomerID")->AsInteger(), 10005);
  }
  job_->Cancel();

  task_->First();
  // Confirming the question is not enough, as the booked time still blocks the delete. Answering
  // Cancel raises EAbort instead, which is why the second call is checked by type and not by
  // message.
  dialogs_.AnswerMessage(mrOk);
  EXPECT_EQ(Refusal([&] { editing_->DeleteLine(); }),
            "Unable to delete task 'Design'...\rTime Sheet(s) exist");
  dialogs_.AnswerMessage(mrCancel);
  EXPECT_THROW(editing_->DeleteLine(), EAbort);
  task_->Edit();
  // Lines in the other tests post without a task type. Here it is required because time is booked
  // on the task.
  task_->FieldByName("TaskTypeID")->Clear();
  EXPECT_EQ(Refusal([&] { task_->Post(); }),
            "Field 'Task Type' must have a value...\rTime Sheet(s) exist.\rMake changes or press "
            "Esc to undo");
  task_->Cancel();
  editing_->Cancel();

  // Without time, a suspended customer is still refused.
  Reopen();
  NewJob("Other");
  // The new job has no time booked, so the customer itself is now checked: 10006 is suspended, and
  // 1 is not in the table.
  EXPECT_EQ(Refusal([&] { job_->FieldByName("CustomerID")->SetAsInteger(10006); }),
            "Customer '1002: Bolt' has been suspended");
  EXPECT_EQ(Refusal([&] { job_->FieldByName("CustomerID")->SetAsInteger(1); }),
            "Customer not found");
  // Clearing the customer is allowed here and empties the contact name that came with it.
  job_->FieldByName("CustomerID")->Clear();
  EXPECT_TRUE(job_->FieldByName("RequestedBy")->IsNull());
}

TEST_F(JobEditingTest, MovesSwapNumbersAndCancelPutsThemBack) {
  NewJob("Website");
  AddLine("A");
  AddLine("B");
  AddLine("C");
  editing_->Ok();
  Reopen();
  ASSERT_TRUE(job_->Locate("JobID", 1, {}));
  task_->Last();
  // Moving "C" up swaps its line number with that of "B", giving 2 and 3, while both keep their
  // TaskID. The cursor stays on the moved line.
  EXPECT_TRUE(editing_->MoveLine(true));
  EXPECT_EQ(task_->FieldByName("TaskName")->AsString(), "C");
  EXPECT_EQ(Lines(), (std::vector<std::string>{"1:1:A", "3:2:C", "2:3:B"}));
  editing_->Cancel();
  EXPECT_EQ(Lines(), (std::vector<std::string>{"1:1:A", "2:2:B", "3:3:C"}));
}

}  // namespace
}  // namespace kt7
