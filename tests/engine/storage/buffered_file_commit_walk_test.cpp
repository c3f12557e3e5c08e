// A commit's walk visits only the buffers handed out since its cache was
// last found clean. Seeded runs drive three files of one table at once:
// reads with read-ahead over caches far smaller than the files (buffers
// recycled), appends and rewrites, buffers held across other work and
// across commits and written through the held pointer later, flushes and
// trims outside a transaction, transactions that spill to a scratch file,
// commit (every file reserved, then every file written, as a table commits)
// or roll back. After every commit and flush each file must hold the model's
// bytes, and a commit must write only units changed since the last one. A
// dirty buffer the walk misses stays unwritten and shows as a difference.
//
// KT7_COMMIT_WALK_SEED sets the seed (a fixed default, printed on failure),
// KT7_COMMIT_WALK_STEPS the steps of each run.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <ostream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/storage/base_file.h"
#include "engine/storage/buffered_file.h"
#include "engine/storage/memory_file.h"
#include "engine/storage/sized_unit_file.h"
#include "engine/support/engine_error.h"
#include "test_seed.h"

namespace kt7 {
namespace {

constexpr uint32_t kUnit = 32;
constexpr int64_t kOffset = test::kSizedUnitDataOffset;
constexpr size_t kFiles = 3;

// An in-memory file that records the units each write covers.
class TRecordingFile : public TMemoryFile {
 public:
  using TMemoryFile::TMemoryFile;
  int32_t Write(int32_t handle, const void* buffer, int32_t count) override {
    const int64_t at = TBaseFile::Seek(handle, 1, 0);
    if (at >= kOffset) {
      for (int64_t unit = (at - kOffset) / kUnit; unit < (at - kOffset + count) / kUnit; ++unit)
        written.insert(static_cast<uint32_t>(unit + 1));
    }
    return TMemoryFile::Write(handle, buffer, count);
  }
  bool Reserve(int64_t /*size*/, int64_t& was) override {
    was = -1;
    return true;
  }
  std::set<uint32_t> written;
};

uint32_t Seed() {
  return testsupport::SeedFromEnvironment("KT7_COMMIT_WALK_SEED", 61214u);
}

int Steps() {
  return std::max(
      1, static_cast<int>(testsupport::NumberFromEnvironment("KT7_COMMIT_WALK_STEPS", 4000)));
}

struct Setup {
  const char* name;
  bool store;  // on disk: the image store, and a transaction may spill
};

void PrintTo(const Setup& setup, std::ostream* out) {
  *out << setup.name;
}

class BufferedFileCommitWalkTest : public ::testing::TestWithParam<Setup> {
 protected:
  struct File {
    std::unique_ptr<test::TSizedUnitFile> file;
    TRecordingFile* disk = nullptr;
    std::vector<std::string> current;    // what a reader sees now
    std::vector<std::string> committed;  // what the disk holds
    std::set<uint32_t> changed;          // units written since the disk last took them
    std::vector<TBuffer*> held;
  };

  void SetUp() override {
    char pattern[] = "/tmp/kt7_commitwalk_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder_ = pattern;
    gap_bytes_ = TBufferedFile::CoveredGapBytes();
    // Every unit a commit writes is one it changed.
    TBufferedFile::SetCoveredGapBytes(0);
    TBufferedFile::SetUntouchedWalksSkipped(true);
    if (GetParam().store) TBufferedFile::SetTransactionMemoryLimit(12 * (kUnit + 160));
    registry_.SetFileFactory([this](std::string_view file_name, bool) {
      auto made = std::make_unique<TRecordingFile>(file_name);
      made_ = made.get();
      return std::unique_ptr<TBaseFile>(std::move(made));
    });
    for (size_t f = 0; f < kFiles; ++f) {
      File& file = files_[f];
      file.file = std::make_unique<test::TSizedUnitFile>(&table_, &registry_, kUnit,
                                                         static_cast<int32_t>(6 + 5 * f),
                                                         "Walk" + std::to_string(f), 4);
      std::string name = folder_ + "/Walk" + std::to_string(f) + ".dat";
      std::replace(name.begin(), name.end(), '/', '\\');
      file.file->FileName = name;
      file.file->CreateFile();
      file.disk = made_;
      file.file->InMemory = !GetParam().store;
      const std::string header(kOffset, 'H');
      file.file->Seek(0, 0);
      file.file->Write(header.data(), static_cast<int32_t>(header.size()));
      file.file->ResetCache();
    }
  }

