// TDataQuery: one parsed SQL statement, and the small statement-part objects
// its clauses are held in. The statement facade (query_statement.h) creates
// one per prepared text; the parser (sql_parser.cpp) fills it; verification,
// binding and execution work on it afterwards. A TDataQuery also stands for
// each sub-query (the source SELECT of INSERT ... SELECT, the SELECT of an IN
// predicate) and for each member of a set operation; those child queries are
// owned by the query that parsed them.
//
// Ownership: a query owns all its lists and their items except FJoinOrder and
// FAggregateFields (plain references into other lists), its expression trees,
// its descriptors and its child queries. Destruction frees whatever exists: a
// parse that failed half-way leaves partly filled lists, and those are freed
// like any others.
//
// Threads: a statement is used by one thread at a time (its session's).
#pragma once

#include <array>
#include <bitset>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/expr/exp_token.h"
#include "engine/storage/cursor_filter_program.h"
#include "engine/support/field_descriptor.h"
#include "engine/support/uninit_allocator.h"

namespace kt7 {

class TDataCursor;
class TDataDirectory;
class TDataSession;
class TExpressionParser;
class TExpressionVerifier;
class TFilter;
class TQueryStatement;
class TDataQuery;
class TSourceTable;
struct TRowLoopSetUp;

// --- Statement kinds (FStatementType) ---------------------------------------
inline constexpr uint8_t kSqlSelect = 1;
inline constexpr uint8_t kSqlInsert = 2;
inline constexpr uint8_t kSqlUpdate = 3;
inline constexpr uint8_t kSqlDelete = 4;
inline constexpr uint8_t kSqlCreateTable = 5;
inline constexpr uint8_t kSqlAlterTable = 6;
inline constexpr uint8_t kSqlEmptyTable = 7;
inline constexpr uint8_t kSqlOptimizeTable = 8;
inline constexpr uint8_t kSqlExportTable = 9;
inline constexpr uint8_t kSqlImportTable = 10;
inline constexpr uint8_t kSqlVerifyTable = 11;
inline constexpr uint8_t kSqlRepairTable = 12;
inline constexpr uint8_t kSqlUpgradeTable = 13;
inline constexpr uint8_t kSqlDropTable = 14;
inline constexpr uint8_t kSqlRenameTable = 15;
inline constexpr uint8_t kSqlCreateIndex = 16;
inline constexpr uint8_t kSqlDropIndex = 17;
inline constexpr uint8_t kSqlStartTransaction = 18;
inline constexpr uint8_t kSqlRollback = 19;
inline constexpr uint8_t kSqlCommit = 20;

// The database right a server-side session needs for a statement kind; -1
// for kinds that need none.
int StatementTypeRight(uint8_t kind);

// --- Set operations (FSetOperation) ------------------------------------------
inline constexpr uint8_t kSetNone = 0;
inline constexpr uint8_t kSetUnion = 1;
inline constexpr uint8_t kSetUnionAll = 2;
inline constexpr uint8_t kSetIntersect = 3;
inline constexpr uint8_t kSetIntersectAll = 4;
inline constexpr uint8_t kSetExcept = 5;
inline constexpr uint8_t kSetExceptAll = 6;

// --- Sub-query roles (FSubQueryRole) -------------------------------------------
inline constexpr uint8_t kRoleStatement = 0;
inline constexpr uint8_t kRoleInsertSource = 1;
inline constexpr uint8_t kRoleInSubQuery = 2;

// --- Aggregates of a select item (TResultField::FAggregate) ---------------------
inline constexpr uint8_t kAggNone = 0;
inline constexpr uint8_t kAggSum = 1;
inline constexpr uint8_t kAggRunSum = 2;
inline constexpr uint8_t kAggMin = 3;
inline constexpr uint8_t kAggMax = 4;
inline constexpr uint8_t kAggAvg = 5;
inline constexpr uint8_t kAggStdDev = 6;
inline constexpr uint8_t kAggCount = 8;

// --- Join types ---------------------------------------------------------------
inline constexpr uint8_t kJoinPlain = 0;  // consecutive FROM tables (TJoin only)
inline constexpr uint8_t kJoinInner = 1;
inline constexpr uint8_t kJoinLeft = 2;
inline constexpr uint8_t kJoinRight = 3;

// Slots of the descriptor buffers of a table being created or altered.
inline constexpr size_t kSqlDescriptorSize = 768;
inline constexpr size_t kSqlMaxFieldDescs = 1024;
inline constexpr size_t kSqlIndexDescSlots = 31;  // 0 primary, 1..30 secondary

using TSqlCharSet = std::bitset<256>;
using TDescriptorSlot = std::array<uint8_t, kSqlDescriptorSize>;

// One select item.
class TResultField {
 public:
  explicit TResultField(TDataQuery* query) : FQuery(query) {}
  ~TResultField();
  TResultField(const TResultField&) = delete;
  TResultField& operator=(const TResultField&) = delete;

