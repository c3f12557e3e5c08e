// The SQL statement parser: one SQL text becomes a filled TDataQuery. It is
// recursive descent over the expression parser's tokenizer and uses that
// parser for every expression, column reference, constant and type name.
// Clauses are read strictly in their fixed order; the first token that does
// not fit raises engine error 11949 at its position (no recovery).
//
// Relies on: the expression parser (tokens, expressions, the invalid and
// expected forms), the expression verifier (kind and type checks, positioned
// errors), the evaluator (constant texts of a text index), and the statement
// model. Must never: recurse past the shared nesting bound, leave a
// sub-query's query current in the tokenizer after it returns or fails, or
// own a node in two places.
#include "engine/sql/sql_parser.h"

#include <algorithm>
#include <charconv>
#include <span>
#include <string_view>

#include "engine/core/data_engine.h"
#include "engine/expr/expression_evaluator.h"
#include "engine/expr/expression_parser.h"
#include "engine/expr/expression_tree.h"
#include "engine/expr/expression_verifier.h"
#include "engine/sql/query_statement.h"
#include "engine/sql/sql_query.h"
#include "engine/storage/data_directory.h"
#include "engine/support/locales.h"
#include "engine/support/text_helpers.h"
#include "platform/core/cp1252.h"

namespace kt7 {

namespace {

// Limits more than names: Counted applies it to clause texts, defaults, descriptions and passwords
// too. FStatementText is stored without this cut.
constexpr size_t kMaxName = 255;

// Expression parse options of the clauses.
constexpr uint8_t kSelectItemOptions = poAggregates | poStar | poPredicates | poQualifiedNames;
// Used for assigned columns, GROUP BY and ORDER BY items and result aliases: a possibly qualified
// name or a constant, without aggregates or predicates.
constexpr uint8_t kOperandOptions = poQualifiedNames;
// Of these option sets, this one alone carries poSubQueries, so a sub-query is accepted in WHERE
// but not in ON, HAVING or an assigned value.
constexpr uint8_t kWhereOptions = poPredicates | poParameters | poSubQueries | poQualifiedNames;
constexpr uint8_t kHavingOptions = poAggregates | poPredicates | poQualifiedNames;
constexpr uint8_t kOnOptions = poPredicates | poParameters | poQualifiedNames;
constexpr uint8_t kUpdateValueOptions = poPredicates | poParameters | poQualifiedNames;
// Leaves out poQualifiedNames, unlike the UPDATE value options, where a value may refer to a
// column of a named table.
constexpr uint8_t kInsertValueOptions = poPredicates | poParameters;

using Words = std::span<const std::string_view>;

// Words that end a SELECT from-item's table name instead of naming it.
constexpr std::string_view kSelectAliasStops[] = {
    "EXCLUSIVE", "LEFT",           "RIGHT",  "INNER",     "JOIN",  "WHERE",
    "ORDER",     "GROUP",          "HAVING", "TOP",       "RANGE", "ENCRYPTED",
    "LOCALE",    "NOJOINOPTIMIZE", "UNION",  "INTERSECT", "EXCEPT"};
// Also serves the FROM list of DELETE. COMMIT is a plain stop word here because both statements
// can end in a commit clause; the SELECT list lacks it and relies on the commit_ends flag instead.
constexpr std::string_view kUpdateAliasStops[] = {"EXCLUSIVE", "LEFT",  "RIGHT",  "INNER",
                                                  "JOIN",      "WHERE", "COMMIT", "NOJOINOPTIMIZE"};
// A joined table must be followed by ON, with at most EXCLUSIVE in between, so other bare words
// may serve as its correlation name.
constexpr std::string_view kJoinAliasStops[] = {"EXCLUSIVE", "ON"};
// Words that end the column list of CREATE TABLE.
constexpr std::string_view kColumnListStops[] = {"CONSTRAINT", "PRIMARY",     "UNIQUE", "NOCASE",
                                                 "TEXT",       "DESCRIPTION", "BLOB",   "LOCALE",
                                                 "ENCRYPTED",  "USER"};
// Tokens after a REDEFINE column that do not start its new name.
constexpr std::string_view kRedefineStops[] = {
    "AT",      "DESCRIPTION", "NOT",       "NULLABLE", "DEFAULT", "MIN",     "MINIMUM", "MAX",
    "MAXIMUM", "CHARCASE",    "COMPRESS",  "TEXT",     "STOP",    "SPACE",   "INCLUDE", "INDEX",
    "BLOB",    "LOCALE",      "ENCRYPTED", "USER",     "LAST",    "NOBACKUP"};
// Tells a table-level key from a column, both after the column list of CREATE TABLE and after ADD
// or REDEFINE in ALTER TABLE. ParsePrimaryKey accepts these words in this same order.
constexpr std::string_view kPrimaryKeyStarts[] = {"CONSTRAINT", "PRIMARY", "UNIQUE", "NOCASE"};
// Other bare words after a select item are taken as its alias, so "SELECT a b FROM t" is column a
// with the alias b.
constexpr std::string_view kItemAliasStops[] = {"INTO", "FROM"};
constexpr std::string_view kInsertAliasStops[] = {"EXCLUSIVE", "VALUES", "SELECT"};
constexpr std::string_view kUpdateTargetAliasStops[] = {"EXCLUSIVE", "SET"};
constexpr std::string_view kAlterItemStarts[] = {"ADD", "REDEFINE", "DROP"};
// Words that ParseDefaultValue accepts without quotes. They are kept as text and not evaluated
// while parsing.
constexpr std::string_view kDefaultWords[] = {"CURRENT_DATE", "CURRENT_TIME", "CURRENT_TIMESTAMP",
                                              "CURRENT_GUID", "TRUE",         "FALSE"};

// Cuts silently instead of raising an error: a name of 300 characters keeps its first 255, and two
// names that differ only after that become equal.
std::string Counted(std::string text) {
  if (text.size() > kMaxName) text.resize(kMaxName);
  return text;
}

// The value of an integer constant, held within [low, high].
int64_t ClampedInteger(const TExpToken& node, int64_t low, int64_t high) {
  // The caller must have checked that the node is an integer constant. The stored width depends on
  // the type, so a large integer is read as 64 bits and other integers as 32.
  const int64_t value =
      node.DataType == kExpTypeLargeInt ? node.GetValueAs<int64_t>() : node.GetValueAs<int32_t>();
  // Clamping comes before the callers' narrowing casts. With the int16 range, 65537 becomes 32767;
  // a bare cast would turn it into 1 and make it look like a valid small number.
  return std::clamp(value, low, high);
}

// Tests a range of function codes, so the aggregates must stay contiguous from kFnSum to
// kFnStdDev. A code added inside the range also needs a case in AggregateOfCall, or it is
// classified as kAggNone.
bool IsAggregateCall(const TExpToken* node) {
  return node != nullptr && node->Kind == kExpFunction && node->Code >= kFnSum &&
         node->Code <= kFnStdDev;
}

uint8_t AggregateOfCall(uint8_t code) {
  switch (code) {
    case kFnSum:
      return kAggSum;
    case kFnRunSum:
      return kAggRunSum;
    case kFnMin:
      return kAggMin;
    case kFnMax:
      return kAggMax;
    case kFnAvg:
      return kAggAvg;
    case kFnStdDev:
      return kAggStdDev;
    case kFnCount:
      return kAggCount;
    default:
      return kAggNone;
  }
}

// Parses a sub-query or set member one nesting level down, with the child as
// the tokenizer's current query; the parent is current again afterwards,
// also when the child fails.
void ParseChildQuery(TExpressionParser& parser, TDataQuery& parent, TDataQuery& child) {
  // The scope is taken before the current query is switched, so a refused depth leaves the parent
  // current. Its destructor gives the level back on both the normal and the failing path.
  TExpressionParser::NestingScope scope(parser);
  parser.Query = &child;
  try {
    child.ParseStatement(&parent);
  } catch (...) {
    parser.Query = &parent;
    throw;
  }
  parser.Query = &parent;
}

// One statement or member being read into a query. The tokenizer and the
// verifier belong to the facade; the current query is the parser's Query.
class StatementReader {
 public:
  StatementReader(TDataQuery& query, TExpressionParser& parser, TExpressionVerifier& verifier)
      : q_(query), p_(parser), v_(verifier) {}

  void Parse();

