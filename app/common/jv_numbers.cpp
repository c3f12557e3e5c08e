// Voucher numbering (see jv_numbers.h).
#include "app/common/jv_numbers.h"

#include <array>
#include <cstdint>

#include "app/common/company_tables.h"
#include "engine/components/movari_database.h"
#include "engine/components/movari_table.h"
#include "platform/data/field.h"
#include "platform/data/field_cache.h"

namespace kt7 {
namespace {

// The counter row's two fields, found once per field list (a run takes
// numbers once per document).
enum TCounterField : size_t { cfNextJVID, cfNextJVNumber };
constexpr std::array<const char*, 2> kCounterFieldNames = {"NextJVID", "NextJVNumber"};
thread_local TFieldCache<kCounterFieldNames.size()> counter_fields(kCounterFieldNames);

}  // namespace

TJVCounter::TJVCounter(const std::string& session_name, const std::string& database_name)
    : owner_(std::make_unique<TComponent>()),
      ctl_(NewCompanyTable(owner_.get(), "JVCtl", session_name, database_name)),
      jv_(NewCompanyTable(owner_.get(), "JV", session_name, database_name)) {
  ctl_->SetExclusive(true);
  ctl_->Open();
  jv_->SetIndexName("PeriodJVNumber");
}

TJVCounter::~TJVCounter() {
  try {
    if (ctl_->Active()) {
      if (ctl_->State() != dsBrowse) ctl_->Cancel();
      ctl_->FlushBuffers();
    }
  } catch (...) {
    // a destructor must not throw; the row was posted at each take
  }
}

TJVNumbers TJVCounter::Take() {
  return TakeNumbers(0, 0, false);
}

TJVNumbers TJVCounter::TakeForPeriod(int year, int period) {
  return TakeNumbers(year, period, true);
}

int32_t TJVCounter::FreeNumber(int year, int period, int32_t number) {
  if (!jv_->Active()) jv_->Open();
  // Searched at each take: a user may type a voucher's number into a gap in
  // the journal voucher window while this counter is held. An exact search
  // that finds nothing leaves the dataset as it was: one request.
  while (jv_->FindKey({year, period, number})) ++number;
  return number;
}

TJVNumbers TJVCounter::TakeNumbers(int year, int period, bool skip_used) {
  // The row this counter posted last is where the cursor stands; with the
  // table held exclusively nobody moved or changed it since, so First would
  // only read it again.
  if (!on_row_) ctl_->First();
  on_row_ = false;
  // An empty counter table gets its row on first use.
  const bool appended = ctl_->Eof();
  if (appended)
    ctl_->Append();
  else
    ctl_->Edit();
  try {
    TFieldCache<kCounterFieldNames.size()>& f = counter_fields;
    TField* next_id = f.Get(*ctl_, cfNextJVID);
    TField* next_number = f.Get(*ctl_, cfNextJVNumber);
    TJVNumbers taken;
    taken.JVID = next_id->IsNull() ? 0 : next_id->AsInteger();
    int32_t number = RestartJVNumber(next_number->IsNull() ? 0 : next_number->AsInteger());
    if (skip_used) number = FreeNumber(year, period, number);
    taken.JVNumber = number;
    next_id->SetAsInteger(taken.JVID + 1);
    next_number->SetAsInteger(number + 1);
    // Its next take's Edit reads the row again with a lock.
    ctl_->PostWithoutWaiting();
    // Outside a transaction (the voucher window's take) the exclusive
    // table would keep the row in its cache until the close, whose failure
    // nobody hears: written now, a row that cannot be written fails the take
    // before its number is handed out, and a taker killed later loses none.
    // In a transaction the commit writes it with the documents it numbers.
    if (!ctl_->Database()->InTransaction()) ctl_->FlushBuffers();
    // Edit reads the row again, so a rollback of the take's transaction
    // since is seen; a row appended would be gone with it.
    on_row_ = !appended;
    return taken;
  } catch (...) {
    if (ctl_->State() != dsBrowse) ctl_->Cancel();
    throw;
  }
}

}  // namespace kt7
