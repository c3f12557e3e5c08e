// The set-up list commands over the window registry.
#include "app/shell/setup_commands.h"

#include "app/shell/currencies.h"
#include "app/shell/customer_types.h"
#include "app/shell/salesmen.h"
#include "app/shell/taxes.h"
#include "app/shell/window_registry.h"

namespace kt7 {
namespace {

// Ties component names to window classes by two routes: registration lets a list be made from its
// name, and each Show command asks FindOrCreateForm for the same name. Both pass a Factory
// function, which makes the window for the owner it is given, so registering creates no window.
// The names must agree between the two routes.
template <class T>
TWindowFactory Factory() {
  return [](TComponent* owner) -> TForm* { return CreateForm<T>(owner); };
}

}  // namespace

void RegisterSetupWindows() {
  RegisterWindowClass("frmSalesmen", Factory<TfrmSalesmen>());
  RegisterWindowClass("frmCusTypes", Factory<TfrmCusTypes>());
  RegisterWindowClass("frmTaxes", Factory<TfrmTaxes>());
  RegisterWindowClass("frmCurrencies", Factory<TfrmCurrencies>());
}

void ShowSalesmen() {
  FindOrCreateForm("frmSalesmen", "Salesmen", {}, Factory<TfrmSalesmen>());
}

void ShowCustomerTypes() {
  FindOrCreateForm("frmCusTypes", "CustomerTypes", "Customer Types", Factory<TfrmCusTypes>());
}

void ShowTaxes() {
  FindOrCreateForm("frmTaxes", "Taxes", {}, Factory<TfrmTaxes>());
}

void ShowCurrencies() {
  FindOrCreateForm("frmCurrencies", "Currencies", {}, Factory<TfrmCurrencies>());
}

}  // namespace kt7
