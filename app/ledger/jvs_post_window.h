// TfrmJVsPost, "Post Journal Vouchers": the modal dialog over the voucher
// posting run (jv_posting.h). It counts the waiting vouchers when made,
// refuses while the voucher editor is open, asks Retry or Cancel for each
// refused table lock, then posts with a progress bar.
//
// Result: OK once both locks were held (also when an error stopped the
// run later); Cancel when nothing waited, the editor was open or a lock was
// refused. Made for each use and freed by its caller (RunJVsPost).
// Threads: the main thread only.
#pragma once

#include <memory>

#include "app/ledger/jv_posting.h"
#include "platform/ui/com_controls.h"
#include "platform/ui/form.h"
#include "platform/ui/std_controls.h"

namespace kt7 {

inline constexpr char kJVsPostWindow[] = "frmJVsPost";
inline constexpr char kJVEditorWindow[] = "frmJV";
inline constexpr char kJVEditorConflict[] =
    "A conflicting program is running...\rPlease close 'Journal Voucher' form";

class TfrmJVsPost : public TForm {
 public:
  explicit TfrmJVsPost(TComponent* owner);
  ~TfrmJVsPost() override;
  std::string ClassName() const override { return "TfrmJVsPost"; }

  TLabel* lblCount;
  TProgressBar* ProgressBar1;
  TButton* btnOK;
  TButton* btnCancel;

  int WaitingCount() const { return run_->WaitingCount(); }
  void btnOKClick(TObject* Sender);

 private:
  std::unique_ptr<TJVPostingRun> run_;
};

// How the voucher list's Post command and every other caller run the
// posting: with `always_show` false (the other callers, and the list when
// it closes) nothing is shown when no voucher waits. Returns the dialog's
// result (Cancel when it was not shown).
TModalResult RunJVsPost(TForm* over, bool always_show);

}  // namespace kt7
