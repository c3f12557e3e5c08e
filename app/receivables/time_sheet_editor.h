// TfrmTimeSheet ("Time Sheet"): the entry of one time entry: who worked how
// many hours on which day for which customer, job and task, with notes.
// Hours are typed, taken from the time calculator or measured with the
// stopwatch. A billed entry shows "BILLED" and cannot be changed.
//
// The window is thin over time_sheet_rules.h (job and task list filters and
// their cascades, the checks in order, captions and messages) and
// stopwatch.h. It keeps its own job and task lists, narrowed to the
// entry's customer and job.
//
// Modeless; a new one for every opening ("frmTimeSheet", "frmTimeSheet_1",
// ...), freed when it closes. Threads: the main thread only.
#pragma once

#include <string>

#include "app/receivables/stopwatch.h"
#include "app/receivables/time_sheet_rules.h"
#include "engine/components/movari_table.h"
#include "platform/data/data_source.h"
#include "platform/ui/db_controls.h"
#include "platform/ui/form.h"
#include "platform/ui/std_controls.h"

class QTimer;

namespace kt7 {

class TfrmTimeSheet : public TForm {
 public:
  explicit TfrmTimeSheet(TComponent* owner);
  ~TfrmTimeSheet() override;
  std::string ClassName() const override { return "TfrmTimeSheet"; }

  TMOVARITable* tblTimeSht;
  TMOVARITable* tblJob;   // the customer's jobs, by name
  TMOVARITable* tblTask;  // the job's task lines, in line order
  TDataSource* dsTimeSht;
  TDataSource* dsJob;
  TDataSource* dsTask;
  TDBLookupComboBox* cboEmployee;
  TSpeedButton* btnEmployee;
  TDBEdit* editWorkDate;
  TSpeedButton* btnWorkDate;
  TDBEdit* editHours;
  TSpeedButton* btnHours;
  TSpeedButton* btnTimer;
  TDBLookupComboBox* cboCustomer;
  TDBLookupComboBox* cboJob;
  TDBLookupComboBox* cboTask;
  TLabel* lblBilled;
  TLabel* lblInvoiceNo;
  TDBEdit* editInvoiceNo;
  TPanel* panelTop;
  TDBMemo* memoNotes;
  TPanel* panelBottom;
  TButton* btnOK;
  TButton* btnCancel;
  TButton* btnHelp;
  QTimer* Timer1;

  // The three ways the list opens the window (not shown yet).
  void NewEntry();
  // Shows the entry in browse state; false when it is no longer there.
  bool EditEntry(const Variant& time_sheet_id);
  // A new entry with the customer, job, task, employee and notes of `from`
  // (a row of the list), today's date and no hours.
  void CopyEntry(TDataSet* from);

  void FormCreate(TObject* Sender);
  // Edited or changed: "Do you want to save changes?"; Yes saves as OK
  // does (stopping the stopwatch), No drops, Cancel keeps the window.
  void FormClose(TObject* Sender, TCloseAction& Action);
  // Enter moves on (not in the notes nor in a dropped-down list).
  void FormKeyPress(TObject* Sender, char& Key);
  // Stops the stopwatch, saves, shows the entry in the list, closes.
  void btnOKClick(TObject* Sender);
  void btnCancelClick(TObject* Sender);
  void btnHelpClick(TObject* Sender);
  // The employee list, positioned on the entry's employee.
  void btnEmployeeClick(TObject* Sender);
  // The calendar "Work Date" below the date box; OK takes the date.
  void btnWorkDateClick(TObject* Sender);
  // "+" and "-" a day on or back (from today when empty); Ctrl+Enter the
  // calendar.
  void editWorkDateKeyPress(TObject* Sender, char& Key);
  // The time calculator "Hours" below the hours box; OK takes its result.
  void btnHoursClick(TObject* Sender);
  void editHoursKeyPress(TObject* Sender, char& Key);
  // Starts or stops the stopwatch.
  void btnTimerClick(TObject* Sender);
  void Timer1Timer();
  void dsTimeShtDataChange(TObject* Sender, TField* Field);
  void tblTimeShtNewRecord(TDataSet* DataSet);
  // A billed entry: "Billed time sheets cannot be changed." and no edit.
  void tblTimeShtBeforeEdit(TDataSet* DataSet);
  void tblTimeShtAfterEdit(TDataSet* DataSet);
  // The checks in their order; each focuses its box.
  void tblTimeShtBeforePost(TDataSet* DataSet);
  void tblTimeShtCustomerIDChange(TField* Sender);
  void tblTimeShtJobIDChange(TField* Sender);
  void tblTimeShtWorkDateSetText(TField* Sender, const std::string& Text);
  void cboCustomerEnter(TObject* Sender);
  void cboJobEnter(TObject* Sender);
  // Delete empties the box's field.
  void LookupKeyDown(TDBLookupComboBox* box, TKey& Key);
  void panelBottomDblClick(TObject* Sender);

  bool TimerRunning() const { return stopwatch_.Running(); }

 private:
  bool Editing() const;
  // Posts, flushes and shows the entry in the list.
  void Save();
  void StartTimer();
  void StopTimer();
  void ShowHoursType(bool highlighted, bool bold);
  void ShowBilled();
  void ShowCaption();
  TWinControl* FieldBox(TTimeSheetField field) const;

  TTimeSheetCascade cascade_;
  TStopwatch stopwatch_;
  bool copying_ = false;  // the copy's caption survives its data changes
  int remembered_width_ = 0;
  int remembered_height_ = 0;
};

// A new entry window ("frmTimeSheet", or the next free "frmTimeSheet_<n>"),
// its OnCreate run, not shown.
TfrmTimeSheet* NewTimeSheetEditor();

// Whether any time entry window is open; runs that change time entries
// refuse while one is.
bool TimeSheetEditorOpen();

}  // namespace kt7
