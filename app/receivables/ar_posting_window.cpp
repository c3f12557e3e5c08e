// The invoice posting dialog (see ar_posting_window.h): a thin window over
// TARInvoicePostingRun; every decision about what is posted lives there.
#include "app/receivables/ar_posting_window.h"

#include "app/shell/edit_error.h"
#include "platform/ui/application.h"

namespace kt7 {

// Making the run here also counts the waiting invoices, so the number the dialog shows dates from
// its creation; Post selects them again.
TfrmARInvoicesPost::TfrmARInvoicesPost(TComponent* owner)
    : TPostingDialog(owner), run_(std::make_unique<TARInvoicePostingRun>()) {
  run_->SetEditError(EditError);
  // Each step reaches the run through this, so none may be called once the dialog is gone.
  TPostingSteps steps;
  steps.waiting = [this] { return run_->WaitingCount(); };
  steps.refuse_while_editing = [] {
    return RefuseWhileAnyEditorOpen(
        [](const std::string& name) { return IsEditorInstanceName(name, kARInvoiceWindow); },
        kARInvoiceTitle);
  };
  steps.lock = [this] { run_->Lock(RetryCancelQuestion()); };
  // Post requires that Lock has succeeded, so the lock step has to come first.
  steps.post = [this](const TPostingProgress& progress) { return TallyOf(run_->Post(progress)); };
  lblRecordCount = SetUpPosting({kARInvoicesPostWindow, "Post AR Invoices", "lblRecordCount",
                                 " printed invoice(s) to be posted", " invoice(s) posted."},
                                std::move(steps));
}

TfrmARInvoicesPost::~TfrmARInvoicesPost() = default;

// Each call makes a new dialog with a new run and count.
TModalResult RunARInvoicesPost(TForm* over, bool always_show) {
  return ShowPostingDialog(
      std::unique_ptr<TPostingDialog>(CreateForm<TfrmARInvoicesPost>(Application)), over,
      always_show);
}

}  // namespace kt7
