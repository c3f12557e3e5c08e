// The customer payment posting run (see ar_payment_posting.h). Relies on
// the ledger's voucher numbering and row helpers, the shell's currency
// conversion and the database component's transaction for the
// all-or-nothing of each payment.
#include "app/receivables/ar_payment_posting.h"

#include <algorithm>
#include <utility>

#include "app/common/company_tables.h"
#include "app/shell/currency_convert.h"
#include "engine/components/movari_database.h"
#include "engine/components/movari_table.h"
#include "platform/data/field.h"

namespace kt7 {
namespace {

// JVCtl is in the transaction too: a payment rolled back gives its voucher
// numbers back.
const std::vector<std::string> kPaymentTables = {"ARPmt.DAT", "ARInv.DAT", "CBalance.DAT",
                                                 "JV.DAT",    "JVDet.DAT", "JVCtl.DAT"};

// An empty field counts as 0, so totals that were never filled in can be added to directly.
Currency AmountOf(const TDataSet& t, const char* name) {
  const TField* f = t.FieldByName(name);
  return f->IsNull() ? Currency() : f->AsCurrency();
}
// Empty identifiers come back as 0. That lets callers pass the result straight to FindKey, where a
// missing key is treated like any other row that is not found.
int32_t IdOf(const TDataSet& t, const char* name) {
  const TField* f = t.FieldByName(name);
  return f->IsNull() ? 0 : f->AsInteger();
}
// Keeps only the debit side of a signed voucher amount: 15 gives 15, -100 gives 0.
Currency Positive(Currency c) {
  return c > Currency() ? c : Currency();
}

}  // namespace

// Only the discount and the write-offs are converted; the receivable and bank lines keep the
// amounts as entered, and what conversion adds is taken out again by the exchange line. With a
// payment and cheque of 90 and a discount of 10 that converts to 15, the lines are -100, 90, 15
// and -5. They sum to 0 and JVAmount is 105. The lines balance only while the cheque equals the
// sum of the payments.
TPaymentVoucher BuildPaymentVoucher(Currency cheque_amount,
                                    const std::vector<TPaymentPostLine>& lines,
                                    const TPaymentPostAccounts& accounts) {
  const Currency zero;
  // A rate of 0 stands for no rate at all, so it must not reach the conversion; a rate of 1 would
  // change nothing.
  const bool convert = accounts.ExchangeRate != 0 && accounts.ExchangeRate != 1;
  TPaymentVoucher v;
  Currency disc_total;
  for (const TPaymentPostLine& l : lines) {
    disc_total += l.Discount;
    // The discount and write-off settle the invoice just as the payment does, so all three lower
    // the receivable.
    v.AppliedTotal += l.Payment + l.Discount + l.WriteOff;
  }
  Currency exchange_diff;
  Currency disc_domestic = disc_total;
  if (convert) {
    disc_domestic = ConvertToDomestic(disc_total, accounts.ExchangeRate);
    // Gathers the amount by which converted debits exceed the originals. The write-off loop adds
    // its share, and the exchange line offsets the total.
    exchange_diff += disc_domestic - disc_total;
  }
  const Variant none;
  // Amounts are signed: above 0 is a debit, below 0 a credit. Without `subs` the three subaccounts
  // stay empty.
  auto add = [&](int seq, const Variant& account, Currency amount, const Variant* subs = nullptr) {
    v.Lines.push_back({Variant(seq), account, subs ? subs[0] : none, subs ? subs[1] : none,
                       subs ? subs[2] : none, amount});
  };
  // Seq 1 to 3 are fixed for receivable, bank and discount. A zero amount leaves its number unused
  // instead of moving the others up.
  if (v.AppliedTotal != zero) add(1, accounts.ARAccountID, -v.AppliedTotal);
  if (cheque_amount != zero) add(2, accounts.BankAccountID, cheque_amount);
  if (disc_total != zero) add(3, accounts.DiscAccountID, disc_domestic);
  // Which lines are debits depends on the signs. For a reversing payment with a cheque of -90 and
  // one line of -90, the receivable line becomes +90 and is the debit, so JVAmount is 90.
  v.JVAmount = Positive(cheque_amount) + Positive(disc_domestic) + Positive(-v.AppliedTotal);
  Currency extra_debits;
  for (const TPaymentPostLine& l : lines) {
    if (l.WriteOff == zero) continue;
    Currency amount = l.WriteOff;
    if (convert) {
      amount = ConvertToDomestic(l.WriteOff, accounts.ExchangeRate);
      exchange_diff += amount - l.WriteOff;
    }
    add(l.Seq + 3, l.AccountID, amount, l.SubAccountID);
    extra_debits += Positive(amount);
  }
  if (exchange_diff != zero) {
    const int last_seq = lines.empty() ? 0 : lines.back().Seq;
    add(last_seq + 4, accounts.GainLossAccountID, -exchange_diff);
    extra_debits += Positive(-exchange_diff);
  }
  v.JVAmount += extra_debits;
  v.ExchangeDifference = exchange_diff;
  return v;
}

// Only collects the identifiers of waiting payments and closes the two tables it read. Nothing is
// held between this count and LockTables, which is why PostPayment reads each payment again.
TARPaymentPostingRun::TARPaymentPostingRun(const std::string& session_name,
                                           const std::string& database_name)
    : session_name_(session_name),
      database_name_(database_name),
      owner_(std::make_unique<TComponent>()) {
  auto table = [&](const char* name) {
    return NewCompanyTable(owner_.get(), name, session_name, database_name);
  };
  pmt_ = table("ARPmt");
  balance_ = table("CBalance");
  lines_ = table("ARInvPmt");
  inv_ = table("ARInv");
  jv_ = table("JV");
  jvdet_ = table("JVDet");
  customer_ = table("Customer");
  currency_ = table("Currency");
  bank_ = table("Bank");
  lines_->SetReadOnly(true);
  // This index lets PostPayment select lines by PaymentID alone and receive them in Seq order,
  // which BuildPaymentVoucher needs.
  lines_->SetIndexName("PaymentIDSeq");
  customer_->SetReadOnly(true);
  currency_->SetReadOnly(true);
  bank_->SetReadOnly(true);

  // The unposted payments of an existing customer.
  pmt_->SetIndexName("Posted");
  pmt_->Open();
  customer_->Open();
  // Limits the scan to rows whose Posted is false, instead of reading every payment.
  pmt_->SetRange({false}, {false});
  TField* id = pmt_->FieldByName("PaymentID");
  TField* customer = pmt_->FieldByName("CustomerID");
  for (pmt_->First(); !pmt_->Eof(); pmt_->Next())
    if (!customer->IsNull() && customer_->FindKey({customer->AsInteger()}))
      waiting_.push_back(id->AsInteger());
  pmt_->CancelRange();
  pmt_->Close();
  pmt_->SetIndexName("");
  customer_->Close();
  // The scan ran in the order of the Posted index, so the identifiers are sorted to post in
  // PaymentID order.
  std::sort(waiting_.begin(), waiting_.end());
}

TARPaymentPostingRun::~TARPaymentPostingRun() {
  EndStep();
}

void TARPaymentPostingRun::SetPaymentEditError(TDataSetErrorEvent handler) {
  pmt_->OnEditError = std::move(handler);
}

// The order is fixed: the voucher counter first, then payments, then balances. If any step throws,
// EndStep releases what was already taken before the error passes on.
void TARPaymentPostingRun::LockTables(const TLockRetryQuestion& retry) {
  batch_ = std::make_unique<TBatchPosting>(session_name_, database_name_);
  try {
    batch_->OpenJVCounter(retry);
    batch_->Lock(*pmt_, TableLockRefusedMessage(kPaymentsTableTitle), retry);
    batch_->Lock(*balance_, TableLockRefusedMessage(kCBalanceTableTitle), retry);
  } catch (...) {
    EndStep();
    throw;
  }
  // These three are written by the run but not locked here; the batch is told of them so that its
  // end step covers them too.
  for (TMOVARITable* t : {inv_, jv_, jvdet_}) batch_->Track(*t);
  // Set last, so Locked() is true only when everything above succeeded.
  locked_ = true;
}

// Each payment has its own transaction inside PostPayment, so an exception here ends the loop
// without undoing payments already committed. The tables are released on both the normal and the
// failing way out.
TPaymentPostResult TARPaymentPostingRun::Post(const std::function<void(int done)>& progress) {
  TPaymentPostResult result;
  try {
    // pmt_ and balance_ are absent because LockTables dealt with them.
    for (TMOVARITable* t : {lines_, inv_, jv_, jvdet_, customer_, currency_, bank_}) t->Open();
    int done = 0;
    for (int32_t id : waiting_) {
      // Only posted and skipped payments have counters; a refused one shows up through its message
      // in Refusals. Progress advances for all three outcomes.
      CountPostOutcome(PostPayment(id, result), result.Posted, result.Skipped);
      if (progress) progress(++done);
    }
  } catch (...) {
    EndStep();
    throw;
  }
  EndStep();
  return result;
}

// Goes from customer to currency to rate and accounts, and separately from bank to its account.
// Whatever is not found keeps its default: empty accounts and a rate of 0, which means no
// conversion.
TPaymentPostAccounts TARPaymentPostingRun::AccountsFor(int32_t customer_id, int32_t bank_id) {
  TPaymentPostAccounts a;
  if (customer_->FindKey({customer_id})) {
    const TField* currency_id = customer_->FieldByName("CurrencyID");
    if (!currency_id->IsNull() && currency_->FindKey({currency_id->AsInteger()})) {
      const TField* rate = currency_->FieldByName("ExchangeRate");
      a.ExchangeRate = rate->IsNull() ? 0 : rate->AsFloat();
      a.ARAccountID = currency_->FieldByName("ARGLAccountID")->AsVariant();
      a.DiscAccountID = currency_->FieldByName("ARDiscGLAccountID")->AsVariant();
      a.GainLossAccountID = currency_->FieldByName("GainLossExchangeGLAccntID")->AsVariant();
      a.CurrencyName = currency_->FieldByName("CurrencyName")->AsString();
    }
  }
  if (bank_->FindKey({bank_id}))
    a.BankAccountID = bank_->FieldByName("BankGLAccountID")->AsVariant();
  return a;
}

// Runs in two halves: first everything that can skip or refuse the payment, then the writes. Skips
// and refusals leave through give_up, errors through the catch block, and both roll the
// transaction back.
TPostOutcome TARPaymentPostingRun::PostPayment(int32_t payment_id, TPaymentPostResult& result) {
  TMOVARIDatabase* database = pmt_->Database();
  database->StartTransaction(&kPaymentTables);
  try {
    // The pending edit of the payment is dropped before the rollback, so pmt_ is back in browse
    // state for the next payment.
    auto give_up = [&](TPostOutcome outcome) {
      if (pmt_->State() != dsBrowse) pmt_->Cancel();
      database->Rollback();
      return outcome;
    };
    // Locked and re-read: another user's run may have posted it (or the
    // payment may be gone) since it was counted.
    if (!pmt_->FindKey({payment_id})) return give_up(TPostOutcome::kSkipped);
    // Editing starts before Posted is tested, so the test sees the row as held for this run. The
    // row stays in edit until it is marked below.
    pmt_->Edit();
    TField* posted = pmt_->FieldByName("Posted");
    if (!posted->IsNull() && posted->AsBoolean()) return give_up(TPostOutcome::kSkipped);
    const int32_t customer_id = IdOf(*pmt_, "CustomerID");
    if (!customer_->FindKey({customer_id})) return give_up(TPostOutcome::kSkipped);
    const std::string cheque_no = pmt_->FieldByName("ChequeNo")->AsString();

    std::vector<TPaymentPostLine> lines;
    lines_->SetRange({payment_id}, {payment_id});
    for (lines_->First(); !lines_->Eof(); lines_->Next()) {
      TPaymentPostLine l;
      l.ARInvoiceID = IdOf(*lines_, "ARInvoiceID");
      l.Seq = IdOf(*lines_, "Seq");
      l.Payment = AmountOf(*lines_, "PaymentAmount");
      l.Discount = AmountOf(*lines_, "DiscTakenAmount");
      l.WriteOff = AmountOf(*lines_, "WriteOffAmount");
      l.AccountID = lines_->FieldByName("WriteOffGLAccountID")->AsVariant();
      for (int i = 0; i < 3; ++i)
        l.SubAccountID[i] =
            lines_->FieldByName("WriteOffSubAccount" + std::to_string(i + 1) + "ID")->AsVariant();
      lines.push_back(std::move(l));
    }
    // The lines are now copied into `lines`, so the range can go before the next payment sets its
    // own.
    lines_->CancelRange();
    // Every invoice must still be there, or the voucher would not balance.
    for (const TPaymentPostLine& l : lines)
      if (!inv_->FindKey({l.ARInvoiceID})) {
        result.Refusals.push_back(PostRefusal("cheque", cheque_no, kInvoiceGone));
        return give_up(TPostOutcome::kRefused);
      }
    // The voucher is known before anything is written, so that a payment
    // it cannot be written for stays untouched.
    const Currency cheque_amount = AmountOf(*pmt_, "ChequeAmount");
    const TPaymentPostAccounts accounts = AccountsFor(customer_id, IdOf(*pmt_, "BankID"));
    TPaymentVoucher voucher = BuildPaymentVoucher(cheque_amount, lines, accounts);
    const Variant& exchange_account = accounts.GainLossAccountID;
    // The account matters only when there is a difference to carry. An empty account is tested
    // first, so AsInteger is read only from a variant that holds a value.
    if (voucher.ExchangeDifference != Currency() &&
        (exchange_account.IsClear() || exchange_account.AsInteger() == 0)) {
      result.Refusals.push_back(
          PostRefusal("cheque", cheque_no, NoExchangeAccountReason(accounts.CurrencyName)));
      return give_up(TPostOutcome::kRefused);
    }

    posted->SetAsBoolean(true);
    pmt_->Post();
    Step(payment_id, "posted");

    for (const TPaymentPostLine& l : lines) {
      // The check above left the cursor on the last line's invoice, so each one is looked up
      // again. Two lines for the same invoice add up, because the second reads the totals the
      // first stored.
      inv_->FindKey({l.ARInvoiceID});
      inv_->Edit();
      const Currency paid = AmountOf(*inv_, "PaidAmount") + l.Payment;
      const Currency disc = AmountOf(*inv_, "DiscTakenAmount") + l.Discount;
      const Currency write_off = AmountOf(*inv_, "WriteOffAmount") + l.WriteOff;
      inv_->FieldByName("PaidAmount")->SetAsCurrency(paid);
      inv_->FieldByName("DiscTakenAmount")->SetAsCurrency(disc);
      inv_->FieldByName("WriteOffAmount")->SetAsCurrency(write_off);
      // Owing is worked out anew from the invoice amount and the new totals, not lowered step by
      // step: 100 less 90 paid and 10 discount gives 0.
      inv_->FieldByName("Owing")->SetAsCurrency(AmountOf(*inv_, "InvoiceAmount") - paid - disc -
                                                write_off);
      inv_->Post();
      Step(payment_id, "invoice");
    }

    // The balance falls by the whole applied total, discounts and write-offs included. A customer
    // without a balance row gets one that starts from 0, so 100 applied stores -100.
    if (balance_->FindKey({customer_id})) {
      balance_->Edit();
      balance_->FieldByName("Balance")->SetAsCurrency(AmountOf(*balance_, "Balance") -
                                                      voucher.AppliedTotal);
    } else {
      balance_->Append();
      balance_->FieldByName("CustomerID")->SetAsInteger(customer_id);
      balance_->FieldByName("Balance")->SetAsCurrency(-voucher.AppliedTotal);
    }
    balance_->Post();
    Step(payment_id, "balance");

    TWaitingJV waiting;
    // pmt_ still stands on the payment stored above, so its period and date can be read here.
    waiting.GLYear = IdOf(*pmt_, "GLYear");
    waiting.GLPeriod = IdOf(*pmt_, "GLPeriod");
    waiting.TransDate = pmt_->FieldByName("PaymentDate")->AsDateTime();
    waiting.Source = "AR";
    waiting.TransType = "Pmt";
    waiting.TransDescription = "AR Cheque " + cheque_no;
    waiting.CustomerID = customer_id;
    waiting.PaymentID = payment_id;
    waiting.JVAmount = voucher.JVAmount;
    // The lines are moved out of the voucher, so it must not be used for them after this.
    waiting.Lines = std::move(voucher.Lines);
    WriteWaitingJV(*batch_->JVCounter(), *jv_, *jvdet_, waiting);
    Step(payment_id, "voucher");
    database->Commit(true);
    return TPostOutcome::kPosted;
  } catch (...) {
    // Unstored edits are cancelled first, then the transaction is undone if it is still open, and
    // last the tables are refreshed so that none goes on showing rows that were rolled back.
    for (TMOVARITable* t : {pmt_, balance_, inv_, jv_, jvdet_})
      if (t->Active() && t->State() != dsBrowse) t->Cancel();
    if (database->InTransaction()) database->Rollback();
    for (TMOVARITable* t : {pmt_, balance_, inv_, jv_, jvdet_})
      if (t->Active()) t->Refresh();
    throw;
  }
}

// Called from the destructor, from a failed LockTables and at both ends of Post, so it can run
// more than once on the same run. The batch ends before the tables close, and each Close has its
// own try so that one failure does not leave the others open.
void TARPaymentPostingRun::EndStep() noexcept {
  if (batch_) batch_->End();
  locked_ = false;
  for (TMOVARITable* t : {pmt_, balance_, lines_, inv_, jv_, jvdet_, customer_, currency_, bank_}) {
    try {
      t->Close();
    } catch (...) {
      // what was posted stays posted; the run's own error is the one to show
    }
  }
}

}  // namespace kt7
