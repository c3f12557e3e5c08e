// The edit-error handler that the company table, the users tables and the
// tables that posting and billing runs change install as OnEditError: it
// turns the engine's lock and change conflicts between workstations into
// a question or a notice, and drops the failed operation without a further
// message.
//
// Threads: the main thread only (it shows dialogs).
#pragma once

#include "platform/data/dataset.h"

namespace kt7 {

// Record locked (engine error 10258): asks whether to try again; Yes gives
// daRetry, No daAbort. Record changed or deleted since read (8708): says so,
// drops a pending change and refreshes the data set; daAbort. Any other
// error: shows its message; daAbort. Never raises.
void EditError(TDataSet* DataSet, EDatabaseError& E, TDataAction& Action);

}  // namespace kt7
