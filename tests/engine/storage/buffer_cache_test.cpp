#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engine/storage/base_file.h"
#include "engine/storage/buffered_file.h"
#include "engine/storage/memory_file.h"
#include "engine/storage/sized_unit_file.h"
#include "engine/support/engine_error.h"

namespace kt7 {
namespace {

constexpr uint32_t kUnit = 16;
constexpr int64_t kDataOffset = 64;

// An in-memory file that counts its transfers and can be told to fail writes.
class TCountingFile : public TMemoryFile {
 public:
  using TMemoryFile::TMemoryFile;
  struct Transfer {
    int64_t position;
    int32_t count;
    bool operator==(const Transfer&) const = default;
  };
  int32_t Read(int32_t handle, void* buffer, int32_t count) override {
    reads.push_back({TBaseFile::Seek(handle, 1, 0), count});
    return TMemoryFile::Read(handle, buffer, count);
  }
  int32_t Write(int32_t handle, const void* buffer, int32_t count) override {
    const int64_t at = TBaseFile::Seek(handle, 1, 0);
    if (fail_in > 0 && --fail_in == 0) return count / 2;  // short: the disk filled up
    writes.push_back({at, count});
    return TMemoryFile::Write(handle, buffer, count);
  }
  bool Reserve(int64_t size, int64_t& was) override {
    reserves.push_back(size);
    was = -1;
    return true;
  }
  std::vector<Transfer> reads;
  std::vector<Transfer> writes;
  std::vector<int64_t> reserves;  // the sizes asked of Reserve
  int fail_in = 0;                // the write (counted from 1) that comes up short; 0 none
};

class TFakeTable : public TBufferedFileOwner {
 public:
  bool InTransaction() const override { return in_transaction; }
  bool HasWritten() const override { return written; }
  void MarkWritten() override { written = true; }
  bool StrictChangeDetection() const override { return strict; }
  bool ForceBufferFlush() const override { return false; }
  bool CheckForChangesOnMiss(TDataCursor*) override {
    ++change_checks;
    return changed;
  }
  bool in_transaction = false;
  bool written = false;
  bool strict = true;
  bool changed = false;
  int change_checks = 0;
};

// A table file of 16-byte units after a 64-byte header; the unit count and
// the per-file constants are plain members.
class TUnitFile : public test::TFakeUnitFile {
 public:
  TUnitFile(TFakeTable* table, TFileRegistry* registry)
      : TFakeUnitFile(table, registry, "Memory\\Units.dat") {}
  void RaiseBuffersCorrupt() override { RaiseTableError(MOVARI_FILECORRUPT, "Units"); }
  uint32_t GetUnitSize() override { return kUnit; }
  uint32_t GetBufferSize() override { return kUnit; }
  int64_t GetDataOffset() override { return kDataOffset; }
  int32_t GetMaxBufferCount() override { return max_buffers; }
  int32_t GetReadAheadCount() override { return std::max(CacheLimit() / 2, 1); }
  int32_t GetListGrowth() override { return 64; }
  int32_t ReadAhead(TDataCursor*, int) override { return read_ahead; }
  void CheckCanGrow() override {
    if (!GrowthWithinFileSize(max_file_size)) RaiseTableError(MOVARI_TABLEFULL, "Units");
  }

  int32_t max_buffers = 8;
  int32_t read_ahead = 1;
  int64_t max_file_size = 4000000000;
};

// The image of unit n as first written: its number in every byte.
std::string Image(uint32_t n, char fill = 0) {
  return std::string(kUnit, fill != 0 ? fill : static_cast<char>('A' + n % 26));
}

class BufferCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    registry_.SetFileFactory([this](std::string_view name, bool) -> std::unique_ptr<TBaseFile> {
      auto made = std::make_unique<TCountingFile>(name);
      disk_ = made.get();
      return made;
    });
    file_ = std::make_unique<TUnitFile>(&table_, &registry_);
    file_->CreateFile();
    Fill(10);
  }

  // Header and units 1..n on disk, an empty cache with room for `limit`.
  void Fill(uint32_t n, int32_t limit = 8) {
    file_->FreeAllBuffers();
    std::string bytes(kDataOffset, 'H');
    for (uint32_t u = 1; u <= n; ++u) bytes += Image(u);
    file_->Seek(0, 0);
    file_->Write(bytes.data(), static_cast<int32_t>(bytes.size()));
    file_->Write(nullptr, 0);
    file_->unit_count = n;
    file_->max_buffers = limit;
    file_->ResetCache();
    disk_->reads.clear();
    disk_->writes.clear();
    table_.written = false;
  }

  std::string OnDisk(uint32_t n) {
    std::string bytes(kUnit, '\0');
    file_->Seek(0, kDataOffset + (n - 1) * int64_t{kUnit});
    file_->Read(bytes.data(), kUnit, true);
    return bytes;
  }
  void PutOnDisk(uint32_t n, const std::string& image) {
    file_->Seek(0, kDataOffset + (n - 1) * int64_t{kUnit});
    file_->Write(image.data(), kUnit);
  }

  // Gets the unit (no read-ahead unless asked), returns its contents, releases it.
  std::string Get(uint32_t n, int direction = 0) {
    TBuffer* buffer = nullptr;
    EXPECT_TRUE(file_->GetBuffer(nullptr, 0, n, direction != 0, direction, buffer));
    std::string bytes(reinterpret_cast<const char*>(buffer->Data()), buffer->Size());
    file_->ReleaseBuffer(buffer);
    return bytes;
  }
  // Gets the unit, writes the image into it (dirty) and releases it.
  void Change(uint32_t n, const std::string& image) {
    TBuffer* buffer = nullptr;
    ASSERT_TRUE(file_->GetBuffer(nullptr, 0, n, false, 0, buffer));
    buffer->WriteData(image.data());
    file_->ReleaseBuffer(buffer);
  }

  static uint16_t CodeOf(const std::function<void()>& action) {
    try {
      action();
    } catch (const EMOVARIEngineError& e) {
      return static_cast<uint16_t>(e.ErrorCode);
    }
    return 0;
  }

  // Random gets, changes, flushes, trims and drops against a model.
  void RunRandomWorkload();

  TFileRegistry registry_;
  TFakeTable table_;
  TCountingFile* disk_ = nullptr;
  std::unique_ptr<TUnitFile> file_;
};

using Transfer = TCountingFile::Transfer;

