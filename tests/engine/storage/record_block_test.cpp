// Record blocks on a local cursor: read blocks fill visible records and
// bookmarks and stop at either end; refresh, add, update and delete report
// each record's outcome in its header.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/storage/data_cursor.h"
#include "engine/storage/items_table_support.h"
#include "engine/storage/storage_test_support.h"

#include "engine/storage/served_directory.h"

#ifdef KT7_REMOTE_FIXTURE
// The same tests once more, the table served by a qthost process.
#define RecordBlockTest RemoteRecordBlockTest
#endif

namespace kt7 {
namespace {

using test::Field;

// Field numbers count from 1, as the loop in Values over 1 to GetFieldCount() shows. Values tells
// the ID apart by kID and a memo by its data type, and writes the name into any other field, so
// the table's remaining fields have to be text.
constexpr int kID = 1;
constexpr int kName = 2;
constexpr int kMemo = 3;

// One cursor over a table of 20 items, built anew for each test, so a test may delete or add
// records without touching the next one's counts. The expected lists rely on the IDs running from
// 1 to 20 in the order the cursor walks them.
class RecordBlockTest : public test::StorageFolderTest {
 protected:
  void SetUp() override {
    MakeFolder("kt7blocks");
    Tune(engine_, session_);
    OpenDirectory();
    // This comes before the table is made and the cursor opened, because both take their directory
    // from served_.
    served_.Serve(folder_, directory_);
    // A fatal assertion inside Serve returns only from Serve, so SetUp has to stop by itself.
    // GoogleTest still calls TearDown then, with cursor_ left null.
    if (HasFatalFailure()) return;
    test::CreateItemsTable(Directory(), 20);
    cursor_ = Open();
  }
  void TearDown() override {
    // The cursor was created on Directory(), so it is freed before the base class tears its part
    // down.
    TDataCursor::Free(cursor_);
    StorageFolderTest::TearDown();
  }

  TDataCursor* Open() {
    TDataCursor* cursor = TDataCursor::Create(Directory());
    cursor->SetTableName("Items");
    cursor->Open();
    return cursor;
  }
  TDataDirectory* Directory() const { return served_.Directory(); }
  test::ServedDirectory served_;
  size_t Size() const { return static_cast<size_t>(cursor_->GetRecordSize()); }
  size_t MarkSize() const { return static_cast<size_t>(cursor_->GetBookmarkSize()); }
  int32_t IdOf(const uint8_t* record) const {
    bool is_null = true;
    int32_t id = 0;
    cursor_->GetField(kID, record, is_null, &id);
    // A NULL ID reads as 0, which no item has, so an unfilled slot shows up as a mismatch in the
    // ID lists.
    return is_null ? 0 : id;
  }
  // The IDs of the first `count` slots.
  std::vector<int32_t> Ids(const std::vector<uint8_t>& records, int32_t count) const {
    std::vector<int32_t> ids;
    for (int32_t i = 0; i < count; ++i) ids.push_back(IdOf(records.data() + i * Size()));
    return ids;
  }
  // Stands on the record with the ID and gives its bookmark.
  std::vector<uint8_t> MarkOf(int32_t id) {
    cursor_->SetToBegin();
    std::vector<uint8_t> record(Size());
    // The walk also ends when a read gives anything but kReadOK. An ID that is not in the table is
    // therefore not reported, and the bookmark is then taken wherever the cursor stopped.
    while (cursor_->GetNextRecord(record.data()) == kReadOK && IdOf(record.data()) != id) {
    }
    std::vector<uint8_t> mark(MarkSize());
    cursor_->GetBookmark(mark);
    return mark;
  }
  // The values block of ID, name and a memo (data number 0).
  TDataCursor::TRecordBlockValues Values(int32_t id, const std::string& name,
                                         const std::string& memo) {
    TDataCursor::TRecordBlockValues values;
    // The block is laid out in field order with no gaps: a flag byte and DataSize bytes for a
    // plain field, nine bytes for a BLOB.
    for (int field = 1; field <= cursor_->GetFieldCount(); ++field) {
      const TFieldDescriptor& d = cursor_->GetFieldDesc(field);
      if (d.DataType == kFieldBlob) {
        // The memo's length goes into bytes 1 to 4, so "hello" stores 5 there; the other five
        // bytes stay zero. The text itself travels apart, in values.blobs.
        uint8_t slot[9] = {};
        const uint32_t length = static_cast<uint32_t>(memo.size());
        std::memcpy(slot + 1, &length, 4);
        values.block.insert(values.block.end(), slot, slot + 9);
        continue;
      }
      std::vector<uint8_t> value(static_cast<size_t>(d.DataSize) + 1);
      value[0] = 1;
      if (field == kID)
        std::memcpy(value.data() + 1, &id, 4);
      else
        std::memcpy(value.data() + 1, name.c_str(), name.size() + 1);
      values.block.insert(values.block.end(), value.begin(), value.end());
    }
    // One text is pushed however many BLOB fields the loop met, so the block suits a table with a
    // single memo.
    values.blobs.push_back(memo);
    return values;
  }

