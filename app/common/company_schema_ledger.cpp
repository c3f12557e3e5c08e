// The general ledger tables: the chart of accounts and its three subaccount
// lists, period actuals and budgets, posted history, journal vouchers and
// financial statement layouts.
//
// Constant data only, laid out as the tables are defined: fields in record
// order, indexes in order of definition, the primary index first and
// unnamed. Changing any entry changes the files of every company.
#include "app/common/company_schema.h"

namespace kt7 {
namespace {

using enum TIndexOption;

// GLAccount is text of up to 10 characters, so accounts sort as strings: "1000" comes before
// "200". Other tables refer to the account by GLAccountID, apart from the statement ranges in
// FStmtLAc, which hold account text of the same length.
constexpr TSchemaField kGLAccntFields[] = {
    {"GLAccountID", ftInteger, 0, false}, {"GLAccount", ftString, 10, true},
    {"AccountName", ftString, 50, true},  {"Notes", ftMemo, 0, false},
    {"AccountType", ftSmallint, 0, true}, {"RetainedEarnings", ftBoolean, 0, false},
    {"Suspended", ftBoolean, 0, false},
};
// Account names are unique ignoring case; account numbers are unique as typed.
constexpr TSchemaIndex kGLAccntIndexes[] = {
    {"", "GLAccountID", {ixPrimary, ixUnique}},
    {"AccountName1", "AccountName", {ixUnique, ixCaseInsensitive}},
    {"GLAccount", "GLAccount", {ixUnique}},
    {"AccountType", "AccountType", {}},
};

// GLAcSub1, GLAcSub2 and GLAcSub3 share one definition, index names included.
constexpr TSchemaField kGLSubAccountFields[] = {
    {"SubAccountID", ftInteger, 0, false},
    {"SubAccount", ftString, 5, true},
    {"SubAccountName", ftString, 12, true},
    {"Suspended", ftBoolean, 0, false},
};
// Uniqueness holds within one table: SubAccount "01" may stand in GLAcSub1 and again in GLAcSub2,
// but not twice in either. An edit to this array reaches all three tables.
constexpr TSchemaIndex kGLSubAccountIndexes[] = {
    {"", "SubAccountID", {ixPrimary, ixUnique}},
    {"SubAccountName1", "SubAccountName", {ixUnique, ixCaseInsensitive}},
    {"SubAccount", "SubAccount", {ixUnique}},
};

// One row covers a whole year of one account and subaccount combination: an opening balance and
// twelve amounts, so there is no column for a thirteenth period.
constexpr TSchemaField kGLActualFields[] = {
    {"GLAccountID", ftInteger, 0, true},    {"SubAccount1ID", ftInteger, 0, false},
    {"SubAccount2ID", ftInteger, 0, false}, {"SubAccount3ID", ftInteger, 0, false},
    {"GLYear", ftSmallint, 0, true},        {"ActualBudget", ftString, 1, true},
    {"OpeningBal", ftCurrency, 0, false},   {"Amount1", ftCurrency, 0, false},
    {"Amount2", ftCurrency, 0, false},      {"Amount3", ftCurrency, 0, false},
    {"Amount4", ftCurrency, 0, false},      {"Amount5", ftCurrency, 0, false},
    {"Amount6", ftCurrency, 0, false},      {"Amount7", ftCurrency, 0, false},
    {"Amount8", ftCurrency, 0, false},      {"Amount9", ftCurrency, 0, false},
    {"Amount10", ftCurrency, 0, false},     {"Amount11", ftCurrency, 0, false},
    {"Amount12", ftCurrency, 0, false},
};
// ActualBudget is required but not part of the key, so one table cannot hold both an actual and a
// budget row for the same account, subaccounts and year. In the primary index three subaccounts
// stand between account and year; GLAccountIDYear leaves them out, which brings all rows of, say,
// account 12 in 2001 together.
constexpr TSchemaIndex kGLActualIndexes[] = {
    {"", "GLAccountID;SubAccount1ID;SubAccount2ID;SubAccount3ID;GLYear", {ixPrimary, ixUnique}},
    {"GLAccountID", "GLAccountID", {}},
    {"SubAccount1ID", "SubAccount1ID", {}},
    {"SubAccount2ID", "SubAccount2ID", {}},
    {"SubAccount3ID", "SubAccount3ID", {}},
    {"GLAccountIDYear", "GLAccountID;GLYear", {}},
};

// The same columns in the same order as GLActual, but a separate array: a change to one does not
// reach the other.
constexpr TSchemaField kGLBudgetFields[] = {
    {"GLAccountID", ftInteger, 0, true},    {"SubAccount1ID", ftInteger, 0, false},
    {"SubAccount2ID", ftInteger, 0, false}, {"SubAccount3ID", ftInteger, 0, false},
    {"GLYear", ftSmallint, 0, true},        {"ActualBudget", ftString, 1, true},
    {"OpeningBal", ftCurrency, 0, false},   {"Amount1", ftCurrency, 0, false},
    {"Amount2", ftCurrency, 0, false},      {"Amount3", ftCurrency, 0, false},
    {"Amount4", ftCurrency, 0, false},      {"Amount5", ftCurrency, 0, false},
    {"Amount6", ftCurrency, 0, false},      {"Amount7", ftCurrency, 0, false},
    {"Amount8", ftCurrency, 0, false},      {"Amount9", ftCurrency, 0, false},
    {"Amount10", ftCurrency, 0, false},     {"Amount11", ftCurrency, 0, false},
    {"Amount12", ftCurrency, 0, false},
};
// Matches the GLActual indexes name for name, so code that selects an index by name can work on
// either table.
constexpr TSchemaIndex kGLBudgetIndexes[] = {
    {"", "GLAccountID;SubAccount1ID;SubAccount2ID;SubAccount3ID;GLYear", {ixPrimary, ixUnique}},
    {"GLAccountID", "GLAccountID", {}},
    {"SubAccount1ID", "SubAccount1ID", {}},
    {"SubAccount2ID", "SubAccount2ID", {}},
    {"SubAccount3ID", "SubAccount3ID", {}},
    {"GLAccountIDYear", "GLAccountID;GLYear", {}},
};

// Account, year, period, Source, JVNumber, TransDate and Amount are required. TransType, the
// subaccounts, the document links and JVID are not, so readers must expect nulls there.
constexpr TSchemaField kGLHistFields[] = {
    {"GLHistID", ftAutoInc, 0, false},
    {"GLAccountID", ftInteger, 0, true},
    {"SubAccount1ID", ftInteger, 0, false},
    {"SubAccount2ID", ftInteger, 0, false},
    {"SubAccount3ID", ftInteger, 0, false},
    {"GLYear", ftSmallint, 0, true},
    {"GLPeriod", ftSmallint, 0, true},
    {"Source", ftString, 2, true},
    {"TransType", ftString, 3, false},
    {"JVNumber", ftInteger, 0, true},
    {"TransDate", ftDate, 0, true},
    {"Amount", ftCurrency, 0, true},
    {"TransDescription", ftString, 60, false},
    {"VendorID", ftInteger, 0, false},
    {"APInvoiceID", ftInteger, 0, false},
    {"ChequeID", ftInteger, 0, false},
    {"CustomerID", ftInteger, 0, false},
    {"ARInvoiceID", ftInteger, 0, false},
    {"PaymentID", ftInteger, 0, false},
    {"JVID", ftInteger, 0, false},
    {"Reconciled", ftBoolean, 0, false},
    {"Reconciling", ftBoolean, 0, false},
};
// The first long field list is two string literals the compiler joins. The ";" ending the first
// piece is essential: without it FieldNames() would return one field "TransTypeJVNumber". The
// descending indexes end in GLHistID because the lines of one voucher share period, date and
// number, and GLHistID alone tells them apart. GLAccntIDPeriodDateJVDESC runs downwards in its
// account field as well, and its spelling must be kept, since FindIndex forgives only case.
constexpr TSchemaIndex kGLHistIndexes[] = {
    {"", "GLHistID", {ixPrimary, ixUnique}},
    {"GLAccountIDPeriodSourceJV",
     "GLAccountID;SubAccount1ID;SubAccount2ID;SubAccount3ID;GLYear;GLPeriod;Source;TransType;"
     "JVNumber",
     {}},
    {"PeriodDateJVDESC", "GLYear;GLPeriod;TransDate;JVNumber;GLHistID", {ixDescending}},
    {"GLAccntIDPeriodDateJVDESC",
     "GLAccountID;GLYear;GLPeriod;TransDate;JVNumber;GLHistID",
     {ixDescending}},
    {"GLPeriod", "GLPeriod", {}},
    {"GLYear", "GLYear", {}},
    {"GLAccountID", "GLAccountID", {}},
    {"SubAccount1ID", "SubAccount1ID", {}},
    {"SubAccount2ID", "SubAccount2ID", {}},
    {"SubAccount3ID", "SubAccount3ID", {}},
    {"JVID", "JVID", {}},
    {"Source", "Source", {}},
    {"TransType", "TransType", {}},
    {"TransDate", "TransDate", {}},
    {"Reconciled", "Reconciled", {}},
    {"Reconciling", "Reconciling", {}},
};

// No column is required here, though GLHist requires several of the same ones, so the engine
// accepts a voucher with no date that it would refuse as history. WriteWaitingJV looks these
// columns up by name, so a renamed column must be renamed in its list too.
constexpr TSchemaField kJVFields[] = {
    {"JVID", ftInteger, 0, false},        {"GLYear", ftSmallint, 0, false},
    {"GLPeriod", ftSmallint, 0, false},   {"JVNumber", ftInteger, 0, false},
    {"Source", ftString, 2, false},       {"TransType", ftString, 3, false},
    {"TransDate", ftDate, 0, false},      {"TransDescription", ftString, 60, false},
    {"VendorID", ftInteger, 0, false},    {"APInvoiceID", ftInteger, 0, false},
    {"ChequeID", ftInteger, 0, false},    {"CustomerID", ftInteger, 0, false},
    {"ARInvoiceID", ftInteger, 0, false}, {"PaymentID", ftInteger, 0, false},
    {"JVAmount", ftCurrency, 0, false},   {"Posted", ftBoolean, 0, false},
    {"AutoReverse", ftBoolean, 0, false},
};
// A voucher number is unique only within its year and period: number 15 may exist in period 1 and
// again in period 2. This is why the counter is asked for numbers by year and period, and why the
// plain JVNumber index is not unique. PeriodJVNumberDESC has the same fields downwards, so its
// first row is the highest number of the latest period.
constexpr TSchemaIndex kJVIndexes[] = {
    {"", "JVID", {ixPrimary, ixUnique}},
    {"Source", "Source", {}},
    {"TransType", "TransType", {}},
    {"JVNumber", "JVNumber", {}},
    {"Posted", "Posted", {}},
    {"PeriodJVNumber", "GLYear;GLPeriod;JVNumber", {ixUnique}},
    {"PeriodJVNumberDESC", "GLYear;GLPeriod;JVNumber", {ixDescending}},
};

// Each line has a single GLAmount, with no separate debit and credit columns.
constexpr TSchemaField kJVDetFields[] = {
    {"JVID", ftInteger, 0, false},          {"Seq", ftInteger, 0, false},
    {"GLAccountID", ftInteger, 0, false},   {"SubAccount1ID", ftInteger, 0, false},
    {"SubAccount2ID", ftInteger, 0, false}, {"SubAccount3ID", ftInteger, 0, false},
    {"GLAmount", ftCurrency, 0, false},
};
// Two lines of one voucher cannot share a Seq; WriteWaitingJV numbers lines from 1 when they bring
// none.
constexpr TSchemaIndex kJVDetIndexes[] = {
    {"", "JVID;Seq", {ixPrimary, ixUnique}}, {"GLAccountID", "GLAccountID", {}},
    {"SubAccount1ID", "SubAccount1ID", {}},  {"SubAccount2ID", "SubAccount2ID", {}},
    {"SubAccount3ID", "SubAccount3ID", {}},
};

constexpr TSchemaField kFStmtFields[] = {
    {"StmtID", ftInteger, 0, true},
    {"StmtTitle", ftString, 40, true},
    {"ColumnFormat", ftString, 40, true},
};
// Unlike the account names, statement titles are not unique, so a title may match several
// statements and StmtID must be used to tell them apart.
constexpr TSchemaIndex kFStmtIndexes[] = {
    {"", "StmtID", {ixPrimary, ixUnique}},
    {"StmtTitle1", "StmtTitle", {ixCaseInsensitive}},
};

// Seq identifies a line within its statement and is repeated in FStmtLAc and FStmtLTo. LineNo is
// an ordinary column, so it can change without touching the key or those rows.
constexpr TSchemaField kFStmtLinFields[] = {
    {"StmtID", ftInteger, 0, true},   {"Seq", ftInteger, 0, false},
    {"LineNo", ftInteger, 0, false},  {"LineHeading", ftString, 40, false},
    {"LineType", ftString, 14, true},
};
// StmtIDLineNo is not unique: two lines of a statement may carry the same LineNo.
constexpr TSchemaIndex kFStmtLinIndexes[] = {
    {"", "StmtID;Seq", {ixPrimary, ixUnique}},
    {"StmtIDLineNo", "StmtID;LineNo", {}},
};

// AccountTo is the one optional column, so code reading a range must handle a row that gives only
// AccountFrom.
constexpr TSchemaField kFStmtLAcFields[] = {
    {"StmtID", ftInteger, 0, true},
    {"Seq", ftInteger, 0, true},
    {"AccountFrom", ftString, 10, true},
    {"AccountTo", ftString, 10, false},
};
// AccountTo is outside the key: once a line has the range "1000" to "1999", a second one from
// "1000" to "2999" is refused.
constexpr TSchemaIndex kFStmtLAcIndexes[] = {
    {"", "StmtID;Seq;AccountFrom", {ixPrimary, ixUnique}},
};

// Each row ties a line to one TotalLineSeq, so a line may have several rows. SeqEntered is filled
// by the engine and grows as rows are added.
constexpr TSchemaField kFStmtLToFields[] = {
    {"StmtID", ftInteger, 0, true},
    {"Seq", ftInteger, 0, true},
    {"TotalLineSeq", ftInteger, 0, true},
    {"SeqEntered", ftAutoInc, 0, false},
};
// The primary index leads from a line to its totals, StmtIDTotalLineSeq from a total back to its
// lines. SeqEntered1 keeps the order of entry: if totals 9 and then 4 were added to a line, it
// gives 9, 4 where the primary index gives 4, 9.
constexpr TSchemaIndex kFStmtLToIndexes[] = {
    {"", "StmtID;Seq;TotalLineSeq", {ixPrimary, ixUnique}},
    {"StmtIDTotalLineSeq", "StmtID;TotalLineSeq", {}},
    {"SeqEntered1", "StmtID;Seq;SeqEntered", {}},
};

// CompanyTables() copies these entries into its sorted list, but the copied spans still point at
// the arrays above, so those must stay constants with static storage.
constexpr TTableDef kLedgerTables[] = {
    {"GLAccnt", kGLAccntFields, kGLAccntIndexes},
    {"GLAcSub1", kGLSubAccountFields, kGLSubAccountIndexes},
    {"GLAcSub2", kGLSubAccountFields, kGLSubAccountIndexes},
    {"GLAcSub3", kGLSubAccountFields, kGLSubAccountIndexes},
    {"GLActual", kGLActualFields, kGLActualIndexes},
    {"GLBudget", kGLBudgetFields, kGLBudgetIndexes},
    {"GLHist", kGLHistFields, kGLHistIndexes},
    {"JV", kJVFields, kJVIndexes},
    {"JVDet", kJVDetFields, kJVDetIndexes},
    {"FStmt", kFStmtFields, kFStmtIndexes},
    {"FStmtLin", kFStmtLinFields, kFStmtLinIndexes},
    {"FStmtLAc", kFStmtLAcFields, kFStmtLAcIndexes},
    {"FStmtLTo", kFStmtLToFields, kFStmtLToIndexes},
};

}  // namespace

// Returns a view, not a copy; it stays valid for the whole run of the program.
std::span<const TTableDef> LedgerCompanyTables() {
  return kLedgerTables;
}

}  // namespace kt7
