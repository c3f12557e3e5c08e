/*
 * Turns the history rows of a ledger account into formatted register lines. One walk from the
 * first row adds each amount to a running balance and builds texts only for the rows that are
 * kept. Those texts depend on the row's source code, AP, AR or anything else. The vendor and
 * customer tables are opened when a name is first needed and are left open.
 */
#include "app/payables/bank_book.h"

#include "platform/core/format.h"
#include "platform/data/field.h"

namespace kt7 {

namespace {

// "Name (No)" of the party `id` in `table`; empty when it is not there.
std::string PartyText(TDataSet* table, const char* key, int32_t id, const char* name_field,
                      const char* no_field) {
  // A null id arrives here as 0 through IntOf(), so a row without a party gives an empty text and
  // does not open the table.
  if (table == nullptr || id == 0) return {};
  if (!table->Active()) table->Open();
  const Variant name = table->Lookup(key, id, name_field);
  if (name.IsNull()) return {};
  return name.AsString() + " (" + table->Lookup(key, id, no_field).AsString() + ")";
}

int32_t IntOf(TDataSet& row, const char* name) {
  TField* f = row.FieldByName(name);
  return f->IsNull() ? 0 : f->AsInteger();
}

}  // namespace

std::string ChequeDepositText(const std::string& source, const std::string& description) {
  // "AP Cheque 001234" gives "001234". The length test matters because substr() throws when the
  // start lies beyond the end of the text.
  if (source == "AP") return description.size() > 10 ? description.substr(10, 10) : std::string();
  if (source == "AR") return "Deposit";
  return {};
}

std::string BankHistoryDescription(TDataSet& row, TDataSet* vendors, TDataSet* customers) {
  const std::string source = row.FieldByName("Source")->AsString();
  if (source == "AP")
    return PartyText(vendors, "VendorID", IntOf(row, "VendorID"), "VendorName", "VendorNo");
  if (source == "AR")
    return PartyText(customers, "CustomerID", IntOf(row, "CustomerID"), "CustomerName",
                     "CustomerNo");
  return row.FieldByName("TransDescription")->AsString();
}

std::vector<TBankBookLine> BankBookLines(TDataSet& history, TDataSet* vendors, TDataSet* customers,
                                         int shown) {
  std::vector<TBankBookLine> lines;
  const int count = history.RecordCount();
  // With 450 rows and 300 shown this is 150, so rows 0 to 149 only feed the balance. With 100 rows
  // it is -200 and every row becomes a line.
  const int first_shown = count - shown;
  lines.reserve(static_cast<size_t>(std::min(count, shown)));
  TField* date = history.FieldByName("TransDate");
  TField* source = history.FieldByName("Source");
  TField* amount = history.FieldByName("Amount");
  TField* description = history.FieldByName("TransDescription");
  Currency balance;
  history.First();
  for (int i = 0; !history.Eof(); ++i, history.Next()) {
    const Currency a = amount->AsCurrency();
    balance += a;
    if (i < first_shown) continue;
    TBankBookLine line;
    line.Date = FormatDateTime("dd mmm yy", date->AsDateTime());
    line.ChequeDeposit = ChequeDepositText(source->AsString(), description->AsString());
    line.Description = BankHistoryDescription(history, vendors, customers);
    line.Amount = FormatFloat(kBankMoneyMask, a.ToDouble());
    line.Balance = FormatFloat(kBankMoneyMask, balance.ToDouble());
    lines.push_back(std::move(line));
  }
  return lines;
}

}  // namespace kt7
