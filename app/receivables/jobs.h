// The job list TfrmJobs ("frmJobs"): one row per job, by default only the
// jobs not completed (Outstanding), sorted by priority or by due date,
// filtered through the job filter dialog. Deleting a job takes its task
// lines with it and is refused once time is booked to it.
//
// Made once by its command, hidden when closed. Threads: the main thread only.
#pragma once

#include <memory>
#include <string>

#include "app/shell/module_windows.h"
#include "engine/components/movari_table.h"
#include "platform/data/data_source.h"
#include "platform/ui/db_grid.h"
#include "platform/ui/form.h"
#include "platform/ui/menus.h"
#include "platform/ui/std_controls.h"

namespace kt7 {

class TfrmJobs : public TForm, public TOutstandingListWindow {
 public:
  explicit TfrmJobs(TComponent* owner);
  ~TfrmJobs() override;
  std::string ClassName() const override { return "TfrmJobs"; }

  TMOVARITable* tblJob;
  TMOVARITable* tblTask;
  TDataSource* dsJob;
  TDBGrid* DBGrid1;
  TPanel* Panel1;
  TMainMenu* MainMenu1;
  TMenuItem* mnuDelete;
  TMenuItem* mnuOutstanding;
  TMenuItem* mnuFilter;
  TMenuItem* mnuSortPriority;
  TMenuItem* mnuSortDueDate;
  TMenuItem* mnuRefresh;
  TMenuItem* mnuExit;
  TMenuItem* mnuPrint;
  TMenuItem* mnuPrintJob;
  TMenuItem* mnuJobsHelp;

  TDataSet* ListTable() override { return tblJob; }
  TMenuItem* FilterItem() override { return mnuFilter; }
  TMenuItem* OutstandingItem() override { return mnuOutstanding; }

  void FormCreate(TObject* Sender);
  // First show: 17 grid rows on a 480-pixel-high screen, else 20. Every
  // show: the first row and the caption from the marks.
  void FormShow(TObject* Sender);
  void tblJobCalcFields(TDataSet* DataSet);
  // "Delete job '<name>'?", refused while time is booked; takes the lines.
  void tblJobBeforeDelete(TDataSet* DataSet);
  void mnuDeleteClick(TObject* Sender);
  // Toggles the Outstanding view, keeping the dialog's filter.
  void mnuOutstandingClick(TObject* Sender);
  void mnuFilterClick(TObject* Sender);
  void mnuSortPriorityClick(TObject* Sender);
  void mnuSortDueDateClick(TObject* Sender);
  void mnuRefreshClick(TObject* Sender);
  // The printed list as the list shows it: its Outstanding view, the
  // dialog's choices while Filter is ticked, and its sort.
  void mnuPrintClick(TObject* Sender);
  // The current job on its own.
  void mnuPrintJobClick(TObject* Sender);
  void mnuJobsHelpClick(TObject* Sender);
  // The printed list, opened, not yet previewed (the caller owns it).
  std::unique_ptr<class TrptJobs> MakeListReport();
  void mnuExitClick(TObject* Sender);

 private:
  void SetCaptionFromMarks();
  void Sort(TMenuItem* item, const char* index);

  int remembered_height_ = 0;
};

}  // namespace kt7
