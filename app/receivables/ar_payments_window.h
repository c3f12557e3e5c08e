// The customer payment list TfrmARPayments ("frmARPayments", "AR Payments")
// on the set-up list base, with its find dialog TfrmARPaymentsFind
// ("frmARPaymentsFind") and the posting dialog TfrmARPaymentsPost ("Post AR
// Payments"). The list shows every payment newest first; "Outstanding" is
// the unreconciled view (posted or not). The filter dialog of
// receivables_filters.h narrows it; a currency chosen there is applied by
// the list's own record filter, since payments have no currency.
//
// The list and the find dialog are made once and kept; the posting dialog
// is made for each use. Threads: the main thread only.
#pragma once

#include <memory>
#include <string>

#include "app/common_ui/batch_posting_dialogs.h"
#include "app/receivables/ar_payment_posting.h"
#include "app/receivables/customer_find.h"
#include "app/shell/document_list_window.h"
#include "app/shell/module_windows.h"
#include "app/shell/setup_list_window.h"
#include "platform/ui/com_controls.h"
#include "platform/ui/db_controls.h"

namespace kt7 {

inline constexpr char kARPaymentsFindWindow[] = "frmARPaymentsFind";
inline constexpr char kARPaymentsPostWindow[] = "frmARPaymentsPost";
inline constexpr char kARPaymentEditorTitle[] = "AR Payment";

class TfrmARPayments : public TDocumentListForm, public TOutstandingListWindow {
 public:
  explicit TfrmARPayments(TComponent* owner);
  std::string ClassName() const override { return "TfrmARPayments"; }

  TMOVARITable* tblARPmt;
  TMOVARITable* tblARInvPmt;
  TMenuItem* mnuReconciled;
  TMenuItem* mnuSortDate;
  TMenuItem* mnuSortChequeno;
  TMenuItem* mnuCustomer;
  TMenuItem* popReconciled;
  TMenuItem* popCustomer;

  TDataSet* ListTable() override { return tblARPmt; }
  TMenuItem* FilterItem() override { return mnuFilter; }
  TMenuItem* OutstandingItem() override { return mnuOutstanding; }

  // Every show: first row and the caption after Outstanding and Filter.
  void ARPaymentsFormShow(TObject* Sender);
  void ARPaymentNewClick(TObject* Sender);
  // On an empty list, New.
  void ARPaymentEditClick(TObject* Sender);
  // "Delete cheque '<no>'?", the posted refusal, then the lines go first.
  void tblARPmtBeforeDelete(TDataSet* DataSet);
  void mnuReconciledClick(TObject* Sender);
  void mnuFilterClick(TObject* Sender) override;
  void btnFindClick(TObject* Sender) override;
  void mnuCustomerClick(TObject* Sender);
  void mnuPostClick(TObject* Sender) override;
  void dsARPmtDataChange(TObject* Sender, TField* Field);
  // Passes a payment only when its customer has the filter dialog's
  // currency (every payment without a dialog or a currency).
  void tblARPmtFilterRecord(TDataSet* DataSet, bool& Accept);
  // The list closing: the posting dialog when payments wait.
  void ARPaymentsFormClose(TObject* Sender, TCloseAction& Action);

 protected:
  TSetupEditorForm* CreateEditor() override { return nullptr; }
  std::string RecordName() override;
  void PreviewReport() override;
  std::string CaptionTitle() const override { return "AR Payments"; }
  // The filter dialog's choices (none when it does not exist).
  std::string FilterText(bool outstanding) override;
  // A stored address with control characters is refused.
  void MailParty(const std::string& address) override;

 private:
  // The posting dialog, then the voucher posting when it returns OK.
  void RunPosting(bool always_show);
};

class TfrmARPaymentsFind : public TCustomerFindDialog {
 public:
  explicit TfrmARPaymentsFind(TComponent* owner);
  std::string ClassName() const override { return "TfrmARPaymentsFind"; }

  TEdit* editCheque;

 protected:
  bool FindInList(const Variant& customer, const std::string& cheque,
                  const std::string& customer_name) override;
};

// The posting dialog of batch_posting_dialogs.h over the payment run.
class TfrmARPaymentsPost : public TPostingDialog {
 public:
  explicit TfrmARPaymentsPost(TComponent* owner);
  ~TfrmARPaymentsPost() override;
  std::string ClassName() const override { return "TfrmARPaymentsPost"; }

  TLabel* lblRecordCount;

 private:
  std::unique_ptr<TARPaymentPostingRun> run_;
};

// The posting dialog over `over`: with `always_show` false nothing is
// shown when no payment waits. Returns the dialog's result.
TModalResult RunARPaymentsPost(TForm* over, bool always_show);

// Registers "frmARPayments", "frmARPaymentsFind", the payment editor and
// its drill from the ledger's "AR" "Pmt" rows.
void RegisterARPaymentWindows();

}  // namespace kt7
