// The raw-record form of filter conditions against the evaluator: over
// generated records (NULLs, negative and large numbers, dates, times and
// timestamps) and generated conditions, every record the program takes gets
// the evaluator's answer, and a filter scan that uses the program counts
// exactly the records the evaluator accepts. Conditions the program does not
// take (texts, booleans) are mixed in, so that the fallback is crossed too.
//
// KT7_FILTER_PROGRAM_ROUNDS sets the number of conditions (default 400),
// KT7_FILTER_PROGRAM_SEED the seed (default: a new one, printed on failure).
#include "engine/storage/cursor_filter_program.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "engine/expr/expression_evaluator.h"
#include "engine/storage/cursor_filters.h"
#include "engine/storage/data_cursor.h"
#include "engine/storage/data_directory.h"
#include "engine/storage/data_table.h"
#include "engine/storage/storage_test_support.h"
#include "test_seed.h"

namespace kt7 {
namespace {

using Record = std::vector<uint8_t>;
using test::Field;

enum : int {
  kID = 1,
  kS = 2,
  kW = 3,
  kL = 4,
  kF = 5,
  kD = 6,
  kT = 7,
  kTS = 8,
  kName = 9,
  kFlag = 10
};

// Engine day number (1 January of year 1 is day 1) of a civil date.
int32_t DayNumber(int y, int m, int d) {
  y -= m <= 2 ? 1 : 0;
  const int era = (y >= 0 ? y : y - 399) / 400;
  const int yoe = y - era * 400;
  const int doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468 + 719163;
}

// The dates records and constants use: 2020-03-01 .. 2020-03-05.
constexpr int kFirstDay = 1;
constexpr int kDays = 5;
constexpr int64_t kMSecsPerDay = 86'400'000;

std::string DateText(int day) {
  char text[16];
  std::snprintf(text, sizeof text, "'2020-03-%02d'", day);
  return text;
}

std::string TimeText(int32_t msecs) {
  char text[16];
  std::snprintf(text, sizeof text, "'%02d:%02d:%02d'", msecs / 3'600'000, msecs / 60'000 % 60,
                msecs / 1000 % 60);
  return text;
}

const int32_t kTimes[] = {0, 3'600'000, 43'200'000, 43'230'000, 86'399'000};
const int16_t kSmallInts[] = {-32768, -3, -1, 0, 1, 2, 3, 32767};
const uint16_t kWords[] = {0, 1, 2, 3, 65535};
const int64_t kLargeInts[] = {INT64_MIN,        -(int64_t{1} << 40),    -1,       0, 1, 2,
                              int64_t{1} << 53, (int64_t{1} << 53) + 1, INT64_MAX};
const double kFloats[] = {-1e300, -1.5, -0.0, 0.0, 0.5, 1, 2, 2.25, 9007199254740993.0, 1e300};
const char* kNames[] = {"a", "B", "ab", ""};

class FilterProgramTest : public test::StorageFolderTest {
 protected:
  void SetUp() override {
    MakeFolder("kt7program");
    OpenDirectory();
    TDataCursor* creator = TDataCursor::Create(directory_.get());
    creator->SetTableName("R");
    creator->Exclusive = true;
    const std::vector<TFieldDescriptor> fields = {
        Field("ID", kFieldInteger),  Field("S", kFieldSmallInt),   Field("W", kFieldWord),
        Field("L", kFieldLargeInt),  Field("F", kFieldFloat),      Field("D", kFieldDate),
        Field("T", kFieldTime),      Field("TS", kFieldTimestamp), Field("Name", kFieldString, 6),
        Field("Flag", kFieldBoolean)};
    const std::vector<TIndexDescriptor> indexes = {test::Index("", {kID}, true)};
    TCreateTableParams params;
    params.Fields = fields;
    params.Indexes = indexes;
    creator->CreateTable(params);
    TDataCursor::Free(creator);
    cursor_ = TDataCursor::Create(directory_.get());
    cursor_->SetTableName("R");
    cursor_->Open();
  }
  void TearDown() override {
    TDataCursor::Free(cursor_);
    StorageFolderTest::TearDown();
  }

