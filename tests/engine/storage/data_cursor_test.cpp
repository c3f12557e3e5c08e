// TDataCursor: opening and closing on a shared table, reading records in
// index and physical order with the BOF/EOF codes, moving, record numbers
// and bookmarks against a sorted model, field values, locks, the plain
// append, full-text parameters kept across the page chain, and two cursors
// (in one process and in two) seeing each other's appends.
#include "engine/storage/data_cursor.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "engine/storage/data_directory.h"
#include "engine/storage/storage_test_support.h"
#include "engine/support/engine_error.h"

namespace kt7 {
namespace {

namespace fs = std::filesystem;

using test::CodeOf;
using test::Field;
using test::Index;
using test::TLockstepChild;

// Customer: 1 ID integer, 2 Name string(20), 3 Code char(5), 4 Upper
// string(10) upper-cased, 5 Active boolean, 6 Seq autoincrement, 7 Value
// integer. Indexes: primary on ID, "ByName" (not unique), "ByValue" (not
// unique), "BySeq" (unique).
std::vector<TFieldDescriptor> CustomerFields() {
  // The position in this list, counted from 1, is the field number that the tests and the index
  // definitions use as a literal. A field inserted in the middle would shift them: 6 would no
  // longer mean Seq, nor 7 Value.
  std::vector<TFieldDescriptor> fields = {
      Field("ID", kFieldInteger),
      Field("Name", kFieldString, 20),
      Field("Code", kFieldString, 5, kSubTypeFixedChar),
      Field("Upper", kFieldString, 10),
      Field("Active", kFieldBoolean),
      Field("Seq", kFieldInteger, 0, kSubTypeAutoInc),
      Field("Value", kFieldInteger),
  };
  // The vector counts from 0, so entry 3 is field number 4, Upper. With this setting PutField
  // stores "mixed Case" as "MIXED CASE".
  fields[3].CharCase = 2;
  return fields;
}

// Each test makes its own table in a new folder and works on it through raw cursor pointers. A
// cursor is registered with directory_ from Create until Free, so directory_ has to outlive every
// use of it.
class DataCursorTest : public test::StorageFolderTest {
 protected:
  // The folder has to exist before the directory is opened on it. No table is made here, so a test
  // can choose the name and page size or do without one.
  void SetUp() override {
    MakeFolder("kt7cursor");
    Tune(engine_, session_);
    OpenDirectory();
  }

  // Returns a closed cursor. Exclusive and OpenInPhysicalOrder are set between this call and Open,
  // and so is the name, since an open cursor refuses a new one with MOVARI_TABLEOPEN.
  TDataCursor* NewCursor(std::string_view table) {
    TDataCursor* cursor = TDataCursor::Create(directory_.get());
    cursor->SetTableName(table);
    return cursor;
  }

  // Creates the table through an exclusive cursor of its own and frees that cursor again, so the
  // shared opens that follow find no one holding the table. Tests that need many index pages from
  // few rows pass a page size of 1024.
  void CreateCustomer(std::string_view table = "Customer", uint32_t page_size = 4096) {
    TDataCursor* cursor = NewCursor(table);
    cursor->Exclusive = true;
    const std::vector<TFieldDescriptor> fields = CustomerFields();
    // The braces hold field numbers and the flag tells whether the index is unique. The unnamed
    // entry is the primary index, which SetIndexName("") selects and GetIndexCount leaves out:
    // four entries here, a count of 3.
    const std::vector<TIndexDescriptor> indexes = {
        Index("", {1}, true), Index("ByName", {2}, false), Index("ByValue", {7}, false),
        Index("BySeq", {6}, true)};
    TCreateTableParams params;
    params.UserMajorVersion = 1;
    // Both lists are named locals that live past CreateTable, so params may refer to them without
    // owning a copy.
    params.Fields = fields;
    params.Indexes = indexes;
    params.IndexPageSize = page_size;
    cursor->CreateTable(params);
    TDataCursor::Free(cursor);
  }

  // The order is chosen before Open. Without physical the cursor starts on the primary index, so
  // records come sorted by ID and not in the order of their appends.
  TDataCursor* OpenCustomer(bool physical = false, std::string_view table = "Customer") {
    TDataCursor* cursor = NewCursor(table);
    cursor->OpenInPhysicalOrder = physical;
    cursor->Open();
    return cursor;
  }

  // Sets ID, Name and Value and leaves the rest of the zeroed record alone, so AppendRecord
  // numbers Seq itself. A refused append raises its engine error out of here, which the tests
  // catch with CodeOf. Afterwards the cursor stands on the new record.
  static void Append(TDataCursor* cursor, int32_t id, std::string_view name, int32_t value = 0) {
    std::vector<uint8_t> record(static_cast<size_t>(cursor->GetRecordSize()));
    // PutField gets a bare pointer without a length, and a string_view need not end in a zero
    // byte, hence the copy.
    const std::string text(name);
    cursor->PutField(1, record.data(), false, false, &id);
    cursor->PutField(2, record.data(), false, false, text.c_str());
    cursor->PutField(7, record.data(), false, false, &value);
    cursor->AppendRecord(record.data());
  }