  // Stores a changed column name; an empty result name takes it too, unless
  // the name is "*".
  void SetColumnName(std::string_view name);

  TDataQuery* FQuery;
  TSourceTable* FSourceTable = nullptr;  // table of a plain column or of an aggregate's column
  std::string FColumnName;               // as written; "*" for all columns
  int16_t FFieldNumber = 0;
  std::string FTableQualifier;
  uint8_t FSourceType = 0;
  uint8_t FSourceSubType = 0;
  int16_t FSourceSize = 0;
  uint8_t FSourceScale = 0;
  std::string FResultName;    // the alias, else the column name
  bool FDefaultName = true;   // no alias was given
  int16_t FResultNumber = 0;  // 1-based result column
  uint8_t FResultType = 0;
  uint8_t FResultSubType = 0;
  int16_t FResultSize = 0;
  uint8_t FResultScale = 0;
  bool FCalculated = false;
  uint8_t FAggregate = kAggNone;
  int16_t FCountField = 0;  // hidden count column of AVG and STDDEV
  int16_t FSumField = 0;    // hidden sum column of STDDEV
  bool FCountAll = false;   // COUNT(*)
  bool FHidden = false;     // an aggregate call found inside an expression
  bool FGroupedExpression = false;
  std::string FText;  // as written
  TExpTokenPtr FExpression;
  TExpTokenPtr FAlias;
};

// One assigned column of INSERT or UPDATE.
class TUpdateField {
 public:
  explicit TUpdateField(TDataQuery* query) : FQuery(query) {}
  TUpdateField(const TUpdateField&) = delete;
  TUpdateField& operator=(const TUpdateField&) = delete;

  TDataQuery* FQuery;
  TSourceTable* FTargetTable = nullptr;
  std::string FColumnName;  // "*" stands for all columns of the table
  int16_t FFieldNumber = 0;
  std::string FTableQualifier;
  uint8_t FType = 0;
  uint8_t FSubType = 0;
  int16_t FSize = 0;
  uint8_t FScale = 0;
  std::string FText;
  TExpTokenPtr FColumn;
};

// One assigned value of INSERT (VALUES) or UPDATE (SET).
class TUpdateValue {
 public:
  explicit TUpdateValue(TDataQuery* query) : FQuery(query) {}
  TUpdateValue(const TUpdateValue&) = delete;
  TUpdateValue& operator=(const TUpdateValue&) = delete;

  TDataQuery* FQuery;
  std::string FText;
  TExpTokenPtr FValue;  // nil until bound for sub-query values
};

// One column definition of CREATE TABLE, or one column item of ALTER TABLE.
class TCreateField {
 public:
  explicit TCreateField(TDataQuery* query) : FQuery(query) {}
  TCreateField(const TCreateField&) = delete;
  TCreateField& operator=(const TCreateField&) = delete;

