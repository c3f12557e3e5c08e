/*
 * Checks the rules of customer payments as plain values, then the payment counter and the saving
 * of lines on real tables. The line and header checks take the entered values and a set of
 * question callbacks, and return an outcome: store, refuse with a message, or abandon so that the
 * user stays where they were. The result also names the column or control to go to and may carry
 * an amount to fill in. Since the questions are passed in, the tests answer them and record which
 * were asked. The table tests run on the payment fixture's company.
 */
#include "app/receivables/ar_payment_rules.h"

#include <gtest/gtest.h>

#include "app/receivables/ar_payment_lines.h"
#include "app/shell/setup_rules.h"
#include "ar_payment_fixture.h"
#include "platform/core/exceptions.h"

namespace kt7::artest {
namespace {

// Closes most refusals of a line. It starts with a single line break, so the two long payment
// messages, which have a blank line before this sentence, spell it out themselves.
constexpr char kUndo[] = "\rMake changes or press Esc to undo";

TEST(ARPaymentRulesTest, DiscountAndPayActionsOfInvoice10001) {
  const auto discount = InvoiceDiscountAmount(Money(716.80), 2.0);
  ASSERT_TRUE(discount);
  EXPECT_EQ(*discount, Money(14.34));  // RHAFZ(716.80 × 2) / 100
  const auto last_day = InvoiceDiscountDate(March(15), 10, 2.0);
  ASSERT_TRUE(last_day);
  EXPECT_EQ(*last_day, March(25));
  // A discount of 0% gives no amount and no date, which is different from a discount of 0.00 and
  // is how the pay actions see that there is none.
  EXPECT_FALSE(InvoiceDiscountAmount(Money(716.80), 0));
  EXPECT_FALSE(InvoiceDiscountDate(March(15), 10, 0));
  // Half a cent rounds away from zero (100.50 × 1 = 100.5 cents).
  EXPECT_EQ(*InvoiceDiscountAmount(Money(100.50), 1.0), Money(1.01));

  const Currency owing = Money(716.80);
  using A = TPayAmounts;
  // The three values are payment, discount and write-off. 716.80 - 14.34 leaves 702.46 to pay. The
  // calls that follow fix the limit: 25 March, the last day, still earns the discount, and the
  // 26th pays in full.
  EXPECT_EQ(ApplyPayAction(TPayAction::kDiscountIf, owing, discount, last_day, March(20)),
            (A{Money(702.46), Money(14.34), std::nullopt}));
  EXPECT_EQ(ApplyPayAction(TPayAction::kDiscountIf, owing, discount, last_day, March(25)),
            (A{Money(702.46), Money(14.34), std::nullopt}));
  EXPECT_EQ(ApplyPayAction(TPayAction::kDiscountIf, owing, discount, last_day, March(26)),
            (A{owing, std::nullopt, std::nullopt}));
  // No discount date is day 0: never eligible.
  EXPECT_EQ(ApplyPayAction(TPayAction::kDiscountIf, owing, std::nullopt, std::nullopt, March(1)),
            (A{owing, std::nullopt, std::nullopt}));
  // This action takes the discount even after its last day, 30 March against the 25th. With no
  // discount to take it falls back to the full amount.
  EXPECT_EQ(ApplyPayAction(TPayAction::kTakeDiscount, owing, discount, last_day, March(30)),
            (A{Money(702.46), Money(14.34), std::nullopt}));
  EXPECT_EQ(ApplyPayAction(TPayAction::kTakeDiscount, owing, std::nullopt, std::nullopt, March(1)),
            (A{owing, std::nullopt, std::nullopt}));
  EXPECT_EQ(ApplyPayAction(TPayAction::kNoDiscount, owing, discount, last_day, March(20)),
            (A{owing, std::nullopt, std::nullopt}));
  // The whole amount owing becomes the write-off, and the payment is left empty, not zero.
  EXPECT_EQ(ApplyPayAction(TPayAction::kWriteOff, owing, discount, last_day, March(20)),
            (A{std::nullopt, std::nullopt, owing}));
}

TEST(ARPaymentRulesTest, InvoiceChoiceRefusals) {
  // The flags say whether the invoice is posted and whether it is already on this payment. An
  // empty result means that the invoice may be chosen.
  EXPECT_EQ(InvoiceChoiceRefusal("10002", false, false), "Invoice '10002' has not been posted");
  EXPECT_EQ(InvoiceChoiceRefusal("10001", true, true),
            "Invoice '10001' is already on this payment");
  EXPECT_EQ(InvoiceChoiceRefusal("10001", true, false), "");
}

TEST(ARPaymentRulesTest, LineChecksRefuseInOrderWithTheirColumns) {
  // A part payment of 600.00 on 716.80 that passes as it stands. Each case below changes this base
  // just enough to be refused, so a case that fails points at its own rule.
  TPaymentLineValues base;
  base.HasInvoice = true;
  base.Owing = Money(716.80);
  base.Payment = Money(600);
  struct TCase {
    const char* name;
    std::function<void(TPaymentLineValues&)> change;
    int column;
    std::string message;
  };
  const std::vector<TCase> cases = {
      {"no invoice", [](auto& l) { l.HasInvoice = false; }, kColInvoiceNo,
       std::string("Field 'Invoice' must have a value...") + kUndo},
      {"write-off without account", [](auto& l) { l.WriteOff = Money(5); }, kColAccount,
       std::string("Field 'Write-off GL Account' must have a value...") + kUndo},
      {"unknown account",
       [](auto& l) {
         // Giving an account and finding it are separate facts: an empty account is a matter for
         // the write-off rule, one that was entered but does not exist is refused here.
         l.HasAccount = true;
         l.AccountFound = false;
       },
       kColAccount, std::string("GL Account not found...") + kUndo},
      {"unknown subaccount 2",
       [](auto& l) {
         // The arrays count from 0, so index 1 is subaccount 2.
         l.HasSub[1] = true;
         l.SubFound[1] = false;
       },
       kColSub2, std::string("Subaccount 2 not found...") + kUndo},
      {"full payment with discount",
       [](auto& l) {
         // The payment covers the full amount owing and takes a discount on top. The message
         // offers the right figure, 716.80 - 14.34 = 702.46.
         l.Payment = Money(716.80);
         l.Discount = Money(14.34);
       },
       kColPayment,
       "Payment amount must equal amount owing less discount taken (and any write-off):\r702.46 "
       "if discount is 14.34\r(Discount can only be taken if invoice is fully paid).\r\rMake "
       "changes or press Esc to undo"},
      {"full payment with discount and write-off",
       [](auto& l) {
         l.Payment = Money(716.80);
         l.Discount = Money(14.34);
         l.WriteOff = Money(2);
         // The account is needed to get this far: without it the write-off would be refused for
         // the missing account first. The figure offered is 716.80 - 14.34 - 2.00 = 700.46.
         l.HasAccount = true;
       },
       kColPayment,
       "Payment amount must equal amount owing less discount taken and any write-off:\r700.46 if "
       "discount is 14.34 and write-off is 2.00\r(Discount can only be taken if invoice is fully "
       "paid).\r\rMake changes or press Esc to undo"},
      {"partial payment with discount", [](auto& l) { l.Discount = Money(14.34); }, kColDiscount,
       std::string("Discount can only be taken if invoice is fully paid...") + kUndo},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    TPaymentLineValues line = base;
    c.change(line);
    // No question callbacks are supplied, so these refusals must be reached without asking
    // anything.
    const TLineCheck r = CheckPaymentLine(line, {});
    EXPECT_EQ(r.Outcome, TCheckOutcome::kRefused);
    EXPECT_EQ(r.Column, c.column);
    EXPECT_EQ(r.Message, c.message);
  }
  // 600.00 with no discount passes silently.
  int asked = 0;
  // Both callbacks count the call and answer yes, so `asked` staying at 0 shows that the line was
  // stored without a question.
  TLineQuestions count{[&](const std::string&) { return ++asked, true; },
                       [&](const std::string&) { return ++asked, true; }};
  EXPECT_EQ(CheckPaymentLine(base, count).Outcome, TCheckOutcome::kStore);
  TPaymentLineValues exact = base;
  exact.Payment = Money(702.46);
  exact.Discount = Money(14.34);
  EXPECT_EQ(CheckPaymentLine(exact, count).Outcome, TCheckOutcome::kStore);
  EXPECT_EQ(asked, 0);
}

TEST(ARPaymentRulesTest, RemainingWriteOffIsOfferedAndAMismatchWarned) {
  TPaymentLineValues line;
  line.HasInvoice = true;
  line.Owing = Money(716.80);
  line.Payment = Money(706.80);
  line.HasAccount = true;
  std::vector<std::string> asked;
  // Makes a callback that records the question and gives a fixed answer. In the pairs below the
  // first callback answers the offer to write off the rest and the second the warning about a
  // mismatch.
  auto answer = [&](bool yes) {
    return [&asked, yes](const std::string& m) {
      asked.push_back(m);
      return yes;
    };
  };
  // Yes fills 10.00 and the line must be confirmed again.
  TLineCheck r = CheckPaymentLine(line, {answer(true), answer(true)});
  EXPECT_EQ(asked, std::vector<std::string>{"Do you want to write off the remaining 10.00?"});
  // Abandon and not store: 716.80 - 706.80 = 10.00 comes back in SetWriteOff, for the caller to
  // put into the line before it is checked again.
  EXPECT_EQ(r.Outcome, TCheckOutcome::kAbandon);
  EXPECT_EQ(r.Column, kColWriteOff);
  EXPECT_EQ(r.SetWriteOff, Money(10));
  // No stores the line as it is.
  asked.clear();
  EXPECT_EQ(CheckPaymentLine(line, {answer(false), answer(true)}).Outcome, TCheckOutcome::kStore);
  // Saying no to the offer does not lead on to the mismatch warning, so a plain part payment takes
  // one question at most.
  EXPECT_EQ(asked.size(), 1u);
  // A write-off that leaves something unpaid is warned; Cancel goes back.
  line.WriteOff = Money(5);
  // 706.80 + 5.00 = 711.80 is 5.00 short of the amount owing. The first callback would say yes but
  // is not asked, since a write-off has already been entered.
  asked.clear();
  r = CheckPaymentLine(line, {answer(true), answer(false)});
  EXPECT_EQ(asked, std::vector<std::string>{
                       "Payment + write-off does not equal amount owing...\r\rIf this is correct "
                       "press OK. Otherwise press Cancel and make changes or press Esc to undo."});
  EXPECT_EQ(r.Outcome, TCheckOutcome::kAbandon);
  EXPECT_EQ(r.Column, kColWriteOff);
  EXPECT_EQ(CheckPaymentLine(line, {answer(true), answer(true)}).Outcome, TCheckOutcome::kStore);
  // 706.80 + 10.00 meets the 716.80 owing, so there is nothing left to ask.
  line.WriteOff = Money(10);
  asked.clear();
  EXPECT_EQ(CheckPaymentLine(line, {answer(true), answer(true)}).Outcome, TCheckOutcome::kStore);
  EXPECT_TRUE(asked.empty());
}

TEST(ARPaymentRulesTest, HeaderChecksInOrder) {
  // No expected range is set yet, so the period warning stays quiet until ExpectedFrom is given
  // near the end of the test.
  TGLPeriodWindows periods;
  periods.FiscalYear = 2024;
  TPaymentHeaderValues ok;
  // A header that passes every check, with the cheque equal to the total of its lines. The cases
  // below each spoil one value of a copy.
  ok.HasBank = ok.HasCustomer = ok.HasDate = ok.HasLines = true;
  ok.BankCurrencyID = ok.CustomerCurrencyID = 1;
  ok.GLYear = 2024;
  ok.GLPeriod = 3;
  ok.LinesTotal = Money(150);
  ok.ChequeAmount = Money(150);
  EXPECT_EQ(CheckPaymentHeader(ok, periods, {}).Outcome, TCheckOutcome::kStore);
  struct TCase {
    const char* name;
    std::function<void(TPaymentHeaderValues&)> change;
    THeaderFocus focus;
    std::string message;
  };
  const std::vector<TCase> cases = {
      {"no bank", [](auto& h) { h.HasBank = false; }, THeaderFocus::kBank,
       "Field 'Bank' must have a value"},
      {"no customer", [](auto& h) { h.HasCustomer = false; }, THeaderFocus::kCustomerNo,
       "Field 'Customer' must have a value"},
      {"bank gone", [](auto& h) { h.BankFound = false; }, THeaderFocus::kNone,
       "Bank no longer exists"},
      {"currency", [](auto& h) { h.BankCurrencyID = 2; }, THeaderFocus::kBank,
       "Bank must be same currency as customer"},
      {"no date", [](auto& h) { h.HasDate = false; }, THeaderFocus::kDate,
       "Field 'Cheque Date' must have a value"},
      {"no year", [](auto& h) { h.GLYear.reset(); }, THeaderFocus::kYear,
       "Field 'Year of Period' must have a value"},
      {"prior year", [](auto& h) { h.GLYear = 2023; }, THeaderFocus::kPeriod,
       "GL Period is prior to current fiscal year \ras defined by \"Your Company\""},
      {"no period", [](auto& h) { h.GLPeriod.reset(); }, THeaderFocus::kPeriod,
       "Field 'Period' must have a value"},
      {"no lines", [](auto& h) { h.HasLines = false; }, THeaderFocus::kGrid,
       "Invoices have not been entered"},
      {"more than the lines", [](auto& h) { h.ChequeAmount = Money(160); }, THeaderFocus::kAmount,
       "Amount does not match the total of the invoice payments (Payment column): 150.00\rIf the "
       "amount 160.00 is correct, increase the invoice payment(s) by 10.00"},
      {"less than the lines", [](auto& h) { h.ChequeAmount = Money(140); }, THeaderFocus::kAmount,
       "Amount does not match the total of the invoice payments (Payment column): 150.00\rIf the "
       "amount 140.00 is correct, decrease the invoice payment(s) by 10.00"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    TPaymentHeaderValues h = ok;
    c.change(h);
    // Without callbacks, as for the lines: each of these cases must be refused outright and not
    // turned into a question.
    const THeaderCheck r = CheckPaymentHeader(h, periods, {});
    EXPECT_EQ(r.Outcome, TCheckOutcome::kRefused);
    EXPECT_EQ(r.Focus, c.focus);
    EXPECT_EQ(r.Message, c.message);
  }
  // A posted header skips every check but the bank's.
  TPaymentHeaderValues posted;
  // Customer, date, period and lines are all missing here, and the header is still stored because
  // it is posted.
  posted.Posted = posted.HasBank = true;
  EXPECT_EQ(CheckPaymentHeader(posted, periods, {}).Outcome, TCheckOutcome::kStore);
  // No amount: asked; Yes fills the total and stays; No focuses the amount.
  TPaymentHeaderValues empty = ok;
  empty.ChequeAmount.reset();
  std::string asked;
  // The first callback, left empty, is for the period warning and the second for the cheque
  // amount. Saying yes returns 150.00 in SetChequeAmount but does not store, so the header has to
  // be confirmed again with the amount visible.
  THeaderCheck r = CheckPaymentHeader(empty, periods, {{}, [&](const std::string& m) {
                                                         asked = m;
                                                         return true;
                                                       }});
  EXPECT_EQ(asked, "Cheque amount is 150.00\rIs this correct?");
  EXPECT_EQ(r.Outcome, TCheckOutcome::kAbandon);
  EXPECT_EQ(r.SetChequeAmount, Money(150));
  r = CheckPaymentHeader(empty, periods, {{}, [](const std::string&) { return false; }});
  EXPECT_EQ(r.Outcome, TCheckOutcome::kAbandon);
  EXPECT_EQ(r.Focus, THeaderFocus::kAmount);
  // After a no, nothing is proposed and the user types the amount.
  EXPECT_FALSE(r.SetChequeAmount);
  // Outside the expected range: the warning decides.
  periods.ExpectedFrom = PeriodKey(2024, 4);
  // `ok` is in period 3 of 2024 and the range now starts at period 4. This is a warning and not a
  // refusal: no stays on the form, yes stores.
  EXPECT_EQ(CheckPaymentHeader(ok, periods, {[](const std::string&) { return false; }, {}}).Outcome,
            TCheckOutcome::kAbandon);
  EXPECT_EQ(CheckPaymentHeader(ok, periods, {[](const std::string&) { return true; }, {}}).Outcome,
            TCheckOutcome::kStore);
}

TEST(ARPaymentRulesTest, YearBoxCaptionAndMoneyText) {
  // The century turns between 49 and 50: up to 49 means 20xx, from 50 on 19xx.
  EXPECT_EQ(TwoDigitYear("49", kPeriodYearInvalid), 2049);
  EXPECT_EQ(TwoDigitYear("50", kPeriodYearInvalid), 1950);
  try {
    TwoDigitYear("100", kPeriodYearInvalid);
    // Reached only if "100" was accepted. The try block is used because the text of the exception
    // is checked as well as its type.
    ADD_FAILURE();
  } catch (const Exception& e) {
    EXPECT_EQ(std::string(e.what()), "Period invalid...\rEnter year as 2 digits");
  }
  EXPECT_EQ(PaymentCaption(true, ""), "New Payment");
  EXPECT_EQ(PaymentCaption(true, "123"), "Payment Cheque 123");
  // A saved payment without a cheque number keeps the prefix and its trailing space, while a new
  // one without a number is "New Payment".
  EXPECT_EQ(PaymentCaption(false, ""), "Payment Cheque ");
  // Two decimals are the minimum and not a limit: the third decimal of 1234567.891 is shown, and
  // -10 becomes -10.00.
  EXPECT_EQ(PaymentMoneyText(Money(1234567.891)), "1,234,567.891");
  EXPECT_EQ(PaymentMoneyText(Money(-10)), "-10.00");
  EXPECT_EQ(RoundToTenThousandths(0.1 + 0.2), Money(0.3));
  // The raw value counts ten-thousandths: -1.23456 is -12345.6 of them, which rounds to -12346.
  EXPECT_EQ(RoundToTenThousandths(-1.23456), Currency::FromRaw(-12346));
}

class ARPaymentLinesTest : public ARPaymentTest {};

TEST_F(ARPaymentLinesTest, PaymentNumbersComeFromTheCounterAndAreRefusedWhileItIsHeld) {
  EXPECT_EQ(TakeNextPaymentID(), 0);  // an empty counter table
  EXPECT_EQ(TakeNextPaymentID(), 1);
  TMOVARITable* ctl = Table("ARPmtCtl");
  ctl->SetExclusive(true);
  ctl->Open();
  ctl->First();
  // The counter holds the next number to give out, so it stands at 2 after 0 and 1 were taken.
  EXPECT_EQ(ctl->FieldByName("NextPaymentID")->AsInteger(), 2);
  // A refused call must not use up a number: once the table is closed, the next one is still 2.
  EXPECT_THROW(TakeNextPaymentID(), EDatabaseError);
  ctl->Close();
  EXPECT_EQ(TakeNextPaymentID(), 2);
}

TEST_F(ARPaymentLinesTest, SnapshotRestoresDeletedLinesWithAllTheirValues) {
  AddInvoice(502, kAcme, "10002", 50, March(16));
  // The lines have Seq 1 and 3, so a restore that renumbered them without the gap would show up in
  // the comparison at the end.
  AddPayment(7, kAcme, kMainBank, "123", 60, March(20),
             {{kInvoice10001, 1, 40, 1.5}, {502, 3, 20, std::nullopt, 30, 4950}});
  TMOVARITable* lines = Table("ARInvPmt");
  // This index leads with the payment, which the range needs, and orders its lines by Seq, so Last
  // below is the line on invoice 502.
  lines->SetIndexName("PaymentIDSeq");
  lines->Open();
  lines->SetRange({7}, {7});
  lines->Last();
  lines->Edit();
  // AddPayment cannot set subaccounts, so this one is written by hand to have such a field in the
  // snapshot too.
  lines->FieldByName("WriteOffSubAccount2ID")->SetAsInteger(4);
  lines->Post();
  lines->First();
  const TARInvPmtRecords saved = SnapshotLines(*lines);
  ASSERT_EQ(saved.size(), 2u);
  EXPECT_EQ(saved[1].Seq, 3);
  EXPECT_EQ(saved[1].WriteOffAmount, Money(30));
  EXPECT_EQ(saved[1].WriteOffGLAccountID, 4950);
  EXPECT_EQ(saved[1].WriteOffSubAccountID[1], 4);
  // This line was written without a discount, and the snapshot has to keep that as empty and not
  // turn it into 0.00.
  EXPECT_FALSE(saved[1].DiscTakenAmount);
  lines->First();
  // After a delete the cursor stands on the next line, so two calls in a row empty the range
  // without moving in between.
  lines->Delete();
  lines->Delete();
  EXPECT_TRUE(lines->IsEmpty());
  TARInvPmtRecords with_gap = saved;
  with_gap.push_back({});  // an empty slot is not written back
  RestoreLines(*lines, with_gap);
  lines->First();
  // Compares whole records, so a field lost on the way out or back fails here, and so would a row
  // written for the empty slot.
  EXPECT_EQ(SnapshotLines(*lines), saved);
  lines->Close();
}

}  // namespace
}  // namespace kt7::artest
