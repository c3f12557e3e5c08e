// The payable invoice rules (see ap_invoice_rules.h).
#include "app/payables/ap_invoice_rules.h"

#include <vector>

#include "app/common/company_tables.h"
#include "app/common/ledger_rows.h"
#include "app/shell/app_helpers.h"
#include "app/shell/list_export.h"
#include "app/shell/setup_rules.h"
#include "engine/components/movari_database.h"
#include "engine/components/movari_table.h"
#include "platform/core/exceptions.h"
#include "platform/core/format.h"
#include "platform/data/field.h"

namespace kt7 {
namespace {

// The delete's transaction covers these two tables, the invoice header and its lines, so both go
// or neither does.
const std::vector<std::string> kDeleteTables = {"APInv.DAT", "APInvDet.DAT"};

// The mask shows at least two decimals and a third when it isn't zero: 1234.5 becomes "1,234.50".
std::string Amount(Currency value) {
  return FormatCurr("#,###,##0.00#", value);
}

// The joining word goes in ahead of a part only when text is already there, so the first part,
// whichever it is, starts the filter clean.
void AddPart(std::string& text, const std::string& part) {
  if (!text.empty()) text += " AND ";
  text += part;
}

std::string Quoted(std::string_view text) {
  return "'" + std::string(text) + "'";
}

}  // namespace

// A TDateTime counts in days, so the sum moves whole days and keeps any time of day; a delay of 0
// gives the invoice date itself.
TDateTime APInvoiceDueDate(TDateTime invoice_date, int delay_days) {
  return invoice_date + delay_days;
}

std::optional<TDateTime> APInvoiceDiscountDate(TDateTime invoice_date, int disc_days) {
  if (disc_days < 1) return std::nullopt;
  return invoice_date + disc_days;
}

// Money times a percentage is already a number of cents: 200.00 at 2 gives 400, which is 4.00, and
// 12.25 at 2 gives 24.5, rounded to 25 cents. The last factor turns cents into Currency's raw
// units. The test is written as "not above 0" so that a NaN percentage also gives no discount.
std::optional<Currency> APInvoiceDiscountAmount(Currency amount, double disc_pc) {
  if (amount == Currency() || !(disc_pc > 0)) return std::nullopt;
  const long double cents = RoundHalfAwayFromZero(amount.ToDouble() * disc_pc);
  return Currency::FromRaw(static_cast<int64_t>(cents) * (Currency::kScale / 100));
}

// For example 100.00 with 30.00 paid and a discount of 2.00 owes 70.00, and 68.00 once the
// discount is taken.
Currency APInvoiceOwing(Currency amount, Currency paid, Currency discount, bool discount_taken) {
  Currency owing = amount - paid;
  if (discount_taken) owing -= discount;
  return owing;
}

std::string APInvoiceLinesMismatch(Currency lines_total, Currency invoice_amount) {
  const Currency difference = invoice_amount - lines_total;
  if (difference == Currency()) return {};
  std::string text =
      "Invoice Amount does not match the total of the GL Amounts: " + Amount(lines_total) +
      "\rIf the invoice amount " + Amount(invoice_amount);
  if (difference > Currency())
    return text + " is correct, increase the GL amount(s) by " + Amount(difference);
  return text + " is correct, decrease the GL amount(s) by " + Amount(-difference);
}

// A new invoice shows its number as soon as it has one; "New Invoice" needs both conditions.
std::string APInvoiceCaption(std::string_view invoice_no, bool inserting) {
  if (inserting && invoice_no.empty()) return "New Invoice";
  return "Invoice " + std::string(invoice_no);
}

std::string APInvoiceVendorSuspended(std::string_view vendor_no, std::string_view vendor_name) {
  return "Vendor '" + std::string(vendor_no) + ": " + std::string(vendor_name) +
         "' has been suspended";
}

int32_t TakeAPInvoiceID(const std::string& session_name, const std::string& database_name) {
  return TakeControlID("APInvCtl", "NextInvoiceID", session_name, database_name);
}

// The counter is stepped here through TakeNextID on this function's own open table, not through
// TakeAPInvoiceID, so that a rollback of the lines also takes the step back. The tables belong to
// the local owner and go with it on return.
TAPInvoiceCopy CopyAPInvoice(int32_t invoice_id, const std::function<void(const char*)>& on_step,
                             const std::string& session_name, const std::string& database_name) {
  TComponent owner;
  TMOVARITable* inv = NewCompanyTable(&owner, "APInv", session_name, database_name);
  TMOVARITable* det = NewCompanyTable(&owner, "APInvDet", session_name, database_name);
  TMOVARITable* vendors = NewCompanyTable(&owner, "Vendor", session_name, database_name);
  TMOVARITable* counter = NewCompanyTable(&owner, "APInvCtl", session_name, database_name);
  inv->Open();
  if (!inv->FindKey({invoice_id})) throw Exception("Invoice not found");
  // The header values are read before the transaction and handed back as Variants, so a field that
  // is empty in the source stays empty in the copy.
  TAPInvoiceCopy copy;
  copy.VendorID = inv->FieldByName("VendorID")->Value();
  copy.Description = inv->FieldByName("Description")->Value();
  copy.InvoiceAmount = inv->FieldByName("InvoiceAmount")->Value();
  copy.DiscPC = inv->FieldByName("DiscPC")->Value();
  det->Open();
  vendors->Open();
  // The counter's exclusive open comes first: the transaction then works
  // on that open table rather than opening APInvCtl shared.
  counter->SetExclusive(true);
  // This open stands before StartTransaction and outside the try: if another user holds the
  // counter, the error passes on with nothing to roll back.
  counter->Open();
  TMOVARIDatabase* database = inv->Database();
  const std::vector<std::string> tables = {"APInv.DAT", "APInvDet.DAT", "APInvCtl.DAT"};
  database->StartTransaction(&tables);
  try {
    copy.APInvoiceID = TakeNextID(*counter, "NextInvoiceID");
    if (on_step) on_step("numbered");
    // The vendor is checked after the number was taken; a refusal thrown here still undoes that
    // step in the handler below. A source without a vendor is copied without the check.
    if (!copy.VendorID.IsNull()) {
      if (!vendors->FindKey({copy.VendorID})) throw Exception(kAPInvoiceVendorNotFound);
      const TField* suspended = vendors->FieldByName("Suspended");
      if (!suspended->IsNull() && suspended->AsBoolean())
        throw Exception(APInvoiceVendorSuspended(vendors->FieldByName("VendorNo")->AsString(),
                                                 vendors->FieldByName("VendorName")->AsString()));
    }
    // The source's lines are read once, before the first Append, so the loop can add rows through
    // the same table it read them from.
    for (const TJVLine& line : ReadJVLines(*det, invoice_id)) {
      det->Append();
      det->FieldByName("APInvoiceID")->SetAsInteger(copy.APInvoiceID);
      det->FieldByName("Seq")->SetValue(line.Seq);
      det->FieldByName("GLAccountID")->SetValue(line.GLAccountID);
      det->FieldByName("SubAccount1ID")->SetValue(line.SubAccount1ID);
      det->FieldByName("SubAccount2ID")->SetValue(line.SubAccount2ID);
      det->FieldByName("SubAccount3ID")->SetValue(line.SubAccount3ID);
      det->FieldByName("GLAmount")->SetAsCurrency(line.GLAmount);
      det->Post();
      // Lines numbered 1, 2 and 5 leave NextSeq at 6. A line without a Seq doesn't move it, and
      // with no lines it stays 1.
      if (!line.Seq.IsClear()) copy.NextSeq = line.Seq.AsInteger() + 1;
    }
    if (on_step) on_step("lines");
    database->Commit(true);
  } catch (...) {
    // A half-filled new line has to be dropped before the rollback. The transaction is tested
    // first because the error may have come from a step that already ended it.
    if (det->State() != dsBrowse) det->Cancel();
    if (database->InTransaction()) database->Rollback();
    CloseControlTable(*counter);
    throw;
  }
  // The exclusive open keeps other users from numbering invoices, so the counter is closed on this
  // path as well as in the handler.
  CloseControlTable(*counter);
  return copy;
}

std::string APInvoiceDeleteQuestion(std::string_view invoice_no) {
  return "Delete invoice " + Quoted(invoice_no) + "?";
}

std::string APInvoiceDeleteRefused(std::string_view invoice_no) {
  return "Unable to delete invoice " + Quoted(invoice_no) + "...\rIt has already been posted";
}

void DeleteAPInvoice(TMOVARITable& invoices, TMOVARITable& lines) {
  TMOVARIDatabase* database = invoices.Database();
  // Opened before the transaction starts, so the work inside it finds both tables open.
  if (!lines.Active()) lines.Open();
  database->StartTransaction(&kDeleteTables);
  try {
    // Locked and re-read: a posting run may have got there first.
    invoices.Edit();
    // An empty Posted counts as not posted, so such an invoice can be deleted.
    const TField* posted = invoices.FieldByName("Posted");
    if (!posted->IsNull() && posted->AsBoolean()) {
      // The number is read while the re-read row is still in edit; the message then names the row
      // that was refused.
      const std::string number = invoices.FieldByName("InvoiceNo")->AsString();
      invoices.Cancel();
      throw Exception(APInvoiceDeleteRefused(number));
    }
    const int32_t id = invoices.FieldByName("APInvoiceID")->AsInteger();
    lines.SetRange({id}, {id});
    // There is no Next here: Delete leaves the table on the following row, so the loop ends when
    // the range is empty. A Next would skip every second line.
    for (lines.First(); !lines.Eof();) lines.Delete();
    // The range is lifted so that the caller gets the lines table back without it.
    lines.CancelRange();
    // The edit served to lock and re-read the row; it is ended without a change, and the row is
    // then deleted from browse state.
    invoices.Cancel();
    invoices.Delete();
    database->Commit(true);
  } catch (...) {
    // Pending edits are cancelled first, then the transaction is rolled back, and then both tables
    // are refreshed so that they show the restored rows.
    for (TMOVARITable* t : {&invoices, &lines}) {
      if (t->Active() && t->State() != dsBrowse) t->Cancel();
    }
    if (database->InTransaction()) database->Rollback();
    for (TMOVARITable* t : {&invoices, &lines}) {
      if (t->Active()) t->Refresh();
    }
    throw;
  }
  lines.FlushBuffers();
  invoices.FlushBuffers();
}

// Vendor 12, no currency, posted No and outstanding give "(VendorID = 12) AND (Posted <> true) AND
// (Owing <> 0)". TAPPostedChoice::All adds no part, so with nothing chosen the text is empty.
std::string APInvoicesFilterText(int vendor_id, int currency_id, TAPPostedChoice posted,
                                 bool outstanding) {
  std::string text;
  if (vendor_id > 0) AddPart(text, "(VendorID = " + std::to_string(vendor_id) + ")");
  if (currency_id > 0) AddPart(text, "(CurrencyID = " + std::to_string(currency_id) + ")");
  if (posted == TAPPostedChoice::Yes) AddPart(text, "(Posted = true)");
  if (posted == TAPPostedChoice::No) AddPart(text, "(Posted <> true)");
  if (outstanding) AddPart(text, "(Owing <> 0)");
  return text;
}

std::string APInvoicesCaption(bool outstanding, bool filtered) {
  return MarkedListCaption("AP Invoices", outstanding, filtered);
}

// Unlike the list's filter the vendor part is written even for 0. The condition supplies the
// closing bracket in both branches.
std::string VendorInvoicesFilterText(int vendor_id, bool outstanding) {
  return "(VendorID = " + std::to_string(vendor_id) + (outstanding ? ") AND (Owing <> 0)" : ")");
}

std::string APInvoiceNotFoundForVendor(std::string_view invoice_no, std::string_view vendor_name) {
  return "Invoice " + Quoted(invoice_no) + " not found for " + Quoted(vendor_name);
}

std::string APInvoiceNotFound(std::string_view invoice_no) {
  return "Invoice " + Quoted(invoice_no) + " not found";
}

std::string NoAPInvoicesForVendor(std::string_view vendor_name) {
  return "No invoices found for " + Quoted(vendor_name);
}

std::string APVendorNoNotFound(std::string_view vendor_no) {
  return "Vendor no. " + Quoted(vendor_no) + " not found";
}

std::string NoAPInvoicePayments(std::string_view invoice_no) {
  return "No payments exist for invoice " + Quoted(invoice_no) + ".";
}

std::string APInvoiceChequesCaption(std::string_view invoice_no) {
  return "Cheque(s) for invoice " + std::string(invoice_no);
}

// The calls must keep the order and number of kAPInvoicesExportColumns. An invoice without a date
// writes an empty age, so the columns after it stay in place.
void WriteAPInvoiceExportRow(TListExportWriter& writer, TDataSet& rows, TDateTime today) {
  writer.Field(rows.FieldByName("GLYear"));
  writer.Field(rows.FieldByName("GLPeriod"));
  const TField* date = rows.FieldByName("InvoiceDate");
  writer.Field(date);
  if (date->IsNull())
    writer.Null();
  else
    writer.Integer(APInvoiceAge(date->AsDateTime(), today));
  writer.Field(rows.FieldByName("DueDate"));
  writer.Field(rows.FieldByName("VendorNo"));
  writer.Field(rows.FieldByName("VendorName"));
  writer.Field(rows.FieldByName("InvoiceNo"));
  writer.Field(rows.FieldByName("Description"));
  writer.Field(rows.FieldByName("InvoiceAmount"));
  writer.Field(rows.FieldByName("Owing"));
  writer.Field(rows.FieldByName("Posted"));
  writer.EndLine();
}

}  // namespace kt7
