// Customer rules (see customer_rules.h). Relies on the data-access table
// component for the counter row; knows nothing of windows.
#include "app/receivables/customer_rules.h"

#include <memory>

#include "app/shell/lookups.h"
#include "engine/components/movari_table.h"
#include "platform/data/field.h"

namespace kt7 {

// Holds customer rules that need no window: handing out numbers, shaping web addresses, wording
// refusals and building filter texts. TakeCustomerNumbers repeats TryTakeCustomerNumbers, which
// turns an exception from TakeCustomerNumbersOnce into an empty result. The counter table is
// opened exclusively, so reading, raising and posting the counters happen while no other process
// has it open, and two processes cannot draw the same numbers. The filter functions gather
// bracketed conditions through AddPart and return them with the flags that the lists need.
TCustomerNumbers TakeCustomerNumbersOnce(const std::string& session_name,
                                         const std::string& database_name) {
  // A local owner frees the table on each way out, including a throw.
  TComponent owner;
  auto* ctl = new TMOVARITable(&owner);
  ctl->SetSessionName(session_name);
  ctl->SetDatabaseName(database_name);
  ctl->SetTableName("CustCtl.DAT");
  ctl->SetExclusive(true);
  ctl->Open();
  TCustomerNumbers taken;
  try {
    ctl->First();
    // An empty counter table gets its row on first use.
    if (ctl->Eof())
      ctl->Append();
    else
      ctl->Edit();
    TField* next_no = ctl->FieldByName("NextCustomerNo");
    TField* next_id = ctl->FieldByName("NextCustomerID");
    // A Null counter counts as 0, and the helper settles the value to hand out. The row keeps the
    // next one: if 1005 is given out, 1006 is stored.
    const int32_t no = RestartCustomerNo(next_no->IsNull() ? 0 : next_no->AsInteger());
    const int32_t id = StartCustomerID(next_id->IsNull() ? 0 : next_id->AsInteger());
    next_no->SetAsInteger(no + 1);
    next_id->SetAsInteger(id + 1);
    ctl->Post();
    taken = {std::to_string(no), id};
  } catch (...) {
    // Drops a half-made edit or append before the error travels on, so the counters are not left
    // partly changed.
    if (ctl->State() != TDataSetState::dsBrowse) ctl->Cancel();
    throw;
  }
  // Only after this are the numbers returned, so the raised counters are written out before a
  // customer can use them.
  ctl->FlushBuffers();
  ctl->Close();
  return taken;
}

std::optional<TCustomerNumbers> TryTakeCustomerNumbers(const std::string& session_name,
                                                       const std::string& database_name) {
  try {
    return TakeCustomerNumbersOnce(session_name, database_name);
  } catch (...) {
    // Held by another process, or unreadable: this try yields nothing.
    return std::nullopt;
  }
}

std::optional<TCustomerNumbers> TakeCustomerNumbers(int attempts, const std::string& session_name,
                                                    const std::string& database_name) {
  // The tries follow each other without a pause; zero or negative attempts yield nothing at once.
  for (int i = 0; i < attempts; ++i)
    if (auto taken = TryTakeCustomerNumbers(session_name, database_name)) return taken;
  return std::nullopt;
}

std::optional<std::string> StoredWebPage(std::string_view typed) {
  if (typed.empty()) return std::nullopt;
  constexpr std::string_view kPrefix = "http://";
  if (typed.substr(0, kPrefix.size()) != kPrefix) return std::string(typed);
  return std::string(typed.substr(kPrefix.size(), 22));
}

std::string WebPageLink(std::string_view stored) {
  if (stored.empty()) return {};
  if (stored.substr(0, 8) == "https://") return std::string(stored);
  return "http://" + std::string(stored);
}

bool LinkAddressUsable(std::string_view address) {
  if (address.empty()) return false;
  // Refuses control characters and DEL. The unsigned cast lets bytes above 127, as in UTF-8 text,
  // pass instead of counting as negative.
  for (const char c : address)
    if (static_cast<unsigned char>(c) < 32 || c == 127) return false;
  return true;
}

std::string UnusableAddressMessage(std::string_view address) {
  return "Address '" + std::string(address) + "' cannot be opened";
}

std::string CustomerCaption(std::string_view customer_no, std::string_view customer_name) {
  std::string caption(customer_no);
  caption += ": ";
  caption += customer_name;
  return caption;
}

std::string CustomerDeleteRefusal(bool has_job, bool has_invoice) {
  // The job is tested first, so a customer with both gets the job message; an empty text means no
  // objection.
  if (has_job) return "Job(s) exist";
  if (has_invoice) return "Invoice(s) exist for this customer";
  return {};
}

void AddPart(std::string& text, const std::string& part) {
  // The joining word goes in only between parts, so callers can add them in sequence without
  // knowing which one comes first.
  if (!text.empty()) text += " AND ";
  text += part;
}

void AddIdPart(std::string& text, const char* field, int id) {
  // An ID of 0 means no choice was made and adds no condition.
  if (id != 0) AddPart(text, std::string("(") + field + " = " + std::to_string(id) + ")");
}

static void AddChoicePart(std::string& text, TYesNoAll choice, const char* yes, const char* no) {
  // Any choice other than yes or no leaves the text as it is.
  if (choice == TYesNoAll::kYes) AddPart(text, yes);
  if (choice == TYesNoAll::kNo) AddPart(text, no);
}

// The invoice and payment lists: their outstanding view stays when nothing
// is chosen, with the Filter item unchecked.
TListFilter OutstandingListFilter(bool chosen, std::string text, bool outstanding,
                                  const char* outstanding_part, const char* outstanding_alone) {
  if (!chosen) {
    // The first flag is the Filter item's check mark and the second the table's switch: the
    // outstanding view filters the rows without marking the list as filtered.
    if (outstanding) return {false, true, outstanding_alone};
    return {false, false, {}};
  }
  if (outstanding) AddPart(text, outstanding_part);
  return {true, true, std::move(text)};
}

TListFilter CustomersFilter(int salesman_id, int customer_type_id, int currency_id,
                            TYesNoAll suspended) {
  // Salesman 3, no type, currency 2 and suspended "no" give "(SalesmanID = 3) AND (CurrencyID = 2)
  // AND (Suspended = false)".
  std::string text;
  AddIdPart(text, "SalesmanID", salesman_id);
  AddIdPart(text, "CustomerTypeID", customer_type_id);
  AddIdPart(text, "CurrencyID", currency_id);
  AddChoicePart(text, suspended, "(Suspended = true)", "(Suspended = false)");
  if (text.empty()) return {};
  return {true, true, std::move(text)};
}

TListFilter ARInvoicesFilter(int customer_id, int currency_id, TYesNoAll posted, bool outstanding) {
  std::string text;
  AddIdPart(text, "CustomerID", customer_id);
  AddIdPart(text, "CurrencyID", currency_id);
  AddChoicePart(text, posted, "(Posted = true)", "(Posted <> true)");
  // Worked out before the call, because the text is moved away in the argument list.
  const bool chosen = !text.empty();
  return OutstandingListFilter(chosen, std::move(text), outstanding, "(Owing <> 0)", "Owing <> 0");
}

TListFilter ARPaymentsFilter(int customer_id, int currency_id, TYesNoAll posted, bool outstanding) {
  std::string text;
  AddIdPart(text, "CustomerID", customer_id);
  AddChoicePart(text, posted, "(Posted = true)", "(Posted <> true)");
  const bool chosen = !text.empty() || currency_id != 0;
  return OutstandingListFilter(chosen, std::move(text), outstanding, "(Reconciled <> true)",
                               "Reconciled <> true");
}

TSearchFilter CustomerSearchFilter(std::string_view base, int customer_type_id, bool filtered) {
  if (base.empty()) {
    // With no base filter the customer type alone decides the switch, and the filtered argument
    // plays no part.
    if (customer_type_id == 0) return {{}, false};
    return {"CustomerTypeID = " + std::to_string(customer_type_id), true};
  }
  std::string text(base);
  if (customer_type_id != 0)
    text += " AND (CustomerTypeID = " + std::to_string(customer_type_id) + ")";
  // A base filter keeps its own switch. Base "(SalesmanID = 3)" with type 5 becomes "(SalesmanID =
  // 3) AND (CustomerTypeID = 5)".
  return {std::move(text), filtered};
}

std::string CustomerDrillFilter(TCustomerDrill drill, int customer_id, bool outstanding) {
  std::string text = "(CustomerID = " + std::to_string(customer_id) + ")";
  if (!outstanding) return text;
  // Each kind of list has its own idea of outstanding, so a new drill kind needs a case here;
  // without one it falls through to the plain customer filter.
  switch (drill) {
    case TCustomerDrill::kJobs:
      return text + " AND (Completed = false)";
    case TCustomerDrill::kTimeSheets:
      return text + " AND (InvoiceNo = null)";
    case TCustomerDrill::kInvoices:
      return text + " AND (Owing <> 0)";
    case TCustomerDrill::kPayments:
      return text + " AND (Reconciled <> true)";
  }
  return text;
}

}  // namespace kt7