  TDataQuery* FQuery;
  std::string FName;
  std::string FNewName;  // REDEFINE renaming
  int16_t FFieldNumber = 0;
  uint8_t FType = 0;
  uint8_t FSubType = 0;
  int16_t FSize = 0;  // characters of a string type
  uint8_t FScale = 0;
  std::string FDescription;
  bool FDescriptionGiven = false;
  bool FRequired = false;  // NOT NULL
  bool FNullabilityGiven = false;
  uint8_t FCharCase = 0;  // 0 NOCHANGE, 1 LOWER, 2 UPPER
  bool FCharCaseGiven = false;
  uint8_t FCompression = 0;
  bool FCompressionGiven = false;
  std::string FMinimum;
  bool FMinimumGiven = false;
  std::string FMaximum;
  bool FMaximumGiven = false;
  std::string FDefault;
  bool FDefaultGiven = false;
  bool FAdd = false;
  bool FRedefine = false;
  bool FDrop = false;
  uint16_t FPosition = 0;       // AT position, 0 none
  bool FPositionGiven = false;  // AT was written (AT 0 is refused later)
  std::string FText;
  TExpTokenPtr FNameNode;
  TExpTokenPtr FNewNameNode;
  bool FIfExists = false;
  bool FIfNotExists = false;
};

class TCreateIndexField {
 public:
  explicit TCreateIndexField(TDataQuery* query) : FQuery(query) {}
  TCreateIndexField(const TCreateIndexField&) = delete;
  TCreateIndexField& operator=(const TCreateIndexField&) = delete;

  TDataQuery* FQuery;
  std::string FName;
  bool FDescending = false;
  std::string FText;
  TExpTokenPtr FColumn;
};

// One index or primary-key definition.
class TCreateIndex {
 public:
  explicit TCreateIndex(TDataQuery* query) : FQuery(query) {}
  TCreateIndex(const TCreateIndex&) = delete;
  TCreateIndex& operator=(const TCreateIndex&) = delete;

  TDataQuery* FQuery;
  std::string FName;  // empty for a primary key
  std::vector<std::unique_ptr<TCreateIndexField>> FFields;
  bool FUnique = false;
  bool FNoCase = false;
  uint8_t FCompression = 0;  // 0 NONE, 1 DUPBYTE, 2 TRAILBYTE, 3 FULL
  bool FAdd = false;
  bool FRedefine = false;
  bool FDrop = false;
  uint32_t FLine = 0;  // where the clause stands, for messages
  uint32_t FColumn = 0;
};

class TOrderByField {
 public:
  explicit TOrderByField(TDataQuery* query) : FQuery(query) {}
  TOrderByField(const TOrderByField&) = delete;
  TOrderByField& operator=(const TOrderByField&) = delete;

  TDataQuery* FQuery;
  std::string FColumnName;
  std::string FTableQualifier;
  int16_t FResultNumber = 0;  // 0 until bound, or the number written
  bool FDescending = false;
  std::string FText;
  TExpTokenPtr FColumn;
};

class TGroupByField {
 public:
  explicit TGroupByField(TDataQuery* query) : FQuery(query) {}
  TGroupByField(const TGroupByField&) = delete;
  TGroupByField& operator=(const TGroupByField&) = delete;

  TDataQuery* FQuery;
  std::string FColumnName;
  std::string FTableQualifier;
  int16_t FResultNumber = 0;
  std::string FText;
  TExpTokenPtr FColumn;
};

// One JOIN clause as parsed. The condition is handed on to the TJoin built
// from it, which then owns it.
class TJoinExpression {
 public:
  explicit TJoinExpression(TDataQuery* query) : FQuery(query) {}
  TJoinExpression(const TJoinExpression&) = delete;
  TJoinExpression& operator=(const TJoinExpression&) = delete;

