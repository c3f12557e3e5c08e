// The batch posting pattern's dialogs (see batch_posting_dialogs.h).
#include "app/ledger/batch_posting_dialogs.h"

#include "app/ledger/batch_posting.h"
#include "app/shell/dialog_fit.h"
#include "app/shell/window_registry.h"
#include "platform/ui/application.h"

namespace kt7 {

TLockRetryQuestion RetryCancelQuestion() {
  // Captures nothing, so the returned question can be kept and asked any number of times. Any
  // answer but Retry counts as Cancel, which ends the retry loops in OpenExclusive and
  // OpenJVCounter with the original error.
  return [](const std::string& message) {
    return Application->MessageBox(message, "", TMsgDlgType::mtError, mbRetryCancel) == mrRetry;
  };
}

bool RefuseWhileEditorOpen(const std::string& editor_name, const std::string& editor_title) {
  return RefuseWhileAnyEditorOpen(
      [&](const std::string& name) { return IsWindowInstanceName(name, editor_name); },
      editor_title);
}

bool IsEditorInstanceName(const std::string& name, const std::string& base) {
  return IsWindowInstanceName(name, base);
}

bool RefuseWhileAnyEditorOpen(const std::function<bool(const std::string&)>& is_editor,
                              const std::string& editor_title) {
  // Stops at the first match, so the user sees one box even when several such editors are open.
  for (int i = 0; i < Application->FormCount(); ++i) {
    if (!is_editor(Application->Forms(i)->Name())) continue;
    Application->MessageBox(ConflictingProgramMessage(editor_title), "", TMsgDlgType::mtError,
                            mbOK);
    return true;
  }
  return false;
}

TPostingDialogControls BuildPostingDialog(TForm* form, const char* name, const char* caption,
                                          const char* label_name, const std::string& count_text) {
  // The client width of 292 leaves a 16 margin on both sides of the 260 wide label and bar; Cancel
  // ends at 201 + 75 = 276, flush with their right edge.
  SetUpDialog(form, name, caption, 292, 107);
  TPostingDialogControls c;
  c.Count = NewLabel(form, label_name, count_text.c_str(), 16, 16, 260, 16);
  c.Progress = new TProgressBar(form);
  c.Progress->SetName("ProgressBar1");
  c.Progress->SetParent(form);
  c.Progress->SetBounds(16, 40, 260, 16);
  c.OK = NewButton(form, "btnOK", "OK", 120, 70, 75, 25);
  c.OK->SetDefault(true);
  c.Cancel = NewButton(form, "btnCancel", "Cancel", 201, 70, 75, 25);
  c.Cancel->SetCancel(true);
  // Cancel closes a modal dialog by itself. OK gets no modal result here, so what its click does
  // is left to the caller.
  c.Cancel->SetModalResult(mrCancel);
  FitCaptions(form);
  return c;
}

void ShowPostRefusals(const std::vector<std::string>& refusals) {
  std::string text;
  // The separator goes before each refusal but the first, so "A" and "B" become "A\r\rB" with
  // nothing trailing.
  for (const std::string& r : refusals) text += (text.empty() ? "" : "\r\r") + r;
  if (!text.empty()) Application->MessageBox(text, "", TMsgDlgType::mtError, mbOK);
}

}  // namespace kt7
