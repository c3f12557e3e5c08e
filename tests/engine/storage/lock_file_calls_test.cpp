// The lock calls a folder's lock file makes for a seeded mix of table,
// transaction, commit and slot-list locks (those taken ahead in runs too), seen through the OS layer's
// recording seam and compared, call by call, with what the lock layout
// says each step takes and gives back: the bytes, their order, read or
// write, and no call at all where the lock is already held or refused in
// this process. Other processes see nothing but these calls.
//
// Seeded: the seed is printed on a failure; KT7_LOCK_FILE_CALLS_SEED runs one
// again and KT7_LOCK_FILE_CALLS_STEPS sets the steps per case.
#include <stdlib.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "engine/core/data_engine.h"
#include "engine/storage/lock_file.h"
#include "engine/storage/physical_file.h"
#include "engine/storage/storage_test_support.h"
#include "engine/support/engine_error.h"
#include "engine/support/lock_call_recording.h"
#include "engine/support/os_layer.h"
#include "test_seed.h"

namespace kt7 {
namespace {

namespace fs = std::filesystem;

using test::CodeOf;

uint32_t Seed() {
  return testsupport::SeedFromEnvironment("KT7_LOCK_FILE_CALLS_SEED", std::random_device{}());
}

int Steps() {
  return std::max(
      1, static_cast<int>(testsupport::NumberFromEnvironment("KT7_LOCK_FILE_CALLS_STEPS", 1500)));
}

// What the model knows of one slot entry.
struct TableState {
  TDataTableLocks* entry = nullptr;
  bool read = false;
  bool write = false;
  bool trans = false;
  bool ahead = false;        // transaction byte taken ahead, not yet claimed
  bool write_ahead = false;  // write lock taken ahead, not yet claimed
  int64_t read_at = 0;       // the byte of the held read lock
};

class LockFileCallsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/kt7lockcallsXXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder_ = pattern;
    path_ = folder_.string() + "/";
    std::replace(path_.begin(), path_.end(), '/', '\\');
    engine_.TableReadLockRetryCount = 2;
    engine_.TableWriteLockRetryCount = 2;
    engine_.TableTransLockRetryCount = 2;
  }
  void TearDown() override {
    RecordLockCalls(nullptr);
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }

  TDataEngine engine_;
  fs::path folder_;
  std::string path_;
};

