// TImportParser: splits delimited text into tokens for the table import. The
// import reads its file in pieces into a zero-terminated buffer, hands the
// buffer to SetText and builds records from the tokens: value, delimiter,
// value, ..., then CR and LF (the import checks that LF follows CR and calls
// NextLine), or the end of the text.
//
// Token kinds (NextToken's result):
//   0           the end of the text (its NUL); the position stays on it
//   1           a plain value: up to the next NUL, LF, CR or delimiter;
//               trailing spaces belong to it
//   3           a value in single quotes ('' inside stands for one ')
//   4           a value in double quotes ("" inside stands for one ")
//   any other   a one-character token, its kind the character itself (the
//               delimiter, 10 for LF, 13 for CR)
//
// Errors are raised as the parser's error code with the table and database
// names, the line and the column, and a message ending in " in " + the
// context text.
//
// Threads: one thread at a time. The text is the caller's and must outlive
// the parse; the parser never writes to it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/support/error_codes.h"

namespace kt7 {

class TDataCursor;

inline constexpr int kImportTokenEnd = 0;
inline constexpr int kImportTokenValue = 1;
inline constexpr int kImportTokenSingleQuoted = 3;
inline constexpr int kImportTokenDoubleQuoted = 4;

class TImportParser {
 public:
  // Positions cleared, line 0. The cursor is the table being imported.
  explicit TImportParser(TDataCursor* cursor) : cursor_(cursor) {}
  ~TImportParser() { ClearPositions(); }
  TImportParser(const TImportParser&) = delete;
  TImportParser& operator=(const TImportParser&) = delete;

  // Every position at the start of the zero-terminated text, kind 0, line 1.
  void SetText(const char* text);
  // Line number + 1; the new line starts at the current position.
  void NextLine();
  // Advances over space characters (32) only.
  void SkipSpaces();
  // Reads the next token and returns its kind. An unterminated quote raises
  // the missing-quote error, the column on the line's last character.
  // Requires: SetText.
  int NextToken();

  // The raw characters from the token start to the current position.
  std::string TokenText() const;
  // A quoted token without its quotes and with each doubled quote of its
  // kind made one; any other token as its raw text with every "" or '' made
  // one.
  std::string TokenValue() const;
  bool IsKind(int kind) const { return kind_ == kind; }
  int Kind() const { return kind_; }
  // Token start - line start + 1.
  int32_t Column() const { return static_cast<int32_t>(token_start_ - line_start_) + 1; }
  int32_t Line() const { return line_; }
  TDataCursor* Cursor() const { return cursor_; }
  const char* Position() const { return position_; }

  // "Missing " + quote + " in " + context.
  [[noreturn]] void RaiseMissingQuote(char quote) const;
  // "Expected " + expected + " but instead found " + token text + " in " +
  // context; a token that starts with NUL, LF or CR gives "Missing " +
  // expected + " in " + context instead.
  [[noreturn]] void RaiseUnexpectedToken(char expected) const;
  // "Invalid expression " + token text + " found " + " in " + context.
  [[noreturn]] void RaiseInvalidValue() const;
  // message + " in " + context.
  [[noreturn]] void RaiseMessage(std::string_view message) const;

  char Delimiter = ',';                     // set before reading
  uint16_t ErrorCode = MOVARI_IMPORTERROR;  // the code every error is raised with
  std::string DatabaseName;                 // placed into errors, cut to 255
  std::string TableName;                    // placed into errors, cut to 255
  std::string ContextText;                  // follows " in " in messages

 private:
  void ClearPositions();
  [[noreturn]] void Raise(std::string message) const;

  TDataCursor* cursor_;
  const char* text_ = nullptr;         // start of the text
  const char* position_ = nullptr;     // current position
  const char* token_start_ = nullptr;  // start of the last token
  const char* token_end_ = nullptr;    // its end (after the closing quote)
  const char* line_start_ = nullptr;   // start of the current line
  int kind_ = kImportTokenEnd;
  int32_t line_ = 0;  // from 1
};

}  // namespace kt7
