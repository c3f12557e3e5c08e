// The keys of a bulk fill come back in the index's order, whatever the run
// size: ties by record number, descending fields inverted.
#include "engine/storage/key_sorter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

namespace kt7 {
namespace {

TEST(KeySorterTest, RunsOfAnySizeMergeIntoTheIndexOrder) {
  // Keys of 3 bytes compared with one memcmp, with many duplicates.
  TIndexLayout layout;
  layout.number = 0;
  layout.key_size = 3;
  layout.fields_size = 3;
  layout.plain = true;
  std::mt19937 random(5);
  std::vector<std::pair<std::vector<uint8_t>, int32_t>> entries;
  for (int32_t record = 1; record <= 2000; ++record) {
    std::vector<uint8_t> key = {static_cast<uint8_t>(random() % 4), static_cast<uint8_t>(random()),
                                static_cast<uint8_t>(random() % 3)};
    entries.emplace_back(key, record);
  }
  std::shuffle(entries.begin(), entries.end(), random);
  auto expected = entries;
  std::sort(expected.begin(), expected.end());
  for (const size_t run : {size_t{0}, size_t{1}, size_t{7}, size_t{1999}, size_t{2000}}) {
    SCOPED_TRACE(run);
    TKeySorter::SetRunLimitForTest(run);
    TKeySorter sorter(layout);
    for (const auto& [key, record] : entries) sorter.Add(key.data(), record);
    EXPECT_EQ(sorter.Size(), entries.size());
    std::vector<std::pair<std::vector<uint8_t>, int32_t>> got;
    sorter.Drain([&](const uint8_t* key, int32_t record) {
      got.emplace_back(std::vector<uint8_t>(key, key + 3), record);
    });
    EXPECT_EQ(got, expected);
    EXPECT_EQ(sorter.Size(), 0u);
  }
  TKeySorter::SetRunLimitForTest(0);
}

}  // namespace
}  // namespace kt7
