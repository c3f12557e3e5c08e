// Record writing through cursors: defaults, required and minimum/maximum
// checks, the NULL key rule of unique indexes, index consistency through
// random appends, modifies and deletes, the LIFO free chain, a failure
// injected into a key insert leaving the table as it was, triggers and the
// error hook's actions, and the two lock protocols between two processes.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/data_engine.h"
#include "engine/storage/data_cursor.h"
#include "engine/storage/data_directory.h"
#include "engine/storage/storage_test_support.h"
#include "engine/support/engine_error.h"
#include "engine/support/number_helpers.h"
#include "platform/core/bcd.h"
#include "platform/core/clock.h"
#include "platform/core/exceptions.h"

namespace kt7 {
namespace {

namespace fs = std::filesystem;

using test::CodeOf;
using test::ExpectIndexesSound;
using test::Field;
using test::Index;

using Record = std::vector<uint8_t>;

// Item: 1 ID integer, 2 Name string(12), 3 Value integer, 4 Seq autoinc.
// Indexes: primary on ID, "ByName" (not unique), "ByValue" (unique).
std::vector<TFieldDescriptor> ItemFields() {
  // The tests address fields by their place in this list, counted from 1, so a new field belongs
  // at the end or the numbers in the tests must move with it.
  return {Field("ID", kFieldInteger), Field("Name", kFieldString, 12),
          Field("Value", kFieldInteger), Field("Seq", kFieldInteger, 0, kSubTypeAutoInc)};
}

// The order counts here too: the tests that make a key insert fail pick the index by its place in
// this list, counted from 0, so 1 is ByName and 2 is ByValue.
std::vector<TIndexDescriptor> ItemIndexes() {
  return {Index("", {1}, true), Index("ByName", {2}, false), Index("ByValue", {3}, true)};
}

// The header values that appends and deletes move. Taken before a write that is made to fail and
// compared afterwards, they show that the free chain, the file's end and the last handed-out
// numbers are back where they were.
struct Counters {
  int32_t free_head, next_record, record_count;
  uint32_t last_id, last_auto_inc;
  bool operator==(const Counters&) const = default;
};

// The braces fill Counters by position, so the order here must follow the order in which the
// struct declares its members.
Counters CountersOf(TDataCursor* cursor) {
  const TDataFileHeader& h = cursor->Table()->DataFile().Image().Header();
  return {h.FreeRecordHead, h.NextRecordNumber, h.RecordCount, h.LastRecordID, h.LastAutoInc};
}

class RecordWriteTest : public test::StorageFolderTest {
 protected:
  void SetUp() override {
    MakeFolder("kt7write");
    Tune(engine_, session_);
    OpenDirectory();
  }

  // Creates the table through an exclusive cursor and frees that cursor again, so the tests open
  // the table afresh. Tests that need page splits pass 1024 for the page size, which fills pages
  // with far fewer keys than 4096 does.
  void Create(std::string_view table, const std::vector<TFieldDescriptor>& fields,
              const std::vector<TIndexDescriptor>& indexes, uint32_t page_size = 4096,
              LocaleID locale = 0) {
    TDataCursor* cursor = TDataCursor::Create(directory_.get());
    cursor->SetTableName(table);
    cursor->Exclusive = true;
    TCreateTableParams params;
    params.Locale = locale;
    params.Fields = fields;
    params.Indexes = indexes;
    params.IndexPageSize = page_size;
    cursor->CreateTable(params);
    TDataCursor::Free(cursor);
  }

  TDataCursor* Open(std::string_view table, bool physical = false) {
    return OpenIn(directory_.get(), table, physical);
  }

  // Takes the directory as an argument so that another session or a child process can open the
  // table through a directory of its own. The table name and the order are set before Open, which
  // works from them.
  static TDataCursor* OpenIn(TDataDirectory* directory, std::string_view table,
                             bool physical = false) {
    TDataCursor* cursor = TDataCursor::Create(directory);
    cursor->SetTableName(table);
    cursor->OpenInPhysicalOrder = physical;
    cursor->Open();
    return cursor;
  }

  // InitNewRecord fills the buffer with the fields' defaults; a field without one reads as NULL
  // until a test puts a value there.
  static Record NewRecord(TDataCursor* cursor) {
    Record record(static_cast<size_t>(cursor->GetRecordSize()));
    cursor->InitNewRecord(record.data());
    return record;
  }

  // Hands PutField the address of four bytes, so it suits the fields read and written as 32-bit
  // integers: integers, autoincrement values and dates. A small integer such as Year needs a
  // variable of its own size.
  static void PutInt(TDataCursor* cursor, Record& record, int field, int32_t value) {
    cursor->PutField(field, record.data(), false, false, &value);
  }
  static void PutText(TDataCursor* cursor, Record& record, int field, const std::string& text) {
    cursor->PutField(field, record.data(), false, false, text.c_str());
  }
  // A null value pointer is how PutField is told to store NULL.
  static void PutNull(TDataCursor* cursor, Record& record, int field) {
    cursor->PutField(field, record.data(), false, false, nullptr);
  }

  // Seq is left NULL, which makes the table hand out the next autoincrement value. An error from
  // the append passes through to the caller, and the tests that expect one wrap the call in
  // CodeOf.
  static void AppendItem(TDataCursor* cursor, int32_t id, const std::string& name, int32_t value) {
    Record record = NewRecord(cursor);
    PutInt(cursor, record, 1, id);
    PutText(cursor, record, 2, name);
    PutInt(cursor, record, 3, value);
    cursor->AppendRecord(record.data());
  }

  // NULL comes back as -999, so a test must not use -999 as a real value, or the two could not be
  // told apart.
  static int32_t IntField(TDataCursor* cursor, const uint8_t* record, int field) {
    bool is_null = true;
    int32_t value = 0;
    cursor->GetField(field, record, is_null, &value);
    return is_null ? -999 : value;
  }
  // NULL comes back as the text "<null>", which the trigger test relies on to see that an insert
  // has no old name. The buffer is far larger than the longest text field used here, the 38
  // characters of Guid.
  static std::string TextField(TDataCursor* cursor, const uint8_t* record, int field) {
    bool is_null = true;
    char text[600] = {};
    cursor->GetField(field, record, is_null, text);
    return is_null ? "<null>" : text;
  }

  // The IDs in the active index's order.
  static std::vector<int32_t> ScanIds(TDataCursor* cursor) {
    // The scan moves the cursor off the record it stood on, so a test that goes on to edit a
    // record has to position again afterwards, for example with GoTo.
    std::vector<int32_t> ids;
    Record record(static_cast<size_t>(cursor->GetRecordSize()));
    cursor->SetToBegin();
    while (cursor->GetNextRecord(record.data()) == 0)
      ids.push_back(IntField(cursor, record.data(), 1));
    return ids;
  }

