// TfrmARInvoicesPost, "Post AR Invoices": the posting dialog
// (batch_posting_dialogs.h) over the invoice posting run (ar_posting.h),
// counting the printed, unposted invoices. It refuses while any invoice
// editor is open. Made for each use and freed by its caller
// (RunARInvoicesPost). Threads: the main thread only.
#pragma once

#include <memory>
#include <string>

#include "app/common_ui/batch_posting_dialogs.h"
#include "app/receivables/ar_posting.h"

namespace kt7 {

inline constexpr char kARInvoicesPostWindow[] = "frmARInvoicesPost";
inline constexpr char kARInvoiceWindow[] = "frmARInvoice";
inline constexpr char kARInvoiceTitle[] = "AR Invoice";

class TfrmARInvoicesPost : public TPostingDialog {
 public:
  explicit TfrmARInvoicesPost(TComponent* owner);
  ~TfrmARInvoicesPost() override;
  std::string ClassName() const override { return "TfrmARInvoicesPost"; }

  TLabel* lblRecordCount;

 private:
  std::unique_ptr<TARInvoicePostingRun> run_;
};

// How the invoice list's Post command and its closing run the posting:
// with `always_show` false nothing is shown when no invoice waits. Returns
// the dialog's result (Cancel when it was not shown).
TModalResult RunARInvoicesPost(TForm* over, bool always_show);

}  // namespace kt7