  void TearDown() override {
    for (File& file : files_) {
      for (TBuffer* held : file.held) file.file->ReleaseBuffer(held);
      file.file.reset();
    }
    TBufferedFile::SetCoveredGapBytes(gap_bytes_);
    TBufferedFile::SetTransactionMemoryLimit(-1);
    std::filesystem::remove_all(folder_);
  }

  std::string Draw() {
    std::string image(kUnit, '\0');
    for (char& c : image) c = static_cast<char>('a' + random_() % 26);
    return image;
  }

  TBuffer* Pin(File& file, uint32_t unit, int direction) {
    TBuffer* buffer = nullptr;
    EXPECT_TRUE(file.file->GetBuffer(nullptr, 0, unit, direction != 0, direction, buffer));
    return buffer;
  }

  void Put(File& file, uint32_t unit) {
    if (unit > file.current.size()) file.current.push_back({});
    file.current[unit - 1] = Draw();
    TBuffer* buffer = Pin(file, unit, 0);
    ASSERT_NE(buffer, nullptr);
    buffer->WriteData(file.current[unit - 1].data());
    file.file->ReleaseBuffer(buffer);
    file.changed.insert(unit);
  }

  void ReleaseHeld(File& file) {
    for (TBuffer* held : file.held) file.file->ReleaseBuffer(held);
    file.held.clear();
  }

  void ExpectDiskHolds(File& file, const std::string& where) {
    std::string expected(kOffset, 'H');
    for (const std::string& image : file.current) expected += image;
    std::string actual(expected.size(), '\0');
    file.file->Seek(0, 0);
    ASSERT_EQ(file.file->Read(actual.data(), static_cast<int32_t>(actual.size()), true),
              static_cast<int32_t>(actual.size()))
        << where;
    for (size_t at = kOffset; at < expected.size(); at += kUnit) {
      ASSERT_EQ(actual.substr(at, kUnit), expected.substr(at, kUnit))
          << where << ", unit " << (at - kOffset) / kUnit + 1;
    }
  }

  // Every file reserved, then every file written, as a table commits; then
  // each disk holds its model and took only changed units.
  void Commit(const std::string& where) {
    for (File& file : files_) {
      file.disk->written.clear();
      file.file->ReserveUnits();
    }
    for (File& file : files_) file.file->WriteDirtyBuffers(false);
    table_.in_transaction = false;
    for (size_t f = 0; f < kFiles; ++f) {
      File& file = files_[f];
      const std::string at = where + ", file " + std::to_string(f);
      for (uint32_t unit : file.disk->written)
        ASSERT_TRUE(file.changed.count(unit) != 0)
            << at << ": unchanged unit " << unit << " written";
      ExpectDiskHolds(file, at);
      if (HasFatalFailure()) return;
      file.committed = file.current;
      file.changed.clear();
      if (random_() % 2 == 0) file.file->TrimCache();
    }
  }