TEST_F(BufferCacheTest, HitsCostNoReadAndUnitsLieAfterTheHeader) {
  EXPECT_EQ(Get(3), Image(3));
  EXPECT_EQ(disk_->reads, (std::vector<Transfer>{{kDataOffset + 2 * kUnit, kUnit}}));
  EXPECT_EQ(Get(3), Image(3));
  EXPECT_EQ(Get(1), Image(1));
  EXPECT_EQ(Get(3), Image(3));
  EXPECT_EQ(disk_->reads.size(), 2u);

  TBuffer* buffer = nullptr;
  ASSERT_TRUE(file_->GetBuffer(nullptr, 0, 3, false, 0, buffer));
  TBuffer* again = nullptr;
  ASSERT_TRUE(file_->GetBuffer(nullptr, 0, 3, false, 0, again));
  EXPECT_EQ(buffer, again);
  EXPECT_EQ(buffer->PinCount(), 2);
  file_->ReleaseBuffer(buffer);
  file_->ReleaseBuffer(again);
  file_->ReleaseBuffer(again);
  EXPECT_EQ(buffer->PinCount(), 0) << "never below 0";
  file_->ReleaseBuffer(nullptr);

  EXPECT_EQ(file_->GetFileSize(), kDataOffset + 10 * kUnit);
  EXPECT_EQ(CodeOf([&] { Get(0); }), MOVARI_FILECORRUPT);
  EXPECT_EQ(CodeOf([&] { Get(12); }), MOVARI_FILECORRUPT) << "beyond count + 1";
}

TEST_F(BufferCacheTest, DirtyRunsReachTheFileInOneWriteEach) {
  for (uint32_t n : {9u, 4u, 3u, 5u}) Change(n, Image(n, 'z'));
  EXPECT_TRUE(file_->WriteDirtyBuffers(false));
  EXPECT_EQ(disk_->writes, (std::vector<Transfer>{{kDataOffset + 2 * kUnit, 3 * kUnit},
                                                  {kDataOffset + 8 * kUnit, kUnit}}));
  for (uint32_t n : {3u, 4u, 5u, 9u}) EXPECT_EQ(OnDisk(n), Image(n, 'z'));
  EXPECT_EQ(OnDisk(6), Image(6));
  EXPECT_TRUE(table_.written);
  EXPECT_FALSE(file_->WriteDirtyBuffers(false)) << "nothing dirty is left";
  EXPECT_EQ(disk_->writes.size(), 2u);

  // A dirty buffer that someone pins cannot be flushed: an error at a full
  // flush, skipped when the flush only makes room.
  TBuffer* pinned = nullptr;
  ASSERT_TRUE(file_->GetBuffer(nullptr, 0, 7, false, 0, pinned));
  pinned->WriteData(Image(7, 'p').data());
  EXPECT_EQ(CodeOf([&] { file_->WriteDirtyBuffers(false); }), MOVARI_FILECORRUPT);
  EXPECT_FALSE(file_->WriteDirtyBuffers(true));
  file_->ReleaseBuffer(pinned);
  EXPECT_TRUE(file_->WriteDirtyBuffers(false));
  EXPECT_EQ(OnDisk(7), Image(7, 'p'));
}

