// Which writes a flush makes when short gaps between its dirty units are
// covered from the image store, and what a failed covered write leaves: the
// units of a gap go out only with the bytes the file already holds, only
// where the store holds every one of them, and never in a flush made to free
// a buffer.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engine/storage/buffered_file.h"
#include "engine/storage/memory_file.h"
#include "engine/storage/sized_unit_file.h"
#include "engine/support/engine_error.h"

namespace kt7 {
namespace {

constexpr uint32_t kUnit = 16;
constexpr int64_t kDataOffset = 64;
constexpr uint32_t kUnits = 100;
// The store keeps this many units: after a read of every unit, 51..100.
constexpr size_t kStoreSlots = 50;

// An in-memory file that records its writes; the nth write from `fail_in`
// comes up short (nothing written), as on a full disk.
class TRecordingFile : public TMemoryFile {
 public:
  using TMemoryFile::TMemoryFile;
  struct Transfer {
    int64_t position;
    int32_t count;
    bool operator==(const Transfer&) const = default;
  };
  int32_t Write(int32_t handle, const void* buffer, int32_t count) override {
    const int64_t at = TBaseFile::Seek(handle, 1, 0);
    if (fail_in > 0 && --fail_in == 0) return 0;
    writes.push_back({at, count});
    return TMemoryFile::Write(handle, buffer, count);
  }
  bool Reserve(int64_t /*size*/, int64_t& was) override {
    was = -1;
    return true;
  }
  std::vector<Transfer> writes;
  int fail_in = 0;
};

class TFakeTable : public TBufferedFileOwner {
 public:
  bool InTransaction() const override { return in_transaction; }
  bool HasWritten() const override { return false; }
  void MarkWritten() override {}
  bool StrictChangeDetection() const override { return true; }
  bool ForceBufferFlush() const override { return false; }
  bool CheckForChangesOnMiss(TDataCursor*) override { return false; }
  bool in_transaction = false;
};

// 16-byte units after a 64-byte header, on a file the store serves (not in
// memory).
class TUnitFile : public test::TFakeUnitFile {
 public:
  TUnitFile(TFakeTable* table, TFileRegistry* registry)
      : TFakeUnitFile(table, registry, "Memory\\Gaps.dat") {}
  void RaiseBuffersCorrupt() override { RaiseTableError(MOVARI_FILECORRUPT, "Gaps"); }
  uint32_t GetUnitSize() override { return kUnit; }
  uint32_t GetBufferSize() override { return kUnit; }
  int64_t GetDataOffset() override { return kDataOffset; }
  // A fixed length: the file never grows.
  int64_t GetUnitCount() override { return kUnits; }
  int32_t GetMaxBufferCount() override { return max_buffers; }
  int32_t GetReadAheadCount() override { return 1; }
  int32_t GetListGrowth() override { return 64; }
  int32_t ReadAhead(TDataCursor*, int) override { return 1; }
  void IncrementUnitCount() override {}
  int32_t max_buffers = 8;
};

std::string Image(uint32_t n, char fill = 0) {
  return std::string(kUnit, fill != 0 ? fill : static_cast<char>('A' + n % 26));
}

using Transfer = TRecordingFile::Transfer;

Transfer Units(uint32_t first, uint32_t last) {
  return {kDataOffset + (first - 1) * int64_t{kUnit},
          static_cast<int32_t>((last - first + 1) * kUnit)};
}

class BufferedFileGapTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TUnitImageStore::SetBounds(kStoreSlots * (8 + kUnit), TUnitImageStore::kDefaultProcessBound);
    registry_.SetFileFactory([this](std::string_view name, bool) -> std::unique_ptr<TBaseFile> {
      auto made = std::make_unique<TRecordingFile>(name);
      disk_ = made.get();
      return made;
    });
    file_ = std::make_unique<TUnitFile>(&table_, &registry_);
    file_->CreateFile();
    file_->InMemory = false;
  }
  void TearDown() override {
    file_->FreeAllBuffers();
    file_->Close();
    TBufferedFile::SetCoveredGapBytes(gap_was_);
    TUnitImageStore::SetBounds(TUnitImageStore::kDefaultBound,
                               TUnitImageStore::kDefaultProcessBound);
  }

