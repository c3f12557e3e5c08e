// The buffer cache against a plain model of the file: seeded runs of appends
// in order and out of it, rewrites, reads in both directions with read-ahead,
// forward runs, held buffers, flushes, trims, and transactions that commit or
// roll back, over caches far smaller than the file, with and without the
// image store and a transaction's scratch file. Every read must show the
// model's bytes, every flush must write its units once each in ascending
// order, and after every flush outside a transaction and every commit the
// file must hold the model's bytes exactly.
//
// KT7_BUFFER_DIFF_STEPS sets the steps of each run (default 3000),
// KT7_BUFFER_DIFF_SEED the seed (a fixed default, printed on failure).
#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <ostream>
#include <random>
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

constexpr uint32_t kUnit = 24;
constexpr int64_t kDataOffset = 40;

// An in-memory file that records where each write went.
class TRecordingFile : public TMemoryFile {
 public:
  using TMemoryFile::TMemoryFile;
  struct Transfer {
    int64_t position;
    int32_t count;
  };
  int32_t Write(int32_t handle, const void* buffer, int32_t count) override {
    writes.push_back({TBaseFile::Seek(handle, 1, 0), count});
    return TMemoryFile::Write(handle, buffer, count);
  }
  bool Reserve(int64_t /*size*/, int64_t& was) override {
    was = -1;
    return true;
  }
  std::vector<Transfer> writes;
};

using test::TFakeTable;

using TUnitFile = test::TModelledUnitFile;

constexpr uint32_t kDefaultSeed = 20261214u;

uint32_t SeedFromEnvironment() {
  return testsupport::SeedFromEnvironment("KT7_BUFFER_DIFF_SEED", kDefaultSeed);
}

int StepsFromEnvironment() {
  return std::max(
      1, static_cast<int>(testsupport::NumberFromEnvironment("KT7_BUFFER_DIFF_STEPS", 3000)));
}

struct Setup {
  const char* name;
  int32_t cache;  // the cache limit in units
  bool store;     // the file lies "on disk": the image store serves misses
  bool spill;     // a transaction spills to a scratch file beyond a few units
};

void PrintTo(const Setup& setup, std::ostream* out) {
  *out << setup.name;
}

class BufferedFileDifferentialTest : public ::testing::TestWithParam<Setup> {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/kt7_bufdiff_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder_ = pattern;
    std::string name = folder_ + "/Units.dat";
    std::replace(name.begin(), name.end(), '/', '\\');
    registry_.SetFileFactory([this](std::string_view file_name, bool) {
      auto made = std::make_unique<TRecordingFile>(file_name);
      disk_ = made.get();
      return std::unique_ptr<TBaseFile>(std::move(made));
    });
    file_ = std::make_unique<TUnitFile>(&table_, &registry_, name,
                                        TUnitFile::Shape{kUnit, kDataOffset, "Units", 8});
    file_->CreateFile();
    file_->InMemory = !GetParam().store;
    const std::string header(kDataOffset, 'H');
    file_->Seek(0, 0);
    file_->Write(header.data(), static_cast<int32_t>(header.size()));
    file_->max_buffers = GetParam().cache;
    file_->ResetCache();
    if (GetParam().spill) {
      TBufferedFile::SetTransactionMemoryLimit(static_cast<int64_t>(GetParam().cache) *
                                               (kUnit + 160) * 2);
    }
  }
  void TearDown() override {
    file_.reset();
    TBufferedFile::SetTransactionMemoryLimit(-1);
    std::filesystem::remove_all(folder_);
  }

  std::string Draw(std::mt19937& random) {
    std::string image(kUnit, '\0');
    for (char& c : image) c = static_cast<char>('a' + random() % 26);
    return image;
  }

  std::string Get(uint32_t unit, int direction) {
    TBuffer* buffer = nullptr;
    EXPECT_TRUE(file_->GetBuffer(nullptr, 0, unit, direction != 0, direction, buffer));
    std::string bytes(reinterpret_cast<const char*>(buffer->Data()), buffer->Size());
    file_->ReleaseBuffer(buffer);
    return bytes;
  }
  void Put(uint32_t unit, const std::string& image) {
    TBuffer* buffer = nullptr;
    ASSERT_TRUE(file_->GetBuffer(nullptr, 0, unit, false, 0, buffer));
    buffer->WriteData(image.data());
    file_->ReleaseBuffer(buffer);
  }

  // The writes since `from`: whole units, ascending, none overlapping.
  void ExpectAscendingWrites(size_t from, const std::string& where) {
    int64_t end = kDataOffset;
    for (size_t i = from; i < disk_->writes.size(); ++i) {
      const auto& write = disk_->writes[i];
      ASSERT_GE(write.position, end) << where << ": write " << i - from << " goes back";
      ASSERT_EQ((write.position - kDataOffset) % kUnit, 0) << where;
      ASSERT_EQ(write.count % static_cast<int32_t>(kUnit), 0) << where;
      end = write.position + write.count;
    }
  }

  void ExpectFileHolds(const std::vector<std::string>& units, const std::string& where) {
    std::string expected(kDataOffset, 'H');
    for (const std::string& image : units) expected += image;
    std::string actual(expected.size(), '\0');
    file_->Seek(0, 0);
    ASSERT_EQ(file_->Read(actual.data(), static_cast<int32_t>(actual.size()), true),
              static_cast<int32_t>(actual.size()))
        << where;
    for (size_t at = 0; at < expected.size(); at += kUnit) {
      ASSERT_EQ(actual.substr(at, kUnit), expected.substr(at, kUnit))
          << where << ": bytes from " << at;
    }
  }

  std::string folder_;
  TFileRegistry registry_;
  TFakeTable table_;
  TRecordingFile* disk_ = nullptr;
  std::unique_ptr<TUnitFile> file_;
};

