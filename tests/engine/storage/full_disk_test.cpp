// A disk that fills up under a writer, through the OS layer's growth budget:
// appends, memo changes and deletes (alone and in transactions) run until
// writes fail for lack of room. Every failed operation must raise the write
// error and leave the table as it was, in this process's view and on disk
// (a second engine reads the files); once there is room again writes
// succeed, the table verifies clean and every BLOB block is named by one
// record or free. Repair of such a table keeps it so. Seeded: the seed is
// printed on a failure, KT7_FULL_DISK_SEED runs it again and
// KT7_FULL_DISK_ROUNDS sets the number of rounds.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/storage/data_cursor.h"
#include "engine/storage/data_directory.h"
#include "engine/storage/ledger_table.h"
#include "engine/storage/storage_test_support.h"
#include "engine/support/engine_error.h"
#include "engine/support/os_layer.h"
#include "test_seed.h"

namespace kt7 {
namespace {

namespace fs = std::filesystem;

using Record = std::vector<uint8_t>;
using test::CodeOf;
using test::GetBlob;
using test::SetBlob;

using test::ledger::kBlockSize;
using test::ledger::kID;
using test::ledger::kMemo;
using test::ledger::kName;

// The table as the test expects it: ID -> memo.
using Model = std::map<int32_t, std::string>;

uint32_t LoadU32(const std::vector<uint8_t>& bytes, size_t at) {
  return static_cast<uint32_t>(bytes[at]) | static_cast<uint32_t>(bytes[at + 1]) << 8 |
         static_cast<uint32_t>(bytes[at + 2]) << 16 | static_cast<uint32_t>(bytes[at + 3]) << 24;
}

std::string MemoText(std::mt19937& random, int32_t id) {
  std::string text = "memo of " + std::to_string(id) + ":";
  const size_t length = text.size() + random() % 400;
  while (text.size() < length) text += static_cast<char>('a' + random() % 26);
  return text;
}

// Restores an unlimited disk however the test ends.
struct BudgetGuard {
  ~BudgetGuard() { SetFileGrowthBudget(-1); }
};

class FullDiskTest : public test::StorageFolderTest {
 protected:
  void SetUp() override {
    MakeFolder("kt7fulldisk");
    Tune(engine_, session_);
    OpenDirectory();
  }

  void CreateTable() { test::ledger::Create(directory_.get()); }

  static TDataCursor* OpenIn(TDataDirectory* directory) { return test::ledger::Open(directory); }

  static int32_t IdOf(TDataCursor* cursor, const Record& record) {
    bool is_null = true;
    int32_t value = 0;
    cursor->GetField(kID, record.data(), is_null, &value);
    return value;
  }

  // The cursor's table holds exactly the model, through both indexes.
  static void ExpectTable(TDataCursor* cursor, const Model& model, const std::string& when) {
    SCOPED_TRACE(when);
    EXPECT_EQ(cursor->GetRecordCount(), static_cast<int32_t>(model.size()));
    Record record(static_cast<size_t>(cursor->GetRecordSize()));
    Model stored;
    cursor->SetToBegin();
    while (cursor->GetNextRecord(record.data()) == kReadOK) {
      stored[IdOf(cursor, record)] = GetBlob(cursor, record, kMemo);
    }
    EXPECT_TRUE(stored == model) << stored.size() << " records stored, " << model.size()
                                 << " expected";
    test::ExpectIndexesSound(cursor, static_cast<int32_t>(model.size()));
    // The structure check reads pages outside a cursor step: the read lock it
    // took is given back here.
    cursor->Table()->ReadUnlock();
  }

  // Another engine, with caches of its own, reads what is on disk.
  void ExpectOnDisk(const Model& model, const std::string& when) {
    ChildEngine other(path_, "reader");
    TDataCursor* cursor = OpenIn(&other.directory);
    ExpectTable(cursor, model, when + ", on disk");
    TDataCursor::Free(cursor);
  }

