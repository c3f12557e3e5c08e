// The payables set-up reports: queries and columns only.
#include "app/payables/payables_reports.h"

namespace kt7 {

TrptVendorTypes::TrptVendorTypes(TComponent* owner)
    : TrptSetupList(owner, "Vendor Types", {"SELECT * FROM VendType", "ORDER BY TypeName"},
                    {{"Name", "TypeName", 300}}) {}

TrptBanks::TrptBanks(TComponent* owner)
    : TrptSetupList(owner, "Banks",
                    {"SELECT B.*, C.CurrencyName FROM Bank B INNER JOIN Currency C ON B.CurrencyID "
                     "= C.CurrencyID",
                     "ORDER BY BankName"},
                    {{"Name", "BankName", 300}, {"Currency", "CurrencyName", 250}}) {}

}  // namespace kt7
