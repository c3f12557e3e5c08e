// The sums of the financial statement: one line's three amount arrays
// (actual this year, actual last year, budget this year) added up afresh
// from GLActual and GLBudget over the account ranges of the line, or of
// every detail line linked to a total. Nothing is cached between lines.
//
// Owns read-only table components on the company's session: FStmtLAc
// (primary index), FStmtLTo ("StmtIDTotalLineSeq"), GLAccnt ("GLAccount",
// the numbers in text order), GLActual and GLBudget ("GLAccountIDYear").
// Used by the thread that made it.
#pragma once

#include <memory>
#include <string>

#include "app/common/company_names.h"
#include "app/ledger/fstmt.h"
#include "platform/core/component.h"

namespace kt7 {

class TMOVARITable;

class TFStmtAmounts {
 public:
  // The statement `stmt_id` for `year`, in `format`, limited to the chosen
  // subaccounts (0: that list is not restricted).
  TFStmtAmounts(int32_t stmt_id, int year, const std::string& format, int sub1 = 0, int sub2 = 0,
                int sub3 = 0, const std::string& session_name = kCompanySessionName,
                const std::string& database_name = kCompanyDatabaseName);
  ~TFStmtAmounts();
  TFStmtAmounts(const TFStmtAmounts&) = delete;
  TFStmtAmounts& operator=(const TFStmtAmounts&) = delete;

  // Adds the amounts of every account range of line `seq` to the arrays.
  void GetLineAmounts(int32_t stmt_id, int seq);
  // Adds the amounts of every account from `from` to `to` (text order, both
  // included; an empty To, or one before From, is From alone).
  void GetAndAddRangeTotals(const std::string& from, const std::string& to);

  // The arrays of the line `seq` of type `line_type`, with the revenue sign
  // reversed as the format asks; a heading (or an unknown type) adds nothing.
  const TFStmtArrays& LineArrays(const std::string& line_type, int seq);
  // The calculated fields of that line for `period`.
  TFStmtLineFields LineFields(const std::string& line_type, int seq, int period);

  TFStmtArrays Arrays;

 private:
  void AddRows(TMOVARITable& table, int32_t account_id, bool budget);

  int32_t stmt_id_;
  int year_;
  std::string format_;
  bool budget_;
  std::unique_ptr<TComponent> owner_;
  TMOVARITable* ranges_;
  TMOVARITable* links_;
  TMOVARITable* accounts_;
  TMOVARITable* actual_;
  TMOVARITable* budget_table_;
};

}  // namespace kt7
