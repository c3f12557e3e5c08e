// What the main window's commands need of the module windows they open:
// one interface per kind of window, holding only the members a command
// touches. A module's window class implements its kind and registers itself
// by component name (window_registry.h); the commands reach it through
// dynamic_cast, so a window that does not implement its kind is only shown.
//
// The chart of accounts (TGLAccountsBrowseWindow) and the filter windows'
// reset (TFilterWindow) are in window_registry.h. Every window's FormShow is
// its OnShow handler.
//
// Threads: the main thread only.
#pragma once

#include <string>

#include "platform/core/string_list.h"
#include "platform/data/dataset.h"
#include "platform/ui/menus.h"

namespace kt7 {

// A list over one table with a "&Filter..." item: vendors, customers, JVs,
// items, receipts, adjustments, stock history.
class TTableListWindow {
 public:
  virtual ~TTableListWindow() = default;
  virtual TDataSet* ListTable() = 0;    // tblVendor, tblCustomer, ...
  virtual TMenuItem* FilterItem() = 0;  // mnuFilter
};

// A list that also has an outstanding view: invoices, payments, cheques,
// jobs, time sheets.
class TOutstandingListWindow : public TTableListWindow {
 public:
  virtual TMenuItem* OutstandingItem() = 0;  // mnuOutstanding
};

// The ledger budget and totals windows over the query qryGLAccnt, whose
// eleventh SQL line is the WHERE clause that the filter window writes.
class TLedgerQueryWindow {
 public:
  virtual ~TLedgerQueryWindow() = default;
  virtual TDataSet* ListQuery() = 0;  // qryGLAccnt
  virtual TStrings& QuerySQL() = 0;   // its SQL text
  virtual TMenuItem* FilterItem() = 0;
};

// The ledger history window: its table tblGLHist with a range and an index.
class TLedgerHistoryWindow : public TTableListWindow {
 public:
  virtual void CancelRange() = 0;
  virtual std::string IndexName() = 0;
  virtual void SetIndexName(const std::string& name) = 0;
};

// The bank book and bank reconciliation windows.
class TBankWindow {
 public:
  virtual ~TBankWindow() = default;
  // Chooses the bank the window shows by default; run before every show.
  virtual void SetDefaultBankID() = 0;
};

}  // namespace kt7
