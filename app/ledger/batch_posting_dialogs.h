// The window side of the batch posting pattern (batch_posting.h): the
// conflicting-editor refusal and the Retry or Cancel question.
// Main thread only.
#pragma once

#include <string>

#include "app/ledger/jv_posting.h"

namespace kt7 {

// The question of a refused exclusive open or table lock: an error box
// with Retry and Cancel; true on Retry.
TLockRetryQuestion RetryCancelQuestion();

// When a window of the editor `editor_name` exists (also a second one,
// "<name>_2"), shows the refusal naming `editor_title` and returns true.
bool RefuseWhileEditorOpen(const std::string& editor_name, const std::string& editor_title);

}  // namespace kt7