  // NULL is reported as -999, so a test must not store that number as a real value. The random
  // values used below stay within -200 to 199.
  static int32_t IntField(TDataCursor* cursor, const uint8_t* record, int field) {
    bool is_null = true;
    int32_t value = 0;
    cursor->GetField(field, record, is_null, &value);
    return is_null ? -999 : value;
  }

  // The buffer is zeroed first, so the result is a terminated string even if GetField writes
  // nothing for a NULL. Callers that pass no is_null cannot tell NULL from an empty text.
  static std::string TextField(TDataCursor* cursor, const uint8_t* record, int field,
                               bool* is_null = nullptr) {
    bool null = true;
    char text[600] = {};
    cursor->GetField(field, record, null, text);
    if (is_null != nullptr) *is_null = null;
    return text;
  }

  // The IDs GetNextRecord delivers from the beginning.
  static std::vector<int32_t> ScanIds(TDataCursor* cursor) {
    // The scan moves the cursor and leaves it past the last record, so a caller that needs its old
    // position must set it again. The loop ends on any code other than 0, not just on MOVARI_EOF.
    std::vector<int32_t> ids;
    std::vector<uint8_t> record(static_cast<size_t>(cursor->GetRecordSize()));
    cursor->SetToBegin();
    while (cursor->GetNextRecord(record.data()) == 0)
      ids.push_back(IntField(cursor, record.data(), 1));
    return ids;
  }
};

// ---- Lifecycle and names

TEST_F(DataCursorTest, TableNamesLoseFolderAndExtensionAndAreCutTo60) {
  // The cursor is made directly and not through NewCursor, because setting the name is what is
  // tested. No table has to exist for that, as the cursor is never opened.
  TDataCursor* cursor = TDataCursor::Create(directory_.get());
  EXPECT_EQ(directory_->CursorCount(), 1u);
  cursor->SetTableName("C:\\Data\\Company.DAT");
  EXPECT_EQ(cursor->TableName(), "Company");
  cursor->SetTableName(std::string(70, 'x'));
  EXPECT_EQ(cursor->TableName(), std::string(60, 'x'));
  cursor->SetDisplayTableName("Shown.dat");
  EXPECT_EQ(cursor->GetDisplayTableName(), "Shown");
  TDataCursor::Free(cursor);
  EXPECT_EQ(directory_->CursorCount(), 0u);
}

// Opening the same name twice through one directory gives both cursors the same table object,
// while order and position stay with each cursor: a reads by the primary index, b physically.
TEST_F(DataCursorTest, AnOpenCursorKeepsItsNameAndTwoCursorsShareOneTable) {
  CreateCustomer();
  TDataCursor* a = OpenCustomer();
  TDataCursor* b = OpenCustomer(true);
  EXPECT_EQ(a->Table(), b->Table());
  EXPECT_EQ(CodeOf([&] { a->SetTableName("Other"); }), MOVARI_TABLEOPEN);
  EXPECT_EQ(a->GetActiveIndex(), 0);
  EXPECT_TRUE(b->IsPhysicalOrder());
  // The table stays in the directory's list as long as one cursor has it open. Closing a leaves b
  // working, and the last Close empties the list.
  a->Close();
  EXPECT_TRUE(b->IsOpen());
  EXPECT_EQ(directory_->Tables().size(), 1u);
  b->Close();
  EXPECT_TRUE(directory_->Tables().empty());
}

// An open that fails part way must not leave an entry in the directory's table list, or a later
// open of that name would find a table that was never read.
TEST_F(DataCursorTest, OpeningAMissingTableFailsAndLeavesTheCursorClosed) {
  TDataCursor* cursor = NewCursor("Missing");
  EXPECT_EQ(CodeOf([&] { cursor->Open(); }), MOVARI_OSENOENT);
  EXPECT_FALSE(cursor->IsOpen());
  EXPECT_TRUE(directory_->Tables().empty());
}

// The refusal comes from Create, not from Open, and the count of 0 shows that a cursor which could
// not be made is not left registered with the directory.
TEST_F(DataCursorTest, ARemoteSessionNeedsTheServerForACursor) {
  TDataSession remote(&engine_);
  remote.SetSessionType(stRemote);
  TDataDirectory directory(&remote, "", "Remote");
  EXPECT_EQ(CodeOf([&] { TDataCursor::Create(&directory); }), MOVARI_REMOTECONNECT);
  EXPECT_EQ(directory.CursorCount(), 0u);
}

// ---- Reading and moving, in both orders

class DataCursorOrderTest : public DataCursorTest, public ::testing::WithParamInterface<bool> {};

TEST_P(DataCursorOrderTest, AnEmptyTableHasNoCurrentRecord) {
  CreateCustomer();
  TDataCursor* cursor = OpenCustomer(GetParam());
  // The buffer starts as 0xAB bytes, so finding zeros afterwards proves that GetCurrentRecord
  // cleared it even though it returned an error code.
  std::vector<uint8_t> record(static_cast<size_t>(cursor->GetRecordSize()), 0xAB);
  EXPECT_EQ(cursor->GetCurrentRecord(record.data(), false), MOVARI_NOCURRREC);
  EXPECT_TRUE(std::all_of(record.begin(), record.end(), [](uint8_t b) { return b == 0; }));
  // Both flags hold at once on an empty table, so a loop testing either of them stops at once.
  EXPECT_TRUE(cursor->AtBOF() && cursor->AtEOF());
  EXPECT_EQ(cursor->GetNextRecord(record.data()), MOVARI_EOF);
  EXPECT_EQ(cursor->GetPriorRecord(record.data()), MOVARI_BOF);
  EXPECT_EQ(cursor->GetRecordCount(), 0);
  EXPECT_FALSE(cursor->SetToRecordNumber(1));
}

// The IDs go in as 30, 10, 20 so that append order and key order differ in every position but none
// agrees by chance with the reverse of the other. The same moves are then checked against
// whichever order the parameter selects.
TEST_P(DataCursorOrderTest, ThreeRecordsReadForwardBackwardAndByMoves) {
  CreateCustomer();
  TDataCursor* cursor = OpenCustomer(GetParam());
  Append(cursor, 30, "C");
  Append(cursor, 10, "A");
  Append(cursor, 20, "B");
  // Physical order keeps the order of the appends, the primary index sorts.
  const std::vector<int32_t> order =
      GetParam() ? std::vector<int32_t>{30, 10, 20} : std::vector<int32_t>{10, 20, 30};
  EXPECT_EQ(ScanIds(cursor), order);
  EXPECT_EQ(cursor->GetRecordCount(), 3);

  std::vector<uint8_t> record(static_cast<size_t>(cursor->GetRecordSize()));
  // Past the last record: 8706, and again.
  EXPECT_EQ(cursor->GetNextRecord(record.data()), MOVARI_EOF);
  EXPECT_EQ(cursor->GetNextRecord(record.data()), MOVARI_EOF);
  // Past the end the cursor stands on a crack behind the last record, so one step back delivers
  // the last record and not the one before it.
  EXPECT_EQ(cursor->GetPriorRecord(record.data()), 0);
  EXPECT_EQ(IntField(cursor, record.data(), 1), order[2]);

  // The record the cursor stands on, read again (also on a crack).
  auto current_id = [&] {
    // The return code is dropped on purpose: on a crack it is MOVARI_BOF or MOVARI_EOF, yet the
    // cursor's own buffer still holds the first or last record, and that is what is compared.
    cursor->GetCurrentRecord(nullptr, false);
    return IntField(cursor, cursor->GetCurrentRecordData(), 1);
  };
  cursor->SetToBegin();
  EXPECT_TRUE(cursor->AtBOF());
  EXPECT_EQ(cursor->GetCurrentRecord(record.data(), false), MOVARI_BOF);
  cursor->MoveBy(1);  // off the crack onto the first record
  EXPECT_FALSE(cursor->AtBOF());
  ASSERT_EQ(cursor->GetCurrentRecord(record.data(), false), 0);
  EXPECT_EQ(IntField(cursor, record.data(), 1), order[0]);
  // Five steps from the first of three records run out of the table. The move stops on the end
  // crack instead of failing, with the last record still in the cursor's buffer.
  cursor->MoveBy(5);
  EXPECT_TRUE(cursor->AtEOF());
  EXPECT_EQ(cursor->GetCurrentRecord(record.data(), false), MOVARI_EOF);
  EXPECT_EQ(current_id(), order[2]);
  cursor->MoveBy(-1);  // off the crack onto the last record
  EXPECT_FALSE(cursor->AtEOF());
  EXPECT_EQ(current_id(), order[2]);
  cursor->MoveBy(-1);
  EXPECT_EQ(current_id(), order[1]);
  // From the second record five steps back pass the first one, the mirror image of the move to the
  // end above.
  cursor->MoveBy(-5);
  EXPECT_TRUE(cursor->AtBOF());
  EXPECT_EQ(current_id(), order[0]);

  cursor->SetToEnd();
  EXPECT_TRUE(cursor->AtEOF());
  EXPECT_EQ(cursor->GetPriorRecord(record.data()), 0);
  EXPECT_EQ(IntField(cursor, record.data(), 1), order[2]);

  struct Case {
    int32_t n;
    bool result;
    int32_t id;
  };
  // Numbers count from 1. One outside the table returns false but still moves the cursor to the
  // nearest record: with three records, 0 gives the first and 4 the last.
  for (const Case& c : {Case{0, false, order[0]}, Case{1, true, order[0]}, Case{2, true, order[1]},
                        Case{3, true, order[2]}, Case{4, false, order[2]}}) {
    SCOPED_TRACE(c.n);
    EXPECT_EQ(cursor->SetToRecordNumber(c.n), c.result);
    EXPECT_EQ(IntField(cursor, cursor->GetCurrentRecordData(), 1), c.id);
  }
  EXPECT_TRUE(cursor->SetToRecordNumber(2));
  EXPECT_EQ(cursor->GetLogicalRecordNumber(), 2);
}

INSTANTIATE_TEST_SUITE_P(Orders, DataCursorOrderTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Physical" : "Primary"; });

// Random appends against a sorted model, on a tree of several levels.
TEST_F(DataCursorTest, RecordCountAndRecordNumbersAgreeWithASortedModel) {
  CreateCustomer("Customer", 1024);
  TDataCursor* cursor = OpenCustomer();
  std::mt19937 random(7);
  std::vector<std::pair<int32_t, int32_t>> model;  // value, ID (the index's tie order)
  const int count = 1500;
  for (int32_t id = 1; id <= count; ++id) {
    // The 1500 rows share 400 possible values, from -200 to 199, so duplicates are certain and the
    // order among equal keys is tested too. The negative ones check that keys sort as signed
    // numbers.
    const int32_t value = static_cast<int32_t>(random() % 400) - 200;
    Append(cursor, id, "n", value);
    model.emplace_back(value, id);
  }
  std::sort(model.begin(), model.end());
  // The name is given in lower case; the cursor finds the index anyway and reports the spelling it
  // was created with.
  cursor->SetIndexName("byvalue");
  EXPECT_EQ(cursor->GetIndexName(), "ByValue");
  EXPECT_EQ(cursor->GetRecordCount(), count);
  // Every seventh position from 1 to 1499 is checked both ways, number to record and record back
  // to number. The full scan below covers the positions in between.
  for (int32_t n = 1; n <= count; n += 7) {
    SCOPED_TRACE(n);
    ASSERT_TRUE(cursor->SetToRecordNumber(n));
    EXPECT_EQ(cursor->GetLogicalRecordNumber(), n);
    const uint8_t* record = cursor->GetCurrentRecordData();
    EXPECT_EQ(IntField(cursor, record, 7), model[static_cast<size_t>(n - 1)].first);
    EXPECT_EQ(IntField(cursor, record, 1), model[static_cast<size_t>(n - 1)].second);
  }
  std::vector<int32_t> expected;
  for (const auto& entry : model) expected.push_back(entry.second);
  EXPECT_EQ(ScanIds(cursor), expected);

  // Physical order: record n is the n-th append.
  TDataCursor* physical = OpenCustomer(true);
  // No index is involved here and the IDs were appended as 1, 2, 3 and so on, so record number and
  // ID must be equal.
  EXPECT_EQ(physical->GetRecordCount(), count);
  for (int32_t n : {1, 2, 700, count}) {
    ASSERT_TRUE(physical->SetToRecordNumber(n));
    EXPECT_EQ(IntField(physical, physical->GetCurrentRecordData(), 1), n);
  }
}

// ---- Bookmarks

TEST_F(DataCursorTest, BookmarksFindTheirRecordOnlyInTheirOwnIndex) {
  CreateCustomer();
  TDataCursor* cursor = OpenCustomer();
  // Value falls as the ID rises, so ByValue runs against the primary order. Record 5 in it has
  // value 84 and ID 16, which a cursor still on the primary index would not give.
  for (int32_t id = 1; id <= 20; ++id) Append(cursor, id, "x", 100 - id);
  cursor->SetIndexName("ByValue");
  ASSERT_TRUE(cursor->SetToRecordNumber(5));
  const int32_t id = IntField(cursor, cursor->GetCurrentRecordData(), 1);
  std::vector<uint8_t> mark(static_cast<size_t>(cursor->GetBookmarkSize()));
  cursor->GetBookmark(mark);
  EXPECT_EQ(mark.size(), 9u);  // presence byte, value, record ID

  cursor->SetToBegin();
  EXPECT_TRUE(cursor->SetToBookmark(mark, false, false));
  EXPECT_EQ(IntField(cursor, cursor->GetCurrentRecordData(), 1), id);

  cursor->SetIndexName("");
  // A primary key bookmark is a presence byte and the four-byte ID, 5 bytes against the 9 of
  // ByValue. A mark from the other index is therefore refused unless the second argument is set.
  EXPECT_EQ(cursor->GetBookmarkSize(), 5);
  EXPECT_FALSE(cursor->SetToBookmark(mark, false, false));
  EXPECT_TRUE(cursor->SetToBookmark(mark, true, false));

  // Physical bookmarks: record numbers, clamped to the file.
  TDataCursor* physical = OpenCustomer(true);
  struct Case {
    int32_t number;
    int32_t id;
  };
  // A number below 1 goes to the first record and one above the count to the last: with 20
  // records, 0 gives ID 1 and 99 gives ID 20. The call returns true in both cases.
  for (const Case& c : {Case{0, 1}, Case{7, 7}, Case{99, 20}}) {
    uint8_t bookmark[4];
    WriteLE<int32_t>(bookmark, c.number);
    EXPECT_TRUE(physical->SetToBookmark(bookmark, true, false));
    EXPECT_EQ(IntField(physical, physical->GetCurrentRecordData(), 1), c.id);
  }
  uint8_t a[4];
  uint8_t b[4];
  WriteLE<int32_t>(a, 3);
  WriteLE<int32_t>(b, 12);
  EXPECT_EQ(physical->CompareBookmarks(a, b), -1);
  EXPECT_EQ(physical->CompareBookmarks(b, a), 1);
  EXPECT_EQ(physical->CompareBookmarks(a, a), 0);
}

TEST_F(DataCursorTest, SetToCursorFindsTheOtherCursorsRecord) {
  CreateCustomer();
  TDataCursor* a = OpenCustomer(true);
  // The names run from "e" for ID 1 down to "a" for ID 5, so a record's place differs between the
  // two cursors and copying the record number would land on the wrong one.
  for (int32_t id = 1; id <= 5; ++id) Append(a, id, std::string(1, static_cast<char>('f' - id)));
  ASSERT_TRUE(a->SetToRecordNumber(2));
  TDataCursor* b = OpenCustomer();
  b->SetIndexName("ByName");
  b->SetToCursor(*a);
  EXPECT_EQ(IntField(b, b->GetCurrentRecordData(), 1), 2);
  EXPECT_EQ(b->GetLogicalRecordNumber(), 4);  // names e d c b a: "d" is fourth
  TDataCursor* empty_position = OpenCustomer();
  // A cursor whose position was cleared has no record to look for, so SetToCursor fails and does
  // not pick one.
  empty_position->ClearPosition();
  EXPECT_EQ(CodeOf([&] { b->SetToCursor(*empty_position); }), MOVARI_RECNOTFOUND);
}

// ---- Field values

TEST_F(DataCursorTest, PutFieldStoresValuesByTheFieldRules) {
  CreateCustomer();
  TDataCursor* cursor = OpenCustomer();
  std::vector<uint8_t> record(static_cast<size_t>(cursor->GetRecordSize()));
  struct Case {
    int field;
    const char* in;
    bool null;
    const char* out;
  };
  const Case cases[] = {
      {2, "   ", true, ""},                                              // spaces only: NULL
      {2, "Bob  ", false, "Bob"},                                        // trailing spaces go
      {2, "abcdefghijklmnopqrstuvwxyz", false, "abcdefghijklmnopqrst"},  // cut to 20
      {2, "", true, ""},
      {3, "   ", false, "   "},  // fixed CHAR keeps spaces
      {3, "ab ", false, "ab "},
      {4, "mixed Case", false, "MIXED CASE"},  // upper-case field
  };
  // One record buffer serves all cases, so each value overwrites the one before. The empty string
  // follows a 20-character name and must still read back as NULL, with nothing of the old text
  // left.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    cursor->PutField(c.field, record.data(), false, false, c.in);
    bool is_null = false;
    EXPECT_EQ(TextField(cursor, record.data(), c.field, &is_null), c.out);
    EXPECT_EQ(is_null, c.null);
  }
  // Any nonzero number stored in a boolean field reads back as 1, here from 5.
  const int16_t truthy = 5;
  cursor->PutField(5, record.data(), false, false, &truthy);
  bool is_null = true;
  int16_t flag = 0;
  cursor->GetField(5, record.data(), is_null, &flag);
  EXPECT_FALSE(is_null);
  EXPECT_EQ(flag, 1);
  // A null pointer stores NULL. GetField then also sets the value to 0, which shows because flag
  // still held 1.
  cursor->PutField(5, record.data(), false, false, nullptr);
  cursor->GetField(5, record.data(), is_null, &flag);
  EXPECT_TRUE(is_null);
  EXPECT_EQ(flag, 0);

  // The system fields are read from the header and never written.
  SetRecordID(record.data(), 77);
  const uint32_t other = 5;
  // Field -1 is the record ID. Writing it is ignored without an error, so the ID stays 77 and does
  // not become 5.
  cursor->PutField(-1, record.data(), false, false, &other);
  uint32_t id = 0;
  cursor->GetField(-1, record.data(), is_null, &id);
  EXPECT_FALSE(is_null);
  EXPECT_EQ(id, 77u);
  // The table has seven fields, so 8 is the first number past the end. Unknown numbers and unknown
  // names give the same code.
  EXPECT_EQ(CodeOf([&] { cursor->GetField(8, record.data(), is_null, nullptr); }),
            MOVARI_OUTOFRANGE);
  EXPECT_EQ(CodeOf([&] { cursor->FieldDescByName("Nope"); }), MOVARI_OUTOFRANGE);
  EXPECT_EQ(cursor->FieldDescByName("name").FieldNumber, 2);
  EXPECT_EQ(cursor->GetTableFieldIndex("RecordHash"), -2);
}

// An index is selected by its name as given: only case is ignored, spaces
// count (deleting an index is the one place that trims them).
TEST_F(DataCursorTest, IndexNamesAreSelectedAsGiven) {
  CreateCustomer();
  TDataCursor* cursor = OpenCustomer();
  struct Case {
    const char* name;
    uint16_t code;  // 0: selected
  };
  const Case cases[] = {{"byname", 0},
                        {"ByValue", 0},
                        {"", 0},
                        {" ByName ", MOVARI_INVALIDINDEXNAME},
                        {"ByName ", MOVARI_INVALIDINDEXNAME},
                        {" ", MOVARI_INVALIDINDEXNAME}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("'") + c.name + "'");
    EXPECT_EQ(CodeOf([&] { cursor->SetIndexName(c.name); }), c.code);
  }
  cursor->SetIndexName("ByName");
  // A refused name leaves the index selected before in place, so the cursor stays usable after the
  // error.
  EXPECT_EQ(CodeOf([&] { cursor->SetIndexName("ByName "); }), MOVARI_INVALIDINDEXNAME);
  EXPECT_EQ(cursor->GetIndexName(), "ByName");
}

TEST_F(DataCursorTest, CloneLeavesTheAutoIncrementFieldEmpty) {
  CreateCustomer();
  TDataCursor* cursor = OpenCustomer();
  Append(cursor, 4, "Ann");
  std::vector<uint8_t> copy(static_cast<size_t>(cursor->GetRecordSize()));
  // Seq has a unique index, so a copy that kept its number would be refused as a duplicate when
  // appended. The clone holds NULL there, read as -999, while the source record keeps its 1.
  ASSERT_EQ(cursor->CloneCurrentRecord(copy.data()), 0);
  EXPECT_EQ(IntField(cursor, copy.data(), 1), 4);
  EXPECT_EQ(TextField(cursor, copy.data(), 2), "Ann");
  EXPECT_EQ(IntField(cursor, copy.data(), 6), -999);
  EXPECT_EQ(IntField(cursor, cursor->GetCurrentRecordData(), 6), 1);
}

// ---- Appending

TEST_F(DataCursorTest, AppendAssignsIDsAutoIncrementsAndHashAndRefusesDuplicateKeys) {
  CreateCustomer();
  TDataCursor* cursor = OpenCustomer();
  Append(cursor, 1, "A");
  std::vector<uint8_t> record(static_cast<size_t>(cursor->GetRecordSize()));
  int32_t id = 2;
  // An explicit number is stored as given and moves the counter along, so the next append without
  // one gets 51.
  const int32_t seq = 50;
  cursor->PutField(1, record.data(), false, false, &id);
  cursor->PutField(6, record.data(), false, false, &seq);
  cursor->AppendRecord(record.data());
  EXPECT_EQ(GetRecordNumber(record.data()), 2);
  EXPECT_EQ(cursor->GetLastAutoInc(), 50u);
  Append(cursor, 3, "C");
  const uint8_t* current = cursor->GetCurrentRecordData();
  EXPECT_EQ(IntField(cursor, current, 1), 3);  // the cursor stands on the new record
  EXPECT_EQ(IntField(cursor, current, 6), 51);
  EXPECT_EQ(GetRecordID(current), 3u);
  // The hash is recomputed over the stored record, after AppendRecord has filled in the ID and
  // Seq, and must match the one in its header. A hash taken before those were set would differ.
  const TMD5Digest hash = ComputeRecordHash(
      std::span<const uint8_t>(current, static_cast<size_t>(cursor->GetRecordSize())));
  EXPECT_EQ(std::memcmp(GetRecordHash(current), hash.data(), 16), 0);

  EXPECT_EQ(CodeOf([&] { Append(cursor, 3, "dup"); }), MOVARI_KEYVIOL);
  // This record has a new ID but repeats Seq 50, so the primary index accepts it and the violation
  // comes from BySeq.
  std::vector<uint8_t> dup(static_cast<size_t>(cursor->GetRecordSize()));
  id = 9;
  cursor->PutField(1, dup.data(), false, false, &id);
  cursor->PutField(6, dup.data(), false, false, &seq);  // BySeq is unique
  EXPECT_EQ(CodeOf([&] { cursor->AppendRecord(dup.data()); }), MOVARI_KEYVIOL);
  // Both counts stay at 3, so a refused append leaves neither an entry in the primary index nor a
  // row in the data file, whichever index refused it.
  EXPECT_EQ(cursor->GetRecordCount(), 3);
  EXPECT_EQ(cursor->GetPhysicalRecordCount(), 3);

  // The flag is set on a cursor that is already open and takes effect at the next append.
  cursor->ReadOnly = true;
  EXPECT_EQ(CodeOf([&] { Append(cursor, 10, "ro"); }), MOVARI_OSEACCES);
}

// The record ID after 2,147,483,647 is 1, and the sequence goes on from
// there instead of handing out 1 again.
TEST_F(DataCursorTest, RecordIDsWrapAndGoOn) {
  CreateCustomer();
  // Exclusive: the header change is the cursor's own until it is written.
  TDataCursor* cursor = NewCursor("Customer");
  cursor->Exclusive = true;
  cursor->OpenInPhysicalOrder = true;
  cursor->Open();
  // The next ID is one higher, 2147483647, the largest signed 32-bit number. The appends after it
  // get 1 and 2, so 0 is not handed out. Physical order lists them as appended.
  cursor->SetLastRecordID(2147483646u);
  for (int32_t id = 1; id <= 3; ++id) Append(cursor, id, "w");
  std::vector<uint32_t> ids;
  cursor->SetToBegin();
  std::vector<uint8_t> record(static_cast<size_t>(cursor->GetRecordSize()));
  while (cursor->GetNextRecord(record.data()) == 0) ids.push_back(GetRecordID(record.data()));
  EXPECT_EQ(ids, (std::vector<uint32_t>{2147483647u, 1u, 2u}));
}

// ---- Two cursors

TEST_F(DataCursorTest, ACursorSeesAnotherCursorsAppendsAtItsNextOperation) {
  CreateCustomer();
  TDataCursor* reader = OpenCustomer(true);
  TDataCursor* writer = OpenCustomer();
  // The reader is placed at the beginning while the table is still empty, so it has to notice the
  // appends by itself when it next reads.
  reader->SetToBegin();
  Append(writer, 2, "B");
  Append(writer, 1, "A");
  std::vector<uint8_t> record(static_cast<size_t>(reader->GetRecordSize()));
  ASSERT_EQ(reader->GetNextRecord(record.data()), 0);
  EXPECT_EQ(IntField(reader, record.data(), 1), 2);
  EXPECT_EQ(reader->GetRecordCount(), 2);
  ASSERT_EQ(reader->GetNextRecord(record.data()), 0);
  EXPECT_EQ(IntField(reader, record.data(), 1), 1);
  // The writer's own position is its last append.
  EXPECT_EQ(IntField(writer, writer->GetCurrentRecordData(), 1), 1);
  EXPECT_EQ(ScanIds(writer), (std::vector<int32_t>{1, 2}));
}

// Another process's appends reach this one at its next read lock: an
// explicit Refresh, or every operation under strict change detection.
TEST_F(DataCursorTest, AnotherProcessesAppendsAreSeenAfterTheNextReadLock) {
  CreateCustomer();
  {
    TDataCursor* cursor = OpenCustomer();
    Append(cursor, 1, "first");
    Append(cursor, 2, "second");
  }
  directory_.reset();  // nothing of this process is open when it forks
  // The child builds its own engine, session, registry and directory, so it shares just the files
  // on disk with the parent, as a separate program would.
  TLockstepChild child([&](TLockstepChild& steps) {
    TDataEngine engine;
    TDataSession session(&engine);
    Tune(engine, session);
    TFileRegistry registry;
    TDataDirectory directory(&session, path_, "child", &registry);
    TDataCursor* cursor = TDataCursor::Create(&directory);
    cursor->SetTableName("Customer");
    cursor->Open();
    // Each Step of the parent lets one round run: the first appends 10, 11 and 12, the second 20,
    // 21 and 22. Done reports back before the parent reads, so the two never race.
    for (int round = 0; round < 2; ++round) {
      if (!steps.AwaitGo()) break;
      for (int32_t id = 10 * (round + 1); id < 10 * (round + 1) + 3; ++id)
        Append(cursor, id, "child");
      if (!steps.Done()) break;
    }
    return true;
  });
  directory_ = std::make_unique<TDataDirectory>(&session_, path_, "db", &registry_);
  TDataCursor* cursor = OpenCustomer();
  EXPECT_EQ(ScanIds(cursor), (std::vector<int32_t>{1, 2}));

  ASSERT_TRUE(child.Step());
  cursor->Refresh();
  EXPECT_EQ(ScanIds(cursor), (std::vector<int32_t>{1, 2, 10, 11, 12}));
  EXPECT_EQ(cursor->GetRecordCount(), 5);

  // This has to be set before the second round is scanned, since no Refresh follows it and the
  // scan alone must pick up the new rows.
  session_.SetStrictChangeDetection(true);
  ASSERT_TRUE(child.Step());
  EXPECT_EQ(ScanIds(cursor), (std::vector<int32_t>{1, 2, 10, 11, 12, 20, 21, 22}));
  child.Finish();
}

// ---- Locks

TEST_F(DataCursorTest, RecordTableAndSemaphoreLocks) {
  CreateCustomer();
  TDataCursor* cursor = OpenCustomer();
  Append(cursor, 1, "A");
  Append(cursor, 2, "B");
  cursor->LockRecord(1);
  // Locks are not counted: a second lock on the same record fails even for the cursor that holds
  // it, and one unlock releases it. A held record lock also keeps the table lock from being taken.
  EXPECT_EQ(CodeOf([&] { cursor->LockRecord(1); }), MOVARI_RECLOCKFAILED);
  EXPECT_EQ(CodeOf([&] { cursor->LockTable(); }), MOVARI_LOCKED);
  cursor->UnlockRecord(1);
  EXPECT_EQ(CodeOf([&] { cursor->UnlockRecord(1); }), MOVARI_UNLOCKFAILED);
  cursor->LockTable();
  cursor->UnlockTable();
  EXPECT_EQ(CodeOf([&] { cursor->UnlockTable(); }), MOVARI_UNLOCKFAILED);

  // Semaphore numbers end at 1024. Numbers out of range, 0 and 1025 here, return false, whereas a
  // failed record or table lock raises an error.
  EXPECT_FALSE(cursor->LockSemaphore(0));
  EXPECT_FALSE(cursor->LockSemaphore(1025));
  EXPECT_TRUE(cursor->LockSemaphore(1024));
  EXPECT_TRUE(cursor->UnlockSemaphore(1024));
}

TEST_F(DataCursorTest, AnExclusiveCursorLocksNothingAndFlushesOnlyWhenForced) {
  CreateCustomer();
  TDataCursor* cursor = NewCursor("Customer");
  cursor->Exclusive = true;
  cursor->Open();
  Append(cursor, 1, "A");
  // Locking the same record twice and then the whole table would fail on a shared cursor. Here
  // these calls succeed, because no one else can have the table open.
  cursor->LockRecord(1);
  cursor->LockRecord(1);
  cursor->LockTable();
  EXPECT_TRUE(cursor->LockSemaphore(3));
  cursor->UnlockRecord(1);

  // The size on disk shows whether the appended row has been written or is still held in memory.
  // The first argument of FlushBuffers is what forces the write.
  const auto size = [&] { return fs::file_size(folder_ / "Customer.dat"); };
  const auto before = size();
  cursor->FlushBuffers(false, false, false, true, true);
  EXPECT_EQ(size(), before);
  cursor->FlushBuffers(true, false, false, true, true);
  EXPECT_GT(size(), before);
}

TEST_F(DataCursorTest, ALockingReadChecksTheVersionTheCallerRead) {
  CreateCustomer();
  TDataCursor* a = OpenCustomer();
  Append(a, 1, "A");
  std::vector<uint8_t> read(static_cast<size_t>(a->GetRecordSize()));
  ASSERT_EQ(a->GetCurrentRecord(read.data(), false), 0);
  std::vector<uint8_t> stale = read;
  // Flipping a byte of the stored hash makes the buffer look like an earlier version of the
  // record. A locking read compares what the caller passes in with the record as it is now.
  stale[kRecordHashOffset] ^= 0xFF;

  session_.SetLockProtocol(lpOptimistic);
  EXPECT_EQ(CodeOf([&] { a->GetCurrentRecord(stale.data(), true); }), MOVARI_KEYORRECDELETED);
  EXPECT_FALSE(a->Table()->IsRecordLocked(1));
  EXPECT_EQ(a->GetCurrentRecord(read.data(), true), 0);

  session_.SetLockProtocol(lpPessimistic);
  EXPECT_EQ(CodeOf([&] { a->GetCurrentRecord(stale.data(), true); }), MOVARI_KEYORRECDELETED);
  // The refused read must not leave its lock behind, or the record would stay blocked for a caller
  // who was told that it failed. With the matching buffer the lock is kept.
  EXPECT_FALSE(a->Table()->IsRecordLocked(1));
  EXPECT_EQ(a->GetCurrentRecord(read.data(), true), 0);
  EXPECT_TRUE(a->Table()->IsRecordLocked(1));
  TDataCursor* b = OpenCustomer();
  std::vector<uint8_t> other(static_cast<size_t>(b->GetRecordSize()));
  ASSERT_EQ(b->GetNextRecord(other.data()), 0);
  // The second cursor passes a current version of the record, so the refusal comes from the lock
  // held by a and not from the hash.
  EXPECT_EQ(CodeOf([&] { b->GetCurrentRecord(other.data(), true); }), MOVARI_RECLOCKFAILED);
  a->UnlockRecord(0);
}

// ---- Table information and full-text parameters

TEST_F(DataCursorTest, TableInformationOpenAndClosed) {
  CreateCustomer();
  TDataCursor* cursor = OpenCustomer();
  for (int32_t id = 1; id <= 4; ++id) Append(cursor, id, "i");
  EXPECT_EQ(cursor->GetPhysicalRecordCount(), 4);
  EXPECT_GT(cursor->GetIndexPageCount(), 0);
  EXPECT_GT(cursor->GetTableSize(), 0);
  // The key of the active primary index is a presence byte and a four-byte integer.
  EXPECT_EQ(cursor->GetKeySize(), 5);
  EXPECT_EQ(cursor->GetIndexCount(), 3);
  // The questions below are put to a closed cursor, which has to answer them without a table of
  // its own open.
  cursor->Close();
  EXPECT_EQ(cursor->GetUserMajorVersion(), 1);
  EXPECT_EQ(cursor->GetIndexPageSize(), 4096u);
  EXPECT_FALSE(cursor->IsTableEncrypted());
  EXPECT_EQ(cursor->GetBlobBlocksNeeded(0), 0);
  // A 512-byte block holds 494 bytes of data, as 18 go to its own bookkeeping. So 494 bytes fit in
  // one block, 495 need two, and an empty BLOB needs none.
  EXPECT_EQ(cursor->GetBlobBlocksNeeded(512 - 18), 1);
  EXPECT_EQ(cursor->GetBlobBlocksNeeded(512 - 17), 2);
  EXPECT_GT(cursor->GetLastUpdated(), 40000.0);
}

TEST_F(DataCursorTest, FullTextParametersSurviveACloseAcrossSeveralPages) {
  CreateCustomer("Customer", 1024);
  TDataCursor* cursor = OpenCustomer();
  EXPECT_FALSE(cursor->GetTextIndexStopWords().empty());  // the engine's defaults
  std::vector<std::string> words;
  // The words alone come to 1990 characters, 50 + 540 + 1400 for one, two and three digits, so
  // they cannot fit in one page of 1024 bytes.
  for (int i = 0; i < 300; ++i) words.push_back("word" + std::to_string(i));
  CharSet space;
  space.set(' ');
  space.set('-');
  CharSet include;
  include.set('#');
  cursor->SetTextIndexParams(&words, space, include);
  // Closing the sole cursor closes the table, so the values compared after Open come from the file
  // and not from memory.
  cursor->Close();

  cursor->Open();
  EXPECT_EQ(cursor->GetTextIndexStopWords(), words);
  EXPECT_EQ(cursor->GetTextIndexSpaceChars(), space);
  EXPECT_EQ(cursor->GetTextIndexIncludeChars(), include);
  // A shorter list gives the spare pages of the chain back.
  const int32_t pages = cursor->GetIndexPageCount();
  const std::vector<std::string> few = {"a", "b"};
  cursor->SetTextIndexParams(&few, space, include);
  cursor->Close();
  cursor->Open();
  EXPECT_EQ(cursor->GetTextIndexStopWords(), few);
  // Freed pages stay in the file, so the page count does not shrink. They are linked into the free
  // list, whose head in the header is then no longer 0.
  EXPECT_EQ(cursor->GetIndexPageCount(), pages);
  EXPECT_NE(cursor->Table()->IndexFile().Image().Header().FreePageHead, 0u);
}

}  // namespace
}  // namespace kt7
