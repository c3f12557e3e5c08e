// The window side of the batch posting pattern (batch_posting.h): the
// conflicting-editor refusal, the Retry or Cancel question and the posting
// dialog's frame.
// Main thread only.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/common/jv_posting.h"
#include "platform/ui/com_controls.h"
#include "platform/ui/form.h"
#include "platform/ui/std_controls.h"

namespace kt7 {

// The question of a refused exclusive open or table lock: an error box
// with Retry and Cancel; true on Retry.
TLockRetryQuestion RetryCancelQuestion();

// When a window of the editor `editor_name` exists (also a second one,
// "<name>_2"), shows the refusal naming `editor_title` and returns true.
bool RefuseWhileEditorOpen(const std::string& editor_name, const std::string& editor_title);

// Whether `name` is an editor of the kind `base`, one per opening
// ("frmARInvoice", "frmARInvoice_1", ...).
bool IsEditorInstanceName(const std::string& name, const std::string& base);

// While any window whose name `is_editor` accepts exists, shows the refusal
// naming `editor_title` and returns true; else false.
bool RefuseWhileAnyEditorOpen(const std::function<bool(const std::string&)>& is_editor,
                              const std::string& editor_title);

// Shows the refusals a posting run gave, one paragraph each, in one error
// box; nothing when there are none.
void ShowPostRefusals(const std::vector<std::string>& refusals);

// The names and words of one posting dialog.
struct TPostingDialogTexts {
  const char* name;        // "frmJVsPost"
  const char* caption;     // "Post Journal Vouchers"
  const char* label_name;  // "lblCount"
  const char* waiting;     // " JV(s) to be posted", after the count of waiting documents
  const char* posted;      // " JV(s) posted.", after the count the run posted
};

// What a run gave back: how many documents it posted, and why it passed
// over the ones it refused.
struct TPostingTally {
  int posted = 0;
  std::vector<std::string> refusals;
};

// The tally of a run's result (every run counts `Posted`; some give
// `Refusals`).
template <class Result>
TPostingTally TallyOf(const Result& result) {
  TPostingTally tally{result.Posted, {}};
  if constexpr (requires { result.Refusals; }) tally.refusals = result.Refusals;
  return tally;
}

using TPostingProgress = std::function<void(int done, int total)>;

// What a posting dialog asks of its run.
struct TPostingSteps {
  std::function<int()> waiting;  // documents waiting, counted when the run was made
  // Shows the refusal and returns true while an editor of the documents is open.
  std::function<bool()> refuse_while_editing;
  // Takes the run's locks, asking Retry or Cancel; throws when one is given up.
  std::function<void()> lock;
  // Posts what waits. Requires: `lock` succeeded.
  std::function<TPostingTally(const TPostingProgress&)> post;
};

// The small modal dialog over a posting run: the count of documents
// waiting, a progress bar, OK and Cancel. OK refuses while an editor of the
// documents is open, takes the run's locks, posts with the progress bar,
// shows the refusals and ends by saying how many documents were posted.
//
// Result: OK once the locks were held (also when an error stopped the run
// later); Cancel when nothing waited, an editor was open or a lock was given
// up. Each dialog makes its run, then calls SetUpPosting. Threads: the main
// thread only.
class TPostingDialog : public TForm {
 public:
  ~TPostingDialog() override;

  TProgressBar* ProgressBar1;
  TButton* btnOK;
  TButton* btnCancel;

  int WaitingCount() const { return steps_.waiting(); }
  void btnOKClick(TObject* Sender);

 protected:
  explicit TPostingDialog(TComponent* owner);
  // Builds the dialog over `steps`; returns its count label.
  TLabel* SetUpPosting(const TPostingDialogTexts& texts, TPostingSteps steps);

 private:
  TPostingDialogTexts texts_{};
  TPostingSteps steps_;
};

// Shows `dialog` modally over `over` (when given) when `always_show` or
// when documents wait, then frees it. The dialog's result; Cancel when it
// was not shown.
TModalResult ShowPostingDialog(std::unique_ptr<TPostingDialog> dialog, TForm* over,
                               bool always_show);

}  // namespace kt7