// A commit reserves room for every file, then writes each; the write takes
// its dirty buffers from the reservation's walk. Whatever reaches the cache
// between the two must still be written, and nothing else.
TEST_F(BufferCacheTest, AFlushAfterAReservationWritesWhatIsDirtyThen) {
  struct Case {
    const char* what;
    std::function<void()> between;
    std::map<uint32_t, char> written;  // unit -> fill of its image on disk
    bool pin_first = false;            // unit 5 is pinned before the reservation
  };
  TBuffer* held = nullptr;  // unit 5, pinned before the reservation
  const Case cases[] = {
      {"nothing", [] {}, {{3, 'a'}, {7, 'a'}}},
      {"another unit changed", [&] { Change(9, Image(9, 'b')); }, {{3, 'a'}, {7, 'a'}, {9, 'b'}}},
      {"a listed unit changed again", [&] { Change(3, Image(3, 'd')); }, {{3, 'd'}, {7, 'a'}}},
      {"a cached unit changed where it was found",
       [&] { file_->FindCachedBuffer(5)->WriteData(Image(5, 'c').data()); },
       {{3, 'a'}, {5, 'c'}, {7, 'a'}}},
      {"a unit changed by the holder of its pin",
       [&] {
         held->WriteData(Image(5, 'e').data());
         file_->ReleaseBuffer(std::exchange(held, nullptr));
       },
       {{3, 'a'}, {5, 'e'}, {7, 'a'}},
       true},
      {"the cache dropped", [&] { file_->FreeAllBuffers(); }, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fill(10, 16);
    Change(3, Image(3, 'a'));
    Change(7, Image(7, 'a'));
    EXPECT_EQ(Get(5), Image(5));
    if (c.pin_first) {
      ASSERT_TRUE(file_->GetBuffer(nullptr, 0, 5, false, 0, held));
    }
    file_->ReserveUnits();
    c.between();
    EXPECT_EQ(file_->WriteDirtyBuffers(false), !c.written.empty());
    for (uint32_t n = 1; n <= 10; ++n) {
      const auto it = c.written.find(n);
      EXPECT_EQ(OnDisk(n), it == c.written.end() ? Image(n) : Image(n, it->second)) << n;
      const TBuffer* cached = file_->FindCachedBuffer(n);
      EXPECT_FALSE(cached != nullptr && cached->Dirty()) << n;
    }
    EXPECT_EQ(disk_->writes.size(), c.written.size()) << "one write per unit, none adjacent";
  }

  // A holder that dirties its pinned buffer after the reservation: the
  // flush refuses, as any full flush of a pinned dirty buffer does, and
  // writes it once the pin is released.
  Fill(10, 16);
  Change(3, Image(3, 'a'));
  ASSERT_TRUE(file_->GetBuffer(nullptr, 0, 5, false, 0, held));
  file_->ReserveUnits();
  held->WriteData(Image(5, 'g').data());
  EXPECT_EQ(CodeOf([&] { file_->WriteDirtyBuffers(false); }), MOVARI_FILECORRUPT);
  file_->ReleaseBuffer(held);
  EXPECT_TRUE(file_->WriteDirtyBuffers(false));
  EXPECT_EQ(OnDisk(5), Image(5, 'g'));
  EXPECT_EQ(OnDisk(3), Image(3, 'a'));

  // Room is asked for through the last dirty unit, wherever it lies in
  // the recency chain.
  Fill(6000, 16);
  Change(6000, Image(6000, 'f'));
  Change(2, Image(2, 'f'));
  file_->ReserveUnits();
  ASSERT_FALSE(disk_->reserves.empty());
  EXPECT_GE(disk_->reserves.back(), kDataOffset + 6000 * int64_t{kUnit});
  EXPECT_TRUE(file_->WriteDirtyBuffers(false));
  EXPECT_EQ(OnDisk(6000), Image(6000, 'f'));
  EXPECT_EQ(OnDisk(2), Image(2, 'f'));
}

TEST_F(BufferCacheTest, AFailedWriteRaisesAndLosesNothing) {
  for (uint32_t n : {3u, 4u, 9u}) Change(n, Image(n, 'w'));
  disk_->fail_in = 2;  // the run of unit 9
  try {
    file_->WriteDirtyBuffers(false);
    FAIL() << "no error";
  } catch (const EMOVARIEngineError& e) {
    EXPECT_EQ(e.ErrorCode, MOVARI_WRITEERR);
    EXPECT_EQ(e.ErrorTableName, "Memory\\Units.dat");
  }
  EXPECT_FALSE(file_->FindCachedBuffer(3)->Dirty()) << "its run reached the file";
  EXPECT_TRUE(file_->FindCachedBuffer(9)->Dirty());

  disk_->fail_in = 1;
  Change(4, Image(4, 'v'));
  EXPECT_EQ(CodeOf([&] { file_->WriteDirtyBuffers(false); }), MOVARI_WRITEERR);
  EXPECT_TRUE(file_->FindCachedBuffer(4)->Dirty());
  EXPECT_TRUE(file_->FindCachedBuffer(9)->Dirty()) << "a later run is untouched";

  // A full cache must make room, but the write fails: the dirty unit is
  // neither recycled nor lost.
  Fill(10, 1);
  Change(2, Image(2, 'q'));
  disk_->fail_in = 1;
  EXPECT_EQ(CodeOf([&] { Get(5); }), MOVARI_WRITEERR);
  ASSERT_NE(file_->FindCachedBuffer(2), nullptr);
  EXPECT_TRUE(file_->FindCachedBuffer(2)->Dirty());
  EXPECT_EQ(Get(5), Image(5));
  EXPECT_EQ(OnDisk(2), Image(2, 'q'));
}

TEST_F(BufferCacheTest, AFullCacheWritesThenRecyclesOutsideATransaction) {
  Fill(10, 1);
  Change(2, Image(2, 'd'));
  EXPECT_EQ(Get(6), Image(6));
  EXPECT_EQ(disk_->writes, (std::vector<Transfer>{{kDataOffset + kUnit, kUnit}}));
  EXPECT_EQ(file_->BufferCount(), 1u);
  EXPECT_EQ(file_->CacheLimit(), 1);
  EXPECT_EQ(file_->FindCachedBuffer(2), nullptr);
  EXPECT_EQ(Get(2), Image(2, 'd'));
}

TEST_F(BufferCacheTest, InsideATransactionTheCacheGrowsInsteadOfWriting) {
  Fill(10, 2);
  table_.in_transaction = true;
  Change(1, Image(1, 't'));
  Change(2, Image(2, 't'));
  EXPECT_EQ(Get(3), Image(3));
  EXPECT_EQ(file_->CacheLimit(), 2 + 64);
  EXPECT_EQ(file_->BufferCount(), 3u);
  EXPECT_TRUE(disk_->writes.empty());

  // Afterwards the writes happen and the trim brings the cache back.
  table_.in_transaction = false;
  file_->TrimCache();
  EXPECT_EQ(file_->BufferCount(), 2u) << "only the clean unit could go";
  EXPECT_EQ(file_->CacheLimit(), 2);
  EXPECT_TRUE(file_->WriteDirtyBuffers(false));
  file_->TrimCache();
  EXPECT_EQ(file_->BufferCount(), 2u);
  EXPECT_EQ(OnDisk(1), Image(1, 't'));
}

TEST_F(BufferCacheTest, ALongTransactionKeepsEveryDirtyUnitAndRecyclesCleanOnes) {
  constexpr uint32_t kUnits = 3000;
  constexpr uint32_t kChanged = 1000;
  Fill(kUnits, 8);
  table_.in_transaction = true;
  // Every third unit of the first part changed, the clean reads of the rest
  // in between: the dirty units drift to the old end of the cache, where the
  // victim search must get past them to the clean ones.
  for (uint32_t n = 1; n <= kUnits; ++n) {
    if (n <= 3 * kChanged && n % 3 == 0) {
      Change(n, Image(n, 'c'));
    } else {
      ASSERT_EQ(Get(n), Image(n)) << n;
    }
  }
  EXPECT_TRUE(disk_->writes.empty());
  for (uint32_t n = 3; n <= 3 * kChanged; n += 3) {
    const TBuffer* kept = file_->FindCachedBuffer(n);
    ASSERT_NE(kept, nullptr) << n;
    ASSERT_TRUE(kept->Dirty()) << n;
  }
  // The cache grows by a share of itself when the oldest units it looks at
  // are all dirty, so it may hold some clean units beside the dirty ones, but
  // not every unit read.
  EXPECT_LE(file_->BufferCount(), 2 * kChanged + 64 + 8) << "clean units are recycled";
  EXPECT_LE(file_->CacheLimit(), static_cast<int32_t>(2 * kChanged + 64 + 8));

  table_.in_transaction = false;
  EXPECT_TRUE(file_->WriteDirtyBuffers(false));
  file_->TrimCache();
  EXPECT_EQ(file_->CacheLimit(), 8);
  EXPECT_LE(file_->BufferCount(), 8u);
  for (uint32_t n : {3u, 1500u, 3000u}) EXPECT_EQ(OnDisk(n), Image(n, 'c'));
  EXPECT_EQ(OnDisk(1), Image(1));
}

// A transaction appending far beyond the cache limit (its units' buffers
// then come from slabs, up to the largest) keeps every unit apart and
// intact; a rollback drops them, a pinned one only when released, and a
// commit writes them all and the trim brings the cache back to its limit.
TEST_F(BufferCacheTest, AppendsFarBeyondTheCacheLimitStayIntact) {
  constexpr uint32_t kAppended = 40000;
  auto image = [](uint32_t n, int round) {
    std::string bytes = Image(n, static_cast<char>('a' + round));
    std::memcpy(bytes.data(), &n, sizeof n);
    return bytes;
  };
  for (int round = 0; round < 2; ++round) {
    Fill(10, 8);
    table_.in_transaction = true;
    for (uint32_t n = 11; n < 11 + kAppended; ++n) Change(n, image(n, round));
    ASSERT_EQ(file_->BufferCount(), kAppended);
    for (uint32_t n = 11; n < 11 + kAppended; n += 7) ASSERT_EQ(Get(n), image(n, round)) << n;
    EXPECT_TRUE(disk_->writes.empty());
    if (round == 0) {
      TBuffer* held = nullptr;
      ASSERT_TRUE(file_->GetBuffer(nullptr, 0, 5000, false, 0, held));
      file_->FreeAllBuffers();
      EXPECT_EQ(file_->BufferCount(), 0u);
      EXPECT_EQ(std::string(reinterpret_cast<char*>(held->Data()), kUnit), image(5000, round));
      file_->ReleaseBuffer(held);
      continue;
    }
    table_.in_transaction = false;
    EXPECT_TRUE(file_->WriteDirtyBuffers(false));
    file_->TrimCache();
    EXPECT_LE(file_->BufferCount(), 8u);
    for (uint32_t n = 11; n < 11 + kAppended; n += 13) ASSERT_EQ(OnDisk(n), image(n, round)) << n;
  }
}

// The trim after a long transaction drops most of the cache at once and
// makes the unit index anew from what stays: the pinned and dirty units stay
// findable (the pinned ones as the very buffers held), nothing dropped is
// found, and the cache goes on serving and writing the right units.
TEST_F(BufferCacheTest, ATrimAfterALongTransactionLeavesEveryKeptUnitFindable) {
  const uint32_t seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  for (int round = 0; round < 4; ++round) {
    Fill(50, 8);
    std::map<uint32_t, std::string> latest;
    for (uint32_t u = 1; u <= 50; ++u) latest[u] = Image(u);
    table_.in_transaction = true;
    const uint32_t appended = 500 + random() % 3000;
    for (uint32_t i = 0; i < appended; ++i) {
      const uint32_t next = static_cast<uint32_t>(file_->unit_count + 1);
      latest[next] = Image(next, static_cast<char>('a' + random() % 26));
      Change(next, latest[next]);
      if (random() % 4 == 0) {
        const uint32_t old = 1 + random() % next;
        ASSERT_EQ(Get(old), latest[old]) << old;
      }
    }
    table_.in_transaction = false;
    ASSERT_TRUE(file_->WriteDirtyBuffers(false));
    // Some units held and a few cached ones dirty again when the trim comes.
    std::map<uint32_t, TBuffer*> held;
    for (int i = 0; i < 6; ++i) {
      const uint32_t unit = 1 + random() % static_cast<uint32_t>(file_->unit_count);
      if (held.count(unit) != 0) continue;
      TBuffer* buffer = nullptr;
      ASSERT_TRUE(file_->GetBuffer(nullptr, 0, unit, false, 0, buffer));
      held[unit] = buffer;
    }
    std::set<uint32_t> dirty;
    for (uint32_t unit = 1; unit <= file_->unit_count && dirty.size() < 5;
         unit += 1 + random() % 97) {
      if (file_->FindCachedBuffer(unit) == nullptr || held.count(unit) != 0) continue;
      latest[unit] = Image(unit, static_cast<char>('A' + random() % 26));
      Change(unit, latest[unit]);
      dirty.insert(unit);
    }
    ASSERT_GT(file_->BufferCount(), 2u * 8u) << "the trim must drop most of the cache";
    file_->TrimCache();

    EXPECT_LE(file_->BufferCount(), 8u + held.size() + dirty.size());
    for (const auto& [unit, buffer] : held)
      EXPECT_EQ(file_->FindCachedBuffer(unit), buffer) << unit;
    for (uint32_t unit : dirty) {
      const TBuffer* kept = file_->FindCachedBuffer(unit);
      ASSERT_NE(kept, nullptr) << unit;
      EXPECT_TRUE(kept->Dirty()) << unit;
    }
    size_t found = 0;
    for (uint32_t unit = 1; unit <= file_->unit_count; ++unit) {
      const TBuffer* cached = file_->FindCachedBuffer(unit);
      if (cached == nullptr) continue;
      ++found;
      EXPECT_EQ(cached->Number(), unit);
    }
    EXPECT_EQ(found, file_->BufferCount()) << "every cached unit is found, nothing dropped is";
    for (auto& [unit, buffer] : held) file_->ReleaseBuffer(buffer);

    for (int step = 0; step < 3000; ++step) {
      const uint32_t unit = 1 + random() % static_cast<uint32_t>(file_->unit_count);
      if (random() % 3 == 0) {
        latest[unit] = Image(unit, static_cast<char>('a' + random() % 26));
        Change(unit, latest[unit]);
      } else {
        ASSERT_EQ(Get(unit), latest[unit]) << "step " << step;
      }
    }
    file_->WriteDirtyBuffers(false);
    for (const auto& [unit, image] : latest) ASSERT_EQ(OnDisk(unit), image) << unit;
  }
}

TEST_F(BufferCacheTest, TheUnitAfterTheLastIsMadeWithoutReadingUntilTheFileIsFull) {
  TBuffer* fresh = nullptr;
  ASSERT_TRUE(file_->GetBuffer(nullptr, 0, 11, true, kReadForward, fresh));
  EXPECT_EQ(fresh->Number(), 11u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(fresh->Data()), kUnit), std::string(kUnit, '\0'));
  EXPECT_EQ(fresh->PinCount(), 1);
  EXPECT_EQ(file_->unit_count, 11);
  EXPECT_TRUE(disk_->reads.empty());
  fresh->WriteData(Image(11).data());
  file_->ReleaseBuffer(fresh);

  file_->max_file_size = kDataOffset + 12 * kUnit;
  EXPECT_EQ(Get(12), std::string(kUnit, '\0'));
  EXPECT_EQ(CodeOf([&] { Get(13); }), MOVARI_TABLEFULL);
  EXPECT_EQ(file_->unit_count, 12);
  EXPECT_EQ(file_->FindCachedBuffer(13), nullptr);
}