  // Positions on the record with the ID (primary index active) and reads it.
  static Record GoTo(TDataCursor* cursor, int32_t id) {
    // Walks from the beginning and compares IDs, leaving the cursor on the match so that the
    // caller can lock, modify or delete it. A missing ID is recorded as a failure but does not
    // stop the test.
    Record record(static_cast<size_t>(cursor->GetRecordSize()));
    cursor->SetToBegin();
    while (cursor->GetNextRecord(record.data()) == 0) {
      if (IntField(cursor, record.data(), 1) == id) return record;
    }
    ADD_FAILURE() << "no record " << id;
    return record;
  }
};

// ---- Defaults

TEST_F(RecordWriteTest, NewRecordsTakeEachTypesDefaultWithTheClocksMoment) {
  std::vector<TFieldDescriptor> fields = {
      Field("ID", kFieldInteger),      Field("Name", kFieldString, 10),
      Field("Guid", kFieldString, 38), Field("Made", kFieldDate),
      Field("Fixed", kFieldDate),      Field("Flag", kFieldBoolean),
      Field("Small", kFieldSmallInt),  Field("Rate", kFieldFloat),
      Field("Price", kFieldBcd),       Field("At", kFieldTime),
      Field("Stamp", kFieldTimestamp), Field("TimeOnly", kFieldTimestamp),
      Field("Big", kFieldLargeInt),    Field("W", kFieldWord),
      Field("Plain", kFieldInteger)};
  // One text per field, in the same order as the list above. The loop below walks both with one
  // index, so a field added there needs a text here.
  const char* defaults[] = {
      "7",   "abc",    "current_guid", "CURRENT_DATE",      "2001-02-03",   "true",       "-5",
      "1.5", "12.345", "CURRENT_TIME", "CURRENT_TIMESTAMP", "CURRENT_TIME", "9000000000", "65535",
      ""};
  for (size_t i = 0; i < fields.size(); ++i) fields[i].DefaultValue.Assign(defaults[i]);
  // The vector counts from 0 and the field numbers from 1, so this is Price, field 9. With two
  // decimals the default 12.345 is stored as 12.35, which as a Currency of four decimals is the
  // raw value 123500 expected below.
  fields[8].Scale = 2;
  Create("Defaults", fields, {Index("", {1}, true)});
  const TDateTime moment = EncodeDate(2024, 3, 15) + EncodeTime(13, 45, 30, 0);
  // Must be in place before NewRecord, because the CURRENT_ defaults are worked out there; without
  // it the expected date and times would depend on when the test runs.
  FixedClock clock(moment);
  TDataCursor* cursor = Open("Defaults");
  Record record = NewRecord(cursor);
  const uint8_t* r = record.data();

  EXPECT_EQ(IntField(cursor, r, 1), 7);
  EXPECT_EQ(TextField(cursor, r, 2), "abc");
  // The GUID differs from run to run, so its shape is checked: 32 hexadecimal digits, 4 hyphens
  // and 2 braces make 38 characters.
  const std::string guid = TextField(cursor, r, 3);
  EXPECT_EQ(guid.size(), 38u);
  EXPECT_EQ(guid.front(), '{');
  const int32_t today = DateTimeToTimeStamp(EncodeDate(2024, 3, 15)).Date;
  EXPECT_EQ(IntField(cursor, r, 4), today);
  EXPECT_EQ(IntField(cursor, r, 5), DateTimeToTimeStamp(EncodeDate(2001, 2, 3)).Date);
  bool is_null = true;
  int16_t flag = 0;
  cursor->GetField(6, r, is_null, &flag);
  EXPECT_EQ(flag, 1);
  int16_t small = 0;
  cursor->GetField(7, r, is_null, &small);
  EXPECT_EQ(small, -5);
  double rate = 0;
  cursor->GetField(8, r, is_null, &rate);
  EXPECT_EQ(rate, 1.5);
  TBcd price;
  cursor->GetField(9, r, is_null, &price);
  EXPECT_EQ(BCDValueToCurrency(price), Currency::FromRaw(123500));  // rounded to the scale
  // Times are milliseconds since midnight: 13:45:30 is 49,530 seconds, so 49,530,000.
  const int32_t of_day = (13 * 3600 + 45 * 60 + 30) * 1000;
  EXPECT_EQ(IntField(cursor, r, 10), of_day);
  double stamp = 0;
  cursor->GetField(11, r, is_null, &stamp);
  // A timestamp is a double holding the day number times the milliseconds of a day, plus the time
  // of day.
  EXPECT_EQ(stamp, static_cast<double>(today) * kMSecsPerDay + of_day);
  cursor->GetField(12, r, is_null, &stamp);
  // CURRENT_TIME gives a timestamp field no date, so the day part is kDateDelta and not today's
  // day number.
  EXPECT_EQ(stamp, static_cast<double>(kDateDelta) * kMSecsPerDay + of_day);
  int64_t big = 0;
  cursor->GetField(13, r, is_null, &big);
  EXPECT_EQ(big, 9000000000LL);
  uint16_t word = 0;
  cursor->GetField(14, r, is_null, &word);
  EXPECT_EQ(word, 65535);
  // With no place for a value, GetField still reports whether the field is NULL.
  cursor->GetField(15, r, is_null, nullptr);
  EXPECT_TRUE(is_null);
}

// ---- Constraints

TEST_F(RecordWriteTest, RequiredMinimumAndMaximumAreCheckedOnAppendAndModify) {
  std::vector<TFieldDescriptor> fields = {
      Field("ID", kFieldInteger), Field("Name", kFieldString, 10), Field("Qty", kFieldInteger),
      Field("Note", kFieldString, 10), Field("Day", kFieldDate)};
  // Again counted from 0: fields[1] is Name, fields[2] is Qty. The rules are set before Create
  // because they go into the table with the field descriptors.
  fields[1].Required = 1;
  fields[2].MinValue.Assign("10");
  fields[2].MaxValue.Assign("100");
  fields[3].MinValue.Assign("b");
  fields[4].MinValue.Assign("2000-01-01");
  Create("Rules", fields, {Index("", {1}, true)});
  TDataCursor* cursor = Open("Rules");

  // Each case takes a record that passes all the rules and changes one thing, so the error code
  // and the field named in the error can come from that change alone.
  struct Case {
    const char* what;
    std::function<void(Record&)> change;
    uint16_t code;
    const char* field;
  };
  // The returned function copies the field and the value, because it is called long after
  // set_int's own parameters are gone.
  const auto set_int = [&](int field, int32_t v) {
    return [=](Record& r) { PutInt(cursor, r, field, v); };
  };
  const std::vector<Case> cases = {
      {"valid", [](Record&) {}, 0, ""},
      {"name missing", [&](Record& r) { PutNull(cursor, r, 2); }, MOVARI_REQDERR, "Name"},
      {"qty 9", set_int(3, 9), MOVARI_MINVALERR, "Qty"},
      {"qty 10", set_int(3, 10), 0, ""},
      {"qty 100", set_int(3, 100), 0, ""},
      {"qty 101", set_int(3, 101), MOVARI_MAXVALERR, "Qty"},
      {"qty NULL is not checked", [&](Record& r) { PutNull(cursor, r, 3); }, 0, ""},
      {"note NULL is the empty text", [&](Record& r) { PutNull(cursor, r, 4); }, MOVARI_MINVALERR,
       "Note"},
      {"note a", [&](Record& r) { PutText(cursor, r, 4, "a"); }, MOVARI_MINVALERR, "Note"},
      {"day before", set_int(5, DateTimeToTimeStamp(EncodeDate(1999, 12, 31)).Date),
       MOVARI_MINVALERR, "Day"},
  };
  int32_t id = 0;
  int32_t appended = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Record r = NewRecord(cursor);
    // The ID goes up for refused records too, so no case can fail on the primary key instead of on
    // its rule. The first case is accepted and gives the record with ID 1 that is modified further
    // down.
    PutInt(cursor, r, 1, ++id);
    PutText(cursor, r, 2, "n");
    PutInt(cursor, r, 3, 50);
    PutText(cursor, r, 4, "c");
    // The starting day is exactly the minimum, which shows that the limit itself is allowed, as
    // the cases with Qty 10 and 100 do for theirs.
    PutInt(cursor, r, 5, DateTimeToTimeStamp(EncodeDate(2000, 1, 1)).Date);
    c.change(r);
    std::string field;
    // CodeOf gives 0 when nothing was raised, and the field name then stays as it was, which is
    // what the accepted cases expect.
    EXPECT_EQ(CodeOf([&] { cursor->AppendRecord(r.data()); }, &field), c.code);
    EXPECT_EQ(field, c.field);
    if (c.code == 0) ++appended;
    EXPECT_EQ(cursor->GetRecordCount(), appended);
  }

