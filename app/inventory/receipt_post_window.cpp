// The receipt posting dialog (see receipt_post_window.h): a thin window over
// TReceiptPostingRun; every decision about what is posted lives there.
#include "app/inventory/receipt_post_window.h"

#include "app/ledger/batch_posting_dialogs.h"
#include "app/shell/dialog_fit.h"
#include "app/shell/edit_error.h"
#include "platform/ui/application.h"

namespace kt7 {
namespace {

// A receipt editor of this program: the one named "frmInvReceipt", or any
// further one (they carry a numbered name).
bool ReceiptEditorOpen() {
  if (Application->FindForm(kInvReceiptEditorWindow)) return true;
  for (int i = 0; i < Application->FormCount(); ++i)
    if (Application->Forms(i)->ClassName() == "TfrmInvReceipt") return true;
  return false;
}

}  // namespace

TfrmInvReceiptsPost::TfrmInvReceiptsPost(TComponent* owner)
    : TForm(owner), run_(std::make_unique<TReceiptPostingRun>()) {
  SetName(kInvReceiptsPostWindow);
  SetCaption("Post Inventory Receipts");
  SetBorderStyle(TFormBorderStyle::bsDialog);
  run_->SetEditError(EditError);
  lblCount = NewLabel(this, "lblCount",
                      (std::to_string(run_->WaitingCount()) + " receipt(s) to be posted").c_str(),
                      16, 16, 260, 16);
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

TfrmInvReceiptsPost::~TfrmInvReceiptsPost() = default;

void TfrmInvReceiptsPost::btnOKClick(TObject*) {
  SetModalResult(mrCancel);
  if (run_->WaitingCount() == 0) return;
  if (ReceiptEditorOpen()) {
    Application->MessageBox(ConflictingProgramMessage("Inventory Receipt"), "",
                            TMsgDlgType::mtError, mbOK);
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

TModalResult RunInvReceiptsPost(TForm* over, bool always_show) {
  std::unique_ptr<TfrmInvReceiptsPost> dialog(CreateForm<TfrmInvReceiptsPost>(Application));
  if (!always_show && dialog->WaitingCount() == 0) return mrCancel;
  if (over) PlaceOver(dialog.get(), over);
  return dialog->ShowModal();
}

}  // namespace kt7
