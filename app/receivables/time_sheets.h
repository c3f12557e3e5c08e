// The time sheet list TfrmTimeSheets ("frmTimeSheets"): time entries newest
// first, by default only the unbilled ones (Outstanding), narrowed through
// the filter dialog TfrmTimeSheetsFilter ("frmTimeSheetsFilter"). Deleting
// an entry is refused once it is billed.
//
// Both are made once and kept. Threads: the main thread only.
#pragma once

#include <string>

#include "app/receivables/receivables_filters.h"
#include "app/receivables/time_sheet_rules.h"
#include "app/shell/module_windows.h"
#include "engine/access/components/movari_table.h"
#include "platform/data/data_source.h"
#include "platform/ui/db_grid.h"
#include "platform/ui/form.h"
#include "platform/ui/menus.h"
#include "platform/ui/std_controls.h"

namespace kt7 {

class TfrmTimeSheets : public TForm, public TOutstandingListWindow {
 public:
  explicit TfrmTimeSheets(TComponent* owner);
  ~TfrmTimeSheets() override;
  std::string ClassName() const override { return "TfrmTimeSheets"; }

  TMOVARITable* tblTimeSht;
  TDataSource* dsTimeSht;
  TDBGrid* DBGrid1;
  TPanel* Panel1;
  TMainMenu* MainMenu1;
  TMenuItem* mnuDelete;
  TMenuItem* mnuPrint;
  TMenuItem* mnuOutstanding;
  TMenuItem* mnuFilter;
  TMenuItem* mnuSortWorkDateAscending;
  TMenuItem* mnuSortWorkDateDescending;
  TMenuItem* mnuSortInvoiceNo;
  TMenuItem* mnuCustomer;
  TMenuItem* mnuRefresh;
  TMenuItem* mnuExit;

  TDataSet* ListTable() override { return tblTimeSht; }
  TMenuItem* FilterItem() override { return mnuFilter; }
  TMenuItem* OutstandingItem() override { return mnuOutstanding; }

  void FormCreate(TObject* Sender);
  // First show: 11 grid rows. Every show: the first row and the caption.
  void FormShow(TObject* Sender);
  void tblTimeShtCalcFields(TDataSet* DataSet);
  // Asks first, then locks and re-reads the row: a billed entry is refused.
  void tblTimeShtBeforeDelete(TDataSet* DataSet);
  void mnuDeleteClick(TObject* Sender);
  // Toggles the Outstanding view, keeping the dialog's criteria.
  void mnuOutstandingClick(TObject* Sender);
  void mnuFilterClick(TObject* Sender);
  void mnuSortWorkDateAscendingClick(TObject* Sender);
  void mnuSortWorkDateDescendingClick(TObject* Sender);
  void mnuSortInvoiceNoClick(TObject* Sender);
  // After the access check "Customers": the entry's customer in a new
  // customer editor, shown when found.
  void mnuCustomerClick(TObject* Sender);
  // Refused without a default printer; previews the list as it stands.
  void mnuPrintClick(TObject* Sender);
  void mnuRefreshClick(TObject* Sender);
  void mnuExitClick(TObject* Sender);

 private:
  void SetCaptionFromMarks();
  void Sort(TMenuItem* item, const char* index);

  int remembered_height_ = 0;
};

class TfrmTimeSheetsFilter : public TReceivablesFilterForm, public TCustomerFilterWindow {
 public:
  explicit TfrmTimeSheetsFilter(TComponent* owner);
  std::string ClassName() const override { return "TfrmTimeSheetsFilter"; }

  TDBLookupComboBox* cboEmployee;
  TDBLookupComboBox* cboCustomer;
  TDBLookupComboBox* cboJob;
  TEdit* editInvoiceNo;

  int GetEmployeeID() const { return ComboID(0); }
  int GetCustomerID() const { return ComboID(1); }
  int GetJobID() const { return ComboID(2); }
  void SetCustomerID(int customer_id) override;
  void SetJobID(int job_id);

  void FormShow(TObject* Sender);
  void FormClose(TObject* Sender, TCloseAction& Action);
  void btnResetClick(TObject* Sender) override;
  void btnCancelClick(TObject* Sender);
  // Choosing a customer empties the job box.
  void cboCustomerClick(TObject* Sender);
  // The shared job list narrowed to the chosen customer's jobs.
  void cboJobDropDown(TObject* Sender);

  // The list's filter from the dialog's values.
  TListFilter Filter(bool outstanding) const;

 protected:
  TListFilter BuildFilter(bool outstanding) const override { return Filter(outstanding); }

 private:
  void RemoveJobNarrowing();
  std::string saved_invoice_;
};

// Registers "frmTimeSheets" and "frmTimeSheetsFilter" with the window registry.
void RegisterTimeSheetWindows();

}  // namespace kt7