  // `count` records, each field NULL one time in five; every tenth record
  // deleted again.
  void Fill(std::mt19937_64& random, int32_t count) {
    const auto pick = [&](size_t n) { return static_cast<size_t>(random() % n); };
    for (int32_t id = 1; id <= count; ++id) {
      Record r(static_cast<size_t>(cursor_->GetRecordSize()));
      const auto put = [&](int field, const void* value) {
        if (pick(5) != 0) cursor_->PutField(field, r.data(), false, false, value);
      };
      cursor_->PutField(kID, r.data(), false, false, &id);
      put(kS, &kSmallInts[pick(std::size(kSmallInts))]);
      put(kW, &kWords[pick(std::size(kWords))]);
      put(kL, &kLargeInts[pick(std::size(kLargeInts))]);
      put(kF, &kFloats[pick(std::size(kFloats))]);
      const int32_t day = DayNumber(2020, 3, kFirstDay + static_cast<int>(pick(kDays)));
      put(kD, &day);
      const int32_t time = kTimes[pick(std::size(kTimes))];
      put(kT, &time);
      const double stamp = static_cast<double>(day) * static_cast<double>(kMSecsPerDay) +
                           (pick(2) == 0 ? 0 : kTimes[pick(std::size(kTimes))]);
      put(kTS, &stamp);
      put(kName, kNames[pick(std::size(kNames))]);
      const uint16_t flag = static_cast<uint16_t>(pick(2));
      put(kFlag, &flag);
      cursor_->AppendRecord(r.data());
    }
    // From the end, so that position n is still the record of ID n.
    for (int32_t n = count / 10 * 10; n >= 10; n -= 10) {
      ASSERT_TRUE(cursor_->SetToRecordNumber(n));
      Record r(static_cast<size_t>(cursor_->GetRecordSize()));
      ASSERT_EQ(cursor_->GetCurrentRecord(r.data(), false), 0);
      ASSERT_EQ(cursor_->GetCurrentRecord(r.data(), true), 0);
      cursor_->DeleteRecord(r.data());
    }
  }

  // The live records' images, as a scan reads them.
  std::vector<Record> LiveImages() {
    std::vector<Record> images;
    Record r(static_cast<size_t>(cursor_->GetRecordSize()));
    cursor_->SetToBegin();
    while (cursor_->GetNextRecord(r.data()) == 0) images.push_back(r);
    return images;
  }

  TFilterRecordProgram Compile(TFilter* filter, bool& compiled) {
    TFilterRecordProgram program;
    TDataTable* table = cursor_->Table();
    compiled = program.Compile(*filter->Tree(), table->DataFile().Image().Fields(),
                               table->GetRecordSize());
    return program;
  }

  int32_t IdOf(Record& record) {
    bool is_null = false;
    int32_t id = 0;
    cursor_->GetField(kID, record.data(), is_null, &id);
    return id;
  }

  bool Evaluate(TFilter* filter, Record& record) {
    TExpToken& tree = *filter->Tree();
    EvaluateExpression(tree, record.data(), cursor_, &TDataCursor::LoadColumnValue,
                       cursor_->GetLocaleID());
    return tree.GetValueAs<uint16_t>() != 0;
  }

  // Checks the condition: record by record where the program takes it, and
  // the filter's count. Whether the program took it.
  bool Check(const std::string& text, std::vector<Record>& images) {
    SCOPED_TRACE(text);
    TFilter* filter =
        cursor_->AddFilter(nullptr, text, false, false, true, false, nullptr, true, nullptr);
    bool compiled = false;
    const TFilterRecordProgram program = Compile(filter, compiled);
    int32_t expected = 0;
    for (Record& image : images) {
      const bool passes = Evaluate(filter, image);
      expected += passes ? 1 : 0;
      if (compiled) {
        EXPECT_EQ(program.Passes(image.data()), passes) << "record ID " << IdOf(image);
      }
    }
    cursor_->ActivateFilter(filter);
    EXPECT_EQ(cursor_->GetRecordCount(), expected);
    cursor_->DropFilter(filter);
    return compiled;
  }

  TDataCursor* cursor_ = nullptr;
};

// Conditions over the table's columns: comparisons either way round,
// BETWEEN, IN, NULL tests, and texts and booleans the program leaves to the
// evaluator, under AND, OR and NOT.
class ConditionMaker {
 public:
  explicit ConditionMaker(uint64_t seed) : random_(seed) {}

  std::string Make(int depth) {
    if (depth > 0 && Pick(3) != 0) {
      switch (Pick(3)) {
        case 0:
          return "(" + Make(depth - 1) + ") AND (" + Make(depth - 1) + ")";
        case 1:
          return "(" + Make(depth - 1) + ") OR (" + Make(depth - 1) + ")";
        default:
          return "NOT (" + Make(depth - 1) + ")";
      }
    }
    return Leaf();
  }

 private:
  size_t Pick(size_t n) { return static_cast<size_t>(random_() % n); }

  std::string Op() {
    static const char* ops[] = {"=", "<>", ">", "<", ">=", "<="};
    return ops[Pick(6)];
  }

