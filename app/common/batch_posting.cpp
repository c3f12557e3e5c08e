// The batch posting pattern (see batch_posting.h).
#include "app/common/batch_posting.h"

#include <algorithm>
#include <array>
#include <iterator>

#include "engine/components/movari_table.h"
#include "platform/data/field.h"
#include "platform/data/field_cache.h"

namespace kt7 {

std::string ConflictingProgramMessage(const std::string& editor_title) {
  // The break is a bare carriage return, as in PostRefusal, so code that splits or compares these
  // messages must look for "\r" and not "\n".
  return "A conflicting program is running...\rPlease close '" + editor_title + "' form";
}

std::string TableLockRefusedMessage(const std::string& table_title) {
  return "Unable to lock " + table_title + " table... this table is being updated by another job.";
}

std::string ExclusiveOpenRefusedMessage(const std::string& table_title) {
  return "Unable to open " + table_title + " exclusively.";
}

// Opens nothing: the two names are only kept until OpenJVCounter builds the counter from them.
TBatchPosting::TBatchPosting(const std::string& session_name, const std::string& database_name)
    : session_name_(session_name), database_name_(database_name) {}

// Running the end step here means a run left by an exception still gives up its locks and its
// exclusive tables.
TBatchPosting::~TBatchPosting() {
  End();
}

TJVCounter& TBatchPosting::OpenJVCounter(const TLockRetryQuestion& retry) {
  // A counter already held is returned as it is, so repeated calls share one exclusive hold on
  // JVCtl and do not ask again.
  while (!counter_) {
    try {
      counter_ = std::make_unique<TJVCounter>(session_name_, database_name_);
    } catch (const EDatabaseError&) {
      // An empty `retry` counts as Cancel. The bare throw passes on the engine's own error, not a
      // copy of it.
      if (!retry || !retry(kJVCtlExclusiveRefused)) throw;
    }
  }
  return *counter_;
}

void TBatchPosting::OpenExclusive(TMOVARITable& table, const std::string& message,
                                  const TLockRetryQuestion& retry) {
  // The flag is set while the table is closed, so the Open below is the one that asks for
  // exclusive use.
  if (table.Active()) table.Close();
  table.SetExclusive(true);
  for (;;) {
    try {
      table.Open();
      // Reached only when Open succeeded, so End treats as exclusive just the tables this run
      // really holds.
      exclusive_.push_back(&table);
      return;
    } catch (const EDatabaseError&) {
      if (!retry || !retry(message)) throw;
    }
  }
}

void TBatchPosting::Lock(TMOVARITable& table, const std::string& message,
                         const TLockRetryQuestion& retry) {
  if (!table.Active()) table.Open();
  try {
    LockTableWithRetry(table, message, retry);
  } catch (...) {
    // Cancel: what was locked before is let go, newest first.
    for (auto it = locked_.rbegin(); it != locked_.rend(); ++it) {
      try {
        (*it)->UnlockTable();
      } catch (...) {
      }
    }
    // The released tables are still open. Moving them to tracked_ has End flush and close them
    // without a second unlock, and Locked() turns false.
    tracked_.insert(tracked_.end(), locked_.begin(), locked_.end());
    locked_.clear();
    // The refused table was opened above but never locked; tracking it gets it closed too.
    Track(table);
    throw;
  }
  locked_.push_back(&table);
}

void TBatchPosting::Track(TMOVARITable& table) {
  // Compared by address, so a component tracked twice is listed once.
  if (std::find(tracked_.begin(), tracked_.end(), &table) == tracked_.end())
    tracked_.push_back(&table);
}

namespace {

// The voucher fields a waiting voucher is written through, found once per
// field list (a run writes one voucher per document through one component).
enum TVoucherField : size_t {
  vfJVID,
  vfGLYear,
  vfGLPeriod,
  vfJVNumber,
  vfSource,
  vfTransType,
  vfTransDate,
  vfTransDescription,
  vfLinks,  // VendorID, APInvoiceID, ChequeID, CustomerID, ARInvoiceID, PaymentID
  // The six links take 8 to 13, so JVAmount is 14 and vfCount 17. The names below must keep
  // exactly this order, since the enum value is the position in that array.
  vfJVAmount = vfLinks + 6,
  vfPosted,
  vfAutoReverse,
  vfCount
};
constexpr std::array<const char*, vfCount> kVoucherFieldNames = {
    "JVID",        "GLYear",           "GLPeriod", "JVNumber",    "Source",     "TransType",
    "TransDate",   "TransDescription", "VendorID", "APInvoiceID", "ChequeID",   "CustomerID",
    "ARInvoiceID", "PaymentID",        "JVAmount", "Posted",      "AutoReverse"};
thread_local TFieldCache<kVoucherFieldNames.size()> voucher_fields(kVoucherFieldNames);

void Flush(TMOVARITable* table) {
  try {
    if (!table->Active()) return;
    // A record still being edited is dropped here, so a half-filled row is not written by the
    // flush.
    if (table->State() != dsBrowse) table->Cancel();
    table->FlushBuffers();
  } catch (...) {
  }
}

void CloseQuietly(TMOVARITable* table) {
  try {
    table->Close();
  } catch (...) {
  }
}

}  // namespace

void TBatchPosting::End() noexcept {
  if (ended_) return;
  ended_ = true;
  // Everything is flushed before the first lock or exclusive hold is released, so the next job to
  // get in finds this run's rows written.
  for (TMOVARITable* t : exclusive_) Flush(t);
  for (TMOVARITable* t : locked_) Flush(t);
  for (TMOVARITable* t : tracked_) Flush(t);
  counter_.reset();  // flushes and closes JVCtl
  for (TMOVARITable* t : exclusive_) {
    CloseQuietly(t);
    try {
      // Cleared after the close, so the component's next open is a shared one.
      t->SetExclusive(false);
    } catch (...) {
    }
  }
  for (TMOVARITable* t : locked_) {
    try {
      if (t->Active()) t->UnlockTable();
    } catch (...) {
    }
    CloseQuietly(t);
  }
  for (TMOVARITable* t : tracked_) CloseQuietly(t);
}

TJVNumbers WriteWaitingJV(TJVCounter& counter, TMOVARITable& jv, TMOVARITable& jvdet,
                          const TWaitingJV& v) {
  TFieldCache<kVoucherFieldNames.size()>& f = voucher_fields;
  const TJVNumbers numbers = counter.TakeForPeriod(v.GLYear, v.GLPeriod);
  jv.Append();
  try {
    f.Get(jv, vfJVID)->SetAsInteger(numbers.JVID);
    f.Get(jv, vfGLYear)->SetAsInteger(v.GLYear);
    f.Get(jv, vfGLPeriod)->SetAsInteger(v.GLPeriod);
    f.Get(jv, vfJVNumber)->SetAsInteger(numbers.JVNumber);
    f.Get(jv, vfSource)->SetAsString(v.Source);
    f.Get(jv, vfTransType)->SetAsString(v.TransType);
    f.Get(jv, vfTransDate)->SetAsDateTime(v.TransDate);
    f.Get(jv, vfTransDescription)->SetAsString(v.TransDescription);
    const Variant* const links[] = {&v.VendorID,   &v.APInvoiceID, &v.ChequeID,
                                    &v.CustomerID, &v.ARInvoiceID, &v.PaymentID};
    for (size_t i = 0; i < std::size(links); ++i) {
      // Unset links are skipped and not written, which leaves those columns null.
      if (!links[i]->IsClear()) f.Get(jv, vfLinks + i)->SetValue(*links[i]);
    }
    f.Get(jv, vfJVAmount)->SetAsCurrency(v.JVAmount);
    f.Get(jv, vfPosted)->SetAsBoolean(false);
    f.Get(jv, vfAutoReverse)->SetAsBoolean(false);
    jv.PostWithoutWaiting();
  } catch (...) {
    // When the post fails the new row may still be pending; cancelling it leaves `jv` usable for
    // the next document.
    if (jv.State() != dsBrowse) jv.Cancel();
    throw;
  }
  int32_t seq = 0;
  for (const TJVLine& line : v.Lines) {
    // Counts lines that bring their own Seq too: unset, 10, unset gives 1, 10, 3. JVID and Seq
    // form the primary key, so a set Seq must not equal a counted one.
    ++seq;
    AppendJVLine(jvdet, numbers.JVID, line, line.Seq.IsClear() ? Variant(seq) : line.Seq);
  }
  return numbers;
}

}  // namespace kt7
