// Bank delete checks and the default bank. Relies on the table components.
#include "app/payables/bank_rules.h"

#include "app/common/vendor_rules.h"
#include "engine/components/movari_database.h"
#include "engine/components/movari_session.h"
#include "engine/components/movari_table.h"
#include "platform/data/field.h"

namespace kt7 {

std::string BankDeleteRefusal(TMOVARITable& cheques, TMOVARITable& payments,
                              const Variant& bank_id) {
  if (TableNames(cheques, "BankID", bank_id)) return "AP cheque(s) exist for this bank";
  if (TableNames(payments, "BankID", bank_id)) return "AR payment(s) exist for this bank";
  return {};
}

int DefaultBankID(TMOVARITable& banks, int default_currency_id) {
  if (default_currency_id == 0) return 0;
  if (banks.IndexName() != "BankName1") banks.SetIndexName("BankName1");
  if (!banks.Active())
    banks.Open();
  else if (!banks.Database()->Session()->StrictChangeDetection())
    banks.Refresh();
  // A locate may search through the currency index, whose ties are not in
  // name order; a company has few banks, so they are walked by name.
  TField* currency = banks.FieldByName("CurrencyID");
  for (banks.First(); !banks.Eof(); banks.Next()) {
    if (!currency->IsNull() && currency->AsInteger() == default_currency_id)
      return banks.FieldByName("BankID")->AsInteger();
  }
  return 0;
}

}  // namespace kt7
