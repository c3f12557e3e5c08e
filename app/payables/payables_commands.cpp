// The payables lists in the window registry.
#include "app/payables/payables_commands.h"

#include "app/payables/banks.h"
#include "app/payables/vendor_types.h"
#include "app/payables/vendors.h"
#include "app/shell/window_registry.h"

namespace kt7 {

// Enters each payables list in the window registry as a function that builds it for a given owner;
// no window is created here, only when the registry calls that function.
void RegisterPayablesWindows() {
  RegisterWindowClass(kVendorTypesWindow, [](TComponent* owner) -> TForm* {
    return CreateForm<TfrmVendorTypes>(owner);
  });
  RegisterWindowClass(kVendorsWindow,
                      [](TComponent* owner) -> TForm* { return CreateForm<TfrmVendors>(owner); });
  RegisterWindowClass(kBanksWindow,
                      [](TComponent* owner) -> TForm* { return CreateForm<TfrmBanks>(owner); });
}

}  // namespace kt7
