// Units appended at the end of a buffered file, against a plain model: each
// new unit must read as zeros until written, however its buffer was made
// (fresh, a recycled victim, or a buffer kept from a dropped cache), and
// only the bytes a writer sets may differ from zero. Seeded runs mix partial
// writes of new and old units, reads, flushes, transactions that commit or
// roll back (with a scratch file past a small memory limit), caches dropped
// and files emptied or cut back under cached units, with a unit held pinned
// meanwhile; after every flush and commit the file must hold the model's
// bytes exactly.
//
// KT7_BUFFER_APPEND_SEED sets the seed (a fixed default, printed on failure).
#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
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

constexpr uint32_t kUnit = 40;
constexpr int64_t kDataOffset = 32;

using test::TFakeTable;

using TAppendFile = test::TModelledUnitFile;

constexpr uint32_t kDefaultSeed = 15122026u;

uint32_t SeedFromEnvironment() {
  return testsupport::SeedFromEnvironment("KT7_BUFFER_APPEND_SEED", kDefaultSeed);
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

class BufferedFileAppendTest : public ::testing::TestWithParam<Setup> {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/kt7_bufappend_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder_ = pattern;
    std::string name = folder_ + "/Appends.dat";
    std::replace(name.begin(), name.end(), '/', '\\');
    registry_.SetFileFactory([](std::string_view file_name, bool) {
      return std::unique_ptr<TBaseFile>(std::make_unique<TMemoryFile>(file_name));
    });
    file_ = std::make_unique<TAppendFile>(&table_, &registry_, name,
                                          TAppendFile::Shape{kUnit, kDataOffset, "Appends", 4});
    file_->read_ahead = 4;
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

  std::string Get(uint32_t unit, int direction) {
    TBuffer* buffer = nullptr;
    EXPECT_TRUE(file_->GetBuffer(nullptr, 0, unit, direction != 0, direction, buffer));
    std::string bytes(reinterpret_cast<const char*>(buffer->Data()), buffer->Size());
    file_->ReleaseBuffer(buffer);
    return bytes;
  }

  // Writes random letters over a random part of the unit (none at times),
  // as a record or a block is filled field by field; the rest keeps what the
  // buffer held. The unit is marked changed either way.
  void Scribble(std::mt19937& random, uint32_t unit, std::string& model) {
    const uint32_t from = static_cast<uint32_t>(random() % kUnit);
    const uint32_t length =
        random() % 8 == 0 ? 0 : 1 + static_cast<uint32_t>(random() % (kUnit - from));
    TBuffer* buffer = nullptr;
    ASSERT_TRUE(file_->GetBuffer(nullptr, 0, unit, false, 0, buffer));
    for (uint32_t at = from; at < from + length; ++at) {
      model[at] = static_cast<char>('a' + random() % 26);
      buffer->Data()[at] = static_cast<uint8_t>(model[at]);
    }
    buffer->SetDirty(true);
    file_->ReleaseBuffer(buffer);
  }

  // A new unit at the end: zeros as handed out, then partly written.
  void Append(std::mt19937& random, std::vector<std::string>& current, const std::string& where) {
    const auto unit = static_cast<uint32_t>(current.size() + 1);
    TBuffer* buffer = nullptr;
    ASSERT_TRUE(file_->GetBuffer(nullptr, 0, unit, false, 0, buffer));
    const std::string fresh(reinterpret_cast<const char*>(buffer->Data()), buffer->Size());
    file_->ReleaseBuffer(buffer);
    ASSERT_EQ(fresh, std::string(kUnit, '\0')) << where << ": new unit " << unit;
    current.emplace_back(kUnit, '\0');
    Scribble(random, unit, current.back());
  }

  void ExpectFileHolds(const std::vector<std::string>& units, const std::string& where) {
    std::string expected(kDataOffset, 'H');
    for (const std::string& image : units) expected += image;
    ASSERT_EQ(file_->GetSize(), static_cast<int64_t>(expected.size())) << where;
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

  // The file and the cache end after `units` units; cached units past the
  // end stay cached, stale, as after another writer cut the file.
  void CutTo(size_t units) {
    file_->unit_count = static_cast<int64_t>(units);
    file_->CutBack(kDataOffset + static_cast<int64_t>(units) * kUnit);
  }

  std::string folder_;
  TFileRegistry registry_;
  TFakeTable table_;
  std::unique_ptr<TAppendFile> file_;
};

TEST_P(BufferedFileAppendTest, AppendedUnitsShowOnlyWhatWasWrittenAndReachTheFileAsModelled) {
  const uint32_t base = SeedFromEnvironment();
  const uint32_t seed = base + static_cast<uint32_t>(GetParam().cache);
  SCOPED_TRACE(testsupport::SeedTrace("KT7_BUFFER_APPEND_SEED", base) + ", plus the cache limit");
  std::mt19937 random(seed);
  std::vector<std::string> current;    // what a reader must see now
  std::vector<std::string> committed;  // what the file holds outside a transaction
  constexpr size_t kMostUnits = 900;
  int commits = 0;
  int rollbacks = 0;
  int drops = 0;
  int cuts = 0;

  for (int step = 0; step < 2500; ++step) {
    const std::string where = "step " + std::to_string(step);
    const size_t count = current.size();
    const uint32_t pick = count == 0 ? 0 : 1 + static_cast<uint32_t>(random() % count);
    switch (random() % 14) {
      case 0:
      case 1:
      case 2: {  // a run of appends
        const int run = 1 + static_cast<int>(random() % 40);
        for (int k = 0; k < run && current.size() < kMostUnits; ++k) Append(random, current, where);
        break;
      }
      case 3:  // appends while a unit is held
        if (pick != 0) {
          TBuffer* held = nullptr;
          ASSERT_TRUE(file_->GetBuffer(nullptr, 0, pick, false, 0, held));
          for (int k = 0; k < 12 && current.size() < kMostUnits; ++k)
            Append(random, current, where);
          ASSERT_EQ(std::string(reinterpret_cast<const char*>(held->Data()), kUnit),
                    current[pick - 1])
              << where;
          file_->ReleaseBuffer(held);
        }
        break;
      case 4:
        if (pick != 0) Scribble(random, pick, current[pick - 1]);
        break;
      case 5:
      case 6:
        if (pick != 0) {
          const int direction = static_cast<int>(random() % 3);
          ASSERT_EQ(Get(pick, direction), current[pick - 1]) << where << ", unit " << pick;
        }
        break;
      case 7:
        if (!table_.in_transaction) {
          file_->WriteDirtyBuffers(false);
          ExpectFileHolds(current, where);
          committed = current;
        }
        break;
      case 8:
        if (!table_.in_transaction) {  // begin
          file_->WriteDirtyBuffers(false);
          committed = current;
          table_.in_transaction = true;
        }
        break;
      case 9:
        if (table_.in_transaction) {  // commit
          file_->ReserveUnits();
          file_->WriteDirtyBuffers(false);
          table_.in_transaction = false;
          file_->TrimCache();
          ExpectFileHolds(current, where + " (commit)");
          committed = current;
          ++commits;
        }
        break;
      case 10:
        if (table_.in_transaction) {  // rollback: the cache goes unwritten
          file_->FreeAllBuffers();
          file_->unit_count = static_cast<int64_t>(committed.size());
          current = committed;
          table_.in_transaction = false;
          file_->TrimCache();
          ExpectFileHolds(current, where + " (rollback)");
          ++rollbacks;
        }
        break;
      case 11:
        if (!table_.in_transaction) {  // another writer seen: the cache dropped
          file_->WriteDirtyBuffers(false);
          file_->FreeAllBuffers();
          ExpectFileHolds(current, where + " (dropped)");
          committed = current;
          ++drops;
        }
        break;
      case 12:
        if (!table_.in_transaction && random() % 3 == 0) {  // emptied, as a result is
          file_->FreeAllBuffers();
          CutTo(0);
          current.clear();
          committed.clear();
          ExpectFileHolds(current, where + " (emptied)");
        }
        break;
      default:
        if (!table_.in_transaction && count > 0) {  // cut back under cached units
          file_->WriteDirtyBuffers(false);
          const size_t keep = count - 1 - random() % std::min<size_t>(count, 30);
          CutTo(keep);
          current.resize(keep);
          committed = current;
          ExpectFileHolds(current, where + " (cut)");
          ++cuts;
        }
        break;
    }
    if (HasFatalFailure()) return;
  }
  if (table_.in_transaction) {
    file_->ReserveUnits();
    table_.in_transaction = false;
  }
  file_->WriteDirtyBuffers(false);
  ExpectFileHolds(current, "at the end");
  for (uint32_t unit = 1; unit <= current.size(); ++unit)
    ASSERT_EQ(Get(unit, kReadForward), current[unit - 1]) << "unit " << unit;
  EXPECT_GT(commits, 0);
  EXPECT_GT(rollbacks, 0);
  EXPECT_GT(drops, 0);
  EXPECT_GT(cuts, 0);
}

INSTANTIATE_TEST_SUITE_P(Caches, BufferedFileAppendTest,
                         ::testing::Values(Setup{"Small", 8, false, false},
                                           Setup{"SmallWithStore", 8, true, false},
                                           Setup{"LargerWithStore", 64, true, false},
                                           Setup{"SpillingWithStore", 16, true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kt7
