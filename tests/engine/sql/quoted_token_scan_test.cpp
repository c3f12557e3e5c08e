// Quoted tokens ('text', "name", [name]) end where a character-by-character
// reading says they end: at the closing character that is not doubled (a
// bracket cannot be doubled), or at an error before a line break or the end
// of the text. Generated texts are scanned by the tokenizer and by that
// reading, written out here.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <random>
#include <string>

#include "engine/expr/expression_parser.h"
#include "expression_test_support.h"
#include "test_seed.h"

namespace kt7 {
namespace {

using test::CatchEngineError;

struct Reading {
  bool closed = false;
  size_t end = 0;  // after the closing character, or where the found text ends
};

Reading ReadQuoted(const std::string& text, char close) {
  const size_t n = text.size();
  size_t p = 1;
  for (;;) {
    const char c = p < n ? text[p] : '\0';
    if (c == '\0' || c == '\r' || c == '\n') return {false, std::max<size_t>(1, p) - 1};
    if (c == close) {
      if (close != ']' && p + 1 < n && text[p + 1] == close) {
        p += 2;
        continue;
      }
      return {true, p + 1};
    }
    ++p;
  }
}

// Seeded: KT7_QUOTED_SCAN_SEED replays a run.
TEST(QuotedTokenScanTest, TokensEndWhereACharacterByCharacterReadingEndsThem) {
  const uint32_t seed = testsupport::SeedFromEnvironment("KT7_QUOTED_SCAN_SEED", 20261214);
  SCOPED_TRACE(testsupport::SeedTrace("KT7_QUOTED_SCAN_SEED", seed));
  std::mt19937 random(seed);
  const auto pick = [&](size_t n) {
    return std::uniform_int_distribution<size_t>(0, n - 1)(random);
  };
  static const char kCharacters[] = {'a', 'b', ' ', '\'', '"', '[', ']', '\r', '\n', 'z'};
  struct Opening {
    char open;
    char close;
    uint8_t type;
  };
  static const Opening kOpenings[] = {
      {'\'', '\'', kTokenString}, {'"', '"', kTokenQuotedName}, {'[', ']', kTokenBracketName}};
  TExpressionParser parser;
  for (int round = 0; round < 20000; ++round) {
    const Opening& o = kOpenings[pick(3)];
    std::string text(1, o.open);
    const size_t length = pick(12);
    for (size_t i = 0; i < length; ++i) {
      // Mostly plain letters, so that longer tokens close now and then.
      text +=
          pick(3) == 0 ? kCharacters[pick(sizeof kCharacters)] : static_cast<char>('c' + pick(5));
    }
    SCOPED_TRACE(::testing::PrintToString(text));
    const Reading reading = ReadQuoted(text, o.close);
    parser.SetText(text, 1, 1);
    const std::optional<test::CaughtError> error = CatchEngineError([&] { parser.NextToken(); });
    if (reading.closed) {
      ASSERT_FALSE(error) << error->message;
      ASSERT_EQ(parser.TokenType(), o.type);
      ASSERT_EQ(parser.GetTokenText(), text.substr(0, reading.end));
    } else {
      ASSERT_TRUE(error);
      EXPECT_EQ(error->message, std::string("Expected ") + o.close + " but instead found " +
                                    text.substr(0, reading.end) + " in filter expression");
      EXPECT_EQ(error->line, 1);
      EXPECT_EQ(error->column, 1);
    }
  }
}

}  // namespace
}  // namespace kt7