  TDataQuery* FQuery;
  uint8_t FJoinType = kJoinInner;
  TSourceTable* FTable = nullptr;  // the joined table
  TExpTokenPtr FCondition;
};

// Record images are written before they are read.
using TRecordImages = TUninitBytes;

// The rows of a join's target for one key of the outer row: record numbers
// ascending, with their images once read.
struct TJoinSeekRows {
  std::vector<int32_t> records;
  TRecordImages images;  // records.size() records of the target's size, or empty
};

// A hash of a short run of key bytes (a join's outer key, a row's grouping
// columns), eight bytes at a step.
uint64_t HashKeyBytes(std::string_view bytes);

// The kept inner rows' map hashes their keys so.
struct TSeekKeyHash {
  size_t operator()(const std::string& key) const;
};

// A join by seek whose key is looked up straight in the target's index
// (sql_source_tables.cpp); freed there.
struct TJoinDirectSeek;
struct TJoinDirectSeekDeleter {
  void operator()(TJoinDirectSeek* seek) const;
};

// One edge of the join tree.
class TJoin {
 public:
  TJoin() = default;
  // Drops the filter from the joined table's cursor.
  ~TJoin();
  TJoin(const TJoin&) = delete;
  TJoin& operator=(const TJoin&) = delete;

  TSourceTable* FSourceTable = nullptr;
  uint8_t FJoinType = kJoinPlain;
  TSourceTable* FTargetTable = nullptr;
  TExpTokenPtr FCondition;
  TFilter* FFilter = nullptr;  // on the joined table's cursor
  uint8_t FConditionLevel = 0;
  bool FPlanWritten = false;
  // The condition is one key range of the target's index per outer row: the
  // target is stepped through the range's records (FFilter stays inactive
  // unless a value cannot be served that way).
  bool FSeek = false;
  // The target's rows read by this statement, by the outer row's values.
  // They stay for the next execution while the target table's change stamp
  // (taken under its read lock) is the same.
  std::unordered_map<std::string, TJoinSeekRows, TSeekKeyHash> FSeekCache;
  size_t FSeekCacheBytes = 0;
  TJoinSeekRows FSeekScratch;  // the rows of a key the cache has no room for
  std::string FSeekKey;        // the outer row's key, built again for each row
  // The previous outer row's key and the rows it found: outer rows in key
  // order ask for the same key many times over, found again without hashing.
  std::string FSeekLastKey;
  TJoinSeekRows* FSeekLastRows = nullptr;  // null when the last key fell back to the filter
  // Where the outer row's key lies when every value the filter takes from
  // the outer rows is a plain stored column: those columns' record slots
  // (presence byte and value), so that a row whose key is kept needs no
  // evaluation. Empty when some value is computed. Found once an execution.
  struct TSeekSlot {
    const TSourceTable* table;
    uint32_t offset;
    uint32_t size;  // the value's bytes, after the presence byte
  };
  std::vector<TSeekSlot> FSeekSlots;
  bool FSeekCacheChecked = false;  // the stamp was compared in this execution
  std::array<uint32_t, 4> FSeekCacheStamp{};
  const TSourceTable* FSeekCacheTarget = nullptr;
  const TExpToken* FSeekCacheCondition = nullptr;
  // Set up with the slots when the filter is one equality on the leading
  // field of a target index and its outer value a stored column of the same
  // type: a key not kept is then listed from the outer record's bytes,
  // without refreshing and analysing the filter.
  std::unique_ptr<TJoinDirectSeek, TJoinDirectSeekDeleter> FDirectSeek;
};

// One table of the statement.
class TSourceTable {
 public:
  explicit TSourceTable(TDataQuery* query) : FQuery(query) {}
  // Frees the condition, the joins and the record buffer, closes and frees
  // the cursor and releases the database through the session.
  ~TSourceTable();
  TSourceTable(const TSourceTable&) = delete;
  TSourceTable& operator=(const TSourceTable&) = delete;

