// The customer rules that hold without a window: numbering a new customer
// from the one CustCtl row, the web address as stored and as browsed, the
// delete refusals, and the filter texts of the customer, invoice and payment
// filter dialogs, the customer search's type choice and the customer list's
// drills.
//
// Plain C++ (no Qt). Threads: the caller's; no state.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/common/company_names.h"

namespace kt7 {

class TDataSet;

// ---- numbering ----------------------------------------------------------------------------------

// Numbers below 1001 or above 10,000,000 restart at 1001; an identifier
// counter of 0 starts at 10000.
constexpr int32_t RestartCustomerNo(int32_t next) {
  return next <= 1000 || next > 10000000 ? 1001 : next;
}
constexpr int32_t StartCustomerID(int32_t next) {
  return next == 0 ? 10000 : next;
}

struct TCustomerNumbers {
  std::string CustomerNo;  // decimal text
  int32_t CustomerID = 0;
};

// How often a new customer tries to take its numbers while another process
// holds CustCtl.
inline constexpr int kCustomerNumberAttempts = 150;

// One try that lets the engine's error through (a new customer's last try
// when it is saved): opens CustCtl exclusively, takes the next number and
// identifier, posts the row (an empty table gets its row), flushes and
// closes it.
TCustomerNumbers TakeCustomerNumbersOnce(const std::string& session_name = kCompanySessionName,
                                         const std::string& database_name = kCompanyDatabaseName);

// One try: opens CustCtl exclusively, takes the next number and identifier,
// posts the row (an empty table gets its row), flushes and closes it. Any
// failure (the table held elsewhere) gives nothing.
std::optional<TCustomerNumbers> TryTakeCustomerNumbers(
    const std::string& session_name = kCompanySessionName,
    const std::string& database_name = kCompanyDatabaseName);

// Up to `attempts` tries without a pause; nothing when all failed.
std::optional<TCustomerNumbers> TakeCustomerNumbers(
    int attempts = kCustomerNumberAttempts, const std::string& session_name = kCompanySessionName,
    const std::string& database_name = kCompanyDatabaseName);

// ---- texts --------------------------------------------------------------------------------------

// The web address as stored: nothing (null) for an empty text; a leading
// "http://" is dropped and the rest kept to its first 22 characters; any
// other text as typed.
std::optional<std::string> StoredWebPage(std::string_view typed);

// The address the browse button opens: an "https://" text as it is, else
// "http://" + the stored text. Empty for an empty text.
std::string WebPageLink(std::string_view stored);

// Whether an address read from a record may be handed to the link opener:
// not empty and free of control characters.
bool LinkAddressUsable(std::string_view address);

// "Address '<text>' cannot be opened".
std::string UnusableAddressMessage(std::string_view address);

// "<no>: <name>", as the delete question, its refusals and the search's
// suspended refusal name a customer.
std::string CustomerCaption(std::string_view customer_no, std::string_view customer_name);

// Why a customer cannot be deleted: jobs first, then invoices; empty when
// it can. Time sheets and payments do not stop a delete.
std::string CustomerDeleteRefusal(bool has_job, bool has_invoice);

// ---- filter texts -------------------------------------------------------------------------------

// The three-way choice of the filter dialogs.
enum class TYesNoAll { kYes, kNo, kAll };

// What a filter dialog's OK does to its list: whether the list's "Filter"
// item is checked, whether the table is filtered and by what.
struct TListFilter {
  bool FilterChecked = false;
  bool Filtered = false;
  std::string Text;

  bool operator==(const TListFilter&) const = default;
};

// Pieces the filter builders share: `part` joined to `text` with " AND ";
// "(field = id)" when the id is not 0.
void AddPart(std::string& text, const std::string& part);
void AddIdPart(std::string& text, const char* field, int id);

// Lists with an outstanding view keep it when nothing is chosen, with the
// Filter item unchecked; with choices `outstanding_part` is appended.
TListFilter OutstandingListFilter(bool chosen, std::string text, bool outstanding,
                                  const char* outstanding_part, const char* outstanding_alone);

// The customer list's filter: salesman, type and currency (0: none), and
// the "Suspended" choice.
TListFilter CustomersFilter(int salesman_id, int customer_type_id, int currency_id,
                            TYesNoAll suspended);

// The invoice list's filter: customer and currency (0: none), "Posted",
// and whether the list shows its outstanding view.
TListFilter ARInvoicesFilter(int customer_id, int currency_id, TYesNoAll posted, bool outstanding);

// The payment list's filter. The currency counts as a choice but is left to
// the list's own record filter, so the text may be empty while filtered.
TListFilter ARPaymentsFilter(int customer_id, int currency_id, TYesNoAll posted, bool outstanding);

// The customer search's table filter after a type choice (0: none) on top
// of `base`; `filtered` is the switch as it stands and comes back changed
// only when there is no base filter.
struct TSearchFilter {
  std::string Text;
  bool Filtered = false;
  bool operator==(const TSearchFilter&) const = default;
};
TSearchFilter CustomerSearchFilter(std::string_view base, int customer_type_id, bool filtered);

// The lists the customer list drills to.
enum class TCustomerDrill { kJobs, kTimeSheets, kInvoices, kPayments };

// "(CustomerID = n)", with the target's outstanding part when its
// "Outstanding" item is checked.
std::string CustomerDrillFilter(TCustomerDrill drill, int customer_id, bool outstanding);

}  // namespace kt7
