// TExpressionParser: the tokenizer of the expression language and SQL, and the
// parser that turns expressions into TExpToken trees of untyped nodes (the
// verifier types them).
//
// Two owners use it: a cursor parses its filter texts (context "filter
// expression", engine error 10051), and a SQL statement drives the tokenizer
// through its whole text and calls the expression entry points wherever its
// grammar needs an expression or a type name (engine error 11949). Keywords,
// function names and type names match plain identifiers only, ignoring case;
// a bracketed or quoted name is always a name.
//
// The statement layer reaches in through three hooks, empty for a filter:
// OnSubQuery (IN with a SELECT), OnParameter ("?" markers) and
// OnFindCustomFunction (functions registered with the engine).
//
// Every grammar entry point returns the subtree it built and leaves the first
// token after it current; when an error passes, the nodes built so far are
// freed and the text stays loaded. One thread at a time; no locks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "engine/expr/exp_token.h"
#include "engine/support/error_codes.h"

namespace kt7 {

// Token types returned by NextToken; a single other character is its own code.
inline constexpr uint8_t kTokenEnd = 0;
inline constexpr uint8_t kTokenIdentifier = 1;
inline constexpr uint8_t kTokenBracketName = 2;  // [name]
inline constexpr uint8_t kTokenString = 3;       // 'text'
inline constexpr uint8_t kTokenQuotedName = 4;   // "name"
inline constexpr uint8_t kTokenCharCode = 5;     // #65
inline constexpr uint8_t kTokenInteger = 6;
inline constexpr uint8_t kTokenFloat = 7;

class TExpressionParser {
 public:
  // Reads the SELECT of an IN sub-query. Called with the SELECT token current;
  // it creates and registers the sub-query's TDataQuery, makes it the parser's
  // Query while the statement parser reads it (restoring Query afterwards, also
  // on error), stores the sub-query's statement text and returns the sub-query.
  // The parser then builds the holder node and requires ")".
  using SubQueryHook = std::function<TDataQuery*(TExpressionParser& parser, std::string& text)>;
  // Registers a parameter marker node (owned by the tree) with the statement.
  using ParameterHook = std::function<void(TExpToken* parameter)>;

  explicit TExpressionParser(void* owner = nullptr);
  ~TExpressionParser();

  TExpressionParser(const TExpressionParser&) = delete;
  TExpressionParser& operator=(const TExpressionParser&) = delete;

  // Fills the names a raised error carries, in place of DatabaseName and
  // TableName: an owner whose names cost a look-up pays it only on an error.
  using ErrorNamesRoutine = void (*)(const void* object, std::string& database, std::string& table);

  void* Owner;                                // cursor or statement facade
  uint16_t ErrorCode = MOVARI_INVALIDFILTER;  // 10051 filters, 11949 SQL
  std::string DatabaseName;                   // carried by raised errors
  std::string TableName;                      // carried by raised errors (filters)
  const void* ErrorNamesObject = nullptr;     // handed to OnErrorNames
  ErrorNamesRoutine OnErrorNames = nullptr;   // set: used instead of the two names
  // Ends every message; empty stands for "filter expression" (kept out of
  // the string so that a filter's parser is set up without heap work).
  std::string ContextName;
  TDataQuery* Query = nullptr;  // recorded in every new node
  SubQueryHook OnSubQuery;
  ParameterHook OnParameter;
  TExpFunctionFinder OnFindCustomFunction;
  std::string DataFileExtension = ".dat";  // removed from table qualifiers

  // --- Text and tokens -------------------------------------------------------

  // Copies text (up to a first NUL) and puts every position at its start;
  // line and column number the first character. Call NextToken next.
  void SetText(std::string_view text, int32_t line = 1, int32_t column = 1);
  // SetText without the copy, for a text read once and at once: the caller
  // keeps it alive and unchanged until the parser is done with it (errors
  // included). GetText then answers an empty text.
  void SetTextInPlace(std::string_view text, int32_t line = 1, int32_t column = 1);
  void ClearText();
  const std::string& GetText() const { return text_; }

  // Skips blanks and comments, scans one token and returns its type.
  uint8_t NextToken();
  uint8_t TokenType() const { return token_type_; }
  // Raw source characters of the current token.
  std::string GetTokenText() const;
  // Raw source from the marked token's start to the end of the current token.
  std::string GetMarkedText() const;
  // The token's value: the characters between the delimiters of a bracketed,
  // quoted or string token, else the raw text; doubled quotes collapsed.
  std::string GetTokenString() const;

  bool IsToken(uint8_t type) const { return token_type_ == type; }
  bool IsIdentifierToken() const {
    return token_type_ == kTokenIdentifier || token_type_ == kTokenBracketName ||
           token_type_ == kTokenQuotedName;
  }
  bool IsStringToken() const { return token_type_ == kTokenString; }
  // A plain identifier equal to word, ignoring case.
  bool IsKeyword(std::string_view word) const;
  void ExpectToken(uint8_t type);
  void ExpectAndSkip(uint8_t type);
  bool SkipToken(uint8_t type);
  void ExpectKeyword(std::string_view word);

  void MarkToken();
  void SaveStart() { save_start_ = token_start_; }
  void SaveStart2() { save_start2_ = token_start_; }
  // Source from SaveStart to the end of the previous token.
  std::string GetTextFromStart() const;
  // Source from SaveStart2 to the end of the previous token, CR and LF removed.
  std::string GetTextFromStart2() const;
  int32_t GetTokenLine() const { return line_; }
  int32_t GetTokenColumn() const;
  int32_t GetMarkLine() const { return mark_line_; }
  int32_t GetMarkColumn() const;
  size_t GetTokenStart() const { return token_start_; }
  // End of the token before the current one.
  size_t GetPreviousTokenEnd() const { return prev_token_end_; }

