// Record locks taken and given back from several threads at once, each
// thread with a session and directory of its own on one table, all sharing
// the process's file objects (so one system handle and one lock list), the
// way the server's sessions share them. Each thread works on records of its
// own, interleaved with the others' so that neighbouring lock bytes belong
// to different threads, reaches far past the lock bitmaps' first size, and
// one of them runs transactions, in which given-back locks are kept. After
// every round the threads stop and every touched record is checked against
// a model: the holder's own view, a refusal to the other threads, and the
// system lock as another process sees it (a directory with a registry of its
// own holds separate system handles).
#include <gtest/gtest.h>

#include <array>
#include <barrier>
#include <cstdint>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine/storage/data_directory.h"
#include "engine/storage/data_table.h"
#include "engine/storage/storage_test_support.h"
#include "engine/support/engine_error.h"
#include "test_seed.h"

namespace kt7 {
namespace {

using test::CodeOf;
using test::Field;
using test::LaidOut;

constexpr int kThreads = 4;
constexpr int kRounds = 24;
constexpr int kStepsPerRound = 60;

enum class Held { kNone, kHeld, kKept };

// One thread's table and what it should hold.
struct Worker {
  std::unique_ptr<TDataSession> session;
  std::unique_ptr<TDataDirectory> directory;
  TDataTable* table = nullptr;
  std::map<int32_t, Held> model;  // records this worker touched
  bool in_transaction = false;
  std::string failure;  // the first mismatch the worker saw itself
};

class RecordLockThreadsTest : public test::StorageFolderTest {
 protected:
  void SetUp() override {
    MakeFolder("kt7lockthr");
    Tune(engine_, session_);
    OpenDirectory();
    const auto fields = LaidOut({Field("ID", kFieldInteger)});
    TTableDefinition definition;
    definition.Fields = fields;
    directory_->ReleaseTable(directory_->CreateTableFiles("T", definition, false));
    for (Worker& worker : workers_) {
      worker.session = std::make_unique<TDataSession>(&engine_);
      worker.session->SetLockRetryCount(0);
      worker.directory =
          std::make_unique<TDataDirectory>(worker.session.get(), path_, "db", &registry_);
      worker.table = Open(*worker.directory);
    }
    other_ = std::make_unique<TDataDirectory>(&session_, path_, "other", &other_registry_);
    theirs_ = Open(*other_);
  }
  void TearDown() override {
    other_->ReleaseTable(theirs_);
    other_.reset();
    for (Worker& worker : workers_) {
      if (worker.in_transaction) worker.directory->RollbackTransaction(false);
      worker.directory->ReleaseTable(worker.table);
      worker.directory.reset();
    }
    StorageFolderTest::TearDown();
  }

  static TDataTable* Open(TDataDirectory& directory) {
    TDataTable* table = directory.OpenTable("T", TTableOpenOptions{});
    table->Sleep = [](uint32_t) {};
    return table;
  }

  // A record of worker t: mostly near the start, so that neighbours meet,
  // sometimes far beyond the bitmaps' first 8,192 records.
  static int32_t PickRecord(std::mt19937& random, int t) {
    const bool far = std::uniform_int_distribution<int>(0, 4)(random) == 0;
    const int32_t k = std::uniform_int_distribution<int32_t>(0, far ? 12000 : 40)(random);
    return 1 + t + kThreads * k;
  }

