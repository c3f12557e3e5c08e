/*
 * Checks how TImportParser cuts a text into tokens and what its errors report. Tokens runs a
 * parser to the end of a text and copies what it finds, so whole sequences can be compared with
 * expected ones. The error tests read up to a chosen token and provoke an error, and Raised
 * catches it and copies its fields. Both ways of reading call NextLine after each LF, which the
 * line and column numbers depend on.
 */
#include "engine/storage/text_line_reader.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/support/engine_error.h"

namespace kt7 {
namespace {

// The kind is a kImportToken constant or, for a delimiter, CR or LF, the character itself. The
// text is the token as written; the value has lost its outer quotes, and its doubled quotes have
// become single. Columns count from 1.
struct Token {
  int kind;
  std::string text;
  std::string value;
  int32_t column;
  bool operator==(const Token&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Token& t) {
  return out << "{" << t.kind << ", [" << t.text << "], [" << t.value << "], " << t.column << "}";
}

// Every token of the text up to its end, LF starting a new line as the
// import does.
std::vector<Token> Tokens(const std::string& text, char delimiter) {
  TImportParser parser(nullptr);
  parser.Delimiter = delimiter;
  parser.SetText(text.c_str());
  std::vector<Token> tokens;
  for (;;) {
    const int kind = parser.NextToken();
    // Copied before NextLine, so the LF keeps its column on the old line while the next token
    // counts from 1 again.
    tokens.push_back({kind, parser.TokenText(), parser.TokenValue(), parser.Column()});
    if (kind == kImportTokenEnd) break;
    if (kind == '\n') parser.NextLine();
  }
  return tokens;
}

constexpr int V = kImportTokenValue;
constexpr int S = kImportTokenSingleQuoted;
constexpr int D = kImportTokenDoubleQuoted;

TEST(ImportParserTest, SplitsLinesIntoTokens) {
  struct Case {
    const char* what;
    std::string text;
    char delimiter;
    std::vector<Token> tokens;
  };
  // Columns count the characters as written, not the value: "say ""hi""" starts at 11 and takes 12
  // characters, so CR stands at 23 although the value has only 8. Skipped blanks count too, which
  // puts ab at 3 in the third text. An empty field yields no token, just two delimiters in a row.
  // In a plain value doubled quotes of both kinds become one, in a quoted value only those of its
  // own kind.
  const Case cases[] = {
      {"plain, single-quoted and double-quoted values",
       "abc,'x,y',\"say \"\"hi\"\"\"\r\n",
       ',',
       {{V, "abc", "abc", 1},
        {',', ",", ",", 4},
        {S, "'x,y'", "x,y", 5},
        {',', ",", ",", 10},
        {D, "\"say \"\"hi\"\"\"", "say \"hi\"", 11},
        {13, "\r", "\r", 23},
        {10, "\n", "\n", 24},
        {0, "", "", 1}}},
      {"empty field between delimiters",
       "a,,b",
       ',',
       {{V, "a", "a", 1},
        {',', ",", ",", 2},
        {',', ",", ",", 3},
        {V, "b", "b", 4},
        {0, "", "", 5}}},
      {"leading spaces skipped, trailing spaces kept",
       "  ab  ;  'c' ",
       ';',
       {{V, "ab  ", "ab  ", 3}, {';', ";", ";", 7}, {S, "'c'", "c", 10}, {0, "", "", 14}}},
      {"doubled quotes inside a plain value",
       "a''b\"\"c\td",
       '\t',
       {{V, "a''b\"\"c", "a'b\"c", 1}, {'\t', "\t", "\t", 8}, {V, "d", "d", 9}, {0, "", "", 10}}},
      {"the other quote inside a quoted value stays",
       "'a\"\"b'|\"c''d\"",
       '|',
       {{S, "'a\"\"b'", "a\"\"b", 1},
        {'|', "|", "|", 7},
        {D, "\"c''d\"", "c''d", 8},
        {0, "", "", 14}}},
      {"lines count from their own start",
       "x\r\n  y,z\n",
       ',',
       {{V, "x", "x", 1},
        {13, "\r", "\r", 2},
        {10, "\n", "\n", 3},
        {V, "y", "y", 3},
        {',', ",", ",", 4},
        {V, "z", "z", 5},
        {10, "\n", "\n", 6},
        {0, "", "", 1}}},
      {"empty quoted values",
       "'',\"\"",
       ',',
       {{S, "''", "", 1}, {',', ",", ",", 3}, {D, "\"\"", "", 4}, {0, "", "", 6}}},
      {"empty text", "", ',', {{0, "", "", 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Tokens(c.text, c.delimiter), c.tokens);
  }
}

TEST(ImportParserTest, EndOfTextStaysAtTheEnd) {
  TImportParser parser(nullptr);
  parser.SetText("v");
  EXPECT_EQ(parser.NextToken(), kImportTokenValue);
  EXPECT_EQ(parser.NextToken(), kImportTokenEnd);
  EXPECT_EQ(parser.NextToken(), kImportTokenEnd);
  EXPECT_TRUE(parser.IsKind(kImportTokenEnd));
  // Asking again at the end must not move past the terminating NUL.
  EXPECT_EQ(*parser.Position(), '\0');
  EXPECT_EQ(parser.Line(), 1);
}

struct RaisedError {
  uint16_t code = 0;
  std::string message;
  std::string table;
  std::string database;
  int32_t line = 0;
  int32_t column = 0;
};

// When the action throws nothing, the test is marked as failed and an empty result returned, so
// the caller's comparisons still run.
RaisedError Raised(const std::function<void()>& action) {
  try {
    action();
  } catch (const EMOVARIEngineError& e) {
    return {static_cast<uint16_t>(e.ErrorCode),
            e.ErrorMessage,
            e.ErrorTableName,
            e.ErrorDatabaseName,
            e.ErrorLine,
            e.ErrorColumn};
  }
  ADD_FAILURE() << "nothing raised";
  return {};
}

class ImportParserErrorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    parser_.DatabaseName = "C:\\Books";
    parser_.TableName = "Customer";
    parser_.ContextText = "import data";
  }
  // Reads `count` tokens of the text (LF starts a new line).
  void Read(const char* text, int count) {
    parser_.SetText(text);
    for (int i = 0; i < count; ++i)
      if (parser_.NextToken() == '\n') parser_.NextLine();
  }
  TImportParser parser_{nullptr};
};

// The error points at the line's last character, on the right line.
TEST_F(ImportParserErrorTest, UnterminatedQuoteAtTheEndOfALine) {
  for (const char* text : {"ab\n12,'cd\r\nnext", "ab\n12,\"cd"}) {
    SCOPED_TRACE(text);
    Read(text, 4);  // ab, LF, 12, the delimiter
    const RaisedError e = Raised([&] { parser_.NextToken(); });
    EXPECT_EQ(e.code, MOVARI_IMPORTERROR);
    EXPECT_EQ(e.message, std::string("Missing ") + text[6] + " in import data");
    EXPECT_EQ(e.table, "Customer");
    EXPECT_EQ(e.database, "C:\\Books");
    EXPECT_EQ(e.line, 2);
    EXPECT_EQ(e.column, 6);
  }
}

TEST_F(ImportParserErrorTest, MessagesOfTheOtherErrors) {
  struct Case {
    const char* text;
    int tokens;
    std::function<void(TImportParser&)> raise;
    std::string message;
    int32_t column;
  };
  // The error concerns the token read last: after 'a' that is b in column 4. When a line end or
  // the end of the text stands where the delimiter should be, the message says Missing instead.
  const Case cases[] = {
      {"'a'b", 2, [](TImportParser& p) { p.RaiseUnexpectedToken(','); },
       "Expected , but instead found b in import data", 4},
      {"a\r\n", 2, [](TImportParser& p) { p.RaiseUnexpectedToken(','); },
       "Missing , in import data", 2},
      {"a", 2, [](TImportParser& p) { p.RaiseUnexpectedToken(','); }, "Missing , in import data",
       2},
      {"1,x y", 3, [](TImportParser& p) { p.RaiseInvalidValue(); },
       "Invalid expression x y found  in import data", 3},
      {"", 1, [](TImportParser& p) { p.RaiseMessage("No fields specified"); },
       "No fields specified in import data", 1},
      {"'q'", 1, [](TImportParser& p) { p.RaiseMissingQuote('"'); }, "Missing \" in import data",
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    Read(c.text, c.tokens);
    const RaisedError e = Raised([&] { c.raise(parser_); });
    EXPECT_EQ(e.code, MOVARI_IMPORTERROR);
    EXPECT_EQ(e.message, c.message);
    EXPECT_EQ(e.line, 1);
    EXPECT_EQ(e.column, c.column);
  }
}

TEST_F(ImportParserErrorTest, TextsAreCutTo255Characters) {
  const std::string long_value(300, 'v');
  parser_.ErrorCode = MOVARI_EXPORTERROR;
  parser_.TableName = std::string(300, 't');
  Read(long_value.c_str(), 1);
  const RaisedError e = Raised([&] { parser_.RaiseInvalidValue(); });
  EXPECT_EQ(e.code, MOVARI_EXPORTERROR);
  // The opening words take 19 characters, which leaves 236 of the 300 for the value and none for
  // the rest of the sentence.
  EXPECT_EQ(e.message, "Invalid expression " + std::string(236, 'v'));
  EXPECT_EQ(e.table, std::string(255, 't'));
}

}  // namespace
}  // namespace kt7
