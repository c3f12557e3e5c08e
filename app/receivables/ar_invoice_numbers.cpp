// Receivable invoice numbering (see ar_invoice_numbers.h).
#include "app/receivables/ar_invoice_numbers.h"

#include "app/common/company_tables.h"
#include "engine/components/movari_table.h"
#include "platform/core/exceptions.h"
#include "platform/data/field.h"

namespace kt7 {

TARInvCounter::TARInvCounter(TMOVARITable& ctl)
    : owner_(std::make_unique<TComponent>()),
      ctl_(ctl),
      inv_(NewCompanyTable(owner_.get(), "ARInv", ctl.SessionName(), ctl.DatabaseName())) {
  // TakeNumbers looks invoices up with FindKey, which searches the current index, so the index
  // must be set before the first lookup.
  inv_->SetIndexName("InvoiceNo");
}

TARInvoiceNumbers TARInvCounter::Take() {
  return TakeNumbers(false);
}

TARInvoiceNumbers TARInvCounter::TakeUnused() {
  return TakeNumbers(true);
}

// Hands out the stored values and saves each plus one in a single Post. A stored number of 500
// restarts at 10001; with skip_used set and 10001 and 10002 in use, 10003 is taken and 10004
// stored.
TARInvoiceNumbers TARInvCounter::TakeNumbers(bool skip_used) {
  ctl_.First();
  if (ctl_.Eof())
    ctl_.Append();
  else
    ctl_.Edit();
  try {
    TField* next_id = ctl_.FieldByName("NextInvoiceID");
    TField* next_number = ctl_.FieldByName("NextInvoiceNo");
    TARInvoiceNumbers taken;
    taken.ARInvoiceID = next_id->IsNull() ? 0 : next_id->AsInteger();
    int32_t number = RestartInvoiceNumber(next_number->IsNull() ? 0 : next_number->AsInteger());
    if (skip_used) {
      if (!inv_->Active()) inv_->Open();
      while (inv_->FindKey({std::to_string(number)})) ++number;
    }
    taken.InvoiceNo = std::to_string(number);
    next_id->SetAsInteger(taken.ARInvoiceID + 1);
    next_number->SetAsInteger(number + 1);
    ctl_.Post();
    return taken;
  } catch (...) {
    // A failed take must not leave the row in edit or insert state; cancelling drops both new
    // counter values together.
    if (ctl_.State() != dsBrowse) ctl_.Cancel();
    throw;
  }
}

TARInvoiceNumbers TakeInvoiceNumbers(const std::string& session_name,
                                     const std::string& database_name) {
  TComponent owner;
  TMOVARITable* ctl = NewCompanyTable(&owner, "ARInvCtl", session_name, database_name);
  // Exclusive use has to be set while the table is still closed.
  ctl->SetExclusive(true);
  ctl->Open();
  TARInvoiceNumbers taken;
  try {
    taken = TARInvCounter(*ctl).Take();
  } catch (...) {
    try {
      ctl->FlushBuffers();
      ctl->Close();
    } catch (...) {
      // the take's own error is the one to show
    }
    throw;
  }
  // Outside the try, so a failing flush or close reaches the caller and no numbers are returned.
  ctl->FlushBuffers();
  ctl->Close();
  return taken;
}

}  // namespace kt7
