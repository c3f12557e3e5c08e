// TJobEditing: the rules of one job editor over its job and task tables,
// without a window. It numbers new jobs and task lines from JobCtl, gives a
// new job its defaults and a new line its LineNo, checks a job and a line
// before they are posted, refuses customer changes and task deletes once
// time is booked, and keeps a copy of the job's lines from their first
// change so that Cancel writes them back.
//
// The window (or a test) owns the tables; Attach() installs the handlers on
// them. The task table shows only the lines of the current job, in
// JobID;LineNo order. Plain C++ (no Qt). Threads: the main thread only.
#pragma once

#include <string>
#include <vector>

#include "app/receivables/job_rules.h"

namespace kt7 {

class TDataSet;
class TField;

class TJobEditing {
 public:
  struct Tables {
    TDataSet* Job;         // the job being edited
    TDataSet* Task;        // its task lines
    TDataSet* JobCtl;      // closed; opened exclusively for each id
    TDataSet* Customers;   // lookup: CustomerID, CustomerNo, CustomerName, Suspended, Contact
    TDataSet* TimeSheets;  // lookup: JobID, TaskID
    TDataSet* TaskTypes;   // lookup: TaskTypeID
    TDataSet* LastLine;    // "SELECT max(LineNo) FROM Task WHERE JobID=:JobID"
    std::string Title;     // the application title, the caption of questions
  };
  explicit TJobEditing(const Tables& tables);
  TJobEditing(const TJobEditing&) = delete;
  TJobEditing& operator=(const TJobEditing&) = delete;

  // Installs the table and field handlers.
  void Attach();

  // OK: posts the job and a pending line, flushes both. Raises what a post
  // raises (the window stays open).
  void Ok();
  // Cancel: drops a pending line, writes the saved lines back, cancels the
  // job (a new job's lines go with it; its id stays used).
  void Cancel();

  // Deletes the current line after "Delete task '<name>'?" (anything but OK
  // aborts silently); refused while time is booked to it.
  void DeleteLine();
  // Moves the current line up or down (see MoveTaskLine), saving the lines
  // for Cancel first.
  bool MoveLine(bool up);

  // A copied job: its lines were appended without the line events; the next
  // new line follows the last copied one and Cancel removes the copies.
  void CopiedLines(int last_line_no);

  // Saves the lines for Cancel, once, and puts the job in edit state.
  void SaveTaskLines();

  // The caption: the job's name, or "New Job" for a new job without one.
  std::string Caption() const;

  bool JobSaved() const { return job_saved_; }
  bool TaskLinesSaved() const { return task_lines_saved_; }
  int NextLineNo() const { return next_line_no_; }

  // Handlers (public so that a window can chain them).
  void tblJobNewRecord(TDataSet* DataSet);
  void tblJobBeforePost(TDataSet* DataSet);
  void tblJobAfterPost(TDataSet* DataSet);
  void tblJobCustomerIDValidate(TField* Sender);
  void tblJobCustomerIDChange(TField* Sender);
  void tblTaskNewRecord(TDataSet* DataSet);
  void tblTaskBeforeChange(TDataSet* DataSet);  // before insert, edit and delete
  void tblTaskBeforePost(TDataSet* DataSet);
  void tblTaskAfterChange(TDataSet* DataSet);  // after post and delete: flush

 private:
  // The current line has a line before it (up) or after it (down).
  bool HasNeighbour(bool up);
  bool HasTime(const char* field, const Variant& id) const;
  int JobID() const;

  Tables t_;
  std::vector<TTaskRecord> saved_tasks_;
  bool task_lines_saved_ = false;
  int next_line_no_ = 0;  // 0: not known yet
  bool job_saved_ = false;
  bool moving_ = false;  // a move posts lines that keep their numbers
};

}  // namespace kt7