TEST_F(BufferCacheTest, ReadAheadReadsRunsWithinTheFile) {
  struct Case {
    uint32_t unit;
    int direction;
    int32_t wanted;
    uint32_t first;  // first unit of the run read
    int32_t units;
  };
  const Case cases[] = {
      {2, kReadForward, 3, 2, 3},   // 2..4
      {9, kReadForward, 5, 9, 2},   // up to the last unit only
      {5, kReadBackward, 3, 3, 3},  // 3..5, ending at the unit asked for
      {10, kReadBackward, 5, 10, 1},
      {2, kReadBackward, 5, 1, 2},  // never before unit 1
      {4, 0, 5, 4, 1},              // no direction: one unit
      {6, kReadForward, 9, 6, 4},   // at most the read-ahead limit (8 / 2)
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "unit " << c.unit << " direction " << c.direction);
    Fill(10, 8);
    file_->read_ahead = c.wanted;
    EXPECT_EQ(Get(c.unit, c.direction), Image(c.unit));
    EXPECT_EQ(disk_->reads, (std::vector<Transfer>{{kDataOffset + (c.first - 1) * int64_t{kUnit},
                                                    c.units * int32_t{kUnit}}}));
    for (int32_t i = 0; i < c.units; ++i) {
      TBuffer* cached = file_->FindCachedBuffer(c.first + i);
      ASSERT_NE(cached, nullptr);
      EXPECT_EQ(std::string(reinterpret_cast<char*>(cached->Data()), kUnit), Image(c.first + i));
    }
  }
}

