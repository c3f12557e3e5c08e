// Transactions of the shared open table with many records: every record lock
// taken inside one is held against another user of the folder until the
// transaction ends, and released at commit and at rollback; a transaction
// that writes far more units than the caches hold keeps them all until commit
// (nothing reaches the files before) or drops them all at rollback. The other
// user is a second directory with a registry of its own, so it holds separate
// system handles and the OS layer treats it as another process.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/storage/data_directory.h"
#include "engine/storage/data_table.h"
#include "engine/storage/storage_test_support.h"
#include "engine/support/engine_error.h"
#include "test_seed.h"

namespace kt7 {
namespace {

namespace fs = std::filesystem;

using test::CodeOf;
using test::Field;
using test::LaidOut;
using test::ReadAll;

// ID (integer) and Name (string 20), laid out as a cursor lays them out.
std::vector<TFieldDescriptor> Fields() {
  return LaidOut({Field("ID", kFieldInteger), Field("Name", kFieldString, 20)});
}

// Record n through the cache with a tag byte, the record count kept.
void PutRecord(TDataTable& table, int32_t record, uint8_t tag) {
  TRecord* buffer = nullptr;
  ASSERT_TRUE(table.GetRecordBuffer(nullptr, record, false, 0, buffer));
  const bool appended = record > table.GetRecordCount();
  buffer->Data()[25] = 1;
  buffer->Data()[26] = tag;
  buffer->SetDirty(true);
  table.ReleaseRecordBuffer(buffer);
  if (appended) table.IncrementRecordCount();
}

uint8_t RecordTag(TDataTable& table, int32_t record) {
  TRecord* buffer = nullptr;
  EXPECT_TRUE(table.GetRecordBuffer(nullptr, record, false, 0, buffer));
  if (buffer == nullptr) return 0;
  const uint8_t tag = buffer->Data()[26];
  table.ReleaseRecordBuffer(buffer);
  return tag;
}

class TableTransactionTest : public test::StorageFolderTest {
 protected:
  static constexpr int32_t kRecords = 3000;

  void SetUp() override {
    MakeFolder("kt7trans");
    // Small caches, so that a transaction outgrows them many times over.
    engine_.MaxTableDataBufferSize = 4096;
    engine_.MaxTableIndexBufferSize = 8192;
    session_.SetLockRetryCount(1);
    session_.SetLockWaitTime(1);
    OpenDirectory();
    other_ = std::make_unique<TDataDirectory>(&session_, path_, "other", &other_registry_);
    const auto fields = Fields();
    TTableDefinition definition;
    definition.Fields = fields;
    directory_->ReleaseTable(directory_->CreateTableFiles("T", definition, false));
    table_ = Open(*directory_);
    theirs_ = Open(*other_);
  }
  void TearDown() override {
    other_->ReleaseTable(theirs_);
    directory_->ReleaseTable(table_);
    other_.reset();
    StorageFolderTest::TearDown();
  }

  static TDataTable* Open(TDataDirectory& directory) {
    TDataTable* table = directory.OpenTable("T", TTableOpenOptions{});
    table->Sleep = [](uint32_t) {};
    return table;
  }

  // Whether the other user can lock the record (and gives it back).
  bool TheyCanLock(int32_t record) {
    if (CodeOf([&] { theirs_->LockRecord(record); }) != 0) return false;
    theirs_->ReadUnlock();
    theirs_->UnlockRecord(record);
    return true;
  }

  std::vector<std::vector<uint8_t>> Snapshot() const {
    return {ReadAll(folder_ / "T.dat"), ReadAll(folder_ / "T.idx")};
  }