  // The name as written (ignored once the cursor exists): sets FTableName
  // (file part without the data extension) and FDatabaseName (the path of a
  // path name, else the statement's database); an empty correlation name
  // becomes the table name.
  void SetTableName(std::string_view name);
  // Ignored once the cursor exists.
  void SetCorrelationName(std::string_view name);
  // Drops every join (their filters first).
  void ClearJoins() { FJoins.clear(); }

  TDataQuery* FQuery;
  TDataDirectory* FDirectory = nullptr;  // released through the session
  TDataCursor* FCursor = nullptr;        // owned
  uint16_t FJoinLevel = 0;
  int16_t FTableNumber = 0;  // position in the statement, from 1
  std::string FDatabaseName;
  std::string FTableName;
  std::string FCorrelationName;
  bool FExclusive = false;
  uint16_t FRecordSize = 0;
  std::vector<uint8_t> FRecordBuffer;
  std::vector<std::unique_ptr<TJoin>> FJoins;
  bool FAtBeginning = false;
  bool FAtEnd = false;
  TExpTokenPtr FCondition;
  // Records that an index key range gave for this execution: while active
  // the table is stepped through them (in record number order, as its
  // cursor would show them) instead of through its cursor.
  struct TKeySeek {
    bool active = false;
    std::vector<int32_t> records;                // the WHERE condition's range
    const std::vector<int32_t>* list = nullptr;  // records, or a join's rows
    const TRecordImages* images = nullptr;       // the listed records' images, or null
    int64_t at = -1;                             // the current entry (-1: before the first)
    TExpTokenPtr form;                           // the WHERE condition as a filter would hold it
    const TExpToken* kept_form = nullptr;        // the kept placement's form when `form` is empty
  } FSeek;
  uint32_t FLine = 0;  // where the table name stands
  uint32_t FColumn = 0;
};

// The WHERE placement of a canned one-table SELECT whose condition one key
// range serves, kept from one execution of a prepared statement to the next:
// the compiled form and its analysed copy, with the constants that stand for
// parameters. A later execution puts the new parameter values into both
// trees and analyses again instead of compiling and copying the condition.
// It holds while the same cursor, table structure, WHERE tree and locale are
// in place and every parameter keeps the type it had (sql_where_optimizer.cpp
// checks each of these on every execution).
struct TPlacedWhere {
  // A constant folded from a parameter, in the form and in the analysed tree.
  struct TSlot {
    const TExpToken* param = nullptr;   // the marker in the WHERE tree
    const TExpToken* target = nullptr;  // the column of the form it was folded for
    TExpToken* form = nullptr;
    TExpToken* analysed = nullptr;
    uint8_t param_type = 0;  // the marker's type, subtype, size and scale when kept
    uint8_t param_subtype = 0;
    int32_t param_size = 0;
    uint8_t param_scale = 0;
  };
  const TExpToken* condition = nullptr;  // the WHERE tree the placement was made for
  const TSourceTable* table = nullptr;
  const TDataCursor* cursor = nullptr;
  int32_t locale = 0;
  std::vector<uint8_t> structure;  // the cursor's field count, record size and index descriptors
  TExpTokenPtr form;               // unbound, as a filter would hold it
  TExpTokenPtr analysed;
  uint8_t level = 0;
  std::vector<TSlot> slots;
};

// A sorted list of correlation names compared with CompareNamesNoCase.
class TSourceAliasStringList {
 public:
  void Add(std::string name) { items_.push_back(std::move(name)); }
  void Clear() { items_.clear(); }
  size_t Count() const { return items_.size(); }
  const std::string& operator[](size_t i) const { return items_[i]; }
  void Sort();
  // Binary search of a sorted list: found, and the index of the entry or of
  // the place to insert it.
  bool Find(std::string_view name, size_t& index) const;

