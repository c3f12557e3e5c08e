// The rules of the inventory report window that hold without a window: the
// twelve reports in the window's order with the options each offers, each
// report's stored statement and the line that takes the selection, the
// selection built from the chosen warehouse and item type, the period and
// year boxes, the period caption and where the option rows sit.
//
// The selection is built from integer identifiers only; a name reaches the
// printed title, never the statement.
//
// Plain C++ (no Qt). Threads: the caller's; no state.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace kt7 {

inline constexpr char kInvReportsWindow[] = "frmInvReports";

// In the window's list order.
enum class TInvReport {
  kValueByItem,
  kValueByItemWhse,
  kValueByType,
  kValueByTypeItem,
  kValueByTypeItemWhse,
  kValueByGLAccountItem,
  kPerpetualByItem,
  kPerpetualByItemWhse,
  kPerpetualByTypeItem,
  kPerpetualByTypeItemWhse,
  kPerpetualSummaryByItem,
  kPerpetualSummaryByTypeItem,
};
inline constexpr int kInvReportCount = 12;

struct TInvReportEntry {
  const char* Name;       // the list entry
  const char* ClassName;  // the report object's class
  const char* Title;      // printed at the top left
  bool Period;            // the options the second page offers
  bool Warehouse;
  bool ItemType;
  int SlotLine;  // 1-based line of the statement that takes the selection; 0 none
};

const TInvReportEntry& InvReportEntry(TInvReport report);
inline bool IsPerpetual(TInvReport report) {
  return report >= TInvReport::kPerpetualByItem;
}
// One result row per balance row (a line per warehouse) rather than per item.
bool IsByWarehouse(TInvReport report);
bool IsPerpetualSummary(TInvReport report);
// Groups by item type.
bool IsByType(TInvReport report);

// The stored statement, one entry per line; the slot line is empty.
std::vector<std::string> InvReportStatement(TInvReport report);

// What the chosen warehouse and item type give a report: the slot line and
// the title's selection text. An option the report does not offer, or an
// identifier of 0, is left out.
struct TInvSelection {
  std::string Slot;  // "WHERE (WarehouseID = 3) AND (ItemTypeID = 2)" or ""
  std::string Text;  // "Warehouse: Main     Type: Parts" or ""
};
TInvSelection InvReportSelection(TInvReport report, int warehouse_id,
                                 std::string_view warehouse_name, int item_type_id,
                                 std::string_view type_name);

// The statement with the selection written into its slot line.
std::vector<std::string> InvReportSQL(TInvReport report, const std::string& slot);

// The period box: text that is no whole number counts as 0; a value outside
// 1 to 12 raises Exception("Period must be between 1 and 12").
int ReadInvPeriodBox(std::string_view text);
// The year box, two digits: text that is no whole number counts as 0 (the
// year 2000); 0..49 gives 2000 + n, 50..99 1900 + n; a negative value or one
// of three or more digits raises Exception(kInvYearInvalid).
int ReadInvYearBox(std::string_view text);
inline constexpr char kInvPeriodInvalid[] = "Period must be between 1 and 12";
inline constexpr char kInvYearInvalid[] = "Period invalid...\rEnter year as 2 digits";
// On entry the year box shows TwoDigitYearText (app/shell/setup_rules.h).

// "Period: 03/2005".
std::string InvPeriodCaption(int period, int year);
// The period label's top: 5 above a selection, 19 in the selection's row.
inline int InvPeriodCaptionTop(bool has_selection) {
  return has_selection ? 5 : 19;
}

// The second page's rows, unscaled: a control's top (its label 4 lower) or
// -1 for a hidden row, and the period row's lefts.
struct TInvOptionPlaces {
  int PeriodTop = -1, WarehouseTop = -1, ItemTypeTop = -1;
  int PeriodLabelLeft = 20, PeriodBoxLeft = 82, YearBoxLeft = 109;
};
TInvOptionPlaces InvOptionPlaces(TInvReport report);

// The report's period: the company's default when above 0, else the clock's.
inline int InvDefaultOr(int company_default, int current) {
  return company_default > 0 ? company_default : current;
}

}  // namespace kt7
