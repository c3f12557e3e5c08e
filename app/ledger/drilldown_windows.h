// The ledger's own openers in the drill-down registry (drilldown.h): the
// journal voucher editor for "GL" rows. Threads: the main thread only.
#pragma once

namespace kt7 {

void RegisterLedgerDrillDowns();

}  // namespace kt7
