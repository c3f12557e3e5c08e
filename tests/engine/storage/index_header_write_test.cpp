// Every commit that changed an index writes its header, change counter
// included, so the file's header is the writer's. Generated transactions (appends that split pages and
// grow the file, renames that move keys inside their pages, deletes that free
// pages, rollbacks) run through one directory. After each one the file's index
// header must hold everything the writer's header holds (the changed mark
// aside), and a reader must find exactly the records committed, through both indexes:
// once a second directory with system handles of its own, once a forked
// process that keeps the table open throughout. Seeded: the seed is printed
// on a failure, KT7_INDEX_HEADER_SEED runs it again and
// KT7_INDEX_HEADER_STEPS sets the number of transactions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/storage/data_cursor.h"
#include "engine/storage/data_directory.h"
#include "engine/storage/data_table.h"
#include "engine/storage/index_file_format.h"
#include "engine/storage/ledger_table.h"
#include "engine/storage/storage_test_support.h"
#include "test_seed.h"

namespace kt7 {
namespace {

namespace fs = std::filesystem;

using Record = std::vector<uint8_t>;
using test::ledger::kID;
using test::ledger::kName;

constexpr size_t kMark = offsetof(TIndexFileHeader, HeaderChanged);

// The IDs a cursor finds walking the index in `slot`, in its order, read
// under the table read lock (which re-reads the data header).
std::vector<int32_t> Walk(TDataCursor* cursor, int slot) {
  cursor->SelectIndex(slot);
  cursor->Refresh();
  cursor->SetToBegin();
  Record record(static_cast<size_t>(cursor->GetRecordSize()));
  std::vector<int32_t> ids;
  while (cursor->GetNextRecord(record.data()) == kReadOK) {
    bool is_null = true;
    int32_t id = 0;
    cursor->GetField(kID, record.data(), is_null, &id);
    ids.push_back(is_null ? 0 : id);
  }
  return ids;
}

// What a reader must find: every committed ID once through either index,
// the primary walk in order, and the record count.
std::string WhatIsWrong(TDataCursor* reader, const std::set<int32_t>& ids) {
  const std::vector<int32_t> by_primary = Walk(reader, 0);
  if (by_primary.size() != ids.size() ||
      std::set<int32_t>(by_primary.begin(), by_primary.end()) != ids)
    return "the primary index walk finds other records";
  if (!std::is_sorted(by_primary.begin(), by_primary.end()))
    return "the primary index walk is out of order";
  const std::vector<int32_t> by_name = Walk(reader, 1);
  if (by_name.size() != ids.size() || std::set<int32_t>(by_name.begin(), by_name.end()) != ids)
    return "the name index walk finds other records";
  if (reader->GetRecordCount() != static_cast<int32_t>(ids.size()))
    return "the record count is " + std::to_string(reader->GetRecordCount());
  return {};
}

class IndexHeaderWriteTest : public test::StorageFolderTest {
 protected:
  void SetUp() override {
    MakeFolder("kt7idxheader");
    Tune(engine_, session_);
    seed_ = testsupport::SeedFromEnvironment("KT7_INDEX_HEADER_SEED", std::random_device{}());
    steps_ = static_cast<int>(testsupport::NumberFromEnvironment("KT7_INDEX_HEADER_STEPS", 200));
    random_.seed(seed_);
  }

  void TearDown() override {
    if (reader_ != nullptr) TDataCursor::Free(reader_);
    if (writer_ != nullptr) TDataCursor::Free(writer_);
    other_.reset();
    StorageFolderTest::TearDown();
  }

  void OpenWriter() {
    OpenDirectory();
    test::ledger::Create(directory_.get());
    writer_ = test::ledger::Open(directory_.get());
  }

  // The index header as the file holds it.
  std::vector<uint8_t> FileHeader() const {
    std::vector<uint8_t> bytes = test::ReadAll(folder_ / "Ledger.idx");
    bytes.resize(kTableHeaderSize);
    return bytes;
  }

  // The first byte where the file's index header and the writer's differ,
  // other than the changed mark; the header's size if none.
  size_t FirstDifference() const {
    const std::vector<uint8_t> file = FileHeader();
    const auto* mine =
        reinterpret_cast<const uint8_t*>(&writer_->Table()->IndexFile().Image().Header());
    for (size_t i = 0; i < kTableHeaderSize; ++i)
      if (i != kMark && file[i] != mine[i]) return i;
    return kTableHeaderSize;
  }

