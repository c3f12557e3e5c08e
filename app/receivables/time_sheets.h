// The time sheet list TfrmTimeSheets ("frmTimeSheets"): time entries newest
// first, by default only the unbilled ones (Outstanding), narrowed through
// the filter dialog TfrmTimeSheetsFilter ("frmTimeSheetsFilter"). New, Edit
// and Copy open the entry window (time_sheet_editor.h); deleting an entry
// is refused once it is billed. Its drills open the entry's job, customer,
// employee or project leader; Create Invoices starts billing. A drill or
// command whose window is not part of the program stays disabled.
//
// Both are made once and kept. Threads: the main thread only.
#pragma once

#include <string>

#include "app/receivables/receivables_filters.h"
#include "app/receivables/time_sheet_rules.h"
#include "app/shell/module_windows.h"
#include "engine/components/movari_table.h"
#include "platform/data/data_source.h"
#include "platform/ui/db_grid.h"
#include "platform/ui/form.h"
#include "platform/ui/keys.h"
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
  TMenuItem* mnuNew;
  TMenuItem* mnuEdit;
  TMenuItem* mnuDelete;
  TMenuItem* mnuCopy;
  TMenuItem* mnuCreateInvoices;
  TMenuItem* mnuPrint;
  TMenuItem* mnuOutstanding;
  TMenuItem* mnuFilter;
  TMenuItem* mnuSortWorkDateAscending;
  TMenuItem* mnuSortWorkDateDescending;
  TMenuItem* mnuSortInvoiceNo;
  TMenuItem* mnuJob;
  TMenuItem* mnuCustomer;
  TMenuItem* mnuEmployee;
  TMenuItem* mnuProjectLeader;
  TMenuItem* mnuRefresh;
  TMenuItem* mnuExit;
  TMenuItem* mnuTimeSheetsHelp;
  TPopupMenu* PopupMenu1;
  TMenuItem* popNew;
  TMenuItem* popEdit;
  TMenuItem* popDelete;
  TMenuItem* popCopy;
  TMenuItem* popJob;
  TMenuItem* popCustomer;
  TMenuItem* popEmployee;
  TMenuItem* popProjectLeader;
  TMenuItem* popPhone;
  TMenuItem* popEMail;
  TSpeedButton* btnNew;
  TSpeedButton* btnEdit;
  TSpeedButton* btnDelete;
  TSpeedButton* btnCopy;
  TSpeedButton* btnFilter;
  TSpeedButton* btnCreateInvoices;

  TDataSet* ListTable() override { return tblTimeSht; }
  TMenuItem* FilterItem() override { return mnuFilter; }
  TMenuItem* OutstandingItem() override { return mnuOutstanding; }

  void FormCreate(TObject* Sender);
  // First show: 11 grid rows. Every show: the first row and the caption.
  void FormShow(TObject* Sender);
  void tblTimeShtCalcFields(TDataSet* DataSet);
  // Asks first, then locks and re-reads the row: a billed entry is refused.
  void tblTimeShtBeforeDelete(TDataSet* DataSet);
  void mnuNewClick(TObject* Sender);
  // The entry in its window; New on an empty list. An entry deleted
  // meanwhile is reported.
  void mnuEditClick(TObject* Sender);
  void mnuDeleteClick(TObject* Sender);
  // A new entry copied from the selected one.
  void mnuCopyClick(TObject* Sender);
  // The main window's AR Invoices command, then the invoice list's New;
  // without the invoice list, the billing window on its own.
  void mnuCreateInvoicesClick(TObject* Sender);
  void Panel1DblClick(TObject* Sender);
  // Enter edits.
  void DBGrid1KeyPress(TObject* Sender, char& Key);
  // Phone, E-Mail and Project Leader follow the selected entry.
  void dsTimeShtDataChange(TObject* Sender, TField* Field);
  // Toggles the Outstanding view, keeping the dialog's criteria.
  void mnuOutstandingClick(TObject* Sender);
  void mnuFilterClick(TObject* Sender);
  void mnuSortWorkDateAscendingClick(TObject* Sender);
  void mnuSortWorkDateDescendingClick(TObject* Sender);
  void mnuSortInvoiceNoClick(TObject* Sender);
  // After the access check "Customers": the entry's customer in a new
  // customer editor, shown when found.
  void mnuCustomerClick(TObject* Sender);
  // After the access check "Jobs": the entry's job in the job editor.
  void mnuJobClick(TObject* Sender);
  // After the access check "Employees": the entry's employee, or its job's
  // project leader, in a new employee editor, shown when found.
  void mnuEmployeeClick(TObject* Sender);
  void mnuProjectLeaderClick(TObject* Sender);
  void popPhoneClick(TObject* Sender);
  void popEMailClick(TObject* Sender);
  void mnuTimeSheetsHelpClick(TObject* Sender);
  // Refused without a default printer; previews the list as it stands.
  void mnuPrintClick(TObject* Sender);
  void mnuRefreshClick(TObject* Sender);
  void mnuExitClick(TObject* Sender);

 private:
  void SetCaptionFromMarks();
  void Sort(TMenuItem* item, const char* index);
  bool HasRow() const;
  // A field of the entry's customer or job in the lookups module.
  Variant CustomerValue(const char* field) const;
  Variant JobValue(const char* field) const;
  void OpenEmployee(const Variant& id);

  int remembered_width_ = 0;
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
  // Any key in the job box narrows its list as opening it does.
  void cboJobKeyDown(TObject* Sender, TKey& Key, TShiftState Shift);

  // The list's filter from the dialog's values.
  TListFilter Filter(bool outstanding) const;

 protected:
  TListFilter BuildFilter(bool outstanding) const override { return Filter(outstanding); }

 private:
  void RemoveJobNarrowing();
  std::string saved_invoice_;
};

// Registers "frmTimeSheets", "frmTimeSheetsFilter" and the time billing
// report chooser "frmTimeReports" with the window registry.
void RegisterTimeSheetWindows();

}  // namespace kt7
