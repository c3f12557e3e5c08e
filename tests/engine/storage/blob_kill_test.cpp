// Memo and graphic values through writers killed at random moments: forked
// processes append records and change their memo and graphic values, alone
// and in transactions of up to 50 writes, and report each call that
// returned; the test kills them (SIGKILL) and checks that the table opens,
// verifies clean (after a repair where it does not), that every reported
// value reads back whole, and that no BLOB block is both named by a record
// and on the free chain. Seeded, so that a failing round can be run again.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine/storage/data_cursor.h"
#include "engine/storage/data_directory.h"
#include "engine/storage/data_file_format.h"
#include "engine/storage/data_table.h"
#include "engine/storage/storage_test_support.h"
#include "engine/support/engine_error.h"
#include "engine/support/record_buffer.h"

namespace kt7 {
namespace {

constexpr int kID = 1;
constexpr int kVersion = 2;
constexpr int kMemo = 3;
constexpr int kPicture = 4;
constexpr int kWriters = 2;
constexpr int kKills = 100;
// Appends stop at this many records a writer owns, so that the checks after
// each kill take the same time in the last round as in the first.
constexpr size_t kRecordsPerWriter = 150;

using Record = std::vector<uint8_t>;
using test::GetBlob;
using test::SetBlob;

// What a writer reports: record ID and the version its values now have.
struct Reported {
  int32_t id;
  int32_t version;
};

// The values of a version, long enough for chains of several blocks and
// different in length from one version to the next.
std::string MemoOf(int32_t id, int32_t version) {
  const size_t length = 1 + static_cast<size_t>((id * 37 + version * 53) % 260);
  std::string text = "memo " + std::to_string(id) + "/" + std::to_string(version) + " ";
  while (text.size() < length) text += static_cast<char>('a' + (text.size() + version) % 26);
  text.resize(length);
  return text;
}

std::string PictureOf(int32_t id, int32_t version) {
  const size_t length = static_cast<size_t>((id * 11 + version * 29) % 190);
  std::string bytes(length, '\0');
  for (size_t i = 0; i < length; ++i) bytes[i] = static_cast<char>((i * 7 + id + version) & 0xFF);
  return bytes;
}

class BlobKillTest : public test::StorageFolderTest {
 protected:
  void SetUp() override {
    MakeFolder("kt7blobkill");
    Tune(engine_, session_);
    OpenDirectory();
  }

  void CreateTable() {
    TDataCursor* cursor = TDataCursor::Create(directory_.get());
    cursor->SetTableName("Notes");
    cursor->Exclusive = true;
    const std::vector<TFieldDescriptor> fields = {
        test::Field("ID", kFieldInteger), test::Field("Version", kFieldInteger),
        test::Field("Memo", kFieldBlob, 0, kSubTypeMemo),
        test::Field("Picture", kFieldBlob, 0, kSubTypeGraphic)};
    TIndexDescriptor primary{};
    primary.Unique = 1;
    primary.FieldNumbers[0] = kID;
    const std::vector<TIndexDescriptor> indexes = {primary};
    TCreateTableParams params;
    params.Fields = fields;
    params.Indexes = indexes;
    params.BlobBlockSize = 64;
    cursor->CreateTable(params);
    TDataCursor::Free(cursor);
  }

  static int32_t IntField(TDataCursor* cursor, const Record& record, int field) {
    bool is_null = true;
    int32_t value = 0;
    cursor->GetField(field, record.data(), is_null, &value);
    return value;
  }