 private:
  // --- Tokens ----------------------------------------------------------------
  bool Is(std::string_view word) const { return p_.IsKeyword(word); }
  // An empty list matches nothing. The test consumes no token, so callers can look ahead and leave
  // the word to the method that handles it.
  bool IsAny(Words words) const {
    for (std::string_view w : words) {
      if (p_.IsKeyword(w)) return true;
    }
    return false;
  }
  // Handles optional words: on a match the token is consumed, otherwise the tokenizer stays where
  // it is. Chains of Skip calls therefore try alternatives on the same token.
  bool Skip(std::string_view word) {
    if (!p_.IsKeyword(word)) return false;
    p_.NextToken();
    return true;
  }
  void Next() { p_.NextToken(); }
  [[noreturn]] void Expected(std::string_view what) const { p_.ErrorExpected(what); }
  // Raises the error before moving on, so the reported position is that of the token that did not
  // fit.
  void Require(std::string_view word) {
    if (!p_.IsKeyword(word)) Expected(word);
    p_.NextToken();
  }
  void RequireChar(char c) {
    if (!p_.IsToken(static_cast<uint8_t>(c))) Expected(std::string_view(&c, 1));
    p_.NextToken();
  }
  bool IsName() const { return p_.IsIdentifierToken(); }
  // A name that is not one of the stop words (stop words match plain
  // identifiers only, so a bracketed or quoted word is always a name).
  bool IsBareName(Words stops) const { return IsName() && !IsAny(stops); }
  // Does not check the token itself; the caller tests IsName or IsStringToken first. That is why
  // it can also take the quoted date and time formats of an export or import.
  std::string TakeName() {
    std::string name = Counted(p_.GetTokenString());
    p_.NextToken();
    return name;
  }
  // The current token as a 32-bit integer; false for any other token.
  bool IntegerToken(int32_t& value) const;
  int32_t TakeInteger();
  // Ends at the last consumed token and not at the current one, so the lookahead token and the
  // blanks before it stay out. For "a + b , c" started at a, the result is "a + b" once the comma
  // is current. Empty when nothing was consumed since start.
  std::string TextFrom(size_t start) const {
    const std::string& text = p_.GetText();
    const size_t end = p_.GetPreviousTokenEnd();
    if (end <= start || start >= text.size()) return {};
    return text.substr(start, std::min(end, text.size()) - start);
  }

  // --- Shared pieces -----------------------------------------------------------
  void SetLabel(size_t start);
  std::string ParseTableName();
  void EndOfStatement();
  // True for a set member, an IN sub-query and the source of an INSERT. Such a query may not use
  // INTO, and it leaves the token after it to its parent instead of demanding the end of the
  // statement.
  bool IsSubordinate() const { return q_.FSubQueryRole != kRoleStatement || q_.FSetOperation != 0; }
  TSourceTable* AddSourceTable(const std::string& name, const std::string& correlation,
                               uint32_t line, uint32_t column);
  // table-name [correlation] ["EXCLUSIVE"], added to the source tables.
  // With commit_ends (the FROM tables of INSERT's source query) a bare
  // COMMIT begins the commit clause instead of naming the table.
  TSourceTable* ParseSourceTable(Words alias_stops, bool commit_ends = false);
  // An assigned column of INSERT or UPDATE, and an assigned value.
  void ParseUpdateColumn();
  void ParseUpdateValue(uint8_t options);
  // [ "AS" name | bare name that is none of the stops ]; empty when absent.
  std::string ParseCorrelationName(Words alias_stops, bool commit_ends);
  void ParseFromItem(Words alias_stops, int& parens);
  // from-item { "," from-item }
  void ParseFromList(Words alias_stops);
  void ParseJoins(int& parens);
  void ParseJoinOptimizeOptions();
  void ParseWhere();
  void ParseCommitClause();
  void ParseIfExists();
  void ParseIfNotExists();
  void ParseLocale();
  void ParseEncrypted();
  void ParseSelectOptions();
  void ParseTableOptions();
  void ParseTextIndex();
  std::string ParseConstantText();
  // A text index may list no columns; other indexes list one at least.
  void ParseIndexColumns(TCreateIndex& index, bool allow_empty = false);
  void ParseIndexCompression(TCreateIndex& index);
  std::unique_ptr<TCreateIndex> ParsePrimaryKey();
  std::unique_ptr<TCreateField> ParseColumnDefinition(bool type_required);
  void ReadColumnType(TCreateField& field, TExpToken& node);
  void ParseColumnOptions(TCreateField& field, bool allow_keys);
  std::string ParseDefaultValue(std::string_view what);
  char ParseCharacter();

  // --- Statements -----------------------------------------------------------
  void Dispatch();
  void ParseSelect();
  void ParseSelectItem();
  void ClassifyAggregate(TResultField& field, const TExpToken& call, int32_t line, int32_t column);
  void CollectAggregates(TExpToken& node, int32_t line, int32_t column);
  // A GROUP BY or ORDER BY item: a column, or the integer number of a
  // result column.
  template <class Item>
  Item& ParseSortItem(std::vector<std::unique_ptr<Item>>& list);
  bool ParseDescending();
  void ParseGroupBy();
  void ParseOrderBy();
  void ParseSetOperations();
  void AddImplicitOrderBy();
  void ParseInsert();
  void ParseUpdate();
  void ParseUpdateFromList();
  void ParseDelete();
  void ParseCreateTable();
  void ParseAlterTable();
  void ParseAlterItem();
  void ParseTableOnly();
  void ParseOptimize();
  void ParseExportImport(bool is_export);
  void ParseRepair();
  void ParseRename();
  void ParseCreateIndex();
  void ParseDropIndex();
  void ParseStartTransaction();
  void ParseCommit();