TEST_F(BufferCacheTest, ReadAheadKeepsNewerUnitsAndRefreshesCleanOnes) {
  Change(3, Image(3, 'n'));  // dirty: newer than the disk
  Get(4);                    // clean
  PutOnDisk(3, Image(3, 'o'));
  PutOnDisk(4, Image(4, 'x'));
  file_->read_ahead = 3;
  EXPECT_EQ(Get(2, kReadForward), Image(2));
  EXPECT_EQ(Get(3), Image(3, 'n'));
  EXPECT_EQ(Get(4), Image(4, 'x'));
  EXPECT_EQ(disk_->reads.size(), 3u);
}

TEST_F(BufferCacheTest, MissesAskForChangesAndShortFilesFail) {
  table_.strict = false;
  table_.changed = true;
  TBuffer* buffer = reinterpret_cast<TBuffer*>(1);
  EXPECT_FALSE(file_->GetBuffer(nullptr, 0, 4, false, 0, buffer));
  EXPECT_EQ(buffer, nullptr);
  EXPECT_TRUE(disk_->reads.empty());
  table_.changed = false;
  EXPECT_EQ(Get(4), Image(4));
  EXPECT_EQ(Get(4), Image(4));
  EXPECT_EQ(table_.change_checks, 2) << "only misses ask";

  // The header claims more units than the file holds.
  file_->unit_count = 12;
  EXPECT_EQ(CodeOf([&] { Get(12); }), MOVARI_READERR);
}

TEST_F(BufferCacheTest, DroppedBuffersStayValidWhilePinned) {
  TBuffer* held = nullptr;
  ASSERT_TRUE(file_->GetBuffer(nullptr, 0, 5, false, 0, held));
  Change(6, Image(6, 'l'));
  file_->FreeAllBuffers();
  EXPECT_EQ(file_->BufferCount(), 0u);
  EXPECT_EQ(file_->FindCachedBuffer(5), nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(held->Data()), kUnit), Image(5));
  EXPECT_EQ(Get(6), Image(6)) << "the dirty unit was discarded";
  EXPECT_NE(file_->FindCachedBuffer(6), nullptr);
  file_->ReleaseBuffer(held);  // frees it (sanitizer builds check)
  file_->Close();
  EXPECT_EQ(file_->BufferCount(), 0u);
}

// A buffer made with its data room, or alone, holds zeroed data of the
// file's size; a size beyond the room moves the data out of the block and a
// size within it moves it back, zeroed each time.
TEST_F(BufferCacheTest, BuffersHoldTheirDataInTheirBlockOrAlone) {
  std::unique_ptr<TBuffer> in_block = file_->CreateBuffer();
  auto alone = std::make_unique<TBuffer>(*file_);
  const std::string zeros(kUnit, '\0');
  for (TBuffer* buffer : {in_block.get(), alone.get()}) {
    ASSERT_EQ(buffer->Size(), kUnit);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer->Data()), kUnit), zeros);
    buffer->WriteData(Image(1).data());
    const uint8_t* small = buffer->Data();
    buffer->SetSize(3 * kUnit);
    ASSERT_EQ(buffer->Size(), 3 * kUnit);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer->Data()), 3 * kUnit),
              std::string(3 * kUnit, '\0'));
    std::memset(buffer->Data(), 'x', 3 * kUnit);
    buffer->SetSize(kUnit / 2);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer->Data()), kUnit / 2),
              std::string(kUnit / 2, '\0'));
    if (buffer == in_block.get()) {
      EXPECT_EQ(buffer->Data(), small) << "back in its block";
    }
  }
}

TEST_F(BufferCacheTest, EmptyFileCutsTheFileAfterItsHeader) {
  file_->EmptyFile();
  EXPECT_EQ(file_->GetSize(), kDataOffset);
  EXPECT_TRUE(table_.written);
}

// Random gets, changes, flushes, trims and drops against a model of the disk
// and the cache: every unit always reads as last written, and outside a
// transaction the cache never exceeds its limit.
TEST_F(BufferCacheTest, RandomWorkloadMatchesAModel) {
  RunRandomWorkload();
}

// The same with the store of images beyond the cache in play (a file on disk).
TEST_F(BufferCacheTest, RandomWorkloadWithTheImageStoreMatchesAModel) {
  file_->InMemory = false;
  RunRandomWorkload();
  EXPECT_GT(file_->ImageStore().Slots(), 0u);
  file_->InMemory = true;
}

void BufferCacheTest::RunRandomWorkload() {
  Fill(200, 16);
  std::map<uint32_t, std::string> latest;  // what a reader must see
  for (uint32_t u = 1; u <= 200; ++u) latest[u] = Image(u);
  std::mt19937 random(7);
  for (int step = 0; step < 20000; ++step) {
    const uint32_t unit = 1 + random() % static_cast<uint32_t>(file_->unit_count);
    switch (random() % 10) {
      case 0:
      case 1: {
        std::string image(kUnit, static_cast<char>('a' + random() % 26));
        Change(unit, image);
        latest[unit] = image;
        break;
      }
      case 2:
        if (random() % 8 == 0) file_->WriteDirtyBuffers(false);
        break;
      case 3:
        if (random() % 16 == 0) file_->TrimCache();
        break;
      case 4:
        if (random() % 64 == 0) {
          file_->WriteDirtyBuffers(false);
          file_->FreeAllBuffers();
        }
        break;
      case 5:
        if (file_->unit_count < 400) {
          const uint32_t next = static_cast<uint32_t>(file_->unit_count + 1);
          Change(next, Image(next));
          latest[next] = Image(next);
        }
        break;
      default: {
        file_->read_ahead = 1 + random() % 6;
        const int direction = static_cast<int>(random() % 3);
        ASSERT_EQ(Get(unit, direction), latest[unit]) << "step " << step;
      }
    }
    ASSERT_LE(static_cast<int64_t>(file_->BufferCount()), file_->CacheLimit());
  }
  file_->WriteDirtyBuffers(false);
  for (const auto& [unit, image] : latest) ASSERT_EQ(OnDisk(unit), image) << unit;
}