  // A modify is held to the same rules and leaves the record as it was.
  Record r = GoTo(cursor, 1);
  // Passing true locks the record for the edit. After the refused ModifyRecord the edit is still
  // to be ended, which CancelRecord does; the check after it makes sure that no lock is left
  // behind.
  ASSERT_EQ(cursor->GetCurrentRecord(r.data(), true), 0);
  PutInt(cursor, r, 3, 9);
  EXPECT_EQ(CodeOf([&] { cursor->ModifyRecord(r.data()); }), MOVARI_MINVALERR);
  cursor->CancelRecord();
  EXPECT_FALSE(cursor->Table()->IsRecordLocked(cursor->GetCurrentRecordNumber()));
  // Reads the record from the table again, because the buffer r still holds the refused 9.
  EXPECT_EQ(IntField(cursor, GoTo(cursor, 1).data(), 3), 50);
}

// Two rows with equal account and year and NULL subaccounts collide in a
// unique index: a NULL key field is its presence byte 0 and zero bytes.
TEST_F(RecordWriteTest, NullKeyFieldsAreEqualInAUniqueIndex) {
  Create("Balance",
         {Field("ID", kFieldInteger), Field("Account", kFieldString, 10),
          Field("Year", kFieldSmallInt), Field("Sub", kFieldString, 6)},
         {Index("", {1}, true), Index("ByAccount", {2, 3, 4}, true)});
  TDataCursor* cursor = Open("Balance");
  // Sub is written only when a text is given; otherwise it keeps the NULL that a new record starts
  // with.
  const auto append = [&](int32_t id, const char* sub) {
    Record r = NewRecord(cursor);
    PutInt(cursor, r, 1, id);
    PutText(cursor, r, 2, "1000");
    const int16_t year = 2024;
    cursor->PutField(3, r.data(), false, false, &year);
    if (sub != nullptr) PutText(cursor, r, 4, sub);
    cursor->AppendRecord(r.data());
  };
  // Record 2 repeats the key (1000, 2024, NULL) of record 1, and record 4 repeats (1000, 2024, A)
  // of record 3. Two of the four appends are refused, so two records remain.
  append(1, nullptr);
  std::string index;
  // Caught by hand and not through CodeOf, because the name of the index that refused the key is
  // checked as well.
  try {
    append(2, nullptr);
    ADD_FAILURE() << "no duplicate key";
  } catch (const EMOVARIEngineError& e) {
    EXPECT_EQ(e.ErrorCode, MOVARI_KEYVIOL);
    EXPECT_EQ(e.ErrorIndexName, "ByAccount");
  }
  append(3, "A");
  EXPECT_EQ(CodeOf([&] { append(4, "A"); }), MOVARI_KEYVIOL);
  EXPECT_EQ(cursor->GetRecordCount(), 2);
}

// A unique case-insensitive index on a wide field takes every case pair of
// Unicode as one key, not only the pairs CP1252 holds; a Turkish table pairs
// i with the dotted capital and the dotless i with I.
TEST_F(RecordWriteTest, WideKeysAreCaseInsensitiveOverAllOfUnicode) {
  // The first text must go in; the second is refused when violation is set and accepted when it is
  // not. The expected record count follows from that: 1 after a violation, otherwise 2.
  struct Case {
    const char* name;
    LocaleID locale;
    std::u16string first, second;
    bool violation;
  };
  const std::vector<Case> cases = {
      {"Greek", 0, u"\u03B1\u03B2", u"\u0391\u0392", true},  // "αβ", "ΑΒ"
      {"Cyrillic", 0, u"\u0436", u"\u0416", true},           // "ж", "Ж"
      {"Cyrillic under a locale", kGermanLocale, u"\u0436", u"\u0416", true},
      {"CP1252 letters", 0, u"\u00E4\u0153", u"\u00C4\u0152", true},  // "äœ", "ÄŒ"
      {"Deseret pair", 0, u"\U00010428", u"\U00010400", true},
      {"different letters", 0, u"\u03B1\u03B2", u"\u0391\u0393", false},
      {"no simple mapping of sharp s", 0, u"\u00DF", u"SS", false},
      {"Turkish i and dotted capital", 0x041F, u"i", u"\u0130", true},
      {"Turkish i and I", 0x041F, u"i", u"I", false},
      {"Turkish dotless i and I", 0x041F, u"\u0131", u"I", true},
      {"elsewhere i and I", 0, u"i", u"I", true},
  };
  int n = 0;
  for (const Case& c : cases) {
    // The locale is fixed when a table is created, so each case gets a table of its own, Wide1,
    // Wide2 and so on.
    const std::string table = "Wide" + std::to_string(++n);
    TIndexDescriptor by_text = Index("ByText", {2}, true);
    by_text.CaseInsensitive = 1;
    Create(table, {Field("ID", kFieldInteger), Field("Text", kFieldString, 4, kSubTypeWideChar)},
           {Index("", {1}, true), by_text}, 4096, c.locale);
    TDataCursor* cursor = Open(table);
    const auto append = [&](int32_t id, std::u16string text) {
      Record r = NewRecord(cursor);
      PutInt(cursor, r, 1, id);
      std::vector<uint8_t> value;
      // Writes each UTF-16 unit low byte first, so U+0436 becomes 36 04, and ends the text with
      // two zero bytes. The Deseret letters take two units each: U+10428 is D801 DC28 and U+10400
      // is D801 DC00, so the pair can be matched only by reading both units as one character.
      for (char16_t ch : text) {
        value.push_back(static_cast<uint8_t>(ch & 0xFF));
        value.push_back(static_cast<uint8_t>(ch >> 8));
      }
      value.insert(value.end(), 2, 0);
      cursor->PutField(2, r.data(), false, false, value.data());
      cursor->AppendRecord(r.data());
    };
    append(1, c.first);
    EXPECT_EQ(CodeOf([&] { append(2, c.second); }), c.violation ? MOVARI_KEYVIOL : 0) << c.name;
    EXPECT_EQ(cursor->GetRecordCount(), c.violation ? 1 : 2) << c.name;
    ExpectIndexesSound(cursor, cursor->GetRecordCount());
    TDataCursor::Free(cursor);
  }
}

// ---- Keeping indexes in step

TEST_F(RecordWriteTest, IndexesStayConsistentThroughRandomAppendsModifiesAndDeletes) {
  Create("Item", ItemFields(), ItemIndexes(), 1024);
  TDataCursor* cursor = Open("Item");
  // What the table should hold, keyed by ID. The map's order is the primary index's order, and the
  // test uses that both to find a record by position and to check a full scan.
  struct Row {
    std::string name;
    int32_t value;
  };
  std::map<int32_t, Row> model;
  std::mt19937 random(7);
  // Sixty possible names for far more appends, so the non-unique index gets many equal keys.
  const auto name_of = [&] { return "n" + std::to_string(random() % 60); };
  // Whether a record other than `except` has the value. A modify passes its own ID, so that a
  // record may keep its value; an append passes -1, which no record has, since IDs run from 0 to
  // 499.
  const auto value_taken = [&](int32_t value, int32_t except) {
    return std::any_of(model.begin(), model.end(),
                       [&](const auto& e) { return e.first != except && e.second.value == value; });
  };
  for (int batch = 0; batch < 4; ++batch) {
    for (int step = 0; step < 300; ++step) {
      // 0 appends, 1 modifies, 2 deletes. Below 20 records it only appends, which also keeps the
      // model from being empty where a random entry is picked from it.
      const unsigned op = model.size() < 20 ? 0 : random() % 3;
      if (op == 0) {
        const auto id = static_cast<int32_t>(random() % 500);
        const auto value = static_cast<int32_t>(random() % 2000);
        const std::string name = name_of();
        // Either unique index can refuse the append, by ID or by value. The model then stays as it
        // is, and the checks after the batch show whether the table did too.
        const bool dup = model.count(id) != 0 || value_taken(value, -1);
        EXPECT_EQ(CodeOf([&] { AppendItem(cursor, id, name, value); }), dup ? MOVARI_KEYVIOL : 0);
        if (!dup) model[id] = {name, value};
        continue;
      }
      auto it = model.begin();
      std::advance(it, static_cast<long>(random() % model.size()));
      const int32_t id = it->first;
      // SetToRecordNumber counts from 1 in the active index's order, here the primary. With IDs 3,
      // 8 and 15 in the model, picking 15 gives distance 2 and so number 3. The ID is compared
      // below to make sure that both orders agree.
      ASSERT_TRUE(
          cursor->SetToRecordNumber(static_cast<int32_t>(std::distance(model.begin(), it)) + 1));
      Record r(static_cast<size_t>(cursor->GetRecordSize()));
      ASSERT_EQ(cursor->GetCurrentRecord(r.data(), false), 0);
      ASSERT_EQ(IntField(cursor, r.data(), 1), id);
      ASSERT_EQ(cursor->GetCurrentRecord(r.data(), true), 0);
      if (op == 1) {
        const std::string name = name_of();
        const auto value = static_cast<int32_t>(random() % 2000);
        PutText(cursor, r, 2, name);
        PutInt(cursor, r, 3, value);
        const bool dup = value_taken(value, id);
        EXPECT_EQ(CodeOf([&] { cursor->ModifyRecord(r.data()); }), dup ? MOVARI_KEYVIOL : 0);
        if (dup) {
          cursor->CancelRecord();
        } else {
          it->second = {name, value};
        }
      } else {
        cursor->DeleteRecord(r.data());
        model.erase(it);
      }
      // Saved, cancelled or deleted, the edit must have given its lock back.
      ASSERT_FALSE(cursor->Table()->IsRecordLocked(cursor->GetCurrentRecordNumber()));
    }
    SCOPED_TRACE("batch " + std::to_string(batch));
    ExpectIndexesSound(cursor, static_cast<int32_t>(model.size()));
    std::vector<int32_t> ids;
    for (const auto& e : model) ids.push_back(e.first);
    // The steps and this scan both count on the primary index, so the batch selects it here and
    // again after the walk by name.
    cursor->SetIndexName("");
    EXPECT_EQ(ScanIds(cursor), ids);
    // In name order every record carries the model's values.
    cursor->SetIndexName("ByName");
    Record r(static_cast<size_t>(cursor->GetRecordSize()));
    cursor->SetToBegin();
    std::string last;
    size_t seen = 0;
    while (cursor->GetNextRecord(r.data()) == 0) {
      // An ID that the model does not know makes at() throw. Together with the count after the
      // loop, this shows that the index by name holds exactly the model's records.
      const Row& row = model.at(IntField(cursor, r.data(), 1));
      EXPECT_EQ(TextField(cursor, r.data(), 2), row.name);
      EXPECT_EQ(IntField(cursor, r.data(), 3), row.value);
      // Equal names may follow one another, hence less-or-equal. Names compare as text in the
      // model and in the index, so n10 comes before n2 in both.
      EXPECT_LE(last, row.name);
      last = row.name;
      ++seen;
    }
    EXPECT_EQ(seen, model.size());
    cursor->SetIndexName("");
  }
}

// An append leaves the cursor on the new record's entry without seeking it
// again; the place must be the one a seek finds, through leaf and root
// splits (small pages), in a unique and a non-unique index.
TEST_F(RecordWriteTest, AnAppendStandsWhereASeekForItsKeyWould) {
  Create("Item", ItemFields(), ItemIndexes(), 1024);
  for (const char* index : {"", "ByName"}) {
    SCOPED_TRACE(std::string("index '") + index + "'");
    TDataCursor* cursor = Open("Item");
    cursor->SetIndexName(index);
    std::mt19937 random(11);
    // A shuffled order makes keys land in the middle of pages and not just at the end, so splits
    // happen in different places.
    std::vector<int32_t> order(400);
    for (int32_t i = 0; i < 400; ++i) order[static_cast<size_t>(i)] = i;
    std::shuffle(order.begin(), order.end(), random);
    for (int32_t i = 0; i < 400; ++i) {
      // Both runs append to the same table, so their IDs must differ: where the first run appends
      // 70, the second appends 71. The ID also serves as Value, which keeps ByValue free of
      // duplicates.
      const int32_t id = order[static_cast<size_t>(i)] * 10 + (*index == 0 ? 0 : 1);
      AppendItem(cursor, id, "n" + std::to_string(random() % 40), id);
      // Both numbers are taken before ResyncPosition, which seeks the place anew. The logical
      // number catches a cursor that has the right record but counts the wrong place in the index.
      const int32_t record = cursor->GetCurrentRecordNumber();
      const int32_t logical = cursor->GetLogicalRecordNumber();
      cursor->ResyncPosition();
      ASSERT_EQ(cursor->GetCurrentRecordNumber(), record) << "append " << i;
      ASSERT_EQ(cursor->GetLogicalRecordNumber(), logical) << "append " << i;
    }
    ExpectIndexesSound(cursor, cursor->GetRecordCount());
    TDataCursor::Free(cursor);
  }
}

// The eight records fill slots 1 to 8 in order. Deleting 4 and then 7 puts 7 at the head of the
// chain with 4 behind it, so the three new records take 7, 4 and then slot 9 at the end of the
// file.
TEST_F(RecordWriteTest, TheFreeChainIsLastInFirstOut) {
  Create("Item", ItemFields(), ItemIndexes());
  TDataCursor* cursor = Open("Item");
  for (int32_t id = 1; id <= 8; ++id) AppendItem(cursor, id, "x", id);
  for (int32_t id : {4, 7}) {
    Record r = GoTo(cursor, id);
    cursor->DeleteRecord(r.data());
  }
  std::vector<int32_t> slots;
  for (int32_t id = 20; id < 23; ++id) {
    Record r = NewRecord(cursor);
    PutInt(cursor, r, 1, id);
    PutInt(cursor, r, 3, id);
    cursor->AppendRecord(r.data());
    // AppendRecord leaves the slot number in the caller's buffer. That is why the record is built
    // here and not by AppendItem, which keeps its buffer to itself.
    slots.push_back(GetRecordNumber(r.data()));
  }
  EXPECT_EQ(slots, (std::vector<int32_t>{7, 4, 9}));
}

// An autoincrement value given by the caller is kept and raises the header's
// last value; record IDs and autoincrement values wrap from 2,147,483,647 to 1.
TEST_F(RecordWriteTest, AutoIncrementValuesAndRecordIDsWrap) {
  Create("Item", ItemFields(), ItemIndexes());
  // Exclusive: the header change is the cursor's own until it is written.
  TDataCursor* cursor = TDataCursor::Create(directory_.get());
  cursor->SetTableName("Item");
  cursor->Exclusive = true;
  cursor->Open();
  Record r = NewRecord(cursor);
  PutInt(cursor, r, 1, 1);
  PutInt(cursor, r, 3, 1);
  // The highest value the field can hold, given by the caller, becomes the table's last one, so
  // the next value handed out has to wrap.
  PutInt(cursor, r, 4, 2147483647);
  cursor->AppendRecord(r.data());
  EXPECT_EQ(cursor->GetLastAutoInc(), 2147483647u);
  // Puts the record ID at its limit too, so the next append wraps both counters at once.
  cursor->SetLastRecordID(2147483647u);
  AppendItem(cursor, 2, "b", 2);
  // After an append the cursor stands on the new record, so its data can be read without a seek.
  const uint8_t* current = cursor->GetCurrentRecordData();
  EXPECT_EQ(IntField(cursor, current, 4), 1);
  EXPECT_EQ(GetRecordID(current), 1u);
  EXPECT_EQ(cursor->GetLastRecordID(), 1u);
}

// The session's last autoincrement value (SELECT @@IDENTITY) is the table's
// after each append, per session; a failed append leaves it as it was.
TEST_F(RecordWriteTest, TheSessionsLastAutoIncFollowsTheTablesAfterEachAppend) {
  Create("Item", ItemFields(), ItemIndexes());
  TDataCursor* cursor = Open("Item");
  EXPECT_EQ(session_.LastAutoInc(), 0);
  // The table hands out 1 and 2, takes the given 10 as its new last value, is not lowered by the
  // given 5, and goes on with 11.
  struct Step {
    int32_t id;
    int32_t seq;  // 0: NULL, handed out by the table
    int32_t session_after;
  };
  // A value below the table's leaves the table's in place.
  for (const Step& step :
       {Step{1, 0, 1}, Step{2, 0, 2}, Step{3, 10, 10}, Step{4, 5, 10}, Step{5, 0, 11}}) {
    SCOPED_TRACE(step.id);
    Record r = NewRecord(cursor);
    PutInt(cursor, r, 1, step.id);
    PutInt(cursor, r, 3, step.id);
    if (step.seq != 0) PutInt(cursor, r, 4, step.seq);
    cursor->AppendRecord(r.data());
    EXPECT_EQ(session_.LastAutoInc(), step.session_after);
    EXPECT_EQ(static_cast<int32_t>(cursor->GetLastAutoInc()), step.session_after);
  }

  // The autoincrement value is handed out before a key insert fails.
  int failures = 1;
  // Fails the first key meant for ByValue and lets later ones through. The count drops only when
  // the index matches, because && stops before it otherwise.
  cursor->Tree().BeforeInsertKeyForTest = [&](const TIndexLayout& layout) {
    if (layout.number == 2 && failures-- > 0) RaiseError(MOVARI_TABLEFULL);
  };
  EXPECT_EQ(CodeOf([&] { AppendItem(cursor, 6, "f", 6); }), MOVARI_TABLEFULL);
  EXPECT_EQ(session_.LastAutoInc(), 11);
  EXPECT_EQ(cursor->GetLastAutoInc(), 11u);
  cursor->Tree().BeforeInsertKeyForTest = nullptr;

  // Another session's appends are its own.
  TDataSession other{&engine_};
  Tune(engine_, other);
  {
    TDataDirectory directory(&other, path_, "db", &registry_);
    TDataCursor* theirs = OpenIn(&directory, "Item");
    AppendItem(theirs, 7, "g", 7);
    // The failed append used up no number, so the table's next one is 12. It belongs to the other
    // session; this session stays at 11 until its own append gets 13.
    EXPECT_EQ(other.LastAutoInc(), 12);
    TDataCursor::Free(theirs);
  }
  EXPECT_EQ(session_.LastAutoInc(), 11);
  AppendItem(cursor, 8, "h", 8);
  EXPECT_EQ(session_.LastAutoInc(), 13);
}

// ---- A failed write leaves the table as it was

TEST_F(RecordWriteTest, AFailedKeyInsertUndoesTheWholeWrite) {
  Create("Item", ItemFields(), ItemIndexes(), 1024);
  TDataCursor* cursor = Open("Item");
  // The names are distinct, and the deletes of 4 and 7 that follow leave a free chain of 7, then
  // 4, for the first failing append to draw from.
  for (int32_t id = 1; id <= 40; ++id) AppendItem(cursor, id, "name" + std::to_string(id), id);
  for (int32_t id : {4, 7}) {
    Record r = GoTo(cursor, id);
    cursor->DeleteRecord(r.data());
  }
  int failures = 0;
  // Each stage arms the hook by setting failures to 1: the next key for ByName raises and later
  // ones pass. The count keeps falling below zero on keys that pass, so it has to be set, not
  // added to.
  cursor->Tree().BeforeInsertKeyForTest = [&](const TIndexLayout& layout) {
    if (layout.number == 1 && failures-- > 0) RaiseError(MOVARI_TABLEFULL);
  };
  // Checks the header's counters, the indexes and the list of IDs, since a half-undone write could
  // leave one of them right and another wrong.
  const auto expect_unchanged = [&](const Counters& before, std::vector<int32_t> ids) {
    EXPECT_EQ(CountersOf(cursor), before);
    ExpectIndexesSound(cursor, static_cast<int32_t>(ids.size()));
    EXPECT_EQ(ScanIds(cursor), ids);
  };
  std::vector<int32_t> ids;
  for (int32_t id = 1; id <= 40; ++id)
    if (id != 4 && id != 7) ids.push_back(id);

  // A slot from the free chain: the chain is 7, 4 before and after.
  Counters before = CountersOf(cursor);
  failures = 1;
  EXPECT_EQ(CodeOf([&] { AppendItem(cursor, 50, "new", 50); }), MOVARI_TABLEFULL);
  expect_unchanged(before, ids);
  // The same append without the failure must get slot 7, which shows that the failed one put the
  // slot back at the head of the chain. Record 51 then takes slot 4 and empties it.
  Record r = NewRecord(cursor);
  PutInt(cursor, r, 1, 50);
  PutInt(cursor, r, 3, 50);
  cursor->AppendRecord(r.data());
  EXPECT_EQ(GetRecordNumber(r.data()), 7);
  AppendItem(cursor, 51, "new", 51);
  ids.insert(ids.end(), {50, 51});

  // A slot at the end of the file: the file does not grow.
  before = CountersOf(cursor);
  // With the chain empty the append needs a new slot, number 41, so the counters compared now
  // include the next record number.
  failures = 1;
  EXPECT_EQ(CodeOf([&] { AppendItem(cursor, 60, "end", 60); }), MOVARI_TABLEFULL);
  expect_unchanged(before, ids);

  // A modify whose new name key fails keeps the old record and its keys.
  r = GoTo(cursor, 5);
  ASSERT_EQ(cursor->GetCurrentRecord(r.data(), true), 0);
  PutText(cursor, r, 2, "renamed");
  failures = 1;
  EXPECT_EQ(CodeOf([&] { cursor->ModifyRecord(r.data()); }), MOVARI_TABLEFULL);
  cursor->CancelRecord();
  expect_unchanged(before, ids);
  EXPECT_EQ(TextField(cursor, GoTo(cursor, 5).data(), 2), "name5");
  // The renamed record must still have its old key in the index by name: a lost key or a leftover
  // new one would change the count.
  cursor->SetIndexName("ByName");
  EXPECT_EQ(ScanIds(cursor).size(), ids.size());
  cursor->SetIndexName("");

  // What reaches the disk is a sound table.
  cursor->Tree().BeforeInsertKeyForTest = nullptr;
  // Flushes, then drops the directory and opens the table again, so the checks that follow do not
  // lean on the old cursor's state.
  cursor->FlushBuffers(true, false, true, true, true);
  directory_.reset();
  OpenDirectory();
  cursor = Open("Item");
  EXPECT_EQ(ScanIds(cursor), ids);
  AppendItem(cursor, 60, "end", 60);
  // Slots 1 to 40 are all in use again, 50 and 51 sitting in 7 and 4, so the new record takes 41.
  // A failed append that had kept its slot would have pushed this one further.
  EXPECT_EQ(cursor->GetCurrentRecordNumber(), 41);
}

// Records with equal fields have equal hashes: a delete whose record another
// cursor removed must not fall on the neighbour the refresh moved it to.
TEST_F(RecordWriteTest, ADeleteNeverFallsOnTheNeighbourOfARecordDeletedMeanwhile) {
  Create("Twins", {Field("Name", kFieldString, 10)}, {});
  TDataCursor* a = Open("Twins");
  TDataCursor* b = Open("Twins");
  for (int i = 0; i < 2; ++i) {
    Record r = NewRecord(a);
    PutText(a, r, 1, "same");
    a->AppendRecord(r.data());
  }
  Record mine(static_cast<size_t>(a->GetRecordSize()));
  a->SetToBegin();
  ASSERT_EQ(a->GetNextRecord(mine.data()), 0);
  Record theirs(static_cast<size_t>(b->GetRecordSize()));
  b->SetToBegin();
  ASSERT_EQ(b->GetNextRecord(theirs.data()), 0);
  // Cursor a still holds its copy of the first record, which b now deletes. The remaining record
  // has the same fields and so the same hash, so matching the hash alone would delete the wrong
  // one; the count at the end shows that it survived.
  b->DeleteRecord(theirs.data());
  EXPECT_EQ(CodeOf([&] { a->DeleteRecord(mine.data()); }), MOVARI_KEYORRECDELETED);
  EXPECT_EQ(a->GetRecordCount(), 1);
}

// ---- Triggers and the error hook

TEST_F(RecordWriteTest, TriggersSeeEachWriteWithItsRecordNumber) {
  Create("Item", ItemFields(), ItemIndexes());
  TDataCursor* cursor = Open("Item");
  std::vector<std::pair<int, int32_t>> calls;
  std::vector<std::string> old_names;
  // Records the kind, the record number and the old name of each call. The old name is read
  // through the cursor that the hook receives, and the vectors are checked once all three writes
  // are done.
  engine_.Hooks.OnTrigger = [&](uint8_t kind, TDataSession*, uint8_t* old_record,
                                uint8_t* new_record, int32_t number, TDataCursor* c,
                                TDataDirectory*) {
    calls.emplace_back(kind, number);
    old_names.push_back(TextField(c, old_record, 2));
    if (kind == 5) {
      EXPECT_EQ(GetRecordNumber(new_record), number);
    }
  };
  AppendItem(cursor, 1, "a", 1);
  Record r = GoTo(cursor, 1);
  ASSERT_EQ(cursor->GetCurrentRecord(r.data(), true), 0);
  PutText(cursor, r, 2, "b");
  cursor->ModifyRecord(r.data());
  ASSERT_EQ(cursor->GetCurrentRecord(r.data(), false), 0);
  ASSERT_EQ(cursor->GetCurrentRecord(r.data(), true), 0);
  cursor->DeleteRecord(r.data());
  // The append gives kinds 0 and 1, the modify 2 and 3, the delete 4 and 5. Kind 0 comes before
  // the record has a slot, hence -1. An insert has no old name, the modify shows the one being
  // replaced, a, and the delete the one last stored, b.
  EXPECT_EQ(calls, (std::vector<std::pair<int, int32_t>>{
                       {0, -1}, {1, 1}, {2, 1}, {3, 1}, {4, 1}, {5, 1}}));
  EXPECT_EQ(old_names, (std::vector<std::string>{"<null>", "<null>", "a", "a", "b", "b"}));

  calls.clear();
  cursor->NoTriggers = true;
  AppendItem(cursor, 2, "c", 2);
  EXPECT_TRUE(calls.empty());
}

// The error hook's answer: 0 fails, 1 aborts silently, 2 runs the whole
// write again (the before-insert trigger included), anything else fails.
TEST_F(RecordWriteTest, TheErrorHooksActionDecidesTheOutcome) {
  Create("Item", ItemFields(), ItemIndexes());
  TDataCursor* cursor = Open("Item");
  AppendItem(cursor, 1, "a", 1);
  // Counts the attempts within one case, and on the second attempt also serves as the new ID, 2.
  int before_inserts = 0;
  engine_.Hooks.OnTrigger = [&](uint8_t kind, TDataSession*, uint8_t*, uint8_t* new_record, int32_t,
                                TDataCursor* c, TDataDirectory*) {
    if (kind != 0) return;
    // The second attempt gets a free ID.
    if (++before_inserts == 2) c->PutField(1, new_record, false, false, &before_inserts);
  };
  struct Case {
    uint8_t action;
    const char* outcome;
  };
  // The failing append repeats ID 1, a key violation, whose code is 9729. The case that retries
  // comes last because it succeeds and leaves a record with ID 2 behind; a second retry would find
  // that ID taken.
  for (const Case& c : {Case{0, "9729"}, Case{1, "abort"}, Case{7, "9729"}, Case{2, "done"}}) {
    SCOPED_TRACE(c.action);
    int hook_calls = 0;
    // Set anew for each case, as it answers with that case's action. The action arrives as 0, so a
    // hook that leaves it alone lets the error through.
    engine_.Hooks.OnTriggerError = [&](uint8_t kind, TDataSession*, uint8_t& action,
                                       const std::exception_ptr& error, uint8_t*, int32_t number,
                                       TDataCursor*, TDataDirectory*) {
      EXPECT_EQ(kind, 0);
      EXPECT_EQ(number, -1);
      EXPECT_EQ(action, 0);
      EXPECT_TRUE(error != nullptr);
      ++hook_calls;
      action = c.action;
    };
    before_inserts = 0;
    std::string outcome = "done";
    try {
      AppendItem(cursor, 1, "dup", 9);
    } catch (const EMOVARIEngineError& e) {
      outcome = std::to_string(e.ErrorCode);
    } catch (const EAbort&) {
      outcome = "abort";
    }
    EXPECT_EQ(outcome, c.outcome);
    EXPECT_EQ(hook_calls, 1);
    // Two attempts when the action is 2, the second of them with the free ID; one attempt for the
    // other actions.
    EXPECT_EQ(before_inserts, c.action == 2 ? 2 : 1);
  }
  EXPECT_EQ(ScanIds(cursor), (std::vector<int32_t>{1, 2}));

  // With triggers off the error hook is not asked either. This one would request a retry, yet the
  // violation reaches the caller.
  cursor->NoTriggers = true;
  engine_.Hooks.OnTriggerError = [](uint8_t, TDataSession*, uint8_t& action,
                                    const std::exception_ptr&, uint8_t*, int32_t, TDataCursor*,
                                    TDataDirectory*) { action = 2; };
  EXPECT_EQ(CodeOf([&] { AppendItem(cursor, 1, "dup", 10); }), MOVARI_KEYVIOL);
}

// ---- Two processes

class Channel {
 public:
  // If no pipe can be made, both ends become -1; a Wait then returns false at once and the test
  // fails without hanging. A channel has to exist before Spawn, so that parent and child share the
  // pipe.
  Channel() {
    if (pipe(fds_) != 0) fds_[0] = fds_[1] = -1;
  }
  ~Channel() {
    close(fds_[0]);
    close(fds_[1]);
  }
  // The byte stays in the pipe until it is read, so a signal sent before the other side waits is
  // not lost.
  void Signal() {
    const char c = 0;
    if (write(fds_[1], &c, 1) != 1) fds_[1] = -1;
  }
  // Blocks until a byte arrives and takes it out, so one Signal lets one Wait through.
  bool Wait() {
    char c;
    return read(fds_[0], &c, 1) == 1;
  }

