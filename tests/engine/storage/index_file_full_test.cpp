// An index file that may not grow: a key insert whose splits need more pages
// than the free chain and the engine's file size limit allow fails with 9479
// before it changes a page, so the table stays sound and writing goes on once
// the limit is raised; and the page's own forecast of an overflow, on which
// that rests, agrees with what the insert then does.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "engine/core/data_engine.h"
#include "engine/storage/data_cursor.h"
#include "engine/storage/data_directory.h"
#include "engine/storage/data_table.h"
#include "engine/storage/index_page.h"
#include "engine/storage/storage_test_support.h"
#include "engine/support/engine_error.h"

namespace kt7 {
namespace {

using test::CodeOf;
using test::ExpectIndexesSound;
using test::Field;
using test::Index;

using Key = std::vector<uint8_t>;
using Record = std::vector<uint8_t>;

// --- The page's forecast -----------------------------------------------------------------

struct TForecastCase {
  const char* name;
  int key_size;
  bool unique;
  uint8_t compression;
};

TEST(IndexPageForecastTest, OverfullAfterInsertAgreesWithTheInsert) {
  const TForecastCase cases[] = {
      {"none", 20, true, kCompressNone},
      {"duplicates", 20, false, kCompressDuplicates},
      {"trailing unique", 20, true, kCompressTrailing},
      {"trailing with record ID", 20, false, kCompressTrailing},
      {"full unique", 24, true, kCompressFull},
      {"full with record ID", 24, false, kCompressFull},
      {"full, short key", 7, false, kCompressFull},
  };
  for (const TForecastCase& c : cases) {
    SCOPED_TRACE(c.name);
    TIndexPageParams params;
    params.key_size = c.key_size;
    params.unique = c.unique;
    params.compression = c.compression;
    TIndexPage page(1024);
    page.Clear(params);
    page.SetPageType(kPageLeaf);
    std::mt19937 random(static_cast<uint32_t>(c.key_size * 31 + c.compression));
    int overflows = 0;
    for (int step = 0; step < 4000; ++step) {
      // Keys with shared leading bytes and runs of zeros before the end (or
      // before the record ID), so leads and trails of neighbours change.
      Key key(static_cast<size_t>(c.key_size), 0);
      const int field = c.unique ? c.key_size : c.key_size - 4;
      const int used = static_cast<int>(random() % static_cast<unsigned>(field + 1));
      for (int b = 0; b < used; ++b)
        key[static_cast<size_t>(b)] = static_cast<uint8_t>(random() % 3);
      if (!c.unique) key[static_cast<size_t>(c.key_size - 1)] = static_cast<uint8_t>(random() % 2);
      int position = 0;
      while (position < page.GetEntryCount() &&
             std::memcmp(page.GetEntryKey(position + 1), key.data(), key.size()) < 0) {
        ++position;
      }
      const bool forecast = page.OverfullAfterInsert(key.data(), position);
      const int packed_before = page.GetPackedSize();
      page.InsertEntry(key.data(), position);
      page.UpdatePackedSize(position, true);
      ASSERT_EQ(forecast, page.IsOverfull()) << "step " << step;
      if (forecast) {
        ++overflows;
        page.UpdatePackedSize(position, false);
        page.DeleteEntry(position);
        ASSERT_EQ(page.GetPackedSize(), packed_before);
      }
      // Now and then make room, so the page goes back and forth over full.
      if (page.GetEntryCount() > 0 && random() % 4 == 0) {
        int gone = static_cast<int>(random() % static_cast<unsigned>(page.GetEntryCount())) + 1;
        page.UpdatePackedSize(gone, false);
        page.DeleteEntry(gone);
      }
    }
    EXPECT_GT(overflows, 100);
  }
}

// --- A table whose index file is full ----------------------------------------------------

constexpr uint32_t kPageSize = 1024;

class IndexFileFullTest : public test::StorageFolderTest {
 protected:
  void SetUp() override {
    MakeFolder("kt7full");
    Tune(engine_, session_);
    OpenDirectory();
    unlimited_ = engine_.MaxFileSize;
  }
  void TearDown() override {
    engine_.MaxFileSize = unlimited_;
    StorageFolderTest::TearDown();
  }

