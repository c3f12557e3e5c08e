// The batch posting pattern (see batch_posting.h).
#include "app/ledger/batch_posting.h"

#include <algorithm>

#include "engine/access/components/movari_table.h"
#include "platform/data/field.h"

namespace kt7 {

// RefuseWhileAnyEditorOpen shows this text; the \r breaks it into two lines in the message box.
std::string ConflictingProgramMessage(const std::string& editor_title) {
  return "A conflicting program is running...\rPlease close '" + editor_title + "' form";
}

std::string TableLockRefusedMessage(const std::string& table_title) {
  return "Unable to lock " + table_title + " table... this table is being updated by another job.";
}

std::string ExclusiveOpenRefusedMessage(const std::string& table_title) {
  return "Unable to open " + table_title + " exclusively.";
}

// Taking tables and the counter is spread over OpenJVCounter, OpenExclusive, Lock and Track, and
// releasing them is End's job alone. The lists hold plain pointers and delete nothing, so each
// table handed in must outlive End, which the destructor calls at the latest.
TBatchPosting::TBatchPosting(const std::string& session_name, const std::string& database_name)
    : session_name_(session_name), database_name_(database_name) {}

TBatchPosting::~TBatchPosting() {
  End();
}

// Later calls return the counter made by the first one. When the constructor throws, counter_
// stays null, so a Retry goes round the loop again; without a retry question, or on Cancel, the
// database error reaches the caller. The reference is good until End resets the counter.
TJVCounter& TBatchPosting::OpenJVCounter(const TLockRetryQuestion& retry) {
  while (!counter_) {
    try {
      counter_ = std::make_unique<TJVCounter>(session_name_, database_name_);
    } catch (const EDatabaseError&) {
      if (!retry || !retry(kJVCtlExclusiveRefused)) throw;
    }
  }
  return *counter_;
}

void TBatchPosting::OpenExclusive(TMOVARITable& table, const std::string& message,
                                  const TLockRetryQuestion& retry) {
  // The exclusive mode has to be set before opening, so a table already open in shared mode is
  // closed first.
  if (table.Active()) table.Close();
  table.SetExclusive(true);
  for (;;) {
    try {
      table.Open();
      // Listed only once the open has succeeded, so End flushes and closes just the tables this
      // object really holds exclusively.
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
      // An unlock that fails is swallowed so the remaining locks are still let go and the caller
      // gets the original locking error.
      try {
        (*it)->UnlockTable();
      } catch (...) {
      }
    }
    // The unlocked tables are still open. Moving them to tracked_ makes End flush and close them
    // without a second unlock; the refused table joins them because it may have been opened above.
    tracked_.insert(tracked_.end(), locked_.begin(), locked_.end());
    locked_.clear();
    Track(table);
    throw;
  }
  locked_.push_back(&table);
}

void TBatchPosting::Track(TMOVARITable& table) {
  // A table is listed once however often it is tracked, so callers may repeat the call.
  if (std::find(tracked_.begin(), tracked_.end(), &table) == tracked_.end())
    tracked_.push_back(&table);
}

namespace {

void Flush(TMOVARITable* table) {
  try {
    if (!table->Active()) return;
    // A record still being edited or inserted is dropped, not posted, before the buffers are
    // written.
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

// Runs once: ended_ is set before any work, so the destructor does nothing after an explicit call.
// Each step swallows its own errors, so one failing table can't keep the others open or locked.
void TBatchPosting::End() noexcept {
  if (ended_) return;
  ended_ = true;
  // All tables are flushed before the first lock or exclusive hold is given up, so other users
  // don't get in while posted rows are still buffered.
  for (TMOVARITable* t : exclusive_) Flush(t);
  for (TMOVARITable* t : locked_) Flush(t);
  for (TMOVARITable* t : tracked_) Flush(t);
  counter_.reset();  // flushes and closes JVCtl
  for (TMOVARITable* t : exclusive_) {
    CloseQuietly(t);
    try {
      t->SetExclusive(false);
    } catch (...) {
    }
  }
  for (TMOVARITable* t : locked_) {
    try {
      // Unlocking needs an open table, so it comes before the close, and a table someone has
      // already closed is skipped.
      if (t->Active()) t->UnlockTable();
    } catch (...) {
    }
    CloseQuietly(t);
  }
  for (TMOVARITable* t : tracked_) CloseQuietly(t);
}

TJVNumbers WriteWaitingJV(TJVCounter& counter, TMOVARITable& jv, TMOVARITable& jvdet,
                          const TWaitingJV& v) {
  // The numbers are taken first because the header and every line carry the same JVID.
  const TJVNumbers numbers = counter.TakeForPeriod(v.GLYear, v.GLPeriod);
  jv.Append();
  try {
    jv.FieldByName("JVID")->SetAsInteger(numbers.JVID);
    jv.FieldByName("GLYear")->SetAsInteger(v.GLYear);
    jv.FieldByName("GLPeriod")->SetAsInteger(v.GLPeriod);
    jv.FieldByName("JVNumber")->SetAsInteger(numbers.JVNumber);
    jv.FieldByName("Source")->SetAsString(v.Source);
    jv.FieldByName("TransType")->SetAsString(v.TransType);
    jv.FieldByName("TransDate")->SetAsDateTime(v.TransDate);
    jv.FieldByName("TransDescription")->SetAsString(v.TransDescription);
    const std::pair<const char*, const Variant*> links[] = {
        {"VendorID", &v.VendorID},       {"APInvoiceID", &v.APInvoiceID},
        {"ChequeID", &v.ChequeID},       {"CustomerID", &v.CustomerID},
        {"ARInvoiceID", &v.ARInvoiceID}, {"PaymentID", &v.PaymentID}};
    for (const auto& [name, value] : links) {
      // A link that is clear is never assigned, so the field keeps whatever the append gave it.
      if (!value->IsClear()) jv.FieldByName(name)->SetValue(*value);
    }
    jv.FieldByName("JVAmount")->SetAsCurrency(v.JVAmount);
    jv.FieldByName("Posted")->SetAsBoolean(false);
    jv.FieldByName("AutoReverse")->SetAsBoolean(false);
    jv.Post();
  } catch (...) {
    // Drops the half-filled header so the table is back in browse state for the caller, who still
    // gets the error.
    if (jv.State() != dsBrowse) jv.Cancel();
    throw;
  }
  int32_t seq = 0;
  for (const TJVLine& line : v.Lines) {
    // Counts every line, also those with a Seq of their own: lines with Seq clear, 10, clear are
    // written as 1, 10, 3. The line is copied to be numbered because v is const.
    ++seq;
    if (line.Seq.IsClear()) {
      TJVLine numbered = line;
      numbered.Seq = Variant(seq);
      AppendJVLine(jvdet, numbers.JVID, numbered);
    } else {
      AppendJVLine(jvdet, numbers.JVID, line);
    }
  }
  return numbers;
}

}  // namespace kt7
