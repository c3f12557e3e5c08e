// The batch posting pattern's dialogs (see batch_posting_dialogs.h).
#include "app/common_ui/batch_posting_dialogs.h"

#include "app/common/batch_posting.h"
#include "app/shell/dialog_fit.h"
#include "app/shell/window_registry.h"
#include "platform/ui/application.h"

namespace kt7 {

TLockRetryQuestion RetryCancelQuestion() {
  return [](const std::string& message) {
    return Application->MessageBox(message, "", TMsgDlgType::mtError, mbRetryCancel) == mrRetry;
  };
}

// Wraps the general check below. The lambda holds `editor_name` by reference, which is enough
// because the check finishes before this returns.
bool RefuseWhileEditorOpen(const std::string& editor_name, const std::string& editor_title) {
  return RefuseWhileAnyEditorOpen(
      [&](const std::string& name) { return IsWindowInstanceName(name, editor_name); },
      editor_title);
}

bool IsEditorInstanceName(const std::string& name, const std::string& base) {
  return IsWindowInstanceName(name, base);
}

// Tests only the name of each form, so a hidden editor refuses as well as a visible one. The first
// match ends the search, so the user sees one box however many editors are open.
bool RefuseWhileAnyEditorOpen(const std::function<bool(const std::string&)>& is_editor,
                              const std::string& editor_title) {
  for (int i = 0; i < Application->FormCount(); ++i) {
    if (!is_editor(Application->Forms(i)->Name())) continue;
    Application->MessageBox(ConflictingProgramMessage(editor_title), "", TMsgDlgType::mtError,
                            mbOK);
    return true;
  }
  return false;
}

TPostingDialog::TPostingDialog(TComponent* owner) : TForm(owner) {}

TPostingDialog::~TPostingDialog() = default;

TLabel* TPostingDialog::SetUpPosting(const TPostingDialogTexts& texts, TPostingSteps steps) {
  texts_ = texts;
  // The steps must be stored before the count label is built, since WaitingCount() calls
  // `steps_.waiting`.
  steps_ = std::move(steps);
  UseDesktopFont();
  SetUpDialog(this, texts.name, texts.caption, 292, 107);
  TLabel* count =
      NewLabel(this, texts.label_name, (std::to_string(WaitingCount()) + texts.waiting).c_str(), 16,
               16, 260, 16);
  std::tie(ProgressBar1, btnOK, btnCancel) =
      NewProgressRow(this, {.left = 16, .top = 40, .width = 260, .height = 16, .buttons_top = 70});
  btnOK->OnClick = [this](TObject* s) { btnOKClick(s); };
  btnCancel->SetModalResult(mrCancel);
  FitCaptions(this);
  return count;
}

void TPostingDialog::btnOKClick(TObject*) {
  // Cancel is set first so that each early return below ends the dialog with that result.
  SetModalResult(mrCancel);
  if (WaitingCount() == 0) return;
  if (steps_.refuse_while_editing()) return;
  try {
    steps_.lock();
  } catch (const std::exception& e) {
    Application->HandleException(e);
    return;
  }
  // From here on the locks are held, so the result stays OK even when `post` throws.
  SetModalResult(mrOk);
  try {
    TPostingTally tally;
    {
      // The inner scope ends the hourglass before the message boxes open.
      HourglassCursor hourglass;
      ProgressBar1->SetMax(WaitingCount());
      ProgressBar1->SetStep(1);
      // Each call moves the bar one step and ignores the `done` count. The run's own total
      // replaces the maximum when it differs from the earlier count.
      tally = steps_.post([this](int, int total) {
        if (ProgressBar1->Max() != total) ProgressBar1->SetMax(total);
        ProgressBar1->StepIt();
      });
    }
    ShowPostRefusals(tally.refusals);
    // A run that ends in silence leaves the user guessing whether it did anything.
    Application->MessageBox(std::to_string(tally.posted) + texts_.posted, "",
                            TMsgDlgType::mtInformation, mbOK);
  } catch (const std::exception& e) {
    Application->HandleException(e);
  }
}

TModalResult ShowPostingDialog(std::unique_ptr<TPostingDialog> dialog, TForm* over,
                               bool always_show) {
  // Returning here still frees the dialog, because this function owns it through the unique_ptr.
  if (!always_show && dialog->WaitingCount() == 0) return mrCancel;
  if (over) PlaceOver(dialog.get(), over);
  return dialog->ShowModal();
}

void ShowPostRefusals(const std::vector<std::string>& refusals) {
  std::string text;
  // Paragraphs are separated, not ended, by the blank line: "A" and "B" give "A\r\rB".
  for (const std::string& r : refusals) text += (text.empty() ? "" : "\r\r") + r;
  if (!text.empty()) Application->MessageBox(text, "", TMsgDlgType::mtError, mbOK);
}

}  // namespace kt7
