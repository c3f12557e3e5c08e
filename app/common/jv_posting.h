// The voucher posting run: carries every waiting (unposted) voucher into
// GLHist (one row per line, plus a "JVR" reversal row per line for an
// auto-reverse voucher) and into the period amounts of GLActual.
//
// The waiting vouchers are taken when the run is made; the run then locks
// JV and GLActual whole (in that order), and posts each voucher in one
// engine transaction: marking it posted, its history rows and its amounts
// land together or not at all. A voucher found already posted once its row
// is locked and re-read (another user's run got there first) is skipped, so
// no voucher is ever posted twice. An error stops the run at that voucher
// (rolled back, still waiting); the vouchers before it stay posted. The run
// checks nothing else: not the balance, the period or the accounts.
//
// No window here: the dialog TfrmJVsPost asks the questions through the
// callbacks. Used by the thread that made it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/common/company_names.h"
#include "platform/core/component.h"
#include "platform/data/dataset.h"

namespace kt7 {

class TMOVARITable;

inline constexpr char kJVLockRefused[] =
    "Unable to lock JVs table... this table is being updated by another job.";
inline constexpr char kGLActualLockRefused[] =
    "Unable to lock GL Actual table... this table is being updated by another job.";

// Asked when a table lock is refused, with the message to show: true tries
// again, false lets the engine's lock error pass on.
using TLockRetryQuestion = std::function<bool(const std::string& message)>;

// Takes a whole-table lock on the open `table`, asking `retry` on each
// refusal. The error that ends the asking passes on.
void LockTableWithRetry(TMOVARITable& table, const std::string& message,
                        const TLockRetryQuestion& retry);

struct TJVPostResult {
  int Posted = 0;   // vouchers posted by this run
  int Skipped = 0;  // found posted (or gone) once locked
};

class TJVPostingRun {
 public:
  // Reads the waiting vouchers now (Posted = false); nothing is locked.
  explicit TJVPostingRun(const std::string& session_name = kCompanySessionName,
                         const std::string& database_name = kCompanyDatabaseName);
  ~TJVPostingRun();
  TJVPostingRun(const TJVPostingRun&) = delete;
  TJVPostingRun& operator=(const TJVPostingRun&) = delete;

  int WaitingCount() const { return static_cast<int>(waiting_.size()); }

  // Locks JV, then GLActual. A refused GLActual lock releases JV before the
  // error passes on. True once both locks are held.
  void LockTables(const TLockRetryQuestion& retry);
  bool Locked() const { return locked_; }

  // Posts the waiting vouchers. `progress` is called after each voucher
  // with the count done. Requires: LockTables succeeded. Whatever happens
  // the tables are flushed, unlocked and closed before this returns or
  // raises; the first error passes on after that.
  TJVPostResult Post(const std::function<void(int done)>& progress = {});

  // Handles a locked or changed voucher row when it goes into edit (the
  // program's edit-error handler, which asks to try again).
  void SetJVEditError(TDataSetErrorEvent handler);

  // Test seam: called inside each voucher's transaction after each of its
  // steps ("posted", "history", "actual"); a throw injects a failure there.
  std::function<void(int32_t jvid, const char* step)> OnStep;

 private:
  bool PostVoucher(int32_t jvid);
  void EndStep();

  std::string session_name_, database_name_;
  std::vector<int32_t> waiting_;  // JVIDs, in JVID order
  std::unique_ptr<TComponent> owner_;
  TMOVARITable* jv_;
  TMOVARITable* jvdet_;
  TMOVARITable* hist_;
  TMOVARITable* actual_;
  bool locked_ = false;
  bool jv_locked_ = false;
};

}  // namespace kt7
