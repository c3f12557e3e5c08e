// The year-end dialog (see year_end_window.h): a thin window over
// TYearEndRun.
#include "app/ledger/year_end_window.h"

#include "app/ledger/year_end.h"
#include "app/shell/dialog_fit.h"
#include "app/shell/edit_error.h"
#include "platform/core/exceptions.h"
#include "platform/ui/application.h"

namespace kt7 {

// Builds the year-end dialog and runs the close when OK is pressed. The click makes a TYearEndRun
// for the year given through SetFiscalYear, locks, then runs it, with its callbacks feeding the
// label and the progress bar. The modal result set at the end is what closes the dialog, so the
// error paths that return without one leave it open.
TfrmYearEnd::TfrmYearEnd(TComponent* owner) : TForm(owner) {
  SetName(kYearEndWindow);
  SetCaption("Year-End");
  SetBorderStyle(TFormBorderStyle::bsDialog);
  lblStatus = NewLabel(this, "lblStatus", "GL: Carry forward balances, etc.", 16, 16, 260, 16);
  std::tie(ProgressBar1, btnOK, btnCancel) =
      NewProgressRow(this, {.left = 16, .top = 40, .width = 260, .height = 16, .buttons_top = 70});
  btnOK->OnClick = [this](TObject* s) { btnOKClick(s); };
  btnCancel->SetModalResult(mrCancel);
  SetClientSize(292, 107);
  FitCaptions(this);
}

void TfrmYearEnd::btnOKClick(TObject*) {
  // Made anew for each click, so a second try starts with no lock or state from the failed one.
  TYearEndRun run(fiscal_year_);
  run.SetEditError(EditError);
  try {
    run.Lock([](const std::string& message) {
      // Retry makes the run ask for the lock again; any other answer ends the asking, and the
      // error arrives in the catch below.
      return Application->MessageBox(message, "", TMsgDlgType::mtWarning, mbRetryCancel) == mrRetry;
    });
  } catch (const std::exception& e) {
    Application->HandleException(e);
    return;
  }
  TYearEndResult result;
  try {
    HourglassCursor hourglass;
    ProgressBar1->SetPosition(0);
    result = run.Run([this](const std::string& text) { lblStatus->SetCaption(text); },
                     [this](int done, int total) {
                       ProgressBar1->SetMax(total);
                       ProgressBar1->SetPosition(done);
                     });
  } catch (const std::exception& e) {
    Application->HandleException(e);
    return;
  }
  if (!result.Ok) {
    SetModalResult(mrCancel);
    Application->HandleException(Exception(result.Refusal));
    return;
  }
  SetModalResult(mrOk);
}

void RegisterYearEndWindow() {
  RegisterWindowClass(kYearEndWindow,
                      [](TComponent* owner) -> TForm* { return CreateForm<TfrmYearEnd>(owner); });
}

}  // namespace kt7
