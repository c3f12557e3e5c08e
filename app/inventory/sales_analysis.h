// The printed content of the eight sales analysis reports, apart from
// painting: the rows of a report's opened statement with their figures,
// walked into group headers, group footers with their four figures and the
// report totals, as the report's bands print them.
//
// Plain C++ (no Qt). Threads: the caller's, with its own data set.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "app/inventory/sales_rules.h"

namespace kt7 {

class TDataSet;
class TField;

// One row of an analysis statement; a missing value reads as 0 or "".
struct TSalesRow {
  double Quantity = 0;
  Currency UnitPrice;
  int GLPeriod = 0;
  double ExchangeRate = 0;
  int ItemTypeID = 0, ItemID = 0, CustomerID = 0, SalesmanID = 0, CustomerTypeID = 0;
  std::string TypeName, ItemNo, ItemDescription, CustomerNo, CustomerName, Phone, FirstName,
      LastName;
};
// The current row of `row`, its fields looked up by name.
TSalesRow SalesRowOf(const TDataSet& row);
std::vector<TSalesRow> SalesRows(TDataSet& statement);

// Reads the current row of one data set after another, as SalesRowOf does,
// but finds the fields by name only when the data set's field list is not
// the one it found them in (the first read, a reopen that made new fields,
// a field added, removed, moved or renamed, or another data set). Holds no
// field beyond that: the data set owns them. Threads: the data set's.
class TSalesRowReader {
 public:
  TSalesRow Read(const TDataSet& row);
  // Sets every member of `out` (its texts keep their room).
  void Read(const TDataSet& row, TSalesRow& out);

 private:
  struct TColumn {
    const TField* field = nullptr;  // null when the statement lacks the column
    bool once = false;              // one read gives both the null test and the value
  };
  static constexpr size_t kColumns = 17;
  void Find(const TDataSet& row);

  // The field list the columns were found in: no two lists share one, so
  // another data set is told apart too.
  uint64_t generation_ = 0;
  std::array<TColumn, kColumns> columns_{};
};

// A printed line: a group header (texts only), a group footer or the
// summary (texts and the four figures). Level 0 is the outermost group;
// the summary has level -1.
struct TSalesPrintLine {
  int Level = 0;
  bool Header = false;
  bool Bold = false;
  std::vector<std::string> Texts;  // left to right; empty texts kept in place
  bool HasFigures = false;
  TSalesFigures Figures;
};

// The lines of `report` (an analysis report) over `rows` for `report_period`.
// Subtotal footers that add nothing (an item with one customer line, a type
// with one item line) are left out.
std::vector<TSalesPrintLine> SalesAnalysisLines(TSalesReport report,
                                                const std::vector<TSalesRow>& rows,
                                                int report_period);

// The group fields of a member, outer to inner.
std::vector<std::string> SalesGroupFields(TSalesReport report);
// The header line of group `level` at row `r`; false when the level has no
// header.
bool SalesGroupHeader(TSalesReport report, int level, const TSalesRow& r, TSalesPrintLine& line);
// The footer texts of `level` (of `depth` levels) after its last row `r`;
// `children` counts the inner footer lines printed in the group, `siblings`
// those printed before it in the enclosing group. False when the footer adds
// nothing (a subtotal over a single line).
bool SalesGroupFooter(TSalesReport report, int level, int depth, const TSalesRow& r, int children,
                      int siblings, TSalesPrintLine& line);

// The column captions left of the figures.
std::vector<std::string> SalesGroupCaptions(TSalesReport report);
inline constexpr char kSalesReportTotals[] = "Report Totals:";

// One invoice of the register with its figures.
struct TRegisterLine {
  std::string InvoiceNo, CustomerName;
  TDateTime InvoiceDate = 0;
  Currency InvoiceAmount;
  int Tax1ID = 0, Tax2ID = 0;
  TRegisterTaxes Taxes;
  TRegisterFigures Figures;
};
TRegisterLine RegisterLineOf(const TDataSet& row);
struct TRegisterData {
  std::vector<TRegisterLine> Lines;
  Currency SubDomestic;  // the report's domestic total
};
// Every invoice of the open register statement; the tally's amounts restart
// and take each invoice's taxes in order.
TRegisterData RegisterData(TDataSet& statement, TTaxTally& tally);

}  // namespace kt7
