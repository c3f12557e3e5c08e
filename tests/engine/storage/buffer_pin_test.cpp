// Pins of cached units against a model of the cache's recency order: seeded
// runs of gets that hit at the head, hit further down or miss, pins held
// across the evictions of other units, units appended at the end, the unit
// count cut back under cached and pinned units, and the whole cache dropped
// under held pins. The model says which get must read the disk, which unit
// each miss pushes out (the least recently used one not pinned), when the
// cache must grow instead, and what every buffer holds; a get past the end
// must never be served from a unit cached from before.
//
// KT7_BUFFER_PIN_SEED sets the seed (a fixed default, printed on failure).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <list>
#include <map>
#include <memory>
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

constexpr uint32_t kUnit = 16;
// FindVictim's search depth.
constexpr size_t kVictimSearch = 64;

// An in-memory file that counts its reads.
class TReadCountingFile : public TMemoryFile {
 public:
  using TMemoryFile::TMemoryFile;
  int32_t Read(int32_t handle, void* buffer, int32_t count) override {
    ++reads;
    return TMemoryFile::Read(handle, buffer, count);
  }
  int reads = 0;
};

uint32_t Seed() {
  return testsupport::SeedFromEnvironment("KT7_BUFFER_PIN_SEED", 61214u);
}

// The cache as its rules say it must behave: the recency order (front: most
// recent), the pins and the limit.
struct CacheModel {
  std::list<uint32_t> order;
  std::map<uint32_t, int> pins;
  int64_t capacity = 1;

  bool Holds(uint32_t unit) const {
    return std::find(order.begin(), order.end(), unit) != order.end();
  }
  void Touch(uint32_t unit) {
    order.remove(unit);
    order.push_front(unit);
  }
  // The least recently used unpinned unit within the search depth; pinned
  // ones met on the way move to the front.
  bool FindVictim(uint32_t& victim) {
    for (size_t left = std::min(order.size(), kVictimSearch); left > 0; --left) {
      const uint32_t unit = order.back();
      if (pins[unit] == 0) {
        victim = unit;
        return true;
      }
      order.pop_back();
      order.push_front(unit);
    }
    return false;
  }
  // A buffer for a unit not cached, as the cache takes one.
  void Place(uint32_t unit) {
    if (static_cast<int64_t>(order.size()) < capacity) {
      order.push_front(unit);
      return;
    }
    uint32_t victim = 0;
    // Outside a transaction a failed search writes the dirty units and
    // searches again.
    if (FindVictim(victim) || FindVictim(victim)) {
      order.remove(victim);
      pins.erase(victim);
    } else {
      capacity += std::max<int64_t>({1, capacity / 8, 1});
    }
    order.push_front(unit);
  }
};

struct Held {
  TBuffer* buffer;
  uint32_t unit;
  std::string bytes;
  bool orphan;
};

class BufferPinTest : public ::testing::TestWithParam<int32_t> {
 protected:
  void SetUp() override {
    registry_.SetFileFactory([this](std::string_view name, bool) -> std::unique_ptr<TBaseFile> {
      auto made = std::make_unique<TReadCountingFile>(name);
      disk_ = made.get();
      return made;
    });
    file_ = std::make_unique<test::TSizedUnitFile>(&table_, &registry_, kUnit, GetParam(), "Pins",
                                                   /*list_growth=*/1);
    file_->CreateFile();
  }
  void TearDown() override {
    for (Held& held : held_) file_->ReleaseBuffer(held.buffer);
    held_.clear();
    file_.reset();
  }

  std::string Bytes(const TBuffer* buffer) const {
    return std::string(reinterpret_cast<const char*>(buffer->Data()), buffer->Size());
  }

  TFileRegistry registry_;
  test::TFakeTable table_;
  TReadCountingFile* disk_ = nullptr;
  std::unique_ptr<test::TSizedUnitFile> file_;
  std::vector<Held> held_;
};