// A file larger than its cache keeps the images it read and wrote: a miss
// takes its unit from them without reading the disk, but only after the same
// change check a disk read makes, and every drop of the cache (another
// writer seen) forgets them, so the next miss reads what the disk holds now.
TEST_F(BufferCacheTest, MissesBeyondTheCacheComeFromTheImageStoreAfterTheChangeCheck) {
  file_->InMemory = false;
  table_.strict = false;
  Fill(100, 8);
  for (uint32_t u = 1; u <= 100; ++u) ASSERT_EQ(Get(u), Image(u));
  EXPECT_EQ(disk_->reads.size(), 100u);
  disk_->reads.clear();
  table_.change_checks = 0;
  for (uint32_t u = 1; u <= 100; ++u) ASSERT_EQ(Get(u), Image(u));
  EXPECT_TRUE(disk_->reads.empty());
  EXPECT_EQ(table_.change_checks, 100) << "each miss still asks for changes";
  // A scan around the cache takes its run from the store as well.
  ASSERT_TRUE(file_->FillScanArea(nullptr, 10, 20));
  TBuffer scanned(*file_);
  ASSERT_TRUE(file_->CopyScanned(25, scanned));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(scanned.Data()), kUnit), Image(25));
  EXPECT_TRUE(disk_->reads.empty());
  file_->EndScan();

  // Another writer: the change check sees it and nothing stale is served.
  PutOnDisk(5, Image(5, 'z'));
  table_.changed = true;
  TBuffer* buffer = nullptr;
  EXPECT_FALSE(file_->GetBuffer(nullptr, 0, 5, false, 0, buffer));
  table_.changed = false;
  file_->FreeAllBuffers();  // what the table does when it sees a change
  EXPECT_EQ(Get(5), Image(5, 'z'));
  EXPECT_EQ(disk_->reads.size(), 1u);

  // What this file writes is kept as written.
  Change(7, Image(7, 'w'));
  file_->WriteDirtyBuffers(false);
  for (uint32_t u = 20; u <= 40; ++u) Get(u);  // unit 7 leaves the cache
  ASSERT_EQ(file_->FindCachedBuffer(7), nullptr);
  disk_->reads.clear();
  EXPECT_EQ(Get(7), Image(7, 'w'));
  EXPECT_EQ(Get(20), Image(20));
  EXPECT_TRUE(disk_->reads.empty());

  // Emptied or closed, the file keeps nothing.
  file_->EmptyFile();
  EXPECT_EQ(file_->ImageStore().Find(7), nullptr);
  file_->Close();
  EXPECT_EQ(file_->ImageStore().Slots(), 0u);
  file_->InMemory = true;
}

// A scan whose run the store holds reads the images where the store keeps
// them. A store smaller than the file gives a slot to another unit when that
// one is read or written, so the scan must then miss (and fill again after
// the change check), never show the other unit's image; and a unit kept from
// the scan must be the one scanned even when placing it writes units whose
// images take over its slot.
TEST_F(BufferCacheTest, AScanReadFromTheStoreShowsOnlyTheUnitsItStillHolds) {
  constexpr size_t kSlotBytes = 8 + kUnit;  // a tag and an image
  TUnitImageStore::SetBounds(50 * kSlotBytes, TUnitImageStore::kDefaultProcessBound);
  file_->InMemory = false;
  Fill(100, 8);
  for (uint32_t u = 1; u <= 100; ++u) ASSERT_EQ(Get(u), Image(u));
  ASSERT_EQ(file_->ImageStore().Slots(), 50u);  // units 51..100 now
  disk_->reads.clear();
  auto scanned_image = [&](uint32_t unit) -> std::optional<std::string> {
    TBuffer scanned(*file_);
    if (!file_->CopyScanned(unit, scanned)) return std::nullopt;
    return std::string(reinterpret_cast<const char*>(scanned.Data()), kUnit);
  };

  ASSERT_TRUE(file_->FillScanArea(nullptr, 60, 20));
  EXPECT_TRUE(disk_->reads.empty());
  for (uint32_t u = 60; u < 80; ++u) EXPECT_EQ(scanned_image(u), Image(u)) << u;
  EXPECT_EQ(scanned_image(80), std::nullopt);
  // Unit 15 read from the disk takes unit 65's slot.
  EXPECT_EQ(Get(15), Image(15));
  EXPECT_EQ(scanned_image(65), std::nullopt);
  EXPECT_EQ(scanned_image(66), Image(66));
  ASSERT_TRUE(file_->FillScanArea(nullptr, 65, 5));
  EXPECT_EQ(scanned_image(65), Image(65));

  // A cache full of changed units 16..23 (taking the slots of 66..73),
  // then unit 66 read again into the store alone.
  table_.in_transaction = true;
  for (uint32_t u = 16; u < 16 + 8; ++u) Change(u, Image(u, 'q'));
  EXPECT_EQ(Get(66), Image(66));
  table_.in_transaction = false;
  file_->TrimCache();
  ASSERT_EQ(file_->FindCachedBuffer(66), nullptr);
  ASSERT_NE(file_->ImageStore().Find(66), nullptr);
  ASSERT_TRUE(file_->FillScanArea(nullptr, 66, 1));
  disk_->reads.clear();
  // Placing unit 66 writes the changed units first, and unit 16's new image
  // takes unit 66's slot.
  file_->KeepScanned(66);
  EXPECT_TRUE(disk_->reads.empty());
  const TBuffer* kept = file_->FindCachedBuffer(66);
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(kept->Data()), kUnit), Image(66));
  EXPECT_EQ(OnDisk(16), Image(16, 'q'));
  EXPECT_EQ(file_->ImageStore().Find(66), nullptr);
  file_->EndScan();
  EXPECT_EQ(Get(16), Image(16, 'q'));
  EXPECT_EQ(Get(66), Image(66));

  file_->Close();
  file_->InMemory = true;
  TUnitImageStore::SetBounds(TUnitImageStore::kDefaultBound, TUnitImageStore::kDefaultProcessBound);
}

// A miss the store holds is served without a read, from the unit's own
// image, also when taking a buffer for it first writes changed units (a full
// cache of them outside a transaction) whose images take over its slot or
// make the store grow; so is every unit of a run read ahead. Seeded rounds:
// changes inside a transaction, a trim, then misses on units beyond the
// cache against a model of the file.
TEST_F(BufferCacheTest, MissesServedFromTheStoreGiveTheUnitWhateverPlacingItWrites) {
  constexpr size_t kSlotBytes = 8 + kUnit;  // a tag and an image
  const uint32_t seed = 5113u;
  SCOPED_TRACE("seed " + std::to_string(seed));
  TUnitImageStore::SetBounds(50 * kSlotBytes, TUnitImageStore::kDefaultProcessBound);
  file_->InMemory = false;
  Fill(100, 8);
  std::vector<std::string> model(101);
  for (uint32_t u = 1; u <= 100; ++u) model[u] = Image(u);
  std::mt19937 random(seed);
  int served = 0;
  for (int round = 0; round < 300; ++round) {
    table_.in_transaction = true;
    const int changes = static_cast<int>(random() % 12);
    for (int i = 0; i < changes; ++i) {
      const uint32_t unit = 1 + random() % 100;
      model[unit] = Image(unit, static_cast<char>('a' + random() % 26));
      Change(unit, model[unit]);
    }
    table_.in_transaction = false;
    if (random() % 2 == 0) file_->TrimCache();
    for (int i = 0; i < 4; ++i) {
      const uint32_t unit = 1 + random() % 100;
      // Now and then a run read ahead, placed unit by unit.
      const int direction = random() % 3 == 0 ? 1 + static_cast<int>(random() % 2) : 0;
      file_->read_ahead = 1 + static_cast<int32_t>(random() % 6);
      const bool stored = direction == 0 && file_->FindCachedBuffer(unit) == nullptr &&
                          file_->ImageStore().Find(unit) != nullptr;
      disk_->reads.clear();
      ASSERT_EQ(Get(unit, direction), model[unit]) << "round " << round << ", unit " << unit;
      if (stored) {
        ++served;
        ASSERT_TRUE(disk_->reads.empty()) << "round " << round << ", unit " << unit;
      }
    }
    if (random() % 8 == 0) file_->WriteDirtyBuffers(false);
  }
  EXPECT_GT(served, 100);
  file_->WriteDirtyBuffers(false);
  for (uint32_t u = 1; u <= 100; ++u) ASSERT_EQ(OnDisk(u), model[u]) << u;
  file_->Close();
  file_->InMemory = true;
  TUnitImageStore::SetBounds(TUnitImageStore::kDefaultBound, TUnitImageStore::kDefaultProcessBound);
}

