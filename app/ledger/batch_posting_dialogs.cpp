// The batch posting pattern's dialogs (see batch_posting_dialogs.h).
#include "app/ledger/batch_posting_dialogs.h"

#include "app/ledger/batch_posting.h"
#include "app/shell/window_registry.h"
#include "platform/ui/application.h"

namespace kt7 {

TLockRetryQuestion RetryCancelQuestion() {
  return [](const std::string& message) {
    return Application->MessageBox(message, "", TMsgDlgType::mtError, mbRetryCancel) == mrRetry;
  };
}

bool RefuseWhileEditorOpen(const std::string& editor_name, const std::string& editor_title) {
  bool open = false;
  for (int i = 0; i < Application->FormCount() && !open; ++i)
    open = IsWindowInstanceName(Application->Forms(i)->Name(), editor_name);
  if (!open) return false;
  Application->MessageBox(ConflictingProgramMessage(editor_title), "", TMsgDlgType::mtError, mbOK);
  return true;
}

}  // namespace kt7