  // One random step of worker t, checked against its model.
  static void Step(Worker& worker, int t, std::mt19937& random) {
    auto fail = [&](const std::string& what) {
      if (worker.failure.empty()) worker.failure = what;
    };
    const int choice = std::uniform_int_distribution<int>(0, 99)(random);
    TDataTable& table = *worker.table;
    if (choice < 45) {
      const int32_t record = PickRecord(random, t);
      Held& state = worker.model[record];
      const uint16_t code = CodeOf([&] { table.LockRecord(record); });
      table.ReadUnlock();
      const uint16_t expected = state == Held::kHeld ? MOVARI_RECLOCKFAILED : 0;
      if (code != expected) {
        fail("lock " + std::to_string(record) + " gave " + std::to_string(code));
      }
      if (code == 0) state = Held::kHeld;
    } else if (choice < 85) {
      // Mostly a record the worker holds, sometimes any.
      int32_t record = PickRecord(random, t);
      std::vector<int32_t> held;
      for (const auto& [r, s] : worker.model)
        if (s == Held::kHeld) held.push_back(r);
      if (!held.empty() && choice < 80)
        record = held[std::uniform_int_distribution<size_t>(0, held.size() - 1)(random)];
      Held& state = worker.model[record];
      const uint16_t code = CodeOf([&] { table.UnlockRecord(record); });
      const uint16_t expected = state == Held::kNone ? MOVARI_UNLOCKFAILED : 0;
      if (code != expected) {
        fail("unlock " + std::to_string(record) + " gave " + std::to_string(code));
      }
      if (code == 0) state = worker.in_transaction ? Held::kKept : Held::kNone;
    } else if (choice < 90) {
      const uint16_t code = CodeOf([&] { table.UnlockAllRecords(false); });
      if (code != 0) fail("unlocking all gave " + std::to_string(code));
      for (auto& [r, s] : worker.model)
        if (s == Held::kHeld) s = Held::kNone;
    } else if (t == 0 && !worker.in_transaction) {
      const std::vector<std::string> names = {"T"};
      const uint16_t code = CodeOf([&] { worker.directory->StartTransaction(false, &names); });
      if (code != 0) fail("start gave " + std::to_string(code));
      worker.in_transaction = code == 0;
    } else if (t == 0) {
      const bool commit = choice < 96;
      const uint16_t code = CodeOf([&] {
        if (commit)
          worker.directory->CommitTransaction(false, true, false);
        else
          worker.directory->RollbackTransaction(false);
      });
      if (code != 0) fail("end gave " + std::to_string(code));
      worker.in_transaction = false;
      for (auto& [r, s] : worker.model)
        if (s == Held::kKept) s = Held::kNone;
    }
  }

  // Every record a worker touched, and its neighbours, as each side sees it.
  void CheckAll(uint32_t seed, int round) {
    std::map<int32_t, std::pair<int, Held>> owner;
    std::set<int32_t> probes;
    for (int t = 0; t < kThreads; ++t) {
      for (const auto& [r, s] : workers_[t].model) {
        owner[r] = {t, s};
        for (int32_t near : {r - 1, r, r + 1})
          if (near >= 1) probes.insert(near);
      }
    }
    for (int32_t r : probes) {
      const auto found = owner.find(r);
      const Held state = found != owner.end() ? found->second.second : Held::kNone;
      const int t = found != owner.end() ? found->second.first : -1;
      SCOPED_TRACE("seed " + std::to_string(seed) + ", round " + std::to_string(round) +
                   ", record " + std::to_string(r));
      if (t >= 0) {
        TDataTable& mine = *workers_[t].table;
        ASSERT_EQ(mine.IsRecordLocked(r), state == Held::kHeld);
        ASSERT_EQ(mine.IsRecordLockKept(r), state == Held::kKept);
        // Another thread of this process is refused a held or kept record.
        TDataTable& neighbour = *workers_[(t + 1) % kThreads].table;
        if (state != Held::kNone) {
          ASSERT_EQ(CodeOf([&] { neighbour.LockRecord(r); }), MOVARI_RECLOCKFAILED);
          neighbour.ReadUnlock();
        }
      }
      const uint16_t code = CodeOf([&] { theirs_->LockRecord(r); });
      theirs_->ReadUnlock();
      if (code == 0) theirs_->UnlockRecord(r);
      ASSERT_EQ(code, state == Held::kNone ? 0 : MOVARI_RECLOCKFAILED)
          << "as another process sees the lock byte";
    }
  }

  std::array<Worker, kThreads> workers_;
  TFileRegistry other_registry_;
  std::unique_ptr<TDataDirectory> other_;
  TDataTable* theirs_ = nullptr;
};

TEST_F(RecordLockThreadsTest, LocksFromManyThreadsMatchAModelOfHeldRecords) {
  const uint32_t seed =
      testsupport::SeedFromEnvironment("KT7_RECORD_LOCK_SEED", std::random_device{}());
  SCOPED_TRACE(testsupport::SeedTrace("KT7_RECORD_LOCK_SEED", seed));
  std::barrier round_done(kThreads + 1);
  std::barrier round_checked(kThreads + 1);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      std::mt19937 random(seed + static_cast<uint32_t>(t));
      for (int round = 0; round < kRounds; ++round) {
        for (int step = 0; step < kStepsPerRound; ++step) Step(workers_[t], t, random);
        round_done.arrive_and_wait();
        round_checked.arrive_and_wait();
      }
    });
  }
  bool sound = true;
  for (int round = 0; round < kRounds; ++round) {
    round_done.arrive_and_wait();
    for (int t = 0; t < kThreads && sound; ++t) {
      EXPECT_EQ(workers_[t].failure, "") << "thread " << t << ", round " << round;
      sound = workers_[t].failure.empty();
    }
    if (sound) {
      CheckAll(seed, round);
      sound = !HasFatalFailure();
    }
    round_checked.arrive_and_wait();
  }
  for (std::thread& thread : threads) thread.join();
}

}  // namespace
}  // namespace kt7