// A file in memory keeps no store; a file the cache holds whole keeps every
// unit in a store sized to the file, not to a large table's first store.
TEST_F(BufferCacheTest, InMemoryFilesKeepNoImageStoreAndSmallOnesOneSizedToThem) {
  Fill(100, 8);
  for (uint32_t u = 1; u <= 100; ++u) Get(u);
  EXPECT_EQ(file_->ImageStore().Slots(), 0u);
  file_->InMemory = false;
  Fill(8, 8);
  for (uint32_t u = 1; u <= 8; ++u) Get(u);
  EXPECT_EQ(file_->ImageStore().Slots(), 8u);
  for (uint32_t u = 1; u <= 8; ++u) {
    const uint8_t* image = file_->ImageStore().Find(u);
    ASSERT_NE(image, nullptr) << u;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(image), kUnit), Image(u)) << u;
  }
  file_->Close();
  EXPECT_EQ(file_->ImageStore().Slots(), 0u) << "closing gives the memory back";
  file_->InMemory = true;
}

// The store alone: unit n in slot (n - 1) mod slots, growing with the unit
// count up to its bound and the process's; a unit size change starts it anew.
TEST(UnitImageStoreTest, KeepsFindsAndForgetsImagesWithinItsBounds) {
  const std::string a(kUnit, 'a');
  const std::string b(kUnit, 'b');
  auto bytes = [](const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); };
  auto text = [](const uint8_t* image) {
    return image == nullptr ? std::string("none")
                            : std::string(reinterpret_cast<const char*>(image), kUnit);
  };
  constexpr size_t kSlotBytes = 8 + kUnit;
  const size_t before = TUnitImageStore::ProcessBytes();  // other stores of the process
  TUnitImageStore::SetBounds(512 * kSlotBytes, TUnitImageStore::kDefaultProcessBound);
  {
    TUnitImageStore store;
    EXPECT_EQ(store.Find(1), nullptr);
    store.Put(1, bytes(a), kUnit, 300);
    EXPECT_EQ(store.Slots(), 512u) << "the first power of two past the count";
    EXPECT_EQ(text(store.Find(1)), a);
    EXPECT_EQ(store.Find(0), nullptr);
    EXPECT_EQ(store.Find(513), nullptr) << "same slot, other unit";
    store.Put(513, bytes(b), kUnit, 2000);
    EXPECT_EQ(store.Slots(), 512u) << "at its bound";
    EXPECT_EQ(text(store.Find(513)), b);
    EXPECT_EQ(store.Find(1), nullptr) << "gave way";
    store.Put(2, bytes(a), kUnit, 2000);
    store.Erase(2);
    EXPECT_EQ(store.Find(2), nullptr);
    store.Put(3, bytes(a), kUnit, 2000);
    store.Invalidate();
    EXPECT_EQ(store.Find(3), nullptr);
    EXPECT_EQ(store.Find(513), nullptr);
    store.Put(3, bytes(a), kUnit, 2000);
    EXPECT_EQ(text(store.Find(3)), a);
    EXPECT_EQ(TUnitImageStore::ProcessBytes() - before, store.Bytes());
    // Another unit size: the old images are gone.
    const std::string wide(2 * kUnit, 'w');
    store.Put(4, bytes(wide), 2 * kUnit, 10);
    EXPECT_EQ(store.Find(3), nullptr);
    EXPECT_NE(store.Find(4), nullptr);
  }
  EXPECT_EQ(TUnitImageStore::ProcessBytes(), before);

  // Growing keeps what it held; the process bound stops a second store.
  TUnitImageStore::SetBounds(size_t{1} << 20, before + 300 * kSlotBytes);
  {
    TUnitImageStore first;
    TUnitImageStore second;
    first.Put(7, bytes(a), kUnit, 200);
    EXPECT_EQ(first.Slots(), 256u);
    second.Put(7, bytes(b), kUnit, 200);
    EXPECT_EQ(second.Slots(), 0u);
    EXPECT_EQ(second.Find(7), nullptr);
    first.Release();
    second.Put(7, bytes(b), kUnit, 200);
    EXPECT_EQ(text(second.Find(7)), b);
  }
  TUnitImageStore::SetBounds(size_t{1} << 20, TUnitImageStore::kDefaultProcessBound);
  {
    TUnitImageStore store;
    store.Put(7, bytes(a), kUnit, 10);
    EXPECT_EQ(store.Slots(), 16u) << "a small file's store is sized to it";
    store.Put(300, bytes(b), kUnit, 300);
    EXPECT_EQ(store.Slots(), 512u);
    EXPECT_EQ(text(store.Find(7)), a);
    EXPECT_EQ(text(store.Find(300)), b);
  }
  TUnitImageStore::SetBounds(TUnitImageStore::kDefaultBound, TUnitImageStore::kDefaultProcessBound);
}

