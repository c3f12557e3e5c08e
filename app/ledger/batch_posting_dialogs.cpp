// The batch posting pattern's dialogs (see batch_posting_dialogs.h).
#include "app/ledger/batch_posting_dialogs.h"

#include "app/ledger/batch_posting.h"
#include "platform/ui/application.h"

namespace kt7 {

TLockRetryQuestion RetryCancelQuestion() {
  return [](const std::string& message) {
    return Application->MessageBox(message, "", TMsgDlgType::mtError, mbRetryCancel) == mrRetry;
  };
}

bool RefuseWhileEditorOpen(const std::string& editor_name, const std::string& editor_title) {
  if (!Application->FindForm(editor_name)) return false;
  Application->MessageBox(ConflictingProgramMessage(editor_title), "", TMsgDlgType::mtError, mbOK);
  return true;
}

}  // namespace kt7
