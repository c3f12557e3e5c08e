// Vendor counter, stored web address, filter texts, contact names and the
// reference checks and deletes of vendors and vendor types. Relies on the
// table, query and database components; knows nothing of windows.
#include "app/common/vendor_rules.h"

#include <vector>

#include "engine/components/movari_database.h"
#include "engine/components/movari_query.h"
#include "engine/components/movari_session.h"
#include "engine/components/movari_table.h"
#include "platform/data/field.h"

namespace kt7 {

// Hands out vendor numbers, builds filter texts and handles the checks and deletes around vendors
// and vendor types. TakeVendorNumber holds the counter table exclusively while
// AdvanceVendorCounter computes the number given and the values written back. The refusals and
// DeleteVendorDependants share TableNames, which brings a table up to date and leaves its cursor
// on the row found. RunVendorDelete puts the caller's delete, with whatever its handlers delete,
// into one transaction.
TVendorNumber AdvanceVendorCounter(int& next_no, int& next_id) {
  if (next_no <= 1000 || next_no > 10000000) next_no = 1001;
  if (next_id == 0) next_id = 10000;
  TVendorNumber taken{std::to_string(next_no), next_id, {}};
  ++next_no;
  ++next_id;
  return taken;
}

TVendorNumber TakeVendorNumber(TMOVARITable& counter) {
  TVendorNumber taken;
  // The number stays empty until a Post has succeeded, so it also serves as the loop's success
  // flag.
  for (int attempt = 0; attempt < kVendorCounterTries && taken.vendor_no.empty(); ++attempt) {
    try {
      // Exclusive mode has to be set while the table is closed, which is why each try ends with
      // Close.
      counter.SetExclusive(true);
      counter.Open();
      if (counter.IsEmpty())
        counter.Append();
      else
        counter.Edit();
      TField* no = counter.FieldByName("NextVendorNo");
      TField* id = counter.FieldByName("NextVendorID");
      // A null in a fresh row becomes 0 and triggers the restart values: the vendor gets 1001 and
      // 10000, and the row is left holding 1002 and 10001.
      int next_no = no->IsNull() ? 0 : no->AsInteger();
      int next_id = id->IsNull() ? 0 : id->AsInteger();
      const TVendorNumber candidate = AdvanceVendorCounter(next_no, next_id);
      no->SetAsInteger(next_no);
      id->SetAsInteger(next_id);
      counter.Post();
      // Copied after Post, so a number whose write failed is never handed out.
      taken = candidate;
      taken.error.clear();
    } catch (const std::exception& e) {
      // Another workstation holds the counter: try again.
      taken.error = e.what();
      // Drops a half-made edit before the next try. A failure here is swallowed too, since it
      // would otherwise leave the loop.
      try {
        if (counter.Active()) counter.Cancel();
      } catch (const std::exception&) {
      }
    }
    // Runs after success and failure alike. An error while flushing does not take back a number
    // that is already in `taken`.
    try {
      if (counter.Active()) counter.FlushBuffers();
    } catch (const std::exception&) {
    }
    try {
      counter.Close();
    } catch (const std::exception&) {
    }
  }
  return taken;
}

Variant VendorWebPageValue(std::string_view typed) {
  if (typed.empty()) return Variant::Null();
  constexpr std::string_view kScheme = "http://";
  // A match proves at least seven characters, so the substr below cannot throw. The scheme typed
  // alone gives an empty string, not null.
  const size_t at = typed.find(kScheme);
  if (at == std::string_view::npos) return Variant(std::string(typed));
  // The stored text starts at the eighth character, whatever stands before
  // the scheme, and fits the 30-character field with room to spare.
  return Variant(std::string(typed.substr(kScheme.size(), 22)));
}

// Type 3, no currency and No give "(VendorTypeID = 3) AND (Suspended <> true)".
std::string VendorFilterText(int type_id, int currency_id, TSuspendedChoice suspended) {
  std::string text;
  auto add = [&text](const std::string& part) {
    if (!text.empty()) text += " AND ";
    text += part;
  };
  if (type_id != 0) add("(VendorTypeID = " + std::to_string(type_id) + ")");
  if (currency_id != 0) add("(CurrencyID = " + std::to_string(currency_id) + ")");
  if (suspended == TSuspendedChoice::Yes) add("(Suspended = true)");
  if (suspended == TSuspendedChoice::No) add("(Suspended <> true)");
  return text;
}

// The list filter is joined without brackets of its own. That keeps its meaning for the AND-only
// texts of VendorFilterText; a filter with a top-level OR would bind differently.
std::string VendorSearchFilter(const std::string& list_filter, int type_id) {
  if (type_id == 0) return list_filter;
  const std::string id = std::to_string(type_id);
  if (list_filter.empty()) return "VendorTypeID = " + id;
  return list_filter + " AND (VendorTypeID = " + id + ")";
}

// Closing first makes Open run the query again with the new parameter value. A null count is taken
// as no rows.
bool CountsAny(TMOVARIQuery& count, const std::string& param, const Variant& id) {
  count.Close();
  count.ParamByName(param)->SetValue(id);
  count.Open();
  const TField* first = count.Fields()[0];
  const bool any = !first->IsNull() && first->AsInteger() > 0;
  count.Close();
  return any;
}

// Refresh brings in rows that other workstations have written since the table was opened. On true
// the cursor stands on the matching row, which DeleteVendorDependants depends on.
bool TableNames(TMOVARITable& table, const char* field, const Variant& value) {
  if (!table.Active())
    table.Open();
  else if (!table.Database()->Session()->StrictChangeDetection())
    table.Refresh();
  return table.Locate(field, value, {});
}

std::string VendorDeleteRefusal(TMOVARITable& invoices, const Variant& vendor_id) {
  return TableNames(invoices, "VendorID", vendor_id) ? "Invoice(s) exist for this vendor"
                                                     : std::string();
}

std::string VendorTypeDeleteRefusal(TMOVARITable& vendors, const Variant& type_id) {
  return TableNames(vendors, "VendorTypeID", type_id) ? "Vendor(s) exist for this vendor type"
                                                      : std::string();
}

// Each Delete acts on the row TableNames has just located. The contacts loop searches again after
// every delete, so three contacts take four searches, the last one finding nothing.
void DeleteVendorDependants(TMOVARITable& balances, TMOVARITable& contacts,
                            const Variant& vendor_id) {
  if (TableNames(balances, "VendorID", vendor_id)) balances.Delete();
  while (TableNames(contacts, "VendorID", vendor_id)) contacts.Delete();
}

void RunVendorDelete(TMOVARIDatabase& database, const std::function<void()>& delete_row) {
  const std::vector<std::string> tables = {"Vendor", "VBalance", "VContact"};
  database.StartTransaction(&tables);
  try {
    delete_row();
  } catch (...) {
    // Also brings back dependants that the handlers deleted before the vendor row itself failed.
    database.Rollback();
    throw;
  }
  database.Commit();
}

}  // namespace kt7
