// The job editor's rules over its tables. Relies on the dataset framework,
// the dialogs service for the delete question and job_rules for numbering,
// snapshots and moves; knows nothing of windows.
#include "app/receivables/job_editing.h"

#include "app/shell/setup_rules.h"
#include "engine/components/movari_dataset.h"
#include "engine/components/movari_query.h"
#include "platform/core/clock.h"
#include "platform/core/dialogs.h"
#include "platform/core/exceptions.h"
#include "platform/data/dataset.h"
#include "platform/data/field.h"

namespace kt7 {
namespace {

// Applies the rules for editing a job with its task lines and lets Cancel put both back. Attach
// hooks the handlers to the tables, so inserts, edits, posts and deletes run through them. The
// first change to a line puts the job into edit and takes a snapshot of the lines, from which
// Cancel restores them. The handlers share the snapshot, the next line number and a flag that
// marks a move in progress. Ok posts and flushes both tables.
bool Editing(const TDataSet* d) {
  return d->State() == dsEdit || d->State() == dsInsert;
}

// Does nothing for a null pointer, a closed table or a dataset that is not the engine's own.
void Flush(TDataSet* d) {
  if (auto* engine = dynamic_cast<TMOVARIDataSet*>(d); engine != nullptr && d->Active())
    engine->FlushBuffers();
}

void OpenIfClosed(TDataSet* d) {
  if (!d->Active()) d->Open();
}

}  // namespace

TJobEditing::TJobEditing(const Tables& tables) : t_(tables) {}

// The handlers capture this object, so it must live as long as the tables can still call them.
void TJobEditing::Attach() {
  t_.Job->OnNewRecord = [this](TDataSet* d) { tblJobNewRecord(d); };
  t_.Job->BeforePost = [this](TDataSet* d) { tblJobBeforePost(d); };
  t_.Job->AfterPost = [this](TDataSet* d) { tblJobAfterPost(d); };
  TField* customer = t_.Job->FieldByName("CustomerID");
  customer->OnValidate = [this](TField* f) { tblJobCustomerIDValidate(f); };
  customer->OnChange = [this](TField* f) { tblJobCustomerIDChange(f); };
  t_.Task->OnNewRecord = [this](TDataSet* d) { tblTaskNewRecord(d); };
  t_.Task->BeforeInsert = [this](TDataSet* d) { tblTaskBeforeChange(d); };
  t_.Task->BeforeEdit = [this](TDataSet* d) { tblTaskBeforeChange(d); };
  t_.Task->BeforeDelete = [this](TDataSet* d) { tblTaskBeforeChange(d); };
  t_.Task->BeforePost = [this](TDataSet* d) { tblTaskBeforePost(d); };
  t_.Task->AfterPost = [this](TDataSet* d) { tblTaskAfterChange(d); };
  t_.Task->AfterDelete = [this](TDataSet* d) { tblTaskAfterChange(d); };
}

int TJobEditing::JobID() const {
  return t_.Job->FieldByName("JobID")->AsInteger();
}

// Answers by moving the current row of TimeSheets, so code that uses this table must not count on
// its position.
bool TJobEditing::HasTime(const char* field, const Variant& id) const {
  OpenIfClosed(t_.TimeSheets);
  return t_.TimeSheets->Locate(field, id, {});
}

void TJobEditing::tblJobNewRecord(TDataSet* DataSet) {
  DataSet->FieldByName("JobID")->SetAsInteger(TakeJobCtlNumber(t_.JobCtl, "NextJobID"));
  DataSet->FieldByName("RequestedOn")->SetAsDateTime(ClockToday());
  DataSet->FieldByName("Priority")->SetAsInteger(10);
  DataSet->FieldByName("Authorized")->SetAsBoolean(true);
  DataSet->FieldByName("Completed")->SetAsBoolean(false);
  DataSet->FieldByName("DueDateEntered")->SetAsString("");
  // A new job has no lines yet, so numbering can start at 1 without a query. The value 0 stands
  // for "not known yet" in tblTaskBeforePost.
  next_line_no_ = 1;
}

void TJobEditing::tblJobBeforePost(TDataSet* DataSet) {
  if (DataSet->FieldByName("CustomerID")->IsNull())
    throw Exception("Field 'Customer' must have a value");
  if (DataSet->FieldByName("JobName")->IsNull())
    throw Exception("Field 'Job Name' must have a value");
  DataSet->FieldByName("DueDateEntered")
      ->SetAsString(DueDateEntered(DataSet->FieldByName("DueDate")->Value()));
  OpenIfClosed(t_.Customers);
  // Looked up again at posting, because the customer may have been deleted since it was chosen.
  if (!t_.Customers->Locate("CustomerID", DataSet->FieldByName("CustomerID")->Value(), {}))
    throw Exception("Customer no longer exists");
}

void TJobEditing::tblJobAfterPost(TDataSet*) {
  job_saved_ = true;
}

void TJobEditing::tblJobCustomerIDValidate(TField* Sender) {
  // Comes before the null check, so clearing the customer is refused too once time is booked on
  // the job.
  if (HasTime("JobID", t_.Job->FieldByName("JobID")->Value()))
    throw Exception("Customer cannot be changed... \rTime Sheet(s) already exist");
  if (Sender->IsNull()) return;
  OpenIfClosed(t_.Customers);
  if (!t_.Customers->Locate("CustomerID", Sender->Value(), {}))
    throw Exception("Customer not found");
  if (t_.Customers->FieldByName("Suspended")->AsBoolean())
    throw Exception(
        SuspendedCustomerMessage(t_.Customers->FieldByName("CustomerNo")->AsString(),
                                 t_.Customers->FieldByName("CustomerName")->AsString()));
}

// Relies on tblJobCustomerIDValidate having just left Customers on the chosen row, and takes the
// contact from there without a second search.
void TJobEditing::tblJobCustomerIDChange(TField* Sender) {
  TField* requested = t_.Job->FieldByName("RequestedBy");
  if (Sender->IsNull())
    requested->Clear();
  else
    requested->SetValue(t_.Customers->FieldByName("Contact")->Value());
}

// LineNo stays null here and is assigned when the line is posted, so an abandoned line uses up no
// line number.
void TJobEditing::tblTaskNewRecord(TDataSet* DataSet) {
  DataSet->FieldByName("JobID")->SetAsInteger(JobID());
  DataSet->FieldByName("TaskID")->SetAsInteger(TakeJobCtlNumber(t_.JobCtl, "NextTaskID"));
  DataSet->FieldByName("Completed")->SetAsBoolean(false);
}

void TJobEditing::SaveTaskLines() {
  // The lines keep their current row while the job goes into edit.
  if (!Editing(t_.Job)) t_.Job->Edit();
  // The snapshot must show the lines before the first change; taking it again later would record
  // changes that Cancel has to undo.
  if (task_lines_saved_) return;
  task_lines_saved_ = true;
  saved_tasks_ = SnapshotTaskLines(t_.Task);
}

void TJobEditing::tblTaskBeforeChange(TDataSet*) {
  SaveTaskLines();
}

void TJobEditing::tblTaskBeforePost(TDataSet* DataSet) {
  // Posts made during a move skip the checks and the numbering, leaving the line numbers to
  // MoveTaskLine.
  if (moving_) return;
  if (DataSet->FieldByName("TaskName")->IsNull())
    throw Exception("Field 'Task Name' must have a value...\rMake changes or press Esc to undo");
  TField* type = DataSet->FieldByName("TaskTypeID");
  // A task may lack a type until time is booked on it; from then on the type is required.
  if (!type->IsNull()) {
    OpenIfClosed(t_.TaskTypes);
    if (!t_.TaskTypes->Locate("TaskTypeID", type->Value(), {}))
      throw Exception("Task Type no longer exists");
  } else if (HasTime("TaskID", DataSet->FieldByName("TaskID")->Value())) {
    throw Exception(
        "Field 'Task Type' must have a value...\rTime Sheet(s) exist.\rMake changes or press Esc "
        "to undo");
  }
  if (DataSet->FieldByName("LineNo")->IsNull()) {
    // The query runs for the first unnumbered line, and the count goes on in memory: if it gives
    // 4, this line gets 4 and the next one 5.
    if (next_line_no_ == 0) {
      auto* query = dynamic_cast<TMOVARIQuery*>(t_.LastLine);
      if (query != nullptr) query->ParamByName("JobID")->SetAsInteger(JobID());
      next_line_no_ = NextIdentifierFrom(t_.LastLine);
    }
    DataSet->FieldByName("LineNo")->SetAsInteger(next_line_no_++);
  }
}

void TJobEditing::tblTaskAfterChange(TDataSet* DataSet) {
  Flush(DataSet);
}

void TJobEditing::DeleteLine() {
  if (t_.Task->IsEmpty() || t_.Task->FieldByName("TaskID")->IsNull()) return;
  const std::string name = t_.Task->FieldByName("TaskName")->AsString();
  if (MessageBox(t_.Title, "Delete task '" + name + "'" + "?", TMsgDlgType::mtConfirmation,
                 mbOKCancel) != mrOk)
    Abort();
  if (HasTime("TaskID", t_.Task->FieldByName("TaskID")->Value()))
    throw Exception("Unable to delete task '" + name + "'" + "...\rTime Sheet(s) exist");
  t_.Task->Delete();
}

bool TJobEditing::MoveLine(bool up) {
  // Posting first gives a pending line its LineNo, which the move needs.
  if (Editing(t_.Task)) t_.Task->Post();
  if (t_.Task->IsEmpty() || !HasNeighbour(up)) return false;
  SaveTaskLines();
  t_.Task->DisableControls();
  moving_ = true;
  // The handler is taken off so that the lines are flushed once at the end and not after each
  // post. Both the normal and the failing path put it back.
  auto after_post = t_.Task->AfterPost;
  t_.Task->AfterPost = nullptr;
  bool moved = false;
  try {
    moved = MoveTaskLine(t_.Task, JobID(), up);
  } catch (...) {
    moving_ = false;
    t_.Task->AfterPost = after_post;
    t_.Task->EnableControls();
    Flush(t_.Task);
    throw;
  }
  moving_ = false;
  t_.Task->AfterPost = after_post;
  t_.Task->EnableControls();
  Flush(t_.Task);
  return moved;
}

bool TJobEditing::HasNeighbour(bool up) {
  // Looked at before anything is saved for Cancel: a move that cannot
  // happen (the first line up, the last down) must leave the job unchanged.
  TField* line = t_.Task->FieldByName("LineNo");
  if (line->IsNull()) return false;
  const int a = line->AsInteger();
  const TBookmark here = t_.Task->GetBookmark();
  t_.Task->DisableControls();
  bool found = false;
  try {
    if (up)
      t_.Task->Prior();
    else
      t_.Task->Next();
    // The field reads whichever row is current. On the first line Prior stays put, so the number
    // is unchanged and there is no neighbour.
    found = line->AsInteger() != a;
    t_.Task->GotoBookmark(here);
  } catch (...) {
    t_.Task->EnableControls();
    throw;
  }
  t_.Task->EnableControls();
  return found;
}

// For lines copied into a new job. The empty snapshot makes Cancel remove them all, and numbering
// goes on after the last one: 6 gives 7.
void TJobEditing::CopiedLines(int last_line_no) {
  next_line_no_ = last_line_no + 1;
  task_lines_saved_ = true;
  saved_tasks_.clear();
}

void TJobEditing::Ok() {
  // The job goes first: if its checks throw, the pending task line stays unposted and can still be
  // edited.
  if (Editing(t_.Job)) t_.Job->Post();
  if (Editing(t_.Task)) t_.Task->Post();
  Flush(t_.Task);
  Flush(t_.Job);
}

void TJobEditing::Cancel() {
  // A job that is not in edit has no line changes to undo, since SaveTaskLines puts it into edit
  // before the first one.
  if (!Editing(t_.Job)) return;
  t_.Task->DisableControls();
  t_.Job->DisableControls();
  try {
    if (Editing(t_.Task)) t_.Task->Cancel();
    // Must come before the job's own Cancel. Changing lines fires tblTaskBeforeChange, which would
    // put an already cancelled job back into edit.
    if (task_lines_saved_) RestoreTaskLines(t_.Task, saved_tasks_);
    t_.Job->Cancel();
  } catch (...) {
    t_.Task->EnableControls();
    t_.Job->EnableControls();
    throw;
  }
  t_.Task->EnableControls();
  t_.Job->EnableControls();
}

std::string TJobEditing::Caption() const {
  const std::string name = t_.Job->FieldByName("JobName")->AsString();
  if (t_.Job->State() == dsInsert && name.empty()) return "New Job";
  return name;
}

}  // namespace kt7
