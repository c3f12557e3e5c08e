// The invoice posting dialog (see ar_posting_window.h): a thin window over
// TARInvoicePostingRun; every decision about what is posted lives there.
#include "app/receivables/ar_posting_window.h"

#include "app/ledger/batch_posting.h"
#include "app/ledger/batch_posting_dialogs.h"
#include "app/shell/dialog_fit.h"
#include "app/shell/edit_error.h"
#include "platform/ui/application.h"

namespace kt7 {

bool IsEditorInstanceName(const std::string& name, const std::string& base) {
  if (name.compare(0, base.size(), base) != 0) return false;
  return name.size() == base.size() || name[base.size()] == '_';
}

bool RefuseWhileAnyEditorOpen(const std::function<bool(const std::string&)>& is_editor,
                              const std::string& title) {
  for (int i = 0; i < Application->FormCount(); ++i) {
    if (!is_editor(Application->Forms(i)->Name())) continue;
    Application->MessageBox(ConflictingProgramMessage(title), "", TMsgDlgType::mtError, mbOK);
    return true;
  }
  return false;
}

TfrmARInvoicesPost::TfrmARInvoicesPost(TComponent* owner)
    : TForm(owner), run_(std::make_unique<TARInvoicePostingRun>()) {
  SetUpDialog(this, kARInvoicesPostWindow, "Post AR Invoices", 292, 107);
  run_->SetEditError(EditError);
  lblRecordCount =
      NewLabel(this, "lblRecordCount",
               (std::to_string(run_->WaitingCount()) + " printed invoice(s) to be posted").c_str(),
               16, 16, 260, 16);
  ProgressBar1 = new TProgressBar(this);
  ProgressBar1->SetName("ProgressBar1");
  ProgressBar1->SetParent(this);
  ProgressBar1->SetBounds(16, 40, 260, 16);
  btnOK = NewButton(this, "btnOK", "OK", 120, 70, 75, 25);
  btnOK->SetDefault(true);
  btnOK->OnClick = [this](TObject* s) { btnOKClick(s); };
  btnCancel = NewButton(this, "btnCancel", "Cancel", 201, 70, 75, 25);
  btnCancel->SetCancel(true);
  btnCancel->SetModalResult(mrCancel);
  FitCaptions(this);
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
    run_->Post([this](int, int total) {
      if (ProgressBar1->Max() != total) ProgressBar1->SetMax(total);
      ProgressBar1->StepIt();
    });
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
