// The drill-down registry: "open the document behind this ledger row".
//
// A module registers, per Source and TransType, an opener that shows its
// document editor on an identifier:
//   "AP" "Inv"  payable invoice editor     by APInvoiceID
//   "AP" "Chq"  cheque editor              by ChequeID
//   "AR" "Inv"  receivable invoice editor  by ARInvoiceID
//   "AR" "Pmt"  receivable payment editor  by PaymentID
//   "GL" (any)  journal voucher editor     by JVID (RegisterVoucherOpener)
// An opener returns false when the document is not there (having closed any
// window it made). A kind with no opener does nothing, as a source that has
// no document. The history browser and the bank reconciliation drill
// through here; callers show the returned message as an information box.
//
// Threads: the main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "app/common/company_names.h"

namespace kt7 {

class TDataSet;

using TDocumentOpener = std::function<bool(int32_t id)>;

// Replaces any opener of the kind; an empty opener removes it.
void RegisterDocumentOpener(const std::string& source, const std::string& trans_type,
                            TDocumentOpener opener);
void RegisterVoucherOpener(TDocumentOpener opener);

// The fields of a ledger history row that a drill reads; 0 stands for none.
struct TDrillRow {
  std::string Source = {}, TransType = {}, TransDescription = {};
  int32_t JVNumber = 0;  // 0: the row has no voucher number; nothing opens
  int32_t JVID = 0;
  int GLYear = 0, GLPeriod = 0;
  int32_t APInvoiceID = 0, ChequeID = 0, ARInvoiceID = 0, PaymentID = 0;
};

// The current row of a GLHist table or query.
TDrillRow DrillRowOf(TDataSet& hist);

// Opens the row's source document (a "GL" row: its voucher). Returns the
// message to show when the document is not found, else empty.
std::string OpenSourceDocument(const TDrillRow& row,
                               const std::string& session_name = kCompanySessionName,
                               const std::string& database_name = kCompanyDatabaseName);

// Opens the row's voucher: by JVID; else, unless a reversal row, by year,
// period and number; a reversal row without JVID by its number in the
// period before. Returns the message when not found, else empty.
std::string OpenRowVoucher(const TDrillRow& row,
                           const std::string& session_name = kCompanySessionName,
                           const std::string& database_name = kCompanyDatabaseName);

}  // namespace kt7
