// The commands that open the set-up lists, and their registration by
// component name so that other windows (the company settings' currency
// button, the customer window) find or make them without their classes.
//
// Threads: the main thread only.
#pragma once

namespace kt7 {

// Registers "frmSalesmen", "frmCusTypes", "frmTaxes" and "frmCurrencies".
void RegisterSetupWindows();

// Each asks its right ("Salesmen"; "CustomerTypes" titled "Customer Types";
// "Taxes"; "Currencies"), then finds or makes the list and shows it.
void ShowSalesmen();
void ShowCustomerTypes();
void ShowTaxes();
void ShowCurrencies();

}  // namespace kt7
