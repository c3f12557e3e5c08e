// The posting dialogs of the stock documents over their runs
// (receipt_posting.h): TfrmInvReceiptsPost, "Post Inventory Receipts", and
// TfrmInvAdjustmentsPost, "Post Inventory Adjustments". Each counts the
// waiting documents when made, refuses while an editor of its documents is
// open in this program, asks Retry or Cancel for each refused table lock,
// then posts with a progress bar.
//
// Result: OK once every lock of the run was held (also when an error
// stopped the run later); Cancel when nothing waited, an editor was open or
// a lock was refused. Made for each use and freed by its caller
// (RunStockPost). Threads: the main thread only.
#pragma once

#include <memory>
#include <string>

#include "app/inventory/receipt_posting.h"
#include "platform/ui/com_controls.h"
#include "platform/ui/form.h"
#include "platform/ui/std_controls.h"

namespace kt7 {

inline constexpr char kInvReceiptsPostWindow[] = "frmInvReceiptsPost";
inline constexpr char kInvAdjustmentsPostWindow[] = "frmInvAdjustmentsPost";
inline constexpr char kInvReceiptEditorWindow[] = "frmInvReceipt";
inline constexpr char kInvAdjustmentEditorWindow[] = "frmInvAdjustment";

// True when an editor of `kind` is open in this program: the one named
// "frmInvReceipt" ("frmInvAdjustment"), or any further one (they carry a
// numbered name).
bool StockEditorOpen(TStockDocument kind);

class TStockPostForm : public TForm {
 public:
  ~TStockPostForm() override;

  TLabel* lblCount;
  TProgressBar* ProgressBar1;
  TButton* btnOK;
  TButton* btnCancel;

  int WaitingCount() const { return run_->WaitingCount(); }
  void btnOKClick(TObject* Sender);
  // The run, for tests that inject a failure.
  TStockPostingRun& Run() { return *run_; }

 protected:
  TStockPostForm(TComponent* owner, TStockDocument kind);

 private:
  TStockDocument kind_;
  std::unique_ptr<TStockPostingRun> run_;
};

class TfrmInvReceiptsPost : public TStockPostForm {
 public:
  explicit TfrmInvReceiptsPost(TComponent* owner)
      : TStockPostForm(owner, TStockDocument::Receipts) {}
  std::string ClassName() const override { return "TfrmInvReceiptsPost"; }
};

class TfrmInvAdjustmentsPost : public TStockPostForm {
 public:
  explicit TfrmInvAdjustmentsPost(TComponent* owner)
      : TStockPostForm(owner, TStockDocument::Adjustments) {}
  std::string ClassName() const override { return "TfrmInvAdjustmentsPost"; }
};

// How a list's Post command and its closing run the posting: with
// `always_show` false (the list closing) nothing is shown when nothing
// waits. Returns the dialog's result (Cancel when it was not shown).
TModalResult RunStockPost(TStockDocument kind, TForm* over, bool always_show);
inline TModalResult RunInvReceiptsPost(TForm* over, bool always_show) {
  return RunStockPost(TStockDocument::Receipts, over, always_show);
}

}  // namespace kt7