  TDataCursor* cursor_ = nullptr;
};

TEST_F(RecordBlockTest, ReadBlocksStopAtEitherEnd) {
  struct Case {
    const char* name;
    int32_t count;
    uint16_t code;
    std::vector<int32_t> ids;
  };
  std::vector<uint8_t> records(50 * 64), bookmarks(50 * 64);
  // Runs one block read on zeroed buffers and checks its code, count and IDs. The operations call
  // data() themselves, after assign may have moved the buffers; pointers taken before this call
  // could dangle.
  auto read = [&](const Case& c, const std::function<uint16_t(int32_t&)>& op) {
    SCOPED_TRACE(c.name);
    records.assign(50 * Size(), 0);
    bookmarks.assign(50 * MarkSize(), 0);
    // The count goes in as the number wanted and comes back as the number filled: "next" asks for
    // 10 and gets 4, with 8706 for reaching the end.
    int32_t count = c.count;
    EXPECT_EQ(op(count), c.code);
    EXPECT_EQ(count, static_cast<int32_t>(c.ids.size()));
    EXPECT_EQ(Ids(records, count), c.ids);
    // Every slot past those filled stays zero.
    for (size_t i = static_cast<size_t>(count) * Size(); i < records.size(); ++i)
      ASSERT_EQ(records[i], 0) << i;
  };
  // Standing on 16: the next 10 are 17-20.
  MarkOf(16);
  read({"next", 10, 8706, {17, 18, 19, 20}}, [&](int32_t& n) {
    return cursor_->ReadNextRecordBlock(n, records.data(), bookmarks.data());
  });
  MarkOf(4);
  // From record 4 only three records lie before. They come in ascending order, not in the order
  // walked, and 8705 tells that the beginning was met.
  read({"prior", 10, 8705, {1, 2, 3}}, [&](int32_t& n) {
    return cursor_->ReadPriorRecordBlock(n, records.data(), bookmarks.data());
  });
  read({"first", 50, 8706,
        [] {
          std::vector<int32_t> all;
          for (int32_t i = 1; i <= 20; ++i) all.push_back(i);
          return all;
        }()},
       [&](int32_t& n) {
         return cursor_->ReadFirstRecordBlock(n, records.data(), bookmarks.data());
       });
  // The full three are delivered, so the code is 0 although the block ends on the last record.
  read({"last", 3, 0, {18, 19, 20}}, [&](int32_t& n) {
    return cursor_->ReadLastRecordBlock(n, records.data(), bookmarks.data());
  });
  // The starting number is included, giving 7, 8, 9. This call and the bookmark one take the
  // bookmarks before the records, the reverse of the others.
  read({"absolute", 3, 0, {7, 8, 9}}, [&](int32_t& n) {
    return cursor_->ReadAbsoluteRecordBlock(7, n, bookmarks.data(), records.data());
  });
  const std::vector<uint8_t> mark = MarkOf(5);
  cursor_->SetToBegin();
  // The cursor was moved to the beginning, so the result can only come from the mark: offset 1
  // from record 5 starts at 6.
  read({"bookmark", 2, 0, {6, 7}}, [&](int32_t& n) {
    return cursor_->ReadBookmarkRecordBlock(1, mark.data(), bookmarks.data(), records.data(), n,
                                            true);
  });
  std::vector<uint8_t> current(Size());
  cursor_->GetCurrentRecord(current.data(), false);
  EXPECT_EQ(IdOf(current.data()), 5);  // restored
  // The bookmarks of a block lead back to their records.
  int32_t count = 2;
  cursor_->ReadFirstRecordBlock(count, records.data(), bookmarks.data());
  // The second slot's bookmark starts MarkSize() bytes in.
  cursor_->SetToBookmark(std::span<const uint8_t>(bookmarks.data() + MarkSize(), MarkSize()), false,
                         false);
  cursor_->GetCurrentRecord(current.data(), false);
  EXPECT_EQ(IdOf(current.data()), 2);
}

TEST_F(RecordBlockTest, RefreshAndDeleteReportEachRecord) {
  std::vector<uint8_t> records(3 * Size()), bookmarks(3 * MarkSize());
  int32_t count = 3;
  ASSERT_EQ(cursor_->ReadFirstRecordBlock(count, records.data(), bookmarks.data()), 0);
  // Another cursor deletes record 2 and renames record 3.
  TDataCursor* other = Open();
  std::vector<uint8_t> record(Size());
  other->SetToBookmark(std::span<const uint8_t>(bookmarks.data() + MarkSize(), MarkSize()), false,
                       false);
  other->GetCurrentRecord(record.data(), false);
  other->GetCurrentRecord(record.data(), true);
  other->DeleteRecord(record.data());
  other->SetToBookmark(std::span<const uint8_t>(bookmarks.data() + 2 * MarkSize(), MarkSize()),
                       false, false);
  other->GetCurrentRecord(record.data(), false);
  other->GetCurrentRecord(record.data(), true);
  other->PutField(kName, record.data(), false, false, "renamed");
  other->ModifyRecord(record.data());
  TDataCursor::Free(other);

  // Refresh rewrites the buffers in place. The deleted record gets status 1, and its header's
  // record number then carries the error code 8708.
  cursor_->RefreshRecordBlock(3, records.data(), bookmarks.data());
  EXPECT_EQ(TDataCursor::GetRecordStatus(records.data()), 0);
  EXPECT_EQ(TDataCursor::GetRecordStatus(records.data() + Size()), 1);
  EXPECT_EQ(TDataCursor::GetRecordNumber(records.data() + Size()), 8708);
  EXPECT_EQ(TDataCursor::GetRecordStatus(records.data() + 2 * Size()), 0);
  char name[21] = {};
  bool is_null = true;
  cursor_->GetField(kName, records.data() + 2 * Size(), is_null, name);
  EXPECT_STREQ(name, "renamed");

  // Deleting the three: the one already gone says so, the others go.
  int32_t done = -1;
  cursor_->DeleteRecordBlock(3, done, bookmarks.data(), records.data());
  // Successfully deleted records also end with status 1 and 8708, so only this count tells them
  // from the one already gone.
  EXPECT_EQ(done, 2);
  for (int slot = 0; slot < 3; ++slot) {
    EXPECT_EQ(TDataCursor::GetRecordStatus(records.data() + slot * Size()), 1);
    EXPECT_EQ(TDataCursor::GetRecordNumber(records.data() + slot * Size()), 8708);
  }
  // 20 less the other cursor's one and this block's two.
  EXPECT_EQ(cursor_->GetTableRecordCount(), 17);
}

TEST_F(RecordBlockTest, AddAndUpdateReportFailuresPerRecord) {
  std::vector<uint8_t> record(Size()), bookmark(MarkSize());
  int32_t done = -1;
  // A duplicate key fails that record only.
  cursor_->InitNewRecord(record.data());
  // ID 3 exists already. The failure shows as status 2, with the code in place of the record
  // number.
  cursor_->AddRecordBlock(done, Values(3, "again", "x"), bookmark.data(), record.data());
  EXPECT_EQ(done, 0);
  EXPECT_EQ(TDataCursor::GetRecordStatus(record.data()), 2);
  EXPECT_EQ(TDataCursor::GetRecordNumber(record.data()), 9729);
  // A new record with an empty memo is added; its bookmark finds it.
  cursor_->InitNewRecord(record.data());
  cursor_->AddRecordBlock(done, Values(21, "new", ""), bookmark.data(), record.data());
  EXPECT_EQ(done, 1);
  EXPECT_EQ(TDataCursor::GetRecordStatus(record.data()), 0);
  // 20 and one: the refused duplicate left nothing behind.
  EXPECT_EQ(cursor_->GetTableRecordCount(), 21);
  ASSERT_TRUE(cursor_->SetToBookmark(bookmark, false, false));
  // A memo with text is stored with the record.
  cursor_->InitNewRecord(record.data());
  cursor_->AddRecordBlock(done, Values(22, "memo", "hello"), bookmark.data(), record.data());
  ASSERT_EQ(done, 1);
  cursor_->SetToBookmark(bookmark, false, false);
  std::vector<uint8_t> stored(Size());
  cursor_->GetCurrentRecord(stored.data(), false);
  // OpenBlob gives the memo's length, 5 for "hello".
  EXPECT_EQ(cursor_->OpenBlob(kMemo, stored.data(), false, false, false, 1), 5);
  cursor_->FreeBlob(kMemo, stored.data(), false);

  // Update: a record read before another cursor changed it fails with 8708.
  std::vector<uint8_t> mark = MarkOf(8);
  std::vector<uint8_t> seen(Size());
  cursor_->GetCurrentRecord(seen.data(), false);
  TDataCursor* other = Open();
  other->SetToBookmark(mark, false, false);
  other->GetCurrentRecord(record.data(), false);
  other->GetCurrentRecord(record.data(), true);
  other->PutField(kName, record.data(), false, false, "theirs");
  other->ModifyRecord(record.data());
  TDataCursor::Free(other);
  // The other cursor's reads went through this buffer, so the earlier copy is put back to offer
  // the outdated version.
  record = seen;
  cursor_->UpdateRecordBlock(done, Values(8, "mine", ""), mark.data(), record.data());
  EXPECT_EQ(done, 0);
  EXPECT_EQ(TDataCursor::GetRecordStatus(record.data()), 2);
  EXPECT_EQ(TDataCursor::GetRecordNumber(record.data()), 8708);
  // Read again, the update goes through.
  cursor_->SetToBookmark(mark, false, false);
  cursor_->GetCurrentRecord(record.data(), false);
  cursor_->UpdateRecordBlock(done, Values(8, "mine", ""), mark.data(), record.data());
  EXPECT_EQ(done, 1);
  EXPECT_EQ(TDataCursor::GetRecordStatus(record.data()), 0);
  // Reads the record from the table again, so the name checked is the stored one and not the
  // caller's buffer.
  cursor_->GetCurrentRecord(stored.data(), false);
  char name[21] = {};
  bool is_null = true;
  cursor_->GetField(kName, stored.data(), is_null, name);
  EXPECT_STREQ(name, "mine");
}

TEST_F(RecordBlockTest, ARolledBackAppendLeavesTheOpenCursorsCount) {
  TDataCursor* other = Open();
  std::vector<uint8_t> record(Size());
  cursor_->InitNewRecord(record.data());
  // Outside 1 to 20, so the append meets no duplicate key.
  const int32_t id = 101;
  cursor_->PutField(kID, record.data(), false, false, &id);
  Directory()->StartTransaction(false);
  cursor_->AppendRecord(record.data());
  // The append counts while the transaction is open, so the 20 below is the rollback's doing.
  EXPECT_EQ(cursor_->GetRecordCount(), 21);
  Directory()->RollbackTransaction(false);
  EXPECT_EQ(cursor_->GetRecordCount(), 20);
  EXPECT_EQ(other->GetRecordCount(), 20);
  TDataCursor::Free(other);
}

}  // namespace
}  // namespace kt7
