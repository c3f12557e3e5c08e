// Voucher numbering. Every writer of vouchers takes JVID and JVNumber from
// the one JVCtl row while it holds JVCtl open exclusively, so at most one
// writer numbers vouchers at a time in the whole company.
//
// TJVCounter holds that exclusive open for its lifetime: the editor makes
// one per new voucher, a posting run one per run. The counter row is posted
// after each take and flushed when the counter closes, whatever happens.
// Used by the thread that made it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "app/common/company_names.h"
#include "platform/core/component.h"

namespace kt7 {

class TMOVARITable;

// Display numbers below 1001 or above 10,000,000 restart at 1001.
constexpr int32_t RestartJVNumber(int32_t next) {
  return next < 1001 || next > 10000000 ? 1001 : next;
}

struct TJVNumbers {
  int32_t JVID = 0;
  int32_t JVNumber = 0;
};

class TJVCounter {
 public:
  // Opens JVCtl exclusively; another holder makes this raise the engine's
  // error (no retry).
  explicit TJVCounter(const std::string& session_name = kCompanySessionName,
                      const std::string& database_name = kCompanyDatabaseName);
  ~TJVCounter();
  TJVCounter(const TJVCounter&) = delete;
  TJVCounter& operator=(const TJVCounter&) = delete;

  // The editor's form: the next identifier and the next display number,
  // as they stand after the restart rule.
  TJVNumbers Take();
  // The run form: as Take, but display numbers already used by a voucher
  // of (year, period) are skipped.
  TJVNumbers TakeForPeriod(int year, int period);

 private:
  TJVNumbers TakeNumbers(int year, int period, bool skip_used);
  // `number`, or the first after it that no voucher of (year, period) uses.
  int32_t FreeNumber(int year, int period, int32_t number);

  std::unique_ptr<TComponent> owner_;
  TMOVARITable* ctl_;    // JVCtl, exclusive
  TMOVARITable* jv_;     // JV on "PeriodJVNumber", opened on the first run-form take
  bool on_row_ = false;  // the cursor stands on the counter row this counter posted
};

}  // namespace kt7
