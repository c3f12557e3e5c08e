// The delimited-text tokenizer of the table import: one pass over a
// zero-terminated buffer, no copies until the caller asks for a token's text.
//
// Relies on: engine_error.h for raising, text_helpers.h for collapsing
// doubled quotes.
// Must never: read past the text's terminating NUL (every scan stops on it),
// or move the position backwards except to point an error at the last
// character of an unterminated quoted value.
#include "engine/storage/text_line_reader.h"

#include "engine/support/engine_error.h"
#include "engine/support/text_helpers.h"

namespace kt7 {
namespace {

constexpr char kSingleQuote = '\'';
constexpr char kDoubleQuote = '"';
constexpr size_t kMaxText = 255;

bool IsLineEnd(char c) {
  return c == '\0' || c == '\n' || c == '\r';
}

std::string Cut(std::string text) {
  if (text.size() > kMaxText) text.resize(kMaxText);
  return text;
}

}  // namespace

void TImportParser::ClearPositions() {
  text_ = position_ = token_start_ = token_end_ = line_start_ = nullptr;
}

void TImportParser::SetText(const char* text) {
  text_ = position_ = token_start_ = token_end_ = line_start_ = text;
  kind_ = kImportTokenEnd;
  line_ = 1;
}

void TImportParser::NextLine() {
  ++line_;
  line_start_ = position_;
}

void TImportParser::SkipSpaces() {
  while (*position_ == ' ') ++position_;
}

int TImportParser::NextToken() {
  SkipSpaces();
  token_start_ = position_;
  const char c = *position_;
  int kind;
  if (c == kSingleQuote || c == kDoubleQuote) {
    const char* p = position_ + 1;
    for (;;) {
      if (*p == c) {
        if (p[1] == c) {
          p += 2;  // a doubled quote stays inside the value
          continue;
        }
        break;
      }
      if (IsLineEnd(*p)) {
        // The error points at the line's last character.
        position_ = p - 1;
        token_start_ = position_;
        RaiseMissingQuote(c);
      }
      ++p;
    }
    token_end_ = p + 1;
    kind = c == kSingleQuote ? kImportTokenSingleQuoted : kImportTokenDoubleQuoted;
  } else if (IsLineEnd(c) || c == Delimiter) {
    token_end_ = c == '\0' ? position_ : position_ + 1;
    kind = static_cast<uint8_t>(c);
  } else {
    const char* p = position_;
    while (!IsLineEnd(*p) && *p != Delimiter) ++p;
    token_end_ = p;
    kind = kImportTokenValue;
  }
  position_ = token_end_;
  kind_ = kind;
  return kind;
}

std::string TImportParser::TokenText() const {
  if (token_start_ == nullptr) return {};
  return std::string(token_start_, static_cast<size_t>(position_ - token_start_));
}

std::string TImportParser::TokenValue() const {
  if (token_start_ == nullptr) return {};
  if (kind_ == kImportTokenSingleQuoted || kind_ == kImportTokenDoubleQuoted) {
    const std::string_view inner(token_start_ + 1,
                                 static_cast<size_t>(token_end_ - token_start_ - 2));
    return CollapseDoubledQuotes(inner,
                                 kind_ == kImportTokenSingleQuoted ? kSingleQuote : kDoubleQuote);
  }
  return CollapseDoubledQuotes(
      std::string_view(token_start_, static_cast<size_t>(position_ - token_start_)), 0);
}

void TImportParser::Raise(std::string message) const {
  RaiseError(ErrorCode, ErrorContext{.database_name = Cut(DatabaseName),
                                     .table_name = Cut(TableName),
                                     .message = Cut(std::move(message)),
                                     .line = line_,
                                     .column = Column()});
}

void TImportParser::RaiseMissingQuote(char quote) const {
  Raise(std::string("Missing ") + quote + " in " + ContextText);
}

void TImportParser::RaiseUnexpectedToken(char expected) const {
  if (token_start_ == nullptr || IsLineEnd(*token_start_))
    Raise(std::string("Missing ") + expected + " in " + ContextText);
  Raise(std::string("Expected ") + expected + " but instead found " + TokenText() + " in " +
        ContextText);
}

void TImportParser::RaiseInvalidValue() const {
  Raise("Invalid expression " + TokenText() + " found " + " in " + ContextText);
}

void TImportParser::RaiseMessage(std::string_view message) const {
  Raise(std::string(message) + " in " + ContextText);
}

}  // namespace kt7