 private:
  std::vector<std::string> items_;
};

class TDataQuery {
 public:
  // A query of the facade with every default.
  explicit TDataQuery(TQueryStatement* statement);
  // Frees everything in a fixed order: lists of names, source tables (joins
  // first), the result cursor and its database, the statement parts, the
  // descriptors, the expression trees, sub-queries, set members.
  ~TDataQuery();
  TDataQuery(const TDataQuery&) = delete;
  TDataQuery& operator=(const TDataQuery&) = delete;

  // --- Parsing (sql_parser.cpp) --------------------------------------------
  // Parses one statement or member from the parser's current token. Does
  // nothing when FExecuted is set. Raises engine error 11949 with the
  // position of the offending token; the query is then partly filled.
  void ParseStatement(TDataQuery* parent);
  // Raises "Duplicate table or table correlation name" at the earlier table
  // when another listed table has this correlation name.
  void CheckDuplicateCorrelationName(std::string_view name, const TSourceTable* table) const;

  // --- Services ------------------------------------------------------------
  void AddSubQuery(std::unique_ptr<TDataQuery> query);
  void AddSetQuery(std::unique_ptr<TDataQuery> query);
  // Engine error 11950 "SQL execution error - <message>" with the database.
  [[noreturn]] void RaiseError(std::string_view message) const;
  TDataSession* GetSession() const;
  TDataDirectory* GetDirectory() const;
  TExpressionParser* GetParser() const;
  TExpressionVerifier* GetVerifier() const;
  // The session's progress step in percent (100 without a session).
  int GetProgressSteps() const;
  bool IsPlanWanted() const;
  TSourceTable* GetFirstSourceTable() const {
    return FSourceTables.empty() ? nullptr : FSourceTables.front().get();
  }
  static std::string_view GetStatementTypeName(uint8_t kind);
  // In a server-side session, asks the session's right hook for the right of
  // FStatementType on the directory; the hook raises when it is missing.
  void CheckDatabaseRight(TDataDirectory* directory) const;
  // Appends to the facade's plan lines, wrapped at 80 columns with CR LF.
  void AddPlanLine(std::string_view text);
  void AddPlanLine() { AddPlanLine(std::string_view()); }
  // Moves the hidden aggregate items into FResultFields (after the select
  // items); FAggregateFields keeps listing them.
  void AppendAggregateFields();

  // --- Progress and event forwarding to the facade ---------------------------
  void DoQueryProgress(int percent, bool& abort);
  void DoProgress(int percent);
  void DoStepProgress(std::string_view step, int percent);
  void DoDataLost(uint8_t cause, std::string_view context, bool& stop_asking, bool& proceed);
  void DoLog(std::string_view message);
  // The adapters handed to table operations; each does nothing when the
  // facade has no handler.
  std::function<void(int)> ProgressAdapter();
  std::function<void(std::string_view, int)> StepProgressAdapter();
  std::function<void(uint8_t, std::string_view, bool&, bool&)> DataLostAdapter();
  std::function<void(std::string_view)> LogAdapter();

