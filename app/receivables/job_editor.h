// TfrmJob ("frmJob", "Job"): the job editor. One job of a customer in the
// upper panel, its task lines in the grid below, written as each line is
// posted; Cancel puts the lines back as they were when the window opened.
// A thin window over TJobEditing (job_editing.h), which holds the rules:
// numbering, defaults, the customer guard, the line checks and moves.
//
// Driven from the keyboard: Enter walks the boxes and the grid's cells,
// Page Down jumps into the grid or appends a line (on an empty line it goes
// to OK), a printable key in the customer number box opens the customer
// search with that key, "+" and "-" step dates and the priority, the grid's
// Delete clears a line's task type or employee, and in "Done" y/d set,
// n clears and the space bar toggles. The ellipsis button or a double click
// opens the column's picker: the calendar ("Due"), the notes window
// ("Notes"), the task type or employee list, or toggles "Done".
//
// Modeless, made for each opening ("frmJob", "frmJob_1", ...) and freed
// when it closes; LastJobEditor() names the one made last. Threads: the
// main thread only.
#pragma once

#include <memory>
#include <string>

#include "app/receivables/job_editing.h"
#include "app/receivables/job_notes.h"
#include "engine/components/movari_query.h"
#include "engine/components/movari_table.h"
#include "platform/data/data_source.h"
#include "platform/ui/db_controls.h"
#include "platform/ui/db_grid.h"
#include "platform/ui/form.h"
#include "platform/ui/menus.h"
#include "platform/ui/std_controls.h"

namespace kt7 {

inline constexpr char kJobEditorWindow[] = "frmJob";

class TfrmJob : public TForm {
 public:
  explicit TfrmJob(TComponent* owner);
  ~TfrmJob() override;
  std::string ClassName() const override { return "TfrmJob"; }

  TMOVARITable* tblJob;
  TMOVARITable* tblTask;    // the job's lines, "JobIDLineNo"
  TMOVARITable* tblJobCtl;  // closed; opened exclusively for each id
  TMOVARIQuery* qryLastLine;
  TDataSource* dsJob;
  TDataSource* dsTask;
  TDataSource* dsCustomers;  // the lookups' customers, for the combo
  TDataSource* dsEmployees;  // and employees
  TPanel* Panel1;            // the job's fields
  TEdit* editCustomerNo;     // shows the customer number; typing opens the search
  TDBLookupComboBox* cboCustomer;
  TButton* btnCustomer;
  TDBEdit* editJobName;
  TDBEdit* editRequestedBy;
  TDBEdit* editRequestedOn;
  TSpeedButton* btnRequestedOn;
  TDBEdit* editDueDate;
  TSpeedButton* btnDueDate;
  TDBEdit* editPriority;
  TSpeedButton* spinPriorityUp;
  TSpeedButton* spinPriorityDown;
  TDBCheckBox* chkAuthorized;
  TDBCheckBox* chkCompleted;
  TDBLookupComboBox* cboProjectLeader;
  TButton* btnProjectLeader;
  TDBEdit* editEstimatedPrice;
  TDBEdit* editMaximumPrice;
  TDBEdit* editFixedPrice;
  TDBRichNotes* memoNotes;
  TPopupMenu* popNotes;
  TfrmNotesFind* FindDialog1;  // the notes box's search
  TDBGrid* DBGrid1;
  TPopupMenu* popTasks;
  TMenuItem* popNew;
  TMenuItem* popDelete;
  TMenuItem* popMoveUp;
  TMenuItem* popMoveDown;
  TSpeedButton* btnUp;
  TSpeedButton* btnDown;
  TPanel* Panel2;  // the buttons; a double click restores the first size
  TButton* btnOK;
  TButton* btnCancel;
  TButton* btnHelp;

  TJobEditing& Editing() { return *editing_; }

  // The openers: a new job (numbered now), an existing one by JobID.
  void NewJob();
  bool OpenJob(int job_id);

  void FormShow(TObject* Sender);
  void FormClose(TObject* Sender, TCloseAction& Action);
  void btnOKClick(TObject* Sender);
  void btnCancelClick(TObject* Sender);
  void btnCustomerClick(TObject* Sender);
  void btnProjectLeaderClick(TObject* Sender);
  void btnUpClick(TObject* Sender);
  void btnDownClick(TObject* Sender);
  void popNewClick(TObject* Sender);
  void popDeleteClick(TObject* Sender);
  void Panel2DblClick(TObject* Sender);
  void FormKeyDown(TObject* Sender, TKey& Key, TShiftState Shift);
  void FormKeyPress(TObject* Sender, char& Key);
  void DBGrid1KeyDown(TObject* Sender, TKey& Key, TShiftState Shift);
  void DBGrid1KeyPress(TObject* Sender, char& Key);
  void DBGrid1EditButtonClick(TObject* Sender);
  void editCustomerNoKeyPress(TObject* Sender, char& Key);
  void editCustomerNoKeyDown(TObject* Sender, TKey& Key, TShiftState Shift);
  void editCustomerNoExit(TObject* Sender);
  // The customer search below the number box; `key` replayed (0: none).
  void OpenCustomerSearch(char key);
  void spinPriorityUpClick(TObject* Sender);
  void spinPriorityDownClick(TObject* Sender);
  void editPriorityKeyPress(TObject* Sender, char& Key);
  // The calendar for a date of the job ("Requested On", "Due Date") or of
  // the line ("Due"); OK stores the date.
  void btnRequestedOnClick(TObject* Sender);
  void btnDueDateClick(TObject* Sender);
  void TaskDueDateCalendar();
  // "+" and "-" step the date a day (from today when empty).
  void DateKeyPress(TField* date, TDataSet* row, char& Key);
  void memoNotesEnter(TObject* Sender);
  // The notes window on the job's notes or the line's.
  void EditJobNotes();
  void EditTaskNotes();

 private:
  void ShowCustomerNo();
  void ShowCaption();
  void StepPriority(int step);
  void DateCalendar(TDBEdit* box, TField* date, TDataSet* row, const char* caption);
  void EditTask();  // the line into edit state (appending on an empty grid)
  bool Changing() const;
  bool JobChanged() const;

  std::unique_ptr<TJobEditing> editing_;
  int first_width_ = 0, first_height_ = 0;
};

// The job editor made last (nullptr when none is open).
TfrmJob* LastJobEditor();

// The list's openers: a new job, an existing one (none current: a new one),
// a copy of the current job of `jobs` ("New (copied) Job": new numbers, the
// job's own fields and its lines with their LineNo; Cancel removes them).
TfrmJob* OpenNewJob();
TfrmJob* OpenJobEditor(int job_id);
TfrmJob* OpenJobCopy(TDataSet* jobs, TMOVARITable* tasks);
// The job of a time entry: after the access check "Jobs", the open job
// editor (or a new one) on the job, shown when found and closed otherwise.
// nullptr when refused or not found.
TfrmJob* ShowJobOfTimeEntry(int job_id);

}  // namespace kt7
