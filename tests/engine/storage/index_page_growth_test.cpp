// Index page entries against a plain model while the page's storage grows
// past the room reserved for a full page and shrinks back: seeded runs of
// inserts, deletes, appends from another page, new entry counts (far beyond
// what a page holds, then back below) and pointer and subtree count edits on
// interior and leaf pages of several key sizes. Every entry must keep its key,
// pointer and count through each move of the storage, entries a new count
// adds must be zero whatever the storage held before, and the record total
// must follow the counts.
//
// KT7_INDEX_PAGE_GROWTH_SEED sets the seed (a fixed default, printed on failure).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine/storage/index_page.h"
#include "test_seed.h"

namespace kt7 {
namespace {

constexpr const char* kSeedVariable = "KT7_INDEX_PAGE_GROWTH_SEED";
constexpr uint32_t kPage = 1024;

struct ModelEntry {
  std::vector<uint8_t> key;
  int32_t pointer = 0;
  int32_t count = 0;
};

TIndexPageParams Params(int key_size) {
  TIndexPageParams p;
  p.key_size = key_size;
  p.unique = true;
  return p;
}

std::vector<uint8_t> RandomKey(std::mt19937& rng, int key_size) {
  std::vector<uint8_t> key(static_cast<size_t>(key_size));
  for (uint8_t& b : key) b = static_cast<uint8_t>(rng() | 1);  // never all zero
  return key;
}

void ExpectPageIs(const TIndexPage& page, const std::vector<ModelEntry>& model, bool interior,
                  const std::string& where) {
  ASSERT_EQ(page.GetEntryCount(), static_cast<int>(model.size())) << where;
  int64_t total = 0;
  for (size_t i = 0; i < model.size(); ++i) {
    const int a = static_cast<int>(i) + 1;
    const ModelEntry& m = model[i];
    ASSERT_EQ(std::memcmp(page.GetEntryKey(a), m.key.data(), m.key.size()), 0)
        << where << " entry " << a;
    ASSERT_EQ(page.GetEntryPointer(a), m.pointer) << where << " entry " << a;
    ASSERT_EQ(page.GetSubtreeCount(a), interior ? m.count : 1) << where << " entry " << a;
    total += interior ? m.count : 1;
  }
  ASSERT_EQ(page.GetRecordTotal(), total) << where;
}

TEST(IndexPageGrowthTest, EntriesSurviveGrowthBeyondTheReservedRoom) {
  const uint32_t seed = testsupport::SeedFromEnvironment(kSeedVariable, 71214u);
  SCOPED_TRACE(testsupport::SeedTrace(kSeedVariable, seed));
  std::mt19937 rng(seed);
  for (int run = 0; run < 12; ++run) {
    const int key_size = std::uniform_int_distribution<int>(1, 60)(rng);
    const bool interior = run % 2 == 0;
    TIndexPage page(kPage);
    page.Clear(Params(key_size));
    page.SetPageType(interior ? kPageInterior : kPageLeaf);
    TIndexPage source(kPage);
    source.Clear(Params(key_size));
    source.SetPageType(interior ? kPageInterior : kPageLeaf);
    std::vector<ModelEntry> model;
    std::vector<ModelEntry> source_model;
    for (int i = 0; i < 40; ++i) {
      ModelEntry e{RandomKey(rng, key_size), static_cast<int32_t>(rng()), 0};
      int position = i;
      source.InsertEntry(e.key.data(), position);
      source.SetEntryPointer(position, e.pointer);
      if (interior) {
        e.count = static_cast<int32_t>(rng() % 1000);
        source.SetSubtreeCount(position, e.count);
      }
      source_model.push_back(e);
    }
    // Well past a full page: the storage must move at least once.
    const int most = 3 * std::max(page.GetCapacity(), 1) + 50;
    for (int step = 0; step < 600; ++step) {
      const std::string where = "run " + std::to_string(run) + " step " + std::to_string(step);
      const int count = static_cast<int>(model.size());
      const uint32_t op = rng() % 8;
      switch (op) {
        case 0:
        case 1: {  // insert
          if (count >= most) break;
          const int at = static_cast<int>(rng() % static_cast<uint32_t>(count + 1));
          ModelEntry e{RandomKey(rng, key_size), 0, 0};
          int position = at;
          page.InsertEntry(e.key.data(), position);
          ASSERT_EQ(position, at + 1) << where;
          model.insert(model.begin() + at, e);
          break;
        }
        case 2: {  // delete
          if (count == 0) break;
          const int at = static_cast<int>(rng() % static_cast<uint32_t>(count));
          int a = at + 1;
          page.DeleteEntry(a);
          model.erase(model.begin() + at);
          break;
        }
        case 3: {  // a new count, growing with zero entries or cutting
          const int wanted = static_cast<int>(rng() % static_cast<uint32_t>(most + 1));
          page.SetEntryCount(wanted);
          model.resize(static_cast<size_t>(wanted),
                       ModelEntry{std::vector<uint8_t>(static_cast<size_t>(key_size), 0), 0, 0});
          break;
        }
        case 4: {  // append a run of the other page
          const int first = static_cast<int>(rng() % 40) + 1;
          const int last = std::min(40, first + static_cast<int>(rng() % 30));
          if (count + last - first + 1 > most) break;
          page.AppendEntriesFrom(source, first, last);
          model.insert(model.end(), source_model.begin() + (first - 1),
                       source_model.begin() + last);
          break;
        }
        case 5:
        case 6: {  // pointer and count edits
          if (count == 0) break;
          const int a = static_cast<int>(rng() % static_cast<uint32_t>(count)) + 1;
          model[a - 1].pointer = static_cast<int32_t>(rng());
          page.SetEntryPointer(a, model[a - 1].pointer);
          if (interior) {
            if (rng() % 2 == 0) {
              page.IncSubtreeCount(a);
              ++model[a - 1].count;
            } else {
              page.DecSubtreeCount(a);
              --model[a - 1].count;
            }
          }
          break;
        }
        default: {  // a key rewritten in place
          if (count == 0) break;
          const int a = static_cast<int>(rng() % static_cast<uint32_t>(count)) + 1;
          model[a - 1].key = RandomKey(rng, key_size);
          page.SetEntryKey(model[a - 1].key.data(), a);
          break;
        }
      }
      ExpectPageIs(page, model, interior, where + " op " + std::to_string(op));
      if (HasFatalFailure()) return;
    }
  }
}

}  // namespace
}  // namespace kt7
