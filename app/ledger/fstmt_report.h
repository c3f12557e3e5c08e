// TrptFinancialStmt: one financial statement layout printed for one ledger
// period. Each line of the layout in LineNo order, with up to six amount
// columns bound by the layout's column format; a line's amounts are summed
// afresh from GLActual (and GLBudget) over its account ranges, a total's
// over the ranges of every detail line linked to it (TFStmtAmounts).
//
// The launcher sets the inputs, calls SetUpColumns and previews the report.
// Threads: the main thread only.
#pragma once

#include <array>
#include <memory>
#include <string>

#include "app/ledger/fstmt.h"
#include "app/ledger/fstmt_amounts.h"
#include "engine/components/movari_query.h"
#include "platform/report/report.h"

namespace kt7 {

class TrptFinancialStmt : public TReport {
 public:
  explicit TrptFinancialStmt(TComponent* owner);
  ~TrptFinancialStmt() override;
  std::string ClassName() const override { return "TrptFinancialStmt"; }

  // ---- inputs, set before SetUpColumns
  int Period = 0;
  int Year = 0;
  int32_t StmtID = 0;
  std::string Title;
  int SubAccount1 = 0, SubAccount2 = 0, SubAccount3 = 0;  // 0: none chosen
  std::string SubAccountCaption;
  std::string ColumnFormat;

  // Prepares the report from the inputs: the sums (with the subaccount
  // filter), the lines query, the title, company name and period text, and
  // the columns bound by the format.
  void SetUpColumns();

  // Add into the current line's arrays (see fstmt_amounts.h).
  void GetLineAmounts(int32_t stmt_id, int seq);
  void GetAndAddRangeTotals(const std::string& from, const std::string& to);

  TMOVARIQuery* qryFStmtLin;
  std::string CompanyName;
  std::string PeriodText;

 private:
  void qryFStmtLinCalcFields();
  void DetailBeforePrint(TReportBand* band);

  // Places the used columns' captions, amounts and rules and the line
  // headings so the widest amount fits inside the printable width.
  void LayOutColumns();

  std::unique_ptr<TFStmtAmounts> amounts_;
  std::array<TFStmtColumn, 6> columns_;
  TFStmtLineFields fields_;
  bool heading_ = true;  // the current line prints no amounts
  TReportExpr* heading_text_ = nullptr;
  std::array<TReportShape*, 6> rules_{};
  std::array<TReportExpr*, 6> amount_texts_{};
  std::array<TReportExpr*, 6> caption_texts_{};
  double font_size_ = 10;  // the report's font before its columns were fitted
};

}  // namespace kt7
