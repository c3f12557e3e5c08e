// Filter texts added to a cursor, valid and broken, drawn at random from
// the pieces of the filter language. A cursor's parser and checker look up
// the database and table names only when an error is raised and end their
// messages with the filter context by default; every outcome must be what a
// parser and checker given the names and the context up front answer: the
// same error code, message, names, line and column, or a filter. The
// cursor's parser reads the text where it stands, never past its end.
// Adding a filter, failed or not, holds no read lock afterwards.
//
// Seeded: the seed is printed on a failure; KT7_FILTER_TEXT_SEED runs one
// again.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "engine/expr/expression_parser.h"
#include "engine/expr/expression_verifier.h"
#include "engine/storage/cursor_filters.h"
#include "engine/storage/data_cursor.h"
#include "engine/storage/id_name_qty_table.h"
#include "engine/storage/storage_test_support.h"
#include "engine/support/engine_error.h"
#include "test_seed.h"

namespace kt7 {
namespace {

// What adding a filter text came to: no error, or the error's parts.
struct Outcome {
  std::optional<uint32_t> code;
  std::string message;
  std::string database;
  std::string table;
  int32_t line = 0;
  int32_t column = 0;
};

Outcome FromError(const EMOVARIEngineError& e) {
  return Outcome{e.ErrorCode,      e.ErrorMessage, e.ErrorDatabaseName,
                 e.ErrorTableName, e.ErrorLine,    e.ErrorColumn};
}

std::string Describe(const Outcome& o) {
  if (!o.code) return "a filter";
  return "error " + std::to_string(*o.code) + " '" + o.message + "' db '" + o.database +
         "' table '" + o.table + "' at " + std::to_string(o.line) + ":" + std::to_string(o.column);
}

// The reference: a parser and a checker handed the names and the context
// before they start, and the boolean check a filter makes.
Outcome Reference(TDataCursor* cursor, const std::string& text) {
  try {
    TExpressionParser parser(cursor);
    parser.ErrorCode = MOVARI_INVALIDFILTER;
    parser.DatabaseName = cursor->GetDatabaseName();
    parser.TableName = cursor->GetDisplayTableName();
    parser.ContextName = "filter expression";
    parser.OnFindCustomFunction = FindEngineCustomFunction;
    parser.SetText(text, 1, 1);
    parser.NextToken();
    TExpTokenPtr tree = parser.ParseExpression(poPredicates);
    if (!parser.IsToken(kTokenEnd)) parser.ErrorExpected("end of expression");
    TExpressionVerifier verifier(cursor);
    verifier.ErrorCode = MOVARI_INVALIDFILTER;
    verifier.DatabaseName = cursor->GetDatabaseName();
    verifier.TableName = cursor->GetDisplayTableName();
    verifier.ContextName = "filter expression";
    verifier.OnFindCustomFunction = FindEngineCustomFunction;
    verifier.SetColumnResolver(cursor, &TDataCursor::ResolveFilterColumn);
    verifier.Verify(tree.get(), true, true);
    if (tree == nullptr || tree->DataType != kExpTypeBoolean) {
      return Outcome{MOVARI_INVALIDFILTER,
                     "filter expression must be a boolean expression",
                     cursor->GetDatabaseName(),
                     cursor->GetDisplayTableName(),
                     tree != nullptr ? tree->Line : 1,
                     tree != nullptr ? tree->Column : 1};
    }
  } catch (const EMOVARIEngineError& e) {
    return FromError(e);
  }
  return Outcome{};
}

// Pieces that make valid conditions often enough, and every kind of fault
// (unknown names, missing operands, unclosed quotes and brackets, values
// that are no condition, stray characters) when strung together at random.
std::string RandomText(std::mt19937& random) {
  static const char* const kPieces[] = {
      "ID",   "Name", "Qty", "[Qty]",  "\"Name\"", "Nope",  "=",    "<>",  ">",
      "<",    ">=",   "+",   "*",      "AND",      "OR",    "NOT",  "(",   ")",
      "1",    "42",   "2.5", "'Elm'",  "'it''s'",  "'open", "NULL", "IS",  "LIKE",
      "'E%'", "IN",   ",",   "UPPER(", "#65",      "[open", "@",    "TRUE"};
  static const char* const kConditions[] = {
      "Name = 'Elm'",   "Qty > 3",       "ID <> 7",
      "Name LIKE 'E%'", "Qty IS NULL",   "UPPER(Name) = 'ELM'",
      "Qty + 1 = ID",   "NOT (Qty < 2)", "Name IN ('Elm', 'fir')"};
  std::string text;
  const int parts = 1 + static_cast<int>(random() % 6);
  for (int i = 0; i < parts; ++i) {
    // A NUL ends the text for both paths.
    if (i > 0 && random() % 40 == 0) text += '\0';
    if (i > 0) text += random() % 5 == 0 ? "\r\n" : " ";
    if (random() % 3 == 0) {
      text += kConditions[random() % std::size(kConditions)];
    } else {
      text += kPieces[random() % std::size(kPieces)];
    }
  }
  return text;
}

class CursorFilterTextsTest : public test::StorageFolderTest {
 protected:
  void SetUp() override {
    MakeFolder("kt7texts");
    OpenDirectory();
    seed_ = testsupport::SeedFromEnvironment("KT7_FILTER_TEXT_SEED", std::random_device{}());
    std::printf("%s\n", testsupport::SeedTrace("KT7_FILTER_TEXT_SEED", seed_).c_str());
  }

