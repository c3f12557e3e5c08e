// Seeded mutation of valid statements: every mutant either parses or fails
// with the parse error at a line and column inside its text (or just past
// its end). Nothing may crash, hang or leak (the sanitizer run checks the
// last two). The round count keeps the run to a fraction of a second.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "engine/support/engine_error.h"
#include "sql_app_statements.h"
#include "sql_test_support.h"
#include "test_seed.h"

namespace kt7::test {
namespace {

// KT7_FUZZ_SEED and KT7_FUZZ_ROUNDS replay a reported seed or run longer.
const uint32_t kSeed = testsupport::SeedFromEnvironment("KT7_FUZZ_SEED", 20261213);
// Each round takes the next seed in turn, so 4000 rounds go through the whole list many times. A
// count of 1 can't pass: both tallies at the end of the test must then exceed 0, and one round
// raises only one of them.
const int kRounds = static_cast<int>(testsupport::NumberFromEnvironment("KT7_FUZZ_ROUNDS", 4000));

// The list is built once, on the first call, and its order matters: the round number modulo the
// list's size selects the statement. Adding or moving an entry changes the mutants a reported seed
// and round give.
const std::vector<std::string>& Seeds() {
  static const std::vector<std::string> seeds = [] {
    std::vector<std::string> all = {
        "SELECT DISTINCT c.name AS n, SUM(o.qty) total, COUNT(*), AVG(o.price) + MAX(o.qty) avg "
        "FROM Cust c LEFT OUTER JOIN Ord o ON o.cust = c.id WHERE c.id > ? AND c.id IN (SELECT "
        "cust FROM Ord WHERE qty > ?) GROUP BY c.name, 1 HAVING SUM(o.qty) > 10 ORDER BY 2 DESC "
        "NOCASE TOP 5",
        "SELECT a FROM t UNION ALL (SELECT a FROM u) INTERSECT SELECT a FROM v ORDER BY 1",
        "INSERT INTO Cust (id, name) VALUES (?, 'x') COMMIT INTERVAL 100 FLUSH",
        "INSERT INTO t (SELECT * FROM s) COMMIT FLUSH",
        "UPDATE Cust c SET name = UPPER(name) FROM Cust c INNER JOIN Ord o ON o.cust = c.id "
        "WHERE o.qty > 0",
        "DELETE FROM Ord o, Cust WHERE o.cust = Cust.id",
        "CREATE TABLE IF NOT EXISTS Items (ID AUTOINC DESCRIPTION 'key' NOT NULL, Name "
        "VARCHAR(40) DEFAULT 'none' CHARCASE UPPER, Price DECIMAL(10,2) MIN -1, CONSTRAINT pk "
        "PRIMARY KEY (ID DESC) COMPRESS FULL TEXT INDEX (Name) STOP WORDS 'a an' DESCRIPTION "
        "'Items' INDEX PAGE SIZE 8192 BLOB BLOCK SIZE 1024 LOCALE CODE 0 ENCRYPTED WITH 's' USER "
        "MAJOR VERSION 2 LAST AUTOINC 100)",
        "ALTER TABLE Items ADD COLUMN Qty INTEGER AT 2 NOT NULL, REDEFINE Name Title "
        "VARCHAR(60), DROP Notes, DROP PRIMARY KEY, ADD PRIMARY KEY (ID) NOBACKUP",
        "OPTIMIZE TABLE Items ON ByName NOBACKUP",
        "EXPORT TABLE Items TO \"items.txt\" DELIMITER ';' WITH HEADERS COLUMNS (ID, Name) DATE "
        "'dd/mm/yyyy' TIME 'hh:mm' DECIMAL ','",
        "REPAIR TABLE Items FORCEINDEXREBUILD",
        "RENAME TABLE Items TO Goods",
        "CREATE UNIQUE NOCASE INDEX ByName ON Items (Name DESC, Code) COMPRESS DUPBYTE",
        "DROP INDEX Items.ByName",
        "START TRANSACTION WITH Items, Goods",
        "COMMIT WORK FLUSH",
    };
    for (const std::string& text : ApplicationSelects()) all.push_back(text);
    return all;
  }();
  return seeds;
}

const char* const kSplices[] = {
    "SELECT", "FROM", "WHERE", "GROUP",  "BY", "ORDER", "HAVING", "UNION",      "JOIN",
    "ON",     "INTO", "TOP",   "LOCALE", "(",  ")",     ",",      ";",          "?",
    "*",      "'",    "\"",    "[",      "IN", "NOT",   "COMMIT", "SUM(",       "AS",
    "@",      ".",    "\\",    "/*",     "--", "\r\n",  "#",      "99999999999"};

// A half-open byte range, so end - start is the token's length and end may equal the size of the
// text.
struct Token {
  size_t start;
  size_t end;
};

// The parser's own scanner finds the boundaries, so edits fall where the parser sees tokens. The
// seeds must scan without an error: the test calls Mutate outside its try block, and an exception
// from here would end the test.
std::vector<Token> Tokens(const std::string& text) {
  TExpressionParser scanner;
  scanner.SetText(text);
  std::vector<Token> tokens;
  for (scanner.NextToken(); !scanner.IsToken(kTokenEnd); scanner.NextToken()) {
    tokens.push_back(
        {scanner.GetTokenStart(), scanner.GetTokenStart() + scanner.GetTokenText().size()});
  }
  return tokens;
}

// Applies one to three edits to a copy of the text. The token ranges are measured once, on the
// unedited text, and aren't adjusted, so after an earlier edit they may cover other bytes. That is
// harmless for a mutation, but each case has to check its range against the current size of out.
std::string Mutate(const std::string& text, std::mt19937& rng) {
  const std::vector<Token> tokens = Tokens(text);
  // Gives 0 to n - 1. n must be at least 1, since n - 1 wraps around for 0 and the result could be
  // any size_t; the empty checks below keep to that.
  auto pick = [&rng](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng); };
  std::string out = text;
  const int edits = 1 + static_cast<int>(pick(3));
  // Truncating or deleting can empty the text, and the first two cases draw an index below
  // out.size(), so the edits stop there.
  for (int e = 0; e < edits && !out.empty(); ++e) {
    switch (pick(7)) {
      case 0:  // flip a byte
        // One bit changes, so 'A' (0x41) with bit 5 flipped becomes 'a' (0x61). The result may
        // also be a control character, a NUL or a byte above 127.
        out[pick(out.size())] ^= static_cast<char>(1u << pick(8));
        break;
      case 1:  // truncate
        // The new length is at most size - 1, so at least one byte goes.
        out.resize(pick(out.size()));
        break;
      case 2: {  // delete a token
        if (tokens.empty()) break;
        const Token t = tokens[pick(tokens.size())];
        if (t.end <= out.size()) out.erase(t.start, t.end - t.start);
        break;
      }
      case 3: {  // duplicate a token
        if (tokens.empty()) break;
        const Token t = tokens[pick(tokens.size())];
        // The copy is made before the insertion and stands after a space, so "qty" becomes "qty
        // qty" and not one longer word.
        if (t.end <= out.size()) out.insert(t.end, " " + out.substr(t.start, t.end - t.start));
        break;
      }
      case 4: {  // swap two tokens
        if (tokens.size() < 2) break;
        Token a = tokens[pick(tokens.size())];
        Token b = tokens[pick(tokens.size())];
        if (a.start > b.start) std::swap(a, b);
        // Drawing the same token twice gives a.end > b.start, and the swap is skipped.
        if (b.end > out.size() || a.end > b.start) break;
        const std::string ta = out.substr(a.start, a.end - a.start);
        const std::string tb = out.substr(b.start, b.end - b.start);
        // The later range is replaced first, because a change of length there leaves a.start
        // valid. In "SELECT x" this gives "SELECT SELECT" and then "x SELECT".
        out.replace(b.start, tb.size(), ta);
        out.replace(a.start, ta.size(), tb);
        break;
      }
      case 5: {  // splice a keyword
        // The start is from the unedited text and may lie past the end of a shortened one, so it
        // is limited to out.size(), where the insertion appends.
        const size_t at =
            tokens.empty() ? 0 : std::min(tokens[pick(tokens.size())].start, out.size());
        out.insert(at, std::string(kSplices[pick(std::size(kSplices))]) + " ");
        break;
      }
      default: {  // a random byte anywhere
        // The + 1 makes the position after the last byte possible too.
        out.insert(out.begin() + static_cast<std::ptrdiff_t>(pick(out.size() + 1)),
                   static_cast<char>(pick(256)));
        break;
      }
    }
  }
  return out;
}

// Whether line and column name a place inside the text (a line break is CR
// LF, CR or LF) or just after its last character. The text ends at its first
// NUL, as the parser reads it.
bool InsideText(std::string text, int32_t line, int32_t column) {
  // Without a NUL, find gives npos and substr keeps the whole text.
  text = text.substr(0, text.find('\0'));
  int32_t current = 1;
  size_t line_start = 0;
  // The extra pass at i == text.size() closes the last line, which has no break after it.
  for (size_t i = 0; i <= text.size(); ++i) {
    const bool at_end = i == text.size();
    const bool is_break = !at_end && (text[i] == '\r' || text[i] == '\n');
    if (at_end || is_break) {
      if (current == line) {
        return column >= 1 && static_cast<size_t>(column) <= i - line_start + 1;
      }
      if (at_end) return false;
      // CR LF is one break. Without this step the LF would end a second, empty line and all later
      // line numbers would be one too high.
      if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      ++current;
      line_start = i + 1;
    }
  }
  return false;
}

// One generator runs through all rounds, so a mutant depends on every draw before it: replaying
// round 900 needs the same seed and more than 900 rounds. Only the engine's exception is caught;
// another type ends the test as a failure.
TEST(SqlParserFuzz, MutantsParseOrFailAtAPlaceInTheirText) {
  std::mt19937 rng(kSeed);
  const auto& seeds = Seeds();
  int parsed = 0;
  int failed = 0;
  for (int round = 0; round < kRounds; ++round) {
    const std::string& seed = seeds[round % seeds.size()];
    const std::string text = Mutate(seed, rng);
    try {
      ParseSql(text);
      ++parsed;
    } catch (const EMOVARIEngineError& e) {
      ++failed;
      // A fatal check stops at the first bad mutant and prints what a replay needs: seed, round
      // and text.
      ASSERT_EQ(e.ErrorCode, MOVARI_SQLPARSE) << "seed " << kSeed << " round " << round << "\n"
                                              << text << "\n"
                                              << e.what();
      ASSERT_TRUE(InsideText(text, e.ErrorLine, e.ErrorColumn))
          << "seed " << kSeed << " round " << round << " at " << e.ErrorLine << "," << e.ErrorColumn
          << "\n"
          << text << "\n"
          << e.ErrorMessage;
    }
  }
  // The mutations reach both outcomes.
  EXPECT_GT(parsed, kRounds / 50);
  // With 4000 rounds more than 2000 must fail and more than 80 must parse. A parser that accepts
  // nearly everything, or a mutation that hardly changes the text, shows up here.
  EXPECT_GT(failed, kRounds / 2);
}

}  // namespace
}  // namespace kt7::test