  TDataQuery& q_;
  TExpressionParser& p_;
  TExpressionVerifier& v_;
  // A new reader is made for each parsed query, so numbering starts again at 1 in a sub-query or
  // set member.
  int16_t table_count_ = 0;  // FROM tables numbered so far
};

bool StatementReader::IntegerToken(int32_t& value) const {
  if (!p_.IsToken(kTokenInteger)) return false;
  // The whole token must convert and fit in 32 bits: 2147483648 overflows and gives false, as does
  // text with a remainder after the digits. The caller may use value only when the result is true.
  const std::string text = p_.GetTokenText();
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size();
}

int32_t StatementReader::TakeInteger() {
  int32_t value = 0;
  if (!IntegerToken(value)) Expected("Integer");
  p_.NextToken();
  return value;
}

// Builds the statement name used as context by the parser and the verifier from the words consumed
// so far. It must run after the leading words and before the body: "create unique" gives "CREATE
// UNIQUE SQL statement". Line breaks are dropped, not replaced by blanks.
void StatementReader::SetLabel(size_t start) {
  const std::string& text = p_.GetText();
  const size_t end = std::min(p_.GetPreviousTokenEnd(), text.size());
  std::string label;
  for (size_t i = start; i < end; ++i) {
    if (text[i] != '\r' && text[i] != '\n') label += Cp1252Upper(text[i]);
  }
  label += " SQL statement";
  p_.ContextName = label;
  v_.ContextName = std::move(label);
}

// Accepts one name, or two joined by a single backslash, and returns them as one text. A second
// backslash is not consumed and is left to the caller, which then meets a token it does not
// expect.
std::string StatementReader::ParseTableName() {
  if (!IsName()) Expected("table name");
  std::string name = p_.GetTokenString();
  p_.NextToken();
  if (p_.IsToken('\\')) {
    p_.NextToken();
    if (!IsName()) Expected("table name");
    name += '\\';
    name += p_.GetTokenString();
    p_.NextToken();
  }
  return Counted(std::move(name));
}

void StatementReader::EndOfStatement() {
  // A ";" ends the statement and nothing after it is read, not even its
  // next token.
  if (p_.IsToken(';')) return;
  if (!p_.IsToken(kTokenEnd)) Expected("end of statement");
}

TSourceTable* StatementReader::AddSourceTable(const std::string& name,
                                              const std::string& correlation, uint32_t line,
                                              uint32_t column) {
  auto table = std::make_unique<TSourceTable>(&q_);
  // Numbers start at 1 and follow the order in which the tables are written, joined tables
  // included.
  table->FTableNumber = ++table_count_;
  table->FLine = line;
  table->FColumn = column;
  if (!correlation.empty()) table->SetCorrelationName(correlation);
  table->SetTableName(name);
  // Runs before the table is added, so a duplicate name raises an error while the new table is
  // still owned here and the query's list is unchanged.
  q_.CheckDuplicateCorrelationName(table->FCorrelationName, table.get());
  q_.FSourceTables.push_back(std::move(table));
  // The table lives on the heap, so this pointer stays good when the vector grows. ParseJoins
  // keeps it in the join's FTable.
  return q_.FSourceTables.back().get();
}

TSourceTable* StatementReader::ParseSourceTable(Words alias_stops, bool commit_ends) {
  // The position is read before the name is consumed, because a duplicate name found later is
  // reported at the position stored in a table.
  const uint32_t line = static_cast<uint32_t>(p_.GetTokenLine());
  const uint32_t column = static_cast<uint32_t>(p_.GetTokenColumn());
  const std::string name = ParseTableName();
  const std::string correlation = ParseCorrelationName(alias_stops, commit_ends);
  TSourceTable* table = AddSourceTable(name, correlation, line, column);
  if (Skip("EXCLUSIVE")) table->FExclusive = true;
  return table;
}

// Appends to FUpdateFields, while ParseUpdateValue appends to FUpdateValues. Entries at the same
// index belong together, so in UPDATE the two calls must alternate for each assignment.
void StatementReader::ParseUpdateColumn() {
  const size_t start = p_.GetTokenStart();
  q_.FUpdateFields.push_back(std::make_unique<TUpdateField>(&q_));
  TUpdateField& field = *q_.FUpdateFields.back();
  field.FColumn = p_.ParsePrimary(kOperandOptions);
  v_.RequireColumn(*field.FColumn);
  field.FColumnName = Counted(field.FColumn->Name);
  field.FTableQualifier = Counted(field.FColumn->TableName);
  field.FText = Counted(TextFrom(start));
}

void StatementReader::ParseUpdateValue(uint8_t options) {
  const size_t start = p_.GetTokenStart();
  q_.FUpdateValues.push_back(std::make_unique<TUpdateValue>(&q_));
  TUpdateValue& value = *q_.FUpdateValues.back();
  value.FValue = p_.ParseExpression(options);
  value.FText = Counted(TextFrom(start));
}

std::string StatementReader::ParseCorrelationName(Words alias_stops, bool commit_ends) {
  // After AS a name is mandatory and the stop words do not apply, so a stop word can still be used
  // as a correlation name there.
  if (Skip("AS")) {
    if (!IsName()) Expected("table correlation name");
    return TakeName();
  }
  if (IsBareName(alias_stops) && !(commit_ends && Is("COMMIT"))) {
    return TakeName();
  }
  return {};
}

void StatementReader::ParseFromItem(Words alias_stops, int& parens) {
  // The count is checked before it grows, so a long run of opening parentheses meets the same
  // nesting bound as expressions do. It is passed by reference because the matching ")" is
  // consumed in ParseJoins.
  while (p_.IsToken('(')) {
    p_.CheckNesting(parens + 1);
    ++parens;
    p_.NextToken();
  }
  ParseSourceTable(alias_stops, q_.FSubQueryRole == kRoleInsertSource);
  ParseJoins(parens);
}

void StatementReader::ParseFromList(Words alias_stops) {
  int parens = 0;  // "(" before tables, counted across the whole clause
  ParseFromItem(alias_stops, parens);
  while (p_.SkipToken(',')) {
    // A comma counts as a join even without a JOIN clause, since the query then reads more than
    // one table.
    q_.FHasJoins = true;
    ParseFromItem(alias_stops, parens);
  }
}

void StatementReader::ParseJoinOptimizeOptions() {
  // The two options have a fixed order: JOINOPTIMIZECOSTS before NOJOINOPTIMIZE leaves the second
  // word unread and fails in the caller.
  if (Skip("NOJOINOPTIMIZE")) q_.FNoJoinOptimize = true;
  if (Skip("JOINOPTIMIZECOSTS")) q_.FJoinOptimizeCosts = true;
}

void StatementReader::ParseJoins(int& parens) {
  // Join clauses begin with a plain identifier, so a comma, a ")" or the end of the text leaves at
  // once.
  if (!p_.IsToken(kTokenIdentifier)) return;
  bool joined = false;
  for (;;) {
    uint8_t type = 0;
    if (Skip("JOIN")) {
      type = kJoinInner;
    } else if (Skip("INNER")) {
      Require("JOIN");
      type = kJoinInner;
    } else if (Skip("LEFT")) {
      Skip("OUTER");
      Require("JOIN");
      type = kJoinLeft;
    } else if (Skip("RIGHT")) {
      Skip("OUTER");
      Require("JOIN");
      type = kJoinRight;
    } else {
      break;
    }
    joined = true;
    q_.FHasJoins = true;
    TSourceTable* table = ParseSourceTable(kJoinAliasStops);
    Require("ON");
    auto join = std::make_unique<TJoinExpression>(&q_);
    join->FJoinType = type;
    join->FTable = table;
    // The join is added in written order, and its right-hand table was added to the source tables
    // just before it.
    q_.FJoinExpressions.push_back(std::move(join));
    q_.FJoinExpressions.back()->FCondition = p_.ParseExpression(kOnOptions);
    // Closes only parentheses that this FROM clause opened; a further ")" belongs to an enclosing
    // sub-query or SELECT. In "((a JOIN b ON x) JOIN c ON y)" the count goes from 2 to 1 after x
    // and to 0 after y.
    while (parens > 0 && p_.IsToken(')')) {
      --parens;
      p_.NextToken();
    }
  }
  if (!joined) return;
  if (Is("FULL")) p_.ErrorInvalid(false);
  // Once a join has been read, the open parentheses must be closed before the next item: "(a JOIN
  // b ON x, c)" is refused at the comma.
  if (parens > 0) Expected(")");
}

void StatementReader::ParseWhere() {
  if (!Skip("WHERE")) return;
  q_.FHasWhere = true;
  q_.FWhereExpression = p_.ParseExpression(kWhereOptions);
}

void StatementReader::ParseCommitClause() {
  // COMMIT alone is an error here, because the clause has to give an interval, FLUSH or both.
  // FLUSH comes after the interval: in "COMMIT FLUSH INTERVAL 5" the word INTERVAL is left over
  // and refused.
  if (!Skip("COMMIT")) return;
  if (Skip("INTERVAL")) {
    q_.FCommitInterval = TakeInteger();
    q_.FCommitIntervalGiven = true;
    if (Skip("FLUSH")) q_.FCommitFlush = true;
  } else if (Skip("FLUSH")) {
    q_.FCommitFlush = true;
  } else {
    Expected("INTERVAL and/or FLUSH");
  }
}

void StatementReader::ParseIfExists() {
  if (!Skip("IF")) return;
  Require("EXISTS");
  q_.FIfExists = true;
}

void StatementReader::ParseIfNotExists() {
  if (!Skip("IF")) return;
  Require("NOT");
  Require("EXISTS");
  q_.FIfNotExists = true;
}

void StatementReader::ParseLocale() {
  if (!Skip("LOCALE")) return;
  // A query without a directory falls back to the shared engine, so locales can be checked before
  // any database is open.
  const TDataDirectory* directory = q_.GetDirectory();
  const TDataEngine& engine = directory != nullptr ? directory->Engine() : Engine();
  if (Skip("CODE")) {
    if (!p_.IsToken(kTokenInteger)) Expected("Integer");
    int32_t id = 0;
    // The number is tested against the engine while it is still the current token, so an unknown
    // code is reported at the code itself. The locale name below is handled in the same order.
    if (!IntegerToken(id) || !engine.IsValidLocaleID(static_cast<LocaleID>(id))) {
      Expected("locale code");
    }
    p_.NextToken();
    q_.FLocaleID = id;
  } else {
    if (!IsName()) Expected("locale constant");
    const std::string name = p_.GetTokenString();
    if (!engine.LocaleExists(name)) Expected("locale constant");
    q_.FLocaleID = static_cast<int32_t>(engine.GetLocaleIDByName(name));
    p_.NextToken();
  }
  q_.FLocaleGiven = true;
}

void StatementReader::ParseEncrypted() {
  if (!Skip("ENCRYPTED")) return;
  Require("WITH");
  if (!p_.IsStringToken()) Expected("String");
  q_.FPassword = Counted(p_.GetTokenString());
  q_.FEncrypted = !q_.FPassword.empty();
  // Records that the clause was written, while FEncrypted records whether it supplied a password.
  q_.FEncryptedGiven = true;
  p_.NextToken();
}

void StatementReader::ParseSelectOptions() {
  // The options are read in one fixed order, TOP first. A SELECT with set members comes here
  // twice: once before the set operators and once after the ORDER BY of the whole set.
  if (Skip("TOP")) q_.FTop = TakeInteger();
  ParseLocale();
  ParseEncrypted();
  ParseJoinOptimizeOptions();
}

// --- Dispatch ---------------------------------------------------------------------

void StatementReader::Parse() {
  // Taken before an opening parenthesis is consumed, so the stored text of a parenthesized SELECT
  // includes it. ParseInSubQuery hands this text on to the expression parser.
  const size_t start = p_.GetTokenStart();
  Dispatch();
  q_.FStatementText = TextFrom(start);
}

void StatementReader::Dispatch() {
  // Only a SELECT may start with a parenthesis, as a statement of its own or as a set member.
  // ParseSelect consumes the matching ")", guided by FParenthesized, which must be set before the
  // call.
  if (p_.IsToken('(')) {
    p_.NextToken();
    const size_t label_start = p_.GetTokenStart();
    Require("SELECT");
    q_.FParenthesized = true;
    q_.FStatementType = kSqlSelect;
    SetLabel(label_start);
    ParseSelect();
    return;
  }
  const size_t start = p_.GetTokenStart();
  // Children (set members, sub-queries) are always SELECTs.
  if (q_.FParentQuery != nullptr && !Is("SELECT")) Expected("SELECT");
  // Zero means that no leading word has matched, which the table lookup below relies on; a
  // statement kind must therefore not have the value 0.
  uint8_t kind = 0;
  if (Skip("SELECT")) {
    kind = kSqlSelect;
  } else if (Skip("INSERT")) {
    kind = kSqlInsert;
  } else if (Skip("UPDATE")) {
    kind = kSqlUpdate;
  } else if (Skip("DELETE")) {
    kind = kSqlDelete;
  } else if (Skip("CREATE")) {
    if (Skip("TABLE")) {
      kind = kSqlCreateTable;
    } else if (Skip("INDEX")) {
      kind = kSqlCreateIndex;
    } else if (Skip("UNIQUE")) {
      kind = kSqlCreateIndex;
      // Only the first modifier is consumed here. ParseCreateIndex reads the other one and sees
      // from these flags that INDEX is still to come.
      q_.FCreateUnique = true;
    } else if (Skip("NOCASE")) {
      kind = kSqlCreateIndex;
      q_.FCreateNoCase = true;
    } else {
      Expected("TABLE, INDEX, UNIQUE, or NOCASE");
    }
  } else if (Skip("DROP")) {
    if (Skip("TABLE")) {
      kind = kSqlDropTable;
    } else if (Skip("INDEX")) {
      kind = kSqlDropIndex;
    } else {
      Expected("TABLE or INDEX");
    }
  } else if (Skip("START")) {
    Require("TRANSACTION");
    kind = kSqlStartTransaction;
  } else if (Skip("ROLLBACK")) {
    kind = kSqlRollback;
  } else if (Skip("COMMIT")) {
    kind = kSqlCommit;
  } else {
    static constexpr struct {
      const char* word;
      uint8_t kind;
    } kTableWords[] = {
        {"ALTER", kSqlAlterTable},   {"EMPTY", kSqlEmptyTable},     {"OPTIMIZE", kSqlOptimizeTable},
        {"EXPORT", kSqlExportTable}, {"IMPORT", kSqlImportTable},   {"VERIFY", kSqlVerifyTable},
        {"REPAIR", kSqlRepairTable}, {"UPGRADE", kSqlUpgradeTable}, {"RENAME", kSqlRenameTable}};
    for (const auto& w : kTableWords) {
      if (Skip(w.word)) {
        // The words of this list are followed by TABLE. Once one has matched, a missing TABLE is
        // reported as such and the search does not go on.
        Require("TABLE");
        kind = w.kind;
        break;
      }
    }
    if (kind == 0) {
      Expected(
          "SELECT, INSERT, UPDATE, DELETE, CREATE, ALTER, DROP, RENAME, EMPTY, OPTIMIZE, EXPORT, "
          "IMPORT, VERIFY, REPAIR, UPGRADE, START, ROLLBACK, or COMMIT");
    }
  }
  q_.FStatementType = kind;
  SetLabel(start);
  switch (kind) {
    case kSqlSelect:
      // Returns past the common end check, because a SELECT may be a child that ends at a ")" or a
      // set operator. ParseSelect checks the end itself when it is not subordinate.
      ParseSelect();
      return;
    case kSqlInsert:
      ParseInsert();
      break;
    case kSqlUpdate:
      ParseUpdate();
      break;
    case kSqlDelete:
      ParseDelete();
      break;
    case kSqlCreateTable:
      ParseCreateTable();
      break;
    case kSqlAlterTable:
      ParseAlterTable();
      break;
    case kSqlEmptyTable:
    case kSqlVerifyTable:
    case kSqlUpgradeTable:
    case kSqlDropTable:
      ParseTableOnly();
      break;
    case kSqlOptimizeTable:
      ParseOptimize();
      break;
    case kSqlExportTable:
    case kSqlImportTable:
      ParseExportImport(kind == kSqlExportTable);
      break;
    case kSqlRepairTable:
      ParseRepair();
      break;
    case kSqlRenameTable:
      ParseRename();
      break;
    case kSqlCreateIndex:
      ParseCreateIndex();
      break;
    case kSqlDropIndex:
      ParseDropIndex();
      break;
    case kSqlStartTransaction:
      ParseStartTransaction();
      break;
    case kSqlRollback:
      Skip("WORK");
      break;
    case kSqlCommit:
      ParseCommit();
      break;
    default:
      break;
  }
  EndOfStatement();
}

// --- SELECT ---------------------------------------------------------------------------

void StatementReader::ParseSelect() {
  // The two "@" signs arrive as separate tokens. This form has no select list and no FROM clause,
  // so it returns before any other clause is read.
  if (p_.IsToken('@')) {
    p_.NextToken();
    if (!p_.IsToken('@')) Expected("@");
    p_.NextToken();
    Require("IDENTITY");
    q_.FSelectIdentity = true;
    if (!IsSubordinate()) EndOfStatement();
    return;
  }
  Skip("ALL");
  if (Skip("DISTINCT")) q_.FDistinct = true;
  ParseSelectItem();
  while (p_.SkipToken(',')) ParseSelectItem();
  // Set for a lone plain star. The aggregate test is needed because COUNT(*) also stores "*" as
  // its column name, and "SELECT *, a" fails on the number of fields.
  if (q_.FResultFields.size() == 1 && !q_.FResultFields[0]->FCalculated &&
      q_.FResultFields[0]->FAggregate == kAggNone && q_.FResultFields[0]->FColumnName == "*") {
    q_.FSelectAll = true;
  }
  if (Is("INTO")) {
    // A child query feeds its parent and cannot write a table of its own, so INTO is refused at
    // the word itself.
    if (IsSubordinate()) p_.ErrorInvalid(false);
    p_.NextToken();
    q_.FTableName = ParseTableName();
    q_.FRequestLive = false;
  }
  Require("FROM");
  ParseFromList(kSelectAliasStops);
  ParseWhere();
  ParseGroupBy();
  if (Skip("HAVING")) {
    q_.FHasHaving = true;
    q_.FHavingExpression = p_.ParseExpression(kHavingOptions);
  }
  // A set member leaves ORDER BY and further set operators to its parent. In "SELECT a FROM t
  // UNION SELECT a FROM u ORDER BY 1" the member stops at ORDER, and the sort applies to the whole
  // union.
  const bool member = q_.FSetOperation != 0;
  if (!member) ParseOrderBy();
  ParseSelectOptions();
  if (q_.FParenthesized) RequireChar(')');
  // An ORDER BY already read closes the query, so a UNION after it is not taken and fails at the
  // end check of a top-level SELECT.
  if (!member && !q_.FHasOrderBy) {
    const size_t before = q_.FSetQueries.size();
    ParseSetOperations();
    // ORDER BY and the options are tried a second time only when a member was added; otherwise
    // they had their turn above.
    if (q_.FSetQueries.size() != before) {
      ParseOrderBy();
      ParseSelectOptions();
    }
  }
  // Comes after the set operations, so that an ORDER BY written behind the last member is kept and
  // not doubled.
  if (q_.FSubQueryRole == kRoleInSubQuery && !q_.FHasOrderBy) AddImplicitOrderBy();
  if (!IsSubordinate()) EndOfStatement();
}

void StatementReader::ParseSelectItem() {
  const size_t start = p_.GetTokenStart();
  // The item's own position is kept because an aggregate nested in another is reported at the
  // start of the select item and not at the inner call.
  const int32_t line = p_.GetTokenLine();
  const int32_t column = p_.GetTokenColumn();
  auto field = std::make_unique<TResultField>(&q_);
  TResultField& f = *field;
  q_.FResultFields.push_back(std::move(field));
  f.FExpression = p_.ParseExpression(kSelectItemOptions);
  TExpToken& e = *f.FExpression;
  // The order of the cases matters, since a lone aggregate also passes TokenHasAggregate. "price"
  // is a plain column, "SUM(price)" an aggregate field, "SUM(price) / 2" a grouped expression with
  // a hidden SUM, and "price * 2" a calculated field.
  if (e.Kind == kExpColumn) {
    f.FCalculated = false;
    f.FTableQualifier = Counted(e.TableName);
    f.SetColumnName(e.Name);
  } else if (IsAggregateCall(&e)) {
    ClassifyAggregate(f, e, line, column);
  } else if (TokenHasAggregate(&e)) {
    f.FCalculated = true;
    f.FGroupedExpression = true;
    q_.FHasCalculatedColumns = true;
    q_.FHasGroupedExpressions = true;
    CollectAggregates(e, line, column);
  } else {
    f.FCalculated = true;
    q_.FHasCalculatedColumns = true;
  }
  if (Skip("AS") || IsBareName(kItemAliasStops)) {
    // The alias is parsed as a primary and then required to be a column token, which refuses a
    // constant in its place. It replaces any result name set from the expression.
    f.FAlias = p_.ParsePrimary(kOperandOptions);
    v_.RequireColumn(*f.FAlias);
    f.FResultName = Counted(f.FAlias->Name);
    f.FDefaultName = false;
  }
  f.FText = Counted(TextFrom(start));
}

void StatementReader::ClassifyAggregate(TResultField& field, const TExpToken& call, int32_t line,
                                        int32_t column) {
  // Serves both visible fields and the hidden ones of CollectAggregates. A call without an
  // argument keeps its aggregate kind but gets no column and is not marked as calculated.
  const TExpToken* argument = call.GetArgument(0);
  if (argument != nullptr && TokenHasAggregate(argument)) {
    v_.ErrorAt(line, column, "Invalid nesting of aggregate functions");
  }
  field.FAggregate = AggregateOfCall(call.Code);
  switch (field.FAggregate) {
    // Query-wide flags for the aggregates that are tracked separately; the others need no mark
    // here.
    case kAggRunSum:
      q_.FHasRunningSum = true;
      break;
    case kAggAvg:
      q_.FHasAverage = true;
      break;
    case kAggStdDev:
      q_.FHasStdDev = true;
      break;
    default:
      break;
  }
  if (argument == nullptr) return;
  if (argument->Kind == kExpColumn) {
    // An aggregate of a bare column reads the column directly, while SUM(a * b) needs its argument
    // calculated first.
    field.FCalculated = false;
    field.FTableQualifier = Counted(argument->TableName);
    field.SetColumnName(argument->Name);
    // Must follow SetColumnName: an aggregate does not keep a result name taken from its column.
    // In a select item, an alias read afterwards can still supply one.
    field.FResultName.clear();
    field.FCountAll = field.FAggregate == kAggCount && argument->Name == "*";
  } else {
    field.FCalculated = true;
    q_.FHasCalculatedColumns = true;
  }
}

void StatementReader::CollectAggregates(TExpToken& node, int32_t line, int32_t column) {
  // Trees are bounded in depth by the expression parser, so the walk may
  // recurse.
  if (node.Kind == kExpColumn) {
    v_.ErrorAt(node.Line, node.Column, "Invalid use of non-aggregated column in expression");
  }
  // The walk stops at an aggregate call, so columns inside it are allowed while columns beside it
  // are refused. In "SUM(a) / b" the call becomes a hidden field, and b raises the error at its
  // own position.
  if (IsAggregateCall(&node)) {
    auto hidden = std::make_unique<TResultField>(&q_);
    hidden->FHidden = true;
    hidden->FText = Counted(node.Text);
    // The hidden field gets its own copy, because the call's node stays in the select expression
    // and a node may have one owner only.
    hidden->FExpression = CopyExpressionTree(&node);
    ClassifyAggregate(*hidden, node, line, column);
    // Ties the call in the expression to the field that computes it. Both this pointer and the one
    // in FAggregateFields survive the move below, since only the owning pointer moves, not the
    // field.
    node.Source = hidden.get();
    q_.FAggregateFields.push_back(hidden.get());
    q_.FHiddenAggregateFields.push_back(std::move(hidden));
    return;
  }
  if (node.Left) CollectAggregates(*node.Left, line, column);
  if (node.Right) CollectAggregates(*node.Right, line, column);
  for (const TExpTokenPtr& argument : node.Arguments) {
    if (argument) CollectAggregates(*argument, line, column);
  }
}

template <class Item>
Item& StatementReader::ParseSortItem(std::vector<std::unique_ptr<Item>>& list) {
  list.push_back(std::make_unique<Item>(&q_));
  Item& item = *list.back();
  // A qualified or plain column and an integer constant are accepted. A column fills the name
  // fields and leaves FResultNumber alone; a number does the opposite.
  item.FColumn = p_.ParsePrimary(kOperandOptions);
  v_.RequireColumnOrConstant(*item.FColumn);
  if (item.FColumn->Kind == kExpColumn) {
    item.FTableQualifier = Counted(item.FColumn->TableName);
    item.FColumnName = Counted(item.FColumn->Name);
  } else {
    v_.CheckInteger(*item.FColumn, false);
    // A number past the result columns stays past them (never wraps into
    // range), so that binding refuses it.
    item.FResultNumber = static_cast<int16_t>(ClampedInteger(*item.FColumn, INT16_MIN, INT16_MAX));
  }
  return item;
}

bool StatementReader::ParseDescending() {
  // An explicit ascending word gives the same result as no word at all: false.
  if (Skip("ASC") || Skip("ASCENDING")) return false;
  return Skip("DESC") || Skip("DESCENDING");
}

void StatementReader::ParseGroupBy() {
  if (!Skip("GROUP")) return;
  Require("BY");
  q_.FHasGroupBy = true;
  do {
    const size_t start = p_.GetTokenStart();
    TGroupByField& item = ParseSortItem(q_.FGroupByFields);
    item.FText = Counted(TextFrom(start));
  } while (p_.SkipToken(','));
}

void StatementReader::ParseOrderBy() {
  if (!Skip("ORDER")) return;
  Require("BY");
  q_.FHasOrderBy = true;
  do {
    const size_t start = p_.GetTokenStart();
    TOrderByField& item = ParseSortItem(q_.FOrderByFields);
    // Read before FText is taken, so the stored text of an ORDER BY item includes its direction
    // word.
    item.FDescending = ParseDescending();
    item.FText = Counted(TextFrom(start));
  } while (p_.SkipToken(','));
  // One NOCASE after the last item covers the whole list; it cannot be given per item.
  if (Skip("NOCASE")) q_.FOrderByNoCase = true;
}

void StatementReader::AddImplicitOrderBy() {
  // Builds by hand what parsing "ORDER BY 1" would give: a four-byte integer constant and result
  // number 1. FImplicitOrderBy lets later steps tell it from a sort that was written.
  auto item = std::make_unique<TOrderByField>(&q_);
  item->FText = "1";
  item->FResultNumber = 1;
  auto one = std::make_unique<TExpToken>();
  one->Kind = kExpConstant;
  one->Text = "1";
  one->DataType = kExpTypeInteger;
  one->SetDataSize(4);
  one->SetValueAs<int32_t>(1);
  one->Query = &q_;
  item->FColumn = std::move(one);
  q_.FOrderByFields.push_back(std::move(item));
  q_.FHasOrderBy = true;
  q_.FImplicitOrderBy = true;
}

void StatementReader::ParseSetOperations() {
  // Members are collected in one flat list in written order. A member does not read set operators
  // itself, so in "A UNION B EXCEPT C" both B and C become children of A.
  for (;;) {
    uint8_t operation = 0;
    if (Skip("UNION")) {
      operation = kSetUnion;
    } else if (Skip("INTERSECT")) {
      operation = kSetIntersect;
    } else if (Skip("EXCEPT")) {
      operation = kSetExcept;
    } else {
      return;
    }
    if (Skip("ALL")) {
      // Relies on the ALL form of each operation having the value right after its plain form.
      ++operation;
    } else {
      Skip("DISTINCT");
    }
    auto member = std::make_unique<TDataQuery>(q_.FStatement);
    member->FRequestLive = true;
    // Must be set before the member is parsed: it makes the member subordinate and keeps it from
    // reading ORDER BY or the next set operator.
    member->FSetOperation = operation;
    TDataQuery* m = member.get();
    // The query takes ownership before parsing, so a member that fails halfway is still released
    // with its parent. The raw pointer serves just for the call that follows.
    q_.AddSetQuery(std::move(member));
    ParseChildQuery(p_, q_, *m);
  }
}

// --- INSERT, UPDATE, DELETE -----------------------------------------------------------

void StatementReader::ParseInsert() {
  q_.FRequestLive = true;
  Require("INTO");
  ParseSourceTable(kInsertAliasStops);

  // A "(" after the table is ambiguous: it opens either a column list or the source SELECT. The
  // token behind it decides, and in the second case the ")" is taken only after the SELECT.
  bool select_in_parens = false;
  bool all_columns = true;
  if (p_.IsToken('(')) {
    p_.NextToken();
    if (Is("SELECT")) {
      select_in_parens = true;
    } else {
      all_columns = false;
      do {
        ParseUpdateColumn();
      } while (p_.SkipToken(','));
      RequireChar(')');
    }
  }
  // Without a column list a single "*" column is made up, with the same fields that a parsed one
  // would have, so later steps find at least one update field in every INSERT.
  if (all_columns) {
    auto field = std::make_unique<TUpdateField>(&q_);
    field->FColumnName = "*";
    field->FText = "*";
    auto star = std::make_unique<TExpToken>();
    star->Kind = kExpColumn;
    star->Name = "*";
    star->Text = "*";
    star->Line = p_.GetTokenLine();
    star->Column = p_.GetTokenColumn();
    star->Query = &q_;
    field->FColumn = std::move(star);
    q_.FUpdateFields.push_back(std::move(field));
  }

  if (!select_in_parens && Skip("VALUES")) {
    RequireChar('(');
    do {
      ParseUpdateValue(kInsertValueOptions);
    } while (p_.SkipToken(','));
    RequireChar(')');
  } else if (Is("SELECT")) {
    auto sub = std::make_unique<TDataQuery>(q_.FStatement);
    sub->FRequestLive = true;
    // Set before parsing: it makes the SELECT subordinate and lets its FROM list leave a bare
    // COMMIT alone. In "INSERT INTO a SELECT * FROM b COMMIT FLUSH" the word COMMIT then starts
    // the clause read below.
    sub->FSubQueryRole = kRoleInsertSource;
    TDataQuery* s = sub.get();
    q_.AddSubQuery(std::move(sub));
    ParseChildQuery(p_, q_, *s);
    if (select_in_parens) RequireChar(')');
  } else {
    Expected("VALUES or SELECT");
  }
  ParseCommitClause();
}

void StatementReader::ParseUpdate() {
  q_.FRequestLive = true;
  ParseSourceTable(kUpdateTargetAliasStops);
  Require("SET");
  // The "=" is consumed here, between column and value. The column is read as a primary, which
  // ends before the sign; a full expression would take it as a comparison.
  do {
    ParseUpdateColumn();
    RequireChar('=');
    ParseUpdateValue(kUpdateValueOptions);
  } while (p_.SkipToken(','));
  if (Skip("FROM")) ParseUpdateFromList();
  ParseWhere();
  ParseCommitClause();
  // For UPDATE and DELETE the join options come after the commit clause, not before it.
  ParseJoinOptimizeOptions();
}

void StatementReader::ParseUpdateFromList() {
  // The first item names the target again and makes no new table.
  TSourceTable& target = *q_.FSourceTables.front();
  int parens = 0;
  while (p_.IsToken('(')) {
    p_.CheckNesting(parens + 1);
    ++parens;
    p_.NextToken();
  }
  // The name is already consumed when it is compared, so its position is marked first for the
  // error.
  p_.MarkToken();
  const std::string name = ParseTableName();
  // The written name may carry a path or an extension. It is reduced to the bare file name before
  // it is compared with the target, without regard to case.
  if (CompareNamesNoCase(ExtractFileNameWithoutExtension(name, p_.DataFileExtension),
                         target.FTableName) != 0) {
    p_.ErrorExpected("UPDATE table name", true);
  }
  std::string correlation;
  bool has_correlation = false;
  if (Skip("AS")) {
    if (!IsName()) Expected("table correlation name");
    has_correlation = true;
  } else if (IsBareName(kUpdateAliasStops)) {
    has_correlation = true;
  }
  if (has_correlation) {
    // The correlation name is only compared, since the target got its own before SET. It is
    // consumed after the comparison so that a mismatch is reported at the name.
    if (CompareNamesNoCase(p_.GetTokenString(), target.FCorrelationName) != 0) {
      Expected("UPDATE table correlation name");
    }
    p_.NextToken();
  }
  if (Skip("EXCLUSIVE")) target.FExclusive = true;
  // Joins behind the repeated target work as in a SELECT, and the new tables are numbered after
  // the target, which is number 1.
  ParseJoins(parens);
  while (p_.SkipToken(',')) {
    q_.FHasJoins = true;
    ParseFromItem(kUpdateAliasStops, parens);
  }
}

void StatementReader::ParseDelete() {
  q_.FRequestLive = true;
  Require("FROM");
  ParseFromList(kUpdateAliasStops);
  ParseWhere();
  ParseCommitClause();
  ParseJoinOptimizeOptions();
}

// --- Table definitions ------------------------------------------------------------------

void StatementReader::ReadColumnType(TCreateField& field, TExpToken& node) {
  field.FType = node.DataType;
  field.FSubType = node.SubType;
  auto integer_argument = [this, &node](size_t index, int64_t low, int64_t high) -> int64_t {
    const TExpToken* argument = node.GetArgument(index);
    // A type written without this argument yields 0. A given one has to be an integer constant and
    // is held in range before it is narrowed.
    if (argument == nullptr) return 0;
    v_.RequireConstant(*argument);
    v_.CheckInteger(*argument, false);
    return ClampedInteger(*argument, low, high);
  };
  switch (node.DataType) {
    case kExpTypeString:
    case kExpTypeBytes:
    case kExpTypeVarBytes:
      field.FSize = static_cast<int16_t>(integer_argument(1, INT16_MIN, INT16_MAX));
      break;
    case kExpTypeBcd: {
      // The first argument is checked to be an integer constant but its value is dropped; only the
      // scale is kept.
      integer_argument(1, 0, 0);
      field.FScale = static_cast<uint8_t>(integer_argument(2, 0, UINT8_MAX));
      break;
    }
    default:
      break;
  }
}

std::unique_ptr<TCreateField> StatementReader::ParseColumnDefinition(bool type_required) {
  const size_t start = p_.GetTokenStart();
  auto field = std::make_unique<TCreateField>(&q_);
  field->FNameNode = p_.ParsePrimary(0);
  v_.RequireColumn(*field->FNameNode);
  field->FName = Counted(field->FNameNode->Name);
  // With type_required false a missing type is no error and the field keeps its initial type.
  // Dropped and redefined columns use this, while CREATE TABLE and ADD demand a type.
  if (p_.ParseTypeName(*field->FNameNode, 0, !type_required)) {
    ReadColumnType(*field, *field->FNameNode);
  }
  field->FText = Counted(TextFrom(start));
  return field;
}

std::string StatementReader::ParseDefaultValue(std::string_view what) {
  std::string text;
  if (p_.IsToken('-') || p_.IsToken('+')) {
    // The sign is a token of its own and is joined to the number without the blanks between them,
    // so "- 5" is kept as "-5".
    text = p_.GetTokenText();
    p_.NextToken();
  } else if (!IsAny(kDefaultWords) && !p_.IsStringToken() && !p_.IsToken(kTokenInteger) &&
             !p_.IsToken(kTokenFloat)) {
    Expected(what);
  }
  text += p_.GetTokenString();
  p_.NextToken();
  return Counted(std::move(text));
}

void StatementReader::ParseColumnOptions(TCreateField& field, bool allow_keys) {
  if (Skip("DESCRIPTION")) {
    field.FDescription = Counted(p_.GetTokenString());
    field.FDescriptionGiven = true;
    p_.NextToken();
  }
  if (Skip("NOT")) {
    Require("NULL");
    field.FRequired = true;
    // The Given flags separate an option that was written from one that was left out. NULLABLE and
    // no clause at all both leave FRequired false, but only the first sets this flag.
    field.FNullabilityGiven = true;
  } else if (Skip("NULLABLE")) {
    field.FRequired = false;
    field.FNullabilityGiven = true;
  }
  if (Is("PRIMARY") || Is("UNIQUE")) {
    // A column's own key has no meaning when a column is added or
    // redefined; it is refused where it stands.
    if (!allow_keys) p_.ErrorInvalid(false);
    auto index = std::make_unique<TCreateIndex>(&q_);
    index->FLine = static_cast<uint32_t>(p_.GetTokenLine());
    index->FColumn = static_cast<uint32_t>(p_.GetTokenColumn());
    if (Skip("PRIMARY")) {
      Require("KEY");
    } else {
      p_.NextToken();
      // A UNIQUE column gets an index named after the column; a PRIMARY KEY index is left without
      // a name.
      index->FName = field.FName;
      index->FUnique = true;
    }
    auto column = std::make_unique<TCreateIndexField>(&q_);
    column->FName = field.FName;
    column->FText = field.FName;
    // Copied because the column keeps its own name node; sharing it would give the node two
    // owners.
    column->FColumn = CopyExpressionTree(field.FNameNode.get());
    index->FFields.push_back(std::move(column));
    q_.FCreateIndexes.push_back(std::move(index));
  }
  if (Skip("DEFAULT")) {
    field.FDefault = ParseDefaultValue("default expression");
    field.FDefaultGiven = true;
  }
  if (Skip("MIN") || Skip("MINIMUM")) {
    field.FMinimum = ParseDefaultValue("minimum expression");
    field.FMinimumGiven = true;
  }
  if (Skip("MAX") || Skip("MAXIMUM")) {
    field.FMaximum = ParseDefaultValue("maximum expression");
    field.FMaximumGiven = true;
  }
  if (Skip("CHARCASE")) {
    if (Skip("UPPER")) {
      field.FCharCase = 2;
    } else if (Skip("LOWER")) {
      field.FCharCase = 1;
    } else if (Skip("NOCHANGE")) {
      field.FCharCase = 0;
    } else {
      Expected("UPPER, LOWER, or NOCHANGE");
    }
    field.FCharCaseGiven = true;
  }
  if (Skip("COMPRESS")) {
    // Held to a byte before the cast: COMPRESS 300 is stored as 255 and not wrapped to 44.
    field.FCompression = static_cast<uint8_t>(std::clamp<int32_t>(TakeInteger(), 0, UINT8_MAX));
    field.FCompressionGiven = true;
  }
}

void StatementReader::ParseIndexColumns(TCreateIndex& index, bool allow_empty) {
  RequireChar('(');
  // The empty list is tried only when the caller allows it. Otherwise "()" reaches ParsePrimary
  // and fails as a missing column.
  if (allow_empty && p_.SkipToken(')')) return;
  do {
    const size_t start = p_.GetTokenStart();
    auto column = std::make_unique<TCreateIndexField>(&q_);
    TCreateIndexField& c = *column;
    index.FFields.push_back(std::move(column));
    c.FColumn = p_.ParsePrimary(0);
    v_.RequireColumn(*c.FColumn);
    c.FName = Counted(c.FColumn->Name);
    c.FDescending = ParseDescending();
    c.FText = Counted(TextFrom(start));
  } while (p_.SkipToken(','));
  RequireChar(')');
}

void StatementReader::ParseIndexCompression(TCreateIndex& index) {
  if (!Skip("COMPRESS")) return;
  if (Skip("FULL")) {
    index.FCompression = 3;
  } else if (Skip("DUPBYTE")) {
    index.FCompression = 1;
  } else if (Skip("TRAILBYTE")) {
    index.FCompression = 2;
  } else if (Skip("NONE")) {
    index.FCompression = 0;
  } else {
    Expected("FULL, DUPBYTE, TRAILBYTE, or NONE");
  }
}

std::unique_ptr<TCreateIndex> StatementReader::ParsePrimaryKey() {
  auto index = std::make_unique<TCreateIndex>(&q_);
  index->FLine = static_cast<uint32_t>(p_.GetTokenLine());
  index->FColumn = static_cast<uint32_t>(p_.GetTokenColumn());
  if (Skip("CONSTRAINT")) p_.NextToken();  // the constraint's name is not kept
  // UNIQUE and NOCASE modify the primary key here; PRIMARY KEY has to follow them, so a
  // table-level UNIQUE on its own is refused.
  if (Skip("UNIQUE")) index->FUnique = true;
  if (Skip("NOCASE")) index->FNoCase = true;
  Require("PRIMARY");
  Require("KEY");
  ParseIndexColumns(*index);
  ParseIndexCompression(*index);
  return index;
}

std::string StatementReader::ParseConstantText() {
  TExpTokenPtr tree = p_.ParseAdditive(0);
  // Columns are refused before evaluation, because the text is computed from an empty context that
  // has no row to read. A constant expression made of several parts is fine.
  if (TExpToken* column = FindFirstColumnToken(tree.get()); column != nullptr) {
    v_.ErrorExpectedKind(*column, kKindSetConstant);
  }
  v_.Verify(tree.get(), false, false);
  v_.CheckText(*tree, false);
  EvaluateExpression(*tree, TEvaluationContext{});
  // A null result counts as an empty text, so the callers need no case for it.
  if (tree->IsNull) return {};
  return std::string(tree->ValueText());
}

void StatementReader::ParseTextIndex() {
  if (!Skip("TEXT")) return;
  Require("INDEX");
  q_.FTextIndex = std::make_unique<TCreateIndex>(&q_);
  TCreateIndex& index = *q_.FTextIndex;
  index.FLine = static_cast<uint32_t>(p_.GetTokenLine());
  index.FColumn = static_cast<uint32_t>(p_.GetTokenColumn());
  ParseIndexColumns(index, true);
  if (Skip("STOP")) {
    Require("WORDS");
    const std::string words = ParseConstantText();
    q_.FStopWords.clear();
    size_t pos = 0;
    // Cuts at single blanks and drops empty pieces: "the  a " yields "the" and "a". The bound
    // includes the text's length so that a trailing blank still leads to one last search, which
    // ends the loop.
    while (pos <= words.size()) {
      const size_t blank = words.find(' ', pos);
      const size_t end = blank == std::string::npos ? words.size() : blank;
      if (end > pos) q_.FStopWords.push_back(words.substr(pos, end - pos));
      if (blank == std::string::npos) break;
      pos = blank + 1;
    }
    q_.FStopWordsGiven = true;
  }
  if (Skip("SPACE")) {
    Require("CHARS");
    // The written characters replace the earlier set and do not add to it. The flag below marks
    // the set as given even when no character is in it.
    q_.FSpaceChars.reset();
    // The cast keeps the index positive where char is signed: a character above 127 would
    // otherwise turn into a huge index.
    for (const char c : ParseConstantText()) q_.FSpaceChars.set(static_cast<uint8_t>(c));
    q_.FSpaceCharsGiven = true;
  }
  if (Skip("INCLUDE")) {
    Require("CHARS");
    q_.FIncludeChars.reset();
    for (const char c : ParseConstantText()) q_.FIncludeChars.set(static_cast<uint8_t>(c));
    q_.FIncludeCharsGiven = true;
  }
}

void StatementReader::ParseTableOptions() {
  ParseTextIndex();
  if (Skip("DESCRIPTION")) {
    q_.FDescription = Counted(p_.GetTokenString());
    q_.FDescriptionGiven = true;
    p_.NextToken();
  }
  if (Skip("INDEX")) {
    Require("PAGE");
    Require("SIZE");
    q_.FIndexPageSize = static_cast<uint32_t>(TakeInteger());
    q_.FIndexPageSizeGiven = true;
  }
  if (Skip("BLOB")) {
    Require("BLOCK");
    Require("SIZE");
    q_.FBlobBlockSize = static_cast<uint32_t>(TakeInteger());
    q_.FBlobBlockSizeGiven = true;
  }
  ParseLocale();
  ParseEncrypted();
  // Two rounds let MAJOR and MINOR come in either order. Writing the same one twice is accepted,
  // and the second value wins.
  for (int i = 0; i < 2 && Skip("USER"); ++i) {
    if (Skip("MAJOR")) {
      Require("VERSION");
      q_.FUserMajorVersion = static_cast<int16_t>(TakeInteger());
      q_.FUserMajorGiven = true;
    } else if (Skip("MINOR")) {
      Require("VERSION");
      q_.FUserMinorVersion = static_cast<uint16_t>(TakeInteger());
      q_.FUserMinorGiven = true;
    } else {
      Expected("MAJOR or MINOR");
    }
  }
  if (Skip("LAST")) {
    Require("AUTOINC");
    q_.FLastAutoInc = static_cast<uint32_t>(TakeInteger());
    // This option has no flag of its own; it marks the table structure as changed instead.
    q_.FStructureChanged = true;
  }
}

void StatementReader::ParseCreateTable() {
  ParseIfNotExists();
  q_.FTableName = ParseTableName();
  RequireChar('(');
  // A comma may lead to another column or to the table key: in "a INTEGER, PRIMARY KEY (a)" the
  // loop ends at PRIMARY. Column names equal to a stop word have to be bracketed or quoted.
  while (!p_.IsToken(')') && !IsAny(kColumnListStops)) {
    auto field = ParseColumnDefinition(true);
    TCreateField& f = *field;
    q_.FCreateFields.push_back(std::move(field));
    if (!p_.IsToken(',')) ParseColumnOptions(f, true);
    if (!p_.SkipToken(',')) break;
  }
  // Appended after any keys that columns declared for themselves, so FCreateIndexes keeps the
  // written order.
  if (IsAny(kPrimaryKeyStarts)) q_.FCreateIndexes.push_back(ParsePrimaryKey());
  // In CREATE TABLE the table options stand inside the parentheses, after the key; ALTER TABLE
  // reads the same options without them.
  ParseTableOptions();
  RequireChar(')');
}

void StatementReader::ParseAlterItem() {
  // The caller has already matched ADD, REDEFINE or DROP, so an item that is neither of the first
  // two is a DROP. Both tests must come before the word is consumed.
  const bool add = Is("ADD");
  const bool redefine = Is("REDEFINE");
  p_.NextToken();
  if (add || redefine) {
    if (IsAny(kPrimaryKeyStarts)) {
      auto index = ParsePrimaryKey();
      index->FAdd = add;
      index->FRedefine = redefine;
      q_.FCreateIndexes.push_back(std::move(index));
      return;
    }
    Skip("COLUMN");
    bool if_exists = false;
    bool if_not_exists = false;
    if (Skip("IF")) {
      if (add) {
        // The condition fits the action: ADD takes IF NOT EXISTS, REDEFINE takes IF EXISTS.
        Require("NOT");
        if_not_exists = true;
      } else {
        if_exists = true;
      }
      Require("EXISTS");
    }
    auto field = ParseColumnDefinition(add);
    TCreateField& f = *field;
    q_.FCreateFields.push_back(std::move(field));
    f.FAdd = add;
    f.FRedefine = redefine;
    f.FIfExists = if_exists;
    f.FIfNotExists = if_not_exists;
    // A redefined column may be followed by its new name. In "REDEFINE a b INTEGER" b is the new
    // name, while "REDEFINE a NOT NULL" goes on to the options because NOT is a stop word.
    if (redefine && !p_.IsToken(kTokenEnd) && !p_.IsToken(';') && !p_.IsToken(',') &&
        !IsAny(kRedefineStops)) {
      f.FNewNameNode = p_.ParsePrimary(0);
      v_.RequireColumn(*f.FNewNameNode);
      f.FNewName = Counted(f.FNewNameNode->Name);
      // A type written after the new name still belongs to the column.
      if (p_.ParseTypeName(*f.FNewNameNode, 0, true)) ReadColumnType(f, *f.FNewNameNode);
    }
    // A comma ends the item at once and is left for ParseAlterTable, which uses it to look for the
    // next one.
    if (p_.IsToken(',')) return;
    if (Skip("AT")) {
      // Clamped to 16 bits before the cast, so a negative position becomes 0 and 70000 becomes
      // 65535.
      f.FPosition = static_cast<uint16_t>(std::clamp<int32_t>(TakeInteger(), 0, UINT16_MAX));
      f.FPositionGiven = true;
    }
    ParseColumnOptions(f, false);
    return;
  }
  // DROP
  if (Is("CONSTRAINT") || Is("PRIMARY")) {
    // Dropping the key needs no column list; the index entry carries just its position and the
    // drop mark.
    auto index = std::make_unique<TCreateIndex>(&q_);
    index->FLine = static_cast<uint32_t>(p_.GetTokenLine());
    index->FColumn = static_cast<uint32_t>(p_.GetTokenColumn());
    index->FDrop = true;
    if (Skip("CONSTRAINT")) p_.NextToken();
    Require("PRIMARY");
    Require("KEY");
    q_.FCreateIndexes.push_back(std::move(index));
    return;
  }
  Skip("COLUMN");
  bool if_exists = false;
  if (Skip("IF")) {
    Require("EXISTS");
    if_exists = true;
  }
  // The type is optional for a dropped column, since the name is enough to find it.
  auto field = ParseColumnDefinition(false);
  field->FDrop = true;
  field->FIfExists = if_exists;
  q_.FCreateFields.push_back(std::move(field));
}

void StatementReader::ParseAlterTable() {
  ParseIfExists();
  q_.FTableName = ParseTableName();
  // No item is required: "ALTER TABLE t DESCRIPTION 'x'" goes straight to the table options.
  while (IsAny(kAlterItemStarts)) {
    ParseAlterItem();
    if (!p_.SkipToken(',')) break;
  }
  ParseTableOptions();
  if (Skip("NOBACKUP")) q_.FNoBackup = true;
}

// --- Table maintenance ------------------------------------------------------------------

void StatementReader::ParseTableOnly() {
  // Common start of the statements that act on one whole table, so IF EXISTS is accepted by each
  // statement that calls it.
  ParseIfExists();
  q_.FTableName = ParseTableName();
}

void StatementReader::ParseOptimize() {
  ParseTableOnly();
  if (Skip("ON")) {
    if (!IsName()) Expected("index name");
    q_.FIndexName = TakeName();
  }
  if (Skip("NOBACKUP")) q_.FNoBackup = true;
}

char StatementReader::ParseCharacter() {
  TExpTokenPtr node = p_.ParsePrimary(0);
  v_.RequireConstant(*node);
  v_.CheckType(*node, MakeTypeSet({kExpTypeString}), ~ExpSubTypeSet{0}, false);
  return node->ValueText()[0];
}

void StatementReader::ParseExportImport(bool is_export) {
  ParseTableOnly();
  if (Skip("EXCLUSIVE")) q_.FExclusive = true;
  // The direction word is the one required difference between the two statements; the clauses
  // after it are shared and have a fixed order.
  Require(is_export ? "TO" : "FROM");
  if (!IsName()) Expected("file name");
  q_.FFileName = TakeName();
  if (Skip("DELIMITER")) q_.FDelimiter = ParseCharacter();
  if (Skip("WITH")) {
    Require("HEADERS");
    q_.FWithHeaders = true;
  }
  if (Skip("COLUMNS")) {
    RequireChar('(');
    // The list is created on first use, so it is not allocated here when no COLUMNS clause is
    // written.
    if (!q_.FColumnNames) q_.FColumnNames = std::make_unique<std::vector<std::string>>();
    q_.FColumnNames->clear();
    do {
      if (!IsName()) Expected("column name");
      q_.FColumnNames->push_back(TakeName());
    } while (p_.SkipToken(','));
    RequireChar(')');
  }
  if (Skip("DATE")) {
    // A quoted string is demanded, which a plain identifier is not, before TakeName consumes it.
    if (!p_.IsStringToken()) Expected("date format string");
    q_.FDateFormat = TakeName();
  }
  if (Skip("TIME")) {
    if (!p_.IsStringToken()) Expected("time format string");
    q_.FTimeFormat = TakeName();
  }
  if (Skip("DECIMAL")) q_.FDecimalSeparator = ParseCharacter();
}

void StatementReader::ParseRepair() {
  ParseTableOnly();
  if (Skip("FORCEINDEXREBUILD")) q_.FForceIndexRebuild = true;
}

void StatementReader::ParseRename() {
  ParseTableOnly();
  Require("TO");
  q_.FNewTableName = ParseTableName();
}

void StatementReader::ParseCreateIndex() {
  // Together with the word Dispatch already took, these accept both "CREATE UNIQUE NOCASE INDEX"
  // and "CREATE NOCASE UNIQUE INDEX".
  if (Skip("UNIQUE")) q_.FCreateUnique = true;
  if (Skip("NOCASE")) q_.FCreateNoCase = true;
  // In the plain form Dispatch has consumed INDEX already. With a modifier it is still to come, so
  // it is required only then.
  if (q_.FCreateUnique || q_.FCreateNoCase) Require("INDEX");
  ParseIfNotExists();
  auto index = std::make_unique<TCreateIndex>(&q_);
  TCreateIndex& i = *index;
  q_.FCreateIndexes.push_back(std::move(index));
  i.FLine = static_cast<uint32_t>(p_.GetTokenLine());
  i.FColumn = static_cast<uint32_t>(p_.GetTokenColumn());
  i.FUnique = q_.FCreateUnique;
  i.FNoCase = q_.FCreateNoCase;
  if (!IsName()) Expected("index name");
  i.FName = TakeName();
  Require("ON");
  q_.FTableName = ParseTableName();
  ParseIndexColumns(i);
  ParseIndexCompression(i);
}

void StatementReader::ParseDropIndex() {
  ParseTableOnly();
  // The index is written as "table.index", so ParseTableOnly has to stop at the dot. Without a dot
  // no index name is set.
  if (p_.SkipToken('.')) {
    if (!IsName()) Expected("index name");
    q_.FIndexName = TakeName();
  }
}

void StatementReader::ParseStartTransaction() {
  // WITH limits the transaction to the listed tables. Without it no list is created, which differs
  // from an empty one.
  if (!Skip("WITH")) return;
  if (!q_.FTransactionTables) q_.FTransactionTables = std::make_unique<std::vector<std::string>>();
  q_.FTransactionTables->clear();
  do {
    q_.FTransactionTables->push_back(ParseTableName());
  } while (p_.SkipToken(','));
}

void StatementReader::ParseCommit() {
  Skip("WORK");
  if (Skip("FLUSH")) q_.FCommitFlush = true;
}

}  // namespace

// --- Entry points ----------------------------------------------------------------------

void TDataQuery::ParseStatement(TDataQuery* parent) {
  // An executed query is left as it is, so calling this again neither parses the text a second
  // time nor adds its clauses twice.
  if (FExecuted) return;
  // Set before parsing starts, because Dispatch uses it to allow nothing but SELECT in a child.
  FParentQuery = parent;
  TExpressionParser* parser = GetParser();
  TExpressionVerifier* verifier = GetVerifier();
  if (parser == nullptr || verifier == nullptr) RaiseError("No statement parser");
  // The reader lives for this one parse. What must outlast it is stored in the query.
  StatementReader(*this, *parser, *verifier).Parse();
}

void TDataQuery::CheckDuplicateCorrelationName(std::string_view name,
                                               const TSourceTable* table) const {
  for (const auto& other : FSourceTables) {
    // The table under test may already be in the list and must not match itself.
    if (other.get() == table) continue;
    // Correlation names are compared, not table names, so a table can be joined to itself under
    // two names. Case is ignored.
    if (CompareNamesNoCase(other->FCorrelationName, name) == 0) {
      std::string message = "Duplicate table or table correlation name ";
      message += name;
      const TExpressionVerifier* verifier = GetVerifier();
      if (verifier == nullptr) RaiseError(message);
      verifier->ErrorAt(static_cast<int32_t>(other->FLine), static_cast<int32_t>(other->FColumn),
                        message);
    }
  }
}

TDataQuery* ParseInSubQuery(TExpressionParser& parser, std::string& text) {
  // Taken before the child becomes current; it owns the sub-query and is made current again when
  // parsing ends.
  TDataQuery* outer = parser.Query;
  if (outer == nullptr) parser.ErrorInvalid(false);
  auto sub = std::make_unique<TDataQuery>(outer->FStatement);
  sub->FRequestLive = true;
  sub->FSubQueryRole = kRoleInSubQuery;
  TDataQuery* s = sub.get();
  // Ownership passes to the outer query before parsing, so the returned pointer is not the
  // caller's to delete.
  outer->AddSubQuery(std::move(sub));
  ParseChildQuery(parser, *outer, *s);
  // The statement text ends at the sub-query's last consumed token, so the ")" that closes the IN
  // list is not part of it.
  text = s->FStatementText;
  return s;
}

}  // namespace kt7