TEST_F(LockFileCallsTest, EachStepMakesTheCallsTheLayoutSays) {
  const uint32_t seed = Seed();
  SCOPED_TRACE(testsupport::SeedTrace("KT7_LOCK_FILE_CALLS_SEED", seed));
  std::mt19937 random(seed);
  auto pick = [&](int64_t low, int64_t high) {
    return std::uniform_int_distribution<int64_t>(low, high)(random);
  };
  for (bool large : {false, true}) {
    SCOPED_TRACE(large ? "large files" : "small files");
    engine_.LargeFileSupport = large;
    engine_.Startup("movari.lck", engine_.DefaultServerSettings());
    fs::remove(folder_ / "movari.lck");
    const TLockFileLayout layout = TLockFileLayout::FromEngine(engine_);
    TFileRegistry registry;
    auto locks = std::make_unique<TDataDirectoryLocks>(engine_, nullptr, path_, false,
                                                       folder_.string(), &registry);
    int waits = 0;
    locks->Sleep = [&waits](uint32_t) { ++waits; };
    locks->OpenLockFile();

    std::vector<TableState> tables;
    FileHandle handle = kNoFileHandle;  // the lock file's, from its first call
    std::optional<test::LockCallRecording> recording(std::in_place);
    const LockCall control_lock{0, LockCallType::kWrite, layout.control_start, layout.control_size};
    const LockCall control_unlock{0, LockCallType::kUnlock, layout.control_start,
                                  layout.control_size};
    const int steps = Steps();
    for (int step = 0; step < steps; ++step) {
      SCOPED_TRACE("step " + std::to_string(step));
      std::vector<LockCall> expected;
      const int64_t op = tables.size() < 2 ? 0 : pick(0, 14);
      const size_t t = tables.empty() ? 0 : static_cast<size_t>(pick(0, tables.size() - 1));
      waits = 0;
      int expected_waits = 0;
      auto lock = [&](int64_t start, int64_t length) {
        expected.push_back({0, LockCallType::kWrite, start, length});
      };
      auto unlock = [&](int64_t start, int64_t length) {
        expected.push_back({0, LockCallType::kUnlock, start, length});
      };
      if (op == 0 && tables.size() < 8) {
        // A new name, or one the list has: either way under the control
        // write lock.
        const bool known = !tables.empty() && pick(0, 2) == 0;
        const std::string name =
            known ? tables[t].entry->TableName() : "T" + std::to_string(tables.size() + 1);
        expected = {control_lock, control_unlock};
        TDataTableLocks* entry = locks->GetTableSlot(name);
        if (known) {
          ASSERT_EQ(entry, tables[t].entry);
        } else {
          ASSERT_EQ(entry->Slot(), static_cast<int32_t>(tables.size() + 1));
          tables.push_back(TableState{entry});
        }
      } else if (op <= 1) {
        TableState& s = tables[t];
        const bool newly = !s.read && !s.write && !s.trans;
        ASSERT_EQ(s.entry->ReadLock(), newly);
        if (newly) {
          // One byte of the table's region, chosen at random.
          const std::vector<LockCall>& made = recording->Made();
          ASSERT_EQ(made.size(), 1u);
          const int64_t region = layout.TableRegion(s.entry->Slot());
          ASSERT_GE(made[0].start, region);
          ASSERT_LT(made[0].start, region + 65534);
          s.read_at = made[0].start;
          s.read = true;
          lock(s.read_at, 1);
        }
      } else if (op == 2) {
        TableState& s = tables[t];
        if (s.read) unlock(s.read_at, 1);
        s.entry->ReadUnlock();
        s.read = false;
      } else if (op <= 4) {
        TableState& s = tables[t];
        const bool with_trans = op == 4;
        const int64_t trans_byte = layout.TransByte(s.entry->Slot());
        const bool takes_trans = !s.write && with_trans && !s.trans;
        if (takes_trans) lock(trans_byte, 1);
        if (s.write) {
          // A lock taken ahead is claimed with no call.
          ASSERT_FALSE(s.entry->WriteLock(with_trans));
          s.write_ahead = false;
        } else if (s.read) {
          // The table's own read byte lies in the region: refused here,
          // with no call, and a byte this step took is given back.
          if (takes_trans) unlock(trans_byte, 1);
          expected_waits = 2;
          ASSERT_EQ(CodeOf([&] { s.entry->WriteLock(with_trans); }), MOVARI_WRITELOCK);
        } else {
          lock(layout.TableRegion(s.entry->Slot()), layout.table_lock_size);
          ASSERT_EQ(s.entry->WriteLock(with_trans), takes_trans);
          s.write = true;
          s.trans = s.trans || takes_trans;
        }
      } else if (op <= 6) {
        TableState& s = tables[t];
        const bool with_trans = op == 6;
        if (s.write) {
          unlock(layout.TableRegion(s.entry->Slot()), layout.table_lock_size);
          if (with_trans && s.trans) unlock(layout.TransByte(s.entry->Slot()), 1);
        }
        s.entry->WriteUnlock(with_trans);
        if (s.write && with_trans) s.trans = false;
        s.write = false;
        s.write_ahead = false;
      } else if (op == 7) {
        TableState& s = tables[t];
        const bool newly = s.ahead || !s.trans;
        if (!s.ahead && !s.trans) lock(layout.TransByte(s.entry->Slot()), 1);
        ASSERT_EQ(s.entry->TransLock(), newly);
        if (s.ahead) {
          s.ahead = false;
        } else {
          s.trans = true;
        }
      } else if (op == 8) {
        TableState& s = tables[t];
        if (s.trans) {
          unlock(layout.TransByte(s.entry->Slot()), 1);
          s.ahead = false;
        }
        s.trans = false;
        s.entry->TransUnlock();
      } else if (op == 9) {
        // Runs of adjacent slots whose bytes are not held: one call each,
        // from the byte of the run's highest slot.
        std::vector<TDataTableLocks*> chosen;
        std::vector<size_t> wanted;
        for (size_t i = 0; i < tables.size(); ++i) {
          if (pick(0, 2) == 0) continue;
          chosen.push_back(tables[i].entry);
          if (!tables[i].trans) wanted.push_back(i);
        }
        std::shuffle(chosen.begin(), chosen.end(), random);
        bool any = false;
        for (size_t first = 0; first < wanted.size();) {
          size_t last = first;
          while (last + 1 < wanted.size() && wanted[last + 1] == wanted[last] + 1) ++last;
          if (last > first) {
            lock(layout.TransByte(tables[wanted[last]].entry->Slot()),
                 static_cast<int64_t>(last - first + 1));
            for (size_t i = first; i <= last; ++i) {
              tables[wanted[i]].trans = true;
              tables[wanted[i]].ahead = true;
            }
            any = true;
          }
          first = last + 1;
        }
        ASSERT_EQ(locks->TakeTransBytesAhead(chosen), any);
      } else if (op == 10) {
        // Each byte taken ahead and not claimed goes back alone.
        for (TableState& s : tables) {
          if (!s.ahead || !s.trans) continue;
          unlock(layout.TransByte(s.entry->Slot()), 1);
          s.trans = false;
          s.ahead = false;
        }
        locks->GiveBackTransBytesAhead();
      } else if (op == 13) {
        // Runs of adjacent slots whose regions are not held: one call each,
        // from the region of the run's highest slot; a run that overlaps a
        // read lock held here is refused in this process, with no call.
        std::vector<TDataTableLocks*> chosen;
        std::vector<size_t> wanted;
        for (size_t i = 0; i < tables.size(); ++i) {
          if (pick(0, 2) == 0) continue;
          chosen.push_back(tables[i].entry);
          if (!tables[i].write) wanted.push_back(i);
        }
        std::shuffle(chosen.begin(), chosen.end(), random);
        for (size_t first = 0; first < wanted.size();) {
          size_t last = first;
          while (last + 1 < wanted.size() && wanted[last + 1] == wanted[last] + 1) ++last;
          bool free = true;
          for (size_t i = first; i <= last; ++i) free = free && !tables[wanted[i]].read;
          if (last > first && free) {
            lock(layout.TableRegion(tables[wanted[last]].entry->Slot()),
                 static_cast<int64_t>(last - first + 1) * layout.table_lock_size);
            for (size_t i = first; i <= last; ++i) {
              tables[wanted[i]].write = true;
              tables[wanted[i]].write_ahead = true;
            }
          }
          first = last + 1;
        }
        locks->TakeWriteLocksAhead(chosen);
      } else if (op == 14) {
        // Each write lock taken ahead and not claimed goes back alone.
        for (TableState& s : tables) {
          if (!s.write_ahead) continue;
          unlock(layout.TableRegion(s.entry->Slot()), layout.table_lock_size);
          s.write = false;
          s.write_ahead = false;
        }
        locks->GiveBackWriteLocksAhead();
      } else if (op == 11) {
        // The database transaction lock, while no table byte is held.
        if (std::any_of(tables.begin(), tables.end(), [](const TableState& s) { return s.trans; }))
          continue;
        lock(layout.trans_base, layout.max_tables);
        unlock(layout.trans_base, layout.max_tables);
        locks->LockTransaction();
        locks->UnlockTransaction();
      } else {
        // The commit lock, while no table region is held.
        if (std::any_of(tables.begin(), tables.end(),
                        [](const TableState& s) { return s.read || s.write; }))
          continue;
        lock(layout.AllTableRegions(), layout.table_regions_size);
        unlock(layout.AllTableRegions(), layout.table_regions_size);
        locks->LockCommit();
        locks->UnlockCommit();
      }
      std::vector<LockCall> calls = recording->Take();
      if (handle == kNoFileHandle && !calls.empty()) handle = calls[0].handle;
      for (LockCall& call : expected) call.handle = handle;
      ASSERT_EQ(calls, expected) << "made " << test::DescribeLockCalls(calls) << "\nwanted "
                                 << test::DescribeLockCalls(expected);
      ASSERT_EQ(waits, expected_waits);
      for (const TableState& s : tables) {
        const uint8_t flags = (s.read ? kReadLockHeld : 0) | (s.write ? kWriteLockHeld : 0) |
                              (s.trans ? kTransLockHeld : 0);
        ASSERT_EQ(s.entry->Flags(), flags) << s.entry->TableName();
        ASSERT_EQ(s.entry->TransLockTakenAhead(), s.ahead) << s.entry->TableName();
        ASSERT_EQ(s.entry->WriteLockTakenAhead(), s.write_ahead) << s.entry->TableName();
      }
    }
    recording.reset();
    // Everything still held is given back before the folder closes.
    for (TableState& s : tables) {
      s.entry->ReadUnlock();
      s.entry->WriteUnlock(true);
      s.entry->TransUnlock();
    }
  }
}

}  // namespace
}  // namespace kt7
