// TAPPostDialog: the posting dialog (batch_posting_dialogs.h) over a
// payables posting run (the invoice run, the cheque run), refusing while
// the documents' editor is open. Made for each use. Threads: the main
// thread only.
#pragma once

#include <memory>
#include <string>

#include "app/common_ui/batch_posting_dialogs.h"
#include "app/common_ui/jvs_post_window.h"
#include "app/payables/ap_cheque_rules.h"
#include "app/payables/ap_invoice_rules.h"
#include "app/payables/ap_list_support.h"
#include "app/payables/vendors.h"
#include "app/shell/edit_error.h"
#include "app/shell/list_refresh.h"
#include "platform/ui/application.h"

namespace kt7 {

// `Run` offers WaitingCount(), Begin(retry), Post(progress) and
// SetEditError(handler).
template <class Run>
class TAPPostDialog : public TPostingDialog {
 public:
  struct Settings {
    const char* name;          // "frmAPInvoicesPost"
    const char* caption;       // "Post AP Invoices"
    const char* count_text;    // " invoice(s) to be posted"
    const char* posted_text;   // " invoice(s) posted."
    const char* editor_name;   // "frmAPInvoice"
    const char* editor_title;  // "AP Invoice"
  };
  TAPPostDialog(TComponent* owner, const Settings& settings)
      : TPostingDialog(owner), run_(std::make_unique<Run>()) {
    run_->SetEditError(EditError);
    TPostingSteps steps;
    steps.waiting = [this] { return run_->WaitingCount(); };
    steps.refuse_while_editing = [settings] {
      return RefuseWhileEditorOpen(settings.editor_name, settings.editor_title);
    };
    steps.lock = [this] { run_->Begin(RetryCancelQuestion()); };
    steps.post = [this](const TPostingProgress& progress) {
      const int total = run_->WaitingCount();
      return TallyOf(run_->Post([&](int done) { progress(done, total); }));
    };
    lblRecordCount = SetUpPosting({settings.name, settings.caption, "lblRecordCount",
                                   settings.count_text, settings.posted_text},
                                  std::move(steps));
  }

  TLabel* lblRecordCount;

 private:
  std::unique_ptr<Run> run_;
};

// The dialog of class T over `over`: shown when `always_show` or when
// documents wait; on OK the voucher posting follows (shown only when
// vouchers wait). The dialog's result (Cancel when it was not shown).
template <class T>
TModalResult RunAPPostDialog(TForm* over, bool always_show) {
  const TModalResult result = ShowPostingDialog(
      std::unique_ptr<TPostingDialog>(CreateForm<T>(Application)), over, always_show);
  if (result == mrOk) {
    // Posted invoices and cheques change what is owed on invoices and to
    // vendors, and wait as vouchers; every open list over them shows it (the
    // invoice run leaves APCheq as it was: its lists refresh for nothing).
    NotifyTablesChanged({"APInv", "APCheq", "VBalance", "JV", "JVDet"});
    RunJVsPost(over, false);
  }
  return result;
}

}  // namespace kt7
