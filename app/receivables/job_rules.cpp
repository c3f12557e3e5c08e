// Job and task-line rules. Relies on the dataset framework (and the engine's
// dataset for flushing); knows nothing of windows.
#include "app/receivables/job_rules.h"
#include "app/shell/setup_rules.h"

#include <algorithm>
#include <array>

#include "engine/components/movari_dataset.h"
#include "engine/components/movari_table.h"
#include "platform/core/format.h"
#include "platform/data/dataset.h"
#include "platform/data/field.h"

namespace kt7 {
namespace {

// Works on datasets the caller passes in and keeps nothing between calls, though several functions
// move the dataset's current record. Task lines go through a pair of calls: SnapshotTaskLines
// copies them into records, and RestoreTaskLines replaces the lines with such a copy. The job
// list's choices go two ways from one structure, into a filter text for a table and into an SQL
// query with its labels for the printed list, and both read the priority through PriorityLimit.
// Changes to the job counters and restored lines are flushed at the end, which does something only
// for an open dataset of the engine.
void Flush(TDataSet* table) {
  if (auto* engine = dynamic_cast<TMOVARIDataSet*>(table); engine != nullptr && table->Active())
    engine->FlushBuffers();
}

// Hands the value on as a Variant, so a null stays a null where AsInteger could not tell it from a
// number.
Variant ValueOf(TDataSet* table, const char* field) {
  return table->FieldByName(field)->Value();
}

// Switches a table's record events off for its lifetime.
class EventsOff {
 public:
  // The handlers are copied before the body clears them. They must be listed here in the same
  // order as in Events, because the destructor puts them back by position.
  explicit EventsOff(TDataSet* t)
      : t_(t), saved_{t->BeforeInsert, t->BeforeEdit,  t->BeforeDelete, t->BeforePost,
                      t->OnNewRecord,  t->AfterDelete, t->AfterPost} {
    for (TDataSetNotifyEvent* e : Events()) *e = nullptr;
  }
  // Runs on an exception too, so the table never stays without its handlers.
  ~EventsOff() {
    int i = 0;
    for (TDataSetNotifyEvent* e : Events()) *e = saved_[i++];
  }
  // A copy would write the saved handlers back a second time, at a moment nobody expects.
  EventsOff(const EventsOff&) = delete;
  EventsOff& operator=(const EventsOff&) = delete;

