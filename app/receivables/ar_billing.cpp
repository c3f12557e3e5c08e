// The billing run (see ar_billing.h). Relies on the query component for the
// time totals, on the table components for the locks and on the database
// component's transaction for the all-or-nothing of each invoice.
#include "app/receivables/ar_billing.h"

#include <unordered_map>

#include "app/common/company_tables.h"
#include "app/receivables/ar_invoice_numbers.h"
#include "engine/components/movari_database.h"
#include "engine/components/movari_query.h"
#include "engine/components/movari_table.h"
#include "platform/data/field.h"

namespace kt7 {
namespace {

// Turns summed, unbilled time into invoices, one transaction per customer. The calls go Lock,
// Select, Bill, and the tables are released by EndStep, which Bill reaches on success and on
// error. Bill walks the query rows and keeps the invoice in progress in a TInvoice: StartInvoice
// opens the transaction and takes a number, AddLine writes a detail line and stamps its time, and
// FinishInvoice writes the header last, when the total is known. AbandonInvoice is the way out for
// a refused customer and for an error.
const std::vector<std::string> kInvoiceTables = {"ARInv.DAT", "ARInvDet.DAT", "TimeSht.DAT",
                                                 "ARInvCtl.DAT"};

// Null reads as 0, which the IDs in this run treat as "none".
int IntOf(const TDataSet& row, const char* name) {
  const TField* f = row.FieldByName(name);
  return f->IsNull() ? 0 : f->AsInteger();
}

}  // namespace

// Customer 7 with job 0 gives only the CustomerID condition; 0 for both gives an empty line, so
// time of all customers is taken. The values go in as parameters, which Select must set for
// exactly the conditions returned here.
std::string BillingSelectionLine(int customer_id, int job_id) {
  if (customer_id != 0 && job_id != 0) return "and (T.CustomerID=:CustomerID) and (T.JobID=:JobID)";
  if (customer_id != 0) return "and (T.CustomerID=:CustomerID)";
  if (job_id != 0) return "and (T.JobID=:JobID)";
  return "";
}

std::string TooManyTaxesRefusal(const std::string& customer_no, const std::string& customer_name) {
  return "Unable to invoice '" + customer_no + ": " + customer_name + "'...\rToo many taxes";
}

// The invoice being made for one customer.
struct TARBillingRun::TInvoice {
  bool Started = false;  // a customer's rows are being read
  bool Active = false;   // its transaction is open
  bool Refused = false;  // a fourth letter among its taxes: the customer is left out
  int CustomerID = 0;
  TARInvoiceNumbers Numbers;
  // Sum of the lines before taxes.
  Currency Amount;
  TInvoiceTaxes Taxes;
  int Tax1ID = 0, Tax2ID = 0;                          // 0: none (or the customer is exempt)
  std::vector<std::pair<const char*, Variant>> Terms;  // copied from the customer
  std::vector<std::pair<int, int>> Lines;              // (Seq, TaskID)
};

// Nothing is opened here. The tables and the query belong to owner_, which is declared before
// batch_ and counter_ and so is destroyed after them; keep that order, since both work on these
// tables.
TARBillingRun::TARBillingRun(const std::string& session_name, const std::string& database_name)
    : session_name_(session_name),
      database_name_(database_name),
      owner_(std::make_unique<TComponent>()),
      batch_(session_name, database_name),
      ctl_(NewCompanyTable(owner_.get(), "ARInvCtl", session_name, database_name)),
      query_(new TMOVARIQuery(owner_.get())),
      inv_(NewCompanyTable(owner_.get(), "ARInv", session_name, database_name)),
      det_(NewCompanyTable(owner_.get(), "ARInvDet", session_name, database_name)),
      time_(NewCompanyTable(owner_.get(), "TimeSht", session_name, database_name)),
      tax_(NewCompanyTable(owner_.get(), "Tax", session_name, database_name)) {
  query_->SetName("qryTimeSht");
  query_->SetSessionName(session_name);
  query_->SetDatabaseName(database_name);
  TStrings& sql = query_->SQL();
  // One row per customer, job and task, with the hours summed. The joins are inner, so time
  // without a matching customer, job, task or task type is not selected.
  sql.Add(
      "SELECT T.CustomerID, T.JobID, T.TaskID, C.CustomerName, C.CustomerNo, C.DiscPC, "
      "C.DiscDays, C.NetDays, C.COD, C.Tax1ID, C.Tax2ID, C.Tax1ExemptionNo, C.Tax2ExemptionNo, "
      "C.CurrencyID, J.JobName, K.LineNo, K.RateOverride, TT.Rate, TT.TaxCodes, SUM(T.Hours) "
      "TotalHours FROM TimeSht T");
  sql.Add("INNER JOIN Customer C ON T.CustomerID = C.CustomerID");
  sql.Add("INNER JOIN Job J ON T.JobID = J.JobID");
  sql.Add("INNER JOIN Task K ON T.TaskID = K.TaskID");
  sql.Add("INNER JOIN TaskType TT on K.TaskTypeID = TT.TaskTypeID");
  sql.Add("WHERE (T.InvoiceNo Is Null) and (T.WorkDate <= :CutOffDate)");
  // Placeholder at index 6, which Select overwrites; adding or removing a line above it would make
  // Select replace the wrong one.
  sql.Add("");
  // The customer columns lead the grouping because Bill needs the rows of one customer together.
  sql.Add(
      "GROUP BY C.CustomerName, C.CustomerNo, T.CustomerID, J.JobName, T.JobID, K.LineNo, "
      "T.TaskID, C.DiscPC, C.DiscDays, C.NetDays, C.COD, C.Tax1ID, C.Tax2ID, C.Tax1ExemptionNo, "
      "C.Tax2ExemptionNo, C.CurrencyID, K.RateOverride, TT.Rate, TT.TaxCodes");
  // RemoveInvoice finds detail lines by this key, and the TaskID index below serves the ranges in
  // StampTime and RemoveInvoice.
  det_->SetIndexFieldNames("ARInvoiceID;Seq");
  time_->SetIndexName("TaskID");
}

// Ends the batch even when Bill never ran, while the tables still exist. A failure to close the
// query is swallowed, as a destructor must not throw.
TARBillingRun::~TARBillingRun() {
  batch_.End();
  try {
    query_->Close();
  } catch (...) {
    // nothing was written through the query
  }
}

void TARBillingRun::SetEditError(TDataSetErrorEvent handler) {
  inv_->OnEditError = handler;
  det_->OnEditError = handler;
  // The handler is moved here, so this assignment has to stay the last one.
  time_->OnEditError = std::move(handler);
}

// counter_ is made only after both tables are taken; StartInvoice uses it without a test, so Bill
// must not run unless Lock succeeded.
void TARBillingRun::Lock(const std::function<bool(const std::string&)>& retry) {
  batch_.OpenExclusive(*ctl_, ExclusiveOpenRefusedMessage(kARInvCtlTitle), retry);
  batch_.Lock(*time_, TableLockRefusedMessage(kTimeShtTitle), retry);
  counter_ = std::make_unique<TARInvCounter>(*ctl_);
}

int TARBillingRun::Select(const TARBillingSelection& selection) {
  selection_ = selection;
  query_->Close();
  query_->ParamByName("CutOffDate")->SetAsDate(selection.CutOffDate);
  // Goes in before the two parameters below, which occur in the SQL only when this line names
  // them.
  query_->SQL().Put(6, BillingSelectionLine(selection.CustomerID, selection.JobID));
  if (selection.CustomerID != 0)
    query_->ParamByName("CustomerID")->SetAsInteger(selection.CustomerID);
  if (selection.JobID != 0) query_->ParamByName("JobID")->SetAsInteger(selection.JobID);
  query_->Open();
  // Counted by walking the rows, which gives the caller the number of progress steps Bill will
  // make.
  int rows = 0;
  for (query_->First(); !query_->Eof(); query_->Next()) ++rows;
  // An aggregate over no rows may come back as one empty row.
  if (rows == 1) {
    query_->First();
    if (query_->FieldByName("CustomerID")->IsNull()) rows = 0;
  }
  query_->First();
  return rows;
}

void TARBillingRun::Bill(const std::function<void(int done)>& progress) {
  try {
    // batch_ looks after the two tables written here; tax_ is only read, into a map, and closed
    // again before the billing starts.
    batch_.Track(*inv_);
    batch_.Track(*det_);
    inv_->Open();
    det_->Open();
    tax_->Open();
    std::unordered_map<int, TTax> taxes;
    for (tax_->First(); !tax_->Eof(); tax_->Next()) {
      const TField* rate = tax_->FieldByName("Rate");
      taxes[IntOf(*tax_, "TaxID")] = {tax_->FieldByName("TaxCode")->AsString(),
                                      rate->IsNull() ? 0 : rate->AsFloat()};
    }
    tax_->Close();
    time_->Refresh();

    TInvoice inv;
    int done = 0;
    // A null CustomerID also ends the loop, so the single empty row of an aggregate bills nothing.
    for (query_->First(); !query_->Eof() && !query_->FieldByName("CustomerID")->IsNull();
         query_->Next()) {
      const int customer = IntOf(*query_, "CustomerID");
      // A change of customer closes the invoice in progress and begins the next. On the first row
      // FinishInvoice gets an inactive TInvoice and returns at once.
      if (!inv.Started || inv.CustomerID != customer) {
        FinishInvoice(inv);
        inv = TInvoice();
        inv.Started = true;
        inv.CustomerID = customer;
        for (int n : {1, 2}) {
          const std::string k = std::to_string(n);
          int tax_id = IntOf(*query_, ("Tax" + k + "ID").c_str());
          // An exemption number cancels the tax for this customer: neither its ID nor its code and
          // rate reach the invoice.
          if (!query_->FieldByName("Tax" + k + "ExemptionNo")->AsString().empty()) tax_id = 0;
          auto found = taxes.find(tax_id);
          const TTax tax = tax_id != 0 && found != taxes.end() ? found->second : TTax();
          (n == 1 ? inv.Tax1ID : inv.Tax2ID) = tax_id;
          (n == 1 ? inv.Taxes.Tax1Code : inv.Taxes.Tax2Code) = tax.Code;
          (n == 1 ? inv.Taxes.Tax1Rate : inv.Taxes.Tax2Rate) = tax.Rate;
        }
        StartInvoice(inv);
      }
      // The remaining rows of a refused customer are skipped but still counted, so progress ends
      // at the row count Select returned.
      if (!inv.Refused) AddLine(inv);
      if (progress) progress(++done);
    }
    // No further row follows to close the last customer's invoice.
    FinishInvoice(inv);
  } catch (...) {
    // The open transaction is rolled back before EndStep closes the tables, and only then does the
    // error pass on.
    AbandonInvoice();
    EndStep();
    throw;
  }
  EndStep();
}

void TARBillingRun::StartInvoice(TInvoice& inv) {
  inv_->Database()->StartTransaction(&kInvoiceTables);
  inv.Active = true;
  // Copied now because FinishInvoice runs when the query has already moved to the next customer or
  // past the end.
  for (const char* name : {"DiscPC", "DiscDays", "NetDays", "COD", "CurrencyID"})
    inv.Terms.emplace_back(name, query_->FieldByName(name)->Value());
  inv.Numbers = counter_->TakeUnused();
}

void TARBillingRun::AddLine(TInvoice& inv) {
  const TField* override_rate = query_->FieldByName("RateOverride");
  const TField* rate = query_->FieldByName("Rate");
  // Only a null override falls back to the task type's rate: an override of 0 against a rate of 90
  // bills at 0.
  const Currency price = !override_rate->IsNull() ? override_rate->AsCurrency()
                         : rate->IsNull()         ? Currency()
                                                  : rate->AsCurrency();
  const TField* hours = query_->FieldByName("TotalHours");
  const double quantity = hours->IsNull() ? 0 : hours->AsFloat();
  const std::string codes = query_->FieldByName("TaxCodes")->AsString();
  const int task = IntOf(*query_, "TaskID");
  // Lines are numbered from 1 without gaps, as an entry joins inv.Lines only once its detail row
  // is posted.
  const int seq = static_cast<int>(inv.Lines.size()) + 1;

  const Currency extended = ExtendedAmount(quantity, price);
  // Only the first three letters count towards the buckets: "ABCD" tries A, B and C, while the
  // detail line below stores all four.
  for (char c : std::string_view(codes).substr(0, 3)) {
    const std::string letter(1, c);
    if (AddToTaxableBucket(inv.Taxes.Buckets, letter, extended)) continue;
    // A fourth letter: dropped, unless it is one of the taxes charged, which
    // the invoice could not then charge correctly.
    if (letter == inv.Taxes.Tax1Code || letter == inv.Taxes.Tax2Code) {
      refusals_.push_back(TooManyTaxesRefusal(query_->FieldByName("CustomerNo")->AsString(),
                                              query_->FieldByName("CustomerName")->AsString()));
      // Rolls back the lines and stamps already written for this customer. Clearing Active then
      // makes FinishInvoice pass over it, and Refused keeps its later rows out.
      AbandonInvoice();
      inv.Refused = true;
      inv.Active = false;
      return;
    }
  }
  inv.Amount += extended;

  det_->Append();
  det_->FieldByName("ARInvoiceID")->SetAsInteger(inv.Numbers.ARInvoiceID);
  det_->FieldByName("Seq")->SetAsInteger(seq);
  det_->FieldByName("UnitPrice")->SetAsCurrency(price);
  det_->FieldByName("TaxCodes")->SetAsString(codes);
  det_->FieldByName("Quantity")->SetAsFloat(quantity);
  det_->FieldByName("JobID")->SetAsInteger(IntOf(*query_, "JobID"));
  det_->FieldByName("TaskID")->SetAsInteger(task);
  det_->Post();
  inv.Lines.emplace_back(seq, task);

  StampTime(task, inv.Numbers.InvoiceNo);
  if (OnLine) OnLine(inv.Numbers.InvoiceNo, seq);
}

// Ranges over the entries of one task and numbers those due. Only InvoiceNo changes, not the
// ranged TaskID, so the walk keeps its place.
void TARBillingRun::StampTime(int task_id, const std::string& invoice_no) {
  time_->SetRange({task_id}, {task_id});
  TField* number = time_->FieldByName("InvoiceNo");
  TField* date = time_->FieldByName("WorkDate");
  for (time_->First(); !time_->Eof(); time_->Next()) {
    // With a cut-off of 30 June, an entry of 1 July stays unbilled; entries already numbered or
    // without a date are left alone too.
    if (!number->AsString().empty() || date->IsNull() || date->AsDateTime() > selection_.CutOffDate)
      continue;
    time_->Edit();
    number->SetAsString(invoice_no);
    time_->Post();
  }
  time_->CancelRange();
}

// Undoes the lines by hand inside the open transaction rather than rolling back, so that the
// commit that follows keeps the number taken. Only entries carrying this invoice's number are
// touched.
void TARBillingRun::RemoveInvoice(const TInvoice& inv) {
  TField* number = time_->FieldByName("InvoiceNo");
  for (const auto& [seq, task] : inv.Lines) {
    time_->SetRange({task}, {task});
    for (time_->First(); !time_->Eof(); time_->Next()) {
      if (number->AsString() != inv.Numbers.InvoiceNo) continue;
      time_->Edit();
      // Null, not an empty string, since the time query looks for InvoiceNo Is Null.
      number->Clear();
      time_->Post();
    }
    time_->CancelRange();
    if (det_->FindKey({inv.Numbers.ARInvoiceID, seq})) det_->Delete();
  }
}

void TARBillingRun::FinishInvoice(TInvoice& inv) {
  if (!inv.Active) return;
  TMOVARIDatabase* database = inv_->Database();
  // Lines of 100 and -100 with no tax come to 0 and end here.
  if (inv.Lines.empty() || inv.Amount + inv.Taxes.Tax1() + inv.Taxes.Tax2() == Currency()) {
    // Nothing to bill after all: the time goes back to unbilled, the
    // number stays taken.
    RemoveInvoice(inv);
    database->Commit(true);
    inv.Active = false;
    return;
  }
  const Currency total = inv.Amount + inv.Taxes.Tax1() + inv.Taxes.Tax2();
  inv_->Append();
  // A zero ID is left unset rather than stored as 0.
  auto set_int = [this](const char* name, int value) {
    if (value != 0) inv_->FieldByName(name)->SetAsInteger(value);
  };
  inv_->FieldByName("ARInvoiceID")->SetAsInteger(inv.Numbers.ARInvoiceID);
  inv_->FieldByName("InvoiceNo")->SetAsString(inv.Numbers.InvoiceNo);
  inv_->FieldByName("CustomerID")->SetAsInteger(inv.CustomerID);
  for (const auto& [name, value] : inv.Terms) inv_->FieldByName(name)->SetValue(value);
  set_int("Tax1ID", inv.Tax1ID);
  set_int("Tax2ID", inv.Tax2ID);
  if (inv.Tax1ID != 0) {
    inv_->FieldByName("Tax1Code")->SetAsString(inv.Taxes.Tax1Code);
    inv_->FieldByName("Tax1Rate")->SetAsFloat(inv.Taxes.Tax1Rate);
  }
  if (inv.Tax2ID != 0) {
    inv_->FieldByName("Tax2Code")->SetAsString(inv.Taxes.Tax2Code);
    inv_->FieldByName("Tax2Rate")->SetAsFloat(inv.Taxes.Tax2Rate);
  }
  WriteTaxBuckets(*inv_, inv.Taxes.Buckets);
  inv_->FieldByName("GLYear")->SetAsInteger(selection_.GLYear);
  inv_->FieldByName("GLPeriod")->SetAsInteger(selection_.GLPeriod);
  inv_->FieldByName("InvoiceDate")->SetAsDateTime(selection_.InvoiceDate);
  inv_->FieldByName("InvoiceAmount")->SetAsCurrency(total);
  inv_->FieldByName("Owing")->SetAsCurrency(total);
  inv_->FieldByName("Printed")->SetAsBoolean(false);
  inv_->FieldByName("Posted")->SetAsBoolean(false);
  inv_->FieldByName("TimeInvoice")->SetAsBoolean(true);
  inv_->Post();
  inv.Active = false;
  database->Commit(true);
  // Counted only after the commit, so after an error Created() and InvoiceNumbers() name just the
  // stored invoices.
  ++created_;
  numbers_.push_back(inv.Numbers.InvoiceNo);
}

// May run before the tables are open or a transaction has begun, hence the tests. Pending edits
// are cancelled first, then the transaction is rolled back, then the tables are reread so that
// they drop the undone rows.
void TARBillingRun::AbandonInvoice() {
  TMOVARIDatabase* database = inv_->Active() ? inv_->Database() : nullptr;
  for (TMOVARITable* t : {inv_, det_, time_})
    if (t->Active() && t->State() != dsBrowse) t->Cancel();
  if (database != nullptr && database->InTransaction()) database->Rollback();
  for (TMOVARITable* t : {inv_, det_, time_})
    if (t->Active()) t->Refresh();
  // The invoice number was taken inside the same transaction, so the control table is reread as
  // well.
  if (ctl_->Active()) ctl_->Refresh();
}

}  // namespace kt7
