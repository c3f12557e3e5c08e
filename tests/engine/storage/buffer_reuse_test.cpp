// Memory the cache hands out again: a new unit made from a block that held
// another unit's bytes (the heap, a slab, a recycled victim) starts zeroed,
// and the image store's slot mapping finds every unit it holds and never
// answers for one it does not, whatever its slot count.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/storage/base_file.h"
#include "engine/storage/buffered_file.h"
#include "engine/storage/memory_file.h"
#include "engine/storage/sized_unit_file.h"
#include "engine/support/engine_error.h"
#include "test_seed.h"

namespace kt7 {
namespace {

constexpr int64_t kDataOffset = test::kSizedUnitDataOffset;
using test::TFakeTable;
using test::TSizedUnitFile;

bool AllZero(const TBuffer& buffer) {
  for (uint32_t i = 0; i < buffer.Size(); ++i) {
    if (buffer.Data()[i] != 0) return false;
  }
  return true;
}

// Units made at the end of the file after blocks of other units were given
// back, on every path a new unit's memory comes from: the heap within the
// limit, the slabs of a transaction far past it, and a clean victim reused
// outside a transaction. Each new unit shows zeros only, never the 0xA5 fill
// its block held.
TEST(BufferReuseTest, ANewUnitStartsZeroedWhateverItsBlockHeldBefore) {
  struct Case {
    const char* name;
    uint32_t unit;
    int32_t limit;
    uint32_t units;    // units written and then dropped, per round
    bool transaction;  // written inside a transaction (rolled back) or flushed
  };
  const Case cases[] = {
      {"heap, within the limit", 100, 64, 40, true},
      {"slabs, far past the limit", 100, 8, 2000, true},
      {"slabs, page-sized units", 4096, 8, 600, true},
      {"victims outside a transaction", 100, 8, 200, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TFileRegistry registry;
    registry.SetFileFactory([](std::string_view name, bool) -> std::unique_ptr<TBaseFile> {
      return std::make_unique<TMemoryFile>(name);
    });
    TFakeTable table;
    TSizedUnitFile file(&table, &registry, c.unit, c.limit, "Reuse", 4);
    file.CreateFile();
    const std::string header(kDataOffset, 'H');
    file.Seek(0, 0);
    file.Write(header.data(), static_cast<int32_t>(header.size()));
    file.ResetCache();
    const std::vector<uint8_t> fill(c.unit, 0xA5);
    for (int round = 0; round < 3; ++round) {
      table.in_transaction = c.transaction;
      const int64_t start = file.unit_count;
      for (uint32_t n = 0; n < c.units; ++n) {
        TBuffer* buffer = nullptr;
        ASSERT_TRUE(file.GetBuffer(nullptr, 0, static_cast<uint32_t>(file.unit_count + 1), false, 0,
                                   buffer));
        ASSERT_EQ(buffer->Size(), c.unit);
        ASSERT_TRUE(AllZero(*buffer)) << "round " << round << ", unit " << buffer->Number();
        buffer->WriteData(fill.data());
        file.ReleaseBuffer(buffer);
      }
      if (c.transaction) {
        // A rollback: the blocks go back to the heap or the slabs.
        table.in_transaction = false;
        file.FreeAllBuffers();
        file.unit_count = start;
      } else {
        ASSERT_TRUE(file.WriteDirtyBuffers(false));
        file.TrimCache();
      }
    }
  }
}

// The store against a model of direct mapping, for slot counts that are and
// are not powers of two (the bound caps a store anywhere) and units up to the
// largest number: every unit the model says a slot holds is found with its
// own bytes, every other unit is a miss, through puts, erases and
// invalidations. The seed is printed on failure; KT7_STORE_MAPPING_STEPS
// sets the steps per slot count.
TEST(BufferReuseTest, TheImageStoreFindsEveryUnitItHoldsAndNoOther) {
  constexpr uint32_t kUnitSize = 24;
  constexpr size_t kSlotBytes = 8 + kUnitSize;  // a tag and an image
  const int steps = std::max(
      1, static_cast<int>(testsupport::NumberFromEnvironment("KT7_STORE_MAPPING_STEPS", 4000)));
  const uint32_t seed =
      testsupport::SeedFromEnvironment("KT7_STORE_MAPPING_SEED", std::random_device{}());
  SCOPED_TRACE(testsupport::SeedTrace("KT7_STORE_MAPPING_SEED", seed));
  std::mt19937 random(seed);
  struct RestoreBounds {
    ~RestoreBounds() {
      TUnitImageStore::SetBounds(TUnitImageStore::kDefaultBound,
                                 TUnitImageStore::kDefaultProcessBound);
    }
  } restore;
  auto image_of = [](uint32_t unit, uint32_t version) {
    std::vector<uint8_t> image(kUnitSize);
    for (uint32_t i = 0; i < kUnitSize; ++i) {
      image[i] = static_cast<uint8_t>((unit >> (8 * (i % 4))) ^ (version * 31 + i));
    }
    return image;
  };
  const size_t slot_counts[] = {1, 2, 3, 7, 100, 255, 256, 257, 1000, 4093, 4096, 65537};
  for (const size_t slots : slot_counts) {
    SCOPED_TRACE("slots " + std::to_string(slots));
    TUnitImageStore::SetBounds(slots * kSlotBytes, TUnitImageStore::kDefaultProcessBound);
    {
      TUnitImageStore store;
      std::unordered_map<size_t, std::pair<uint32_t, uint32_t>> model;  // slot: unit, version
      std::vector<uint32_t> seen;
      // Units near the top of the range too, where (unit - 1) times anything
      // overflows 32 bits.
      auto pick_unit = [&]() -> uint32_t {
        switch (random() % 4) {
          case 0:
            return static_cast<uint32_t>(1 + random() % (3 * slots + 1));
          case 1:
            return UINT32_MAX - static_cast<uint32_t>(random() % (3 * slots + 1));
          case 2:
            return !seen.empty() ? seen[random() % seen.size()] : 1u;
          default:
            return static_cast<uint32_t>(1 + random() % UINT32_MAX);
        }
      };
      uint32_t version = 0;
      for (int step = 0; step < steps; ++step) {
        const uint32_t unit = pick_unit();
        const int action = static_cast<int>(random() % 20);
        if (action < 14) {
          const std::vector<uint8_t> image = image_of(unit, ++version);
          store.Put(unit, image.data(), kUnitSize, static_cast<int64_t>(UINT32_MAX));
          ASSERT_EQ(store.Slots(), slots);
          model[(unit - 1) % slots] = {unit, version};
          seen.push_back(unit);
        } else if (action < 19) {
          store.Erase(unit);
          const auto held = model.find((unit - 1) % slots);
          if (held != model.end() && held->second.first == unit) model.erase(held);
        } else {
          store.Invalidate();
          model.clear();
        }
        // Every unit seen so far, and the one just picked.
        const uint32_t probe = seen.empty() ? unit : seen[random() % seen.size()];
        for (const uint32_t u : {unit, probe}) {
          const auto held = model.find((u - 1) % slots);
          const uint8_t* found = store.Find(u);
          if (held == model.end() || held->second.first != u) {
            ASSERT_EQ(found, nullptr) << "unit " << u << " at step " << step;
          } else {
            ASSERT_NE(found, nullptr) << "unit " << u << " at step " << step;
            ASSERT_EQ(std::memcmp(found, image_of(u, held->second.second).data(), kUnitSize), 0)
                << "unit " << u << " at step " << step;
          }
        }
      }
      // At the end, every slot of the model answers for its unit alone.
      for (const auto& [slot, held] : model) {
        const uint8_t* found = store.Find(held.first);
        ASSERT_NE(found, nullptr) << "unit " << held.first;
        EXPECT_EQ(std::memcmp(found, image_of(held.first, held.second).data(), kUnitSize), 0);
      }
    }
  }
}

}  // namespace
}  // namespace kt7