  // ID integer (primary index), Name string(200) under "ByName", not unique
  // and fully compressed. Long keys on small pages give that index a fanout
  // of four or so, so a few hundred records make a tree of four or five
  // levels, and fill the index file before the data file.
  TDataCursor* CreateAndOpen(const std::string& table) {
    TDataCursor* cursor = TDataCursor::Create(directory_.get());
    cursor->SetTableName(table);
    cursor->Exclusive = true;
    const std::vector<TFieldDescriptor> fields = {Field("ID", kFieldInteger),
                                                  Field("Name", kFieldString, 200)};
    TIndexDescriptor by_name = Index("ByName", {2}, false);
    by_name.Compression = kCompressFull;
    const std::vector<TIndexDescriptor> indexes = {Index("", {1}, true), by_name};
    TCreateTableParams params;
    params.Fields = fields;
    params.Indexes = indexes;
    params.IndexPageSize = kPageSize;
    cursor->CreateTable(params);
    TDataCursor::Free(cursor);
    cursor = TDataCursor::Create(directory_.get());
    cursor->SetTableName(table);
    cursor->Open();
    return cursor;
  }

  bool Verify(const std::string& table) {
    TDataCursor* verifier = TDataCursor::Create(directory_.get());
    verifier->SetTableName(table);
    const bool sound = verifier->VerifyTable();
    TDataCursor::Free(verifier);
    return sound;
  }

  static Record MakeRecord(TDataCursor* cursor, int32_t id, const std::string& name) {
    Record record(static_cast<size_t>(cursor->GetRecordSize()));
    cursor->InitNewRecord(record.data());
    cursor->PutField(1, record.data(), false, false, &id);
    cursor->PutField(2, record.data(), false, false, name.c_str());
    return record;
  }

  // Shared leading bytes and a varying run of trailing zeros.
  std::string NextName() {
    std::string name = "Customer " + std::to_string(random_() % 400) + " ";
    for (unsigned n = 40 + random_() % 140; n > 0; --n) {
      name += static_cast<char>('a' + random_() % 26);
    }
    return name;
  }

  // Appends records with IDs from `first` on, in no order, up to `count` of
  // them or until an append fails; returns the failure's code, the failed
  // record in failed_.
  uint16_t AppendRecords(TDataCursor* cursor, int32_t first, int count) {
    for (int32_t n = 0; n < count; ++n) {
      const int32_t id = first + (n * 7919) % 20011;
      const std::string name = NextName();
      Record record = MakeRecord(cursor, id, name);
      const uint16_t code = CodeOf([&] { cursor->AppendRecord(record.data()); });
      if (code != 0) {
        failed_ = std::move(record);
        failed_id_ = id;
        failed_name_ = name;
        return code;
      }
      model_.emplace(id, name);
    }
    return 0;
  }

  int FreePages(TDataCursor* cursor) {
    TIndexFile& file = cursor->Table()->IndexFile();
    int count = 0;
    for (uint32_t n = file.Image().Header().FreePageHead; n != 0 && count <= 100000; ++count) {
      TBuffer* buffer = nullptr;
      EXPECT_TRUE(file.GetBuffer(nullptr, 0, n, false, 0, buffer));
      n = static_cast<TPage*>(buffer)->Page().GetNextPage();
      file.ReleaseBuffer(buffer);
    }
    return count;
  }

  // The pages the index file has: free ones, then growth up to the limit.
  int Room(TDataCursor* cursor) {
    const int64_t growth = (engine_.MaxFileSize - kIndexDataOffset) / kPageSize -
                           cursor->Table()->IndexFile().Image().PageCount();
    return FreePages(cursor) + static_cast<int>(growth);
  }

  // After an append failed with 9479: the append raised it for the index
  // file, not the data file; what it left in the cache is every index whole
  // with the model's records and nothing else; with the limit raised the
  // same record goes in and takes more pages than were left, so the refusal
  // was needed, not early; and writing goes on.
  void ExpectRefusedWhole(TDataCursor* cursor) {
    ASSERT_LE(cursor->Table()->DataFile().GetFileSize() + cursor->GetRecordSize(),
              engine_.MaxFileSize);
    const int room = Room(cursor);
    ASSERT_GE(room, 0);
    ExpectIndexesSound(cursor, static_cast<int32_t>(model_.size()));
    EXPECT_EQ(cursor->GetRecordCount(), static_cast<int32_t>(model_.size()));
    ExpectRecordsFound(cursor);

    engine_.MaxFileSize = unlimited_;
    const int before = Room(cursor);
    ASSERT_EQ(CodeOf([&] { cursor->AppendRecord(failed_.data()); }), 0);
    EXPECT_GT(before - Room(cursor), room);
    model_.emplace(failed_id_, failed_name_);
    ASSERT_EQ(AppendRecords(cursor, 25000, 200), 0);
    ExpectRecordsFound(cursor);
  }