  // A writer's life: appends and changes of its own records, reported on
  // `report` once each call (or commit) returned. Never returns.
  [[noreturn]] void Writer(int writer, uint32_t seed, int report) {
    OptimisticEngine engine(path_, "writer");
    TDataDirectory& directory = engine.directory;
    TDataCursor* cursor = TDataCursor::Create(&directory);
    cursor->SetTableName("Notes");
    // The other writer may hold the table for longer than the short lock
    // waits on a loaded machine: starting is tried again a while.
    const auto starting = [](int tries) {
      if (tries >= 200) _exit(6);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    };
    for (int tries = 0;; ++tries) {
      try {
        cursor->Open();
        break;
      } catch (const EMOVARIEngineError&) {
        starting(tries);
      }
    }
    std::mt19937 random(seed);
    // This writer's records and their versions, from earlier rounds (read
    // back) and this one.
    std::map<int32_t, int32_t> mine;
    Record record(static_cast<size_t>(cursor->GetRecordSize()));
    Record key(record.size());
    const int16_t by_id[] = {kID};
    int32_t next_id = writer * 1000000 + 1;
    for (int tries = 0;; ++tries) {
      try {
        cursor->SetToBegin();
        while (cursor->GetNextRecord(record.data()) == kReadOK) {
          const int32_t id = IntField(cursor, record, kID);
          if (id / 1000000 != writer) continue;
          mine[id] = IntField(cursor, record, kVersion);
          next_id = std::max(next_id, id + 1);
        }
        break;
      } catch (const EMOVARIEngineError&) {
        starting(tries);
      }
    }
    std::vector<Reported> pending;
    auto post = [&](bool may_append) {
      const bool append = may_append && mine.size() < kRecordsPerWriter;
      int32_t id = 0;
      int32_t version = 0;
      if (append || mine.empty()) {
        id = next_id++;
        std::fill(record.begin(), record.end(), uint8_t{0});
        cursor->PutField(kID, record.data(), false, false, &id);
      } else {
        auto it = mine.begin();
        std::advance(it, static_cast<std::ptrdiff_t>(random() % mine.size()));
        id = it->first;
        version = it->second + 1;
        cursor->PutField(kID, key.data(), false, false, &id);
        if (!cursor->Locate(by_id, record.data(), 0, false, key.data())) _exit(3);
        if (cursor->GetCurrentRecord(record.data(), true) != kReadOK) _exit(4);
      }
      cursor->PutField(kVersion, record.data(), false, false, &version);
      SetBlob(cursor, record, kMemo, MemoOf(id, version));
      SetBlob(cursor, record, kPicture, PictureOf(id, version));
      if (version == 0) {
        cursor->AppendRecord(record.data());
      } else {
        cursor->ModifyRecord(record.data());
      }
      mine[id] = version;
      pending.push_back(Reported{id, version});
    };
    auto flush = [&] {
      const auto bytes = static_cast<ssize_t>(pending.size() * sizeof(Reported));
      if (bytes > 0 && write(report, pending.data(), static_cast<size_t>(bytes)) != bytes) _exit(5);
      pending.clear();
    };
    for (;;) {
      if (random() % 4 == 0) {
        const int writes = 1 + static_cast<int>(random() % 50);
        const auto saved = mine;
        const int32_t saved_next = next_id;
        try {
          directory.StartTransaction(false);
          for (int i = 0; i < writes; ++i) post(random() % 3 == 0);
          directory.CommitTransaction(false, true, false);
        } catch (const EMOVARIEngineError&) {
          directory.RollbackTransaction(false);
          mine = saved;
          next_id = saved_next;
          pending.clear();
        }
      } else {
        try {
          post(random() % 3 == 0);
        } catch (const EMOVARIEngineError&) {
          cursor->CancelRecord();
          cursor->FreeAllBlobs(true);
          pending.clear();
        }
      }
      flush();
    }
  }

  // Where a page of the data file begins within the record's bytes (0: the
  // record lies within one page). A writer killed inside its write may
  // leave only the part before it written: the system copies a write into
  // its cache page by page and gives up between pages on a kill.
  static size_t PageBoundaryIn(TDataCursor& cursor, const Record& record) {
    TDataFile& file = cursor.Table()->DataFile();
    const auto size = static_cast<int64_t>(file.GetUnitSize());
    const int64_t start =
        file.GetDataOffset() + (static_cast<int64_t>(GetRecordNumber(record.data())) - 1) * size;
    const int64_t page = sysconf(_SC_PAGESIZE);
    const int64_t next = (start / page + 1) * page;
    return next < start + size ? static_cast<size_t>(next - start) : 0;
  }

  // The value a torn write left: that of an earlier version, not older than
  // the last one reported (-1: none was; the record may then be a new one
  // whose fields past the boundary were never written).
  static bool HeldBefore(const std::string& value, int32_t id, int32_t reported, int32_t version,
                         std::string (*of)(int32_t, int32_t)) {
    if (reported < 0 && value.empty()) return true;
    for (int32_t v = std::max(reported, 0); v < version; ++v)
      if (value == of(id, v)) return true;
    return false;
  }