  // A new node whose Text is the marked text, whose Line and Column are the
  // marked token's and whose Query is the parser's.
  TExpTokenPtr NewToken() const;

  // --- Errors (all raise the engine error with ErrorCode) ---------------------

  [[noreturn]] void ErrorExpectedChar(char c) const;
  [[noreturn]] void ErrorExpected(std::string_view what, bool at_mark = false) const;
  [[noreturn]] void ErrorInvalid(bool at_mark = true) const;
  // The message followed by " in " and the context, at a position.
  [[noreturn]] void ErrorAt(int32_t line, int32_t column, std::string_view message) const;

  // --- Grammar -------------------------------------------------------------------

  // A whole expression (OR level).
  TExpTokenPtr ParseExpression(uint8_t flags);
  // An expression without comparisons and logic (additive level).
  TExpTokenPtr ParseAdditive(uint8_t flags);
  // One primary.
  TExpTokenPtr ParsePrimary(uint8_t flags);
  // Reads a data type name into node (DataType, SubType, and the length or
  // precision and scale as arguments 1 and 2). With optional set, answers
  // false without consuming anything when the current token is no type name.
  bool ParseTypeName(TExpToken& node, uint8_t flags, bool optional);
  // Refuses a column named "*" as an operand.
  void CheckNotStar(const TExpToken& node) const;

  // One level of statement nesting (a sub-query or set member) for as long
  // as it lives. Statements share the expression nesting bound: a level past
  // it raises the invalid-form at the current token. Inside the level, an
  // expression entry is outermost again, so its finished tree is checked.
  class NestingScope {
   public:
    explicit NestingScope(TExpressionParser& parser);
    ~NestingScope();
    NestingScope(const NestingScope&) = delete;
    NestingScope& operator=(const NestingScope&) = delete;

   private:
    TExpressionParser& parser_;
    int outer_base_;
  };
  // Raises the invalid-form at the current token when `extra` more levels
  // (such as "(" before a FROM table) would pass the nesting bound.
  void CheckNesting(int extra) const;

 private:
  // Keeps the parser's recursion and the trees it builds within
  // kMaxExpressionDepth; the outermost entry checks the finished tree.
  class DepthGuard;

  // GetTokenString's value as a view of the text, or of `collapsed` when
  // doubled quotes had to be collapsed.
  std::string_view TokenString(std::string& collapsed) const;
  void SkipBlanksAndComments();
  void ScanQuoted(char close, uint8_t type);
  int32_t ColumnAt(size_t line_start, size_t pos) const;
  bool AtLineBreakOrEnd(size_t pos) const;
  std::string FoundText(bool at_mark) const;
  void Restart(int32_t line, int32_t column);
  std::string_view Context() const;
  [[noreturn]] void Raise(std::string message, int32_t line, int32_t column) const;
  void CheckTreeDepth(const TExpToken* tree, uint64_t made_before) const;

  TExpTokenPtr ParseOr(uint8_t flags);
  TExpTokenPtr ParseAnd(uint8_t flags);
  TExpTokenPtr ParseNot(uint8_t flags);
  TExpTokenPtr ParsePredicate(uint8_t flags);
  TExpTokenPtr ParseAdditiveLevel(uint8_t flags);
  TExpTokenPtr ParseMultiplicative(uint8_t flags);
  TExpTokenPtr ParseUnary(uint8_t flags);
  TExpTokenPtr ParsePrimaryLevel(uint8_t flags);
  TExpTokenPtr ParseIdentifierPrimary(uint8_t flags);
  TExpTokenPtr ParseColumn(uint8_t flags);
  TExpTokenPtr ParseNamedFunction(uint8_t flags, bool& found);
  TExpTokenPtr ParseCase(uint8_t flags);
  TExpTokenPtr ParseCustomFunction(const TExpFunctionDecl& decl, uint8_t flags);
  TExpTokenPtr ParseInList(TExpTokenPtr predicate, uint8_t flags);
  TExpTokenPtr MakeBinary(uint8_t code, TExpTokenPtr left) const;
  TExpTokenPtr MakePredicate(uint8_t code, TExpTokenPtr left) const;
  TExpTokenPtr NewConstant() const;
  void ExpectSeparator(std::string_view word, std::string_view message);
  bool SkipSeparator(std::string_view word);
  void ParseTypeArgument(TExpToken& node, size_t index, uint8_t flags);

  std::string text_;        // the text SetText copied
  std::string_view src_;    // the text scanned: text_, or the caller's (SetTextInPlace)
  size_t scan_pos_ = 0;     // next character to scan
  size_t token_start_ = 0;  // first character of the current token
  size_t token_end_ = 0;    // after the closing character of a delimited token
  uint8_t token_type_ = 0;
  size_t mark_start_ = 0;
  int32_t mark_line_ = 1;
  size_t mark_line_start_ = 0;
  size_t save_start_ = 0;
  size_t save_start2_ = 0;
  size_t prev_token_end_ = 0;
  int32_t line_ = 1;
  size_t line_start_ = 0;
  int32_t first_column_ = 1;  // column of the first character of the first line
  int depth_ = 0;             // nesting of the grammar entry points
  int base_depth_ = 0;        // depth_ at the start of the current statement level
};

// The aggregate code of SUM, RUNSUM, COUNT, MIN, MAX, AVG, STDDEV (ignoring
// case); 0 for any other name.
uint8_t AggregateCodeFromName(std::string_view name);

// The finder of functions registered with the engine (its custom function
// table, searched ignoring case): the declaration's result type and argument
// types. Filters and statements hand it to their parser and verifier.
bool FindEngineCustomFunction(std::string_view name, TExpFunctionDecl& decl);

}  // namespace kt7
