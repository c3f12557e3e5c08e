// The posting dialog every posting run shares, over a stand-in run: what
// it says at the end of a run, in what order, and its result.
#include "app/common_ui/batch_posting_dialogs.h"

#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "../ledger/ledger_window_fixture.h"
#include "app/common_ui/jvs_post_window.h"

namespace kt7::ledgertest {
namespace {

// A run that posts `posted` of `waiting` documents and refuses the rest.
struct StandInRun {
  int waiting = 0;
  int posted = 0;
  std::vector<std::string> refusals;
  bool editor_open = false;
  bool lock_refused = false;
  bool fails = false;  // an error stops the run after the locks
};

class TStandInPost : public TPostingDialog {
 public:
  TStandInPost(TComponent* owner, StandInRun run) : TPostingDialog(owner), run_(std::move(run)) {
    TPostingSteps steps;
    steps.waiting = [this] { return run_.waiting; };
    steps.refuse_while_editing = [this] { return run_.editor_open; };
    steps.lock = [this] {
      if (run_.lock_refused) throw std::runtime_error("lock refused");
    };
    steps.post = [this](const TPostingProgress& progress) {
      for (int i = 1; i <= run_.waiting; ++i) progress(i, run_.waiting);
      if (run_.fails) throw std::runtime_error("disk error");
      return TPostingTally{run_.posted, run_.refusals};
    };
    lblCount = SetUpPosting({"frmStandInPost", "Post Stand-ins", "lblCount",
                             " stand-in(s) to be posted", " stand-in(s) posted."},
                            std::move(steps));
  }
  TLabel* lblCount;

 private:
  StandInRun run_;
};

class PostingDialogTest : public LedgerWindowTest {};

TEST_F(PostingDialogTest, EveryRunEndsWithTheCountItPostedAfterItsRefusals) {
  struct Case {
    StandInRun run;
    TModalResult result;
    std::vector<std::string> said;  // every message, in order
  };
  const Case cases[] = {
      {{1, 1, {}}, mrOk, {"1 stand-in(s) posted."}},
      {{5, 5, {}}, mrOk, {"5 stand-in(s) posted."}},
      // Refused documents are named first; the count is what was posted.
      {{3, 1, {"A refused", "B refused"}},
       mrOk,
       {"A refused\r\rB refused", "1 stand-in(s) posted."}},
      // Found posted by another station once locked: the run says so.
      {{2, 0, {}}, mrOk, {"0 stand-in(s) posted."}},
      // A run that never started says nothing of a count.
      {{0, 0, {}}, mrCancel, {}},
      {{2, 0, {}, true}, mrCancel, {}},
      {{2, 0, {}, false, true}, mrCancel, {"lock refused"}},
      // An error stopping the run is shown in place of a count.
      {{2, 0, {}, false, false, true}, mrOk, {"disk error"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << c.run.waiting << " waiting, " << c.run.posted << " posted");
    dialogs_.ClearLog();
    std::unique_ptr<TStandInPost> dialog(new TStandInPost(Application, c.run));
    EXPECT_EQ(dialog->lblCount->Caption(),
              std::to_string(c.run.waiting) + " stand-in(s) to be posted");
    dialog->btnOKClick(nullptr);
    EXPECT_EQ(dialog->ModalResult(), c.result);
    std::vector<std::string> said;
    for (const auto& shown : dialogs_.Messages()) said.push_back(shown.text);
    EXPECT_EQ(said, c.said);
    if (c.result == mrOk) {
      EXPECT_EQ(dialog->ProgressBar1->Position(), c.run.waiting);
    }
  }
}

TEST_F(PostingDialogTest, AVoucherRunOfNSaysN) {
  // Seeded so that a failing count can be run again as it was.
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE(::testing::Message() << "seed " << seed);
  std::mt19937 random(seed);
  const int n = 1 + static_cast<int>(random() % 12);
  for (int i = 1; i <= n; ++i)
    AddVoucher(i, 1000 + i, 2026, 1 + static_cast<int>(random() % 12),
               {{1, 0, 100.0 * i}, {3, 0, -100.0 * i}});
  std::unique_ptr<TfrmJVsPost> dialog(CreateForm<TfrmJVsPost>(Application));
  dialog->btnOKClick(nullptr);
  ASSERT_EQ(dialogs_.Messages().size(), 1u);
  EXPECT_EQ(dialogs_.Messages()[0].text, std::to_string(n) + " JV(s) posted.");
  EXPECT_EQ(dialogs_.Messages()[0].type, TMsgDlgType::mtInformation);
}

}  // namespace
}  // namespace kt7::ledgertest
