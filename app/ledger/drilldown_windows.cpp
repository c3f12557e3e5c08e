// Registers the voucher editor as the opener of "GL" rows: located on the
// voucher and shown, or freed again when the voucher is gone.
#include "app/ledger/drilldown_windows.h"

#include "app/common/drilldown.h"
#include "app/ledger/jv_window.h"
#include "platform/ui/application.h"

namespace kt7 {

void RegisterLedgerDrillDowns() {
  RegisterVoucherOpener([](int32_t jvid) {
    TfrmJV* editor;
    {
      HourglassCursor wait;
      editor = CreateForm<TfrmJV>(Application);
      if (!editor->OpenVoucher(jvid)) {
        delete editor;
        return false;
      }
    }
    editor->Show();
    return true;
  });
}

}  // namespace kt7
