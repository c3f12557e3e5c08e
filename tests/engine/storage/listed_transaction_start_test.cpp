// A transaction over listed tables resolves its names to the directory's
// open tables once and reuses that while the same names come again and the
// open list has not changed. Generated steps mix repeated and new lists
// (names spelt with other cases, extensions and spaces, repeated names),
// tables opened and released between them, commits of another process, and
// commits and rollbacks. After each start the transaction must hold exactly
// the tables its names stand for, in open-list order, with their transaction
// bytes locked in the lock file as another process sees them; after each end
// no byte is held, and every table holds, read back by the other process,
// exactly the records that were committed by either side.
// Seeded: the seed is printed on a failure, KT7_LISTED_SEED runs it again
// and KT7_LISTED_STEPS sets the number of steps.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/storage/data_cursor.h"
#include "engine/storage/data_directory.h"
#include "engine/storage/data_table.h"
#include "engine/storage/ledger_changes.h"
#include "engine/storage/ledger_table.h"
#include "engine/storage/lock_file.h"
#include "engine/storage/storage_test_support.h"
#include "test_seed.h"

namespace kt7 {
namespace {

using test::ledger::kID;

const char* const kTables[] = {"Archive", "Budget", "Journal", "Ledger", "Notes"};
constexpr size_t kTableCount = std::size(kTables);

constexpr uint32_t kDefaultSeed = 14143u;

std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// A name as a caller may spell it: other case, an extension, spaces around.
std::string Spelling(std::mt19937& random, size_t table) {
  std::string name = kTables[table];
  switch (random() % 5) {
    case 0:
      name = Upper(name);
      break;
    case 1:
      name += ".dat";
      break;
    case 2:
      name = Upper(name) + ".DAT";
      break;
    case 3:
      name = "  " + name + " ";
      break;
    default:
      break;
  }
  return name;
}

// The table a spelling names, found independently of the directory.
size_t TableOf(std::string name) {
  while (!name.empty() && name.front() == ' ') name.erase(name.begin());
  while (!name.empty() && name.back() == ' ') name.pop_back();
  name = Upper(name);
  if (name.size() > 4 && name.ends_with(".DAT")) name.resize(name.size() - 4);
  for (size_t t = 0; t < kTableCount; ++t)
    if (Upper(kTables[t]) == name) return t;
  ADD_FAILURE() << "no table for " << name;
  return 0;
}

int32_t IdOf(TDataCursor* cursor, const uint8_t* record) {
  bool is_null = false;
  int32_t id = 0;
  cursor->GetField(kID, record, is_null, &id);
  return id;
}

class ListedTransactionStartTest : public test::StorageFolderTest {
 protected:
  void SetUp() override {
    MakeFolder("kt7listed");
    Tune(engine_, session_);
    OpenDirectory();
    for (const char* table : kTables) test::ledger::Create(directory_.get(), table);
    other_ = std::make_unique<ChildEngine>(path_, "other");
    // Every table has its slot before any check reads the lock file.
    for (size_t t = 0; t < kTableCount; ++t) {
      TDataCursor* cursor = test::ledger::Open(directory_.get(), kTables[t]);
      slots_[t] = cursor->Table()->Slot()->Slot();
      TDataCursor::Free(cursor);
    }
    lock_fd_ = ::open((folder_ / engine_.LockFileName).c_str(), O_RDWR);
    ASSERT_GE(lock_fd_, 0);
  }

  void TearDown() override {
    for (TDataCursor*& cursor : cursors_)
      if (cursor != nullptr) TDataCursor::Free(std::exchange(cursor, nullptr));
    if (lock_fd_ >= 0) ::close(lock_fd_);
    other_.reset();
    StorageFolderTest::TearDown();
  }

