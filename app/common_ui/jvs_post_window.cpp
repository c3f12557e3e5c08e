// The voucher posting dialog (see jvs_post_window.h): a thin window over
// TJVPostingRun; every decision about what is posted lives there.
#include "app/common_ui/jvs_post_window.h"

#include "app/shell/edit_error.h"
#include "platform/ui/application.h"

namespace kt7 {

// Connects the posting dialog to one TJVPostingRun by handing the base class callbacks that count
// the waiting vouchers, refuse while a voucher editor is open, lock the tables and post. The
// callbacks reach the run through `this`, so they must not outlive the dialog, which owns the run.
TfrmJVsPost::TfrmJVsPost(TComponent* owner)
    : TPostingDialog(owner), run_(std::make_unique<TJVPostingRun>()) {
  run_->SetJVEditError(EditError);
  TPostingSteps steps;
  steps.waiting = [this] { return run_->WaitingCount(); };
  steps.refuse_while_editing = [] {
    // Stops at the first open editor, so several of them still give one message.
    for (int i = 0; i < Application->FormCount(); ++i) {
      if (!IsEditorInstanceName(Application->Forms(i)->Name(), kJVEditorWindow)) continue;
      Application->MessageBox(kJVEditorConflict, "", TMsgDlgType::mtError, mbOK);
      return true;
    }
    return false;
  };
  steps.lock = [this] {
    run_->LockTables([](const std::string& message) {
      return Application->MessageBox(message, "", TMsgDlgType::mtWarning, mbRetryCancel) == mrRetry;
    });
  };
  steps.post = [this](const TPostingProgress& progress) {
    // Counted once before posting starts, so each progress call is measured against the same
    // total.
    const int total = run_->WaitingCount();
    return TallyOf(run_->Post([&](int done) { progress(done, total); }));
  };
  lblCount = SetUpPosting({kJVsPostWindow, "Post Journal Vouchers", "lblCount",
                           " JV(s) to be posted", " JV(s) posted."},
                          std::move(steps));
}

TfrmJVsPost::~TfrmJVsPost() = default;

TModalResult RunJVsPost(TForm* over, bool always_show) {
  return ShowPostingDialog(std::unique_ptr<TPostingDialog>(CreateForm<TfrmJVsPost>(Application)),
                           over, always_show);
}

}  // namespace kt7
