// TAPPostDialog: the small modal dialog over a payables posting run (the
// invoice run, the cheque run): the count of documents waiting, OK and
// Cancel and a progress bar. OK refuses while the documents' editor is
// open, asks Retry or Cancel for each refused exclusive open or lock, then
// posts with the progress bar.
//
// Result: OK once the run held its locks (also when an error stopped it
// later); Cancel when nothing waited, the editor was open or a refusal was
// given up. Made for each use. Threads: the main thread only.
#pragma once

#include <memory>
#include <string>

#include "app/ledger/batch_posting_dialogs.h"
#include "app/ledger/jvs_post_window.h"
#include "app/payables/ap_cheque_rules.h"
#include "app/payables/ap_invoice_rules.h"
#include "app/payables/ap_list_support.h"
#include "app/payables/vendors.h"
#include "app/shell/dialog_fit.h"
#include "app/shell/edit_error.h"
#include "app/shell/list_refresh.h"
#include "platform/ui/application.h"
#include "platform/ui/com_controls.h"
#include "platform/ui/form.h"
#include "platform/ui/std_controls.h"

namespace kt7 {

// `Run` offers WaitingCount(), Begin(retry), Post(progress) and
// SetEditError(handler).
template <class Run>
class TAPPostDialog : public TForm {
 public:
  struct Settings {
    const char* name;          // "frmAPInvoicesPost"
    const char* caption;       // "Post AP Invoices"
    const char* count_text;    // " invoice(s) to be posted"
    const char* editor_name;   // "frmAPInvoice"
    const char* editor_title;  // "AP Invoice"
  };
  TAPPostDialog(TComponent* owner, const Settings& settings)
      : TForm(owner), settings_(settings), run_(std::make_unique<Run>()) {
    SetUpDialog(this, settings.name, settings.caption, 292, 107);
    UseDesktopFont();
    run_->SetEditError(EditError);
    lblRecordCount = NewLabel(this, "lblRecordCount",
                              (std::to_string(run_->WaitingCount()) + settings.count_text).c_str(),
                              16, 16, 260, 16);
    ProgressBar1 = new TProgressBar(this);
    ProgressBar1->SetName("ProgressBar1");
    ProgressBar1->SetParent(this);
    ProgressBar1->SetBounds(16, 40, 260, 16);
    btnOK = NewButton(this, "btnOK", "OK", 120, 70, 75, 25);
    btnOK->SetDefault(true);
    btnOK->OnClick = [this](TObject* s) { btnOKClick(s); };
    btnCancel = NewButton(this, "btnCancel", "Cancel", 201, 70, 75, 25);
    btnCancel->SetCancel(true);
    btnCancel->SetModalResult(mrCancel);
    FitCaptions(this);
  }

  TLabel* lblRecordCount;
  TProgressBar* ProgressBar1;
  TButton* btnOK;
  TButton* btnCancel;

  int WaitingCount() const { return run_->WaitingCount(); }

  void btnOKClick(TObject*) {
    SetModalResult(mrCancel);
    if (run_->WaitingCount() == 0) return;
    if (RefuseWhileEditorOpen(settings_.editor_name, settings_.editor_title)) return;
    try {
      run_->Begin(RetryCancelQuestion());
    } catch (const std::exception& e) {
      Application->HandleException(e);
      return;
    }
    SetModalResult(mrOk);
    try {
      HourglassCursor hourglass;
      ProgressBar1->SetMax(run_->WaitingCount());
      ProgressBar1->SetStep(1);
      ShowPostRefusals(run_->Post([this](int) { ProgressBar1->StepIt(); }).Refusals);
    } catch (const std::exception& e) {
      Application->HandleException(e);
    }
  }

 private:
  Settings settings_;
  std::unique_ptr<Run> run_;
};

// The dialog of class T over `over`: shown when `always_show` or when
// documents wait; on OK the voucher posting follows (shown only when
// vouchers wait). The dialog's result (Cancel when it was not shown).
template <class T>
TModalResult RunAPPostDialog(TForm* over, bool always_show) {
  TModalResult result;
  {
    std::unique_ptr<T> dialog(CreateForm<T>(Application));
    if (!always_show && dialog->WaitingCount() == 0) return mrCancel;
    if (over) PlaceOver(dialog.get(), over);
    result = dialog->ShowModal();
  }
  if (result == mrOk) {
    // Posted invoices and cheques change what is owed on invoices and to vendors.
    RefreshOpenLists({kAPInvoicesWindow, kAPChequesWindow, kVendorsWindow});
    RunJVsPost(over, false);
  }
  return result;
}

}  // namespace kt7
