// Financial statement layouts on file: the statement identifier from
// FStmtCtl, the delete of a whole statement, the layout check read from the
// chart and the statement's ranges, the line counters, a layout written in
// place of a statement's lines, the snapshot the layout editor restores on
// Cancel, and the swap of two lines' positions.
//
// Each routine opens what it needs on the company's session unless it is
// handed open tables. Used by the thread that owns the session.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "app/common/company_names.h"
#include "app/ledger/fstmt.h"

namespace kt7 {

class TMOVARITable;

// The next StmtID: FStmtCtl is opened exclusively (another holder raises
// the engine's error, no retry), its row edited (inserted when the table is
// empty, so the first statement gets 0), NextStmtID advanced and posted;
// the table is flushed and closed whatever happens.
int32_t TakeNextStmtID(const std::string& session_name = kCompanySessionName,
                       const std::string& database_name = kCompanyDatabaseName);

// Deletes the statement's ranges, links, lines and then its row in one
// engine transaction, so that a failure leaves the statement whole. The
// statement row is locked (edited) while its rows go. Nothing happens when
// the statement is gone.
void DeleteStatement(int32_t stmt_id, const std::string& session_name = kCompanySessionName,
                     const std::string& database_name = kCompanyDatabaseName);

// The chart in account-number order (text order), through the query
// "SELECT GLAccountID, GLAccount, AccountName, AccountType FROM GLAccnt ORDER BY GLAccount".
std::vector<TFStmtAccount> ReadChartForStatement(
    const std::string& session_name = kCompanySessionName,
    const std::string& database_name = kCompanyDatabaseName);

struct TFStmtValidationResult {
  bool Found = false;
  std::string Title;
  std::string Format;
  TFStmtCheck Check;
};
// The layout check of the statement: its row, the chart and its ranges.
TFStmtValidationResult ValidateStatementOnFile(
    int32_t stmt_id, const std::string& session_name = kCompanySessionName,
    const std::string& database_name = kCompanyDatabaseName);

// The next Seq and the next LineNo of the statement's lines: the largest
// of each plus 1, or 1 without lines.
std::pair<int, int> NextLineCounters(int32_t stmt_id,
                                     const std::string& session_name = kCompanySessionName,
                                     const std::string& database_name = kCompanyDatabaseName);

// The statement's rows of the three line tables, as values.
struct TFStmtRows {
  std::vector<TFStmtLineRow> Lines;
  std::vector<TFStmtRange> Ranges;
  std::vector<TFStmtLink> Links;
};

// Open tables on FStmtLin, FStmtLAc and FStmtLTo (any index; ranges and
// filters are the caller's, and are cancelled by the calls below).
struct TFStmtTables {
  TMOVARITable* Lines;
  TMOVARITable* Ranges;
  TMOVARITable* Links;
};

TFStmtRows ReadStatementRows(const TFStmtTables& tables, int32_t stmt_id);
// Deletes every range, link and line of the statement (in that order) and
// appends `rows` under it. Requires: the tables' events detached when no
// per-row checks must run.
void ReplaceStatementRows(const TFStmtTables& tables, int32_t stmt_id, const TFStmtRows& rows);
TFStmtRows LayoutRows(const TFStmtLayout& layout);

// Moves the line `seq` one place up or down among the statement's lines by
// swapping LineNo with its neighbour: the neighbour's LineNo becomes 0, the
// moving line takes the neighbour's, the line at 0 takes the moving line's
// old one. Returns false when the line has no LineNo or no neighbour.
// `lines` must be open; its index is left on "StmtIDLineNo".
bool MoveStatementLine(TMOVARITable& lines, int32_t stmt_id, int seq, bool up);

}  // namespace kt7
