// The year-end close (see year_end.h). Relies on the table component's
// whole-table lock and the database component's transaction; counts
// unposted documents through the query component.
#include "app/ledger/year_end.h"

#include <vector>

#include "app/common/company_tables.h"
#include "engine/components/movari_database.h"
#include "engine/components/movari_query.h"
#include "engine/components/movari_table.h"
#include "platform/data/field.h"

namespace kt7 {
namespace {

// Carries the closing balances of one fiscal year into the opening balances of the next, all
// inside GLActual. Lock opens and locks the table and must succeed before Run. Run then calls
// Check, which only reads and returns a refusal text or nothing, CarryForward, which gathers the
// year in memory and writes it in one transaction, and EndStep, which lets go of the table on
// success, refusal and error alike. These steps share the one table component actual_, so its
// cursor and edit state pass from one to the next.
const std::vector<std::string> kYearEndTables = {"GLActual.DAT"};

struct TUnpostedCheck {
  const char* table;
  const char* reason;
};
// Checked from top to bottom; the first table with an unposted document of the year ends the
// check, so a refusal names one kind of document even when several are waiting.
constexpr TUnpostedCheck kUnpostedChecks[] = {
    {"JV", "Unposted JVs exist for year to be closed"},
    {"APInv", "Unposted AP invoices exist for year to be closed"},
    {"APCheq", "Unposted AP cheques exist for year to be closed"},
    {"ARInv", "Unposted AR invoices exist for year to be closed"},
    {"ARPmt", "Unposted AR payments exist for year to be closed"},
};

// One balance of the year, read before anything is written.
struct TBalance {
  Variant Key[4];  // GLAccountID, SubAccount1ID..3ID; Null when empty
  std::string ActualBudget;
  // Opening balance plus the twelve period amounts, nulls counting as zero: an opening of 100 with
  // amounts 20 and -5 and the rest null closes at 115.
  Currency Closing;
  int AccountType = 0;  // 0: the account has left the chart
  bool RetainedEarnings = false;
};

// Same order as TBalance::Key, which is filled and written back by index, and as the leading
// values of the key that write_opening looks up.
constexpr const char* kKeyFields[] = {"GLAccountID", "SubAccount1ID", "SubAccount2ID",
                                      "SubAccount3ID"};

bool FlagOf(TField* f) {
  return !f->IsNull() && f->AsBoolean();
}

}  // namespace

TYearEndRun::TYearEndRun(int fiscal_year, const std::string& session_name,
                         const std::string& database_name)
    : year_(fiscal_year),
      session_name_(session_name),
      database_name_(database_name),
      owner_(std::make_unique<TComponent>()),
      actual_(NewCompanyTable(owner_.get(), "GLActual", session_name, database_name)) {}

// Matters for a run that was locked but dropped before Run, which would otherwise keep GLActual.
// Errors stop here because a destructor must not throw.
TYearEndRun::~TYearEndRun() {
  try {
    EndStep();
  } catch (...) {
    // Run already ended the tables; here only an unused lock goes
  }
}

void TYearEndRun::SetEditError(TDataSetErrorEvent handler) {
  actual_->OnEditError = std::move(handler);
}

void TYearEndRun::Lock(const TLockRetryQuestion& retry) {
  actual_->Open();
  try {
    LockTableWithRetry(*actual_, kGLActualLockRefused, retry);
  } catch (...) {
    // A refused lock leaves the table closed and locked_ false, so EndStep has nothing to unlock
    // and Lock may be called again.
    actual_->Close();
    throw;
  }
  locked_ = true;
}

TYearEndResult TYearEndRun::Run(const std::function<void(const std::string&)>& status,
                                const std::function<void(int, int)>& progress) {
  TYearEndResult result;
  try {
    if (status) status("Checking data...");
    result.Refusal = Check();
    if (result.Refusal.empty()) {
      if (status) status("GL: Carry forward balances, etc.");
      result.Rows = CarryForward(progress);
      result.Ok = true;
    }
  } catch (...) {
    // EndStep may throw as well; the inner try keeps that second error from replacing the one
    // rethrown below.
    try {
      EndStep();
    } catch (...) {
      // the run's own error is the one to show
    }
    throw;
  }
  // Outside the try, so a failing flush, unlock or close reaches the caller even though the
  // carried balances are already committed.
  EndStep();
  return result;
}

// Returns an empty string when the close may go on, otherwise the full message to show. One query
// component serves the checks in turn, closed before its text is changed.
std::string TYearEndRun::Check() {
  TComponent owner;
  auto* query = new TMOVARIQuery(&owner);
  query->SetSessionName(session_name_);
  query->SetDatabaseName(database_name_);
  for (const TUnpostedCheck& check : kUnpostedChecks) {
    query->Close();
    // The table name is joined into the text because a parameter can stand only for a value; the
    // year does go in as a parameter.
    query->SQL().SetText(std::string("SELECT COUNT(*) FROM ") + check.table +
                         "\nWHERE (Posted = false) and (GLYear=:GLYear)\n");
    query->ParamByName("GLYear")->SetAsInteger(year_);
    query->Open();
    const int count = query->Fields().Fields(0)->AsInteger();
    if (count > 0) return std::string(kYearEndRefused) + "\r" + check.reason;
  }
  query->Close();
  query->SQL().SetText(
      "SELECT GLAccountID FROM GLAccnt\n"
      "WHERE (AccountType = 5) AND (RetainedEarnings = True)\n");
  query->Open();
  int found = 0;
  for (query->First(); !query->Eof(); query->Next()) ++found;
  query->Close();
  if (found == 0)
    return std::string(kYearEndRefused) +
           "\rNo retained earnings account found.\r\rPlease set up a GL Account of type "
           "\"Equity\" with \"Retained Earnings\" selected";
  if (found > 1)
    return std::string(kYearEndRefused) +
           "\rMultiple retained earnings accounts found.\r\rThere must be only one GL Account "
           "of type \"Equity\" with \"Retained Earnings\" selected";
  return {};
}

// Works in two passes: read every balance of the year into memory, then write. The return value is
// the number of balances read, not of rows written.
int TYearEndRun::CarryForward(const std::function<void(int, int)>& progress) {
  // The chart, by identifier: type and retained-earnings mark.
  TComponent owner;
  TMOVARITable* accounts = NewCompanyTable(&owner, "GLAccnt", session_name_, database_name_);
  accounts->Open();

  // The list is complete before the first write because writing looks up and appends rows through
  // the same cursor that this scan moves.
  std::vector<TBalance> balances;
  TField* year_field = actual_->FieldByName("GLYear");
  TField* opening = actual_->FieldByName("OpeningBal");
  TField* amounts[12];
  for (int p = 0; p < 12; ++p) amounts[p] = actual_->FieldByName("Amount" + std::to_string(p + 1));
  for (actual_->First(); !actual_->Eof(); actual_->Next()) {
    if (year_field->AsInteger() != year_) continue;
    TBalance b;
    for (int k = 0; k < 4; ++k) b.Key[k] = actual_->FieldByName(kKeyFields[k])->Value();
    b.ActualBudget = actual_->FieldByName("ActualBudget")->AsString();
    if (!opening->IsNull()) b.Closing = opening->AsCurrency();
    for (TField* f : amounts)
      if (!f->IsNull()) b.Closing += f->AsCurrency();
    // A balance whose account is no longer in the chart is neither carried
    // nor gathered: the close works over the chart's accounts only.
    if (b.Key[0].IsNull() || !accounts->FindKey({b.Key[0]})) continue;
    b.AccountType = accounts->FieldByName("AccountType")->AsInteger();
    b.RetainedEarnings = FlagOf(accounts->FieldByName("RetainedEarnings"));
    balances.push_back(std::move(b));
  }
  // Nothing to carry: no transaction is started, and Run still reports Ok, with 0 rows.
  if (balances.empty()) return 0;

  // Check found exactly one.
  Variant re_account;
  for (accounts->First(); !accounts->Eof(); accounts->Next())
    if (accounts->FieldByName("AccountType")->AsInteger() == 5 &&
        FlagOf(accounts->FieldByName("RetainedEarnings"))) {
      re_account = accounts->FieldByName("GLAccountID")->Value();
      break;
    }
  accounts->Close();

  const int next_year = year_ + 1;
  // Overwrites the opening balance of next year's row when there is one, even with zero, so a
  // repeated close replaces earlier figures instead of adding to them. Without such a row it
  // appends one, but leaves out a zero unless insert_zero asks for it.
  auto write_opening = [&](const Variant(&key)[4], const std::string& actual_budget,
                           Currency carried, bool insert_zero) {
    if (actual_->FindKey({key[0], key[1], key[2], key[3], Variant(next_year)})) {
      actual_->Edit();
      opening->SetAsCurrency(carried);
      actual_->Post();
    } else if (insert_zero || carried != Currency()) {
      actual_->Append();
      for (int k = 0; k < 4; ++k) actual_->FieldByName(kKeyFields[k])->SetValue(key[k]);
      year_field->SetAsInteger(next_year);
      actual_->FieldByName("ActualBudget")->SetAsString(actual_budget);
      opening->SetAsCurrency(carried);
      actual_->Post();
    }
  };

  TMOVARIDatabase* database = actual_->Database();
  database->StartTransaction(&kYearEndTables);
  try {
    Currency income, retained;
    const int total = static_cast<int>(balances.size());
    int done = 0;
    for (const TBalance& b : balances) {
      Currency carried;
      // Types 3 and 4 and the retained-earnings account leave `carried` at zero, so a row they
      // already have in the next year is reset; their closings go into the two sums instead. Other
      // accounts carry their closing unchanged.
      if (b.AccountType == 3 || b.AccountType == 4)
        income += b.Closing;
      else if (b.AccountType == 5 && b.RetainedEarnings)
        retained += b.Closing;
      else
        carried = b.Closing;
      write_opening(b.Key, b.ActualBudget, carried, false);
      ++done;
      // Both callbacks run inside the transaction, so a throw from either rolls back the whole
      // close.
      if (OnRow) OnRow(done);
      if (progress) progress(done, total);
    }
    const Variant re_key[4] = {re_account, Variant::Null(), Variant::Null(), Variant::Null()};
    // Must follow the loop, which may have just set this same row to zero. Closings of -500 and
    // 200 with retained earnings of -1000 give -1300, put on the account without sub-accounts.
    write_opening(re_key, balances.back().ActualBudget, retained + income, true);
    database->Commit(true);
  } catch (...) {
    // A pending edit is dropped before the rollback, and the refresh comes last so that the
    // component shows the rows as they were restored.
    if (actual_->Active() && actual_->State() != dsBrowse) actual_->Cancel();
    if (database->InTransaction()) database->Rollback();
    if (actual_->Active()) actual_->Refresh();
    throw;
  }
  return static_cast<int>(balances.size());
}

// Each step runs even if an earlier one failed, and the first error is rethrown at the end. The
// flush comes before the unlock, so the written rows are out before other users can get at the
// table.
void TYearEndRun::EndStep() {
  std::exception_ptr first;
  auto guard = [&](auto&& step) {
    try {
      step();
    } catch (...) {
      if (!first) first = std::current_exception();
    }
  };
  guard([this] {
    if (actual_->Active()) actual_->FlushBuffers();
  });
  guard([this] {
    if (locked_) actual_->UnlockTable();
    locked_ = false;
  });
  guard([this] { actual_->Close(); });
  if (first) std::rethrow_exception(first);
}

}  // namespace kt7
