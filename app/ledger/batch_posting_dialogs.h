// The window side of the batch posting pattern (batch_posting.h): the
// conflicting-editor refusal, the Retry or Cancel question and the posting
// dialog's frame.
// Main thread only.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "app/ledger/jv_posting.h"
#include "platform/ui/com_controls.h"
#include "platform/ui/form.h"
#include "platform/ui/std_controls.h"

namespace kt7 {

// The question of a refused exclusive open or table lock: an error box
// with Retry and Cancel; true on Retry.
TLockRetryQuestion RetryCancelQuestion();

// When a window of the editor `editor_name` exists (also a second one,
// "<name>_2"), shows the refusal naming `editor_title` and returns true.
bool RefuseWhileEditorOpen(const std::string& editor_name, const std::string& editor_title);

// Whether `name` is an editor of the kind `base`, one per opening
// ("frmARInvoice", "frmARInvoice_1", ...).
bool IsEditorInstanceName(const std::string& name, const std::string& base);

// While any window whose name `is_editor` accepts exists, shows the refusal
// naming `editor_title` and returns true; else false.
bool RefuseWhileAnyEditorOpen(const std::function<bool(const std::string&)>& is_editor,
                              const std::string& editor_title);

// Shows the refusals a posting run gave, one paragraph each, in one error
// box; nothing when there are none.
void ShowPostRefusals(const std::vector<std::string>& refusals);

// The controls of a posting dialog: the count of waiting documents, the
// progress bar, OK (default) and Cancel (result Cancel).
struct TPostingDialogControls {
  TLabel* Count;
  TProgressBar* Progress;
  TButton* OK;
  TButton* Cancel;
};

// Makes `form` the small posting dialog `name` titled `caption`, showing
// `count_text` in the label `label_name`.
TPostingDialogControls BuildPostingDialog(TForm* form, const char* name, const char* caption,
                                          const char* label_name, const std::string& count_text);

}  // namespace kt7
