// The inventory lists in the window registry.
#include "app/inventory/inventory_commands.h"

#include "app/common_ui/item_search.h"
#include "app/inventory/item_types.h"
#include "app/inventory/warehouses.h"
#include "app/shell/window_registry.h"

namespace kt7 {

// Gives the window registry a factory for the item types, warehouses and item search windows; each
// form is created only when its factory is called, with the owner passed in then.
void RegisterInventoryWindows() {
  RegisterWindowClass(kItemTypesWindow,
                      [](TComponent* owner) -> TForm* { return CreateForm<TfrmItemTypes>(owner); });
  RegisterWindowClass(kWarehousesWindow, [](TComponent* owner) -> TForm* {
    return CreateForm<TfrmWarehouses>(owner);
  });
  RegisterWindowClass(kItemSearchWindow, [](TComponent* owner) -> TForm* {
    return CreateForm<TfrmItemSearch>(owner);
  });
}

}  // namespace kt7