  std::string folder_;
  size_t gap_bytes_ = 0;
  TFileRegistry registry_;
  test::TFakeTable table_;
  TRecordingFile* made_ = nullptr;
  std::array<File, kFiles> files_;
  std::mt19937 random_;
};

TEST_P(BufferedFileCommitWalkTest, CommitsWriteEveryChangedUnitOfEveryFile) {
  const uint32_t seed = Seed();
  const int steps = Steps();
  SCOPED_TRACE(testsupport::SeedTrace("KT7_COMMIT_WALK_SEED", seed));
  random_.seed(seed);
  const int64_t spilled_before = TBufferedFile::SpilledUnitTotal();
  int commits = 0;
  int pinned_commits = 0;
  for (int step = 0; step < steps; ++step) {
    const std::string where = "step " + std::to_string(step);
    File& file = files_[random_() % kFiles];
    const auto count = static_cast<uint32_t>(file.current.size());
    const uint32_t pick = count == 0 ? 0 : 1 + static_cast<uint32_t>(random_() % count);
    switch (random_() % 14) {
      case 0:
      case 1: {  // appends
        const int run = 1 + static_cast<int>(random_() % 25);
        for (int k = 0; k < run && file.current.size() < 600; ++k)
          Put(file, static_cast<uint32_t>(file.current.size() + 1));
        break;
      }
      case 2:
      case 3:  // rewrites, often of recent units (a long transaction's spilled ones)
        for (int k = 0; pick != 0 && k < 1 + static_cast<int>(random_() % 6); ++k) {
          const uint32_t back = random_() % std::min<uint32_t>(count, 40);
          Put(file,
              random_() % 2 == 0 ? count - back : 1 + static_cast<uint32_t>(random_() % count));
        }
        break;
      case 4:
      case 5:
      case 6:
        if (pick != 0) {  // reads, some with read-ahead either way
          const int direction = static_cast<int>(random_() % 3);
          const uint32_t last = std::min(count, pick + static_cast<uint32_t>(random_() % 40));
          for (uint32_t unit = pick; unit <= last; ++unit) {
            TBuffer* buffer = Pin(file, unit, direction);
            ASSERT_NE(buffer, nullptr) << where;
            ASSERT_EQ(std::string(reinterpret_cast<const char*>(buffer->Data()), kUnit),
                      file.current[unit - 1])
                << where << ", unit " << unit;
            file.file->ReleaseBuffer(buffer);
          }
        }
        break;
      case 7:
        if (pick != 0 && file.held.size() < 3) file.held.push_back(Pin(file, pick, 0));
        break;
      case 8:
        if (!file.held.empty()) {  // the holder writes through its pointer, later
          TBuffer* held = file.held[random_() % file.held.size()];
          file.current[held->Number() - 1] = Draw();
          held->WriteData(file.current[held->Number() - 1].data());
          file.changed.insert(held->Number());
          if (random_() % 2 == 0) ReleaseHeld(file);
        }
        break;
      case 9:
        ReleaseHeld(file);
        break;
      case 10:
        if (!table_.in_transaction) {
          // A transaction begins with everything written, as a table's does.
          for (File& each : files_) {
            if (std::any_of(each.held.begin(), each.held.end(),
                            [](const TBuffer* held) { return held->Dirty(); })) {
              ReleaseHeld(each);
            }
            each.file->WriteDirtyBuffers(false);
            ExpectDiskHolds(each, where + " (begin)");
            each.committed = each.current;
            each.changed.clear();
          }
          table_.in_transaction = true;
        } else if (random_() % 2 == 0) {
          // A held buffer the holder wrote must be given back first; clean
          // ones stay held across the commit.
          bool pinned = false;
          for (File& each : files_) {
            if (std::any_of(each.held.begin(), each.held.end(),
                            [](const TBuffer* held) { return held->Dirty(); })) {
              ReleaseHeld(each);
            }
            pinned = pinned || !each.held.empty();
          }
          Commit(where);
          ++commits;
          pinned_commits += pinned ? 1 : 0;
        }
        break;
      case 11:
        if (table_.in_transaction && random_() % 2 == 0) {  // rollback
          for (File& each : files_) {
            ReleaseHeld(each);
            each.file->FreeAllBuffers();
            each.file->unit_count = static_cast<int64_t>(each.committed.size());
            each.current = each.committed;
            each.changed.clear();
          }
          table_.in_transaction = false;
        }
        break;
      case 12:
        if (!table_.in_transaction && std::none_of(file.held.begin(), file.held.end(),
                                                   [](const TBuffer* h) { return h->Dirty(); })) {
          file.disk->written.clear();
          file.file->WriteDirtyBuffers(false);
          ExpectDiskHolds(file, where + " (flush)");
          file.committed = file.current;
          file.changed.clear();
        }
        break;
      default:
        if (!table_.in_transaction) file.file->TrimCache();
        break;
    }
    if (HasFatalFailure()) return;
  }
  for (File& file : files_) ReleaseHeld(file);
  table_.in_transaction = true;
  Commit("at the end");
  // The paths the run is for were taken.
  if (seed == 61214u && steps >= 2000) {
    EXPECT_GT(commits, 20);
    EXPECT_GT(pinned_commits, 5);
    EXPECT_EQ(TBufferedFile::SpilledUnitTotal() > spilled_before, GetParam().store);
  }
}

INSTANTIATE_TEST_SUITE_P(Files, BufferedFileCommitWalkTest,
                         ::testing::Values(Setup{"InMemory", false}, Setup{"OnDisk", true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kt7
