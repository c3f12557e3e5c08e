// The customer payment rules (see ar_payment_rules.h). Relies on the shell's
// rounding and period rule; shows nothing itself.
#include "app/receivables/ar_payment_rules.h"

#include <cmath>

#include "app/shell/app_helpers.h"
#include "platform/core/exceptions.h"
#include "platform/core/format.h"

namespace kt7 {
namespace {

// Ends the line refusals that leave the user in the record; the leading \r puts it on a new line
// of the message.
constexpr char kUndo[] = "\rMake changes or press Esc to undo";

Currency Value(const std::optional<Currency>& amount) {
  return amount.value_or(Currency());
}

// The two Refuse overloads are told apart by their first argument. A grid column converts to int,
// while THeaderFocus is a scoped enum and does not, so a call cannot pick the wrong one.
TLineCheck Refuse(int column, std::string message) {
  return {TCheckOutcome::kRefused, column, std::move(message), std::nullopt};
}

THeaderCheck Refuse(THeaderFocus focus, std::string message) {
  return {TCheckOutcome::kRefused, focus, std::move(message), std::nullopt};
}

}  // namespace

std::string PaymentMoneyText(Currency amount) {
  return FormatCurr("#,###,##0.00#", amount);
}

// Scales to whole ten-thousandths before rounding: 1.23456 becomes 12345.6, then 12346, which is
// 1.2346.
Currency RoundToTenThousandths(double amount) {
  // nearbyint rounds halves to even in the default rounding mode.
  return Currency::FromRaw(static_cast<int64_t>(std::nearbyint(amount * Currency::kScale)));
}

// Amount times percent is already in cents, since dividing by 100 for the percentage and
// multiplying by 100 for cents cancel out. 100.25 at 2 percent gives 200.5, rounded to 201 cents,
// or 2.01. The last step turns cents into ten-thousandths.
std::optional<Currency> InvoiceDiscountAmount(Currency invoice_amount, double disc_pc) {
  if (disc_pc == 0) return std::nullopt;
  const long double cents = RoundHalfAwayFromZero(
      static_cast<long double>(invoice_amount.ToDouble()) * static_cast<long double>(disc_pc));
  return Currency::FromRaw(static_cast<int64_t>(cents) * (Currency::kScale / 100));
}

// Uses the same 0 percent test as InvoiceDiscountAmount, so an invoice has either both a discount
// and a last day or neither.
std::optional<TDateTime> InvoiceDiscountDate(TDateTime invoice_date, int disc_days,
                                             double disc_pc) {
  if (disc_pc == 0) return std::nullopt;
  return invoice_date + disc_days;
}

TPayAmounts ApplyPayAction(TPayAction action, Currency owing, std::optional<Currency> discount,
                           std::optional<TDateTime> discount_date,
                           std::optional<TDateTime> payment_date) {
  // Resolved to one of the two plain pay actions before the switch, so the amounts are formed in
  // one place only.
  if (action == TPayAction::kDiscountIf) {
    // An empty discount date counts as day 0: never eligible.
    const TDateTime last = discount_date.value_or(0);
    // The payment's time of day is cut off, so paying at any hour of the last day still counts.
    // With a last day of 45000, a payment at 45000.6 is eligible and one at 45001 is not. Without
    // a payment date there is no discount.
    const bool eligible = payment_date && last >= std::floor(*payment_date);
    action = eligible ? TPayAction::kTakeDiscount : TPayAction::kNoDiscount;
  }
  switch (action) {
    case TPayAction::kNoDiscount:
      return {owing, std::nullopt, std::nullopt};
    case TPayAction::kTakeDiscount:
      // Owing 100 with a discount of 2 gives a payment of 98. A missing discount counts 0 in the
      // sum but leaves its field empty.
      return {owing - Value(discount), discount, std::nullopt};
    case TPayAction::kWriteOff:
      return {std::nullopt, std::nullopt, owing};
    case TPayAction::kDiscountIf:
      break;
  }
  return {};
}

// An unposted invoice is reported as such even when it also stands on another line.
std::string InvoiceChoiceRefusal(std::string_view invoice_no, bool posted, bool other_line) {
  const std::string quoted = "Invoice '" + std::string(invoice_no) + "'";
  if (!posted) return quoted + " has not been posted";
  if (other_line) return quoted + " is already on this payment";
  return {};
}

// The first check that fails decides the result, so the order sets which message the user sees.
// Missing or unknown keys come before the amounts, and questions are asked only once no refusal
// applies.
TLineCheck CheckPaymentLine(const TPaymentLineValues& line, const TLineQuestions& questions) {
  if (!line.HasInvoice)
    return Refuse(kColInvoiceNo, std::string("Field 'Invoice' must have a value...") + kUndo);
  const Currency payment = Value(line.Payment);
  const Currency discount = Value(line.Discount);
  const Currency write_off = Value(line.WriteOff);
  const Currency zero;
  if (write_off != zero && !line.HasAccount)
    return Refuse(kColAccount,
                  std::string("Field 'Write-off GL Account' must have a value...") + kUndo);
  if (line.HasAccount && !line.AccountFound)
    return Refuse(kColAccount, std::string("GL Account not found...") + kUndo);
  // The subaccount columns follow one another, so kColSub1 + i focuses the one at fault: i = 2
  // gives kColSub3.
  for (int i = 0; i < 3; ++i)
    if (line.HasSub[i] && !line.SubFound[i])
      return Refuse(kColSub1 + i, "Subaccount " + std::to_string(i + 1) + " not found..." + kUndo);

  // What the line would leave open on the invoice; below 0 when it settles more than is owed.
  const Currency unpaid = line.Owing - payment - discount - write_off;
  if (discount != zero) {
    // Catches a discount entered while the payment was left at the full amount, before the general
    // check, so the message can name the right payment: owing 100 with discount 2 and no write-off
    // suggests 98.00.
    if (payment == line.Owing) {
      const std::string expected = PaymentMoneyText(line.Owing - discount - write_off);
      std::string text;
      if (write_off != zero)
        text = "Payment amount must equal amount owing less discount taken and any write-off:\r" +
               expected + " if discount is " + PaymentMoneyText(discount) + " and write-off is " +
               PaymentMoneyText(write_off);
      else
        text = "Payment amount must equal amount owing less discount taken (and any write-off):\r" +
               expected + " if discount is " + PaymentMoneyText(discount);
      return Refuse(kColPayment,
                    text + "\r(Discount can only be taken if invoice is fully paid).\r" + kUndo);
    }
    if (unpaid != zero)
      return Refuse(kColDiscount,
                    std::string("Discount can only be taken if invoice is fully paid...") + kUndo);
  }
  // Tests for an empty write-off, not a zero one, so a 0 the user typed raises no question. Yes
  // still returns kAbandon: the line is not stored by this call, and SetWriteOff carries the
  // accepted amount. After No, or without a callback, the checks go on.
  if (line.HasAccount && !line.WriteOff) {
    const Currency remaining = line.Owing - payment - discount;
    if (remaining != zero) {
      if (questions.ask_write_off &&
          questions.ask_write_off("Do you want to write off the remaining " +
                                  PaymentMoneyText(remaining) + "?"))
        return {TCheckOutcome::kAbandon, kColWriteOff, {}, remaining};
    }
  }
  // A partial write-off is allowed, but only if the user confirms it; without a callback the
  // answer counts as Cancel.
  if (write_off != zero && unpaid != zero) {
    const bool ok = questions.warn_mismatch &&
                    questions.warn_mismatch(
                        "Payment + write-off does not equal amount owing...\r\rIf this is correct "
                        "press OK. Otherwise press Cancel and make changes or press Esc to undo.");
    if (!ok) return {TCheckOutcome::kAbandon, kColWriteOff, {}, std::nullopt};
  }
  return {};
}

// The bank is required even on a posted payment; all later checks apply to unposted ones only. As
// with lines, the first failure decides the result.
THeaderCheck CheckPaymentHeader(const TPaymentHeaderValues& header, const TGLPeriodWindows& periods,
                                const THeaderQuestions& questions) {
  if (!header.HasBank) return Refuse(THeaderFocus::kBank, "Field 'Bank' must have a value");
  if (header.Posted) return {};
  if (!header.HasCustomer)
    return Refuse(THeaderFocus::kCustomerNo, "Field 'Customer' must have a value");
  if (!header.BankFound) return Refuse(THeaderFocus::kNone, "Bank no longer exists");
  if (header.BankCurrencyID != header.CustomerCurrencyID)
    return Refuse(THeaderFocus::kBank, "Bank must be same currency as customer");
  if (!header.HasDate) return Refuse(THeaderFocus::kDate, "Field 'Cheque Date' must have a value");

  TGLPeriodTexts texts = StandardGLPeriodTexts();
  texts.YearMissing = "Field 'Year of Period' must have a value";
  texts.PeriodMissing = "Field 'Period' must have a value";
  const TGLPeriodCheck period = CheckGLPeriod(periods, header.GLYear, header.GLPeriod, texts);
  // Every fault other than a missing year puts the focus on the period box.
  const THeaderFocus period_focus =
      period.Fault == TGLPeriodFault::YearMissing ? THeaderFocus::kYear : THeaderFocus::kPeriod;
  if (period.Refused()) return Refuse(period_focus, period.Message);
  // A period outside the expected range is a warning, not a refusal. Without a callback it counts
  // as not confirmed.
  if (period.Fault == TGLPeriodFault::NotExpected &&
      !(questions.confirm_period && questions.confirm_period(period.Message)))
    return {TCheckOutcome::kAbandon, THeaderFocus::kNone, {}, std::nullopt};

  if (!header.HasLines) return Refuse(THeaderFocus::kGrid, "Invoices have not been entered");

  const std::string total = PaymentMoneyText(header.LinesTotal);
  // Applies to an empty amount; a typed 0 goes on to the comparison below. Both answers stop the
  // store: Yes hands back the lines' total in SetChequeAmount, No sends the user to the amount
  // box.
  if (!header.ChequeAmount) {
    if (questions.confirm_amount &&
        questions.confirm_amount("Cheque amount is " + total + "\rIs this correct?"))
      return {TCheckOutcome::kAbandon, THeaderFocus::kNone, {}, header.LinesTotal};
    return {TCheckOutcome::kAbandon, THeaderFocus::kAmount, {}, std::nullopt};
  }
  // The sign picks the advice, and the amount shown is made positive. With lines of 120, a cheque
  // of 150 says to increase by 30.00 and one of 100 to decrease by 20.00.
  const Currency difference = *header.ChequeAmount - header.LinesTotal;
  if (difference == Currency()) return {};
  const bool increase = difference > Currency();
  return Refuse(
      THeaderFocus::kAmount,
      "Amount does not match the total of the invoice payments (Payment column): " + total +
          "\rIf the amount " + PaymentMoneyText(*header.ChequeAmount) + " is correct, " +
          (increase ? "increase" : "decrease") + " the invoice payment(s) by " +
          PaymentMoneyText(increase ? difference : -difference));
}

// An existing payment without a cheque number still gets the second form, with nothing after the
// words.
std::string PaymentCaption(bool inserting, std::string_view cheque_no) {
  if (inserting && cheque_no.empty()) return "New Payment";
  return "Payment Cheque " + std::string(cheque_no);
}

}  // namespace kt7
