// The stock posting dialogs (see receipt_post_window.h): thin windows over
// the posting runs; every decision about what is posted lives there.
#include "app/inventory/receipt_post_window.h"

#include "app/ledger/batch_posting_dialogs.h"
#include "app/shell/dialog_fit.h"
#include "app/shell/edit_error.h"
#include "platform/ui/application.h"

namespace kt7 {

bool StockEditorOpen(TStockDocument kind) {
  const bool receipts = kind == TStockDocument::Receipts;
  if (Application->FindForm(receipts ? kInvReceiptEditorWindow : kInvAdjustmentEditorWindow))
    return true;
  const char* editor_class = receipts ? "TfrmInvReceipt" : "TfrmInvAdjustment";
  for (int i = 0; i < Application->FormCount(); ++i)
    if (Application->Forms(i)->ClassName() == editor_class) return true;
  return false;
}

TStockPostForm::TStockPostForm(TComponent* owner, TStockDocument kind)
    : TForm(owner),
      kind_(kind),
      run_(kind == TStockDocument::Receipts
               ? std::unique_ptr<TStockPostingRun>(std::make_unique<TReceiptPostingRun>())
               : std::make_unique<TAdjustmentPostingRun>()) {
  const bool receipts = kind == TStockDocument::Receipts;
  SetName(receipts ? kInvReceiptsPostWindow : kInvAdjustmentsPostWindow);
  SetCaption(receipts ? "Post Inventory Receipts" : "Post Inventory Adjustments");
  SetBorderStyle(TFormBorderStyle::bsDialog);
  run_->SetEditError(EditError);
  const std::string count = std::to_string(run_->WaitingCount()) +
                            (receipts ? " receipt(s) to be posted" : " adjustment(s) to be posted");
  lblCount = NewLabel(this, "lblCount", count.c_str(), 16, 16, 260, 16);
  ProgressBar1 = new TProgressBar(this);
  ProgressBar1->SetParent(this);
  ProgressBar1->SetBounds(16, 40, 260, 16);
  btnOK = NewButton(this, "btnOK", "OK", 120, 70, 75, 25);
  btnOK->SetDefault(true);
  btnOK->OnClick = [this](TObject* s) { btnOKClick(s); };
  btnCancel = NewButton(this, "btnCancel", "Cancel", 201, 70, 75, 25);
  btnCancel->SetCancel(true);
  btnCancel->SetModalResult(mrCancel);
  SetClientSize(292, 107);
  FitCaptions(this);
}

TStockPostForm::~TStockPostForm() = default;

void TStockPostForm::btnOKClick(TObject*) {
  SetModalResult(mrCancel);
  if (run_->WaitingCount() == 0) return;
  if (StockEditorOpen(kind_)) {
    Application->MessageBox(
        ConflictingProgramMessage(kind_ == TStockDocument::Receipts ? "Inventory Receipt"
                                                                    : "Inventory Adjustment"),
        "", TMsgDlgType::mtError, mbOK);
    return;
  }
  try {
    run_->LockTables(RetryCancelQuestion());
  } catch (const std::exception& e) {
    Application->HandleException(e);
    return;
  }
  try {
    HourglassCursor hourglass;
    ProgressBar1->SetMax(run_->WaitingCount());
    ProgressBar1->SetStep(1);
    run_->Post([this](int) { ProgressBar1->StepIt(); });
  } catch (const std::exception& e) {
    Application->HandleException(e);
  }
  SetModalResult(mrOk);
}

TModalResult RunStockPost(TStockDocument kind, TForm* over, bool always_show) {
  std::unique_ptr<TStockPostForm> dialog;
  if (kind == TStockDocument::Receipts)
    dialog.reset(CreateForm<TfrmInvReceiptsPost>(Application));
  else
    dialog.reset(CreateForm<TfrmInvAdjustmentsPost>(Application));
  if (!always_show && dialog->WaitingCount() == 0) return mrCancel;
  if (over) PlaceOver(dialog.get(), over);
  return dialog->ShowModal();
}

}  // namespace kt7
