// The cheque list TfrmAPCheques ("frmAPCheques", "AP Cheques"), newest
// first, with its Outstanding view (not reconciled), the filter dialog
// TfrmAPChequesFilter ("frmAPChequesFilter": currency, vendor, printed,
// posted), the find dialog TfrmAPChequesFind ("frmAPChequesFind"), the
// cheque run dialog TfrmAPChequeNew ("frmAPChequeNew"), the posting dialog
// TfrmAPChequesPost and the printed list TrptAPCheques.
//
// The list and its dialogs are made once and kept; the posting dialog and
// the report are made for each use. Thin windows over ap_cheque_rules.h,
// ap_cheque_run.h and ap_cheque_posting.h. Threads: the main thread only.
#pragma once

#include <string>

#include "app/payables/ap_cheque_posting.h"
#include "app/payables/ap_cheque_rules.h"
#include "app/payables/ap_list_filter.h"
#include "app/payables/ap_list_support.h"
#include "app/payables/ap_post_dialog.h"
#include "app/shell/document_list_window.h"
#include "app/shell/module_windows.h"
#include "app/shell/setup_list_window.h"
#include "app/shell/window_registry.h"
#include "platform/report/report.h"
#include "platform/ui/com_controls.h"
#include "platform/ui/db_controls.h"

namespace kt7 {

class TfrmAPCheques : public TDocumentListForm, public TOutstandingListWindow {
 public:
  explicit TfrmAPCheques(TComponent* owner);
  std::string ClassName() const override { return "TfrmAPCheques"; }

  TMOVARITable* tblAPCheq;
  TMOVARITable* tblAPInvChq;  // opened by Delete only
  TMenuItem* mnuPrintCheques;
  TMenuItem* mnuReconciled;
  TMenuItem* mnuSortDate;
  TMenuItem* mnuSortChequeno;
  TMenuItem* mnuVendor;
  TMenuItem* popReconciled;

  TDataSet* ListTable() override { return tblAPCheq; }
  TMenuItem* FilterItem() override { return mnuFilter; }
  TMenuItem* OutstandingItem() override { return mnuOutstanding; }

  // Every show: first row, caption from the Outstanding and Filter marks.
  void APChequesFormShow(TObject* Sender);
  // The cheque run dialog; on OK with "AutoCreate Batch" the first row.
  void APChequeNewClick(TObject* Sender);
  // The editor on the current cheque; on an empty list, New.
  void APChequeEditClick(TObject* Sender);
  // "Delete cheque ...?" (OK, Cancel), then DeleteAPCheque.
  void APChequeDeleteClick(TObject* Sender);
  void mnuReconciledClick(TObject* Sender);
  void mnuFilterClick(TObject* Sender) override;
  void btnFindClick(TObject* Sender) override;
  void mnuPostClick(TObject* Sender) override;
  // Refused without a default printer; the print dialog, then a refresh.
  void mnuPrintChequesClick(TObject* Sender);
  void mnuVendorClick(TObject* Sender);
  // Closing offers the posting run when numbered cheques wait.
  void APChequesFormClose(TObject* Sender, TCloseAction& Action);

 protected:
  TSetupEditorForm* CreateEditor() override { return nullptr; }
  std::string RecordName() override;
  void PreviewReport() override;
  std::string CaptionTitle() const override { return "AP Cheques"; }
  // The filter dialog's choices (none when it does not exist).
  std::string FilterText(bool outstanding) override;
};

class TfrmAPChequesFilter : public TAPListFilterDialog {
 public:
  explicit TfrmAPChequesFilter(TComponent* owner);
  std::string ClassName() const override { return "TfrmAPChequesFilter"; }

  TRadioGroup* rgPrinted;  // "Yes", "No", "All"
  TRadioGroup* rgPosted;   // "Yes", "No", "All"

  void btnOKClick(TObject* Sender) override;
  TYesNoAllChoice Printed() const;
  TYesNoAllChoice Posted() const;

 protected:
  void SaveChoices() override;
  void RestoreChoices() override;
  void ResetChoices() override;

 private:
  int saved_printed_ = 2, saved_posted_ = 2;
};

class TfrmAPChequesFind : public TVendorFindDialog {
 public:
  explicit TfrmAPChequesFind(TComponent* owner);
  std::string ClassName() const override { return "TfrmAPChequesFind"; }

  TEdit* editCheque;  // the cheque number box

 protected:
  // On the list's table in its view: vendor and number, the number alone,
  // or the vendor's first cheque.
  void Search(const std::string& number, const Variant& vendor,
              const std::string& vendor_name) override;
};

// The cheque run dialog: "Single Cheque" or "AutoCreate Batch" over a
// currency, a vendor (none: all), the due and cheque dates and the period.
class TfrmAPChequeNew : public TForm {
 public:
  explicit TfrmAPChequeNew(TComponent* owner);
  std::string ClassName() const override { return "TfrmAPChequeNew"; }

  TRadioButton* optSingleCheque;
  TRadioButton* optAutoCreate;
  TGroupBox* GroupBox1;
  TDBLookupComboBox* cboVendor;
  TDBLookupComboBox* cboCurrency;
  TEdit* editDueDate;
  TEdit* editChequeDate;
  TEdit* editGLPeriod;
  TEdit* editGLYear;  // typed as two digits
  TProgressBar* ProgressBar1;
  TButton* btnOK;
  TButton* btnCancel;
  TDataSet* tblCompany;  // read only (CompanyRowFor): default period and currency, ranges

  void FormShow(TObject* Sender);
  void btnOKClick(TObject* Sender);
  void btnCancelClick(TObject* Sender);
  // Reads the boxes into the values: dates through StrToDateWindowed, the
  // period 1 to 12, the year as two digits; a refusal raises its message.
  void ReadBoxes();

  TDateTime DueDate = 0, ChequeDate = 0;
  int GLPeriod = 0, GLYear = 0;

 private:
  void ShowValues();
  struct Saved {
    Variant currency, vendor;
    TDateTime due = 0, cheque = 0;
    int period = 0, year = 0;
    bool single = false;
  } saved_;
};

class TfrmAPChequesPost : public TAPPostDialog<TAPChequePostingRun> {
 public:
  explicit TfrmAPChequesPost(TComponent* owner);
  std::string ClassName() const override { return "TfrmAPChequesPost"; }
};

// The printed cheque list over APCheq in the list's index, filter and
// currency choice, with the total of the amounts.
class TrptAPCheques : public TReport {
 public:
  explicit TrptAPCheques(TComponent* owner);
  std::string ClassName() const override { return "TrptAPCheques"; }

  TMOVARITable* tblAPCheq;

  void OpenAs(const std::string& index_name, const std::string& filter, bool filtered,
              bool outstanding);
};

// The vendor list's Cheques command: the list filtered to `vendor_id`
// (Outstanding kept), shown. False when refused.
bool ShowVendorCheques(int vendor_id);

// Registers the cheque list, its filter dialog and the editor's drill-down.
void RegisterAPChequeWindows();

}  // namespace kt7