  void TearDown() override {
    if (cursor_ != nullptr) TDataCursor::Free(cursor_);
    StorageFolderTest::TearDown();
  }

  uint32_t seed_ = 0;
  TDataCursor* cursor_ = nullptr;
};

TEST_F(CursorFilterTextsTest, EveryTextEndsAsAParserGivenItsNamesUpFrontEndsIt) {
  test::CreateIdNameQtyTable(directory_.get());
  cursor_ = test::OpenIdNameQtyTable(directory_.get());
  {
    // Records written through another cursor, so that served conditions
    // count keys and this cursor reads pages it has not seen.
    TDataCursor* writer = test::OpenIdNameQtyTable(directory_.get());
    std::vector<uint8_t> record(static_cast<size_t>(writer->GetRecordSize()));
    static const char* const kNames[] = {"Elm", "fir", "Birch", "it's", "ELM"};
    for (int32_t id = 1; id <= 300; ++id) {
      std::fill(record.begin(), record.end(), 0);
      char name[13] = {};
      std::snprintf(name, sizeof name, "%s", kNames[id % 5]);
      const int32_t qty = id % 9;
      writer->PutField(1, record.data(), false, false, &id);
      writer->PutField(2, record.data(), false, false, name);
      if (id % 7 != 0) writer->PutField(3, record.data(), false, false, &qty);
      writer->AppendRecord(record.data());
    }
    TDataCursor::Free(writer);
  }
  cursor_->SetDisplayTableName("Customers");
  ASSERT_FALSE(cursor_->GetDatabaseName().empty());
  static const char* const kTails[] = {"'", "x'", "]", "5", "9 = 1", "\"", "/", "-"};
  std::mt19937 random(seed_);
  int valid = 0;
  int broken = 0;
  for (int i = 0; i < 1500; ++i) {
    const std::string text = RandomText(random);
    const Outcome expected = Reference(cursor_, text);
    Outcome got;
    TFilter* filter = nullptr;
    // The cursor reads the text where it stands: it is handed a view of
    // the front of a longer buffer (no NUL after it), whose rest would
    // change the outcome if it were read.
    std::string buffer = text;
    buffer += kTails[random() % std::size(kTails)];
    const std::string_view view(buffer.data(), text.size());
    try {
      filter = cursor_->AddFilter(nullptr, view, false, random() % 2 == 0, true, false, nullptr,
                                  true, nullptr);
    } catch (const EMOVARIEngineError& e) {
      got = FromError(e);
    }
    const std::string where =
        "seed " + std::to_string(seed_) + ", text #" + std::to_string(i) + ": [" + text + "]";
    ASSERT_EQ(Describe(got), Describe(expected)) << where;
    ASSERT_FALSE(cursor_->TableReadLockHeld()) << where;
    ASSERT_EQ(cursor_->GetFilterCount(), filter != nullptr ? 1 : 0) << where;
    if (filter != nullptr) {
      cursor_->DropFilter(filter);
      ++valid;
    } else {
      ++broken;
    }
  }
  // Both kinds were drawn often enough to mean something.
  EXPECT_GT(valid, 100) << "seed " << seed_;
  EXPECT_GT(broken, 100) << "seed " << seed_;
}

}  // namespace
}  // namespace kt7
