// A commit leaves the index header as the file holds it when nothing but its
// change counter moved. Generated transactions (appends that split pages and
// grow the file, renames that move keys inside their pages, deletes that free
// pages, rollbacks) run through one directory while a second directory, with
// handles of its own as another process has, reads the table after every
// commit. After each commit the file's index header must hold everything the
// writer's header holds but the counter, and the reader must find exactly the
// records committed, through both indexes. Seeded: the seed is printed on a
// failure, KT7_INDEX_HEADER_SEED runs it again and KT7_INDEX_HEADER_STEPS
// sets the number of transactions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/access/core/data_directory.h"
#include "engine/storage/data_cursor.h"
#include "engine/storage/data_table.h"
#include "engine/storage/index_file_format.h"
#include "engine/storage/ledger_table.h"
#include "engine/storage/storage_test_support.h"

namespace kt7 {
namespace {

namespace fs = std::filesystem;

using Record = std::vector<uint8_t>;
using test::ledger::kID;
using test::ledger::kName;

constexpr size_t kCounterEnd = 4;
constexpr size_t kMark = offsetof(TIndexFileHeader, HeaderChanged);

class IndexHeaderWriteTest : public test::StorageFolderTest {
 protected:
  void SetUp() override {
    MakeFolder("kt7idxheader");
    Tune(engine_, session_);
    OpenDirectory();
    test::ledger::Create(directory_.get());
    writer_ = test::ledger::Open(directory_.get());
    other_ = std::make_unique<TDataDirectory>(&session_, path_, "other", &other_registry_);
    reader_ = test::ledger::Open(other_.get());
  }

  void TearDown() override {
    if (reader_ != nullptr) TDataCursor::Free(reader_);
    if (writer_ != nullptr) TDataCursor::Free(writer_);
    other_.reset();
    StorageFolderTest::TearDown();
  }

  // The index header as the file holds it.
  std::vector<uint8_t> FileHeader() const {
    std::vector<uint8_t> bytes = test::ReadAll(folder_ / "Ledger.idx");
    bytes.resize(kTableHeaderSize);
    return bytes;
  }

  // The first byte past the counter where the file's index header and the
  // writer's differ, other than the changed mark; the header's size if none.
  size_t FirstDifference() const {
    const std::vector<uint8_t> file = FileHeader();
    const auto* mine =
        reinterpret_cast<const uint8_t*>(&writer_->Table()->IndexFile().Image().Header());
    for (size_t i = kCounterEnd; i < kTableHeaderSize; ++i)
      if (i != kMark && file[i] != mine[i]) return i;
    return kTableHeaderSize;
  }

  static int32_t IdOf(TDataCursor* cursor, const Record& record) {
    bool is_null = true;
    int32_t id = 0;
    cursor->GetField(kID, record.data(), is_null, &id);
    return is_null ? 0 : id;
  }

  // The IDs the reader finds walking the index in `slot`, in its order.
  std::vector<int32_t> ReaderWalk(int slot) {
    reader_->SelectIndex(slot);
    // Under the table read lock, which re-reads the data header.
    reader_->Refresh();
    reader_->SetToBegin();
    Record record(static_cast<size_t>(reader_->GetRecordSize()));
    std::vector<int32_t> ids;
    while (reader_->GetNextRecord(record.data()) == kReadOK) ids.push_back(IdOf(reader_, record));
    return ids;
  }

