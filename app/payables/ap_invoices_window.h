// The payable invoice list TfrmAPInvoices ("frmAPInvoices", "AP Invoices"),
// newest first, with its Outstanding view (Owing <> 0), the filter dialog
// TfrmAPInvoicesFilter ("frmAPInvoicesFilter"), the find dialog
// TfrmAPInvoicesFind ("frmAPInvoicesFind"), the cheques pop-up
// TfrmAPInvoiceCheques and the posting dialog TfrmAPInvoicesPost. From the
// list the user opens the editor (new, edit, copy), deletes, prints,
// exports and posts.
//
// The list and its two dialogs are made once and kept; the pop-up and the
// posting dialog are made for each use. Thin windows over
// ap_invoice_rules.h and ap_invoice_posting.h. Threads: the main thread only.
#pragma once

#include <memory>
#include <string>

#include "app/payables/ap_invoice_posting.h"
#include "app/payables/ap_invoice_rules.h"
#include "app/payables/ap_list_filter.h"
#include "app/payables/ap_list_support.h"
#include "app/payables/ap_post_dialog.h"
#include "app/shell/document_list_window.h"
#include "app/shell/module_windows.h"
#include "app/shell/setup_list_window.h"
#include "app/shell/window_registry.h"
#include "engine/components/movari_query.h"
#include "platform/ui/com_controls.h"
#include "platform/ui/db_controls.h"

namespace kt7 {

class TfrmAPInvoices : public TDocumentListForm, public TOutstandingListWindow {
 public:
  explicit TfrmAPInvoices(TComponent* owner);
  std::string ClassName() const override { return "TfrmAPInvoices"; }

  TMOVARITable* tblAPInv;
  TMOVARITable* tblAPInvDet;  // opened by Delete only
  TMenuItem* mnuExport;
  TMenuItem* mnuCopy;
  TMenuItem* mnuSortInvoiceDate;
  TMenuItem* mnuSortDueDate;
  TMenuItem* mnuSortInvoiceno;
  TMenuItem* mnuVendor;
  TMenuItem* mnuCheques;
  TSpeedButton* btnCopy;

  TDataSet* ListTable() override { return tblAPInv; }
  TMenuItem* FilterItem() override { return mnuFilter; }
  TMenuItem* OutstandingItem() override { return mnuOutstanding; }

  // Every show: first row, caption from the Outstanding and Filter marks.
  void APInvoicesFormShow(TObject* Sender);
  void APInvoiceNewClick(TObject* Sender);
  // On an empty list, New.
  void APInvoiceEditClick(TObject* Sender);
  void mnuCopyClick(TObject* Sender);
  // "Delete invoice '<no>'?" (OK, Cancel), then DeleteAPInvoice.
  void APInvoiceDeleteClick(TObject* Sender);
  void mnuFilterClick(TObject* Sender) override;
  void btnFindClick(TObject* Sender) override;
  void mnuPostClick(TObject* Sender) override;
  void mnuVendorClick(TObject* Sender);
  void mnuChequesClick(TObject* Sender);
  void mnuExportClick(TObject* Sender);
  // Closing: the cheques pop-ups go, then the posting run is offered when
  // invoices wait, then the voucher posting on OK.
  void APInvoicesFormClose(TObject* Sender, TCloseAction& Action);

 protected:
  TSetupEditorForm* CreateEditor() override { return nullptr; }
  std::string RecordName() override;
  void PreviewReport() override;
  std::string CaptionTitle() const override { return "AP Invoices"; }
  // The filter dialog's choices (none when it does not exist).
  std::string FilterText(bool outstanding) override;
};

class TfrmAPInvoicesFilter : public TAPListFilterDialog {
 public:
  explicit TfrmAPInvoicesFilter(TComponent* owner);
  std::string ClassName() const override { return "TfrmAPInvoicesFilter"; }

  TGroupBox* grpPosted;
  TRadioButton* optPostedYes;
  TRadioButton* optPostedNo;
  TRadioButton* optPostedAll;

  void btnOKClick(TObject* Sender) override;
  TAPPostedChoice Posted() const;

 protected:
  void SaveChoices() override;
  void RestoreChoices() override;
  void ResetChoices() override;

 private:
  TAPPostedChoice saved_posted_ = TAPPostedChoice::All;
};

class TfrmAPInvoicesFind : public TVendorFindDialog {
 public:
  explicit TfrmAPInvoicesFind(TComponent* owner);
  std::string ClassName() const override { return "TfrmAPInvoicesFind"; }

  TEdit* editInvoice;  // the invoice number box

 protected:
  // On the list's table in its view: vendor and number, the number alone,
  // or the vendor's first invoice.
  void Search(const std::string& number, const Variant& vendor,
              const std::string& vendor_name) override;
};

class TfrmAPInvoiceCheques : public TForm {
 public:
  explicit TfrmAPInvoiceCheques(TComponent* owner);
  std::string ClassName() const override { return "TfrmAPInvoiceCheques"; }

  TMOVARIQuery* qryAPInvChq;
  TDataSource* dsAPInvChq;
  TDBGrid* DBGrid1;
  TButton* btnCancel;
};

class TfrmAPInvoicesPost : public TAPPostDialog<TAPInvoicePostingRun> {
 public:
  explicit TfrmAPInvoicesPost(TComponent* owner);
  std::string ClassName() const override { return "TfrmAPInvoicesPost"; }
};

// The posting dialog over `over`: shown when `always_show` or when invoices
// wait; on OK the voucher posting follows (shown only when vouchers wait).
// Returns the posting dialog's result (Cancel when it was not shown).
TModalResult RunAPInvoicesPost(TForm* over, bool always_show);

// The vendor list's Invoices command: after the access check, the list
// filtered to `vendor_id` (its Outstanding view kept) through its filter
// dialog, shown. False when refused.
bool ShowVendorInvoices(int vendor_id);

// Registers the list, its dialogs and the editor's drill-down.
void RegisterAPInvoiceWindows();

}  // namespace kt7
