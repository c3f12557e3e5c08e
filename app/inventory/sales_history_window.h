// TfrmSalesHistory ("frmSalesHistory"): every line of posted receivable
// invoices, newest period first, with its amounts, cost and profit; the
// filter dialog TfrmSalesHistoryFilter ("frmSalesHistoryFilter") rewrites
// its query's FROM and WHERE lines. Print previews TrptSalesHistory over the
// same statement; Export writes the rows as the list export does.
//
// Threads: the main thread only.
#pragma once

#include <cstdint>
#include <string>

#include "app/inventory/sales_rules.h"
#include "engine/components/movari_query.h"
#include "platform/data/data_source.h"
#include "platform/ui/db_controls.h"
#include "platform/ui/db_grid.h"
#include "platform/ui/form.h"
#include "platform/ui/mask_edit.h"
#include "platform/ui/menus.h"
#include "platform/ui/std_controls.h"
#include "platform/ui/updown.h"

namespace kt7 {

class TfrmSalesHistory : public TForm {
 public:
  explicit TfrmSalesHistory(TComponent* owner);
  ~TfrmSalesHistory() override;
  std::string ClassName() const override { return "TfrmSalesHistory"; }

  TMOVARIQuery* qryARInvDet;
  TDataSource* dsARInvDet;
  TMainMenu* MainMenu1;
  TMenuItem* mnuPrint;
  TMenuItem* mnuExport;
  TMenuItem* mnuFilter;
  TMenuItem* mnuInvoice;
  TMenuItem* mnuRefresh;
  TPopupMenu* PopupMenu1;  // "Invoice"
  TPanel* Panel1;          // the speed buttons
  TSpeedButton* btnFilter;
  TDBGrid* DBGrid1;

  // The first show sizes the grid to 11 rows and remembers the size; every
  // show goes to the first row and sets the caption, with " (Filtered)"
  // while the Filter item is ticked.
  void FormShow(TObject* Sender);
  // Restores the size the first show gave.
  void Panel1DblClick(TObject* Sender);
  void mnuFilterClick(TObject* Sender);
  // Opens the receivable invoice of the current line.
  void mnuInvoiceClick(TObject* Sender);
  void mnuPrintClick(TObject* Sender);
  void mnuExportClick(TObject* Sender);
  void ExportTo(const std::string& file_name);
  void mnuRefreshClick(TObject* Sender);

 private:
  int remembered_width_ = 0, remembered_height_ = 0;
};

class TfrmSalesHistoryFilter : public TForm {
 public:
  explicit TfrmSalesHistoryFilter(TComponent* owner);
  std::string ClassName() const override { return "TfrmSalesHistoryFilter"; }

  TDBLookupComboBox* cboSalesman;
  TDBLookupComboBox* cboCustomer;
  TDBLookupComboBox* cboItemType;
  TCheckBox* chkTime;
  TEdit* editItem;
  TDBLookupComboBox* cboItem;
  TDBLookupComboBox* cboJob;
  TEdit* editYear;
  TUpDown* UpDownYear;  // 0 to 2050
  TCheckBox* chkYearAll;
  TEdit* editPeriod;
  TUpDown* UpDownPeriod;  // 1 to 12
  TCheckBox* chkPeriodAll;
  TMaskEdit* editDateFrom;  // masked while it has the focus
  TSpeedButton* btnDateFrom;
  TMaskEdit* editDateTo;
  TSpeedButton* btnDateTo;
  TEdit* editInvoiceNo;
  TButton* btnReset;
  TButton* btnOK;
  TButton* btnCancel;

  TDateTime DateFrom = 0, DateTo = 0;
  int32_t SelectedSalesmanID() const;
  int32_t SelectedItemID() const;
  int32_t SelectedCustomerID() const;
  int32_t SelectedItemTypeID() const;
  int32_t SelectedJobID() const;

  void btnResetClick(TObject* Sender);
  void btnOKClick(TObject* Sender);
  void btnCancelClick(TObject* Sender);
  void FormShow(TObject* Sender);
  // The state OK reads.
  TSalesHistoryFilter State() const;
  // Typing in the period box: its "All" unticked, the dates cleared.
  void PeriodTyped();
  // A date box entered: masked, its date in the short form, selected.
  void editDateEnter(TMaskEdit* box);
  // A date box left: its text read into its date, shown as "dd mmm yy".
  void editDateExit(TMaskEdit* box);
  // Ctrl+Enter opens the calendar; "+" and "-" step the date a day; any
  // other key ticks both "All".
  void editDateKeyDown(TMaskEdit* box, TKey& Key, TShiftState Shift);
  void editDateKeyPress(TMaskEdit* box, char& Key);
  // The calendar under the box; a date picked ticks both "All".
  void btnDateClick(TMaskEdit* box);
  // The job list is the whole list again once the dialog is left.
  void FormDeactivate(TObject* Sender);

 protected:
  bool HandleEvent(QWidget* watched, QEvent* event) override;

 private:
  TDateTime& DateOf(const TMaskEdit* box) { return box == editDateFrom ? DateFrom : DateTo; }
  void ClearDates();
  void Remember();
  void Restore();
  struct Saved {
    Variant Salesman, Customer, ItemType, Item, Job;
    bool Time = false, YearAll = false, PeriodAll = true;
    std::string Year, Period, InvoiceNo;
    TDateTime From = 0, To = 0;
  };
  Saved saved_;
  bool remembered_ = false;
};

// Registers the sales history window and its filter dialog.
void RegisterSalesHistoryWindows();

}  // namespace kt7
