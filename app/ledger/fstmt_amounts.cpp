// The sums of the financial statement (see fstmt_amounts.h). Walks index
// ranges only: the ranges and links of a line, the accounts of a range, and
// the rows of an account for the two years.
#include "app/ledger/fstmt_amounts.h"

#include "app/common/company_tables.h"
#include "engine/components/movari_table.h"
#include "platform/data/field.h"

namespace kt7 {
namespace {

// Hands the table back still closed, so the constructor can set a filter before opening it. An
// empty `index` leaves the table on its primary index.
TMOVARITable* ReadOnlyTable(TComponent* owner, const char* name, const char* index,
                            const std::string& session_name, const std::string& database_name) {
  TMOVARITable* t = NewCompanyTable(owner, name, session_name, database_name);
  t->SetReadOnly(true);
  t->SetIndexName(index);
  return t;
}

}  // namespace

TFStmtAmounts::TFStmtAmounts(int32_t stmt_id, int year, const std::string& format, int sub1,
                             int sub2, int sub3, const std::string& session_name,
                             const std::string& database_name)
    : stmt_id_(stmt_id),
      year_(year),
      format_(format),
      budget_(UsesBudget(format)),
      owner_(std::make_unique<TComponent>()) {
  TComponent* o = owner_.get();
  ranges_ = ReadOnlyTable(o, "FStmtLAc", "", session_name, database_name);
  links_ = ReadOnlyTable(o, "FStmtLTo", "StmtIDTotalLineSeq", session_name, database_name);
  accounts_ = ReadOnlyTable(o, "GLAccnt", "GLAccount", session_name, database_name);
  actual_ = ReadOnlyTable(o, "GLActual", "GLAccountIDYear", session_name, database_name);
  budget_table_ = ReadOnlyTable(o, "GLBudget", "GLAccountIDYear", session_name, database_name);
  const std::string filter = FStmtSubAccountFilter(sub1, sub2, sub3);
  // The filter has to be in place before the tables open below. The budget table gets it too,
  // although it may stay closed.
  for (TMOVARITable* t : {actual_, budget_table_}) {
    if (filter.empty()) continue;
    t->SetFilterText(filter);
    t->SetFiltered(true);
  }
  for (TMOVARITable* t : {ranges_, links_, accounts_, actual_}) t->Open();
  // AddRows reaches the budget table under this same flag, so the other formats get by with it
  // closed.
  if (budget_) budget_table_->Open();
}

TFStmtAmounts::~TFStmtAmounts() = default;

// Adds to Arrays without clearing them, which is how LineArrays sums several detail lines into one
// total. A caller that wants one line alone must clear Arrays first.
void TFStmtAmounts::GetLineAmounts(int32_t stmt_id, int seq) {
  ranges_->SetRange({stmt_id, seq}, {stmt_id, seq});
  // The range is read into values first: summing moves no cursor of it,
  // but the account range of each may span many rows.
  std::vector<std::pair<std::string, std::string>> rows;
  for (ranges_->First(); !ranges_->Eof(); ranges_->Next())
    rows.emplace_back(ranges_->FieldByName("AccountFrom")->AsString(),
                      ranges_->FieldByName("AccountTo")->AsString());
  ranges_->CancelRange();
  for (const auto& [from, to] : rows) GetAndAddRangeTotals(from, to);
}

// The index runs in text order: 1000 to 1999 takes in 10050 as well. With From 1000 and To empty
// or 0999, RangeEnd gives 1000 and one account is summed.
void TFStmtAmounts::GetAndAddRangeTotals(const std::string& from, const std::string& to) {
  accounts_->SetRange({from}, {RangeEnd(from, to)});
  TField* id = accounts_->FieldByName("GLAccountID");
  for (accounts_->First(); !accounts_->Eof(); accounts_->Next()) {
    const int32_t account_id = id->AsInteger();
    AddRows(*actual_, account_id, false);
    if (budget_) AddRows(*budget_table_, account_id, true);
  }
  accounts_->CancelRange();
}

void TFStmtAmounts::AddRows(TMOVARITable& table, int32_t account_id, bool budget) {
  // For year 2024 the range covers the rows of 2023 and 2024, so one pass serves both actual
  // arrays.
  table.SetRange({account_id, year_ - 1}, {account_id, year_});
  TField* year = table.FieldByName("GLYear");
  TField* amounts[13];
  amounts[0] = table.FieldByName("OpeningBal");
  for (int p = 1; p <= 12; ++p) amounts[p] = table.FieldByName("Amount" + std::to_string(p));
  for (table.First(); !table.Eof(); table.Next()) {
    const int y = year->AsInteger();
    TPeriodArray* target = nullptr;
    // Last year's budget has no array, so its rows get no target and are skipped. For actuals the
    // range leaves just two years, hence anything but year_ is last year.
    if (budget)
      target = y == year_ ? &Arrays.BudgetThisYear : nullptr;
    else
      target = y == year_ ? &Arrays.ActualThisYear : &Arrays.ActualLastYear;
    if (target == nullptr) continue;
    // Entry 0 takes OpeningBal and entry p takes Amount p. Nulls count as nothing, and further
    // rows of the same account and year add up.
    for (int i = 0; i <= 12; ++i)
      if (!amounts[i]->IsNull()) (*target)[i] += amounts[i]->AsCurrency();
  }
  table.CancelRange();
}

// The result refers to the member Arrays, so the next call overwrites it; copy it to keep two
// lines side by side.
const TFStmtArrays& TFStmtAmounts::LineArrays(const std::string& line_type, int seq) {
  Arrays.Clear();
  if (IsDetailLine(line_type)) {
    GetLineAmounts(stmt_id_, seq);
  } else if (IsTotalLine(line_type)) {
    links_->SetRange({stmt_id_, seq}, {stmt_id_, seq});
    std::vector<int> details;
    for (links_->First(); !links_->Eof(); links_->Next())
      details.push_back(links_->FieldByName("Seq")->AsInteger());
    links_->CancelRange();
    // Detail amounts enter a total with their stored sign, even from a "Detail Revenue" line. The
    // sign is turned once, below, by the type of the total itself.
    for (int detail : details) GetLineAmounts(stmt_id_, detail);
  }
  // Of the formats beginning with "Net", one reads budgets; in the others the budget array is
  // still zero and needs no reversal.
  if (IsRevenueLine(line_type) && ReversesRevenue(format_))
    Arrays.Negate(format_ == "Net Change: Compare budget");
  return Arrays;
}

TFStmtLineFields TFStmtAmounts::LineFields(const std::string& line_type, int seq, int period) {
  return FStmtLineFields(LineArrays(line_type, seq), period, format_);
}

}  // namespace kt7
