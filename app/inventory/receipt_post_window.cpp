// The stock posting dialogs (see receipt_post_window.h): thin windows over
// the posting runs; every decision about what is posted lives there.
#include "app/inventory/receipt_post_window.h"

#include "app/common/batch_posting.h"
#include "app/shell/edit_error.h"
#include "platform/ui/application.h"

namespace kt7 {

// Supplies the posting dialog with callbacks into a posting run, and starts that dialog for
// receipts or adjustments. The constructor builds the run for its kind and hands SetUpPosting the
// steps to count, refuse, lock and post, all of them working on the one run the form owns. The
// refusal step asks StockEditorOpen, which looks for the editor by its window name first and then
// by class. RunStockPost makes a new dialog, and so a new run, for each call.
bool StockEditorOpen(TStockDocument kind) {
  const bool receipts = kind == TStockDocument::Receipts;
  if (Application->FindForm(receipts ? kInvReceiptEditorWindow : kInvAdjustmentEditorWindow))
    return true;
  const char* editor_class = receipts ? "TfrmInvReceipt" : "TfrmInvAdjustment";
  // Compares classes because a second or later editor has a numbered name that the lookup above
  // misses.
  for (int i = 0; i < Application->FormCount(); ++i)
    if (Application->Forms(i)->ClassName() == editor_class) return true;
  return false;
}

TStockPostForm::TStockPostForm(TComponent* owner, TStockDocument kind)
    : TPostingDialog(owner),
      run_(kind == TStockDocument::Receipts
               ? std::unique_ptr<TStockPostingRun>(std::make_unique<TReceiptPostingRun>())
               : std::make_unique<TAdjustmentPostingRun>()) {
  const bool receipts = kind == TStockDocument::Receipts;
  run_->SetEditError(EditError);
  TPostingSteps steps;
  steps.waiting = [this] { return run_->WaitingCount(); };
  steps.refuse_while_editing = [kind, receipts] {
    if (!StockEditorOpen(kind)) return false;
    Application->MessageBox(
        ConflictingProgramMessage(receipts ? "Inventory Receipt" : "Inventory Adjustment"), "",
        TMsgDlgType::mtError, mbOK);
    return true;
  };
  steps.lock = [this] { run_->LockTables(RetryCancelQuestion()); };
  // The total is taken once before posting starts, so every progress call of this run measures
  // against the same figure.
  steps.post = [this](const TPostingProgress& progress) {
    const int total = run_->WaitingCount();
    return TallyOf(run_->Post([&](int done) { progress(done, total); }));
  };
  lblCount = SetUpPosting(
      receipts
          ? TPostingDialogTexts{kInvReceiptsPostWindow, "Post Inventory Receipts", "lblCount",
                                " receipt(s) to be posted", " receipt(s) posted."}
          : TPostingDialogTexts{kInvAdjustmentsPostWindow, "Post Inventory Adjustments", "lblCount",
                                " adjustment(s) to be posted", " adjustment(s) posted."},
      std::move(steps));
}

TStockPostForm::~TStockPostForm() = default;

// Ownership of the dialog moves on to ShowPostingDialog, so nothing here may use it after the
// call.
TModalResult RunStockPost(TStockDocument kind, TForm* over, bool always_show) {
  std::unique_ptr<TPostingDialog> dialog;
  if (kind == TStockDocument::Receipts)
    dialog.reset(CreateForm<TfrmInvReceiptsPost>(Application));
  else
    dialog.reset(CreateForm<TfrmInvAdjustmentsPost>(Application));
  return ShowPostingDialog(std::move(dialog), over, always_show);
}

}  // namespace kt7
