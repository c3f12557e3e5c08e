// The posting dialogs of the stock documents over their runs
// (receipt_posting.h): TfrmInvReceiptsPost, "Post Inventory Receipts", and
// TfrmInvAdjustmentsPost, "Post Inventory Adjustments", both the posting
// dialog of batch_posting_dialogs.h. Each refuses while an editor of its
// documents is open in this program. Made for each use and freed by its
// caller (RunStockPost). Threads: the main thread only.
#pragma once

#include <memory>
#include <string>

#include "app/common_ui/batch_posting_dialogs.h"
#include "app/inventory/receipt_posting.h"

namespace kt7 {

inline constexpr char kInvReceiptsPostWindow[] = "frmInvReceiptsPost";
inline constexpr char kInvAdjustmentsPostWindow[] = "frmInvAdjustmentsPost";
inline constexpr char kInvReceiptEditorWindow[] = "frmInvReceipt";
inline constexpr char kInvAdjustmentEditorWindow[] = "frmInvAdjustment";

// True when an editor of `kind` is open in this program: the one named
// "frmInvReceipt" ("frmInvAdjustment"), or any further one (they carry a
// numbered name).
bool StockEditorOpen(TStockDocument kind);

class TStockPostForm : public TPostingDialog {
 public:
  ~TStockPostForm() override;

  TLabel* lblCount;
  // The run, for tests that inject a failure.
  TStockPostingRun& Run() { return *run_; }

 protected:
  TStockPostForm(TComponent* owner, TStockDocument kind);

 private:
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
