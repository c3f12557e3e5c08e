// The edit-error handler: the conflicts of two workstations on one record.
//
// Relies on the engine error's code and the dialogs service. Must never
// raise: the dataset acts on the action it leaves.
#include "app/shell/edit_error.h"

#include <string>

#include "engine/support/engine_error.h"
#include "engine/support/error_codes.h"
#include "platform/ui/application.h"

namespace kt7 {

void EditError(TDataSet* DataSet, EDatabaseError& E, TDataAction& Action) {
  Action = TDataAction::daAbort;
  try {
    const std::string name = DataSet != nullptr ? DataSet->Name() : std::string();
    const auto* engine = dynamic_cast<const EMOVARIEngineError*>(&E);
    if (engine != nullptr && engine->ErrorCode == MOVARI_RECLOCKFAILED) {
      if (MessageDlg("The '" + name + "'" +
                         " record you are trying to edit or delete is currently locked. Do you "
                         "want to try again?",
                     TMsgDlgType::mtWarning, mbYesNo) == mrYes) {
        Action = TDataAction::daRetry;
      }
    } else if (engine != nullptr && engine->ErrorCode == MOVARI_KEYORRECDELETED) {
      MessageDlg("A record you are trying to edit or delete on '" + name + "'" +
                     " has been changed or deleted since last retrieved.\rData will now be "
                     "refreshed.",
                 TMsgDlgType::mtWarning, mbOK);
      if (DataSet != nullptr && DataSet->Active()) {
        // A change based on the old record cannot be kept; refreshing with it
        // pending would post it again and fail the same way.
        const TDataSetState state = DataSet->State();
        if (state == dsEdit || state == dsInsert) DataSet->Cancel();
        DataSet->Refresh();
      }
    } else {
      MessageDlg(E.Message(), TMsgDlgType::mtError, mbOK);
    }
  } catch (...) {
    // A refresh that fails leaves the data as it was; the operation is
    // dropped all the same.
  }
}

}  // namespace kt7