  // Every record of the model through the primary index's descent (Locate by
  // ID), and each index walked in order holds exactly the model.
  void ExpectRecordsFound(TDataCursor* cursor) {
    Record found(static_cast<size_t>(cursor->GetRecordSize()));
    const int16_t by_id[] = {1};
    for (const auto& [id, name] : model_) {
      const Record values = MakeRecord(cursor, id, name);
      ASSERT_TRUE(cursor->Locate(by_id, found.data(), 0, false, values.data())) << id;
      bool is_null = true;
      char text[201] = {};
      cursor->GetField(2, found.data(), is_null, text);
      ASSERT_EQ(text, name) << id;
    }
    std::multimap<std::string, int32_t> by_name;
    for (const auto& [id, name] : model_) by_name.emplace(name, id);
    for (const char* index : {"", "ByName"}) {
      SCOPED_TRACE(index);
      cursor->SetIndexName(index);
      cursor->SetToBegin();
      std::vector<int32_t> ids;
      std::vector<std::string> names;
      while (cursor->GetNextRecord(found.data()) == 0) {
        bool is_null = true;
        int32_t id = 0;
        char text[201] = {};
        cursor->GetField(1, found.data(), is_null, &id);
        cursor->GetField(2, found.data(), is_null, text);
        ids.push_back(id);
        names.emplace_back(text);
      }
      ASSERT_EQ(ids.size(), model_.size());
      if (*index == '\0') {
        std::vector<int32_t> expected;
        for (const auto& entry : model_) expected.push_back(entry.first);
        EXPECT_EQ(ids, expected);
      } else {
        std::vector<std::string> expected;
        for (const auto& entry : by_name) expected.push_back(entry.first);
        EXPECT_EQ(names, expected);
      }
    }
    cursor->SetIndexName("");
  }

  int64_t unlimited_ = 0;
  std::mt19937 random_{1};
  std::map<int32_t, std::string> model_;  // ID -> name of the stored records
  Record failed_;
  int32_t failed_id_ = 0;
  std::string failed_name_;
};

TEST_F(IndexFileFullTest, AnInsertThatCannotGetItsPagesFailsBeforeChangingThem) {
  // Over a run of limits the failing insert meets every kind of shortfall:
  // no page left for a leaf split, and some pages left but fewer than a
  // split up through interior levels or a new root needs.
  int partial_shortfalls = 0;
  for (int limit_pages = 3; limit_pages <= 26; ++limit_pages) {
    const std::string table = "Full" + std::to_string(limit_pages);
    SCOPED_TRACE(table);
    model_.clear();
    random_.seed(static_cast<uint32_t>(limit_pages));
    TDataCursor* cursor = CreateAndOpen(table);
    engine_.MaxFileSize = kIndexDataOffset + int64_t{limit_pages} * kPageSize;
    ASSERT_EQ(AppendRecords(cursor, 0, 20000), MOVARI_TABLEFULL);
    if (Room(cursor) > 0) ++partial_shortfalls;
    ExpectRefusedWhole(cursor);
    TDataCursor::Free(cursor);
    ASSERT_TRUE(Verify(table));
    if (HasFatalFailure()) return;
  }
  EXPECT_GT(partial_shortfalls, 0);
}

TEST_F(IndexFileFullTest, FreePagesCountTowardTheRoomBeforeTheFileGrows) {
  TDataCursor* cursor = CreateAndOpen("Freed");
  ASSERT_EQ(AppendRecords(cursor, 0, 150), 0);
  // Deleting most records empties leaves and merges interior pages.
  Record record(static_cast<size_t>(cursor->GetRecordSize()));
  for (auto it = model_.begin(); it != model_.end();) {
    if (it->first % 5 == 0) {
      ++it;
      continue;
    }
    const Record values = MakeRecord(cursor, it->first, it->second);
    const int16_t by_id[] = {1};
    ASSERT_TRUE(cursor->Locate(by_id, record.data(), 0, false, values.data()));
    cursor->DeleteRecord(record.data());
    it = model_.erase(it);
  }
  const int free_pages = FreePages(cursor);
  ASSERT_GT(free_pages, 3);
  // The file may not grow at all: only the free pages are left.
  engine_.MaxFileSize =
      kIndexDataOffset + int64_t{cursor->Table()->IndexFile().Image().PageCount()} * kPageSize;
  ASSERT_EQ(AppendRecords(cursor, 50000, 20000), MOVARI_TABLEFULL);
  EXPECT_LT(FreePages(cursor), free_pages);
  ExpectRefusedWhole(cursor);
  TDataCursor::Free(cursor);
  EXPECT_TRUE(Verify("Freed"));
}

}  // namespace
}  // namespace kt7
