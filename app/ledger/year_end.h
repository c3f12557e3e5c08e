// The year-end close: checks that the fiscal year has nothing left unposted
// and exactly one retained-earnings account, then writes the next year's
// opening balances into GLActual, gathering revenue, expense and retained
// earnings balances into the retained-earnings account.
//
// The run holds GLActual locked whole and writes every opening balance in one
// engine transaction: an error leaves the next year as it was, so running it
// again recomputes everything. A row whose account has left the chart is
// carried as an ordinary balance (its amount must not vanish from the books).
// The company row is not changed here. Plain C++; the thread that made it.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "app/common/company_names.h"
#include "app/common/jv_posting.h"
#include "platform/core/component.h"
#include "platform/data/dataset.h"

namespace kt7 {

class TMOVARITable;

inline constexpr char kYearEndRefused[] = "Unable to run year-end...";

struct TYearEndResult {
  bool Ok = false;      // carried (or nothing to carry)
  std::string Refusal;  // the message when the checks refused; Ok is false
  int Rows = 0;         // balance rows of the year read
};

class TYearEndRun {
 public:
  TYearEndRun(int fiscal_year, const std::string& session_name = kCompanySessionName,
              const std::string& database_name = kCompanyDatabaseName);
  ~TYearEndRun();
  TYearEndRun(const TYearEndRun&) = delete;
  TYearEndRun& operator=(const TYearEndRun&) = delete;

  // Locks GLActual, asking `retry` on each refusal; the error that ends the
  // asking passes on with nothing changed.
  void Lock(const TLockRetryQuestion& retry);

  // Checks, then carries forward. `status` gets the label texts,
  // `progress(done, total)` is called after each row. Requires: Lock
  // succeeded. GLActual is flushed, unlocked and closed on every path.
  TYearEndResult Run(const std::function<void(const std::string&)>& status = {},
                     const std::function<void(int done, int total)>& progress = {});

  // Handles a locked or changed row when it goes into edit (the program's
  // edit-error handler, which asks to try again).
  void SetEditError(TDataSetErrorEvent handler);

  // Test seam: called after each row written inside the transaction.
  std::function<void(int done)> OnRow;

 private:
  std::string Check();
  int CarryForward(const std::function<void(int, int)>& progress);
  void EndStep();

  int year_;
  std::string session_name_, database_name_;
  std::unique_ptr<TComponent> owner_;
  TMOVARITable* actual_;
  bool locked_ = false;
};

}  // namespace kt7