  TFileRegistry other_registry_;
  std::unique_ptr<TDataDirectory> other_;
  TDataCursor* writer_ = nullptr;
  TDataCursor* reader_ = nullptr;
};

TEST_F(IndexHeaderWriteTest, TheFileHeaderHoldsAllButTheCounterAndAnotherProcessSeesEveryCommit) {
  const char* seed_text = std::getenv("KT7_INDEX_HEADER_SEED");
  const uint32_t seed = seed_text != nullptr
                            ? static_cast<uint32_t>(std::strtoul(seed_text, nullptr, 10))
                            : std::random_device{}();
  const char* steps_text = std::getenv("KT7_INDEX_HEADER_STEPS");
  const int steps = steps_text != nullptr ? std::atoi(steps_text) : 200;
  SCOPED_TRACE("KT7_INDEX_HEADER_SEED=" + std::to_string(seed));
  std::mt19937 random(seed);

  std::set<int32_t> ids;  // committed
  Record record(static_cast<size_t>(writer_->GetRecordSize()));
  Record key(record.size());
  const int16_t by_id[] = {kID};
  int commits_with_counter_behind = 0;
  int commits_with_header_written = 0;
  for (int step = 0; step < steps; ++step) {
    SCOPED_TRACE("transaction " + std::to_string(step));
    std::set<int32_t> after = ids;
    const bool rollback = random() % 6 == 0;
    const int32_t counter_before = writer_->Table()->IndexFile().Image().Header().ChangeCounter;
    directory_->StartTransaction(false);
    for (int i = 1 + static_cast<int>(random() % 6); i > 0; --i) {
      const int kind = after.size() < 40 ? 0 : static_cast<int>(random() % 4);
      if (kind <= 1) {
        // Ascending IDs mostly, as a posting run's numbers are; some scattered.
        int32_t id = random() % 3 == 0 ? static_cast<int32_t>(random() % 100'000) + 1
                                       : (after.empty() ? 1 : *after.rbegin() + 1);
        while (after.count(id) != 0) ++id;
        const std::string name = "n" + std::to_string(random() % 700);
        std::fill(record.begin(), record.end(), uint8_t{0});
        writer_->PutField(kID, record.data(), false, false, &id);
        writer_->PutField(kName, record.data(), false, false, name.c_str());
        writer_->AppendRecord(record.data());
        after.insert(id);
        continue;
      }
      auto at = after.begin();
      std::advance(at, static_cast<long>(random() % after.size()));
      const int32_t id = *at;
      std::fill(key.begin(), key.end(), uint8_t{0});
      writer_->PutField(kID, key.data(), false, false, &id);
      ASSERT_TRUE(writer_->Locate(by_id, record.data(), 0, false, key.data())) << id;
      if (kind == 3) {
        writer_->DeleteRecord(record.data());
        after.erase(id);
        continue;
      }
      ASSERT_EQ(writer_->GetCurrentRecord(record.data(), true), kReadOK);
      const std::string name = "n" + std::to_string(random() % 700);
      writer_->PutField(kName, record.data(), false, false, name.c_str());
      writer_->ModifyRecord(record.data());
    }
    if (rollback) {
      directory_->RollbackTransaction(false);
    } else {
      directory_->CommitTransaction(false, true, false);
      ids = after;
    }

    ASSERT_EQ(FirstDifference(), kTableHeaderSize)
        << "the file's index header lacks a change"
        << (rollback ? " after a rollback" : " after a commit");
    const TIndexFileHeader& header = writer_->Table()->IndexFile().Image().Header();
    int32_t on_file = 0;
    std::memcpy(&on_file, FileHeader().data(), sizeof on_file);
    if (!rollback && on_file != header.ChangeCounter) ++commits_with_counter_behind;
    if (!rollback && on_file == header.ChangeCounter && header.ChangeCounter != counter_before)
      ++commits_with_header_written;

    const std::vector<int32_t> by_primary = ReaderWalk(0);
    ASSERT_EQ(std::set<int32_t>(by_primary.begin(), by_primary.end()), ids)
        << "the other process's primary index walk";
    ASSERT_EQ(by_primary.size(), ids.size());
    ASSERT_TRUE(std::is_sorted(by_primary.begin(), by_primary.end()));
    const std::vector<int32_t> by_name = ReaderWalk(1);
    ASSERT_EQ(std::set<int32_t>(by_name.begin(), by_name.end()), ids)
        << "the other process's name index walk";
    ASSERT_EQ(reader_->GetRecordCount(), static_cast<int32_t>(ids.size()));
  }
  EXPECT_GT(commits_with_counter_behind, 0) << "no header write was left out";
  EXPECT_GT(commits_with_header_written, 0)
      << "no commit changed the header: the test shows little";
  test::ExpectIndexesSound(writer_, static_cast<int32_t>(ids.size()));
  writer_->Table()->ReadUnlock();
}

}  // namespace
}  // namespace kt7
