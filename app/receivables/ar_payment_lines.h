// The stored side of a customer payment that its window needs apart from
// the window: the payment number taken from ARPmtCtl, and the snapshot of
// a payment's lines that Cancel puts back.
//
// Plain C++ over the table components; nothing here shows a window. Used by
// the thread that made the tables.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/common/company_names.h"
#include "platform/core/currency.h"

namespace kt7 {

class TDataSet;

// Takes the next payment identifier: ARPmtCtl opened exclusively (no retry:
// another holder makes the engine's error pass on), NextPaymentID read and
// increased, the row stored and flushed, the table closed whatever fails.
// An empty table gets its row on first use; the first identifier is then 0.
int32_t TakeNextPaymentID(const std::string& session_name = kCompanySessionName,
                          const std::string& database_name = kCompanyDatabaseName);

// One stored line of a payment, as the snapshot keeps it.
struct TARInvPmtRecord {
  int32_t ARInvoiceID = 0;
  int32_t PaymentID = 0;
  int32_t Seq = 0;  // 0: an empty slot
  Currency PaymentAmount;
  std::optional<Currency> DiscTakenAmount;
  std::optional<Currency> WriteOffAmount;
  std::optional<int32_t> WriteOffGLAccountID;
  std::optional<int32_t> WriteOffSubAccountID[3];

  bool operator==(const TARInvPmtRecord&) const = default;
};
using TARInvPmtRecords = std::vector<TARInvPmtRecord>;

// The current row of an ARInvPmt dataset.
TARInvPmtRecord ReadARInvPmtRecord(TDataSet& lines);
// Appends `record` to `lines` (browse state) and stores it.
void AppendARInvPmtRecord(TDataSet& lines, const TARInvPmtRecord& record);

// Copies every row `lines` shows (the payment's lines) from the first; the
// current row is returned to afterwards when it can be.
TARInvPmtRecords SnapshotLines(TDataSet& lines);

// Deletes every row `lines` shows, then appends each used record (Seq not
// 0) of `saved` back with all its values.
void RestoreLines(TDataSet& lines, const TARInvPmtRecords& saved);

}  // namespace kt7