  // Units 1..100 on disk, each read once: the store holds 51..100, or with
  // `whole_` (a cache that holds the file whole) every unit.
  void Fill() {
    file_->FreeAllBuffers();
    file_->max_buffers = whole_ ? static_cast<int32_t>(2 * kUnits) : 8;
    TUnitImageStore::SetBounds(whole_ ? TUnitImageStore::kDefaultBound : kStoreSlots * (8 + kUnit),
                               TUnitImageStore::kDefaultProcessBound);
    std::string bytes(kDataOffset, 'H');
    for (uint32_t u = 1; u <= kUnits; ++u) bytes += Image(u);
    file_->Seek(0, 0);
    file_->Write(bytes.data(), static_cast<int32_t>(bytes.size()));
    file_->ResetCache();
    for (uint32_t u = 1; u <= kUnits; ++u) ASSERT_EQ(Get(u), Image(u));
    if (whole_) {
      for (uint32_t u = 1; u <= kUnits; ++u) ASSERT_NE(file_->FindCachedBuffer(u), nullptr) << u;
      for (uint32_t u = 1; u <= kUnits; ++u) ASSERT_NE(file_->ImageStore().Find(u), nullptr) << u;
    } else {
      ASSERT_EQ(file_->ImageStore().Slots(), kStoreSlots);
    }
    disk_->writes.clear();
  }

  std::string Get(uint32_t n) {
    TBuffer* buffer = nullptr;
    EXPECT_TRUE(file_->GetBuffer(nullptr, 0, n, false, 0, buffer));
    std::string bytes(reinterpret_cast<const char*>(buffer->Data()), buffer->Size());
    file_->ReleaseBuffer(buffer);
    return bytes;
  }
  void Change(uint32_t n, char fill) {
    TBuffer* buffer = nullptr;
    ASSERT_TRUE(file_->GetBuffer(nullptr, 0, n, false, 0, buffer));
    buffer->WriteData(Image(n, fill).data());
    file_->ReleaseBuffer(buffer);
  }
  // Changes the units inside a transaction, as a commit's flush finds them.
  void ChangeInTransaction(const std::set<uint32_t>& units, char fill) {
    table_.in_transaction = true;
    for (uint32_t u : units) Change(u, fill);
    table_.in_transaction = false;
  }
  void Commit() {
    file_->ReserveUnits();
    file_->WriteDirtyBuffers(false);
  }

  // Every unit on disk: the changed ones with `fill`, the rest as made.
  void ExpectDisk(const std::set<uint32_t>& changed, char fill) {
    std::string bytes(kUnits * kUnit, '\0');
    file_->Seek(0, kDataOffset);
    ASSERT_EQ(file_->Read(bytes.data(), static_cast<int32_t>(bytes.size()), true),
              static_cast<int32_t>(bytes.size()));
    for (uint32_t u = 1; u <= kUnits; ++u) {
      EXPECT_EQ(bytes.substr((u - 1) * kUnit, kUnit),
                changed.contains(u) ? Image(u, fill) : Image(u))
          << "unit " << u;
    }
  }

  bool whole_ = false;
  size_t gap_was_ = TBufferedFile::CoveredGapBytes();
  TFileRegistry registry_;
  TFakeTable table_;
  TRecordingFile* disk_ = nullptr;
  std::unique_ptr<TUnitFile> file_;
};