  // The blocks of the chain starting at first (stops at a loop or the end
  // of the file).
  static void ChainBlocks(TDataTable& table, uint32_t first, std::vector<uint32_t>& blocks) {
    std::set<uint32_t> seen;
    const auto count = static_cast<uint32_t>(table.GetBlobUnitCount());
    for (uint32_t n = first; n != 0 && n <= count && seen.insert(n).second;) {
      blocks.push_back(n);
      TBlock* unit = nullptr;
      if (!table.GetBlobBlock(nullptr, static_cast<int32_t>(n), false, kReadForward, unit)) return;
      n = unit->Block().GetNextBlock();
      table.ReleaseBlobBlock(unit);
    }
  }
};

TEST_F(BlobKillTest, ReportedValuesSurviveWritersKilledAtRandomMoments) {
  CreateTable();
  directory_.reset();                   // nothing of this process is open when it forks
  std::map<int32_t, int32_t> reported;  // ID: the last version reported
  std::mt19937 random(20261213);
  int repaired = 0;
  for (int kill_round = 0; kill_round < kKills; ++kill_round) {
    pid_t writers[kWriters];
    int reports[kWriters];
    for (int w = 0; w < kWriters; ++w) {
      int pipe_ends[2];
      ASSERT_EQ(pipe(pipe_ends), 0);
      const uint32_t seed = random();
      fflush(nullptr);
      writers[w] = fork();
      if (writers[w] == 0) {
        close(pipe_ends[0]);
        Writer(w + 1, seed, pipe_ends[1]);
      }
      close(pipe_ends[1]);
      reports[w] = pipe_ends[0];
    }
    std::vector<Reported> returned;
    // Each writer is at work (one call returned) before the kill comes.
    for (int w = 0; w < kWriters; ++w) {
      Reported r{};
      if (read(reports[w], &r, sizeof r) == sizeof r) returned.push_back(r);
    }
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 20000));
    for (int w = 0; w < kWriters; ++w) kill(writers[w], SIGKILL);
    for (int w = 0; w < kWriters; ++w) {
      int status = 0;
      ASSERT_EQ(waitpid(writers[w], &status, 0), writers[w]);
      ASSERT_TRUE(WIFSIGNALED(status))
          << "writer " << w << " ended with " << WEXITSTATUS(status) << " in round " << kill_round;
      Reported r{};
      while (read(reports[w], &r, sizeof r) == sizeof r) returned.push_back(r);
      close(reports[w]);
    }
    for (const Reported& r : returned) reported[r.id] = std::max(reported[r.id], r.version);

    OpenDirectory();
    TDataCursor* cursor = TDataCursor::Create(directory_.get());
    cursor->SetTableName("Notes");
    cursor->Exclusive = true;
    if (!cursor->VerifyTable() || kill_round % 10 == 9) {
      cursor->RepairTable(false);
      ++repaired;
      ASSERT_TRUE(cursor->VerifyTable()) << "round " << kill_round;
    }
    cursor->Open();
    Record record(static_cast<size_t>(cursor->GetRecordSize()));
    std::map<int32_t, int32_t> stored;
    std::vector<uint32_t> named;
    cursor->SetToBegin();
    while (cursor->GetNextRecord(record.data()) == kReadOK) {
      const int32_t id = IntField(cursor, record, kID);
      const int32_t version = IntField(cursor, record, kVersion);
      stored[id] = version;
      // Whole: whatever version the record holds, both values are of it;
      // a write torn at a page boundary (never one that was reported)
      // leaves the fields past it as the file held them before.
      const auto it = reported.find(id);
      const bool unreported = it == reported.end() || it->second < version;
      const size_t torn_at = unreported ? PageBoundaryIn(*cursor, record) : 0;
      for (const int field : {kMemo, kPicture}) {
        const auto of = field == kMemo ? MemoOf : PictureOf;
        const std::string value = GetBlob(cursor, record, field);
        if (value == of(id, version)) continue;
        const size_t slot = cursor->GetTableFieldDesc(field).Offset;
        ASSERT_TRUE(torn_at != 0 && slot >= torn_at &&
                    HeldBefore(value, id, it == reported.end() ? -1 : it->second, version, of))
            << "record " << id << " version " << version << " field " << field << " round "
            << kill_round;
      }
      for (const int field : {kMemo, kPicture})
        ChainBlocks(*cursor->Table(), cursor->GetBlobFirstBlock(field, record.data()), named);
    }
    for (const auto& [id, version] : reported) {
      ASSERT_TRUE(stored.contains(id)) << "record " << id << " lost in round " << kill_round;
      ASSERT_GE(stored[id], version) << "record " << id << " round " << kill_round;
    }
    std::vector<uint32_t> free_blocks;
    ChainBlocks(*cursor->Table(),
                static_cast<uint32_t>(cursor->Table()->BlobFile().Image().Header().FreeBlockHead),
                free_blocks);
    const std::set<uint32_t> named_set(named.begin(), named.end());
    ASSERT_EQ(named_set.size(), named.size()) << "a block named twice in round " << kill_round;
    for (const uint32_t block : free_blocks)
      ASSERT_FALSE(named_set.contains(block)) << "block " << block << " round " << kill_round;
    TDataCursor::Free(cursor);
    directory_.reset();
  }
  EXPECT_GT(reported.size(), 50u);
  RecordProperty("repaired", repaired);
}

}  // namespace
}  // namespace kt7
