// Registration of the inventory set-up lists by component name, so that the
// main window enables and opens its "Item Types" and "Warehouses" commands
// and other windows find or make the lists.
//
// Threads: the main thread only.
#pragma once

namespace kt7 {

// Registers "frmItemTypes" and "frmWarehouses".
void RegisterInventoryWindows();

}  // namespace kt7
