// TfrmJVsPost, "Post Journal Vouchers": the posting dialog
// (batch_posting_dialogs.h) over the voucher posting run (jv_posting.h). It
// refuses while the voucher editor is open and asks Retry or Cancel, as a
// warning, for each refused table lock. Made for each use and freed by its
// caller (RunJVsPost). Threads: the main thread only.
#pragma once

#include <memory>

#include "app/common/jv_posting.h"
#include "app/common_ui/batch_posting_dialogs.h"

namespace kt7 {

inline constexpr char kJVsPostWindow[] = "frmJVsPost";
inline constexpr char kJVEditorWindow[] = "frmJV";
inline constexpr char kJVEditorConflict[] =
    "A conflicting program is running...\rPlease close 'Journal Voucher' form";

class TfrmJVsPost : public TPostingDialog {
 public:
  explicit TfrmJVsPost(TComponent* owner);
  ~TfrmJVsPost() override;
  std::string ClassName() const override { return "TfrmJVsPost"; }

  TLabel* lblCount;

 private:
  std::unique_ptr<TJVPostingRun> run_;
};

// How the voucher list's Post command and every other caller run the
// posting: with `always_show` false (the other callers, and the list when
// it closes) nothing is shown when no voucher waits. Returns the dialog's
// result (Cancel when it was not shown).
TModalResult RunJVsPost(TForm* over, bool always_show);

}  // namespace kt7