  // A constant for the column: its own kind of value, or another number
  // type, or one that lies between its values.
  std::string Constant(int column) {
    if (Pick(20) == 0) return "NULL";
    switch (column) {
      case kS:
      case kW:
      case kID: {
        static const char* values[] = {"-3", "0", "1", "2", "3", "2.5", "-0.5", "65535", "40000"};
        return values[Pick(std::size(values))];
      }
      case kL: {
        static const char* values[] = {"0",
                                       "1",
                                       "-1",
                                       "1099511627776",
                                       "-1099511627776",
                                       "2",
                                       "0.5",
                                       "9007199254740992",
                                       "9007199254740993",
                                       "9007199254740992.0"};
        return values[Pick(std::size(values))];
      }
      case kF: {
        static const char* values[] = {"0", "-1.5", "0.5", "2", "2.25", "1", "-0.0", "3"};
        return values[Pick(std::size(values))];
      }
      case kD:
        return DateText(kFirstDay + static_cast<int>(Pick(kDays + 1)));
      case kT:
        return TimeText(kTimes[Pick(std::size(kTimes))]);
      default: {  // kTS: a date alone or a date and time
        const std::string date = DateText(kFirstDay + static_cast<int>(Pick(kDays)));
        if (Pick(2) == 0) return date;
        const std::string time = TimeText(kTimes[Pick(std::size(kTimes))]);
        return date.substr(0, date.size() - 1) + " " + time.substr(1);
      }
    }
  }

  std::string Leaf() {
    static const int columns[] = {kID, kS, kW, kL, kF, kD, kT, kTS};
    const int column = columns[Pick(std::size(columns))];
    static const char* names[] = {"", "ID", "S", "W", "L", "F", "D", "T", "TS"};
    const std::string name = names[column];
    switch (Pick(10)) {
      case 0:
        return name + " BETWEEN " + Constant(column) + " AND " + Constant(column);
      case 1:
        return name + (Pick(2) == 0 ? " NOT" : "") + " IN (" + Constant(column) + ", " +
               Constant(column) + ", " + Constant(column) + ")";
      case 2:
        return name + (Pick(2) == 0 ? " IS NULL" : " IS NOT NULL");
      case 3:
        return Pick(2) == 0 ? "Name " + Op() + " 'a'" : "Flag = TRUE";
      case 4:
        return Constant(column) + " " + Op() + " " + name;
      default:
        return name + " " + Op() + " " + Constant(column);
    }
  }

  std::mt19937_64 random_;
};

TEST_F(FilterProgramTest, TakesOnlyWhatItAnswersAsTheEvaluatorDoes) {
  const uint32_t seed =
      testsupport::SeedFromEnvironment("KT7_FILTER_PROGRAM_SEED", std::random_device{}());
  const auto rounds =
      static_cast<int>(testsupport::NumberFromEnvironment("KT7_FILTER_PROGRAM_ROUNDS", 400));
  SCOPED_TRACE(testsupport::SeedTrace("KT7_FILTER_PROGRAM_SEED", seed));
  std::mt19937_64 random(seed);
  Fill(random, 300);
  std::vector<Record> images = LiveImages();
  ASSERT_EQ(images.size(), 270u);
  ConditionMaker maker(seed);
  int compiled = 0;
  for (int round = 0; round < rounds; ++round) {
    if (Check(maker.Make(3), images)) ++compiled;
    if (HasFailure()) return;
  }
  // Most conditions are numbers, dates and times: the program must take
  // them, or this test checks nothing.
  EXPECT_GT(compiled, rounds / 4);
}

// The NULL rules and the orders at the edges of each type, one condition
// each; which of them the program takes is part of the answer.
TEST_F(FilterProgramTest, NullRulesAndTypeEdgesMatchTheEvaluator) {
  std::mt19937_64 random(3);
  Fill(random, 200);
  std::vector<Record> images = LiveImages();
  struct Case {
    const char* text;
    bool compiled;
  };
  const Case cases[] = {
      {"S = NULL", true},
      {"S <> NULL", true},
      {"S IS NULL", true},
      {"S >= NULL", true},
      {"(NULL >= F) OR (L < NULL)", true},
      {"NOT (F IS NOT NULL)", true},
      {"F >= -0.0", true},
      {"F = 0", true},
      {"L > 9007199254740992.0", true},
      {"L = 9007199254740993", true},
      {"W > -1", true},
      {"S < 2.5", true},
      {"(2.5 > S) AND (W >= 0)", true},
      {"('2020-03-03' <= TS) AND ('12:00:00' > T)", true},
      {"D = '2020-03-02'", true},
      {"TS >= '2020-03-03'", true},
      {"TS < '2020-03-03 12:00:00'", true},
      {"T BETWEEN '01:00:00' AND '12:00:00'", true},
      {"W NOT IN (0, 1, 65535)", true},
      {"(S > 0) AND ((F < 1) OR (D <> '2020-03-01'))", true},
      {"Name = 'a'", false},
      {"Flag = TRUE", false},
      {"(S > 0) AND (Name >= 'ab')", false},
      {"S + 1 > 2", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Check(c.text, images), c.compiled) << c.text;
  }
}

}  // namespace
}  // namespace kt7
