/*
 * Runs the voucher posting dialog against real tables by calling its OK handler directly. Vouchers
 * are added before the dialog is made, because its label shows the waiting count from the start.
 * The tests then read the modal result, the messages logged by the fixture and whether the
 * vouchers were posted. They cover a normal run and the ways it ends with Cancel: nothing waiting,
 * an open editor and a locked table.
 */
#include "app/common_ui/jvs_post_window.h"

#include "../ledger/ledger_window_fixture.h"

namespace kt7::ledgertest {
namespace {

constexpr int kCash = 1, kSales = 3;

class JVsPostWindowTest : public LedgerWindowTest {
 protected:
  void SetUp() override { LedgerWindowTest::SetUp(); }
  std::unique_ptr<TfrmJVsPost> MakeDialog() {
    return std::unique_ptr<TfrmJVsPost>(CreateForm<TfrmJVsPost>(Application));
  }
};

TEST_F(JVsPostWindowTest, CountsWaitingVouchersAndPostsWithProgress) {
  AddVoucher(1, 1001, 2026, 3, {{kCash, 0, 500}, {kSales, 0, -500}});
  AddVoucher(2, 1002, 2026, 12, {{kCash, 0, 1}, {kSales, 0, -1}}, true);
  auto dialog = MakeDialog();
  EXPECT_EQ(dialog->Caption(), "Post Journal Vouchers");
  EXPECT_EQ(dialog->lblCount->Caption(), "2 JV(s) to be posted");
  dialog->btnOKClick(nullptr);
  EXPECT_EQ(dialog->ModalResult(), mrOk);
  EXPECT_EQ(dialog->ProgressBar1->Position(), 2);
  EXPECT_TRUE(IsPosted(1));
  // The first voucher gives two history rows. The second is auto-reversing, so its two lines are
  // written again as a reversal: 2 + 4 = 6.
  EXPECT_EQ(History().size(), 6u);
  // The run ends by saying what it posted.
  ASSERT_EQ(dialogs_.Messages().size(), 1u);
  EXPECT_EQ(dialogs_.Messages()[0].text, "2 JV(s) posted.");
  EXPECT_EQ(dialogs_.Messages()[0].type, TMsgDlgType::mtInformation);
}

TEST_F(JVsPostWindowTest, NothingWaitingClosesWithCancelAndOtherCallersShowNothing) {
  auto dialog = MakeDialog();
  EXPECT_EQ(dialog->lblCount->Caption(), "0 JV(s) to be posted");
  dialog->btnOKClick(nullptr);
  EXPECT_EQ(dialog->ModalResult(), mrCancel);
  dialog.reset();
  // With nothing waiting, this route also gives Cancel and puts up no message.
  EXPECT_EQ(RunJVsPost(nullptr, false), mrCancel);
  EXPECT_TRUE(dialogs_.Messages().empty());
}

// Any open voucher editor refuses the run, the second one opened too.
TEST_F(JVsPostWindowTest, RefusesWhileTheEditorIsOpen) {
  AddVoucher(1, 1001, 2026, 3, {{kCash, 0, 500}, {kSales, 0, -500}});
  for (const std::string& name :
       {std::string(kJVEditorWindow), std::string(kJVEditorWindow) + "_1"}) {
    SCOPED_TRACE(name);
    dialogs_.ClearLog();
    std::unique_ptr<TForm> editor(new TForm(Application));
    // The name alone makes this plain form count as an open editor; the suffix _1 is that of a
    // second one.
    editor->SetName(name);
    auto dialog = MakeDialog();
    dialog->btnOKClick(nullptr);
    EXPECT_EQ(dialog->ModalResult(), mrCancel);
    ASSERT_EQ(dialogs_.Messages().size(), 1u);
    EXPECT_EQ(dialogs_.Messages()[0].text, kJVEditorConflict);
    EXPECT_FALSE(IsPosted(1));
  }
}

TEST_F(JVsPostWindowTest, LockedJVAsksRetryOrCancelAndCancelEndsWithCancel) {
  AddVoucher(1, 1001, 2026, 3, {{kCash, 0, 500}, {kSales, 0, -500}});
  TMOVARITable* other = Table("JV");
  other->Open();
  // The lock is held through another handle for the whole test, so a retry meets the same refusal.
  other->LockTable();
  auto dialog = MakeDialog();
  // The answers are queued before the click: Retry makes the dialog try the lock and ask a second
  // time, and Cancel then ends the run with the voucher unposted.
  dialogs_.AnswerMessage(mrRetry);
  dialogs_.AnswerMessage(mrCancel);
  dialog->btnOKClick(nullptr);
  EXPECT_EQ(dialog->ModalResult(), mrCancel);
  auto shown = dialogs_.Messages();
  ASSERT_GE(shown.size(), 2u);
  EXPECT_EQ(shown[0].text, kJVLockRefused);
  EXPECT_EQ(shown[0].buttons, mbRetryCancel);
  EXPECT_EQ(shown[1].text, kJVLockRefused);
  EXPECT_FALSE(IsPosted(1));
}

}  // namespace
}  // namespace kt7::ledgertest
