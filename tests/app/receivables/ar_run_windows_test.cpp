// The billing and posting windows driven as a user does: the period rule,
// the conflicting editors, the question, the count messages and the
// results the invoice list reads.
#include "app/receivables/ar_billing_window.h"
#include "app/receivables/ar_posting_window.h"

#include "ar_invoice_fixture.h"
#include "platform/core/clock.h"
#include "platform/ui/application.h"

namespace kt7::artest {
namespace {

// Runs billing and posting on the tables of the invoice fixture, with the clock stopped at 15
// March. A click on OK runs to its end within one call, so the answers to its questions are queued
// beforehand, in the order the messages come. The outcome is then read from three places: the
// modal result, the message texts and the table rows. The posting test bills first, since billing
// makes the invoice it posts.
class ARRunWindowsTest : public ARInvoiceTest {
 protected:
  void SetUp() override {
    ARInvoiceTest::SetUp();
    clock_ = std::make_unique<FixedClock>(March(15));
  }
  void TearDown() override {
    clock_.reset();
    ARInvoiceTest::TearDown();
  }
  // FormShow is called by hand because the window is not opened here, so each test starts from the
  // defaults a shown window has. The caller owns the window.
  std::unique_ptr<TfrmARInvoiceNew> Billing() {
    std::unique_ptr<TfrmARInvoiceNew> w(CreateForm<TfrmARInvoiceNew>(Application));
    w->FormShow(nullptr);
    return w;
  }
  std::unique_ptr<FixedClock> clock_;
};

TEST_F(ARRunWindowsTest, BillingAsksForThePeriodThenBillsAndCounts) {
  auto w = Billing();
  EXPECT_EQ(w->Caption(), "New Invoice(s) Selection");
  EXPECT_EQ(w->editCutOffDate->Text(), "15 Mar 24");
  EXPECT_EQ(w->editGLPeriod->Text(), "3");
  EXPECT_EQ(w->editGLYear->Text(), "2024");
  EXPECT_TRUE(w->optAutoCreate->Checked());
  // Two answers: Yes to the period question, then OK to the message with the count.
  dialogs_.AnswerMessage(mrYes);
  dialogs_.AnswerMessage(mrOk);
  w->btnOKClick(nullptr);
  EXPECT_EQ(w->ModalResult(), mrOk);
  EXPECT_EQ(MessageTexts(), (std::vector<std::string>{"AutoCreate invoices for period 3/2024?",
                                                      "1 invoice(s) were created."}));
  EXPECT_EQ(Rows("ARInv").size(), 1u);
  EXPECT_EQ(w->ProgressBar1->Position(), 2);
  // Nothing left: the count is 0 and the result Cancel.
  w->SetModalResult(mrNone);
  // The second run finds nothing to bill. The result was set back to none just before, so Cancel
  // can only come from this run.
  dialogs_.AnswerMessage(mrYes);
  dialogs_.AnswerMessage(mrOk);
  w->btnOKClick(nullptr);
  EXPECT_EQ(w->ModalResult(), mrCancel);
  EXPECT_EQ(MessageTexts().back(), "0 invoice(s) were created.");
}

TEST_F(ARRunWindowsTest, BillingRefusalsLeaveTheWindowOpenAndWriteNothing) {
  auto w = Billing();
  // Declining the question.
  dialogs_.AnswerMessage(mrNo);
  w->btnOKClick(nullptr);
  EXPECT_EQ(w->ModalResult(), mrNone);
  // A period outside the allowed range.
  SetField("Company", "FiscalYear", 2024, "EPeriodFromYYYY", 2024);
  // The allowed range now starts at period 4 of 2024, while the window stands on 3/2024.
  SetField("Company", "FiscalYear", 2024, "EPeriodFromPP", 4);
  w->btnOKClick(nullptr);
  EXPECT_EQ(MessageTexts().back(),
            "GL Period is not within allowed range \ras defined by \"Your Company\"");
  // The range is opened again, so the next refusal can only come from the open editor.
  SetField("Company", "FiscalYear", 2024, "EPeriodFromPP", 1);
  // A time entry editor open.
  std::unique_ptr<TForm> editor(new TForm(Application));
  // A plain form with this name is enough: the conflict is found by the form's name, numbered
  // suffix included.
  editor->SetName("frmTimeSheet_1");
  w->btnOKClick(nullptr);
  EXPECT_EQ(MessageTexts().back(),
            "A conflicting program is running...\rPlease close 'Time Sheet' form");
  EXPECT_EQ(w->ModalResult(), mrNone);
  EXPECT_TRUE(Rows("ARInv").empty());
  editor.reset();
  // The manual mode only closes, whatever the period.
  w->optManualInvoice->SetChecked(true);
  // 13 is no period, yet OK closes the window, because the manual choice skips the check.
  w->editGLPeriod->SetText("13");
  w->btnOKClick(nullptr);
  EXPECT_EQ(w->ModalResult(), mrOk);
}

TEST_F(ARRunWindowsTest, BillingEditsReadPeriodsYearsAndDatesAndCancelRestores) {
  auto w = Billing();
  w->Show();
  // 49 and 50 are the two sides of the century rule: the first becomes 2049, the second 1950.
  SetupListTest::Enter(w->editGLYear, "49");
  EXPECT_EQ(w->GLYear(), 2049);
  EXPECT_EQ(w->editGLYear->Text(), "2049");
  SetupListTest::Enter(w->editGLYear, "50");
  EXPECT_EQ(w->GLYear(), 1950);
  SetupListTest::Enter(w->editGLPeriod, "13");
  EXPECT_EQ(MessageTexts().back(), kPeriodRangeMessage);
  // The refused 13 leaves the period at its last good value.
  EXPECT_EQ(w->GLPeriod(), 3);
  w->btnCancelClick(nullptr);
  EXPECT_EQ(w->GLYear(), 2024);
  EXPECT_EQ(w->editGLYear->Text(), "2024");
  EXPECT_EQ(w->ModalResult(), mrCancel);
}

TEST_F(ARRunWindowsTest, PostingCountsPostsAndRefusesWhileAnEditorIsOpen) {
  {
    // The window lives in its own block and is gone before the invoice exists. The count is
    // already in the label after creation, so a later count needs a new window.
    auto empty = std::unique_ptr<TfrmARInvoicesPost>(CreateForm<TfrmARInvoicesPost>(Application));
    EXPECT_EQ(empty->Caption(), "Post AR Invoices");
    EXPECT_EQ(empty->lblRecordCount->Caption(), "0 printed invoice(s) to be posted");
    empty->btnOKClick(nullptr);
    EXPECT_EQ(empty->ModalResult(), mrCancel);
  }
  EXPECT_EQ(RunARInvoicesPost(nullptr, false), mrCancel);
  auto bill = Billing();
  dialogs_.AnswerMessage(mrYes);
  dialogs_.AnswerMessage(mrOk);
  bill->btnOKClick(nullptr);
  // Set by hand, because only printed invoices are counted for posting.
  SetField("ARInv", "ARInvoiceID", 0, "Printed", true);
  auto w = std::unique_ptr<TfrmARInvoicesPost>(CreateForm<TfrmARInvoicesPost>(Application));
  EXPECT_EQ(w->lblRecordCount->Caption(), "1 printed invoice(s) to be posted");
  std::unique_ptr<TForm> editor(new TForm(Application));
  editor->SetName("frmARInvoice_2");  // any editor instance
  w->btnOKClick(nullptr);
  // Unlike billing, which stays at no result on a conflict, posting answers Cancel.
  EXPECT_EQ(w->ModalResult(), mrCancel);
  EXPECT_EQ(MessageTexts().back(),
            "A conflicting program is running...\rPlease close 'AR Invoice' form");
  editor.reset();
  // The same window posts once the editor is freed; the refusal left nothing behind that blocks
  // it.
  w->btnOKClick(nullptr);
  EXPECT_EQ(w->ModalResult(), mrOk);
  EXPECT_EQ(w->ProgressBar1->Position(), 1);
  EXPECT_EQ(MessageTexts().back(), "1 invoice(s) posted.");
  EXPECT_EQ(Rows("ARInv")[0]["Posted"], "True");
  // Posting both marks the invoice and writes one row to JV.
  EXPECT_EQ(Rows("JV").size(), 1u);
}

TEST_F(ARRunWindowsTest, PostingLockRefusedAsksRetryOrCancel) {
  // One invoice printed and not posted, so that there is something to post and the lock is really
  // tried.
  AddRows("ARInv", {{{"ARInvoiceID", 1},
                     {"InvoiceNo", "10001"},
                     {"CustomerID", kAcme},
                     {"Printed", true},
                     {"Posted", false}}});
  TMOVARITable* other = Table("ARInv");
  other->Open();
  // A second table object holds the lock and stands for the other job.
  other->LockTable();
  auto w = std::unique_ptr<TfrmARInvoicesPost>(CreateForm<TfrmARInvoicesPost>(Application));
  // Retry meets the same lock and asks again; Cancel then ends the run. That makes at least two
  // messages, which is checked before the first is read.
  dialogs_.AnswerMessage(mrRetry);
  dialogs_.AnswerMessage(mrCancel);
  w->btnOKClick(nullptr);
  EXPECT_EQ(w->ModalResult(), mrCancel);
  auto shown = dialogs_.Messages();
  ASSERT_GE(shown.size(), 2u);
  EXPECT_EQ(shown[0].text,
            "Unable to lock Invoices table... this table is being updated by another job.");
  EXPECT_EQ(shown[0].buttons, mbRetryCancel);
  other->UnlockTable();
}

}  // namespace
}  // namespace kt7::artest