 private:
  int fds_[2];
};

// Runs `body` in a child process with its own engine, session and directory;
// the child's exit status says whether its expectations held.
template <typename Body>
pid_t Spawn(const std::string& path, Body body) {
  // Output still buffered at the fork would be copied into the child and could be printed twice.
  fflush(nullptr);
  const pid_t child = fork();
  // The parent returns here and must collect the child with ExitStatus. The child goes on with a
  // copy of the parent's memory, so what the body changes stays unseen by the parent; the two meet
  // only in the files and the pipes.
  if (child != 0) return child;
  int status = 1;
  try {
    TDataEngine engine;
    TDataSession session(&engine);
    engine.TableWriteLockRetryCount = 2000;
    session.SetLockRetryCount(1);
    session.SetLockWaitTime(1);
    // A registry of its own makes the child open the files itself and not share file objects with
    // anyone else.
    TFileRegistry registry;
    TDataDirectory directory(&session, path, "child", &registry);
    // 0 means that the body's checks held, 3 that one of them did not, and 2 that something was
    // thrown. The catch also keeps an exception from running on into the test code copied by the
    // fork.
    status = body(session, directory) ? 0 : 3;
  } catch (...) {
    status = 2;
  }
  // Ends the child at once, without the exit handlers and static destructors that belong to the
  // parent's test run.
  _exit(status);
}

// Waits for the child to end. A child killed by a signal gives -1, which differs from the codes
// that Spawn's child uses.
int ExitStatus(pid_t child) {
  int status = -1;
  if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// Both sides read a record for editing without shutting the other out; whoever saves second must
// be refused. The two channels force the order: the parent reads, the child writes, the parent
// tries. First the child changes record 1, then it deletes record 2.
TEST_F(RecordWriteTest, OptimisticEditorsAcrossProcesses) {
  Create("Item", ItemFields(), ItemIndexes());
  {
    TDataCursor* cursor = Open("Item");
    for (int32_t id = 1; id <= 3; ++id) AppendItem(cursor, id, "orig", id);
  }
  // Closed before the fork, so that the child does not start with the parent's open table; the
  // parent opens its own again afterwards.
  directory_.reset();
  Channel go;
  Channel done;
  const pid_t child = Spawn(path_, [&](TDataSession& session, TDataDirectory& directory) {
    session.SetLockProtocol(lpOptimistic);
    TDataCursor* cursor = OpenIn(&directory, "Item");
    Record r(static_cast<size_t>(cursor->GetRecordSize()));
    // The child waits until the parent has read record 1, so that the parent's copy is certain to
    // be the old one.
    if (!go.Wait()) return false;
    cursor->SetToBegin();
    if (cursor->GetNextRecord(r.data()) != 0) return false;
    cursor->GetCurrentRecord(r.data(), true);
    PutText(cursor, r, 2, "child");
    cursor->ModifyRecord(r.data());
    done.Signal();
    if (!go.Wait()) return false;
    // The child's cursor still stands on record 1, so the next record must be the one with ID 2.
    if (cursor->GetNextRecord(r.data()) != 0 || IntField(cursor, r.data(), 1) != 2) return false;
    cursor->DeleteRecord(r.data());
    done.Signal();
    return true;
  });
  OpenDirectory();
  session_.SetLockProtocol(lpOptimistic);
  TDataCursor* cursor = Open("Item");
  Record r(static_cast<size_t>(cursor->GetRecordSize()));
  cursor->SetToBegin();
  ASSERT_EQ(cursor->GetNextRecord(r.data()), 0);
  ASSERT_EQ(cursor->GetCurrentRecord(r.data(), true), 0);
  go.Signal();
  ASSERT_TRUE(done.Wait());
  PutText(cursor, r, 2, "parent");
  // The stored record no longer matches the one the parent read, and a changed record is reported
  // with the same code as a deleted one.
  EXPECT_EQ(CodeOf([&] { cursor->ModifyRecord(r.data()); }), MOVARI_KEYORRECDELETED);
  cursor->CancelRecord();
  EXPECT_EQ(TextField(cursor, GoTo(cursor, 1).data(), 2), "child");

  // Read before the signal, so that the parent holds a copy of a record that the child then
  // deletes.
  Record second = GoTo(cursor, 2);
  go.Signal();
  ASSERT_TRUE(done.Wait());
  EXPECT_EQ(CodeOf([&] { cursor->DeleteRecord(second.data()); }), MOVARI_KEYORRECDELETED);
  EXPECT_EQ(ScanIds(cursor), (std::vector<int32_t>{1, 3}));
  ExpectIndexesSound(cursor, 2);
  EXPECT_EQ(ExitStatus(child), 0);
}

// The child takes the lock, holds it while the parent tries, and gives it back on request. Three
// channels mark these moments, so the outcome does not depend on timing.
TEST_F(RecordWriteTest, PessimisticLockingReadFailsAfterTheRetriesWhileAnotherHoldsTheRecord) {
  Create("Item", ItemFields(), ItemIndexes());
  {
    TDataCursor* cursor = Open("Item");
    AppendItem(cursor, 1, "orig", 1);
  }
  directory_.reset();
  Channel locked;
  Channel release;
  Channel released;
  const pid_t child = Spawn(path_, [&](TDataSession&, TDataDirectory& directory) {
    TDataCursor* cursor = OpenIn(&directory, "Item");
    Record r(static_cast<size_t>(cursor->GetRecordSize()));
    cursor->SetToBegin();
    if (cursor->GetNextRecord(r.data()) != 0) return false;
    // Returns 0 once the lock is held, and only then is the parent told to try.
    if (cursor->GetCurrentRecord(r.data(), true) != 0) return false;
    locked.Signal();
    if (!release.Wait()) return false;
    cursor->CancelRecord();
    released.Signal();
    return true;
  });
  OpenDirectory();
  session_.SetLockRetryCount(3);
  session_.SetLockWaitTime(2);
  TDataCursor* cursor = Open("Item");
  int waits = 0;
  // Stands in for the real wait and counts the calls made with the 2 ms set above, so waits of
  // another length do not disturb the number.
  cursor->Table()->Sleep = [&](uint32_t ms) { waits += ms == 2 ? 1 : 0; };
  Record r(static_cast<size_t>(cursor->GetRecordSize()));
  cursor->SetToBegin();
  ASSERT_EQ(cursor->GetNextRecord(r.data()), 0);
  ASSERT_TRUE(locked.Wait());
  EXPECT_EQ(CodeOf([&] { cursor->GetCurrentRecord(r.data(), true); }), MOVARI_RECLOCKFAILED);
  EXPECT_EQ(waits, 3);  // four attempts
  release.Signal();
  // Waiting for the child's answer makes sure that the lock is gone before the parent tries again.
  ASSERT_TRUE(released.Wait());
  ASSERT_EQ(cursor->GetCurrentRecord(r.data(), true), 0);
  PutText(cursor, r, 2, "parent");
  cursor->ModifyRecord(r.data());
  // The saved edit must have given back the lock on record 1, the table's one record.
  EXPECT_FALSE(cursor->Table()->IsRecordLocked(1));
  EXPECT_EQ(TextField(cursor, GoTo(cursor, 1).data(), 2), "parent");
  EXPECT_EQ(ExitStatus(child), 0);
}

}  // namespace
}  // namespace kt7
