// Financial statement layouts on file (see fstmt_store.h). Relies on the
// table and query components of the company's session; writes go row by row
// except the delete of a whole statement, which is one transaction.
#include "app/ledger/fstmt_store.h"

#include "app/shell/control_numbers.h"

#include <memory>

#include "app/common/company_tables.h"
#include "engine/components/movari_database.h"
#include "engine/components/movari_query.h"
#include "engine/components/movari_table.h"
#include "platform/data/field.h"

namespace kt7 {
namespace {

// Reads, checks, rewrites and deletes financial statements stored as one header row plus tables of
// lines, account ranges and total links, tied together by the statement's id. The readers copy
// rows into plain values, so what they return outlives the tables and queries used. The writers
// clear a statement's old rows through DeleteAll before its header goes or new rows are appended.
// Routines that are handed open tables move their cursors and change index and range, so a caller
// has to position its tables again afterwards.
int IntOf(TDataSet& d, const char* name) {
  TField* f = d.FieldByName(name);
  return f->IsNull() ? 0 : f->AsInteger();
}

// The query belongs to `owner` and is freed with it. The callers pass a local TComponent, so
// results must be copied out before they return. The query comes back closed, which lets the
// caller set parameters before Open.
TMOVARIQuery* NewQuery(TComponent* owner, const std::string& sql, const std::string& session_name,
                       const std::string& database_name) {
  auto* query = new TMOVARIQuery(owner);
  query->SetSessionName(session_name);
  query->SetDatabaseName(database_name);
  query->SQL().SetText(sql);
  return query;
}

// Clears whatever view the caller left on the table first: rows hidden by a filter would be missed
// by the loop and stay behind without their statement.
void DeleteAll(TMOVARITable& table, int32_t stmt_id) {
  table.CancelRange();
  table.SetFiltered(false);
  table.SetIndexName("");
  // Every line table's primary index begins with StmtID.
  table.SetRange({stmt_id}, {stmt_id});
  // Delete leaves the cursor on the following row, so the loop has no Next; adding one would skip
  // every second row.
  for (table.First(); !table.Eof();) table.Delete();
  table.CancelRange();
}

}  // namespace

int32_t TakeNextStmtID(const std::string& session_name, const std::string& database_name) {
  return TakeControlID("FStmtCtl", "NextStmtID", session_name, database_name);
}

void DeleteStatement(int32_t stmt_id, const std::string& session_name,
                     const std::string& database_name) {
  TComponent owner;
  TMOVARITable* stmt = NewCompanyTable(&owner, "FStmt", session_name, database_name);
  const TFStmtTables tables{NewCompanyTable(&owner, "FStmtLin", session_name, database_name),
                            NewCompanyTable(&owner, "FStmtLAc", session_name, database_name),
                            NewCompanyTable(&owner, "FStmtLTo", session_name, database_name)};
  stmt->Open();
  // The header is looked up before the other tables are opened, so an unknown id costs one search
  // and starts no transaction.
  if (!stmt->FindKey({stmt_id})) return;
  tables.Lines->Open();
  tables.Ranges->Open();
  tables.Links->Open();
  TMOVARIDatabase* database = stmt->Database();
  // These are the four tables changed below; the list and the deletes have to be kept in step.
  const std::vector<std::string> names = {"FStmt.DAT", "FStmtLin.DAT", "FStmtLAc.DAT",
                                          "FStmtLTo.DAT"};
  database->StartTransaction(&names);
  try {
    stmt->Edit();  // locks the statement while its rows go
    DeleteAll(*tables.Ranges, stmt_id);
    DeleteAll(*tables.Links, stmt_id);
    DeleteAll(*tables.Lines, stmt_id);
    // The edit served as a lock and changed no field, so it is dropped before the row itself is
    // deleted.
    stmt->Cancel();
    stmt->Delete();
    database->Commit(true);
  } catch (...) {
    // A header still in edit is released before the rollback. The transaction may have ended
    // already when Commit raised, hence the test. The error goes on to the caller in either case.
    if (stmt->State() != dsBrowse) stmt->Cancel();
    if (database->InTransaction()) database->Rollback();
    throw;
  }
}

std::vector<TFStmtAccount> ReadChartForStatement(const std::string& session_name,
                                                 const std::string& database_name) {
  TComponent owner;
  TMOVARIQuery* q = NewQuery(&owner,
                             "SELECT GLAccountID, GLAccount, AccountName, AccountType\n"
                             "FROM GLAccnt\n"
                             "ORDER BY GLAccount\n",
                             session_name, database_name);
  q->Open();
  std::vector<TFStmtAccount> accounts;
  for (; !q->Eof(); q->Next())
    accounts.push_back({IntOf(*q, "GLAccountID"), q->FieldByName("GLAccount")->AsString(),
                        q->FieldByName("AccountName")->AsString(), IntOf(*q, "AccountType")});
  return accounts;
}

// A missing statement raises nothing: Found stays false and the check still runs, with an empty
// format and no header texts. Callers should therefore look at Found before they use Check.
TFStmtValidationResult ValidateStatementOnFile(int32_t stmt_id, const std::string& session_name,
                                               const std::string& database_name) {
  TComponent owner;
  TFStmtValidationResult result;
  TMOVARIQuery* stmt = NewQuery(&owner, "SELECT *\nFROM FStmt\nWHERE StmtID = :StmtID\n",
                                session_name, database_name);
  stmt->ParamByName("StmtID")->SetAsInteger(stmt_id);
  stmt->Open();
  if (!stmt->Eof()) {
    result.Found = true;
    result.Title = stmt->FieldByName("StmtTitle")->AsString();
    result.Format = stmt->FieldByName("ColumnFormat")->AsString();
  }
  TMOVARIQuery* ranges = NewQuery(&owner,
                                  "SELECT Seq, AccountFrom, AccountTo\n"
                                  "FROM FStmtLAc\n"
                                  "WHERE StmtID = :StmtID\n"
                                  "ORDER BY Seq\n",
                                  session_name, database_name);
  ranges->ParamByName("StmtID")->SetAsInteger(stmt_id);
  ranges->Open();
  std::vector<TFStmtRange> rows;
  for (; !ranges->Eof(); ranges->Next())
    rows.push_back({IntOf(*ranges, "Seq"), ranges->FieldByName("AccountFrom")->AsString(),
                    ranges->FieldByName("AccountTo")->AsString()});
  result.Check = CheckStatement(ReadChartForStatement(session_name, database_name), rows,
                                IsNetChangeFormat(result.Format));
  return result;
}

std::pair<int, int> NextLineCounters(int32_t stmt_id, const std::string& session_name,
                                     const std::string& database_name) {
  TComponent owner;
  TMOVARIQuery* q =
      NewQuery(&owner, "SELECT max(Seq), max(LineNo) FROM FStmtLin\nWHERE StmtID=:StmtID \n",
               session_name, database_name);
  q->ParamByName("StmtID")->SetAsInteger(stmt_id);
  q->Open();
  // An aggregate over no rows gives null, which counts as "none yet". The two counters are
  // independent: a largest Seq of 7 and a largest LineNo of 4 give {8, 5}, and lines that all lack
  // a LineNo still give 1 for the second.
  auto next = [&](int i) {
    TField* f = q->Fields().Fields(i);
    return q->Eof() || f->IsNull() ? 1 : f->AsInteger() + 1;
  };
  return {next(0), next(1)};
}

TFStmtRows ReadStatementRows(const TFStmtTables& tables, int32_t stmt_id) {
  TFStmtRows rows;
  // Walks one table's rows of the statement in primary index order and hands each to `take`, which
  // must copy what it needs because the cursor moves on.
  auto each = [stmt_id](TMOVARITable& t, auto&& take) {
    t.CancelRange();
    t.SetFiltered(false);
    t.SetIndexName("");
    t.SetRange({stmt_id}, {stmt_id});
    for (t.First(); !t.Eof(); t.Next()) take(t);
    t.CancelRange();
  };
  each(*tables.Lines, [&](TMOVARITable& t) {
    rows.Lines.push_back({IntOf(t, "Seq"), IntOf(t, "LineNo"),
                          t.FieldByName("LineHeading")->AsString(),
                          t.FieldByName("LineType")->AsString()});
  });
  each(*tables.Ranges, [&](TMOVARITable& t) {
    rows.Ranges.push_back({IntOf(t, "Seq"), t.FieldByName("AccountFrom")->AsString(),
                           t.FieldByName("AccountTo")->AsString()});
  });
  each(*tables.Links, [&](TMOVARITable& t) {
    rows.Links.push_back({IntOf(t, "Seq"), IntOf(t, "TotalLineSeq")});
  });
  return rows;
}

// The row values carry no statement id; it is stamped on each row here, so the same values can be
// written under whichever statement is given. `rows` must be complete, since the old rows are gone
// before the first append.
void ReplaceStatementRows(const TFStmtTables& tables, int32_t stmt_id, const TFStmtRows& rows) {
  DeleteAll(*tables.Ranges, stmt_id);
  DeleteAll(*tables.Links, stmt_id);
  DeleteAll(*tables.Lines, stmt_id);
  for (const TFStmtLineRow& l : rows.Lines) {
    TMOVARITable& t = *tables.Lines;
    t.Append();
    t.FieldByName("StmtID")->SetAsInteger(stmt_id);
    t.FieldByName("Seq")->SetAsInteger(l.Seq);
    // 0 stands for "no LineNo" in the row values and is left null on file, so a line read by
    // ReadStatementRows and written back here keeps its missing number.
    if (l.LineNo != 0) t.FieldByName("LineNo")->SetAsInteger(l.LineNo);
    t.FieldByName("LineHeading")->SetAsString(l.LineHeading);
    t.FieldByName("LineType")->SetAsString(l.LineType);
    t.Post();
  }
  for (const TFStmtRange& r : rows.Ranges) {
    TMOVARITable& t = *tables.Ranges;
    t.Append();
    t.FieldByName("StmtID")->SetAsInteger(stmt_id);
    t.FieldByName("Seq")->SetAsInteger(r.Seq);
    t.FieldByName("AccountFrom")->SetAsString(r.AccountFrom);
    if (!r.AccountTo.empty()) t.FieldByName("AccountTo")->SetAsString(r.AccountTo);
    t.Post();
  }
  for (const TFStmtLink& k : rows.Links) {
    TMOVARITable& t = *tables.Links;
    t.Append();
    t.FieldByName("StmtID")->SetAsInteger(stmt_id);
    t.FieldByName("Seq")->SetAsInteger(k.Seq);
    t.FieldByName("TotalLineSeq")->SetAsInteger(k.TotalLineSeq);
    t.Post();
  }
}

TFStmtRows LayoutRows(const TFStmtLayout& layout) {
  return {layout.Lines, layout.Ranges, layout.Links};
}

bool MoveStatementLine(TMOVARITable& lines, int32_t stmt_id, int seq, bool up) {
  lines.CancelRange();
  lines.SetIndexName("");
  if (!lines.FindKey({stmt_id, seq})) return false;
  TField* line_no = lines.FieldByName("LineNo");
  if (line_no->IsNull()) return false;
  // Taken as a value now, because `line_no` shows the current row and changes with each move of
  // the cursor below.
  const int old_no = line_no->AsInteger();
  lines.SetIndexName("StmtIDLineNo");
  lines.SetRange({stmt_id}, {stmt_id});
  // The neighbour: the nearest LineNo above (Up) or below (Down).
  int neighbour_seq = 0, neighbour_no = 0;
  bool found = false;
  for (lines.First(); !lines.Eof(); lines.Next()) {
    if (line_no->IsNull() || IntOf(lines, "Seq") == seq) continue;
    const int no = line_no->AsInteger();
    // Keeps the closest number in the wanted direction, so gaps do not matter. Moving the line at
    // 9 up among 2, 5 and 9 takes 2 first, then 5 because it is nearer.
    if (up ? no < old_no && (!found || no > neighbour_no)
           : no > old_no && (!found || no < neighbour_no)) {
      found = true;
      neighbour_no = no;
      neighbour_seq = IntOf(lines, "Seq");
    }
  }
  lines.CancelRange();
  lines.SetIndexName("");
  if (!found) return false;
  auto set_line_no = [&](int which, int value) {
    lines.FindKey({stmt_id, which});
    lines.Edit();
    line_no->SetAsInteger(value);
    lines.Post();
  };
  // Passing through 0 keeps the two lines from sharing a number between posts. Moving seq 4 from
  // LineNo 2 up past seq 7 at LineNo 1: seq 7 goes to 0, seq 4 to 1, seq 7 to 2.
  set_line_no(neighbour_seq, 0);
  set_line_no(seq, neighbour_no);
  set_line_no(neighbour_seq, old_no);
  // Leaves the cursor on the moved line, found by its new number.
  lines.SetIndexName("StmtIDLineNo");
  lines.FindKey({stmt_id, neighbour_no});
  return true;
}

}  // namespace kt7
