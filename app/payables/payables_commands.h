// Registration of the payables lists by component name, so that the main
// window enables and opens its "Vendors", "Vendor Types" and "Banks" commands and other
// windows find or make the lists.
//
// Threads: the main thread only.
#pragma once

namespace kt7 {

// Registers "frmVendors", "frmVendorTypes" and "frmBanks".
void RegisterPayablesWindows();

}  // namespace kt7
