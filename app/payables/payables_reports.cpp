// The payables set-up reports: queries and columns only.
#include "app/payables/payables_reports.h"

namespace kt7 {

// Defines each set-up report by a title, the lines of its query and its columns, given as heading,
// field name and width; the shared base does the rest.
TrptVendorTypes::TrptVendorTypes(TComponent* owner)
    : TrptSetupList(owner, "Vendor Types", {"SELECT * FROM VendType", "ORDER BY TypeName"},
                    {{"Name", "TypeName", 300}}) {}

TrptVendors::TrptVendors(TComponent* owner)
    : TrptSetupList(owner, "Vendors", {"SELECT * FROM Vendor", "ORDER BY VendorName"},
                    {{"Vendor no.", "VendorNo", 100},
                     {"Name", "VendorName", 250},
                     {"Phone", "Phone", 150},
                     {"Notes", "Notes", 250}}) {}

// The inner join supplies the currency name, so a bank whose CurrencyID matches no currency is
// left out.
TrptBanks::TrptBanks(TComponent* owner)
    : TrptSetupList(owner, "Banks",
                    {"SELECT B.*, C.CurrencyName FROM Bank B INNER JOIN Currency C ON B.CurrencyID "
                     "= C.CurrencyID",
                     "ORDER BY BankName"},
                    {{"Name", "BankName", 300}, {"Currency", "CurrencyName", 250}}) {}

}  // namespace kt7
