// The invoice posting dialog (see ar_posting_window.h): a thin window over
// TARInvoicePostingRun; every decision about what is posted lives there.
#include "app/receivables/ar_posting_window.h"

#include "app/ledger/batch_posting.h"
#include "app/ledger/batch_posting_dialogs.h"
#include "app/shell/dialog_fit.h"
#include "app/shell/edit_error.h"
#include "platform/ui/application.h"

namespace kt7 {

TfrmARInvoicesPost::TfrmARInvoicesPost(TComponent* owner)
    : TForm(owner), run_(std::make_unique<TARInvoicePostingRun>()) {
  const TPostingDialogControls c =
      BuildPostingDialog(this, kARInvoicesPostWindow, "Post AR Invoices", "lblRecordCount",
                         std::to_string(run_->WaitingCount()) + " printed invoice(s) to be posted");
  lblRecordCount = c.Count;
  ProgressBar1 = c.Progress;
  btnOK = c.OK;
  btnCancel = c.Cancel;
  btnOK->OnClick = [this](TObject* s) { btnOKClick(s); };
  run_->SetEditError(EditError);
}

TfrmARInvoicesPost::~TfrmARInvoicesPost() = default;

void TfrmARInvoicesPost::btnOKClick(TObject*) {
  SetModalResult(mrCancel);
  if (run_->WaitingCount() == 0) return;
  auto invoice_editor = [](const std::string& name) {
    return IsEditorInstanceName(name, kARInvoiceWindow);
  };
  if (RefuseWhileAnyEditorOpen(invoice_editor, kARInvoiceTitle)) return;
  try {
    run_->Lock(RetryCancelQuestion());
  } catch (const std::exception& e) {
    Application->HandleException(e);
    return;
  }
  SetModalResult(mrOk);
  try {
    HourglassCursor hourglass;
    ProgressBar1->SetMax(run_->WaitingCount());
    ProgressBar1->SetStep(1);
    ShowPostRefusals(run_->Post([this](int, int total) {
                           if (ProgressBar1->Max() != total) ProgressBar1->SetMax(total);
                           ProgressBar1->StepIt();
                         })
                         .Refusals);
  } catch (const std::exception& e) {
    Application->HandleException(e);
  }
}

TModalResult RunARInvoicesPost(TForm* over, bool always_show) {
  std::unique_ptr<TfrmARInvoicesPost> dialog(CreateForm<TfrmARInvoicesPost>(Application));
  if (!always_show && dialog->WaitingCount() == 0) return mrCancel;
  if (over) PlaceOver(dialog.get(), over);
  return dialog->ShowModal();
}

}  // namespace kt7