  // With the table closed: it verifies clean, the BLOB file holds exactly the
  // blocks its header counts, and each of them is on one record's chain or
  // on the free chain, once.
  void ExpectSoundFiles(const std::string& when) {
    SCOPED_TRACE(when);
    {
      TDataCursor* cursor = TDataCursor::Create(directory_.get());
      cursor->SetTableName("Ledger");
      std::vector<std::string> log;
      cursor->SetLogCallback([&](std::string_view line) { log.emplace_back(line); });
      const bool clean = cursor->VerifyTable();
      std::string lines;
      for (const std::string& line : log) lines += line + "\n";
      EXPECT_TRUE(clean) << lines;
      TDataCursor::Free(cursor);
    }
    std::vector<uint32_t> firsts;
    {
      TDataCursor* cursor = OpenIn(directory_.get());
      Record record(static_cast<size_t>(cursor->GetRecordSize()));
      cursor->SetToBegin();
      while (cursor->GetNextRecord(record.data()) == kReadOK) {
        firsts.push_back(cursor->GetBlobFirstBlock(kMemo, record.data()));
      }
      TDataCursor::Free(cursor);
    }
    const std::vector<uint8_t> blb = test::ReadAll(folder_ / "Ledger.blb");
    ASSERT_GE(blb.size(), 512u);
    const uint32_t blocks = LoadU32(blb, 29) - 1;
    ASSERT_EQ(blb.size(), 512 + static_cast<size_t>(blocks) * kBlockSize)
        << "the header counts " << blocks << " blocks";
    std::vector<int> seen(blocks + 1, 0);
    const auto walk = [&](uint32_t first, const char* what) {
      for (uint32_t n = first, steps = 0; n != 0 && steps <= blocks; ++steps) {
        ASSERT_LE(n, blocks) << what << " leads past the end of the file";
        ++seen[n];
        n = LoadU32(blb, 512 + static_cast<size_t>(n - 1) * kBlockSize + 4);
      }
    };
    for (uint32_t first : firsts) walk(first, "a record's chain");
    walk(LoadU32(blb, 25), "the free chain");
    for (uint32_t n = 1; n <= blocks; ++n) {
      EXPECT_EQ(seen[n], 1) << "block " << n << " is named " << seen[n] << " times";
    }
  }
};

// A flush takes room on the disk a step ahead of what it writes; where the
// disk has less than the step, it takes exactly what it needs and the write
// succeeds. The room taken never lengthens a file past what its header counts.
TEST_F(FullDiskTest, ANearlyFullDiskStillTakesTheRoomACommitNeeds) {
  BudgetGuard guard;
  CreateTable();
  TDataCursor* cursor = OpenIn(directory_.get());
  Record record(static_cast<size_t>(cursor->GetRecordSize()));
  Model model;
  // Far less than a step of room, enough for the appends.
  SetFileGrowthBudget(12'000);
  for (int32_t id = 1; id <= 5; ++id) {
    std::fill(record.begin(), record.end(), uint8_t{0});
    cursor->PutField(kID, record.data(), false, false, &id);
    const std::string name = "n" + std::to_string(id);
    cursor->PutField(kName, record.data(), false, false, name.c_str());
    const std::string memo = "memo " + std::to_string(id);
    SetBlob(cursor, record, kMemo, memo);
    ASSERT_EQ(CodeOf([&] { cursor->AppendRecord(record.data()); }), 0) << "append " << id;
    model[id] = memo;
  }
  SetFileGrowthBudget(-1);
  ExpectTable(cursor, model, "after appends on a nearly full disk");
  TDataCursor::Free(cursor);
  ExpectOnDisk(model, "after appends on a nearly full disk");
  ExpectSoundFiles("after appends on a nearly full disk");
}

TEST_F(FullDiskTest, AFailedWriteChangesNothingAndWritesWorkOnceThereIsRoom) {
  const uint32_t seed =
      testsupport::SeedFromEnvironment("KT7_FULL_DISK_SEED", std::random_device{}());
  const int rounds =
      static_cast<int>(testsupport::NumberFromEnvironment("KT7_FULL_DISK_ROUNDS", 6));
  SCOPED_TRACE(testsupport::SeedTrace("KT7_FULL_DISK_SEED", seed));
  std::mt19937 random(seed);
  BudgetGuard guard;

  CreateTable();
  Model model;
  int32_t next_id = 1;
  int failures = 0;
  TDataCursor* cursor = OpenIn(directory_.get());
  Record record(static_cast<size_t>(cursor->GetRecordSize()));

  // One write: an append, a memo change or a delete, alone or a few in a
  // transaction. Returns the code it raised; on success the model follows.
  const auto write_once = [&]() -> uint16_t {
    Model after = model;
    int32_t after_next = next_id;
    const auto one = [&] {
      const unsigned kind = after.empty() ? 0 : random() % 6;
      if (kind <= 3) {
        const int32_t id = after_next++;
        std::fill(record.begin(), record.end(), uint8_t{0});
        cursor->PutField(kID, record.data(), false, false, &id);
        const std::string name = "n" + std::to_string(random() % 1000);
        cursor->PutField(kName, record.data(), false, false, name.c_str());
        const std::string memo = MemoText(random, id);
        SetBlob(cursor, record, kMemo, memo);
        cursor->AppendRecord(record.data());
        after[id] = memo;
        return;
      }
      auto it = after.begin();
      std::advance(it, static_cast<std::ptrdiff_t>(random() % after.size()));
      const int32_t id = it->first;
      Record key(record.size());
      cursor->PutField(kID, key.data(), false, false, &id);
      const int16_t by_id[] = {kID};
      if (!cursor->Locate(by_id, record.data(), 0, false, key.data())) {
        ADD_FAILURE() << "no record " << id;
        return;
      }
      if (kind == 5) {
        cursor->DeleteRecord(record.data());
        after.erase(id);
        return;
      }
      ASSERT_EQ(cursor->GetCurrentRecord(record.data(), true), kReadOK);
      const std::string memo = MemoText(random, id) + MemoText(random, id);
      SetBlob(cursor, record, kMemo, memo);
      cursor->ModifyRecord(record.data());
      after[id] = memo;
    };
    const bool transaction = random() % 5 == 0;
    const uint16_t code = CodeOf([&] {
      if (!transaction) return one();
      directory_->StartTransaction(false);
      const int writes = 1 + static_cast<int>(random() % 5);
      for (int i = 0; i < writes; ++i) one();
      directory_->CommitTransaction(false, true, false);
    });
    if (code == 0) {
      model = std::move(after);
      next_id = after_next;
      return 0;
    }
    if (transaction) directory_->RollbackTransaction(false);
    cursor->CancelRecord();
    cursor->FreeAllBlobs(true);
    next_id = after_next;  // an ID once offered is not offered again
    return code;
  };

  for (int round = 0; round < rounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    SetFileGrowthBudget(static_cast<int64_t>(random() % 8000));
    int failed_here = 0;
    for (int step = 0; step < 400 && failed_here < 4; ++step) {
      const uint16_t code = write_once();
      if (code == 0) continue;
      ++failed_here;
      ++failures;
      ASSERT_EQ(code, MOVARI_WRITEERR) << "step " << step;
      ExpectTable(cursor, model, "after a failed write");
      if (HasFailure()) return;
      ExpectOnDisk(model, "after a failed write");
      if (HasFailure()) return;
    }
    SetFileGrowthBudget(-1);
    for (int i = 0; i < 3; ++i) ASSERT_EQ(write_once(), 0) << "with room again";
    ExpectTable(cursor, model, "with room again");
    TDataCursor::Free(cursor);
    ExpectSoundFiles("round's end");
    if (HasFailure()) return;
    cursor = OpenIn(directory_.get());
  }
  EXPECT_GT(failures, 0) << "the disk never filled";

  // Full once more, then repair: still sound, and writes go on.
  SetFileGrowthBudget(static_cast<int64_t>(random() % 2000));
  for (int step = 0; step < 400 && write_once() == 0; ++step) {
  }
  SetFileGrowthBudget(-1);
  TDataCursor::Free(cursor);
  {
    TDataCursor* repair = TDataCursor::Create(directory_.get());
    repair->SetTableName("Ledger");
    repair->Exclusive = true;
    EXPECT_TRUE(repair->RepairTable(false));
    TDataCursor::Free(repair);
  }
  ExpectSoundFiles("after repair");
  cursor = OpenIn(directory_.get());
  for (int i = 0; i < 5; ++i) ASSERT_EQ(write_once(), 0) << "after repair";
  ExpectTable(cursor, model, "after repair");
  TDataCursor::Free(cursor);
  ExpectSoundFiles("writes after repair");
}

// What a full disk can leave in a BLOB file once the writes themselves are
// sound again: a growth cut short while the header counted it, a free block
// naming a block past the end, a lost free-chain head, a free chain running
// into a record's blocks. Repair keeps every record and memo, leaves the free
// chain within the file with every block used or free, and appends work.
TEST_F(FullDiskTest, RepairRebuildsTheBlobFreeChainWithinTheFile) {
  struct Case {
    const char* name;
    // Damages the closed BLOB file; `free_tail` is the last free block and
    // `used` a block on a live record's chain.
    void (*damage)(std::vector<uint8_t>& blb, uint32_t free_tail, uint32_t used);
    bool verify_finds;  // a lost block only wastes room: verify passes it
  };
  static const auto store = [](std::vector<uint8_t>& bytes, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
  };
  const Case cases[] = {
      {"a free block names a block past the end",
       [](std::vector<uint8_t>& blb, uint32_t free_tail, uint32_t) {
         const uint32_t blocks = LoadU32(blb, 29) - 1;
         store(blb, 512 + static_cast<size_t>(free_tail - 1) * kBlockSize + 4, blocks + 7);
       },
       true},
      {"a growth cut short: the file ends before the blocks the header counts",
       [](std::vector<uint8_t>& blb, uint32_t, uint32_t) {
         blb.resize(blb.size() - 3 * kBlockSize);
       },
       true},
      {"the free chain's head is lost",
       [](std::vector<uint8_t>& blb, uint32_t, uint32_t) { store(blb, 25, 0); }, false},
      {"the free chain runs into a record's blocks",
       [](std::vector<uint8_t>& blb, uint32_t free_tail, uint32_t used) {
         store(blb, 512 + static_cast<size_t>(free_tail - 1) * kBlockSize + 4, used);
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    CreateTable();
    std::mt19937 random(7);
    Model model;
    TDataCursor* cursor = OpenIn(directory_.get());
    Record record(static_cast<size_t>(cursor->GetRecordSize()));
    const auto append = [&](int32_t id) {
      std::fill(record.begin(), record.end(), uint8_t{0});
      cursor->PutField(kID, record.data(), false, false, &id);
      // The last record's memo spans many blocks at the end of the file.
      const std::string memo = id == 40 ? std::string(600, 'z') : MemoText(random, id);
      SetBlob(cursor, record, kMemo, memo);
      cursor->AppendRecord(record.data());
      model[id] = memo;
    };
    for (int32_t id = 1; id <= 40; ++id) append(id);
    // Every third record goes, and the last one: its blocks end the file
    // and lie on the free chain.
    cursor->SetToBegin();
    std::vector<int32_t> gone;
    for (int32_t id = 3; id <= 40; id += 3) gone.push_back(id);
    gone.push_back(40);
    for (const int32_t id : gone) {
      Record key(record.size());
      cursor->PutField(kID, key.data(), false, false, &id);
      const int16_t by_id[] = {kID};
      ASSERT_TRUE(cursor->Locate(by_id, record.data(), 0, false, key.data()));
      cursor->DeleteRecord(record.data());
      model.erase(id);
    }
    Record first(record.size());
    cursor->SetToBegin();
    ASSERT_EQ(cursor->GetNextRecord(first.data()), kReadOK);
    const uint32_t used = cursor->GetBlobFirstBlock(kMemo, first.data());
    TDataCursor::Free(cursor);
    ExpectSoundFiles("before the damage");
    if (HasFailure()) return;

    std::vector<uint8_t> blb = test::ReadAll(folder_ / "Ledger.blb");
    uint32_t free_tail = 0;
    for (uint32_t n = LoadU32(blb, 25); n != 0; n = LoadU32(blb, 512 + (n - 1) * kBlockSize + 4)) {
      free_tail = n;
    }
    ASSERT_NE(free_tail, 0u);
    c.damage(blb, free_tail, used);
    test::WriteAll(folder_ / "Ledger.blb", blb);

    {
      TDataCursor* verify = TDataCursor::Create(directory_.get());
      verify->SetTableName("Ledger");
      EXPECT_EQ(verify->VerifyTable(), !c.verify_finds);
      TDataCursor::Free(verify);
    }
    {
      TDataCursor* repair = TDataCursor::Create(directory_.get());
      repair->SetTableName("Ledger");
      repair->Exclusive = true;
      repair->RepairTable(false);
      TDataCursor::Free(repair);
    }
    ExpectSoundFiles("after repair");
    cursor = OpenIn(directory_.get());
    ExpectTable(cursor, model, "after repair");
    for (int32_t id = 41; id <= 60; ++id) {
      ASSERT_EQ(CodeOf([&] { append(id); }), 0) << "appending " << id << " after repair";
    }
    ExpectTable(cursor, model, "appends after repair");
    TDataCursor::Free(cursor);
    ExpectSoundFiles("appends after repair");
    if (HasFailure()) return;
  }
}

}  // namespace
}  // namespace kt7
