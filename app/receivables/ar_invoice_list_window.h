// The receivable invoice list TfrmARInvoices ("frmARInvoices", "AR
// Invoices"), newest first, with its Outstanding view ("Owing <> 0", so
// credit invoices stay in view) and the filter dialog of the receivables
// filters; and the payments pop-up TfrmARInvoicePayments. From the list the
// user starts every invoice function: new (manual or from time), edit,
// copy, delete, print (the list, one invoice, every unprinted one), the
// print set-up, export and posting.
//
// The list is made once and kept (hidden when closed); pop-ups, editors and
// the printing windows free themselves. Threads: the main thread only.
#pragma once

#include <string>

#include "app/receivables/customer_find.h"
#include "app/shell/document_list_window.h"
#include "app/shell/module_windows.h"
#include "app/shell/setup_list_window.h"
#include "engine/components/movari_query.h"
#include "platform/ui/db_controls.h"

namespace kt7 {

inline constexpr char kARInvoicePaymentsWindow[] = "frmARInvoicePayments";
inline constexpr char kARInvoicesFindWindow[] = "frmARInvoicesFind";

class TfrmARInvoices : public TDocumentListForm, public TOutstandingListWindow {
 public:
  explicit TfrmARInvoices(TComponent* owner);
  std::string ClassName() const override { return "TfrmARInvoices"; }

  TMOVARITable* tblARInv;
  TMOVARITable* tblARInvDet;  // opened by Delete and Copy only
  TMenuItem* mnuPrintInvoice;
  TMenuItem* mnuPrintInvoices;
  TMenuItem* mnuInvoicePrintSetup;
  TMenuItem* mnuExport;
  TMenuItem* mnuCopy;
  TMenuItem* mnuSortDate;
  TMenuItem* mnuSortInvoiceno;
  TMenuItem* mnuCustomer;
  TMenuItem* mnuPayments;
  TMenuItem* mnuTimeSheets;
  TMenuItem* popTimeSheets;
  TSpeedButton* btnCopy;

  TDataSet* ListTable() override { return tblARInv; }
  TMenuItem* FilterItem() override { return mnuFilter; }
  TMenuItem* OutstandingItem() override { return mnuOutstanding; }

  void ARInvoicesFormShow(TObject* Sender);
  void mnuNewClick(TObject* Sender);
  void mnuEditClick(TObject* Sender);
  void mnuCopyClick(TObject* Sender);
  void mnuDeleteClick(TObject* Sender);
  void mnuFilterClick(TObject* Sender) override;
  void btnFindClick(TObject* Sender) override;
  void mnuPostClick(TObject* Sender) override;
  void mnuCustomerClick(TObject* Sender);
  void mnuPaymentsClick(TObject* Sender);
  void mnuTimeSheetsClick(TObject* Sender);
  void mnuPrintInvoiceClick(TObject* Sender);
  void mnuPrintInvoicesClick(TObject* Sender);
  void mnuInvoicePrintSetupClick(TObject* Sender);
  void mnuExportClick(TObject* Sender);
  void ARInvoicesFormClose(TObject* Sender, TCloseAction& Action);

 protected:
  TSetupEditorForm* CreateEditor() override { return nullptr; }
  std::string RecordName() override;
  void PreviewReport() override;
  std::string CaptionTitle() const override { return "AR Invoices"; }
  // The filter dialog's choices (none when it does not exist).
  std::string FilterText(bool outstanding) override;
  // A stored address with control characters is refused.
  void MailParty(const std::string& address) override;

 private:
  // Under the selected row, kept on the screen.
  void PlacePaymentsPopup(TForm* popup) const;
  bool StrictChanges() const;
  // The line table opened, or brought up to date when it was open already.
  void OpenLines();
  void DeleteCurrent() override;
};

class TfrmARInvoicePayments : public TForm {
 public:
  explicit TfrmARInvoicePayments(TComponent* owner);
  std::string ClassName() const override { return "TfrmARInvoicePayments"; }

  TMOVARIQuery* qryARInvPmt;
  TDataSource* dsARInvPmt;
  TDBGrid* DBGrid1;
  TButton* btnCancel;

  // Sizes the window so that its grid holds three rows, the title among them.
  void FitGridRows();
};

// The find dialog ("Find Invoice"): a customer number box and a customer
// combo kept in step, and an invoice number box. OK moves the list's table
// (in its view) to the invoice; a miss raises its message and the dialog
// stays open.
class TfrmARInvoicesFind : public TCustomerFindDialog {
 public:
  explicit TfrmARInvoicesFind(TComponent* owner);
  std::string ClassName() const override { return "TfrmARInvoicesFind"; }

  TEdit* editInvoice;

 protected:
  bool FindInList(const Variant& customer, const std::string& invoice,
                  const std::string& customer_name) override;
};

// Registers the list and the print windows by component name.
void RegisterARInvoiceListWindows();

}  // namespace kt7