// A commit writes a run of units from the store's own slots, the units it
// did not change (the gaps) taken as the slots hold them. Regrowing lays the
// images out anew, and where two units meet in one new slot one goes: no
// run may be laid out across a regrowth, or a gap would be written with
// another unit's bytes.
TEST(UnitImageStoreTest, ARunLaidOutInTheStoreKeepsTheImagesItsGapsNeed) {
  constexpr size_t kSlotBytes = 8 + kUnit;
  const std::string gap(kUnit, 'g');
  const std::string other(kUnit, 'o');
  auto bytes = [](const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); };
  // Five slots, so that units 11 and 23 are both held (slots 0 and 2); in
  // twelve they would meet in slot 10.
  TUnitImageStore::SetBounds(5 * kSlotBytes, TUnitImageStore::kDefaultProcessBound);
  TUnitImageStore store;
  store.Put(11, bytes(gap), kUnit, 23);
  store.Put(23, bytes(other), kUnit, 23);
  ASSERT_EQ(store.Slots(), 5u);
  TUnitImageStore::SetBounds(12 * kSlotBytes, TUnitImageStore::kDefaultProcessBound);
  // Units 10 and 12 changed, 11 is the gap between them.
  uint8_t* room = store.RunRoom(10, 3, kUnit, 23);
  const uint8_t* held = store.Find(11);
  if (room != nullptr) {
    ASSERT_NE(held, nullptr) << "the run's gap unit was dropped";
    EXPECT_EQ(held, room + kUnit);
  }
  ASSERT_NE(held, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(held), kUnit), gap);
  TUnitImageStore::SetBounds(TUnitImageStore::kDefaultBound, TUnitImageStore::kDefaultProcessBound);
}

// A commit's write of the unit through its slot, its image the packing
// numbered `packing`.
void WriteInPlace(TUnitImageStore& store, uint32_t unit, uint64_t packing) {
  store.TakeForWrite(unit);
  store.Written(unit, kUnit, packing);
  store.Keep(unit);
}

// A slot names the packing its bytes are only while they are the unit's
// image written in place: a buffer loaded from them builds its next write on
// that packing, so any other image in the slot, one half written, or a store
// emptied must name none.
TEST(UnitImageStoreTest, ASlotNamesItsPackingOnlyWhileItHoldsTheUnitsImageWrittenInPlace) {
  constexpr size_t kSlotBytes = 8 + kUnit;
  const std::string image(kUnit, 'p');
  const auto* bytes = reinterpret_cast<const uint8_t*>(image.data());
  struct TCase {
    const char* what;
    std::function<void(TUnitImageStore&)> after;  // after unit 3 was written as packing 41
    uint64_t want;
  };
  const TCase cases[] = {
      {"kept", [](TUnitImageStore&) {}, 41},
      {"another unit of the slot put", [&](TUnitImageStore& s) { s.Put(11, bytes, kUnit, 16); }, 0},
      {"read again from the disk", [&](TUnitImageStore& s) { s.Put(3, bytes, kUnit, 16); }, 0},
      {"taken for a write not finished",
       [](TUnitImageStore& s) {
         s.TakeForWrite(3);
         s.Written(3, kUnit, 42);
       },
       0},
      {"written again", [](TUnitImageStore& s) { WriteInPlace(s, 3, 43); }, 43},
      {"another unit of the slot written", [](TUnitImageStore& s) { WriteInPlace(s, 11, 44); }, 0},
      {"erased", [](TUnitImageStore& s) { s.Erase(3); }, 0},
      {"emptied", [](TUnitImageStore& s) { s.Invalidate(); }, 0},
      {"grown",
       [&](TUnitImageStore& s) {
         TUnitImageStore::SetBounds(32 * kSlotBytes, TUnitImageStore::kDefaultProcessBound);
         s.Put(20, bytes, kUnit, 20);
         ASSERT_EQ(s.Slots(), 32u);
       },
       41},
  };
  for (const TCase& c : cases) {
    // Eight slots: units 3 and 11 share one.
    TUnitImageStore::SetBounds(8 * kSlotBytes, TUnitImageStore::kDefaultProcessBound);
    TUnitImageStore store;
    store.Put(3, bytes, kUnit, 8);
    ASSERT_EQ(store.Slots(), 8u);
    EXPECT_EQ(store.PackingOf(3), 0u) << "an image read from the disk is no packing";
    WriteInPlace(store, 3, 41);
    ASSERT_EQ(store.PackingOf(3), 41u);
    c.after(store);
    EXPECT_EQ(store.PackingOf(3), c.want) << c.what;
    if (c.want != 0) {
      EXPECT_NE(store.Find(3), nullptr) << c.what;
    }
  }
  TUnitImageStore::SetBounds(TUnitImageStore::kDefaultBound, TUnitImageStore::kDefaultProcessBound);
}

// A long transaction's store grows from small arrays to ones in whole huge
// pages and on; every regrowth keeps each image byte for byte, and the
// memory goes back when the store does.
TEST(UnitImageStoreTest, GrowingPastTheHugePageSizeKeepsEveryImage) {
  constexpr uint32_t kImage = 200;
  constexpr uint32_t kUnits = 40'000;  // about 8 MB of slots at the end
  const uint64_t seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937_64 random(seed);
  const size_t before = TUnitImageStore::ProcessBytes();
  TUnitImageStore::SetBounds(size_t{16} << 20, TUnitImageStore::kDefaultProcessBound);
  {
    TUnitImageStore store;
    std::vector<uint8_t> images(size_t{kUnits} * kImage);
    for (uint8_t& byte : images) byte = static_cast<uint8_t>(random());
    std::vector<size_t> sizes_seen;
    for (uint32_t unit = 1; unit <= kUnits; ++unit) {
      store.Put(unit, images.data() + size_t{unit - 1} * kImage, kImage, unit);
      if (sizes_seen.empty() || sizes_seen.back() != store.Slots())
        sizes_seen.push_back(store.Slots());
    }
    ASSERT_GE(store.Slots(), kUnits);
    ASSERT_GT(sizes_seen.size(), 5u) << "grew several times, across 1 MB and 2 MB";
    size_t wrong = 0;
    for (uint32_t unit = 1; unit <= kUnits; ++unit) {
      const uint8_t* image = store.Find(unit);
      if (image == nullptr ||
          std::memcmp(image, images.data() + size_t{unit - 1} * kImage, kImage) != 0)
        ++wrong;
    }
    EXPECT_EQ(wrong, 0u);
    EXPECT_EQ(TUnitImageStore::ProcessBytes() - before, store.Bytes());
  }
  EXPECT_EQ(TUnitImageStore::ProcessBytes(), before);
  TUnitImageStore::SetBounds(TUnitImageStore::kDefaultBound, TUnitImageStore::kDefaultProcessBound);
}

TEST(BufferCountTest, BoundedByMemoryAndCountAndAtLeastOne) {
  struct Case {
    int32_t size_setting;
    int32_t count_setting;
    uint32_t buffer_size;
    int32_t expected;
  };
  const Case cases[] = {
      {32768, 8192, 100, 32768 / 164},
      {32768, 8192, 0, 8192},
      {32768, 0, 0, 1},
      {10, 8192, 100, 1},
      {1 << 30, 5, 100, 5},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TBufferedFile::MaxBufferCountFor(c.size_setting, c.count_setting, c.buffer_size, 64),
              c.expected);
  }
}

}  // namespace
}  // namespace kt7
