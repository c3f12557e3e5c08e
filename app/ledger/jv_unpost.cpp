// Unposting a voucher (see jv_unpost.h).
#include "app/ledger/jv_unpost.h"

#include "app/common/company_tables.h"
#include "app/common/ledger_rows.h"
#include "engine/components/movari_database.h"
#include "engine/components/movari_table.h"
#include "platform/core/exceptions.h"
#include "platform/data/field.h"

namespace kt7 {

// Decides whether a voucher may be unposted, and reverses its posting in the ledger. The work runs
// under a lock on the whole GLActual table, with one transaction inside it for the flag, the
// history and the amounts. Whatever the outcome, the tables are then flushed and the lock
// released, and the first error met is raised at the end. The voucher's own lines supply the
// amounts, applied with the sign turned.
bool CanUnpostJV(bool posted, const std::string& source, int gl_year, int fiscal_year) {
  return posted && source == "GL" && gl_year >= fiscal_year;
}

void UnpostJV(int32_t jvid, const TLockRetryQuestion& retry,
              const std::function<void(const char*)>& on_step, const std::string& session_name,
              const std::string& database_name) {
  TComponent owner;
  TMOVARITable* actual = NewCompanyTable(&owner, "GLActual", session_name, database_name);
  TMOVARITable* jv = NewCompanyTable(&owner, "JV", session_name, database_name);
  TMOVARITable* jvdet = NewCompanyTable(&owner, "JVDet", session_name, database_name);
  TMOVARITable* hist = NewCompanyTable(&owner, "GLHist", session_name, database_name);
  actual->Open();
  // Taken before the try block: a refused lock leaves by exception here, so the unlock at the end
  // runs only for a lock that was obtained.
  LockTableWithRetry(*actual, kGLActualLockRefused, retry);

  std::exception_ptr failure;
  TMOVARIDatabase* database = actual->Database();
  try {
    jv->Open();
    jvdet->Open();
    hist->SetIndexName("JVID");
    hist->Open();
    // JVDet is only read, so it is not in the list.
    const std::vector<std::string> tables = {"JV.DAT", "GLHist.DAT", "GLActual.DAT"};
    database->StartTransaction(&tables);
    try {
      if (!jv->FindKey({jvid})) throw Exception(kJVAlreadyUnposted);
      jv->Edit();
      TField* posted = jv->FieldByName("Posted");
      // An empty flag counts as not posted. The edit above holds the row, so the flag tested is
      // the one then changed.
      if (posted->IsNull() || !posted->AsBoolean()) {
        jv->Cancel();
        throw Exception(kJVAlreadyUnposted);
      }
      posted->SetAsBoolean(false);
      jv->Post();
      if (on_step) on_step("unposted");

      const int year = jv->FieldByName("GLYear")->AsInteger();
      const int period = jv->FieldByName("GLPeriod")->AsInteger();
      const TField* reverse = jv->FieldByName("AutoReverse");
      const bool auto_reverse = !reverse->IsNull() && reverse->AsBoolean();
      const auto [next_year, next_period] = NextGLPeriod(year, period);
      const std::vector<TJVLine> lines = ReadJVLines(*jvdet, jvid);

      // The range goes by voucher and not by period, so rows the voucher left in the following
      // period are included.
      hist->SetRange({jvid}, {jvid});
      hist->First();
      if (!hist->Eof()) {
        // Reconciled rows go too: the voucher leaves the ledger whole.
        while (!hist->Eof()) hist->Delete();
      } else {
        // The history was purged: cancel it out with rows of the opposite sign.
        const std::string trans_type = jv->FieldByName("TransType")->AsString();
        // For a line of 100.00 this appends -100.00 in the voucher's period and, with
        // auto-reverse, 100.00 in the next one, offsetting the reversal.
        for (const TJVLine& line : lines) {
          AppendGLHist(*hist, *jv, line, year, period, trans_type, -line.GLAmount, false);
          if (auto_reverse)
            AppendGLHist(*hist, *jv, line, next_year, next_period, "JVR", line.GLAmount, false);
        }
      }
      hist->CancelRange();
      if (on_step) on_step("history");

      // Runs in both cases, whether the history was deleted or offset, with the same signs as the
      // offsetting rows.
      for (const TJVLine& line : lines) {
        AddToGLActual(*actual, line, year, period, -line.GLAmount);
        if (auto_reverse) AddToGLActual(*actual, line, next_year, next_period, line.GLAmount);
      }
      database->Commit(true);
    } catch (...) {
      // Open edits are dropped before the rollback.
      for (TMOVARITable* t : {jv, hist, actual})
        if (t->State() != dsBrowse && t->Active()) t->Cancel();
      if (database->InTransaction()) database->Rollback();
      throw;
    }
  } catch (...) {
    failure = std::current_exception();
  }
  // End step, whatever happened.
  for (TMOVARITable* t : {hist, actual, jv}) {
    try {
      if (t->Active()) t->FlushBuffers();
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
  }
  try {
    actual->UnlockTable();
  } catch (...) {
    if (!failure) failure = std::current_exception();
  }
  if (failure) std::rethrow_exception(failure);
}

}  // namespace kt7
