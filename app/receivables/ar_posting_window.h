// TfrmARInvoicesPost, "Post AR Invoices": the modal dialog over the
// invoice posting run (ar_posting.h). It counts the printed, unposted
// invoices when made, refuses while an invoice editor is open, asks Retry
// or Cancel for the control table and each refused table lock, then posts
// with a progress bar.
//
// Result: OK once every lock was held (also when an error stopped the run
// later); Cancel when nothing waited, an editor was open or a lock was
// abandoned. Made for each use and freed by its caller
// (RunARInvoicesPost). Threads: the main thread only.
#pragma once

#include <memory>
#include <string>

#include "app/receivables/ar_posting.h"
#include "platform/ui/com_controls.h"
#include "platform/ui/form.h"
#include "platform/ui/std_controls.h"

namespace kt7 {

inline constexpr char kARInvoicesPostWindow[] = "frmARInvoicesPost";
inline constexpr char kARInvoiceWindow[] = "frmARInvoice";
inline constexpr char kARInvoiceTitle[] = "AR Invoice";

class TfrmARInvoicesPost : public TForm {
 public:
  explicit TfrmARInvoicesPost(TComponent* owner);
  ~TfrmARInvoicesPost() override;
  std::string ClassName() const override { return "TfrmARInvoicesPost"; }

  TLabel* lblRecordCount;
  TProgressBar* ProgressBar1;
  TButton* btnOK;
  TButton* btnCancel;

  int WaitingCount() const { return run_->WaitingCount(); }
  void btnOKClick(TObject* Sender);

 private:
  std::unique_ptr<TARInvoicePostingRun> run_;
};

// How the invoice list's Post command and its closing run the posting:
// with `always_show` false nothing is shown when no invoice waits. Returns
// the dialog's result (Cancel when it was not shown).
TModalResult RunARInvoicesPost(TForm* over, bool always_show);

}  // namespace kt7
