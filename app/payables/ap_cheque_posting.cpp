// The cheque posting run (see ap_cheque_posting.h). Relies on the batch
// posting pattern for the control table, the locks, the end step and the
// voucher's numbers, and on the database component's transaction for the
// all-or-nothing of each cheque.
#include "app/payables/ap_cheque_posting.h"

#include <cmath>

#include "app/common/company_tables.h"
#include "app/payables/ap_invoice_posting.h"
#include "app/shell/currency_convert.h"
#include "engine/components/movari_database.h"
#include "engine/components/movari_query.h"
#include "engine/components/movari_table.h"
#include "platform/data/field.h"

namespace kt7 {
namespace {

// JVCtl moves with each cheque: a run killed after a cheque leaves the
// counter past its voucher, and a cheque rolled back gives its numbers back.
const std::vector<std::string> kChequeTables = {"APCheq.DAT", "APInv.DAT", "VBalance.DAT",
                                                "JV.DAT",     "JVDet.DAT", "JVCtl.DAT"};

// A null amount counts as zero, so sums and comparisons need no null checks of their own.
Currency MoneyOf(const TField* field) {
  return field->IsNull() ? Currency() : field->AsCurrency();
}

// A null identifier becomes 0, which PostCheque reads as "no account" when it tests the exchange
// account.
int32_t IdOf(const TField* field) {
  return field->IsNull() ? 0 : field->AsInteger();
}

bool IsTrue(const TField* field) {
  return !field->IsNull() && field->AsBoolean();
}

}  // namespace

// Works on values only and writes nothing. An invoice of 100.00 with an open discount of 2.00 and
// a payment of 98.00 gets a paid amount of 98.00, takes the discount, since 98.00 + 2.00 reaches
// 100.00, and owes 0.00. With a payment of 97.00 the discount stays open and 3.00 is owed.
TAPInvoicePayment ApplyAPPayment(Currency invoice_amount, Currency paid, Currency discount,
                                 TDateTime discount_date, bool discount_taken, Currency payment,
                                 TDateTime cheque_date) {
  TAPInvoicePayment result;
  result.PaidAmount = paid + payment;
  const Currency settled = result.PaidAmount + discount;
  // A negative invoice is settled from the other side: for -50.00, a payment of -49.00 with a
  // discount of -1.00 gives -50.00, which counts as settled.
  const bool settles = (invoice_amount > Currency() && settled >= invoice_amount) ||
                       (invoice_amount < Currency() && settled <= invoice_amount);
  // The floor drops the time of day, so a cheque dated on the last discount day still qualifies
  // whatever its hour. A discount already taken is not taken twice.
  result.TakesDiscount = !discount_taken && discount != Currency() && discount_date > 0 &&
                         std::floor(discount_date) >= std::floor(cheque_date) && settles;
  result.DiscountTaken = discount_taken || result.TakesDiscount;
  result.Owing = invoice_amount - result.PaidAmount;
  // Also applies when an earlier payment took the discount, so a later payment does not bring it
  // back into the amount owing.
  if (result.DiscountTaken) result.Owing -= discount;
  return result;
}

// The lines add up to zero whatever the rate, because the exchange difference is exactly what
// conversion adds to the discount. For a cheque of 98.00 and a discount of 2.00 that converts to
// 2.70, the lines are 100.00, -98.00, -2.70 and 0.70, and JVAmount is 100.70. Only the discount is
// converted here; the cheque goes in as it stands.
TAPChequeVoucher BuildAPChequeVoucher(Currency cheque, Currency discount,
                                      const TAPChequeAccounts& accounts) {
  TAPChequeVoucher voucher;
  const Currency charged = cheque + discount;
  const Currency home_discount = ConvertToDomestic(discount, accounts.ExchangeRate);
  const Currency difference = home_discount - discount;
  voucher.ExchangeDifference = difference;
  const struct {
    int seq;
    int32_t account;
    Currency amount;
  } lines[] = {{1, accounts.APGLAccountID, charged},
               {2, accounts.BankGLAccountID, -cheque},
               {3, accounts.APDiscGLAccountID, -home_discount},
               {4, accounts.GainLossExchangeGLAccntID, difference}};
  for (const auto& line : lines) {
    // The discount line stands for the discount taken, even when its home
    // amount rounds to 0.
    if (line.amount == Currency() && !(line.seq == 3 && discount != Currency())) continue;
    // The Seq comes from the table above, not from the position in the list, so a line left out
    // makes a gap and the others keep their numbers.
    voucher.Lines.push_back(
        {line.seq, line.account, Variant::Null(), Variant::Null(), Variant::Null(), line.amount});
    if (line.amount > Currency()) voucher.JVAmount += line.amount;
  }
  return voucher;
}

// Makes the table components without opening them and takes the list of waiting cheques. The list
// holds identifiers only, and nothing is locked yet, so PostCheque has to look at each cheque
// again before posting it.
TAPChequePostingRun::TAPChequePostingRun(const std::string& session_name,
                                         const std::string& database_name)
    : session_name_(session_name),
      database_name_(database_name),
      owner_(std::make_unique<TComponent>()),
      cheques_(NewCompanyTable(owner_.get(), "APCheq", session_name, database_name)),
      lines_(NewCompanyTable(owner_.get(), "APInvChq", session_name, database_name)),
      invoices_(NewCompanyTable(owner_.get(), "APInv", session_name, database_name)),
      balance_(NewCompanyTable(owner_.get(), "VBalance", session_name, database_name)),
      vendors_(NewCompanyTable(owner_.get(), "Vendor", session_name, database_name)),
      currencies_(NewCompanyTable(owner_.get(), "Currency", session_name, database_name)),
      banks_(NewCompanyTable(owner_.get(), "Bank", session_name, database_name)),
      jv_(NewCompanyTable(owner_.get(), "JV", session_name, database_name)),
      jvdet_(NewCompanyTable(owner_.get(), "JVDet", session_name, database_name)) {
  auto* query = new TMOVARIQuery(owner_.get());
  query->SetSessionName(session_name);
  query->SetDatabaseName(database_name);
  query->SQL().SetText(
      "SELECT C.*, V.CurrencyID FROM APCheq C LEFT OUTER JOIN Vendor V ON C.VendorID = "
      "V.VendorID\n"
      "WHERE (C.Posted = false) and (C.ChequeNo Is Not Null)\n");
  query->Open();
  TField* id = query->FieldByName("ChequeID");
  for (query->First(); !query->Eof(); query->Next()) waiting_.push_back(id->AsInteger());
  query->Close();
  // PostCheque sets its range on this index to reach the payment lines of one cheque; under
  // another index the range values would be matched against other fields.
  lines_->SetIndexName("ChequeID");
}

TAPChequePostingRun::~TAPChequePostingRun() = default;

void TAPChequePostingRun::SetEditError(TDataSetErrorEvent handler) {
  cheques_->OnEditError = std::move(handler);
}

// The existence of batch_ is what Locked reports, so a failed Begin must reset it. Begin can then
// be tried again on the same run, with the same list of cheques.
void TAPChequePostingRun::Begin(const TLockRetryQuestion& retry) {
  batch_ = std::make_unique<TBatchPosting>(session_name_, database_name_);
  try {
    batch_->OpenJVCounter(retry);
    batch_->Lock(*cheques_, TableLockRefusedMessage(kAPCheqLockTitle), retry);
    batch_->Lock(*balance_, TableLockRefusedMessage("Vendor Balance"), retry);
  } catch (...) {
    batch_.reset();  // its end step lets go of what was taken
    throw;
  }
}

// Goes from the vendor to its currency, and from there to the accounts and the rate. A missing row
// leaves the fields after it at their defaults instead of raising an error; the bank is looked up
// first, so its account is kept even when the vendor is not found.
TAPChequeAccounts TAPChequePostingRun::AccountsOf(int32_t vendor_id, int32_t bank_id) {
  TAPChequeAccounts accounts;
  if (banks_->FindKey({bank_id}))
    accounts.BankGLAccountID = IdOf(banks_->FieldByName("BankGLAccountID"));
  if (!vendors_->FindKey({vendor_id})) return accounts;
  if (!currencies_->FindKey({IdOf(vendors_->FieldByName("CurrencyID"))})) return accounts;
  accounts.APGLAccountID = IdOf(currencies_->FieldByName("APGLAccountID"));
  accounts.APDiscGLAccountID = IdOf(currencies_->FieldByName("APDiscGLAccountID"));
  accounts.GainLossExchangeGLAccntID = IdOf(currencies_->FieldByName("GainLossExchangeGLAccntID"));
  const TField* rate = currencies_->FieldByName("ExchangeRate");
  accounts.ExchangeRate = rate->IsNull() ? 0.0 : rate->AsFloat();
  accounts.CurrencyName = currencies_->FieldByName("CurrencyName")->AsString();
  return accounts;
}

// Posts the list in order and ends the batch on both paths, so Locked is false afterwards and
// another Post needs a new Begin. An exception from one cheque ends the loop, while a skipped or
// refused one lets it go on.
TAPChequePostResult TAPChequePostingRun::Post(const std::function<void(int done)>& progress) {
  TAPChequePostResult result;
  try {
    // Rates and accounts are read as they stand when the run starts.
    for (TMOVARITable* t : {lines_, invoices_, vendors_, currencies_, banks_, jv_, jvdet_}) {
      batch_->Track(*t);
      t->Open();
    }
    int done = 0;
    for (int32_t id : waiting_) {
      // Only posted and skipped cheques have a counter; for a refused one PostCheque itself adds
      // the message to result.Refusals.
      CountPostOutcome(PostCheque(id, result), result.Posted, result.Skipped);
      // Counts cheques handled, whatever their outcome, so a run that gets through the list ends
      // at WaitingCount.
      if (progress) progress(++done);
    }
  } catch (...) {
    batch_.reset();
    throw;
  }
  batch_.reset();
  return result;
}

// Carries one cheque through its own transaction: mark it, apply its payment lines, work out the
// voucher, change the vendor's balance, write the voucher, commit. Each way out either commits or
// rolls back, so no transaction is left open for the next cheque.
TPostOutcome TAPChequePostingRun::PostCheque(int32_t cheque_id, TAPChequePostResult& result) {
  TMOVARIDatabase* database = cheques_->Database();
  // Everything the cheque wrote goes back.
  auto undo = [&] {
    // Pending edits are cancelled before the rollback and the tables refreshed after it, so the
    // next cheque does not start from a half-edited record or from rows that were taken back.
    for (TMOVARITable* t : {cheques_, invoices_, balance_, jv_, jvdet_})
      if (t->Active() && t->State() != dsBrowse) t->Cancel();
    if (database->InTransaction()) database->Rollback();
    for (TMOVARITable* t : {cheques_, invoices_, balance_, jv_, jvdet_})
      if (t->Active()) t->Refresh();
  };
  database->StartTransaction(&kChequeTables);
  try {
    // Locked and re-read: another user's run may have posted it since the
    // list was taken, or its number may have been taken back.
    if (!cheques_->FindKey({cheque_id})) {
      database->Rollback();
      return TPostOutcome::kSkipped;
    }
    cheques_->Edit();
    if (IsTrue(cheques_->FieldByName("Posted")) || cheques_->FieldByName("ChequeNo")->IsNull()) {
      cheques_->Cancel();
      database->Rollback();
      return TPostOutcome::kSkipped;
    }
    // Marked first, but inside the transaction: a refusal or an error further down takes the mark
    // back, and a later run finds the cheque waiting again.
    cheques_->FieldByName("Posted")->SetAsBoolean(true);
    cheques_->Post();
    if (OnStep) OnStep(cheque_id, "posted");

    const TDateTime cheque_date = cheques_->FieldByName("ChequeDate")->IsNull()
                                      ? 0
                                      : cheques_->FieldByName("ChequeDate")->AsDateTime();
    Currency discount;
    lines_->SetRange({cheque_id}, {cheque_id});
    // Lifts the range before the error goes on to the outer handler, so lines_ is not left limited
    // to this cheque.
    try {
      for (lines_->First(); !lines_->Eof(); lines_->Next()) {
        if (!invoices_->FindKey({lines_->FieldByName("APInvoiceID")->Value()})) continue;
        // APInv is not among the tables Begin locks, so the row goes into edit before its amounts
        // are read and worked on.
        invoices_->Edit();
        const Currency invoice_discount = MoneyOf(invoices_->FieldByName("DiscountAmount"));
        const TField* discount_date = invoices_->FieldByName("DiscountDate");
        const TAPInvoicePayment applied =
            ApplyAPPayment(MoneyOf(invoices_->FieldByName("InvoiceAmount")),
                           MoneyOf(invoices_->FieldByName("PaidAmount")), invoice_discount,
                           discount_date->IsNull() ? 0 : discount_date->AsDateTime(),
                           IsTrue(invoices_->FieldByName("DiscountTaken")),
                           MoneyOf(lines_->FieldByName("PaymentAmount")), cheque_date);
        invoices_->FieldByName("PaidAmount")->SetAsCurrency(applied.PaidAmount);
        invoices_->FieldByName("DiscountTaken")->SetAsBoolean(applied.DiscountTaken);
        invoices_->FieldByName("Owing")->SetAsCurrency(applied.Owing);
        invoices_->Post();
        // Adds up only discounts taken through this cheque. One that an earlier payment took is
        // already in the books and would otherwise reach the balance and the voucher a second
        // time.
        if (applied.TakesDiscount) discount += invoice_discount;
      }
    } catch (...) {
      lines_->CancelRange();
      throw;
    }
    lines_->CancelRange();
    if (OnStep) OnStep(cheque_id, "invoices");

    const Currency amount = MoneyOf(cheques_->FieldByName("ChequeAmount"));
    const int32_t vendor_id = IdOf(cheques_->FieldByName("VendorID"));
    const std::string cheque_no = std::to_string(cheques_->FieldByName("ChequeNo")->AsInteger());
    // The discount taken is known only once the invoices are applied; a
    // voucher that cannot be written sends the cheque back whole.
    const bool with_voucher = amount != Currency() || discount != Currency();
    TAPChequeVoucher lines;
    if (with_voucher) {
      const TAPChequeAccounts accounts =
          AccountsOf(vendor_id, IdOf(cheques_->FieldByName("BankID")));
      lines = BuildAPChequeVoucher(amount, discount, accounts);
      // Checked before the balance and the voucher are touched, but the cheque mark and the
      // invoices are already written, so a refusal needs the full undo.
      if (lines.ExchangeDifference != Currency() && accounts.GainLossExchangeGLAccntID == 0) {
        result.Refusals.push_back(
            PostRefusal("cheque", cheque_no, NoExchangeAccountReason(accounts.CurrencyName)));
        undo();
        return TPostOutcome::kRefused;
      }
    }
    if (!IsTrue(cheques_->FieldByName("Void"))) {
      if (balance_->FindKey({vendor_id})) {
        balance_->Edit();
        TField* balance = balance_->FieldByName("Balance");
        // With a balance of 500.00, a cheque of 98.00 and a discount of 2.00 leave 400.00.
        balance->SetAsCurrency(MoneyOf(balance) - amount - discount);
      } else {
        balance_->Append();
        balance_->FieldByName("VendorID")->SetAsInteger(vendor_id);
        // A vendor without a balance row starts from zero, so the same cheque gives a new row of
        // -100.00.
        balance_->FieldByName("Balance")->SetAsCurrency(-(amount + discount));
      }
      balance_->Post();
    }
    if (OnStep) OnStep(cheque_id, "balance");

    if (with_voucher) {
      TWaitingJV voucher;
      voucher.GLYear = IdOf(cheques_->FieldByName("GLYear"));
      voucher.GLPeriod = IdOf(cheques_->FieldByName("GLPeriod"));
      voucher.TransDate = cheque_date;
      voucher.Source = "AP";
      voucher.TransType = "Chq";
      voucher.TransDescription = "AP Cheque " + cheque_no;
      voucher.VendorID = vendor_id;
      voucher.ChequeID = cheque_id;
      voucher.JVAmount = lines.JVAmount;
      voucher.Lines = std::move(lines.Lines);
      // The voucher number comes from the counter that Begin opened, and JVCtl is in
      // kChequeTables, so the step of the counter is committed or rolled back with the cheque.
      WriteWaitingJV(*batch_->JVCounter(), *jv_, *jvdet_, voucher);
    }
    // Reported even when both amounts were zero and no voucher was written; a throw here still
    // undoes the cheque, as the commit comes after it.
    if (OnStep) OnStep(cheque_id, "voucher");
    database->Commit(true);
    return TPostOutcome::kPosted;
  } catch (...) {
    // Reached by errors from the callbacks and the commit too; undo asks whether a transaction is
    // still open before rolling back.
    undo();
    throw;
  }
}

}  // namespace kt7
