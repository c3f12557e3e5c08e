// The voucher posting dialog (see jvs_post_window.h): a thin window over
// TJVPostingRun; every decision about what is posted lives there.
#include "app/ledger/jvs_post_window.h"

#include "app/ledger/batch_posting_dialogs.h"
#include "app/shell/dialog_fit.h"
#include "app/shell/edit_error.h"
#include "platform/ui/application.h"

namespace kt7 {

TfrmJVsPost::TfrmJVsPost(TComponent* owner)
    : TForm(owner), run_(std::make_unique<TJVPostingRun>()) {
  // The caption takes its number from run_, so the run has to exist before the controls are built;
  // the initializer list sees to that.
  const TPostingDialogControls c =
      BuildPostingDialog(this, kJVsPostWindow, "Post Journal Vouchers", "lblCount",
                         std::to_string(run_->WaitingCount()) + " JV(s) to be posted");
  lblCount = c.Count;
  ProgressBar1 = c.Progress;
  btnOK = c.OK;
  btnCancel = c.Cancel;
  btnOK->OnClick = [this](TObject* s) { btnOKClick(s); };
  run_->SetJVEditError(EditError);
}

TfrmJVsPost::~TfrmJVsPost() = default;

// Each early exit sets mrCancel and returns before Post is reached, so posting starts only after
// LockTables has returned without throwing.
void TfrmJVsPost::btnOKClick(TObject*) {
  if (run_->WaitingCount() == 0) {
    SetModalResult(mrCancel);
    return;
  }
  if (Application->FindForm(kJVEditorWindow)) {
    Application->MessageBox(kJVEditorConflict, "", TMsgDlgType::mtError, mbOK);
    SetModalResult(mrCancel);
    return;
  }
  try {
    // The callback's result answers the run: true for Retry, false for Cancel or a closed box.
    run_->LockTables([](const std::string& message) {
      return Application->MessageBox(message, "", TMsgDlgType::mtWarning, mbRetryCancel) == mrRetry;
    });
  } catch (const std::exception& e) {
    Application->HandleException(e);
    SetModalResult(mrCancel);
    return;
  }
  try {
    // Declared inside the try block so that it is destroyed before the handler below shows the
    // error.
    HourglassCursor hourglass;
    // One step per callback: with 3 waiting vouchers, the third call fills the bar.
    ProgressBar1->SetMax(run_->WaitingCount());
    ProgressBar1->SetStep(1);
    run_->Post([this](int) { ProgressBar1->StepIt(); });
  } catch (const std::exception& e) {
    Application->HandleException(e);
  }
  SetModalResult(mrOk);
}

TModalResult RunJVsPost(TForm* over, bool always_show) {
  std::unique_ptr<TfrmJVsPost> dialog(CreateForm<TfrmJVsPost>(Application));
  // The count comes from the dialog's own run, so the dialog is created even when it is never
  // shown; unique_ptr frees it on this return too.
  if (!always_show && dialog->WaitingCount() == 0) return mrCancel;
  if (over) PlaceOver(dialog.get(), over);
  return dialog->ShowModal();
}

}  // namespace kt7
