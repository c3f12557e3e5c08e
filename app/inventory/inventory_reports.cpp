// The item type and warehouse printouts: their queries and column.
#include "app/inventory/inventory_reports.h"

namespace kt7 {

TrptItemTypes::TrptItemTypes(TComponent* owner)
    : TrptSetupList(owner, "Item Types", {"SELECT * FROM ItemType", "ORDER BY TypeName"},
                    {{"Name", "TypeName", 300}}) {}

TrptWarehouses::TrptWarehouses(TComponent* owner)
    : TrptSetupList(owner, "Warehouses", {"SELECT * FROM Warehse", "ORDER BY WarehouseName"},
                    {{"Name", "WarehouseName", 300}}) {}

}  // namespace kt7
