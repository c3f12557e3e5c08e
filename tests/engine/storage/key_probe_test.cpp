// The search key prepared for binary searches (TKeyProbe) orders stored keys
// exactly as CompareKeys does: keys shorter and longer than its eight-byte
// word, differing at every position, equal, with other bytes stored behind
// the key (a page entry's record number and counts), and in layouts it must
// leave to CompareKeys (descending fields).
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine/storage/index_keys.h"
#include "test_seed.h"

namespace kt7 {
namespace {

int Sign(int r) {
  return (r > 0) - (r < 0);
}

TIndexLayout PlainLayout(int key_size) {
  TIndexLayout l;
  l.number = 1;
  l.key_size = key_size;
  l.fields_size = key_size;
  l.plain = true;
  return l;
}

// One descending field over the whole key: byte order reversed.
TIndexLayout DescendingLayout(int key_size) {
  TIndexLayout l = PlainLayout(key_size);
  l.plain = false;
  l.field_count = 1;
  l.fields[0].value_size = static_cast<uint16_t>(key_size - 1);
  l.fields[0].descending = true;
  return l;
}

TEST(KeyProbeTest, OrdersStoredKeysAsCompareKeysForEveryLengthAndPlaceOfDifference) {
  const uint32_t seed = testsupport::SeedFromEnvironment("KT7_KEY_PROBE_SEED", 20261214u);
  SCOPED_TRACE(testsupport::SeedTrace("KT7_KEY_PROBE_SEED", seed));
  std::mt19937 rng(seed);
  const int sizes[] = {1, 2, 3, 4, 5, 7, 8, 9, 12, 15, 16, 17, 46, 100};
  for (const bool descending : {false, true}) {
    for (const int k : sizes) {
      if (descending && k < 2) continue;
      const TIndexLayout l = descending ? DescendingLayout(k) : PlainLayout(k);
      std::vector<uint8_t> key(static_cast<size_t>(k));
      std::vector<uint8_t> stored(static_cast<size_t>(k) + 10);
      int seen[3] = {};
      for (int round = 0; round < 400; ++round) {
        for (auto& b : key) b = static_cast<uint8_t>(rng() % 4 == 0 ? rng() : rng() % 3);
        std::memcpy(stored.data(), key.data(), key.size());
        // Record number and counts behind the key: never part of the order.
        for (size_t i = key.size(); i < stored.size(); ++i) stored[i] = static_cast<uint8_t>(rng());
        const int place = round % (k + 1);  // k: equal keys
        if (place < k) {
          const uint8_t delta = static_cast<uint8_t>(1 + rng() % 255);
          stored[static_cast<size_t>(place)] = static_cast<uint8_t>(key[place] + delta);
        }
        const TKeyProbe probe(l, key.data());
        const int want = Sign(CompareKeys(l, stored.data(), key.data(), k));
        ASSERT_EQ(probe.CompareStored(stored.data()), want)
            << "K " << k << (descending ? " descending" : "") << ", differing at " << place;
        ++seen[want + 1];
      }
      EXPECT_GT(seen[0], 0) << "K " << k;
      EXPECT_GT(seen[1], 0) << "K " << k;
      EXPECT_GT(seen[2], 0) << "K " << k;
    }
  }
}

}  // namespace
}  // namespace kt7