TEST_P(BufferedFileDifferentialTest, ReadsFlushesAndCommitsMatchAPlainModel) {
  const uint32_t seed = SeedFromEnvironment();
  const int steps = StepsFromEnvironment();
  SCOPED_TRACE(testsupport::SeedTrace("KT7_BUFFER_DIFF_SEED", seed) + ", " + std::to_string(steps) +
               " steps");
  std::mt19937 random(seed);
  const int64_t spilled_before = TBufferedFile::SpilledUnitTotal();
  std::vector<std::string> current;    // what a reader must see now
  std::vector<std::string> committed;  // what the file holds outside a transaction
  constexpr size_t kMostUnits = 1500;

  for (int step = 0; step < steps; ++step) {
    const std::string where = "step " + std::to_string(step);
    const size_t count = current.size();
    const uint32_t pick = count == 0 ? 0 : 1 + static_cast<uint32_t>(random() % count);
    const size_t writes_before = disk_->writes.size();
    const bool orderly = !table_.in_transaction && file_->SpilledUnits() == 0;
    switch (random() % 12) {
      case 0:
      case 1: {  // a run of appends, in order
        const int run = 1 + static_cast<int>(random() % 60);
        for (int k = 0; k < run && current.size() < kMostUnits; ++k) {
          const auto unit = static_cast<uint32_t>(current.size() + 1);
          current.push_back(Draw(random));
          Put(unit, current.back());
          if (orderly) ExpectAscendingWrites(writes_before, where);
        }
        break;
      }
      case 2: {  // appends with rewrites of recent units among them
        const int run = 1 + static_cast<int>(random() % 30);
        for (int k = 0; k < run && current.size() < kMostUnits; ++k) {
          const auto unit = static_cast<uint32_t>(current.size() + 1);
          current.push_back(Draw(random));
          Put(unit, current.back());
          const uint32_t back =
              unit - static_cast<uint32_t>(random() % std::min<uint32_t>(unit, 12));
          current[back - 1] = Draw(random);
          Put(back, current[back - 1]);
        }
        break;
      }
      case 3:
        if (pick != 0) {
          current[pick - 1] = Draw(random);
          Put(pick, current[pick - 1]);
        }
        break;
      case 4:
      case 5:
        if (pick != 0) {
          file_->read_ahead = 1 + static_cast<int32_t>(random() % 12);
          const int direction = static_cast<int>(random() % 3);
          ASSERT_EQ(Get(pick, direction), current[pick - 1]) << where << ", unit " << pick;
        }
        break;
      case 6:
        if (pick != 0) {  // a forward run, as a scan of the whole file reads
          file_->read_ahead = GetParam().cache;
          const uint32_t last =
              std::min<uint32_t>(static_cast<uint32_t>(count), pick + random() % 200);
          for (uint32_t unit = pick; unit <= last; ++unit)
            ASSERT_EQ(Get(unit, kReadForward), current[unit - 1]) << where << ", unit " << unit;
        }
        break;
      case 7:
        if (pick != 0) {  // appends while another holder pins a unit
          TBuffer* held = nullptr;
          ASSERT_TRUE(file_->GetBuffer(nullptr, 0, pick, false, 0, held));
          for (int k = 0; k < 20 && current.size() < kMostUnits; ++k) {
            const auto unit = static_cast<uint32_t>(current.size() + 1);
            current.push_back(Draw(random));
            Put(unit, current.back());
          }
          ASSERT_EQ(std::string(reinterpret_cast<const char*>(held->Data()), kUnit),
                    current[pick - 1])
              << where;
          file_->ReleaseBuffer(held);
        }
        break;
      case 8:
        if (!table_.in_transaction) {
          file_->WriteDirtyBuffers(false);
          if (orderly) ExpectAscendingWrites(writes_before, where);
          ExpectFileHolds(current, where);
          committed = current;
        }
        break;
      case 9:
        if (!table_.in_transaction && random() % 2 == 0) {
          file_->TrimCache();
        } else if (!table_.in_transaction) {
          file_->WriteDirtyBuffers(false);
          ExpectFileHolds(current, where);
          committed = current;
          table_.in_transaction = true;
        }
        break;
      case 10:
        if (table_.in_transaction) {  // commit
          file_->ReserveUnits();
          const size_t from = disk_->writes.size();
          const bool spilled = file_->SpilledUnits() > 0;
          file_->WriteDirtyBuffers(false);
          if (!spilled) ExpectAscendingWrites(from, where + " (commit)");
          table_.in_transaction = false;
          file_->TrimCache();
          ExpectFileHolds(current, where + " (commit)");
          committed = current;
        }
        break;
      default:
        if (table_.in_transaction && random() % 3 == 0) {  // rollback
          file_->FreeAllBuffers();
          file_->unit_count = static_cast<int64_t>(committed.size());
          current = committed;
          table_.in_transaction = false;
          file_->TrimCache();
          ExpectFileHolds(current, where + " (rollback)");
        }
        break;
    }
    if (HasFatalFailure()) return;
    if (!table_.in_transaction) {
      ASSERT_LE(static_cast<int64_t>(file_->BufferCount()), file_->CacheLimit()) << where;
    }
  }
  if (table_.in_transaction) {
    file_->ReserveUnits();
    file_->WriteDirtyBuffers(false);
    table_.in_transaction = false;
  } else {
    file_->WriteDirtyBuffers(false);
  }
  ExpectFileHolds(current, "at the end");
  for (uint32_t unit = 1; unit <= current.size(); ++unit)
    ASSERT_EQ(Get(unit, kReadForward), current[unit - 1]) << "unit " << unit;
  // The paths each setup is for were taken. The default seed takes them
  // all; another seed may miss a transaction long enough to spill.
  if (seed == kDefaultSeed && steps >= 1000) {
    EXPECT_EQ(file_->ImageStore().Slots() > 0, GetParam().store);
    EXPECT_EQ(TBufferedFile::SpilledUnitTotal() > spilled_before, GetParam().spill);
  }
}

INSTANTIATE_TEST_SUITE_P(Caches, BufferedFileDifferentialTest,
                         ::testing::Values(Setup{"Small", 8, false, false},
                                           Setup{"SmallWithStore", 8, true, false},
                                           Setup{"LargerWithStore", 96, true, false},
                                           Setup{"SpillingWithStore", 16, true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kt7