  TFileRegistry other_registry_;
  std::unique_ptr<TDataDirectory> other_;
  TDataTable* table_ = nullptr;
  TDataTable* theirs_ = nullptr;
};

TEST_F(TableTransactionTest, EveryRecordLockIsHeldUntilTheTransactionEnds) {
  // Records locked in ascending, descending and scattered order, as appends,
  // a backward walk and random edits take them.
  std::vector<int32_t> order;
  for (int32_t r = 1; r <= kRecords / 3; ++r) order.push_back(r);
  for (int32_t r = 2 * kRecords / 3; r > kRecords / 3; --r) order.push_back(r);
  for (int32_t k = 0; k < kRecords / 3; ++k)
    order.push_back(2 * kRecords / 3 + 1 + (k * 7919) % (kRecords / 3));
  const int32_t probes[] = {1, kRecords / 3, kRecords / 3 + 1, 2 * kRecords / 3, kRecords};

  for (bool commit : {true, false}) {
    SCOPED_TRACE(commit ? "commit" : "rollback");
    const std::vector<std::string> names = {"T"};
    directory_->StartTransaction(false, &names);
    for (int32_t r : order) {
      table_->LockRecord(r);
      table_->UnlockRecord(r);
    }
    table_->ReadUnlock();
    for (int32_t r : probes) {
      EXPECT_TRUE(table_->IsRecordLockKept(r)) << r;
      EXPECT_FALSE(TheyCanLock(r)) << r;
    }
    EXPECT_TRUE(TheyCanLock(kRecords + 1)) << "a record never locked";
    if (commit) {
      directory_->CommitTransaction(false, true, false);
    } else {
      directory_->RollbackTransaction(false);
    }
    for (int32_t r : probes) {
      EXPECT_FALSE(table_->IsRecordLockKept(r)) << r;
      EXPECT_TRUE(TheyCanLock(r)) << r;
    }
  }
}

TEST_F(TableTransactionTest, ManyMoreUnitsThanTheCacheHoldsReachTheFilesOnlyAtCommit) {
  const auto empty = Snapshot();
  for (bool commit : {false, true}) {
    SCOPED_TRACE(commit ? "commit" : "rollback");
    const std::vector<std::string> names = {"T"};
    directory_->StartTransaction(false, &names);
    for (int32_t r = 1; r <= kRecords; ++r)
      PutRecord(*table_, r, static_cast<uint8_t>('a' + r % 26));
    // Rewrites of early units, read back from the cache.
    for (int32_t r = 1; r <= kRecords; r += 97) PutRecord(*table_, r, 'Z');
    table_->FlushBuffers(true, true, true, true, true);
    EXPECT_EQ(Snapshot(), empty) << "nothing is written inside the transaction";
    EXPECT_EQ(table_->GetRecordCount(), kRecords);
    EXPECT_EQ(RecordTag(*table_, 98), 'Z');
    EXPECT_EQ(RecordTag(*table_, 99), 'a' + 99 % 26);
    if (!commit) {
      directory_->RollbackTransaction(false);
      EXPECT_EQ(Snapshot(), empty);
      EXPECT_EQ(table_->GetRecordCount(), 0);
      continue;
    }
    directory_->CommitTransaction(false, true, false);
  }
  EXPECT_LE(table_->DataFile().BufferCount(),
            static_cast<size_t>(table_->DataFile().GetMaxBufferCount()))
      << "the commit trims the cache back";
  // The other user reads every unit from the files.
  theirs_->ReadLockAndRefresh();
  EXPECT_EQ(theirs_->GetRecordCount(), kRecords);
  for (int32_t r = 1; r <= kRecords; ++r) {
    const uint8_t expected = (r - 1) % 97 == 0 ? 'Z' : static_cast<uint8_t>('a' + r % 26);
    ASSERT_EQ(RecordTag(*theirs_, r), expected) << r;
  }
  theirs_->ReadUnlock();
}

// A posting run's pattern and its mixtures: each transaction locks new
// records ascending (appends) and unlocks them, kept until it ends, while
// records locked outside any transaction stay held across it. After every
// step the table's own view and another user's agree with a model, so a
// commit that forgets, or keeps, any lock is caught wherever it lies.
TEST_F(TableTransactionTest, LocksHeldAcrossManyTransactionsMatchAModel) {
  const char* const kSeedName = "KT7_TRANSACTION_LOCKS_SEED";
  const uint32_t seed = testsupport::SeedFromEnvironment(kSeedName, 20261215);
  SCOPED_TRACE(testsupport::SeedTrace(kSeedName, seed));
  std::mt19937 random(seed);
  const std::vector<std::string> names = {"T"};
  std::set<int32_t> held;  // locked, in or out of a transaction
  std::set<int32_t> kept;  // unlocked inside the open transaction
  bool in_transaction = false;
  int32_t next_append = 1;
  auto pick = [&](int32_t limit) {
    return std::uniform_int_distribution<int32_t>(1, std::max(limit, 1))(random);
  };
  auto check = [&](int32_t record, int step) {
    const bool is_held = held.count(record) != 0;
    const bool is_kept = kept.count(record) != 0;
    ASSERT_EQ(table_->IsRecordLocked(record), is_held) << "record " << record << ", step " << step;
    ASSERT_EQ(table_->IsRecordLockKept(record), is_kept)
        << "record " << record << ", step " << step;
    ASSERT_EQ(TheyCanLock(record), !is_held && !is_kept)
        << "record " << record << ", step " << step;
  };
  for (int step = 0; step < 2500; ++step) {
    std::vector<int32_t> touched;
    const int action = pick(10);
    if (!in_transaction && action <= 3) {
      directory_->StartTransaction(false, &names);
      in_transaction = true;
    } else if (in_transaction && action <= 2) {
      if (pick(4) == 1) {
        directory_->RollbackTransaction(false);
      } else {
        directory_->CommitTransaction(false, true, false);
      }
      in_transaction = false;
      touched.assign(kept.begin(), kept.end());
      kept.clear();
    } else if (action <= 6 && next_append <= kRecords) {
      // An append: locked, written, unlocked.
      const int32_t record = next_append++;
      table_->LockRecord(record);
      table_->ReadUnlock();
      table_->UnlockRecord(record);
      if (in_transaction) kept.insert(record);
      touched.push_back(record);
    } else if (next_append > 1 && (action <= 8 || held.empty())) {
      // An edit of an older record, kept locked for a while.
      const int32_t record = pick(next_append - 1);
      if (held.count(record) == 0) {
        table_->LockRecord(record);
        table_->ReadUnlock();
        held.insert(record);
        kept.erase(record);
        touched.push_back(record);
      }
    } else if (!held.empty()) {
      auto at = held.begin();
      std::advance(at, pick(static_cast<int32_t>(held.size())) - 1);
      const int32_t record = *at;
      held.erase(at);
      table_->UnlockRecord(record);
      if (in_transaction) kept.insert(record);
      touched.push_back(record);
    }
    for (const int32_t record : held) touched.push_back(record);
    touched.push_back(pick(kRecords));
    for (const int32_t record : touched) {
      check(record, step);
      if (HasFatalFailure()) return;
    }
  }
  if (in_transaction) directory_->CommitTransaction(false, true, false);
  for (const int32_t record : held) table_->UnlockRecord(record);
}

// Another process (forked): the record locks a transaction keeps, in runs of
// adjacent records and alone, stay refused to it until the commit gives them
// back (a run with one unlock), and then every one of them is free.
class TransactionAcrossProcessesTest : public test::StorageFolderTest {
 protected:
  void SetUp() override {
    MakeFolder("kt7transp");
    Tune(engine_, session_);
    OpenDirectory();
    const auto fields = Fields();  // the definition only refers to them
    TTableDefinition definition;
    definition.Fields = fields;
    directory_->ReleaseTable(directory_->CreateTableFiles("T", definition, false));
    directory_.reset();  // nothing of this process is open when it forks
  }
};

TEST_F(TransactionAcrossProcessesTest, KeptRecordLocksAreRefusedUntilTheCommit) {
  std::vector<int32_t> order;
  for (int32_t r = 1; r <= 40; ++r) order.push_back(r);         // a run, ascending
  for (int32_t r = 90; r >= 60; --r) order.push_back(r);        // a run, descending
  for (int32_t r : {45, 47, 120, 200, 41}) order.push_back(r);  // 41 joins the first run
  const std::vector<int32_t> probes = {1, 20, 40, 41, 45, 47, 60, 75, 90, 120, 200};
  const std::vector<int32_t> never = {42, 46, 59, 91, 199};

  test::TLockstepChild child([&](test::TLockstepChild& steps) {
    ChildEngine child_engine(path_);
    TDataDirectory& directory = child_engine.directory;
    TDataTable* table = directory.OpenTable("T", TTableOpenOptions{});
    table->Sleep = [](uint32_t) {};
    auto can_lock = [&](int32_t record) {
      if (CodeOf([&] { table->LockRecord(record); }) != 0) return false;
      table->ReadUnlock();
      table->UnlockRecord(record);
      return true;
    };
    bool ok = steps.AwaitGo();
    for (int32_t r : probes) ok = ok && !can_lock(r);
    for (int32_t r : never) ok = ok && can_lock(r);
    ok = ok && steps.Done() && steps.AwaitGo();
    for (int32_t r : probes) ok = ok && can_lock(r);
    ok = ok && steps.Done();
    directory.ReleaseTable(table);
    return ok;
  });
  OpenDirectory();
  TDataTable* table = directory_->OpenTable("T", TTableOpenOptions{});
  const std::vector<std::string> names = {"T"};
  directory_->StartTransaction(false, &names);
  for (int32_t r : order) {
    table->LockRecord(r);
    table->UnlockRecord(r);
  }
  table->ReadUnlock();
  EXPECT_TRUE(child.Step()) << "the kept locks refused to the other process";
  directory_->CommitTransaction(false, true, false);
  for (int32_t r : probes) EXPECT_FALSE(table->IsRecordLockKept(r)) << r;
  EXPECT_TRUE(child.Step()) << "every lock given back at the commit";
  child.Finish();
  directory_->ReleaseTable(table);
}

}  // namespace
}  // namespace kt7