TEST_P(BufferPinTest, PinsFollowTheRecencyOrderAcrossEvictionsCutsAndDrops) {
  const uint32_t base = Seed();
  const uint32_t seed = base + static_cast<uint32_t>(GetParam());
  SCOPED_TRACE(testsupport::SeedTrace("KT7_BUFFER_PIN_SEED", base));
  std::mt19937 random(seed);
  auto draw = [&] {
    std::string image(kUnit, '\0');
    for (char& c : image) c = static_cast<char>('a' + random() % 26);
    return image;
  };

  // Units 1..40 on disk, an empty cache.
  std::vector<std::string> disk;
  const std::string header(test::kSizedUnitDataOffset, 'H');
  std::string bytes = header;
  for (int i = 0; i < 40; ++i) {
    disk.push_back(draw());
    bytes += disk.back();
  }
  file_->Seek(0, 0);
  file_->Write(bytes.data(), static_cast<int32_t>(bytes.size()));
  file_->unit_count = 40;
  file_->ResetCache();
  CacheModel model;
  model.capacity = std::max(GetParam(), 1);

  int hits = 0;
  int misses = 0;
  int orphans = 0;
  for (int step = 0; step < 4000; ++step) {
    SCOPED_TRACE("step " + std::to_string(step));
    const auto count = static_cast<uint32_t>(file_->unit_count);
    const int action = static_cast<int>(random() % 100);
    if (action < 60) {
      // A get: mostly of the few most recent units, else anywhere.
      uint32_t unit = 1 + random() % count;
      if (random() % 2 == 0 && !model.order.empty()) {
        auto at = model.order.begin();
        std::advance(at, random() % std::min<size_t>(model.order.size(), 4));
        if (*at <= count) unit = *at;
      }
      const bool hit = model.Holds(unit);
      const int reads = disk_->reads;
      TBuffer* buffer = nullptr;
      ASSERT_TRUE(file_->GetBuffer(nullptr, 0, unit, false, 0, buffer));
      ASSERT_EQ(buffer->Number(), unit);
      ASSERT_EQ(disk_->reads - reads, hit ? 0 : 1) << "unit " << unit;
      ASSERT_EQ(Bytes(buffer), disk[unit - 1]) << "unit " << unit;
      if (hit) {
        model.Touch(unit);
        ++hits;
      } else {
        model.Place(unit);
        ++misses;
      }
      ++model.pins[unit];
      if (held_.size() < 4 && random() % 3 == 0) {
        held_.push_back({buffer, unit, Bytes(buffer), false});
      } else {
        file_->ReleaseBuffer(buffer);
        --model.pins[unit];
      }
    } else if (action < 75 && !held_.empty()) {
      const size_t i = random() % held_.size();
      Held held = held_[i];
      held_.erase(held_.begin() + static_cast<std::ptrdiff_t>(i));
      ASSERT_EQ(Bytes(held.buffer), held.bytes);
      if (!held.orphan) --model.pins[held.unit];
      file_->ReleaseBuffer(held.buffer);
    } else if (action < 87) {
      // A unit appended at the end, written and flushed. A unit cached there
      // from before the count was cut is stale: dropped, or refused while
      // pinned.
      const uint32_t unit = count + 1;
      const bool stale_pinned = model.Holds(unit) && model.pins[unit] > 0;
      TBuffer* buffer = nullptr;
      if (stale_pinned) {
        EXPECT_THROW(file_->GetBuffer(nullptr, 0, unit, false, 0, buffer), EMOVARIEngineError);
        ASSERT_EQ(file_->unit_count, count);
        continue;
      }
      const int reads = disk_->reads;
      ASSERT_TRUE(file_->GetBuffer(nullptr, 0, unit, false, 0, buffer));
      ASSERT_EQ(disk_->reads, reads) << "a new unit reads nothing";
      ASSERT_EQ(buffer->Number(), unit);
      ASSERT_EQ(Bytes(buffer), std::string(kUnit, '\0')) << "a new unit starts empty";
      ASSERT_EQ(file_->unit_count, count + 1);
      if (model.Holds(unit)) {
        model.order.remove(unit);
        model.pins.erase(unit);
      }
      model.Place(unit);
      const std::string image = draw();
      buffer->WriteData(image.data());
      file_->ReleaseBuffer(buffer);
      file_->WriteDirtyBuffers(false);
      if (disk.size() < unit) disk.resize(unit);
      disk[unit - 1] = image;
    } else if (action < 97) {
      // The count cut back (as a failed append takes its unit back); what the
      // cache holds past it stays, stale.
      if (count > 4) file_->unit_count = count - 1 - random() % 3;
    } else {
      file_->FreeAllBuffers();
      model.order.clear();
      model.pins.clear();
      for (Held& held : held_) {
        if (!held.orphan) ++orphans;
        held.orphan = true;
      }
    }
    // Every held pin keeps its bytes; one still cached is the cache's copy.
    for (const Held& held : held_) {
      ASSERT_EQ(Bytes(held.buffer), held.bytes) << "held unit " << held.unit;
      if (!held.orphan) {
        ASSERT_EQ(file_->FindCachedBuffer(held.unit), held.buffer) << "held unit " << held.unit;
        ASSERT_EQ(held.buffer->PinCount(), model.pins[held.unit]) << "held unit " << held.unit;
      }
    }
    ASSERT_EQ(file_->BufferCount(), model.order.size());
    ASSERT_EQ(file_->CacheLimit(), model.capacity);
  }
  // The run met every case.
  EXPECT_GT(hits, 100);
  EXPECT_GT(misses, 100);
  EXPECT_GT(orphans, 0);
  if (GetParam() <= 2) {
    EXPECT_GT(model.capacity, GetParam()) << "the cache never grew";
  }
}

INSTANTIATE_TEST_SUITE_P(CacheLimits, BufferPinTest, ::testing::Values(1, 2, 3, 6, 12),
                         [](const ::testing::TestParamInfo<int32_t>& info) {
                           return "Limit" + std::to_string(info.param);
                         });

}  // namespace
}  // namespace kt7
