// TfrmInvReceiptsPost, "Post Inventory Receipts": the modal dialog over the
// receipt posting run (receipt_posting.h). It counts the waiting receipts
// when made, refuses while a receipt editor of this program is open, asks
// Retry or Cancel for each refused table lock, then posts with a progress
// bar.
//
// Result: OK once all three locks were held (also when an error stopped
// the run later); Cancel when nothing waited, an editor was open or a lock
// was refused. Made for each use and freed by its caller
// (RunInvReceiptsPost). Threads: the main thread only.
#pragma once

#include <memory>

#include "app/inventory/receipt_posting.h"
#include "platform/ui/com_controls.h"
#include "platform/ui/form.h"
#include "platform/ui/std_controls.h"

namespace kt7 {

inline constexpr char kInvReceiptsPostWindow[] = "frmInvReceiptsPost";
inline constexpr char kInvReceiptEditorWindow[] = "frmInvReceipt";

class TfrmInvReceiptsPost : public TForm {
 public:
  explicit TfrmInvReceiptsPost(TComponent* owner);
  ~TfrmInvReceiptsPost() override;
  std::string ClassName() const override { return "TfrmInvReceiptsPost"; }

  TLabel* lblCount;
  TProgressBar* ProgressBar1;
  TButton* btnOK;
  TButton* btnCancel;

  int WaitingCount() const { return run_->WaitingCount(); }
  void btnOKClick(TObject* Sender);
  // The run, for tests that inject a failure.
  TReceiptPostingRun& Run() { return *run_; }

 private:
  std::unique_ptr<TReceiptPostingRun> run_;
};

// How the receipt list's Post command and its closing run the posting:
// with `always_show` false (the list closing) nothing is shown when no
// receipt waits. Returns the dialog's result (Cancel when it was not shown).
TModalResult RunInvReceiptsPost(TForm* over, bool always_show);

}  // namespace kt7