  // Whether a process other than this file description holds the table's
  // transaction byte.
  bool TransByteHeld(size_t table) const {
    const TLockFileLayout layout = TLockFileLayout::FromEngine(engine_);
    struct flock probe {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    probe.l_start = layout.TransByte(slots_[table]);
    probe.l_len = 1;
    EXPECT_EQ(::fcntl(lock_fd_, F_OFD_GETLK, &probe), 0);
    return probe.l_type != F_UNLCK;
  }

  void Append(TDataCursor* cursor, int32_t id) {
    test::ledger::Change change;
    change.id = id;
    change.name = "n" + std::to_string(id % 97);
    test::ledger::MakeChange(cursor, change);
  }

  // Another process appends a record to the table in a transaction of its own.
  void OtherAppends(size_t table, int32_t id) {
    TDataDirectory& other = other_->directory;
    const std::vector<std::string> list = {kTables[table]};
    other.StartTransaction(false, &list);
    TDataCursor* cursor = test::ledger::Open(&other, kTables[table]);
    Append(cursor, id);
    TDataCursor::Free(cursor);
    other.CommitTransaction(false, true, false);
  }

  // The records of the table as the other process reads them from disk.
  std::set<int32_t> OtherReads(size_t table) {
    TDataCursor* cursor = test::ledger::Open(&other_->directory, kTables[table]);
    std::vector<uint8_t> record(static_cast<size_t>(cursor->GetRecordSize()));
    std::set<int32_t> ids;
    cursor->SetToBegin();
    while (cursor->GetNextRecord(record.data()) == 0) ids.insert(IdOf(cursor, record.data()));
    TDataCursor::Free(cursor);
    return ids;
  }

  std::unique_ptr<ChildEngine> other_;
  int32_t slots_[kTableCount] = {};
  int lock_fd_ = -1;
  TDataCursor* cursors_[kTableCount] = {};  // this process's cursors, when open
};

TEST_F(ListedTransactionStartTest, TransactionsHoldExactlyTheListedTablesWhateverChangedBetween) {
  const uint32_t seed = testsupport::SeedFromEnvironment("KT7_LISTED_SEED", kDefaultSeed);
  const int steps = static_cast<int>(testsupport::NumberFromEnvironment("KT7_LISTED_STEPS", 300));
  SCOPED_TRACE(testsupport::SeedTrace("KT7_LISTED_SEED", seed));
  std::mt19937 random(seed);

  // A few lists that come again and again, as a posting run's do.
  std::vector<std::vector<std::string>> lists;
  for (int i = 0; i < 4; ++i) {
    std::vector<std::string> list;
    const size_t count = 1 + random() % kTableCount;
    for (size_t n = 0; n < count; ++n) list.push_back(Spelling(random, random() % kTableCount));
    lists.push_back(list);
  }
  std::set<int32_t> model[kTableCount];  // committed records
  int32_t next_id = 1;
  int repeats = 0;

  for (int step = 0; step < steps; ++step) {
    SCOPED_TRACE("step " + std::to_string(step));
    // Between transactions: this process opens or closes a table, the other
    // commits an append.
    const size_t table = random() % kTableCount;
    switch (random() % 6) {
      case 0:
        if (cursors_[table] == nullptr)
          cursors_[table] = test::ledger::Open(directory_.get(), kTables[table]);
        break;
      case 1:
        if (cursors_[table] != nullptr) TDataCursor::Free(std::exchange(cursors_[table], nullptr));
        break;
      case 2:
        OtherAppends(table, next_id);
        model[table].insert(next_id++);
        break;
      default:
        break;
    }

    // The list: a kept one (the same object or an equal copy), or a new one.
    std::vector<std::string> fresh;
    const std::vector<std::string>* list = &fresh;
    const uint32_t pick = random() % 8;
    if (pick < 5) {
      list = &lists[random() % lists.size()];
      ++repeats;
    } else if (pick < 7) {
      fresh = lists[random() % lists.size()];
      ++repeats;
    } else {
      const size_t count = 1 + random() % kTableCount;
      for (size_t n = 0; n < count; ++n) fresh.push_back(Spelling(random, random() % kTableCount));
    }
    std::set<size_t> listed;
    for (const std::string& name : *list) listed.insert(TableOf(name));

    directory_->StartTransaction(false, list);
    std::vector<std::string> expected;
    for (size_t t : listed) expected.push_back(Upper(kTables[t]));
    std::vector<std::string> held;
    for (TDataTable* t : directory_->TransactionTables()) {
      held.push_back(Upper(t->TableName()));
      EXPECT_TRUE(t->InTransaction()) << t->TableName();
    }
    ASSERT_EQ(held, expected);
    for (const auto& t : directory_->Tables()) {
      const bool in_list =
          std::find(expected.begin(), expected.end(), Upper(t->TableName())) != expected.end();
      EXPECT_EQ(t->InTransaction(), in_list) << t->TableName();
    }
    for (size_t t = 0; t < kTableCount; ++t)
      EXPECT_EQ(TransByteHeld(t), listed.count(t) == 1) << kTables[t];

    // Appends to some of the listed tables this process has open.
    std::map<size_t, std::vector<int32_t>> written;
    for (size_t t : listed) {
      if (cursors_[t] == nullptr || random() % 3 == 0) continue;
      const int count = 1 + static_cast<int>(random() % 3);
      for (int i = 0; i < count; ++i) {
        Append(cursors_[t], next_id);
        written[t].push_back(next_id++);
      }
    }
    if (random() % 4 == 0) {
      directory_->RollbackTransaction(false);
    } else {
      directory_->CommitTransaction(false, true, false);
      for (const auto& [t, ids] : written) model[t].insert(ids.begin(), ids.end());
    }
    for (size_t t = 0; t < kTableCount; ++t) EXPECT_FALSE(TransByteHeld(t)) << kTables[t];
    for (const auto& t : directory_->Tables()) EXPECT_FALSE(t->InTransaction()) << t->TableName();
    if (step % 10 == 9 || HasFailure()) {
      for (size_t t = 0; t < kTableCount; ++t) EXPECT_EQ(OtherReads(t), model[t]) << kTables[t];
    }
    if (HasFailure()) return;
  }
  for (size_t t = 0; t < kTableCount; ++t) EXPECT_EQ(OtherReads(t), model[t]) << kTables[t];
  EXPECT_GT(repeats, steps / 2);
}

}  // namespace
}  // namespace kt7