 private:
  std::array<TDataSetNotifyEvent*, 7> Events() {
    return {&t_->BeforeInsert, &t_->BeforeEdit,  &t_->BeforeDelete, &t_->BeforePost,
            &t_->OnNewRecord,  &t_->AfterDelete, &t_->AfterPost};
  }
  TDataSet* t_;
  TDataSetNotifyEvent saved_[7];
};

bool LocateLine(TDataSet* tasks, int job_id, int line) {
  return tasks->Locate("JobID;LineNo", Variant::ArrayOf({job_id, line}), {});
}

// Posts at once. In a table ordered by LineNo the record changes its place with the post, so
// callers locate the next line by number instead of stepping to it.
void SetLine(TDataSet* tasks, int line) {
  tasks->Edit();
  tasks->FieldByName("LineNo")->SetAsInteger(line);
  tasks->Post();
}

}  // namespace

int TakeJobCtlNumber(TDataSet* ctl, const char* field) {
  // Must be set before the table opens. Exclusive use keeps two users from reading the same
  // counter and getting the same id. Other kinds of dataset are opened as they are.
  if (auto* table = dynamic_cast<TMOVARITable*>(ctl); table != nullptr) table->SetExclusive(true);
  // Stands before Open so that the table is closed on every way out, including an Open or Post
  // that throws. The flush error is caught because an exception leaving a destructor would end the
  // program.
  struct Closer {
    TDataSet* ctl;
    ~Closer() {
      try {
        Flush(ctl);
      } catch (...) {  // the id is taken; a failed flush must not undo it
      }
      ctl->Close();
    }
  } closer{ctl};
  ctl->Open();
  // An empty table gets its first row here, so the counters need no setting up.
  if (ctl->IsEmpty())
    ctl->Append();
  else
    ctl->Edit();
  TField* counter = ctl->FieldByName(field);
  // The counter holds the id to give out next. A stored 7 returns 7 and leaves 8; a null or 0
  // returns 1 and leaves 2.
  const int id = counter->IsNull() || counter->AsInteger() == 0 ? 1 : counter->AsInteger();
  counter->SetAsInteger(id + 1);
  ctl->Post();
  return id;
}

const char* DueDateEntered(const Variant& due_date) {
  return due_date.IsNull() ? "B" : "A";
}

int PrioritySpin(std::string_view text, bool up) {
  int value = 0;
  if (!TryStrToInt(Trim(text), value)) value = up ? 9 : 11;
  value += up ? 1 : -1;
  // Also pulls typed numbers into the range: 250 going down becomes 249 and then 99, and 1 going
  // down becomes 0 and then 1 again.
  return std::clamp(value, 1, 99);
}

// The range of PrioritySpin is not applied here: "150" gives 150.
int PriorityLimit(std::string_view text) {
  int value = 0;
  return TryStrToInt(Trim(text), value) ? value : 9999;
}

std::string SuspendedCustomerMessage(const std::string& number, const std::string& name) {
  return "Customer '" + number + ": " + name + "'" + " has been suspended";
}

std::vector<TTaskRecord> SnapshotTaskLines(TDataSet* tasks) {
  std::vector<TTaskRecord> saved;
  saved.reserve(10);
  if (tasks->IsEmpty()) return saved;
  const TBookmark current = tasks->GetBookmark();
  // Keeps attached controls from following the cursor through all the lines.
  tasks->DisableControls();
  for (tasks->First(); !tasks->Eof(); tasks->Next()) {
    TTaskRecord r;
    r.JobID = tasks->FieldByName("JobID")->AsInteger();
    r.TaskID = tasks->FieldByName("TaskID")->AsInteger();
    r.LineNo = tasks->FieldByName("LineNo")->AsInteger();
    r.TaskName = tasks->FieldByName("TaskName")->AsString();
    r.Notes = tasks->FieldByName("Notes")->AsString();
    r.Completed = tasks->FieldByName("Completed")->AsBoolean();
    // These five keep their nulls, so a line without a due date or rate gets none on restoring,
    // rather than a zero.
    r.DueDate = ValueOf(tasks, "DueDate");
    r.TaskTypeID = ValueOf(tasks, "TaskTypeID");
    r.EmployeeID = ValueOf(tasks, "EmployeeID");
    r.EstimatedHours = ValueOf(tasks, "EstimatedHours");
    r.RateOverride = ValueOf(tasks, "RateOverride");
    saved.push_back(std::move(r));
  }
  try {
    tasks->GotoBookmark(current);
  } catch (...) {  // the line may have gone meanwhile; the first line will do
  }
  tasks->EnableControls();
  return saved;
}

void RestoreTaskLines(TDataSet* tasks, const std::vector<TTaskRecord>& saved) {
  EventsOff off(tasks);
  // Each Delete leaves the cursor on a remaining line, so the loop runs until the dataset shows
  // none. It must be limited to one job beforehand, or the lines of other jobs go as well.
  // Deleting comes before appending because the saved lines bring back their old ids and numbers.
  tasks->First();
  while (!tasks->IsEmpty()) tasks->Delete();
  for (const TTaskRecord& r : saved) {
    if (r.TaskID == 0) continue;
    tasks->Append();
    tasks->FieldByName("JobID")->SetAsInteger(r.JobID);
    tasks->FieldByName("TaskID")->SetAsInteger(r.TaskID);
    tasks->FieldByName("LineNo")->SetAsInteger(r.LineNo);
    tasks->FieldByName("TaskName")->SetAsString(r.TaskName);
    tasks->FieldByName("Notes")->SetAsString(r.Notes);
    tasks->FieldByName("Completed")->SetAsBoolean(r.Completed);
    tasks->FieldByName("DueDate")->SetValue(r.DueDate);
    tasks->FieldByName("TaskTypeID")->SetValue(r.TaskTypeID);
    tasks->FieldByName("EmployeeID")->SetValue(r.EmployeeID);
    tasks->FieldByName("EstimatedHours")->SetValue(r.EstimatedHours);
    tasks->FieldByName("RateOverride")->SetValue(r.RateOverride);
    tasks->Post();
  }
  Flush(tasks);
}

bool MoveTaskLine(TDataSet* tasks, int job_id, bool up) {
  // The field object follows the cursor: read before the step it gives the moved line's number,
  // read after it the neighbour's.
  TField* line = tasks->FieldByName("LineNo");
  if (line->IsNull()) return false;
  const int a = line->AsInteger();
  if (up)
    tasks->Prior();
  else
    tasks->Next();
  const int c = line->AsInteger();
  // At the first or last line the step leaves the cursor where it was, so both numbers are equal.
  if (a == c) return false;
  SetLine(tasks, 0);
  if (LocateLine(tasks, job_id, a)) SetLine(tasks, c);
  if (LocateLine(tasks, job_id, 0)) SetLine(tasks, a);
  LocateLine(tasks, job_id, c);
  return true;
}

bool TJobFilterChoices::HasCriteria() const {
  return CustomerID != 0 || ProjectLeaderID != 0 || !AllPriorities ||
         OkToProceed != TYesNoAll::kAll;
}

TListFilter JobListFilter(const TJobFilterChoices& choices, bool outstanding) {
  TListFilter result;
  // Without choices only the outstanding condition remains, and FilterChecked is not set.
  if (!choices.HasCriteria()) {
    result.Filtered = outstanding;
    if (outstanding) result.Text = "Completed = false";
    return result;
  }
  std::vector<std::string> terms;
  if (choices.CustomerID != 0)
    terms.push_back("(CustomerID = " + std::to_string(choices.CustomerID) + ")");
  if (choices.ProjectLeaderID != 0)
    terms.push_back("(ProjectLeaderID = " + std::to_string(choices.ProjectLeaderID) + ")");
  if (!choices.AllPriorities)
    terms.push_back("(Priority <= " + std::to_string(PriorityLimit(choices.PriorityText)) + ")");
  if (choices.OkToProceed != TYesNoAll::kAll)
    terms.push_back(choices.OkToProceed == TYesNoAll::kYes ? "(Authorized = true)"
                                                           : "(Authorized = false)");
  for (size_t i = 0; i < terms.size(); ++i) {
    if (i > 0) result.Text += " AND ";
    result.Text += terms[i];
  }
  // Can begin with AND because at least one term is there: HasCriteria tests the same four choices
  // as the terms above. Customer 5 with priority "3" gives "(CustomerID = 5) AND (Priority <= 3)
  // AND (Completed = false)".
  if (outstanding) result.Text += " AND (Completed = false)";
  result.FilterChecked = true;
  result.Filtered = true;
  return result;
}

// A null filter counts as no choices. The priority condition has a lower bound that JobListFilter
// lacks: jobs must lie above 0 as well as within the limit.
TJobListQuery JobListQuery(const TJobFilterChoices* filter, bool outstanding, bool by_priority) {
  TJobListQuery q;
  q.Select =
      "SELECT J.*, C.CustomerName FROM Job J INNER JOIN Customer C ON J.CustomerID = "
      "C.CustomerID";
  q.Where = outstanding ? "WHERE J.Completed <> true" : "";
  if (filter != nullptr && filter->HasCriteria()) {
    // A condition that is true for all rows, so that each term below can start with AND whether or
    // not outstanding was asked for.
    if (q.Where.empty()) q.Where = " WHERE (1 = 1)";
    if (filter->ProjectLeaderID != 0)
      q.Where += " AND (ProjectLeaderID = " + std::to_string(filter->ProjectLeaderID) + ")";
    // Both joined tables have a CustomerID, so the column needs its J prefix.
    if (filter->CustomerID != 0)
      q.Where += " AND (J.CustomerID = " + std::to_string(filter->CustomerID) + ")";
    // The typed text never reaches the statement: only the number it reads as.
    if (!filter->AllPriorities)
      q.Where += " AND (Priority >0) AND (Priority <= " +
                 std::to_string(PriorityLimit(filter->PriorityText)) + ")";
    if (filter->OkToProceed == TYesNoAll::kYes)
      q.Where += " AND (Authorized = true)";
    else if (filter->OkToProceed == TYesNoAll::kNo)
      q.Where += " AND (Authorized = false)";
  }
  // DueDateEntered stands before DueDate in both orders, which puts jobs without a date after the
  // dated ones instead of wherever a null would sort.
  q.OrderBy = by_priority ? "ORDER BY J.Priority, J.DueDateEntered, J.DueDate"
                          : "ORDER BY J.DueDateEntered, J.DueDate, J.Priority";
  return q;
}

// Leader and customer go to the first label, priority and approval to the second. An empty second
// text makes TrptJobs::Open lower the first label. The priority appears as typed, not as the
// number PriorityLimit reads from it.
std::pair<std::string, std::string> JobListLabels(const TJobFilterChoices& filter,
                                                  const std::string& leader_name,
                                                  const std::string& customer_name) {
  std::pair<std::string, std::string> labels;
  if (filter.ProjectLeaderID != 0) labels.first += "     Project Leader: " + leader_name;
  if (filter.CustomerID != 0) labels.first += "     Customer: " + customer_name;
  if (!filter.AllPriorities) labels.second += "     Min Priority: " + filter.PriorityText;
  if (filter.OkToProceed == TYesNoAll::kYes)
    labels.second += "     OK to Proceed: Yes";
  else if (filter.OkToProceed == TYesNoAll::kNo)
    labels.second += "     OK to Proceed: No";
  return labels;
}

// TrptJobs compares its title with this text to decide whether completed task lines print, so
// titles for that report should come from here.
std::string JobListTitle(bool outstanding) {
  return outstanding ? "Jobs (Outstanding)" : "Jobs";
}

std::string JobListCaption(bool outstanding, bool filtered) {
  return MarkedListCaption("Jobs", outstanding, filtered);
}

}  // namespace kt7
