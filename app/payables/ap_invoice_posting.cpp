// The payable invoice posting run (see ap_invoice_posting.h). Relies on the
// batch posting pattern for the control table, the locks, the end step and
// the voucher's numbers, and on the database component's transaction for
// the all-or-nothing of each invoice.
#include "app/payables/ap_invoice_posting.h"

#include "app/common/company_tables.h"
#include "app/common/field_reads.h"
#include "app/shell/currency_convert.h"
#include "engine/components/movari_database.h"
#include "engine/components/movari_query.h"
#include "engine/components/movari_table.h"
#include "platform/core/clock.h"
#include "platform/data/field.h"

namespace kt7 {
namespace {

// JVCtl moves with each invoice: a run killed after an invoice leaves the
// counter past its voucher, and an invoice rolled back gives its numbers back.
const std::vector<std::string> kInvoiceTables = {"APInv.DAT", "VBalance.DAT", "JV.DAT", "JVDet.DAT",
                                                 "JVCtl.DAT"};

// An invoice whose currency is gone: no conversion and no accounts.
const TAPCurrencyAccounts kNoCurrency;

}  // namespace

// Converts each detail line to domestic money but credits the payable account with the invoice
// amount as it stands, so the exchange line has to take up the gap. When the detail lines add up
// to the invoice amount, the voucher sums to zero. If one line of 100 converts to 130, the
// difference is 30 and the lines are 130, -100 and -30, with a JVAmount of 130.
TAPInvoiceVoucher BuildAPInvoiceVoucher(const std::vector<TJVLine>& lines, Currency invoice_amount,
                                        const TAPCurrencyAccounts& currency) {
  TAPInvoiceVoucher voucher;
  voucher.Lines.reserve(lines.size() + 2);
  Currency difference;
  for (const TJVLine& line : lines) {
    TJVLine converted = line;
    converted.GLAmount = ConvertToDomestic(line.GLAmount, currency.ExchangeRate);
    difference += converted.GLAmount - line.GLAmount;
    voucher.Lines.push_back(std::move(converted));
  }
  const int32_t last_seq =
      lines.empty() || lines.back().Seq.IsNull() ? 0 : lines.back().Seq.AsInteger();
  voucher.Lines.push_back({last_seq + 1, currency.APGLAccountID, Variant::Null(), Variant::Null(),
                           Variant::Null(), -invoice_amount});
  voucher.ExchangeDifference = difference;
  if (difference != Currency())
    voucher.Lines.push_back({last_seq + 2, currency.GainLossExchangeGLAccntID, Variant::Null(),
                             Variant::Null(), Variant::Null(), -difference});
  // Only the positive side is totalled, since adding both sides of a balanced voucher would give
  // zero. It runs after the payable and exchange lines are added because either can be positive,
  // as the payable line is for a negative invoice amount.
  for (const TJVLine& line : voucher.Lines)
    if (line.GLAmount > Currency()) voucher.JVAmount += line.GLAmount;
  return voucher;
}

// Takes the list of unposted invoice ids before any lock is held, so it is only a snapshot;
// PostInvoice checks each invoice again. The tables belong to owner_ and live as long as the run.
TAPInvoicePostingRun::TAPInvoicePostingRun(const std::string& session_name,
                                           const std::string& database_name)
    : session_name_(session_name),
      database_name_(database_name),
      owner_(std::make_unique<TComponent>()),
      inv_(NewCompanyTable(owner_.get(), "APInv", session_name, database_name)),
      det_(NewCompanyTable(owner_.get(), "APInvDet", session_name, database_name)),
      balance_(NewCompanyTable(owner_.get(), "VBalance", session_name, database_name)),
      jv_(NewCompanyTable(owner_.get(), "JV", session_name, database_name)),
      jvdet_(NewCompanyTable(owner_.get(), "JVDet", session_name, database_name)) {
  auto* query = new TMOVARIQuery(owner_.get());
  query->SetSessionName(session_name);
  query->SetDatabaseName(database_name);
  query->SQL().SetText("SELECT I.* FROM APInv I\nWHERE I.Posted = false\n");
  query->Open();
  TField* id = query->FieldByName("APInvoiceID");
  for (query->First(); !query->Eof(); query->Next()) waiting_.push_back(id->AsInteger());
  query->Close();
}

TAPInvoicePostingRun::~TAPInvoicePostingRun() = default;

void TAPInvoicePostingRun::SetEditError(TDataSetErrorEvent handler) {
  inv_->OnEditError = std::move(handler);
}

// Must succeed before Post, which works through batch_. The counter and both table locks are held
// across the whole run, not taken per invoice, and locked_ is set only once all three are
// obtained.
void TAPInvoicePostingRun::Begin(const TLockRetryQuestion& retry) {
  batch_ = std::make_unique<TBatchPosting>(session_name_, database_name_);
  try {
    batch_->OpenJVCounter(retry);
    batch_->Lock(*inv_, TableLockRefusedMessage(kAPInvLockTitle), retry);
    batch_->Lock(*balance_, TableLockRefusedMessage(kVBalanceLockTitle), retry);
  } catch (...) {
    batch_.reset();  // its end step lets go of what was taken
    throw;
  }
  locked_ = true;
}

// Loads the currencies once per run, so every invoice in it uses the same rates. Null rates and
// accounts become zero, and a zero exchange account is what PostInvoice later refuses on.
void TAPInvoicePostingRun::ReadCurrencies() {
  TMOVARITable* currency = NewCompanyTable(owner_.get(), "Currency", session_name_, database_name_);
  currency->Open();
  TField* id = currency->FieldByName("CurrencyID");
  TField* rate = currency->FieldByName("ExchangeRate");
  TField* ap = currency->FieldByName("APGLAccountID");
  TField* gain = currency->FieldByName("GainLossExchangeGLAccntID");
  TField* name = currency->FieldByName("CurrencyName");
  for (currency->First(); !currency->Eof(); currency->Next())
    currencies_[IntOrZero(id)] = {rate->IsNull() ? 0.0 : rate->AsFloat(), IntOrZero(ap),
                                  IntOrZero(gain), name->AsString()};
  currency->Close();
}

// Each invoice has its own transaction, so an exception stops the run but leaves the invoices
// already committed as posted.
TAPInvoicePostResult TAPInvoicePostingRun::Post(const std::function<void(int done)>& progress) {
  TAPInvoicePostResult result;
  try {
    ReadCurrencies();
    for (TMOVARITable* t : {det_, jv_, jvdet_}) {
      // Tracked before opening, so that the batch already knows the table if Open throws.
      batch_->Track(*t);
      t->Open();
    }
    int done = 0;
    for (int32_t id : waiting_) {
      CountPostOutcome(PostInvoice(id, result), result.Posted, result.Skipped);
      // Counts invoices handled, including those skipped or refused, so it reaches the size of the
      // waiting list.
      if (progress) progress(++done);
    }
  } catch (...) {
    batch_.reset();
    locked_ = false;
    throw;
  }
  // Ends the batch; batch_ is empty from here, so another Post needs a new Begin.
  batch_.reset();
  locked_ = false;
  return result;
}

// Marks the invoice, raises the vendor balance and writes the voucher in one transaction, so none
// of the three can stand without the others.
TPostOutcome TAPInvoicePostingRun::PostInvoice(int32_t invoice_id, TAPInvoicePostResult& result) {
  TMOVARIDatabase* database = inv_->Database();
  database->StartTransaction(&kInvoiceTables);
  try {
    // Used only before the first write, when inv_ is the only table that can be in edit; the edit
    // is cancelled before the transaction is rolled back.
    auto give_up = [&](TPostOutcome outcome) {
      if (inv_->State() != dsBrowse) inv_->Cancel();
      database->Rollback();
      return outcome;
    };
    // Locked and re-read: another user's run may have posted it (or the
    // invoice may be gone) since the waiting list was taken.
    if (!inv_->FindKey({invoice_id})) return give_up(TPostOutcome::kSkipped);
    inv_->Edit();
    TField* posted = inv_->FieldByName("Posted");
    if (!posted->IsNull() && posted->AsBoolean()) return give_up(TPostOutcome::kSkipped);

    const int32_t vendor_id = IntOrZero(inv_->FieldByName("VendorID"));
    const Currency amount = CurrencyOrZero(inv_->FieldByName("InvoiceAmount"));
    const int year = IntOrZero(inv_->FieldByName("GLYear"));
    const int period = IntOrZero(inv_->FieldByName("GLPeriod"));
    const std::string invoice_no = inv_->FieldByName("InvoiceNo")->AsString();
    const auto found = currencies_.find(IntOrZero(inv_->FieldByName("CurrencyID")));
    const TAPCurrencyAccounts& currency = found == currencies_.end() ? kNoCurrency : found->second;
    // The voucher is known before anything is written, so that an invoice
    // it cannot be written for stays untouched.
    TAPInvoiceVoucher voucher =
        BuildAPInvoiceVoucher(ReadJVLines(*det_, invoice_id), amount, currency);
    // An exchange account is required only when conversion changed the total, so a currency
    // without one can still post if the difference is zero.
    if (voucher.ExchangeDifference != Currency() && currency.GainLossExchangeGLAccntID == 0) {
      result.Refusals.push_back(
          PostRefusal("invoice", invoice_no, NoExchangeAccountReason(currency.CurrencyName)));
      return give_up(TPostOutcome::kRefused);
    }

    posted->SetAsBoolean(true);
    inv_->Post();
    // The step callbacks run inside the open transaction, so an exception from one undoes the
    // whole invoice.
    if (OnStep) OnStep(invoice_id, "posted");

    // A vendor's first posting creates the balance row. The amount added is unconverted, matching
    // the voucher's payable line: 250 plus an invoice of 100 gives 350.
    if (balance_->FindKey({vendor_id})) {
      balance_->Edit();
      TField* balance = balance_->FieldByName("Balance");
      balance->SetAsCurrency(CurrencyOrZero(balance) + amount);
    } else {
      balance_->Append();
      balance_->FieldByName("VendorID")->SetAsInteger(vendor_id);
      balance_->FieldByName("Balance")->SetAsCurrency(amount);
    }
    balance_->Post();
    if (OnStep) OnStep(invoice_id, "balance");

    TWaitingJV waiting;
    waiting.GLYear = year;
    waiting.GLPeriod = period;
    waiting.TransDate = ClockToday();
    waiting.Source = "AP";
    waiting.TransType = "Inv";
    waiting.TransDescription = "AP Invoice " + invoice_no;
    waiting.VendorID = vendor_id;
    waiting.APInvoiceID = invoice_id;
    waiting.JVAmount = voucher.JVAmount;
    waiting.Lines = std::move(voucher.Lines);
    WriteWaitingJV(*batch_->JVCounter(), *jv_, *jvdet_, waiting);
    if (OnStep) OnStep(invoice_id, "voucher");
    database->Commit(true);
    return TPostOutcome::kPosted;
  } catch (...) {
    // Pending edits are dropped before the rollback, and the open tables are refreshed after it so
    // they no longer show rows that were undone.
    for (TMOVARITable* t : {inv_, balance_, jv_, jvdet_})
      if (t->Active() && t->State() != dsBrowse) t->Cancel();
    // The exception may come after the transaction has already ended, so this is checked first.
    if (database->InTransaction()) database->Rollback();
    for (TMOVARITable* t : {inv_, balance_, jv_, jvdet_})
      if (t->Active()) t->Refresh();
    throw;
  }
}

}  // namespace kt7
