// The cheque rules (see ap_cheque_rules.h).
#include "app/payables/ap_cheque_rules.h"
#include "app/shell/setup_rules.h"

#include <cmath>
#include <vector>

#include "engine/components/movari_database.h"
#include "engine/components/movari_table.h"
#include "platform/core/exceptions.h"
#include "platform/core/format.h"
#include "platform/data/field.h"

namespace kt7 {
namespace {

// Holds the checks, message texts and list filters for payables cheques, together with the two
// operations that change cheque rows. The checks and texts work on passed values alone and touch
// no table. Deleting and toggling act on the row the caller has positioned the cheques table on,
// and both flush their changes at the end. Deletion runs in a transaction over the cheque and its
// lines and refuses a posted cheque by throwing.
const std::vector<std::string> kDeleteTables = {"APCheq.DAT", "APInvChq.DAT"};

// Used for message texts; the filters below are built from numbers and fixed words only.
std::string Quoted(std::string_view text) {
  return "'" + std::string(text) + "'";
}

// Puts " AND " only between parts, so a single condition stands alone and no condition gives an
// empty filter.
void AddPart(std::string& text, const std::string& part) {
  if (!text.empty()) text += " AND ";
  text += part;
}

}  // namespace

// Reports only the first rule broken, in the order tested: with both lines and a vendor, the
// message is about invoices. A cheque number of 0 counts as not entered.
std::optional<std::string> CheckVoidCheque(const TVoidChequeState& c) {
  const char* what = nullptr;
  if (c.HasLines)
    what = "Invoices must not be entered";
  else if (c.HasVendor)
    what = "Vendor must not be entered";
  else if (c.ChequeNo == 0)
    what = "Cheque no. must be entered";
  else if (c.HasDate)
    what = "Cheque Date must not be entered";
  else if (c.HasPeriod)
    what = "GL Period must not be entered";
  if (what == nullptr) return std::nullopt;
  return std::string(what) + " if \"Void\" selected";
}

bool PaymentExceedsDue(Currency owing, Currency discount, TDateTime discount_date,
                       TDateTime cheque_date, Currency payment) {
  // Unlike the default payment, the check does not look at DiscountTaken.
  const Currency due = owing != Currency() && discount_date > 0 &&
                               std::floor(discount_date) >= std::floor(cheque_date)
                           ? owing - discount
                           : owing;
  // For a credit the comparison turns round: with -50 due, -60 exceeds it and -40 does not.
  return due >= Currency() ? payment > due : payment < due;
}

std::string APInvoiceNotPosted(std::string_view invoice_no) {
  return "Invoice " + Quoted(invoice_no) + " has not been posted";
}

std::string APInvoiceAlreadyOnCheque(std::string_view invoice_no) {
  return "Invoice " + Quoted(invoice_no) + " is already on this cheque";
}

std::string APChequeCaption(bool inserting, bool has_vendor, int cheque_no) {
  // A number wins over everything else; 0 stands for none.
  if (cheque_no != 0) return "Cheque " + std::to_string(cheque_no);
  if (inserting && !has_vendor) return "New Cheque";
  return "Cheque (Not Printed)";
}

std::string APChequeNoText(const Variant& cheque_no) {
  // Only a clear value reads as not printed; a stored 0 is shown as 0, unlike in APChequeCaption.
  if (cheque_no.IsClear()) return "Not Printed ";
  return std::to_string(cheque_no.AsInteger()).substr(0, 10);
}

int ReadFirstChequeNo(const std::string& text) {
  // StrToInt throws by itself on text that is not a whole number, so only negative values are left
  // to refuse here.
  const int32_t number = StrToInt(text);
  if (number < 0) throw Exception(Quoted(text) + " is not a valid cheque no");
  return number;
}

std::string APChequeDeleteQuestion(int cheque_no, std::string_view vendor_name) {
  // Without a number the vendor's name has to identify the cheque.
  if (cheque_no < 1) return "Delete cheque for " + Quoted(vendor_name) + "?";
  return "Delete cheque " + Quoted(std::to_string(cheque_no)) + "?";
}

std::string APChequeDeleteRefused(int cheque_no) {
  return "Unable to delete cheque " + Quoted(std::to_string(cheque_no)) +
         "...\rIt has already been posted";
}

void DeleteAPCheque(TMOVARITable& cheques, TMOVARITable& lines) {
  TMOVARIDatabase* database = cheques.Database();
  // A table that arrives open keeps its own index, which must begin with ChequeID for the range
  // below to work.
  if (!lines.Active()) {
    lines.SetIndexName("ChequeID");
    lines.Open();
  }
  // Started outside the try, so if it fails there is no transaction to roll back.
  database->StartTransaction(&kDeleteTables);
  try {
    // Locked and re-read: the posting run may have got there first.
    cheques.Edit();
    const TField* posted = cheques.FieldByName("Posted");
    if (!posted->IsNull() && posted->AsBoolean()) {
      // The number is read for the message before the edit is cancelled. The throw then passes
      // through the handler below, which rolls back.
      const TField* number = cheques.FieldByName("ChequeNo");
      const int cheque_no = number->IsNull() ? 0 : number->AsInteger();
      cheques.Cancel();
      throw Exception(APChequeDeleteRefused(cheque_no));
    }
    const int32_t id = cheques.FieldByName("ChequeID")->AsInteger();
    lines.SetRange({id}, {id});
    // There is no Next, because deleting a row moves the table on to the following one; stepping
    // as well would leave every second line behind.
    for (lines.First(); !lines.Eof();) lines.Delete();
    lines.CancelRange();
    // The edit served only to lock and re-read the row, so it is dropped before the delete.
    cheques.Cancel();
    cheques.Delete();
    database->Commit(true);
  } catch (...) {
    // Open edits are cancelled before the rollback. Both tables are then refreshed so that they
    // show the restored rows, and the caller gets the original error.
    for (TMOVARITable* t : {&cheques, &lines}) {
      if (t->Active() && t->State() != dsBrowse) t->Cancel();
    }
    if (database->InTransaction()) database->Rollback();
    for (TMOVARITable* t : {&cheques, &lines}) {
      if (t->Active()) t->Refresh();
    }
    throw;
  }
  lines.FlushBuffers();
  cheques.FlushBuffers();
}

void ToggleChequeReconciled(TMOVARITable& cheques) {
  cheques.Edit();
  TField* reconciled = cheques.FieldByName("Reconciled");
  // An empty flag counts as not reconciled, so the first toggle sets it to true.
  reconciled->SetAsBoolean(reconciled->IsNull() || !reconciled->AsBoolean());
  cheques.Post();
  cheques.FlushBuffers();
}

std::string APChequesFilterText(int vendor_id, TYesNoAllChoice printed, TYesNoAllChoice posted,
                                bool outstanding) {
  std::string text;
  // A vendor id of 0 or less means all vendors, and a choice of All adds nothing. Vendor 12, not
  // printed and outstanding gives (VendorID = 12) AND (ChequeNo = null) AND (Reconciled <> true).
  if (vendor_id > 0) AddPart(text, "(VendorID = " + std::to_string(vendor_id) + ")");
  if (printed == TYesNoAllChoice::Yes) AddPart(text, "(ChequeNo <> null)");
  if (printed == TYesNoAllChoice::No) AddPart(text, "(ChequeNo = null)");
  if (posted == TYesNoAllChoice::Yes) AddPart(text, "(Posted = true)");
  if (posted == TYesNoAllChoice::No) AddPart(text, "(Posted <> true)");
  if (outstanding) AddPart(text, "(Reconciled <> true)");
  return text;
}

std::string APChequesCaption(bool outstanding, bool filtered) {
  return MarkedListCaption("AP Cheques", outstanding, filtered);
}

std::string VendorChequesFilterText(int vendor_id, bool outstanding) {
  // The vendor condition is always present here, whatever the id, so the text is never empty.
  return "(VendorID = " + std::to_string(vendor_id) +
         (outstanding ? ") AND (Reconciled <> true)" : ")");
}

std::string APChequeNotFoundForVendor(std::string_view cheque_no, std::string_view vendor_name) {
  return "Cheque " + Quoted(cheque_no) + " not found for " + Quoted(vendor_name);
}

std::string APChequeNotFound(std::string_view cheque_no) {
  return "Cheque " + Quoted(cheque_no) + " not found";
}

std::string NoAPChequesForVendor(std::string_view vendor_name) {
  return "No cheques found for " + Quoted(vendor_name);
}

}  // namespace kt7
