// The voucher posting run (see jv_posting.h). Relies on the table
// components for record and table locks and on the database component's
// transaction for the all-or-nothing of each voucher.
#include "app/common/jv_posting.h"

#include <algorithm>

#include "app/common/company_tables.h"
#include "app/common/ledger_rows.h"
#include "engine/components/movari_database.h"
#include "engine/components/movari_table.h"
#include "platform/data/field.h"

namespace kt7 {
namespace {

// The tables PostVoucher names when it starts each voucher's transaction. JVDet is among them
// although the run only reads it.
const std::vector<std::string> kVoucherTables = {"JV.DAT", "JVDet.DAT", "GLHist.DAT",
                                                 "GLActual.DAT"};

}  // namespace

void LockTableWithRetry(TMOVARITable& table, const std::string& message,
                        const TLockRetryQuestion& retry) {
  // Leaves only through a granted lock or the rethrown engine error, so a caller that gets control
  // back holds the lock.
  for (;;) {
    try {
      table.LockTable();
      return;
    } catch (const EDatabaseError&) {
      // An empty callback counts as a refusal, so a run without a user fails at the first refused
      // lock instead of looping.
      if (!retry || !retry(message)) throw;
    }
  }
}

TJVPostingRun::TJVPostingRun(const std::string& session_name, const std::string& database_name)
    : session_name_(session_name),
      database_name_(database_name),
      owner_(std::make_unique<TComponent>()),
      jv_(NewCompanyTable(owner_.get(), "JV", session_name, database_name)),
      jvdet_(NewCompanyTable(owner_.get(), "JVDet", session_name, database_name)),
      hist_(NewCompanyTable(owner_.get(), "GLHist", session_name, database_name)),
      actual_(NewCompanyTable(owner_.get(), "GLActual", session_name, database_name)) {
  jv_->SetIndexName("Posted");
  jv_->Open();
  // Confines the scan to rows whose Posted is false, so vouchers already posted are not walked
  // through.
  jv_->SetRange({false}, {false});
  TField* id = jv_->FieldByName("JVID");
  for (jv_->First(); !jv_->Eof(); jv_->Next()) waiting_.push_back(id->AsInteger());
  jv_->CancelRange();
  jv_->Close();
  // The scan follows the Posted index, so the identifiers are sorted to make the run post in JVID
  // order.
  std::sort(waiting_.begin(), waiting_.end());
}

TJVPostingRun::~TJVPostingRun() {
  try {
    // Matters when LockTables succeeded but Post was never called. After Post it finds the flags
    // cleared and the tables closed.
    EndStep();
  } catch (...) {
    // the end step already ran in Post; here only an unused lock goes
  }
}

void TJVPostingRun::SetJVEditError(TDataSetErrorEvent handler) {
  jv_->OnEditError = std::move(handler);
}

void TJVPostingRun::LockTables(const TLockRetryQuestion& retry) {
  // Leaves the Posted index used for the scan, since PostVoucher finds vouchers by JVID.
  jv_->SetIndexName("");
  jv_->Open();
  LockTableWithRetry(*jv_, kJVLockRefused, retry);
  // Recorded apart from locked_, so that EndStep still releases JV if opening GLActual raises
  // before both locks are held.
  jv_locked_ = true;
  actual_->Open();
  try {
    LockTableWithRetry(*actual_, kGLActualLockRefused, retry);
  } catch (...) {
    jv_->UnlockTable();
    jv_locked_ = false;
    jv_->Close();
    actual_->Close();
    throw;
  }
  locked_ = true;
}

TJVPostResult TJVPostingRun::Post(const std::function<void(int done)>& progress) {
  TJVPostResult result;
  try {
    jvdet_->Open();
    hist_->Open();
    int done = 0;
    for (int32_t jvid : waiting_) {
      if (PostVoucher(jvid))
        ++result.Posted;
      else
        ++result.Skipped;
      // Skipped vouchers count too, so the last call reports WaitingCount(). An exception from the
      // callback stops the run, but the voucher just handled stays posted.
      if (progress) progress(++done);
    }
  } catch (...) {
    try {
      EndStep();
    } catch (...) {
      // the run's own error is the one to show
    }
    throw;
  }
  // Outside the try block, so a failing end step reaches the caller and is not run a second time
  // from the handler.
  EndStep();
  return result;
}

bool TJVPostingRun::PostVoucher(int32_t jvid) {
  TMOVARIDatabase* database = jv_->Database();
  database->StartTransaction(&kVoucherTables);
  try {
    // Locked and re-read: another user's run may have posted it (or the
    // voucher may be gone) since the waiting list was taken.
    if (!jv_->FindKey({jvid})) {
      database->Rollback();
      return false;
    }
    // Edit locks and re-reads the row, so the Posted test below sees its present state and nobody
    // can change it in between.
    jv_->Edit();
    TField* posted = jv_->FieldByName("Posted");
    if (!posted->IsNull() && posted->AsBoolean()) {
      jv_->Cancel();
      database->Rollback();
      return false;
    }
    posted->SetAsBoolean(true);
    // The cursor stays on this voucher; the period, type and history fields below are read from
    // it.
    jv_->Post();
    if (OnStep) OnStep(jvid, "posted");

    const int year = jv_->FieldByName("GLYear")->AsInteger();
    const int period = jv_->FieldByName("GLPeriod")->AsInteger();
    const TField* reverse = jv_->FieldByName("AutoReverse");
    const bool auto_reverse = !reverse->IsNull() && reverse->AsBoolean();
    // For a voucher in period 12 of 2024 the reversal falls in period 1 of 2025.
    const auto [next_year, next_period] = NextGLPeriod(year, period);
    const std::vector<TJVLine> lines = SeekJVLines(*jvdet_, jvid);

    const std::string trans_type = jv_->FieldByName("TransType")->AsString();
    for (const TJVLine& line : lines) {
      // A line of 250.00 on an auto-reverse voucher gives a row of 250.00 in its own period and a
      // "JVR" row of -250.00 in the next.
      AppendGLHist(*hist_, *jv_, line, year, period, trans_type, line.GLAmount, true);
      if (auto_reverse)
        AppendGLHist(*hist_, *jv_, line, next_year, next_period, "JVR", -line.GLAmount, true);
    }
    if (OnStep) OnStep(jvid, "history");

    for (const TJVLine& line : lines) {
      AddToGLActual(*actual_, line, year, period, line.GLAmount);
      if (auto_reverse) AddToGLActual(*actual_, line, next_year, next_period, -line.GLAmount);
    }
    if (OnStep) OnStep(jvid, "actual");
    database->Commit(true);
    return true;
  } catch (...) {
    // Half-finished edits and appends are dropped before the rollback, so no component is left
    // holding a pending row.
    for (TMOVARITable* t : {jv_, hist_, actual_})
      if (t->Active() && t->State() != dsBrowse) t->Cancel();
    // The error may come from a call that already ended the transaction, hence the test.
    if (database->InTransaction()) database->Rollback();
    // Rows the components still hold may be ones the rollback undid, so they are read again.
    for (TMOVARITable* t : {jv_, hist_, actual_})
      if (t->Active()) t->Refresh();
    throw;
  }
}

// Each step runs under its own guard, so one failure cannot keep the later tables locked or open;
// the first error is raised at the end.
void TJVPostingRun::EndStep() {
  std::exception_ptr first;
  auto guard = [&](auto&& step) {
    try {
      step();
    } catch (...) {
      if (!first) first = std::current_exception();
    }
  };
  // Flushing comes before the unlocking, so the next holder of the locks finds this run's rows
  // written.
  for (TMOVARITable* t : {hist_, actual_, jv_})
    guard([t] {
      if (t->Active()) t->FlushBuffers();
    });
  guard([this] {
    if (jv_locked_) jv_->UnlockTable();
    jv_locked_ = false;
  });
  guard([this] { jv_->Close(); });
  guard([this] {
    if (locked_) actual_->UnlockTable();
    locked_ = false;
  });
  guard([this] {
    actual_->Close();
    hist_->Close();
    jvdet_->Close();
  });
  if (first) std::rethrow_exception(first);
}

}  // namespace kt7
