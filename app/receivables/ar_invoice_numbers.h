// Receivable invoice numbering. Every writer of invoices takes ARInvoiceID
// and InvoiceNo from the one ARInvCtl row while it holds ARInvCtl open
// exclusively, so at most one writer numbers invoices at a time.
//
// The editor holds that exclusive open only while it takes one invoice's
// numbers (TakeInvoiceNumbers); the billing run holds it for the whole run
// and takes its numbers through a TARInvCounter. The counter row is posted
// at each take (inside the caller's transaction, when one runs). An empty control
// table gets its row on first use, both counters starting from 0, so the
// first invoice is identifier 0, number "10001". Used by the thread that
// made it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "app/common/company_names.h"
#include "platform/core/component.h"

namespace kt7 {

class TMOVARITable;

// Invoice display numbers of at most 1000 or above 10,000,000 restart at
// 10001.
constexpr int32_t RestartInvoiceNumber(int32_t next) {
  return next <= 1000 || next > 10000000 ? 10001 : next;
}

struct TARInvoiceNumbers {
  int32_t ARInvoiceID = 0;
  std::string InvoiceNo;
};

class TARInvCounter {
 public:
  // Numbers from `ctl`, ARInvCtl opened exclusively by the caller (the
  // billing run, through the batch posting pattern), which keeps it open
  // while the counter lives.
  explicit TARInvCounter(TMOVARITable& ctl);
  TARInvCounter(const TARInvCounter&) = delete;
  TARInvCounter& operator=(const TARInvCounter&) = delete;

  // The editor's form: the next identifier and number as they stand after
  // the restart rule; a number already in use is not skipped (the unique
  // index refuses it when the invoice is saved).
  TARInvoiceNumbers Take();
  // The billing run's form: numbers some invoice already carries are
  // skipped.
  TARInvoiceNumbers TakeUnused();

 private:
  TARInvoiceNumbers TakeNumbers(bool skip_used);

  std::unique_ptr<TComponent> owner_;
  TMOVARITable& ctl_;
  TMOVARITable* inv_;  // ARInv on "InvoiceNo", opened on the first skipping take
};

// The editor's take of one new invoice's numbers: opens ARInvCtl
// exclusively (another holder makes this raise the engine's error), takes
// the numbers, flushes and closes it again whatever happens.
TARInvoiceNumbers TakeInvoiceNumbers(const std::string& session_name = kCompanySessionName,
                                     const std::string& database_name = kCompanyDatabaseName);

}  // namespace kt7
