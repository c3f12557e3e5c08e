// Receivable invoice numbering. Every writer of invoices takes ARInvoiceID
// and InvoiceNo from the one ARInvCtl row while it holds ARInvCtl open
// exclusively, so at most one writer numbers invoices at a time.
//
// TARInvCounter holds that exclusive open for its lifetime: the editor
// makes one per new invoice, the billing run one per run. The counter row
// is posted at each take (inside the caller's transaction, when one runs)
// and flushed when the counter closes, whatever happens. An empty control
// table gets its row on first use, both counters starting from 0, so the
// first invoice is identifier 0, number "10001". Used by the thread that
// made it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "app/shell/company_create.h"
#include "platform/core/component.h"

namespace kt7 {

class TMOVARITable;

// Invoice display numbers of at most 1000 or above 10,000,000 restart at
// 10001.
constexpr int32_t RestartInvoiceNumber(int32_t next) {
  return next <= 1000 || next > 10000000 ? 10001 : next;
}

inline constexpr char kARInvCtlOpenRefused[] =
    "Unable to open AR Invoice Control table exclusively.";

struct TARInvoiceNumbers {
  int32_t ARInvoiceID = 0;
  std::string InvoiceNo;
};

class TARInvCounter {
 public:
  // Opens ARInvCtl exclusively. A refusal asks `retry` (true tries again)
  // when given; the error that ends the asking passes on.
  explicit TARInvCounter(const std::function<bool(const std::string&)>& retry = {},
                         const std::string& session_name = kCompanySessionName,
                         const std::string& database_name = kCompanyDatabaseName);
  ~TARInvCounter();
  TARInvCounter(const TARInvCounter&) = delete;
  TARInvCounter& operator=(const TARInvCounter&) = delete;

  // The editor's form: the next identifier and number as they stand after
  // the restart rule; a number already in use is not skipped (the unique
  // index refuses it when the invoice is saved).
  TARInvoiceNumbers Take();
  // The billing run's form: numbers some invoice already carries are
  // skipped.
  TARInvoiceNumbers TakeUnused();

  TMOVARITable* Table() const { return ctl_; }

 private:
  TARInvoiceNumbers TakeNumbers(bool skip_used);

  std::unique_ptr<TComponent> owner_;
  TMOVARITable* ctl_;  // ARInvCtl, exclusive
  TMOVARITable* inv_;  // ARInv on "InvoiceNo", opened on the first skipping take
};

}  // namespace kt7