TEST_F(BufferedFileGapTest, ACommitCoversTheShortGapsTheStoreHolds) {
  struct Case {
    const char* what;
    size_t gap_units;  // the setting, in units
    std::set<uint32_t> changed;
    std::vector<Transfer> writes;
  };
  const Case cases[] = {
      {"a gap of one unit", 4, {60, 62}, {Units(60, 62)}},
      {"several gaps", 4, {60, 62, 65, 66, 70}, {Units(60, 70)}},
      {"a gap longer than the setting",
       2,
       {60, 63, 70, 74},
       {Units(60, 63), Units(70, 70), Units(74, 74)}},
      {"a gap the store lacks", 4, {10, 12}, {Units(10, 10), Units(12, 12)}},
      {"a gap the store holds in part", 4, {49, 52, 54}, {Units(49, 49), Units(52, 54)}},
      {"covering off", 0, {60, 62}, {Units(60, 60), Units(62, 62)}},
      {"adjacent units alone", 0, {60, 61, 62}, {Units(60, 62)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TBufferedFile::SetCoveredGapBytes(c.gap_units * kUnit);
    Fill();
    ChangeInTransaction(c.changed, 'x');
    Commit();
    EXPECT_EQ(disk_->writes, c.writes);
    ExpectDisk(c.changed, 'x');
    // What was written is what the store and the cache now give back.
    file_->FreeAllBuffers();
    for (uint32_t u : c.changed) EXPECT_EQ(Get(u), Image(u, 'x')) << u;
  }
}

// A file the cache holds whole: its clean cached units are decoded copies,
// so its gaps are covered from the store alone, which holds every unit read
// or written since the cache was last dropped.
TEST_F(BufferedFileGapTest, AFileTheCacheHoldsWholeCoversTheGapsItsStoreHolds) {
  struct Case {
    const char* what;
    size_t gap_units;
    std::set<uint32_t> read_again;  // after dropping the cache; empty: all
    std::set<uint32_t> changed;
    std::vector<Transfer> writes;
  };
  const Case cases[] = {
      {"a gap of one unit", 4, {}, {10, 12}, {Units(10, 12)}},
      {"several gaps", 4, {}, {3, 5, 8, 9, 13}, {Units(3, 13)}},
      {"a gap longer than the setting",
       2,
       {},
       {3, 7, 20},
       {Units(3, 3), Units(7, 7), Units(20, 20)}},
      {"units not read since the cache was dropped",
       4,
       {10, 12, 20, 21, 22},
       {10, 12, 20, 22},
       {Units(10, 10), Units(12, 12), Units(20, 22)}},
      {"covering off", 0, {}, {10, 12}, {Units(10, 10), Units(12, 12)}},
  };
  whole_ = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TBufferedFile::SetCoveredGapBytes(c.gap_units * kUnit);
    Fill();
    if (!c.read_again.empty()) {
      file_->FreeAllBuffers();
      for (uint32_t u : c.read_again) ASSERT_EQ(Get(u), Image(u));
      for (uint32_t u = 1; u <= kUnits; ++u) {
        EXPECT_EQ(file_->ImageStore().Find(u) != nullptr, c.read_again.contains(u)) << u;
      }
    }
    ChangeInTransaction(c.changed, 'x');
    Commit();
    EXPECT_EQ(disk_->writes, c.writes);
    ExpectDisk(c.changed, 'x');
    // Still the whole file in the cache, the written units as written.
    for (uint32_t u : c.changed) EXPECT_EQ(Get(u), Image(u, 'x')) << u;
    // A second commit over the same units covers from the images the first
    // one wrote.
    disk_->writes.clear();
    ChangeInTransaction(c.changed, 'w');
    Commit();
    EXPECT_EQ(disk_->writes, c.writes);
    ExpectDisk(c.changed, 'w');
  }
}

// A write that fails writes nothing of its run: the gap units keep their
// bytes, the run and the later ones stay dirty, and the next flush writes
// them as the first would have.
TEST_F(BufferedFileGapTest, AFailedCoveredWriteLeavesItsRunForTheNextFlush) {
  TBufferedFile::SetCoveredGapBytes(4 * kUnit);
  const std::set<uint32_t> changed = {60, 62, 80, 83};
  for (const auto& [whole, fail_at] :
       {std::pair{false, 1}, std::pair{false, 2}, std::pair{true, 1}, std::pair{true, 2}}) {
    SCOPED_TRACE("failing write " + std::to_string(fail_at) +
                 (whole ? ", the file cached whole" : ""));
    whole_ = whole;
    Fill();
    ChangeInTransaction(changed, 'y');
    disk_->fail_in = fail_at;
    bool failed = false;
    try {
      Commit();
    } catch (const EMOVARIEngineError&) {
      failed = true;
    }
    EXPECT_TRUE(failed);
    const std::set<uint32_t> first_run = {60, 62};
    ExpectDisk(fail_at == 1 ? std::set<uint32_t>{} : first_run, 'y');
    for (uint32_t u : changed) {
      const TBuffer* buffer = file_->FindCachedBuffer(u);
      ASSERT_NE(buffer, nullptr) << u;
      EXPECT_EQ(buffer->Dirty(), fail_at == 1 || u >= 80) << u;
    }
    disk_->writes.clear();
    Commit();
    const std::vector<Transfer> rest = {Units(80, 83)};
    const std::vector<Transfer> both = {Units(60, 62), Units(80, 83)};
    EXPECT_EQ(disk_->writes, fail_at == 1 ? both : rest);
    ExpectDisk(changed, 'y');
  }
}

// A flush made to free a buffer (a full cache of changed units outside a
// transaction) writes each run apart: it may skip pinned units.
TEST_F(BufferedFileGapTest, AFlushToFreeABufferCoversNoGap) {
  TBufferedFile::SetCoveredGapBytes(4 * kUnit);
  Fill();
  const std::set<uint32_t> changed = {60, 62, 64, 66, 68, 70, 72, 74};
  for (uint32_t u : changed) Change(u, 'z');
  disk_->writes.clear();
  EXPECT_EQ(Get(90), Image(90));  // no room: the changed units go first
  std::vector<Transfer> apart;
  for (uint32_t u : changed) apart.push_back(Units(u, u));
  EXPECT_EQ(disk_->writes, apart);
  ExpectDisk(changed, 'z');
}

}  // namespace
}  // namespace kt7