  // --- Fields (order and defaults as the statement model gives them) ---------
  TQueryStatement* FStatement;
  TDataQuery* FParentQuery = nullptr;
  std::vector<std::unique_ptr<TDataQuery>> FSubQueries;
  std::vector<std::unique_ptr<TDataQuery>> FSetQueries;
  bool FExecuted = false;
  uint8_t FStatementType = 0;
  bool FCreateNoCase = false;
  bool FCreateUnique = false;
  bool FParenthesized = false;
  double FExecutionTime = 0;
  bool FRequestLive = false;
  int32_t FRowsAffected = 0;
  int32_t FMaxRowCount = -1;
  bool FDistinct = false;
  bool FHasGroupedExpressions = false;
  bool FHasAverage = false;
  bool FHasStdDev = false;
  bool FHasRunningSum = false;
  bool FHasCalculatedColumns = false;
  bool FHasCalculatedBlob = false;
  bool FHasScanExpression = false;
  bool FHasJoinPhaseExpression = false;
  bool FHasJoins = false;
  bool FNoJoinOptimize = false;
  bool FJoinOptimizeCosts = false;
  bool FHasWhere = false;
  bool FHasHaving = false;
  bool FHasOrderBy = false;
  bool FImplicitOrderBy = false;
  bool FOrderByIndexed = false;
  uint8_t FOrderByIndex = 0;
  bool FOrderByCalculated = false;
  std::vector<std::unique_ptr<TOrderByField>> FOrderByFields;
  bool FOrderByNoCase = false;
  bool FHasGroupBy = false;
  std::vector<std::unique_ptr<TGroupByField>> FGroupByFields;
  bool FSingleGroup = false;
  bool FIndexedAggregate = false;
  uint8_t FAggregateIndex = 0;
  bool FLiveResult = false;
  uint8_t FSubQueryRole = kRoleStatement;
  uint8_t FSetOperation = kSetNone;
  std::string FTableName;
  std::string FNewTableName;
  bool FExclusive = false;
  std::string FIndexName;
  std::string FFileName;
  char FDelimiter = ',';
  bool FWithHeaders = false;
  std::unique_ptr<std::vector<std::string>> FColumnNames;  // created on demand
  std::string FDateFormat = "yyyy-mm-dd";
  std::string FTimeFormat = "hh:mm:ss.zzz ampm";
  char FDecimalSeparator = '.';
  bool FForceIndexRebuild = false;
  TDataDirectory* FResultDirectory = nullptr;  // released through the session
  TDataCursor* FResultCursor = nullptr;        // owned unless FLiveResult
  bool FHasBlobColumns = false;
  std::vector<std::unique_ptr<TSourceTable>> FSourceTables;
  std::vector<std::unique_ptr<TSourceTable>> FAutoIncTables;
  std::vector<TSourceTable*> FJoinOrder;  // not owned
  std::vector<std::unique_ptr<TJoinExpression>> FJoinExpressions;
  std::vector<std::unique_ptr<TResultField>> FResultFields;
  // Hidden aggregate items found inside select expressions. Not owned: until
  // AppendAggregateFields moves them into FResultFields they are held by
  // FHiddenAggregateFields.
  std::vector<TResultField*> FAggregateFields;
  std::vector<std::unique_ptr<TResultField>> FHiddenAggregateFields;
  std::vector<std::unique_ptr<TUpdateField>> FUpdateFields;
  std::vector<std::unique_ptr<TUpdateValue>> FUpdateValues;
  std::vector<std::unique_ptr<TCreateField>> FCreateFields;
  std::vector<std::unique_ptr<TCreateIndex>> FCreateIndexes;
  std::unique_ptr<TCreateIndex> FTextIndex;
  bool FHasCostLimit = false;
  uint64_t FCostLimit = 0;
  TExpTokenPtr FWhereExpression;
  TExpTokenPtr FHavingExpression;
  TExpTokenPtr FScanExpression;
  TExpTokenPtr FJoinPhaseExpression;
  // The join-phase expression's last outcome with the bytes of the stored
  // columns it read: a row repeating those bytes (outer rows joined to the
  // same inner row) takes the outcome again. Dropped when stepping starts.
  struct TJoinPhaseMemo {
    const TExpToken* expression = nullptr;  // null: slots not yet found
    bool usable = false;  // the expression reads only stored columns and constants
    bool known = false;   // outcome holds for bytes
    bool outcome = false;
    // Outcomes computed and taken again since the slots were found: a scan
    // whose bytes seldom repeat stops keeping outcomes (each costs a copy of
    // the bytes and a comparison).
    int32_t computed = 0;
    int32_t repeated = 0;
    std::vector<TJoin::TSeekSlot> slots;
    std::string bytes;
    std::string scratch;
    // An expression of one table's stored numeric columns and constants is
    // tested on that table's record buffer by a program instead of the tree
    // (null: no program). The fields are the program's, by the cursor's
    // field numbers.
    const TSourceTable* program_table = nullptr;
    std::vector<TFieldDescriptor> program_fields;
    TFilterRecordProgram program;
  } FJoinPhaseMemo;
  std::unique_ptr<TPlacedWhere> FPlacedWhere;  // the last execution's placement, when kept
  // The WHERE tree's last verification and the statement's parameters as
  // they were bound for it, each as type, subtype, size, scale and null flag.
  struct TVerifiedWhere {
    const TExpToken* tree = nullptr;  // null: nothing remembered
    bool allow_untyped = false;
    std::vector<int64_t> params;
  } FVerifiedWhere;
  // The parameters as bound at the last verification of assigned values
  // that are all constants or parameters: their typing depends on nothing
  // else, so the same types need no second verification.
  struct TVerifiedValues {
    bool valid = false;
    std::vector<int64_t> params;
  } FVerifiedValues;
  bool FWherePlacedFromKept = false;  // this execution placed WHERE from FPlacedWhere
  // The SELECT row loop's set-up, kept while the tables it was worked out
  // from stay (defined with the row loop).
  std::shared_ptr<TRowLoopSetUp> FRowLoopSetUp;
  std::vector<TSourceTable*> FReadLockedTables;  // the read locks this execution took
  // The room an INSERT ... VALUES builds its row in, kept between executions
  // of a prepared statement.
  std::vector<uint8_t> FInsertRecord;
  TFilter* FSubQueryFilter = nullptr;
  bool FEncrypted = false;
  std::string FPassword;
  int32_t FLocaleID = 0;
  uint32_t FIndexPageSize = 4096;
  uint32_t FBlobBlockSize = 512;
  std::string FDescription;
  int16_t FUserMajorVersion = 1;
  uint16_t FUserMinorVersion = 0;
  uint32_t FLastAutoInc = 0xFFFFFFFFu;
  bool FNoBackup = false;
  int32_t FCommitInterval = 0;
  bool FCommitFlush = false;
  bool FEncryptedGiven = false;
  bool FLocaleGiven = false;
  bool FIndexPageSizeGiven = false;
  bool FBlobBlockSizeGiven = false;
  bool FDescriptionGiven = false;
  bool FUserMajorGiven = false;
  bool FUserMinorGiven = false;
  bool FCommitIntervalGiven = false;
  int32_t FTop = -1;
  bool FIfExists = false;
  bool FIfNotExists = false;
  std::vector<std::string> FStopWords;
  bool FStopWordsGiven = false;
  TSqlCharSet FSpaceChars;
  bool FSpaceCharsGiven = false;
  TSqlCharSet FIncludeChars;
  bool FIncludeCharsGiven = false;
  bool FSelectAll = false;
  std::unique_ptr<std::vector<std::string>> FTransactionTables;  // created on demand
  // Field descriptors of a table being created or altered: slot n holds
  // field n; allocated zero-filled on demand (AllocateFieldDescs).
  uint16_t FFieldDescCount = 0;
  std::unique_ptr<std::vector<TDescriptorSlot>> FFieldDescs;
  uint8_t FIndexCount = 0;  // last index descriptor slot in use
  std::unique_ptr<std::vector<TDescriptorSlot>> FIndexDescs;
  std::unique_ptr<TDescriptorSlot> FTextIndexDesc;
  std::string FStatementText;
  bool FSelectIdentity = false;
  bool FStructureChanged = false;
  bool FHasPlainColumns = false;
  bool FHasAggregates = false;

  // Zero-filled descriptor buffers (kSqlMaxFieldDescs field slots,
  // kSqlIndexDescSlots index slots, one text-index slot), made once.
  void AllocateFieldDescs();
  void AllocateIndexDescs();
};

// Wraps text at max_col columns with break_text, breaking after a blank,
// comma or hyphen (or at an existing line break); a word longer than a line
// stays whole.
std::string WrapPlanText(std::string_view text, std::string_view break_text, size_t max_col);

}  // namespace kt7