  // One generated transaction: appends (ascending IDs mostly, as a posting
  // run's numbers are, some scattered), renames and deletes; one in six
  // rolled back. Then the file's header is checked against the writer's.
  void RunTransaction() {
    std::set<int32_t> after = ids_;
    const bool rollback = random_() % 6 == 0;
    const int32_t counter_before = writer_->Table()->IndexFile().Image().Header().ChangeCounter;
    Record record(static_cast<size_t>(writer_->GetRecordSize()));
    Record key(record.size());
    const int16_t by_id[] = {kID};
    directory_->StartTransaction(false);
    for (int i = 1 + static_cast<int>(random_() % 6); i > 0; --i) {
      const int kind = after.size() < 40 ? 0 : static_cast<int>(random_() % 4);
      if (kind <= 1) {
        int32_t id = random_() % 3 == 0 ? static_cast<int32_t>(random_() % 100'000) + 1
                                        : (after.empty() ? 1 : *after.rbegin() + 1);
        while (after.count(id) != 0) ++id;
        const std::string name = "n" + std::to_string(random_() % 700);
        std::fill(record.begin(), record.end(), uint8_t{0});
        writer_->PutField(kID, record.data(), false, false, &id);
        writer_->PutField(kName, record.data(), false, false, name.c_str());
        writer_->AppendRecord(record.data());
        after.insert(id);
        continue;
      }
      auto at = after.begin();
      std::advance(at, static_cast<long>(random_() % after.size()));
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
      const std::string name = "n" + std::to_string(random_() % 700);
      writer_->PutField(kName, record.data(), false, false, name.c_str());
      writer_->ModifyRecord(record.data());
    }
    if (rollback) {
      directory_->RollbackTransaction(false);
    } else {
      directory_->CommitTransaction(false, true, false);
      ids_ = after;
    }

    ASSERT_EQ(FirstDifference(), kTableHeaderSize)
        << "the file's index header lacks a change"
        << (rollback ? " after a rollback" : " after a commit");
    const TIndexFileHeader& header = writer_->Table()->IndexFile().Image().Header();
    int32_t on_file = 0;
    std::memcpy(&on_file, FileHeader().data(), sizeof on_file);
    if (!rollback && on_file == header.ChangeCounter && header.ChangeCounter != counter_before)
      ++commits_with_header_written_;
  }

  void ExpectHeadersWrittenAndIndexesSound() {
    EXPECT_GT(commits_with_header_written_, 0)
        << "no commit changed the header: the test shows little";
    test::ExpectIndexesSound(writer_, static_cast<int32_t>(ids_.size()));
    writer_->Table()->ReadUnlock();
  }

  uint32_t seed_ = 0;
  int steps_ = 0;
  std::mt19937 random_;
  std::set<int32_t> ids_;  // committed
  int commits_with_header_written_ = 0;
  TFileRegistry other_registry_;
  std::unique_ptr<TDataDirectory> other_;
  TDataCursor* writer_ = nullptr;
  TDataCursor* reader_ = nullptr;
};

TEST_F(IndexHeaderWriteTest, TheFileHeaderHoldsAllButTheCounterAndAnotherDirectorySeesEveryCommit) {
  SCOPED_TRACE(testsupport::SeedTrace("KT7_INDEX_HEADER_SEED", seed_));
  OpenWriter();
  other_ = std::make_unique<TDataDirectory>(&session_, path_, "other", &other_registry_);
  reader_ = test::ledger::Open(other_.get());
  for (int step = 0; step < steps_; ++step) {
    SCOPED_TRACE("transaction " + std::to_string(step));
    RunTransaction();
    if (HasFatalFailure()) return;
    ASSERT_EQ(WhatIsWrong(reader_, ids_), "");
  }
  ExpectHeadersWrittenAndIndexesSound();
}

// The reader is another process that opened the table before the first
// commit and keeps it open: it sees each commit only through the data
// header's counter. The committed IDs reach it through a file.
TEST_F(IndexHeaderWriteTest, AnotherProcessKeepingTheTableOpenSeesEveryCommit) {
  SCOPED_TRACE(testsupport::SeedTrace("KT7_INDEX_HEADER_SEED", seed_));
  const int steps = std::max(steps_ / 2, 1);
  const fs::path expected = folder_ / "expected.txt";
  const std::string path = path_;
  test::TLockstepChild child([&](test::TLockstepChild& lockstep) {
    if (!lockstep.AwaitGo()) return false;
    ChildEngine engine(path);
    TDataCursor* reader = test::ledger::Open(&engine.directory);
    bool sound = lockstep.Done();
    // A wrong find goes without an answer: the writer's step fails at once.
    for (int step = 0; sound && step < steps; ++step) {
      sound = lockstep.AwaitGo();
      if (!sound) break;
      std::set<int32_t> ids;
      std::ifstream in(expected);
      for (int32_t id = 0; in >> id;) ids.insert(id);
      const std::string wrong = WhatIsWrong(reader, ids);
      if (!wrong.empty()) {
        std::fprintf(stderr, "reader, transaction %d: %s\n", step, wrong.c_str());
        sound = false;
        break;
      }
      sound = lockstep.Done();
    }
    TDataCursor::Free(reader);
    return sound;
  });
  OpenWriter();
  ASSERT_TRUE(child.Step()) << "the reader did not open the table";
  for (int step = 0; step < steps; ++step) {
    SCOPED_TRACE("transaction " + std::to_string(step));
    RunTransaction();
    ASSERT_FALSE(HasFatalFailure());
    {
      std::ofstream out(expected, std::ios::trunc);
      for (const int32_t id : ids_) out << id << '\n';
    }
    ASSERT_TRUE(child.Step()) << "the reader found the table other than committed";
  }
  TDataCursor::Free(writer_);
  writer_ = nullptr;
  directory_.reset();
  child.Finish();
}

}  // namespace
}  // namespace kt7
